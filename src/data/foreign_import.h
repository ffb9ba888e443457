// The readers that turn data files of other programs into NEXUS text for toNexus, and the
// character-level access to the foreign file they share. While a reader runs, the foreign
// file is the current input stream, so error reports name its line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Import formats, as numbered by the toNexus `format` option.
enum ImportFormat : int {
  kImportPhylip = 0,
  kImportRelaxedPhylip = 1,
  kImportFasta = 2,
  kImportHennig86 = 3,
  kImportTabText = 4,
  kImportText = 5,
  kImportGcgMsf = 6,
  kImportMega = 7,
  kImportPir = 8,
  kImportFreqpars = 9,
};

// Data types of the toNexus `dataType` option.
enum ImportDataType : int {
  kImportNucleotide = 0,
  kImportProtein = 1,
  kImportRestSite = 2,
  kImportStandard = 3,
  kImportDistance = 4,
};

// The settings a reader works with, taken from the options when the command runs (so one
// conversion never changes what the next one sees).
struct ImportSettings {
  int format = kImportRelaxedPhylip;
  int dataType = kImportNucleotide;
  bool interleaved = false;
  int dmatrix = 0;  // 0 lower, 1 diaglower, 2 full
  int gapSymbol = '-';
  int missingSymbol = '?';
  int matchSymbol = '.';
  bool notesAreErrors = false;  // the command's arguments were preset
};

struct ImportJob {
  std::string out;           // the NEXUS text being built
  std::string path;          // the foreign file's path for messages
  ImportSettings settings;
};

// The readers: 0 success, non-zero after reporting the first error.
int importPhylip(ImportJob &job, bool relaxed);
int importFasta(ImportJob &job);
int importPir(ImportJob &job);
int importText(ImportJob &job, bool tabDelimited);
int importMega(ImportJob &job);
int importGcgMsf(ImportJob &job);
int importHennig86(ImportJob &job);
int importFreqpars(ImportJob &job);

// Name of each format in messages and in the file's opening comment.
const char *importFormatName(int format);

// ---- Access to the foreign file (the current input) ----

// The next character, line ends as '\n'; -1 at the end of the file.
int foreignGet();
// Puts characters back (any number; the last put back comes first).
void foreignUnget(int c);
int foreignPeek();
// Back to the start of the file, for a reader's second pass.
void foreignRewind();
// Skips blanks and tabs (and line ends too when acrossLines); returns the next character
// without taking it.
int foreignSkipBlanks(bool acrossLines);
// A token up to a blank, tab, line end or one of stops, after skipping blanks and line ends;
// at most maxLength characters are kept. False at the end of the file.
bool foreignWord(std::string &word, size_t maxLength, const char *stops = nullptr);
// Skips to just after the next line end; false at the end of the file.
bool foreignSkipLine();
// The rest of the current line (without its end); false at the end of the file when nothing
// was read. At most maxLength characters are kept, the rest skipped.
bool foreignLine(std::string &line, size_t maxLength);

// ---- Shared pieces of the NEXUS text ----

// The name in NEXUS-quoted form, at most maxLength characters.
std::string quotedImportName(const std::string &name, size_t maxLength);
// A nucleotide cell as the NEXUS matrix takes it: X (any nucleotide, as sequence files write it)
// becomes N, in its case; the NEXUS reader has no X in nucleotide data.
inline int unknownNucleotideAsN(int c) { return c == 'X' ? 'N' : c == 'x' ? 'n' : c; }
// The stop codon of protein sequences. No amino acid of the NEXUS reader's protein alphabet:
// a protein matrix that holds it declares it as a symbol of its own, as the export does.
constexpr char kStopSymbol = '*';

// "    Format datatype=..." of the FASTA, text and MEGA readers; dataWord overrides the data
// type name, symbols are those of a standard-data format line (of a protein one, those that
// hold the stop symbol name it).
void appendImportFormatLine(std::string &out, const ImportSettings &settings, const char *dataWord,
                            const std::string &symbols, bool withMatch, bool equateMissing);

// The first symbol of cells that the NEXUS reader would not take back in a matrix of
// dataType (a data set's data type): letters and digits are the states of standard data,
// while sequence data take only their own letters (J is no nucleotide); of the other
// characters only the declared gap, missing and match symbols (marks) stand for themselves,
// and in protein data the stop symbol, which the format line then declares.
// Returns its index, or npos when every symbol is readable.
size_t unreadableSymbol(const std::string &cells, const ImportSettings &marks, bool withMatch, int dataType);

// Whether a later block of an interleaved matrix names the taxa of the first (quoted names,
// in any order, compared ignoring case as the DATA reader matches them).
bool holdSameTaxa(std::vector<std::string> block, std::vector<std::string> first);

// Errors shared by the readers.
int reportCouldNotImport(const ImportJob &job, const char *formatName);  // 902
int reportUnexpectedEnd();                                               // 114
int reportInvalidState(int c, long taxon, long character);               // 308
int reportCharacterCountMismatch(long taxon, const std::string &name, long count, bool inBlock,
                                 long previous);                          // 906
