// The data-set record: the active record and its accessors, cell decoding, the state-combination
// tables, full and compact matrix storage, derived-data flags and the clearData command.
#include "data/data_options.h"
#include "data/data_set.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/console_writer.h"
#include "core/input_stream.h"
#include "core/integer_set.h"
#include "core/string_utils.h"
#include "core/memory.h"
#include "core/partitioned_list.h"
#include "core/print_hooks.h"
#include "core/row_matrix.h"
#include "core/run_state.h"
#include "data/named_sets.h"
#include "data/services.h"
#include "data/user_types.h"
#include "data/data_commands.h"
#include "data/data_flags.h"
#include "lang/nexus_tokenizer.h"
#include "data/analysis_services.h"
#include "data/data_events.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/assumptions_block.h"

namespace {

// The active data set record: the data set the commands work on, the dimensions of the last
// data read and the name of the file it was read from.
struct ActiveData {
  // A plain pointer without ownership: replacing it frees nothing. releaseDataSet sets it to null
  // before deleting the active record, but freeDataSetRecord leaves it alone, so whoever calls
  // that one directly on the active record has to clear it first.
  DataSet *dataSet = nullptr;
  // -1 stands for no known dimension, which keeps it apart from a real count of 0.
  int32_t lastNTax = -1;
  int32_t lastNChar = -1;
  char fileName[4096] = {};
};
ActiveData active;

int popcount64(uint64_t m) { return __builtin_popcountll(m); }

// What the analyses hung on a record that is about to be freed (its trees, packed data).
void releaseAnalysisRecords(DataSet *ds) { dataEvents().recordFreeing.announce(ds); }

// Without respectCase, 'a' and 'A' are one symbol. Both arguments go to tolower, so they must be
// in the unsigned char range; this is why callers cast a char before passing it.
bool symbolsEqual(const DataSet *ds, int a, int b) {
  if (a == b) return true;
  return !ds->respectCase && std::tolower(a) == std::tolower(b);
}

// The index returned doubles as the state number, and the first match wins: with the symbols ACGT
// and respectCase off, 'g' gives 2. A ch of 0 gives -1, as the loop stops at the terminator before
// comparing it.
int indexOfSymbol(const DataSet *ds, const char *symbols, int ch) {
  for (int i = 0; symbols[i]; i++)
    if (symbolsEqual(ds, static_cast<unsigned char>(symbols[i]), ch)) return i;
  return -1;
}

} // namespace

// The sets are raw pointers and have to be freed by hand, while the vectors and strings release
// themselves. A new Set member of TaxaPart needs its own line here.
TaxaPart::~TaxaPart() {
  freeSet(outgroupTaxa);
  freeSet(deletedTaxa);
  freeSet(taxonWorkSetA);
  freeSet(taxonWorkSetB);
  freeSet(taxonWorkSetC);
  freeSet(speciesTaxa);
}

DataSet::~DataSet() {
  freeStringList(speciesNames, 1);
  freeSet(outgroupSpecies);
  // The false matters: with true, freeMatrixStorage would delete the record whose destructor is
  // already running. releaseDataSet empties the matrix and the character arrays before it deletes
  // a record, so both helpers may run a second time here and must cope with a record already
  // emptied.
  freeMatrixStorage(this, false);
  freeCharacterArrays(this);
}

// ---------------------------------------------------------------------------------------
// The active record

DataSet *getActiveDataSet() { return active.dataSet; }

// Hands back the previous record so that a caller can install another one for a while and restore
// the first. Neither record is freed or changed, and null is accepted as no active record.
DataSet *setActiveDataSet(DataSet *dataSet) {
  DataSet *previous = active.dataSet;
  active.dataSet = dataSet;
  return previous;
}

DataSet *newDataSet() {
  // The nothrow form gives null instead of an exception, so the failure is reported here and
  // callers test for null.
  DataSet *ds = new (std::nothrow) DataSet();
  if (!ds) reportAllocationFailure();
  return ds;
}

int32_t getLastNTax() { return active.lastNTax; }
int32_t getLastNChar() { return active.lastNChar; }
void setLastDimensions(int32_t ntax, int32_t nchar) {
  active.lastNTax = ntax;
  active.lastNChar = nchar;
}

char *getActiveDataFileName() { return active.fileName; }

void resetActiveDataRecord() {
  // The data set itself stays: a test that installs one restores the previous one itself.
  DataSet *dataSet = active.dataSet;
  // The fresh value also sets dataSet to null, which is why the pointer is saved before this line
  // and put back after it.
  active = ActiveData{};
  active.dataSet = dataSet;
}

uint32_t getStateSymbolCount(const DataSet *ds) {
  if (!ds) ds = active.dataSet;
  return ds ? ds->symbolCount : 0;
}

// Compares counts and not the deleted set itself. activeTaxonCount is renewed by rebuildTaxonMaps,
// so after a change to the set the answer is out of date until the maps are rebuilt.
bool hasSomeDeletedTaxa(const DataSet *ds) { return ds && ds->activeTaxonCount < ds->taxonCount; }

// Holds only while the nucleotide types have consecutive numbers; a type inserted between the two
// ends would count as nucleotide as well.
bool isNucleotideDataType(uint32_t type) { return type >= kDataTypeDna && type <= kDataTypeNucleotide; }

// Gives the number counted from 1 among all taxa, deleted ones included. If taxon 0 is deleted,
// active taxon 0 maps to row 1 and the result is 2.
uint32_t getTaxonNumber(const DataSet *ds, uint32_t activeTaxon) {
  return ds->taxa->activeToTaxon[activeTaxon] + 1;
}

const char *getTaxonName(const DataSet *ds, uint32_t activeTaxon) {
  const TaxaPart &t = *ds->taxa;
  // An empty active list means that no taxon was left out when the list was made, so an active
  // index can be used directly on the full list of names.
  if (!t.activeTaxonNames.empty()) return t.activeTaxonNames[activeTaxon];
  return t.taxonNames[activeTaxon].c_str();
}

