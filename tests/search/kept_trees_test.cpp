// Tests of the keep rules that the parsimony swapper and the callback searches share: the
// bound in effect, duplicates (their keys made at once or deferred), Maxtrees, nbest
// displacing the worst tree, the keep score, the nchuck limit with abortRep, and the order in
// which nbest trees are swapped.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "search/kept_trees.h"

namespace {

// Trees told apart by their first parent entry alone.
std::vector<uint64_t> keyOf(const SwapTopology &t, uint32_t) { return {static_cast<uint64_t>(t.parent.at(0))}; }

SwapTopology tree(int32_t id) {
  SwapTopology t;
  t.parent = {id};
  return t;
}

KeptTreeSet makeSet(const SwapSettings &st, double offset = 0) {
  return KeptTreeSet(st, 4, offset, keyOf, compareWithinTolerance, 1e-9);
}

// A set whose keys note the tree each was made for.
KeptTreeSet recordingSet(const SwapSettings &st, std::vector<int32_t> &keyed) {
  return KeptTreeSet(
      st, 4, 0,
      [&keyed](const SwapTopology &t, uint32_t n) {
        keyed.push_back(t.parent.at(0));
        return keyOf(t, n);
      },
      compareWithinTolerance, 1e-9);
}

TEST(KeptTrees, DuplicatesAndMaxtrees) {
  SwapSettings st;
  st.maxTrees = 2;
  KeptTreeSet kept = makeSet(st);
  EXPECT_EQ(kept.add(tree(1), 10), 0);
  EXPECT_EQ(kept.add(tree(1), 10), -1);
  EXPECT_EQ(kept.add(tree(2), 10), 1);
  EXPECT_TRUE(kept.full());
  EXPECT_EQ(kept.add(tree(3), 10), -2);
  // A starting tree swapped but not kept takes no room and is not counted.
  EXPECT_EQ(kept.add(tree(3), 12, false), 2);
  EXPECT_EQ(kept.stored, 2u);
  EXPECT_EQ(kept.rankOf(1), 2);
  EXPECT_EQ(kept.rankOf(2), -1);
  kept.clear();
  EXPECT_EQ(kept.stored, 0u);
  EXPECT_EQ(kept.add(tree(1), 10), 0);  // its key is free again
}

// A key may cost a whole scoring of the tree: a tree stored alone gets its key only when a
// second tree comes (and is then told apart from it as before); one cleared away never does.
TEST(KeptTrees, KeysAreMadeOnlyWhenTreesMeet) {
  SwapSettings st;
  std::vector<int32_t> keyed;
  KeptTreeSet kept = recordingSet(st, keyed);
  EXPECT_EQ(kept.add(tree(1), 10), 0);
  kept.clear();
  EXPECT_EQ(kept.add(tree(2), 9), 0);
  EXPECT_TRUE(keyed.empty());
  EXPECT_EQ(kept.add(tree(2), 9), -1);
  EXPECT_EQ(keyed, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(kept.add(tree(3), 9), 1);
  EXPECT_EQ(kept.stored, 2u);
  // Under nbest a tree displaced before its key was made leaves nothing behind.
  st.nbest = 1;
  KeptTreeSet best = makeSet(st);
  best.add(tree(4), 10);
  best.best = 8;
  EXPECT_EQ(best.add(tree(5), 8), 1);
  EXPECT_TRUE(best.entries[0].removed);
  EXPECT_EQ(best.add(tree(4), 7), 2);
}

// Deferred keys: trees joining others are held unkeyed until the set is read; a better tree
// that clears the set first spares every key, and when the set is read the keys are made in
// the order the trees came, the later of two trees of one key taken out. Maxtrees counts the
// trees only once the duplicates are out.
TEST(KeptTrees, DeferredKeysAreMadeWhenTheSetIsRead) {
  SwapSettings st;
  st.maxTrees = 3;
  std::vector<int32_t> keyed;
  KeptTreeSet kept = recordingSet(st, keyed);
  kept.deferKeys();
  EXPECT_EQ(kept.add(tree(1), 10), 0);
  EXPECT_EQ(kept.add(tree(1), 10), 1);  // held, not yet known as a duplicate
  kept.clear();
  EXPECT_TRUE(keyed.empty());
  EXPECT_EQ(kept.add(tree(2), 9), 0);
  EXPECT_EQ(kept.add(tree(3), 9), 1);
  EXPECT_EQ(kept.add(tree(3), 9), 2);
  EXPECT_TRUE(keyed.empty());
  kept.resolveDeferred();
  EXPECT_EQ(keyed, (std::vector<int32_t>{2, 3, 3}));
  ASSERT_EQ(kept.entries.size(), 2u);
  EXPECT_EQ(kept.stored, 2u);
  EXPECT_EQ(kept.add(tree(4), 9), 2);
  kept.resolveDeferred();
  EXPECT_EQ(kept.entries[2].t.parent.at(0), 4);
  EXPECT_EQ(kept.stored, 3u);
  EXPECT_TRUE(kept.full());
  EXPECT_EQ(kept.add(tree(5), 9), -2);
  // Full on the count with duplicates in it: they are taken out before a tree is refused for
  // want of room.
  kept.clear();
  keyed.clear();
  kept.add(tree(5), 8);
  kept.add(tree(5), 8);
  kept.add(tree(5), 8);
  EXPECT_TRUE(kept.full());
  EXPECT_EQ(kept.add(tree(6), 8), 1);
  EXPECT_EQ(keyed, (std::vector<int32_t>{5, 5, 5}));
  EXPECT_EQ(kept.stored, 2u);
  kept.resolveDeferred();
  EXPECT_EQ(kept.stored, 2u);
  EXPECT_EQ(keyed, (std::vector<int32_t>{5, 5, 5, 6}));
}

// The rules that read the count of trees as they come keep the keys made at once.
TEST(KeptTrees, DeferredKeysOnlyUnderPlainKeeping) {
  struct Case {
    const char *name;
    void (*set)(SwapSettings &);
  };
  const Case cases[] = {
      {"nbest", [](SwapSettings &s) { s.nbest = 3; }},
      {"keep", [](SwapSettings &s) { s.keepLength = 12; }},
      {"nchuck", [](SwapSettings &s) { s.nchuck = 3; s.chuckLength = 20; }},
      {"steepest", [](SwapSettings &s) { s.steepest = true; }},
  };
  for (const Case &c : cases) {
    SwapSettings st;
    c.set(st);
    KeptTreeSet kept = makeSet(st);
    kept.deferKeys();
    kept.best = 10;
    kept.add(tree(1), 10);
    EXPECT_EQ(kept.add(tree(1), 10), -1) << c.name;
  }
}

// The bound is the best score, or the keep score when that is higher (less the offset).
TEST(KeptTrees, KeepScoreBound) {
  SwapSettings st;
  KeptTreeSet plain = makeSet(st);
  plain.best = 20;
  EXPECT_EQ(plain.bound(), 20);
  EXPECT_FALSE(plain.keepCovers(5));
  st.keepLength = 25;
  KeptTreeSet keeping = makeSet(st, 3);
  keeping.best = 20;
  EXPECT_EQ(keeping.bound(), 22);
  EXPECT_TRUE(keeping.keepCovers(22));
  EXPECT_FALSE(keeping.keepCovers(22.5));
  EXPECT_FALSE(keeping.keepCovers(1e37));
  keeping.best = 23;
  EXPECT_EQ(keeping.bound(), 23);
}

// Under nbest a new tree displaces the worst one held (the first of equal ones), and the bound
// is the worst score once nbest trees are held.
TEST(KeptTrees, NbestDisplacesTheWorst) {
  SwapSettings st;
  st.nbest = 2;
  KeptTreeSet kept = makeSet(st);
  EXPECT_EQ(kept.bound(), 1e37);
  kept.best = 10;
  kept.add(tree(1), 10);
  kept.add(tree(2), 14);
  EXPECT_EQ(kept.bound(), 14);
  EXPECT_FALSE(kept.full());  // nbest has no Maxtrees limit
  kept.add(tree(3), 12);
  EXPECT_EQ(kept.stored, 2u);
  EXPECT_TRUE(kept.entries[1].removed);
  EXPECT_EQ(kept.bound(), 12);
  EXPECT_EQ(kept.add(tree(2), 11), 3);  // the displaced tree may come back
  EXPECT_TRUE(kept.entries[2].removed);
  // To swap: the trees no worse than the best when they came, in order.
  EXPECT_EQ(kept.nextToSwap(), 0);
  EXPECT_EQ(kept.nextToSwap(), -1);
}

// With allSwap every tree is swapped, the best listed first (the first such).
TEST(KeptTrees, AllSwapOrder) {
  SwapSettings st;
  st.nbest = 5;
  st.allSwap = true;
  KeptTreeSet kept = makeSet(st);
  kept.add(tree(1), 15);
  kept.add(tree(2), 12);
  kept.add(tree(3), 12);
  kept.add(tree(4), 13);
  std::vector<long> order;
  for (long i; (i = kept.nextToSwap()) >= 0;) order.push_back(i);
  EXPECT_EQ(order, (std::vector<long>{1, 2, 3, 0}));
}

// nchuck trees at or above chuckScore forbid more; with abortRep the nchuck-th abandons.
TEST(KeptTrees, ChuckLimit) {
  SwapSettings st;
  st.nchuck = 2;
  st.chuckLength = 30;
  st.abortRep = true;
  KeptTreeSet kept = makeSet(st);
  kept.best = 29;
  kept.add(tree(1), 29);
  kept.add(tree(2), 29);
  EXPECT_FALSE(kept.abandon);
  EXPECT_FALSE(kept.chuckForbids());
  kept.clear();
  kept.best = 30;
  kept.add(tree(1), 30);
  EXPECT_FALSE(kept.chuckForbids());
  kept.add(tree(2), 30);
  EXPECT_TRUE(kept.abandon);
  EXPECT_TRUE(kept.chuckForbids());
}

// A comparison of the criterion's own replaces the tolerance (here: relative, as likelihood
// scores are compared).
TEST(KeptTrees, CriterionComparison) {
  SwapSettings st;
  st.nbest = 1;
  auto relative = [](double a, double b, double) {
    if (std::abs(a - b) < 1e-6 * std::abs(b)) return 0;
    return a < b ? -1 : 1;
  };
  KeptTreeSet kept(st, 4, 0, keyOf, relative, 0);
  kept.best = 1000;
  kept.add(tree(1), 1000);
  kept.add(tree(2), 1000.0001);  // equal: listed to swap, and the first equal one goes
  EXPECT_TRUE(kept.entries[0].removed);
  EXPECT_EQ(kept.nextToSwap(), 1);
}

} // namespace
