// Loading the lset settings into the likelihood context and deciding whether the previous
// initialisation still holds; the per-thread work storage and thread segments of a
// pattern-data record; the compact tip state codes.
#include "likelihood/ml_initialisation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/thread_pool.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "data/ry_coding.h"
#include "distance/distance_tree_score.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_ancestral_states.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_score_cache.h"

namespace {

// What the last successful initialisation ran under: its settings and what it derived from them.
struct SavedInitialisation {
  // A full copy, so compareWithSaved still sees the old values after the context has been loaded
  // with new ones.
  LikelihoodSettings settings;
  // Loaded contexts are numbered from 1, so the 0 of an empty record matches none of them.
  uint64_t contextSerial = 0;
  bool modelFromSettings = false;
  uint32_t flags = 0;
  int32_t threadCount = 0;
  double rescaleThreshold = 0;
  int32_t passLimit = 0;
  double branchLengthTolerance = 0;
  // getDataChangeCount() at the time of saving; loadLikelihoodSettings compares it before it calls
  // compareWithSaved.
  uint64_t dataChangeCount = 0;
  bool present = false;
};
SavedInitialisation saved;
// Incremented before use, which keeps 0 free to mean a context that has no number yet.
uint64_t lastContextSerial = 0;

// States of the data as the vector test sees them.
uint32_t dataStateCount(DataSet *ds) {
  // A count of 0 fails the width test in loadLikelihoodSettings, so no data set means no vector
  // processing.
  if (ds == nullptr) return 0;
  if (isNucleotideDataType(ds->dataType)) return isRYCoded(ds) ? 2 : 4;
  if (ds->dataType == kDataTypeProtein) return 20;
  return getStateSymbolCount(ds);
}

bool treesInMemoryRooted(const DataSet *ds) {
  return ds != nullptr && ds->treeBuffer != nullptr && areTreesRooted(ds->treeBuffer);
}

// Keep drops nothing; Minor drops the cached tree score and the distances but leaves the
// initialisation standing; Invalidate drops the likelihood results and, when the pattern settings
// changed too, the patterns.
enum class Validity { Keep, Minor, Invalidate };

// The first difference found decides, so every test that gives Invalidate has to stand before
// those that give Minor; a Minor test moved up would hide a change that needs a new
// initialisation. The context must already carry its new values and flags, and the saved record
// must be present.
Validity compareWithSaved(const LikelihoodContext *c) {
  const SavedInitialisation &p = saved;
  const LikelihoodSettings &o = c->settings, &s = saved.settings;
  constexpr uint32_t kMajorBits = kLikeConditioned | kLikePuzzling | kLikeMLDistanceMode | kLikeDistanceStarts;
  // The engine's storage and patterns were set up for another analysis.
  if (c->serial != p.contextSerial || c->modelFromSettings != p.modelFromSettings) return Validity::Invalidate;
  // The exclusive or leaves the bits that differ, and the mask keeps those that change what is
  // computed.
  if ((c->flags ^ p.flags) & kMajorBits) return Validity::Invalidate;
  if (c->flags & kLikeDistanceStarts) {
    // The distance matrix behind the starting lengths must still fit the data (checked when
    // the starts are built, which follows a new initialisation).
    if (c->distanceScoring == nullptr) return Validity::Invalidate;
  }
  if ((c->flags ^ p.flags) & (kLikeRescaling | kLikeMultithreaded)) return Validity::Invalidate;
  // The thread count matters only with multithreading on; the test above has already made sure
  // that both sides agree on that bit.
  if ((c->flags & kLikeMultithreaded) && c->threadCount != p.threadCount) return Validity::Invalidate;
  if ((c->flags ^ p.flags) & kLikeRooted) return Validity::Invalidate;
  if (o.mlDistforLS != s.mlDistforLS || o.blopt != s.blopt || o.mkStateSpace != s.mkStateSpace ||
      o.nonSeq != s.nonSeq)
    return Validity::Invalidate;
  // Other models or patterns: another model partition, however it was chosen, or any setting
  // the models are built from (settings handed over as values come without lset's hooks).
  if (!sameModelSettings(o, s)) return Validity::Invalidate;

  // The settings in this block matter only to a stored score. Without one, a change in them alone
  // falls through and can still end as Keep.
  bool cachedScore = getCachedTreeNumber() != 0;
  if (cachedScore) {
    if (c->rescaleThreshold != p.rescaleThreshold) return Validity::Minor;
    // The limit itself is compared only while it is in use: changing approxLim with useApproxLim
    // off in both settings costs nothing.
    if (o.useApproxLim != s.useApproxLim || (o.useApproxLim && o.approxLim != s.approxLim)) return Validity::Minor;
    // A stored score is not enough when ancestral states are requested: their results must also be
    // valid and made under the same reconstruction options.
    if (isAncestralReconstructionRequested() &&
        (!areAncestralResultsValid() || o.recon != s.recon || o.allProbs != s.allProbs))
      return Validity::Minor;
    if (o.bfgsM != s.bfgsM || o.bfgsFactor != s.bfgsFactor || o.bfgsTol != s.bfgsTol) return Validity::Minor;
  }
  // These are compared with or without a cached score, since the Minor outcome also drops the
  // maximum-likelihood distances.
  if (c->passLimit != p.passLimit || c->branchLengthTolerance != p.branchLengthTolerance ||
      o.brentEps != s.brentEps || o.brentT != s.brentT || o.praxisTol != s.praxisTol || o.maxBrlen != s.maxBrlen ||
      o.startVals != s.startVals || ((c->flags ^ p.flags) & (kLikeBranchTransforms | kLikeClockTimeTransforms)))
    return Validity::Minor;
  return Validity::Keep;
}

} // namespace

