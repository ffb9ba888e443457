// The KH, SH and AU tests of lscores: bootstrap scores of every tree (RELL: the replicate's
// pattern weights times each tree's pattern log likelihoods; otherwise each tree scored again
// on the replicate), the pair weights of the weighted tests, the multiscale bootstrap and the
// fit of the AU test, and the table of P values.
#include "likelihood/tree_topology_tests.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "core/console_writer.h"
#include "core/distributions.h"
#include "core/integer_set.h"
#include "core/praxis.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/pattern_resampling.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_score_cache.h"

namespace {

// About 2.2e-16. The observed and resampled statistics are compared against this margin, so that
// rounding alone cannot decide a count.
constexpr double kEpsilon = 0x1p-52;  // differences at or below this are ties
constexpr int kScaleCount = 10;
// The order matters: 1.0 must stay first, because auMultiscaleBootstrap keeps the scores of index
// 0 for the KH and SH tests. The other scales lie on both sides of 1.0, which auPValue needs to
// fit its curve.
constexpr double kScales[kScaleCount] = {1.0, 0.5, 0.6, 0.7, 0.8, 0.9, 1.1, 1.2, 1.3, 1.4};
// A proportion of 0 or 1 has an infinite normal quantile, so scales whose proportion is not
// strictly between these limits are left out of the fit.
constexpr double kLowestProportion = 1e-10, kHighestProportion = 0.9999999999;
// "~0" and "~1": the AU test could not fit its curve.
constexpr double kAUNearZero = -2.0, kAUNearOne = 2.0;

// What a bootstrap run needs: the analysis, the data and the trees to score.
struct BootstrapJob {
  // The job holds references and borrowed pointers, so everything it names must outlive it;
  // runTopologyTests keeps them all on its stack or receives them from its caller.
  LikelihoodContext &context;
  // Working tree that each stored tree is loaded into when replicates are scored in full; its
  // earlier contents are lost.
  Tree *tree;
  DataSet *dataSet;
  const TopologyTestInput &input;
  const TopologyTestSettings &settings;
  PatternResampling &resampling;
  RandomGenerator &rng;
  ProgressMeter *meter;
};

// Two -ln L are the same score when they differ by less than the relative tolerance of the
// likelihood comparisons (the branch-length tolerance of the precision in force).
bool sameScore(double a, double b, double tolerance) { return std::fabs(a - b) < b * tolerance; }

// Scores every tree on B replicates of `draws` characters; with countBest each replicate's
// best trees share one, added to shares; with out the scores go there (trees x replicates).
// 0, 1 on failure, 2 interrupted.
int bootstrapTreeScores(BootstrapJob &job, uint32_t draws, bool countBest, std::vector<double> *shares,
                        std::vector<std::vector<double>> *out) {
  const size_t trees = job.input.scores.size();
  const int32_t replicates = job.settings.replicates;
  const uint32_t patterns = static_cast<uint32_t>(job.input.patternLnL.empty() ? 0 : job.input.patternLnL[0].size());
  // Set on every call because one PatternResampling serves all the scales of the AU test in turn.
  job.resampling.draws = draws;
  std::vector<double> weights, scores(trees);
  if (out) out->assign(trees, std::vector<double>(static_cast<size_t>(replicates)));
  int rc = 0;
  for (int32_t b = 0; b < replicates && rc == 0; ++b) {
    // Drawn once per replicate, outside the loops over trees, so that all trees are scored on the
    // same resampled characters. The tests use differences between trees within a replicate, which
    // would mean nothing if each tree had its own draw.
    drawReplicatePatternWeights(job.resampling, &job.rng, weights);
    if (job.settings.rell) {
      for (size_t t = 0; t < trees && rc == 0; ++t) {
        const std::vector<double> &lnL = job.input.patternLnL[t];
        double sum = 0.0;
        for (uint32_t p = 0; p < patterns && p < weights.size(); ++p)
          if (weights[p] > 0) sum += weights[p] * lnL[p];
        // The pattern values are ln L while scores are -ln L, hence the sign change: from here on
        // the lowest score is the best.
        scores[t] = -sum;
        if (advanceProgress(job.meter) == 2) rc = 2;
      }
    } else {
      // A replicate the engine could not be prepared for may have its weights in place
      // already: the data's own come back on every path.
      if (applyReplicatePatternWeights(job.resampling, weights, job.dataSet) > 0) rc = 1;
      for (size_t t = 0; t < trees && rc == 0; ++t) {
        // Loaded afresh for every replicate, since scoring optimises the branch lengths in place
        // and the next replicate must start from the stored tree, not from where the last one
        // ended.
        loadTreeFromBuffer(getTreeBuffer(nullptr), job.input.treeNumbers[t], job.tree);
        scores[t] = scoreTreeByLikelihood(job.context, job.tree, kNoLikelihoodScore);
        // Tested before the score, because a scoring that the user stopped also returns the
        // no-score value and would otherwise be reported as a failure (1) instead of an interrupt
        // (2).
        if (isInterruptPending()) rc = 2;
        else if (scores[t] == kNoLikelihoodScore) rc = 1;
        else if (advanceProgress(job.meter) == 2) rc = 2;
      }
      // Runs after a failure or an interrupt too, so the data do not keep a replicate's weights.
      // Its own failure is reported only when nothing went wrong earlier, which keeps the first
      // cause in rc.
      if (restoreOriginalPatternWeights(job.resampling, job.dataSet) != 0 && rc == 0) rc = 1;
    }
    // Leaves before a partly scored replicate can reach shares or out.
    if (rc != 0) break;
    if (isInterruptPending()) return 2;
    if (countBest && shares) {
      // Ties are counted first and the replicate is then divided among them: with three trees tied
      // for best each gets 1/3, so the shares still add up to one per replicate and the
      // proportions of all trees to 1.
      const double best = *std::min_element(scores.begin(), scores.end());
      uint32_t tied = 0;
      for (double s : scores) tied += sameScore(s, best, job.context.branchLengthTolerance) ? 1 : 0;
      for (size_t t = 0; t < trees; ++t)
        if (sameScore(scores[t], best, job.context.branchLengthTolerance)) (*shares)[t] += 1.0 / tied;
    }
    if (out)
      for (size_t t = 0; t < trees; ++t) (*out)[t][static_cast<size_t>(b)] = scores[t];
  }
  return rc;
}

// Each tree's bootstrap scores less their mean.
void centreScores(std::vector<std::vector<double>> &scores) {
  // Taking off each tree's own mean puts the replicates under the null hypothesis that the trees
  // are equally good, leaving only the sampling variation: 10, 12, 14 become -2, 0, 2.
  for (std::vector<double> &row : scores) {
    double mean = 0.0;
    for (double s : row) mean += s;
    mean /= static_cast<double>(row.size());
    for (double &s : row) s -= mean;
  }
}

// The AU objective for the minimiser: (v, c) and the points to fit.
struct AUFit {
  // Borrowed from the arguments of auPValue, which outlive the minimisation.
  const std::vector<double> *proportions;
  const std::vector<double> *scales;
  int32_t replicates;
};

// Bridges the minimiser's callback form to auFitObjective: point holds v then c, and data must be
// the AUFit that auPValue passed to the minimiser.
double auObjective(double *point, void *data) {
  const AUFit &fit = *static_cast<const AUFit *>(data);
  return auFitObjective(point[0], point[1], *fit.proportions, *fit.scales, fit.replicates);
}

// The multiscale bootstrap: the proportion of replicates in which each tree is best, at each
// scale; the scores of the first scale (1.0) go to scoresAtOne. 0, 1 or 2.
int auMultiscaleBootstrap(BootstrapJob &job, uint32_t characters, std::vector<std::vector<double>> &proportions,
                          std::vector<double> &scales, std::vector<std::vector<double>> &scoresAtOne) {
  const size_t trees = job.input.scores.size();
  proportions.assign(trees, std::vector<double>(kScaleCount, 0.0));
  scales.assign(kScaleCount, 1.0);
  // One step per tree, replicate and scale, matching the advances in bootstrapTreeScores: 1000
  // replicates of 5 trees make 50000 steps.
  restartProgress(job.meter, static_cast<uint32_t>(job.settings.replicates) * kScaleCount * static_cast<uint32_t>(trees),
                  "Bootstrap resampling for topology tests");
  for (int k = 0; k < kScaleCount; ++k) {
    // Rounds half up to whole characters: 1001 characters at scale 0.5 give 500.5, so 501 are
    // drawn.
    const uint32_t draws = static_cast<uint32_t>(std::floor(characters * kScales[k] + 0.5));
    // The fit needs the scale really used, not the nominal one: 501 of 1001 is 0.5005. At the
    // nominal scale 1.0 the ratio is exactly 1.0, which auPValue relies on when it looks for that
    // scale by equality.
    scales[k] = characters > 0 ? static_cast<double>(draws) / characters : kScales[k];
    std::vector<double> shares(trees, 0.0);
    // Only the full-size replicates keep their scores, so that the KH and SH tests can use them
    // without a second bootstrap.
    int rc = bootstrapTreeScores(job, draws, true, &shares, k == 0 ? &scoresAtOne : nullptr);
    if (rc != 0) return rc;
    for (size_t t = 0; t < trees; ++t) proportions[t][k] = shares[t] / job.settings.replicates;
  }
  return 0;
}

// One P column of 8 characters and its marker; true when the marker is printed.
bool printTestPValue(int32_t replicates, double p) {
  if (replicates > 0) {
    // Values outside 0 to 1 are the markers auPValue returns when it has no fitted curve, not
    // probabilities.
    if (p < 0) printHooks.print("%8s", "~0");
    else if (p > 1) printHooks.print("%8s", "~1");
    else {
      // Shows no more digits than the replicates can resolve: 1000 replicates give 3 decimals, 500
      // also give 3 (log10 is 2.7, rounded up), and above 10000 it stays at 4.
      const int decimals = std::min(static_cast<int>(std::ceil(std::log10(static_cast<double>(replicates)))), 4);
      printHooks.print("%8.*f", decimals, p);
    }
  } else if (p >= 5e-5) {
    // Replicates of 0 mean a P from the normal test, printed to four decimals. Below 5e-5 that
    // would round to 0.0000, so the text form is used instead.
    printHooks.print("%8.4f", p);
  } else {
    printHooks.print("%8s", " <0.0001");
  }
  // Judged on the unrounded value, so 0.0496 printed as 0.050 still gets its star. The "~0" marker
  // is negative and is starred as well.
  const bool marked = p < 0.05;
  printHooks.print("%c", marked ? '*' : ' ');
  return marked;
}

void printHeading(const TopologyTestSettings &s, bool bootstrap) {
  printHooks.print("\nTest(s) for significance of likelihood-score differences:\n");
  changeIndent(2);
  printHooks.print("\nTest(s) performed:\n");
  const char *method = s.rell ? "RELL bootstrap" : "bootstrap with full optimization";
  if (s.kh != kKHNone)
    printHooks.print("  KH: Kishino-Hasegawa test using %s, %s-tailed test\n",
                     s.kh == kKHNormal ? "normal approximation" : method, s.twoTailed ? "two" : "one");
  if (s.sh) printHooks.print("  SH: Shimodaira-Hasegawa test using %s (one-tailed test)\n", method);
  if (s.au) printHooks.print("  AU: Shimodaira Approximately Unbiased test\n");
  printHooks.print("Valu\bes for KH/SH/AU tests are P values for null hypothesis of no difference between trees\n");
  // The normal-approximation KH test draws nothing, so replicates and seed are shown only when
  // some test resamples.
  if (bootstrap) {
    printHooks.print("Number of bootstrap replicates = %d\n", s.replicates);
    printHooks.print("Starting seed = %s\n", seedText(s.seedA, s.seedB).c_str());
  }
  changeIndent(-2);
}

int printTable(const TopologyTestInput &in, const TopologyTestSettings &s, const std::vector<size_t> &order,
               size_t best, const std::vector<TopologyTestResult> &results) {
  const bool khBoot = s.kh == kKHBootstrap;
  // Width 63 is the 36 characters of the fixed columns plus three columns of 9, which right-aligns
  // this caption over s.d., T and P.
  if (s.kh == kKHNormal) printHooks.print("\n%63s", "-------- KH-test -------");
  std::string heading = "    Tree         -ln L    Diff -ln L";
  char text[64];
  // Each format must consume exactly three strings; tests with fewer columns pass empty ones for
  // the rest.
  auto add = [&](const char *fmt, const char *a, const char *b, const char *c) {
    std::snprintf(text, sizeof text, fmt, a, b, c);
    heading += text;
  };
  if (s.kh == kKHNormal) add("%9s%9s%9s", "s.d.", "T", "P ");
  // A P column is 8 characters and its marker, so headings are 9 wide and end in a space that
  // stands over the marker.
  if (khBoot) add("%9s%9s%s", "KH ", "wtd-KH ", "");
  if (s.sh) add("%9s%9s%s", "SH ", "wtd-SH ", "");
  if (s.au) add("%9s%s%s", "AU ", "", "");
  printHooks.print("\n%s\n", heading.c_str());
  printDashedRule(static_cast<int>(heading.size()), 0);
  bool marked = false;
  for (size_t i : order) {
    if (isInterruptPending()) return 2;
    printHooks.print("%8d%14.5f", static_cast<int>(in.treeNumbers[i]), in.scores[i]);
    // The other trees are compared with this one, so it has no P values of its own and its row
    // ends here.
    if (i == best) {
      printHooks.print("%14s\n", "(best)");
      continue;
    }
    const TopologyTestResult &r = results[i];
    // Shows the scores as given, not the tied ones the tests compare, so a tree can show a small
    // difference here and still have a bootstrap KH P of 1.
    printHooks.print("%14.5f", in.scores[i] - in.scores[best]);
    if (s.kh == kKHNormal) {
      printHooks.print("%9.3f%9.3f", r.khSd, r.khT);
      // The |= evaluates the call every time. Rewriting these lines with || would skip the
      // printing of later columns once one P had been marked.
      marked |= printTestPValue(0, r.khP);
    }
    if (khBoot) {
      marked |= printTestPValue(s.replicates, r.khP);
      marked |= printTestPValue(s.replicates, r.khWeightedP);
    }
    if (s.sh) {
      marked |= printTestPValue(s.replicates, r.shP);
      marked |= printTestPValue(s.replicates, r.shWeightedP);
    }
    if (s.au) marked |= printTestPValue(s.replicates, r.auP);
    printHooks.print("\n");
  }
  if (marked) printHooks.print("  * \bP < 0.05\n");
  return 0;
}

// The included characters of the data (the bootstrap sample size).
uint32_t characterCount(const PatternResampling &resampling) {
  return static_cast<uint32_t>(resampling.characterPattern.size());
}

} // namespace

