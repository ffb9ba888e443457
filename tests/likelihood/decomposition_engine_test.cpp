// The decomposition engine against the standard engine on published alignments: -lnL at given
// lengths and after branch-length optimisation, the optimised lengths, the derivatives against
// finite differences of its own likelihood, the work of a one-branch change, trees that need
// resolving or a rebuild, and the analyses it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/decomposition_engine.h"
#include "likelihood/decomposition_kernels.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/lset_command.h"
#include "likelihood/tree_likelihood.h"
#include "support/interp_test_support.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

// The three models of the comparison, with their parameters fixed so that only branch lengths
// are optimised.
const char *const kModels[] = {
    "nst=1 basefreq=equal rates=equal pinvar=0 precision=double",
    "nst=2 tratio=2.5 basefreq=empirical rates=gamma shape=0.5 ncat=4 pinvar=0 precision=double",
    "nst=6 rmatrix=(1.2 3.5 0.8 1.1 4.2) basefreq=(0.3 0.2 0.2) rates=gamma shape=0.7 ncat=4 pinvar=0.2 "
    "precision=double",
};

// A tree over taxa 1..n held at taxon `first` with the rest split in halves below, branch
// lengths drawn from [0.005, 0.2] (seeded), as a Newick description of taxon numbers.
std::string balancedTree(uint32_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> taxa(n);
  for (uint32_t i = 0; i < n; i++) taxa[i] = i + 1;
  std::shuffle(taxa.begin() + 1, taxa.end(), random);
  std::uniform_real_distribution<double> length(0.005, 0.2);
  auto withLength = [&](const std::string &s) { return s + ":" + std::to_string(length(random)); };
  auto build = [&](auto &self, size_t from, size_t to) -> std::string {
    if (to - from == 1) return withLength(std::to_string(taxa[from]));
    size_t half = from + (to - from) / 2;
    return withLength("(" + self(self, from, half) + "," + self(self, half, to) + ")");
  };
  size_t half = 1 + (n - 1) / 2;
  return "(" + withLength(std::to_string(taxa[0])) + "," + build(build, 1, half) + "," + build(build, half, n) + ");";
}

// A caterpillar ((((1,2),3),4)...) over n taxa, every length 0.05.
std::string caterpillarTree(uint32_t n) {
  std::string s = "(1:0.05,2:0.05";
  for (uint32_t i = 3; i < n; i++) s = "(" + s + "):0.05," + std::to_string(i) + ":0.05";
  return "(" + s + "):0.05," + std::to_string(n) + ":0.05);";
}

