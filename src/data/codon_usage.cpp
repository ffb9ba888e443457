// The codon tally over the active taxa, the codon frequencies derived from it, and the
// codonUsage and modProject commands.
#include "data/codon_usage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "core/memory.h"
#include "core/praxis.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_commands.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

// A codon index holds three two-bit bases, the first position in the highest bits, in the order A,
// C, G, T that the frequency columns also use. Index 14 (binary 00 11 10) gives 0, 3 and 2 for
// positions 0, 1 and 2, which is ATG.
int baseAt(int codon, int position) { return (codon >> (2 * (2 - position))) & 3; }
}

// The table keeps a pointer to the data set without owning it, and its row count is fixed here.
// The data set must therefore outlive the table, and its active taxon count must not grow before
// the tally.
CodonFrequencyTable *newCodonFrequencyTable(const DataSet *ds) {
  auto *table = new (std::nothrow) CodonFrequencyTable;
  if (table == nullptr) {
    reportAllocationFailure();
    return nullptr;
  }
  try {
    // Widening to size_t before multiplying keeps a large taxon count from overflowing 32 bits.
    // Ten taxa get 640 zeroed counters.
    table->counts.assign(size_t{ds->activeTaxonCount} * kCodonCount, 0);
  } catch (const std::bad_alloc &) {
    delete table;
    reportAllocationFailure();
    return nullptr;
  }
  table->dataSet = ds;
  return table;
}

// Returning null lets a caller clear its pointer in the same statement that frees the table.
CodonFrequencyTable *freeCodonFrequencyTable(CodonFrequencyTable *table) {
  delete table;
  return nullptr;
}

// Clears the earlier tally first, so a table can be tallied repeatedly without adding up old
// counts. The frequency arrays are left alone; computeCodonFrequencies refills them.
CodonTallyProblems tallyCodons(CodonFrequencyTable *table, const GeneticCodeInfo &info) {
  const DataSet *ds = table->dataSet;
  std::memset(table->codonObserved, 0, sizeof table->codonObserved);
  std::memset(table->codonsPerAminoAcid, 0, sizeof table->codonsPerAminoAcid);
  std::fill(table->counts.begin(), table->counts.end(), 0);
  // Stop codons are counted here as well, so the entries add up to the full number of codons.
  for (int codon = 0; codon < kCodonCount; codon++) table->codonsPerAminoAcid[info.aminoAcidOfCodon[codon]]++;

  NucleotideMaskTable nucleotides;
  makeNucleotideMaskTable(ds, &nucleotides);
  CodonTallyProblems problems;
  bool partialSeen = false;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
    uint32_t *row = table->row(t);
    uint32_t chars[3];
    for (bool more = firstCodonChars(ds, chars); more; more = nextCodonChars(ds, chars)) {
      uint8_t masks[3];
      for (int p = 0; p < 3; p++) masks[p] = nucleotides.maskOfCode[getCellCode(ds, t, chars[p])];
      CodonTranslation codon = translateCodonMasks(info, masks);
      switch (codon.kind) {
      case CodonKind::Gap: problems.gapCodons++; break;
      case CodonKind::PartialGap:
        // A separate flag is needed because taxon 0 and character 0 are valid positions, so zeros
        // in the result cannot mean "none found yet".
        if (!partialSeen) {
          partialSeen = true;
          problems.firstPartialGapTaxon = t;
          problems.firstPartialGapChar = chars[0];
        }
        problems.partialGapCodons++;
        break;
      case CodonKind::Ambiguous: problems.ambiguousCodons++; break;
      // Stop codons land here too, so code that wants sense codons must filter by letter.
      // codonObserved is a flag shared by all the taxa, while the row keeps this taxon's own
      // count.
      default:
        table->codonObserved[codon.codon] = 1;
        row[codon.codon]++;
      }
    }
  }
  reportCodonTallyProblems(ds, problems.partialGapCodons, problems.gapCodons, 0, problems.ambiguousCodons,
                           problems.firstPartialGapTaxon, problems.firstPartialGapChar);
  return problems;
}

