// Program trees as the quartet code sees them (path lengths between tips, the topology shown
// for four taxa, compatibility with a store) and the adjacency-list trees that the assembly
// methods build, with their conversion into program trees.
#include "species/quartet_trees.h"

#include <algorithm>
#include <new>

#include "species/quartet_store.h"
#include "trees/split_table.h"
#include "trees/tree.h"

namespace {

// The tree as adjacency lists: tips keep their numbers 0..capacity-1, every other node of the
// tree gets a number above; the spare root of a rooted tree is left out.
AssemblyTree adjacencyOf(const Tree *tree) {
  uint32_t cap = tree->capacity;
  AssemblyTree a(cap);
  // Internal numbers are handed out on first sight, keyed by slot in the node array. A node met
  // first as a child and later as a parent therefore keeps one number; -1 marks a slot not met
  // yet.
  std::vector<int64_t> id(tree->slotCount, -1);
  auto idOf = [&](const TreeNode *p) -> uint32_t {
    uint64_t slot = static_cast<uint64_t>(p - tree->nodes);
    // Tip t sits in slot t + 1: with a capacity of 5, slots 1..5 become nodes 0..4 and the first
    // internal node met becomes 5.
    if (slot >= 1 && slot <= cap) return static_cast<uint32_t>(slot - 1);
    if (id[slot] < 0) id[slot] = a.newInternal();
    return static_cast<uint32_t>(id[slot]);
  };
  const TreeNode *root = tree->root;
  if (!root) return a;
  std::vector<const TreeNode *> stack{root};
  while (!stack.empty()) {
    const TreeNode *p = stack.back();
    stack.pop_back();
    for (const TreeNode *c = p->firstChild; c; c = c->nextSibling) {
      // Only the edges out of the spare root are skipped. Its children are still pushed, so the
      // tree below it is walked, and idOf is not asked about the spare root here.
      if (p != &tree->nodes[0]) a.link(idOf(p), idOf(c));
      stack.push_back(c);
    }
  }
  // A basal node of two children (a rooted tree) is no node of the unrooted tree.
  for (uint32_t v = cap; v < a.adjacent.size(); v++)
    if (a.adjacent[v].size() == 2) {
      // Both neighbours are copied first because unlink erases from the list they are read from.
      // The bypassed node stays in adjacent with an empty list, so the other numbers do not shift.
      uint32_t x = a.adjacent[v][0], y = a.adjacent[v][1];
      a.unlink(v, x);
      a.unlink(v, y);
      a.link(x, y);
    }
  return a;
}

} // namespace

// Erases one entry from each side, which keeps the lists symmetric. A pair that is not linked is
// left as it is.
void AssemblyTree::unlink(uint32_t a, uint32_t b) {
  auto drop = [](std::vector<uint32_t> &list, uint32_t x) {
    auto it = std::find(list.begin(), list.end(), x);
    if (it != list.end()) list.erase(it);
  };
  drop(adjacent[a], b);
  drop(adjacent[b], a);
}

// The edge a-b must exist and leaf must have no edge yet; otherwise the new links would close a
// cycle or join two trees. The new node ends with exactly three neighbours.
uint32_t AssemblyTree::insertOnEdge(uint32_t a, uint32_t b, uint32_t leaf) {
  uint32_t m = newInternal();
  unlink(a, b);
  link(a, m);
  link(m, b);
  link(m, leaf);
  return m;
}

void AssemblyTree::removeLeaf(uint32_t leaf) {
  if (adjacent[leaf].empty()) return;
  uint32_t v = adjacent[leaf][0];
  unlink(leaf, v);
  // Two neighbours mean the node no longer branches, so a direct edge x-y replaces it. This undoes
  // insertOnEdge except that the node's number stays in use with an empty list.
  if (v >= leafCapacity && adjacent[v].size() == 2) {
    uint32_t x = adjacent[v][0], y = adjacent[v][1];
    unlink(v, x);
    unlink(v, y);
    link(x, y);
  }
}

std::vector<std::vector<uint64_t>> AssemblyTree::clustersFrom(uint32_t root, uint32_t n) const {
  uint32_t words = (n + 63) / 64;
  std::vector<std::vector<uint64_t>> clusters;
  if (adjacent[root].empty()) return clusters;
  // Iterative postorder from root's neighbour.
  uint32_t top = adjacent[root][0];
  std::vector<uint32_t> order, parent(adjacent.size(), UINT32_MAX);
  std::vector<uint32_t> stack{top};
  parent[top] = root;
  while (!stack.empty()) {
    uint32_t v = stack.back();
    stack.pop_back();
    order.push_back(v);
    for (uint32_t w : adjacent[v])
      if (w != parent[v]) {
        parent[w] = v;
        stack.push_back(w);
      }
  }
  std::vector<std::vector<uint64_t>> below(adjacent.size());
  // Every node enters order after its parent, so the backward pass meets the children first and
  // their sets are complete when they are merged.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    uint32_t v = *it;
    below[v].assign(words, 0);
    if (v < leafCapacity) {
      // Leaf 70 sets bit 6 of word 1. Leaves numbered n or above set no bit, which keeps the write
      // inside the words and leaves such leaves out of the clusters.
      if (v < n) below[v][v / 64] |= 1ull << (v % 64);
    } else {
      for (uint32_t w : adjacent[v])
        if (w != parent[v])
          for (uint32_t k = 0; k < words; k++) below[v][k] |= below[w][k];
      if (v != top) clusters.push_back(below[v]);
    }
  }
  return clusters;
}

