// The agree command: the maximum agreement subtrees of the selected trees, their size and
// number, their diagrams, their taxon sets with the kernel (the taxa common to all of them),
// and a tree file of them. The sets of the last run are remembered until the trees change.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "trees/agreement_subtrees.h"
#include "trees/services.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_output_file.h"
#include "trees/tree_rooting.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {


// The sets of the last successful run: its optimal sets, then (when every optimum was found)
// their kernel; and the first tree of its selection, which the subtrees are drawn from.
struct RememberedAgreement {
  // After a run that lists every optimum, the kernel's words sit behind the optimal sets, so
  // setCount() is then one more than the number of optima.
  AgreementSets sets;
  // Numbered from one, as loadTreeFromBuffer is given it here; 0 stands for no remembered run.
  uint32_t firstTree = 0;
  // True only when the kernel holds at least one taxon. An empty kernel is still stored as a row
  // in sets.
  bool kernelAvailable = false;
  // Not cleared by releaseRememberedSets; computeAgreement sets it afresh before each search.
  bool allOptima = false;
};
RememberedAgreement remembered;

// Assigning a fresh AgreementSets drops the words with the size and count, so setCount() is 0
// afterwards; agreeCommand reads that as having nothing to keep in the tree file.
void releaseRememberedSets() {
  remembered.sets = AgreementSets();
  remembered.firstTree = 0;
  remembered.kernelAvailable = false;
}

// Tree firstTree pruned to one set. An unrooted tree is rooted for output first, as a whole
// (midpoint rooting measures its branches, or takes the user's lengths where only those
// exist), its children ordered by lowest taxon; then pruned, and held by the root holder's
// only child when pruning left it one.
int makeAgreementSubtree(const Bits *set, Tree *tree, DataSet *dataSet) {
  // The tree is loaded anew for each set because pruning alters it; one loaded copy could not
  // serve the next set.
  if (loadTreeFromBuffer(nullptr, remembered.firstTree, tree) == 0)
    return printHooks.error(0, "Tree %u could not be loaded.", remembered.firstTree);
  // Read before rootTree runs, since the steps after pruning must know how the tree was stored,
  // not how it is rooted for output.
  bool rooted = (tree->flags & kTreeRooted) != 0;
  uint32_t first = firstBitSetMember(set, bitSetWords(tree->ntax));
  // An empty set (a kernel of sets that share no taxon) is a tree without taxa.
  if (first >= tree->ntax) {
    resetTree(tree, tree->ntax);
    return 0;
  }
  if (!rooted) {
    if (rootTree(tree, dataSet, static_cast<int32_t>(remembered.firstTree), false, false, branchLengthsUsable()) != 0)
      return 1;
    sortSubtrees(tree, 0, dataSet);
  }
  pruneTaxa(tree, nullptr, set, false);
  TreeNode *holder = tree->root;
  // Only a tree rooted here for display loses its holder; one that came rooted keeps the structure
  // pruning left.
  if (!rooted && holder && holder->firstChild && !holder->firstChild->nextSibling) {
    TreeNode *child = holder->firstChild;
    // Both directions of the link are cut before the child becomes the root, so that no node above
    // or beside it can still be reached from it.
    holder->firstChild = nullptr;
    child->parent = child->nextSibling = nullptr;
    tree->root = child;
    markTreeTopologyChanged(tree);
  }
  return 0;
}

// Draws set k of the remembered sets; k equal to the number of optima selects the kernel, which
// only exists after a run for all optima.
int showAgreementSubtree(uint32_t k, DataSet *dataSet) {
  // Sized for every taxon of the buffer, not for the set, because the whole tree is loaded before
  // it is pruned.
  OwnedTree tree(newTree(getBufferTaxonCount(getCurrentTreeBuffer()), 0, true));
  if (!tree) return printHooks.error(0, "Out of memory.");
  if (makeAgreementSubtree(remembered.sets.set(k), tree.get(), dataSet) != 0) return 1;
  plotTree(tree.get(), kDiagramAgreement, 0, false, dataSet);
  return 0;
}

// Writes set k as one tree statement, such as "tree Agrmnt_1 = [&U] ...", without branch lengths.
// The set index follows the same rule as in showAgreementSubtree.
int writeAgreementSubtree(uint32_t k, const char *name, bool rooted, DataSet *dataSet) {
  OwnedTree tree(newTree(getBufferTaxonCount(getCurrentTreeBuffer()), 0, true));
  if (!tree) return printHooks.error(0, "Out of memory.");
  if (makeAgreementSubtree(remembered.sets.set(k), tree.get(), dataSet) != 0) return 1;
  // An unrooted tree is written without the basal bifurcation that rooting for output made.
  if (!rooted && countChildren(tree->root) == 2) dissolveBasalBifurcation(tree.get());
  writeOutputFileFormatted("\ttree %s = [&%c] ", name, rooted ? 'R' : 'U');
  if (writeTreeDescription(tree.get(), rooted, kNoLengths, false, kUserLengthCriterion, false, ',', 0,
                           treeFileLabelFormatter(kFormatNexus)) != 0)
    return 1;
  writeOutputFileText(";\n");
  // The text calls give no result here, so a failed write is picked up by asking the writer at the
  // end.
  return outputFileWriterFailed() ? 1 : 0;
}

