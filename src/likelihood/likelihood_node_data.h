// The likelihood code's data on tree nodes, reached only through these accessors: the down
// and up conditional-likelihood vectors, the tip's state row and code list, the scheduling
// chains, the likelihood child order and optimisation order, and the branch-test results.
// The records themselves are laid out in trees/likelihood_node_records.h.
#pragma once

#include <cstdint>

#include "trees/tree.h"

// Down vector (0) or up vector (1) of a node; null when it has none.
inline ConditionalLikelihoodVector *getClvSlot(const TreeNode *node, int direction) {
  return direction == 0 ? node->likelihood.downVector : node->likelihood.upVector;
}
inline void setClvSlot(TreeNode *node, int direction, ConditionalLikelihoodVector *vector) {
  (direction == 0 ? node->likelihood.downVector : node->likelihood.upVector) = vector;
}
inline ConditionalLikelihoodVector *getDownVector(const TreeNode *node) { return node->likelihood.downVector; }
inline ConditionalLikelihoodVector *getUpVector(const TreeNode *node) { return node->likelihood.upVector; }
inline void setDownVector(TreeNode *node, ConditionalLikelihoodVector *v) { node->likelihood.downVector = v; }
inline void setUpVector(TreeNode *node, ConditionalLikelihoodVector *v) { node->likelihood.upVector = v; }

// A tip's row of state codes, one byte per engine pattern (null for internal nodes).
inline uint8_t *getTipStateRow(const TreeNode *node) { return node->likelihood.tipStateRow; }
inline void setTipStateRow(TreeNode *node, uint8_t *row) { node->likelihood.tipStateRow = row; }

// A tip's list of the state-combination codes it uses (indexed by code - n - 1).
inline uint8_t *getTipCodeList(const TreeNode *node) { return node->likelihood.tipCodeList; }
inline void setTipCodeList(TreeNode *node, uint8_t *codes) { node->likelihood.tipCodeList = codes; }

// The two scheduling links used while missing vectors are collected.
inline TreeNode *getClvChainLink(const TreeNode *node) { return node->likelihood.clvChainLink; }
inline void setClvChainLink(TreeNode *node, TreeNode *next) { node->likelihood.clvChainLink = next; }
inline TreeNode *getClvSiblingChain(const TreeNode *node) { return node->likelihood.clvSiblingChain; }
inline void setClvSiblingChain(TreeNode *node, TreeNode *head) { node->likelihood.clvSiblingChain = head; }

// The likelihood child order (children sorted by the smallest tip number below them).
inline TreeNode *getLikelihoodFirstChild(const TreeNode *node) { return node->likelihood.firstChild; }
inline void setLikelihoodFirstChild(TreeNode *node, TreeNode *child) { node->likelihood.firstChild = child; }
inline TreeNode *getLikelihoodNextSibling(const TreeNode *node) { return node->likelihood.nextSibling; }
inline void setLikelihoodNextSibling(TreeNode *node, TreeNode *sibling) { node->likelihood.nextSibling = sibling; }

// The optimisation order: a preorder over the likelihood child order.
inline TreeNode *getNextOptimizationNode(const TreeNode *node) { return node->likelihood.nextOptimization; }
inline void setNextOptimizationNode(TreeNode *node, TreeNode *next) { node->likelihood.nextOptimization = next; }

// Branch tests: -lnL with the branch at zero minus the tree's -lnL, and the branch length's
// standard error (-1.0 when it cannot be computed).
inline double getLnLDifference(const TreeNode *node) { return node->likelihoodBranch.lnLDifference; }
inline void setLnLDifference(TreeNode *node, double value) { node->likelihoodBranch.lnLDifference = value; }
inline double getBranchLengthSE(const TreeNode *node) { return node->likelihoodBranch.lengthStandardError; }
inline void setBranchLengthSE(TreeNode *node, double value) { node->likelihoodBranch.lengthStandardError = value; }

// The 32-bit sort key used while ordering children for likelihood (the tree's scratch key,
// which the tree code uses only transiently).
inline int32_t getLikelihoodSortKey(const TreeNode *node) { return node->scratchKey; }
inline void setLikelihoodSortKey(TreeNode *node, int32_t key) { node->scratchKey = key; }
