// Joint optimisation of the model parameters marked "estimate" (and of branch lengths or
// clock times when they are optimised together): the parameter vector in named blocks, their
// bounds, transformations and update hooks, driven by L-BFGS-B, Praxis or a line search.
#pragma once

#include <cstdint>

struct ParameterSet {
  double *values;
  uint32_t parameterCount;
  uint32_t modelParameterCount;
  uint32_t branchParameterCount;
};
