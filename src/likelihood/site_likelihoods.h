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
// probability (when some model has invariable sites) then each category's contribution.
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

// The largest rate a site is given: twice the grid's last rate, the top of the search around it.
// A site whose likelihood still rises there has its changes saturated: its likelihood levels
// off as the rate grows without bound, and the search would otherwise stop wherever the rise
// fell below its tolerance (a rate of thousands that differed between runs and overran the
// table's column).
inline constexpr double kLargestSiteRate = 204.8;
// The rate of the search's point x (the logarithm of the rate), within that bound.
double siteRateFromSearch(double x);

// The rates of the grid search: 0, 0.1, then doubling up to 102.4 (12 rates).
inline constexpr int kSiteRateGridSize = 12;
double siteRateGridValue(int index);
