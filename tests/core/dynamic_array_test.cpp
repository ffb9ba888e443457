// Dynamic arrays: growth rules, plain and owning pointer arrays (copies in a second
// array or in chunks), removal with copies, count changes and their callbacks.
#include "core/dynamic_array.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "core/memory.h"

namespace {

struct Record {
  int id;
  double weight;
};

std::vector<std::pair<int, int>> events;  // (id, made)
int failOnId = -1;
int recordEvent(void *element, int made) {
  int id = static_cast<Record *>(element)->id;
  events.push_back({id, made});
  return made && id == failOnId ? 1 : 0;
}

class DynamicArrayTest : public ::testing::Test {
protected:
  void SetUp() override {
    events.clear();
    failOnId = -1;
    clearAllocationFailure();
  }
};

TEST_F(DynamicArrayTest, InlineArrayGrowsByDoublingOrIncrement) {
  DynamicArray *a = newDynamicArray(0, 0, sizeof(int), 0, nullptr);
  EXPECT_EQ(a->flags, uint32_t(kDynamicArrayCopies | kDynamicArrayCopyArray));
  for (int i = 0; i < 5; i++) {
    int *slot = static_cast<int *>(appendDynamicArrayItem(&i, a));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, i);
  }
  EXPECT_EQ(getDynamicArrayCapacity(a), 8u);
  EXPECT_EQ(*static_cast<int *>(getDynamicArrayItem(a, 4)), 4);
  EXPECT_EQ(getDynamicArrayItem(a, 5), nullptr);
  EXPECT_EQ(*static_cast<int *>(appendDynamicArrayItem(nullptr, a)), 0);
  EXPECT_EQ(removeDynamicArrayItem(a, 1), 0);
  EXPECT_EQ(static_cast<int *>(getDynamicArrayData(a))[1], 2);
  EXPECT_EQ(getDynamicArrayCount(a), 5u);
  EXPECT_EQ(removeDynamicArrayItem(a, 5), 1);
  shrinkDynamicArray(a);
  EXPECT_EQ(getDynamicArrayCapacity(a), 5u);
  EXPECT_EQ(reserveDynamicArray(a, 7), 0);
  EXPECT_EQ(getDynamicArrayCapacity(a), 10u);
  freeDynamicArray(a);

  DynamicArray *b = newDynamicArray(3, 4, sizeof(int), 0, nullptr);
  for (int i = 0; i < 4; i++) appendDynamicArrayItem(&i, b);
  EXPECT_EQ(getDynamicArrayCapacity(b), 7u);
  // Count changes: growth to exactly n, and elements coming back are zeroed.
  EXPECT_EQ(setDynamicArrayCount(b, 20), 0);
  EXPECT_EQ(getDynamicArrayCapacity(b), 20u);
  EXPECT_EQ(setDynamicArrayCount(b, 1), 0);
  EXPECT_EQ(setDynamicArrayCount(b, 3), 0);
  EXPECT_EQ(static_cast<int *>(getDynamicArrayData(b))[2], 0);
  clearDynamicArray(b);
  EXPECT_EQ(getDynamicArrayCount(b), 0u);
  EXPECT_EQ(getDynamicArrayCapacity(b), 20u);
  shrinkDynamicArray(b);
  EXPECT_EQ(getDynamicArrayData(b), nullptr);
  freeDynamicArray(b);
}

TEST_F(DynamicArrayTest, PlainPointerArrayFreesWhatTheCallerAllocated) {
  DynamicArray *a = newDynamicArray(1, 0, 0, kDynamicArrayPointers | kDynamicArrayFreeElements, nullptr);
  for (int i = 0; i < 4; i++) {
    int *p = allocateArrayOf<int>(1);
    *p = i;
    void **slot = static_cast<void **>(appendDynamicArrayItem(p, a));
    EXPECT_EQ(*slot, p);
  }
  EXPECT_EQ(*static_cast<int *>(getDynamicArrayItem(a, 3)), 3);
  EXPECT_EQ(removeDynamicArrayItem(a, 0), 0);  // freed (a leak checker would see it)
  EXPECT_EQ(*static_cast<int *>(getDynamicArrayItem(a, 0)), 1);
  freeDynamicArray(a);
}

