// Genetic codes: the thirteen translation tables as constant data, the numbering of codons
// and their letters, the translation of a codon given as three nucleotide sets, and the
// Nei-Gojobori tables of synonymous and nonsynonymous sites and differences between codons.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/print_hooks.h"
#include "data/data_set.h"

constexpr int kGeneticCodeCount = 13;
constexpr int kCodonCount = 64;

// Nucleotide sets are 4-bit masks; 0 stands for a gap where a cell is turned into a mask.
enum : uint8_t { kNucA = 1, kNucC = 2, kNucG = 4, kNucT = 8, kNucAny = 15 };

// The IUPAC letter of each nucleotide mask 0..15 ('?' for the empty set).
constexpr char iupacNucleotideLetters[] = "?ACMGRSVTWYHKDBN";

// One genetic code: its name and its 64 amino-acid letters ('*' a stop) in the order of the
// published translation tables (first base slowest, bases in the order T, C, A, G).
struct GeneticCode {
  const char *name;
  const char *letters;
};
extern const GeneticCode geneticCodes[kGeneticCodeCount];

// What the program needs of one code. Codons are numbered 16*b1 + 4*b2 + b3 with the bases
// A=0, C=1, G=2, T=3; sense codons are numbered 0, 1, ... in codon order.
struct GeneticCodeInfo {
  int32_t codeNumber = -1;           // -1: no such code (nothing else is set)
  uint32_t senseCodonCount = 0;
  uint32_t letterCount = 0;          // distinct letters, '*' included
  uint8_t senseOfCodon[kCodonCount] = {};  // 0 for stop codons
  uint8_t codonOfSense[kCodonCount] = {};
  uint8_t aminoAcidOfCodon[kCodonCount] = {};  // index into sortedLetters
  char letters[kCodonCount + 1] = {};          // by codon number, NUL-terminated
  char sortedLetters[kCodonCount] = {};        // distinct letters, sorted, NUL-terminated
};

// Names, letters and numbering.
const char *getGeneticCodeName(int code);
int countSenseCodons(const char *letters);
// The three letters of a codon number into out (at least 4 bytes); returns out.
char *formatCodon(int codon, char *out);
inline int codonOfBases(int b1, int b2, int b3) { return 16 * b1 + 4 * b2 + b3; }
// Orders a letter before any non-letter; letters by upper-case form, upper before lower.
int compareAminoAcidLetters(int a, int b);

// The code number of a whole code name (any case), or -1 after reporting the error.
int findGeneticCode(const char *name);
// The 64 letters of the named code in codon order into out (64 bytes); the code number or -1.
int getGeneticCodeString(const char *name, char *out);
// Fills info for the named code (codeNumber -1 after the error when it is not defined).
void makeGeneticCodeInfo(GeneticCodeInfo *info, const char *name);

// Translation of one codon from its three nucleotide sets.
enum class CodonKind : uint8_t { Sense, Stop, Ambiguous, Gap, PartialGap };
struct CodonTranslation {
  CodonKind kind;
  char letter;    // the code letter for Sense and Stop, else 0
  int8_t codon;   // the codon number for Sense and Stop, else -1
};
// masks[i] 0 is a gap; a mask of more than one base (missing too) makes the codon ambiguous.
CodonTranslation translateCodonMasks(const GeneticCodeInfo &info, const uint8_t masks[3]);
// The nucleotide set of a cell code: 0 for a gap, all four for missing.
uint8_t getCellNucleotideMask(const DataSet *dataSet, CellCode code);
// The nucleotide sets of every cell code of a data set, for loops over many cells.
struct NucleotideMaskTable {
  uint8_t maskOfCode[256];
};
void makeNucleotideMaskTable(const DataSet *dataSet, NucleotideMaskTable *table);
// The data set's state set (bits by state symbol) of a non-empty nucleotide set.
uint64_t getNucleotideStateMask(const DataSet *dataSet, uint8_t nucleotides);

// The included nucleotide characters taken three at a time as codons: chars gets those of the
// first codon, then of each next one; false when no whole codon is left.
bool firstCodonChars(const DataSet *dataSet, uint32_t chars[3]);
bool nextCodonChars(const DataSet *dataSet, uint32_t chars[3]);

// True when the data set holds nucleotide data whose included nucleotide characters are a
// whole number of codons; codonCount (may be null) gets that number, else -1. The error for
// a count that is not a multiple of 3 is always reported, the other only with complain.
bool requireCodonData(const DataSet *dataSet, bool complain, int32_t *codonCount);
// The same test without any report (for commands that skip their options before reporting).
bool isCodonData(const DataSet *dataSet, int32_t *codonCount);

// For reverse translation: per codon position, the bases that the codons of each state of the
// data set (found among the code's letters) use there.
struct AminoAcidPositionMasks {
  uint8_t position[3][kCodonCount];
  uint32_t letterCount;
};
// 0, or 1 when the genCode option names no code.
int fillAminoAcidPositionMasks(AminoAcidPositionMasks *out, const DataSet *dataSet);

// The table of letters and codons of a code, under an optional title line.
void printGeneticCode(const char *title, const GeneticCodeInfo *info);
// The warning on codons with a gap at one or two positions; activeTaxon and firstChar name the
// first such codon.
void warnPartialGapCodons(const DataSet *dataSet, uint32_t count, uint32_t activeTaxon, uint32_t firstChar);
// The warning and the notes after a codon tally or the compression of codon patterns.
void reportCodonTallyProblems(const DataSet *dataSet, uint32_t partialGaps, uint32_t gapCodons, uint32_t stops,
                              uint32_t ambiguous, uint32_t activeTaxon, uint32_t firstChar);

// Nei-Gojobori counts. Sites per codon are integer counts of one-step neighbours (not divided
// by 3); differences are indexed [larger codon][smaller codon] and averaged over pathways.
struct CodonSubstitutionTables {
  double synSites[kCodonCount];
  double nonsynSites[kCodonCount];
  double synDiffs[kCodonCount][kCodonCount];
  double nonsynDiffs[kCodonCount][kCodonCount];
};
// letters: the 64 code letters in codon order.
void computeCodonSubstitutionTables(const char *letters, CodonSubstitutionTables *tables);
// The Jukes-Cantor corrected codon distance of two sequences given as sense-codon numbers per
// pattern (a number at or above the sense count is missing or ambiguous) with pattern weights;
// -1 when it is undefined.
double codonPairDistance(const uint8_t *senseA, const uint8_t *senseB, const double *weights,
                         uint32_t patternCount, const GeneticCodeInfo &info,
                         const CodonSubstitutionTables &tables);

// The line of a model report that names its genetic code.
void printModelGeneticCode(const GeneticCodeInfo &info, PrintFunction print);
