// Allocation with a sticky failure flag: see memory.h.
#include "core/memory.h"

#include <atomic>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <utility>

#include "core/print_hooks.h"
#include "core/processor_info.h"

namespace {
// Worker threads allocate too: the sticky flag and the fatal switch are atomic, and one
// thread at a time reports a failure.
std::atomic<bool> failureFlag{false};
// While set, reportAllocationFailure ends the program, so code running under it never sees a
// failed allocation come back.
std::atomic<bool> fatalSwitch{false};
// The turn to report: whoever exchanges false for true runs the hook, and other failing threads
// return at once.
std::atomic<bool> reporting{false};
void (*failureHook)() = nullptr;
void (*fatalExitHandler)(int) = nullptr;
} // namespace

uint32_t getCacheLineSize() {
  // Queried once, by whichever thread asks first (the initialisation is thread-safe).
  static const uint32_t cacheLineSize = queryCacheLineSize();
  return cacheLineSize;
}

// Codes of 0 and above pass through unchanged. With a 64-byte line and a size of 100, code -1
// gives alignment 64 and size 128, code -2 gives 64 and leaves 100.
uint32_t resolveAlignment(int32_t alignment, uint64_t *size) {
  if (alignment >= 0) return static_cast<uint32_t>(alignment);
  uint32_t line = getCacheLineSize();
  if (alignment == kAlignCacheLineRounded && size) *size = (*size + line - 1) / line * line;
  return line;
}

// Null has three causes here: a size of 0, the sticky flag left by an earlier failure, and a new
// failure. Only the last is reported, so a caller tells them apart with allocationFailed, not by
// the pointer alone.
void *allocateMemoryAligned(uint64_t size, int32_t alignment) {
  if (size == 0 || failureFlag) return nullptr;
  void *block = nullptr;
  if (alignment != 0) {
    uint32_t align = resolveAlignment(alignment, &size);
    // posix_memalign refuses an alignment smaller than a pointer, so a request for 1, 2 or 4 is
    // raised first.
    if (align < sizeof(void *)) align = sizeof(void *);
    if (posix_memalign(&block, align, size) != 0) block = nullptr;
    // posix_memalign leaves the bytes undefined, unlike calloc below. The size may have been
    // rounded up by now, so the padding is cleared too.
    if (block) std::memset(block, 0, size);
  } else {
    block = std::calloc(1, size);
  }
  if (!block) reportAllocationFailure();
  return block;
}

void *allocateMemory(uint64_t size) { return allocateMemoryAligned(size, 0); }

int checkArraySize(uint64_t count, uint64_t elemSize) {
  if (count == 0 || elemSize == 0) return -1;
  // Dividing avoids computing a product that could wrap. With 8-byte elements the largest count
  // accepted is 2^61 - 1.
  if (count <= UINT64_MAX / elemSize) return 0;
  reportAllocationFailure();
  return 1;
}

void *allocateArrayAligned(uint64_t elemSize, uint32_t count, int32_t alignment) {
  if (checkArraySize(count, elemSize) != 0) return nullptr;
  return allocateMemoryAligned(count * elemSize, alignment);
}

void *allocateArray(uint64_t elemSize, uint32_t count) { return allocateArrayAligned(elemSize, count, 0); }

void *duplicateArrayAligned(const void *source, uint64_t elemSize, uint32_t count, int32_t alignment) {
  void *copy = allocateArrayAligned(elemSize, count, alignment);
  // A null source is allowed and gives a zero-filled array. Only the elements are copied, so
  // padding added by the alignment code stays zero.
  if (copy && source) std::memcpy(copy, source, count * elemSize);
  return copy;
}

void *duplicateArray(const void *source, uint64_t elemSize, uint32_t count) {
  return duplicateArrayAligned(source, elemSize, count, 0);
}

void **allocatePointerArray(uint32_t count, uint64_t size, int32_t alignment) {
  void **array = static_cast<void **>(allocateArray(sizeof(void *), count));
  if (!array) return nullptr;
  for (uint32_t i = 0; i < count; i++) {
    array[i] = allocateMemoryAligned(size, alignment);
    // Only the i blocks already made are released: a failure at i = 3 frees entries 0 to 2 and
    // then the array. A size of 0 ends here too, at the first entry and without a report.
    if (!array[i]) return freePointerArray(array, i, alignment != 0);
  }
  return array;
}

int reallocateMemory(void **data, uint64_t size) {
  // After a failure every allocation fails until the flag is cleared: a resize too, with the
  // data left as they were.
  if (failureFlag && size != 0) return 1;
  // The result goes to a local first, because a failed realloc keeps the old block and *data must
  // still point to it. Bytes gained are not cleared here; resizeArray does that.
  void *block = std::realloc(*data, size);
  if (!block) {
    reportAllocationFailure();
    return 1;
  }
  *data = block;
  return 0;
}

