// The printed description of a substitution model (showModels, lset and the analyses): data
// type, substitution types, rate matrix, frequencies, among-site rates, subset rate and the
// named model of the nucleotide family that the settings correspond to.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "data/genetic_codes.h"
#include "data/named_sets.h"
#include "likelihood/likelihood_settings.h"
#include "likelihood/model.h"
#include "likelihood/model_tables.h"

namespace {

// Row labels are printed right-aligned in this width through "%*s", which puts the equal signs of
// successive rows in one column. Continuation rows pass an empty label to keep the same column.
constexpr int kLabelWidth = 34;
constexpr int32_t kFixedMkStateSpace = 1;

bool frequenciesEqualOrAbsent(const ModelParameters &p) { return !p.freqs || p.freqsEqual; }

// State i and j of the upper triangle, in row order, for pair index k.
void pairStates(uint32_t n, uint32_t k, uint32_t *i, uint32_t *j) {
  // Walks down the triangle, taking off the n - row - 1 pairs of each row until k falls inside
  // one. For n = 4 and k = 4, row 0 takes three pairs and leaves k = 1, which lies in row 1, so
  // the pair is (1, 3), or CT in ACGT order. k must be below n(n-1)/2, otherwise the row runs past
  // the last state.
  uint32_t row = 0;
  while (k >= n - row - 1) {
    k -= n - row - 1;
    row++;
  }
  *i = row;
  *j = row + 1 + k;
}

void printRateMatrix(const ModelParameters &p, const char *symbols, PrintFunction print) {
  uint32_t n = p.stateCount, m = n * (n - 1) / 2;
  // The caller has already printed the row's label, so a model without a rate array still has to
  // end the line.
  if (!p.rates) {
    print("\n");
    return;
  }
  // Up to four states give at most six pairs, which go out unpadded on the label's own line.
  if (n <= 4) {
    for (uint32_t k = 0; k < m; k++) {
      uint32_t i, j;
      pairStates(n, k, &i, &j);
      print(" %c%c=%.6g", symbols[i], symbols[j], p.rates[k]);
    }
    print("\n");
    return;
  }
  // Larger matrices take two passes: every item is formatted first to find the widest, then all
  // are padded to that width so that the columns agree. Twenty states give 190 items.
  std::vector<std::string> items(m);
  int width = 0;
  for (uint32_t k = 0; k < m; k++) {
    uint32_t i, j;
    pairStates(n, k, &i, &j);
    char item[32];
    std::snprintf(item, sizeof item, "%c%c=%#.7g", symbols[i], symbols[j], p.rates[k]);
    items[k] = item;
    width = std::max(width, static_cast<int>(items[k].size()));
  }
  for (const std::string &item : items) print("%-*s ", width, item.c_str());
  print("\n");
}

// The pairs of a class (or of the zero class) as "%c%c" separated by ",".
void printPairsOfClass(const ModelParameters &p, const char *symbols, uint32_t cls, PrintFunction print) {
  bool first = true;
  // Fixed at the six pairs of four states, so rateClass must have six entries in the order of
  // pairStates. printExchangeabilities makes sure of this by returning early for any other model.
  for (uint32_t k = 0; k < 6; k++) {
    if (p.rateClass[k] != cls) continue;
    uint32_t i, j;
    pairStates(4, k, &i, &j);
    print("%s%c%c", first ? "" : ",", symbols[i], symbols[j]);
    first = false;
  }
}

void printExchangeabilities(const ModelParameters &p, const char *symbols, PrintFunction print) {
  bool nucleotideSix = p.stateCount == 4 && p.nstKind == kNstSix;
  // Only the first rate is examined, as the mark there stands for the whole matrix. A null rate
  // array counts as not estimated and goes to printRateMatrix, which copes with it.
  bool estimated = p.rates && p.rates[0] == kEstimateParameter;
  if (!estimated) {
    printRateMatrix(p, symbols, print);
    return;
  }
  print(" estimated\n");
  // An estimated matrix has no values to show yet (its first rate is the -1 mark).
  if (!nucleotideSix) return;
  print("%*s =", kLabelWidth, "GTR submodel classification");
  // Classes are lettered from a. With two classes and rateClass 0,1,0,0,1,0 over ACGT, the line
  // reads " a:AC,AT,CG,GT b:AG,CT".
  if (p.ratesRestricted && p.rateClass) {
    for (uint32_t c = 0; c < p.rateClassCount; c++) {
      print(" %c:", 'a' + static_cast<int>(c));
      printPairsOfClass(p, symbols, c, print);
    }
    print("\n");
  } else {
    print(" unrestricted\n");
  }
  // Pairs held in the zero class get a row of their own, whether or not the other rates are
  // restricted.
  if (p.hasZeroRates && p.rateClass) {
    print("%*s   0:", kLabelWidth, "");
    printPairsOfClass(p, symbols, kZeroRateClass, print);
    print("\n");
  }
}

void printStateFrequencies(const char *label, bool showValues, const Model *model, const double *values,
                           PrintFunction print) {
  // Without values the label alone is the whole entry; callers may therefore pass a null array.
  if (!showValues || !values) {
    print("%s\n", label);
    return;
  }
  print("%s: \b", label);
  uint32_t kind = model->params.dataKind;
  // The two-state form prints sums over A+G and C+T, so values holds just two entries here and the
  // general loop below must not be reached.
  if (kind == kModelPurinePyrimidine) {
    print(" A+G=%.5f C+T=%.5f\n", values[0], values[1]);
    return;
  }
  uint32_t n = kind == kModelNucleotide ? 4 : model->stateCount;
  for (uint32_t i = 0; i < n; i++) {
    if (i) print(" ");
    if (kind == kModelAminoAcid)
      print("%c=%.5f", model->stateSymbols[i], values[i]);
    else
      print("%c=%.6g", model->stateSymbols[i], values[i]);
  }
  print("\n");
}

// The named nucleotide model that the settings correspond to.
void printModelCorrespondence(const Model *model, const std::string &suffix, PrintFunction print) {
  const ModelParameters &p = model->params;
  bool e = frequenciesEqualOrAbsent(p);
  const char *s = suffix.c_str();
  auto named = [&](const char *name, const char *family) { print("%s%s submodel of %s%s\n", name, s, family, s); };
  if (p.dataKind == kModelPurinePyrimidine) {
    print("%s%s\n", e ? "SYM2" : "GTR2", s);
    return;
  }
  if (p.nstKind == kNstOne) {
    print("%s%s\n", e ? "JC69" : "F81", s);
  } else if (p.nstKind == kNstTwo) {
    // With equal frequencies the ti/tv ratio is half of kappa, so a ratio of exactly 0.5 means
    // kappa = 1, where K80 reduces to JC69. With unequal frequencies the name depends only on the
    // variant, whatever the ratio.
    const char *name = !e ? (p.f84Variant ? "F84" : "HKY85")
                       : p.tiTvRatio == kEstimateParameter ? "K80"
                       : p.tiTvRatio == 0.5                ? "JC69"
                                                           : "K80";
    print("%s%s\n", name, s);
  } else {
    const char *family = e ? "SYM" : "GTR";
    // Six classes, or no class array, mean that no rates are tied, so the family name stands
    // alone. This test also protects the reads of rateClass below.
    if (p.rateClassCount > 5 || !p.rateClass) {
      print("%s%s\n", family, s);
      return;
    }
    const uint32_t *c = p.rateClass;  // AC, AG, AT, CG, CT, GT
    // Transversions are AC, AT, CG and GT; transitions are AG and CT. Comparing class numbers
    // rather than rates names the model by its constraints, even while the rates are still to be
    // estimated.
    bool transversionsShare = c[0] == c[2] && c[2] == c[3] && c[3] == c[5];
    bool transitionsShare = c[1] == c[4];
    // Classes 0,1,0,0,1,0 give K80 or HKY85, and six equal classes give JC69 or F81, depending on
    // the frequencies.
    if (transversionsShare && transitionsShare) {
      if (c[0] == c[1])
        named(e ? "JC69" : "F81", family);
      else
        named(e ? "K80" : "HKY85", family);
    } else if (transversionsShare) {
      // Classes such as 0,1,0,0,2,0 keep the two transitions apart: that is TN93 with unequal
      // frequencies, while the equal-frequency case is printed without a name of its own.
      if (e)
        print("submodel of %s%s\n", family, s);
      else
        named("TN93", family);
    } else if (e) {
      // K81 ties the pairs AC=GT, AT=CG and AG=CT, as in classes 0,1,2,2,1,0.
      named(c[0] == c[5] && c[2] == c[3] && c[1] == c[4] ? "K81" : "SYM", family);
    } else {
      print("submodel of %s%s\n", family, s);
    }
  }
}

void printAminoAcidMatrix(const Model *model, PrintFunction print) {
  print("%*s = \b", kLabelWidth, "Rate matrix");
  const ModelParameters &p = model->params;
  // The estimate mark is tested before the user-matrix range, since a user matrix awaiting
  // estimation would otherwise have its marks printed as rates.
  if (model->aaMatrixIndex == 0)
    print("OneST (Poisson/proportional)\n");
  else if (model->aaMatrixIndex == 2147483647u || (p.rates && p.rates[0] == kEstimateParameter))
    print("estimated\n");
  else if (model->aaMatrixIndex >= kUserAminoAcidMatrix)
    printRateMatrix(p, model->stateSymbols, print);
  else
    print("%s\n", getAminoAcidMatrixName(model->aaMatrixIndex));
}

void printFrequencyLine(const Model *model, bool showValues, PrintFunction print) {
  const ModelParameters &p = model->params;
  bool mk = p.dataKind == kModelMk;
  print("%*s = ", kLabelWidth, "State frequencies");
  // The mark is tested first because it sits in the frequency array itself and would otherwise be
  // printed as a value. User-specified frequencies come from the parameters and are shown even
  // when showValues is false; empirical and intrinsic ones come from stateFreqs and obey it.
  if (p.freqs && p.freqs[0] == kEstimateParameter)
    print("estimated\n");
  else if (mk || frequenciesEqualOrAbsent(p))
    print("equal%s\n", mk ? " (required by model)" : "");
  else if (p.freqsEmpirical)
    printStateFrequencies("empirical", showValues, model, model->stateFreqs, print);
  else if (p.freqsIntrinsic)
    printStateFrequencies("intrinsic", showValues, model, model->stateFreqs, print);
  else
    printStateFrequencies("user-specified", true, model, p.freqs, print);
}

void printSiteRates(const Model *model, std::string *suffix, PrintFunction print) {
  *suffix += "+SS";
  // Previously estimated rates take precedence over a partition, and a partition over a rate set,
  // so just one source is named.
  print("%*s = \b", kLabelWidth, "Site-category rates");
  if (model->siteRatesFromPrevious)
    print("previously estimated values for partition \"%s\"\n", getSetNameOrNone(model->prevSiteRatePartition));
  else if (model->siteRatePartition)
    print("estimated using character-partition \"%s\"\n", getSetNameOrNone(model->siteRatePartition));
  else
    print("assigned according to rate-set \"%s\"\n", getSetNameOrNone(model->siteRateSet));
}

void printGeneticCodeLine(const Model *model, PrintFunction print) {
  print("%*s = ", kLabelWidth, "Genetic code");
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, model->geneticCode);
  // A negative code number means there is no numbered code to describe, so the text stored in the
  // model is printed as it stands.
  if (info.codeNumber < 0)
    print("%s\n", model->geneticCode);
  else
    printModelGeneticCode(info, print);
}

