// The tree filter, which hides the trees in memory that fail a set of criteria without
// deleting them (the set of tree indices that pass), the filter and revFilter commands that
// build, reverse, remove or purge it, and sortTrees, which orders the trees by their scores.
// Trees are scored under the current criterion through the hooks of the search layer when the
// data allow it; otherwise the scores stored with the trees (from tree files) are used.
#include "trees/tree_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "data/analysis_services.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/pending_features.h"
#include "lang/option_sets.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_criterion.h"
#include "trees/tree_score_cache.h"
#include "trees/trees_in_memory.h"

namespace {

// Members count from 0 while the commands and the tree buffer number trees from 1, so tree 1 is
// member 0. An empty set is not the same as null: it hides every tree.
Set *filterSet = nullptr;  // the indices of the trees that pass; null: no filter
// This and the next two are set while one filter command runs. filterCommand clears them before it
// parses its options, so a constraint never carries over to the next call.
bool constraintRequested = false;  // the constraints option was given to this filter command
std::string constraintName;        // its value
bool uninformativeConstraint = false;  // the constraint has no group: every tree satisfies it

const char *treeWord(uint32_t n) { return n == 1 ? "tree" : "trees"; }

// Scores compare as the criterion compares them (stored ones read back from files with their
// printed digits tie as they should).
int compareScores(double a, double b) { return treeCriterion().compareScores(a, b); }

void formatScore(double score, char *out, size_t size) {
  std::snprintf(out, size, "%s", treeCriterion().formatScore(score).c_str());
}

// The stored score of tree index i, or an error when the trees carry none.
int storedScore(const TreeBuffer *buffer, uint32_t index, double *score) {
  *score = hasTreeScores(buffer) ? getTreeScore(buffer, index) : kMissingTreeScore;
  // kMissingTreeScore works as a ceiling: a usable score lies below it, and a value at or above it
  // counts as absent.
  if (*score < kMissingTreeScore) return 0;
  return printHooks.error(0, "Tree %u has no score.\tThe trees in memory must carry scores (from a search or a tree "
                             "file) for this command: trees cannot be scored here yet.",
                          index + 1);
}

// Whether the trees are scored here: the criterion scores trees and the data set holds
// characters or distances.
bool scoresComputed(const DataSet *ds) {
  // A null data set is allowed and gives false, which sends prepareScores and treeScore to the
  // stored scores.
  return treeCriterion().scoresTrees() && ds && (ds->dataFlags & (kDataCharacters | kDataDistances));
}

// Makes the data ready for scoring, or checks that the trees carry stored scores. 0 or 1.
int prepareScores(const DataSet *ds, const TreeBuffer *buffer) {
  // Must succeed before the first treeScore call of a command. It makes the same choice through
  // scoresComputed as treeScore does, so what is prepared here is what gets used there.
  if (scoresComputed(ds)) return treeCriterion().prepareTreeScoring();
  if (hasTreeScores(buffer)) return 0;
  return printHooks.error(786, "Specified filtering criteria require character or distance data but none are "
                               "available.");
}

// The score of tree index i: computed on the tree (loaded into tree) or the stored one.
int treeScore(const DataSet *ds, TreeBuffer *buffer, uint32_t index, Tree *tree, bool loaded, double *score) {
  // loaded tells that the caller already has this tree in the working tree, which saves a second
  // load. When it is false, computing a score overwrites the working tree.
  if (scoresComputed(ds)) {
    if (!loaded) loadTreeFromBuffer(buffer, index + 1, tree);
    return treeCriterion().scoreTree(tree, score);
  }
  return storedScore(buffer, index, score);
}

// Deletes the trees outside keep, closing up the others in their old order.
int deleteTreesOutside(const Set *keep) {
  // Walks the old numbers n upwards while kept counts the slots filled so far. With keep = {0, 2,
  // 3} of four trees, tree 1 stays, tree 3 moves to slot 2, tree 4 to slot 3, and the count
  // becomes 3. As kept never exceeds n, a move cannot overwrite a kept tree that is still waiting.
  // Afterwards the indices in keep describe the old positions, so callers must reset whatever
  // depends on them.
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  uint32_t count = getBufferTreeCount(buffer);
  uint32_t kept = 0;
  bool extrasLost = false;
  for (uint32_t n = 1; n <= count; n++) {
    if (!isSetMember(keep, n - 1)) continue;
    kept++;
    if (kept == n) continue;
    // A move goes forward into a slot that exists; only the extras (names) can fail, and
    // then the topology is moved alone, so that no tree is lost.
    if (moveTrees(buffer, n, kept, 1, true, false) != 0) {
      extrasLost = true;
      moveTrees(buffer, n, kept, 1, false, false);
    }
  }
  // The count is cut only after all moves, since the loop reads trees up to the old count.
  setBufferTreeCount(buffer, kept);
  if (extrasLost)
    printHooks.warning(0, "Memory ran out while trees were moved: the names or values of some kept trees were lost.");
  return 0;
}

// The options that are reset at every call (all but always).
void resetFilterOptions() {
  // Zero or an empty string means that the criterion was not given, and buildFilter and
  // printReport skip it on that basis. Without this reset, criteria of the previous filter command
  // would join those of the new one.
  TreeOptions &o = treeOptions;
  o.filterReverse = o.filterBest = 0;
  o.filterMaxScore = o.filterMinScore = 0.0;
  o.filterNumLE = o.filterNumGE = 0;
  o.filterSD = o.filterFrom = 0;
  o.filterLessResolved = o.filterBinary = 0;
  o.filterTaxset[0] = '\0';
  o.filterPermdel = o.filterOff = o.filterPurge = 0;
}

// The groups of one tree, each as its taxon bits.
std::vector<std::vector<Bits>> treeGroups(Tree *tree, TaxonSetArray *array) {
  // Copies the words of each set, so the result stays valid after the array is refilled or freed;
  // filterCommand keeps the reference tree's groups this way. If the splits cannot be collected
  // the list is empty.
  std::vector<std::vector<Bits>> groups;
  if (collectTreeSplits(tree, array) != 0) return groups;
  uint32_t words = tree->wordsPerSet;
  for (uint32_t i = 0; i < getTaxonSetArrayCount(array); i++) {
    const Bits *set = getTaxonSetArrayItem(static_cast<const TaxonSetArray *>(array), i);
    groups.emplace_back(set, set + words);
  }
  // groupsMissingFrom looks groups up by binary search, which needs this order.
  std::sort(groups.begin(), groups.end());
  return groups;
}

// The number of groups in one sorted list and not in the other.
uint32_t groupsMissingFrom(const std::vector<std::vector<Bits>> &a, const std::vector<std::vector<Bits>> &b) {
  // The count is one-sided. With a = {X, Y, Z} and b = {Y, W} it is 2, and with the arguments
  // swapped it is 1; the sum, 3, is the symmetric-difference distance. Zero means that b contains
  // every group of a. b must be sorted.
  uint32_t missing = 0;
  for (const auto &g : a)
    if (!std::binary_search(b.begin(), b.end(), g)) missing++;
  return missing;
}

void printReport(uint32_t count, uint32_t retained) {
  // Reads the criteria straight from treeOptions, so it must run before another command resets
  // them. count is the number of trees before any deletion, and retained is taken after a
  // reversal.
  const TreeOptions &o = treeOptions;
  char text[64];
  printHooks.print("\nTree filter %s of the following criteria:\n",
                   o.filterReverse ? "eliminating trees that satisfy any" : "retaining trees that satisfy all");
  if (o.filterBest) printHooks.print("  Best score according to current optimality criterion\n");
  if (o.filterNumLE) printHooks.print("  Tree number less than or equal to %d\n", o.filterNumLE);
  if (o.filterNumGE) printHooks.print("  Tree number greater than or equal to %d\n", o.filterNumGE);
  if (o.filterMinScore != 0.0) {
    formatScore(o.filterMinScore, text, sizeof text);
    printHooks.print("  Score greater than or equal to %s\n", text);
  }
  if (o.filterMaxScore != 0.0) {
    formatScore(o.filterMaxScore, text, sizeof text);
    printHooks.print("  Score less than or equal to %s\n", text);
  }
  if (o.filterFrom)
    printHooks.print("  Within %u Robinson-Foulds distance units of tree %u\n", static_cast<uint32_t>(o.filterSD),
                     static_cast<uint32_t>(o.filterFrom));
  if (constraintRequested) {
    printHooks.print("  Com\bpatible with constraint-tree \"%s\"\n", constraintName.c_str());
    if (uninformativeConstraint) printHooks.print("  WARNING: This tree is compatible with all possible trees!\n");
  }
  if (o.filterLessResolved)
    printHooks.print("  Pol\bytomous trees retained only if more highly resolved compatible trees do not exist\n");
  if (o.filterBinary) printHooks.print("  Tree is binary (fully dichotomous)\n");
  if (o.filterTaxset[0]) printHooks.print("  Contains all members of taxon-set '%s'\n", o.filterTaxset);
  printHooks.print("\nResults:\n");
  printHooks.print("  Number of trees originally in memory = %u\n", count);
  printHooks.print("  Number of trees retained by filter   = %u\n", retained);
  // When all trees are retained filterCommand returns before it deletes anything, so the sentence
  // is left out then.
  if (o.filterPermdel && retained != 0 && retained != count)
    printHooks.print("  Trees not retained by filter have been deleted from memory.\n");
}

// The taxa of a taxon set as active taxon numbers (deleted members cannot be in any tree and
// are left out).
std::vector<uint32_t> activeMembers(const DataSet *ds, const Set *members) {
  std::vector<uint32_t> taxa;
  SetIterator it;
  for (uint32_t t = firstSetMember(members, &it); t != kNoSetMember; t = nextSetMember(&it)) {
    // Members at or beyond the taxon count would index past the taxon tables below.
    if (t >= ds->taxonCount) continue;
    // deletedTaxa may be null, which means that no taxon is deleted.
    if (ds->taxa->deletedTaxa && isSetMember(ds->taxa->deletedTaxa, t)) continue;
    // Trees hold active numbers, so the result can be tested directly against a tree's taxaPresent
    // set in buildFilter.
    taxa.push_back(ds->taxa->taxonToActive[t]);
  }
  return taxa;
}

// Filled by filterCommand and read by buildFilter. The initialiser there is positional, so a field
// added or moved here must be matched there.
struct FilterRun {
  DataSet *dataSet;
  TreeBuffer *buffer;
  Tree *tree;
  uint32_t count;
  bool needScores;
  // False when trees are chosen by number alone, or by number and resolution; the main loop of
  // buildFilter then loads no trees.
  bool needTree;
  std::vector<uint32_t> taxsetTaxa;
  // Groups of the "from" tree, sorted as treeGroups leaves them; empty unless that option was
  // given.
  std::vector<std::vector<Bits>> referenceGroups;
  const void *constraint = nullptr;  // the constraint trees must satisfy, or null
};

// Builds the filter set; 0, 1 (error, reported) or 2 (interrupted).
int buildFilter(FilterRun &run) {
  const TreeOptions &o = treeOptions;
  // Starts with all trees in the set and takes out those that fail. On a non-zero return the set
  // may be half built, and filterCommand frees it.
  filterSet = newSet(run.count);
  if (!filterSet || fillSet(filterSet, run.count) != 0) return 1;
  TaxonSetArray *array = nullptr;
  if (o.filterLessResolved || o.filterFrom) {
    array = newTaxonSetArray(run.count, run.tree->ntax, false);
    if (!array) return 1;
  }
  std::vector<std::vector<std::vector<Bits>>> groups;  // lessResolved: every tree's groups
  // Comparing resolution needs the groups of any pair of trees, so they are collected for all
  // trees first. This pass uses the working tree, which is why it is finished before the main loop
  // loads trees for the other tests.
  if (o.filterLessResolved) {
    groups.resize(run.count);
    for (uint32_t i = 0; i < run.count; i++) {
      loadTreeFromBuffer(run.buffer, i + 1, run.tree);
      groups[i] = treeGroups(run.tree, array);
    }
  }
  ProgressMeter *meter = newProgress(run.count, 0, "Filtering trees");
  // The missing value stands for "no best score yet".
  double best = kMissingTreeScore;
  int rc = 0;
  for (uint32_t i = 0; i < run.count && rc == 0; i++) {
    uint32_t n = i + 1;
    // A tree ahead of the loop can have been removed only as a contraction of an earlier tree.
    // Skipping it loses nothing: its own contractions are also contractions of that earlier tree,
    // which has already removed them.
    if (o.filterLessResolved && !isSetMember(filterSet, i)) {
      if (advanceProgress(meter) == 2) rc = 2;
      continue;
    }
    // Number limits are inclusive and come first, so a tree outside them is neither loaded nor
    // scored. With limits 3 and 5, trees 3, 4 and 5 go on to the other tests.
    bool pass = (!o.filterNumLE || n <= static_cast<uint32_t>(o.filterNumLE)) &&
                (!o.filterNumGE || n >= static_cast<uint32_t>(o.filterNumGE));
    if (pass && run.needTree) {
      loadTreeFromBuffer(run.buffer, n, run.tree);
      if (o.filterBinary && !isTreeFullyResolved(run.tree)) pass = false;
      if (pass && !run.taxsetTaxa.empty()) {
        // taxaPresent is read just below and must be computed afresh for the tree that was just
        // loaded.
        computeTaxaPresent(run.tree);
        for (uint32_t t : run.taxsetTaxa)
          if (!isSetMember(run.tree->taxaPresent, t)) pass = false;
      }
      if (pass && run.constraint && !treeCriterion().treeSatisfiesConstraint(run.tree, run.constraint, false)) pass = false;
      // Scoring comes after the tests of resolution, taxa and constraint, so a tree that failed
      // one of them is not scored and cannot set the best score.
      if (pass && run.needScores) {
        double score;
        if (treeScore(run.dataSet, run.buffer, i, run.tree, true, &score) != 0) {
          rc = 1;
          break;
        }
        if (o.filterBest) {
          // A negative result means better than the best so far, and the first scored tree counts
          // as better. Scores 10, 12, 9, 9, where lower is better, go like this: tree 1 sets the
          // best, tree 2 fails, tree 3 removes indices 0 and 1 and sets the best to 9, and tree 4
          // ties and stays, leaving {2, 3}.
          int c = best < kMissingTreeScore ? compareScores(score, best) : -1;
          if (c > 0) {
            pass = false;
          } else if (c < 0) {
            best = score;
            // Earlier trees that passed were at best equal to the old best, so they all go. Later
            // trees are still untested and keep their place in the set.
            for (uint32_t j = 0; j < i; j++) removeSetMember(filterSet, j);
          }
        }
        // A score that ties with a limit under the criterion's comparison passes, for the maximum
        // and the minimum alike.
        if (o.filterMaxScore != 0.0 && compareScores(score, o.filterMaxScore) > 0) pass = false;
        if (o.filterMinScore != 0.0 && compareScores(score, o.filterMinScore) < 0) pass = false;
      }
      // The reference tree is at distance 0 from itself and passes without being compared.
      if (pass && o.filterFrom && n != static_cast<uint32_t>(o.filterFrom)) {
        std::vector<std::vector<Bits>> mine = treeGroups(run.tree, array);
        // Groups found in just one of the two trees count once each. If each tree has one group
        // that the other lacks, the distance is 2: the tree passes with a limit of 2 and fails
        // with 1. A limit of 0 keeps trees with the same groups.
        uint32_t distance = groupsMissingFrom(mine, run.referenceGroups) + groupsMissingFrom(run.referenceGroups, mine);
        if (distance > static_cast<uint32_t>(o.filterSD)) pass = false;
      }
    }
    if (!pass) removeSetMember(filterSet, i);
    if (o.filterLessResolved) {
      // Every other remaining tree that is a contraction of this one goes.
      for (uint32_t j = 0; j < run.count; j++) {
        // A contraction has strictly fewer groups, all of them found in the more resolved tree.
        // Trees with equal group counts are passed over, so identical topologies do not remove
        // each other.
        if (j == i || !isSetMember(filterSet, j) || groups[j].size() >= groups[i].size()) continue;
        if (groupsMissingFrom(groups[j], groups[i]) == 0) removeSetMember(filterSet, j);
      }
    }
    if (advanceProgress(meter) == 2) rc = 2;
  }
  freeProgress(meter);
  freeTaxonSetArray(array);
  if (rc == 2) {
    // The interrupt has been acted on here, so the pending flag is cleared. The message holds
    // because filterCommand frees the set when it gets code 2.
    setInterruptPending(0);
    printHooks.print("\nFiltering canceled.  All trees are now available.\n");
  }
  return rc;
}

} // namespace

