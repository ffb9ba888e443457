// The data set under analysis: taxa, characters, state symbols and the matrix of cell codes
// (full rows or compact unique columns), the state-combination tables that multistate cells
// refer to, the derived-data flags, and the release of the record.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct Set;
struct PtnList;
struct TreeBuffer;
struct StringList;
struct NamedSet;

// One byte per taxon and character. With n state symbols: 0..n-1 a single state, n missing,
// n+1..253 a state combination of the data set's tables, 254 never stored, 255 gap.
using CellCode = uint8_t;
constexpr CellCode kGapCode = 255;
constexpr CellCode kCellErrorCode = 254;
constexpr uint32_t kMaxCellCodes = 254;      // codes 0..253
constexpr uint32_t kMaxStateSymbols = 63;    // the missing code must stay below 64 states
constexpr uint64_t kGapStateBit = 1ull << 63;  // the gap in a state set being read

// Character status bits read and set here (the full word belongs to character status).
enum : uint32_t {
  kCharUnordered = 0x2,
  kCharHasCombination = 0x80,
  kCharNucleotide = 0x200,
  kCharExcluded = 0x400,
  kCharConstant = 0x800,
  kCharUninformative = 0x1000,
  kCharEliminated = 0x2000,
  kCharMissingOrMultistate = 0x4000,
  kCharAminoAcid = 0x8000,
  kCharBinary = 0x20000,
};

// dataFlags bits.
enum : uint32_t {
  kDataTaxa = 0x1,
  kDataCharacters = 0x2,
  kDataDistances = 0x4,
  kDataDna = 0x8,
  kDataRna = 0x10,
  kDataNucleotide = 0x20,
  kDataProtein = 0x40,
  kDataUserSymbols = 0x80,
};

enum DataType : uint32_t {
  kDataTypeStandard = 0,
  kDataTypeDna = 1,
  kDataTypeRna = 2,
  kDataTypeNucleotide = 3,
  kDataTypeProtein = 4,
  kDataTypeDistance = 5,
  kDataTypeContinuous = 6,
};

struct CharacterWeight {
  float weight;
  int32_t decimals;
};

// An item of a column table: a column of `height` cell codes, filled from the top.
struct ColumnItem {
  uint8_t *bytes;
  uint32_t rows;   // rows filled so far; in a counting table, the number of occurrences
  uint32_t index;  // position in dictionary order once the table is finished
};

// A dictionary key: the item must start with prefix[0..length) followed by next (when
// length is below the height).
struct ColumnKey {
  const uint8_t *prefix;
  uint32_t length;
  uint8_t next;
};

struct ColumnKeyOrder {
  using is_transparent = void;
  uint32_t height;
  bool operator()(const ColumnItem *a, const ColumnItem *b) const;
  bool operator()(const ColumnItem *a, const ColumnKey &k) const;
  bool operator()(const ColumnKey &k, const ColumnItem *b) const;
};

// The unique columns of a matrix, the column of each character and the characters grouped
// by column; the compact storage of a data set and the form analyses take.
struct ColumnPatternTable {
  std::vector<uint8_t *> columns;
  std::vector<uint32_t> columnOfChar;  // -1 for a character without a column
  PtnList *charPartition = nullptr;
  std::unique_ptr<std::set<ColumnItem *, ColumnKeyOrder>> dictionary;
  std::vector<ColumnItem *> nodeOfChar;
  std::deque<ColumnItem> itemPool;
  std::vector<std::unique_ptr<uint8_t[]>> byteChunks;
  uint32_t chunkUsed = 0;  // items taken from the last chunk
  uint32_t height = 0;
  uint32_t patternCount = 0;
  uint32_t numbering = 0;
  uint8_t countsOnly = 0;
  uint8_t withAncestor = 0;
  std::vector<uint8_t> ancestorRow;  // with the ancestor: its state of every character
  ~ColumnPatternTable();
};

// An EQUATE macro: up to 19 symbols that share one expansion.
struct EquateMacro {
  char symbols[20];
  char expansion[65];
  uint32_t symbolCount;
  uint8_t userDefined;
  uint8_t polymorphism;  // written in parentheses, else an uncertainty
};

// The taxa part: shared by the records of a CHARACTERS block that joins existing characters.
struct TaxaPart {
  Set *outgroupTaxa = nullptr;
  Set *deletedTaxa = nullptr;
  Set *taxonWorkSetA = nullptr, *taxonWorkSetB = nullptr, *taxonWorkSetC = nullptr;
  std::vector<uint32_t> activeToTaxon;  // 2 x ntax entries
  std::vector<uint32_t> taxonToActive;
  std::vector<std::string> taxonNames;
  std::vector<const char *> activeTaxonNames;  // empty: the same list as taxonNames
  void *speciesNames = nullptr, *speciesMap = nullptr;
  Set *speciesTaxa = nullptr;
  std::vector<uint8_t> taxonScratchA, taxonScratchB;  // 32 x taxonCount bytes each
  uint32_t taxonPairCount = 0;
  int32_t longestTaxonLabel = 0;
  uint8_t taxonLabelsDefined = 0;
  uint8_t taxaChanged = 0;
  uint8_t taxonNumbersValid = 0;
  ~TaxaPart();
};

