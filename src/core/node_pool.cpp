// Node pools: chunked allocation of fixed-size nodes with a free list.
#include "core/node_pool.h"

#include <cstring>

#include "core/memory.h"

namespace {

// The chunk record is padded to 8 bytes so the nodes after it stay 8-aligned.
constexpr uint64_t kChunkHeader = (sizeof(NodePoolChunk) + 7) / 8 * 8;

// Makes a chunk of count nodes, links its nodes into the free list in address order
// and puts the chunk at the front of the chunk list.
bool addChunk(NodePool *pool, uint32_t count) {
  if (count == 0) return false;
  if (checkArraySize(count, pool->elemSize) != 0) return false;
  uint64_t bytes = uint64_t(count) * pool->elemSize;
  if (bytes > UINT64_MAX - kChunkHeader) return false;
  auto *chunk = static_cast<NodePoolChunk *>(allocateMemory(kChunkHeader + bytes));
  if (!chunk) return false;
  char *nodes = reinterpret_cast<char *>(chunk) + kChunkHeader;
  for (uint32_t i = 0; i + 1 < count; i++)
    *reinterpret_cast<void **>(nodes + i * pool->elemSize) = nodes + (i + 1) * pool->elemSize;
  *reinterpret_cast<void **>(nodes + uint64_t(count - 1) * pool->elemSize) = pool->freeList;
  pool->freeList = nodes;
  chunk->next = pool->chunks;
  pool->chunks = chunk;
  pool->total += count;
  return true;
}

// Cuts the next chunk count so the total never passes the maximum.
void capToMaximum(NodePool *pool) {
  if (pool->maxCount == 0) return;
  uint32_t left = pool->total >= pool->maxCount ? 0 : pool->maxCount - pool->total;
  if (pool->nextChunkCount > left) pool->nextChunkCount = left;
}

uint32_t nodesWithinLimit(const NodePool *pool) {
  uint64_t n = pool->byteLimit / pool->elemSize;
  if (n == 0) n = 1;
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

} // namespace

NodePool *newNodePool(uint64_t elemSize, uint32_t perChunk, uint64_t chunkKB, uint32_t maxCount,
                      int zeroOnAllocate, int growChunks) {
  if (elemSize < 8) return nullptr;
  auto *pool = static_cast<NodePool *>(allocateMemory(sizeof(NodePool)));
  if (!pool) return nullptr;
  pool->elemSize = (elemSize + 7) / 8 * 8;
  pool->byteLimit = chunkKB * 1024;
  pool->maxCount = maxCount;
  pool->grow = growChunks ? 1 : 0;
  pool->zero = zeroOnAllocate ? 1 : 0;
  if (pool->byteLimit && (perChunk == 0 || uint64_t(perChunk) * pool->elemSize > pool->byteLimit))
    perChunk = nodesWithinLimit(pool);
  uint32_t first = perChunk ? perChunk : 1;
  if (maxCount && maxCount < first) first = maxCount;
  if (!addChunk(pool, first)) {
    freeMemory(pool);
    return nullptr;
  }
  pool->nextChunkCount = first;
  capToMaximum(pool);
  return pool;
}

void *allocateFromNodePool(NodePool *pool) {
  if (!pool->freeList) {
    if (!addChunk(pool, pool->nextChunkCount)) return nullptr;
    if (pool->grow) {
      uint64_t doubled = uint64_t(pool->nextChunkCount) * 2;
      if (pool->byteLimit && doubled * pool->elemSize > pool->byteLimit) doubled = nodesWithinLimit(pool);
      pool->nextChunkCount = doubled > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(doubled);
    }
    capToMaximum(pool);
  }
  void *node = pool->freeList;
  pool->freeList = *static_cast<void **>(node);
  if (pool->zero)
    std::memset(node, 0, pool->elemSize);
  else
    *static_cast<void **>(node) = nullptr;
  return node;
}

void releaseToNodePool(NodePool *pool, void *node) {
  if (!node) return;
  *static_cast<void **>(node) = pool->freeList;
  pool->freeList = node;
}

NodePool *freeNodePool(NodePool *pool) {
  if (!pool) return nullptr;
  for (NodePoolChunk *chunk = pool->chunks; chunk;) {
    NodePoolChunk *next = chunk->next;
    freeMemory(chunk);
    chunk = next;
  }
  return static_cast<NodePool *>(freeMemory(pool));
}
