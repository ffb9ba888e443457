// Balanced cluster hierarchies over a rooted tree of at most two children per vertex, built by
// rounds of rake and compress so that their height grows with the logarithm of the number of
// tips rather than with the depth of the tree; the engine of decomposed likelihoods and the
// decompTree listing build them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Tree;
struct TreeNode;

// A rooted shape: vertex 0 is the holder above the top edge and has exactly one child; every
// other vertex v is the lower end of the edge (parent[v], v) and has zero, one or two children.
struct DecompositionShape {
  std::vector<int32_t> parent;  // -1 for the holder
  std::vector<int32_t> first;   // -1 when none
  std::vector<int32_t> second;  // -1 when none
  int32_t addVertex(int32_t parentVertex);  // appends a child of parentVertex (or the holder)
  uint32_t size() const { return static_cast<uint32_t>(parent.size()); }
};

// The order in which a merge lists the two clusters it joins.
enum DecompositionOrder : int {
  kOrderByAge = 0,        // the older (earlier round, lower number) first
  kOrderSingleFirst = 1,  // a cluster with one boundary vertex first
  kOrderEngine = 2,       // the upper cluster first, or the one-boundary one of two siblings
};

// One cluster: a connected piece of the tree touching the rest at its top and bottom vertices
// (equal when it covers a whole hanging subtree). Base clusters are the edges.
struct DecompCluster {
  int32_t top = -1, bottom = -1;
  int32_t edge = -1;  // base cluster: the vertex below its edge; inner: -1
  int32_t left = -1, right = -1;
  int32_t parent = -1;
  int32_t round = 0;
  int32_t number = 0;  // 0 for the top cluster, then base clusters in postorder, then inner ones
  int32_t height = 0;
  // The work links of the contraction.
  int32_t up = -1, downLeft = -1, downRight = -1, prev = -1, next = -1;
  bool singleBoundary() const { return top == bottom; }
  bool isBase() const { return left < 0; }
};

struct DecompositionTree {
  std::vector<DecompCluster> clusters;  // rows: base clusters in preorder (top cluster row 0), then inner
  std::vector<int32_t> vertexCluster;   // per vertex: the base cluster of the edge above it
  int32_t root = -1;                    // the root cluster (covers everything below the top edge)
  int32_t baseCount = 0;
  int32_t rounds = 0;
  int32_t height() const { return root >= 0 ? clusters[static_cast<size_t>(root)].height : 0; }
};

// Builds the hierarchy of the shape; 0, or 1 when the shape is not one the build accepts (no
// vertex below the holder, or a vertex of more than two children).
int buildDecompositionTree(const DecompositionShape &shape, DecompositionTree &decomposition,
                           DecompositionOrder order);

// The other child of the cluster's parent; -1 for the root and top clusters.
int32_t getSiblingCluster(const DecompositionTree &decomposition, int32_t cluster);

// Visits every cluster below the root, children before parents; accept (when given) decides
// whether a child's subtree is entered. Returns the result of the last visit.
template <class Visit, class Accept>
int walkDecompositionTree(const DecompositionTree &d, int32_t cluster, Visit &visit, Accept &accept) {
  const DecompCluster &c = d.clusters[static_cast<size_t>(cluster)];
  if (!c.isBase()) {
    if (accept(c.left)) walkDecompositionTree(d, c.left, visit, accept);
    if (accept(c.right)) walkDecompositionTree(d, c.right, visit, accept);
  }
  return visit(cluster);
}

// The shape of a tree as it is held: its root holder above the top edge, every node below it
// one vertex. nodes (when given) receives the tree node of every vertex. A node of more than
// two children is resolved by extra vertices (their edges stand for length 0).
void shapeOfTree(const Tree *tree, DecompositionShape &shape, std::vector<const TreeNode *> *nodes);
