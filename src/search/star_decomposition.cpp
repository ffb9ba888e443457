// The starDecomp command: from the star tree of all taxa, the pair of the hub's children whose
// joining gives the best tree under the current criterion is joined, again and again, until the
// tree is resolved (an unrooted tree to three children at the hub, a rooted one to two).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "distance/distance_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "search/criterion.h"
#include "search/distance_search.h"
#include "search/likelihood_search.h"
#include "search/parsimony_search_setup.h"
#include "search/search_commands.h"
#include "search/services.h"
#include "search/tree_evaluation.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr uint32_t kMaxStarTaxa = 2344;

// The tree being resolved: the joins made so far (node n + s is join s) and the nodes that hang
// from the hub.
struct StarTree {
  uint32_t ntax = 0;
  bool rooted = false;
  std::vector<std::pair<uint32_t, uint32_t>> joins;
  std::vector<uint32_t> hub;
};

// Builds the star tree with child i of the hub joined to child j (none when i == j) into tree.
void buildStarTree(const StarTree &star, uint32_t i, uint32_t j, Tree *tree) {
  const uint32_t n = star.ntax;
  resetTree(tree, n);
  auto node = [&](uint32_t number) { return number < n ? &tree->tips[number] : &tree->nodes[number + 1]; };
  uint32_t next = n;
  for (const auto &[a, b] : star.joins) {
    TreeNode *u = node(next++);
    appendChild(u, node(a));
    appendChild(u, node(b));
  }
  TreeNode *joined = nullptr;
  if (i != j) {
    joined = node(next++);
    appendChild(joined, node(star.hub[j]));
    appendChild(joined, node(star.hub[i]));
  }
  TreeNode *hub = node(next);
  for (size_t k = 0; k < star.hub.size(); k++) {
    if (i != j && (k == i || k == j)) {
      if (k == j) appendChild(hub, joined);
      continue;
    }
    appendChild(hub, node(star.hub[k]));
  }
  for (uint32_t s = 0; s < 2 * n + 1; s++) tree->nodes[s].length = 0.0;
  TreeNode *basal = &tree->nodes[0];
  basal->firstChild = hub;
  hub->parent = basal;
  hub->nextSibling = nullptr;
  tree->root = basal;
  tree->tipCount = n;
  tree->flags &= ~(kTreeListsValid | kTreeSetsValid);
  tree->flags |= kTreeRooted;
  if (!star.rooted) unrootTree(tree, &tree->tips[0], true);
  exchangeBasalStateSets(tree);
}

// The search; 0, 1 after an error, 2 when interrupted. The best tree is left in tree.
int starDecompositionSearch(DataSet *ds, StarTree &star, Tree *tree, ProgressMeter *meter, bool *ties, double *best) {
  const bool randomTies = distanceOptions.starBreakTies == 1;
  RandomGenerator generator{};
  if (randomTies) {
    uint64_t seed[2];
    seedFromParts(distanceOptions.starTieSeed[0], distanceOptions.starTieSeed[1], distanceOptions.starTieSeed[2],
                  distanceOptions.starTieSeed[3], &seed[0], &seed[1]);
    seedRandomGenerator(&generator, seed[0], seed[1]);
  }
  *best = 1e37;
  // A rooted tree is resolved down to two children at the hub, an unrooted one to three.
  while (star.hub.size() + (star.rooted ? 1 : 0) > 3) {
    const auto c = static_cast<uint32_t>(star.hub.size());
    double stepBest = 1e37;
    uint32_t bestI = 1, bestJ = 0, tieCount = 0;
    // Among four children of an unrooted hub each of the three resolutions pairs the first one.
    const bool firstOnly = !star.rooted && c == 4;
    for (uint32_t i = 1; i < c; i++)
      for (uint32_t j = 0; j < (firstOnly ? 1 : i); j++) {
        buildStarTree(star, i, j, tree);
        double score = 1e37;
        const int rc = scoreTreeUnderCriterion(tree, ds, &score);
        if (advanceProgress(meter) == 2 || isInterruptPending()) return 2;
        if (rc != 0) continue;
        const int cmp = stepBest >= 1e37 ? -1 : compareScores(score, stepBest);
        if (cmp < 0) {
          stepBest = score;
          bestI = i;
          bestJ = j;
          tieCount = 1;
        } else if (cmp == 0) {
          tieCount++;
          if (randomTies && randomOneInN(&generator, tieCount)) {
            stepBest = score;
            bestI = i;
            bestJ = j;
          }
        }
      }
    if (stepBest >= 1e37) return printHooks.error(0, "No tree of the star decomposition could be scored.");
    if (tieCount > 1) *ties = true;
    star.joins.emplace_back(star.hub[bestJ], star.hub[bestI]);
    star.hub[bestJ] = star.ntax + static_cast<uint32_t>(star.joins.size()) - 1;
    star.hub.erase(star.hub.begin() + bestI);
    *best = stepBest;
  }
  buildStarTree(star, 0, 0, tree);
  // Under distances the tree found is fitted again: its score label (%SD, k) is read from the
  // lengths of the tree last fitted, which was the last candidate tried.
  if ((*best >= 1e37 || getCriterion() == kDistanceCriterion) && scoreTreeUnderCriterion(tree, ds, best) != 0) return 1;
  return 0;
}