namespace {

// What the CF3x4 objective needs: the stop codons and the observed position frequencies.
struct Cf3x4Problem {
  std::vector<int> stops;
  // Points into the table's positionFreqs instead of copying it. The objective reads rows 0 to 2;
  // the pooled fourth row plays no part.
  const double (*observed)[4];
};

// Frequencies of the three codon positions from the nine free parameters (A, C, G per position).
void positionFrequencies(const double *x, double p[3][4]) {
  for (int l = 0; l < 3; l++) {
    p[l][0] = x[3 * l];
    p[l][1] = x[3 * l + 1];
    p[l][2] = x[3 * l + 2];
    // The fourth base takes the remainder, so a row sums to 1 whatever the parameters are: 0.3,
    // 0.2 and 0.1 leave 0.4. This is why nine parameters describe twelve frequencies.
    p[l][3] = 1 - x[3 * l] - x[3 * l + 1] - x[3 * l + 2];
  }
}

// Squared distance between the observed position frequencies and those that the corrected
// frequencies predict once stop codons are left out.
double cf3x4Objective(double *x, void *data) {
  const auto *problem = static_cast<const Cf3x4Problem *>(data);
  double p[3][4];
  positionFrequencies(x, p);
  // stopSum collects the probability of all the stop codons. m[l][k] collects, over the stops with
  // base k at position l, the product of the other two positions' frequencies, so p[l][k] *
  // m[l][k] is the share of that base lost to stops.
  double stopSum = 0, m[3][4] = {};
  for (int stop : problem->stops) {
    int b[3] = {baseAt(stop, 0), baseAt(stop, 1), baseAt(stop, 2)};
    stopSum += p[0][b[0]] * p[1][b[1]] * p[2][b[2]];
    m[0][b[0]] += p[1][b[1]] * p[2][b[2]];
    m[1][b[1]] += p[0][b[0]] * p[2][b[2]];
    m[2][b[2]] += p[0][b[0]] * p[1][b[1]];
  }
  double sum = 0;
  for (int l = 0; l < 3; l++)
    for (int k = 0; k < 4; k++) {
      // Removes the share lost to stops and rescales to the sense codons. With all frequencies
      // 0.25 and stops TAA, TAG and TGA, m for T at the first position is 3/16 and stopSum is
      // 3/64, so T is predicted at 13/61: 13 of the 61 sense codons start with T.
      double predicted = p[l][k] * (1 - m[l][k]) / (1 - stopSum);
      double d = predicted - problem->observed[l][k];
      sum += d * d;
    }
  return sum;
}

// Solves for the CF3x4 position frequencies; 1 when the minimiser's workspace is not made.
int solveCf3x4(CodonFrequencyTable *t, const GeneticCodeInfo &info) {
  Cf3x4Problem problem;
  for (int codon = 0; codon < kCodonCount; codon++)
    if (info.letters[codon] == '*') problem.stops.push_back(codon);
  problem.observed = t->positionFreqs;
  // The search starts from the observed frequencies. In a code without stops these already give a
  // distance of zero, apart from rounding.
  double x[9];
  for (int l = 0; l < 3; l++)
    for (int k = 0; k < 3; k++) x[3 * l + k] = t->positionFreqs[l][k];
  MinimizerWorkspace *ws = newMinimizerWorkspace(x, 9, false);
  // correctedFreqs has not been touched at this point, so the caller must not go on to build
  // products from it.
  if (ws == nullptr) return 1;
  // The minimiser's default tolerance leaves the correction term of modProject wrong in its
  // eighth digit; 1e-10 gives all ten printed digits.
  minimizeWithoutDerivatives(ws, cf3x4Objective, 9, &problem, 1e-10, 0);
  freeMinimizerWorkspace(ws);
  // The solution is read from x, which belongs to this function and so survives the freeing of the
  // workspace. positionFrequencies restores the fourth base of each row.
  double p[3][4];
  positionFrequencies(x, p);
  for (int l = 0; l < 3; l++)
    for (int k = 0; k < 4; k++) t->correctedFreqs[l][k] = p[l][k];
  return 0;
}

} // namespace

