// Brent's principal-axis minimiser PRAXIS (Algorithms for Minimization without
// Derivatives, 1973, chapter 7): conjugate directions from line searches, a quadratic
// search along a space curve, and new principal axes from a singular value decomposition.
#include "core/praxis.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/linear_algebra.h"
#include "core/memory.h"
#include "core/random_generators.h"
#include "core/row_matrix.h"

namespace {

// Thrown after the interrupt poll (never through the objective) to leave the nested
// line searches at once; caught in minimizeWithoutDerivatives.
struct PraxisInterrupted {};

// The state of one run of the method.
struct PraxisRun {
  MinimizerObjective objective;
  void *data;
  uint32_t n;
  double *x;
  double **v;
  double *d, *q0, *q1, *trial, *y, *z;
  double machep, small, vsmall, large, vlarge, m2, m4;
  double t, h, ldt, dmin, fx, qf1, qd0, qd1, qa, qb, qc;
  int evaluations, lineSearches;
  RandomGenerator random;  // seeded with 1 at the start of every run

  double evaluate(double *point) {
    double value = objective(point, data);
    evaluations++;
    if (minimizerInterrupted()) throw PraxisInterrupted{};
    return value;
  }
};

double norm(const double *v, uint32_t n) { return std::sqrt(sumOfSquares(v, n)); }

// Brent's flin: the objective at distance l along direction j, or (j < 0) at l on the
// parabolic space curve through q0, x and q1.
double praxisLineValue(PraxisRun &r, double l, int j) {
  if (j >= 0) {
    for (uint32_t i = 0; i < r.n; i++) r.trial[i] = r.x[i] + l * r.v[i][j];
  } else {
    r.qa = l * (l - r.qd1) / (r.qd0 * (r.qd0 + r.qd1));
    r.qb = (l + r.qd0) * (r.qd1 - l) / (r.qd0 * r.qd1);
    r.qc = l * (l + r.qd0) / (r.qd1 * (r.qd0 + r.qd1));
    for (uint32_t i = 0; i < r.n; i++) r.trial[i] = r.qa * r.q0[i] + r.qb * r.x[i] + r.qc * r.q1[i];
  }
  return r.evaluate(r.trial);
}

// Brent's min: minimises along direction j (or along the space curve when j < 0) with at
// most nits step reductions. d2 is half the second derivative estimate (0 for none), x1
// an estimate of the step and, on return, the step taken; f1 is f(x1) when fk is set.
void praxisLineSearch(PraxisRun &r, int j, int nits, double *d2, double *x1, double f1, bool fk) {
  double sf1 = f1, sx1 = *x1;
  int k = 0;
  double xm = 0.0, fm = r.fx, f0 = r.fx;
  bool dz = *d2 < r.machep;

  double s = norm(r.x, r.n);
  double t2 = r.m4 * std::sqrt(std::fabs(r.fx) / (dz ? r.dmin : *d2) + s * r.ldt) + r.m2 * r.ldt;
  s = r.m4 * s + r.t;
  if (dz && t2 > s) t2 = s;
  if (t2 < r.small) t2 = r.small;
  if (t2 > 0.01 * r.h) t2 = 0.01 * r.h;
  if (fk && f1 <= fm) {
    xm = *x1;
    fm = f1;
  }
  if (!fk || std::fabs(*x1) < t2) {
    *x1 = *x1 >= 0.0 ? t2 : -t2;
    f1 = praxisLineValue(r, *x1, j);
  }
  if (f1 <= fm) {
    xm = *x1;
    fm = f1;
  }

  double x2, f2;
  for (;;) {
    if (dz) {  // a second point gives an estimate of the second derivative
      x2 = f0 < f1 ? -*x1 : 2.0 * *x1;
      f2 = praxisLineValue(r, x2, j);
      if (f2 <= fm) {
        xm = x2;
        fm = f2;
      }
      *d2 = (x2 * (f1 - f0) - *x1 * (f2 - f0)) / (*x1 * x2 * (*x1 - x2));
    }
    double d1 = (f1 - f0) / *x1 - *x1 * *d2;
    dz = true;
    if (*d2 <= r.small)
      x2 = d1 < 0.0 ? r.h : -r.h;
    else
      x2 = -0.5 * d1 / *d2;
    if (std::fabs(x2) > r.h) x2 = x2 > 0.0 ? r.h : -r.h;

    bool retry = false;
    for (;;) {
      f2 = praxisLineValue(r, x2, j);
      if (k < nits && f2 > f0) {
        k++;
        if (f0 < f1 && *x1 * x2 > 0.0) {
          retry = true;
          break;
        }
        x2 *= 0.5;
        continue;
      }
      break;
    }
    if (!retry) break;
  }

  r.lineSearches++;
  if (f2 > fm)
    x2 = xm;
  else
    fm = f2;
  if (std::fabs(x2 * (x2 - *x1)) > r.small)
    *d2 = (x2 * (f1 - f0) - *x1 * (fm - f0)) / (*x1 * x2 * (*x1 - x2));
  else if (k > 0)
    *d2 = 0.0;
  if (*d2 <= r.small) *d2 = r.small;
  *x1 = x2;
  r.fx = fm;
  if (sf1 < r.fx) {
    r.fx = sf1;
    *x1 = sx1;
  }
  if (j >= 0)
    for (uint32_t i = 0; i < r.n; i++) r.x[i] += *x1 * r.v[i][j];
}

// Brent's quad: a search along the parabola through q0, q1 and x.
void praxisQuadraticSearch(PraxisRun &r) {
  double s = r.fx;
  r.fx = r.qf1;
  r.qf1 = s;
  r.qd1 = 0.0;
  for (uint32_t i = 0; i < r.n; i++) {
    s = r.x[i];
    double l = r.q1[i];
    r.x[i] = l;
    r.q1[i] = s;
    r.qd1 += (s - l) * (s - l);
  }
  r.qd1 = std::sqrt(r.qd1);
  double l = r.qd1;
  s = 0.0;
  if (r.qd0 > 0.0 && r.qd1 > 0.0 && r.lineSearches >= int(3 * r.n * r.n)) {
    praxisLineSearch(r, -1, 2, &s, &l, r.qf1, true);
    r.qa = l * (l - r.qd1) / (r.qd0 * (r.qd0 + r.qd1));
    r.qb = (l + r.qd0) * (r.qd1 - l) / (r.qd0 * r.qd1);
    r.qc = l * (l + r.qd0) / (r.qd1 * (r.qd0 + r.qd1));
  } else {
    r.fx = r.qf1;
    r.qa = r.qb = 0.0;
    r.qc = 1.0;
  }
  r.qd0 = r.qd1;
  for (uint32_t i = 0; i < r.n; i++) {
    s = r.q0[i];
    r.q0[i] = r.x[i];
    r.x[i] = r.qa * s + r.qb * r.x[i] + r.qc * r.q1[i];
  }
}

double hypotenuse(double a, double b) {
  double fa = std::fabs(a), fb = std::fabs(b);
  if (fa > fb) return fa * std::sqrt(1.0 + (b / a) * (b / a));
  if (fb > 0.0) return fb * std::sqrt(1.0 + (a / b) * (a / b));
  return 0.0;
}

// Brent's MINFIT (Golub and Reinsch): the singular values of ab into q and the right
// singular vectors into ab. e is n doubles of work. After 30 QR iterations for one value
// its off-diagonal element is taken as 0.
void minfit(uint32_t n, double eps, double tol, double **ab, double *q, double *e) {
  // Householder reduction to bidiagonal form.
  double g = 0.0, x = 0.0;
  for (uint32_t i = 0; i < n; i++) {
    e[i] = g;
    uint32_t l = i + 1;
    double s = 0.0;
    for (uint32_t j = i; j < n; j++) s += ab[j][i] * ab[j][i];
    g = 0.0;
    if (s >= tol) {
      double f = ab[i][i];
      g = f < 0.0 ? std::sqrt(s) : -std::sqrt(s);
      double h = f * g - s;
      ab[i][i] = f - g;
      for (uint32_t j = l; j < n; j++) {
        f = 0.0;
        for (uint32_t k = i; k < n; k++) f += ab[k][i] * ab[k][j];
        f /= h;
        for (uint32_t k = i; k < n; k++) ab[k][j] += f * ab[k][i];
      }
    }
    q[i] = g;
    s = 0.0;
    for (uint32_t j = l; j < n; j++) s += ab[i][j] * ab[i][j];
    g = 0.0;
    if (s >= tol) {
      double f = ab[i][i + 1];
      g = f < 0.0 ? std::sqrt(s) : -std::sqrt(s);
      double h = f * g - s;
      ab[i][i + 1] = f - g;
      for (uint32_t j = l; j < n; j++) e[j] = ab[i][j] / h;
      for (uint32_t j = l; j < n; j++) {
        s = 0.0;
        for (uint32_t k = l; k < n; k++) s += ab[j][k] * ab[i][k];
        for (uint32_t k = l; k < n; k++) ab[j][k] += s * e[k];
      }
    }
    double y = std::fabs(q[i]) + std::fabs(e[i]);
    if (y > x) x = y;
  }

  // Accumulation of the right-hand transformations.
  uint32_t l = n;
  for (uint32_t i = n; i-- > 0;) {
    if (g != 0.0) {
      double h = ab[i][i + 1] * g;
      for (uint32_t j = l; j < n; j++) ab[j][i] = ab[i][j] / h;
      for (uint32_t j = l; j < n; j++) {
        double s = 0.0;
        for (uint32_t k = l; k < n; k++) s += ab[i][k] * ab[k][j];
        for (uint32_t k = l; k < n; k++) ab[k][j] += s * ab[k][i];
      }
    }
    for (uint32_t j = l; j < n; j++) ab[i][j] = ab[j][i] = 0.0;
    ab[i][i] = 1.0;
    g = e[i];
    l = i;
  }

  // Diagonalisation of the bidiagonal form.
  eps *= x;
  for (uint32_t k = n; k-- > 0;) {
    int iterations = 0;
    for (;;) {
      if (++iterations > 30) e[k] = 0.0;
      // Find l: e[l] negligible (split) or q[l-1] negligible (cancel e[l]).
      uint32_t l2 = k;
      bool cancel = false;
      for (;;) {
        if (std::fabs(e[l2]) <= eps) break;
        if (l2 > 0 && std::fabs(q[l2 - 1]) <= eps) {
          cancel = true;
          break;
        }
        if (l2 == 0) break;  // e[0] is 0 by construction
        l2--;
      }
      if (cancel) {
        double c = 0.0, s = 1.0;
        for (uint32_t i = l2; i <= k; i++) {
          double f = s * e[i];
          e[i] *= c;
          if (std::fabs(f) <= eps) break;
          double gg = q[i];
          double h = hypotenuse(f, gg);
          q[i] = h;
          if (h == 0.0) gg = h = 1.0;
          c = gg / h;
          s = -f / h;
        }
      }
      double zz = q[k];
      if (l2 == k) {  // converged
        if (zz < 0.0) {
          q[k] = -zz;
          for (uint32_t j = 0; j < n; j++) ab[j][k] = -ab[j][k];
        }
        break;
      }
      // Shift from the bottom 2 x 2 minor.
      double xx = q[l2], y = q[k - 1], gg = e[k - 1], h = e[k];
      double f = ((y - zz) * (y + zz) + (gg - h) * (gg + h)) / (2.0 * h * y);
      gg = hypotenuse(f, 1.0);
      f = ((xx - zz) * (xx + zz) + h * (y / (f < 0.0 ? f - gg : f + gg) - h)) / xx;
      // Next QR transformation.
      double c = 1.0, s = 1.0;
      for (uint32_t i = l2 + 1; i <= k; i++) {
        gg = e[i];
        y = q[i];
        h = s * gg;
        gg *= c;
        zz = hypotenuse(f, h);
        e[i - 1] = zz;
        if (zz == 0.0) f = zz = 1.0;
        c = f / zz;
        s = h / zz;
        f = xx * c + gg * s;
        gg = -xx * s + gg * c;
        h = y * s;
        y *= c;
        for (uint32_t j = 0; j < n; j++) {
          double a0 = ab[j][i - 1], a1 = ab[j][i];
          ab[j][i - 1] = a0 * c + a1 * s;
          ab[j][i] = -a0 * s + a1 * c;
        }
        zz = hypotenuse(f, h);
        q[i - 1] = zz;
        if (zz == 0.0) f = zz = 1.0;
        c = f / zz;
        s = h / zz;
        f = c * gg + s * y;
        xx = -s * gg + c * y;
      }
      e[l2] = 0.0;
      e[k] = f;
      q[k] = xx;
    }
  }
}

// Sorts d into decreasing order, moving the columns of v with it.
void sortDirections(double *d, double **v, uint32_t n) {
  for (uint32_t i = 0; i + 1 < n; i++) {
    uint32_t k = i;
    double s = d[i];
    for (uint32_t j = i + 1; j < n; j++)
      if (d[j] > s) {
        k = j;
        s = d[j];
      }
    if (k > i) {
      d[k] = d[i];
      d[i] = s;
      for (uint32_t j = 0; j < n; j++) std::swap(v[j][i], v[j][k]);
    }
  }
}

void negateColumn(double **v, uint32_t n, uint32_t column) {
  for (uint32_t i = 0; i < n; i++) v[i][column] = -v[i][column];
}

double runPraxis(PraxisRun &r, double tol, double maxStep, bool illc) {
  constexpr int ktm = 1;
  constexpr int kPlateauIterations = 3;
  uint32_t n = r.n;
  double t0 = tol;
  r.small = r.machep * r.machep;
  r.vsmall = r.small * r.small;
  r.large = 1.0 / r.small;
  r.vlarge = 1.0 / r.vsmall;
  r.m2 = std::sqrt(r.machep);
  r.m4 = std::sqrt(r.m2);
  double ldfac = illc ? 0.1 : 0.01;
  int kt = 0;
  r.lineSearches = 0;
  r.fx = r.evaluate(r.x);
  r.qf1 = r.fx;
  r.t = r.small + std::fabs(t0);
  double t2 = r.t;
  r.dmin = r.small;
  r.h = maxStep;
  if (r.h < 100.0 * r.t) r.h = 100.0 * r.t;
  r.ldt = r.h;
  setIdentityMatrix(r.v, n);
  for (uint32_t i = 0; i < n; i++) r.d[i] = 0.0;
  r.qd0 = 0.0;
  std::memcpy(r.q0, r.x, sizeof(double) * n);
  std::memcpy(r.q1, r.x, sizeof(double) * n);

  if (n == 1) {  // no conjugate directions: line searches until the step is negligible
    for (int pass = 0; pass < 100; pass++) {
      double s = 0.0;
      praxisLineSearch(r, 0, 2, &r.d[0], &s, r.fx, false);
      t2 = r.m2 * std::fabs(r.x[0]) + r.t;
      if (std::fabs(s) <= 0.5 * t2) break;
    }
    return r.fx;
  }

  // Outer iterations in a row that bettered nothing: on a plateau (a function exactly flat in
  // every direction, as a likelihood whose parameters have stopped mattering) the line searches
  // step to equal values without end and the step lengths never shrink.
  int unchanged = 0;
  for (;;) {
    const double atStart = r.fx;
    double sf = r.d[0];
    double s = 0.0;
    r.d[0] = 0.0;
    praxisLineSearch(r, 0, 2, &r.d[0], &s, r.fx, false);
    if (s <= 0.0) negateColumn(r.v, n, 0);
    if (sf <= 0.9 * r.d[0] || 0.9 * sf >= r.d[0])
      for (uint32_t i = 1; i < n; i++) r.d[i] = 0.0;

    for (uint32_t k = 1; k < n; k++) {
      std::memcpy(r.y, r.x, sizeof(double) * n);
      sf = r.fx;
      if (kt > 0) illc = true;
      uint32_t kl;
      for (;;) {
        kl = k;
        double df = 0.0;
        if (illc) {  // random steps against resolution valleys
          for (uint32_t i = 0; i < n; i++) {
            s = (0.1 * r.ldt + t2 * std::pow(10.0, kt)) * (randomUniform(&r.random) - 0.5);
            r.z[i] = s;
            for (uint32_t j = 0; j < n; j++) r.x[j] += s * r.v[j][i];
          }
          r.fx = r.evaluate(r.x);
        }
        for (uint32_t k2 = k; k2 < n; k2++) {
          double sl = r.fx;
          s = 0.0;
          praxisLineSearch(r, int(k2), 2, &r.d[k2], &s, r.fx, false);
          if (illc)
            s = r.d[k2] * (s + r.z[k2]) * (s + r.z[k2]);
          else
            s = sl - r.fx;
          if (df < s) {
            df = s;
            kl = k2;
          }
        }
        if (!illc && df < std::fabs(100.0 * r.machep * r.fx)) {
          illc = true;
          continue;
        }
        break;
      }
      for (uint32_t k2 = 0; k2 < k; k2++) {
        s = 0.0;
        praxisLineSearch(r, int(k2), 2, &r.d[k2], &s, r.fx, false);
      }
      double f1 = r.fx;
      r.fx = sf;
      double lds = 0.0;
      for (uint32_t i = 0; i < n; i++) {
        double sl = r.x[i];
        r.x[i] = r.y[i];
        r.y[i] = sl - r.y[i];
        lds += r.y[i] * r.y[i];
      }
      lds = std::sqrt(lds);
      if (lds > r.small) {  // the new conjugate direction replaces direction kl
        for (uint32_t i = kl; i-- > k;) {
          for (uint32_t j = 0; j < n; j++) r.v[j][i + 1] = r.v[j][i];
          r.d[i + 1] = r.d[i];
        }
        r.d[k] = 0.0;
        for (uint32_t i = 0; i < n; i++) r.v[i][k] = r.y[i] / lds;
        praxisLineSearch(r, int(k), 4, &r.d[k], &lds, f1, true);
        if (lds <= 0.0) {
          lds = -lds;
          negateColumn(r.v, n, k);
        }
      }
      r.ldt *= ldfac;
      if (r.ldt < lds) r.ldt = lds;
      t2 = r.m2 * norm(r.x, n) + r.t;
      if (r.ldt > 0.5 * t2)
        kt = 0;
      else
        kt++;
      if (kt > ktm) return r.fx;
    }

    praxisQuadraticSearch(r);

    // New principal axes from the singular value decomposition of the scaled directions.
    double dn = 0.0;
    for (uint32_t i = 0; i < n; i++) {
      r.d[i] = 1.0 / std::sqrt(r.d[i]);
      if (dn < r.d[i]) dn = r.d[i];
    }
    for (uint32_t j = 0; j < n; j++) {
      s = r.d[j] / dn;
      for (uint32_t i = 0; i < n; i++) r.v[i][j] *= s;
    }
    transposeSquareMatrix(r.v, n);
    minfit(n, r.machep, r.vsmall, r.v, r.d, r.trial);
    for (uint32_t i = 0; i < n; i++) {
      s = dn * r.d[i];
      if (s > r.large)
        r.d[i] = r.vsmall;
      else if (s < r.small)
        r.d[i] = r.vlarge;
      else
        r.d[i] = 1.0 / (s * s);
    }
    sortDirections(r.d, r.v, n);
    r.dmin = r.d[n - 1];
    if (r.dmin < r.small) r.dmin = r.small;
    illc = r.m2 * r.d[0] > r.dmin;
    unchanged = r.fx < atStart ? 0 : unchanged + 1;
    if (unchanged >= kPlateauIterations) return r.fx;
  }
}

}  // namespace

