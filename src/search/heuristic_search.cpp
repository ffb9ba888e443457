// The hsearch and countSwaps commands under parsimony: the settings header, starting trees by
// stepwise addition (simple, as-is or random addition sequences, or random trees), swapping
// by NNI, SPR or TBR to a local optimum, the keep rules across replicates, the status lines,
// the summary and the tree-island profile.
#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bit_set.h"
#include "core/chunked_vector.h"
#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/ancestral_states.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/services.h"
#include "distance/distance_tree_score.h"
#include "distance/neighbor_joining.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/kernels/sankoff_kernels.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/tree_parsimony.h"
#include "search/parsimony_search_setup.h"
#include "search/constraint_records.h"
#include "search/kept_trees.h"
#include "search/constraints.h"
#include "search/criterion.h"
#include "search/distance_search.h"
#include "search/bandb_general.h"
#include "search/likelihood_fast_stepwise.h"
#include "search/likelihood_search.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "search/parsimony_swapper.h"
#include "search/search_tree_collapse.h"
#include "search/search_commands.h"
#include "search/search_monitoring.h"
#include "search/search_options.h"
#include "search/search_status.h"
#include "search/services.h"
#include "search/tree_evaluation.h"
#include "search/tree_islands.h"
#include "search/criterion_callback_search.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_filter.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

const char *const kSwapNames[] = {"none", "nearest-neighbor interchange (NNI)", "subtree-pruning-regrafting (SPR)",
                                  "tree-bisection-reconnection (TBR)"};

// The start option: stepwise addition (0), neighbour-joining (1), the trees in memory (2) or
// a range of them (3).
int startKind = 0;
uint32_t startFirst = 0, startLast = 0;
// A distance starting tree is clustered by UPGMA under likelihood with a clock, else joined.
bool startsFromUpgma() { return getCriterion() == kLikelihoodCriterion && criterionNeedsRootedTrees(); }

// The numbers of the trees in memory the start option names that the tree filter shows.
std::vector<uint32_t> visibleStartingTrees() {
  const uint32_t count = getBufferTreeCount(getTreeBuffer(nullptr));
  const uint32_t first = startKind == 2 ? 1 : startFirst, last = startKind == 2 ? count : std::min(startLast, count);
  std::vector<uint32_t> out;
  for (uint32_t i = std::max(first, 1u); i <= last; i++)
    if (isTreeVisible(i - 1)) out.push_back(i);
  return out;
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
  SwapTopology bestTopology;  // a tree of the best score (under a criterion callback)
  double rearrangements = 0;
  int64_t startWall = 0;
  IntervalTimer *timer = nullptr;
  bool headerPrinted = false;
  bool bufferOverflow = false;
  bool steepestCut = false;
  bool interrupted = false;
  bool impossibleTree = false;  // a tree of no valid length was met (never kept)
  uint32_t toSwap = 0;
  uint32_t retained = 0;      // trees in memory kept before the search's (retain)
  int64_t taxaShownFor = -1;  // the replicate whose first status line showed the taxa added
  int collapseRule = 0;       // 0 none, 1 maximum, 2 minimum length zero, 3 equal MPR-sets
  bool mulTreesForced = false;
  bool monitoring = false;  // writing the monitoring files (writeCurTree)
  bool keepOn = false;      // keep score in effect
  uint32_t repFirst = 0;    // trees in memory when this replicate started
  uint32_t swappingOn = 0;  // the tree being swapped when the search was interrupted, 0 none
  uint32_t overflowOn = 0;  // the tree being swapped when a tree last found no room, 0 none
  bool outputSinceStatus = false;  // the search printed other lines after the last status line
  // Under the distance criterion every tree is scored whole through this scorer (else null).
  const CriterionScorer *criterionScorer = nullptr;
  // Rooted searches under the clock: the tip past the taxa that marks the root (the engine
  // counts it), else -1; and a backbone's taxa with it, so that it keeps its side.
  int32_t rootTip = -1;
  std::vector<uint64_t> backboneWithRoot;
  OwnedTree formScratch;  // the stored form of a kept tree (storedFormKey)
  SwapEngine formEngine;  // its branches of zero maximum length
};

// A tree of the search as the tree object: rooted at the marker of a rooted search.
void searchTopologyToTree(const SearchRun &run, const SwapTopology &t, Tree *tree) {
  if (run.rootTip >= 0)
    rootedTopologyToTree(hangTopologyFrom(t, run.rootTip), tree);
  else
    swapTopologyToTree(t, tree, run.engine.ntax);
}

// The addition sequence a run follows, in addSeq's place while it runs (the settings header
// reads it there).
struct AddSeqForRun {
  int saved;
  explicit AddSeqForRun(int addSeq) : saved(searchOptions.addSeq) { searchOptions.addSeq = addSeq; }
  ~AddSeqForRun() { searchOptions.addSeq = saved; }
  AddSeqForRun(const AddSeqForRun &) = delete;
  AddSeqForRun &operator=(const AddSeqForRun &) = delete;
};

// The number of a swapped tree from its swap rank, where the replicate's trees (of best score
// replicateBest) go in memory: after those in memory when it started, or, when they are
// better than the trees of the replicates before, in their place (those give way); starting
// trees not kept are numbered among themselves.
// Whether the trees of a random-addition replicate better than the earlier ones take the
// places of theirs (else they follow them).
bool betterReplicateReplaces(const SearchRun &run) {
  const bool keepCoversBest = run.keepOn && compareScores(run.overallBest, searchOptions.keep) <= 0;
  return run.randomReps && !searchOptions.saveReps && !keepCoversBest;
}

uint32_t swappedTreeNumber(const SearchRun &run, long rank, double replicateBest) {
  if (rank <= 0) return static_cast<uint32_t>(-rank);
  const bool replacing = betterReplicateReplaces(run) && compareScores(replicateBest, run.overallBest) < 0;
  return (replacing ? run.retained : run.repFirst) + static_cast<uint32_t>(rank);
}

// Maxtrees met and not to be raised: not by the program, nor by the user in a batch run.
bool isMaxTreesFixed() { return !isMaxTreesAdjustable() || (!isMaxTreesAutoIncrease() && isNoninteractive()); }

// A tree worth keeping found the tree buffer full (Maxtrees, not raised).
void reportFullBuffer(void *context, long rank, double best) {
  auto *run = static_cast<SearchRun *>(context);
  run->overflowOn = swappedTreeNumber(*run, rank, best);
  if (run->keepOn) return;  // the search ends as a failure; the summary says so
  run->outputSinceStatus = true;
  printHooks.print("    'Maxtrees' limit (%d) hit while swapping on tree #%u (score=%s)\n", treeOptions.maxtrees,
                   run->overflowOn, formatBestScore(best).text);
}


bool statusDue = false;
uint32_t statusTicks = 0;  // status-timer ticks in the current addition-sequence replicate
bool searchStarted = false;  // past the checks: the trees in memory have given way
void raiseStatusDue() {
  statusDue = true;
  statusTicks++;
}

