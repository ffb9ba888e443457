// Brute-force neighbourhoods of unrooted binary trees, independent of the swappers: every
// branch cut, and every way of joining the two sides again (SPR: one side by the branch where
// it was cut), the distinct new trees compared by their splits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "search/parsimony_swapper.h"

namespace testing_support {

// An unrooted binary tree as adjacency lists (taxa 0..n-1 first), made from a topology.
using Adjacency = std::vector<std::vector<int>>;

inline Adjacency adjacencyOf(const SwapTopology &t) {
  Adjacency adj(t.parent.size());
  for (size_t v = 0; v < t.parent.size(); v++)
    if (t.parent[v] >= 0) {
      adj[v].push_back(t.parent[v]);
      adj[static_cast<size_t>(t.parent[v])].push_back(static_cast<int>(v));
    }
  return adj;
}

// The splits of the tree as sets of taxa without taxon 0: equal for equal unrooted trees.
inline std::set<uint64_t> splitsOf(const Adjacency &adj, uint32_t ntax) {
  std::set<uint64_t> out;
  std::function<uint64_t(int, int)> below = [&](int v, int from) -> uint64_t {
    uint64_t m = v < static_cast<int>(ntax) ? uint64_t(1) << v : 0;
    for (int w : adj[v])
      if (w != from) m |= below(w, v);
    if (from >= 0 && v >= static_cast<int>(ntax)) {
      const uint64_t all = (uint64_t(1) << ntax) - 1;
      out.insert(m & 1 ? all & ~m : m);
    }
    return m;
  };
  below(0, -1);
  return out;
}

// Brute force, independent of the swapper: cut every branch, join any branch of one side to
// any branch of the other (SPR: one side joins by the branch where it was cut); the distinct
// new trees (by their splits). With a reconnection limit, the joined branches lie at most that
// many branches in all from the cut points (a side's cut point is the branch its cut node
// leaves, or its single tip).
inline std::set<std::set<uint64_t>> bruteForceNeighbourTrees(const Adjacency &tree, uint32_t ntax, bool spr,
                                                             int limit = 0) {
  const std::set<uint64_t> own = splitsOf(tree, ntax);
  std::set<std::set<uint64_t>> out;
  const int nodes = static_cast<int>(tree.size());
  for (int u = 0; u < nodes; u++)
    for (int v : tree[u]) {
      if (v < u) continue;
      Adjacency cut = tree;
      std::erase(cut[u], v);
      std::erase(cut[v], u);
      // Suppress the node of degree two left on each side; the branch it leaves is the cut point.
      auto suppress = [&](int a) -> std::pair<int, int> {
        if (cut[a].size() != 2) return {a, -1};  // a tip alone
        int x = cut[a][0], y = cut[a][1];
        cut[a].clear();
        std::replace(cut[x].begin(), cut[x].end(), a, y);
        std::replace(cut[y].begin(), cut[y].end(), a, x);
        return {x, y};
      };
      auto canon = [](std::pair<int, int> e) { return e.second >= 0 && e.second < e.first ? std::pair{e.second, e.first} : e; };
      // The branches of one side with their distances from the cut point (branches sharing a
      // node are one apart).
      auto side = [&](std::pair<int, int> cutPoint) {
        std::vector<std::pair<int, int>> branches;
        std::vector<bool> mark(cut.size());
        std::vector<int> stack{cutPoint.first};
        mark[static_cast<size_t>(cutPoint.first)] = true;
        while (!stack.empty()) {
          int a = stack.back();
          stack.pop_back();
          for (int b : cut[a]) {
            if (a < b) branches.push_back({a, b});
            if (!mark[b]) mark[b] = true, stack.push_back(b);
          }
        }
        if (branches.empty()) branches.push_back({cutPoint.first, -1});
        std::vector<int> dist(branches.size(), -1);
        std::vector<size_t> queue;
        for (size_t i = 0; i < branches.size(); i++)
          if (canon(branches[i]) == canon(cutPoint)) dist[i] = 0, queue.push_back(i);
        for (size_t at = 0; at < queue.size(); at++)
          for (size_t j = 0; j < branches.size(); j++) {
            const auto a = branches[queue[at]], b = branches[j];
            if (dist[j] < 0 && (a.first == b.first || a.first == b.second || a.second == b.first || a.second == b.second))
              dist[j] = dist[queue[at]] + 1, queue.push_back(j);
          }
        std::vector<std::pair<std::pair<int, int>, int>> out;
        for (size_t i = 0; i < branches.size(); i++) out.push_back({branches[i], dist[i]});
        return out;
      };
      auto cutU = suppress(u), cutV = suppress(v);
      auto a = side(cutU), b = side(cutV);
      for (auto [ea, da] : a)
        for (auto [eb, db] : b) {
          if (spr && da != 0 && db != 0) continue;
          if (limit > 0 && da + db > limit) continue;
          Adjacency joined = cut;
          auto attach = [&](std::pair<int, int> e, int m) {
            if (e.second < 0) return e.first;
            std::replace(joined[e.first].begin(), joined[e.first].end(), e.second, m);
            std::replace(joined[e.second].begin(), joined[e.second].end(), e.first, m);
            joined[m] = {e.first, e.second};
            return m;
          };
          int ma = attach(ea, u), mb = attach(eb, v);
          joined[ma].push_back(mb);
          joined[mb].push_back(ma);
          auto splits = splitsOf(joined, ntax);
          if (splits != own) out.insert(splits);
        }
    }
  return out;
}

// The binary tree of a full set of splits (sides without taxon 0) as a topology hung from
// taxon 0, so that it can be compared with a swapper's trees by their topology keys.
inline SwapTopology topologyOfSplits(const std::set<uint64_t> &splits, uint32_t ntax) {
  SwapTopology t;
  t.parent.assign(2 * size_t(ntax) - 2, -1);
  t.kids.assign(2 * t.parent.size(), -1);
  t.holder = 0;
  std::set<uint64_t> all = splits;
  all.insert(((uint64_t(1) << ntax) - 1) & ~uint64_t(1));  // everything below the holder
  std::vector<uint64_t> clusters(all.begin(), all.end());
  // Smaller clusters first: each joins the smallest cluster that holds it.
  std::sort(clusters.begin(), clusters.end(),
            [](uint64_t a, uint64_t b) { return __builtin_popcountll(a) < __builtin_popcountll(b); });
  std::vector<int32_t> nodeOf(clusters.size());
  for (size_t i = 0; i < clusters.size(); i++) nodeOf[i] = static_cast<int32_t>(ntax + i);
  auto link = [&](int32_t child, int32_t node) {
    t.parent[size_t(child)] = node;
    (t.kids[2 * size_t(node)] < 0 ? t.kids[2 * size_t(node)] : t.kids[2 * size_t(node) + 1]) = child;
  };
  auto smallestHolding = [&](uint64_t members, size_t from) {
    for (size_t j = from; j < clusters.size(); j++)
      if ((clusters[j] & members) == members) return j;
    return clusters.size();
  };
  for (uint32_t taxon = 1; taxon < ntax; taxon++)
    link(static_cast<int32_t>(taxon), nodeOf[smallestHolding(uint64_t(1) << taxon, 0)]);
  for (size_t i = 0; i + 1 < clusters.size(); i++) link(nodeOf[i], nodeOf[smallestHolding(clusters[i], i + 1)]);
  t.top = nodeOf.back();
  t.parent[size_t(t.top)] = 0;
  return t;
}

} // namespace testing_support
