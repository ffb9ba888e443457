// The toNexus command and what its readers share: access to the foreign file as the current
// input, the opening lines and format lines of the NEXUS text, and the common error reports.
// The NEXUS text is built whole in memory and written through a temporary file, so a failed
// conversion leaves any existing output file as it was.
#include "data/data_commands.h"

#include "core/files.h"
#include "core/input_stream.h"
#include "core/memory.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/foreign_import.h"
#include "data/nexus_data_blocks.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// Characters put back by a reader; served before the input's own.
// The conversion record: characters pushed back onto the input.
struct ConversionState {
  // Works as a stack: foreignUnget appends and foreignGet takes from the back, so characters come
  // out in the reverse of the order they were put back. To return "AB" to the input, put back B
  // first and then A.
  std::vector<int> pushedBack;
};
// The one record behind the foreign-file functions. convertFile empties it before and after a
// conversion, so characters left over from a reader that stopped early cannot lead the next file.
ConversionState conversion;

// importFormatName indexes this table with the format number itself and takes kImportFreqpars as
// the last valid one, so the order must follow the import format constants.
const char *const kFormatNames[] = {"PHYLIP",   "Relaxed-PHYLIP", "FASTA", "Hennig86", "tab-delimited-text",
                                    "simple-text", "GCG-MSF",     "MEGA",  "NBRF/PIR", "FREQPARS"};

// The size counts the characters wanted; the buffer has one more for the terminator. The text is
// copied into the returned string, so nothing refers to the local buffer afterwards.
std::string displayPath(const char *path, size_t size) {
  std::vector<char> text(size + 1);
  shortenPathForDisplay(path, text.data(), size + 1);
  return text.data();
}

ImportSettings settingsFromOptions() {
  ImportSettings s;
  s.format = dataOptions.importFormat;
  s.dataType = dataOptions.importDataType;
  s.interleaved = dataOptions.importInterleaved != 0;
  s.dmatrix = dataOptions.importDmatrix;
  s.gapSymbol = dataOptions.importGapSymbol;
  s.missingSymbol = dataOptions.importMissSymbol;
  s.matchSymbol = dataOptions.importIdentSymbol;
  // Follows the way the command was started: set when toNexusCommand found its arguments preset,
  // clear when it parsed them from the input.
  s.notesAreErrors = areCommandArgumentsPreset();
  return s;
}

// Strict and relaxed PHYLIP share one reader, as do tab-delimited and simple text; the flag picks
// the variant. A nonzero result makes convertFile drop the text built so far.
int runReader(ImportJob &job) {
  switch (job.settings.format) {
  case kImportPhylip: return importPhylip(job, false);
  case kImportRelaxedPhylip: return importPhylip(job, true);
  case kImportFasta: return importFasta(job);
  case kImportHennig86: return importHennig86(job);
  case kImportTabText: return importText(job, true);
  case kImportText: return importText(job, false);
  case kImportGcgMsf: return importGcgMsf(job);
  case kImportMega: return importMega(job);
  case kImportPir: return importPir(job);
  case kImportFreqpars: return importFreqpars(job);
  default: return printHooks.error(0, "Unknown import format %d.", job.settings.format);
  }
}

// Must run before the reader, which appends to the same job.out: "#NEXUS" has to open the text.
void appendOpeningLines(ImportJob &job) {
  std::time_t now = std::time(nullptr);
  char when[64] = "";
  std::tm local{};
  // If the local time cannot be had, the buffer keeps its empty string and the note reads
  // "(imported )"; the conversion goes on.
  if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
  job.out += "#NEXUS \n\n";
  // The path is printed inside a bracketed NEXUS comment, where a ']' in a file name would end the
  // comment early; hence the pass through commentSafe.
  appendFormatted(job.out, "[!\n%s file \"%s\"\n  (imported %s)\n]\n", importFormatName(job.settings.format),
                  commentSafe(displayPath(job.path.c_str(), 128)).c_str(), when);
}

