// The randTrees command: scores of trees drawn equiprobably from all binary trees on the
// active taxa, gathered into a frequency distribution (and optionally a file of every
// score). The trees in memory are not touched.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/ancestral_states.h"
#include "data/data_set.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "search/criterion.h"
#include "search/frequency_distribution.h"
#include "search/parsimony_search_setup.h"
#include "search/search_commands.h"
#include "search/search_options.h"
#include "search/services.h"
#include "search/tree_evaluation.h"
#include "trees/tree.h"
#include "trees/tree_generation.h"
#include "trees/tree_options.h"

namespace {


// A score as printed in the score file: no padding.
std::string plainScore(double score) {
  std::string text = formatScore(0, score).text;
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

} // namespace

int randTreesCommand() {
  // The file names, the replace flag and saveFD hold for one command only.
  if (ensurePathBuffer(&treeOptions.randScoreFile, "") != 0 || ensurePathBuffer(&searchOptions.fdFile, "") != 0)
    return 1;
  searchOptions.fdSaveToFile = 0;
  treeOptions.randSaveFD = 0;
  interpOptions.replace = 0;
  OptionSettingsSnapshot settings(kRandTreesOptions);
  int parsed = parseCommandOptions(kRandTreesOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;  // a listing: the parser has put the values back
  // tseed is another name for seed.
  if (treeOptions.randTseed[0] || treeOptions.randTseed[1] || treeOptions.randTseed[2] || treeOptions.randTseed[3]) {
    std::copy(treeOptions.randTseed, treeOptions.randTseed + 4, treeOptions.randSeed);
    std::fill(treeOptions.randTseed, treeOptions.randTseed + 4, 0u);
  }
  const bool barChart = treeOptions.randFdType == 1;
  const bool integral = !isScoreRealValued();
  if (!(integral && barChart) && searchOptions.fdClasses <= 1)
    return printHooks.error(539, "The number of classes for the tree-score frequency distribution must be greater than 1.");
  const std::string fdPath = searchOptions.fdFile[0] ? getDistributionFileName(searchOptions.fdFile) : "";
  const std::string scorePath = treeOptions.randScoreFile;
  DataSet *ds = nullptr;
  // Each tree is scored under the current criterion: distances, or parsimony with threshold
  // and implied-weights scores too.
  if (int rc = prepareCriterionSearch("Random-tree evaluations", &ds)) return rc;
  const bool distance = getCriterion() != kParsimonyCriterion;  // scored whole, without the parsimony data
  const ParsimonyData *pd = distance ? nullptr : getParsimonyData(ds);
  // An included ancestor joins the root: the trees are rooted, and so are their limits.
  const bool ancestorIncluded = pd && pd->undirectedAncestor;
  const bool rooted = criterionNeedsRootedTrees();
  if (pd && computeMinMaxLengthsOver(ds, nullptr, rooted) != 0)
    return printHooks.error(0, "The minimum and maximum tree lengths could not be computed.");
  const uint32_t n = ds->activeTaxonCount;
  const uint32_t nreps = static_cast<uint32_t>(std::max(0, treeOptions.randNreps));
  OwnedTree tree(newTree(n, 0, true));
  if (!tree) return printHooks.error(0, "Memory allocation failed while preparing the evaluation.");
  OutputFileWriter *scoreFile = nullptr;
  if (!scorePath.empty()) {
    scoreFile = openOutputFileWriter(scorePath.c_str(), interpOptions.replace, 0);
    if (!scoreFile) return 1;
  }
  settings.keep();  // the evaluation runs: the options given stay

  uint64_t seed[2];
  seedOfRun(treeOptions.randSeed, &seed[0], &seed[1]);
  RandomGenerator rng;
  seedRandomGenerator(&rng, seed[0], seed[1]);
  const PrintFunction print = printHooks.print;
  print("\nEvaluating %u trees sampled equiprobably from the set of all possible trees\n\n", nreps);
  changeIndent(2);
  if (ancestorIncluded) print("Ancestor \"%s\" included in analysis\n", getCurrentAncStatesName());
  print("Trees are %s\n", rooted ? "rooted" : "unrooted");
  print("Starting seed = %s\n", seedText(seed[0], seed[1]).c_str());
  printCriterionSettings(print);
  changeIndent(-2);

  std::vector<double> scores;
  int rc = 0;
  TimeStamp start, stop;
  stampTimer(&start);
  enterOrLeaveInterruptScope(1);
  std::unique_ptr<ProgressMeter, int (*)(ProgressMeter *)> meter(newProgress(nreps, 0, "Evaluating random trees"),
                                                                 freeProgress);
  OutputFileWriter *previous = scoreFile ? setCurrentOutputWriter(scoreFile) : nullptr;
  for (uint32_t k = 0; k < nreps; k++) {
    buildRandomTree(tree.get(), n, rooted, &rng);
    double score = 0.0;
    if (scoreTreeUnderCriterion(tree.get(), ds, &score) != 0) {
      // A tree whose scoring the user stopped is not counted; the trees done so far stand.
      if (!isInterruptPending()) rc = 1;
      break;
    }
    scores.push_back(score);
    if (scoreFile) writeOutputFileFormatted("%u\t%s\n", k + 1, plainScore(score).c_str());
    if (advanceProgress(meter.get()) != 0 || isInterruptPending()) break;
  }
  meter.reset();
  if (scoreFile) setCurrentOutputWriter(previous == scoreFile ? nullptr : previous);
  enterOrLeaveInterruptScope(0);
  stampTimer(&stop);
  // A failed run leaves the score file as it was before (an appended one too).
  rc = closeOrDiscardOutputFileWriter(scoreFile, rc);
  if (rc != 0) return rc;
  const uint32_t done = static_cast<uint32_t>(scores.size());
  if (done < nreps) print("  Evaluation aborted after %d %s\n", static_cast<int>(done), done == 1 ? "tree" : "trees");
  printTimeUsed(&start, &stop, 2, " for tree-score evaluation", print);
  if (!scorePath.empty()) print("\nTree scores written to file: %s\n", scorePath.c_str());

  FrequencyDistribution dist = makeRawDistribution();
  if (integral && barChart) {
    // Bins from the least to the greatest possible length, widened to every score seen.
    double low = pd ? pd->fitMinimumSum : 0.0, high = pd ? pd->maxLengthSum : 0.0;
    for (double s : scores) {
      low = std::min(low, s);
      high = std::max(high, s);
    }
    dist = makeIntegerScoreDistribution(std::floor(low), std::ceil(high));
  }
  for (double s : scores) addScoreToDistribution(dist, s);
  char title[96];
  std::snprintf(title, sizeof title, "\nFrequency distribution of %s of %d random trees:",
                getCriterion() == kParsimonyCriterion ? "lengths" : "scores", static_cast<int>(done));
  if (printFrequencyDistribution(dist, title, true, searchOptions.fdClasses, fdPath) == 1) return 1;
  return 0;
}
