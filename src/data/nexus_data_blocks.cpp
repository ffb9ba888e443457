// The reader of the NEXUS data blocks: resets the block's Format settings, looks each command
// up in the block-command table, enforces the order of the commands, runs Dimensions, Format,
// Options, Eliminate and Title, and finishes or unwinds the block.
#include "data/nexus_data_blocks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <strings.h>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/log_file.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/character_lists.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "data/distance_matrix_reader.h"
#include "data/labels.h"
#include "data/matrix_reader.h"
#include "data/named_sets.h"
#include "data/taxon_status.h"
#include "data/user_types.h"
#include "data/services.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "data/analysis_services.h"
#include "data/data_events.h"
#include "data/analysis_preparation.h"
#include "lang/option_sets.h"

namespace {

// Error 316: a symbol that may not stand in the SYMBOLS list, and why.
int reportForbiddenSymbol(const char *kind, int c) {
  // The kind is printed inside the message: a group such as "set" or "punctuation" from the
  // SYMBOLS parser, or a role such as "gap" from readFormat.
  return printHooks.error(316, "The \"%s\" character '%c' may not be included in the SYMBOLS list.\tDelete the "
                               "character from the list of symbols (and make sure the list is embedded in "
                               "double quotes).",
                          kind, c);
}

// Checked while an EQUATE list is parsed and again in addEquateMacro, which copies at most this
// many characters and relies on a zeroed record for the terminator.
constexpr int kMaxEquateExpansion = 64;
// Symbols with the same expansion share one macro up to this number; the next one opens another
// macro with the same expansion.
constexpr int kMaxEquateSymbolsPerMacro = 19;

// Option sets of the block commands.
enum : int {
  // Passed to the option parser as set numbers. Dimensions has one set for each block kind, so an
  // option such as NewTaxa can be known in one kind of block and not in another.
  kDimensionsData = 25,
  kFormatCharacters = 26,
  kBlockOptionsSet = kDataBlockOptionsCommand,
  kDimensionsTaxa = 28,
  kDimensionsCharacters = 29,
  kDimensionsDistances = 30,
  kFormatDistances = 31,
};

// The block reader's record: the context of the block being read (blocks nest) and the
// NChar given by this block's Dimensions command.
struct BlockReaderState {
  // Null while no block is being read. Handlers of options and commands reach the block through
  // it, because their arguments carry no context.
  DataBlockContext *currentContext = nullptr;
  // It is -1 until Dimensions gives a value. It is held apart from the record's charCount, which
  // is filled later, by Format or by the first command that needs the character arrays.
  int32_t blockNChar = -1;
};
BlockReaderState blockReader;
// References into the record, so assigning the whole record in resetBlockReaderRecord shows
// through both names.
DataBlockContext *&currentContext = blockReader.currentContext;
int32_t &blockNChar = blockReader.blockNChar;

// Indexed by block kind, for messages; the order is the same as in the table of option sets in
// readDimensions.
const char *const kBlockNames[] = {"Data", "Taxa", "Characters", "Distances"};

// Kinds of a block-command row, as bits of 1 << kind.
enum : uint32_t { kAllKinds = 0xF, kCharacterKinds = 0x5, kFormatKinds = 0xD };

using BlockHandler = int (*)(DataSet *);

// Gives skipToSemicolon the signature of a handler, for commands that are accepted but not used.
int skipCommand(DataSet *) { return skipToSemicolon(); }

struct BlockCommandRow {
  const char *name;
  // The fewest letters that count as an abbreviation of the name. It may not exceed 12, the
  // longest token that the command loop reads.
  int minLength;
  // Tested against 1 << kind. 0x5 has bits 0 and 2, Data and Characters; 0xD adds bit 3,
  // Distances; 0xF is every kind of block.
  uint32_t kinds;
  BlockHandler handler;
};

// The first row that fits both the block kind and the token wins, which lets Matrix stand twice
// with different kinds. Positions matter too: the constants after the table refer to rows by
// index, so a row added before Options means changing them.
const BlockCommandRow kBlockCommands[] = {
    {"Title", 5, kAllKinds, readBlockTitle},
    {"Link", 4, kAllKinds, skipCommand},
    {"Comment", 7, kAllKinds, skipCommand},
    {"Dimensions", 6, kAllKinds, readDimensions},
    {"Format", 6, kFormatKinds, readFormat},
    {"Options", 7, kCharacterKinds, readBlockOptions},
    {"Eliminate", 9, kCharacterKinds, readEliminate},
    {"Taxlabels", 6, kAllKinds, readTaxLabels},
    {"Charlabels", 7, kCharacterKinds, readCharLabels},
    {"Statelabels", 8, kCharacterKinds, skipCommand},
    {"Charstatelabels", 12, kCharacterKinds, readCharStateLabels},
    {"Matrix", 6, kCharacterKinds, readMatrix},
    {"Matrix", 6, 1u << kBlockDistancesKind, readDistanceMatrix},
    {"Defaultlabels", 10, 1u << kBlockTaxaKind, makeDefaultTaxonLabels},
    {"DistanceWts", 6, 1u << kBlockDistancesKind, readDistanceWeights},
};
// Rows up to kCommentRow may come before Dimensions. In a block with characters, rows from
// kOptionsRow on need the character arrays; Format lies before them, so it is read before anything
// is allocated.
constexpr int kTitleRow = 0, kCommentRow = 2, kDimensionsRow = 3, kOptionsRow = 5;

struct BuiltInEquate {
  char symbol;
  const char *expansion;
};
// Expansions are written with T; addBuiltInEquates turns it into U for RNA.
const BuiltInEquate kNucleotideEquates[] = {
    {'R', "AG"}, {'Y', "CT"}, {'M', "AC"}, {'K', "GT"}, {'S', "CG"}, {'W', "AT"},
    {'H', "ACT"}, {'B', "CGT"}, {'V', "ACG"}, {'D', "AGT"}, {'N', "ACGT"},
};
const BuiltInEquate kProteinEquates[] = {
    {'B', "DN"}, {'Z', "EQ"}, {'X', "ARNDCQEGHILKMFPSTWYV"},
};

} // namespace

// Besides the states themselves, the ambiguity letters of the tables above count, in either case.
// Standard data have no predefined symbols, so the answer for them is false.
bool isPredefinedStateSymbol(int dataType, int c) {
  int u = std::toupper(static_cast<unsigned char>(c));
  if (dataType == kDataTypeProtein) {
    for (const BuiltInEquate &e : kProteinEquates)
      if (e.symbol == u) return true;
    // The zero test is needed because strchr finds the terminator of the string when asked for a
    // zero character.
    return u != 0 && std::strchr("ARNDCQEGHILKMFPSTWYV", u) != nullptr;
  }
  if (dataType != kDataTypeDna && dataType != kDataTypeRna && dataType != kDataTypeNucleotide) return false;
  for (const BuiltInEquate &e : kNucleotideEquates)
    if (e.symbol == u) return true;
  // Nucleotide data read U as T; DNA and RNA take only their own letter.
  return u == 'A' || u == 'C' || u == 'G' || (u == 'T' && dataType != kDataTypeRna) ||
         (u == 'U' && dataType != kDataTypeDna);
}

