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

// Large blocks (a huge page, kHugePageBytes, and more) mapped from the system: zero until first
// touched, whoever touches a page first faults it in (a thread of a group on its own part),
// aligned to a huge page and advised to be backed by huge pages before any touch, which cuts
// the page faults and address translations of a large working set; where the advice is refused
// or unknown the block is ordinary pages. Smaller blocks, or a mapping that fails, come from the
// heap (zero-filled, 64-byte aligned) with *mappedBytes 0. Null after a reported failure.
constexpr uint64_t kHugePageBytes = uint64_t{1} << 21;
void *allocateLargeBlock(uint64_t size, uint64_t *mappedBytes);
// Releases a block of allocateLargeBlock with the length it returned; accepts null; returns null.
void *freeLargeBlock(void *block, uint64_t mappedBytes);

// The owner of one block of allocateLargeBlock, released with its mapped length.
class LargeBlock {
 public:
  LargeBlock() = default;
  LargeBlock(LargeBlock &&other) noexcept;
  LargeBlock &operator=(LargeBlock &&other) noexcept;
  LargeBlock(const LargeBlock &) = delete;
  LargeBlock &operator=(const LargeBlock &) = delete;
  ~LargeBlock() { release(); }
  // A block of at least `bytes` (0 gives none); the block before is released first. False when
  // the memory layer had none (reported there), leaving no block.
  bool allocate(uint64_t bytes);
  void release();
  template <typename T> T *as() const { return static_cast<T *>(block_); }

 private:
  void *block_ = nullptr;
  uint64_t mapped_ = 0;  // the mapping's length, 0 for a block from the heap
};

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
