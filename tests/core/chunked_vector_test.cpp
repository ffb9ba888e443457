// Chunked vectors: growth to reach an index with stable addresses, and shrinking of
// pointer elements without a second free.
#include "core/chunked_vector.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "core/memory.h"

namespace {

TEST(ChunkedVector, GrowthKeepsAddressesAndZeroes) {
  ChunkedVector *v = newChunkedVector(24, 10, 1, 0);  // 42 elements per 1 KB chunk
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->perChunk, 42u);
  EXPECT_EQ(v->capacity, 42u);
  EXPECT_EQ(getChunkedVectorItem(v, 42, 0), nullptr);
  EXPECT_EQ(ensureChunkedVectorCapacity(v, 42, 0), 1);
  auto *first = static_cast<uint64_t *>(getChunkedVectorItem(v, 0, 0));
  *first = 77;
  auto *far = static_cast<uint64_t *>(getChunkedVectorItem(v, 200, 1));
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far[0], 0u);
  EXPECT_EQ(v->chunkCount, 5u);
  EXPECT_EQ(v->capacity, 210u);
  EXPECT_EQ(getChunkedVectorItem(v, 0, 0), first);  // elements never move
  EXPECT_EQ(*first, 77u);
  EXPECT_EQ(ensureChunkedVectorCapacity(v, 209, 0), 0);
  freeChunkedVector(v, 0);

  ChunkedVector *none = newChunkedVector(8, 0, 1, 0);
  EXPECT_EQ(none->chunkCount, 0u);
  EXPECT_EQ(none->capacity, 0u);
  freeChunkedVector(none, 0);
  ChunkedVector *big = newChunkedVector(5000, 3, 1, 0);  // an element larger than a chunk
  EXPECT_EQ(big->perChunk, 1u);
  EXPECT_EQ(big->chunkCount, 3u);
  freeChunkedVector(big, 0);
  ChunkedVector *aligned = newChunkedVector(20, 4, 1, 16);
  EXPECT_EQ(aligned->elemSize, 32u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(getChunkedVectorItem(aligned, 3, 0)) % 16, 0u);
  freeChunkedVector(aligned, 0);
}

// Elements are pointers that the vector frees; shrinking frees and nulls them, so the
// final free does not free them again (a double free would abort under the allocator).
TEST(ChunkedVector, ShrinkingFreesPointersOnce) {
  ChunkedVector *v = newChunkedVector(sizeof(void *), 0, 1, 0);  // 128 per chunk
  for (uint32_t i = 0; i < 300; i++) {
    auto **slot = static_cast<void **>(getChunkedVectorItem(v, i, 1));
    ASSERT_NE(slot, nullptr);
    *slot = allocateMemory(16);
  }
  EXPECT_EQ(v->chunkCount, 3u);
  resizeChunkedVector(v, 130, 1);
  EXPECT_EQ(v->chunkCount, 2u);
  EXPECT_EQ(v->capacity, 130u);
  for (uint32_t i = 130; i < 256; i++) {
    EXPECT_EQ(*static_cast<void **>(getChunkedVectorItem(v, i, 1)), nullptr) << i;
  }
  EXPECT_EQ(v->capacity, 256u);  // the kept chunk's tail is usable again
  EXPECT_NE(*static_cast<void **>(getChunkedVectorItem(v, 129, 0)), nullptr);
  resizeChunkedVector(v, 0, 1);
  EXPECT_EQ(v->chunkCount, 0u);
  EXPECT_EQ(v->chunks, nullptr);
  EXPECT_EQ(v->capacity, 0u);
  auto **slot = static_cast<void **>(getChunkedVectorItem(v, 5, 1));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  *slot = allocateMemory(8);
  EXPECT_EQ(freeChunkedVector(v, 1), nullptr);
  resizeChunkedVector(nullptr, 0, 1);
  EXPECT_EQ(freeChunkedVector(nullptr, 1), nullptr);
}

} // namespace
