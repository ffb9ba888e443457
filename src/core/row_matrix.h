// Row-pointer matrices: an array of row pointers into one zeroed block, so a whole
// matrix is cleared or copied in one operation (all numeric matrices). Also the
// triangular, three-dimensional and grid forms. Row 0 always points at the block.
#pragma once

#include <cstdint>

// Null when memory runs out or nRows is 0; nCols 0 gives only the (null) row pointers.
void **allocateMatrix(uint64_t elemSize, uint32_t nRows, uint32_t nCols, int32_t alignment);
void **freeMatrix(void **rows, int alignedFlag);
int releaseMatrix(void **rows, int alignedFlag);
void setRowPointers(void **rows, void *data, uint32_t nRows, uint32_t nCols, uint64_t elemSize);
void zeroMatrix(void **rows, uint32_t nRows, uint32_t nCols, uint64_t elemSize);
void copyMatrixData(void **source, void **destination, uint32_t nRows, uint32_t nCols, uint64_t elemSize);
void matrixDoublesToFloats(double **source, uint32_t nRows, uint32_t nCols, float **destination);

void ***allocateMatrixArray(uint64_t elemSize, uint32_t count, uint32_t nRows, uint32_t nCols, int32_t alignment);
void ***freeMatrixArray(void ***matrices, uint32_t count, int alignedFlag);
// A count x n matrix of matrices.
void ****allocateMatrixGrid(uint64_t elemSize, uint32_t count, uint32_t n, uint32_t nRows, uint32_t nCols,
                            int32_t alignment);
void ****freeMatrixGrid(void ****grid, uint32_t count, uint32_t n, int alignedFlag);

// p x q pointers, entry [i][j] pointing at (i x q + j) x r elements into one block.
void ***allocate3DArray(uint64_t elemSize, uint32_t p, uint32_t q, uint32_t r, int32_t alignment);
void ***free3DArray(void ***array, int alignedFlag);

// n(n-1)/2 elements (plus n with the diagonal) in one block; row i holds i (or i + 1)
// elements. Without the diagonal rows 0 and 1 both point at the block.
void **allocateTriangularMatrix(uint64_t elemSize, uint32_t n, int withDiagonal, int32_t alignment);
uint32_t triangularElementCount(uint32_t n, int withDiagonal);
// Every row i (from 1, or 0 with the diagonal) a zeroed block of its own.
void **allocateRaggedTriangle(uint64_t elemSize, uint32_t n, int withDiagonal, int alignedFlag);
int releasePointerArray(void **array, uint32_t count, int alignedFlag);
void zeroRaggedTriangle(void **rows, uint32_t n, uint64_t elemSize, int withDiagonal);
void copyTriangleRows(void **source, void **destination, uint32_t n, uint64_t elemSize, int withDiagonal);
void **duplicateRaggedTriangle(void **source, uint32_t n, uint64_t elemSize, int withDiagonal, int alignedFlag);
// A triangle of element pointers: row i holds pointers to the consecutive elements of
// a zeroed block of its own of i (or i + 1) elements.
void ***allocateTriangularPointerMatrix(uint32_t n, uint64_t elemSize, int withDiagonal, int32_t alignment);
void ***freeTriangularPointerMatrix(void ***matrix, uint32_t n, int withDiagonal, int alignedFlag);

// Typed conveniences: allocateMatrixOf<double>(rows, cols) gives double **.
template <typename T> T **allocateMatrixOf(uint32_t nRows, uint32_t nCols, int32_t alignment = 0) {
  return reinterpret_cast<T **>(allocateMatrix(sizeof(T), nRows, nCols, alignment));
}
template <typename T> T **freeMatrixOf(T **rows) {
  freeMatrix(reinterpret_cast<void **>(rows), 0);
  return nullptr;
}
