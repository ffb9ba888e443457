// The likelihood context and the questions asked of it, the start and stop of the worker
// threads of likelihood jobs, the previous estimates that "previous" settings refer to, and
// formatting helpers shared by the likelihood commands.
#include "likelihood/likelihood_context.h"

#include <pthread.h>
#include <sched.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/print_hooks.h"
#include "core/processor_info.h"
#include "core/run_state.h"
#include "core/thread_group.h"
#include "core/thread_pool.h"
#include "data/data_set.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_score_cache.h"

namespace {
// These flags and the two previous values below are file-wide, not part of a context, so every
// LikelihoodContext in the process reads and changes the same ones.
bool branchTestsRequested = false;
bool likelihoodInitialised = false;
bool mlDistancesValid = false;
bool ancestralResultsValid = false;
// A value of -1 means that no estimate is held; savePreviousEstimates puts it back whenever an
// analysis did not estimate the scaler.
double previousRateScaler = -1.0;
bool previousSubsetRatesEstimated = false;

bool hasFlag(const LikelihoodContext &context, uint32_t mask) { return (context.flags & mask) != 0; }

// Changes a flag that the kernels also follow. The rebinding has to come after the change, because
// the kernels read copies of the flags and not the context. The earlier value is returned so that
// a caller can switch a mode for a while and then restore it.
bool setFlagReturningPrevious(LikelihoodContext &context, uint32_t mask, bool on) {
  bool previous = hasFlag(context, mask);
  setLikelihoodFlag(&context, mask, on);
  bindKernelSwitches(context);
  return previous;
}
} // namespace

// ---------------------------------------------------------------- the context

LikelihoodContext *createLikelihoodContext() {
  // The braces give every member its default, so flags start at 0 and pointers at null. The
  // allocation does not throw, so a caller has to test the result for null.
  auto *context = new (std::nothrow) LikelihoodContext{};
  if (context == nullptr) printHooks.error(0, "Out of memory: the likelihood context could not be allocated.");
  return context;
}

// Frees the parameter sets and the settings model, then detaches the pattern record. The threads
// are not stopped here: stopLikelihoodThreads does that, and it has to run while the record is
// still attached if it is to clear the kernels' thread pointers itself.
void releaseLikelihoodContext(LikelihoodContext &context) {
  releaseParameterSets(&context);
  context.settingsModel = freeModel(context.settingsModel);
  // The kernels of its pattern record no longer run for it.
  if (context.patternData != nullptr) context.patternData->kernels.switches = KernelSwitches{};
  // Dropped only after the switches are reset, since the record is reached through this pointer.
  // From here on bindKernelSwitches does nothing for this context.
  context.patternData = nullptr;
}

// Returning null lets a caller write context = destroyLikelihoodContext(context) and keep no
// dangling pointer.
LikelihoodContext *destroyLikelihoodContext(LikelihoodContext *context) {
  if (context == nullptr) return nullptr;
  releaseLikelihoodContext(*context);
  delete context;
  return nullptr;
}

// Changes the flag word only. For a bit that bindKernelSwitches copies, such as kLikeMultithreaded
// or kLikeVectorProcessing, the kernels keep the old value until that function runs again.
void setLikelihoodFlag(LikelihoodContext *context, uint32_t mask, bool on) {
  if (context == nullptr) return;
  if (on) context->flags |= mask;
  else context->flags &= ~mask;
}

