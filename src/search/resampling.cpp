// The replicated analyses: bootstrap and jackknife (each replicate gives the included
// characters new weights drawn from the run's own generator, or under likelihood the site
// patterns, compressed once for the run, new weights; a heuristic, branch-and-bound or
// fast stepwise search, or under distances neighbour joining or UPGMA (rooted trees), finds
// its trees, their groups go into a split
// table weighted one over the replicate's tree count, and the majority-rule consensus with
// support values replaces the trees in memory), the partition-homogeneity test (the subsets
// of a character partition searched alone against random repartitions) and the permutation
// tests (PTP and the topology-dependent T-PTP). The pre-run weights, exclusions and states
// come back whatever the result.
#include "search/parsimony_search_setup.h"
#include "search/resampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bit_set.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/data_helpers.h"
#include "data/character_status.h"
#include "data/data_flags.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/search_class_records.h"
#include "parsimony/tree_parsimony.h"
#include "search/branch_and_bound.h"
#include "search/constraint_records.h"
#include "search/constraints.h"
#include "search/criterion.h"
#include "search/bandb_general.h"
#include "search/criterion_callback_search.h"
#include "distance/distance_tree_score.h"
#include "distance/neighbor_joining.h"
#include "search/distance_search.h"
#include "search/likelihood_fast_stepwise.h"
#include "search/likelihood_search.h"
#include "likelihood/services.h"
#include "search/parsimony_swapper.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/pattern_resampling.h"
#include "search/replicate_consensus.h"
#include "search/search_commands.h"
#include "search/search_options.h"
#include "search/search_status.h"
#include "search/search_tree_collapse.h"
#include "search/tree_evaluation.h"
#include "search/services.h"
#include "trees/consensus.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_output_file.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "trees/tree_rooting.h"
#include "trees/tree_score_cache.h"
#include "trees/trees_in_memory.h"

void planResampling(ResamplingPlan &plan, const std::vector<double> &weights, int32_t nchar) {
  double total = 0;
  plan.cumulative.assign(weights.size(), 0.0);
  for (size_t i = 0; i < weights.size(); i++) plan.cumulative[i] = total += weights[i];
  const uint32_t included = static_cast<uint32_t>(weights.size());
  if (plan.jackknife || nchar <= 0)
    plan.draws = plan.simple ? included : static_cast<uint32_t>(std::floor(0.5 + total));
  else
    plan.draws = static_cast<uint32_t>(nchar);
  plan.deletions = static_cast<uint32_t>(std::floor(0.01 * plan.pctDelete * plan.draws + 0.5));
}

namespace {

// The included character whose share of the cumulative weights covers position x.
uint32_t locateUnit(const ResamplingPlan &plan, double x) {
  auto it = std::upper_bound(plan.cumulative.begin(), plan.cumulative.end(), x);
  if (it == plan.cumulative.end()) --it;
  return static_cast<uint32_t>(it - plan.cumulative.begin());
}

} // namespace

void drawResampledWeights(const ResamplingPlan &plan, const std::vector<double> &weights, RandomGenerator *rng,
                          std::vector<double> &out) {
  const uint32_t n = static_cast<uint32_t>(weights.size());
  const double total = n ? plan.cumulative.back() : 0.0;
  if (!plan.jackknife) {
    out.assign(n, 0.0);
    if (n == 0) return;
    for (uint32_t d = 0; d < plan.draws; d++) {
      if (plan.simple) {
        uint32_t c = randomInteger(rng, n);
        out[c] += weights[c];
      } else {
        out[locateUnit(plan, randomUniform(rng) * total)] += 1.0;
      }
    }
    return;
  }
  out = weights;
  if (plan.jac) {
    // Each unit (each character under simple weighting) is deleted with the given probability.
    const double p = plan.pctDelete / 100.0;
    for (uint32_t c = 0; c < n; c++) {
      if (plan.simple) {
        if (randomUniform(rng) < p) out[c] = 0.0;
        continue;
      }
      const uint32_t units = static_cast<uint32_t>(weights[c]);
      for (uint32_t u = 0; u < units; u++)
        if (randomUniform(rng) < p) out[c] -= 1.0;
    }
    return;
  }
  // Exactly `deletions` of the `draws` units.
  selectUnits(rng, plan.draws, plan.deletions, [&](uint32_t t) {
    if (plan.simple)
      out[t] = 0.0;
    else
      out[locateUnit(plan, (t + 0.5) / plan.draws * total)] -= 1.0;
  });
}

namespace {

using TreeKey = std::vector<Bits>;
// Branch lengths by the branch's taxa (see branchKey).
using BranchLengths = std::map<TreeKey, double>;

// One run: the data, the engine, the generators, the table of replicate groups.
// The search of each replicate: the option's values, in its order.
enum : int32_t { kPermutePtp = 0, kPermuteTptp = 1, kPermuteCompare2 = 2 };
enum : int32_t { kReplicateHeuristic = 0, kReplicateBandb = 1, kReplicateFastStep = 2, kReplicateNj = 3, kReplicateUpgma = 4 };
const char *const kReplicateSearchNames[] = {"heuristic", "branch-and-bound", "fast-heuristic", "neighbor-joining",
                                             "UPGMA"};

struct ResamplingRun {
  DataSet *dataSet = nullptr;
  bool jackknife = false;
  const char *method = "bootstrap";
  uint32_t ntax = 0;
  std::vector<uint32_t> included;      // the included characters
  std::vector<double> savedWeights;    // their weights before the run
  std::vector<CharacterWeight> allWeights;  // every character's weight before the run
  std::vector<uint32_t> savedStatus;         // and every character's status
  // The packing of the data before the first replicate, from which replicates are packed
  // (null when the data do not allow it); taken once.
  PackedBasePtr packedBase;
  bool packedBaseTaken = false;
  bool flagsComputed = false;  // the data flags computed in full during the run
  ResamplingPlan plan;
  RandomGenerator rng{};        // the resampling stream
  RandomGenerator additionRng{};  // random addition sequences
  std::string additionSeed;       // its seed as the settings show it
  SwapEngine engine;
  SwapSettings settings;
  std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> table{nullptr, freeSplitTable};
  OwnedTree work;
  std::unique_ptr<TaxonSetArray, TaxonSetArray *(*)(TaxonSetArray *)> sets{nullptr, freeTaxonSetArray};
  uint32_t completed = 0;
  int search = kReplicateHeuristic;  // the search of each replicate
  const ConstraintDefinition *constraint = nullptr;  // enforced, or null
  uint32_t treesWritten = 0;  // to the replicate tree file
  // Status lines (dStatus): the replicate searched (a counter from 0 over the replicates times
  // their sub-replicates), the total and the sub-replicates per replicate; within it, the
  // addition-sequence replicate, the trees kept and the best lengths so far.
  IntervalTimer *timer = nullptr;
  int64_t startWall = 0;
  bool headerPrinted = false;
  BranchAndBoundReplicateStatus bandbStatus;  // branch-and-bound replicates: their lines
  uint32_t counter = 0, total = 1, multiplier = 1;
  bool randomReps = false;
  uint32_t addSeqRep = 0, savedNow = 0;
  int64_t taxaShownFor = -1;  // the counter and addition replicate whose line showed the taxa
  double repBest = 1e37, overallBest = 1e37;
  uint32_t limitedReplicates = 0;  // replicates whose search a time or rearrangement limit ended
  int collapseRule = 0;  // branches without length collapsed in the replicates' trees: 0 none, else the rule
  bool rootedTrees = false;  // the replicates' trees are rooted (at the ancestor)
  // Rooted searches under the clock: the tip past the taxa that marks the root (the engine
  // counts it), else -1; and a backbone's taxa with it.
  int32_t rootTip = -1;
  std::vector<uint64_t> backboneWithRoot;
  // Under the distance criterion each replicate's distances are computed afresh and its trees
  // fitted whole to them through the scorer (built in the scratch tree).
  bool distance = false;
  // Under likelihood the patterns are compressed once: each replicate gives them new weights,
  // and its trees are scored whole with their branch lengths optimised.
  bool likelihood = false;
  PatternResampling patterns;
  bool wholeTrees() const { return distance || likelihood; }
  // Whole-tree scores add the taxa in their order unless the sequence is random: the setting is
  // as-is for the run and given back at its end.
  struct AddSeqRestore {
    int saved = -1;
    ~AddSeqRestore() {
      if (saved >= 0) searchOptions.addSeq = saved;
    }
  } addSeqRestore;
  OwnedTree scratch;
  // Under branch collapsing (parsimony): a kept tree as it will be tallied, its branches without
  // length collapsed on an engine of its own (the run's holds the tree being swapped), made
  // for the replicate's weights when first needed.
  OwnedTree formTree;
  SwapEngine formEngine;
  bool formEngineReady = false;
  DistanceScorerWork distanceWork;
  CriterionScorer scorer;
  bool ties = false;  // some neighbour-joining or UPGMA replicate tree met tied joins
  // Under a positive constraint the joins of those trees pass this test (ready when joinTested).
  ConstrainedJoinTest joinTest;
  bool joinTested = false;
  // The branch lengths of the last neighbour-joining or UPGMA replicate tree as clustered,
  // kept when the replicate tree file is written with lengths.
  BranchLengths clusterLengths;
  const ClusterJoinTest *joinTestOrNull() const { return joinTested ? &joinTest.test : nullptr; }
};

// The neighbour-joining start of a replicate's heuristic search (UPGMA under the clock), from
// the distances of the replicate's weights (under likelihood, its pattern weights); joins that
// break a positive constraint are not made. 0, 1 after a reported error, or -1 when none of the
// replicate's distances is defined (told in one line): the replicate has no start to search from.
int buildReplicateClusteredStart(ResamplingRun &run, SwapTopology &t) {
  Tree *tree = getWorkingTree();
  const bool upgma = run.rootTip >= 0;
  int rc = 1;
  if (tree) {
    std::unique_ptr<PatternWeightsOnCharacters> lent;
    if (run.likelihood) lent = std::make_unique<PatternWeightsOnCharacters>(run.dataSet);
    DistanceMatrix matrix;
    rc = computeReplicateStartDistances(run.dataSet, run.counter, run.multiplier, matrix);
    if (rc == -1) return -1;
    if (rc == 0) rc = buildDistanceStartTree(run.dataSet, tree, upgma, run.joinTestOrNull(), &matrix);
  }
  if (rc != 0) return printHooks.error(0, "The neighbor-joining tree of a replicate could not be built.");
  if (!treeToSwapTopology(tree, run.engine.ntax, t))
    return printHooks.error(0, "The neighbor-joining starting tree could not be used.");
  if (run.rootTip >= 0) t.ancestor = -1;
  return 0;
}

bool replicateStatusDue = false;
uint32_t replicateStatusTicks = 0;  // status-timer ticks in the current addition-sequence replicate
void raiseReplicateStatus() {
  replicateStatusDue = true;
  replicateStatusTicks++;
}

// One status line of the replicate being searched (the header first).
void printReplicateStatus(ResamplingRun &run) {
  if (!run.headerPrinted) {
    printSearchStatusHeader(run.randomReps, true);
    run.headerPrinted = true;
  }
  const std::string label = formatReplicateLabel(run.counter, run.total, run.multiplier);
  SearchStatusLine line;
  line.startWall = run.startWall;
  line.replicate = label.c_str();
  line.randomReps = run.randomReps;
  line.addSeqRep = run.addSeqRep;
  line.taxaPlaced = taxaAmongTips(run.engine, run.engine.taxaPlaced, run.rootTip >= 0);
  // The first line after stepwise addition in an addition replicate shows the taxa.
  const int64_t shownFor = int64_t(run.counter) * (int64_t(UINT32_MAX) + 1) + run.addSeqRep;
  if (run.engine.taxaPlaced) {
    run.taxaShownFor = shownFor;
  } else if (run.taxaShownFor != shownFor && run.addSeqRep && !run.distance) {  // no stepwise start under distances
    line.taxaShown = taxaAmongTips(run.engine, run.engine.ntax, run.rootTip >= 0);
    run.taxaShownFor = shownFor;
  }
  line.rearrangements = run.engine.rearrangements;
  line.saved = run.savedNow + run.engine.keptNow;
  if (run.settings.kind != kSwapNone && run.search != kReplicateFastStep) line.toSwap = run.engine.toSwapNow;
  line.repBest = std::min(run.repBest, run.engine.bestNow);
  line.overallBest = std::min(run.overallBest, line.repBest);
  printSearchStatusLine(line);
}

// The check the search makes now and then: a status line when one is due.
void pollReplicateStatus(void *context) {
  auto *run = static_cast<ResamplingRun *>(context);
  if (!run->timer) return;
  pollIntervalTimer(run->timer);
  if (!replicateStatusDue) return;
  replicateStatusDue = false;
  printReplicateStatus(*run);
}

// One status line of a branch-and-bound replicate, its numbers as the search gives them.
void printBandbReplicateStatus(ResamplingRun &run, BranchAndBoundStatusLine line) {
  if (!run.headerPrinted) {
    printBranchAndBoundStatusHeader(false, true);
    run.headerPrinted = true;
  }
  const std::string label = formatReplicateLabel(run.counter, run.total, run.multiplier);
  line.replicate = label.c_str();
  line.startWall = run.startWall;
  printBranchAndBoundStatusLine(line);
}

void pollBandbReplicateStatus(void *context, const BranchAndBoundStatusLine &line) {
  auto *run = static_cast<ResamplingRun *>(context);
  if (!run->timer) return;
  pollIntervalTimer(run->timer);
  if (!replicateStatusDue) return;
  replicateStatusDue = false;
  printBandbReplicateStatus(*run, line);
}

// Starts the status lines of a run of total replicate searches, multiplier per replicate.
void startReplicateStatus(ResamplingRun &run, uint32_t total, uint32_t multiplier) {
  run.total = std::max<uint32_t>(total, 1);
  run.multiplier = std::max<uint32_t>(multiplier, 1);
  run.counter = 0;
  run.headerPrinted = false;
  run.startWall = static_cast<int64_t>(std::time(nullptr));
  run.randomReps = run.search == kReplicateHeuristic && searchOptions.addSeq == kAddSeqRandom;
  replicateStatusDue = false;
  if (searchOptions.dStatus > 0 &&
      (run.search == kReplicateHeuristic || run.search == kReplicateBandb || run.search == kReplicateFastStep))
    run.timer = createSearchStatusTimer(raiseReplicateStatus);
  run.settings.poll = pollReplicateStatus;
  // A replicate's search stops at the user's interrupt, not only between replicates.
  run.settings.stopRequested = interruptConfirmed;
  run.settings.context = &run;
  run.bandbStatus = {pollBandbReplicateStatus, &run, run.settings.storedFormKey};
}

// Ends them: the last replicate's line, unless no replicate was searched. A branch-and-bound
// replicate has handed its trees over by then.
void endReplicateStatus(ResamplingRun &run, bool searched) {
  if (!run.timer) return;
  if (searched) {
    if (run.search == kReplicateBandb) {
      BranchAndBoundStatusLine line;
      line.progress = 945;
      line.replicateEnd = true;
      printBandbReplicateStatus(run, line);
    } else {
      printReplicateStatus(run);
    }
    requestBlankLine();  // the lines that follow stand apart from the status lines
  }
  deleteIntervalTimer(run.timer);
  run.timer = nullptr;
}

// The groups of a tree as one sorted key, for recognising the same tree twice.
TreeKey treeKeyOf(ResamplingRun &run, Tree *tree) {
  TreeKey key;
  if (collectTreeSplits(tree, run.sets.get()) != 0) return key;
  const uint32_t count = getTaxonSetArrayCount(run.sets.get()), words = run.sets->nwords;
  std::vector<TreeKey> groups(count);
  for (uint32_t i = 0; i < count; i++) {
    const Bits *s = getTaxonSetArrayItem(run.sets.get(), i);
    groups[i].assign(s, s + words);
  }
  std::sort(groups.begin(), groups.end());
  for (const TreeKey &g : groups) key.insert(key.end(), g.begin(), g.end());
  return key;
}

TreeKey workTreeKey(ResamplingRun &run) { return treeKeyOf(run, run.work.get()); }

// A replicate's tree as the tree object: under the clock rooted at its marker (or at the
// ancestor tip, as branch-and-bound hands them over).
void replicateTopologyToTree(const ResamplingRun &run, const SwapTopology &t, Tree *tree) {
  if (run.rootTip < 0)
    swapTopologyToTree(t, tree, run.ntax);
  else if (t.ancestor >= 0)
    rootedTopologyToTree(t, tree);
  else
    rootedTopologyToTree(hangTopologyFrom(t, run.rootTip), tree);
}

TreeKey topologyKey(ResamplingRun &run, const SwapTopology &t) {
  replicateTopologyToTree(run, t, run.work.get());
  return workTreeKey(run);
}

// A branch known by its taxa: those below it in a rooted tree; in an unrooted one those on its
// side away from the first taxon, so that the branch is the same whatever the tree hangs from.
TreeKey branchKey(const TreeNode *node, uint32_t ntax, bool rooted) {
  const uint32_t words = (ntax + 63) / 64;
  const Bits last = ntax % 64 ? (Bits(1) << (ntax % 64)) - 1 : ~Bits(0);
  TreeKey key(node->taxa, node->taxa + words);
  if (!rooted && (key[0] & 1))
    for (Bits &w : key) w = ~w;
  key.back() &= last;
  return key;
}

// The lengths of the tree's branches by their taxa. The two branches beside the root of an
// unrooted tree held at a node are one branch: their lengths add up.
void recordBranchLengths(Tree *tree, uint32_t ntax, bool rooted, BranchLengths &lengths) {
  lengths.clear();
  computeDescendantSets(tree);
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p->parent) lengths[branchKey(p, ntax, rooted)] += p->length;
}