// The name of the constraint to filter by, for this command only.
int filterConstraintOptionHandler(int operation, OptionDescriptor *option, void *place) {
  // Parsing only stores the name; filterCommand looks the constraint up once all options have been
  // read.
  if (operation == OptionParse) {
    char token[4096];
    if (readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0) return 1;
    constraintRequested = true;
    constraintName = token;
    return 0;
  }
  return dropPendingOptionValue(operation, option, place);
}

bool isTreeFilterActive() { return filterSet != nullptr; }

// Can be true after the "always" option forced a filter that no tree passes.
bool doesFilterHideAllTrees() { return filterSet && isSetEmpty(filterSet); }

// index counts from 0. Without a filter any index is visible, with no check that such a tree
// exists.
bool isTreeVisible(uint32_t index) { return !filterSet || isSetMember(filterSet, index); }

// Counts members below count only, so the caller chooses how many trees are considered.
uint32_t countUnhiddenTrees(uint32_t count) {
  if (!filterSet) return count;
  uint32_t visible = 0;
  for (uint32_t i = 0; i < count; i++)
    if (isSetMember(filterSet, i)) visible++;
  return visible;
}

// The pointer is reassigned because the other functions here take null to mean that no filter is
// in effect.
void freeTreeFilter() { filterSet = freeSet(filterSet); }

