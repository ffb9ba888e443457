// Labels of taxa and characters read by the data blocks, and the last step of a character
// block: installing its record as the active data set, or joining its characters after the
// active ones with the "Blocks" partition that records where each came from.
#include "data/labels.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <utility>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/row_matrix.h"
#include "data/data_events.h"
#include "data/data_options.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/nexus_data_blocks.h"
#include "lang/nexus_tokenizer.h"

namespace {

// Reads label lists from the tokenizer into the data record being built, and turns a finished
// record into the active one. Each label is read through readLabelToken, which has checkLabelToken
// judge the token, and then goes to a store function that applies the all-digit rule. The checker
// learns which kind of name is expected from a flag in the block context, so a reader sets that
// flag before its first token. Installing comes last: a plain install finishes the given record in
// place, while a join builds a third record from two and gives up both sources only once nothing
// more can fail.
constexpr int kMaxLabelLength = 127;

// An empty string does not count as a number, so callers can treat a true result as at least one
// digit.
bool isAllDigits(const char *s) {
  if (!*s) return false;
  for (; *s; s++)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// With no block being read there is no context to ask, and the answer defaults to taxon names.
bool readingTaxonNames() {
  DataBlockContext *context = getDataBlockContext();
  return !context || context->readingTaxonNames;
}

int reportUnexpectedSemicolon() {
  return printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the "
                               "number of items supplied for a list is correct).");
}

void setReadingTaxonNames(bool taxa) {
  if (DataBlockContext *context = getDataBlockContext()) context->readingTaxonNames = taxa;
}

// Moves the members of a polymorphic-cell set from a layout of `from` characters per row to
// `to` characters per row, characters shifted by `offset`.
void movePolymorphicCells(const Set *source, uint32_t from, uint32_t to, uint32_t offset, Set *target) {
  // A member encodes a cell as row * characters per row + character, so a change of row length
  // moves nearly every member. A zero `from` would divide by zero below and is left early.
  if (!source || !target || from == 0) return;
  SetIterator it;
  for (uint32_t m = firstSetMember(source, &it); m != kNoSetMember; m = nextSetMember(&it)) {
    // Splits the member into row and character and rebuilds it in the wider layout. Joining 3
    // characters after 4 gives rows of 7: member 5 of the second block is row 1, character 2, and
    // becomes 1 * 7 + 4 + 2 = 13. The product is taken in 64 bits so that it cannot wrap before
    // the range test.
    uint64_t member = static_cast<uint64_t>(m / from) * to + offset + m % from;
    if (member < getSetUniverseSize(target)) addSetMember(target, static_cast<uint32_t>(member));
  }
}

// Joins two per-character arrays whose vectors may be shorter than their character counts. The
// whole result is filled first and the existing entries are copied over it, so b's part starts at
// aCount even when a is empty. Running out of memory is reported here and returned as false.
template <typename T> bool concatenate(std::vector<T> &out, const std::vector<T> &a, size_t aCount,
                                       const std::vector<T> &b, size_t bCount, const T &fill) {
  try {
    out.assign(aCount + bCount, fill);
    std::copy(a.begin(), a.begin() + std::min(a.size(), aCount), out.begin());
    std::copy(b.begin(), b.begin() + std::min(b.size(), bCount), out.begin() + aCount);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return false;
  }
  return true;
}

// Rebuilds the eliminated set and its count from the status flags, which are the source for both.
// The count is kept even when the set could not be allocated.
void finishInstalledRecord(DataSet *ds) {
  ds->eliminatedChars = freeSet(ds->eliminatedChars);
  ds->eliminatedChars = newSet(ds->charCount);
  ds->eliminatedCount = 0;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (ds->charStatus[c] & kCharEliminated) {
      if (ds->eliminatedChars) addSetMember(ds->eliminatedChars, c);
      ds->eliminatedCount++;
    }
  rebuildExcludedSet(ds);
}

// The joined record N: A's characters followed by B's; null on failure with A and B untouched.
DataSet *joinCharacterBlocks(DataSet *a, DataSet *b) {
  // Both blocks must have the same taxa in the same order, since rows are matched by index and the
  // row count is taken from A.
  uint32_t na = a->charCount, nb = b->charCount, rows = a->taxonCount;
  DataSet *n = newDataSet();
  if (!n) return nullptr;
  // Copy A's settings and symbols; the containers are built below.
  n->taxa = a->taxa;
  std::memcpy(n->symbols, a->symbols, sizeof n->symbols);
  std::memcpy(n->outputSymbols, a->outputSymbols, sizeof n->outputSymbols);
  std::memcpy(n->userSymbols, a->userSymbols, sizeof n->userSymbols);
  std::memcpy(n->blockTitle, a->blockTitle, sizeof n->blockTitle);
  n->dataType = a->dataType;
  n->activeTaxonCount = a->activeTaxonCount;
  n->taxonCount = a->taxonCount;
  n->blockTaxonCount = a->blockTaxonCount;
  n->dataFlags = a->dataFlags;
  n->labelPosition = a->labelPosition;
  n->missingSymbol = a->missingSymbol;
  n->missingSymbolOtherCase = a->missingSymbolOtherCase;
  n->gapSymbol = a->gapSymbol;
  // The match symbol is not carried over from A; the joined cells are already codes.
  n->matchSymbol = 0;
  n->respectCase = a->respectCase;
  n->compactStorage = a->compactStorage;
  n->charLabelsRead = a->charLabelsRead || b->charLabelsRead;
  n->allDigitCharLabels = a->allDigitCharLabels || b->allDigitCharLabels;
  n->allDigitTaxonLabels = a->allDigitTaxonLabels || b->allDigitTaxonLabels;
  // The new size has to be in place before the storage is allocated and before the polymorphic
  // cells are moved.
  n->charCount = na + nb;
  freeAnalysisCaches(a);
  auto fail = [&]() -> DataSet * {
    freeMatrixStorage(n, true);
    return nullptr;
  };
  if (allocateMatrixStorage(n, b, true)) return fail();

  n->blockCount = a->blockCount + 1;
  // An untitled block is named by its position: joined to a record of one block, it becomes
  // "block2".
  std::string subsetName = b->blockTitle[0] ? b->blockTitle : "block" + std::to_string(n->blockCount);

  // A's cells keep their character positions and only the row length changes; B's cells also shift
  // right by na.
  movePolymorphicCells(a->polymorphicCells, na, na + nb, 0, n->polymorphicCells);
  movePolymorphicCells(b->polymorphicCells, nb, na + nb, na, n->polymorphicCells);
  n->polymorphicCellsPresent = a->polymorphicCellsPresent || b->polymorphicCellsPresent;

  // If just one side has names, the other side's characters get empty strings, so the vector
  // covers the full joined length. With no names on either side it stays empty.
  if (!a->characterNames.empty() || !b->characterNames.empty())
    if (!concatenate(n->characterNames, a->characterNames, na, b->characterNames, nb, std::string())) return fail();

  if (n->compactStorage) {
    // B's unfinished table becomes N's; A's columns join it for A's characters.
    ColumnPatternTable *table = b->compactColumns;
    // Column patterns can share a table only if they have the same height.
    if (!table || !a->compactColumns || table->height != a->compactColumns->height) return fail();
    try {
      std::vector<ColumnItem *> nodes(na + nb, nullptr);
      // B's characters now come after A's, so their entries move up by na: with 5 characters in A,
      // B's character 0 goes to slot 5. The first na slots stay null until A's columns are added.
      for (uint32_t c = 0; c < nb && c < table->nodeOfChar.size(); c++) nodes[na + c] = table->nodeOfChar[c];
      table->nodeOfChar = std::move(nodes);
    } catch (const std::bad_alloc &) {
      reportAllocationFailure();
      return fail();
    }
    for (uint32_t c = 0; c < na; c++) {
      uint32_t column = getColumnIndexOfCharacter(a->compactColumns, c);
      // Eliminated characters and those without a stored column get no pattern, and their slot
      // stays null.
      if ((a->charStatus[c] & kCharEliminated) || column == ~0u) continue;
      if (!addColumnPattern(table, a->compactColumns->columns[column], c)) return fail();
    }
    // Ownership of the table passes to N; clearing B's pointer keeps the later release of B from
    // freeing it.
    b->compactColumns = nullptr;
    n->compactColumns = table;
  } else {
    for (uint32_t r = 0; r < rows; r++) {
      // The copy lengths are character counts used as byte counts, which holds only while a cell
      // code takes one byte.
      if (na) std::memcpy(n->cells[r], a->cells[r], na);
      if (nb) std::memcpy(n->cells[r] + na, b->cells[r], nb);
    }
  }
  // The code just past the last symbol stands for missing data, and serves as the default state
  // where a block supplied none.
  CellCode missing = static_cast<CellCode>(n->symbolCount);
  if (!concatenate(n->defaultStates, a->defaultStates, na, b->defaultStates, nb, missing) ||
      !concatenate(n->charStatus, a->charStatus, na, b->charStatus, nb, 0u) ||
      !concatenate(n->weights, a->weights, na, b->weights, nb, CharacterWeight{1.0f, 0}) ||
      !concatenate(n->observedStateCounts, a->observedStateCounts, na, b->observedStateCounts, nb, uint8_t{0}) ||
      !concatenate(n->observedStateMasks, a->observedStateMasks, na, b->observedStateMasks, nb, uint64_t{0}))
    return fail();
  // The table is finished only now, when the columns of both blocks are in it and N's
  // per-character arrays are filled.
  if (n->compactStorage && finishColumnPatternTable(n->compactColumns, n)) return fail();

  // A record of one block takes its first entry from its title, or "block1"; one already joined
  // has its lists copied. Joining blocks of 5, 3 and 4 characters in turn gives the starts {0, 5},
  // then {0, 5, 8}.
  if (a->blockCount <= 1) {
    n->blockNames = {a->blockTitle[0] ? std::string(a->blockTitle) : std::string("block1")};
    n->blockFirstChar = {0};
  } else {
    n->blockNames = a->blockNames;
    n->blockFirstChar = a->blockFirstChar;
  }
  n->blockNames.push_back(subsetName);
  n->blockFirstChar.push_back(na);
  return n;
}

// What A hands on to N once the join stands: A no longer refers to it.
void handOverToJoinedRecord(DataSet *a, DataSet *n) {
  n->equateList = std::move(a->equateList);
  n->equateSymbols = std::move(a->equateSymbols);
  n->charWorkSetB = std::exchange(a->charWorkSetB, nullptr);
  if (n->charWorkSetB) changeSetUniverseSize(n->charWorkSetB, n->charCount);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Label tokens

int checkLabelToken(const char *token, int quoted) {
  // Only a lone, unquoted punctuation character is rejected; quoted, empty or longer tokens pass.
  // The empty case must be tested before strchr, which would otherwise match the terminating zero.
  if (quoted || !token[0] || token[1] || !std::strchr(getTokenPunctuation(), token[0])) return 1;
  bool taxa = readingTaxonNames();
  if (token[0] == ';') {
    if (taxa)
      printHooks.error(608, "A semicolon (;) was found where a taxon name was expected.\tA common cause of this "
                            "error is that 'NTax' or 'NChar' was specified incorrectly.");
    else
      printHooks.error(421, "A semicolon (;) was found where a character name was expected.\tA common cause of "
                            "this error is that 'NTax' or 'NChar' was specified incorrectly.");
  } else if (taxa) {
    printHooks.error(607, "\"%s\" is not a valid taxon name.\tIf (unquoted) taxon names contain special characters "
                          "that are not legal in the NEXUS format, either quote them or do \"Set AllowPunct=Yes\" "
                          "before the DATA, TAXA, or CHARACTERS block is processed.",
                     token);
  } else {
    printHooks.error(420, "\"%s\" is not a valid character name.\tSometimes this error occurs because names "
                          "containing special characters are not embedded in single quotes.",
                     token);
  }
  return 0;
}

int readLabelToken(char *buffer, int size) {
  // The limit includes the terminating zero, and a larger buffer gains nothing.
  int limit = size < kMaxLabelLength + 1 ? size : kMaxLabelLength + 1;
  return readToken(buffer, limit, nullptr, dataOptions.allowPunct ? ";" : nullptr, checkLabelToken, false);
}

// The name of the row must already have a slot, as the vector is not grown here. An empty label or
// useNumber gives the 1-based row number, so row 4 becomes "5"; such generated numbers bypass the
// all-digit rule and do not set its flag.
int storeTaxonLabel(uint32_t row, const char *label, DataSet *ds, bool useNumber) {
  std::string text = useNumber || !label[0] ? std::to_string(row + 1) : std::string(label);
  if (!useNumber && label[0] && isAllDigits(label)) {
    if (dataOptions.allDigLab == 0)
      return printHooks.error(333, "Current settings do not allow all-digit character or taxon names.");
    ds->allDigitTaxonLabels = 1;
  }
  ds->taxa->taxonNames[row] = text;
  // The new name may change which label is longest, so the recorded length is reset.
  ds->taxa->longestTaxonLabel = 0;
  return 0;
}

int storeCharacterLabel(DataSet *ds, uint32_t c, const char *label, bool skip) {
  if (skip || !label[0]) return 0;
  if (isAllDigits(label)) {
    if (dataOptions.allDigLab == 0)
      return printHooks.error(333, "Current settings do not allow all-digit character or taxon names.");
    ds->allDigitCharLabels = 1;
    // A label that is merely the character's own number, such as "5" for index 4, is not stored,
    // though the all-digit flag has been set.
    if (std::strtoul(label, nullptr, 10) == c + 1) return 0;
  }
  if (ds->characterNames.size() < ds->charCount) ds->characterNames.resize(ds->charCount);
  ds->characterNames[c] = label;
  return 0;
}

void makeNumberedTaxonLabels(DataSet *ds, const char *prefix) {
  for (uint32_t i = 0; i < ds->taxonCount; i++) ds->taxa->taxonNames[i] = prefix + std::to_string(i + 1);
  ds->dataFlags |= kDataTaxa;
  ds->taxa->taxonLabelsDefined = 1;
  ds->taxa->taxonNumbersValid = 1;
}

// Characters take precedence: the distance flag is set only when `characters` is false.
void markMatrixRead(DataSet *ds, bool characters, bool distances) {
  ds->taxa->taxonLabelsDefined = 1;
  ds->taxa->taxaChanged = 1;
  ds->taxa->taxonNumbersValid = 1;
  ds->dataFlags |= kDataTaxa;
  if (characters) {
    ds->dataFlags |= kDataCharacters;
    updateGappedAndMissingSets(ds);
  } else if (distances) {
    ds->dataFlags |= kDataDistances;
  }
}

// ---------------------------------------------------------------------------------------
// Label commands

int readTaxLabels(DataSet *ds) {
  showStatusText("Reading taxon labels...");
  setReadingTaxonNames(true);
  TaxaPart &taxa = *ds->taxa;
  bool defined = taxa.taxonLabelsDefined;
  uint32_t read = 0;
  bool ended = false;
  char label[128];
  for (uint32_t i = 0; i < ds->taxonCount; i++) {
    if (!ended && peekNonBlankChar(nullptr) == ';') {
      // A list may stop early only if it has at least one label and the names are new. Names
      // defined before must be repeated in full.
      if (i == 0 || defined) return reportUnexpectedSemicolon();
      ended = true;
    }
    // The semicolon was only peeked at, so it stays for expectSemicolon while the remaining taxa
    // get numbers. With 5 taxa and 3 labels, the last two are named "4" and "5".
    if (ended) {
      if (storeTaxonLabel(i, "", ds, true)) return 1;
      continue;
    }
    if (readLabelToken(label, sizeof label) < 0) return 1;
    // The comparison ignores case, and the label is stored afterwards, so the latest spelling
    // replaces the earlier one.
    if (defined && strcasecmp(label, taxa.taxonNames[i].c_str()) != 0)
      return printHooks.error(305, "Unless 'NewTaxa' is specified, taxon names must match one-for-one with "
                                   "previously defined names: old name = '%s' new name = '%s'.",
                              taxa.taxonNames[i].c_str(), label);
    if (storeTaxonLabel(i, label, ds, false)) return 1;
    read++;
  }
  if (expectSemicolon()) return 1;
  taxa.taxonLabelsDefined = 1;
  taxa.taxonNumbersValid = 1;
  ds->dataFlags |= kDataTaxa;
  if (ended) printHooks.print("Warning: Number of taxon labels read (= %d) less than 'NTax'.\n", read);
  return 0;
}

int readCharLabels(DataSet *ds) {
  showStatusText("Reading character labels...");
  setReadingTaxonNames(false);
  // Labels from an earlier command are dropped. A list that ends early, even at once, leaves the
  // rest empty and only causes a warning.
  ds->characterNames.assign(ds->charCount, std::string());
  uint32_t read = 0;
  bool ended = false;
  char label[128];
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (peekNonBlankChar(nullptr) == ';') {
      ended = true;
      break;
    }
    if (readLabelToken(label, sizeof label) < 0) return 1;
    if (storeCharacterLabel(ds, c, label, false)) return 1;
    read++;
  }
  if (expectSemicolon()) return 1;
  ds->charLabelsRead = 1;
  if (ended) printHooks.print("   Warning: Number of character labels read (= %d) less than 'NChar'.\n", read);
  return 0;
}

// Reads entries such as "2 length / short long, 4 / absent present;": a character number, an
// optional name, and optional state names after a slash. Characters not mentioned keep an empty
// name.
int readCharStateLabels(DataSet *ds) {
  showStatusText("Reading character labels...");
  setReadingTaxonNames(false);
  ds->characterNames.assign(ds->charCount, std::string());
  char token[128];
  for (;;) {
    int ahead = peekNonBlankChar(nullptr);
    if (ahead < 0 || ahead == ';') break;
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
    if (!isAllDigits(token)) return printHooks.error(345, "Expecting character number found '%s'", token);
    // A number too long for the type saturates at its maximum, so it still fails the range test
    // below.
    unsigned long number = std::strtoul(token, nullptr, 10);
    if (number < 1 || number > ds->charCount)
      return printHooks.error(408, "Character number \"%s\" is invalid.", token);
    uint32_t c = static_cast<uint32_t>(number - 1);
    int next = peekNonBlankChar(nullptr);
    if (next != '/' && next != ',' && next != ';') {
      if (readLabelToken(token, sizeof token) < 0) return 1;
      if (storeCharacterLabel(ds, c, token, false)) return 1;
      next = peekNonBlankChar(nullptr);
    }
    if (next == ',') {
      nextNonBlankChar(nullptr);
      continue;
    }
    // Without a slash the entry is over. The outer loop then meets the semicolon or the next
    // number, so a missing comma between entries is accepted.
    if (next != '/') continue;
    nextNonBlankChar(nullptr);
    // State labels are read and dropped.
    for (;;) {
      int ch = peekNonBlankChar(nullptr);
      if (ch < 0 || ch == ';') break;
      // The comma is consumed so that the outer loop starts at a number, while a semicolon is left
      // for expectSemicolon.
      if (ch == ',') {
        nextNonBlankChar(nullptr);
        break;
      }
      if (readToken(token, sizeof token, nullptr, ",;", nullptr, false) < 0) return 1;
    }
  }
  if (expectSemicolon()) return 1;
  ds->charLabelsRead = 1;
  return 0;
}

int makeDefaultTaxonLabels(DataSet *ds) {
  makeNumberedTaxonLabels(ds, "t");
  return expectSemicolon();
}

// ---------------------------------------------------------------------------------------
// Installing

DataSet *installDataBlock(DataSet *ds, bool join) {
  DataSet *installed = ds;
  if (!join) {
    ds->blockCount = 1;
    // The step that can fail comes before the record is made active, so a failure leaves the
    // earlier one in place.
    if (ds->compactStorage && ds->compactColumns && finishColumnPatternTable(ds->compactColumns, ds)) return nullptr;
    setActiveDataSet(ds);
    markMatrixRead(ds, true, false);
    finishInstalledRecord(ds);
  } else {
    DataSet *a = getActiveDataSet();
    // The named sets are brought to A first, so that they follow A's characters into N (and
    // get the "Blocks" partition) before A is freed.
    if (ensureBuiltinSets()) return nullptr;
    DataSet *n = joinCharacterBlocks(a, ds);
    if (!n) return nullptr;
    // N is made whole before anything refers to it.
    updateGappedAndMissingSets(n);
    finishInstalledRecord(n);
    // The trees in memory are of the shared taxa: they stay, with the joined record, and
    // their scores under the old characters go.
    n->treeBuffer = std::exchange(a->treeBuffer, nullptr);
    dataEvents().treeScoresInvalid.announce();
    dataEvents().estimatesInvalid.announce();
    setActiveDataSet(n);
    // The second call works on N, now active, and extends the named sets to its characters.
    if (allocationFailed() || ensureBuiltinSets()) {
      // Out of memory before the named sets grew to N's characters (they grow all at once or
      // not at all, and stay whole at A's): A stays as it was and the block fails, B left to
      // its reader.
      a->treeBuffer = std::exchange(n->treeBuffer, nullptr);
      setActiveDataSet(a);
      freeMatrixStorage(n, true);
      return nullptr;
    }
    // Nothing fails from here on: A is given up.
    handOverToJoinedRecord(a, n);
    freeMatrixStorage(ds, true);
    freeMatrixStorage(a, true);
    installed = n;
  }
  return installed;
}