bool isLikelihoodMultithreaded(const LikelihoodContext &c) { return hasFlag(c, kLikeMultithreaded); }
bool isMultiDimBranchOptimization(const LikelihoodContext &c) { return hasFlag(c, kLikeMultiDimBranches); }
bool isClockEnforced(const LikelihoodContext &c) { return hasFlag(c, kLikeClock); }
bool areBranchTransformsOn(const LikelihoodContext &c) { return hasFlag(c, kLikeBranchTransforms); }
bool areDistanceStartValuesRequested(const LikelihoodContext &c) { return hasFlag(c, kLikeDistanceStarts); }
bool isTwoTaxonDistanceMode(const LikelihoodContext &c) { return hasFlag(c, kLikeMLDistanceMode); }
bool areUserBranchLengthsOn(const LikelihoodContext &c) { return hasFlag(c, kLikeUserBranchLengths); }
bool isRescalingOn(const LikelihoodContext &c) { return hasFlag(c, kLikeRescaling); }
bool isIterationLogOn(const LikelihoodContext &c) { return hasFlag(c, kLikeLogIterations); }
bool isVectorProcessingOn(const LikelihoodContext &c) { return hasFlag(c, kLikeVectorProcessing); }
bool isSinglePrecision(const LikelihoodContext &c) { return hasFlag(c, kLikeSinglePrecision); }
bool isModelPartitionOn(const LikelihoodContext &c) { return hasFlag(c, kLikeModelPartition); }

bool setLikelihoodMultithreading(LikelihoodContext &c, bool on) {
  return setFlagReturningPrevious(c, kLikeMultithreaded, on);
}
bool setUserBranchLengthsOn(LikelihoodContext &c, bool on) {
  return setFlagReturningPrevious(c, kLikeUserBranchLengths, on);
}

// The kernels hold their own copy of the scaler as lengthScale, so assigning the field directly
// would leave them with the old value.
void setGlobalRateScaler(LikelihoodContext &context, double value) {
  context.globalRateScaler = value;
  bindKernelSwitches(context);
}

// Takes a snapshot of flags, threads and settings into the pattern record. Nothing refreshes it by
// itself, so it has to run again after a change to any source it reads. Without a pattern record
// there is nothing to bind and the call does nothing.
void bindKernelSwitches(LikelihoodContext &context) {
  if (context.patternData == nullptr) return;
  KernelSwitches &s = context.patternData->kernels.switches;
  s.multithreaded = hasFlag(context, kLikeMultithreaded);
  // With multithreading off the kernels see null here even if the context still owns a group or a
  // pool, so turning the flag off is enough to hide the threads without freeing them.
  s.threads = s.multithreaded ? context.threadGroup : nullptr;
  s.pool = s.multithreaded ? context.threadPool : nullptr;
  s.minPatternsPerThread = context.settings.minPatPerThd;
  s.scaleLengths = hasFlag(context, kLikeUserBranchLengths);
  s.lengthScale = context.globalRateScaler;
  s.vectorProcessing = hasFlag(context, kLikeVectorProcessing);
  s.twoTaxonEvaluation = hasFlag(context, kLikeTwoTaxonEvaluation);
}

void setLikelihoodTree(LikelihoodContext *context, Tree *tree) {
  if (context != nullptr) context->tree = tree;
}
Tree *getLikelihoodTree(const LikelihoodContext *context) { return context != nullptr ? context->tree : nullptr; }

double getMinimumBranchLength(const LikelihoodContext &c) { return c.minimumBranchLength; }
double getMaximumBranchLength(const LikelihoodContext &c) { return c.maximumBranchLength; }

// The reading has to match the writing: under single precision the first four bytes of the field
// hold a float, and reading them as a double would give an unrelated number. If the precision flag
// changes, the threshold must be stored again.
double getRescalingThreshold(const LikelihoodContext &c) {
  if (hasFlag(c, kLikeSinglePrecision)) {
    float narrow;
    std::memcpy(&narrow, &c.rescaleThreshold, sizeof narrow);
    return narrow;
  }
  return c.rescaleThreshold;
}

void setRescalingThreshold(LikelihoodContext &c, double threshold) {
  // Clears all eight bytes first, because the single precision case below overwrites only four of
  // them.
  c.rescaleThreshold = 0;
  if (hasFlag(c, kLikeSinglePrecision)) {
    float narrow = static_cast<float>(threshold);
    std::memcpy(&c.rescaleThreshold, &narrow, sizeof narrow);
    return;
  }
  c.rescaleThreshold = threshold;
}

