// Searches with irreversible, Dollo and stepmatrix characters: the optimum against PHYLIP's
// exact searches (penny, dolpenny), R phangorn and every tree scored whole; the stored trees'
// scores against their lengths scored afresh, rooted where the characters need it; the same
// search on every instruction-set path, and every equally good tree it keeps truly as good.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_parsimony.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "search/parsimony_swapper.h"
#include "core/random_generators.h"
#include "search/search_options.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

using testing_support::CapturedOutput;

namespace {

// User types of four states: an asymmetric and a symmetric stepmatrix, in integer costs and,
// written with a decimal point, float costs.
const char *kFourStateTypes = R"(begin vokr;
usertype asym (stepmatrix) = 4 0 1 2 3  . 1 2 3  2 . 1 2  3 2 . 1  4 3 2 .;
usertype sym (stepmatrix) = 4 0 1 2 3  . 1 3 2  1 . 2 3  3 2 . 2  2 3 2 .;
usertype asymr (stepmatrix) = 4 0 1 2 3  . 1.0 2 3  2 . 1 2  3 2 . 1  4 3 2 .;
usertype symr (stepmatrix) = 4 0 1 2 3  . 1.0 3 2  1 . 2 3  3 2 . 2  2 3 2 .;
end;
)";

class ClassSearchTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    ParsimonyFixture::SetUp();
    searchOptions.enforce = searchOptions.converse = 0;
    searchOptions.swap = 3;
    searchOptions.reconLimit = 8;
    searchOptions.addSeq = 0;
    searchOptions.randomize = 0;
    searchOptions.mulTrees = 1;
  }
  // Every stored tree: its score, its length scored afresh, and whether it is rooted.
  struct Stored {
    double score, length;
    bool rooted;
  };
  std::vector<Stored> stored() {
    std::vector<Stored> out;
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    TreeBuffer *main = getTreeBuffer(nullptr);
    for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
      Tree *tree = getWorkingTree();
      EXPECT_NE(loadTreeFromBuffer(main, i + 1, tree), 0u);
      out.push_back({getTreeScore(main, i), computeTreeParsimonyLength(getActiveDataSet(), tree, 1e37),
                     (tree->flags & kTreeRooted) != 0});
    }
    return out;
  }
  // Runs the search and checks that every stored tree has the expected score, truly.
  void expectSearchFinds(const std::string &search, double best, bool rooted) {
    ASSERT_EQ(testing_support::runCommands("", search), 0) << search;
    auto trees = stored();
    ASSERT_FALSE(trees.empty()) << search;
    for (const Stored &s : trees) {
      EXPECT_EQ(s.score, best) << search;
      EXPECT_EQ(s.length, best) << search;
      EXPECT_EQ(s.rooted, rooted) << search;
    }
  }
  CapturedOutput output;
};

// PHYLIP dolpenny 3.697 (branch and bound) on the same infile: 15 losses, the optimum; the
// length here also counts the single origin of each of the ten characters: 25. PHYLIP penny
// 3.697 with option P (Camin-Sokal): 23. Both with the all-zero ancestor of PHYLIP.
TEST_F(ClassSearchTest, DolloAndIrreversibleReachThePhylipBranchAndBoundOptimum) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaBinary), 0);
  ASSERT_EQ(testing_support::runCommands("", "ancstates *zero = 0: all; ctype dollo:all;"), 0);
  expectSearchFinds("hsearch addSeq=random nreps=5 rseed=1;", 25, true);
  EXPECT_NE(testing_support::captured().printed.find("Trees are rooted"), std::string::npos);
  expectSearchFinds("hsearch addSeq=simple swap=SPR;", 25, true);
  ASSERT_EQ(testing_support::runCommands("", "ctype irrev:all;"), 0);
  expectSearchFinds("hsearch addSeq=random nreps=5 rseed=1;", 23, true);
  expectSearchFinds("hsearch addSeq=asIs swap=NNI;", 23, true);
  // Swapping from the rooted trees the last search left.
  expectSearchFinds("hsearch start=current swap=TBR;", 23, true);
}

// Symmetric costs alone leave trees unrooted: R phangorn 2.11, sankoff() on all 10395
// unrooted trees of allTrees(8) with the cost matrix of "sym", least 28. With the asymmetric
// characters too, the least length of all 135135 rooted trees (generateTrees all=yes
// rooted=yes, scored by pscores) is 58, in integer and in float costs.
TEST_F(ClassSearchTest, StepmatricesReachTheLeastLengthOfAllTrees) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", kFourStateTypes), 0);
  ASSERT_EQ(testing_support::runCommands("", "ctype sym:5-8; exclude 1-4;"), 0);
  expectSearchFinds("hsearch addSeq=random nreps=5 rseed=1;", 28, false);
  ASSERT_EQ(testing_support::runCommands("", "ctype symr:5-8;"), 0);
  expectSearchFinds("hsearch addSeq=random nreps=5 rseed=1;", 28, false);
  ASSERT_EQ(testing_support::runCommands("", "include all; ctype asym:1-4, sym:5-8;"), 0);
  expectSearchFinds("hsearch addSeq=random nreps=5 rseed=1;", 58, true);
  ASSERT_EQ(testing_support::runCommands("", "ctype asymr:1-4, symr:5-8;"), 0);
  expectSearchFinds("hsearch addSeq=random nreps=5 rseed=1 swap=SPR;", 58, true);
}

