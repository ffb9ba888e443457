// The outer products of an internal branch for the model-parameter gradient, four states, no
// invariable sites, over plain arrays: per pattern, the likelihood
// L = sum_c probs[c] a_c^T M_c b_c (a: the vector below the branch, b: the one above, M_c the
// category's record) and w / L x a_c (x) b_c added to the category's 4 x 4 product. Each
// element's sum runs over the patterns in order, so the products are the same whatever the
// record. One record per instruction set, chosen at run time as the pruning rows are; the AVX2
// record gives the plain record's numbers to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "likelihood/kernels/pruning_rows.h"

// The most rate categories the records take.
inline constexpr uint32_t kInternalOuterMostCategories = 8;

struct InternalOuterRowKernels {
  // Patterns first..last in order: m holds categories (at most kInternalOuterMostCategories)
  // records of 4 x 4 (row-major), probs the categories' probabilities, weights the patterns'
  // weights (a pattern of weight 0 is passed over), offsets[p] pattern p's row in `down` and
  // `up` (category c's c x stride further), o the categories' 4 x 4 products, added to. False
  // when a pattern's likelihood is not a normal number (o is then partly added to).
  bool (*productsDouble)(uint32_t categories, const double *m, const double *probs, const double *weights,
                         const uint32_t *offsets, const double *down, const double *up, size_t stride,
                         uint32_t first, uint32_t last, double *o);
  bool (*productsFloat)(uint32_t categories, const double *m, const double *probs, const double *weights,
                        const uint32_t *offsets, const float *down, const float *up, size_t stride, uint32_t first,
                        uint32_t last, double *o);
};

const InternalOuterRowKernels &internalOuterRowKernels(LikelihoodIsa isa);
