// Branch-and-bound and exhaustive searches under threshold parsimony and implied weights: the
// best score and the best trees against every tree of the data scored one by one with pscores
// (bench/weighted_fit_all_trees.py), the distribution of all scores, and the replicated
// analyses that search each replicate exactly.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "search_test_support.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "search/criterion.h"
#include "search/search_options.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

using testing_support::CapturedOutput;

namespace {

// The matrix, the tree buffer's size and uncollapsed trees (the counts of best trees are
// those of binary trees).
const std::string kEightTaxa = std::string(testing_support::kEightTaxaConflicting) +
                               "set maxtrees=200 increase=no;\npset collapse=no;\n";

const char *kSequences[] = {"", " addSeq=asIs", " addSeq=simple", " addSeq=maxMini", " addSeq=kMaxMini"};

class BandbWeightedTest : public testing_support::ParsimonyFixture {
 protected:
  void TearDown() override {
    testing_support::resetSearchSettings();
    testing_support::ParsimonyFixture::TearDown();
  }
  bool printed(const std::string &text) { return testing_support::captured().printed.find(text) != std::string::npos; }

  // The stored trees, each as its sorted splits (the side without taxon A), the list sorted;
  // every stored score must be within 1e-5 of best.
  std::vector<std::vector<std::set<std::string>>> storedTrees(double best) {
    std::vector<std::vector<std::set<std::string>>> out;
    TreeBuffer *main = getTreeBuffer(nullptr);
    for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
      EXPECT_NEAR(getTreeScore(main, i), best, 1e-5);
      Tree *tree = getWorkingTree();
      EXPECT_NE(loadTreeFromBuffer(main, i + 1, tree), 0u);
      const std::set<std::string> all = testing_support::tipNamesBelow(tree, tree->root);
      std::vector<std::set<std::string>> splits;
      collect(tree, tree->root, all, splits);
      std::sort(splits.begin(), splits.end());
      out.push_back(splits);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static void collect(Tree *tree, TreeNode *v, const std::set<std::string> &all,
                      std::vector<std::set<std::string>> &out) {
    for (TreeNode *c = v->firstChild; c; c = c->nextSibling) collect(tree, c, all, out);
    if (!v->firstChild) return;
    std::set<std::string> side = testing_support::tipNamesBelow(tree, v);
    if (side.count("A")) {
      std::set<std::string> other;
      for (const std::string &name : all)
        if (!side.count(name)) other.insert(name);
      side = other;
    }
    if (side.size() >= 2 && side.size() + 2 <= all.size()) out.push_back(side);
  }
  CapturedOutput output;
};

// The best scores over all 10395 trees of the eight taxa and the number of trees that reach
// them, each tree scored by pscores (bench/weighted_fit_all_trees.py): every addition sequence
// of branch-and-bound and the exhaustive search keep exactly those trees.
TEST_F(BandbWeightedTest, BestTreesEqualTheBestOfAllTrees) {
  struct Case {
    const char *settings;
    double best;
    size_t trees;
  };
  const Case cases[] = {
      {"pset threshold=1;", 31, 90},
      {"pset threshold=2;", 39, 7},
      {"pset threshold=5;", 40, 2},
      {"pset threshold=0 goloboff=yes gk=1;", -10.166667, 1},
      {"pset goloboff=yes gk=3;", -12.2, 1},
      {"pset goloboff=yes gk=2 gpeewee=yes;", -114, 1},
  };
  ASSERT_EQ(testing_support::runCommands("", kEightTaxa), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_EQ(testing_support::runCommands("", c.settings), 0);
    ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none;"), 0);
    const auto exhaustive = storedTrees(c.best);
    EXPECT_EQ(exhaustive.size(), c.trees);
    for (const char *sequence : kSequences) {
      SCOPED_TRACE(sequence);
      ASSERT_EQ(testing_support::runCommands("", std::string("bandb") + sequence + ";"), 0);
      EXPECT_EQ(storedTrees(c.best), exhaustive);
    }
  }
}

// Seven taxa of four-state characters below an included ancestor: the trees are rooted at
// the ancestor. The best scores over all 10395 rooted trees and the number of trees that
// reach them, from R phangorn: parsimony(tree, phyDat(m, type = "USER"), method = "fitch",
// site = "site") on every tree of allTrees(8, rooted = FALSE) with the ancestor as the eighth
// tip, minima the number of states among the taxa and the ancestor less one, implied weights
// over the characters informative among the taxa (columns 2 and 6 are not) unless gUninf
// includes them. An ancestor whose state is unknown in some columns (there an ambiguity over
// the four states) adds no state to their minima. Exhaustive search, branch-and-bound in
// every addition sequence and the heuristic search reach them.
const char *const kSevenTaxaWithAncestor = R"(#nexus
begin data; dimensions ntax=7 nchar=16; format symbols="0123";
matrix
t0 1203310003201221
t1 0210221122202311
t2 1320202213323311
t3 2200032321103132
t4 1232120012102123
t5 0020220222130213
t6 2123120203122203
;
end;
pset includeAnc=yes collapse=no;
set maxtrees=200 increase=no;
)";
const char *const kKnownAncestor = "ancStates *known (vector) = 1 3 1 0 0 0 0 1 1 0 3 1 2 0 0 2;";
const char *const kUnknownStates = "ancStates *unknown (vector) = 1 ? 1 0 0 ? 0 1 1 0 3 1 ? 0 0 2;";

TEST_F(BandbWeightedTest, BestRootedTreesBelowAnIncludedAncestor) {
  struct Case {
    const char *ancestor;
    const char *settings;
    double best, worst;
    size_t trees;
  };
  const Case cases[] = {
      {kKnownAncestor, "pset threshold=1;", 53, 58, 6},
      {kKnownAncestor, "pset threshold=2;", 58, 68, 16},
      {kKnownAncestor, "pset threshold=5;", 58, 70, 3},
      {kKnownAncestor, "pset threshold=0 goloboff=yes gk=1;", -9.833333, -7.466667, 1},
      {kKnownAncestor, "pset goloboff=yes gk=3;", -11.333333, -9.676190, 1},
      {kKnownAncestor, "pset goloboff=yes gk=2 gpeewee=yes;", -107.5, -88, 1},
      {kKnownAncestor, "pset goloboff=yes gk=1 gUninf=include;", -11.333333, -8.8, 2},
      {kKnownAncestor, "pset goloboff=yes gk=3 gUninf=include;", -13.066667, -11.276190, 1},
      {kKnownAncestor, "pset goloboff=yes gk=2 gpeewee=yes gUninf=include;", -124, -103, 1},
      {kUnknownStates, "pset threshold=2;", 57, 66, 11},
      {kUnknownStates, "pset threshold=0 goloboff=yes gk=3;", -11.333333, -9.676190, 1},
      {kUnknownStates, "pset goloboff=yes gk=3 gUninf=include;", -13.333333, -11.676190, 1},
  };
  ASSERT_EQ(testing_support::runCommands("", kSevenTaxaWithAncestor), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.ancestor) + c.settings);
    const std::string settings = std::string(c.ancestor) + "pset threshold=0 goloboff=no gPeeWee=no gUninf=exclude; ";
    ASSERT_EQ(testing_support::runCommands("", settings + c.settings), 0);
    testing_support::captured().printed.clear();
    ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none;"), 0);
    EXPECT_TRUE(printed("Trees are rooted"));
    EXPECT_TRUE(printed(std::string("Score of worst tree found = ") + formatBestScore(c.worst).text));
    EXPECT_EQ(storedTrees(c.best).size(), c.trees);
    for (const char *sequence : kSequences) {
      SCOPED_TRACE(sequence);
      ASSERT_EQ(testing_support::runCommands("", std::string("bandb") + sequence + ";"), 0);
      EXPECT_EQ(storedTrees(c.best).size(), c.trees);
    }
    ASSERT_EQ(testing_support::runCommands("", "hsearch;"), 0);
    ASSERT_GT(getBufferTreeCount(getTreeBuffer(nullptr)), 0u);
    EXPECT_NEAR(getTreeScore(getTreeBuffer(nullptr), 0), c.best, 1e-5);
  }
}

