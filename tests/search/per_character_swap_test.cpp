// The swapping engine under threshold parsimony and implied weights (per-character mode):
// every rearrangement and every insertion of stepwise addition is scored from partial
// per-character lengths, and each score must equal the tree's score computed whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/random_generators.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/tree_length.h"
#include "search_test_support.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"
#include "search/criterion.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "search/criterion_callback_search.h"
#include "search/bandb_general.h"
#include "search/tree_evaluation.h"
#include "trees/tree.h"

namespace {

class PerCharacterSwapTest : public testing_support::ParsimonyFixture {
 protected:
  // rana.nex cut to n taxa and a few hundred sites.
  void loadRana(uint32_t n) {
    testing_support::resetSearchSettings();
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
    ASSERT_EQ(testing_support::runCommands("", "set maxtrees=100 increase=no; delete " + std::to_string(n + 1) +
                                                   "-64; exclude 400-1976;"),
              0);
  }
  // Standard parsimony, unordered characters of weight 1, then the given commands.
  void setCriterion(const std::string &commands) {
    ASSERT_EQ(testing_support::runCommands("", "pset threshold=0 goloboff=no gpeewee=no; ctype unord:all; "
                                               "weights 1:all; " + commands),
              0);
  }
  bool startEngine(SwapEngine &engine) { return testing_support::startSearchEngine(engine); }
  void expectEveryRearrangementScored(bool withCharacterTypes, uint64_t seed, int randomTrees);
};

// The criteria and character classes of the checks: threshold 1, 2 and 5, Goloboff fit with
// k = 1 and 3 and PeeWee's k = 2; unordered (multistate and two-state) and ordered (additive
// binary columns) characters; and weights that are not all 1.
struct Criterion {
  const char *pset;
  const char *characters;
};
const Criterion kCriteria[] = {
    {"pset threshold=1;", ""},
    {"pset threshold=2;", "ctype ord:all;"},
    {"pset threshold=5;", "weights 3:1-100;"},
    {"pset goloboff=yes gk=1;", ""},
    {"pset goloboff=yes gk=3;", "ctype ord:all;"},
    {"pset goloboff=yes gk=2 gpeewee=yes;", "weights 2:50-150;"},
};

// Eight taxa of four-state characters whose best trees differ between the criteria.
const char *const kConflicting = testing_support::kEightTaxaConflicting;

// The tree's score computed whole: a tree hung from an included ancestor as pscores scores
// it, rooted there.
double wholeTreeScore(DataSet *ds, const SwapTopology &t, uint32_t n) {
  if (t.ancestor < 0) return scoreWeightedTopology(ds, t, n);
  Tree *tree = newTreeForDataSet(false);
  if (!tree) return 1e37;
  rootedTopologyToTree(t.holder == t.ancestor ? t : hangTopologyFrom(t, t.ancestor), tree);
  double score = 1e37;
  if (scoreTreeUnderCriterion(tree, ds, &score)) score = 1e37;
  freeTree(tree, true);
  return score;
}

// Every rearrangement's score (and the scored tree's) against the tree scored whole.
void expectScoresOfTheWholeTrees(SwapEngine &engine, const char *what) {
  DataSet *ds = getActiveDataSet();
  const uint32_t n = engine.ntax;
  const SwapTopology start = engine.tree;
  const double score = scoreSwapTree(engine);
  EXPECT_NEAR(score, wholeTreeScore(ds, start, n), 1e-9) << what;
  // Each taxon taken off and joined again where it was gives the tree's score: in full within
  // a bound it meets, above a bound it exceeds.
  for (uint32_t t = 0; t < n; t++) {
    if (static_cast<int32_t>(t) == start.holder) continue;
    clipPerCharacterSteps(engine, static_cast<int32_t>(t));
    const uint8_t *x = engine.tipSets + t * engine.nodeBytes, *y = engine.upper.data() + t * engine.nodeBytes;
    EXPECT_NEAR(perCharacterJoinScore(engine, x, y, true), score, 1e-9) << what << " taxon " << t;
    EXPECT_NEAR(perCharacterJoinScore(engine, x, y, true, score + 1e-9), score, 1e-9) << what << " taxon " << t;
    const double clipped = engine.perCharacter->scale * engine.clipTermSum;
    if (clipped < score - 1e-6) {
      EXPECT_GT(perCharacterJoinScore(engine, x, y, true, clipped), clipped) << what << " taxon " << t;
    }
  }
  for (int kind : {kSwapNni, kSwapSpr, kSwapTbr}) {
    SwapSettings st;
    st.kind = kind;
    st.reconLimit = kind == kSwapSpr ? 3 : 0;
    std::vector<SwapTopology> trees;
    std::vector<double> lengths;
    engine.tree = start;
    listRearrangements(engine, st, trees, lengths);
    ASSERT_FALSE(trees.empty());
    for (size_t i = 0; i < trees.size(); i++)
      ASSERT_NEAR(lengths[i], wholeTreeScore(ds, trees[i], n), 1e-9) << what << " kind " << kind << " #" << i;
  }
  engine.tree = start;
}

void PerCharacterSwapTest::expectEveryRearrangementScored(bool withCharacterTypes, uint64_t seed, int randomTrees) {
  for (const Criterion &c : kCriteria) {
    setCriterion(withCharacterTypes ? std::string(c.characters) + c.pset : std::string(c.pset));
    SwapEngine engine;
    ASSERT_TRUE(startEngine(engine)) << c.pset;
    ASSERT_TRUE(engine.perCharacter) << c.pset;
    EXPECT_EQ(engine.offset, 0) << c.pset;
    std::vector<uint32_t> order(engine.ntax);
    for (uint32_t t = 0; t < engine.ntax; t++) order[t] = t;
    buildStepwiseTree(engine, order);
    expectScoresOfTheWholeTrees(engine, c.pset);
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(seed), 0);
    for (int r = 0; r < randomTrees; r++) {
      buildRandomSwapTree(engine, order, &random);
      expectScoresOfTheWholeTrees(engine, c.pset);
    }
  }
}

