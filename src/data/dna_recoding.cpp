// DNA recoding: the RY and degenerate-codon tables and the dnaRecode command. The recoded
// matrix is built aside and swapped in only when it is complete, so a failure leaves the data
// set as it was.
#include "data/dna_recoding.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "core/console_writer.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "data/character_status.h"
#include "data/data_commands.h"
#include "data/data_events.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/genetic_codes.h"
#include "data/matrix_reader.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

// Rewrites nucleotide cells so that differences a scheme treats as equivalent disappear, either
// base by base (RY) or codon by codon. The codon schemes first build a table from every packed
// triplet of 4-bit nucleotide sets to its replacement, so recoding a cell triplet is one lookup.
// The command checks the data and options, builds and optionally prints the mapping, then has a
// copy of the cells recoded and installed. New cells need codes for their nucleotide sets, which
// may add state combinations to the data set; these are removed again on failure. Listeners are
// told of the change only after success.
constexpr const char *kSchemeNames[] = {"RY", "deg13", "degFull", "degRY", "regier"};
constexpr char kAmbiguousLetters[] = "RYMKSWHBVDN";

// A codon index holds two bits per base, the first position highest: codon 27 is binary 01 10 11,
// so positions 0, 1 and 2 give bases 1, 2 and 3. baseBit turns base n into bit n, the same layout
// as the nucleotide masks.
int baseAt(int codon, int position) { return (codon >> (2 * (2 - position))) & 3; }
uint8_t baseBit(int codon, int position) { return static_cast<uint8_t>(1u << baseAt(codon, position)); }

// The letter string is indexed by mask, so a letter's position in it is its nucleotide set. The
// search starts at index 1 because index 0 is the empty set, which is also the result for a letter
// not found.
uint8_t maskOfLetter(char letter) {
  const char *p = std::strchr(iupacNucleotideLetters + 1, letter);
  return p ? static_cast<uint8_t>(p - iupacNucleotideLetters) : 0;
}

// Every triplet of non-empty masks gets the union, position by position, of the images of
// the codons it contains.
void extendToAmbiguousTriplets(const uint16_t image[kCodonCount], TripletTable &table) {
  // Masks start at 1, so entries with an empty position keep the table's initial 0; recodeCodons
  // filters out such triplets before it looks them up.
  for (int m1 = 1; m1 < 16; m1++)
    for (int m2 = 1; m2 < 16; m2++)
      for (int m3 = 1; m3 < 16; m3++) {
        uint16_t u = 0;
        for (int codon = 0; codon < kCodonCount; codon++)
          if ((m1 & baseBit(codon, 0)) && (m2 & baseBit(codon, 1)) && (m3 & baseBit(codon, 2)))
            u |= image[codon];
        table[packTriplet(m1, m2, m3)] = u;
      }
}

// Codons are synonymous when their entries in letters match. Under the standard code, serine has
// TCN and AGY: degFull merges them all into WSN, deg13 keeps TCN and AGY apart because their
// second bases differ, and degRY turns TCT into TCY.
TripletTable makeDegenerateTable(RecodeScheme scheme, const char *letters) {
  uint16_t image[kCodonCount];
  for (int codon = 0; codon < kCodonCount; codon++) {
    uint8_t u[3] = {0, 0, 0};
    bool bothPurines[3] = {}, bothPyrimidines[3] = {};
    uint8_t seen[3] = {0, 0, 0};
    for (int other = 0; other < kCodonCount; other++) {
      if (letters[other] != letters[codon]) continue;
      if (scheme == RecodeScheme::Deg13 && baseAt(other, 1) != baseAt(codon, 1)) continue;
      // The codon itself passes both filters, so no position of seen stays empty.
      for (int p = 0; p < 3; p++) seen[p] |= baseBit(other, p);
    }
    for (int p = 0; p < 3; p++) {
      u[p] = seen[p];
      bothPurines[p] = (seen[p] & (kNucA | kNucG)) == (kNucA | kNucG);
      bothPyrimidines[p] = (seen[p] & (kNucC | kNucT)) == (kNucC | kNucT);
    }
    if (scheme == RecodeScheme::Deg13) u[1] = baseBit(codon, 1);
    if (scheme == RecodeScheme::DegRY) {
      for (int p = 0; p < 3; p++) {
        uint8_t b = baseBit(codon, p);
        // A base widens only within its own class, and only if the synonymous codons show both
        // members there. Leucine CTA becomes YTR: C widens to Y because T also occurs first, T
        // stays, and A widens to R although the third position takes all four bases.
        if ((b & (kNucA | kNucG)) && bothPurines[p]) u[p] = kNucA | kNucG;
        else if ((b & (kNucC | kNucT)) && bothPyrimidines[p]) u[p] = kNucC | kNucT;
        else u[p] = b;
      }
    }
    // The three masks are packed four bits each, the first position in the highest bits; the
    // printing and recoding code unpack them with shifts of 8, 4 and 0.
    image[codon] = packTriplet(u[0], u[1], u[2]);
  }
  TripletTable table(4096, 0);
  extendToAmbiguousTriplets(image, table);
  return table;
}

