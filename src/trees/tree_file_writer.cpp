// Tree files: saveTrees checks everything it can before it opens the file, writes through a
// temporary file, and counts the trees as saved only when every selected tree was written.
// Descriptions are written without recursion; a tip is a node without children whose number
// is below the tree's taxon count.
#include "trees/tree_file_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "data/data_export.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "trees/branch_table.h"
#include "trees/services.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_criterion.h"
#include "trees/tree_filter.h"
#include "trees/tree_options.h"
#include "trees/tree_output_file.h"
#include "trees/tree_rooting.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr size_t kLabelSize = 256;

const char *const kFormatReportNames[] = {"", "", "FreqPars", "raw Newick", "Hennig86", "Phylip"};

bool isNexusFormat(int format) { return format == kFormatNexus || format == kFormatAltNexus; }

bool isTip(const Tree *tree, const TreeNode *node) {
  return !node->firstChild && node->number >= 0 && static_cast<uint32_t>(node->number) < tree->ntax;
}

// A branch length in the description's form: user lengths with the decimals they were read
// with, as real scores (a zero length is "0"); computed lengths as scores of their criterion
// (whole numbers under integral parsimony).
void writeLength(double value, int32_t criterion, int decimals) {
  if (criterion == kUserLengthCriterion) {
    // A length made from the read ones (the two parts of a divided root branch, say) may need
    // more decimals than they had: it gets as many as give its value back, so that no length
    // changes on its way to the file and none that is not zero goes out as zero; one that no
    // fixed decimals give back is written in its shortest exact form.
    const auto givesBack = [value](const std::string &text) {
      const double read = std::strtod(text.c_str(), nullptr);
      return std::fabs(read - value) <= 1e-12 * std::fabs(value) && (read != 0) == (value != 0);
    };
    int places = decimals < 0 ? 8 : decimals;
    std::string text = treeCriterion().formatLength(criterion, 0, places, value);
    while (std::isfinite(value) && !givesBack(text) && places < 17)
      text = treeCriterion().formatLength(criterion, 0, ++places, value);
    if (std::isfinite(value) && !givesBack(text)) {
      char exact[64];
      const std::to_chars_result end = std::to_chars(exact, exact + sizeof exact - 1, value);
      *end.ptr = '\0';
      text = exact;
    }
    writeOutputFileText(text.c_str());
    return;
  }
  // A whole-number criterion still gives fractions where a root divides a branch: those
  // keep their decimals, or the two halves would not add up to the branch.
  if (criterion != kUserLengthCriterion && value == std::floor(value)) {
    int c = criterion == kCurrentCriterion ? currentCriterion() : criterion;
    writeOutputFileText(treeCriterion().formatLength(c, 0, decimals, value).c_str());
    return;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals < 0 ? 8 : decimals, value);
  writeOutputFileText(text);
}

} // namespace


char *formatSupportValue(double x, char *out, size_t size) {
  std::snprintf(out, size, "%.3f", x);
  return trimTrailingZeros(out);
}

int writeTreeDescription(Tree *tree, bool rootedOutput, int lengthMode, bool supportAsLabels, int32_t lengthCriterion,
                         bool numbersForNames, char separator, int decimals, LabelFormatter labelFormatter) {
  TreeNode *start = getDescriptionStartNode(tree);
  if (!start) return outputFileWriterFailed() ? 1 : 0;
  char label[kLabelSize], number[32];
  auto writeBranch = [&](const TreeNode *node) {
    // The start node stands for no group: it carries no support value.
    if (lengthMode == kNoLengths || (node == start && (!rootedOutput || lengthMode == kSupportAsLengths)) ||
        (node != start && !node->parent))
      return;
    writeOutputFileChar(':');
    if (lengthMode == kSupportAsLengths) {
      writeOutputFileText(formatSupportValue(isTip(tree, node) ? 100.0 : node->support, number, sizeof number));
    } else {
      writeLength(node->length, lengthCriterion, decimals);
    }
  };
  // Preorder entry writes the tip or "("; leaving a node writes ")" and its label and length.
  TreeNode *node = start;
  for (;;) {
    if (node->firstChild) {
      writeOutputFileChar('(');
      node = node->firstChild;
      continue;
    }
    if (isTip(tree, node)) {
      if (numbersForNames) {
        writeOutputFileInt(node->number + 1);
      } else {
        std::string name = getNodeTaxonName(tree, node);
        writeOutputFileText(labelFormatter ? labelFormatter(name.c_str(), label, sizeof label) : name.c_str());
      }
    }
    for (;;) {
      writeBranch(node);
      if (node == start) return outputFileWriterFailed() ? 1 : 0;
      if (node->nextSibling) {
        writeOutputFileChar(separator);
        node = node->nextSibling;
        break;
      }
      node = node->parent;
      writeOutputFileChar(')');
      if (supportAsLabels && node != start) writeOutputFileText(formatSupportValue(node->support, number, sizeof number));
    }
    if (outputFileWriterFailed()) return 1;
  }
}

