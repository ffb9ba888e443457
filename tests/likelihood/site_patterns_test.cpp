// Site-pattern compression: merging of identical columns, the characters left out, codes of
// state combinations, the order of patterns, conditioning patterns, subsets of site-specific
// rates, codons, and the pattern counts of two published alignments.
#include "likelihood/site_patterns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "data/data_block_fixture.h"
#include "data/data_commands.h"
#include "data/data_options.h"
#include "data/named_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/empirical_frequencies.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/model.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"

namespace {

// Compresses small data matrices into site patterns and checks the result against columns worked
// out by hand. The fixture holds one named model and the program-wide general and codon records; a
// typical test reads a matrix, adjusts weights, options or the model, then calls compress. Results
// are read at two levels: the pattern set holds the distinct columns, and the record around it
// holds the engine patterns, which may add conditioning patterns or split a column between
// subsets. Options, model and records are shared program state, so SetUp saves or creates them and
// TearDown puts them back. Settings must be changed before compressing, because the analysis takes
// them from the options at that moment.
int identityStateMap(const Model *, int dataState, const DataSet *) { return dataState; }

// general_ and codon_ point at program-wide records, which this class frees only if it made them;
// the made flags keep track of that. A derived fixture inherits the same save and restore.
class SitePatternsTest : public testing_support::DataBlockFixture {
 protected:
  // The order matters: options and model are copied before anything here alters them, and the
  // stores are emptied before the identity map is installed, so a set left by an earlier test is
  // not taken for this test's result.
  void SetUp() override {
    DataBlockFixture::SetUp();
    savedOptions_ = likelihoodOptions;
    if (getNamedModelCount() == 0) {
      ASSERT_EQ(createNamedModels(1), 0);
      madeModels_ = true;
    }
    model_ = getNamedModel(0);
    ASSERT_NE(model_, nullptr);
    // The whole struct is saved because useModel overwrites the data kind, state count and
    // symbols, and tests also set pointers such as rateDist and empiricalFreqs on it.
    savedModel_ = *model_;
    useModel(kModelNucleotide, "ACGT");
    // The program-wide records, made here unless an earlier test left them; either way empty.
    madeGeneral_ = getGeneralPatternData() == nullptr;
    // Both flags have to be taken before the creating calls, since afterwards the getters no
    // longer tell who made the record.
    madeCodon_ = getCodonPatternData() == nullptr;
    if (madeGeneral_) createPatternData(kGeneralPatternKind);
    if (madeCodon_) createPatternData(kCodonPatternKind);
    general_ = getGeneralPatternData();
    codon_ = getCodonPatternData();
    ASSERT_NE(general_, nullptr);
    ASSERT_NE(codon_, nullptr);
    releaseLikelihoodStorage(true, false);
    // With the identity map a DNA cell keeps its data state as its code: A, C, G and T are 0, 1, 2
    // and 3, which is how the expected columns below are written. Tests of another mapping replace
    // it or set it to null.
    general_->stateMap = identityStateMap;
    // Conditioning is off by default; a test that wants it sets condVar to 1 and also passes true
    // to compress.
    likelihoodOptions.condVar = 0;
  }
  // Undoes SetUp in a fixed order: storage goes first, while the records and the model still
  // exist, and the model is restored before the named models may be freed. The state map is
  // cleared because a record not made here outlives the test.
  void TearDown() override {
    releaseLikelihoodStorage(true, false);
    general_->stateMap = nullptr;
    if (madeGeneral_) freePatternData(general_);
    if (madeCodon_) freePatternData(codon_);
    *model_ = savedModel_;
    if (madeModels_) freeNamedModels();
    likelihoodOptions = savedOptions_;
    DataBlockFixture::TearDown();
  }
  // The state count is the length of the symbol string, so "ACGT" gives 4 and "RY" gives 2. The
  // symbols must fit the array: a longer string would be cut short while the count still came from
  // its full length.
  void useModel(uint32_t kind, const char *symbols) {
    model_->params.dataKind = kind;
    model_->stateCount = static_cast<uint32_t>(std::strlen(symbols));
    std::snprintf(model_->stateSymbols, sizeof model_->stateSymbols, "%s", symbols);
  }
  // Reads a DNA matrix of the given rows (name and sequence) and compresses it.
  void readDna(const std::string &rows, uint32_t nchar, uint32_t ntax = 4) {
    // The dimensions must agree with the rows. The gap and missing symbols are declared
    // separately, so a test can use both and check that they end in the same code.
    read("dimensions ntax=" + std::to_string(ntax) + " nchar=" + std::to_string(nchar) +
         "; format datatype=dna missing=? gap=-; matrix " + rows + "; end;");
  }
  // The analysis runs under the settings the options hold now.
  LikelihoodContext &analysis() {
    // The settings are taken anew at each call, so a test may change an option between two
    // compressions, as the stop codon test does, and the second run sees the change.
    analysis_->settings = likelihoodSettingsFromOptions();
    return *analysis_;
  }
  // Returns 0 on success. The last message is copied into message_ while the capture is still in
  // place, so a failing assertion can show it and error tests can compare it.
  int compress(bool allowConditioning = false) {
    testing_support::CapturedOutput quiet;
    int rc = compressPatterns(analysis(), ds(), general_, false, allowConditioning);
    message_ = testing_support::captured().lastMessage;
    return rc;
  }
  // The codes of pattern p, taxon by taxon.
  std::string column(uint32_t p) const {
    // The index p counts patterns of the set, not engine patterns, which can differ once
    // conditioning or subsets are in play. Each code becomes one character from '0' upward, so the
    // cells R R Y R with codes 5 5 6 5 read "5565"; codes above 9 would not come out as digits.
    std::string s;
    const PatternSet *set = general_->patternSet;
    for (uint32_t t = 0; t < set->taxonCount; t++) s += static_cast<char>('0' + getPatternRow(set, t)[p]);
    return s;
  }

