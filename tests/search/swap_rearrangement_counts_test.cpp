// The rearrangements a swapping pass tries, counted per tree, kind and reconnection limit: each
// tree one move away once (a move whose tree another clip gives is left to that one), by the
// whole-tree (criterion callback) swapper and by the parsimony count. And the order in which
// the parsimony swapper tries its (clip, reroot, regraft) pairs: the clips in preorder (or
// from a start node outward), windows of reconnection distance widened only after a whole
// pass through them, and within a clip by total distance, then by rerooting distance, each
// list's equal distances last found first; checked against sequences worked out by hand and
// against a separate model of those rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "search/criterion_callback_search.h"
#include "search/parsimony_swapper.h"

namespace {

// A tree hung from taxon 0: the top node first, then each internal node with its two children.
struct Join {
  int32_t node, left, right;
};

SwapTopology hungTree(uint32_t n, const std::vector<Join> &joins) {
  SwapTopology t;
  t.parent.assign(2 * size_t(n) - 2, -1);
  t.kids.assign(2 * t.parent.size(), -1);
  t.holder = 0;
  t.top = joins.front().node;
  t.parent[size_t(t.top)] = 0;
  for (const Join &j : joins) {
    t.kids[2 * size_t(j.node)] = j.left;
    t.kids[2 * size_t(j.node) + 1] = j.right;
    t.parent[size_t(j.left)] = t.parent[size_t(j.right)] = j.node;
  }
  return t;
}

// ((0,1),2,(3,4)), hung from 0 below node 5.
const std::vector<Join> kFive{{5, 1, 6}, {6, 2, 7}, {7, 3, 4}};
// The caterpillar (0,1,(2,(3,(4,5)))) and the three cherries ((0,1),(2,3),(4,5)) of six taxa.
const std::vector<Join> kSixCaterpillar{{6, 1, 7}, {7, 2, 8}, {8, 3, 9}, {9, 4, 5}};
const std::vector<Join> kSixCherries{{6, 1, 7}, {7, 8, 9}, {8, 2, 3}, {9, 4, 5}};
// (0,1,((2,(3,4)),((5,6),(7,8)))).
const std::vector<Join> kNine{{9, 1, 10}, {10, 11, 12}, {11, 2, 13}, {13, 3, 4}, {12, 14, 15}, {14, 5, 6}, {15, 7, 8}};

// Three cherries stored with every node's children highest taxon first (a pass takes them
// lowest first all the same), and (0,(1,2),((3,4),(5,(6,7)))).
const std::vector<Join> kSixCherriesReversed{{6, 7, 1}, {7, 9, 8}, {8, 3, 2}, {9, 5, 4}};
const std::vector<Join> kEight{{8, 9, 10}, {9, 1, 2}, {10, 11, 12}, {11, 3, 4}, {12, 5, 13}, {13, 6, 7}};

// The counts, from a separate enumeration of the (clip, rerooting, regraft) pairs that gives
// each neighbour once (checked against every bisection and reconnection), and by hand for the
// five-taxon tree: clipped in preorder 5, 1, 6, 2, 7, 3, 4, SPR tries 2 (5: the subtree rerooted
// on 3 or 4, the holder beside them), 2 (1 beside 3 or 4), 0, 1 (2 beside 1), 1 (7 beside 1),
// 3 and 3 (3 beside 2, above 5 and beside 1; 4 alike): 12 = 2(n - 3)(2n - 7); at distance 1 the
// four NNI neighbours alone (2, 7, 3 and 4 beside their parent's sibling). SPR: 2(n - 3)(2n - 7)
// at every shape without a limit; TBR depends on the shape.
struct CountCase {
  const char *name;
  uint32_t n;
  const std::vector<Join> *joins;
  int kind;
  int32_t limit;
  size_t count;
};

const CountCase kCounts[] = {
    {"five", 5, &kFive, kSwapNni, 0, 4},
    {"five", 5, &kFive, kSwapSpr, 1, 4},
    {"five", 5, &kFive, kSwapSpr, 2, 12},
    {"five", 5, &kFive, kSwapSpr, 0, 12},
    {"five", 5, &kFive, kSwapTbr, 1, 4},
    {"five", 5, &kFive, kSwapTbr, 0, 12},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapNni, 0, 6},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapSpr, 2, 22},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapSpr, 0, 30},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapTbr, 2, 26},
    {"six caterpillar", 6, &kSixCaterpillar, kSwapTbr, 0, 34},
    {"six cherries", 6, &kSixCherries, kSwapNni, 0, 6},
    {"six cherries", 6, &kSixCherries, kSwapSpr, 2, 30},
    {"six cherries", 6, &kSixCherries, kSwapTbr, 0, 30},
    {"nine", 9, &kNine, kSwapNni, 0, 12},
    {"nine", 9, &kNine, kSwapSpr, 1, 12},
    {"nine", 9, &kNine, kSwapSpr, 2, 68},
    {"nine", 9, &kNine, kSwapSpr, 3, 116},
    {"nine", 9, &kNine, kSwapSpr, 0, 132},
    {"nine", 9, &kNine, kSwapTbr, 2, 92},
    {"nine", 9, &kNine, kSwapTbr, 3, 156},
    {"nine", 9, &kNine, kSwapTbr, 0, 172},
};

