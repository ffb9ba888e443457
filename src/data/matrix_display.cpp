// The matrix display of showMatrix and of ancestral-state vectors: characters in column
// blocks under vertical headings, one row per taxon (or the ancestor), a multistate cell
// written downwards over several lines; and the file output of reconstructed sequences.
#include "data/matrix_display.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/analysis_services.h"
#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/partitions.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

// Turns the cells of the active data set, reconstructed node states or an ancestor's states into
// text, on the console or in the output file. For a display, the entry point fetches the node
// source, a row list is built, and each block of columns is printed as headings, optional status
// rows and then the data rows, every cell becoming a stack of characters. The file writer uses the
// same source but reduces each state set to one character. The source is held in a file-wide
// pointer, so it must be fetched before any node row is drawn.
constexpr size_t kMaxLabelWidth = 32;
constexpr int kMsTaxaVariable = 2;

// A row is read in a fixed order: a node record if `node` is set, else a taxon, else the
// ancestor's vector.
struct DisplayRow {
  std::string label;
  int32_t taxon;     // active index; -1 for the ancestor and node rows
  int32_t node = -1; // node record of the working tree for node rows
};

int bitCount(uint64_t mask) { return __builtin_popcountll(mask); }

// The reconstruction shown by the node modes, asked for as a display starts.
const NodeStateSource *nodeSource = nullptr;

// The query of the states a ShownNodeStates puts in place of the analysis's, while it lives.
NodeStatesQuery shownQuery = nullptr;

// A query put in place by a ShownNodeStates object wins over the analysis's own reconstruction.
// Either may give null, which callers test before drawing nodes.
const NodeStateSource *shownNodeStates(const DataSet *ds) {
  return shownQuery ? shownQuery(ds) : analysisServices().reconstructedStates(ds);
}

// The lines of one cell, top to bottom.
std::vector<char> cellLines(const DataSet *ds, const DisplayRow &row, uint32_t c, const uint8_t *ancestor,
                            int mode, bool fromCommand) {
  const char *symbols = ds->symbols;
  uint64_t mask;
  bool polymorphic = false;
  if (row.node >= 0) {
    // The source may bring its own symbols for a character; otherwise the character's usual ones
    // apply.
    symbols = nodeSource->stateSymbols ? nodeSource->stateSymbols(ds, c) : getCharacterStateSymbols(ds, c);
    mask = nodeSource->stateSet(ds, static_cast<uint32_t>(row.node), c, mode == kShowPossibleAssignments);
  } else if (row.taxon >= 0) {
    CellCode code = getCellCode(ds, static_cast<uint32_t>(row.taxon), c);
    // Without a gap symbol, a gap falls through and is shown by its state mask.
    if (code == kGapCode && ds->gapSymbol) return {static_cast<char>(ds->gapSymbol)};
    // The command shows cells in the data set's common symbol list; other callers get the
    // character's own symbols, and the mask is requested in that same numbering so that bit s
    // matches symbols[s].
    if (!fromCommand) symbols = getCharacterStateSymbols(ds, c);
    mask = getCellStateMask(ds, static_cast<uint32_t>(row.taxon), c, fromCommand ? nullptr : symbols);
    polymorphic = isCellPolymorphic(ds, row.taxon, c);
  } else {
    CellCode code = ancestor ? ancestor[c] : static_cast<CellCode>(ds->symbolCount);
    // Codes past the last symbol, and an absent vector, become the all-ones mask, which is printed
    // as "?".
    mask = code >= ds->symbolCount ? ~0ull : 1ull << code;
  }
  uint32_t stateCount = static_cast<uint32_t>(std::strlen(symbols));
  // Shifting a 64-bit value by 64 is undefined, hence the separate case. Four states give binary
  // 1111.
  uint64_t all = stateCount >= 64 ? ~0ull : (1ull << stateCount) - 1;
  // A character with one state (a constant one) shows that state, not "?": every cell
  // holding it covers all of the character's states.
  const bool oneState = stateCount == 1 && mask == 1 &&
                        !(row.taxon >= 0 && bitCount(getCellStateMask(ds, static_cast<uint32_t>(row.taxon), c, nullptr)) > 1);
  // A set that covers every state says nothing and is shown as "?". With the symbols ACGT, mask
  // 1111 gives "?", while 0101 goes on to be shown as A and G.
  if (mask == ~0ull || (stateCount && !oneState && (mask & all) == all)) return {'?'};
  if (dataOptions.cmShowEq && bitCount(mask) > 1) {
    // The form tells the lookup whether a polymorphic (1) or an uncertain (0) set is wanted; -1 is
    // passed when that distinction does not apply, as for node rows.
    int form = row.taxon >= 0 && dataOptions.msTaxa == kMsTaxaVariable && currentCriterion() == 0 ? (polymorphic ? 1 : 0) : -1;
    if (int symbol = findEquateSymbolForSet(mask, symbols, form, ds)) return {static_cast<char>(symbol)};
  }
  std::vector<char> lines;
  // Brackets keep the two kinds of multistate cell apart when taxa are treated as variable: A and
  // G print downwards as ( A G ) if polymorphic and as { A G } if uncertain.
  bool bracketed = row.taxon >= 0 && bitCount(mask) > 1 && dataOptions.msTaxa == kMsTaxaVariable;
  if (bracketed) lines.push_back(polymorphic ? '(' : '{');
  for (uint32_t s = 0; s < stateCount && s < 64; s++)
    if (mask & (1ull << s)) lines.push_back(symbols[s]);
  if (bracketed) lines.push_back(polymorphic ? ')' : '}');
  // Reached with an empty list when the mask has no bit among the character's symbols.
  if (lines.empty()) lines.push_back('?');
  return lines;
}