void normalizeUnrootedBase(Tree *tree) {
  if (countChildren(tree->root) == 2) dissolveBasalBifurcation(tree);
  if (countChildren(tree->root) == 1 && !tree->root->parent) promoteRootChild(tree, nullptr);
}

LabelFormatter treeFileLabelFormatter(int format) {
  return format == kFormatNewick   ? formatRelaxedPhylipTreeName
         : format == kFormatPhylip ? formatPhylipTreeName
         : format == kFormatHennig ? formatHennigName
                                   : quoteNexusName;
}

namespace {

// "#NEXUS" when the file is empty, a TAXA block of the count labels when there are any, the
// block that stores branch lengths when asked, and the start of the TREES block.
template <typename LabelOf>
void writeHeaderWithTaxa(uint32_t count, LabelOf labelOf, bool withStoreBrlensBlock) {
  writeNexusHeaderIfEmpty();
  char quoted[kLabelSize];
  if (count > 0) {
    writeOutputFileFormatted("Begin taxa;\n\tDimensions ntax=%d;\n\tTaxlabels\n", static_cast<int>(count));
    for (uint32_t i = 0; i < count; i++)
      writeOutputFileFormatted("\t\t%s\n", quoteNexusName(labelOf(i), quoted, sizeof quoted));
    writeOutputFileText("\t\t;\nEnd;\n");
  }
  if (withStoreBrlensBlock) writeOutputFileText("\nBegin vokr;\n\tSet storebrlens=y;\nEnd;\n");
  writeOutputFileFormatted("\nBegin trees;  [Treefile saved %s]\n", currentTimeText().c_str());
}

} // namespace

void writeTreeFileHeader(bool withTaxaBlock, bool withStoreBrlensBlock, const DataSet *dataSet) {
  const uint32_t count = withTaxaBlock && dataSet ? dataSet->activeTaxonCount : 0;
  writeHeaderWithTaxa(count, [&](uint32_t i) { return getTaxonName(dataSet, i); }, withStoreBrlensBlock);
}

void writeTreeFileHeaderWithLabels(const char *const *labels, uint32_t count, bool withStoreBrlensBlock) {
  writeHeaderWithTaxa(count, [&](uint32_t i) { return labels[i]; }, withStoreBrlensBlock);
}

namespace {

// The Translate command numbering count names from 1.
template <typename NameOf>
void writeTranslateTableOf(uint32_t count, NameOf nameOf) {
  char quoted[kLabelSize];
  writeOutputFileText("\tTranslate\n");
  for (uint32_t i = 0; i < count; i++)
    writeOutputFileFormatted("\t\t%d %s%s\n", static_cast<int>(i + 1), quoteNexusName(nameOf(i), quoted, sizeof quoted),
                             i + 1 < count ? "," : "");
  writeOutputFileText("\t\t;\n");
}

} // namespace

void writeTranslateTable(const DataSet *dataSet) {
  const StringList *names = getBufferTaxonNames(getTreeBuffer(dataSet));
  if (names)
    writeTranslateTableOf(getStringListCount(names), [&](uint32_t i) { return getStringListItem(names, i); });
  else
    writeTaxaTranslateTable(dataSet);
}

