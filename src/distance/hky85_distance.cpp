// The HKY85 distance: no closed form exists with unequal base frequencies, so the distance
// and the transition/transversion ratio are solved for (MINPACK's hybrid Powell method) so
// that the model's expected proportions of transitions and transversions meet the observed.
#include "distance/distance_formulas.h"

#include <minpack.h>

#include <cmath>

namespace {

constexpr double kTiny = 1e-10;

bool isTransitionPair(int x, int y) { return (x ^ y) == 2; }  // A-G and C-T with A0 C1 G2 T3

// What the residual function reads; MINPACK's callback carries no context of its own, so the
// one solve in progress on this thread is reached through a thread-local pointer.
struct HkyProblem {
  double pi[4];
  double observed[2];  // transversions, transitions
  DistanceLog log;
  bool failed = false;
};
thread_local HkyProblem *activeProblem = nullptr;

// The normalised HKY rate matrix for ratio kappa (rate 1 for transversions).
void rateMatrix(const double *pi, double kappa, double q[4][4]) {
  double scale = 0;
  for (int x = 0; x < 4; x++) {
    double row = 0;
    for (int y = 0; y < 4; y++) {
      q[x][y] = x == y ? 0 : (isTransitionPair(x, y) ? kappa : 1.0) * pi[y];
      row += q[x][y];
    }
    q[x][x] = -row;
    scale += pi[x] * row;
  }
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 4; y++) q[x][y] /= scale;
}

// P(d) of the rate matrix through the eigen decomposition of its symmetric form; the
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
  HkyProblem &h = *activeProblem;
  double q[4][4], p[4][4];
  rateMatrix(h.pi, x[1], q);
  if (!transitionProbabilities(h.pi, q, x[0], h.log, p)) {
    h.failed = true;
    *iflag = -1;
    return;
  }
  double expected[2] = {0, 0};
  for (int a = 0; a < 4; a++)
    for (int b = a + 1; b < 4; b++) expected[isTransitionPair(a, b)] += h.pi[a] * p[a][b] + h.pi[b] * p[b][a];
  fvec[0] = h.observed[0] - expected[0];
  fvec[1] = h.observed[1] - expected[1];
}

} // namespace

double hky85Distance(const double *f, const FormulaSettings &s) {
  HkyProblem h;
  h.log = s.log;
  bool different = false;
  for (int x = 0; x < 4; x++) {
    h.pi[x] = 0;
    for (int y = 0; y < 4; y++) {
      h.pi[x] += (f[x * 4 + y] + f[y * 4 + x]) / 2;
      if (x != y && f[x * 4 + y] != 0) different = true;
    }
  }
  if (!different) return s.subst == kCountAll ? 0.0 : splitSubstitutionDistance(0, 0, s.subst);
  for (double v : h.pi)
    if (v < kTiny) return kUndefinedDistance;
  h.observed[0] = h.observed[1] = 0;
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 4; y++)
      if (x != y) h.observed[isTransitionPair(x, y)] += f[x * 4 + y];
  FormulaSettings all = s;
  all.subst = kCountAll;
  const double start = f84Distance(f, all);
  double x[2] = {start < 0 ? 1.0 : start, k2pKappaEstimate(h.observed[1], h.observed[0])};
  int n = 2, maxfev = 200, ml = 1, mu = 1, mode = 1, nprint = 0, info = 0, nfev = 0, ldfjac = 2, lr = 3;
  double fvec[2], xtol = 1e-8, epsfcn = 0, factor = 100, diag[2], fjac[4], r[3], qtf[2], wa1[2], wa2[2], wa3[2], wa4[2];
  HkyProblem *outer = activeProblem;
  activeProblem = &h;
  hybrd_(residuals, &n, x, fvec, &xtol, &maxfev, &ml, &mu, &epsfcn, diag, &mode, &factor, &nprint, &info, &nfev, fjac,
         &ldfjac, r, &lr, qtf, wa1, wa2, wa3, wa4);
  activeProblem = outer;
  if (info != 1 || h.failed) return kUndefinedDistance;
  if (s.subst == kCountAll) return x[0];
  double q[4][4], ti = 0, tv = 0;
  rateMatrix(h.pi, x[1], q);
  for (int a = 0; a < 4; a++)
    for (int b = 0; b < 4; b++)
      if (a != b) (isTransitionPair(a, b) ? ti : tv) += h.pi[a] * x[0] * q[a][b];
  return splitSubstitutionDistance(ti, tv, s.subst);
}
