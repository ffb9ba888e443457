// Bootstrap and jackknife by pattern weights: characters or weight units are drawn over the
// compressed patterns (through the core library's discrete sampler), and the likelihood
// engine is refreshed for each replicate's weights instead of compressing the data again.
#include "likelihood/pattern_resampling.h"

#include <algorithm>
#include <cmath>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "core/partitioned_list.h"
#include "data/partitions.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"

// Resampling here works on a plan that is made once and then read for each replicate. The plan
// holds the original pattern weights, the character-to-pattern lists, the numbers of draws and
// deletions and, unless characters are drawn directly, a sampler over patterns. The bootstrap and
// jackknife draws only read the plan and fill a separate weight vector, which is then copied into
// the engine's pattern data and followed by a refresh of the model; the saved weights go back the
// same way. Planning must therefore come before any draw. The multilocus functions need no plan
// and draw loci first, then sites within them.
void PatternSamplerDeleter::operator()(DiscreteSampler *sampler) const { freeDiscreteSampler(sampler); }

int checkPatternResamplingWeights(const LikelihoodSettings &settings, const LikelihoodContext *context) {
  if (areSiteSpecificRatesInEffect(settings, context))
    return printHooks.error(528, "Bootstrapping and jackknifing are not currently supported for likelihood analysis "
                                 "when site-specific rates are in effect.");
  return 0;
}

// Gathers the three parallel facts about each usable character (its index, its engine pattern, its
// weight) and hands the last two to planPatternResampling. The state keeps pointers to the context
// and the current pattern data, so both must outlive it. If no character qualifies, it returns
// with the state untouched.
int initPatternResampling(PatternResampling &state, LikelihoodContext *context, const DataSet *ds, bool jackknife, bool simple, bool proportional,
                          bool jac, double pctDelete, int32_t nchar, const RandomGenerator *rng) {
  PatternData *pd = getCurrentPatternData();
  if (pd == nullptr || pd->patternWeights == nullptr || pd->siteToEnginePattern == nullptr || pd->patternCount == 0)
    return printHooks.error(0, "The site patterns of the data could not be prepared for resampling.");
  // The included characters that gave a pattern: a character whose states do not fit the
  // model (or that is excluded) counts nothing. Under a codon model a site is a codon: its
  // three characters map to one pattern, and its first stands for it.
  std::vector<uint32_t> characters, patterns;
  std::vector<double> weights;
  uint32_t mapped = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
    const uint32_t e = pd->siteToEnginePattern[c];
    if (e == kNoPattern || e >= pd->patternCount) continue;
    // The counter advances only for characters that passed the tests above, so positions 0, 3, 6
    // and so on are kept. This stays in step with the codons as long as the three characters of a
    // codon are adjacent and pass or fail together.
    if (pd->isCodon && mapped++ % 3 != 0) continue;
    characters.push_back(c);
    patterns.push_back(e);
    weights.push_back(c < ds->weights.size() ? ds->weights[c].weight : 1.0);
  }
  if (characters.empty()) return printHooks.error(0, "No included character has a site pattern to resample.");
  state.context = context;
  state.data = pd;
  state.indexMap = std::move(characters);
  PatternResamplingSettings settings{jackknife, simple, proportional, jac, pctDelete, nchar};
  // The weights are copied because each replicate overwrites pd->patternWeights, and the originals
  // are needed both for jackknife starts and for the final restore.
  return planPatternResampling(state, std::vector<double>(pd->patternWeights, pd->patternWeights + pd->patternCount),
                               std::move(patterns), std::move(weights), settings, rng);
}

