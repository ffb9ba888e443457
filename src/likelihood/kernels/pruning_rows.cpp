// The choice of the vector pruning rows by the processor's features, made once, and capped
// by VOKR_LIKELIHOOD_ISA so that the narrow paths can be checked on a wide machine (the AVX-512
// rows of four single-precision states come with AVX2 where the processor has them: the same
// numbers).
#include <cstdlib>
#include <strings.h>

#include "likelihood/kernels/pruning_rows.h"
#include "likelihood/kernels/pruning_rows_simd.h"

namespace {
const char *const kIsaNames[] = {"scalar", "sse2", "avx2"};

LikelihoodIsa environmentCap() {
  const char *cap = std::getenv("VOKR_LIKELIHOOD_ISA");
  if (cap)
    for (int i = 0; i < static_cast<int>(LikelihoodIsa::Count); i++)
      if (strcasecmp(cap, kIsaNames[i]) == 0) return static_cast<LikelihoodIsa>(i);
  return LikelihoodIsa::Avx2;
}

bool useAvx2(LikelihoodIsa isa) { return isa == LikelihoodIsa::Avx2 && isLikelihoodIsaSupported(isa); }
} // namespace

bool isLikelihoodIsaSupported(LikelihoodIsa isa) {
  switch (isa) {
  case LikelihoodIsa::Scalar:
  case LikelihoodIsa::Sse2:
    return true;
  case LikelihoodIsa::Avx2:
    // The compiler's check also asks the system whether it saves the 256-bit registers.
    return __builtin_cpu_supports("avx2");
  default:
    return false;
  }
}

bool processorHasAvx512() {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
}

LikelihoodIsa bestLikelihoodIsa() {
  static const LikelihoodIsa best = [] {
    LikelihoodIsa cap = environmentCap();
    if (cap == LikelihoodIsa::Avx2 && !isLikelihoodIsaSupported(cap)) return LikelihoodIsa::Sse2;
    return cap;
  }();
  return best;
}

// SSE2 is part of every x86-64 processor: the vector families fall back to it, never below.
const PruningRowKernels<double> &vectorRowKernelsDouble(LikelihoodIsa isa) {
  return useAvx2(isa) ? kVectorRowsDoubleAvx2 : kVectorRowsDoubleSse2;
}
const PruningRowKernels<float> &vectorRowKernelsFloat(LikelihoodIsa isa) {
  return useAvx2(isa) ? kVectorRowsFloatAvx2 : kVectorRowsFloatSse2;
}
const PruningRowKernels<double> &nucleotideVectorRowKernelsDouble(LikelihoodIsa isa, bool wide) {
  if (!useAvx2(isa)) return kNucleotideRowsDoubleSse2;
  return wide && processorHasAvx512() ? kNucleotideRowsDoubleAvx512 : kNucleotideRowsDoubleAvx2;
}
const PruningRowKernels<float> &nucleotideVectorRowKernelsFloat(LikelihoodIsa isa, bool wide) {
  if (!useAvx2(isa)) return kNucleotideRowsFloatSse2;
  return wide && processorHasAvx512() ? kNucleotideRowsFloatAvx512 : kNucleotideRowsFloatAvx2;
}
