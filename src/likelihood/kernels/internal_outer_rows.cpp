// The plain internal-branch outer products (the reference the AVX2 record equals to the bit)
// and the choice of record by instruction set.
#include "likelihood/kernels/internal_outer_rows.h"

#include "likelihood/kernels/internal_outer_rows_impl.h"

// Adds weighted outer products of the vectors on either side of a branch into one 4 x 4 block per
// category. The shared walkRuns gets two callbacks, one giving a pattern's likelihood and one
// adding a run of scaled patterns, so the records differ only in that arithmetic.
extern const InternalOuterRowKernels kInternalOuterRowsAvx2;

namespace {

// Real is only the storage type: values widen to double before any arithmetic.
template <typename Real>
bool productsPlain(uint32_t categories, const double *m, const double *probs, const double *weights,
                   const uint32_t *offsets, const Real *down, const Real *up, size_t stride, uint32_t first,
                   uint32_t last, double *o) {
  double mt[kInternalOuterMostCategories][16];
  // In mt the column index comes first, so mt[c][k * 4 + j] carries b[k] into element j.
  internal_outer_rows::columnRecords(categories, m, probs, mt);
  const auto likelihood = [&](uint32_t offset) {
    // Each lane sums one state j over all categories, as a vector register would, and the lanes
    // meet only at the end.
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    for (uint32_t c = 0; c < categories; c++) {
      const Real *a = down + offset + c * stride, *b = up + offset + c * stride;
      double mb[4];
      for (uint32_t j = 0; j < 4; j++) mb[j] = mt[c][j] * static_cast<double>(b[0]);
      for (uint32_t k = 1; k < 4; k++)
        for (uint32_t j = 0; j < 4; j++) mb[j] += mt[c][k * 4 + j] * static_cast<double>(b[k]);
      for (uint32_t j = 0; j < 4; j++) lanes[j] += static_cast<double>(a[j]) * mb[j];
    }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  };
  const auto add = [&](uint32_t count, const uint32_t *rows, const double *scales) {
    for (uint32_t c = 0; c < categories; c++) {
      // Category 2 starts at o + 32, and sums continue from what is already there.
      double *oc = o + size_t(c) * 16;
      for (uint32_t i = 0; i < count; i++) {
        const Real *a = down + rows[i] + c * stride, *b = up + rows[i] + c * stride;
        for (uint32_t j = 0; j < 4; j++) {
          // Scaling a[j] before multiplying by b[k] fixes the rounding; scaling the finished
          // product could change the last bits.
          const double aj = scales[i] * static_cast<double>(a[j]);
          for (uint32_t k = 0; k < 4; k++) oc[j * 4 + k] += aj * static_cast<double>(b[k]);
        }
      }
    }
  };
  return internal_outer_rows::walkRuns(weights, offsets, first, last, likelihood, add);
}

const InternalOuterRowKernels kInternalOuterRowsPlain{productsPlain<double>, productsPlain<float>};

} // namespace

const InternalOuterRowKernels &internalOuterRowKernels(LikelihoodIsa isa) {
  // An Avx2 request on a processor without support falls back to the plain record.
  return isa == LikelihoodIsa::Avx2 && isLikelihoodIsaSupported(isa) ? kInternalOuterRowsAvx2
                                                                      : kInternalOuterRowsPlain;
}
