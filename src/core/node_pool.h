// Pools of fixed-size nodes: nodes are carved from chunks and recycled through a free
// list, so the nodes of sets and dictionaries cost no system allocation each and a
// whole structure is released by freeing its pool.
#pragma once

#include <cstdint>

struct NodePoolChunk {
  NodePoolChunk *next;
  // the nodes follow the record in the same block
};

struct NodePool {
  NodePoolChunk *chunks;   // newest first
  void *freeList;          // first word of a free node links to the next
  uint64_t elemSize;       // rounded up to a multiple of 8
  uint64_t byteLimit;      // chunkKB x 1024, 0 for none
  uint32_t nextChunkCount; // nodes in the next chunk; 0 once maxCount is reached
  uint32_t total;          // nodes made in all chunks
  uint32_t maxCount;       // 0 for none
  uint8_t grow;
  uint8_t zero;
};

// Null for an element size below 8 or when memory runs out.
NodePool *newNodePool(uint64_t elemSize, uint32_t perChunk, uint64_t chunkKB, uint32_t maxCount,
                      int zeroOnAllocate, int growChunks);
// A node (zeroed when the pool zeroes, else only its first word cleared); null when no
// chunk can be added, which sets no failure flag once the maximum count is reached.
void *allocateFromNodePool(NodePool *pool);
void releaseToNodePool(NodePool *pool, void *node);
// Frees every chunk (nodes in use included) and the pool; accepts null; returns null.
NodePool *freeNodePool(NodePool *pool);
