// Among-site rate variation: the RateDistribution record, the discrete gamma categories (mean
// or median rates, with invariable sites folded in or kept as a category of their own), the
// cut-point table, site-specific rates and the generalised Gauss-Laguerre rates.
#include "likelihood/rate_distribution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunked_array.h"
#include "core/distributions.h"
#include "core/memory.h"
#include "core/partitioned_list.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/special_functions.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/partitions.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/model.h"
#include "likelihood/services.h"

namespace {
// A gamma shape at or above this is treated as equal rates.
constexpr double kConstantRateShape = 500.0;
// Floor applied to the shape in computeDiscreteGammaRates, so that the degrees of freedom, which
// later divide the quantile, stay at 2e-4 or more.
constexpr double kSmallestShape = 1e-4;
// The lset setting values this file reads.
constexpr uint8_t kRepresentMedian = 1;
constexpr uint8_t kInvariantFullStore = 1;
}  // namespace

// The caller owns the record and releases it with freeRateDistribution; null means an allocation
// failed. Invariable sites with a category of their own take one slot beyond the counts passed in,
// so 4 gamma categories become 5.
RateDistribution *createRateDistribution(uint32_t values, uint32_t categories, uint32_t flags) {
  if ((flags & kRateInvariable) && (flags & kRateInvariableCategory)) {
    values++;
    categories++;
  }
  // This test sees the count after the extra invariable category was added. One gamma category
  // plus the invariable one makes 2 and keeps the flag; computeCategoryRates then turns gamma off
  // for that case itself.
  if ((flags & kRateGamma) && categories < 2 && !(flags & kRateContinuousGamma))
    flags &= ~uint32_t(kRateGamma);
  auto *dist = allocateArrayOf<RateDistribution>(1);
  if (!dist) return nullptr;
  dist->valueCount = values;
  dist->categoryCount = categories;
  dist->flags = flags;
  // The arrays are indexed by category for gamma rates and by value for site-specific rates, so
  // they must hold the larger of the two counts. The minimum of 1 avoids an empty allocation.
  uint32_t slots = std::max<uint32_t>(1, std::max(values, categories));
  dist->rates = allocateArrayOf<double>(slots);
  dist->probs = allocateArrayOf<double>(slots);
  bool ok = dist->rates && dist->probs;
  if (ok && (flags & kRateSiteSpecific)) {
    dist->valueWeights = allocateArrayOf<double>(slots);
    dist->valueSubset = allocateArrayOf<uint32_t>(slots);
    ok = dist->valueWeights && dist->valueSubset;
  }
  return ok ? dist : freeRateDistribution(dist);
}

// Accepts null and returns null, so that a caller can release a record and clear its pointer, or
// leave with a failure, in one statement.
RateDistribution *freeRateDistribution(RateDistribution *dist) {
  if (!dist) return nullptr;
  freeMemory(dist->rates);
  freeMemory(dist->probs);
  freeChunkedMatrix(static_cast<void **>(dist->siteCategoryProbs));
  freeMemory(dist->valueWeights);
  freeMemory(dist->valueSubset);
  freeMemory(dist->siteCategory);
  freeMemory(dist);
  return nullptr;
}

// A missing model or distribution counts as one value, which is the equal-rates case.
uint32_t getRateValueCount(const Model *model) {
  return model && model->rateDist ? model->rateDist->valueCount : 1;
}

uint32_t getRateCategoryCount(const Model *model) {
  return model && model->rateDist ? model->rateDist->categoryCount : 1;
}

const uint32_t *getSiteRateCategories(const Model *model) {
  return model && model->rateDist ? model->rateDist->siteCategory : nullptr;
}

// ---- Discrete gamma ----