// The fixed groups of the regier scheme: the image, then the triplets mapped to it ('*' in the
// third place stands for each of the fifteen letters).
struct RegierGroup {
  const char *image;
  const char *triplets;
};
constexpr RegierGroup kRegierGroups[] = {
    {"YTN", "TTA TTG TTR TTM TTK TTS TTW TTH TTB TTV TTD TTN CT* YT*"},
    {"TTY", "TTT TTC TTY"},
    {"MGN", "CG* AGA AGG AGR AGM AGK AGS AGW AGH AGB AGV AGD AGN MG*"},
    {"ATH", "ATT ATC ATA ATH ATY ATM ATW"},
    {"ATN", "ATR ATK ATS ATB ATV ATD ATN"},
    {"ATG", "ATG"},
    {"GTN", "GT*"},
    {"TCN", "TC*"},
    {"CCN", "CC*"},
    {"ACN", "AC*"},
    {"GCN", "GC*"},
    {"GGN", "GG*"},
    {"AGY", "AGT AGC AGY"},
    {"TAY", "TAT TAC TAY"},
    {"CAY", "CAT CAC CAY"},
    {"CAN", "CAM CAK CAS CAW CAH CAB CAV CAD CAN"},
    {"CAR", "CAA CAG CAR"},
    {"AAY", "AAT AAC AAY"},
    {"AAN", "AAM AAK AAS AAW AAH AAB AAV AAD AAN"},
    {"AAR", "AAA AAG AAR"},
    {"GAY", "GAT GAC GAY"},
    {"GAN", "GAM GAK GAS GAW GAH GAB GAV GAD GAN"},
    {"GAR", "GAA GAG GAR"},
    {"TGY", "TGT TGC TGY"},
    {"TGB", "TGK TGS TGB"},
    {"TGG", "TGG"},
    {"NNN", "NNN"},
};

// Defaults are filled in first and the groups then overwrite them, so the order matters: YTA
// starts as NNN because its first letter is ambiguous, then the YT* entry makes it YTN. A triplet
// in no group with two plain leading letters, such as TAA, maps to itself.
TripletTable makeRegierTable() {
  TripletTable table(4096, 0);
  for (int m1 = 1; m1 < 16; m1++)
    for (int m2 = 1; m2 < 16; m2++)
      for (int m3 = 1; m3 < 16; m3++) {
        bool ambiguous = std::strchr(kAmbiguousLetters, iupacNucleotideLetters[m1]) ||
                         std::strchr(kAmbiguousLetters, iupacNucleotideLetters[m2]);
        table[packTriplet(m1, m2, m3)] = ambiguous ? packTriplet(kNucAny, kNucAny, kNucAny) : packTriplet(m1, m2, m3);
      }
  for (const RegierGroup &g : kRegierGroups) {
    uint16_t image = packTriplet(maskOfLetter(g.image[0]), maskOfLetter(g.image[1]), maskOfLetter(g.image[2]));
    // Triplets are three letters with one space between them, so the step is four characters, or
    // three at the last one, where t[3] is the terminator.
    for (const char *t = g.triplets; *t; t += t[3] ? 4 : 3) {
      uint8_t m1 = maskOfLetter(t[0]), m2 = maskOfLetter(t[1]);
      if (t[2] == '*') {
        for (int m3 = 1; m3 < 16; m3++) table[packTriplet(m1, m2, m3)] = image;
      } else {
        table[packTriplet(m1, m2, maskOfLetter(t[2]))] = image;
      }
      if (!t[3]) break;
    }
  }
  return table;
}

