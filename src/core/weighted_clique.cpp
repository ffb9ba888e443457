// Branch-and-bound search for a maximum-weight clique. Vertices are taken in order of
// ascending weight; the bound of a vertex is the best weight known once the prefix of the
// order that ends with it has been searched, which prunes whole levels later on.
#include "core/weighted_clique.h"

#include "core/chunked_array.h"
#include "core/memory.h"
#include "core/sorting.h"

namespace {

struct CliqueSearch {
  uint32_t n = 0;
  uint32_t words = 0;
  const int32_t *weight = nullptr;
  const Bits *const *adjacency = nullptr;
  bool strict = true;  // false in all-optima mode: ties are followed and kept
  int64_t *neighbourWeight = nullptr;
  int32_t *bound = nullptr;
  int32_t best = 0;
  uint32_t bestSize = 0;
  uint32_t *stack = nullptr;
  // Candidate lists: one row of n entries per depth, so a level never writes into the
  // list that its caller is still walking (and a list of 0 or 1 has a row of its own).
  uint32_t **candidateRows = nullptr;
  uint32_t *output = nullptr;
  Bits *scratch = nullptr;
  DynamicArray *cliqueSets = nullptr;

  bool adjacent(uint32_t u, uint32_t v) const { return (adjacency[u][v >> 6] >> (v & 63)) & 1u; }

  // Returns false on failure (an append that ran out of memory).
  bool recordLeaf(uint32_t depth, int32_t a) {
    if (a < best) return true;
    bool better = a > best;
    if (better) best = a;
    // A tie replaces the members as well, so size and members always describe one clique.
    bestSize = depth;
    for (uint32_t d = 0; d < depth; d++) output[d] = stack[d];
    if (strict || !cliqueSets) return true;
    if (better) clearDynamicArray(cliqueSets);
    bitSetFromIndices(scratch, stack, depth, words);
    return appendDynamicArrayItem(scratch, cliqueSets) != nullptr;
  }

  bool search(const uint32_t *c, uint32_t m, uint32_t depth, int32_t a, int32_t b) {
    if (m < 2) {
      if (m == 1) {
        stack[depth++] = c[0];
        a += weight[c[0]];
      }
      return recordLeaf(depth, a);
    }
    uint32_t *next = candidateRows[depth + 1];
    for (uint32_t e = m; e-- > 0;) {
      uint32_t u = c[e];
      if (depth > 0 && (a + bound[u] < best || (strict && a + bound[u] == best))) return true;
      stack[depth] = u;
      if (a + b < best || (strict && a + b == best)) return true;
      uint32_t count = 0;
      int32_t t = 0;
      for (uint32_t f = 0; f < e; f++)
        if (adjacent(u, c[f])) {
          next[count++] = c[f];
          t += weight[c[f]];
        }
      int32_t reach = a + weight[u] + t;
      if (reach > best || (!strict && reach == best))
        if (!search(next, count, depth + 1, a + weight[u], t)) return false;
      b -= weight[u];
      if (depth == 0) break;
    }
    return true;
  }
};

int compareVerticesForOrder(const void *pa, const void *pb, void *arg) {
  auto *s = static_cast<const CliqueSearch *>(arg);
  uint32_t u = *static_cast<const uint32_t *>(pa), v = *static_cast<const uint32_t *>(pb);
  if (s->weight[u] != s->weight[v]) return (s->weight[u] > s->weight[v]) - (s->weight[u] < s->weight[v]);
  if (s->neighbourWeight[u] != s->neighbourWeight[v])
    return (s->neighbourWeight[v] > s->neighbourWeight[u]) - (s->neighbourWeight[v] < s->neighbourWeight[u]);
  return (u > v) - (u < v);
}

}  // namespace

uint32_t maxWeightClique(uint32_t n, const int32_t *weights, const Bits *const *adjacency, bool allOptima,
                         int32_t *bestWeight, uint32_t *clique, DynamicArray *cliqueSets) {
  if (n == 0) return 0;
  CliqueSearch s;
  s.n = n;
  s.words = (n + 63) / 64;
  s.weight = weights;
  s.adjacency = adjacency;
  s.strict = !allOptima;
  s.output = clique;
  s.cliqueSets = allOptima ? cliqueSets : nullptr;
  uint32_t *order = allocateArrayOf<uint32_t>(n);
  s.neighbourWeight = allocateArrayOf<int64_t>(n);
  s.bound = allocateArrayOf<int32_t>(n);
  s.stack = allocateArrayOf<uint32_t>(n + 1);
  s.candidateRows = reinterpret_cast<uint32_t **>(allocateChunkedMatrix(sizeof(uint32_t), n + 1, n, 0));
  if (allOptima && cliqueSets) s.scratch = newBitSet(n);
  uint32_t size = 0;
  if (!allocationFailed()) {
    for (uint32_t u = 0; u < n; u++) {
      order[u] = u;
      for (uint32_t v = 0; v < n; v++)
        if (v != u && s.adjacent(u, v)) s.neighbourWeight[u] += weights[v];
    }
    sortItems(order, n, sizeof(uint32_t), compareVerticesForOrder, &s, 1);
    if (cliqueSets) clearDynamicArray(cliqueSets);
    int32_t prefixWeight = 0;
    bool failed = false;
    for (uint32_t i = 1; i <= n && !failed; i++) {
      uint32_t v = order[i - 1];
      prefixWeight += weights[v];
      failed = !s.search(order, i, 0, 0, prefixWeight);
      s.bound[v] = s.best;
    }
    size = failed ? 0 : s.bestSize;
    if (!failed && bestWeight) *bestWeight = s.best;
  }
  freeMemory(order);
  freeMemory(s.neighbourWeight);
  freeMemory(s.bound);
  freeMemory(s.stack);
  freeChunkedMatrix(reinterpret_cast<void **>(s.candidateRows));
  freeBitSet(s.scratch);
  return size;
}
