// The analytic derivatives of -lnL in the exchangeabilities and the gamma shape against central
// differences of the score at the same branch lengths: several models, a balanced and a
// ladder tree, with and without invariable sites, tips with gaps and ambiguity codes, one and
// two threads, double and single precision; and which parameters are left to the differences;
// the same derivatives to the bit on one and on several threads.
#include "likelihood/model_parameter_gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/lset_command.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"


namespace {

const char *const kBalanced =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));";
const char *const kLadder =
    "(Platypus,Wallaroo,(Possum,(Bandicoot,(Opposum,(Armadillo,(Elephant,(Aardvark,Tenrec)))))));";
// Eleven sodium-channel genes with gaps and ambiguity codes: tips in more than one state.
const char *const kZakonFile = "zakonEtAl2006.11tax.nex";
const char *const kZakonTree =
    "(MorNa6,(ClownNa6,(AraNa6,puffNa6)),((NewZebra,SterNa6),((eelNa6,catNa6),(AptNa6,(PinniNa6,tetra)))));";

struct GradientCase {
  const char *name;
  const char *lset;
  const char *tree;
  std::vector<char> analytic;  // per model parameter: expected from the sweep
  double tolerance;            // relative to the largest derivative
  const char *dataFile = nullptr;  // in tests/data; the nine mammals when null
};
void PrintTo(const GradientCase &c, std::ostream *os) { *os << c.name; }

class GradientFixture : public testing_support::InitialisationRunTest {
 protected:
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    tree_.reset();
    InitialisationRunTest::TearDown();
  }
  // The analysis of the data read on the tree under the lset options, its tree scored.
  void scoreTree(const char *tree, const char *lset) {
    tree_ = readTree(tree);
    ASSERT_TRUE(setLikelihoodOptions(lset));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, tree_.get()), 0);
    buildTraversal(tree_.get(), 1);
    ASSERT_LT(scoreTreeByLikelihood(*sessionLikelihoodContext(), tree_.get(), kNoLikelihoodScore),
              kNoLikelihoodScore);
  }
  testing_support::TreePtr tree_;
};

class ModelParameterGradientTest : public GradientFixture, public testing::WithParamInterface<GradientCase> {};

