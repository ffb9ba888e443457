// The shared body of reconstruct and mprSets: the character list (remembered with the data
// set), the tree list and options, and for every selected tree and character the heading
// and the tree diagram with the states at its nodes and the changes marked.
#include "parsimony/reconstruction_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/character_lists.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_settings.h"
#include "parsimony/services.h"
#include "parsimony/state_reconstruction.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_lists.h"
#include "trees/services.h"
#include "trees/tree_criterion.h"
#include "trees/tree_rooting.h"

Set *reconstructionTreeList = nullptr;

namespace {

constexpr int kReconstructKind = 4, kMprSetsKind = 5;
constexpr uint32_t kExcludedLike = kCharExcluded | kCharEliminated;

// The characters both commands plot, kept for the data set they were chosen in.
struct RememberedCharacters {
  const DataSet *dataSet = nullptr;
  uint32_t charCount = 0;
  Set *set = nullptr;
} remembered;

// The remembered list of the data set: all characters at first.
Set *rememberedCharacters(const DataSet *ds) {
  if (remembered.set && remembered.dataSet == ds && remembered.charCount == ds->charCount) return remembered.set;
  freeSet(remembered.set);
  remembered = RememberedCharacters{ds, ds->charCount, newSet(ds->charCount ? ds->charCount : 1)};
  if (remembered.set)
    for (uint32_t c = 0; c < ds->charCount; c++) addSetMember(remembered.set, c);
  return remembered.set;
}

bool disjoint(uint64_t a, uint64_t b) { return a && b && !(a & b); }

// Whether the likelihood reconstruction in force is the joint one (the method the next
// scoring uses when none is made yet).
bool likelihoodReconstructionIsJoint() {
  double reconstruction = 0, pattern = 0;
  const DataSet *ds = getActiveDataSet();
  if (ds)
    for (uint32_t c = 0; c < ds->charCount; c++) {
      const int joint = treeCriterion().reconstructionProbability(ds, c, &reconstruction, &pattern);
      if (joint >= 0) return joint == 1;
    }
  return false;
}

// The run of one command after its text was read.
struct ReconstructionRun {
  DataSet *dataSet;
  Tree *tree;
  Set *trees;
  Set *characters;
  bool possible;  // mprSets
};

// The states of character c on a tree the likelihood code reconstructed, as markChangedBranches
// gives them from a parsimony reconstruction: the root placed on a branch of an unrooted tree
// for output has none of its own; the branches leaving the root of a rooted tree are not marked.
void markLikelihoodChanges(const Tree *tree, const DataSet *ds, uint32_t c, CharacterStatePlot &plot) {
  const uint32_t slots = tree->slotCount + 1;
  plot.stateSets.assign(slots, ~0ull);
  plot.changed.assign(slots, 0);
  plot.symbols = ds->symbols;
  auto states = [&](const TreeNode *n) -> uint64_t {
    if (!n->firstChild && n->number >= 0) return getCellStateMask(ds, static_cast<uint32_t>(n->number), c, ds->symbols);
    const int64_t mask = treeCriterion().criterionStateSet(ds, n->number, c);
    return mask < 0 ? ~0ull : static_cast<uint64_t>(mask);
  };
  TreeNode *root = tree->root;
  const bool rooted = (tree->flags & kTreeRooted) != 0;
  for (TreeNode *n = root; n; n = nextInSubtree(n, root)) plot.stateSets[slotOf(tree, n)] = states(n);
  for (TreeNode *n = root; n; n = nextInSubtree(n, root)) {
    if (n == root) continue;
    const uint32_t s = slotOf(tree, n);
    if (n->parent == root && rooted) continue;
    if (n->parent == root && countChildren(root) == 2) {
      const TreeNode *other = root->firstChild == n ? n->nextSibling : root->firstChild;
      plot.changed[s] = disjoint(plot.stateSets[s], plot.stateSets[slotOf(tree, other)]);
      if (plot.changed[s]) plot.changed[slotOf(tree, root)] = 1;
    } else {
      plot.changed[s] = disjoint(plot.stateSets[s], plot.stateSets[slotOf(tree, n->parent)]);
    }
  }
}

// Under likelihood, the probability of the reconstruction shown against that of the data.
void printReconstructionProbability(const DataSet *ds, uint32_t c) {
  double reconstruction = 0, pattern = 0;
  const int joint = treeCriterion().reconstructionProbability(ds, c, &reconstruction, &pattern);
  if (joint < 0) return;
  printHooks.print("\n  \bRelative probability of this%s reconstruction = %.5e/%.5e = %.5f\n", joint ? "" : " (joint)",
                   reconstruction, pattern, pattern > 0 ? reconstruction / pattern : 0.0);
}

// Every selected tree and character. 0, 1 after an error, 2 when interrupted.
int plotReconstructions(ReconstructionRun &run) {
  DataSet *ds = run.dataSet;
  const bool single = setSize(run.characters) == 1;
  const bool likelihood = currentCriterion() == 1;
  const char *what = run.possible ? "MPR-sets" : "reconstructed character states";
  SetIterator treeIt;
  for (uint32_t t = firstSetMember(run.trees, &treeIt); t != kNoSetMember; t = nextSetMember(&treeIt)) {
    const uint32_t number = t + 1;
    if (loadTreeFromBuffer(nullptr, number, run.tree) == 0) return printHooks.error(0, "Tree %u could not be loaded.", number);
    TreeReconstruction rec;
    if (likelihood) {
      // Scoring the tree reconstructs its states and roots it for output.
      const int rc = treeCriterion().evaluateTreeForDescription(run.tree, ds, static_cast<int32_t>(number), false);
      if (rc != 0) return isInterruptPending() ? 2 : rc;
    } else {
      if (prepareTreeForDisplay(run.tree, ds, number, false, true, true, false, true, nullptr, nullptr) != 0)
        return isInterruptPending() ? 2 : 1;
      if (computeMinMaxLengthsForTree(run.tree, ds) != 0) return 1;
      if (reconstructOutputStates(ds, run.tree, parsimonyOptions.opt, rec) != 0) return 1;
    }
    bool skipped = false;
    SetIterator charIt;
    for (uint32_t c = firstSetMember(run.characters, &charIt); c != kNoSetMember; c = nextSetMember(&charIt)) {
      if (ds->charStatus[c] & kExcludedLike) {
        if (single)
          return printHooks.error(416, "Cannot plot %s for %s character %s.", what,
                                  (ds->charStatus[c] & kCharEliminated) ? "\"eliminated\"" : "excluded",
                                  formatNumberedCharacterLabel(ds, c, 0).c_str());
        skipped = true;
        continue;
      }
      const std::string label = formatNumberedCharacterLabel(ds, c, 0);
      char status[300];
      std::snprintf(status, sizeof status,
                    run.possible ? "Plotting possible states for character %s..." : "Plotting reconstructions for character %s",
                    label.c_str());
      showStatusText(status);
      if (run.possible)
        printHooks.print("\nPossible state assignments (MPR-sets) for character %s on tree %u:\n", label.c_str(), number);
      else
        printHooks.print("\nEstimated states for character %s on tree %u%s:\n", label.c_str(), number,
                         !likelihood ? "" : likelihoodReconstructionIsJoint() ? " (joint estimation)" : " (marginal estimation)");
      CharacterStatePlot plot;
      if (likelihood)
        markLikelihoodChanges(run.tree, ds, c, plot);
      else
        markChangedBranches(run.tree, ds, rec, c, run.possible, plot);
      plotTree(run.tree, run.possible ? kDiagramCharacterAlt : kDiagramCharacter, c, true, ds, nullptr, &plot);
      if (likelihood) printReconstructionProbability(ds, c);
      if (isInterruptPending()) return 2;
    }
    if (skipped) printHooks.print("\nNOTE: Excluded characters not plotted.\n");
  }
  return 0;
}

} // namespace

