// The vector pruning row functions written once over a register traits record (width W
// lanes of Real); each instruction-set file includes this with its own traits. Lanes run
// across the states i of a row, so matrices are read transposed: a = sum_j column_j x v_j.
// Four and twenty states keep the whole row in registers; other counts go block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "likelihood/kernels/pruning_rows.h"
#include "likelihood/kernels/pruning_rows_sums.h"

// Internal linkage in every instruction-set file, so that the linker never merges a wide
// instruction form into the narrow path.
namespace pruning_simd {
namespace {

template <class T, int N>
struct Rows {
  using Real = typename T::Real;
  using V = typename T::V;
  static constexpr uint32_t W = T::W;
  static constexpr uint32_t NB = N > 0 ? N / W : 1;

  // acc[k] = sum_j pt[j * n + k W ..] x v_j for the NB blocks of a fixed-size row. The loops
  // are written out whole: left as loops (the compiler does not unroll them at -O2), four
  // states took a branch and a serial chain of one product and sum per state, at twice the
  // time of their arithmetic. Unrolling keeps each lane's order of operations.
  static inline void applyFixed(const Real *pt, const Real *v, V *acc) {
#pragma GCC unroll 16
    for (uint32_t k = 0; k < NB; k++) acc[k] = T::zero();
#pragma GCC unroll 20
    for (uint32_t j = 0; j < static_cast<uint32_t>(N); j++) {
      const V x = T::set1(v[j]);
      const Real *col = pt + j * N;
#pragma GCC unroll 16
      for (uint32_t k = 0; k < NB; k++) acc[k] = T::add(acc[k], T::mul(T::load(col + k * W), x));
    }
  }
  // One block of lanes of a row of any size.
  static inline V applyBlock(const Real *pt, const Real *v, uint32_t n, uint32_t block) {
    V acc = T::zero();
    const Real *col = pt + block;
    for (uint32_t j = 0; j < n; j++, col += n) acc = T::add(acc, T::mul(T::load(col), T::set1(v[j])));
    return acc;
  }

  static Real pairInternalInternal(uint32_t n, size_t rows, const Real *pa, const Real *va,
                                   const Real *pb, const Real *vb, Real *out) {
    (void)n;
    V lowest = T::set1(std::numeric_limits<Real>::max());
    if constexpr (N > 0) {
      V a[NB], b[NB];
      for (size_t r = 0; r < rows; r++, va += N, vb += N, out += N) {
        applyFixed(pa, va, a);
        applyFixed(pb, vb, b);
#pragma GCC unroll 16
        for (uint32_t k = 0; k < NB; k++) {
          V x = T::mul(a[k], b[k]);
          T::store(out + k * W, x);
          lowest = T::min(lowest, x);
        }
      }
    } else {
      for (size_t r = 0; r < rows; r++, va += n, vb += n, out += n)
        for (uint32_t k = 0; k < n; k += W) {
          V x = T::mul(applyBlock(pa, va, n, k), applyBlock(pb, vb, n, k));
          T::store(out + k, x);
          lowest = T::min(lowest, x);
        }
    }
    return T::hmin(lowest);
  }

  static Real pairTipInternal(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                              const Real *pb, const Real *vb, Real *out) {
    (void)n;
    V lowest = T::set1(std::numeric_limits<Real>::max());
    if constexpr (N > 0) {
      V b[NB];
      for (size_t r = 0; r < rows; r++, vb += N, out += N) {
        const Real *a = tipA + static_cast<size_t>(codesA[r]) * N;
        applyFixed(pb, vb, b);
#pragma GCC unroll 16
        for (uint32_t k = 0; k < NB; k++) {
          V x = T::mul(T::load(a + k * W), b[k]);
          T::store(out + k * W, x);
          lowest = T::min(lowest, x);
        }
      }
    } else {
      for (size_t r = 0; r < rows; r++, vb += n, out += n) {
        const Real *a = tipA + static_cast<size_t>(codesA[r]) * n;
        for (uint32_t k = 0; k < n; k += W) {
          V x = T::mul(T::load(a + k), applyBlock(pb, vb, n, k));
          T::store(out + k, x);
          lowest = T::min(lowest, x);
        }
      }
    }
    return T::hmin(lowest);
  }

  static Real pairTipTip(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                         const Real *tipB, const uint8_t *codesB, Real *out) {
    const uint32_t m = N > 0 ? static_cast<uint32_t>(N) : n;
    V lowest = T::set1(std::numeric_limits<Real>::max());
    for (size_t r = 0; r < rows; r++, out += m) {
      const Real *a = tipA + static_cast<size_t>(codesA[r]) * m;
      const Real *b = tipB + static_cast<size_t>(codesB[r]) * m;
      for (uint32_t k = 0; k < m; k += W) {
        V x = T::mul(T::load(a + k), T::load(b + k));
        T::store(out + k, x);
        lowest = T::min(lowest, x);
      }
    }
    return T::hmin(lowest);
  }