TEST_P(ModelParameterGradientTest, MatchesCentralDifferencesAtFixedLengths) {
  const GradientCase &k = GetParam();
  if (k.dataFile) {
    ASSERT_NO_FATAL_FAILURE(readDataFile(k.dataFile));
  } else {
    readNineMammals();
  }
  ASSERT_NO_FATAL_FAILURE(scoreTree(k.tree, k.lset));
  LikelihoodContext *c = sessionLikelihoodContext();

  ParameterSet *set = &c->primarySet;
  const uint32_t count = set->modelParameterCount;
  ASSERT_EQ(count, k.analytic.size());
  // Away from the optimum, where every derivative is well away from zero.
  std::vector<double> x(set->values, set->values + set->parameterCount);
  for (uint32_t i = 0; i < count; i++) x[i] += 0.15 * (i % 2 ? -1 : 1);
  ParameterObjectiveData data{c, tree_.get(), c->patternData, set, -1};
  const int32_t savedLimit = c->passLimit;
  c->passLimit = 0;
  ASSERT_EQ(applyParameterVector(x.data(), &data, false), 0);

  std::vector<double> gradient(count, 0.0);
  std::vector<char> analytic;
  const bool any = modelParameterGradient(&data, x.data(), count, gradient.data(), analytic);
  EXPECT_EQ(analytic, k.analytic);
  bool expectAny = false;
  for (char a : k.analytic) expectAny = expectAny || a;
  EXPECT_EQ(any, expectAny);

  if (any) {
    // A parameter at its lower bound (where its block clamps) is left to the differences.
    std::vector<double> lower(count, -1e300), upper(count, 1e300), again(count, 0.0);
    lower[0] = x[0];
    std::vector<char> bounded;
    modelParameterGradient(&data, x.data(), count, again.data(), bounded, false, lower.data(), upper.data());
    std::vector<char> expected = k.analytic;
    expected[0] = 0;
    EXPECT_EQ(bounded, expected);
  }

  std::vector<double> numeric(count);
  double largest = 0.0;
  for (uint32_t i = 0; i < count; i++) {
    const double h = 1e-4, x0 = x[i];
    x[i] = x0 + h;
    const double up = parameterObjective(x.data(), &data);
    x[i] = x0 - h;
    const double down = parameterObjective(x.data(), &data);
    x[i] = x0;
    numeric[i] = (up - down) / (2 * h);
    largest = std::max(largest, std::fabs(numeric[i]));
  }
  c->passLimit = savedLimit;
  ASSERT_GT(largest, 1.0);
  for (uint32_t i = 0; i < count; i++)
    if (analytic.size() > i && analytic[i]) {
      EXPECT_NEAR(gradient[i], numeric[i], k.tolerance * largest) << "parameter " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelParameterGradientTest,
    testing::Values(
        GradientCase{"GtrGammaBalanced",
                     "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0 "
                     "precision=double;",
                     kBalanced, {1, 1, 1, 1, 1, 1}, 1e-5},
        GradientCase{"GtrGammaLadder",
                     "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0 "
                     "precision=double;",
                     kLadder, {1, 1, 1, 1, 1, 1}, 1e-5},
        // Invariable sites fixed: the exchangeabilities and the shape see the invariant terms.
        GradientCase{"GtrGammaFixedInvariableLadder",
                     "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0.3 "
                     "precision=double;",
                     kLadder, {1, 1, 1, 1, 1, 1}, 1e-5},
        // Estimated: the proportion (last) is left to the differences.
        GradientCase{"GtrGammaInvariableBalanced",
                     "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 "
                     "pinvar=estimate precision=double;",
                     kBalanced, {1, 1, 1, 1, 1, 1, 0}, 1e-5},
        // Equal rates: the exchangeabilities alone; two rate classes.
        GradientCase{"TwoClassMatrixEqualRates",
                     "nst=6 rclass=(a b a a b a) rmatrix=estimate basefreq=empirical rates=equal pinvar=0 "
                     "precision=double;",
                     kLadder, {1}, 1e-5},
        GradientCase{"GtrGammaTwoThreads",
                     "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0 "
                     "precision=double nthreads=2;",
                     kBalanced, {1, 1, 1, 1, 1, 1}, 1e-5},
        // Gaps and ambiguity codes, with and without invariable sites.
        GradientCase{"GtrGammaAmbiguousTips",
                     "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0 "
                     "precision=double;",
                     kZakonTree, {1, 1, 1, 1, 1, 1}, 1e-5, kZakonFile},
        GradientCase{"GtrGammaInvariableAmbiguousTips",
                     "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0.2 "
                     "precision=double;",
                     kZakonTree, {1, 1, 1, 1, 1, 1}, 1e-5, kZakonFile},
        // Single precision: the differences carry the score's rounding.
        GradientCase{"GtrGammaSingle",
                     "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0 "
                     "precision=single;",
                     kBalanced, {1, 1, 1, 1, 1, 1}, 2e-3},
        // Estimated frequencies move the weights of the record: every entry by differences.
        GradientCase{"HkyClosedForm",
                     "nst=2 tratio=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0 "
                     "precision=double;",
                     kBalanced, {0, 0}, 1e-5}),
    [](const testing::TestParamInfo<GradientCase> &info) { return std::string(info.param.name); });

// The sweep's blocks come from the memory layer: when it has no memory to give (its sticky
// failure, set here as an exhausted system would), the gradient gives up without throwing and
// leaves every parameter to the differences. Run on a thread of its own, whose kept blocks are
// not yet made.
class ModelParameterGradientMemoryTest : public GradientFixture {
 protected:
  void TearDown() override {
    clearAllocationFailure();
    setAllocationFailureHook(nullptr);
    GradientFixture::TearDown();
  }
};

TEST_F(ModelParameterGradientMemoryTest, OutOfMemoryLeavesDerivativesToDifferences) {
  readNineMammals();
  ASSERT_NO_FATAL_FAILURE(scoreTree(kBalanced, "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate "
                                               "ncat=4 pinvar=0 precision=double;"));
  LikelihoodContext *c = sessionLikelihoodContext();
  ParameterSet *set = &c->primarySet;
  const uint32_t count = set->modelParameterCount;
  std::vector<double> x(set->values, set->values + set->parameterCount);
  ParameterObjectiveData data{c, tree_.get(), c->patternData, set, -1};
  std::vector<double> gradient(count, 0.0);
  std::vector<char> analytic;
  setAllocationFailureHook([] {});  // quiet: the failure is set here, not met
  reportAllocationFailure();
  bool computed = true, threw = false;
  std::thread([&] {
    try {
      computed = modelParameterGradient(&data, x.data(), count, gradient.data(), analytic);
    } catch (...) {
      threw = true;
    }
  }).join();
  clearAllocationFailure();
  setAllocationFailureHook(nullptr);
  EXPECT_FALSE(threw);
  EXPECT_FALSE(computed);
  for (char a : analytic) EXPECT_EQ(a, 0);
}

// On the thread group the traversals toward many branches and their outer products run in
// one step, the vectors released only after it: the derivatives of one thread, to the bit (the
// products are summed per block of patterns and the blocks added in order, the vectors rescaled
// block by block), on any number of members, with sweeps that hold more vectors than the pool
// has (the step is then split), a multifurcation (its branches in steps of their own), either
// precision, twenty states on more patterns than a few megabytes of products (a random protein
// alignment); and no vector left held.
struct SameOnThreadsCase {
  const char *name;
  const char *tree;          // null: a ladder of every taxon of the data, in their order
  std::string lset;          // the model, without the thread count
  uint32_t proteinSites = 0;  // a random protein alignment of six taxa instead of the genes
  const char *dataFile = nullptr;  // in tests/data; the genes when null
};

// (t1,t2,(t3,(t4,...))) of the data set's taxa, their names quoted.
std::string ladderOfAllTaxa(const DataSet *ds) {
  const uint32_t n = ds->taxonCount;
  auto name = [ds](uint32_t i) { return "'" + std::string(getTaxonName(ds, i)) + "'"; };
  std::string tree = "(" + name(0) + "," + name(1);
  for (uint32_t i = 2; i + 1 < n; i++) tree += ",(" + name(i);
  tree += "," + name(n - 1);
  for (uint32_t i = 2; i + 1 < n; i++) tree += ")";
  return tree + ");";
}

const char *const kGtrGamma = "nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0 ";
const char *const kSixTaxa = "((t1,t2),(t3,t4),(t5,t6));";

// Six taxa of random residues: nearly every site a pattern of its own, every fiftieth site
// constant (so that the likelihood is not conditioned on variability).
std::string randomProteinBlock(uint32_t sites) {
  static const char kResidues[] = "ACDEFGHIKLMNPQRSTVWY";
  std::mt19937 rng(17);
  std::vector<std::string> rows(6);
  for (uint32_t i = 0; i < sites; i++) {
    const char constant = i % 50 == 0 ? kResidues[rng() % 20] : 0;
    for (std::string &row : rows) row += constant ? constant : kResidues[rng() % 20];
  }
  std::string block = "dimensions ntax=6 nchar=" + std::to_string(sites) + "; format datatype=protein; matrix\n";
  for (int t = 0; t < 6; t++) block += "t" + std::to_string(t + 1) + " " + rows[t] + "\n";
  return block + ";\nend;\n";
}

class ModelParameterGradientThreadsTest : public testing_support::InitialisationRunTest,
                                          public testing::WithParamInterface<SameOnThreadsCase> {
 protected:
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    InitialisationRunTest::TearDown();
  }
};

