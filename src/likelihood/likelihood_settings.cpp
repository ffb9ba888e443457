// The likelihood settings of an analysis taken from the options, the named sets they name
// looked up again, and the comparisons that tell the engine what a change of settings discards.
#include "likelihood/likelihood_settings.h"

#include <algorithm>
#include <tuple>

#include "data/data_options.h"
#include "data/named_sets.h"
#include "likelihood/likelihood_options.h"

namespace {

// The name of a set an option points at; empty for none.
std::string nameOf(const NamedSet *set) { return set != nullptr ? set->name : ""; }

// The site-rate choice is kept in two words of the options, as pointers.
const NamedSet *setInWord(int64_t word) {
  const NamedSet *set = nullptr;
  // The copy below reads sizeof set bytes out of word, so a pointer wider than the word would make
  // it read past the end.
  static_assert(sizeof set <= sizeof word);
  // Copies the bytes of the stored pointer instead of converting the integer; a null pointer
  // stored in the word comes back as null, which nameOf turns into an empty name.
  std::copy_n(reinterpret_cast<const char *>(&word), sizeof set, reinterpret_cast<char *>(&set));
  return set;
}

} // namespace

// Copies field by field, so the result owns its arrays, vectors and names and later changes to the
// options do not reach it. A field added to LikelihoodSettings needs a line here, or it keeps the
// zero or empty value of its initialiser.
LikelihoodSettings makeLikelihoodSettings(const LikelihoodOptions &o, const LikelihoodUserValues &u) {
  LikelihoodSettings s;
  s.mtype = o.mtype;
  s.NST = o.NST;
  s.userTratio = o.userTratio;
  s.estTratio = o.estTratio;
  s.userKappa = o.userKappa;
  s.estTKappa = o.estTKappa;
  s.variant = o.variant;
  // Rates and classes use the same pair order, so index 1 is AG in both arrays; reordering one
  // list alone would attach classes to the wrong rates.
  s.nucleotideRates = {o.rAC, o.rAG, o.rAT, o.rCG, o.rCT, o.rGT};
  s.nucleotideClasses = {o.cAC, o.cAG, o.cAT, o.cCG, o.cCT, o.cGT};
  s.estRmatrixDna = o.estRmatrixDna;
  s.estRmatrixAA = o.estRmatrixAA;
  s.estRmatrixKst = o.estRmatrixKst;
  s.aaRMatrixType = o.aaRMatrixType;
  s.genRMatrixType = o.genRMatrixType;
  // The source decides how many elements are copied, so an options array must not be longer than
  // its destination, here 190 elements. The same holds for the frequency arrays below.
  std::copy(std::begin(u.aaRates), std::end(u.aaRates), s.aaRates.begin());
  // The vectors stay empty unless there is both an array and a positive count. The one count
  // covers rates and classes alike: 5 states have 5*4/2 = 10 pairs, so 10 elements are read from
  // each array.
  if (u.genRates != nullptr && u.genPairCount > 0) s.genRates.assign(u.genRates, u.genRates + u.genPairCount);
  if (u.genClasses != nullptr && u.genPairCount > 0)
    s.genClasses.assign(u.genClasses, u.genClasses + u.genPairCount);
  s.baseFreqMode = u.baseFreqMode;
  s.baseFreqCount = u.baseFreqCount;
  std::copy(std::begin(u.baseFreqs), std::end(u.baseFreqs), s.baseFreqs.begin());
  s.aaFreqMode = o.aaFreqMode;
  std::copy(std::begin(u.aaFreqs), std::end(u.aaFreqs), s.aaFreqs.begin());
  s.genFreqMode = o.genFreqMode;
  s.genFreqCount = u.genFreqCount;
  std::copy(std::begin(u.genFreqs), std::end(u.genFreqs), s.genFreqs.begin());
  s.codonFreqMode = u.codonFreqMode;
  std::copy(std::begin(u.codonFreqs), std::end(u.codonFreqs), s.codonFreqs.begin());
  s.userOmega = o.userOmega;
  s.estOmega = o.estOmega;
  // Taken from the global data options, so the two arguments alone do not determine the result.
  s.geneticCode = dataOptions.genCode;
  s.stopCodons = o.stopCodons;

  s.rates = o.rates;
  s.userGammaShape = o.userGammaShape;
  s.estGammaShape = o.estGammaShape;
  s.ncat = o.ncat;
  s.repRate = o.repRate;
  s.userPInvar = o.userPInvar;
  s.estPInvar = o.estPInvar;
  s.estSiteRates = o.estSiteRates;
  // The stored pointers are followed here to read the names, so they must be null or point at live
  // sets at this moment; afterwards the settings need the names alone.
  s.siteRatePartition = nameOf(setInWord(o.internal1));
  s.siteRateSet = nameOf(setInWord(o.internal2));
  s.invarSiteMem = o.invarSiteMem;
  s.modelPartition = nameOf(u.modelPartition);
  s.estModelRates = o.estModelRates;
  // Reduced to a bool so that two different nonzero values, say 1 and 2, compare as equal
  // settings.
  s.modelRatesFromPrevious = u.modelRatesFromPrevious != 0;
  s.modelRatesEqual = u.modelRatesEqual != 0;

  s.clock = o.clock;
  s.userBrLens = o.userBrLens;
  s.UCM = o.UCM;
  s.userRateScaler = o.userRateScaler;
  s.estRateScaler = o.estRateScaler;
  s.initBrLenMethod = o.initBrLenMethod;
  s.useAcctran = o.useAcctran;
  s.initArbBrLen = o.initArbBrLen;
  s.maxBrlen = o.maxBrlen;
  s.paramClock = o.paramClock;
  s.timesTransform = o.timesTransform;
  s.blTransform = o.blTransform;
  s.mlDistforLS = o.mlDistforLS;
  s.startVals = o.startVals;

  s.maxPass = o.maxPass;
  s.spToler = o.spToler;
  s.dpToler = o.dpToler;
  s.useApproxLim = o.useApproxLim;
  s.approxLim = u.approxLim;
  s.adjustAppLim = o.adjustAppLim;
  s.blopt = o.blopt;
  s.optimizer = o.optimizer;
  s.bfgsM = o.bfgsM;
  s.bfgsFactor = o.bfgsFactor;
  s.bfgsTol = o.bfgsTol;
  s.brentEps = o.brentEps;
  s.brentT = o.brentT;
  s.praxisTol = o.praxisTol;
  s.nonSeq = o.nonSeq;

  s.precision = o.precision;
  s.vectorize = o.vectorize;
  s.nthreads = o.nthreads;
  s.useDecomp = o.useDecomp;
  s.minPatPerThd = o.minPatPerThd;
  s.clRescale = o.clRescale;
  s.condVar = o.condVar;
  s.mkStateSpace = o.mkStateSpace;
  s.useBeagle = u.useBeagle;

  s.logIter = o.logIter;
  s.zeroLenTest = o.zeroLenTest;
  s.recon = o.recon;
  s.allProbs = o.allProbs;
  s.scoreDigits = o.scoreDigits;
  return s;
}

