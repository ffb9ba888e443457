// Genetic codes: the translation tables, codon letters and numbering, the genCode option's
// check, codon translation from nucleotide sets, the codon-data requirement, the printed code
// table and the Nei-Gojobori tables behind the codon distance.
#include "data/genetic_codes.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "data/character_status.h"
#include "data/data_events.h"
#include "data/data_options.h"
#include "lang/option_registry.h"

// A code's place in this array is its code number, so reordering the entries renumbers the codes.
// Each string must hold 64 letters, because the loops over it run to kCodonCount and do not look
// for the end of the string.
const GeneticCode geneticCodes[kGeneticCodeCount] = {
    {"standard", "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {"vertMito", "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSS**VVVVAAAADDEEGGGG"},
    {"yeastMito", "FFLLSSSSYY**CCWWTTTTPPPPHHQQRRRRIIMMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {"invertMito", "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSSSSVVVVAAAADDEEGGGG"},
    {"altYeast", "FFLLSSSSYY**CC*WLLLSPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {"ncbi4", "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {"ncbi6", "FFLLSSSSYYQQCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {"ncbi9", "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
    {"ncbi10", "FFLLSSSSYY**CCCWLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {"ncbi13", "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNKKSSGGVVVVAAAADDEEGGGG"},
    {"ncbi14", "FFLLSSSSYYY*CCWWLLLLPPPPHHQQRRRRIIIMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
    {"ncbi16", "FFLLSSSSYY*LCC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG"},
    {"ncbi21", "FFLLSSSSYY**CCWWLLLLPPPPHHQQRRRRIIMMTTTTNNNKSSSSVVVVAAAADDEEGGGG"},
};

namespace {

// Indexed by base number, so the order must agree with codonOfBases and with the mask bits: base b
// is bit 1 << b, as in kNucA = 1 and kNucT = 8.
constexpr char kBaseLetters[] = "ACGT";

// The base number (A=0, C=1, G=2, T=3) of the bases in the tables' T, C, A, G order.
constexpr int kBaseOfTableOrder[4] = {3, 1, 0, 2};


// A codon number holds two bits per base, the first base in the highest pair. Codon 14 is binary
// 001110, which gives 0, 3, 2 for positions 0, 1, 2, that is ATG.
int baseAt(int codon, int position) { return (codon >> (2 * (2 - position))) & 3; }

// The letters of a code rearranged from table order into codon order.
void lettersInCodonOrder(const char *tableLetters, char *out) {
  // The table index p is read as three base-4 digits in T, C, A, G order. For p = 35 the digits
  // are 2, 0, 3, which map to bases 0, 3, 2 and so to codon 14 (ATG).
  for (int p = 0; p < kCodonCount; p++) {
    int codon = codonOfBases(kBaseOfTableOrder[p / 16], kBaseOfTableOrder[(p / 4) % 4],
                             kBaseOfTableOrder[p % 4]);
    // Exactly 64 letters are written and no terminator; a caller that wants a string adds the NUL
    // itself.
    out[codon] = tableLetters[p];
  }
}

} // namespace

const char *getGeneticCodeName(int code) {
  // The range test also covers the -1 of a GeneticCodeInfo that was never filled or whose name was
  // not found.
  return code >= 0 && code < kGeneticCodeCount ? geneticCodes[code].name : "unknown";
}

int countSenseCodons(const char *letters) {
  // The result does not depend on the order of the letters, so table order and codon order both
  // work.
  return static_cast<int>(std::count_if(letters, letters + kCodonCount, [](char c) { return c != '*'; }));
}

char *formatCodon(int codon, char *out) {
  for (int i = 0; i < 3; i++) out[i] = kBaseLetters[baseAt(codon, i)];
  out[3] = '\0';
  return out;
}

// Returns 0 only for two identical characters, so the order is total. The arguments go straight to
// the ctype functions and must be valid for them.
int compareAminoAcidLetters(int a, int b) {
  bool la = std::isalpha(a) != 0, lb = std::isalpha(b) != 0;
  if (la != lb) return la ? -1 : 1;
  if (!la) return a - b;
  int ua = std::toupper(a), ub = std::toupper(b);
  if (ua != ub) return ua - ub;
  bool upperA = std::isupper(a) != 0, upperB = std::isupper(b) != 0;
  return upperA == upperB ? 0 : (upperA ? -1 : 1);
}

int findGeneticCode(const char *name) {
  for (int i = 0; i < kGeneticCodeCount; i++)
    if (strcasecmp(name, geneticCodes[i].name) == 0) return i;
  // The error is reported here, so callers only pass the failure on and should not print a second
  // message.
  printHooks.error(0, "Genetic code '%s' is not defined.\tMake sure you have spelled the code name correctly "
                      "(abbreviation is not allowed).",
                   name);
  return -1;
}

int getGeneticCodeString(const char *name, char *out) {
  int code = findGeneticCode(name);
  // For an unknown name out is left untouched, so the caller must test the returned number before
  // reading the letters.
  if (code >= 0) lettersInCodonOrder(geneticCodes[code].letters, out);
  return code;
}

void makeGeneticCodeInfo(GeneticCodeInfo *info, const char *name) {
  *info = GeneticCodeInfo{};
  info->codeNumber = getGeneticCodeString(name, info->letters);
  if (info->codeNumber < 0) return;
  info->letters[kCodonCount] = '\0';
  // These two counters also serve as the next free index in codonOfSense and in sortedLetters.
  uint32_t sense = 0, distinct = 0;
  for (int codon = 0; codon < kCodonCount; codon++) {
    char letter = info->letters[codon];
    if (letter != '*') {
      // Stop codons keep the initial 0, which is also the number of the first sense codon. A
      // reader must therefore check the letter before relying on senseOfCodon.
      info->senseOfCodon[codon] = static_cast<uint8_t>(sense);
      info->codonOfSense[sense++] = static_cast<uint8_t>(codon);
    }
    // The search covers only the letters collected so far, as the array has no terminator yet;
    // with distinct at 0 it finds nothing and the first letter is stored.
    if (!std::memchr(info->sortedLetters, letter, distinct)) info->sortedLetters[distinct++] = letter;
  }
  // Non-letters sort last, so '*' gets the highest amino-acid number and the amino acids are
  // numbered from 0 without a hole.
  std::stable_sort(info->sortedLetters, info->sortedLetters + distinct,
                   [](char a, char b) { return compareAminoAcidLetters(a, b) < 0; });
  // The terminator must be in place before the strchr below, which searches sortedLetters as a
  // string. Every letter is found there, since the list was built from the same 64.
  info->sortedLetters[distinct] = '\0';
  info->senseCodonCount = sense;
  info->letterCount = distinct;
  // The amino-acid numbers follow from the sorted letters, so they are filled here once.
  for (int codon = 0; codon < kCodonCount; codon++)
    info->aminoAcidOfCodon[codon] = static_cast<uint8_t>(
        std::strchr(info->sortedLetters, info->letters[codon]) - info->sortedLetters);
}

int genCodeOptionCallback(OptionDescriptor *option) {
  // The option's variable already holds the new name when this runs, so a refusal has to put the
  // saved text back.
  const char *value = static_cast<const char *>(option->variable);
  if (findGeneticCode(value) < 0) {
    // The rejected name must not stay in force.
    std::snprintf(static_cast<char *>(option->variable), OptionStringSize, "%s", option->savedText.c_str());
    return 1;
  }
  // Listeners are told only after the name has been accepted and only when the value differs.
  if (hasOptionValueChanged(option)) dataEvents().geneticCodeChanged.announce();
  return 0;
}

CodonTranslation translateCodonMasks(const GeneticCodeInfo &info, const uint8_t masks[3]) {
  // Gaps are counted before ambiguity is looked at, so a codon with both, such as masks 0, 15, 1,
  // is a PartialGap and not Ambiguous.
  int gaps = (masks[0] == 0) + (masks[1] == 0) + (masks[2] == 0);
  if (gaps == 3) return {CodonKind::Gap, 0, -1};
  if (gaps > 0) return {CodonKind::PartialGap, 0, -1};
  int bases[3];
  for (int i = 0; i < 3; i++) {
    // Only masks with a single bit name a base. Masks 1, 8, 4 give bases 0, 3, 2 and codon 14; a
    // mask such as 5 (A or G) ends in the default, even if both readings would code for the same
    // letter.
    switch (masks[i]) {
    case kNucA: bases[i] = 0; break;
    case kNucC: bases[i] = 1; break;
    case kNucG: bases[i] = 2; break;
    case kNucT: bases[i] = 3; break;
    default: return {CodonKind::Ambiguous, 0, -1};
    }
  }
  int codon = codonOfBases(bases[0], bases[1], bases[2]);
  char letter = info.letters[codon];
  return {letter == '*' ? CodonKind::Stop : CodonKind::Sense, letter, static_cast<int8_t>(codon)};
}

namespace {
// The state number of each base A, C, G, T (U) among the data set's symbols, -1 when absent.
void findBaseStates(const DataSet *ds, int states[4]) {
  // The letters are tried from left to right and the first one among the symbols wins, so U is
  // looked for only when the symbols have no T.
  const char *bases[4] = {"Aa", "Cc", "Gg", "TtUu"};
  for (int b = 0; b < 4; b++) {
    states[b] = -1;
    for (const char *l = bases[b]; *l && states[b] < 0; l++) states[b] = findStateSymbol(ds, *l);
  }
}
// Whether the symbols begin with A, C, G and T (or U), so state bits and base bits coincide.
bool statesAreBases(const DataSet *ds) {
  int states[4];
  findBaseStates(ds, states);
  return states[0] == 0 && states[1] == 1 && states[2] == 2 && states[3] == 3;
}
} // namespace

uint8_t getCellNucleotideMask(const DataSet *ds, CellCode code) {
  // Gap and missing are settled first, because neither code stands for a set of states.
  if (code == kGapCode) return 0;
  if (code == ds->symbolCount) return kNucAny;
  uint64_t states = getCodeStateMask(ds, code);
  uint8_t mask = 0;
  if (statesAreBases(ds)) {
    // State bit k is base bit k here, so the low four bits are the answer; states beyond the four
    // bases are dropped.
    mask = static_cast<uint8_t>(states & kNucAny);
  } else {
    int base[4];
    findBaseStates(ds, base);
    for (int b = 0; b < 4; b++)
      if (base[b] >= 0 && (states >> base[b] & 1)) mask |= static_cast<uint8_t>(1u << b);
  }
  // A cell whose states include none of the four bases becomes fully ambiguous. Returning 0 would
  // make it read as a gap.
  return mask != 0 ? mask : static_cast<uint8_t>(kNucAny);
}

void makeNucleotideMaskTable(const DataSet *ds, NucleotideMaskTable *table) {
  // The symbol lookup is repeated for each code, but that happens 256 times in total and not once
  // per cell.
  for (int code = 0; code < 256; code++)
    table->maskOfCode[code] = getCellNucleotideMask(ds, static_cast<CellCode>(code));
}

uint64_t getNucleotideStateMask(const DataSet *ds, uint8_t nucleotides) {
  int base[4];
  findBaseStates(ds, base);
  // A base missing from the symbols is left out, so the result can be 0 even for a non-empty set.
  // With symbols ACGT, mask 5 (A and G) gives state bits 0 and 2.
  uint64_t states = 0;
  for (int b = 0; b < 4; b++)
    if ((nucleotides >> b & 1) && base[b] >= 0) states |= 1ull << base[b];
  return states;
}

namespace {
bool codonCharsFrom(const DataSet *ds, uint32_t first, uint32_t chars[3]) {
  chars[0] = first;
  // charCount serves as the end mark. The loop stops at the first position that reaches it and
  // leaves later entries unset; the test below short-circuits in the same order, so an unset entry
  // is never read.
  for (int p = 1; p < 3 && chars[p - 1] < ds->charCount; p++) chars[p] = nextIncludedNucleotideChar(ds, chars[p - 1]);
  return chars[0] < ds->charCount && chars[1] < ds->charCount && chars[2] < ds->charCount;
}
} // namespace

bool firstCodonChars(const DataSet *ds, uint32_t chars[3]) {
  return codonCharsFrom(ds, firstIncludedNucleotideChar(ds), chars);
}

bool nextCodonChars(const DataSet *ds, uint32_t chars[3]) {
  // Continues from chars[2], so chars must still hold the codon of the last successful call.
  // Excluded characters are passed over, so the three positions of a codon need not be adjacent.
  return codonCharsFrom(ds, nextIncludedNucleotideChar(ds, chars[2]), chars);
}

namespace {
// 0 codon data, 1 not nucleotide data, 2 included nucleotide characters not a multiple of 3.
int codonDataProblem(const DataSet *ds, int32_t *codonCount) {
  // Set before any test, so each failing return leaves -1 behind.
  if (codonCount) *codonCount = -1;
  if (ds == nullptr || !(ds->dataFlags & kDataNucleotide)) return 1;
  uint32_t n = 0;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if ((ds->charStatus[c] & (kCharExcluded | kCharNucleotide)) == kCharNucleotide) n++;
  // No included nucleotide characters at all also passes, with a codon count of 0.
  if (n % 3 != 0) return 2;
  if (codonCount) *codonCount = static_cast<int32_t>(n / 3);
  return 0;
}
} // namespace

bool isCodonData(const DataSet *ds, int32_t *codonCount) { return codonDataProblem(ds, codonCount) == 0; }

bool requireCodonData(const DataSet *ds, bool complain, int32_t *codonCount) {
  int problem = codonDataProblem(ds, codonCount);
  if (problem == 1 && complain)
    printHooks.error(0, "Codon-based models and operations are only allowed for nucleotide data.\tThe requested "
                        "operation is not allowed for standard or amino-acid data.");
  if (problem == 2)
    printHooks.error(0, "The number of included nucleotide characters must be a multiple of 3 for codon-based "
                        "models and operations.\tYou must exclude (or re-include) characters such that the first "
                        "and last included characters begin and end, respectively, a valid reading frame.");
  return problem == 0;
}

int fillAminoAcidPositionMasks(AminoAcidPositionMasks *out, const DataSet *ds) {
  std::memset(out, 0, sizeof *out);
  GeneticCodeInfo info;
  // The code comes from the genCode option in force at the time of the call, so the masks must be
  // filled again after that option changes.
  makeGeneticCodeInfo(&info, dataOptions.genCode);
  if (info.codeNumber < 0) return 1;
  out->letterCount = info.letterCount;
  for (int codon = 0; codon < kCodonCount; codon++) {
    int letter = std::toupper(static_cast<unsigned char>(info.letters[codon]));
    const char *found = nullptr;
    for (const char *s = ds->symbols; *s; s++)
      if (std::toupper(static_cast<unsigned char>(*s)) == letter) {
        found = s;
        break;
      }
    // Letters that are not among the data set's symbols add nothing; this applies to '*' too
    // unless it is a symbol.
    if (found == nullptr) continue;
    auto state = static_cast<size_t>(found - ds->symbols);
    if (state >= kCodonCount) continue;
    // The bases of all codons of a state are united per position. Under the standard code M has
    // only ATG, so its masks are 1, 8 and 4.
    for (int p = 0; p < 3; p++) out->position[p][state] |= static_cast<uint8_t>(1u << baseAt(codon, p));
  }
  return 0;
}

void printGeneticCode(const char *title, const GeneticCodeInfo *info) {
  if (title) printHooks.print("%s\n", title);
  changeIndent(4);
  printHooks.print("\nAA code    Codons%40s\n", "");
  printHooks.print("%s\n", std::string(40, '-').c_str());
  for (const char *l = info->sortedLetters; *l; l++) {
    printHooks.print("%7c   ", *l);
    // The union of bases per position over this letter's codons gives the summary in parentheses.
    // GGA, GGC, GGG and GGT give masks 4, 4, 15, printed as (GGN). The summary may cover more
    // codons than are listed: the six serine codons of the standard code give (WSN).
    uint8_t seen[3] = {0, 0, 0};
    char text[4];
    for (int codon = 0; codon < kCodonCount; codon++) {
      if (info->letters[codon] != *l) continue;
      printHooks.print(" %s", formatCodon(codon, text));
      for (int p = 0; p < 3; p++) seen[p] |= static_cast<uint8_t>(1u << baseAt(codon, p));
    }
    printHooks.print(" (%c%c%c)\n", iupacNucleotideLetters[seen[0]], iupacNucleotideLetters[seen[1]],
                     iupacNucleotideLetters[seen[2]]);
  }
  changeIndent(-4);
}

void warnPartialGapCodons(const DataSet *ds, uint32_t count, uint32_t activeTaxon, uint32_t firstChar) {
  printHooks.warning(0, "A gap symbol was encountered at one or two but not all three codon positions in %u "
                        "location%s (e.g., taxon %s, characters %u-%u).  These are treated as complete gaps in "
                        "codon-level analyses.",
                     count, count == 1 ? "" : "s", getTaxonName(ds, activeTaxon), firstChar + 1, firstChar + 3);
}

void reportCodonTallyProblems(const DataSet *ds, uint32_t partialGaps, uint32_t gapCodons, uint32_t stops,
                              uint32_t ambiguous, uint32_t activeTaxon, uint32_t firstChar) {
  requestBlankLine();
  // activeTaxon and firstChar are used only for this warning, so they matter only when partialGaps
  // is not 0.
  if (partialGaps) warnPartialGapCodons(ds, partialGaps, activeTaxon, firstChar);
  if (gapCodons)
    printHooks.print("%u codon%s containing gap(s) are ignored in codon-level analyses.\n", gapCodons,
                     gapCodons == 1 ? "" : "s");
  if (stops)
    printHooks.print("%u stop codon%s are ignored in codon-level analyses.\n", stops, stops == 1 ? "" : "s");
  if (ambiguous)
    printHooks.print("%u codon(s) containing missing data and/or partial ambiguities are ignored in codon-level "
                     "analyses.\n",
                     ambiguous);
  requestBlankLine();
}

// ---------------------------------------------------------------- Nei-Gojobori tables

namespace {

// Holds sums over the kept pathways, not means; the caller divides by pathways.
struct PathwayTally {
  double syn = 0, nonsyn = 0;
  int pathways = 0;
};

// Walks the pathways from codon `from` to codon `to` that change the differing positions in
// each possible order; with avoidStops, pathways through a stop codon are dropped.
PathwayTally tallyPathways(const char *letters, int from, int to, bool avoidStops) {
  // The positions are collected in ascending order, which next_permutation needs to run through
  // all n! orders: 1, 2 or 6 pathways for 1, 2 or 3 differences.
  int positions[3], n = 0;
  for (int p = 0; p < 3; p++)
    if (baseAt(from, p) != baseAt(to, p)) positions[n++] = p;
  PathwayTally tally;
  do {
    int syn = 0, nonsyn = 0, codon = from;
    bool kept = true;
    for (int k = 0; k < n; k++) {
      int shift = 2 * (2 - positions[k]);
      // Clears the two bits of this position and puts in the target's base. From codon 14 (ATG),
      // changing position 2 to A gives 12 (ATA).
      int next = (codon & ~(3 << shift)) | (baseAt(to, positions[k]) << shift);
      // The last step is exempt because it arrives at the target codon itself, which the caller
      // has already checked is no stop.
      if (k < n - 1 && avoidStops && letters[next] == '*') {
        kept = false;
        break;
      }
      (letters[next] == letters[codon] ? syn : nonsyn)++;
      codon = next;
    }
    // Inside a do-while, continue jumps to the loop condition, so the next permutation is still
    // taken.
    if (!kept) continue;
    tally.syn += syn;
    tally.nonsyn += nonsyn;
    tally.pathways++;
  } while (std::next_permutation(positions, positions + n));
  return tally;
}

} // namespace

void computeCodonSubstitutionTables(const char *letters, CodonSubstitutionTables *t) {
  std::memset(t, 0, sizeof *t);
  for (int a = 0; a < kCodonCount; a++) {
    if (letters[a] == '*') continue;
    for (int p = 0; p < 3; p++) {
      int shift = 2 * (2 - p);
      for (int b = 0; b < 4; b++) {
        if (b == baseAt(a, p)) continue;
        int neighbour = (a & ~(3 << shift)) | (b << shift);
        // Changes to a stop count as neither kind, so a codon's two counts can add up to less than
        // 9. Under the standard code TAT has 1 synonymous and 6 nonsynonymous neighbours, as TAA
        // and TAG are left out.
        if (letters[neighbour] == '*') continue;
        (letters[neighbour] == letters[a] ? t->synSites[a] : t->nonsynSites[a]) += 1;
      }
    }
  }
  for (int a = 1; a < kCodonCount; a++) {
    if (letters[a] == '*') continue;
    // Only entries with the larger codon first are filled; the others stay 0 from the memset, so
    // readers must order each pair.
    for (int f = 0; f < a; f++) {
      if (letters[f] == '*') continue;
      PathwayTally tally = tallyPathways(letters, a, f, true);
      // Some pairs (under vertMito, for instance) can only be reached through a stop codon;
      // they are averaged over all pathways rather than left without a value.
      if (tally.pathways == 0) tally = tallyPathways(letters, a, f, false);
      // The count is never 0 here, since the second call keeps every pathway. Example under the
      // standard code: TTT to GTA goes through GTT (one nonsynonymous, one synonymous step) or TTA
      // (two nonsynonymous steps), giving 1/2 = 0.5 and 3/2 = 1.5.
      t->synDiffs[a][f] = tally.syn / tally.pathways;
      t->nonsynDiffs[a][f] = tally.nonsyn / tally.pathways;
    }
  }
}

namespace {
// Jukes-Cantor correction of a proportion: 0 when not positive, -1 when undefined.
double jukesCantor(double p) {
  if (p <= 0) return 0;
  // The logarithm needs x above 0, which fails once p reaches 3/4. For p = 0.3, x is 0.6 and the
  // result about 0.383.
  double x = 1 - 4.0 / 3.0 * p;
  return x <= 0 ? -1 : -0.75 * std::log(x);
}
} // namespace

double codonPairDistance(const uint8_t *senseA, const uint8_t *senseB, const double *weights,
                         uint32_t patternCount, const GeneticCodeInfo &info,
                         const CodonSubstitutionTables &t) {
  double sRaw = 0, nRaw = 0, total = 0, sd = 0, nd = 0;
  for (uint32_t i = 0; i < patternCount; i++) {
    // A pattern counts only when both sequences have a sense codon, so sites, differences and
    // total weight all cover the same patterns.
    if (senseA[i] >= info.senseCodonCount || senseB[i] >= info.senseCodonCount) continue;
    double w = weights[i];
    int c1 = info.codonOfSense[senseA[i]], c2 = info.codonOfSense[senseB[i]];
    sRaw += w * (t.synSites[c1] + t.synSites[c2]);
    nRaw += w * (t.nonsynSites[c1] + t.nonsynSites[c2]);
    total += w;
    if (c1 != c2) {
      // The difference tables are filled only for [larger][smaller], so the pair is ordered before
      // the lookup.
      int hi = std::max(c1, c2), lo = std::min(c1, c2);
      sd += w * t.synDiffs[hi][lo];
      nd += w * t.nonsynDiffs[hi][lo];
    }
  }
  // Also catches the case of no comparable pattern, where the scale below would divide by zero.
  if (sRaw == 0 || nRaw == 0) return -1;
  // The raw counts are neighbours summed over both sequences. The scale makes s + n equal to three
  // sites per compared codon: for TTT against GTA with weight 1, the raw 4 and 14 become 0.667 and
  // 2.333, together 3.
  double scale = 3 * total / (sRaw + nRaw);
  double s = sRaw * scale, n = nRaw * scale;
  double ds = jukesCantor(sd / s), dn = jukesCantor(nd / n);
  // -1 is the exact marker jukesCantor returns, so comparing doubles for equality is sound; one
  // undefined part makes the whole distance undefined.
  if (ds == -1 || dn == -1) return -1;
  // The mean of the two corrected distances, each weighted by its number of sites.
  return (ds * s + dn * n) / (s + n);
}

void printModelGeneticCode(const GeneticCodeInfo &info, PrintFunction print) {
  // Output goes through the function passed in and not through printHooks, so the caller chooses
  // where the line appears.
  print("%s\n", getGeneticCodeName(info.codeNumber));
}
