// Distance corrections of nucleotide and k-state tallies. The GTR family takes the logarithm
// of the pair's transition matrix through the eigen decomposition of its symmetric form,
// which 4 x 4 Jacobi rotations give exactly enough and without scratch allocations.
#include "distance/distance_formulas.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/linear_algebra.h"
#include "core/special_functions.h"

namespace {

constexpr int A = 0, C = 1, G = 2, T = 3;
constexpr double kTiny = 1e-10;

double cell(const double *f, int x, int y) { return f[x * 4 + y]; }
double both(const double *f, int x, int y) { return cell(f, x, y) + cell(f, y, x); }

// The proportions of a nucleotide tally the formulas share.
struct NucleotideSummary {
  double pi[4];     // pair base frequencies: the mean of the row and column sums
  double p;         // all differences
  double transitions, transversions;
  double r, y;      // purine and pyrimidine frequencies
};

// The proportion of differences alone (as summarise has it).
double differences(const double *f) {
  double same = 0;
  for (int x = 0; x < 4; x++) same += cell(f, x, x);
  return 1 - same;
}

NucleotideSummary summarise(const double *f) {
  NucleotideSummary s{};
  for (int x = 0; x < 4; x++)
    for (int z = 0; z < 4; z++) s.pi[x] += (cell(f, x, z) + cell(f, z, x)) / 2;
  s.p = differences(f);
  s.transitions = both(f, A, G) + both(f, C, T);
  s.transversions = both(f, A, C) + both(f, A, T) + both(f, C, G) + both(f, G, T);
  s.r = s.pi[A] + s.pi[G];
  s.y = s.pi[C] + s.pi[T];
  return s;
}


} // namespace

void symmetricEigen4(double a[4][4], double v[4][4]) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) v[i][j] = i == j ? 1.0 : 0.0;
  for (int sweep = 0; sweep < 100; sweep++) {
    double off = 0;
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++) off += a[i][j] * a[i][j];
    if (off < 1e-300) return;
    for (int p = 0; p < 4; p++)
      for (int q = p + 1; q < 4; q++) {
        if (a[p][q] == 0.0) continue;
        const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 4; k++) {
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; k++) {
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 4; k++) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
}

double gammaLogTransform(double x, double shape) { return shape * (1 - std::pow(x, -1 / shape)); }

double DistanceLog::operator()(double x) const { return gamma ? gammaLogTransform(x, shape) : logFloored(x); }

double splitSubstitutionDistance(double s, double v, int32_t subst) {
  const double sp = std::max(s, 0.0);
  switch (subst) {
  case kCountTransitions: return sp;
  case kCountTransversions: return v;
  case kCountRatio: return v > 0 ? sp / v : kUndefinedDistance;
  default: return sp + v;
  }
}

double k2pKappaEstimate(double p, double q) {
  const double c = 1 - 2 * q;
  if (c < kTiny) return 1.0;
  const double a = 1 - 2 * p - q;
  if (a <= kTiny || c >= 0.9999999999) return 1e37;
  return 2 * std::log(a) / std::log(c) - 1;
}

double pDistance(const double *f, const FormulaSettings &s) {
  const NucleotideSummary n = summarise(f);
  if (s.subst == kCountAll) return std::max(n.p, 0.0);
  return splitSubstitutionDistance(n.transitions, n.transversions, s.subst);
}

double jcDistance(const double *f, const FormulaSettings &s) {
  const double p = differences(f);
  if (p <= 0) return 0;
  const double b = 1 - 4 * p / 3;
  if (b <= 0) return kUndefinedDistance;
  if (s.subst == kCountRatio) return 0.5;
  const double c = s.subst == kCountTransversions ? -0.5 : s.subst == kCountTransitions ? -0.25 : -0.75;
  return c * s.log(b);
}

