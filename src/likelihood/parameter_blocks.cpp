// The parameter blocks of the optimiser: for each kind of estimated value (rate scaler,
// subset rates, ML distance, branch lengths, kappa, omega, ti/tv, rate matrices, frequencies,
// gamma shape, invariable sites, site rates) its bounds, transformation, start values, how it
// is written back, and its second bracketing point; and the building of a parameter set.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/dynamic_array.h"
#include "core/lbfgsb_driver.h"
#include "core/parameter_transforms.h"
#include "core/praxis.h"
#include "data/data_set.h"
#include "distance/distance_formulas.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/parsimony_start_values.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"
#include "trees/tree.h"

// Describes the optimiser's free values as blocks, each a callback that takes an action code: give
// bounds, give start values, write a trial vector back, or propose the second bracketing point.
// buildParameterSet runs addParameterBlocks twice, first to count and then to record, adds the
// hooks that rebuild derived quantities, and allocates the value vector and one optimiser
// workspace. The callbacks share the context's flags, which decide whether values are bounded or
// transformed, and write into the models' working fields, the context or the tree. Start values
// must be requested before values are applied, because some blocks prepare state there.
double titvFromPairCounts(const Model *model, const double *pairCounts) {
  double total = 0.0, transitions = 0.0, transversions = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double c = pairCounts[4 * i + j];
      total += c;
      // Unchanged pairs count in the total but in neither class, so the two proportions are per
      // site compared, not per change.
      if (i == j) continue;
      // A, C, G, T = 0..3: AG and CT are the pairs of even sum.
      ((i + j) % 2 == 0 ? transitions : transversions) += c;
    }
  // With no counts the proportions would be 0/0, so the plain default ratio is returned.
  if (total <= 0.0) return 2.0;
  // With 90 unchanged pairs, 8 transitions and 2 transversions, the estimate gets the proportions
  // 0.08 and 0.02.
  double kappa = k2pKappaEstimate(transitions / total, transversions / total);
  const double *freqs = model->stateFreqs;
  // With equal frequencies the transition pairs weigh 2 x 1/16 and the transversion pairs 4 x
  // 1/16, so ti/tv is half of kappa: kappa 4 gives 2.
  if (!freqs || model->params.freqsEqual) return kappa / 2.0;
  return convertKappaToTiTvRatio(freqs, false, kappa);
}