// Nine mammals, 3179 sites: the best over all 135135 trees by pscores
// (bench/weighted_fit_all_trees.py) is one tree of Goloboff fit k=3 -588.938095 and one tree of
// threshold-5 score 2330.
TEST_F(BandbWeightedTest, NineMammalsReachTheBestOfAllTrees) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "pset goloboff=yes gk=3; bandb;"), 0);
  EXPECT_EQ(storedTrees(-588.938095).size(), 1u);
  ASSERT_EQ(testing_support::runCommands("", "pset goloboff=no threshold=5; bandb addSeq=simple;"), 0);
  EXPECT_EQ(storedTrees(2330).size(), 1u);
}

// Only one of the best trees with mulTrees off; a keep score keeps every tree within it (the
// trees of threshold-2 score 39 and 40: 7 + 47, the counts of the distribution below) or
// tallies them, a keep score below the best finds none.
// Implied-weights scores are negative, and so are their keep scores and upper bounds: by
// pscores over all trees (bench/weighted_fit_all_trees.py --histogram) 4 trees have a k=3
// score of at most -12.1 (-12.2, twice -12.142857, -12.133333), none below -12.2.
TEST_F(BandbWeightedTest, KeepAndMulTreesFollowTheScore) {
  ASSERT_EQ(testing_support::runCommands("", kEightTaxa), 0);
  ASSERT_EQ(testing_support::runCommands("", "pset threshold=2; bandb mulTrees=no;"), 0);
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 1u);
  EXPECT_EQ(getTreeScore(getTreeBuffer(nullptr), 0), 39);
  ASSERT_EQ(testing_support::runCommands("", "bandb mulTrees=yes keep=40;"), 0);
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 54u);
  // Only tallied: the trees of score 39 to 41 (7 + 47 + 202).
  ASSERT_EQ(testing_support::runCommands("", "bandb fdOnly keep=41 fdType=barChart;"), 0);
  EXPECT_EQ(testing_support::lastDistributionTotal(), 256u);
  EXPECT_FALSE(printed("Number of trees evaluated"));  // the exhaustive search's line
  ASSERT_EQ(testing_support::runCommands("", "bandb fdOnly=no keep=38;"), 0);
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 0u);
  EXPECT_TRUE(printed("No trees exist of score 38 or less\n"));
  ASSERT_EQ(testing_support::runCommands("", "pset threshold=0 goloboff=yes gk=3;"), 0);
  for (const char *command : {"bandb keep=-12.1;", "allTrees keep=-12.1 fd=none;"}) {
    ASSERT_EQ(testing_support::runCommands("", command), 0);
    EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 4u) << command;
  }
  ASSERT_EQ(testing_support::runCommands("", "bandb keep=no upBound=-12.1;"), 0);
  EXPECT_EQ(storedTrees(-12.2).size(), 1u);
  ASSERT_EQ(testing_support::runCommands("", "bandb upBound=-12.3;"), 0);
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 0u);
  EXPECT_TRUE(printed("No trees exist of score -12.30000 or less\n"));
}