double f81Distance(const double *f, const FormulaSettings &s) {
  const NucleotideSummary n = summarise(f);
  if (n.p <= 0) return 0;
  const double *pi = n.pi;
  double b = 1;
  for (double x : n.pi) b -= x * x;
  const double x = 1 - n.p / b;
  if (x < kTiny) return kUndefinedDistance;
  const double ti = pi[A] * pi[G] + pi[C] * pi[T];
  const double tv = pi[A] * pi[C] + pi[A] * pi[T] + pi[C] * pi[G] + pi[G] * pi[T];
  if (s.subst == kCountRatio) return ti / tv;
  const double c = s.subst == kCountTransitions ? 2 * ti : s.subst == kCountTransversions ? 2 * tv : b;
  return -c * s.log(x);
}

double tajimaNeiDistance(const double *f, const FormulaSettings &s) {
  const NucleotideSummary n = summarise(f);
  // Nothing off the diagonal: no difference, whatever rounding 1 - trace leaves in p.
  if (n.p <= 0 || n.transitions + n.transversions <= 0) return 0;
  if (*std::min_element(n.pi, n.pi + 4) < kTiny) return kUndefinedDistance;
  double h = 0, b = 1;
  for (int x = 0; x < 4; x++) {
    b -= n.pi[x] * n.pi[x];
    for (int y = x + 1; y < 4; y++) h += both(f, x, y) * both(f, x, y) / (2 * n.pi[x] * n.pi[y]);
  }
  if (h < kTiny) return kUndefinedDistance;
  const double bb = (b + n.p * n.p / h) / 2;
  if (bb < kTiny) return kUndefinedDistance;
  const double x = 1 - n.p / bb;
  if (x < kTiny) return kUndefinedDistance;
  return -bb * s.log(x);
}

double k2pDistance(const double *f, const FormulaSettings &s) {
  const NucleotideSummary n = summarise(f);
  const double x1 = 1 - 2 * n.transversions;
  // The same margin as the other arguments: transversions summing to exactly one half can
  // leave x1 a rounding above 0.
  if (!(x1 >= kTiny)) return kUndefinedDistance;
  const double v = -0.5 * s.log(x1);
  if (s.subst == kCountTransversions) return v;
  const double x2 = 1 - 2 * n.transitions - n.transversions;
  if (x2 < kTiny) return kUndefinedDistance;
  const double ti = -0.5 * (s.log(x2) + v);
  if (s.subst != kCountAll) return splitSubstitutionDistance(ti, v, s.subst);
  return ti + v;
}

double f84Distance(const double *f, const FormulaSettings &s) {
  const NucleotideSummary n = summarise(f);
  const double *pi = n.pi;
  if (n.transitions <= 0 && n.transversions <= 0) return 0;
  const double cf = n.r * n.y;
  if (!(cf > 0)) return kUndefinedDistance;
  const double af = pi[C] * pi[T] / n.y + pi[A] * pi[G] / n.r;
  const double bf = pi[C] * pi[T] + pi[A] * pi[G];
  const double t = 1 - n.transversions / (2 * cf);
  if (t < kTiny) return kUndefinedDistance;
  const double v = -2 * cf * s.log(t);
  if (s.subst == kCountTransversions) return v;
  // Without a purine pair or a pyrimidine pair present no transition can occur: the
  // transition term vanishes (not 0/0), as in the Tamura-Nei distance.
  if (!(af > 0)) {
    if (n.transitions > 0) return kUndefinedDistance;
    return s.subst != kCountAll ? splitSubstitutionDistance(0, v, s.subst) : v;
  }
  const double d = 1 - n.transitions / (2 * af) - (af - bf) * n.transversions / (2 * af * cf);
  if (d < kTiny) return kUndefinedDistance;
  if (s.subst != kCountAll) return splitSubstitutionDistance(-2 * af * s.log(d) + 2 * (af - bf) * s.log(t), v, s.subst);
  return -2 * af * s.log(d) + 2 * (af - bf - cf) * s.log(t);
}

