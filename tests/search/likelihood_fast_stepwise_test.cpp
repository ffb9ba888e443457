// Stepwise addition under likelihood: the one-call placement that fast likelihood addition
// plugs into the whole-tree search (every branch of the partial tree offered at each step,
// those breaking a positive constraint left out, the branch chosen used, only the finished
// tree scored whole); and fast addition on real data (the first taxa of Laurasiatherian,
// Jukes-Cantor): each branch's approximate insertion score against the tree with the tip
// inserted and every branch optimised, the finished tree's score, the trees of the full and
// the fast addition, positive constraints and reproducibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/random_generators.h"
#include "data/data_set.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/insertion_scoring.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "search/criterion.h"
#include "search/criterion_callback_search.h"
#include "search/likelihood_fast_stepwise.h"
#include "search/likelihood_search.h"
#include "search/parsimony_swapper.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"
#include "trees/tree.h"

namespace {

// The taxa whose tip is joined to each internal node, by a walk of the topology: a tree's
// groups as masks of the side without taxon 0.
std::vector<uint64_t> groupsOf(const SwapTopology &t, uint32_t ntax) {
  std::vector<uint64_t> below(t.parent.size(), 0), groups;
  // Children come after their parents in no fixed order: repeat until nothing changes.
  for (uint32_t v = 0; v < ntax; v++) below[v] = uint64_t(1) << v;
  for (size_t round = 0; round < t.parent.size(); round++)
    for (size_t v = ntax; v < t.parent.size(); v++)
      below[v] = (t.kids[2 * v] >= 0 ? below[size_t(t.kids[2 * v])] : 0) |
                 (t.kids[2 * v + 1] >= 0 ? below[size_t(t.kids[2 * v + 1])] : 0);
  const uint64_t all = (uint64_t(1) << ntax) - 1;
  for (size_t v = ntax; v < t.parent.size(); v++) {
    uint64_t m = below[v] & 1 ? all & ~below[v] : below[v];
    if (__builtin_popcountll(m) >= 2 && __builtin_popcountll(all & ~m) >= 2) groups.push_back(m);
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

// A placement that takes the branch offered at a fixed position (the last, or the first), and
// records how many were offered at each step; the whole-tree scorer counts its calls.
struct Placement {
  bool last = true;
  std::vector<size_t> offered;
  int wholeScores = 0;
};

int32_t choosePlacement(void *context, const UnrootedTopology &, uint32_t, int32_t, int32_t, int32_t,
                        const std::vector<std::array<int32_t, 2>> &branches) {
  auto *p = static_cast<Placement *>(context);
  p->offered.push_back(branches.size());
  return p->last ? static_cast<int32_t>(branches.size()) - 1 : 0;
}

double scoreWhole(void *context, const UnrootedTopology &, uint32_t, int32_t, double) {
  static_cast<Placement *>(context)->wholeScores++;
  return 42.0;
}

TEST(StepwisePlacementTest, EveryBranchIsOfferedAndTheFinishedTreeAloneIsScored) {
  const uint32_t n = 7;
  Placement placement;
  const CriterionScorer scorer{scoreWhole, &placement, choosePlacement};
  SwapEngine engine;
  initTopologyEngine(engine, n);
  const SwapSettings settings;
  EXPECT_EQ(buildCallbackStepwiseTree(engine, scorer, {0, 1, 2, 3, 4, 5, 6}, settings, 0), 42.0);
  EXPECT_EQ(placement.wholeScores, 1);
  // A tree of k taxa has 2k - 3 branches.
  EXPECT_EQ(placement.offered, (std::vector<size_t>{3, 5, 7, 9}));
  EXPECT_EQ(groupsOf(engine.tree, n).size(), n - 3);
}

TEST(StepwisePlacementTest, BranchesBreakingAPositiveConstraintAreNotOffered) {
  const uint32_t n = 7;
  // Taxa 1 and 4 together.
  const std::vector<std::vector<uint64_t>> groups{{0b10010}};
  SwapSettings constrained;
  constrained.groups = &groups;
  for (bool last : {true, false}) {
    Placement placement;
    placement.last = last;
    const CriterionScorer scorer{scoreWhole, &placement, choosePlacement};
    SwapEngine engine;
    initTopologyEngine(engine, n);
    buildCallbackStepwiseTree(engine, scorer, {0, 1, 2, 3, 4, 5, 6}, constrained, 0);
    EXPECT_TRUE(satisfiesConstraint(engine.tree, n, constrained)) << last;
    // Taxon 3 may go anywhere; taxon 4 only on taxon 1's own branch (of five); the later
    // taxa anywhere but on the pair's own two branches.
    EXPECT_EQ(placement.offered, (std::vector<size_t>{3, 1, 5, 7})) << last;
  }
}

} // namespace

namespace {

class LikelihoodFastStepwiseTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    ParsimonyFixture::SetUp();
    // The records the program makes at start-up: the named models and the pattern data.
    if (getNamedModelCount() == 0) {
      ASSERT_EQ(createNamedModels(1), 0);
      madeModels_ = true;
    }
    savedPatterns_ = getCurrentPatternData();
    if (getGeneralPatternData() == nullptr) madePatterns_ = createPatternData(0x7fffffff);
    setCurrentPatternData(getGeneralPatternData());
  }
  void TearDown() override {
    testing_support::runCommands("", "set criterion=parsimony;");
    releaseLikelihoodEngine(false, true);
    setCurrentPatternData(savedPatterns_);
    freePatternData(madePatterns_);
    if (madeModels_) freeNamedModels();
    ParsimonyFixture::TearDown();
  }
  // Reads the first ntax taxa and prepares a Jukes-Cantor likelihood search on them.
  void prepare(uint32_t ntax) {
    ASSERT_EQ(testing_support::runCommands("", "set warnReset=no;"), 0);
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("laurasiatherian9.nex")), 0);
    const std::string deleted = ntax < 9 ? "delete " + std::to_string(ntax + 1) + "-9;" : "";
    ASSERT_EQ(testing_support::runCommands("", deleted + "set criterion=likelihood; lset nst=1 basefreq=equal rates=equal;"), 0)
        << testing_support::captured().lastMessage;
    DataSet *dataSet = nullptr;
    ASSERT_EQ(prepareLikelihoodSearch("Heuristic searches", &dataSet), 0) << testing_support::captured().lastMessage;
    ntax_ = ntax;
  }
  // A stepwise tree of the taxa in order, by the fast or the full addition.
  double stepwise(bool fast, const std::vector<uint32_t> &order, const SwapSettings &settings, SwapTopology *tree) {
    likelihoodOptions.fastStep = fast;
    SwapEngine engine;
    initTopologyEngine(engine, ntax_);
    const CriterionScorer scorer = withFastLikelihoodAddition(likelihoodCriterionScorer(), false);
    EXPECT_EQ(scorer.chooseInsertion != nullptr, fast);
    const double score = buildCallbackStepwiseTree(engine, scorer, order, settings, 0);
    *tree = engine.tree;
    return score;
  }
  double wholeScore(const SwapTopology &tree) {
    return scoreTopologyByCallback(likelihoodCriterionScorer(), tree, ntax_);
  }

  uint32_t ntax_ = 0;
  bool madeModels_ = false;
  PatternData *savedPatterns_ = nullptr;
  PatternData *madePatterns_ = nullptr;
};