// Stepwise addition builds trees of the scores it reports, one or several held.
TEST_F(PerCharacterSwapTest, StepwiseTreesHaveTheScoresReported) {
  loadRana(12);
  for (const Criterion &c : kCriteria) {
    setCriterion(std::string(c.characters) + c.pset);
    SwapEngine engine;
    ASSERT_TRUE(startEngine(engine)) << c.pset;
    DataSet *ds = getActiveDataSet();
    std::vector<uint32_t> order(engine.ntax);
    for (uint32_t t = 0; t < engine.ntax; t++) order[t] = t;
    const double built = buildStepwiseTree(engine, order);
    EXPECT_NEAR(built, scoreWeightedTopology(ds, engine.tree, engine.ntax), 1e-9) << c.pset;
    std::vector<SwapTopology> held;
    std::vector<double> lengths;
    buildHeldStepwiseTrees(engine, order, 4, nullptr, held, lengths);
    ASSERT_EQ(held.size(), lengths.size());
    for (size_t i = 0; i < held.size(); i++)
      EXPECT_NEAR(lengths[i], scoreWeightedTopology(ds, held[i], engine.ntax), 1e-9) << c.pset;
  }
}


// Under every criterion, on rana (nine taxa, the character types of the criteria's table) and
// on the four-state matrix: the stepwise tree and a few random trees, every rearrangement of each.
TEST_F(PerCharacterSwapTest, EveryRearrangementScoresAsTheWholeTree) {
  loadRana(9);
  expectEveryRearrangementScored(true, 7, 2);
}

TEST_F(PerCharacterSwapTest, EveryRearrangementOfFourStateCharactersScoresAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands("", kConflicting), 0);
  expectEveryRearrangementScored(false, 5, 3);
}

