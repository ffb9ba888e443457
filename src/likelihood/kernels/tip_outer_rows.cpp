// The plain tip-branch outer products (the reference the AVX2 record equals to the bit) and the
// choice of record by instruction set.
#include "likelihood/kernels/tip_outer_rows.h"

#include "likelihood/kernels/tip_outer_rows_impl.h"

#include <cmath>

// One walk serves both vector precisions: for each pattern it passes on, the callback sums the
// likelihood over all categories first and only then adds to the products, so a pattern that fails
// leaves o as it was.
extern const TipOuterRowKernels kTipOuterRowsAvx2;

namespace {

template <typename Real>
uint32_t productsPlain(uint32_t categories, const double *m, const double *probs, const uint8_t *codes,
                       const double *weights, const uint32_t *offsets, const Real *vector, size_t stride,
                       uint32_t first, uint32_t last, double *o, bool *failed) {
  return tip_outer_rows::walkSingleStatePatterns(
      codes, weights, offsets, vector, first, last, failed, [&](double w, uint32_t code, const Real *v) {
        double L = 0.0;
        for (uint32_t c = 0; c < categories; c++) {
          // Category 2 with code 3 starts at 2 * 16 + 3 * 4 = 44, so its row is m[44] to m[47].
          const double *row = m + size_t(c) * 16 + size_t(code) * 4;
          const Real *b = v + c * stride;
          double l = 0.0;
          // The order of these additions fixes the rounding, so changing it here alone would break
          // bit equality with the AVX2 record.
          for (uint32_t k = 0; k < 4; k++) l += row[k] * static_cast<double>(b[k]);
          L += probs[c] * l;
        }
        // Zero, subnormal, infinite and NaN sums stop the walk here, before the division; earlier
        // patterns stay added to o.
        if (!std::isnormal(L)) return false;
        const double scale = w / L;
        for (uint32_t c = 0; c < categories; c++) {
          double *oc = o + size_t(c) * 16 + size_t(code) * 4;
          const Real *b = v + c * stride;
          // Adds to what o already holds; nothing here clears it.
          for (uint32_t k = 0; k < 4; k++) oc[k] += scale * static_cast<double>(b[k]);
        }
        return true;
      });
}

const TipOuterRowKernels kTipOuterRowsPlain{productsPlain<double>, productsPlain<float>};

} // namespace

const TipOuterRowKernels &tipOuterRowKernels(LikelihoodIsa isa) {
  // An AVX2 request on a machine without it falls back to the plain record.
  return isa == LikelihoodIsa::Avx2 && isLikelihoodIsaSupported(isa) ? kTipOuterRowsAvx2 : kTipOuterRowsPlain;
}