// The partial tree ((0,1),2,(3,4)) of five taxa; taxon 5 goes on one of its seven branches.
UnrootedTopology fiveTaxonTree(uint32_t ntax) {
  UnrootedTopology t;
  t.adj.assign(2 * size_t(ntax) - 2, {-1, -1, -1});
  const int32_t a = static_cast<int32_t>(ntax), b = a + 1, c = a + 2;
  t.adj[size_t(a)] = {0, 1, b};
  t.adj[size_t(b)] = {a, 2, c};
  t.adj[size_t(c)] = {b, 3, 4};
  t.adj[0][0] = t.adj[1][0] = a;
  t.adj[2][0] = b;
  t.adj[3][0] = t.adj[4][0] = c;
  return t;
}

// t with the taxon joined by the spare node to the branch a-b.
UnrootedTopology withTaxonOnBranch(const UnrootedTopology &t, int32_t a, int32_t b, int32_t spare, int32_t taxon) {
  UnrootedTopology c = t;
  for (int32_t &x : c.adj[size_t(a)]) if (x == b) x = spare;
  for (int32_t &x : c.adj[size_t(b)]) if (x == a) x = spare;
  c.adj[size_t(spare)] = {a, b, taxon};
  c.adj[size_t(taxon)][0] = spare;
  return c;
}