void printStarSettings(bool rooted) {
  clearSettingsSummary();
  const PrintFunction print = appendSettingsSummary;
  print("\nStar-decomposition search settings:\n");
  changeIndent(2);
  printCriterionSettings(print);
  print("Ties (if encountered) will be broken ");
  if (distanceOptions.starBreakTies == 1) {
    uint64_t seed[2];
    seedFromParts(distanceOptions.starTieSeed[0], distanceOptions.starTieSeed[1], distanceOptions.starTieSeed[2],
                  distanceOptions.starTieSeed[3], &seed[0], &seed[1]);
    print("randomly; initial seed = %s\n", seedText(seed[0], seed[1]).c_str());
  } else {
    print("systematically\n");
  }
  print("Trees are %s\n", rooted ? "rooted" : "unrooted");
  changeIndent(-2);
  requestBlankLine();
}

} // namespace

int starDecompCommand() {
  if (requireMinTaxa(2, "Star-decomposition search", nullptr) != 0) return 1;
  DataSet *active = getActiveDataSet();
  if (active && active->activeTaxonCount > kMaxStarTaxa)
    return printHooks.error(555, "Limit of %d taxa exceeded for star decomposition.", kMaxStarTaxa);
  const int parsed = parseCommandOptions(kStarDecompOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  if (distanceOptions.starBreakTies == 1) fillNondeterministicSeed(&distanceOptions.starTieSeed[0], 2147483647u);
  DataSet *ds = nullptr;
  const int criterion = getCriterion();
  int rc = criterion == kDistanceCriterion     ? prepareDistanceSearch(&ds)
           : criterion == kLikelihoodCriterion ? prepareLikelihoodSearch("Star-decomposition searches", &ds)
                                               : prepareParsimonySearch("Star-decomposition searches", &ds, true);
  if (rc != 0) return rc;
  StarTree star;
  star.ntax = ds->activeTaxonCount;
  star.rooted = criterionNeedsRootedTrees();
  if (!star.rooted && star.ntax < 3) return printHooks.error(0, "Star decomposition of unrooted trees needs three taxa.");
  for (uint32_t t = 0; t < star.ntax; t++) star.hub.push_back(t);
  printStarSettings(star.rooted);
  TimeStamp start;
  stampTimer(&start);
  const double n = star.ntax;
  ProgressMeter *meter =
      newProgress(static_cast<uint32_t>(std::max(1.0, std::floor((n + 1) * n * (n - 1) / 6 - 7 + 0.5))), 0,
                  "Star-decomposition search");
  const int previousLevel = setStopConfirmLevel(1);
  Tree *tree = getWorkingTree();
  bool ties = false;
  double best = 1e37;
  rc = tree ? starDecompositionSearch(ds, star, tree, meter, &ties, &best) : 1;
  setStopConfirmLevel(previousLevel);
  freeProgress(meter);
  if (rc == 2) {
    printHooks.print("\nStar-decomposition search aborted\n");
    return 2;
  }
  if (rc != 0) return rc;
  resetTrees(0, 0);
  TreeBuffer *main = getTreeBuffer(nullptr);
  if (!main && createDataSetTreeBuffer(ds, star.ntax, 1, false) != 0) return 1;
  setTreesRooted(getTreeBuffer(nullptr), star.rooted);
  if (addTreeToBuffer(tree, nullptr, false) <= 0) return 1;
  setTreeScore(getTreeBuffer(nullptr), 0, best);
  resetTreeLists();
  setTreeSource(kSourceStarDecomposition);
  setTreesSaved(false);
  printHooks.print("Tree found by star-decomposition search stored in tree buffer\n");
  printHooks.print("Tree score = %s\n", formatBestScore(best).text);
  if (ties) printHooks.print("Note: \bTies were encountered; star-decomposition tree may not be unique\n");
  TimeStamp end;
  stampTimer(&end);
  printTimeUsed(&start, &end, 0, "", nullptr);
  beepOnNotify();
  return 0;
}
