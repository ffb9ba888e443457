// The heuristic search under parsimony on rana.nex: the best length against R phangorn, the
// stored trees' lengths against their scores, reproducibility by seed, the exact optimum of
// a small subset, swap counts, and refused settings that leave the trees in memory alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/services.h"
#include "parsimony/kernels/fitch_kernels.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/tree_parsimony.h"
#include "search_test_support.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "support/interp_test_support.h"
#include "search/criterion.h"
#include "search/parsimony_search_setup.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "search/services.h"
#include "support/neighbour_brute_force.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

using testing_support::Adjacency;
using testing_support::adjacencyOf;
using testing_support::bruteForceNeighbourTrees;
using testing_support::CapturedOutput;
using testing_support::splitsOf;

namespace {

class HeuristicSearchTest : public testing_support::ParsimonyFixture {
 protected:
  void loadRana(const char *extra = "") {
    resetSearchSettings();
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
    ASSERT_EQ(testing_support::runCommands("", std::string("set maxtrees=100 increase=no; ") + extra), 0);
  }
  // The hsearch settings persist between commands: each test starts from the factory ones.
  void resetSearchSettings() {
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
    searchOptions.nbest = 0;
    searchOptions.allSwap = 0;
    searchOptions.hold = 1;
    searchOptions.steepest = 0;
    searchOptions.retain = 0;
    searchOptions.saveReps = 0;
    searchOptions.abortRep = 0;
    searchOptions.useNonMin = 0;
    searchOptions.timeLimit = 0;
    searchOptions.rearrLimit = 0;
    searchOptions.limitPerRep = 0;
    searchOptions.ecr = 0;
    parsimonyOptions.collapse = 1;
    freeAllConstraints();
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
  // Several trees: a table, with the least and greatest counts.
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=simple hold=2 swap=none keep=100000 dStatus=none;"), 0);
  searchOptions.swap = 1;  // NNI
  ASSERT_EQ(testing_support::runCommands("", "countSwaps;"), 0);
  const std::string &printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("       1                  26\n       2                  26\n\nminimum = 26, maximum = 26\n"),
            std::string::npos);
}

// Each rearrangement is counted once: SPR within one branch of the clip tries the NNI
// neighbours; without a limit it reaches the 2(n - 3)(2n - 7) distinct SPR neighbours of any
// binary tree of n taxa (Allen and Steel 2001), whatever its shape; TBR on five taxa gives a
// count that does not depend on the data.
TEST_F(HeuristicSearchTest, CountSwapsCountsEachRearrangementOnce) {
  loadRana("delete 17-64;");
  auto count = [](const char *setting) {
    testing_support::captured().printed.clear();
    EXPECT_EQ(testing_support::runCommands("", std::string("hsearch swap=none dStatus=none ") + setting + "; countSwaps 1;"), 0);
    const std::string &printed = testing_support::captured().printed;
    const size_t at = printed.find(" = ", printed.find("rearrangements of tree 1"));
    return at == std::string::npos ? -1.0 : std::atof(printed.c_str() + at + 3);
  };
  for (const char *addSeq : {"addSeq=asIs", "addSeq=simple", "addSeq=random nreps=1 rseed=3 randomize=trees"}) {
    const std::string start = addSeq;
    searchOptions.swap = 0;
    EXPECT_GE(count(addSeq), 0);  // the tree
    searchOptions.swap = 1;
    ASSERT_EQ(testing_support::runCommands("", "countSwaps;"), 0);
    EXPECT_NE(testing_support::captured().printed.find("(NNI) rearrangements of tree 1 = 26"), std::string::npos) << start;
    for (auto [limit, expected] : {std::pair<int, double>{1, 26}, {0, 2 * 13 * 25}}) {
      searchOptions.swap = 2;
      searchOptions.reconLimit = limit;
      testing_support::captured().printed.clear();
      ASSERT_EQ(testing_support::runCommands("", "countSwaps;"), 0);
      const std::string &printed = testing_support::captured().printed;
      const size_t at = printed.rfind(" = ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(std::atof(printed.c_str() + at + 3), expected) << start << " limit " << limit;
    }
  }
  // Five taxa, two different data sets: the same TBR count.
  std::vector<double> counts;
  for (const char *taxa : {"delete 6-64;", "delete 1-59;"}) {
    ASSERT_EQ(testing_support::runCommands("", std::string("clearTrees noWarn=yes; undelete all; ") + taxa), 0);
    searchOptions.swap = 3;
    searchOptions.reconLimit = 0;
    ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=asIs swap=none dStatus=none;"), 0);
    testing_support::captured().printed.clear();
    ASSERT_EQ(testing_support::runCommands("", "countSwaps;"), 0);
    const std::string &printed = testing_support::captured().printed;
    counts.push_back(std::atof(printed.c_str() + printed.rfind(" = ") + 3));
  }
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_EQ(counts[0], 12);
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
  // Saving the N best trees refuses the settings it cannot go with, naming the first.
  const std::pair<const char *, const char *> clashes[] = {
      {"hsearch keep=0 chuckScore=0 nchuck=0 nbest=5 steepest=yes;", "Steepest-descent option"},
      {"hsearch steepest=no nbest=5 keep=900;", "Use of \"Keep\" score"},
      {"hsearch keep=0 nbest=5 addSeq=random;", "Random addition-sequence"},
      {"hsearch nbest=5 addSeq=asIs mulTrees=no;", "'MulTrees=No'"}};
  for (auto [command, what] : clashes) {
    EXPECT_NE(testing_support::runCommands("", command), 0) << command;
    EXPECT_EQ(testing_support::captured().errors.back(), 546) << command;
    EXPECT_NE(testing_support::captured().lastMessage.find(what), std::string::npos) << command;
    EXPECT_EQ(storedEncodings(), before) << command;
    // A refused search leaves the settings as they were.
    EXPECT_EQ(searchOptions.nbest, 0) << command;
    EXPECT_EQ(searchOptions.steepest, 0) << command;
    EXPECT_EQ(searchOptions.keep, 0) << command;
  }
  // Random starting trees cannot respect an enforced constraint.
  ASSERT_EQ(testing_support::runCommands("", "constraints c = ((1,2),3);"), 0);
  EXPECT_NE(testing_support::runCommands("", "hsearch nbest=0 mulTrees=yes addSeq=random randomize=trees enforce;"), 0);
  EXPECT_EQ(testing_support::captured().errors.back(), 544);
  EXPECT_EQ(storedEncodings(), before);
}

std::vector<double> sortedStoredScores(const std::vector<std::pair<double, double>> &scores) {
  std::vector<double> out;
  for (auto [stored, length] : scores) {
    EXPECT_EQ(stored, length);
    out.push_back(stored);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Twenty taxa (optimum 1345, the length R phangorn finds on them: s <- subset(d, 1:20);
// set.seed(1); parsimony(pratchet(s, minit = 100, k = 20), s) -> 1345): keep stores every tree
// swapping meets at or below the keep score, nbest exactly the N best of them, each with its
// true length.
TEST_F(HeuristicSearchTest, KeepAndNbestStoreTheTreesTheirScoresAllow) {
  loadRana("delete 21-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=simple keep=1350 dStatus=none;"), 0);
  std::vector<double> kept = sortedStoredScores(storedScores());
  ASSERT_GT(kept.size(), 7u);
  EXPECT_EQ(kept.front(), 1345);
  EXPECT_GT(kept.back(), 1345);
  EXPECT_LE(kept.back(), 1350);
  EXPECT_NE(testing_support::captured().printed.find("Keeping all trees less than or equal to score 1350"),
            std::string::npos);

  ASSERT_EQ(testing_support::runCommands("", "hsearch keep=0 nbest=7 dStatus=none;"), 0);
  std::vector<double> best = sortedStoredScores(storedScores());
  ASSERT_EQ(best.size(), 7u);
  EXPECT_EQ(best, std::vector<double>(kept.begin(), kept.begin() + 7));
  auto first = storedEncodings();
  ASSERT_EQ(testing_support::runCommands("", "hsearch nbest=7 dStatus=none;"), 0);
  EXPECT_EQ(storedEncodings(), first);

  // nbest above Maxtrees raises Maxtrees.
  ASSERT_EQ(testing_support::runCommands("", "clearTrees noWarn=yes; set maxtrees=5 increase=no; hsearch nbest=7 dStatus=none;"), 0);
  EXPECT_EQ(sortedStoredScores(storedScores()), best);

  // A keep score below the optimum keeps the best trees and says that none satisfied it.
  ASSERT_EQ(testing_support::runCommands("", "hsearch nbest=0 keep=1000 dStatus=none;"), 0);
  for (double score : sortedStoredScores(storedScores())) EXPECT_EQ(score, 1345);
  EXPECT_NE(testing_support::captured().printed.find("NOTE: no trees satisfying the 'Keep' score were found"),
            std::string::npos);
}

// A search that fills the tree buffer keeps what it found and fails, so a command file stops there.
TEST_F(HeuristicSearchTest, AFullTreeBufferEndsTheSearchAsAFailure) {
  loadRana("delete 21-64;");
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=3 increase=no;"), 0);
  const size_t errorsBefore = testing_support::captured().errors.size();
  EXPECT_EQ(testing_support::runCommands("", "hsearch addSeq=simple keep=1400 dStatus=none;"), 1);
  EXPECT_NE(testing_support::captured().printed.find("Search terminated prematurely (no room to store new trees)"),
            std::string::npos);
  EXPECT_EQ(storedScores().size(), 3u);
  // The stop is reported as an error, so a run from a command file says why it ended.
  EXPECT_EQ(testing_support::captured().errors.size(), errorsBefore + 1);
  EXPECT_NE(testing_support::captured().lastMessage.find("tree buffer is full ('Maxtrees' = 3)"), std::string::npos);
}

// Holding three trees at each step of stepwise addition gives three distinct starting trees;
// steepest descent, too, reaches the twelve-taxon optimum of R phangorn's bab() (796).
TEST_F(HeuristicSearchTest, HoldAndSteepestDescent) {
  loadRana("delete 13-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=simple hold=3 swap=none keep=100000 dStatus=none;"), 0);
  EXPECT_NE(testing_support::captured().printed.find("Number of trees held at each step = 3"), std::string::npos);
  auto held = storedScores();
  EXPECT_EQ(held.size(), 3u);
  sortedStoredScores(held);
  for (const char *search : {"hsearch keep=0 hold=1 swap=TBR steepest=yes addSeq=asIs dStatus=none;",
                             "hsearch hold=4 swap=SPR steepest=yes addSeq=simple dStatus=none;"}) {
    ASSERT_EQ(testing_support::runCommands("", search), 0) << search;
    EXPECT_NE(testing_support::captured().printed.find("Steepest descent option in effect"), std::string::npos);
    for (double score : sortedStoredScores(storedScores())) EXPECT_EQ(score, 796) << search;
  }
}

// Retained trees keep their numbers and scores; the search's trees follow them, and a
// better replicate never removes them. saveReps keeps the worse replicates' trees too.
TEST_F(HeuristicSearchTest, RetainAndSaveReps) {
  loadRana("delete 21-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=1 rseed=4 randomize=trees swap=none;"), 0);
  auto before = storedEncodings();
  ASSERT_EQ(before.size(), 1u);
  const double randomScore = storedScores().front().first;
  ASSERT_GT(randomScore, 1345);
  ASSERT_EQ(testing_support::runCommands("", "hsearch retain=yes addSeq=random nreps=4 rseed=2 randomize=addSeq swap=TBR "
                                             "rstatus=yes dStatus=none;"),
            0);
  EXPECT_NE(testing_support::captured().printed.find("1 trees initially in memory will be retained"), std::string::npos);
  auto after = storedEncodings();
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.front(), before.front());
  auto scores = storedScores();
  EXPECT_EQ(scores.front().first, randomScore);
  for (size_t i = 1; i < scores.size(); i++) EXPECT_EQ(scores[i].first, 1345);

  // NNI from random addition sequences stops at several local optima; saveReps keeps them all.
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=6 rseed=3 swap=NNI saveReps=yes dStatus=none;"), 0);
  std::vector<double> saved = sortedStoredScores(storedScores());
  ASSERT_GT(saved.size(), 1u);
  EXPECT_LT(saved.front(), saved.back());
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=6 rseed=3 swap=NNI saveReps=no dStatus=none;"), 0);
  for (double score : sortedStoredScores(storedScores())) EXPECT_EQ(score, saved.front());
}

// nchuck with abortRep: a replicate that holds nchuck trees of the chuck score or worse is
// abandoned; when every one is, nothing is kept and the trees in memory stay.
TEST_F(HeuristicSearchTest, AbortRepAbandonsReplicatesAtTheChuckLimit) {
  loadRana("delete 21-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=asIs dStatus=none;"), 0);
  auto before = storedEncodings();
  EXPECT_NE(testing_support::runCommands("", "hsearch addSeq=random nreps=3 rseed=1 nchuck=1 chuckScore=1 abortRep=yes "
                                             "rstatus=yes dStatus=none;"),
            0);
  const std::string &printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("more than 1 tree of score (length) greater than or equal to 1 will be saved in each replicate"),
            std::string::npos);
  EXPECT_NE(printed.find("trees of score"), std::string::npos);
  EXPECT_NE(printed.find("found, abandoning replicate"), std::string::npos);
  EXPECT_EQ(storedEncodings(), before);
  // Without abortRep the limit only caps the trees kept of such scores.
  ASSERT_EQ(testing_support::runCommands("", "hsearch nchuck=2 chuckScore=1 abortRep=no dStatus=none;"), 0);
  EXPECT_LE(storedScores().size(), 6u);
}