class DecompositionEngineTest : public testing_support::InitialisationRunTest {
 protected:
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    tree_.reset();
    InitialisationRunTest::TearDown();
  }
  void load(const std::string &dataBlock, const std::string &newick) {
    read(dataBlock);
    ASSERT_GT(ds()->taxonCount, 0u) << "data not found (VOKR_TEST_DATA)";
    ASSERT_EQ(initBuiltinSets(ds()), 0);
    ASSERT_EQ(initDataFlags(ds()), 0);
    setTree(newick);
  }
  void setTree(const std::string &newick) {
    bool wasNoninteractive = setNoninteractive(true);
    TreeReader *reader = newTreeReader(ds(), nullptr, true, true, true);
    tree_ = testing_support::makeTree(ds()->taxonCount);
    {
      MemoryInput input(newick);
      double weight = 0;
      ASSERT_EQ(parseTreeStatement(reader, tree_.get(), false, false, true, "t", &weight), 0);
    }
    freeTreeReader(reader);
    setNoninteractive(wasNoninteractive);
    start_.assign(tree_->slotCount, 0.0);
    for (uint32_t k = 0; k < tree_->slotCount; k++) start_[k] = tree_->nodes[k].length;
  }
  bool lset(const std::string &options) {
    MemoryInput input(options + ";");
    return parseCommandOptions(kLsetOptions, ";", nullptr) == ';' && applyLsetActions("", ds()) == 0;
  }
  // The analysis under the options and the engine asked for, the tree at its start lengths.
  LikelihoodContext *analysis(const std::string &options, bool decomposition, bool keepLengths = true) {
    for (uint32_t k = 0; k < tree_->slotCount; k++) tree_->nodes[k].length = start_[k];
    if (!lset(options + (decomposition ? " useDecomp=yes" : " useDecomp=no"))) return nullptr;
    if (initializeSessionAnalysis(true, false, false, false, tree_.get()) != 0) return nullptr;
    LikelihoodContext *c = sessionLikelihoodContext();
    if (c != nullptr && keepLengths) c->startLengthMethod = 3;  // keep the tree's lengths
    return c;
  }
  double scoreAtLengths(const std::string &options, bool decomposition) {
    LikelihoodContext *c = analysis(options, decomposition);
    if (c == nullptr) return kNoLikelihoodScore;
    EXPECT_EQ(c->patternData->decomposition != nullptr, decomposition);
    orderTreeForLikelihood(tree_.get());
    TreeLikelihood t = computeTreeLikelihood(*c, tree_.get(), true);
    return t.status == 0 ? t.lnL : kNoLikelihoodScore;
  }
  // -lnL with the branch lengths optimised; the lengths by slot into lengths.
  double optimised(const std::string &options, bool decomposition, std::vector<double> &lengths) {
    LikelihoodContext *c = analysis(options, decomposition, false);
    if (c == nullptr) return kNoLikelihoodScore;
    double v = scoreTreeByLikelihood(*c, tree_.get(), kNoLikelihoodScore);
    lengths.assign(tree_->slotCount, 0.0);
    for (uint32_t k = 0; k < tree_->slotCount; k++) lengths[k] = tree_->nodes[k].length;
    return v;
  }
  DecompositionEngine &engine() { return *sessionLikelihoodContext()->patternData->decomposition; }
  // Central differences at a branch (step 1e-5): of the engine's -lnL, and of its first
  // derivative as the engine gives it; the branch keeps its length.
  struct Differences {
    double first, second;
  };
  Differences centralDifferences(PatternData *pd, TreeNode *x) {
    const double t = x->length, h = 1e-5;
    auto at = [&](double length) {
      x->length = length;
      return scoreTreeByDecomposition(tree_.get(), pd);
    };
    auto firstAt = [&](double length) {
      x->length = length;
      LikelihoodSums sums{};
      decompositionBranchSums(&sums, tree_.get(), x, pd, kSumFirst);
      return sums.first;
    };
    const Differences d{(at(t + h) - at(t - h)) / (2 * h), (firstAt(t + h) - firstAt(t - h)) / (2 * h)};
    x->length = t;
    return d;
  }

  testing_support::TreePtr tree_;
  std::vector<double> start_;
};

struct DataCase {
  const char *file;
  uint32_t seed;
};
// Every published DNA/RNA alignment of the tests: rana has gaps and missing data (ambiguity
// rows) and enough taxa that its values need rescaling.
const DataCase kDataSets[] = {
    {"laurasiatherian9.nex", 1}, {"zakonEtAl2006.11tax.nex", 2}, {"replicase.nex", 3},
    {"primates14.nex", 4},       {"rana.nex", 5},
};

TEST_F(DecompositionEngineTest, ScoresAsTheStandardEngineAtGivenLengths) {
  for (const DataCase &d : kDataSets) {
    SCOPED_TRACE(d.file);
    const std::string block = testing_support::dataBlockOfTestFile(d.file);
    read(block);
    const uint32_t n = ds()->taxonCount;
    ASSERT_GT(n, 3u);
    setTree(balancedTree(n, d.seed));
    for (const char *model : kModels) {
      SCOPED_TRACE(model);
      const double standard = scoreAtLengths(model, false);
      const double decomposed = scoreAtLengths(model, true);
      ASSERT_LT(standard, kNoLikelihoodScore);
      EXPECT_NEAR(decomposed, standard, 1e-9 * standard);
    }
    releaseLikelihoodEngine(false, true);
  }
  // Twenty states, with gaps and a matching character: the amino acids of 89 birds.
  read(testing_support::dataBlockOfTestFile("avian_ovomucoids.nex"));
  ASSERT_EQ(ds()->taxonCount, 89u);
  setTree(balancedTree(89, 6));
  for (const char *model : {"aaRMatrix=JTT rates=equal pinvar=0 precision=double",
                            "aaRMatrix=LG rates=gamma shape=0.5 ncat=4 pinvar=0.1 precision=double"}) {
    SCOPED_TRACE(model);
    const double standard = scoreAtLengths(model, false);
    const double decomposed = scoreAtLengths(model, true);
    ASSERT_LT(standard, kNoLikelihoodScore);
    EXPECT_NEAR(decomposed, standard, 1e-9 * standard);
  }
}

