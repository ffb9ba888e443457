// Row-pointer matrices: one zeroed block behind the rows, copies and conversions, the
// triangular forms, matrix arrays, grids and 3-D arrays.
#include "core/row_matrix.h"

#include <cstdint>
#include <gtest/gtest.h>

#include "core/memory.h"

namespace {

// Rows are pointers into one block, so a row never needs its own allocation, and code may walk the
// data from m[0]. The test writes two elements, then checks that copying, narrowing and zeroing
// each leave the other matrices untouched.
TEST(RowMatrix, RowsShareOneZeroedBlock) {
  double **m = allocateMatrixOf<double>(3, 4);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; i++) {
    // The stride is the column count: with 4 columns, row 2 starts at element 8.
    EXPECT_EQ(m[i], m[0] + 4 * i);
    for (int j = 0; j < 4; j++) EXPECT_EQ(m[i][j], 0.0);
  }
  m[2][3] = 2.5;
  m[1][0] = -1;
  double **copy = allocateMatrixOf<double>(3, 4);
  copyMatrixData(reinterpret_cast<void **>(m), reinterpret_cast<void **>(copy), 3, 4, sizeof(double));
  EXPECT_EQ(copy[2][3], 2.5);
  float **f = allocateMatrixOf<float>(3, 4);
  matrixDoublesToFloats(m, 3, 4, f);
  EXPECT_EQ(f[1][0], -1.0f);
  // Only the elements are cleared; the row pointers must survive, because m[2][3] is read through
  // them right after.
  zeroMatrix(reinterpret_cast<void **>(m), 3, 4, sizeof(double));
  EXPECT_EQ(m[2][3], 0.0);
  EXPECT_EQ(copy[2][3], 2.5);
  freeMatrixOf(m);
  freeMatrixOf(f);
  EXPECT_EQ(releaseMatrix(reinterpret_cast<void **>(copy), 0), 0);

  // No rows gives no matrix at all, while rows without columns still give a row array, with null
  // entries in place of data.
  EXPECT_EQ(allocateMatrix(8, 0, 4, 0), nullptr);
  void **onlyRows = allocateMatrix(8, 3, 0, 0);
  ASSERT_NE(onlyRows, nullptr);
  EXPECT_EQ(onlyRows[2], nullptr);
  freeMatrix(onlyRows, 0);
  EXPECT_EQ(freeMatrix(nullptr, 0), nullptr);
  void **aligned = allocateMatrix(8, 2, 3, kAlignCacheLine);
  // The alignment promise concerns the start of the data block, row 0. This matrix is freed with
  // 1, where the unaligned ones are freed with 0.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned[0]) % getCacheLineSize(), 0u);
  freeMatrix(aligned, 1);
}

