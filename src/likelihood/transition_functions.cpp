// The transition-probability functions themselves: closed forms of the two-state, K80/JC69,
// equal-input, HKY85, F84 and Poisson (Mk) models with their branch-length derivatives, the
// eigen sums, and the storage of the per-branch matrix sets. On short branches (formsFromIdentity
// of the largest |exponent|) every form is written in exp - 1, so that the small probabilities
// of a change are not differences of numbers near 1.
#include "likelihood/transition_probabilities.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/eigen_system.h"
#include "core/linear_algebra.h"
#include "core/memory.h"
#include "core/row_matrix.h"
#include "core/special_functions.h"
#include "likelihood/kernels/eigen_sum_rows.h"
#include "likelihood/model.h"

namespace {

// Below this exponent an exponential is taken as 0 without being computed.
constexpr double kExpFloor = -300.0;

// The model's exponential; expClamped (the usual one) in line rather than through the pointer.
inline double modelExp(const Model *model, double x) {
  const EigenFunction f = model->expFunction;
  return f && f != expClamped ? f(x) : expClamped(x);
}
inline double modelExpMinusOne(const Model *model, double x) { return exponentialMinusOne(model->expFunction, x); }
inline double flooredExp(const Model *model, double x) {
  return x < kExpFloor ? 0.0 : modelExp(model, x);
}

// The transition partner of a nucleotide (A <-> G, C <-> T in the order A C G T).
inline uint32_t transitionPartner(uint32_t j) { return j ^ 2u; }
inline bool isPurine(uint32_t j) { return j == 0 || j == 2; }

// Per-call work of the eigen sums (the exponentials, a row of R times them, the exponentials
// less 1 of a short branch's P beside its derivatives, the scaled eigenvalues), kept on the
// caller's stack for the usual state counts so that threads computing different branches share
// nothing.
struct EigenSumWork {
  double local[4 * 64];
  std::vector<double> heap;
  double *e, *ue, *em, *lambda;
  explicit EigenSumWork(uint32_t n) : e(local) {
    if (n > 64) {
      heap.resize(4 * size_t(n));
      e = heap.data();
    }
    ue = e + n;
    em = ue + n;
    lambda = em + n;
  }
};

// The row kernels of this processor, chosen once; every record gives the same matrices.
const EigenSumRowKernels &eigenSums() {
  static const EigenSumRowKernels &kernels = eigenSumRowKernels(bestLikelihoodIsa());
  return kernels;
}

}  // namespace

// ---- Matrix sets ----

BranchMatrixSet *createBranchMatrixSet(uint32_t rows, uint32_t cols, bool withSingle) {
  auto *set = allocateArrayOf<BranchMatrixSet>(1);
  if (!set) return nullptr;
  set->rows = rows;
  set->cols = cols;
  // Rows start on 16-byte boundaries: two doubles or four floats per step.
  uint32_t doubleStride = (cols + 1) & ~1u, floatStride = (cols + 3) & ~3u;
  set->p = allocateMatrixOf<double>(rows, doubleStride, 16);
  set->d1 = allocateMatrixOf<double>(rows, doubleStride, 16);
  set->d2 = allocateMatrixOf<double>(rows, doubleStride, 16);
  bool ok = set->p && set->d1 && set->d2;
  if (ok && withSingle) {
    set->pSingle = allocateMatrixOf<float>(rows, floatStride, 16);
    set->d1Single = allocateMatrixOf<float>(rows, floatStride, 16);
    set->d2Single = allocateMatrixOf<float>(rows, floatStride, 16);
    ok = set->pSingle && set->d1Single && set->d2Single;
  }
  return ok ? set : freeBranchMatrixSet(set);
}

BranchMatrixSet *freeBranchMatrixSet(BranchMatrixSet *set) {
  if (!set) return nullptr;
  freeMatrixOf(set->p);
  freeMatrixOf(set->d1);
  freeMatrixOf(set->d2);
  freeMatrixOf(set->pSingle);
  freeMatrixOf(set->d1Single);
  freeMatrixOf(set->d2Single);
  freeMemory(set);
  return nullptr;
}

