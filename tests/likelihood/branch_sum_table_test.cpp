// The eigen sum table of a branch against the edge kernels on nine mammals: at every branch
// (tip ends, internal ends, the root holder's child), under gamma categories with and without
// invariable sites, rates equal, double and single precision, with every vector rescaled or
// none, at lengths from zero to long, -lnL and its derivatives are the edge kernels'; the table
// stands only where it can; and a branch optimised through the table ends where the edge
// kernels' Newton iterations end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "likelihood/branch_length_optimisation.h"
#include "likelihood/branch_sum_table.h"
#include "likelihood/kept_result_checks.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/member_allocations.h"
#include "likelihood/model.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_probabilities.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"

namespace {

const char *const kMammalTree =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Tenrec,((Elephant,Aardvark),Armadillo)));";
// zakonEtAl2006's eleven sequences have missing cells and N, R and Y.
const char *const kZakonTableTree =
    "(MorNa6,ClownNa6,((AraNa6,puffNa6),(NewZebra,(SterNa6,(eelNa6,(catNa6,(AptNa6,(PinniNa6,tetra))))))));";
const std::string kGtrRates = "nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical ";

// The eigen form under another name: the same numbers, but not a transition the table knows.
void eigenDerivativesElsewhere(Model *model, uint32_t n, double **p, double **d1, double **d2, double t, double r) {
  transitionEigenDerivs(model, n, p, d1, d2, t, r);
}


struct TableCase {
  const char *name;
  std::string options;
  bool rescaleEverything;  // a threshold that rescales every pattern of every vector
  double tolerance;        // relative; the single-precision kernels sum in single precision
};

