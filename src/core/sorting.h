// Sorting of arrays of any element size and of index arrays, switching between the C
// library's qsort_r (at or above a caller's threshold) and an own Shell sort, with an
// in-place permutation by an order array and the standard comparators.
#pragma once

#include <cstddef>
#include <cstdint>

// compare(a, b, arg): negative when a sorts first, positive when b does, 0 when equal.
using CompareFunction = int (*)(const void *a, const void *b, void *arg);
// swap(data, i, j, arg) exchanges elements i and j.
using SwapFunction = void (*)(void *data, uint32_t i, uint32_t j, void *arg);

// qsort_r when qsSwitch is not 0 and count >= qsSwitch, else the Shell sort.
void sortItems(void *items, uint32_t count, size_t size, CompareFunction compare, void *arg, uint32_t qsSwitch);
// Fills indices (or a new array when null) with 0..count-1 and sorts them by the keys at
// keys + i * keySize, equal keys keeping index order; null when keys is null or on failure.
uint32_t *sortIndices(const void *keys, uint32_t count, size_t keySize, CompareFunction compare, uint32_t qsSwitch,
                      uint32_t *indices, void *arg);
// Moves the element that stood at order[i] to position i; 0 done, 1 when memory ran out.
int permuteInPlace(void *data, uint32_t count, size_t size, const uint32_t *order, SwapFunction swap);
// Exchanges two elements of the given size.
void swapItems(void *a, void *b, size_t size);

// Comparators of the pointed-to values. None overflows; the floating-point ones order
// NaN after every number (and equal to another NaN), so every one is a total order.
int compareCharsAscending(const void *a, const void *b, void *arg);
int compareUnsignedAscending(const void *a, const void *b, void *arg);
int compareUnsignedDescending(const void *a, const void *b, void *arg);
int compareIntsBySubtraction(const void *a, const void *b, void *arg);
int compareFloatsAscending(const void *a, const void *b, void *arg);
int compareDoublesAscending(const void *a, const void *b, void *arg);
int compareDoublesDescending(const void *a, const void *b, void *arg);
