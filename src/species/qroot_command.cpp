// The qRoot command: roots every unrooted tree in memory from the site-pattern counts of its
// quartets of taxa under the multispecies coalescent. Each quartet votes for the edges of the
// path that holds the root by its test; the root goes on the edge with the most votes. The
// rooted trees are built aside and replace the trees in memory only when all are done.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "data/ry_coding.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "species/node_listing.h"
#include "species/quartet_count_cache.h"
#include "species/quartet_data.h"
#include "species/qroot_decision.h"
#include "species/services.h"
#include "species/sim_tree.h"
#include "species/simulation_state.h"
#include "species/species_commands.h"
#include "species/species_options.h"
#include "species/species_quartet_walk.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

// Holds the state that the steps of one command run share. qRootCommand fills it from the options,
// then runQRoot prepares the pattern counting once and takes the trees one after another through
// rootOneTree. That function hangs the tree from a temporary root and starts the quartet walk,
// which calls back scoreQuartetForRoot with this struct as its client. The callback counts
// patterns, decides and adds votes to score through addRootVote, and rootOneTree reads score after
// the walk to place the root. The counting must be prepared before the first walk, and score sized
// for the tree at hand.
struct QRootRun {
  Tree *tree = nullptr;
  QuartetCountCache counts;
  SpeciesQuartetWalk walk;
  QRootMethod method = QRootMethod::Ztest;
  double alpha1 = 0.025, alpha2 = 0.025;
  bool extended = false;
  // From 1 up the table of quartets is printed, from 2 up the node listings as well.
  int dbout = 0;
  std::vector<double> score;  // by slot
};

// Indexed by the value of QRootMethod; entry 0 is blank because the Z test never reaches
// printModelRows.
const char *const kCriterionNames[6] = {"", "AIC", "AICc", "BIC", "ABIC", "HBIC"};

uint32_t number(const QRootRun &run, const TreeNode *node) { return getNodeDisplayNumber(node, run.tree); }

// Adds one quartet's vote to the edges from node (and otherNode) up to ancestor.
void addRootVote(QRootRun &run, TreeNode *node, TreeNode *otherNode, TreeNode *ancestor) {
  // Completes the table row that scoreQuartetForRoot left open: p1 and p2 are the lower ends of
  // the path, p3 is its upper end.
  if (run.dbout >= 1) {
    printHooks.print("%6u", number(run, node));
    if (otherNode)
      printHooks.print("%6u", number(run, otherNode));
    else
      printHooks.print("%6s", "-");
    printHooks.print("%6u\n", number(run, ancestor));
  }
  // A quartet has one vote in all, split evenly over its path, so the edges must be counted before
  // any score is added: four edges get 0.25 each. A node stands for the edge above it, which is
  // why ancestor itself is left out. An empty path adds nothing and never reaches the division.
  std::vector<TreeNode *> edges;
  for (TreeNode *p = node; p && p != ancestor; p = p->parent) edges.push_back(p);
  for (TreeNode *p = otherNode; p && p != ancestor; p = p->parent) edges.push_back(p);
  for (TreeNode *p : edges) run.score[slotOf(run.tree, p)] += 1.0 / edges.size();
}

// decideQuartetRoot stores infinity for a model whose likelihood is zero, and its criterion
// becomes infinite too. The negated test sends NaN to the dash along with zero and negative
// values.
void printFrequencyCell(double v) {
  if (std::isinf(v))
    printHooks.print("%16s", "(infeasible)");
  else if (!(v > 0))
    printHooks.print("%16s", "-");
  else
    printHooks.print("%16.6f", v);
}

// The pattern letters stand for w, v, t and u in that order, so xxyx is t differing and matches
// counts[0].
void printModelRows(const QRootRun &run, const QRootDecision &d) {
  static const char *const names[7] = {"xxyx", "xxxy", "xyxx", "yxxx", "xyxz + xyzx", "yxxz + yxzx", "all other"};
  for (uint32_t k = 0; k < d.categoryCount; k++) {
    // The first row continues the line that already holds the quartet's taxa and nodes; later rows
    // are indented instead.
    if (k > 0) printHooks.print("%40s", "");
    // The last category is the remainder whatever the count. With five categories, index 4 would
    // otherwise pick up the name "xyxz + xyzx", which belongs only to the extended set of seven.
    const char *name = k + 1 == d.categoryCount ? "all other" : names[k];
    printHooks.print("%-14s%14g  ", name, d.counts[k]);
    for (int m = 0; m < 4; m++) printHooks.print("%16.8f", d.probabilities[m][k]);
    printHooks.print("\n");
  }
  printHooks.print("%*s%14s%10s  ", 44, "", "-lnL", "-");
  for (int m = 0; m < 4; m++) printFrequencyCell(d.minusLogLikelihood[m]);
  printHooks.print("\n%*s%14s%10s  ", 44, "", kCriterionNames[static_cast<int>(run.method)], "-");
  for (int m = 0; m < 4; m++) printFrequencyCell(d.criterion[m]);
  // The row stays open here: the caller ends it with dashes or, through addRootVote, with the
  // path.
  printHooks.print("\n%*s", 44, "");
}