// The lengths after optimisation and the optimum itself; on laurasiatherian9 under
// Jukes-Cantor the optimum is R phangorn's (optim.pml, optEdge only) on the same tree.
TEST_F(DecompositionEngineTest, OptimisesBranchLengthsAsTheStandardEngine) {
  load(testing_support::dataBlockOfTestFile("laurasiatherian9.nex"),
       "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));");
  std::vector<double> a, b;
  EXPECT_NEAR(optimised(kModels[0], true, b), 15600.076567, 1e-3);
  // The three models, then the line search instead of Newton steps and the joint optimiser
  // with the gradient of all branches.
  const std::string variants[] = {kModels[0], kModels[1], kModels[2], std::string(kModels[1]) + " blopt=brent1D",
                                  std::string(kModels[2]) + " blopt=multiDim"};
  for (const std::string &model : variants) {
    SCOPED_TRACE(model);
    const double standard = optimised(model, false, a);
    const double decomposed = optimised(model, true, b);
    EXPECT_NEAR(decomposed, standard, 1e-6 * standard);
    for (uint32_t k = 0; k < a.size(); k++) EXPECT_NEAR(b[k], a[k], 1e-5) << k;
  }
  // Newton steps again (lset keeps the last variant's choice).
  const std::string newton = std::string(kModels[2]) + " blopt=newton1D";
  for (const DataCase &d : {kDataSets[1], kDataSets[4]}) {
    SCOPED_TRACE(d.file);
    read(testing_support::dataBlockOfTestFile(d.file));
    setTree(balancedTree(ds()->taxonCount, d.seed));
    const double standard = optimised(newton, false, a);
    const double decomposed = optimised(newton, true, b);
    EXPECT_NEAR(decomposed, standard, 1e-6 * standard);
    for (uint32_t k = 0; k < a.size(); k++) EXPECT_NEAR(b[k], a[k], 1e-5) << k;
    releaseLikelihoodEngine(false, true);
  }
}

// The first and second derivatives at every branch and the gradient of all branches equal
// central differences of the engine's own -lnL, with a proportion of invariable sites: on
// eleven taxa, and on rana's 64, whose values are rescaled by powers of two (the invariable
// term must meet the variable part at the same scale).
TEST_F(DecompositionEngineTest, DerivativesEqualFiniteDifferencesOfItsLikelihood) {
  for (const DataCase &d : {DataCase{"zakonEtAl2006.11tax.nex", 7}, DataCase{"rana.nex", 5}}) {
    SCOPED_TRACE(d.file);
    read(testing_support::dataBlockOfTestFile(d.file));
    const uint32_t n = ds()->taxonCount;
    ASSERT_GT(n, 3u) << "data not found (VOKR_TEST_DATA)";
    ASSERT_EQ(initBuiltinSets(ds()), 0);
    ASSERT_EQ(initDataFlags(ds()), 0);
    setTree(balancedTree(n, d.seed));
    LikelihoodContext *c = analysis(kModels[2], true);
    ASSERT_NE(c, nullptr);
    orderTreeForLikelihood(tree_.get());
    PatternData *pd = c->patternData;
    std::vector<double> gradient(2 * n - 3, 0.0);
    ASSERT_EQ(computeBranchDerivativesByDecomposition(tree_.get(), pd, gradient.data(), false), 0);
    uint32_t i = 0;
    for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x; x = getNextOptimizationNode(x), i++) {
      const auto [first, second] = centralDifferences(pd, x);
      const double mid = scoreTreeByDecomposition(tree_.get(), pd);
      LikelihoodSums sums{};
      decompositionBranchSums(&sums, tree_.get(), x, pd, kSumLnL | kSumFirst | kSumSecond);
      EXPECT_NEAR(sums.negLnL, mid, 1e-9 * mid) << i;
      EXPECT_NEAR(sums.first, first, 1e-5 * std::max(1.0, std::fabs(first))) << i;
      EXPECT_NEAR(sums.second, second, 1e-5 * std::max(1.0, std::fabs(second))) << i;
      EXPECT_NEAR(gradient[i], first, 1e-5 * std::max(1.0, std::fabs(first))) << i;
    }
    EXPECT_EQ(i, gradient.size());
    releaseLikelihoodEngine(false, true);
  }
}