namespace {

// With L-BFGS-B the blocks that have bounds use them untransformed.
bool lbfgsbBounds(const LikelihoodContext &c) { return (c.flags & kLikeLbfgsbOptimizer) != 0; }

// Two-taxon mode or arbitrary starting values: the plain start values.
bool plainStarts(const LikelihoodContext &c) {
  return (c.flags & (kLikeArbitraryStart | kLikeMLDistanceMode)) != 0 || isTwoTaxonDistanceMode(c);
}

void printValue(bool print, double y) {
  if (print) printParameterValue(false, y);
}

// A scalar parameter that L-BFGS-B bounds and Praxis log-transforms.
struct ScalarBlock {
  // start, low and high are on the parameter's natural scale. The limits act only under L-BFGS-B;
  // offset is used only by the log transform of the other case.
  double start, low, high, offset;
};

// Shared body of the kappa, omega and ti/tv blocks. The bounded flag picks the scale of x[0], so
// it must not change between the start call and the apply calls: a log value read as a plain one
// would give a wrong parameter.
double scalarBlock(const LikelihoodContext &c, double *x, int action, bool print, const ScalarBlock &b,
                   double *target) {
  const bool bounded = lbfgsbBounds(c);
  switch (action) {
  case kParameterLowerBounds:
    // Without bounds x is left as it came, so a caller cannot rely on this action to fill it.
    if (bounded) x[0] = b.low;
    return 0;
  case kParameterUpperBounds:
    if (bounded) x[0] = b.high;
    return 0;
  case kParameterStartValues:
    x[0] = bounded ? b.start : logTransform(b.start, b.offset);
    return 0;
  case kParameterApply: {
    // Clamping keeps a trial point slightly outside the box from reaching the model. The log form
    // has no upper limit here.
    double y = bounded ? std::clamp(x[0], b.low, b.high) : expTransform(x[0], b.offset);
    if (target) *target = y;
    printValue(print, y);
    return 0;
  }
  default:
    // The second bracketing point is 10% larger on the natural scale, or 0.1 further on the log
    // scale: a bounded 2.0 gives 2.2.
    return bounded ? 1.1 * x[0] : x[0] + 0.1;
  }
}

// ---- Global blocks ----

double rateScalerBlock(LikelihoodContext &c, double *x, Model *, int action, bool print) {
  switch (action) {
  case kParameterStartValues:
    x[0] = logTransform(1.0, 0.0);
    return 0;
  case kParameterApply:
    setGlobalRateScaler(c, expTransform(x[0], 0.0));
    // Prints the scaler as the context holds it after the setter, not the raw transformed value.
    printValue(print, c.globalRateScaler);
    return 0;
  case kParameterSecondPoint:
    return x[0] - 0.5;
  default:
    return 0;
  }
}

constexpr double kSubsetRateOffset = 1e-4;

// The weight of each model's patterns; the optimiser's scratch value of the model keeps it.
void recordSubsetWeights(const LikelihoodContext &c, PatternData *data) {
  // The sums are cleared before the early return, so missing pattern data leaves zero weights;
  // subsetRateBlock then uses a factor of 1 instead of dividing by zero.
  for (Model *m = getFirstModelInEffect(c); m; m = getNextModelInEffect(m)) m->optimiserValue = 0;
  if (!data || !data->patternWeights || !data->subsetModels) return;
  for (uint32_t p = 0; p < data->patternCount; ++p) {
    // Without a pattern-to-subset map all patterns belong to subset 0.
    Model *m = data->subsetModels[data->patternSubset ? data->patternSubset[p] : 0];
    if (m) m->optimiserValue += data->patternWeights[p];
  }
}

// Optimises one value fewer than there are models, since only relative rates can be told apart.
// The start action must come first: it stores the pattern weights in each model's optimiserValue,
// which the apply action reads, so nothing may overwrite that field in between.
double subsetRateBlock(LikelihoodContext &c, double *x, Model *, int action, bool print) {
  const int count = getModelsInEffectCount(c) - 1;
  switch (action) {
  case kParameterStartValues:
    recordSubsetWeights(c, c.patternData);
    for (int i = 0; i < count; ++i) x[i] = logTransform(1.0, kSubsetRateOffset);
    return 0;
  case kParameterApply: {
    // The last subset's rate is 1 before rescaling; the weighted mean rate is made 1.
    double total = 0.0, weighted = 0.0;
    int i = 0;
    for (Model *m = getFirstModelInEffect(c); m; m = getNextModelInEffect(m), ++i) {
      m->rateScaler = i < count ? expTransform(x[i], kSubsetRateOffset) : 1.0;
      total += m->optimiserValue;
      weighted += m->rateScaler * m->optimiserValue;
    }
    // Example: weights 300 and 100 with trial rates 2 and 1 give total 400 and weighted 700, so
    // the factor is 4/7. The rates become 1.143 and 0.571, whose weighted mean is 1.
    double factor = weighted > 0.0 ? total / weighted : 1.0;
    i = 0;
    for (Model *m = getFirstModelInEffect(c); m; m = getNextModelInEffect(m), ++i) {
      m->rateScaler *= factor;
      // The last subset's rate is not printed, because it is no free value.
      if (i < count) printValue(print, m->rateScaler);
    }
    return 0;
  }
  case kParameterSecondPoint:
    return x[0] + 0.1;
  default:
    return 0;
  }
}

double mlDistanceBlock(LikelihoodContext &c, double *x, Model *, int action, bool print) {
  switch (action) {
  case kParameterStartValues:
    // The distance is raised to the minimum branch length first, since a zero distance has no
    // finite logarithm and the offset is 0.
    x[0] = logTransform(std::max(c.twoTaxonDistance, getMinimumBranchLength(c)), 0.0);
    return 0;
  case kParameterApply:
    c.twoTaxonDistance = expTransform(x[0], 0.0);
    printValue(print, c.twoTaxonDistance);
    return 0;
  case kParameterSecondPoint:
    return x[0] + 0.1;
  default:
    return 0;
  }
}

double branchLengthBlock(LikelihoodContext &c, double *x, Model *, int action, bool print) {
  Tree *tree = c.tree;
  // Read on entry, so the bounds and apply actions follow the flag left by the latest start
  // action, which is where it is chosen.
  const bool transformed = (c.flags & kLikeBranchTransforms) != 0;
  const DataSet *dataSet = getActiveDataSet();
  // An unrooted binary tree of n taxa has 2n - 3 branches: 10 taxa give 17.
  const uint32_t count = dataSet ? 2 * dataSet->activeTaxonCount - 3 : 0;
  switch (action) {
  case kParameterLowerBounds:
    if (!transformed) std::fill(x, x + count, getMinimumBranchLength(c));
    return 0;
  case kParameterUpperBounds:
    if (!transformed) std::fill(x, x + count, getMaximumBranchLength(c));
    return 0;
  case kParameterStartValues: {
    setLikelihoodFlag(&c, kLikeBranchTransforms, !(c.flags & kLikeLbfgsbOptimizer));
    // The flag is read again here because the local copy was taken before the line above changed
    // it.
    getBranchLengthVector(tree, x, (c.flags & kLikeBranchTransforms) != 0);
    return 0;
  }
  case kParameterApply:
    setBranchLengthVector(tree, x, transformed, print);
    return 0;
  default:
    return x[0] + 0.1;
  }
}

// Only the second point is answered here; the other actions go to the clock code, which keeps its
// own mapping between x and the node heights.
double clockTimesBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  if (action == kParameterSecondPoint) return x[0] + 0.1;
  clockHeightParameterCallback(c, x, action, print);
  return 0;
}