const TableCase kTableCases[] = {
    {"gamma", kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=double", false, 1e-12},
    {"gammaRescaled", kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=double", true, 1e-12},
    {"gammaInvariable", kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0.3 precision=double", false, 1e-12},
    {"gammaInvariableRescaled", kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0.3 precision=double", true, 1e-12},
    {"equalRates", kGtrRates + "rates=equal pinvar=0 precision=double", false, 1e-12},
    {"gammaSingle", kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=single", false, 2e-6},
    {"gammaInvariableSingleRescaled", kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0.3 precision=single", true, 2e-6},
};

// Zero, the least length of a terminal branch and shorter, short, long and very long. At the
// shortest the patterns that need a change on the branch have likelihoods of the order of the
// length: both ways keep them to full relative precision (summed as sums of exponentials, not
// less 1, they kept only the rounding of terms of order 1, and agreed to a relative 1e-8 at
// best). At 0.004 the slowest gamma categories are short, the others not.
struct LengthCase {
  double length;
  double tolerance;  // at least this, relative
};
const LengthCase kTableLengths[] = {{0.0, 0},  {1e-12, 0}, {1e-9, 0}, {1e-8, 0}, {0.004, 0},
                                    {0.08, 0}, {0.6, 0},   {4.0, 0},  {40.0, 0}};

class BranchSumTableTest : public testing_support::InitialisationRunTest {
 protected:
  // The data set of a test file and a tree of its taxa.
  void useData(const char *file, const char *tree) {
    readDataFile(file);
    tree_ = readTree(tree);
  }
  void useNineMammals() {
    readNineMammals();
    tree_ = readTree(kMammalTree);
  }
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    tree_.reset();
    InitialisationRunTest::TearDown();
  }
  // The analysis under the lset options, with the context's record.
  PatternData *start(const std::string &options) {
    EXPECT_TRUE(setLikelihoodOptions(options + ";"));
    EXPECT_EQ(initializeSessionAnalysis(false, false, false, false, tree_.get()), 0);
    orderTreeForLikelihood(tree_.get());
    // Lengths of 0.02 to 0.2 (the tree is read without any).
    int k = 0;
    for (TreeNode *x : branches()) x->length = 0.02 * (1 + k++ % 10);
    return sessionLikelihoodContext()->patternData;
  }
  std::vector<TreeNode *> branches() {
    std::vector<TreeNode *> all;
    for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x; x = getNextOptimizationNode(x)) all.push_back(x);
    return all;
  }

  // The branch's sums at its length from the edge kernels (derivatives, -lnL) and from the table
  // (derivatives alone, -lnL alone, all three at once).
  struct BothWays {
    LikelihoodSums kernel, sums, lnL, all;
    double negLnL;
  };
  static BothWays sumsBothWays(BranchSumTable &table, TreeNode *x, PatternData *d) {
    BothWays r{};
    branchDerivativesSequential(&r.kernel, x, d, true);
    r.negLnL = likelihoodAtNode(x, d);
    const double t0 = getScaledBranchLength(x, d);
    r.sums = branchSumTableSums(table, t0, d->kernels, kSumFirst | kSumSecond);
    r.lnL = branchSumTableSums(table, t0, d->kernels, kSumLnL);
    r.all = branchSumTableSums(table, t0, d->kernels, kSumLnL | kSumFirst | kSumSecond);
    return r;
  }

  // At every branch and at every length of kTableLengths, the table's -lnL and derivatives
  // against the edge kernels' under the case's options.
  void expectTableMatchesKernels(const TableCase &c) {
    SCOPED_TRACE(c.name);
    PatternData *d = start(c.options);
    ASSERT_NE(d, nullptr);
    if (c.rescaleEverything) {
      ASSERT_TRUE(d->clv.scalers);
      d->kernels.rescaleThreshold = 0.99;
    }
    releaseAllTreeClvs(tree_.get(), d);
    chooseDerivativeRunner(d);
    for (TreeNode *x : branches()) {
      SCOPED_TRACE(::testing::Message() << "branch " << x->number);
      updateClvsTowardNode(x, d);
      ASSERT_TRUE(branchSumTableServes(x, d));
      BranchSumTable &table = branchSumScratch();
      buildBranchSumTable(table, x, d);
      const double saved = x->length;
      for (const LengthCase &length : kTableLengths) {
        const double t = length.length, tolerance = std::max(c.tolerance, length.tolerance);
        SCOPED_TRACE(::testing::Message() << "length " << t);
        x->length = t;
        const BothWays both = sumsBothWays(table, x, d);
        const LikelihoodSums &kernel = both.kernel, &sums = both.sums, &lnL = both.lnL;
        const double negLnL = both.negLnL;
        if (negLnL < 0.0) {
          // A pattern impossible at this length (two differing tips at length zero): the
          // failure sentinel both ways.
          EXPECT_LT(lnL.negLnL, 0.0);
          EXPECT_LT(both.all.negLnL, 0.0);
          EXPECT_EQ(sums.first, DBL_MAX);
          EXPECT_EQ(kernel.first, DBL_MAX);
          continue;
        }
        EXPECT_NEAR(lnL.negLnL, negLnL, c.tolerance * negLnL);
        // -lnL alone (its logs taken apart from the sum where it can) is the -lnL summed with the
        // derivatives, pattern by pattern, to the bit.
        EXPECT_EQ(lnL.negLnL, both.all.negLnL);
        // The derivatives are sums of terms of either sign: measured against -lnL's size.
        EXPECT_NEAR(sums.first, kernel.first, tolerance * std::max(std::fabs(kernel.first), negLnL));
        EXPECT_NEAR(sums.second, kernel.second, tolerance * std::max(std::fabs(kernel.second), negLnL));
        EXPECT_EQ(sums.negLnL, 0.0);
        EXPECT_EQ(lnL.first, 0.0);
      }
      x->length = saved;
      releaseClvsAfterBranch(d, x, true);
    }
    releaseLikelihoodEngine(false, true);
  }

  // One thread's sums of the branch at t0 from the table built on the spot (derivatives, then
  // -lnL), appended to one.
  static void appendOneThreadSums(TreeNode *x, PatternData *d, double t0, std::vector<LikelihoodSums> &one) {
    BranchSumTable &table = branchSumScratch();
    buildBranchSumTable(table, x, d);
    one.push_back(branchSumTableSums(table, t0, d->kernels, kSumFirst | kSumSecond));
    one.push_back(branchSumTableSums(table, t0, d->kernels, kSumLnL));
  }
  // The group's sums against one thread's at the same place k of one, to the bit.
  static void expectOneThreadsSums(const LikelihoodSums &derivatives, const LikelihoodSums &lnL,
                                   const std::vector<LikelihoodSums> &one, size_t k, const TreeNode *x) {
    ASSERT_LT(k + 1, one.size());
    EXPECT_EQ(derivatives.first, one[k].first) << x->number;
    EXPECT_EQ(derivatives.second, one[k].second) << x->number;
    EXPECT_EQ(lnL.negLnL, one[k + 1].negLnL) << x->number;
  }

  testing_support::TreePtr tree_;
};

TEST_F(BranchSumTableTest, GivesTheEdgeKernelsSumsAtEveryBranchAndLength) {
  useNineMammals();
  for (const TableCase &c : kTableCases) expectTableMatchesKernels(c);
}

// The root edges read a tip's codes: the missing code and combinations of states.
TEST_F(BranchSumTableTest, GivesTheEdgeKernelsSumsWithMissingAndAmbiguousCells) {
  useData("zakonEtAl2006.11tax.nex", kZakonTableTree);
  for (const TableCase &c : {kTableCases[0], kTableCases[3], kTableCases[6]}) expectTableMatchesKernels(c);
}

// An impossible pattern (length zero between differing tips): the table gives the edge
// kernels' failure sentinel, which the Newton rule reads as "no derivatives".
TEST_F(BranchSumTableTest, AnImpossiblePatternGivesTheFailureSentinel) {
  useNineMammals();
  PatternData *d = start(kGtrRates + "rates=equal pinvar=0 precision=double");
  chooseDerivativeRunner(d);
  for (TreeNode *x : branches()) x->length = 0.0;
  TreeNode *x = branches().front();
  updateClvsTowardNode(x, d);
  ASSERT_TRUE(branchSumTableServes(x, d));
  BranchSumTable &table = branchSumScratch();
  buildBranchSumTable(table, x, d);
  LikelihoodSums kernel{};
  branchDerivativesSequential(&kernel, x, d, true);
  const LikelihoodSums sums = branchSumTableSums(table, 0.0, d->kernels, kSumFirst | kSumSecond | kSumLnL);
  EXPECT_EQ(kernel.first, DBL_MAX);
  EXPECT_EQ(sums.first, DBL_MAX);
  EXPECT_EQ(sums.second, DBL_MAX);
  EXPECT_LT(sums.negLnL, 0.0);
}

// On the thread group each segment sums a table of its own patterns, by the same blocks of
// patterns as one thread's table: the same sums to the bit on any number of threads, with and
// without invariable sites, in either precision. The members allocate nothing in the tables'
// steps (every part of a table is sized on the caller, where a failure is reported): every
// allocation on a member fails, as it would end the program, while the tables are kept from
// one engine to the next, whose segments grow (4 threads, then 2) or whose model has more rate
// categories on the same segments (3 threads, then 3 with 7 categories), so that the caller
// must size them again.
TEST_F(BranchSumTableTest, OnTheGroupGivesOneThreadsSumsToTheBit) {
  useNineMammals();
  groupSumTables() = GroupSumTables{};
  const struct {
    std::string model;
    std::vector<int> threads;  // one thread first: the sums to compare with
  } cases[] = {{kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=single", {1, 4, 2, 3}},
               {kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0.2 precision=double", {1, 4, 2, 3}},
               {kGtrRates + "rates=gamma shape=0.4 ncat=7 pinvar=0 precision=single", {1, 3, 2, 4}}};
  for (const auto &c : cases) {
    const std::string &model = c.model;
    SCOPED_TRACE(model);
    std::vector<LikelihoodSums> one;
    for (int threads : c.threads) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      PatternData *d = start(model + " nthreads=" + std::to_string(threads));
      ASSERT_NE(d, nullptr);
      ASSERT_EQ(ensureLikelihoodThreads(*sessionLikelihoodContext(), nullptr), 0);
      ASSERT_EQ(d->work.segmentCount, static_cast<uint32_t>(threads));
      ASSERT_GT(d->patternCount, 4 * kSumBlockPatterns);
      releaseAllTreeClvs(tree_.get(), d);
      chooseDerivativeRunner(d);
      failGroupMemberAllocations(threads > 1);
      size_t k = 0;
      for (TreeNode *x : branches()) {
        updateClvsTowardNode(x, d);
        for (const double t : {0.01, 0.3}) {
          x->length = t;
          const double t0 = getScaledBranchLength(x, d);
          if (threads == 1) {
            ASSERT_TRUE(branchSumTableServes(x, d));
            appendOneThreadSums(x, d, t0, one);
          } else {
            ASSERT_TRUE(groupSumTablesServe(x, d));
            GroupSumTables &g = groupSumTables();
            g.node = x;
            const LikelihoodSums derivatives = groupSumTablesSums(g, d, t0, kSumFirst | kSumSecond, true);
            const LikelihoodSums lnL = groupSumTablesSums(g, d, t0, kSumLnL, false);
            ASSERT_NO_FATAL_FAILURE(expectOneThreadsSums(derivatives, lnL, one, k, x));
          }
          k += 2;
        }
        releaseClvsAfterBranch(d, x, true);
      }
      failGroupMemberAllocations(false);
      releaseLikelihoodEngine(false, true);
    }
  }
}

// A pass's steps on the group (the vectors toward the branch, its tables and their first sums in
// one step, -lnL from the tables in another): on rana (890 patterns, 14 blocks of the sums, so
// that the segments hold unequal numbers of blocks, on 8 threads one or two each), branch after
// branch as a pass goes (each branch's length changed after its sums, so that later steps build
// vectors from new lengths), the sums are one thread's to the bit on 2 to 8 threads.
TEST_F(BranchSumTableTest, PassStepsGiveOneThreadsSumsOnAnyThreadCount) {
  ASSERT_NO_FATAL_FAILURE(readDataFile("rana.nex"));
  std::ifstream in(testing_support::testDataPath("rana_user_trees.tre"));
  std::string nj;
  while (std::getline(in, nj) && (nj.empty() || nj[0] != '(')) {
  }
  ASSERT_FALSE(nj.empty());
  tree_ = readTree(nj.c_str());
  groupSumTables() = GroupSumTables{};
  const std::string model = kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=single";
  std::vector<LikelihoodSums> one;
  for (int threads = 1; threads <= 8; threads++) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    PatternData *d = start(model + " nthreads=" + std::to_string(threads));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(ensureLikelihoodThreads(*sessionLikelihoodContext(), nullptr), 0);
    ASSERT_EQ(d->patternCount, 890u);
    ASSERT_EQ(d->work.segmentCount, static_cast<uint32_t>(threads));
    releaseAllTreeClvs(tree_.get(), d);
    chooseDerivativeRunner(d);
    size_t k = 0;
    for (int round = 0; round < 2; round++)
      for (TreeNode *x : branches()) {
        const double t0 = getScaledBranchLength(x, d);
        if (threads == 1) {
          updateClvsTowardNode(x, d);
          appendOneThreadSums(x, d, t0, one);
        } else {
          ASSERT_TRUE(groupSumTablesServe(x, d));
          GroupSumTables &g = groupSumTables();
          prepareGroupSumTables(g, x, d, t0, kSumFirst | kSumSecond);
          ASSERT_TRUE(updateClvsTowardNodeThen(x, d, groupSumTablesBuildStep, &g));
          const LikelihoodSums first = addBlockSums(g.blocks.data(), g.blocks.size());
          const LikelihoodSums lnL = groupSumTablesSums(g, d, t0, kSumLnL, false);
          ASSERT_NO_FATAL_FAILURE(expectOneThreadsSums(first, lnL, one, k, x));
        }
        k += 2;
        x->length *= round == 0 ? 1.5 : 0.5;
        releaseClvsAfterBranch(d, x, true);
      }
    releaseLikelihoodEngine(false, true);
  }
}

// The table stands for the edge kernels only under an eigen system of the kernels' own form.
TEST_F(BranchSumTableTest, ServesOnlyEigenSystemsOnOneThread) {
  useNineMammals();
  struct ServeCase {
    const char *name;
    std::string options;
    bool serves;
  };
  const ServeCase cases[] = {
      {"gtr", kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0", true},
      {"hkyClosedForm", "nst=2 tratio=2 basefreq=empirical rates=gamma shape=0.4 ncat=4", false},
  };
  for (const ServeCase &c : cases) {
    SCOPED_TRACE(c.name);
    PatternData *d = start(c.options);
    chooseDerivativeRunner(d);
    for (TreeNode *x : branches()) EXPECT_EQ(branchSumTableServes(x, d), c.serves) << x->number;
    releaseLikelihoodEngine(false, true);
  }
}

// The table keeps its list of weighted patterns from build to build: a weight changed in place
// (a pattern left out, another counted twice, as a resampling does) must reach the next build. On
// every branch: a tip's branch reads the tip's codes in place only while its patterns run on
// without a gap (the second left out makes one).
TEST_F(BranchSumTableTest, FollowsPatternWeightsChangedBetweenBuilds) {
  useNineMammals();
  PatternData *d = start(kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0.2 precision=double");
  chooseDerivativeRunner(d);
  ASSERT_GE(d->patternCount, 3u);
  const double first = d->patternWeights[0], second = d->patternWeights[1];
  struct WeightCase {
    const char *name;
    double first, second;
  };
  const WeightCase cases[] = {{"as read", first, second},
                              {"first left out", 0.0, second},
                              {"second left out", first, 0.0},
                              {"second twice", first, 2.0 * second},
                              {"as read again", first, second}};
  for (TreeNode *x : branches())
    for (const WeightCase &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << " at node " << x->number);
      updateClvsTowardNode(x, d);
      d->patternWeights[0] = c.first;
      d->patternWeights[1] = c.second;
      patternWeightsChanged(d);  // as every writer of the weights does
      BranchSumTable &table = branchSumScratch();
      buildBranchSumTable(table, x, d);
      const BothWays both = sumsBothWays(table, x, d);
      const LikelihoodSums &kernel = both.kernel, &sums = both.sums, &lnL = both.lnL;
      const double negLnL = both.negLnL;
      EXPECT_NEAR(lnL.negLnL, negLnL, 1e-12 * negLnL);
      EXPECT_NEAR(sums.first, kernel.first, 1e-12 * std::max(std::fabs(kernel.first), negLnL));
      EXPECT_NEAR(sums.second, kernel.second, 1e-12 * std::max(std::fabs(kernel.second), negLnL));
    }
  d->patternWeights[0] = first;
  d->patternWeights[1] = second;
  patternWeightsChanged(d);
}

// The list is kept by the weights' stamp: a weight changed in place without a new stamp is read
// as it was listed, and that is what the check of kept results sees.
TEST_F(BranchSumTableTest, TheCheckSeesWeightsChangedWithoutANewStamp) {
  useNineMammals();
  PatternData *d = start(kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=double");
  chooseDerivativeRunner(d);
  TreeNode *x = branches()[3];
  updateClvsTowardNode(x, d);
  BranchSumTable &table = branchSumScratch();
  setKeptResultChecks(true);
  buildBranchSumTable(table, x, d);
  buildBranchSumTable(table, x, d);
  EXPECT_GT(keptResultChecks().compared, 0u);
  EXPECT_EQ(keptResultChecks().differing, 0u);
  const double first = d->patternWeights[0];
  d->patternWeights[0] = 2.0 * first + 1.0;
  buildBranchSumTable(table, x, d);
  EXPECT_GT(keptResultChecks().differing, 0u);
  setKeptResultChecks(false);
  d->patternWeights[0] = first;
  patternWeightsChanged(d);
}

// The table keeps its list from build to build across analyses too: a layout computed again
// with the rows elsewhere (by thread segment on 2 and 3 threads, whole on one) while the patterns,
// their weights and the range stay must reach the next build, and a layout computed again the
// same keeps the list.
TEST_F(BranchSumTableTest, FollowsTheLayoutComputedAgainBetweenBuilds) {
  useNineMammals();
  const std::string model = kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0 precision=single";
  for (int threads : {1, 2, 1, 1, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    PatternData *d = start(model + " nthreads=" + std::to_string(threads));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(ensureLikelihoodThreads(*sessionLikelihoodContext(), nullptr), 0);
    ASSERT_EQ(d->work.segmentCount, static_cast<uint32_t>(threads));
    releaseAllTreeClvs(tree_.get(), d);
    TreeNode *x = branches()[3];
    updateClvsTowardNode(x, d);
    BranchSumTable &table = branchSumScratch();
    buildBranchSumTable(table, x, d);
    const BothWays both = sumsBothWays(table, x, d);
    EXPECT_NEAR(both.lnL.negLnL, both.negLnL, 1e-6 * both.negLnL);
    EXPECT_NEAR(both.sums.first, both.kernel.first, 1e-6 * std::max(std::fabs(both.kernel.first), both.negLnL));
    releaseLikelihoodEngine(false, true);
  }
}

// One branch from a poor start, through the table and through the edge kernels (the same
// eigen sums under a name the table does not know): the same length within the Newton
// tolerance and the same -lnL.
TEST_F(BranchSumTableTest, ABranchOptimisedEitherWayEndsAtTheSameLength) {
  useNineMammals();
  PatternData *d = start(kGtrRates + "rates=gamma shape=0.4 ncat=4 pinvar=0.2 precision=double");
  LikelihoodContext &context = *sessionLikelihoodContext();
  Model *model = d->subsetModels[0];
  for (TreeNode *x : branches()) {
    SCOPED_TRACE(::testing::Message() << "branch " << x->number);
    updateClvsTowardNode(x, d);
    double lengths[2], scores[2];
    for (int way = 0; way < 2; way++) {
      model->transitionDerivs = way == 0 ? transitionEigenDerivs : eigenDerivativesElsewhere;
      chooseDerivativeRunner(d);
      EXPECT_EQ(branchSumTableServes(x, d), way == 0);
      x->length = 0.3;
      double g = 0.0;
      scores[way] = optimizeBranchLength(context, x, d, true, &g, 1e-6).lnL;
      lengths[way] = x->length;
    }
    model->transitionDerivs = transitionEigenDerivs;
    EXPECT_NEAR(lengths[0], lengths[1], 1e-7);
    EXPECT_NEAR(scores[0], scores[1], 1e-9 * scores[1]);
    releaseClvsAfterBranch(d, x, true);
  }
}

} // namespace
