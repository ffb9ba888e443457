// Four states on AVX-512: in single precision four rows a 512-bit register, each quarter doing
// what the 128-bit form does for one row; in double precision two rows, each half doing what the
// AVX2 record's 256-bit register does for one row. The same order of operations, so the values
// are the same to the bit. The rows left over, and the edge sums, are the AVX2 record's.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "likelihood/kernels/pruning_rows_columns.h"
#include "likelihood/kernels/pruning_rows_simd.h"

// GCC 12's own AVX-512 intrinsics start their results from an undefined register, which its
// uninitialised-use checks report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// A 512-bit register of floats (four rows) and of doubles (two rows), for the columns.
struct FourFloats {
  using Real = float;
  using V = __m512;
  static inline V zero() { return _mm512_setzero_ps(); }
  static inline V add(V a, V b) { return _mm512_add_ps(a, b); }
  static inline V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static inline V column(const float *p) { return _mm512_broadcast_f32x4(_mm_loadu_ps(p)); }
  template <int I>
  static inline V spread(V v) { return _mm512_permute_ps(v, I); }
};
struct TwoDoubles {
  using Real = double;
  using V = __m512d;
  static inline V zero() { return _mm512_setzero_pd(); }
  static inline V add(V a, V b) { return _mm512_add_pd(a, b); }
  static inline V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static inline V column(const double *p) { return _mm512_broadcast_f64x4(_mm256_loadu_pd(p)); }
  template <int I>
  static inline V spread(V v) { return _mm512_permutex_pd(v, I); }
};
using Columns = pruning_columns::Columns<FourFloats>;
using ColumnsDouble = pruning_columns::Columns<TwoDoubles>;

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

// ---- double precision, two rows a register ----

inline __m512d twoTipRows(const double *tip, const uint8_t *codes) {
  const __m512d x = _mm512_castpd256_pd512(_mm256_loadu_pd(tip + static_cast<size_t>(codes[0]) * 4));
  return _mm512_insertf64x4(x, _mm256_loadu_pd(tip + static_cast<size_t>(codes[1]) * 4), 1);
}

const double kLargestDouble = std::numeric_limits<double>::max();

// The least value written, as the AVX2 record reports it. Without a NaN the least value is the
// same whichever way the rows are taken. A NaN is not ordered: the AVX2 record's running minimum
// (a lane takes a row's value when it is not above it) drops a NaN at the next row and keeps it
// when it was the last, so where the rows held one (`sum`, the values' total, is then NaN) the
// rows written are read again one after the other, as that record takes them.
inline double lowestWritten(__m512d lowest, __m512d sum, double tail, const double *out, size_t rows) {
  if (std::isnan(_mm512_reduce_add_pd(sum))) {
    __m256d again = _mm256_set1_pd(kLargestDouble);
    for (size_t r = 0; r < rows; r++) again = _mm256_min_pd(again, _mm256_loadu_pd(out + 4 * r));
    const __m128d half = _mm_min_pd(_mm256_castpd256_pd128(again), _mm256_extractf128_pd(again, 1));
    return _mm_cvtsd_f64(_mm_min_sd(half, _mm_unpackhi_pd(half, half)));
  }
  const double low = _mm512_reduce_min_pd(lowest);
  return tail < low ? tail : low;
}

// The loop of every form: `row(r)` gives the two rows from r as written, the odd last row is the
// AVX2 record's (`last`).
template <class Row, class Last>
inline double twoRowsAtATime(size_t rows, double *out, Row row, Last last) {
  __m512d lowest = _mm512_set1_pd(kLargestDouble), sum = _mm512_setzero_pd();
  size_t r = 0;
  for (; r + 2 <= rows; r += 2) {
    const __m512d x = row(r);
    _mm512_storeu_pd(out + 4 * r, x);
    lowest = _mm512_min_pd(lowest, x);
    sum = _mm512_add_pd(sum, x);
  }
  double tail = kLargestDouble;
  if (r < rows) {
    tail = last(r);
    sum = _mm512_add_pd(sum, _mm512_zextpd256_pd512(_mm256_loadu_pd(out + 4 * r)));
  }
  return lowestWritten(lowest, sum, tail, out, rows);
}

