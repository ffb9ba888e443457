// Range-tree sets: joining and splitting ranges, the compact printed forms, the set
// algebra in place and into a third set, and random operations against std::set.
#include "core/integer_set.h"

#include <cstdarg>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/run_state.h"
#include "support/print_capture.h"

namespace {

using testing_support::printIntoTranscript;
using testing_support::printed;


void quietFailure() {}

// Checks every invariant of the range tree and returns the black height.
int checkNode(const RangeNode *n, uint64_t &members, std::vector<std::pair<uint32_t, uint32_t>> &ranges) {
  // A null link counts as black height 1, so a black leaf returns 2 and a red leaf 1.
  if (!n) return 1;
  // The top bit of low holds the colour (set for red), so it is masked off before the bounds are
  // compared or stored.
  uint32_t lo = n->low & 0x7FFFFFFF, hi = n->high & 0x7FFFFFFF;
  bool red = n->low >> 31;
  EXPECT_EQ(n->high >> 31, 0u) << "high's top bit must be kept";
  EXPECT_LE(lo, hi);
  if (red) {
    for (const RangeNode *c : n->link) {
      EXPECT_TRUE(!c || !(c->low >> 31)) << "red node with a red child";
    }
  }
  // The walk is in order: left subtree, this range, right subtree. That leaves the ranges in
  // ascending order, which checkInvariants needs to compare neighbours.
  int left = checkNode(n->link[0], members, ranges);
  ranges.emplace_back(lo, hi);
  members += hi - lo + 1;
  int right = checkNode(n->link[1], members, ranges);
  EXPECT_EQ(left, right) << "black heights differ";
  return left + (red ? 0 : 1);
}

// Returns one entry for each node, in ascending order, so tests can count nodes as well as compare
// bounds. The member total from the walk must equal the count the set keeps.
std::vector<std::pair<uint32_t, uint32_t>> checkInvariants(const Set *set) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  uint64_t members = 0;
  if (set->root) {
    EXPECT_FALSE(set->root->low >> 31) << "root must be black";
  }
  checkNode(set->root, members, ranges);
  EXPECT_EQ(members, set->count);
  // Neighbours need at least one missing value between them: 1-2 and 4-5 pass as 4 > 3, while 1-2
  // and 3-5 fail because they belong in one node.
  for (size_t i = 1; i < ranges.size(); i++)
    EXPECT_GT(uint64_t(ranges[i].first), uint64_t(ranges[i - 1].second) + 1) << "ranges overlap or touch";
  return ranges;
}

// Reads the set through the iterator, so comparisons with the result test the iteration too.
// kNoSetMember can end the loop because addSetMember refuses it as a member.
std::vector<uint32_t> membersOf(const Set *set) {
  std::vector<uint32_t> out;
  SetIterator it;
  for (uint32_t m = firstSetMember(set, &it); m != kNoSetMember; m = nextSetMember(&it)) out.push_back(m);
  return out;
}

Set *makeSet(std::initializer_list<uint32_t> members, uint32_t universe = 0) {
  std::vector<uint32_t> v(members);
  return newSetFromArray(v.data(), static_cast<uint32_t>(v.size()), universe);
}

// Captures one printing as a string. The transcript is shared, so it is emptied first. With the
// default offset of 1, member 0 prints as 1.
std::string output(const Set *set, uint32_t allSize = kNoSetMember, const char *prefix = nullptr,
                   const char *separator = nullptr, const char *brackets = nullptr, int listAll = 0,
                   int offset = 1) {
  printed.clear();
  outputSetMembers(set, printIntoTranscript, allSize, prefix, separator, brackets, listAll, offset);
  return printed;
}

class SetTest : public ::testing::Test {
protected:
  void SetUp() override { clearAllocationFailure(); }
  void TearDown() override {
    clearAllocationFailure();
    setAllocationFailureHook(nullptr);
  }
};