// Gives every branch of the tree its recorded length (0 for a branch not recorded).
void applyBranchLengths(Tree *tree, uint32_t ntax, bool rooted, const BranchLengths &lengths) {
  computeDescendantSets(tree);
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (!p->parent) continue;
    const auto found = lengths.find(branchKey(p, ntax, rooted));
    p->length = found == lengths.end() ? 0.0 : found->second;
  }
}

// Makes tree the tree of topology t, its branches without length collapsed under the run's
// rule (maximum length zero read from engine's state sets), as the heuristic search stores
// its trees.
void loadReplicateTree(ResamplingRun &run, const SwapTopology &t, SwapEngine &engine, Tree *tree) {
  if (run.distance && t.ancestor >= 0) {
    // A UPGMA tree: rooted at the tip past the taxa, its branches as clustered.
    rootedTopologyToTree(t, tree);
    return;
  }
  std::vector<std::vector<uint64_t>> zero;
  if (run.collapseRule == 1) {
    // Maximum length zero is read from the engine's state sets for the replicate's weights.
    engine.tree = t;
    scoreSwapTree(engine);
    zero = zeroLengthSplits(engine);
  }
  replicateTopologyToTree(run, t, tree);
  if (!run.collapseRule) return;
  const bool positive = run.constraint && !searchOptions.converse;
  const ConstraintTerms terms = positive ? constraintTermsOf(*run.constraint) : ConstraintTerms{};
  collapseSearchTreeBranches(tree, run.dataSet, run.collapseRule, positive ? &terms : nullptr,
                             run.collapseRule == 1 ? &zero : nullptr);
}

// The work tree made so, on the run's engine.
void loadReplicateTree(ResamplingRun &run, const SwapTopology &t) { loadReplicateTree(run, t, run.engine, run.work.get()); }

// The identity of a tree kept by a replicate's search as it will be tallied (the settings'
// storedFormKey): binary trees that collapse alike are one, and Maxtrees and the nchuck limit
// count them once.
std::vector<uint64_t> replicateFormKey(void *context, const SwapTopology &t) {
  ResamplingRun &run = *static_cast<ResamplingRun *>(context);
  if (run.collapseRule == 1 && !run.formEngineReady) {
    const ParsimonyData *pd = getParsimonyData(run.dataSet);
    run.formEngineReady = pd && initSwapEngine(run.formEngine, selectFitchKernels(), pd->layout, pd->tips.data(), run.ntax,
                                               getParsimonyLengthOffset(run.dataSet, true), true);
  }
  // Without an engine for the zero lengths (memory) the binary tree stands for itself.
  if (run.collapseRule == 1 && !run.formEngineReady)
    replicateTopologyToTree(run, t, run.formTree.get());
  else
    loadReplicateTree(run, t, run.formEngine, run.formTree.get());
  return treeKeyOf(run, run.formTree.get());
}

// The identity of a replicate's tree among those its search keeps: under branch collapsing
// its collapsed form, so that Maxtrees counts the trees as tallied (the likelihood and
// distance searches return one tree of each form, but two addition sequences may end on two
// resolutions of one); else its topology.
TreeKey keptTreeKey(ResamplingRun &run, const SwapTopology &t) {
  if (!run.settings.storedFormKey && !(run.wholeTrees() && run.collapseRule)) return topologyKey(run, t);
  loadReplicateTree(run, t);
  return workTreeKey(run);
}

// Keeps one of the replicate's trees for each tree they become once collapsed: the
// replicate's trees are the distinct collapsed ones.
void keepDistinctCollapsedTrees(ResamplingRun &run, std::vector<SwapTopology> &trees) {
  if (!run.collapseRule || trees.size() < 2) return;
  std::set<TreeKey> seen;
  std::vector<SwapTopology> distinct;
  for (SwapTopology &t : trees) {
    loadReplicateTree(run, t);
    if (seen.insert(workTreeKey(run)).second) distinct.push_back(std::move(t));
  }
  trees.swap(distinct);
}

// The count of replicate searches a time or rearrangement limit ended, when there were any;
// like the rest of the run's summary it reaches the settings summary too.
void printLimitedReplicates(const ResamplingRun &run) {
  if (run.limitedReplicates)
    appendSettingsSummary("Sea\brches were terminated by time or rearrangement limit in %u %s\n", run.limitedReplicates,
                          run.limitedReplicates == 1 ? "replicate" : "replicates");
}

// What the status line of a fast-stepwise replicate shows: its one tree.
void noteFastStepwiseTree(ResamplingRun &run, double score) {
  run.engine.rearrangements = 0;
  run.engine.keptNow = 0;
  run.savedNow = 1;
  run.repBest = run.overallBest = score;
}

