// Maximum agreement subtrees. For two trees, the size by dynamic programming over pairs of
// rooted subtrees (a pair's best is the better of following one side's child and of a
// maximum-weight matching of the two sides' children). For any number of trees, every optimal
// set by the taxon-pair recursion below, and the "d" agreement distance from those sets.
#include "trees/agreement_subtrees.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/dynamic_array.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/weighted_clique.h"
#include "trees/tree.h"
#include "trees/tree_distance_measures.h"

namespace {

// A tree as oriented branches: branch k leads from one node into the subtree of its head;
// its children are the branches leaving the head away from the tail.
struct OrientedTree {
  std::vector<std::vector<uint32_t>> children;  // by branch
  std::vector<int32_t> taxon;                    // by branch: the head's taxon, or -1
  std::vector<std::vector<uint32_t>> around;     // by node: the branches leaving it (unrooted)
  std::vector<uint32_t> roots;                   // rooted: the one branch into the root
  std::vector<Bits> below;                       // by branch: the taxa of its subtree
  uint32_t nwords = 0;
  bool holds(uint32_t e, int32_t t) const {
    return (below[e * nwords + static_cast<uint32_t>(t) / 64] >> (static_cast<uint32_t>(t) % 64)) & 1;
  }
};

// The taxa below every branch, children before parents.
void collectBelow(OrientedTree *t, uint32_t ntax) {
  size_t count = t->children.size();
  uint32_t nw = t->nwords = bitSetWords(ntax);
  t->below.assign(count * nw, 0);
  std::vector<char> done(count, 0);
  std::vector<uint32_t> stack;
  for (uint32_t e = 0; e < count; e++) {
    if (done[e]) continue;
    stack.push_back(e);
    while (!stack.empty()) {
      uint32_t k = stack.back();
      bool ready = true;
      for (uint32_t c : t->children[k])
        if (!done[c]) {
          stack.push_back(c);
          ready = false;
        }
      if (!ready) continue;
      stack.pop_back();
      if (done[k]) continue;
      Bits *b = &t->below[k * nw];
      if (t->taxon[k] >= 0) b[static_cast<uint32_t>(t->taxon[k]) / 64] |= Bits(1) << (t->taxon[k] % 64);
      for (uint32_t c : t->children[k])
        for (uint32_t w = 0; w < nw; w++) b[w] |= t->below[c * nw + w];
      done[k] = 1;
    }
  }
}

void buildOriented(Tree *tree, bool rooted, OrientedTree *out) {
  ensureTraversal(tree, 0);
  uint32_t slots = tree->slotCount;
  std::vector<TreeNode *> order(slots);
  order.resize(collectPostorder(tree, order.data()));
  std::vector<std::vector<uint32_t>> next(slots);
  for (TreeNode *p : order) {
    uint32_t x = slotOf(tree, p), y = slotOf(tree, p->parent);
    next[x].push_back(y);
    next[y].push_back(x);
  }
  uint32_t ntax = tree->ntax;
  auto taxonOf = [&](uint32_t slot) {
    int32_t n = tree->nodes[slot].number;
    return n >= 0 && static_cast<uint32_t>(n) < ntax ? n : -1;
  };
  // Branch ids: one per (tail, head) of adjacent slots.
  std::vector<std::vector<uint32_t>> ids(slots);
  uint32_t count = 0;
  for (uint32_t x = 0; x < slots; x++) {
    ids[x].resize(next[x].size());
    for (size_t k = 0; k < next[x].size(); k++) ids[x][k] = count++;
  }
  out->children.assign(count, {});
  out->taxon.assign(count, -1);
  out->around.assign(slots, {});
  for (uint32_t x = 0; x < slots; x++) {
    for (size_t k = 0; k < next[x].size(); k++) {
      uint32_t head = next[x][k], id = ids[x][k];
      out->taxon[id] = next[head].size() == 1 ? taxonOf(head) : -1;
      for (size_t m = 0; m < next[head].size(); m++)
        if (next[head][m] != x) out->children[id].push_back(ids[head][m]);
      out->around[x].push_back(id);
    }
  }
  out->roots.clear();
  if (rooted) {
    // The branch from the root holder into the start node (or a virtual one over the root).
    TreeNode *start = getStartNode(tree);
    uint32_t s = slotOf(tree, start);
    if (start != tree->root) {
      uint32_t h = slotOf(tree, tree->root);
      for (size_t k = 0; k < next[h].size(); k++)
        if (next[h][k] == s) out->roots.push_back(ids[h][k]);
    } else {
      out->children.push_back(out->around[s]);
      out->taxon.push_back(-1);
      out->roots.push_back(count);
    }
  }
  collectBelow(out, ntax);
}

// The largest weight of rows r.. matched to columns not in used, every pairing tried (small
// matrices: the weights are not negative, so leaving a row out never helps).
int32_t smallMatching(const int32_t *weight, uint32_t r, uint32_t rows, uint32_t columns, uint32_t used) {
  if (r == rows || (used + 1) >> columns) return 0;
  int32_t best = rows - r > columns - static_cast<uint32_t>(__builtin_popcount(used))
                     ? smallMatching(weight, r + 1, rows, columns, used)
                     : 0;
  for (uint32_t c = 0; c < columns; c++)
    if (!(used >> c & 1))
      best = std::max(best, weight[r * columns + c] + smallMatching(weight, r + 1, rows, columns, used | 1u << c));
  return best;
}

// The weight of a maximum-weight matching between rows and columns of a small matrix.
int32_t maximumMatching(const int32_t *weight, uint32_t rows, uint32_t columns) {
  if (rows == 0 || columns == 0) return 0;
  if (rows == 1) return *std::max_element(weight, weight + columns);
  if (columns == 1) {
    int32_t best = 0;
    for (uint32_t r = 0; r < rows; r++) best = std::max(best, weight[r]);
    return best;
  }
  if (rows == 2 && columns == 2) return std::max(weight[0] + weight[3], weight[1] + weight[2]);
  if (rows <= 4 && columns <= 4) return smallMatching(weight, 0, rows, columns, 0);
  // Square cost matrix of negated weights (empty rows or columns cost 0).
  uint32_t m = std::max(rows, columns);
  std::vector<int64_t> cost(static_cast<size_t>(m) * m, 0);
  for (uint32_t i = 0; i < rows; i++)
    for (uint32_t j = 0; j < columns; j++) cost[static_cast<size_t>(i) * m + j] = -static_cast<int64_t>(weight[i * columns + j]);
  return static_cast<int32_t>(-minimumAssignment(cost, m));
}

struct Solver {
  const OrientedTree &a, &b;
  std::vector<int32_t> memo;  // -1: not computed
  size_t width;
  int32_t limit;  // only the taxa below it take part