TEST_F(SetTest, AddingJoinsRangesAndRemovingSplitsThem) {
  Set *s = makeSet({1, 2, 4, 5});
  EXPECT_EQ(checkInvariants(s).size(), 2u);
  // 3 touches both 1-2 and 4-5, so this one add has to merge two nodes into one.
  EXPECT_EQ(addSetMember(s, 3), 0);
  auto ranges = checkInvariants(s);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0], std::make_pair(1u, 5u));
  EXPECT_EQ(setSize(s), 5u);
  EXPECT_EQ(addSetMember(s, 3), 0);  // already there: nothing changes
  EXPECT_EQ(setSize(s), 5u);
  EXPECT_EQ(removeSetMember(s, 3), 0);
  ranges = checkInvariants(s);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], std::make_pair(1u, 2u));
  EXPECT_EQ(ranges[1], std::make_pair(4u, 5u));
  EXPECT_EQ(removeSetMember(s, 9), 0);
  EXPECT_EQ(setSize(s), 4u);
  freeSet(s);
}

TEST_F(SetTest, MembersOutsideTheStoredRangeAreRefused) {
  Set *s = newSet(10);
  // The universe size of 10 does not limit what can be added; only the 31 bits of a stored bound
  // do.
  EXPECT_EQ(addSetMember(s, kMaxSetMember), 0);
  EXPECT_EQ(addSetMember(s, 0x80000000u), 1);
  EXPECT_EQ(addSetMember(s, kNoSetMember), 1);
  EXPECT_EQ(setSize(s), 1u);
  EXPECT_EQ(largestSetMember(s), kMaxSetMember);
  // Without its top bit this value is kMaxSetMember, which is a member, so the lookup must reject
  // it before any masking.
  EXPECT_FALSE(isSetMember(s, 0x80000000u | kMaxSetMember));
  EXPECT_FALSE(isSetMember(s, kNoSetMember));
  EXPECT_EQ(removeSetMember(s, kNoSetMember), 0);
  EXPECT_EQ(addSetMember(s, kMaxSetMember - 1), 0);  // joins with the top member
  EXPECT_EQ(checkInvariants(s).size(), 1u);
  // A refused value returns 1 just as a failed allocation does, and this flag tells them apart.
  EXPECT_FALSE(allocationFailed());
  uint32_t bad[] = {1, 0x80000000u};
  EXPECT_EQ(newSetFromArray(bad, 2, 0), nullptr);
  freeSet(s);
}

TEST_F(SetTest, FillSet) {
  Set *s = newSet(8);
  addSetMember(s, 20);
  // 0 stands for the universe size, here 8, giving 0-7. Filling replaces the contents, so 20 goes.
  EXPECT_EQ(fillSet(s, 0), 0);
  auto ranges = checkInvariants(s);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0], std::make_pair(0u, 7u));
  EXPECT_EQ(setSize(s), 8u);
  EXPECT_EQ(output(s, 0, "taxa "), "taxa all");
  EXPECT_EQ(fillSet(s, 3), 0);
  EXPECT_EQ(membersOf(s), (std::vector<uint32_t>{0, 1, 2}));
  freeSet(s);

  // An empty universe leaves the set empty instead of a range reaching 2^32 - 1.
  Set *e = makeSet({4, 5}, 0);
  changeSetUniverseSize(e, 0);
  EXPECT_EQ(fillSet(e, 0), 0);
  EXPECT_TRUE(isSetEmpty(e));
  EXPECT_EQ(setSize(e), 0u);
  EXPECT_EQ(fillSet(e, 0x80000001u), 1);  // would need members past 2^31 - 1
  EXPECT_TRUE(isSetEmpty(e));
  freeSet(e);
}