// The search of one replicate: its best trees (distinct) in kept, score in *best. 0, 1 after a
// reported error, 2 interrupted (the trees found so far kept), -1 when its neighbour-joining
// start has no defined distance (not searched: nothing kept).
int searchReplicate(ResamplingRun &run, std::vector<SwapTopology> &kept, double *best) {
  run.formEngineReady = false;  // the replicate's weights are new
  if (run.distance && run.search == kReplicateUpgma) {
    // One rooted tree by average-linkage clustering; its score ranks nothing.
    // Tied joins are broken at random from the resampling stream.
    SwapTopology t;
    bool tied = false;
    const bool built = buildUpgmaTopology(run.dataSet, run.ntax, &t, &run.rng, &tied, run.joinTestOrNull());
    run.ties = run.ties || tied;
    if (!built)
      return printHooks.error(0, "The UPGMA tree of a replicate could not be built.");
    // The clustering, with its lengths, is left in the working tree.
    if (searchOptions.bootSave && searchOptions.bootBrLens) recordBranchLengths(getWorkingTree(), run.ntax, true, run.clusterLengths);
    *best = 0;
    kept.assign(1, std::move(t));
    return 0;
  }
  if (run.wholeTrees() && (run.search == kReplicateNj || run.search == kReplicateFastStep)) {
    // One tree: neighbour joining, or stepwise addition in an order drawn from the resampling
    // stream, unswapped.
    SwapTopology t;
    if (run.search == kReplicateNj) {
      bool tied = false;
      *best = scoreNeighborJoiningTree(run.dataSet, run.scorer, run.ntax, &t, &run.rng, &tied, run.joinTestOrNull());
      run.ties = run.ties || tied;
      if (!(*best < 1e37)) return printHooks.error(0, "The neighbor-joining tree of a replicate could not be built.");
      if (searchOptions.bootSave && searchOptions.bootBrLens)
        recordBranchLengths(getWorkingTree(), run.ntax, false, run.clusterLengths);
    } else {
      std::vector<uint32_t> order(run.ntax);
      for (uint32_t i = 0; i < run.ntax; i++) order[i] = i;
      shuffleArray(&run.rng, order.data(), run.ntax);
      // Under the clock the tree grows from the root marker and two taxa.
      if (run.rootTip >= 0) order.insert(order.begin(), static_cast<uint32_t>(run.rootTip));
      *best = buildCallbackStepwiseTree(run.engine, run.scorer, order, run.settings, 0);
      t = run.engine.tree;
      noteFastStepwiseTree(run, *best);
    }
    kept.assign(1, std::move(t));
    return 0;
  }
  if (run.search == kReplicateBandb)
    return findBranchAndBoundTrees(run.dataSet, run.settings.maxTrees, run.constraint ? &run.settings : nullptr, kept,
                                   best, &run.bandbStatus);
  if (run.search == kReplicateFastStep) {
    // One tree by stepwise addition in an order drawn from the resampling stream, unswapped.
    std::vector<uint32_t> order(run.ntax);
    for (uint32_t i = 0; i < run.ntax; i++) order[i] = i;
    shuffleArray(&run.rng, order.data(), run.ntax);
    *best = buildStepwiseTree(run.engine, order, run.constraint ? &run.settings : nullptr);
    kept.assign(1, run.engine.tree);
    noteFastStepwiseTree(run, *best);
    return 0;
  }
  // Under the distance criterion the search starts from the neighbour-joining tree, as it does
  // under the others when the start asks for it (UPGMA under the clock).
  const bool clusteredStart = run.distance || getStartTreeKind() == 1;
  const bool randomAddition = !clusteredStart && searchOptions.addSeq == kAddSeqRandom;
  const uint32_t reps = randomAddition ? static_cast<uint32_t>(std::max(1, searchOptions.hsearchNreps)) : 1;
  kept.clear();
  std::set<TreeKey> keys;
  *best = 1e37;
  // The rearrangement limit and the status line count within each replicate; the limits hold
  // for the whole replicate, or afresh for each addition sequence with limitPerRep.
  run.engine.rearrangements = 0;
  run.overallBest = 1e37;
  run.savedNow = 0;
  const bool perRep = searchOptions.limitPerRep && randomAddition;
  run.settings.deadline = cpuDeadlineAfter(searchOptions.timeLimit);
  run.settings.rearrLimit = searchOptions.rearrLimit;
  bool limited = false;
  for (uint32_t r = 0; r < reps; r++) {
    if (perRep) {
      run.settings.deadline = cpuDeadlineAfter(searchOptions.timeLimit);
      if (searchOptions.rearrLimit > 0) run.settings.rearrLimit = run.engine.rearrangements + searchOptions.rearrLimit;
    }
    run.engine.limitHit = false;
    run.engine.limitKind = 0;
    run.addSeqRep = r + 1;
    run.repBest = run.engine.bestNow = 1e37;
    replicateStatusTicks = 0;
    const int addSeq = searchOptions.addSeq;
    std::vector<uint32_t> order =
        clusteredStart ? std::vector<uint32_t>{} : stepwiseAdditionOrder(run.engine, run.dataSet, addSeq, &run.additionRng);
    // A rooted tree starts from the root and two taxa.
    if (run.rootTip >= 0)
      std::stable_partition(order.begin(), order.end(), [&](uint32_t t) { return t == static_cast<uint32_t>(run.rootTip); });
    std::vector<SwapTopology> trees;
    std::vector<double> lengths;
    if (run.distance) {
      trees.emplace_back();
      lengths.push_back(scoreNeighborJoiningTree(run.dataSet, run.scorer, run.ntax, &trees.back(), nullptr, nullptr,
                                                 run.joinTestOrNull()));
      if (!(lengths.back() < 1e37)) return printHooks.error(0, "The neighbor-joining tree of a replicate could not be built.");
    } else if (clusteredStart) {
      trees.emplace_back();
      if (int crc = buildReplicateClusteredStart(run, trees.back())) return crc;
    } else if (run.likelihood) {
      if (randomAddition && searchOptions.randomize && !run.constraint)
        lengths.push_back(buildCallbackRandomTree(run.engine, run.scorer, order, &run.additionRng));
      else
        lengths.push_back(buildCallbackStepwiseTree(run.engine, run.scorer, order, run.settings, 0));
      trees.push_back(run.engine.tree);
    } else if (randomAddition && searchOptions.randomize && !run.constraint) {
      lengths.push_back(buildRandomSwapTree(run.engine, order, &run.additionRng));
      trees.push_back(run.engine.tree);
    } else if (heldStepwiseTrees() > 1) {
      buildHeldStepwiseTrees(run.engine, order, static_cast<uint32_t>(heldStepwiseTrees()), &run.settings, trees,
                             lengths, additionPick(addSeq));
    } else {
      lengths.push_back(buildStepwiseTree(run.engine, order, &run.settings, additionPick(addSeq)));
      trees.push_back(run.engine.tree);
    }
    // A start cut short by the interrupt is not swapped: the replicate ends there.
    if (isInterruptPending()) return 2;
    // Swapped as the heuristic search swaps a stored tree: an unrooted one hung from the first taxon.
    if (run.rootTip < 0)
      for (SwapTopology &t : trees) t = hungFromFirstTaxon(t, run.engine.ntax);
    run.repBest = lengths.empty() ? 1e37 : *std::min_element(lengths.begin(), lengths.end());
    // The starting trees are screened and swapped (or, without swapping, kept) as the heuristic
    // search does, under its nchuck limit.
    SwapOutcome outcome;
    double score = run.wholeTrees() ? swapByCallbackToLocalOptimum(run.engine, run.scorer, trees, lengths, run.settings, outcome)
                                : swapToLocalOptimum(run.engine, trees, lengths, run.settings, outcome);
    run.repBest = score;
    if (isInterruptPending()) return 2;
    // Only trees that keep the constraint (or, under converse, break it) count.
    if (run.constraint)
      std::erase_if(trees, [&](const SwapTopology &t) {
        return !satisfiesConstraint(t, run.rootTip >= 0 ? run.engine.ntax : run.ntax, run.settings);
      });
    const int cmp = trees.empty() ? 1 : compareScores(score, *best);
    if (cmp < 0) {
      kept.clear();
      keys.clear();
      *best = score;
    }
    if (cmp <= 0)
      for (SwapTopology &t : trees) {
        if (kept.size() >= run.settings.maxTrees) break;
        if (keys.insert(keptTreeKey(run, t)).second) kept.push_back(std::move(t));
      }
    run.overallBest = std::min(run.overallBest, *best);
    run.savedNow = static_cast<uint32_t>(kept.size());
    // An addition replicate long enough for two status lines is closed by one more.
    if (run.timer && run.randomReps && replicateStatusTicks >= 2) {
      printReplicateStatus(run);
      replicateStatusDue = false;
    }
    // A time or rearrangement limit ends this replicate's search, unless each addition
    // sequence has its own.
    if (run.engine.limitHit && (run.engine.limitKind == 3 || run.engine.limitKind == 4)) {
      limited = true;
      if (!perRep) break;
    }
  }
  // A replicate counts once, whether the limit ended its search or (limitPerRep) cut short
  // some of its addition sequences.
  if (limited) run.limitedReplicates++;
  return 0;
}

// Gives the data the replicate's weights and prepares the parsimony data for them; 0 or 1
// (under distances -1 when none of the replicate's distances is defined). A character drawn
// no time is excluded for the replicate rather than weighted 0, so that no packed column of
// weight 0 is left to count its steps.
int applyWeights(ResamplingRun &run, const std::vector<double> &weights) {
  DataSet *ds = run.dataSet;
  if (!run.packedBaseTaken && !run.distance) {
    run.packedBaseTaken = true;
    run.packedBase = savePackedBase(ds);
  }
  bool statusChanged = false, wholeWeights = true;
  for (size_t i = 0; i < run.included.size(); i++) {
    const uint32_t c = run.included[i];
    const bool drop = weights[i] == 0.0;
    if (((ds->charStatus[c] & kCharExcluded) != 0) != drop) {
      setCharacterFlag(ds, c, kCharExcluded, drop);
      statusChanged = true;
    }
    if (drop) continue;
    wholeWeights = wholeWeights && weights[i] == std::floor(weights[i]);
    CharacterWeight &w = ds->weights[c];
    w.weight = static_cast<float>(weights[i]);
    w.decimals = weights[i] == std::floor(weights[i]) ? 0 : run.allWeights[c].decimals;
  }
  if (statusChanged) {
    ds->charSummaryValid = 0;
    rebuildExcludedSet(ds);
  }
  raiseDataChangedLevel(statusChanged ? 3 : 1);
  setParsimonyWeightingChanged(true);
  if (run.distance) return prepareReplicateDistances(ds, run.counter, run.multiplier);
  // Characters drawn no time leave the packing: the replicate's is taken from the base's
  // fields rather than from the matrix.
  if (statusChanged && wholeWeights && run.packedBase) {
    // Between replicates only exclusions and weights change: once computed in full during
    // the run, the per-character data flags stand and only their summaries are taken again.
    if ((run.flagsComputed ? refreshDataFlagsForExclusions(ds) : initDataFlags(ds)) != 0) return 1;
    run.flagsComputed = true;
    if (packReplicateFromBase(ds, *run.packedBase) != 0) return 1;
  }
  if (prepareAnalysis(kParsimonyCriterion, 0, false) != 0) return 1;
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  // Per-character scores read the replicate's weights and exclusions afresh.
  if ((statusChanged || run.engine.perCharacter) &&
      !initSwapEngine(run.engine, selectFitchKernels(), pd->layout, pd->tips.data(), run.ntax,
                      getParsimonyLengthOffset(ds, true), true))
    return printHooks.error(0, "Memory allocation failed while preparing a replicate.");
  if (!run.engine.perCharacter) run.engine.offset = getParsimonyLengthOffset(ds, true);
  return 0;
}

