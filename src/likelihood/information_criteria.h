// Information criteria for comparing models (AIC, AICc, BIC) from a negative log likelihood,
// a number of free parameters and a sample size; and the likelihood of the unconstrained
// (multinomial) model of site patterns, the bound no substitution model can exceed.
#pragma once

#include <cstdint>

struct PatternData;

// 2(k + L).
double computeAIC(int32_t k, double negLnL);
// AIC + 2k(k+1) / (max(n, k+2) - (k+1)); n = the largest double means no sample size (no
// correction). correction (may be null) receives the correction term alone.
double computeAICc(int32_t k, double negLnL, double n, double *correction);
// 2L + k ln n; penalty (may be null) receives k ln n alone.
double computeBIC(int32_t k, double negLnL, double n, double *penalty);

// Sum over the positive counts of c ln c, minus N ln N (N the sum of all m counts).
double multinomialLogLikelihood(const double *counts, uint32_t m);
// -lnL of the unconstrained model for the pattern data's pattern set (9e36 when memory runs
// out); incomplete patterns are first spread over the complete ones they are compatible with.
double unconstrainedLikelihood(PatternData *patternData);

struct Tree;
// The branch-length parameters a tree adds to a model's count: its branches as an unrooted
// tree (2n - 3 when binary; a rooted tree's two root branches are one), or under the clock its
// internal nodes (the node heights).
int32_t countBranchParameters(const Tree *tree, bool clock);
