// Collapsing the branches of a search's tree that have no length before it is stored, for
// the heuristic and branch-and-bound searches alike.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct Tree;

// Collapses the internal branches of tree that have no length under the collapse rule (1
// maximum, 2 minimum length zero, 3 equal MPR-sets at both ends), except those whose taxa (or
// their complement) form one of groups: a positive constraint's groups, or null. zeroSplits,
// when given (rule 1), are the taxa below the branches without length as the search engine
// found them; otherwise the parsimony layer decides. 0, or 1 after a reported error.
int collapseSearchTreeBranches(Tree *tree, DataSet *dataSet, int rule, const std::vector<std::vector<uint64_t>> *groups,
                               const std::vector<std::vector<uint64_t>> *zeroSplits = nullptr);
