// The any-state-count forms of the branch sum rows, shared by every instruction set's record
// (each file compiles its own copy for its target), and the four-state forms of the plain record
// in the order of the AVX2 record's operations, lane by lane, with its fused multiply-adds: the
// same values to the bit on every processor.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "likelihood/kernels/branch_sum_rows.h"

// The plain record's L(0) (branch_sum_rows.cpp), which the AVX2 record takes too: a copy built
// for AVX2 ran slower.
void branchSumAtZeroPlainDouble(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets,
                                const double *near, const uint8_t *codes, const double *codeWeights, const double *far,
                                size_t rowStride, double *out);
// Only the near and far vectors are float here; w, codeWeights and out stay double, so the
// arithmetic is in double for both forms.
void branchSumAtZeroPlainFloat(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets,
                               const float *near, const uint8_t *codes, const double *codeWeights, const float *far,
                               size_t rowStride, double *out);

namespace branch_sum_rows {
namespace {

// Each coefficient is a[m] = probs[c] left_m right_m, with right_m = sum_j w[j n + m] y_j. left_m
// is the same kind of product of pv with the near vector or, where near is null, state m of the
// codeLefts row that the pattern's code picks. codes is read only in that second case.
template <typename Real>
void coefficientsAny(uint32_t n, uint32_t categories, const double *pv, const double *w, const double *probs,
                     size_t count, const uint64_t *offsets, const Real *near, const uint8_t *codes,
                     const double *codeLefts, const Real *far, size_t rowStride, double *out) {
  // One double per state, so n may be at most 64 when near is given.
  double leftStore[64];
  for (size_t e = 0; e < count; e++)
    for (uint32_t c = 0; c < categories; c++) {
      const Real *y = far + offsets[e] + c * rowStride;
      const double *left = near ? leftStore : codeLefts + static_cast<size_t>(codes[e]) * n;
      if (near) {
        const Real *x = near + offsets[e] + c * rowStride;
        // Cleared for every category, since the products below are added up in place.
        for (uint32_t m = 0; m < n; m++) leftStore[m] = 0.0;
        for (uint32_t i = 0; i < n; i++) {
          const double xi = static_cast<double>(x[i]);
          const double *row = pv + static_cast<size_t>(i) * n;
          for (uint32_t m = 0; m < n; m++) leftStore[m] += xi * row[m];
        }
      }
      // The place depends on count, not on e alone: with four states, two patterns of a pair have
      // their rows of a category side by side, while an odd last pattern has its rows one after
      // another. The sums must therefore be given the same number of patterns as entries.
      double *a = out + branchSumRowAt(n, categories, count, e, c);
      for (uint32_t m = 0; m < n; m++) a[m] = 0.0;
      for (uint32_t j = 0; j < n; j++) {
        const double yj = static_cast<double>(y[j]);
        const double *row = w + static_cast<size_t>(j) * n;
        for (uint32_t m = 0; m < n; m++) a[m] += yj * row[m];
      }
      for (uint32_t m = 0; m < n; m++) a[m] *= probs[c] * left[m];
    }
}

// Each total is the dot product of a pattern's coefficients with x, x1 or x2 over all categories
// and states. With n = 2, one category, coefficients {0.5, 0.25} and x = {1, 0.5}, l0 is 0.5 +
// 0.125 = 0.625.
inline void sumsAny(uint32_t n, uint32_t categories, size_t entries, const double *a, const double *x,
                    const double *x1, const double *x2, double *l0, double *l1, double *l2) {
  for (size_t e = 0; e < entries; e++) {
    const double *row = a + branchSumRowAt(n, categories, entries, e, 0);
    // With four states this is 8 for a pattern in a pair, whose partner's row lies between its
    // own, and 4 for an odd last one.
    const size_t step = branchSumCategoryStep(n, entries, e);
    double s0 = 0, s1 = 0, s2 = 0;
    for (uint32_t c = 0; c < categories; c++)
      for (uint32_t m = 0; m < n; m++) s0 += row[c * step + m] * x[c * n + m];
    l0[e] = s0;
    // A null l1 asks for l0 alone: x1, x2 and l2 are then not touched. A given l1 needs all three.
    if (!l1) continue;
    for (uint32_t c = 0; c < categories; c++)
      for (uint32_t m = 0; m < n; m++) {
        s1 += row[c * step + m] * x1[c * n + m];
        s2 += row[c * step + m] * x2[c * n + m];
      }
    l1[e] = s1;
    l2[e] = s2;
  }
}

// True for finite values of either sign that are neither zero nor subnormal. NaN fails both
// comparisons, so it gives false as well.
inline bool isNormalValue(double x) {
  const double a = x < 0 ? -x : x;
  return a >= 2.2250738585072014e-308 && a <= 1.7976931348623157e308;
}

// Gives sums[0] = -(sum w e) and sums[1] = -(sum w (l2 / l0 - e^2)) with e = l1 / l0. One pattern
// with l0 = 2, l1 = 1, l2 = 3 and w = 4 has e = 0.5 and gives -2 and -(1.5 - 0.25) 4 = -5. At the
// first l0 that is not normal it returns false and leaves sums unwritten; no entries give two
// zeros and true.
inline bool derivativeTermsAny(size_t entries, const double *l0, const double *l1, const double *l2, const double *w,
                               double sums[2]) {
  double first = 0, second = 0;
  for (size_t i = 0; i < entries; i++) {
    if (!isNormalValue(l0[i])) return false;
    const double e = l1[i] / l0[i];
    // A skipped pattern adds to neither sum. As l0 is normal here, e is NaN only when l1 is.
    if (e > 1e100 || e != e) continue;
    first -= e * w[i];
    second -= (l2[i] / l0[i] - e * e) * w[i];
  }
  sums[0] = first;
  sums[1] = second;
  return true;
}

// right_m = sum_j rows[j n + m] y_j as the AVX2 record sums it: the first product, then three
// fused steps.
inline void fourRowsTimes(const double *rows, double y0, double y1, double y2, double y3, double *out) {
  // Nested from the inside out: only the y0 product is rounded by itself. A separate multiply and
  // add in place of a std::fma would round twice and could change the last bits.
  for (uint32_t m = 0; m < 4; m++)
    out[m] = std::fma(rows[12 + m], y3, std::fma(rows[8 + m], y2, std::fma(rows[4 + m], y1, rows[m] * y0)));
}

// The same coefficients as coefficientsAny with n = 4, but rounded as the AVX2 record rounds them,
// so the two are not interchangeable to the bit.
template <typename Real>
void coefficientsFour(uint32_t categories, const double *pv, const double *w, const double *probs, size_t count,
                      const uint64_t *offsets, const Real *near, const uint8_t *codes, const double *codeLefts,
                      const Real *far, size_t rowStride, double *out) {
  double left[4], right[4];
  for (size_t e = 0; e < count; e++)
    for (uint32_t c = 0; c < categories; c++) {
      const Real *y = far + offsets[e] + c * rowStride;
      fourRowsTimes(w, static_cast<double>(y[0]), static_cast<double>(y[1]), static_cast<double>(y[2]),
                    static_cast<double>(y[3]), right);
      // One of near and codes must be given, as left is filled only from near. If both are, near
      // wins below.
      const double *l = codes ? codeLefts + 4 * static_cast<size_t>(codes[e]) : left;
      if (near) {
        const Real *x = near + offsets[e] + c * rowStride;
        fourRowsTimes(pv, static_cast<double>(x[0]), static_cast<double>(x[1]), static_cast<double>(x[2]),
                      static_cast<double>(x[3]), left);
        l = left;
      }
      double *a = out + branchSumRowAt(4, categories, count, e, c);
      // The left factor takes probs[c] first, as in the vector forms; another grouping may round
      // differently.
      for (uint32_t m = 0; m < 4; m++) a[m] = (l[m] * probs[c]) * right[m];
    }
}

// Per state a fused sum over the categories; the four states added in pairs.
inline void sumsFour(uint32_t categories, size_t entries, const double *a, const double *x, const double *x1,
                     const double *x2, double *l0, double *l1, double *l2) {
  for (size_t e = 0; e < entries; e++) {
    const double *row = a + branchSumRowAt(4, categories, entries, e, 0);
    const size_t step = branchSumCategoryStep(4, entries, e);
    double s0[4] = {0, 0, 0, 0}, s1[4] = {0, 0, 0, 0}, s2[4] = {0, 0, 0, 0};
    for (uint32_t c = 0; c < categories; c++)
      for (uint32_t m = 0; m < 4; m++) s0[m] = std::fma(row[step * c + m], x[4 * c + m], s0[m]);
    // The grouping is part of the result: {1e16, 1, -1e16, 1} gives 0 in pairs but 1 when added
    // from left to right.
    l0[e] = (s0[0] + s0[1]) + (s0[2] + s0[3]);
    if (!l1) continue;
    for (uint32_t c = 0; c < categories; c++)
      for (uint32_t m = 0; m < 4; m++) {
        const double v = row[step * c + m];
        s1[m] = std::fma(v, x1[4 * c + m], s1[m]);
        s2[m] = std::fma(v, x2[4 * c + m], s2[m]);
      }
    l1[e] = (s1[0] + s1[1]) + (s1[2] + s1[3]);
    l2[e] = (s2[0] + s2[1]) + (s2[2] + s2[3]);
  }
}

// Four patterns a lane each, then the rest one by one; the lanes added in pairs.
inline bool derivativeTermsFour(size_t entries, const double *l0, const double *l1, const double *l2, const double *w,
                                double sums[2]) {
  double first[4] = {0, 0, 0, 0}, second[4] = {0, 0, 0, 0};
  // Gathered over the whole loop rather than returned on at once; what a bad l0 puts into the
  // lanes is dropped by the test after the loop.
  bool normal = true;
  size_t i = 0;
  for (; i + 4 <= entries; i += 4)
    for (uint32_t j = 0; j < 4; j++) {
      const double l = l0[i + j];
      normal = normal && isNormalValue(l);
      const double e = l1[i + j] / l;
      const bool keep = !(e > 1e100) && e == e;
      // The sign is opposite to the bracket in derivativeTermsAny, so second is added to the rest
      // at the end while first is subtracted.
      const double e2 = std::fma(e, e, -(l2[i + j] / l));
      first[j] += keep ? e * w[i + j] : 0.0;
      second[j] += keep ? e2 * w[i + j] : 0.0;
    }
  if (!normal) return false;
  double rest[2];
  // The last 0 to 3 patterns, through the same function as in the AVX2 record.
  if (!derivativeTermsAny(entries - i, l0 + i, l1 + i, l2 + i, w + i, rest)) return false;
  // Lanes 0 and 2, then 1 and 3: the AVX2 record adds its register's halves first, unlike the
  // neighbouring pairs of sumsFour.
  sums[0] = rest[0] - ((first[0] + first[2]) + (first[1] + first[3]));
  sums[1] = rest[1] + ((second[0] + second[2]) + (second[1] + second[3]));
  return true;
}

// L(0) of patterns as the record's atZero gives it; States gives n at compile time (0: n), so
// that the four states' sums go side by side, Near whether near is given.
template <uint32_t States, bool Near, typename Real>
void atZeroRows(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets,
                const Real *near, const uint8_t *codes, const double *codeWeights, const Real *far, size_t rowStride,
                double *out) {
  const uint32_t states = States ? States : n;
  for (size_t e = 0; e < count; e++) {
    const Real *x = Near ? near + offsets[e] : nullptr, *y = far + offsets[e];
    const double *wc = w;
    // Without a fixed States there is room for 64 states, the most n may be.
    double sums[States ? States : 64] = {};
    for (uint32_t c = 0; c < categories; c++, wc += states, y += rowStride) {
      if constexpr (Near) {
        for (uint32_t i = 0; i < states; i++) sums[i] += wc[i] * static_cast<double>(x[i]) * static_cast<double>(y[i]);
        // Stepped only in this branch, since x is null without near.
        x += rowStride;
      } else {
        for (uint32_t i = 0; i < states; i++) sums[i] += wc[i] * static_cast<double>(y[i]);
      }
    }
    // The code's factors do not depend on the category, so they multiply the finished sums once
    // per state.
    const double *f = Near ? nullptr : codeWeights + static_cast<size_t>(codes[e]) * states;
    double total = 0.0;
    for (uint32_t i = 0; i < states; i++) total += Near ? sums[i] : f[i] * sums[i];
    out[e] = total;
  }
}

template <typename Real>
void atZeroPlain(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets,
                 const Real *near, const uint8_t *codes, const double *codeWeights, const Real *far, size_t rowStride,
                 double *out) {
  // Whether near is null settles the form for all patterns of the call; without it codes and
  // codeWeights are needed.
  const auto rows = near ? (n == 4 ? atZeroRows<4, true, Real> : atZeroRows<0, true, Real>)
                         : (n == 4 ? atZeroRows<4, false, Real> : atZeroRows<0, false, Real>);
  rows(n, categories, w, count, offsets, near, codes, codeWeights, far, rowStride, out);
}

// Four states must take the fused form to match the AVX2 record, which itself uses coefficientsAny
// for other counts.
template <typename Real>
void coefficientsPlain(uint32_t n, uint32_t categories, const double *pv, const double *w, const double *probs,
                       size_t count, const uint64_t *offsets, const Real *near, const uint8_t *codes,
                       const double *codeLefts, const Real *far, size_t rowStride, double *out) {
  if (n == 4)
    coefficientsFour<Real>(categories, pv, w, probs, count, offsets, near, codes, codeLefts, far, rowStride, out);
  else
    coefficientsAny<Real>(n, categories, pv, w, probs, count, offsets, near, codes, codeLefts, far, rowStride, out);
}

// Split by state count for the same reason as coefficientsPlain.
inline void sumsPlain(uint32_t n, uint32_t categories, size_t entries, const double *a, const double *x,
                      const double *x1, const double *x2, double *l0, double *l1, double *l2) {
  if (n == 4)
    sumsFour(categories, entries, a, x, x1, x2, l0, l1, l2);
  else
    sumsAny(n, categories, entries, a, x, x1, x2, l0, l1, l2);
}

} // namespace
} // namespace branch_sum_rows