int computeDiscreteGammaRates(uint32_t k, bool median, double *rates, double *probs,
                              double *cutPoints, double shape, double pinvar) {
  // The share of sites that vary, floored so that the divisions below stay finite at pinvar = 1.
  // Rates are divided by c and probabilities multiplied by it, which keeps the mean rate over all
  // sites at 1. With k = 4 and pinvar = 0.2, each probability is 0.2 and the rates average 1.25,
  // so 4 * 0.2 * 1.25 = 1.
  double c = std::max(1e-10, 1.0 - pinvar);
  for (uint32_t i = 0; i < k; i++) probs[i] = c / k;
  // The near-constant case needs no quantiles. The cut points are still written, as zeros, so that
  // the caller's array holds defined values. A return of 1 means success in this function, and 0
  // means that a quantile failed.
  if (shape >= kConstantRateShape) {
    for (uint32_t i = 0; i < k; i++) rates[i] = 1.0 / c;
    if (cutPoints)
      for (uint32_t i = 0; i < k; i++) cutPoints[i] = 0.0;
    return 1;
  }
  double alpha = std::max(kSmallestShape, shape);
  // The log-gamma value depends on the shape alone, so it is computed once and handed to every
  // quantile call.
  double df = 2.0 * alpha, logGammaAlpha = std::lgamma(alpha);
  int failure = 0;  // the first ppChi2 code that is neither 0 nor 4
  // Quantile of the gamma distribution with mean 1: a chi-square variable with 2 * alpha degrees
  // of freedom has mean 2 * alpha, so dividing by df scales its mean to 1.
  auto quantile = [&](double p) {
    int error = 0;
    double x = ppChi2(&error, p, df, logGammaAlpha) / df;
    if (error != 0 && error != 4 && failure == 0) failure = error;
    return x;
  };

  // This block also runs for median rates when cut points are wanted, because they are filled
  // here; the mean rates it writes are then overwritten by the median block below.
  if (!median || cutPoints) {
    double lowerCut = 0.0, lowerIntegral = 0.0;
    for (uint32_t i = 1; i <= k; i++) {
      double upperIntegral = 1.0;
      double upperCut = 0.0;
      // Category i lies between the quantiles at (i-1)/k and i/k. The incomplete gamma function
      // with shape alpha + 1 gives the share of the total mean lying below a cut, so the
      // difference of two neighbouring shares, times k, is the mean rate inside the category. The
      // last category has no finite upper cut and takes the full share of 1, which makes the rates
      // add up to k / c.
      if (i < k) {
        upperCut = quantile(double(i) / k);
        int error = 0;
        upperIntegral = incompleteGamma(&error, alpha * upperCut, alpha + 1.0);
      }
      // Just the lower bound of each category is stored, so entry 0 is 0 and the upper bound of a
      // category is the entry after it.
      if (cutPoints) cutPoints[i - 1] = lowerCut;
      rates[i - 1] = k * (upperIntegral - lowerIntegral) / c;
      lowerCut = upperCut;
      lowerIntegral = upperIntegral;
    }
  }
  if (median) {
    double sum = 0.0;
    for (uint32_t i = 0; i < k; i++) {
      // The probability midpoint of each category: for k = 4 these are 0.125, 0.375, 0.625 and
      // 0.875.
      rates[i] = quantile((2.0 * i + 1.0) / (2.0 * k));
      sum += rates[i];
    }
    if (sum > 0.0) {
      // Medians do not average to the distribution's mean, so they are rescaled to sum to k / c,
      // the same total as the mean rates.
      for (uint32_t i = 0; i < k; i++) rates[i] *= k / (c * sum);
    } else {
      // At the smallest shapes every median underflows to 0 (0/0 made the rates NaN and every
      // likelihood zero). Each median is then vanishingly small beside the next, so the rates
      // tend to the whole mean in the top category, as the mean rates do.
      for (uint32_t i = 0; i < k; i++) rates[i] = 0.0;
      rates[k - 1] = k / c;
    }
  }
  // The rates and probabilities have been written by now even when a quantile failed; the return
  // value tells the caller not to rely on them.
  if (failure != 0) {
    printHooks.print("Warning: ppChi2 returned internal error code %d; results may be invalid.\n",
                     failure);
    return 0;
  }
  return 1;
}

