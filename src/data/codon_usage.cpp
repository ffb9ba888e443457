// The codon tally over the active taxa and the codonUsage command: per degenerate amino
// acid, the share of each of its codons in every taxon's usage of that amino acid.
#include "data/codon_usage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "interp/nexus_tokenizer.h"
#include "interp/option_parser.h"

namespace {
constexpr int kGenCodeOptionsSet = 110;
}

CodonFrequencyTable *newCodonFrequencyTable(const DataSet *ds) {
  auto *table = new (std::nothrow) CodonFrequencyTable;
  if (table == nullptr) {
    reportAllocationFailure();
    return nullptr;
  }
  try {
    table->counts.assign(size_t{ds->activeTaxonCount} * kCodonCount, 0);
  } catch (const std::bad_alloc &) {
    delete table;
    reportAllocationFailure();
    return nullptr;
  }
  table->dataSet = ds;
  return table;
}

CodonFrequencyTable *freeCodonFrequencyTable(CodonFrequencyTable *table) {
  delete table;
  return nullptr;
}

CodonTallyProblems tallyCodons(CodonFrequencyTable *table, const GeneticCodeInfo &info) {
  const DataSet *ds = table->dataSet;
  std::memset(table->codonObserved, 0, sizeof table->codonObserved);
  std::memset(table->codonsPerAminoAcid, 0, sizeof table->codonsPerAminoAcid);
  std::fill(table->counts.begin(), table->counts.end(), 0);
  for (int codon = 0; codon < kCodonCount; codon++) table->codonsPerAminoAcid[info.aminoAcidOfCodon[codon]]++;

  CodonTallyProblems problems;
  bool partialSeen = false;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
    uint32_t *row = table->row(t);
    uint32_t chars[3];
    for (bool more = firstCodonChars(ds, chars); more; more = nextCodonChars(ds, chars)) {
      uint8_t masks[3];
      for (int p = 0; p < 3; p++) masks[p] = getCellNucleotideMask(ds, getCellCode(ds, t, chars[p]));
      CodonTranslation codon = translateCodonMasks(info, masks);
      switch (codon.kind) {
      case CodonKind::Gap: problems.gapCodons++; break;
      case CodonKind::PartialGap:
        if (!partialSeen) {
          partialSeen = true;
          problems.firstPartialGapTaxon = t;
          problems.firstPartialGapChar = chars[0];
        }
        problems.partialGapCodons++;
        break;
      case CodonKind::Ambiguous: problems.ambiguousCodons++; break;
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
    if (table.codonsPerAminoAcid[a] < 2) continue;
    std::vector<int> codons;
    bool observed = false;
    for (int codon = 0; codon < kCodonCount; codon++)
      if (info.aminoAcidOfCodon[codon] == a) {
        codons.push_back(codon);
        observed = observed || table.codonObserved[codon];
      }
    if (!observed) continue;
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
        if (total == 0) printHooks.print("%9c", '-');
        else printHooks.print("%9.5f", static_cast<double>(row[codon]) / total);
      }
      printHooks.print("%*s%*u\n", fill, "", countWidth, total);
    }
  }
}

} // namespace

int codonUsageCommand() {
  DataSet *ds = getActiveDataSet();
  if (ds != nullptr) initDataFlags(ds);
  if (!isCodonData(ds, nullptr)) {
    skipToSemicolon();
    requireCodonData(ds, true, nullptr);
    return 1;
  }
  if (parseCommandOptions(kGenCodeOptionsSet, nullptr, nullptr) < 1) return 1;
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, dataOptions.genCode);
  if (info.codeNumber < 0) return 1;
  CodonFrequencyTable *table = newCodonFrequencyTable(ds);
  if (table == nullptr) return 1;
  printHooks.print("\nCodon usage summary:\n\n");
  printHooks.print("\n    Genetic code in effect = %s\n", getGeneticCodeName(info.codeNumber));
  if (dataOptions.showGenCode) printGeneticCode(nullptr, &info);
  tallyCodons(table, info);
  printCodonUsageTables(*table, info);
  freeCodonFrequencyTable(table);
  return 0;
}
