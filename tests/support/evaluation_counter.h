// Bookkeeping for the objective functions of the optimiser tests: evaluations are counted, and
// an interrupt can be raised at a chosen evaluation to test how a run stops.
#pragma once

#include "core/run_state.h"

namespace testing_support {

struct EvaluationCounter {
  int evaluations = 0;
  int interruptAt = 0; // 0: never

  // Counts one evaluation; raises the interrupt when it is the chosen one.
  void count() {
    evaluations++;
    if (interruptAt && evaluations == interruptAt) setInterruptPending(-1);
  }
};

// Rosenbrock's valley in two variables, minimum 0 at (1, 1).
inline double rosenbrockValue(const double *x) {
  return 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
}

} // namespace testing_support
