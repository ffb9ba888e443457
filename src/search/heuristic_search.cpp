// The hsearch and countSwaps commands under parsimony: the settings header, starting trees by
// stepwise addition (simple, as-is or random addition sequences, or random trees), swapping
// by NNI, SPR or TBR to a local optimum, the keep rules across replicates, the status lines,
// the summary and the tree-island profile.
#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bit_set.h"
#include "core/chunked_vector.h"
#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/services.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "search/parsimony_search_setup.h"
#include "search/constraints.h"
#include "search/criterion.h"
#include "search/parsimony_swapper.h"
#include "search/search_commands.h"
#include "search/search_options.h"
#include "search/services.h"
#include "search/tree_islands.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

const char *const kSwapNames[] = {"none", "nearest-neighbor interchange (NNI)", "subtree-pruning-regrafting (SPR)",
                                  "tree-bisection-reconnection (TBR)"};
const char *const kAddSeqNames[] = {"simple", "closest", "as-is", "random", "furthest"};
enum : int { kAddSimple = 0, kAddClosest = 1, kAddAsIs = 2, kAddRandom = 3, kAddFurthest = 4 };

// The start option: stepwise addition (0), neighbour-joining (1), the trees in memory (2) or
// a range of them (3).
int startKind = 0;
uint32_t startFirst = 0, startLast = 0;

// Text of a count of rearrangements.
std::string rearrangementText(double count) {
  char text[32];
  if (count >= 9999999999.0)
    std::snprintf(text, sizeof text, "%10.4e", count);
  else
    std::snprintf(text, sizeof text, "%.0f", count);
  return text;
}

// The run: settings, the engine, the counters the status line shows.
struct SearchRun {
  DataSet *dataSet = nullptr;
  const ConstraintDefinition *constraint = nullptr;  // enforced, or null
  SwapEngine engine;
  SwapSettings settings;
  RandomGenerator rng{};
  bool randomReps = false;
  uint32_t reps = 1;
  uint32_t rep = 0;  // current addition-sequence replicate from 0
  double overallBest = 1e37, repBest = 1e37;
  double rearrangements = 0;
  int64_t startWall = 0;
  IntervalTimer *timer = nullptr;
  bool headerPrinted = false;
  bool bufferOverflow = false;
  uint32_t toSwap = 0;
};

bool statusDue = false;
void raiseStatusDue() { statusDue = true; }

void printStatusLine(SearchRun &run) {
  if (!run.headerPrinted) {
    if (run.randomReps) {
      printHooks.print("\n    Elapsed AddSeq   Taxa      Rearr.  -- Number of trees --    ------ Best trees -----\n");
      printHooks.print("       time    rep  added      tried      saved   to swap       this rep        overall\n");
      printHooks.print("  -------------------------------------------------------------------------------------\n");
    } else {
      printHooks.print("\n    Elapsed   Taxa      Rearr.  -- Number of trees --        Best\n");
      printHooks.print("       time  added      tried      saved   to swap        tree(s)\n");
      printHooks.print("  ---------------------------------------------------------------\n");
    }
    run.headerPrinted = true;
  }
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  printHooks.print("%11s", formatElapsedClock(now, run.startWall));
  if (run.randomReps) printHooks.print("%7u", std::min(run.rep + 1, run.reps));
  printHooks.print("%7c", '-');
  printHooks.print("%11s", rearrangementText(run.rearrangements + run.engine.rearrangements).c_str());
  printHooks.print("%11u", getBufferTreeCount(getTreeBuffer(nullptr)));
  if (run.settings.kind == kSwapNone)
    printHooks.print("%10c", '-');
  else
    printHooks.print("%10u", run.toSwap);
  printHooks.print("%15s", formatScore(15, run.repBest).text);
  if (run.randomReps) printHooks.print("%15s", formatScore(15, run.overallBest).text);
  printHooks.print("\n");
}

void pollStatus(void *context) {
  auto *run = static_cast<SearchRun *>(context);
  if (!run->timer) return;
  pollIntervalTimer(run->timer);
  if (statusDue) {
    statusDue = false;
    printStatusLine(*run);
  }
}

