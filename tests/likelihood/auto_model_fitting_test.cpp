// The fit of a model-selection candidate from the branch lengths of another candidate: it
// reaches the optimum of the fit from scratch (lengths and parameters together), from lengths
// of a simpler model as well as from lengths far from any optimum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/data_commands.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "likelihood/auto_model_fitting.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/lset_command.h"
#include "likelihood/tree_likelihood.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"

using testing_support::MemoryInput;

namespace {

// Names the nine taxa that readNineMammals supplies; three subtrees meet at the base, and this
// topology stays the same through every fit, only the branch lengths change.
const char *const kTree =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));";

class AutoModelFittingTest : public testing_support::InitialisationRunTest {
 protected:
  void SetUp() override {
    InitialisationRunTest::SetUp();
    readNineMammals();
    tree_ = readTree(kTree);
    buildTraversal(tree_.get(), 1);
  }
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    tree_.reset();
    InitialisationRunTest::TearDown();
  }
  // Takes the settings as lset command text and adds double precision to each model. The parser
  // has to stop at the closing ';', which shows that the whole text was consumed. A failed ASSERT
  // here returns from this helper only, so the calling test still runs on.
  void setModel(const std::string &lset) {
    MemoryInput input(lset + " precision=double;");
    ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';');
    ASSERT_EQ(applyLsetActions("", ds()), 0);
    ASSERT_EQ(initializeSessionAnalysis(true, false, false, false, tree_.get()), 0);
  }
  // Lengths come out in optimisation order, the same walk setLengths uses, so entry i belongs to
  // the same branch in both as long as the topology is unchanged.
  std::vector<double> lengths() {
    std::vector<double> out;
    for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x; x = getNextOptimizationNode(x))
      out.push_back(x->length);
    return out;
  }
  // Stops at the shorter of the two sequences: with too few values the remaining branches keep
  // their lengths, and surplus values are ignored.
  void setLengths(const std::vector<double> &values) {
    size_t i = 0;
    for (TreeNode *x = getFirstOptimizationNode(tree_.get()); x && i < values.size(); x = getNextOptimizationNode(x))
      x->length = values[i++];
  }

  testing_support::TreePtr tree_;
};

struct FitCase {
  const char *model;
  const char *startModel;  // the model whose optimal lengths the fit starts from; null: all 0.5
};

TEST_F(AutoModelFittingTest, ReachesTheOptimumOfTheFitFromScratch) {
  // The last two cases fit the same model, once from a simpler model's lengths and once from 0.5
  // on every branch.
  const FitCase cases[] = {
      {"nst=2 tratio=estimate basefreq=empirical rates=equal pinvar=estimate", "nst=1 basefreq=equal rates=equal pinvar=0"},
      {"nst=2 tratio=estimate basefreq=estimate rates=gamma shape=estimate pinvar=0",
       "nst=1 basefreq=equal rates=equal pinvar=0"},
      {"nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate pinvar=estimate",
       "nst=2 tratio=estimate basefreq=empirical rates=gamma shape=estimate pinvar=estimate"},
      {"nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate pinvar=estimate", nullptr},
  };
  for (const FitCase &c : cases) {
    SCOPED_TRACE(c.model);
    setModel(c.model);
    const double scratch = scoreTreeByLikelihood(*sessionLikelihoodContext(), tree_.get(), kNoLikelihoodScore);
    ASSERT_LT(scratch, kNoLikelihoodScore);
    // Sized by the number of branches the optimiser visits; these values stand unless a start
    // model replaces them below.
    std::vector<double> start(lengths().size(), 0.5);
    if (c.startModel) {
      setModel(c.startModel);
      ASSERT_LT(scoreTreeByLikelihood(*sessionLikelihoodContext(), tree_.get(), kNoLikelihoodScore), kNoLikelihoodScore);
      start = lengths();
    }
    // The start model may have replaced the settings, so the target model goes back in first. The
    // lengths are written after it, so nothing the initialisation does to the tree can displace
    // them.
    setModel(c.model);
    setLengths(start);
    const double fitted = fitCandidateFromLengths(*sessionLikelihoodContext(), tree_.get(), 1e-6);
    // Lower scores are better. With scratch at 100, the fitted score must lie between 99.999 and
    // 100.00001, both excluded.
    EXPECT_LT(fitted, scratch + 1e-5);
    EXPECT_GT(fitted, scratch - 1e-3);  // the same optimum, not a score of something else
    EXPECT_FALSE(isInterruptPending());
  }
}

} // namespace
