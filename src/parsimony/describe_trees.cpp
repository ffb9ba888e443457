// The describeTrees command: for each tree of a tree list its heading and diagrams, with the
// rooting used for unrooted trees; under parsimony the tree length, fit indices, f value,
// listings of reconstructed and possible states (and the ancestral-sequence file), the
// phylogram of the reconstruction's branch lengths, the change and apomorphy lists, the
// character diagnostics and the patristic and homoplasy matrices.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/matrix_display.h"
#include "data/named_sets.h"
#include "data/taxon_status.h"
#include "lang/interp_options.h"
#include "lang/option_sets.h"
#include "parsimony/change_lists.h"
#include "parsimony/character_diagnostics.h"
#include "parsimony/described_tree_score.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_commands.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "trees/branch_table.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/parsimony_settings.h"
#include "parsimony/patristic_distances.h"
#include "parsimony/fit_indices.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "parsimony/zero_length_branches.h"
#include "trees/services.h"
#include "trees/tree_criterion.h"
#include "trees/tree.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_display.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/tree_score_cache.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr int kLikelihoodCriterionCode = 1, kDistanceCriterionCode = 2;  // codes of currentCriterion

using SetPtr = std::unique_ptr<Set, Set *(*)(Set *)>;

// What a tree's description under parsimony computes before printing.
struct ParsimonyDescription {
  std::vector<float> lengths;  // per character on the tree
  double length = 0;
  bool patristicWanted = false, patristicDefined = false, charactersLeftOut = false;
  PatristicDistances patristic;
};

// The file of reconstructed ancestral sequences, the current output writer while open. Only a
// description that ends well puts it in place: on any failure the file named stays as it was.
struct AncestralFile {
  OutputFileWriter *writer = nullptr;
  OutputFileWriter *previous = nullptr;
  int close() {
    if (!writer) return 0;
    setCurrentOutputWriter(previous);
    int rc = closeOutputFileWriter(writer);
    writer = nullptr;
    return rc;
  }
  ~AncestralFile() {
    if (!writer) return;
    setCurrentOutputWriter(previous);
    PreparedOutputFileDrop{}(writer);
  }
};

// The matrix display and the sequence writer show the likelihood reconstruction while one of
// these lives.
struct LikelihoodStateSource {
  ShownNodeStates shown{[](const DataSet *ds) { return treeCriterion().criterionNodeStates(ds); }};
};

// The sections a description cannot give outside parsimony yet (user-defined lengths are
// described whole: their table and diagrams).
void describeTreeScores(bool parsimony, bool userMode) {
  if (!parsimony && !userMode)
    printHooks.print("\nNote: Tree scores, branch lengths, fit indices and reconstructions cannot be described in "
                     "this version; only the diagrams are shown.\n");
}

// Gives the rooted tree its parsimony branch lengths and the characters their lengths on it,
// makes the minimum and maximum lengths valid for it, and computes the patristic distances
// when asked. 0, or 1 after a reported error.
int reconstructForDescription(Tree *tree, DataSet *dataSet, ParsimonyDescription &out) {
  const ParsimonyData *pd = getParsimonyData(dataSet);
  TreePostorderArrays arrays;
  if (!pd || !makeFitchTreeOfTree(tree, pd->taxonCount, arrays))
    return printHooks.error(0, "Character states can be reconstructed only on trees that hold every active taxon.");
  out.length = computeCharacterLengths(dataSet, arrays.tree, out.lengths);
  if (out.length >= 1e37) return 1;
  if (computeMinMaxLengthsForTree(tree, dataSet) != 0) return 1;
  // Under MINF an unrooted tree has the lengths the evaluation made where it held the tree (at
  // its busiest node); made again where it is rooted for output they would no longer choose
  // the root states by the F value.
  const bool evaluatedLengths = parsimonyOptions.opt == kMinF && !(tree->flags & kTreeRooted);
  if (!evaluatedLengths && computeParsimonyBranchLengths(dataSet, tree) != 0) return 1;
  if (!out.patristicWanted) return 0;
  showStatusText("Computing patristic distances...");
  TreeReconstruction rec;
  if (reconstructOutputStates(dataSet, tree, parsimonyOptions.opt, rec) != 0) return 1;
  out.patristicDefined = computePatristicDistances(dataSet, tree, rec, out.patristic);
  out.charactersLeftOut = false;
  for (uint32_t k = 0; k < rec.columnCount; k++)
    if (!rec.columnTwoState[k]) out.charactersLeftOut = true;
  return 0;
}