TEST_F(SetTest, CompactPrintedForms) {
  Set *s = makeSet({0, 3, 6, 9, 12, 13, 14, 18, 19, 20, 25}, 26);
  // In the tree 12-14 is one range, yet 12 is printed as the end of the run 0, 3, 6, 9, 12 and
  // only 13-14 is left as a range. Printed numbers are one higher because of the offset.
  EXPECT_EQ(output(s), "1-13\\3 14-15 19-21 26");
  EXPECT_EQ(output(s, kNoSetMember, "chars: ", ", "), "chars: 1-13\\3, 14-15, 19-21, 26");
  EXPECT_EQ(output(s, kNoSetMember, nullptr, nullptr, nullptr, 0, 0), "0-12\\3 13-14 18-20 25");
  freeSet(s);

  // Equal pairs at a fixed step print as two interleaved runs: 0, 1, 3, 4, 6, 7 gives 0, 3, 6 as
  // 1-7\3 and 1, 4, 7 as 2-8\3. Two pairs alone stay plain ranges.
  struct Case {
    std::vector<uint32_t> members;
    uint32_t universe;
    const char *expected;
  } cases[] = {
      {{0, 1, 3, 4, 6, 7}, 8, "1-7\\3 2-8\\3"},
      {{0, 1, 3, 4}, 8, "1-2 4-5"},
      {{0, 1, 3, 4, 6, 7, 9, 10}, 20, "1-10\\3 2-11\\3"},
      {{0, 1, 3, 4, 6, 7, 8}, 20, "1-2 4-5 7-9"},        // the last pair has no gap after it
      {{0, 3, 6, 7, 9}, 10, "1-7\\3 8 10"},              // a member between steps cuts the run
      {{5}, 10, "6"},
      {{2, 4}, 10, "3 5"},
      {{0, 1, 2, 3}, 0, "1 2 3 4"},                       // runs never pass the universe size
      {{0, 1, 2, 3, 4, 5}, 3, "1-3 4 5 6"},
      {{10, 20, 30, 40}, 41, "11-41\\10"},
  };
  for (const Case &c : cases) {
    Set *t = newSetFromArray(c.members.data(), static_cast<uint32_t>(c.members.size()), c.universe);
    // The size is set again after construction so that it holds even where members lie at or above
    // it, as in the rows with sizes 0 and 3.
    changeSetUniverseSize(t, c.universe);
    EXPECT_EQ(output(t), c.expected) << c.expected;
    freeSet(t);
  }
}

TEST_F(SetTest, PrintingBracketsAllAndLists) {
  Set *single = makeSet({4}, 10);
  EXPECT_EQ(output(single, kNoSetMember, nullptr, nullptr, "()"), "5");
  Set *empty = newSet(10);
  EXPECT_EQ(output(empty, kNoSetMember, "x", nullptr, "()"), "()");
  Set *pair = makeSet({1, 2, 7}, 10);
  EXPECT_EQ(output(pair, kNoSetMember, nullptr, nullptr, "()"), "(2-3 8)");
  EXPECT_EQ(output(pair, kNoSetMember, "=", "|", "{}", 1), "{=2 3 8 }");
  EXPECT_EQ(output(empty, kNoSetMember, "=", nullptr, nullptr, 1), "=");
  // Only the number of members is compared: 1, 2, 7 is not 0-2, but 3 members are enough for
  // "all".
  EXPECT_EQ(output(pair, 3, "p "), "p all");  // full with respect to allSize 3
  Set *full = makeSet({0, 1, 2}, 3);
  EXPECT_EQ(output(full, kNoSetMember), "1-3");  // -1 never prints "all"

  {
    // A null print function goes through the print hook.
    testing_support::PrintCapture capture;
    outputSetMembers(pair, nullptr, kNoSetMember, "", nullptr, nullptr, 0, 1);
    EXPECT_EQ(printed, "2-3 8");
  }

  printed.clear();
  // Members are listed as stored, without an offset. A non-zero third argument leaves off the line
  // end, which is why "(empty)" and "(null)" share a line.
  listSetMembers(pair, printIntoTranscript, 0, "members:");
  listSetMembers(empty, printIntoTranscript, 1, "none:");
  listSetMembers(nullptr, printIntoTranscript, 0, nullptr);
  EXPECT_EQ(printed, "members: 1 2 7\nnone: (empty)(null)\n");
  for (Set *s : {single, empty, pair, full}) freeSet(s);
}

