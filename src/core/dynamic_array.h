// The growable array: inline elements, plain pointers, or pointers to copies that the
// array makes and keeps itself (contiguous in a second array, or in chunks that never
// move). An optional callback hears of every element made and dropped.
#pragma once

#include <cstdint>

enum : uint32_t {
  kDynamicArrayPointers = 1,      // the elements are pointers
  kDynamicArrayCopies = 2,        // the array makes copies of what is added
  kDynamicArrayFreeElements = 4,  // pointers that the caller allocated, freed with the array
  kDynamicArrayCopyArray = 8,     // the copies live in a second array, else in chunks
};

// made is 1 when an element was added (non-zero result: failure), 0 when dropped.
using DynamicArrayCallback = int (*)(void *element, int made);

struct DynamicArrayChunk {
  uint32_t used;        // copies placed in the chunk
  uint32_t firstIndex;  // the lowest element number that it covers
  uint32_t lastIndex;   // the highest element number that it covers
  char *data;
  DynamicArrayChunk *next;
};

struct DynamicArrayChunkStore {
  uint64_t copySize;
  DynamicArrayChunk *first;
  DynamicArrayChunk *last;
  DynamicArrayChunk *recent;  // where the last copy went: the search for a slot starts there
};

struct DynamicArray {
  void *data;
  uint64_t elemSize;  // 8 for pointer arrays
  uint32_t count;
  uint32_t capacity;
  uint32_t increment;  // 0: doubling
  DynamicArray *copyArray;             // owning pointer arrays with kDynamicArrayCopyArray
  DynamicArrayChunkStore *copyChunks;  // owning pointer arrays without it
  DynamicArrayCallback callback;
  uint32_t flags;
};

DynamicArray *newDynamicArray(uint32_t capacity, uint32_t increment, uint64_t elemSize, uint32_t flags,
                              DynamicArrayCallback callback);
DynamicArray *freeDynamicArray(DynamicArray *array);
void *getDynamicArrayData(const DynamicArray *array);
uint32_t getDynamicArrayCount(const DynamicArray *array);
uint32_t getDynamicArrayCapacity(const DynamicArray *array);
// The address of element i of an inline array, the pointer stored at i of a pointer
// array; null when i is not below the count.
void *getDynamicArrayItem(const DynamicArray *array, uint32_t i);
// Adds one element and returns where it lives (see the record's kinds); null on failure.
void *appendDynamicArrayItem(const void *item, DynamicArray *array);
// Removes element i, moving the later ones down; an owning array moves its copies too,
// so element j still lives at the copy slot j. 0 done, 1 when i is out of range.
int removeDynamicArrayItem(DynamicArray *array, uint32_t i);
void clearDynamicArray(DynamicArray *array);
int reserveDynamicArray(DynamicArray *array, uint32_t n);
void shrinkDynamicArray(DynamicArray *array);
// 0 ok; 1 on failure (count unchanged) and for owning arrays with copies in chunks.
int setDynamicArrayCount(DynamicArray *array, uint32_t n);
void disownDynamicArrayItems(DynamicArray *array);