namespace {

// equateSymbols holds every equated character in one string, so this test need not go through the
// macros. Zero and negative values are not symbols.
bool isEquated(const DataSet *ds, int symbol) {
  return symbol > 0 && ds->equateSymbols.find(static_cast<char>(symbol)) != std::string::npos;
}

// The symbols are matched by count, not as a terminated string. The pointer leads into the vector
// and may dangle once another macro is added.
const EquateMacro *findEquateMacro(const DataSet *ds, int symbol) {
  for (const EquateMacro &m : ds->equateList)
    if (std::memchr(m.symbols, symbol, m.symbolCount)) return &m;
  return nullptr;
}

void addBuiltInEquates(DataSet *ds, const BuiltInEquate *table, size_t count, bool rna) {
  // With msTaxa at 1 the ambiguity letters are stored in the polymorphic form, the one that an
  // EQUATE in round brackets gets.
  bool polymorphism = dataOptions.msTaxa == 1;
  for (size_t i = 0; i < count; i++) {
    std::string expansion = table[i].expansion;
    // For RNA, Y becomes "CU" instead of "CT", while R stays "AG".
    if (rna)
      for (char &ch : expansion)
        if (ch == 'T') ch = 'U';
    // Both cases are added and share one macro, as their expansions are equal. A letter that the
    // user has equated is passed over by addEquateMacro.
    for (int symbol : {static_cast<int>(table[i].symbol), std::tolower(table[i].symbol)})
      addEquateMacro(ds, symbol, expansion.c_str(), polymorphism, false);
  }
}

// Both ends must be of one class, upper case, lower case or digits, and must not descend: 0~3 and
// a~d pass, A~z and 9~0 do not. Equal ends pass, and the callers then add nothing further.
bool inRange(int a, int b) {
  return ((std::isupper(a) && std::isupper(b)) || (std::islower(a) && std::islower(b)) ||
          (std::isdigit(a) && std::isdigit(b))) &&
         b >= a;
}

// Reads the next character of a quoted option value, blanks and line ends skipped.
int nextListChar() {
  // Line ends are skipped here, so a SYMBOLS list may run over several lines; the EQUATE parser
  // has a reader of its own that stops at one.
  for (;;) {
    int c = nextCharSkippingComments();
    if (c < 0) return c;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
  }
}

int reportEndOfInput() {
  return printHooks.error(114, "Unexpected end-of-file was encountered.\tMake sure the file format is correct for the "
                               "current operation.");
}

// At the end of the input a blank is printed in place of the negative value.
int expectDoubleQuote() {
  int c = nextNonBlankChar(nullptr);
  if (c == '"') return 0;
  return printHooks.error(202, "Expecting double-quotes (\") found '%c'.\tEnclose the token within quotes, and make "
                               "sure that quotes are balanced.",
                          c < 0 ? ' ' : c);
}

// A character list up to the terminator (which is consumed), into the set.
int readCharacterList(DataSet *ds, Set *set, char terminator) {
  // The parser needs the terminator as a string to know where to stop. The character after the
  // list is then consumed, and anything but the terminator is a failure.
  const char terminators[2] = {terminator, '\0'};
  if (parseCharacterList(ds, terminators, set, nullptr, false) != 0) return 1;
  return nextNonBlankChar(nullptr) == terminator ? 0 : 1;
}

int markListedEliminated(DataSet *ds) {
  uint32_t count = 0;
  // Made on first use and kept, so the lists of several commands add up in one set.
  if (!ds->eliminatedChars) ds->eliminatedChars = newSet(ds->charCount);
  if (!ds->eliminatedChars) return 1;
  SetIterator it;
  for (uint32_t c = firstSetMember(ds->charListSet, &it); c != kNoSetMember; c = nextSetMember(&it)) {
    // An eliminated character is marked excluded as well, so a test for either flag leaves it out.
    ds->charStatus[c] |= kCharEliminated | kCharExcluded;
    addSetMember(ds->eliminatedChars, c);
    count++;
  }
  // charListSet is scratch space shared by the list-reading commands; left filled, its members
  // would turn up in the next list.
  clearSet(ds->charListSet);
  return static_cast<int>(count);
}

// Frees what a block record holds without touching the program-wide state: the record is
// not (or not yet) the active one.
void releaseBlockRecord(DataSet *ds, bool keepTaxa) {
  freeMatrixStorage(ds, false);
  clearDataSetCharacters(ds);
  // Taxa stay only when the caller asks for it and the record is marked as holding taxa.
  if (!(keepTaxa && (ds->dataFlags & kDataTaxa))) {
    freeDataSetTaxa(ds);
  }
  // The flags must match what is left: at most kDataTaxa survives, and without keepTaxa the record
  // counts as empty.
  ds->dataFlags &= keepTaxa ? static_cast<uint32_t>(kDataTaxa) : 0u;
}

// Compares each pair of labels without regard to case and notes only the first taxon of each
// group. For A, b, a, B, the first pass marks the third label and the second pass the fourth, so
// two names are listed. This is a warning only; the block goes on.
void warnDuplicateLabels(DataSet *ds) {
  TaxaPart &t = *ds->taxa;
  std::vector<uint8_t> marked(ds->taxonCount, 0);
  std::vector<uint32_t> noted;
  for (uint32_t j = 0; j < ds->taxonCount; j++) {
    if (marked[j]) continue;
    bool duplicate = false;
    for (uint32_t k = j + 1; k < ds->taxonCount; k++)
      if (!marked[k] && strcasecmp(t.taxonNames[j].c_str(), t.taxonNames[k].c_str()) == 0) {
        marked[k] = 1;
        duplicate = true;
      }
    if (duplicate) noted.push_back(j);
  }
  if (noted.empty()) return;
  beep();
  printHooks.print("\nWarning! The following %s been assigned to more than one taxon:\n",
                   noted.size() == 1 ? "name has" : "names have");
  // Without memory for this set the list of names is left out, but the block does not fail for it.
  Set *names = newSetFromArray(noted.data(), static_cast<uint32_t>(noted.size()), ds->taxonCount);
  if (!names) return;
  printTaxonColumns(names, nullptr, ds, 9);
  freeSet(names);
}

// Accepts a prefix of the name, in any case, with at least minLength letters. For Dimensions, with
// a minimum of 6, "dimens" matches, "dimen" is too short, and a token longer than the name fails.
bool commandMatches(const BlockCommandRow &row, const char *token) {
  size_t n = std::strlen(token);
  return n >= static_cast<size_t>(row.minLength) && n <= std::strlen(row.name) && strncasecmp(row.name, token, n) == 0;
}

// Runs at the End command: checks that the block gave what its kind requires, then installs
// character data. The record may change on the way, so readDataBlock takes it from the context
// afterwards.
int finishBlock(DataBlockContext &context) {
  DataSet *ds = context.dataSet;
  int result = 0;
  // Only new taxa can bring new labels, so only then are duplicates looked for and the maps
  // rebuilt.
  if (ds->newTaxa && ds->taxa) {
    warnDuplicateLabels(ds);
    rebuildTaxonMaps(ds);
  }
  if (context.kind == kBlockTaxaKind) {
    if (!ds->taxa || !ds->taxa->taxonLabelsDefined)
      return printHooks.error(338, "Expecting 'TaxLabels' or 'DefaultLabels' command.");
  } else if (!context.matrixRead) {
    static const char *const kUpper[] = {"DATA", "TAXA", "CHARACTERS", "DISTANCES"};
    return printHooks.error(347, "No matrix was found in %s block.", kUpper[context.kind]);
  }
  if (context.kind == kBlockData || context.kind == kBlockCharactersKind) {
    // Characters are joined only when a CHARACTERS block was read into a record of its own, an
    // earlier data set holds characters, and Dimensions did not ask for taxa that replace the old
    // ones. In other cases the new record stands alone.
    bool join = context.kind == kBlockCharactersKind && context.previous && ds != context.previous &&
                ds->joinCharacters && (context.previous->dataFlags & kDataCharacters);
    DataSet *installed = installDataBlock(ds, join);
    if (!installed) return 1;
    // readDataBlock reads this flag: after a join the earlier data set is not released as
    // replaced.
    context.joined = join;
    context.dataSet = installed;
    ds = installed;
  }
  if (dataOptions.allDigLab == 1 && (ds->allDigitCharLabels || ds->allDigitTaxonLabels))
    printHooks.warning(310, "Use of all-digit taxon and/or character names does not conform to the NEXUS standard "
                            "and is strongly discouraged. Remember that names have priority over numbers.");
  if (ds->taxa) {
    clearSet(ds->taxa->taxonWorkSetA);
    clearSet(ds->taxa->taxonWorkSetB);
  }
  // Criteria other than 0 (parsimony) are kept only for nucleotide or protein data. If the block
  // still fails after this, readDataBlock switches back.
  if ((context.kind == kBlockData || context.kind == kBlockCharactersKind) && currentCriterion() != 0 &&
      !(ds->dataFlags & (kDataNucleotide | kDataProtein))) {
    analysisServices().switchCriterion(0);
    printHooks.print("\nNote: Data set contains no nucleotide or amino-acid characters; optimality criterion has "
                     "been reset to parsimony.\n");
  }
  return result;
}

// Refuses, before the character arrays and the matrix are allocated, sizes that cannot be
// stored or that the rest of the input cannot hold.
int checkMatrixDimensions(const DataSet *ds) {
  // The rows that this block's matrix has, which can differ from the taxa of the record when new
  // taxa are to be joined. Without a count of its own, the record's count is used.
  uint64_t rows = ds->blockTaxonCount ? ds->blockTaxonCount : ds->taxonCount;
  // Storage is checked for all taxa of the record, the input only for the rows of the block. As
  // rows has 64 bits, 100000 rows of 100000 characters give 10000000000 without wrapping.
  if (checkMatrixSize(ds->taxonCount, ds->charCount, 1, "Check the 'NTax' and 'NChar' values in the 'Dimensions' command."))
    return 1;
  return checkMatrixFitsInput(rows * ds->charCount, "data matrix");
}

// The command loop of one block; 0 done, 1 error, 2 interrupted.
int readBlockCommands(DataBlockContext &context) {
  DataSet *ds = context.dataSet;
  // Saved after startBlock has set the defaults, and put back only when the block is skipped;
  // failures are unwound in readDataBlock.
  uint32_t savedFlags = ds->dataFlags;
  char savedSymbols[256];
  std::memcpy(savedSymbols, ds->symbols, sizeof savedSymbols);
  bool hadCharacters = (ds->dataFlags & kDataCharacters) != 0;
  int kind = context.kind;
  bool characterBlock = kind == kBlockData || kind == kBlockCharactersKind;
  bool charactersSetUp = false, dimensionsRead = false;
  int commandsBeforeDimensions = 0;

  for (;;) {
    // Room for 12 letters and the terminator. Charstatelabels asks for exactly 12, so a shorter
    // buffer would make it impossible to match.
    char token[13];
    int rc = readToken(token, sizeof token, nullptr, nullptr, nullptr, false);
    if (rc < 0) return 1;
    if (rc == kTokenPlain && isSemicolonToken(token)) continue;
    // End is tested before the command table and leads to finishBlock; it is the only way for a
    // block that is not skipped to succeed.
    if (rc == kTokenPlain && isEndCommand(token)) {
      int r = expectSemicolon();
      if (r) return r;
      return finishBlock(context);
    }
    bool matched = false;
    // The first row that fits decides; after its handler the loop over the table ends and the next
    // command is read.
    for (int i = 0; i < static_cast<int>(sizeof kBlockCommands / sizeof kBlockCommands[0]); i++) {
      const BlockCommandRow &row = kBlockCommands[i];
      if (!(row.kinds & (1u << kind)) || !commandMatches(row, token)) continue;
      matched = true;
      bool structural = i <= kCommentRow;
      if (i == kDimensionsRow) {
        if (dimensionsRead) return printHooks.error(335, "Only one 'Dimensions' command is allowed per block.");
        // Reached, for example, by a DISTANCES block that uses the taxa of an earlier block: its
        // Format may run without Dimensions, but a Dimensions after it is refused, since earlier
        // commands relied on the old counts.
        if (commandsBeforeDimensions)
          return printHooks.error(334, "The 'Dimensions' command must be the first command in the '%s' block.",
                                  kBlockNames[kind]);
        dimensionsRead = true;
      } else if (!structural) {
        // The counts themselves, not marks left by earlier blocks, say whether Dimensions gave them.
        if (ds->taxonCount == 0 || !ds->taxa)
          return printHooks.error(301, "'NTax' specification missing or invalid.\tCheck the 'Dimensions' command, "
                                       "and make sure it is not missing or misplaced.");
        if (characterBlock && blockNChar <= 0)
          return printHooks.error(303, "'NChar' specification missing or invalid.\tCheck the 'Dimensions' command, "
                                       "and make sure it is not missing or misplaced.");
      }
      // Set up once per block, at the first command from Options on, so that Format has settled
      // the data type and NChar before memory is allocated for the characters.
      if (characterBlock && i >= kOptionsRow && !charactersSetUp) {
        // Format has normally filled charCount already; in a block without one, the value of
        // Dimensions is taken here.
        if (ds->charCount == 0) ds->charCount = static_cast<uint32_t>(blockNChar);
        if (ds->charCount == 0)
          return printHooks.error(303, "'NChar' specification missing or invalid.\tCheck the 'Dimensions' command, "
                                       "and make sure it is not missing or misplaced.");
        printHooks.print("\nData matrix has %d taxa, %d %s\n", ds->taxonCount, ds->charCount,
                         ds->charCount == 1 ? "character" : "characters");
        if (checkMatrixDimensions(ds)) return 1;
        int r = setUpCharacters(ds);
        if (r) return r;
        charactersSetUp = true;
      }
      int r = row.handler(ds);
      ds = context.dataSet;  // new taxa may have gone to a fresh record
      // Interruption keeps its own result, 2; any other nonzero result of a handler becomes 1.
      if (r) return r == 2 ? 2 : 1;
      // The handler has already read past the rest of the block. Flags and symbols go back to
      // their state at the start of the loop, character data are dropped if there were none
      // before, and 0 is returned because a skipped block is no error.
      if (context.skipRequested) {
        ds->dataFlags = savedFlags;
        std::memcpy(ds->symbols, savedSymbols, sizeof savedSymbols);
        if (!hadCharacters) releaseBlockRecord(ds, kind == kBlockCharactersKind);
        return 0;
      }
      // Title, Link and Comment are not counted, so they may stand before Dimensions.
      if (!structural) commandsBeforeDimensions++;
      break;
    }
    if (matched) continue;
    if (interpOptions.errorStop)
      return printHooks.error(112, "Unrecognized command in %s block: \"%s\".\tIf the command is valid for the "
                                   "current block and it is spelled correctly, look for problems earlier in the "
                                   "file, such as an unterminated block (missing 'End;').",
                              kBlockNames[kind], token);
    // With errorStop off an unknown command costs only a warning: the text up to its semicolon is
    // passed over and the block goes on.
    printHooks.warning(112, "Unrecognized command in %s block: \"%s\".", kBlockNames[kind], token);
    if (skipToSemicolon()) return 1;
  }
}

// The Format defaults every block starts from (also given to a fresh record that a block's new
// taxa go to).
void resetBlockFormat(DataSet *ds, int kind) {
  // A DISTANCES block read beside characters leaves their format (data type, symbols) alone.
  if (kind != kBlockDistancesKind || !(ds->dataFlags & kDataCharacters)) {
    ds->interleaved = ds->transposed = ds->respectCase = 0;
    ds->dataType = kind == kBlockDistancesKind ? kDataTypeDistance : kDataTypeStandard;
    ds->missingSymbol = '?';
    ds->gapSymbol = ds->matchSymbol = ds->missingSymbolOtherCase = 0;
    ds->allDigitCharLabels = 0;
    ds->userSymbols[0] = 0;
  }
  // These concern the labels and taxa of the block being read, so they are reset even when the
  // format of the characters is left alone.
  ds->labelPosition = 1;
  ds->allDigitTaxonLabels = 0;
  ds->newTaxa = 0;
  if (kind != kBlockDistancesKind) {
    std::strcpy(ds->symbols, "01");
    // Clears only the bits that describe the format. Those for taxa and characters stay, since
    // startBlock and readDimensions decide by them what may be kept.
    ds->dataFlags &= ~(kDataNucleotide | kDataProtein | kDataDna | kDataRna | kDataUserSymbols);
  }
}

// Sets up the block's record and the Format defaults before the first command.
int startBlock(DataBlockContext &context) {
  // Prepares the record by kind: DATA and TAXA start from an empty one, CHARACTERS needs taxa from
  // before, and DISTANCES leaves the data in place.
  DataSet *ds = context.dataSet;
  resetBlockFormat(ds, context.kind);
  context.symbolsGiven = 0;
  blockNChar = -1;
  switch (context.kind) {
  case kBlockDistancesKind:
    // The criterion is switched only when there are no characters to analyse; readDataBlock undoes
    // it if the block fails.
    if (!(ds->dataFlags & kDataCharacters)) analysisServices().switchCriterion(2);
    dataOptions.triangle = 0;
    dataOptions.diagonal = 1;
    return 0;
  case kBlockCharactersKind:
    if (!(ds->dataFlags & kDataTaxa))
      return printHooks.error(331, "A %s block is not allowed unless an active DATA or TAXA block exists.\tMake "
                                   "sure that a DATA or TAXA block precedes this one, and that its name is not "
                                   "misspelled or commented out.",
                              "CHARACTERS");
    // Taxa whose labels were never defined are not kept, so Dimensions has to allocate taxa anew.
    if (!ds->taxa || !ds->taxa->taxonLabelsDefined) releaseBlockRecord(ds, false);
    break;
  default:
    if (ds->dataFlags) releaseBlockRecord(ds, false);
    break;
  }
  std::strcpy(ds->symbols, "01");  // a released record starts from the standard symbols too
  return 0;
}

} // namespace