// The nchuck limit counts the trees as they are stored: binary trees that collapse alike are
// one. nchuck 3 keeps the three collapsed optima (counting binary trees it kept one, after three
// resolutions of it); under abortRep a limit of 4 that three trees never reach abandons nothing.
TEST_F(HeuristicSearchTest, ChuckLimitCountsTheTreesAsStored) {
  resetSearchSettings();
  ASSERT_EQ(testing_support::runCommands("", testing_support::kThreeCollapsedOptima), 0);
  ASSERT_EQ(testing_support::runCommands("", "hsearch nchuck=3 chuckScore=1 dStatus=none;"), 0);
  EXPECT_EQ(storedScores(), (std::vector<std::pair<double, double>>(3, {9, 9})));
  testing_support::captured() = {};
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=3 rseed=1 nchuck=4 chuckScore=1 abortRep=yes "
                                             "rstatus=yes dStatus=none;"),
            0);
  EXPECT_EQ(testing_support::captured().printed.find("abandoning replicate"), std::string::npos)
      << testing_support::captured().printed;
  EXPECT_EQ(storedScores(), (std::vector<std::pair<double, double>>(3, {9, 9})));
}

// Collapsing: with few characters many branches have no length; the stored trees lose them
// (maxBrlen) and keep their lengths, or stay binary with collapse=no.
TEST_F(HeuristicSearchTest, ZeroLengthBranchesOfStoredTreesCollapse) {
  loadRana("delete 21-64; exclude 60-1976;");
  auto internalNodes = [] {
    std::vector<uint32_t> out;
    TreeBuffer *main = getTreeBuffer(nullptr);
    for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
      Tree *tree = getWorkingTree();
      EXPECT_NE(loadTreeFromBuffer(main, i + 1, tree), 0u);
      computeDescendantSets(tree);
      uint32_t count = 0;
      for (TreeNode *p = tree->preorderHead; p; p = p->next) count += p->firstChild != nullptr;
      out.push_back(count);
    }
    return out;
  };
  ASSERT_EQ(testing_support::runCommands("", "pset collapse=no; hsearch addSeq=simple dStatus=none;"), 0);
  EXPECT_NE(testing_support::captured().printed.find("o-length branches not collapsed"), std::string::npos);
  for (uint32_t count : internalNodes()) EXPECT_EQ(count, 18u);
  auto binary = sortedStoredScores(storedScores());
  ASSERT_EQ(testing_support::runCommands("", "pset collapse=maxBrlen; hsearch addSeq=simple dStatus=none;"), 0);
  EXPECT_NE(testing_support::captured().printed.find("nches collapsed (creating polytomies) if maximum branch length is zero"),
            std::string::npos);
  auto collapsed = internalNodes();
  ASSERT_FALSE(collapsed.empty());
  for (uint32_t count : collapsed) EXPECT_LT(count, 18u);
  auto scores = sortedStoredScores(storedScores());
  EXPECT_EQ(scores.front(), binary.front());
  EXPECT_LT(scores.size(), binary.size());  // binary resolutions of one collapsed tree become one
}

