// The arithmetic of a branch's eigen sum table over plain arrays: per pattern and rate category
// the coefficients a_m of L(t) = sum_m a_m exp(lambda_m r t) from the vectors at the branch's two
// ends, and L, L', L'' of many patterns from those coefficients and the categories' exponentials.
// One record per instruction set, chosen at run time as the pruning rows are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "likelihood/kernels/pruning_rows.h"

// Where pattern e's coefficients of category c lie among `count` patterns of categories x n
// each: the patterns go in pairs, a pair's rows category by category, the first pattern's row
// and then the second's, so that a pair's rows of one category are side by side (one load of a
// register two patterns wide); an odd last pattern's rows follow one another. count x categories
// x n values in all.
inline size_t branchSumRowAt(uint32_t n, uint32_t categories, size_t count, size_t e, uint32_t c) {
  const size_t pair = (e / 2) * 2 * static_cast<size_t>(categories) * n;
  if ((e | 1) < count) return pair + static_cast<size_t>(c) * 2 * n + (e & 1) * n;
  return pair + static_cast<size_t>(c) * n;
}
// The step from one category's row of pattern e to the next's.
inline size_t branchSumCategoryStep(uint32_t n, size_t count, size_t e) { return (e | 1) < count ? 2 * n : n; }

struct BranchSumRowKernels {
  // The coefficients of `count` patterns over `categories` rate categories. Pattern e's rows
  // start at offsets[e] in `near` and `far`, category c's at c x rowStride further; its
  // coefficients go to out + branchSumRowAt(n, categories, count, e, c). left_m = sum_i x_i
  // pv[i n + m] with x the row of `near` (when near is null, left is row codes[e] of codeLefts,
  // n values a row, for every category), right_m = sum_j w[j n + m] y_j with y the row of `far`;
  // out[c n + m] = probs[c] left_m right_m. n is at most 64.
  void (*coefficientsDouble)(uint32_t n, uint32_t categories, const double *pv, const double *w, const double *probs,
                             size_t count, const uint64_t *offsets, const double *near, const uint8_t *codes,
                             const double *codeLefts, const double *far, size_t rowStride, double *out);
  void (*coefficientsFloat)(uint32_t n, uint32_t categories, const double *pv, const double *w, const double *probs,
                            size_t count, const uint64_t *offsets, const float *near, const uint8_t *codes,
                            const double *codeLefts, const float *far, size_t rowStride, double *out);
  // For `entries` patterns of categories x n coefficients each (pattern e's of category c at
  // a + branchSumRowAt(n, categories, entries, e, c)):
  // l0[e] = sum_{c,m} a[e][c][m] x[c n + m], l1 with x1, l2 with x2 (the exponentials and their
  // products with lambda_m r_c and its square). With l1 null, l0 alone (x1, x2 unread): the same
  // l0 to the bit.
  void (*sums)(uint32_t n, uint32_t categories, size_t entries, const double *a, const double *x,
               const double *x1, const double *x2, double *l0, double *l1, double *l2);
  // The derivative terms of -lnL over `entries` patterns of weights w: first = -sum w l1 / l0,
  // second = -sum w (l2 / l0 - (l1 / l0)^2), a pattern whose ratio l1 / l0 is above 1e100 or
  // not a number left out. False (sums undefined) when some l0 is not a normal number.
  bool (*derivativeTerms)(size_t entries, const double *l0, const double *l1, const double *l2,
                          const double *w, double sums[2]);
  // L(0) of `count` patterns, rows placed as for the coefficients: out[e] = sum_i f_i s_i with
  // s_i = sum_c w[c n + i] x_ci y_ci, x and y pattern e's rows of category c in `near` and `far`
  // and f_i = 1 between two vectors; on a root edge (near null) x_ci = 1 and f_i is row codes[e]
  // of codeWeights (n values a row). Each s_i summed over the categories in order from 0, then
  // out[e] from 0 over i in order, every product rounded apart ((w x) y, f s). n is at most 64.
  void (*atZeroDouble)(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets,
                       const double *near, const uint8_t *codes, const double *codeWeights, const double *far,
                       size_t rowStride, double *out);
  void (*atZeroFloat)(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets,
                      const float *near, const uint8_t *codes, const double *codeWeights, const float *far,
                      size_t rowStride, double *out);
};

// The record for the instruction set; `wide` false keeps to the AVX2 record where the processor
// also has AVX-512 (whose record gives the same numbers two patterns a register).
const BranchSumRowKernels &branchSumRowKernels(LikelihoodIsa isa, bool wide = true);
// Whether the AVX-512 record stands for AVX2 on this processor.
bool branchSumRowsWideServes(LikelihoodIsa isa);