void copyBranchMatrixToSingle(BranchMatrixSet *set, uint32_t rows, bool derivatives) {
  if (!set || !set->pSingle) return;
  rows = std::min(rows, set->rows);
  auto copy = [&](double **from, float **to) {
    for (uint32_t i = 0; i < rows; i++)
      for (uint32_t j = 0; j < set->cols; j++) to[i][j] = float(from[i][j]);
  };
  copy(set->p, set->pSingle);
  if (derivatives) {
    copy(set->d1, set->d1Single);
    copy(set->d2, set->d2Single);
  }
}

// ---- Two-state model ----

void transitionTwoState(Model *model, uint32_t, double **p, double t) {
  const double *pi = model->stateFreqs;
  double b = 1.0 / (2.0 * pi[0] * pi[1]);
  if (formsFromIdentity(b * t)) {
    double fm = modelExpMinusOne(model, -b * t);
    p[0][1] = -fm * pi[1];
    p[1][0] = -fm * pi[0];
  } else {
    double f = modelExp(model, -b * t);
    p[0][1] = pi[1] - f * pi[1];
    p[1][0] = pi[0] - f * pi[0];
  }
  p[0][0] = 1.0 - p[0][1];
  p[1][1] = 1.0 - p[1][0];
}

void transitionTwoStateDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                              double t, double r) {
  const double *pi = model->stateFreqs;
  double c = r / (2.0 * pi[0] * pi[1]);
  double f = modelExp(model, -c * t);
  if (p) transitionTwoState(model, n, p, r * t);
  if (!d1) return;
  d1[0][1] = c * f * pi[1];
  d1[1][0] = c * f * pi[0];
  d1[0][0] = -d1[0][1];
  d1[1][1] = -d1[1][0];
  if (!d2) return;
  d2[0][1] = -c * c * f * pi[1];
  d2[1][0] = -c * c * f * pi[0];
  d2[0][0] = -d2[0][1];
  d2[1][1] = -d2[1][0];
}

// ---- JC69 and K80 (equal frequencies on nucleotides) ----

namespace {
// Fills a 4 x 4 matrix with the same-state, transition-partner and transversion values.
void fillK80Pattern(double **m, double same, double partner, double other) {
  for (uint32_t i = 0; i < 4; i++)
    for (uint32_t j = 0; j < 4; j++)
      m[i][j] = i == j ? same : (j == transitionPartner(i) ? partner : other);
}
}  // namespace

void transitionK80(Model *model, uint32_t, double **p, double t) {
  double beta = model->rateNormaliser, kappa = model->workKappa;
  if (formsFromIdentity(std::max(beta, beta * (kappa + 1.0) / 2.0) * t)) {
    double m1 = modelExpMinusOne(model, -beta * t), m2 = modelExpMinusOne(model, -beta * (kappa + 1.0) * t / 2.0);
    fillK80Pattern(p, 1.0 + (m1 / 4.0 + m2 / 2.0), m1 / 4.0 - m2 / 2.0, -m1 / 4.0);
    return;
  }
  double e1 = flooredExp(model, -beta * t);
  double e2 = flooredExp(model, -beta * (kappa + 1.0) * t / 2.0);
  fillK80Pattern(p, 0.25 + e1 / 4.0 + e2 / 2.0, 0.25 + e1 / 4.0 - e2 / 2.0, 0.25 - e1 / 4.0);
}

// Chosen only without rate variation, where every rate and scaler is 1: r is not used.
void transitionK80Derivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                         double t, double) {
  double beta = model->rateNormaliser, kappa = model->workKappa;
  double a1 = -beta, a2 = -beta * (kappa + 1.0) / 2.0;
  double e1 = flooredExp(model, a1 * t), e2 = flooredExp(model, a2 * t);
  if (p) transitionK80(model, n, p, t);
  if (!d1) return;
  fillK80Pattern(d1, a1 * e1 / 4.0 + a2 * e2 / 2.0, a1 * e1 / 4.0 - a2 * e2 / 2.0, -a1 * e1 / 4.0);
  if (!d2) return;
  fillK80Pattern(d2, a1 * a1 * e1 / 4.0 + a2 * a2 * e2 / 2.0, a1 * a1 * e1 / 4.0 - a2 * a2 * e2 / 2.0,
                 -a1 * a1 * e1 / 4.0);
}

