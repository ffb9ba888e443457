// The scalar pruning row functions: the general double family (any state count, the bilinear
// sum unrolled for 20 and 2 states), the nucleotide family (four states written out, each
// matrix read as 16 consecutive values) and the single-precision family (32-bit products and
// inner sums, 64-bit sums over categories). These are the reference the vector forms match.
#include <algorithm>
#include <limits>

#include "likelihood/kernels/pruning_rows.h"
#include "likelihood/kernels/pruning_rows_sums.h"

namespace {

// sum_i u_i sum_j row(i)[j] d_j with two states written out and twenty taken four rows of
// the outer sum at a time (each inner sum over the twenty states in one pass).
template <class RowOf>
double bilinearOverRows(RowOf row, const double *d, const double *u, uint32_t n) {
  // Two states return at once, with both rows formed in a single expression. Row i is weighted by
  // u[i] and column j by d[j]; with rows {0.9, 0.1} and {0.2, 0.8}, d = {1, 0} and u = {0.5, 0.5}
  // the result is 0.5 x 0.9 + 0.5 x 0.2 = 0.55.
  if (n == 2) {
    const double *r0 = row(0), *r1 = row(1);
    return u[0] * (r0[0] * d[0] + r0[1] * d[1]) + u[1] * (r1[0] * d[0] + r1[1] * d[1]);
  }
  double total = 0;
  if (n == 20) {
    // Twenty is a multiple of four, so the steps i = 0, 4, 8, 12, 16 cover all rows and need no
    // remainder loop. Four separate sums keep four independent chains of additions going through
    // one pass over d.
    for (uint32_t i = 0; i < 20; i += 4) {
      const double *r0 = row(i), *r1 = row(i + 1), *r2 = row(i + 2), *r3 = row(i + 3);
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      for (uint32_t j = 0; j < 20; j++) {
        s0 += r0[j] * d[j];
        s1 += r1[j] * d[j];
        s2 += r2[j] * d[j];
        s3 += r3[j] * d[j];
      }
      // The four weighted rows are added together before they join total. This grouping fixes the
      // rounding: the row-by-row loop below can differ from it in the last bits, so changing the
      // step changes results.
      total += u[i] * s0 + u[i + 1] * s1 + u[i + 2] * s2 + u[i + 3] * s3;
    }
    return total;
  }
  // Other state counts go one row at a time; n = 0 skips the loop and gives 0.
  for (uint32_t i = 0; i < n; i++) {
    const double *r = row(i);
    double s = 0;
    for (uint32_t j = 0; j < n; j++) s += r[j] * d[j];
    total += u[i] * s;
  }
  return total;
}

// ---- any state count, row-major matrices ----

template <typename Real>
inline Real matrixTimesRow(const Real *p, const Real *v, uint32_t n, uint32_t i) {
  // Widening i before the multiplication keeps the offset in size_t arithmetic. Row 2 of a
  // 20-state matrix starts at entry 40.
  const Real *row = p + static_cast<size_t>(i) * n;
  Real s = 0;
  for (uint32_t j = 0; j < n; j++) s += row[j] * v[j];
  return s;
}

// An output entry is the product of two matrix-times-row sums, one for each child. The same pa and
// pb serve all rows of the call, while va, vb and out advance by n. out must not overlap va or vb:
// entry i is written before entry i + 1 reads the whole input rows again.
template <typename Real>
Real pairInternalInternalAny(uint32_t n, size_t rows, const Real *pa, const Real *va,
                             const Real *pb, const Real *vb, Real *out) {
  // Starting from the largest finite value lets the first ordinary product replace it; a call with
  // rows = 0 returns this value unchanged.
  Real lowest = std::numeric_limits<Real>::max();
  for (size_t r = 0; r < rows; r++, va += n, vb += n, out += n)
    for (uint32_t i = 0; i < n; i++) {
      Real x = matrixTimesRow(pa, va, n, i) * matrixTimesRow(pb, vb, n, i);
      out[i] = x;
      lowest = std::min(lowest, x);
    }
  return lowest;
}

// For the tip side no matrix product is formed: tipA holds n ready values per code, and the row's
// code selects which n to use. Just the internal side goes through matrixTimesRow.
template <typename Real>
Real pairTipInternalAny(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                        const Real *pb, const Real *vb, Real *out) {
  Real lowest = std::numeric_limits<Real>::max();
  for (size_t r = 0; r < rows; r++, vb += n, out += n) {
    // Code 3 with 20 states reads tipA from entry 60. The table must hold a row for whatever codes
    // occur, as no bound is checked here.
    const Real *a = tipA + static_cast<size_t>(codesA[r]) * n;
    for (uint32_t i = 0; i < n; i++) {
      Real x = a[i] * matrixTimesRow(pb, vb, n, i);
      out[i] = x;
      lowest = std::min(lowest, x);
    }
  }
  return lowest;
}

// With tips on both sides the result is an entrywise product of two table rows, so no sum over
// states is needed.
template <typename Real>
Real pairTipTipAny(uint32_t n, size_t rows, const Real *tipA, const uint8_t *codesA,
                   const Real *tipB, const uint8_t *codesB, Real *out) {
  Real lowest = std::numeric_limits<Real>::max();
  for (size_t r = 0; r < rows; r++, out += n) {
    const Real *a = tipA + static_cast<size_t>(codesA[r]) * n;
    const Real *b = tipB + static_cast<size_t>(codesB[r]) * n;
    for (uint32_t i = 0; i < n; i++) {
      Real x = a[i] * b[i];
      out[i] = x;
      lowest = std::min(lowest, x);
    }
  }
  return lowest;
}

// Multiplies a further child into rows that out already holds, so out must have been filled
// beforehand, for example by one of the pair functions. The returned minimum is that of the
// updated entries.
template <typename Real>
Real multiplyInternalAny(uint32_t n, size_t rows, const Real *p, const Real *v, Real *out) {
  Real lowest = std::numeric_limits<Real>::max();
  for (size_t r = 0; r < rows; r++, v += n, out += n)
    for (uint32_t i = 0; i < n; i++) {
      // Entry i of out depends on its own old value and on v, which makes the update in place
      // sound as long as v does not overlap out.
      Real x = out[i] * matrixTimesRow(p, v, n, i);
      out[i] = x;
      lowest = std::min(lowest, x);
    }
  return lowest;
}

// The tip form of the in-place update: the factor comes straight from the table row of the code.
template <typename Real>
Real multiplyTipAny(uint32_t n, size_t rows, const Real *tip, const uint8_t *codes, Real *out) {
  Real lowest = std::numeric_limits<Real>::max();
  for (size_t r = 0; r < rows; r++, out += n) {
    const Real *a = tip + static_cast<size_t>(codes[r]) * n;
    for (uint32_t i = 0; i < n; i++) {
      Real x = out[i] * a[i];
      out[i] = x;
      lowest = std::min(lowest, x);
    }
  }
  return lowest;
}

// The bilinear form in the precision of the family.
template <typename Real>
inline Real bilinear(const Real *t, const Real *d, const Real *u, uint32_t n) {
  Real s = 0;
  for (uint32_t i = 0; i < n; i++) s += u[i] * matrixTimesRow(t, d, n, i);
  return s;
}

// For double arguments overload resolution prefers this plain function to the template, which
// brings the 2- and 20-state forms into edgeSumsAny. It must stay declared above edgeSumsAny: the
// arguments are plain pointers, so argument-dependent lookup would not find a later declaration
// and the template would be taken silently.
inline double bilinear(const double *t, const double *d, const double *u, uint32_t n) {
  return categoryBilinearSumDense(t, d, u, n);
}

// Hands sumCategoryTerms a callback that evaluates one bilinear form for category c and record r,
// where r = 0, 1, 2 selects t, t1 or t2. Strides count values, not bytes: with matrixStride 16,
// category 2 of t1 begins at t1 + 32.
template <typename Real>
void edgeSumsAny(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                 const Real *t1, const Real *t2, const Real *down, const Real *up,
                 size_t rowStride, int mode, double sums[3]) {
  const Real *records[3] = {t, t1, t2};
  sumCategoryTerms(categories, mode, sums, [&](uint32_t c, int r) {
    return bilinear(records[r] + c * matrixStride, down + c * rowStride, up + c * rowStride, n);
  });
}

template <typename Real>
inline Real rowDot(const Real *row, const Real *v, uint32_t n) {
  Real s = 0;
  for (uint32_t j = 0; j < n; j++) s += row[j] * v[j];
  return s;
}

// One end of the edge is a single code, so the bilinear form shrinks to one matrix row times v, as
// if u were 1 at that code and 0 elsewhere.
template <typename Real>
void rootEdgeSumsAny(uint32_t n, uint32_t categories, size_t matrixStride, const Real *t,
                     const Real *t1, const Real *t2, uint32_t code, const Real *v,
                     size_t rowStride, int mode, double sums[3]) {
  const Real *records[3] = {t, t1, t2};
  // The offset is the same in all categories and records, so it is computed once; code 2 with 20
  // states gives 40.
  const size_t rowAt = static_cast<size_t>(code) * n;
  sumCategoryTerms(categories, mode, sums, [&](uint32_t c, int r) {
    return rowDot(records[r] + c * matrixStride + rowAt, v + c * rowStride, n);
  });
}

// ---- four states written out ----

inline void apply4(const double *p, const double *v, double a[4]) {
  // Row i of the matrix starts at p[4 * i], and the products are added left to right as in
  // matrixTimesRow.
  a[0] = p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3] * v[3];
  a[1] = p[4] * v[0] + p[5] * v[1] + p[6] * v[2] + p[7] * v[3];
  a[2] = p[8] * v[0] + p[9] * v[1] + p[10] * v[2] + p[11] * v[3];
  a[3] = p[12] * v[0] + p[13] * v[1] + p[14] * v[2] + p[15] * v[3];
}