// A one-branch change recomputes only the clusters above the edge: at most the height of the
// hierarchy, on a 1,000-taxon caterpillar (whose tree depth is 999), and the same -lnL as a
// full evaluation from a new engine.
TEST_F(DecompositionEngineTest, OneBranchChangeRecomputesOnePathOfClusters) {
  const uint32_t n = 1000;
  std::mt19937 random(11);
  std::string block = "dimensions ntax=1000 nchar=24; format datatype=dna; matrix\n";
  for (uint32_t t = 1; t <= n; t++) {
    block += "t" + std::to_string(t) + " ";
    for (int s = 0; s < 24; s++) block += "ACGT"[random() % 4];
    block += "\n";
  }
  load(block + ";\nend;\n", caterpillarTree(n));
  CapturedOutput out;
  // No site of these random data is constant; conditioning on variability is not asked for.
  LikelihoodContext *c = analysis(std::string(kModels[1]) + " condVar=no", true);
  ASSERT_NE(c, nullptr) << captured().lastMessage;
  ASSERT_NE(c, nullptr);
  PatternData *pd = c->patternData;
  const double before = scoreTreeByDecomposition(tree_.get(), pd);
  ASSERT_LT(before, kNoLikelihoodScore);
  DecompositionEngine &e = engine();
  const int32_t height = e.tree.height();
  EXPECT_LE(height, 4 * static_cast<int32_t>(std::ceil(std::log2(n))));
  const uint64_t builds = e.counters.builds, combines = e.counters.combines;
  TreeNode *x = &tree_->nodes[500];
  x->length += 0.3;
  const double after = updateBranchByDecomposition(tree_.get(), pd, x);
  EXPECT_EQ(e.counters.builds, builds);
  EXPECT_LE(e.counters.combines - combines, static_cast<uint64_t>(height));
  EXPECT_GT(e.counters.combines, combines);
  // A fresh engine computes every cluster of the changed tree.
  ASSERT_EQ(newDecompositionEngine(*c, pd), 0);
  EXPECT_NEAR(scoreTreeByDecomposition(tree_.get(), pd), after, 1e-9 * after);
  EXPECT_NE(after, before);
}

// Multifurcations are resolved by edges of length 0, rooted trees are scored over both sides of
// the root, and a changed topology rebuilds the hierarchy: all as the standard engine scores.
TEST_F(DecompositionEngineTest, PolytomiesRootedTreesAndNewTopologies) {
  const std::string block = testing_support::dataBlockOfTestFile("laurasiatherian9.nex");
  const char *const trees[] = {
      "(Platypus:0.1,(Wallaroo:0.05,Possum:0.04,Bandicoot:0.06,Opposum:0.07):0.03,(Armadillo:0.1,Elephant:0.08,"
      "Aardvark:0.09,Tenrec:0.11):0.02);",
      "[&R] ((Platypus:0.1,(Wallaroo:0.05,Possum:0.04):0.02):0.03,((Bandicoot:0.06,Opposum:0.07):0.01,"
      "(Armadillo:0.1,((Elephant:0.08,Aardvark:0.09):0.01,Tenrec:0.11):0.02):0.03):0.04);",
  };
  read(block);
  for (const char *t : trees) {
    SCOPED_TRACE(t);
    setTree(t);
    const double standard = scoreAtLengths(kModels[1], false);
    const double decomposed = scoreAtLengths(kModels[1], true);
    ASSERT_LT(standard, kNoLikelihoodScore);
    EXPECT_NEAR(decomposed, standard, 1e-9 * standard);
  }
  // The same tree object given a new topology: the engine notices and rebuilds.
  LikelihoodContext *c = analysis(kModels[0], true);
  ASSERT_NE(c, nullptr);
  const double first = scoreTreeByDecomposition(tree_.get(), c->patternData);
  const uint64_t builds = engine().counters.builds;
  setTree(balancedTree(9, 9));
  c = analysis(kModels[0], false);
  const double standard = computeTreeLikelihood(*c, tree_.get(), true).lnL;
  c = analysis(kModels[0], true);
  EXPECT_NEAR(scoreTreeByDecomposition(tree_.get(), c->patternData), standard, 1e-9 * standard);
  EXPECT_NE(standard, first);
  EXPECT_GE(engine().counters.builds, builds);
}