// Runs in dependent steps: plain values, then the flag word, then precision and the tolerances
// that follow from it, then the transformations, and last the comparison with the saved
// initialisation, which reads all of these. It allocates no work storage itself; it only decides
// what earlier work remains valid.
void loadLikelihoodSettings(LikelihoodContext *context, const LikelihoodSettings &settings, bool mlDistanceMode,
                            bool distanceStarts) {
  context->settings = settings;
  // The number is given once and kept on later loads, which is how compareWithSaved knows that the
  // same context has come back.
  if (context->serial == 0) context->serial = ++lastContextSerial;
  const LikelihoodSettings &o = context->settings;
  DataSet *ds = getActiveDataSet();
  // 1. Values.
  context->startLengthMethod = o.initBrLenMethod;
  context->branchLengthOptimizer = o.blopt;
  context->arbitraryStartLength = o.initArbBrLen;
  context->approximationLimit = o.approxLim;
  context->lineSearchTolerance = o.brentEps;
  context->lineSearchAbsTolerance = o.brentT;
  context->praxisTolerance = o.praxisTol;
  context->passLimit = o.maxPass;
  context->clockParameterisation = o.paramClock;
  // The numbering is reversed here: setting 1 is stored as 0, and it is the stored 0 that turns on
  // kLikeLbfgsbOptimizer below.
  context->multiDimOptimizer = o.optimizer == 1 ? 0 : 1;  // keywords "Praxis", "LBFGS"
  // A negative setting selects the default of 5.
  context->lbfgsMemory = o.bfgsM < 0 ? 5 : o.bfgsM;
  context->globalRateScaler = o.UCM ? -1.0 : o.userRateScaler;

  // 2. Flags from the settings; the puzzling bits are kept as their owner set them.
  uint32_t flags = context->flags & (kLikePuzzling | kLikePuzzleApproximate);
  // Worked out before the flags because it also rules out the approximation limit here and single
  // precision further down.
  bool conditioned = isConditionedOnVariability(ds, o.condVar);
  // Only turns bits on. That is enough because the word starts with nothing but the puzzling bits,
  // so a false condition leaves its bit clear.
  auto set = [&flags](uint32_t mask, bool on) {
    if (on) flags |= mask;
  };
  set(kLikeConditioned, conditioned);
  set(kLikeRooted, treesInMemoryRooted(ds) && (o.clock || o.userBrLens));
  set(kLikeClock, o.clock);
  set(kLikeMultiDimBranches, o.clock || o.blopt == 2);
  set(kLikeMLDistanceMode, mlDistanceMode);
  set(kLikeDistanceStarts, distanceStarts);
  // While puzzling, only the puzzle command's own choice allows the approximation.
  bool puzzling = (flags & kLikePuzzling) != 0;
  set(kLikeApproxLimit, o.useApproxLim && (o.initBrLenMethod == 0 || o.initBrLenMethod == 1) && !conditioned &&
                            (!puzzling || (flags & kLikePuzzleApproximate)));
  set(kLikeAdjustApproxLimit, (flags & kLikeApproxLimit) && o.adjustAppLim);
  set(kLikeLogIterations, o.logIter && !mlDistanceMode);
  set(kLikeUserBranchLengths, o.userBrLens || o.UCM);
  set(kLikeModelPartition, !o.modelPartition.empty());
  set(kLikeLbfgsbOptimizer, context->multiDimOptimizer == 0);
  // Multithreading is chosen again by the initialisation; its bit is kept for the comparison.
  flags |= context->flags & kLikeMultithreaded;
  // Replaces the whole word, so bits not gathered above are lost. The vector, precision,
  // rescaling, accelerator and transformation bits are therefore set one by one after this line,
  // and must stay after it.
  context->flags = flags;
  resetApproxLimitFactor(*context);

  // 3. Vector processing.
  // Characters conditioned on variability are scored in double precision: the divisor
  // 1 - P(constant character) is about the sum of the branch lengths when they are short, and
  // in single precision P(constant) near 1 leaves it no digits (-lnL 5.5 instead of 18.4 on
  // four taxa with branches of 1e-8).
  bool single = o.precision == 1 && !mlDistanceMode && !conditioned;
  uint32_t n = dataStateCount(ds);
  // A 16-byte vector holds four floats or two doubles.
  uint32_t width = single ? 4 : 2;
  // The states must fill whole vectors. Four nucleotides or 20 amino acids pass in both
  // precisions, two R/Y states pass only in double precision (2 % 2 is 0, but 2 is below 4), and
  // three states pass in neither.
  bool vectorOk = o.vectorize && n >= width && n % width == 0 &&
                  !(isConditioningApplicable(ds, o.condVar) && o.mkStateSpace == 0);
  setLikelihoodFlag(context, kLikeVectorProcessing, vectorOk);

  // 4. Precision, threshold and tolerances.
  setLikelihoodFlag(context, kLikeSinglePrecision, single);
  setRescalingThreshold(*context, o.clRescale);
  // Each precision has its own tolerance setting. The chosen value is saved with the
  // initialisation, so a change in it is noticed by compareWithSaved.
  context->branchLengthTolerance = single ? o.spToler : o.dpToler;
  context->minimumBranchLength = 1e-8;
  context->maximumBranchLength = o.maxBrlen;
  setLikelihoodFlag(context, kLikeRescaling, o.clRescale > 0);
  // 1000 is the one value that leaves the accelerator unrequested.
  setLikelihoodFlag(context, kLikeAcceleratorRequested, o.useBeagle != 1000);
  // Zero asks for a default, the square root of the machine epsilon: about 3.5e-4 in single and
  // 1.5e-8 in double precision. Only the context's value is replaced; the copied setting stays 0,
  // and that is what later comparisons read.
  if (context->lineSearchTolerance == 0)
    context->lineSearchTolerance = single ? std::sqrt(static_cast<double>(FLT_EPSILON)) : std::sqrt(DBL_EPSILON);

  // 5. Transformations.
  setLikelihoodFlag(context, kLikeClockTimeTransforms, o.clock && o.timesTransform);
  // A clock rules these transformations out and blTransform forces them. Otherwise useDecomp
  // decides which test applies: with it, the optimiser stored as 1 is needed; without it, the
  // multidimensional branch flag, which in the absence of a clock means blopt is 2.
  bool transforms = !o.clock && (o.blTransform || (o.useDecomp ? context->multiDimOptimizer == 1
                                                                : (context->flags & kLikeMultiDimBranches) != 0));
  setLikelihoodFlag(context, kLikeBranchTransforms, transforms);
  // Comes after the last flag change in this function, so that the switches are bound to the final
  // flags.
  bindKernelSwitches(*context);

  // 6. Validity of the previous initialisation.
  bool weightsSame = saved.present && saved.dataChangeCount == getDataChangeCount();
  // Starts at the strictest outcome: a comparison is made only when an initialisation exists and
  // the data have not changed since it was saved.
  Validity validity = Validity::Invalidate;
  if (isLikelihoodInitialised() && weightsSame) validity = compareWithSaved(context);
  if (validity == Validity::Keep) return;
  if (validity == Validity::Minor) {
    invalidateCachedTreeScore();
    setMLDistancesValid(false);
    return;
  }
  invalidateLikelihoodResults();
  // Patterns outlive a new initialisation when the context, the source of its models, the pattern
  // settings and the conditioning bit are all as saved. A change of, say, the branch length
  // optimiser thus rebuilds the engine without giving up the patterns.
  bool samePartition = saved.present && saved.contextSerial == context->serial &&
                       saved.modelFromSettings == context->modelFromSettings && samePatternSettings(saved.settings, o) &&
                       ((saved.flags ^ context->flags) & kLikeConditioned) == 0;
  if (!samePartition) invalidatePatterns(true);
}

