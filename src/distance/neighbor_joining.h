// Trees from a distance matrix: neighbour joining (plain or BioNJ, unrooted) and average-
// linkage clustering (UPGMA, rooted). The builders work on plain arrays and return the list
// of joins; clusterTreeToTree turns that list into a tree of the trees code.
#pragma once

#include <cstdint>
#include <vector>

struct DistanceMatrix;
struct RandomGenerator;
struct Tree;

// One join: nodes a and b (taxa 0..n-1, then the node of join s numbered n + s) become the
// children of a new node, with the lengths of their branches.
struct ClusterJoin {
  uint32_t a, b;
  double lengthA, lengthB;
};

// The joins of a clustering in order; the last join makes the node at the base of the tree.
struct ClusterTree {
  uint32_t taxonCount = 0;
  bool rooted = false;
  bool ties = false;  // some selection saw two or more tied candidates
  std::vector<ClusterJoin> joins;
};

// How tied candidates are settled: the earlier kept, or one of them at random (each tied
// candidate replacing the best with probability 1/t) from the given generator.
struct TieBreaking {
  bool random = false;
  RandomGenerator *generator = nullptr;
};

// A test of tentative joins (neighbour joining under a constraint): allows(context, a, b, u,
// clusters, count) says whether joining nodes a and b into node u, which leaves the listed
// clusters (u among them), may still give an acceptable tree. The join made is the last one
// tested, so that a test keeping records per node holds u's.
struct ClusterJoinTest {
  bool (*allows)(void *context, uint32_t a, uint32_t b, uint32_t u, const uint32_t *clusters, uint32_t count) = nullptr;
  void *context = nullptr;
};

// Neighbour joining (with bioNJ, Gascuel's variance-weighted form) on the lower triangle of
// a distance matrix of n >= 3 taxa; 0, or 1 when memory runs out. With a test, a candidate
// not worse than the best so far is taken only when the test allows it (the best of all
// candidates when it allows none).
int buildNeighborJoiningTree(const DistanceMatrix &matrix, bool bioNJ, const TieBreaking &ties, ClusterTree &out,
                             const ClusterJoinTest *test = nullptr);
// Average-linkage clustering of n >= 2 taxa; branch lengths are the differences of node
// heights (half the distance at which clusters join). A test acts as for neighbour joining.
int buildUpgmaTree(const DistanceMatrix &matrix, const TieBreaking &ties, ClusterTree &out,
                   const ClusterJoinTest *test = nullptr);

// The clustering as a tree of its taxa into tree (made for at least that many taxa). An
// unrooted clustering is unrooted with the lengths at its base merged and hung from the first
// taxon, as trees are stored; a rooted one hangs from the basal root node.
void clusterTreeToTree(const ClusterTree &clusters, Tree *tree);

struct DataSet;

// The starting tree of a search from distances: the matrix of the active taxa under the
// current distance settings, then neighbour joining (UPGMA with upgma), ties broken
// systematically, into tree as trees are stored; the joins pass test when one is given.
// distances, when given, is that matrix made already (the one a distance search fits to), so
// that it is not computed a second time. 0, or 1 after an error.
int buildDistanceStartTree(DataSet *dataSet, Tree *tree, bool upgma, const ClusterJoinTest *test = nullptr,
                           const DistanceMatrix *distances = nullptr);
