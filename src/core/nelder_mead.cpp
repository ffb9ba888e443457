// Nelder-Mead downhill-simplex minimiser with restarts, evaluation limits, an optional
// ordered shrink and a two-level trace.
#include "core/nelder_mead.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/linear_algebra.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/row_matrix.h"
#include "core/sorting.h"

namespace {

// Thrown after the interrupt poll (never through the objective) to leave the cycle at
// once; caught in runNelderMead.
struct NelderMeadInterrupted {};

// The interrupt is polled once the objective has returned, so an interrupted call loses its value
// and is not counted. The objective gets the vertex storage itself, without its const.
double evaluate(NelderMeadState *s, const double *point) {
  double value = s->objective(const_cast<double *>(point), s->data);
  if (minimizerInterrupted()) throw NelderMeadInterrupted{};
  s->evaluations++;
  return value;
}

void copyPoint(double *to, const double *from, uint32_t n) {
  std::memcpy(to, from, sizeof(double) * n);
}

double distance(const double *a, const double *b, uint32_t n) {
  double s = 0.0;
  for (uint32_t j = 0; j < n; j++) s += (a[j] - b[j]) * (a[j] - b[j]);
  return std::sqrt(s);
}

// Vertex 0 stays at the start and vertex i moves along coordinate i-1 only. With start (1, 2), no
// steps array and both factors at 1, the vertices are (1, 2), (2, 2) and (1, 3).
void buildStepSimplex(NelderMeadState *s, const double *start) {
  for (uint32_t i = 0; i <= s->n; i++) copyPoint(s->simplex[i], start, s->n);
  for (uint32_t i = 1; i <= s->n; i++)
    s->simplex[i][i - 1] += s->stepFactor * (s->steps ? s->steps[i - 1] : s->defaultStep);
}

// Each coordinate is stretched by 5 percent, so 2 becomes 2.1. A zero would not move under a
// factor and would leave the simplex flat in that direction, hence the fixed offset.
void buildPerturbedSimplex(NelderMeadState *s, const double *start) {
  for (uint32_t i = 0; i <= s->n; i++) copyPoint(s->simplex[i], start, s->n);
  for (uint32_t i = 1; i <= s->n; i++) {
    double &c = s->simplex[i][i - 1];
    c = c == 0.0 ? 7.5e-4 : c * 1.05;
  }
}

// One step length serves all coordinates: start (3, -4) with factor 1 gives step 4 and the
// vertices (3, -4), (7, -4) and (3, 0). An all-zero start uses a step of 1 so that the vertices
// stay distinct.
void buildScaledSimplex(NelderMeadState *s, const double *start) {
  double largest = maxAbsValue(start, s->n);
  double step = largest == 0.0 ? 1.0 : largest;
  for (uint32_t i = 0; i <= s->n; i++) copyPoint(s->simplex[i], start, s->n);
  for (uint32_t i = 1; i <= s->n; i++) s->simplex[i][i - 1] += s->scaleFactor * step;
}

// The first vertex of lowest value and the last of highest value.
void findBestAndWorst(NelderMeadState *s) {
  // The strict and non-strict comparisons keep the two indices apart on ties: values 5, 5, 5 give
  // best 0 and worst 2.
  s->best = 0;
  s->worst = 0;
  for (uint32_t i = 1; i <= s->n; i++) {
    if (s->values[i] < s->values[s->best]) s->best = i;
    if (s->values[i] >= s->values[s->worst]) s->worst = i;
  }
}

void printPoint(const double *p, uint32_t n) {
  for (uint32_t j = 0; j < n; j++) printHooks.print("%14.8f", p[j]);
}

void printSimplex(const NelderMeadState *s) {
  // The value n+1 means none found yet; it stays so for n = 1, and then no row gets the "s" mark.
  uint32_t second = s->n + 1;  // highest-valued vertex other than the best and the worst
  for (uint32_t i = 0; i <= s->n; i++) {
    if (i == s->best || i == s->worst) continue;
    if (second > s->n || s->values[i] >= s->values[second]) second = i;
  }
  for (uint32_t i = 0; i <= s->n; i++) {
    printHooks.print("    %4d |", int(i));
    printPoint(s->simplex[i], s->n);
    printHooks.print(" |  %#.18g", s->values[i]);
    if (i == s->best) printHooks.print(" b");
    if (i == second) printHooks.print(" s");
    if (i == s->worst) printHooks.print(" w");
    printHooks.print("\n");
  }
}

// Needs only n distances, so the stopping test can afford it in every iteration; simplexDiameter
// compares all pairs and serves the trace.
double largestDistanceFromBest(const NelderMeadState *s) {
  double m = 0.0;
  for (uint32_t i = 0; i <= s->n; i++)
    if (i != s->best) m = std::max(m, distance(s->simplex[i], s->simplex[s->best], s->n));
  return m;
}

double simplexDiameter(const NelderMeadState *s) {
  double m = 0.0;
  for (uint32_t i = 0; i <= s->n; i++)
    for (uint32_t j = i + 1; j <= s->n; j++)
      m = std::max(m, distance(s->simplex[i], s->simplex[j], s->n));
  return m;
}

// Product of the edge lengths at the best vertex. The report multiplies it by mu to follow the
// simplex volume through the moves.
double initialDeterminant(const NelderMeadState *s) {
  double product = 1.0;
  for (uint32_t i = 0; i <= s->n; i++)
    if (i != s->best) product *= distance(s->simplex[i], s->simplex[s->best], s->n);
  return product;
}

void trialPoint(const NelderMeadState *s, double a, double *out) {
  const double *w = s->simplex[s->worst];
  for (uint32_t j = 0; j < s->n; j++) out[j] = s->centroid[j] + a * (s->centroid[j] - w[j]);
}

// Overwrites the worst vertex and keeps best current. The worst index still names the replaced
// slot afterwards, so iterate has to search for the new worst before the next move.
void replaceWorst(NelderMeadState *s, const double *point, double value, double coefficient,
                  const char *move) {
  s->mu *= coefficient;
  copyPoint(s->simplex[s->worst], point, s->n);
  s->values[s->worst] = value;
  if (value < s->values[s->best]) s->best = s->worst;
  if (s->verbosity >= 1) printHooks.print("replacing point %d with %s\n", int(s->worst), move);
}

// Puts larger values first, so the ordered shrink begins with the worst vertex.
int decreasingDoubles(const void *a, const void *b, void *) {
  double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
  return x > y ? -1 : x < y ? 1 : 0;
}

// Pulls the vertices halfway towards the best one and evaluates them again. The ordered form goes
// from the highest value down and may stop early: with values 1, 9, 5, if the vertex of value 9
// comes back with 7, the vertex of value 5 is left where it is.
void shrink(NelderMeadState *s) {
  if (s->verbosity >= 2) printHooks.print("shrinking simplex...\n");
  uint32_t n = s->n, best = s->best;
  double worstBefore = s->values[s->worst];
  uint32_t count = n + 1;
  uint32_t *order = s->orderedShrink && s->order ? s->order : nullptr;
  // The order must be fixed before the loop, which overwrites the values it is sorted by.
  if (order) {
    sortIndices(s->values, count, sizeof(double), decreasingDoubles, 0, order, nullptr);
  }
  // The improved index is kept apart from best, because every vertex must contract towards the
  // same point even when a moved one turns out lower.
  uint32_t newBest = best;
  for (uint32_t r = 0; r < count; r++) {
    uint32_t i = order ? order[r] : r;
    if (i == best) continue;
    for (uint32_t j = 0; j < n; j++)
      s->simplex[i][j] = s->simplex[best][j] + 0.5 * (s->simplex[i][j] - s->simplex[best][j]);
    s->values[i] = evaluate(s, s->simplex[i]);
    // Halving one edge halves the volume, so the factor is applied per moved vertex; a full shrink
    // scales mu by 0.5 to the power n.
    s->mu *= 0.5;
    if (s->values[i] < s->values[newBest]) newBest = i;
    // Tested after newBest is updated, so the vertex that ends the loop can still become the best.
    if (order && s->values[i] < worstBefore) break;
  }
  s->best = newBest;
}

void printStoppingReport(const NelderMeadState *s, bool ftolRule, double fw0) {
  double diameter = largestDistanceFromBest(s);
  double woods = diameter / std::max(1.0, vectorNorm(s->simplex[s->best], s->n));
  printHooks.print("\nChecking stopping rule(s):\n");
  printHooks.print("    nFxnEvals        = %u (max = %u)\n", s->evaluations, s->maxEvaluations);
  printHooks.print("    mu               = %.10g\n", s->mu);
  printHooks.print("    det              = %.10g\n", s->mu * s->initialDet);
  printHooks.print("    simplex diameter = %.10g\n", simplexDiameter(s));
  printHooks.print("    approx diameter  = %.10g\n", diameter);
  printHooks.print("    Woods criterion  = %.10g (xtol=%g)\n", woods, s->xtol);
  if (ftolRule) {
    double yw = s->values[s->worst];
    printHooks.print("    y[w]             = %.10g\n", yw);
    printHooks.print("    f_w              = %.10g\n", fw0);
    printHooks.print("    |y[w] - f_w)|    = %.10g (ftol=%g)\n\n", std::fabs(yw - fw0), s->ftol);
  }
}

// One simplex iteration; returns true when the cycle's stopping rule holds.
bool iterate(NelderMeadState *s, uint32_t k) {
  uint32_t n = s->n;
  if (s->verbosity >= 1) printHooks.print("\n---------- iter %d (k=%d)\n\n", int(s->iterations), int(k));
  // Kept from before the move, since the ftol rule compares the worst values of two successive
  // simplexes.
  double fw0 = s->values[s->worst];
  // The centroid leaves out the worst vertex: coordinates 1, 3 and 8 with 8 the worst give (12 -
  // 8) / 2 = 2.
  for (uint32_t j = 0; j < n; j++) {
    double sum = 0.0;
    for (uint32_t i = 0; i <= n; i++) sum += s->simplex[i][j];
    s->centroid[j] = (sum - s->simplex[s->worst][j]) / n;
  }
  trialPoint(s, 1.0, s->trial1);
  double fr = evaluate(s, s->trial1);
  // Counts the vertices strictly above the reflected value. At least two means that the reflected
  // point will not be the new worst. For values 1, 5, 9 a result of 4 beats two and is accepted,
  // while 7 beats only one and leads to a contraction.
  int beaten = 0;
  for (uint32_t i = 0; i <= n; i++)
    if (s->values[i] > fr) beaten++;
  if (s->verbosity >= 2) {
    printHooks.print("\ncentroid C =");
    printPoint(s->centroid, n);
    printHooks.print("\nreflection v_r -->");
    printPoint(s->trial1, n);
    printHooks.print(": f_r=%.12g, nPointsBeaten=%d\n", fr, beaten);
  }

  bool shrunk = false;
  if (fr < s->values[s->best]) {
    trialPoint(s, 2.0, s->trial2);
    double fe = evaluate(s, s->trial2);
    if (s->verbosity >= 2) {
      printHooks.print("f_r < f_b: expansion v_e -->");
      printPoint(s->trial2, n);
      printHooks.print("\nf_e = %.12g\n", fe);
    }
    // The expansion must beat the reflection, not merely the old best; otherwise the reflected
    // point, already a new best, is taken.
    if (fe < fr)
      replaceWorst(s, s->trial2, fe, 2.0, "expansion");
    else
      replaceWorst(s, s->trial1, fr, 1.0, "reflection");
  } else if (beaten >= 2) {
    replaceWorst(s, s->trial1, fr, 1.0, "reflection");
  } else {
    // A reflection that beats the worst vertex contracts on its own side of the centroid; one that
    // does not contracts on the side of the worst vertex.
    bool outside = fr < s->values[s->worst];
    trialPoint(s, outside ? 0.5 : -0.5, s->trial2);
    double fc = evaluate(s, s->trial2);
    if (s->verbosity >= 2) {
      printHooks.print(outside ? "outside contraction v_oc -->" : "inside contraction v_ic -->");
      printPoint(s->trial2, n);
      printHooks.print(outside ? "\nf_oc = %.12g\n" : "\nf_ic = %.12g\n", fc);
    }
    if (fc < s->values[s->worst]) {
      replaceWorst(s, s->trial2, fc, 0.5, outside ? "outside contraction" : "inside contraction");
    } else {
      shrink(s);
      shrunk = true;
    }
  }

  // Ties go to the last index, as in findBestAndWorst. The best index needs no search because
  // replaceWorst and shrink maintain it.
  s->worst = 0;
  for (uint32_t i = 1; i <= n; i++)
    if (s->values[i] >= s->values[s->worst]) s->worst = i;
  s->iterations++;
  // A shrink changes several values at once, so the change in the worst value is not used as a
  // sign of convergence after one.
  bool ftolRule = s->restartRule == 0 && !shrunk;
  if (s->verbosity >= 1) {
    printHooks.print("simplex -->\n");
    printSimplex(s);
  }
  if (s->verbosity >= 2) printStoppingReport(s, ftolRule, fw0);

  // The evaluation limit is tested between iterations only. A single iteration can spend n + 2
  // evaluations (reflection, contraction and a full shrink), so the final count may exceed the
  // limit.
  bool stop = s->evaluations >= s->maxEvaluations;
  if (!stop && ftolRule) stop = std::fabs(s->values[s->worst] - fw0) < s->ftol;
  if (!stop) {
    // The size is relative to the best point's norm when that is above 1 and absolute below it. A
    // distance of 0.005 at norm 100 gives 0.00005, which passes the default xtol of 0.0001.
    double woods = largestDistanceFromBest(s) /
                   std::max(1.0, vectorNorm(s->simplex[s->best], n));
    stop = woods < s->xtol;
  }
  if (stop && s->verbosity >= 1) printHooks.print("\nStopping criterion satisfied at k=%d\n", int(k));
  return stop;
}

// The verifyMinimum test: a step of verifyStep either way along any coordinate must not
// improve the best vertex. A failing step is kept, with its value, so that the vertex
// and its value stay consistent.
bool verifyMinimum(NelderMeadState *s) {
  // Points into the simplex, so the trial steps alter the best vertex itself and no copy is needed
  // to keep an improving one.
  double *b = s->simplex[s->best];
  for (uint32_t j = 0; j < s->n; j++) {
    double original = b[j];
    for (double sign : {1.0, -1.0}) {
      b[j] = original + sign * s->verifyStep;
      double value = evaluate(s, b);
      if (value < s->values[s->best]) {
        s->values[s->best] = value;
        return false;
      }
    }
    // Restores the saved number rather than undoing the step, which could leave a rounding
    // difference.
    b[j] = original;
  }
  return true;
}

}  // namespace

