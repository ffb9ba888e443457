// The steps of ML initialisation that bring the models, patterns, work storage, threads,
// kernels and tip codes in line with the settings, and their release; the per-tree
// preparation and the reduced patterns of a pair of taxa.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/eigen_system.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/thread_pool.h"
#include "data/analysis_services.h"
#include "data/data_events.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "distance/distance_calculation.h"
#include "distance/distance_tree_score.h"
#include "distance/distance_types.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/decomposition_engine.h"
#include "lang/command_table.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_ancestral_states.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/parsimony_start_values.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/subtree_insertion.h"
#include "trees/tree.h"
#include "trees/tree_score_cache.h"

namespace {

constexpr int32_t kCodonMtype = 2;  // mtype keywords "Dna", "AA", "codon"

int failInitialisation(LikelihoodContext &context) {
  releaseLikelihoodAnalysis(&context, false);
  return isInterruptPending() ? 2 : 1;
}

} // namespace

int prepareDistanceStarts(LikelihoodContext *context, DataSet *dataSet) {
  DistanceMatrix matrix;
  // On the analysis's thread group (the same distances on any number of threads), started for
  // them where it is not running yet and the matrix is large enough to be split, and then
  // stopped again.
  bool started = false;
  if (!context->settings.useDecomp && pairDistancesWorthThreads(dataSet->activeTaxonCount, dataSet->charCount))
    ensureLikelihoodThreads(*context, &started);
  const DistanceRateVariation rates = likelihoodStartDistanceRates(context->settings);
  const int rc = computeDistanceMatrix(
      dataSet, likelihoodStartDistanceType(context->settings, dataSet), false, true, matrix, context->threadGroup,
      context->settings.clock ? DistancePurpose::ClockStarts : DistancePurpose::LeastSquaresStarts, nullptr, nullptr,
      &rates);
  if (started) stopLikelihoodThreads(*context);
  if (rc != 0) return 1;
  delete context->distanceScoring;
  context->distanceScoring = newDistanceScoring(std::move(matrix), false).release();
  if (context->distanceScoring == nullptr) return 1;
  // Weighted least squares (dset power, lsWts) needs its pair weights before the first fit.
  return checkDistanceWeights(*context->distanceScoring, true) != 0 ? 1 : 0;
}

bool startLengthsFromDistances(const LikelihoodSettings &settings) {
  return settings.initBrLenMethod == 1 || settings.clock;
}

DistanceRateVariation likelihoodStartDistanceRates(const LikelihoodSettings &settings) {
  DistanceRateVariation v;  // equal rates, no invariable sites
  constexpr int32_t kGammaRates = 1;
  if (settings.rates == kGammaRates) {
    v.gammaRates = true;
    v.shape = settings.estGammaShape ? 0.5 : settings.userGammaShape;
  } else if (settings.rates != 0 && (settings.estPInvar || settings.userPInvar != 0.0)) {
    // Site-specific rates have no shape: the invariable sites stand in, half the stored
    // proportion when it is to be estimated, their frequencies from all sites.
    v.pInvar = settings.estPInvar ? 0.5 * settings.userPInvar : settings.userPInvar;
  }
  return v;
}

int32_t likelihoodStartDistanceType(const LikelihoodSettings &settings, const DataSet *dataSet) {
  if (settings.mlDistforLS) return kDistanceML;
  return isConditionedOnVariability(dataSet, settings.condVar) ? kDistanceP : kDistanceJC;
}

// Segments a thread of the likelihood's thread group.
constexpr uint32_t kSegmentsPerThread = 1;