// The caller keeps the element count and passes the old one. Growing from 4 to 10 elements of 8
// bytes clears bytes 32 to 79. With a block present and oldCount 0 nothing is cleared.
int resizeArray(void **data, uint32_t count, uint64_t elemSize, uint32_t oldCount) {
  int rc = checkArraySize(count, elemSize);
  if (rc == -1) {
    *data = freeMemory(*data);
    return 0;
  }
  if (rc == 1) return 1;
  // Read before the call below, which overwrites *data.
  bool fromNothing = (*data == nullptr);
  if (reallocateMemory(data, count * elemSize) != 0) return 1;
  // Growing from nothing zeroes the whole block; otherwise only the new elements.
  if (fromNothing)
    std::memset(*data, 0, count * elemSize);
  else if (oldCount != 0 && oldCount < count)
    std::memset(static_cast<char *>(*data) + oldCount * elemSize, 0, (count - oldCount) * elemSize);
  return 0;
}

void *allocateLargeBlock(uint64_t size, uint64_t *mappedBytes) {
  *mappedBytes = 0;
  if (size == 0 || failureFlag) return nullptr;
  // The upper bound keeps both the rounding and the extra huge page from wrapping past 64 bits.
  if (size >= kHugePageBytes && size <= UINT64_MAX - 2 * kHugePageBytes) {
    // Whole huge pages, on a huge page boundary: map one more and trim both ends.
    const uint64_t length = (size + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    // A request of 5 MiB gives a length of 6 MiB and a mapping of 8 MiB. A failed mapping is not
    // reported; the heap is tried next.
    void *raw = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      const uintptr_t from = reinterpret_cast<uintptr_t>(raw);
      // Rounds up to the next 2 MiB boundary. A mapping that begins 1 MiB past one loses 1 MiB in
      // front and 1 MiB behind.
      const uintptr_t start = (from + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
      // The extra huge page lies partly before the block and partly after it.
      if (start > from) munmap(raw, start - from);
      // The tail is never empty, since start - from is less than a huge page; a mapping already
      // aligned gives back the whole extra page here.
      munmap(reinterpret_cast<void *>(start + length), kHugePageBytes - (start - from));
      void *block = reinterpret_cast<void *>(start);
#ifdef MADV_HUGEPAGE
      madvise(block, length, MADV_HUGEPAGE);  // advice: refused, the pages stay small
#endif
      *mappedBytes = length;
      return block;
    }
  }
  // *mappedBytes is still 0, which tells freeLargeBlock to use the heap.
  return allocateMemoryAligned(size, 64);
}

// The length selects the way back: munmap for a mapping, free for a heap block. It must therefore
// travel with the pointer, as LargeBlock makes it do.
void *freeLargeBlock(void *block, uint64_t mappedBytes) {
  if (block && mappedBytes) munmap(block, mappedBytes);
  else freeMemory(block);
  return nullptr;
}

LargeBlock::LargeBlock(LargeBlock &&other) noexcept
    : block_(std::exchange(other.block_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

LargeBlock &LargeBlock::operator=(LargeBlock &&other) noexcept {
  // Without this test a self-move would release the block it is meant to keep.
  if (this != &other) {
    release();
    block_ = std::exchange(other.block_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

bool LargeBlock::allocate(uint64_t bytes) {
  // The old contents are not carried over, and they are gone even when the new allocation fails.
  release();
  if (bytes == 0) return true;
  block_ = allocateLargeBlock(bytes, &mapped_);
  return block_ != nullptr;
}

void LargeBlock::release() {
  // Clearing both fields makes a second release, or the destructor after it, do nothing.
  block_ = freeLargeBlock(block_, mapped_);
  mapped_ = 0;
}

void *freeMemory(void *block) {
  std::free(block);
  return nullptr;
}

int releaseMemory(void *block) {
  std::free(block);
  return 0;
}

// The flag changes nothing, because blocks from posix_memalign are released by free as well.
void *freeMemoryAligned(void *block, int) { return freeMemory(block); }

void **freePointerArray(void **array, uint32_t count, int aligned) {
  if (!array) return nullptr;
  for (uint32_t i = 0; i < count; i++) freeMemoryAligned(array[i], aligned);
  freeMemory(array);
  return nullptr;
}

bool allocationFailed() { return failureFlag; }
int allocationStatus() { return failureFlag ? 1 : 0; }
// From here allocations are tried again, and the next failure is reported anew.
void clearAllocationFailure() { failureFlag = false; }

// Returns the previous setting, so that a nested section can put it back.
bool setAllocationFailureFatal(bool on) { return fatalSwitch.exchange(on); }

void setAllocationFailureHook(void (*hook)()) { failureHook = hook; }
void setFatalExitHandler(void (*handler)(int)) { fatalExitHandler = handler; }

void defaultAllocationFailureHook() {
  printHooks.print("\n********* Memory allocation failed; cannot continue%s ********* \n\n",
                   fatalSwitch ? "" : " this operation");
}

void reportAllocationFailure() {
  if (failureFlag || reporting.exchange(true)) return;
  // Another thread may have reported and released the turn between the two checks above.
  if (failureFlag) {
    reporting = false;
    return;
  }
  (failureHook ? failureHook : defaultAllocationFailureHook)();
  if (fatalSwitch) {
    // If the handler returns, std::exit still ends the run with the same status.
    if (fatalExitHandler) fatalExitHandler(8);
    std::exit(8);
  }
  // Set only after the hook has run, so the hook can still allocate; a failure inside it returns
  // at the reporting test instead of recursing. It is set before the turn is released, so a
  // waiting failure finds it and stays silent.
  failureFlag = true;
  reporting = false;
}

uint64_t getPhysicalMemoryBytes() {
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Both factors are widened first, so the product is not limited to the range of long.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}
