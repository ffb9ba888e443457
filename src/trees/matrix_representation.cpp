// The matrixRep command: the trees in memory written as a NEXUS data block of binary
// characters, one per node of every tree (1 below the node, 0 elsewhere in the tree, ? for
// taxa the tree lacks), with an assumptions block that tells the trees' characters apart and
// may weight them by support values or branch lengths. The file executes back as data.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_filter.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_output_file.h"
#include "trees/tree_score_cache.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr size_t kLabelSize = 256;

// The character nodes of the tree in the working tree, in row order: for a rooted tree the
// real root and everything below it; for an unrooted one, hung from the tip of its first
// taxon, that tip and then everything below the node it hangs from (which, as the tree's
// top, has no character of its own). Descendant sets must be current.
std::vector<const TreeNode *> characterNodes(Tree *tree) {
  std::vector<const TreeNode *> nodes;
  const TreeNode *holder = tree->root;
  if (!holder || !holder->firstChild) return nodes;
  if (tree->flags & kTreeRooted) {
    for (const TreeNode *top = holder->firstChild; top; top = top->nextSibling)
      for (const TreeNode *p = top; p; p = nextInSubtree(const_cast<TreeNode *>(p), top)) nodes.push_back(p);
    return nodes;
  }
  const TreeNode *top = holder->firstChild;
  nodes.push_back(holder);
  if (!top->firstChild) {  // two taxa: both are tips
    nodes.push_back(top);
    return nodes;
  }
  for (const TreeNode *c = top->firstChild; c; c = c->nextSibling)
    for (const TreeNode *p = c; p; p = nextInSubtree(const_cast<TreeNode *>(p), c)) nodes.push_back(p);
  return nodes;
}

// A tip by its number: the tip an unrooted tree hangs from has a child.
bool isTipNode(const Tree *tree, const TreeNode *node) {
  return node->number >= 0 && static_cast<uint32_t>(node->number) < tree->ntax;
}

// The taxa of the whole tree.
void treeTaxa(const Tree *tree, std::vector<Bits> &out) {
  out.assign(tree->wordsPerSet, 0);
  const TreeNode *holder = tree->root;
  for (uint32_t w = 0; w < tree->wordsPerSet; w++) {
    if (!(tree->flags & kTreeRooted)) out[w] |= holder->taxa[w];
    for (const TreeNode *c = holder->firstChild; c; c = c->nextSibling) out[w] |= c->taxa[w];
  }
}

bool hasTaxon(const Bits *bits, uint32_t taxon) { return (bits[taxon / 64] >> (taxon % 64)) & 1; }

struct MatrixRun {
  DataSet *dataSet;
  TreeBuffer *buffer;
  Tree *tree;
  std::vector<uint32_t> selected;  // tree numbers from 1
  bool supportWeights;
  bool lengthWeights;
  uint32_t written = 0;
};

uint32_t decimalWidth(uint32_t n) { return static_cast<uint32_t>(std::to_string(n).size()); }