// The sets as rows of '1' and '.' under taxon-number columns, in blocks that fit the width.
void printAgreementSets(uint32_t optimal, DataSet *dataSet) {
  uint32_t ntax = getBufferTaxonCount(getCurrentTreeBuffer());
  // Eight columns go to the row label: a width of 80 leaves 72 taxa per block. The minimum of 1
  // keeps the block loop advancing when the width is 8 or less.
  uint32_t perBlock = static_cast<uint32_t>(std::max(1, getOutputWidth() - 8));
  printHooks.print("\nAll agreement sets:\n");
  uint32_t rows = optimal + (remembered.allOptima ? 1 : 0);  // the kernel last, even of one set
  for (uint32_t first = 0; first < ntax; first += perBlock) {
    uint32_t last = std::min(ntax, first + perBlock);
    printHooks.print("\n");
    printTaxonColumnHeader(dataSet, first, last, ntax, "   Set  ", nullptr);
    for (uint32_t k = 0; k < rows; k++) {
      std::string row;
      if (k < optimal) {
        char number[16];
        // Six digits and two spaces fill the same eight columns as the header label and the KAST
        // label, which keeps the taxon columns aligned.
        std::snprintf(number, sizeof number, "%6u  ", k + 1);
        row = number;
      } else {
        row = "  KAST  ";
      }
      const Bits *set = remembered.sets.set(k);
      // Taxon t is bit t % 64 of word t / 64, counted from zero: taxon 70 is bit 6 of word 1.
      for (uint32_t t = first; t < last; t++) row += (set[t / 64] >> (t % 64)) & 1 ? '1' : '.';
      printHooks.print("%s\n", row.c_str());
    }
  }
}

// Diagrams, sets and file of the remembered sets; 0, or 1 when a subtree could not be made.
int reportAgreement(uint32_t optimal, uint32_t treeCount, bool rooted, DataSet *dataSet) {
  // The values combine two outputs: 1 prints the table of sets, 2 draws every subtree, 3 does
  // both, and 0 asks for a single optimum.
  int all = treeOptions.agreeAll;
  bool drawAll = all == 2 || all == 3;
  // With a single optimum the kernel equals that set, so a second diagram would only repeat the
  // first.
  bool kernelShown = remembered.allOptima && optimal > 1;
  if (treeOptions.agreeShowTree && !drawAll) {
    if (optimal > 1 && all != 0)
      printHooks.print("\nFirst of %u maximal agreement subtrees:\n", optimal);
    else
      printHooks.print("\nAgreement subtree:\n");
    if (showAgreementSubtree(0, dataSet) != 0) return 1;
  }
  // An interrupt ends the drawing loop without an error; the rest of the report still follows.
  if (drawAll)
    for (uint32_t k = 0; k < optimal && !isInterruptPending(); k++) {
      printHooks.print("\nAgreement subtree %u of %u:\n", k + 1, optimal);
      if (showAgreementSubtree(k, dataSet) != 0) return 1;
    }
  if (kernelShown && (treeOptions.agreeShowTree || drawAll)) {
    printHooks.print("\nKernel agreement subtree (intersection of all agreement sets):\n");
    if (showAgreementSubtree(optimal, dataSet) != 0) return 1;
  }
  if (all == 1 || all == 3) printAgreementSets(optimal, dataSet);
  if (!treeOptions.agreeSaveTree) return 0;
  showStatusText("Writing agreement subtree(s) to file...");
  writeTreeFileHeader(false, false, dataSet);
  writeOutputFileFormatted("[!\n>Agreement subtrees for %u trees\n", treeCount);
  writeOutputFileText(">\n>Source of trees for which agreement calculated...\n");
  // The summary stands inside a bracketed NEXUS comment, where an unmatched bracket in the text
  // would upset the comment's end.
  writeOutputFileText(commentSafe(getSettingsSummary()).c_str());
  writeOutputFileText("]\n");
  if (remembered.allOptima) {
    for (uint32_t k = 0; k < optimal; k++) {
      char name[32];
      std::snprintf(name, sizeof name, "Agrmnt_%u", k + 1);
      if (writeAgreementSubtree(k, name, rooted, dataSet) != 0) return 1;
    }
    // An empty kernel gets no tree in the file, though the table still shows its row. With one
    // optimum the kernel is written even though it equals that tree.
    if (remembered.kernelAvailable && writeAgreementSubtree(optimal, "Agrmnt_KAST", rooted, dataSet) != 0)
      return 1;
  } else if (writeAgreementSubtree(0, "Agrmnt_1", rooted, dataSet) != 0) {
    return 1;
  }
  writeOutputFileText("end;\n");
  return outputFileWriterFailed() ? 1 : 0;
}