// An interrupt confirmed during the search stops it cleanly: result 2, the summary says so,
// and the trees found so far stay in memory with their true lengths.
TEST_F(HeuristicSearchTest, AnInterruptStopsTheSearchAndKeepsItsTrees) {
  loadRana();
  int rc = testing_support::runCommandsInterruptedAfter("hsearch addSeq=random nreps=100000 rseed=1 dStatus=none;", 300);
  EXPECT_NE(rc, 0);
  const std::string &printed = testing_support::captured().printed;
  const size_t at = printed.find("Heuristic search aborted during replicate #");
  ASSERT_NE(at, std::string::npos);
  // Stopped while swapping (most of the time goes there) the line names the tree being swapped,
  // which follows the trees of earlier replicates; stopped elsewhere it ends there.
  const std::string line = printed.substr(at, printed.find('\n', at) - at);
  const size_t swapping = line.find(" (while swapping on tree #");
  if (swapping != std::string::npos) {
    EXPECT_EQ(line.back(), ')');
    EXPECT_GE(std::atoi(line.c_str() + swapping + 26), 1);
  } else {
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line.back()))) << line;
  }
  auto scores = storedScores();
  ASSERT_FALSE(scores.empty());
  for (auto [stored, length] : scores) EXPECT_EQ(stored, length);
}

// The rearrangement limit holds for the whole search, or with limitPerRep for each
// random-addition replicate, which then all run. The search stops at the limit exactly,
// not at the end of the subtree whose moves were being tried, for every kind of swapping.
TEST_F(HeuristicSearchTest, RearrangementLimitsForTheSearchOrEachReplicate) {
  loadRana("delete 21-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=4 rseed=1 rearrLimit=1500 dStatus=none;"), 0);
  std::string printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("Heuristic search terminated by rearrangement limit"), std::string::npos);
  EXPECT_NE(printed.find("rearrangements limited to 1500"), std::string::npos);
  EXPECT_NE(printed.find("rearrangements tried = 1500\n"), std::string::npos);
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=4 rseed=1 rearrLimit=1500 limitPerRep=yes "
                                             "dStatus=none;"),
            0);
  printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("rearrangements (per addition-sequence replicate) limited to 1500"), std::string::npos);
  EXPECT_NE(printed.find("Heuristic search completed"), std::string::npos);
  EXPECT_NE(printed.find("rearrangements tried = 6000 (time or rearrangement limit was hit in 4 replicates)"),
            std::string::npos);
  for (auto [stored, length] : storedScores()) EXPECT_EQ(stored, length);
  const struct {
    const char *swap;
    int limit;
  } kinds[] = {{"swap=NNI", 30}, {"swap=SPR", 333}, {"swap=TBR reconLimit=infinity", 777}, {"swap=TBR ecr=yes", 100}};
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.swap);
    testing_support::captured().printed.clear();
    ASSERT_EQ(testing_support::runCommands("", std::string("hsearch addSeq=simple limitPerRep=no ") + kind.swap +
                                                   " rearrLimit=" + std::to_string(kind.limit) + " dStatus=none;"),
              0);
    printed = testing_support::captured().printed;
    EXPECT_NE(printed.find("Heuristic search terminated by rearrangement limit"), std::string::npos);
    EXPECT_NE(printed.find("rearrangements tried = " + std::to_string(kind.limit) + "\n"), std::string::npos);
  }
  searchOptions.ecr = 0;
  searchOptions.rearrLimit = 0;
}

// Under minimum evolution most moves are ruled out by their bounds without being scored; they
// count toward the rearrangement limit all the same, and the search stops at the limit exactly.
TEST_F(HeuristicSearchTest, MovesRuledOutByTheirBoundsCountTowardTheRearrangementLimit) {
  loadRana("set criterion=distance; dset distance=JC objective=ME;");
  for (int limit : {1, 700, 3000}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(testing_support::runCommands(
                  "", "hsearch start=NJ swap=TBR rearrLimit=" + std::to_string(limit) + " dStatus=none;"),
              0);
    const std::string printed = testing_support::captured().printed;
    EXPECT_NE(printed.find("Heuristic search terminated by rearrangement limit"), std::string::npos);
    const std::string tried = "rearrangements tried = " + std::to_string(limit);
    const size_t at = printed.find(tried);
    ASSERT_NE(at, std::string::npos);
    EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(printed[at + tried.size()])));
  }
  ASSERT_EQ(testing_support::runCommands("", "set criterion=parsimony;"), 0);
}

// The hidden ecr setting swaps by double-edge contract-and-refine moves: on twelve taxa it
// reaches the optimum of R phangorn's bab() (796) too, every stored tree of its true length,
// the same trees for the same seed.
TEST_F(HeuristicSearchTest, ContractAndRefineSwappingReachesTheOptimum) {
  loadRana("delete 13-64;");
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=3 rseed=5 randomize=trees ecr=yes dStatus=none;"), 0);
  EXPECT_NE(testing_support::captured().printed.find("double-edge contract-and-refine (2-ECR)"), std::string::npos);
  for (double score : sortedStoredScores(storedScores())) EXPECT_EQ(score, 796);
  auto first = storedEncodings();
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=random nreps=3 rseed=5 randomize=trees ecr=yes dStatus=none;"), 0);
  EXPECT_EQ(storedEncodings(), first);
  // From random trees of 32 taxa, where the climbs from the trees one SPR step away matter, to
  // the length R phangorn finds (s <- subset(d, 1:32); set.seed(1);
  // parsimony(pratchet(s, minit = 100, k = 20), s) -> 2610), here in the third replicate.
  ASSERT_EQ(testing_support::runCommands("", "clearTrees noWarn=yes; undelete 13-32; hsearch addSeq=random nreps=3 rseed=5 randomize=trees "
                                             "ecr=yes dStatus=none;"),
            0);
  for (double score : sortedStoredScores(storedScores())) EXPECT_EQ(score, 2610);
  searchOptions.ecr = 0;
}

// All 135135 unrooted trees of replicase.nex scored by R phangorn (its sequences read from
// FASTA with U as T; p <- parsimony(allTrees(9, rooted = FALSE, tip.label = names(r)), r);
// head(sort(p), 7)) -> 1315 1326 1327 1335 1337 1341 1345, each score held by one tree.
// keep finds every tree within its score, and nbest the N best, here exactly those.
TEST_F(HeuristicSearchTest, KeepAndNbestFindExactlyTheTreesOfTheExhaustiveScores) {
  resetSearchSettings();
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("replicase.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no;"), 0);
  const std::vector<double> exhaustive = {1315, 1326, 1327, 1335, 1337, 1341, 1345};
  const std::pair<const char *, size_t> searches[] = {{"hsearch keep=1330 dStatus=none;", 3},
                                                      {"hsearch keep=1337 dStatus=none;", 5},
                                                      {"hsearch keep=1345 dStatus=none;", 7},
                                                      {"hsearch keep=0 nbest=6 dStatus=none;", 6},
                                                      {"hsearch nbest=2 dStatus=none;", 2},
                                                      {"hsearch nbest=6 allSwap=yes dStatus=none;", 6}};
  for (auto [search, count] : searches) {
    ASSERT_EQ(testing_support::runCommands("", search), 0) << search;
    EXPECT_EQ(sortedStoredScores(storedScores()), std::vector<double>(exhaustive.begin(), exhaustive.begin() + count))
        << search;
  }
}

// An engine over the active data (prepared for parsimony), for the tests of stepwise addition.
bool startEngine(SwapEngine &engine) { return testing_support::startSearchEngine(engine); }

// Counts the checks between taxa and asks to stop at the given one.
struct StopAfter {
  int calls = 0, at = 0;
  static bool ask(void *context) {
    auto *s = static_cast<StopAfter *>(context);
    return ++s->calls == s->at;
  }
};

