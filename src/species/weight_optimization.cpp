// Weight optimisation: a rooted binary tree grown by insertions, with three accumulators per
// internal node and candidate that collect, triple by triple as taxa arrive, the weight each
// candidate's quartets give to attachments below the first child, below the second child, or
// outside the node; a down and an up pass turn them into a score per branch.
#include "species/weight_optimization.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "species/quartet_store.h"

namespace {

// Nodes 0 to n - 1 are taxa and internal nodes are numbered from n upwards. The root is itself a
// taxon, with child0 as its only child and no parent; a full tree has n - 2 internal nodes, so
// arrays of 2n suffice. A link of -1 means none.
struct WoTree {
  uint32_t n;
  std::vector<int32_t> parent, child0, child1;
  uint32_t root = 0, nextInternal;
  explicit WoTree(uint32_t taxa) : n(taxa), parent(2 * taxa, -1), child0(2 * taxa, -1), child1(2 * taxa, -1),
                                   nextInternal(taxa) {}
  bool internal(uint32_t v) const { return v >= n; }
  // Preorder of the nodes below the root taxon.
  void preorder(std::vector<uint32_t> *out) const {
    out->clear();
    std::vector<uint32_t> stack{static_cast<uint32_t>(child0[root])};
    while (!stack.empty()) {
      uint32_t v = stack.back();
      stack.pop_back();
      out->push_back(v);
      if (internal(v)) {
        // The second child is pushed first so that the first is popped first. Walking the
        // resulting list backwards therefore meets children before their parent, which
        // refreshClades and branchScores depend on.
        stack.push_back(static_cast<uint32_t>(child1[v]));
        stack.push_back(static_cast<uint32_t>(child0[v]));
      }
    }
  }
  // Puts taxon a on the branch above v; returns the new node.
  uint32_t insertAbove(uint32_t v, uint32_t a) {
    uint32_t u = nextInternal++;
    int32_t p = parent[v];
    // The new node takes over the very slot v had. The parent's first and second child sides keep
    // their meaning, and so do the accumulators already gathered for them.
    if (child0[p] == static_cast<int32_t>(v))
      child0[p] = static_cast<int32_t>(u);
    else
      child1[p] = static_cast<int32_t>(u);
    parent[u] = p;
    child0[u] = static_cast<int32_t>(v);
    child1[u] = static_cast<int32_t>(a);
    parent[v] = parent[a] = static_cast<int32_t>(u);
    return u;
  }
};

// The state of one replicate, reused by the next. Each step refreshes the clades, adds the triples
// of the last inserted taxon to every remaining candidate, scores the branches and inserts one
// taxon.
struct WoRun {
  const QuartetStore *store;
  uint32_t n;
  WoTree tree;
  std::vector<double> acc;  // by internal node (index v - n), candidate, accumulator
  std::vector<uint8_t> inserted;
  std::vector<uint32_t> order;
  std::vector<std::vector<uint32_t>> clade;  // inserted taxa below each node, refreshed per step
  double score = 0.0;

  // For n = 10, node 12, candidate 3 and k = 1 the index is (2 * 10 + 3) * 3 + 1 = 70. Only
  // internal nodes may be passed, since v - n is unsigned.
  double &A(uint32_t v, uint32_t x, int k) { return acc[(uint64_t(v - n) * n + x) * 3 + k]; }

  void refreshClades() {
    std::vector<uint32_t> pre;
    tree.preorder(&pre);
    clade.assign(2 * n, {});
    for (auto it = pre.rbegin(); it != pre.rend(); ++it) {
      uint32_t v = *it;
      if (!tree.internal(v)) {
        clade[v] = {v};
      } else {
        clade[v] = clade[tree.child0[v]];
        const auto &second = clade[tree.child1[v]];
        clade[v].insert(clade[v].end(), second.begin(), second.end());
      }
    }
  }

  // Adds the triples holding a, the taxon inserted last, for candidate x.
  void update(uint32_t x, uint32_t a, const std::vector<uint32_t> &internals, const std::vector<uint8_t> &below) {
    auto w = [&](uint32_t p, uint32_t q, uint32_t r, uint32_t s) { return quartetWeight(store, p, q, r, s); };
    // With P and Q the clades of the two children and R the inserted taxa outside v, each triple
    // takes one taxon from each. Accumulator 0 pairs x with the P member, 1 with the Q member and
    // 2 with the R member. Only triples holding a are added, so a must already be in the tree and
    // the clades fresh. For the node created with a, Q is just a, so this single pass gathers all
    // its triples.
    for (uint32_t v : internals) {
      const auto &P = clade[tree.child0[v]], &Q = clade[tree.child1[v]];
      std::vector<uint32_t> R;
      std::vector<uint8_t> in(n, 0);
      for (uint32_t t : clade[v]) in[t] = 1;
      for (uint32_t t = 0; t < n; t++)
        if (inserted[t] && !in[t]) R.push_back(t);
      int where = below[(uint64_t)v * n + a];  // 1 in P, 2 in Q, 0 outside
      double &a1 = A(v, x, 0), &a2 = A(v, x, 1), &a3 = A(v, x, 2);
      if (where == 1) {
        for (uint32_t d : Q)
          for (uint32_t e : R) a2 += w(x, d, e, a), a3 += w(x, e, d, a), a1 += w(x, a, d, e);
      } else if (where == 2) {
        for (uint32_t d : P)
          for (uint32_t e : R) a1 += w(x, d, e, a), a3 += w(x, e, d, a), a2 += w(x, a, d, e);
      } else {
        for (uint32_t d : P)
          for (uint32_t e : Q) {
            if (d == a || e == a) continue;
            a1 += w(x, d, e, a), a2 += w(x, e, d, a), a3 += w(x, a, d, e);
          }
      }
    }
  }