double tamuraNeiDistance(const double *f, const FormulaSettings &s) {
  const NucleotideSummary n = summarise(f);
  const double *pi = n.pi;
  const double p1 = both(f, A, G), p2 = both(f, C, T), q = n.transversions;
  if (p1 <= 0 && p2 <= 0 && q <= 0) return 0;
  const double ry = n.r * n.y;
  if (!(ry > 0)) return kUndefinedDistance;
  const double o = 1 - q / (2 * ry);
  if (o < kTiny) return kUndefinedDistance;
  const double v = -2 * ry * s.log(o);
  if (s.subst == kCountTransversions) return v;
  const double ag = pi[A] * pi[G], ct = pi[C] * pi[T];
  // A class whose bases are absent carries no transitions: its term vanishes.
  double term[2] = {0, 0};
  const double prod[2] = {ag, ct}, prop[2] = {p1, p2}, group[2] = {n.r, n.y};
  for (int k = 0; k < 2; k++) {
    if (prod[k] <= 0) {
      if (prop[k] > 0) return kUndefinedDistance;
      continue;
    }
    const double w = 1 - group[k] * prop[k] / (2 * prod[k]) - q / (2 * group[k]);
    if (w < kTiny) return kUndefinedDistance;
    term[k] = prod[k] / group[k] * s.log(w);
  }
  const double sum = term[0] + term[1];
  const double cross = ag * n.y / n.r + ct * n.r / n.y;
  if (s.subst != kCountAll) return splitSubstitutionDistance(-2 * (sum - cross * s.log(o)), v, s.subst);
  return -2 * ((ry - cross) * s.log(o) + sum);
}

double k3pDistance(const double *f, const FormulaSettings &s) {
  const double p = both(f, A, G) + both(f, C, T);
  const double q = both(f, A, T) + both(f, C, G);
  const double r = both(f, A, C) + both(f, G, T);
  if (p <= 0 && q <= 0 && r <= 0) return 0;
  const double x[3] = {1 - 2 * p - 2 * q, 1 - 2 * p - 2 * r, 1 - 2 * q - 2 * r};
  double sum = 0;
  for (double v : x) {
    if (v < kTiny) return kUndefinedDistance;
    sum += s.log(v);
  }
  return -0.25 * sum;
}

double k3pClassDistance(const double *f, const FormulaSettings &s) {
  double g[16];
  std::copy(f, f + 16, g);
  // The three classes of Kimura's model: transitions, A-T/C-G and A-C/G-T.
  const int pairs[3][2][2] = {{{A, G}, {C, T}}, {{A, T}, {C, G}}, {{A, C}, {G, T}}};
  for (const auto &cls : pairs) {
    double mean = 0;
    for (const auto &pr : cls) mean += both(f, pr[0], pr[1]);
    mean /= 4;
    for (const auto &pr : cls) g[pr[0] * 4 + pr[1]] = g[pr[1] * 4 + pr[0]] = mean;
  }
  const double pi[4] = {0.25, 0.25, 0.25, 0.25};
  return computeGtrDistance(g, pi, s, true, nullptr);
}

double gtrDistance(const double *f, const FormulaSettings &s) {
  double g[16], pi[4] = {0, 0, 0, 0};
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 4; y++) g[x * 4 + y] = (cell(f, x, y) + cell(f, y, x)) / 2;
  for (int x = 0; x < 4; x++) {
    for (int y = 0; y < 4; y++) pi[x] += g[x * 4 + y];
    if (pi[x] < kTiny) return kUndefinedDistance;
  }
  return computeGtrDistance(g, pi, s, false, nullptr);
}

int pairIndex(int x, int y) {
  static constexpr int index[4][4] = {{-1, 0, 1, 2}, {0, -1, 3, 4}, {1, 3, -1, 5}, {2, 4, 5, -1}};
  return index[x][y];
}