namespace {
void printCutPointTable(const double *cuts, const double *rates, uint32_t k, bool median) {
  printHooks.print("\nCut-points and category rates for discrete gamma approximation\n\n");
  printHooks.print("          ------ cut-points ------\n");
  printHooks.print("%8s %12s %12s  %13s\n", "category", "lower  ", "upper  ",
                   median ? "rate (median)" : "  rate (mean)");
  printHooks.print("%s\n", std::string(49, '-').c_str());
  for (uint32_t i = 1; i <= k; i++) {
    // The array holds k lower bounds, so reading cuts[i] in the last row would run past its end;
    // that row prints infinity instead.
    if (i < k)
      printHooks.print("%5u    %12.8f %12.8f %14.8f\n", i, cuts[i - 1], cuts[i], rates[i - 1]);
    else
      printHooks.print("%5u    %12.8f     infinity %14.8f\n", i, cuts[i - 1], rates[i - 1]);
  }
}
}  // namespace

// Refills the rates and probabilities of an existing record in place, without changing its counts
// or flags. Here 0 means success, unlike in computeDiscreteGammaRates.
int computeCategoryRates(bool print, RateDistribution *dist, double pinvar, double shape) {
  uint32_t n = dist->categoryCount;
  // A shape of 0 stands for no gamma variation, even when the record carries the gamma flag.
  bool gamma = (dist->flags & kRateGamma) && shape != 0.0;
  bool median = dist->flags & kRateMedian;
  double *rates = dist->rates, *probs = dist->probs;
  uint32_t gammaCount = n;
  double p = 0.0;
  if (dist->flags & kRateInvariable) {
    p = pinvar;
    dist->pInvar = p;
    // The invariable sites take entry 0 with rate 0 and probability p. Moving both pointers on
    // lets the code below fill the variable categories as if they were the whole array: with n = 5
    // it sees 4. With n = 2 one variable category is left, which needs no gamma computation.
    if (dist->flags & kRateInvariableCategory) {
      rates[0] = 0.0;
      probs[0] = p;
      rates++;
      probs++;
      gammaCount = n - 1;
      if (n <= 2) gamma = false;
    } else if (n == 1) {
      gamma = false;
    }
  } else if (n == 1) {
    gamma = false;
  }
  // Kept with pInvar so that updateSiteRateCategoriesHook can recompute the rates from the record
  // alone.
  dist->gammaShape = shape;
  if (!gamma) {
    // One variable category, or (a gamma flag with no shape) equal rates over the categories.
    double c = std::max(1e-10, 1.0 - p);
    // The variable categories share c equally and the rate makes up for the invariable sites: p =
    // 0.25 with one category gives rate 1.3333 and probability 0.75, a mean of 1.
    for (uint32_t i = 0; i < gammaCount; i++) {
      rates[i] = 1.0 / c;
      probs[i] = c / gammaCount;
    }
    return 0;
  }
  std::vector<double> cuts;
  bool table = print && gammaCount >= 2;
  if (table) cuts.resize(gammaCount);
  computeDiscreteGammaRates(gammaCount, median, rates, probs, table ? cuts.data() : nullptr, shape, p);
  if (table) printCutPointTable(cuts.data(), rates, gammaCount, median);
  return 0;
}

// Translates the settings into flags and returns a record that the caller owns, or null on
// failure. Without compute the rates and probabilities are not calculated here, which serves a
// shape or invariable proportion that is still to be estimated.
RateDistribution *createModelRateDistribution(const LikelihoodSettings &settings, bool gamma, uint32_t categories,
                                              bool invariable,
                                              bool continuous, bool compute, double shape,
                                              double pinvar) {
  uint32_t flags = 0;
  if (gamma) {
    if (continuous)
      flags = kRateGamma | kRateContinuousGamma;
    else
      flags = settings.repRate == kRepresentMedian ? (kRateGamma | kRateMedian) : kRateGamma;
  }
  // Continuous gamma gets a single category, as do models without gamma. An invariable category is
  // not counted here, because createRateDistribution adds it from the flags.
  uint32_t count = gamma && !continuous ? categories : 1;
  if (invariable)
    flags |= settings.invarSiteMem == kInvariantFullStore
                 ? (kRateInvariable | kRateInvariableCategory)
                 : kRateInvariable;
  RateDistribution *dist = createRateDistribution(count, count, flags);
  if (!dist) return nullptr;
  dist->gammaShape = shape;
  dist->pInvar = pinvar;
  if (compute && computeCategoryRates(false, dist, pinvar, shape) != 0) return freeRateDistribution(dist);
  return dist;
}

