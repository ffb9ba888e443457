// Ordered dictionaries over red-black trees, plain search trees or sorted lists: see
// ordered_dictionary.h.
#include "core/ordered_dictionary.h"

#include "core/memory.h"
#include "core/red_black_tree.h"

namespace {

// The colour access handed to the rbtree templates, which are told separately through d->redBlack
// whether to balance.
struct NodeTraits {
  static bool isRed(const DictionaryNode *n) { return n->red != 0; }
  static void setRed(DictionaryNode *n, bool red) { n->red = red ? 1 : 0; }
};

// Takes the node first and the item second, so a failed create only has a node to give back. A
// null from create counts as failure, so no node with a null item gets into the dictionary this
// way.
DictionaryNode *makeNode(OrderedDictionary *d, const void *key, void *context) {
  auto *node = static_cast<DictionaryNode *>(d->pool ? allocateFromNodePool(d->pool)
                                                     : allocateMemory(sizeof(DictionaryNode)));
  if (!node) return nullptr;
  node->item = d->create(key, context);
  node->link[0] = node->link[1] = nullptr;
  // A new node starts red in a red-black tree and 0 in the other two kinds.
  node->red = d->redBlack;
  if (!node->item) {
    if (d->pool)
      releaseToNodePool(d->pool, node);
    else
      freeMemory(node);
    return nullptr;
  }
  return node;
}

void giveBack(OrderedDictionary *d, DictionaryNode *node) {
  if (d->pool)
    releaseToNodePool(d->pool, node);
  else
    freeMemory(node);
}

// Without a destroy callback the items are left alone and stay the caller's to release.
void destroyItem(OrderedDictionary *d, void *item, void *context) {
  if (d->destroy && item) d->destroy(item, context);
}

// The stack depth follows the height of the tree, which in a plain tree filled in sorted order
// equals the item count.
int walkRecursive(DictionaryNode *n, DictionaryItemFunction fn, void *data) {
  if (!n) return 0;
  if (int rc = walkRecursive(n->link[0], fn, data)) return rc;
  if (int rc = fn(n->item, data)) return rc;
  return walkRecursive(n->link[1], fn, data);
}

// Morris traversal: threads each left subtree's rightmost node to its successor for
// the time of the walk. After fn has stopped the walk still runs on, only to remove
// every thread.
int walkThreaded(DictionaryNode *current, DictionaryItemFunction fn, void *data) {
  // With 2 above 1 and 3, the walk threads 1 to 2, visits 1, follows the thread back to 2, removes
  // it, visits 2 and goes on to 3.
  int rc = 0;
  while (current) {
    if (!current->link[0]) {
      if (!rc) rc = fn(current->item, data);
      current = current->link[1];
      continue;
    }
    DictionaryNode *before = current->link[0];
    while (before->link[1] && before->link[1] != current) before = before->link[1];
    // A null right link means the left subtree is still to be walked; a link to current means it
    // has just been finished.
    if (!before->link[1]) {
      before->link[1] = current;
      current = current->link[0];
    } else {
      before->link[1] = nullptr;
      if (!rc) rc = fn(current->item, data);
      current = current->link[1];
    }
  }
  return rc;
}

struct CopyContext {
  OrderedDictionary *destination;
  void *context;
};

// The item itself is passed as the key, so the destination's compare and create must accept an
// item in that role.
int insertAsKey(void *item, void *data) {
  auto *copy = static_cast<CopyContext *>(data);
  return insertDictionaryItem(copy->destination, item, copy->context) ? 0 : 1;
}

} // namespace

OrderedDictionary *newDictionary(int kind, DictionaryCompare compare, DictionaryCreate create,
                                 DictionaryDestroy destroy, uint32_t perChunk, uint64_t chunkKB,
                                 uint32_t maxCount, int growChunks, int zeroNodes) {
  // Only some fields are set below: root, count and, when no pool is asked for, pool keep what
  // allocateMemory returned, so they rely on zeroed memory.
  auto *d = static_cast<OrderedDictionary *>(allocateMemory(sizeof(OrderedDictionary)));
  if (!d) return nullptr;
  d->compare = compare;
  d->create = create;
  d->destroy = destroy;
  d->redBlack = kind == kDictionaryRedBlack;
  d->list = kind == kDictionaryList;
  if (perChunk || chunkKB) {
    d->pool = newNodePool(sizeof(DictionaryNode), perChunk, chunkKB, maxCount, zeroNodes, growChunks);
    if (!d->pool || allocationFailed()) return freeDictionary(d, nullptr);
  }
  return d;
}

OrderedDictionary *freeDictionary(OrderedDictionary *d, void *context) {
  if (!d) return nullptr;
  // With a pool and no destroy callback there is nothing to do per item, so the walk is skipped
  // and the nodes go with their pool.
  if (d->destroy || !d->pool) clearDictionary(d, context);
  freeNodePool(d->pool);
  return static_cast<OrderedDictionary *>(freeMemory(d));
}