// Stepwise addition, with or without holding, stops between two taxa (holding, also between
// two held trees) when asked to, with the partial tree left in the engine and no tree handed
// back.
TEST_F(HeuristicSearchTest, StepwiseAdditionStopsBetweenTaxaWhenAsked) {
  loadRana("delete 21-64;");
  SwapEngine engine;
  ASSERT_TRUE(startEngine(engine));
  std::vector<uint32_t> order(20);
  for (uint32_t i = 0; i < 20; i++) order[i] = i;
  StopAfter stop{0, 5};
  SwapSettings st;
  st.stopRequested = StopAfter::ask;
  st.context = &stop;
  EXPECT_EQ(buildStepwiseTree(engine, order, &st), 1e37);
  EXPECT_TRUE(engine.limitHit);
  EXPECT_EQ(engine.limitKind, 2);
  EXPECT_EQ(stop.calls, 5);
  EXPECT_EQ(engine.taxaPlaced, 0u);
  uint32_t placed = 0;  // the taxa in the partial tree: 3 to start, one more before each check that went on
  for (uint32_t t = 0; t < 20; t++) placed += engine.tree.parent[t] >= 0 || static_cast<int32_t>(t) == engine.tree.holder;
  EXPECT_EQ(placed, 7u);
  std::vector<SwapTopology> trees;
  std::vector<double> lengths;
  stop = {0, 3};
  engine.limitHit = false;
  buildHeldStepwiseTrees(engine, order, 3, &st, trees, lengths);
  EXPECT_TRUE(engine.limitHit);
  EXPECT_TRUE(trees.empty());
  EXPECT_TRUE(lengths.empty());
  // Never asked to stop: all taxa placed, a length of its own.
  stop = {0, -1};
  engine.limitHit = false;
  EXPECT_LT(buildStepwiseTree(engine, order, &st), 1e37);
  EXPECT_FALSE(engine.limitHit);
  EXPECT_EQ(stop.calls, 17);
  // With many trees held a step takes long: the stop is asked before each held tree is
  // extended, 1 tree, then 3 (the three-taxon tree's branches), then 10 at each of the 15 later
  // steps; asked to stop at the third question, it stops inside the second step.
  stop = {0, -1};
  buildHeldStepwiseTrees(engine, order, 10, &st, trees, lengths);
  ASSERT_EQ(trees.size(), 10u);
  EXPECT_EQ(stop.calls, 1 + 3 + 15 * 10);
  stop = {0, 3};
  engine.limitHit = false;
  buildHeldStepwiseTrees(engine, order, 10, &st, trees, lengths);
  EXPECT_TRUE(engine.limitHit);
  EXPECT_TRUE(trees.empty());
  EXPECT_EQ(stop.calls, 3);
}

// Sleeps on the first call it gets: a pause of the search, as on a machine shared with other work.
struct PauseOnFirstPoll {
  int calls = 0;
  static void poll(void *context) {
    if (static_cast<PauseOnFirstPoll *>(context)->calls++ == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

// The time limit counts the processor time the program uses, not the time on the clock: a
// pause longer than the limit does not use it up, and a limit already used up stops swapping
// at the first check.
TEST_F(HeuristicSearchTest, TimeLimitCountsProcessorTimeNotPauses) {
  loadRana("delete 13-64;");
  SwapEngine engine;
  ASSERT_TRUE(startEngine(engine));
  std::vector<uint32_t> order(12);
  for (uint32_t i = 0; i < 12; i++) order[i] = i;
  ASSERT_LT(buildStepwiseTree(engine, order), 1e37);
  const SwapTopology start = engine.tree;
  PauseOnFirstPoll pause;
  SwapSettings st;
  st.poll = PauseOnFirstPoll::poll;
  st.context = &pause;
  st.deadline = cpuDeadlineAfter(0.2);
  std::vector<SwapTopology> trees{start};
  engine.limitHit = false;
  swapToLocalOptimum(engine, trees, st);
  EXPECT_GT(pause.calls, 1);
  EXPECT_FALSE(engine.limitHit);

  st.poll = nullptr;
  st.deadline = processCpuNanoseconds();
  trees = {start};
  swapToLocalOptimum(engine, trees, st);
  EXPECT_TRUE(engine.limitHit);
  EXPECT_EQ(engine.limitKind, 3);
}

// A fixed Maxtrees bounds the trees swapping keeps, and each swapped tree that meets it says
// so once; a Maxtrees that may grow keeps them all. On twenty taxa and 199 sites R phangorn
// finds 89 (s <- subset(d, 1:20, 1:199); set.seed(1); parsimony(pratchet(s, minit = 100, k = 20), s)).
TEST_F(HeuristicSearchTest, MaxtreesLimitHitWhileSwapping) {
  loadRana("delete 21-64; exclude 200-1976; pset collapse=no;");
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=10 increase=no; hsearch addSeq=simple dStatus=none;"), 0);
  std::string printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("    'Maxtrees' limit (10) hit while swapping on tree #1 (score=89)\n"), std::string::npos);
  EXPECT_NE(printed.find("    'Maxtrees' limit (10) hit while swapping on tree #10 (score=89)\n"), std::string::npos);
  EXPECT_NE(printed.find("Effectiveness of search may have been diminished"), std::string::npos);
  for (double score : sortedStoredScores(storedScores())) EXPECT_EQ(score, 89);
  EXPECT_EQ(storedScores().size(), 10u);

  testing_support::captured().printed.clear();
  ASSERT_EQ(testing_support::runCommands("", "set maxtrees=10 increase=auto autoInc=10; hsearch addSeq=simple dStatus=none;"), 0);
  printed = testing_support::captured().printed;
  EXPECT_EQ(printed.find("'Maxtrees' limit"), std::string::npos);
  EXPECT_EQ(printed.find("Effectiveness of search"), std::string::npos);
  auto all = sortedStoredScores(storedScores());
  EXPECT_GT(all.size(), 10u);
  for (double score : all) EXPECT_EQ(score, 89);

  // Under the prompt policy swapping keeps to Maxtrees (the question comes when trees are stored).
  testing_support::captured().printed.clear();
  ASSERT_EQ(testing_support::runCommands("", "clearTrees noWarn=yes; set maxtrees=10 increase=prompt; "
                                             "hsearch addSeq=simple dStatus=none;"),
            0);
  EXPECT_NE(testing_support::captured().printed.find("'Maxtrees' limit (10) hit while swapping on tree #1"),
            std::string::npos);
  EXPECT_EQ(storedScores().size(), 10u);

  // Trees within the keep score that find no room end the search, naming the tree being swapped.
  testing_support::captured().printed.clear();
  EXPECT_EQ(testing_support::runCommands("", "clearTrees noWarn=yes; set maxtrees=10 increase=no; hsearch addSeq=simple keep=100000 dStatus=none;"), 1);
  printed = testing_support::captured().printed;
  EXPECT_EQ(printed.find("'Maxtrees' limit"), std::string::npos);
  EXPECT_NE(printed.find("Search terminated prematurely (no room to store new trees)\n   Overflow occurred while "
                         "swapping on tree "),
            std::string::npos);
}

// A swapped tree is named by the number it will be stored under, never past Maxtrees (3):
// - under branch collapsing Maxtrees counts the trees as stored, and binary trees that collapse
//   alike share their number (seed 1: the first replicate held five binary trees of three
//   collapsed ones, and swapping the fourth and fifth named #4 and #5);
// - a later replicate has the room the trees already in memory leave (seed 14: after one tree
//   of the first replicate, the second held three trees of the same score of its own and named
//   the third #4; two of them found room).
TEST_F(HeuristicSearchTest, TreesSwappedAreNamedWithinMaxtrees) {
  loadRana("delete 25-64; exclude 200-1976; pset collapse=maxBrlen; set maxtrees=3 increase=no;");
  for (const char *seed : {"1", "14"}) {
    SCOPED_TRACE(seed);
    testing_support::captured() = {};
    testing_support::runCommands(
        "", std::string("hsearch addSeq=random nreps=6 rseed=") + seed + " rstatus=yes swap=NNI dStatus=none;");
    const std::string &printed = testing_support::captured().printed;
    const std::string hit = "hit while swapping on tree #";
    size_t named = 0;
    for (size_t at = printed.find(hit); at != std::string::npos; at = printed.find(hit, at + 1)) {
      named++;
      EXPECT_LE(std::stoul(printed.substr(at + hit.size())), 3u) << printed.substr(at - 30, 80);
    }
    EXPECT_GE(named, 3u) << printed;
    EXPECT_LE(storedScores().size(), 3u);
  }
}

// The closest and furthest sequences start from the triple with the shortest or longest
// three-taxon tree, the first such. R phangorn over all triples a < b < c of the twelve taxa
// (parsimony(read.tree(text = "(a,b,c);"), subset(s, c(a, b, c)))): the shortest is 3, 4, 5
// (105 steps), the longest 1, 8, 11 (332).
TEST_F(HeuristicSearchTest, ClosestAndFurthestStartFromTheExtremeTriple) {
  loadRana("delete 13-64;");
  SwapEngine engine;
  ASSERT_TRUE(startEngine(engine));
  const std::vector<uint32_t> closest = dynamicAdditionOrder(engine, 1), furthest = dynamicAdditionOrder(engine, 2);
  EXPECT_EQ(std::vector<uint32_t>(closest.begin(), closest.begin() + 4), (std::vector<uint32_t>{2, 3, 4, 0}));
  EXPECT_EQ(std::vector<uint32_t>(furthest.begin(), furthest.begin() + 4), (std::vector<uint32_t>{0, 7, 10, 1}));
  // The other taxa follow in increasing order.
  for (const auto *order : {&closest, &furthest}) {
    ASSERT_EQ(order->size(), 12u);
    EXPECT_TRUE(std::is_sorted(order->begin() + 3, order->end()));
  }
}

// Holding with the closest and furthest sequences: every held tree of the last step is
// stored (distinct, with its true length), at or above the optimum of R phangorn's bab()
// (796); swapping from them reaches the optimum.
TEST_F(HeuristicSearchTest, ClosestAndFurthestHoldSeveralTrees) {
  loadRana("delete 13-64;");
  for (const char *addSeq : {"closest", "furthest"}) {
    const std::string base = std::string("hsearch addSeq=") + addSeq + " swap=none dStatus=none keep=100000 ";
    ASSERT_EQ(testing_support::runCommands("", base + "hold=1;"), 0) << addSeq;
    const std::vector<double> one = sortedStoredScores(storedScores());
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(testing_support::runCommands("", base + "hold=3;"), 0) << addSeq;
    EXPECT_NE(testing_support::captured().printed.find("Number of trees held at each step = 3"), std::string::npos);
    const std::vector<double> held = sortedStoredScores(storedScores());
    ASSERT_EQ(held.size(), 3u) << addSeq;
    EXPECT_GE(held.front(), 796);
    auto encodings = storedEncodings();
    std::sort(encodings.begin(), encodings.end());
    EXPECT_EQ(std::adjacent_find(encodings.begin(), encodings.end()), encodings.end());
    ASSERT_EQ(testing_support::runCommands("", std::string("hsearch keep=0 swap=TBR hold=3 dStatus=none addSeq=") + addSeq + ";"), 0);
    for (double score : sortedStoredScores(storedScores())) EXPECT_EQ(score, 796) << addSeq;
  }
}

// Starting trees from memory with a polytomy are resolved at random; resolutions that equal an
// earlier starting tree are swapped once, and the count says so.
TEST_F(HeuristicSearchTest, DichotomizedStartingTreesThatBecomeEqualAreCounted) {
  loadRana("delete 13-64;");
  auto name = [](uint32_t i) { return "'" + std::string(getTaxonName(getActiveDataSet(), i)) + "'"; };
  // One trichotomy (three resolutions) in six copies: at least three become redundant.
  std::string tree = "((" + name(0) + "," + name(1) + "),(" + name(2) + "," + name(3) + "," + name(4) + "),(" + name(5);
  for (uint32_t i = 6; i < 11; i++) tree += ",(" + name(i);
  tree += "," + name(11) + std::string(6, ')') + ");";
  const std::string file = testing::TempDir() + "vokr_polytomies_" + std::to_string(::getpid()) + ".tre";
  {
    std::ofstream out(file);
    for (int i = 0; i < 6; i++) out << tree << "\n";
  }
  // Read unrooted: the search refuses rooted starting trees for an unrooted analysis.
  ASSERT_EQ(testing_support::runCommands("", "getTrees file=" + file + " unrooted;"), 0);
  std::remove(file.c_str());
  ASSERT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 6u);
  testing_support::captured().printed.clear();
  ASSERT_EQ(testing_support::runCommands("", "hsearch start=current swap=TBR dStatus=none;"), 0);
  const std::string &printed = testing_support::captured().printed;
  const std::string head = "6 \bnon-binary starting trees arbitrarily dichotomized before branch swapping (";
  const size_t at = printed.find(head);
  ASSERT_NE(at, std::string::npos) << printed;
  EXPECT_GE(std::atoi(printed.c_str() + at + head.size()), 3);
  EXPECT_NE(printed.find(" became redundant with others upon dichotomization)\n", at), std::string::npos);
  for (double score : sortedStoredScores(storedScores())) EXPECT_EQ(score, 796);  // R phangorn bab(), as above
}

} // namespace

