// The decomposition engine's per-pattern loops as templates, included by one file per
// instruction set. Everything here is file-local and reads the planned steps' fields only, so
// that no copy compiled for one instruction set can stand in for another's.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "likelihood/decomposition_engine.h"
#include "likelihood/decomposition_kernels.h"

namespace decomposition_loops {
namespace {

// A pattern whose largest value falls below this is brought back into [0.5, 1) by an exact
// power of two; far enough above underflow that two such blocks can still be multiplied.
constexpr double kRescaleBelow = 0x1p-64;

inline const double *rowsAt(const ClusterValueRows &r, uint32_t p, uint32_t k, uint32_t n) {
  return r.base + (r.codes ? static_cast<size_t>(r.codes[p]) * n : p * r.patternStride) + k * r.categoryStride;
}

inline int32_t rowsExponent(const ClusterValueRows &r, uint32_t p) { return r.exponents ? r.exponents[p] : 0; }

inline bool isDeferred(const ClusterValuesView &v) {
  return v.rowScale.base != nullptr || v.columnScale.base != nullptr;
}

inline int32_t viewExponent(const ClusterValuesView &v, uint32_t p) {
  return rowsExponent(v, p) + (v.rowScale.base ? rowsExponent(v.rowScale, p) : 0) +
         (v.columnScale.base ? rowsExponent(v.columnScale, p) : 0);
}

// The values of pattern p and category k of a view: in place, or written into room (n x n)
// with its deferred row and column scalings applied.
template <int NS>
inline const double *viewValues(const ClusterValuesView &v, uint32_t p, uint32_t k, uint32_t states,
                                double *__restrict room) {
  const uint32_t n = NS ? NS : states;
  const double *m = rowsAt(v, p, k, n);
  if (v.rowScale.base) {
    const double *s = rowsAt(v.rowScale, p, k, n);
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++) room[i * n + j] = s[i] * m[i * n + j];
    m = room;
  }
  if (v.columnScale.base) {
    const double *s = rowsAt(v.columnScale, p, k, n);
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++) room[i * n + j] = m[i * n + j] * s[j];
    m = room;
  }
  return m;
}

// The largest of count values (NaNs ignored), four running maxima at a time.
inline double largestOf(const double *v, uint32_t count) {
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4)
    for (uint32_t j = 0; j < 4; j++) m[j] = v[i + j] > m[j] ? v[i + j] : m[j];
  for (; i < count; i++) m[0] = v[i] > m[0] ? v[i] : m[0];
  const double a = m[0] > m[1] ? m[0] : m[1], b = m[2] > m[3] ? m[2] : m[3];
  return a > b ? a : b;
}

// Brings a block whose largest value is small into [0.5, 1); returns the exponent taken out.
inline int32_t normaliseWithLargest(double *v, uint32_t count, double largest) {
  if (!(largest < kRescaleBelow) || largest <= 0.0) return 0;
  int shift = 0;
  std::frexp(largest, &shift);
  const double factor = std::ldexp(1.0, -shift);
  for (uint32_t i = 0; i < count; i++) v[i] *= factor;
  return shift;
}

// The same, finding the largest value first.
inline int32_t normaliseBlock(double *v, uint32_t count) { return normaliseWithLargest(v, count, largestOf(v, count)); }