int planPatternResampling(PatternResampling &state, std::vector<double> patternWeights,
                          std::vector<uint32_t> characterPattern, std::vector<double> characterWeight,
                          const PatternResamplingSettings &settings, const RandomGenerator *rng) {
  state.jackknife = settings.jackknife;
  state.simple = settings.simple;
  // Drawing by characters takes precedence over proportional drawing, so at most one of the two
  // flags is set.
  state.proportional = settings.proportional && !settings.simple;
  state.jac = settings.jackknife && settings.jac;
  state.pctDelete = settings.pctDelete;
  state.savedWeights = std::move(patternWeights);
  state.characterPattern = std::move(characterPattern);
  state.characterWeight = std::move(characterWeight);
  const uint32_t included = static_cast<uint32_t>(state.characterPattern.size());
  double total = 0;
  for (double w : state.savedWeights) total += w;
  // Unit weights: the number of sites; otherwise the total site weight.
  state.totalWeight = state.simple || state.proportional ? total : static_cast<double>(included);
  // A jackknife ignores nchar, since it can only delete from what is there. With 100 included
  // characters and a total weight of 250.4, proportional drawing makes 250 draws and the other
  // modes make 100.
  if (settings.jackknife || settings.nchar <= 0)
    state.draws = state.proportional ? static_cast<uint32_t>(std::floor(0.5 + state.totalWeight)) : included;
  else
    state.draws = static_cast<uint32_t>(settings.nchar);
  // Rounded to the nearest whole unit: 33 percent of 10 draws deletes 3, and 37 percent deletes 4.
  state.deletions = static_cast<uint32_t>(std::floor(0.01 * settings.pctDelete * state.draws + 0.5));
  // The sampler draws among the patterns of positive weight only: a conditioning pattern or
  // a pattern with no weight is never drawn.
  state.drawable.clear();
  // Runs parallel to drawable, so that a sampler category can be turned back into a pattern.
  // Weights 3, 0, 2 give drawable 0, 2 and positive 3, 2, and category 1 then means pattern 2.
  std::vector<double> positive;
  for (uint32_t e = 0; e < state.savedWeights.size(); e++)
    if (state.savedWeights[e] > 0) {
      state.drawable.push_back(e);
      positive.push_back(state.savedWeights[e]);
    }
  state.sampler.reset();
  // The sampler stays null for simple drawing and when no pattern has weight; in the latter case
  // the draw functions add or remove nothing.
  if (!state.simple && !positive.empty()) {
    state.sampler.reset(newDiscreteSampler(positive.data(), static_cast<uint32_t>(positive.size()), rng));
    if (!state.sampler) return printHooks.error(0, "Memory allocation failed while preparing the resampling.");
  }
  return 0;
}

// Bootstrap with replacement. Simple mode picks a character uniformly and adds that character's
// own weight, so the replicate's total can vary when weights differ; otherwise a pattern is picked
// in proportion to its weight and gains one unit, so the total equals draws. Simple mode needs at
// least one character in the plan.
void drawReplicatePatternWeights(const PatternResampling &state, RandomGenerator *rng, std::vector<double> &weights) {
  weights.assign(state.savedWeights.size(), 0.0);
  const uint32_t included = static_cast<uint32_t>(state.characterPattern.size());
  for (uint32_t d = 0; d < state.draws; d++) {
    if (state.simple) {
      const uint32_t k = randomInteger(rng, included);
      weights[state.characterPattern[k]] += state.characterWeight[k];
    } else if (state.sampler) {
      weights[state.drawable[sampleCategory(state.sampler.get(), rng)]] += 1.0;
    }
  }
}

// Starts from the full weights and takes units away. With jac each unit is deleted independently,
// so the number deleted varies between replicates; without it the number is fixed by the plan.
void drawReplicatePatternJackknife(const PatternResampling &state, RandomGenerator *rng, std::vector<double> &weights) {
  weights = state.savedWeights;
  if (state.jac) {
    // The deletion probability is converted once to the generator's raw integer scale, so the loop
    // over characters compares integers.
    const uint32_t threshold = mapU01toRandUniRaw(rng, state.pctDelete / 100.0);
    if (state.simple) {
      for (size_t k = 0; k < state.characterPattern.size(); k++)
        if (randUniRaw(rng) < threshold) {
          double &w = weights[state.characterPattern[k]];
          // Characters sharing a pattern are subtracted one after another, and rounding could
          // leave a tiny negative weight: 0.3 less 0.1 three times ends just below zero in
          // doubles.
          w = std::max(0.0, w - state.characterWeight[k]);
        }
      return;
    }
    for (double &w : weights) {
      // Fixed before the loop because w shrinks inside it. A fractional part is never deleted: a
      // weight of 2.5 gets two trials and keeps at least 0.5.
      const double units = std::floor(w);
      for (double u = 0; u < units; u++)
        if (randomUniform(rng) * 100.0 < state.pctDelete) w -= 1.0;
    }
    return;
  }
  // Exactly `deletions` of the `draws` units. A unit is found at its middle, so that each
  // pattern holds exactly as many units as its (whole) weight.
  selectUnits(rng, state.draws, state.deletions, [&](uint32_t t) {
    // Here t indexes the characters directly. That is in range because a simple jackknife always
    // plans as many draws as there are characters.
    if (state.simple) {
      double &w = weights[state.characterPattern[t]];
      w = std::max(0.0, w - state.characterWeight[t]);
    } else if (state.sampler) {
      // With weights 3 and 2 and five draws, units 0 to 2 lie at 0.1, 0.3 and 0.5, inside the
      // first pattern's share of 0.6, and units 3 and 4 at 0.7 and 0.9 fall to the second.
      const uint32_t raw = mapU01toRandUniRaw(rng, (t + 0.5) / state.draws);
      double &w = weights[state.drawable[findCategory(state.sampler.get(), raw)]];
      w = std::max(0.0, w - 1.0);
    }
  });
}

