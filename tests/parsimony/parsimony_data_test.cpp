// The preparation of the packed parsimony data from the active data set: classes and field
// widths, placement within 128-bit units, identical columns packed once, informativeness
// (as cstatus and the Uninf and InfOnly sets see it), polymorphism, tolerance, and the pset
// settings with their checks.
#include <gtest/gtest.h>

#include <string>

#include "support/interp_test_support.h"
#include "core/integer_set.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/services.h"
#include "lang/option_registry.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "support/parsimony_fixture.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

class ParsimonyDataTest : public testing_support::ParsimonyFixture {
 protected:
  int run(const std::string &text) { return testing_support::runCommands("", text); }
  DataSet *ds() const { return getActiveDataSet(); }
  ParsimonyData *pd() const { return getParsimonyData(ds()); }
  uint32_t status(uint32_t c) const { return ds()->charStatus[c]; }
  bool uninformative(uint32_t c) const { return status(c) & kCharUninformative; }
  bool printed(const std::string &text) const { return captured().printed.find(text) != std::string::npos; }

  CapturedOutput output;
};

TEST_F(ParsimonyDataTest, ClassesAndWidthsFollowTheObservedStates) {
  // 1: two states -> binary, one column; 2: three -> 4-bit field; 3: five -> 8-bit field;
  // 4: ordered 0..3 -> three binary columns; 5: constant, not packed.
  ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=5; format symbols=\"01234\"; matrix\n"
                "a 00000\n b 01110\n c 12220\n d 11330\n e 00400\n; end; ctype ord: 4;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  const PackedCharacter *c = pd()->chars.data();
  EXPECT_EQ(c[0].cls, kClassBinary);
  EXPECT_EQ(c[0].width, 1);
  EXPECT_EQ(c[1].cls, kClassMultistate);
  EXPECT_EQ(c[1].width, 4);
  EXPECT_EQ(c[2].cls, kClassMultistate);
  EXPECT_EQ(c[2].width, 8);
  EXPECT_EQ(c[3].cls, kClassBinary);
  EXPECT_EQ(c[3].width, 3);
  EXPECT_EQ(c[4].representative, kNotPacked);
  EXPECT_TRUE(status(0) & kCharParsimonyMark);
  EXPECT_FALSE(status(1) & kCharParsimonyMark);
}