TEST_F(LikelihoodFastStepwiseTest, InsertionScoresBoundTheFullScoresAndTheBestBranchIsChosen) {
  ASSERT_NO_FATAL_FAILURE(prepare(7));
  const UnrootedTopology t = fiveTaxonTree(ntax_);
  const int32_t spare = static_cast<int32_t>(ntax_) + 3, taxon = 5;
  // The branches as pairs of neighbouring nodes.
  std::vector<std::array<int32_t, 2>> branches;
  for (int32_t v = 0; v < spare; v++)
    for (int32_t w : t.adj[size_t(v)])
      if (w > v && (v < 5 || v >= static_cast<int32_t>(ntax_))) branches.push_back({v, w});
  ASSERT_EQ(branches.size(), 7u);

  // Each branch's approximate score, and the score of the six-taxon tree with every branch
  // optimised: the local optimisation of three branches can only be worse, and not by much.
  LikelihoodContext &context = *sessionLikelihoodContext();
  Tree *tree = getLikelihoodTree(&context);
  unrootedTopologyToTree(t, ntax_, 0, tree);
  const double partial = scorePartialLikelihood(context, tree);
  ASSERT_LT(partial, 1e37);
  const double before = computeTreeLikelihood(context, tree, true).lnL;
  EXPECT_NEAR(before, partial, 1e-2);
  InsertionVectors vectors;
  ASSERT_EQ(updateInsertionVectors(context, tree, &vectors), 0);
  std::vector<double> approximate, full;
  for (const auto &e : branches) {
    TreeNode *x = &tree->nodes[e[0] + 1], *y = &tree->nodes[e[1] + 1];
    approximate.push_back(approximateInsertionLikelihood(vectors, &tree->nodes[taxon + 1], x->parent == y ? x : y,
                                                         &tree->nodes[spare + 1]));
  }
  // Against the best score of the branches before: within the margin the same score to the bit;
  // beyond it the optimisation is given up, on a score above the limit and not below the
  // branch's own (the spare's branch only gains).
  const double margin = insertionGiveUpMargin(context.patternData->totalWeight);
  for (size_t k = 0; k < branches.size(); k++) {
    TreeNode *x = &tree->nodes[branches[k][0] + 1], *y = &tree->nodes[branches[k][1] + 1];
    TreeNode *below = x->parent == y ? x : y;
    for (const double best : {approximate[k] - 0.5 * margin, approximate[k] - margin - 1000.0}) {
      const double s = approximateInsertionLikelihood(vectors, &tree->nodes[taxon + 1], below, &tree->nodes[spare + 1], best);
      if (best > approximate[k] - margin) {
        EXPECT_EQ(s, approximate[k]) << k;
      } else {
        EXPECT_GT(s, best + margin) << k;
        EXPECT_GE(s, approximate[k] - 1e-6) << k;
      }
    }
  }
  // Every branch of the tree is visited once in the engine's order.
  uint32_t visited = 0;
  for (TreeNode *x = nextInsertionBranch(tree, nullptr); x; x = nextInsertionBranch(tree, x)) visited++;
  EXPECT_EQ(visited, 7u);
  releaseInsertionVectors(&vectors);
  // The tree is as it was: the same -lnL at its lengths.
  EXPECT_EQ(computeTreeLikelihood(context, tree, true).lnL, before);
  for (const auto &e : branches) {
    const UnrootedTopology c = withTaxonOnBranch(t, e[0], e[1], spare, taxon);
    const CriterionScorer scorer = likelihoodCriterionScorer();
    full.push_back(scorer.score(scorer.context, c, ntax_, 0, 1e37));
  }
  for (size_t k = 0; k < branches.size(); k++) {
    EXPECT_GT(approximate[k], partial) << k;
    EXPECT_GE(approximate[k], full[k] - 1e-3) << k;
    EXPECT_LT(approximate[k] - full[k], 0.01 * (full[k] - partial)) << k;
  }
  const auto argmin = [](const std::vector<double> &v) { return size_t(std::min_element(v.begin(), v.end()) - v.begin()); };
  const int32_t chosen = chooseFastLikelihoodInsertion(&context, t, ntax_, 0, taxon, spare, branches);
  EXPECT_EQ(size_t(chosen), argmin(approximate));
  EXPECT_EQ(size_t(chosen), argmin(full));
  // The branch beside the nearest placed taxon is scored first wherever it stands in the list:
  // the same branch is chosen from every rotation of the list, and a copy of it later in the
  // list (the same score to the bit) is not.
  for (size_t r = 0; r < branches.size(); r++) {
    std::vector<std::array<int32_t, 2>> rotated(branches.begin() + std::ptrdiff_t(r), branches.end());
    rotated.insert(rotated.end(), branches.begin(), branches.begin() + std::ptrdiff_t(r));
    const size_t expected = (argmin(approximate) + branches.size() - r) % branches.size();
    EXPECT_EQ(chooseFastLikelihoodInsertion(&context, t, ntax_, 0, taxon, spare, rotated), int32_t(expected)) << r;
    rotated.push_back(branches[argmin(approximate)]);
    EXPECT_EQ(chooseFastLikelihoodInsertion(&context, t, ntax_, 0, taxon, spare, rotated), int32_t(expected)) << r;
  }
}