  // Branch scores of candidate x in preorder (the branch above each node).
  void branchScores(uint32_t x, const std::vector<uint32_t> &pre, std::vector<double> *scores) {
    std::vector<double> down(2 * n, 0.0), up(2 * n, 0.0);
    for (auto it = pre.rbegin(); it != pre.rend(); ++it) {
      uint32_t v = *it;
      // Attaching x on the branch above v leaves it outside v and all nodes below, so down sums
      // accumulator 2 over that whole subtree.
      if (tree.internal(v)) down[v] = A(v, x, 2) + down[tree.child0[v]] + down[tree.child1[v]];
    }
    for (uint32_t v : pre)
      if (tree.internal(v)) {
        uint32_t c1 = tree.child0[v], c2 = tree.child1[v];
        // A branch on the first child's side lies below that child at v, but outside everything
        // under the second child. Preorder guarantees up[v] is final here; for the top node it
        // stays 0.
        up[c1] = A(v, x, 0) + down[c2] + up[v];
        up[c2] = A(v, x, 1) + down[c1] + up[v];
      }
    scores->resize(pre.size());
    // Every internal node counts once in each sum. With the single starting node, preorder is top,
    // b, c and the scores are accumulators 2, 0 and 1.
    for (size_t i = 0; i < pre.size(); i++) (*scores)[i] = down[pre[i]] + up[pre[i]];
  }

  // One replicate in the given order; 0 or 2.
  int replicate(bool dynamic) {
    std::fill(acc.begin(), acc.end(), 0.0);
    std::fill(inserted.begin(), inserted.end(), 0);
    tree = WoTree(n);
    uint32_t r = order[0], b = order[1], c = order[2];
    tree.root = r;
    uint32_t top = tree.nextInternal++;
    tree.child0[r] = static_cast<int32_t>(top);
    tree.parent[top] = static_cast<int32_t>(r);
    tree.child0[top] = static_cast<int32_t>(b);
    tree.child1[top] = static_cast<int32_t>(c);
    tree.parent[b] = tree.parent[c] = static_cast<int32_t>(top);
    inserted[r] = inserted[b] = inserted[c] = 1;
    score = 0.0;
    std::vector<uint32_t> remaining(order.begin() + 3, order.end());
    std::vector<uint32_t> pre, internals;
    std::vector<double> scores;
    std::vector<uint8_t> below;
    uint32_t last = c;  // the first update brings in the triple of the three taxa
    bool first = true;
    size_t next = 0;
    while (next < remaining.size()) {
      if (isInterruptPending()) return 2;
      refreshClades();
      tree.preorder(&pre);
      internals.clear();
      for (uint32_t v : pre)
        if (tree.internal(v)) internals.push_back(v);
      // Indexed by node * n + taxon: 1 or 2 names the child whose clade holds the taxon, and 0
      // means outside. It must come from the same clades that update reads.
      below.assign(uint64_t(2 * n) * n, 0);
      for (uint32_t v : internals) {
        for (uint32_t t : clade[tree.child0[v]]) below[uint64_t(v) * n + t] = 1;
        for (uint32_t t : clade[tree.child1[v]]) below[uint64_t(v) * n + t] = 2;
      }
      size_t chosen = next, chosenBranch = 0;
      double chosenMargin = 0.0, chosenScore = 0.0;
      for (size_t i = next; i < remaining.size(); i++) {
        uint32_t x = remaining[i];
        if (first) {
          // The one triple of the starting tree, seen from its only node.
          double &a1 = A(top, x, 0), &a2 = A(top, x, 1), &a3 = A(top, x, 2);
          a1 += quartetWeight(store, x, b, c, r);
          a2 += quartetWeight(store, x, c, b, r);
          a3 += quartetWeight(store, x, r, b, c);
        } else {
          update(x, last, internals, below);
        }
        // The skip comes after the update on purpose: a candidate not scored now still needs the
        // triples of this step, because later steps add only those of a newer taxon. Without
        // dynamic order the next taxon in line is thus always the one inserted.
        if (!dynamic && i > next) continue;
        branchScores(x, pre, &scores);
        size_t best = 0;
        for (size_t k = 1; k < scores.size(); k++)
          if (scores[k] > scores[best]) best = k;
        double L = scores[best], g = -1.0;
        for (size_t k = 0; k < scores.size(); k++)
          if (k != best) g = std::max(g, scores[k]);
        // Best score L = 5 and runner-up g = 1 give 4 / 6, about 0.67. If every branch scores zero
        // this is 0 / 0, a NaN.
        double margin = (L - g) / (g + L);
        // The first candidate is taken unconditionally. Later ones must beat its margin by more
        // than a relative 1e-10, so near ties keep the earlier one, and a NaN on either side
        // prevents replacement.
        bool better = i == next;
        if (!better && !std::isnan(margin) && !std::isnan(chosenMargin))
          better = margin > chosenMargin + 1e-10 * std::fabs(chosenMargin);
        if (better) {
          chosen = i;
          chosenBranch = best;
          chosenMargin = margin;
          chosenScore = L;
        }
      }
      first = false;
      uint32_t x = remaining[chosen];
      // Entries before next are the inserted taxa, those from next on are still candidates.
      std::swap(remaining[chosen], remaining[next]);
      next++;
      tree.insertAbove(pre[chosenBranch], x);
      inserted[x] = 1;
      // Each quartet is counted when the last of its four taxa goes in, so the sum ends as the
      // weight the whole tree agrees with.
      score += chosenScore;
      last = x;
    }
    return 0;
  }

