// Model selection among the named nucleotide models with and without invariable sites and
// gamma rates: the candidate list, each candidate fitted on a copy of the likelihood settings
// in an analysis of its own, and the ranking by information criteria (AIC, AICc, BIC and the
// decision-theoretic risk). autoModel and autoPartition share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "likelihood/likelihood_settings.h"

struct DataSet;
struct LikelihoodContext;
struct NucleotideModelRow;
struct ProgressMeter;
struct Tree;

// The model sets of the `modelset` options.
enum ModelSetChoice : int32_t { kModelSetJ3 = 0, kModelSetJ5, kModelSetJ7, kModelSetJ11, kModelSetGTR };
// Rate variants: bit 0 invariable sites, bit 1 gamma rates.
enum RateVariant : int32_t { kEqualRates = 0, kInvariable = 1, kGamma = 2, kInvariableGamma = 3 };
enum SelectionCriterion : int32_t { kCriterionAIC = 0, kCriterionAICc, kCriterionBIC, kCriterionDT };

// What a candidate's fit estimated (-1 where not applicable): the six relative rates AC..GT
// (for two substitution types, kappa in the AG slot), the base frequencies, gamma shape and
// invariable proportion; under DT the branch lengths in preorder.
struct CandidateEstimates {
  double rates[6] = {-1, -1, -1, -1, -1, -1};
  double freqs[4] = {-1, -1, -1, -1};
  double shape = -1, pinv = -1;
  std::vector<double> branchLengths;
  int32_t candidate = -1;
};

struct ModelCandidate {
  const NucleotideModelRow *base = nullptr;
  int32_t variant = kEqualRates;
  std::string name;
  int32_t freeParameters = 0;  // substitution-model parameters
  int32_t parameters = 0;      // K: with the branch lengths
  double negLnL = 0;
  CandidateEstimates estimates;
};

struct ModelSelectionRun {
  DataSet *dataSet = nullptr;
  Tree *tree = nullptr;
  LikelihoodSettings settings;  // the user's, which every candidate's settings are copied from
  LikelihoodContext *context = nullptr;  // the candidates' analysis, owned by the run
  std::vector<ModelCandidate> candidates;
  std::vector<int32_t> criteria;  // in the order AIC, AICc, BIC, DT
  int32_t lsetCriterion = -1;     // position in criteria of the criterion applied, -1 none
  int32_t dtPosition = -1;
  int32_t decimals = 5;
  double sampleSize = 0;
  bool estimateFreqs = true;
  bool penTopology = false;
  // Per criterion: the values of the current tree, the tree's best (value and candidate), and
  // the best over all trees with its estimates and candidate.
  std::vector<std::vector<double>> values;
  std::vector<double> treeBest;
  std::vector<int32_t> treeBestCandidate;
  std::vector<double> overallBest;
  std::vector<CandidateEstimates> overallBestEstimates;
  ProgressMeter *meter = nullptr;

  ModelSelectionRun() = default;
  ModelSelectionRun(const ModelSelectionRun &) = delete;
  ModelSelectionRun &operator=(const ModelSelectionRun &) = delete;
  ~ModelSelectionRun();
};

// The name of a criterion ("AIC", "AICc", "BIC", "DT").
const char *criterionName(int32_t criterion);
// The value of AIC, AICc or BIC for K parameters, -lnL and the sample size.
double criterionValue(int32_t criterion, int32_t k, double negLnL, double sampleSize);

// Fills the candidate list (base models of the set times the requested variants, in that
// order) and the criteria (those asked for, and the applied one); errors 856 and 857 when no
// variant or no criterion is asked for. 0 or 1.
int setupModelSelectionRun(ModelSelectionRun &run, int32_t modelSet, const std::vector<int32_t> &variants,
                           const std::vector<int32_t> &criteria, int32_t lsetCriterion);
// The free substitution-model parameters of a candidate (without branch lengths).
int32_t countCandidateParameters(const ModelCandidate &candidate);
// The settings of a candidate: the run's settings with the candidate's model.
LikelihoodSettings candidateSettings(const ModelSelectionRun &run, const ModelCandidate &candidate);

// Fits every candidate on the run's tree (loaded already), computes the criteria with the
// sample size, prints the score table (showScores), the parameter estimates (showEstimates)
// and the rankings (showRanking). 0, 1 on failure, 2 interrupted.
int evaluateCandidateModels(ModelSelectionRun &run, double sampleSize, bool showScores, bool showEstimates,
                            bool showRanking);
// The position (from 0) of the best candidate of the last evaluation by the criterion.
// The active data set for autoModel and autoPartition, or nullptr after the error when there is
// none or no tree is in memory.
DataSet *modelSelectionDataSet();

int32_t bestCandidateOfTree(const ModelSelectionRun &run, int32_t criterionPosition);

// The lset command text of the best candidate over all trees by a criterion (without "lset"
// and ";"), and its model's name.
std::string chosenModelOptions(const ModelSelectionRun &run, int32_t criterionPosition);
const ModelCandidate &chosenCandidate(const ModelSelectionRun &run, int32_t criterionPosition);
// The settings the chosen model's command sets, applied to the given settings.
LikelihoodSettings chosenModelSettings(const ModelSelectionRun &run, int32_t criterionPosition,
                                       LikelihoodSettings settings);
// The same for a candidate and the estimates of one of its fits.
std::string fittedModelOptions(const ModelCandidate &candidate, const CandidateEstimates &estimates);
LikelihoodSettings fittedModelSettings(const ModelCandidate &candidate, const CandidateEstimates &estimates,
                                       LikelihoodSettings settings);