void printRYMappings() {
  printHooks.print("\n%s mappings:\n\n", "DNA-code");
  changeIndent(4);
  for (uint8_t m = 1; m < 16; m++)
    printHooks.print("%c --> %c\n", iupacNucleotideLetters[m], iupacNucleotideLetters[recodeNucleotideRY(m)]);
  changeIndent(-4);
}

void printTripletMappings(const TripletTable &table) {
  printHooks.print("\n%s mappings:\n\n", "Triplet");
  changeIndent(4);
  printHooks.print("Position     ------------------------ Position 3 -----------------------\n");
  // The row label is 12 characters wide, like the prefix of each row below, and each of the 15
  // cells takes 4, so header and rule are 72 wide. Changing one width means changing the others.
  std::string header = "   1 & 2    ";
  for (int m3 = 1; m3 < 16; m3++) {
    char cell[8];
    std::snprintf(cell, sizeof cell, " %3c", iupacNucleotideLetters[m3]);
    header += cell;
  }
  printHooks.print("%s\n%s\n", header.c_str(), std::string(header.size(), '-').c_str());
  for (int m1 = 1; m1 < 16; m1++)
    for (int m2 = 1; m2 < 16; m2++) {
      printHooks.print("      %c%c    ", iupacNucleotideLetters[m1], iupacNucleotideLetters[m2]);
      for (int m3 = 1; m3 < 16; m3++) {
        uint16_t image = table[packTriplet(m1, m2, m3)];
        printHooks.print(" %c%c%c", iupacNucleotideLetters[image >> 8 & 15], iupacNucleotideLetters[image >> 4 & 15],
                         iupacNucleotideLetters[image & 15]);
      }
      printHooks.print("\n");
    }
  changeIndent(-4);
}

// The recoded matrix, built aside: one row of cell codes per taxon, and the state-combination
// codes it needed added to the data set's tables (taken back when the recoding fails).
struct RecodedMatrix {
  DataSet *ds;
  std::vector<uint8_t> cells;
  // Table sizes before any combination is added. Additions go at the end, so cutting the tables
  // back to these sizes undoes them.
  size_t savedMasks, savedOffsets, savedLists;
  NucleotideMaskTable original;   // the nucleotide sets of the codes read
  int16_t codeOfSet[16];          // the code of each nucleotide set once known, else -1
  uint32_t partialGaps = 0, firstPartialTaxon = 0, firstPartialChar = 0;
  bool failed = false;

  explicit RecodedMatrix(DataSet *d)
      : ds(d), savedMasks(d->stateMasks.size()), savedOffsets(d->stateListOffsets.size()),
        savedLists(d->stateLists.size()) {
    // Built before recoding adds any combinations, so it describes the codes found in the source
    // cells.
    makeNucleotideMaskTable(d, &original);
    std::fill(std::begin(codeOfSet), std::end(codeOfSet), int16_t{-1});
  }
  uint8_t &cell(uint32_t t, uint32_t c) { return cells[size_t{t} * ds->charCount + c]; }
  uint8_t nucleotidesOf(CellCode code) const { return original.maskOfCode[code]; }
  // Looks each nucleotide set up in the data set once and caches its code; the cache is wider than
  // a byte so that -1 cannot be mistaken for a code. On failure it sets failed and still returns
  // the error code, so callers must check the flag before using the cells.
  CellCode codeOf(uint8_t nucleotides) {
    if (codeOfSet[nucleotides] >= 0) return static_cast<CellCode>(codeOfSet[nucleotides]);
    CellCode code = findOrAddStateCombination(getNucleotideStateMask(ds, nucleotides), ds);
    if (code == kCellErrorCode) failed = true;
    else codeOfSet[nucleotides] = code;
    return code;
  }
  void takeBackCombinations() {
    ds->stateMasks.resize(savedMasks);
    ds->stateListOffsets.resize(savedOffsets);
    ds->stateLists.resize(savedLists);
  }
};