  static Real multiplyInternal(uint32_t n, size_t rows, const Real *p, const Real *v, Real *out) {
    (void)n;
    V lowest = T::set1(std::numeric_limits<Real>::max());
    if constexpr (N > 0) {
      V a[NB];
      for (size_t r = 0; r < rows; r++, v += N, out += N) {
        applyFixed(p, v, a);
#pragma GCC unroll 16
        for (uint32_t k = 0; k < NB; k++) {
          V x = T::mul(T::load(out + k * W), a[k]);
          T::store(out + k * W, x);
          lowest = T::min(lowest, x);
        }
      }
    } else {
      for (size_t r = 0; r < rows; r++, v += n, out += n)
        for (uint32_t k = 0; k < n; k += W) {
          V x = T::mul(T::load(out + k), applyBlock(p, v, n, k));
          T::store(out + k, x);
          lowest = T::min(lowest, x);
        }
    }
    return T::hmin(lowest);
  }

  static Real multiplyTip(uint32_t n, size_t rows, const Real *tip, const uint8_t *codes, Real *out) {
    const uint32_t m = N > 0 ? static_cast<uint32_t>(N) : n;
    V lowest = T::set1(std::numeric_limits<Real>::max());
    for (size_t r = 0; r < rows; r++, out += m) {
      const Real *a = tip + static_cast<size_t>(codes[r]) * m;
      for (uint32_t k = 0; k < m; k += W) {
        V x = T::mul(T::load(out + k), T::load(a + k));
        T::store(out + k, x);
        lowest = T::min(lowest, x);
      }
    }
    return T::hmin(lowest);
  }

  // sum_i u_i sum_j T(i, j) d_j with the record transposed.
  static inline Real bilinear(const Real *tt, const Real *d, const Real *u, uint32_t n) {
    (void)n;
    V total = T::zero();
    if constexpr (N > 0) {
      V a[NB];
      applyFixed(tt, d, a);
#pragma GCC unroll 16
      for (uint32_t k = 0; k < NB; k++) total = T::add(total, T::mul(a[k], T::load(u + k * W)));
    } else {
      for (uint32_t k = 0; k < n; k += W)
        total = T::add(total, T::mul(applyBlock(tt, d, n, k), T::load(u + k)));
    }
    return T::hsum(total);
  }

  static void edgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                       const Real *t1, const Real *t2, const Real *down, const Real *up,
                       size_t rowStride, int mode, double sums[3]) {
    const Real *records[3] = {t, t1, t2};
    sumCategoryTerms(categories, mode, sums, [&](uint32_t c, int r) {
      return bilinear(records[r] + c * matrixStride, down + c * rowStride, up + c * rowStride, n);
    });
  }

  static inline Real dot(const Real *row, const Real *v, uint32_t n) {
    const uint32_t m = N > 0 ? static_cast<uint32_t>(N) : n;
    V acc = T::zero();
    for (uint32_t k = 0; k < m; k += W) acc = T::add(acc, T::mul(T::load(row + k), T::load(v + k)));
    return T::hsum(acc);
  }

  static void rootEdgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                           const Real *t1, const Real *t2, uint32_t code, const Real *v,
                           size_t rowStride, int mode, double sums[3]) {
    const Real *records[3] = {t, t1, t2};
    const size_t rowAt = static_cast<size_t>(code) * n;
    sumCategoryTerms(categories, mode, sums, [&](uint32_t c, int r) {
      return dot(records[r] + c * matrixStride + rowAt, v + c * rowStride, n);
    });
  }

  static constexpr PruningRowKernels<Real> table() {
    return {pairInternalInternal, pairTipInternal, pairTipTip, multiplyInternal, multiplyTip,
            edgeSums, rootEdgeSums, true, W};
  }
};

// Any state count that is a multiple of the width, with 20 states unrolled: a dispatcher
// per function on n.
template <class T>
struct AnyRows {
  static_assert(20 % T::W == 0, "twenty states must fill whole registers");
  using Real = typename T::Real;
  using R0 = Rows<T, 0>;
  using R20 = Rows<T, 20>;
  static Real pairInternalInternal(uint32_t n, size_t rows, const Real *pa, const Real *va,
                                   const Real *pb, const Real *vb, Real *out) {
    return n == 20 ? R20::pairInternalInternal(n, rows, pa, va, pb, vb, out)
                   : R0::pairInternalInternal(n, rows, pa, va, pb, vb, out);
  }
  static Real pairTipInternal(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                              const Real *pb, const Real *vb, Real *out) {
    return n == 20 ? R20::pairTipInternal(n, rows, tipA, codesA, pb, vb, out)
                   : R0::pairTipInternal(n, rows, tipA, codesA, pb, vb, out);
  }
  static Real multiplyInternal(uint32_t n, size_t rows, const Real *p, const Real *v, Real *out) {
    return n == 20 ? R20::multiplyInternal(n, rows, p, v, out) : R0::multiplyInternal(n, rows, p, v, out);
  }
  static void edgeSums(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                       const Real *t1, const Real *t2, const Real *down, const Real *up,
                       size_t rowStride, int mode, double sums[3]) {
    if (n == 20)
      R20::edgeSums(n, categories, matrixStride, t, t1, t2, down, up, rowStride, mode, sums);
    else
      R0::edgeSums(n, categories, matrixStride, t, t1, t2, down, up, rowStride, mode, sums);
  }
  static constexpr PruningRowKernels<Real> table() {
    return {pairInternalInternal, pairTipInternal, R0::pairTipTip, multiplyInternal,
            R0::multiplyTip, edgeSums, R0::rootEdgeSums, true, T::W};
  }
};

} // namespace
} // namespace pruning_simd
