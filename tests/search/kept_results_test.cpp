// What the likelihood code keeps and reads again by a stamp (the transition blocks by the eigen
// system's, the branch tables' pattern lists by the pattern weights'): over the commands that
// change the model or the weights in place (parameter estimation in scores, searches and model
// selection, resampling, site rates, new settings between commands), every kept result read
// equals the one made again, bit for bit; and a change that its stamp does not follow is seen.
#include <gtest/gtest.h>

#include <string>

#include "core/eigen_system.h"
#include "data/analysis_preparation.h"
#include "likelihood/kept_result_checks.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/transition_block_cache.h"
#include "likelihood/tree_likelihood.h"
#include "search/likelihood_search.h"
#include "search_test_support.h"
#include "zakon_likelihood_fixture.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

namespace kept_results_test {

constexpr int kLikelihood = 1;  // criterion code of prepareAnalysis

// Two trees of zakonEtAl2006.
const char *kSetUp =
    "set criterion=likelihood;\n"
    "begin trees;\n"
    "  tree one = [&U] (ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),"
    "(puffNa6,tetra)),AraNa6));\n"
    "  tree two = [&U] (ClownNa6,MorNa6,(((((((eelNa6,SterNa6),PinniNa6),AptNa6),catNa6),NewZebra),"
    "(puffNa6,tetra)),AraNa6));\n"
    "end;\n";

const char *kEstimated = "lset nst=6 rmatrix=estimate basefreq=estimate rates=gamma shape=estimate ncat=4 "
                         "pinvar=estimate";

class KeptResultsTest : public testing_support::ZakonLikelihoodFixture {
protected:
  KeptResultsTest() : ZakonLikelihoodFixture(kSetUp) {}
  void TearDown() override {
    setKeptResultChecks(false);
    ZakonLikelihoodFixture::TearDown();
  }
};

struct CommandCase {
  const char *name;
  std::string commands;
};
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class KeptResultsOverCommands : public KeptResultsTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(KeptResultsOverCommands, EveryKeptResultReadIsTheOneMadeAgain) {
  setKeptResultChecks(true);
  ASSERT_EQ(testing_support::runCommands("", GetParam().commands), 0) << testing_support::captured().lastMessage;
  const KeptResultChecks checks = keptResultChecks();
  EXPECT_GT(checks.compared, 100u);  // results were read again, not only made
  EXPECT_EQ(checks.differing, 0u);
}


INSTANTIATE_TEST_SUITE_P(
    , KeptResultsOverCommands,
    testing::Values(
        CommandCase{"scores_estimating_gtr_gamma_invariable",
                    std::string(kEstimated) + " precision=double nthreads=1;\nlscores all;\n"},
        CommandCase{"scores_estimating_in_single_precision_on_two_threads",
                    std::string(kEstimated) + " precision=single nthreads=2;\nlscores all;\n"},
        CommandCase{"search_estimating_parameters",
                    "lset nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 "
                    "precision=double nthreads=1;\nhsearch start=stepwise swap=SPR;\n"},
        CommandCase{"model_selection",
                    "lset precision=double nthreads=1;\nautoModel modelset=j3 invarSites=no IplusG=no lset=no;\n"},
        CommandCase{"site_rates_estimated",
                    "lset nst=6 rmatrix=(1 4 1 1 4) basefreq=empirical rates=gamma shape=0.5 ncat=4 "
                    "precision=double nthreads=1;\nlscores 1 / estSiteRates=yes;\nlscores 2;\n"},
        CommandCase{"jackknife_replicates",
                    "lset nst=6 rmatrix=(1 4 1 1 4) basefreq=empirical rates=gamma shape=0.5 ncat=4 "
                    "precision=double nthreads=1;\njackknife nreps=3 seed=5;\n"},
        CommandCase{"bootstrap_replicates",
                    "lset nst=6 rmatrix=(1 4 1 1 4) basefreq=empirical rates=gamma shape=0.5 ncat=4 "
                    "precision=double nthreads=1;\nbootstrap nreps=3 seed=5;\n"},
        CommandCase{"settings_changed_between_scores",
                    "lset nst=6 rmatrix=(1 4 1 1 4) basefreq=empirical rates=gamma shape=0.5 ncat=4 "
                    "userbrlens=no precision=double nthreads=1;\nlscores 1;\n"
                    "lset rmatrix=(1 2 1 1 2);\nlscores 1;\nlset shape=0.2;\nlscores 1;\n"
                    "lset basefreq=equal;\nlscores 1;\nlset rates=equal;\nlscores 1;\n"}),
    [](const testing::TestParamInfo<CommandCase> &info) { return std::string(info.param.name); });

// A change of the eigen system behind the stamp's back (its values scaled, as a writer that
// forgot the stamp would leave them) is what the check sees.
TEST_F(KeptResultsTest, AnEigenSystemChangedWithoutItsStampIsSeen) {
  ASSERT_EQ(testing_support::runCommands("", "lset nst=6 rmatrix=(1 4 1 1 4) basefreq=empirical rates=gamma "
                                             "shape=0.5 ncat=4 precision=double nthreads=1;"),
            0);
  ASSERT_EQ(prepareAnalysis(kLikelihood, 0, false), 0);
  Tree *tree = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(nullptr), 1, tree), 0u);
  const double optimum = scoreTreeForOutputByLikelihood(tree);
  LikelihoodContext &context = *sessionLikelihoodContext();
  // The tree again at its lengths: its blocks are read again, as they were made.
  setKeptResultChecks(true);
  const TreeLikelihood again = computeTreeLikelihood(context, tree, true);
  ASSERT_EQ(again.status, 0);
  EXPECT_NEAR(again.lnL, optimum, 1e-6);
  ASSERT_GT(keptResultChecks().compared, 0u);
  EXPECT_EQ(keptResultChecks().differing, 0u);
  Model *model = getFirstModelInEffect(context);
  ASSERT_NE(model, nullptr);
  ASSERT_NE(model->eigen, nullptr);
  for (uint32_t m = 0; m < model->eigen->n; m++) model->eigen->eigenvalues[m] *= 1.5;
  ASSERT_EQ(computeTreeLikelihood(context, tree, true).status, 0);
  EXPECT_GT(keptResultChecks().differing, 0u);
}

}  // namespace kept_results_test