int initializeML(LikelihoodContext &context, const LikelihoodSettings &settings, bool resetFirst,
                 bool mlDistanceMode, bool distanceStarts, bool allowEmptyTaxa, Tree *tree) {
  // 1. The data and the pattern data of the data kind.
  DataSet *dataSet = getActiveDataSet();
  if (dataSet == nullptr) return 1;
  PatternData *data = settings.mtype == kCodonMtype ? getCodonPatternData() : getGeneralPatternData();
  if (data == nullptr) return 1;
  setCurrentPatternData(data);
  context.patternData = data;
  if (resetFirst) invalidateLikelihoodResults();
  if (currentCriterion() == 1) releasePackedData(dataSet);

  // 2. Conditioning asked for with constant characters present.
  if (settings.condVar == 1 && !isConditionedOnVariability(dataSet, settings.condVar)) {
    printHooks.error(0, "The option to condition likelihoods on character variability was requested, but constant "
                        "characters (sites) are present in the active data matrix.\tEither turn off conditioning "
                        "('lset condvar=no;') or exclude constant sites ('exclude constant;').");
    return failInitialisation(context);
  }

  // 3. Settings and tree.
  loadLikelihoodSettings(&context, settings, mlDistanceMode, distanceStarts);
  const LikelihoodSettings &o = context.settings;
  setLikelihoodTree(&context, tree);

  // 4. Nothing changed since the last initialisation.
  if (isLikelihoodInitialised()) {
    saveLikelihoodInitialisation(&context);
    if (isAncestralReconstructionRequested() && !data->ancestral && allocateAncestralStorage(data, o.allProbs) != 0)
      return failInitialisation(context);
    return 0;
  }

  // 5. Start again from the models.
  releaseParameterSets(&context);
  invalidateCachedTreeScore();
  releaseLikelihoodStorage(false, false);
  clearEmpiricalFrequencyFlags(data);  // the models are prepared anew: their frequencies too
  if (setModelPartition(context, dataSet) != 0) return failInitialisation(context);
  if (o.UCM) setGlobalRateScaler(context, -1.0);

  // 6. Each model for the data; conditioning rules; rate categories.
  bool conditioned = (context.flags & kLikeConditioned) != 0;
  bool anyCodon = false;
  for (Model *m = getFirstModelInEffect(context); m != nullptr; m = getNextModelInEffect(m)) {
    if (prepareModelForData(m, o, false, dataSet, dataSet->dataType) != 0) return failInitialisation(context);
    if (conditioned) {
      if (m->params.pInvar != 0) {
        printHooks.error(0, "Use of a nonzero proportion of invariable sites is not allowed when likelihoods are "
                            "conditioned on character variability.\tUse the command \"%s %s=0;\" to reset the "
                            "invariable-sites proportion to zero.",
                         getCommandNameForHandler(lsetCommand), "pinvar");
        return failInitialisation(context);
      }
      if (m->siteRatePartition != nullptr || m->siteRateSet != nullptr) {
        printHooks.error(0, "Site-specific rates are not supported when likelihoods are conditioned on character "
                            "variability.\tYou must use a different model to handle rate variation across sites.");
        return failInitialisation(context);
      }
      setLikelihoodFlag(&context, kLikeDistanceStarts, true);
    }
    if (setupModelSiteRates(context, m, false) != 0) return failInitialisation(context);
    if (m->params.dataKind == kModelCodon && rebuildCodonFrequencyTable(m, dataSet) != 0)
      return failInitialisation(context);
    anyCodon = anyCodon || m->params.dataKind == kModelCodon;
  }

  // 7. Patterns, empirical frequencies and the parameters to estimate.
  if (!patternsCompressed(data)) {
    if (compressPatterns(context, dataSet, data, anyCodon, conditioned) != 0) return failInitialisation(context);
  }
  if (!areEmpiricalFrequenciesComputed(data) && computeModelEmpiricalFrequencies(context, data, dataSet) != 0)
    return failInitialisation(context);
  if (isAncestralReconstructionRequested() && allocateAncestralStorage(data, o.allProbs) != 0)
    return failInitialisation(context);
  if (buildParameterSet(context, &context.primarySet, nullptr, mlDistanceMode) < 0) return failInitialisation(context);

  // 8. Threads and segments.
  chooseLikelihoodThreadCount(&context);
  bool mkv = getFirstModelInEffect(context) != nullptr && getFirstModelInEffect(context)->params.dataKind == kModelMk;
  uint32_t threads = 1;
  if ((context.flags & kLikeMultithreaded) && !mkv) threads = static_cast<uint32_t>(context.threadCount);
  if (o.useDecomp) {
    // The decomposition engine divides its own work among the pool's threads, no more of them
    // than there are patterns (as the standard engine's segments).
    if (data->patternCount > 0) threads = std::min(threads, data->patternCount);
    data->work.segmentCount = threads;
    data->work.patternsPerSegment = std::max<uint32_t>(data->patternCount, 1);
  } else {
    splitPatternsIntoSegments(&data->work, data->patternCount, threads);
    // More segments than threads, each of whole blocks of the sums, so that a thread that is
    // held up leaves part of its patterns to the others; the sums cannot depend on the split.
    threads = data->work.segmentCount;
    if (threads > 1)
      data->work.segmentCount =
          std::min(threads * kSegmentsPerThread, std::max(threads, sumBlockCount(data->patternCount)));
  }
  context.threadCount = static_cast<int32_t>(std::max<uint32_t>(std::min(threads, data->work.segmentCount), 1));
  if (data->work.segmentCount <= 1) setLikelihoodFlag(&context, kLikeMultithreaded, false);

  // 9. Per model: an eigen system for a rate matrix (made anew), and the per-pattern
  // invariable-site terms when they are kept compact; then the work storage.
  for (Model *m = getFirstModelInEffect(context); m != nullptr; m = getNextModelInEffect(m)) {
    if (modelUsesRateMatrix(m)) {
      if (m->eigen != nullptr) freeEigenSystem(m->eigen);
      bool symmetric = m->params.freqs == nullptr || m->params.freqsEqual;
      m->eigen = newEigenSystem(m->stateCount, symmetric, true);
      if (m->eigen == nullptr) return failInitialisation(context);
    }
    if (m->params.pInvar != 0 && o.invarSiteMem == 0 && data->patternCount > 0) {
      freeMemory(m->invariantTerms);
      m->invariantTerms = allocateArrayOf<double>(data->patternCount);
      if (m->invariantTerms == nullptr) return failInitialisation(context);
    }
  }
  uint32_t categories = 1;
  for (Model *m = getFirstModelInEffect(context); m != nullptr; m = getNextModelInEffect(m))
    categories = std::max(categories, getRateCategoryCount(m));
  // The transition records hold a row per state, one for missing and one per combination
  // code of the pattern set: the rows a tip's codes can ask for.
  const PatternSet *set = data->patternSet;
  uint32_t combinations = set != nullptr && set->codeCount > data->stateCount ? set->codeCount - data->stateCount : 0;
  uint32_t rows = data->stateCount + 1 + combinations;
  if (data->patternCount > 0 &&
      allocateEngineWork(&data->work, data->work.segmentCount, data->stateCount, rows, categories, categories,
                         data->patternCount, dataSet->activeTaxonCount, isSinglePrecision(context),
                         isVectorProcessingOn(context)) != 0)
    return failInitialisation(context);

  // 10. The start-value set of distance-based starts, the kernels and the starting-value flags.
  if (distanceStarts && (mlDistanceMode || o.mlDistforLS) &&
      buildParameterSet(context, &context.startValueSet, nullptr, true) < 0)
    return failInitialisation(context);
  installLikelihoodKernels(context);
  if (o.useDecomp && newDecompositionEngine(context, data) != 0) return failInitialisation(context);
  bool approximateStarts = !o.clock && (o.initBrLenMethod == 0 || o.initBrLenMethod == 1);
  setLikelihoodFlag(&context, kLikeApproxStartLengths, approximateStarts);
  setLikelihoodFlag(&context, kLikeArbitraryStart, o.startVals == 1);
  bool parsimonyStarts = true;
  if (o.initBrLenMethod != 0 || o.clock || o.userBrLens)
    parsimonyStarts = context.primarySet.modelParameterCount > 0 && o.startVals == 0;
  setLikelihoodFlag(&context, kLikeParsimonyStartValues, parsimonyStarts);

  // 11. The tree, the distance starts and the tip codes.
  if (tree != nullptr) {
    if (prepareLikelihoodTree(context, tree, mlDistanceMode) != 0) return failInitialisation(context);
    // Only start lengths that are made from them need the distances: a tree whose lengths come
    // from the parsimony reconstruction, an arbitrary length or the user is scored even when no
    // pair of taxa has a defined distance, and ML distances that are not computed are no bar to
    // estimating model parameters.
    if (!mlDistanceMode && distanceStarts && startLengthsFromDistances(o)) {
      if (o.mlDistforLS && anyParameterEstimated(context)) {
        printHooks.error(831, "Use of ML distances is not allowed for least-squares branch-length approximation when "
                              "model parameters are being estimated.");
        return failInitialisation(context);
      }
      if (prepareDistanceStarts(&context, dataSet) != 0) return failInitialisation(context);
    }
    if (buildAllTipStateCodes(context, data, dataSet, tree, allowEmptyTaxa) != 0) return failInitialisation(context);
  }

  // 12. Success.
  setLikelihoodInitialised(true);
  saveLikelihoodInitialisation(&context);
  return 0;
}

