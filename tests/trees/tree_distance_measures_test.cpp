// Tree-to-tree measures on trees read from Newick text: symmetric difference, Kuhner-
// Felsenstein and path-length distances of multifurcating and rooted trees against R
// phangorn, the three path-length algorithms and the sum of squared path lengths, and
// matching and ABC distances worked by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "trees/split_table.h"
#include "trees/tree_distance_measures.h"
#include "newick_trees_support.h"

using namespace testing_support;

namespace {

using DistanceMeasuresTest = NewickTreesTest;

// Unrooted trees with polytomies (R: set.seed(7); rtree(9) unrooted, two inner branches set
// to 0 and collapsed by ape di2multi). The pairs run (2,1), (3,1), (3,2), (4,1), ...
const std::vector<std::string> kPolytomyTrees = {
    "(t6:0.99,t8:0.07,((t3:0.97,t9:0.68,t7:0.27):0.5,((t2:0.85,t5:0.5):0.39,t4:0.79):0.19,t1:0.84):1.54);",
    "(t5:1.28,((t8:0.66,t1:0.47):0.55,t9:0.49):0.7,(t6:0.29,(t3:0.84,t7:0.14,t4:0.57):0.61):0.43,t2:0.45);",
    "(t2:0.49,(t9:0.65,t5:0.35):0.39,(t6:0.05,t8:0.77):0.96,((t1:0.07,t7:0.74,t3:0.63):0.69,t4:0.63):0.61);",
    "(t9:1.54,(t2:0.81,t1:0.67,t7:0.52,t3:0.19):0.9,((t6:0.72,t8:0.2):0.28,(t5:0.06,t4:0.97):0.93):0.57);",
    "(((t8:0.79,t5:0.37):0.38,(t1:0.39,t9:0.72):0.73):0.43,t7:0.72,t4:0.98,t3:0.95,(t2:0.27,t6:0.92):0.52);",
};

TEST_F(DistanceMeasuresTest, PolytomiesAgreeWithPhangorn) {
  useTaxa(numberedTaxa(9));
  read(kPolytomyTrees, false);
  // R phangorn: RF.dist(trees), KF.dist(trees)^2, path.dist(trees, use.weight = TRUE)^2.
  const uint32_t rf[] = {8, 6, 8, 6, 8, 6, 8, 8, 8, 8};
  const double kf[] = {6.021000, 4.256500, 4.800900, 5.782400, 7.311600,
                       5.932500, 5.262100, 4.332300, 4.193200, 5.355100};
  const double path[] = {54.545200, 34.231800, 41.716000, 48.854200, 73.043600,
                         51.643200, 30.616400, 23.849600, 30.145800, 45.159800};
  SymmetricDifferenceTable table(ntax_);
  for (size_t i = 0; i < trees_.size(); i++) ASSERT_EQ(table.addTree(tree(i), false), 0);
  size_t k = 0;
  for (uint32_t i = 1; i < 5; i++) {
    for (uint32_t j = 0; j < i; j++, k++) {
      EXPECT_EQ(table.distance(i, j), rf[k]) << i << "," << j;
      TaxonSetArray *reference = newTaxonSetArray(ntax_, ntax_, false);
      ASSERT_EQ(collectTreeSplits(tree(j), reference), 0);
      EXPECT_EQ(splitDistance(reference, tree(i), false, nullptr, nullptr), rf[k]) << i << "," << j;
      freeTaxonSetArray(reference);
      EXPECT_NEAR(branchScoreDistance(tree(i), tree(j), false, false), kf[k], 5e-7) << i << "," << j;
      for (int algorithm : {kPathN3, kPathN2, kPathBryant})
        EXPECT_NEAR(pathLengthDistance(tree(i), tree(j), algorithm), path[k], 5e-7) << i << "," << j << " " << algorithm;
    }
  }
}

TEST_F(DistanceMeasuresTest, RootedTreesAgreeWithPhangorn) {
  useTaxa(numberedTaxa(8));
  // R: set.seed(8); rtree(8) x 4.
  read({"((((t7:0.28,t2:0.53):0.27,t6:0.23):0.01,t1:0.41):0.93,(((t5:0.98,t8:0.11):0.67,t4:0.62):0.22,t3:0.53):0.62);",
        "((((t7:0.51,t8:0.18):0.27,(t2:0.11,((t5:0.15,t6:0.35):0.08,t1:0.97):0.14):0.96):0.35,t4:0.29):0.88,t3:0.73);",
        "((t3:0.5,t1:0.8):0.67,(((t4:0.48,(t8:0.68,t2:0.87):0.92):0.62,t5:0.65):0.25,(t7:0.28,t6:0.82):0.68):0.68);",
        "(((t4:0.15,t1:0.36):0.86,(((t7:0.47,t2:0.66):0.75,t6:0.84):0.72,(t3:0.72,t5:0.88):0.81):0.43):0.38,t8:0.23);"},
       true);
  // R phangorn: RF.dist(trees, rooted = TRUE), KF.dist(trees, rooted = TRUE)^2,
  // path.dist(trees, use.weight = TRUE)^2.
  const uint32_t rf[] = {12, 12, 12, 8, 12, 12};
  const double kf[] = {5.137000, 5.556700, 6.053700, 4.915100, 6.194700, 6.159800};
  const double path[] = {63.255900, 81.948800, 84.061900, 41.078400, 69.056300, 52.390800};
  SymmetricDifferenceTable table(ntax_);
  for (size_t i = 0; i < trees_.size(); i++) ASSERT_EQ(table.addTree(tree(i), true), 0);
  size_t k = 0;
  for (uint32_t i = 1; i < 4; i++) {
    for (uint32_t j = 0; j < i; j++, k++) {
      EXPECT_EQ(table.distance(i, j), rf[k]) << i << "," << j;
      EXPECT_NEAR(branchScoreDistance(tree(i), tree(j), true, false), kf[k], 5e-7) << i << "," << j;
      for (int algorithm : {kPathN3, kPathN2, kPathBryant})
        EXPECT_NEAR(pathLengthDistance(tree(i), tree(j), algorithm), path[k], 5e-7) << i << "," << j << " " << algorithm;
    }
  }
}

TEST_F(DistanceMeasuresTest, SumOfSquaredPathLengthsCoversEveryPairWhateverTheDegrees) {
  useTaxa(numberedTaxa(9));
  read(kPolytomyTrees, false);
  for (size_t i = 0; i < trees_.size(); i++) {
    std::vector<double> d;
    tipDistances(tree(i), &d);
    double want = 0.0;
    for (uint32_t a = 0; a < ntax_; a++)
      for (uint32_t b = a + 1; b < ntax_; b++) {
        EXPECT_NEAR(d[a * ntax_ + b], tipPathLength(tree(i), a, b), 1e-12);
        want += d[a * ntax_ + b] * d[a * ntax_ + b];
      }
    EXPECT_NEAR(sumOfSquaredPathLengths(tree(i)), want, 1e-9) << i;
  }
}

TEST_F(DistanceMeasuresTest, BranchScoreOfDoubledLengthsIsTheSumOfSquares) {
  useTaxa({"A", "B", "C", "D", "E"});
  read({"(A:1,(B:2,C:3):0.5,(D:4,E:1.5):2);", "(A:2,(B:4,C:6):1,(D:8,E:3):4);"}, false);
  double squares = 1 + 4 + 9 + 0.25 + 16 + 2.25 + 4;
  EXPECT_DOUBLE_EQ(branchScoreDistance(tree(0), tree(1), false, false), squares);
  EXPECT_DOUBLE_EQ(branchScoreDistance(tree(0), tree(1), false, true), 1 + 2 + 3 + 0.5 + 4 + 1.5 + 2);
  EXPECT_DOUBLE_EQ(branchScoreDistance(tree(0), tree(0), false, false), 0.0);
}

TEST_F(DistanceMeasuresTest, MatchingDistances) {
  useTaxa({"A", "B", "C", "D", "E", "F"});
  read({"(A,B,(C,D),(E,F));", "(A,C,(B,D),(E,F));", "(A,B,C,D,E,F);", "(A,(B,(C,(D,(E,F)))));"}, false);
  std::vector<CanonicalSplits> splits(trees_.size());
  for (size_t i = 0; i < trees_.size(); i++) collectCanonicalSplits(tree(i), false, &splits[i]);
  // CD|ABEF against BD|ACEF: two taxa differ; EF matches EF.
  EXPECT_EQ(matchingDistance(splits[0], splits[1], 6), 2);
  EXPECT_EQ(matchingDistance(splits[1], splits[0], 6), 2);
  // Against the star tree every split is matched with the empty split: min(|X|, n - |X|).
  EXPECT_EQ(matchingDistance(splits[0], splits[2], 6), 4);
  EXPECT_EQ(matchingDistance(splits[3], splits[2], 6), 2 + 3 + 2);
  EXPECT_EQ(matchingDistance(splits[3], splits[3], 6), 0);
  // Caterpillar (A,(B,(C,(D,(E,F))))) splits EF, DEF, CDEF against CD, EF: EF-EF 0, and
  // {DEF, CDEF} with {CD, empty}: DEF-CD h=3 -> 3, CDEF-empty 2; or CDEF-CD 2, DEF-empty 3.
  EXPECT_EQ(matchingDistance(splits[3], splits[0], 6), 5);
}

TEST_F(DistanceMeasuresTest, AbcDistances) {
  useTaxa({"A", "B", "C", "D", "E", "F"});
  read({"(A,B,(C,D),(E,F));", "(A,C,(B,D),(E,F));", "(A,B,C,D,E,F);"}, false);
  std::vector<CanonicalSplits> splits(trees_.size());
  for (size_t i = 0; i < trees_.size(); i++) collectCanonicalSplits(tree(i), false, &splits[i]);
  EXPECT_EQ(abcDistance(tree(0), splits[0], tree(0), splits[0], false), 0u);
  // CD costs one extra step on the second tree, BD one on the first; EF is shared.
  EXPECT_EQ(fitchSplitLength(tree(1), false, splits[0]), 1u);
  EXPECT_EQ(abcDistance(tree(0), splits[0], tree(1), splits[1], false), 2u);
  // A group of k taxa on the star tree takes min(k, n - k) steps: CD 2 - 1 and EF 2 - 1.
  EXPECT_EQ(abcDistance(tree(0), splits[0], tree(2), splits[2], false), 2u);
}

} // namespace