void printSettings(const SearchRun &run, const uint64_t seed[2]) {
  const PrintFunction print = printHooks.print;
  print("\nHeuristic search settings:\n");
  changeIndent(2);
  printCriterionSettings(print);
  const int addSeq = searchOptions.addSeq;
  // Swapping from trees in memory names them under the swapping line instead.
  if (startKind == 0) {
    print("Starting tree(s) obtained via stepwise addition\n");
    if (addSeq == kAddSimple) {
      uint32_t ref = searchOptions.refTax > 0 ? static_cast<uint32_t>(searchOptions.refTax) - 1 : 0;
      print("  Addition sequence: simple (reference taxon = %s)\n", getTaxonName(run.dataSet, ref));
    } else {
      print("  Addition sequence: %s\n", kAddSeqNames[addSeq]);
    }
    if (addSeq == kAddRandom) {
      print("  Number of replicates = %u\n", run.reps);
      print("  Starting seed = %s\n", seedText(seed[0], seed[1]));
      if (searchOptions.randomize) print("    Random trees (not just addition sequence) used as starting point\n");
    }
    print("  Number of trees held at each step = %d\n", 1);
  }
  const int swap = searchOptions.swap;
  print("Branch-swapping algorithm: \b%s", kSwapNames[swap]);
  if (swap == kSwapSpr || swap == kSwapTbr) {
    if (searchOptions.reconLimit > 0)
      print(" with reconnection limit = %d", searchOptions.reconLimit);
    else
      print(" with no reconnection limit");
  }
  print("\n");
  if (startKind >= 2) {
    const uint32_t count = getBufferTreeCount(getTreeBuffer(nullptr));
    const uint32_t first = startKind == 2 ? 1 : startFirst, last = startKind == 2 ? count : std::min(startLast, count);
    if (first == last)
      print("  Initial swapping on tree %u already in memory\n", first);
    else if (first == 1 && last == count)
      print("  Initial swapping on %u trees already in memory\n", count);
    else
      print("  Initial swapping on trees %u through %u already in memory\n", first, last);
  }
  if (swap != kSwapNone) print("  Steepest descent option%sin effect\n", searchOptions.steepest ? " " : " not ");
  if (swap != kSwapNone) {
    if (treeOptions.increase == 2)
      print("Ini\btial 'Maxtrees' setting = %d (will be auto-increased by %d)\n", treeOptions.maxtrees, treeOptions.autoInc);
    else if (treeOptions.increase == 1)
      print("Ini\btial 'Maxtrees' setting = %d\n", treeOptions.maxtrees);
    else
      print("'Maxtrees' setting = %d (will not be increased)\n", treeOptions.maxtrees);
  }
  print("Zer\bo-length branches not collapsed\n");
  if (swap != kSwapNone) {
    if (searchOptions.mulTrees)
      print("'MulTrees' option in effect\n");
    else
      print("'Mul\bTrees' option not in effect; only 1 tree will be saved%s\n", run.randomReps ? " per replicate" : "");
  }
  if (run.constraint)
    print("Kee\bping only trees %scompatible with constraint-tree \"%s\"\n", searchOptions.converse ? "NOT " : "",
          run.constraint->name.c_str());
  else
    print("No topological constraints in effect\n");
  print(classesNeedRootedTrees(getParsimonyData(getActiveDataSet())) ? "Trees are rooted\n" : "Trees are unrooted\n");
  changeIndent(-2);
  requestBlankLine();
}

// The order of taxa for one stepwise addition.
std::vector<uint32_t> additionOrder(SearchRun &run, int addSeq) {
  const uint32_t n = run.engine.ntax;
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; i++) order[i] = i;
  if (addSeq == kAddRandom) {
    shuffleArray(&run.rng, order.data(), n);
  } else if (addSeq == kAddSimple) {
    order = taxaByStepsFromReference(run.engine, n);
  }
  return order;
}

