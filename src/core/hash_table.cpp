// Hash index with array-chained buckets: see hash_table.h.
#include "core/hash_table.h"

#include <cstring>

#include "core/memory.h"

namespace {

// linkHashEntry calls this only after any growth of the links, so it never uses a pointer taken
// before a reserve.
uint32_t *linkArray(const HashTable *t) { return static_cast<uint32_t *>(getDynamicArrayData(t->links)); }

// Rounds down: 100 gives 64, and 0 stays 0. Comparing with x / 2 keeps the doubling from
// overflowing near the top of the range.
uint32_t largestPowerOfTwoUpTo(uint32_t x) {
  if (x == 0) return 0;
  uint32_t p = 1;
  while (p <= x / 2) p *= 2;
  return p;
}

uint32_t hashOfKind(const void *key, uint32_t length, const HashTable *table) {
  return hashBytes(table->kind, key, length);
}

} // namespace

// Arithmetic wraps at 32 bits, and bytes are read as unsigned so that the result does not depend
// on the sign of char. For kHashSdbm, "ab" gives 97 x 65599 + 98 = 6363201.
uint32_t hashBytes(uint32_t kind, const void *key, uint32_t length) {
  const auto *c = static_cast<const unsigned char *>(key);
  uint32_t h = 0;
  switch (kind) {
  case kHashSdbm:
    for (uint32_t i = 0; i < length; i++) h = h * 65599u + c[i];
    return h;
  case kHashRotate:
    for (uint32_t i = 0; i < length; i++) h = ((h << 4) | (h >> 28)) ^ c[i];
    return h;
  case kHashFnv1a:
    h = 2166136261u;
    for (uint32_t i = 0; i < length; i++) h = (h ^ c[i]) * 16777619u;
    return h;
  default:
    for (uint32_t i = 0; i < length; i++) {
      h += c[i];
      h += h << 10;
      h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
  }
}

HashTable *newHashTable(uint32_t minBuckets, uint32_t expectedEntries, uint32_t kind, HashFunction userHash) {
  auto *t = static_cast<HashTable *>(allocateMemory(sizeof(HashTable)));
  if (!t) return nullptr;
  uint32_t buckets = largestPowerOfTwoUpTo(expectedEntries);
  // With 100 entries expected, a minimum of 10 gives 64 buckets, but a minimum of 100 gives 100.
  // The count need not be a power of two, so hashBucketOf takes a remainder, not a mask.
  if (buckets < minBuckets) buckets = minBuckets;
  if (buckets == 0) buckets = 1;  // a table without buckets could hold nothing
  t->bucketCount = buckets;
  t->expectedEntries = expectedEntries;
  t->kind = kind;
  if (kind == kHashUser)
    t->hash = userHash;
  else if (kind >= kHashNone)
    t->hash = nullptr;
  else
    t->hash = hashOfKind;
  t->heads = allocateArrayOf<uint32_t>(buckets);
  t->links = newDynamicArray(expectedEntries, expectedEntries, sizeof(uint32_t), 0, nullptr);
  if (!t->heads || !t->links) {
    freeHashTable(t);
    return nullptr;
  }
  return t;
}

int freeHashTable(HashTable *table) {
  if (!table) return 0;
  freeDynamicArray(table->links);
  freeMemory(table->heads);
  freeMemory(table);
  return 0;
}

void clearHashTable(HashTable *table) {
  if (!table) return;
  std::memset(table->heads, 0, uint64_t(table->bucketCount) * sizeof(uint32_t));
  uint32_t used = getDynamicArrayCount(table->links);
  // Covers the links in use and those expected, whichever is more, but stays within the capacity
  // so that the memset cannot run past the array.
  uint32_t n = used > table->expectedEntries ? used : table->expectedEntries;
  uint32_t capacity = getDynamicArrayCapacity(table->links);
  if (n > capacity) n = capacity;
  if (n) std::memset(linkArray(table), 0, uint64_t(n) * sizeof(uint32_t));
  setDynamicArrayCount(table->links, 0);
  table->cursor = 0;
}

uint32_t hashBucketOf(const void *key, uint32_t length, const HashTable *table) {
  // Without a hash function every key falls in bucket 0.
  if (!table->hash) return 0;
  return table->hash(key, length, table) % table->bucketCount;
}

uint32_t hashBucketOfText(const char *text, const HashTable *table) {
  // The terminating null is not hashed, so lookups by text and by explicit length agree.
  return hashBucketOf(text, static_cast<uint32_t>(std::strlen(text)), table);
}

void linkHashEntry(uint32_t entry, uint32_t bucket, HashTable *table) {
  if (entry == 0 || bucket >= table->bucketCount) return;
  DynamicArray *links = table->links;
  if (getDynamicArrayCount(links) < entry) {
    // Grow the links geometrically so that linking entries one by one past the
    // expected number stays amortised constant time.
    uint32_t capacity = getDynamicArrayCapacity(links);
    if (capacity < entry) {
      // Doubled in 64 bits so that it cannot wrap. From capacity 8, entry 9 asks for 16 links and
      // entry 40 asks for 40.
      uint64_t target = uint64_t(capacity) * 2;
      if (target < entry) target = entry;
      if (target > UINT32_MAX) target = UINT32_MAX;
      if (reserveDynamicArray(links, static_cast<uint32_t>(target)) != 0) return;
    }
    if (setDynamicArrayCount(links, entry) != 0) return;
  }
  uint32_t *link = linkArray(table);
  link[entry - 1] = 0;
  // The slot is either the bucket head or a link, so one store serves empty and filled buckets.
  // With 3 and 7 chained, adding 9 walks from the head through link[2] to link[6] and writes 9
  // there.
  uint32_t *slot = &table->heads[bucket];
  while (*slot && *slot != entry) slot = &link[*slot - 1];  // relinking never loops
  *slot = entry;
}

// The walk's place is kept in the table, so a second walk begun inside it would displace the
// first; getHashBucketHead and getHashChainNextOf leave the cursor alone.
uint32_t getHashBucketFirst(HashTable *table, uint32_t bucket) {
  table->cursor = bucket < table->bucketCount ? table->heads[bucket] : 0;
  return table->cursor;
}

uint32_t getHashChainNext(HashTable *table) {
  table->cursor = getHashChainNextOf(table, table->cursor);
  return table->cursor;
}

uint32_t getHashChainNextOf(const HashTable *table, uint32_t entry) {
  // Entry 0 ends a chain, so stepping on past the end keeps giving 0.
  if (entry == 0 || entry > getDynamicArrayCount(table->links)) return 0;
  return linkArray(table)[entry - 1];
}

uint32_t getHashBucketHead(const HashTable *table, uint32_t bucket) {
  return bucket < table->bucketCount ? table->heads[bucket] : 0;
}

uint32_t getHashBucketCount(const HashTable *table) { return table->bucketCount; }
int reserveHashLinks(HashTable *table, uint32_t n) { return reserveDynamicArray(table->links, n); }
int setHashLinkCount(HashTable *table, uint32_t n) { return setDynamicArrayCount(table->links, n); }
