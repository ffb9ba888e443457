// Row-pointer matrices and their triangular, 3-D and grid forms: see row_matrix.h.
#include "core/row_matrix.h"

#include <cstring>

#include "core/memory.h"

namespace {

// n x m x size in bytes, or 0 after reporting an overflow.
uint64_t blockBytes(uint64_t n, uint64_t m, uint64_t size) {
  // A zero dimension gives 0 without a report, so callers can tell an empty block from a request
  // for memory; it also keeps the divisions below from dividing by zero.
  if (n == 0 || m == 0 || size == 0) return 0;
  // The first test must come first: n * m is formed only once it is known to fit 64 bits.
  if (n > UINT64_MAX / m || n * m > UINT64_MAX / size) {
    reportAllocationFailure();
    return 0;
  }
  return n * m * size;
}

uint32_t rowLength(uint32_t i, int withDiagonal) { return withDiagonal ? i + 1 : i; }
// Elements stored before row i, the sum of the lengths of the rows above it. For i = 3 that is 1 +
// 2 + 3 = 6 with the diagonal (3 * 4 / 2) and 0 + 1 + 2 = 3 without it (3 * 2 / 2).
uint64_t rowOffset(uint32_t i, int withDiagonal) {
  return withDiagonal ? uint64_t(i) * (i + 1) / 2 : uint64_t(i) * (i ? i - 1 : 0) / 2;
}

} // namespace

// Two allocations make a matrix: the pointer array and one block for all elements. If the block
// can't be had, the pointer array is released too, so the caller never gets rows without their
// data.
void **allocateMatrix(uint64_t elemSize, uint32_t nRows, uint32_t nCols, int32_t alignment) {
  auto **rows = static_cast<void **>(allocateArray(sizeof(void *), nRows));
  if (!rows || nCols == 0) return rows;
  uint64_t bytes = blockBytes(nRows, nCols, elemSize);
  void *data = bytes ? allocateMemoryAligned(bytes, alignment) : nullptr;
  if (!data) return static_cast<void **>(freeMemory(rows));
  setRowPointers(rows, data, nRows, nCols, elemSize);
  return rows;
}

// Finds the element block through rows[0], so that pointer must still hold the block's start, even
// if the caller has reordered rows. The block goes first because its address is stored in the
// array released after it.
void **freeMatrix(void **rows, int) {
  if (!rows) return nullptr;
  freeMemory(rows[0]);
  return static_cast<void **>(freeMemory(rows));
}

int releaseMatrix(void **rows, int alignedFlag) {
  freeMatrix(rows, alignedFlag);
  return 0;
}

// The index is widened before multiplying so that large matrices don't wrap at 32 bits. With 5
// columns of 8 bytes, row 2 starts at byte 2 * 5 * 8 = 80.
void setRowPointers(void **rows, void *data, uint32_t nRows, uint32_t nCols, uint64_t elemSize) {
  for (uint32_t i = 0; i < nRows; i++) rows[i] = static_cast<char *>(data) + uint64_t(i) * nCols * elemSize;
}

// One memset from rows[0] covers the matrix only because its rows are contiguous; triangles with a
// block per row need zeroRaggedTriangle.
void zeroMatrix(void **rows, uint32_t nRows, uint32_t nCols, uint64_t elemSize) {
  if (rows && rows[0]) std::memset(rows[0], 0, uint64_t(nRows) * nCols * elemSize);
}

void copyMatrixData(void **source, void **destination, uint32_t nRows, uint32_t nCols, uint64_t elemSize) {
  if (source == destination || !source || !destination || !source[0] || !destination[0]) return;
  std::memcpy(destination[0], source[0], uint64_t(nRows) * nCols * elemSize);
}

// Goes through the row pointers on both sides, so neither matrix has to be contiguous; values are
// narrowed to float precision.
void matrixDoublesToFloats(double **source, uint32_t nRows, uint32_t nCols, float **destination) {
  for (uint32_t i = 0; i < nRows; i++)
    for (uint32_t j = 0; j < nCols; j++) destination[i][j] = static_cast<float>(source[i][j]);
}

