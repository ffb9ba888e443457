// The eigen sums of a transition matrix P(t) = R diag(e) R^-1 (and of its derivatives in t) over
// plain arrays, one row of P at a time. The caller forms ue[m] = u_j[m] x e[m] (row j of R times
// the exponentials) once per row; w is R^-1 by rows, w[m * stride + k], so that consecutive
// columns k of one m are adjacent. A short branch's P = I + R diag(exp(lambda t) - 1) R^-1 is the
// same sum over e[m] = exp(lambda_m t) - 1 with the identity's 1 added at column `diagonal`
// (row j's own column; kNoDiagonal for the plain sum). Element k of the row is
//   P[k] = max(0, (s0 + s1) + (s2 + s3)), s_i the running sum of ue[m] x w[m][k] over m = i mod 4
//          for m below n rounded down to four, the remaining m added into s0 in order; at
//          k = diagonal max(0, 1 + ((s0 + s1) + (s2 + s3)));
//   d1[k] = running sum over m of d x lambda[m], d2[k] of (d x lambda[m]) x lambda[m], d the same
//          product ue[m] x w[m][k].
// Products and sums are separate operations (no fused multiply-add) in that order, so the plain
// and AVX2 records give the same numbers to the bit. One record per instruction set, chosen at run
// time as the pruning rows are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "likelihood/kernels/pruning_rows.h"

// The `diagonal` of a row summed without the identity.
inline constexpr uint32_t kNoDiagonal = UINT32_MAX;

struct EigenSumRowKernels {
  // One row of P into p (n values). stride is at least n rounded up to four; the columns of w
  // past n (up to that rounding) are read but do not reach p.
  void (*row)(uint32_t n, const double *ue, const double *w, size_t stride, double *p, uint32_t diagonal);
  // One row of P and of its first and second derivatives; p or d2 may be null (not written).
  void (*derivativeRow)(uint32_t n, const double *ue, const double *lambda, const double *w, size_t stride,
                        double *p, double *d1, double *d2);
  // A four-state P whole, as a pruning kernel's transition block holds it: rows j of R (r[j]),
  // the exponentials e (less 1 when fromIdentity), R^-1 by rows as above. Each row is the row
  // function's (ue[m] = r[j][m] x e[m], the identity's 1 on the diagonal when fromIdentity); row
  // k of the block is column k of P when transposed. Into rows (16 doubles, row-major) and
  // rounded to floats into block (16 floats), each when not null.
  void (*fourStateBlock)(const double *const *r, const double *e, const double *w, size_t stride,
                         bool fromIdentity, bool transposed, double *rows, float *block);
};

// The record for the instruction set; `wide` false keeps to the AVX2 record where the processor
// also has AVX-512 (whose four-state blocks are the same numbers, two rows a register).
const EigenSumRowKernels &eigenSumRowKernels(LikelihoodIsa isa, bool wide = true);

// The stride of w for n states: n rounded up to four.
inline size_t eigenSumStride(uint32_t n) { return (size_t(n) + 3) & ~size_t(3); }