double computeGtrDistance(double *f, const double *pi, const FormulaSettings &s, bool adjustDiagonal,
                          ClassRates *rates) {
  if (adjustDiagonal)
    for (int x = 0; x < 4; x++) {
      double other = 0;
      for (int y = 0; y < 4; y++)
        if (y != x) other += f[x * 4 + y];
      f[x * 4 + x] = pi[x] - other;
    }
  // P = D^-1 F is similar to the symmetric D^-1/2 F D^-1/2, whose eigenvectors U give
  // log P = D^-1/2 U log(Lambda) U' D^1/2.
  double a[4][4], u[4][4], root[4];
  for (int x = 0; x < 4; x++) {
    if (!(pi[x] > 0)) return kUndefinedDistance;
    root[x] = std::sqrt(pi[x]);
  }
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 4; y++) a[x][y] = f[x * 4 + y] / (root[x] * root[y]);
  symmetricEigen4(a, u);
  // A transition matrix without a positive spectrum has no real logarithm: no reversible
  // process gives it, the divergence is beyond the model as when 1 - p/b fails in JC.
  double logLambda[4];
  for (int k = 0; k < 4; k++) {
    if (a[k][k] < kTiny) return kUndefinedDistance;
    logLambda[k] = s.log(a[k][k]);
  }
  auto logP = [&](int x, int y) {
    double m = 0;
    for (int k = 0; k < 4; k++) m += u[x][k] * logLambda[k] * u[y][k];
    return m * root[y] / root[x];
  };
  if (rates) {
    double sum[6] = {}, count[6] = {}, d = 0;
    for (int x = 0; x < 4; x++)
      for (int y = 0; y < 4; y++) {
        if (x == y) continue;
        d += pi[x] * logP(x, y);
        if (x < y) {
          const int c = rates->classOfPair[pairIndex(x, y)];
          sum[c] += logP(x, y) / pi[y];
          count[c]++;
        }
      }
    for (int c = 0; c < rates->classCount; c++) rates->rate[c] = count[c] > 0 ? sum[c] / count[c] : 0;
    if (s.subst == kCountAll) return d;
  }
  if (s.subst == kCountAll) {
    double d = 0;
    for (int x = 0; x < 4; x++) d -= pi[x] * logP(x, x);
    return d;
  }
  double ti = 0, tv = 0;
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 4; y++)
      if (x != y) (isTransitionPair(x, y) ? ti : tv) += pi[x] * logP(x, y);
  return splitSubstitutionDistance(ti, tv, s.subst);
}

void smoothPairsByClass(double *f, const double *pi, const int *classOfPair) {
  double observed[6] = {}, expected[6] = {};
  for (int x = 0; x < 4; x++)
    for (int y = x + 1; y < 4; y++) {
      const int c = classOfPair[pairIndex(x, y)];
      if (c < 0) continue;
      observed[c] += f[x * 4 + y] + f[y * 4 + x];
      expected[c] += 2 * pi[x] * pi[y];
    }
  for (int x = 0; x < 4; x++)
    for (int y = 0; y < 4; y++) {
      if (x == y) continue;
      const int c = classOfPair[pairIndex(x, y)];
      f[x * 4 + y] = c >= 0 && expected[c] > 0 ? observed[c] * pi[x] * pi[y] / expected[c] : 0.0;
    }
}

double kStatePDistance(const double *f, uint32_t k) {
  double trace = 0;
  for (uint32_t x = 0; x < k; x++) trace += f[x * k + x];
  return 1 - trace;
}

double kStateJcCorrection(uint32_t k, const DistanceLog &log, double p) {
  if (p <= 0) return 0;
  const double b = (k - 1.0) / k;
  const double x = 1 - p / b;
  if (x <= 0) return kUndefinedDistance;
  return -b * log(x);
}

