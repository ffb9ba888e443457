// The measures that compare two trees on the same taxa: symmetric difference of splits (one
// pair, or every pair of many trees through shared split identities), the matching distance,
// the ABC distance, the Kuhner-Felsenstein branch-score distance and the path-length distance.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bit_set.h"

struct Tree;
struct TaxonSetArray;

// The splits of a tree in one canonical form: clusters for a rooted tree; for an unrooted
// tree the side of each split that lacks the first taxon. Every internal node below the
// start node gives one split. Sets and lists are built as needed.
struct CanonicalSplits {
  std::vector<Bits> words;  // count x nwords
  uint32_t count = 0;
  uint32_t nwords = 0;
  uint32_t ntax = 0;
  const Bits *item(uint32_t i) const { return words.data() + static_cast<size_t>(i) * nwords; }
};
int collectCanonicalSplits(Tree *tree, bool rooted, CanonicalSplits *out);

// The symmetric difference of a tree with a set of reference groups (as collectTreeSplits
// gives them); the false positives (groups of the tree not in the reference) and false
// negatives (reference groups not in the tree) go to the pointers.
uint32_t splitDistance(const TaxonSetArray *referenceSplits, Tree *tree, bool rooted, uint32_t *falsePositives,
                       uint32_t *falseNegatives);

// All pairwise symmetric differences of many trees, fed one tree at a time: each split gets
// an identity shared by every tree holding it, and a pair's shared count is the size of the
// intersection of two sorted identity lists.
class SymmetricDifferenceTable {
 public:
  explicit SymmetricDifferenceTable(uint32_t ntax);
  ~SymmetricDifferenceTable();
  SymmetricDifferenceTable(const SymmetricDifferenceTable &) = delete;
  SymmetricDifferenceTable &operator=(const SymmetricDifferenceTable &) = delete;
  // Adds the next tree; 1 when memory runs out.
  int addTree(Tree *tree, bool rooted);
  uint32_t distance(uint32_t i, uint32_t j) const;
  uint32_t treeCount() const { return static_cast<uint32_t>(ids_.size()); }

 private:
  struct Store;
  Store *store_;
  std::vector<std::vector<uint32_t>> ids_;
};

// The cost of a minimum-cost perfect assignment on a square m x m matrix (row-major), by
// shortest augmenting paths with dual potentials, O(m^3).
int64_t minimumAssignment(const std::vector<int64_t> &cost, uint32_t m);

// The cost of a minimum-cost perfect matching of the splits of two trees (a missing partner
// is the empty split); tipCount is the n of min(h, n - h).
int64_t matchingDistance(const CanonicalSplits &first, const CanonicalSplits &second, uint32_t tipCount);

// The ABC distance: the splits of each tree scored as two-state characters by Fitch
// parsimony on the other tree, less their number, added up.
uint32_t fitchSplitLength(Tree *tree, bool rooted, const CanonicalSplits &splits);
uint32_t abcDistance(Tree *first, const CanonicalSplits &firstSplits, Tree *second,
                     const CanonicalSplits &secondSplits, bool rooted);

// Kuhner-Felsenstein: the sum over all clusters of both trees (branches below the root
// holder, tips included) of the squared difference of their lengths, a missing branch
// counting 0; with absoluteDifferences the sum of absolute differences instead. Unset
// lengths count 0.
double branchScoreDistance(Tree *first, Tree *second, bool rooted, bool absoluteDifferences);

// Path-length: the sum over pairs of taxa of the squared difference of their path lengths.
enum PathLengthAlgorithm : int { kPathN3 = 0, kPathN2 = 1, kPathBryant = 2 };
// Every tip-to-tip path length of a tree, ntax x ntax, by one walk from each tip.
void tipDistances(Tree *tree, std::vector<double> *out);
// The sum of squared path lengths over pairs of taxa by one postorder pass (any degrees).
double sumOfSquaredPathLengths(Tree *tree);
double pathLengthDistance(Tree *first, Tree *second, int algorithm);

// True when a tree holds a branch length for every branch below the start node.
bool treeHasBranchLengths(Tree *tree);
