// The number format of the true-tree branch table: a column takes the fewest decimals that show
// each of its values with six significant digits, capped by the column's limit.
#include "species/simulation_branch_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BranchTableColumns, DecimalsFollowTheValueThatNeedsMost) {
  struct Case {
    std::vector<double> values;
    int maxDecimals;
    std::vector<std::string> expected;
  } cases[] = {
      {{1.2, 0.5, 4.7}, 11, {"1.2", "0.5", "4.7"}},
      {{0.15, 0.1, 0}, 11, {"0.15", "0.10", "0.00"}},
      {{1e6, 2e6}, 11, {"1000000", "2000000"}},
      {{2e-8, 1e-8}, 11, {"0.00000002", "0.00000001"}},
      {{1.0 / 3, 2}, 11, {"0.333333", "2.000000"}},
      {{1.0 / 3, 1234.5678}, 11, {"0.333333", "1234.567800"}},
      {{1.23456e-9, 2}, 7, {"0", "2"}},  // below the limit of local rates: shown as 0
      {{0.024, 0.01}, 11, {"0.024", "0.010"}},
      // Every digit of a huge value (a population size of 1e100), not the first 63.
      {{1e100, 0.5},
       11,
       {"10000000000000000159028911097599180468360808563945281389781327557747838772170381060813469985856815104.0",
        "0.5"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected.front());
    EXPECT_EQ(formatColumnValues(c.values, c.maxDecimals), c.expected);
  }
}

} // namespace
