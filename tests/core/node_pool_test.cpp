// Node pools: the chunk schedule with growth, limits and maximum counts, recycling
// through the free list, and zeroing.
#include "core/node_pool.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "core/memory.h"

namespace {

// The sizes of the chunks made so far, oldest first.
std::vector<uint32_t> chunkSchedule(NodePool *pool, uint32_t nodes) {
  std::vector<uint32_t> totals;
  uint32_t last = pool->total;
  totals.push_back(last);
  for (uint32_t i = 0; i < nodes; i++) {
    if (!allocateFromNodePool(pool)) break;
    if (pool->total != last) {
      totals.push_back(pool->total - last);
      last = pool->total;
    }
  }
  return totals;
}

TEST(NodePool, GrowingChunksDoubleUpToTheByteLimit) {
  clearAllocationFailure();
  NodePool *pool = newNodePool(24, 16, 16, 0, 0, 1);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(chunkSchedule(pool, 16 + 16 + 32 + 64 + 128 + 256 + 512 + 682 + 682 + 1),
            (std::vector<uint32_t>{16, 16, 32, 64, 128, 256, 512, 682, 682, 682}));
  freeNodePool(pool);

  pool = newNodePool(24, 0, 16, 0, 0, 1);
  EXPECT_EQ(pool->total, 682u);
  freeNodePool(pool);

  pool = newNodePool(20, 0, 0, 0, 0, 0);  // no limit, no growth: chunks of 1
  EXPECT_EQ(pool->elemSize, 24u);
  EXPECT_EQ(chunkSchedule(pool, 3), (std::vector<uint32_t>{1, 1, 1}));
  freeNodePool(pool);
  EXPECT_EQ(newNodePool(4, 10, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(freeNodePool(nullptr), nullptr);
}

TEST(NodePool, MaximumCountEndsTheSupplyQuietly) {
  clearAllocationFailure();
  NodePool *pool = newNodePool(32, 0, 32, 100, 0, 1);
  EXPECT_EQ(pool->total, 100u);
  std::set<void *> nodes;
  for (int i = 0; i < 100; i++) nodes.insert(allocateFromNodePool(pool));
  EXPECT_EQ(nodes.size(), 100u);
  EXPECT_EQ(nodes.count(nullptr), 0u);
  EXPECT_EQ(allocateFromNodePool(pool), nullptr);
  EXPECT_FALSE(allocationFailed());
  // A node given back is handed out again.
  void *back = *nodes.begin();
  releaseToNodePool(pool, back);
  EXPECT_EQ(allocateFromNodePool(pool), back);
  freeNodePool(pool);

  pool = newNodePool(8, 4, 0, 6, 0, 1);  // chunks of 4, then 2 to reach the maximum
  EXPECT_EQ(chunkSchedule(pool, 10), (std::vector<uint32_t>{4, 2}));
  freeNodePool(pool);
}

TEST(NodePool, ZeroingAndAddressOrder) {
  NodePool *pool = newNodePool(16, 4, 0, 0, 1, 0);
  auto *a = static_cast<char *>(allocateFromNodePool(pool));
  auto *b = static_cast<char *>(allocateFromNodePool(pool));
  EXPECT_EQ(b, a + 16);  // nodes come in address order
  std::memset(a, 0xAB, 16);
  releaseToNodePool(pool, a);
  auto *again = static_cast<unsigned char *>(allocateFromNodePool(pool));
  ASSERT_EQ(static_cast<void *>(again), static_cast<void *>(a));
  for (int i = 0; i < 16; i++) EXPECT_EQ(again[i], 0);
  freeNodePool(pool);

  pool = newNodePool(16, 4, 0, 0, 0, 0);  // without zeroing only the link word is cleared
  a = static_cast<char *>(allocateFromNodePool(pool));
  std::memset(a, 0xAB, 16);
  releaseToNodePool(pool, a);
  a = static_cast<char *>(allocateFromNodePool(pool));
  EXPECT_EQ(*reinterpret_cast<void **>(a), nullptr);
  EXPECT_EQ(static_cast<unsigned char>(a[8]), 0xAB);
  freeNodePool(pool);
}

} // namespace
