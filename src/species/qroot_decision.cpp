// One quartet's root decision for qRoot: two-sided Z tests of the equal frequency of the
// one-taxon-differs patterns within each pair, or model selection by AIC, AICc, BIC, ABIC or HBIC.
#include "species/qroot_decision.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/distributions.h"
#include "species/quartet_pattern_classes.h"

namespace {

// Categories of the one-taxon-differs arrangements (positions w, v, t, u).
constexpr int kTDiffers = 9, kUDiffers = 1, kVDiffers = 2, kWDiffers = 10;

double zStatistic(double a, double b, double W) {
  double variance = ((1 - a) * a + (1 - b) * b + 2 * a * b) / W;
  return variance > 0 ? (a - b) / std::sqrt(variance) : 0.0;
}

} // namespace

void countRootCategories(const double *counts256, double categories[15]) {
  const uint8_t *category = patternCategoryTable();
  std::fill(categories, categories + 15, 1.0);
  for (uint32_t p = 0; p < 256; p++) categories[category[p]] += counts256[p];
}

QRootDecision decideQuartetRoot(const double categories[15], QRootMethod method, double alpha1, double alpha2,
                                bool extended) {
  QRootDecision r;
  double total = 0;
  for (int k = 0; k < 15; k++) total += categories[k];
  r.W = total;  // each category started at 1: the count total plus 15
  r.F = categories[kTDiffers] / r.W;
  r.G = categories[kUDiffers] / r.W;
  r.D = categories[kVDiffers] / r.W;
  r.E = categories[kWDiffers] / r.W;
  if (method == QRootMethod::Ztest) {
    r.z1 = zStatistic(r.F, r.G, r.W);
    r.z2 = zStatistic(r.D, r.E, r.W);
    r.p1 = normalTail(0, r.z1);
    r.p2 = normalTail(0, r.z2);
    bool first = r.p1 < alpha1, second = r.p2 < alpha2;
    if (first && second)
      r.outcome = 0;
    else if (first)
      r.outcome = r.z1 >= 0 ? 1 : 2;
    else if (second)
      r.outcome = r.z2 >= 0 ? 3 : 4;
    else
      r.outcome = 5;
    return r;
  }
  // Model selection over c0..c3 (t, u, v, w differ), c4, c5 (extended) and all other.
  const uint32_t n = extended ? 7 : 5;
  r.categoryCount = n;
  double c[7] = {categories[kTDiffers], categories[kUDiffers], categories[kVDiffers], categories[kWDiffers], 0, 0, 0};
  if (extended) {
    c[4] = categories[7] + categories[12];
    c[5] = categories[13] + categories[14];
  }
  double named = 0;
  for (uint32_t k = 0; k + 1 < n; k++) named += c[k];
  c[n - 1] = r.W - named;
  std::copy(c, c + n, r.counts);
  for (int m = 0; m < 4; m++)
    for (uint32_t k = 0; k < n; k++) r.probabilities[m][k] = c[k] / r.W;
  auto pool = [&](int m, int a, int b) {
    double mean = (r.probabilities[m][a] + r.probabilities[m][b]) / 2;
    r.probabilities[m][a] = r.probabilities[m][b] = mean;
  };
  pool(1, 0, 1);
  pool(2, 2, 3);
  pool(3, 0, 1);
  pool(3, 2, 3);
  if (extended) pool(3, 4, 5);
  const double parameters[4] = {extended ? 6.0 : 4.0, extended ? 5.0 : 3.0, extended ? 5.0 : 3.0, extended ? 3.0 : 2.0};
  for (int m = 0; m < 4; m++) {
    double logL = quartetLogLikelihood(r.probabilities[m], c, n);
    double minus = logL <= -DBL_MAX ? INFINITY : -logL;
    double k = parameters[m], W = r.W;
    r.minusLogLikelihood[m] = minus;
    switch (method) {
    case QRootMethod::AIC: r.criterion[m] = 2 * (k + minus); break;
    case QRootMethod::AICc: r.criterion[m] = 2 * (k + minus) + 2 * k * (k + 1) / (std::max(W, k + 2) - k - 1); break;
    case QRootMethod::BIC: r.criterion[m] = 2 * minus + k * std::log(W); break;
    case QRootMethod::HBIC: r.criterion[m] = 2 * minus + k * std::log(W / (2 * M_PI)); break;
    case QRootMethod::ABIC: r.criterion[m] = 2 * minus + k * std::log((W + 2) / 24); break;
    default: break;
    }
  }
  if (std::min(r.criterion[1], r.criterion[2]) > r.criterion[3]) {
    r.outcome = 5;
  } else if (r.criterion[1] <= r.criterion[2]) {
    // t and u pooled: the root is on the side of the more often differing of v and w.
    r.outcome = c[2] >= c[3] ? 3 : 4;
  } else {
    r.outcome = c[0] >= c[1] ? 1 : 2;
  }
  return r;
}