// Scales the rates so that their mean, weighted by the sites behind each value, is 1. Weights 100
// and 300 with rates 1 and 3 give 400 / 1000 = 0.4, so the rates become 0.4 and 1.2.
void normalizeSiteRates(Model *model) {
  RateDistribution *dist = model->rateDist;
  if (!dist || !dist->valueWeights) return;
  double weight = 0.0, weightedRate = 0.0;
  for (uint32_t i = 0; i < dist->valueCount; i++) {
    weight += dist->valueWeights[i];
    weightedRate += dist->valueWeights[i] * dist->rates[i];
  }
  // With no weight or with all rates 0 there is no finite scale, so the rates stay as they are.
  if (weightedRate <= 0.0) return;
  double scale = weight / weightedRate;
  for (uint32_t i = 0; i < dist->valueCount; i++) dist->rates[i] *= scale;
}

int updateSiteRateCategoriesHook(LikelihoodContext &, Model *model, int) {
  RateDistribution *dist = model->rateDist;
  // Site-specific rates belong to the sites and not to a shape; computeCategoryRates would
  // overwrite the first of them with 1.
  if (!dist || (dist->flags & kRateSiteSpecific)) return 0;
  return computeCategoryRates(false, dist, dist->pInvar, dist->gammaShape);
}

// ---- Generalised Gauss-Laguerre quadrature ----

double laguerrePolynomial(uint32_t n, double alpha, double x) {
  if (n == 0) return 1.0;
  double previous = 1.0, current = alpha + 1.0 - x;
  for (uint32_t j = 1; j < n; j++) {
    double next = ((2.0 * j + 1.0 + alpha - x) * current - (j + alpha) * previous) / (j + 1.0);
    previous = current;
    current = next;
  }
  return current;
}

namespace {
// Newton steps from x on L_n^(alpha), whose derivative is -L_(n-1)^(alpha+1), kept inside the
// bracket [lo, hi] and ended once a step no longer shrinks: the root to the precision with
// which the polynomial can be evaluated.
double polishLaguerreRoot(uint32_t n, double alpha, double x, double lo, double hi) {
  double lastStep = hi - lo;
  for (int i = 0; i < 20; i++) {
    double f = laguerrePolynomial(n, alpha, x);
    // The degree n must be at least 1 here, since n - 1 is unsigned and would wrap at 0.
    double slope = -laguerrePolynomial(n - 1, alpha + 1.0, x);
    if (f == 0.0 || slope == 0.0) break;
    double next = x - f / slope;
    double step = std::fabs(next - x);
    // Both comparisons are written negated so that a NaN step also ends the loop and the last good
    // x is kept.
    if (!(next >= lo && next <= hi) || !(step < lastStep)) break;
    x = next;
    lastStep = step;
  }
  return x;
}

// A root of L_n^(alpha) in [lo, hi], where the polynomial changes sign: bisection to 1e-9, then
// polished. An absolute 1e-9 alone leaves a root near 0 (small shapes) off in its seventh digit
// and the weight there in its sixth.
double bisectLaguerreRoot(uint32_t n, double alpha, double lo, double hi) {
  double fLo = laguerrePolynomial(n, alpha, lo);
  while (hi - lo > 1e-9) {
    double mid = 0.5 * (lo + hi);
    double fMid = laguerrePolynomial(n, alpha, mid);
    if (fMid == 0.0) return mid;
    // The half whose ends differ in sign is kept, so the root stays between lo and hi. This relies
    // on the caller's bracket holding a sign change.
    if ((fMid < 0) == (fLo < 0)) {
      lo = mid;
      fLo = fMid;
    } else {
      hi = mid;
    }
  }
  return polishLaguerreRoot(n, alpha, 0.5 * (lo + hi), lo, hi);
}
}  // namespace

