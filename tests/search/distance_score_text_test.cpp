// The best-score text of searches under the distance criterion: a least-squares score carries
// the percent standard deviations of the tree last fitted, recomputed here from the matrix and
// the fitted lengths; other objectives and criteria print the score alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "data/data_block_fixture.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"
#include "distance/distance_types.h"
#include "distance/neighbor_joining.h"
#include "search/criterion.h"
#include "trees/tree.h"

namespace {

using DistanceScoreTextTest = testing_support::DataBlockFixture;

TEST_F(DistanceScoreTextTest, LeastSquaresScoresCarryTheFitStatisticsOfTheTreeFitted) {
  const std::string block = testing_support::dataBlockOfTestFile("laurasiatherian9.nex");
  ASSERT_FALSE(block.empty());
  read(block);
  const DistanceOptions saved = distanceOptions;
  distanceOptions.distance = kDistanceJC;
  distanceOptions.objective = kObjectiveLeastSquares;
  distanceOptions.negBrLen = 0;  // prohibit: some fitted lengths are 0 and k counts the others
  distanceOptions.psdk = 1;
  distanceOptions.psdAddK = 0;
  distanceOptions.precision = 5;
  setCriterion(kDistanceCriterion, true);
  ASSERT_EQ(prepareDistanceScoring(ds(), true), 0);
  Tree *tree = newTree(9, 0, true);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(buildDistanceStartTree(ds(), tree, false), 0);
  double score = 0;
  ASSERT_EQ(scoreTreeByDistance(nullptr, tree, true, 1e37, &score), 0);
  // %SD = 100 sqrt(SS / (pairs - k)) / mean distance, g%SD over the geometric mean; k the
  // branches of positive length.
  const DistanceScoring &state = *currentDistanceScoring();
  const uint32_t tips = state.layout.tips;
  ASSERT_EQ(tips, 9u);
  double sum = 0, logSum = 0;
  int pairs = 0;
  for (uint32_t i = 0; i < tips; i++)
    for (uint32_t j = 0; j < i; j++) {
      const double d = state.distances[size_t(i) * tips + j];
      ASSERT_GT(d, 0);
      sum += d;
      logSum += std::log(d);
      pairs++;
    }
  computeDescendantSets(tree);
  int k = 0, branches = 0;
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p != tree->root) {
      branches++;
      k += p->length > 0;
    }
  ASSERT_EQ(branches, 15);
  const double spread = std::sqrt(score / (pairs - k));
  char expected[200];
  std::snprintf(expected, sizeof expected, "%s (%%SD=%.5f, g%%SD=%.5f[k=%d])", formatScore(0, score).text,
                100 * spread / (sum / pairs), 100 * spread / std::exp(logSum / pairs), k);
  EXPECT_STREQ(formatBestScore(score).text, expected);
  // Minimum evolution, and parsimony: the score alone.
  distanceOptions.objective = kObjectiveME;
  EXPECT_STREQ(formatBestScore(score).text, formatScore(0, score).text);
  distanceOptions.objective = kObjectiveLeastSquares;
  setCriterion(kParsimonyCriterion, true);
  EXPECT_STREQ(formatBestScore(12).text, "12");
  freeTree(tree, true);
  freeDistanceScoring();
  distanceOptions = saved;
}

} // namespace
