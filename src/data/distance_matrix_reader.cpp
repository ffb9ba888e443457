// The Matrix and DistanceWts commands of DISTANCES blocks. Rows are read in the order they
// come and matched to taxa by their labels, so a matrix whose rows are in another order
// than the taxa still lands on the right pairs; without labels rows follow the taxa.
#include "data/distance_matrix_reader.h"

#include "data/distance_matrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "data/analysis_services.h"
#include "data/data_events.h"
#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/analysis_preparation.h"
#include "data/data_options.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/labels.h"
#include "data/matrix_reader.h"
#include "data/nexus_data_blocks.h"
#include "lang/nexus_tokenizer.h"

namespace {
constexpr double kValueError = DBL_MAX;
constexpr int kTriangleLower = 0, kTriangleUpper = 1;
constexpr int kLabelsLeft = 1, kLabelsRight = 2;
constexpr int32_t kUserDistance = 0;  // the "user" value of the distance setting
constexpr int kMaxAsymmetryLines = 5;

// The values of one matrix as read: by the position of the row and of the column in the
// input, before the rows are known to belong to which taxa.
struct PositionMatrix {
  uint32_t n;
  std::vector<double> value;
  std::vector<int> decimals;
  std::vector<uint8_t> present;
  explicit PositionMatrix(uint32_t size)
      : n(size), value(size_t(size) * size), decimals(size_t(size) * size), present(size_t(size) * size) {}
  size_t at(uint32_t r, uint32_t c) const { return size_t(r) * n + c; }
};

struct RowReader {
  DataSet *ds;
  bool readingWeights;
  bool full, lower;
  bool withDiagonal;
  int labels;
  uint32_t n;
  PositionMatrix cells;
  std::vector<int32_t> rowTaxon;     // active taxon of each row read
  std::vector<uint8_t> taxonSeen;    // by active taxon
  uint32_t negativeCount = 0;
  uint32_t asymmetryCount = 0;
  double largest = 0.0;
  int mostDecimals = 0;

