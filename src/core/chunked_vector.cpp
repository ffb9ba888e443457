// Chunked vectors with stable element addresses: see chunked_vector.h.
#include "core/chunked_vector.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/memory.h"

namespace {

// The first small chunk of a vector of huge-page chunks, in bytes (at least one element), and
// the share of a full chunk the small ones stay within.
constexpr uint64_t kFirstChunkBytes = 16384;
constexpr uint64_t kSmallChunkShare = 32;

// Elements held by the chunks before chunk c.
uint64_t elementsBefore(const ChunkedVector *v, uint32_t c) {
  if (c <= v->smallChunks) return uint64_t(v->firstPer) * ((uint64_t{1} << c) - 1);
  return v->smallEnd + uint64_t(c - v->smallChunks) * v->perChunk;
}

uint64_t chunkElements(const ChunkedVector *v, uint32_t c) {
  return c < v->smallChunks ? uint64_t(v->firstPer) << c : v->perChunk;
}

// The chunk holding element index and the index's place in it.
uint32_t chunkOf(const ChunkedVector *v, uint32_t index, uint32_t *offset) {
  if (index >= v->smallEnd) {
    const uint32_t i = index - v->smallEnd;
    *offset = i % v->perChunk;
    return v->smallChunks + i / v->perChunk;
  }
  // Small chunk k starts at firstPer * (2^k - 1).
  const uint32_t k = static_cast<uint32_t>(std::bit_width(index / v->firstPer + 1)) - 1;
  *offset = index - v->firstPer * ((1u << k) - 1);
  return k;
}

void *itemAt(const ChunkedVector *v, uint32_t index) {
  uint32_t offset = 0;
  const uint32_t c = chunkOf(v, index, &offset);
  return static_cast<char *>(v->chunks[c]) + uint64_t(offset) * v->elemSize;
}

// Sets the capacity to the elements the chunks cover.
void coverChunks(ChunkedVector *v) {
  uint64_t capacity = elementsBefore(v, v->chunkCount);
  v->capacity = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
}

// Adds zeroed chunks until there are `wanted`; false on failure (chunks made are kept).
bool addChunks(ChunkedVector *v, uint32_t wanted) {
  if (wanted <= v->chunkCount) {
    coverChunks(v);
    return true;
  }
  void *data = v->chunks;
  if (resizeArray(&data, wanted, sizeof(void *), v->chunkCount) != 0) return false;
  v->chunks = static_cast<void **>(data);
  if (v->largeBytes) {
    data = v->mapped;
    if (resizeArray(&data, wanted, sizeof(uint64_t), v->chunkCount) != 0) return false;
    v->mapped = static_cast<uint64_t *>(data);
  }
  while (v->chunkCount < wanted) {
    uint64_t mapped = 0;
    const uint32_t c = v->chunkCount;
    void *chunk = v->largeBytes && c >= v->smallChunks
                      ? allocateLargeBlock(v->largeBytes, &mapped)
                      : allocateMemoryAligned(chunkElements(v, c) * v->elemSize, v->alignment);
    if (!chunk) return false;
    if (v->mapped) v->mapped[c] = mapped;
    v->chunks[v->chunkCount++] = chunk;
    coverChunks(v);
  }
  return true;
}

void *freeChunk(ChunkedVector *v, uint32_t c) {
  return freeLargeBlock(v->chunks[c], v->mapped ? v->mapped[c] : 0);
}

void freeElementsFrom(ChunkedVector *v, uint32_t n) {
  for (uint32_t i = n; i < v->capacity; i++) {
    void **slot = static_cast<void **>(itemAt(v, i));
    *slot = freeMemory(*slot);
  }
}

// The small chunks leading a vector of huge-page chunks: doubling from kFirstChunkBytes while
// a chunk stays within kSmallChunkShare of a full one.
void planSmallChunks(ChunkedVector *v) {
  v->firstPer = static_cast<uint32_t>(std::max<uint64_t>(kFirstChunkBytes / v->elemSize, 1));
  while (v->smallChunks < 31) {
    const uint64_t elements = uint64_t(v->firstPer) << v->smallChunks;
    if (elements >= v->perChunk || elements * v->elemSize > v->chunkBytes / kSmallChunkShare) break;
    v->smallChunks++;
  }
  v->smallEnd = static_cast<uint32_t>(elementsBefore(v, v->smallChunks));
  if (v->smallChunks == 0) v->firstPer = v->perChunk;
}

} // namespace