std::string rowLabelOf(const DataSet *ds, int32_t taxon) {
  TaxonLabelFunction label = getTaxonLabelFunction();
  const char *text = label ? label(ds, static_cast<uint32_t>(taxon)) : getTaxonName(ds, static_cast<uint32_t>(taxon));
  std::string s = text ? text : "";
  // The cut keeps the label column bounded, and printRowLines relies on labels being shorter than
  // its start column.
  if (s.size() > kMaxLabelWidth) s.resize(kMaxLabelWidth);
  return s;
}

// 2 when interrupted.
int printRowLines(const DataSet *ds, const DisplayRow &row, const std::vector<uint32_t> &columns, int startColumn,
                  int width, const uint8_t *ancestor, int mode, bool fromCommand) {
  // The cells are collected first because the tallest one decides how many lines the row takes;
  // shorter cells leave blanks below them.
  std::vector<std::vector<char>> cells;
  size_t height = 1;
  for (uint32_t c : columns) {
    cells.push_back(cellLines(ds, row, c, ancestor, mode, fromCommand));
    height = std::max(height, cells.back().size());
  }
  for (size_t k = 0; k < height; k++) {
    std::string line(static_cast<size_t>(startColumn) + columns.size() * static_cast<size_t>(width), ' ');
    // Only the first line carries the label. It fits because the start column lies two past the
    // widest label.
    if (k == 0) line.replace(0, row.label.size(), row.label);
    for (size_t i = 0; i < cells.size(); i++)
      if (k < cells[i].size()) line[static_cast<size_t>(startColumn) + i * static_cast<size_t>(width)] = cells[i][k];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    printHooks.print("%s\n", line.c_str());
    // Checked after each printed line, so that a long matrix stops promptly.
    if (isInterruptPending()) return 2;
  }
  return 0;
}

void printStatusRows(const DataSet *ds, const std::vector<uint32_t> &columns, int startColumn, int width) {
  static const struct {
    uint32_t bit;
    const char *label;
  } kRows[] = {{kCharConstant, "Constant:"}, {kCharEliminated, "Elim:"}, {kCharUninformative, "Uninf:"}, {kCharExcluded, "Excluded:"}};
  // The flags of the block's characters are combined first, so a status row appears only if some
  // character in this block has its flag, and the closing rule only if there is at least one such
  // row.
  uint32_t any = 0;
  for (uint32_t c : columns) any |= ds->charStatus[c];
  if (!(any & (kCharConstant | kCharEliminated | kCharUninformative | kCharExcluded))) return;
  for (const auto &row : kRows)
    if (any & row.bit) printStatusRow(ds, row.bit, static_cast<uint32_t>(columns.size()), startColumn, row.label, columns.data());
  printDashedRule(startColumn + static_cast<int>(columns.size()) * width, 0);
}