// The heuristic search keeps (or, under converse, breaks) an enforced constraint with these
// classes and finds the optimum of the exact search under it: rooted trees (Dollo,
// irreversible) keep the group as a clade below the ancestor, unrooted ones (a symmetric
// stepmatrix, the ancestor a free tip) as a split.
TEST_F(ClassSearchTest, HeuristicSearchUnderConstraintsMatchesBranchAndBound) {
  struct Case {
    const char *data, *types, *constraint;
  };
  const Case cases[] = {
      {testing_support::kEightTaxaBinary, "ancstates *zero = 0: all; ctype dollo:all;", "((t1,t2,t6),t0,t3,t4,t5,t7)"},
      {testing_support::kEightTaxaBinary, "ancstates *zero = 0: all; ctype irrev:all;", "((t1,t2,t6),t0,t3,t4,t5,t7)"},
      {testing_support::kEightTaxaBinary, "ctype dollo:all;", "((t0,t3),t1,t2,t4,t5,t6,t7)"},
      {testing_support::kEightTaxaFourStates, "ctype sym:all;", "((t1,t2,t6),t0,t3,t4,t5,t7)"},
  };
  ASSERT_EQ(testing_support::runCommands("", "set warnReset=no;"), 0);
  for (const Case &c : cases) {
    ASSERT_EQ(testing_support::runCommands("", c.data), 0);
    ASSERT_EQ(testing_support::runCommands("", kFourStateTypes), 0);
    ASSERT_EQ(testing_support::runCommands("", std::string(c.types) + " constraints c = " + c.constraint + ";"), 0);
    for (const char *converse : {"noconverse", "converse"}) {
      const std::string options = std::string(" enforce ") + converse + " constraints=c;";
      ASSERT_EQ(testing_support::runCommands("", "bandb" + options), 0) << c.types << options;
      const auto exact = stored();
      ASSERT_FALSE(exact.empty());
      ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=5 rseed=1" + options), 0);
      const auto found = stored();
      ASSERT_EQ(found.size(), exact.size()) << c.types << options;
      for (const Stored &s : found) {
        EXPECT_EQ(s.score, exact[0].score) << c.types << options;
        EXPECT_EQ(s.length, exact[0].score) << c.types << options;
        EXPECT_EQ(s.rooted, exact[0].rooted) << c.types << options;
      }
    }
  }
}

// A random matrix of every class at once (Fitch, irreversible, Dollo, 16-bit asymmetric and
// float symmetric stepmatrices) searched by the engine on every instruction-set path: the
// same best length and the same trees as the scalar path, the stepwise and random starting
// trees scored as they score whole, and every tree kept as equally good truly of that length.
TEST_F(ClassSearchTest, EveryPathFindsTheSameTreesAndEveryKeptTreeIsAsGoodAsScored) {
  const uint32_t ntax = 10;
  ASSERT_EQ(testing_support::runCommands("", testing_support::randomFourStateMatrix(7, ntax, 40, 9, 16)), 0);
  ASSERT_EQ(testing_support::runCommands("", kFourStateTypes), 0);
  ASSERT_EQ(testing_support::runCommands(
                "", "ctype irrev:1-8, dollo:9-16, unord:17-24, asym:25-32, symr:33-40; weights 2:3 17 26 35;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  ParsimonyData *pd = getParsimonyData(ds);
  ASSERT_NE(pd, nullptr);
  Tree *tree = getWorkingTree();
  std::vector<uint32_t> order(ntax);
  for (uint32_t t = 0; t < ntax; t++) order[t] = t;
  double scalarBest = -1;
  std::vector<SwapTopology> scalarTrees;
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
    const FitchIsa isa = static_cast<FitchIsa>(i);
    if (!isFitchIsaSupported(isa)) continue;
    SCOPED_TRACE(fitchIsaName(isa));
    SwapEngine e;
    ASSERT_TRUE(initSwapEngine(e, getFitchKernels(isa), pd->layout, pd->tips.data(), ntax, pd->lengthOffset));
    ASSERT_EQ(e.tree.ancestor, static_cast<int32_t>(ntax));
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(3), 0);
    for (int r = 0; r < 5; r++) {
      const double length = buildRandomSwapTree(e, order, &random);
      swapTopologyToTree(e.tree, tree, e.ntax);
      EXPECT_DOUBLE_EQ(length, computeTreeParsimonyLength(ds, tree, 1e37));
    }
    const double stepwise = buildStepwiseTree(e, order);
    swapTopologyToTree(e.tree, tree, e.ntax);
    EXPECT_DOUBLE_EQ(stepwise, computeTreeParsimonyLength(ds, tree, 1e37));
    // From a random start, keeping every equally good tree found on the way.
    buildRandomSwapTree(e, order, &random);
    std::vector<SwapTopology> trees{e.tree};
    SwapSettings settings;
    settings.kind = kSwapTbr;
    settings.maxTrees = 40;
    const double best = swapToLocalOptimum(e, trees, settings);
    ASSERT_FALSE(trees.empty());
    for (const SwapTopology &t : trees) {
      swapTopologyToTree(t, tree, e.ntax);
      EXPECT_DOUBLE_EQ(computeTreeParsimonyLength(ds, tree, 1e37), best);
    }
    if (scalarBest < 0) {
      scalarBest = best;
      scalarTrees = trees;
      continue;
    }
    EXPECT_EQ(best, scalarBest);
    ASSERT_EQ(trees.size(), scalarTrees.size());
    for (size_t k = 0; k < trees.size(); k++) {
      EXPECT_EQ(trees[k].parent, scalarTrees[k].parent);
      EXPECT_EQ(trees[k].kids, scalarTrees[k].kids);
    }
  }
}

} // namespace