  Solver(const OrientedTree &first, const OrientedTree &second, uint32_t taxa)
      : a(first), b(second), memo(first.children.size() * second.children.size(), -1),
        width(second.children.size()), limit(static_cast<int32_t>(taxa)) {}

  // Starts again with only the taxa below taxa taking part.
  void restrict(uint32_t taxa) {
    std::fill(memo.begin(), memo.end(), -1);
    limit = static_cast<int32_t>(taxa);
  }

  // The taxon at the head of branch e of t, or -1 (none, or one left out).
  int32_t taxonAt(const OrientedTree &t, uint32_t e) const { return t.taxon[e] < limit ? t.taxon[e] : -1; }

  // The largest agreement subtree of the subtrees of branches e (first) and f (second).
  int32_t best(uint32_t e, uint32_t f) {
    int32_t &slot = memo[e * width + f];
    if (slot >= 0) return slot;
    int32_t result = 0;
    int32_t ta = taxonAt(a, e), tb = taxonAt(b, f);
    if (ta >= 0 || tb >= 0) {
      // A single taxon agrees when the other subtree holds it.
      result = ta >= 0 ? b.holds(f, ta) : a.holds(e, tb);
      if (ta >= 0 && tb >= 0) result = ta == tb ? 1 : 0;
    } else {
      result = matchChildren(a.children[e], b.children[f]);
      for (uint32_t c : a.children[e]) result = std::max(result, best(c, f));
      for (uint32_t c : b.children[f]) result = std::max(result, best(e, c));
    }
    memo[e * width + f] = result;
    return result;
  }

  int32_t matchChildren(const std::vector<uint32_t> &x, const std::vector<uint32_t> &y) {
    int32_t small[16];
    std::vector<int32_t> large;
    int32_t *weight = small;
    if (x.size() * y.size() > 16) {
      large.resize(x.size() * y.size());
      weight = large.data();
    }
    for (size_t i = 0; i < x.size(); i++)
      for (size_t j = 0; j < y.size(); j++) weight[i * y.size() + j] = best(x[i], y[j]);
    return maximumMatching(weight, static_cast<uint32_t>(x.size()), static_cast<uint32_t>(y.size()));
  }
};

// The size of a maximum agreement subtree of two unrooted trees on the solver's taxa (or
// enough as soon as that many is reached): it has a node (or a taxon) where both trees match
// the branches around one node of each. -1 when interrupted (no meter runs here to notice it).
int32_t unrootedSize(Solver &solver, int32_t enough = INT32_MAX) {
  int32_t result = 0;
  for (const auto &x : solver.a.around) {
    if (x.empty()) continue;
    if (isInterruptPending()) return -1;
    for (const auto &y : solver.b.around) {
      if (y.empty()) continue;
      result = std::max(result, solver.matchChildren(x, y));
      if (result >= enough) return result;
    }
  }
  return result;
}

} // namespace

