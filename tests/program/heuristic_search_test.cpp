// The heuristic search under parsimony on rana.nex: the best length against R phangorn, the
// stored trees' lengths against their scores, reproducibility by seed, the exact optimum of
// a small subset, swap counts, and refused settings that leave the trees in memory alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "data/services.h"
#include "parsimony/tree_parsimony.h"
#include "parsimony_test_support.h"
#include "support/interp_test_support.h"
#include "search/search_options.h"
#include "search/services.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

using testing_support::CapturedOutput;

namespace {

std::string dataPath(const char *name) {
  const char *dir = std::getenv("VOKR_TEST_DATA");
  return std::string(dir ? dir : "tests/data") + "/" + name;
}

class HeuristicSearchTest : public testing_support::ParsimonyFixture {
 protected:
  void loadRana(const char *extra = "") {
    // The hsearch settings persist between commands: each test starts from the factory ones.
    searchOptions.enforce = searchOptions.converse = 0;
    searchOptions.swap = 3;
    searchOptions.reconLimit = 8;
    searchOptions.addSeq = 0;
    searchOptions.randomize = 0;
    searchOptions.mulTrees = 1;
    searchOptions.rstatus = 0;
    searchOptions.chuckScore = 0;
    searchOptions.nchuck = 0;
    searchOptions.keep = 0;
    freeAllConstraints();
    ASSERT_EQ(testing_support::runCommands(dataPath("rana.nex")), 0);
    ASSERT_EQ(testing_support::runCommands("", std::string("set maxtrees=100 increase=no; ") + extra), 0);
  }
  // Every stored tree: its score, and its length scored afresh.
  std::vector<std::pair<double, double>> storedScores() {
    std::vector<std::pair<double, double>> out;
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    TreeBuffer *main = getTreeBuffer(nullptr);
    for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
      Tree *tree = getWorkingTree();
      EXPECT_NE(loadTreeFromBuffer(main, i + 1, tree), 0u);
      out.push_back({getTreeScore(main, i), computeTreeParsimonyLength(getActiveDataSet(), tree, 1e37)});
    }
    return out;
  }
  std::vector<std::vector<uint8_t>> storedEncodings() {
    std::vector<std::vector<uint8_t>> out;
    TreeBuffer *main = getTreeBuffer(nullptr);
    for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
      const auto *bytes = static_cast<const uint8_t *>(getEncodedTree(main, i));
      out.emplace_back(bytes, bytes + 2 * getEncodedPairCount(main, i) * main->idWidth);
    }
    return out;
  }
  CapturedOutput output;
};

// R phangorn 2.x: d <- read.phyDat("rana.nex", format = "nexus", type = "DNA"); set.seed(1);
// parsimony(pratchet(d, minit = 100, k = 20), d) -> 4121.
TEST_F(HeuristicSearchTest, RanaReachesThePhangornRatchetLengthAndStoresTrueScores) {
  loadRana();
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=10 rseed=1 dStatus=none;"), 0);
  auto scores = storedScores();
  ASSERT_FALSE(scores.empty());
  for (auto [stored, length] : scores) {
    EXPECT_EQ(stored, 4121);
    EXPECT_EQ(length, 4121);
  }
  EXPECT_NE(testing_support::captured().printed.find("Heuristic search completed"), std::string::npos);
  EXPECT_NE(testing_support::captured().printed.find("Score of best tree(s) found = \b4121"), std::string::npos);
  EXPECT_NE(testing_support::captured().printed.find("Tree-island profile:"), std::string::npos);
  EXPECT_EQ(testing_support::captured().printed.find("Elapsed"), std::string::npos);  // dStatus=none: no status lines
}

