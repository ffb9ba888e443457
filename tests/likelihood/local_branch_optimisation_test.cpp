// A search's candidate under fixed parameters started from the lengths of the tree it came
// from: the branches a rearrangement changed are found by split, only those about the change
// are optimised, and a candidate that cannot beat the bound is given up on that score (and on
// the same score when swapping reaches it again).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/data_commands.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/kept_result_checks.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/local_branch_optimisation.h"
#include "likelihood/parsimony_start_values.h"
#include "likelihood/site_patterns.h"
#include "likelihood/lset_command.h"
#include "likelihood/tree_likelihood.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"


namespace {

// Two trees of the nine mammals a rearrangement apart (Armadillo and Tenrec swapped: one branch
// changed; under the model below the second is the better), and the first written from
// another basal split.
const char *const kNeighbour =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));";
const char *const kNeighbourAgain =
    "((Wallaroo,Possum),(Bandicoot,Opposum),(Platypus,(((Aardvark,Elephant),Tenrec),Armadillo)));";
const char *const kBest =
    "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Tenrec,((Elephant,Aardvark),Armadillo)));";

class LocalBranchOptimisationTest : public testing_support::InitialisationRunTest {
 protected:
  void SetUp() override {
    InitialisationRunTest::SetUp();
    readNineMammals();
    best_ = readTree(kBest);
    neighbourAgain_ = readTree(kNeighbourAgain);
    engine_ = readTree(kBest);
    neighbour_ = readTree(kNeighbour);
    ASSERT_TRUE(setLikelihoodOptions("nst=6 rmatrix=(1.2 4.5 0.9 1.1 5.0) basefreq=empirical rates=gamma "
                                     "shape=0.4 ncat=4 pinvar=0 precision=double;"));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
    forgetCandidateSource();
  }
  void TearDown() override {
    forgetCandidateSource();
    releaseLikelihoodEngine(false, true);
    best_.reset();
    neighbourAgain_.reset();
    neighbour_.reset();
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
  double score(testing_support::TreePtr &tree, double bound) {
    return scoreTreeByLikelihood(*sessionLikelihoodContext(), build(tree), bound);
  }
  // A tree scored under a bound, with the passes, evaluations and lengths of its run.
  struct ScoredRun {
    double lnL;
    int passes;
    uint64_t evaluations;
    std::vector<double> lengths;
  };
  ScoredRun scoredRun(testing_support::TreePtr &tree, double bound) {
    ScoredRun r;
    r.lnL = score(tree, bound);
    r.passes = getLastPassCount();
    r.evaluations = likelihoodEvaluationCount();
    r.lengths = lengthsInOptimisationOrder(engine_.get());
    return r;
  }
  LocalBranchScreening local(testing_support::TreePtr &tree) {
    LikelihoodContext *context = sessionLikelihoodContext();
    return optimiseBranchesAboutChange(*context, build(tree), context->patternData, kNoLikelihoodScore);
  }

  struct Passes {
    double localLnL;  // after the local optimisation
    double lnL;
    std::vector<double> lengths;  // by node, in preorder
  };
  // The better tree as a candidate of the neighbour: started from the neighbour's lengths, its
  // branches about the change optimised, then the whole-tree passes to convergence; the vectors
  // the local optimisation leaves are kept for the passes, or all released first.
  Passes passesAfterScreening(bool keepVectors) {
    LikelihoodContext &context = *sessionLikelihoodContext();
    PatternData *patterns = context.patternData;
    scoreTreeByLikelihood(context, build(neighbour_), kNoLikelihoodScore);
    Tree *tree = build(best_);
    const LocalBranchScreening screening =
        optimiseBranchesAboutChange(context, tree, patterns, kNoLikelihoodScore, keepVectors);
    EXPECT_TRUE(screening.applied);
    Passes passes;
    passes.localLnL = screening.score;
    passes.lnL = runBranchLengthPasses(context, tree, patterns, kNoLikelihoodScore, -1, kNoLikelihoodScore, nullptr,
                                       nullptr, nullptr, nullptr);
    releaseAllTreeClvs(tree, patterns);
    for (TreeNode *p = tree->root; p; p = p->next) passes.lengths.push_back(p->length);
    return passes;
  }

  testing_support::TreePtr best_, neighbourAgain_, neighbour_, engine_;
};

TEST_F(LocalBranchOptimisationTest, TheTreeScoredLastIsKnownByItsSplitsWhicheverWayItIsWritten) {
  LikelihoodContext &context = *sessionLikelihoodContext();
  EXPECT_FALSE(isCandidateSource(context, build(neighbour_)));  // nothing kept yet
  EXPECT_FALSE(local(best_).applied);
  score(neighbour_, kNoLikelihoodScore);
  EXPECT_TRUE(isCandidateSource(context, build(neighbour_)));
  EXPECT_TRUE(isCandidateSource(context, build(neighbourAgain_)));
  EXPECT_FALSE(isCandidateSource(context, build(best_)));
  // The tree itself has nothing changed: left to the full optimisation.
  EXPECT_FALSE(local(neighbourAgain_).applied);
  // Whether the screening sets a tree's lengths (its start lengths then go unused) is known
  // beforehand, as the screening decides it.
  PatternData *patterns = context.patternData;
  EXPECT_TRUE(startsFromCandidateSource(context, build(best_), patterns));
  EXPECT_TRUE(local(best_).applied);
  EXPECT_FALSE(startsFromCandidateSource(context, build(neighbourAgain_), patterns));
  // A tree scored while the kept lengths are held aside (a search making the identity of a
  // tree it keeps) does not replace them once the hold ends.
  {
    const CandidateSourceHold hold;
    score(best_, kNoLikelihoodScore);
    EXPECT_TRUE(isCandidateSource(context, build(best_)));
  }
  EXPECT_TRUE(isCandidateSource(context, build(neighbour_)));
  EXPECT_FALSE(isCandidateSource(context, build(best_)));
  forgetCandidateSource();
  EXPECT_FALSE(isCandidateSource(context, build(neighbour_)));
  EXPECT_FALSE(startsFromCandidateSource(context, build(best_), patterns));
}

TEST_F(LocalBranchOptimisationTest, OnlyTheBranchesAboutTheChangeAreOptimisedAndTheScoreIsAnUpperLimit) {
  const double neighbourFull = score(neighbour_, kNoLikelihoodScore);
  const double bestFull = score(best_, kNoLikelihoodScore);
  ASSERT_LT(bestFull + 1.0, neighbourFull);

  // One internal branch changed; it and the four that meet it are optimised. The score is that
  // of real lengths of the tree, so no better than its optimum, and close to it.
  const LocalBranchScreening screening = local(neighbour_);
  EXPECT_TRUE(screening.applied);
  EXPECT_EQ(screening.changedBranches, 1);
  EXPECT_EQ(screening.optimisedBranches, 5);
  EXPECT_GT(screening.score, neighbourFull - 1e-6 * neighbourFull);
  EXPECT_LT(screening.score, neighbourFull + 0.5);
  // The lengths it leaves give that score when the tree is evaluated whole.
  LikelihoodContext &context = *sessionLikelihoodContext();
  EXPECT_NEAR(computeTreeLikelihood(context, engine_.get(), true).lnL, screening.score, 1e-8 * neighbourFull);
}

TEST_F(LocalBranchOptimisationTest, ACandidateBeyondTheBoundIsGivenUpAndOneWithinItIsOptimisedInFull) {
  const double neighbourFull = score(neighbour_, kNoLikelihoodScore);
  const double bestFull = score(best_, kNoLikelihoodScore);
  const double localScore = local(neighbour_).score;
  ASSERT_LT(bestFull, localScore);

  // Against a bound beyond the margin below its local score: given up on that score (after
  // as many rounds as without a bound, or fewer).
  const double low = localScore - localScreeningMargin(localScore) - 1.0;
  const double screened = score(neighbour_, low);
  EXPECT_GT(screened, low + localScreeningMargin(low));
  EXPECT_GE(screened, localScore);
  EXPECT_LT(screened, localScore + 0.5);
  // Reached again from the same tree against a bound no higher: the same score at once.
  EXPECT_EQ(score(neighbour_, low), screened);
  EXPECT_EQ(score(neighbour_, low - 1.0), screened);

  // Against a bound it may beat (beyond the score it was given up on): optimised in full from
  // the kept lengths, no worse than the local score nor than the full optimisation from the start
  // lengths. Better than the bound, it is still not the tree later candidates start from: its
  // score is not the one its own start lengths give, which a search takes for it first (it kept
  // such a tree with the carried score and gave up a better neighbour); scored so, it is.
  const double within = score(neighbour_, neighbourFull + 0.5);
  EXPECT_LE(within, localScore);
  EXPECT_LT(within, neighbourFull + 1e-7 * neighbourFull);
  EXPECT_FALSE(isCandidateSource(*sessionLikelihoodContext(), build(neighbour_)));
  EXPECT_EQ(score(neighbour_, kNoLikelihoodScore), neighbourFull);
  EXPECT_TRUE(isCandidateSource(*sessionLikelihoodContext(), build(neighbour_)));

  // The exact searches never give a tree up on such a score: the kept lengths go.
  score(best_, kNoLikelihoodScore);
  const double exact = scoreTreeByLikelihoodWithoutApproximation(*sessionLikelihoodContext(), build(neighbour_),
                                                                 bestFull);
  EXPECT_GT(exact, bestFull);
  EXPECT_FALSE(isCandidateSource(*sessionLikelihoodContext(), build(best_)));
}

// The whole-tree passes of a candidate start from the vectors its local optimisation kept. A pass
// changes branches above a node before it reaches that node, so a kept vector that depends on
// those branches would be read stale: the passes from kept vectors must end exactly where the
// passes from vectors computed afresh end.
TEST_F(LocalBranchOptimisationTest, PassesFromKeptVectorsEndWhereFreshVectorsLead) {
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

// A candidate scored afresh (see the test after next) that is the tree the candidates come from
// is optimised in full from its start lengths; met again under the same bound, it takes that
// run's score, passes and lengths instead of running again. They must be those of the run itself
// to the bit, whichever way the tree is written, and a run under another bound (which may stop
// the passes elsewhere) must not be taken for it.
TEST_F(LocalBranchOptimisationTest, ATreeMetAgainUnderTheSameBoundTakesItsRunFromBefore) {
  auto run = [&](testing_support::TreePtr &tree, double bound) {
    const FreshCandidateScoring fresh;
    return scoredRun(tree, bound);
  };
  auto expectSame = [](const ScoredRun &a, const ScoredRun &b) {
    EXPECT_EQ(a.lnL, b.lnL);
    EXPECT_EQ(a.passes, b.passes);
    EXPECT_EQ(a.lengths, b.lengths);
  };
  const double neighbourFull = score(neighbour_, kNoLikelihoodScore);
  const double bound = neighbourFull + 5.0;
  // The kept tree reached as a candidate: the full run from its start lengths.
  const ScoredRun first = run(neighbourAgain_, bound);
  ASSERT_GT(first.evaluations, 0u);
  ASSERT_GT(first.passes, 1);
  EXPECT_LT(first.lnL, bound);
  // Met again, written the other way: nothing computed, the same outcome.
  const ScoredRun again = run(neighbour_, bound);
  EXPECT_EQ(again.evaluations, 0u);
  expectSame(again, first);
  // The same run with nothing kept from before.
  forgetCandidateSource();
  score(neighbour_, kNoLikelihoodScore);
  run(neighbourAgain_, bound);
  forgetCandidateSource();
  score(neighbour_, kNoLikelihoodScore);
  const ScoredRun fresh = run(neighbour_, bound);
  EXPECT_GT(fresh.evaluations, 0u);
  expectSame(fresh, first);

  // Under a bound it cannot beat the passes stop early (the pass rule's extrapolation) on a
  // score above that bound; under a bound it can beat, met again, it is optimised in full.
  forgetCandidateSource();
  score(neighbour_, kNoLikelihoodScore);
  const double low = neighbourFull - 50.0;
  const ScoredRun cut = run(neighbour_, low);
  ASSERT_GT(cut.lnL, low);
  ASSERT_LT(cut.passes, first.passes);
  const ScoredRun full = run(neighbour_, bound);
  EXPECT_GT(full.evaluations, 0u);
  expectSame(full, first);
}

// A candidate that is the tree the candidates come from (swapping meets a tree of equal score by
// more than one move) was just optimised in full: it takes that tree's score and lengths, with
// nothing computed, whichever way it is written. The candidates given up against that tree stay
// given up: its lengths have not changed.
TEST_F(LocalBranchOptimisationTest, TheKeptTreeMetAsACandidateTakesItsScoreAndLengths) {
  LikelihoodContext &context = *sessionLikelihoodContext();
  const double bestFull = score(best_, kNoLikelihoodScore);
  const std::vector<double> bestLengths = lengthsInOptimisationOrder(engine_.get());
  auto run = [&](testing_support::TreePtr &tree, double bound) { return scoredRun(tree, bound); };
  // A bound the kept tree beats and the neighbour cannot.
  const double bound = bestFull + 0.01;
  const double given = score(neighbour_, bound);
  ASSERT_GT(given, bound);
  double again = 0.0;
  ASSERT_TRUE(findGivenUpCandidate(context, build(neighbour_), bound, &again));
  noteGivenUpCandidate(context, again);

  const ScoredRun met = run(best_, bound);
  EXPECT_EQ(met.lnL, bestFull);
  EXPECT_EQ(met.evaluations, 0u);
  EXPECT_EQ(met.passes, 0);
  EXPECT_EQ(met.lengths, bestLengths);
  EXPECT_TRUE(isCandidateSource(context, build(best_)));
  EXPECT_TRUE(findGivenUpCandidate(context, build(neighbour_), bound, &again));
  EXPECT_EQ(again, given);
  noteGivenUpCandidate(context, again);

  // Under a bound it cannot beat, the same score (the search does not keep it).
  const ScoredRun beyond = run(best_, bestFull - 10.0);
  EXPECT_EQ(beyond.lnL, bestFull);
  EXPECT_EQ(beyond.evaluations, 0u);
  // Scored afresh, it is optimised from its start lengths, as any tree.
  {
    const FreshCandidateScoring fresh;
    const ScoredRun own = run(best_, bound);
    EXPECT_GT(own.evaluations, 0u);
    EXPECT_NEAR(own.lnL, bestFull, 1e-6 * bestFull);
  }
}

// A search looks again at a candidate its screening gave up near the bound (the run from the
// kept lengths may end on a worse optimum): scored afresh, the candidate starts from its own
// start lengths, not the kept ones, and a tree that beats the bound meanwhile does not become
// the one later candidates start from. The screening tells which candidates it started from the
// kept lengths, and the longest of them.
TEST_F(LocalBranchOptimisationTest, ACandidateScoredAfreshTakesNothingFromTheKeptLengthsNorReplacesThem) {
  LikelihoodContext &context = *sessionLikelihoodContext();
  const double bestFull = score(best_, kNoLikelihoodScore);
  score(neighbour_, kNoLikelihoodScore);
  double longest = 0.0;
  for (TreeNode *p = engine_->root; p; p = p->next)
    if (p->parent) longest = std::max(longest, p->length);
  takeCarriedStart();

  const double bound = bestFull + 1.0;
  {
    const FreshCandidateScoring fresh;
    EXPECT_NEAR(score(best_, bound), bestFull, 1e-9 * bestFull);
    EXPECT_FALSE(takeCarriedStart().carried);
    EXPECT_FALSE(local(best_).applied);
  }
  // Better than the bound, yet the kept lengths are still the neighbour's.
  EXPECT_TRUE(isCandidateSource(context, build(neighbour_)));
  EXPECT_FALSE(isCandidateSource(context, build(best_)));

  // Screened as usual: started from the neighbour's lengths.
  score(best_, bound);
  const CarriedStart carried = takeCarriedStart();
  EXPECT_TRUE(carried.carried);
  EXPECT_EQ(carried.longest, longest);
  EXPECT_FALSE(takeCarriedStart().carried);
}

// Candidates from one kept tree borrow the down vectors of their subtrees from the kept tree's own
// scoring and from the candidates before them. A borrowed vector must be the one the candidate
// would make: the same clade with a different subtree inside (the neighbour's four placentals
// against the better tree's), a subtree with a length below that the start lengths clamp, or the
// same subtree under another kept tree's lengths, must not be borrowed. Each candidate's local
// score and lengths are compared, to the bit, with its screening right after the kept tree was
// scored with nothing kept for it (nothing borrowed).
TEST_F(LocalBranchOptimisationTest, DownVectorsBorrowedFromTheKeptTreesCladesAreThoseTheCandidateMakes) {
  // The neighbour with the marsupials' pairs changed, and with Tenrec and Aardvark swapped; the
  // better tree with the marsupials' pairs changed.
  testing_support::TreePtr marsupials = readTree(
      "(Platypus,((Wallaroo,Bandicoot),(Possum,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));");
  testing_support::TreePtr tenrec = readTree(
      "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Tenrec),Aardvark)));");
  testing_support::TreePtr bestMarsupials = readTree(
      "(Platypus,((Wallaroo,Bandicoot),(Possum,Opposum)),(Tenrec,((Elephant,Aardvark),Armadillo)));");
  struct Screened {
    LocalBranchScreening screening;
    std::vector<double> lengths;
  };
  auto screen = [&](testing_support::TreePtr &candidate) {
    Screened r;
    r.screening = local(candidate);
    r.lengths = lengthsInOptimisationOrder(engine_.get());
    return r;
  };
  auto alone = [&](testing_support::TreePtr &kept, testing_support::TreePtr &candidate) {
    forgetCandidateSource();
    score(kept, kNoLikelihoodScore);
    forgetKeptDownVectors();
    return screen(candidate);
  };
  // The candidate screened next: the same score and lengths as screened alone, having borrowed
  // between least and most down vectors.
  auto next = [&](testing_support::TreePtr &candidate, const Screened &screenedAlone, int least, int most,
                  const char *what) {
    const Screened r = screen(candidate);
    EXPECT_GE(r.screening.borrowedVectors, least) << what;
    EXPECT_LE(r.screening.borrowedVectors, most) << what;
    EXPECT_EQ(r.screening.score, screenedAlone.screening.score) << what;
    EXPECT_EQ(r.lengths, screenedAlone.lengths) << what;
  };
  const Screened marsupialsAlone = alone(neighbour_, marsupials), tenrecAlone = alone(neighbour_, tenrec),
                 bestAlone = alone(neighbour_, best_), bestMarsupialsAlone = alone(best_, bestMarsupials);
  EXPECT_EQ(marsupialsAlone.screening.borrowedVectors, 0);
  ASSERT_TRUE(marsupialsAlone.screening.applied);

  forgetCandidateSource();
  score(neighbour_, kNoLikelihoodScore);
  // The neighbour's own scoring left one of its subtrees (the others hold a terminal branch at the
  // length the start lengths raise).
  next(marsupials, marsupialsAlone, 1, 1, "the first candidate");
  // The placentals' subtree (three down vectors) is the neighbour's in the candidates below.
  next(marsupials, marsupialsAlone, 3, 100, "met again");
  // The placentals' three clades again, two of them resolved otherwise inside: none borrowed; the
  // marsupials' subtree is the neighbour's own (three).
  next(tenrec, tenrecAlone, 3, 3, "the placentals' clades resolved otherwise");
  // The marsupials' three and Elephant with Aardvark borrowed, the placentals' four not; and the up
  // vector of one branch whose outside a candidate before had.
  next(best_, bestAlone, 5, 5, "the placentals' clade resolved otherwise again");

  // Another kept tree: its lengths differ on every branch, so nothing made before is borrowed, only
  // what its own scoring left.
  score(best_, kNoLikelihoodScore);
  next(bestMarsupials, bestMarsupialsAlone, 2, 2, "after the kept tree changed");
  next(bestMarsupials, bestMarsupialsAlone, 1, 100, "after the kept tree changed, met again");
}

// The kept tree's own down vectors serve its candidates where every length below them is one the
// candidates start from: a terminal branch below the least length (a branch zeroed after the
// passes) starts raised to it in a candidate, so the vectors above it are not taken. The
// candidates' local scores and lengths are those made with nothing kept, to the bit.
TEST_F(LocalBranchOptimisationTest, TheKeptTreesDownVectorsServeWhereNoLengthBelowIsRaised) {
  LikelihoodContext &context = *sessionLikelihoodContext();
  PatternData *patterns = context.patternData;
  struct Screened {
    LocalBranchScreening screening;
    std::vector<double> lengths;
  };
  // The neighbour scored, a tip of a cherry (and with zeroInternal an internal branch) set to 0,
  // its down vectors made at those lengths and remembered with it or not; then the better tree
  // (the same cherries) screened.
  auto screened = [&](bool withVectors, bool zeroTip, bool zeroInternal) {
    forgetCandidateSource();
    const double v = score(neighbour_, kNoLikelihoodScore);
    Tree *tree = engine_.get();
    bool tipDone = !zeroTip, internalDone = !zeroInternal;
    for (TreeNode *p = tree->root; p; p = p->next) {
      if (!p->parent || p->parent == tree->root) continue;
      const bool cherry = !p->firstChild && p->parent->firstChild && !p->parent->firstChild->firstChild &&
                          p->parent->firstChild->nextSibling && !p->parent->firstChild->nextSibling->firstChild;
      if (!tipDone && cherry) {
        p->length = 0.0;
        tipDone = true;
      } else if (!internalDone && p->firstChild && p->parent->parent != tree->root) {
        p->length = 0.0;
        internalDone = true;
      }
    }
    EXPECT_TRUE(tipDone && internalDone);
    EXPECT_EQ(computeTreeLikelihood(context, tree, false).status, 0);
    releaseAllTreeUpClvs(tree, patterns);
    rememberCandidateSource(context, tree, v, withVectors);
    if (!withVectors) forgetKeptDownVectors();
    releaseAllTreeClvs(tree, patterns);
    Screened r;
    r.screening = local(best_);
    r.lengths = lengthsInOptimisationOrder(engine_.get());
    return r;
  };
  for (const bool zeroTip : {false, true})
    for (const bool zeroInternal : {false, true}) {
      const Screened made = screened(false, zeroTip, zeroInternal), kept = screened(true, zeroTip, zeroInternal);
      SCOPED_TRACE(testing::Message() << "tip at 0: " << zeroTip << ", internal branch at 0: " << zeroInternal);
      EXPECT_EQ(made.screening.borrowedVectors, 0);
      EXPECT_GT(kept.screening.borrowedVectors, 0);
      EXPECT_EQ(kept.screening.score, made.screening.score);
      EXPECT_EQ(kept.lengths, made.lengths);
    }
}

// A candidate that goes on to the whole-tree passes keeps the down vectors it borrowed by clade in
// its slots for them (the passes read and release what they find, and a vector not the pool's
// leaves its slot without going back to it): each run ends as it does with nothing borrowed, and
// the kept copies stay as they were for the candidates after, here candidates met again and again,
// each under bounds that let it go on to the passes.
TEST_F(LocalBranchOptimisationTest, DownVectorsBorrowedByCladeServeThePassesAndStayAsKept) {
  testing_support::TreePtr marsupials = readTree(
      "(Platypus,((Wallaroo,Bandicoot),(Possum,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));");
  testing_support::TreePtr tenrec = readTree(
      "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Tenrec),Aardvark)));");
  LikelihoodContext &context = *sessionLikelihoodContext();
  double bound = 0.0;
  auto keepNeighbour = [&] {
    forgetCandidateSource();
    bound = score(neighbour_, kNoLikelihoodScore) + 100.0;
  };
  auto run = [&](testing_support::TreePtr &candidate) {
    ScoredRun r;
    r.lnL = evaluateTreeLikelihood(build(candidate), &context, bound);
    r.passes = getLastPassCount();
    r.evaluations = 0;
    r.lengths = lengthsInOptimisationOrder(engine_.get());
    return r;
  };
  auto expectSame = [](const ScoredRun &a, const ScoredRun &b, const char *what) {
    EXPECT_EQ(a.lnL, b.lnL) << what;
    EXPECT_EQ(a.passes, b.passes) << what;
    EXPECT_EQ(a.lengths, b.lengths) << what;
  };
  keepNeighbour();
  const ScoredRun marsupialsAlone = run(marsupials);
  keepNeighbour();
  const ScoredRun tenrecAlone = run(tenrec);
  ASSERT_GT(marsupialsAlone.passes, 0);
  ASSERT_GT(tenrecAlone.passes, 0);

  keepNeighbour();
  expectSame(run(marsupials), marsupialsAlone, "the first candidate, keeping its clades' vectors");
  ASSERT_GT(local(marsupials).borrowedVectors, 0);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    expectSame(run(marsupials), marsupialsAlone, "met again, borrowing");
    expectSame(run(tenrec), tenrecAlone, "another candidate, borrowing");
  }
}

// The down vectors kept by clade are the pool's, held aside: when the pool goes (the analysis
// started again) they go with it, and none is given to the pool made after it.
TEST_F(LocalBranchOptimisationTest, DownVectorsKeptByCladeGoWithTheirPool) {
  testing_support::TreePtr marsupials = readTree(
      "(Platypus,((Wallaroo,Bandicoot),(Possum,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));");
  score(neighbour_, kNoLikelihoodScore);
  ASSERT_TRUE(local(marsupials).applied);
  ASSERT_GT(local(marsupials).borrowedVectors, 0);
  releaseLikelihoodEngine(false, true);
  ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
  PatternData *patterns = sessionLikelihoodContext()->patternData;
  const ClvPool *pool = patterns->clv.pool;
  // One vector in use, so that the new pool's free stack has room for one given back wrongly.
  TreeNode holder{};
  ASSERT_NE(acquireClv(&holder, kClvDown, patterns), nullptr);
  forgetCandidateSource();
  EXPECT_EQ(countFreeClvs(patterns) + 1, pool->entryCount);
  releaseClv(&holder, kClvDown, patterns);
  EXPECT_EQ(std::set<const ConditionalLikelihoodVector *>(pool->freeStack, pool->freeStack + pool->top + 1).size(),
            pool->entryCount);
  // The screening keeps and borrows again from the new pool.
  score(neighbour_, kNoLikelihoodScore);
  ASSERT_TRUE(local(marsupials).applied);
  EXPECT_GT(local(marsupials).borrowedVectors, 0);
}

// Under estimated parameters each candidate is screened under the estimates of the last tree
// optimised in full, which change between the candidates of one kept tree: none borrows.
TEST_F(LocalBranchOptimisationTest, NoDownVectorsAreBorrowedUnderEstimatedParameters) {
  forgetCandidateSource();
  releaseLikelihoodEngine(false, true);
  ASSERT_TRUE(setLikelihoodOptions("shape=estimate;"));
  ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
  ASSERT_GT(sessionLikelihoodContext()->primarySet.modelParameterCount, 0u);
  testing_support::TreePtr marsupials = readTree(
      "(Platypus,((Wallaroo,Bandicoot),(Possum,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));");
  score(neighbour_, kNoLikelihoodScore);
  ASSERT_TRUE(local(marsupials).applied);
  const LocalBranchScreening again = local(marsupials);
  EXPECT_TRUE(again.applied);
  EXPECT_EQ(again.borrowedVectors, 0);
}

} // namespace

