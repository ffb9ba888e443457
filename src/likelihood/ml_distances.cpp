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
#include <cstring>
#include <cmath>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "core/line_minimizers.h"
#include "core/dynamic_array.h"
#include "core/praxis.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "distance/distance_calculation.h"
#include "distance/distance_formulas.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/transition_probabilities.h"

namespace {

constexpr double kLargestDistance = 9;

// The gamma shape of the exponential replacement below (one computation at a time).
double continuousShape = 0;

// A site probability computed above this is taken as a failed computation.
constexpr double kMostSiteProbability = 1 + 1e-6;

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
      variable += s.model->stateFreqs[i] * row;
      if (y >> i & 1) invariable += s.model->stateFreqs[i];
    }
    const double site = (1 - pInvar) * variable + pInvar * invariable;
    // A probability above 1 is rounding run away (a zero eigenvalue a little above 0 under the
    // continuous gamma at a huge distance): no more a likelihood than a non-finite one.
    if (!(site > 0) || !(site <= kMostSiteProbability)) {
      like.failed = true;
      return 1e300;
    }
    lnL += like.pair->weights[k] * std::log(site);
  }
  return -lnL;
}

// The joint search of a pair's distance and the model's estimated parameters: the engine's
// parameter set in distance mode (its blocks transform the values and install them in the model
// and the context, its hooks rebuild what depends on them), minimised by Praxis over the free
// entries of the vector, the others held as they are.
struct JointSearch {
  LikelihoodContext *context = nullptr;
  ParameterSet set{};
  ParameterObjectiveData data{};
  Likelihood *like = nullptr;
  Model *model = nullptr;
  int32_t shapeEntry = -1, pinvEntry = -1;  // the first model's, when estimated
  std::vector<double> full;
  std::vector<uint32_t> free;
};

double jointNegativeLogLikelihood(double *x, void *data) {
  auto &j = *static_cast<JointSearch *>(data);
  for (size_t k = 0; k < j.free.size(); k++) j.full[j.free[k]] = x[k];
  if (applyParameterVector(j.full.data(), &j.data, false) != 0) return 1e300;
  if (j.pinvEntry >= 0) j.like->pInvar = j.model->workPInvar;
  if (j.shapeEntry >= 0 && j.model->rateDist) continuousShape = j.model->rateDist->gammaShape;
  if (!(j.like->pInvar < 1)) return 1e300;
  double t = j.context->twoTaxonDistance;
  return negativeLogLikelihood(&t, j.like);
}

// One minimisation over the free entries of start (all but those of hold, set to their held
// values); the minimum, the point left in start. -1 when memory ran out, 1e37 when interrupted.
double minimiseJoint(JointSearch &j, std::vector<double> &start, const std::vector<std::pair<int32_t, double>> &hold) {
  j.free.clear();
  for (uint32_t k = 0; k < start.size(); k++) {
    bool held = false;
    for (const auto &[entry, value] : hold)
      if (entry == int32_t(k)) {
        start[k] = value;
        held = true;
      }
    if (!held) j.free.push_back(k);
  }
  j.full = start;
  std::vector<double> x;
  for (uint32_t k : j.free) x.push_back(start[k]);
  MinimizerWorkspace *ws = newMinimizerWorkspace(x.data(), static_cast<uint32_t>(x.size()), false);
  if (!ws) return -1;
  const double value = minimizeWithoutDerivatives(ws, jointNegativeLogLikelihood, static_cast<uint32_t>(x.size()), &j,
                                                  1e-9, 1.0);
  freeMinimizerWorkspace(ws);
  for (size_t k = 0; k < j.free.size(); k++) start[j.free[k]] = x[k];
  return value;
}