// The partial tree of the next step (the five-taxon tree with taxon 5 inserted) starts the
// branches it kept from the lengths optimised on the tree before: the same optimum as from the
// start lengths (scored twice in a row, the tree is not the one before with a taxon more).
TEST_F(LikelihoodFastStepwiseTest, NextPartialTreeStartsFromTheLengthsBefore) {
  ASSERT_NO_FATAL_FAILURE(prepare(7));
  const UnrootedTopology t = fiveTaxonTree(ntax_);
  const int32_t spare = static_cast<int32_t>(ntax_) + 3, taxon = 5;
  const int32_t a = static_cast<int32_t>(ntax_) + 1, b = a + 1;  // the branch between the cherries' joints
  const UnrootedTopology c = withTaxonOnBranch(t, a, b, spare, taxon);
  LikelihoodContext &context = *sessionLikelihoodContext();
  Tree *tree = getLikelihoodTree(&context);
  auto lengths = [&] {
    std::vector<double> out;
    for (size_t v = 0; v < 2 * size_t(ntax_) - 2; v++) {
      const TreeNode *x = &tree->nodes[v + 1];
      if (x->parent) out.push_back(x->length);
    }
    return out;
  };
  // Whatever an earlier scoring left (its tree may have had this one's address) is forgotten.
  // c from the parsimony starts, then c after t.
  forgetPartialTreeLengths();
  unrootedTopologyToTree(c, ntax_, 0, tree);
  const double fresh = scorePartialLikelihood(context, tree);
  unrootedTopologyToTree(c, ntax_, 0, tree);
  EXPECT_EQ(scorePartialLikelihood(context, tree), fresh);
  const std::vector<double> freshLengths = lengths();
  unrootedTopologyToTree(t, ntax_, 0, tree);
  ASSERT_LT(scorePartialLikelihood(context, tree), 1e37);
  unrootedTopologyToTree(c, ntax_, 0, tree);
  const double carried = scorePartialLikelihood(context, tree);
  EXPECT_NEAR(carried, fresh, 1e-4 * fresh);
  const std::vector<double> carriedLengths = lengths();
  ASSERT_EQ(carriedLengths.size(), freshLengths.size());
  for (size_t k = 0; k < freshLengths.size(); k++) EXPECT_NEAR(carriedLengths[k], freshLengths[k], 1e-3) << k;
}