ChunkedVector *newChunkedVector(uint64_t elemSize, uint32_t count, uint64_t chunkKB, int32_t alignment) {
  if (elemSize == 0) return nullptr;
  auto *v = static_cast<ChunkedVector *>(allocateMemory(sizeof(ChunkedVector)));
  if (!v) return nullptr;
  uint64_t size = elemSize;
  uint32_t align = resolveAlignment(alignment, &size);
  if (alignment > 0 && align > 1) size = (size + align - 1) / align * align;
  uint64_t bytes = chunkKB * 1024 > size ? chunkKB * 1024 : size;
  uint64_t perChunk = bytes / size;
  v->elemSize = size;
  v->perChunk = perChunk > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(perChunk);
  v->chunkBytes = uint64_t(v->perChunk) * size;
  v->alignment = alignment;
  // A chunk of whole huge pages (the elements fitting in what was asked may fall a little short).
  if (chunkKB * 1024 >= kHugePageBytes && alignment <= 64) {
    v->largeBytes = (v->chunkBytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    planSmallChunks(v);
  } else {
    v->firstPer = v->perChunk;
  }
  uint32_t offset = 0;
  if (count > 0 && !addChunks(v, chunkOf(v, count - 1, &offset) + 1)) return freeChunkedVector(v, 0);
  return v;
}

int ensureChunkedVectorCapacity(ChunkedVector *v, uint32_t index, int grow) {
  if (index < v->capacity) return 0;
  if (!grow) return 1;
  uint32_t offset = 0;
  return addChunks(v, chunkOf(v, index, &offset) + 1) ? 0 : 1;
}

void *getChunkedVectorItem(ChunkedVector *v, uint32_t index, int grow) {
  if (ensureChunkedVectorCapacity(v, index, grow) != 0) return nullptr;
  return itemAt(v, index);
}

void resizeChunkedVector(ChunkedVector *v, uint32_t n, int freeElements) {
  if (!v) return;
  if (freeElements) freeElementsFrom(v, n);
  uint32_t offset = 0;
  uint32_t keep = n == 0 ? 0 : chunkOf(v, n - 1, &offset) + 1;
  for (uint32_t c = keep; c < v->chunkCount; c++) v->chunks[c] = freeChunk(v, c);
  if (keep < v->chunkCount) {
    v->chunkCount = keep;
    if (keep == 0) {
      v->chunks = static_cast<void **>(freeMemory(v->chunks));
      v->mapped = static_cast<uint64_t *>(freeMemory(v->mapped));
    }
  }
  // Growth within the last kept chunk later gives its tail back without a new chunk.
  if (n < v->capacity) v->capacity = n;
}

ChunkedVector *freeChunkedVector(ChunkedVector *v, int freeElements) {
  if (!v) return nullptr;
  if (freeElements) freeElementsFrom(v, 0);
  for (uint32_t c = 0; c < v->chunkCount; c++) freeChunk(v, c);
  freeMemory(v->chunks);
  freeMemory(v->mapped);
  return static_cast<ChunkedVector *>(freeMemory(v));
}

ChunkedVector *copyChunkedVector(const ChunkedVector *v) {
  if (!v) return nullptr;
  auto *copy = static_cast<ChunkedVector *>(allocateMemory(sizeof(ChunkedVector)));
  if (!copy) return nullptr;
  *copy = *v;
  copy->chunks = nullptr;
  copy->mapped = nullptr;
  copy->chunkCount = 0;
  if (v->chunkCount > 0 && !addChunks(copy, v->chunkCount)) return freeChunkedVector(copy, 0);
  for (uint32_t c = 0; c < v->chunkCount; c++)
    std::memcpy(copy->chunks[c], v->chunks[c], chunkElements(v, c) * v->elemSize);
  copy->capacity = v->capacity;
  return copy;
}