void removeTreeFilter(bool withReport) {
  freeTreeFilter();
  if (withReport) {
    uint32_t count = getTreeCount(nullptr);
    printHooks.print("\nTree filter removed; %u %s now available\n", count, treeWord(count));
  }
}

// Returns 0 when done or when there is no filter, -1 when the user declines, and 1 on failure.
// Declining leaves both trees and filter as they were.
int purgeHiddenTrees(bool withReport) {
  if (!filterSet) {
    if (withReport) printHooks.print("\nNo filter is currently in effect; cannot purge hidden trees.\n");
    return 0;
  }
  uint32_t count = getTreeCount(nullptr);
  // Taken before the deletion, because the tree count changes with it and the closing message
  // needs the old figure.
  uint32_t hidden = count - countUnhiddenTrees(count);
  if (withReport && areCommandArgumentsPreset() &&
      !askYesNo(1, "OK to delete %u trees hidden by filter?", hidden)) {
    printHooks.print("\n\"Purge\" request canceled; filter remains in effect.\n");
    return -1;
  }
  if (deleteTreesOutside(filterSet) != 0) return 1;
  // The kept trees now have new numbers, so tree lists made under the old ones are reset.
  resetTreeLists(true);
  if (withReport) printHooks.print("\n%u tree(s) previously hidden by filter deleted.\n", hidden);
  return 0;
}

