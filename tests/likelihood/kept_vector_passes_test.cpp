// The whole-tree branch-length passes of a fixed-parameter candidate start from the vectors its
// local optimisation kept. A pass changes branches above a node before it reaches that node, so
// a kept vector that depends on those branches would be read stale: the passes from kept vectors
// must end exactly where the passes from vectors computed afresh end.
#include <gtest/gtest.h>

#include <vector>

#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/local_branch_optimisation.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"

namespace {

// The nine mammals: the tree candidates come from, and one a rearrangement away from it in
// which Armadillo and Tenrec change places.
const char *const kSource =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));";
const char *const kCandidate =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Tenrec,((Elephant,Aardvark),Armadillo)));";

class KeptVectorPassesTest : public testing_support::InitialisationRunTest {
 protected:
  void SetUp() override {
    InitialisationRunTest::SetUp();
    readNineMammals();
    source_ = readTree(kSource);
    candidate_ = readTree(kCandidate);
    engine_ = readTree(kSource);
    ASSERT_TRUE(setLikelihoodOptions("nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma "
                                     "shape=0.4 ncat=4 pinvar=0 precision=double;"));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
    forgetCandidateSource();
  }
  void TearDown() override {
    forgetCandidateSource();
    releaseLikelihoodEngine(false, true);
    source_.reset();
    candidate_.reset();
    engine_.reset();
    InitialisationRunTest::TearDown();
  }
  // The tree built in the analysis's own tree, as a search builds a candidate.
  Tree *build(testing_support::TreePtr &tree) {
    copyTree(tree.get(), engine_.get());
    buildTraversal(engine_.get(), 1);
    orderTreeForLikelihood(engine_.get());
    return engine_.get();
  }

  struct Passes {
    double localLnL;  // after the local optimisation
    double lnL;
    std::vector<double> lengths;  // by node, in preorder
  };
  // The candidate started from the source tree's lengths, its branches about the change
  // optimised, then the whole-tree passes to convergence; the vectors the local optimisation
  // leaves are kept for the passes, or all released first.
  Passes passesAfterScreening(bool keepVectors) {
    LikelihoodContext &context = *sessionLikelihoodContext();
    PatternData *patterns = context.patternData;
    scoreTreeByLikelihood(context, build(source_), kNoLikelihoodScore);
    Tree *tree = build(candidate_);
    const LocalBranchScreening local =
        optimiseBranchesAboutChange(context, tree, patterns, kNoLikelihoodScore, keepVectors);
    EXPECT_TRUE(local.applied);
    Passes passes;
    passes.localLnL = local.score;
    passes.lnL = runBranchLengthPasses(context, tree, patterns, kNoLikelihoodScore, -1, kNoLikelihoodScore, nullptr,
                                       nullptr, nullptr, nullptr);
    releaseAllTreeClvs(tree, patterns);
    for (TreeNode *p = tree->root; p; p = p->next) passes.lengths.push_back(p->length);
    return passes;
  }

  testing_support::TreePtr source_, candidate_, engine_;
};

TEST_F(KeptVectorPassesTest, PassesFromKeptVectorsEndWhereFreshVectorsLead) {
  const Passes fresh = passesAfterScreening(false);
  const Passes kept = passesAfterScreening(true);
  // The same computation on the same numbers: equal to rounding. (A stale up vector left the
  // -lnL 2e-8 and lengths some 1e-6 of their size away from where fresh vectors lead.)
  EXPECT_NEAR(kept.lnL, fresh.lnL, 1e-9);
  ASSERT_EQ(kept.lengths.size(), fresh.lengths.size());
  for (size_t i = 0; i < fresh.lengths.size(); i++)
    EXPECT_NEAR(kept.lengths[i], fresh.lengths[i], 1e-11) << "node " << i;
  // The passes had work to do: the branches away from the change gain once they are free.
  EXPECT_EQ(kept.localLnL, fresh.localLnL);
  EXPECT_LT(fresh.lnL, fresh.localLnL - 1e-6);
}

} // namespace