// ---- Model blocks ----

double codonKappaBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  // Kappa starts at 2. The range 0 to 1000 holds only under L-BFGS-B, and the zero offset makes
  // the other form a plain logarithm.
  return scalarBlock(c, x, action, print, {2.0, 0.0, 1000.0, 0.0}, &model->workCodonKappa);
}

double omegaBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  return scalarBlock(c, x, action, print, {0.5, 1e-6, 1e6, 1e-6}, &model->workOmega);
}

double titvBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  // From the parsimony substitution counts of the tree, when they were made.
  const ParsimonyStarts *starts = getParsimonyStarts(c.patternData);
  // The default also serves the actions other than start, where scalarBlock ignores it.
  double start = 2.0;
  // A reconstruction without transitions gives no start: at the lower bound the ratio's log
  // transform is at its floor, where the line search finds the score flat and never leaves.
  if (action == kParameterStartValues && !plainStarts(c) && starts && starts->pairCountsValid) {
    const double estimate = titvFromPairCounts(model, starts->pairCounts);
    // An estimate above the upper bound is cut to it, so 2500 starts at 1000; one of 1e-6 or less
    // leaves the default 2.
    if (estimate > 1e-6) start = std::min(estimate, 1000.0);
  }
  return scalarBlock(c, x, action, print, {start, 1e-6, 1000.0, 1e-6}, &model->workTiTv);
}

// Exchangeabilities under rate classes: cumulative sums of the class rates are mapped to
// ratios in (0, 1) and those to angles, so that the optimiser moves freely.
constexpr double kRateLow = 0.001, kRateHigh = 0.999;

// Lets rateMatrixBlock treat a model's own exchangeabilities and a codon model's nucleotide part
// alike. Both pointers refer into the model, which keeps ownership.
struct RateMatrixView {
  ModelParameters *params;
  double *workRates;
};

RateMatrixView rateMatrixOf(Model *model, bool codon) {
  if (codon) return {&model->codonParams, model->workCodonRates[0]};
  return {&model->params, model->workRates[0]};
}

// The free values are classes - 1 ratios of neighbouring cumulative sums. Example with classes
// 0,1,0,0,1,0 and start rates 1,4,1,1,4,1: the class means 1 and 4 become 0.25 and 1, the sums
// 0.25 and 1.25, the ratio 0.2. Applying 0.2 gives sums 0.2 and 1, class rates 0.2 and 0.8, and
// after division by the last pair's class 0, rates 1 and 4 again.
double rateMatrixBlock(double *x, Model *model, int action, bool print, bool codon, const double *startRates) {
  RateMatrixView view = rateMatrixOf(model, codon);
  const ModelParameters *p = view.params;
  const uint32_t classes = p->rateClassCount;
  // A codon model's state count is that of its codons, but these exchangeabilities join
  // nucleotides, so four states and six pairs are used.
  const uint32_t n = codon ? 4 : p->stateCount;
  const uint32_t pairs = n * (n - 1) / 2;
  // A single class has no free ratio, and without the working array there is nowhere to write.
  if (classes < 2 || !view.workRates) return 0;
  switch (action) {
  case kParameterStartValues: {
    // Start: the parsimony approximation of the matrix when given (each class the mean of its
    // pairs, relative to the last class), else every class rate 1.
    std::vector<double> start(classes, 1.0);
    // Without a class vector each pair is a class of its own, in the start as well as in the apply
    // action.
    auto classOfPair = [p](uint32_t k) { return p->rateClass ? p->rateClass[k] : k; };
    if (startRates && pairs == 6) {
      std::vector<double> total(classes, 0.0);
      std::vector<uint32_t> count(classes, 0);
      for (uint32_t k = 0; k < pairs; ++k)
        if (classOfPair(k) < classes) {
          total[classOfPair(k)] += startRates[k];
          count[classOfPair(k)]++;
        }
      // A class without pairs, or whose approximated rates sum to zero, keeps rate 1. All start
      // rates therefore stay positive and the division by the last one is defined.
      for (uint32_t l = 0; l < classes; ++l)
        if (count[l] > 0 && total[l] > 0) start[l] = total[l] / count[l];
      const double last = start[classes - 1];
      // The clamp keeps extreme approximations from pushing the ratios against the ends of the
      // transform's range.
      for (double &v : start) v = std::clamp(v / last, 1e-3, 1e3);
    }
    std::vector<double> cumulative(classes);
    double sum = 0.0;
    for (uint32_t l = 0; l < classes; ++l) cumulative[l] = (sum += start[l]);
    // The last sum has no successor, so one value fewer than the number of classes is written.
    for (uint32_t l = 0; l + 1 < classes; ++l)
      x[l] = arcsinSqrtTransform(cumulative[l] / cumulative[l + 1], kRateLow, kRateHigh);
    return 0;
  }
  case kParameterApply: {
    std::vector<double> cumulative(classes), rate(classes);
    cumulative[classes - 1] = 1.0;
    // Runs downwards because each sum is a fraction of the one above it. Fractions below 1 make
    // the sums increase with the class, so the differences taken next are positive.
    for (uint32_t l = classes - 1; l > 0; --l)
      cumulative[l - 1] = sinSquaredTransform(x[l - 1], kRateLow, kRateHigh) * cumulative[l];
    for (uint32_t l = 0; l < classes; ++l) rate[l] = cumulative[l] - (l ? cumulative[l - 1] : 0.0);
    // The class of the last pair that is not fixed at zero has rate 1.
    uint32_t reference = classes - 1;
    // Without a class vector every pair is its own class.
    auto classOf = [p](uint32_t k) { return p->rateClass ? p->rateClass[k] : k; };
    // The test comes before the decrement, so the unsigned counter visits pair 0 and then stops
    // without wrapping.
    for (uint32_t k = pairs; k-- > 0;)
      if (classOf(k) != kZeroRateClass) {
        reference = classOf(k);
        break;
      }
    // If all pairs are fixed at zero, the reference stays the last class, which keeps the divisor
    // defined.
    double divisor = reference < classes ? rate[reference] : 1.0;
    for (uint32_t l = 0; l < classes; ++l) rate[l] /= divisor;
    for (uint32_t k = 0; k < pairs; ++k)
      view.workRates[k] = classOf(k) == kZeroRateClass || classOf(k) >= classes ? 0.0 : rate[classOf(k)];
    if (print)
      for (uint32_t l = 0; l < classes; ++l) printParameterValue(false, rate[l]);
    return 0;
  }
  case kParameterSecondPoint:
    return 1.1 * x[0];
  default:
    return 0;
  }
}

double substitutionMatrixBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  // Equal starts in two-taxon or arbitrary-start mode, beyond nucleotides and with a class
  // fixed at zero.
  const ParsimonyStarts *starts = getParsimonyStarts(c.patternData);
  // The approximation may give a rate to a pair that the model fixes at zero, so it is used only
  // when no class is zero.
  const bool fromParsimony = !plainStarts(c) && starts && starts->ratesValid &&
                             model->params.dataKind == kModelNucleotide && !model->params.hasZeroRates;
  return rateMatrixBlock(x, model, action, print, false, fromParsimony ? starts->rates : nullptr);
}
double codonExchangeabilityBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  // With no start rates given, the class rates all start at 1.
  return rateMatrixBlock(x, model, action, print, true, nullptr);
}

// Lowest frequency handed on to the model. applyFrequencyFloor takes what it adds to the low
// states in equal shares from the others, so the sum is kept.
constexpr double kFreqFloor = 1e-5;
// Keeps the ratios, and the argument of their logarithm, away from zero.
constexpr double kRatioFloor = 1e-10;

// Turns four frequencies into three unconstrained ratios: purines to pyrimidines, A to G and C to
// T. Frequencies 0.3, 0.2, 0.1, 0.4 give 0.667, 3 and 0.5; applying these gives a purine share of
// 0.4, split into 0.3 and 0.1, and the remaining 0.6 split into 0.2 and 0.4.
double nucleotideFreqBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  double *pi = model->stateFreqs;
  if (!pi) return 0;
  switch (action) {
  case kParameterStartValues: {
    double f[4] = {pi[0], pi[1], pi[2], pi[3]};
    // Works on a copy, so asking for start values does not change the model. The floor keeps the
    // divisors below from being zero.
    applyFrequencyFloor(f, 4, 2e-5);
    double purines = f[0] + f[2];
    x[0] = logTransform(std::max(purines / (1.0 - purines), kRatioFloor), kRatioFloor);
    x[1] = logTransform(std::max(f[0] / f[2], kRatioFloor), kRatioFloor);
    x[2] = logTransform(std::max(f[1] / f[3], kRatioFloor), kRatioFloor);
    return 0;
  }
  case kParameterApply: {
    double b = expTransform(x[0], kRatioFloor);
    double r = b / (b + 1.0);
    double c = expTransform(x[1], kRatioFloor);
    pi[0] = r / (1.0 / c + 1.0);
    // Taken as the remainder, so that A and G add up to the purine share; T is found the same way
    // from the pyrimidine share.
    pi[2] = r - pi[0];
    double d = expTransform(x[2], kRatioFloor);
    pi[1] = (1.0 - r) / (1.0 / d + 1.0);
    pi[3] = 1.0 - r - pi[1];
    // Comes last, because the splits above can produce a frequency below the floor.
    applyFrequencyFloor(pi, 4, kFreqFloor);
    if (print)
      for (int i = 0; i < 4; ++i) printParameterValue(false, pi[i]);
    return 0;
  }
  case kParameterSecondPoint:
    return x[0] + 0.5;
  default:
    return 0;
  }
}

double purinePyrimidineFreqBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  double *pi = model->stateFreqs;
  if (!pi) return 0;
  switch (action) {
  case kParameterStartValues:
    x[0] = logTransform(std::max(pi[0] / (1.0 - pi[0]), kRatioFloor), kRatioFloor);
    return 0;
  case kParameterApply: {
    double b = expTransform(x[0], kRatioFloor);
    // Odds to share: odds of 3 give 0.75 and leave 0.25 for the other state.
    pi[0] = b / (b + 1.0);
    pi[1] = 1.0 - pi[0];
    if (print)
      for (int i = 0; i < 2; ++i) printParameterValue(false, pi[i]);
    return 0;
  }
  case kParameterSecondPoint:
    return x[0] + 0.5;
  default:
    return 0;
  }
}

double generalFreqBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  const uint32_t n = model->stateCount;
  double *pi = model->stateFreqs;
  if (!pi || n < 2) return 0;
  switch (action) {
  case kParameterStartValues: {
    std::vector<double> f(pi, pi + n), c(n);
    applyFrequencyFloor(f.data(), n, kFreqFloor);
    double sum = 0.0;
    for (uint32_t j = 0; j < n; ++j) c[j] = (sum += f[j]);
    for (uint32_t j = 0; j + 1 < n; ++j) x[j] = arcsinSqrtTransform(c[j] / c[j + 1], 0.001, 0.999);
    return 0;
  }
  case kParameterApply: {
    std::vector<double> c(n);
    c[n - 1] = 1.0;
    for (uint32_t j = n - 1; j > 0; --j)
      c[j - 1] = sinSquaredTransform(x[j - 1], 1e-5, 0.99999) * c[j];
    // The differences of the sums add up to the last one, which is 1, whatever the trial vector
    // holds.
    for (uint32_t j = 0; j < n; ++j) pi[j] = c[j] - (j ? c[j - 1] : 0.0);
    applyFrequencyFloor(pi, n, kFreqFloor);
    if (print)
      for (uint32_t j = 0; j < n; ++j) printParameterValue(false, pi[j]);
    return 0;
  }
  case kParameterSecondPoint:
    return x[0] + 0.5;
  default:
    return 0;
  }
}

// Shared by the gamma shape and the site rates; the start and apply actions must use the same
// offset to undo each other.
constexpr double kShapeOffset = 1e-4;

double shapeBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  RateDistribution *dist = model->rateDist;
  switch (action) {
  case kParameterStartValues: {
    // The parsimony estimate beside no invariable sites (0.8 without it), 1 beside them, 0.8
    // in two-taxon or arbitrary-start mode.
    const ParsimonyStarts *starts = getParsimonyStarts(c.patternData);
    double start = 0.8;
    if (!plainStarts(c)) {
      // Invariable sites already account for part of the rate variation, so the parsimony shape,
      // estimated without them, is not used beside them.
      if (model->params.pInvar != 0.0) start = 1.0;
      else if (starts && starts->shapeValid) start = starts->shape;
    }
    x[0] = logTransform(start, kShapeOffset);
    return 0;
  }
  case kParameterApply: {
    double shape = expTransform(x[0], kShapeOffset);
    // Only the shape is stored here. The category rates that follow from it are left to the update
    // hook that addModelHooks registers.
    if (dist) dist->gammaShape = shape;
    printValue(print, shape);
    return 0;
  }
  case kParameterSecondPoint:
    return x[0] + 0.4;
  default:
    return 0;
  }
}

constexpr double kPinvHigh = 0.99;

double pinvBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  const bool bounded = lbfgsbBounds(c);
  switch (action) {
  case kParameterLowerBounds:
    if (bounded) x[0] = 0.0;
    return 0;
  case kParameterUpperBounds:
    if (bounded) x[0] = kPinvHigh;
    return 0;
  case kParameterStartValues: {
    PatternData *data = c.patternData;
    const PatternSet *set = data ? data->patternSet : nullptr;
    // Only half of the constant patterns' share is taken as invariable at the start, since
    // variable sites can be constant by chance: 0.6 starts at 0.3.
    double start = plainStarts(c) || !set ? 0.1 : 0.5 * set->constantProportion;
    x[0] = transformProportionStart(c, start);
    return 0;
  }
  case kParameterApply: {
    double p = bounded ? std::clamp(x[0], 0.0, kPinvHigh) : sinSquaredTransform(x[0], 0.0, 1.0);
    // Stored twice because the readers differ: fillInvariantSiteProbabilities uses the working
    // value, while the rate distribution holds its own copy.
    model->workPInvar = p;
    if (model->rateDist) model->rateDist->pInvar = p;
    printValue(print, p);
    return 0;
  }
  case kParameterSecondPoint:
    return bounded ? 1.1 * x[0] : x[0] + 0.1;
  default:
    return 0;
  }
}

