// A hash index over entries that the caller keeps elsewhere (usually in a DynamicArray):
// keys map to buckets, and each bucket chains entry numbers (from 1) through an array
// of links. The caller compares keys itself.
#pragma once

#include <cstdint>

#include "core/dynamic_array.h"

struct HashTable;
using HashFunction = uint32_t (*)(const void *key, uint32_t length, const HashTable *table);

// Hash kinds; 0, 4 and every value not listed are Jenkins one-at-a-time; 6 and above
// mean the caller finds buckets itself.
enum : uint32_t {
  kHashJenkins = 0,
  kHashSdbm = 1,     // h x 65599 + c
  kHashRotate = 2,   // (h rotated left 4) XOR c
  kHashFnv1a = 3,
  kHashUser = 5,
  kHashNone = 6,
};

struct HashTable {
  uint32_t *heads;      // first entry of each bucket, 0 for an empty bucket
  DynamicArray *links;  // links[e - 1]: the entry after e in its chain, 0 at the end
  uint32_t bucketCount;
  uint32_t expectedEntries;
  uint32_t cursor;      // entry reached by the last chain step
  uint32_t kind;
  HashFunction hash;    // null when the caller finds buckets itself
};

// At least one bucket, whatever the arguments.
HashTable *newHashTable(uint32_t minBuckets, uint32_t expectedEntries, uint32_t kind, HashFunction userHash);
int freeHashTable(HashTable *table);
void clearHashTable(HashTable *table);
uint32_t hashBytes(uint32_t kind, const void *key, uint32_t length);
uint32_t hashBucketOf(const void *key, uint32_t length, const HashTable *table);
uint32_t hashBucketOfText(const char *text, const HashTable *table);
// Adds entry e (from 1) at the end of the bucket's chain.
void linkHashEntry(uint32_t entry, uint32_t bucket, HashTable *table);
uint32_t getHashBucketFirst(HashTable *table, uint32_t bucket);
uint32_t getHashChainNext(HashTable *table);
uint32_t getHashChainNextOf(const HashTable *table, uint32_t entry);
uint32_t getHashBucketHead(const HashTable *table, uint32_t bucket);
uint32_t getHashBucketCount(const HashTable *table);
int reserveHashLinks(HashTable *table, uint32_t n);
int setHashLinkCount(HashTable *table, uint32_t n);
