// Heuristic search under threshold parsimony and implied weights. The engine's incremental
// Fitch lengths cannot rank trees by these scores (a step's cost depends on the character's
// other steps), so each candidate is scored whole from its per-character lengths.
#include "search/weighted_fit_search.h"

#include <array>
#include <set>

#include "core/print_hooks.h"
#include "core/timers.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/tree_length.h"
#include "search/criterion.h"
#include "search/search_options.h"

namespace {

// An unrooted binary tree by neighbours: tips 0..n-1 (one neighbour, slot 0), internal
// nodes n..2n-3 (three). Unused slots hold -1.
struct NeighbourTree {
  std::vector<std::array<int32_t, 3>> adj;
};

void replaceNeighbour(NeighbourTree &t, int32_t node, int32_t from, int32_t to) {
  for (int32_t &x : t.adj[static_cast<size_t>(node)])
    if (x == from) {
      x = to;
      return;
    }
}

// Puts the free node w on the branch x-y, joined also to z (z may be -1 to fill later).
void insertOnBranch(NeighbourTree &t, int32_t w, int32_t x, int32_t y, int32_t z) {
  replaceNeighbour(t, x, y, w);
  replaceNeighbour(t, y, x, w);
  t.adj[static_cast<size_t>(w)] = {x, y, z};
}

// The branches reachable from start without passing through blocked, each once (a < b
// order not kept: as found).
void collectBranches(const NeighbourTree &t, int32_t start, int32_t blocked, std::vector<std::array<int32_t, 2>> &out) {
  out.clear();
  std::vector<std::array<int32_t, 2>> stack{{start, -1}};
  while (!stack.empty()) {
    auto [v, from] = stack.back();
    stack.pop_back();
    for (int32_t w : t.adj[static_cast<size_t>(v)])
      if (w >= 0 && w != from && w != blocked) {
        out.push_back({v, w});
        stack.push_back({w, v});
      }
  }
}

SwapTopology toTopology(const NeighbourTree &t, uint32_t ntax) {
  SwapTopology s;
  const size_t nodes = t.adj.size();
  s.parent.assign(nodes, -1);
  s.kids.assign(2 * nodes, -1);
  s.holder = 0;
  s.top = t.adj[0][0];
  s.parent[static_cast<size_t>(s.top)] = 0;
  std::vector<int32_t> stack{s.top};
  while (!stack.empty()) {
    int32_t v = stack.back();
    stack.pop_back();
    if (static_cast<uint32_t>(v) < ntax) continue;
    int k = 0;
    for (int32_t w : t.adj[static_cast<size_t>(v)])
      if (w >= 0 && w != s.parent[static_cast<size_t>(v)]) {
        s.kids[2 * static_cast<size_t>(v) + static_cast<size_t>(k++)] = w;
        s.parent[static_cast<size_t>(w)] = v;
        stack.push_back(w);
      }
  }
  return s;
}

// The tree of a topology; internal nodes are renumbered n, n + 1, ... in slot order, as a
// topology made from a tree in memory may leave a slot unused.
NeighbourTree fromTopology(const SwapTopology &s, uint32_t ntax) {
  const size_t slots = s.parent.size();
  std::vector<int32_t> id(slots, -1);
  auto next = static_cast<int32_t>(ntax);
  for (size_t v = 0; v < slots; v++) {
    const bool used = v < ntax || s.parent[v] >= 0 || static_cast<int32_t>(v) == s.holder;
    if (!used) continue;
    id[v] = v < ntax ? static_cast<int32_t>(v) : next++;
  }
  NeighbourTree t;
  t.adj.assign(static_cast<size_t>(next), {-1, -1, -1});
  auto add = [&](int32_t a, int32_t b) {
    for (int32_t &x : t.adj[static_cast<size_t>(a)])
      if (x < 0) {
        x = b;
        return;
      }
  };
  for (size_t v = 0; v < slots; v++) {
    const int32_t p = s.parent[v];
    if (p < 0 || id[v] < 0 || id[static_cast<size_t>(p)] < 0) continue;
    add(id[v], id[static_cast<size_t>(p)]);
    add(id[static_cast<size_t>(p)], id[v]);
  }
  return t;
}

// The score of the (possibly partial) tree hanging from tip `tip`: rooted on its branch, in
// postorder, nodes renumbered after the taxa.
double scoreNeighbourTree(DataSet *ds, const NeighbourTree &t, uint32_t ntax, int32_t tip) {
  std::vector<uint32_t> children;
  std::vector<uint32_t> index(t.adj.size(), UINT32_MAX);
  uint32_t next = ntax;
  // Iterative postorder from the tip's neighbour.
  struct Frame {
    int32_t v, from;
    int stage;
  };
  const int32_t top = t.adj[static_cast<size_t>(tip)][0];
  std::vector<Frame> stack{{top, tip, 0}};
  while (!stack.empty()) {
    Frame &f = stack.back();
    const auto v = static_cast<size_t>(f.v);
    if (static_cast<uint32_t>(f.v) < ntax) {
      index[v] = static_cast<uint32_t>(f.v);
      stack.pop_back();
      continue;
    }
    if (f.stage == 0) {
      // f is not used past the first push: the stack may move.
      f.stage = 1;
      const int32_t from = f.from, self = f.v;
      for (int32_t w : t.adj[v])
        if (w >= 0 && w != from) stack.push_back({w, self, 0});
      continue;
    }
    for (int32_t w : t.adj[v])
      if (w >= 0 && w != f.from) children.push_back(index[static_cast<size_t>(w)]);
    index[v] = next++;
    stack.pop_back();
  }
  children.push_back(index[static_cast<size_t>(top)]);
  children.push_back(static_cast<uint32_t>(tip));
  FitchTree tree;
  tree.tipCount = ntax;
  tree.internalCount = next - ntax + 1;
  tree.children = children.data();
  return computeParsimonyScore(ds, tree);
}

bool stopNow(SwapEngine &e, const SwapSettings &st) {
  if (st.stopRequested && st.stopRequested(st.context)) {
    e.limitHit = true;
    e.limitKind = 2;
    return true;
  }
  if (st.deadline && monotonicNanoseconds() >= st.deadline) {
    e.limitHit = true;
    e.limitKind = 3;
    return true;
  }
  if (st.rearrLimit > 0 && e.rearrangements >= st.rearrLimit) {
    e.limitHit = true;
    e.limitKind = 4;
    return true;
  }
  return false;
}

// Every rearrangement of t of the settings' kind, handed to visit; visit returns false to
// stop the enumeration.
template <typename Visit> void forEachRearrangement(const NeighbourTree &t, uint32_t ntax, int kind, Visit visit) {
  const auto nodes = static_cast<int32_t>(t.adj.size());
  std::vector<std::array<int32_t, 2>> rest, sub;
  for (int32_t u = static_cast<int32_t>(ntax); u < nodes; u++)
    for (int ci = 0; ci < 3; ci++) {
      if (t.adj[static_cast<size_t>(u)][2] < 0) break;  // not a node of this tree
      const int32_t v = t.adj[static_cast<size_t>(u)][ci];
      const int32_t a = t.adj[static_cast<size_t>(u)][(ci + 1) % 3], b = t.adj[static_cast<size_t>(u)][(ci + 2) % 3];
      if (kind == kSwapNni) {
        // Swap v with a neighbour of a across the internal branch u-a.
        if (a < static_cast<int32_t>(ntax)) continue;
        for (int32_t w : t.adj[static_cast<size_t>(a)]) {
          if (w == u) continue;
          NeighbourTree c = t;
          replaceNeighbour(c, u, v, w);
          replaceNeighbour(c, v, u, a);
          replaceNeighbour(c, a, w, v);
          replaceNeighbour(c, w, a, u);
          if (!visit(c)) return;
        }
        continue;
      }
      // Clip v's subtree (u its joint) and rejoin a and b.
      NeighbourTree base = t;
      replaceNeighbour(base, a, u, b);
      replaceNeighbour(base, b, u, a);
      collectBranches(base, a, u, rest);
      // The subtree's rootings: as it is, or (TBR) on each of its branches.
      std::vector<NeighbourTree> rootings;
      rootings.push_back(base);
      if (kind == kSwapTbr && v >= static_cast<int32_t>(ntax)) {
        int32_t c1 = -1, c2 = -1;
        for (int32_t w : base.adj[static_cast<size_t>(v)])
          if (w != u) (c1 < 0 ? c1 : c2) = w;
        NeighbourTree open = base;
        replaceNeighbour(open, c1, v, c2);
        replaceNeighbour(open, c2, v, c1);
        collectBranches(open, c1, v, sub);
        for (const auto &e : sub) {
          if ((e[0] == c1 && e[1] == c2) || (e[0] == c2 && e[1] == c1)) continue;
          NeighbourTree r = open;
          insertOnBranch(r, v, e[0], e[1], u);
          rootings.push_back(std::move(r));
        }
      }
      for (size_t ri = 0; ri < rootings.size(); ri++)
        for (const auto &e : rest) {
          const bool original = (e[0] == a && e[1] == b) || (e[0] == b && e[1] == a);
          if (original && ri == 0) continue;
          NeighbourTree c = rootings[ri];
          insertOnBranch(c, u, e[0], e[1], v);
          if (!visit(c)) return;
        }
    }
}

} // namespace