// The percentage becomes a multiplier: 5 gives 1.05 and 0 gives 1.0, which is no margin.
void setApproxLimitFactor(LikelihoodContext &c, double percent) { c.approximationFactor = 1.0 + 0.01 * percent; }
// The same conversion as setApproxLimitFactor, but from the context's own approximationLimit, so
// it undoes a temporary factor.
double resetApproxLimitFactor(LikelihoodContext &c) {
  c.approximationFactor = 1.0 + c.approximationLimit / 100.0;
  return c.approximationFactor;
}

namespace {
// One constant character still in use is enough. Constant characters that are excluded or
// eliminated do not count, so the answer can change when characters are excluded or included
// again.
bool hasIncludedConstantCharacters(const DataSet *dataSet) {
  for (uint32_t status : dataSet->charStatus)
    if ((status & kCharConstant) && !(status & (kCharExcluded | kCharEliminated))) return true;
  return false;
}
} // namespace

// Any condVar other than 0 asks for conditioning, but one included constant character overrides
// it. With no data set the answer is false.
bool isConditionedOnVariability(const DataSet *dataSet, int32_t condVar) {
  if (dataSet == nullptr || hasIncludedConstantCharacters(dataSet)) return false;
  return condVar != 0;
}
bool isConditioningApplicable(const DataSet *dataSet, int32_t condVar) {
  return dataSet != nullptr && dataSet->dataType == kDataTypeStandard && isConditionedOnVariability(dataSet, condVar);
}
bool isBeagleInUse() { return false; }
void setBranchTestsRequested(bool requested) { branchTestsRequested = requested; }
bool areBranchTestsRequested() { return branchTestsRequested; }

// Gives null for a missing tree, a tree without a root, or a root without children, so callers
// have to allow for it.
TreeNode *getFirstOptimizationNode(Tree *tree) {
  if (tree == nullptr || tree->root == nullptr) return nullptr;
  TreeNode *first = tree->root->firstChild;
  if (first != nullptr && (tree->flags & kTreeRooted)) return getLikelihoodFirstChild(first);
  return first;
}

// ---------------------------------------------------------------- threads

int startLikelihoodThreads(LikelihoodContext &context) {
  // The number of segments decides whether threads are worth making. With no pattern record it
  // counts as one, and the function then succeeds without starting anything.
  uint32_t segments = context.patternData != nullptr ? context.patternData->work.segmentCount : 1;
  if (segments <= 1) return 0;
  // The useDecomp setting chooses between the two kinds of workers: a pool with one thread request
  // per segment, or a group whose size is the chosen thread count and which shares out the
  // segments.
  if (context.settings.useDecomp) {
    freeThreadPool(context.threadPool);
    // Cleared at once because the attribute setup below can return early, and the context must not
    // keep a pointer to the freed pool.
    context.threadPool = nullptr;
    // First-in-first-out policy asked for; the inheritance stays at its default, so the workers
    // keep the creating thread's scheduling in effect.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return reportThreadStartFailure(segments);
    pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    context.threadPool = newThreadPool(segments, &attributes, 0);
    // Binds even when the creation failed, so that the kernels get null in place of the pool freed
    // above.
    bindKernelSwitches(context);
    return context.threadPool == nullptr ? 1 : 0;
  }
  freeThreadGroup(context.threadGroup);
  // The context's address is handed to the group for its steps, so the context must stay where it
  // is for as long as the group exists. The slot size gives each member its own
  // LikelihoodThreadSlot, which runLikelihoodThreadStep fills.
  context.threadGroup = newThreadGroupOfSegments(static_cast<uint32_t>(context.threadCount), segments, nullptr, 0,
                                                 &context, sizeof(LikelihoodThreadSlot));
  bindKernelSwitches(context);
  return context.threadGroup == nullptr ? 1 : 0;
}

// The multithreading flag is left as it was, so a later ensureLikelihoodThreads can start the
// threads again. The final binding removes the freed pointers from the kernels.
void stopLikelihoodThreads(LikelihoodContext &context) {
  freeThreadGroup(context.threadGroup);
  freeThreadPool(context.threadPool);
  context.threadGroup = nullptr;
  context.threadPool = nullptr;
  bindKernelSwitches(context);
}

