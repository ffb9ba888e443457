// Chunked vectors with stable element addresses: see chunked_vector.h.
#include "core/chunked_vector.h"

#include <cstring>

#include "core/memory.h"

namespace {

// Adds zeroed chunks until there are `wanted`; false on failure (chunks made are kept).
void coverChunks(ChunkedVector *v) {
  uint64_t capacity = uint64_t(v->chunkCount) * v->perChunk;
  v->capacity = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
}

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
    void *chunk = v->largeBytes ? allocateLargeBlock(v->largeBytes, &mapped)
                                : allocateMemoryAligned(v->chunkBytes, v->alignment);
    if (!chunk) return false;
    if (v->mapped) v->mapped[v->chunkCount] = mapped;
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
    void **slot = static_cast<void **>(
        static_cast<void *>(static_cast<char *>(v->chunks[i / v->perChunk]) + uint64_t(i % v->perChunk) * v->elemSize));
    *slot = freeMemory(*slot);
  }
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
  if (chunkKB * 1024 >= kHugePageBytes && alignment <= 64)
    v->largeBytes = (v->chunkBytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  if (count > 0 && !addChunks(v, (count - 1) / v->perChunk + 1)) return freeChunkedVector(v, 0);
  return v;
}

int ensureChunkedVectorCapacity(ChunkedVector *v, uint32_t index, int grow) {
  if (index < v->capacity) return 0;
  if (!grow) return 1;
  return addChunks(v, index / v->perChunk + 1) ? 0 : 1;
}

void *getChunkedVectorItem(ChunkedVector *v, uint32_t index, int grow) {
  if (ensureChunkedVectorCapacity(v, index, grow) != 0) return nullptr;
  return static_cast<char *>(v->chunks[index / v->perChunk]) + uint64_t(index % v->perChunk) * v->elemSize;
}

void resizeChunkedVector(ChunkedVector *v, uint32_t n, int freeElements) {
  if (!v) return;
  if (freeElements) freeElementsFrom(v, n);
  uint32_t keep = n == 0 ? 0 : (n - 1) / v->perChunk + 1;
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
  for (uint32_t c = 0; c < v->chunkCount; c++) std::memcpy(copy->chunks[c], v->chunks[c], v->chunkBytes);
  copy->capacity = v->capacity;
  return copy;
}