// Gap cells are left alone; any other cell has its set reduced to purine, pyrimidine or both. The
// loops stop as soon as a code cannot be made.
void recodeRY(RecodedMatrix &m) {
  DataSet *ds = m.ds;
  for (uint32_t t = 0; t < ds->taxonCount && !m.failed; t++)
    for (uint32_t c = 0; c < ds->charCount && !m.failed; c++) {
      CellCode code = m.cell(t, c);
      if (code == kGapCode) continue;
      m.cell(t, c) = m.codeOf(recodeNucleotideRY(m.nucleotidesOf(code)));
    }
}

// All three cells of a codon are read before any is written, since the recoding happens in place
// in the copy. The outer loop runs over codons, so the first partial gap recorded is the one in
// the earliest codon visited, not in the lowest taxon.
void recodeCodons(RecodedMatrix &m, const TripletTable &table) {
  DataSet *ds = m.ds;
  uint32_t chars[3];
  for (bool more = firstCodonChars(ds, chars); more && !m.failed; more = nextCodonChars(ds, chars)) {
    for (uint32_t t = 0; t < ds->taxonCount && !m.failed; t++) {
      uint8_t masks[3];
      int gaps = 0;
      for (int p = 0; p < 3; p++) {
        masks[p] = m.nucleotidesOf(m.cell(t, chars[p]));
        gaps += masks[p] == 0;
      }
      // An all-gap codon already has its final form. One with only one or two gaps has no table
      // entry, so it becomes all gaps and is counted for the warning.
      if (gaps == 3) continue;
      if (gaps > 0) {
        if (m.partialGaps++ == 0) {
          m.firstPartialTaxon = t;
          m.firstPartialChar = chars[0];
        }
        for (uint32_t c : chars) m.cell(t, c) = kGapCode;
        continue;
      }
      uint16_t image = table[packTriplet(masks[0], masks[1], masks[2])];
      // Shifts of 8, 4 and 0 take out the sets for positions 0, 1 and 2: an image of 0x5A1 gives
      // 5, 10 and 1.
      for (int p = 0; p < 3; p++) m.cell(t, chars[p]) = m.codeOf(static_cast<uint8_t>(image >> (4 * (2 - p)) & 15));
    }
  }
}

// Puts the recoded cells in place of the old ones: into the full rows, or as a new table of
// unique columns that replaces the old one. 0, or 1 with the data set unchanged.
int installRecodedMatrix(RecodedMatrix &m) {
  DataSet *ds = m.ds;
  // With full rows the copy cannot fail, so nothing needs undoing. Compact storage must be
  // rebuilt, because recoding can make columns equal that differed before.
  if (ds->compactColumns == nullptr) {
    for (uint32_t t = 0; t < ds->taxonCount; t++)
      std::memcpy(ds->cells[t], &m.cell(t, 0), ds->charCount);
    return 0;
  }
  ColumnPatternTable *table = newColumnPatternTable(ds->taxonCount, ds->charCount);
  if (table == nullptr) return 1;
  std::vector<uint8_t> column;
  try {
    column.resize(ds->taxonCount);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    freeColumnPatternTable(table);
    return 1;
  }
  for (uint32_t c = 0; c < ds->charCount; c++) {
    // This still reads the old table, which is one reason it is freed only after the new one is
    // finished.
    if (ds->compactColumns->columnOfChar[c] == ~0u) continue;  // eliminated: no column
    for (uint32_t t = 0; t < ds->taxonCount; t++) column[t] = m.cell(t, c);
    if (!addColumnPattern(table, column.data(), c)) {
      freeColumnPatternTable(table);
      return 1;
    }
  }
  if (finishColumnPatternTable(table, ds)) {
    freeColumnPatternTable(table);
    return 1;
  }
  freeColumnPatternTable(ds->compactColumns);
  ds->compactColumns = table;
  return 0;
}