// The weight of a pair is one over the standard deviation of its score difference across
// replicates, so a steady difference counts for more than an erratic one. The rows must be centred
// already, since no mean is subtracted here. The matrix is symmetric with zeros on the diagonal.
std::vector<std::vector<double>> pairWeightsFromCentredScores(const std::vector<std::vector<double>> &centred) {
  const size_t trees = centred.size();
  std::vector<std::vector<double>> w(trees, std::vector<double>(trees, 0.0));
  for (size_t a = 0; a < trees; ++a)
    for (size_t b = 0; b < a; ++b) {
      const size_t reps = centred[a].size();
      double sum = 0.0;
      for (size_t r = 0; r < reps; ++r) {
        const double d = centred[a][r] - centred[b][r];
        sum += d * d;
      }
      const double denominator = reps > 1 ? static_cast<double>(reps - 1) : 1.0;
      // The added 1 keeps the weight finite when two trees score alike in every replicate. For
      // differences 1, -1 and 0 the sum is 2, giving 1/sqrt(3/2), about 0.816.
      w[a][b] = w[b][a] = 1.0 / std::sqrt((sum + 1.0) / denominator);
    }
  return w;
}

double maxWeightedScoreDifference(size_t i, const std::vector<double> &scores,
                                  const std::vector<std::vector<double>> &weights) {
  // Starting from 0 means a tree that no other beats gets 0, not a negative value. Scores are -ln
  // L, so a positive difference means tree i is the worse: for 105 against 100 and 103, with
  // weights 0.5 and 1, the result is max(2.5, 2) = 2.5.
  double largest = 0.0;
  for (size_t k = 0; k < scores.size(); ++k)
    if (k != i) largest = std::max(largest, (scores[i] - scores[k]) * weights[i][k]);
  return largest;
}