// To be called once an initialisation has succeeded. It copies from the context rather than from
// the settings alone, because the thread count and the multithreading bit are chosen during
// initialisation.
void saveLikelihoodInitialisation(const LikelihoodContext *context) {
  saved.settings = context->settings;
  saved.contextSerial = context->serial;
  saved.modelFromSettings = context->modelFromSettings;
  saved.flags = context->flags;
  saved.threadCount = context->threadCount;
  saved.rescaleThreshold = context->rescaleThreshold;
  saved.passLimit = context->passLimit;
  saved.branchLengthTolerance = context->branchLengthTolerance;
  saved.dataChangeCount = getDataChangeCount();
  saved.present = true;
}

// With present false again, the next load takes the Invalidate path and drops the patterns as
// well.
void forgetLikelihoodInitialisation() { saved = SavedInitialisation{}; }

// ---------------------------------------------------------------- work storage

namespace {
// Returns count separate zeroed blocks, each with its rows padded to 16 bytes, or null with
// everything already obtained released. The caller owns the result and gives it back through
// freeMatrices with the same count.
template <typename T> T **allocateMatrices(uint32_t count, uint32_t rows, uint32_t cols) {
  auto **matrices = static_cast<T **>(std::calloc(count, sizeof(T *)));
  if (matrices == nullptr) return nullptr;
  // Rounds up to whole vectors so that each row starts on a 16-byte boundary: three doubles take
  // 24 bytes and get 32.
  size_t rowBytes = ((sizeof(T) * cols + 15) / 16) * 16;
  for (uint32_t i = 0; i < count; i++) {
    void *block = nullptr;
    // At least one row is requested even when rows is 0. On failure only the blocks before i
    // exist, so the loop below stops there.
    if (posix_memalign(&block, 16, rowBytes * std::max<uint32_t>(rows, 1)) != 0) {
      for (uint32_t j = 0; j < i; j++) std::free(matrices[j]);
      std::free(matrices);
      return nullptr;
    }
    // posix_memalign leaves the block's contents undefined.
    std::memset(block, 0, rowBytes * std::max<uint32_t>(rows, 1));
    matrices[i] = static_cast<T *>(block);
  }
  return matrices;
}
// Takes the pointer by reference and sets it to null, so a second call does nothing.
template <typename T> void freeMatrices(T **&matrices, uint32_t count) {
  if (matrices == nullptr) return;
  for (uint32_t i = 0; i < count; i++) std::free(matrices[i]);
  std::free(matrices);
  matrices = nullptr;
}
} // namespace

