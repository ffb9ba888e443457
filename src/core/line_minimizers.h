// Derivative-free one-dimensional minimisers: Brent's localmin on an interval, a search
// that brackets a minimum from two starting points, the two combined, and the interrupt
// poll that every minimiser of the program runs after each objective evaluation.
#pragma once

// Objective of the minimisers: the value at the point (for the one-dimensional
// minimisers a pointer to a single double); data is handed through unchanged.
using MinimizerObjective = double (*)(double *point, void *data);

// What the minimisers return when the user interrupts them.
inline constexpr double kMinimizerInterrupted = 1e37;

// Reads the interrupt flag: a negative value stops at once, a positive one when the user
// confirms that the search should stop.
bool minimizerInterrupted();

// Brent's localmin on [a, b]; relTol 0 means 2^-26, absTol 0 means 1e-10. Returns the
// minimum value and its abscissa in xmin; 0.0 with xmin unchanged when interrupted.
double localMin(MinimizerObjective objective, void *data, double *xmin, double a, double b,
                double relTol, double absTol);

enum BracketStatus { kBracketFound = 0, kBracketInterrupted = 1, kBracketStepLimit = 2 };

// Most extensions a bracket search makes before it gives up: an objective that keeps
// decreasing would otherwise be followed for ever.
inline constexpr int kMaxBracketSteps = 1000;

struct LineBracket {
  double low, high;   // the bracketing interval, low <= high; (0, 0) when interrupted
  int status;         // a BracketStatus
  double best;        // the lowest point evaluated and its value (for kBracketStepLimit)
  double bestValue;
};

// Brackets a minimum, searching downhill from x0 and x1; expansionLimit 0 means 100.
LineBracket bracketMinimum(MinimizerObjective objective, void *data, double x0, double x1,
                           double expansionLimit);

// bracketMinimum, then localMin on its interval. Returns 1e37 with xmin unchanged when
// interrupted. When no bracket is found within the step limit, xmin receives the lowest
// point evaluated and its value is returned, with status kBracketStepLimit.
double minimizeLine(MinimizerObjective objective, void *data, double *xmin, double x0, double x1,
                    double relTol, double absTol, double expansionLimit, int *status = nullptr);