// The four values arrive by value, so callers may compute them from out itself: the products are
// complete before the first store.
inline double store4(double *out, double x0, double x1, double x2, double x3, double lowest) {
  out[0] = x0;
  out[1] = x1;
  out[2] = x2;
  out[3] = x3;
  return std::min(std::min(std::min(x0, x1), std::min(x2, x3)), lowest);
}

// The unnamed first parameter keeps the signature of the shared table; the state count is not
// looked at, so this function fits four-state data alone. Both products land in local arrays
// before anything is stored.
double pairInternalInternal4(uint32_t, size_t rows, const double *pa, const double *va,
                             const double *pb, const double *vb, double *out) {
  double lowest = std::numeric_limits<double>::max(), a[4], b[4];
  for (size_t r = 0; r < rows; r++, va += 4, vb += 4, out += 4) {
    apply4(pa, va, a);
    apply4(pb, vb, b);
    lowest = store4(out, a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3], lowest);
  }
  return lowest;
}

double pairTipInternal4(uint32_t, size_t rows, const double *tipA, const uint8_t *codesA,
                        const double *pb, const double *vb, double *out) {
  double lowest = std::numeric_limits<double>::max(), b[4];
  for (size_t r = 0; r < rows; r++, vb += 4, out += 4) {
    const double *a = tipA + 4 * static_cast<size_t>(codesA[r]);
    apply4(pb, vb, b);
    lowest = store4(out, a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3], lowest);
  }
  return lowest;
}

