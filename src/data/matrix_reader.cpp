// Reading of the data matrix: page and row structure, row labels, and the decoding of every
// cell through a per-matrix symbol cache and EQUATE lookup, so a plain cell costs one look-up.
#include "data/matrix_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/console_writer.h"
#include "core/input_stream.h"
#include "core/integer_set.h"
#include "core/messages.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/labels.h"
#include "data/nexus_data_blocks.h"
#include "data/taxon_status.h"
#include "lang/nexus_tokenizer.h"
#include "data/analysis_preparation.h"

namespace {

// A newline is left out because in an interleaved matrix it ends a row's part of the page:
// nextNonBlankChar must hand it back to readNormalMatrix instead of skipping it.
const char kInterleavedBlanks[] = " \t";
const char kAllBlanks[] = " \n\t\r";

// Whether rows are read by runs of plain symbols where they can be (off only to compare the
// two ways of reading).
bool symbolRunsOn = true;

int reportEndOfInput() {
  return printHooks.error(114, "Unexpected end-of-file was encountered.\tMake sure the file format is correct for the "
                               "current operation.");
}

// The whitespace that must follow a row other than the last. The end of the input there is
// error 114, as anywhere else in the matrix (expectWhitespace itself is silent at the end).
bool whitespaceFollowsRow() {
  // Only -1 gets the end-of-input message; other negative values fail without one. The character
  // read is put back so that expectWhitespace judges it itself.
  int c = nextCharSkippingComments();
  if (c < 0) {
    if (c == -1) reportEndOfInput();
    return false;
  }
  ungetChar(c);
  return expectWhitespace() != 0;
}

// Cells are numbered row by row, so with 100 characters, row 2 and character 5 give member 205.
// The product is formed in 64 bits and checked against the set's size before it is narrowed. The
// flag is raised even when there is no set to record the cell in.
void markPolymorphic(DataSet *ds, uint32_t row, uint32_t c) {
  uint64_t member = static_cast<uint64_t>(row) * ds->charCount + c;
  if (ds->polymorphicCells && member < getSetUniverseSize(ds->polymorphicCells))
    addSetMember(ds->polymorphicCells, static_cast<uint32_t>(member));
  ds->polymorphicCellsPresent = 1;
}

// Adds the decoded symbol to a state set being read: 0 ok, 1 error.
int addSymbolToMask(DataSet *ds, int ch, uint32_t row, uint32_t c, uint64_t *mask) {
  CellCode code = parseStateSymbol(ds, ch, row, c);
  if (code == kCellErrorCode) return 1;
  // The missing symbol, whose code is symbolCount, adds no bit. A set holding nothing else
  // therefore leaves the mask at 0, which maskToCode turns back into missing.
  if (code == kGapCode) *mask |= kGapStateBit;
  else if (code != ds->symbolCount) *mask |= 1ull << code;
  return 0;
}

// The expansion goes straight to the symbol decoder, so a macro symbol inside another macro's
// expansion is not expanded again.
int addMacroToMask(DataSet *ds, const EquateMacro *macro, uint32_t row, uint32_t c, uint64_t *mask) {
  for (const char *p = macro->expansion; *p; p++)
    if (addSymbolToMask(ds, static_cast<unsigned char>(*p), row, c, mask)) return 1;
  if (macro->polymorphism) markPolymorphic(ds, row, c);
  return 0;
}

// Both ends must be of one kind (upper case, lower case or digits) and in ascending order. Equal
// ends pass, and then add nothing beyond the first symbol.
bool isValidRange(int a, int b) {
  return ((std::isupper(a) && std::isupper(b)) || (std::islower(a) && std::islower(b)) ||
          (std::isdigit(a) && std::isdigit(b))) &&
         b >= a;
}

// A gap outranks states: a set such as {A-} becomes a plain gap, and the flag raised here makes
// readMatrix print its warning at the end. An empty mask means missing; other masks get a state or
// combination code.
CellCode maskToCode(DataSet *ds, uint64_t mask) {
  if (mask & kGapStateBit) {
    if (mask & ~kGapStateBit) {
      if (DataBlockContext *context = getDataBlockContext()) context->gapInAmbiguity = 1;
    }
    return kGapCode;
  }
  if (mask == 0) return static_cast<CellCode>(ds->symbolCount);
  return findOrAddStateCombination(mask, ds);
}

// Compact storage takes the rows of each column in order. The rows of an interleaved page,
// which may come in another order than the taxa (matched by their labels), are held here while
// the page is read and handed over in taxon order once it is whole.
struct CompactPage {
  bool active = false;
  uint32_t start = 0;                       // the page's first character
  std::vector<std::vector<CellCode>> rows;  // per taxon, the page's cells from start on
};
// Shared by readNormalMatrix, which switches it on and sets its start, storeCell, which fills it,
// flushCompactPage, which empties it into the table, and readRowLabel, which allows reordered rows
// only while it is active.
CompactPage compactPage;

// A cell goes to one of four places: the full matrix, the held page, the column being gathered for
// a transposed matrix, or directly into the compact table. Only the last two can fail, with a
// nonzero result.
int storeCell(DataSet *ds, uint32_t row, uint32_t c, CellCode code) {
  if (!ds->compactStorage) {
    ds->cells[row][c] = code;
    return 0;
  }
  if (compactPage.active) {
    std::vector<CellCode> &cells = compactPage.rows[row];
    const size_t at = c - compactPage.start;
    // Eliminated characters are not stored, so a row can skip positions; these are filled with
    // missing. With a page starting at 50, a first stored cell at 53 gives index 3 and a row of
    // length 4.
    if (cells.size() <= at) cells.resize(at + 1, static_cast<CellCode>(ds->symbolCount));
    cells[at] = code;
    return 0;
  }
  ColumnPatternTable *table = ds->compactColumns;
  // A transposed matrix supplies all taxa of one character in succession, so one column buffer is
  // enough and is reused for the next character.
  if (ds->transposed) {
    ds->transposeColumn[row] = code;
    // The column is complete when the table's last row is read: the table's height, not the
    // active taxon count, which differs once taxa are deleted.
    if (row + 1 == table->height && !addColumnPattern(table, ds->transposeColumn.data(), c)) return 1;
    return 0;
  }
  return addCompactCell(table, row, c, code);
}

// Besides printing, this takes the missing symbol out of the built-in macros. It must run before
// readMatrix fills the EQUATE lookup, since readCell consults that lookup before it tests for
// missing.
void printSymbolSettings(DataSet *ds) {
  if (ds->charCount) {
    printHooks.print("Valid character-state symbols: %s\n", ds->symbols);
    printHooks.print("Missing data identified by '%c'\n", static_cast<int>(ds->missingSymbol));
    if (ds->gapSymbol) printHooks.print("Gaps identified by '%c'\n", static_cast<int>(ds->gapSymbol));
  }
  if (!ds->equateList.empty()) {
    // The missing symbol is never an EQUATE symbol; a built-in macro gives it up.
    for (uint32_t symbol : {ds->missingSymbol, ds->missingSymbolOtherCase}) {
      if (!symbol) continue;
      size_t at = ds->equateSymbols.find(static_cast<char>(symbol));
      if (at == std::string::npos) continue;
      for (EquateMacro &m : ds->equateList) {
        char *p = static_cast<char *>(std::memchr(m.symbols, static_cast<int>(symbol), m.symbolCount));
        if (!p || m.userDefined) continue;
        // Closes the gap left by the removed symbol: with three symbols and the match at index 1,
        // one byte moves down, the count becomes 2 and index 2 is set to zero.
        std::memmove(p, p + 1, m.symbols + m.symbolCount - p - 1);
        m.symbols[--m.symbolCount] = 0;
        ds->equateSymbols.erase(at, 1);
      }
    }
    printHooks.print("%s\n", "\"Equate\" macros in effect:");
    for (const EquateMacro &m : ds->equateList) {
      // A macro whose last symbol was given up above stays in the list with a count of 0 and is
      // not shown.
      if (m.symbolCount == 0) continue;
      std::string symbols;
      for (uint32_t i = 0; i < m.symbolCount; i++) {
        if (m.symbols[i] == ' ') continue;
        if (!symbols.empty()) symbols += ',';
        symbols += m.symbols[i];
      }
      printHooks.print("   %s ==> ", symbols.c_str());
      // The notation shows how the expansion is read: a single symbol stands bare, parentheses
      // mark polymorphism and braces mark a set without it.
      if (std::strlen(m.expansion) < 2) printHooks.print("%s\n", m.expansion);
      else if (m.polymorphism) printHooks.print("(%s)\n", m.expansion);
      else printHooks.print("{%s}\n", m.expansion);
    }
  }
  if (ds->matchSymbol)
    printHooks.print("Character-state symbol '%c' matches state in first taxon\n", static_cast<int>(ds->matchSymbol));
  if (ds->respectCase) printHooks.print("Case significant for alphabetic character-state symbols\n");
}

struct MatrixReading {
  DataSet *ds;
  // Indexed by input byte; null where the byte is no macro symbol. The entries point into the data
  // set's equateList, so that list must not be changed while the matrix is read.
  EquateLookup equates{};
  // Holds the cell code plus 2, so that 0 can mean a byte not decoded yet. Whoever reads it must
  // subtract 2 again.
  uint8_t symbolCache[256]{};
  uint32_t rowCount;
  // The bytes that end a run of plain symbols: all but those already decoded through the
  // symbol cache that are neither match symbol, EQUATE symbol, blank, comment nor set opener.
  bool runStop[256];
};

// A byte the general path has just decoded through the symbol cache joins the plain symbols
// when nothing else could read it another way.
void notePlainSymbol(MatrixReading &m, int ch) {
  // The cache entry can still be 0 after a successful readCell, because a cell of an eliminated
  // character is passed over without being decoded. Such a byte has to wait for a later cell.
  if (ch <= ' ' || ch >= 256 || ch == 127 || !m.symbolCache[ch] || m.equates[ch]) return;
  // The match symbol's code depends on the column, so it cannot be read from a cache indexed by
  // byte alone.
  if (m.ds->matchSymbol && static_cast<uint32_t>(ch) == m.ds->matchSymbol) return;
  if (std::strchr("(){}[];#", ch)) return;
  m.runStop[ch] = false;
}

// Reads at most count cells of row from character c on as one run of plain symbols (bytes
// whose cell code the symbol cache already holds), storing each as the general path would.
// Returns the number of cells read (0 when the next byte is not a plain symbol), -1 after a
// reported error.
int64_t readPlainSymbolRun(MatrixReading &m, uint32_t row, uint32_t c, uint32_t count) {
  int next = peekInputByte();
  if (next < 0 || m.runStop[next]) return 0;
  DataSet *ds = m.ds;
  // The first taxon's codes are kept because readCell resolves the match symbol from them; a run
  // that skipped this would leave stale references for later rows.
  bool firstRow = row == 0 && !ds->firstTaxonRow.empty();
  char run[1024];
  uint32_t done = 0;
  while (done < count) {
    // Long rows are taken in pieces of the buffer's size: 2500 remaining cells are asked for as
    // 1024, 1024 and 452.
    size_t want = std::min<size_t>(sizeof run, count - done);
    size_t n = readInputRun(m.runStop, run, want);
    for (size_t i = 0; i < n; i++) {
      uint32_t at = c + done + static_cast<uint32_t>(i);
      // The byte still uses up its column, so the following cells stay aligned, but nothing is
      // stored for it.
      if (ds->charStatus[at] & kCharEliminated) continue;
      CellCode code = static_cast<CellCode>(m.symbolCache[static_cast<unsigned char>(run[i])] - 2);
      if (firstRow) ds->firstTaxonRow[at] = code;
      if (storeCell(ds, row, at, code)) return -1;
    }
    done += static_cast<uint32_t>(n);
    // A short piece means the input stopped the run, so the next byte belongs to the general path.
    // A full piece says nothing about what follows, and the loop asks again.
    if (n < want) break;
  }
  return done;
}

// Each row holds one character and runs across the taxa. Returns 0, 1 after an error or 2 when
// interrupted, as readNormalMatrix does.
int readTransposedMatrix(MatrixReading &m) {
  DataSet *ds = m.ds;
  // Names from an earlier label command are kept; readRowCharacterLabel then reads the row labels
  // but does not store them.
  if (!ds->charLabelsRead) ds->characterNames.assign(ds->charCount, std::string());
  if (DataBlockContext *context = getDataBlockContext()) context->readingTaxonNames = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->labelPosition == 1 && readRowCharacterLabel(ds, c)) return 1;
    for (uint32_t t = 0; t < m.rowCount; t++) {
      if (isInterruptPending()) return 2;
      int ch = nextNonBlankChar(kAllBlanks);
      if (ch < 0) return ch == -1 ? reportEndOfInput() : 1;
      if (readCell(t, c, ch, m.equates, m.symbolCache, ds)) return 1;
    }
    // The last row is exempt because the closing semicolon may follow it directly.
    if (c + 1 < ds->charCount && !whitespaceFollowsRow()) return 1;
    if (ds->labelPosition == 2 && readRowCharacterLabel(ds, c)) return 1;
  }
  // Set only after the last row: readRowCharacterLabel stops storing as soon as this is set, so
  // setting it earlier would lose the remaining labels.
  ds->charLabelsRead = 1;
  return 0;
}

