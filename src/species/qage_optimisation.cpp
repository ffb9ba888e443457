// Estimation of a species tree's node ages and theta by qAge: the choice of theta by the
// composite likelihood of the moment estimates (loose bracket, golden section, Brent), then the
// minimisation of the composite objective by L-BFGS-B, Praxis or Nelder-Mead from the moments.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "core/lbfgsb_driver.h"
#include "core/line_minimizers.h"
#include "core/nelder_mead.h"
#include "core/numeric_derivatives.h"
#include "core/print_hooks.h"
#include "core/praxis.h"
#include "core/run_state.h"
#include "species/node_listing.h"
#include "species/qage_model.h"
#include "trees/tree.h"

namespace {

// Theta is per-site; a bracket that stays feasible past this value is closed here (uniform
// pattern frequencies are feasible at every theta).
constexpr double kThetaCeiling = 10.0;
// Halving a user's theta in search of feasible starting ages stops here.
constexpr double kThetaFloor = 1e-10;
constexpr int kColumnWidth = 12;

// Progress rows (dbout 1 or more).
void printProgressHeading(const QAgeState *state) {
  const QAgeSettings &s = state->settings;
  if (s.dbout < 1) return;
  std::string rule;
  int width = 8;
  printHooks.print("%6s  ", "iter");
  const bool quartetRows = s.dbout >= 4 && state->tips > 4;
  if (quartetRows) {
    printHooks.print("%16s", "quartet   ");
    width += 16;
  }
  if (s.estimateTheta) {
    printHooks.print("%*s", kColumnWidth, "theta");
    width += kColumnWidth;
  }
  char label[32];
  for (const TreeNode *p : state->internals) {
    std::snprintf(label, sizeof label, "%s_%u", "t", getNodeDisplayNumber(p, state->tree));
    printHooks.print("%*s", kColumnWidth, label);
    width += kColumnWidth;
  }
  if (state->tips == 4 || s.dbout >= 4) {
    printHooks.print("%16s", "-ln L");
    width += 16;
  }
  if (state->tips > 4) {
    printHooks.print("%16s", "-ln comp L");
    width += 16;
  }
  if (s.thetaPrior || s.rootPrior) {
    printHooks.print("%16s", "-ln f");
    width += 16;
  }
  printHooks.print("\n%s\n", std::string(static_cast<size_t>(width), '-').c_str());
}

void printValue(double value, int width) {
  if (value >= DBL_MAX)
    printHooks.print("%*s", width, "(infeasible)");
  else
    printHooks.print("%*.*f", width, 6, value);
}

void printProgressRow(QAgeState *state, const std::vector<double> &ages, double sum, double objective) {
  const QAgeSettings &s = state->settings;
  if (s.dbout < 1) return;
  // "-" before the first counted evaluation; blanks while the count stands (an infeasible theta).
  if (state->iterations == 0)
    printHooks.print("%6s  ", "-");
  else if (state->iterations == state->printedIteration)
    printHooks.print("%6s  ", "");
  else
    printHooks.print("%6u  ", state->iterations);
  state->printedIteration = state->iterations;
  const bool quartetRows = s.dbout >= 4 && state->tips > 4;
  if (quartetRows) printHooks.print("%16s", "");
  if (s.estimateTheta) printHooks.print("%*.7g", kColumnWidth, state->theta);
  for (double a : ages) printHooks.print("%*.7g", kColumnWidth, a);
  // The total's row: the quartet column of -ln L is the quartets' own.
  if (state->tips == 4)
    printValue(sum, 16);
  else if (quartetRows)
    printHooks.print("%16s", "-");
  if (state->tips > 4) printValue(sum, 16);
  if (s.thetaPrior || s.rootPrior) printValue(objective, 16);
  printHooks.print("\n");
}

} // namespace