// ---- Equal-input (F81-type) model of any size ----

void normalizeEqualInput(Model *model) {
  uint32_t n = model->stateCount;
  double sum = 0;
  for (uint32_t i = 0; i < n; i++) sum += model->stateFreqs[i] * model->stateFreqs[i];
  model->rateNormaliser = 1.0 / (1.0 - sum);
}

void transitionEqualInput(Model *model, uint32_t n, double **p, double t) {
  const double *pi = model->stateFreqs;
  if (formsFromIdentity(model->rateNormaliser * t)) {
    double fm = modelExpMinusOne(model, -model->rateNormaliser * t);
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++) p[i][j] = i == j ? 1.0 + (1.0 - pi[i]) * fm : -pi[j] * fm;
    return;
  }
  double f = modelExp(model, -model->rateNormaliser * t);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) p[i][j] = i == j ? pi[i] + (1.0 - pi[i]) * f : pi[j] * (1.0 - f);
}

void transitionEqualInputDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                                double t, double r) {
  const double *pi = model->stateFreqs;
  double h = model->rateNormaliser * r;
  double f = modelExp(model, -h * t);
  if (p) transitionEqualInput(model, n, p, r * t);
  if (!d1) return;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) {
      d1[i][j] = i == j ? -h * f * (1.0 - pi[i]) : h * f * pi[j];
      if (d2) d2[i][j] = -h * d1[i][j];
    }
}

// ---- HKY85 and F84 ----

void setHKYCoefficientsForKappa(Model *model, double kappa, bool f84) {
  const double *pi = model->stateFreqs;
  model->workKappa = kappa;
  double purines = pi[0] + pi[2], pyrimidines = pi[1] + pi[3];
  double beta;
  if (f84) {
    double sumSquares = pi[0] * pi[0] + pi[1] * pi[1] + pi[2] * pi[2] + pi[3] * pi[3];
    double within = 1.0 - (pi[0] * pi[0] + pi[2] * pi[2]) / purines -
                    (pi[1] * pi[1] + pi[3] * pi[3]) / pyrimidines;
    beta = 1.0 / (1.0 - sumSquares + within * kappa);
  } else {
    beta = 0.5 / (purines * pyrimidines + (pi[0] * pi[2] + pi[1] * pi[3]) * kappa);
  }
  model->rateNormaliser = beta;
  for (uint32_t j = 0; j < 4; j++) {
    double group = isPurine(j) ? purines : pyrimidines;
    model->hkyCoef[0][j] = pi[j] / group - pi[j];
    model->hkyCoef[1][j] = 1.0 - pi[j] / group;
    model->hkyCoef[2][j] = pi[j] / group;
    model->hkyCoef[3][j] = f84 ? 0.0 : -beta * ((kappa - 1.0) * group + 1.0);
  }
}