TEST(SwapRearrangementCountsTest, EachNeighbourIsTriedOnce) {
  for (const CountCase &c : kCounts) {
    SCOPED_TRACE(testing::Message() << c.name << " kind " << c.kind << " limit " << c.limit);
    const SwapTopology t = hungTree(c.n, *c.joins);
    const auto tried = callbackRearrangementKeys(t, c.n, c.kind, c.limit);
    EXPECT_EQ(tried.size(), c.count);
    EXPECT_EQ(std::set<std::vector<uint64_t>>(tried.begin(), tried.end()).size(), c.count);
    SwapEngine engine;
    initTopologyEngine(engine, c.n);
    engine.tree = t;
    SwapSettings settings;
    settings.kind = c.kind;
    settings.reconLimit = c.limit;
    EXPECT_EQ(countRearrangements(engine, settings), static_cast<double>(c.count));
  }
}

// Five taxa, NNI: the moves in the order tried, each a subtree beside its parent's sibling in
// the preorder of the clipped nodes: 2 and 7 beside 1, then 3 and 4 beside 2.
TEST(SwapRearrangementCountsTest, NniMovesComeInTheClipOrder) {
  const SwapTopology t = hungTree(5, kFive);
  auto key = [](const std::vector<Join> &joins) { return swapTopologyKey(hungTree(5, joins), 5); };
  const std::vector<std::vector<uint64_t>> expected{
      key({{5, 6, 7}, {6, 1, 2}, {7, 3, 4}}),  // (0,(1,2),(3,4))
      key({{5, 6, 2}, {6, 1, 7}, {7, 3, 4}}),  // (0,(1,(3,4)),2)
      key({{5, 1, 6}, {6, 4, 7}, {7, 2, 3}}),  // ((0,1),4,(2,3))
      key({{5, 1, 6}, {6, 3, 7}, {7, 2, 4}}),  // ((0,1),3,(2,4))
  };
  EXPECT_EQ(callbackRearrangementKeys(t, 5, kSwapNni), expected);
}

std::vector<SwapPair> pairsOf(uint32_t n, const std::vector<Join> &joins, int kind, int32_t limit, int32_t start) {
  SwapEngine engine;
  initTopologyEngine(engine, n);
  engine.tree = hungTree(n, joins);
  SwapSettings settings;
  settings.kind = kind;
  settings.reconLimit = limit;
  return listSwapPairs(engine, settings, start);
}