// While a search makes the identity of the trees it keeps, it scores one collapsed tree again and
// again, built from each of its resolutions with the polytomies' children in whatever order the
// collapse left them. There a tree's score depends on its splits and start lengths alone: the
// children put in one order (those of a polytomy are multiplied into its vectors in turn, and each
// order rounds otherwise), so that a tree met again takes its run from before, to the bit.
TEST_F(LocalBranchOptimisationTest, UnderCanonicalScoringAPolytomysChildOrderChangesNothingAndARepeatIsTaken) {
  ASSERT_TRUE(setLikelihoodOptions("precision=single;"));
  ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
  testing_support::TreePtr ordered =
      readTree("(Platypus,(Wallaroo,Possum,Bandicoot,Opposum),(Armadillo,Elephant,Aardvark,Tenrec));");
  testing_support::TreePtr reversed =
      readTree("(Platypus,(Opposum,Bandicoot,Possum,Wallaroo),(Tenrec,Aardvark,Elephant,Armadillo));");
  auto expectSame = [](const ScoredRun &a, const ScoredRun &b) {
    EXPECT_EQ(a.lnL, b.lnL);
    EXPECT_EQ(a.passes, b.passes);
    EXPECT_EQ(a.lengths, b.lengths);
  };
  auto canonicalRun = [&](testing_support::TreePtr &tree) {
    const CanonicalScoring canonical;
    return scoredRun(tree, kNoLikelihoodScore);
  };
  forgetCandidateSource();
  const ScoredRun first = canonicalRun(ordered);
  ASSERT_GT(first.evaluations, 0u);
  ASSERT_GT(first.passes, 1);
  // Written in another order: its own run gives the same bits.
  forgetCandidateSource();
  const ScoredRun other = canonicalRun(reversed);
  EXPECT_GT(other.evaluations, 0u);
  expectSame(other, first);
  // Met again: nothing computed, the same outcome.
  const ScoredRun again = canonicalRun(ordered);
  EXPECT_EQ(again.evaluations, 0u);
  expectSame(again, first);
  // Outside the scope nothing is taken from before; in the likelihood order the tree scores as
  // under the scope.
  const ScoredRun plain = scoredRun(ordered, kNoLikelihoodScore);
  EXPECT_GT(plain.evaluations, 0u);
  expectSame(plain, first);
}