  RowReader(DataSet *dataSet, bool weights, uint32_t size)
      : ds(dataSet), readingWeights(weights), full(dataOptions.triangle == 2),
        lower(dataOptions.triangle == kTriangleLower), withDiagonal(dataOptions.diagonal != 0),
        labels(static_cast<int>(dataSet->labelPosition)), n(size), cells(size), rowTaxon(size, -1),
        taxonSeen(size, 0) {}
};

// The input-order taxon of active row r, for matching its label.
uint32_t inputTaxonOfActive(const DataSet *ds, uint32_t r) {
  const TaxaPart *taxa = ds->taxa.get();
  return taxa != nullptr && r < taxa->activeToTaxon.size() ? taxa->activeToTaxon[r] : r;
}

// Reads the label of row r and finds the active taxon it names; 0 ok, 1 error.
int readLabelOfRow(RowReader &reader, uint32_t r) {
  DataSet *ds = reader.ds;
  // Distances are not kept in the compact columns of the cells, so rows may come in any order
  // whatever the storage of the character matrix.
  uint8_t compact = ds->compactStorage;
  ds->compactStorage = 0;
  int64_t taxon = readRowLabel(ds, inputTaxonOfActive(ds, r), !reader.readingWeights, true, true, nullptr);
  ds->compactStorage = compact;
  if (taxon < 0) return 1;
  const TaxaPart *taxa = ds->taxa.get();
  const char *label =
      taxa != nullptr && uint32_t(taxon) < taxa->taxonNames.size() ? taxa->taxonNames[taxon].c_str() : "";
  if (taxa != nullptr && taxa->deletedTaxa != nullptr && isSetMember(taxa->deletedTaxa, uint32_t(taxon)))
    return printHooks.error(306, "Unrecognized taxon identifier: \"%s\"\tThe taxon has been deleted; "
                                 "restore it before reading a distance matrix that includes it.",
                            label);
  uint32_t active = taxa != nullptr && uint32_t(taxon) < taxa->taxonToActive.size()
                        ? taxa->taxonToActive[taxon]
                        : uint32_t(taxon);
  if (active >= reader.n || reader.taxonSeen[active])
    return printHooks.error(307, "Taxon \"%s\" has already been encountered in the current block.\tThis "
                                 "usually indicates a problem earlier in the file, such as a missing row "
                                 "in a previous interleaved block.",
                            label);
  reader.taxonSeen[active] = 1;
  reader.rowTaxon[r] = static_cast<int32_t>(active);
  return 0;
}

void noteAsymmetry(RowReader &reader, uint32_t r, uint32_t c, double newValue, double storedValue) {
  if (reader.asymmetryCount == 0) printHooks.warning(343, "Distance matrix is not symmetric:");
  reader.asymmetryCount++;
  uint32_t ti = uint32_t(reader.rowTaxon[r]) + 1, tj = uint32_t(reader.rowTaxon[c]) + 1;
  if (reader.asymmetryCount <= kMaxAsymmetryLines)
    printHooks.print("   d(%u,%u)=%.9f, d(%u,%u)=%.9f\n", ti, tj, newValue, tj, ti, storedValue);
  else if (reader.asymmetryCount == kMaxAsymmetryLines + 1)
    printHooks.print("   (additional warnings suppressed)\n");
}

// Once row r's taxon is known: in a full matrix, each pair read twice is compared and
// replaced by the mean of the two values.
void settleFullRow(RowReader &reader, uint32_t r) {
  PositionMatrix &m = reader.cells;
  for (uint32_t c = 0; c < r; c++) {
    double now = m.value[m.at(r, c)], before = m.value[m.at(c, r)];
    if (now == before) continue;
    noteAsymmetry(reader, r, c, now, before);
    double mean = (now + before) / 2.0;
    int decimals = std::max(m.decimals[m.at(r, c)], m.decimals[m.at(c, r)]) + 1;
    m.value[m.at(r, c)] = m.value[m.at(c, r)] = mean;
    m.decimals[m.at(r, c)] = m.decimals[m.at(c, r)] = decimals;
    reader.mostDecimals = std::max(reader.mostDecimals, decimals);
  }
}

int readRowValues(RowReader &reader, uint32_t r) {
  uint32_t first = reader.full ? 0 : (reader.lower ? 0 : r);
  uint32_t last = reader.full ? reader.n - 1 : (reader.lower ? r : reader.n - 1);
  PositionMatrix &m = reader.cells;
  for (uint32_t c = first; c <= last; c++) {
    bool diagonal = c == r;
    if (diagonal && !reader.full && !reader.withDiagonal) continue;
    char token[kDistanceValueLength + 1];
    int decimals = 0;
    double x = readDistanceValue(getNumberPunctuation(), diagonal, token, sizeof token, &decimals);
    if (x == kValueError) return 1;
    if (diagonal) continue;
    if (x < 0.0) {
      reader.negativeCount++;
      x = 0.0;
    }
    m.value[m.at(r, c)] = x;
    m.decimals[m.at(r, c)] = decimals;
    m.present[m.at(r, c)] = 1;
    reader.largest = std::max(reader.largest, x);
    reader.mostDecimals = std::max(reader.mostDecimals, decimals);
  }
  return 0;
}

// Moves the values from their input positions to the pairs of taxa they belong to.
void storeByTaxa(RowReader &reader, DistanceMatrix *matrix) {
  const PositionMatrix &m = reader.cells;
  for (uint32_t r = 0; r < reader.n; r++) {
    uint32_t i = uint32_t(reader.rowTaxon[r]);
    if (reader.readingWeights) matrix->weightAt(i, i) = 0.0;
    else matrix->at(i, i) = 0.0;
    for (uint32_t c = 0; c < reader.n; c++) {
      if (c == r || !m.present[m.at(r, c)]) continue;
      uint32_t j = uint32_t(reader.rowTaxon[c]);
      if (reader.readingWeights) matrix->weightAt(i, j) = m.value[m.at(r, c)];
      else matrix->at(i, j) = m.value[m.at(r, c)];
    }
  }
}

void setDistanceCriterion() {
  if (currentCriterion() == kDistanceCriterion) return;
  analysisServices().switchCriterion(kDistanceCriterion);
  printHooks.print("\nOptimality criterion set to distance.\n");
}
} // namespace

int reportInvalidDistanceValue(const char *text) {
  return printHooks.error(341, "Invalid distance value: %s\tThis error often arises because the matrix format "
                               "has been specified incorrectly (e.g., lower triangular, lower triangular with "
                               "diagonal, or full).  Also make sure that the number of taxa was specified "
                               "correctly for Phylip and relaxed Phylip formats.",
                          text);
}

double readDistanceValue(const char *punctuation, bool isDiagonal, char *buffer, size_t bufferSize,
                         int *decimals) {
  *decimals = 0;
  if (readToken(buffer, static_cast<int>(bufferSize), nullptr, punctuation, nullptr, false) < 0)
    return kValueError;
  if (isSemicolonToken(buffer)) {
    printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that "
                          "the number of items supplied for a list is correct).");
    return kValueError;
  }
  if (isDiagonal) return 0.0;
  double x = 0.0;
  if (parseReal(buffer, &x) != 0) {
    reportInvalidDistanceValue(buffer);
    return kValueError;
  }
  *decimals = decimalsInText(buffer);
  return x;
}

