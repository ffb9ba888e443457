// Loading the settings into the context (flags, precision, tolerances), the validity rules
// that decide what a change of setting discards, the thread segments and work storage, and
// the compact tip codes with the error for a taxon without data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "data/data_block_fixture.h"
#include "data/named_sets.h"
#include "distance/distance_calculation.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_settings.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/model.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"
#include "likelihood/tree_likelihood.h"
#include "trees/tree.h"
#include "trees/tree_score_cache.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetOptionSet(kLikelihoodSettingsOptions, true);
    forgetLikelihoodInitialisation();
    setLikelihoodInitialised(false);
    context = createLikelihoodContext();
    ASSERT_NE(context, nullptr);
  }
  void TearDown() override {
    destroyLikelihoodContext(context);
    forgetLikelihoodInitialisation();
    setLikelihoodInitialised(false);
    resetOptionSet(kLikelihoodSettingsOptions, true);
  }
  // A successful initialisation as the engine records it.
  void initialise() {
    loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
    setLikelihoodInitialised(true);
    saveLikelihoodInitialisation(context);
  }
  LikelihoodContext *context = nullptr;
  CapturedOutput output;
};

TEST_F(LoadSettingsTest, DefaultsGiveSinglePrecisionRescalingAndTheApproximationLimit) {
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_TRUE(isSinglePrecision(*context));
  EXPECT_TRUE(isRescalingOn(*context));
  EXPECT_FALSE(isClockEnforced(*context));
  EXPECT_FALSE(isMultiDimBranchOptimization(*context));
  EXPECT_TRUE(context->flags & kLikeApproxLimit);
  EXPECT_TRUE(context->flags & kLikeAdjustApproxLimit);
  EXPECT_TRUE(context->flags & kLikeLbfgsbOptimizer);
  EXPECT_EQ(context->multiDimOptimizer, 0);
  EXPECT_EQ(context->passLimit, 20);
  EXPECT_EQ(context->branchLengthTolerance, 1e-7);  // spToler
  EXPECT_EQ(context->minimumBranchLength, 1e-8);
  EXPECT_EQ(context->maximumBranchLength, 10.0);
  EXPECT_DOUBLE_EQ(context->approximationFactor, 1.05);
  EXPECT_EQ(context->lbfgsMemory, 5);
  EXPECT_EQ(getRescalingThreshold(*context), static_cast<double>(1e-20f));
  EXPECT_DOUBLE_EQ(context->lineSearchTolerance, std::sqrt(static_cast<double>(FLT_EPSILON)));
}

TEST_F(LoadSettingsTest, SettingsDriveTheFlagWord) {
  likelihoodOptions.precision = 0;  // double
  likelihoodOptions.clRescale = 0;
  likelihoodOptions.blopt = 2;      // multiDim
  likelihoodOptions.optimizer = 0;  // Praxis
  likelihoodOptions.logIter = 1;
  likelihoodOptions.userBrLens = 1;
  likelihoodOptions.bfgsM = 9;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, true);
  EXPECT_FALSE(isSinglePrecision(*context));
  EXPECT_FALSE(isRescalingOn(*context));
  EXPECT_TRUE(isMultiDimBranchOptimization(*context));
  EXPECT_TRUE(areBranchTransformsOn(*context));  // multidimensional branches without the clock
  EXPECT_TRUE(isIterationLogOn(*context));
  EXPECT_TRUE(areUserBranchLengthsOn(*context));
  EXPECT_TRUE(areDistanceStartValuesRequested(*context));
  EXPECT_FALSE(context->flags & kLikeLbfgsbOptimizer);
  EXPECT_EQ(context->multiDimOptimizer, 1);
  EXPECT_EQ(context->branchLengthTolerance, 1e-10);  // dpToler
  EXPECT_EQ(context->lbfgsMemory, 9);
  EXPECT_DOUBLE_EQ(context->lineSearchTolerance, std::sqrt(DBL_EPSILON));

  // The clock: jointly optimised branches, no nonnegativity transformations, and the time
  // transformations when asked for; ML distances turn the iteration log and single precision off.
  resetOptionSet(kLikelihoodSettingsOptions, true);
  likelihoodOptions.clock = 1;
  likelihoodOptions.timesTransform = 1;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), true, false);
  EXPECT_TRUE(isClockEnforced(*context));
  EXPECT_TRUE(isMultiDimBranchOptimization(*context));
  EXPECT_FALSE(areBranchTransformsOn(*context));
  EXPECT_TRUE(context->flags & kLikeClockTimeTransforms);
  EXPECT_TRUE(isTwoTaxonDistanceMode(*context));
  EXPECT_FALSE(isSinglePrecision(*context));
}

