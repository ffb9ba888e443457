// Distances of models whose substitution types fall into classes of equal rate (HKY85 and the
// custom distance): with unequal base frequencies there is no closed form, so the distance and
// the rates of the classes relative to a reference class are solved for (MINPACK's hybrid
// Powell method) so that the model's expected proportion of each class meets the observed.
#include "distance/distance_formulas.h"

#include <minpack.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTiny = 1e-10;
// The largest residual of an accepted solution (a class proportion expected minus observed):
// started at a ratio of 1e37 the solver can stop a few millionths short of a root that exists.
constexpr double kUnsolvedResidual = 1e-4;

// What the residual function reads; MINPACK's callback carries no context of its own, so the
// one solve in progress on this thread is reached through a thread-local pointer.
struct ClassedProblem {
  double pi[4];
  int classOfPair[6];
  int classCount;
  int reference;
  double observed[6];
  DistanceLog log;
  bool failed = false;
};
thread_local ClassedProblem *activeProblem = nullptr;

// The normalised rate matrix: rate 1 for the reference class, the solved ratios (x[1] on, in
// class order) for the others.
void rateMatrix(const ClassedProblem &h, const double *x, double q[4][4]) {
  double rate[6];
  for (int c = 0, k = 1; c < h.classCount; c++) rate[c] = c == h.reference ? 1.0 : x[k++];
  double scale = 0;
  for (int a = 0; a < 4; a++) {
    double row = 0;
    for (int b = 0; b < 4; b++) {
      q[a][b] = a == b ? 0 : rate[h.classOfPair[pairIndex(a, b)]] * h.pi[b];
      row += q[a][b];
    }
    q[a][a] = -row;
    scale += h.pi[a] * row;
  }
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++) q[a][b] /= scale;
}

// P(d) through the eigen decomposition of the symmetric form of the rate matrix; the
// exponential of an eigenvalue times d becomes the gamma moment function under gamma rates.
bool transitionProbabilities(const double *pi, const double q[4][4], double d, const DistanceLog &log, double p[4][4]) {
  double root[4], a[4][4], u[4][4];
  for (int x = 0; x < 4; x++) root[x] = std::sqrt(pi[x]);
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 4; y++) a[x][y] = q[x][y] * root[x] / root[y];
  symmetricEigen4(a, u);
  double e[4];
  for (int k = 0; k < 4; k++) {
    const double x = a[k][k] * d;
    if (!std::isfinite(x)) return false;
    if (log.gamma) {
      const double base = 1 - x / log.shape;
      e[k] = base > 0 ? std::pow(base, -log.shape) : 0.0;
    } else {
      e[k] = std::exp(x);
    }
  }
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 4; y++) {
      double s = 0;
      for (int k = 0; k < 4; k++) s += u[x][k] * e[k] * u[y][k];
      p[x][y] = s * root[y] / root[x];
    }
  return true;
}

void residuals(int *, double *x, double *fvec, int *iflag) {
  ClassedProblem &h = *activeProblem;
  double q[4][4], p[4][4];
  rateMatrix(h, x, q);
  if (!transitionProbabilities(h.pi, q, x[0], h.log, p)) {
    h.failed = true;
    *iflag = -1;
    return;
  }
  double expected[6] = {};
  for (int a = 0; a < 4; a++)
    for (int b = a + 1; b < 4; b++) expected[h.classOfPair[pairIndex(a, b)]] += h.pi[a] * p[a][b] + h.pi[b] * p[b][a];
  for (int c = 0; c < h.classCount; c++) fvec[c] = h.observed[c] - expected[c];
}

// The problem of a tally: base frequencies (the pair's unless given) and class totals; false
// when the sequences do not differ.
bool setUp(const double *f, const int *classOfPair, int classCount, const double *equalPi, ClassedProblem &h) {
  bool different = false;
  for (int x = 0; x < 4; x++) {
    h.pi[x] = 0;
    for (int y = 0; y < 4; y++) {
      h.pi[x] += (f[x * 4 + y] + f[y * 4 + x]) / 2;
      if (x != y && f[x * 4 + y] != 0) different = true;
    }
    if (equalPi) h.pi[x] = equalPi[x];
  }
  std::copy(classOfPair, classOfPair + 6, h.classOfPair);
  h.classCount = classCount;
  std::fill(h.observed, h.observed + 6, 0.0);
  for (int x = 0; x < 4; x++)
    for (int y = x + 1; y < 4; y++) h.observed[classOfPair[pairIndex(x, y)]] += f[x * 4 + y] + f[y * 4 + x];
  return different;
}

// Solves from the starting values x (the distance, then the other classes' ratios); false
// without convergence to a root.
bool converge(ClassedProblem &h, double *x, int maxfev) {
  int n = h.classCount, ml = n - 1, mu = n - 1, mode = 1, nprint = 0, info = 0, nfev = 0, ldfjac = n;
  int lr = n * (n + 1) / 2;
  double fvec[6], xtol = 1e-8, epsfcn = 0, factor = 100, diag[6], fjac[36], r[21], qtf[6], wa1[6], wa2[6], wa3[6],
      wa4[6];
  ClassedProblem *outer = activeProblem;
  activeProblem = &h;
  hybrd_(residuals, &n, x, fvec, &xtol, &maxfev, &ml, &mu, &epsfcn, diag, &mode, &factor, &nprint, &info, &nfev, fjac,
         &ldfjac, r, &lr, qtf, wa1, wa2, wa3, wa4);
  activeProblem = outer;
  if (info != 1 || h.failed) return false;
  // The solver's convergence is of its steps: where they stall short of a root (no rates give
  // the observed classes) the point solves nothing.
  for (int c = 0; c < n; c++)
    if (!(std::fabs(fvec[c]) <= kUnsolvedResidual)) return false;
  return true;
}