void printQAgeQuartetRow(const QAgeState *state, const uint32_t lineage[4], const int32_t node[3], const double age[3],
                         double term) {
  const QAgeSettings &s = state->settings;
  printHooks.print("%6s  %4u%4u%4u%4u", "", lineage[0] + 1, lineage[1] + 1, lineage[2] + 1, lineage[3] + 1);
  if (s.estimateTheta) printHooks.print("%*.7g", kColumnWidth, state->theta);
  for (size_t i = 0; i < state->internals.size(); i++) {
    int k = 0;
    while (k < 3 && node[k] != static_cast<int32_t>(i)) k++;
    if (k < 3)
      printHooks.print("%*.7g", kColumnWidth, age[k]);
    else
      printHooks.print("%*s", kColumnWidth, "-");
  }
  printValue(term, 16);
  printHooks.print("%16s", "-");
  if (s.thetaPrior || s.rootPrior) printHooks.print("%16s", "-");
  printHooks.print("\n");
}

namespace {

// The objective of the theta search: the moment estimates at theta scored by their composite
// likelihood, adjusted by the priors.
double thetaObjective(double *theta, void *data) {
  auto *state = static_cast<QAgeState *>(data);
  state->momentsOnly = false;
  bool feasible = runQAgeMomentsWalk(state, *theta);
  if (state->interrupted) return DBL_MAX;
  double value = DBL_MAX;
  if (feasible) {
    state->thetaEvaluations++;
    value = state->sum >= DBL_MAX ? DBL_MAX : state->sum - qAgeLogPrior(state, *theta, state->meanAge[0]);
  } else {
    state->sum = -1;
  }
  printProgressRow(state, state->meanAge, feasible ? state->sum : DBL_MAX, value);
  return value;
}

bool momentsFeasibleAt(QAgeState *state, double theta) {
  state->momentsOnly = true;
  bool feasible = runQAgeMomentsWalk(state, theta);
  state->momentsOnly = false;
  return feasible;
}

// A gradient under the columns of the progress heading: theta's entry (the last parameter)
// first when theta is estimated, then the nodes' in parameter order.
void printGradientRow(const QAgeState *state, const double *gradient, const char *kind) {
  const QAgeSettings &s = state->settings;
  const size_t nodes = state->internals.size();
  printHooks.print("%6s  %*s", "", s.dbout >= 4 && state->tips > 4 ? 16 : 0, "");
  if (s.estimateTheta) printHooks.print("%*.6g", kColumnWidth, gradient[nodes]);
  for (size_t i = 0; i < nodes; i++) printHooks.print("%*.6g", kColumnWidth, gradient[i]);
  printHooks.print("  gradient (%s)\n", kind);
}

struct LbfgsData {
  QAgeState *state;
  LbfgsbWorkspace *ws;
};

double lbfgsObjective(uint32_t n, LbfgsbWorkspace *ws, void *data) {
  auto *state = static_cast<QAgeState *>(data);
  const QAgeSettings &s = state->settings;
  state->iterations++;
  double f = qAgeObjective(ws->x, state);
  double sum = state->sum;
  printProgressRow(state, state->age, sum, f);
  if (state->interrupted) return f;
  if (s.analyticGradient) qAgeAnalyticGradient(state, ws->x, ws->gradient);
  if (s.numericGradient) {
    int dbout = state->settings.dbout;
    state->settings.dbout = 0;
    state->inNumericalDerivative = true;
    std::vector<double> numeric(n);
    for (uint32_t i = 0; i < n && !state->interrupted; i++)
      numeric[i] = numericDerivativeInBounds(ws, i, qAgeObjective, s.centralDifferences ? 0 : 1, state, f);
    state->inNumericalDerivative = false;
    state->settings.dbout = dbout;
    if (dbout >= 2 && s.analyticGradient)
      printGradientRow(state, numeric.data(), s.centralDifferences ? "central diff" : "forward diff");
    if (!s.analyticGradient) std::copy(numeric.begin(), numeric.end(), ws->gradient);
    installQAgeParameters(state, ws->x);
    state->sum = sum;
  }
  if (s.dbout >= 2)
    printGradientRow(state, ws->gradient, s.analyticGradient     ? "analytical"
                                          : s.centralDifferences ? "central diff"
                                                                 : "forward diff");
  return f;
}

double derivativeFreeObjective(double *values, void *data) {
  auto *state = static_cast<QAgeState *>(data);
  state->iterations++;
  double f = qAgeObjective(values, state);
  printProgressRow(state, state->age, state->sum, f);
  return f;
}

// Minimises from the starting vector; the best vector is left in state->parameters. 0, or 2
// when interrupted, 1 when memory ran out.
int minimizeObjective(QAgeState *state, double *best) {
  const QAgeSettings &s = state->settings;
  std::vector<double> &x = state->parameters;
  const uint32_t n = static_cast<uint32_t>(x.size());
  const uint32_t nodes = static_cast<uint32_t>(state->internals.size());
  *best = DBL_MAX;
  switch (s.optimizer) {
  case QAgeOptimizer::Lbfgs: {
    LbfgsbWorkspace *ws = newLbfgsbWorkspace(x.data(), n, std::max(s.mBfgs, 1u), false);
    if (!ws) return 1;
    for (uint32_t i = 0; i < n; i++) {
      if (s.transform) {
        ws->boundKind[i] = 0;
      } else if (i > 0 && i < nodes) {
        ws->boundKind[i] = 2;
        ws->lower[i] = kQAgeOffset;
        ws->upper[i] = 0.999999;
      } else {
        ws->boundKind[i] = 1;
        ws->lower[i] = kQAgeOffset;
      }
      // The start itself lies within the bounds (a proportion of 1 becomes 0.999999).
      if (ws->boundKind[i]) x[i] = std::max(x[i], ws->lower[i]);
      if (ws->boundKind[i] == 2) x[i] = std::min(x[i], ws->upper[i]);
    }
    double f = DBL_MAX;
    state->wantDerivatives = s.analyticGradient;
    minimizeLbfgsb(ws, lbfgsObjective, state, n, std::max(s.mBfgs, 1u), &f, s.factr, s.pgtol, -1);
    state->wantDerivatives = false;
    freeLbfgsbWorkspace(ws);
    *best = f;
    break;
  }
  case QAgeOptimizer::Praxis: {
    MinimizerWorkspace *ws = newMinimizerWorkspace(x.data(), n, false);
    if (!ws) return 1;
    *best = minimizeWithoutDerivatives(ws, derivativeFreeObjective, n, state, s.tolPraxis, 0.0);
    freeMinimizerWorkspace(ws);
    break;
  }
  case QAgeOptimizer::NelderMead: {
    NelderMeadState *nm = newNelderMead(state, n);
    if (!nm) return 1;
    // Simulated objectives are noisy: convergence is judged by restarts, not by probing.
    setNelderMeadRestartRule(nm, s.patternMethod == QAgePatternMethod::MonteCarlo);
    std::vector<double> start(x), point(n);
    double value = DBL_MAX;
    runNelderMead(nm, derivativeFreeObjective, start.data(), point.data(), &value);
    freeNelderMead(nm);
    x = point;
    *best = value;
    break;
  }
  }
  if (state->interrupted || isInterruptPending()) return 2;
  return 0;
}

// An estimate that cannot be made is an error report, not ordinary output: it is shown also
// while the console output is off (the replicates of a simulation) and copied to the error
// stream. Returns -1, the result of an infeasible optimisation.
int reportInfeasible(const char *text, double theta) {
  printHooks.error(0, text, theta);
  return -1;
}

constexpr const char *kMomentsInfeasible = "The method-of-moments estimate is not feasible for theta=%g";

} // namespace