TEST_F(LoadSettingsTest, ApproximationLimitNeedsARogersOrLeastSquaresStart) {
  likelihoodOptions.initBrLenMethod = 2;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_FALSE(context->flags & kLikeApproxLimit);
  likelihoodOptions.initBrLenMethod = 1;
  likelihoodOptions.adjustAppLim = 0;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_TRUE(context->flags & kLikeApproxLimit);
  EXPECT_FALSE(context->flags & kLikeAdjustApproxLimit);
}

TEST_F(LoadSettingsTest, UnchangedSettingsKeepTheInitialisation) {
  initialise();
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_TRUE(isLikelihoodInitialised());
}

// A pass limit changes scores, not the patterns or the engine: only the cached score goes.
TEST_F(LoadSettingsTest, MaxPassChangeKeepsTheInitialisation) {
  initialise();
  setCachedTreeScore(1, 123.0);
  setMLDistancesValid(true);
  likelihoodOptions.maxPass = 30;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_TRUE(isLikelihoodInitialised());
  EXPECT_EQ(getCachedTreeNumber(), 0);
  EXPECT_FALSE(areMLDistancesValid());
}

TEST_F(LoadSettingsTest, MajorChangesInvalidateTheInitialisation) {
  struct Case {
    const char *what;
    void (*change)();
  } cases[] = {
      {"blopt", [] { likelihoodOptions.blopt = 1; }},
      {"mlDistforLS", [] { likelihoodOptions.mlDistforLS = 1; }},
      {"mkStateSpace", [] { likelihoodOptions.mkStateSpace = 1; }},
      {"nonSeq", [] { likelihoodOptions.nonSeq = 1; }},
      {"clRescale", [] { likelihoodOptions.clRescale = 0; }},
  };
  for (const Case &c : cases) {
    resetOptionSet(kLikelihoodSettingsOptions, true);
    initialise();
    c.change();
    loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
    EXPECT_FALSE(isLikelihoodInitialised()) << c.what;
  }
  // The same settings asked for in another mode.
  resetOptionSet(kLikelihoodSettingsOptions, true);
  initialise();
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, true);
  EXPECT_FALSE(isLikelihoodInitialised()) << "distance starts";
}

// The clock is changed through lset: its hook forgets the initialisation at once.
TEST_F(LoadSettingsTest, ClockChangeThroughTheOptionInvalidates) {
  initialise();
  testing_support::MemoryInput input("clock=yes;");
  ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';');
  EXPECT_FALSE(isLikelihoodInitialised());
}

// The rates across sites of the distances that starting lengths are fitted to follow the
// model: gamma with its shape (0.5 while estimated), no invariable sites beside gamma or under
// equal rates; under site-specific rates the model's invariable sites (half the stored
// proportion while it is estimated).
TEST(StartDistanceRatesTest, FollowTheLikelihoodModel) {
  struct Case {
    int32_t rates;
    double shape;
    bool estShape;
    double pInvar;
    bool estPInvar;
    bool gamma;
    double expectedShape, expectedPInvar;
  };
  const Case cases[] = {
      {0, 0.3, false, 0.4, false, false, 0.5, 0.0},  // equal rates: nothing of pinvar
      {1, 0.3, false, 0.4, false, true, 0.3, 0.0},   // gamma: the shape, no invariable sites
      {1, 0.3, true, 0.0, false, true, 0.5, 0.0},    // shape estimated
      {2, 0.3, false, 0.4, false, false, 0.5, 0.4},  // site-specific rates with invariable sites
      {2, 0.3, false, 0.4, true, false, 0.5, 0.2},   // ... estimated
      {2, 0.3, false, 0.0, false, false, 0.5, 0.0},
  };
  for (const Case &c : cases) {
    LikelihoodSettings settings;
    settings.rates = c.rates;
    settings.userGammaShape = c.shape;
    settings.estGammaShape = c.estShape;
    settings.userPInvar = c.pInvar;
    settings.estPInvar = c.estPInvar;
    const DistanceRateVariation v = likelihoodStartDistanceRates(settings);
    EXPECT_EQ(v.gammaRates, c.gamma) << c.rates;
    if (c.gamma) {
      EXPECT_EQ(v.shape, c.expectedShape) << c.rates;
    }
    EXPECT_EQ(v.pInvar, c.expectedPInvar) << c.rates << " " << c.pInvar;
    EXPECT_FALSE(v.constantSiteFrequencies);
  }
}