// Stores the replicate's trees in the main buffer; returns how many were new, the number of
// the first stored twin of a duplicate in *duplicate, and false when the buffer is full.
bool storeTrees(SearchRun &run, const std::vector<SwapTopology> &trees, double score, uint32_t *added,
                uint32_t *duplicate) {
  TreeBuffer *main = getTreeBuffer(nullptr);
  Tree *tree = getWorkingTree();
  *added = 0;
  *duplicate = 0;
  for (const SwapTopology &t : trees) {
    swapTopologyToTree(t, tree, run.engine.ntax);
    setTreesRooted(main, (tree->flags & kTreeRooted) != 0);
    int32_t number = addTreeToBuffer(tree, main, true);
    if (number > 0) {
      setTreeScore(main, static_cast<uint32_t>(number) - 1, score);
      (*added)++;
    } else if (number == kTreeDuplicate) {
      if (!*duplicate) *duplicate = getDuplicateTreeNumber(main);
    } else {
      run.bufferOverflow = true;
      return false;
    }
  }
  return true;
}

// The trees in memory the start option names, binary (others resolved at random with the
// generator seeded with 1); under a positive constraint only those that keep it. 0, or 1
// after a reported error.
int collectStartingTrees(SearchRun &run, std::vector<SwapTopology> &starts) {
  TreeBuffer *main = getTreeBuffer(nullptr);
  const uint32_t count = getBufferTreeCount(main);
  const uint32_t n = run.engine.ntax;
  uint32_t first = startKind == 2 ? 1 : startFirst, last = startKind == 2 ? count : std::min(startLast, count);
  RandomGenerator polytomies{};
  seedRandomGenerator(&polytomies, seedFromInteger(1), 0);
  Tree *tree = getWorkingTree();
  uint32_t dichotomized = 0, incompatible = 0;
  for (uint32_t i = first; i <= last && i >= 1; i++) {
    if (!loadTreeFromBuffer(main, i, tree)) continue;
    SwapTopology t;
    if (!treeToSwapTopology(tree, n, t)) {
      resolvePolytomiesRandomly(tree, &polytomies);
      if (!treeToSwapTopology(tree, n, t)) continue;
      dichotomized++;
    }
    if (run.settings.groups && !run.settings.converse && !satisfiesConstraint(t, n, run.settings)) {
      incompatible++;
      continue;
    }
    starts.push_back(std::move(t));
  }
  if (dichotomized)
    printHooks.print("%u \bnon-binary starting %s arbitrarily dichotomized before branch swapping\n", dichotomized,
                     dichotomized == 1 ? "tree" : "trees");
  if (incompatible)
    printHooks.print("   %u \bstarting %s incompatible with constraints will not be input to branch swapping\n",
                     incompatible, incompatible == 1 ? "tree" : "trees");
  if (starts.empty()) {
    if (incompatible) return printHooks.error(567, "All starting trees were rejected due to constraint incompatibility.");
    return printHooks.error(505, "Invalid tree identifier(s) for starting tree(s).");
  }
  return 0;
}