TEST(RowMatrix, TriangularForms) {
  struct Case {
    uint32_t n;
    int diagonal;
    uint32_t elements;
  } cases[] = {{4, 0, 6}, {4, 1, 10}, {1, 0, 0}, {1, 1, 1}, {2, 0, 1}, {0, 0, 0}};
  // The count is n(n-1)/2 without the diagonal and n(n+1)/2 with it: for n = 4 that is 6 and 10.
  for (const Case &c : cases) EXPECT_EQ(triangularElementCount(c.n, c.diagonal), c.elements);

  auto **t = reinterpret_cast<int **>(allocateTriangularMatrix(sizeof(int), 4, 0, 0));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0], t[1]);  // row 0 is empty and shares the block start
  EXPECT_EQ(t[2], t[1] + 1);
  EXPECT_EQ(t[3], t[2] + 2);
  t[3][2] = 9;  // the last of the 6 elements
  EXPECT_EQ(t[0][5], 9);
  freeMatrix(reinterpret_cast<void **>(t), 0);
  auto **d = reinterpret_cast<int **>(allocateTriangularMatrix(sizeof(int), 4, 1, 0));
  EXPECT_EQ(d[1], d[0] + 1);
  // With the diagonal, row i starts at i(i+1)/2, so row 3 starts at 6 and d[3][3] is element 9.
  EXPECT_EQ(d[3], d[0] + 6);
  d[3][3] = 4;
  EXPECT_EQ(d[0][9], 4);
  zeroRaggedTriangle(reinterpret_cast<void **>(d), 4, sizeof(int), 1);
  EXPECT_EQ(d[3][3], 0);
  freeMatrix(reinterpret_cast<void **>(d), 0);

  auto **r = reinterpret_cast<double **>(allocateRaggedTriangle(sizeof(double), 5, 0, 0));
  ASSERT_NE(r, nullptr);
  // Unlike the one-block triangle, the ragged form leaves an empty row 0 null.
  EXPECT_EQ(r[0], nullptr);
  r[4][3] = 1.25;
  auto **dup = reinterpret_cast<double **>(duplicateRaggedTriangle(reinterpret_cast<void **>(r), 5, sizeof(double), 0, 0));
  EXPECT_EQ(dup[4][3], 1.25);
  zeroRaggedTriangle(reinterpret_cast<void **>(r), 5, sizeof(double), 0);
  EXPECT_EQ(r[4][3], 0.0);
  // The source comes first. Zeroing r beforehand shows that the duplicate has storage of its own
  // and that the value really travels back.
  copyTriangleRows(reinterpret_cast<void **>(dup), reinterpret_cast<void **>(r), 5, sizeof(double), 0);
  EXPECT_EQ(r[4][3], 1.25);
  EXPECT_EQ(releasePointerArray(reinterpret_cast<void **>(r), 5, 0), 0);
  releasePointerArray(reinterpret_cast<void **>(dup), 5, 0);

  void ***p = allocateTriangularPointerMatrix(4, sizeof(double), 0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<char *>(p[3][2]), static_cast<char *>(p[3][0]) + 2 * sizeof(double));
  *static_cast<double *>(p[3][2]) = 3;
  EXPECT_EQ(freeTriangularPointerMatrix(p, 4, 0, 0), nullptr);
  p = allocateTriangularPointerMatrix(3, sizeof(int), 1, 0);
  // Row 0 has a cell only because the diagonal is included.
  EXPECT_EQ(static_cast<char *>(p[0][0]) != nullptr, true);
  freeTriangularPointerMatrix(p, 3, 1, 0);
}

TEST(RowMatrix, ArraysGridsAnd3D) {
  void ***array = allocateMatrixArray(sizeof(int), 3, 2, 2, 0);
  ASSERT_NE(array, nullptr);
  static_cast<int *>(array[2][1])[1] = 5;
  freeMatrixArray(array, 3, 0);

  void ****grid = allocateMatrixGrid(sizeof(double), 2, 3, 4, 5, 0);
  ASSERT_NE(grid, nullptr);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) {
      ASSERT_NE(grid[i][j], nullptr);
      // Indices [3][4] address the last element of a 4 by 5 matrix, so the write reaches the end
      // of each grid cell.
      static_cast<double *>(grid[i][j][3])[4] = i + j;
    }
  EXPECT_NE(grid[0][0], grid[1][2]);
  freeMatrixGrid(grid, 2, 3, 0);

  auto ***cube = reinterpret_cast<float ***>(allocate3DArray(sizeof(float), 2, 3, 4, 0));
  ASSERT_NE(cube, nullptr);
  // The offset is (1 * 3 + 2) * 4 = 20; adding index 3 gives 23, the last of 2 * 3 * 4 elements.
  EXPECT_EQ(cube[1][2], cube[0][0] + (1 * 3 + 2) * 4);
  cube[1][2][3] = 7;
  EXPECT_EQ(cube[0][0][23], 7.0f);  // the last element of the one block
  EXPECT_EQ(free3DArray(reinterpret_cast<void ***>(cube), 0), nullptr);
}

} // namespace