TEST(ThreadSegmentsTest, SegmentsNeverOutnumberPatterns) {
  EngineWork work{};
  splitPatternsIntoSegments(&work, 5, 8);
  EXPECT_EQ(work.segmentCount, 5u);
  EXPECT_EQ(work.patternsPerSegment, 1u);
  splitPatternsIntoSegments(&work, 1, 8);
  EXPECT_EQ(work.segmentCount, 1u);
  splitPatternsIntoSegments(&work, 100, 4);
  EXPECT_EQ(work.segmentCount, 4u);
  EXPECT_EQ(work.patternsPerSegment, 25u);
  splitPatternsIntoSegments(&work, 10, 4);
  EXPECT_EQ(work.patternsPerSegment, 3u);
  splitPatternsIntoSegments(&work, 100, 1);
  EXPECT_EQ(work.segmentCount, 1u);
}

TEST(EngineWorkTest, PerThreadMatricesAreAlignedAndFreed) {
  EngineWork work{};
  ASSERT_EQ(allocateEngineWork(&work, 3, 4, 10, 4, 2, 10, 5, true, false), 0);
  EXPECT_EQ(work.threadCount, 3u);
  EXPECT_EQ(work.matrixCount, 4u);  // max(K, M)
  EXPECT_EQ(work.wideCount, 4u);    // max(K, T)
  for (uint32_t t = 0; t < 3; t++) {
    ASSERT_NE(work.workA[t], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(work.workA[t][0]) % 16, 0u);
    work.workA[t][0][10 * 4 - 1] = 1.0;  // the last value of R x S
  }
  ASSERT_NE(work.singleWideWork, nullptr);
  ASSERT_NE(work.transitionWork, nullptr);
  EXPECT_NE(work.transitionWork[3 * 4 - 1], nullptr);
  EXPECT_EQ(work.vectorWork, nullptr);
  // The pruning kernels' scratch: one block per thread segment, each on whole cache lines.
  ASSERT_NE(work.kernelScratch, nullptr);
  EXPECT_EQ(work.kernelScratchStride, pruningScratchDoubles(10, 4, 4));
  EXPECT_EQ(work.kernelScratchStride % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(work.kernelScratch) % 64, 0u);
  work.kernelScratch[3 * work.kernelScratchStride - 1] = 1.0;
  work.taxonWork[9] = 1.0;
  freeEngineWork(&work);
  EXPECT_EQ(work.workA, nullptr);
  EXPECT_EQ(work.transitionWork, nullptr);
  EXPECT_EQ(work.kernelScratch, nullptr);
  freeEngineWork(&work);  // twice is harmless
}

// The kernels' scratch comes from the memory layer with the rest of the work storage, on the
// caller: when the layer has nothing to give (its failure flag set, as on an exhausted
// system) the storage is refused with the error, nothing left, instead of a member of the
// thread group failing later where no failure can be reported.
TEST(EngineWorkTest, KernelScratchThatCannotBeHadIsRefusedWithTheError) {
  CapturedOutput output;
  setAllocationFailureHook([] {});  // quiet: the failure is set here, not met
  reportAllocationFailure();
  EngineWork work{};
  const int rc = allocateEngineWork(&work, 4, 4, 6, 4, 4, 100, 10, true, false);
  clearAllocationFailure();
  setAllocationFailureHook(nullptr);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(work.kernelScratch, nullptr);
  EXPECT_EQ(work.transitionWork, nullptr);
  EXPECT_NE(captured().lastMessage.find("Out of memory"), std::string::npos);
}

