/*
 * Checks the parameter transforms at exactly known points, and checks that each transform followed
 * by its inverse gives back the starting number.
 */
#include "core/parameter_transforms.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ParameterTransforms, KnownValues) {
  EXPECT_EQ(expTransform(0, 0.5), 1.5);
  EXPECT_EQ(logTransform(1.5, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(sinSquaredTransform(M_PI / 4, 0, 2), 1.0);
  EXPECT_DOUBLE_EQ(arcsinSqrtTransform(1, 0, 2), M_PI / 4);
  // At 0 the logistic curve is halfway between its bounds: -3 + (7 - (-3)) / 2 = 2.
  EXPECT_EQ(logisticTransform(0, -3, 7), 2.0);
  EXPECT_EQ(arcsinSqrtTransform(-1, 0, 2), 0.0);           // clamped below
  EXPECT_DOUBLE_EQ(arcsinSqrtTransform(5, 0, 2), M_PI / 2);  // clamped above
}

TEST(ParameterTransforms, InversesRoundTrip) {
  for (double y : {-3.0, -0.2, 0.0, 1.7, 4.0}) {
    EXPECT_NEAR(logitTransform(logisticTransform(y, 0.1, 5), 0.1, 5), y, 1e-12);
    EXPECT_NEAR(logTransform(expTransform(y, 2), 2), y, 1e-12);
  }
  for (double y : {0.1, 0.7, 1.5}) EXPECT_NEAR(arcsinSqrtTransform(sinSquaredTransform(y, 1, 3), 1, 3), y, 1e-12);
}

}  // namespace
