// The showDist and saveDist commands: the distance matrix of the active taxa under the current
// settings shown as a table (or, for character differences, the total and mean differences
// side by side), or written to a file in one of five forms.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/character_status.h"
#include "data/data_export.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "data/pairwise_matrix.h"
#include "distance/distance_calculation.h"
#include "distance/distance_commands.h"
#include "distance/distance_matrix_display.h"
#include "distance/distance_options.h"
#include "distance/distance_settings_report.h"
#include "distance/distance_types.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

enum SaveDistFormat : int32_t { kOneColumn = 0, kTabText = 1, kNexusForm = 2, kPhylipForm = 3, kRelPhylipForm = 4 };
enum SaveDistTriangle : int32_t { kLower = 0, kUpper = 1, kBoth = 2 };
const char *const kSaveDistExtensions[] = {".txt", ".txt", ".nxd", ".phy", ".phy"};

OutputFileName saveDistFile;

const char *currentSaveDistExtension() {
  const int32_t f = distanceOptions.saveDistFormat;
  return kSaveDistExtensions[f >= kOneColumn && f <= kRelPhylipForm ? f : kOneColumn];
}

// Some included cell of an active taxon is missing or a gap.
bool hasMissingIncludedCells(const DataSet *ds) {
  for (uint32_t c = 0; c < ds->charCount; c++) {
    const uint32_t status = c < ds->charStatus.size() ? ds->charStatus[c] : 0;
    if (status & (kCharExcluded | kCharEliminated)) continue;
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      const CellCode code = getCellCode(ds, t, c);
      if (code == kGapCode || isCellMissingCode(ds, code)) return true;
    }
  }
  return false;
}

// The total and mean character differences of every pair in one table, the totals below the
// diagonal and the means above. 0, 1 or 2 (interrupted).
int showCharacterDifferences(DataSet *ds) {
  DistanceMatrix total, mean;
  if (computeDistanceMatrix(ds, kDistanceTotal, false, true, total) ||
      computeDistanceMatrix(ds, kDistanceMean, false, true, mean))
    return isInterruptPending() ? 2 : 1;
  const uint32_t n = total.taxonCount;
  std::vector<double> square(size_t(n) * n, 0.0);
  std::vector<uint32_t> taxa(n);
  const int weightDecimals = characterWeightDecimals(ds);
  int width = static_cast<int>(std::to_string(n).size());
  for (uint32_t i = 0; i < n; i++) {
    taxa[i] = i;
    for (uint32_t j = 0; j < i; j++) {
      const double t = total.at(i, j), m = mean.at(i, j);
      square[size_t(i) * n + j] = t;
      // A pair without a shared site has no mean: 0, its total marking the pair.
      square[size_t(j) * n + i] = t == 0 && std::signbit(t) ? 0.0 : m;
      width = std::max({width, printWidthOfFixed(weightDecimals, t), printWidthOfFixed(5, m)});
    }
  }
  if (total.noSharedCount) {
    reportNoSharedSites(ds, total.noSharedCount, total.firstNoShared);
    width++;
  }
  PairwiseMatrixLayout how;
  how.layout = kBothTriangles;
  how.title = "Pairwise distances between taxa";
  how.belowLabel = "Total character differences";
  how.aboveLabel = hasMissingIncludedCells(ds) ? "Mean character differences (adjusted for missing data)"
                                       : "Mean character differences";
  how.columnWidth = width + 1;
  how.decimals = 5;
  how.belowDecimals = weightDecimals;
  return printPairwiseMatrix(ds, square.data(), n, taxa.data(), how);
}

// Writes one value of a file (the undefined ones as an asterisk when asked): "%.*f" in width
// (0: no width), a pair without a shared site as 0.
void writeValue(const DistanceMatrix &m, double value, int decimals, int width) {
  const bool undefined = m.undefinedCount != 0 && value == m.largest &&
                         (m.ratios || distanceOptions.saveDistUndefined == 1);
  if (undefined) {
    if (width) writeOutputFileFormatted("%*c", width, '*');
    else writeOutputFileText("*");
    return;
  }
  writeOutputFileFormatted("%*.*f", width, decimals, std::fabs(value) == 0 ? 0.0 : value);
}