// Runs its own tally, so callers need not call tallyCodons first. The steps build on each other:
// counts, normalised codon frequencies, position frequencies, the optional correction, then the
// products. When the solver fails, the empirical and position frequencies are filled but the
// products are not.
int computeCodonFrequencies(CodonFrequencyTable *t, const GeneticCodeInfo &info, bool products, bool cf3x4,
                            bool aminoAcidCf3x4) {
  tallyCodons(t, info);
  double total = 0;
  for (int codon = 0; codon < kCodonCount; codon++) {
    double sum = 0;
    for (uint32_t taxon = 0; taxon < t->dataSet->activeTaxonCount; taxon++) sum += t->row(taxon)[codon];
    // Keeps unseen sense codons from getting frequency zero, while an unseen stop stays at zero.
    // The extra count enters the total too: 100 tallied codons with two sense codons unseen give a
    // total of 102. The per-taxon counts keep their raw values.
    if (sum == 0 && info.letters[codon] != '*') sum = 1;
    t->empirical[codon] = sum;
    total += sum;
  }
  std::fill(std::begin(t->aminoAcidFreqs), std::end(t->aminoAcidFreqs), 0.0);
  std::memset(t->positionFreqs, 0, sizeof t->positionFreqs);
  for (int codon = 0; codon < kCodonCount; codon++) {
    double f = total > 0 ? t->empirical[codon] / total : 0;
    t->empirical[codon] = f;
    t->aminoAcidFreqs[info.aminoAcidOfCodon[codon]] += f;
    for (int p = 0; p < 3; p++) {
      t->positionFreqs[p][baseAt(codon, p)] += f;
      t->positionFreqs[3][baseAt(codon, p)] += f;
    }
  }
  // Each codon added its frequency to this row three times, once per position, so a third gives
  // the mean. A base at 0.2, 0.3 and 0.4 in the three positions gets 0.3.
  for (double &f : t->positionFreqs[3]) f *= 1.0 / 3.0;
  // With neither flag set the work ends here, and aminoAcidCf3x4 has no effect.
  if (!products && !cf3x4) return 0;
  if (cf3x4 && solveCf3x4(t, info)) return 1;

  double stopSums[3] = {0, 0, 0};
  for (int codon = 0; codon < kCodonCount; codon++) {
    int b[3] = {baseAt(codon, 0), baseAt(codon, 1), baseAt(codon, 2)};
    const double(*p)[4] = t->positionFreqs;
    const double *q = t->positionFreqs[3];
    t->f3x4[codon] = p[0][b[0]] * p[1][b[1]] * p[2][b[2]];
    t->f1x4[codon] = q[b[0]] * q[b[1]] * q[b[2]];
    const double(*c)[4] = t->correctedFreqs;
    t->cf3x4[codon] = cf3x4 ? c[0][b[0]] * c[1][b[1]] * c[2][b[2]] : 0;
    if (info.letters[codon] == '*') {
      stopSums[0] += t->f1x4[codon];
      stopSums[1] += t->f3x4[codon];
      stopSums[2] += t->cf3x4[codon];
    }
  }
  // Dividing by the share left to sense codons makes these sum to 1: with uniform bases and three
  // stops, (1/64) / (61/64) = 1/61. Stop entries are scaled too and not zeroed, so readers must
  // skip them.
  for (int codon = 0; codon < kCodonCount; codon++) {
    t->f1x4[codon] /= 1 - stopSums[0];
    t->f3x4[codon] /= 1 - stopSums[1];
    if (cf3x4) t->cf3x4[codon] /= 1 - stopSums[2];
  }
  // Summed after the scaling, so that a codon's frequency and its amino-acid sum share one scale
  // when modProjectCommand divides them. Without cf3x4 the sums are all zero.
  if (aminoAcidCf3x4) {
    std::fill(std::begin(t->aminoAcidCf3x4), std::end(t->aminoAcidCf3x4), 0.0);
    for (int codon = 0; codon < kCodonCount; codon++) t->aminoAcidCf3x4[info.aminoAcidOfCodon[codon]] += t->cf3x4[codon];
  }
  return 0;
}

// The order of the names must follow the CodonFrequencyKind values, which index the array. The
// strings are static and must not be freed.
const char *getCodonFrequencyKindName(int kind) {
  static const char *const names[] = {"all equal", "F1x4", "F3x4", "CF3x4", "F6n", "estimate", "previous"};
  return kind >= 0 && kind <= kCodonFreqPrevious ? names[kind] : "unknown";
}

// On failure out is left unwritten. The equal kind also goes through the tally, so its problems
// are reported for that kind as well.
int getCodonModelFrequencies(int kind, const DataSet *ds, const GeneticCodeInfo &info, double *out) {
  if (kind < kCodonFreqEqual || kind > kCodonFreqF6n) return 1;
  CodonFrequencyTable *t = newCodonFrequencyTable(ds);
  if (t == nullptr) return 1;
  bool products = kind != kCodonFreqEqual && kind != kCodonFreqF6n;
  int rc = computeCodonFrequencies(t, info, products, kind == kCodonFreqCF3x4, false);
  if (rc == 0) {
    // F6n takes the last branch and uses the empirical frequencies.
    const double *source = kind == kCodonFreqF1x4   ? t->f1x4
                           : kind == kCodonFreqF3x4 ? t->f3x4
                           : kind == kCodonFreqCF3x4 ? t->cf3x4
                                                     : t->empirical;
    // The source arrays are indexed by all 64 codons but out is packed by sense codon, so
    // codonOfSense maps between the two and leaves the stops out.
    for (uint32_t i = 0; i < info.senseCodonCount; i++)
      out[i] = kind == kCodonFreqEqual ? 1.0 / info.senseCodonCount : source[info.codonOfSense[i]];
  }
  freeCodonFrequencyTable(t);
  return rc;
}