// The pair's distance with the estimated parameters from distance start and the blocks'
// two-taxon starting values. With both the shape and the invariable proportion estimated, two
// restricted searches guard against the two standing in for each other: the proportion held at
// 0, then the shape at 500 (the proportion free); the full search's result gives way to the
// better of them when it is worse. -1 when memory ran out, -2 when the search was interrupted.
double jointDistance(JointSearch &j, double start) {
  j.context->twoTaxonDistance = start;
  std::vector<double> x(j.set.parameterCount);
  for (uint32_t i = 0; i < getParameterBlockCount(&j.set); i++) {
    const ParameterBlock *b = getParameterBlock(&j.set, i);
    b->callback(*j.context, x.data() + b->offset, b->model, kParameterStartValues, false);
  }
  std::vector<double> best = x;
  double value = minimiseJoint(j, best, {});
  if (value < 0) return -1;
  if (value >= kMinimizerInterrupted) return -2;
  if (j.shapeEntry >= 0 && j.pinvEntry >= 0) {
    const std::pair<int32_t, double> holds[2] = {{j.pinvEntry, transformProportionStart(*j.context, 0.0)},
                                                 {j.shapeEntry, std::log(500 - 1e-4)}};
    for (const auto &hold : holds) {
      std::vector<double> restricted = x;
      const double v = minimiseJoint(j, restricted, {hold});
      if (v < 0) return -1;
      if (v >= kMinimizerInterrupted) return -2;
      if (v < value) {
        value = v;
        best = restricted;
      }
    }
  }
  // The model and the context as at the best point.
  j.free.resize(best.size());
  for (uint32_t k = 0; k < best.size(); k++) j.free[k] = k;
  j.full = best;
  jointNegativeLogLikelihood(best.data(), &j);
  return j.context->twoTaxonDistance;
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

int computeLikelihoodDistances(LikelihoodContext &context, DataSet *ds, DistanceMatrix &matrix) {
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
  // The parameters estimated per pair: the engine's parameter set in distance mode (with
  // Praxis's unbounded transformations); nothing beyond the distance itself: none.
  const uint32_t savedFlags = context.flags;
  const double savedDistance = context.twoTaxonDistance;
  setLikelihoodFlag(&context, kLikeMLDistanceMode, true);
  JointSearch joint;
  joint.context = &context;
  const int32_t parameters = buildParameterSet(context, &joint.set, nullptr, true);
  setLikelihoodFlag(&context, kLikeLbfgsbOptimizer | kLikeLbfgsbInUse, false);
  Model *model = settings.model;
  joint.model = model;
  for (uint32_t b = 0; parameters > 1 && b < getParameterBlockCount(&joint.set); b++) {
    const ParameterBlock *block = getParameterBlock(&joint.set, b);
    if (block->model == model && std::strcmp(block->name, "Shape") == 0) joint.shapeEntry = block->offset;
    if (block->model == model && std::strcmp(block->name, "Pinv") == 0) joint.pinvEntry = block->offset;
  }
  // The continuous gamma replaces the exponential of the transition probabilities meanwhile;
  // the model's values the blocks write, and what the hooks build from them, are the model's
  // again afterwards.
  struct Restore {
    LikelihoodContext &context;
    JointSearch &joint;
    Model *model;
    ModelExpFunction exp;
    uint32_t flags;
    double distance, tiTv, pInvar, shape = 0, distPInvar = 0;
    std::vector<double> freqs = {}, rates = {};
    uint32_t counts[2] = {};
    ~Restore() {
      model->expFunction = exp;
      if (joint.set.parameterCount > 1) {
        model->workTiTv = tiTv;
        model->workPInvar = pInvar;
        if (model->rateDist) {
          model->rateDist->gammaShape = shape;
          model->rateDist->pInvar = distPInvar;
        }
        if (!freqs.empty()) std::copy(freqs.begin(), freqs.end(), model->stateFreqs);
        if (!rates.empty()) std::copy(rates.begin(), rates.end(), model->workRates[0]);
        std::copy(counts, counts + 2, model->optimiserCounts);
        // What depends on the values, rebuilt from them as they are again (as far as they can be).
        const uint32_t hooks = joint.set.hooks ? getDynamicArrayCount(joint.set.hooks) : 0;
        for (uint32_t i = 0; i < hooks; i++) {
          auto *h = static_cast<UpdateHook *>(getDynamicArrayItem(joint.set.hooks, i));
          h->function(context, h->model, int(i));
        }
      }
      clearParameterSet(&joint.set);
      context.flags = flags;
      context.twoTaxonDistance = distance;
    }
  } restore{context, joint, model, model->expFunction, savedFlags, savedDistance, model->workTiTv, model->workPInvar};
  if (model->rateDist) {
    restore.shape = model->rateDist->gammaShape;
    restore.distPInvar = model->rateDist->pInvar;
  }
  std::copy(model->optimiserCounts, model->optimiserCounts + 2, restore.counts);
  if (parameters < 0) return printHooks.error(0, "Memory allocation failed while computing maximum-likelihood distances.");
  try {
    if (model->stateFreqs) restore.freqs.assign(model->stateFreqs, model->stateFreqs + settings.states);
    if (model->workRates[0]) restore.rates.assign(model->workRates[0], model->workRates[0] + settings.states * (settings.states - 1) / 2);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while computing maximum-likelihood distances.");
  }
  continuousShape = settings.shape;
  if (settings.shape > 0 || joint.shapeEntry >= 0) model->expFunction = gammaTransitionExp;

  Likelihood like;
  like.settings = &settings;
  like.pInvar = settings.pInvar;
  joint.like = &like;
  joint.data = ParameterObjectiveData{&context, nullptr, context.patternData, &joint.set, -1};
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
        // The Jukes-Cantor distance of the pair (1 when it is undefined) starts the search.
        const double p = pair.differing / pair.shared, b = 1 - 1.0 / k;
        const double jc = p < b ? -b * std::log(1 - p / b) : 1.0;
        if (parameters <= 1) {
          double value = localMin(negativeLogLikelihood, &like, &t, 0.0, kLargestDistance, 1e-10, 1e-10);
          // The likelihood may have a second optimum (extreme rates, many ambiguities) and the
          // interval search stops at either: the one downhill from the start may be higher.
          // (Its steps may go past the largest distance, where a failure does not count.)
          const bool failed = like.failed;
          double near = std::min(jc > 0 ? jc : 1.0, kLargestDistance);
          if (minimizeLine(negativeLogLikelihood, &like, &near, near, near * 1.1, 1e-10, 1e-10, 0.0) <
              kMinimizerInterrupted) {
            near = std::clamp(near, 0.0, kLargestDistance);
            if (negativeLogLikelihood(&near, &like) < value - 1e-9) t = near;
          }
          like.failed = failed;
        } else {
          t = jointDistance(joint, jc > 0 ? jc : 1.0);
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