// Reads the foreign file as the current input and converts it; 0 done, 1 error.
int convertFile(const char *fromPath, const char *toResolved, const char *toGiven) {
  ImportJob job;
  job.path = fromPath;
  job.settings = settingsFromOptions();

  // The output is prepared before the foreign file is opened, so a target that cannot be written,
  // or may not be replaced, is refused before anything is read.
  PreparedOutputFile output = openPreparedOutputFile(toResolved, interpOptions.replace);
  if (!output) return 1;

  InputStream stream;
  if (openInputStream(fromPath, 0, nullptr, &stream) != 0) return 1;
  conversion.pushedBack.clear();
  int result = 0;
  // From here the stream is open and must be closed on every path. An allocation failure is
  // therefore caught and turned into a result instead of leaving the function past
  // closeInputStream.
  try {
    appendOpeningLines(job);
    result = runReader(job);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    result = 1;
  }
  conversion.pushedBack.clear();
  // Closed before the result is looked at, so that a failed conversion closes its input too. A
  // close that fails also stops the file from being written.
  int closed = closeInputStream(&stream);
  if (result != 0 || closed != 0) return 1;

  // The only place where the converted text goes to the target; the returns above leave without a
  // commit.
  if (commitPreparedOutputFile(output, job.out.data(), job.out.size()) != 0)
    return printHooks.error(0, "An error occurred while writing the converted file to disk.");
  printHooks.print("\nFile \"%s\" (%s format) converted to NEXUS-format file ", displayPath(fromPath, 128).c_str(),
                   importFormatName(job.settings.format));
  printHooks.print("\"%s\"\n", displayPath(toGiven, 128).c_str());
  return 0;
}
} // namespace

// Takes any number, so a message can name a format that has not been checked: -1 or a value past
// kImportFreqpars gives "(unknown)".
const char *importFormatName(int format) {
  return format >= 0 && format <= kImportFreqpars ? kFormatNames[format] : "(unknown)";
}

int toNexusCommand() {
  // Preset arguments are used as they stand. Otherwise both names and the replace setting are
  // cleared first, so that a name left out of this command is reported as missing and not taken
  // from an earlier one.
  if (!areCommandArgumentsPreset()) {
    if (ensurePathBuffer(&dataOptions.importToFile, nullptr) != 0 ||
        ensurePathBuffer(&dataOptions.importFromFile, nullptr) != 0)
      return 1;
    dataOptions.importFromFile[0] = '\0';
    dataOptions.importToFile[0] = '\0';
    interpOptions.replace = 0;
    if (parseOptionsToSemicolon(kToNexusOptions) != 0) return 1;
  }
  // The null test matters for preset arguments, where ensurePathBuffer has not been run here.
  if (!dataOptions.importFromFile || !dataOptions.importFromFile[0])
    return printHooks.error(912, "No 'FromFile' file specified.");
  if (!dataOptions.importToFile || !dataOptions.importToFile[0])
    return printHooks.error(913, "No 'ToFile' file specified.");

  // Both names are resolved against the directory of the executing file before the foreign
  // file becomes the current input; an error names the one that could not be.
  char fromResolved[kPathSize], toResolved[kPathSize];
  // Only the first failure is kept: when both names are bad, the source is the one reported.
  // Neither resolved buffer is used after a failure, since toResolved may not have been filled.
  const char *unresolved = nullptr;
  if (resolvePath(dataOptions.importFromFile, nullptr, fromResolved) != 0)
    unresolved = dataOptions.importFromFile;
  else if (resolvePath(dataOptions.importToFile, nullptr, toResolved) != 0)
    unresolved = dataOptions.importToFile;
  if (unresolved)
    return printHooks.error(130,
                            "File \"%s\" could not be opened.\tEither the filename is not valid, or you do "
                            "not have sufficient access permissions.",
                            unresolved);
  // Equal text catches the plain case; isSameExistingFile is there for two different paths that
  // lead to one file, such as a link and its target.
  if (std::strcmp(fromResolved, toResolved) == 0 || isSameExistingFile(fromResolved, toResolved))
    return printHooks.error(0, "The file to convert (\"%s\") cannot also be the NEXUS file written.",
                            dataOptions.importFromFile);
  // convertFile works on copies, so its names do not depend on the option buffers while a reader
  // runs. The source is passed as given; fromResolved serves only the checks above.
  std::string given = dataOptions.importToFile;
  std::string from = dataOptions.importFromFile;
  return convertFile(from.c_str(), toResolved, given.c_str());
}

