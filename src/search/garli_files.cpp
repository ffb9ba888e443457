// The files of a Garli run. Everything Garli reads is numbered as the data file holds it:
// the taxa are the active ones and the characters the included ones, so the outgroup and the
// character partition are numbered over those.
#include "search/garli_files.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/genetic_codes.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/taxon_status.h"
#include "likelihood/empirical_frequencies.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "search/outside_options.h"
#include "search/sequence_export.h"

namespace {

__attribute__((format(printf, 2, 3))) void appendf(std::string &text, const char *fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  if (n > 0) text.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

std::string quoted(const std::string &name) {
  std::vector<char> out(2 * name.size() + 8);
  return quoteNexusName(name.c_str(), out.data(), out.size());
}

NamedSet *modelPartition() { return likelihoodUserValues.modelPartition; }

// The models have rates of their own when there is more than one model and the rates are to
// be estimated or earlier estimates are at hand.
bool subsetRatesApply(const LikelihoodContext &context) {
  return getModelsInEffectCount(context) > 1 && (areModelRatesEstimated(context) || werePreviousSubsetRatesEstimated());
}

// Garli estimates a rate per subset (starting from the S line) unless the rates are to be
// equal: then it must hold them at 1, or its score would be under another model than ours.
bool usesSubsetSpecificRates(const LikelihoodContext &context) {
  return subsetRatesApply(context) && !areModelRatesEqual(context);
}

// The rates are written (the S line) when they are not left for Garli to estimate.
bool writesSubsetRates(const LikelihoodContext &context) {
  return subsetRatesApply(context) && !areModelRatesEstimated(context);
}

// A model's rate in the S line: 1 under equal rates, else the last estimate (a model that
// joined since has none and starts from 1).
double writtenSubsetRate(const LikelihoodContext &context, const Model *model) {
  if (areModelRatesEqual(context)) return 1.0;
  return model->prevSubsetRate > 0 ? model->prevSubsetRate : 1.0;
}

const char *dataTypeWord(const DataSet *ds) { return ds->dataType == kDataTypeRna ? "rna" : "dna"; }

} // namespace

std::string garliModelParameters(DataSet *ds, const PatternData *patternData, const Model *model) {
  const ModelParameters &p = model->params;
  double freqs[4] = {0.25, 0.25, 0.25, 0.25};
  if (p.freqsEstimated || p.freqsEmpirical) {
    double counted[64] = {};
    computeEmpiricalStateFrequencies(ds, patternData, model, -1, counted);
    for (int i = 0; i < 4; i++) freqs[i] = counted[i];
  } else if (!p.freqsEqual && p.freqs) {
    for (int i = 0; i < 4; i++) freqs[i] = p.freqs[i];
  }
  std::string text;
  const bool nucleotide = p.dataKind == kModelNucleotide;
  if (nucleotide && p.nstKind == kNstTwo) {
    const bool estimated = p.kappaForm ? p.kappa == kEstimateParameter : p.tiTvRatio == kEstimateParameter;
    if (!estimated) {
      const double kappa = p.kappaForm ? p.kappa : convertTiTvRatioToKappa(freqs, false, p.tiTvRatio);
      appendf(text, " r 1 %g 1 1 %g 1", kappa, kappa);
    }
  } else if (nucleotide && p.nstKind == kNstSix && p.rates && p.rates[0] != kEstimateParameter) {
    // Relative to the last rate (GT), which Garli holds at 1.
    const double scale = p.rates[5] > 0 ? p.rates[5] : 1.0;
    appendf(text, " r %g %g %g %g %g", p.rates[0] / scale, p.rates[1] / scale, p.rates[2] / scale,
            p.rates[3] / scale, p.rates[4] / scale);
  }
  if (!outsideOptions.garliCodonModel) appendf(text, " b %g %g %g %g", freqs[0], freqs[1], freqs[2], freqs[3]);
  if (p.gammaShape > 0) appendf(text, " a %g\n", p.gammaShape);
  if (p.pInvar > 0) appendf(text, " p %g\n", p.pInvar);
  if (!text.empty()) text += ";\n";
  return text;
}

int makeGarliDataFile(const LikelihoodContext &context, DataSet *ds, const PatternData *patternData, std::string *out) {
  ExportLayout layout;
  makeExportLayout(layout, ds, true, -1, '?', nullptr);
  const std::vector<uint32_t> characters = listIncludedCharacters(ds);
  std::string text;
  appendf(text, "#nexus\n\nbegin data;\ndimensions ntax=%u nchar=%zu;\n", ds->activeTaxonCount, characters.size());
  appendf(text, "format datatype=%s missing=? gap=-;\nmatrix\n", dataTypeWord(ds));
  appendSequenceRows(layout, characters, 0, nullptr, text);
  text += "  ;\nend;\n";
  if (NamedSet *partitionSet = modelPartition()) {
    const Partition *partition = getSetPartition(partitionSet);
    if (!partition) return printHooks.error(0, "The model partition '%s' cannot be read.", partitionSet->name);
    text += "\nbegin sets;\n";
    appendf(text, "  charpartition %s =\n", quoted(partitionSet->name).c_str());
    for (uint32_t s = 0; s < partition->subsetCount; s++) {
      const std::string ranges = writtenSubsetRanges(partition, s, characters, " ");
      const std::string name = getSubsetName(partition, s);
      if (ranges.empty())
        return printHooks.error(0, "Subset '%s' of model partition '%s' holds no included character.\tGarli needs "
                                   "characters in every subset: include some, or use another partition.",
                                name.c_str(), partitionSet->name);
      appendf(text, "    %s:", quoted(name).c_str());
      text += ranges;
      text += s + 1 < partition->subsetCount ? ",\n" : ";\n";
    }
    text += "end;\n\nbegin garli;\n";
    if (writesSubsetRates(context)) {
      text += "  S";
      for (Model *m = getFirstModelInEffect(context); m; m = getNextModelInEffect(m))
        appendf(text, " %g", writtenSubsetRate(context, m));
      text += ";\n";
    }
    uint32_t number = 1;
    for (Model *m = getFirstModelInEffect(context); m; m = getNextModelInEffect(m), number++) {
      const std::string parameters = garliModelParameters(ds, patternData, m);
      // A model without fixed values has no entry (its number alone would run into the next).
      if (!parameters.empty()) appendf(text, "  M%u%s", number, parameters.c_str());
    }
  } else {
    text += "\nbegin garli;\n";
    const std::string parameters = garliModelParameters(ds, patternData, getFirstModelOrDefault(context));
    if (!parameters.empty()) text += " " + parameters;
  }
  text += "end;\n";
  *out = std::move(text);
  return 0;
}

int appendGarliModelSettings(const Model *model, bool codonMode, std::string &text) {
  const ModelParameters &p = model->params;
  if (p.dataKind != kModelNucleotide)
    return printHooks.error(0, "Non-DNA models are not yet supported in the Garli interface (but they will be "
                               "eventually).");
  if (p.nstKind == kNstOne) {
    text += "ratematrix = 1rate\n";
  } else if (p.nstKind == kNstTwo) {
    const bool estimated = p.kappaForm ? p.kappa == kEstimateParameter : p.tiTvRatio == kEstimateParameter;
    text += estimated ? "ratematrix = 2rate\n" : "ratematrix = fixed\n";
  } else if (p.nstKind == kNstSix && p.rates && p.rates[0] == kEstimateParameter) {
    if (p.ratesRestricted && p.rateClass) {
      std::string restriction = "(";
      for (int i = 0; i < 6; i++) {
        restriction += ' ';
        restriction += p.rateClass[i] == kZeroRateClass ? '0' : static_cast<char>('a' + p.rateClass[i]);
      }
      text += "ratematrix = " + restriction + " )\n";
    } else {
      text += "ratematrix = 6rate\n";
    }
  } else {
    text += "ratematrix = fixed\n";
  }
  if (codonMode) return 0;
  if (!p.freqsEstimated) text += "statefrequencies = fixed\n";
  if (p.gammaShape != 0.0) {
    text += p.gammaShape == kEstimateParameter ? "ratehetmodel = gamma\n" : "ratehetmodel = gammafixed\n";
    appendf(text, "numratecats = %d\n", static_cast<int>(likelihoodOptions.ncat));
  } else {
    text += "ratehetmodel = none\nnumratecats = 1\n";
  }
  text += p.pInvar == kEstimateParameter ? "invariantsites = estimate\n"
          : p.pInvar != 0.0              ? "invariantsites = fixed\n"
                                         : "invariantsites = none\n";
  return 0;
}

namespace {

// One "key = value" line of the configuration: a fixed text, or an option's value printed
// as Garli reads it (integers unsigned, switches 0 or 1, reals with %g).
struct ConfigLine {
  enum Kind { Text, Unsigned, Signed, Switch, Real } kind;
  const char *key;
  const void *value;  // the text, or the option's variable
};

constexpr OutsideOptions &o = outsideOptions;

// The lines before the outgroup, and those after it up to the data type.
const ConfigLine kGeneralLines[] = {
    {ConfigLine::Text, "datafname", "vokrdata.nex"},
    {ConfigLine::Text, "constraintfile", "none"},
    {ConfigLine::Text, "streefname", "stepwise"},
    {ConfigLine::Unsigned, "attachmentspertaxon", &o.garliAttachPerTaxon},
    {ConfigLine::Text, "ofprefix", "vokr"},
    {ConfigLine::Unsigned, "randseed", &o.garliSeed},
    {ConfigLine::Unsigned, "availablememory", &o.garliMemory},
    {ConfigLine::Unsigned, "logevery", &o.garliLogevery},
    {ConfigLine::Unsigned, "saveevery", &o.garliSaveevery},
    {ConfigLine::Switch, "refinestart", &o.garliRefinestart},
    {ConfigLine::Switch, "outputeachbettertopology", &o.garliOutputBetter},
    {ConfigLine::Switch, "outputcurrentbesttopology", &o.garliOutputBest},
    {ConfigLine::Switch, "enforcetermconditions", &o.garliEnforceTerm},
    {ConfigLine::Unsigned, "genthreshfortopoterm", &o.garliThreshTopoTerm},
    {ConfigLine::Real, "scorethreshforterm", &o.garliScorethresh},
    {ConfigLine::Real, "significanttopochange", &o.garliSigTopoChange},
    {ConfigLine::Text, "outputphyliptree", "1"},
    {ConfigLine::Switch, "outputmostlyuselessfiles", &o.garliOutputUselFiles},
    {ConfigLine::Switch, "writecheckpoints", &o.garliCheckpoint},
    {ConfigLine::Switch, "restart", &o.garliRestart},
};
const ConfigLine kAfterOutgroupLines[] = {
    {ConfigLine::Real, "resampleproportion", &o.garliResampleProp},
    {ConfigLine::Text, "inferinternalstateprobs", "0"},
    {ConfigLine::Switch, "outputsitelikelihoods", &o.garliSiteLikes},
    {ConfigLine::Text, "optimizeinputonly", "0"},
    {ConfigLine::Switch, "collapsebranches", &o.garliCollapse},
    {ConfigLine::Signed, "searchreps", &o.garliNSearchReps},
};
const ConfigLine kMasterLines[] = {
    {ConfigLine::Unsigned, "nindivs", &o.garliNIndivs},
    {ConfigLine::Unsigned, "holdover", &o.garliHoldover},
    {ConfigLine::Real, "selectionintensity", &o.garliIntensity},
    {ConfigLine::Unsigned, "holdoverpenalty", &o.garliPenHoldover},
    {ConfigLine::Unsigned, "stopgen", &o.garliStopGen},
    {ConfigLine::Unsigned, "stoptime", &o.garliStopTime},
    {ConfigLine::Real, "startoptprec", &o.garliStartOptPrec},
    {ConfigLine::Real, "minoptprec", &o.garliMinOptPrec},
    {ConfigLine::Unsigned, "numberofprecreductions", &o.garliNPrecReduct},
    {ConfigLine::Real, "treerejectionthreshold", &o.garliTreeRejThresh},
    {ConfigLine::Real, "topoweight", &o.garliTopoWeight},
    {ConfigLine::Real, "modweight", &o.garliModWeight},
    {ConfigLine::Real, "brlenweight", &o.garliBrlenweight},
    {ConfigLine::Real, "randnniweight", &o.garliRandNniWeight},
    {ConfigLine::Real, "randsprweight", &o.garliRandSprWeight},
    {ConfigLine::Real, "limsprweight", &o.garliLimSprWeight},
    {ConfigLine::Unsigned, "intervallength", &o.garliIntervalLen},
    {ConfigLine::Unsigned, "intervalstostore", &o.garliStoreIntervals},
    {ConfigLine::Unsigned, "limsprrange", &o.garliLimSprRange},
    {ConfigLine::Unsigned, "meanbrlenmuts", &o.garliMeanBrlenMuts},
    {ConfigLine::Real, "gammashapebrlen", &o.garliGshapeBrlen},
    {ConfigLine::Real, "gammashapemodel", &o.garliGshapeModel},
    {ConfigLine::Real, "uniqueswapbias", &o.garliUniqSwapBias},
    {ConfigLine::Real, "distanceswapbias", &o.garliDistSwapBias},
};

template <size_t N>
void appendConfigLines(std::string &text, const ConfigLine (&lines)[N]) {
  for (const ConfigLine &line : lines) {
    switch (line.kind) {
    case ConfigLine::Text: appendf(text, "%s = %s\n", line.key, static_cast<const char *>(line.value)); break;
    case ConfigLine::Unsigned:
      appendf(text, "%s = %u\n", line.key, static_cast<unsigned>(*static_cast<const int32_t *>(line.value)));
      break;
    case ConfigLine::Signed: appendf(text, "%s = %d\n", line.key, *static_cast<const int32_t *>(line.value)); break;
    case ConfigLine::Switch: appendf(text, "%s = %u\n", line.key, *static_cast<const uint8_t *>(line.value)); break;
    case ConfigLine::Real: appendf(text, "%s = %g\n", line.key, *static_cast<const double *>(line.value)); break;
    }
  }
}

// The outgroup's taxa that are not deleted, numbered among the active taxa as the data file
// holds them; "1" when there are none.
std::string outgroupNumbers(const DataSet *ds) {
  std::unique_ptr<Set, Set *(*)(Set *)> outgroup(newSet(ds->activeTaxonCount ? ds->activeTaxonCount : 1), freeSet);
  bool any = false;
  if (outgroup && ds->taxa && ds->taxa->outgroupTaxa) {
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      const uint32_t taxon = ds->taxa->activeToTaxon[t];
      if (isSetMember(ds->taxa->outgroupTaxa, taxon) && !isTaxonDeleted(taxon, ds)) {
        addSetMember(outgroup.get(), t);
        any = true;
      }
    }
  }
  return any ? setMembersText(outgroup.get(), " ") : "1";
}

// The data-type lines; 0, or 1 after a reported refusal.
int appendDataType(const DataSet *ds, std::string &text) {
  if (ds->dataType == kDataTypeProtein)
    return printHooks.error(0, "Protein data are not yet supported in the Garli interface (but they will be "
                               "eventually).");
  if (!isNucleotideDataType(ds->dataType))
    return printHooks.error(0, "Current data type is not supported in the Garli interface.");
  if (!o.garliCodonModel) {
    text += "datatype = nucleotide\n";
    return 0;
  }
  if (!requireCodonData(ds, true, nullptr)) return 1;
  static const char *const codes[] = {"standard", "vertMito", "invertMito"};
  static const char *const frequencies[] = {"equal", "empirical", "f1x4", "f3x4"};
  text += "datatype = codon\n";
  appendf(text, "geneticcode = %s\n", codes[o.garliGenCode >= 0 && o.garliGenCode < 3 ? o.garliGenCode : 0]);
  appendf(text, "statefrequencies = %s\n",
          frequencies[o.garliStateFreq >= 0 && o.garliStateFreq < 4 ? o.garliStateFreq : 3]);
  appendf(text, "ratehetmodel = %s\n", o.garliNOmegaCateg > 1 ? "nonsynonymous" : "none");
  appendf(text, "numratecats = %d\n", o.garliNOmegaCateg > 0 ? static_cast<int>(o.garliNOmegaCateg) : 1);
  text += "invariantsites = none\n";
  return 0;
}

} // namespace