void writeTaxaTranslateTable(const DataSet *dataSet) {
  writeTranslateTableOf(dataSet->activeTaxonCount, [&](uint32_t i) { return getTaxonName(dataSet, i); });
}

// FreqPars: the parent of every node, with the tree hung from the last taxon. Trees that are
// not binary (-1) or lack the last taxon (-2) cannot be written this way.
int writeFreqparsLine(Tree *tree) {
  uint32_t n = tree->ntax;
  TreeNode *last = &tree->tips[n - 1];
  checkFullyResolved(tree);
  if (!isTreeFullyResolved(tree)) return -1;
  if (!hasAllTaxa(tree)) return -2;  // the last taxon, which the tree hangs from, among them
  // A rooted tree goes as the unrooted tree it stands for: the list has no place for the node
  // of its basal bifurcation.
  if (tree->flags & kTreeRooted)
    unrootTree(tree, last, false);
  else
    rerootAtNode(tree, last, false);
  renumberInternalNodesFrom(tree, n);
  std::vector<uint32_t> parent(2 * n, 0);
  ensureTraversal(tree, 0);
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p->parent && p->number >= 0) parent[static_cast<uint32_t>(p->number)] = static_cast<uint32_t>(p->parent->number);
  parent[n - 1] = 2 * n - 3;
  int width = static_cast<int>(std::to_string(2 * n - 2).size()) + 1;
  for (uint32_t k = 0; k + 3 < 2 * n; k++) writeOutputFileFormatted("%*u", width, parent[k] + 1);
  writeOutputFileNewline();
  return outputFileWriterFailed() ? 1 : 0;
}