int prepareLikelihoodTree(LikelihoodContext &context, Tree *tree, bool mlDistanceMode) {
  PatternData *data = context.patternData;
  if (data == nullptr) return 1;
  if (allocateEngineStorage(context, data, tree, mlDistanceMode, (context.flags & kLikePuzzling) != 0) != 0) return 1;
  setGlobalRateScaler(context, isRateScalerEstimated(context) ? 1.0 : context.settings.userRateScaler);
  for (Model *m = getFirstModelInEffect(context); m != nullptr; m = getNextModelInEffect(m))
    if (initModelParameters(m, context.settings, data) != 0) return 1;
  return 0;
}

int areParametersEstimated(const LikelihoodContext &context) {
  if (isRateScalerEstimated(context) || areModelRatesEstimated(context)) return 1;
  for (Model *m = getFirstModelInEffect(context); m != nullptr; m = getNextModelInEffect(m)) {
    const ModelParameters &p = m->params;
    bool nucleotide = p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine;
    if (p.gammaShape == kEstimateParameter || p.pInvar == kEstimateParameter || p.tiTvRatio == kEstimateParameter)
      return 1;
    if (nucleotide && p.rates != nullptr && p.rates[0] == kEstimateParameter) return 1;
    if (p.freqs != nullptr && p.freqs[0] == kEstimateParameter) return 1;
    if (m->estimateSiteRates) return 1;
  }
  return 0;
}