// Under a constraint on the group (A,B) the seven trees of best threshold-2 score split into
// those that keep it and those that break it (converse); each search keeps its share, as the
// exhaustive search does.
TEST_F(BandbWeightedTest, ConstraintsSplitTheBestTrees) {
  ASSERT_EQ(testing_support::runCommands("", kEightTaxa), 0);
  ASSERT_EQ(testing_support::runCommands("", "pset threshold=2; constraints grp = ((A,B),C,D,E,F,G,H);"), 0);
  size_t total = 0;
  for (const char *converse : {"converse=no", "converse=yes"}) {
    SCOPED_TRACE(converse);
    const std::string exhaustiveRun = std::string("allTrees fd=none enforce constraints=grp ") + converse + ";";
    ASSERT_EQ(testing_support::runCommands("", exhaustiveRun), 0);
    const auto exhaustive = storedTrees(39);
    ASSERT_FALSE(exhaustive.empty());
    total += exhaustive.size();
    for (const char *sequence : kSequences) {
      SCOPED_TRACE(sequence);
      ASSERT_EQ(testing_support::runCommands("", std::string("bandb enforce constraints=grp ") + converse + sequence +
                                                     ";"),
                0);
      EXPECT_EQ(storedTrees(39), exhaustive);
    }
  }
  EXPECT_EQ(total, 7u);
}

// The exhaustive search's scores under threshold 2: the count of trees of each score equals
// the count pscores gives over the 10395 trees (bench/weighted_fit_all_trees.py --histogram).
TEST_F(BandbWeightedTest, ExhaustiveScoresEqualEveryTreeScoredAlone) {
  const std::map<int, int> expected = {{39, 7},     {40, 47},    {41, 202},  {42, 548}, {43, 1135}, {44, 1806},
                                       {45, 2383}, {46, 2312}, {47, 1415}, {48, 474}, {49, 62},   {50, 4}};
  ASSERT_EQ(testing_support::runCommands("", kEightTaxa), 0);
  const std::string file = "bandb_weighted_scores_" + std::to_string(getpid()) + ".txt";
  ASSERT_EQ(testing_support::runCommands("", "pset threshold=2; allTrees fd=barChart scoreFile=" + file + " replace;"),
            0);
  std::map<int, int> counts;
  std::ifstream in(file);
  unsigned number = 0;
  double score = 0;
  while (in >> number >> score) counts[static_cast<int>(std::lround(score))]++;
  std::remove(file.c_str());
  EXPECT_EQ(counts, expected);
  EXPECT_TRUE(printed("Number of trees evaluated = 10395\n"));
  EXPECT_TRUE(printed("Score of worst tree found = 50\n"));
}

