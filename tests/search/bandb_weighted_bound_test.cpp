// The bound of the taxa still to place under threshold parsimony and implied weights: on
// random small matrices (unordered and ordered characters, missing and polymorphic cells,
// unrooted and below an included ancestor) branch-and-bound in every addition sequence keeps
// exactly the trees the exhaustive search keeps, the best ones and every one within a keep
// score, so that no tree the bound prunes could have been kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "search_test_support.h"
#include "support/parsimony_fixture.h"
#include "search/bandb_general.h"
#include "search/unplaced_character_bound.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

using testing_support::CapturedOutput;

namespace {

const char *kSequences[] = {"", " addSeq=asIs", " addSeq=simple", " addSeq=maxMini", " addSeq=kMaxMini"};

// A random matrix of characters of up to four states: the cells drawn from the generator's
// own output (std::mt19937 is the same on every platform, its distributions are not), one in
// twenty missing and one in twenty a polymorphism of two states, the first `copies` columns
// repeated at the end (identical columns share their steps); with ancestor, an ancestor whose
// state is unknown in one column in eight, and the includeAnc setting.
std::string randomMatrix(uint32_t seed, uint32_t taxa, uint32_t chars, uint32_t states, bool ancestor,
                         const char *ctype, uint32_t copies = 0) {
  std::mt19937 rng(seed);
  std::string text = "#nexus\nbegin data; dimensions ntax=" + std::to_string(taxa) +
                     " nchar=" + std::to_string(chars + copies) + "; format symbols=\"" +
                     std::string("0123").substr(0, states) + "\" missing=?;\nmatrix\n";
  for (uint32_t t = 0; t < taxa; t++) {
    std::vector<std::string> cells;
    for (uint32_t c = 0; c < chars; c++) {
      const uint32_t kind = rng() % 20, state = rng() % states;
      if (kind == 0)
        cells.push_back("?");
      else if (kind == 1)
        cells.push_back("(" + std::to_string(state) + std::to_string((state + 1 + rng() % (states - 1)) % states) + ")");
      else
        cells.push_back(std::to_string(state));
    }
    for (uint32_t c = 0; c < copies; c++) cells.push_back(cells[c]);
    text += std::string(1, static_cast<char>('A' + t)) + " ";
    for (const std::string &cell : cells) text += cell;
    text += "\n";
  }
  text += ";\nend;\nset warnReset=no maxtrees=20000 increase=no;\npset collapse=no;\n";
  text += std::string("ctype ") + ctype + ";\n";
  if (ancestor) {
    text += "ancStates *anc (vector) =";
    for (uint32_t c = 0; c < chars + copies; c++) text += rng() % 8 == 0 ? " ?" : " " + std::to_string(rng() % states);
    text += ";\npset includeAnc=yes;\n";
  }
  return text;
}

class BandbWeightedBoundTest : public testing_support::ParsimonyFixture {
 protected:
  void TearDown() override {
    testing_support::resetSearchSettings();
    testing_support::ParsimonyFixture::TearDown();
  }