// Loads the selected trees, finds the agreement subtrees and reports them. 0, 1 or 2.
int computeAgreement(const std::vector<uint32_t> &numbers, DataSet *dataSet) {
  TreeBuffer *buffer = getCurrentTreeBuffer();
  uint32_t ntax = getBufferTaxonCount(buffer);
  bool rooted = areTreesRooted(buffer);
  bool allOptima = treeOptions.agreeAll != 0;
  uint32_t T = static_cast<uint32_t>(numbers.size());
  printHooks.print("\nComputing agreement subtree for %u input trees:\n", T);
  std::vector<OwnedTree> trees;
  std::vector<Tree *> pointers;
  // Owned with freeProgress as deleter, so the early returns in the loading loop release the meter
  // too.
  std::unique_ptr<ProgressMeter, int (*)(ProgressMeter *)> meter(newProgress(T, 0, "Preparing trees"), freeProgress);
  for (uint32_t number : numbers) {
    OwnedTree tree(newTree(ntax, 0, true));
    if (!tree) return printHooks.error(0, "Out of memory.");
    if (loadTreeFromBuffer(buffer, number, tree.get()) == 0)
      return printHooks.error(0, "Tree %u could not be loaded.", number);
    if (requireAllTaxa(tree.get(), static_cast<int>(number), "; cannot compute agreement subtrees") != 0) {
      printHooks.print("   Agreement subtrees not calculated because some trees were missing one or more taxa.\n");
      return 1;
    }
    // The raw pointer is taken before the move, which empties tree. It stays valid when the vector
    // grows, because only the owners move, not the trees.
    pointers.push_back(tree.get());
    trees.push_back(std::move(tree));
    if (advanceProgress(meter.get()) != 0) {
      printHooks.print("\nCalculation of agreement subtree aborted.\n");
      return 2;
    }
  }
  // The meter's total: pairs of taxa when rooted, triples when unrooted. Ten taxa give 45 or 120.
  // The product is taken in 64 bits and capped for the 32-bit meter, since 3000 unrooted taxa
  // already give 4,495,501,000.
  uint64_t pairs = rooted ? static_cast<uint64_t>(ntax) * (ntax - 1) / 2
                          : static_cast<uint64_t>(ntax - 2) * (ntax - 1) * ntax / 6;
  restartProgress(meter.get(), static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, pairs)), "Finding agreement subtree(s)");
  TimeStamp started, ended;
  stampTimer(&started);
  // Returns above this point leave the previous run's sets in place; from here on they are gone
  // whatever the search gives.
  releaseRememberedSets();
  remembered.allOptima = allOptima;
  // Any two taxa of rooted trees, or three of unrooted ones, agree in topology, so an optimum no
  // larger says nothing. The same limit goes to the search as listAbove, which then lists no sets.
  const uint32_t trivial = rooted ? 2 : 3;
  int rc = findAgreementSubtrees(pointers.data(), T, ntax, rooted, allOptima, trivial, meter.get(), &remembered.sets);
  // The meter is ended before any result or error message is printed.
  meter.reset();
  if (rc == 2) {
    releaseRememberedSets();
    printHooks.print("\nCalculation of agreement subtree aborted.\n");
    return 2;
  }
  if (rc == 3) {
    // Count and size are copied first because the release below clears them, and the message needs
    // both.
    double many = remembered.sets.count;
    uint32_t size = remembered.sets.size;
    releaseRememberedSets();
    return printHooks.error(0, "There are %.0f maximal agreement subtrees of %u taxa: too many to list.\tUse "
                               "'all=no' to see one of them.", many, size);
  }
  if (rc != 0) {
    releaseRememberedSets();
    return printHooks.error(0, "Insufficient memory to compute agreement subtrees.");
  }
  stampTimer(&ended);
  uint32_t m = remembered.sets.size;
  printHooks.print("   Size of agreement subtree(s) = %u/%u\n", m, ntax);
  printTimeUsed(&started, &ended, 3, "", nullptr);
  // This counts as success but leaves no sets, so agreeCommand must test setCount() as well as the
  // return code.
  if (m <= trivial) {
    releaseRememberedSets();
    printHooks.print("\nNo nontrivial agreement subtrees exist.\n");
    return 0;
  }
  // The subtrees are drawn from the first selected tree. The list is not empty here, as
  // agreeCommand returns earlier when it is.
  remembered.firstTree = numbers[0];
  // Taken before the kernel is appended; afterwards setCount() would include it.
  uint32_t optimal = remembered.sets.setCount();
  if (allOptima) {
    // The kernel: the taxa every optimal set holds.
    uint32_t nw = remembered.sets.nwords;
    // Starts as a copy of the first set and is intersected word by word with the others: {1,2,3,5}
    // and {1,2,4,5} leave {1,2,5}.
    std::vector<Bits> kernel(remembered.sets.set(0), remembered.sets.set(0) + nw);
    for (uint32_t k = 1; k < optimal; k++)
      for (uint32_t w = 0; w < nw; w++) kernel[w] &= remembered.sets.set(k)[w];
    // Placed at index optimal, where the reporting methods look for it. The insertion may move the
    // storage, so pointers from set() must not be kept across it.
    remembered.sets.sets.insert(remembered.sets.sets.end(), kernel.begin(), kernel.end());
    remembered.kernelAvailable = countBitSetMembers(kernel.data(), nw) > 0;
  }
  rc = reportAgreement(optimal, T, rooted, dataSet);
  // A failed report also forgets the sets, so what remains remembered comes from a run that was
  // reported in full.
  if (rc != 0) releaseRememberedSets();
  return rc;
}

} // namespace