namespace {
// Fills P (and its derivatives) from e1 = exp(a1 t) and the per-column e2_j = exp(a2_j t),
// where a1 and a2_j already include the rate. A short branch's P is written in m1 = e1 - 1 and
// m2_j = e2_j - 1 (pi_j + c0 + c1 = 1 and pi_j + c0 - c2 = 0).
void fillHkyForm(const Model *model, double **p, double **d1, double **d2, double a1,
                 const double a2[4], double t) {
  const double *pi = model->stateFreqs;
  const double(*c)[4] = model->hkyCoef;
  double largest = std::fabs(a1);
  for (uint32_t j = 0; j < 4; j++) largest = std::max(largest, std::fabs(a2[j]));
  const bool fromIdentity = p && formsFromIdentity(largest * t), plain = d1 || !fromIdentity;
  double e1 = plain ? flooredExp(model, a1 * t) : 0.0, m1 = fromIdentity ? modelExpMinusOne(model, a1 * t) : 0.0;
  for (uint32_t j = 0; j < 4; j++) {
    double e2 = plain ? flooredExp(model, a2[j] * t) : 0.0;
    double m2 = fromIdentity ? modelExpMinusOne(model, a2[j] * t) : 0.0;
    uint32_t partner = transitionPartner(j);
    for (uint32_t i = 0; i < 4; i++) {
      double v, v1, v2;
      if (i == j) {
        v = fromIdentity ? 1.0 + (c[0][j] * m1 + c[1][j] * m2) : pi[j] + c[0][j] * e1 + c[1][j] * e2;
        v1 = c[0][j] * a1 * e1 + c[1][j] * a2[j] * e2;
        v2 = c[0][j] * a1 * a1 * e1 + c[1][j] * a2[j] * a2[j] * e2;
      } else if (i == partner) {
        v = fromIdentity ? c[0][j] * m1 - c[2][j] * m2 : pi[j] + c[0][j] * e1 - c[2][j] * e2;
        v1 = c[0][j] * a1 * e1 - c[2][j] * a2[j] * e2;
        v2 = c[0][j] * a1 * a1 * e1 - c[2][j] * a2[j] * a2[j] * e2;
      } else {
        v = fromIdentity ? -pi[j] * m1 : pi[j] * (1.0 - e1);
        v1 = -pi[j] * a1 * e1;
        v2 = -pi[j] * a1 * a1 * e1;
      }
      if (p) p[i][j] = v;
      if (d1) {
        d1[i][j] = v1;
        if (d2) d2[i][j] = v2;
      }
    }
  }
}

// The HKY85 (per-state D_j) or F84 (common) exponents for rate r, then the matrices.
void fillHkyFamily(const Model *model, bool f84, double **p, double **d1, double **d2, double t,
                   double r) {
  double a1 = -model->rateNormaliser * r, a2[4];
  for (uint32_t j = 0; j < 4; j++)
    a2[j] = f84 ? -model->rateNormaliser * (model->workKappa + 1.0) * r : model->hkyCoef[3][j] * r;
  fillHkyForm(model, p, d1, d1 ? d2 : nullptr, a1, a2, t);
}
}  // namespace

void transitionHKY(Model *model, uint32_t, double **p, double t) {
  fillHkyFamily(model, false, p, nullptr, nullptr, t, 1.0);
}

void transitionHKYDerivs(Model *model, uint32_t, double **p, double **d1, double **d2, double t,
                         double r) {
  fillHkyFamily(model, false, p, d1, d2, t, r);
}

void transitionF84(Model *model, uint32_t, double **p, double t) {
  fillHkyFamily(model, true, p, nullptr, nullptr, t, 1.0);
}

void transitionF84Derivs(Model *model, uint32_t, double **p, double **d1, double **d2, double t,
                         double r) {
  fillHkyFamily(model, true, p, d1, d2, t, r);
}

// ---- Poisson (Mk) model ----

PoissonTerms poissonTransitionTerms(uint32_t k, double t, double r, double (*expFunction)(double)) {
  PoissonTerms terms{1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  if (k <= 1) return terms;
  double kk = double(k);
  double c = r * kk / (kk - 1.0);
  double f = (expFunction ? expFunction : expClamped)(-c * t);
  if (formsFromIdentity(c * t)) {
    double fm = exponentialMinusOne(expFunction, -c * t);
    terms.same = 1.0 + (1.0 - 1.0 / kk) * fm;
    terms.different = -fm / kk;
  } else {
    terms.same = 1.0 / kk + (1.0 - 1.0 / kk) * f;
    terms.different = 1.0 / kk - f / kk;
  }
  terms.d1Same = -(1.0 - 1.0 / kk) * f * c;
  terms.d1Different = f * c / kk;
  terms.d2Same = (1.0 - 1.0 / kk) * f * c * c;
  terms.d2Different = -f * c * c / kk;
  return terms;
}

namespace {
// The matrix is as large as the model's state space; the terms are those of the k states of
// the pattern (k may be smaller under variable state spaces).
void fillPoisson(const Model *model, const PoissonTerms &x, double **p, double **d1, double **d2) {
  uint32_t size = model->stateCount;
  for (uint32_t i = 0; i < size; i++)
    for (uint32_t j = 0; j < size; j++) {
      bool same = i == j;
      if (p) p[i][j] = same ? x.same : x.different;
      if (d1) {
        d1[i][j] = same ? x.d1Same : x.d1Different;
        if (d2) d2[i][j] = same ? x.d2Same : x.d2Different;
      }
    }
}
}  // namespace

void transitionPoisson(Model *model, uint32_t n, double **p, double t) {
  fillPoisson(model, poissonTransitionTerms(n, t, 1.0, model->expFunction), p, nullptr, nullptr);
}

void transitionPoissonDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                             double t, double r) {
  fillPoisson(model, poissonTransitionTerms(n, t, r, model->expFunction), p, d1, d1 ? d2 : nullptr);
}

