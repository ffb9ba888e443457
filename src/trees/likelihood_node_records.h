// The layout of the likelihood code's data on a tree node: what belongs to the node (its
// vectors, tip rows, scheduling links and likelihood orders) and what belongs to the branch
// above it (the branch tests). The node holds both inline; the likelihood code reaches them
// only through likelihood/likelihood_node_data.h.
#pragma once

#include <cstdint>

struct ConditionalLikelihoodVector;
struct TreeNode;

// Stays with the node's slot: copyTree leaves it as it was, snapshots and whole-node copies
// carry it (the vectors are then shared with the copy, as the pool owns them).
struct LikelihoodNodeData {
  ConditionalLikelihoodVector *downVector;
  ConditionalLikelihoodVector *upVector;
  uint8_t *tipStateRow;       // a tip's state code per engine pattern
  uint8_t *tipCodeList;       // a tip's state-combination codes in use
  TreeNode *clvChainLink;     // chain of missing down vectors; path link toward the node
  TreeNode *clvSiblingChain;  // head of the chain of a sibling's missing down vectors
  TreeNode *firstChild;       // the likelihood child order
  TreeNode *nextSibling;
  TreeNode *nextOptimization; // the optimisation order
};

// Moves with the branch when the tree is rerooted, and copyTree copies it.
struct LikelihoodBranchData {
  double lnLDifference;        // -lnL with the branch at zero minus the tree's -lnL
  double lengthStandardError;  // -1.0 when it cannot be computed
};