// Below an included ancestor the trees are rooted there: the engine joins the ancestor's
// states as one more tip and measures the characters' minima on rooted trees. The
// four-state matrix with an ancestor whose state no taxon has in some columns.
TEST_F(PerCharacterSwapTest, EveryRearrangementBelowAnIncludedAncestorScoresAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands("", std::string(kConflicting) +
                                                 "ancStates *anc (vector) = 2 0 3 1 0 0 2 1 0 0 3 0 1 2 0 0;"
                                                 "pset includeAnc=yes;"),
            0);
  expectEveryRearrangementScored(false, 9, 3);
  // The engine is rooted at the ancestor, one tip past the taxa.
  SwapEngine engine;
  ASSERT_TRUE(startEngine(engine));
  EXPECT_EQ(engine.tree.ancestor, 8);
  EXPECT_EQ(engine.ntax, 9u);
  // Ordered characters and weights other than 1, uninformative columns counted or not.
  const char *const settings[] = {
      "ctype ord:all; pset threshold=2;",
      "ctype ord:1-8; weights 3:5-12; pset goloboff=yes gk=3;",
      "weights 2:1-6; pset goloboff=yes gk=2 gpeewee=yes gUninf=include;",
  };
  for (const char *commands : settings) {
    setCriterion(commands);
    SwapEngine e;
    ASSERT_TRUE(startEngine(e)) << commands;
    ASSERT_TRUE(e.perCharacter) << commands;
    std::vector<uint32_t> order(e.ntax);
    for (uint32_t t = 0; t < e.ntax; t++) order[t] = t;
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(13), 0);
    for (int r = 0; r < 3; r++) {
      buildRandomSwapTree(e, order, &random);
      expectScoresOfTheWholeTrees(e, commands);
    }
  }
}

// Uncertain and missing cells (their lengths within the taxa and their partial sets) in
// ordered characters of unequal weights: seven taxa on which a TBR search from the
// stepwise tree under Goloboff fit with k = 1 stops at -8.86667 while the best of all 945
// trees scores -9.16667 (every tree scored by pscores, bench/weighted_fit_all_trees.py), a
// true local optimum. Under PeeWee's tenths a join scored against the score of the tree
// without the joining branch, the bound that rounding puts a hair below it, must come out
// above the bound, not equal to it.
TEST_F(PerCharacterSwapTest, UncertainCellsOfOrderedCharactersScoreAsTheWholeTree) {
  ASSERT_EQ(testing_support::runCommands("", R"(#nexus
begin data; dimensions ntax=7 nchar=8; format symbols="0123" missing=?;
matrix
t0 101100?1
t1 310111?0
t2 20103120
t3 111110(01)(01)
t4 11311110
t5 ?10?3130
t6 21000131
;
end;
)"),
            0);
  for (const char *pset : {"pset goloboff=yes gk=1;", "pset goloboff=yes gk=3 gpeewee=yes;", "pset threshold=2;"}) {
    setCriterion(std::string("ctype ord:all; weights 3:2 5; ") + pset);
    SwapEngine engine;
    ASSERT_TRUE(startEngine(engine)) << pset;
    std::vector<uint32_t> order(engine.ntax);
    for (uint32_t t = 0; t < engine.ntax; t++) order[t] = t;
    buildStepwiseTree(engine, order);
    expectScoresOfTheWholeTrees(engine, pset);
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(17), 0);
    for (int r = 0; r < 3; r++) {
      buildRandomSwapTree(engine, order, &random);
      expectScoresOfTheWholeTrees(engine, pset);
    }
  }
}

