// Four states in single precision on AVX-512: four rows a 512-bit register, each quarter doing
// what the 128-bit form does for one row, in the same order of operations (so the values are the
// same to the bit). The rows left over after the last four, and the edge sums, are the AVX2
// record's.
#include <immintrin.h>

#include <cstddef>
#include <limits>

#include "likelihood/kernels/pruning_rows_simd.h"

// GCC 12's own AVX-512 intrinsics start their results from an undefined register, which its
// uninitialised-use checks report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// The four columns of a transposed 4 x 4 matrix, each in all four quarters.
struct Columns {
  __m512 c[4];
  explicit Columns(const float *pt) {
    for (int j = 0; j < 4; j++) c[j] = _mm512_broadcast_f32x4(_mm_loadu_ps(pt + 4 * j));
  }
  // sum_j column_j x v_j for the four rows held in v.
  inline __m512 apply(__m512 v) const {
    __m512 acc = _mm512_setzero_ps();
    acc = _mm512_add_ps(acc, _mm512_mul_ps(c[0], _mm512_permute_ps(v, 0x00)));
    acc = _mm512_add_ps(acc, _mm512_mul_ps(c[1], _mm512_permute_ps(v, 0x55)));
    acc = _mm512_add_ps(acc, _mm512_mul_ps(c[2], _mm512_permute_ps(v, 0xAA)));
    acc = _mm512_add_ps(acc, _mm512_mul_ps(c[3], _mm512_permute_ps(v, 0xFF)));
    return acc;
  }
};

inline __m512 fourTipRows(const float *tip, const uint8_t *codes) {
  __m512 x = _mm512_castps128_ps512(_mm_loadu_ps(tip + static_cast<size_t>(codes[0]) * 4));
  x = _mm512_insertf32x4(x, _mm_loadu_ps(tip + static_cast<size_t>(codes[1]) * 4), 1);
  x = _mm512_insertf32x4(x, _mm_loadu_ps(tip + static_cast<size_t>(codes[2]) * 4), 2);
  return _mm512_insertf32x4(x, _mm_loadu_ps(tip + static_cast<size_t>(codes[3]) * 4), 3);
}

inline float lowestOf(__m512 lowest, float tail) {
  const float low = _mm512_reduce_min_ps(lowest);
  return tail < low ? tail : low;
}

const float kLargest = std::numeric_limits<float>::max();

float pairInternalInternal(uint32_t n, size_t rows, const float *pa, const float *va, const float *pb,
                           const float *vb, float *out) {
  const Columns a(pa), b(pb);
  __m512 lowest = _mm512_set1_ps(kLargest);
  size_t r = 0;
  for (; r + 4 <= rows; r += 4, va += 16, vb += 16, out += 16) {
    const __m512 x = _mm512_mul_ps(a.apply(_mm512_loadu_ps(va)), b.apply(_mm512_loadu_ps(vb)));
    _mm512_storeu_ps(out, x);
    lowest = _mm512_min_ps(lowest, x);
  }
  const float tail = r < rows ? kNucleotideRowsFloatAvx2.pairInternalInternal(n, rows - r, pa, va, pb, vb, out)
                              : kLargest;
  return lowestOf(lowest, tail);
}

float pairTipInternal(uint32_t n, size_t rows, const float *tipA, const uint8_t *codesA, const float *pb,
                      const float *vb, float *out) {
  const Columns b(pb);
  __m512 lowest = _mm512_set1_ps(kLargest);
  size_t r = 0;
  for (; r + 4 <= rows; r += 4, vb += 16, out += 16) {
    const __m512 x = _mm512_mul_ps(fourTipRows(tipA, codesA + r), b.apply(_mm512_loadu_ps(vb)));
    _mm512_storeu_ps(out, x);
    lowest = _mm512_min_ps(lowest, x);
  }
  const float tail =
      r < rows ? kNucleotideRowsFloatAvx2.pairTipInternal(n, rows - r, tipA, codesA + r, pb, vb, out) : kLargest;
  return lowestOf(lowest, tail);
}

float pairTipTip(uint32_t n, size_t rows, const float *tipA, const uint8_t *codesA, const float *tipB,
                 const uint8_t *codesB, float *out) {
  __m512 lowest = _mm512_set1_ps(kLargest);
  size_t r = 0;
  for (; r + 4 <= rows; r += 4, out += 16) {
    const __m512 x = _mm512_mul_ps(fourTipRows(tipA, codesA + r), fourTipRows(tipB, codesB + r));
    _mm512_storeu_ps(out, x);
    lowest = _mm512_min_ps(lowest, x);
  }
  const float tail =
      r < rows ? kNucleotideRowsFloatAvx2.pairTipTip(n, rows - r, tipA, codesA + r, tipB, codesB + r, out) : kLargest;
  return lowestOf(lowest, tail);
}

float multiplyInternal(uint32_t n, size_t rows, const float *p, const float *v, float *out) {
  const Columns a(p);
  __m512 lowest = _mm512_set1_ps(kLargest);
  size_t r = 0;
  for (; r + 4 <= rows; r += 4, v += 16, out += 16) {
    const __m512 x = _mm512_mul_ps(_mm512_loadu_ps(out), a.apply(_mm512_loadu_ps(v)));
    _mm512_storeu_ps(out, x);
    lowest = _mm512_min_ps(lowest, x);
  }
  const float tail = r < rows ? kNucleotideRowsFloatAvx2.multiplyInternal(n, rows - r, p, v, out) : kLargest;
  return lowestOf(lowest, tail);
}

float multiplyTip(uint32_t n, size_t rows, const float *tip, const uint8_t *codes, float *out) {
  __m512 lowest = _mm512_set1_ps(kLargest);
  size_t r = 0;
  for (; r + 4 <= rows; r += 4, out += 16) {
    const __m512 x = _mm512_mul_ps(_mm512_loadu_ps(out), fourTipRows(tip, codes + r));
    _mm512_storeu_ps(out, x);
    lowest = _mm512_min_ps(lowest, x);
  }
  const float tail = r < rows ? kNucleotideRowsFloatAvx2.multiplyTip(n, rows - r, tip, codes + r, out) : kLargest;
  return lowestOf(lowest, tail);
}

void edgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const float *t, const float *t1, const float *t2,
              const float *down, const float *up, size_t rowStride, int mode, double sums[3]) {
  kNucleotideRowsFloatAvx2.edgeSums(n, categories, matrixStride, t, t1, t2, down, up, rowStride, mode, sums);
}

void rootEdgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const float *t, const float *t1,
                  const float *t2, uint32_t code, const float *v, size_t rowStride, int mode, double sums[3]) {
  kNucleotideRowsFloatAvx2.rootEdgeSums(n, categories, matrixStride, t, t1, t2, code, v, rowStride, mode, sums);
}

} // namespace

const PruningRowKernels<float> kNucleotideRowsFloatAvx512{pairInternalInternal, pairTipInternal, pairTipTip,
                                                          multiplyInternal,     multiplyTip,     edgeSums,
                                                          rootEdgeSums,         true,            4};
