// Partitioned lists: the items 0..n-1 divided among numbered subsets, each subset a chain
// of its items in the order of addition (or the reverse), so that one subset can be walked
// without scanning all n items. Build, freeze, then read.
#pragma once

#include <cstdint>

#include "core/bit_set.h"
#include "core/integer_set.h"

struct PtnList {
  uint32_t *next;       // next[i]: the item after i in its subset, -1 after the last
  uint32_t *head;       // first item of each subset, -1 when empty
  uint32_t *tail;       // last item of each subset; only while an addToEnd list is built
  uint32_t subsetCount; // entries of head (n until frozen)
  uint8_t addToEnd;     // new items go to the end of their subset, else to the front
};

// A list for items 0..n-1 with n empty subsets; null when memory runs out.
PtnList *newPtnList(uint32_t n, bool addToEnd);
PtnList *freePtnList(PtnList *list);
// Adds the item to the subset (at the end or the front). An item is added only once.
void addToPtnList(PtnList *list, uint32_t subset, uint32_t item);
// First item of the subset, -1 when empty.
inline uint32_t getPtnListFirst(const PtnList *list, uint32_t subset) { return list->head[subset]; }
// The item after it in its subset, -1 after the last.
inline uint32_t getPtnListNext(const PtnList *list, uint32_t item) { return list->next[item]; }
// Ends the building: drops the tail array and, for a subsetCount not 0 and not above the
// present count, keeps only that many subsets. Accepts null.
void freezePtnList(PtnList *list, uint32_t subsetCount);
// Clears nwords words (when above 0), then sets the bit of every item of the subset.
Bits *ptnListSubsetToBits(const PtnList *list, uint32_t subset, uint32_t nwords, Bits *words);
// Adds every item of the subset to the set; returns the sticky allocation status (0 or 1).
int addPtnListSubsetToSet(const PtnList *list, uint32_t subset, Set *set);
// A new set of the given universe holding the subset's items; null when it cannot be made
// or filled.
Set *newSetFromPtnListSubset(const PtnList *list, uint32_t subset, uint32_t universe);
