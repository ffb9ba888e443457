// Entry points of the likelihood subsystem that the program calls at start-up and exit.
// A thin stand-in until the likelihood code is built: two empty pattern records and a list of
// named models that holds only "default".
#pragma once

#include <cstdint>
#include <vector>

#include "data/data_set.h"

struct DataSet;
struct DistanceMatrix;
struct LikelihoodContext;
struct LikelihoodSettings;
struct PatternData;

PatternData *createPatternData(uint32_t kindMask);
PatternData *setCurrentPatternData(PatternData *record);
PatternData *getCurrentPatternData();
int createNamedModels(int capacity);  // 0 ok
void freeNamedModels();
int getNamedModelCount();
const char *getNamedModelName(int i);
int buildAminoAcidMatrixNames();      // 0 ok
void releaseLikelihoodEngine(bool freePatternSets, bool keepOptions);
void releaseLikelihoodStorage(bool freePatternSets, bool freeRecords);
void resetSiteSpecificRates();        // lset rates=siteSpec back to equal
// Discards the compressed site patterns of both pattern records (after weight changes).
void invalidatePatterns(bool freeSets);

// Bootstrap and jackknife by pattern weights. areSiteSpecificRatesInEffect: the `rates`
// setting or a model in effect of the analysis (context null: none) gives each site its own
// rate (such data cannot be resampled by pattern). markPatternDataChanged: after a caller
// changed the engine pattern weights, their totals and the constant share follow, the
// empirical frequencies and cached scores are marked out of date.
// adjustLikelihoodForReplicate: the models in effect rebuilt for the new weights (call after
// the empirical frequencies are refilled); 0 ok, 1 failure.
bool areSiteSpecificRatesInEffect(const LikelihoodSettings &settings, const LikelihoodContext *context);
void markPatternDataChanged(PatternData *record);
int adjustLikelihoodForReplicate(LikelihoodContext &context);
// The distances of least-squares (and clock) starting lengths, when the engine uses them,
// computed again for the current pattern weights; 0 ok, 1 failure.
int refreshReplicateDistanceStarts(LikelihoodContext &context, DataSet *dataSet);
// While it lives the characters carry the current pattern weights, for calculations that read
// character weights (distances): each pattern's weight on its first character, 0 on the others.
// The characters' own weights come back when it ends.
class PatternWeightsOnCharacters {
public:
  explicit PatternWeightsOnCharacters(DataSet *dataSet);
  ~PatternWeightsOnCharacters();
  PatternWeightsOnCharacters(const PatternWeightsOnCharacters &) = delete;
  PatternWeightsOnCharacters &operator=(const PatternWeightsOnCharacters &) = delete;

private:
  DataSet *dataSet_ = nullptr;
  std::vector<CharacterWeight> saved_;
};

// Maximum-likelihood distances of the active taxa into matrix (the distance measure ML) under
// the model of the session's analysis, which is brought in line with the settings of the
// options in distance mode first: see computeLikelihoodDistances. 0, 1 after a reported
// error, 2 interrupted.
int computeSessionLikelihoodDistances(DataSet *dataSet, DistanceMatrix &matrix);

// Marks the likelihood estimates of the trees out of date (not built yet).
void clearLikelihoodEstimatesValid();

// Registers the likelihood listeners to the data-set code's events. Once only: later calls do
// nothing.
void registerLikelihoodListeners();
