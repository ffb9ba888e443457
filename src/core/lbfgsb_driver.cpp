// The L-BFGS-B driver: workspace, the reverse-communication loop over setulb, and a
// state print for tracing.
#include "core/lbfgsb_driver.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console_writer.h"
#include "core/line_minimizers.h"
#include "core/memory.h"
#include "core/print_hooks.h"

// L-BFGS-B 3.0 as the system builds it: 18 arguments, then the hidden lengths of the
// two character arguments task and csave.
extern "C" void setulb_(const int *n, const int *m, double *x, const double *l, const double *u,
                        const int *nbd, double *f, double *g, const double *factr,
                        const double *pgtol, double *wa, int *iwa, char *task, const int *iprint,
                        char *csave, int *lsave, int *isave, double *dsave, size_t taskLength,
                        size_t csaveLength);

namespace {
constexpr size_t kTaskLength = 60;

void setTask(char *task, const char *text) {
  std::memset(task, ' ', kTaskLength);
  std::memcpy(task, text, std::strlen(text));
}

bool taskBegins(const char *task, const char *prefix) {
  return std::strncmp(task, prefix, std::strlen(prefix)) == 0;
}

// A value at or above this, infinite or not a number marks a point outside the objective's
// domain (the likelihood's infinite score is 9e36), where its gradient means nothing.
constexpr double kInfeasibleValue = 1e36;
// Halvings of a step back toward the last iterate before the run gives up there.
constexpr int kBackOffHalvings = 40;

bool infeasible(double f) { return !(f < kInfeasibleValue) || std::isnan(f); }
}  // namespace

LbfgsbWorkspace *newLbfgsbWorkspace(double *x, uint32_t n, uint32_t m, bool singlePrecision) {
  LbfgsbWorkspace *ws = allocateArrayOf<LbfgsbWorkspace>(1);
  if (!ws) return nullptr;
  ws->x = x;
  ws->n = n;
  ws->m = m;
  ws->eps = singlePrecision ? 1.1920928955078125e-07 : 2.220446049250313e-16;
  uint64_t waSize = (2ull * m + 5) * n + 12ull * m * m + 12ull * m;
  ws->gradient = allocateArrayOf<double>(3 * n);
  ws->boundKind = allocateArrayOf<int>(n);
  ws->wa = static_cast<double *>(allocateArray(sizeof(double), uint32_t(waSize)));
  ws->iwa = allocateArrayOf<int>(3 * n);
  ws->iterateX = allocateArrayOf<double>(n);
  if (!ws->gradient || !ws->boundKind || !ws->wa || !ws->iwa || !ws->iterateX) {
    freeLbfgsbWorkspace(ws);
    return nullptr;
  }
  ws->lower = ws->gradient + n;
  ws->upper = ws->lower + n;
  for (uint32_t i = 0; i < n; i++) {
    ws->lower[i] = -DBL_MAX;
    ws->upper[i] = DBL_MAX;
  }
  return ws;
}

int freeLbfgsbWorkspace(LbfgsbWorkspace *ws) {
  if (!ws) return 0;
  freeMemory(ws->gradient);
  freeMemory(ws->boundKind);
  freeMemory(ws->wa);
  freeMemory(ws->iwa);
  freeMemory(ws->iterateX);
  freeMemory(ws);
  return 0;
}

namespace {

enum class BackOff { Restart, GiveUp, Interrupted };

// A trial point of a line search where the objective is infeasible: setulb would take its value
// and null gradient for a wall and end the search (with a step of nearly 0, and then the run, as
// converged) where it stands. Instead the step is halved back toward the last iterate until the
// objective is feasible and lower there; the run then starts again from that point (its value
// and gradient at hand for setulb's first request). Without such a point it ends at the iterate.
BackOff backOffToFeasible(LbfgsbWorkspace *ws, LbfgsbObjective objective, void *data, uint32_t n, double *f,
                          double iterateF) {
  std::vector<double> trial(ws->x, ws->x + n);
  for (int k = 1; k <= kBackOffHalvings; k++) {
    const double scale = std::ldexp(1.0, -k);
    for (uint32_t i = 0; i < n; i++) ws->x[i] = ws->iterateX[i] + scale * (trial[i] - ws->iterateX[i]);
    *f = objective(n, ws, data);
    if (minimizerInterrupted()) {
      *f = kMinimizerInterrupted;
      return BackOff::Interrupted;
    }
    ws->evaluations++;
    if (!infeasible(*f) && *f < iterateF) return BackOff::Restart;
  }
  std::memcpy(ws->x, ws->iterateX, sizeof(double) * n);
  *f = iterateF;
  return BackOff::GiveUp;
}

}  // namespace

