// The dscores command: the trees in memory scored under the distance criterion, with the fit
// statistics %SD and g%SD, written to the console as a table and optionally to a score file,
// a design-matrix file and a file of the expected (patristic) distances of each tree.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/data_export.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "distance/distance_calculation.h"
#include "distance/distance_commands.h"
#include "distance/distance_options.h"
#include "distance/distance_settings_report.h"
#include "distance/distance_tree_score.h"
#include "distance/distance_types.h"
#include "distance/dscores_plot.h"
#include "distance/dscores_statistics.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/trees_in_memory.h"

namespace {

// Scores the chosen trees in memory and reports the results. The command parses the tree list and
// options, opens the output files and prepares the scoring state; runDscores then loads and scores
// one tree at a time, writing its design and expected-distance blocks at once because the state
// describes only the tree last scored. The scores are collected instead, so that they can be
// sorted before the score file and console table are written. The writers send their text to
// whichever output writer is current, so the caller must set it before calling them and reset it
// after. This list stays remembered between runs of the command.
Set *dscoresTreeList = nullptr;

// One scored tree.
struct TreeScore {
  uint32_t number = 0;
  double value = 0;    // the objective
  // Under the other objectives it repeats value, so under minimum evolution it is a tree length
  // and no fit statistics are made from it.
  double lsValue = 0;  // under BME, the least-squares value of the fitted lengths
  SdStatistics sd;
};

// The three output files: put in place by close(), dropped when the command ends before it.
struct DscoresFiles {
  OutputFileWriter *score = nullptr, *design = nullptr, *expected = nullptr;
  // Which files were closed whole (a file that failed is reported by the close).
  bool scoreWritten = false, designWritten = false, expectedWritten = false;
  // Goes on to the remaining files after one fails to close, and returns nonzero if any did. Each
  // pointer is nulled once closed, so the destructor does not discard a file already put in place.
  int close() {
    setCurrentOutputWriter(nullptr);
    int rc = 0;
    for (auto [w, written] : {std::pair{&score, &scoreWritten}, std::pair{&design, &designWritten},
                              std::pair{&expected, &expectedWritten}})
      if (*w) {
        const int closed = closeOutputFileWriter(*w);
        *written = closed == 0;
        rc |= closed;
        *w = nullptr;
      }
    return rc;
  }
  // A run that fails or stops before its files are closed leaves every file as it was.
  ~DscoresFiles() {
    // The current writer may still be one of the files about to be discarded when a run stops
    // midway, so it is unset first.
    setCurrentOutputWriter(nullptr);
    for (OutputFileWriter *w : {score, design, expected}) discardOutputFileWriter(w);
  }
};

// Minimum evolution has no %SD columns: the header, the lines, the table and the computation
// itself must agree on this test, or columns would shift or show default values.
bool statisticsShown() { return distanceOptions.objective != kObjectiveME; }

std::string fixed(double value, int decimals) {
  char text[64];
  // A text longer than 63 characters is cut by snprintf rather than overrunning the buffer.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A %SD value, "-" when no degrees of freedom are left.
std::string sdText(const SdStatistics &sd, double value, int decimals) {
  // The value is passed apart from sd because callers also give ratios such as sd / iblp, which
  // are just as undefined without degrees of freedom.
  return sd.defined ? fixed(value, decimals) : std::string("-");
}

// A least-squares value, shown as 0 when the fit is perfect but for rounding.
double shownValue(const TreeScore &s, double value) {
  // Both tests are needed, since tiny distances give a tiny sum even when the fit is poor: 3e-9
  // with a %SD of 0.00002 shows as 0, but with a %SD of 0.5 it is kept. Only the console table
  // uses this; the score file gets the unchanged value.
  return value < 1e-8 && s.sd.sd < 1e-4 ? 0.0 : value;
}

// The titles must keep the order and number of the fields that writeScoreFileLine writes under the
// same settings.
void writeScoreFileHeader(bool weighted) {
  writeOutputFileText("Tree\t");
  const int32_t objective = distanceOptions.objective;
  if (objective == kObjectiveBalancedME) writeOutputFileText("BME-score\tWtdSS");
  else if (objective == kObjectiveME) writeOutputFileText("ME-score");
  else writeOutputFileText(weighted ? "WtdSS" : "SS");
  if (statisticsShown()) {
    writeOutputFileText("\t%SD\tg%SD");
    if (distanceOptions.lsDetails) writeOutputFileText("\tk\tmean_D\tgeo_mean_D\tmean_W\tgeo_mean_W\tIBLP\ti%SD\tig%SD");
  }
  writeOutputFileNewline();
}

void writeScoreFileLine(const TreeScore &s) {
  const int p = distanceOptions.precision;
  // Scores get at least six decimals whatever the precision setting, so 4 gives six and 8 gives
  // eight; the statistics below follow the setting as it is.
  writeOutputFileFormatted("%u\t%s", s.number, fixed(s.value, std::max(p, 6)).c_str());
  if (distanceOptions.objective == kObjectiveBalancedME) writeOutputFileFormatted("\t%s", fixed(s.lsValue, std::max(p, 6)).c_str());
  if (statisticsShown()) {
    writeOutputFileFormatted("\t%s\t%s", sdText(s.sd, s.sd.sd, p).c_str(), sdText(s.sd, s.sd.gsd, p).c_str());
    if (distanceOptions.lsDetails) {
      writeOutputFileFormatted("\t%d", s.sd.k);
      for (double v : {s.sd.meanD, s.sd.geoMeanD, s.sd.meanW, s.sd.geoMeanW, s.sd.iblp})
        writeOutputFileFormatted("\t%s", fixed(v, p).c_str());
      // The test keeps the ratios from dividing by zero. The two dashes written otherwise hold the
      // line to the same number of columns as the header.
      if (s.sd.iblp > 0 && s.sd.defined)
        writeOutputFileFormatted("\t%s\t%s", fixed(s.sd.sd / s.sd.iblp, p).c_str(), fixed(s.sd.gsd / s.sd.iblp, p).c_str());
      else
        writeOutputFileText("\t-\t-");
    }
  }
  writeOutputFileNewline();
}

// The table of scores on the console, in blocks of as many trees as the width takes.
void printScoreTable(const std::vector<TreeScore> &scores, bool weighted) {
  const int p = distanceOptions.precision;
  // Needs at least one score, which the command checks before calling.
  double low = scores.front().value, high = low;
  uint32_t largest = 0;
  for (const TreeScore &s : scores) {
    low = std::min(low, s.value);
    high = std::max(high, s.value);
    largest = std::max(largest, s.number);
  }
  // Formatting the lowest and highest score is enough, because the longest text, minus sign
  // included, comes from one end of the range.
  size_t widest = std::max({fixed(low, p).size(), fixed(high, p).size(), size_t(p), std::to_string(largest).size()});
  // The statistics rows may hold wider numbers than the scores (i%SD above 100, say): the
  // columns take them too rather than run into each other.
  if (statisticsShown())
    for (const TreeScore &s : scores) {
      // Without a positive IBLP the ratio rows print a dash, so 0.0 is measured in their place and
      // nothing is divided by zero.
      const bool ratios = distanceOptions.lsDetails && s.sd.iblp > 0;
      for (double v : {s.sd.sd, s.sd.gsd, ratios ? s.sd.sd / s.sd.iblp : 0.0, ratios ? s.sd.gsd / s.sd.iblp : 0.0})
        widest = std::max(widest, fixed(v, p).size());
    }
  const int width = static_cast<int>(widest) + 2;
  // The 10 is the width of the label column. With an output width of 80 and a widest text of 7,
  // columns are 9 wide and (80 - 10) / 9 gives 7 trees a block. At least one tree is put in a
  // block, even on a narrower console; a step of 0 would never end the loop below.
  const int perBlock = std::max(1, (getOutputWidth() - 10) / width);
  const int32_t objective = distanceOptions.objective;
  const bool leastSquares = objective == kObjectiveLeastSquares;
  printHooks.print("\nDistance scores for trees in memory:\n");
  for (size_t first = 0; first < scores.size(); first += static_cast<size_t>(perBlock)) {
    const size_t last = std::min(scores.size(), first + static_cast<size_t>(perBlock));
    printHooks.print("\nTree #    ");
    for (size_t i = first; i < last; i++) printHooks.print("%*u", width, scores[i].number);
    printHooks.print("\n%s\n", std::string(10 + size_t(width) * (last - first), '-').c_str());
    // Prints one labelled line over the trees of the current block; valueOf turns a tree's score
    // into its cell text, right-aligned to the shared width.
    auto row = [&](const char *label, auto valueOf) {
      printHooks.print("%-10s", label);
      for (size_t i = first; i < last; i++) printHooks.print("%*s", width, valueOf(scores[i]).c_str());
      printHooks.print("\n");
    };
    const char *valueLabel = objective == kObjectiveBalancedME ? "BME-score"
                             : objective == kObjectiveME       ? "ME-score"
                             : weighted                        ? "Wtd. SS"
                                                               : "SS";
    // Rounding to 0 applies to a sum of squares only; a minimum evolution score is a tree length
    // and is printed as it is.
    row(valueLabel, [&](const TreeScore &s) { return fixed(leastSquares ? shownValue(s, s.value) : s.value, p); });
    if (objective == kObjectiveBalancedME) row("Wtd. SS", [&](const TreeScore &s) { return fixed(shownValue(s, s.lsValue), p); });
    // Ends this block, not the table: the loop goes on with the next trees.
    if (!statisticsShown()) continue;
    row("%SD", [&](const TreeScore &s) { return sdText(s.sd, s.sd.sd, p); });
    row("g%SD", [&](const TreeScore &s) { return sdText(s.sd, s.sd.gsd, p); });
    if (!distanceOptions.lsDetails) continue;
    row("k", [&](const TreeScore &s) { return std::to_string(s.sd.k); });
    row("aD", [&](const TreeScore &s) { return fixed(s.sd.meanD, p); });
    row("gD", [&](const TreeScore &s) { return fixed(s.sd.geoMeanD, p); });
    row("aW", [&](const TreeScore &s) { return fixed(s.sd.meanW, p); });
    row("gW", [&](const TreeScore &s) { return fixed(s.sd.geoMeanW, p); });
    row("IBLP", [&](const TreeScore &s) { return fixed(s.sd.iblp, p); });
    row("i%SD", [&](const TreeScore &s) { return s.sd.iblp > 0 ? sdText(s.sd, s.sd.sd / s.sd.iblp, p) : std::string("-"); });
    row("ig%SD", [&](const TreeScore &s) { return s.sd.iblp > 0 ? sdText(s.sd, s.sd.gsd / s.sd.iblp, p) : std::string("-"); });
  }
}

// Taxa of the last scored tree in increasing order, with each one's tip index.
std::vector<std::pair<int32_t, uint32_t>> taxaInOrder(const DistanceScoring &state) {
  std::vector<std::pair<int32_t, uint32_t>> taxa;
  // Pairs are made taxon first so that the plain sort orders by taxon. Tip taxa {4, 0, 2} become
  // (0, 1), (2, 2), (4, 0), the second number being the index to use in tips x tips arrays.
  for (uint32_t i = 0; i < state.tipTaxa.size(); i++) taxa.emplace_back(state.tipTaxa[i], i);
  std::sort(taxa.begin(), taxa.end());
  return taxa;
}

std::string taxonName(const DataSet *ds, int32_t taxon) {
  const char *name = ds ? getTaxonName(ds, static_cast<uint32_t>(taxon)) : nullptr;
  // Taxa are counted from 0 inside and from 1 in output, so an unnamed taxon 0 is written as 1.
  return name ? name : std::to_string(taxon + 1);
}

void writeExpectedDistances(const DistanceScoring &state, const DataSet *ds, const std::vector<double> &paths) {
  // Rows and columns follow taxon order, while paths is laid out in tip order, so each cell is
  // looked up through the tip indices. With 4 tips, the pair of tips 1 and 3 is at 1 * 4 + 3 = 7.
  const auto taxa = taxaInOrder(state);
  const uint32_t t = state.layout.tips;
  std::vector<std::string> labels;
  size_t longest = 0;
  for (const auto &[taxon, tip] : taxa) {
    char label[512];
    labels.push_back(formatRelaxedPhylipTreeName(taxonName(ds, taxon).c_str(), label, sizeof label));
    // The labels are all made before any row is written, because the padding depends on the
    // longest of them.
    longest = std::max(longest, labels.back().size());
  }
  writeOutputFileFormatted("%u\n", t);
  for (size_t a = 0; a < taxa.size(); a++) {
    writeOutputFileFormatted("%-*s", static_cast<int>(longest + 2), labels[a].c_str());
    for (size_t b = 0; b < taxa.size(); b++)
      writeOutputFileFormatted("%16s", fixed(paths[size_t(taxa[a].second) * t + taxa[b].second], 10).c_str());
    writeOutputFileNewline();
  }
}

// One end of a branch in the design file's column titles.
std::string endTitle(Tree *tree, const DataSet *ds, const TreeNode *node, int32_t taxon) {
  if (taxon >= 0) return taxonName(ds, taxon) + " (" + std::to_string(taxon + 1) + ")";
  return std::to_string(getNodeDisplayNumber(node, tree));
}

void writeDesignMatrix(const DistanceScoring &state, Tree *tree, const DataSet *ds, const std::vector<double> &paths) {
  const FitLayout &layout = state.layout;
  const uint32_t t = layout.tips;
  // The taxon at each layout node (-1 for internal nodes).
  std::vector<int32_t> taxonAt(layout.nodeCount(), -1);
  // At a tip node lo is that tip's own index, which leads to its taxon.
  for (uint32_t k = 0; k < layout.nodeCount(); k++)
    if (layout.isTip[k]) taxonAt[k] = state.tipTaxa[layout.lo[k]];
  writeOutputFileText("pair_index\ti\tj\td_obs\td_exp\td_obs-d_exp");
  // Starts at 1 because a column stands for the branch above a node and node 0 has none. The row
  // loop below must run over the same nodes in the same order.
  for (uint32_t k = 1; k < layout.nodeCount(); k++) {
    const uint32_t up = static_cast<uint32_t>(layout.parent[k]);
    writeOutputFileFormatted("\t%s-->%s", endTitle(tree, ds, state.treeNode[up], taxonAt[up]).c_str(),
                             endTitle(tree, ds, state.treeNode[k], taxonAt[k]).c_str());
  }
  writeOutputFileNewline();
  const auto taxa = taxaInOrder(state);
  uint32_t pair = 0;
  for (size_t a = 0; a < taxa.size(); a++)
    for (size_t b = a + 1; b < taxa.size(); b++) {
      // Pairs are listed in taxon order, but the distances, the paths and the lo and hi ranges are
      // all in tip order, hence the change of index here.
      const uint32_t i = taxa[a].second, j = taxa[b].second;
      const double observed = state.distances[size_t(i) * t + j], expected = paths[size_t(i) * t + j];
      // A difference that prints as zero is written without a minus sign.
      const double difference = std::fabs(observed - expected) < 5e-11 ? 0.0 : observed - expected;
      writeOutputFileFormatted("%u\t%s (%d)\t%s (%d)\t%.10f\t%.10f\t%.10f", ++pair, taxonName(ds, taxa[a].first).c_str(),
                               taxa[a].first + 1, taxonName(ds, taxa[b].first).c_str(), taxa[b].first + 1, observed,
                               expected, difference);
      for (uint32_t k = 1; k < layout.nodeCount(); k++) {
        // The tips below node k are those from lo up to but not including hi. The branch lies on
        // the path between two tips when exactly one of them is in that range: with lo 2 and hi 5,
        // tips 3 and 6 give 1, while tips 3 and 4 give 0.
        const bool inI = i >= layout.lo[k] && i < layout.hi[k], inJ = j >= layout.lo[k] && j < layout.hi[k];
        writeOutputFileFormatted("\t%d", inI != inJ ? 1 : 0);
      }
      writeOutputFileNewline();
    }
}

// Scores the selected trees; 0, 1 after an error, 2 when interrupted.
int runDscores(const std::vector<uint32_t> &numbers, DscoresFiles &files, std::vector<TreeScore> &scores,
               ProgressMeter *meter) {
  DataSet *ds = getActiveDataSet();
  DistanceScoring *state = currentDistanceScoring();
  Tree *tree = getWorkingTree();
  if (!state || !tree) return 1;
  showStatusText("Calculating distance scores...");
  std::vector<double> paths;
  for (uint32_t number : numbers) {
    loadTreeFromBuffer(getTreeBuffer(nullptr), number, tree);
    TreeScore s;
    s.number = number;
    // The lengths are asked for because the statistics and the files read them, and the bound is
    // set so high that the early stop for poor trees should not come into play.
    const int rc = scoreTreeByDistance(state, tree, true, 1e37, &s.value);
    if (rc != 0) return rc == 2 ? 2 : 1;
    // The sum is taken from the path lengths, not the normal equations. It must be computed before
    // another tree is scored, as the state keeps the lengths of the last one only.
    s.lsValue = state->bme ? leastSquaresFit(*state, false) : s.value;
    if (statisticsShown()) s.sd = computeSdStatistics(*state, s.lsValue);
    if (files.design || files.expected) {
      fittedPathLengths(*state, paths);
      if (files.expected) {
        setCurrentOutputWriter(files.expected);
        writeExpectedDistances(*state, ds, paths);
      }
      if (files.design) {
        setCurrentOutputWriter(files.design);
        writeDesignMatrix(*state, tree, ds, paths);
      }
      setCurrentOutputWriter(nullptr);
    }
    // Stored before the interrupt test, so a tree whose file blocks were written also appears
    // among the scores.
    scores.push_back(s);
    advanceProgress(meter);
    if (isInterruptPending()) return 2;
  }
  return 0;
}

// Empties a file-name option, allocating its buffer first.
int clearFileName(char *&name) {
  // Returns 1 only when no buffer can be had.
  if (!name && !(name = newPathBuffer())) return 1;
  name[0] = '\0';
  return 0;
}

} // namespace

void registerDscoresTreeList() { registerRememberedTreeList(&dscoresTreeList); }

int dscoresCommand() {
  DataSet *ds = getActiveDataSet();
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  const bool rooted = buffer && areTreesRooted(buffer);
  if (!ds) return printHooks.error(0, "No taxa have been defined.");
  if (refuseSpeciesTrees("distance scores") != 0) return 1;
  if (requireMinTaxa(rooted ? 2 : 3, nullptr, nullptr) != 0) return 1;
  if (rooted) return printHooks.error(850, "Trees must be unrooted for distance analysis.");
  Set *previous = nullptr;
  if (takeRememberedTreeList(&dscoresTreeList, &previous) != 0) return 1;
  // Reset on each run so that choices from an earlier command do not carry over; the options
  // parsed below may set them again.
  treeOptions.sortTrees = 0;
  interpOptions.append = interpOptions.replace = 0;
  treeOptions.displayOut = 1;
  // Used by each failure up to the end of option parsing, so that a mistyped command leaves the
  // earlier tree list in force.
  auto restoreList = [&]() { return restoreRememberedTreeList(previous, dscoresTreeList); };
  if (parseTreeList(dscoresTreeList, true, false) != 0) return restoreList();
  if ((!treeOptions.scoreFile && !(treeOptions.scoreFile = newPathBuffer())) ||
      clearFileName(distanceOptions.designFile) || clearFileName(distanceOptions.expDistFile))
    return restoreList();
  // Emptied like the two names above: an empty name means that the file was not asked for.
  treeOptions.scoreFile[0] = '\0';
  if (parseCommandOptions(kDscoresOptions, nullptr, nullptr) < 1) return restoreList();
  // The new list is now settled and stays remembered even if the command fails later.
  freeSet(previous);

  // Declared before any file is opened, so that each early return below drops what has been opened
  // so far.
  DscoresFiles files;
  const char *designName = distanceOptions.designFile, *expectedName = distanceOptions.expDistFile;
  if (treeOptions.scoreFile[0]) {
    if (!(files.score = openOutputFileWriter(treeOptions.scoreFile, interpOptions.replace, interpOptions.append))) return 1;
  } else if (!treeOptions.displayOut) {
    return printHooks.error(920, "Output to main window is suppressed but no score file was specified either.");
  }
  // Unlike the score file, this file and the next are opened without the append option.
  if (designName[0] && !(files.design = openOutputFileWriter(designName, interpOptions.replace, 0))) return 1;
  if (expectedName[0] && !(files.expected = openOutputFileWriter(expectedName, interpOptions.replace, 0))) return 1;

  // The data prepared for the distance criterion whatever the criterion in force: that makes
  // the scoring state too.
  if (validateDistanceType(resolveDistanceType(kDistanceCurrent), true, ds) != 0 ||
      prepareAnalysis(kDistanceCriterion, 0, false) != 0 || !currentDistanceScoring()) {
    printHooks.print("\nCalculation of distance scores abandoned.\n");
    return 1;
  }
  const bool weighted = currentDistanceScoring()->weighted;
  printHooks.print("\nDistance settings:\n");
  changeIndent(2);
  printDistanceSettings(true, true, true, ds, nullptr);
  changeIndent(-2);
  printHooks.print("\n");
  std::vector<uint32_t> numbers;
  SetIterator it;
  // Set members count from 0 and tree numbers from 1, so member 0 is tree 1.
  for (uint32_t t = firstSetMember(dscoresTreeList, &it); t != kNoSetMember; t = nextSetMember(&it)) numbers.push_back(t + 1);
  if (numbers.empty()) return printHooks.error(0, "No trees are selected.");
  const char *matrixWord = numbers.size() == 1 ? "matrix" : "matrices";
  if (files.score) {
    setCurrentOutputWriter(files.score);
    writeScoreFileHeader(weighted);
    setCurrentOutputWriter(nullptr);
  }
  if (!treeOptions.displayOut) printHooks.print("Output to main window suppressed (results sent only to file)\n");

  TimeStamp start;
  stampTimer(&start);
  ProgressMeter *meter = newProgress(static_cast<uint32_t>(numbers.size()), 0, "Calculating distance scores");
  std::vector<TreeScore> scores;
  int rc = runDscores(numbers, files, scores, meter);
  // Freed before the result is looked at, since the returns below would skip it.
  freeProgress(meter);
  clearStatusText();
  if (rc == 1) return 1;
  // An interrupted run is given up when sorting was asked for, as the order would cover only part
  // of the trees. Without sorting it carries on with the trees already scored, writes them out and
  // returns 2 at the end.
  if (rc == 2 && treeOptions.sortTrees) {
    printHooks.print("\nCalculation of distance scores aborted.\n");
    return 2;
  }
  // The sort is stable, so equal scores stay in list order: trees 1, 2, 3 with 5.0, 3.2, 5.0 come
  // out as 2, 1, 3.
  if (treeOptions.sortTrees)
    std::stable_sort(scores.begin(), scores.end(), [](const TreeScore &a, const TreeScore &b) { return a.value < b.value; });
  TimeStamp end;
  stampTimer(&end);
  printTimeUsed(&start, &end, 0, " to compute distance scores", nullptr);
  // An interrupt before the first tree is finished leaves no scores, and the table cannot be made
  // from none.
  if (!scores.empty()) {
    if (files.score) {
      setCurrentOutputWriter(files.score);
      for (const TreeScore &s : scores) writeScoreFileLine(s);
      setCurrentOutputWriter(nullptr);
    }
    if (treeOptions.displayOut) printScoreTable(scores, weighted);
  }
  // The plot refits each tree under a range of weightings (least squares, computed weights).
  if (rc == 0 && distanceOptions.pplot && distanceOptions.objective == kObjectiveLeastSquares &&
      distanceOptions.lsWts != kWeightsUser) {
    Tree *tree = getWorkingTree();
    for (uint32_t number : numbers) {
      // Loaded again because the working tree still holds the last one scored. The plots follow
      // the order of the tree list, not the sorted scores.
      loadTreeFromBuffer(getTreeBuffer(nullptr), number, tree);
      rc = printWeightingPlot(currentDistanceScoring()->matrix, tree, static_cast<int>(number));
      // Stops the plots only; the files are still closed below, so scores already computed are
      // kept.
      if (rc != 0) break;
    }
  }
  // A file is said to be written only once it is whole on disk.
  const int closed = files.close();
  if (files.scoreWritten || files.designWritten || files.expectedWritten) requestBlankLine();
  if (files.scoreWritten) printHooks.print("Tree scores written to file \"%s\"\n", treeOptions.scoreFile);
  if (files.designWritten) printHooks.print("Design %s written to file \"%s\"\n", matrixWord, designName);
  if (files.expectedWritten)
    printHooks.print("Expected distance %s written to file \"%s\"\n", matrixWord, expectedName);
  // A failed close outranks the result of the run; otherwise an interrupt still returns 2.
  return closed != 0 ? 1 : rc;
}