bool isWeightedParsimonyScore() { return parsimonyOptions.threshold != 0 || parsimonyOptions.goloboff != 0; }

double scoreWeightedTopology(DataSet *ds, const SwapTopology &topology, uint32_t ntax) {
  return scoreNeighbourTree(ds, fromTopology(topology, ntax), ntax, topology.holder);
}

double buildWeightedStepwiseTree(SwapEngine &engine, DataSet *ds, const std::vector<uint32_t> &order,
                                 const SwapSettings &settings, int pick) {
  const uint32_t n = engine.ntax;
  NeighbourTree t;
  t.adj.assign(2 * size_t(n) - 2, {-1, -1, -1});
  // The first three taxa about the first internal node.
  const auto first = static_cast<int32_t>(n);
  t.adj[size_t(first)] = {static_cast<int32_t>(order[0]), static_cast<int32_t>(order[1]), static_cast<int32_t>(order[2])};
  for (int i = 0; i < 3; i++) t.adj[order[size_t(i)]][0] = first;
  int32_t nextNode = first + 1;
  std::vector<uint32_t> waiting(order.begin() + 3, order.end());
  std::vector<std::array<int32_t, 2>> branches;
  const auto hung = static_cast<int32_t>(order[0]);
  // The best branch for a taxon and the score it gives.
  auto bestPlace = [&](int32_t taxon, std::array<int32_t, 2> &where) {
    double best = 1e37;
    where = branches[0];
    for (const auto &e : branches) {
      NeighbourTree c = t;
      insertOnBranch(c, nextNode, e[0], e[1], taxon);
      c.adj[size_t(taxon)][0] = nextNode;
      const double s = scoreNeighbourTree(ds, c, n, hung);
      if (compareScores(s, best) < 0) {
        best = s;
        where = e;
      }
    }
    return best;
  };
  for (uint32_t placed = 3; !waiting.empty(); placed++) {
    if (settings.stopRequested && settings.stopRequested(settings.context)) {
      engine.taxaPlaced = 0;
      engine.limitHit = true;
      engine.limitKind = 2;
      return 1e37;
    }
    engine.taxaPlaced = placed;
    if (settings.poll) settings.poll(settings.context);
    collectBranches(t, hung, -1, branches);
    size_t chosen = 0;
    std::array<int32_t, 2> where{};
    if (pick == 0) {
      bestPlace(static_cast<int32_t>(waiting[0]), where);
    } else {
      // Closest: the taxon whose best place scores best; furthest: the one whose best place
      // scores worst (the first such in the order).
      double chosenScore = 0;
      for (size_t w = 0; w < waiting.size(); w++) {
        std::array<int32_t, 2> at{};
        const double s = bestPlace(static_cast<int32_t>(waiting[w]), at);
        const int cmp = compareScores(s, chosenScore);
        if (w == 0 || (pick == 1 ? cmp < 0 : cmp > 0)) {
          chosen = w;
          chosenScore = s;
          where = at;
        }
      }
    }
    const auto taxon = static_cast<int32_t>(waiting[chosen]);
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(chosen));
    insertOnBranch(t, nextNode, where[0], where[1], taxon);
    t.adj[size_t(taxon)][0] = nextNode;
    nextNode++;
  }
  engine.taxaPlaced = 0;
  engine.tree = toTopology(t, n);
  return scoreNeighbourTree(ds, t, n, 0);
}

