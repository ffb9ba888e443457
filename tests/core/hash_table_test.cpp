// Hash tables: bucket counts, every hash kind against reference values, and chains
// that stay intact when far more entries are linked than expected.
#include "core/hash_table.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(HashTable, BucketCounts) {
  struct Case {
    uint32_t minimum, expected, buckets;
  } cases[] = {{1024, 1000, 1024}, {1, 1000, 512}, {0, 0, 1}, {0, 1, 1}, {3, 2, 3}, {0, 4096, 4096}};
  for (const Case &c : cases) {
    HashTable *t = newHashTable(c.minimum, c.expected, kHashFnv1a, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(getHashBucketCount(t), c.buckets) << c.minimum << " " << c.expected;
    freeHashTable(t);
  }
}

uint32_t firstByte(const void *key, uint32_t length, const HashTable *) {
  return length ? static_cast<const unsigned char *>(key)[0] : 0;
}

TEST(HashTable, HashKinds) {
  // Reference values computed once in python: 97 x 65599 + 98; (97 <<< 4) ^ 98; FNV-1a
  // of the empty key is its offset basis; Jenkins one-at-a-time of "a" is 0xca2e9442.
  EXPECT_EQ(hashBytes(kHashSdbm, "ab", 2), 6363201u);
  EXPECT_EQ(hashBytes(kHashRotate, "ab", 2), 1650u);
  EXPECT_EQ(hashBytes(kHashFnv1a, "", 0), 2166136261u);
  EXPECT_EQ(hashBytes(kHashFnv1a, "a", 1), 0xe40c292cu);
  EXPECT_EQ(hashBytes(kHashJenkins, "a", 1), 0xca2e9442u);
  EXPECT_EQ(hashBytes(4, "a", 1), 0xca2e9442u);
  EXPECT_EQ(hashBytes(99, "a", 1), 0xca2e9442u);
  // The rotation keeps the high bits: 9 bytes push the first one round the word.
  uint32_t h = 0;
  const char *nine = "ABCDEFGHI";
  for (int i = 0; i < 9; i++) h = ((h << 4) | (h >> 28)) ^ static_cast<unsigned char>(nine[i]);
  EXPECT_EQ(hashBytes(kHashRotate, nine, 9), h);

  HashTable *user = newHashTable(10, 0, kHashUser, firstByte);
  EXPECT_EQ(hashBucketOfText("z", user), 122u % 10);
  freeHashTable(user);
  HashTable *none = newHashTable(8, 0, kHashNone, firstByte);
  EXPECT_EQ(hashBucketOfText("z", none), 0u);
  freeHashTable(none);
  HashTable *sdbm = newHashTable(1000, 0, kHashSdbm, nullptr);
  EXPECT_EQ(hashBucketOf("ab", 2, sdbm), 6363201u % 1000);
  EXPECT_EQ(hashBucketOfText("ab", sdbm), 6363201u % 1000);
  freeHashTable(sdbm);
}

// Stores words in a vector and indexes them; returns the entry number (from 1).
uint32_t lookupOrAdd(HashTable *t, std::vector<std::string> &words, const std::string &w) {
  uint32_t bucket = hashBucketOfText(w.c_str(), t);
  for (uint32_t e = getHashBucketFirst(t, bucket); e; e = getHashChainNext(t))
    if (words[e - 1] == w) return e;
  words.push_back(w);
  linkHashEntry(static_cast<uint32_t>(words.size()), bucket, t);
  return static_cast<uint32_t>(words.size());
}

TEST(HashTable, ChainsStayIntactBeyondTheExpectedEntries) {
  for (uint32_t kind : {0u, 1u, 2u, 3u}) {
    HashTable *t = newHashTable(4, 8, kind, nullptr);  // far more entries than expected
    std::vector<std::string> words;
    for (int i = 0; i < 2000; i++) EXPECT_EQ(lookupOrAdd(t, words, "w" + std::to_string(i)), uint32_t(i + 1));
    for (int i = 0; i < 2000; i++) EXPECT_EQ(lookupOrAdd(t, words, "w" + std::to_string(i)), uint32_t(i + 1));
    EXPECT_EQ(words.size(), 2000u);
    // Every entry sits in exactly one chain, in increasing order.
    std::vector<int> seen(2001, 0);
    for (uint32_t b = 0; b < getHashBucketCount(t); b++) {
      uint32_t previous = 0;
      for (uint32_t e = getHashBucketHead(t, b); e; e = getHashChainNextOf(t, e)) {
        EXPECT_GT(e, previous);
        previous = e;
        seen[e]++;
      }
    }
    for (int e = 1; e <= 2000; e++) EXPECT_EQ(seen[e], 1) << e;
    // Growth was geometric, not one entry at a time.
    EXPECT_LT(getDynamicArrayCapacity(t->links), 4096u);
    EXPECT_GE(getDynamicArrayCapacity(t->links), 2000u);

    clearHashTable(t);
    for (uint32_t b = 0; b < getHashBucketCount(t); b++) EXPECT_EQ(getHashBucketHead(t, b), 0u);
    words.clear();
    EXPECT_EQ(lookupOrAdd(t, words, "again"), 1u);
    EXPECT_EQ(lookupOrAdd(t, words, "more"), 2u);
    EXPECT_EQ(lookupOrAdd(t, words, "again"), 1u);
    freeHashTable(t);
  }
}

TEST(HashTable, CursorAndChainSteps) {
  HashTable *t = newHashTable(2, 0, kHashNone, nullptr);
  linkHashEntry(1, 1, t);
  linkHashEntry(2, 1, t);
  linkHashEntry(3, 0, t);
  linkHashEntry(4, 1, t);
  linkHashEntry(4, 1, t);  // linking an entry twice does not make a loop
  EXPECT_EQ(getHashBucketFirst(t, 1), 1u);
  EXPECT_EQ(getHashChainNextOf(t, 1), 2u);
  EXPECT_EQ(t->cursor, 1u);
  EXPECT_EQ(getHashChainNext(t), 2u);
  EXPECT_EQ(getHashChainNext(t), 4u);
  EXPECT_EQ(getHashChainNext(t), 0u);
  EXPECT_EQ(getHashChainNext(t), 0u);
  EXPECT_EQ(getHashChainNextOf(t, 0), 0u);
  EXPECT_EQ(getHashBucketHead(t, 0), 3u);
  EXPECT_EQ(reserveHashLinks(t, 100), 0);
  EXPECT_EQ(setHashLinkCount(t, 10), 0);
  EXPECT_EQ(getDynamicArrayCount(t->links), 10u);
  EXPECT_EQ(freeHashTable(t), 0);
  EXPECT_EQ(freeHashTable(nullptr), 0);
  clearHashTable(nullptr);
}

} // namespace