TEST_F(LikelihoodFastStepwiseTest, FinishedTreesAreScoredWholeByBothAdditions) {
  for (uint32_t n : {7u, 9u}) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(prepare(n));
    std::vector<uint32_t> order(n);
    for (uint32_t k = 0; k < n; k++) order[k] = k;
    SwapTopology fast, full;
    const SwapSettings settings;
    const double fastScore = stepwise(true, order, settings, &fast);
    const double fullScore = stepwise(false, order, settings, &full);
    // Scored again from start lengths: the same optimum within the optimiser's tolerance.
    EXPECT_NEAR(fastScore, wholeScore(fast), 1e-3);
    EXPECT_NEAR(fullScore, wholeScore(full), 1e-3);
    if (n == 7) {
      // R phangorn 2.11.1, optim.pml(pml(tree, data, model = "JC"), optEdge = TRUE) on the first
      // seven taxa: the full addition reaches the best of all 945 trees,
      // (Wallaroo,Possum,(Bandicoot,(Opposum,(Platypus,(Armadillo,Elephant))))), -lnL
      // 12726.467042; the fast one the second best,
      // (Platypus,(((Wallaroo,Possum),Opposum),Bandicoot),(Armadillo,Elephant)), 12742.878377.
      EXPECT_NEAR(fullScore, 12726.467042, 1e-3);
      EXPECT_NEAR(fastScore, 12742.878377, 1e-3);
    }
  }
}

// With a free parameter (the gamma shape) each partial tree is scored with the parameter
// estimated on it: placed by the start value, the taxa built a tree 100 units worse.
TEST_F(LikelihoodFastStepwiseTest, FreeParametersAreEstimatedOnEachPartialTree) {
  ASSERT_NO_FATAL_FAILURE(prepare(9));
  ASSERT_EQ(testing_support::runCommands("", "lset rates=gamma shape=estimate;"), 0);
  DataSet *dataSet = nullptr;
  ASSERT_EQ(prepareLikelihoodSearch("Heuristic searches", &dataSet), 0);
  std::vector<uint32_t> order(ntax_);
  for (uint32_t k = 0; k < ntax_; k++) order[k] = k;
  SwapTopology fast;
  // R phangorn 2.11.1 on the tree built,
  // (Platypus,(((Wallaroo,Possum),Opposum),Bandicoot),(((Armadillo,Elephant),Aardvark),Tenrec)):
  // optim.pml(pml(tree, data, model = "JC", k = 4), optEdge = TRUE, optGamma = TRUE) gives
  // -lnL 15120.386770 (shape 0.4297).
  EXPECT_NEAR(stepwise(true, order, SwapSettings{}, &fast), 15120.386770, 1e-2);
}