// A cluster's values from its children's for every pattern and category, then the pattern's
// power of two; NS is the state count when fixed at compile time (0: states).
template <int NS, ClusterCombine K>
void combine(const PlannedStep &s, uint32_t states, uint32_t categories, uint32_t first, uint32_t last,
             double *room) {
  const uint32_t n = NS ? NS : states, width = s.width, block = categories * width;
  const ClusterValuesView &l = s.a, &r = s.b;
  double *out = s.values + static_cast<size_t>(first) * block;
  const bool deferredL = isDeferred(l), deferredR = isDeferred(r);
  double *roomL = room, *roomR = room + static_cast<size_t>(n) * n;
  for (uint32_t p = first; p < last; p++, out += block) {
    for (uint32_t k = 0; k < categories; k++) {
      const double *__restrict a = deferredL ? viewValues<NS>(l, p, k, n, roomL) : rowsAt(l, p, k, n);
      const double *__restrict b = deferredR ? viewValues<NS>(r, p, k, n, roomR) : rowsAt(r, p, k, n);
      double *__restrict o = out + k * width;
      if constexpr (K == ClusterCombine::kProduct) {
        for (uint32_t i = 0; i < n; i++) o[i] = a[i] * b[i];
      } else if constexpr (K == ClusterCombine::kRowScale) {
        for (uint32_t i = 0; i < n; i++)
          for (uint32_t j = 0; j < n; j++) o[i * n + j] = a[i] * b[i * n + j];
      } else if constexpr (K == ClusterCombine::kMatrixProduct) {
        for (uint32_t i = 0; i < n; i++) {
          double *row = o + i * n;
          for (uint32_t j = 0; j < n; j++) row[j] = a[i * n] * b[j];
          for (uint32_t m = 1; m < n; m++) {
            const double x = a[i * n + m];
            const double *bm = b + m * n;
            for (uint32_t j = 0; j < n; j++) row[j] += x * bm[j];
          }
        }
      } else if constexpr (K == ClusterCombine::kMatrixVector) {
        for (uint32_t i = 0; i < n; i++) {
          double sum = 0.0;
          for (uint32_t j = 0; j < n; j++) sum += a[i * n + j] * b[j];
          o[i] = sum;
        }
      } else {
        for (uint32_t i = 0; i < n; i++)
          for (uint32_t j = 0; j < n; j++) o[i * n + j] = a[i * n + j] * b[j];
      }
    }
    s.exponents[p] = viewExponent(l, p) + viewExponent(r, p) + normaliseBlock(out, block);
  }
}

// The outside values (u' over the child's top vertex, w' over its bottom one) of the left or
// right child of a cluster combined as K, from the parent's u and w and the sibling's values z;
// only the values that do not pass unchanged are written.
template <int NS, ClusterCombine K, bool Left>
void outside(const PlannedStep &s, uint32_t states, uint32_t categories, uint32_t first, uint32_t last,
             double *room) {
  // With the top passing, the child is the two-boundary left child and its bottom is written;
  // otherwise the top is written and the bottom passes or is not used (a one-boundary child).
  constexpr bool writesBottom = topPasses(K, Left);
  const uint32_t n = NS ? NS : states, block = categories * n;
  const ClusterValuesView &z = s.a;
  const OutsideLevel &up = s.up, &out = s.out;
  const bool deferred = isDeferred(z);
  for (uint32_t p = first; p < last; p++) {
    double *uo = out.ownTop + static_cast<size_t>(p) * block, *wo = out.ownBottom + static_cast<size_t>(p) * block;
    const double *ub = up.top + static_cast<size_t>(p) * block, *wb = up.bottom + static_cast<size_t>(p) * block;
    for (uint32_t k = 0; k < categories; k++) {
      const double *__restrict u = ub + k * n, *__restrict w = wb + k * n;
      const double *__restrict zz = deferred ? viewValues<NS>(z, p, k, n, room) : rowsAt(z, p, k, n);
      double *__restrict u2 = uo + k * n, *__restrict w2 = wo + k * n;
      if constexpr (K == ClusterCombine::kProduct || (K == ClusterCombine::kRowScale && !Left)) {
        for (uint32_t i = 0; i < n; i++) u2[i] = u[i] * zz[i];
      } else if constexpr (K == ClusterCombine::kRowScale) {
        for (uint32_t i = 0; i < n; i++) {
          double sum = 0.0;
          for (uint32_t j = 0; j < n; j++) sum += zz[i * n + j] * w[j];
          u2[i] = u[i] * sum;
        }
      } else if constexpr (K == ClusterCombine::kMatrixProduct && Left) {
        for (uint32_t i = 0; i < n; i++) {
          double sum = 0.0;
          for (uint32_t j = 0; j < n; j++) sum += zz[i * n + j] * w[j];
          w2[i] = sum;
        }
      } else if constexpr (K == ClusterCombine::kMatrixVector && Left) {
        // The sibling's rows of a tip's codes (an inner sibling's values are used in place).
        for (uint32_t i = 0; i < n; i++) w2[i] = zz[i];
      } else if constexpr (K == ClusterCombine::kColumnScale && Left) {
        for (uint32_t i = 0; i < n; i++) w2[i] = zz[i] * w[i];
      } else {
        // The right child below a matrix: u'_i = sum_j z_ji u_j, times w_i under column scaling.
        for (uint32_t i = 0; i < n; i++) u2[i] = zz[i] * u[0];
        for (uint32_t j = 1; j < n; j++)
          for (uint32_t i = 0; i < n; i++) u2[i] += zz[j * n + i] * u[j];
        if constexpr (K == ClusterCombine::kColumnScale)
          for (uint32_t i = 0; i < n; i++) u2[i] *= w[i];
      }
    }
    out.exponents[p] = up.exponents[p] + viewExponent(z, p) + normaliseBlock(writesBottom ? wo : uo, block);
  }
}