// The distance of a solution x, or its transition and transversion parts combined.
double solvedDistance(const ClassedProblem &h, const double *x, int32_t subst) {
  if (subst == kCountAll) return x[0];
  double q[4][4], ti = 0, tv = 0;
  rateMatrix(h, x, q);
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++)
      if (a != b) (isTransitionPair(a, b) ? ti : tv) += h.pi[a] * x[0] * q[a][b];
  return splitSubstitutionDistance(ti, tv, subst);
}

double noDifference(int32_t subst) { return subst == kCountAll ? 0.0 : splitSubstitutionDistance(0, 0, subst); }

} // namespace

double hky85Distance(const double *f, const FormulaSettings &s) {
  static constexpr int kTransitionClasses[6] = {0, 1, 0, 0, 1, 0};  // transversions 0, transitions 1
  ClassedProblem h;
  h.log = s.log;
  h.reference = 0;
  if (!setUp(f, kTransitionClasses, 2, nullptr, h)) return noDifference(s.subst);
  for (double v : h.pi)
    if (v < kTiny) return kUndefinedDistance;
  FormulaSettings all = s;
  all.subst = kCountAll;
  const double start = f84Distance(f, all);
  double x[2] = {start < 0 ? 1.0 : start, k2pKappaEstimate(h.observed[1], h.observed[0])};
  return converge(h, x, 200) ? solvedDistance(h, x, s.subst) : kUndefinedDistance;
}

double customDistance(const double *f, const FormulaSettings &s, const int32_t classNumbers[6], bool equalFrequencies) {
  // The distinct class numbers, renumbered from 0 in increasing order.
  int32_t distinct[6];
  std::copy(classNumbers, classNumbers + 6, distinct);
  std::sort(distinct, distinct + 6);
  const int count = static_cast<int>(std::unique(distinct, distinct + 6) - distinct);
  int classOfPair[6];
  for (int t = 0; t < 6; t++)
    classOfPair[t] = static_cast<int>(std::lower_bound(distinct, distinct + count, classNumbers[t]) - distinct);
  static constexpr double kEqual[4] = {0.25, 0.25, 0.25, 0.25};
  ClassedProblem h;
  h.log = s.log;
  h.reference = 0;
  if (!setUp(f, classOfPair, count, equalFrequencies ? kEqual : nullptr, h)) return noDifference(s.subst);
  double g[16];
  std::copy(f, f + 16, g);
  smoothPairsByClass(g, h.pi, classOfPair);
  if (equalFrequencies) return computeGtrDistance(g, h.pi, s, true, nullptr);
  for (double v : h.pi)
    if (v < kTiny) return kUndefinedDistance;
  FormulaSettings all = s;
  all.subst = kCountAll;
  ClassRates rates{};
  std::copy(classOfPair, classOfPair + 6, rates.classOfPair);
  rates.classCount = count;
  const double closed = computeGtrDistance(g, h.pi, all, true, &rates);
  // One class has its closed form (F81 with the pair's frequencies), undefined where that is.
  if (count == 1) {
    if (!(closed >= 0)) return kUndefinedDistance;
    return s.subst == kCountAll ? closed : computeGtrDistance(g, h.pi, s, true, &rates);
  }
  double x[6];
  std::fill(x, x + 6, 1.0);
  // The reference is the first class whose rate is nearest 1 among the classes with a positive
  // rate: one without changes (rate 0) would start the others at infinite ratios, which no rate
  // matrix takes.
  int reference = -1;
  if (closed > kTiny)
    for (int c = 0; c < count; c++)
      if (rates.rate[c] > 0 &&
          (reference < 0 || std::fabs(rates.rate[c] - 1) < std::fabs(rates.rate[reference] - 1)))
        reference = c;
  if (reference >= 0) {
    h.reference = reference;
    x[0] = closed;
    for (int c = 0, k = 1; c < count; c++)
      if (c != h.reference) x[k++] = rates.rate[c] / rates.rate[h.reference];
  }
  if (converge(h, x, 200 * (count - 1))) return solvedDistance(h, x, s.subst);
  // Near saturation the closed form is often undefined, and from a distance of 1 the solver
  // can stall where a root exists (one HKY85 finds with the same classes): try again from the
  // distance of one class (F81 with the pair's frequencies) and equal rates.
  const double f81 = f81Distance(f, all);
  if (!(f81 > kTiny)) return kUndefinedDistance;
  h.reference = 0;
  h.failed = false;
  x[0] = f81;
  std::fill(x + 1, x + 6, 1.0);
  return converge(h, x, 200 * (count - 1)) ? solvedDistance(h, x, s.subst) : kUndefinedDistance;
}