// Work whose size (with a vector per node for every pattern and category) passes the
// computer's memory is refused with an error before anything is allocated.
TEST(EngineWorkTest, MoreThanTheComputerHoldsIsRefusedUnallocated) {
  CapturedOutput output;
  EngineWork work{};
  EXPECT_EQ(allocateEngineWork(&work, 1, 4, 6, 2000000000u, 2000000000u, 5000, 100, true, false), 1);
  EXPECT_EQ(work.workA, nullptr);
  EXPECT_EQ(work.transitionWork, nullptr);
  EXPECT_NE(captured().lastMessage.find("more than this computer has"), std::string::npos);
}

// Tip codes: single states and missing keep their codes, every other code of the pattern set
// gets the tip's next free code at its first occurrence (the set's code kept in the tip's
// list); a taxon without one single state fails with error 814.
class TipCodesTest : public testing_support::DataBlockFixture {
 protected:
  // Pattern rows of the three taxa (by default codes of the pattern set: 4 missing, 5 and 6
  // combinations) over five patterns of four states.
  void build(std::vector<std::vector<uint8_t>> patternRows = {{0, 1, 2, 3, 0}, {4, 4, 4, 4, 6}, {0, 5, 2, 5, 6}}) {
    rows = std::move(patternRows);
    for (auto &r : rows) rowPointers.push_back(r.data());
    set.matrix = rowPointers.data();
    set.taxonCount = 3;
    set.patternCount = 5;
    set.stateCount = 4;
    data.patternSet = &set;
    data.patternCount = 5;
    data.stateCount = 4;
  }
  std::vector<std::vector<uint8_t>> rows;
  std::vector<uint8_t *> rowPointers;
  std::vector<double> weights;  // pattern weights, when a test gives them
  PatternSet set{};
  PatternData data{};
};

TEST_F(TipCodesTest, CompactCodesAndTaxonWithoutData) {
  read("dimensions ntax=3 nchar=5; format datatype=dna missing=? gap=-; matrix\n"
       "alpha ACGTA\nbeta ?" "?-?N\ngamma AYGYR\n;\nend;\n");
  build();
  uint8_t row[5] = {};
  uint8_t codes[8] = {};
  TreeNode tip{};
  setTipStateRow(&tip, row);
  setTipCodeList(&tip, codes);
  ASSERT_EQ(buildTipStateCodes(ds(), 0, &tip, &data, false), 0);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 5), (std::vector<uint8_t>{0, 1, 2, 3, 0}));
  ASSERT_EQ(buildTipStateCodes(ds(), 2, &tip, &data, false), 0);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 5), (std::vector<uint8_t>{0, 5, 2, 5, 6}));
  EXPECT_EQ(codes[0], 5);  // the set's code of the first combination met
  EXPECT_EQ(codes[1], 6);
  // Codes are numbered per tip: here the set's code 6 is the tip's first combination.
  data.patternCount = 5;
  captured() = {};
  EXPECT_EQ(buildTipStateCodes(ds(), 1, &tip, &data, false), 1);
  ASSERT_EQ(captured().errors.size(), 1u);
  EXPECT_EQ(captured().errors[0], 814);
  EXPECT_EQ(captured().lastMessage,
            "Taxon \"beta\" (2) has no data.\tYou must delete taxa with all-missing data in order to perform the "
            "desired analysis.");
  EXPECT_EQ(row[4], 5);
  EXPECT_EQ(codes[0], 6);
  captured() = {};
  EXPECT_EQ(buildTipStateCodes(ds(), 1, &tip, &data, true), 1);  // quiet
  EXPECT_TRUE(captured().errors.empty());
  // The root holder of a rooted analysis: every pattern missing.
  ASSERT_EQ(buildTipStateCodes(ds(), -1, &tip, &data, false), 0);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 5), (std::vector<uint8_t>(5, 4)));
}