// ---- Eigen sums ----

namespace {
// P from the exponentials, or from the exponentials less 1 and the identity (fromIdentity).
void eigenSumRows(const EigenSystem *es, uint32_t n, const double *e, bool fromIdentity, EigenSumWork &work,
                  double **p) {
  const EigenSumRowKernels &sums = eigenSums();
  for (uint32_t j = 0; j < n; j++) {
    for (uint32_t m = 0; m < n; m++) work.ue[m] = es->vectors[j][m] * e[m];
    sums.row(n, work.ue, es->inverseRows, es->inverseStride, p[j], fromIdentity ? j : kNoDiagonal);
  }
}
}  // namespace

void transitionEigen(Model *model, uint32_t n, double **p, double t) {
  const EigenSystem *es = model->eigen;
  EigenSumWork work(n);
  const bool fromIdentity = formsFromIdentity(largestEigenvalueMagnitude(es) * t);
  if (fromIdentity)
    for (uint32_t m = 0; m < n; m++) work.e[m] = modelExpMinusOne(model, es->eigenvalues[m] * t);
  else
    for (uint32_t m = 0; m < n; m++) work.e[m] = modelExp(model, es->eigenvalues[m] * t);
  eigenSumRows(es, n, work.e, fromIdentity, work, p);
}

namespace {
// transitionEigen's operations in its order, the four columns of a row side by side, from the
// exponentials e (less 1 and with the identity's 1 on the diagonal when FromIdentity).
template <bool FromIdentity>
void fourStateRows(const EigenSystem *es, const double e[4], double **p, bool transposed) {
  double w[4][4];
  for (uint32_t m = 0; m < 4; m++)
    for (uint32_t k = 0; k < 4; k++) w[m][k] = es->inverseT[k][m];
  for (uint32_t j = 0; j < 4; j++) {
    const double *u = es->vectors[j];
    double v[4];
    for (uint32_t k = 0; k < 4; k++) {
      const double s0 = 0.0 + u[0] * e[0] * w[0][k], s1 = 0.0 + u[1] * e[1] * w[1][k];
      const double s2 = 0.0 + u[2] * e[2] * w[2][k], s3 = 0.0 + u[3] * e[3] * w[3][k];
      if constexpr (FromIdentity)
        v[k] = std::max(0.0, (j == k ? 1.0 : 0.0) + ((s0 + s1) + (s2 + s3)));
      else
        v[k] = std::max(0.0, (s0 + s1) + (s2 + s3));
    }
    for (uint32_t k = 0; k < 4; k++) (transposed ? p[k][j] : p[j][k]) = v[k];
  }
}
}  // namespace

const EigenSystem *fourStateEigenExponentials(Model *model, double t, double e[4], bool *fromIdentity) {
  if (model->transition != transitionEigen || !model->eigen || model->eigen->n != 4 || t <= 0.0) return nullptr;
  const EigenSystem *es = model->eigen;
  const bool identity = formsFromIdentity(largestEigenvalueMagnitude(es) * t);
  *fromIdentity = identity;
  // The exponents and the function first: the calls of the exponential would otherwise make
  // the compiler read the eigenvalues and the model's function again for each of the four.
  double x[4];
  for (uint32_t m = 0; m < 4; m++) x[m] = es->eigenvalues[m] * t;
  const EigenFunction f = model->expFunction;
  if (f && f != expClamped) {
    for (uint32_t m = 0; m < 4; m++) e[m] = identity ? f(x[m]) - 1.0 : f(x[m]);
  } else if (identity) {
    for (uint32_t m = 0; m < 4; m++) e[m] = exponentialMinusOne(expClamped, x[m]);
  } else {
    for (uint32_t m = 0; m < 4; m++) e[m] = expClamped(x[m]);
  }
  return es;
}