DataBlockContext *getDataBlockContext() { return currentContext; }
// Clears the pointer without releasing the context, which belongs to the running readDataBlock,
// and sets NChar back to -1.
void resetBlockReaderRecord() { blockReader = BlockReaderState{}; }

// ---------------------------------------------------------------------------------------
// The block

int readDataBlock(int kind, DataSet *dataSet, DataSet *previous) {
  // The data set to fall back on. The block reads into ds, but Dimensions may move it to yet
  // another record, so after the commands the record is taken again from the context.
  DataSet *oldActive = getActiveDataSet();
  DataSet *ds = dataSet;
  // A DATA or TAXA block is read into a fresh record, so that a block that fails leaves the
  // data set in memory as it was; the old one is released once the new one stands.
  bool fresh = (kind == kBlockData || kind == kBlockTaxaKind) && dataSet->dataFlags != 0;
  if (fresh) {
    ds = newDataSet();
    if (!ds) return 1;
    ds->compactStorage = dataSet->compactStorage;
  }
  // The fresh record is active from its install on, but the named sets stay those of the data
  // set in memory until that is released: a block refused after the install leaves them too.
  std::optional<NamedSetsHold> keepSets;
  // Held only for a fresh record, and let go once the old record has been freed, just before the
  // built-in sets are made for the new one.
  if (fresh) keepSets.emplace();
  DataBlockContext context;
  context.dataSet = ds;
  context.previous = previous;
  context.kind = kind;
  // Kept so that a block read inside another gives the outer one its context back.
  DataBlockContext *outer = currentContext;
  currentContext = &context;

  // Tells the failure path whether a DISTANCES block began on an empty data set.
  const uint32_t flagsBefore = dataSet->dataFlags;
  // Settings the block may change, given back when it fails.
  const int criterionBefore = currentCriterion();
  const int32_t gapModeBefore = dataOptions.gapMode, msTaxaBefore = dataOptions.msTaxa;
  const uint32_t defaultTypeBefore = getDefaultCharType();
  const std::string defTypeBefore = dataOptions.defType;
  // A distance matrix read makes "user" the distance setting.
  std::unique_ptr<OptionList, int (*)(OptionList *)> dsetBefore(
      kind == kBlockDistancesKind ? newOptionListWithSnapshot(kDsetOptions) : nullptr, freeOptionList);

  int result = startBlock(context);
  if (result == 0) result = readBlockCommands(context);
  // Must happen before this function returns, because the context is a local variable and the
  // option handlers follow the pointer.
  currentContext = outer;

  DataSet *installed = context.dataSet;
  // A skipped block whose new taxa went to a fresh record leaves the data set in memory.
  if (result == 0 && context.skipRequested && installed != oldActive && getActiveDataSet() == installed)
    setActiveDataSet(oldActive);
  // finishBlock installs only character data, so a TAXA block that went to a fresh record is made
  // active here.
  if (result == 0 && kind == kBlockTaxaKind && installed != getActiveDataSet()) setActiveDataSet(installed);
  // True when another record has taken the place of the active one. A TAXA block read over
  // existing data gives true; joined characters, or a block read into the active record itself,
  // give false.
  const bool replacing =
      result == 0 && !context.joined && oldActive && oldActive != installed && getActiveDataSet() == installed;
  // What the new record's built-in sets need is made while the old record is whole: memory
  // running out refuses the block, the old data and sets as they were.
  BuiltinSetsAhead setsAhead(replacing ? installed : nullptr);
  // Tested before anything of the old record is released, so running out of memory still leads to
  // the failure path with the old data whole.
  if (replacing && (allocationFailed() || !setsAhead.made())) result = 1;
  if (result == 0) {
    if (replacing) {
      // The new record replaces the old one entirely.
      // The user distances a DISTANCES block read belong to the new record.
      DistanceMatrix *userMatrix = nullptr;
      // The matrix is parked in a local variable while the old record is released, then put back
      // for the new one.
      if (kind == kBlockDistancesKind) std::swap(userMatrix, userDistanceMatrix());
      // The old record is active during its own release, and the new one is active again before
      // the old record is freed, so the active pointer does not name a freed record.
      setActiveDataSet(oldActive);
      releaseDataSet(oldActive, false);
      setActiveDataSet(installed);
      if (kind == kBlockDistancesKind) userDistanceMatrix() = userMatrix;
      freeDataSetRecord(oldActive);
      // The new record's built-in sets, made now from the sets made ahead, do not void data
      // flags an analysis has computed and refined since.
      keepSets.reset();
      ensureBuiltinSets();
    } else if (installed != oldActive && installed != getActiveDataSet()) {
      // A skipped block installed nothing: the data set in memory stays.
      freeMatrixStorage(installed, true);
    }
    // The user matrix that the block replaced is given up only on success; a failed block puts it
    // back instead.
    freeDistanceMatrix(context.replacedUserMatrix);
    // Told once the record it replaces is gone, with the user's distances of that record.
    if ((kind == kBlockData || kind == kBlockCharactersKind) && getActiveDataSet() == installed)
      dataEvents().charactersInstalled.announce(installed);
    // A log started later without a name, and default output files, are named after the
    // data file.
    const char *dataFile = getActiveDataFileName();
    // Input without a name or from "stdin" has no file to name others after; the log name is then
    // left alone and the output name is cleared.
    bool fromFile = dataFile[0] && std::strcmp(dataFile, "stdin") != 0;
    if (fromFile) setDefaultLogFileName(dataFile);
    setDefaultOutputDataFileName(fromFile ? dataFile : "");
    return 0;
  }

  // A failed block leaves the data set that was active before it as it was, with the user
  // distances and the settings it may have changed.
  int failure = (isInterruptPending() != 0) ? 2 : 1;
  // The matrix read by the block is freed before the pointer is overwritten, since nothing else
  // would lead to it afterwards. The distance options follow from their snapshot.
  if (context.userMatrixReplaced) {
    freeDistanceMatrix(userDistanceMatrix());
    userDistanceMatrix() = context.replacedUserMatrix;
    if (dsetBefore) restoreOptionSnapshot(dsetBefore.get());
  }
  // Both startBlock and finishBlock can switch the criterion; comparing first avoids a switch to
  // the one already in use.
  if (currentCriterion() != criterionBefore) analysisServices().switchCriterion(criterionBefore);
  // The change level is raised only if one of the two settings really differs, so a failed block
  // that left them alone does not raise it here.
  if (dataOptions.gapMode != gapModeBefore || dataOptions.msTaxa != msTaxaBefore) {
    dataOptions.gapMode = gapModeBefore;
    dataOptions.msTaxa = msTaxaBefore;
    raiseDataChangedLevel(3);
  }
  // Setting up the block's characters started them from unordered.
  setDefaultCharType(defaultTypeBefore);
  copyStringBounded(dataOptions.defType, defTypeBefore.c_str(), sizeof dataOptions.defType);
  DataSet *blockRecord = context.dataSet;
  // The old data set is made active again before the block's record is emptied or freed below.
  if (getActiveDataSet() != oldActive && getActiveDataSet() == blockRecord) setActiveDataSet(oldActive);
  if (blockRecord == oldActive) {
    // A DISTANCES block keeps the data it was read beside; taxa it made for an empty data set
    // go with it.
    if (kind != kBlockDistancesKind || flagsBefore == 0) {
      markDataChanged(blockRecord);
      // The record belongs to the data set in memory and cannot be freed, so only its contents go.
      // A failed CHARACTERS block keeps the taxa it was given.
      releaseBlockRecord(blockRecord, kind == kBlockCharactersKind);
    }
  } else {
    freeMatrixStorage(blockRecord, true);
    // When the block moved on from the record it was given, that one is freed too, unless it is
    // the data set in memory.
    if (blockRecord != dataSet && dataSet != oldActive) freeMatrixStorage(dataSet, true);
    setActiveDataSet(oldActive);
  }
  return failure;
}

