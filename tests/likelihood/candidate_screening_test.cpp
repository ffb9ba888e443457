// A search's candidate scored against a bound with the model parameters estimated: a tree that
// cannot beat the bound comes back above it, one that may is optimised in full, and scoring
// without a bound is the full optimisation whatever was screened before.
#include <gtest/gtest.h>

#include <string>

#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/data_commands.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/lset_command.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/tree_likelihood.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"


namespace {

// The best tree of the nine mammals and one a rearrangement away (Armadillo and Tenrec swapped).
const char *const kBest =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));";
const char *const kNeighbour =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Tenrec,((Elephant,Aardvark),Armadillo)));";

class CandidateScreeningTest : public testing_support::InitialisationRunTest {
 protected:
  void SetUp() override {
    InitialisationRunTest::SetUp();
    readNineMammals();
    best_ = readTree(kBest);
    engine_ = readTree(kBest);
    neighbour_ = readTree(kNeighbour);
    ASSERT_TRUE(setLikelihoodOptions("nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate ncat=4 "
                                     "pinvar=0 precision=double;"));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
  }
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    best_.reset();
    neighbour_.reset();
    engine_.reset();
    InitialisationRunTest::TearDown();
  }
  // Scored as a search scores a candidate: built in the analysis's own tree.
  double score(testing_support::TreePtr &tree, double bound) {
    copyTree(tree.get(), engine_.get());
    buildTraversal(engine_.get(), 1);
    return scoreTreeByLikelihood(*sessionLikelihoodContext(), engine_.get(), bound);
  }
  double shape() { return getFirstModelInEffect(*sessionLikelihoodContext())->rateDist->gammaShape; }

  testing_support::TreePtr best_, neighbour_, engine_;
};

TEST_F(CandidateScreeningTest, CandidatesAboveTheBoundAreGivenUpAndTheOthersOptimisedInFull) {
  // Optimised in full (no bound): the neighbour is the worse tree by some units.
  const double neighbourFull = score(neighbour_, kNoLikelihoodScore);
  const uint64_t fullEvaluations = likelihoodEvaluationCount();
  const double bestFull = score(best_, kNoLikelihoodScore);
  const double bestShape = shape();
  ASSERT_LT(bestFull + 1.0, neighbourFull);

  // Against the best tree's score the neighbour is given up, above the bound and not below
  // its own optimum by more than the optimiser's tolerance.
  const double screened = score(neighbour_, bestFull);
  EXPECT_LT(likelihoodEvaluationCount(), fullEvaluations / 4);
  EXPECT_GT(screened, bestFull);
  EXPECT_GT(screened, neighbourFull - 1e-6 * neighbourFull);

  // Against a bound it may beat, the tree is optimised in full: the score and the estimates
  // of the run without a bound.
  EXPECT_NEAR(score(best_, neighbourFull), bestFull, 1e-7 * bestFull);
  EXPECT_NEAR(shape(), bestShape, 1e-4 * bestShape);
  EXPECT_NEAR(score(neighbour_, neighbourFull + 0.5), neighbourFull, 1e-7 * neighbourFull);

  // Without a bound, after the screening of another tree: the full optimisation again.
  EXPECT_GT(score(neighbour_, bestFull), bestFull);
  EXPECT_NEAR(score(best_, kNoLikelihoodScore), bestFull, 1e-7 * bestFull);
  EXPECT_NEAR(shape(), bestShape, 1e-4 * bestShape);
}

} // namespace