// Under CanonicalScoring a tree walked as one scored before (its nodes in preorder, each node's
// children in its own order) takes that tree's start lengths instead of the parsimony
// reconstruction, and with them its run: each outcome is the tree's own, as when scored with
// nothing kept. Among the trees below two pairs share their splits, each tree of a pair with the
// children written the other way round at every node (walked otherwise, so kept apart).
TEST_F(LocalBranchOptimisationTest, UnderCanonicalScoringATreeWalkedAsBeforeTakesItsStartLengths) {
  ASSERT_TRUE(setLikelihoodOptions("precision=single;"));
  ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
  const char *const trees[] = {
      "(Platypus,(Wallaroo,Possum,Bandicoot,Opposum),(Armadillo,Elephant,Aardvark,Tenrec));",
      "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Armadillo,((Elephant,Aardvark),Tenrec)));",
      "(Platypus,((Opposum,Bandicoot),(Possum,Wallaroo)),((Tenrec,(Aardvark,Elephant)),Armadillo));",
      "(Platypus,((Wallaroo,Possum),(Bandicoot,Opposum)),(Tenrec,((Elephant,Aardvark),Armadillo)));",
      "(Platypus,((Opposum,Bandicoot),(Possum,Wallaroo)),((Armadillo,(Aardvark,Elephant)),Tenrec));",
  };
  auto canonicalRun = [&](const char *text) {
    testing_support::TreePtr tree = readTree(text);
    const CanonicalScoring canonical;
    ScoredRun r = scoredRun(tree, kNoLikelihoodScore);
    r.evaluations = 0;
    return r;
  };
  std::vector<ScoredRun> alone;
  for (const char *text : trees) {
    forgetCandidateSource();
    alone.push_back(canonicalRun(text));
  }
  const ParsimonyStarts *starts = getParsimonyStarts(sessionLikelihoodContext()->patternData);
  ASSERT_NE(starts, nullptr);
  forgetCandidateSource();
  for (int round = 0; round < 2; round++)
    for (size_t k = 0; k < std::size(trees); k++) {
      SCOPED_TRACE(trees[k]);
      const std::vector<double> counts(starts->pairCounts, starts->pairCounts + 16);
      const ScoredRun r = canonicalRun(trees[k]);
      EXPECT_EQ(r.lnL, alone[k].lnL);
      EXPECT_EQ(r.passes, alone[k].passes);
      EXPECT_EQ(r.lengths, alone[k].lengths);
      // Met again, the tree took its start lengths: no reconstruction was made for it.
      if (round == 1) EXPECT_EQ(std::vector<double>(starts->pairCounts, starts->pairCounts + 16), counts);
    }
}

