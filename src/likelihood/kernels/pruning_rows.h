// The arithmetic of Felsenstein pruning over plain arrays: conditional-likelihood rows built
// from two neighbours or multiplied by one more, and the per-pattern likelihood of a branch
// with its derivatives. One record of functions per family and instruction set; the
// likelihood kernels loop over the tree's rows and call these on runs of contiguous rows.
#pragma once

#include <cstddef>
#include <cstdint>

// Instruction sets of the vector families, lowest first.
enum class LikelihoodIsa : int { Scalar = 0, Sse2 = 1, Avx2 = 2, Count = 3 };

// Edge-sum modes (the bits of an edge kernel's mode).
enum EdgeSumMode : int { kEdgeLnL = 1, kEdgeFirst = 2, kEdgeSecond = 4 };

// Layouts the row functions read. For n states:
// - an internal neighbour's matrix: n x n, row-major P(i -> j) at [i * n + j], or transposed
//   ([j * n + i]) when the family's `transposed` is set;
// - a tip neighbour's rows: one row of n values per tip code, [k * n + i] = P(i -> k) (row n,
//   missing, all 1; a combination row the sum of its states' rows); the same in every family;
// - an edge record per category: T(i, j) = pi_i p_c P(i -> j) at [i * n + j], or transposed
//   when `transposed` is set; a root-edge record per category: rows per tip code, row-major
//   in every family (row k is read against the vector).
// Vector rows (va, vb, out, down, up, v) hold n values per row, rows back to back.
template <typename Real>
struct PruningRowKernels {
  // out[r] = (P_a va[r]) x (P_b vb[r]) for `rows` rows; returns the smallest value written.
  Real (*pairInternalInternal)(uint32_t n, size_t rows, const Real *pa, const Real *va,
                               const Real *pb, const Real *vb, Real *out);
  // Neighbour A a tip with codes[r] per row.
  Real (*pairTipInternal)(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                          const Real *pb, const Real *vb, Real *out);
  Real (*pairTipTip)(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                     const Real *tipB, const uint8_t *codesB, Real *out);
  // out[r] *= P v[r] (internal neighbour) or the tip row of codes[r]; smallest value written.
  Real (*multiplyInternal)(uint32_t n, size_t rows, const Real *p, const Real *v, Real *out);
  Real (*multiplyTip)(uint32_t n, size_t rows, const Real *tip, const uint8_t *codes, Real *out);
  // One pattern over `categories` categories: L = sum_c sum_i up_i sum_j T_c(i, j) down_j and
  // the same with the derivative records (t1 with kEdgeFirst, t2 also with kEdgeSecond).
  // Category c's record starts at c x matrixStride, its rows at c x rowStride.
  void (*edgeSums)(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                   const Real *t1, const Real *t2, const Real *down, const Real *up,
                   size_t rowStride, int mode, double sums[3]);
  // L = sum_c sum_j T_c(code, j) v_j, likewise the derivatives.
  void (*rootEdgeSums)(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                       const Real *t1, const Real *t2, uint32_t code, const Real *v,
                       size_t rowStride, int mode, double sums[3]);
  bool transposed;  // internal-neighbour and edge matrices are read transposed
  uint32_t width;   // the state count must be a multiple of this (1 for the scalar families)
};

// sum over i of u_i x (sum over j of rows[i][j] x d_j); unrolled for 20 and 2 states.
double categoryBilinearSum(const double *const *rows, const double *d, const double *u,
                           uint32_t n);
// The same over a row-major n x n block.
double categoryBilinearSumDense(const double *t, const double *d, const double *u, uint32_t n);

// The scalar families: any state count (general double, single precision) and four states.
const PruningRowKernels<double> &generalDoubleRowKernels();
const PruningRowKernels<double> &nucleotideRowKernels();
const PruningRowKernels<float> &singlePrecisionRowKernels();

// The vector families for an instruction set (Sse2 or Avx2; Scalar gives Sse2). The state
// count must be a multiple of 2 (double) or 4 (float); the four-state forms need n = 4.
const PruningRowKernels<double> &vectorRowKernelsDouble(LikelihoodIsa isa);
const PruningRowKernels<float> &vectorRowKernelsFloat(LikelihoodIsa isa);
// With Avx2 and `wide`, four rows (single precision) or two (double) a 512-bit register where the
// processor has AVX-512 (the same numbers as the AVX2 record, which `wide` false keeps to).
const PruningRowKernels<double> &nucleotideVectorRowKernelsDouble(LikelihoodIsa isa, bool wide = true);
const PruningRowKernels<float> &nucleotideVectorRowKernelsFloat(LikelihoodIsa isa, bool wide = true);

// The best instruction set of this processor for the vector families, capped by the
// environment variable VOKR_LIKELIHOOD_ISA (scalar, sse2, avx2); chosen once.
LikelihoodIsa bestLikelihoodIsa();
bool isLikelihoodIsaSupported(LikelihoodIsa isa);
// Whether the processor (and the system, which must save the 512-bit registers) has AVX-512F:
// the records that stand for AVX2 on such processors with the same numbers. Asked once.
bool processorHasAvx512();