bool minimizeLbfgsb(LbfgsbWorkspace *ws, LbfgsbObjective objective, void *data, uint32_t n,
                    uint32_t m, double *f, double factr, double pgtol, int iprint) {
  char task[kTaskLength];
  setTask(task, "START");
  ws->evaluations = 0;
  ws->derivativeEvaluations = 0;
  int nn = int(n), mm = int(m);
  double iterateF = NAN;  // f at the last iterate (the start point first)
  uint32_t noiseTrials = 0;  // trials since that iterate within the noise at or above it
  bool restarted = false;    // setulb's next request is for the point backed off to, at hand
  for (;;) {
    setulb_(&nn, &mm, ws->x, ws->lower, ws->upper, ws->boundKind, f, ws->gradient, &factr, &pgtol,
            ws->wa, ws->iwa, task, &iprint, ws->csave, ws->lsave, ws->isave, ws->dsave,
            kTaskLength, sizeof ws->csave);
    if (taskBegins(task, "FG") && restarted) {
      restarted = false;  // x is inside the bounds, so setulb's start left it as it was
      continue;
    }
    if (taskBegins(task, "FG")) {
      *f = objective(n, ws, data);
      if (minimizerInterrupted()) {
        *f = kMinimizerInterrupted;
        return false;
      }
      if (ws->evaluations == 0) {
        // Nowhere to go from a start outside the domain.
        if (infeasible(*f)) {
          ws->evaluations++;
          return false;
        }
        iterateF = *f;
        std::memcpy(ws->iterateX, ws->x, sizeof(double) * n);
      } else if (infeasible(*f)) {
        ws->evaluations++;
        const BackOff b = backOffToFeasible(ws, objective, data, n, f, iterateF);
        if (b != BackOff::Restart) return false;
        iterateF = *f;
        std::memcpy(ws->iterateX, ws->x, sizeof(double) * n);
        noiseTrials = 0;
        setTask(task, "START");
        restarted = true;
        continue;
      } else if (ws->lineSearchNoise > 0.0 && *f >= iterateF &&
                 *f - iterateF <= ws->lineSearchNoise * std::fabs(iterateF) && ++noiseTrials >= 2) {
        std::memcpy(ws->x, ws->iterateX, sizeof(double) * n);
        *f = iterateF;
        ws->evaluations++;
        return false;
      }
      ws->evaluations++;
    } else if (taskBegins(task, "NEW_X")) {
      if (ws->minimumRelativeGain > 0.0 && iterateF - *f < ws->minimumRelativeGain * std::fabs(*f)) return false;
      iterateF = *f;
      std::memcpy(ws->iterateX, ws->x, sizeof(double) * n);
      noiseTrials = 0;
    } else {
      return taskBegins(task, "CONV");
    }
  }
}

void printLbfgsbState(const LbfgsbWorkspace *ws, const char *heading, ...) {
  if (heading) {
    va_list args;
    va_start(args, heading);
    printFormattedVia(nullptr, heading, args);
    va_end(args);
    printHooks.print("\n");
  }
  printHooks.print("  x        =\v");
  for (uint32_t i = 0; i < ws->n; i++) printHooks.print(" %12g", ws->x[i]);
  printHooks.print("\n  gradient =\v");
  for (uint32_t i = 0; i < ws->n; i++) printHooks.print(" %12g", ws->gradient[i]);
  printHooks.print("\n");
}