// The codon form's frequency line.
void printCodonFrequencies(const Model *model, PrintFunction print) {
  static const char *const kModeNames[] = {"equal", "F1x4", "F3x4", "CF3x4", "F6n"};
  print("%*s = ", kLabelWidth, "Codon frequencies");
  // Mode 0 prints the uniform value, for example 0.0164 for 61 states, with a guard against a
  // state count of zero. Modes 1 to 4 index the name table, and the bound of 5 keeps the lookup
  // inside it.
  uint32_t mode = model->codonFreqMode;
  if (mode == 0)
    print("all equal (%.4f)\n", model->stateCount ? 1.0 / model->stateCount : 0.0);
  else if (mode < 5)
    print("%s\n", kModeNames[mode]);
  else if (mode == 5)
    print("estimated by ML\n");
  else
    print("user-specified\n");
}

} // namespace

void printNucleotideSubstitutionTypes(const ModelParameters *params, const char *symbols, bool codonForm,
                                      PrintFunction print) {
  if (!print) print = myprintf;
  const ModelParameters &p = *params;
  // nstKind is a code rather than a count: six is spelled out and the other kinds print as the
  // code plus one.
  print("%*s = %u", kLabelWidth, "DNA substitution types", p.nstKind == kNstSix ? 6u : p.nstKind + 1);
  if (p.nstKind == kNstSix && p.rateClassCount < 6)
    print(" (restricted to %d distinct rate%s)", static_cast<int>(p.rateClassCount), p.rateClassCount == 1 ? "" : "s");
  // F84 and HKY85 differ only when frequencies are unequal, so the variant is left out otherwise.
  if (p.nstKind == kNstTwo && !frequenciesEqualOrAbsent(p) && !codonForm)
    print(" (%s variant)", p.f84Variant ? "F84" : "HKY85");
  print("\n");
  if (p.nstKind == kNstTwo) {
    // The codon form is parameterised by the rate ratio kappa and the nucleotide form by the ti/tv
    // ratio. The two are different quantities: with equal frequencies, kappa = 4 corresponds to a
    // ratio of 2.
    double value = codonForm ? p.kappa : p.tiTvRatio;
    print("%*s = ", kLabelWidth, codonForm ? "Kappa (ti/tv rate ratio)" : "Ti/tv ratio");
    if (value == kEstimateParameter)
      print("estimated\n");
    else
      print("%g\n", value);
  } else if (p.nstKind == kNstSix) {
    print("%*s =\b", kLabelWidth, "Exchangeabilities");
    printExchangeabilities(p, symbols, print);
  }
}