// Whether row i writes column c under the triangle setting (diagonal in both always, in a
// single triangle only when asked); blank (a left-hand cell of the upper triangle) otherwise
// when the row reaches it.
bool writesCell(uint32_t i, uint32_t c, int32_t triangle, bool diagonal) {
  if (triangle == kBoth) return true;
  if (c == i) return diagonal;
  return triangle == kLower ? c < i : c > i;
}

int writeDistanceFile(const DistanceMatrix &m, DataSet *ds, int decimals) {
  const uint32_t n = m.taxonCount;
  const int32_t format = distanceOptions.saveDistFormat, triangle = distanceOptions.saveDistTriangle;
  const bool phylipForm = format == kPhylipForm || format == kRelPhylipForm;
  // PHYLIP's single triangles never hold the diagonal.
  const bool diagonal = triangle == kBoth || (distanceOptions.saveDistDiagonal && !phylipForm);
  const uint32_t firstColumn = triangle == kUpper && !diagonal ? 1 : 0;
  auto value = [&](uint32_t i, uint32_t c) { return i == c ? 0.0 : m.at(i, c); };
  std::vector<std::string> labels(n);
  size_t longest = 0;
  for (uint32_t i = 0; i < n; i++) {
    char text[512];
    const char *name = getTaxonName(ds, i);
    if (format == kNexusForm) labels[i] = quoteNexusName(name, text, sizeof text);
    else if (format == kPhylipForm) labels[i] = formatPhylipTreeName(name, text, sizeof text);
    else if (format == kRelPhylipForm) labels[i] = formatRelaxedPhylipTreeName(name, text, sizeof text);
    else labels[i] = name;
    longest = std::max(longest, labels[i].size());
  }
  if (format == kOneColumn) {
    for (uint32_t i = 1; i < n; i++)
      for (uint32_t j = 0; j < i; j++) {
        writeOutputFileFormatted("%s\t%s\t", labels[i].c_str(), labels[j].c_str());
        writeValue(m, value(i, j), decimals, 0);
        writeOutputFileNewline();
      }
    return 0;
  }
  if (format == kTabText) {
    for (uint32_t c = firstColumn; c < n; c++) writeOutputFileFormatted("\t%s", labels[c].c_str());
    writeOutputFileNewline();
    for (uint32_t i = 0; i < n; i++) {
      writeOutputFileText(labels[i].c_str());
      for (uint32_t c = firstColumn; c < n; c++) {
        if (writesCell(i, c, triangle, diagonal)) {
          writeOutputFileText("\t");
          writeValue(m, value(i, c), decimals, 0);
        } else if (triangle == kUpper) {
          writeOutputFileText("\t");
        }
      }
      writeOutputFileNewline();
    }
    return 0;
  }
  const int width = printWidthOfFixed(decimals, m.largest) + 2;
  const int labelField = static_cast<int>(format == kPhylipForm ? 10 : longest) + 4;
  if (format == kNexusForm) {
    writeNexusHeaderIfEmpty();
    // The settings are written in the indented mode (the lines indented by 2, "\b" dropped),
    // which notes line starts only while it is on.
    setOutputWriterIndentMode(1);
    writeOutputFileFormatted("\n[Distance matrix saved %s]\n[!\n", currentTimeText().c_str());
    changeIndent(2);
    printDistanceSettings(false, false, true, ds, writeOutputFileFormatted);
    changeIndent(-2);
    writeOutputFileText("]\n");
    setOutputWriterIndentMode(0);
    writeOutputFileFormatted("\nBegin taxa;\n\tDimensions ntax=%u;\n\tTaxlabels\n", n);
    for (uint32_t i = 0; i < n; i++) writeOutputFileFormatted("\t\t%s\n", labels[i].c_str());
    writeOutputFileFormatted("\t\t;\nEnd;\n\nBegin distances;\n\tFormat triangle=%s labels",
                             triangle == kLower ? "lower" : triangle == kUpper ? "upper" : "both");
    if (triangle != kBoth) writeOutputFileFormatted("%sdiagonal", diagonal ? " " : " no");
    writeOutputFileText(";\n\tMatrix\n");
  } else {
    writeOutputFileFormatted("%u\n", n);
  }
  for (uint32_t i = 0; i < n; i++) {
    // The last row of an upper triangle without its diagonal holds no value: PHYLIP's forms
    // leave it out, a NEXUS matrix keeps its label (every taxon's row is read back).
    if (triangle == kUpper && !diagonal && i + 1 == n && format != kNexusForm) break;
    writeOutputFileFormatted("%-*s", labelField, labels[i].c_str());
    for (uint32_t c = firstColumn; c < n; c++) {
      if (writesCell(i, c, triangle, diagonal)) writeValue(m, value(i, c), decimals, width);
      else if (triangle == kUpper) writeOutputFileFormatted("%*s", width, "");
    }
    writeOutputFileNewline();
  }
  if (format == kNexusForm) writeOutputFileText("\t;\nEnd;\n");
  return 0;
}

} // namespace

