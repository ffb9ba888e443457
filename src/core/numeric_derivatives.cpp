// Bounded finite differences: central, forward or backward quotients whose steps never
// leave the parameter's bounds, and a mixed second derivative.
#include "core/numeric_derivatives.h"

#include <cmath>

namespace {

// The steps that may be taken from x[index] upwards and downwards.
struct Steps {
  // The flags decide whether a step may be used; a distance can be non-zero although its step was
  // rejected.
  bool up = false, down = false;
  double dUp = 0.0, dDown = 0.0;
};

// The step grows with the parameter: for h = 0.001 and k = 1 it is 0.2 at v = 200 and 0.001 at v =
// 0.5. A forward request falls back to a downward step at the upper bound; a backward one never
// goes up.
Steps chooseSteps(int sidedness, double v, double h, double k, double lower, double upper) {
  Steps s;
  double d = std::fmax(1.0, std::fabs(v)) * k * h;
  auto tryUp = [&]() {
    double stepped = v + d;
    // Measures the step as it survives rounding, so the quotient divides by the distance really
    // moved.
    s.dUp = stepped - v;
    s.up = stepped <= upper;
  };
  auto tryDown = [&]() {
    double stepped = v - d;
    s.dDown = v - stepped;
    s.down = stepped >= lower;
  };
  if (sidedness == 0) {
    tryUp();
    tryDown();
  } else if (sidedness > 0) {
    tryUp();
    if (!s.up) tryDown();
  } else {
    tryDown();
  }
  if (s.up || s.down) return s;

  // No full step fits: take half the gap to the bound on the side with more room (only
  // the lower side for a backward difference). With no room at all nothing is allowed.
  double gapUp = sidedness < 0 ? 0.0 : upper - v;
  // With bounds 0 and 0.0001, v = 0.00002 and a full step of 0.001, the gaps are 0.00008 and
  // 0.00002, so the step is 0.00004 upwards.
  double gapDown = v - lower;
  if (gapUp > 0.0 && gapUp >= gapDown) {
    double stepped = v + 0.5 * gapUp;
    s.dUp = stepped - v;
    s.up = s.dUp > 0.0;
  } else if (gapDown > 0.0) {
    double stepped = v - 0.5 * gapDown;
    s.dDown = v - stepped;
    s.down = s.dDown > 0.0;
  }
  return s;
}

// Leaves x[index] changed; the caller must restore it.
double valueAt(double *x, uint32_t index, double value, MinimizerObjective objective, void *data,
               uint32_t *counter) {
  x[index] = value;
  if (counter) (*counter)++;
  return objective(x, data);
}

}  // namespace

// fx must be the objective's value at the unchanged x. Two steps add up to a central quotient: for
// x squared at 3 with steps of 0.1, (0.61 + 0.59) / 0.2 = 6. If no step is possible the result is
// 0.
double boundedDerivatives(int sidedness, double *x, uint32_t index, MinimizerObjective objective,
                          void *data, double *secondDerivative, double lower, double upper,
                          double fx, double eps, uint32_t *counter) {
  const double v = x[index];

  // The cube root balances truncation against rounding error for a central quotient, the square
  // root for a one-sided one.
  double h = sidedness == 0 ? std::cbrt(eps) : std::sqrt(eps);
  Steps s = chooseSteps(sidedness, v, h, 1.0, lower, upper);
  double numerator = 0.0, denominator = 0.0;
  if (s.up) {
    numerator += valueAt(x, index, v + s.dUp, objective, data, counter) - fx;
    denominator += s.dUp;
  }
  if (s.down) {
    numerator += fx - valueAt(x, index, v - s.dDown, objective, data, counter);
    denominator += s.dDown;
  }
  double first = denominator > 0.0 ? numerator / denominator : 0.0;

  if (secondDerivative) {
    h = std::sqrt(std::sqrt(eps));
    // One-sided steps are doubled because the formula below also samples their midpoint.
    s = chooseSteps(sidedness, v, h, sidedness != 0 ? 2.0 : 1.0, lower, upper);
    double second = 0.0;
    if (s.up && s.down) {
      double fUp = valueAt(x, index, v + s.dUp, objective, data, counter);
      double fDown = valueAt(x, index, v - s.dDown, objective, data, counter);
      second = (fUp - fx) / (s.dUp * s.dUp) - (fx - fDown) / (s.dDown * s.dDown);
    } else if (s.up || s.down) {
      // For x squared at 3 and a step of 0.2: (10.24 - 2 * 9.61 + 9) / 0.01 = 2. Squaring removes
      // the sign of a downward step.
      double step = s.up ? s.dUp : -s.dDown;
      double fFull = valueAt(x, index, v + step, objective, data, counter);
      double fHalf = valueAt(x, index, v + 0.5 * step, objective, data, counter);
      double half = 0.5 * step;
      second = (fFull - 2.0 * fHalf + fx) / (half * half);
    }
    *secondDerivative = second;
  }
  x[index] = v;
  return first;
}

// Works on the workspace's own x, which is back to its old value on return.
double numericDerivativeInBounds(LbfgsbWorkspace *ws, uint32_t index, MinimizerObjective objective,
                                 int sidedness, void *data, double fx) {
  return boundedDerivatives(sidedness, ws->x, index, objective, data, nullptr, ws->lower[index],
                            ws->upper[index], fx, ws->eps, &ws->derivativeEvaluations);
}

// Applies no bounds, and i and j must differ. For x * y at (2, 3) with d = 0.1: (6.51 - 6.09 -
// 5.89 + 5.51) / 0.04 = 1.
double mixedSecondDerivative(double *x, uint32_t i, uint32_t j, MinimizerObjective objective,
                             void *data, uint32_t *counter, double eps) {
  const double xi = x[i], xj = x[j];
  double d = std::fmax(1.0, std::fmax(std::fabs(xi), std::fabs(xj))) * std::sqrt(std::sqrt(eps));
  auto at = [&](double si, double sj) {
    x[i] = xi + si * d;
    x[j] = xj + sj * d;
    return objective(x, data);
  };
  double fpp = at(1, 1), fpm = at(1, -1), fmm = at(-1, -1), fmp = at(-1, 1);
  x[i] = xi;
  x[j] = xj;
  if (counter) *counter += 4;
  return (fpp - fpm - fmp + fmm) / (4.0 * d * d);
}