TipDistances tipDistancesOf(const Tree *tree) {
  TipDistances t;
  AssemblyTree a = adjacencyOf(tree);
  uint32_t n = tree->capacity;
  t.n = n;
  t.d.assign(uint64_t(n) * n, 0);
  t.present.assign(n, 0);
  // A tip without any edge counts as absent, so a tree of a single tip holds no tip here.
  for (uint32_t i = 0; i < n; i++) t.present[i] = !a.adjacent[i].empty();
  std::vector<uint32_t> dist(a.adjacent.size()), queue;
  for (uint32_t s = 0; s < n; s++) {
    if (!t.present[s]) continue;
    // One breadth-first search per tip gives the edge counts, as each edge has length one.
    // UINT32_MAX marks a node not reached yet.
    std::fill(dist.begin(), dist.end(), UINT32_MAX);
    queue.assign(1, s);
    dist[s] = 0;
    for (size_t q = 0; q < queue.size(); q++) {
      uint32_t v = queue[q];
      for (uint32_t w : a.adjacent[v])
        if (dist[w] == UINT32_MAX) {
          dist[w] = dist[v] + 1;
          queue.push_back(w);
        }
    }
    // Unreached tips are stored as 0, the same value as a tip's distance to itself, so callers
    // must look at present before they trust a distance.
    for (uint32_t x = 0; x < n; x++) t.d[uint64_t(s) * n + x] = dist[x] == UINT32_MAX ? 0 : dist[x];
  }
  return t;
}

int displayedTopology(const TipDistances &d, uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
  // Four-point condition with unit edges: the displayed split has the strictly smallest sum.
  uint32_t s0 = d.at(i, j) + d.at(k, l), s1 = d.at(i, k) + d.at(j, l), s2 = d.at(i, l) + d.at(j, k);
  // With one inner edge between the pairs ij and kl, the sums are 2 + 2 = 4 against 3 + 3 = 6
  // twice, giving 0. In a star all three sums are 4, and the tie falls through to -1.
  if (s0 < s1 && s0 < s2) return 0;
  if (s1 < s0 && s1 < s2) return 1;
  if (s2 < s0 && s2 < s1) return 2;
  return -1;
}

bool treeDisplaysQuartet(const TipDistances &d, uint32_t a, uint32_t b, uint32_t c, uint32_t d4) {
  return displayedTopology(d, a, b, c, d4) == 0;
}

double quartetCompatibility(const QuartetStore *store, const Tree *tree, double *incompatible) {
  TipDistances d = tipDistancesOf(tree);
  std::vector<uint32_t> taxa;
  for (uint32_t t = 0; t < store->n && t < d.n; t++)
    if (d.present[t]) taxa.push_back(t);
  double compatible = 0.0, against = 0.0;
  if (fewStoredQuartets(store)) {
    // The stored topologies in the order of the scan below (its zero weights add nothing).
    auto held = [&](uint32_t t) { return t < d.n && d.present[t]; };
    for (const StoredQuartet &q : storedQuartetsInOrder(store)) {
      // Taxa the tree lacks have meaningless distances, so a quartet naming one counts on neither
      // side.
      if (!held(q.a) || !held(q.b) || !held(q.c) || !held(q.d)) continue;
      QuartetSetPosition p = quartetSetPosition(q);
      (displayedTopology(d, p.i, p.j, p.k, p.l) == p.topology ? compatible : against) += q.value;
    }
    if (incompatible) *incompatible = against;
    return compatible;
  }
  uint32_t m = static_cast<uint32_t>(taxa.size());
  // The falling indices a > b > c > e visit each set of four taxa once; with fewer than four taxa
  // the loops do not run.
  for (uint32_t a = 3; a < m; a++)
    for (uint32_t b = 2; b < a; b++)
      for (uint32_t c = 1; c < b; c++)
        for (uint32_t e = 0; e < c; e++) {
          uint32_t i = taxa[a], j = taxa[b], k = taxa[c], l = taxa[e];
          float w[3] = {quartetWeight(store, i, j, k, l), quartetWeight(store, i, k, j, l),
                        quartetWeight(store, i, l, j, k)};
          if (w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f) continue;
          int shown = displayedTopology(d, i, j, k, l);
          // An unresolved quartet has shown at -1, which equals no t, so all three of its weights
          // count as contradicted.
          for (int t = 0; t < 3; t++) (t == shown ? compatible : against) += w[t];
        }
  if (incompatible) *incompatible = against;
  return compatible;
}