double pairTipTip4(uint32_t, size_t rows, const double *tipA, const uint8_t *codesA,
                   const double *tipB, const uint8_t *codesB, double *out) {
  double lowest = std::numeric_limits<double>::max();
  for (size_t r = 0; r < rows; r++, out += 4) {
    const double *a = tipA + 4 * static_cast<size_t>(codesA[r]);
    const double *b = tipB + 4 * static_cast<size_t>(codesB[r]);
    lowest = store4(out, a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3], lowest);
  }
  return lowest;
}

// out supplies one factor and receives the result, so it must already hold values; v supplies the
// rows to be carried through p.
double multiplyInternal4(uint32_t, size_t rows, const double *p, const double *v, double *out) {
  double lowest = std::numeric_limits<double>::max(), a[4];
  for (size_t r = 0; r < rows; r++, v += 4, out += 4) {
    apply4(p, v, a);
    lowest = store4(out, out[0] * a[0], out[1] * a[1], out[2] * a[2], out[3] * a[3], lowest);
  }
  return lowest;
}

double multiplyTip4(uint32_t, size_t rows, const double *tip, const uint8_t *codes, double *out) {
  double lowest = std::numeric_limits<double>::max();
  for (size_t r = 0; r < rows; r++, out += 4) {
    const double *a = tip + 4 * static_cast<size_t>(codes[r]);
    lowest = store4(out, out[0] * a[0], out[1] * a[1], out[2] * a[2], out[3] * a[3], lowest);
  }
  return lowest;
}