// freqs is not read without values or for the estimate kind, and the equal kind reads just its
// first entry.
void printCodonFrequencySetting(bool withValues, int kind, const double *freqs, const GeneticCodeInfo &info,
                                PrintFunction print) {
  if (!withValues) {
    print("%s\n", getCodonFrequencyKindName(kind));
    return;
  }
  if (kind == kCodonFreqEqual) {
    print("all equal (%.4f)\n", freqs[0]);
    return;
  }
  if (kind == kCodonFreqEstimate) {
    print("estimated by ML\n");
    return;
  }
  print("%s (\b", kind == kCodonFreqPrevious ? "user-specified" : getCodonFrequencyKindName(kind));
  char text[4];
  for (uint32_t i = 0; i < info.senseCodonCount; i++)
    print("%s%s:%.4f", i ? " " : "", formatCodon(info.codonOfSense[i], text), freqs[i]);
  print(")\n");
}

namespace {

// Needs a table that has been through tallyCodons; the derived frequencies are not used.
void printCodonUsageTables(const CodonFrequencyTable &table, const GeneticCodeInfo &info) {
  const DataSet *ds = table.dataSet;
  uint32_t widest = 1;
  for (uint32_t a = 0; a < info.letterCount; a++) widest = std::max(widest, table.codonsPerAminoAcid[a]);
  int nameWidth = std::max(8, getLongestLabelInTaxonSet(nullptr, false, false, ds));
  int countWidth = printWidthOfUnsigned(ds->charCount) + 3;

  printHooks.print("\nCodon usage for each amino acid (degenerate codons only):\n\n");
  char heading[512];
  int length = std::snprintf(heading, sizeof heading, "%-2s  %-*s  %-*s%*s", "AA", nameWidth, "Taxon", 52,
                             "Codon frequencies", countWidth, "n");
  printHooks.print("%s\n%s\n", heading, std::string(static_cast<size_t>(std::max(length, 0)), '-').c_str());

  char text[4];
  for (uint32_t a = 0; a < info.letterCount; a++) {
    // An amino acid with a single codon would show a fraction of 1 wherever it occurs, so it gets
    // no table.
    if (table.codonsPerAminoAcid[a] < 2) continue;
    std::vector<int> codons;
    bool observed = false;
    for (int codon = 0; codon < kCodonCount; codon++)
      if (info.aminoAcidOfCodon[codon] == a) {
        codons.push_back(codon);
        observed = observed || table.codonObserved[codon];
      }
    if (!observed) continue;
    // A codon takes nine columns in both the heading and the value rows. The fill replaces the
    // missing ones so the totals line up across tables: with a widest family of six, a two-codon
    // family gets 36 blanks.
    int fill = 9 * static_cast<int>(widest - codons.size());
    printHooks.print(" %c  %*s", info.sortedLetters[a], nameWidth, "");
    for (int codon : codons) printHooks.print("  --%3s--", formatCodon(codon, text));
    printHooks.print("%-*s\n", fill, "");
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      const uint32_t *row = table.row(t);
      uint32_t total = 0;
      for (int codon : codons) total += row[codon];
      printHooks.print("    %-*s", nameWidth, getTaxonName(ds, t));
      for (int codon : codons) {
        // The fractions are taken within the taxon and amino acid, so counts of 3 and 1 print
        // 0.75000 and 0.25000. A taxon without this amino acid gets dashes, which avoids dividing
        // by zero.
        if (total == 0) printHooks.print("%9c", '-');
        else printHooks.print("%9.5f", static_cast<double>(row[codon]) / total);
      }
      printHooks.print("%*s%*u\n", fill, "", countWidth, total);
    }
  }
}

} // namespace

