// The patternFreq command: one row per distinct column of the compact matrix with the count
// and frequency of its included characters, weighted columns only for non-integer weights.
#include <gtest/gtest.h>

#include <string>

#include "data/data_block_fixture.h"
#include "likelihood/likelihood_commands.h"

namespace {

class PatternFreqCommandTest : public testing_support::DataBlockFixture {
 protected:
  int runPatternFreq() {
    return run(";", patternFreqCommand);
  }
};

constexpr const char *kMatrix =
    "dimensions ntax=3 nchar=5; format datatype=dna missing=? gap=-; matrix "
    "a AAC-A b AAGTA c CCGTC; end;";

TEST_F(PatternFreqCommandTest, CountsIncludedCharactersOfEachDistinctColumn) {
  read(kMatrix, 1);
  ds()->charStatus[4] |= kCharExcluded;
  ASSERT_EQ(runPatternFreq(), 0) << testing_support::captured().lastMessage;
  // Columns AAC (characters 1, 2 and 5 of which 5 is excluded), CGG and -TT.
  EXPECT_TRUE(printedHas("\nCharacter (site) pattern frequencies:\n\n"));
  EXPECT_TRUE(printedHas("     index    pattern     count     frequency            wt wtd_frequency\n"));
  EXPECT_TRUE(printedHas("    AAC             2    0.50000000\n"));
  EXPECT_TRUE(printedHas("    CGG             1    0.25000000\n"));
  EXPECT_TRUE(printedHas("    -TT             1    0.25000000\n"));
  EXPECT_TRUE(printedHas("    totals                    4    1.00000000             -    1.00000000\n"));
}

TEST_F(PatternFreqCommandTest, NonIntegerWeightsAddTheWeightedColumns) {
  read(kMatrix, 1);
  ds()->weights[2].weight = 0.5f;
  ASSERT_EQ(runPatternFreq(), 0) << testing_support::captured().lastMessage;
  // Weights: AAC 3, CGG 0.5, -TT 1 of a total of 4.5.
  EXPECT_TRUE(printedHas("         0    AAC             3    0.60000000    3.00000000    0.66666667\n"));
  EXPECT_TRUE(printedHas("         1    CGG             1    0.20000000    0.50000000    0.11111111\n"));
  EXPECT_TRUE(printedHas("    totals                    5    1.00000000             -    1.00000000\n"));
}

TEST_F(PatternFreqCommandTest, FullStorageIsRefused) {
  read(kMatrix, 0);
  EXPECT_EQ(runPatternFreq(), 1);
  EXPECT_NE(testing_support::captured().lastMessage.find("command currently requires compact data storage, but this has been suppressed."),
            std::string::npos);
}

} // namespace