void scoreQuartetForRoot(SpeciesQuartetWalk *walk, uint32_t t, uint32_t u, uint32_t v, uint32_t w, bool balanced) {
  auto &run = *static_cast<QRootRun *>(walk->client);
  // Tested for every quartet before the costly counting, so a long walk can be broken off;
  // rootOneTree gives the tree up when the walk returns 2.
  if (isInterruptPending()) {
    walk->abort = walk->stop = true;
    return;
  }
  getQuartetPatternCounts(&run.counts, t, u, v, w, balanced);
  double categories[15];
  countRootCategories(run.counts.current, categories);
  QRootDecision d = decideQuartetRoot(categories, run.method, run.alpha1, run.alpha2, run.extended);
  TreeNode *const *n = walk->quartetNodes;
  if (run.dbout >= 1) {
    printHooks.print("%5u%5u%5u%5u  %5u%5u%5u  ", t + 1, u + 1, v + 1, w + 1, number(run, n[0]), number(run, n[1]),
                     number(run, n[2]));
    if (run.method == QRootMethod::Ztest)
      printHooks.print("%10.5f%10.5f%10.5f%10.5f  %12.6f%12.6f%12.6f%12.6f", d.F, d.G, d.D, d.E, d.z1, d.p1, d.z2,
                       d.p2);
    else
      printModelRows(run, d);
  }
  // Only the Z test gives outcome 0, when both pairs differ significantly, as with p1 = 0.01 and
  // p2 = 0.02 against alphas of 0.025. The two tests then point to different places, and the
  // quartet casts no vote.
  if (d.outcome == 0) {
    if (run.dbout >= 1) printHooks.print("%6s%6s%6s\n", "-", "-", "-");
    return;
  }
  Tree *tree = run.tree;
  // The tips of the quartet in the tree: its tips are the taxa themselves.
  auto tip = [&](uint32_t taxon) { return &tree->tips[taxon]; };
  // In a balanced quartet t and u meet at n[1], v and w at n[2], and the two pairs at n[0].
  // Otherwise t and u meet at n[2], v joins them at n[1] and w at n[0]. Each case picks the ends
  // of the path from this layout.
  switch (d.outcome) {
  case 1: addRootVote(run, tip(t), nullptr, balanced ? n[1] : n[2]); break;
  case 2: addRootVote(run, tip(u), nullptr, balanced ? n[1] : n[2]); break;
  case 3: addRootVote(run, tip(v), nullptr, balanced ? n[2] : n[1]); break;
  case 4:
    // In the unbalanced shape the path from w to the rest of the quartet runs through n[0], so it
    // has two arms: from w up to n[0] and from n[1] up to n[0].
    if (balanced)
      addRootVote(run, tip(w), nullptr, n[2]);
    else
      addRootVote(run, tip(w), n[1], n[0]);
    break;
  default:
    // The root lies between the pairs. When balanced, that path bends at n[0] and needs both arms;
    // otherwise it is the single stretch from n[2] up to n[1].
    if (balanced)
      addRootVote(run, n[1], n[2], n[0]);
    else
      addRootVote(run, n[2], nullptr, n[1]);
    break;
  }
}

// The widths and column order here mirror the formats in scoreQuartetForRoot, printModelRows and
// addRootVote, so they have to change together.
void printTableHeading(const QRootRun &run) {
  printHooks.print("\n");
  printCenteredHeading(" Included nodes ", 37, 0);
  if (run.method == QRootMethod::Ztest) {
    printCenteredHeading(" Pooled site pattern freqs ", 37, 5);
    printCenteredHeading(" Hypothesis tests ", 48, 2);
  } else {
    printHooks.print("   %-14s", "Pattern");
    printCenteredHeading(" Category probability for each tree model ", 62, 18);
  }
  printCenteredHeading(" Root path ", 15, 3);
  printHooks.print("\n");
  printCenteredHeading("quartet", 17, 3);
  printCenteredHeading("internals", 13, 4);
  if (run.method == QRootMethod::Ztest) {
    // The frequencies in the order they are printed: t, u, v and w differ (positions w, v, t, u).
    printHooks.print("  %10s%10s%10s%10s", "p_xxyx", "p_xxxy", "p_xyxx", "p_yxxx");
    printHooks.print("%14s%12s%12s%12s", "z1", "P", "z2", "P");
  } else {
    printHooks.print("   %-14s%14s  %16s%16s%16s%16s", "category", "n", "unrooted", "asym_1", "asym_2", "symmetric");
  }
  printHooks.print("%6s%6s%6s\n", "p1", "p2", "p3");
  printDashedRule(INT32_MAX, 0);
}