DataSet *newDataSetSharingTaxa(DataSet *from) { return copyTaxaPart(from); }

int readBlockIntoActiveDataSet(int kind, const char *sourceName, bool askBeforeReset) {
  DataSet *dataSet = getActiveDataSet();
  // There must be an active data set, even an empty one, for the block to be read into and to fall
  // back on.
  if (!dataSet) {
    dataSet = newDataSet();
    if (!dataSet) return 1;
    setActiveDataSet(dataSet);
  }
  DataSet *previous = nullptr;
  if (uint32_t blocks = getDataSetBlocks(dataSet)) {
    if (kind == kBlockCharactersKind) {
      // With characters already present, the block goes to a second record that shares the taxa,
      // and the first is passed as previous so that finishBlock can join them. After a TAXA block
      // alone, the characters go into the active record itself.
      if (blocks & kBlockCharacters) {
        previous = dataSet;
        dataSet = newDataSetSharingTaxa(previous);
        if (!dataSet) return 1;
      }
    } else if (askBeforeReset && !askYesNo(1, "Are you sure you want to reset the active datafile?")) {
      // A value of its own for a refusal by the user, given before anything has been changed.
      return -1;
    }
  }
  setDataSetStorage(dataSet, dataOptions.dataStorage);
  // Set before the block is read, because readDataBlock derives the default log and output names
  // from it on success.
  std::snprintf(getActiveDataFileName(), 4096, "%s", sourceName);
  int result = readDataBlock(kind, dataSet, previous);
  // Output names chosen for the earlier data are dropped only once the new data stand.
  if (result == 0) clearOutputFileNames();
  return result;
}

