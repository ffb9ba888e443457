// Maximum-likelihood distances pair by pair: the pair's site patterns (state sets of the two
// cells) with their weights, and the branch length that maximises
//   sum over patterns w log[(1 - p) sum_{x in X, y in Y} pi_x P_xy(t r) + p sum_{x in X and Y} pi_x]
// under the model of the likelihood settings, P computed with the continuous gamma's
// (1 - x/a)^-a in place of exp(x), r = 1 / (1 - p) the rate of the variable sites. The model's
// parameters the settings mark for estimation (ti/tv ratio, gamma shape, invariable
// proportion) are estimated for each pair together with its distance.
#include "likelihood/ml_distances.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "core/line_minimizers.h"
#include "core/praxis.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "distance/distance_calculation.h"
#include "distance/distance_formulas.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/transition_probabilities.h"

namespace {

constexpr double kLargestDistance = 9;

// The gamma shape of the exponential replacement below (one computation at a time).
double continuousShape = 0;

double gammaTransitionExp(double x) {
  const double y = (continuousShape - x) / continuousShape;
  return y > 0 ? std::pow(y, -continuousShape) : 0.0;
}

// What the computation reads of the likelihood settings, read once at its start.
struct MlDistanceSettings {
  Model *model = nullptr;
  uint32_t states = 0;
  std::vector<double> frequencies;
  double pInvar = 0;
  double shape = 0;  // 0: equal rates
  // The parameters estimated per pair.
  bool estimateTiTv = false, estimateShape = false, estimatePInvar = false;
  uint32_t estimated() const { return estimateTiTv + estimateShape + estimatePInvar; }
};

// The settings of the model in effect of the context, with its working values. 0, or 1 after a
// reported error.
int readSettings(const LikelihoodContext &context, MlDistanceSettings &s) {
  s.model = getFirstModelOrDefault(context);
  if (!s.model || !s.model->stateFreqs || !s.model->transition ||
      initModelParameters(s.model, context.settings, context.patternData) != 0)
    return printHooks.error(0, "The likelihood model could not be prepared for distances.");
  s.states = s.model->stateCount;
  s.frequencies.assign(s.model->stateFreqs, s.model->stateFreqs + s.states);
  const ModelParameters &p = s.model->params;
  s.pInvar = p.pInvar > 0 ? p.pInvar : s.model->workPInvar > 0 ? s.model->workPInvar : 0;
  const double shape = p.gammaShape > 0 ? p.gammaShape : s.model->rateDist ? s.model->rateDist->gammaShape : 0;
  s.shape = p.gammaShape != 0 && shape > 0 ? shape : 0;
  s.estimateTiTv = p.dataKind == kModelNucleotide && p.nstKind == kNstTwo && !modelUsesRateMatrix(s.model) &&
                   p.tiTvRatio == kEstimateParameter;
  s.estimateShape = p.gammaShape == kEstimateParameter;
  s.estimatePInvar = p.pInvar == kEstimateParameter;
  return 0;
}

// One pair: its patterns (state sets over the model's states) and weights.
struct PairPatterns {
  std::vector<std::pair<uint64_t, uint64_t>> sets;
  std::vector<double> weights;
  double differing = 0;  // weight of patterns whose two cells share no state
  double shared = 0;     // weight of patterns where both cells are single states
};

struct Likelihood {
  const MlDistanceSettings *settings;
  const PairPatterns *pair;
  std::vector<double> storage;
  std::vector<double *> rows;
  double pInvar = 0;  // the invariable proportion in use (estimated per pair or as set)
  bool failed = false;
};

// Minus the log-likelihood of the pair at distance t.
double negativeLogLikelihood(double *t, void *data) {
  auto &like = *static_cast<Likelihood *>(data);
  const MlDistanceSettings &s = *like.settings;
  const uint32_t n = s.states;
  const double pInvar = like.pInvar;
  const double rate = 1 / (1 - pInvar);
  computeTransitionMatrix(s.model, n, like.rows.data(), std::max(*t, 0.0) * rate);
  double lnL = 0;
  for (size_t k = 0; k < like.pair->sets.size(); k++) {
    const auto [x, y] = like.pair->sets[k];
    double variable = 0, invariable = 0;
    for (uint64_t a = x; a; a &= a - 1) {
      const int i = std::countr_zero(a);
      double row = 0;
      for (uint64_t b = y; b; b &= b - 1) row += like.rows[i][std::countr_zero(b)];
      variable += s.frequencies[i] * row;
      if (y >> i & 1) invariable += s.frequencies[i];
    }
    const double site = (1 - pInvar) * variable + pInvar * invariable;
    if (!(site > 0) || !std::isfinite(site)) {
      like.failed = true;
      return 1e300;
    }
    lnL += like.pair->weights[k] * std::log(site);
  }
  return -lnL;
}

// The point of the joint search as values: the distance on a log scale, then the estimated
// parameters in the order ti/tv ratio (log, offset 1e-6), shape (log, offset 1e-4), invariable
// proportion (arcsine of its square root), each installed where the likelihood reads it.
double applyJointPoint(const double *x, Likelihood &like) {
  const MlDistanceSettings &s = *like.settings;
  size_t k = 1;
  if (s.estimateTiTv) {
    s.model->workTiTv = std::exp(std::min(x[k++], 280.0)) + 1e-6;
    setupHKYCoefficients(s.model);
  }
  if (s.estimateShape) continuousShape = std::exp(std::min(x[k++], 280.0)) + 1e-4;
  if (s.estimatePInvar) {
    const double r = std::sin(x[k++]);
    like.pInvar = r * r;
  }
  return std::exp(std::min(x[0], 280.0));
}

double jointNegativeLogLikelihood(double *x, void *data) {
  auto &like = *static_cast<Likelihood *>(data);
  double t = applyJointPoint(x, like);
  if (like.pInvar >= 1) return 1e300;
  return negativeLogLikelihood(&t, data);
}

// The pair's distance with the estimated parameters, by a joint search from distance start and
// the parameters' usual two-taxon starting values (ti/tv 2, shape 0.8, proportion 0.1).
// -1 when memory ran out, -2 when the search was interrupted.
double jointDistance(Likelihood &like, double start) {
  const MlDistanceSettings &s = *like.settings;
  std::vector<double> x{std::log(std::max(start, 1e-8))};
  if (s.estimateTiTv) x.push_back(std::log(2.0 - 1e-6));
  if (s.estimateShape) x.push_back(std::log(0.8 - 1e-4));
  if (s.estimatePInvar) x.push_back(std::asin(std::sqrt(0.1)));
  MinimizerWorkspace *ws = newMinimizerWorkspace(x.data(), static_cast<uint32_t>(x.size()), false);
  if (!ws) return -1;
  const double value = minimizeWithoutDerivatives(ws, jointNegativeLogLikelihood, static_cast<uint32_t>(x.size()),
                                                  &like, 1e-9, 1.0);
  freeMinimizerWorkspace(ws);
  if (!(value < 1e37)) return -2;
  return applyJointPoint(x.data(), like);
}

// The model state of each data state (-1 for none), so that cell masks become model masks.
std::vector<int> modelStatesOfData(const DataSet *ds, const DistanceSites &sites, const Model *model) {
  std::vector<int> map(sites.stateCount, -1);
  if (sites.ryCoded || sites.stateCount == model->stateCount) {
    // R/Y coding and nucleotides keep their order; other data are matched by symbol.
    if (sites.ryCoded || (ds->dataFlags & kDataNucleotide)) {
      for (uint32_t s = 0; s < sites.stateCount; s++) map[s] = static_cast<int>(s);
      return map;
    }
  }
  for (uint32_t s = 0; s < sites.stateCount && s < ds->symbolCount; s++) {
    const int symbol = std::toupper(static_cast<unsigned char>(ds->symbols[s]));
    for (uint32_t m = 0; m < model->stateCount; m++)
      if (std::toupper(static_cast<unsigned char>(model->stateSymbols[m])) == symbol) map[s] = static_cast<int>(m);
  }
  return map;
}

} // namespace