// Returns 0, or 1 after a reported error. The old storage is released first, so the record must be
// zero-initialised before its first use, and after a failure it holds neither old nor new arrays.
int allocateEngineWork(EngineWork *work, uint32_t threads, uint32_t states, uint32_t rows, uint32_t categories,
                       uint32_t matrices, uint32_t patterns, uint32_t taxa, bool singlePrecision,
                       bool vectorProcessing) {
  freeEngineWork(work);
  uint32_t t = std::max<uint32_t>(threads, 1);
  uint32_t m = std::max({categories, matrices, 1u});
  // The wide arrays are sized for whichever is larger: 4 categories on 8 threads give 8, 16
  // categories on 8 threads give 16.
  uint32_t wide = std::max(categories, t);
  // What the analysis will hold, reckoned before any of it is allocated: these work arrays and
  // a conditional-likelihood vector (every pattern, state and category) per node. Beyond the
  // computer's memory it could only page for minutes and fail.
  {
    const uint64_t width = singlePrecision ? 4 : 8;
    // Columns are rounded up as vectors need them, to an even number for doubles and a multiple of
    // four for floats: 61 states count as 62 and 64. With 4 rows and 4 states this gives 384
    // bytes, plus 192 in single precision. Widening the first factor keeps the products in 64
    // bits.
    const uint64_t matrixSet = uint64_t{rows} * ((states + 1) & ~1u) * 8 * 3 +
                               (singlePrecision ? uint64_t{rows} * ((states + 3) & ~3u) * 4 * 3 : 0);
    const uint64_t workBytes = uint64_t{t} * m * matrixSet + uint64_t{wide + 3 * t} * rows * states * 8 +
                               uint64_t{t} * pruningScratchDoubles(rows, states, m) * 8;
    // For example, 100 taxa, 1000 patterns, 4 states and 4 categories in double precision need 102
    // * 1000 * 4 * 4 * 8 bytes, about 12 MB.
    const uint64_t vectorBytes = (uint64_t{taxa} + 2) * patterns * states * categories * width;
    const uint64_t available = getPhysicalMemoryBytes();
    // A reported memory size of 0 skips the check instead of refusing every analysis.
    if (available && workBytes + vectorBytes > available) {
      printHooks.error(0, "This likelihood analysis needs about %llu MB of memory, more than this computer has (%llu "
                          "MB).\tReduce the number of rate categories ('NCat') or of characters.",
                       static_cast<unsigned long long>((workBytes + vectorBytes) >> 20),
                       static_cast<unsigned long long>(available >> 20));
      return 1;
    }
  }
  // Stored before the first allocation, because freeEngineWork walks the arrays by these counts
  // when a later step fails halfway.
  work->threadCount = t;
  work->matrixCount = m;
  work->wideCount = wide;
  work->rowCount = rows;
  work->stateCount = states;
  // Each stage runs only while this holds, so the first failure skips the rest and reaches the
  // single cleanup at the end. The outer arrays come from calloc, so slots not yet filled are null
  // and can be told apart.
  bool ok = true;
  work->workA = static_cast<double ***>(std::calloc(t, sizeof(double **)));
  work->workB = static_cast<double ***>(std::calloc(t, sizeof(double **)));
  ok = work->workA != nullptr && work->workB != nullptr;
  for (uint32_t i = 0; ok && i < t; i++) {
    work->workA[i] = allocateMatrices<double>(1, rows, states);
    work->workB[i] = allocateMatrices<double>(1, rows, states);
    ok = work->workA[i] != nullptr && work->workB[i] != nullptr;
  }
  if (ok) {
    work->transitionWork = static_cast<BranchMatrixSet **>(std::calloc(size_t{t} * m, sizeof(BranchMatrixSet *)));
    ok = work->transitionWork != nullptr;
    for (uint32_t i = 0; ok && i < t * m; i++)
      ok = (work->transitionWork[i] = createBranchMatrixSet(rows, states, singlePrecision)) != nullptr;
  }
  if (ok) {
    // Through the memory layer, which reports a failure as every other one.
    const uint64_t stride = pruningScratchDoubles(rows, states, m);
    // The size is checked before the multiplication is used. All threads share one block of t *
    // stride doubles, and the stride is recorded only once the block exists.
    work->kernelScratch = checkArraySize(uint64_t{t} * stride, sizeof(double)) == 0
                              ? static_cast<double *>(allocateMemoryAligned(uint64_t{t} * stride * sizeof(double),
                                                                            kAlignCacheLineRounded))
                              : nullptr;
    ok = work->kernelScratch != nullptr;
    if (ok) work->kernelScratchStride = stride;
  }
  // Single precision gets float arrays whether or not vectors are used; double precision gets its
  // extra arrays only for vector processing. The two groups are never both allocated.
  if (ok && (singlePrecision || vectorProcessing)) {
    if (singlePrecision) {
      work->singleWideWork = static_cast<float ***>(std::calloc(wide, sizeof(float **)));
      work->singleWork = static_cast<float ***>(std::calloc(t, sizeof(float **)));
      ok = work->singleWideWork != nullptr && work->singleWork != nullptr;
      for (uint32_t i = 0; ok && i < wide; i++) ok = (work->singleWideWork[i] = allocateMatrices<float>(1, rows, states));
      for (uint32_t i = 0; ok && i < t; i++) ok = (work->singleWork[i] = allocateMatrices<float>(1, rows, states));
    } else {
      work->vectorWideWork = static_cast<double ***>(std::calloc(wide, sizeof(double **)));
      work->vectorWork = static_cast<double ***>(std::calloc(t, sizeof(double **)));
      ok = work->vectorWideWork != nullptr && work->vectorWork != nullptr;
      for (uint32_t i = 0; ok && i < wide; i++) ok = (work->vectorWideWork[i] = allocateMatrices<double>(1, rows, states));
      for (uint32_t i = 0; ok && i < t; i++) ok = (work->vectorWork[i] = allocateMatrices<double>(1, rows, states));
    }
  }
  if (ok) {
    // At least one element is requested because calloc may return null for a size of zero, which
    // would be taken here as a lack of memory.
    work->patternWork = static_cast<double *>(std::calloc(std::max<uint32_t>(patterns, 1), sizeof(double)));
    work->taxonWork = static_cast<double *>(std::calloc(std::max<uint32_t>(2 * taxa, 1), sizeof(double)));
    ok = work->patternWork != nullptr && work->taxonWork != nullptr;
  }
  if (!ok) {
    freeEngineWork(work);
    printHooks.error(0, "Out of memory: the likelihood work storage could not be allocated.");
    return 1;
  }
  return 0;
}