// Fills n rates with mean 1 and weights that sum to 1, and returns 1 for n = 0 or a shape that is
// not positive, NaN included. For n = 2 and shape 1 the rates are about 0.586 and 3.414, with
// weights 0.854 and 0.146.
int computeLaguerreRates(uint32_t n, double *rates, double *weights, double shape) {
  if (n == 0 || !(shape > 0.0)) return 1;
  double alpha = shape - 1.0;
  // The polynomial of degree 1 has its one root at alpha + 1, which is the shape.
  std::vector<double> roots{shape}, next;
  // Roots of successive degrees interlace: between 0 and the first old root, and between each pair
  // of old roots, lies exactly one root of the next degree. The old roots thus serve as ready
  // brackets, which is why every lower degree is solved on the way to n.
  for (uint32_t degree = 2; degree <= n; degree++) {
    next.assign(degree, 0.0);
    for (uint32_t k = 0; k + 1 < degree; k++)
      next[k] = bisectLaguerreRoot(degree, alpha, k == 0 ? 0.0 : roots[k - 1], roots[k]);
    // The largest root lies beyond the last old one with no known upper bound, so the bracket
    // moves outward until the sign changes. For shape 1 and degree 2 it starts as [1, 2], where
    // both values are negative, and ends as [2, 4].
    double lo = roots.back(), hi = 2.0 * lo;
    double fLo = laguerrePolynomial(degree, alpha, lo);
    while ((laguerrePolynomial(degree, alpha, hi) < 0) == (fLo < 0)) {
      lo = hi;
      hi *= 2.0;
    }
    next[degree - 1] = bisectLaguerreRoot(degree, alpha, lo, hi);
    roots.swap(next);
  }
  // The product equals Gamma(n + alpha + 1) / (n! * Gamma(alpha + 1)). Building it factor by
  // factor avoids the overflow of separate gamma functions, and the division by Gamma(alpha + 1)
  // makes the weights sum to 1.
  double a = 1.0;
  for (uint32_t j = 1; j <= n; j++) a *= 1.0 + alpha / j;
  for (uint32_t k = 0; k < n; k++) {
    double x = roots[k];
    double l = (n + 1.0) * laguerrePolynomial(n + 1, alpha, x);
    rates[k] = x / shape;
    weights[k] = x * a / (l * l);
  }
  return 0;
}

// ---- The rates of a model from the settings ----

namespace {

constexpr int32_t kRatesEqual = 0, kRatesGamma = 1;
// Serves both as the mark of a site without a rate value and as the end of a character list in the
// loops of fillPartitionRates.
constexpr uint32_t kNoRateValue = 0xffffffffu;

bool isIncluded(const DataSet *ds, uint32_t c) {
  return !(ds->charStatus[c] & (kCharExcluded | kCharEliminated));
}

// Under a model partition only the sites of the model's own subset count for its rates.
class ModelSites {
 public:
  // The map stays null when no model partition is on or its set yields no partition; counts then
  // accepts every included site.
  ModelSites(const LikelihoodContext &context, const Model *model) : subset_(model->subsetIndex) {
    const NamedSet *set = isModelPartitionOn(context) ? findModelPartitionSet(context.settings) : nullptr;
    const Partition *partition = set ? getSetPartition(set) : nullptr;
    if (partition) {
      map_ = makeSubsetIndexMap(partition);
      size_ = partition->elementCount;
    }
  }
  ~ModelSites() { freeSubsetIndexMap(map_); }
  // The object frees its map on destruction, so a copy would free the same map twice.
  ModelSites(const ModelSites &) = delete;
  ModelSites &operator=(const ModelSites &) = delete;
  bool counts(const DataSet *ds, uint32_t c) const {
    // The size test must come before the lookup, because a character number at or past the
    // partition's element count has no entry in the map.
    return isIncluded(ds, c) && (!map_ || (c < size_ && map_[c] == subset_));
  }