// Allocates the state and its arrays, or returns null with everything released. The failure path
// reads all the array pointers, and several options are not assigned here, so the record has to
// start out zeroed.
NelderMeadState *newNelderMead(void *data, uint32_t n) {
  NelderMeadState *s = allocateArrayOf<NelderMeadState>(1);
  if (!s) return nullptr;
  s->data = data;
  s->n = n;
  s->simplex = allocateMatrixOf<double>(n + 1, n);
  s->trial1 = allocateArrayOf<double>(n);
  s->trial2 = allocateArrayOf<double>(n);
  s->centroid = allocateArrayOf<double>(n);
  s->values = allocateArrayOf<double>(n + 1);
  if (!s->simplex || !s->trial1 || !s->trial2 || !s->centroid || !s->values) {
    freeNelderMead(s);
    return nullptr;
  }
  s->mu = 1.0;
  s->scaleFactor = 1.0;
  s->stepFactor = 1.0;
  s->defaultStep = 1.0;
  s->ftol = 1e-12;
  s->xtol = 0.0001;
  s->verifyStep = 0.0001;
  s->simplexKind = 0;
  s->builder = buildStepSimplex;
  s->maxEvaluations = 100000;
  s->maxIterations = 1000;
  return s;
}

// The steps array and data belong to the caller and are not released. Accepts null and a partly
// built state.
int freeNelderMead(NelderMeadState *s) {
  if (!s) return 0;
  freeMatrixOf(s->simplex);
  freeMemory(s->trial1);
  freeMemory(s->trial2);
  freeMemory(s->centroid);
  freeMemory(s->values);
  freeMemory(s->order);
  freeMemory(s);
  return 0;
}