// ---- Four states: a row of a pattern and category's block is one vector of four doubles ----

typedef double V4 __attribute__((vector_size(32)));
struct M4 {
  V4 r[4];
};

#define VOKR_DECOMPOSITION_INLINE [[gnu::always_inline]] inline

VOKR_DECOMPOSITION_INLINE V4 load4(const double *p) {
  V4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

VOKR_DECOMPOSITION_INLINE void store4(double *p, V4 v) { __builtin_memcpy(p, &v, sizeof v); }

// The four sums of the rows of a: (a_i0 + a_i1) + (a_i2 + a_i3).
VOKR_DECOMPOSITION_INLINE V4 rowSums4(V4 a0, V4 a1, V4 a2, V4 a3) {
  typedef long long I4 __attribute__((vector_size(32)));
  const V4 s01 = __builtin_shuffle(a0, a1, I4{0, 4, 2, 6}) + __builtin_shuffle(a0, a1, I4{1, 5, 3, 7});
  const V4 s23 = __builtin_shuffle(a2, a3, I4{0, 4, 2, 6}) + __builtin_shuffle(a2, a3, I4{1, 5, 3, 7});
  return __builtin_shuffle(s01, s23, I4{0, 1, 4, 5}) + __builtin_shuffle(s01, s23, I4{2, 3, 6, 7});
}

// A cluster's 4 x 4 values of pattern p and category k, with its deferred scalings applied.
VOKR_DECOMPOSITION_INLINE M4 matrix4(const ClusterValuesView &v, bool deferred, uint32_t p, uint32_t k) {
  const double *m = rowsAt(v, p, k, 4);
  M4 x{{load4(m), load4(m + 4), load4(m + 8), load4(m + 12)}};
  if (deferred) {
    if (v.rowScale.base) {
      const double *s = rowsAt(v.rowScale, p, k, 4);
      for (int i = 0; i < 4; i++) x.r[i] = s[i] * x.r[i];
    }
    if (v.columnScale.base) {
      const V4 s = load4(rowsAt(v.columnScale, p, k, 4));
      for (int i = 0; i < 4; i++) x.r[i] = x.r[i] * s;
    }
  }
  return x;
}

VOKR_DECOMPOSITION_INLINE V4 max4(V4 m, V4 v) { return v > m ? v : m; }

VOKR_DECOMPOSITION_INLINE double largestLane(V4 m) {
  const double a = m[0] > m[1] ? m[0] : m[1], b = m[2] > m[3] ? m[2] : m[3];
  return a > b ? a : b;
}

template <ClusterCombine K>
void combine4(const PlannedStep &s, uint32_t categories, uint32_t first, uint32_t last) {
  const uint32_t width = s.width, block = categories * width;
  const ClusterValuesView &l = s.a, &r = s.b;
  double *out = s.values + static_cast<size_t>(first) * block;
  const bool deferredL = isDeferred(l), deferredR = isDeferred(r);
  for (uint32_t p = first; p < last; p++, out += block) {
    V4 largest = V4{0.0, 0.0, 0.0, 0.0};
    for (uint32_t k = 0; k < categories; k++) {
      double *o = out + k * width;
      if constexpr (K == ClusterCombine::kProduct) {
        const V4 v = load4(rowsAt(l, p, k, 4)) * load4(rowsAt(r, p, k, 4));
        store4(o, v);
        largest = max4(largest, v);
      } else if constexpr (K == ClusterCombine::kRowScale) {
        const double *a = rowsAt(l, p, k, 4);
        const M4 b = matrix4(r, deferredR, p, k);
        for (int i = 0; i < 4; i++) {
          const V4 v = a[i] * b.r[i];
          store4(o + 4 * i, v);
          largest = max4(largest, v);
        }
      } else if constexpr (K == ClusterCombine::kMatrixProduct) {
        const M4 a = matrix4(l, deferredL, p, k), b = matrix4(r, deferredR, p, k);
        for (int i = 0; i < 4; i++) {
          const V4 v = a.r[i][0] * b.r[0] + a.r[i][1] * b.r[1] + a.r[i][2] * b.r[2] + a.r[i][3] * b.r[3];
          store4(o + 4 * i, v);
          largest = max4(largest, v);
        }
      } else if constexpr (K == ClusterCombine::kMatrixVector) {
        const M4 a = matrix4(l, deferredL, p, k);
        const V4 b = load4(rowsAt(r, p, k, 4));
        const V4 v = rowSums4(a.r[0] * b, a.r[1] * b, a.r[2] * b, a.r[3] * b);
        store4(o, v);
        largest = max4(largest, v);
      } else {
        const M4 a = matrix4(l, deferredL, p, k);
        const V4 b = load4(rowsAt(r, p, k, 4));
        for (int i = 0; i < 4; i++) {
          const V4 v = a.r[i] * b;
          store4(o + 4 * i, v);
          largest = max4(largest, v);
        }
      }
    }
    s.exponents[p] = viewExponent(l, p) + viewExponent(r, p) + normaliseWithLargest(out, block, largestLane(largest));
  }
}

template <ClusterCombine K, bool Left>
void outside4(const PlannedStep &s, uint32_t categories, uint32_t first, uint32_t last) {
  constexpr bool writesBottom = topPasses(K, Left);
  const uint32_t block = categories * 4;
  const ClusterValuesView &z = s.a;
  const OutsideLevel &up = s.up, &out = s.out;
  const bool deferred = isDeferred(z);
  for (uint32_t p = first; p < last; p++) {
    double *uo = out.ownTop + static_cast<size_t>(p) * block, *wo = out.ownBottom + static_cast<size_t>(p) * block;
    const double *ub = up.top + static_cast<size_t>(p) * block, *wb = up.bottom + static_cast<size_t>(p) * block;
    V4 largest = V4{0.0, 0.0, 0.0, 0.0};
    for (uint32_t k = 0; k < categories; k++) {
      const double *u = ub + k * 4, *w = wb + k * 4;
      V4 v;
      if constexpr (K == ClusterCombine::kProduct || (K == ClusterCombine::kRowScale && !Left)) {
        v = load4(u) * load4(rowsAt(z, p, k, 4));
      } else if constexpr (K == ClusterCombine::kRowScale) {
        const M4 x = matrix4(z, deferred, p, k);
        const V4 wv = load4(w);
        v = load4(u) * rowSums4(x.r[0] * wv, x.r[1] * wv, x.r[2] * wv, x.r[3] * wv);
      } else if constexpr (K == ClusterCombine::kMatrixProduct && Left) {
        const M4 x = matrix4(z, deferred, p, k);
        const V4 wv = load4(w);
        v = rowSums4(x.r[0] * wv, x.r[1] * wv, x.r[2] * wv, x.r[3] * wv);
      } else if constexpr (K == ClusterCombine::kMatrixVector && Left) {
        v = load4(rowsAt(z, p, k, 4));
      } else if constexpr (K == ClusterCombine::kColumnScale && Left) {
        v = load4(rowsAt(z, p, k, 4)) * load4(w);
      } else {
        // The right child below a matrix: u'_i = sum_j z_ji u_j, times w_i under column scaling.
        const M4 x = matrix4(z, deferred, p, k);
        v = x.r[0] * u[0] + x.r[1] * u[1] + x.r[2] * u[2] + x.r[3] * u[3];
        if constexpr (K == ClusterCombine::kColumnScale) v = v * load4(w);
      }
      store4((writesBottom ? wo : uo) + k * 4, v);
      largest = max4(largest, v);
    }
    out.exponents[p] = up.exponents[p] + viewExponent(z, p) +
                       normaliseWithLargest(writesBottom ? wo : uo, block, largestLane(largest));
  }
}

VOKR_DECOMPOSITION_INLINE double sumOfLanes(V4 a) { return (a[0] + a[1]) + (a[2] + a[3]); }

// Four-state edge sums of R records (the probabilities, then derivatives) at a tip edge or an
// internal one: per pattern the categories' terms gathered lane by lane, then added.
template <int R, bool Tip>
void edgeSumsOf(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums) {
  const uint32_t block = job.categories * 4;
  const size_t stride = job.categoryStride;
  for (uint32_t p = first; p < last; p++, sums += 3) {
    V4 acc[R];
    for (int r = 0; r < R; r++) acc[r] = V4{0.0, 0.0, 0.0, 0.0};
    const double *top = job.top + static_cast<size_t>(p) * block;
    const double *bottom = Tip ? nullptr : job.bottom + static_cast<size_t>(p) * block;
    const size_t row = Tip ? static_cast<size_t>(job.codes[p]) * 4 : 0;
    for (uint32_t k = 0; k < job.categories; k++) {
      const V4 u = load4(top + k * 4);
      if constexpr (Tip) {
        for (int r = 0; r < R; r++) acc[r] += load4(job.tables[r] + k * stride + row) * u;
      } else {
        const V4 w = load4(bottom + k * 4);
        for (int r = 0; r < R; r++) {
          const double *t = job.tables[r] + k * stride;
          // The table times the bottom values, by the columns the transposed table keeps as rows.
          const V4 tw = load4(t) * w[0] + load4(t + 4) * w[1] + load4(t + 8) * w[2] + load4(t + 12) * w[3];
          acc[r] += tw * u;
        }
      }
    }
    for (int r = 0; r < 3; r++) sums[r] = r < R ? sumOfLanes(acc[r < R ? r : 0]) : 0.0;
  }
}

template <bool Tip>
void edgeSumsAt(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums) {
  switch (job.records) {
  case 1: edgeSumsOf<1, Tip>(job, first, last, sums); break;
  case 2: edgeSumsOf<2, Tip>(job, first, last, sums); break;
  default: edgeSumsOf<3, Tip>(job, first, last, sums); break;
  }
}

inline void edgeSums4(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums) {
  if (job.codes) edgeSumsAt<true>(job, first, last, sums);
  else edgeSumsAt<false>(job, first, last, sums);
}

// One planned step of kind K: a combination, or the outside values of a left or right child.
template <int NS, ClusterCombine K>
void stepOf(const PlannedStep &s, uint32_t n, uint32_t c, uint32_t first, uint32_t last, double *room) {
  if constexpr (NS == 4) {
    if (!s.outside) combine4<K>(s, c, first, last);
    else if (s.left) outside4<K, true>(s, c, first, last);
    else outside4<K, false>(s, c, first, last);
  } else {
    if (!s.outside) combine<NS, K>(s, n, c, first, last, room);
    else if (s.left) outside<NS, K, true>(s, n, c, first, last, room);
    else outside<NS, K, false>(s, n, c, first, last, room);
  }
}

template <int NS>
void runStep(const PlannedStep &s, uint32_t n, uint32_t c, uint32_t first, uint32_t last, double *room) {
  if (s.outside && s.siblingInPlace) {
    // Only the powers of two: the sibling's values serve as the child's bottom values.
    for (uint32_t p = first; p < last; p++) s.out.exponents[p] = s.up.exponents[p] + viewExponent(s.a, p);
    return;
  }
  switch (s.kind) {
  case ClusterCombine::kProduct: stepOf<NS, ClusterCombine::kProduct>(s, n, c, first, last, room); break;
  case ClusterCombine::kRowScale: stepOf<NS, ClusterCombine::kRowScale>(s, n, c, first, last, room); break;
  case ClusterCombine::kMatrixProduct: stepOf<NS, ClusterCombine::kMatrixProduct>(s, n, c, first, last, room); break;
  case ClusterCombine::kMatrixVector: stepOf<NS, ClusterCombine::kMatrixVector>(s, n, c, first, last, room); break;
  case ClusterCombine::kColumnScale: stepOf<NS, ClusterCombine::kColumnScale>(s, n, c, first, last, room); break;
  }
}

inline void runSteps(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories, uint32_t first,
                     uint32_t last, double *room) {
  for (size_t i = 0; i < count; i++) {
    if (states == 4) runStep<4>(steps[i], 4, categories, first, last, room);
    else runStep<0>(steps[i], states, categories, first, last, room);
  }
}

} // namespace
} // namespace decomposition_loops
