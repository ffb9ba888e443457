// Analytic first derivatives of -lnL in the model parameters (exchangeabilities, gamma shape)
// at fixed branch lengths: one sweep of the tree's branches with the vectors at both ends of
// each, the derivatives of P(t) taken from the model's eigen system.
#pragma once

#include <cstdint>
#include <vector>

struct ParameterObjectiveData;

// The derivatives of -lnL in the first count entries of the parameter vector x (applied to the
// model, the branch lengths where they stand). Entries whose parameter moves only the rate
// matrix and the rate categories' rates of a single eigen-system model get their derivative in
// gradient and analytic[i] = 1; the others (frequencies, invariable sites, rate scalers, other
// model kinds) are left for the caller with analytic[i] = 0. False when nothing was done (the
// analysis has no such model, or a likelihood could not be summed): every entry is then the
// caller's. The model is left applied at x. vectorsCurrent: the vectors in the tree were built
// at x and the current lengths (the sweep starts from them instead of releasing them). lower
// and upper (or null): the bounds of x; a parameter within the probing step of one is also left
// to the caller (its block clamps there).
bool modelParameterGradient(ParameterObjectiveData *data, double *x, uint32_t count, double *gradient,
                            std::vector<char> &analytic, bool vectorsCurrent = false, const double *lower = nullptr,
                            const double *upper = nullptr);
// Whether the analysis has a model the sweep can differentiate.
bool modelParameterGradientApplies(ParameterObjectiveData *data);