void releasePatternDataStorage(PatternData *patternData, bool freeSet) {
  if (patternData == nullptr) return;
  freeEngineWork(&patternData->work);
  freeDecompositionEngine(patternData);
  patternData->work.segmentCount = 1;
  // Vectors held for a search's insertion scores go back before their pool does.
  forgetSubtreeInsertionSource();
  releaseEngineStorage(patternData);
  freeAncestralStorage(patternData);
  freeParsimonyStartData(patternData);
  if (freeSet) patternData->patternSet = freePatternSet(patternData->patternSet);
}

void releaseLikelihoodAnalysis(LikelihoodContext *context, bool freePatternSets) {
  releaseLikelihoodStorage(freePatternSets, false);
  // The previous estimates are the user's analysis's: a candidate's release leaves them.
  if (context == nullptr || !context->modelFromSettings) setPreviousRateScaler(-1.0);
  if (context != nullptr) {
    for (Model *m = getFirstModelInEffect(*context); m != nullptr; m = getNextModelInEffect(m))
      resetPreviousEstimates(m);
    stopLikelihoodThreads(*context);
    releaseParameterSets(context);
  }
  setLikelihoodInitialised(false);
  forgetLikelihoodInitialisation();
}

int compressTwoTaxonPatterns(int taxonI, int taxonJ, const Model *model, PatternData *pairData,
                             const PatternData *patternData, TreeNode *nodeI, TreeNode *nodeJ) {
  const PatternSet *set = patternData->patternSet;
  if (set == nullptr || pairData->sourcePattern == nullptr || pairData->patternWeights == nullptr) return 1;
  const uint8_t *rowI = getPatternRow(set, static_cast<uint32_t>(taxonI));
  const uint8_t *rowJ = getPatternRow(set, static_cast<uint32_t>(taxonJ));
  bool subsets = patternData->perSiteSubsets != 0 && patternData->patternSubset != nullptr;
  bool nucleotide = model != nullptr && model->params.dataKind == kModelNucleotide;
  bool useTable = nucleotide && !subsets;
  int32_t table[256];
  std::fill(table, table + 256, -1);
  uint32_t merged = 0;
  for (uint32_t p = 0; p < patternData->patternCount; p++) {
    uint32_t source = patternData->sourcePattern != nullptr ? patternData->sourcePattern[p] : p;
    uint8_t a = rowI[source], b = rowJ[source];
    uint32_t subset = subsets ? patternData->patternSubset[p] : 0;
    double weight = patternData->patternWeights != nullptr ? patternData->patternWeights[p] : 1.0;
    int32_t found = -1;
    if (useTable && a < 16 && b < 16) {
      found = table[16 * a + b];
    } else {
      for (uint32_t k = 0; k < merged && found < 0; k++) {
        uint32_t other = pairData->sourcePattern[k];
        if (rowI[other] == a && rowJ[other] == b && (!subsets || pairData->patternSubset[k] == subset))
          found = static_cast<int32_t>(k);
      }
    }
    if (found >= 0) {
      pairData->patternWeights[found] += weight;
      continue;
    }
    pairData->sourcePattern[merged] = source;
    pairData->patternWeights[merged] = weight;
    if (subsets && pairData->patternSubset != nullptr) pairData->patternSubset[merged] = subset;
    if (useTable && a < 16 && b < 16) table[16 * a + b] = static_cast<int32_t>(merged);
    merged++;
  }
  pairData->patternCount = merged;
  pairData->patternSet = patternData->patternSet;
  patternWeightsChanged(pairData);
  const DataSet *dataSet = getActiveDataSet();
  if (buildTipStateCodes(dataSet, taxonI, nodeI, pairData, false) != 0) return 1;
  return buildTipStateCodes(dataSet, taxonJ, nodeJ, pairData, false);
}
