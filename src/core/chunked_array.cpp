// Chunked two-dimensional arrays: see chunked_array.h.
#include "core/chunked_array.h"

#include <cstring>

#include "core/memory.h"

namespace {

// Builds row-pointer arrays over blocks that hold one or more rows each. newChunkedArray allocates
// one slot more than the rows and puts the header in the first, so callers index from row 0 while
// headerOf steps back one slot. The header's chunk table tells freeChunkedArray which blocks to
// release, and the matrix functions are thin wrappers over this pair.
ChunkedArrayHeader *headerOf(void **rows) { return rows ? static_cast<ChunkedArrayHeader *>(rows[-1]) : nullptr; }

// The distance between rows: the row bytes rounded as the alignment asks (to whole cache
// lines for -1, to a multiple of a given power of two so every row stays aligned).
uint64_t rowStride(uint64_t rowBytes, int32_t alignment) {
  uint64_t stride = rowBytes;
  uint32_t align = resolveAlignment(alignment, &stride);
  // Rounds up to a multiple: a stride of 10 with align 16 becomes 16, while 32 stays 32.
  if (alignment > 0 && align > 1) stride = (stride + align - 1) / align * align;
  return stride;
}

} // namespace

void **newChunkedArray(uint64_t rowBytes, uint32_t rows, uint64_t chunkKB, int32_t alignment) {
  // Here rows + 1 would wrap to 0 and leave no slot for the header.
  if (rows == UINT32_MAX) return nullptr;
  auto **slots = static_cast<void **>(allocateArray(sizeof(void *), rows + 1));
  if (!slots) return nullptr;
  auto *header = static_cast<ChunkedArrayHeader *>(allocateMemory(sizeof(ChunkedArrayHeader)));
  if (!header) return static_cast<void **>(freeMemory(slots));
  // Linked before the later allocations, so that freeChunkedArray can find the header and clean up
  // if one fails.
  slots[0] = header;
  void **rowPointers = slots + 1;
  header->chunkKB = chunkKB;
  header->rowBytes = rowBytes;
  header->rows = rows;
  header->alignment = alignment;
  uint64_t stride = rowStride(rowBytes, alignment);
  // Whole rows only: 256 KB at a stride of 1000 gives 262. A row larger than the chunk gives 0,
  // raised to 1 below.
  uint64_t perChunk = stride ? chunkKB * 1024 / stride : 1;
  if (perChunk < 1) perChunk = 1;
  header->rowsPerChunk = static_cast<uint32_t>(perChunk > UINT32_MAX ? UINT32_MAX : perChunk);
  if (header->rowsPerChunk > 1 && rows > 0) {
    // Rounds up without overflow: 600 rows at 262 per chunk need 599 / 262 + 1 = 3 chunks.
    header->chunkCount = (rows - 1) / header->rowsPerChunk + 1;
    header->chunks = static_cast<void **>(allocateArray(sizeof(void *), header->chunkCount));
    if (!header->chunks) return freeChunkedArray(rowPointers);
  }
  char *chunk = nullptr;
  for (uint32_t i = 0; i < rows; i++) {
    uint32_t inChunk = i % header->rowsPerChunk;
    if (inChunk == 0) {
      uint32_t left = rows - i;
      uint32_t n = left < header->rowsPerChunk ? left : header->rowsPerChunk;
      chunk = static_cast<char *>(allocateMemoryAligned(n * stride, alignment));
      // A null block for zero bytes is not a failure; its rows become null pointers.
      if (!chunk && n * stride > 0) return freeChunkedArray(rowPointers);
      if (header->chunks) header->chunks[i / header->rowsPerChunk] = chunk;
    }
    rowPointers[i] = chunk ? chunk + inChunk * stride : nullptr;
  }
  return rowPointers;
}

void **freeChunkedArray(void **rows) {
  if (!rows) return nullptr;
  ChunkedArrayHeader *header = headerOf(rows);
  if (header) {
    if (header->chunks) {
      for (uint32_t c = 0; c < header->chunkCount; c++) freeMemory(header->chunks[c]);
      freeMemory(header->chunks);
    } else {
      // Without a chunk table, each row pointer is itself the start of a block.
      for (uint32_t i = 0; i < header->rows; i++) freeMemory(rows[i]);
    }
    freeMemory(header);
  }
  // The allocation begins at the header slot, not at row 0.
  freeMemory(rows - 1);
  return nullptr;
}

const ChunkedArrayHeader *getChunkedArrayHeader(void **rows) { return headerOf(rows); }

uint32_t getChunkedArrayRowCount(void **rows) {
  const ChunkedArrayHeader *header = headerOf(rows);
  return header ? header->rows : 0;
}

void *zeroChunkedArrayRow(void **rows, uint32_t i) {
  const ChunkedArrayHeader *header = headerOf(rows);
  // Clears the requested bytes only, not the alignment padding after them.
  if (header && rows[i]) std::memset(rows[i], 0, header->rowBytes);
  return rows[i];
}

void **allocateChunkedMatrix(uint64_t elemSize, uint32_t rows, uint32_t cols, int32_t alignment) {
  return newChunkedArray(elemSize * cols, rows, 256, alignment);
}

void **freeChunkedMatrix(void **rows) { return freeChunkedArray(rows); }
