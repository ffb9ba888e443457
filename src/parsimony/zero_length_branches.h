// Which internal branches of a tree have positive parsimony length: some character can change
// on them in a most-parsimonious reconstruction, must change on them in every one, or has
// different MPR-sets at their two ends (condensing collapses the others); and the cost of
// joining the ancestor to each branch (Lundberg rooting of multifurcating trees).
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct Tree;

// keep (by node slot) becomes 1 for every internal node, below the start node, whose branch
// has positive length under rule 1 (maximum possible length positive), 2 (minimum possible
// length positive) or 3 (MPR-sets of its two ends differ) for some included character of
// non-zero weight. 0, or 1 after a reported error.
int markPositiveParsimonyBranches(Tree *tree, DataSet *dataSet, int rule, std::vector<uint8_t> *keep);

// The weighted cost of joining a taxon with the ancestral states to each branch of the tree,
// by the slot of the node below the branch: the least increase of the tree's length over
// all reconstructions, multifurcations allowed. 0, or 1 after a reported error.
int computeAncestorJoinCosts(Tree *tree, DataSet *dataSet, std::vector<double> *costBySlot);