int printMatrix(int mode, bool fromCommand) {
  DataSet *ds = getActiveDataSet();
  if (!ds || !hasIncludedChars(ds)) {
    printHooks.print("\nNo characters are currently included.\n");
    return 0;
  }
  std::vector<DisplayRow> rows;
  static const char *const kTitles[] = {"Input data matrix", "Reconstructed states for internal nodes",
                                         "Data matrix and reconstructed states for internal nodes",
                                         "Possible character-state assignments to internal nodes"};
  static const char *const kHeadings[] = {"Taxon", "Node", "Taxon/Node", "Node"};
  const uint8_t *ancestor = nullptr;
  const char *heading;
  std::string title;
  if (mode == kShowAncestralStates) {
    heading = "Ancestor";
    title = std::string("Character states for ancestor \"") + getCurrentAncStatesName() + "\"";
    ancestor = getCurrentAncStatesVector();
    rows.push_back({getCurrentAncStatesName(), -1});
  } else {
    // The first four modes count from 1 in the order of these tables; the ancestor mode lies
    // outside them and was handled above.
    heading = kHeadings[mode - 1];
    title = kTitles[mode - 1];
    if (mode == kShowInputMatrix || mode == kShowMatrixAndReconstruction)
      for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
        rows.push_back({rowLabelOf(ds, static_cast<int32_t>(t)), static_cast<int32_t>(t)});
    // Nodes are numbered after the taxa: with 10 taxa the first node row is labelled 11. The label
    // is only for display, while the record number in `nodes` is what the source is queried with.
    if (mode != kShowInputMatrix)
      for (uint32_t i = 0; i < nodeSource->nodeCount; i++)
        rows.push_back({std::to_string(ds->taxonCount + 1 + i), -1, static_cast<int32_t>(nodeSource->nodes[i])});
  }
  // The label column fits the active taxa's labels (also under the ancestor's row) and the
  // row labels shown.
  size_t labelWidth = std::strlen(heading);
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) labelWidth = std::max(labelWidth, rowLabelOf(ds, static_cast<int32_t>(t)).size());
  for (DisplayRow &row : rows) {
    if (row.label.size() > kMaxLabelWidth) row.label.resize(kMaxLabelWidth);
    labelWidth = std::max(labelWidth, row.label.size());
  }
  // The status rows' labels ("Constant:" ending at column 10) stay clear of the first column.
  if (dataOptions.cmCstatus) labelWidth = std::max<size_t>(labelWidth, 8);
  const int startColumn = static_cast<int>(labelWidth) + 2;
  // A width below 1 would put neighbouring characters in the same column.
  const int width = std::max(1, dataOptions.cmColWidth);
  const bool includeHidden = fromCommand && dataOptions.showExcluded;
  // Sized for the whole data set, the most characters that one block could hold.
  std::vector<uint32_t> columns(ds->charCount);
  uint32_t first = 0;
  for (bool firstBlock = true;; firstBlock = false) {
    uint32_t count = 0, statusOr = 0;
    int32_t next = printColumnHeadings(false, first, firstBlock, startColumn, includeHidden, title.c_str(), heading,
                                       columns.data(), &count, &statusOr, width);
    // No columns and no next character means either the end of the matrix or an interrupt during
    // the headings, and only the interrupt is passed on as 2.
    if (count == 0 && next < 0) return isInterruptPending() ? 2 : 0;
    std::vector<uint32_t> shown(columns.begin(), columns.begin() + count);
    if (dataOptions.cmCstatus) printStatusRows(ds, shown, startColumn, width);
    for (const DisplayRow &row : rows)
      if (printRowLines(ds, row, shown, startColumn, width, ancestor, mode, fromCommand) == 2) return 2;
    if (next < 0 || static_cast<uint32_t>(next) >= ds->charCount) return 0;
    // The next block resumes at the character where the headings stopped.
    first = static_cast<uint32_t>(next);
  }
}

} // namespace

// The earlier query is kept and put back on destruction, so these objects can be nested as long as
// they are destroyed in reverse order of creation.
ShownNodeStates::ShownNodeStates(NodeStatesQuery query) : previous_(shownQuery) { shownQuery = query; }
ShownNodeStates::~ShownNodeStates() { shownQuery = previous_; }

// Returns 0 when done, 2 when interrupted and other non-zero values on failure. Only a call from
// the command prepares the analysis, parses options and opens an interrupt scope; other callers go
// straight to printing.
int showDataMatrix(int mode, bool fromCommand) {
  if (mode < kShowInputMatrix || mode > kShowAncestralStates) return 1;
  nodeSource = shownNodeStates(getActiveDataSet());
  if (mode != kShowInputMatrix && mode != kShowAncestralStates && !nodeSource)
    return printHooks.error(0, "Reconstructed states cannot be shown without parsimony reconstructions.");
  if (fromCommand) {
    showStatusText("Showing data matrix...");
    int rc = prepareAnalysis(kCurrentCriterion, 0, true);
    if (rc) return rc;
    // Options are parsed before printing starts, since they change the settings that printMatrix
    // reads.
    if (!areCommandArgumentsPreset() && mode != kShowAncestralStates && parseOptionsToSemicolon(kShowMatrixOptions))
      return 1;
    enterOrLeaveInterruptScope(1);
    int result = printMatrix(mode, true);
    // The scope is closed before the result is returned, so an interrupted display leaves it
    // balanced as well.
    enterOrLeaveInterruptScope(0);
    return result;
  }
  return printMatrix(mode, false);
}