// With the worker threads running, the patterns of every cluster are divided among them when
// there are enough: -lnL and the gradient are those of one thread.
TEST_F(DecompositionEngineTest, ThreadsGiveTheSumsOfOneThread) {
  const uint32_t n = 24, sites = 17000;
  std::mt19937 random(5);
  std::string block = "dimensions ntax=24 nchar=17000; format datatype=dna; matrix\n";
  for (uint32_t t = 1; t <= n; t++) {
    block += "t" + std::to_string(t) + " ";
    for (uint32_t s = 0; s < sites; s++) block += "ACGT"[random() % 4];
    block += "\n";
  }
  load(block + ";\nend;\n", balancedTree(n, 3));
  const std::string model = std::string(kModels[1]) + " condVar=no";
  std::vector<double> one(2 * n - 3), four(2 * n - 3);
  double scores[2] = {0, 0};
  for (int threads : {1, 4}) {
    LikelihoodContext *c = analysis(model + " nthreads=" + std::to_string(threads), true);
    ASSERT_NE(c, nullptr);
    bool started = false;
    ASSERT_EQ(ensureLikelihoodThreads(*c, &started), 0);
    orderTreeForLikelihood(tree_.get());
    DecompositionEngine &e = engine();
    if (threads > 1) {
      EXPECT_EQ(patternPartCount(e), 4u) << e.patterns;
    }
    scores[threads > 1] = scoreTreeByDecomposition(tree_.get(), c->patternData);
    ASSERT_EQ(computeBranchDerivativesByDecomposition(tree_.get(), c->patternData,
                                                      (threads > 1 ? four : one).data(), false),
              0);
    if (started) stopLikelihoodThreads(*c);
  }
  EXPECT_NEAR(scores[1], scores[0], 1e-11 * scores[0]);
  for (size_t i = 0; i < one.size(); i++) EXPECT_NEAR(four[i], one[i], 1e-9 * std::max(1.0, std::fabs(one[i])));
}

// The loops for every processor and those for AVX2 (when the processor has it) give the same
// -lnL and derivatives: rana's values need rescaling and its tips ambiguity rows; 20 states
// take the general loops.
TEST_F(DecompositionEngineTest, EveryInstructionSetGivesTheSameValues) {
  struct Case {
    const char *file;
    const char *model;
  };
  const Case cases[] = {
      {"rana.nex", kModels[1]},
      {"rana.nex", kModels[2]},
      {"avian_ovomucoids.nex", "aaRMatrix=LG rates=gamma shape=0.5 ncat=4 pinvar=0 precision=double"},
  };
  std::vector<LikelihoodIsa> sets{LikelihoodIsa::Scalar};
  if (bestLikelihoodIsa() == LikelihoodIsa::Avx2) sets.push_back(LikelihoodIsa::Avx2);
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.file) + " " + k.model);
    read(testing_support::dataBlockOfTestFile(k.file));
    setTree(balancedTree(ds()->taxonCount, 7));
    std::vector<double> scores, gradients[2];
    for (LikelihoodIsa isa : sets) {
      CapturedOutput out;
      LikelihoodContext *c = analysis(k.model, true);
      ASSERT_NE(c, nullptr) << captured().lastMessage;
      orderTreeForLikelihood(tree_.get());
      engine().runBlock = planBlockRunner(isa);
      engine().sumEdge = edgeSumsRunner(isa);
      scores.push_back(scoreTreeByDecomposition(tree_.get(), c->patternData));
      std::vector<double> &g = gradients[scores.size() - 1];
      g.assign(tree_->slotCount, 0.0);
      ASSERT_EQ(computeBranchDerivativesByDecomposition(tree_.get(), c->patternData, g.data(), false), 0);
    }
    ASSERT_LT(scores[0], kNoLikelihoodScore);
    for (size_t i = 1; i < scores.size(); i++) {
      EXPECT_NEAR(scores[i], scores[0], 1e-12 * scores[0]);
      for (size_t j = 0; j < gradients[0].size(); j++)
        EXPECT_NEAR(gradients[i][j], gradients[0][j], 1e-9 * std::max(1.0, std::fabs(gradients[0][j])));
    }
    releaseLikelihoodEngine(false, true);
  }
}