int showDistCommand() {
  if (prepareAnalysis(kDistanceCriterion, 0, true) != 0) return 1;
  if (!areCommandArgumentsPreset() && expectSemicolon() != 0) return 1;
  DataSet *ds = getActiveDataSet();
  if (!ds) return 1;
  const bool characters = (ds->dataFlags & kDataCharacters) != 0;
  const int32_t type = characters ? resolveDistanceType(kDistanceCurrent) : kDistanceUser;
  if (validateDistanceType(type, false, ds) != 0) return 1;
  if (type == kDistanceTotal || type == kDistanceMean)
    return requireIncludedCharacters(ds) != 0 ? 1 : showCharacterDifferences(ds);
  if (type == kDistanceUser && !userDistanceMatrix()) return 0;
  if (characters && type != kDistanceUser && prepareDistanceData(ds) != 0) return 1;
  DistanceMatrix m;
  if (computeDistanceMatrix(ds, type, false, false, m) != 0) return isInterruptPending() ? 2 : 1;
  return printDistanceMatrix(m, ds);
}

void registerSaveDistFileName() { registerDataOutputFileName(&saveDistFile); }

int saveDistFileOptionHandler(int operation, OptionDescriptor *option, void *place) {
  option->variable = &saveDistFile;
  if (operation == OptionParse || operation == OptionValueText)
    setOutputFileExtension(&saveDistFile, currentSaveDistExtension());
  return outputFileOptionHandler(operation, option, place);
}

int saveDistCommand() {
  DataSet *ds = getActiveDataSet();
  if (!ds) return 1;
  const bool characters = (ds->dataFlags & kDataCharacters) != 0;
  const int32_t type = characters ? resolveDistanceType(kDistanceCurrent) : kDistanceUser;
  if (validateDistanceType(type, false, ds) != 0) return 1;
  char before[kFileNameSize];
  if (prepareOutputFileName(&saveDistFile, currentSaveDistExtension(), false, before, sizeof before) != 0) return 1;
  interpOptions.replace = interpOptions.append = 0;
  if (parseOptionsToSemicolon(kSaveDistOptions) != 0) return 1;
  noteOutputFileNameGiven(&saveDistFile, currentSaveDistExtension(), before);
  const std::string path = saveDistFile.path ? saveDistFile.path : "";
  // A default name is made afresh next time (the data file or format may have changed).
  if (saveDistFile.defaultGenerated && saveDistFile.path) saveDistFile.path[0] = '\0';
  if (characters && type != kDistanceUser && prepareDistanceData(ds) != 0) return 1;
  DistanceMatrix m;
  if (computeDistanceMatrix(ds, type, false, false, m) != 0) return isInterruptPending() ? 2 : 1;
  OutputFileWriter *writer = openOutputFileWriter(path.c_str(), interpOptions.replace, interpOptions.append);
  if (!writer) return 1;
  showStatusText("Saving distance matrix...");
  int decimals = 0;
  distanceColumnWidth(m, ds, distanceOptions.saveDistDecimals, &decimals);
  OutputFileWriter *previous = setCurrentOutputWriter(writer);
  writeDistanceFile(m, ds, decimals);
  setCurrentOutputWriter(previous);
  clearStatusText();
  if (closeOutputFileWriter(writer) != 0) return 1;
  char shown[kFileNameSize];
  shortenPathForDisplay(path.c_str(), shown, sizeof shown);
  printHooks.print("\n%s written to file \"%s\"\n", distanceMatrixTitle(m, ds).c_str(), shown);
  return 0;
}