void freeAgreementSets() { releaseRememberedSets(); }

int agreeCommand() {
  // Static because its address is registered, once, and must stay valid between commands.
  static Set *rememberedList = nullptr;
  static bool registered = false;
  if (!registered) {
    registerRememberedTreeList(&rememberedList);
    registered = true;
  }
  DataSet *dataSet = getActiveDataSet();
  Set *selection = nullptr;
  if (getTreeSelection(&rememberedList, &selection, true, true) != 0) return 1;
  // Frees the selection on every return below, while parseTreeList and the loop over the buffer
  // use the plain pointer.
  std::unique_ptr<Set, Set *(*)(Set *)> ownedSelection(selection, freeSet);
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  bool rooted = areTreesRooted(buffer);
  // The minimum also keeps ntax - 2 in the unrooted progress total from wrapping below zero.
  if (requireMinTaxa(rooted ? 2 : 3, "Agreement-subtree calculation for ", rooted ? "rooted trees " : "unrooted trees ") != 0)
    return 1;
  if (ensurePathBuffer(&treeOptions.agreeTreeFile, "") != 0) return 1;
  // Cleared before parsing and derived afterwards from whether a file name is set, so a parsing
  // error leaves no request to save.
  treeOptions.agreeSaveTree = 0;
  interpOptions.append = interpOptions.replace = 0;
  if (parseTreeList(selection, true, false) != 0) return 1;
  if (parseOptionsToSemicolon(kAgreeOptions) != 0) return 1;
  treeOptions.agreeSaveTree = treeOptions.agreeTreeFile && treeOptions.agreeTreeFile[0];
  std::vector<uint32_t> numbers;
  uint32_t count = getBufferTreeCount(buffer);
  // Set members count from zero and tree numbers from one: member 0 is tree 1.
  for (uint32_t i = 0; i < count; i++)
    if (isSetMember(selection, i)) numbers.push_back(i + 1);
  if (rememberedList) freeSet(rememberedList);
  // A copy is kept, since ownedSelection frees the selection itself when the command ends.
  rememberedList = duplicateSet(selection);
  // Returns before the tree file is opened, so an empty selection does not touch it.
  if (numbers.empty()) return 0;
  if (checkRootingForOutput(dataSet, true) != 0) return 1;
  if (treeOptions.agreeSaveTree) {
    int rc = openTreeFile(treeOptions.agreeTreeFile, interpOptions.append != 0);
    if (rc != 0) return rc == 2 ? -1 : rc;
    if (useTreeFileWriter() != 0) {
      closeTreeFile();
      return 1;
    }
  }
  // The scope is left right after the computation, whatever its result; a return placed between
  // the two calls would leave them unpaired.
  enterOrLeaveInterruptScope(1);
  int rc = computeAgreement(numbers, dataSet);
  enterOrLeaveInterruptScope(0);
  if (treeOptions.agreeSaveTree) {
    if (rc != 0 || outputFileWriterFailed() || !remembered.sets.setCount()) {
      // Nothing half-written stays behind.
      closeTreeFile();
      return rc;
    }
    // Copied before the writer is closed, because the name is that of the open file and the
    // message comes after closing.
    std::string display = getOpenTreeFileDisplayName();
    if (closeTreeFileWriter() != 0) return 1;
    printHooks.print("\nAgreement subtree(s) written to treefile: %s\n", display.c_str());
  }
  return rc;
}