void registerReconstructionTreeList() { registerRememberedTreeList(&reconstructionTreeList); }

void markChangedBranches(const Tree *tree, const DataSet *ds, const TreeReconstruction &rec, uint32_t c, bool possible,
                         CharacterStatePlot &plot) {
  const uint32_t slots = tree->slotCount + 1;
  plot.stateSets.assign(slots, ~0ull);
  plot.changed.assign(slots, 0);
  const bool kept = c < rec.column.size() && rec.column[c] != UINT32_MAX;
  // The states print with the character's symbols, and a stepmatrix character's with those
  // of the further states of its type that its nodes may take.
  getReconstructedDisplayStates(ds, rec, c, 0, plot.symbols);
  const char *symbols = plot.symbols.c_str();
  auto inCharacterOrder = [&](uint64_t mask) {
    std::string unused;
    return getReconstructedDisplayStates(ds, rec, c, mask, unused);
  };
  const uint64_t constant = kept ? 0 : constantCharacterStates(ds, c);
  TreeNode *root = tree->root;
  for (TreeNode *n = root; n; n = nextInSubtree(n, root)) {
    const uint32_t s = slotOf(tree, n);
    if (!n->firstChild && n->number >= 0) {
      plot.stateSets[s] = getCellStateMask(ds, static_cast<uint32_t>(n->number), c, symbols);
    } else if (kept) {
      const size_t i = size_t(rec.column[c]) * rec.slotCount + s;
      plot.stateSets[s] = inCharacterOrder(possible ? rec.mprSets[i] : rec.assigned[i]);
    } else {
      plot.stateSets[s] = constant;
    }
    if (n == root) continue;
    const TreeNode *p = n->parent;
    const bool basal = p == root && !(tree->flags & kTreeRooted) && countChildren(root) == 2;
    if (basal) {
      const TreeNode *other = root->firstChild == n ? root->firstChild->nextSibling : root->firstChild;
      // The other basal node's set is not stored yet when n comes first: read it alike.
      uint64_t otherSet;
      const uint32_t o = slotOf(tree, other);
      if (!other->firstChild && other->number >= 0)
        otherSet = getCellStateMask(ds, static_cast<uint32_t>(other->number), c, symbols);
      else if (kept)
        otherSet = inCharacterOrder(possible ? rec.mprSets[size_t(rec.column[c]) * rec.slotCount + o]
                                             : rec.assigned[size_t(rec.column[c]) * rec.slotCount + o]);
      else
        otherSet = constant;
      plot.changed[s] = disjoint(plot.stateSets[s], otherSet);
      if (plot.changed[s]) plot.changed[slotOf(tree, root)] = 1;
    } else {
      plot.changed[s] = disjoint(plot.stateSets[s], plot.stateSets[slotOf(tree, p)]);
    }
  }
}