// R phangorn: bab(subset(d, 1:12)) -> one tree of 796 steps, the exact optimum. Every swapping
// kind and addition sequence reaches it on these twelve taxa; none goes below it.
TEST_F(HeuristicSearchTest, TwelveTaxaReachTheBranchAndBoundOptimum) {
  loadRana("delete 13-64;");
  const char *searches[] = {
      "hsearch addSeq=random nreps=5 rseed=2 swap=TBR;", "hsearch addSeq=random nreps=5 rseed=2 swap=SPR;",
      "hsearch addSeq=simple swap=TBR reconLimit=infinity;", "hsearch addSeq=asIs swap=SPR reconLimit=infinity;",
      "hsearch addSeq=random nreps=3 rseed=5 randomize=trees swap=TBR;",
      "hsearch addSeq=closest swap=TBR randomize=addSeq;", "hsearch addSeq=furthest swap=TBR;"};
  for (const char *search : searches) {
    ASSERT_EQ(testing_support::runCommands("", search), 0) << search;
    for (auto [stored, length] : storedScores()) {
      EXPECT_EQ(stored, 796) << search;
      EXPECT_EQ(length, 796) << search;
    }
  }
  // NNI from an as-is addition stops at a local optimum no better than the optimum.
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=asIs swap=NNI randomize=addSeq;"), 0);
  for (auto [stored, length] : storedScores()) {
    EXPECT_GE(stored, 796);
    EXPECT_EQ(length, stored);
  }
}

// Two-decimal weights: the lengths the search keeps are those of the trees scored afresh.
TEST_F(HeuristicSearchTest, DecimalWeightsGiveTheScoresOfTheStoredTrees) {
  loadRana("delete 13-64; weights 1.25: all, 0.07: 1-500;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=3 rseed=9;"), 0);
  auto scores = storedScores();
  ASSERT_FALSE(scores.empty());
  for (auto [stored, length] : scores) EXPECT_NEAR(stored, length, 1e-9);
  EXPECT_NE(scores.front().first, std::floor(scores.front().first));  // the weights show
}

TEST_F(HeuristicSearchTest, TheSameSeedGivesTheSameTrees) {
  loadRana("delete 21-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=4 rseed=11;"), 0);
  auto first = storedEncodings();
  auto firstScores = storedScores();
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=4 rseed=11;"), 0);
  EXPECT_EQ(storedEncodings(), first);
  EXPECT_EQ(storedScores(), firstScores);
}

// NNI: 2(n - 3) neighbours of a binary tree of n taxa.
TEST_F(HeuristicSearchTest, CountSwapsGivesTwoNniNeighboursPerInternalBranch) {
  loadRana("delete 17-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=asIs swap=NNI; countSwaps;"), 0);
  EXPECT_NE(testing_support::captured().printed.find("(NNI) rearrangements of tree 1 = 26"), std::string::npos);
}

// Whether every stored tree has the split of the taxa in mask (12 taxa or fewer).
std::vector<bool> storedTreesHaveGroup(uint64_t mask, uint32_t ntax) {
  std::vector<bool> out;
  TreeBuffer *main = getTreeBuffer(nullptr);
  const uint64_t all = (uint64_t(1) << ntax) - 1;
  for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
    Tree *tree = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(main, i + 1, tree), 0u);
    computeDescendantSets(tree);
    bool found = false;
    for (TreeNode *p = tree->preorderHead; p; p = p->next)
      if (p->firstChild && (p->taxa[0] == mask || p->taxa[0] == (all & ~mask))) found = true;
    out.push_back(found);
  }
  return out;
}

// Twelve taxa: the enforced constraint keeps the group of taxa 1 and 12 in every tree kept,
// at a cost over the optimum (796); the converse keeps only trees without it. A faulty
// redefinition leaves the constraint as it was.
TEST_F(HeuristicSearchTest, ConstraintsKeepOrBreakTheGroup) {
  loadRana("delete 13-64;");
  const uint64_t group = (uint64_t(1) << 0) | (uint64_t(1) << 11);
  ASSERT_EQ(testing_support::runCommands("", "constraints c = ((1,12),2);"), 0);
  // The redefinition question takes its default (yes) without a terminal.
  bool wasNoninteractive = setNoninteractive(true);
  EXPECT_NE(testing_support::runCommands("", "constraints c = ((1,99),2);"), 0);
  setNoninteractive(wasNoninteractive);
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=4 rseed=3 enforce constraints=c;"), 0);
  auto kept = storedTreesHaveGroup(group, 12);
  ASSERT_FALSE(kept.empty());
  for (bool has : kept) EXPECT_TRUE(has);
  double enforced = storedScores().front().first;
  EXPECT_GT(enforced, 796);
  for (auto [stored, length] : storedScores()) EXPECT_EQ(stored, length);

  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=4 rseed=3 enforce converse constraints=c;"), 0);
  kept = storedTreesHaveGroup(group, 12);
  ASSERT_FALSE(kept.empty());
  for (bool has : kept) EXPECT_FALSE(has);
  for (auto [stored, length] : storedScores()) {
    EXPECT_EQ(stored, 796);  // the optimum lacks the group
    EXPECT_EQ(length, 796);
  }
}

