// Brent's one-dimensional minimiser, the bracketing search, and the interrupt poll
// shared by all minimisers.
#include "core/line_minimizers.h"

#include <cmath>
#include <utility>

#include "core/run_state.h"

// Finds a minimum of a function of one variable without derivatives. minimizeLine first runs
// bracketMinimum, which steps downhill until the function stops falling, then narrows that
// interval with brentLocalMin; localMin runs the second stage alone. Objective evaluations are
// followed by a poll of the interrupt flag before the search goes on, and an interruption unwinds
// through a flag or a status rather than through the value.
bool minimizerInterrupted() {
  int flag = isInterruptPending();
  if (flag < 0) return true;
  if (flag > 0) return confirmStopSearch();
  return false;
}

namespace {

double evaluateAt(MinimizerObjective objective, void *data, double x) {
  return objective(&x, data);
}

// localmin proper; *interrupted tells an interruption from a result.
double brentLocalMin(MinimizerObjective objective, void *data, double *xmin, double a, double b,
                     double relTol, double absTol, bool *interrupted) {
  // The golden section fraction (3 - sqrt 5) / 2: on [0, 1] the first point is about 0.382.
  constexpr double c = 0.3819660113;
  double eps = relTol == 0.0 ? 1.4901161193847656e-08 : relTol;
  double t = absTol == 0.0 ? 1e-10 : absTol;
  *interrupted = false;
  if (a > b) std::swap(a, b);

  // x is the best point so far, w the second best and v the previous w; all three start together,
  // so the first step cannot be a parabola.
  double x = a + c * (b - a), w = x, v = x;
  double fx = evaluateAt(objective, data, x);
  if (minimizerInterrupted()) {
    *interrupted = true;
    return 0.0;
  }
  double fw = fx, fv = fx, d = 0.0, e = 0.0;
  for (int iteration = 0; iteration < 50; iteration++) {
    double m = 0.5 * (a + b);
    double tol = eps * std::fabs(x) + t, t2 = 2.0 * tol;
    // Equivalent to asking that the farther end of [a, b] lie within 2 tol of x.
    if (std::fabs(x - m) <= t2 - 0.5 * (b - a)) break;
    bool golden = true;
    // e is the step before last; a parabola is tried only while those steps are still larger than
    // the tolerance.
    if (std::fabs(e) > tol) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      // Moves the sign into p so that q is not negative and the tests below can multiply by q
      // instead of dividing.
      if (q > 0.0)
        p = -p;
      else
        q = -q;
      r = e;
      e = d;
      // The parabola's step p/q must be under half the step before last and land inside (a, b).
      // With q zero the first test fails, so there is no division by zero.
      if (std::fabs(p) < std::fabs(0.5 * q * r) && p > q * (a - x) && p < q * (b - x)) {
        d = p / q;
        double u = x + d;
        if (u - a < t2 || b - u < t2) d = x < m ? tol : -tol;
        golden = false;
      }
    }
    if (golden) {
      // Golden step into the larger part of the interval; e is that part's signed length.
      e = (x < m ? b : a) - x;
      d = c * e;
    }
    // Never evaluates closer than tol to x, where the values would differ by little but rounding.
    double u = std::fabs(d) >= tol ? x + d : (d > 0.0 ? x + tol : x - tol);
    double fu = evaluateAt(objective, data, u);
    if (minimizerInterrupted()) {
      *interrupted = true;
      return 0.0;
    }
    // The old x becomes an end of the interval on the side away from u. Ties also move x to u.
    if (fu <= fx) {
      if (u < x)
        b = x;
      else
        a = x;
      v = w, fv = fw;
      w = x, fw = fx;
      x = u, fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w, fv = fw;
        w = u, fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u, fv = fu;
      }
    }
  }
  *xmin = x;
  return fx;
}

// The search may run leftwards, so its outer points can arrive in descending order.
LineBracket orderedBracket(double p, double q) {
  LineBracket r{};
  r.low = std::fmin(p, q);
  r.high = std::fmax(p, q);
  r.status = kBracketFound;
  return r;
}

LineBracket interruptedBracket() {
  LineBracket r{};
  r.status = kBracketInterrupted;
  return r;
}

}  // namespace

double localMin(MinimizerObjective objective, void *data, double *xmin, double a, double b,
                double relTol, double absTol) {
  bool interrupted;
  // The flag is dropped here; minimizeLine calls brentLocalMin directly because it needs it.
  return brentLocalMin(objective, data, xmin, a, b, relTol, absTol, &interrupted);
}

