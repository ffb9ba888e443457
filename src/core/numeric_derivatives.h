// Finite-difference derivatives that keep every evaluation within the parameter's
// bounds, for objectives of the L-BFGS-B driver and of the other optimisers.
#pragma once

#include <cstdint>

#include "core/lbfgsb_driver.h"
#include "core/line_minimizers.h"

// First derivative (and the second when asked) of objective in parameter index at x.
// sidedness 0 central, > 0 forward (backward when the bound forbids), < 0 backward.
// fx is the value at x; evaluations are added to counter. x is restored exactly.
// When no full step fits inside the bounds, a step of half the gap to the bound is used,
// and with no gap at all the derivatives are 0.
double boundedDerivatives(int sidedness, double *x, uint32_t index, MinimizerObjective objective,
                          void *data, double *secondDerivative, double lower, double upper,
                          double fx, double eps, uint32_t *counter);

// boundedDerivatives at the workspace's x with its bounds and eps, counted in
// ws->derivativeEvaluations.
double numericDerivativeInBounds(LbfgsbWorkspace *ws, uint32_t index, MinimizerObjective objective,
                                 int sidedness, void *data, double fx);

// The mixed partial derivative in parameters i and j (four evaluations).
double mixedSecondDerivative(double *x, uint32_t i, uint32_t j, MinimizerObjective objective,
                             void *data, uint32_t *counter, double eps);