double pairInternalInternalDouble(uint32_t n, size_t rows, const double *pa, const double *va, const double *pb,
                                  const double *vb, double *out) {
  const ColumnsDouble a(pa), b(pb);
  return twoRowsAtATime(
      rows, out,
      [&](size_t r) {
        return _mm512_mul_pd(a.apply(_mm512_loadu_pd(va + 4 * r)), b.apply(_mm512_loadu_pd(vb + 4 * r)));
      },
      [&](size_t r) {
        return kNucleotideRowsDoubleAvx2.pairInternalInternal(n, 1, pa, va + 4 * r, pb, vb + 4 * r, out + 4 * r);
      });
}

double pairTipInternalDouble(uint32_t n, size_t rows, const double *tipA, const uint8_t *codesA, const double *pb,
                             const double *vb, double *out) {
  const ColumnsDouble b(pb);
  return twoRowsAtATime(
      rows, out,
      [&](size_t r) { return _mm512_mul_pd(twoTipRows(tipA, codesA + r), b.apply(_mm512_loadu_pd(vb + 4 * r))); },
      [&](size_t r) {
        return kNucleotideRowsDoubleAvx2.pairTipInternal(n, 1, tipA, codesA + r, pb, vb + 4 * r, out + 4 * r);
      });
}

double pairTipTipDouble(uint32_t n, size_t rows, const double *tipA, const uint8_t *codesA, const double *tipB,
                        const uint8_t *codesB, double *out) {
  return twoRowsAtATime(
      rows, out, [&](size_t r) { return _mm512_mul_pd(twoTipRows(tipA, codesA + r), twoTipRows(tipB, codesB + r)); },
      [&](size_t r) {
        return kNucleotideRowsDoubleAvx2.pairTipTip(n, 1, tipA, codesA + r, tipB, codesB + r, out + 4 * r);
      });
}

double multiplyInternalDouble(uint32_t n, size_t rows, const double *p, const double *v, double *out) {
  const ColumnsDouble a(p);
  return twoRowsAtATime(
      rows, out,
      [&](size_t r) { return _mm512_mul_pd(_mm512_loadu_pd(out + 4 * r), a.apply(_mm512_loadu_pd(v + 4 * r))); },
      [&](size_t r) { return kNucleotideRowsDoubleAvx2.multiplyInternal(n, 1, p, v + 4 * r, out + 4 * r); });
}

double multiplyTipDouble(uint32_t n, size_t rows, const double *tip, const uint8_t *codes, double *out) {
  return twoRowsAtATime(
      rows, out, [&](size_t r) { return _mm512_mul_pd(_mm512_loadu_pd(out + 4 * r), twoTipRows(tip, codes + r)); },
      [&](size_t r) { return kNucleotideRowsDoubleAvx2.multiplyTip(n, 1, tip, codes + r, out + 4 * r); });
}

void edgeSumsDouble(uint32_t n, uint32_t categories, size_t matrixStride, const double *t, const double *t1,
                    const double *t2, const double *down, const double *up, size_t rowStride, int mode,
                    double sums[3]) {
  kNucleotideRowsDoubleAvx2.edgeSums(n, categories, matrixStride, t, t1, t2, down, up, rowStride, mode, sums);
}

void rootEdgeSumsDouble(uint32_t n, uint32_t categories, size_t matrixStride, const double *t, const double *t1,
                        const double *t2, uint32_t code, const double *v, size_t rowStride, int mode,
                        double sums[3]) {
  kNucleotideRowsDoubleAvx2.rootEdgeSums(n, categories, matrixStride, t, t1, t2, code, v, rowStride, mode, sums);
}

} // namespace

const PruningRowKernels<double> kNucleotideRowsDoubleAvx512{
    pairInternalInternalDouble, pairTipInternalDouble, pairTipTipDouble, multiplyInternalDouble,
    multiplyTipDouble,          edgeSumsDouble,        rootEdgeSumsDouble, true, 4};

const PruningRowKernels<float> kNucleotideRowsFloatAvx512{pairInternalInternal, pairTipInternal, pairTipTip,
                                                          multiplyInternal,     multiplyTip,     edgeSums,
                                                          rootEdgeSums,         true,            4};
