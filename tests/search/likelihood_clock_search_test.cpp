// Searches under likelihood with a molecular clock on the first taxa of Laurasiatherian
// (Jukes-Cantor): allTrees, bandb and hsearch find the best rooted tree that R phangorn finds
// among all rooted trees, store rooted trees, keep constraint groups as clades, and refuse
// starting trees and taxon counts that do not fit a rooted search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "search_test_support.h"
#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

using testing_support::CapturedOutput;

namespace {

// The clades of a rooted tree (two taxa or more, not all of them) as taxon bit masks.
using Clades = std::set<uint64_t>;

class LikelihoodClockSearchTest : public testing_support::WideParsimonyFixture {
 protected:
  // The first `taxa` taxa of Laurasiatherian under JC69 with the clock.
  void load(int taxa) {
    // The likelihood records the program makes at start-up, the patterns of no earlier data.
    if (!getCurrentPatternData()) {
      setCurrentPatternData(createPatternData(kGeneralPatternKind));
      createPatternData(kCodonPatternKind);
    }
    if (getNamedModelCount() == 0) {
      ASSERT_EQ(createNamedModels(1), 0);
    }
    invalidatePatterns(true);
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian12.nex")), 0);
    const std::string commands = "set warnReset=no; delete " + std::to_string(taxa + 1) +
                                 "-12; set criterion=likelihood; "
                                 "lset nst=1 basefreq=equal rates=equal clock=yes;";
    ASSERT_EQ(testing_support::runCommands("", commands), 0);
  }
  void TearDown() override {
    invalidatePatterns(true);
    testing_support::runCommands("", "lset clock=no; set criterion=parsimony;");
    // The engine and the named models as at start-up.
    releaseLikelihoodEngine(true, false);
    freeNamedModels();
    createNamedModels(1);
    testing_support::resetSearchSettings();
    WideParsimonyFixture::TearDown();
  }
  // Tree i (from 1) in memory: its clades, and its score.
  Clades storedClades(uint32_t i, double *score = nullptr) {
    TreeBuffer *main = getTreeBuffer(nullptr);
    Tree *tree = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(main, i, tree), 0u);
    if (score) *score = getTreeScore(main, i - 1);
    computeDescendantSets(tree);
    Clades out;
    const uint64_t all = (uint64_t(1) << tree->ntax) - 1;
    for (TreeNode *p = tree->preorderHead; p; p = p->next) {
      if (!p->firstChild || !p->parent) continue;
      const uint64_t set = p->taxa[0] & all;
      if (__builtin_popcountll(set) >= 2 && set != all) out.insert(set);
    }
    return out;
  }
  static const std::string &printed() { return testing_support::captured().printed; }
  CapturedOutput output;
};

// Taxa: Platypus 0, Wallaroo 1, Possum 2, Bandicoot 3, Opposum 4, Armadillo 5.
constexpr uint64_t kWallarooPossum = 0x6, kWithBandicoot = 0xE, kMarsupials = 0x1E, kNoArmadillo = 0x1F;

// R phangorn 2.11.1, five taxa: for every tree of allTrees(5, rooted = TRUE), t <- nnls.tree(
// dist.ml(d, "JC69"), t, method = "ultrametric", rooted = TRUE); optim.pml(pml(t, d, model =
// "JC"), optRooted = TRUE): best -lnL 9121.420837 on (Platypus,(((Wallaroo,Possum),Bandicoot),
// Opposum)), next 9137.747079, worst 9457.021054, mean 9371.570779 over the 105 trees. The
// worst tree is reached better by vokr's optimiser (9453.556). PHYLIP dnamlk 3.697 (clock ML;
// menu T 0.5 and F 0.25 0.25 0.25 0.25, i.e. Jukes-Cantor) finds the same tree, ln L -9121.42078.
TEST_F(LikelihoodClockSearchTest, ExhaustiveAndExactSearchesFindPhangornsBestRootedTree) {
  load(5);
  ASSERT_EQ(testing_support::runCommands("", "allTrees;"), 0);
  EXPECT_NE(printed().find("Number of trees evaluated = 105"), std::string::npos);
  EXPECT_NE(printed().find("Trees are rooted"), std::string::npos);
  EXPECT_TRUE(areTreesRooted(getTreeBuffer(nullptr)));
  ASSERT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 1u);
  double score = 0;
  EXPECT_EQ(storedClades(1, &score), (Clades{kWallarooPossum, kWithBandicoot, kMarsupials}));
  EXPECT_NEAR(score, 9121.420837, 2e-3);
  const size_t worst = printed().find("Score of worst tree found = ");
  ASSERT_NE(worst, std::string::npos);
  EXPECT_LE(std::stod(printed().substr(worst + 28)), 9457.021054 + 1e-3);

  for (const char *command : {"bandb;", "bandb addSeq=furthest;", "hsearch;", "hsearch swap=nni start=nj;",
                              "hsearch addSeq=random nreps=2 rseed=3 swap=spr hold=2;"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(testing_support::runCommands("", command), 0);
    EXPECT_TRUE(areTreesRooted(getTreeBuffer(nullptr)));
    ASSERT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 1u);
    EXPECT_EQ(storedClades(1, &score), (Clades{kWallarooPossum, kWithBandicoot, kMarsupials}));
    EXPECT_NEAR(score, 9121.420837, 2e-3);
  }
}