// Puts the pre-run weights and exclusions back and prepares the data for them.
void restoreWeights(ResamplingRun &run) {
  DataSet *ds = run.dataSet;
  ds->weights = run.allWeights;
  if (!run.savedStatus.empty()) ds->charStatus = run.savedStatus;
  ds->charSummaryValid = 0;
  rebuildExcludedSet(ds);
  raiseDataChangedLevel(3);
  // The saved status may carry constant and uninformative bits older than the run (taxa
  // deleted since they were last computed): they are computed afresh for the data as they are.
  initDataFlags(ds);
  setParsimonyWeightingChanged(true);
  if (run.distance) {
    prepareDistanceScoring(ds, true);  // the distances of the data as they were
  } else if (run.likelihood) {
    // The run's weights back, then the compressed patterns discarded: the next analysis
    // starts from the data as they were.
    restoreOriginalPatternWeights(run.patterns, ds);
    invalidatePatterns(true);
    prepareAnalysis(kLikelihoodCriterion, 0, false);
  } else {
    prepareAnalysis(kParsimonyCriterion, 0, false);
  }
}

bool isNexusReplicateFile() {
  return searchOptions.bootFormat == kFormatNexus || searchOptions.bootFormat == kFormatAltNexus;
}

// The head of the replicate tree file.
void writeReplicateFileHead(const ResamplingRun &run) {
  if (searchOptions.bootFormat == kFormatHennig) {
    writeOutputFileFormatted("tread\n'Trees found during %s analysis %s'\n", run.method, currentTimeText().c_str());
    return;
  }
  if (!isNexusReplicateFile()) return;
  writeTreeFileHeader(false, treeOptions.saveSetStoreCmd && searchOptions.bootBrLens, run.dataSet);
  writeOutputFileFormatted("[!>Trees found during each %s replicate using data file '%s'...]\n", run.method,
                           commentSafe(getDataFileName()).c_str());
  writeOutputFileText("[!\n");
  writeOutputFileText(commentSafe(getSettingsSummary()).c_str());
  writeOutputFileText("]\n");
  // The replicates are trees of the taxa, also while species trees are in memory.
  if (searchOptions.bootFormat == kFormatNexus) writeTaxaTranslateTable(run.dataSet);
}

// The lengths the criterion gives the branches of a replicate tree on the replicate's data
// (its weights, exclusions or distances), measured on the work tree, which they leave rooted
// for output. 0, 1 after a reported error or an invalid score, 2 interrupted.
int measureReplicateTree(ResamplingRun &run, const SwapTopology &t, BranchLengths &lengths) {
  loadReplicateTree(run, t);
  Tree *tree = run.work.get();
  const bool rooted = (tree->flags & kTreeRooted) != 0;
  const int rc = evaluateAndRootTree(tree, run.dataSet, 0, false, false, nullptr);
  invalidateCachedTreeScore();  // the score of no tree in memory
  const std::string status = std::string("Performing ") + run.method + " analysis...";
  showStatusText(status.c_str());
  if (rc == 0) recordBranchLengths(tree, run.ntax, rooted, lengths);
  return rc;
}

// The trees of replicate r (from 1), each weighted one over their number. Hennig trees are
// separated by "*" and the last one ends the list (see finishReplicateFile). With brLens the
// trees carry branch lengths: those of the clustering for neighbour-joining and UPGMA trees,
// else those the criterion gives them on the replicate's data.
// Writes the work tree as tree i (from 1) of the n of replicate r, with lengths (when the
// file takes them) from the given record; 0 or 1.
int writeReplicateWorkTree(ResamplingRun &run, uint32_t r, uint32_t i, uint32_t n, const BranchLengths &lengths) {
  const bool nexus = isNexusReplicateFile(), hennig = searchOptions.bootFormat == kFormatHennig;
  const bool withLengths = searchOptions.bootBrLens != 0 && !hennig;
  Tree *tree = run.work.get();
  // Trees searched rooted (at the ancestor) are written rooted, and so are the others when
  // the trees are saved rooted: rooted by the outgroup, as the consensus is. Unrooted output:
  // the basal structure becomes a polytomy holding every taxon.
  const bool rooted = (tree->flags & kTreeRooted) != 0;
  const bool rootedOutput = rooted || treeOptions.saveRoot != 0;
  if (!rooted && countChildren(tree->root) == 2) dissolveBasalBifurcation(tree);
  if (!rooted && countChildren(tree->root) == 1 && !tree->root->parent) promoteRootChild(tree, nullptr);
  if (withLengths) applyBranchLengths(tree, run.ntax, rooted, lengths);
  // The lengths are given first, on the unrooted tree: the root then divides its branch.
  if (!rooted && rootedOutput && rootTree(tree, run.dataSet, 0, false, true, true) != 0) return 1;
  if (nexus) {
    writeOutputFileFormatted("tree B_%u.%u = [&%c] [&W 1", r, i, rootedOutput ? 'R' : 'U');
    if (n == 1)
      writeOutputFileText("] ");
    else
      writeOutputFileFormatted("/%u] ", n);
  }
  if (hennig && run.treesWritten > 0) writeOutputFileText("*\n");
  if (writeTreeDescription(tree, rootedOutput, withLengths ? kBranchLengths : kNoLengths, false,
                           withLengths ? kCurrentCriterion : kUserLengthCriterion,
                           searchOptions.bootFormat == kFormatNexus, hennig ? ' ' : ',',
                           withLengths ? treeOptions.saveMaxDecimals : 0,
                           treeFileLabelFormatter(searchOptions.bootFormat)) != 0)
    return 1;
  if (!hennig) writeOutputFileText(";\n");
  run.treesWritten++;
  return 0;
}

int writeReplicateTrees(ResamplingRun &run, const std::vector<SwapTopology> &trees, uint32_t r) {
  const bool withLengths = searchOptions.bootBrLens != 0 && searchOptions.bootFormat != kFormatHennig;
  const bool clustered = run.distance && (run.search == kReplicateNj || run.search == kReplicateUpgma);
  BranchLengths measured;
  if (isNexusReplicateFile()) writeOutputFileFormatted("\n[Trees found in %s replicate #%u]\n", run.method, r);
  const uint32_t n = static_cast<uint32_t>(trees.size());
  for (uint32_t i = 0; i < n; i++) {
    Tree *tree = run.work.get();
    if (searchOptions.bootFormat == kFormatFreqpars) {
      // One line of parents per tree, nothing around it: the binary tree the search found.
      if (run.distance && trees[i].ancestor >= 0)
        rootedTopologyToTree(trees[i], tree);
      else
        replicateTopologyToTree(run, trees[i], tree);
      if (writeFreqparsLine(tree) > 0) return 1;
      run.treesWritten++;
      continue;
    }
    if (withLengths && !clustered) {
      if (int rc = measureReplicateTree(run, trees[i], measured)) return rc == 2 ? 2 : 1;
    }
    loadReplicateTree(run, trees[i]);
    if (writeReplicateWorkTree(run, r, i + 1, n, clustered ? run.clusterLengths : measured) != 0) return 1;
  }
  return outputFileWriterFailed() ? 1 : 0;
}

// The star tree that stands for a replicate none of whose distances is defined, in the run's
// work tree.
Tree *makeReplicateStarTree(ResamplingRun &run) {
  Tree *tree = run.work.get();
  makeStarTree(tree, run.ntax, run.search == kReplicateUpgma || run.rootTip >= 0, run.ntax, nullptr);
  return tree;
}

// The length such a replicate counts under parsimony (its neighbour-joining start could not be
// made, so it was not searched): that of the star tree, the one tree it has.
double starReplicateLength(ResamplingRun &run) {
  return computeTreeParsimonyLength(run.dataSet, makeReplicateStarTree(run), 1e37);
}

// A replicate none of whose distances is defined is not searched: the star tree stands for
// it, tallied (it holds no group) and written with branches of length 0. 0 or 1.
int tallyStarReplicate(ResamplingRun &run, uint32_t r) {
  Tree *tree = makeReplicateStarTree(run);
  if (!searchOptions.bootSave) return 0;
  if (isNexusReplicateFile()) writeOutputFileFormatted("\n[Trees found in %s replicate #%u]\n", run.method, r);
  if (searchOptions.bootFormat == kFormatFreqpars) {
    if (writeFreqparsLine(tree) > 0) return 1;
    run.treesWritten++;
  } else if (writeReplicateWorkTree(run, r, 1, 1, BranchLengths{}) != 0) {
    return 1;
  }
  return outputFileWriterFailed() ? 1 : 0;
}

// The end of the replicate tree file.
void finishReplicateFile(const ResamplingRun &run) {
  if (isNexusReplicateFile()) writeOutputFileText("end;\n");
  if (searchOptions.bootFormat == kFormatHennig) {
    if (run.treesWritten > 0) writeOutputFileText(";\n");
    writeOutputFileText("\nprocedure /;\n");
  }
}

// The settings of the search each replicate runs, below the run's own lines: the criterion,
// then the heuristic search's settings, or the constraint a branch-and-bound search keeps.
// A permutation test of constraint trees names its constraints in its own lines.
void printReplicateSearchSettings(const ResamplingRun &run, bool constraintTest = false) {
  const PrintFunction print = appendSettingsSummary;
  if (run.distance && (run.search == kReplicateNj || run.search == kReplicateUpgma)) {
    print("Ties (if encountered) will be broken randomly\n");
    return;
  }
  printCriterionSettings(print);
  if (run.search == kReplicateBandb) {
    if (run.constraint && !constraintTest)
      print("Kee\bping only trees %scompatible with constraint-tree \"%s\"\n", searchOptions.converse ? "NOT " : "",
            run.constraint->name.c_str());
    return;
  }
  const ParsimonyData *pd = run.wholeTrees() ? nullptr : getParsimonyData(run.dataSet);
  HeuristicSettingsView view;
  view.fastStepwise = run.search == kReplicateFastStep;
  view.startKind = (run.distance || getStartTreeKind() == 1) && !view.fastStepwise ? 1 : 0;
  view.upgma = run.likelihood && run.rootTip >= 0;
  view.randomReps = !view.fastStepwise && view.startKind == 0 && searchOptions.addSeq == kAddSeqRandom;
  view.addSeqReps = static_cast<uint32_t>(std::max(1, searchOptions.hsearchNreps));
  view.seed = run.additionSeed;
  view.reference = additionReferenceName(run.dataSet, run.engine);
  view.replicateKind = run.method;
  view.collapseRule = run.collapseRule;
  view.constraint = run.constraint;
  view.constraintLine = !constraintTest;
  view.ancestor = pd && pd->undirectedAncestor ? getCurrentAncStatesName() : nullptr;
  view.rooted = run.rootTip >= 0 || classesNeedRootedTrees(pd);
  view.held = heldStepwiseTrees();
  view.nchuck = run.settings.nchuck;
  printHeuristicSettings(view, print);
}