void deleteTreesHiddenByFilter() { purgeHiddenTrees(false); }

int filterCommand() {
  if (getTreeCount(nullptr) == 0) return printHooks.error(704, "There are no trees in memory.");
  // Everything that belongs to one call is cleared before parsing, since the parser sets just the
  // options that appear in the command.
  resetFilterOptions();
  constraintRequested = false;
  constraintName.clear();
  uninformativeConstraint = false;
  int parsed = parseCommandOptions(kFilterOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  const TreeOptions &o = treeOptions;
  // "off" and "purge" act on the filter already in effect and ignore any criteria given with them.
  // Purge wins when both are given.
  if (o.filterOff || o.filterPurge) {
    if (!filterSet) return printHooks.error(738, "No filter is in effect.");
    if (o.filterPurge) return purgeHiddenTrees(true);
    removeTreeFilter(true);
    return 0;
  }
  DataSet *ds = getActiveDataSet();
  FilterRun run{ds, getTreeBuffer(nullptr), getWorkingTree(), getTreeCount(nullptr), false, false, {}, {}, nullptr};
  if (constraintRequested) {
    if (!treeCriterion().testsConstraints())
      return printHooks.error(0, "Filtering trees by compatibility with a constraint is not available in this version.");
    // The constraint a filter names becomes the current one.
    if (treeCriterion().findConstraint(constraintName.c_str(), true, &run.constraint, &uninformativeConstraint) != 0)
      return 1;
  }
  if (!ds || !run.tree) return printHooks.error(0, "No taxa have been defined.");
  if (o.filterTaxset[0]) {
    AssumptionsState *sets = getAssumptionsState();
    NamedSet *set = sets ? findSetByName(o.filterTaxset, sets->taxonSets) : nullptr;
    const auto *members = set ? static_cast<const Set *>(namedSetData(set, true)) : nullptr;
    if (!members) return printHooks.error(0, "Taxon-set '%s' has not been defined.", o.filterTaxset);
    run.taxsetTaxa = activeMembers(ds, members);
  }
  // The old filter goes only after the constraint and taxon-set names have been resolved, so a
  // wrong name leaves it in effect. Errors from here on leave no filter.
  removeTreeFilter(false);
  // The steps below may load other trees into the working tree and score them.
  invalidateCachedTreeScore();
  run.needScores = o.filterBest || o.filterMaxScore != 0.0 || o.filterMinScore != 0.0;
  if (o.filterBest && (o.filterMaxScore != 0.0 || o.filterMinScore != 0.0))
    return printHooks.error(737, "You cannot filter trees both by best score and by minimum or maximum scores.");
  bool topology = o.filterFrom || o.filterLessResolved || o.filterBinary || o.filterTaxset[0] || run.constraint != nullptr;
  // Options such as "permdel" or "always" change what happens with the result but select nothing,
  // so on their own they end in an error here.
  if (!run.needScores && !topology && !o.filterNumLE && !o.filterNumGE) {
    if (o.filterSD)
      return printHooks.error(736, "You must specify a reference tree ('from=<n>') in order to filter by topological "
                                   "distance.");
    return printHooks.error(735, "No filtering criteria were specified.");
  }
  // lessResolved is missing from this test on purpose: buildFilter loads the trees for it in a
  // separate first pass.
  run.needTree = run.needScores || o.filterBinary || o.filterTaxset[0] || o.filterFrom || run.constraint != nullptr;
  if (run.needScores && prepareScores(ds, run.buffer) != 0) return 1;
  if (o.filterFrom) {
    // Reference trees are numbered from 1 to the tree count; 0 means that the option was not
    // given.
    if (o.filterFrom < 0 || static_cast<uint32_t>(o.filterFrom) > run.count)
      return printHooks.error(709, "Invalid reference tree for symmetric-difference tree distances.");
    TaxonSetArray *array = newTaxonSetArray(16, run.tree->ntax, false);
    if (!array) return 1;
    loadTreeFromBuffer(run.buffer, static_cast<uint32_t>(o.filterFrom), run.tree);
    // Collected before buildFilter runs, because both use the one working tree and the reference
    // would be overwritten there.
    run.referenceGroups = treeGroups(run.tree, array);
    freeTaxonSetArray(array);
  }
  int rc = buildFilter(run);
  if (rc != 0) {
    freeTreeFilter();
    return rc;
  }
  // Complements the set in place: of five trees, {0, 3} becomes {1, 2, 4}. It comes before the
  // size is taken, so the checks and the report below see the reversed result.
  if (o.filterReverse && setComplement(filterSet, filterSet) != 0) {
    freeTreeFilter();
    return 1;
  }
  uint32_t retained = setSize(filterSet);
  if (retained == 0 && !o.filterAlways) {
    printReport(run.count, retained);
    beepOnError();
    printHooks.print("  (Because no trees satisfied the filtering criteria; the filter has not been applied. You can "
                     "use the 'always' option to force application of the filter in this case.)\n");
    freeTreeFilter();
    return 0;
  }
  // A filter that hides nothing is dropped, so isTreeFilterActive stays false and sortTrees is not
  // refused.
  if (retained == run.count) {
    printReport(run.count, retained);
    beepOnError();
    printHooks.print("  (All trees satisfied the filtering criteria)\n");
    freeTreeFilter();
    return 0;
  }
  // Deletion renumbers the trees, so the tree lists are reset. Hiding leaves the numbers alone but
  // changes which trees are visible, so the remembered lists are dropped.
  if (o.filterPermdel) {
    if (deleteTreesOutside(filterSet) != 0) {
      freeTreeFilter();
      return 1;
    }
    resetTreeLists(true);
  } else {
    freeRememberedTreeLists(false);
  }
  printReport(run.count, retained);
  return 0;
}

int revFilterCommand() {
  if (!areCommandArgumentsPreset() && expectSemicolon() != 0) return 1;
  if (!filterSet) return printHooks.error(738, "No filter is in effect.");
  showStatusText("Reversing tree filter...");
  // Source and target are the same set. Reversing twice brings the first filter back.
  int rc = setComplement(filterSet, filterSet);
  clearStatusText();
  if (rc != 0) return 1;
  // Remembered lists were made for the trees visible before the reversal.
  freeRememberedTreeLists(false);
  uint32_t count = getTreeCount(nullptr);
  printHooks.print("\nPrevious tree filter reversed:\n   Number of trees in memory = %u\n", count);
  printHooks.print("   Number of trees retained by filter = %u\n", setSize(filterSet));
  return 0;
}

int sortTreesCommand() {
  int rc = requireTrees(false, 0, nullptr);
  // A negative code from requireTrees ends the command without an error; a positive one is passed
  // on.
  if (rc != 0) return rc < 0 ? 0 : rc;
  if (!areCommandArgumentsPreset() && expectSemicolon() != 0) return 1;
  // The filter holds positions, which would point at different trees once the order changes.
  if (filterSet)
    return printHooks.error(782, "Tree sorting is not allowed while a tree filter is in effect. Either remove the "
                                 "filter or purge trees currently hidden by filter.");
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  uint32_t count = getBufferTreeCount(buffer);
  if (count == 1) {
    printHooks.print("\n'%s' command ignored; only one tree is in memory.\n", currentCommandName() ? currentCommandName() : "sortTrees");
    return 0;
  }
  int criterion = currentCriterion();
  const char *criterionName = criterion == 1 ? "likelihood" : criterion == 2 ? "distance" : "parsimony";
  if (areCommandArgumentsPreset() &&
      !askYesNo(1, "Sort trees in memory according to scores under %s criterion using current settings?", criterionName))
    return -1;
  // Every score is had before anything moves, so a failure leaves the old order.
  DataSet *ds = getActiveDataSet();
  if (prepareScores(ds, buffer) != 0) return 1;
  printHooks.print("\nSorting trees:\n");
  if (scoresComputed(ds)) {
    changeIndent(2);
    treeCriterion().printSettings();
    changeIndent(-2);
  }
  Tree *tree = getWorkingTree();
  if (!tree) return printHooks.error(0, "No taxa have been defined.");
  std::vector<double> scores(count);
  {
    // The smart pointer frees the meter on the early returns for a failed score or an interrupt as
    // well as at the end of the block.
    std::unique_ptr<ProgressMeter, int (*)(ProgressMeter *)> meter(newProgress(count, 0, "Sorting"), freeProgress);
    for (uint32_t i = 0; i < count; i++) {
      if (treeScore(ds, buffer, i, tree, false, &scores[i]) != 0) return 1;
      // Nothing has moved yet, so an interrupt leaves the trees in their old order.
      if (advanceProgress(meter.get()) == 2) return 2;
    }
  }
  // order[k] is the old index of the tree that belongs at position k.
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  // Better scores come first, and the stable sort keeps tied trees in their old order. Scores 12,
  // 10, 12, 9, with lower better, give order = {3, 1, 0, 2}.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compareScores(scores[a], scores[b]) < 0; });
  // Move the trees into that order through the spare slot after the last tree.
  if (reserveTreeSlots(count + 1) != 0) return 1;
  std::vector<bool> placed(count, false);
  // Each pass settles one cycle. For {3, 1, 0, 2}, tree 1 goes to spare slot 5, tree 4 to slot 1,
  // tree 3 to slot 4, and the spare to slot 3; tree 2 is already in place. Each tree in a cycle
  // moves once, plus one extra move through the spare slot.
  for (uint32_t start = 0; start < count; start++) {
    if (placed[start] || order[start] == start) {
      placed[start] = true;
      continue;
    }
    // Cycle: position start takes tree order[start], which takes order[order[start]], ...
    if (moveTrees(buffer, start + 1, count + 1, 1, true, false) != 0) return 1;
    uint32_t position = start;
    // position is always the slot whose old tree has been copied away and may be overwritten. The
    // loop stops when that slot wants the tree at start, which by now exists only in the spare
    // slot.
    while (order[position] != start) {
      if (moveTrees(buffer, order[position] + 1, position + 1, 1, true, false) != 0) return 1;
      placed[position] = true;
      position = order[position];
    }
    if (moveTrees(buffer, count + 1, position + 1, 1, true, false) != 0) return 1;
    placed[position] = true;
  }
  // Must follow the last move, since the trees now sit in different slots.
  rehashTreeBuffer(buffer, false);
  resetTreeLists(false);
  printHooks.print("\n%u trees in memory are now sorted according to ", count);
  if (criterion == 0)
    printHooks.print("%s\n", treeCriterion().lengthScoreName());
  else printHooks.print("score under %s criterion\n", criterionName);
  return 0;
}
