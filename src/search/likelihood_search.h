// Tree searches under the likelihood criterion: the checks and the likelihood preparation they
// start from, and the whole-tree scorer that the callback search and the exact searches call
// (each candidate built in the tree the likelihood engine was prepared on and scored with its
// branch lengths optimised).
#pragma once

#include "search/criterion_callback_search.h"

struct DataSet;
struct Tree;

// The checks of a search under the likelihood criterion (character data; four taxa for
// unrooted trees, three for rooted ones under the clock) and the likelihood preparation of the
// active data. 0 with the active data set in *dsOut; 1 after a reported error; 2 when
// interrupted.
int prepareLikelihoodSearch(const char *what, DataSet **dsOut);

// Whether searches under likelihood look for rooted trees (the clock holds). They then search
// the unrooted trees of the taxa and one more tip past them that marks the root (see
// markedRootTopologyToTree); the scorers below build those trees rooted.
bool likelihoodSearchesRootedTrees();

// The likelihood criterion's scorer: each tree built in the engine's tree and scored by its
// -lnL with branch lengths (under the clock node heights) optimised; a tree that cannot beat the bound may come back with a
// value above it.
CriterionScorer likelihoodCriterionScorer();
// The scorer of the partial trees of branch-and-bound: as above, with the stopping bound 1.1
// times the upper bound (the optimisation of a partial tree is not pressed to the bound).
CriterionScorer likelihoodPartialTreeScorer();

// -lnL of a tree of the active taxa with its branch lengths optimised (the tree keeps them and
// the branch tests' results); the tree is scored in the likelihood engine's own tree, whose
// tips carry the data. 1e37 when it cannot be scored.
double scoreTreeForOutputByLikelihood(Tree *tree);