// The conditioning patterns in front of the data's (no site behind them) must be the constant
// patterns: under fixed state spaces pattern s has every tip in state s, so that their summed
// likelihoods are the probability of a constant site whatever the state frequencies; under
// variable state spaces (Mkv) each group's pattern has every tip in local state 0.
TEST_F(TipCodesTest, ConditioningPatternsAreTheConstantPatterns) {
  read("dimensions ntax=3 nchar=5; format datatype=dna missing=? gap=-; matrix\n"
       "alpha ACGTA\nbeta ?" "?-?N\ngamma AYGYR\n;\nend;\n");
  build();
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> source{kNone, kNone, kNone, kNone, 0, 1, 2, 3, 4};
  struct Case {
    uint8_t variableStateSpaces;
    std::vector<uint8_t> expected;  // taxon alpha's row: four conditioning patterns, then the sites
  };
  const Case cases[] = {{0, {0, 1, 2, 3, 0, 1, 2, 3, 0}}, {1, {0, 0, 0, 0, 0, 1, 2, 3, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variableStateSpaces));
    data.sourcePattern = source.data();
    data.patternCount = static_cast<uint32_t>(source.size());
    data.conditioned = 1;
    data.conditioningCount = 4;
    data.variableStateSpaces = c.variableStateSpaces;
    std::vector<uint8_t> row(source.size(), 0xff);
    uint8_t codes[8] = {};
    TreeNode tip{};
    setTipStateRow(&tip, row.data());
    setTipCodeList(&tip, codes);
    ASSERT_EQ(buildTipStateCodes(ds(), 0, &tip, &data, false), 0);
    EXPECT_EQ(row, c.expected);
  }
  data.sourcePattern = nullptr;
}

} // namespace

namespace {

// Conditioning asked for ("yes") with constant sites present: the initialisation refuses with
// the conditioning message and leaves no context behind; "auto" does not condition.
class InitialisationTest : public testing_support::DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    if (getGeneralPatternData() == nullptr) made_ = createPatternData(0);
  }
  void TearDown() override {
    closeSessionLikelihoodContext(false);
    freePatternData(made_);  // the next test finds the records as this one did
    likelihoodOptions.condVar = 2;
    DataBlockFixture::TearDown();
  }
  PatternData *made_ = nullptr;
};

TEST_F(InitialisationTest, ConditioningRefusedWithConstantSites) {
  read("dimensions ntax=4 nchar=6; format datatype=dna; matrix\n"
       "a ACGTAC\nb ACGTAA\nc ACGAAC\nd TCGTAC\n;\nend;\n");
  ASSERT_EQ(initDataFlags(ds()), 0);
  likelihoodOptions.condVar = 1;  // yes
  captured() = {};
  EXPECT_EQ(initializeSessionAnalysis(false, false, false, false, nullptr), 1);
  ASSERT_FALSE(captured().errors.empty());
  EXPECT_EQ(captured().lastMessage,
            "The option to condition likelihoods on character variability was requested, but constant characters "
            "(sites) are present in the active data matrix.\tEither turn off conditioning ('lset condvar=no;') or "
            "exclude constant sites ('exclude constant;').");
  EXPECT_EQ(sessionLikelihoodContext(), nullptr);
  EXPECT_FALSE(isLikelihoodInitialised());
  likelihoodOptions.condVar = 2;  // auto
  EXPECT_FALSE(isConditionedOnVariability(ds(), likelihoodOptions.condVar));
}

} // namespace

