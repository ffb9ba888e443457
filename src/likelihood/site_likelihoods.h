// Site likelihoods and site rates: the likelihood of every site pattern on a tree whose branch
// lengths are set (optionally with the part of each rate category and of the invariable
// sites), and the per-site rate that maximises each site's likelihood, with its table.
#pragma once

#include <cstdint>

struct DataSet;
struct LikelihoodContext;
struct PatternData;
struct Tree;

// out[p] = the natural logarithm of the likelihood of engine pattern p (from the vectors'
// scalers, so that it stays finite where the likelihood itself is below the smallest double;
// -infinity for an impossible pattern), less the log of the conditioning divisor when
// conditioned. shares, when not null, gets per pattern the part of the pattern's likelihood
// (before conditioning) that comes from the invariable sites (first, whenever some model's
// settings have invariable sites, 0 where an estimated proportion came out at 0), then from each
// rate category; an impossible pattern's shares are left as they were.
// Conditioning patterns get no output. Releases every vector on return.
void computeSiteLogLikelihoods(LikelihoodContext &context, PatternData *patternData, Tree *tree, double *out,
                               double **shares);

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