// The settings go out through the settings-summary writer: the replicate tree file copies them.
void printSettings(const ResamplingRun &run, const uint64_t seed[2], bool nonUnit) {
  clearSettingsSummary();
  const PrintFunction print = appendSettingsSummary;
  print("\n%c%s method with %s search:\n", run.jackknife ? 'J' : 'B', run.method + 1, kReplicateSearchNames[run.search]);
  changeIndent(2);
  print("Number of %s replicates = %d\n", run.method, searchOptions.bootNreps);
  print("Starting seed = %s\n", seedText(seed[0], seed[1]).c_str());
  if (nonUnit)
    print(run.plan.simple ? "\"Simple\" character weighting used (characters sampled equiprobably with weights then "
                            "applied to sampled characters)\n"
                          : "Characters sampled proportionally to character weights\n");
  if (!run.jackknife) {
    print("Number of characters resampled in each replicate = %d\n", static_cast<int>(run.plan.draws));
  } else if (run.plan.jac) {
    print("\"Jac\" resampling method used; deletion probability = %g%%\n", run.plan.pctDelete);
  } else {
    double total = run.likelihood ? run.patterns.totalWeight
                   : run.plan.cumulative.empty() ? 0.0 : run.plan.cumulative.back();
    print("No\bminal deletion percentage = %g%% (%u of %g %s%s deleted in each replicate; actual deletion percentage = "
          "%.3f%%)\n",
          run.plan.pctDelete, run.plan.deletions, total, nonUnit && !run.plan.simple ? "weighted " : "",
          run.plan.deletions == 1 ? "character is" : "characters are", run.plan.deletions * 100.0 / total);
  }
  printReplicateSearchSettings(run);
  changeIndent(-2);
  requestBlankLine();
}

// The consensus of the tallied replicates: stored, drawn and tabled. 0, 1, or 2 interrupted.
int showResamplingConsensus(ResamplingRun &run) {
  ReplicateConsensus consensus;
  consensus.table = run.table.get();
  consensus.dataSet = run.dataSet;
  consensus.ntax = run.ntax;
  // Replicates searched rooted trees (at the ancestor): their groups are clusters, and the
  // consensus hangs from the root, not from the outgroup.
  consensus.rooted = run.rootedTrees;
  consensus.keepAll = searchOptions.keepAll != 0;
  consensus.conLevel = searchOptions.conLevel;
  consensus.cutoffPct = searchOptions.cutoffPct;
  consensus.groupTable = searchOptions.bootGrpFreq != 0;
  consensus.total = run.completed;
  consensus.jackknife = run.jackknife;
  consensus.method = run.method;
  return printResamplingConsensus(consensus);
}

// Reads the options of the search after "/": the heuristic search's, or branch-and-bound's
// when that is the search. 1 to run, 0 done (help), -1 error.
int readSearchOptions(bool bandb) {
  const int end = parseCommandOptions(bandb ? kBandbOptions : kHsearchOptions, nullptr, nullptr);
  return end == 0 ? -1 : end < 0 ? 0 : 1;
}

// Reads the options (the command's, then after "/" the search's); 1 to run, 0 done (help),
// -1 error. The fast-heuristic search takes no search options.
int readOptions(bool jackknife) {
  int end = parseCommandOptions(jackknife ? kJackknifeOptions : kBootstrapOptions, ";/", nullptr);
  if (end == 0) return -1;
  if (end < 0) return 0;
  if (end == '/') {
    if (searchOptions.bootSearch == kReplicateFastStep) {
      printHooks.error(119, "Expecting semicolon (;), found \"%s\".\tCheck input formatting carefully (e.g., verify "
                            "that the number of items supplied for a list is correct, ensure that tokens containing "
                            "spaces or special characters are quoted, etc.).",
                       "/");
      return -1;
    }
    return readSearchOptions(searchOptions.bootSearch == kReplicateBandb);
  }
  return 1;
}

// The checks of the settings; 0, or 1 after a reported error.
int checkSettings(ResamplingRun &run, bool nonUnit, bool nonInteger) {
  if (!searchOptions.keepAll && (searchOptions.conLevel < 50 || searchOptions.conLevel > 100))
    return printHooks.error(510, "The minimum frequency for retaining groups in the consensus tree (ConLevel) must be "
                                 "between 50%% and 100%%.");
  // A replicate keeps its best trees only: its keep score is not in effect.
  if (run.wholeTrees() && run.search == kReplicateHeuristic &&
      checkCallbackSearchOptions(run.distance ? "under the distance criterion" : "under the likelihood criterion",
                                 kCallbackFollowsHold | kCallbackFollowsKeep | kCallbackFollowsSwapRules))
    return 1;
  if (run.wholeTrees() && run.search == kReplicateBandb && checkBranchAndBoundCriterion()) return 1;
  if (run.search == kReplicateHeuristic && getStartTreeKind() >= 2)
    return printHooks.error(545, "Starting bootstrap and jackknife searches from trees in memory is not permitted.");
  if (run.search == kReplicateHeuristic && !run.distance && getStartTreeKind() == 1 && run.constraint &&
      run.settings.convexity)
    return printHooks.error(550, "Neighbor-joining is not permitted for starting tree when enforcing convex constraints.");
  // The join test of the distance trees holds monophyly and backbone groups only.
  if (run.distance && run.constraint && run.settings.convexity) {
    if (run.search == kReplicateNj || run.search == kReplicateUpgma)
      return printHooks.error(554, "Convexity constraints are not permitted with %s.",
                              run.search == kReplicateNj ? "NJ" : "UPGMA");
    if (run.search == kReplicateHeuristic)
      return printHooks.error(550, "Neighbor-joining is not permitted for starting tree when enforcing convex constraints.");
  }
  if (!run.distance && (searchOptions.bootSearch == kReplicateNj || searchOptions.bootSearch == kReplicateUpgma))
    return printHooks.error(524, "Neighbor-joining or UPGMA %s is permitted only with distance optimality criterion."
                                 "\tYou can use \"set criterion=distance;\" or choose the Distance item from the "
                                 "Analysis menu.",
                            run.jackknife ? "jackknifing" : "bootstrapping");
  // Characters that all weigh nothing leave nothing to resample (and no deletion percentage).
  if (std::all_of(run.savedWeights.begin(), run.savedWeights.end(), [](double w) { return w == 0.0; }))
    return printHooks.error(0, "%s is not possible when every included character has weight 0.\tGive some "
                               "characters a nonzero weight (e.g., with the 'weights' command).",
                            run.jackknife ? "Jackknifing" : "Bootstrapping");
  const bool simple = nonUnit && searchOptions.bootWts == 1;
  if (nonInteger && run.jackknife && !simple)
    return printHooks.error(527, "Non-integer weights are not allowed with jackknifing using the standard "
                                 "('proportional') method for handling weights.\tYou can use the 'wts=simple' option "
                                 "with non-integer weights.");
  if (simple && !run.jackknife && searchOptions.resampleNchar > 0)
    return printHooks.error(530, "The 'nchar' option (number of characters to resample) is not permitted when the "
                                 "option for weight handling is 'simple.'\tWhen 'simple' is requested, the number of "
                                 "characters to resample is determined by the (possibly weighted) number of characters "
                                 "in the data set.");
  if (run.likelihood && checkPatternResamplingWeights(likelihoodSettingsFromOptions(), sessionLikelihoodContext())) return 1;
  // A consensus of rooted replicate trees keeps their root.
  const bool rootedTrees =
      run.engine.rootedClasses || (run.distance && run.search == kReplicateUpgma) || run.rootTip >= 0;
  // The consensus is rooted by the outgroup whatever the rooting setting; declining that
  // cancels the run.
  if (treeOptions.rootMethod != kRootOutgroup && !rootedTrees &&
      !askYesNo(1, "Midpoint and Lundberg rooting are not supported for bootstrap consensus tree output.  OK to use "
                   "outgroup rooting (with the currently defined outgroup) instead?"))
    return 1;
  return 0;
}

// The checks and set-up shared by the replicated analyses: parsimony data prepared, the
// included characters and their weights, the engine, the addition-sequence generator and the
// swapping settings. 0, or 1 after a reported error. what: the analysis, capitalised.
// permutationRun: a permutation test of constraint trees; resampling: bootstrap or jackknife.
int beginReplicateRun(ResamplingRun &run, const char *what, bool resampling, bool permutationRun) {
  if (run.search == kReplicateHeuristic && checkTreeKeepingOptions(true)) return 1;
  DataSet *ds = nullptr;
  run.distance = resampling && getCriterion() == kDistanceCriterion;
  run.likelihood = resampling && getCriterion() == kLikelihoodCriterion;
  if (run.distance) {
    if (int rc = prepareDistanceResampling(run.method, &ds)) return rc;
  } else if (run.likelihood) {
    if (int rc = prepareLikelihoodSearch(what, &ds)) return rc;
    if (searchOptions.addSeq != kAddSeqRandom) {
      run.addSeqRestore.saved = searchOptions.addSeq;
      searchOptions.addSeq = kAddSeqAsIs;
    }
  } else {
    // Under threshold parsimony or implied weights every replicate search (heuristic,
    // branch-and-bound or fast stepwise) ranks trees by the criterion's score.
    if (int rc = prepareParsimonySearch(what, &ds, true)) return rc;
    // Three taxa do for rooted trees only, as in a single search.
    if (!classesNeedRootedTrees(getParsimonyData(ds)) && requireMinTaxa(4, "Searching for unrooted trees", nullptr))
      return 1;
  }
  ParsimonyData *pd = run.wholeTrees() ? nullptr : getParsimonyData(ds);
  run.dataSet = ds;
  run.ntax = ds->activeTaxonCount;
  run.allWeights = ds->weights;
  run.savedStatus = ds->charStatus;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
    run.included.push_back(c);
    run.savedWeights.push_back(ds->weights[c].weight);
  }
  if (run.included.empty())
    return printHooks.error(565, "Search not performed due to absence of character data (possibly because all "
                                 "characters have been excluded).");
  uint64_t addSeed[2];
  seedOfRun(searchOptions.rseed, &addSeed[0], &addSeed[1]);
  seedRandomGenerator(&run.additionRng, addSeed[0], addSeed[1]);
  run.additionSeed = seedText(addSeed[0], addSeed[1]);
  run.work.reset(newTree(run.ntax, 0, true));
  run.sets.reset(newTaxonSetArray(run.ntax, run.ntax, false));
  if (run.distance) {
    initTopologyEngine(run.engine, run.ntax);
    run.scratch.reset(newTreeForDataSet(true));
    run.distanceWork.scratch = run.scratch.get();
    run.scorer = distanceSwapScorer(&run.distanceWork);
  } else if (run.likelihood) {
    // Rooted trees under the clock: the unrooted trees of the taxa and a root marker.
    if (likelihoodSearchesRootedTrees()) run.rootTip = static_cast<int32_t>(run.ntax);
    initTopologyEngine(run.engine, run.rootTip >= 0 ? run.ntax + 1 : run.ntax);
    run.scorer = withFastLikelihoodAddition(likelihoodCriterionScorer(),
                                            run.search != kReplicateFastStep && heldStepwiseTrees() > 1);
  }
  if (!run.work || !run.sets || (run.distance && !run.scratch) ||
      (!run.wholeTrees() && !initSwapEngine(run.engine, selectFitchKernels(), pd->layout, pd->tips.data(), run.ntax,
                      getParsimonyLengthOffset(ds, true), true)))
    return printHooks.error(0, "Memory allocation failed while preparing the analysis.");
  run.settings.kind = searchOptions.swap;
  run.settings.reconLimit = searchOptions.reconLimit;
  run.settings.keepEqual = searchOptions.mulTrees != 0;
  run.settings.maxTrees = static_cast<uint32_t>(std::max(1, treeOptions.maxtrees));
  if (run.search == kReplicateHeuristic) {
    const bool randomReps = searchOptions.addSeq == kAddSeqRandom;
    applyChuckSettings(run.settings, randomReps);
    // The replicate searches swap by the same rules as hsearch.
    run.settings.steepest = searchOptions.steepest != 0;
    run.settings.ecr = searchOptions.ecr != 0;
    run.settings.startScreening = searchOptions.useNonMin || (searchOptions.enforce && searchOptions.converse) || randomReps;
  }
  // As the heuristic search: other classes than the Fitch sets may give a branch its length,
  // so with them nothing is collapsed.
  run.collapseRule = parsimonyOptions.collapse >= 1 && parsimonyOptions.collapse <= 3 && !run.engine.classes && !run.wholeTrees()
                         ? parsimonyOptions.collapse
                         : 0;
  if (run.distance) run.collapseRule = distanceCollapseRule();
  if (run.likelihood) run.collapseRule = likelihoodCollapseRule();
  if (run.collapseRule && !run.wholeTrees()) {
    run.formTree.reset(newTree(run.ntax, 0, true));
    if (!run.formTree) return printHooks.error(0, "Memory allocation failed while preparing the analysis.");
    run.settings.storedFormKey = replicateFormKey;
  }
  // Branch-and-bound replicates examine every tree; heuristic ones swap unless told not to.
  const ConstraintRunContext context{.permutationRun = permutationRun,
                                     .converse = searchOptions.enforce && searchOptions.converse,
                                     .swapping = run.search != kReplicateHeuristic || run.settings.kind != kSwapNone,
                                     .resampling = resampling};
  if (int rc = resolveSearchConstraint(run.ntax, &run.constraint, run.settings, context)) return rc;
  if (run.rootTip >= 0 && run.settings.backboneTaxa) {
    run.backboneWithRoot = *run.settings.backboneTaxa;
    addRootMarkerToBackbone(run.backboneWithRoot, run.ntax);
    run.settings.backboneTaxa = &run.backboneWithRoot;
  }
  const bool clusteredStart = run.search == kReplicateHeuristic && getStartTreeKind() == 1;
  if ((run.distance || clusteredStart) && run.constraint && !searchOptions.converse && !run.settings.convexity) {
    if (!prepareConstrainedJoinTest(run.joinTest, constraintTermsOfSettings(run.settings), run.ntax,
                                    run.search == kReplicateUpgma || (clusteredStart && run.rootTip >= 0)))
      return printHooks.error(0, "Memory allocation failed while preparing the analysis.");
    run.joinTested = true;
  }
  return 0;
}

