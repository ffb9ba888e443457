// Parsimony-based starting values: the branch lengths a reconstruction gives (the model's
// distance for each branch's counts, 2 beyond saturation, four times the smallest length for
// no change), the gamma shape from the change counts against R's negative binomial fit, and
// the rate matrix relative to GT.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/parsimony_start_values.h"
#include "support/interp_test_support.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"

using testing_support::MemoryInput;

namespace {

class ParsimonyStartValuesTest : public testing_support::InitialisationRunTest {
 protected:
  void TearDown() override {
    tree_.reset();
    InitialisationRunTest::TearDown();
  }
  void lset(const std::string &options) {
    MemoryInput input(options + ";");
    ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';');
  }
  // The data, a tree read for them, and the session's analysis set up on it.
  void setUp(const std::string &data, const char *newick) {
    read(data);
    ASSERT_EQ(initBuiltinSets(ds()), 0);
    ASSERT_EQ(initDataFlags(ds()), 0);
    bool wasNoninteractive = setNoninteractive(true);
    TreeReader *reader = newTreeReader(ds(), nullptr, true, true, true);
    tree_ = testing_support::makeTree(ds()->taxonCount);
    MemoryInput input(newick);
    double weight = 0;
    ASSERT_EQ(parseTreeStatement(reader, tree_.get(), false, false, true, "t", &weight), 0);
    freeTreeReader(reader);
    setNoninteractive(wasNoninteractive);
    ASSERT_EQ(initializeSessionAnalysis(true, false, false, false, tree_.get()), 0);
  }
  LikelihoodContext &context() { return *sessionLikelihoodContext(); }
  const TreeNode *tip(const char *name) {
    for (uint32_t t = 0; t < tree_->ntax; ++t)
      if (std::string(getNodeTaxonName(tree_.get(), &tree_->tips[t])) == name) return &tree_->tips[t];
    return nullptr;
  }

  testing_support::TreePtr tree_;
};

// b differs from the rest at one site of ten, c at every site: b's branch has the Jukes-Cantor
// distance of 1/10, c's is past saturation and gets 2, and the branches without a change get
// four times the smallest branch length.
TEST_F(ParsimonyStartValuesTest, BranchLengthsFromTheReconstruction) {
  lset("nst=1 basefreq=equal rates=equal precision=double");
  setUp("dimensions ntax=4 nchar=10; format datatype=dna; matrix\n"
        "a AAAAAAAAAA\nb AAAAAAAAAC\nc GGGGGGGGGG\nd AAAAAAAAAA\n;\nend;\n",
        "(a,b,(c,d));");
  ASSERT_EQ(computeParsimonyStartValues(context(), tree_.get(), true), 0);
  const double minimum = getMinimumBranchLength(context());
  EXPECT_NEAR(tip("b")->length, -0.75 * std::log(1.0 - 4.0 / 3.0 * 0.1), 1e-12);
  EXPECT_EQ(tip("c")->length, 2.0);
  EXPECT_EQ(tip("d")->length, 4.0 * minimum);
  EXPECT_EQ(tip("c")->parent->length, 4.0 * minimum);
  // Counted over the tree: ten A-A pairs on each of three branches, one C-A and ten G-A.
  const ParsimonyStarts *starts = getParsimonyStarts(context().patternData);
  ASSERT_NE(starts, nullptr);
  ASSERT_TRUE(starts->pairCountsValid);
  EXPECT_EQ(starts->pairCounts[1 * 4 + 0], 1.0);   // C at b, A above
  EXPECT_EQ(starts->pairCounts[2 * 4 + 0], 10.0);  // G at c
}

// The tree's change counts on zakonEtAl2006 and the best tree parsimony finds for it: the
// shape estimate is the negative binomial's with the mean fixed at the counts' mean, as R's
// dnbinom maximised over the size gives it (0.93319671; method of moments 1.395738); the rate
// matrix is relative to GT.
TEST_F(ParsimonyStartValuesTest, ShapeAndRateMatrixEstimates) {
  lset("nst=6 rmatrix=estimate basefreq=empirical rates=gamma shape=estimate precision=double");
  setUp(testing_support::dataBlockOfTestFile("zakonEtAl2006.11tax.nex"),
        "(ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),(puffNa6,tetra)),AraNa6));");
  ASSERT_EQ(reconstructParsimonyStates(context(), tree_.get(), context().patternData,
                                       getFirstModelInEffect(context()), false, false),
            0);
  testing_support::captured() = testing_support::Captured{};
  const double shape = estimateGammaShapeFromParsimony(context(), tree_.get(), context().patternData,
                                                       getFirstModelInEffect(context()), true);
  EXPECT_NEAR(shape, 0.93319671, 1e-5);
  EXPECT_NE(testing_support::captured().printed.find("method-of-moments = 1.395738"), std::string::npos);
  double rates[6] = {};
  ASSERT_TRUE(estimateRateMatrixFromParsimony(context().patternData, getFirstModelInEffect(context()), false, rates));
  EXPECT_EQ(rates[5], 1.0);
  for (double r : rates) EXPECT_GT(r, 0.0);
  // The transitions AG and CT are the fastest of these data.
  EXPECT_GT(rates[1], rates[0]);
  EXPECT_GT(rates[4], rates[3]);
}

} // namespace
