// The outer products of a tip branch for the model-parameter gradient, four states, over plain
// arrays: per pattern whose tip code is one state s, the record's row s against the vector at
// the other end gives L = sum_c probs[c] sum_k m[c][s][k] v_c[k], and w / L x v_c is added to
// row s of the category's product. One record per instruction set, chosen at run time as the
// pruning rows are; the AVX2 record gives the plain record's numbers to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "likelihood/kernels/pruning_rows.h"

struct TipOuterRowKernels {
  // Patterns first..last in order: m holds categories records of 4 x 4 (row-major), probs the
  // categories' probabilities, codes the tip's code per pattern, weights the patterns' weights
  // (a pattern of weight 0 is passed over), offsets[p] pattern p's row in `vector` (category c's
  // c x stride further), o the categories' 4 x 4 products. Returns the first pattern whose code
  // is not a single state (the caller takes that one and goes on after it), last + 1 when all
  // are done; *failed is set, and the return is the pattern, when a likelihood is not a normal
  // number.
  uint32_t (*productsDouble)(uint32_t categories, const double *m, const double *probs, const uint8_t *codes,
                             const double *weights, const uint32_t *offsets, const double *vector, size_t stride,
                             uint32_t first, uint32_t last, double *o, bool *failed);
  uint32_t (*productsFloat)(uint32_t categories, const double *m, const double *probs, const uint8_t *codes,
                            const double *weights, const uint32_t *offsets, const float *vector, size_t stride,
                            uint32_t first, uint32_t last, double *o, bool *failed);
};

const TipOuterRowKernels &tipOuterRowKernels(LikelihoodIsa isa);