void clearDictionary(OrderedDictionary *d, void *context) {
  if (!d) return;
  DictionaryNode *n = d->root;
  if (d->list) {
    while (n) {
      DictionaryNode *next = n->link[1];
      destroyItem(d, n->item, context);
      giveBack(d, n);
      n = next;
    }
  } else {
    // Flatten by right rotations while giving the nodes back: no stack needed.
    while (n) {
      // The left child moves above n and n takes over its right subtree, which keeps the order.
      // Items are therefore destroyed in key order. The root still points at the old tree until
      // the end, so destroy must not use the dictionary.
      if (DictionaryNode *l = n->link[0]) {
        n->link[0] = l->link[1];
        l->link[1] = n;
        n = l;
      } else {
        DictionaryNode *next = n->link[1];
        destroyItem(d, n->item, context);
        giveBack(d, n);
        n = next;
      }
    }
  }
  d->root = nullptr;
  d->count = 0;
}

DictionaryNode *insertDictionaryItem(OrderedDictionary *d, const void *key, void *context) {
  if (d->list) {
    DictionaryNode *previous = nullptr, *n = d->root;
    for (; n; previous = n, n = n->link[1]) {
      int c = d->compare(n->item, key, context);
      if (c == 0) return n;
      // The first item after the key marks the place: adding 20 to 10, 30 stops with previous at
      // 10 and n at 30.
      if (c > 0) break;
    }
    DictionaryNode *made = makeNode(d, key, context);
    if (!made) return nullptr;
    made->link[0] = previous;
    made->link[1] = n;
    if (n) n->link[0] = made;
    if (previous)
      previous->link[1] = made;
    else
      d->root = made;
    d->count++;
    return made;
  }
  DictionaryNode *made = nullptr;
  DictionaryNode *result = rbtree::insertTopDown<NodeTraits>(
      d->root, d->redBlack != 0,
      [&](DictionaryNode *n) {
        int c = d->compare(n->item, key, context);
        // Compare judges the item against the key, so a negative result means the key lies to the
        // right (1); -1 reports a match.
        return c == 0 ? -1 : (c < 0 ? 1 : 0);
      },
      [&]() { return made = makeNode(d, key, context); });
  // A match leaves made null, so only a node created by this call is counted.
  if (result && result == made) d->count++;
  return result;
}

DictionaryNode *findDictionaryNode(const OrderedDictionary *d, const void *key, void *context) {
  if (d->list) {
    for (DictionaryNode *n = d->root; n; n = n->link[1])
      if (d->compare(n->item, key, context) == 0) return n;
    return nullptr;
  }
  DictionaryNode *n = d->root;
  while (n) {
    int c = d->compare(n->item, key, context);
    if (c == 0) return n;
    n = n->link[c < 0 ? 1 : 0];
  }
  return nullptr;
}

int removeDictionaryItem(OrderedDictionary *d, const void *key, void *context) {
  if (!d->root) return 1;
  if (d->list) {
    DictionaryNode *n = findDictionaryNode(d, key, context);
    if (!n) return 1;
    destroyItem(d, n->item, context);
    if (n->link[0])
      n->link[0]->link[1] = n->link[1];
    else
      d->root = n->link[1];
    if (n->link[1]) n->link[1]->link[0] = n->link[0];
    giveBack(d, n);
    d->count--;
    return 0;
  }
  int lastCompare = 0;
  bool removed = rbtree::removeTopDown<NodeTraits>(
      d->root, d->redBlack != 0,
      [&](DictionaryNode *n) {
        // The result is kept for the match test below, which saves a second compare but needs this
        // step to run first on the same node. Equality steps left, so a descent continuing past
        // the match heads for the next smaller item.
        lastCompare = d->compare(n->item, key, context);
        return lastCompare < 0 ? 1 : 0;
      },
      [&](DictionaryNode *) { return lastCompare == 0; },
      [&](DictionaryNode *matched, DictionaryNode *last) {
        // The matched node stays and takes over the last node's item; then the last node is given
        // back without destroying that item. Node pointers held by a caller may thus show another
        // item, or be gone, after a removal.
        destroyItem(d, matched->item, context);
        matched->item = last->item;
      },
      [&](DictionaryNode *n) { giveBack(d, n); });
  if (!removed) return 1;
  d->count--;
  return 0;
}

int forEachDictionaryItem(OrderedDictionary *d, DictionaryItemFunction fn, int recursive, void *data) {
  if (d->list) {
    for (DictionaryNode *n = d->root; n; n = n->link[1])
      if (int rc = fn(n->item, data)) return rc;
    return 0;
  }
  return recursive ? walkRecursive(d->root, fn, data) : walkThreaded(d->root, fn, data);
}

int copyDictionary(const OrderedDictionary *source, OrderedDictionary *destination, void *context) {
  // Clearing the destination would otherwise empty the source as well.
  if (source == destination) return 0;
  clearDictionary(destination, context);
  // Items arrive in the source's order, so a plain tree with the same ordering becomes one long
  // right-hand chain. A failed insertion stops the copy and leaves the items inserted so far.
  CopyContext copy{destination, context};
  // The threaded walk puts back every link it changes, so the source is unchanged.
  return forEachDictionaryItem(const_cast<OrderedDictionary *>(source), insertAsKey, 0, &copy);
}

DictionaryNode *getDictionaryRoot(const OrderedDictionary *d) { return d->root; }
int32_t getDictionaryCount(const OrderedDictionary *d) { return d->count; }
void *getDictionaryNodeItem(const OrderedDictionary *, const DictionaryNode *node) {
  return node ? node->item : nullptr;
}