// Roots the working tree (loaded, unrooted) by its quartets; 0, or 2 when interrupted.
int rootOneTree(QRootRun &run, uint32_t treeNumber) {
  Tree *tree = run.tree;
  tree->flags &= ~kTreeRooted;
  TreeNode *holder = tree->root;
  TreeNode *child = holder->firstChild;
  // The spare node serves twice: as the temporary root during the walk, then as the final root
  // given to rootOnBranch.
  TreeNode *spare = findSpareNode(tree);
  if (!child || !spare) return printHooks.error(0, "Tree %u cannot be rooted.", treeNumber);
  insertRootAboveChild(tree, child, spare);
  computeDescendantSets(tree);
  if (run.dbout >= 2) printNodeListing(tree, "Unrooted tree being rooted:", false, nullptr);
  if (run.dbout >= 1) printTableHeading(run);
  // Cleared for every tree, since run is reused and votes of the previous tree would otherwise
  // carry over.
  run.score.assign(tree->slotCount + 1, 0.0);
  if (forEachSpeciesQuartet(&run.walk, tree, scoreQuartetForRoot, &run) == 2) return 2;
  if (run.dbout >= 2) printNodeListing(tree, "Unrooted tree with rooting scores:", false, run.score.data());
  // The best edge: the first in preorder among the largest scores.
  TreeNode *best = nullptr;
  // Starting from zero with a strict comparison leaves best null when no quartet voted, and keeps
  // the earlier edge on ties. The search begins below spare, so the temporary root is never a
  // candidate.
  double bestScore = 0.0;
  for (TreeNode *p = nextInSubtree(spare, spare); p; p = nextInSubtree(p, spare))
    if (run.score[slotOf(tree, p)] > bestScore) {
      bestScore = run.score[slotOf(tree, p)];
      best = p;
    }
  // The temporary root goes; the tree hangs from its holder again.
  spare->firstChild = nullptr;
  // The links are restored by hand, and spare must be fully detached before rootOnBranch can
  // insert it again. best stays valid because no node is released.
  spare->parent = spare->nextSibling = nullptr;
  holder->parent = holder->nextSibling = nullptr;
  child->parent = holder;
  child->nextSibling = nullptr;
  holder->firstChild = child;
  tree->root = holder;
  markTreeTopologyChanged(tree);
  if (!best) {
    printHooks.warning(0, "\nRooting for tree %d could not be determined using qRoot method; tree rooting is "
                          "arbitrary.",
                       static_cast<int>(treeNumber));
    best = child;
  }
  // The two edges below the temporary root are one edge of the unrooted tree.
  if (best == holder) best = child;
  rootOnBranch(tree, best, spare, true);
  hangFromBasalRoot(tree);
  if (tree->nodes[0].firstChild) tree->nodes[0].firstChild->length = 0.0;  // the root branch
  if (run.dbout >= 2) printNodeListing(tree, "Rooted tree -->", false, nullptr);
  // An interrupt that came after the walk still counts, so this tree is not added to the set kept
  // aside.
  return isInterruptPending() ? 2 : 0;
}