MinimizerWorkspace *newMinimizerWorkspace(double *point, uint32_t n, bool singlePrecision) {
  MinimizerWorkspace *ws = allocateArrayOf<MinimizerWorkspace>(1);
  if (!ws) return nullptr;
  ws->point = point;
  ws->machep = singlePrecision ? 1.1920928955078125e-06 : 2.220446049250313e-16;
  ws->directions = allocateMatrixOf<double>(n, n);
  ws->work = allocateArrayOf<double>(6 * n);
  if (!ws->directions || !ws->work) {
    freeMinimizerWorkspace(ws);
    return nullptr;
  }
  return ws;
}

int freeMinimizerWorkspace(MinimizerWorkspace *ws) {
  if (!ws) return 0;
  freeMatrixOf(ws->directions);
  freeMemory(ws->work);
  freeMemory(ws);
  return 0;
}

double minimizeWithoutDerivatives(MinimizerWorkspace *ws, MinimizerObjective objective,
                                  uint32_t n, void *data, double tol, double maxStep) {
  if (tol <= 0.0) tol = 1e-5;
  if (maxStep <= 0.0) maxStep = 1.0;
  PraxisRun r{};
  r.objective = objective;
  r.data = data;
  r.n = n;
  r.x = ws->point;
  r.v = ws->directions;
  r.d = ws->work;
  r.q0 = r.d + n;
  r.q1 = r.q0 + n;
  r.trial = r.q1 + n;
  r.y = r.trial + n;
  r.z = r.y + n;
  r.machep = ws->machep;
  seedRandomGenerator(&r.random, seedFromInteger(1), 0);  // of the kind `rng` selects now
  try {
    double value = runPraxis(r, tol, maxStep, ws->illConditioned != 0);
    ws->evaluations = r.evaluations;
    return value;
  } catch (const PraxisInterrupted &) {
    return kMinimizerInterrupted;
  }
}