DataSet *copyTaxaPart(DataSet *from) {
  DataSet *ds = newDataSet();
  // Without a source the result is an empty record; it is null only when the record could not be
  // made.
  if (!ds || !from) return ds;
  // Shares the taxa, it does not copy them: a change of a label through one record shows in the
  // other. The flags come along below because startBlock looks there for kDataTaxa.
  ds->taxa = from->taxa;
  ds->activeTaxonCount = from->activeTaxonCount;
  ds->taxonCount = from->taxonCount;
  ds->dataFlags = from->dataFlags;
  ds->compactStorage = from->compactStorage;
  return ds;
}

int allocateTaxa(DataSet *ds, uint32_t n) {
  try {
    // Built apart and handed to the record only when complete, so a failure leaves the taxa that
    // the record had.
    auto taxa = std::make_shared<TaxaPart>();
    // The count is widened before the multiplication, so that the product is not formed in 32
    // bits.
    taxa->activeToTaxon.assign(2 * static_cast<size_t>(n), 0);
    taxa->taxonToActive.assign(2 * static_cast<size_t>(n), 0);
    taxa->taxonScratchA.assign(32 * static_cast<size_t>(n), 0);
    taxa->taxonScratchB.assign(32 * static_cast<size_t>(n), 0);
    taxa->taxonNames.resize(n);
    // Until labels are read the taxa are named by number, "1" to "n".
    for (uint32_t i = 0; i < n; i++) taxa->taxonNames[i] = std::to_string(i + 1);
    taxa->outgroupTaxa = newSet(n);
    taxa->deletedTaxa = newSet(n);
    taxa->taxonWorkSetA = newSet(n);
    taxa->taxonWorkSetB = newSet(n);
    taxa->taxonWorkSetC = newSet(n);
    if (!taxa->outgroupTaxa || !taxa->deletedTaxa || !taxa->taxonWorkSetA || !taxa->taxonWorkSetB ||
        !taxa->taxonWorkSetC)
      return 1;
    ds->taxa = std::move(taxa);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  // The order and the maps are set up last, as both calls get only the record and so need its taxa
  // and count in place.
  ds->taxonCount = n;
  resetTaxonOrder(ds);
  rebuildTaxonMaps(ds);
  return 0;
}

// Gives up this record's share only; a record made by copyTaxaPart keeps the taxa alive.
void freeTaxaStorage(DataSet *ds) { ds->taxa.reset(); }

// ---------------------------------------------------------------------------------------
// Commands

int readDimensions(DataSet *ds) {
  // Needs a block being read: the context is used without a null test here and in readFormat.
  DataBlockContext &context = *currentContext;
  // With -1 as the start value, an omitted NTax or NChar can be told from one that was given.
  // Values of an earlier block must not show through.
  dataOptions.ntax = -1;
  dataOptions.nchar = -1;
  dataOptions.newTaxa = 0;
  dataOptions.newTaxaDistances = 0;
  // Indexed by block kind, in the order Data, Taxa, Characters, Distances.
  static const int kSets[] = {kDimensionsData, kDimensionsTaxa, kDimensionsCharacters, kDimensionsDistances};
  if (parseOptionsToSemicolon(kSets[context.kind])) return 1;
  ds->newTaxa = 0;
  ds->joinCharacters = 1;
  int32_t ntax = dataOptions.ntax;
  if (ntax != -1) {
    if (context.kind == kBlockCharactersKind) {
      // A CHARACTERS block may name a number of taxa only when it says that they are new; without
      // NTax it uses the taxa already there.
      if (dataOptions.newTaxa == 0)
        return printHooks.error(336, "If specified in a Characters block 'NTax' must be preceded by 'NewTaxa' in "
                                     "the Dimensions command.\tThis is a requirement of the NEXUS format.  If "
                                     "'NewTaxa' is not specified, the taxa are assumed to correspond 1:1 with those "
                                     "given in a previous block.");
      ds->newTaxa = 1;
      // Of the values of NewTaxa, only 2 leaves the characters to be joined to those in memory;
      // with any other value the new taxa start a record of their own.
      ds->joinCharacters = dataOptions.newTaxa == 2;
    } else if (context.kind == kBlockDistancesKind) {
      // New taxa in a DISTANCES block are never joined, so they lead to a fresh allocation below.
      if (dataOptions.newTaxaDistances) {
        ds->newTaxa = 1;
        ds->joinCharacters = 0;
      } else if (ds->taxonCount && static_cast<uint32_t>(ntax) != ds->taxonCount) {
        return printHooks.error(337, "Number of taxa specified in Distances block must agree with previous value "
                                     "unless 'NewTaxa' precedes 'NTax'.");
      } else if (ds->taxonCount) {
        return printHooks.error(336, "If specified in a Characters block 'NTax' must be preceded by 'NewTaxa' in "
                                     "the Dimensions command.\tThis is a requirement of the NEXUS format.  If "
                                     "'NewTaxa' is not specified, the taxa are assumed to correspond 1:1 with those "
                                     "given in a previous block.");
      }
    }
  }
  // An omitted NTax falls back on the taxa already present. The 64-bit type holds both the signed
  // option and the unsigned count without a change of sign.
  int64_t n = ntax != -1 ? ntax : static_cast<int64_t>(ds->taxonCount);
  if (n <= 0)
    return printHooks.error(301, "'NTax' specification missing or invalid.\tCheck the 'Dimensions' command, and make "
                                 "sure it is not missing or misplaced.");
  if (n > kMaxDataSetTaxa)
    return printHooks.error(302, "Value of 'NTax' exceeds maximum permitted in this version of VOKR* (%d)",
                            kMaxDataSetTaxa);
  setLastDimensions(static_cast<int32_t>(n), dataOptions.nchar);
  // Taxa are allocated when the record is empty, when new taxa are not to be joined, or when there
  // are none. Otherwise they stay and only the number of rows in this block is noted.
  if (ds->dataFlags == 0 || (ds->newTaxa && !ds->joinCharacters) || !ds->taxa) {
    // New taxa for the data set in memory (a DISTANCES block, or a CHARACTERS block after a
    // TAXA block) go to a fresh record, which replaces the old one only when the block ends
    // well: a failed block leaves the data as they were.
    if (ds->dataFlags != 0 && ds == getActiveDataSet()) {
      DataSet *fresh = newDataSet();
      if (!fresh) return 1;
      fresh->compactStorage = ds->compactStorage;
      ds->newTaxa = 0;
      resetBlockFormat(fresh, context.kind);
      // The command loop takes the record from the context again after the handler, so the change
      // has to be entered there as well as in the active pointer.
      context.dataSet = fresh;
      setActiveDataSet(fresh);
      ds = fresh;
    }
    showStatusText("Deallocating memory...");
    releaseBlockRecord(ds, false);
    showStatusText("Allocating memory...");
    // Set even if NewTaxa was not given: the taxa are new to this record, and finishBlock relies
    // on the flag to check labels and rebuild the maps.
    ds->newTaxa = 1;
    ds->blockTaxonCount = static_cast<uint32_t>(n);
    if (allocateTaxa(ds, static_cast<uint32_t>(n))) return 1;
    markTaxaChanged(ds);
    // Announced once the taxa are allocated and the record is the block's own, so that listeners
    // find the new count.
    dataEvents().taxaAllocated.announce();
  } else {
    ds->blockTaxonCount = static_cast<uint32_t>(n);
  }
  if (context.kind == kBlockData || context.kind == kBlockCharactersKind) {
    // Equates belong to one block. They are cleared here, before Format adds its own, so that
    // those of an earlier block cannot take a symbol.
    ds->equateList.clear();
    ds->equateList.reserve(32);
    ds->equateSymbols.clear();
    ds->equateSymbols.reserve(32);
    // One test covers an NChar that was left out, which is still -1, and a value of zero or less.
    if (dataOptions.nchar <= 0)
      return printHooks.error(303, "'NChar' specification missing or invalid.\tCheck the 'Dimensions' command, and "
                                   "make sure it is not missing or misplaced.");
    blockNChar = dataOptions.nchar;
  }
  return 0;
}

int setUpCharacters(DataSet *ds) {
  // Called once per block from the command loop, after charCount is known, since the arrays are
  // sized by it.
  markDataChanged(ds);
  dataEvents().characterBlockStarting.announce();
  // A new block starts from unordered characters, so that its own defType is a change.
  setDefaultCharType(kCharUnordered);
  copyStringBounded(dataOptions.defType, "unord", sizeof dataOptions.defType);
  ds->eliminatedCount = 0;
  ds->polymorphicCellsPresent = 0;
  if (allocateCharacterArrays(ds)) return 1;
  ds->charLabelsRead = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    // Each character starts unordered with weight 1 and no other status bit, which also makes it
    // included until a command says otherwise.
    ds->charStatus[c] = kCharUnordered;
    ds->weights[c] = CharacterWeight{1.0f, 0};
  }
  // An interruption during the allocation is passed on as 2, which the command loop returns
  // unchanged.
  return (isInterruptPending() != 0) ? 2 : 0;
}

