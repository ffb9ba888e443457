// Partitioned lists: three arrays of item numbers, allocated once; adding is constant
// time and reading a subset costs its own size.
#include "core/partitioned_list.h"

#include <cstring>

#include "core/memory.h"

// Each subset is a chain through the one shared next array, indexed by item, so an item can be in
// only one subset at a time.
PtnList *newPtnList(uint32_t n, bool addToEnd) {
  PtnList *list = allocateArrayOf<PtnList>(1);
  if (!list) return nullptr;
  list->subsetCount = n;
  list->addToEnd = addToEnd ? 1 : 0;
  if (n == 0) return list;
  list->next = allocateArrayOf<uint32_t>(n);
  list->head = allocateArrayOf<uint32_t>(n);
  if (addToEnd) list->tail = allocateArrayOf<uint32_t>(n);
  // One check covers all the arrays because the allocation status is sticky.
  if (allocationFailed()) return freePtnList(list);
  // Bytes of 0xFF make every head UINT32_MAX, the empty mark. The other arrays need no fill:
  // addToPtnList writes their entries before they are read.
  std::memset(list->head, 0xFF, n * sizeof(uint32_t));
  return list;
}

PtnList *freePtnList(PtnList *list) {
  if (!list) return nullptr;
  freeMemory(list->next);
  freeMemory(list->head);
  freeMemory(list->tail);
  return static_cast<PtnList *>(freeMemory(list));
}

void addToPtnList(PtnList *list, uint32_t subset, uint32_t item) {
  if (list->addToEnd) {
    // The tail entry means something only once the subset has an item. Adding 4, then 1 gives head
    // 4, next[4] = 1; at the front it gives head 1, next[1] = 4.
    if (list->head[subset] == UINT32_MAX)
      list->head[subset] = item;
    else
      list->next[list->tail[subset]] = item;
    list->tail[subset] = item;
    list->next[item] = UINT32_MAX;
  } else {
    list->next[item] = list->head[subset];
    list->head[subset] = item;
  }
}

void freezePtnList(PtnList *list, uint32_t subsetCount) {
  if (!list) return;
  // Without the tail array an addToEnd list can take no more items.
  list->tail = static_cast<uint32_t *>(freeMemory(list->tail));
  // The head array may only shrink; a larger count is ignored.
  if (subsetCount == 0 || subsetCount >= list->subsetCount) return;
  // If the resize fails, the old count stays and the list is still readable.
  if (resizeArrayOf(&list->head, subsetCount, list->subsetCount) == 0) list->subsetCount = subsetCount;
}

Bits *ptnListSubsetToBits(const PtnList *list, uint32_t subset, uint32_t nwords, Bits *words) {
  if (nwords > 0) std::memset(words, 0, nwords * sizeof(Bits));
  // Item 70 sets bit 6 of word 1, so words must reach the subset's largest item.
  for (uint32_t i = list->head[subset]; i != UINT32_MAX; i = list->next[i]) words[i / 64] |= Bits(1) << (i % 64);
  return words;
}

int addPtnListSubsetToSet(const PtnList *list, uint32_t subset, Set *set) {
  for (uint32_t i = list->head[subset]; i != UINT32_MAX; i = list->next[i])
    if (addSetMember(set, i) != 0) break;
  return allocationStatus();
}

Set *newSetFromPtnListSubset(const PtnList *list, uint32_t subset, uint32_t universe) {
  Set *set = newSet(universe);
  if (!set) return nullptr;
  // A partly filled set is freed, not returned.
  if (addPtnListSubsetToSet(list, subset, set) != 0) return freeSet(set);
  return set;
}