// Works on a complete, partly filled or already emptied record: pointers are tested and then
// cleared, so repeated calls are harmless. The segment fields set by splitPatternsIntoSegments are
// left alone.
void freeEngineWork(EngineWork *work) {
  if (work == nullptr) return;
  // Generic so that it serves both float and double arrays. The count must be the one the outer
  // array was allocated with, wideCount for the wide arrays and threadCount for the others.
  auto freeSet = [](auto ***&sets, uint32_t count) {
    if (sets == nullptr) return;
    for (uint32_t i = 0; i < count; i++)
      if (sets[i] != nullptr) freeMatrices(sets[i], 1);
    std::free(sets);
    sets = nullptr;
  };
  freeSet(work->workA, work->threadCount);
  freeSet(work->workB, work->threadCount);
  freeSet(work->singleWideWork, work->wideCount);
  freeSet(work->singleWork, work->threadCount);
  freeSet(work->vectorWideWork, work->wideCount);
  freeSet(work->vectorWork, work->threadCount);
  if (work->transitionWork != nullptr) {
    for (uint32_t i = 0; i < work->threadCount * work->matrixCount; i++) freeBranchMatrixSet(work->transitionWork[i]);
    std::free(work->transitionWork);
    work->transitionWork = nullptr;
  }
  work->kernelScratch = static_cast<double *>(freeMemory(work->kernelScratch));
  work->kernelScratchStride = 0;
  std::free(work->patternWork);
  std::free(work->taxonWork);
  work->patternWork = work->taxonWork = nullptr;
  // Cleared last, since the loops above still need them.
  work->threadCount = work->matrixCount = work->wideCount = 0;
}