int readFormat(DataSet *ds) {
  DataBlockContext &context = *currentContext;
  // The options start from the record's settings, so whatever the command leaves out keeps its
  // value when all are written back below.
  dataOptions.dataType = static_cast<int32_t>(ds->dataType);
  dataOptions.interleave = ds->interleaved;
  dataOptions.transpose = ds->transposed;
  dataOptions.respectCase = ds->respectCase;
  dataOptions.missing = static_cast<int32_t>(ds->missingSymbol);
  dataOptions.gap = static_cast<int32_t>(ds->gapSymbol);
  dataOptions.matchChar = static_cast<int32_t>(ds->matchSymbol);
  dataOptions.labels = static_cast<int32_t>(ds->labelPosition);
  dataOptions.distLabels = static_cast<int32_t>(ds->labelPosition);
  dataOptions.distInterleave = 0;
  // A blank stands for "not given"; any other value after the parse brings the warning below.
  dataOptions.distMissing = ' ';
  showStatusText("Processing 'Format' command...");
  bool distances = context.kind == kBlockDistancesKind;
  if (parseOptionsToSemicolon(distances ? kFormatDistances : kFormatCharacters)) return 1;

  // A distance matrix uses only the label position; the return keeps the block from changing the
  // format of characters read earlier.
  if (distances) {
    ds->labelPosition = static_cast<uint32_t>(dataOptions.distLabels);
    if (dataOptions.distInterleave)
      return printHooks.error(0, "Sorry, the 'Interleave' option is not supported for distance matrices.");
    if (dataOptions.distMissing != ' ')
      printHooks.warning(823, "The 'Missing' option is not supported for VOKR*. Distance matrices are not allowed "
                              "to contain missing data.");
    return 0;
  }
  if (dataOptions.dataType == kDataTypeContinuous) {
    printHooks.print("Warning: \bVOKR*4 does not support \"continuous\" data format; this block will be skipped.\n");
    // A skip that meets the end of the file fails the block, as any block cut off there does.
    if (skipBlock() != 0) return 1;
    // The flag tells the command loop that the text of the block is already behind it. A plain 0
    // would have it look for further commands of a block that is over.
    context.skipRequested = 1;
    return 0;
  }
  ds->dataType = static_cast<uint32_t>(dataOptions.dataType);
  ds->interleaved = dataOptions.interleave;
  ds->transposed = dataOptions.transpose;
  ds->respectCase = dataOptions.respectCase;
  ds->missingSymbol = static_cast<uint32_t>(dataOptions.missing);
  ds->gapSymbol = static_cast<uint32_t>(dataOptions.gap);
  ds->matchSymbol = static_cast<uint32_t>(dataOptions.matchChar);
  ds->labelPosition = static_cast<uint32_t>(dataOptions.labels);
  // Taken from Dimensions, or set to 0 so that the check before the allocation can report it as
  // missing.
  ds->charCount = blockNChar > 0 ? static_cast<uint32_t>(blockNChar) : 0;

  auto checkConflicts = [&](const char *predefined, const char *typeName) -> int {
    // Looks only at the symbols that the user listed. The letters of the type are given in both
    // cases, so a listed 'a' conflicts with DNA just as 'A' does.
    for (const char *p = ds->userSymbols; *p; p++)
      if (std::strchr(predefined, *p))
        return printHooks.error(329, "User-defined symbol '%c' conflicts with predefined %s state symbol.\n\tIf "
                                     "you are using a predefined format ('DNA', 'RNA', 'nucleotide', or "
                                     "'protein'), you may not specify predefined states for this format as symbols "
                                     "in the Format command.",
                                *p, typeName);
    return 0;
  };
  if (isNucleotideDataType(ds->dataType)) {
    // Both arrays are indexed by the data type itself, so their order must follow the constants;
    // the first entry is a filler.
    static const char *const kNames[] = {"", "DNA", "RNA", "nucleotide"};
    static const char *const kLetters[] = {"", "ACGTacgt", "ACGUacgu", "ACGTUacgtu"};
    ds->dataFlags |= kDataNucleotide;
    if (ds->dataType == kDataTypeDna) ds->dataFlags |= kDataDna;
    if (ds->dataType == kDataTypeRna) ds->dataFlags |= kDataRna;
    printHooks.print("Data read in %s format\n", kNames[ds->dataType]);
    // Case has no meaning for these types, so a RespectCase given by the user is overruled.
    ds->respectCase = 0;
    // Comes after the options have been parsed, so that an EQUATE of the user for the same letter
    // is already there and wins.
    addBuiltInEquates(ds, kNucleotideEquates, sizeof kNucleotideEquates / sizeof kNucleotideEquates[0],
                      ds->dataType == kDataTypeRna);
    if (context.symbolsGiven) {
      if (checkConflicts(kLetters[ds->dataType], kNames[ds->dataType])) return 1;
      ds->dataFlags |= kDataUserSymbols;
    } else {
      // Without a SYMBOLS list the default "01" goes, leaving just the bases. With SYMBOLS="012"
      // the DNA bases are appended, which gives "012ACGT".
      ds->symbols[0] = 0;
    }
    std::strcat(ds->symbols, ds->dataType == kDataTypeRna ? "ACGU" : "ACGT");
  } else if (ds->dataType == kDataTypeProtein) {
    ds->dataFlags |= kDataProtein;
    printHooks.print("Data read in 'protein' format\n");
    ds->respectCase = 0;
    addBuiltInEquates(ds, kProteinEquates, sizeof kProteinEquates / sizeof kProteinEquates[0], false);
    if (context.symbolsGiven) {
      // Only the amino-acid letters are refused; listing an ambiguity letter such as 'X' passes
      // this test.
      if (checkConflicts("ACDEFGHIKLMNPQRSTVWYacdefghiklmnpqrstvwy", "protein")) return 1;
      ds->dataFlags |= kDataUserSymbols;
    } else {
      ds->symbols[0] = 0;
    }
    std::strcat(ds->symbols, "ARNDCQEGHILKMFPSTWYV");
  } else if (ds->dataType == kDataTypeDistance) {
    // Distance data have no state symbols, so the checks below do not apply.
    return 0;
  }

  struct Special {
    uint32_t symbol;
    const char *name;
  } specials[] = {{ds->gapSymbol, "gap"}, {ds->matchSymbol, "match"}, {ds->missingSymbol, "missing"}};
  // Made after the symbol string is complete, so it covers both listed and predefined states: a
  // gap of 'A' in DNA data is refused. A symbol of zero is not set and is passed over.
  for (const Special &s : specials)
    if (s.symbol && findStateSymbol(ds, static_cast<int>(s.symbol)) >= 0)
      return reportForbiddenSymbol(s.name, static_cast<int>(s.symbol));
  // Gap is compared with both others and then match with missing, which covers every pair; symbols
  // that are not set take no part.
  if ((ds->gapSymbol && (ds->gapSymbol == ds->missingSymbol || ds->gapSymbol == ds->matchSymbol)) ||
      (ds->matchSymbol && ds->matchSymbol == ds->missingSymbol))
    return printHooks.error(318, "The characters for 'Gap', 'Missing' and 'MatchChar' must all be unique.");
  // 63 states at most: the next code is the missing code and bit 63 marks the gap.
  if (std::strlen(ds->symbols) > kMaxStateSymbols)
    return printHooks.error(319, "The maximum number of character-state symbols (including the 'gap' symbol if "
                                 "any) is %d.",
                            static_cast<int>(kMaxStateSymbols));

  // Expansions are checked here and not while they are parsed, because EQUATE may come before
  // SYMBOLS or the data type in the same command. Each character must be a state or the missing,
  // gap or match symbol.
  for (const EquateMacro &m : ds->equateList) {
    size_t length = std::strlen(m.expansion);
    for (size_t i = 0; i < length && i < 127; i++) {
      int ch = static_cast<unsigned char>(m.expansion[i]);
      bool ok = findStateSymbol(ds, ch) >= 0 || std::tolower(ch) == std::tolower(static_cast<int>(ds->missingSymbol)) ||
                (ds->gapSymbol && static_cast<uint32_t>(ch) == ds->gapSymbol) ||
                (ds->matchSymbol && static_cast<uint32_t>(ch) == ds->matchSymbol);
      if (!ok)
        return printHooks.error(322, "Symbol '%c' in expansion of EQUATE macro \"%c => %s\" is invalid.", ch,
                                m.symbols[0], m.expansion);
    }
  }
  // With Missing=n and case ignored, 'N' has to mean missing data too, so the other case is kept
  // beside it.
  if (!ds->respectCase && std::isalpha(static_cast<int>(ds->missingSymbol))) {
    int m = static_cast<int>(ds->missingSymbol);
    ds->missingSymbolOtherCase = static_cast<uint32_t>(std::isupper(m) ? std::tolower(m) : std::toupper(m));
  }
  return 0;
}