 private:
  uint32_t *map_ = nullptr;
  uint32_t size_ = 0;
  uint32_t subset_;
};

// A site-specific distribution of `values` values whose sites have no value yet. Each site has
// its one rate, so the engine sums over one category.
RateDistribution *createSiteSpecificRates(uint32_t values, uint32_t charCount) {
  RateDistribution *dist = createRateDistribution(values, 1, kRateSiteSpecific);
  if (!dist) return nullptr;
  dist->siteCategory = allocateArrayOf<uint32_t>(std::max<uint32_t>(1, charCount));
  if (!dist->siteCategory) return freeRateDistribution(dist);
  std::fill(dist->siteCategory, dist->siteCategory + charCount, kNoRateValue);
  return dist;
}

// One rate value per subset of the partition holding included sites of non-zero weight.
int fillPartitionRates(const LikelihoodContext &context, Model *model, DataSet *ds) {
  const Partition *partition = getSetPartition(model->siteRatePartition);
  const PtnList *lists = partition ? getSubsetLists(partition) : nullptr;
  if (!lists) return 1;
  // Room is made for every subset, since the number with usable sites is known after the loop;
  // valueCount is then cut down to it.
  uint32_t subsets = getSubsetCount(partition);
  RateDistribution *dist = createSiteSpecificRates(subsets, ds->charCount);
  if (!dist) return 1;
  uint32_t *siteCategory = dist->siteCategory;
  ModelSites sites(context, model);
  uint32_t values = 0;
  for (uint32_t s = 0; s < subsets; s++) {
    double weight = 0.0;
    for (uint32_t c = getPtnListFirst(lists, s); c != kNoRateValue; c = getPtnListNext(lists, c))
      if (c < ds->charCount && sites.counts(ds, c)) weight += ds->weights[c].weight;
    // Subsets without weight are skipped before any site is marked, so the values stay
    // consecutive. If subset 1 of three is empty, values 0 and 1 stand for subsets 0 and 2, and
    // valueSubset holds that mapping.
    if (weight <= 0.0) continue;
    for (uint32_t c = getPtnListFirst(lists, s); c != kNoRateValue; c = getPtnListNext(lists, c))
      if (c < ds->charCount && sites.counts(ds, c)) siteCategory[c] = values;
    dist->valueSubset[values] = s;
    dist->valueWeights[values] = weight;
    dist->rates[values] = 1.0;
    values++;
  }
  dist->valueCount = values;
  // New estimation makes the earlier estimates stale. Clearing their partition makes
  // setupSiteRateOptions refuse them until it is set again. Otherwise the earlier rates are read
  // by value number, not by subset number.
  if (model->estimateSiteRates) {
    model->prevSiteRatePartition = nullptr;
  } else if (model->prevSiteRates) {
    for (uint32_t v = 0; v < values; v++) dist->rates[v] = model->prevSiteRates[v];
  }
  model->rateDist = dist;
  return 0;
}

// One rate value per distinct rate of the included characters, in order of first appearance.
int fillRateSetRates(const LikelihoodContext &context, Model *model, DataSet *ds) {
  const double *charRates = getRateSetValues(model->siteRateSet);
  if (!charRates) return 1;
  ModelSites sites(context, model);
  std::vector<double> distinct;
  std::vector<uint32_t> index(ds->charCount, kNoRateValue);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (!sites.counts(ds, c)) continue;
    // Rates are matched by exact equality. Characters with rates 2, 0.5 and 2 give the distinct
    // values 2 and 0.5 and the indices 0, 1 and 0.
    auto found = std::find(distinct.begin(), distinct.end(), charRates[c]);
    index[c] = uint32_t(found - distinct.begin());
    if (found == distinct.end()) distinct.push_back(charRates[c]);
  }
  uint32_t values = uint32_t(distinct.size());
  RateDistribution *dist = createSiteSpecificRates(values, ds->charCount);
  if (!dist) return 1;
  uint32_t *siteCategory = dist->siteCategory;
  for (uint32_t v = 0; v < values; v++) dist->rates[v] = distinct[v];
  for (uint32_t c = 0; c < ds->charCount; c++) {
    // A character without observed states keeps the no-value mark and adds no weight, so it does
    // not influence the normalisation below.
    bool observed = c < ds->observedStateCounts.size() && ds->observedStateCounts[c] > 0;
    if (index[c] == kNoRateValue || !observed) continue;
    siteCategory[c] = index[c];
    dist->valueWeights[index[c]] += ds->weights[c].weight;
  }
  model->prevSiteRates = static_cast<double *>(freeMemory(model->prevSiteRates));
  model->rateDist = dist;
  normalizeSiteRates(model);
  return 0;
}

}  // namespace