// Once the partial trees are large enough, the next tree's estimation of the free parameters
// (GTR rates and gamma shape here) starts from the estimates of the tree before and its kept
// branches from their lengths there: the same optimum as the estimation from the parsimony
// starts. A caterpillar of 16 of rana's taxa, then taxon 16 inserted on its first internal branch.
TEST_F(LikelihoodFastStepwiseTest, NextPartialTreeEstimatesStartFromTheTreeBefore) {
  ASSERT_EQ(testing_support::runCommands("", "set warnReset=no;"), 0);
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "delete 18-64; set criterion=likelihood; lset nst=6 rmatrix=estimate "
                                             "basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0;"),
            0)
      << testing_support::captured().lastMessage;
  DataSet *dataSet = nullptr;
  ASSERT_EQ(prepareLikelihoodSearch("Heuristic searches", &dataSet), 0) << testing_support::captured().lastMessage;
  ntax_ = 17;
  const int32_t n = static_cast<int32_t>(ntax_), first = n;
  // Taxa 0..15 on a caterpillar of the internal nodes n..n+13; taxon 16 is left out.
  UnrootedTopology t;
  t.adj.assign(2 * size_t(ntax_) - 2, {-1, -1, -1});
  for (int32_t k = 0; k < 14; k++) {
    const int32_t v = first + k;
    t.adj[size_t(v)] = {k == 0 ? 0 : v - 1, k + 1, k == 13 ? 15 : v + 1};
    t.adj[size_t(k + 1)][0] = v;
  }
  t.adj[0][0] = first;
  t.adj[15][0] = first + 13;
  // Taxon 16 on the branch between the first two internal nodes, joined by the spare node.
  const int32_t spare = first + 14, taxon = 16, a = first, b = first + 1;
  const UnrootedTopology c = withTaxonOnBranch(t, a, b, spare, taxon);
  LikelihoodContext &context = *sessionLikelihoodContext();
  Tree *tree = getLikelihoodTree(&context);
  auto estimates = [&] {
    const ParameterSet &set = context.primarySet;
    return std::vector<double>(set.values, set.values + set.parameterCount);
  };
  // c from the parsimony starts, then c after t.
  forgetPartialTreeLengths();
  unrootedTopologyToTree(c, ntax_, 0, tree);
  const double fresh = scorePartialLikelihood(context, tree);
  ASSERT_LT(fresh, 1e37);
  const std::vector<double> freshEstimates = estimates();
  ASSERT_EQ(freshEstimates.size(), 6u);  // five exchangeabilities and the shape
  forgetPartialTreeLengths();
  unrootedTopologyToTree(t, ntax_, 0, tree);
  ASSERT_LT(scorePartialLikelihood(context, tree), 1e37);
  unrootedTopologyToTree(c, ntax_, 0, tree);
  const double warm = scorePartialLikelihood(context, tree);
  EXPECT_NEAR(warm, fresh, 1e-2);
  const std::vector<double> warmEstimates = estimates();
  ASSERT_EQ(warmEstimates.size(), freshEstimates.size());
  for (size_t k = 0; k < freshEstimates.size(); k++) EXPECT_NEAR(warmEstimates[k], freshEstimates[k], 1e-2) << k;
}

// The down vectors a partial tree's passes leave serve its insertions: every branch's insertion
// score the same to the bit as with every vector made afresh, in single and double precision
// under gamma rates, on the partial trees of three steps (the passes keep their vectors unless
// the last pass's lengths were put back).
TEST_F(LikelihoodFastStepwiseTest, DownVectorsLeftByThePassesServeTheInsertions) {
  for (const char *precision : {"single", "double"}) {
    SCOPED_TRACE(precision);
    ASSERT_NO_FATAL_FAILURE(prepare(8));
    ASSERT_EQ(testing_support::runCommands("", std::string("lset rates=gamma shape=0.5 precision=") + precision + ";"), 0);
    DataSet *dataSet = nullptr;
    ASSERT_EQ(prepareLikelihoodSearch("Heuristic searches", &dataSet), 0);
    const int32_t n = static_cast<int32_t>(ntax_);
    // Taxon 5 joins t by the spare node n + 3, taxon 6 the tree of six by n + 4; each tree is
    // scored with the next taxon inserted on each of its branches by the next spare.
    struct Step {
      UnrootedTopology partial;
      int32_t taxon, spare;
      size_t branches;
    };
    const UnrootedTopology t = fiveTaxonTree(ntax_);
    const UnrootedTopology c = withTaxonOnBranch(t, n + 1, n + 2, n + 3, 5);
    const UnrootedTopology d = withTaxonOnBranch(c, 3, n + 2, n + 4, 6);
    LikelihoodContext &context = *sessionLikelihoodContext();
    Tree *tree = getLikelihoodTree(&context);
    forgetPartialTreeLengths();
    int keptSteps = 0;
    for (const Step &step : {Step{t, 5, n + 3, 7}, Step{c, 6, n + 4, 9}, Step{d, 7, n + 5, 11}}) {
      SCOPED_TRACE(step.branches);
      unrootedTopologyToTree(step.partial, ntax_, 0, tree);
      bool kept = false;
      ASSERT_LT(scorePartialLikelihood(context, tree, &kept), 1e37);
      keptSteps += kept ? 1 : 0;
      std::vector<double> scores[2];
      for (const bool keptVectors : {kept, false}) {
        InsertionVectors vectors;
        ASSERT_EQ(updateInsertionVectors(context, tree, &vectors, keptVectors), 0);
        for (TreeNode *x = nextInsertionBranch(tree, nullptr); x; x = nextInsertionBranch(tree, x))
          scores[keptVectors].push_back(approximateInsertionLikelihood(vectors, &tree->nodes[size_t(step.taxon) + 1], x,
                                                                       &tree->nodes[size_t(step.spare) + 1]));
        releaseInsertionVectors(&vectors);
      }
      if (!kept) continue;
      EXPECT_EQ(scores[1].size(), step.branches);
      EXPECT_EQ(scores[1], scores[0]);
    }
    EXPECT_GE(keptSteps, 2);
  }
}