namespace {

// One saving run: the choices made once for all trees.
struct SaveRun {
  DataSet *dataSet;
  TreeBuffer *main;
  Tree *tree;
  int format;
  bool rootedOutput;
  int lengthKind;  // 0 none, 1 computed under the criterion, 2 user-defined, 3 support values
  bool hasData;    // characters or distances to compute lengths from
  std::vector<uint32_t> selected;  // tree numbers from 1
  uint32_t written = 0;
  uint32_t skippedNonbinary = 0;
  uint32_t skippedIncomplete = 0;
};

// One FreqPars tree in the saving run; skipped trees are counted for the closing note.
int writeFreqparsTree(SaveRun &run) {
  const int rc = writeFreqparsLine(run.tree);
  if (rc < 0) {
    (rc == -1 ? run.skippedNonbinary : run.skippedIncomplete)++;
    return 0;
  }
  if (rc == 0) run.written++;
  return rc;
}

// One tree in any other format: loaded, scored for computed lengths (or rooted for output, or
// its basal structure made a polytomy for unrooted output), its description and terminator.
// The trees in memory are never changed: only the working tree is.
int writeOneTree(SaveRun &run, uint32_t number, bool isLast) {
  Tree *tree = run.tree;
  if (run.format == kFormatFreqpars) return writeFreqparsTree(run);
  const bool unrooted = !(tree->flags & kTreeRooted);
  int lengthMode = run.lengthKind ? kBranchLengths : kNoLengths;
  bool supportAsLabels = false;
  int32_t criterion = kUserLengthCriterion;
  int decimals = static_cast<int>(getBranchLengthDecimals(run.main));
  bool evaluate = false;
  if (run.lengthKind == 3) {
    lengthMode = (treeOptions.saveSupportValues & 1) ? kSupportAsLengths : kNoLengths;
    supportAsLabels = (treeOptions.saveSupportValues & 2) != 0;
  } else if (run.lengthKind == 1) {
    // User-defined lengths need no scoring: the tree is rooted below as stored.
    evaluate = treeCriterion().scoresTrees();
  }
  if (evaluate) {
    const bool skipScore = run.lengthKind == 2 || branchLengthsUsable();
    if (int rc = treeCriterion().evaluateAndRootTree(tree, run.dataSet, static_cast<int32_t>(number), false, skipScore))
      return rc;
    if (run.lengthKind != 2 || !usesStoredBranchLengths()) {
      criterion = kCurrentCriterion;
      decimals = treeOptions.saveMaxDecimals;
    }
    // The evaluation rooted the tree with the lengths of its root branch as computed there
    // (dividing them again would lose length); unrooted output dissolves that root.
    if (unrooted && !run.rootedOutput) normalizeUnrootedBase(tree);
  } else if (unrooted && run.rootedOutput) {
    // Rooted only in the working tree; the trees in memory stay unrooted.
    if (rootTree(tree, run.dataSet, 0, false, false, run.lengthKind == 2) != 0) return 1;
  } else if (unrooted) {
    normalizeUnrootedBase(tree);
  }
  LabelFormatter formatter = treeFileLabelFormatter(run.format);
  if (writeTreeDescription(tree, run.rootedOutput, lengthMode, supportAsLabels, criterion,
                           run.format == kFormatNexus, run.format == kFormatHennig ? ' ' : ',', decimals,
                           formatter) != 0)
    return 1;
  writeOutputFileText(run.format == kFormatHennig && !isLast ? "*\n" : ";\n");
  run.written++;
  return outputFileWriterFailed() ? 1 : 0;
}

// The weight comment of a tree: the stored weight when trees carry weights of their own (in
// its shortest exact form, so that it reads back unchanged), else the same share 1/n for every
// tree.
void writeWeightComment(const SaveRun &run, uint32_t number) {
  if (hasNonUnitWeights(run.main)) {
    char text[64];
    *std::to_chars(text, text + sizeof text - 1, getTreeWeight(run.main, number - 1)).ptr = '\0';
    writeOutputFileFormatted("[&W %s] ", text);
  } else if (run.selected.size() == 1) {
    writeOutputFileText("[&W 1] ");
  } else {
    writeOutputFileFormatted("[&W 1/%d] ", static_cast<int>(run.selected.size()));
  }
}

// Cut or rewritten names can meet (the first ten characters under PHYLIP, a blank and an
// underscore in the other plain formats); a tree naming one taxon twice is read by nothing.
// 0, or 1 after naming the first two taxa that would be written alike.
int requireDistinctWrittenNames(const SaveRun &run) {
  if (isNexusFormat(run.format) || run.format == kFormatFreqpars) return 0;
  const StringList *names = getBufferTaxonNames(run.main);
  const uint32_t count = names ? getStringListCount(names) : run.dataSet ? run.dataSet->activeTaxonCount : 0;
  const LabelFormatter formatter = treeFileLabelFormatter(run.format);
  std::unordered_map<std::string, uint32_t> seen;
  auto nameOf = [&](uint32_t i) {
    const char *name = names ? getStringListItem(names, i) : getTaxonName(run.dataSet, i);
    return name ? name : "";
  };
  char label[kLabelSize];
  for (uint32_t i = 0; i < count; i++) {
    const auto [it, added] = seen.emplace(formatter(nameOf(i), label, sizeof label), i);
    if (!added)
      return printHooks.error(0, "Taxa \"%s\" and \"%s\" would both be written as \"%s\" in %s format; rename "
                                 "one of them or choose a format that keeps the names apart.",
                              nameOf(it->second), nameOf(i), label, kFormatReportNames[run.format]);
  }
  return 0;
}

int writeSelectedTrees(SaveRun &run) {
  bool nexus = isNexusFormat(run.format);
  bool rootedStored = areTreesRooted(run.main);
  bool load = !nexus || run.lengthKind != 0 || (run.rootedOutput && !rootedStored);
  if (run.format == kFormatNexus) writeTranslateTable(run.dataSet);
  const char *prefix = treeOptions.savePrefix[0] ? treeOptions.savePrefix : "VOKR_";
  std::unique_ptr<ProgressMeter, int (*)(ProgressMeter *)> meter(
      newProgress(static_cast<uint32_t>(run.selected.size()), 0, "Saving trees"), freeProgress);
  for (size_t i = 0; i < run.selected.size(); i++) {
    uint32_t number = run.selected[i];
    if (load && loadTreeFromBuffer(run.main, number, run.tree) == 0)
      return printHooks.error(0, "Tree %u could not be taken from memory.", number);
    if (nexus) {
      char name[128], quoted[kLabelSize];
      if (hasTreeNames(run.main))
        copyStringBounded(name, getTreeName(run.main, number).c_str(), sizeof name);
      else
        std::snprintf(name, sizeof name, "%s%u", prefix, number);
      writeOutputFileFormatted("tree %s = [&%c] ", quoteNexusName(name, quoted, sizeof quoted),
                               run.rootedOutput ? 'R' : 'U');
      if (treeOptions.saveTreeWts) writeWeightComment(run, number);
    }
    if (!load) {
      if (writeEncodedTree(run.main, run.dataSet, number, run.format == kFormatNexus) != 0) return 1;
      writeOutputFileText(";\n");
      run.written++;
    } else if (int rc = writeOneTree(run, number, i + 1 == run.selected.size())) {
      return rc;
    }
    // An interrupted save keeps what was written, marked as such, and closes the block.
    if (meter && advanceProgress(meter.get()) == 2) {
      writeOutputFileText("[!Treefile output aborted by user]\n");
      break;
    }
  }
  if (nexus) writeOutputFileText("End;\n");
  if (run.format == kFormatHennig) writeOutputFileText("\nprocedure /;\n");
  return outputFileWriterFailed() ? 1 : 0;
}

const char *commandName() {
  const char *name = currentCommandName();
  return name ? name : "saveTrees";
}

} // namespace