// 89 birds and 88 amino acids on random trees: characters with many steps (beyond the table of
// terms by steps) are rescored right too.
TEST_F(PerCharacterSwapTest, CharactersOfManyStepsScoreAsTheWholeTree) {
  testing_support::resetSearchSettings();
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("avian_ovomucoids.nex")), 0);
  // Ordered amino acids: up to 19 steps per change.
  for (const char *pset : {"pset goloboff=yes gk=3;", "pset threshold=5;"}) {
    setCriterion(std::string("ctype ord:all; ") + pset);
    SwapEngine engine;
    ASSERT_TRUE(startEngine(engine));
    std::vector<uint32_t> order(engine.ntax);
    for (uint32_t t = 0; t < engine.ntax; t++) order[t] = t;
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(11), 0);
    buildRandomSwapTree(engine, order, &random);
    // Some character has more steps than the table holds.
    scoreSwapTree(engine);
    EXPECT_GE(*std::max_element(engine.charSteps.begin(), engine.charSteps.end()),
              static_cast<int32_t>(CharacterScoring::kTermSteps));
    SwapSettings st;
    st.kind = kSwapSpr;
    st.reconLimit = 2;
    std::vector<SwapTopology> trees;
    std::vector<double> lengths;
    listRearrangements(engine, st, trees, lengths);
    ASSERT_FALSE(trees.empty());
    for (size_t i = 0; i < trees.size(); i++)
      ASSERT_NEAR(lengths[i], scoreWeightedTopology(getActiveDataSet(), trees[i], engine.ntax), 1e-9) << pset << i;
  }
}

// The reconnection limit bounds the rearrangements as under standard parsimony: the same
// trees are visited, in the same number. The standard engine's lists are taken first: a
// change of criterion prepares the data anew, which frees the tips that engine reads.
TEST_F(PerCharacterSwapTest, ReconnectionLimitVisitsTheStandardNeighbours) {
  loadRana(10);
  SwapEngine plain;
  ASSERT_TRUE(startEngine(plain));
  ASSERT_FALSE(plain.perCharacter);
  std::vector<uint32_t> order(plain.ntax);
  for (uint32_t t = 0; t < plain.ntax; t++) order[t] = t;
  RandomGenerator random{};
  seedRandomGenerator(&random, seedFromInteger(3), 0);
  buildRandomSwapTree(plain, order, &random);
  const SwapTopology start = plain.tree;
  const int kinds[] = {kSwapSpr, kSwapTbr};
  const int limits[] = {1, 2, 3, 5, 0};
  std::vector<std::set<std::vector<uint64_t>>> standard;
  std::vector<size_t> standardCounts;
  for (int kind : kinds)
    for (int limit : limits) {
      SwapSettings st;
      st.kind = kind;
      st.reconLimit = limit;
      std::vector<SwapTopology> a;
      std::vector<double> la;
      plain.tree = start;
      listRearrangements(plain, st, a, la);
      std::set<std::vector<uint64_t>> ka;
      for (const SwapTopology &t : a) ka.insert(swapTopologyKey(t, plain.ntax));
      standard.push_back(std::move(ka));
      standardCounts.push_back(a.size());
    }
  ASSERT_EQ(testing_support::runCommands("", "pset goloboff=yes gk=3;"), 0);
  SwapEngine weighted;
  ASSERT_TRUE(startEngine(weighted));
  ASSERT_TRUE(weighted.perCharacter);
  size_t at = 0;
  for (int kind : kinds)
    for (int limit : limits) {
      SwapSettings st;
      st.kind = kind;
      st.reconLimit = limit;
      std::vector<SwapTopology> b;
      std::vector<double> lb;
      weighted.tree = start;
      listRearrangements(weighted, st, b, lb);
      ASSERT_EQ(standardCounts[at], b.size()) << kind << " " << limit;
      std::set<std::vector<uint64_t>> kb;
      for (const SwapTopology &t : b) kb.insert(swapTopologyKey(t, weighted.ntax));
      EXPECT_EQ(standard[at], kb) << kind << " " << limit;
      at++;
    }
}

} // namespace