// The tree length, the fit indices and the f value.
void printParsimonyScore(const DataSet *dataSet, const ParsimonyDescription &d) {
  printDescribedTreeScore(dataSet, d.length, d.lengths);
  char text[64];
  if (!d.patristicWanted) return;
  if (d.patristicDefined) {
    // Not a length: no "+" (the f value leaves the stepmatrix characters out).
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(getParsimonyWeightDecimals()), d.patristic.fValue);
    printHooks.print("f value = %s\nf-ratio = %.4f\n", text, d.patristic.fRatio);
    if (d.charactersLeftOut)
      printHooks.print("   (multistate unordered and stepmatrix characters excluded from f-value calculations)\n");
  } else {
    printHooks.print("\nNote: \bPatristic distance/homoplasy matrices and f values can be computed only for binary and "
                     "ordered multistate (including Dollo and irreversible) characters.\n");
  }
}

// The reconstructed-state listing of xout. 0, or the display's failure.
int printXoutListing() {
  static constexpr int kXoutModes[] = {0, kShowInputMatrix, kShowReconstructedStates, kShowMatrixAndReconstruction};
  const int xout = parsimonyOptions.xout;
  return xout > 0 && xout <= 3 && showDataMatrix(kXoutModes[xout], false) != 0 ? 1 : 0;
}

// The listings of reconstructed states before the score. 0, or the display's failure.
int printStateListings() {
  if (parsimonyOptions.mprSets && showDataMatrix(kShowPossibleAssignments, false) != 0) return 1;
  return printXoutListing();
}

// Under likelihood, before the score: the reconstructed-state listing, the ancestral
// sequences to the file named and the probabilities of the states. 0, or 1 after an error.
int printLikelihoodReconstruction(Tree *tree, const DataSet *dataSet, int treeNumber, bool ancestralFile) {
  LikelihoodStateSource source;
  if (printXoutListing() != 0) return 1;
  if (ancestralFile && writeAncestralSequences(dataSet, treeNumber) != 0) return 1;
  treeCriterion().printStateProbabilities(tree, dataSet);
  return 0;
}

// The per-tree lists that follow the diagrams under parsimony. 0, 1 or 2.
int printParsimonyLists(Tree *tree, DataSet *dataSet, ParsimonyDescription &d) {
  const ParsimonyOptions &o = parsimonyOptions;
  if (o.chgList || o.apoList) {
    TreeReconstruction rec;
    if (reconstructOutputStates(dataSet, tree, o.opt, rec) != 0) return 1;
    if (o.chgList && printChangeLists(tree, dataSet, rec, &d.lengths) != 0) return 2;
    if (o.apoList && printApomorphyLists(tree, dataSet, rec, &d.lengths) != 0) return 2;
  }
  if (o.diagnose && printCharacterDiagnostics(dataSet, d.lengths) != 0) return 2;
  if (o.patristic && d.patristicDefined) {
    if (d.charactersLeftOut)
      printHooks.print("\nNote: \bMultistate unordered and/or stepmatrix characters excluded from patristic distance "
                       "calculations.\n");
    if (printPatristicMatrix(dataSet, d.patristic) != 0) return 2;
  }
  if (o.homoplasy && d.patristicDefined) {
    makeHomoplasyMatrix(d.patristic);
    if (printHomoplasyMatrix(dataSet, d.patristic) != 0) return 2;
  }
  return 0;
}