TEST_F(LikelihoodFastStepwiseTest, DownVectorsHeldForTheNextPartialTreeAreThoseItWouldMake) {
  // The fourteen primates taxon by taxon, each on the branch of its smallest insertion score:
  // once with the down vectors of each tree's insertions held for the next tree, once with
  // every vector made afresh. Every partial tree's score and lengths and every insertion score
  // are the same to the bit.
  for (const char *precision : {"single", "double"}) {
    SCOPED_TRACE(precision);
    ASSERT_EQ(testing_support::runCommands("", "set warnReset=no;"), 0);
    ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("primates14.nex")), 0);
    ASSERT_EQ(testing_support::runCommands("", std::string("set criterion=likelihood; lset nst=2 tratio=3 "
                                                           "basefreq=empirical rates=gamma shape=0.4 precision=") +
                                                   precision + ";"),
              0);
    DataSet *dataSet = nullptr;
    ASSERT_EQ(prepareLikelihoodSearch("Heuristic searches", &dataSet), 0) << testing_support::captured().lastMessage;
    ntax_ = 14;
    const auto n = static_cast<int32_t>(ntax_);
    LikelihoodContext &context = *sessionLikelihoodContext();
    Tree *tree = getLikelihoodTree(&context);
    std::vector<double> seen[2];
    size_t held = 0;
    for (const bool keep : {true, false}) {
      forgetPartialTreeLengths();
      UnrootedTopology t;
      t.adj.assign(2 * size_t(n) - 2, {-1, -1, -1});
      t.adj[size_t(n)] = {0, 1, 2};
      for (size_t k = 0; k < 3; k++) t.adj[k][0] = n;
      for (int32_t taxon = 3; taxon < n; taxon++) {
        const int32_t spare = n + taxon - 2;
        unrootedTopologyToTree(t, ntax_, 0, tree);
        bool kept = false;
        seen[keep].push_back(scorePartialLikelihood(context, tree, &kept));
        for (TreeNode *x = nextInsertionBranch(tree, nullptr); x; x = nextInsertionBranch(tree, x))
          seen[keep].push_back(x->length);
        InsertionVectors vectors;
        ASSERT_EQ(updateInsertionVectors(context, tree, &vectors, kept), 0);
        TreeNode *chosen = nullptr;
        double best = 1e37;
        for (TreeNode *x = nextInsertionBranch(tree, nullptr); x; x = nextInsertionBranch(tree, x)) {
          const double s = approximateInsertionLikelihood(vectors, &tree->nodes[size_t(taxon) + 1], x,
                                                          &tree->nodes[size_t(spare) + 1]);
          seen[keep].push_back(s);
          if (s < best) {
            best = s;
            chosen = x;
          }
        }
        ASSERT_NE(chosen, nullptr);
        const int32_t below = chosen->number, above = chosen->parent->number;
        if (keep)
          held += keepInsertionDownVectors(&vectors);
        else
          releaseInsertionVectors(&vectors);
        t = withTaxonOnBranch(t, below, above, spare, taxon);
      }
    }
    forgetPartialTreeLengths();
    EXPECT_GT(held, 50u);
    ASSERT_EQ(seen[1].size(), seen[0].size());
    for (size_t k = 0; k < seen[0].size(); k++) ASSERT_EQ(seen[1][k], seen[0][k]) << k;
  }
}