namespace {

// countSwaps of tree 1 under the swap kind, limit and constraint settings given: the count.
double countedSwaps(int swap, bool enforce, bool converse, int limit = 0) {
  searchOptions.swap = swap;
  searchOptions.reconLimit = limit;
  searchOptions.enforce = enforce;
  searchOptions.converse = converse;
  testing_support::captured().printed.clear();
  EXPECT_EQ(testing_support::runCommands("", "countSwaps 1;"), 0);
  const std::string &printed = testing_support::captured().printed;
  const size_t at = printed.rfind(" = ");
  return at == std::string::npos ? -1.0 : std::atof(printed.c_str() + at + 3);
}

// The brute-force neighbours that have (or, converse, lack) the group.
uint32_t bruteForceNeighbours(const Adjacency &tree, uint32_t ntax, bool spr, uint64_t group, bool converse) {
  uint32_t count = 0;
  const uint64_t all = (uint64_t(1) << ntax) - 1, g = group & 1 ? all & ~group : group;
  for (const auto &splits : bruteForceNeighbourTrees(tree, ntax, spr))
    count += splits.count(g) == static_cast<size_t>(converse ? 0 : 1);
  return count;
}

// Checks the trees the swapper visits from the engine's tree against the brute force, for
// NNI, SPR and TBR with and without reconnection limits, and the length it gives each against
// the tree scored whole.
void expectSwapperReachesEveryNeighbour(SwapEngine &engine) {
  const uint32_t n = engine.ntax;
  const SwapTopology start = engine.tree;
  const Adjacency adj = adjacencyOf(start);
  const std::set<uint64_t> own = splitsOf(adj, n);
  for (int kind : {kSwapNni, kSwapSpr, kSwapTbr})
    for (int limit : {0, 1, 2, 3}) {
      if (kind == kSwapNni && limit) continue;
      SwapSettings st;
      st.kind = kind;
      st.reconLimit = limit;
      std::vector<SwapTopology> trees;
      std::vector<double> lengths;
      engine.tree = start;
      listRearrangements(engine, st, trees, lengths);
      std::set<std::set<uint64_t>> visited;
      for (size_t i = 0; i < trees.size(); i++) {
        const auto splits = splitsOf(adjacencyOf(trees[i]), n);
        EXPECT_NE(splits, own) << "kind " << kind << " limit " << limit;
        visited.insert(splits);
        engine.tree = trees[i];
        EXPECT_DOUBLE_EQ(lengths[i], scoreSwapTree(engine)) << "kind " << kind << " limit " << limit;
      }
      const auto expected = bruteForceNeighbourTrees(adj, n, kind != kSwapTbr, kind == kSwapNni ? 1 : limit);
      EXPECT_EQ(visited, expected) << "n " << n << " kind " << kind << " limit " << limit;
      // Each once: a move whose tree another clip gives is left to that one.
      EXPECT_EQ(trees.size(), expected.size()) << "n " << n << " kind " << kind << " limit " << limit;
      if (kind != kSwapNni && !limit) {  // every SPR neighbour: 2(n - 3)(2n - 7) of them
        EXPECT_GE(visited.size(), size_t(2 * (n - 3) * (2 * n - 7))) << n;
      }
    }
  engine.tree = start;
}

} // namespace

