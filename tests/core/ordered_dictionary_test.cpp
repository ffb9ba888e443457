// Ordered dictionaries of all three kinds: key order, find-or-make, removal with the
// red-black rules checked, the threaded walk, copies, and pools with a maximum.
#include "core/ordered_dictionary.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <vector>

#include "core/memory.h"

namespace {

// Items are the unsigned keys themselves, so odd keys make odd item "addresses".
const void *key(uintptr_t k) { return reinterpret_cast<const void *>(k); }
// The inverse of key(): reads the number back out of the pointer, which is never dereferenced.
uintptr_t value(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Compares instead of subtracting, since an unsigned difference such as 1 - 2 wraps round and need
// not keep its sign as an int.
int compareKeys(const void *item, const void *k, void *) {
  return value(item) < value(k) ? -1 : (value(item) > value(k) ? 1 : 0);
}

// Shared by the callbacks below; created minus destroyed is the number of live items when both
// callbacks are installed.
int created = 0, destroyed = 0;
// Makes the key itself the item, so nothing is allocated. A null result means that creation
// failed, which is why the tests avoid inserting key 0.
void *copyKey(const void *k, void *) {
  created++;
  return const_cast<void *>(k);
}
void countDestroy(void *, void *) { destroyed++; }

// Returns 0 to keep the walk going; a nonzero result would end it.
int collect(void *item, void *data) {
  static_cast<std::vector<uintptr_t> *>(data)->push_back(value(item));
  return 0;
}

// Passes recursive on to the walk, so a test can require the same order from both ways of walking.
std::vector<uintptr_t> itemsOf(OrderedDictionary *d, int recursive = 0) {
  std::vector<uintptr_t> out;
  forEachDictionaryItem(d, collect, recursive, &out);
  return out;
}

// Checks the search order and, for the red-black kind, the colour rules; returns
// the black height.
int checkTree(const DictionaryNode *n, bool redBlack, const DictionaryNode *lo, const DictionaryNode *hi) {
  // An empty subtree counts as one black node.
  if (!n) return 1;
  // lo and hi are the nearest ancestors that bound this subtree, not just the parent. A 9 placed
  // right of 2 in the left subtree of 8 passes against 2 but fails against 8. The strict
  // comparison also rules out duplicates.
  if (lo) {
    EXPECT_GT(value(n->item), value(lo->item));
  }
  if (hi) {
    EXPECT_LT(value(n->item), value(hi->item));
  }
  if (redBlack && n->red) {
    for (const DictionaryNode *c : n->link) {
      EXPECT_TRUE(!c || !c->red) << "red node with a red child";
    }
  }
  int left = checkTree(n->link[0], redBlack, lo, n);
  int right = checkTree(n->link[1], redBlack, n, hi);
  if (redBlack) {
    EXPECT_EQ(left, right) << "black heights differ";
  }
  // A black node adds one to the height and a red one nothing: a black root with two red leaves
  // gives 1 + 1 = 2.
  return left + (n->red ? 0 : 1);
}

// Checks the structure after a change. In the list kind link[1] leads to the next node and link[0]
// back to the previous one; in the tree kinds they are the left and right children.
void checkDictionary(OrderedDictionary *d) {
  if (d->list) {
    int n = 0;
    for (DictionaryNode *p = d->root; p; p = p->link[1], n++) {
      if (p->link[1]) {
        EXPECT_EQ(p->link[1]->link[0], p);
        EXPECT_LT(value(p->item), value(p->link[1]->item));
      }
    }
    EXPECT_EQ(n, d->count);
    return;
  }
  if (d->redBlack && d->root) {
    EXPECT_FALSE(d->root->red);
  }
  checkTree(d->root, d->redBlack, nullptr, nullptr);
  EXPECT_EQ(static_cast<int>(itemsOf(d).size()), d->count);
}

class DictionaryTest : public ::testing::TestWithParam<int> {
protected:
  // The counters and the failure flag outlive a test, so each run starts by clearing them.
  void SetUp() override {
    created = destroyed = 0;
    clearAllocationFailure();
  }
};

TEST_P(DictionaryTest, InsertFindRemoveInKeyOrder) {
  OrderedDictionary *d = newDictionary(GetParam(), compareKeys, copyKey, countDestroy, 16, 16, 0, 1, 0);
  ASSERT_NE(d, nullptr);
  DictionaryNode *two = nullptr, *eight = nullptr;
  // 2 and 8 come twice, so eight insertions make six items; the create callback must not run for a
  // key already held.
  for (uintptr_t k : {8, 2, 5, 1, 7, 2, 8, 3}) {
    DictionaryNode *n = insertDictionaryItem(d, key(k), nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(value(getDictionaryNodeItem(d, n)), k);
    if (k == 2) {
      if (two) {
        EXPECT_EQ(n, two);  // the second insertion returns the existing node
      }
      two = n;
    }
    if (k == 8) {
      if (eight) {
        EXPECT_EQ(n, eight);
      }
      eight = n;
    }
    checkDictionary(d);
  }
  EXPECT_EQ(created, 6);
  EXPECT_EQ(getDictionaryCount(d), 6);
  EXPECT_EQ(itemsOf(d), (std::vector<uintptr_t>{1, 2, 3, 5, 7, 8}));
  EXPECT_EQ(itemsOf(d, 1), (std::vector<uintptr_t>{1, 2, 3, 5, 7, 8}));
  // Covers keys beyond both ends (0 and 9) and in the gaps (4 and 6).
  for (uintptr_t k = 0; k <= 9; k++) {
    bool present = k == 1 || k == 2 || k == 3 || k == 5 || k == 7 || k == 8;
    DictionaryNode *n = findDictionaryNode(d, key(k), nullptr);
    EXPECT_EQ(n != nullptr, present) << k;
    if (n) {
      EXPECT_EQ(value(n->item), k);
    }
  }
  // Removing an absent key returns 1 and must leave the count and the items alone.
  EXPECT_EQ(removeDictionaryItem(d, key(4), nullptr), 1);
  EXPECT_EQ(getDictionaryCount(d), 6);
  EXPECT_EQ(destroyed, 0);
  std::vector<uintptr_t> left = {1, 2, 3, 5, 7, 8};
  // Starts with an inner node: without rebalancing, 5 has the children 3 and 7 when it goes. The
  // structure is checked after each removal, down to the empty dictionary.
  for (uintptr_t k : {5, 7, 3, 2, 1, 8}) {
    EXPECT_EQ(removeDictionaryItem(d, key(k), nullptr), 0);
    left.erase(std::find(left.begin(), left.end(), k));
    checkDictionary(d);
    EXPECT_EQ(itemsOf(d), left);
  }
  EXPECT_EQ(destroyed, 6);
  EXPECT_EQ(getDictionaryRoot(d), nullptr);
  EXPECT_EQ(removeDictionaryItem(d, key(1), nullptr), 1);
  freeDictionary(d, nullptr);
}

TEST_P(DictionaryTest, WalkStopsAndLeavesLinksAsTheyWere) {
  OrderedDictionary *d = newDictionary(GetParam(), compareKeys, copyKey, nullptr, 0, 0, 0, 0, 0);
  for (uintptr_t k : {40, 20, 60, 10, 30, 50, 70, 25}) insertDictionaryItem(d, key(k), nullptr);
  // Snapshot every node's links.
  std::vector<std::pair<DictionaryNode *, std::pair<DictionaryNode *, DictionaryNode *>>> links;
  std::vector<DictionaryNode *> todo{d->root};
  // Following both links of a list would go back and forth between neighbours without end, so the
  // list is recorded by its forward links instead.
  if (d->list) todo.clear();
  for (DictionaryNode *p = d->list ? d->root : nullptr; p; p = p->link[1]) links.push_back({p, {p->link[0], p->link[1]}});
  while (!todo.empty()) {
    DictionaryNode *p = todo.back();
    todo.pop_back();
    if (!p) continue;
    links.push_back({p, {p->link[0], p->link[1]}});
    todo.push_back(p->link[0]);
    todo.push_back(p->link[1]);
  }
  int calls = 0;
  // Stops at the second item. The walk must return the callback's 1, make no further call, and
  // still put back any link it changed on the way.
  auto stopAtSecond = [](void *, void *data) { return ++*static_cast<int *>(data) == 2 ? 1 : 0; };
  EXPECT_EQ(forEachDictionaryItem(d, stopAtSecond, 0, &calls), 1);
  EXPECT_EQ(calls, 2);
  calls = 0;
  EXPECT_EQ(forEachDictionaryItem(d, stopAtSecond, 1, &calls), 1);
  EXPECT_EQ(calls, 2);
  for (auto &[node, pair] : links) {
    EXPECT_EQ(node->link[0], pair.first);
    EXPECT_EQ(node->link[1], pair.second);
  }
  // A copy through the destination's create callback has the same items.
  OrderedDictionary *copy = newDictionary(GetParam(), compareKeys, copyKey, nullptr, 4, 0, 0, 1, 1);
  // This item must be gone after the copy, which replaces what the destination held.
  insertDictionaryItem(copy, key(99), nullptr);
  EXPECT_EQ(copyDictionary(d, copy, nullptr), 0);
  EXPECT_EQ(itemsOf(copy), itemsOf(d));
  checkDictionary(copy);
  freeDictionary(copy, nullptr);
  freeDictionary(d, nullptr);
}

TEST_P(DictionaryTest, RandomOperationsMatchAModel) {
  OrderedDictionary *d = newDictionary(GetParam(), compareKeys, copyKey, countDestroy, 0, 8, 0, 1, 0);
  std::set<uintptr_t> model;
  // The fixed seed repeats the same sequence in each run. With 300 keys and 4000 steps, repeated
  // insertions and removals of absent keys both occur often.
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; step++) {
    uintptr_t k = rng() % 300 + 1;  // 0 would be a null item
    if (rng() % 2) {
      ASSERT_NE(insertDictionaryItem(d, key(k), nullptr), nullptr);
      model.insert(k);
    } else {
      // The set's erase returns 1 for a key it held, where the dictionary returns 0, so the
      // expected result is turned round.
      ASSERT_EQ(removeDictionaryItem(d, key(k), nullptr), model.erase(k) ? 0 : 1);
    }
    if (step % 200 == 0) checkDictionary(d);
  }
  EXPECT_EQ(itemsOf(d), std::vector<uintptr_t>(model.begin(), model.end()));
  int live = created - destroyed;
  EXPECT_EQ(live, static_cast<int>(model.size()));
  // Clearing must destroy each item still held, which brings the two counters level.
  clearDictionary(d, nullptr);
  EXPECT_EQ(created, destroyed);
  EXPECT_EQ(getDictionaryCount(d), 0);
  freeDictionary(d, nullptr);
}

// Runs each parameterized test for all three kinds; with 0 the colour and list checks are skipped
// and the search order is still checked.
INSTANTIATE_TEST_SUITE_P(Kinds, DictionaryTest, ::testing::Values(kDictionaryRedBlack, kDictionaryList, 0));

TEST(DictionaryPool, MaximumCountStopsInsertionWithoutFailure) {
  clearAllocationFailure();
  OrderedDictionary *d = newDictionary(kDictionaryRedBlack, compareKeys, copyKey, nullptr, 0, 32, 3, 0, 0);
  for (uintptr_t k = 1; k <= 3; k++) ASSERT_NE(insertDictionaryItem(d, key(k), nullptr), nullptr);
  // The pool's maximum is 3, so a fourth insertion returns null. That is an expected end of supply
  // and must not set the allocation failure flag.
  EXPECT_EQ(insertDictionaryItem(d, key(4), nullptr), nullptr);
  EXPECT_FALSE(allocationFailed());
  EXPECT_EQ(getDictionaryCount(d), 3);
  freeDictionary(d, nullptr);
}

// When the create callback returns null, the insertion must fail without leaving a node in the
// tree or raising the count; a linked node would hold a null item that later comparisons read as
// key 0.
TEST(DictionaryCreate, FailedCreateLeavesNothingBehind) {
  auto refuse = [](const void *, void *) -> void * { return nullptr; };
  OrderedDictionary *d = newDictionary(kDictionaryRedBlack, compareKeys, refuse, nullptr, 0, 0, 0, 0, 0);
  EXPECT_EQ(insertDictionaryItem(d, key(1), nullptr), nullptr);
  EXPECT_EQ(getDictionaryCount(d), 0);
  EXPECT_EQ(getDictionaryRoot(d), nullptr);
  freeDictionary(d, nullptr);
}

} // namespace