TEST_P(ModelParameterGradientThreadsTest, SameDerivativesAsOneThread) {
  const SameOnThreadsCase &k = GetParam();
  if (k.proteinSites) {
    ASSERT_NO_FATAL_FAILURE(read(randomProteinBlock(k.proteinSites)));
    ASSERT_EQ(initBuiltinSets(ds()), 0);
  } else {
    ASSERT_NO_FATAL_FAILURE(readDataFile(k.dataFile ? k.dataFile : kZakonFile));
  }
  const std::string treeText = k.tree ? std::string(k.tree) : ladderOfAllTaxa(ds());
  std::vector<double> one;
  for (int32_t threads : {1, 2, 3, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    releaseLikelihoodEngine(false, true);
    testing_support::TreePtr tree = readTree(treeText.c_str());
    ASSERT_TRUE(setLikelihoodOptions(k.lset + " nthreads=" + std::to_string(threads) + ";"));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, tree.get()), 0);
    LikelihoodContext *c = sessionLikelihoodContext();
    PatternData *pd = c->patternData;
    ASSERT_EQ(pd->work.segmentCount, static_cast<uint32_t>(threads));
    buildTraversal(tree.get(), 1);
    const int32_t savedLimit = c->passLimit;
    c->passLimit = 0;
    ASSERT_LT(scoreTreeByLikelihood(*c, tree.get(), kNoLikelihoodScore), kNoLikelihoodScore);
    ParameterSet *set = &c->primarySet;
    const uint32_t count = set->modelParameterCount;
    // Away from the optimum, where the derivatives do not cancel to rounding.
    std::vector<double> x(set->values, set->values + set->parameterCount);
    for (uint32_t i = 0; i < count; i++) x[i] += 0.15 * (i % 2 ? -1 : 1);
    ParameterObjectiveData data{c, tree.get(), pd, set, -1};
    ASSERT_EQ(applyParameterVector(x.data(), &data, false), 0);
    const uint32_t free = countFreeClvs(pd);
    std::vector<double> gradient(count, 0.0);
    std::vector<char> analytic;
    // The group as the optimisation has it (the score's pass stops it again).
    bool started = false;
    ASSERT_EQ(ensureLikelihoodThreads(*c, &started), 0);
    ASSERT_EQ(pd->kernels.switches.threads != nullptr, threads > 1);
    const bool computed = modelParameterGradient(&data, x.data(), count, gradient.data(), analytic);
    if (started) stopLikelihoodThreads(*c);
    ASSERT_TRUE(computed);
    c->passLimit = savedLimit;
    EXPECT_GE(countFreeClvs(pd), free);
    EXPECT_EQ(countFreeClvs(pd), pd->clv.pool->entryCount);
    if (threads == 1) {
      one = gradient;
      continue;
    }
    double largest = 0.0;
    for (double g : one) largest = std::max(largest, std::fabs(g));
    ASSERT_GT(largest, 1.0);
    for (uint32_t i = 0; i < count; i++) EXPECT_EQ(gradient[i], one[i]) << "parameter " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ModelParameterGradientThreadsTest,
    testing::Values(SameOnThreadsCase{"BinaryDouble", kZakonTree, std::string(kGtrGamma) + "precision=double"},
                    SameOnThreadsCase{"BinarySingle", kZakonTree, std::string(kGtrGamma) + "precision=single"},
                    SameOnThreadsCase{"MultifurcationDouble",
                                      "(MorNa6,(ClownNa6,AraNa6,puffNa6),((NewZebra,SterNa6),((eelNa6,catNa6),"
                                      "(AptNa6,PinniNa6,tetra))));",
                                      std::string(kGtrGamma) + "precision=double"},
                    // Twenty states, four categories: 12.8 kB of products per 64 patterns, on
                    // about 10,800 patterns 2.2 MB a branch.
                    SameOnThreadsCase{"ProteinManyPatterns", kSixTaxa,
                                      "aaRMatrix=WAG aaFreq=empirical rates=gamma shape=estimate ncat=4 pinvar=0 "
                                      "precision=double",
                                      11000},
                    // Sweeps whose steps hold many branches: their matrices made ahead and their
                    // blocks contracted on the group.
                    SameOnThreadsCase{"SixtyFourTaxaSingle", nullptr, std::string(kGtrGamma) + "precision=single",
                                      0, "rana.nex"}),
    [](const testing::TestParamInfo<SameOnThreadsCase> &info) { return std::string(info.param.name); });

} // namespace
