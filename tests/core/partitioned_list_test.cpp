/*
 * Exercises a list that splits item indices among numbered subsets, each read as a chain ending in
 * UINT32_MAX. Items are added first, to the end or the front of their subset; freezing then cuts
 * the subset count down, after which the chains are still readable. Subsets are also copied out as
 * bit words and as sets. The last test makes an allocation fail on purpose and must clear that
 * state again.
 */
#include "core/partitioned_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"

namespace {

// Follows one subset's chain and joins its indices with spaces, so a subset can be compared as
// text; an empty subset gives "".
std::string subsetText(const PtnList *list, uint32_t s) {
  std::string text;
  for (uint32_t i = getPtnListFirst(list, s); i != UINT32_MAX; i = getPtnListNext(list, i))
    text += (text.empty() ? "" : " ") + std::to_string(i);
  return text;
}

using Additions = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(PtnList, SubsetsKeepOrderOfAdditionOrItsReverse) {
  const Additions inOrder = {{2, 0}, {0, 1}, {2, 2}, {0, 3}, {1, 4}, {1, 5}, {2, 6}, {0, 7}};
  // The same pairs as above in another order, so the expected chains show that order comes from
  // the additions and not from the size of the index.
  const Additions mixed = {{1, 4}, {0, 1}, {0, 7}, {2, 6}, {1, 5}, {2, 0}, {2, 2}, {0, 3}};
  struct {
    const Additions *adds;
    bool toEnd;
    const char *subsets[3];
  } cases[] = {
      {&inOrder, true, {"1 3 7", "4 5", "0 2 6"}},
      {&inOrder, false, {"7 3 1", "5 4", "6 2 0"}},
      {&mixed, true, {"1 7 3", "4 5", "6 0 2"}},
  };
  for (const auto &c : cases) {
    PtnList *list = newPtnList(8, c.toEnd);
    ASSERT_NE(list, nullptr);
    for (auto [s, i] : *c.adds) addToPtnList(list, s, i);
    // Before freezing there are as many subsets as items, 8 here, so subset 5 can be asked for
    // although nothing was added to it.
    EXPECT_EQ(getPtnListFirst(list, 5), UINT32_MAX); // an empty subset
    freezePtnList(list, 3);
    EXPECT_EQ(list->subsetCount, 3u);
    EXPECT_EQ(list->tail, nullptr);
    for (uint32_t s = 0; s < 3; s++) EXPECT_EQ(subsetText(list, s), c.subsets[s]) << "subset " << s;
    EXPECT_EQ(freePtnList(list), nullptr);
  }
}

TEST(PtnList, FreezeOnlyShrinks) {
  PtnList *list = newPtnList(4, true);
  ASSERT_NE(list, nullptr);
  addToPtnList(list, 3, 1);
  freezePtnList(list, 9); // more subsets than there are: ignored
  EXPECT_EQ(list->subsetCount, 4u);
  EXPECT_EQ(subsetText(list, 3), "1");
  // Zero subsets is ignored as well, and a null list below is accepted.
  freezePtnList(list, 0);
  EXPECT_EQ(list->subsetCount, 4u);
  freezePtnList(nullptr, 2);
  freePtnList(list);
  EXPECT_EQ(freePtnList(nullptr), nullptr);
}

TEST(PtnList, SubsetToBits) {
  PtnList *list = newPtnList(130, false);
  ASSERT_NE(list, nullptr);
  for (uint32_t i : {0u, 64u, 129u}) addToPtnList(list, 1, i);
  addToPtnList(list, 0, 5);
  // The words start with every bit set, so stale bits would show if the call did not clear them.
  // Item 129 is bit 129 - 2 * 64 = 1 of the third word, hence the value 2.
  Bits words[3] = {All_Bits_1, All_Bits_1, All_Bits_1};
  EXPECT_EQ(ptnListSubsetToBits(list, 1, 3, words), words);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[2], 2u);
  freePtnList(list);
}

TEST(PtnList, SubsetsAsSets) {
  PtnList *list = newPtnList(10, true);
  ASSERT_NE(list, nullptr);
  for (uint32_t i : {9u, 2u, 3u, 4u}) addToPtnList(list, 0, i);
  addToPtnList(list, 1, 5);
  freezePtnList(list, 3);
  Set *set = newSetFromPtnListSubset(list, 0, 10);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(setSize(set), 4u);
  EXPECT_EQ(getSetUniverseSize(set), 10u);
  for (uint32_t i : {2u, 3u, 4u, 9u}) EXPECT_TRUE(isSetMember(set, i));
  // Adding to an existing set keeps its members: 4 from subset 0 and 1 from subset 1 make 5.
  EXPECT_EQ(addPtnListSubsetToSet(list, 1, set), 0);
  EXPECT_EQ(setSize(set), 5u);
  EXPECT_TRUE(isSetMember(set, 5));
  freeSet(set);
  Set *empty = newSetFromPtnListSubset(list, 2, 10);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(isSetEmpty(empty));
  freeSet(empty);
  freePtnList(list);
}

TEST(PtnList, ZeroItemsAndMemoryFailure) {
  PtnList *empty = newPtnList(0, true);
  ASSERT_NE(empty, nullptr);
  freePtnList(empty);
  EXPECT_FALSE(allocationFailed());
  // After a failed allocation the list is not made (and what was made is released).
  testing::internal::CaptureStdout();
  // 2^62 elements of 8 bytes are 2^65 bytes, more than 64 bits can count, so this fails on every
  // machine.
  EXPECT_EQ(allocateArray(uint64_t(1) << 62, 8), nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(newPtnList(8, true), nullptr);
  EXPECT_TRUE(allocationFailed());
  // The failure flag outlives the call that set it, so it is cleared here for the tests that run
  // later in the same process.
  clearAllocationFailure();
}

} // namespace