// Rebuilds the model's distribution from the choices that setupSiteRateOptions stored, so that
// function must run first. The old record is released at once; a return of 1 therefore leaves the
// model without one.
int setupModelSiteRates(const LikelihoodContext &context, Model *model, bool continuous) {
  model->rateDist = freeRateDistribution(model->rateDist);
  DataSet *ds = getActiveDataSet();
  // A partition takes precedence over a rate set. Without an active data set neither can be mapped
  // to sites, and the gamma and invariable parameters decide instead.
  bool fromPartition = model->siteRatePartition && ds;
  bool fromRateSet = !fromPartition && model->siteRateSet && ds;
  if (fromPartition || fromRateSet) {
    if ((fromPartition ? fillPartitionRates(context, model, ds) : fillRateSetRates(context, model, ds)) != 0)
      return 1;
    RateDistribution *dist = model->rateDist;
    // Each site has a single rate, so there is no mixture to weight and each value gets
    // probability 1.
    for (uint32_t v = 0; v < dist->valueCount; v++) dist->probs[v] = 1.0;
    invalidatePatterns(false);
    // Rates to be estimated all start at 1 and need no scaling, and fillRateSetRates has already
    // scaled its own; previous estimates are left to normalise here.
    if (fromPartition && !model->estimateSiteRates) normalizeSiteRates(model);
  } else {
    double shape = model->params.gammaShape, pinvar = model->params.pInvar;
    bool gamma = shape != 0.0, invariable = pinvar != 0.0;
    if (gamma || invariable) {
      // While either parameter still holds the estimation marker it is no usable number, so the
      // rates are not computed yet.
      bool compute = shape != kEstimateParameter && pinvar != kEstimateParameter;
      model->rateDist = createModelRateDistribution(context.settings, gamma, model->params.gammaCategories, invariable,
                                                    continuous, compute, shape, pinvar);
      if (!model->rateDist) return 1;
    }
  }
  // Per-pattern invariable-site terms belong to compact invariable sites only; terms left from
  // an earlier compact set-up would count the invariable sites a second time.
  const RateDistribution *dist = model->rateDist;
  bool compactInvariable = dist && (dist->flags & kRateInvariable) && !(dist->flags & kRateInvariableCategory);
  if (!compactInvariable) model->invariantTerms = static_cast<double *>(freeMemory(model->invariantTerms));
  // This sets the model's relative rate among the subsets, apart from the site rates above. When
  // such rates are not in effect, the scaler alone becomes 1 and subsetRate keeps its value.
  if (!modelRatesInEffect(context)) {
    model->rateScaler = 1.0;
  } else if (areModelRatesEqual(context)) {
    model->subsetRate = model->rateScaler = 1.0;
  } else if (areModelRatesEstimated(context)) {
    model->subsetRate = model->rateScaler = kEstimateParameter;
  } else {
    // Rates taken from previous estimates: a model whose rate is still to be found takes the
    // last estimate (a rate of -1 would scale every branch to nothing).
    if (model->subsetRate <= 0.0 && model->prevSubsetRate > 0.0) model->subsetRate = model->prevSubsetRate;
    model->rateScaler = model->subsetRate;
  }
  return 0;
}

