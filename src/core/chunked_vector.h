// A growable vector of fixed-size elements kept in chunks that never move, so element
// addresses stay valid as it grows (tree buffers keep pointers into it).
//
// A vector of huge-page chunks starts with a few small heap chunks, each twice the one before
// (from about 16 KB up to a thirty-second of a full chunk): a store holding a handful of large
// records then costs kilobytes instead of a huge page the system may have to compact memory
// for, and a long store still lies almost whole in huge pages.
#pragma once

#include <cstdint>

struct ChunkedVector {
  void **chunks;
  uint64_t elemSize;     // after alignment rounding
  uint64_t chunkBytes;   // elements per chunk x element size
  uint32_t capacity;     // elements covered by the chunks
  uint32_t chunkCount;
  uint32_t perChunk;     // elements of a full chunk
  uint32_t firstPer;     // elements of the first small chunk; small chunk k holds firstPer << k
  uint32_t smallChunks;  // the small chunks leading the layout (0: every chunk full)
  uint32_t smallEnd;     // elements the small chunks hold together
  int32_t alignment;
  uint64_t largeBytes;   // chunks asked of a huge page or more: the large block each takes, else 0
  uint64_t *mapped;      // with largeBytes: each chunk's mapped length (0: from the heap)
};

// Chunks covering at least count zeroed elements; null when memory runs out. Chunks of a huge
// page (kHugePageBytes) or more are large blocks (allocateLargeBlock), for vectors of large
// elements growing long: zero without a pass over them, faulted in by huge pages where the
// system allows (alignment at most 64); the small chunks above come before them.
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