namespace {

int givePatternWeights(const PatternResampling &state, const std::vector<double> &weights, DataSet *ds,
                       bool distances) {
  PatternData *pd = state.data;
  // The plan is tied to one set of patterns. If that set was replaced or resized, the indices
  // would mean other patterns and the copy below could overrun.
  if (pd == nullptr || pd != getCurrentPatternData() || weights.size() != pd->patternCount || !pd->patternWeights)
    return printHooks.error(0, "The site patterns changed during the resampling.");
  std::copy(weights.begin(), weights.end(), pd->patternWeights);
  markPatternDataChanged(pd);
  // A replicate that kept no site (a jackknife of nearly everything) has no frequencies of its
  // own: the models keep the last ones rather than dividing by nothing.
  const bool weighed = pd->totalWeight > 0;
  LikelihoodContext *context = state.context;
  // The order matters: empirical frequencies are taken from the new weights before the model is
  // adjusted to them. The adjustment also runs for a replicate without weight.
  if (context == nullptr || (weighed && computeModelEmpiricalFrequencies(*context, pd, ds) != 0) ||
      adjustLikelihoodForReplicate(*context) != 0)
    return printHooks.error(0, "The likelihood model could not be prepared for a replicate.");
  if (distances && refreshReplicateDistanceStarts(*context, ds) != 0) return -1;
  return 0;
}

} // namespace

int applyReplicatePatternWeights(const PatternResampling &state, const std::vector<double> &weights, DataSet *ds) {
  return givePatternWeights(state, weights, ds, true);
}

int restoreOriginalPatternWeights(const PatternResampling &state, DataSet *ds) {
  // Nothing was planned, so there is nothing to put back, and this counts as success.
  if (state.data == nullptr || state.savedWeights.empty()) return 0;
  // The starting distances are not made again: the run's end discards the patterns.
  return givePatternWeights(state, state.savedWeights, ds, false);
}

// Draws as many loci as there are, with replacement, then resamples each drawn locus to its own
// length. The number of site draws therefore varies: loci of 10 and 100 sites can give 20, 110 or
// 200. Each hit counts 1, whatever the character's weight.
void drawMultilocusPatternWeights(const std::vector<std::vector<uint32_t>> &loci, const uint32_t *siteToPattern,
                                  uint32_t patternCount, RandomGenerator *rng, std::vector<double> &weights) {
  weights.assign(patternCount, 0.0);
  const uint32_t locusCount = static_cast<uint32_t>(loci.size());
  for (uint32_t i = 0; i < locusCount; i++) {
    const std::vector<uint32_t> &locus = loci[randomInteger(rng, locusCount)];
    const uint32_t sites = static_cast<uint32_t>(locus.size());
    for (uint32_t k = 0; k < sites; k++) {
      const uint32_t pattern = siteToPattern[locus[randomInteger(rng, sites)]];
      // A site without a pattern still uses up its draw but adds no weight, so the replicate's
      // total can be lower than the number of sites drawn.
      if (pattern != kNoPattern && pattern < patternCount) weights[pattern] += 1.0;
    }
  }
}

// Overwrites the engine's weights directly and keeps no copy, so a caller that needs the originals
// must save them first. If the weights or the site map are absent it returns without drawing.
void drawMultilocusPatternWeights(PatternData *patternData, const std::vector<std::vector<uint32_t>> &loci,
                                  RandomGenerator *rng) {
  if (!patternData || !patternData->patternWeights || !patternData->siteToEnginePattern) return;
  std::vector<double> weights;
  drawMultilocusPatternWeights(loci, patternData->siteToEnginePattern, patternData->patternCount, rng, weights);
  std::copy(weights.begin(), weights.end(), patternData->patternWeights);
  markPatternDataChanged(patternData);
}

int requireLocusPartition(const char *locusOption, const char *optionName, const char *commandName,
                          std::vector<std::vector<uint32_t>> &loci) {
  NamedSet *set = locusOption && *locusOption ? findSetByName(locusOption, getAssumptionsState()->charPartitions)
                                              : nullptr;
  const Partition *partition = set ? getSetPartition(set) : nullptr;
  if (!partition || !partition->subsets)
    return printHooks.error(0, "For multilocus bootstrapping, you must specify a character partition that defines the "
                               "loci.\tUse a '%s' command to define the character partition, and then use the "
                               "'%s=<charpartition-name>' option in the '%s' command.",
                            "charPartition", optionName, commandName);
  // Earlier contents of loci are discarded, and an empty subset stays as an empty locus. Excluded
  // characters are not filtered out here.
  loci.assign(partition->subsetCount, {});
  for (uint32_t subset = 0; subset < partition->subsetCount; subset++)
    for (uint32_t c = getPtnListFirst(partition->subsets, subset); c != UINT32_MAX;
         c = getPtnListNext(partition->subsets, c))
      loci[subset].push_back(c);
  return 0;
}
