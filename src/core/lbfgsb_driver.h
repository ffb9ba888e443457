// The driver of the L-BFGS-B routine setulb (bound-constrained quasi-Newton
// minimisation), run by reverse communication on a reusable workspace.
#pragma once

#include <cstdint>

struct LbfgsbWorkspace {
  double *x;          // the caller's n doubles, not owned
  double *gradient;   // one block of 3n doubles: gradient, lower, upper
  double *lower;
  double *upper;
  int *boundKind;     // 0 none, 1 lower only, 2 both, 3 upper only
  double *wa;         // (2m + 5)n + 12m^2 + 12m doubles
  int *iwa;           // 3n ints
  double eps;         // machine precision of the objective, for derivative steps
  char csave[60];
  int lsave[4];
  int isave[44];
  double dsave[29];
  uint32_t n;
  uint32_t m;
  uint32_t evaluations;
  uint32_t derivativeEvaluations;
  // When above 0: the run also ends (not converged) at a new iterate that lowered f by less
  // than this fraction of |f|, for objectives whose rounding noise hides convergence from
  // setulb's own tests. 0 after construction.
  double minimumRelativeGain;
  // When above 0: a line search whose trials stay within this fraction of |f| at or above f at
  // the last iterate, for two trials, ends the run at that iterate (x and f restored): the
  // search then follows the objective's noise rather than its shape. 0 after construction.
  double lineSearchNoise;
  double *iterateX;  // x at the last iterate (n doubles)
};

// The objective returns the value at ws->x and writes the gradient into ws->gradient.
using LbfgsbObjective = double (*)(uint32_t n, LbfgsbWorkspace *ws, void *data);

// Null (sticky allocation-failure flag) when memory runs out.
LbfgsbWorkspace *newLbfgsbWorkspace(double *x, uint32_t n, uint32_t m, bool singlePrecision);
int freeLbfgsbWorkspace(LbfgsbWorkspace *ws);

// Runs setulb to its end. True when it ends with a task beginning "CONV"; false after any
// other ending and after an interruption (f then 1e37). x holds the final point.
bool minimizeLbfgsb(LbfgsbWorkspace *ws, LbfgsbObjective objective, void *data, uint32_t n,
                    uint32_t m, double *f, double factr, double pgtol, int iprint);

void printLbfgsbState(const LbfgsbWorkspace *ws, const char *heading, ...)
    __attribute__((format(printf, 2, 3)));