// The search itself once the settings are read; 0 done, 1 error.
int runSearch(SearchRun &run) {
  DataSet *ds = run.dataSet;
  ParsimonyData *pd = getParsimonyData(ds);
  const uint32_t n = ds->activeTaxonCount;
  if (!initSwapEngine(run.engine, selectFitchKernels(), pd->layout, pd->tips.data(), n,
                      getParsimonyLengthOffset(ds, true)))
    return printHooks.error(0, "Memory allocation failed while preparing the search.");
  const int addSeq = searchOptions.addSeq;
  run.randomReps = addSeq == kAddRandom && startKind == 0;
  run.reps = run.randomReps ? static_cast<uint32_t>(std::max(1, searchOptions.hsearchNreps)) : 1;
  // Starting trees from memory, taken before the trees in memory give way.
  std::vector<SwapTopology> starts;
  if (startKind >= 2) {
    if (collectStartingTrees(run, starts)) return 1;
    run.reps = static_cast<uint32_t>(starts.size());
  }
  uint64_t seed[2];
  fillNondeterministicSeed(&searchOptions.rseed[0], 2147483647u);
  seedFromParts(searchOptions.rseed[0], searchOptions.rseed[1], searchOptions.rseed[2], searchOptions.rseed[3], &seed[0],
                &seed[1]);
  seedRandomGenerator(&run.rng, seed[0], seed[1]);
  run.settings.kind = searchOptions.swap;
  run.settings.reconLimit = searchOptions.reconLimit;
  run.settings.keepEqual = searchOptions.mulTrees != 0;
  run.settings.maxTrees = static_cast<uint32_t>(std::max(1, treeOptions.maxtrees));
  run.settings.rearrLimit = searchOptions.rearrLimit;
  run.settings.poll = pollStatus;
  if (run.constraint) {
    run.settings.groups = &run.constraint->groups;
    run.settings.converse = searchOptions.converse != 0;
  }
  run.settings.context = &run;
  if (searchOptions.timeLimit > 0)
    run.settings.deadline = monotonicNanoseconds() + int64_t(searchOptions.timeLimit) * 1000000000;

  printSettings(run, seed);

  // The trees in memory give way to the search's; they come back if it fails.
  TreeBuffer *main = getTreeBuffer(nullptr);
  TreeBuffer *previous = main && getBufferTreeCount(main) ? duplicateTreeBuffer(main, true, true) : nullptr;
  const bool previousSaved = areTreesSaved();
  const int previousSource = getTreeSource();
  resetTrees(0, 0);
  setTreeSource(kSourceHeuristic);
  setTreesSaved(false);
  main = getTreeBuffer(nullptr);
  if (!main) {
    if (createDataSetTreeBuffer(ds, n, static_cast<uint32_t>(treeOptions.maxtrees), false) != 0) {
      if (previous) freeTreeBuffer(previous);
      return 1;
    }
    main = getTreeBuffer(nullptr);
  }

  if (!hasTreeScores(main)) {
    ChunkedVector *store = newChunkedVector(sizeof(double), 0, 1, 0);
    if (!store) return printHooks.error(0, "Memory allocation failed while preparing the search.");
    swapScoreStore(main, store);
  }

  TreeIslands islands;
  run.startWall = static_cast<int64_t>(std::time(nullptr));
  statusDue = false;
  if (searchOptions.dStatus > 0) run.timer = createIntervalTimer(raiseStatusDue, searchOptions.dStatus * 1000);
  TimeStamp start, end;
  stampTimer(&start);
  int result = 0;
  for (run.rep = 0; run.rep < run.reps; run.rep++) {
    if (run.randomReps && searchOptions.rstatus) {
      uint32_t inMemory = getBufferTreeCount(main);
      printHooks.print("  Random-addition-sequence replicate %u:\n", run.rep + 1);
      printHooks.print("    %u %s in memory at start of replicate\n", inMemory, inMemory == 1 ? "tree" : "trees");
    }
    double score;
    if (startKind >= 2) {
      run.engine.tree = starts[run.rep];
      score = scoreSwapTree(run.engine);
    } else {
      std::vector<uint32_t> order = additionOrder(run, addSeq);
      if (run.randomReps && searchOptions.randomize)
        score = buildRandomSwapTree(run.engine, order, &run.rng);
      else
        score = buildStepwiseTree(run.engine, order, &run.settings,
                                  addSeq == kAddClosest ? 1 : addSeq == kAddFurthest ? 2 : 0);
    }
    std::vector<SwapTopology> trees{run.engine.tree};
    run.repBest = score;
    run.toSwap = 1;
    if (run.settings.kind != kSwapNone) score = swapToLocalOptimum(run.engine, trees, run.settings);
    run.repBest = score;
    run.toSwap = 0;
    if (run.constraint) {
      // Only trees that keep the constraint (or, under converse, break it) are kept.
      std::vector<SwapTopology> kept;
      for (auto &t : trees)
        if (satisfiesConstraint(t, n, run.settings)) kept.push_back(std::move(t));
      trees.swap(kept);
      if (trees.empty()) {
        run.rearrangements += run.engine.rearrangements;
        run.engine.rearrangements = 0;
        continue;
      }
    }
    const uint32_t firstNew = getBufferTreeCount(main) + 1;
    uint32_t added = 0, duplicate = 0;
    bool better = compareScores(score, run.overallBest) < 0;
    bool full = false;
    if (better) {
      if (better && getBufferTreeCount(main)) {
        setBufferTreeCount(main, 0);
        forgetDiscardedIslands(islands, 0);
      }
      full = !storeTrees(run, trees, score, &added, &duplicate);
      run.overallBest = score;
      if (added) addIsland(islands, 1, static_cast<int32_t>(added), static_cast<int32_t>(added), score, run.rep + 1);
      if (run.randomReps && searchOptions.rstatus)
        printHooks.print("    %u %s found (score=%s)\n", added, added == 1 ? "tree" : "trees", formatBestScore(score).text);
    } else if (compareScores(score, run.overallBest) == 0) {
      full = !storeTrees(run, trees, score, &added, &duplicate);
      if (added) {
        addIsland(islands, static_cast<int32_t>(firstNew), static_cast<int32_t>(firstNew + added - 1),
                  static_cast<int32_t>(added), score, run.rep + 1);
      } else if (duplicate) {
        hitIslandContaining(islands, static_cast<int32_t>(duplicate));
        if (run.randomReps && searchOptions.rstatus)
          printHooks.print("    optimal tree (score=%s) identical to tree #%u,\n      skipping to next replicate\n",
                           formatBestScore(score).text, duplicate);
      }
    } else {
      hitUnsavedIsland(islands, static_cast<int32_t>(trees.size()), score, run.rep + 1);
      if (run.randomReps && searchOptions.rstatus)
        printHooks.print("    %u suboptimal %s found (score=%s), discarded\n", static_cast<uint32_t>(trees.size()),
                         trees.size() == 1 ? "tree" : "trees", formatBestScore(score).text);
    }
    run.rearrangements += run.engine.rearrangements;
    run.engine.rearrangements = 0;
    if (run.timer) pollStatus(&run);
    if (full || run.engine.limitHit) break;
  }
  if (searchOptions.dStatus > 0) printStatusLine(run);
  if (run.timer) deleteIntervalTimer(run.timer);
  run.timer = nullptr;
  stampTimer(&end);

  const bool nothingKept = getBufferTreeCount(main) == 0;

  printHooks.print("\nHeuristic search ");
  if (run.engine.limitHit)
    printHooks.print("terminated by %s limit\n", run.engine.limitKind == 3 ? "time" : "rearrangement");
  else
    printHooks.print("completed\n");
  changeIndent(2);
  printHooks.print("Tot\bal number of rearrangements tried = %s\n", rearrangementText(run.rearrangements).c_str());
  if (isCurrentScoreValid(run.overallBest))
    printHooks.print("Score of best tree(s) found = \b%s\n", formatBestScore(run.overallBest).text);
  printHooks.print("Number of trees retained = %u\n", getBufferTreeCount(main));
  if (run.bufferOverflow)
    printHooks.print("Note: \bEffectiveness of search may have been diminished due to tree-buffer overflow.\n");
  printTimeUsed(&start, &end, 0, "", printHooks.print);
  changeIndent(-2);
  if (nothingKept && previous) {
    // Nothing could be stored: the trees that were in memory come back as they were.
    if (copyAllTrees(previous, main) == 0) {
      setTreesSaved(previousSaved);
      setTreeSource(previousSource);
    }
  }
  const bool hadPrevious = previous != nullptr;
  if (previous) freeTreeBuffer(previous);
  if (run.randomReps && !nothingKept) printIslandProfile(islands, !searchOptions.mulTrees || run.settings.kind == kSwapNone, 0);
  if (nothingKept)
    result = printHooks.error(0, "The search kept no tree%s.", hadPrevious ? "; the trees that were in memory are kept" : "");
  return result;
}

} // namespace