// Existing threads of either kind are kept and give 0 with started false. When a start is tried,
// started follows its return code, so it is also true for a single segment, where no threads are
// made.
int ensureLikelihoodThreads(LikelihoodContext &context, bool *started) {
  if (started != nullptr) *started = false;
  if (hasFlag(context, kLikeMultithreaded) && context.threadGroup == nullptr && context.threadPool == nullptr) {
    int rc = startLikelihoodThreads(context);
    if (started != nullptr) *started = rc == 0;
    return rc;
  }
  return 0;
}

// Prepares every member before any of them runs. Only data, buffer and value are filled: the sums,
// derivatives and rescale flag keep what the previous step left.
void runLikelihoodThreadStep(LikelihoodThreadStep step, ThreadGroup *group, void *data, void *buffer, int32_t value) {
  uint32_t members = getThreadGroupSize(group);
  for (uint32_t i = 0; i < members; i++) {
    auto *slot = static_cast<LikelihoodThreadSlot *>(getThreadGroupData(group, i));
    // Written only when changed, so that the line stays in the cache of the member that uses it.
    if (slot->data != data) slot->data = data;
    if (slot->buffer != buffer) slot->buffer = buffer;
    if (slot->value != value) slot->value = value;
    setThreadGroupFunction(group, i, step);
  }
  // Each step works on its segment's rows or patterns and its segment's slot only, so a
  // segment may run on whichever member is free.
  runThreadGroupSegments(group);
}

// Only records the count and sets or clears the flag; it starts no threads and does not rebind the
// kernels. A count of 1 clears the flag, so ensureLikelihoodThreads then starts nothing.
void chooseLikelihoodThreadCount(LikelihoodContext *context) {
  if (context == nullptr) return;
  int32_t count = context->settings.nthreads;
  if (count <= 0) {  // auto
    const uint32_t physical = getUsableCoreCount();  // no more than taskset allows
    if (physical == 0) {
      printHooks.warning(0, "The number of processors could not be determined.  You must specify the number of "
                            "threads explicitly (e.g., \"lset nthreads=4;\") if you want to activate "
                            "multithreading.\n");
      count = 1;
    } else {
      count = static_cast<int32_t>(physical);
    }
  }
  context->threadCount = count;
  setLikelihoodFlag(context, kLikeMultithreaded, count > 1);
}

// ---------------------------------------------------------------- previous estimates

double getPreviousRateScaler() { return previousRateScaler; }
void setPreviousRateScaler(double value) { previousRateScaler = value; }
bool werePreviousSubsetRatesEstimated() { return previousSubsetRatesEstimated; }

// Marks estimates as absent with -1. For the rate and frequency arrays only the first element is
// marked, so a reader has to test element 0 before using the others, which keep old numbers.
void resetPreviousEstimates(Model *model) {
  if (model == nullptr) return;
  model->prevTiTv = model->prevKappa = model->prevShape = model->prevPInvar = -1.0;
  model->prevSubsetRate = model->prevOmega = -1.0;
  if (model->prevRates != nullptr) model->prevRates[0] = -1.0;
  if (model->prevFreqs != nullptr) model->prevFreqs[0] = -1.0;
  // Rates that come from a rate set alone are settings, not estimates: they stay.
  bool fromRateSetOnly = model->siteRateSet != nullptr && model->siteRatePartition == nullptr;
  if (!fromRateSetOnly) {
    std::free(model->prevSiteRates);
    model->prevSiteRates = nullptr;
    model->prevSiteRatePartition = nullptr;
    model->prevSiteRatesFlag = 0;
  }
}