bool transitionEigenFourStates(Model *model, double **p, double t, bool transposed) {
  if (model->transition != transitionEigen || !model->eigen || model->eigen->n != 4) return false;
  if (t <= 0.0) {
    setIdentityMatrix(p, 4);
    return true;
  }
  double e[4];
  bool fromIdentity = false;
  const EigenSystem *es = fourStateEigenExponentials(model, t, e, &fromIdentity);
  if (fromIdentity)
    fourStateRows<true>(es, e, p, transposed);
  else
    fourStateRows<false>(es, e, p, transposed);
  return true;
}

void transitionEigenDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                           double t, double r) {
  const EigenSystem *es = model->eigen;
  const EigenSumRowKernels &sums = eigenSums();
  EigenSumWork work(n);
  for (uint32_t m = 0; m < n; m++) {
    work.lambda[m] = es->eigenvalues[m] * r;
    work.e[m] = modelExp(model, work.lambda[m] * t);
  }
  // P by the same sums as transitionEigen's, so that both give the same matrix: a short branch's
  // from the exponentials less 1, apart from the derivatives.
  const bool fromIdentity = p && formsFromIdentity(largestEigenvalueMagnitude(es) * (r * t));
  if (fromIdentity) {
    for (uint32_t m = 0; m < n; m++) work.em[m] = modelExpMinusOne(model, es->eigenvalues[m] * (r * t));
    eigenSumRows(es, n, work.em, true, work, p);
  }
  double **rowsOfP = fromIdentity ? nullptr : p;
  if (!d1 && !rowsOfP) return;
  for (uint32_t j = 0; j < n; j++) {
    for (uint32_t m = 0; m < n; m++) work.ue[m] = es->vectors[j][m] * work.e[m];
    if (d1)
      sums.derivativeRow(n, work.ue, work.lambda, es->inverseRows, es->inverseStride,
                         rowsOfP ? rowsOfP[j] : nullptr, d1[j], d2 ? d2[j] : nullptr);
    else if (rowsOfP)
      sums.row(n, work.ue, es->inverseRows, es->inverseStride, rowsOfP[j], kNoDiagonal);
  }
}

namespace {
void zeroUnreachableEntries(const Model *model, uint32_t n, double **m) {
  if (!m) return;
  const uint32_t stride = model->stateCount;
  for (uint32_t i = 0; i < n && i < stride; i++)
    for (uint32_t j = 0; j < n && j < stride; j++)
      if (model->unreachable[size_t(i) * stride + j]) m[i][j] = 0.0;
}
}  // namespace

void transitionEigenReducible(Model *model, uint32_t n, double **p, double t) {
  transitionEigen(model, n, p, t);
  if (model->unreachable) zeroUnreachableEntries(model, n, p);
}

void transitionEigenReducibleDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                                    double t, double r) {
  transitionEigenDerivs(model, n, p, d1, d2, t, r);
  if (!model->unreachable) return;
  zeroUnreachableEntries(model, n, p);
  zeroUnreachableEntries(model, n, d1);
  zeroUnreachableEntries(model, n, d2);
}

void chooseEigenTransitionPair(Model *model) {
  if (model->transition != transitionEigen && model->transition != transitionEigenReducible) return;
  // The plain pair's fast paths (four-state blocks, branch sum tables, the parameter gradient)
  // ask for it by name and so stay off a reducible matrix.
  const bool reducible = model->unreachable != nullptr;
  model->transition = reducible ? transitionEigenReducible : transitionEigen;
  model->transitionDerivs = reducible ? transitionEigenReducibleDerivs : transitionEigenDerivs;
}

// ---- One matrix ----

void computeTransitionMatrix(Model *model, uint32_t n, double **out, double t) {
  if (!(t <= 0.0)) {
    model->transition(model, n, out, t);
    return;
  }
  setIdentityMatrix(out, n);
}

int compareDoubleValues(const void *a, const void *b) {
  double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
