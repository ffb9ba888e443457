// Brent's principal-axis method (PRAXIS): a multi-dimensional minimiser that uses only
// objective values, working on a reusable workspace made for one point array.
#pragma once

#include <cstdint>

#include "core/line_minimizers.h"

struct MinimizerWorkspace {
  double *point;         // the caller's n doubles: start on entry, best point on return
  double **directions;   // n x n; column j is search direction j
  double *work;          // 6n: d, q0, q1, trial point, y, z
  double machep;         // relative precision assumed for the objective
  int evaluations;       // objective evaluations of the last normal return
  uint8_t illConditioned;  // a caller may declare the problem ill-conditioned
};

// Null with the sticky allocation-failure flag when memory runs out.
MinimizerWorkspace *newMinimizerWorkspace(double *point, uint32_t n, bool singlePrecision);
int freeMinimizerWorkspace(MinimizerWorkspace *ws);

// Minimises from ws->point, which receives the best point; tol <= 0 means 1e-5 and
// maxStep <= 0 means 1.0. Returns the minimum, or 1e37 when interrupted (the point then
// holds the method's current point). Runs from the same start repeat exactly.
double minimizeWithoutDerivatives(MinimizerWorkspace *ws, MinimizerObjective objective,
                                  uint32_t n, void *data, double tol, double maxStep);