int startTreeOptionHandler(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionValueText && place != nullptr) {
    *static_cast<const char **>(place) = getCriterion() == kDistanceCriterion ? "NJ" : "Stepwise";
    return 0;
  }
  if (operation == OptionReset) {
    startKind = 0;
    startFirst = startLast = 0;
    return 0;
  }
  if (operation != OptionParse) return 0;
  char token[256];
  if (readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0) return 1;
  if (std::isdigit(static_cast<unsigned char>(token[0]))) {
    char *end = nullptr;
    unsigned long first = std::strtoul(token, &end, 10), last = first;
    if (*end == '-') {
      char *second = end + 1;
      last = std::strtoul(second, &end, 10);
      if (end == second) last = 0;
    }
    if (*end || first < 1 || last < first || last > 0xFFFFFFFFul)
      return printHooks.error(505, "Invalid tree identifier(s) for starting tree(s).");
    startKind = 3;
    startFirst = static_cast<uint32_t>(first);
    startLast = static_cast<uint32_t>(last);
    return 0;
  }
  const size_t n = std::strlen(token);
  auto matches = [&](const char *word) { return n > 0 && compareIgnoringCaseN(token, word, n) == 0 && n <= std::strlen(word); };
  if (matches("stepwise")) {
    startKind = 0;
  } else if (matches("nj")) {
    if (getCriterion() == kParsimonyCriterion)
      return printHooks.error(556, "Neighbor-joining is not permitted for starting tree when optimality criterion is "
                                   "parsimony.\tThis would require computing a (potentially large) distance matrix.  "
                                   "You can always compute the NJ tree separately and then start the heuristic "
                                   "search with \"start=1\"");
    startKind = 1;
  } else if (matches("current")) {
    startKind = 2;
  } else {
    return printHooks.error(0, "Invalid value \"%s\" for option 'start'.", token);
  }
  return 0;
}