double kStateJcDistance(const double *f, uint32_t k, const DistanceLog &log) {
  return kStateJcCorrection(k, log, kStatePDistance(f, k));
}

double kStateF81Distance(const double *f, uint32_t k, const DistanceLog &log) {
  const double p = kStatePDistance(f, k);
  if (p <= 0) return 0;
  double b = 1;
  for (uint32_t x = 0; x < k; x++) {
    double pi = 0;
    for (uint32_t y = 0; y < k; y++) pi += (f[x * k + y] + f[y * k + x]) / 2;
    b -= pi * pi;
  }
  const double x = 1 - p / b;
  if (x < kTiny) return kUndefinedDistance;
  return -b * log(x);
}

double logDetDistance(const double *f, uint32_t k) {
  double det;
  if (k == 2) {
    det = f[0] * f[3] - f[1] * f[2];
  } else {
    std::vector<double> copy(f, f + size_t(k) * k);
    std::vector<double *> rows(k);
    for (uint32_t x = 0; x < k; x++) rows[x] = copy.data() + size_t(x) * k;
    det = determinant(rows.data(), k);
  }
  // A singular tally has no distance. The bound 1e-10 is for four states; the determinant of a
  // tally of proportions shrinks like (1/k)^k, so more states keep the same bound per state
  // (1e-10^(k/4)), or every protein distance, identical sequences' too, would be undefined.
  const double singular = k <= 4 ? kTiny : std::pow(kTiny, k / 4.0);
  if (!(det >= singular)) return kUndefinedDistance;
  double margins = 0;
  for (uint32_t x = 0; x < k; x++) {
    double row = 0, column = 0;
    for (uint32_t y = 0; y < k; y++) {
      row += f[x * k + y];
      column += f[y * k + x];
    }
    margins += logFloored(std::max(row, kTiny)) + logFloored(std::max(column, kTiny));
  }
  return -(std::log(det) - margins / 2) / k;
}

namespace {

// The similarity 2 n_xy / (n_x + n_y) of a 2 x 2 presence/absence tally over the sites (or
// fragments) present in the first taxon, the second and both; -1 when neither has one.
double sharedSiteSimilarity(const double *f, int32_t present) {
  const int32_t absent = 1 - present;
  const double both = f[present * 2 + present];
  const double first = both + f[present * 2 + absent], second = both + f[absent * 2 + present];
  return first + second > 0 ? 2 * both / (first + second) : -1;
}

} // namespace

double upholtDistance(const double *f, int32_t present, int32_t siteLength) {
  const double s = sharedSiteSimilarity(f, present);
  if (!(s > 0) || siteLength < 1) return kUndefinedDistance;
  return 1 - std::pow(s, 1.0 / siteLength);
}

double neiLiSiteDistance(const double *f, int32_t present, int32_t siteLength) {
  const double s = sharedSiteSimilarity(f, present);
  if (!(s > 0) || siteLength < 1) return kUndefinedDistance;
  // Each lineage keeps a site with probability (1 - q)^r, q the Jukes-Cantor proportion of
  // changed bases along it; the two lineages together give S.
  const double q = 1 - std::pow(s, 0.5 / siteLength);
  const double x = 1 - 4 * q / 3;
  return x > 0 ? -1.5 * std::log(x) : kUndefinedDistance;
}

double neiLiFragmentDistance(const double *f, int32_t present, int32_t siteLength) {
  const double s = sharedSiteSimilarity(f, present);
  if (!(s > 0) || siteLength < 1) return kUndefinedDistance;
  // G = (F (3 - 2G))^(1/4) by iteration from F^(1/4); each step at least halves the error.
  double g = std::pow(s, 0.25);
  for (int step = 0; step < 200; step++) {
    const double next = std::pow(s * (3 - 2 * g), 0.25);
    const bool settled = std::fabs(next - g) < 1e-14;
    g = next;
    if (settled) break;
  }
  return -2.0 / siteLength * std::log(g);
}
