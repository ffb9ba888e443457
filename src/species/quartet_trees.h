// Trees as the quartet code reads and builds them: the tip-to-tip path lengths of a program tree
// (which topology of four taxa it displays), the compatibility of a tree with a quartet store,
// and a small unrooted tree of adjacency lists that the assembly methods grow and join before
// it becomes a program tree.
#pragma once

#include <cstdint>
#include <vector>

struct QuartetStore;
struct Tree;

// The edge counts between the tips of a tree (any resolution, any rooting), indexed by tip
// number; present[t] tells whether tip t is in the tree.
struct TipDistances {
  uint32_t n = 0;
  std::vector<uint32_t> d;  // n x n
  std::vector<uint8_t> present;
  uint32_t at(uint32_t a, uint32_t b) const { return d[uint64_t(a) * n + b]; }
};
TipDistances tipDistancesOf(const Tree *tree);

// Which topology of the taxa i, j, k, l the tree displays: 0 ij|kl, 1 ik|jl, 2 il|jk, -1 none.
int displayedTopology(const TipDistances &d, uint32_t i, uint32_t j, uint32_t k, uint32_t l);
// Whether the tree displays ab|cd.
bool treeDisplaysQuartet(const TipDistances &d, uint32_t a, uint32_t b, uint32_t c, uint32_t d4);

// The summed value of the stored topologies the tree displays; the value of those it
// contradicts in *incompatible (when given). Only the taxa the tree holds count; tip t is store
// index t.
double quartetCompatibility(const QuartetStore *store, const Tree *tree, double *incompatible);

// Adds one to the value of each topology the tree displays among the taxa it holds (a gene
// tree's vote; unresolved quartets get nothing).
void addDisplayedQuartets(QuartetStore *store, const Tree *tree);

// The value of the topologies p1p2|xy (p1, p2 in P; x, y in Q or R with at least one in Q)
// plus, with R, of q1q2|pr (q1, q2 in Q, p in P, r in R): what one node of a resolved tree
// adds, P and Q being its child clades and R the rest.
double sumQuartetWeightsAtNode(const QuartetStore *store, const std::vector<uint32_t> &P,
                               const std::vector<uint32_t> &Q, const std::vector<uint32_t> *R);

// An unrooted tree under construction: nodes 0..leafCapacity-1 are leaves (taxa, or artificial
// taxa standing for the rest of a tree), nodes above are internal.
struct AssemblyTree {
  uint32_t leafCapacity = 0;
  std::vector<std::vector<uint32_t>> adjacent;
  explicit AssemblyTree(uint32_t leaves) : leafCapacity(leaves), adjacent(leaves) {}
  uint32_t newInternal() {
    adjacent.emplace_back();
    return static_cast<uint32_t>(adjacent.size() - 1);
  }
  void link(uint32_t a, uint32_t b) {
    adjacent[a].push_back(b);
    adjacent[b].push_back(a);
  }
  void unlink(uint32_t a, uint32_t b);
  // Puts leaf on the edge a-b through a new internal node, which is returned.
  uint32_t insertOnEdge(uint32_t a, uint32_t b, uint32_t leaf);
  // Removes a leaf; its neighbour, when left with two neighbours, is suppressed.
  void removeLeaf(uint32_t leaf);
  // The leaf sets below every internal node of the tree hung from leaf root (the clusters of
  // an unrooted tree rooted there), each a bit set over leaves 0..n-1 of words words; the
  // cluster of root's neighbour (everything else) is left out.
  std::vector<std::vector<uint64_t>> clustersFrom(uint32_t root, uint32_t n) const;
};

// Makes tree the unrooted tree of n tips whose internal nodes are the given clusters (subsets of
// tips 1..n-1, pairwise compatible, held from tip 0). 0, or 1 when memory ran out.
int buildTreeFromClusters(Tree *tree, uint32_t n, const std::vector<std::vector<uint64_t>> &clusters);
// The clusters of a program tree seen from tip 0 (every internal node's tips not holding tip 0).
std::vector<std::vector<uint64_t>> clustersOfTree(const Tree *tree, uint32_t n);