void khNormalTest(const std::vector<double> &bestLnL, const std::vector<double> &treeLnL, const double *weights,
                  double scoreDifference, bool twoTailed, TopologyTestResult &result) {
  // The sample size is the sum of the pattern weights, the characters that the patterns stand for,
  // not the number of patterns.
  double n = 0.0;
  for (size_t p = 0; p < bestLnL.size(); ++p) n += weights[p];
  // These values stand, meaning no evidence of a difference, when the early returns below find too
  // few characters or no variation to test.
  result.khSd = 0.0;
  result.khT = 0.0;
  result.khP = 1.0;
  if (n <= 1.0) return;
  // Mean difference per character. It comes from the caller's score difference, which is 0 for a
  // tree tied with the best, and not from summing the pattern values.
  const double d = scoreDifference / n;
  double variance = 0.0;
  for (size_t p = 0; p < bestLnL.size(); ++p) {
    if (weights[p] <= 0) continue;
    const double x = bestLnL[p] - treeLnL[p] - d;
    variance += weights[p] * x * x;
  }
  variance /= n - 1.0;
  // Guards the division below: trees whose patterns all differ by the same amount have no variance
  // to measure the difference against.
  if (variance / n <= kEpsilon) return;
  result.khT = d / std::sqrt(variance / n);
  double p = studentTPValue(static_cast<uint32_t>(std::lround(n - 1.0)), result.khT);
  if (!twoTailed) p /= 2.0;
  result.khP = p;
  // Standard deviation of the total difference, on the scale of the printed scores. With n = 1000,
  // a difference of 5 and variance 0.04 it is sqrt(40), about 6.32, and T is 5/6.32, about 0.79,
  // the same as the per-character ratio above.
  result.khSd = std::sqrt(n * variance);
}