// Under an enforced constraint only the rearrangements keeping it count: checked against a
// brute-force enumeration of the neighbours of a seven-taxon tree; the unconstrained counts
// are the distinct neighbours too.
TEST_F(HeuristicSearchTest, CountSwapsUnderAConstraintCountsOnlyTreesKeepingIt) {
  loadRana("delete 8-64;");
  const uint32_t n = 7;
  ASSERT_EQ(testing_support::runCommands("", "constraints c = ((1,2),3,4,5,6,7);"), 0);
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=asIs swap=none dStatus=none enforce constraints=c;"), 0);
  SwapTopology topology;
  Tree *tree = getWorkingTree();
  loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree);
  ASSERT_TRUE(treeToSwapTopology(tree, n, topology));
  const Adjacency adj = adjacencyOf(topology);
  const uint64_t group = 0x3;
  for (auto [swap, spr] : {std::pair{2, true}, {3, false}}) {
    EXPECT_EQ(countedSwaps(swap, false, false), bruteForceNeighbours(adj, n, spr, 0, true)) << swap;
    EXPECT_EQ(countedSwaps(swap, true, false), bruteForceNeighbours(adj, n, spr, group, false)) << swap;
    EXPECT_EQ(countedSwaps(swap, true, true), bruteForceNeighbours(adj, n, spr, group, true)) << swap;
  }
  // With a reconnection limit: the trees kept and those broken make up the count without it.
  for (int swap : {2, 3})
    for (int limit : {1, 2, 3})
      EXPECT_EQ(countedSwaps(swap, true, false, limit) + countedSwaps(swap, true, true, limit),
                countedSwaps(swap, false, false, limit))
          << swap << " limit " << limit;
  // NNI by hand: the tree holds {1,2}; the two neighbours across the branch of {1,2} break it.
  EXPECT_EQ(countedSwaps(1, false, false), 8);
  EXPECT_EQ(countedSwaps(1, true, false), 6);
  EXPECT_EQ(countedSwaps(1, true, true), 2);
}

// Trees hidden by the tree filter are no starting trees: seven taxa, the three trees of
// lengths 392, 388 and 385 (by alltrees). With one rearrangement allowed the search from the
// trees of 392 and 388 finds nothing better; swapping the hidden 385 tree too gave 385. When
// the filter hides every tree of the range the search is refused and the trees stay.
TEST_F(HeuristicSearchTest, TreesHiddenByTheFilterAreNoStartingTrees) {
  loadRana("delete 8-64;");
  auto search = [](const char *commands, const char *start) {
    EXPECT_EQ(testing_support::runCommands("", std::string("clearTrees noWarn=yes; alltrees keep=392; ") + commands), 0);
    testing_support::captured().printed.clear();
    return testing_support::runCommands("", std::string("hsearch start=") + start +
                                                " swap=NNI rearrLimit=1 keep=0 dStatus=none;");
  };
  ASSERT_EQ(search("filter minscore=386;", "current"), 0);
  std::string printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("Initial swapping on trees 1 through 2 already in memory\n"), std::string::npos);
  EXPECT_NE(printed.find("Score of best tree(s) found = \b388\n"), std::string::npos);
  // The filter leaves trees 1 and 3: a scattered set.
  ASSERT_EQ(search("filter minscore=386 maxscore=390 reverse=yes;", "current"), 0);
  EXPECT_NE(testing_support::captured().printed.find("Initial swapping on 2 trees already in memory\n"),
            std::string::npos);
  for (const char *start : {"current", "1-3", "3"}) {
    SCOPED_TRACE(start);
    EXPECT_NE(search(start[0] == '3' ? "filter minscore=386;" : "filter maxscore=300 always=yes;", start), 0);
    EXPECT_EQ(testing_support::captured().lastMessage,
              "All trees within the specified range of starting trees are hidden by filter.");
    EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 3u);
  }
  ASSERT_EQ(testing_support::runCommands("", "filter off=yes;"), 0);
  searchOptions.rearrLimit = 0;
}

// A tree that lacks a taxon is refused by name, by countSwaps (which printed nothing for it)
// and as a starting tree of the search (which called it an invalid tree identifier).
TEST_F(HeuristicSearchTest, TreesLackingATaxonAreRefusedByName) {
  loadRana("delete 6-64;");
  const struct {
    const char *command, *message;
  } cases[] = {{"countSwaps;", "One or more taxa missing from tree 2; cannot count its rearrangements."},
               {"hsearch start=current dStatus=none;", "One or more taxa missing from tree 2; cannot start swapping from it."}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(testing_support::runCommands("", "clearTrees noWarn=yes; begin trees; tree one = [&U] (1,2,(3,(4,5))); "
                                               "tree two = [&U] (1,2,(3,4)); end;"),
              0);
    testing_support::captured() = testing_support::Captured{};
    EXPECT_NE(testing_support::runCommands("", c.command), 0);
    EXPECT_EQ(testing_support::captured().lastMessage, c.message);
    EXPECT_EQ(testing_support::captured().printed.find("Rearrangements"), std::string::npos);
    EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 2u);
  }
}

// A rooted tree (irreversible characters) is counted as the search swaps it: its root is a
// place of its own, so the six rooted taxa count as the seven tips of an unrooted tree, the
// ancestor one of them: 2(n - 2) NNI and 2(n - 2)(2n - 5) SPR neighbours (8 and 56), TBR and
// the constrained counts by brute force over the seven tips.
TEST_F(HeuristicSearchTest, CountSwapsCountsRootedTreesWithTheirRoot) {
  loadRana("delete 7-64; ctype irrev: all;");
  const uint32_t n = 6;
  ASSERT_EQ(testing_support::runCommands("", "constraints c = ((1,2),3,4,5,6);"), 0);
  ASSERT_EQ(testing_support::runCommands("", "hsearch addSeq=asIs swap=none dStatus=none;"), 0);
  Tree *tree = getWorkingTree();
  loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree);
  ASSERT_NE(tree->flags & kTreeRooted, 0u);
  SwapTopology topology;
  ASSERT_TRUE(treeToSwapTopology(tree, n + 1, topology));
  const Adjacency adj = adjacencyOf(topology);
  EXPECT_EQ(countedSwaps(1, false, false), 8);
  EXPECT_EQ(countedSwaps(2, false, false), 56);
  EXPECT_EQ(countedSwaps(3, false, false), bruteForceNeighbours(adj, n + 1, false, 0, true));
  for (auto [swap, spr] : {std::pair{2, true}, {3, false}}) {
    EXPECT_EQ(countedSwaps(swap, true, false), bruteForceNeighbours(adj, n + 1, spr, 0x3, false)) << swap;
    EXPECT_EQ(countedSwaps(swap, true, true), bruteForceNeighbours(adj, n + 1, spr, 0x3, true)) << swap;
  }
  searchOptions.enforce = searchOptions.converse = 0;
}

// The swapper reaches every neighbour of a tree, the moves of the taxon the tree hangs from
// included (2(n - 3)(2n - 7) SPR neighbours: 56 on seven taxa), each scored right: on five to
// eight taxa, from the stepwise tree and from random trees.
TEST_F(HeuristicSearchTest, SwappingReachesEveryNeighbourOfATree) {
  loadRana();
  for (uint32_t n = 5; n <= 8; n++) {
    ASSERT_EQ(testing_support::runCommands("", "restore all; delete " + std::to_string(n + 1) + "-64;"), 0);
    SwapEngine engine;
    ASSERT_TRUE(startEngine(engine));
    ASSERT_EQ(engine.ntax, n);
    std::vector<uint32_t> order(n);
    for (uint32_t t = 0; t < n; t++) order[t] = t;
    buildStepwiseTree(engine, order);
    expectSwapperReachesEveryNeighbour(engine);
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(n), 0);
    for (int r = 0; r < 3; r++) {
      buildRandomSwapTree(engine, order, &random);
      expectSwapperReachesEveryNeighbour(engine);
    }
  }
}

// An engine prepared again for other characters, as each resampling replicate prepares it
// (node vectors large enough kept as the last tree left them), builds and swaps to the
// trees and lengths of an engine made afresh for them.
TEST_F(HeuristicSearchTest, AnEnginePreparedAgainFindsTheTreesOfAFreshOne) {
  loadRana("delete 25-64;");
  const char *exclusions[] = {"", "exclude 1-900;", "exclude 300-.;", "exclude 1-.\\3;", "", "exclude 2-.\\2;"};
  SwapEngine reused;
  std::vector<uint32_t> order(24);
  for (uint32_t t = 0; t < 24; t++) order[t] = (t * 7) % 24;
  SwapSettings settings;
  for (const char *exclude : exclusions) {
    SCOPED_TRACE(exclude);
    ASSERT_EQ(testing_support::runCommands("", std::string("include all; ") + exclude), 0);
    SwapEngine fresh;
    ASSERT_TRUE(startEngine(reused));
    ASSERT_TRUE(startEngine(fresh));
    for (int start = 0; start < 2; start++) {
      double lengths[2];
      std::vector<SwapTopology> kept[2];
      SwapEngine *engines[2] = {&reused, &fresh};
      for (int k = 0; k < 2; k++) {
        SwapEngine &e = *engines[k];
        RandomGenerator random{};
        seedRandomGenerator(&random, seedFromInteger(5), 0);
        const double built = start == 0 ? buildStepwiseTree(e, order) : buildRandomSwapTree(e, order, &random);
        EXPECT_EQ(built, scoreSwapTree(e));
        kept[k] = {e.tree};
        lengths[k] = swapToLocalOptimum(e, kept[k], settings);
      }
      EXPECT_EQ(lengths[0], lengths[1]);
      ASSERT_EQ(kept[0].size(), kept[1].size());
      for (size_t i = 0; i < kept[0].size(); i++) {
        EXPECT_EQ(kept[0][i].parent, kept[1][i].parent);
        EXPECT_EQ(kept[0][i].kids, kept[1][i].kids);
      }
    }
  }
}