// Writes the file's text; 0, 1 (error, reported) or 2 (interrupted).
int writeMatrix(MatrixRun &run) {
  uint32_t ntax = run.dataSet->activeTaxonCount;
  // First pass: the label width, from the taxon names and the largest internal-node number.
  uint32_t largestInternal = 0;
  for (uint32_t number : run.selected) {
    if (isInterruptPending()) {
      printHooks.print("\nOutput of matrix representation canceled by user.\n");
      return 2;
    }
    loadTreeFromBuffer(run.buffer, number, run.tree);
    computeDescendantSets(run.tree);
    for (const TreeNode *p : characterNodes(run.tree))
      if (!isTipNode(run.tree, p)) largestInternal = std::max(largestInternal, getNodeDisplayNumber(p, run.tree));
  }
  std::vector<std::string> names(ntax);
  size_t width = 5 + decimalWidth(largestInternal);
  for (uint32_t t = 0; t < ntax; t++) {
    char quoted[kLabelSize];
    names[t] = quoteNexusName(getTaxonName(run.dataSet, t), quoted, sizeof quoted);
    width = std::max(width, names[t].size());
  }

  // Second pass: the rows, kept until the character count is known, so that the declared
  // number of characters is always the number written, even when output stops early.
  std::string rows;
  std::vector<uint32_t> counts;
  std::string weights;
  ProgressMeter *meter = newProgress(static_cast<uint32_t>(run.selected.size()), 0, "Saving matrix representation");
  bool aborted = false;
  std::vector<Bits> present;
  for (uint32_t number : run.selected) {
    if (isInterruptPending()) {
      freeProgress(meter);
      printHooks.print("\nOutput of matrix representation canceled by user.\n");
      return 2;
    }
    loadTreeFromBuffer(run.buffer, number, run.tree);
    computeDescendantSets(run.tree);
    treeTaxa(run.tree, present);
    rows += "\n[Tree " + std::to_string(number) + "]\n";
    std::vector<const TreeNode *> nodes = characterNodes(run.tree);
    if (run.supportWeights || run.lengthWeights) weights += "\n\t";
    char text[kLabelSize + 64];
    for (const TreeNode *p : nodes) {
      if (isTipNode(run.tree, p))
        std::snprintf(text, sizeof text, "%-*s ", static_cast<int>(width), names[static_cast<uint32_t>(p->number)].c_str());
      else
        std::snprintf(text, sizeof text, "node_%-*u ", static_cast<int>(width - 5), getNodeDisplayNumber(p, run.tree));
      rows += text;
      for (uint32_t t = 0; t < ntax; t++)
        rows += !hasTaxon(present.data(), t) ? '?' : hasTaxon(p->taxa, t) ? '1' : '0';
      rows += '\n';
      if (run.supportWeights || run.lengthWeights) {
        // The branch of the tip an unrooted tree hangs from is held by the node below it; a
        // branch without a length, or with a negative one (which no weight can be), weighs
        // nothing.
        const TreeNode *branch = p == run.tree->root ? p->firstChild : p;
        double value = run.supportWeights ? static_cast<double>(branch->support)
                       : branch->length == kUnsetBranchLength ? 0.0
                                                               : std::max(branch->length, 0.0);
        std::snprintf(text, sizeof text, " %g", value);
        weights += text;
      }
    }
    counts.push_back(static_cast<uint32_t>(nodes.size()));
    run.written++;
    if (advanceProgress(meter) == 2) {
      aborted = true;
      break;
    }
  }
  freeProgress(meter);
  if (aborted) setInterruptPending(0);

  uint32_t nchar = 0;
  for (uint32_t c : counts) nchar += c;
  writeNexusHeaderIfEmpty();
  writeOutputFileFormatted("Begin data;\n\tDimensions ntax=%u nchar=%u;\n\tFormat transpose;\n\tTaxlabels\n", ntax, nchar);
  for (const std::string &name : names) writeOutputFileFormatted("\t\t%s\n", name.c_str());
  writeOutputFileText("\t\t;\n\tFormat transpose;\n\tMatrix\n");
  writeOutputFileText(rows.c_str());
  if (aborted) writeOutputFileText("[!Treefile output aborted by user]\n");
  writeOutputFileText("\t;\nEnd;\n");
  if (run.supportWeights || run.lengthWeights || counts.size() > 1) {
    writeOutputFileText("\nBegin assumptions;\n");
    if (counts.size() > 1) {
      uint32_t first = 1;
      for (size_t i = 0; i < counts.size(); i++) {
        writeOutputFileFormatted("\tCharset tree%u = %u-%u;\n", run.selected[i], first, first + counts[i] - 1);
        first += counts[i];
      }
    }
    if (run.supportWeights || run.lengthWeights) {
      writeOutputFileText("\tWtset brlens (vector) =");
      writeOutputFileText(weights.c_str());
      writeOutputFileText(";\n");
    }
    writeOutputFileText("End;\n");
  }
  return outputFileWriterFailed() ? 1 : 0;
}

} // namespace

int matrixRepCommand() {
  DataSet *ds = getActiveDataSet();
  // Made before the per-call resets: a run that fails leaves every option as it was.
  TreeFileCommandRun settings(kMatrixRepOptions, &treeOptions.mrpFile);
  interpOptions.append = interpOptions.replace = 0;
  int parsed = settings.parseOptions();
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  TreeBuffer *main = getTreeBuffer(nullptr);
  uint32_t count = getBufferTreeCount(main);
  if (!ds || count == 0) {
    settings.keepGiven();
    printHooks.print("\nNo trees in memory; '%s' command ignored.\n", currentCommandName() ? currentCommandName() : "matrixRep");
    return 0;
  }
  if (countUnhiddenTrees(count) == 0)
    return settings.ignoreAllHidden(currentCommandName() ? currentCommandName() : "matrixRep");
  bool consensus = hasTreeSourceFlag(kSourceBootstrapConsensus | kSourceJackknifeConsensus);
  MatrixRun run{ds, main, getWorkingTree(), {}, false, false};
  if (!run.tree) return printHooks.error(0, "No taxa have been defined.");
  uint32_t last = treeOptions.mrpTrees == 1 || consensus ? 1 : count;
  for (uint32_t n = 1; n <= last; n++)
    if (isTreeVisible(n - 1)) run.selected.push_back(n);
  if (run.selected.empty()) {
    settings.keepGiven();
    printHooks.print("\nNo trees exist in the specified range.\n");
    return 0;
  }
  run.supportWeights = treeOptions.mrpSupportWts && consensus && hasNodeValues(main);
  run.lengthWeights = treeOptions.mrpBrlenWts && usesStoredBranchLengths() && !consensus;

  int rc = openTreeFile(treeOptions.mrpFile, interpOptions.append != 0);
  if (rc != 0) return rc == 2 ? -1 : rc;
  if (useTreeFileWriter() != 0) {
    closeTreeFile();
    return 1;
  }
  rc = writeMatrix(run);
  invalidateCachedTreeScore();
  if (rc != 0) {
    closeTreeFile();  // nothing of an interrupted or failed run replaces the file
    return rc;
  }
  std::string display = getOpenTreeFileDisplayName();
  if (closeTreeFileWriter() != 0) return 1;
  printHooks.print("\nMatrix representation for %u %s %s to file \"%s\"\n", run.written,
                   run.written == 1 ? "tree" : "trees", interpOptions.append ? "appended" : "saved", display.c_str());
  settings.keep();
  setTreesSaved(true);
  return 0;
}