// Weighted least squares of the curve v*sqrt(r) + c/sqrt(r) through the normal quantiles of the
// proportions at each scale r. If every proportion is skipped the sum is 0 for any v and c.
double auFitObjective(double v, double c, const std::vector<double> &proportions, const std::vector<double> &scales,
                      int32_t replicates) {
  double sum = 0.0;
  for (size_t k = 0; k < proportions.size(); ++k) {
    const double bp = proportions[k];
    if (!(bp > kLowestProportion && bp < kHighestProportion)) continue;
    const double z = normalQuantile(bp), zUpper = normalQuantile(1.0 - bp);
    const double phi = normalDensity(z);
    const double r = scales[k];
    const double residual = v * std::sqrt(r) + c / std::sqrt(r) - zUpper;
    // The weight is the inverse of the approximate sampling variance of the quantile, so scales
    // with proportions near 0 or 1 pull less: with 1000 replicates a proportion of 0.5 weighs
    // about 637, one of 0.01 about 72.
    sum += replicates * phi * phi / (bp * (1.0 - bp)) * residual * residual;
  }
  return sum;
}

double auPValue(const std::vector<double> &proportions, const std::vector<double> &scales, int32_t replicates) {
  // The size serves as "not found" until scale 1.0 is met.
  size_t one = proportions.size();
  int droppedBelow = 0, droppedAbove = 0;
  for (size_t k = 0; k < proportions.size(); ++k) {
    const bool kept = proportions[k] > kLowestProportion && proportions[k] < kHighestProportion;
    // Only the first scale equal to 1.0 is taken as the observed one. With very few characters
    // another can round to it: 0.9 of 3 characters is also 3 draws.
    if (scales[k] == 1.0 && one == proportions.size()) {
      one = k;
      if (!kept) droppedBelow = droppedAbove = 2;  // no curve without the observed scale
      continue;
    }
    if (kept) continue;
    (scales[k] < 1.0 ? droppedBelow : droppedAbove)++;
  }
  if (one == proportions.size()) return kAUNearZero;
  // At most one unusable scale is tolerated on each side of 1.0. Beyond that no curve is fitted,
  // and the proportion at scale 1.0 decides which marker is returned.
  if (droppedBelow > 1 || droppedAbove > 1) return proportions[one] > 0.5 ? kAUNearOne : kAUNearZero;
  double point[2] = {0.0, 0.0};
  MinimizerWorkspace *ws = newMinimizerWorkspace(point, 2, false);
  if (ws == nullptr) return kAUNearZero;
  AUFit fit{&proportions, &scales, replicates};
  minimizeWithoutDerivatives(ws, auObjective, 2, &fit, 1e-4, 0.0);
  freeMinimizerWorkspace(ws);
  // The minimiser leaves the fitted v and c in point. The plain bootstrap proportion corresponds
  // to v + c; reversing the sign of c corrects its bias. With v = 1.0 and c = 0.2 the result is 1
  // - Phi(0.8), about 0.21, where the plain proportion would be about 0.12.
  return 1.0 - normalCdf(point[0] - point[1]);
}