// An addition stopped between taxa (a limit hit) gives back the down vectors its last
// placement held for the next partial tree: the pool holds every vector again.
TEST_F(LikelihoodFastStepwiseTest, AnAdditionStoppedBetweenTaxaHoldsNoVector) {
  ASSERT_NO_FATAL_FAILURE(prepare(9));
  likelihoodOptions.fastStep = 1;
  const CriterionScorer scorer = withFastLikelihoodAddition(likelihoodCriterionScorer(), false);
  const PatternData *patterns = sessionLikelihoodContext()->patternData;
  for (int stopAt : {2, 4, 6}) {
    SCOPED_TRACE(stopAt);
    // Asked before each taxon: true from the stopAt-th question on.
    struct Count {
      int asked = 0, stopAt = 0;
    } count{0, stopAt};
    SwapSettings settings;
    settings.context = &count;
    settings.stopRequested = [](void *c) {
      auto *k = static_cast<Count *>(c);
      return ++k->asked >= k->stopAt;
    };
    SwapEngine engine;
    initTopologyEngine(engine, ntax_);
    EXPECT_EQ(buildCallbackStepwiseTree(engine, scorer, {0, 1, 2, 3, 4, 5, 6, 7, 8}, settings, 0), 1e37);
    EXPECT_TRUE(engine.limitHit);
    ASSERT_NE(patterns->clv.pool, nullptr);
    EXPECT_EQ(countFreeClvs(patterns), patterns->clv.pool->entryCount);
  }
}

TEST_F(LikelihoodFastStepwiseTest, PositiveConstraintHoldsAndTheSameOrderGivesTheSameTree) {
  ASSERT_NO_FATAL_FAILURE(prepare(9));
  // Platypus with Armadillo (taxa 0 and 5): apart in the unconstrained tree.
  const std::vector<std::vector<uint64_t>> groups{{0b100001}};
  SwapSettings constrained;
  constrained.groups = &groups;
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(11), 0);
  std::vector<uint32_t> order(ntax_);
  for (uint32_t k = 0; k < ntax_; k++) order[k] = k;
  shuffleArray(&rng, order.data(), ntax_);
  SwapTopology unconstrained, kept, again;
  const SwapSettings none;
  stepwise(true, order, none, &unconstrained);
  EXPECT_FALSE(satisfiesConstraint(unconstrained, ntax_, constrained));
  const double score = stepwise(true, order, constrained, &kept);
  EXPECT_TRUE(satisfiesConstraint(kept, ntax_, constrained));
  EXPECT_NEAR(score, wholeScore(kept), 1e-3);
  EXPECT_NEAR(stepwise(true, order, constrained, &again), score, 1e-3);
  EXPECT_EQ(swapTopologyKey(again, ntax_), swapTopologyKey(kept, ntax_));
}

TEST_F(LikelihoodFastStepwiseTest, ChosenOnlyUnderLikelihoodWithoutClockOrHolding) {
  ASSERT_NO_FATAL_FAILURE(prepare(7));
  likelihoodOptions.fastStep = 1;
  EXPECT_TRUE(isFastLikelihoodStepwiseChosen(false));
  EXPECT_FALSE(isFastLikelihoodStepwiseChosen(true));
  likelihoodOptions.fastStep = 0;
  EXPECT_FALSE(isFastLikelihoodStepwiseChosen(false));
  likelihoodOptions.fastStep = 1;
  likelihoodOptions.clock = 1;
  EXPECT_FALSE(isFastLikelihoodStepwiseChosen(false));
  likelihoodOptions.clock = 0;
  setCriterion(kParsimonyCriterion, true);
  EXPECT_FALSE(isFastLikelihoodStepwiseChosen(false));
}

} // namespace
