// The any-state-count forms of the branch sum rows, shared by every instruction set's record
// (each file compiles its own copy for its target).
#pragma once

#include <cstddef>
#include <cstdint>

namespace branch_sum_rows {
namespace {

template <typename Real>
void coefficientsAny(uint32_t n, uint32_t categories, const double *pv, const double *w, const double *probs,
                     size_t count, const uint64_t *offsets, const Real *near, const double *const *lefts,
                     const Real *far, size_t rowStride, double *out, size_t outStride) {
  double leftStore[64];
  for (size_t e = 0; e < count; e++)
    for (uint32_t c = 0; c < categories; c++) {
      const Real *y = far + offsets[e] + c * rowStride;
      const double *left = near ? leftStore : lefts[e];
      if (near) {
        const Real *x = near + offsets[e] + c * rowStride;
        for (uint32_t m = 0; m < n; m++) leftStore[m] = 0.0;
        for (uint32_t i = 0; i < n; i++) {
          const double xi = static_cast<double>(x[i]);
          const double *row = pv + static_cast<size_t>(i) * n;
          for (uint32_t m = 0; m < n; m++) leftStore[m] += xi * row[m];
        }
      }
      double *a = out + e * outStride + static_cast<size_t>(c) * n;
      for (uint32_t m = 0; m < n; m++) a[m] = 0.0;
      for (uint32_t j = 0; j < n; j++) {
        const double yj = static_cast<double>(y[j]);
        const double *row = w + static_cast<size_t>(j) * n;
        for (uint32_t m = 0; m < n; m++) a[m] += yj * row[m];
      }
      for (uint32_t m = 0; m < n; m++) a[m] *= probs[c] * left[m];
    }
}

inline void sumsAny(uint32_t n, uint32_t categories, size_t entries, const double *a, const double *x,
                    const double *x1, const double *x2, double *l0, double *l1, double *l2) {
  const size_t k = static_cast<size_t>(categories) * n;
  for (size_t e = 0; e < entries; e++) {
    const double *row = a + e * k;
    double s0 = 0, s1 = 0, s2 = 0;
    for (size_t i = 0; i < k; i++) {
      s0 += row[i] * x[i];
      s1 += row[i] * x1[i];
      s2 += row[i] * x2[i];
    }
    l0[e] = s0;
    l1[e] = s1;
    l2[e] = s2;
  }
}

inline bool isNormalValue(double x) {
  const double a = x < 0 ? -x : x;
  return a >= 2.2250738585072014e-308 && a <= 1.7976931348623157e308;
}

inline bool derivativeTermsAny(size_t entries, const double *l0, const double *l1, const double *l2, const double *w,
                               double sums[2]) {
  double first = 0, second = 0;
  for (size_t i = 0; i < entries; i++) {
    if (!isNormalValue(l0[i])) return false;
    const double e = l1[i] / l0[i];
    if (e > 1e100 || e != e) continue;
    first -= e * w[i];
    second -= (l2[i] / l0[i] - e * e) * w[i];
  }
  sums[0] = first;
  sums[1] = second;
  return true;
}

} // namespace
} // namespace branch_sum_rows
