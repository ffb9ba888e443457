// The settings of one likelihood analysis as a value: everything the engine reads of lset (and
// the genetic code), copied from the options at the boundary where a command starts the
// analysis. Copying it gives a candidate model or a replicate settings of its own; named sets
// are held by name and looked up again where they are used, so a set freed since leaves no
// dangling reference.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct LikelihoodOptions;
struct LikelihoodUserValues;
struct NamedSet;

struct LikelihoodSettings {
  // Zero when made empty: an analysis takes its settings from makeLikelihoodSettings.
  // ---- The substitution model (the field names are those of the options they come from).
  int32_t mtype{};  // 0 DNA, 1 amino acid, 2 codon
  int32_t NST{};    // the index of 1, 2 or 6 substitution types
  double userTratio{};
  uint8_t estTratio{};
  double userKappa{};
  uint8_t estTKappa{};
  int32_t variant{};
  std::array<double, 6> nucleotideRates{};  // rAC rAG rAT rCG rCT rGT
  std::array<int32_t, 6> nucleotideClasses{};               // cAC ... cGT
  uint8_t estRmatrixDna{};
  uint8_t estRmatrixAA{};
  uint8_t estRmatrixKst{};
  int32_t aaRMatrixType{};
  int32_t genRMatrixType{};
  std::array<double, 190> aaRates{};
  std::vector<double> genRates;     // n(n-1)/2 k-state exchangeabilities; empty until made
  std::vector<int32_t> genClasses;  // their classes
  int32_t baseFreqMode{};         // 0 empirical, 1 equal, 2 estimate, 3 user values
  int32_t baseFreqCount{};
  std::array<double, 4> baseFreqs{};
  int32_t aaFreqMode{};
  std::array<double, 20> aaFreqs{};
  int32_t genFreqMode{};
  int32_t genFreqCount{};
  std::array<double, 64> genFreqs{};
  int32_t codonFreqMode{};  // 0 equal, 1 F1x4, 2 F3x4, 3 CF3x4, 4 F6n, 5 estimate, 6 user
  std::array<double, 64> codonFreqs{};
  double userOmega{};
  uint8_t estOmega{};
  std::string geneticCode;
  uint8_t stopCodons{};

  // ---- Rates across sites and across the subsets of a model partition.
  int32_t rates{};  // 0 equal, 1 gamma, 2 site-specific
  double userGammaShape{};
  uint8_t estGammaShape{};
  int32_t ncat{};
  uint8_t repRate{};
  double userPInvar{};
  uint8_t estPInvar{};
  uint8_t estSiteRates{};
  std::string siteRatePartition;  // the character partition of site-specific rates, by name
  std::string siteRateSet;        // or the rate set
  uint8_t invarSiteMem{};
  std::string modelPartition;     // by name; empty for none
  uint8_t estModelRates{};
  bool modelRatesFromPrevious{};
  bool modelRatesEqual{};

  // ---- Branch lengths and the clock.
  uint8_t clock{};
  uint8_t userBrLens{};
  uint8_t UCM{};
  double userRateScaler{};
  uint8_t estRateScaler{};
  int32_t initBrLenMethod{};
  uint8_t useAcctran{};
  double initArbBrLen{};
  double maxBrlen{};
  int32_t paramClock{};
  uint8_t timesTransform{};
  uint8_t blTransform{};
  uint8_t mlDistforLS{};
  int32_t startVals{};

  // ---- Optimisation.
  int32_t maxPass{};
  double spToler{};
  double dpToler{};
  uint8_t useApproxLim{};
  double approxLim{};
  uint8_t adjustAppLim{};
  int32_t blopt{};
  int32_t optimizer{};
  int32_t bfgsM{};
  double bfgsFactor{};
  double bfgsTol{};
  double brentEps{};
  double brentT{};
  double praxisTol{};
  uint8_t nonSeq{};

  // ---- The engine.
  uint8_t precision{};  // 0 double, 1 single
  uint8_t vectorize{};
  int32_t nthreads{};
  uint8_t useDecomp{};
  int32_t minPatPerThd{};
  double clRescale{};
  int32_t condVar{};  // 0 no, 1 yes, 2 auto
  int32_t mkStateSpace{};
  int32_t useBeagle{};

  // ---- What scoring reports besides the score.
  uint8_t logIter{};
  int32_t zeroLenTest{};
  int32_t recon{};
  uint8_t allProbs{};
  int32_t scoreDigits{};

  bool operator==(const LikelihoodSettings &) const = default;
};

// The settings the options hold now (the genetic code from the data options).
LikelihoodSettings makeLikelihoodSettings(const LikelihoodOptions &options, const LikelihoodUserValues &values);

// Subset rates of the models in effect need a model partition: without one they are neither
// estimated nor taken from before.
bool areSubsetRatesEstimated(const LikelihoodSettings &settings);
bool areSubsetRatesFromPrevious(const LikelihoodSettings &settings);

// The named sets the settings name, looked up now among the sets of their kind; null when none
// is named or no set of that name exists any more.
NamedSet *findModelPartitionSet(const LikelihoodSettings &settings);
NamedSet *findSiteRatePartitionSet(const LikelihoodSettings &settings);
NamedSet *findSiteRateSet(const LikelihoodSettings &settings);

// Whether two settings give the same models and patterns (a difference calls for the engine to
// be set up anew), and the same patterns alone.
bool sameModelSettings(const LikelihoodSettings &a, const LikelihoodSettings &b);
bool samePatternSettings(const LikelihoodSettings &a, const LikelihoodSettings &b);