int addEquateMacro(DataSet *ds, int symbol, const char *expansion, bool polymorphism, bool userDefined) {
  // The first definition of a symbol stands. As readFormat adds the built-in equates after the
  // user's, the user's take precedence; only a second definition by the user is an error.
  if (isEquated(ds, symbol)) {
    const EquateMacro *existing = findEquateMacro(ds, symbol);
    if (userDefined && existing && existing->userDefined)
      return printHooks.error(339, "Symbol '%c' has already been \"equated\".", symbol);
    return 0;  // a built-in never replaces a definition, nor a user's a built-in one
  }
  if (std::strlen(expansion) > kMaxEquateExpansion)
    return printHooks.error(323, "Expansion of EQUATE macro '%c'={%s} exceeds maximum length of %d.", symbol,
                            expansion, kMaxEquateExpansion);
  // Several states are needed for a polymorphism, so (A) is stored in the same way as a plain A.
  bool form = polymorphism && std::strlen(expansion) > 1;
  // A macro is shared only if expansion, form and origin all agree. The origin matters because a
  // repeated definition is an error only against one of the user's own.
  for (EquateMacro &m : ds->equateList)
    if (m.polymorphism == form && m.userDefined == userDefined && m.symbolCount < kMaxEquateSymbolsPerMacro &&
        std::strcmp(m.expansion, expansion) == 0) {
      m.symbols[m.symbolCount++] = static_cast<char>(symbol);
      ds->equateSymbols.push_back(static_cast<char>(symbol));
      return 0;
    }
  EquateMacro m{};
  m.symbols[0] = static_cast<char>(symbol);
  m.symbolCount = 1;
  // May copy a full 64 characters without a terminator; the record was zeroed, so the byte after
  // them ends the text.
  std::strncpy(m.expansion, expansion, kMaxEquateExpansion);
  m.userDefined = userDefined;
  m.polymorphism = form;
  ds->equateList.push_back(m);
  // Must be kept in step with the list: isEquated looks only at this string, and a symbol missing
  // there could be defined twice.
  ds->equateSymbols.push_back(static_cast<char>(symbol));
  return 0;
}

int readBlockOptions(DataSet *ds) {
  showStatusText("Processing 'Options' command...");
  // The options act on the active data set, which need not be the block's record, for instance
  // when characters are read beside older ones. The record is active only during the parse, and
  // the earlier one is put back on failure too.
  DataSet *previous = setActiveDataSet(ds);
  int r = parseCommandOptions(kBlockOptionsSet, nullptr, interpOptions.errorStop ? nullptr : "in OPTIONS of Data block");
  setActiveDataSet(previous);
  // The parser reports success with 1 or more, the reverse of the handlers, so the result is
  // turned round here.
  return r < 1 ? 1 : 0;
}