void ***allocateMatrixArray(uint64_t elemSize, uint32_t count, uint32_t nRows, uint32_t nCols, int32_t alignment) {
  auto ***matrices = static_cast<void ***>(allocateArray(sizeof(void **), count));
  if (!matrices) return nullptr;
  for (uint32_t k = 0; k < count; k++) {
    matrices[k] = allocateMatrix(elemSize, nRows, nCols, alignment);
    // Passing k as the count releases just the matrices 0 to k - 1 built so far.
    if (!matrices[k]) return freeMatrixArray(matrices, k, alignment != 0);
  }
  return matrices;
}

void ***freeMatrixArray(void ***matrices, uint32_t count, int alignedFlag) {
  if (!matrices) return nullptr;
  for (uint32_t k = 0; k < count; k++) freeMatrix(matrices[k], alignedFlag);
  return static_cast<void ***>(freeMemory(matrices));
}

void ****allocateMatrixGrid(uint64_t elemSize, uint32_t count, uint32_t n, uint32_t nRows, uint32_t nCols,
                            int32_t alignment) {
  auto ****grid = reinterpret_cast<void ****>(allocateMatrix(sizeof(void **), count, n, 0));
  if (!grid) return nullptr;
  for (uint32_t i = 0; i < count; i++)
    for (uint32_t j = 0; j < n; j++) grid[i][j] = allocateMatrix(elemSize, nRows, nCols, alignment);
  // Cells aren't checked one by one; a single test follows the loops. Cells that failed hold null,
  // which freeMatrix accepts.
  if (allocationFailed()) return freeMatrixGrid(grid, count, n, alignment != 0);
  return grid;
}

void ****freeMatrixGrid(void ****grid, uint32_t count, uint32_t n, int alignedFlag) {
  if (!grid) return nullptr;
  if (grid[0])
    for (uint32_t i = 0; i < count; i++)
      for (uint32_t j = 0; j < n; j++) freeMatrix(grid[i][j], alignedFlag);
  freeMatrix(reinterpret_cast<void **>(grid), alignedFlag);
  return nullptr;
}

void ***allocate3DArray(uint64_t elemSize, uint32_t p, uint32_t q, uint32_t r, int32_t alignment) {
  auto ***array = reinterpret_cast<void ***>(allocateMatrix(sizeof(void *), p, q, 0));
  if (!array || q == 0) return array;
  uint64_t rowBytes = blockBytes(r, 1, elemSize);
  uint64_t bytes = blockBytes(uint64_t(p) * q, r, elemSize);
  char *data = bytes ? static_cast<char *>(allocateMemoryAligned(bytes, alignment)) : nullptr;
  // Null data is a failure only if bytes were asked for; with r = 0 the pointer matrix is still
  // returned, its entries null.
  if (!data && bytes) {
    freeMatrix(reinterpret_cast<void **>(array), 0);
    return nullptr;
  }
  // Entry [i][j] is row number i * q + j of the block: with q = 3, entry [1][2] starts 5 *
  // rowBytes in.
  for (uint32_t i = 0; i < p; i++)
    for (uint32_t j = 0; j < q; j++) array[i][j] = data ? data + (uint64_t(i) * q + j) * rowBytes : nullptr;
  return array;
}

void ***free3DArray(void ***array, int alignedFlag) {
  if (!array) return nullptr;
  // array[0][0] is the start of the data block and must be read before the pointer matrix goes.
  // array[0] is null when q was 0.
  if (array[0]) freeMemory(array[0][0]);
  freeMatrix(reinterpret_cast<void **>(array), alignedFlag);
  return nullptr;
}

// The result must fit 32 bits. For n = 4, 3 * 4 * 0.5 + 0.5 = 6.5 is cut to 6 pairs, or 10
// elements with the diagonal.
uint32_t triangularElementCount(uint32_t n, int withDiagonal) {
  // n(n-1)/2 computed in doubles and rounded, as everywhere in the program.
  uint32_t pairs = n < 2 ? 0 : static_cast<uint32_t>((double(n) - 1) * n * 0.5 + 0.5);
  return withDiagonal ? pairs + n : pairs;
}