// The rules of a pass written out plainly, over whole lists: what the swapper must try, in order.
std::vector<SwapPair> modelPairs(const SwapTopology &t, uint32_t n, int kind, int32_t limit, int32_t start) {
  const int32_t L = limit <= 0 || limit > int32_t(n) - 1 ? int32_t(n) - 1 : limit;
  std::function<int32_t(int32_t)> lowest = [&](int32_t v) {
    return t.kids[2 * v] < 0 ? v : std::min(lowest(t.kids[2 * v]), lowest(t.kids[2 * v + 1]));
  };
  auto kids = [&](int32_t v) {
    std::vector<int32_t> k;
    if (t.kids[2 * v] < 0) return k;
    k = {t.kids[2 * v], t.kids[2 * v + 1]};
    if (lowest(k[1]) < lowest(k[0])) std::swap(k[0], k[1]);
    return k;
  };
  // (node, key) in the order found: v's subtree in preorder, v at key.
  using Found = std::vector<std::pair<int32_t, int32_t>>;
  std::function<void(int32_t, int32_t, Found &)> preorder = [&](int32_t v, int32_t key, Found &out) {
    out.push_back({v, key});
    for (int32_t k : kids(v)) preorder(k, key + 1, out);
  };
  // The clips: preorder, or by path distance from the start, each distance last found first.
  std::vector<int32_t> clips;
  if (start < 0) {
    Found all;
    preorder(t.top, 0, all);
    for (auto [v, key] : all) clips.push_back(v);
  } else {
    std::vector<bool> seen(t.parent.size());
    seen[size_t(start)] = seen[size_t(t.holder)] = true;
    std::vector<int32_t> level{start};
    while (!level.empty()) {
      clips.insert(clips.end(), level.begin(), level.end());
      std::vector<int32_t> next;
      for (int32_t v : level) {
        std::vector<int32_t> near{t.parent[size_t(v)]};
        for (int32_t k : kids(v)) near.push_back(k);
        for (int32_t w : near)
          if (!seen[size_t(w)]) {
            seen[size_t(w)] = true;
            next.push_back(w);
          }
      }
      std::reverse(next.begin(), next.end());
      level = next;
    }
  }
  // Lists by key up to L, each key's nodes the last found first.
  auto byKey = [&](const Found &found) {
    std::vector<std::vector<int32_t>> lists(size_t(L) + 1);
    for (auto [v, key] : found)
      if (key <= L) lists[size_t(key)].insert(lists[size_t(key)].begin(), v);
    while (lists.size() > 1 && lists.back().empty()) lists.pop_back();
    return lists;
  };
  auto parent = [&](int32_t v) { return t.parent[size_t(v)]; };
  std::vector<SwapPair> out;
  int32_t low = 1, high = kind == kSwapNni ? 1 : std::min(start >= 0 ? 4 : 1, L);
  for (;;) {
    int32_t largest = 0;
    for (int32_t c : clips) {
      const int32_t o = parent(c);
      if (kind == kSwapNni && o == t.holder) continue;
      Found rerootFound{{c, 0}}, regraftFound;
      for (int32_t k : kids(c)) {
        Found below;
        preorder(k, 0, below);
        for (auto [v, key] : below)
          if (v != k) rerootFound.push_back({v, key});
      }
      if (o == t.holder) {
        regraftFound.push_back({t.holder, 0});
      } else {
        const int32_t q = t.kids[2 * o] == c ? t.kids[2 * o + 1] : t.kids[2 * o];
        preorder(q, 0, regraftFound);
        int32_t d = 1;
        for (int32_t below = o, up = parent(o); up != t.holder; below = up, up = parent(up), d++) {
          regraftFound.push_back({up, d});
          preorder(t.kids[2 * up] == below ? t.kids[2 * up + 1] : t.kids[2 * up], d, regraftFound);
        }
      }
      const auto reroots = byKey(rerootFound), regrafts = byKey(regraftFound);
      const int32_t m = int32_t(reroots.size() + regrafts.size()) - 2;
      largest = std::max(largest, m);
      for (int32_t j = low; j <= std::min(high, m); j++)
        for (int32_t k = 0; k <= j; k++) {
          if (kind != kSwapTbr && k != 0 && k != j) continue;
          if (k >= int32_t(reroots.size()) || j - k >= int32_t(regrafts.size())) continue;
          for (int32_t x : reroots[size_t(k)])
            for (int32_t r : regrafts[size_t(j - k)]) {
              const bool xGrandchild = k == 1;
              if (o == t.holder) {
                if (xGrandchild) continue;
              } else {
                const int32_t p = parent(o);
                if (x == c && (parent(r) == o || (parent(r) != t.holder && parent(parent(r)) == o) || r == p)) continue;
                if (xGrandchild && parent(r) == o) continue;
              }
              out.push_back({c, x, r});
            }
        }
    }
    if (high >= largest || kind == kSwapNni || high >= L) return out;
    low = high + 1;
    high = std::min(4 * high, L);
  }
}

