// Two-dimensional arrays whose rows are carved from chunks of bounded size (data
// matrices, bit-set matrices, large score tables). Callers hold the array of row
// pointers; the slot before row 0 points at the header.
#pragma once

#include <cstdint>

struct ChunkedArrayHeader {
  void **chunks;        // null when every row is a block of its own
  uint64_t chunkKB;
  uint64_t rowBytes;    // as given; the row stride may be rounded for alignment
  uint32_t rows;
  uint32_t chunkCount;
  uint32_t rowsPerChunk;
  int32_t alignment;
};

// Zeroed rows; null when memory runs out (everything made released).
void **newChunkedArray(uint64_t rowBytes, uint32_t rows, uint64_t chunkKB, int32_t alignment);
void **freeChunkedArray(void **rows);
const ChunkedArrayHeader *getChunkedArrayHeader(void **rows);
uint32_t getChunkedArrayRowCount(void **rows);
void *zeroChunkedArrayRow(void **rows, uint32_t i);
// A rows x cols matrix of elemSize elements in 256 KB chunks.
void **allocateChunkedMatrix(uint64_t elemSize, uint32_t rows, uint32_t cols, int32_t alignment);
void **freeChunkedMatrix(void **rows);