double siteRatesBlock(LikelihoodContext &c, double *x, Model *model, int action, bool print) {
  RateDistribution *dist = model->rateDist;
  const uint32_t count = getRateValueCount(model);
  switch (action) {
  case kParameterStartValues:
    for (uint32_t i = 0; i + 1 < count; ++i) x[i] = logTransform(1.0, kShapeOffset);
    return 0;
  case kParameterApply:
    if (!dist) return 0;
    for (uint32_t i = 0; i + 1 < count; ++i) dist->rates[i] = expTransform(x[i], kShapeOffset);
    // The last rate is the fixed reference and must be set before normalising, which rescales the
    // rates together.
    dist->rates[count - 1] = 1.0;
    normalizeSiteRates(model);
    if (print)
      for (uint32_t i = 0; i < count; ++i) printParameterValue(false, dist->rates[i]);
    return 0;
  case kParameterSecondPoint:
    return x[0] + 0.1;
  default:
    return 0;
  }
}

// ---- Which values a model estimates ----

bool isEstimate(double v) { return v == kEstimateParameter; }
// The first element stands for the whole array; the others are not looked at.
bool arrayEstimated(const double *values) { return values && isEstimate(values[0]); }

// With a single model a relative rate would have nothing to be relative to.
bool subsetRatesEstimated(const LikelihoodContext &c) {
  return getModelsInEffectCount(c) > 1 && areModelRatesEstimated(c);
}

bool freqsEstimated(const Model *m) { return arrayEstimated(m->params.freqs); }

// At least two rate classes are required, since the rates are relative to one of them and a single
// class leaves nothing to estimate.
bool nucleotideMatrixEstimated(const Model *m) {
  return m->params.dataKind == kModelNucleotide && m->params.nstKind == kNstSix &&
         arrayEstimated(m->params.rates) && m->params.rateClassCount > 1;
}

bool titvEstimated(const Model *m) {
  return m->params.dataKind == kModelNucleotide && m->params.nstKind == kNstTwo &&
         isEstimate(m->params.tiTvRatio);
}

// Covers one and two substitution types; the matrix test below requires six, so a codon model
// never gets both blocks.
bool codonKappaEstimated(const Model *m) {
  return m->codonParams.nstKind != kNstSix && isEstimate(m->codonParams.kappa);
}

bool codonMatrixEstimated(const Model *m) {
  return m->codonParams.nstKind == kNstSix && arrayEstimated(m->codonParams.rates) &&
         m->codonParams.rateClassCount > 1;
}

// Hands out consecutive offsets in the value vector. Without a set it only counts, so the counting
// and the recording pass share the same code and arrive at the same layout.
struct BlockAdder {
  ParameterSet *set;
  int32_t total;
  bool failed;

  int32_t add(const char *name, ParameterCallback callback, Model *model, int32_t count) {
    int32_t offset = total;
    if (count <= 0) return offset;
    if (set) {
      ParameterBlock block{name, callback, model, count, offset};
      // A failure is remembered and the count goes on, so callers need to test it only once, at
      // the end.
      if (!appendDynamicArrayItem(&block, set->blocks)) failed = true;
    }
    total += count;
    return offset;
  }
};

} // namespace