// The change and apomorphy lists of the likelihood reconstruction. 0, or 2 when interrupted.
int printLikelihoodLists(Tree *tree, const DataSet *dataSet) {
  const ParsimonyOptions &o = parsimonyOptions;
  NodeStateMaskFunction mask = [](const DataSet *ds, int32_t node, uint32_t c) {
    return treeCriterion().criterionStateSet(ds, node, c);
  };
  if (!(o.chgList || o.apoList)) return 0;
  if (o.chgList && printLikelihoodChangeLists(tree, dataSet, mask) != 0) return 2;
  if (o.apoList && printLikelihoodApomorphyLists(tree, dataSet, mask) != 0) return 2;
  return 0;
}

// The name of the ancestral states in force.
const char *ancestralStatesName() {
  AssumptionsState *sets = getAssumptionsState();
  const NamedSet *anc = sets ? sets->currentAncStates : nullptr;
  return anc ? anc->name : "";
}

// Under parsimony: the settings summary and the character-state optimization.
void printParsimonyHeader(DataSet *dataSet) {
  static const char *const kOptimizations[] = {"Accelerated transformation (ACCTRAN)", "Delayed transformation (DELTRAN)",
                                               "Minimum F-value (MINF)"};
  changeIndent(2);
  printParsimonySettings(dataSet, 0, false, printHooks.print);
  printHooks.print("  Character-state optimization: %s\n", kOptimizations[std::clamp(parsimonyOptions.opt, 0, 2)]);
  if (areTreesRooted(nullptr)) printHooks.print("%*sAncStates = \"%s\"\n", 32, "", ancestralStatesName());
  changeIndent(-2);
}

void printRootingHeader(const DataSet *dataSet, bool userMode, uint32_t treeCount) {
  printHooks.print("\nTree description:\n\n");
  if (areTreesRooted(nullptr)) return;
  if (treeOptions.rootMethod == kRootMidpoint) {
    printHooks.print("  Unrooted tree(s) rooted using midpoint method\n");
  } else if (treeOptions.rootMethod == kRootLundberg && !userMode) {
    printHooks.print("  Unrooted tree(s) rooted using Lundberg method (AncStates=%s)\n", ancestralStatesName());
  } else {
    printHooks.print("  Unrooted tree(s) rooted using outgroup method\n");
    noteArbitraryRooting(treeCount, dataSet);
  }
}

// Loads tree treeNumber, prints its heading, and scores and roots it as the description
// needs: the criterion's evaluation gives the branches their lengths and roots the tree on
// them (or on the stored lengths in user mode). The working tree as last evaluated serves
// again while the remembered score is this tree's: whatever could change the tree or its
// score forgets it. Without that evaluation the tree is only rooted for drawing. 0, or the
// failure of the evaluation.
int evaluateForDescription(Tree *tree, DataSet *dataSet, uint32_t treeNumber, bool userMode, bool scored,
                           RootSplit *split) {
  if (!treeCriterion().scoresTrees() || !(userMode || scored))
    return prepareTreeWithHeading(tree, dataSet, treeNumber, false, userMode, true, split);
  if (!userMode && tree->root && hasCachedTreeScore(static_cast<int32_t>(treeNumber))) {
    printTreeHeading(tree, dataSet, treeNumber);
    *split = splitRootBranch(tree, true, false, 0.1);
    return 0;
  }
  loadTreeFromBuffer(getTreeBuffer(nullptr), treeNumber, tree);
  printTreeHeading(tree, dataSet, treeNumber);
  int rc = treeCriterion().evaluateTreeForDescription(tree, dataSet, static_cast<int32_t>(treeNumber), userMode);
  if (rc != 0) return isInterruptPending() ? 2 : rc;
  *split = splitRootBranch(tree, true, false, 0.1);
  return 0;
}

// Whether the current criterion would score the trees from the data (the description is then
// more than the diagrams).
bool criterionScoresFromData(const DataSet *dataSet) {
  switch (currentCriterion()) {
  case 0: return (dataSet->dataFlags & kDataCharacters) != 0;
  case kDistanceCriterionCode: return treeCriterion().describesTrees(kDistanceCriterionCode);
  case kLikelihoodCriterionCode: return treeCriterion().describesTrees(kLikelihoodCriterionCode);
  default: return false;
  }
}