int reportRowWidth(uint32_t count, int64_t width) {
  printHooks.error(312, "Number of characters in this row (%u) differs from that of preceding rows (%d).\tThe most "
                        "likely cause of this error is a problem earlier in the data matrix, such as a missing row in "
                        "the previous block.",
                   count, static_cast<int>(width));
  TokenPosition position;
  saveTokenPosition(&position);
  // The position is moved back one character, and an offset already at 0 stays there so that it
  // cannot pass below the start.
  if (position.startOffset) position.startOffset--;
  if (position.endOffset) position.endOffset--;
  restoreTokenPosition(&position);
  return 1;
}

// Adds the cells of the page held, taxon by taxon, up to character end. 0, or 1 when memory
// ran out.
int flushCompactPage(DataSet *ds, uint32_t end) {
  // Going through the taxa in the outer loop gives each column its rows in the ascending order the
  // compact table needs, whatever order the page listed them in. It must be called once per page,
  // after the page's last row.
  ColumnPatternTable *table = ds->compactColumns;
  for (uint32_t row = 0; row < compactPage.rows.size(); row++) {
    const std::vector<CellCode> &cells = compactPage.rows[row];
    for (uint32_t c = compactPage.start; c < end; c++) {
      if (ds->charStatus[c] & kCharEliminated) continue;
      const size_t at = c - compactPage.start;
      // A held row may end before the page does, for instance when its last characters are
      // eliminated, so the length is checked before the cell is read.
      const CellCode code = at < cells.size() ? cells[at] : static_cast<CellCode>(ds->symbolCount);
      if (addCompactCell(table, row, c, code)) return 1;
    }
  }
  return 0;
}