void addDisplayedQuartets(QuartetStore *store, const Tree *tree) {
  TipDistances d = tipDistancesOf(tree);
  std::vector<uint32_t> taxa;
  for (uint32_t t = 0; t < store->n && t < d.n; t++)
    if (d.present[t]) taxa.push_back(t);
  uint32_t m = static_cast<uint32_t>(taxa.size());
  for (uint32_t a = 3; a < m; a++)
    for (uint32_t b = 2; b < a; b++)
      for (uint32_t c = 1; c < b; c++)
        for (uint32_t e = 0; e < c; e++) {
          uint32_t i = taxa[a], j = taxa[b], k = taxa[c], l = taxa[e];
          // The displayed pair is passed first, in the same argument order in which
          // quartetCompatibility reads the three weights.
          switch (displayedTopology(d, i, j, k, l)) {
          case 0: addQuartetWeight(store, i, j, k, l, 1.0f); break;
          case 1: addQuartetWeight(store, i, k, j, l, 1.0f); break;
          case 2: addQuartetWeight(store, i, l, j, k, 1.0f); break;
          default: break;
          }
        }
}

double sumQuartetWeightsAtNode(const QuartetStore *store, const std::vector<uint32_t> &P,
                               const std::vector<uint32_t> &Q, const std::vector<uint32_t> *R) {
  double sum = 0.0;
  size_t np = P.size(), nq = Q.size(), nr = R ? R->size() : 0;
  // Reads Q followed by R as one list: with three taxa in Q, index 4 is R's second. Without R, nr
  // is 0 and the index stays inside Q, so the null pointer is not followed.
  auto other = [&](size_t i) { return i < nq ? Q[i] : (*R)[i - nq]; };
  for (size_t a = 1; a < np; a++)
    for (size_t b = 0; b < a; b++)
      for (size_t x = 0; x < nq; x++)  // x in Q; y in Q after x, or in R
        for (size_t y = x + 1; y < nq + nr; y++) sum += quartetWeight(store, P[a], P[b], Q[x], other(y));
  if (R)
    for (size_t a = 1; a < nq; a++)
      for (size_t b = 0; b < a; b++)
        for (uint32_t p : P)
          for (uint32_t r : *R) sum += quartetWeight(store, Q[a], Q[b], p, r);
  return sum;
}

namespace {

// The tree of the clusters: unrooted and held from tip 0 (clusters of 2..n-2 taxa without tip
// 0), or rooted (clusters of 2..n-1 taxa; bits past the taxa ignored).
int treeFromClusters(Tree *tree, uint32_t n, const std::vector<std::vector<uint64_t>> &clusters, bool rooted) {
  TaxonSetArray *groups = newTaxonSetArray(static_cast<uint32_t>(clusters.size()) + 1, n, false);
  if (!groups) return 1;
  const size_t words = (n + 63) / 64;
  std::vector<Bits> set(words + 1, 0);
  int rc = 0;
  for (const auto &cluster : clusters) {
    std::fill(set.begin(), set.end(), 0);
    std::copy_n(cluster.begin(), std::min(cluster.size(), words), set.begin());
    // For n = 70 this keeps the low 6 bits of the second word. When n is a multiple of 64 the mask
    // would come out as 0 and wipe a full word, hence the test.
    if (n % 64) set[words - 1] &= (Bits(1) << (n % 64)) - 1;
    uint32_t size = 0;
    for (size_t w = 0; w < words; w++) size += static_cast<uint32_t>(__builtin_popcountll(set[w]));
    // Sets of one taxon, or of all the taxa below the holding point, add no inner edge. In an
    // unrooted tree the tips 1..n-1 together are just the other side of tip 0's own branch.
    if (size < 2 || size > (rooted ? n - 1 : n - 2) || (!rooted && (set[0] & 1))) continue;
    bool duplicate = false;
    for (uint32_t g = 0; g < groups->count && !duplicate; g++)
      duplicate = std::equal(set.begin(), set.begin() + static_cast<std::ptrdiff_t>(words), getTaxonSetArrayItem(groups, g));
    if (!duplicate && !appendTaxonSet(set.data(), groups)) rc = 1;
  }
  if (rooted)
    tree->flags |= kTreeRooted;
  else
    tree->flags &= ~kTreeRooted;
  // The last argument is the node the tree is held from: the spare root when rooted, tip 0
  // otherwise. The groups are freed whether or not the build succeeds.
  if (rc == 0) rc = buildTreeFromGroups(tree, n, groups, nullptr, rooted ? &tree->nodes[0] : &tree->tips[0]);
  freeTaxonSetArray(groups);
  return rc;
}

} // namespace

int buildTreeFromClusters(Tree *tree, uint32_t n, const std::vector<std::vector<uint64_t>> &clusters) {
  return treeFromClusters(tree, n, clusters, false);
}

int buildRootedTreeFromClusters(Tree *tree, uint32_t n, const std::vector<std::vector<uint64_t>> &clusters) {
  return treeFromClusters(tree, n, clusters, true);
}

std::vector<std::vector<uint64_t>> clustersOfTree(const Tree *tree, uint32_t n) {
  // If the tree lacks tip 0 there is nothing to hang it from, and the list comes back empty.
  return adjacencyOf(tree).clustersFrom(0, n);
}
