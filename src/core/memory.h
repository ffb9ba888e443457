// The allocation layer: zero-filled blocks, a sticky failure flag reported once,
// a fatal switch for sections that cannot recover, and release functions that
// take and return null so that "p = freeMemory(p);" releases and clears at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Alignment codes: 0 none, > 0 a power-of-two byte alignment, -1 the cache line with the
// size rounded up to whole lines, -2 the cache line with the size unchanged.
enum : int32_t { kAlignCacheLineRounded = -1, kAlignCacheLine = -2 };

void *allocateMemory(uint64_t size);
void *allocateMemoryAligned(uint64_t size, int32_t alignment);
void *allocateArray(uint64_t elemSize, uint32_t count);
void *allocateArrayAligned(uint64_t elemSize, uint32_t count, int32_t alignment);
void *duplicateArray(const void *source, uint64_t elemSize, uint32_t count);
void *duplicateArrayAligned(const void *source, uint64_t elemSize, uint32_t count, int32_t alignment);
void **allocatePointerArray(uint32_t count, uint64_t size, int32_t alignment);

// 0 success, 1 failure (data untouched). With count or elemSize 0 the data is released.
int resizeArray(void **data, uint32_t count, uint64_t elemSize, uint32_t oldCount);
int reallocateMemory(void **data, uint64_t size);
// -1 when either is 0, 0 when the product fits in 64 bits, 1 on overflow (reported).
int checkArraySize(uint64_t count, uint64_t elemSize);

void *freeMemory(void *block);
int releaseMemory(void *block);
void *freeMemoryAligned(void *block, int aligned);
void **freePointerArray(void **array, uint32_t count, int aligned);

// Typed conveniences over the same layer.
template <typename T> T *allocateArrayOf(uint32_t count) {
  return static_cast<T *>(allocateArray(sizeof(T), count));
}
template <typename T> int resizeArrayOf(T **data, uint32_t count, uint32_t oldCount) {
  void *p = *data;
  int rc = resizeArray(&p, count, sizeof(T), oldCount);
  *data = static_cast<T *>(p);
  return rc;
}

bool allocationFailed();
int allocationStatus();
void clearAllocationFailure();
bool setAllocationFailureFatal(bool on);
void setAllocationFailureHook(void (*hook)());
void reportAllocationFailure();
void defaultAllocationFailureHook();

// How the program ends when a failure is fatal (exit status 8). The interpreter
// installs its own so the log is still flushed; the default is std::exit.
void setFatalExitHandler(void (*handler)(int status));

uint32_t getCacheLineSize();
// The computer's physical memory in bytes; 0 when it cannot be known.
uint64_t getPhysicalMemoryBytes();
// Resolves an alignment code to a byte alignment; rounds *size up for code -1.
uint32_t resolveAlignment(int32_t alignment, uint64_t *size);
