// The plain branch sum rows (four states the same to the bit as the AVX2 record's), and the
// choice of record by instruction set (AVX2 with FMA when the processor has both and
// VOKR_LIKELIHOOD_ISA allows it; AVX-512, the same numbers, where the processor has that too).
#include "likelihood/kernels/branch_sum_rows.h"

#include "likelihood/kernels/branch_sum_rows_impl.h"

extern const BranchSumRowKernels kBranchSumRowsAvx2;

void branchSumAtZeroPlainDouble(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets,
                                const double *near, const uint8_t *codes, const double *codeWeights, const double *far,
                                size_t rowStride, double *out) {
  branch_sum_rows::atZeroPlain<double>(n, categories, w, count, offsets, near, codes, codeWeights, far, rowStride, out);
}
void branchSumAtZeroPlainFloat(uint32_t n, uint32_t categories, const double *w, size_t count, const uint64_t *offsets,
                               const float *near, const uint8_t *codes, const double *codeWeights, const float *far,
                               size_t rowStride, double *out) {
  branch_sum_rows::atZeroPlain<float>(n, categories, w, count, offsets, near, codes, codeWeights, far, rowStride, out);
}
extern const BranchSumRowKernels kBranchSumRowsAvx512;

namespace {

const BranchSumRowKernels kBranchSumRowsScalar{branch_sum_rows::coefficientsPlain<double>,
                                               branch_sum_rows::coefficientsPlain<float>, branch_sum_rows::sumsPlain,
                                               branch_sum_rows::derivativeTermsFour, branchSumAtZeroPlainDouble,
                                               branchSumAtZeroPlainFloat};

bool hasAvx2WithFma(LikelihoodIsa isa) {
  static const bool fma = __builtin_cpu_supports("fma");
  return isa == LikelihoodIsa::Avx2 && isLikelihoodIsaSupported(isa) && fma;
}

} // namespace

const BranchSumRowKernels &branchSumRowKernels(LikelihoodIsa isa, bool wide) {
  if (!hasAvx2WithFma(isa)) return kBranchSumRowsScalar;
  return wide && processorHasAvx512() ? kBranchSumRowsAvx512 : kBranchSumRowsAvx2;
}

bool branchSumRowsWideServes(LikelihoodIsa isa) { return hasAvx2WithFma(isa) && processorHasAvx512(); }