  void toAssembly(AssemblyTree *out) const {
    *out = AssemblyTree(n);
    // All internal nodes are created before any link, because a node's parent can have a higher
    // number than the node itself. The links reuse this tree's numbers.
    for (uint32_t v = 0; v < tree.nextInternal; v++) {
      if (v >= n) out->newInternal();
    }
    for (uint32_t v = 0; v < tree.nextInternal; v++)
      if (tree.parent[v] >= 0) out->link(v, static_cast<uint32_t>(tree.parent[v]));
  }
};

} // namespace

// Returns 0 on success, 1 for fewer than three taxa or lack of memory, and 2 on interruption,
// which discards the best tree of earlier replicates too.
int weightOptimizationTree(const QuartetStore *store, const WoSettings &settings, RandomGenerator *generator,
                           AssemblyTree *out) {
  uint32_t n = store->n;
  if (n < 3) return 1;
  try {
    WoRun run{store, n, WoTree(n), std::vector<double>(uint64_t(n) * n * 3, 0.0), std::vector<uint8_t>(n, 0),
              std::vector<uint32_t>(n), {}};
    // Without random order every replicate would start from the same order, so one is enough; a
    // setting of 0 replicates also counts as one.
    uint32_t reps = settings.randomOrder ? std::max(settings.replicates, 1u) : 1;
    bool show = settings.showReplicates && reps > 1;
    if (show) {
      printHooks.print("%10s%16s%16s\n", "rep", "incompatible", "compatible");
      printHooks.print("%s\n", std::string(42, '-').c_str());
    }
    double total = totalQuartetWeight(store);
    double bestScore = -1.0, bestIncompatible = DBL_MAX;
    int bestRep = -1;
    AssemblyTree best(n);
    for (uint32_t rep = 0; rep < reps; rep++) {
      // Each shuffle starts from the identity order, not from the previous replicate's order.
      for (uint32_t i = 0; i < n; i++) run.order[i] = i;
      if (settings.randomOrder) shuffleArray(generator, run.order.data(), n);
      if (int rc = run.replicate(!settings.randomOrder); rc != 0) return rc;
      if (reps == 1) {
        run.toAssembly(out);
        return 0;
      }
      // Strictly greater, so the earliest of equally good replicates is kept; the start at -1 lets
      // a score of 0 count.
      if (run.score > bestScore) {
        bestScore = run.score;
        bestRep = static_cast<int>(rep) + 1;
        run.toAssembly(&best);
      }
      double incompatible = total - run.score;
      if (show) {
        if (settings.weighted)
          printHooks.print("%10d%16s%16s\n", static_cast<int>(rep) + 1, formatQuartetWeightColumn(incompatible).c_str(),
                           formatQuartetWeightColumn(run.score).c_str());
        else
          printHooks.print("%10d%16.10g%16.10g\n", static_cast<int>(rep) + 1, incompatible, run.score);
      }
      bestIncompatible = std::min(bestIncompatible, incompatible);
    }
    if (show) printHooks.print("\nbest incomp = %g (rep=%d)\n\n", bestIncompatible, bestRep);
    *out = best;
  } catch (const std::bad_alloc &) {
    return 1;
  }
  return 0;
}
