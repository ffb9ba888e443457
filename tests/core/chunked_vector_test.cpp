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

// Chunks asked of a huge page are large blocks (whole huge pages, mapped where the system
// allows): zero, kept apart from heap memory when grown, copied, shrunk and freed.
TEST(ChunkedVector, HugePageChunks) {
  ChunkedVector *v = newChunkedVector(4004, 1, kHugePageBytes / 1024, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->perChunk, 523u);  // 2 MB / 4004 bytes: a little short of the huge page
  EXPECT_EQ(v->largeBytes, kHugePageBytes);
  EXPECT_EQ(v->chunkCount, 1u);
  for (uint32_t i : {0u, 522u, 523u, 1500u}) {
    auto *item = static_cast<uint32_t *>(getChunkedVectorItem(v, i, 1));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item[0], 0u);
    EXPECT_EQ(item[1000], 0u);
    item[0] = i + 1;
    item[1000] = 2 * i + 1;
  }
  EXPECT_EQ(v->chunkCount, 3u);
  ChunkedVector *copy = copyChunkedVector(v);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->chunkCount, 3u);
  for (uint32_t i : {0u, 522u, 523u, 1500u}) {
    auto *item = static_cast<uint32_t *>(getChunkedVectorItem(copy, i, 0));
    EXPECT_EQ(item[0], i + 1);
    EXPECT_EQ(item[1000], 2 * i + 1);
    EXPECT_NE(static_cast<void *>(item), getChunkedVectorItem(v, i, 0));
  }
  resizeChunkedVector(v, 600, 0);
  EXPECT_EQ(v->chunkCount, 2u);
  EXPECT_EQ(static_cast<uint32_t *>(getChunkedVectorItem(v, 523, 0))[0], 524u);
  resizeChunkedVector(v, 0, 0);
  EXPECT_EQ(v->chunks, nullptr);
  EXPECT_EQ(v->mapped, nullptr);
  auto *again = static_cast<uint32_t *>(getChunkedVectorItem(v, 1046, 1));  // three chunks again
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], 0u);
  EXPECT_EQ(v->chunkCount, 3u);
  freeChunkedVector(v, 0);
  EXPECT_EQ(static_cast<uint32_t *>(getChunkedVectorItem(copy, 1500, 0))[0], 1501u);
  freeChunkedVector(copy, 0);

  ChunkedVector *small = newChunkedVector(4004, 1, 32, 0);  // heap chunks, as before
  EXPECT_EQ(small->largeBytes, 0u);
  EXPECT_EQ(small->mapped, nullptr);
  freeChunkedVector(small, 0);
}

} // namespace