  // The stored trees, each as its sorted groups (rooted trees: the clades; unrooted ones:
  // each split by its side without taxon A), the list sorted.
  std::vector<std::vector<std::set<std::string>>> storedTrees(bool rooted) {
    std::vector<std::vector<std::set<std::string>>> out;
    TreeBuffer *main = getTreeBuffer(nullptr);
    for (uint32_t i = 0; i < getBufferTreeCount(main); i++) {
      Tree *tree = getWorkingTree();
      EXPECT_NE(loadTreeFromBuffer(main, i + 1, tree), 0u);
      const std::set<std::string> all = testing_support::tipNamesBelow(tree, tree->root);
      std::vector<std::set<std::string>> groups;
      collect(tree, tree->root, all, rooted, groups);
      std::sort(groups.begin(), groups.end());
      out.push_back(groups);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static void collect(Tree *tree, TreeNode *v, const std::set<std::string> &all, bool rooted,
                      std::vector<std::set<std::string>> &out) {
    for (TreeNode *c = v->firstChild; c; c = c->nextSibling) collect(tree, c, all, rooted, out);
    if (!v->firstChild) return;
    std::set<std::string> side = testing_support::tipNamesBelow(tree, v);
    if (!rooted && side.count("A")) {
      std::set<std::string> other;
      for (const std::string &name : all)
        if (!side.count(name)) other.insert(name);
      side = other;
    }
    if (side.size() >= 2 && side.size() < all.size() && (rooted || side.size() + 2 <= all.size())) out.push_back(side);
  }

  // Every addition sequence keeps the exhaustive search's best trees; the furthest sequence
  // also every tree within a keep score above the best (a wrong bound would lose some).
  void expectSameTrees(bool rooted, const char *settings, double margin) {
    SCOPED_TRACE(settings);
    const std::string reset = "pset threshold=0 goloboff=no gPeeWee=no gUninf=exclude gK=2;";
    ASSERT_EQ(testing_support::runCommands("", reset + settings), 0);
    ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none keep=no;"), 0);
    const auto best = storedTrees(rooted);
    ASSERT_FALSE(best.empty());
    const double bestScore = getTreeScore(getTreeBuffer(nullptr), 0);
    for (const char *sequence : kSequences) {
      SCOPED_TRACE(sequence);
      ASSERT_EQ(testing_support::runCommands("", std::string("bandb keep=no") + sequence + ";"), 0);
      EXPECT_EQ(storedTrees(rooted), best);
    }
    const std::string keep = " keep=" + std::to_string(bestScore + margin) + ";";
    ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none" + keep), 0);
    const auto within = storedTrees(rooted);
    EXPECT_GT(within.size(), best.size());
    ASSERT_EQ(testing_support::runCommands("", "bandb" + keep), 0);
    EXPECT_EQ(storedTrees(rooted), within);
  }
  // The matrices (seed, taxa, characters, states, types) under every criterion of kCriteria.
  struct Matrix {
    uint32_t seed, taxa, chars, states;
    const char *ctype;
  };
  void expectMatricesKeepTheSameTrees(const std::vector<Matrix> &matrices, bool rooted);
  CapturedOutput output;
};

// The criteria of the checks, each with a keep margin that takes in more than the best trees.
struct Criterion {
  const char *settings;
  double margin;
};
const Criterion kCriteria[] = {
    {"pset threshold=1;", 1},
    {"pset threshold=2;", 1},
    {"pset threshold=5;", 1},
    {"pset goloboff=yes gk=1;", 0.6},
    {"pset goloboff=yes gk=3;", 0.4},
    {"pset goloboff=yes gk=2 gPeeWee=yes;", 5},
};

void BandbWeightedBoundTest::expectMatricesKeepTheSameTrees(const std::vector<Matrix> &matrices, bool rooted) {
  for (const Matrix &m : matrices) {
    SCOPED_TRACE("seed " + std::to_string(m.seed) + " " + m.ctype);
    ASSERT_EQ(testing_support::runCommands("", randomMatrix(m.seed, m.taxa, m.chars, m.states, rooted, m.ctype)), 0);
    for (const Criterion &c : kCriteria) expectSameTrees(rooted, c.settings, c.margin);
  }
}

// Seven to nine taxa, unrooted: 945 to 135135 trees each.
TEST_F(BandbWeightedBoundTest, UnrootedTreesKeptAsTheExhaustiveSearchKeepsThem) {
  expectMatricesKeepTheSameTrees({{11, 8, 14, 4, "unord: all"},
                                  {12, 8, 14, 4, "ord: 1-7"},
                                  {3, 7, 20, 3, "unord: all"},
                                  {4, 7, 20, 3, "ord: all"},
                                  {9, 9, 16, 4, "unord: all"}},
                                 false);
}

// Six and seven taxa below an included ancestor: 945 and 10395 rooted trees each.
TEST_F(BandbWeightedBoundTest, RootedTreesBelowAnAncestorKeptAsTheExhaustiveSearchKeepsThem) {
  expectMatricesKeepTheSameTrees({{5, 7, 14, 4, "unord: all"},
                                  {6, 7, 14, 3, "ord: 1-7"},
                                  {7, 6, 20, 3, "unord: all"},
                                  {8, 6, 20, 2, "ord: all"},
                                  {10, 7, 24, 4, "unord: all"}},
                                 true);
}

// The tree of taxa 0, 1 and 2 held by taxon 0 (top is the first internal node).
void startThreeTaxonTree(SwapTopology &t, int32_t top) {
  t.holder = 0;
  t.top = top;
  t.parent[top] = 0;
  t.kids[2 * top] = 1;
  t.kids[2 * top + 1] = 2;
  t.parent[1] = t.parent[2] = top;
}

// Each character's least steps still to come, counted by hand: A-C placed, D joining, E and
// F unplaced. Column 1: E brings state 1, F then none (one step, not two); column 2: E's
// polymorphism (0 1) shares state 0 with the placed taxa, and then F's 1 is no longer new;
// column 3: E's missing cell may be anything, so F brings nothing; column 4: only F's 3 is
// new; column 5, ordered: E's 3 is three steps from the placed 0, F's 3 none more.
TEST_F(BandbWeightedBoundTest, StepsStillToComeCountedByHand) {
  ASSERT_EQ(testing_support::runCommands("", R"(#nexus
begin data; dimensions ntax=6 nchar=5; format symbols="0123" missing=?;
matrix
A 00000
B 00000
C 00010
D 00020
E 1(01)?23
F 11133
;
end;
ctype ord: 5;
pset threshold=1;
)"),
            0);
  SwapEngine e;
  ASSERT_TRUE(testing_support::startSearchEngine(e));
  ASSERT_TRUE(e.perCharacter);
  startThreeTaxonTree(e.tree, static_cast<int32_t>(e.ntax));
  scoreSwapTree(e);
  UnplacedCharacterSteps steps;
  ASSERT_TRUE(allocateUnplacedCharacterSteps(e, steps));
  const std::vector<uint8_t> placed = {1, 1, 1, 0, 0, 0};
  ASSERT_TRUE(raiseForUnplacedTaxa(e, placed, 6, 3, false, steps));
  const ParsimonyData *pd = getParsimonyData(getActiveDataSet());
  const int32_t expected[] = {1, 0, 0, 1, 3};
  for (uint32_t c = 0; c < 5; c++) {
    const uint32_t r = pd->chars[c].representative;
    ASSERT_NE(r, kNotPacked) << c;
    EXPECT_EQ(steps.raised[r] - e.charSteps[r], expected[c]) << "column " << c + 1;
  }
  // With E placed too, only F's 3 in column 4 is left (column 5 holds E's 3 already).
  const std::vector<uint8_t> more = {1, 1, 1, 0, 1, 0};
  ASSERT_TRUE(raiseForUnplacedTaxa(e, more, 6, 3, false, steps));
  for (uint32_t c = 0; c < 5; c++) {
    const uint32_t r = pd->chars[c].representative;
    EXPECT_EQ(steps.raised[r] - e.charSteps[r], c == 3 ? 1 : 0) << "column " << c + 1;
  }
  const std::vector<uint8_t> all = {1, 1, 1, 0, 1, 1};
  EXPECT_FALSE(raiseForUnplacedTaxa(e, all, 6, 3, false, steps));
}

// Weights other than 1, excluded characters, identical columns and uninformative characters
// under implied weights: the bound counts each representative's steps once, with the summed
// weights of its columns.
TEST_F(BandbWeightedBoundTest, WeightsExclusionsAndIdenticalColumns) {
  const Criterion criteria[] = {
      {"pset threshold=2;", 3},
      {"pset goloboff=yes gk=2 gUninf=include;", 1},
      {"pset goloboff=yes gk=1 gPeeWee=yes gUninf=include;", 10},
  };
  for (bool rooted : {false, true}) {
    SCOPED_TRACE(rooted ? "rooted" : "unrooted");
    ASSERT_EQ(testing_support::runCommands("", randomMatrix(rooted ? 31 : 32, 7, 16, 4, rooted, "ord: 1-3", 4)), 0);
    ASSERT_EQ(testing_support::runCommands("", "weights 3:1-4, 2:9 12; exclude 6;"), 0);
    for (const Criterion &c : criteria) expectSameTrees(rooted, c.settings, c.margin);
  }
}

// Under a constraint the bound prunes only partial trees that could keep it: below an
// included ancestor the searches keep the trees the exhaustive search keeps with the group
// (A,B) enforced, and with it broken (converse).
TEST_F(BandbWeightedBoundTest, ConstrainedRootedTreesKeptAsTheExhaustiveSearchKeepsThem) {
  ASSERT_EQ(testing_support::runCommands("", randomMatrix(41, 7, 18, 4, true, "unord: all")), 0);
  ASSERT_EQ(testing_support::runCommands("", "constraints grp = ((A,B),C,D,E,F,G);"), 0);
  for (const char *settings : {"pset threshold=2;", "pset threshold=0 goloboff=yes gk=3;"}) {
    ASSERT_EQ(testing_support::runCommands("", settings), 0);
    for (const char *converse : {" converse=no", " converse=yes"}) {
      SCOPED_TRACE(std::string(settings) + converse);
      const std::string options = std::string(" keep=no enforce constraints=grp") + converse;
      ASSERT_EQ(testing_support::runCommands("", "allTrees fd=none" + options + ";"), 0);
      const auto exhaustive = storedTrees(true);
      ASSERT_FALSE(exhaustive.empty());
      for (const char *sequence : kSequences) {
        SCOPED_TRACE(sequence);
        ASSERT_EQ(testing_support::runCommands("", "bandb" + options + sequence + ";"), 0);
        EXPECT_EQ(storedTrees(true), exhaustive);
      }
    }
  }
}

// Every completion of a partial tree scores at least the bound its insertions get: on a random
// matrix of eight taxa, the tree of the first four taxa with the fifth on each branch, and
// every way of adding the other three, under each criterion.
TEST_F(BandbWeightedBoundTest, NoCompletionScoresBelowTheBound) {
  ASSERT_EQ(testing_support::runCommands("", randomMatrix(21, 8, 12, 4, false, "ord: 1-4")), 0);
  const uint32_t n = 8, start = 4;
  for (const Criterion &c : kCriteria) {
    SCOPED_TRACE(c.settings);
    ASSERT_EQ(testing_support::runCommands("", std::string("pset threshold=0 goloboff=no gPeeWee=no gK=2;") +
                                                   c.settings),
              0);
    SwapEngine e;
    ASSERT_TRUE(testing_support::startSearchEngine(e));
    ASSERT_TRUE(e.perCharacter);
    SwapTopology &t = e.tree;
    const int32_t top = static_cast<int32_t>(n);
    startThreeTaxonTree(t, top);
    joinTipAbove(t, 3, 2, top + 1);
    auto branches = [&t]() {
      std::vector<int32_t> out{t.top};
      for (size_t k = 0; k < out.size(); k++)
        if (t.kids[2 * out[k]] >= 0) out.insert(out.end(), {t.kids[2 * out[k]], t.kids[2 * out[k] + 1]});
      return out;
    };
    // The least score over every completion of the current tree, taxa from `from` on.
    std::function<double(uint32_t)> least = [&](uint32_t from) {
      if (from == n) return scoreSwapTree(e);
      double best = 1e300;
      for (int32_t v : branches()) {
        joinTipAbove(t, static_cast<int32_t>(from), v, top + static_cast<int32_t>(from) - 2);
        best = std::min(best, least(from + 1));
        detachTip(t, static_cast<int32_t>(from));
      }
      return best;
    };
    UnplacedCharacterSteps steps;
    ASSERT_TRUE(allocateUnplacedCharacterSteps(e, steps));
    std::vector<uint8_t> placed(n, 0);
    for (uint32_t k = 0; k < start; k++) placed[k] = 1;
    int raisedBranches = 0;
    for (int32_t v : branches()) {
      scoreSwapTree(e);
      ASSERT_TRUE(raiseForUnplacedTaxa(e, placed, n, static_cast<int32_t>(start), false, steps));
      const double own = insertionLength(e, start, v), bound = raisedInsertionScore(e, start, v, steps);
      EXPECT_GE(bound, own);
      raisedBranches += bound > own + 1e-9;
      joinTipAbove(t, static_cast<int32_t>(start), v, top + static_cast<int32_t>(start) - 2);
      EXPECT_LE(bound, least(start + 1) + 1e-9) << "branch " << v;
      detachTip(t, static_cast<int32_t>(start));
    }
    EXPECT_GT(raisedBranches, 0);
  }
}

} // namespace