// The runs and start lengths kept under CanonicalScoring hold for the pattern weights they were
// made with (resampling changes the weights in place), named by the weights' stamp: weights
// changed under a new stamp lose them and the tree is scored anew as if nothing were kept; under
// the stamp they were made with nothing is compared, but the test-only check compares the
// weights and sees ones changed behind the stamp's back.
TEST_F(LocalBranchOptimisationTest, UnderCanonicalScoringTheRunsKeptFollowThePatternWeightsByTheirStamp) {
  ASSERT_TRUE(setLikelihoodOptions("precision=single;"));
  ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
  PatternData *patterns = sessionLikelihoodContext()->patternData;
  auto canonicalRun = [&] {
    const CanonicalScoring canonical;
    return scoredRun(neighbour_, kNoLikelihoodScore);
  };
  // The tree's run with nothing kept, under the weights as they are now.
  auto aloneRun = [&] {
    forgetCandidateSource();
    return scoredRun(neighbour_, kNoLikelihoodScore);
  };
  const double first = patterns->patternWeights[0];
  // Each weight of the first pattern in turn, each under a new stamp: the data's, another, the
  // data's again.
  const double weights[] = {first, 2.0 * first + 1.0, first};
  auto weigh = [&](double w) {
    patterns->patternWeights[0] = w;
    patternWeightsChanged(patterns);
  };
  std::vector<ScoredRun> alone;
  for (double w : weights) {
    weigh(w);
    alone.push_back(aloneRun());
  }
  ASSERT_NE(alone[0].lnL, alone[1].lnL);
  forgetCandidateSource();
  for (size_t k = 0; k < std::size(weights); k++) {
    SCOPED_TRACE(k);
    weigh(weights[k]);
    // The run kept under the weights before is not taken.
    const ScoredRun made = canonicalRun();
    EXPECT_GT(made.evaluations, 0u);
    EXPECT_EQ(made.lnL, alone[k].lnL);
    EXPECT_EQ(made.lengths, alone[k].lengths);
    const ScoredRun again = canonicalRun();
    EXPECT_EQ(again.evaluations, 0u);
    EXPECT_EQ(again.lnL, alone[k].lnL);
  }
  setKeptResultChecks(true);
  canonicalRun();
  EXPECT_GT(keptResultChecks().compared, 0u);
  EXPECT_EQ(keptResultChecks().differing, 0u);
  patterns->patternWeights[0] = 2.0 * first + 1.0;
  canonicalRun();
  EXPECT_GT(keptResultChecks().differing, 0u);
  setKeptResultChecks(false);
  patterns->patternWeights[0] = first;
  patternWeightsChanged(patterns);
}