// A matrix that is not interleaved is treated as a single page holding all characters. Otherwise
// each page begins where the previous one ended, and its first row fixes the width the other rows
// must have.
int readNormalMatrix(MatrixReading &m) {
  DataSet *ds = m.ds;
  TaxaPart &taxa = *ds->taxa;
  if (DataBlockContext *context = getDataBlockContext()) context->readingTaxonNames = 1;
  bool interleaved = ds->interleaved;
  const char *blanks = interleaved ? kInterleavedBlanks : kAllBlanks;
  bool storeLabels = !taxa.taxonLabelsDefined;
  bool matchByName = taxa.taxonLabelsDefined && dataOptions.taxlabMatch == 1;
  uint32_t pageStart = 0;
  // Pages of an interleaved matrix in compact storage are held until whole (labels on the left:
  // a row's taxon is known before its cells).
  struct PageHold {
    explicit PageHold(bool on) { compactPage.active = on; }
    // The destructor resets the shared page on every way out, including errors and interruption,
    // so that no held cells or active flag reach the next matrix.
    ~PageHold() { compactPage = CompactPage{}; }
  } hold(ds->compactStorage && !ds->transposed && interleaved && ds->labelPosition == 1);
  for (;;) {
    // The set records the taxa seen in this page only. Without clearing it, each taxon's row in
    // the second page would be reported as a duplicate.
    clearSet(taxa.taxonWorkSetA);
    int64_t pageWidth = -1;
    uint32_t pageEnd = pageStart;
    if (compactPage.active) {
      compactPage.start = pageStart;
      compactPage.rows.assign(m.rowCount, {});
    }
    for (uint32_t r = 0; r < m.rowCount; r++) {
      int64_t t = r;
      if (ds->labelPosition == 1) {
        // The taxon t can differ from the row r when labels are matched by name; the cells below
        // are stored under t.
        t = readRowLabel(ds, r, storeLabels, matchByName, true, taxa.taxonWorkSetA);
        if (t < 0) return 1;
      } else if (interleaved) {
        if (peekNonBlankChar(kAllBlanks) < 0) return reportEndOfInput();
      }
      uint32_t c = pageStart;
      for (;;) {
        if (isInterruptPending()) return 2;
        if (c >= ds->charCount) break;
        // Plain symbols are taken in bulk first. The single-cell path below then handles whatever
        // stopped the run, and may add its byte to the plain symbols for the next attempt.
        int64_t run = symbolRunsOn ? readPlainSymbolRun(m, static_cast<uint32_t>(t), c, ds->charCount - c) : 0;
        if (run < 0) return 1;
        c += static_cast<uint32_t>(run);
        // With 10 characters, a run of 10 goes straight to the end-of-row checks, while a run of 4
        // leaves c at 4 and the fifth cell is read by readCell.
        if (c < ds->charCount || run == 0) {
          int ch = nextNonBlankChar(blanks);
          if (ch < 0) return ch == -1 ? reportEndOfInput() : 1;
          if (interleaved && ch == '\n') {
            uint32_t count = c - pageStart;
            // The first row of the page sets the width and later rows must equal it: after a row
            // of 60 cells, one of 59 is an error.
            if (pageWidth < 0) pageWidth = count;
            else if (count != pageWidth) return reportRowWidth(count, pageWidth);
            // An empty first row would pass the width test, yet it would leave pageStart unmoved
            // and the page loop without progress, so it is an error too.
            if (count == 0) return reportRowWidth(count, pageWidth);
            break;
          }
          if (readCell(static_cast<uint32_t>(t), c, ch, m.equates, m.symbolCache, ds)) return 1;
          notePlainSymbol(m, ch);
          c++;
          if (c < ds->charCount) continue;
        }
        if (interleaved) {
          int next = nextNonBlankChar(kInterleavedBlanks);
          if (next >= 0 && next != '\n' && next != ';') {
            return printHooks.error(313, "Expecting end-of-line.\tCheck 'NChar' specification, or if taxon names "
                                         "contain special characters, do \"Set AllowPunct=Yes\" before the DATA or "
                                         "CHARACTERS block is processed.");
          }
          // The semicolon is put back because readMatrix expects to read it as the token that
          // closes the matrix.
          if (next == ';') ungetChar(next);
          uint32_t count = c - pageStart;
          if (pageWidth < 0) pageWidth = count;
          else if (count != pageWidth) return reportRowWidth(count, pageWidth);
        } else if (static_cast<uint32_t>(t) != m.rowCount - 1 && r != m.rowCount - 1) {
          if (!whitespaceFollowsRow()) return 1;
        }
        break;
      }
      if (c > pageEnd) pageEnd = c;
      if (ds->labelPosition == 2 && readRowLabel(ds, r, storeLabels, matchByName, true, taxa.taxonWorkSetA) < 0)
        return 1;
    }
    // The page can be handed over only now, when every row has been read and pageEnd is known.
    if (compactPage.active && flushCompactPage(ds, pageEnd) != 0) return 1;
    pageStart = pageEnd;
    if (!interleaved || pageStart >= ds->charCount) return 0;
    // The first page has supplied the taxon names, so labels of later pages are compared with
    // them, or passed over when TaxlabMatch is not 1, instead of being stored again.
    taxa.taxonLabelsDefined = 1;
    storeLabels = false;
    matchByName = dataOptions.taxlabMatch == 1;
  }
}