// Fixes the layout of the value vector: subset rates or the global scaler first, then each model's
// own values, then the distance, node times or branch lengths. With a null set nothing is recorded
// and the optimiser flags stay as they are, though the models' shape offsets are still noted.
int addParameterBlocks(LikelihoodContext &context, ParameterSet *set, int32_t *total, bool mlDistanceMode,
                       ShapePinvarOffsets *shapePinvarOffsets, int32_t *outModelCount) {
  BlockAdder adder{set, 0, false};
  if (subsetRatesEstimated(context))
    adder.add("Relative subset rate", subsetRateBlock, nullptr, getModelsInEffectCount(context) - 1);
  else if (isRateScalerEstimated(context))
    adder.add("Global rate scaler", rateScalerBlock, nullptr, 1);

  for (Model *m = getFirstModelInEffect(context); m; m = getNextModelInEffect(m)) {
    const ModelParameters &p = m->params;
    if (p.dataKind == kModelCodon) {
      if (codonKappaEstimated(m))
        adder.add("kappa (ti/tv rate ratio)", codonKappaBlock, m, 1);
      else if (codonMatrixEstimated(m))
        adder.add("Nucleotide exchangeabilities", codonExchangeabilityBlock, m,
                  int32_t(m->codonParams.rateClassCount) - 1);
      if (isEstimate(m->omega)) adder.add("Omega", omegaBlock, m, 1);
    } else {
      if (nucleotideMatrixEstimated(m))
        adder.add("Substitution-rate matrix", substitutionMatrixBlock, m,
                  int32_t(p.rateClassCount) - 1);
      else if (titvEstimated(m))
        adder.add("Ti/tv ratio", titvBlock, m, 1);
      if (freqsEstimated(m)) {
        // The three-ratio form needs the order A, C, G, T, so it is kept to nucleotide models with
        // four states.
        ParameterCallback freqBlock = p.dataKind == kModelNucleotide && m->stateCount == 4
                                          ? nucleotideFreqBlock
                                      : p.dataKind == kModelPurinePyrimidine ? purinePyrimidineFreqBlock
                                                                             : generalFreqBlock;
        // The frequencies sum to 1, so the last one is not free.
        adder.add("StateFreqs", freqBlock, m, int32_t(m->stateCount) - 1);
      }
    }
    if (!modelHasSiteSpecificRates(m)) {
      bool shape = isEstimate(p.gammaShape), pinv = isEstimate(p.pInvar);
      // Remembers where this model's shape and invariable-site values begin: at the shape when it
      // is estimated, else at the proportion.
      if (shape || pinv) m->optimiserCounts[0] = uint32_t(adder.total);
      if (shape && pinv && shapePinvarOffsets) {
        // The offsets rely on the shape being added just below as one value with the proportion
        // right after it: with 5 values so far they are 5 and 6. Changing the order of those two
        // additions would swap them.
        shapePinvarOffsets->shape.push_back(adder.total);
        shapePinvarOffsets->pinv.push_back(adder.total + 1);
      }
      if (shape) adder.add("Shape", shapeBlock, m, 1);
      if (pinv) adder.add("Pinv", pinvBlock, m, 1);
    } else if (m->estimateSiteRates) {
      adder.add("SiteRates", siteRatesBlock, m, int32_t(getRateValueCount(m)) - 1);
    }
  }

  // Taken before any distance or branch values are added, so it is also the offset at which those
  // begin.
  const int32_t modelCount = adder.total;
  if (outModelCount) *outModelCount = modelCount;
  LikelihoodContext *c = &context;
  const uint32_t flags = c->flags;
  const DataSet *dataSet = getActiveDataSet();
  const int32_t taxa = dataSet ? int32_t(dataSet->activeTaxonCount) : 0;
  int32_t branchCount = 0;
  if (mlDistanceMode) {
    adder.add("ML distance", mlDistanceBlock, nullptr, 1);
  } else if ((flags & kLikeMultiDimBranches) && !(flags & kLikeUserBranchLengths)) {
    // Branch lengths the user gave (or node times that imply them) are held, not estimated.
    branchCount = flags & kLikeClock ? taxa - 1 : 2 * taxa - 3;
    // A clock tree is described by the heights of its n - 1 internal nodes, a tree without a clock
    // by 2n - 3 branches: 9 or 17 for 10 taxa.
    if (flags & kLikeClock)
      adder.add("Clock times", clockTimesBlock, nullptr, branchCount);
    else
      adder.add("Branch lengths", branchLengthBlock, nullptr, branchCount);
  }
  *total = adder.total;
  if (set) {
    set->modelParameterCount = uint32_t(modelCount);
    set->branchParameterCount = uint32_t(std::max(branchCount, 0));
    // Outside distance mode a single free value is left to the other minimiser; in distance mode
    // one is enough for L-BFGS-B.
    bool lbfgsb = c->multiDimOptimizer == 0 &&
                  ((mlDistanceMode && adder.total >= 1) || (adder.total > 1 && !(flags & kLikeUserBranchLengths)));
    // Set while recording, before any callback is asked for values, because these flags decide the
    // scale on which the blocks work.
    setLikelihoodFlag(c, kLikeLbfgsbOptimizer | kLikeLbfgsbInUse, lbfgsb);
  }
  return adder.failed ? 1 : 0;
}

