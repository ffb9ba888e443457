// The counts of trees that showConstr prints: grouped digits, the exponent form from 1e12,
// and the exp() form beyond 1e37.
#include <gtest/gtest.h>

#include <cmath>

#include "search/constraints.h"

namespace {

struct CountCase {
  double count;
  const char *text;
};

TEST(ConstraintTreeCounts, FormatsCountsByTheirSize) {
  const CountCase cases[] = {
      {1, "1"}, {15, "15"}, {999, "999"}, {1000, "1,000"}, {945, "945"}, {135135, "135,135"},
      {1234567, "1,234,567"}, {999999999999.0, "999,999,999,999"}, {1e12, "1.000000e+12"},
  };
  for (const CountCase &c : cases) EXPECT_EQ(formatTreeCount(std::log(c.count)), c.text) << c.count;
  EXPECT_EQ(formatTreeCount(86.0), "exp(86.000000)");
  EXPECT_EQ(formatTreeCount(85.19564844077969), "1.000000e+37");
}

} // namespace
