// Among-site rate variation: the rate values of a model with their probabilities (discrete
// gamma categories, invariable sites, or one rate per subset of sites), and their set-up from
// the likelihood settings.
#pragma once

#include <cstdint>

struct DataSet;
struct LikelihoodContext;
struct LikelihoodSettings;
struct Model;
struct NamedSet;

// A gamma shape at or above this is reported as infinite (no rate variation among sites).
inline constexpr double kInfiniteShape = 500.0;

struct RateDistribution {
  double *rates;
  double *probs;
  void *siteCategoryProbs;   // float rows of allocateChunkedMatrix: per-site category values
                             // (site likelihoods); freed with the distribution
  double *valueWeights;
  uint32_t *valueSubset;
  uint32_t *siteCategory;
  double gammaShape;
  double pInvar;
  uint32_t valueCount;
  uint32_t categoryCount;
  uint32_t flags;
};

enum RateDistributionFlag : uint32_t {
  kRateGamma = 0x1,
  kRateInvariable = 0x2,
  kRateInvariableCategory = 0x4,
  kRateSiteSpecific = 0x8,
  kRateMedian = 0x10,
  kRateContinuousGamma = 0x20,
};

// A distribution of `values` rate values summed over `categories` categories (one more of
// each when invariable sites keep a category of their own); null when memory runs out.
RateDistribution *createRateDistribution(uint32_t values, uint32_t categories, uint32_t flags);
// Frees the distribution and everything it holds; null-safe; returns null.
RateDistribution *freeRateDistribution(RateDistribution *dist);
// Rate values and rate categories of a model (1 without a distribution).
uint32_t getRateValueCount(const Model *model);
uint32_t getRateCategoryCount(const Model *model);
// The rate-value index of every character under site-specific rates, else null.
const uint32_t *getSiteRateCategories(const Model *model);

// Rates and probabilities of k discrete gamma categories of shape `shape`, the probabilities
// summing to 1 - pinvar; cutPoints (or null) receives each category's lower cut point.
// Returns 0 after the ppChi2 warning, otherwise non-zero.
int computeDiscreteGammaRates(uint32_t k, bool median, double *rates, double *probs,
                              double *cutPoints, double shape, double pinvar);
// Fills a distribution's rates and probabilities, printing the cut-point table when asked.
// 0, or 1 when memory runs out.
int computeCategoryRates(bool print, RateDistribution *dist, double pinvar, double shape);
// A distribution for gamma categories and/or invariable sites by the settings (repRate,
// invarSiteMem); computed at once when `compute` is set. Null when memory runs out.
RateDistribution *createModelRateDistribution(const LikelihoodSettings &settings, bool gamma, uint32_t categories,
                                              bool invariable, bool continuous, bool compute, double shape,
                                              double pinvar);
// Builds the model's RateDistribution from its settings and sets its rateScaler (by the subset
// rates of the models in effect of the context); 0 or 1.
int setupModelSiteRates(const LikelihoodContext &context, Model *model, bool continuous);
// The choice of the siteRates setting, as its option handler keeps it: rates per subset of a
// character partition (estimated, or the previous estimates) or per value of a rate set.
struct SiteRateChoice {
  NamedSet *partition;
  NamedSet *rateSet;
  bool previous;
};
// Copies the among-site rate settings into the model (with the siteRates choice; null: the sets
// the settings name, looked up now); 0, 1 error, 2 canceled, or the result of preparing the data
// again.
int setupSiteRateOptions(Model *model, const LikelihoodSettings &settings, DataSet *dataSet,
                         const SiteRateChoice *choice = nullptr);
// Scales site-specific rates so that their site-weighted mean is 1.
void normalizeSiteRates(Model *model);
// Update hook of the parameter optimiser: recomputes the category rates of the model from
// the shape and proportion of invariable sites stored in its distribution; 0 or 1.
int updateSiteRateCategoriesHook(LikelihoodContext &context, Model *model, int index);

// Generalised Laguerre polynomial L_n^(alpha)(x).
double laguerrePolynomial(uint32_t n, double alpha, double x);
// n generalised Gauss-Laguerre rates (mean 1) and weights for a continuous gamma of the
// shape; 0, or 1 on bad arguments.
int computeLaguerreRates(uint32_t n, double *rates, double *weights, double shape);