void printStatusLine(SearchRun &run) {
  if (!run.headerPrinted) {
    printSearchStatusHeader(run.randomReps, false);
    run.headerPrinted = true;
  } else if (run.outputSinceStatus) {
    printHooks.print("\n");  // set the status lines apart from the lines between them
  }
  run.outputSinceStatus = false;
  SearchStatusLine line;
  line.startWall = run.startWall;
  line.randomReps = run.randomReps;
  line.addSeqRep = std::min(run.rep + 1, run.reps);
  // During stepwise addition the line shows the taxa placed so far; the first line after it
  // shows all of them.
  const bool marker = run.rootTip >= 0;
  line.taxaPlaced = taxaAmongTips(run.engine, run.engine.taxaPlaced, marker);
  if (run.engine.taxaPlaced) {
    run.taxaShownFor = run.rep;
  } else if (startKind == 0 && run.taxaShownFor != static_cast<int64_t>(run.rep)) {
    line.taxaShown = taxaAmongTips(run.engine, run.engine.ntax, marker);
    run.taxaShownFor = run.rep;
  }
  line.rearrangements = run.rearrangements + run.engine.rearrangements;
  // While swapping, the trees this replicate has kept so far count as saved.
  line.saved = getBufferTreeCount(getTreeBuffer(nullptr)) + run.engine.keptNow;
  if (run.settings.kind != kSwapNone) line.toSwap = run.engine.toSwapNow ? run.engine.toSwapNow : run.toSwap;
  line.repBest = std::min(run.repBest, run.engine.bestNow);
  line.overallBest = run.overallBest;
  printSearchStatusLine(line);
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
  // The settings go to the settings summary too, which tree files saved later repeat.
  clearSettingsSummary();
  const PrintFunction print = appendSettingsSummary;
  print("\nHeuristic search settings:\n");
  changeIndent(2);
  printCriterionSettings(print);
  const ParsimonyData *pd = run.criterionScorer ? nullptr : getParsimonyData(run.dataSet);
  HeuristicSettingsView view;
  view.startKind = startKind;
  view.upgma = startsFromUpgma();
  view.firstStart = startFirst;
  view.lastStart = startLast;
  view.treesInMemory = getBufferTreeCount(getTreeBuffer(nullptr));
  if (startKind >= 2 && isTreeFilterActive()) {
    // The trees the filter shows: a range of them, or a scattered set.
    const std::vector<uint32_t> visible = visibleStartingTrees();
    if (!visible.empty() && visible.back() - visible.front() + 1 == visible.size()) {
      view.startKind = 3;
      view.firstStart = visible.front();
      view.lastStart = visible.back();
    } else {
      view.scatteredStarts = static_cast<uint32_t>(visible.size());
    }
  }
  view.held = heldStepwiseTrees();
  view.fastLikelihoodHeld = view.held > 1 && isFastLikelihoodStepwiseChosen(false);
  view.randomReps = run.randomReps;
  view.addSeqReps = run.reps;
  view.seed = seedText(seed[0], seed[1]);
  view.reference = additionReferenceName(run.dataSet, run.engine);
  view.nchuck = run.settings.nchuck ? static_cast<uint32_t>(std::max(0, searchOptions.nchuck)) : 0;
  view.nbest = run.settings.nbest;
  view.retained = run.retained;
  view.collapseRule = run.collapseRule;
  view.mulTreesForced = run.mulTreesForced;
  view.keep = searchOptions.keep;
  view.constraint = run.constraint;
  view.ancestor = pd && pd->undirectedAncestor ? getCurrentAncStatesName() : nullptr;
  view.rooted = run.rootTip >= 0 || classesNeedRootedTrees(pd);
  printHeuristicSettings(view, print);
  changeIndent(-2);
  if (startKind == 1 && searchOptions.addSeq == kAddSeqRandom)
    print("\nNOTE: \bRandom-addition-sequence option is ignored when starting trees are obtained using "
          "neighbor-joining.\n");
  requestBlankLine();
}

// Collapses tree, the search's tree t, as it is stored (the collapse rule set). Maximum length
// zero is read from the state sets of engine, which scores t: faster than a full pass.
void collapseAsStored(SearchRun &run, SwapEngine &engine, const SwapTopology &t, Tree *tree, double *likelihoodScore) {
  std::vector<std::vector<uint64_t>> zero;
  if (run.collapseRule == 1) {
    engine.tree = t;
    scoreSwapTree(engine);
    zero = zeroLengthSplits(engine);
  }
  const bool positive = run.constraint && !searchOptions.converse;
  const ConstraintTerms terms = positive ? constraintTermsOf(*run.constraint) : ConstraintTerms{};
  collapseSearchTreeBranches(tree, run.dataSet, run.collapseRule, positive ? &terms : nullptr,
                             run.collapseRule == 1 ? &zero : nullptr, likelihoodScore);
}

// A tree of the search as it is stored: its branches without length collapsed when the setting
// asks for it. Under likelihood *likelihoodScore receives its optimised score (1e37 when it
// could not be scored, or under another criterion).
void makeStoredForm(SearchRun &run, const SwapTopology &t, Tree *tree, double *likelihoodScore) {
  *likelihoodScore = 1e37;
  searchTopologyToTree(run, t, tree);
  if (run.collapseRule)
    collapseAsStored(run, run.engine, t, tree, likelihoodScore);
  else if (getCriterion() == kLikelihoodCriterion)
    *likelihoodScore = scoreTreeForOutputByLikelihood(tree);
}

// The identity of a kept tree as it will be stored, its zero-length branches collapsed (scored
// on an engine of its own: the search's holds the tree being swapped).
std::vector<uint64_t> storedFormKey(void *context, const SwapTopology &t) {
  SearchRun &run = *static_cast<SearchRun *>(context);
  Tree *tree = run.formScratch.get();
  searchTopologyToTree(run, t, tree);
  collapseAsStored(run, run.formEngine, t, tree, nullptr);
  return treeSplitsKey(tree, run.engine.ntax);
}

// Under likelihood the trees a replicate keeps are made as they will be stored and scored afresh,
// from the start lengths, as any tree in memory is scored: the search's own scores start from the
// lengths of the trees it came through, so a tree's score would depend on how it was reached.
// Each takes that score; forms holds the trees made (null for one that could not be scored,
// which keeps the search's score).
void scoreKeptTreesAfresh(SearchRun &run, const std::vector<SwapTopology> &trees, std::vector<double> &lengths,
                          std::vector<OwnedTree> &forms) {
  forms.clear();
  if (getCriterion() != kLikelihoodCriterion) return;
  Tree *tree = getWorkingTree();
  for (size_t i = 0; i < trees.size(); i++) {
    double score = 1e37;
    makeStoredForm(run, trees[i], tree, &score);
    OwnedTree form;
    if (score < 1e37) {
      form.reset(newTree(tree->capacity, tree->displayTaxa - tree->capacity, false));
      if (form) {
        copyTree(tree, form.get());
        lengths[i] = score;
      }
    }
    forms.push_back(std::move(form));
  }
}