// Repeats whole cycles until the result is confirmed. The start array is overwritten with each
// restart point, so callers must not expect it back unchanged. The number of restarts has no limit
// of its own; only the evaluation limit bounds it.
int runNelderMead(NelderMeadState *s, MinimizerObjective objective, double *start,
                  double *bestPoint, double *bestValue) {
  uint32_t n = s->n;
  s->objective = objective;
  s->evaluations = s->iterations = s->restarts = 0;
  copyPoint(bestPoint, start, n);
  double bestSoFar = DBL_MAX;
  *bestValue = bestSoFar;
  if (s->verbosity >= 1) printHooks.print("\nStarting Nelder-Mead algorithm\n");
  // The evaluation limit ends the run with the current cycle's best vertex.
  auto endAtLimit = [&]() {
    copyPoint(bestPoint, s->simplex[s->best], n);
    bestSoFar = s->values[s->best];
    *bestValue = bestSoFar;
    if (s->verbosity >= 1)
      printHooks.print("\nNumber of function evaluations (%d) equals or exceeds the limit of %d\n",
                       int(s->evaluations), int(s->maxEvaluations));
    return -1;
  };
  try {
    for (;;) {
      // Each builder leaves vertex 0 at the start point, so a restarted cycle begins with the
      // previous best among its vertices. All n + 1 vertices are evaluated even if that passes the
      // limit.
      s->builder(s, start);
      for (uint32_t i = 0; i <= n; i++) s->values[i] = evaluate(s, s->simplex[i]);
      findBestAndWorst(s);
      s->mu = 1.0;
      if (s->verbosity >= 1) {
        s->initialDet = initialDeterminant(s);
        printHooks.print("\n---------- %s simplex -->\n", s->restarts == 0 ? "initial" : "restarted");
        printSimplex(s);
      }
      uint32_t k = 0;
      // Here k counts the iterations of this cycle, while s->iterations runs on across restarts.
      while (k < s->maxIterations && s->evaluations < s->maxEvaluations) {
        if (iterate(s, k)) break;
        k++;
      }
      if (k >= s->maxIterations && s->verbosity >= 1)
        printHooks.print("\niteration limit reached for current round\n");

      // Comes before the convergence check, so a run that meets its tolerance exactly at the limit
      // still returns -1.
      if (s->evaluations >= s->maxEvaluations) return endAtLimit();

      if (s->verbosity >= 1) printHooks.print("\nchecking for global convergence:\n");
      bool done;
      if (s->restartRule == 0) {
        done = verifyMinimum(s);
        // The verification spends up to 2n evaluations itself, so the limit has to be tested
        // again.
        if (s->evaluations >= s->maxEvaluations) return endAtLimit();
        if (s->verbosity >= 1)
          printHooks.print("\nverifyMinimum test %s\n", done ? "passed" : "failed; restarting...");
      } else {
        double yb = s->values[s->best];
        // Must precede the update of bestSoFar below. Cycles ending at 3.0, 2.5 and 2.5 restart
        // twice and stop at the third, which brought no improvement; the first cycle never counts
        // as converged.
        done = s->restarts > 0 && !(bestSoFar > yb);
        if (s->verbosity >= 1)
          printHooks.print("  y[b]  = %.10g\n  y_best = %.10g\n%s", yb, bestSoFar,
                           done ? "  converged\n" : "");
      }
      if (s->values[s->best] < bestSoFar) {
        copyPoint(bestPoint, s->simplex[s->best], n);
        bestSoFar = s->values[s->best];
      }
      *bestValue = bestSoFar;
      if (done) return 0;
      s->restarts++;
      // After a failed verification this is the vertex with the improving step already applied.
      copyPoint(start, s->simplex[s->best], n);
    }
  } catch (const NelderMeadInterrupted &) {
    *bestValue = bestSoFar;
    // The outputs describe completed cycles only. An interrupt during the first cycle leaves the
    // start point and DBL_MAX.
    return 2;
  }
}

