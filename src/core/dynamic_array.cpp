// The growable array with inline, pointer and owning forms: see dynamic_array.h.
#include "core/dynamic_array.h"

#include <cstring>

#include "core/memory.h"

namespace {

// The two flag bits sort arrays into three kinds: without the pointers bit the elements lie in
// data itself; with that bit alone data holds the caller's pointers; with both bits data holds
// pointers to copies kept in copyArray or copyChunks. The copies bit alone proves nothing, since
// inline arrays carry it too, so owning needs both.
bool isInline(const DynamicArray *a) { return !(a->flags & kDynamicArrayPointers); }
bool isOwning(const DynamicArray *a) {
  return (a->flags & (kDynamicArrayPointers | kDynamicArrayCopies)) == (kDynamicArrayPointers | kDynamicArrayCopies);
}
bool ownsCopyArray(const DynamicArray *a) { return isOwning(a) && a->copyArray; }
bool ownsCopyChunks(const DynamicArray *a) { return isOwning(a) && a->copyChunks; }

void **pointers(const DynamicArray *a) { return static_cast<void **>(a->data); }
char *bytes(const DynamicArray *a) { return static_cast<char *>(a->data); }

// A new element is a copy of the item, or zeros without one.
void fillElement(void *slot, const void *item, size_t size) {
  if (item)
    std::memcpy(slot, item, size);
  else
    std::memset(slot, 0, size);
}

// Reallocates the store to exactly n elements, zeroing the new tail.
int resizeStore(DynamicArray *a, uint32_t n) {
  // The new block goes through a local pointer, and data and capacity are stored only after
  // success, so a failed resize leaves the record as it was.
  if (n == a->capacity) return 0;
  void *data = a->data;
  if (resizeArray(&data, n, a->elemSize, a->capacity) != 0) return 1;
  a->data = data;
  a->capacity = n;
  return 0;
}

// Grows the capacity c to at least n: c + increment (2c without one), raised to n.
int growFor(DynamicArray *a, uint32_t n) {
  if (a->capacity >= n) return 0;
  uint64_t c = a->capacity;
  // The sum is made in 64 bits so that doubling a large capacity cannot wrap before the clamp.
  // With capacity 4, no increment and n = 5 the result is 8; from capacity 0 doubling gives 0,
  // which the next line raises to n.
  uint64_t grown = a->increment ? c + a->increment : 2 * c;
  if (grown < n) grown = n;
  if (grown > UINT32_MAX) grown = UINT32_MAX;
  return resizeStore(a, static_cast<uint32_t>(grown));
}

// Points every element of a copy-array owner at its copy: base + i x copy size.
void rebuildPointers(DynamicArray *a) {
  char *base = bytes(a->copyArray);
  uint64_t size = a->copyArray->elemSize;
  for (uint32_t i = 0; i < a->count; i++) pointers(a)[i] = base + i * size;
}

// Grows the copy array and rebuilds the pointers only when the copies moved.
template <class Grow> int growCopies(DynamicArray *a, Grow grow) {
  // The old address is taken before growing because every stored pointer is an absolute address
  // into that block. If the block moves, all of them must be renewed before anybody reads an
  // element.
  void *oldBase = a->copyArray->data;
  if (grow(a->copyArray) != 0) return 1;
  if (a->copyArray->data != oldBase) rebuildPointers(a);
  return 0;
}

// ---- chunked copy store ----

bool addCopyChunk(DynamicArrayChunkStore *store, uint32_t first, uint32_t last) {
  uint32_t n = last - first + 1;
  // The size check comes before the multiplication below, and the chunk is linked only when both
  // allocations have succeeded, so a failure leaves the list unchanged.
  if (checkArraySize(n, store->copySize) != 0) return false;
  auto *chunk = static_cast<DynamicArrayChunk *>(allocateMemory(sizeof(DynamicArrayChunk)));
  if (!chunk) return false;
  chunk->data = static_cast<char *>(allocateMemory(uint64_t(n) * store->copySize));
  if (!chunk->data) {
    freeMemory(chunk);
    return false;
  }
  chunk->firstIndex = first;
  chunk->lastIndex = last;
  if (store->last)
    store->last->next = chunk;
  else
    store->first = chunk;
  store->last = chunk;
  return true;
}

// Chunks are added end to end from element 0, so the last index plus one is the number of elements
// that have a slot, used or not.
uint32_t coveredCount(const DynamicArrayChunkStore *store) { return store->last ? store->last->lastIndex + 1 : 0; }

// The slot of element n's copy; chunks are added to cover the capacity when needed.
char *copySlot(DynamicArray *a, uint32_t n) {
  DynamicArrayChunkStore *store = a->copyChunks;
  uint32_t covered = coveredCount(store);
  // The pointer array must already have grown, because its capacity sets the size of the new
  // chunk. If slots 0 to 3 exist and the capacity has just gone from 4 to 8, adding element 4
  // makes one chunk for elements 4 to 7, and the next three additions allocate nothing.
  if (covered <= n && !addCopyChunk(store, covered, a->capacity > n ? a->capacity - 1 : n)) return nullptr;
  // Appending mostly continues in the chunk used last. After removals that chunk may begin above
  // n, and as the links only run forward the search must then restart at the first chunk.
  DynamicArrayChunk *chunk = store->recent && store->recent->firstIndex <= n ? store->recent : store->first;
  while (chunk->lastIndex < n) chunk = chunk->next;
  store->recent = chunk;
  // Slots are handed out in ascending order, so the position of the newest one also gives the
  // number in use.
  chunk->used = n - chunk->firstIndex + 1;
  return chunk->data + uint64_t(n - chunk->firstIndex) * store->copySize;
}

bool insideCopyStore(const DynamicArray *a, const void *p) {
  const char *q = static_cast<const char *>(p);
  if (a->copyArray) {
    const char *base = bytes(a->copyArray);
    // The range spans the capacity, not the count, so a pointer to a slot that is no longer in use
    // is still recognised as the array's own.
    return base && q >= base && q < base + uint64_t(a->copyArray->capacity) * a->copyArray->elemSize;
  }
  if (a->copyChunks)
    for (const DynamicArrayChunk *c = a->copyChunks->first; c; c = c->next)
      if (q >= c->data && q < c->data + uint64_t(c->lastIndex - c->firstIndex + 1) * a->copyChunks->copySize)
        return true;
  return false;
}

// Frees an element that the caller allocated (never one of the array's own copies).
void freeCallerElement(DynamicArray *a, void *element) {
  // The search of the copy store matters after disownDynamicArrayItems: the array no longer counts
  // as owning, yet its older pointers still lead into the store and must not be freed one by one.
  if ((a->flags & kDynamicArrayFreeElements) && !isInline(a) && !isOwning(a) && !insideCopyStore(a, element))
    freeMemory(element);
}

// For pointer arrays this yields the stored pointer, not the address of its slot, and that is also
// what the callback receives.
void *elementAt(const DynamicArray *a, uint32_t i) {
  return isInline(a) ? bytes(a) + uint64_t(i) * a->elemSize : pointers(a)[i];
}

} // namespace