int checkWeightedSearchOptions() {
  const char *what = searchOptions.hold > 1        ? "Holding more than one tree at each step of stepwise addition"
                     : searchOptions.keep != 0       ? "Keeping trees by score ('Keep')"
                     : searchOptions.nbest > 0       ? "Saving the N best trees"
                     : searchOptions.chuckScore != 0 ? "Limits on trees of a given score ('ChuckScore')"
                     : searchOptions.steepest        ? "Steepest descent"
                     : searchOptions.ecr             ? "Contract-and-refine swapping"
                                                     : nullptr;
  if (!what) return 0;
  return printHooks.error(0, "%s under threshold parsimony or implied weights is not available yet.", what);
}

double swapWeightedToLocalOptimum(SwapEngine &engine, DataSet *ds, std::vector<SwapTopology> &trees,
                                  std::vector<double> &lengths, const SwapSettings &settings, SwapOutcome &outcome) {
  const uint32_t n = engine.ntax;
  lengths.resize(trees.size(), 1e37);
  double best = 1e37;
  for (size_t i = 0; i < trees.size(); i++) {
    if (!(lengths[i] < 1e37)) lengths[i] = scoreWeightedTopology(ds, trees[i], n);
    if (compareScores(lengths[i], best) < 0) best = lengths[i];
  }
  if (trees.empty() || !(best < 1e37)) return 1e37;
  // The best starting trees only (one when equal trees are not kept).
  std::vector<SwapTopology> kept;
  std::vector<double> keptLengths;
  std::set<std::vector<uint64_t>> seen;
  for (size_t i = 0; i < trees.size(); i++)
    if (compareScores(lengths[i], best) == 0 && (settings.keepEqual || kept.empty()) &&
        seen.insert(swapTopologyKey(trees[i], n)).second) {
      kept.push_back(trees[i]);
      keptLengths.push_back(lengths[i]);
    }
  if (settings.kind != kSwapNone) {
    size_t at = 0;
    while (at < kept.size() && !engine.limitHit) {
      if (stopNow(engine, settings)) {
        if (engine.limitKind == 2) {
          outcome.interrupted = true;
          outcome.swapRank = static_cast<long>(at + 1);
        }
        break;
      }
      if (settings.poll) settings.poll(settings.context);
      engine.keptNow = static_cast<uint32_t>(kept.size());
      engine.toSwapNow = static_cast<uint32_t>(kept.size() - at);
      engine.bestNow = best;
      bool improved = false;
      SwapTopology better;
      const NeighbourTree current = fromTopology(kept[at], n);
      forEachRearrangement(current, n, settings.kind, [&](const NeighbourTree &c) {
        engine.rearrangements += 1;
        const double s = scoreNeighbourTree(ds, c, n, 0);
        if (!(s < 1e37)) return true;  // not scored: neither better nor equal
        const int cmp = compareScores(s, best);
        if (cmp < 0) {
          best = s;
          better = toTopology(c, n);
          improved = true;
          return false;
        }
        if (cmp == 0 && settings.keepEqual) {
          SwapTopology top = toTopology(c, n);
          if (seen.insert(swapTopologyKey(top, n)).second) {
            if (kept.size() >= settings.maxTrees) {
              outcome.overflow = true;
            } else {
              kept.push_back(std::move(top));
              keptLengths.push_back(s);
            }
          }
        }
        return true;
      });
      if (improved) {
        kept.assign(1, better);
        keptLengths.assign(1, best);
        seen.clear();
        seen.insert(swapTopologyKey(better, n));
        at = 0;
      } else {
        at++;
      }
    }
  }
  engine.bestNow = best;
  engine.keptNow = 0;
  engine.toSwapNow = 0;
  trees.swap(kept);
  lengths.swap(keptLengths);
  return best;
}

std::vector<std::vector<uint64_t>> weightedSwapNeighbours(const SwapTopology &topology, uint32_t ntax, int kind) {
  const std::vector<uint64_t> self = swapTopologyKey(topology, ntax);
  std::set<std::vector<uint64_t>> keys;
  forEachRearrangement(fromTopology(topology, ntax), ntax, kind, [&](const NeighbourTree &c) {
    keys.insert(swapTopologyKey(toTopology(c, ntax), ntax));
    return true;
  });
  keys.erase(self);
  return {keys.begin(), keys.end()};
}