namespace {

// The settings report without data: the engine lines in their order, with the option values.
TEST_F(LoadSettingsTest, SettingsReportLines) {
  likelihoodOptions.blopt = 1;  // brent1D
  likelihoodOptions.maxPass = 7;
  likelihoodOptions.useDecomp = 0;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  captured() = {};
  printLikelihoodSettings(context->settings, context, false, testing_support::printIntoCaptured);
  const std::string &text = captured().printed;
  const char *const lines[] = {
      "Likelihood settings:\n",
      "Molecular clock not enforced\n",
      "St\barting branch lengths obtained using Rogers-Veskorn approximation method\n",
      "Branch-length optimization = \bBrent's one-dimensional method with pass limit=7, tolerance=1e-07\n",
      "Likelihood calculations performed in single precision\n",
      "Vector processing disabled (number of states does not map appropriately to vector architecture)\n",
      "Using standard Felsenstein pruning for computing likelihoods\n",
      "Conditional-likelihood rescaling threshold = 1e-20\n",
  };
  size_t at = 0;
  for (const char *line : lines) {
    size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
  // User branch lengths replace the starting-length and optimisation lines.
  likelihoodOptions.userBrLens = 1;
  likelihoodOptions.userRateScaler = 2;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  captured() = {};
  printLikelihoodSettings(context->settings, context, false, testing_support::printIntoCaptured);
  EXPECT_NE(captured().printed.find("Branch lengths constrained to user-input values, scaled by a factor of 2\n"),
            std::string::npos);
  EXPECT_EQ(captured().printed.find("St\barting"), std::string::npos);
}

} // namespace

namespace {

// The initialisation proper on small DNA matrices: patterns compressed, eight threads asked for
// give one segment per pattern when there are fewer patterns, and one pattern turns
// multithreading off.
using testing_support::InitialisationRunTest;

TEST_F(InitialisationRunTest, EightThreadsOverFivePatternsMakeFiveSegments) {
  likelihoodOptions.nthreads = 8;
  // Five distinct columns (the last repeats the first).
  ASSERT_EQ(initialise("ACGTAA" "ACGTCA" "ACGGAA" "TCGTAT"), 0) << captured().lastMessage;
  PatternData *data = getCurrentPatternData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->patternCount, 5u);
  EXPECT_EQ(data->work.segmentCount, 5u);
  EXPECT_EQ(sessionLikelihoodContext()->threadCount, 5);
  EXPECT_TRUE(isLikelihoodMultithreaded(*sessionLikelihoodContext()));
  EXPECT_TRUE(isLikelihoodInitialised());
  // Nothing changed: the next initialisation keeps everything.
  ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, nullptr), 0);
  EXPECT_EQ(getCurrentPatternData()->patternCount, 5u);
}

// Segments of many patterns start on whole blocks of sums (multiples of 16 patterns) and the category blocks on whole
// lines, so that no two members write one cache line; the score at fixed lengths is one
// thread's (to the rounding of the members' own rescaling in single precision), with the
// segments of three members uneven.
TEST_F(InitialisationRunTest, LineAlignedSegmentsScoreAsOneThread) {
  const char *const tree = "(MorNa6,(ClownNa6,(AraNa6,puffNa6)),((NewZebra,SterNa6),((eelNa6,catNa6),(AptNa6,"
                           "(PinniNa6,tetra)))));";
  ASSERT_NO_FATAL_FAILURE(readDataFile("zakonEtAl2006.11tax.nex"));
  struct Case {
    const char *precision;
    double tolerance;  // relative
  };
  for (const Case &k : {Case{"double", 1e-12}, Case{"single", 1e-6}}) {
    double one = 0.0;
    for (int32_t threads : {1, 3, 4}) {
      SCOPED_TRACE(std::string(k.precision) + " " + std::to_string(threads) + " threads");
      releaseLikelihoodEngine(false, true);
      testing_support::TreePtr t = readTree(tree);
      ASSERT_TRUE(setLikelihoodOptions(std::string("nst=6 rmatrix=(1.2 3.9 0.8 1.1 4.4) basefreq=empirical "
                                                   "rates=gamma shape=0.6 ncat=4 pinvar=0 precision=") +
                                       k.precision + " nthreads=" + std::to_string(threads) + ";"));
      ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, t.get()), 0) << captured().lastMessage;
      PatternData *data = getCurrentPatternData();
      LikelihoodContext *c = sessionLikelihoodContext();
      ASSERT_GE(data->patternCount, kSumBlockPatterns * 4u);
      ASSERT_EQ(data->work.segmentCount, static_cast<uint32_t>(threads));
      if (threads > 1) {
        EXPECT_EQ(data->clv.scalerOffset % 64, 0u);
        int64_t next = 0;
        // Each segment's rows of every category are one run of elements, from a line's start
        // and after the segment before, so that a member reads and writes one run a vector.
        const ClvStorage &clv = data->clv;
        const uint32_t n = data->stateCount, categories = clv.rowCount / data->patternCount;
        uint64_t runStart = 0;
        for (int32_t s = 0; s < threads; s++) {
          const IndexRange r = patternRangeOfSegment(s, data);
          EXPECT_EQ(r.first, next);
          EXPECT_EQ(r.first % kSumBlockPatterns, 0u);
          EXPECT_GT(r.last - r.first + 1, static_cast<int64_t>(data->patternCount) / threads - kSumBlockPatterns);
          next = r.last + 1;
          const uint64_t patterns = static_cast<uint64_t>(r.last - r.first + 1);
          const uint64_t first = clv.rowOffset[r.first];
          EXPECT_EQ(first, runStart) << "segment " << s;
          EXPECT_EQ(first * clv.elementWidth % 64, 0u) << "segment " << s;
          uint64_t end = first;
          for (uint32_t k = 0; k < categories; k++)
            for (int64_t p = r.first; p <= r.last; p++) {
              const uint64_t at = clv.rowOffset[k * data->patternCount + static_cast<uint32_t>(p)];
              EXPECT_GE(at, first);
              end = std::max<uint64_t>(end, at + n);
            }
          // Categories padded to whole lines at most.
          EXPECT_LE(end - first, categories * (patterns * n + 64 / clv.elementWidth)) << "segment " << s;
          runStart = (end * clv.elementWidth + 63) / 64 * 64 / clv.elementWidth;
        }
        EXPECT_EQ(next, static_cast<int64_t>(data->patternCount));
      }
      buildTraversal(t.get(), 1);
      const int32_t savedLimit = c->passLimit;
      c->passLimit = 0;
      const double score = scoreTreeByLikelihood(*c, t.get(), kNoLikelihoodScore);
      c->passLimit = savedLimit;
      ASSERT_LT(score, kNoLikelihoodScore);
      if (threads == 1) one = score;
      else EXPECT_NEAR(score, one, k.tolerance * one);
    }
  }
}