void printStatusRow(const DataSet *ds, uint32_t mask, uint32_t count, int startColumn, const char *label,
                    const uint32_t *characterIndices) {
  const int width = std::max(1, dataOptions.cmColWidth);
  // At least 10 columns are reserved, so the label replacement below stays inside the line even
  // for a small start column.
  std::string line(static_cast<size_t>(std::max(startColumn, 10)) + count * static_cast<size_t>(width), ' ');
  size_t length = std::strlen(label);
  if (length > 10) length = 10;
  // Labels are right-aligned to end at column 10: "Elim:" has 5 characters and starts at offset 5.
  // Longer ones are cut to 10.
  line.replace(10 - length, length, label, length);
  for (uint32_t i = 0; i < count; i++)
    if (ds->charStatus[characterIndices[i]] & mask) line[static_cast<size_t>(startColumn) + i * static_cast<size_t>(width)] = '*';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  printHooks.print("%s\n", line.c_str());
}

int writeAncestralSequences(const DataSet *ds, int treeNumber) {
  nodeSource = shownNodeStates(ds);
  if (!nodeSource) return printHooks.error(0, "Reconstructed states cannot be written without parsimony reconstructions.");
  writeOutputFileFormatted("Reconstructed ancestral states for tree %d\n", treeNumber);
  uint32_t largest = ds->taxonCount + nodeSource->nodeCount;
  // Seven is the five characters of "Node_" plus two spaces. With 10 taxa and 8 nodes the largest
  // number is 18, so labels are padded to 9 columns.
  const int labelWidth = static_cast<int>(std::to_string(largest).size()) + 7;
  bool unmatched = false;
  // The character written for character c at the node: "#" empty, "?" all states, the
  // state's symbol, else the EQUATE symbol of the set or, failing one, "?".
  auto stateChar = [&](uint32_t node, uint32_t c) -> char {
    const char *symbols = nodeSource->stateSymbols ? nodeSource->stateSymbols(ds, c) : getCharacterStateSymbols(ds, c);
    uint64_t mask = nodeSource->stateSet(ds, node, c, dataOptions.showAmbigs != 0);
    size_t n = std::strlen(symbols);
    uint64_t all = n >= 64 ? ~0ull : (1ull << n) - 1;
    if (mask == 0) return '#';
    // A character with a single state is exempt, since its one state is always the full set and
    // would never show its symbol.
    if (n != 1 && (mask & all) == all) return '?';
    // The position of the only set bit is the symbol's index: mask 0100 gives symbols[2].
    if (bitCount(mask) == 1) return symbols[__builtin_ctzll(mask)];
    if (int symbol = findEquateSymbolForSet(mask, symbols, -1, ds)) return static_cast<char>(symbol);
    // Only a partial set without an EQUATE symbol triggers the closing note; a "?" for the full
    // set does not.
    unmatched = true;
    return '?';
  };
  std::vector<uint32_t> included;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!(ds->charStatus[c] & kCharExcluded)) included.push_back(c);
  // Zero or a negative setting means no wrapping in the sequential layout, while the interleaved
  // one needs a block length and falls back to 60.
  const uint32_t perLine = static_cast<uint32_t>(std::max(0, dataOptions.ancSeqCharsPerLine));
  auto label = [&](uint32_t i) {
    std::string text = "Node_" + std::to_string(ds->taxonCount + 1 + i);
    text.resize(static_cast<size_t>(std::max(labelWidth, static_cast<int>(text.size()))), ' ');
    return text;
  };
  if (dataOptions.ancSeqInterleaved) {
    const uint32_t block = perLine ? perLine : 60;
    // With 150 included characters and blocks of 60, the blocks start at 0, 60 and 120, and the
    // last holds 30.
    for (size_t first = 0; first < included.size(); first += block) {
      if (first) writeOutputFileNewline();
      for (uint32_t i = 0; i < nodeSource->nodeCount; i++) {
        std::string line = label(i);
        for (size_t k = first; k < std::min(included.size(), first + block); k++) line += stateChar(nodeSource->nodes[i], included[k]);
        writeOutputFileFormatted("%s\n", line.c_str());
      }
    }
  } else {
    for (uint32_t i = 0; i < nodeSource->nodeCount; i++) {
      std::string line = label(i);
      for (size_t k = 0; k < included.size(); k++) {
        // The break is made before adding a character, so a length that is an exact multiple
        // leaves no empty last line. Continuation lines are indented to stay under the sequence.
        if (perLine && k && k % perLine == 0) {
          writeOutputFileFormatted("%s\n", line.c_str());
          line.assign(static_cast<size_t>(labelWidth), ' ');
        }
        line += stateChar(nodeSource->nodes[i], included[k]);
      }
      writeOutputFileFormatted("%s\n", line.c_str());
    }
  }
  if (unmatched)
    printHooks.print("\nNote: Multistate ambiguities with no matching \"equate\" definition have been converted to '?'\n");
  // Write errors are not tested line by line but once here, through the writer's failure state.
  return outputFileWriterFailed() ? 1 : 0;
}