// A search that keeps no tree (here: the only start holds the group the converse constraint
// forbids, and nothing is swapped) leaves the trees that were in memory, with their scores.
TEST_F(HeuristicSearchTest, ASearchThatKeepsNothingLeavesTheTreesInMemory) {
  loadRana("delete 13-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=asIs swap=none;"), 0);
  auto before = storedEncodings();
  auto beforeScores = storedScores();
  ASSERT_EQ(before.size(), 1u);
  // A group of the stored tree, as a constraint.
  Tree *tree = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree), 0u);
  computeDescendantSets(tree);
  std::string members, outside;
  for (TreeNode *p = tree->preorderHead; p && members.empty(); p = p->next) {
    uint32_t size = static_cast<uint32_t>(__builtin_popcountll(p->taxa[0]));
    if (!p->firstChild || size < 2 || size > 10) continue;
    for (uint32_t t = 0; t < 12; t++) {
      std::string &list = (p->taxa[0] >> t & 1) ? members : outside;
      list += (list.empty() ? "" : ",") + std::to_string(t + 1);
    }
  }
  ASSERT_FALSE(members.empty());
  ASSERT_EQ(testing_support::runCommands("", "constraints k = ((" + members + ")," + outside.substr(0, outside.find(',')) + ");"), 0);
  EXPECT_NE(testing_support::runCommands("", "hsearch addSeq=asIs swap=none enforce converse constraints=k;"), 0);
  EXPECT_EQ(storedEncodings(), before);
  EXPECT_EQ(storedScores(), beforeScores);
}

// Swapping from the trees in memory: a random tree of sixteen taxa improved by TBR reaches
// the length of R phangorn's pratchet() on these taxa (927); bad starts are refused.
TEST_F(HeuristicSearchTest, SwappingStartsFromTheTreesInMemory) {
  loadRana("delete 17-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=1 rseed=4 randomize=trees swap=none;"), 0);
  double start = storedScores().front().first;
  EXPECT_GT(start, 927);
  ASSERT_EQ(testing_support::runCommands("", "hsearch start=current swap=TBR randomize=addSeq;"), 0);
  EXPECT_NE(testing_support::captured().printed.find("Initial swapping on tree 1 already in memory"), std::string::npos);
  for (auto [stored, length] : storedScores()) {
    EXPECT_EQ(stored, 927);
    EXPECT_EQ(length, 927);
  }
  const std::pair<const char *, int> refused[] = {
      {"hsearch start=3-1;", 505}, {"hsearch start=0;", 505}, {"hsearch start=NJ;", 556},
      {"hsearch start=current swap=none;", 503}, {"hsearch start=5 swap=TBR;", 505}};
  auto before = storedEncodings();
  for (auto [command, number] : refused) {
    EXPECT_NE(testing_support::runCommands("", command), 0) << command;
    EXPECT_EQ(testing_support::captured().errors.back(), number) << command;
    EXPECT_EQ(storedEncodings(), before) << command;
  }
}

// Refused settings fail before the trees in memory are touched.
TEST_F(HeuristicSearchTest, RefusedSettingsKeepTheTreesInMemory) {
  loadRana("delete 17-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=asIs;"), 0);
  auto before = storedEncodings();
  ASSERT_FALSE(before.empty());
  EXPECT_NE(testing_support::runCommands("", "hsearch chuckScore=100 nchuck=0;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 520);
  EXPECT_EQ(storedEncodings(), before);
  EXPECT_NE(testing_support::runCommands("", "hsearch chuckScore=0 keep=5 nchuck=1 chuckScore=3;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 543);
  EXPECT_EQ(storedEncodings(), before);
  // Settings the search does not honour yet are refused, not ignored.
  EXPECT_NE(testing_support::runCommands("", "hsearch chuckScore=0 nchuck=0 keep=900;"), 0);
  EXPECT_NE(testing_support::captured().lastMessage.find("'Keep'"), std::string::npos);
  EXPECT_EQ(storedEncodings(), before);
}

} // namespace