TEST_F(InitialisationRunTest, OnePatternTurnsMultithreadingOff) {
  likelihoodOptions.nthreads = 8;
  ASSERT_EQ(initialise("AAAA" "AAAA" "AAAA" "AAAA"), 0) << captured().lastMessage;
  EXPECT_EQ(getCurrentPatternData()->work.segmentCount, 1u);
  EXPECT_FALSE(isLikelihoodMultithreaded(*sessionLikelihoodContext()));
}

} // namespace

namespace {

// What a change of setting discards after a real initialisation: maxPass keeps the patterns and
// the initialisation, the clock keeps the patterns only, another model partition drops both.
TEST_F(InitialisationRunTest, ChangesDiscardWhatTheyAffect) {
  ASSERT_EQ(initialise("ACGTAA" "ACGTCA" "ACGGAA" "TCGTAT"), 0) << captured().lastMessage;
  PatternData *data = getCurrentPatternData();
  LikelihoodContext *context = sessionLikelihoodContext();
  ASSERT_TRUE(patternsCompressed(data));

  likelihoodOptions.maxPass = 5;
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_TRUE(isLikelihoodInitialised());
  EXPECT_TRUE(patternsCompressed(data));

  {
    testing_support::MemoryInput input("clock=yes;");
    ASSERT_EQ(parseCommandOptions(kLsetOptions, ";", nullptr), ';');
  }
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_FALSE(isLikelihoodInitialised());
  EXPECT_TRUE(patternsCompressed(data));

  likelihoodOptions.clock = 0;
  ASSERT_EQ(initializeSessionAnalysis(false, false, false, false, nullptr), 0);
  EXPECT_TRUE(isLikelihoodInitialised());
  NamedSet partition{};
  std::snprintf(partition.name, sizeof partition.name, "genes");
  likelihoodUserValues.modelPartition = &partition;  // only its name is compared here
  loadLikelihoodSettings(context, likelihoodSettingsFromOptions(), false, false);
  EXPECT_FALSE(isLikelihoodInitialised());
  EXPECT_FALSE(patternsCompressed(data));
  likelihoodUserValues.modelPartition = nullptr;
}

} // namespace

