// A dictionary of the caller's items kept in the order of a compare function, found by
// key or made on first use through callbacks. Three kinds share the interface: a
// red-black tree (the one in general use), a plain search tree and a sorted list.
#pragma once

#include <cstdint>

#include "core/node_pool.h"

enum : int { kDictionaryRedBlack = 1, kDictionaryList = 2 };  // any other kind: plain tree

// Negative when the item sorts before the key, positive after, 0 when it matches.
using DictionaryCompare = int (*)(const void *item, const void *key, void *context);
using DictionaryCreate = void *(*)(const void *key, void *context);
using DictionaryDestroy = void (*)(void *item, void *context);
using DictionaryItemFunction = int (*)(void *item, void *data);

// The colour has a field of its own, so items may be any pointer value.
struct DictionaryNode {
  void *item;
  DictionaryNode *link[2];  // left and right child; previous and next node in a list
  uint8_t red;
};

struct OrderedDictionary {
  DictionaryNode *root;  // the first node in a list
  NodePool *pool;        // null: nodes are allocated one by one
  DictionaryCompare compare;
  DictionaryCreate create;
  DictionaryDestroy destroy;
  int32_t count;
  uint8_t redBlack;
  uint8_t list;
};

OrderedDictionary *newDictionary(int kind, DictionaryCompare compare, DictionaryCreate create,
                                 DictionaryDestroy destroy, uint32_t perChunk, uint64_t chunkKB,
                                 uint32_t maxCount, int growChunks, int zeroNodes);
OrderedDictionary *freeDictionary(OrderedDictionary *dictionary, void *context);
void clearDictionary(OrderedDictionary *dictionary, void *context);
// The node whose item matches the key, made with create() when there is none; null
// when the node or the item cannot be made.
DictionaryNode *insertDictionaryItem(OrderedDictionary *dictionary, const void *key, void *context);
DictionaryNode *findDictionaryNode(const OrderedDictionary *dictionary, const void *key, void *context);
// 0 when removed, 1 when there is no such item.
int removeDictionaryItem(OrderedDictionary *dictionary, const void *key, void *context);
// Calls fn in key order until it returns non-zero, and returns that value (or 0).
// recursive clear walks with temporary threads instead of a stack; fn must not touch
// the dictionary during the walk.
int forEachDictionaryItem(OrderedDictionary *dictionary, DictionaryItemFunction fn, int recursive, void *data);
// Clears the destination and inserts every item of the source as a key; 0 ok, 1 when
// an insertion failed.
int copyDictionary(const OrderedDictionary *source, OrderedDictionary *destination, void *context);
DictionaryNode *getDictionaryRoot(const OrderedDictionary *dictionary);
int32_t getDictionaryCount(const OrderedDictionary *dictionary);
void *getDictionaryNodeItem(const OrderedDictionary *dictionary, const DictionaryNode *node);
