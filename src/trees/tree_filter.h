// The tree filter, which hides trees in memory from tree lists without deleting them, and the
// deletion of the trees it hides.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Tree;

// What filter and sortTrees need of the layers above, registered at start-up: the score of a
// tree under the current criterion (data prepared first), the criterion's comparison and
// printed form of scores, and the groups of a named constraint. Without them only the scores
// stored with the trees are used and constraints are refused.
struct TreeFilterHooks {
  // 0, or 1 after a reported error.
  int (*prepareScoring)() = nullptr;
  int (*scoreTree)(Tree *tree, double *score) = nullptr;
  // -1 when a is better, 0 equal, 1 worse.
  int (*compareScores)(double a, double b) = nullptr;
  std::string (*formatScore)(double score) = nullptr;
  // The constraint of this name for testing trees, made current with makeCurrent
  // (uninformative: every tree satisfies it); 0, or 1 after a reported error (unknown name,
  // defined for other taxa).
  int (*findConstraint)(const char *name, bool makeCurrent, const void **constraint, bool *uninformative) = nullptr;
  // Whether the tree (polytomies and missing taxa allowed) satisfies the constraint; with
  // converse, whether it does not.
  bool (*treeSatisfiesConstraint)(Tree *tree, const void *constraint, bool converse) = nullptr;
  // "constraint-tree \"name\"" or "convexity constraint \"name\"...", as settings print it.
  std::string (*describeConstraint)(const void *constraint) = nullptr;
  // Its groups (or partition subsets) over the taxa in use.
  const std::vector<std::vector<uint64_t>> *(*constraintGroups)(const void *constraint) = nullptr;
  // The criterion and its settings, as searches print them.
  void (*printCriterionSettings)() = nullptr;
  // What a parsimony score measures ("tree length", "Goloboff fit"), for sortTrees' report.
  const char *(*parsimonyScoreName)() = nullptr;
};
extern TreeFilterHooks treeFilterHooks;

bool isTreeFilterActive();
// A filter exists and passes no tree: commands that need trees treat this as having none.
bool doesFilterHideAllTrees();
// Whether the filter lets tree index (from 0) through; true without a filter.
bool isTreeVisible(uint32_t index);
// How many of the first count trees the filter leaves visible.
uint32_t countUnhiddenTrees(uint32_t count);
void freeTreeFilter();
// Frees the filter; with the report, says how many trees are available again.
void removeTreeFilter(bool withReport);
// Deletes the trees the filter hides, closing up the others, and removes the filter and
// every remembered tree list. With the report it prints the count (asking first when the
// command's arguments were preset: -1 when declined). 0 also when no filter is in effect.
int purgeHiddenTrees(bool withReport);
// purgeHiddenTrees without a report.
void deleteTreesHiddenByFilter();