int runResampling(bool jackknife) {
  // A tree file is written only when this command names one.
  if (ensurePathBuffer(&searchOptions.bootTreeFile, "") != 0) return 1;
  const std::string previousName = searchOptions.bootTreeFile;
  searchOptions.bootTreeFile[0] = '\0';
  searchOptions.bootSave = 0;
  interpOptions.append = interpOptions.replace = 0;
  resetStartTreeKind();  // the start holds for one run
  // The settings as they stand before the options are read (after the resets above, which
  // hold for one command): a refused value puts back every option given, the search options
  // after "/" too, and the tree-file name, which was emptied only for the parse.
  OptionSettingsSnapshot own(jackknife ? kJackknifeOptions : kBootstrapOptions);
  OptionSettingsSnapshot heuristic(kHsearchOptions), bandb(kBandbOptions);
  const auto accept = [&] {
    own.keep();
    heuristic.keep();
    bandb.keep();
  };
  const auto refuse = [&](ResamplingRun *run) {
    bandb.restore();
    heuristic.restore();
    own.restore();
    copyStringBounded(searchOptions.bootTreeFile, previousName.c_str(), kPathSize);
    // The addition sequence is back as it was: the run must not put its own value back.
    if (run) run->addSeqRestore.saved = -1;
  };
  int parsed = readOptions(jackknife);
  // A request for help (even after "/") runs nothing: everything typed goes back, as after a refusal.
  if (parsed <= 0) {
    refuse(nullptr);
    return parsed < 0 ? 1 : 0;
  }
  const bool named = searchOptions.bootTreeFile[0] != '\0';
  if (!named) copyStringBounded(searchOptions.bootTreeFile, previousName.c_str(), kPathSize);
  searchOptions.bootSave = named ? 1 : 0;
  ResamplingRun run;
  run.jackknife = jackknife;
  run.method = jackknife ? "jackknife" : "bootstrap";
  const std::string what = std::string(1, jackknife ? 'J' : 'B') + (run.method + 1);
  run.search = searchOptions.bootSearch;
  if (int rc = beginReplicateRun(run, what.c_str(), true, false)) {
    refuse(&run);
    return rc;
  }
  bool nonUnit = false, nonInteger = false;
  for (double w : run.savedWeights) {
    nonUnit = nonUnit || w != 1.0;
    nonInteger = nonInteger || w != std::floor(w);
  }
  if (checkSettings(run, nonUnit, nonInteger)) {
    refuse(&run);
    restoreWeights(run);
    return 1;
  }
  accept();
  run.plan.jackknife = jackknife;
  run.plan.simple = nonUnit && searchOptions.bootWts == 1;
  run.plan.jac = jackknife && searchOptions.jackResample == 1;
  run.plan.pctDelete = searchOptions.pctDelete;
  planResampling(run.plan, run.savedWeights, jackknife ? 0 : searchOptions.resampleNchar);

  uint64_t seed[2];
  seedOfRun(searchOptions.bootSeed, &seed[0], &seed[1]);
  seedRandomGenerator(&run.rng, seed[0], seed[1]);
  if (run.likelihood) {
    if (initPatternResampling(run.patterns, sessionLikelihoodContext(), run.dataSet, jackknife, run.plan.simple, nonUnit && !run.plan.simple,
                              run.plan.jac, run.plan.pctDelete, jackknife ? 0 : searchOptions.resampleNchar,
                              &run.rng) != 0) {
      restoreWeights(run);
      return 1;
    }
    run.plan.draws = run.patterns.draws;
    run.plan.deletions = run.patterns.deletions;
  }
  run.table.reset(newSplitTable(run.ntax, 5 * run.ntax, kSplitWeightSums | kSplitSupport));
  if (!run.table) return printHooks.error(0, "Memory allocation failed while preparing the %s analysis.", run.method);

  // The tree file is opened once the settings are known to be usable, before they are
  // printed: a name that cannot be written ends the command with its error alone.
  if (searchOptions.bootSave) {
    if (int orc = openTreeFile(searchOptions.bootTreeFile, interpOptions.append != 0); orc != 0) {
      restoreWeights(run);
      return orc == 2 ? -1 : orc;
    }
  }
  printSettings(run, seed, nonUnit);
  if (searchOptions.bootSave) {
    if (useTreeFileWriter() != 0) {
      closeTreeFile();
      restoreWeights(run);
      return 1;
    }
    writeReplicateFileHead(run);
  }
  TimeStamp start, end;
  stampTimer(&start);
  enterOrLeaveInterruptScope(1);
  {
    std::string status = std::string("Performing ") + run.method + " analysis...";
    showStatusText(status.c_str());
  }
  std::vector<double> weights;
  int rc = 0;
  const uint32_t nreps = static_cast<uint32_t>(std::max(0, searchOptions.bootNreps));
  startReplicateStatus(run, nreps, 1);
  for (uint32_t r = 0; r < nreps && rc == 0; r++) {
    run.counter = r;
    if (run.likelihood) {
      if (jackknife)
        drawReplicatePatternJackknife(run.patterns, &run.rng, weights);
      else
        drawReplicatePatternWeights(run.patterns, &run.rng, weights);
    } else {
      drawResampledWeights(run.plan, run.savedWeights, &run.rng, weights);
    }
    const int arc = run.likelihood ? applyReplicatePatternWeights(run.patterns, weights, run.dataSet)
                                   : applyWeights(run, weights);
    if (arc == -1 && !run.distance)
      printHooks.print("\nUnrecoverable error during distance-matrix calculation for replicate %u.\n", r + 1);
    if (arc != 0 && !(arc == -1 && run.distance)) {
      rc = 1;
      break;
    }
    double best = 0;
    std::vector<SwapTopology> trees;
    // A replicate without a defined distance (for the distance criterion's trees, or for the
    // neighbour-joining start of another criterion's search) is not searched.
    const int src = arc == -1 ? -1 : searchReplicate(run, trees, &best);
    if (src == -1) {
      if (tallyStarReplicate(run, r + 1) != 0) {
        rc = 1;
        break;
      }
      run.completed++;
      if (isInterruptPending()) rc = 2;
      continue;
    }
    if (src == 1) {
      rc = 1;
      break;
    } else if (src == 2) {
      rc = 2;
      break;
    }
    // A replicate whose search the interrupt cut short is not tallied: its trees need not be
    // its best.
    if (isInterruptPending()) {
      rc = 2;
      break;
    }
    keepDistinctCollapsedTrees(run, trees);
    const double share = trees.empty() ? 0.0 : 1.0 / static_cast<double>(trees.size());
    for (const SwapTopology &t : trees) {
      loadReplicateTree(run, t);
      run.rootedTrees = (run.work->flags & kTreeRooted) != 0;
      if (addTreeSplits(run.table.get(), run.work.get(), true, share) != 0) {
        rc = printHooks.error(0, "Memory allocation failed while counting the groups of %s replicate %u.", run.method,
                              r + 1);
        break;
      }
    }
    if (rc == 0 && searchOptions.bootSave) {
      const int wrc = writeReplicateTrees(run, trees, r + 1);
      if (wrc != 0) rc = wrc == 2 ? 2 : 1;
    }
    if (rc == 0) run.completed++;
    if (isInterruptPending()) rc = 2;
  }
  endReplicateStatus(run, run.completed > 0);
  // The interrupt has stopped the replicates; the consensus of those completed is still made,
  // so the flag is cleared before the consensus polls it.
  if (rc == 2) setInterruptPending(0);
  stampTimer(&end);
  clearStatusText();
  restoreWeights(run);
  if (run.completed == nreps)
    appendSettingsSummary("\n%u %s replicates completed\n", run.completed, run.method);
  else if (run.completed == 0 && run.search == kReplicateBandb)  // stopped inside its first replicate
    appendSettingsSummary("\n%c%s aborted\n", jackknife ? 'J' : 'B', run.method + 1);
  else  // the branch-and-bound driver words its count plainly, the heuristic one hedges it
    appendSettingsSummary("\n%c%s aborted after %u %s\n", jackknife ? 'J' : 'B', run.method + 1, run.completed,
                          run.search == kReplicateBandb ? "replicates" : "replicate(s)");
  printLimitedReplicates(run);
  if (run.ties) printHooks.print("Note: \bTies were encountered in one or more replicates\n");
  printTimeUsed(&start, &end, 0, "", printHooks.print);
  if (searchOptions.bootSave) {
    // A file written whole is not left half-written.
    if (rc == 1 || outputFileWriterFailed()) {
      closeTreeFile();
      enterOrLeaveInterruptScope(0);
      return 1;
    }
    finishReplicateFile(run);
    std::string display = getOpenTreeFileDisplayName();
    if (closeTreeFileWriter() != 0) {
      enterOrLeaveInterruptScope(0);
      return 1;
    }
    printHooks.print("\nTrees for each replicate written to treefile: %s\n", display.c_str());
  }
  if (run.completed > 0 && rc != 1) {
    std::string status = std::string("Computing ") + run.method + " consensus tree...";
    showStatusText(status.c_str());
    int crc = showResamplingConsensus(run);
    clearStatusText();
    rc = rc ? rc : crc;
  }
  enterOrLeaveInterruptScope(0);
  return rc;
}