int hsearchCommand() {
  startKind = 0;
  startFirst = startLast = 0;
  int parsed = parseCommandOptions(kHsearchOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  if (searchOptions.chuckScore != 0 && searchOptions.nchuck == 0)
    return printHooks.error(520, "You must specify a value for 'NChuck' if 'ChuckScore' is nonzero.");
  if (searchOptions.chuckScore != 0 && searchOptions.keep != 0)
    return printHooks.error(543, "Options for keeping suboptimal trees ('Keep') and saving of no more than N trees "
                                 "with scores greater than or equal to X ('ChuckScore' 'NChuck') are incompatible.");
  // Settings the search does not honour yet are refused rather than ignored.
  const struct {
    bool set;
    const char *what;
  } pending[] = {{searchOptions.keep != 0, "Keeping suboptimal trees ('Keep')"},
                 {searchOptions.nbest != 0, "Saving the N best trees ('NBest')"},
                 {searchOptions.hold > 1, "Holding more than one tree during stepwise addition ('Hold')"},
                 {searchOptions.steepest != 0, "Steepest descent ('Steepest')"},
                 {searchOptions.retain != 0, "Retaining the trees in memory ('Retain')"},
                 {searchOptions.saveReps != 0, "Saving the trees of every replicate ('SaveReps')"},
                 {searchOptions.nchuck != 0, "Limiting the trees of a score ('NChuck')"},
                 {searchOptions.ecr != 0, "Swapping by contract-and-refine ('ECR')"}};
  for (const auto &p : pending)
    if (p.set) return printHooks.error(0, "%s is not available yet in heuristic searches.", p.what);
  if (startKind >= 2) {
    if (getBufferTreeCount(getTreeBuffer(nullptr)) == 0)
      return printHooks.error(504, "There are no trees in memory from which to start branch swapping.\tYou must use "
                                   "one of the other options for getting a starting tree.");
    if (searchOptions.swap == kSwapNone)
      return printHooks.error(503, "You must request stepwise addition, branch swapping or both.");
    if (startKind == 3 && startFirst > getBufferTreeCount(getTreeBuffer(nullptr)))
      return printHooks.error(505, "Invalid tree identifier(s) for starting tree(s).");
  }
  DataSet *ds = nullptr;
  if (int rc = prepareParsimonySearch("Heuristic searches", &ds)) return rc;
  SearchRun run;
  run.dataSet = ds;
  if (searchOptions.enforce) {
    run.constraint = getEnforcedConstraint();
    if (!run.constraint) return 1;
    if (run.constraint->backbone)
      return printHooks.error(0, "Searches under backbone constraints are not available yet.");
    if (run.constraint->ntax != ds->activeTaxonCount)
      return printHooks.error(0, "Constraint \"%s\" was defined for other taxa; define it again.",
                              run.constraint->name.c_str());
  }
  return runSearch(run);
}

int countSwapsCommand() {
  Set *selection = nullptr;
  TreeBuffer *main = getTreeBuffer(nullptr);
  uint32_t count = getBufferTreeCount(main);
  if (count == 0) {
    if (expectSemicolon() != 0) return 1;
    int rc = requireTrees(true, 0, nullptr);
    return rc < 0 ? 0 : rc;
  }
  Set *typed = newSet(count);
  if (!typed) return 1;
  if (parseTreeList(typed, true, false) != 0 || expectSemicolon() != 0) {
    freeSet(typed);
    return 1;
  }
  bool any = setSize(typed) != 0;
  Set *chosen = nullptr;
  if (makeTreeSelection(any ? &typed : &selection, &chosen, true) != 0) {
    freeSet(typed);
    return 1;
  }
  freeSet(typed);
  DataSet *ds = getActiveDataSet();
  const uint32_t n = ds ? ds->activeTaxonCount : 0;
  SwapEngine engine;
  engine.ntax = n;
  engine.tree.parent.assign(2 * size_t(n), -1);
  engine.tree.kids.assign(4 * size_t(n), -1);
  engine.visited.assign(2 * size_t(n), 0);
  engine.stampP.assign(2 * size_t(n), 0);
  engine.stampU.assign(2 * size_t(n), 0);
  engine.stampS.assign(2 * size_t(n), 0);
  engine.subtreeLength.assign(2 * size_t(n), 0);
  engine.nodeSteps.assign(2 * size_t(n), 0);
  SwapSettings settings;
  settings.kind = searchOptions.swap == kSwapNone ? kSwapTbr : searchOptions.swap;
  settings.reconLimit = searchOptions.reconLimit;
  const uint32_t chosenCount = setSize(chosen);
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(1), 0);
  if (chosenCount > 1) {
    printHooks.print("\nNumber of possible %s rearrangements:\n\n", kSwapNames[settings.kind]);
    printHooks.print("    Tree      Rearrangements\n");
    printHooks.print("    --------------------------\n");
  }
  double minimum = 1.7976931348623157e308, maximum = 0;
  bool anyResolved = false;
  Tree *tree = getWorkingTree();
  for (uint32_t i = 0; i < count; i++) {
    if (!isSetMember(chosen, i)) continue;
    loadTreeFromBuffer(main, i + 1, tree);
    bool resolved = false;
    if (!treeToSwapTopology(tree, n, engine.tree)) {
      resolvePolytomiesRandomly(tree, &rng);
      resolved = anyResolved = true;
      if (!treeToSwapTopology(tree, n, engine.tree)) continue;
    }
    double swaps = countRearrangements(engine, settings);
    minimum = std::min(minimum, swaps);
    maximum = std::max(maximum, swaps);
    if (chosenCount == 1) {
      printHooks.print("\nNumber of possible %s rearrangements of tree %u", kSwapNames[settings.kind], i + 1);
      if (settings.kind != kSwapNni && settings.reconLimit > 0)
        printHooks.print(" with reconnection limit of %u", static_cast<uint32_t>(settings.reconLimit));
      printHooks.print(" = %g%s\n", swaps, resolved ? " (nonbinary tree was arbitrarily dichotomized)" : "");
    } else {
      printHooks.print("%8u%20g%s\n", i + 1, swaps, resolved ? "*" : "");
    }
  }
  if (chosenCount > 1) {
    printHooks.print("\nminimum = %g, maximum = %g\n", minimum, maximum);
    if (anyResolved) printHooks.print("* Nonbinary tree(s) arbitrarily dichotomized\n");
  }
  freeSet(chosen);
  return 0;
}
