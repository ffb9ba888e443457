// The session's analysis with least-squares start lengths on ML distances, and the quartet
// scores that quartet puzzling takes from them: the analysis keeps its tree while its own models
// give the distances during its initialisation, the approximate score is the likelihood at the
// least-squares lengths with no pass over the branches, and without the approximation the
// lengths are optimised as usual.
#include <gtest/gtest.h>

#include <string>

#include "data/analysis_services.h"
#include "data/data_block_fixture.h"
#include "data/distance_matrix.h"
#include "lang/option_parser.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/lset_command.h"
#include "likelihood/tree_likelihood.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_description.h"
#include "trees/trees_test_support.h"

using testing_support::MemoryInput;

namespace {

// Four sequences evolved under Jukes-Cantor on ((a:0.10,b:0.20):0.05,(c:0.15,d:0.06):0.08).
const char *const kRows[4] = {
    "TGGTGCTGACCTTACTATGCTCCCGCTCGGGGGTTAGGCTCATATGAACAAGTCTTCGCGCCCATACATGTAGCAAGTGA",
    "TGCTGTTAAGCTTACTGTGCTCCCGCTCAGGGGTTTGGCTTATCTGATCAAGTCTTCCCACCCAATGGTGTAACAAGTGA",
    "AGGTGTTACCCGTGGTTTAGACCCGCGCCGGGGTTTGGGGCGTAGTAACGAGTCGTTGCGCCCAATAATGTACCGAATGA",
    "AGGTGTTAACCTTAGTTTACTCCCGCGCCGCGGTTTGGCGCATTTGAACGAGTCGTTGCGCCCATAAATGTACCCAATGA"};

// The program's way to ML distances: the likelihood code fits each pair's length.
class PairLengthServices : public AnalysisServices {
public:
  PairLengthServices() { switchCriterion(1); }
  bool fitsPairLengths() const override { return true; }
  int fitPairLengths(DataSet *dataSet, DistanceMatrix &matrix) override {
    return computeSessionLikelihoodDistances(dataSet, matrix);
  }
};

struct QuartetCase {
  const char *tree;
  double approximate;  // -lnL at the least-squares lengths on JC distances
};

// Computed independently (numpy): JC distances, the ordinary least-squares lengths of the four
// tips and the inner branch, an inner length below 0 raised to 0, and Felsenstein's pruning.
// ab|cd fits (0.07680465, 0.17305368, 0.18136776, 0.01790961; inner 0.20207459).
const QuartetCase kQuartets[] = {
    {"((a,b),(c,d));", 286.3038742910},
    {"((a,c),(b,d));", 304.6999725397},
    {"((a,d),(b,c));", 304.4741226474},
};

class SessionStartLengthsTest : public testing_support::InitialisationRunTest {
protected:
  void SetUp() override {
    InitialisationRunTest::SetUp();
    setAnalysisServices(&services_);
    std::string matrix;
    for (const char *row : kRows) matrix += row;
    const size_t sites = matrix.size() / 4;
    read("dimensions ntax=4 nchar=" + std::to_string(sites) + "; format datatype=dna; matrix\na " + kRows[0] +
         "\nb " + kRows[1] + "\nc " + kRows[2] + "\nd " + kRows[3] + "\n;\nend;\n");
    ASSERT_EQ(initDataFlags(ds()), 0);
    MemoryInput input("nst=1 basefreq=equal rates=equal precision=double;");
    ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';');
    ASSERT_EQ(applyLsetActions("", ds()), 0);
    engine_ = testing_support::makeTree(4);
  }
  void TearDown() override {
    releaseLikelihoodEngine(false, true);
    engine_.reset();
    setAnalysisServices(nullptr);
    InitialisationRunTest::TearDown();
  }
  // The analysis as quartet puzzling prepares it: least-squares starts on ML distances, the
  // approximation limit 0 (approximate) or 100.
  int prepare(bool approximate) {
    likelihoodOptions.initBrLenMethod = 1;
    likelihoodOptions.mlDistforLS = 1;
    likelihoodOptions.useApproxLim = 1;
    likelihoodUserValues.approxLim = approximate ? 0.0 : 100.0;
    LikelihoodContext &context = openSessionLikelihoodContext();
    setLikelihoodFlag(&context, kLikePuzzling, true);
    setLikelihoodFlag(&context, kLikePuzzleApproximate, approximate);
    return initializeSessionAnalysis(false, false, true, false, engine_.get());
  }
  double score(const char *text) {
    TreeReader *reader = newTreeReader(ds(), nullptr, true, true, true);
    MemoryInput input(text);
    double weight = 0;
    EXPECT_EQ(parseTreeStatement(reader, engine_.get(), false, false, true, "q", &weight), 0);
    freeTreeReader(reader);
    buildTraversal(engine_.get(), 1);
    return scoreTreeByLikelihood(*sessionLikelihoodContext(), engine_.get(), kNoLikelihoodScore);
  }

  PairLengthServices services_;
  testing_support::TreePtr engine_;
};

TEST_F(SessionStartLengthsTest, ApproximateQuartetScoresAreTheLikelihoodsAtTheLeastSquaresLengths) {
  ASSERT_EQ(prepare(true), 0);
  // The ML distances came from the analysis's own models: it still has its tree.
  EXPECT_EQ(getLikelihoodTree(sessionLikelihoodContext()), engine_.get());
  for (const QuartetCase &q : kQuartets) {
    SCOPED_TRACE(q.tree);
    setLastPassCount(-1);
    EXPECT_NEAR(score(q.tree), q.approximate, 1e-6);
    // One evaluation of the whole tree and no pass over the branches.
    EXPECT_EQ(likelihoodEvaluationCount(), 1u);
    EXPECT_EQ(getLastPassCount(), -1);
  }
}

TEST_F(SessionStartLengthsTest, ExactQuartetScoresOptimiseTheLengths) {
  ASSERT_EQ(prepare(false), 0);
  EXPECT_EQ(getLikelihoodTree(sessionLikelihoodContext()), engine_.get());
  for (const QuartetCase &q : kQuartets) {
    SCOPED_TRACE(q.tree);
    const double exact = score(q.tree);
    EXPECT_GT(getLastPassCount(), 0);
    EXPECT_LT(exact, q.approximate);
    // An approximation, not another answer: within a percent here.
    EXPECT_GT(exact, 0.99 * q.approximate);
  }
}

} // namespace