const char *getCharacterName(const DataSet *ds, uint32_t c) {
  if (!ds || c >= ds->characterNames.size() || ds->characterNames[c].empty()) return "-";
  return ds->characterNames[c].c_str();
}

int findStateSymbol(const DataSet *ds, int ch) { return indexOfSymbol(ds, ds->symbols, ch); }

void freeTaxonNameLists(DataSet *ds) {
  if (!ds->taxa) return;
  // The active list holds pointers into the strings of taxonNames, so it is emptied before they
  // go.
  ds->taxa->activeTaxonNames.clear();
  ds->taxa->taxonNames.clear();
  ds->taxa->taxonLabelsDefined = 0;
}

void makeActiveTaxonNameList(DataSet *ds, uint32_t activeCount, uint32_t count, const Set *deletedSet) {
  TaxaPart &t = *ds->taxa;
  t.activeTaxonNames.clear();
  // With no taxon left out the list stays empty, which getTaxonName reads as use of the full list.
  // Otherwise the entries point into taxonNames and go stale when those strings change, so the
  // list has to be made again after a renaming. With five taxa and taxon 2 deleted it holds the
  // names of 0, 1, 3 and 4.
  if (activeCount >= count) return;
  t.activeTaxonNames.reserve(activeCount);
  for (uint32_t i = 0; i < count && i < t.taxonNames.size(); i++)
    if (!deletedSet || !isSetMember(deletedSet, i)) t.activeTaxonNames.push_back(t.taxonNames[i].c_str());
}

void resetTaxonOrder(DataSet *ds) {
  for (uint32_t i = 0; i < ds->taxonCount; i++) ds->taxa->activeToTaxon[i] = i;
}

// Renews both directions of the map in one pass. With four taxa and taxon 1 deleted, activeToTaxon
// becomes 0, 2, 3 and taxonToActive becomes 0, 1, 1, 2. A deleted taxon thus holds the active
// index of the next kept one, so taxonToActive alone can't tell whether a taxon is deleted.
void rebuildTaxonMaps(DataSet *ds) {
  if (!ds->taxa) return;
  TaxaPart &t = *ds->taxa;
  uint32_t active = 0;
  for (uint32_t i = 0; i < ds->taxonCount; i++) {
    t.taxonToActive[i] = active;
    if (!t.deletedTaxa || !isSetMember(t.deletedTaxa, i)) t.activeToTaxon[active++] = i;
  }
  ds->activeTaxonCount = active;
  // The number of unordered pairs: 5 active taxa give 5 * 4 / 2 = 10. Subtracting the comparison
  // instead of 1 keeps the unsigned bracket from wrapping round when no taxon is active.
  t.taxonPairCount = active * (active - (active > 0)) / 2;
  t.longestTaxonLabel = 0;
  makeActiveTaxonNameList(ds, active, ds->taxonCount, t.deletedTaxa);
  t.taxaChanged = 0;
}

const char *speciesPartitionName() {
  const DataSet *dataSet = getActiveDataSet();
  if (!dataSet || !dataSet->speciesNames) return nullptr;
  // The copy of the name: the partition may have been redefined or deleted since.
  return dataSet->speciesPartitionName.c_str();
}

// ---------------------------------------------------------------------------------------
// Cells

CellCode getCellCode(const DataSet *ds, uint32_t activeTaxon, uint32_t c) {
  // Storage rows count all taxa, so the active index is translated first. A code below symbolCount
  // is a single state, symbolCount itself means missing, and kGapCode is a gap; other codes index
  // the state combinations in stateMasks.
  uint32_t r = ds->taxa ? ds->taxa->activeToTaxon[activeTaxon] : activeTaxon;
  if (ds->compactColumns) {
    uint32_t column = c < ds->compactColumns->columnOfChar.size() ? ds->compactColumns->columnOfChar[c] : ~0u;
    // A character without a pattern, such as an eliminated one, holds ~0u in columnOfChar and
    // reads as missing.
    if (column == ~0u || column >= ds->compactColumns->columns.size()) return static_cast<CellCode>(ds->symbolCount);
    return ds->compactColumns->columns[column][r];
  }
  if (ds->cells) return ds->cells[r][c];
  return static_cast<CellCode>(ds->symbolCount);
}

// Looks up the row of each active taxon once, so that a loop over many characters doesn't repeat
// the translation. The rows are a snapshot: after the taxon maps are rebuilt, a new object is
// needed. initDataFlags therefore creates its own only after rebuildTaxonMaps.
CharacterCells::CharacterCells(const DataSet *ds)
    : ds_(ds), rows_(ds->activeTaxonCount), missing_(static_cast<CellCode>(ds->symbolCount)) {
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) rows_[t] = ds->taxa ? ds->taxa->activeToTaxon[t] : t;
}

void CharacterCells::select(uint32_t c) {
  c_ = c;
  // Both pointers are cleared first, so a character without a pattern doesn't keep reading the
  // column of the one selected before it.
  column_ = nullptr;
  full_ = nullptr;
  if (const ColumnPatternTable *compact = ds_->compactColumns) {
    const uint32_t at = c < compact->columnOfChar.size() ? compact->columnOfChar[c] : ~0u;
    if (at != ~0u && at < compact->columns.size()) column_ = compact->columns[at];
  } else {
    full_ = ds_->cells;
  }
}

// A negative t asks for the ancestor, which lets loops start at -1 and treat it as one more taxon.
CellCode getCellCodeOrAncestor(const DataSet *ds, int32_t t, uint32_t c) {
  if (t >= 0) return getCellCode(ds, static_cast<uint32_t>(t), c);
  return getCurrentAncestorCode(ds, c);
}

// The row counts all taxa, unlike the active index that getCellCode takes. It needs full storage,
// as cells is not allocated for a compact record, and it marks nothing as changed, so the caller
// has to see to markDataChanged.
void setCellCode(DataSet *ds, uint32_t row, uint32_t c, CellCode code) { ds->cells[row][c] = code; }

