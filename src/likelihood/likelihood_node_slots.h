// The likelihood code's per-node slots, kept in the spare fields of TreeNode: the down and up
// conditional-likelihood vectors, the tip's state row and code list, the scheduling chains,
// the likelihood child order and optimisation order, and the branch-test results.
// Every likelihood file reaches these slots only through the accessors below.
#pragma once

#include <cstdint>
#include <cstring>

#include "trees/tree.h"

struct ConditionalLikelihoodVector;

namespace likelihood_slots {

// Node data (otherSlots): indices 0-8 belong to the likelihood code; 9-11 are left to the
// distance, simulation and reconstruction code.
enum NodeSlot : uint32_t {
  kDownVectorSlot = 0,
  kUpVectorSlot = 1,
  kTipStateRowSlot = 2,
  kTipCodeListSlot = 3,
  kChainLinkSlot = 4,         // chain of missing down vectors; path link toward the node
  kSiblingChainSlot = 5,      // head of the chain of a sibling's missing down vectors
  kLikelihoodFirstChildSlot = 6,
  kLikelihoodNextSiblingSlot = 7,
  kNextOptimizationSlot = 8,
};

// Branch data (branchSlots, which move with the branch on rerooting): 0-1 are the
// likelihood code's.
enum BranchSlot : uint32_t {
  kLnLDifferenceSlot = 0,
  kBranchLengthSESlot = 1,
};

// The slots are 64-bit words; memcpy keeps the reads and writes free of aliasing trouble.
template <typename T>
inline T readWord(const uint64_t &word) {
  static_assert(sizeof(T) <= sizeof(uint64_t));
  T value;
  std::memcpy(&value, &word, sizeof(T));
  return value;
}

template <typename T>
inline void writeWord(uint64_t &word, T value) {
  static_assert(sizeof(T) <= sizeof(uint64_t));
  word = 0;
  std::memcpy(&word, &value, sizeof(T));
}

}  // namespace likelihood_slots

// Down vector (0) or up vector (1) of a node; null when it has none.
inline ConditionalLikelihoodVector *getClvSlot(const TreeNode *node, int direction) {
  using namespace likelihood_slots;
  return readWord<ConditionalLikelihoodVector *>(
      node->otherSlots[direction == 0 ? kDownVectorSlot : kUpVectorSlot]);
}
inline void setClvSlot(TreeNode *node, int direction, ConditionalLikelihoodVector *vector) {
  using namespace likelihood_slots;
  writeWord(node->otherSlots[direction == 0 ? kDownVectorSlot : kUpVectorSlot], vector);
}
inline ConditionalLikelihoodVector *getDownVector(const TreeNode *node) { return getClvSlot(node, 0); }
inline ConditionalLikelihoodVector *getUpVector(const TreeNode *node) { return getClvSlot(node, 1); }
inline void setDownVector(TreeNode *node, ConditionalLikelihoodVector *v) { setClvSlot(node, 0, v); }
inline void setUpVector(TreeNode *node, ConditionalLikelihoodVector *v) { setClvSlot(node, 1, v); }

// A tip's row of state codes, one byte per engine pattern (null for internal nodes).
inline uint8_t *getTipStateRow(const TreeNode *node) {
  return likelihood_slots::readWord<uint8_t *>(node->otherSlots[likelihood_slots::kTipStateRowSlot]);
}
inline void setTipStateRow(TreeNode *node, uint8_t *row) {
  likelihood_slots::writeWord(node->otherSlots[likelihood_slots::kTipStateRowSlot], row);
}

// A tip's list of the state-combination codes it uses (indexed by code - n - 1).
inline uint8_t *getTipCodeList(const TreeNode *node) {
  return likelihood_slots::readWord<uint8_t *>(node->otherSlots[likelihood_slots::kTipCodeListSlot]);
}
inline void setTipCodeList(TreeNode *node, uint8_t *codes) {
  likelihood_slots::writeWord(node->otherSlots[likelihood_slots::kTipCodeListSlot], codes);
}

// The two scheduling links used while missing vectors are collected.
inline TreeNode *getClvChainLink(const TreeNode *node) {
  return likelihood_slots::readWord<TreeNode *>(node->otherSlots[likelihood_slots::kChainLinkSlot]);
}
inline void setClvChainLink(TreeNode *node, TreeNode *next) {
  likelihood_slots::writeWord(node->otherSlots[likelihood_slots::kChainLinkSlot], next);
}
inline TreeNode *getClvSiblingChain(const TreeNode *node) {
  return likelihood_slots::readWord<TreeNode *>(node->otherSlots[likelihood_slots::kSiblingChainSlot]);
}
inline void setClvSiblingChain(TreeNode *node, TreeNode *head) {
  likelihood_slots::writeWord(node->otherSlots[likelihood_slots::kSiblingChainSlot], head);
}

// The likelihood child order (children sorted by the smallest tip number below them).
inline TreeNode *getLikelihoodFirstChild(const TreeNode *node) {
  return likelihood_slots::readWord<TreeNode *>(
      node->otherSlots[likelihood_slots::kLikelihoodFirstChildSlot]);
}
inline void setLikelihoodFirstChild(TreeNode *node, TreeNode *child) {
  likelihood_slots::writeWord(node->otherSlots[likelihood_slots::kLikelihoodFirstChildSlot], child);
}
inline TreeNode *getLikelihoodNextSibling(const TreeNode *node) {
  return likelihood_slots::readWord<TreeNode *>(
      node->otherSlots[likelihood_slots::kLikelihoodNextSiblingSlot]);
}
inline void setLikelihoodNextSibling(TreeNode *node, TreeNode *sibling) {
  likelihood_slots::writeWord(node->otherSlots[likelihood_slots::kLikelihoodNextSiblingSlot], sibling);
}

// The optimisation order: a preorder over the likelihood child order.
inline TreeNode *getNextOptimizationNode(const TreeNode *node) {
  return likelihood_slots::readWord<TreeNode *>(
      node->otherSlots[likelihood_slots::kNextOptimizationSlot]);
}
inline void setNextOptimizationNode(TreeNode *node, TreeNode *next) {
  likelihood_slots::writeWord(node->otherSlots[likelihood_slots::kNextOptimizationSlot], next);
}

// Branch tests: -lnL with the branch at zero minus the tree's -lnL, and the branch length's
// standard error (-1.0 when it cannot be computed).
inline double getLnLDifference(const TreeNode *node) {
  return likelihood_slots::readWord<double>(node->branchSlots[likelihood_slots::kLnLDifferenceSlot]);
}
inline void setLnLDifference(TreeNode *node, double value) {
  likelihood_slots::writeWord(node->branchSlots[likelihood_slots::kLnLDifferenceSlot], value);
}
inline double getBranchLengthSE(const TreeNode *node) {
  return likelihood_slots::readWord<double>(node->branchSlots[likelihood_slots::kBranchLengthSESlot]);
}
inline void setBranchLengthSE(TreeNode *node, double value) {
  likelihood_slots::writeWord(node->branchSlots[likelihood_slots::kBranchLengthSESlot], value);
}

// The 32-bit sort key used while ordering children for likelihood (the tree's scratch key,
// which the tree code uses only transiently).
inline int32_t getLikelihoodSortKey(const TreeNode *node) { return node->scratchKey; }
inline void setLikelihoodSortKey(TreeNode *node, int32_t key) { node->scratchKey = key; }