// Bootstrap and jackknife replicates searched by branch-and-bound under a threshold: with a
// seed the run is repeatable, and its replicates are ranked by the threshold score (the same
// replicates ranked by length give other group frequencies).
TEST_F(BandbWeightedTest, BootstrapWithBranchAndBoundReplicates) {
  ASSERT_EQ(testing_support::runCommands("", kEightTaxa), 0);
  std::string tables[3];
  const char *settings[3] = {"pset threshold=2;", "pset threshold=2;", "pset threshold=0;"};
  for (int k = 0; k < 3; k++) {
    testing_support::captured().printed.clear();
    const std::string run = std::string(settings[k]) + " bootstrap search=bandb nreps=5 seed=7;";
    ASSERT_EQ(testing_support::runCommands("", run), 0);
    const std::string &text = testing_support::captured().printed;
    EXPECT_TRUE(printed("5 bootstrap replicates completed"));
    const size_t from = text.find("Bipartitions found");
    ASSERT_NE(from, std::string::npos);
    tables[k] = text.substr(from);
  }
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_NE(tables[0], tables[2]);
  // The jackknife too.
  ASSERT_EQ(testing_support::runCommands("", "pset threshold=2; jackknife search=bandb nreps=3 seed=2;"), 0);
  EXPECT_TRUE(printed("3 jackknife replicates completed"));
}

// The partition-homogeneity and permutation tests with branch-and-bound replicates under a
// threshold and implied weights. The unpermuted data's values are the best over all 10395
// trees scored by pscores (bench/weighted_fit_all_trees.py with "exclude 9-16;" or
// "exclude 1-8;" for the halves): threshold 2: 19 + 18 = 37, 39 for all characters; k=3:
// -6.4 + -6.066667 = -12.46667, -12.2 for all characters; a subset of one character: threshold 2:
// 1 + 36 ("exclude 2-16;", "exclude 1;"). The same seed gives the same table,
// and the heuristic replicates (which find the optimum of these small data) the same one, but
// for the unpermuted data of the topology-dependent test under implied weights: there the one
// TBR climb among the trees that break the constraint ends on a local optimum (a length
// difference of 0.19048 against the 0.12381 of the optimum).
TEST_F(BandbWeightedTest, HomogeneityAndPermutationTestsWithBranchAndBoundReplicates) {
  struct Case {
    const char *settings, *command, *observed;
    bool heuristicFindsOptimum = true;
  };
  const Case cases[] = {
      {"pset goloboff=no threshold=2;", "hompart partition=halves nreps=6 seed=3", "            37*"},
      {"pset threshold=0 goloboff=yes gk=3;", "hompart partition=halves nreps=6 seed=3", "     -12.46667*"},
      {"pset goloboff=no threshold=2;", "hompart partition=uneven nreps=6 seed=3", "            37*"},
      {"pset goloboff=no threshold=2;", "permute nreps=5 pseed=4 test=ptp", "           39*"},
      {"pset threshold=0 goloboff=yes gk=3;", "permute nreps=5 pseed=4 test=ptp", "    -12.20000*"},
      {"pset threshold=0 goloboff=yes gk=3;", "permute nreps=5 pseed=4 test=tptp constraints=grp", nullptr, false},
      {"pset goloboff=no threshold=2;", "permute nreps=5 pseed=4 test=tptp constraints=grp", nullptr},
  };
  ASSERT_EQ(testing_support::runCommands("", kEightTaxa), 0);
  ASSERT_EQ(testing_support::runCommands("", "charpartition halves = a:1-8, b:9-16;"
                                             "charpartition uneven = a:1, b:2-16;"
                                             "constraints grp = ((A,B),C,D,E,F,G,H);"),
            0);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " " + c.command);
    ASSERT_EQ(testing_support::runCommands("", c.settings), 0);
    std::string tables[3];
    const char *searches[3] = {" search=bandb;", " search=bandb;", " search=heuristic;"};
    for (int k = 0; k < 3; k++) {
      testing_support::captured().printed.clear();
      ASSERT_EQ(testing_support::runCommands("", std::string(c.command) + searches[k]), 0)
          << searches[k] << testing_support::captured().lastMessage;
      const std::string &text = testing_support::captured().printed;
      const size_t from = text.find("Results of");
      ASSERT_NE(from, std::string::npos);
      tables[k] = text.substr(from);
    }
    EXPECT_EQ(tables[0], tables[1]);
    if (c.heuristicFindsOptimum) EXPECT_EQ(tables[0], tables[2]);
    if (c.observed) {
      EXPECT_NE(tables[0].find(c.observed), std::string::npos) << tables[0];
    }
    // Differences print with their sign, none of them as "-0", no fit as "-".
    EXPECT_EQ(tables[0].find(" -0 "), std::string::npos) << tables[0];
    EXPECT_EQ(tables[0].find("--"), tables[0].find("-----")) << tables[0];
  }
}

} // namespace