// Of the trees a replicate kept as equal, those whose fresh scores are worse than the best of
// them are dropped: stored with those scores they would be worse trees kept as optimal. Trees
// kept as suboptimal (the keep score, nbest) stay.
void dropTreesWorseAfresh(const SearchRun &run, std::vector<SwapTopology> &trees, std::vector<double> &lengths,
                          std::vector<OwnedTree> &forms) {
  if (forms.empty() || run.keepOn || run.settings.nbest || lengths.empty()) return;
  const double best = *std::min_element(lengths.begin(), lengths.end());
  size_t kept = 0;
  for (size_t i = 0; i < trees.size(); i++) {
    if (compareScores(lengths[i], best) > 0) continue;
    if (kept != i) {
      trees[kept] = std::move(trees[i]);
      lengths[kept] = lengths[i];
      forms[kept] = std::move(forms[i]);
    }
    kept++;
  }
  trees.resize(kept);
  lengths.resize(kept);
  forms.resize(kept);
}

// Stores trees in the main buffer with their lengths (forms: those made already, see
// scoreKeptTreesAfresh); returns how many were new, the number of the first stored twin of a
// duplicate in *duplicate, and false when the buffer is full.
bool storeTrees(SearchRun &run, const std::vector<SwapTopology> &trees, const std::vector<double> &lengths,
                const std::vector<OwnedTree> &forms, uint32_t *added, uint32_t *duplicate) {
  TreeBuffer *main = getTreeBuffer(nullptr);
  Tree *tree = getWorkingTree();
  *added = 0;
  *duplicate = 0;
  for (size_t i = 0; i < trees.size(); i++) {
    if (i < forms.size() && forms[i]) {
      copyTree(forms[i].get(), tree);
      buildTraversal(tree, 1);
    } else {
      double unused = 1e37;
      makeStoredForm(run, trees[i], tree, &unused);
    }
    setTreesRooted(main, (tree->flags & kTreeRooted) != 0);
    int32_t number = addTreeToBuffer(tree, main, true);
    if (number > 0) {
      setTreeScore(main, static_cast<uint32_t>(number) - 1, lengths[i]);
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
  const uint32_t n = run.engine.ntax;
  RandomGenerator polytomies{};
  seedRandomGenerator(&polytomies, seedFromInteger(1), 0);
  Tree *tree = getWorkingTree();
  uint32_t dichotomized = 0, incompatible = 0, redundant = 0;
  std::set<std::vector<uint64_t>> keys;  // of the starting trees so far
  for (uint32_t i : visibleStartingTrees()) {
    if (!loadTreeFromBuffer(main, i, tree)) continue;
    if (requireAllTaxa(tree, static_cast<int>(i), "; cannot start swapping from it") != 0) return 1;
    SwapTopology t;
    bool resolved = false;
    if (!treeToSwapTopology(tree, n, t)) {
      // A tree with polytomies is tested as it stands: a random resolution must not make it
      // pass (nor be counted as dichotomized when it is rejected).
      if (run.settings.groups && !run.settings.converse &&
          !treeSatisfiesConstraint(tree, constraintTermsOfSettings(run.settings), false)) {
        incompatible++;
        continue;
      }
      resolvePolytomiesRandomly(tree, &polytomies);
      if (!treeToSwapTopology(tree, n, t)) continue;
      dichotomized++;
      resolved = true;
    }
    // A rooted tree's root marker is a tip like the taxa to the search.
    if (run.rootTip >= 0) t.ancestor = -1;
    if (run.settings.groups && !run.settings.converse && !satisfiesConstraint(t, n, run.settings)) {
      incompatible++;
      continue;
    }
    // A resolved tree that equals an earlier starting tree is swapped once.
    const bool fresh = keys.insert(swapTopologyKey(t, n)).second;
    if (resolved && !fresh) {
      redundant++;
      continue;
    }
    starts.push_back(std::move(t));
  }
  if (dichotomized) {
    printHooks.print("%u \bnon-binary starting %s arbitrarily dichotomized before branch swapping", dichotomized,
                     dichotomized == 1 ? "tree" : "trees");
    if (redundant)
      printHooks.print(" (%u %s became redundant with others upon dichotomization)", redundant,
                       redundant == 1 ? "tree" : "trees");
    printHooks.print("\n");
  }
  if (incompatible)
    printHooks.print("   %u \bstarting %s incompatible with constraints will not be input to branch swapping\n",
                     incompatible, incompatible == 1 ? "tree" : "trees");
  if (starts.empty()) {
    if (incompatible) return printHooks.error(567, "All starting trees were rejected due to constraint incompatibility.");
    return printHooks.error(505, "Invalid tree identifier(s) for starting tree(s).");
  }
  return 0;
}

// Under least squares a score's text carries the fit statistics of the tree last fitted: the
// tree the printed score belongs to is fitted again first.
void fitForScoreText(SearchRun &run, const SwapTopology &t) {
  if (run.criterionScorer && getCriterion() == kDistanceCriterion && !t.parent.empty())
    scoreTopologyByCallback(*run.criterionScorer, t, run.engine.ntax);
}

// The monitoring pair of a tree of the search. 0, or 1 after a reported error.
int writeMonitoringPair(SearchRun &run, bool best, const SwapTopology &t, double score) {
  if (!run.monitoring) return 0;
  Tree *tree = getWorkingTree();
  searchTopologyToTree(run, t, tree);
  // Written as an unrooted tree but under the clock.
  return writeMonitoringFiles(best, tree, run.rootTip >= 0, score);
}

void monitorSwapPass(void *context, const SwapTopology &t, double best) {
  auto *run = static_cast<SearchRun *>(context);
  if (writeMonitoringPair(*run, false, t, best)) run->monitoring = false;  // reported; not again
}

// The scores of the trees kept from before the search, scored afresh; the best of them.
double scoreRetainedTrees(SearchRun &run, TreeBuffer *main) {
  double best = 1e37;
  Tree *tree = getWorkingTree();
  for (uint32_t i = 0; i < run.retained; i++) {
    if (!loadTreeFromBuffer(main, i + 1, tree)) continue;
    double score = 1e37;
    SwapTopology t;
    if (run.criterionScorer)
      score = treeToSwapTopology(tree, run.engine.ntax, t) ? scoreTopologyByCallback(*run.criterionScorer, t, run.engine.ntax)
                                                           : 1e37;
    else if (!isWeightedParsimonyScore())
      score = computeTreeParsimonyLength(run.dataSet, tree, 1e37);
    else if (scoreTreeUnderCriterion(tree, run.dataSet, &score))
      score = 1e37;
    setTreeScore(main, i, score);
    best = std::min(best, score);
  }
  return best;
}

// The starting trees of one replicate, with their lengths when known; false when the user
// stopped stepwise addition.
bool replicateStarts(SearchRun &run, int addSeq, const std::vector<SwapTopology> &fromMemory,
                     std::vector<SwapTopology> &trees, std::vector<double> &lengths) {
  trees.clear();
  lengths.clear();
  if (startKind >= 1) {
    trees = fromMemory;  // the trees from memory, or the one neighbour-joining tree
    return true;
  }
  run.engine.limitHit = false;
  run.engine.limitKind = 0;
  std::vector<uint32_t> order = stepwiseAdditionOrder(run.engine, run.dataSet, addSeq, &run.rng);
  // A rooted tree starts from the root and two taxa.
  if (run.rootTip >= 0)
    std::stable_partition(order.begin(), order.end(), [&](uint32_t t) { return t == static_cast<uint32_t>(run.rootTip); });
  if (run.randomReps && searchOptions.randomize) {
    lengths.push_back(run.criterionScorer ? buildCallbackRandomTree(run.engine, *run.criterionScorer, order, &run.rng)
                                          : buildRandomSwapTree(run.engine, order, &run.rng));
    trees.push_back(run.engine.tree);
    if (searchOptions.rstatus)
      printHooks.print("    score of random starting tree = %s\n", formatBestScore(lengths[0]).text);
  } else if (run.criterionScorer && heldStepwiseTrees() > 1) {
    buildCallbackHeldStepwiseTrees(run.engine, *run.criterionScorer, order, static_cast<uint32_t>(heldStepwiseTrees()),
                                   run.settings, trees, lengths);
  } else if (run.criterionScorer) {
    // Under the distance criterion: one stepwise tree, each insertion scored whole.
    lengths.push_back(buildCallbackStepwiseTree(run.engine, *run.criterionScorer, order, run.settings, 0));
    trees.push_back(run.engine.tree);
  } else if (heldStepwiseTrees() > 1) {
    buildHeldStepwiseTrees(run.engine, order, static_cast<uint32_t>(heldStepwiseTrees()), &run.settings, trees, lengths,
                           additionPick(addSeq));
  } else {
    lengths.push_back(buildStepwiseTree(run.engine, order, &run.settings, additionPick(addSeq)));
    trees.push_back(run.engine.tree);
  }
  if (run.engine.limitHit && run.engine.limitKind == 2) {
    trees.clear();
    lengths.clear();
    return false;
  }
  // Swapped as a stored tree is: an unrooted one hung from the first taxon, whichever taxon
  // the addition started from.
  if (run.rootTip < 0)
    for (SwapTopology &t : trees) t = hungFromFirstTaxon(t, run.engine.ntax);
  return true;
}

// The search itself once the settings are read; 0 done, 1 error, 2 interrupted.
int runSearch(SearchRun &run) {
  DataSet *ds = run.dataSet;
  const uint32_t n = ds->activeTaxonCount;
  // Under the distance criterion the candidates are built as trees and fitted to the
  // distances; under likelihood they are built in the likelihood engine's tree and scored with
  // their branch lengths optimised.
  const bool distance = getCriterion() == kDistanceCriterion;
  const bool likelihood = getCriterion() == kLikelihoodCriterion;
  const bool wholeTrees = distance || likelihood;
  OwnedTree scratch(distance ? newTreeForDataSet(true) : nullptr);
  DistanceScorerWork distanceWork;
  distanceWork.scratch = scratch.get();
  const CriterionScorer criterionScorer =
      likelihood ? withFastLikelihoodAddition(likelihoodCriterionScorer(), heldStepwiseTrees() > 1)
                 : distanceSwapScorer(&distanceWork);
  if (wholeTrees) {
    if (distance && !scratch) return printHooks.error(0, "Memory allocation failed while preparing the search.");
    run.criterionScorer = &criterionScorer;
    // Rooted trees under the clock: the unrooted trees of the taxa and a root marker.
    if (likelihood && likelihoodSearchesRootedTrees()) {
      run.rootTip = static_cast<int32_t>(n);
      if (run.settings.backboneTaxa) {
        run.backboneWithRoot = *run.settings.backboneTaxa;
        addRootMarkerToBackbone(run.backboneWithRoot, n);
        run.settings.backboneTaxa = &run.backboneWithRoot;
      }
    }
    initTopologyEngine(run.engine, run.rootTip >= 0 ? n + 1 : n);
  }
  ParsimonyData *pd = wholeTrees ? nullptr : getParsimonyData(ds);
  if (!wholeTrees && !initSwapEngine(run.engine, selectFitchKernels(), pd->layout, pd->tips.data(), n,
                                     getParsimonyLengthOffset(ds, true), true))
    return printHooks.error(0, "Memory allocation failed while preparing the search.");
  // Whole-tree scores add the taxa in their order unless the sequence is random.
  const int addSeq = wholeTrees && searchOptions.addSeq != kAddSeqRandom ? kAddSeqAsIs : searchOptions.addSeq;
  const AddSeqForRun effective(addSeq);
  run.randomReps = addSeq == kAddSeqRandom && startKind == 0;
  run.reps = run.randomReps ? static_cast<uint32_t>(std::max(1, searchOptions.hsearchNreps)) : 1;
  TreeBuffer *main = getTreeBuffer(nullptr);
  run.retained = searchOptions.retain && main ? getBufferTreeCount(main) : 0;
  run.collapseRule = parsimonyOptions.collapse >= 0 && parsimonyOptions.collapse <= 3 ? parsimonyOptions.collapse : 0;
  // The zero-length test reads the Fitch sets only: with other classes a branch may carry
  // their changes, so nothing is collapsed (and the header says so).
  if (run.engine.classes) run.collapseRule = 0;
  if (distance) run.collapseRule = distanceCollapseRule();
  if (likelihood) run.collapseRule = likelihoodCollapseRule();
  // Starting trees from memory, taken before the trees in memory give way.
  std::vector<SwapTopology> starts;
  if (startKind >= 2 && collectStartingTrees(run, starts)) return 1;
  if (startKind == 1) {
    // One tree by neighbour joining (UPGMA under a clock), swapped as a stepwise tree would be.
    // Under a positive constraint the clustering makes only joins that keep it.
    const bool positive = run.constraint && !searchOptions.converse;
    if (run.constraint && run.settings.convexity)
      return printHooks.error(550, "Neighbor-joining is not permitted for starting tree when enforcing convex constraints.");
    ConstrainedJoinTest constrained;
    if (positive &&
        !prepareConstrainedJoinTest(constrained, constraintTermsOfSettings(run.settings), n, startsFromUpgma()))
      return printHooks.error(0, "Memory allocation failed while preparing the search.");
    Tree *tree = getWorkingTree();
    SwapTopology t;
    // Under the distance criterion the search has made the distances already.
    const DistanceScoring *scoring = distance ? currentDistanceScoring() : nullptr;
    if (!tree || buildDistanceStartTree(ds, tree, startsFromUpgma(), positive ? &constrained.test : nullptr,
                                        scoring ? &scoring->matrix : nullptr) != 0)
      return 1;
    if (!treeToSwapTopology(tree, run.engine.ntax, t))
      return printHooks.error(0, "The neighbor-joining starting tree could not be used.");
    if (run.rootTip >= 0) t.ancestor = -1;
    starts.push_back(std::move(t));
  }
  if (run.settings.nbest > static_cast<uint32_t>(treeOptions.maxtrees) &&
      setMaxTrees(static_cast<int32_t>(run.settings.nbest)) != 0)
    return 1;
  uint64_t seed[2];
  seedOfRun(searchOptions.rseed, &seed[0], &seed[1]);
  seedRandomGenerator(&run.rng, seed[0], seed[1]);
  SwapSettings &st = run.settings;
  st.kind = searchOptions.swap;
  st.reconLimit = searchOptions.reconLimit;
  st.keepEqual = searchOptions.mulTrees != 0;
  // A Maxtrees raised automatically grows as the trees are stored; otherwise it bounds swapping
  // (under the prompt policy the question comes when the trees are stored).
  st.maxTrees = isMaxTreesAutoIncrease() ? static_cast<uint32_t>(kMaxMaxTrees)
                                         : static_cast<uint32_t>(std::max(1, treeOptions.maxtrees));
  st.onFull = reportFullBuffer;
  run.keepOn = searchOptions.keep != 0;
  st.poll = pollStatus;
  st.stopRequested = interruptConfirmed;
  run.monitoring = searchOptions.writeCurTree != 0;
  st.onSwapPass = run.monitoring ? monitorSwapPass : nullptr;
  st.context = &run;
  st.keepLength = searchOptions.keep;
  st.steepest = searchOptions.steepest != 0;
  st.ecr = searchOptions.ecr != 0;
  // Collapsed, binary trees may be stored as one: Maxtrees counts the trees stored.
  if (run.collapseRule && !run.criterionScorer && run.rootTip < 0) {
    run.formScratch.reset(newTreeForDataSet(true));
    const ParsimonyData *pd = getParsimonyData(run.dataSet);
    if (!run.formScratch || (run.collapseRule == 1 && !initSwapEngine(run.formEngine, selectFitchKernels(), pd->layout,
                                                                      pd->tips.data(), run.engine.ntax,
                                                                      getParsimonyLengthOffset(run.dataSet, true), true)))
      return printHooks.error(0, "Memory allocation failed while preparing the search.");
    st.storedFormKey = storedFormKey;
  }
  applyChuckSettings(st, run.randomReps);
  // Retained starting trees are swapped, not stored again; under converse constraints, with
  // useNonMin and between random-addition replicates worse starts are swapped all the same.
  st.startScreening = run.retained && startKind >= 2                                       ? 2
                      : searchOptions.useNonMin || st.converse || run.randomReps ? 1
                                                                                         : 0;

  // The monitoring files must be writable before the search starts.
  if (searchOptions.writeCurTree && checkMonitoringFiles() != 0) return 1;
  printSettings(run, seed);
  searchStarted = true;

  // The trees in memory give way to the search's (unless retained); they come back, names and
  // all, when it keeps none (it failed, or was stopped before it stored a tree).
  TreesInMemorySnapshot previous;
  const bool hadPrevious = !run.retained && main && getBufferTreeCount(main) > 0;
  if (hadPrevious && previous.take() != 0)
    return printHooks.error(0, "Memory allocation failed while preparing the search.");
  if (!run.retained) resetTrees(0, 0);
  setTreeSource(kSourceHeuristic);
  setTreesSaved(false);
  main = getTreeBuffer(nullptr);
  if (!main) {
    if (createDataSetTreeBuffer(ds, n, static_cast<uint32_t>(treeOptions.maxtrees), false) != 0) return 1;
    main = getTreeBuffer(nullptr);
  }

  if (!hasTreeScores(main)) {
    ChunkedVector *store = newChunkedVector(sizeof(double), 0, 1, 0);
    if (!store) return printHooks.error(0, "Memory allocation failed while preparing the search.");
    swapScoreStore(main, store);
  }

  TreeIslands islands;
  if (run.retained) {
    const double best = scoreRetainedTrees(run, main);
    if (run.randomReps)
      addRetainedIsland(islands, static_cast<int32_t>(run.retained), best);
  }
  run.startWall = static_cast<int64_t>(std::time(nullptr));
  statusDue = false;
  run.timer = createSearchStatusTimer(raiseStatusDue);
  enterOrLeaveInterruptScope(1);
  const int previousConfirm = setStopConfirmLevel(1);
  TimeStamp start, end;
  stampTimer(&start);
  const double tol = !pd ? 1e-10 : pd->layout.realWeights ? pd->layout.tolerance + 1e-9 : 1e-9;
  const bool keepOn = searchOptions.keep != 0;
  const bool perRep = searchOptions.limitPerRep && run.randomReps;
  const int64_t searchDeadline = cpuDeadlineAfter(searchOptions.timeLimit);
  uint32_t limitsHit = 0;
  int limitKind = 0;
  bool full = false;
  std::vector<SwapTopology> trees;
  std::vector<double> lengths;
  for (run.rep = 0; run.rep < run.reps && !full; run.rep++) {
    // Searches without swapping are stopped between replicates.
    if (interruptConfirmed(nullptr)) {
      run.interrupted = true;
      break;
    }
    // The limits run over the whole search, or afresh in every replicate.
    st.deadline = perRep ? cpuDeadlineAfter(searchOptions.timeLimit) : searchDeadline;
    if (searchOptions.rearrLimit > 0)
      st.rearrLimit = perRep ? searchOptions.rearrLimit : std::max(1.0, searchOptions.rearrLimit - run.rearrangements);
    if (run.randomReps && searchOptions.rstatus) {
      run.outputSinceStatus = true;  // the replicate's report lines
      uint32_t inMemory = getBufferTreeCount(main);
      printHooks.print("  Random-addition-sequence replicate %u:\n", run.rep + 1);
      printHooks.print("    %u %s in memory at start of replicate\n", inMemory, inMemory == 1 ? "tree" : "trees");
    }
    run.repFirst = getBufferTreeCount(main);
    // The trees of this replicate join those in memory (retained, or of earlier replicates),
    // or, once better than theirs, take the places of the earlier replicates' trees: under a
    // Maxtrees that will not grow it has the room they leave, so that no tree it swaps is
    // numbered past Maxtrees.
    if (isMaxTreesFixed()) {
      const uint32_t maxTrees = static_cast<uint32_t>(std::max(1, treeOptions.maxtrees));
      st.maxTrees = maxTrees - std::min(run.repFirst, maxTrees);
      st.maxTreesReplacing = betterReplicateReplaces(run) ? maxTrees - std::min(run.retained, maxTrees) : 0;
      st.replaceBelow = run.overallBest;
    }
    run.engine.bestNow = 1e37;
    statusTicks = 0;
    if (!replicateStarts(run, addSeq, starts, trees, lengths)) {
      run.interrupted = true;  // stopped during stepwise addition: this replicate adds nothing
      break;
    }
    run.repBest = lengths.empty() ? 1e37 : *std::min_element(lengths.begin(), lengths.end());
    run.toSwap = static_cast<uint32_t>(trees.size());
    SwapOutcome out;
    double r = run.criterionScorer ? swapByCallbackToLocalOptimum(run.engine, *run.criterionScorer, trees, lengths, st, out)
                                   : swapToLocalOptimum(run.engine, trees, lengths, st, out);
    run.toSwap = 0;
    if (out.skippedStarts && st.kind != kSwapNone) {
      run.outputSinceStatus = true;
      printHooks.print("  %u \bstarting %s ", out.skippedStarts, out.skippedStarts == 1 ? "tree" : "trees");
      if (out.startBound < 1e37) printHooks.print("of score > %s ", formatBestScore(out.startBound).text);
      printHooks.print("will not be input to branch swapping\n");
    }
    run.bufferOverflow = run.bufferOverflow || out.overflow;
    run.impossibleTree = run.impossibleTree || out.impossible;
    run.steepestCut = run.steepestCut || out.steepestCut;
    if (run.constraint) {
      // Only trees that keep the constraint (or, under converse, break it) are kept.
      std::vector<SwapTopology> keptTrees;
      std::vector<double> keptLengths;
      for (size_t k = 0; k < trees.size(); k++)
        if (satisfiesConstraint(trees[k], run.engine.ntax, st)) {
          keptTrees.push_back(std::move(trees[k]));
          keptLengths.push_back(lengths[k]);
        }
      trees.swap(keptTrees);
      lengths.swap(keptLengths);
    }
    std::vector<OwnedTree> forms;
    scoreKeptTreesAfresh(run, trees, lengths, forms);
    dropTreesWorseAfresh(run, trees, lengths, forms);
    r = lengths.empty() ? 1e37 : *std::min_element(lengths.begin(), lengths.end());
    run.repBest = r;
    // The replicate's status shows its trees' scores as kept.
    if (!forms.empty()) run.engine.bestNow = r;
    run.rearrangements += run.engine.rearrangements;
    run.engine.rearrangements = 0;
    if (out.interrupted) {
      run.interrupted = true;
      run.swappingOn = swappedTreeNumber(run, out.swapRank, r);
    }
    const bool better = compareScores(r, run.overallBest) < 0;
    const bool reports = run.randomReps && searchOptions.rstatus;
    // A replicate cut short by an interrupt after the first adds only a better result.
    if (run.interrupted && run.rep > 0 && !better) break;
    if (out.abandoned) {
      if (reports)
        printHooks.print("    %u trees of score %s found, abandoning replicate\n", st.nchuck,
                         formatBestScore(out.abandonedLength).text);
      hitUnsavedIsland(islands, static_cast<int32_t>(st.nchuck), out.abandonedLength, run.rep + 1);
    } else if (!trees.empty()) {
      const bool keepCoversBest = keepOn && run.overallBest <= searchOptions.keep + tol;
      const bool equal = compareScores(r, run.overallBest) == 0;
      const bool withinKeep = keepOn && r <= searchOptions.keep + tol;
      if (better && !searchOptions.saveReps && !keepCoversBest && getBufferTreeCount(main) > run.retained) {
        setBufferTreeCount(main, run.retained);
        forgetDiscardedIslands(islands, static_cast<int32_t>(run.retained));
      }
      if (better || equal || searchOptions.saveReps || withinKeep) {
        const uint32_t firstNew = getBufferTreeCount(main) + 1;
        uint32_t added = 0, duplicate = 0;
        full = !storeTrees(run, trees, lengths, forms, &added, &duplicate);
        const size_t at = static_cast<size_t>(std::min_element(lengths.begin(), lengths.end()) - lengths.begin());
        if (better) {
          run.overallBest = r;
          if (run.criterionScorer) run.bestTopology = trees[at];
          if (writeMonitoringPair(run, true, trees[at], r)) run.monitoring = false;
        }
        fitForScoreText(run, trees[at]);
        if (added) {
          addIsland(islands, static_cast<int32_t>(firstNew), static_cast<int32_t>(firstNew + added - 1),
                    static_cast<int32_t>(added), r, run.rep + 1);
          const bool follows = firstNew == run.retained + 1;
          const char *word = added == 1 ? "tree" : "trees";
          if (reports && keepOn && withinKeep) {
            printHooks.print("    %u %s%s of score %s or better found\n", added, follows ? "" : "additional ", word,
                             formatKeepScore(searchOptions.keep).text);
            printHooks.print("      (best of these = %s)\n", formatBestScore(r).text);
          } else if (reports && keepOn) {
            printHooks.print("    %u %s%s of score %s found\n", added,
                             follows ? (run.rep > 0 ? "(better) " : "") : "additional ", word, formatBestScore(r).text);
          } else if (reports) {
            printHooks.print("    %u %s%s found (score=%s)\n", added,
                             follows ? (run.rep > 0 && better ? "better " : "") : "additional ", word,
                             formatBestScore(r).text);
          }
        } else if (duplicate) {
          hitIslandContaining(islands, static_cast<int32_t>(duplicate));
          if (reports) {
            if (st.steepest)
              printHooks.print("    no new optimal trees were found\n");
            else if (keepOn)
              printHooks.print("    tree satisfying \"KEEP\" score identical to tree #%u,\n", duplicate);
            else
              printHooks.print("    %soptimal tree (score=%s) identical to tree #%u,\n",
                               searchOptions.saveReps && compareScores(r, run.overallBest) > 0 ? "sub" : "",
                               formatBestScore(r).text, duplicate);
            printHooks.print("      skipping to next replicate\n");
          }
        }
      } else {
        hitUnsavedIsland(islands, static_cast<int32_t>(trees.size()), r, run.rep + 1);
        if (reports)
          printHooks.print("    %u suboptimal %s found (score=%s), discarded\n", static_cast<uint32_t>(trees.size()),
                           trees.size() == 1 ? "tree" : "trees", formatBestScore(r).text);
      }
    }
    // Trees within the keep score that found no room end the search: the rest cannot be kept.
    if (out.overflow && keepOn) full = true;
    // Maxtrees met after a tree found no room (and will not be raised: not by the user either,
    // in a batch run) ends the replicates: a later one would have no room for its trees.
    if (run.randomReps && run.rep + 1 < run.reps && run.bufferOverflow && isMaxTreesFixed() &&
        getBufferTreeCount(main) >= static_cast<uint32_t>(std::max(1, treeOptions.maxtrees)))
      full = true;
    if (run.timer) pollStatus(&run);
    // A replicate long enough for two status lines is closed by one more.
    if (run.timer && run.randomReps && statusTicks >= 2) {
      printStatusLine(run);
      statusDue = false;
    }
    if (run.interrupted) break;
    if (run.engine.limitHit) {
      limitKind = run.engine.limitKind;
      if (!perRep) break;
      limitsHit++;
    }
  }
  if (searchOptions.dStatus > 0) printStatusLine(run);
  if (run.timer) deleteIntervalTimer(run.timer);
  run.timer = nullptr;
  setStopConfirmLevel(previousConfirm);
  enterOrLeaveInterruptScope(0);
  stampTimer(&end);

  const bool nothingKept = getBufferTreeCount(main) == 0;
  // Every tree the search met has an impossible length: none is kept, as if it had not run.
  if (nothingKept && run.impossibleTree && !run.interrupted) {
    searchStarted = false;  // the options given do not stay
    return abandonImpossibleSearch(previous);
  }

  const PrintFunction say = appendSettingsSummary;  // the summary is kept for tree files too
  say("\nHeuristic search ");
  if (run.interrupted) {
    say("aborted");
    if (run.randomReps) say(" during replicate #%u", run.rep + 1);
    if (run.swappingOn) say(" (while swapping on tree #%u)", run.swappingOn);
    say("\n");
  } else if (limitKind && !perRep) {
    say("terminated by %s limit\n", limitKind == 3 ? "time" : "rearrangement");
  } else {
    say("completed\n");
  }
  changeIndent(2);
  say("Tot\bal number of rearrangements tried = %s", rearrangementText(run.rearrangements).c_str());
  if (limitsHit)
    say(" (time or rearrangement limit was hit in %u %s)", limitsHit, limitsHit == 1 ? "replicate" : "replicates");
  say("\n");
  fitForScoreText(run, run.bestTopology);
  if (isCurrentScoreValid(run.overallBest))
    say("Score of best tree(s) found = \b%s\n", formatBestScore(run.overallBest).text);
  if (keepOn && isCurrentScoreValid(run.overallBest) && run.overallBest > searchOptions.keep + tol)
    say("NOTE: no trees satisfying the 'Keep' score were found\n");
  say("Number of trees retained = %u\n", getBufferTreeCount(main));
  if (!run.interrupted && st.steepest && run.steepestCut)
    say("Note: \bSteepest descent algorithm truncated due to tree-buffer overflow or limit on number of "
                     "trees of user-specified score to be kept.\n");
  if (!run.interrupted && run.bufferOverflow)
    say("Note: \bEffectiveness of search may have been diminished due to tree-buffer overflow.\n");
  if (full) {
    // The trees found so far are kept; the replicates still to run are not.
    beep();
    say("Search terminated prematurely (no room to store new trees)\n");
    if (run.overflowOn) say("   Overflow occurred while swapping on tree %u\n", run.overflowOn);
    say("   %u trees retained\n", getBufferTreeCount(main));
  }
  printTimeUsed(&start, &end, 0, "", printHooks.print);
  changeIndent(-2);
  // Nothing could be stored: the trees that were in memory come back as they were.
  if (nothingKept && hadPrevious) previous.restore();
  // Under likelihood the estimates of the search are the "previous" values of later settings;
  // the engine's threads end with the search.
  if (likelihood) {
    if (LikelihoodContext *context = sessionLikelihoodContext()) {
      savePreviousEstimates(*context);
      stopLikelihoodThreads(*context);
    } else {
      setPreviousRateScaler(-1.0);
    }
  }
  if (run.randomReps && !nothingKept)
    printIslandProfile(islands, {.oneTreePerIsland = !searchOptions.mulTrees || st.kind == kSwapNone,
                                 .retained = static_cast<int32_t>(run.retained),
                                 .keep = searchOptions.keep,
                                 .nchuck = st.nchuck});
  else if (run.randomReps && run.rep > 0)
    printHooks.print("\n(Note: \bNo \"island\" information is available when only one tree per "
                     "random-addition-sequence replicate is retained.)\n");
  if (run.interrupted) return 2;  // the trees that were in memory stay when the search kept none
  if (nothingKept)
    return printHooks.error(0, "The search kept no tree%s.", hadPrevious ? "; the trees that were in memory are kept" : "");
  // A full buffer ends the search as a failure, so a command file stops here: say why.
  if (full)
    return printHooks.error(0, "The heuristic search stopped: the tree buffer is full ('Maxtrees' = %u).\t"
                               "The trees found so far are kept.  Raise 'Maxtrees' (\"set maxtrees=N;\") or let it "
                               "grow as needed (\"set increase=auto;\") to search further.",
                            static_cast<uint32_t>(getMaxTrees()));
  return 0;
}

} // namespace

int startTreeOptionHandler(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionValueText && place != nullptr) {
    *static_cast<std::string *>(place) = getCriterion() == kDistanceCriterion ? "NJ" : "Stepwise";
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

namespace {

int checkAndRunSearch();

} // namespace

int getStartTreeKind() { return startKind; }

void resetStartTreeKind() {
  startKind = getCriterion() == kDistanceCriterion ? 1 : 0;
  startFirst = startLast = 0;
}

int hsearchCommand() {
  // The start and retain settings hold for one search only; the distance criterion starts
  // from the neighbour-joining tree.
  resetStartTreeKind();
  searchOptions.retain = 0;
  // A search that does not start (refused, declined at a question, interrupted while being
  // prepared, or a request for help) leaves every option of the command as it was (the older
  // parsimony settings, the ancestor and the constraint named too); one that ran keeps the
  // options given.
  OptionSettingsSnapshot settings(kHsearchOptions);
  searchStarted = false;
  int rc = checkAndRunSearch();
  if (searchStarted) settings.keep();
  return rc;
}

namespace {

// Trees from memory must be rooted exactly when the analysis searches rooted trees (directed
// characters or an included ancestor). 0, or 1 after a reported error.
int checkStartingTreeRootedness(bool rootedAnalysis) {
  const bool rooted = areTreesRooted(getTreeBuffer(nullptr));
  if (rooted && !rootedAnalysis)
    return printHooks.error(502, "Rooted trees may not be used as the starting point unless directed characters are "
                                 "present or an ancestor is included.");
  if (!rooted && rootedAnalysis)
    return printHooks.error(501, "Unrooted trees may not be used as the starting point when directed characters are "
                                 "present or an ancestor is included.");
  return 0;
}

int checkAndRunSearch() {
  int parsed = parseCommandOptions(kHsearchOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  if (checkTreeKeepingOptions(false)) return 1;
  if (searchOptions.addSeq == kAddSeqRandom && searchOptions.randomize && searchOptions.enforce)
    return printHooks.error(544, "Using random trees as a starting point for branch swapping is not allowed when "
                                 "enforcing topological constraints.");
  if (searchOptions.nbest > 0) {
    // The first setting that cannot go with saving the N best trees, and how to turn it off.
    const struct {
      bool set;
      const char *what, *remedy;
    } clashes[] = {
        {searchOptions.retain != 0, "Retention of initial trees", "suppress retention of initial trees (Retain=No)"},
        {searchOptions.steepest != 0, "Steepest-descent option", "suppress steepest descent (Steepest=No)"},
        {searchOptions.keep != 0, "Use of \"Keep\" score", "turn off keeping of suboptimal trees (Keep=0)"},
        {searchOptions.addSeq == kAddSeqRandom && startKind == 0, "Random addition-sequence",
         "use a different addition sequence (AddSeq=X)"},
        {!searchOptions.mulTrees, "'MulTrees=No'", "turn on the option to save multiple trees (MulTrees=Yes)"},
        {searchOptions.chuckScore != 0, "Saving of no more than 'NChuck' trees of score >= 'ChuckScore'",
         "deactivate these options (NChuck=0, ChuckScore=0)"}};
    for (const auto &c : clashes)
      if (c.set)
        return printHooks.error(546, "%s is not supported when saving N best trees. Either turn off saving of N best "
                                     "trees (NBest=0) or %s.", c.what, c.remedy);
  }
  if (startKind >= 2) {
    if (getBufferTreeCount(getTreeBuffer(nullptr)) == 0)
      return printHooks.error(504, "There are no trees in memory from which to start branch swapping.\tYou must use "
                                   "one of the other options for getting a starting tree.");
    if (searchOptions.swap == kSwapNone)
      return printHooks.error(503, "You must request stepwise addition, branch swapping or both.");
    if (startKind == 3 && startFirst > getBufferTreeCount(getTreeBuffer(nullptr)))
      return printHooks.error(505, "Invalid tree identifier(s) for starting tree(s).");
    if (visibleStartingTrees().empty())
      return printHooks.error(0, "All trees within the specified range of starting trees are hidden by filter.");
  }
  DataSet *ds = nullptr;
  const bool distance = getCriterion() == kDistanceCriterion;
  const bool likelihood = getCriterion() == kLikelihoodCriterion;
  if (distance || likelihood) {
    if (checkCallbackSearchOptions(distance ? "under the distance criterion" : "under the likelihood criterion",
                                   kCallbackFollowsHold | kCallbackFollowsKeep | kCallbackFollowsSwapRules))
      return 1;
    if (int rc = distance ? prepareDistanceSearch(&ds) : prepareLikelihoodSearch("Heuristic searches", &ds)) return rc;
  } else if (int rc = prepareParsimonySearch("Heuristic searches", &ds, true)) {
    return rc;
  }
  // Conditioned on variability (no constant characters), the likelihood search starts from
  // neighbour-joining instead of stepwise addition.
  if (likelihood && startKind == 0 && initDataFlags(ds) == 0 &&
      isConditionedOnVariability(ds, likelihoodOptions.condVar))
    startKind = 1;
  const bool rootedAnalysis = likelihood ? likelihoodSearchesRootedTrees()
                                         : !distance && classesNeedRootedTrees(getParsimonyData(ds));
  // Three taxa do for rooted trees only (declining the all-missing ancestor leaves them unrooted).
  if (!rootedAnalysis && requireMinTaxa(4, "Searching for unrooted trees", nullptr)) return 1;
  if (startKind >= 2 && checkStartingTreeRootedness(rootedAnalysis)) return 1;
  SearchRun run;
  run.dataSet = ds;
  run.settings.nbest = static_cast<uint32_t>(std::max(0, searchOptions.nbest));
  run.settings.allSwap = searchOptions.allSwap != 0;
  // Keeping trees worse than the best needs more than one tree.
  if (searchOptions.keep != 0 && !searchOptions.mulTrees && searchOptions.swap != kSwapNone) {
    searchOptions.mulTrees = 1;
    run.mulTreesForced = true;
  }
  const ConstraintRunContext context{.permutationRun = false,
                                     .converse = searchOptions.enforce && searchOptions.converse,
                                     .swapping = searchOptions.swap != kSwapNone,
                                     .resampling = false};
  if (int rc = resolveSearchConstraint(ds->activeTaxonCount, &run.constraint, run.settings, context)) return rc;
  const SankoffZeroWeightSkipHold zeroWeightsSkipped;  // characters of weight 0 play no part
  return runSearch(run);
}

} // namespace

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
  // Several trees asked for get the table, even when the selection turns out empty.
  const bool table = (any ? setSize(typed) : count) > 1;
  freeSet(typed);
  DataSet *ds = getActiveDataSet();
  const uint32_t n = ds ? ds->activeTaxonCount : 0;
  // Room for a rooted tree's root as one more tip.
  SwapEngine engine;
  engine.ntax = n;
  engine.tree.parent.assign(2 * size_t(n + 1), -1);
  engine.tree.kids.assign(4 * size_t(n + 1), -1);
  engine.stampP.assign(2 * size_t(n + 1), 0);
  engine.stampU.assign(2 * size_t(n + 1), 0);
  engine.stampS.assign(2 * size_t(n + 1), 0);
  engine.subtreeLength.assign(2 * size_t(n + 1), 0);
  engine.nodeSteps.assign(2 * size_t(n + 1), 0);
  SwapSettings settings;
  settings.kind = searchOptions.swap == kSwapNone ? kSwapTbr : searchOptions.swap;
  settings.reconLimit = searchOptions.reconLimit;
  // Under an enforced constraint only the rearrangements that keep it count.
  const ConstraintDefinition *constraint = nullptr;
  const ConstraintRunContext context{.permutationRun = false,
                                     .converse = searchOptions.enforce && searchOptions.converse,
                                     .swapping = true,
                                     .resampling = false};
  if (int rc = resolveSearchConstraint(n, &constraint, settings, context)) {
    freeSet(chosen);
    return rc < 0 ? 0 : rc;
  }
  // Every tree must hold every taxon, before any line of the counts is printed.
  Tree *tree = getWorkingTree();
  for (uint32_t i = 0; i < count; i++)
    if (isSetMember(chosen, i) && loadTreeFromBuffer(main, i + 1, tree) &&
        requireAllTaxa(tree, static_cast<int>(i + 1), "; cannot count its rearrangements") != 0) {
      freeSet(chosen);
      return 1;
    }
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(1), 0);
  if (table) {
    printHooks.print("\nNumber of possible %s rearrangements:\n\n", kSwapNames[settings.kind]);
    printHooks.print("    Tree      Rearrangements\n");
    printHooks.print("    --------------------------\n");
  }
  double minimum = 1.7976931348623157e308, maximum = 0;
  bool anyResolved = false;
  for (uint32_t i = 0; i < count; i++) {
    if (!isSetMember(chosen, i)) continue;
    if (isInterruptPending()) {
      freeSet(chosen);
      return 2;
    }
    loadTreeFromBuffer(main, i + 1, tree);
    // A rooted tree is swapped with its root as a tip of its own (the search's rooted trees
    // are), so that moves of the root count.
    engine.ntax = tree->flags & kTreeRooted ? n + 1 : n;
    bool resolved = false;
    if (!treeToSwapTopology(tree, engine.ntax, engine.tree)) {
      resolvePolytomiesRandomly(tree, &rng);
      resolved = anyResolved = true;
      if (!treeToSwapTopology(tree, engine.ntax, engine.tree)) continue;
    }
    double swaps = constraint ? countConstrainedRearrangements(engine, settings) : countRearrangements(engine, settings);
    minimum = std::min(minimum, swaps);
    maximum = std::max(maximum, swaps);
    if (!table) {
      printHooks.print("\nNumber of possible %s rearrangements of tree %u", kSwapNames[settings.kind], i + 1);
      if (settings.kind != kSwapNni && settings.reconLimit > 0)
        printHooks.print(" with reconnection limit of %u", static_cast<uint32_t>(settings.reconLimit));
      printHooks.print(" = %g%s\n", swaps, resolved ? " (nonbinary tree was arbitrarily dichotomized)" : "");
    } else {
      printHooks.print("%8u%20g%s\n", i + 1, swaps, resolved ? "*" : "");
    }
  }
  if (table) {
    printHooks.print("\nminimum = %g, maximum = %g\n", minimum, maximum);
    if (anyResolved) printHooks.print("* Nonbinary tree(s) arbitrarily dichotomized\n");
  }
  freeSet(chosen);
  return 0;
}