  // The analysis the patterns are compressed for: no models in effect (the default model's
  // patterns) unless a test puts some in effect in a context of its own.
  LikelihoodContext noModels_{};
  LikelihoodContext *analysis_ = &noModels_;
  Model *model_ = nullptr;
  Model savedModel_{};
  bool madeModels_ = false;
  bool madeGeneral_ = false;
  bool madeCodon_ = false;
  LikelihoodOptions savedOptions_{};
  PatternData *general_ = nullptr;
  PatternData *codon_ = nullptr;
  std::string message_;
};

// The columns are ACGT, CCCC, GGGG and ACGT again. The last is excluded, so the first pattern must
// keep weight and count 1 rather than 2, and the excluded character maps to no pattern.
TEST_F(SitePatternsTest, ExcludedCharacterHasNoPatternThoughAnotherColumnIsLikeIt) {
  readDna("a ACGA b CCGC c GCGG d TCGT", 4);
  ds()->weights[2].weight = 3;
  // Set after reading and before compressing; the or keeps whatever other status bits the
  // character has.
  ds()->charStatus[3] |= kCharExcluded;
  ASSERT_EQ(compress(), 0) << message_;
  const PatternSet *set = general_->patternSet;
  ASSERT_EQ(set->patternCount, 3u);
  EXPECT_EQ(column(0), "0123");
  EXPECT_EQ(column(1), "1111");
  EXPECT_EQ(column(2), "2222");
  EXPECT_DOUBLE_EQ(set->weights[0], 1.0);
  EXPECT_DOUBLE_EQ(set->counts[0], 1.0);
  EXPECT_DOUBLE_EQ(set->weights[2], 3.0);
  EXPECT_EQ(set->siteToPattern[3], kNoPattern);
  EXPECT_TRUE(patternsCompressed(general_));
  EXPECT_EQ(general_->patternCount, 3u);
  EXPECT_EQ(general_->conditioningCount, 0u);
}

TEST_F(SitePatternsTest, MergedPatternCountsSitesAndSumsWeights) {
  readDna("a AAC b CCC c GGC d TTC", 3);
  // Characters 0 and 1 are both ACGT, so their pattern has count 2 and weight 1 + 2.5 = 3.5; with
  // CCCC the total weight is 4.5. The value 2.5 is exact in a float, so the sums can be compared
  // exactly.
  ds()->weights[1].weight = 2.5f;
  ASSERT_EQ(compress(), 0) << message_;
  const PatternSet *set = general_->patternSet;
  ASSERT_EQ(set->patternCount, 2u);
  uint32_t p = set->siteToPattern[0];
  EXPECT_EQ(set->siteToPattern[1], p);
  EXPECT_DOUBLE_EQ(set->counts[p], 2.0);
  EXPECT_DOUBLE_EQ(set->weights[p], 3.5);
  EXPECT_EQ(set->firstSite[p], 0u);
  EXPECT_EQ(set->nonIntegerWeights, 1);
  EXPECT_DOUBLE_EQ(general_->totalWeight, 4.5);
  EXPECT_DOUBLE_EQ(general_->totalCount, 3.0);
  // The constant column CCCC is the only potentially constant pattern.
  EXPECT_DOUBLE_EQ(set->constantProportion, 1.0 / 4.5);
  // CCCC holds all the constant weight, so the share of C among constant patterns is 1 even though
  // its share of the total weight is 1 / 4.5.
  EXPECT_DOUBLE_EQ(set->constantFreqs[1], 1.0);
  EXPECT_EQ(set->hasConstantPatterns, 1);
}

// The characters are TTTT, GGGG, CCCC and AAAC, in code 3333, 2222, 1111 and 0001. Sorting
// reverses them, so character 0 lands in pattern 3 and character 3 in pattern 0.
TEST_F(SitePatternsTest, PatternsComeOutInAscendingByteOrderWhateverTheCharacterOrder) {
  readDna("a TGCA b TGCA c TGCA d TGCC", 4);
  ASSERT_EQ(compress(), 0) << message_;
  const PatternSet *set = general_->patternSet;
  ASSERT_EQ(set->patternCount, 4u);
  EXPECT_EQ(column(0), "0001");
  EXPECT_EQ(column(1), "1111");
  EXPECT_EQ(column(2), "2222");
  EXPECT_EQ(column(3), "3333");
  EXPECT_EQ(set->siteToPattern[0], 3u);
  EXPECT_EQ(set->siteToPattern[3], 0u);
  EXPECT_EQ(set->firstSite[0], 3u);
}

TEST_F(SitePatternsTest, GapsAndMissingCellsBecomeTheMissingCodeAndCombinationsGetCodesAboveIt) {
  readDna("a A-AR b A?CR c AACY d CACR", 4);
  ASSERT_EQ(compress(), 0) << message_;
  const PatternSet *set = general_->patternSet;
  uint32_t p1 = set->siteToPattern[1], p3 = set->siteToPattern[3];
  EXPECT_EQ(column(p1), "4400");
  // R (A or G) is the first combination, code 5; Y (C or T) the second, code 6.
  EXPECT_EQ(column(p3), "5565");
  // A mask has one bit per state: A and G are bits 0 and 2, giving 0x5, and C and T are bits 1 and
  // 3, giving 0xa.
  EXPECT_EQ(set->codeMasks[5], 0x5u);
  EXPECT_EQ(set->codeMasks[6], 0xau);
  // Seven codes: the four states 0 to 3, missing as 4, and the two combinations seen in the data.
  EXPECT_EQ(set->codeCount, 7u);
  EXPECT_EQ(set->patternFlags[p1], 1);
  EXPECT_EQ(set->patternFlags[set->siteToPattern[0]], 0);
  // The code table lists each code's states after their count.
  EXPECT_EQ(set->codeStates[set->codeStateOffset[4]], 4);
  const uint8_t *r = set->codeStates + set->codeStateOffset[5];
  EXPECT_EQ(std::vector<int>(r, r + 3), (std::vector<int>{2, 0, 2}));
  // The column R R Y R has no state shared by all cells; A ? A A is constant in A.
  const auto *mask = static_cast<const uint8_t *>(general_->constantMask);
  // The constant mask is the set of states that every cell of the pattern allows, so 0 means
  // variable. A missing cell allows all states and leaves the mask to the others.
  EXPECT_EQ(mask[p3], 0);
  EXPECT_EQ(mask[p1], 1);
}

TEST_F(SitePatternsTest, ConstantColumnCountsForItsFirstSingleStateElseTheFirstStateOfItsFirstCell) {
  // Constant in G (R and G share it), in A or G (tallied to A, the first state of R) and in T
  // (Y and T share it; tallied to T, though Y comes first); the last column varies.
  readDna("a ???A b RRYC c GRTG d RRYT", 4);
  ASSERT_EQ(compress(), 0) << message_;
  const PatternSet *set = general_->patternSet;
  const auto *mask = static_cast<const uint8_t *>(general_->constantMask);
  EXPECT_EQ(mask[set->siteToPattern[0]], 0x4);
  EXPECT_EQ(mask[set->siteToPattern[1]], 0x5);
  EXPECT_EQ(mask[set->siteToPattern[2]], 0x8);
  EXPECT_EQ(mask[set->siteToPattern[3]], 0);
  // Three of the four characters of weight 1 can be constant. Each adds its whole weight to one
  // state, G, A and T in turn, hence a third for each of these and nothing for C.
  EXPECT_DOUBLE_EQ(set->constantProportion, 0.75);
  EXPECT_DOUBLE_EQ(set->constantFreqs[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(set->constantFreqs[1], 0.0);
  EXPECT_DOUBLE_EQ(set->constantFreqs[2], 1.0 / 3);
  EXPECT_DOUBLE_EQ(set->constantFreqs[3], 1.0 / 3);
}

TEST_F(SitePatternsTest, BookkeepingAgainOverAKeptSetEqualsASummaryMadeAfresh) {
  // Each initialisation after the first makes the bookkeeping again over the set it keeps:
  // the constant patterns are summarised from the set's summary of its cells, made once, and
  // come out as a summary made from the cells afresh.
  readDna("a ???AC- b RRYCCA c GRTGC? d RRYTCG", 6);
  ASSERT_EQ(compress(), 0) << message_;
  PatternSet *set = general_->patternSet;
  ASSERT_NE(set->cellsCommon, nullptr);
  // Packs the six masks in character order, the constant proportion, the four constant frequencies
  // and the total weight into one vector, so that two states of the record compare with a single
  // equality.
  const auto summary = [&] {
    const auto *mask = static_cast<const uint8_t *>(general_->constantMask);
    std::vector<double> v;
    for (uint32_t c = 0; c < 6; c++) v.push_back(mask[set->siteToPattern[c]]);
    v.push_back(set->constantProportion);
    v.insert(v.end(), set->constantFreqs, set->constantFreqs + 4);
    v.push_back(general_->totalWeight);
    return v;
  };
  const std::vector<double> first = summary();
  // Constant in G, A or G, T and C; the columns T C T G and - A ? G vary.
  EXPECT_EQ(first, (std::vector<double>{0x4, 0x5, 0x8, 0, 0x2, 0, 4.0 / 6, 1.0 / 4, 1.0 / 4, 1.0 / 4, 1.0 / 4, 6}));
  // Remembering the address lets the test tell a kept summary from one rebuilt with equal
  // contents.
  const uint64_t *kept = set->cellsCommon;
  general_->valid = 0;  // the bookkeeping stale, the set kept
  ASSERT_EQ(compress(), 0) << message_;
  ASSERT_EQ(general_->patternSet, set);
  EXPECT_EQ(set->cellsCommon, kept);
  EXPECT_EQ(summary(), first);
  // The set's summary dropped: made again from the cells, the same.
  set->cellsCommon = static_cast<uint64_t *>(freeMemory(set->cellsCommon));
  set->firstSingle = static_cast<int16_t *>(freeMemory(set->firstSingle));
  set->firstObservedLow = static_cast<int16_t *>(freeMemory(set->firstObservedLow));
  general_->valid = 0;
  ASSERT_EQ(compress(), 0) << message_;
  EXPECT_NE(set->cellsCommon, nullptr);
  EXPECT_EQ(summary(), first);
}

TEST_F(SitePatternsTest, CombinationMappingToOneModelStateIsStoredAsThatState) {
  // Under a purine/pyrimidine model both A and G are state 0, so R is a single state.
  readDna("a RAC b GCT c ACC d ATC", 3);
  useModel(kModelPurinePyrimidine, "RY");
  // A and G go to state 0, C and T to state 1. Column R G A A therefore becomes 0000, and no
  // combination code is made: the count stays at 3, two states and missing.
  general_->stateMap = [](const Model *, int s, const DataSet *) { return s == 0 || s == 2 ? 0 : 1; };
  ASSERT_EQ(compress(), 0) << message_;
  const PatternSet *set = general_->patternSet;
  EXPECT_EQ(set->stateCount, 2u);
  EXPECT_EQ(column(set->siteToPattern[0]), "0000");
  EXPECT_EQ(set->codeCount, 3u);
  EXPECT_EQ(set->patternFlags[set->siteToPattern[0]], 0);
}

TEST_F(SitePatternsTest, AminoAcidsCompressWithTheMapOfTheirModel) {
  read("dimensions ntax=4 nchar=2; format datatype=protein missing=? gap=-; matrix "
       "a AW b RY c NV d D?; end;");
  useModel(kModelAminoAcid, "ARNDCQEGHILKMFPSTWYV");
  // A null map leaves the choice to the compression, which the last check of this test finds to be
  // the map belonging to the model.
  general_->stateMap = nullptr;
  ASSERT_EQ(compress(), 0) << message_;
  const PatternSet *set = general_->patternSet;
  ASSERT_EQ(set->stateCount, 20u);
  // The codes are collected as numbers because they reach 20, beyond what column can show as
  // digits. W, Y and V are 17, 18 and 19 in the model's symbol order, and the missing cell is 20,
  // the state count.
  auto codes = [&](uint32_t c) {
    std::vector<int> v;
    for (uint32_t t = 0; t < 4; t++) v.push_back(getPatternRow(set, t)[set->siteToPattern[c]]);
    return v;
  };
  EXPECT_EQ(codes(0), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(codes(1), (std::vector<int>{17, 18, 19, 20}));
  EXPECT_EQ(general_->stateMap, getStateMapForModel(model_));
}

TEST_F(SitePatternsTest, AllMissingAndIncompatibleCharactersAreCountedAndLeftOut) {
  read("dimensions ntax=4 nchar=4; format symbols=\"012\" missing=?; matrix "
       "a 0?02 b 1?10 c 0?11 d 1?01; end;");
  // The two-state model has no place for the 2 in the last character, so that one is counted as
  // incompatible; the second is missing throughout. Only 0101 and 0110 remain as patterns.
  useModel(kModelStandardTwoState, "01");
  ASSERT_EQ(compress(), 0) << message_;
  EXPECT_EQ(getAllMissingCharacterCount(), 1u);
  EXPECT_EQ(getIncompatibleCharacterCount(), 1u);
  const PatternSet *set = general_->patternSet;
  EXPECT_EQ(set->patternCount, 2u);
  EXPECT_EQ(set->siteToPattern[1], kNoPattern);
  EXPECT_EQ(set->siteToPattern[3], kNoPattern);
}

TEST_F(SitePatternsTest, NoCompatibleSiteIsAnErrorAndKeepsNoSet) {
  read("dimensions ntax=4 nchar=2; format symbols=\"012\" missing=?; matrix a 2? b 2? c 2? d 0?; end;");
  // The first character contains a 2 and the second is all missing, so nothing is left to
  // compress. The call fails with 1 and leaves the record without a set.
  useModel(kModelStandardTwoState, "01");
  EXPECT_EQ(compress(), 1);
  EXPECT_EQ(message_, "No included sites are compatible with the current likelihood or distance settings.");
  EXPECT_EQ(general_->patternSet, nullptr);
  EXPECT_FALSE(patternsCompressed(general_));
}

TEST_F(SitePatternsTest, ConditioningWithFixedStateSpacesPutsOnePatternPerStateInFront) {
  readDna("a ACG b CAG c ACT d AGG", 3);
  likelihoodOptions.condVar = 1;
  ASSERT_EQ(compress(true), 0) << message_;
  ASSERT_EQ(general_->conditioned, 1);
  EXPECT_EQ(general_->variableStateSpaces, 0);
  EXPECT_EQ(general_->conditioningCount, 4u);
  // Four conditioning patterns, one for each nucleotide, stand before the three data patterns. The
  // record needs longer arrays than the set has and so owns its own.
  EXPECT_EQ(general_->patternCount, 7u);
  EXPECT_EQ(general_->ownsArrays, 1);
  // Conditioning patterns come from no character: they have zero weight and count and no site or
  // source, so the total weight below is still 3.
  for (uint32_t e = 0; e < 4; e++) {
    EXPECT_EQ(general_->patternWeights[e], 0.0);
    EXPECT_EQ(general_->patternCounts[e], 0.0);
    EXPECT_EQ(general_->representativeSite[e], kNoPattern);
    EXPECT_EQ(general_->sourcePattern[e], kNoPattern);
  }
  const PatternSet *set = general_->patternSet;
  // Each site's engine index is its set index moved up by the four patterns in front.
  for (uint32_t c = 0; c < 3; c++) EXPECT_EQ(general_->siteToEnginePattern[c], set->siteToPattern[c] + 4);
  EXPECT_DOUBLE_EQ(general_->totalWeight, 3.0);
}

TEST_F(SitePatternsTest, VariableStateSpacesSortByStateCountWithAConditioningPatternPerCount) {
  read("dimensions ntax=4 nchar=4; format symbols=\"012\" missing=?; matrix "
       "a 0010 b 1120 c 0211 d 1221; end;");
  useModel(kModelMk, "012");
  likelihoodOptions.condVar = 1;
  ASSERT_EQ(compress(true), 0) << message_;
  ASSERT_EQ(general_->variableStateSpaces, 1);
  const PatternSet *set = general_->patternSet;
  // Two-state columns 0011, 0101 and 1212 before the three-state column 0122.
  ASSERT_EQ(set->patternCount, 4u);
  EXPECT_EQ(column(0), "0011");
  EXPECT_EQ(column(1), "0101");
  EXPECT_EQ(column(2), "1212");
  EXPECT_EQ(column(3), "0122");
  EXPECT_EQ(general_->conditioningCount, 2u);
  ASSERT_EQ(general_->patternCount, 6u);
  const uint16_t counts[] = {2, 2, 2, 2, 3, 3};
  // Engine order is a conditioning pattern for two states, then 0011, 0101 and 1212, then a
  // conditioning pattern for three states and 0122. That puts characters 0 to 3 at engine patterns
  // 2, 5, 3 and 1.
  for (uint32_t e = 0; e < 6; e++) EXPECT_EQ(getPatternStateCount(general_, e), counts[e]) << e;
  EXPECT_EQ(general_->sourcePattern[0], kNoPattern);
  EXPECT_EQ(general_->sourcePattern[4], kNoPattern);
  EXPECT_EQ(general_->siteToEnginePattern[0], 2u);
  EXPECT_EQ(general_->siteToEnginePattern[1], 5u);
  EXPECT_EQ(general_->siteToEnginePattern[2], 3u);
  EXPECT_EQ(general_->siteToEnginePattern[3], 1u);
  // The pattern 1212 holds the data states 1 and 2: its local states stand for them.
  const uint8_t *list = general_->patternStateList + 3 * 3;
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(mapStateToPatternSpace(2, list, 3, 2), 1);
  EXPECT_EQ(general_->patternStateList[0], 0);
  EXPECT_EQ(general_->patternStateList[1], 1);
}

TEST_F(SitePatternsTest, WithoutConditioningTheEngineSharesThePatternSetArrays) {
  readDna("a ACG b CAG c ACT d AGG", 3);
  ASSERT_EQ(compress(), 0) << message_;
  const PatternSet *set = general_->patternSet;
  // With nothing added in front and one subset, engine and set patterns coincide, so the record
  // borrows the set's arrays instead of copying them; the pointer comparisons below depend on
  // that.
  EXPECT_EQ(general_->ownsArrays, 0);
  EXPECT_EQ(general_->patternWeights, set->weights);
  EXPECT_EQ(general_->siteToEnginePattern, set->siteToPattern);
  EXPECT_EQ(general_->subsetCount, 1u);
  EXPECT_EQ(getPatternModel(general_, 0), model_);
  EXPECT_EQ(getSiteModel(general_, 2), model_);
  EXPECT_EQ(model_->firstPattern, 0);
  // The model's range includes its last pattern: 0 to 2 covers all three.
  EXPECT_EQ(model_->lastPattern, 2);
}

TEST_F(SitePatternsTest, SiteSpecificRatesSplitAPatternWhoseSitesFallInTwoCategories) {
  readDna("a AAC b CCC c GGC d TTC", 3);
  // The distribution and the arrays it points to live on this test's stack and must not stay
  // attached to the model after the test.
  RateDistribution rates{};
  uint32_t category[3] = {0, 1, 0};
  double values[2] = {0.5, 1.5}, probs[2] = {1, 1};
  rates.rates = values;
  rates.probs = probs;
  rates.siteCategory = category;
  rates.valueCount = rates.categoryCount = 2;
  rates.flags = kRateSiteSpecific;
  model_->rateDist = &rates;
  // The result is kept so that the model lets go of the local distribution before any assertion
  // can leave the test early.
  int rc = compress();
  model_->rateDist = nullptr;
  ASSERT_EQ(rc, 0) << message_;
  EXPECT_EQ(general_->perSiteSubsets, 1);
  EXPECT_EQ(general_->subsetCount, 2u);
  // Subset 0 holds sites 1 and 3 (two patterns), subset 1 site 2.
  ASSERT_EQ(general_->patternCount, 3u);
  EXPECT_EQ(general_->patternSubset[0], 0u);
  EXPECT_EQ(general_->patternSubset[1], 0u);
  EXPECT_EQ(general_->patternSubset[2], 1u);
  // Characters 0 and 1 are the same column ACGT but lie in categories 0 and 1, so that column
  // appears as engine patterns 0 and 2 with one source. Each copy carries the weight of its own
  // site, 1, not the merged 2.
  EXPECT_EQ(general_->sourcePattern[0], general_->sourcePattern[2]);
  EXPECT_EQ(general_->siteToEnginePattern[0], 0u);
  EXPECT_EQ(general_->siteToEnginePattern[1], 2u);
  EXPECT_EQ(general_->representativeSite[2], 1u);
  EXPECT_DOUBLE_EQ(general_->patternWeights[0], 1.0);
}

TEST_F(SitePatternsTest, ModelPartitionGivesEachModelItsSubsetOfEnginePatterns) {
  readDna("a ACAG b ACAG c CGCT d TTTT", 4);
  initBuiltinSets(ds());
  // The command counts characters from 1, so 1-2 and 3-4 are indices 0-1 and 2-3 in the checks
  // below.
  ASSERT_EQ(run("m = first: 1-2, second: 3-4;", modPartitionCommand), 0);
  LikelihoodContext *context = createLikelihoodContext();
  ASSERT_NE(context, nullptr);
  setLikelihoodFlag(context, kLikeModelPartition, true);
  likelihoodUserValues.modelPartition = findSetByName("m", getAssumptionsState()->modelPartitions);
  ASSERT_NE(likelihoodUserValues.modelPartition, nullptr);
  Model first{}, second{};
  for (Model *m : {&first, &second}) {
    m->params.dataKind = kModelNucleotide;
    m->stateCount = 4;
    std::snprintf(m->stateSymbols, sizeof m->stateSymbols, "ACGT");
    m->rateScaler = 1;
  }
  // Ties this model to the second set of the partition; the first model keeps index 0 from its
  // initialisation.
  second.subsetIndex = 1;
  appendModelInEffect(*context, &first);
  appendModelInEffect(*context, &second);
  ASSERT_EQ(getFirstModelInEffect(*context), &first);
  // The context is swapped in for this one compression and swapped out, together with the
  // partition, before the result is asserted, so later calls don't use a context that is about to
  // be destroyed.
  analysis_ = context;
  int rc = compress();
  analysis_ = &noModels_;
  likelihoodUserValues.modelPartition = nullptr;
  ASSERT_EQ(rc, 0) << message_;
  // Characters 1 and 3 are alike but belong to different models: two engine patterns.
  EXPECT_EQ(general_->patternSet->patternCount, 3u);
  EXPECT_EQ(general_->perSiteSubsets, 1);
  EXPECT_EQ(general_->subsetCount, 2u);
  ASSERT_EQ(general_->patternCount, 4u);
  EXPECT_EQ(getPatternSubsetModel(general_, 0), &first);
  EXPECT_EQ(getPatternSubsetModel(general_, 1), &second);
  EXPECT_EQ(general_->sourcePattern[0], general_->sourcePattern[2]);
  EXPECT_EQ(getSiteModel(general_, 2), &second);
  EXPECT_EQ(general_->siteToEnginePattern[2], 2u);
  EXPECT_EQ(first.firstPattern, 0);
  EXPECT_EQ(first.lastPattern, 1);
  EXPECT_EQ(second.firstPattern, 2);
  EXPECT_EQ(second.lastPattern, 3);
  destroyLikelihoodContext(context);
  releaseNamedSets(false);
}

TEST_F(SitePatternsTest, StateListsMapCodesIntoAPatternsOwnStateSpace) {
  // A pattern of three of four states: 0, 2 and 3.
  const uint8_t list[] = {0, 2, 3};
  // The result is the position of the state in the list: 2 stands second, so it becomes 1, and the
  // absent state 1 gives -1. The third argument is the number of model states, the fourth the
  // length of the list.
  EXPECT_EQ(mapStateToPatternSpace(2, list, 4, 3), 1);
  EXPECT_EQ(mapStateToPatternSpace(1, list, 4, 3), -1);
  EXPECT_EQ(mapStateToPatternSpace(3, list, 4, 3), 2);  // a state above k is still looked up
  EXPECT_EQ(mapStateToPatternSpace(4, list, 4, 3), 4);  // missing stays
  EXPECT_EQ(mapStateToPatternSpace(6, list, 4, 3), 6);  // a combination stays
  EXPECT_EQ(mapStateToPatternSpace(1, list, 3, 3), 1);  // n equal to k: itself
  // An empty list contains no state, so even state 0 has no position.
  EXPECT_EQ(mapStateToPatternSpace(0, list, 4, 0), -1);
}

TEST_F(SitePatternsTest, InvalidationDiscardsTheSetsAndTheNextCompressionRebuildsThem) {
  readDna("a ACG b CAG c ACT d AGG", 3);
  ASSERT_EQ(compress(), 0);
  // Passing false marks the record as stale but keeps the set for reuse; passing true discards the
  // set as well.
  invalidatePatterns(false);
  EXPECT_FALSE(patternsCompressed(general_));
  EXPECT_NE(general_->patternSet, nullptr);
  invalidatePatterns(true);
  EXPECT_EQ(general_->patternSet, nullptr);
  EXPECT_EQ(general_->setValid, 0);
  testing_support::CapturedOutput quiet;
  ASSERT_EQ(ensurePatternsCompressed(analysis(), ds(), false), 0);
  EXPECT_TRUE(patternsCompressed(general_));
  EXPECT_EQ(general_->patternSet->patternCount, 3u);
}

TEST_F(SitePatternsTest, EmpiricalFrequenciesShareAmbiguousCellsInProportion) {
  // Counts: A 3, C 1, and one R (A or G): with G unobserved the R goes wholly to A.
  readDna("a AC b AR c A? d A?", 2);
  ASSERT_EQ(compress(), 0) << message_;
  double f[4];
  // The return value is the number of cells counted: four A in the first character, C and R in the
  // second, and no missing cells. R goes to A, giving 5 / 6 for A and 1 / 6 for C.
  EXPECT_EQ(computeEmpiricalStateFrequencies(ds(), general_, nullptr, -1, f), 6);
  EXPECT_NEAR(f[0], 5.0 / 6, 1e-7);
  EXPECT_NEAR(f[1], 1.0 / 6, 1e-7);
  EXPECT_NEAR(f[2], 0.0, 1e-7);
  // With a taxon index in place of -1 just that row is counted: taxon 0 has one A and one C, so
  // two cells and a half each.
  EXPECT_EQ(computeEmpiricalStateFrequencies(ds(), general_, nullptr, 0, f), 2);
  EXPECT_DOUBLE_EQ(f[0], 0.5);
}

TEST_F(SitePatternsTest, ModelEmpiricalFrequenciesAreComputedOncePerCompression) {
  readDna("a AC b AG c AT d CC", 2);
  ASSERT_EQ(compress(), 0) << message_;
  double freqs[4] = {};
  model_->empiricalFreqs = freqs;
  EXPECT_FALSE(areEmpiricalFrequenciesComputed(general_));
  EXPECT_EQ(computeModelEmpiricalFrequencies(analysis(), general_, ds()), 0);
  EXPECT_TRUE(areEmpiricalFrequenciesComputed(general_));
  EXPECT_DOUBLE_EQ(freqs[0], 3.0 / 8);
  EXPECT_DOUBLE_EQ(freqs[1], 3.0 / 8);
  // An impossible value serves as a marker: if it survives the second call, the frequencies were
  // not computed again. Invalidation then clears the computed state.
  freqs[0] = -1;
  EXPECT_EQ(computeModelEmpiricalFrequencies(analysis(), general_, ds()), 0);
  EXPECT_EQ(freqs[0], -1);
  invalidatePatterns(false);
  EXPECT_FALSE(areEmpiricalFrequenciesComputed(general_));
  // The array is local, so the shared model must not keep its address.
  model_->empiricalFreqs = nullptr;
}

TEST_F(SitePatternsTest, AllFourTaxonPatternsRunFromFirstTaxonSlowest) {
  PatternSet *set = createAllFourTaxonPatterns(general_, ds());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->patternCount, 256u);
  EXPECT_EQ(set->codeCount, 5u);
  // The index reads as a number in base 4 with taxon 0 as the leading digit: 64a + 16b + 4c + d.
  // Pattern 1 changes the last taxon, 64 the first, and 255 is state 3 throughout.
  EXPECT_EQ(getPatternRow(set, 3)[1], 1);
  EXPECT_EQ(getPatternRow(set, 0)[64], 1);
  EXPECT_EQ(getPatternRow(set, 0)[255], 3);
  EXPECT_EQ(set->firstSite[200], 200u);
  EXPECT_DOUBLE_EQ(set->weights[17], 1.0);
  EXPECT_EQ(set->codeStates[set->codeStateOffset[4]], 4);
  EXPECT_EQ(set->codeStates[set->codeStateOffset[2] + 1], 2);
  // The set is returned to the caller, who frees it.
  freePatternSet(set);
}

// ---- Codons

class CodonPatternsTest : public SitePatternsTest {
 protected:
  // Does for the codon record what compress does for the general one, and also keeps the printed
  // text, where the genetic code and ignored stop codons are reported.
  int compressCodons() {
    testing_support::CapturedOutput quiet;
    int rc = ensureCodonPatterns(analysis(), ds(), codon_);
    message_ = testing_support::captured().lastMessage;
    printed_ = testing_support::captured().printed;
    return rc;
  }
  std::string printed_;
};

TEST_F(CodonPatternsTest, PartialGapCodonIsMissingAndCountedAndCodonsMapTheirThreeSites) {
  readDna("a AAAAAC b AAAA-C c AAAAAC", 6, 3);
  ASSERT_EQ(compressCodons(), 0) << message_;
  const PatternSet *set = codon_->patternSet;
  EXPECT_EQ(set->stateCount, 61u);  // the standard code
  ASSERT_EQ(set->patternCount, 2u);
  // AAA is sense codon 0; AAC sense codon 1; A-C is missing (61). Building order is kept.
  EXPECT_EQ(getPatternRow(set, 0)[0], 0);
  EXPECT_EQ(getPatternRow(set, 0)[1], 1);
  // The missing code is the state count, here 61, just as it is 4 for nucleotides.
  EXPECT_EQ(getPatternRow(set, 1)[1], 61);
  // All three sites of a codon map to its pattern, so sites 3 to 5 share pattern 1.
  EXPECT_EQ(set->siteToPattern[3], 1u);
  EXPECT_EQ(set->siteToPattern[5], 1u);
  EXPECT_NE(printed_.find("Compressing site patterns for codon model; genetic code in effect = "),
            std::string::npos);
  EXPECT_NE(testing_support::captured().lastMessage.size(), 0u);
  EXPECT_TRUE(patternsCompressed(codon_));
}

TEST_F(CodonPatternsTest, CompressingTheCodonRecordMakesCodonPatterns) {
  readDna("a AAAAAC b AAAAAC c AAAAAG", 6, 3);
  testing_support::CapturedOutput quiet;
  ASSERT_EQ(compressPatterns(analysis(), ds(), codon_, true, false), 0) << testing_support::captured().lastMessage;
  EXPECT_EQ(codon_->isCodon, 1);
  EXPECT_EQ(codon_->patternSet->stateCount, 61u);
  EXPECT_EQ(codon_->patternSet->patternCount, 2u);
  // Asking for codon patterns fills the codon record alone; the general record stays without a
  // set.
  EXPECT_EQ(general_->patternSet, nullptr);
}

TEST_F(CodonPatternsTest, StopCodonIsAnErrorUnlessStopCodonsAreMissing) {
  readDna("a AAATAA b AAATAA c AAAAAA", 6, 3);
  // With 1 a stop codon is an error, with 0 it is read as missing. The error names the first taxon
  // that has one and counts sites from 1; the second run ignores two, in taxa a and b.
  likelihoodOptions.stopCodons = 1;
  EXPECT_EQ(compressCodons(), 1);
  EXPECT_EQ(message_,
            "Stop codon 'TAA' encountered: taxon='a', sites=(4,5,6).\tMake sure that the appropriate genetic code "
            "is in effect, and that the reading frame is correct. Alternatively, you can use \"lset "
            "stopCodons=missing\" to suppress this error and treat stop codons as 'missing'.");
  EXPECT_EQ(codon_->patternSet, nullptr);
  likelihoodOptions.stopCodons = 0;
  ASSERT_EQ(compressCodons(), 0) << message_;
  EXPECT_EQ(getPatternRow(codon_->patternSet, 0)[1], 61);
  EXPECT_NE(printed_.find("2 stop codons are ignored in codon-level analyses."), std::string::npos);
}

// ---- Published alignments

struct AlignmentCase {
  const char *file;
  uint32_t patterns;
  // Patterns whose weight is exactly 1, which with unit character weights means columns found
  // once.
  uint32_t singleSitePatterns;
  double largestWeight;
};

// R phangorn 2.11.1: s <- read.nexus.data(file); s <- lapply(s, function(x) { x[x == "-"] <- "?"; x });
// x <- phyDat(s, type = "DNA"); attr(x, "nr"), sum(attr(x, "weight") == 1), max(attr(x, "weight")).
// (Gaps recoded as "?": phyDat keeps a gap column apart from a missing one, the likelihood
// code reads both as missing. Unrecoded, rana.nex gives 892 patterns.)
constexpr AlignmentCase kAlignments[] = {
    {"laurasiatherian9.nex", 646, 487, 647},
    {"rana.nex", 890, 830, 354},
};

TEST_F(SitePatternsTest, PatternCountsOfPublishedAlignmentsMatchPhangorn) {
  for (const AlignmentCase &c : kAlignments) {
    // Each file needs an empty record, so the fixture is closed and opened by hand. The calls must
    // come in this order to stay paired with the SetUp before the test body and the TearDown after
    // it.
    TearDown();
    SetUp();
    const std::string block = testing_support::dataBlockOfTestFile(c.file);
    ASSERT_FALSE(block.empty()) << c.file;
    read(block);
    ASSERT_EQ(compress(), 0) << c.file << ": " << message_;
    const PatternSet *set = general_->patternSet;
    EXPECT_EQ(set->patternCount, c.patterns) << c.file;
    uint32_t single = 0;
    double largest = 0, total = 0;
    for (uint32_t p = 0; p < set->patternCount; p++) {
      // The comparison adds 0 or 1. Weights are sums of whole numbers here, so exact equality is
      // sound.
      single += set->weights[p] == 1.0;
      largest = std::max(largest, set->weights[p]);
      total += set->weights[p];
    }
    EXPECT_EQ(single, c.singleSitePatterns) << c.file;
    EXPECT_EQ(largest, c.largestWeight) << c.file;
    // The pattern weights add up to the number of characters, so none was dropped as missing or
    // incompatible and none was counted twice.
    EXPECT_EQ(total, ds()->charCount) << c.file;
  }
}

// R phangorn 2.11.1: baseFreq(phyDat(read.nexus.data("laurasiatherian9.nex"), type = "DNA")).
TEST_F(SitePatternsTest, EmpiricalFrequenciesOfAPublishedAlignmentMatchPhangorn) {
  const std::string block = testing_support::dataBlockOfTestFile("laurasiatherian9.nex");
  ASSERT_FALSE(block.empty());
  read(block);
  ASSERT_EQ(compress(), 0) << message_;
  double f[4];
  // All 28611 cells, 9 taxa by 3179 characters, are counted, so no cell of this alignment is left
  // out as missing.
  EXPECT_EQ(computeEmpiricalStateFrequencies(ds(), general_, nullptr, -1, f), 9 * 3179);
  const double expected[4] = {0.338611023732, 0.194365803362, 0.197756107791, 0.269267065115};
  // The expected values are given to twelve decimals, so the tolerance of 1e-11 leaves room for
  // their rounding and little else.
  for (int s = 0; s < 4; s++) EXPECT_NEAR(f[s], expected[s], 1e-11) << s;
}

} // namespace