// Here a gap stands for every state whatever the gap mode. getCellCodeStateMask is the variant in
// which a gap can be a state of its own. A code beyond the table gives 0, no state.
uint64_t getCodeStateMask(const DataSet *ds, CellCode code) {
  if (code == ds->symbolCount || code == kGapCode) return ~0ull;
  return code < ds->stateMasks.size() ? ds->stateMasks[code] : 0;
}

bool isCellMissing(const DataSet *ds, uint32_t activeTaxon, uint32_t c) {
  return isCellCodeMissing(ds, getCellCode(ds, activeTaxon, c));
}

// Under gapMode 0 a gap and a cell listing all the states count as missing too: with four symbols
// that is the mask 15. Under the other modes only the missing code itself does.
bool isCellCodeMissing(const DataSet *ds, CellCode code) {
  if (code == ds->symbolCount) return true;
  if (dataOptions.gapMode != 0) return false;
  if (code == kGapCode) return true;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  uint64_t all = ds->symbolCount >= 64 ? ~0ull : (1ull << ds->symbolCount) - 1;
  return code < ds->stateMasks.size() && ds->stateMasks[code] == all;
}

// Meant for cells already known to hold more than one state. Under msTaxa 1 the answer is true for
// any taxon, even with a single state in the cell, so the caller has to test the mask first, as
// initDataFlags does. The ancestor, a negative index, never counts as polymorphic.
bool isCellPolymorphic(const DataSet *ds, int32_t activeTaxon, uint32_t c) {
  if (activeTaxon < 0) return false;
  switch (dataOptions.msTaxa) {
  case 0: return false;
  case 1: return true;
  default: return wasCellReadAsPolymorphism(ds, static_cast<uint32_t>(activeTaxon), c);
  }
}

bool wasCellReadAsPolymorphism(const DataSet *ds, uint32_t activeTaxon, uint32_t c) {
  if (!ds->polymorphicCells) return false;
  // The cells are numbered row by row over all taxa: with 100 characters, row 2 and character 7
  // give member 207. The product is taken in 64 bits so that a large matrix doesn't wrap round to
  // the number of another cell; cells beyond kMaxSetMember read as not polymorphic.
  uint64_t member = static_cast<uint64_t>(ds->taxa->activeToTaxon[activeTaxon]) * ds->charCount + c;
  return member <= kMaxSetMember && isSetMember(ds->polymorphicCells, static_cast<uint32_t>(member));
}

// Carries a mask from one symbol order to another by comparing symbols. With ACGT as source and AG
// as target, the mask 6 (C and G) gives 2: C has no place in the target and is dropped, G moves to
// bit 1. outIndices gets one entry for each state carried over, and the entry is -1 where
// indexSymbols lacks the symbol.
uint64_t mapStateMask(const DataSet *ds, uint64_t mask, const char *fromSymbols, const char *toSymbols,
                      std::vector<int> *outIndices, const char *indexSymbols) {
  uint64_t result = 0;
  size_t fromLength = std::strlen(fromSymbols);
  for (uint32_t b = 0; b < 64 && b < fromLength; b++) {
    if (!(mask >> b & 1)) continue;
    int ch = static_cast<unsigned char>(fromSymbols[b]);
    int k = indexOfSymbol(ds, toSymbols, ch);
    if (k < 0) continue;
    result |= 1ull << k;
    if (outIndices) outIndices->push_back(indexOfSymbol(ds, indexSymbols, ch));
  }
  return result;
}

uint64_t getCellCodeStateMask(const DataSet *ds, CellCode code) {
  if (code == ds->symbolCount) return ~0ull;
  // Under criterion 0, with gaps not read as missing, a gap gets the bit just above the real
  // states: with four symbols that is bit 4, the mask 16. Otherwise it carries all bits. The
  // result depends on the criterion, which is why initDataFlags records the one it ran under.
  if (code == kGapCode) return currentCriterion() == 0 && dataOptions.gapMode != 0 ? 1ull << ds->symbolCount : ~0ull;
  return code < ds->stateMasks.size() ? ds->stateMasks[code] : 0;
}

uint64_t getCellStateMask(const DataSet *ds, uint32_t activeTaxon, uint32_t c, const char *symbols) {
  const CellCode code = getCellCode(ds, activeTaxon, c);
  const uint64_t mask = getCellCodeStateMask(ds, code);
  // Missing cells (and gaps read as missing) stand for every state whatever the symbols.
  if (mask == ~0ull && (code == ds->symbolCount || code == kGapCode)) return mask;
  // outputSymbols is used and not symbols, because initDataFlags appends the gap symbol to it when
  // gaps are a new state. Without that entry the gap bit would have no symbol and be dropped.
  if (symbols) return mapStateMask(ds, mask, ds->outputSymbols, symbols, nullptr, symbols);
  return mask;
}

// ---------------------------------------------------------------------------------------
// Requirements

int requireNucleotideData(const DataSet *ds, const char *command) {
  // A null record is refused like one of the wrong type. The other checks in this section follow
  // the same pattern: 0 lets the command go on, and otherwise the value of the error hook is
  // passed up.
  if (ds && (ds->dataFlags & kDataNucleotide)) return 0;
  return printHooks.error(820, "The '%s' command is only valid for nucleotide (DNA/RNA) data.", command);
}

int requireProteinData(const DataSet *ds, const char *command) {
  if (ds && (ds->dataFlags & kDataProtein)) return 0;
  return printHooks.error(821, "The '%s' command is only valid for amino-acid (protein) data.", command);
}

int requireMolecularData(const DataSet *ds, const char *command) {
  if (ds && (ds->dataFlags & (kDataNucleotide | kDataProtein))) return 0;
  return printHooks.error(822, "The '%s' command is only valid for nucleotide (DNA/RNA) or amino-acid (protein) data.",
                          command);
}

int forbidDeletedTaxa(const DataSet *ds, const char *operation) {
  if (!ds || !hasSomeDeletedTaxa(ds)) return 0;
  return printHooks.error(0, "Taxa are not allowed to be deleted at the time %s is requested.\tYou can undelete all "
                             "taxa, request %s, and then re-delete the desired taxa.",
                          operation, operation);
}