// A block joined to earlier characters codes its cells with their states (and state
// combinations): every symbol it declares must be one of theirs, and it reads as theirs.
int adoptJoinedSymbols(DataSet *ds, const DataSet *earlier) {
  // All symbols are checked before any is replaced, so a refusal leaves the block's own list
  // intact. If the earlier list is ACGT, a block declaring TGCA passes and takes the order ACGT,
  // which gives equal symbols equal codes in both parts.
  for (const char *p = ds->symbols; *p; p++)
    if (findStateSymbol(earlier, static_cast<unsigned char>(*p)) < 0)
      return printHooks.error(0, "Symbol '%c' is not a state symbol of the earlier character block(s) (\"%s\").\t"
                                 "Characters joined into one matrix share one list of state symbols: give the earlier "
                                 "block every symbol in its SYMBOLS list, or read the blocks as separate data sets.",
                              *p, earlier->symbols);
  std::memcpy(ds->symbols, earlier->symbols, sizeof ds->symbols);
  return 0;
}

} // namespace

// Settles symbols, storage and lookups before the first cell is decoded, then reads the rows and
// demands the closing semicolon. Returns 0, 1 after an error or 2 when interrupted.
int readMatrix(DataSet *ds) {
  DataBlockContext *context = getDataBlockContext();
  showStatusText("Processing 'Matrix' command...");
  printSymbolSettings(ds);
  MatrixReading m{ds, {}, {}, 0, {}};
  // At first every byte ends a run. notePlainSymbol clears entries one by one as readCell proves
  // them plain.
  std::fill(std::begin(m.runStop), std::end(m.runStop), true);
  m.rowCount = ds->blockTaxonCount ? ds->blockTaxonCount : ds->taxonCount;
  // The storage holds taxonCount rows; a block that claims more cannot place them.
  if (m.rowCount > ds->taxonCount) m.rowCount = ds->taxonCount;
  if (ds->compactStorage) {
    // The table from an earlier reading is released first. This happens before the error text
    // override is added, so the early return has no override to remove.
    ds->compactColumns = freeColumnPatternTable(ds->compactColumns);
    ds->compactColumns = newColumnPatternTable(m.rowCount, ds->charCount);
    if (!ds->compactColumns) return 1;
  }
  addErrorTextOverride(121, "This often occurs because the number of characters or taxa has been incorrectly specified.");
  showStatusText("Reading data matrix...");
  // Failure is the starting value, so each break below leaves with 1 unless it sets another
  // result, and still passes through the cleanup after the loop.
  int result = 1;
  do {
    if (context) context->matrixRead = 1;
    DataSet *donor = context && context->previous && context->previous != ds && ds->joinCharacters
                         ? context->previous
                         : nullptr;
    // Must come before any cell is decoded, because codes are positions in the symbol list that
    // this may replace.
    if (donor && adoptJoinedSymbols(ds, donor)) break;
    if (allocateMatrixStorage(ds, donor, false)) break;
    // Both flags are raised during reading, by readRowLabel and maskToCode, and looked at after
    // the semicolon to decide on the notes.
    if (context) context->taxaOrderInconsistent = context->gapInAmbiguity = 0;
    for (const EquateMacro &macro : ds->equateList)
      for (uint32_t i = 0; i < macro.symbolCount; i++) {
        unsigned char ch = static_cast<unsigned char>(macro.symbols[i]);
        // Blank and control bytes in a macro's symbol list are left out, so they can never be
        // taken for macro symbols.
        if (ch >= 33) m.equates[ch] = &macro;
      }
    // Undecided: the first letter that parseStateSymbol decodes fixes the case for the whole
    // matrix.
    ds->symbolCase = -1;
    int r = ds->transposed ? readTransposedMatrix(m) : readNormalMatrix(m);
    if (r) {
      result = r;
      break;
    }
    char token[16];
    int rc = readToken(token, sizeof token, nullptr, nullptr, nullptr, true);
    if (rc < 0 || !isSemicolonToken(token)) {
      printHooks.error(314, "Expecting semicolon (;) at end of data matrix found \"%s\".\tA common cause of this "
                            "error is that 'NTax' or 'NChar' was specified incorrectly.",
                       rc < 0 ? "end-of-file" : token);
      break;
    }
    if (context && context->taxaOrderInconsistent)
      printHooks.print("\nNote: Inclusion and/or order of taxa were not consistent across all blocks!\n");
    if (context && context->gapInAmbiguity)
      printHooks.print("\nWarning: One or more \"gap\" symbols were found in ambiguity combinations with other "
                       "states.  These have been reset to simple gaps.\n");
    requestBlankLine();
    // The combination tables grow as cells are read; with the matrix complete, their spare
    // capacity can be given back.
    ds->stateMasks.shrink_to_fit();
    ds->stateListOffsets.shrink_to_fit();
    ds->stateLists.shrink_to_fit();
    result = 0;
  } while (false);
  removeErrorTextOverride(121);
  if (ds->taxa) clearSet(ds->taxa->taxonWorkSetA);
  return result;
}

