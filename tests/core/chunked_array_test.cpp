// Chunked two-dimensional arrays: rows per chunk, separate row blocks for large rows,
// alignment of rows, and chunked matrices.
#include "core/chunked_array.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "core/memory.h"

namespace {

// The third argument is the chunk size in KB. Rows of 100 KB go two to a 256 KB chunk, so 10 rows
// take 5 chunks. A row that fills a chunk or exceeds it gets a block of its own: no chunk array,
// and a chunk count of 0.
TEST(ChunkedArray, RowsPerChunkAndChunkCount) {
  struct Case {
    uint64_t rowBytes;
    uint32_t rows;
    uint32_t rowsPerChunk, chunkCount;
    bool chunkArray;
  } cases[] = {
      {100 * 1024, 10, 2, 5, true},
      {300 * 1024, 10, 1, 0, false},
      {1000, 10, 262, 1, true},
      {256 * 1024, 3, 1, 0, false},
  };
  for (const Case &c : cases) {
    void **rows = newChunkedArray(c.rowBytes, c.rows, 256, 0);
    ASSERT_NE(rows, nullptr);
    const ChunkedArrayHeader *h = getChunkedArrayHeader(rows);
    EXPECT_EQ(h->rowsPerChunk, c.rowsPerChunk) << c.rowBytes;
    EXPECT_EQ(h->chunkCount, c.chunkCount) << c.rowBytes;
    EXPECT_EQ(h->chunks != nullptr, c.chunkArray) << c.rowBytes;
    EXPECT_EQ(getChunkedArrayRowCount(rows), c.rows);
    for (uint32_t i = 0; i < c.rows; i++) {
      auto *row = static_cast<unsigned char *>(rows[i]);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row[0], 0);
      EXPECT_EQ(row[c.rowBytes - 1], 0);
      // Marking both ends makes an overlap show up, as a later row would then not start out zero.
      row[0] = row[c.rowBytes - 1] = 0xFF;  // rows must not overlap
      // Within a chunk the rows follow each other without gaps. The first row of a chunk is left
      // out because its predecessor lies in another block.
      if (i % c.rowsPerChunk != 0) {
        EXPECT_EQ(row, static_cast<unsigned char *>(rows[i - 1]) + c.rowBytes);
      }
    }
    for (uint32_t i = 0; i < c.rows; i++) {
      EXPECT_EQ(static_cast<unsigned char *>(rows[i])[0], 0xFF);
    }
    zeroChunkedArrayRow(rows, 1);
    EXPECT_EQ(static_cast<unsigned char *>(rows[1])[c.rowBytes - 1], 0);
    EXPECT_EQ(freeChunkedArray(rows), nullptr);
  }
  EXPECT_EQ(getChunkedArrayRowCount(nullptr), 0u);
}

TEST(ChunkedArray, AlignedRowsAndMatrices) {
  uint32_t line = getCacheLineSize();
  void **rows = newChunkedArray(100, 7, 1, kAlignCacheLineRounded);
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(reinterpret_cast<uintptr_t>(rows[i]) % line, 0u);
  freeChunkedArray(rows);
  // 20 is not a multiple of 16, so rows sharing a chunk must be at least 32 bytes apart for each
  // to be aligned.
  rows = newChunkedArray(20, 9, 1, 16);
  for (uint32_t i = 0; i < 9; i++) EXPECT_EQ(reinterpret_cast<uintptr_t>(rows[i]) % 16, 0u);
  freeChunkedArray(rows);

  auto **m = reinterpret_cast<double **>(allocateChunkedMatrix(sizeof(double), 50, 1000, 0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(getChunkedArrayHeader(reinterpret_cast<void **>(m))->rowsPerChunk, 32u);  // 256 KB / 8000 B
  // With 32 rows to a chunk, row 49 lies in the second one, and this is its last element.
  m[49][999] = 1.5;
  EXPECT_EQ(m[49][999], 1.5);
  freeChunkedMatrix(reinterpret_cast<void **>(m));
}

} // namespace