// ---------------------------------------------------------------------------------------
// Invalidation

void markDataChanged(DataSet *ds) {
  // Clears validity marks instead of recomputing, so several changes in a row cost one pass of
  // initDataFlags later. The caches have to go at the same time, as getAnalysisPatternTable
  // doesn't compare a cached table with the cells.
  if (!ds) return;
  raiseDataChangedLevel(3);
  freeAnalysisCaches(ds);
  ds->dataFlagsValid = 0;
  ds->charSummaryValid = 0;
  ds->ryCodedCache = -1;
}

void markTaxaChanged(DataSet *ds) {
  if (!ds) return;
  markDataChanged(ds);
  // initDataFlags sees this mark and rebuilds the taxon maps before it reads any cell.
  if (ds->taxa) ds->taxa->taxaChanged = 1;
}

bool areDataFlagsCurrent(const DataSet *ds) {
  // Flags marked valid by other means than a computation (-1) are taken as they are.
  return ds->dataFlagsValid && (ds->flagsCriterion < 0 || ds->flagsCriterion == currentCriterion());
}

int initDataFlags(DataSet *ds) {
  if (areDataFlagsCurrent(ds)) return 0;
  std::vector<uint8_t> kinds;
  try {
    // Allocated before anything on the record is touched, so a failure here leaves the old flags
    // and strings as they were.
    kinds.assign(ds->charCount, 0);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  showStatusText("Initializing data flags...");
  // The entries of stateStrings point into stateStringStore, so the two are emptied together and
  // filled together at the end.
  ds->stateStrings.clear();
  ds->stateStringStore.clear();
  ds->charLabelWidth = 0;
  if (ds->taxa && ds->taxa->taxaChanged) rebuildTaxonMaps(ds);
  Set *uninformativeSet = getDataFlagCharSet(ds, kBuiltinUninf);
  Set *allMissingSet = getDataFlagCharSet(ds, kBuiltinAllMissing);
  if (uninformativeSet) clearSet(uninformativeSet);
  if (allMissingSet) clearSet(allMissingSet);
  // Per cell code, whether it counts as missing and its states (the same for every cell): a
  // cell costs a few reads.
  bool missingCode[256];
  uint64_t codeMask[256];
  for (uint32_t code = 0; code < 256; code++) {
    missingCode[code] = isCellCodeMissing(ds, static_cast<CellCode>(code));
    codeMask[code] = getCellCodeStateMask(ds, static_cast<CellCode>(code));
  }
  const uint32_t activeCount = ds->activeTaxonCount;
  CharacterCells cells(ds);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    uint32_t &status = ds->charStatus[c];
    // An eliminated character is skipped, so its status bits and observed states keep their
    // earlier values; its state string stays null.
    if (status & kCharEliminated) continue;
    status &= ~(kCharConstant | kCharUninformative | kCharMissingOrMultistate | kCharBinary);
    // seen gathers the states met, twice those met in at least two cells, and common those shared
    // by all cells so far. For the cells A, A, G, G with masks 1, 1, 4, 4 they end as 5, 5 and 0.
    // For A, A, A, G twice is only 1, which makes the character uninformative.
    uint64_t seen = 0, twice = 0, common = ~0ull;
    bool missing = false, multistate = false, polymorphic = false;
    cells.select(c);
    // The ancestral-state row first, then every active taxon.
    for (int64_t t = -1; t < static_cast<int64_t>(activeCount); t++) {
      uint64_t m;
      if (t < 0) {
        // The ancestor where it takes part in the character's length: a column constant
        // among the taxa but not with the ancestor costs a step and is no constant one.
        const CellCode code = getFlagAncestorCode(ds, c);
        // An ancestor that tells nothing is skipped without marking the character, unlike a taxon
        // with a missing cell below.
        if (missingCode[code] || codeMask[code] == ~0ull) continue;
        m = codeMask[code];
      } else {
        const CellCode code = cells[static_cast<uint32_t>(t)];
        // A gap that is no missing cell but no state either (not scored as a state, outside
        // parsimony) carries the mask of every state: it tells nothing of the states seen.
        if (missingCode[code] || codeMask[code] == ~0ull) {
          status |= kCharMissingOrMultistate;
          missing = true;
          continue;
        }
        m = codeMask[code];
      }
      // m & (m - 1) removes the lowest bit: 4 gives 0, a single state, while 6 gives 4 and so
      // holds more than one.
      if (m == 0 || (m & (m - 1)) != 0) {  // no state or more than one
        status |= kCharMissingOrMultistate;
        multistate = true;
        if (isCellPolymorphic(ds, static_cast<int32_t>(t), c)) polymorphic = true;
      }
      common &= m;
      twice |= seen & m;
      seen |= m;
    }
    ds->observedStateMasks[c] = seen;
    ds->observedStateCounts[c] = static_cast<uint8_t>(popcount64(seen));
    kinds[c] = static_cast<uint8_t>((missing ? kCellsMissing : 0) | (multistate ? kCellsMultistate : 0) |
                                (polymorphic ? kCellsPolymorphic : 0));
    // One state that fits all the cells read is enough for constant, so A beside {A,G} is
    // constant. A character with only missing cells keeps common at all ones and is constant too.
    // Constant characters get the uninformative bit but are not added to uninformativeSet, which
    // gathers just the variable ones.
    if (common != 0 && !polymorphic) {
      status |= kCharConstant | kCharUninformative;
    } else if (popcount64(twice) <= 1) {
      status |= kCharUninformative;
      if (uninformativeSet) addSetMember(uninformativeSet, c);
    }
    // Counts the union of states, ambiguous cells included. The character with A and {A,G} is
    // therefore binary and constant at once.
    if (popcount64(seen) == 2) status |= kCharBinary;
    if (seen == 0 && allMissingSet) addSetMember(allMissingSet, c);
  }
  keepCellKinds(ds, std::move(kinds));
  ds->dataFlagsValid = 1;
  ds->flagsCriterion = static_cast<int8_t>(currentCriterion());
  ds->charSummaryValid = 0;

  // The observed-state strings.
  std::strcpy(ds->outputSymbols, ds->symbols);
  // The gap symbol lands right after the last real one, the position of the bit that
  // getCellCodeStateMask gives a gap, so the loop below can print it like any state. The
  // conditions must stay in step with that function.
  if (currentCriterion() == 0 && dataOptions.gapMode == 1 && ds->gapSymbol) {
    size_t len = std::strlen(ds->outputSymbols);
    if (len < 255) {
      ds->outputSymbols[len] = static_cast<char>(ds->gapSymbol);
      ds->outputSymbols[len + 1] = 0;
    }
  }
  size_t outLength = std::strlen(ds->outputSymbols);
  size_t total = 0;
  // Room for each state plus a terminator, and at least one place for the '?' of a character
  // without observed states: counts of 2 and 0 need 3 + 2 = 5 bytes. The store gets its full size
  // at once, since growing it later would invalidate the pointers kept in stateStrings.
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!(ds->charStatus[c] & kCharEliminated)) total += std::max<uint32_t>(ds->observedStateCounts[c], 1) + 1;
  try {
    ds->stateStringStore.assign(total, 0);
    ds->stateStrings.assign(ds->charCount, nullptr);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  char *p = ds->stateStringStore.data();
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & kCharEliminated) continue;
    ds->stateStrings[c] = p;
    uint64_t seen = ds->observedStateMasks[c];
    if (seen == 0) {
      *p++ = '?';
    } else {
      for (uint32_t b = 0; b < 64 && b < outLength; b++)
        if (seen >> b & 1) *p++ = ds->outputSymbols[b];
    }
    *p++ = 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Storage