// Returns the previous setting so that a caller can restore it.
bool setMatrixSymbolRuns(bool on) {
  bool old = symbolRunsOn;
  symbolRunsOn = on;
  return old;
}

// The order of the tests matters: match symbol and macros come before the cache and the decoder,
// so a byte with such a meaning is not read as an ordinary state. Returns 0, or 1 on error.
int readCell(uint32_t row, uint32_t c, int ch, const EquateLookup &equates, uint8_t *symbolCache, DataSet *ds) {
  // A cell of an eliminated character is passed over undecoded, so an undefined symbol there is no
  // error. A set is consumed up to its closing character, since it counts as one cell.
  if (ds->charStatus[c] & kCharEliminated) {
    if (ch == '(' || ch == '{') {
      int close = ch == '(' ? ')' : '}';
      for (;;) {
        int x = nextNonBlankChar(kAllBlanks);
        if (x < 0)
          return printHooks.error(113, "End-of-file encountered while skipping for '%s'.\tThis error is sometimes "
                                       "caused by an unclosed comment or other formatting problems.",
                                  close == ')' ? "')'" : "'}'");
        if (x == close) break;
      }
    }
    return 0;
  }
  CellCode code;
  if (ds->matchSymbol && static_cast<uint32_t>(ch) == ds->matchSymbol) {
    if (row == 0) return printHooks.error(311, "Match character not allowed in data for first taxon.");
    // Relies on the first taxon's cell for this character having been read already, which is why
    // row 0 itself may not use the match symbol.
    code = ds->firstTaxonRow[c];
  } else if (ch < 256 && equates[ch]) {
    uint64_t mask = 0;
    if (addMacroToMask(ds, equates[ch], row, c, &mask)) return 1;
    code = maskToCode(ds, mask);
  } else if (ch == '(' || ch == '{') {
    uint64_t mask = 0;
    if (readStateSet(row, c, ch == '(' ? ')' : '}', equates, ds, &mask)) return 1;
    code = maskToCode(ds, mask);
  } else if (ch < 256 && symbolCache[ch]) {
    code = static_cast<CellCode>(symbolCache[ch] - 2);
  } else {
    code = parseStateSymbol(ds, ch, row, c);
    // Errors are not cached, so a bad symbol is reported each time it is decoded.
    if (code != kCellErrorCode && ch < 256) symbolCache[ch] = static_cast<uint8_t>(code + 2);
  }
  // Also catches a set or macro for which no further combination code could be given.
  if (code == kCellErrorCode) return 1;
  if (row == 0 && !ds->firstTaxonRow.empty()) ds->firstTaxonRow[c] = code;
  return storeCell(ds, row, c, code);
}