namespace {
// Does nothing if either array is missing. Otherwise both must hold at least count values.
void copyEstimated(const double *values, double *saved, uint32_t count) {
  if (values != nullptr && saved != nullptr) std::memcpy(saved, values, sizeof(double) * count);
}

// Resets first and then fills in only what was set to be estimated, so a parameter with a fixed
// value ends up as absent and not with the value of an earlier analysis.
void saveModelEstimates(Model *model, bool subsetRatesEstimated) {
  resetPreviousEstimates(model);
  const ModelParameters &p = model->params;
  if (p.dataKind == kModelCodon) {
    const ModelParameters &c = model->codonParams;
    // Either way of asking, as kappa or as a ratio, is saved in the one form the codon model works
    // with, its kappa.
    if (c.kappa == kEstimateParameter || c.tiTvRatio == kEstimateParameter) model->prevKappa = model->workCodonKappa;
    if (c.rates != nullptr && c.rates[0] == kEstimateParameter) copyEstimated(model->workCodonRates[0], model->prevRates, 6);
    if (model->omega == kEstimateParameter) model->prevOmega = model->workOmega;
  } else {
    uint32_t n = model->stateCount;
    bool nucleotide = p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine;
    if (nucleotide && p.nstKind == kNstTwo && p.tiTvRatio == kEstimateParameter) model->prevTiTv = model->workTiTv;
    // One rate for each unordered pair of states: 4 states give 4 * 3 / 2 = 6 rates.
    if (nucleotide && p.rates != nullptr && p.rates[0] == kEstimateParameter)
      copyEstimated(model->workRates[0], model->prevRates, n * (n - 1) / 2);
    if (p.freqs != nullptr && p.freqs[0] == kEstimateParameter) copyEstimated(model->stateFreqs, model->prevFreqs, n);
  }
  const RateDistribution *rates = model->rateDist;
  bool siteSpecific = rates != nullptr && (rates->flags & kRateSiteSpecific);
  if (siteSpecific && model->estimateSiteRates && rates->rates != nullptr && rates->valueCount > 0) {
    auto *copy = static_cast<double *>(std::malloc(sizeof(double) * rates->valueCount));
    // If memory runs out, the estimates are left out without a message, and the fields stay as the
    // reset left them.
    if (copy != nullptr) {
      std::memcpy(copy, rates->rates, sizeof(double) * rates->valueCount);
      // The reset keeps this array when the rates come from a rate set alone, so it may still be
      // allocated here and would leak without the free.
      std::free(model->prevSiteRates);
      model->prevSiteRates = copy;
      // Only the pointer is copied, unlike the rates, so the partition still has its own owner.
      // This is why the reset clears this field without freeing it.
      model->prevSiteRatePartition = model->siteRatePartition;
      model->prevSiteRatesFlag = 1;
    }
  } else if (!siteSpecific) {
    if (p.gammaShape == kEstimateParameter && rates != nullptr) model->prevShape = rates->gammaShape;
    if (p.pInvar == kEstimateParameter) model->prevPInvar = model->workPInvar;
  }
  if (subsetRatesEstimated) model->prevSubsetRate = model->rateScaler;
}
} // namespace

// The scaler counts as estimated only if user branch lengths were also on, and subset rates only
// if more than one model was in effect. The models are reached through their nextInEffect links,
// so this has to run while that chain is still intact.
void savePreviousEstimates(const LikelihoodContext &context) {
  bool scalerEstimated = context.settings.estRateScaler && hasFlag(context, kLikeUserBranchLengths);
  previousRateScaler = scalerEstimated ? context.globalRateScaler : -1.0;
  bool subsetRates = areSubsetRatesEstimated(context.settings) && context.modelCount > 1;
  previousSubsetRatesEstimated = subsetRates;
  for (Model *m = context.firstModelInEffect; m != nullptr; m = m->nextInEffect) saveModelEstimates(m, subsetRates);
}

// ---------------------------------------------------------------- validity

bool isLikelihoodInitialised() { return likelihoodInitialised; }
void setLikelihoodInitialised(bool valid) { likelihoodInitialised = valid; }
bool areMLDistancesValid() { return mlDistancesValid; }
void setMLDistancesValid(bool valid) { mlDistancesValid = valid; }
bool areAncestralResultsValid() { return ancestralResultsValid; }
void setAncestralResultsValid(bool valid) { ancestralResultsValid = valid; }

