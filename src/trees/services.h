// Entry points of the trees subsystem that the program calls: the trees in memory
// (tree_buffer.h, trees_in_memory.h), the reading of TREES blocks (tree_block_reader.h), the
// closing of the tree output file on the way out and the hooks the data-set code reaches.
#pragma once

#include <cstdint>

#include "trees/tree_block_reader.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

struct DataSet;
struct NodeStateSource;
struct Tree;

// What tree input and output need of the criterion layer above, registered by the search
// layer at start-up; null members mean the service is missing (the trees layer says so).
struct TreeIoHooks {
  // Whether the criterion and its settings call for rooted trees.
  bool (*criterionNeedsRootedTrees)() = nullptr;
  // Whether the current criterion accepts trees so rooted: 0, or 1 after a reported error.
  int (*checkTreeRootingForCriterion)(bool treesRooted) = nullptr;
  // Scores the tree under the current criterion (unless skipScore), gives its branches the
  // criterion's lengths and roots it for output; reportTies lists equally good root places.
  // 0, 1 after a reported error, 2 interrupted.
  int (*evaluateAndRootTree)(Tree *tree, DataSet *dataSet, int32_t treeNumber, bool reportTies,
                             bool skipScore) = nullptr;
  // The same for a tree description: ties reported, the criterion's per-tree records (the
  // least and greatest possible lengths) made valid first; 1 also when no score was kept.
  int (*evaluateTreeForDescription)(Tree *tree, DataSet *dataSet, int32_t treeNumber, bool skipScore) = nullptr;
  // Under the distance criterion: the settings summary heading a tree description, and the
  // score line of a described tree.
  void (*printDistanceSummary)(DataSet *dataSet) = nullptr;
  void (*printDistanceScoreLine)(double score) = nullptr;
  // Under likelihood: the preparation of a description (branch details kept when asked; 0 ok,
  // 1 error, 2 the user declined to estimate missing user-defined lengths),
  // the settings summary, the score line of a tree, and the end of the description.
  int (*prepareLikelihoodDescription)(bool branchDetails) = nullptr;
  void (*printLikelihoodSummary)() = nullptr;
  void (*printLikelihoodScoreLine)(double score) = nullptr;
  void (*endLikelihoodDescription)() = nullptr;
  // Under likelihood: the ancestral states of every tree scored while the request is on; the
  // internal nodes and states of the last reconstruction (null when none is valid); the state
  // probabilities of a described tree when kept (or the note of a model that cannot give
  // them); a character's state mask at a node of the last reconstruction (-1 when none).
  void (*setLikelihoodReconstruction)(bool on) = nullptr;
  const NodeStateSource *(*likelihoodNodeStateSource)(const DataSet *dataSet) = nullptr;
  void (*printLikelihoodStateProbabilities)(const Tree *tree, const DataSet *dataSet) = nullptr;
  int64_t (*getMLNodeStateSet)(const DataSet *dataSet, int32_t node, uint32_t character) = nullptr;
  // The probability of a character's data with its reconstructed states and that of its
  // pattern: -1 when there is none, 1 for a joint reconstruction, 0 for a marginal one.
  int (*likelihoodReconstructionProbability)(const DataSet *dataSet, uint32_t character, double *reconstruction,
                                             double *pattern) = nullptr;
};
extern TreeIoHooks treeIoHooks;

// Ends a likelihood description or reconstruction, once begun, on every way out of a command.
struct LikelihoodDescriptionScope {
  bool on = false;
  ~LikelihoodDescriptionScope() {
    if (on && treeIoHooks.endLikelihoodDescription) treeIoHooks.endLikelihoodDescription();
  }
};

int closeTreeOutputFile();
// A TREES block met in the input, read with the getTrees options allBlocks, rooted, unrooted.
int readTreeBlockFromInput();

// Branch lengths can be computed from character or distance data, or stored lengths are in use.
bool canComputeBranchLengths(const DataSet *dataSet);
// The trees carry stored (user-defined) lengths in use and the active data set gives no
// character or distance data to compute others: output takes the stored lengths.
bool branchLengthsUsable();

// Registers the hooks through which the data-set code reaches the trees.
void registerTreeHooks();

// The reset of the tree records between tests (the data layer's, the command language's
// and the core's below them): no tree output file open, no cached score, trees counted as
// user-defined and saved, no stored lengths in use, no remembered tree list or filter and
// the Maxtrees limit not hit.
void resetTreeState();