int32_t agreementSubtreeSize(Tree *first, Tree *second, bool rooted) {
  try {
    OrientedTree a, b;
    buildOriented(first, rooted, &a);
    buildOriented(second, rooted, &b);
    if (rooted) return Solver(a, b, first->ntax).best(a.roots[0], b.roots[0]);
    Solver solver(a, b, first->ntax);
    return unrootedSize(solver);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// ---------------------------------------------------------------------------------------
// Every maximum agreement subtree of any number of trees. A subtree of size two or more is
// named by its root's two extreme sides: j, its smallest taxon, and i, the smallest taxon of
// the side whose smallest taxon is largest; further sides of a multifurcating root hold
// smallest taxa between j and i. best(i, j) is the largest agreement subtree so named; it is
// built from pairs whose common ancestor lies strictly inside that of (i, j) in every tree,
// so pairs are evaluated in order of the size of their common ancestor's cluster in the first
// tree. Unrooted trees are held at each taxon c in turn, with only the taxa below c taking part.

namespace {

inline bool hasBit(const Bits *s, uint32_t b) { return (s[b >> 6] >> (b & 63)) & 1; }
inline void putBit(Bits *s, uint32_t b) { s[b >> 6] |= Bits(1) << (b & 63); }
inline size_t pairAt(uint32_t i, uint32_t j) { return static_cast<size_t>(i) * (i - 1) / 2 + j; }

// A tree as an undirected graph of its node slots, with the slot of every taxon.
struct TreeGraph {
  std::vector<std::vector<uint32_t>> next;
  std::vector<uint32_t> tip;  // by taxon
  uint32_t root = 0;          // rooted trees: the root node
};

void buildGraph(Tree *tree, uint32_t ntax, bool rooted, TreeGraph *g) {
  ensureTraversal(tree, 0);
  uint32_t slots = tree->slotCount;
  std::vector<TreeNode *> order(slots);
  order.resize(collectPostorder(tree, order.data()));
  g->next.assign(slots, {});
  g->tip.assign(ntax, UINT32_MAX);
  TreeNode *start = getStartNode(tree);
  g->root = slotOf(tree, start);
  for (TreeNode *p : order) {
    if (!p->parent || (rooted && p == start)) continue;
    uint32_t x = slotOf(tree, p), y = slotOf(tree, p->parent);
    g->next[x].push_back(y);
    g->next[y].push_back(x);
  }
  for (uint32_t s = 0; s < slots; s++) {
    int32_t n = tree->nodes[s].number;
    if (n >= 0 && static_cast<uint32_t>(n) < ntax && g->next[s].size() <= 1 && !(rooted && s == g->root))
      g->tip[static_cast<uint32_t>(n)] = s;
  }
}

// A tree hung from one node (unrooted trees: from the neighbour of a tip left out), with
// parents, children, preorder and the taxa below every node.
struct HeldTree {
  std::vector<int32_t> parent;
  std::vector<std::vector<uint32_t>> children;
  std::vector<uint32_t> preorder;
  std::vector<Bits> clusters;  // nwords per slot
  std::vector<uint32_t> clusterSize;
  const std::vector<uint32_t> *tip = nullptr;
  uint32_t nwords = 0;
  uint32_t maxChildren = 0;
  const Bits *cluster(uint32_t s) const { return clusters.data() + static_cast<size_t>(s) * nwords; }
};

void holdTree(const TreeGraph &g, uint32_t top, int64_t leftOut, uint32_t ntax, HeldTree *h) {
  size_t slots = g.next.size();
  h->nwords = bitSetWords(ntax);
  h->tip = &g.tip;
  h->parent.assign(slots, -1);
  h->children.assign(slots, {});
  h->preorder.clear();
  h->clusters.assign(slots * h->nwords, 0);
  h->clusterSize.assign(slots, 0);
  h->maxChildren = 0;
  std::vector<uint32_t> stack(1, top);
  while (!stack.empty()) {
    uint32_t s = stack.back();
    stack.pop_back();
    h->preorder.push_back(s);
    for (uint32_t q : g.next[s]) {
      if (static_cast<int64_t>(q) == leftOut || static_cast<int32_t>(q) == h->parent[s]) continue;
      h->parent[q] = static_cast<int32_t>(s);
      h->children[s].push_back(q);
      stack.push_back(q);
    }
    h->maxChildren = std::max(h->maxChildren, static_cast<uint32_t>(h->children[s].size()));
  }
  for (uint32_t t = 0; t < ntax; t++)
    if (static_cast<int64_t>(g.tip[t]) != leftOut) putBit(&h->clusters[g.tip[t] * h->nwords], t);
  for (size_t k = h->preorder.size(); k-- > 0;) {
    uint32_t s = h->preorder[k];
    Bits *c = &h->clusters[s * h->nwords];
    for (uint32_t q : h->children[s])
      for (uint32_t w = 0; w < h->nwords; w++) c[w] |= h->clusters[q * h->nwords + w];
    h->clusterSize[s] = countBitSetMembers(c, h->nwords);
  }
}

// The best side headed by taxon low below a common ancestor: its size and the summed counts
// of the partners reaching it. It depends on the pair only through the child of the common
// ancestor that holds low in every tree, so pairs share it.
struct Side {
  int32_t size = 1;
  bool known = false;
  double count = 1.0;
};

// How one pair's best subtree is made: the sides of j and of i, the taxa heading further
// sides and the optimal choices among them.
struct PairParts {
  Side sideA, sideB;
  int32_t g = 0;
  double countG = 1.0;
  std::vector<std::vector<uint32_t>> cliques;  // each an optimal choice of further sides
};

// The tables of one holding of the trees, over the taxa below N.
struct AgreementLevel {
  uint32_t ntax = 0, nwords = 0, N = 0;
  bool polytomies = false;
  std::vector<Bits> outside;  // per pair: taxa outside the common ancestor in every tree
  std::vector<Bits> extra;    // per pair: taxa in the ancestor's other children in every tree
  std::vector<int32_t> best;
  std::vector<double> count;
  // Per pair, the sides of j (even entries) and of i (odd entries), as indices into sides.
  std::vector<uint32_t> sideOf;
  std::vector<Side> sides;
  std::vector<uint32_t> lcaSize;
  std::unordered_map<size_t, std::vector<Bits>> enumerated;
  // Without a meter the enumeration watches for an interrupt itself; once one is seen it
  // returns no sets and the run must be abandoned (what was remembered is then wrong).
  bool watchInterrupt = false;
  bool interrupted = false;
  size_t enumerateCalls = 0;
  const std::vector<Bits> noSets;

  const Bits *out(uint32_t i, uint32_t j) const { return outside.data() + pairAt(i, j) * nwords; }
  const Bits *ext(uint32_t i, uint32_t j) const { return extra.data() + pairAt(i, j) * nwords; }

  // Room for the tables of every level up to n taxa, so that growing levels are not copied
  // (only the pages used are touched).
  void reserve(uint32_t n) {
    size_t pairs = n < 2 ? 0 : pairAt(n, 0);
    outside.reserve(pairs * nwords);
    extra.reserve(pairs * nwords);
    best.reserve(pairs);
    count.reserve(pairs);
    sideOf.reserve(2 * pairs);
    lcaSize.reserve(pairs);
  }

  void build(const std::vector<HeldTree> &trees, uint32_t n) {
    N = n;
    size_t pairs = N < 2 ? 0 : pairAt(N, 0);
    outside.assign(pairs * nwords, All_Bits_1);
    polytomies = true;
    for (const HeldTree &h : trees) polytomies = polytomies && h.maxChildren > 2;
    extra.assign(polytomies ? pairs * nwords : 0, All_Bits_1);
    best.assign(pairs, 0);
    count.assign(pairs, 0.0);
    bool shared = trees.size() <= 2;
    sideOf.assign(shared ? 2 * pairs : 0, 0);
    lcaSize.assign(pairs, 0);
    enumerated.clear();
    // A side is named by its low taxon and the child holding it in every tree, one tree at a
    // time: (low, child in the first tree), then (name so far, child in the next tree). Sides
    // of more than two trees seldom coincide: there each pair keeps its own.
    std::unordered_map<uint64_t, uint32_t> names;
    if (shared) names.reserve(2 * pairs);
    auto name = [&](uint32_t previous, uint32_t child) {
      uint64_t key = static_cast<uint64_t>(previous) << 32 | child;
      return names.emplace(key, static_cast<uint32_t>(names.size())).first->second;
    };
    for (size_t t = 0; t < trees.size(); t++) {
      const HeldTree &h = trees[t];
      names.clear();
      for (uint32_t i = 1; i < N; i++) {
        uint32_t prev = (*h.tip)[i];
        for (int32_t a = h.parent[prev]; a >= 0; prev = static_cast<uint32_t>(a), a = h.parent[prev]) {
          const Bits *ca = h.cluster(static_cast<uint32_t>(a));
          bool two = h.children[static_cast<uint32_t>(a)].size() == 2;
          for (uint32_t ch : h.children[static_cast<uint32_t>(a)]) {
            if (ch == prev) continue;
            const Bits *cc = h.cluster(ch);
            for (uint32_t w = 0; w <= (i - 1) / 64; w++) {
              Bits bits = cc[w];
              if (w == (i - 1) / 64) bits &= BitMask_LowN((i - 1) % 64 + 1);
              for (; bits; bits &= bits - 1) {
                uint32_t j = w * 64 + static_cast<uint32_t>(getLowestBit(bits));
                size_t p = pairAt(i, j);
                Bits *o = &outside[p * nwords];
                for (uint32_t k = 0; k < nwords; k++) o[k] &= ~ca[k];
                if (polytomies) {
                  Bits *e = &extra[p * nwords];
                  const Bits *ci = h.cluster(prev);
                  for (uint32_t k = 0; k < nwords; k++) e[k] = two ? 0 : e[k] & ca[k] & ~ci[k] & ~cc[k];
                }
                if (t == 0) lcaSize[p] = h.clusterSize[static_cast<uint32_t>(a)];
                if (shared) {
                  sideOf[2 * p] = name(t == 0 ? j : sideOf[2 * p], ch);
                  sideOf[2 * p + 1] = name(t == 0 ? i : sideOf[2 * p + 1], prev);
                }
              }
            }
          }
        }
      }
    }
    // Unshared, each pair keeps its own two sides.
    sides.assign(shared ? names.size() : 2 * pairs, Side());
  }

  // The side of low in the pair of low and other (either order), from the partners x (> low)
  // whose pair with low excludes the other taxon. Every such pair's common ancestor lies
  // strictly inside the pair's, so it is known by the time the pair is evaluated.
  Side side(uint32_t low, uint32_t other) {
    const size_t k = low < other ? 2 * pairAt(other, low) : 2 * pairAt(low, other) + 1;
    Side &s = sides[sideOf.empty() ? k : sideOf[k]];
    if (s.known) return s;
    s.known = true;
    for (uint32_t x = low + 1; x < N; x++) {
      if (x == other || !hasBit(out(x, low), other)) continue;
      int32_t v = best[pairAt(x, low)];
      if (v > s.size) {
        s.size = v;
        s.count = 0.0;
      }
      if (v == s.size) s.count += count[pairAt(x, low)];
    }
    return s;
  }

  // The partners reaching the best of that side, in increasing order (none: low alone).
  void sidePartners(uint32_t low, uint32_t other, std::vector<uint32_t> *partners) {
    int32_t size = side(low, other).size;
    partners->clear();
    for (uint32_t x = low + 1; x < N; x++)
      if (x != other && best[pairAt(x, low)] == size && hasBit(out(x, low), other)) partners->push_back(x);
  }

  void parts(uint32_t i, uint32_t j, PairParts *pp) {
    pp->sideA = side(j, i);
    pp->sideB = side(i, j);
    pp->g = 0;
    pp->countG = 1.0;
    pp->cliques.assign(1, {});
    if (!polytomies) return;
    std::vector<uint32_t> cand;
    std::vector<int32_t> w;
    for (uint32_t y = j + 1; y < i; y++)
      if (hasBit(ext(y, j), i)) {
        cand.push_back(y);
        w.push_back(side(y, j).size);
      }
    uint32_t k = static_cast<uint32_t>(cand.size());
    if (k == 0) return;
    auto compatible = [&](uint32_t u, uint32_t v) { return hasBit(ext(cand[v], cand[u]), j); };
    bool all = true, none = true;
    for (uint32_t u = 0; u < k; u++)
      for (uint32_t v = u + 1; v < k; v++) (compatible(u, v) ? none : all) = false;
    pp->cliques.clear();
    if (all) {
      pp->cliques.push_back(cand);
    } else if (none) {
      int32_t top = *std::max_element(w.begin(), w.end());
      for (uint32_t u = 0; u < k; u++)
        if (w[u] == top) pp->cliques.push_back({cand[u]});
    } else {
      uint32_t cw = bitSetWords(k);
      std::vector<std::vector<Bits>> rows(k, std::vector<Bits>(cw + 1, 0));
      std::vector<const Bits *> rowPointers(k);
      for (uint32_t u = 0; u < k; u++) {
        for (uint32_t v = 0; v < k; v++)
          if (u != v && compatible(std::min(u, v), std::max(u, v))) putBit(rows[u].data(), v);
        rowPointers[u] = rows[u].data();
      }
      DynamicArray *found = newDynamicArray(4, 0, cw * sizeof(Bits), 0, nullptr);
      if (!found) throw std::bad_alloc();
      std::vector<uint32_t> clique(k);
      int32_t bestWeight = 0;
      uint32_t size = maxWeightClique(k, w.data(), rowPointers.data(), true, &bestWeight, clique.data(), found);
      uint32_t made = getDynamicArrayCount(found);
      for (uint32_t q = 0; q < made; q++) {
        const Bits *s = static_cast<const Bits *>(getDynamicArrayItem(found, q));
        std::vector<uint32_t> members;
        for (uint32_t u = 0; u < k; u++)
          if (hasBit(s, u)) members.push_back(cand[u]);
        pp->cliques.push_back(members);
      }
      freeDynamicArray(found);
      if (size == 0) throw std::bad_alloc();
      if (pp->cliques.empty()) {
        std::vector<uint32_t> members;
        for (uint32_t q = 0; q < size; q++) members.push_back(cand[clique[q]]);
        pp->cliques.push_back(members);
      }
    }
    pp->countG = 0.0;
    for (const auto &c : pp->cliques) {
      double product = 1.0;
      int32_t sum = 0;
      for (uint32_t y : c) {
        Side s = side(y, j);
        sum += s.size;
        product *= s.count;
      }
      pp->g = sum;
      pp->countG += product;
    }
  }

  // Every pair in dependency order; the meter advances once per pair.
  int evaluate(ProgressMeter *meter) {
    size_t pairs = best.size();
    std::vector<uint32_t> start(ntax + 2, 0);
    for (size_t p = 0; p < pairs; p++) start[lcaSize[p] + 1]++;
    for (uint32_t s = 1; s < start.size(); s++) start[s] += start[s - 1];
    std::vector<uint32_t> order(pairs);
    std::vector<uint32_t> pairI(pairs), pairJ(pairs);
    for (uint32_t i = 1; i < N; i++)
      for (uint32_t j = 0; j < i; j++) {
        size_t p = pairAt(i, j);
        pairI[p] = i;
        pairJ[p] = j;
        order[start[lcaSize[p]]++] = static_cast<uint32_t>(p);
      }
    PairParts pp;
    size_t done = 0;
    for (uint32_t p : order) {
      parts(pairI[p], pairJ[p], &pp);
      best[p] = pp.sideA.size + pp.sideB.size + pp.g;
      count[p] = pp.sideA.count * pp.sideB.count * pp.countG;
      if (meter && advanceProgress(meter) != 0) return 2;
      if (!meter && (++done & 4095) == 0 && isInterruptPending()) return 2;
    }
    return 0;
  }

  // The sets of the side headed by low with the given partners (none: low alone).
  void sideSets(uint32_t low, const std::vector<uint32_t> &partners, std::vector<Bits> *sets) {
    sets->clear();
    if (partners.empty()) {
      sets->assign(nwords, 0);
      putBit(sets->data(), low);
      return;
    }
    for (uint32_t x : partners) {
      const std::vector<Bits> &s = enumerate(x, low);
      sets->insert(sets->end(), s.begin(), s.end());
    }
  }

  // Every set of the best subtrees of pair (i, j), remembered for the pairs it is built from.
  const std::vector<Bits> &enumerate(uint32_t i, uint32_t j) {
    if (interrupted || (watchInterrupt && (enumerateCalls++ & 4095) == 0 && isInterruptPending())) {
      interrupted = true;
      return noSets;
    }
    size_t key = pairAt(i, j);
    auto found = enumerated.find(key);
    if (found != enumerated.end()) return found->second;
    PairParts pp;
    parts(i, j, &pp);
    std::vector<Bits> left, right, result;
    std::vector<uint32_t> partners;
    sidePartners(j, i, &partners);
    sideSets(j, partners, &left);
    sidePartners(i, j, &partners);
    sideSets(i, partners, &right);
    for (size_t a = 0; a < left.size(); a += nwords)
      for (size_t b = 0; b < right.size(); b += nwords) {
        std::vector<Bits> base(nwords);
        for (uint32_t w = 0; w < nwords; w++) base[w] = left[a + w] | right[b + w];
        for (const auto &clique : pp.cliques) {
          std::vector<Bits> partial = base, grown, choices;
          for (uint32_t y : clique) {
            sidePartners(y, j, &partners);
            sideSets(y, partners, &choices);
            grown.clear();
            for (size_t p = 0; p < partial.size(); p += nwords)
              for (size_t q = 0; q < choices.size(); q += nwords)
                for (uint32_t w = 0; w < nwords; w++) grown.push_back(partial[p + w] | choices[q + w]);
            partial.swap(grown);
          }
          result.insert(result.end(), partial.begin(), partial.end());
        }
      }
    return enumerated.emplace(key, std::move(result)).first->second;
  }

  // One set of the best subtrees of pair (i, j): the first choice everywhere.
  void firstSet(uint32_t i, uint32_t j, Bits *set) {
    PairParts pp;
    parts(i, j, &pp);
    auto addSide = [&](uint32_t low, const std::vector<uint32_t> &partners) {
      if (partners.empty())
        putBit(set, low);
      else
        firstSet(partners[0], low, set);
    };
    std::vector<uint32_t> partners;
    sidePartners(j, i, &partners);
    addSide(j, partners);
    sidePartners(i, j, &partners);
    addSide(i, partners);
    for (uint32_t y : pp.cliques[0]) {
      sidePartners(y, j, &partners);
      addSide(y, partners);
    }
  }
};

struct AgreementRun {
  uint32_t ntax = 0, nwords = 0;
  bool rooted = false;
  std::vector<TreeGraph> graphs;
  std::vector<HeldTree> held;
  AgreementLevel level;

  // Holds every tree for the level of root taxon c (rooted trees: c = ntax, at their roots).
  void hold(uint32_t c) {
    for (size_t t = 0; t < graphs.size(); t++) {
      const TreeGraph &g = graphs[t];
      if (rooted)
        holdTree(g, g.root, -1, ntax, &held[t]);
      else
        holdTree(g, g.next[g.tip[c]][0], g.tip[c], ntax, &held[t]);
    }
    level.build(held, c);
  }
};

// The largest best of the level, the first pair reaching it, and the summed counts.
int32_t levelMaximum(const AgreementLevel &level, uint32_t *bi, uint32_t *bj, double *total) {
  int32_t top = 0;
  *total = 0.0;
  for (uint32_t i = 1; i < level.N; i++)
    for (uint32_t j = 0; j < i; j++) {
      size_t p = pairAt(i, j);
      if (level.best[p] > top) {
        top = level.best[p];
        *bi = i;
        *bj = j;
        *total = 0.0;
      }
      if (level.best[p] == top) *total += level.count[p];
    }
  return top;
}

// Appends every set of the pairs reaching top, with the root taxon c when unrooted.
void appendLevelSets(AgreementRun &run, int32_t top, int64_t c, AgreementSets *out) {
  for (uint32_t i = 1; i < run.level.N; i++)
    for (uint32_t j = 0; j < i; j++) {
      if (run.level.best[pairAt(i, j)] != top) continue;
      const std::vector<Bits> &sets = run.level.enumerate(i, j);
      size_t first = out->sets.size();
      out->sets.insert(out->sets.end(), sets.begin(), sets.end());
      if (c >= 0)
        for (size_t s = first; s < out->sets.size(); s += run.nwords) putBit(&out->sets[s], static_cast<uint32_t>(c));
    }
}

int prepareRun(Tree *const *trees, uint32_t count, uint32_t ntax, bool rooted, AgreementRun *run) {
  run->ntax = ntax;
  run->nwords = bitSetWords(ntax);
  run->rooted = rooted;
  run->graphs.resize(count);
  run->held.resize(count);
  run->level.ntax = ntax;
  run->level.nwords = run->nwords;
  run->level.reserve(ntax);
  for (uint32_t t = 0; t < count; t++) {
    buildGraph(trees[t], ntax, rooted, &run->graphs[t]);
    for (uint32_t x : run->graphs[t].tip)
      if (x == UINT32_MAX) return 1;
    if (!rooted)
      for (uint32_t x : run->graphs[t].tip)
        if (run->graphs[t].next[x].size() != 1) return 1;
  }
  return 0;
}

// The optimum m of two unrooted trees and the root taxa whose levels can reach it, ascending:
// a level reaches it only when its root taxon c lies
// in an optimal subtree (c with the best rooted subtree across its tip's branch, from the
// solver's memo), and at or above the first root taxon whose prefix of taxa 0..c holds an
// optimal subtree (that root's level reaches it, so it is listed, and every later root's prefix
// holds one). That root usually lies near the top: it is found by steps doubling downwards from
// the last candidate, then halving, each a run of the node-pair programme. 2 when interrupted.
int rootsReachingOptimum(Tree *const *trees, const AgreementRun &run, int32_t *optimum, std::vector<uint32_t> *roots) {
  OrientedTree a, b;
  buildOriented(trees[0], false, &a);
  buildOriented(trees[1], false, &b);
  Solver solver(a, b, run.ntax);
  int32_t m = *optimum = unrootedSize(solver);
  if (m < 0) return 2;
  roots->clear();
  for (uint32_t c = 2; c < run.ntax; c++) {
    uint32_t ea = a.around[run.graphs[0].tip[c]][0], eb = b.around[run.graphs[1].tip[c]][0];
    if (solver.best(ea, eb) + 1 >= m) roots->push_back(c);
  }
  if (roots->empty()) return 0;
  auto prefixReaches = [&](size_t k) {
    solver.restrict((*roots)[k] + 1);
    int32_t size = unrootedSize(solver, m);
    return size < 0 ? -1 : size == m ? 1 : 0;
  };
  size_t low = 0, high = roots->size() - 1;
  for (size_t step = 1; high > 0; step *= 2) {
    size_t probe = high > step ? high - step : 0;
    int reaches = prefixReaches(probe);
    if (reaches < 0) return 2;
    if (!reaches) {
      low = probe + 1;
      break;
    }
    high = probe;
  }
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    int reaches = prefixReaches(middle);
    if (reaches < 0) return 2;
    if (reaches)
      high = middle;
    else
      low = middle + 1;
  }
  roots->erase(roots->begin(), roots->begin() + static_cast<long>(low));
  return 0;
}

// The meter's total grows by the pairs of the levels still to run.
void expectPairs(ProgressMeter *meter, uint64_t pairs) {
  if (meter)
    setProgressTotal(meter, static_cast<uint32_t>(std::min<uint64_t>(
                                UINT32_MAX, static_cast<uint64_t>(getProgressCount(meter)) + pairs)));
}

// One optimal set of two unrooted trees, the one the walk over every root taxon below would
// keep: that of the first root taxon c whose level reaches the optimum, which is the first c
// such that the taxa up to c hold an optimal subtree. The sizes come from the node-pair
// programme and only that level is run. -1 when the level does not reach the optimum (the
// caller then walks every root).
int firstOptimalSetOfTwo(Tree *const *trees, ProgressMeter *meter, AgreementRun &run, AgreementSets *out) {
  int32_t m = 0;
  std::vector<uint32_t> roots;
  if (rootsReachingOptimum(trees, run, &m, &roots) != 0) return 2;
  if (roots.empty()) return -1;
  uint32_t c = roots[0];
  expectPairs(meter, pairAt(c, 0));
  run.hold(c);
  if (int rc = run.level.evaluate(meter); rc != 0) return rc;
  uint32_t bi = 0, bj = 0;
  double total = 0.0;
  int32_t top = levelMaximum(run.level, &bi, &bj, &total);
  if (top + 1 != m) return -1;
  out->size = static_cast<uint32_t>(m);
  out->count = total;
  out->sets.assign(run.nwords, 0);
  run.level.firstSet(bi, bj, out->sets.data());
  putBit(out->sets.data(), c);
  return 0;
}

// More optimal subtrees than this are not listed: their sets would not fit in memory.
constexpr double kListedSetsLimit = 1000000.0;

// Every optimal set of two unrooted trees, in the order of the walk over every root taxon
// below: root taxa ascending, each with the sets of its level. Only the levels of the root taxa
// that can reach the optimum run, once each, listing as they go. -1 when the levels and the
// node-pair programme disagree (the caller then walks every root).
int allOptimalSetsOfTwo(Tree *const *trees, uint32_t listAbove, ProgressMeter *meter, AgreementRun &run,
                        AgreementSets *out) {
  int32_t m = 0;
  std::vector<uint32_t> roots;
  if (rootsReachingOptimum(trees, run, &m, &roots) != 0) return 2;
  if (roots.empty()) return -1;
  uint64_t pairs = 0;
  for (uint32_t c : roots) pairs += pairAt(c, 0);
  expectPairs(meter, pairs);
  bool list = static_cast<uint32_t>(m) > listAbove;
  out->size = static_cast<uint32_t>(m);
  out->count = 0.0;
  uint32_t bi = 0, bj = 0;
  double total = 0.0;
  for (uint32_t c : roots) {
    if (!meter && isInterruptPending()) return 2;
    run.hold(c);
    if (int rc = run.level.evaluate(meter); rc != 0) return rc;
    int32_t top = levelMaximum(run.level, &bi, &bj, &total);
    if (top + 1 > m) return -1;
    if (top + 1 < m) continue;
    out->count += total;
    if (!list || out->count > kListedSetsLimit) continue;
    appendLevelSets(run, m - 1, c, out);
    if (run.level.interrupted) return 2;
  }
  if (out->count == 0.0) return -1;
  if (list && out->count > kListedSetsLimit) {
    out->sets.clear();
    return 3;
  }
  return 0;
}

int agreementSets(Tree *const *trees, uint32_t count, uint32_t ntax, bool rooted, bool allOptima,
                  uint32_t listAbove, ProgressMeter *meter, AgreementSets *out) {
  AgreementRun run;
  if (prepareRun(trees, count, ntax, rooted, &run) != 0) return 1;
  run.level.watchInterrupt = !meter;
  out->nwords = run.nwords;
  out->sets.clear();
  out->size = 0;
  out->count = 0.0;
  if (ntax == 0) return 0;
  if (ntax == 1 || (!rooted && ntax == 2)) {
    out->size = ntax;
    out->count = 1.0;
    out->sets.assign(run.nwords, 0);
    for (uint32_t t = 0; t < ntax; t++) putBit(out->sets.data(), t);
    return 0;
  }
  uint32_t bi = 0, bj = 0;
  double total = 0.0;
  if (rooted) {
    run.hold(ntax);
    if (int rc = run.level.evaluate(meter); rc != 0) return rc;
    int32_t top = levelMaximum(run.level, &bi, &bj, &total);
    out->size = static_cast<uint32_t>(top);
    out->count = total;
    if (allOptima) {
      if (out->size <= listAbove) return 0;
      if (out->count > kListedSetsLimit) return 3;
      appendLevelSets(run, top, -1, out);
      if (run.level.interrupted) return 2;
    } else {
      out->sets.assign(run.nwords, 0);
      run.level.firstSet(bi, bj, out->sets.data());
    }
    return 0;
  }
  if (!allOptima && count == 2) {
    int rc = firstOptimalSetOfTwo(trees, meter, run, out);
    if (rc != -1) return rc;
    out->size = 0;
    out->count = 0.0;
  }
  if (allOptima && count == 2) {
    int rc = allOptimalSetsOfTwo(trees, listAbove, meter, run, out);
    if (rc != -1) return rc;
    out->sets.clear();
    out->size = 0;
    out->count = 0.0;
  }
  // Unrooted: first the optimum and the root taxa reaching it, then their sets.
  std::vector<uint32_t> roots;
  for (uint32_t c = 2; c < ntax; c++) {
    // Without a meter (a tree distance) nothing else would notice an interrupt for minutes.
    if (!meter && isInterruptPending()) return 2;
    run.hold(c);
    if (int rc = run.level.evaluate(meter); rc != 0) return rc;
    int32_t top = levelMaximum(run.level, &bi, &bj, &total);
    uint32_t v = static_cast<uint32_t>(top) + 1;
    if (v < out->size) continue;
    if (v > out->size) {
      out->size = v;
      out->count = 0.0;
      roots.clear();
      if (!allOptima) {
        out->sets.assign(run.nwords, 0);
        run.level.firstSet(bi, bj, out->sets.data());
        putBit(out->sets.data(), c);
      }
    }
    out->count += total;
    roots.push_back(c);
  }
  if (allOptima && out->size <= listAbove) return 0;
  if (allOptima && out->count > kListedSetsLimit) return 3;
  if (allOptima) {
    uint64_t again = 0;
    for (uint32_t c : roots) again += pairAt(c, 0);
    expectPairs(meter, again);
    for (uint32_t c : roots) {
      if (!meter && isInterruptPending()) return 2;
      run.hold(c);
      if (int rc = run.level.evaluate(meter); rc != 0) return rc;
      appendLevelSets(run, static_cast<int32_t>(out->size) - 1, c, out);
      if (run.level.interrupted) return 2;
    }
  }
  return 0;
}

// The sets, below node s's ancestors, that the first tree pruned to S has along the path
// from s upwards: each distinct intersection of an ancestor's cluster with S.
void prunedChain(const HeldTree &h, uint32_t s, const Bits *S, std::vector<Bits> *chain) {
  uint32_t nw = h.nwords;
  chain->clear();
  std::vector<Bits> part(nw);
  for (int32_t a = static_cast<int32_t>(s); a >= 0; a = h.parent[static_cast<uint32_t>(a)]) {
    const Bits *c = h.cluster(static_cast<uint32_t>(a));
    bool any = false;
    for (uint32_t w = 0; w < nw; w++) any |= (part[w] = c[w] & S[w]) != 0;
    if (!any) continue;
    if (!chain->empty() && std::equal(part.begin(), part.end(), chain->end() - nw)) continue;
    chain->insert(chain->end(), part.begin(), part.end());
  }
}

// Where taxon t joins the tree pruned to S: the part of S in the cluster of its first
// ancestor that meets S.
void attachment(const HeldTree &h, uint32_t t, const Bits *S, Bits *part) {
  for (int32_t a = h.parent[(*h.tip)[t]]; a >= 0; a = h.parent[static_cast<uint32_t>(a)]) {
    const Bits *c = h.cluster(static_cast<uint32_t>(a));
    bool any = false;
    for (uint32_t w = 0; w < h.nwords; w++) any |= (part[w] = c[w] & S[w]) != 0;
    if (any) return;
  }
}

// The number of nodes of chain strictly between the entry equal to part and the first entry
// holding both part and other.
uint32_t stepsBelowJoin(const std::vector<Bits> &chain, const Bits *part, const Bits *both, uint32_t nw) {
  uint32_t steps = 0;
  bool started = false;
  for (size_t k = 0; k < chain.size(); k += nw) {
    const Bits *c = chain.data() + k;
    if (!started) {
      started = std::equal(c, c + nw, part);
      continue;
    }
    if (isBitSetSubset(both, c, nw)) break;
    steps++;
  }
  return steps;
}

// L(S): the summed displacement of the taxa outside S between the two trees.
double displacement(AgreementRun &run, const Bits *S) {
  uint32_t nw = run.nwords;
  if (!run.rooted) {
    uint32_t s = firstBitSetMember(S, nw);
    for (size_t t = 0; t < 2; t++) {
      const TreeGraph &g = run.graphs[t];
      holdTree(g, g.next[g.tip[s]][0], g.tip[s], run.ntax, &run.held[t]);
    }
  } else {
    for (size_t t = 0; t < 2; t++) holdTree(run.graphs[t], run.graphs[t].root, -1, run.ntax, &run.held[t]);
  }
  std::vector<Bits> p1(nw), p2(nw), both(nw), chain1, chain2;
  double total = 0.0;
  for (uint32_t t = 0; t < run.ntax; t++) {
    if (hasBit(S, t)) continue;
    attachment(run.held[0], t, S, p1.data());
    attachment(run.held[1], t, S, p2.data());
    if (p1 == p2) {
      total += 2;
      continue;
    }
    for (uint32_t w = 0; w < nw; w++) both[w] = p1[w] | p2[w];
    const HeldTree &first = run.held[0];
    prunedChain(first, (*first.tip)[firstBitSetMember(p1.data(), nw)], S, &chain1);
    prunedChain(first, (*first.tip)[firstBitSetMember(p2.data(), nw)], S, &chain2);
    total += 4 + stepsBelowJoin(chain1, p1.data(), both.data(), nw) + stepsBelowJoin(chain2, p2.data(), both.data(), nw);
  }
  return total;
}

} // namespace

int findAgreementSubtrees(Tree *const *trees, uint32_t count, uint32_t ntax, bool rooted, bool allOptima,
                          uint32_t listAbove, ProgressMeter *meter, AgreementSets *out) {
  try {
    return agreementSets(trees, count, ntax, rooted, allOptima, listAbove, meter, out);
  } catch (const std::bad_alloc &) {
    out->sets.clear();
    return 1;
  }
}

double agreementDistance(Tree *first, Tree *second, uint32_t ntax, bool rooted) {
  try {
    Tree *pair[2] = {first, second};
    AgreementSets sets;
    if (agreementSets(pair, 2, ntax, rooted, true, 0, nullptr, &sets) != 0) return -1.0;
    uint32_t lost = ntax - sets.size;
    if (lost == 0) return 0.0;
    AgreementRun run;
    if (prepareRun(pair, 2, ntax, rooted, &run) != 0) return -1.0;
    double smallest = -1.0;
    for (uint32_t k = 0; k < sets.setCount(); k++) {
      if (isInterruptPending()) return -1.0;
      double L = displacement(run, sets.set(k));
      if (smallest < 0 || L < smallest) smallest = L;
    }
    return lost + smallest / (static_cast<double>(lost) * (ntax + (rooted ? 1 : 0)));
  } catch (const std::bad_alloc &) {
    return -1.0;
  }
}