// Only records the division; nothing is allocated. There is at least one segment and, when there
// are patterns, no more segments than patterns: 3 patterns on 8 threads give 3 segments. A single
// segment takes all patterns and has a length of at least 1.
void splitPatternsIntoSegments(EngineWork *work, uint32_t patterns, uint32_t threads) {
  uint32_t t = std::max<uint32_t>(threads, 1);
  if (patterns > 0 && patterns < t) t = patterns;
  work->segmentCount = t;
  work->patternsPerSegment = t > 1 ? threadChunkSize(patterns, t) : std::max<uint32_t>(patterns, 1);
}

// ---------------------------------------------------------------- tip state codes

int buildTipStateCodes(const DataSet *dataSet, int taxonIndex, TreeNode *node, PatternData *patternData, bool quiet) {
  // Writes one byte per pattern into the tip's row: a state, n for missing, or a number above n
  // for a combination of states. Those higher numbers are the tip's own, in order of first
  // appearance, so they mean nothing without its code list.
  const PatternSet *set = patternData->patternSet;
  const uint32_t n = patternData->stateCount;
  const uint32_t patterns = patternData->patternCount;
  uint8_t *row = getTipStateRow(node);
  uint8_t *codes = getTipCodeList(node);
  if (row == nullptr) return 1;
  // A node without a taxon is missing at every pattern; buildAllTipStateCodes uses this for the
  // root entry.
  if (taxonIndex < 0 || set == nullptr) {
    std::memset(row, static_cast<int>(n), patterns);
    return 0;
  }
  // The pattern set's codes: 0..n-1 one state, n missing, above n a combination of states.
  const uint8_t *cells = getPatternRow(set, static_cast<uint32_t>(taxonIndex));
  if (cells == nullptr) return 1;
  // Indexed by the pattern set's code, giving the tip's own number for it; 0xff marks a code not
  // met yet.
  uint8_t codeOf[256];
  std::memset(codeOf, 0xff, sizeof codeOf);
  uint32_t distinct = 0;
  bool anySingle = false;
  // Read once: the codes written are bytes, which the compiler must otherwise take to change
  // the records at every pattern.
  const uint32_t *sourcePattern = patternData->sourcePattern;
  const uint32_t setPatterns = set->patternCount;
  // Including n == 0 here also keeps the remainder below from dividing by zero. With fixed states
  // and n = 4, conditioning pattern 6 gets state 2.
  const bool localStates = patternData->variableStateSpaces || n == 0;
  for (uint32_t p = 0; p < patterns; p++) {
    uint32_t source = sourcePattern != nullptr ? sourcePattern[p] : p;
    uint32_t cell;
    // No site behind it: a conditioning pattern. Under fixed state spaces pattern s has every
    // tip in state s; under variable ones each group's pattern has every tip in local state 0.
    if (source >= setPatterns) cell = localStates ? 0 : p % n;
    else cell = cells[source];
    // Single states and missing keep their codes, but only a single state counts as data.
    if (cell <= n) {
      row[p] = static_cast<uint8_t>(cell);
      anySingle = anySingle || cell < n;
      continue;
    }
    // With n = 4, a first combination coded 9 becomes 5 and is listed at index 0; a later 7
    // becomes 6 at index 1; another 9 gets 5 again. A row value v above n is thus found in the
    // list at v - n - 1.
    uint8_t &code = codeOf[cell & 0xff];
    if (code == 0xff) {
      code = static_cast<uint8_t>(n + 1 + distinct);
      if (codes != nullptr) codes[distinct] = static_cast<uint8_t>(cell);
      distinct++;
    }
    row[p] = code;
  }
  // Combinations of states do not count, so a tip that has only those and missing cells is refused
  // as well. The quiet option suppresses the message, not the failure.
  if (!anySingle && patterns > 0) {
    if (!quiet)
      printHooks.error(814, "Taxon \"%s\" (%d) has no data.\tYou must delete taxa with all-missing data in order to "
                            "perform the desired analysis.",
                       getTaxonName(dataSet, static_cast<uint32_t>(taxonIndex)),
                       static_cast<int>(getTaxonNumber(dataSet, static_cast<uint32_t>(taxonIndex))));
    return 1;
  }
  return 0;
}