// With estModelRates set but no partition named this is false, the same answer as with estimation
// off; modelKey relies on that to ignore the option when it has no effect.
bool areSubsetRatesEstimated(const LikelihoodSettings &s) {
  return s.estModelRates != 0 && !s.modelPartition.empty();
}

bool areSubsetRatesFromPrevious(const LikelihoodSettings &s) {
  return s.modelRatesFromPrevious && !s.modelPartition.empty();
}

// Searches the model partitions alone, as the two finders below search their own lists, so sets of
// different kinds may share a name without being confused. The result can be null even when a name
// is set, so callers must check it.
NamedSet *findModelPartitionSet(const LikelihoodSettings &s) {
  if (s.modelPartition.empty()) return nullptr;
  return findSetByName(s.modelPartition.c_str(), getAssumptionsState()->modelPartitions);
}

NamedSet *findSiteRatePartitionSet(const LikelihoodSettings &s) {
  if (s.siteRatePartition.empty()) return nullptr;
  return findSetByName(s.siteRatePartition.c_str(), getAssumptionsState()->charPartitions);
}

NamedSet *findSiteRateSet(const LikelihoodSettings &s) {
  if (s.siteRateSet.empty()) return nullptr;
  return findSetByName(s.siteRateSet.c_str(), getAssumptionsState()->rateSets);
}

namespace {

// What the compressed patterns depend on.
auto patternKey(const LikelihoodSettings &s) {
  // The tuple holds references into s and copies nothing, so it must not outlive s. A new setting
  // that changes how characters are compressed into patterns belongs here.
  return std::tie(s.mtype, s.rates, s.estSiteRates, s.siteRatePartition, s.siteRateSet, s.modelPartition,
                  s.mkStateSpace, s.geneticCode);
}

// What the models in effect, their starting values and the engine's set-up depend on: the
// settings whose change sends lset's hooks to discard the likelihood results. Subset rates count
// as the engine sees them (none without a model partition).
auto modelKey(const LikelihoodSettings &s) {
  // The outer tuple stores values because the two subset-rate answers are temporaries that
  // std::tie cannot bind; the inner ties still refer into s. Settings left out do not count as a
  // model change: raising maxPass from 20 to 50 compares equal, while a new bfgsM does not.
  // Doubles are compared exactly, without a tolerance.
  return std::make_tuple(
      std::tie(s.NST, s.userTratio, s.estTratio, s.userKappa, s.estTKappa, s.variant, s.nucleotideRates,
               s.nucleotideClasses, s.estRmatrixDna, s.estRmatrixAA, s.estRmatrixKst, s.aaRMatrixType,
               s.genRMatrixType, s.aaRates, s.genRates, s.genClasses),
      std::tie(s.baseFreqMode, s.baseFreqCount, s.baseFreqs, s.aaFreqMode, s.aaFreqs, s.genFreqMode,
               s.genFreqCount, s.genFreqs, s.codonFreqMode, s.codonFreqs, s.userOmega, s.estOmega),
      std::tie(s.userGammaShape, s.estGammaShape, s.ncat, s.repRate, s.userPInvar, s.estPInvar, s.modelRatesEqual),
      areSubsetRatesEstimated(s), areSubsetRatesFromPrevious(s),
      std::tie(s.clock, s.userBrLens, s.UCM, s.userRateScaler, s.estRateScaler, s.initBrLenMethod, s.useAcctran,
               s.initArbBrLen, s.paramClock, s.timesTransform, s.blTransform, s.mlDistforLS),
      std::tie(s.blopt, s.optimizer, s.bfgsM, s.precision, s.vectorize, s.nthreads, s.useDecomp, s.clRescale,
               s.condVar));
}

} // namespace

bool samePatternSettings(const LikelihoodSettings &a, const LikelihoodSettings &b) {
  return patternKey(a) == patternKey(b);
}

bool sameModelSettings(const LikelihoodSettings &a, const LikelihoodSettings &b) {
  // Equal model settings thus imply equal pattern settings, but not the reverse: changing
  // userGammaShape from 0.5 to 1.0 keeps the patterns and changes the model.
  return samePatternSettings(a, b) && modelKey(a) == modelKey(b);
}