// ---------------------------------------------------------------- foreign file access

int foreignGet() {
  // The input itself advances only when nothing is left on the stack. A negative value means that
  // there is no more input, which the loops below test for.
  if (!conversion.pushedBack.empty()) {
    int c = conversion.pushedBack.back();
    conversion.pushedBack.pop_back();
    return c;
  }
  return nextInputChar();
}

// A negative value is ignored, so callers can put back whatever foreignGet returned without
// testing for the end of the input first.
void foreignUnget(int c) {
  if (c >= 0) conversion.pushedBack.push_back(c);
}

// Taking and putting back leaves the stack as it was; at the end of the input nothing is put back
// and the negative value is returned.
int foreignPeek() {
  int c = foreignGet();
  foreignUnget(c);
  return c;
}

// The stack has to be emptied along with the rewind, or leftover characters would come before the
// first one of the file.
void foreignRewind() {
  conversion.pushedBack.clear();
  rewindCurrentInput();
}

// Returns the first character that is not a blank and leaves it unread: on "  A" it returns 'A',
// and the next foreignGet gives 'A' again. Without acrossLines a line end stops it too.
int foreignSkipBlanks(bool acrossLines) {
  int c;
  while ((c = foreignGet()) == ' ' || c == '\t' || (acrossLines && c == '\n')) {
  }
  foreignUnget(c);
  return c;
}

// False only when nothing but blanks was left. A word longer than maxLength is consumed whole but
// kept only in part: with a limit of 3, "ABCDE" gives "ABC" and the next word starts after the E.
bool foreignWord(std::string &word, size_t maxLength, const char *stops) {
  word.clear();
  int c = foreignSkipBlanks(true);
  if (c < 0) return false;
  while ((c = foreignGet()) >= 0 && c != ' ' && c != '\t' && c != '\n' && !(stops && std::strchr(stops, c))) {
    if (word.size() < maxLength) word += static_cast<char>(c);
  }
  foreignUnget(c);
  // A stop character at the start would give an empty word and hold the caller in place, so it
  // becomes a word of its own. With stops "=;", the text "a=b" gives "a", "=" and "b".
  if (word.empty() && c >= 0 && stops && std::strchr(stops, c)) {
    foreignGet();
    word += static_cast<char>(c);
  }
  return true;
}

// True when a line end was consumed. A last line without one is consumed as well but gives false.
bool foreignSkipLine() {
  int c;
  while ((c = foreignGet()) >= 0 && c != '\n') {
  }
  return c >= 0;
}

// Unlike foreignSkipLine, a last line without a line end still gives true; false means that
// nothing was left to read. An empty line gives true with empty text, and characters past
// maxLength are dropped.
bool foreignLine(std::string &line, size_t maxLength) {
  line.clear();
  int c = foreignGet();
  if (c < 0) return false;
  for (; c >= 0 && c != '\n'; c = foreignGet())
    if (line.size() < maxLength) line += static_cast<char>(c);
  return true;
}

// ---------------------------------------------------------------- NEXUS text

std::string quotedImportName(const std::string &name, size_t maxLength) {
  // The limit is on the text after quoting, quotes included; the extra byte is for the terminator.
  std::vector<char> out(maxLength + 1);
  quoteNexusName(name.c_str(), out.data(), out.size());
  return out.data();
}