// Stores the choice of among-site variation in the model without building a distribution. It
// returns 0 on success, 2 when the user declines to exclude sites of rate 0, and otherwise the
// code of the error or of the check or preparation it ends with.
int setupSiteRateOptions(Model *model, const LikelihoodSettings &o, DataSet *dataSet, const SiteRateChoice *choice) {
  ModelParameters &params = model->params;
  if (o.rates == kRatesEqual || o.rates == kRatesGamma) {
    if (o.rates == kRatesEqual) {
      params.gammaShape = 0.0;
    } else {
      params.gammaShape = o.estGammaShape ? kEstimateParameter : o.userGammaShape;
      params.gammaCategories = uint32_t(o.ncat);
    }
    params.pInvar = o.estPInvar ? kEstimateParameter : o.userPInvar;
    // Both must be cleared, since setupModelSiteRates would prefer a leftover partition or rate
    // set to the gamma parameters.
    model->siteRatePartition = nullptr;
    model->siteRateSet = nullptr;
    model->estimateSiteRates = model->siteRatesFromPrevious = 0;
    return 0;
  }

  // Site-specific rates. Without an explicit choice, the one the siteRates setting names: the
  // partition, or the rate set, looked up now; a partition without estimation means its
  // previous estimates.
  SiteRateChoice fromSettings{};
  if (!choice) {
    fromSettings.partition = findSiteRatePartitionSet(o);
    fromSettings.rateSet = findSiteRateSet(o);
    // An empty name means nothing was chosen, while a name that finds no set is an error.
    if (!o.siteRatePartition.empty() && !fromSettings.partition)
      return printHooks.error(844, "Character partition \"%s\" has not been defined.", o.siteRatePartition.c_str());
    if (!o.siteRateSet.empty() && !fromSettings.rateSet)
      return printHooks.error(846, "Rate set \"%s\" is undefined.", o.siteRateSet.c_str());
    fromSettings.previous = !o.estSiteRates && fromSettings.partition;
    choice = &fromSettings;
  }
  params.gammaShape = params.pInvar = 0.0;
  model->estimateSiteRates = o.estSiteRates;
  model->siteRatesFromPrevious = 0;
  model->siteRatePartition = nullptr;
  model->siteRateSet = nullptr;
  // When an explicit choice holds both a partition and a rate set, the rate set wins unless rates
  // are estimated or previous ones are asked for.
  bool usePartition = o.estSiteRates || choice->previous || (choice->partition && !choice->rateSet);
  if (usePartition) {
    if (!choice->partition) {
      if (!o.estSiteRates && choice->previous)
        return printHooks.error(833, "Partition for site-specific rates has been changed since previous "
                                     "rates were estimated.");
      return printHooks.error(829, "No character-partition has been specified for site-specific rates.\t"
                                   "Either change the setting for among-site rate variation, or define "
                                   "and specify a character partition.");
    }
    model->siteRatePartition = choice->partition;
    if (o.estSiteRates) return checkPartitionCoverage(dataSet, choice->partition, nullptr);
    // Previous rates fit just the partition they were estimated on, so the stored set must be the
    // very one chosen now.
    if (model->prevSiteRatePartition != choice->partition || !model->prevSiteRates)
      return printHooks.error(833, "Partition for site-specific rates has been changed since previous "
                                   "rates were estimated.");
    model->siteRatesFromPrevious = 1;
    return 0;
  }

  if (!choice->rateSet)
    return printHooks.error(830, "No rate-set has been specified for site-specific rates.\tEither change "
                                 "the setting for among-site rate variation, or define and specify a rate set.");
  model->siteRateSet = choice->rateSet;
  const double *charRates = getRateSetValues(choice->rateSet);
  if (!charRates || !dataSet) return 0;
  bool asked = false, excluded = false;
  for (uint32_t c = 0; c < dataSet->charCount; c++) {
    if (!isIncluded(dataSet, c) || charRates[c] != 0.0) continue;
    // The question comes once, at the first included site with rate 0. Declining returns before
    // any character has been excluded; agreeing covers all later ones.
    if (!asked) {
      asked = true;
      if (!askYesNo(1, "Sites are not allowed to have rate 0.  OK to exclude sites that were assigned "
                       "this rate?"))
        return 2;
    }
    excludeCharRange(dataSet, c, int32_t(c));
    excluded = true;
  }
  // Without exclusions the data are unchanged. Otherwise they are marked as changed and the
  // analysis is prepared again, and the result of that preparation becomes the result of this
  // function.
  if (!excluded) return 0;
  markDataChanged(dataSet);
  return prepareAnalysis(currentCriterion(), 0, false);
}