LineBracket bracketMinimum(MinimizerObjective objective, void *data, double x0, double x1,
                           double expansionLimit) {
  constexpr double g = 1.618033988;
  double limit = expansionLimit == 0.0 ? 100.0 : expansionLimit;

  double a = x0, b = x1;
  double fa = evaluateAt(objective, data, a);
  if (minimizerInterrupted()) return interruptedBracket();
  double fb = evaluateAt(objective, data, b);
  if (minimizerInterrupted()) return interruptedBracket();
  if (fa < fb) {  // search downhill, from a towards b
    std::swap(a, b);
    std::swap(fa, fb);
  }
  // From here a, b, c run in one direction with f(b) not above f(a); the loop ends once f(c) is
  // not below f(b), so b lies inside the bracket.
  double c = b + g * (b - a);
  double fc = evaluateAt(objective, data, c);
  if (minimizerInterrupted()) return interruptedBracket();

  for (int step = 0; fb > fc; step++) {
    if (step >= kMaxBracketSteps) {
      LineBracket r = orderedBracket(a, c);
      r.status = kBracketStepLimit;
      r.best = c;
      r.bestValue = fc;
      return r;
    }
    double r = (b - a) * (fb - fc);
    double q = (b - c) * (fb - fa);
    double u, fu;
    // A vanishing denominator means the three points fit no usable parabola, so the step is a
    // golden extension.
    if (std::fabs(r - q) <= 1e-37) {
      if (c > b) {
        fc = evaluateAt(objective, data, c);
        if (minimizerInterrupted()) return interruptedBracket();
      }
      u = c + g * (c - b);
      fu = evaluateAt(objective, data, u);
    } else {
      // Vertex of the parabola through a, b, c. For (x - 3)^2 from 0 and 1, c is 2.618 and u is 3;
      // the next extension, 3.618, is higher, giving the bracket [2.618, 3.618].
      u = b - ((b - a) * r - (b - c) * q) / (2.0 * (r - q));
      double ulim = b + limit * (c - b);
      // Vertex between b and c: lower than c, it brackets within (b, c); higher than b, it closes
      // the bracket at u; otherwise it is of no use and c is extended.
      if ((b - u) * (u - c) > 0.0) {
        fu = evaluateAt(objective, data, u);
        if (minimizerInterrupted()) return interruptedBracket();
        if (fu < fc) return orderedBracket(b, c);
        if (fu > fb) return orderedBracket(a, u);
        u = c + g * (c - b);
        fu = evaluateAt(objective, data, u);
      } else if ((c - u) * (u - ulim) > 0.0) {
        fu = evaluateAt(objective, data, u);
        if (minimizerInterrupted()) return interruptedBracket();
        if (fu < fc) {
          b = c, c = u, u = c + g * (c - b);
          fb = fc, fc = fu, fu = evaluateAt(objective, data, u);
        }
      } else if ((u - ulim) * (ulim - c) >= 0.0) {
        u = ulim;
        fu = evaluateAt(objective, data, u);
      } else {
        u = c + g * (c - b);
        fu = evaluateAt(objective, data, u);
      }
    }
    if (minimizerInterrupted()) return interruptedBracket();
    a = b, b = c, c = u;
    fa = fb, fb = fc, fc = fu;
  }
  return orderedBracket(a, c);
}

double minimizeLine(MinimizerObjective objective, void *data, double *xmin, double x0, double x1,
                    double relTol, double absTol, double expansionLimit, int *status) {
  LineBracket bracket = bracketMinimum(objective, data, x0, x1, expansionLimit);
  if (status) *status = bracket.status;
  // A flag still nonzero here ends the call without asking the user, unlike the poll, which asks
  // when it is positive.
  if (bracket.status == kBracketInterrupted || isInterruptPending()) {
    if (status) *status = kBracketInterrupted;
    return kMinimizerInterrupted;
  }
  // The function was still falling at the last point, so there is no interval to refine.
  if (bracket.status == kBracketStepLimit) {
    *xmin = bracket.best;
    return bracket.bestValue;
  }
  bool interrupted;
  double value =
      brentLocalMin(objective, data, xmin, bracket.low, bracket.high, relTol, absTol, &interrupted);
  if (interrupted) {
    if (status) *status = kBracketInterrupted;
    return kMinimizerInterrupted;
  }
  return value;
}