// Six taxa, the same calls over allTrees(6, rooted = TRUE): best 10986.066377 on (Armadillo,
// (Platypus,(((Wallaroo,Possum),Bandicoot),Opposum))), next 10988.329472, worst 11625.143561.
// PHYLIP dnamlk as above finds the same tree, ln L -10986.06631. The search from stepwise
// addition reaches it with TBR, as from a tree in memory with SPR.
TEST_F(LikelihoodClockSearchTest, HeuristicSearchFindsPhangornsBestOfSixTaxa) {
  load(6);
  ASSERT_EQ(testing_support::runCommands("", "hsearch;"), 0);
  EXPECT_NE(printed().find("Trees are rooted"), std::string::npos);
  double score = 0;
  const Clades best{kWallarooPossum, kWithBandicoot, kMarsupials, kNoArmadillo};
  EXPECT_EQ(storedClades(1, &score), best);
  EXPECT_NEAR(score, 10986.066377, 2e-3);
  ASSERT_EQ(testing_support::runCommands("", "hsearch start=current swap=spr;"), 0);
  EXPECT_EQ(storedClades(1, &score), best);
  EXPECT_NEAR(score, 10986.066377, 2e-3);
}

// Restoring a taxon drops the patterns compressed over the taxa before: the search on six taxa
// that follows finds the six-taxon optimum above (it failed without a message before).
TEST_F(LikelihoodClockSearchTest, SearchAfterATaxonIsRestored) {
  load(5);
  ASSERT_EQ(testing_support::runCommands("", "hsearch;"), 0);
  ASSERT_EQ(testing_support::runCommands("", "undelete 6 / clear; hsearch;"), 0);
  double score = 0;
  EXPECT_EQ(storedClades(1, &score), (Clades{kWallarooPossum, kWithBandicoot, kMarsupials, kNoArmadillo}));
  EXPECT_NEAR(score, 10986.066377, 2e-3);
}