int recodeMatrix(DataSet *ds, RecodeScheme scheme, const TripletTable &table, uint32_t *partialGaps,
                 uint32_t *firstTaxon, uint32_t *firstChar) {
  // Constructed before anything else, so that the saved table sizes predate every added
  // combination.
  RecodedMatrix m(ds);
  try {
    m.cells.resize(size_t{ds->taxonCount} * ds->charCount);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  // No taxon is deleted here, so active taxon t is row t.
  for (uint32_t t = 0; t < ds->taxonCount; t++)
    for (uint32_t c = 0; c < ds->charCount; c++) m.cell(t, c) = getCellCode(ds, t, c);
  if (scheme == RecodeScheme::RY) recodeRY(m);
  else recodeCodons(m, table);
  // The flag is tested first, so cells holding an error code are never installed. Either failure
  // removes the added combinations; the output counts are written only on success.
  if (m.failed || installRecodedMatrix(m)) {
    m.takeBackCombinations();
    return 1;
  }
  *partialGaps = m.partialGaps;
  *firstTaxon = m.firstPartialTaxon;
  *firstChar = m.firstPartialChar;
  return 0;
}

} // namespace

// Purines become A and pyrimidines C, so G gives A and T gives C. A set with both kinds gives A
// and C together: W, which is A or T, becomes M. An empty set stays empty.
uint8_t recodeNucleotideRY(uint8_t mask) {
  uint8_t out = 0;
  if (mask & (kNucA | kNucG)) out |= kNucA;
  if (mask & (kNucC | kNucT)) out |= kNucC;
  return out;
}

// The regier groups are fixed, so letters matters only to the other codon schemes. RY has no
// triplet table and must not be passed here.
TripletTable makeTripletTable(RecodeScheme scheme, const char *letters) {
  return scheme == RecodeScheme::Regier ? makeRegierTable() : makeDegenerateTable(scheme, letters);
}

int dnaRecodeCommand() {
  DataSet *ds = getActiveDataSet();
  // The flags are set up before the nucleotide test below reads them.
  if (ds != nullptr) initDataFlags(ds);
  if (ds == nullptr || !(ds->dataFlags & kDataNucleotide) || hasSomeDeletedTaxa(ds)) {
    // The options have not been parsed yet, so the rest of the command is skipped before the error
    // is reported.
    skipToSemicolon();
    if (requireNucleotideData(ds, "dnaRecode")) return 1;
    return forbidDeletedTaxa(ds, "DNA recoding");
  }
  if (parseCommandOptions(kDnaRecodeOptions, nullptr, nullptr) < 1) return 1;
  auto scheme = static_cast<RecodeScheme>(dataOptions.recodeScheme);
  bool codonScheme = scheme != RecodeScheme::RY;
  if (codonScheme && !requireCodonData(ds, true, nullptr)) return 1;

  // The option value serves both as the enum value and as the index into the names, so the two
  // must keep the same order.
  printHooks.print("\nRecoding DNA using scheme = %s\n", kSchemeNames[dataOptions.recodeScheme]);
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, dataOptions.genCode);
  if (info.codeNumber < 0) return 1;
  if (codonScheme) {
    printHooks.print("\n    Genetic code used for recoding = %s\n", getGeneticCodeName(info.codeNumber));
    if (dataOptions.showGenCode) printGeneticCode(nullptr, &info);
  }
  // Stays empty for RY, where recodeMatrix does not look at it.
  TripletTable table;
  if (codonScheme) {
    try {
      table = makeTripletTable(scheme, info.letters);
    } catch (const std::bad_alloc &) {
      reportAllocationFailure();
      return 1;
    }
  }
  if (dataOptions.showMappings) {
    if (codonScheme) printTripletMappings(table);
    else printRYMappings();
  }
  uint32_t partialGaps = 0, firstTaxon = 0, firstChar = 0;
  if (recodeMatrix(ds, scheme, table, &partialGaps, &firstTaxon, &firstChar)) return 1;
  printHooks.print("\nDNA recoding completed; original data matrix has been replaced.\n");
  if (partialGaps) warnPartialGapCodons(ds, partialGaps, firstTaxon, firstChar);
  // Reached only once the new cells are installed, so listeners to the announcement see the
  // recoded data.
  markDataChanged(ds);
  dataEvents().cellsChanged.announce();
  return 0;
}