DynamicArray *newDynamicArray(uint32_t capacity, uint32_t increment, uint64_t elemSize, uint32_t flags,
                              DynamicArrayCallback callback) {
  // Flags are brought to a consistent form first. An inline array loses all other bits, including
  // the one for freeing elements, and a plain pointer array loses the copy-array bit, which has
  // meaning only with copies.
  if (!(flags & kDynamicArrayPointers))
    flags = kDynamicArrayCopies | kDynamicArrayCopyArray;
  else if (!(flags & kDynamicArrayCopies))
    flags &= ~kDynamicArrayCopyArray;
  if (elemSize == 0 && (flags & kDynamicArrayCopies)) return nullptr;
  auto *a = static_cast<DynamicArray *>(allocateMemory(sizeof(DynamicArray)));
  if (!a) return nullptr;
  a->flags = flags;
  a->increment = increment;
  a->callback = callback;
  a->elemSize = (flags & kDynamicArrayPointers) ? sizeof(void *) : elemSize;
  // The capacity is read here before anything has assigned it, so this relies on allocateMemory
  // returning zeroed memory. The same holds for the count and the store pointers when a failure
  // leads to freeDynamicArray.
  bool ok = resizeStore(a, capacity) == 0;
  if (ok && isOwning(a)) {
    if (flags & kDynamicArrayCopyArray) {
      // The second array gets flags 0 and is therefore inline, which ends the recursion after one
      // level. It has no callback, so each element is announced once, by the outer array.
      a->copyArray = newDynamicArray(capacity, increment, elemSize, 0, nullptr);
      ok = a->copyArray != nullptr;
    } else {
      a->copyChunks = static_cast<DynamicArrayChunkStore *>(allocateMemory(sizeof(DynamicArrayChunkStore)));
      ok = a->copyChunks != nullptr;
      if (ok) {
        a->copyChunks->copySize = elemSize;
        if (capacity) ok = addCopyChunk(a->copyChunks, 0, capacity - 1);
      }
    }
  }
  if (!ok) return freeDynamicArray(a);
  return a;
}