// What the current criterion computes, as the score commands name it.
const char *scoredQuantity() {
  switch (currentCriterion()) {
  case kDistanceCriterionCode: return "distance scores";
  case kLikelihoodCriterionCode: return "likelihood scores";
  default: return "tree lengths";
  }
}

} // namespace

int describeTreesCommand() {
  DataSet *dataSet = getActiveDataSet();
  Tree *tree = getWorkingTree();
  if (!dataSet || !tree) return printHooks.error(0, "No taxa have been defined.");
  // Without trees the command is ignored with a note, before the trees' rooting is judged.
  if (int rc = requireTrees(false, 0, nullptr)) return rc < 0 ? 0 : rc;
  if (requireMinTaxa(areTreesRooted(nullptr) ? 2 : 3, nullptr, nullptr) != 0) return 1;
  bool hasData = (dataSet->dataFlags & (kDataCharacters | kDataDistances)) != 0;
  if (!hasData && !usesStoredBranchLengths())
    return printHooks.error(758, "Tree description requires character data, distance data or user-provided branch "
                                 "lengths.");
  // Stored lengths without data to compute others: the lengths as stored are described.
  bool userMode = usesStoredBranchLengths() && !hasData;
  // The tips of species trees are species, not the taxa the data describe: a criterion that
  // scores the trees cannot describe them (their diagrams alone can be shown).
  if (!userMode && criterionScoresFromData(dataSet) && refuseSpeciesTrees(scoredQuantity()) != 0) return 1;
  if (!userMode && treeCriterion().scoresTrees() && treeCriterion().checkTreeRooting(areTreesRooted(nullptr)) != 0)
    return 1;
  Set *remembered = *getDisplayTreeList();
  SetPtr previousList(remembered ? duplicateSet(remembered) : nullptr, freeSet);
  if (!parsimonyOptions.ancSeqFile && !(parsimonyOptions.ancSeqFile = newPathBuffer())) return 1;
  parsimonyOptions.ancSeqFile[0] = '\0';
  interpOptions.replace = 0;
  Set *raw = nullptr;
  int rc = readDisplayTreeList(&raw, kDescribeTreesOptions);
  if (rc != 0) return rc < 0 ? 0 : rc;
  SetPtr selection(raw, freeSet);
  auto fail = [&](int result) {
    Set **list = getDisplayTreeList();
    freeSet(*list);
    *list = previousList.release();
    return result;
  };
  if (checkRootingForOutput(dataSet, userMode) != 0) return fail(1);
  // Under parsimony with character data the reconstruction gives the branch lengths.
  bool parsimony = !userMode && (dataSet->dataFlags & kDataCharacters) && currentCriterion() == 0;
  if (parsimony && (prepareAnalysis(0, 0, false) != 0 || checkParsimonySettings(dataSet) != 0)) return fail(1);
  // Under distances the fit to the matrix gives the branch lengths and the score.
  const bool distance = !userMode && currentCriterion() == kDistanceCriterionCode &&
                        treeCriterion().describesTrees(kDistanceCriterionCode);
  if (distance && prepareAnalysis(kCurrentCriterion, 0, false) != 0) return fail(1);
  // Under likelihood the optimised lengths give the branch lengths and the score; the branch
  // tests run when the table shows their columns.
  const bool likelihood = !userMode && currentCriterion() == kLikelihoodCriterionCode &&
                          treeCriterion().describesTrees(kLikelihoodCriterionCode);
  DescriptionScope likelihoodDescription;
  if (likelihood) {
    likelihoodDescription.on = true;
    // The listings, the lists and the file read the states the scoring reconstructs.
    const ParsimonyOptions &o = parsimonyOptions;
    treeCriterion().reconstructStates(o.xout != 0 || o.chgList || o.apoList || (o.ancSeqFile && o.ancSeqFile[0]));
    if (int prepared = treeCriterion().beginDescription(parsimonyOptions.describeBrLens != 0))
      return fail(prepared == 2 ? 2 : 1);
  }
  // The optimization must suit the rooting (midpoint rooting measures MINF lengths).
  if (checkCriterionRootingSettings(!userMode, dataSet) < 0) return fail(1);
  printRootingHeader(dataSet, userMode, setSize(selection.get()));
  if (parsimony) printParsimonyHeader(dataSet);
  if (distance) {
    changeIndent(2);
    treeCriterion().printDescriptionSettings(dataSet);
    changeIndent(-2);
  }
  if (likelihood) {
    changeIndent(2);
    treeCriterion().printDescriptionSettings(dataSet);
    changeIndent(-2);
  }
  describeTreeScores(parsimony || distance || likelihood, userMode);
  // The reconstructed ancestral sequences go to the file named, closed on every exit.
  AncestralFile file;
  const bool ancestralFile = (parsimony || likelihood) && parsimonyOptions.ancSeqFile && parsimonyOptions.ancSeqFile[0];
  if (ancestralFile) {
    file.writer = openOutputFileWriter(parsimonyOptions.ancSeqFile, interpOptions.replace, 0);
    if (!file.writer) return fail(1);
    file.previous = setCurrentOutputWriter(file.writer);
  }
  // Phylograms need lengths: stored ones in user mode, the reconstruction's under parsimony.
  bool phylogram = (parsimonyOptions.plot & 2) != 0 && (userMode || parsimony || distance || likelihood);
  bool cladogram = (parsimonyOptions.plot & 1) != 0;
  ParsimonyDescription description;
  description.patristicWanted = parsimonyOptions.patristic || parsimonyOptions.homoplasy || parsimonyOptions.fValue;
  SetIterator it;
  for (uint32_t i = firstSetMember(selection.get(), &it); i != kNoSetMember; i = nextSetMember(&it)) {
    RootSplit split;
    rc = evaluateForDescription(tree, dataSet, i + 1, userMode, parsimony || distance || likelihood, &split);
    if (rc != 0) return fail(rc);
    if (likelihood) {
      if (parsimonyOptions.describeBrLens)
        printTreeBranchLengths(tree, dataSet, static_cast<int32_t>(i + 1), false, kLikelihoodCriterionCode,
                               parsimonyOptions.describeBrLens == 2);
      if (printLikelihoodReconstruction(tree, dataSet, static_cast<int>(i + 1), ancestralFile) != 0) return fail(1);
      treeCriterion().printDescribedScore(getCachedTreeScore());
    }
    if (distance) {
      if (parsimonyOptions.describeBrLens)
        printTreeBranchLengths(tree, dataSet, static_cast<int32_t>(i + 1), false, kDistanceCriterionCode,
                               parsimonyOptions.describeBrLens == 2);
      treeCriterion().printDescribedScore(getCachedTreeScore());
    }
    if (parsimonyOptions.describeBrLens && userMode)
      printTreeBranchLengths(tree, dataSet, static_cast<int32_t>(i + 1), true, kUserLengthsCriterion,
                             parsimonyOptions.describeBrLens == 2);
    if (parsimony) {
      if (reconstructForDescription(tree, dataSet, description) != 0) return fail(1);
      if (parsimonyOptions.describeBrLens)
        printTreeBranchLengths(tree, dataSet, static_cast<int32_t>(i + 1), false, 0, parsimonyOptions.describeBrLens == 2);
      split = splitRootBranch(tree, true, false, 0.1);
      if (printStateListings() != 0) return fail(1);
      if (ancestralFile && writeAncestralSequences(dataSet, static_cast<int>(i + 1)) != 0) return fail(1);
      printParsimonyScore(dataSet, description);
    }
    if (phylogram) plotTree(tree, kDiagramPhylogram, 0, parsimonyOptions.labelNode != 0, dataSet, &split);
    if (cladogram) plotTree(tree, kDiagramCladogram, 0, parsimonyOptions.labelNode != 0, dataSet, &split);
    if (parsimony && (rc = printParsimonyLists(tree, dataSet, description)) != 0) return fail(rc);
    if (likelihood && (rc = printLikelihoodLists(tree, dataSet)) != 0) return fail(rc);
    if (isInterruptPending()) return fail(2);
  }
  return file.close() != 0 ? fail(1) : 0;
}