// u weights the rows of t and d its columns; swapping them would give the form of the transposed
// matrix.
inline double bilinear4(const double *t, const double *d, const double *u) {
  return u[0] * (t[0] * d[0] + t[1] * d[1] + t[2] * d[2] + t[3] * d[3]) +
         u[1] * (t[4] * d[0] + t[5] * d[1] + t[6] * d[2] + t[7] * d[3]) +
         u[2] * (t[8] * d[0] + t[9] * d[1] + t[10] * d[2] + t[11] * d[3]) +
         u[3] * (t[12] * d[0] + t[13] * d[1] + t[14] * d[2] + t[15] * d[3]);
}

void edgeSums4(uint32_t, uint32_t categories, size_t matrixStride, const double *t,
               const double *t1, const double *t2, const double *down, const double *up,
               size_t rowStride, int mode, double sums[3]) {
  const double *records[3] = {t, t1, t2};
  sumCategoryTerms(categories, mode, sums, [&](uint32_t c, int r) {
    return bilinear4(records[r] + c * matrixStride, down + c * rowStride, up + c * rowStride);
  });
}

inline double dot4(const double *r, const double *v) {
  return r[0] * v[0] + r[1] * v[1] + r[2] * v[2] + r[3] * v[3];
}

// Uses four consecutive values from the row of code, so code 3 starts at entry 12 of a category's
// matrix.
void rootEdgeSums4(uint32_t, uint32_t categories, size_t matrixStride, const double *t,
                   const double *t1, const double *t2, uint32_t code, const double *v,
                   size_t rowStride, int mode, double sums[3]) {
  const double *records[3] = {t, t1, t2};
  const size_t rowAt = 4 * static_cast<size_t>(code);
  sumCategoryTerms(categories, mode, sums, [&](uint32_t c, int r) {
    return dot4(records[r] + c * matrixStride + rowAt, v + c * rowStride);
  });
}

// The entries are positional and must follow the field order of PruningRowKernels. The closing
// false and 1 go with row-major matrices and one value at a time; the vector tables, which read
// matrices transposed, put true and their lane count there.
template <typename Real>
constexpr PruningRowKernels<Real> anyStateKernels() {
  return {pairInternalInternalAny<Real>, pairTipInternalAny<Real>, pairTipTipAny<Real>,
          multiplyInternalAny<Real>, multiplyTipAny<Real>, edgeSumsAny<Real>,
          rootEdgeSumsAny<Real>, false, 1};
}

const PruningRowKernels<double> kGeneralDouble = anyStateKernels<double>();
const PruningRowKernels<float> kSinglePrecision = anyStateKernels<float>();
const PruningRowKernels<double> kNucleotide = {
    pairInternalInternal4, pairTipInternal4, pairTipTip4, multiplyInternal4, multiplyTip4,
    edgeSums4, rootEdgeSums4, false, 1};

} // namespace

// Finds row i by arithmetic in one contiguous row-major block, then shares the summation with
// categoryBilinearSum.
double categoryBilinearSumDense(const double *t, const double *d, const double *u, uint32_t n) {
  return bilinearOverRows([t, n](uint32_t i) { return t + static_cast<size_t>(i) * n; }, d, u, n);
}

// Takes one pointer per row, so the n rows may lie anywhere in memory, provided each holds n
// values.
double categoryBilinearSum(const double *const *rows, const double *d, const double *u,
                           uint32_t n) {
  return bilinearOverRows([rows](uint32_t i) { return rows[i]; }, d, u, n);
}

// The accessors return references to file-level constants, so callers may keep them without owning
// or releasing anything.
const PruningRowKernels<double> &generalDoubleRowKernels() { return kGeneralDouble; }
const PruningRowKernels<double> &nucleotideRowKernels() { return kNucleotide; }
const PruningRowKernels<float> &singlePrecisionRowKernels() { return kSinglePrecision; }