// Gathers the states of the set and of all sets nested in it into one mask, starting after the
// opening character. Returns 0 once the outermost closing character is read, 1 on error.
int readStateSet(uint32_t row, uint32_t c, int closing, const EquateLookup &equates, DataSet *ds, uint64_t *mask) {
  static const char kSetBlanks[] = " ,\n\t\r";
  // The closing characters of the sets open within this one, innermost last: nested sets are
  // followed without recursion, so that no depth of parentheses can exhaust the stack.
  std::string open;
  int previous = 0;
  for (;;) {
    int ch = nextNonBlankChar(kSetBlanks);
    if (ch < 0) return ch == -1 ? reportEndOfInput() : 1;
    const int expected = open.empty() ? closing : open.back();
    if (ch == expected) {
      // The count covers everything gathered so far. (AA) holds one state and is not marked, (AC)
      // is; in {A(CG)} the inner parenthesis marks the cell with three states in the mask.
      if (expected == ')' && __builtin_popcountll(*mask) != 1) markPolymorphic(ds, row, c);
      if (open.empty()) return 0;
      open.pop_back();
      // Clearing the previous symbol here, and after a macro, an opening or a range, means that a
      // range can start only from a symbol standing directly before the tilde.
      previous = 0;
      continue;
    }
    if (ch < 256 && equates[ch]) {
      if (addMacroToMask(ds, equates[ch], row, c, mask)) return 1;
      previous = 0;
    } else if (ch == '(' || ch == '{') {
      open.push_back(ch == '(' ? ')' : '}');
      previous = 0;
    } else if (ch == '~') {
      int last = nextNonBlankChar(kSetBlanks);
      if (!previous || last < 0 || !isValidRange(previous, last))
        return printHooks.error(410, "Range of characters is not valid.");
      // The first symbol was added when it was read, so A~D adds only B, C and D here.
      for (int x = previous + 1; x <= last; x++)
        if (addSymbolToMask(ds, x, row, c, mask)) return 1;
      previous = 0;
    } else {
      if (addSymbolToMask(ds, ch, row, c, mask)) return 1;
      previous = ch;
    }
  }
}