// Five taxa, SPR (TBR alike: no rerooting there has a regraft point at distance 1 or more).
// Window 1 holds the four NNI moves (2 and 7 beside 1, 3 and 4 beside 2); window 2-4 then
// the top's subtree rerooted on 4 and 3 (the holder beside them), 1 beside 4 and 3, 3 beside 1
// and above 5, and 4 alike. From the start node 3 the one window is 1-4 and the clips go 3, 7,
// then 4 and 6 (distance 2, 6 found first), 2 and 5, and 1.
TEST(SwapPairOrderTest, FiveTaxaByHand) {
  const std::vector<SwapPair> fromNone{{2, 2, 1}, {7, 7, 1}, {3, 3, 2}, {4, 4, 2}, {5, 4, 0}, {5, 3, 0},
                                       {1, 1, 4}, {1, 1, 3}, {3, 3, 1}, {3, 3, 5}, {4, 4, 1}, {4, 4, 5}};
  const std::vector<SwapPair> fromThree{{3, 3, 2}, {3, 3, 1}, {3, 3, 5}, {7, 7, 1}, {4, 4, 2}, {4, 4, 1},
                                        {4, 4, 5}, {2, 2, 1}, {5, 4, 0}, {5, 3, 0}, {1, 1, 4}, {1, 1, 3}};
  for (int kind : {kSwapSpr, kSwapTbr}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(pairsOf(5, kFive, kind, 0, -1), fromNone);
    EXPECT_EQ(pairsOf(5, kFive, kind, 0, 3), fromThree);
  }
  // NNI: window 1 alone, from the start node too (3, then 7, 4, 2 in the order of the clips).
  EXPECT_EQ(pairsOf(5, kFive, kSwapNni, 0, -1), (std::vector<SwapPair>{{2, 2, 1}, {7, 7, 1}, {3, 3, 2}, {4, 4, 2}}));
  EXPECT_EQ(pairsOf(5, kFive, kSwapNni, 0, 3), (std::vector<SwapPair>{{3, 3, 2}, {7, 7, 1}, {4, 4, 2}, {2, 2, 1}}));
}

// Six to nine taxa, each kind, with and without a reconnection limit and a start node: the
// swapper's sequence is the model's, and holds each neighbour once (the set counted apart).
TEST(SwapPairOrderTest, EveryPassFollowsTheRules) {
  struct Shape {
    const char *name;
    uint32_t n;
    const std::vector<Join> *joins;
    std::vector<int32_t> starts;
  };
  const Shape shapes[] = {
      {"six caterpillar", 6, &kSixCaterpillar, {-1, 9, 2, 6}},
      {"six cherries reversed", 6, &kSixCherriesReversed, {-1, 8, 5}},
      {"eight", 8, &kEight, {-1, 13, 3, 8, 10}},
      {"nine", 9, &kNine, {-1, 12, 4}},
  };
  for (const Shape &shape : shapes)
    for (int kind : {kSwapNni, kSwapSpr, kSwapTbr})
      for (int32_t limit : {0, 1, 2, 3, 5})
        for (int32_t start : shape.starts) {
          SCOPED_TRACE(testing::Message() << shape.name << " kind " << kind << " limit " << limit << " start " << start);
          const SwapTopology t = hungTree(shape.n, *shape.joins);
          const std::vector<SwapPair> pairs = pairsOf(shape.n, *shape.joins, kind, limit, start);
          EXPECT_EQ(pairs, modelPairs(t, shape.n, kind, limit, start));
          SwapEngine engine;
          initTopologyEngine(engine, shape.n);
          engine.tree = t;
          SwapSettings settings;
          settings.kind = kind;
          settings.reconLimit = limit;
          EXPECT_EQ(static_cast<double>(pairs.size()), countRearrangements(engine, settings));
        }
}

// The windows of a long caterpillar under SPR without a limit: 1, 2-4, 5-16 (the largest
// distance is 12), so the first pairs of distance 2 follow every clip's pair of distance 1.
TEST(SwapPairOrderTest, WindowsWidenFourfold) {
  const uint32_t n = 16;
  std::vector<Join> joins;
  for (int32_t v = 16; v < 29; v++) joins.push_back({v, v - 15, v + 1});
  joins.push_back({29, 14, 15});
  const SwapTopology t = hungTree(n, joins);
  const std::vector<SwapPair> pairs = pairsOf(n, joins, kSwapSpr, 0, -1);
  EXPECT_EQ(pairs, modelPairs(t, n, kSwapSpr, 0, -1));
  // The NNI moves come first: 2(n - 3) of them.
  const std::vector<SwapPair> nni = pairsOf(n, joins, kSwapNni, 0, -1);
  ASSERT_EQ(nni.size(), size_t(2 * (n - 3)));
  EXPECT_TRUE(std::equal(nni.begin(), nni.end(), pairs.begin()));
}

} // namespace