// The steps pointer is kept, not copied: its n entries must stay valid for as long as this simplex
// kind is in use. With null, defaultStep applies to every coordinate.
void setNelderMeadStepSimplex(NelderMeadState *s, const double *steps, double defaultStep,
                              double stepFactor) {
  s->steps = steps;
  s->defaultStep = defaultStep;
  s->stepFactor = stepFactor;
  s->simplexKind = 0;
  s->builder = buildStepSimplex;
}

void setNelderMeadPerturbedSimplex(NelderMeadState *s) {
  s->simplexKind = 1;
  s->builder = buildPerturbedSimplex;
}

void setNelderMeadScaledSimplex(NelderMeadState *s, double scaleFactor) {
  s->scaleFactor = scaleFactor;
  s->simplexKind = 2;
  s->builder = buildScaledSimplex;
}

// Any earlier index array is released first, so repeated calls do not leak. The flag is set only
// once the new array exists; on failure the function returns 1 and the plain shrink stays in
// force.
int setNelderMeadOrderedShrink(NelderMeadState *s, bool on) {
  s->order = static_cast<uint32_t *>(freeMemory(s->order));
  s->orderedShrink = 0;
  if (!on) return 0;
  s->order = allocateArrayOf<uint32_t>(s->n + 1);
  if (!s->order) return 1;
  s->orderedShrink = 1;
  return 0;
}

// Rule 1 also turns off the ftol test inside iterate, leaving xtol and the limits to end a cycle.
void setNelderMeadRestartRule(NelderMeadState *s, bool on) { s->restartRule = on ? 1 : 0; }
void setNelderMeadFtol(NelderMeadState *s, double tolerance) { s->ftol = tolerance; }
void setNelderMeadXtol(NelderMeadState *s, double tolerance) { s->xtol = tolerance; }
void setNelderMeadMaxEvaluations(NelderMeadState *s, uint32_t limit) { s->maxEvaluations = limit; }
void setNelderMeadMaxIterations(NelderMeadState *s, uint32_t limit) { s->maxIterations = limit; }
void setNelderMeadVerbosity(NelderMeadState *s, int level) { s->verbosity = level; }
// The counters are reset when a run starts, not when it ends, so they can be read afterwards.
uint32_t nelderMeadEvaluations(const NelderMeadState *s) { return s->evaluations; }
uint32_t nelderMeadRestarts(const NelderMeadState *s) { return s->restarts; }
