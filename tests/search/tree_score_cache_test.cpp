// The remembered score of the tree last evaluated for output: what counts as remembered, and
// every command that could change a tree's score or its evaluated (rooted) form forgetting it,
// while commands that only report on the trees keep it.
#include <gtest/gtest.h>

#include <string>

#include "core/run_state.h"
#include "data/data_set.h"
#include "support/parsimony_fixture.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/state_reconstruction.h"
#include "search/tree_evaluation.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_filter.h"
#include "trees/tree_score_cache.h"

namespace {

// Questions (the trees on deleting a taxon) take their default answers.
class TreeScoreCacheTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    ParsimonyFixture::SetUp();
    wasNoninteractive_ = setNoninteractive(true);
  }
  void TearDown() override {
    setNoninteractive(wasNoninteractive_);
    invalidateCachedTreeScore();
    ParsimonyFixture::TearDown();
  }
  int run(const std::string &text) { return testing_support::runCommands("", text); }
  // Tree 1 evaluated for output, as a tree description leaves it.
  void evaluateTreeOne() {
    Tree *tree = getWorkingTree();
    ASSERT_NE(loadTreeFromBuffer(nullptr, 1, tree), 0u);
    ASSERT_EQ(evaluateTreeForDescription(tree, getActiveDataSet(), 1, false), 0);
    ASSERT_TRUE(hasCachedTreeScore(1));
  }

 private:
  bool wasNoninteractive_ = false;
};

TEST(TreeScoreCache, RemembersOneValidScoreOfOneTree) {
  invalidateCachedTreeScore();
  EXPECT_EQ(getCachedTreeNumber(), 0);
  EXPECT_EQ(getCachedTreeScore(), 0.0);
  for (int32_t n : {0, 1, 2, 1000}) EXPECT_FALSE(hasCachedTreeScore(n)) << n;
  setCachedTreeScore(3, 41.0);
  EXPECT_TRUE(hasCachedTreeScore(3));
  EXPECT_FALSE(hasCachedTreeScore(2));
  EXPECT_EQ(getCachedTreeNumber(), 3);
  EXPECT_EQ(getCachedTreeScore(), 41.0);
  // A score of 0 (a tree without changes) is a score.
  setCachedTreeScore(1, 0.0);
  EXPECT_TRUE(hasCachedTreeScore(1));
  // The missing score does not count as remembered.
  setCachedTreeScore(2, 1e37);
  EXPECT_FALSE(hasCachedTreeScore(2));
  invalidateCachedTreeScore();
  for (int32_t n : {1, 2, 3}) EXPECT_FALSE(hasCachedTreeScore(n)) << n;
}

// A score counts by the criterion's rule: a Goloboff fit is kept negated (at most 0), every
// other score is at least 0.
TEST_F(TreeScoreCacheTest, ScoresCountByTheCriterionsRule) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=2; format symbols=\"01\"; matrix\n"
                "A 00\n B 01\n C 10\n D 11\n; end;"),
            0);
  const struct {
    const char *settings;
    double score;
    bool valid;
  } cases[] = {
      {"pset goloboff=no threshold=none;", 4.0, true},
      {"pset goloboff=no threshold=none;", 0.0, true},
      {"pset goloboff=no threshold=none;", -2.5, false},
      {"pset goloboff=yes;", -2.5, true},
      {"pset goloboff=yes;", 0.0, true},
      {"pset goloboff=yes;", 4.0, false},
      {"pset goloboff=yes;", -1e37, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.settings << " " << c.score);
    ASSERT_EQ(run(c.settings), 0);
    setCachedTreeScore(2, c.score);
    EXPECT_EQ(hasCachedTreeScore(2), c.valid);
  }
  ASSERT_EQ(run("pset goloboff=no;"), 0);
}

TEST_F(TreeScoreCacheTest, ChangesThatCouldChangeTheTreeForgetItsScore) {
  ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=4; format symbols=\"01\"; matrix\n"
                "A 0000\n B 1000\n C 1100\n D 1110\n E 1111\n; end;"
                "begin trees; utree one = (B,(A,(C,(D,E)))); utree two = (A,(C,(B,(D,E)))); end;"
                "pscores 1;"),
            0);
  const struct {
    const char *commands;
    bool forgets;
  } cases[] = {
      // Reports on the trees and the data keep the evaluated tree.
      {"treeInfo;", false},
      {"pset opt=accTran;", false},  // unchanged
      {"describeTrees 1 / plot=both;", false},  // reused, and drawn on copies
      {"pscores 1;", true},  // loads the tree into the working tree
      // Scoring options, weights, characters and taxa.
      {"pset opt=delTran;", true},
      {"pset opt=minF;", true},
      {"pset threshold=2;", true},
      {"pset goloboff=yes;", true},
      {"wts 2: 1;", true},
      {"exclude 4;", true},
      {"ctype ord: 1;", true},
      {"ancStates *allOnes (vector) = 1 1 1 1;", true},
      {"delete E;", true},
      {"outgroup B;", true},
      // The criterion and the rooting settings.
      {"set criterion=distance;", true},
      {"dset distance=total;", true},
      {"dset distance=total;", false},  // unchanged
      {"dset rates=gamma;", true},
      {"set rootMethod=midpoint;", true},
      {"set outRoot=paraphyletic;", true},
      {"set forcePolytomy=yes;", true},
      // The trees: loaded, converted, filtered, sorted, condensed, read afresh or cleared.
      {"showTrees 2;", true},
      {"rootTrees;", true},
      {"filter best=yes;", true},
      {"sortTrees;", true},
      {"condense;", true},
      {"clearTrees;", true},
      {"begin trees; utree three = (A,(B,(D,(C,E)))); end;", true},
      {"hsearch;", true},
      {"bandb;", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.commands);
    ASSERT_EQ(run("restore all; outgroup A; include all; ctype unord: all; wts 1: all; assume ancStates=standard;"
                  "pset opt=accTran threshold=none goloboff=no; set criterion=parsimony rootMethod=outgroup "
                  "outRoot=polytomy forcePolytomy=no;"),
              0);
    if (isTreeFilterActive()) {
      ASSERT_EQ(run("filter off;"), 0);
    }
    if (getTreeCount(nullptr) != 2 || areTreesRooted(nullptr)) {
      ASSERT_EQ(run("clearTrees; begin trees; utree one = (B,(A,(C,(D,E)))); "
                    "utree two = (A,(C,(B,(D,E)))); end;"),
                0);
    }
    ASSERT_EQ(run("pscores 1;"), 0);
    evaluateTreeOne();
    run(c.commands);
    EXPECT_EQ(hasCachedTreeScore(1), !c.forgets);
  }
}

// The optimization switched by the rooting check's question (midpoint rooting wants MINF; a
// batch run answers yes) is a change of scoring options like any other.
TEST_F(TreeScoreCacheTest, OptimizationSwitchedAfterAQuestionForgetsIt) {
  ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=4; format symbols=\"01\"; matrix\n"
                "A 0000\n B 1000\n C 1100\n D 1110\n E 1111\n; end;"
                "begin trees; utree one = (B,(A,(C,(D,E)))); end; set rootMethod=midpoint; pset opt=accTran; pscores;"),
            0);
  evaluateTreeOne();
  EXPECT_EQ(checkRootingSettings(true, getActiveDataSet()), 0);
  EXPECT_EQ(parsimonyOptions.opt, kMinF);
  EXPECT_FALSE(hasCachedTreeScore(1));
}

} // namespace
