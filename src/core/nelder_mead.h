// Nelder-Mead downhill-simplex minimiser with restarts: each cycle runs simplex
// iterations from a start point until a stopping rule holds, then checks the result and,
// when the check fails, starts again around the best point found.
#pragma once

#include <cstdint>

#include "core/line_minimizers.h"

struct NelderMeadState;
using SimplexBuilder = void (*)(NelderMeadState *state, const double *start);

struct NelderMeadState {
  MinimizerObjective objective;
  void *data;
  double **simplex;        // (n+1) x n vertices
  double *trial1, *trial2; // reflection; expansion or contraction
  double *centroid;
  double *values;          // n+1 vertex values
  const double *steps;     // per-coordinate steps of the step simplex, caller's, or null
  uint32_t *order;         // index array for the ordered shrink, or null
  double mu;               // product of the move coefficients (trace only)
  double scaleFactor;
  double stepFactor;
  double defaultStep;
  double ftol;
  double xtol;
  double verifyStep;
  double initialDet;       // trace only
  int simplexKind;         // 0 step, 1 perturbed, 2 scaled
  SimplexBuilder builder;
  uint32_t n;
  uint32_t best, worst;
  uint32_t maxEvaluations;
  uint32_t maxIterations;
  uint32_t evaluations;
  uint32_t iterations;
  uint32_t restarts;
  int verbosity;
  uint8_t restartRule;     // 0 ftol rule and verifyMinimum; 1 convergence by restarts
  uint8_t orderedShrink;
};

NelderMeadState *newNelderMead(void *data, uint32_t n);
int freeNelderMead(NelderMeadState *state);
// 0 converged, -1 evaluation limit reached, 2 interrupted.
int runNelderMead(NelderMeadState *state, MinimizerObjective objective, double *start,
                  double *bestPoint, double *bestValue);

void setNelderMeadStepSimplex(NelderMeadState *state, const double *steps, double defaultStep,
                              double stepFactor);
void setNelderMeadPerturbedSimplex(NelderMeadState *state);
void setNelderMeadScaledSimplex(NelderMeadState *state, double scaleFactor);
int setNelderMeadOrderedShrink(NelderMeadState *state, bool on);
void setNelderMeadRestartRule(NelderMeadState *state, bool on);
void setNelderMeadFtol(NelderMeadState *state, double tolerance);
void setNelderMeadXtol(NelderMeadState *state, double tolerance);
void setNelderMeadMaxEvaluations(NelderMeadState *state, uint32_t limit);
void setNelderMeadMaxIterations(NelderMeadState *state, uint32_t limit);
void setNelderMeadVerbosity(NelderMeadState *state, int level);
uint32_t nelderMeadEvaluations(const NelderMeadState *state);
uint32_t nelderMeadRestarts(const NelderMeadState *state);