void **allocateTriangularMatrix(uint64_t elemSize, uint32_t n, int withDiagonal, int32_t alignment) {
  auto **rows = static_cast<void **>(allocateArray(sizeof(void *), n));
  if (!rows) return nullptr;
  uint64_t bytes = blockBytes(triangularElementCount(n, withDiagonal), 1, elemSize);
  if (bytes == 0) return rows;  // no elements: every row stays null
  char *data = static_cast<char *>(allocateMemoryAligned(bytes, alignment));
  if (!data) return static_cast<void **>(freeMemory(rows));
  // Without the diagonal, n = 4 gives element offsets 0, 0, 1 and 3. Row 0 is the block's start,
  // so freeMatrix can release the whole triangle.
  for (uint32_t i = 0; i < n; i++) rows[i] = data + rowOffset(i, withDiagonal) * elemSize;
  return rows;
}

// Release the result with releasePointerArray; freeMatrix would free row 0 alone and leak the
// other rows.
void **allocateRaggedTriangle(uint64_t elemSize, uint32_t n, int withDiagonal, int alignedFlag) {
  auto **rows = static_cast<void **>(allocateArray(sizeof(void *), n));
  if (!rows) return nullptr;
  for (uint32_t i = withDiagonal ? 0 : 1; i < n; i++) {
    rows[i] = allocateArray(elemSize, rowLength(i, withDiagonal));
    if (!rows[i]) {
      // The full n can be passed because rows not yet reached are still null.
      releasePointerArray(rows, n, alignedFlag);
      return nullptr;
    }
  }
  return rows;
}

int releasePointerArray(void **array, uint32_t count, int) {
  if (!array) return 0;
  for (uint32_t i = 0; i < count; i++) freeMemory(array[i]);
  freeMemory(array);
  return 0;
}

void zeroRaggedTriangle(void **rows, uint32_t n, uint64_t elemSize, int withDiagonal) {
  for (uint32_t i = 0; i < n; i++)
    if (rows[i] && rowLength(i, withDiagonal)) std::memset(rows[i], 0, rowLength(i, withDiagonal) * elemSize);
}

// Rows absent on either side are skipped, leaving the destination row as it was.
void copyTriangleRows(void **source, void **destination, uint32_t n, uint64_t elemSize, int withDiagonal) {
  if (source == destination) return;
  for (uint32_t i = 0; i < n; i++)
    if (source[i] && destination[i] && rowLength(i, withDiagonal))
      std::memcpy(destination[i], source[i], rowLength(i, withDiagonal) * elemSize);
}

void **duplicateRaggedTriangle(void **source, uint32_t n, uint64_t elemSize, int withDiagonal, int alignedFlag) {
  void **copy = allocateRaggedTriangle(elemSize, n, withDiagonal, alignedFlag);
  if (copy) copyTriangleRows(source, copy, n, elemSize, withDiagonal);
  return copy;
}

void ***allocateTriangularPointerMatrix(uint32_t n, uint64_t elemSize, int withDiagonal, int32_t alignment) {
  auto ***matrix = reinterpret_cast<void ***>(allocateTriangularMatrix(sizeof(void *), n, withDiagonal, alignment));
  if (!matrix) return nullptr;
  for (uint32_t i = withDiagonal ? 0 : 1; i < n; i++) {
    uint32_t length = rowLength(i, withDiagonal);
    char *block = static_cast<char *>(allocateArrayAligned(elemSize, length, alignment));
    // Row i has no block yet, so only the rows before it are released.
    if (!block) return freeTriangularPointerMatrix(matrix, i, withDiagonal, alignment != 0);
    // The first pointer of each row doubles as the handle by which freeTriangularPointerMatrix
    // releases the row's block, so it must keep that address.
    for (uint32_t j = 0; j < length; j++) matrix[i][j] = block + uint64_t(j) * elemSize;
  }
  return matrix;
}

// Releases each row's element block through its first pointer, then the pointer triangle itself,
// which holds those addresses and so must go last. Starting at row 0 without the diagonal would
// release row 1's block twice.
void ***freeTriangularPointerMatrix(void ***matrix, uint32_t n, int withDiagonal, int alignedFlag) {
  if (!matrix) return nullptr;
  // Without the diagonal row 0 is empty and shares its address with row 1.
  for (uint32_t i = withDiagonal ? 0 : 1; i < n; i++)
    if (matrix[i]) freeMemory(matrix[i][0]);
  freeMatrix(reinterpret_cast<void **>(matrix), alignedFlag);
  return nullptr;
}
