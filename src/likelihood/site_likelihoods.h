// Site likelihoods and site rates: the likelihood of every site pattern on a tree whose branch
// lengths are set (optionally with the part of each rate category and of the invariable
// sites), and the per-site rate that maximises each site's likelihood, with its table.
#pragma once

#include <cstdint>

struct DataSet;
struct LikelihoodContext;
struct PatternData;
struct Tree;

// out[p] = the likelihood (not its logarithm) of engine pattern p, divided by the conditioning
// divisor when conditioned; parts, when not null, gets per pattern the invariant-site
// probability (when some model's settings have invariable sites, even an estimate of 0) then
// each category's contribution.
// Conditioning patterns get no output. Releases every vector on return.
void computeSiteLikelihoods(LikelihoodContext &context, PatternData *patternData, Tree *tree, double *out,
                            double **parts);

// Per-site rates by a grid and a line search, then the site table. 0 done, 1 out of memory,
// 2 interrupted.
int estimateSiteRates(LikelihoodContext &context, PatternData *patternData, Tree *tree, DataSet *dataSet);

// -lnL of the tree with the global rate scaler at exp(x); data is a SiteRateObjectiveData.
struct SiteRateObjectiveData {
  PatternData *patternData;
  Tree *tree;
  LikelihoodContext *context;
};
double siteRateObjective(double *x, void *data);

// The rates of the grid search: 0, 0.1, then doubling up to 102.4 (12 rates).
inline constexpr int kSiteRateGridSize = 12;
double siteRateGridValue(int index);