// Tip t of the tree stands for active taxon t, so the tree must have a tip for each of them. The
// first failure ends the loop with the rows of the earlier tips already written.
int buildAllTipStateCodes(const LikelihoodContext &context, PatternData *patternData, const DataSet *dataSet,
                          Tree *tree, bool quiet) {
  if (tree == nullptr || dataSet == nullptr) return 1;
  bool rooted = (context.flags & kLikeRooted) != 0;
  // A rooted tree's nodes[0] is given a row like a tip's, filled with missing, so it adds no data
  // of its own.
  if (rooted && buildTipStateCodes(dataSet, -1, &tree->nodes[0], patternData, quiet) != 0) return 1;
  for (uint32_t t = 0; t < dataSet->activeTaxonCount; t++)
    if (buildTipStateCodes(dataSet, static_cast<int>(t), &tree->tips[t], patternData, quiet) != 0) return 1;
  return 0;
}

// Clearing distanceScoring makes a repeated call harmless, and it also makes compareWithSaved ask
// for a new initialisation whenever distance-based starting lengths are in use.
void releaseParameterSets(LikelihoodContext *context) {
  if (context == nullptr) return;
  clearParameterSet(&context->primarySet);
  clearParameterSet(&context->startValueSet);
  delete context->distanceScoring;
  context->distanceScoring = nullptr;
  clearModelsInEffect(context);
}