int computeLikelihoodDistances(const LikelihoodContext &context, DataSet *ds, DistanceMatrix &matrix) {
  MlDistanceSettings settings;
  if (readSettings(context, settings) != 0) return 1;
  DistanceSites sites;
  if (collectDistanceSites(ds, sites) != 0) return 1;
  const uint32_t n = sites.taxonCount, k = settings.states;
  if (k > 64) return printHooks.error(0, "Maximum-likelihood distances are not available for models of %u states.", k);
  const std::vector<int> stateMap = modelStatesOfData(ds, sites, settings.model);
  const uint64_t all = k >= 64 ? ~0ull : (1ull << k) - 1;
  std::vector<uint64_t> masks(sites.masks.size());
  for (size_t c = 0; c < masks.size(); c++) {
    uint64_t m = 0;
    for (uint64_t b = sites.masks[c]; b; b &= b - 1) {
      const int state = stateMap[std::countr_zero(b)];
      if (state >= 0) m |= 1ull << state;
    }
    masks[c] = m && sites.masks[c] != sites.allStates ? m : all;
  }
  // The continuous gamma replaces the exponential of the transition probabilities meanwhile;
  // the working ti/tv ratio and its coefficients are the model's again afterwards.
  const auto savedExp = settings.model->expFunction;
  continuousShape = settings.shape;
  if (settings.shape > 0 || settings.estimateShape) settings.model->expFunction = gammaTransitionExp;
  struct RestoreModel {
    Model *model;
    ModelExpFunction saved;
    double tiTv;
    bool estimatedTiTv;
    ~RestoreModel() {
      model->expFunction = saved;
      if (estimatedTiTv) {
        model->workTiTv = tiTv;
        if (tiTv > 0) setupHKYCoefficients(model);
      }
    }
  } restore{settings.model, savedExp, settings.model->workTiTv, settings.estimateTiTv};

  Likelihood like;
  like.settings = &settings;
  like.pInvar = settings.pInvar;
  try {
    like.storage.assign(size_t(k) * k, 0.0);
    for (uint32_t r = 0; r < k; r++) like.rows.push_back(like.storage.data() + size_t(r) * k);
    matrix = DistanceMatrix{};
    matrix.taxonCount = n;
    matrix.values.assign(size_t(n) * (n + 1) / 2, 0.0);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while computing maximum-likelihood distances.");
  }
  matrix.kind = 15;
  matrix.largest = -1;
  std::map<std::pair<uint64_t, uint64_t>, double> merged;
  for (uint32_t i = 1; i < n; i++)
    for (uint32_t j = 0; j < i; j++) {
      merged.clear();
      PairPatterns pair;
      const uint64_t *a = masks.data() + size_t(i) * sites.siteCount, *b = masks.data() + size_t(j) * sites.siteCount;
      for (uint32_t s = 0; s < sites.siteCount; s++) {
        if (sites.weights[s] == 0 || (a[s] == all && b[s] == all)) continue;
        merged[{a[s], b[s]}] += sites.weights[s];
        if (std::has_single_bit(a[s]) && std::has_single_bit(b[s])) pair.shared += sites.weights[s];
        if (!(a[s] & b[s])) pair.differing += sites.weights[s];
      }
      double distance = 0;
      if (pair.shared <= 0) {
        distance = -0.0;
        if (matrix.noSharedCount++ == 0) {
          matrix.firstNoShared[0] = j;
          matrix.firstNoShared[1] = i;
        }
      } else if (pair.differing > 0) {
        for (const auto &[sets, w] : merged) {
          pair.sets.push_back(sets);
          pair.weights.push_back(w);
        }
        like.pair = &pair;
        like.failed = false;
        double t = 0.1;
        if (settings.estimated() == 0) {
          localMin(negativeLogLikelihood, &like, &t, 0.0, kLargestDistance, 1e-10, 1e-10);
        } else {
          // From the Jukes-Cantor distance of the pair (1 when it is undefined).
          const double p = pair.differing / pair.shared, b = 1 - 1.0 / k;
          const double jc = p < b ? -b * std::log(1 - p / b) : 1.0;
          t = jointDistance(like, jc > 0 ? jc : 1.0);
          if (t == -2) return 2;
          if (t < 0) return printHooks.error(0, "Memory allocation failed while computing maximum-likelihood distances.");
        }
        if (isInterruptPending() && confirmStopSearch()) return 2;
        if (like.failed && !(t > 0))
          return printHooks.error(0, "The maximum-likelihood distance of taxa %u and %u could not be computed: the "
                                     "likelihood is not finite under the model.",
                                  getTaxonNumber(ds, j), getTaxonNumber(ds, i));
        distance = std::min(t, kLargestDistance);
      }
      matrix.at(i, j) = distance;
      matrix.largest = std::max(matrix.largest, distance);
    }
  return 0;
}