int runReconstructionCommand(int kind, const char *commandName) {
  const bool possible = kind == kMprSetsKind;
  const int criterion = currentCriterion();
  if (possible && criterion != 0)
    return printHooks.error(753, "The '%s' command is available only when optimality criterion is parsimony.", commandName);
  if (!possible && criterion != 0 && criterion != 1)
    return printHooks.error(752, "The '%s' command is available only when optimality criterion is parsimony or likelihood.",
                            commandName);
  const bool likelihood = criterion == 1;
  if (likelihood && !treeCriterion().describesTrees(criterion))
    return printHooks.error(0, "Character states cannot be reconstructed under likelihood in this version.");
  DataSet *ds = getActiveDataSet();
  Tree *tree = getWorkingTree();
  if (!ds || !tree) return printHooks.error(0, "No taxa have been defined.");
  Set *characters = rememberedCharacters(ds);
  if (!characters) return 1;

  Set *previousTrees = nullptr;
  if (getTreeSelection(&reconstructionTreeList, &previousTrees, false, true) != 0) return 1;
  if (!reconstructionTreeList && !(reconstructionTreeList = duplicateSet(previousTrees))) {
    freeSet(previousTrees);
    return 1;
  }
  Set *previousCharacters = duplicateSet(characters);
  auto restore = [&](int rc) {
    copySet(previousTrees, reconstructionTreeList);
    if (previousCharacters) copySet(previousCharacters, characters);
    freeSet(previousTrees);
    freeSet(previousCharacters);
    return rc;
  };
  // The character list (when one is typed), then the options.
  int next = peekNonBlankChar(nullptr);
  if (next >= 0 && next != ';' && next != '/') {
    if (parseCharacterList(ds, nullptr, characters, nullptr, false) != 0) return restore(1);
    next = peekNonBlankChar(nullptr);
  }
  if (next != '/' && next != ';' && next >= 0) return restore(printHooks.error(411, "Invalid character list."));
  // A help request ends the command without a run, and without an error.
  const int terminator = parseCommandOptions(possible ? kMprSetsOptions : kReconstructOptions, nullptr, nullptr);
  if (terminator < 1) return restore(terminator < 0 ? 0 : 1);
  if (setSize(characters) == 0) return restore(printHooks.error(415, "No character(s) specified."));

  const bool rooted = areTreesRooted(nullptr);
  if (requireMinTaxa(rooted ? 2 : 3, possible ? "MPR-sets for " : "Character-state reconstructions for ",
                     rooted ? "rooted trees " : "unrooted trees ") != 0)
    return restore(1);
  if (!likelihood && refuseDirectedCharactersOnUnrootedTrees(ds, rooted)) return restore(1);
  if (checkRootingForOutput(ds, false) != 0) return restore(1);
  // Under likelihood the scoring of each tree reconstructs its states; the request and the
  // threads end with the command, whatever its end.
  DescriptionScope request;
  if (likelihood) {
    request.on = true;
    treeCriterion().reconstructStates(true);
    if (int prepared = treeCriterion().beginDescription(false)) return restore(prepared == 2 ? 2 : 1);
  } else if (prepareAnalysis(0, 0, false) != 0 || checkParsimonySettings(ds) != 0) {
    return restore(1);
  }
  freeSet(previousTrees);
  freeSet(previousCharacters);

  ReconstructionRun run{ds, tree, reconstructionTreeList, characters, possible};
  enterOrLeaveInterruptScope(1);
  int rc = plotReconstructions(run);
  enterOrLeaveInterruptScope(0);
  clearStatusText();
  return rc;
}