// The whole-tree passes leave, when asked, the down vectors that hold for the lengths they end
// with, so that a score at those lengths (branches shorter than 2e-8 tried at exactly 0) makes only
// the others: each must be the vector made afresh, to the bit, in either precision.
TEST_F(LocalBranchOptimisationTest, DownVectorsLeftByThePassesAreThoseMadeAfresh) {
  for (const char *precision : {"precision=double;", "precision=single;"}) {
    SCOPED_TRACE(precision);
    ASSERT_TRUE(setLikelihoodOptions(precision));
    ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, engine_.get()), 0);
    LikelihoodContext &context = *sessionLikelihoodContext();
    PatternData *patterns = context.patternData;
    Tree *tree = build(neighbour_);
    setStartLengths(tree, &context);
    bool kept = false;
    runBranchLengthPasses(context, tree, patterns, kNoLikelihoodScore, -1, kNoLikelihoodScore, nullptr, nullptr,
                          nullptr, nullptr, &kept);
    ASSERT_TRUE(kept);
    const size_t bytes = static_cast<size_t>(patterns->clv.clvLength) * patterns->clv.elementWidth;
    std::vector<std::pair<TreeNode *, std::vector<unsigned char>>> left;
    for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) {
      EXPECT_EQ(getUpVector(x), nullptr);
      if (const ConditionalLikelihoodVector *d = x->firstChild ? getDownVector(x) : nullptr) {
        const auto *b = static_cast<const unsigned char *>(d->elements);
        left.emplace_back(x, std::vector<unsigned char>(b, b + bytes));
      }
    }
    ASSERT_GE(left.size(), 4u);
    releaseAllTreeClvs(tree, patterns);
    updateClvsTowardNode(tree->root->firstChild, patterns);
    for (const auto &[x, held] : left) {
      const ConditionalLikelihoodVector *d = getDownVector(x);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(std::memcmp(d->elements, held.data(), bytes), 0) << x->number;
    }
    releaseAllTreeClvs(tree, patterns);
  }
}