namespace {
// The start shared by the codon commands: the data must be codons, the options are read and the
// code of genCode is made; the table for the tally, or null after an error.
CodonFrequencyTable *startCodonCommand(int optionSet, GeneticCodeInfo *info) {
  DataSet *ds = getActiveDataSet();
  if (ds != nullptr) initDataFlags(ds);
  if (!isCodonData(ds, nullptr)) {
    // The rest of the command is consumed before the error is raised, so that its options are not
    // read as the next command.
    skipToSemicolon();
    requireCodonData(ds, true, nullptr);
    return nullptr;
  }
  if (parseCommandOptions(optionSet, nullptr, nullptr) < 1) return nullptr;
  // Must follow the option parsing, since genCode may have just been set there. A negative code
  // number afterwards ends the command.
  makeGeneticCodeInfo(info, dataOptions.genCode);
  if (info->codeNumber < 0) return nullptr;
  return newCodonFrequencyTable(ds);
}
} // namespace

// The raw tally is enough for this report, so no frequencies are computed. The table from
// startCodonCommand belongs to the caller and is freed here.
int codonUsageCommand() {
  GeneticCodeInfo info;
  CodonFrequencyTable *table = startCodonCommand(kGeneticCodeChoiceOptions, &info);
  if (table == nullptr) return 1;
  printHooks.print("\nCodon usage summary:\n\n");
  printHooks.print("\n    Genetic code in effect = %s\n", getGeneticCodeName(info.codeNumber));
  if (dataOptions.showGenCode) printGeneticCode(nullptr, &info);
  tallyCodons(table, info);
  printCodonUsageTables(*table, info);
  freeCodonFrequencyTable(table);
  return 0;
}

int modProjectCommand() {
  GeneticCodeInfo info;
  CodonFrequencyTable *t = startCodonCommand(kModProjectOptions, &info);
  if (t == nullptr) return 1;
  const DataSet *ds = t->dataSet;
  printHooks.print("\nCalculating terms for projecting likelihoods between models of different dimension:\n");
  printHooks.print("\n    Genetic code in effect = %s\n", getGeneticCodeName(info.codeNumber));
  if (dataOptions.showGenCode) printGeneticCode(nullptr, &info);
  // Asks for every product, since the listing shows all of them and the correction term needs the
  // CF3x4 values and their amino-acid sums.
  int rc = computeCodonFrequencies(t, info, true, true, true);
  if (rc == 0) {
    if (dataOptions.showFreq) {
      const char *heading = "codon  AA   empirical        F1x4        F3x4       CF3x4";
      std::string rule(std::strlen(heading), '-');
      printHooks.print("\nCodon frequencies for F3x4 and F1x4 models:\n\n%s\n%s\n", heading, rule.c_str());
      double sums[4] = {0, 0, 0, 0};
      char text[4];
      for (int codon = 0; codon < kCodonCount; codon++) {
        bool stop = info.letters[codon] == '*';
        printHooks.print("  %s   %c%12.5f", formatCodon(codon, text), info.letters[codon], t->empirical[codon]);
        sums[0] += t->empirical[codon];
        // The table still holds non-zero products for stops, so zeros are printed in their place
        // and the sums skip them. The empirical column keeps the stops that were really observed.
        if (stop) {
          printHooks.print("%12.5f%12.5f%12.5f\n", 0.0, 0.0, 0.0);
          continue;
        }
        printHooks.print("%12.5f%12.5f%12.5f\n", t->f1x4[codon], t->f3x4[codon], t->cf3x4[codon]);
        sums[1] += t->f1x4[codon];
        sums[2] += t->f3x4[codon];
        sums[3] += t->cf3x4[codon];
      }
      printHooks.print("%s\ntotals   %12.5f%12.5f%12.5f%12.5f\n", rule.c_str(), sums[0], sums[1], sums[2], sums[3]);
    }
    double correction = 0;
    for (uint32_t taxon = 0; taxon < ds->activeTaxonCount; taxon++)
      for (int codon = 0; codon < kCodonCount; codon++) {
        uint32_t count = t->row(taxon)[codon];
        // Skipping zero counts also avoids 0 * log(0), which would turn the whole sum into NaN.
        if (count == 0 || info.letters[codon] == '*') continue;
        // Adds the log of the codon's share within its amino acid, once per raw observation. If
        // two synonymous codons have frequencies 0.03 and 0.01, five sightings of the first add 5
        // * ln(0.75), about -1.438; an amino acid with one codon adds nothing.
        correction += count * std::log(t->cf3x4[codon] / t->aminoAcidCf3x4[info.aminoAcidOfCodon[codon]]);
      }
    printHooks.print("\nCorrection term for converting likelihoods for \"+F\" amino-acid models to DNA/codon "
                     "models = %.10g\n\n",
                     correction);
  }
  freeCodonFrequencyTable(t);
  return rc;
}