// With Dollo and stepmatrix characters the tree hangs from the ancestor: its moves reroot the
// tree, and are reached and scored like the others.
TEST_F(HeuristicSearchTest, SwappingReachesEveryNeighbourOfARootedTree) {
  ASSERT_EQ(testing_support::runCommands("", testing_support::kEightTaxaFourStates), 0);
  ASSERT_EQ(testing_support::runCommands("", "usertype asym (stepmatrix) = 4 0 1 2 3  . 1 2 3  2 . 1 2  3 2 . 1  4 3 2 .;"
                                             "ctype asym:1-4, dollo:5-6; delete 8;"),
            0);
  SwapEngine engine;
  ASSERT_TRUE(startEngine(engine));
  ASSERT_EQ(engine.tree.ancestor, 7);
  std::vector<uint32_t> order(7);
  for (uint32_t t = 0; t < 7; t++) order[t] = t;
  buildStepwiseTree(engine, order);
  expectSwapperReachesEveryNeighbour(engine);
  RandomGenerator random{};
  seedRandomGenerator(&random, seedFromInteger(5), 0);
  buildRandomSwapTree(engine, order, &random);
  expectSwapperReachesEveryNeighbour(engine);
}

namespace {

// Joins a taxon on the branch above y with the new internal node m.
void joinTaxon(SwapTopology &t, int32_t tip, int32_t y, int32_t m) {
  const int32_t z = t.parent[y];
  if (z == t.holder) {
    t.top = m;
  } else {
    (t.kids[2 * z] == y ? t.kids[2 * z] : t.kids[2 * z + 1]) = m;
  }
  t.parent[m] = z;
  t.kids[2 * m] = y;
  t.kids[2 * m + 1] = tip;
  t.parent[y] = t.parent[tip] = m;
}

// Closest (pick 1) and furthest (pick 2) addition done by brute force, every tree scored
// whole: the starting triple (or the ancestor and a pair) of the shortest or longest tree,
// then closest: over the branches in preorder and the taxa ascending, the first strictly
// cheapest insertion; furthest: the taxon whose cheapest insertion (its first cheapest
// branch) costs most, the first such. Returns the splits of the tree built.
std::set<uint64_t> bruteForceDynamicAddition(SwapEngine &e, int pick, std::vector<uint32_t> &start) {
  const bool ancestor = e.tree.ancestor >= 0;
  const uint32_t taxa = ancestor ? e.ntax - 1 : e.ntax;
  const bool pairs = ancestor && e.rootedClasses;
  double best = pick == 1 ? 1e300 : -1;
  for (uint32_t a = 0; a < taxa; a++)
    for (uint32_t b = a + 1; b < taxa; b++)
      for (uint32_t c = pairs ? taxa : b + 1; c < taxa + (pairs ? 1 : 0); c++) {
        std::vector<uint32_t> order{a, b};
        if (!pairs) order.push_back(c);
        const double length = buildStepwiseTree(e, order);  // the ancestor, when there is one, free
        if (pick == 1 ? length < best - 1e-9 : length > best + 1e-9) best = length, start = order;
      }
  buildStepwiseTree(e, start);
  SwapTopology t = e.tree;
  std::vector<uint32_t> unplaced;
  for (uint32_t x = 0; x < taxa; x++)
    if (std::find(start.begin(), start.end(), x) == start.end()) unplaced.push_back(x);
  int32_t m = static_cast<int32_t>(e.ntax + start.size() + (ancestor ? 1 : 0) - 2);
  while (!unplaced.empty()) {
    e.tree = t;
    scoreSwapTree(e);
    const std::vector<int32_t> branches = e.order;
    std::vector<double> least(unplaced.size(), 1e300);
    std::vector<int32_t> where(unplaced.size(), -1);
    size_t chosen = 0;
    double chosenCost = pick == 1 ? 1e300 : -1;
    for (int32_t y : branches)
      for (size_t j = 0; j < unplaced.size(); j++) {
        SwapTopology trial = t;
        joinTaxon(trial, static_cast<int32_t>(unplaced[j]), y, m);
        e.tree = trial;
        const double length = scoreSwapTree(e);
        if (length < least[j] - 1e-9) least[j] = length, where[j] = y;
        if (pick == 1 && length < chosenCost - 1e-9) chosenCost = length, chosen = j;
      }
    if (pick == 2)
      for (size_t j = 0; j < unplaced.size(); j++)
        if (least[j] > chosenCost + 1e-9) chosenCost = least[j], chosen = j;
    joinTaxon(t, static_cast<int32_t>(unplaced[chosen]), where[chosen], m++);
    unplaced.erase(unplaced.begin() + static_cast<long>(chosen));
  }
  return splitsOf(adjacencyOf(t), e.ntax);
}

} // namespace

namespace {

// Closest and furthest addition weigh every class of characters when they choose the starting
// taxa and each next taxon, as the insertions are scored; checked against the same procedure
// by brute force with every tree scored whole. The Fitch characters alone would see no
// difference between any taxa (the triple 0, 1, 2 and the taxa in their order).
void expectDynamicAdditionWeighsEveryClass(const char *data, const char *types, bool rooted) {
  ASSERT_EQ(testing_support::runCommands("", data), 0);
  ASSERT_EQ(testing_support::runCommands("", types), 0);
  SwapEngine engine;
  ASSERT_TRUE(startEngine(engine));
  ASSERT_EQ(engine.tree.ancestor, 8);
  EXPECT_EQ(engine.rootedClasses, rooted);
  bool differs = false;
  for (int pick : {1, 2}) {
    SCOPED_TRACE(std::string(types) + (pick == 1 ? " closest" : " furthest"));
    std::vector<uint32_t> start;
    const std::set<uint64_t> expected = bruteForceDynamicAddition(engine, pick, start);
    const std::vector<uint32_t> order = dynamicAdditionOrder(engine, pick);
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order[0], 8u);  // the ancestor leads
    EXPECT_EQ(std::vector<uint32_t>(order.begin() + 1, order.begin() + 1 + static_cast<long>(start.size())), start);
    const std::vector<uint32_t> fitchOnly = start.size() == 2 ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0, 1, 2};
    differs = differs || start != fitchOnly;
    const double length = buildStepwiseTree(engine, order, nullptr, pick);
    EXPECT_EQ(splitsOf(adjacencyOf(engine.tree), engine.ntax), expected);
    EXPECT_DOUBLE_EQ(length, scoreSwapTree(engine));
    // Holding one tree builds the same.
    std::vector<SwapTopology> trees;
    std::vector<double> lengths;
    buildHeldStepwiseTrees(engine, order, 1, nullptr, trees, lengths, pick);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(splitsOf(adjacencyOf(trees[0]), engine.ntax), expected);
    EXPECT_DOUBLE_EQ(lengths[0], length);
  }
  EXPECT_TRUE(differs) << types;
}

} // namespace

// Dollo characters: a rooted tree, started from the ancestor and a pair.
TEST_F(HeuristicSearchTest, ClosestAndFurthestWeighDolloCharacters) {
  expectDynamicAdditionWeighsEveryClass(testing_support::kEightTaxaBinary, "ctype dollo:all;", true);
}

// Symmetric stepmatrices: an unrooted tree (the ancestor a free tip), started from a triple.
TEST_F(HeuristicSearchTest, ClosestAndFurthestWeighStepmatrixCharacters) {
  expectDynamicAdditionWeighsEveryClass(
      testing_support::kEightTaxaFourStates,
      "usertype sym (stepmatrix) = 4 0 1 2 3  . 1 3 2  1 . 2 3  3 2 . 2  2 3 2 .; ctype sym:all;", false);
}