struct DataSet {
  std::shared_ptr<TaxaPart> taxa;

  // Matrix and symbols.
  ColumnPatternTable *compactColumns = nullptr;
  ColumnPatternTable *analysisColumns = nullptr;
  char symbols[256] = {};
  char outputSymbols[256] = {};
  char userSymbols[256] = {};
  char blockTitle[128] = {};
  uint8_t **cells = nullptr;  // full storage: taxonCount rows x charCount
  std::vector<uint8_t> defaultStates;
  std::vector<uint8_t> firstTaxonRow;
  std::vector<uint8_t> transposeColumn;
  std::vector<uint8_t> stateLists;
  std::vector<uint32_t> stateListOffsets;
  std::vector<uint64_t> stateMasks;
  Set *polymorphicCells = nullptr;
  Set *gappedChars = nullptr;
  Set *missingChars = nullptr;
  void *blockPartition = nullptr;  // the "Blocks" partition, kept by the named sets
  // The subsets of "Blocks" once blocks are joined: name and first character of each.
  std::vector<std::string> blockNames;
  std::vector<uint32_t> blockFirstChar;
  std::vector<std::string> characterNames;  // empty when none
  std::vector<uint32_t> charStatus;
  std::vector<void *> userTypes;
  std::vector<char> stateStringStore;
  std::vector<const char *> stateStrings;
  std::vector<uint8_t> observedStateCounts;
  std::vector<uint64_t> observedStateMasks;
  std::vector<CharacterWeight> weights;
  std::vector<CharacterWeight> savedWeights;
  void *parsimonyData = nullptr;
  void *quartetData = nullptr;
  Set *excludedChars = nullptr;
  Set *eliminatedChars = nullptr;
  Set *charWorkSetA = nullptr, *charWorkSetB = nullptr;
  Set *charListSet = nullptr;
  TreeBuffer *treeBuffer = nullptr;  // the trees in memory, owned by the tree code
  // The species assignment of the species-tree code: the tip labels of species trees (one name
  // per subset of the partition in force), that partition and the species holding outgroup
  // taxa. The list and the set are owned and released with the record.
  StringList *speciesNames = nullptr;
  const NamedSet *speciesPartition = nullptr;
  std::string speciesPartitionName;  // the partition's name, kept should the set be redefined
  Set *outgroupSpecies = nullptr;
  std::vector<EquateMacro> equateList;
  std::string equateSymbols;
  uint32_t dataType = 0;
  uint32_t maxObservedStates = 0;
  uint8_t missingCellsSeen = 0, multistateCellsSeen = 0, polymorphicCellsSeen = 0, multistateOverTwo = 0;
  uint32_t activeTaxonCount = 0;
  uint32_t taxonCount = 0;
  uint32_t blockTaxonCount = 0;
  uint32_t charCount = 0;
  uint32_t dataFlags = 0;
  uint32_t symbolCount = 0;
  uint32_t labelPosition = 1;
  uint32_t eliminatedCount = 0;
  uint32_t blockCount = 0;
  uint32_t missingSymbol = '?';
  uint32_t missingSymbolOtherCase = 0;
  uint32_t gapSymbol = 0;
  uint32_t matchSymbol = 0;
  int32_t symbolCase = -1;
  int32_t ryCodedCache = -1;
  int32_t charLabelWidth = 0;
  uint8_t dataFlagsValid = 0;
  // The criterion the flags were computed under: gaps and the ancestor read by it.
  int8_t flagsCriterion = -1;
  uint8_t charSummaryValid = 0;
  uint8_t interleaved = 0, transposed = 0, respectCase = 0;
  uint8_t newTaxa = 0, joinCharacters = 0;
  uint8_t charLabelsRead = 0;
  uint8_t allDigitCharLabels = 0, allDigitTaxonLabels = 0;
  uint8_t polymorphicCellsPresent = 0;
  uint8_t allBinary = 0;
  uint8_t compactStorage = 0;

  ~DataSet();
};

// The active record.
DataSet *getActiveDataSet();
DataSet *setActiveDataSet(DataSet *dataSet);  // returns the previous one
DataSet *newDataSet();
uint32_t getStateSymbolCount(const DataSet *ds);
bool hasSomeDeletedTaxa(const DataSet *ds);
bool isNucleotideDataType(uint32_t type);
uint32_t getTaxonNumber(const DataSet *ds, uint32_t activeTaxon);
const char *getTaxonName(const DataSet *ds, uint32_t activeTaxon);
const char *getCharacterName(const DataSet *ds, uint32_t c);
int findStateSymbol(const DataSet *ds, int ch);
void freeTaxonNameLists(DataSet *ds);
void makeActiveTaxonNameList(DataSet *ds, uint32_t activeCount, uint32_t count, const Set *deletedSet);
void resetTaxonOrder(DataSet *ds);
// Rebuilds the active/input-order maps and the active count from the deleted taxa.
void rebuildTaxonMaps(DataSet *ds);
// The name of the partition defining the species of the active data set's species trees, or
// null (the heading of a species tree shown).
const char *speciesPartitionName();