// Data whose every site varies (random, seeded): their likelihoods are conditioned on
// variability by default.
std::string allVariableBlock(uint32_t taxa, uint32_t sites, uint32_t seed) {
  std::mt19937 random(seed);
  std::string block = "dimensions ntax=" + std::to_string(taxa) + " nchar=" + std::to_string(sites) +
                      "; format datatype=dna; matrix\n";
  for (uint32_t t = 1; t <= taxa; t++) {
    block += "t" + std::to_string(t) + " ";
    for (uint32_t c = 0; c < sites; c++) block += "ACGT"[random() % 4];
    block += "\n";
  }
  return block + ";\nend;\n";
}

// Conditioned on variability, every pattern's likelihood is divided by that of a variable one:
// -lnL at given lengths, the optimum and its lengths, and the derivatives (with the divisor's
// own) as the standard engine and finite differences give them; unequal frequencies make each
// constant pattern count with its own probability.
TEST_F(DecompositionEngineTest, ConditionedOnVariabilityAsTheStandardEngine) {
  load(allVariableBlock(12, 60, 2), balancedTree(12, 2));
  const char *const models[] = {"nst=1 basefreq=equal rates=equal pinvar=0 condVar=yes precision=double",
                                "nst=2 tratio=2.5 basefreq=empirical rates=gamma shape=0.5 ncat=4 pinvar=0 "
                                "condVar=yes precision=double",
                                "nst=1 basefreq=(0.1 0.2 0.3) rates=gamma shape=0.5 ncat=4 pinvar=0 condVar=yes "
                                "precision=double"};
  for (const char *model : models) {
    SCOPED_TRACE(model);
    const double standard = scoreAtLengths(model, false);
    const double decomposed = scoreAtLengths(model, true);
    ASSERT_LT(standard, kNoLikelihoodScore);
    EXPECT_NEAR(decomposed, standard, 1e-9 * standard);
    ASSERT_TRUE(sessionLikelihoodContext()->patternData->conditioned);
    std::vector<double> a, b;
    // The score the passes report is the tree's score at the lengths they leave.
    auto fullEvaluation = [&] {
      return computeTreeLikelihood(*sessionLikelihoodContext(), tree_.get(), true).lnL;
    };
    const double optimumStandard = optimised(model, false, a);
    EXPECT_NEAR(fullEvaluation(), optimumStandard, 1e-8 * optimumStandard);
    const double optimumDecomposed = optimised(model, true, b);
    EXPECT_NEAR(fullEvaluation(), optimumDecomposed, 1e-8 * optimumDecomposed);
    EXPECT_NEAR(optimumDecomposed, optimumStandard, 1e-6 * optimumStandard);
    for (uint32_t k = 0; k < a.size(); k++) EXPECT_NEAR(b[k], a[k], 1e-5) << k;
    // The derivatives at the start lengths.
    LikelihoodContext *c = analysis(model, true);
    ASSERT_NE(c, nullptr);
    orderTreeForLikelihood(tree_.get());
    PatternData *pd = c->patternData;
    for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x; x = getNextOptimizationNode(x)) {
      const auto [first, second] = centralDifferences(pd, x);
      LikelihoodSums sums{};
      decompositionBranchSums(&sums, tree_.get(), x, pd, kSumLnL | kSumFirst | kSumSecond);
      EXPECT_NEAR(sums.negLnL, scoreTreeByDecomposition(tree_.get(), pd), 1e-9 * sums.negLnL);
      EXPECT_NEAR(sums.first, first, 1e-5 * std::max(1.0, std::fabs(first)));
      EXPECT_NEAR(sums.second, second, 1e-5 * std::max(1.0, std::fabs(second)));
    }
  }
}

// What the engine cannot compute correctly is refused with an error, never scored wrongly (the
// model partition in the end-to-end case lscores_decomposition).
TEST_F(DecompositionEngineTest, RefusesTheClock) {
  load(testing_support::dataBlockOfTestFile("laurasiatherian9.nex"), balancedTree(9, 1));
  CapturedOutput out;
  ASSERT_TRUE(lset("nst=1 basefreq=equal rates=equal clock=yes useDecomp=yes"));
  EXPECT_NE(initializeSessionAnalysis(true, false, false, false, tree_.get()), 0);
  EXPECT_NE(captured().lastMessage.find("molecular clock"), std::string::npos) << captured().lastMessage;
  EXPECT_EQ(getCurrentPatternData()->decomposition, nullptr);
}

} // namespace