double searchQAgeTheta(QAgeState *state, bool optimizing) {
  const QAgeSettings &s = state->settings;
  if (s.dbout >= 1) printHooks.print("\nInitializing loose bracket for theta...\n\n");
  double lower = 1e-5, upper = 1e-5;
  do {
    upper *= 10.0;
    momentsFeasibleAt(state, upper);
    if (state->interrupted) return 0.0;
  } while (state->feasible && upper < kThetaCeiling);
  const double r = 0.3819660112501051;
  if (s.dbout >= 1) {
    printHooks.print("\nNarrowing bracket [%.7g, %.7g] for theta via golden section...\n\n", lower, upper);
    printProgressHeading(state);
  }
  while (upper - lower >= 0.01) {
    double c = lower + r * (upper - lower), d = upper - r * (upper - lower);
    double fc = thetaObjective(&c, state), fd = thetaObjective(&d, state);
    if (state->interrupted) return 0.0;
    // Ties are two infeasible values: infeasibility grows with theta, so the lower side is kept.
    if (fc <= fd)
      upper = d;
    else
      lower = c;
  }
  if (s.dbout >= 1) {
    printHooks.print("\n%s theta via 'localMin' with bracket [%.7g, %.7g]...\n\n",
                     optimizing ? "Optimizing" : "Choosing initial", lower, upper);
    printProgressHeading(state);
  }
  double theta = 0.5 * (lower + upper);
  localMin(thetaObjective, state, &theta, lower, upper, optimizing ? 1e-6 : 1e-5, 0.0);
  if (state->interrupted) return 0.0;
  momentsFeasibleAt(state, theta);
  if (state->interrupted) return 0.0;
  return theta;
}

