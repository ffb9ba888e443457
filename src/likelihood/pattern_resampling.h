// Bootstrap and jackknife under likelihood: the site patterns are compressed once for the run
// and each replicate only gives them new weights, drawn from the run's generator; the weights
// of before the run come back at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/random_generators.h"

struct DataSet;
struct LikelihoodContext;
struct LikelihoodSettings;
struct PatternData;

// Selection sampling: take(t) for exactly `deletions` of the units 0..draws-1, in order, every
// choice of that many equally likely.
template <class Take>
void selectUnits(RandomGenerator *rng, uint32_t draws, uint32_t deletions, Take take) {
  uint32_t left = deletions;
  for (uint32_t t = 0; t < draws && left > 0; t++) {
    if (static_cast<double>(left) <= (draws - t) * randomUniform(rng)) continue;
    left--;
    take(t);
  }
}

struct PatternSamplerDeleter {
  void operator()(DiscreteSampler *sampler) const;
};

// How a run resamples, and what it keeps of the data as they were.
struct PatternResampling {
  LikelihoodContext *context = nullptr;  // the analysis whose patterns are resampled
  PatternData *data = nullptr;
  bool jackknife = false;
  bool jac = false;           // jackknife: each unit deleted with probability pctDelete/100
  bool simple = false;        // non-unit weights: characters drawn equiprobably, their weight added
  bool proportional = false;  // non-unit weights drawn in proportion to them
  double pctDelete = 50.0;
  std::vector<double> savedWeights;        // the engine pattern weights at set-up
  std::vector<uint32_t> indexMap;          // the included characters that have a pattern
  std::vector<uint32_t> characterPattern;  // the engine pattern of each of them
  std::vector<double> characterWeight;     // and its weight
  std::vector<uint32_t> drawable;          // the patterns of positive weight, in sampler order
  std::unique_ptr<DiscreteSampler, PatternSamplerDeleter> sampler;
  double totalWeight = 0;  // number of sites, or their total weight
  uint32_t draws = 0;      // bootstrap draws, or jackknife weight units
  uint32_t deletions = 0;  // units a standard jackknife replicate deletes
};

// The checks of resampling by pattern weights for an analysis of the settings (its context,
// when open): error 528 under site-specific rates. 0 or 1.
int checkPatternResamplingWeights(const LikelihoodSettings &settings, const LikelihoodContext *context);

// Fills the record for the current pattern data of ds (compressed already) in the analysis of
// the context (which replicates are prepared in): the index map,
// total weight, draws, the saved weights and (unless simple) the sampler over them, scaled to
// rng. nchar: bootstrap characters per replicate, 0 for the current number. 0 or 1 (reported).
int initPatternResampling(PatternResampling &state, LikelihoodContext *context, const DataSet *ds, bool jackknife, bool simple, bool proportional,
                          bool jac, double pctDelete, int32_t nchar, const RandomGenerator *rng);

// The weighting of a run: jackknife or bootstrap; non-unit weights resampled by `simple`
// or `proportional` (both off: unit weights); the `Jac` deletion; the deletion percentage;
// bootstrap characters per replicate (0: the current number).
struct PatternResamplingSettings {
  bool jackknife = false, simple = false, proportional = false, jac = false;
  double pctDelete = 50.0;
  int32_t nchar = 0;
};
// The part of initPatternResampling that works on plain arrays: the engine pattern weights,
// and for each included character its pattern and weight. 0 or 1 (reported).
int planPatternResampling(PatternResampling &state, std::vector<double> patternWeights,
                          std::vector<uint32_t> characterPattern, std::vector<double> characterWeight,
                          const PatternResamplingSettings &settings, const RandomGenerator *rng);

// The pattern weights of one replicate into weights (one per engine pattern).
void drawReplicatePatternWeights(const PatternResampling &state, RandomGenerator *rng, std::vector<double> &weights);
void drawReplicatePatternJackknife(const PatternResampling &state, RandomGenerator *rng, std::vector<double> &weights);

// Gives the pattern data the weights and brings the likelihood engine up to date for them
// (empirical frequencies refilled, models rebuilt, starting distances computed again). 0, 1
// after a reported error, or -1 when the distances could not be computed.
int applyReplicatePatternWeights(const PatternResampling &state, const std::vector<double> &weights,
                                 DataSet *ds);
// The saved weights back (the engine made ready for them again, but for the starting
// distances); 0 or 1.
int restoreOriginalPatternWeights(const PatternResampling &state, DataSet *ds);

// Multilocus bootstrap weights (one per engine pattern): as many loci as there are, drawn with
// replacement; for each drawn locus as many of its sites as it has, drawn with replacement,
// each adding 1 to its site's pattern (sites without a pattern count nothing). siteToPattern
// holds each site's engine pattern, kNoPattern for none.
void drawMultilocusPatternWeights(const std::vector<std::vector<uint32_t>> &loci, const uint32_t *siteToPattern,
                                  uint32_t patternCount, RandomGenerator *rng, std::vector<double> &weights);
// The same into the pattern weights of the pattern data (marked changed).
void drawMultilocusPatternWeights(PatternData *patternData, const std::vector<std::vector<uint32_t>> &loci,
                                  RandomGenerator *rng);

// For the multilocus bootstrap of other commands: the loci (the character lists of the subsets)
// of the character partition named by the option's value. 0, or 1 after the error naming the
// option and the command.
int requireLocusPartition(const char *locusOption, const char *optionName, const char *commandName,
                          std::vector<std::vector<uint32_t>> &loci);