// Furthest addition on a rooted analysis with the all-missing ancestor starts from the two
// taxa furthest apart, the pair i > j first met with i ascending from 1 and j below i: here
// t2 and t1 (distance 4, checked by hand: four differing binary characters, each one step)
// before the tied t3 and t0, which the pair a < b with the longest tree would take.
TEST_F(HeuristicSearchTest, FurthestAdditionUnderTheStandardAncestorStartsFromTheFurthestPair) {
  ASSERT_EQ(testing_support::runCommands("", R"(#nexus
begin data; dimensions ntax=5 nchar=4; format symbols="01"; matrix
t0 0000
t1 0110
t2 1001
t3 1111
t4 0100;
end;
)"),
            0);
  ASSERT_EQ(testing_support::runCommands("", "ctype dollo:all;"), 0);
  ASSERT_TRUE(isStandardAncStates());
  SwapEngine engine;
  ASSERT_TRUE(startEngine(engine));
  ASSERT_TRUE(engine.rootedClasses);
  ASSERT_EQ(engine.tree.ancestor, 5);
  const std::vector<uint32_t> order = stepwiseAdditionOrder(engine, getActiveDataSet(), kAddSeqFurthest, nullptr);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], 5u);  // the ancestor leads
  EXPECT_EQ((std::set<uint32_t>{order[1], order[2]}), (std::set<uint32_t>{1, 2}));
  EXPECT_EQ(std::vector<uint32_t>(order.begin() + 3, order.end()), (std::vector<uint32_t>{0, 3, 4}));
  // The stepwise tree built from it holds every taxon.
  const double length = buildStepwiseTree(engine, order, nullptr, additionPick(kAddSeqFurthest));
  EXPECT_DOUBLE_EQ(length, scoreSwapTree(engine));
}

// Simple addition sorts the taxa by their distance from the reference per unit of weight
// compared: a taxon that differs in both of its two known cells is further away than one that
// differs in four of eight, though its steps are fewer.
TEST_F(HeuristicSearchTest, SimpleAdditionMeasuresDistancePerComparedWeight) {
  resetSearchSettings();
  ASSERT_EQ(testing_support::runCommands("", "#nexus\nbegin data; dimensions ntax=5 nchar=8; format symbols=\"01\" "
                                             "missing=?; matrix\nA 00000000\nB 11??????\nC 00001111\nD 00000011\n"
                                             "E 11111111\n;\nend;\n"),
            0);
  SwapEngine engine;
  ASSERT_TRUE(startEngine(engine));
  EXPECT_EQ(taxaByStepsFromReference(engine, getActiveDataSet(), 5), (std::vector<uint32_t>{0, 3, 2, 1, 4}));
}

namespace {

// The rows of the status tables in printed text (each starts with the elapsed time).
std::vector<std::string> statusRows(const std::string &text) {
  std::vector<std::string> rows;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    const size_t colon = line.find(':');
    if (line.size() > 11 && colon != std::string::npos && colon < 11 && line.compare(colon + 3, 1, ":") == 0 &&
        line.find_first_not_of(' ') < colon)
      rows.push_back(line);
    at = end + 1;
  }
  return rows;
}

// Prints as the capture does, and, once an addition-sequence replicate has said how many trees
// it starts with, waits past a status interval of one second: the stepwise addition that
// follows prints its line at its first check.
int pauseAtReplicateStart(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = testing_support::formatV(fmt, ap);
  va_end(ap);
  testing_support::captured().printed += text;
  if (text.find("in memory at start of replicate") != std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  return 0;
}

// The "Taxa added" column counts taxa: the ancestor's tip, which the trees of irreversible
// characters hang from, is none, in the heuristic search as in the replicates of bootstrap.
// Four taxa show 4 on the first line after the stepwise addition, and 2 during it (the
// ancestor and two taxa make the first tree).
TEST_F(HeuristicSearchTest, TaxaAddedCountsNoAncestor) {
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=4 nchar=6; format symbols=\"01\"; matrix "
                                             "A 000000 B 110000 C 111100 D 111111; end; "
                                             "begin assumptions; typeset * t = irrev: 1-6; end;"),
            0);
  const struct {
    const char *command;
    size_t field;  // where the column starts: after the elapsed time and the replicate columns
    const char *taxa;
  } cases[] = {
      {"hsearch;", 11, "      4"},
      {"bootstrap nreps=2 grpFreq=no;", 18, "      4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    testing_support::captured() = {};
    ASSERT_EQ(testing_support::runCommands("", c.command), 0);
    const std::vector<std::string> rows = statusRows(testing_support::captured().printed);
    ASSERT_FALSE(rows.empty()) << testing_support::captured().printed;
    EXPECT_EQ(rows.back().substr(c.field, 7), c.taxa) << rows.back();
  }
  // During the addition: a line forced at the first check.
  testing_support::captured() = {};
  printHooks.print = pauseAtReplicateStart;
  const int rc = testing_support::runCommands("", "hsearch addSeq=random nreps=1 rseed=1 rstatus dStatus=1;");
  printHooks.print = testing_support::printIntoCaptured;
  searchOptions.dStatus = 60;
  ASSERT_EQ(rc, 0);
  const std::vector<std::string> rows = statusRows(testing_support::captured().printed);
  ASSERT_GE(rows.size(), 2u) << testing_support::captured().printed;
  EXPECT_EQ(rows.front().substr(18, 18), "      2          -") << rows.front();
}

// A seed of 0 (the default) asks for one from the system: every run draws its own and shows
// it, and the option keeps its 0 (it held the first run's draw, which every later run repeated).
TEST_F(HeuristicSearchTest, ASeedFromTheSystemIsDrawnAfreshForEveryRun) {
  loadRana("delete 9-64;");
  const struct {
    const char *command;
    uint32_t *option;
  } cases[] = {
      {"hsearch addSeq=random nreps=2 dStatus=none;", searchOptions.rseed},
      {"bootstrap nreps=2 grpFreq=no / addSeq=asIs;", searchOptions.bootSeed},
      {"randTrees nreps=5;", treeOptions.randSeed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    std::fill(c.option, c.option + 4, 0u);
    std::vector<std::string> seeds;
    for (int run = 0; run < 2; run++) {
      testing_support::captured() = {};
      ASSERT_EQ(testing_support::runCommands("", c.command), 0) << testing_support::captured().lastMessage;
      const std::string &printed = testing_support::captured().printed;
      const size_t at = printed.find("Starting seed = ");
      ASSERT_NE(at, std::string::npos) << printed;
      seeds.push_back(printed.substr(at, printed.find('\n', at) - at));
      EXPECT_EQ(c.option[0], 0u);
    }
    EXPECT_NE(seeds[0], seeds[1]);
  }
}

// A tree just built by random addition is swapped as it is once stored: hung from the first
// taxon, whatever taxon the addition began with (the first pass clipped from that one). So
// swapping it at once, or from memory, finds the same trees in the same order after the same
// number of rearrangements.
TEST_F(HeuristicSearchTest, ABuiltTreeIsSwappedAsTheSameTreeFromMemory) {
  loadRana("delete 25-64;");
  auto rearrangements = [] {
    const std::string &printed = testing_support::captured().printed;
    const size_t at = printed.rfind("rearrangements tried = ");
    return at == std::string::npos ? std::string() : printed.substr(at, printed.find('\n', at) - at);
  };
  for (const char *swap : {"NNI", "SPR", "TBR"})
    for (const char *seed : {"3", "8"}) {
      SCOPED_TRACE(std::string(swap) + " rseed=" + seed);
      const std::string random = std::string("hsearch addSeq=random nreps=1 rseed=") + seed + " dStatus=none";
      ASSERT_EQ(testing_support::runCommands("", random + " swap=" + swap + ";"), 0);
      const auto atOnce = storedEncodings();
      const std::string atOnceCount = rearrangements();
      ASSERT_EQ(testing_support::runCommands("", random + " swap=none;"), 0);
      ASSERT_EQ(testing_support::runCommands("", std::string("hsearch start=1 dStatus=none swap=") + swap + ";"), 0);
      EXPECT_EQ(storedEncodings(), atOnce);
      EXPECT_EQ(rearrangements(), atOnceCount);
      EXPECT_FALSE(atOnceCount.empty());
    }
}

} // namespace