int saveTreesCommand() {
  DataSet *ds = getActiveDataSet();
  // Made before the per-call resets: a run that fails leaves every option as it was.
  TreeFileCommandRun settings(kSaveTreesOptions, &treeOptions.saveTreesFile);
  treeOptions.savePrefix[0] = '\0';
  treeOptions.saveFrom = treeOptions.saveTo = 0;
  interpOptions.append = interpOptions.replace = 0;
  bool hasData = ds && (ds->dataFlags & (kDataCharacters | kDataDistances));
  // A consensus of resampled trees carries support values, not lengths: brLens does not apply.
  const bool consensus = hasTreeSourceFlag(kSourceBootstrapConsensus | kSourceJackknifeConsensus);
  if (!consensus &&
      ((treeOptions.saveBrLens == 2 && !usesStoredBranchLengths()) || (treeOptions.saveBrLens == 1 && !hasData)))
    treeOptions.saveBrLens = 0;
  int parsed = settings.parseOptions();
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  TreeBuffer *main = getTreeBuffer(nullptr);
  uint32_t count = getBufferTreeCount(main);
  if (count == 0) {
    settings.keepGiven();
    printHooks.print("\nNo trees in memory; '%s' command ignored.\n", commandName());
    return 0;
  }
  SaveRun run{ds, main, getWorkingTree(), treeOptions.saveFormat, false, 0, hasData, {}};
  int from = treeOptions.saveTrees == 1 ? 1 : treeOptions.saveFrom ? treeOptions.saveFrom : 1;
  int to = treeOptions.saveTrees == 1 ? 1 : treeOptions.saveTo ? treeOptions.saveTo : static_cast<int>(count);
  if (countUnhiddenTrees(count) == 0) return settings.ignoreAllHidden(commandName());
  for (int j = std::max(from, 1); j <= std::min(to, static_cast<int>(count)); j++)
    if (isTreeVisible(static_cast<uint32_t>(j - 1))) run.selected.push_back(static_cast<uint32_t>(j));
  if (run.selected.empty()) {
    settings.keepGiven();
    printHooks.print("\nNo trees exist in the specified range.\n");
    return 0;
  }
  // Everything that can be refused is refused before the file is touched.
  if (!consensus && treeOptions.saveBrLens == 2 && !usesStoredBranchLengths())
    return printHooks.error(780, "Saving of trees with user-defined branch-lengths was requested but no user-defined "
                                 "branch lengths are available.\t");
  if (!consensus && treeOptions.saveBrLens == 1) {
    if (!hasData)
      return printHooks.error(781, "Branch lengths cannot be saved because no character or distance data are "
                                   "available.\tIf user-defined branch lengths are available and you want to include "
                                   "them in the saved trees, specify \"brlens=user\" or use the equivalent GUI "
                                   "setting.");
    if (!treeCriterion().scoresTrees())
      return printHooks.error(0, "Branch lengths cannot be computed in this program.");
  }
  run.rootedOutput = areTreesRooted(main) || (!consensus && treeOptions.saveRoot);
  const bool scoring = !consensus && (treeOptions.saveBrLens == 1 ||
                                      (run.rootedOutput && !areTreesRooted(main) &&
                                       treeOptions.rootMethod == kRootMidpoint && treeOptions.saveBrLens != 2));
  // Trees are rooted when written rooted and when scored (the lengths follow the root): the
  // method must suit the data, and the optimization the rooting (trees written with the user's
  // lengths are rooted on them). Trees written unrooted and unscored are not rooted at all, so
  // nothing is asked: a refusal would fail a save that needs no rooting (an unrooted bootstrap
  // consensus under midpoint rooting, whose question a batch run answers no).
  const bool rooting = run.rootedOutput && !areTreesRooted(main);
  if ((rooting || scoring) && checkRootingForOutput(ds, true, true, scoring, treeOptions.saveBrLens == 2) != 0)
    return 1;
  if (!run.tree) return printHooks.error(0, "No taxa have been defined.");
  if (scoring && prepareAnalysis(kCurrentCriterion, 0, false) != 0) return 1;
  bool lengthsFormat = run.format != kFormatFreqpars && run.format != kFormatHennig;
  run.lengthKind = lengthsFormat && !consensus ? treeOptions.saveBrLens : 0;
  if (consensus && lengthsFormat && treeOptions.saveSupportValues != 0) {
    if (hasNodeValues(main))
      run.lengthKind = 3;
    else
      treeOptions.saveSupportValues = 0;
  }
  if (requireDistinctWrittenNames(run) != 0) return 1;

  int rc = openTreeFile(treeOptions.saveTreesFile, interpOptions.append != 0);
  if (rc != 0) return rc == 2 ? -1 : rc;
  if (useTreeFileWriter() != 0) {
    closeTreeFile();
    return 1;
  }
  if (isNexusFormat(run.format)) {
    writeTreeFileHeader(treeOptions.saveTaxaBlk, treeOptions.saveSetStoreCmd && treeOptions.saveBrLens != 0, ds);
    writeOutputFileText("[!");
    const char *dataFile = getDataFileName();
    if (dataFile && *dataFile) writeOutputFileFormatted("\n>Data file = %s\n", commentSafe(dataFile).c_str());
    writeOutputFileText(commentSafe(getSettingsSummary()).c_str());
    writeOutputFileText("]\n");
  } else if (run.format == kFormatHennig) {
    writeOutputFileFormatted("tread\n'%d tree(s) from VOKR*'\n", static_cast<int>(run.selected.size()));
  }
  rc = outputFileWriterFailed() ? 1 : writeSelectedTrees(run);
  if (rc != 0) {
    closeTreeFile();
    invalidateCachedTreeScore();
    return 1;
  }
  std::string display = getOpenTreeFileDisplayName();
  if (closeTreeFileWriter() != 0) {
    invalidateCachedTreeScore();
    return 1;
  }
  invalidateCachedTreeScore();
  printHooks.print("\n%d %s %s to file \"%s\"", static_cast<int>(run.written), run.written == 1 ? "tree" : "trees",
                   interpOptions.append ? "appended" : "saved", display.c_str());
  if (!isNexusFormat(run.format)) printHooks.print(" in %s format", kFormatReportNames[run.format]);
  printHooks.print("\n");
  if (run.skippedNonbinary) {
    beepOnError();
    printHooks.print("Note: %d nonbinary %s not written to file (not accepted by FreqPars).\n",
                     static_cast<int>(run.skippedNonbinary), run.skippedNonbinary == 1 ? "tree" : "trees");
  }
  if (run.skippedIncomplete) {
    printHooks.print("Note: %d %s lacking one or more taxa not written to file (not accepted by FreqPars).\n",
                     static_cast<int>(run.skippedIncomplete), run.skippedIncomplete == 1 ? "tree" : "trees");
  }
  settings.keep();
  // Only a file that holds every selected tree counts as saving them.
  if (run.written == run.selected.size()) setTreesSaved(true);
  return 0;
}