// Cells.
CellCode getCellCode(const DataSet *ds, uint32_t activeTaxon, uint32_t c);
// t < 0 reads the ancestral states.
CellCode getCellCodeOrAncestor(const DataSet *ds, int32_t t, uint32_t c);
// The cells of one character at a time, by active taxon, as getCellCode reads them, for loops
// over every cell: the taxa's rows and the character's column are looked up once.
class CharacterCells {
 public:
  explicit CharacterCells(const DataSet *ds);
  void select(uint32_t c);
  CellCode operator[](uint32_t activeTaxon) const {
    const uint32_t r = rows_[activeTaxon];
    return column_ ? column_[r] : full_ ? full_[r][c_] : missing_;
  }

 private:
  const DataSet *ds_;
  std::vector<uint32_t> rows_;
  const CellCode *column_ = nullptr;  // the compact table's column, or null
  CellCode **full_ = nullptr;         // the full matrix while the character has cells there
  uint32_t c_ = 0;
  CellCode missing_;
};
inline bool isCellGap(CellCode code) { return code == kGapCode; }
inline bool isCellMissingCode(const DataSet *ds, CellCode code) { return code == ds->symbolCount; }
bool isCellMissing(const DataSet *ds, uint32_t activeTaxon, uint32_t c);
bool isCellCodeMissing(const DataSet *ds, CellCode code);  // isCellMissing of a code
bool isCellPolymorphic(const DataSet *ds, int32_t activeTaxon, uint32_t c);
// The cell was written in parentheses in the matrix, whatever msTaxa says now.
bool wasCellReadAsPolymorphism(const DataSet *ds, uint32_t activeTaxon, uint32_t c);
uint64_t getCellStateMask(const DataSet *ds, uint32_t activeTaxon, uint32_t c, const char *symbols);
// The same for a cell's code already read (no symbol mapping).
uint64_t getCellCodeStateMask(const DataSet *ds, CellCode code);
uint64_t mapStateMask(const DataSet *ds, uint64_t mask, const char *fromSymbols, const char *toSymbols,
                      std::vector<int> *outIndices, const char *indexSymbols);
uint64_t getCodeStateMask(const DataSet *ds, CellCode code);

// Requirements: 0 when met, else the reported error's result.
int requireNucleotideData(const DataSet *ds, const char *command);
int requireProteinData(const DataSet *ds, const char *command);
int requireMolecularData(const DataSet *ds, const char *command);
int forbidDeletedTaxa(const DataSet *ds, const char *operation);

// Invalidation of derived data.
void markDataChanged(DataSet *ds);
void markTaxaChanged(DataSet *ds);
int initDataFlags(DataSet *ds);
// The data flags are computed and hold for the current criterion.
bool areDataFlagsCurrent(const DataSet *ds);

// Storage.
int allocateCharacterArrays(DataSet *ds);
void freeCharacterArrays(DataSet *ds);
int allocateStateSetTables(DataSet *ds, uint32_t spare);
int allocateMatrixStorage(DataSet *ds, DataSet *donor, bool withCharacterArrays);
DataSet *freeMatrixStorage(DataSet *ds, bool freeRecord);
void setCellCode(DataSet *ds, uint32_t row, uint32_t c, CellCode code);  // full storage

// Column tables.
ColumnPatternTable *newColumnPatternTable(uint32_t height, uint32_t charCount);
ColumnItem *addColumnPattern(ColumnPatternTable *table, const uint8_t *column, uint32_t c);
// The prefix-sharing store of one cell while a matrix is read row by row.
int addCompactCellToTable(ColumnPatternTable *table, uint32_t row, uint32_t c, CellCode code);
// The same, the usual cell taken in line: the next row of the item that holds the character's
// column so far (alone, or with characters whose cell of this row is still to come, which then
// share the row or leave the item).
inline int addCompactCell(ColumnPatternTable *table, uint32_t row, uint32_t c, CellCode code) {
  ColumnItem *item = table->nodeOfChar[c];
  if (item == nullptr || item->rows != row) return addCompactCellToTable(table, row, c, code);
  item->bytes[row] = code;
  item->rows = row + 1;
  return 0;
}
int finishColumnPatternTable(ColumnPatternTable *table, const DataSet *ds);
uint32_t getPatternCount(const ColumnPatternTable *t);
uint8_t *const *getPatternColumns(const ColumnPatternTable *t);
uint32_t getColumnIndexOfCharacter(const ColumnPatternTable *t, uint32_t c);
const PtnList *getPatternPartition(const ColumnPatternTable *t);
ColumnPatternTable *freeColumnPatternTable(ColumnPatternTable *t);
void freeAnalysisCaches(DataSet *ds);
ColumnPatternTable *getAnalysisPatternTable(DataSet *ds, bool withAncestor, bool cachedOnly);

// The last NTax and NChar values given by a Dimensions command (-1 when forgotten).
int32_t getLastNTax();
int32_t getLastNChar();
void setLastDimensions(int32_t ntax, int32_t nchar);
// The active data set record as at start-up, except the data set itself (between tests).
void resetActiveDataRecord();

int clearDataCommandBody();