void invalidateLikelihoodResults() {
  likelihoodInitialised = false;
  mlDistancesValid = false;
  ancestralResultsValid = false;
  invalidateCachedTreeScore();
}

// The estimates of trees scored before are out of date: the ML distances follow them.
void clearLikelihoodEstimatesValid() { mlDistancesValid = false; }

// ---------------------------------------------------------------- formatting

void formatParameterValue(bool parenthesised, double x, char *buffer, int size) {
  // For example, 0.5 becomes 0.500000 and then 0.5, 2 becomes 2.000000 and then 2.0, and a
  // parenthesised 0.25 becomes (0.25).
  char number[64];
  std::snprintf(number, sizeof number, parenthesised ? "%6.4f" : "%8.6f", x);
  // Trailing zeros go, but a digit stays after the point.
  char *point = std::strchr(number, '.');
  // Infinity and not-a-number print without a point, and so does a huge value cut off by the
  // buffer; these are left untrimmed.
  if (point != nullptr) {
    char *end = number + std::strlen(number) - 1;
    while (end > point + 1 && *end == '0') *end-- = '\0';
  }
  if (parenthesised) std::snprintf(buffer, static_cast<size_t>(size), "(%s)", number);
  else std::snprintf(buffer, static_cast<size_t>(size), "%s", number);
}

void printParameterValue(bool parenthesised, double x) {
  char text[80];
  formatParameterValue(parenthesised, x, text, sizeof text);
  printHooks.print(" %8s", text);
}

// Takes 2 and the whole part of log10(x) from the digits, then limits the result to 1 to 5. With 8
// digits and x = 12345.6 the logarithm is about 4.09, so 8 - 2 - 4 = 2 decimals. A digits value of
// 0 stands for 32, which comes down to 8 under single precision. Zero or negative x counts as
// magnitude 0.
int getLikelihoodDecimals(int digits, double x, bool singlePrecision) {
  int d = digits == 0 ? 32 : digits;
  if (singlePrecision && d > 8) d = 8;
  double magnitude = x > 0 ? std::log10(x) : 0.0;
  int result = d - 2 - static_cast<int>(std::trunc(magnitude));
  if (result > 5) return 5;
  if (result < 1) return 1;
  return result;
}

void getLikelihoodScoreDigits(int32_t scoreDigits, bool single, int *digits, int *decimals) {
  if (scoreDigits > 0) {
    *digits = scoreDigits;
    *decimals = 2147483647;
    return;
  }
  *digits = single ? 8 : 14;
  *decimals = single ? 3 : 5;
}

// The frequencies are in the order A, C, G, T, and f is the transition part, A with G plus C with
// T. With equal frequencies f is 0.125, and a ratio of 2 gives kappa 2 * 0.25 / 0.125 = 4, or in
// the F84 form (0.25 * 2 - 0.125) / 0.25 = 1.5. The divisors must not be zero: f in the first
// form, and both A + G and C + T in the second.
double convertTiTvRatioToKappa(const double freqs[4], bool f84, double ratio) {
  double a = freqs[0], c = freqs[1], g = freqs[2], t = freqs[3];
  double f = a * g + c * t;
  if (!f84) return ratio * (a + g) * (c + t) / f;
  return ((a * c + a * t + c * g + t * g) * ratio - f) / (a * g / (a + g) + c * t / (c + t));
}

// The inverse of convertTiTvRatioToKappa for the same frequencies and the same f84 value. With
// equal frequencies, kappa 4 gives 4 * 0.125 / 0.25 = 2, and an F84 kappa of 1.5 gives (0.375 +
// 0.125) / 0.25 = 2.
double convertKappaToTiTvRatio(const double freqs[4], bool f84, double kappa) {
  double a = freqs[0], c = freqs[1], g = freqs[2], t = freqs[3];
  double f = a * g + c * t;
  if (!f84) return kappa * f / ((a + g) * (c + t));
  return (kappa * (a * g / (a + g) + c * t / (c + t)) + f) / (a * c + a * t + c * g + t * g);
}