TEST_F(SetTest, QueriesOrderAndSearches) {
  Set *a = makeSet({1, 2});
  Set *b = makeSet({1, 2, 3});
  // The result has three values: -1 for equal sets, 1 for a proper subset and 0 otherwise.
  EXPECT_EQ(isSubsetOfSet(a, a), -1);
  EXPECT_EQ(isSubsetOfSet(a, b), 1);
  EXPECT_EQ(isSubsetOfSet(b, a), 0);
  Set *e1 = newSet(4), *e2 = newSet(4);
  EXPECT_EQ(isSubsetOfSet(e1, e2), -1);
  EXPECT_EQ(isSubsetOfSet(e1, a), 1);
  EXPECT_TRUE(isSetEqual(e1, e2));
  EXPECT_FALSE(isSetEqual(a, b));
  // Same size as a but other members, so equal counts alone cannot pass for equality.
  Set *c = makeSet({1, 3});
  EXPECT_FALSE(isSetEqual(a, c));
  EXPECT_EQ(isSubsetOfSet(a, c), 0);

  Set *n = makeSet({1, 2, 3, 4, 11});
  EXPECT_EQ(nthSetMember(n, 0), 1u);
  EXPECT_EQ(nthSetMember(n, 4), 11u);
  // Position 8 is past the five members. The result is 5, equal to the count and not kNoSetMember,
  // so callers must keep the position below the size.
  EXPECT_EQ(nthSetMember(n, 8), 5u);

  Set *w = makeSet({1, 2, 3, 8, 9, 10, 15, 16, 17});
  EXPECT_EQ(findNextSetMember(w, 3), 8u);
  EXPECT_EQ(findNextSetMember(w, 10), 15u);
  EXPECT_EQ(findNextSetMember(w, 17), kNoSetMember);
  EXPECT_EQ(findNextSetMember(w, 5), kNoSetMember);  // not a member
  EXPECT_EQ(findNextSetMember(w, kNoSetMember), kNoSetMember);
  EXPECT_EQ(findPrevSetMember(w, 8), 3u);
  EXPECT_EQ(findPrevSetMember(w, 1), kNoSetMember);
  EXPECT_EQ(findPrevSetMember(w, 16), 15u);
  EXPECT_EQ(findPrevRBSetMember(w, 15), 10u);
  EXPECT_EQ(smallestSetMember(w), 1u);
  EXPECT_EQ(largestSetMember(w), 17u);
  EXPECT_EQ(smallestSetMember(e1), kNoSetMember);

  SetIterator it;
  EXPECT_EQ(firstSetMember(b, &it), 1u);
  EXPECT_EQ(nextSetMember(&it), 2u);
  EXPECT_EQ(nextSetMember(&it), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(nextSetMember(&it), kNoSetMember);
  EXPECT_EQ(firstSetMember(e1, &it), kNoSetMember);
  EXPECT_EQ(nextSetMember(&it), kNoSetMember);

  EXPECT_FALSE(isSetSingleton(nullptr));
  EXPECT_TRUE(isSetEmpty(nullptr));
  EXPECT_FALSE(isSetFull(nullptr, 0));
  for (Set *s : {a, b, c, e1, e2, n, w}) freeSet(s);
}

TEST_F(SetTest, ForEachStopsAtNonZero) {
  Set *s = makeSet({2, 3, 4, 9});
  std::vector<uint32_t> seen;
  auto visit = [](uint32_t m, void *data) {
    static_cast<std::vector<uint32_t> *>(data)->push_back(m);
    return m == 4 ? 42 : 0;
  };
  EXPECT_EQ(forEachSetMember(s, visit, &seen), 42);
  EXPECT_EQ(seen, (std::vector<uint32_t>{2, 3, 4}));
  freeSet(s);
}

TEST_F(SetTest, ComplementTwiceGivesTheSetBack) {
  Set *a = makeSet({0, 4, 5, 9}, 10);
  // Source and result are the same set: each gap must be read before it is overwritten, and the
  // universe size 10 must survive for the second call.
  EXPECT_EQ(setComplement(a, a), 0);
  EXPECT_EQ(membersOf(a), (std::vector<uint32_t>{1, 2, 3, 6, 7, 8}));
  EXPECT_EQ(setComplement(a, a), 0);
  EXPECT_EQ(membersOf(a), (std::vector<uint32_t>{0, 4, 5, 9}));
  Set *r = makeSet({3});
  EXPECT_EQ(setComplement(a, r), 0);
  EXPECT_EQ(setSize(r), 6u);
  freeSet(a);
  freeSet(r);
}

TEST_F(SetTest, ConversionsAndMemberArrays) {
  Set *s = makeSet({0, 63, 64, 70, 129}, 130);
  // The words start with every bit set to show that bits of non-members are cleared. 130 values
  // need three words, and member 129 is bit 1 of the third, as 129 = 2 * 64 + 1.
  uint64_t words[3] = {~0ull, ~0ull, ~0ull};
  copySetToBits(s, words, 3);
  EXPECT_EQ(words[0], (1ull << 0) | (1ull << 63));
  EXPECT_EQ(words[1], (1ull << 0) | (1ull << 6));
  EXPECT_EQ(words[2], 1ull << 1);
  uint64_t *bits = newBitSetFromSet(s);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits[2], 1ull << 1);
  freeMemory(bits);

  // Members at or above the universe size never reach past the bit set.
  Set *beyond = makeSet({1, 100}, 0);
  changeSetUniverseSize(beyond, 10);
  bits = newBitSetFromSet(beyond);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits[0], 2ull);
  freeMemory(bits);

  // The 99 shows whether count is written at all. With offset 1 the last entry is 129 + 1 = 130.
  // For an empty set, below, the call returns null and leaves count alone, so callers must test
  // the pointer first.
  uint32_t count = 99;
  uint32_t *array = setMembersToNewArray(s, 1, &count);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(array[4], 130u);
  freeMemory(array);
  Set *empty = newSet(5);
  count = 99;
  EXPECT_EQ(setMembersToNewArray(empty, 0, &count), nullptr);
  EXPECT_EQ(count, 99u);

  uint32_t *attached = resizeSetMemberArray(s, 5, 1);
  ASSERT_EQ(getSetMemberArray(s), attached);
  EXPECT_EQ(attached[1], 63u);
  attached[1] = 0;
  fillSetMemberArray(s);
  EXPECT_EQ(attached[1], 63u);
  uint32_t *shortArray = resizeSetMemberArray(s, 2, 1);  // shorter than the set: no overrun
  EXPECT_EQ(shortArray[1], 63u);
  freeSetMemberArray(s);
  EXPECT_EQ(getSetMemberArray(s), nullptr);
  resizeSetMemberArray(s, 3, 0);  // freed with the set

  Set *dup = duplicateSet(s);
  EXPECT_TRUE(isSetEqual(dup, s));
  EXPECT_EQ(getSetUniverseSize(dup), 130u);
  Set *target = nullptr;
  EXPECT_EQ(assignSet(s, &target), 0);
  EXPECT_TRUE(isSetEqual(target, s));
  EXPECT_EQ(assignSet(nullptr, &target), 0);
  EXPECT_EQ(target, nullptr);
  for (Set *x : {s, beyond, empty, dup}) freeSet(x);
}