int makeGarliConfig(const LikelihoodContext &context, DataSet *ds, std::string *out) {
  if (o.garliSeed == 0) {
    uint32_t word = 0;
    fillNondeterministicSeed(&word, 2147483647u);
    o.garliSeed = static_cast<int32_t>(word);
  }
  std::string text = "[general]\n";
  appendConfigLines(text, kGeneralLines);
  text += "outgroup = " + outgroupNumbers(ds) + "\n";
  appendConfigLines(text, kAfterOutgroupLines);
  appendf(text, "bootstrapreps = %d\n", o.garliBootstrap ? static_cast<int>(o.garliNBootReps) : 0);
  appendf(text, "linkmodels = %u\n", o.garliLinkModels);
  appendf(text, "subsetspecificrates = %d\n", usesSubsetSpecificRates(context) ? 1 : 0);
  if (appendDataType(ds, text) != 0) return 1;
  const bool codon = o.garliCodonModel != 0;
  if (modelPartition()) {
    uint32_t number = 1;
    for (Model *m = getFirstModelInEffect(context); m; m = getNextModelInEffect(m), number++) {
      appendf(text, "\n[model%u]\n", number);
      if (appendGarliModelSettings(m, codon, text) != 0) return 1;
    }
  } else if (appendGarliModelSettings(getFirstModelOrDefault(context), codon, text) != 0) {
    return 1;
  }
  text += "\n[master]\n";
  appendConfigLines(text, kMasterLines);
  *out = std::move(text);
  return 0;
}
