// A growable vector of fixed-size elements kept in chunks that never move, so element
// addresses stay valid as it grows (tree buffers keep pointers into it).
#pragma once

#include <cstdint>

struct ChunkedVector {
  void **chunks;
  uint64_t elemSize;     // after alignment rounding
  uint64_t chunkBytes;   // elements per chunk x element size
  uint32_t capacity;     // elements covered by the chunks
  uint32_t chunkCount;
  uint32_t perChunk;
  int32_t alignment;
  uint64_t largeBytes;   // chunks asked of a huge page or more: the large block each takes, else 0
  uint64_t *mapped;      // with largeBytes: each chunk's mapped length (0: from the heap)
};

// Chunks covering at least count zeroed elements; null when memory runs out. Chunks of a huge
// page (kHugePageBytes) or more are large blocks (allocateLargeBlock), for vectors of large
// elements growing long: zero without a pass over them, faulted in by huge pages where the
// system allows (alignment at most 64).
ChunkedVector *newChunkedVector(uint64_t elemSize, uint32_t count, uint64_t chunkKB, int32_t alignment);
// The address of element index, adding chunks first when grow is set; null when the
// index stays out of reach or growth fails.
void *getChunkedVectorItem(ChunkedVector *vector, uint32_t index, int grow);
// 0 when index is below the capacity (after growth with grow set), else 1.
int ensureChunkedVectorCapacity(ChunkedVector *vector, uint32_t index, int grow);
// Keeps the chunks covering elements 0..n-1. With freeElements the elements are
// pointers: every one from n on is freed and nulled, so a later free cannot free it again.
void resizeChunkedVector(ChunkedVector *vector, uint32_t n, int freeElements);
ChunkedVector *freeChunkedVector(ChunkedVector *vector, int freeElements);
// A copy with the same layout and every element copied byte for byte (pointer elements are
// shared, not duplicated); null for a null vector or when memory runs out.
ChunkedVector *copyChunkedVector(const ChunkedVector *vector);