namespace {

int rateMatrixHook(LikelihoodContext &c, Model *model, int) { return rebuildModelRateMatrix(model); }
int hkyHook(LikelihoodContext &c, Model *model, int) {
  setupHKYCoefficients(model);
  return 0;
}
int equalInputHook(LikelihoodContext &c, Model *model, int) {
  normalizeEqualInput(model);
  return 0;
}
int codonHook(LikelihoodContext &c, Model *model, int) { return buildCodonRateMatrix(model, model->workOmega); }
int invariantHook(LikelihoodContext &c, Model *model, int) {
  return fillInvariantSiteProbabilities(model, c.patternData);
}

bool addHook(ParameterSet *set, UpdateHookFunction f, Model *model) {
  UpdateHook hook{f, model, -1};
  return appendDynamicArrayItem(&hook, set->hooks) != nullptr;
}

// Registers what must be recomputed when this model's values move, using the same tests as
// addParameterBlocks; a new kind of block needs its hook here too, or the likelihood would use
// stale matrices. After the first failure no further hook is added.
bool addModelHooks(const LikelihoodSettings &settings, ParameterSet *set, Model *m, bool mlDistanceMode) {
  const ModelParameters &p = m->params;
  const bool freqs = freqsEstimated(m);
  bool ok = true;
  if (p.dataKind == kModelCodon) {
    if (isEstimate(m->omega) || codonKappaEstimated(m) || codonMatrixEstimated(m) || freqs)
      ok = ok && addHook(set, codonHook, m);
  } else if (p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine) {
    const bool general = modelUsesRateMatrix(m);
    // Free frequencies call for the full decomposition only when the model uses a general matrix;
    // otherwise the closed-form coefficients below are refreshed.
    if (nucleotideMatrixEstimated(m) || (freqs && general)) ok = ok && addHook(set, rateMatrixHook, m);
    if (titvEstimated(m) || (freqs && !general)) {
      ok = ok && addHook(set, m->stateCount == 4 ? hkyHook : equalInputHook, m);
    }
  } else if (freqs) {
    ok = ok && addHook(set, modelHasEqualRates(m) ? equalInputHook : rateMatrixHook, m);
  }
  const bool shape = isEstimate(p.gammaShape), pinv = isEstimate(p.pInvar);
  if (!modelHasSiteSpecificRates(m) && (shape || pinv))
    ok = ok && addHook(set, updateSiteRateCategoriesHook, m);
  // The invariable-site terms are the proportion times the frequencies of the states a pattern
  // allows, so a change in either makes them stale.
  if (!mlDistanceMode && p.pInvar != 0.0 && (pinv || freqs) && !settings.invarSiteMem)
    ok = ok && addHook(set, invariantHook, m);
  return ok;
}

} // namespace

// Returns the number of free values, 0 when nothing is to be optimised, or -1 when memory runs
// out. On failure the set is cleared, so the caller has nothing partly built to release.
int32_t buildParameterSet(LikelihoodContext &context, ParameterSet *set, ShapePinvarOffsets *shapePinvarOffsets,
                          bool mlDistanceMode) {
  clearParameterSet(set);
  int32_t total = 0, modelCount = 0;
  // Counting pass. The shape offsets are not passed, since both passes would append to them and
  // each pair would appear twice.
  addParameterBlocks(context, nullptr, &total, mlDistanceMode, nullptr, &modelCount);
  set->blocks = newDynamicArray(8, 0, sizeof(ParameterBlock), 0, nullptr);
  set->hooks = newDynamicArray(8, 0, sizeof(UpdateHook), 0, nullptr);
  if (!set->blocks || !set->hooks) {
    clearParameterSet(set);
    return -1;
  }
  if (addParameterBlocks(context, set, &total, mlDistanceMode, shapePinvarOffsets, &modelCount) != 0) {
    clearParameterSet(set);
    return -1;
  }
  for (Model *m = getFirstModelInEffect(context); m; m = getNextModelInEffect(m))
    if (!addModelHooks(context.settings, set, m, mlDistanceMode)) {
      clearParameterSet(set);
      return -1;
    }
  set->parameterCount = uint32_t(total);
  // Blocks and hooks arrays exist at this point, but no value vector or workspace, so the caller
  // must not start an optimiser.
  if (total == 0) return 0;
  // The non-throwing form lets an exhausted memory be reported as -1 like the other failures; the
  // values begin at zero until the start action fills them.
  set->values = new (std::nothrow) double[size_t(total)]();
  LikelihoodContext *c = &context;
  if (!set->values) {
    clearParameterSet(set);
    return -1;
  }
  const bool single = isSinglePrecision(context);
  // The flag comes from the recording pass above, so this choice cannot be moved ahead of it.
  // Exactly one of the two workspaces is made, working on the same value vector.
  if (c->flags & kLikeLbfgsbInUse) {
    // A negative setting means no choice was made, and 5 is used.
    c->lbfgsMemory = context.settings.bfgsM < 0 ? 5 : context.settings.bfgsM;
    set->lbfgsb = newLbfgsbWorkspace(set->values, uint32_t(total), uint32_t(c->lbfgsMemory), single);
    if (!set->lbfgsb) {
      clearParameterSet(set);
      return -1;
    }
  } else {
    set->minimizer = newMinimizerWorkspace(set->values, uint32_t(total), single);
    if (!set->minimizer) {
      clearParameterSet(set);
      return -1;
    }
  }
  return total;
}