// Both owning forms behave alike: element j is always the copy slot j.
class OwningArrayTest : public DynamicArrayTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(OwningArrayTest, CopiesFollowTheirElements) {
  uint32_t flags = kDynamicArrayPointers | kDynamicArrayCopies | GetParam();
  DynamicArray *a = newDynamicArray(2, 0, sizeof(Record), flags, recordEvent);
  ASSERT_NE(a, nullptr);
  std::vector<Record *> returned;
  for (int i = 0; i < 9; i++) {
    Record r{i, i * 0.5};
    auto *copy = static_cast<Record *>(appendDynamicArrayItem(&r, a));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &r);
    EXPECT_EQ(copy->id, i);
    returned.push_back(copy);
  }
  EXPECT_EQ(events.size(), 9u);
  for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(static_cast<Record *>(getDynamicArrayItem(a, i))->id, int(i));
  if (!(GetParam() & kDynamicArrayCopyArray)) {
    // Copies in chunks never move.
    for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(getDynamicArrayItem(a, i), returned[i]);
  }

  // Removal takes the copies along, and later appends do not overwrite live copies.
  EXPECT_EQ(removeDynamicArrayItem(a, 2), 0);
  EXPECT_EQ(removeDynamicArrayItem(a, 7), 0);  // the last one
  std::vector<int> expected = {0, 1, 3, 4, 5, 6, 7};
  for (int i = 100; i < 104; i++) {
    Record r{i, 0};
    ASSERT_NE(appendDynamicArrayItem(&r, a), nullptr);
    expected.push_back(i);
  }
  ASSERT_EQ(getDynamicArrayCount(a), expected.size());
  for (uint32_t i = 0; i < expected.size(); i++) {
    auto *r = static_cast<Record *>(getDynamicArrayItem(a, i));
    EXPECT_EQ(r->id, expected[i]) << i;
    for (uint32_t j = 0; j < i; j++) EXPECT_NE(getDynamicArrayItem(a, j), r);
  }

  // A null item gives a zeroed copy; a failing callback gives null but keeps it.
  auto *zero = static_cast<Record *>(appendDynamicArrayItem(nullptr, a));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->id, 0);
  EXPECT_EQ(zero->weight, 0.0);
  failOnId = 55;
  Record r55{55, 0};
  EXPECT_EQ(appendDynamicArrayItem(&r55, a), nullptr);
  EXPECT_EQ(getDynamicArrayCount(a), expected.size() + 2);

  // Clearing reuses the store from the start.
  clearDynamicArray(a);
  Record first{7, 0};
  auto *again = static_cast<Record *>(appendDynamicArrayItem(&first, a));
  EXPECT_EQ(again->id, 7);
  if (!(GetParam() & kDynamicArrayCopyArray)) {
    EXPECT_EQ(again, returned[0]);
  }

  // Reserving beyond the chunks, then appending, still finds a slot.
  EXPECT_EQ(reserveDynamicArray(a, 100), 0);
  for (int i = 0; i < 60; i++) ASSERT_NE(appendDynamicArrayItem(&first, a), nullptr);
  events.clear();
  freeDynamicArray(a);
  EXPECT_EQ(events.size(), 61u);
  for (auto &e : events) EXPECT_EQ(e.second, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, OwningArrayTest, ::testing::Values(uint32_t(kDynamicArrayCopyArray), 0u));

TEST_F(DynamicArrayTest, CountChangesOfACopyArrayOwner) {
  uint32_t flags = kDynamicArrayPointers | kDynamicArrayCopies | kDynamicArrayCopyArray;
  DynamicArray *a = newDynamicArray(0, 0, sizeof(Record), flags, recordEvent);
  for (int i = 0; i < 3; i++) {
    Record r{i + 1, 0};
    appendDynamicArrayItem(&r, a);
  }
  events.clear();
  EXPECT_EQ(setDynamicArrayCount(a, 1), 0);
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{2, 0}, {3, 0}}));
  EXPECT_EQ(getDynamicArrayCount(a), 1u);
  events.clear();
  EXPECT_EQ(setDynamicArrayCount(a, 40), 0);  // the copies move: every pointer rebuilt
  EXPECT_EQ(events.size(), 39u);
  for (uint32_t i = 0; i < 40; i++) {
    auto *r = static_cast<Record *>(getDynamicArrayItem(a, i));
    EXPECT_EQ(r->id, i == 0 ? 1 : 0);
  }
  EXPECT_EQ(static_cast<Record *>(getDynamicArrayItem(a, 0))->id, 1);
  // A callback failure puts the count back.
  EXPECT_EQ(setDynamicArrayCount(a, 2), 0);
  failOnId = 0;
  events.clear();
  EXPECT_EQ(setDynamicArrayCount(a, 5), 1);
  EXPECT_EQ(getDynamicArrayCount(a), 2u);
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{0, 1}}));
  failOnId = -1;
  freeDynamicArray(a);

  DynamicArray *chunked = newDynamicArray(4, 0, sizeof(Record), kDynamicArrayPointers | kDynamicArrayCopies, nullptr);
  EXPECT_EQ(setDynamicArrayCount(chunked, 2), 1);  // no count setting for chunk stores
  freeDynamicArray(chunked);
}

TEST_F(DynamicArrayTest, DisownedArrayKeepsItsCopiesAndFreesOnlyCallerPointers) {
  uint32_t flags = kDynamicArrayPointers | kDynamicArrayCopies | kDynamicArrayFreeElements;
  DynamicArray *a = newDynamicArray(2, 0, sizeof(Record), flags, nullptr);
  Record r{1, 0};
  auto *copy = static_cast<Record *>(appendDynamicArrayItem(&r, a));
  disownDynamicArrayItems(a);
  auto *mine = allocateArrayOf<Record>(1);
  mine->id = 2;
  EXPECT_EQ(*static_cast<void **>(appendDynamicArrayItem(mine, a)), mine);
  EXPECT_EQ(getDynamicArrayItem(a, 0), copy);
  EXPECT_EQ(copy->id, 1);
  freeDynamicArray(a);  // frees `mine`, not the copy inside the store
}

TEST_F(DynamicArrayTest, ManyAppendsToACopyArrayOwner) {
  // Pointers are rebuilt only when the copies move, so this stays fast.
  uint32_t flags = kDynamicArrayPointers | kDynamicArrayCopies | kDynamicArrayCopyArray;
  DynamicArray *a = newDynamicArray(0, 0, sizeof(int), flags, nullptr);
  for (int i = 0; i < 200000; i++) ASSERT_NE(appendDynamicArrayItem(&i, a), nullptr);
  for (int i = 0; i < 200000; i += 997) ASSERT_EQ(*static_cast<int *>(getDynamicArrayItem(a, i)), i);
  int *base = static_cast<int *>(getDynamicArrayData(a->copyArray));
  EXPECT_EQ(getDynamicArrayItem(a, 199999), base + 199999);
  freeDynamicArray(a);
}

} // namespace