int allocateCharacterArrays(DataSet *ds) {
  uint32_t n = ds->charCount;
  try {
    ds->charStatus.assign(n, 0);
    ds->observedStateMasks.assign(n, 0);
    ds->observedStateCounts.assign(n, 0);
    ds->weights.assign(n, CharacterWeight{1.0f, 0});
    ds->userTypes.assign(n, nullptr);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    freeCharacterArrays(ds);
    return 1;
  }
  // If one of the sets can't be made, the ones already made are freed together with the arrays, so
  // the caller finds either the whole group or none of it.
  ds->excludedChars = newSet(n);
  ds->charWorkSetA = newSet(n);
  ds->charListSet = newSet(n);
  if (!ds->excludedChars || !ds->charWorkSetA || !ds->charListSet) {
    freeCharacterArrays(ds);
    return 1;
  }
  return 0;
}

void freeCharacterArrays(DataSet *ds) {
  // Runs while userTypes still lists the types; clearing the list first would lose the pointers.
  freeUserTypes(ds);
  ds->charStatus = {};
  ds->observedStateMasks = {};
  ds->observedStateCounts = {};
  forgetCellKinds(ds);
  ds->userTypes = {};
  ds->weights = {};
  ds->savedWeights = {};
  ds->excludedChars = freeSet(ds->excludedChars);
  ds->charWorkSetA = freeSet(ds->charWorkSetA);
  ds->charListSet = freeSet(ds->charListSet);
  ds->characterNames = {};
  ds->stateStrings = {};
  ds->stateStringStore = {};
  ds->eliminatedChars = freeSet(ds->eliminatedChars);
  ds->charWorkSetB = freeSet(ds->charWorkSetB);
  ds->equateList = {};
  ds->equateSymbols = {};
}

