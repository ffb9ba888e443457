// Collapsing the branches of a search's tree that have no length before it is stored, for
// the heuristic and branch-and-bound searches alike.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct ConstraintTerms;
struct Tree;

// The rule of the searches under the distance criterion: a branch whose fitted length is 0
// (the tree is fitted to the distances first). In effect with dCollapse and negative lengths
// prohibited.
constexpr int kCollapseDistanceZero = 4;
// The collapse rule of a search under the distance criterion: kCollapseDistanceZero, or 0.
int distanceCollapseRule();
// The rule of the searches under likelihood: a branch whose optimised length is not above the
// likelihood settings' minimum branch length (the tree is scored first). In effect with
// lCollapse and the clock off.
constexpr int kCollapseLikelihoodShort = 5;
// The collapse rule of a search under likelihood: kCollapseLikelihoodShort, or 0.
int likelihoodCollapseRule();

// Collapses the internal branches of tree that have no length under the collapse rule (1
// maximum, 2 minimum length zero, 3 equal MPR-sets at both ends, kCollapseDistanceZero,
// kCollapseLikelihoodShort),
// except those a positive constraint (or null) needs. zeroSplits,
// when given (rule 1), are the taxa below the branches without length as the search engine
// found them; otherwise the parsimony layer decides. Under likelihood a collapse after which
// the tree's optimised score moves by more than 0.001 is undone: the tree is kept as it was
// scored. likelihoodScore, when given (kCollapseLikelihoodShort), receives the optimised score
// of the tree as it is left, collapsed or not (1e37 when it could not be scored). 0, or 1 after
// a reported error.
int collapseSearchTreeBranches(Tree *tree, DataSet *dataSet, int rule, const ConstraintTerms *constraint,
                               const std::vector<std::vector<uint64_t>> *zeroSplits = nullptr,
                               double *likelihoodScore = nullptr);