int readDistanceRows(DataSet *ds, DistanceMatrix *matrix, bool readingWeights) {
  RowReader reader(ds, readingWeights, ds->activeTaxonCount);
  // Row labels name taxa, whatever label commands came before in the block.
  if (DataBlockContext *context = getDataBlockContext()) context->readingTaxonNames = 1;
  for (uint32_t r = 0; r < reader.n; r++) {
    if (reader.labels == kLabelsLeft && readLabelOfRow(reader, r) != 0) return 1;
    if (reader.labels != kLabelsLeft && reader.labels != kLabelsRight) {
      reader.rowTaxon[r] = static_cast<int32_t>(r);
      reader.taxonSeen[r] = 1;
    }
    if (readRowValues(reader, r) != 0) return 1;
    if (reader.labels == kLabelsRight && readLabelOfRow(reader, r) != 0) return 1;
    if (reader.full) settleFullRow(reader, r);
  }
  int c = nextNonBlankChar(nullptr);
  if (c != ';')
    return printHooks.error(344, "Expecting semicolon at end of distance matrix. Make sure 'NTax' is "
                                 "specified correctly.");
  if (reader.asymmetryCount > 0) requestBlankLine();
  storeByTaxa(reader, matrix);
  if (readingWeights) return 0;
  if (reader.negativeCount > 0)
    printHooks.warning(342, "%u negative distances were reset to zero.\n", reader.negativeCount);
  matrix->decimals = reader.mostDecimals;
  matrix->largest = reader.largest;
  return 0;
}

// The rows are read into a new matrix, which replaces the user's only when the whole
// matrix was read: a broken block leaves the previous matrix as it was.
int readDistanceMatrix(DataSet *ds) {
  // Each row holds at least its label or one value per pair on one side of the diagonal.
  uint64_t n = ds->activeTaxonCount;
  if (checkMatrixFitsInput(n * (n - (n > 0)) / 2 + n, "distance matrix")) return 1;
  DistanceMatrix *matrix = nullptr;
  if (ensureDistanceMatrix(&matrix, ds->activeTaxonCount) == nullptr) return 1;
  if (DataBlockContext *context = getDataBlockContext()) context->matrixRead = 1;
  int rc = prepareAnalysis(kCurrentCriterion, 0, true);
  if (rc == 0) {
    showStatusText("Reading distance matrix...");
    rc = readDistanceRows(ds, matrix, false);
    clearStatusText();
  }
  if (rc != 0) {
    freeDistanceMatrix(matrix);
    return rc;
  }
  DistanceMatrix *&user = userDistanceMatrix();
  // The matrix in force before the block is kept until the block ends, so that a block that
  // fails after its Matrix command leaves the user's distances as they were.
  DataBlockContext *context = getDataBlockContext();
  if (context && !context->userMatrixReplaced) {
    context->replacedUserMatrix = user;
    context->userMatrixReplaced = 1;
  } else {
    freeDistanceMatrix(user);
  }
  user = matrix;
  printHooks.print("Distance matrix read and stored\n");
  markMatrixRead(ds, false, true);
  matrix->computed = false;
  dataEvents().userDistancesRead.announce();
  setDistanceCriterion();
  return 0;
}

int readDistanceWeights(DataSet *ds) {
  DistanceMatrix *&user = userDistanceMatrix();
  int rc = 0;
  // The weights are those of the matrix of the same block, never of one an earlier block left.
  const DataBlockContext *context = getDataBlockContext();
  if (user == nullptr || (context && !context->matrixRead))
    rc = printHooks.error(0, "User-supplied weights must follow a distance matrix.\tDefine a distance "
                             "matrix via a 'Matrix' command in the Distances block.");
  else if (user->hasWeights())
    rc = printHooks.error(0, "Only one weight matrix is allowed per distances block.");
  if (rc == 0) {
    try {
      user->weights.assign(user->values.size(), 0.0);
    } catch (const std::bad_alloc &) {
      reportAllocationFailure();
      rc = 1;
    }
  }
  // The matrix stays: the failed block puts back the one in force before it.
  if (rc != 0) return 1;
  showStatusText("Reading distance weights...");
  rc = readDistanceRows(ds, user, true);
  clearStatusText();
  if (rc != 0) {
    user->weights.clear();  // no half-read weights: the matrix stays without any
    return 1;
  }
  printHooks.print("User-supplied distance weights stored\n");
  return 0;
}