int runQRoot(QRootRun &run) {
  DataSet *ds = getActiveDataSet();
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  const uint32_t count = getBufferTreeCount(buffer);
  if (count == 0) return printHooks.error(0, "No trees are currently in memory.");
  // simTest: the replicate's true tree, unrooted, takes the place of every tree in memory.
  const SimTree *truth = speciesOptions.qRootSimTest && inSimulationLoop() ? getSimulationTrueTree() : nullptr;
  SimTree unrootedTruth;
  if (truth) {
    // Works on a copy, so the simulation's own true tree keeps its root length.
    unrootedTruth = *truth;
    unrootedTruth.length[unrootedTruth.root] = 0.0;
    if (unrootedTruth.tipCount != ds->activeTaxonCount || ds->activeTaxonCount != ds->taxonCount)
      return printHooks.error(0, "The true tree's tips are not the taxa of the data (%d tips, %d taxa).",
                              static_cast<int>(unrootedTruth.tipCount), static_cast<int>(ds->activeTaxonCount));
  }
  // With the true tree in use the trees in memory are never loaded, so their being rooted does not
  // matter.
  if (!truth && areTreesRooted(buffer))
    return printHooks.error(0, "Trees in memory are already rooted. You must deroot them before running the '%s' "
                               "command.\tYou can use the '%s' command to do this.",
                            "qRoot", "derootTrees");
  if (ds->symbolCount != 4) return printHooks.error(0, "The qRoot method requires nucleotide data with four states.");
  TimeStamp start{};
  stampTimer(&start);
  printHooks.print("\nRooting tree(s) in memory using 'qRoot' method\n");
  if (run.method == QRootMethod::Ztest) printHooks.print("\n    alpha1=%g\n    alpha2=%g\n", run.alpha1, run.alpha2);
  // Purines against pyrimidines are two states: the patterns of four states that use two (an R
  // spread over A and G would make a constant site differ).
  const bool purinesPyrimidines = (ds->dataFlags & kDataNucleotide) && isRYCoded(ds);
  // Declared before the record that is built from it, so it is destroyed after the record.
  std::unique_ptr<QuartetPatternSet> patterns = buildQuartetPatterns(ds, 4, purinesPyrimidines);
  if (!patterns) return 1;
  std::unique_ptr<QuartetData> record = newQuartetData(ds->activeTaxonCount, false, false, patterns.get(), 1);
  if (!record) return 1;
  AmbiguityMode mode = speciesOptions.qdataAmbigs == 0 ? AmbiguityMode::Missing : AmbiguityMode::Distribute;
  markUsableSites(record.get(), patterns.get(), mode);
  if (prepareQuartetCounting(&run.counts, patterns.get(), record.get(), mode, false, false) != 0) return 1;
  run.walk.dataSet = ds;
  run.walk.speciesMap = nullptr;
  // A polytomy of the unrooted tree still resolves the quartets split 2+1+1 there.
  run.walk.polytomySplits = true;
  showStatusText("Rooting trees using 'qRoot'...");
  // The rooted trees are kept aside until every tree is done.
  std::unique_ptr<TreeBuffer, TreeBuffer *(*)(TreeBuffer *)> aside(
      newTreeBuffer(buffer->ntax, count, getBufferTaxonNames(buffer), false, false, false), freeTreeBuffer);
  if (!aside) return printHooks.error(0, "Not enough memory for the rooted trees.");
  setTreesRooted(aside.get(), true);
  // One working tree serves all rounds; it is loaded or rebuilt each time because rootOneTree
  // changes its shape.
  run.tree = getWorkingTree();
  int rc = 0;
  for (uint32_t i = 1; i <= count && rc == 0; i++) {
    if (truth) {
      buildTreeFromSimTree(unrootedTruth, run.tree);
      unrootTree(run.tree, nullptr, true);
    } else if (loadTreeFromBuffer(buffer, i, run.tree) == 0) {
      rc = 1;
      break;
    }
    rc = rootOneTree(run, i);
    if (rc == 0 && addTreeToBuffer(run.tree, aside.get(), false) < 1)
      rc = printHooks.error(0, "Not enough memory for the rooted trees.");
  }
  clearStatusText();
  // The loop leaves through rc instead of returning, so a failed or interrupted tree also gets its
  // counting memory and status text cleaned up here.
  freeQuartetCounting(&run.counts);
  if (rc != 0) {
    if (rc == 2) printHooks.print("\nRooting interrupted; the trees in memory are left as they were.\n");
    return rc;
  }
  freeNodeValues(buffer);
  // Reached only with rc 0, so aside holds one rooted tree for every original, in the same order.
  if (copyAllTrees(aside.get(), buffer) != 0) return printHooks.error(0, "Not enough memory for the rooted trees.");
  setTreesRooted(buffer, true);
  printHooks.print("\n%d %s rooted using 'qRoot' method\n", static_cast<int>(count), count == 1 ? "tree" : "trees");
  return 0;
}

} // namespace

// After the scope is entered there is no early return, so it is left again on failure as well.
int qRootCommand() {
  enterOrLeaveInterruptScope(1);
  int rc = 0;
  int parsed = parseCommandOptions(kQRootOptions, nullptr, nullptr);
  if (parsed <= 0) {
    rc = 1;
  } else {
    QRootRun run;
    const SpeciesOptions &o = speciesOptions;
    // The clamp keeps the value within QRootMethod and so within kCriterionNames.
    run.method = static_cast<QRootMethod>(std::clamp(o.qRootMethod, 0, 5));
    run.alpha1 = o.qRootAlpha1;
    run.alpha2 = o.qRootAlpha2;
    run.extended = o.qRootPatternSet != 0;
    run.dbout = o.qRootDbout;
    // The call returns the previous level, which is put back after the run.
    int level = setStopConfirmLevel(-2);
    try {
      // Caught here so that a failed allocation in the run's containers still reaches the
      // restoring calls below.
      rc = runQRoot(run);
    } catch (const std::bad_alloc &) {
      rc = printHooks.error(0, "Not enough memory for the qRoot analysis.");
    }
    setStopConfirmLevel(level);
    // Needed again because an exception skips the clearing inside runQRoot.
    clearStatusText();
  }
  enterOrLeaveInterruptScope(0);
  return rc;
}