// The partition-homogeneity test: for the chosen character partition and for random
// repartitions of the same characters into subsets of the same sizes, the sum of the
// shortest lengths of the subsets; P is the share of partitions whose sum is not greater
// than the given partition's. Each character moves on its own, identical columns included.
int runHomogeneityTest() {
  DataSet *active = getActiveDataSet();
  if (getCriterion() != kParsimonyCriterion)
    return printHooks.error(540, "Partition-homogeneity test is only available when optimality criterion is parsimony.");
  if (!getAssumptionsState()->charPartitions)
    return printHooks.error(541, "No character partitions have been defined.");
  if (active && (active->dataFlags & kDataCharacters) && prepareAnalysis(kParsimonyCriterion, 0, true) != 0) return 1;
  int end = parseCommandOptions(kHomPartOptions, ";/", nullptr);
  if (end == 0) return 1;
  if (end < 0) return 0;
  if (end == '/')
    if (int rc = readSearchOptions(searchOptions.homPartSearch == kReplicateBandb); rc <= 0) return rc < 0 ? 1 : 0;
  NamedSet *partitionSet = getCharPartitionOption();
  if (!partitionSet)
    return printHooks.error(542, "No character partition specified for partition-homogeneity test.\tYou must define "
                                 "a character partition and then select it using the 'partition=<partition-name>' "
                                 "option.");
  ResamplingRun run;
  run.method = "partition-homogeneity test";
  run.search = searchOptions.homPartSearch == 1 ? kReplicateBandb : kReplicateHeuristic;
  if (int rc = beginReplicateRun(run, "Partition-homogeneity test", false, false)) return rc;
  DataSet *ds = run.dataSet;
  if (checkPartitionCoverage(ds, partitionSet, ds->excludedChars) != 0) {
    printHooks.print("\nPartition homogeneity test abandoned due to errors.\n");
    return 1;
  }
  const Partition *partition = getSetPartition(partitionSet);
  const uint32_t n = partition ? partition->subsetCount : 0;
  std::unique_ptr<uint32_t, void (*)(uint32_t *)> map(partition ? makeSubsetIndexMap(partition) : nullptr,
                                                      freeSubsetIndexMap);
  if (!map || n == 0) return printHooks.error(0, "Memory allocation failed while preparing the test.");
  // The listed characters: included ones in some subset, by subset, with the subset bounds.
  std::vector<uint32_t> list, bounds{0};
  std::vector<double> weightOf(ds->charCount, 0.0);
  for (size_t i = 0; i < run.included.size(); i++) weightOf[run.included[i]] = run.savedWeights[i];
  for (uint32_t s = 0; s < n; s++) {
    for (uint32_t c : run.included)
      if (c < partition->elementCount && map.get()[c] == s) list.push_back(c);
    bounds.push_back(static_cast<uint32_t>(list.size()));
  }
  uint64_t seed[2];
  seedOfRun(searchOptions.homPartSeed, &seed[0], &seed[1]);
  seedRandomGenerator(&run.rng, seed[0], seed[1]);

  const PrintFunction print = printHooks.print;
  clearSettingsSummary();
  const PrintFunction summary = appendSettingsSummary;  // the lines reach the settings summary too
  summary("\nPartition-homogeneity test with %s search:\n", kReplicateSearchNames[run.search]);
  changeIndent(2);
  summary("Character partition = %s\n", partitionSet->name);
  summary("Starting seed = %s\n", seedText(seed[0], seed[1]).c_str());
  summary("Number of replicates = %u\n", static_cast<unsigned>(std::max(0, searchOptions.homPartNreps)));
  printReplicateSearchSettings(run);
  changeIndent(-2);
  requestBlankLine();

  const uint32_t nreps = static_cast<uint32_t>(std::max(0, searchOptions.homPartNreps));
  std::vector<double> sums, weights(run.included.size());
  std::vector<uint32_t> position(ds->charCount, 0);
  for (size_t i = 0; i < run.included.size(); i++) position[run.included[i]] = static_cast<uint32_t>(i);
  double observed = 0;
  uint32_t greater = 0;
  int rc = 0;
  TimeStamp start, stop;
  stampTimer(&start);
  enterOrLeaveInterruptScope(1);
  showStatusText("Doing partition-homogeneity test...");
  startReplicateStatus(run, nreps * n, n);
  for (uint32_t p = 0; p < nreps && rc == 0; p++) {
    if (p > 0)
      for (size_t k = list.size(); k > 1; k--) std::swap(list[k - 1], list[randomInteger(&run.rng, static_cast<uint32_t>(k))]);
    double sum = 0;
    for (uint32_t s = 0; s < n && rc == 0; s++) {
      run.counter = p * n + s;
      std::fill(weights.begin(), weights.end(), 0.0);
      for (uint32_t k = bounds[s]; k < bounds[s + 1]; k++) weights[position[list[k]]] = weightOf[list[k]];
      if (int arc = applyWeights(run, weights)) {
        // Subsets without a defined distance have no length to add up.
        if (arc == -1)
          printHooks.print("\nUnrecoverable error during distance-matrix calculation for replicate %u.\n",
                           run.counter + 1);
        rc = 1;
        break;
      }
      double best = 0;
      std::vector<SwapTopology> trees;
      if (int src = searchReplicate(run, trees, &best); src == -1) {
        best = starReplicateLength(run);
      } else if (src != 0) {
        rc = src;
        break;
      }
      sum += best;
      if (isInterruptPending()) rc = 2;
    }
    if (rc != 0) break;
    if (p == 0)
      observed = sum;
    else if (compareScores(sum, observed) > 0)
      greater++;
    sums.push_back(sum);
  }
  endReplicateStatus(run, !sums.empty());
  stampTimer(&stop);
  clearStatusText();
  restoreWeights(run);
  enterOrLeaveInterruptScope(0);
  printLimitedReplicates(run);
  printTimeUsed(&start, &stop, 0, "", print);
  if (sums.empty()) return rc ? rc : 0;
  std::vector<double> sorted = sums;
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return compareScores(a, b) < 0; });
  print("\nResults of partition-homogeneity test:\n\n");
  print("        Sum of       Number of\n");
  print("  tree lengths       replicates\n");
  print("  -----------------------------\n");
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && compareScores(sorted[j], sorted[i]) == 0) j++;
    print("%14s%c%12u\n", formatScore(14, sorted[i]).text, compareScores(sorted[i], observed) == 0 ? '*' : ' ',
          static_cast<unsigned>(j - i));
    i = j;
  }
  print("              * = sum of lengths for original partition\n");
  const uint32_t done = static_cast<uint32_t>(sums.size());
  print("\n   P value = 1 - (%d/%d) = %f\n", static_cast<int>(greater), static_cast<int>(done),
        1.0 - static_cast<double>(greater) / done);
  resetTrees(0, 0);
  return rc == 2 ? 2 : 0;
}

// The constraint names of the permutation test's options (constraints, first, second).
std::string permuteConstraintNames[3];

int permuteNameIndex(const OptionDescriptor *option) {
  if (option && option->name && std::strcmp(option->name, "first") == 0) return 1;
  if (option && option->name && std::strcmp(option->name, "second") == 0) return 2;
  return 0;
}

// What the topology-dependent tests refuse before they start: a T-PTP test without swapping
// (no search could leave the constraint) or without its constraint; a compare-2 test without
// two different constraint trees. 0, or 1 after the error.
int checkTopologyTestOptions(const ResamplingRun &run, int test) {
  const std::string *names = permuteConstraintNames;
  if (test == kPermuteTptp) {
    if (run.search == kReplicateHeuristic && run.settings.kind == kSwapNone)
      return printHooks.error(561, "T-PTP test requires branch-swapping.");
    if (names[0].empty()) return printHooks.error(560, "T-PTP test requires specification of a constraint.");
    return 0;
  }
  if (names[1].empty() || names[2].empty())
    return printHooks.error(562, "You must specify constraint-tree names for both 'First' and 'Second' for the "
                                 "\"compare-2\" test.");
  const ConstraintDefinition *first = findConstraint(names[1].c_str()), *second = findConstraint(names[2].c_str());
  if (first && first == second)
    return printHooks.error(563, "You must specify two different constraint trees for the \"compare-2\" test.");
  for (const ConstraintDefinition *c : {first, second})
    if (c && c->kind == kConstraintConvexity)
      return printHooks.error(755, "Convexity constraints are not allowed for \"compare-2\" permutation test.");
  return 0;
}

// The constraint a permutation-test option names; null (reported) when it is not defined.
const ConstraintDefinition *permuteConstraint(int which, uint32_t ntax) {
  const std::string &name = permuteConstraintNames[which];
  const ConstraintDefinition *c = findConstraint(name.c_str());
  if (!c) {
    printHooks.error(711, "Constraint \"%s\" has not been defined.", name.c_str());
    return nullptr;
  }
  if (c->ntax != ntax) {
    printHooks.error(0, "Constraint \"%s\" was defined for other taxa; define it again.", c->name.c_str());
    return nullptr;
  }
  return c;
}