DynamicArray *freeDynamicArray(DynamicArray *a) {
  if (!a) return nullptr;
  // Elements are visited before any store is released, since both the pointers and the copies must
  // still be readable. The callback comes before the free because it may look into the element.
  if ((a->flags & kDynamicArrayFreeElements) || a->callback) {
    for (uint32_t i = 0; i < a->count; i++) {
      void *element = elementAt(a, i);
      if (a->callback) a->callback(element, 0);
      freeCallerElement(a, element);
    }
  }
  freeMemory(a->data);
  freeDynamicArray(a->copyArray);
  if (a->copyChunks) {
    for (DynamicArrayChunk *c = a->copyChunks->first; c;) {
      DynamicArrayChunk *next = c->next;
      freeMemory(c->data);
      freeMemory(c);
      c = next;
    }
    freeMemory(a->copyChunks);
  }
  return static_cast<DynamicArray *>(freeMemory(a));
}

void *getDynamicArrayData(const DynamicArray *array) { return array->data; }
uint32_t getDynamicArrayCount(const DynamicArray *array) { return array->count; }
uint32_t getDynamicArrayCapacity(const DynamicArray *array) { return array->capacity; }

void *getDynamicArrayItem(const DynamicArray *array, uint32_t i) {
  if (i >= array->count) return nullptr;
  return elementAt(array, i);
}

void *appendDynamicArrayItem(const void *item, DynamicArray *a) {
  uint32_t n = a->count;
  if (n == UINT32_MAX) return nullptr;
  void *result;
  if (isInline(a)) {
    if (growFor(a, n + 1) != 0) return nullptr;
    result = bytes(a) + uint64_t(n) * a->elemSize;
    fillElement(result, item, a->elemSize);
  } else if (ownsCopyArray(a)) {
    DynamicArray *copies = a->copyArray;
    // The copies grow before the pointers. If the second step fails, the count is unchanged and
    // the existing pointers have already been renewed, so the array stays usable.
    if (growCopies(a, [n](DynamicArray *c) { return growFor(c, n + 1); }) != 0) return nullptr;
    if (growFor(a, n + 1) != 0) return nullptr;
    // The address is taken only after growing, as the block may have moved. For the same reason
    // the caller may keep it only until the next growth, whereas a copy in a chunk stays put.
    result = bytes(copies) + uint64_t(n) * copies->elemSize;
    fillElement(result, item, copies->elemSize);
    copies->count = n + 1;
    pointers(a)[n] = result;
  } else if (ownsCopyChunks(a)) {
    if (growFor(a, n + 1) != 0) return nullptr;
    char *slot = copySlot(a, n);
    if (!slot) return nullptr;
    fillElement(slot, item, a->copyChunks->copySize);
    pointers(a)[n] = slot;
    result = slot;
  } else {
    if (growFor(a, n + 1) != 0) return nullptr;
    pointers(a)[n] = const_cast<void *>(item);
    // For plain pointers the result is the address of the slot, so adding a null item can still be
    // told from a failure.
    result = &pointers(a)[n];
  }
  a->count = n + 1;
  if (a->callback && a->callback(elementAt(a, n), 1) != 0) return nullptr;
  return result;
}