int optimizeQAgeTree(QAgeState *state) {
  QAgeSettings &s = state->settings;
  state->iterations = state->printedIteration = 0;
  state->feasible = true;
  state->interrupted = false;
  if (s.dbout >= 5) printNodeListing(state->tree, "Tree being optimized =", false, nullptr);
  if (s.dbout >= 1 && (!s.moments || s.estimateTheta)) printHooks.print("\nOptimization progress...\n\n");
  if (state->counts.useCache) clearQuartetCountCache(&state->counts);
  if (s.moments) {
    if (s.estimateTheta) {
      state->theta = searchQAgeTheta(state, true);
      if (state->interrupted) return 2;
      if (!state->feasible) return reportInfeasible(kMomentsInfeasible, state->theta);
    } else if (!momentsFeasibleAt(state, s.userTheta)) {
      if (state->interrupted) return 2;
      return reportInfeasible(kMomentsInfeasible, s.userTheta);
    }
    state->age = state->meanAge;
    applyQAgeAges(state);
    state->score = 0.0;
    if (state->tips == 4) {
      // The one quartet's likelihood at its estimates.
      state->momentsOnly = false;
      runQAgeMomentsWalk(state, state->theta);
      state->score = state->sum - qAgeLogPrior(state, state->theta, state->age[0]);
    }
    return 0;
  }
  // Starting values from the pooled moments.
  const bool pooled = state->pooled;
  state->pooled = state->counts.pooled = true;
  if (s.estimateTheta) {
    state->theta = searchQAgeTheta(state, false);
    if (!state->interrupted && !state->feasible) {
      state->pooled = state->counts.pooled = pooled;
      return reportInfeasible(kMomentsInfeasible, state->theta);
    }
    if (s.dbout >= 1 && !state->interrupted)
      printHooks.print("\nStarting optimization with initial theta = %.7g...\n\n", state->theta);
  } else {
    double theta = s.userTheta;
    while (!momentsFeasibleAt(state, theta) && !state->interrupted && theta > kThetaFloor) theta /= 2;
    if (!state->interrupted && !state->feasible) {
      state->pooled = state->counts.pooled = pooled;
      return reportInfeasible(
          "No feasible method-of-moments starting values were found for theta=%g or any smaller value", s.userTheta);
    }
    state->theta = s.userTheta;
  }
  state->pooled = state->counts.pooled = pooled;
  if (state->interrupted) return 2;
  if (state->counts.useCache) clearQuartetCountCache(&state->counts);
  printProgressHeading(state);
  startingQAgeParameters(state, state->parameters.data());
  double best = DBL_MAX;
  int rc = minimizeObjective(state, &best);
  if (rc != 0) return rc;
  // Only infeasible values seen: the ages are no estimate, and the largest double no score.
  if (!(best < DBL_MAX)) {
    return reportInfeasible("The composite likelihood is not feasible at any node ages for theta=%g", state->theta);
  }
  installQAgeParameters(state, state->parameters.data());
  state->score = best;
  applyQAgeAges(state);
  return 0;
}