CellCode findOrAddStateCombination(uint64_t mask, DataSet *ds) {
  // A single state needs no table entry, as its code is its bit number: mask 4 gives code 2.
  // Callers deal with empty masks and gaps beforehand.
  if (__builtin_popcountll(mask) == 1) return static_cast<CellCode>(__builtin_ctzll(mask));
  uint32_t n = ds->symbolCount;
  // Codes below symbolCount are single states and symbolCount itself is missing, so combinations
  // begin one above it.
  for (size_t code = n + 1; code < ds->stateMasks.size(); code++)
    if (ds->stateMasks[code] == mask) return static_cast<CellCode>(code);
  if (ds->stateMasks.size() >= kMaxCellCodes) {
    printHooks.error(0, "The limit on the number of state combinations used for multistate taxa has been reached.\t"
                        "The number of character states + ambiguity combinations cannot exceed %d.",
                     kMaxCellCodes);
    return kCellErrorCode;
  }
  try {
    ds->stateMasks.push_back(mask);
    // The offset leads to a count followed by the state numbers: states 0 and 2 append 2, 0, 2.
    // The offsets grow in step with stateMasks, so one code indexes both.
    ds->stateListOffsets.push_back(static_cast<uint32_t>(ds->stateLists.size()));
    ds->stateLists.push_back(static_cast<uint8_t>(__builtin_popcountll(mask)));
    for (uint32_t i = 0; i < 64; i++)
      if (mask >> i & 1) ds->stateLists.push_back(static_cast<uint8_t>(i));
  } catch (const std::bad_alloc &) {
    return kCellErrorCode;
  }
  return static_cast<CellCode>(ds->stateMasks.size() - 1);
}

CellCode parseStateSymbol(DataSet *ds, int ch, uint32_t taxon, uint32_t c) {
  // Compared before any change of case, so that the missing symbol is recognized as it was typed.
  bool missing = static_cast<uint32_t>(ch) == ds->missingSymbol ||
                 (ds->missingSymbolOtherCase && static_cast<uint32_t>(ch) == ds->missingSymbolOtherCase);
  if (!ds->respectCase && ch < 128 && std::isalpha(ch) && !missing && static_cast<uint32_t>(ch) != ds->gapSymbol) {
    if (ds->symbolCase < 0) {
      // The first letter decides: if it is lower case, a symbol list ACGT becomes acgt, and a
      // later G is folded to g before the lookup. The gap and missing symbols do not take part in
      // the decision.
      ds->symbolCase = std::islower(ch) ? 1 : 0;
      for (char *p = ds->symbols; *p; p++)
        *p = static_cast<char>(ds->symbolCase ? std::tolower(*p) : std::toupper(*p));
    } else {
      ch = ds->symbolCase ? std::tolower(ch) : std::toupper(ch);
    }
  }
  // In nucleotide data U is read as T, in the case the symbol list has taken; this must precede
  // the lookup below.
  if (ds->dataType == kDataTypeNucleotide && (ch == 'U' || ch == 'u')) ch = ds->symbolCase == 1 ? 't' : 'T';
  if (missing) return static_cast<CellCode>(ds->symbolCount);
  if (ds->gapSymbol && static_cast<uint32_t>(ch) == ds->gapSymbol) return kGapCode;
  int index = findStateSymbol(ds, ch);
  if (index >= 0 && static_cast<uint32_t>(index) < ds->symbolCount) return static_cast<CellCode>(index);
  // A semicolon here means the matrix ended before all cells were read, so it gets its own message
  // rather than that for an invalid state.
  if (ch == ';') {
    printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the number "
                          "of items supplied for a list is correct).");
    return kCellErrorCode;
  }
  printHooks.error(308, "Invalid character state '%c' for taxon %d character %d.\tIn addition to use of an undefined "
                        "character-state symbol, other common causes of this error include incorrect specification "
                        "of number of taxa or characters, or failure to specify interleaved input format.",
                   ch, static_cast<int>(taxon + 1), static_cast<int>(c + 1));
  return kCellErrorCode;
}