// Standard data with symbols "01", gap '-', missing '?' and no further settings give: Format
// datatype=standard symbols="01" gap=- missing=?; after four blanks. A symbol of zero is taken as
// not set and its item is left out.
void appendImportFormatLine(std::string &out, const ImportSettings &settings, const char *dataWord,
                            const std::string &symbols, bool withMatch, bool equateMissing) {
  appendFormatted(out, "%*cFormat datatype=", 4, ' ');
  // Restriction sites have no data-type word here: they are written as standard data.
  if (!dataWord && (settings.dataType == kImportStandard || settings.dataType == kImportRestSite)) {
    appendFormatted(out, "standard symbols=\"%s\"", symbols.c_str());
    // Gap cells of a standard matrix must be declared as such, or they would be read as states.
    if (settings.gapSymbol) appendFormatted(out, " gap=%c", settings.gapSymbol);
  } else if (!dataWord && settings.dataType == kImportDistance) {
    out += "distance";
  } else {
    // A dataWord from the caller overrides the data type of the settings. Without one, what is
    // neither standard, restriction-site, distance nor protein data is written as nucleotide.
    const char *word = dataWord ? dataWord : settings.dataType == kImportProtein ? "protein" : "nucleotide";
    out += word;
    // Stop codons ('*') are no amino acid: a protein matrix holding them names the symbol.
    if (std::strcmp(word, "protein") == 0 && symbols.find(kStopSymbol) != std::string::npos)
      appendFormatted(out, " symbols=\"%c\"", kStopSymbol);
    if (settings.gapSymbol) appendFormatted(out, " gap=%c", settings.gapSymbol);
  }
  if (settings.missingSymbol) appendFormatted(out, " missing=%c", settings.missingSymbol);
  if (withMatch && settings.matchSymbol) appendFormatted(out, " matchchar=%c", settings.matchSymbol);
  if (settings.interleaved) out += " interleave";
  // With the missing symbol 'X' this writes equate="?=X", so that a '?' in the cells is read as
  // missing data too. It needs a missing symbol to be set.
  if (equateMissing) appendFormatted(out, " equate=\"?=%c\"", settings.missingSymbol);
  out += ";\n";
}

// Gives the index of the first cell that the written matrix could not hold under its format line,
// or npos when there is none.
size_t unreadableSymbol(const std::string &cells, const ImportSettings &marks, bool withMatch, int dataType) {
  for (size_t i = 0; i < cells.size(); i++) {
    // The cast keeps bytes above 127 from turning negative, which isalnum does not allow.
    int c = static_cast<unsigned char>(cells[i]);
    if (c == marks.gapSymbol || c == marks.missingSymbol || (withMatch && c == marks.matchSymbol)) continue;
    // Standard data take any letter or digit here; other types take only their states and
    // predefined ambiguity letters. In RNA data 'U' and 'N' pass, while a 'T' is returned as
    // unreadable.
    if (std::isalnum(c) && (dataType == kDataTypeStandard || isPredefinedStateSymbol(dataType, c))) continue;
    if (c == kStopSymbol && dataType == kDataTypeProtein) continue;
    return i;
  }
  return std::string::npos;
}

// Takes its lists by value because it folds and sorts them. Order and case do not count, repeats
// do: a, a, b is not the same as a, b, b.
bool holdSameTaxa(std::vector<std::string> block, std::vector<std::string> first) {
  auto folded = [](std::vector<std::string> &names) {
    for (std::string &name : names)
      for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::sort(names.begin(), names.end());
  };
  folded(block);
  folded(first);
  return block == first;
}

// Like the reports below, it returns the error hook's result, so that a reader can report and fail
// in one return statement.
int reportCouldNotImport(const ImportJob &job, const char *formatName) {
  return printHooks.error(902,
                          "Could not import \"%s\" as a %s file according to the specified settings.\tIf you "
                          "are certain that the file you are trying to import is a valid file for the "
                          "specified format, please report this as a bug; I would like to fix it!",
                          displayPath(job.path.c_str(), 128).c_str(), formatName);
}

int reportUnexpectedEnd() {
  return printHooks.error(114, "Unexpected end-of-file was encountered.\tMake sure the file format is correct "
                               "for the current operation.");
}

// Both numbers are printed as passed, so the caller must give them in the counting that the user
// is meant to see.
int reportInvalidState(int c, long taxon, long character) {
  return printHooks.error(308,
                          "Invalid character state '%c' for taxon %ld character %ld.\tIn addition to use of an "
                          "undefined character-state symbol, other common causes of this error include "
                          "incorrect specification of number of taxa or characters, or failure to specify "
                          "interleaved input format.",
                          c, taxon, character);
}

int reportCharacterCountMismatch(long taxon, const std::string &name, long count, bool inBlock, long previous) {
  return printHooks.error(906,
                          "Taxon %ld (%s) has %ld characters%s; previous taxa had %ld characters.\tIf "
                          "\"interleave\" setting is correct, check for other formatting problems.",
                          taxon, name.c_str(), count, inBlock ? " in this block" : "", previous);
}