TEST_F(SetTest, PairsAndArrays) {
  SetPair *pair = newSetPair(12);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(getSetUniverseSize(pair->second), 12u);
  freeSetPair(pair);
  Set **array = newSetArray(4, 7);
  ASSERT_NE(array, nullptr);
  addSetMember(array[3], 6);
  EXPECT_TRUE(isSetSingleton(array[3]));
  freeSetArray(array, 4);
}

TEST_F(SetTest, FailedAllocationLeavesTheSetIntact) {
  Set *s = newSet(0);
  Set *other = newSet(0);
  // Use up the first chunk of the pool so the next node needs a system allocation.
  for (uint32_t i = 0; i < 100000 && s->pool->freeList; i += 2) ASSERT_EQ(addSetMember(s, i), 0);
  fillSet(other, 5);
  std::vector<uint32_t> before = membersOf(s);
  setAllocationFailureHook(quietFailure);
  reportAllocationFailure();  // from here every allocation fails
  // The distance of 10 keeps the value from joining the last range; a direct neighbour would
  // extend it without needing a node.
  uint32_t fresh = largestSetMember(s) + 10;
  EXPECT_EQ(addSetMember(s, fresh), 1);
  // Position 2 of 0-4 is strictly inside, so removing it needs nodes for 0-1 and 3-4, one more
  // than the set has.
  uint32_t inside = nthSetMember(other, 2);
  while (other->pool->freeList) allocateFromNodePool(other->pool);
  EXPECT_EQ(removeSetMember(other, inside), 1);  // a split needs a node
  EXPECT_EQ(membersOf(other), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  Set *r = newSet(0);
  EXPECT_EQ(r, nullptr);
  // Here other is the result, so a union that fails must leave the old contents of its target as
  // well as its operand s.
  EXPECT_EQ(setUnion(s, s, other), 1);
  EXPECT_EQ(membersOf(other), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(membersOf(s), before);
  checkInvariants(s);
  clearAllocationFailure();
  freeSet(s);
  freeSet(other);
}

TEST_F(SetTest, CallbackRunners) {
  auto body = [](void *data) -> int {
    *static_cast<int *>(data) = isInterruptPending();
    return 7;
  };
  int seen = -1;
  EXPECT_EQ(runCallback(body, &seen), 7);
  setInterruptPending(1);
  EXPECT_EQ(runInterruptibleCallback(body, &seen), 7);
  EXPECT_EQ(seen, 0);  // entering the scope cleared the flag
  setInterruptPending(0);
}

TEST_F(SetTest, RandomMemberIsTheMemberAtADrawnPosition) {
  Set *s = makeSet({3, 4, 10, 11, 12, 40});
  RandomGenerator g, twin;
  seedRandomGenerator(&g, 2024, 0);
  // The copy has the same state, so both generators stay in step as long as randomSetMember makes
  // exactly one draw below 6, the number of members.
  twin = g;
  std::set<uint32_t> drawn;
  for (int i = 0; i < 200; i++) {
    uint32_t m = randomSetMember(s, &g);
    EXPECT_EQ(m, nthSetMember(s, randomInteger(&twin, 6)));
    drawn.insert(m);
  }
  EXPECT_EQ(drawn.size(), 6u);
  freeSet(s);
}

// Random operations checked against std::set, with the invariants checked now and then.
TEST_F(SetTest, RandomOperationsMatchAModel) {
  std::mt19937 rng(12345);
  const uint32_t universe = 600;
  Set *s = newSet(universe);
  Set *t = newSet(universe);
  Set *r = newSet(universe);
  std::set<uint32_t> model, other;
  auto draw = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto asSet = [](const Set *x) {
    auto m = membersOf(x);
    return std::set<uint32_t>(m.begin(), m.end());
  };
  for (int step = 0; step < 100000; step++) {
    uint32_t i = draw(universe);
    // Six of 16 draws add and five remove, so s settles at about 6/11 of 600, some 327 members,
    // instead of filling up or running empty.
    switch (draw(16)) {
    case 0: case 1: case 2: case 3: case 4: case 5:
      ASSERT_EQ(addSetMember(s, i), 0);
      model.insert(i);
      break;
    case 6: case 7: case 8: case 9: case 10:
      ASSERT_EQ(removeSetMember(s, i), 0);
      model.erase(i);
      break;
    case 11:
      ASSERT_EQ(isSetMember(s, i), model.count(i) == 1);
      break;
    case 12: {
      // Toggle a member of the second operand.
      if (other.count(i)) {
        removeSetMember(t, i);
        other.erase(i);
      } else {
        addSetMember(t, i);
        other.insert(i);
      }
      break;
    }
    case 13: {
      // draw(0) would divide by zero, and there would be no member to dereference.
      if (model.empty()) break;
      uint32_t k = draw(static_cast<uint32_t>(model.size()));
      auto at = std::next(model.begin(), k);
      ASSERT_EQ(nthSetMember(s, k), *at);
      auto after = std::next(at);
      ASSERT_EQ(findNextSetMember(s, *at), after == model.end() ? kNoSetMember : *after);
      ASSERT_EQ(findPrevSetMember(s, *at), at == model.begin() ? kNoSetMember : *std::prev(at));
      break;
    }
    default:
      // Two draws in 16 get here, and one step in 50 of those goes on: about 100000 / 50 / 8 = 250
      // full checks, each with a pass over the universe.
      if (step % 50 != 0) break;
      std::set<uint32_t> u, n, d;
      for (uint32_t x = 0; x < universe; x++) {
        bool a = model.count(x), b = other.count(x);
        if (a || b) u.insert(x);
        if (a && b) n.insert(x);
        if (a && !b) d.insert(x);
      }
      ASSERT_EQ(setUnion(s, t, r), 0);
      ASSERT_EQ(asSet(r), u);
      ASSERT_EQ(setIntersection(s, t, r), 0);
      ASSERT_EQ(asSet(r), n);
      ASSERT_EQ(setDifference(s, t, r), 0);
      ASSERT_EQ(asSet(r), d);
      ASSERT_EQ(setDiffSize(s, t), d.size());
      checkInvariants(r);
      int subset = isSubsetOfSet(r, s);  // the difference lies in s
      // If s and t share nothing, the difference is s itself and the answer is -1, also when s is
      // empty; otherwise it is a proper subset.
      ASSERT_EQ(subset, d.size() == model.size() ? -1 : 1);
      // In place, on copies, with the result in either operand.
      ASSERT_EQ(copySet(s, r), 0);
      ASSERT_EQ(setIntersection(r, t, r), 0);
      ASSERT_EQ(asSet(r), n);
      ASSERT_EQ(copySet(t, r), 0);
      // The order matters here: r is both the set being taken away and the result, so its members
      // must be used before they are overwritten.
      ASSERT_EQ(setDifference(s, r, r), 0);
      ASSERT_EQ(asSet(r), d);
      ASSERT_EQ(copySet(t, r), 0);
      ASSERT_EQ(setUnion(s, r, r), 0);
      ASSERT_EQ(asSet(r), u);
    }
    if (step % 997 == 0) {
      checkInvariants(s);
      ASSERT_EQ(asSet(s), model);
      ASSERT_EQ(setSize(s), model.size());
    }
  }
  ASSERT_EQ(asSet(s), model);
  // With about 6/11 of the values present at random, a range starts at about 600 * 6/11 * 5/11 =
  // 149 places, well above 50.
  EXPECT_GT(checkInvariants(s).size(), 50u);  // the tree really had many ranges
  freeSet(s);
  freeSet(t);
  freeSet(r);
}

// Wide sets: a run of 10,000 members is one node; large values stay exact.
TEST_F(SetTest, LongRunsCostOneNode) {
  Set *s = newSet(20000);
  for (uint32_t i = 5000; i < 15000; i++) ASSERT_EQ(addSetMember(s, i), 0);
  EXPECT_EQ(checkInvariants(s).size(), 1u);
  EXPECT_EQ(output(s), "5001-15000");
  EXPECT_EQ(fillSet(s, 0), 0);
  EXPECT_EQ(output(s, 0), "all");
  // Removing 0 trims the range, and each of the other 9,999 removals splits off a node: 1 + 9,999
  // = 10,000. The odd members left print as one run of step 2.
  for (uint32_t i = 0; i < 20000; i += 2) ASSERT_EQ(removeSetMember(s, i), 0);
  EXPECT_EQ(checkInvariants(s).size(), 10000u);
  EXPECT_EQ(output(s), "2-20000\\2");
  freeSet(s);
}

} // namespace
