// Maps between free and bounded parameter values.
#include "core/parameter_transforms.h"

#include <cmath>

#include "core/special_functions.h"

// Every free y lands between low and high, with y = 0 at the midpoint: low 2 and high 6 give 2 + 4
// / (1 + 1) = 4.
double logisticTransform(double y, double low, double high) {
  return low + (high - low) / (1.0 + expClamped(-y));
}

double logitTransform(double v, double low, double high) {
  return -logFloored((high - low) / std::fmax(v - low, 0.0) - 1.0);
}

double expTransform(double y, double offset) { return expClamped(y) + offset; }

double logTransform(double v, double offset) { return logFloored(v - offset); }

double sinSquaredTransform(double y, double low, double high) {
  double s = std::sin(y);
  return low + (high - low) * s * s;
}

// Rounding can push the ratio just outside 0..1; the clamps keep sqrt and asin defined. The result
// lies in 0..pi/2.
double arcsinSqrtTransform(double v, double low, double high) {
  return std::asin(std::fmin(std::sqrt(std::fmax((v - low) / (high - low), 0.0)), 1.0));
}
