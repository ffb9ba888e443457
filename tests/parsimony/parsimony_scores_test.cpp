// Tests of parsimony scores: which lengths are valid, comparison within the tolerance of
// weighted lengths, and the printed forms.
#include "parsimony/parsimony_scores.h"

#include <gtest/gtest.h>

namespace {

// A length of 2^31 or more is a whole number and valid; truncating it to 32 bits first (as
// the test once did) would call it negative.
TEST(ParsimonyScores, ValidityAndComparison) {
  setParsimonyScorePrecision(false, 0, 0, 0);
  EXPECT_TRUE(isValidTreeLength(0));
  EXPECT_TRUE(isValidTreeLength(2147483647.0));
  EXPECT_TRUE(isValidTreeLength(3e9));
  EXPECT_TRUE(isValidTreeLength(9e18));
  EXPECT_FALSE(isValidTreeLength(1e37));
  EXPECT_FALSE(isValidTreeLength(-1));
  EXPECT_EQ(compareParsimonyScores(10, 11), -1);
  EXPECT_EQ(compareParsimonyScores(10.0004, 10), 1);
  setParsimonyScorePrecision(true, 0.001, 2, 2);
  EXPECT_EQ(compareParsimonyScores(10.0004, 10), 0);
  EXPECT_EQ(compareParsimonyScores(10.002, 10), 1);
  char text[64];
  EXPECT_STREQ(formatParsimonyScore(12.5, text, sizeof text), "12.50");
  EXPECT_STREQ(formatParsimonyScore(1e37, text, sizeof text), "-");
  EXPECT_STREQ(formatParsimonyScore(9e36, text, sizeof text), "Inf");
  EXPECT_STREQ(formatIntegerScore(2147483647, text, sizeof text), "-");
  setParsimonyScorePrecision(false, 0, 0, 0);
}

} // namespace
