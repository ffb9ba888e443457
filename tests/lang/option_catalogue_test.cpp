// Tests of the option catalogue's helpers that need no installed table.
#include "lang/option_catalogue.h"

#include <gtest/gtest.h>

namespace {

TEST(RealVector, FormatsValuesInParentheses) {
  double values[2] = {0.5, 12};
  char buffer[64];
  EXPECT_STREQ(formatRealVector(values, 2, buffer, sizeof buffer), "(0.5 12)");
}

} // namespace
