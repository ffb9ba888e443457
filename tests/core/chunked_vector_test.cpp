// Chunked vectors: growth to reach an index with stable addresses, and shrinking of
// pointer elements without a second free.
#include "core/chunked_vector.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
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
// allows), after three small heap chunks of 4, 8 and 16 elements: zero, kept apart from
// heap memory when grown, copied, shrunk and freed.
TEST(ChunkedVector, HugePageChunks) {
  ChunkedVector *v = newChunkedVector(4004, 1, kHugePageBytes / 1024, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->perChunk, 523u);  // 2 MB / 4004 bytes: a little short of the huge page
  EXPECT_EQ(v->largeBytes, kHugePageBytes);
  EXPECT_EQ(v->smallEnd, 28u);
  EXPECT_EQ(v->chunkCount, 1u);
  EXPECT_EQ(v->capacity, 4u);  // one record asked: 16 KB, not a huge page
  EXPECT_EQ(v->mapped[0], 0u);
  for (uint32_t i : {0u, 522u, 523u, 1500u}) {
    auto *item = static_cast<uint32_t *>(getChunkedVectorItem(v, i, 1));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item[0], 0u);
    EXPECT_EQ(item[1000], 0u);
    item[0] = i + 1;
    item[1000] = 2 * i + 1;
  }
  EXPECT_EQ(v->chunkCount, 6u);  // three small, three large
  ChunkedVector *copy = copyChunkedVector(v);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->chunkCount, 6u);
  for (uint32_t i : {0u, 522u, 523u, 1500u}) {
    auto *item = static_cast<uint32_t *>(getChunkedVectorItem(copy, i, 0));
    EXPECT_EQ(item[0], i + 1);
    EXPECT_EQ(item[1000], 2 * i + 1);
    EXPECT_NE(static_cast<void *>(item), getChunkedVectorItem(v, i, 0));
  }
  resizeChunkedVector(v, 600, 0);
  EXPECT_EQ(v->chunkCount, 5u);
  EXPECT_EQ(static_cast<uint32_t *>(getChunkedVectorItem(v, 523, 0))[0], 524u);
  resizeChunkedVector(v, 0, 0);
  EXPECT_EQ(v->chunks, nullptr);
  EXPECT_EQ(v->mapped, nullptr);
  auto *again = static_cast<uint32_t *>(getChunkedVectorItem(v, 1000, 1));  // the second large chunk
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[0], 0u);
  EXPECT_EQ(v->chunkCount, 5u);
  EXPECT_NE(v->mapped[4], 0u);  // huge pages mapped from the system here
  freeChunkedVector(v, 0);
  EXPECT_EQ(static_cast<uint32_t *>(getChunkedVectorItem(copy, 1500, 0))[0], 1501u);
  freeChunkedVector(copy, 0);

  ChunkedVector *small = newChunkedVector(4004, 1, 32, 0);  // heap chunks, as before
  EXPECT_EQ(small->largeBytes, 0u);
  EXPECT_EQ(small->mapped, nullptr);
  EXPECT_EQ(small->smallEnd, 0u);
  freeChunkedVector(small, 0);
  ChunkedVector *huge = newChunkedVector(3u << 20, 1, kHugePageBytes / 1024, 0);  // a record past a chunk
  EXPECT_EQ(huge->smallEnd, 0u);
  EXPECT_EQ(huge->largeBytes, 2 * kHugePageBytes);
  freeChunkedVector(huge, 0);
}

// Every element from the small chunks through the first large ones keeps its own place: the
// chunks meet where they should (no element shared, none skipped), the values survive growth,
// copying and shrinking to either side of a boundary, and pointer elements freed on shrinking
// are freed once across the boundaries.
TEST(ChunkedVector, ElementsAcrossSmallAndLargeChunks) {
  ChunkedVector *v = newChunkedVector(4004, 0, kHugePageBytes / 1024, 0);
  ASSERT_NE(v, nullptr);
  const uint32_t boundaries[] = {4, 12, 28, 551, 1074};  // where a chunk starts
  const uint32_t n = 1200;
  auto *first = static_cast<uint32_t *>(getChunkedVectorItem(v, 0, 1));
  ASSERT_NE(first, nullptr);
  for (uint32_t i = 0; i < n; i++) {
    auto *item = static_cast<uint32_t *>(getChunkedVectorItem(v, i, 1));
    ASSERT_NE(item, nullptr) << i;
    EXPECT_EQ(item[0], 0u) << i;
    EXPECT_EQ(item[1000], 0u) << i;
    item[0] = i + 1;
    item[1000] = 3 * i + 7;
  }
  EXPECT_EQ(getChunkedVectorItem(v, 0, 0), first);
  EXPECT_EQ(v->capacity, 1597u);
  for (uint32_t i = 1; i < n; i++) {
    const auto *before = static_cast<const char *>(getChunkedVectorItem(v, i - 1, 0));
    const auto *item = static_cast<const char *>(getChunkedVectorItem(v, i, 0));
    const bool starts = std::find(std::begin(boundaries), std::end(boundaries), i) != std::end(boundaries);
    if (!starts) {
      EXPECT_EQ(item - before, 4004) << i;
    }
  }
  auto valuesHeld = [&](const ChunkedVector *w, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
      const auto *item = static_cast<const uint32_t *>(getChunkedVectorItem(const_cast<ChunkedVector *>(w), i, 0));
      if (!item || item[0] != i + 1 || item[1000] != 3 * i + 7) return i;
    }
    return count;
  };
  EXPECT_EQ(valuesHeld(v, n), n);
  ChunkedVector *copy = copyChunkedVector(v);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(valuesHeld(copy, n), n);
  freeChunkedVector(copy, 0);
  for (uint32_t cut : {551u, 29u, 28u, 13u, 12u}) {
    resizeChunkedVector(v, cut, 0);
    EXPECT_EQ(v->capacity, cut);
    EXPECT_EQ(valuesHeld(v, cut), cut) << cut;
  }
  EXPECT_EQ(v->chunkCount, 2u);
  auto *grown = static_cast<uint32_t *>(getChunkedVectorItem(v, 12, 1));  // a fresh third chunk
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown[0], 0u);
  EXPECT_EQ(valuesHeld(v, 12), 12u);
  freeChunkedVector(v, 0);

  // Pointers: 2048 in the first chunk, then chunks of 4096 and 8192, then 262144.
  ChunkedVector *p = newChunkedVector(sizeof(void *), 0, kHugePageBytes / 1024, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->smallEnd, 14336u);
  for (uint32_t i = 0; i < 70000; i += 7) {
    auto **slot = static_cast<void **>(getChunkedVectorItem(p, i, 1));
    ASSERT_NE(slot, nullptr);
    *slot = allocateMemory(8);
  }
  resizeChunkedVector(p, 6145, 1);  // inside the third chunk
  for (uint32_t i = 6145; i < 14336; i++) EXPECT_EQ(*static_cast<void **>(getChunkedVectorItem(p, i, 1)), nullptr);
  EXPECT_NE(*static_cast<void **>(getChunkedVectorItem(p, 6139, 0)), nullptr);
  EXPECT_EQ(freeChunkedVector(p, 1), nullptr);
}

} // namespace