// A constraint group is a clade of the rooted tree. Five taxa, {Platypus, Wallaroo}: the best
// such tree is ((Platypus,Wallaroo),((Possum,Bandicoot),Opposum)), -lnL 9377.710 with vokr's
// node heights; R phangorn's pml at those heights (rounded to six decimals) gives 9377.711834,
// its own optimum from the ultrametric start above is worse (9379.087499). Converse: the best
// tree without that clade is the best tree.
TEST_F(LikelihoodClockSearchTest, ConstraintGroupsAreClades) {
  load(5);
  ASSERT_EQ(testing_support::runCommands("", "constraints c2 = ((1,2),3,4,5);"), 0);
  const Clades constrained{0x3, 0xC, 0x1C};
  for (const char *command : {"bandb enforce constraints=c2;", "hsearch enforce constraints=c2;"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(testing_support::runCommands("", command), 0);
    double score = 0;
    EXPECT_EQ(storedClades(1, &score), constrained);
    EXPECT_NEAR(score, 9377.710, 2e-3);
  }
  ASSERT_EQ(testing_support::runCommands("", "hsearch enforce converse constraints=c2;"), 0);
  double score = 0;
  EXPECT_EQ(storedClades(1, &score), (Clades{kWallarooPossum, kWithBandicoot, kMarsupials}));
  EXPECT_NEAR(score, 9121.420837, 2e-3);
  // A backbone of the first four taxa: {Platypus, Wallaroo} a clade among them (as seen from the
  // root), Opposum anywhere. The best such tree is the constrained one above.
  ASSERT_EQ(testing_support::runCommands("", "constraints bb (backbone) = ((1,2),3,4);"), 0);
  for (const char *command : {"bandb enforce converse=no constraints=bb;", "hsearch enforce converse=no constraints=bb;"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(testing_support::runCommands("", command), 0);
    EXPECT_EQ(storedClades(1, &score), constrained);
    EXPECT_NEAR(score, 9377.710, 2e-3);
  }
}

// Bootstrap under the clock: each replicate searches rooted trees, the replicate trees are
// written rooted and the consensus keeps the root. R phangorn 2.11.1, bootstrap.pml(optim.pml(
// pml(tree, d, model = "JC"), optRooted = TRUE, optNni = TRUE), bs = 50, optNni = TRUE,
// optRooted = TRUE) after set.seed(1), prop.clades(..., rooted = TRUE): {Wallaroo, Possum} and
// the four marsupials 50 of 50, with Bandicoot 44 of 50. Jackknife by branch-and-bound agrees.
TEST_F(LikelihoodClockSearchTest, ResamplingSearchesRootedTrees) {
  load(5);
  const std::string file = "clock_boot_" + std::to_string(getpid()) + ".tre";
  ASSERT_EQ(testing_support::runCommands("", "bootstrap nreps=6 seed=5 format=nexus treeFile=" + file + " replace=yes;"), 0);
  EXPECT_NE(printed().find("Trees are rooted"), std::string::npos);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  EXPECT_NE(text.find("tree B_6.1 = [&R]"), std::string::npos);
  EXPECT_EQ(text.find("[&U]"), std::string::npos);
  for (const char *group : {".**..             6  100.00%", ".****             6  100.00%"})
    EXPECT_NE(printed().find(group), std::string::npos) << group;
  EXPECT_TRUE(areTreesRooted(getTreeBuffer(nullptr)));
  ASSERT_EQ(testing_support::runCommands("", "jackknife nreps=3 seed=3 search=bandb;"), 0);
  for (const char *group : {".**..             3  100.00%", ".****             3  100.00%"})
    EXPECT_NE(printed().find(group), std::string::npos) << group;
}

// Unrooted trees in memory cannot start a search under the clock; rooted ones cannot start one
// without it.
TEST_F(LikelihoodClockSearchTest, StartingTreesMustBeRootedExactlyUnderTheClock) {
  load(5);
  ASSERT_EQ(testing_support::runCommands("", "lset clock=no; hsearch;"), 0);
  EXPECT_FALSE(areTreesRooted(getTreeBuffer(nullptr)));
  ASSERT_EQ(testing_support::runCommands("", "lset clock=yes;"), 0);
  EXPECT_NE(testing_support::runCommands("", "hsearch start=current;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 501);
  ASSERT_EQ(testing_support::runCommands("", "hsearch;"), 0);
  EXPECT_TRUE(areTreesRooted(getTreeBuffer(nullptr)));
  ASSERT_EQ(testing_support::runCommands("", "lset clock=no;"), 0);
  EXPECT_NE(testing_support::runCommands("", "hsearch start=current;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 502);
}

// Two taxa make no rooted search; three do (their three rooted trees).
TEST_F(LikelihoodClockSearchTest, ThreeTaxaMakeARootedSearch) {
  load(2);
  EXPECT_NE(testing_support::runCommands("", "hsearch;"), 0);
  EXPECT_NE(testing_support::captured().lastMessage.find("rooted trees"), std::string::npos);
}

TEST_F(LikelihoodClockSearchTest, ThreeTaxaHaveThreeRootedTrees) {
  load(3);
  ASSERT_EQ(testing_support::runCommands("", "allTrees;"), 0);
  EXPECT_NE(printed().find("Number of trees evaluated = 3\n"), std::string::npos);
  ASSERT_EQ(testing_support::runCommands("", "hsearch;"), 0);
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 1u);
}

} // namespace