int removeDynamicArrayItem(DynamicArray *a, uint32_t i) {
  if (i >= a->count) return 1;
  uint32_t last = a->count - 1;
  if (ownsCopyArray(a)) {
    // The pointers stay base + j x size; the copies above i move down one slot.
    DynamicArray *copies = a->copyArray;
    // Removing element 1 of 4 moves copies 2 and 3 into slots 1 and 2. Pointers 0 to 2 already
    // lead to those slots, so none needs changing.
    std::memmove(bytes(copies) + uint64_t(i) * copies->elemSize, bytes(copies) + uint64_t(i + 1) * copies->elemSize,
                 uint64_t(last - i) * copies->elemSize);
    copies->count = last;
  } else if (ownsCopyChunks(a)) {
    // Copies never change address: the contents above i move down one slot.
    uint64_t size = a->copyChunks->copySize;
    // The order must ascend: each copy is read before the next step overwrites it. Copying one
    // element at a time also lets the move cross from one chunk into another.
    for (uint32_t j = i; j < last; j++) std::memcpy(pointers(a)[j], pointers(a)[j + 1], size);
    for (DynamicArrayChunk *c = a->copyChunks->first; c; c = c->next)
      if (c->firstIndex <= last && last <= c->lastIndex) c->used = last - c->firstIndex;
  } else {
    // The element must be freed before the move below overwrites the only stored pointer to it.
    if (!isInline(a)) freeCallerElement(a, pointers(a)[i]);
    std::memmove(bytes(a) + uint64_t(i) * a->elemSize, bytes(a) + uint64_t(i + 1) * a->elemSize,
                 uint64_t(last - i) * a->elemSize);
  }
  a->count = last;
  return 0;
}

void clearDynamicArray(DynamicArray *a) {
  a->count = 0;
  if (ownsCopyArray(a)) a->copyArray->count = 0;
  if (ownsCopyChunks(a)) {
    for (DynamicArrayChunk *c = a->copyChunks->first; c; c = c->next) c->used = 0;
    // Filling starts again at element 0 in the chunks already allocated; their memory is kept.
    a->copyChunks->recent = nullptr;
  }
}

int reserveDynamicArray(DynamicArray *a, uint32_t n) {
  // With chunked copies only the pointer array grows here; the next append that lacks a slot then
  // adds one chunk reaching up to the reserved capacity.
  if (ownsCopyArray(a) && growCopies(a, [n](DynamicArray *c) { return growFor(c, n); }) != 0) return 1;
  return growFor(a, n);
}

void shrinkDynamicArray(DynamicArray *a) {
  if (ownsCopyArray(a)) {
    uint32_t n = a->copyArray->count;
    // A failed shrink does no harm, as the larger store remains valid, so the result is ignored.
    // The copies may move, hence the way through growCopies. Chunks are not shrunk.
    growCopies(a, [n](DynamicArray *c) { return resizeStore(c, n); });
  }
  resizeStore(a, a->count);
}

int setDynamicArrayCount(DynamicArray *a, uint32_t n) {
  uint32_t old = a->count;
  if (ownsCopyChunks(a)) return 1;
  if (ownsCopyArray(a)) {
    DynamicArray *copies = a->copyArray;
    if (n > old) {
      if (n > a->capacity && resizeStore(a, n) != 0) return 1;
      if (n > copies->capacity && resizeStore(copies, n) != 0) return 1;
      std::memset(bytes(copies) + uint64_t(old) * copies->elemSize, 0, uint64_t(n - old) * copies->elemSize);
      a->count = copies->count = n;
      // All pointers are set again, not just the new ones, because the copies may have moved. This
      // needs the new count, and it must precede the callbacks, which read the pointers.
      rebuildPointers(a);
      if (a->callback)
        for (uint32_t j = old; j < n; j++)
          if (a->callback(pointers(a)[j], 1) != 0) {
            // Drop again the elements already announced, so the count is as it was.
            for (uint32_t h = old; h < j; h++) a->callback(pointers(a)[h], 0);
            a->count = copies->count = old;
            return 1;
          }
    } else {
      if (a->callback)
        for (uint32_t j = n; j < old; j++) a->callback(pointers(a)[j], 0);
      a->count = copies->count = n;
    }
    return 0;
  }
  if (n > a->capacity && resizeStore(a, n) != 0) return 1;
  // Elements coming back into use start zeroed, whatever they held before.
  if (n > old) std::memset(bytes(a) + uint64_t(old) * a->elemSize, 0, uint64_t(n - old) * a->elemSize);
  a->count = n;
  return 0;
}

// Only the flag changes: existing copies stay in their store and are released with the array,
// while later appends store the caller's pointer as it is. An inline array is unaffected, since
// its kind depends on the pointers bit alone.
void disownDynamicArrayItems(DynamicArray *a) { a->flags &= ~kDynamicArrayCopies; }