int readEliminate(DataSet *ds) {
  showStatusText("Processing 'Eliminate' command...");
  if (!ds->eliminatedChars) ds->eliminatedChars = newSet(ds->charCount);
  if (!ds->eliminatedChars) return 1;
  // A list that fails halfway may have left members in the scratch set; they are cleared so that
  // the next list does not inherit them.
  if (readCharacterList(ds, ds->charListSet, ';')) {
    clearSet(ds->charListSet);
    return 1;
  }
  int count = markListedEliminated(ds);
  if (count < 0) return 1;
  printHooks.print("\n%d %s excluded via \"Eliminate\" command.\n", count, count == 1 ? "character" : "characters");
  return 0;
}

int readBlockTitle(DataSet *ds) {
  char token[128];
  int rc = readToken(token, sizeof token, nullptr, ";", nullptr, true);
  if (rc == kTokenEndOfInput) return 0;
  if (rc < 0) return 1;
  // A Title without text leaves the title as it was. A longer one is cut to the size of the field.
  if (isSemicolonToken(token)) return 0;
  std::snprintf(ds->blockTitle, sizeof ds->blockTitle, "%s", token);
  return expectSemicolon();
}

// ---------------------------------------------------------------------------------------
// Custom option handlers

// The start shared by the FORMAT values given as a quoted list (SYMBOLS, EQUATE): shows "-"
// as the value text, and for a parse reads the opening quote. Returns 0 when the list is to
// be read (the block's context in *context), else the handler's result in *result.
bool startQuotedFormatValue(int operation, void *place, DataBlockContext **context, int *result) {
  *result = 0;
  if (operation == OptionValueText) {
    if (place) *static_cast<std::string *>(place) = "-";
    return false;
  }
  if (operation != OptionParse) return false;
  *context = currentContext;
  // The handler is given no data set, so outside a block there is nowhere to put the list and the
  // option fails. The opening quote is consumed here, and the closing one by the caller.
  if (!*context || expectDoubleQuote()) {
    *result = 1;
    return false;
  }
  return true;
}

int parseSymbolsOption(int operation, OptionDescriptor *, void *place) {
  DataBlockContext *context = nullptr;
  int result = 0;
  if (!startQuotedFormatValue(operation, place, &context, &result)) return result;
  DataSet *ds = context->dataSet;
  // The list replaces the default symbols and is built up from nothing; the predefined letters of
  // the data type are appended later by readFormat.
  ds->symbols[0] = 0;
  // The respectCase option may come earlier in the same command.
  ds->respectCase = dataOptions.respectCase;
  size_t userLength = std::strlen(ds->userSymbols);
  auto append = [&](int ch) -> int {
    // Tested against the list as it stands, which is why the string is terminated again after each
    // symbol.
    if (findStateSymbol(ds, ch) >= 0)
      return printHooks.error(328, "Character-state symbol '%c' appears more than once in the SYMBOLS list.", ch);
    size_t n = std::strlen(ds->symbols);
    // A guard for the buffer only: further symbols are dropped in silence, and readFormat then
    // refuses the list because it is longer than kMaxStateSymbols.
    if (n >= 255) return 0;
    ds->symbols[n] = static_cast<char>(ch);
    ds->symbols[n + 1] = 0;
    if (userLength < 255) {
      ds->userSymbols[userLength++] = static_cast<char>(ch);
      ds->userSymbols[userLength] = 0;
    }
    return 0;
  };
  // The possible start of a range, zero when there is none. In 0~3 the 0 is added as an ordinary
  // symbol and the range then adds 1, 2 and 3. A '~' that opens the list or follows a range counts
  // as a symbol itself.
  int previous = 0;
  for (;;) {
    int c = nextListChar();
    if (c < 0) return reportEndOfInput();
    if (c == '"') {
      // Tells readFormat to keep this list in front of the predefined letters and to check it
      // against them.
      context->symbolsGiven = 1;
      return 0;
    }
    if (c == '?') return printHooks.error(317, "The character '?' is not allowed in the SYMBOLS list.");
    if (std::strchr("(){}", c)) return reportForbiddenSymbol("set", c);
    if (c == ',' || c == ';') return reportForbiddenSymbol("punctuation", c);
    if (c == '~' && previous) {
      int last = nextListChar();
      if (last < 0) return reportEndOfInput();
      if (!inRange(previous, last)) return printHooks.error(315, "Invalid SYMBOLS list.");
      for (int ch = previous + 1; ch <= last; ch++)
        if (append(ch)) return 1;
      previous = 0;
      continue;
    }
    if (append(c)) return 1;
    previous = c;
  }
}

int parseEquateOption(int operation, OptionDescriptor *, void *place) {
  DataBlockContext *context = nullptr;
  int result = 0;
  if (!startQuotedFormatValue(operation, place, &context, &result)) return result;
  DataSet *ds = context->dataSet;
  // Unlike the reader for SYMBOLS, this one reports a line end, as -3, so a quote left open is
  // noticed on its own line and not at the end of the file.
  auto next = [&]() -> int {
    for (;;) {
      int c = nextCharSkippingComments();
      if (c == '\n') return -3;
      if (c < 0 || (c != ' ' && c != '\t' && c != '\r')) return c;
    }
  };
  auto failInput = [&](int c) -> int {
    if (c == -3) return printHooks.error(111, "Unterminated quote.\tMake sure quotes are balanced.");
    return reportEndOfInput();
  };
  // Each turn reads one definition. In "x=(0~2) y=1" the first turn equates x with "012" as a
  // polymorphism and the second y with "1". Commas between definitions are optional, and the
  // closing quote ends the list.
  for (;;) {
    int symbol = next();
    if (symbol < 0) return failInput(symbol);
    if (symbol == '"') return 0;
    if (symbol == ',') continue;
    int c = next();
    if (c < 0) return failInput(c);
    if (c != '=') return printHooks.error(321, "Invalid EQUATE definition.");
    int open = next();
    if (open < 0) return failInput(open);
    std::string expansion;
    bool polymorphism = false;
    // Round brackets make the set a polymorphism, curly ones do not; each kind must be closed by
    // its own partner.
    if (open == '(' || open == '{') {
      int close = open == '(' ? ')' : '}';
      polymorphism = open == '(';
      int previous = 0;
      for (;;) {
        int m = next();
        if (m < 0) return failInput(m);
        if (m == close) break;
        if (m == ',') continue;
        if (m == '~' && previous) {
          int last = next();
          if (last < 0) return failInput(last);
          if (!inRange(previous, last)) return printHooks.error(321, "Invalid EQUATE definition.");
          // The start of the range is already in the expansion, so the loop begins one past it:
          // A~C adds B and C.
          for (int ch = previous + 1; ch <= last; ch++) expansion.push_back(static_cast<char>(ch));
          previous = 0;
          continue;
        }
        expansion.push_back(static_cast<char>(m));
        previous = m;
      }
    } else {
      // Without brackets exactly one character is taken, so in x=01 the 0 is the expansion and the
      // 1 is read as the next symbol to define.
      expansion.push_back(static_cast<char>(open));
    }
    if (expansion.size() > static_cast<size_t>(kMaxEquateExpansion))
      return printHooks.error(323, "Expansion of EQUATE macro '%c'={%s} exceeds maximum length of %d.", symbol,
                              expansion.c_str(), kMaxEquateExpansion);
    if (addEquateMacro(ds, symbol, expansion.c_str(), polymorphism, true)) return 1;
  }
}

int parseZapOption(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionValueText) {
    if (place) *static_cast<std::string *>(place) = "-";
    return 0;
  }
  if (operation != OptionParse) return 0;
  DataBlockContext *context = currentContext;
  if (!context) return 1;
  DataSet *ds = context->dataSet;
  printHooks.warning(340, "The \"Zap\" option is obsolete. For compatibility with other NEXUS programs use the "
                          "\"Eliminate\" command instead.");
  requestBlankLine();
  if (expectDoubleQuote()) return 1;
  // The same list as in Eliminate, but ended by the closing quote, because here it is the value of
  // an option inside the Format command. The scratch set is cleared after a failure for the same
  // reason as there.
  if (readCharacterList(ds, ds->charListSet, '"')) {
    clearSet(ds->charListSet);
    return 1;
  }
  return markListedEliminated(ds) < 0 ? 1 : 0;
}