int runTopologyTests(LikelihoodContext &context, Tree *tree, DataSet *dataSet, const TopologyTestInput &input,
                     const TopologyTestSettings &settings, ProgressMeter *meter,
                     std::vector<TopologyTestResult> *results) {
  const size_t trees = input.scores.size();
  // Pattern likelihoods are required for every tree whichever tests are chosen, even when
  // replicates are to be scored in full.
  if (trees < 2 || input.patternLnL.size() != trees || context.patternData == nullptr) return 1;
  PatternData *pd = context.patternData;
  showStatusText("Performing KH/SH/AU test(s)...");
  std::vector<size_t> order(trees);
  for (size_t i = 0; i < trees; ++i) order[i] = i;
  // Lowest -ln L first. The sort is stable, so among equal scores the tree given first becomes the
  // best, and the choice does not vary between runs.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return input.scores[a] < input.scores[b]; });
  const size_t best = order[0];
  // The scores the tests compare: a tree whose -ln L ties the best's under the likelihood
  // comparisons differs from it only by rounding or by where its optimisation stopped, which
  // is no evidence against it, so it is taken as scoring the same.
  std::vector<double> observed = input.scores;
  for (double &s : observed)
    if (sameScore(s, input.scores[best], context.branchLengthTolerance)) s = input.scores[best];
  const bool khBoot = settings.kh == kKHBootstrap;
  const bool bootstrap = khBoot || settings.sh || settings.au;
  printHeading(settings, bootstrap);

  std::vector<TopologyTestResult> out(trees);
  int rc = 0;
  if (bootstrap) {
    RandomGenerator rng{};
    // A generator of its own, seeded from the settings, so the same seeds repeat the same
    // replicates.
    seedRandomGenerator(&rng, settings.seedA, settings.seedB);
    PatternResampling resampling;
    // Characters are drawn equiprobably, each adding its weight to its pattern.
    if (initPatternResampling(resampling, &context, dataSet, false, true, false, false, 50.0, 0, &rng) != 0) return 1;
    BootstrapJob job{context, tree, dataSet, input, settings, resampling, rng, meter};
    const uint32_t characters = characterCount(resampling);
    std::vector<std::vector<double>> scores;
    // The multiscale run already includes full-size replicates and fills scores with them, so when
    // AU is asked for, KH and SH share its replicates; the separate bootstrap runs only without
    // AU.
    if (settings.au) {
      std::vector<std::vector<double>> proportions;
      std::vector<double> scales;
      rc = auMultiscaleBootstrap(job, characters, proportions, scales, scores);
      for (size_t t = 0; rc == 0 && t < trees; ++t) out[t].auP = auPValue(proportions[t], scales, settings.replicates);
    } else if (khBoot || settings.sh) {
      restartProgress(meter, static_cast<uint32_t>(settings.replicates) * static_cast<uint32_t>(trees),
                      "Bootstrap resampling for topology tests");
      rc = bootstrapTreeScores(job, characters, false, nullptr, &scores);
    }
    if (rc == 0 && (khBoot || settings.sh)) {
      // Must come before the pair weights and the counting below, which both take scores to be
      // centred.
      centreScores(scores);
      const std::vector<std::vector<double>> w = pairWeightsFromCentredScores(scores);
      const auto reps = static_cast<size_t>(settings.replicates);
      std::vector<double> h(trees);
      // The observed weighted statistic of each tree, its largest weighted deficit against any
      // other tree. The weighted KH and weighted SH tests both compare against it.
      for (size_t i = 0; i < trees; ++i) h[i] = maxWeightedScoreDifference(i, observed, w);
      if (khBoot)
        for (size_t i = 0; i < trees; ++i) {
          if (i == best) continue;
          const double u = observed[i] - observed[best];
          // A tie with the best gets P = 1 directly: the strict comparisons below would miss
          // replicates whose difference is exactly 0.
          if (u <= kEpsilon) {
            out[i].khP = out[i].khWeightedP = 1.0;
            continue;
          }
          const double f = w[i][best];
          double count = 0, weighted = 0;
          for (size_t r = 0; r < reps; ++r) {
            const double e = scores[i][r] - scores[best][r];
            // The P value is the fraction of centred differences more extreme than the observed
            // one. With 1000 replicates, 30 above u and 20 below -u, the one-tailed P is 0.030 and
            // the two-tailed 0.050.
            if (e > u || (settings.twoTailed && e < -u)) count++;
            if (e * f > h[i] || (settings.twoTailed && e * f < -h[i])) weighted++;
          }
          out[i].khP = count / settings.replicates;
          out[i].khWeightedP = weighted / settings.replicates;
        }
      if (settings.sh) {
        std::vector<double> count(trees, 0.0), weighted(trees, 0.0), column(trees);
        for (size_t r = 0; r < reps && rc == 0; ++r) {
          // The SH statistic measures each tree against the best of its own replicate, whichever
          // tree that is, and so allows for the best tree having been picked after seeing the
          // scores. KH compares with the one fixed best tree.
          double lowest = DBL_MAX;
          for (size_t j = 0; j < trees; ++j) {
            column[j] = scores[j][r];
            lowest = std::min(lowest, column[j]);
          }
          for (size_t j = 0; j < trees; ++j) {
            if (j == best) continue;
            // The same statistic as maxWeightedScoreDifference, taken on this replicate's centred
            // scores, so it can be set against h[j].
            double m = 0.0;
            for (size_t k = 0; k < trees; ++k)
              if (k != j) m = std::max(m, (column[j] - column[k]) * w[j][k]);
            // A replicate counts for the tree unless its statistic falls short of the observed
            // one: a tie (a tree that scores as the best in every replicate) is not evidence
            // against it.
            if ((column[j] - lowest) - (observed[j] - observed[best]) > -kEpsilon) count[j]++;
            if (m - h[j] > -kEpsilon) weighted[j]++;
          }
          if (isInterruptPending()) rc = 2;
        }
        for (size_t j = 0; j < trees; ++j)
          if (j != best) {
            out[j].shP = count[j] / settings.replicates;
            out[j].shWeightedP = weighted[j] / settings.replicates;
          }
      }
    }
  }
  if (rc == 0 && settings.kh == kKHNormal)
    for (size_t i = 0; i < trees; ++i)
      if (i != best)
        khNormalTest(input.patternLnL[best], input.patternLnL[i], pd->patternWeights,
                     observed[i] - observed[best], settings.twoTailed, out[i]);
  if (rc == 0) rc = printTable(input, settings, order, best, out);
  // The working tree may have been reloaded and rescored many times on replicates, so a cached
  // score may no longer belong to what it holds.
  invalidateCachedTreeScore();
  clearStatusText();
  // Filled in even when rc is not 0, in which case some P values may not have been computed; use
  // them only after a return of 0. The best tree's entry keeps its initial values.
  if (results) *results = out;
  return rc;
}

