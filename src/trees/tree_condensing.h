// Condensing the trees in memory: collapsing the branches that have no length under the
// criterion, dropping trees that are identical to an earlier one (their weights, names,
// scores and stored lengths kept beside the trees that stay), and the condense command.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct Tree;
struct TreeBuffer;

// Keeps the first of every set of identical trees of the buffer, in their order; the extras of
// each kept tree move with it. Returns the number of trees kept, or -1 when memory ran out
// (the buffer is then unchanged).
int64_t eliminateDuplicateTrees(TreeBuffer *buffer);

// Collapses every internal branch of tree that has no length: one not longer than minimum
// (the likelihood settings' minimum branch length), or, with minimum 0, exactly 0 (distance).
// The branch at the base of the tree, below the start node, is never collapsed. Lengths are
// those the tree holds, as last scored. Returns whether any branch was collapsed.
bool collapseShortBranches(Tree *tree, double minimum);

// Parsimony collapse rules: a branch has positive length when its maximum possible length is
// positive, when its minimum possible length is, or when the MPR-sets of its ends differ.
enum ParsimonyCollapseRule : int { kCollapseNone = 0, kCollapseMaxBrlen = 1, kCollapseMinBrlen = 2, kCollapseAmbEqual = 3 };

// Collapses every internal branch of the tree without positive length under the criterion:
// under parsimony by the rule, under distance when its length is exactly 0, under likelihood
// when it is not above the likelihood settings' minimum branch length, the tree first
// scored with scoreFirst (otherwise the lengths it holds are those of its last score). 1 when
// some branch was collapsed, 0 when none, -1 after a reported error, 2 when interrupted.
int collapseZeroLengthBranches(Tree *tree, DataSet *dataSet, int rule, bool scoreFirst = true);