// Lays down the codes that the rest of the program relies on: code i is the single state i, and
// code n is all states. For four symbols the masks are 1, 2, 4, 8, 15 and the offsets 0, 2, 4, 6,
// 8. Each list starts with its length, so the last reads 4, 0, 1, 2, 3. spare reserves room for
// combinations added later, which must come after code n.
int allocateStateSetTables(DataSet *ds, uint32_t spare) {
  uint32_t n = ds->symbolCount;
  try {
    ds->stateMasks.clear();
    ds->stateListOffsets.clear();
    ds->stateLists.clear();
    ds->stateMasks.reserve(n + spare + 1);
    ds->stateListOffsets.reserve(n + spare + 1);
    ds->stateLists.reserve(3 * (n + spare) + 1);
    for (uint32_t i = 0; i < n; i++) {
      ds->stateMasks.push_back(1ull << i);
      ds->stateListOffsets.push_back(static_cast<uint32_t>(ds->stateLists.size()));
      ds->stateLists.push_back(1);
      ds->stateLists.push_back(static_cast<uint8_t>(i));
    }
    ds->stateMasks.push_back(n == 0 ? 0 : (n >= 64 ? ~0ull : (1ull << n) - 1));
    ds->stateListOffsets.push_back(static_cast<uint32_t>(ds->stateLists.size()));
    ds->stateLists.push_back(static_cast<uint8_t>(n));
    for (uint32_t i = 0; i < n; i++) ds->stateLists.push_back(static_cast<uint8_t>(i));
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  return 0;
}

int allocateMatrixStorage(DataSet *ds, DataSet *donor, bool withCharacterArrays) {
  if (donor) {
    // Copied, not moved: the donor stays whole until the joined record replaces it.
    ds->symbolCount = donor->symbolCount;
    try {
      ds->stateMasks = donor->stateMasks;
      ds->stateListOffsets = donor->stateListOffsets;
      ds->stateLists = donor->stateLists;
    } catch (const std::bad_alloc &) {
      reportAllocationFailure();
      return 1;
    }
  } else {
    // A donor's tables are copied above so that its combination codes keep their meaning in the
    // new record; without a donor the tables start afresh from the symbols.
    ds->symbolCount = std::min<uint32_t>(static_cast<uint32_t>(std::strlen(ds->symbols)), kMaxStateSymbols);
    if (allocateStateSetTables(ds, 10)) return 1;
  }
  CellCode missing = static_cast<CellCode>(ds->symbolCount);
  uint32_t rows = ds->taxonCount, columns = ds->charCount;
  // Compact storage and an empty matrix get no cells, and getCellCode then answers missing.
  if (!ds->compactStorage && rows && columns) {
    ds->cells = reinterpret_cast<uint8_t **>(allocateMatrix(1, rows, columns, 0));
    if (!ds->cells) return 1;
    // Fills the whole matrix through its first row, which relies on allocateMatrix placing the
    // rows in one block. A cell that is not read later thus stays missing.
    std::memset(ds->cells[0], missing, static_cast<size_t>(rows) * columns);
  }
  try {
    ds->defaultStates.assign(columns, missing);
    if (ds->matchSymbol) ds->firstTaxonRow.assign(columns, missing);
    if (ds->transposed) ds->transposeColumn.assign(rows, missing);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  ds->gappedChars = newSet(columns);
  ds->missingChars = newSet(columns);
  uint64_t cellCount = static_cast<uint64_t>(rows) * columns;
  // The set is limited to what a Set can number. Cells beyond the limit can't be recorded, which
  // matches the test in wasCellReadAsPolymorphism.
  ds->polymorphicCells = newSet(static_cast<uint32_t>(std::min<uint64_t>(cellCount, kMaxSetMember)));
  if (!ds->gappedChars || !ds->missingChars || !ds->polymorphicCells) return 1;
  if (withCharacterArrays) return allocateCharacterArrays(ds);
  uint32_t bit = 0;
  if (ds->dataFlags & kDataNucleotide) bit = kCharNucleotide;
  else if (ds->dataFlags & kDataProtein) bit = kCharAminoAcid;
  if (bit)
    for (uint32_t &status : ds->charStatus) status |= bit;
  return 0;
}

// Returns null so that a caller can assign the result back to its pointer. With freeRecord the
// record itself goes too, after the listeners have been told and while it still exists. Without
// it, the taxa and the character arrays stay.
DataSet *freeMatrixStorage(DataSet *ds, bool freeRecord) {
  if (!ds) return nullptr;
  ds->compactColumns = freeColumnPatternTable(ds->compactColumns);
  ds->analysisColumns = freeColumnPatternTable(ds->analysisColumns);
  if (ds->cells) ds->cells = reinterpret_cast<uint8_t **>(freeMatrix(reinterpret_cast<void **>(ds->cells), 0));
  ds->defaultStates = {};
  ds->stateLists = {};
  ds->stateListOffsets = {};
  ds->stateMasks = {};
  ds->gappedChars = freeSet(ds->gappedChars);
  ds->missingChars = freeSet(ds->missingChars);
  ds->polymorphicCells = freeSet(ds->polymorphicCells);
  ds->firstTaxonRow = {};
  ds->transposeColumn = {};
  if (freeRecord) {
    releaseAnalysisRecords(ds);
    freeCharacterArrays(ds);
    delete ds;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Column tables

namespace {

// A key is a run of length known rows followed by one more code, next. With length 2 only rows 0
// to 2 are compared, so the key matches any column that begins this way. When length equals the
// height, the key is a whole column and next is ignored.
int compareColumnKey(const ColumnItem *item, const ColumnKey &key, uint32_t height) {
  if (key.length) {
    int r = std::memcmp(item->bytes, key.prefix, key.length);
    if (r) return r;
  }
  if (key.length < height) return static_cast<int>(item->bytes[key.length]) - key.next;
  return 0;
}

ColumnItem *createColumnItem(ColumnPatternTable *t) {
  // The bytes come in blocks for 128 columns, and a full block is left where it is when the next
  // one is made, so pointers to columns stay valid as the table grows. The items need the same
  // stability, because the dictionary stores the address returned here.
  constexpr uint32_t kItemsPerChunk = 128;
  try {
    if (t->byteChunks.empty() || t->chunkUsed == kItemsPerChunk) {
      t->byteChunks.emplace_back(new uint8_t[static_cast<size_t>(kItemsPerChunk) * std::max(t->height, 1u)]());
      t->chunkUsed = 0;
    }
    uint8_t *bytes = t->byteChunks.back().get() + static_cast<size_t>(t->chunkUsed++) * t->height;
    t->itemPool.push_back(ColumnItem{bytes, 0, 0});
    return &t->itemPool.back();
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return nullptr;
  }
}

// Finds the item that starts with the key, or makes one holding the key's rows.
ColumnItem *findOrInsertKey(ColumnPatternTable *t, const ColumnKey &key) {
  auto it = t->dictionary->find(key);
  if (it != t->dictionary->end()) return *it;
  ColumnItem *item = createColumnItem(t);
  if (!item) return nullptr;
  // The prefix is copied because it may point into another item, as it does when
  // addCompactCellToTable splits a column. The bytes have to be in place before the insertion
  // below, since the dictionary orders items by their content.
  if (key.length) std::memcpy(item->bytes, key.prefix, key.length);
  if (key.length < t->height) {
    item->bytes[key.length] = key.next;
    item->rows = key.length + 1;
  } else {
    item->rows = t->height;
  }
  try {
    t->dictionary->insert(item);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return nullptr;
  }
  return item;
}

} // namespace

bool ColumnKeyOrder::operator()(const ColumnItem *a, const ColumnItem *b) const {
  return std::memcmp(a->bytes, b->bytes, height) < 0;
}
bool ColumnKeyOrder::operator()(const ColumnItem *a, const ColumnKey &k) const {
  return compareColumnKey(a, k, height) < 0;
}
// The key stands on the left here, so the arguments are swapped and the sign turned round.
// Together the three overloads let the set be searched with a key, without building an item first.
bool ColumnKeyOrder::operator()(const ColumnKey &k, const ColumnItem *b) const {
  return compareColumnKey(b, k, height) > 0;
}

ColumnPatternTable::~ColumnPatternTable() { freePtnList(charPartition); }

ColumnPatternTable *newColumnPatternTable(uint32_t height, uint32_t charCount) {
  auto *t = new (std::nothrow) ColumnPatternTable();
  if (!t) {
    reportAllocationFailure();
    return nullptr;
  }
  t->height = height;
  try {
    t->dictionary = std::make_unique<std::set<ColumnItem *, ColumnKeyOrder>>(ColumnKeyOrder{height});
    // A charCount of 0 asks for a table that only counts how often each pattern occurs and keeps
    // no link from characters to patterns.
    if (charCount > 0) t->nodeOfChar.assign(charCount, nullptr);
    else t->countsOnly = 1;
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    delete t;
    return nullptr;
  }
  return t;
}

ColumnItem *addColumnPattern(ColumnPatternTable *t, const uint8_t *column, uint32_t c) {
  ColumnKey key{column, t->height, 0};
  auto it = t->dictionary->find(key);
  ColumnItem *item;
  if (it != t->dictionary->end()) {
    item = *it;
    // In a counting table rows holds the number of occurrences and not the filled height.
    // findOrInsertKey sets it to the height, so a new pattern is put back to 1 further down.
    if (t->countsOnly) item->rows++;
  } else {
    item = findOrInsertKey(t, key);
    if (!item) return nullptr;
    if (t->countsOnly) item->rows = 1;
  }
  if (!t->countsOnly) {
    if (c >= t->nodeOfChar.size()) return nullptr;
    t->nodeOfChar[c] = item;
  }
  return item;
}

// Builds columns one cell at a time, with the rows of each character arriving in rising order.
// Characters share an item while their cells agree and part at the first difference. For codes 0,
// 2, 0 in row 0, the first makes an item, the second gets its own, and the third starts at the
// smallest item, finds its 0 there and shares it.
int addCompactCellToTable(ColumnPatternTable *t, uint32_t row, uint32_t c, CellCode code) {
  ColumnItem *item;
  if (t->dictionary->empty()) {
    item = findOrInsertKey(t, ColumnKey{nullptr, 0, code});
    if (!item) return 1;
    t->nodeOfChar[c] = item;
    return 0;
  }
  item = t->nodeOfChar[c] ? t->nodeOfChar[c] : *t->dictionary->begin();
  if (item->rows == row) {
    // Every character that shares this item shares the new cell.
    item->bytes[row] = code;
    item->rows = row + 1;
  } else if (item->rows > row && item->bytes[row] != code) {
    // The shared column already holds another code in this row, so the character moves to a column
    // with the same earlier rows and its own code. Characters that stay behind are not touched.
    item = findOrInsertKey(t, ColumnKey{item->bytes, row, code});
    if (!item) return 1;
  }
  if (item->rows < t->height && item->rows <= row) {
    item->bytes[row] = code;
    item->rows = row + 1;
  }
  t->nodeOfChar[c] = item;
  return 0;
}

int finishColumnPatternTable(ColumnPatternTable *t, const DataSet *ds) {
  uint32_t charCount = static_cast<uint32_t>(t->nodeOfChar.size());
  try {
    t->columns.clear();
    t->columns.reserve(t->dictionary->size());
    t->numbering = 0;
    for (ColumnItem *item : *t->dictionary) {
      // Patterns are numbered in the byte order of their columns, so the numbers don't depend on
      // the order in which the characters came in.
      item->index = t->numbering++;
      t->columns.push_back(item->bytes);
    }
    t->patternCount = t->numbering;
    if (!t->countsOnly) {
      t->columnOfChar.assign(charCount, ~0u);
      t->charPartition = newPtnList(charCount, true);
      if (!t->charPartition) return 1;
      for (uint32_t c = 0; c < charCount; c++) {
        bool eliminated = ds && c < ds->charStatus.size() && (ds->charStatus[c] & kCharEliminated);
        if (eliminated || !t->nodeOfChar[c]) continue;
        t->columnOfChar[c] = t->nodeOfChar[c]->index;
        addToPtnList(t->charPartition, t->columnOfChar[c], c);
      }
      freezePtnList(t->charPartition, t->patternCount);
    }
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  // The dictionary and the per-character links serve only the building. After this nothing can be
  // added, as addColumnPattern and addCompactCellToTable both go through the dictionary.
  t->dictionary.reset();
  t->nodeOfChar = {};
  return 0;
}

uint32_t getPatternCount(const ColumnPatternTable *t) { return t ? t->patternCount : 0; }
uint8_t *const *getPatternColumns(const ColumnPatternTable *t) { return t ? t->columns.data() : nullptr; }
uint32_t getColumnIndexOfCharacter(const ColumnPatternTable *t, uint32_t c) {
  return t && c < t->columnOfChar.size() ? t->columnOfChar[c] : ~0u;
}
const PtnList *getPatternPartition(const ColumnPatternTable *t) { return t ? t->charPartition : nullptr; }

ColumnPatternTable *freeColumnPatternTable(ColumnPatternTable *t) {
  delete t;
  return nullptr;
}

void freeAnalysisCaches(DataSet *ds) {
  ds->analysisColumns = freeColumnPatternTable(ds->analysisColumns);
  // Announced so that listeners drop what they derived from the table as well; their copies would
  // otherwise describe patterns that are gone.
  dataEvents().derivedDataDropped.announce(ds);
}

namespace {
// The ancestor row of the analysis table: the current ancestral state of every character.
std::vector<uint8_t> currentAncestorRow(const DataSet *ds) {
  std::vector<uint8_t> row(ds->charCount);
  for (uint32_t c = 0; c < ds->charCount; c++) row[c] = getCurrentAncestorCode(ds, c);
  return row;
}
} // namespace

ColumnPatternTable *getAnalysisPatternTable(DataSet *ds, bool withAncestor, bool cachedOnly) {
  // Takes what is there without building or checking: the table may have been made with another
  // ancestor setting, and the result can be null.
  if (cachedOnly) return ds->analysisColumns ? ds->analysisColumns : ds->compactColumns;
  std::vector<uint8_t> ancestor;
  if (withAncestor) ancestor = currentAncestorRow(ds);
  // A table of the other kind, or one built with another ancestor (choosing one does not
  // drop the caches), is built again.
  if (ds->analysisColumns &&
      (ds->analysisColumns->withAncestor != withAncestor || ds->analysisColumns->ancestorRow != ancestor))
    freeAnalysisCaches(ds);
  bool allIncluded = true;
  for (uint32_t c = 0; c < ds->charCount && allIncluded; c++)
    if (ds->charStatus[c] & kCharExcluded) allIncluded = false;
  // The compact table has a row for each taxon and includes excluded characters, so it can stand
  // in only when nothing is deleted or excluded and no ancestor row is wanted.
  if (ds->compactColumns && !hasSomeDeletedTaxa(ds) && allIncluded && !withAncestor) return ds->compactColumns;
  // The cached table was compared only for its ancestor. Changes to exclusions, deletions or cells
  // have to drop it through freeAnalysisCaches, or an old table is returned here.
  if (ds->analysisColumns) return ds->analysisColumns;
  // The ancestor takes the last row: with 10 active taxa the column has 11 bytes, and byte 10 is
  // the ancestor.
  uint32_t height = ds->activeTaxonCount + (withAncestor ? 1 : 0);
  ColumnPatternTable *t = newColumnPatternTable(height, ds->charCount);
  if (!t) return nullptr;
  std::vector<uint8_t> column(height);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    // A skipped character gets no item, so its entry in columnOfChar stays ~0u.
    if (ds->charStatus[c] & kCharExcluded) continue;
    for (uint32_t i = 0; i < ds->activeTaxonCount; i++) column[i] = getCellCode(ds, i, c);
    if (withAncestor) column[height - 1] = ancestor[c];
    if (!addColumnPattern(t, column.data(), c)) {
      freeColumnPatternTable(t);
      return nullptr;
    }
  }
  if (finishColumnPatternTable(t, ds)) {
    freeColumnPatternTable(t);
    return nullptr;
  }
  t->withAncestor = withAncestor;
  t->ancestorRow = std::move(ancestor);
  ds->analysisColumns = t;
  return t;
}

// ---------------------------------------------------------------------------------------
// Services the program calls to release the parts of a record.

uint32_t getDataSetBlocks(const DataSet *dataSet) { return dataSet ? dataSet->dataFlags & 7 : 0; }
uint32_t getActiveDataSetBlocks() { return getDataSetBlocks(active.dataSet); }
void setDataSetStorage(DataSet *dataSet, int storage) {
  // Takes effect at the next allocateMatrixStorage; a matrix that is already stored is not
  // converted.
  if (dataSet) dataSet->compactStorage = storage != 0;
}

void freeDataSetMatrix(DataSet *dataSet) {
  if (!dataSet) return;
  showStatusText("Releasing memory...");
  freeMatrixStorage(dataSet, false);
}

void freeDataSetTaxa(DataSet *dataSet) {
  if (!dataSet) return;
  dataSet->taxa.reset();
  // All flags go, those for characters included, because the taxon rows that the cells refer to no
  // longer exist. clearDataSetCharacters clears only the character flag and keeps the taxa.
  dataSet->dataFlags = 0;
  dataSet->taxonCount = 0;
  dataSet->activeTaxonCount = 0;
  dataSet->blockTaxonCount = 0;
  active.lastNTax = -1;
}

void clearDataSetCharacters(DataSet *dataSet) {
  if (!dataSet) return;
  freeCharacterArrays(dataSet);
  dataSet->dataFlags &= ~kDataCharacters;
  dataSet->charCount = 0;
  dataSet->blockCount = 0;
  dataSet->eliminatedCount = 0;
  dataSet->dataFlagsValid = 0;
  dataSet->charSummaryValid = 0;
}

void freeDataSetRecord(DataSet *dataSet) {
  if (dataSet) dropGroupOfReleasedData(dataSet);
  // Announced before the deletion, as the listeners still need the record to find what they hung
  // on it.
  if (dataSet) releaseAnalysisRecords(dataSet);
  delete dataSet;
}

// Without freeRecord the record survives, emptied, and can be filled again; clearData uses it so.
// The listeners hear of the release before the matrix goes, and of the taxa just before those go,
// so each can still read the part it depends on.
void releaseDataSet(DataSet *dataSet, bool freeRecord) {
  dropGroupOfReleasedData(dataSet);
  showStatusText("Releasing memory...");
  DataEvents &events = dataEvents();
  events.dataSetReleasing.announce(dataSet, freeRecord);
  freeDataSetMatrix(dataSet);
  clearOutputFileNames();
  events.taxaReleasing.announce(dataSet);
  releaseNamedSets(false);
  freeDataSetTaxa(dataSet);
  clearDataSetCharacters(dataSet);
  if (!freeRecord) return;
  // The active pointer is cleared before the deletion, so code reached from the announcements of
  // freeDataSetRecord can't pick up the dying record through getActiveDataSet.
  if (dataSet == getActiveDataSet()) setActiveDataSet(nullptr);
  freeDataSetRecord(dataSet);
  events.dataSetFreed.announce();
}

// The narrower release: taxa and named sets stay, and only the matrix and the character arrays are
// dropped.
void releaseDataSetCharacters(DataSet *dataSet) {
  dropGroupOfReleasedData(dataSet);
  dataEvents().charactersReleasing.announce(dataSet);
  freeDataSetMatrix(dataSet);
  clearOutputFileNames();
  clearDataSetCharacters(dataSet);
}

// ---------------------------------------------------------------------------------------
// clearData

int clearDataCommandBody() {
  DataSet *ds = active.dataSet;
  if (!ds || ds->dataFlags == 0) return 0;
  // A file being read can't answer a question, so the data are cleared without asking.
  // Interactively a refusal returns -1, which keeps it apart from success and from having nothing
  // to clear, both 0.
  if (!isReadingFile()) {
    bool trees = analysisServices().treeCount(ds) > 0;
    if (!askYesNo(1, "Are you sure you want to clear data%s from memory?", trees ? " (and trees)" : ""))
      return -1;
  }
  releaseDataSet(ds, false);
  printHooks.print("\nActive dataset has been discarded from memory.\n");
  return 0;
}

int clearDataCommand() {
  // The statement has to be complete before anything is discarded: with stray text before the
  // semicolon the command fails and the data stay.
  if (expectSemicolon() != 0) return 1;
  return clearDataCommandBody();
}