// Returns 0 when the trees share their taxa or there is nothing to compare, otherwise the value of
// the error hook. The tree passed in is used for loading and is left holding the last one read.
int requireSameTaxaForTopologyTests(const std::vector<uint32_t> &treeNumbers, Tree *tree) {
  if (treeNumbers.size() < 2 || !tree->taxaPresent) return 0;
  std::unique_ptr<Set, Set *(*)(Set *)> all(newSet(tree->capacity), freeSet);
  if (!all) return printHooks.error(0, "Memory allocation failed while comparing the taxa of the trees.");
  // Two passes are needed because a taxon missing from an early tree may first appear in a later
  // one. With A, B, C in the first tree and A, B, C, D in the second, the union has four taxa and
  // the second pass reports the first tree.
  for (uint32_t number : treeNumbers) {
    loadTreeFromBuffer(getTreeBuffer(nullptr), number, tree);
    updateTaxaPresent(tree);
    setUnion(all.get(), tree->taxaPresent, all.get());
  }
  for (uint32_t number : treeNumbers) {
    loadTreeFromBuffer(getTreeBuffer(nullptr), number, tree);
    if (treeTaxaDiffer(tree, all.get()))
      return printHooks.error(0, "One or more taxa missing from tree %u; cannot perform KH/SH/AU tests.", number);
  }
  return 0;
}