namespace {

// A memory release returns user frequency modes to empirical and forgets the k-state matrix
// and the model partition; the engine's own release keeps them.
TEST_F(LoadSettingsTest, ReleaseWithoutKeepingOptionsForgetsUserValues) {
  NamedSet partition{};
  auto setUserValues = [&partition] {
    likelihoodUserValues.baseFreqMode = 3;
    likelihoodOptions.aaFreqMode = 3;
    likelihoodOptions.genFreqMode = 2;
    likelihoodUserValues.modelPartition = &partition;
  };
  setUserValues();
  releaseLikelihoodEngine(false, true);
  EXPECT_EQ(likelihoodUserValues.baseFreqMode, 3);
  EXPECT_EQ(likelihoodUserValues.modelPartition, &partition);
  EXPECT_EQ(sessionLikelihoodContext(), nullptr);
  setUserValues();
  releaseLikelihoodEngine(false, false);
  EXPECT_EQ(likelihoodUserValues.baseFreqMode, 0);
  EXPECT_EQ(likelihoodOptions.aaFreqMode, 0);
  EXPECT_EQ(likelihoodOptions.genFreqMode, 2);  // "estimate" is a setting, not a user value
  EXPECT_EQ(likelihoodUserValues.modelPartition, nullptr);
  EXPECT_EQ(likelihoodUserValues.genRates, nullptr);
}

// Estimated parameters of the models in effect, as quartet puzzling asks.
TEST_F(LoadSettingsTest, ParametersEstimatedByAnyModelInEffect) {
  Model model{};
  model.params.dataKind = kModelNucleotide;
  context->firstModelInEffect = &model;
  context->modelCount = 1;
  EXPECT_EQ(areParametersEstimated(*context), 0);
  model.params.gammaShape = kEstimateParameter;
  EXPECT_EQ(areParametersEstimated(*context), 1);
  model.params.gammaShape = 0.5;
  double freqs[4] = {kEstimateParameter, 0, 0, 0};
  model.params.freqs = freqs;
  EXPECT_EQ(areParametersEstimated(*context), 1);
  model.params.freqs = nullptr;
  context->firstModelInEffect = nullptr;
  context->modelCount = 0;
}

} // namespace

namespace {

// The patterns of a pair of taxa: patterns with the same two cells merge (their weights summed,
// the first pattern kept), by the nucleotide table or by the linear search.
TEST_F(TipCodesTest, TwoTaxonPatternsMergeEqualCellPairs) {
  read("dimensions ntax=3 nchar=5; format datatype=dna; matrix\n"
       "alpha ACGTA\nbeta ACGTA\ngamma ACGTA\n;\nend;\n");
  build({{0, 0, 1, 0, 3}, {1, 1, 2, 1, 3}, {0, 0, 0, 0, 0}});
  weights = {1, 2, 3, 4, 5};
  data.patternWeights = weights.data();
  for (uint32_t kind : {static_cast<uint32_t>(kModelNucleotide), static_cast<uint32_t>(kModelStandardMultiState)}) {
    Model model{};
    model.params.dataKind = kind;
    PatternData pair{};
    uint32_t source[5] = {};
    double pairWeights[5] = {};
    pair.sourcePattern = source;
    pair.patternWeights = pairWeights;
    pair.stateCount = 4;
    uint8_t rowI[5] = {}, rowJ[5] = {};
    TreeNode nodeI{}, nodeJ{};
    setTipStateRow(&nodeI, rowI);
    setTipStateRow(&nodeJ, rowJ);
    ASSERT_EQ(compressTwoTaxonPatterns(0, 1, &model, &pair, &data, &nodeI, &nodeJ), 0) << kind;
    EXPECT_EQ(pair.patternCount, 3u) << kind;
    EXPECT_EQ(std::vector<uint32_t>(source, source + 3), (std::vector<uint32_t>{0, 2, 4})) << kind;
    EXPECT_EQ(std::vector<double>(pairWeights, pairWeights + 3), (std::vector<double>{7, 3, 5})) << kind;
    EXPECT_EQ(std::vector<uint8_t>(rowI, rowI + 3), (std::vector<uint8_t>{0, 1, 3})) << kind;
    EXPECT_EQ(std::vector<uint8_t>(rowJ, rowJ + 3), (std::vector<uint8_t>{1, 2, 3})) << kind;
  }
}

} // namespace