// The permutation tail probability test: the states of every included variable character
// shuffled among the taxa, each character on its own (identical columns do not move as one),
// and the shortest length of each permuted data set against the real data's.
int runPermutationTest() {
  if (getCriterion() != kParsimonyCriterion)
    return printHooks.error(557, "Permutation tests are only available when optimality criterion is parsimony.");
  int end = parseCommandOptions(kPermuteOptions, ";/", nullptr);
  if (end == 0) return 1;
  if (end < 0) return 0;
  if (end == '/')
    if (int rc = readSearchOptions(searchOptions.permuteSearch == kReplicateBandb); rc <= 0) return rc < 0 ? 1 : 0;
  ResamplingRun run;
  run.method = "permutation test";
  run.search = searchOptions.permuteSearch == 1 ? kReplicateBandb : kReplicateHeuristic;
  if (int rc = beginReplicateRun(run, "Permutation test", false, searchOptions.permuteTest != kPermutePtp)) return rc;
  DataSet *ds = run.dataSet;
  // The topology-dependent tests: the two sides of each difference, as constraint and sense.
  const int test = searchOptions.permuteTest;
  if (test != kPermutePtp && checkTopologyTestOptions(run, test)) return 1;
  const bool converse = searchOptions.permuteConverse != 0;
  const ConstraintDefinition *sides[2] = {nullptr, nullptr};
  bool sideConverse[2] = {false, false};
  if (test == kPermuteTptp) {
    if (!(sides[0] = sides[1] = permuteConstraint(0, run.ntax))) return 1;
    const ConstraintRunContext context{.permutationRun = true,
                                       .converse = searchOptions.enforce && searchOptions.converse,
                                       .swapping = true,
                                       .resampling = false};
    if (checkConverseConstraintOptions(context, sides[0])) return 1;
    // A constraint that every tree keeps leaves no tree for the side that must break it: an
    // error with converse, else the question whether to go on.
    if (int rc = checkConstraintForSearch(*sides[0], converse, classesNeedRootedTrees(getParsimonyData(ds))))
      return rc;
    sideConverse[0] = converse;
    sideConverse[1] = !converse;
  } else if (test == kPermuteCompare2) {
    if (!(sides[0] = permuteConstraint(converse ? 2 : 1, run.ntax)) ||
        !(sides[1] = permuteConstraint(converse ? 1 : 2, run.ntax)))
      return 1;
  }
  ColumnPatternTable *compact = ds->compactColumns;
  if (!compact && !ds->cells) return printHooks.error(0, "The data matrix cannot be permuted.");
  // The characters that are shuffled. In compact storage identical characters share one
  // column: each shuffled character gets a column of its own for the run.
  std::vector<uint32_t> shuffled, sharedColumn;
  for (uint32_t c : run.included) {
    if (ds->charStatus[c] & kCharConstant) continue;
    if (compact && (c >= compact->columnOfChar.size() || compact->columnOfChar[c] >= compact->columns.size())) continue;
    shuffled.push_back(c);
  }
  const uint32_t n = run.ntax;
  std::vector<uint32_t> row(n);
  for (uint32_t t = 0; t < n; t++) row[t] = ds->taxa ? ds->taxa->activeToTaxon[t] : t;
  // The taxa that exchange states: all, or the ingroup (the outgroup keeps its own states).
  std::vector<uint32_t> members;
  const Set *outgroup = ds->taxa ? ds->taxa->outgroupTaxa : nullptr;
  for (uint32_t t = 0; t < n; t++)
    if (!searchOptions.permuteRandomize || !outgroup || !isSetMember(outgroup, row[t])) members.push_back(t);
  const bool noOutgroup = searchOptions.permuteRandomize && members.size() == n;
  const bool ingroupOnly = members.size() < n;
  const size_t columnsBefore = compact ? compact->columns.size() : 0;
  std::vector<std::vector<uint8_t>> ownColumns;
  if (compact) {
    ownColumns.resize(shuffled.size());
    for (size_t k = 0; k < shuffled.size(); k++) {
      const uint32_t column = compact->columnOfChar[shuffled[k]];
      sharedColumn.push_back(column);
      ownColumns[k].assign(compact->columns[column], compact->columns[column] + compact->height);
      compact->columnOfChar[shuffled[k]] = static_cast<uint32_t>(compact->columns.size());
      compact->columns.push_back(ownColumns[k].data());
    }
  }
  auto cell = [&](size_t k, uint32_t t) -> uint8_t & {
    return compact ? ownColumns[k][row[t]] : ds->cells[row[t]][shuffled[k]];
  };
  std::vector<uint8_t> real(shuffled.size() * size_t(n));
  for (size_t k = 0; k < shuffled.size(); k++)
    for (uint32_t t = 0; t < n; t++) real[k * n + t] = cell(k, t);
  uint64_t seed[2];
  seedOfRun(searchOptions.permuteSeed, &seed[0], &seed[1]);
  seedRandomGenerator(&run.rng, seed[0], seed[1]);
  const uint32_t nreps = static_cast<uint32_t>(std::max(0, searchOptions.permuteNreps));
  const PrintFunction print = printHooks.print;
  const char *title = test == kPermuteCompare2 ? "Permutation test of two constrained topologies"
                      : test == kPermuteTptp   ? (converse ? "T-PTP test for nonmonophyly" : "T-PTP test for monophyly")
                                               : "PTP test";
  clearSettingsSummary();
  const PrintFunction summary = appendSettingsSummary;  // the lines reach the settings summary too
  summary("\n%s with %s search:\n", title, kReplicateSearchNames[run.search]);
  changeIndent(2);
  if (test == kPermuteTptp) summary("Testing %s\n", sides[0]->name.c_str());
  if (test == kPermuteCompare2)
    summary("Comparing constraint-trees %s and %s\n", permuteConstraintNames[1].c_str(), permuteConstraintNames[2].c_str());
  summary("Starting seed = %s\n", seedText(seed[0], seed[1]).c_str());
  summary("Number of replicates = %u\n", nreps);
  summary("%s taxa randomized\n", ingroupOnly ? "Only ingroup" : "All");
  printReplicateSearchSettings(run, test != kPermutePtp);
  changeIndent(-2);
  requestBlankLine();

  std::vector<double> lengths;
  std::vector<uint32_t> perm(n);
  int rc = 0;
  TimeStamp start, stop;
  stampTimer(&start);
  enterOrLeaveInterruptScope(1);
  showStatusText("Doing permutation test...");
  const uint32_t sidesPerReplicate = test == kPermuteCompare2 ? 2 : 1;
  startReplicateStatus(run, nreps * sidesPerReplicate, sidesPerReplicate);
  for (uint32_t r = 0; r < nreps && rc == 0; r++) {
    run.counter = r * sidesPerReplicate;
    if (r == 0) {
      if (noOutgroup)
        printHooks.warning(558, "Ingroup-only randomization requested but no outgroup has been defined. All taxa will "
                                "be permuted.");
      // Rooted trees join the ancestor, whose states stay where they are.
      if (run.engine.rootedClasses)
        printHooks.warning(559, "When directed characters are present or an ancestor is included ancestral states are "
                                "not permuted.");
    }
    if (r > 0) {
      for (size_t k = 0; k < shuffled.size(); k++) {
        const uint32_t m = static_cast<uint32_t>(members.size());
        for (uint32_t j = 0; j < m; j++) perm[j] = j;
        for (uint32_t j = m; j > 1; j--) std::swap(perm[j - 1], perm[randomInteger(&run.rng, j)]);
        for (uint32_t j = 0; j < m; j++) cell(k, members[j]) = real[k * n + members[perm[j]]];
      }
      raiseDataChangedLevel(3);
      ParsimonyData *pd = nullptr;
      if (prepareAnalysis(kParsimonyCriterion, 0, false) != 0 || !(pd = getParsimonyData(ds)) ||
          !initSwapEngine(run.engine, selectFitchKernels(), pd->layout, pd->tips.data(), n,
                          getParsimonyLengthOffset(ds, true), true)) {
        rc = 1;
        break;
      }
    }
    // PTP: the shortest length; T-PTP: the first side's shortest length less the second's.
    double value = 0;
    for (int side = 0; side < (test == kPermutePtp ? 1 : 2) && rc == 0; side++) {
      if (sidesPerReplicate > 1) run.counter = r * sidesPerReplicate + static_cast<uint32_t>(side);
      if (test != kPermutePtp) {
        // The side's constraint as a search enforces it (a backbone's taxa, a partition's
        // convexity), kept or broken as the side says.
        run.constraint = sides[side];
        bindConstraintToSwapSettings(*sides[side], run.settings);
        run.settings.converse = sideConverse[side];
      }
      double best = 0;
      std::vector<SwapTopology> trees;
      rc = searchReplicate(run, trees, &best);
      if (rc == -1) {
        rc = 0;
        best = starReplicateLength(run);
      }
      value += side == 0 ? best : -best;
    }
    if (rc != 0) break;
    lengths.push_back(value);
    if (isInterruptPending()) rc = 2;
  }
  endReplicateStatus(run, !lengths.empty());
  // The real states back, whatever happened.
  if (compact) {
    for (size_t k = 0; k < shuffled.size(); k++) compact->columnOfChar[shuffled[k]] = sharedColumn[k];
    compact->columns.resize(columnsBefore);
  } else {
    for (size_t k = 0; k < shuffled.size(); k++)
      for (uint32_t t = 0; t < n; t++) cell(k, t) = real[k * n + t];
  }
  stampTimer(&stop);
  clearStatusText();
  restoreWeights(run);
  enterOrLeaveInterruptScope(0);
  printLimitedReplicates(run);
  printTimeUsed(&start, &stop, 0, "", print);
  if (rc == 1 || lengths.empty()) return rc;
  const double observed = lengths.front();
  std::vector<double> sorted = lengths;
  // Lengths and length differences (negative too) compared as numbers within the tolerance.
  const double tolerance = std::max(getParsimonyTolerance(), 1e-8);
  auto compare = [tolerance](double a, double b) { return std::fabs(a - b) <= tolerance ? 0 : a < b ? -1 : 1; };
  std::sort(sorted.begin(), sorted.end(), [&](double a, double b) { return compare(a, b) < 0; });
  if (test == kPermutePtp) {
    print("\nResults of PTP test:\n\n");
    print("                  Number of\n");
    print("  Tree length    replicates\n");
  } else {
    print(test == kPermuteTptp ? "\nResults of T-PTP test:\n\n" : "\nResults of \"compare-2\" T-PTP test:\n\n");
    print("  Tree length     Number of\n");
    print("   difference**  replicates\n");
  }
  print("  -------------------------\n");
  uint32_t notGreater = 0;
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && compare(sorted[j], sorted[i]) == 0) j++;
    const bool original = compare(sorted[i], observed) == 0;
    // The differences are shown the other way round: shortest violating (or second) less
    // shortest satisfying (or first).
    // PTP shows the scores themselves (negative under implied weights); a difference shows its
    // size as a score would be shown, and its sign.
    const double shown = test == kPermutePtp ? sorted[i] : -sorted[i];
    std::string text;
    if (test == kPermutePtp || isCurrentScoreValid(std::fabs(shown))) {
      text = formatScore(12, test == kPermutePtp ? shown : std::fabs(shown)).text;
    } else {
      text = formatScoreForCriterion(kCurrentCriterionCode, 12, -1, std::fabs(shown)).text;
    }
    if (test != kPermutePtp && compare(shown, 0) < 0) text.insert(text.find_first_not_of(' '), 1, '-');
    print("%13s%c%13d\n", text.c_str(), original ? '*' : ' ', static_cast<int>(j - i));
    if (compare(sorted[i], observed) <= 0) notGreater += static_cast<uint32_t>(j - i);
    i = j;
  }
  if (test == kPermutePtp) {
    print("          * = length for original (unpermuted) data\n");
  } else {
    print("          * = length difference for original (unpermuted) data\n");
    if (test == kPermuteTptp)
      print("         ** = \blength of shortest tree %scompatible with constraints minus length of shortest tree "
            "%scompatible with constraints\n",
            converse ? "" : "not ", converse ? "not " : "");
    else
      print("         ** = \blength of shortest tree compatible with constraint tree \"%s\" minus length of shortest "
            "tree compatible with constraint tree \"%s\"\n",
            sides[1]->name.c_str(), sides[0]->name.c_str());
  }
  print("\n  P = %f\n", static_cast<double>(notGreater) / static_cast<double>(lengths.size()));
  resetTrees(0, 0);
  return rc;
}

} // namespace

int bootstrapCommand() { return runResampling(false); }
int jackknifeCommand() { return runResampling(true); }
int homPartCommand() { return runHomogeneityTest(); }
int permuteCommand() { return runPermutationTest(); }

int permuteConstraintOptionHandler(int operation, OptionDescriptor *option, void *place) {
  std::string &name = permuteConstraintNames[permuteNameIndex(option)];
  if (operation == OptionParse) {
    char token[256];
    if (readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0) return 1;
    if (!findConstraint(token)) return printHooks.error(711, "Constraint \"%s\" has not been defined.", token);
    name = token;
    return 0;
  }
  if (operation == OptionValueText && place != nullptr) {
    *static_cast<std::string *>(place) = name.empty() ? "(none)" : name.c_str();
    return 0;
  }
  if (operation == OptionReset) name.clear();
  return 0;
}