TEST_F(ParsimonyDataTest, WideFieldsNeverCrossTheMiddleOfAUnit) {
  // Ordered characters of 31 and 36 states: a 30-bit field at bit 0, then a 35-bit field,
  // which would cross bit 64 at bit 30 and so starts at bit 64.
  ASSERT_EQ(run("begin data; dimensions ntax=3 nchar=2; format symbols=\"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\";"
                " matrix\n a 00\n b UZ\n c 00\n; end; ctype ord: all;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(pd()->chars[0].width, 30);
  EXPECT_EQ(pd()->chars[0].bitOffset, 0u);
  EXPECT_EQ(pd()->chars[1].width, 35);
  EXPECT_EQ(pd()->chars[1].bitOffset, 64u);
}

TEST_F(ParsimonyDataTest, IdenticalColumnsArePackedOnceWithSummedWeights) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=3; format datatype=dna; matrix\n"
                "a ACA\n b ACA\n c GTG\n d GTG\n; end; weights 2: 1, 3: 3;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(pd()->chars[0].representative, 0u);
  EXPECT_EQ(pd()->chars[2].representative, 0u);
  EXPECT_EQ(pd()->chars[1].representative, 1u);
  EXPECT_EQ(pd()->repWeight[0], 5.0);
}

TEST_F(ParsimonyDataTest, AmbiguousColumnsStaySeparateWhenTheirSyntaxDecides) {
  const char *data = "begin data; dimensions ntax=4 nchar=2; format symbols=\"012\"; matrix\n"
                     "a 00\n b 00\n c (12)(12)\n d 22\n; end;";
  ASSERT_EQ(run(data), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(pd()->chars[1].representative, 0u);
  ASSERT_EQ(run("pset msTaxa=variable;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(pd()->chars[1].representative, 1u);
}

TEST_F(ParsimonyDataTest, PolymorphicTerminalsCarryTheirOwnSteps) {
  const char *data = "begin data; dimensions ntax=4 nchar=1; format symbols=\"0123\"; matrix\n"
                     "a 0\n b (012)\n c 1\n d 3\n; end;";
  ASSERT_EQ(run(data), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(pd()->lengthWithinPolymorphicTaxa[0], 0.0f);  // read as uncertainty
  ASSERT_EQ(run("pset msTaxa=polymorph;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(pd()->lengthWithinPolymorphicTaxa[0], 2.0f);
  EXPECT_EQ(pd()->lengthOffset, 2.0);
}

TEST_F(ParsimonyDataTest, InformativenessIsKnownOnceTheDataArePrepared) {
  // 1 informative; 2 one singleton; 3 ordered 0 0 1 2: both singletons above the state seen
  // twice (informative); 4 DNA-like A A R G: R and G can share G, A and R share A, the
  // star tree reaches the minimum of one step (uninformative); 5 constant.
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=5; format symbols=\"012\" ; matrix\n"
                "a 00000\n b 00000\n c 101{02}0\n d 11220\n; end; ctype ord: 3;"),
            0);
  ASSERT_EQ(run("cstatus;"), 0);
  EXPECT_FALSE(printed("could not be determined"));
  EXPECT_TRUE(printed("2 variable characters are parsimony-uninformative"));
  EXPECT_FALSE(uninformative(0));
  EXPECT_TRUE(uninformative(1));
  EXPECT_FALSE(uninformative(2));
  EXPECT_TRUE(uninformative(3));
  for (uint32_t c = 0; c < 5; c++) EXPECT_TRUE(status(c) & kCharInformativenessKnown) << c;

  // exclude uninf leaves only the informative characters.
  ASSERT_EQ(run("exclude uninf;"), 0);
  EXPECT_FALSE(status(0) & kCharExcluded);
  EXPECT_TRUE(status(1) & kCharExcluded);
  EXPECT_FALSE(status(2) & kCharExcluded);
  EXPECT_TRUE(status(3) & kCharExcluded);
  EXPECT_TRUE(status(4) & kCharExcluded);
  ASSERT_EQ(run("include all; assume exSet=InfOnly;"), 0) << captured().lastMessage;
  EXPECT_TRUE(status(1) & kCharExcluded);
  EXPECT_FALSE(status(2) & kCharExcluded);
}

TEST_F(ParsimonyDataTest, OrderedInformativenessCountsEveryCellOfAState) {
  // Ordered columns, whose informativeness is decided by how many cells hold each state (a
  // column's cells are tallied by code): 1 four cells of 0 and one of 1, uninformative; 2 three
  // and two, informative; 3 states 2 to 4, 2 thrice and 3 and 4 once (both above), informative,
  // coded from 2; 4 state 1 thrice between 0 and 2 once, uninformative; 5 0 twice, 1 thrice and
  // 2 twice through the two ambiguous {12} cells, informative (counted once a code it would be
  // 0 once, 1 twice, 2 once: uninformative).
  ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=5; format symbols=\"01234\"; matrix\n"
                "a 00200\n b 00210\n c 0021{12}\n d 0132{12}\n e 11411\n; end; ctype ord: all;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  const bool expected[] = {true, false, false, true, false};
  for (uint32_t c = 0; c < 5; c++) EXPECT_EQ(uninformative(c), expected[c]) << c + 1;
  EXPECT_EQ(pd()->chars[2].lowState, 2);
  EXPECT_EQ(pd()->chars[2].stateCount, 3);
  EXPECT_EQ(pd()->chars[4].lowState, 0);
  EXPECT_EQ(pd()->chars[4].stateCount, 3);
}

TEST_F(ParsimonyDataTest, ToleranceFollowsTheWeightDecimals) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=2; format datatype=dna; matrix\n"
                "a AA\n b AC\n c GC\n d GA\n; end;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_FALSE(parsimonyNeedsTolerance());
  EXPECT_EQ(pd()->tolerance, 0.0);
  ASSERT_EQ(run("weights 1.25: 1;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_TRUE(parsimonyNeedsTolerance());
  EXPECT_DOUBLE_EQ(pd()->tolerance, 0.001);
  ASSERT_EQ(run("weights 1: 1; pset goloboff=yes;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_DOUBLE_EQ(pd()->tolerance, 1e-8);
}

TEST_F(ParsimonyDataTest, SettingsAreCheckedWhenTheAnalysisStarts) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=1; format symbols=\"012\"; matrix\n"
                "a 0\n b (01)\n c 1\n d 2\n; end;"),
            0);
  // Both weightings together are refused at the analysis, not by pset; neither is reset.
  ASSERT_EQ(run("pset threshold=3 goloboff=yes;"), 0);
  EXPECT_EQ(prepareAnalysis(0, 0, false), 1);
  EXPECT_NE(captured().lastMessage.find("may not be specified simultaneously"), std::string::npos);
  EXPECT_EQ(parsimonyOptions.threshold, 3);
  EXPECT_EQ(parsimonyOptions.goloboff, 1);
  // Threshold parsimony with cells read as polymorphism.
  ASSERT_EQ(run("pset goloboff=no msTaxa=polymorph;"), 0);
  EXPECT_EQ(prepareAnalysis(0, 0, false), 1);
  EXPECT_NE(captured().lastMessage.find("not permitted with polymorphic multistate taxa"), std::string::npos);
  ASSERT_EQ(run("pset threshold=none;"), 0);
  EXPECT_EQ(parsimonyOptions.threshold, 0);
  EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
}

TEST_F(ParsimonyDataTest, GoloboffKAtTheIntegerLimitIsRefused) {
  ASSERT_EQ(run("pset gK=5;"), 0);
  EXPECT_NE(run("pset gK=2147483647;"), 0);
  EXPECT_EQ(captured().errors.back(), 835);
  EXPECT_NE(captured().lastMessage.find("must not exceed 2147483646"), std::string::npos);
  EXPECT_EQ(parsimonyOptions.gK, 5);
}

TEST_F(ParsimonyDataTest, ColumnsAreReadOverTheActiveTaxaWithTheGapMode) {
  // With b deleted, column 1 holds A A C C among the active taxa (two states; b's G would
  // make three) and column 2 holds - - C C, a gap counting as a state only with newState;
  // column 3, A T A C C with b, is a copy of column 1 over the active taxa alone.
  ASSERT_EQ(run("begin data; dimensions ntax=5 nchar=3; format datatype=dna gap=-; matrix\n"
                "a A-A\n b GTT\n c A-A\n d CCC\n e CCC\n; end; delete b;"),
            0);
  struct Case {
    const char *gapMode;
    uint8_t states[2];
  };
  for (const Case &k : {Case{"missing", {2, 1}}, Case{"newState", {2, 2}}}) {
    SCOPED_TRACE(k.gapMode);
    ASSERT_EQ(run(std::string("pset gapMode=") + k.gapMode + ";"), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    EXPECT_EQ(pd()->stateCounts[0], k.states[0]);
    EXPECT_EQ(pd()->stateCounts[1], k.states[1]);
    EXPECT_EQ(pd()->chars[0].cls, kClassBinary);
    EXPECT_EQ(pd()->chars[2].representative, 0u);
  }
}

TEST_F(ParsimonyDataTest, GapModeUnchangedLeavesThePreparedDataAlone) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=1; format datatype=dna gap=-; matrix\n"
                "a A\n b -\n c C\n d C\n; end;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  ASSERT_EQ(getDataChangedLevel(), 0u);
  ASSERT_EQ(run("pset gapMode=missing;"), 0);
  EXPECT_EQ(getDataChangedLevel(), 0u);
  ASSERT_EQ(run("pset gapMode=newState;"), 0);
  EXPECT_EQ(getDataChangedLevel(), 3u);
}

// Gaps as a new state must be states of every stepmatrix character that has gaps: a type
// without the gap symbol refuses the value (error 432), gapMode keeps "missing" and the data
// prepare as before; a type that names the gap takes it.
TEST_F(ParsimonyDataTest, GapsAsAStateAreRefusedByAStepmatrixWithoutThem) {
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=2; format symbols=\"012\" gap=-; matrix\n"
                "A 00\n B 01\n C 1-\n D 12\n; end;\n"
                "begin vokr; usertype st (stepmatrix) = 3 0 1 2  . 1 2  1 . 1  2 1 .; ctype st: 2; end;"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_NE(run("pset gapMode=newState;"), 0);
  ASSERT_FALSE(captured().errors.empty());
  EXPECT_EQ(captured().errors.back(), 432);
  EXPECT_EQ(dataOptions.gapMode, 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(pd()->stateCounts[1], 3);
  ASSERT_EQ(run("begin vokr; usertype sg (stepmatrix) = 4 0 1 2 -  . 1 2 1  1 . 1 1  2 1 . 1  1 1 1 .; ctype sg: 2; end;"), 0);
  ASSERT_EQ(run("pset gapMode=newState;"), 0);
  EXPECT_EQ(dataOptions.gapMode, 1);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(pd()->stateCounts[1], 4);
}

} // namespace