void printModel(const LikelihoodSettings &settings, const LikelihoodContext *context, const Model *model,
                const PatternData *, bool heading, bool showFrequencyValues, bool continuousGamma,
                PrintFunction printer) {
  PrintFunction print = printer ? printer : myprintf;
  const ModelParameters &p = model->params;
  // Collects "+SS", "+I" and "+G" while the rows below are printed, so the model's name must be
  // printed after them.
  std::string suffix;
  if (heading) print("\nModel '%s':\n", getModelName(model));
  switch (p.dataKind) {
  case kModelCodon:
    print("%*s = codon\n", kLabelWidth, "Data type");
    printGeneticCodeLine(model, print);
    printCodonFrequencies(model, print);
    // The pairs here are of nucleotides although the model's states are codons, hence the fixed
    // symbols and the separate codonParams.
    printNucleotideSubstitutionTypes(&model->codonParams, "ACGT", true, print);
    print("%*s = ", kLabelWidth, "Omega (dN/dS)");
    if (model->omega == kEstimateParameter)
      print("estimated\n");
    else
      print("%g\n", model->omega);
    break;
  case kModelNucleotide:
  case kModelPurinePyrimidine:
    print("%*s = nucleotide", kLabelWidth, "Data type");
    if (p.dataKind == kModelPurinePyrimidine) {
      print(" (R/Y)\n");
    } else {
      print("\n");
      printNucleotideSubstitutionTypes(&p, model->stateSymbols, false, print);
    }
    break;
  case kModelMk:
    print("%*s = standard\n", kLabelWidth, "Data type");
    print("%*s = \b", kLabelWidth, "Constant-character handling");
    print("likelihoods conditioned on assumption that only variable characters are observed (\"Mkv\" model)\n");
    print("%*s = \b", kLabelWidth, "State space");
    if (settings.mkStateSpace == kFixedMkStateSpace)
      print("fixed (all characters assumed to have %d possible states)",
            static_cast<int>(getModelDataStateCount(model)));
    else
      print("variable");
    print("\n");
    break;
  case kModelAminoAcid:
    print("%*s = amino-acid\n", kLabelWidth, "Data type");
    printAminoAcidMatrix(model, print);
    break;
  default:
    print("%*s = standard\n", kLabelWidth, "Data type");
    // Other kinds that reach this default show their data type without an exchangeability row.
    if (p.dataKind == kModelStandardMultiState) {
      print("%*s =\b", kLabelWidth, "Exchangeabilities");
      if (modelHasEqualRates(model))
        print(" Poisson/proportional model (OneST)\n");
      else
        printExchangeabilities(p, model->stateSymbols, print);
    }
    break;
  }
  // Codon models have already printed their own frequency row.
  if (p.dataKind != kModelCodon) printFrequencyLine(model, showFrequencyValues, print);
  bool siteRates = modelNamesSiteRates(model);
  if (p.dataKind != kModelMk) {
    if (siteRates) {
      printSiteRates(model, &suffix, print);
    } else {
      print("%*s = ", kLabelWidth, "Proportion of invariable sites");
      // Zero means no invariable sites; the estimate mark is nonzero, so an estimated proportion
      // also adds "+I".
      if (p.pInvar != 0.0) {
        suffix += "+I";
        if (p.pInvar == kEstimateParameter)
          print("estimated\n");
        else
          print("%g\n", p.pInvar);
      } else {
        print("none\n");
      }
    }
  }
  // Site-category rates take the place of the gamma distribution, so "+SS" and "+G" do not occur
  // together.
  if (!siteRates) {
    print("%*s = \b", kLabelWidth, "Rates at variable sites");
    // A shape of zero stands for equal rates, not for a gamma distribution with that shape.
    if (p.gammaShape != 0.0) {
      suffix += "+G";
      print("gamma, shape=");
      if (p.gammaShape == kEstimateParameter)
        print("estimated");
      else
        print("%g", p.gammaShape);
      if (continuousGamma)
        print(" (continuous)\n");
      else
        print(" (\b%d categories [%s])\n", static_cast<int>(p.gammaCategories),
              settings.repRate ? "median" : "mean");
    } else {
      print("equal\n");
    }
  }
  // A relative rate between subsets has meaning only with several models in effect. A subset rate
  // that is zero or negative prints as 1.
  if (context != nullptr && getModelsInEffectCount(*context) > 1) {
    print("%*s = \b", kLabelWidth, "Model-subset rate");
    if (areModelRatesEstimated(*context))
      print("estimated");
    else if (areModelRatesEqual(*context) || model->subsetRate <= 0.0)
      print("1");
    else
      print("%g", model->subsetRate);
    print("\n");
  }
  if (p.dataKind == kModelNucleotide || p.dataKind == kModelPurinePyrimidine) {
    print("%*s = ", kLabelWidth, "Model correspondence");
    printModelCorrespondence(model, suffix, print);
  }
  requestBlankLine();
}
