// The counts of trees that showConstr prints: grouped digits, the exponent form from 1e12,
// and the exp() form beyond 1e37; the run settings that converse and loose convexity
// constraints rule out.
#include <gtest/gtest.h>

#include <cmath>

#include "../support/print_capture.h"
#include "search/constraints.h"
#include "search/search_options.h"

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

struct ConverseCase {
  ConstraintRunContext run;
  int kind;           // of the current constraint; -1 none
  int32_t looseness;
  const char *error;  // the error printed, "" none
};

TEST(ConverseConstraintChecks, RefuseWhatConverseAndLooseConvexityCannotDo) {
  const ConverseCase cases[] = {
      {{false, false, true, false}, kConstraintConvexity, 3, ""},
      {{false, true, true, false}, kConstraintMonophyly, 3, ""},
      {{false, true, false, false}, kConstraintMonophyly, 0,
       "error 548: Converse constraints require branch-swapping."},
      {{false, true, true, true}, kConstraintMonophyly, 0,
       "error 549: Converse constraints are not allowed in bootstrap or jackknife analyses."},
      // Branch swapping is checked first.
      {{false, true, false, true}, kConstraintMonophyly, 0,
       "error 548: Converse constraints require branch-swapping."},
      {{false, true, true, false}, kConstraintConvexity, 2,
       "error 568: Convexity constraint with nonzero \"looseness\" parameter is not allowed with converse "
       "constraints."},
      {{true, false, false, false}, kConstraintConvexity, 1,
       "error 568: Convexity constraint with nonzero \"looseness\" parameter is not allowed with T-PTP analysis."},
      {{true, true, true, false}, kConstraintConvexity, 0, ""},
      {{true, true, true, false}, -1, 4, ""},
  };
  const int32_t saved = searchOptions.looseConvex;
  for (const ConverseCase &c : cases) {
    ConstraintDefinition current;
    current.kind = c.kind < 0 ? kConstraintMonophyly : c.kind;
    searchOptions.looseConvex = c.looseness;
    testsupport::PrintCapture capture;
    int rc = checkConverseConstraintOptions(c.run, c.kind < 0 ? nullptr : &current);
    EXPECT_EQ(testsupport::printed, c.error);
    EXPECT_EQ(rc, c.error[0] ? 1 : 0) << c.error;
  }
  searchOptions.looseConvex = saved;
}

} // namespace