// Returns the taxon the row belongs to, or -1 on error. The label is compared with the known
// names, stored as a new name, or read and ignored, in which case the row number is the answer.
int64_t readRowLabel(DataSet *ds, uint32_t row, bool storeLabels, bool matchByName, bool searchAll, Set *seen) {
  char label[128];
  if (readLabelToken(label, sizeof label) < 0) return -1;
  if (const char *mapped = mapTaxonLabel(label); mapped != label) copyStringBounded(label, mapped, sizeof label);
  TaxaPart &taxa = *ds->taxa;
  DataBlockContext *context = getDataBlockContext();
  int64_t answer = row;
  if (taxa.taxonLabelsDefined && matchByName) {
    // The name at the row's own position is tried first, ignoring case, so rows in the usual order
    // need no search through all taxa.
    if (row >= ds->taxonCount || strcasecmp(label, taxa.taxonNames[row].c_str()) != 0) {
      int64_t found = -1;
      if (searchAll) {
        for (uint32_t i = 0; i < ds->taxonCount; i++)
          if (strcasecmp(label, taxa.taxonNames[i].c_str()) == 0) {
            found = i;
            break;
          }
      } else if (row < ds->taxonCount) {
        // Without a full search the row's own taxon is accepted although its label differs.
        found = row;
      }
      if (found < 0) {
        printHooks.error(306, "Unrecognized taxon identifier: \"%s\"\tYou can use the command \"Set "
                              "TaxlabMatch=Relaxed;\" (in a preceding VOKR block or from the command-line) to ignore "
                              "taxon names in interleaved blocks following the first block, or after a TaxLabels "
                              "command has been issued.  Also check for a missing semicolon.",
                         label);
        return -1;
      }
      answer = found;
      if (context) context->taxaOrderInconsistent = 1;
    }
    // A caller that passes no set gets no check for duplicates.
    if (dataOptions.taxlabMatch == 1 && seen) {
      if (isSetMember(seen, static_cast<uint32_t>(answer))) {
        printHooks.error(307, "Taxon \"%s\" has already been encountered in the current block.\tThis usually "
                              "indicates a problem earlier in the file, such as a missing row in a previous "
                              "interleaved block.",
                         label);
        return -1;
      }
      addSetMember(seen, static_cast<uint32_t>(answer));
    }
  } else if (storeLabels) {
    if (storeTaxonLabel(row, label, ds, false)) return -1;
  }
  if (answer >= ds->taxonCount) {
    printHooks.error(306, "Unrecognized taxon identifier: \"%s\"\tYou can use the command \"Set "
                          "TaxlabMatch=Relaxed;\" (in a preceding VOKR block or from the command-line) to ignore "
                          "taxon names in interleaved blocks following the first block, or after a TaxLabels "
                          "command has been issued.  Also check for a missing semicolon.",
                     label);
    return -1;
  }
  // Cells added directly to compact storage must come in row order, so a displaced row is refused.
  // A held page can accept it, since flushCompactPage restores the order.
  if (ds->compactStorage && answer != row && !compactPage.active) {
    printHooks.error(0, "Taxa must be input in a consistent order across blocks when using compact data storage.\t"
                        "Either rearrange the input matrix rows or do \"set datastorage=full;\" from a VOKR block or "
                        "the command line before reading in the data.");
    return -1;
  }
  return answer;
}

int readRowCharacterLabel(DataSet *ds, uint32_t c) {
  char label[128];
  if (readLabelToken(label, sizeof label) < 0) return 1;
  // The label has to be read even when names are already known, since it stands between the cells
  // and would otherwise be taken for data.
  if (ds->charLabelsRead) return 0;
  return storeCharacterLabel(ds, c, label, false);
}
