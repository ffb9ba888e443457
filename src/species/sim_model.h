// Substitution models for simulation: the rate matrix, its jump chain, the root and site-rate
// samplers, the evolution of one character along a branch by waiting times and jumps, exact
// transition probabilities for whole-branch draws, and the two-state process of discrete mode.
// A SimModel is built from a SimModelSpec value, so nothing here reads the likelihood settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RandomGenerator;
struct SimTree;

// Everything a simulation model is made from (filled from a likelihood model by
// sim_model_source.h, or directly by tests and the Monte Carlo simulator's callers).
struct SimModelSpec {
  std::string name = "default";
  uint32_t stateCount = 4;   // 4 nucleotides, or 2
  double freqs[4] = {0.25, 0.25, 0.25, 0.25};
  double rates[6] = {1, 1, 1, 1, 1, 1};  // AC AG AT CG CT GT; rates[0] alone for 2 states
  double gammaShape = 0;     // 0: equal rates
  double pInvar = 0;
  uint32_t gammaCategories = 4;
  bool discreteGamma = false;  // site rates from the discrete categories, else continuous
};

struct SimModel {
  std::string name;
  double freqs[4] = {};
  double rates[6] = {};
  double rate01 = 0, rate10 = 0;
  double rateMatrix[4][4] = {};
  double jumpMatrix[4][4] = {};
  std::vector<double> categoryRates, categoryProbs;  // category 0: invariant (rate 0) with pInvar
  std::vector<double> categoryCumulative;
  double rootCumulative[4] = {};
  double jumpCumulative[4][4] = {};
  double gammaShape = 0, gammaScale = 0, pInvar = 0;
  uint32_t stateCount = 4, categoryCount = 0;
  uint8_t fixedRootState = 0, discreteGamma = 0, rootFixed = 0;
};

// Builds the model: the reversible rate matrix normalised to mean rate 1, the jump chain, the
// samplers and the site-rate categories. 0, or 1 after an error (pInvar of 1 or more, a
// negative parameter, frequencies that do not sum to a positive value).
int buildSimModel(const SimModelSpec &spec, SimModel &model);
// The two-state process of discrete mode: a = rate 0 to 1, b = rate 1 to 0; a zero rate fixes
// the root in the state that can only be left. With normalise the mean rate becomes 1.
void setTwoStateRates(SimModel &model, bool normalise, double a, double b);
// J[i][j] = Q[i][j] / -Q[i][i]; rows with no rate out stay zero.
void buildJumpMatrix(const double q[4][4], uint32_t n, double jump[4][4]);

// A site's relative rate (mean 1 over sites).
double drawSiteRate(const SimModel &model, RandomGenerator *generator);
// Whether the model's site rates take finitely many values (no continuous gamma); then
// siteRateValues lists them with their probabilities.
bool hasFiniteSiteRates(const SimModel &model);
void siteRateValues(const SimModel &model, std::vector<double> &rates, std::vector<double> &probs);
// The root state from the stationary frequencies, or the fixed root state.
uint32_t drawRootState(const SimModel &model, RandomGenerator *generator);
// The end state of a character that starts in `state` and evolves for `length` (site rate
// times branch length) by exponential waiting times and jumps.
uint32_t evolveAlongBranch(uint32_t state, const SimModel &model, RandomGenerator *generator, double length);
// P(t) = exp(Q t), row-major n x n into p (16 doubles).
void simTransitionMatrix(const SimModel &model, double t, double *p);

// Expected changes of an irreversible two-state character started at the root.
double expectedChangesOnTree(const SimTree &tree, double rate);
// Tunes the rate of a two-state model that has a zero rate so that the tree shows `target`
// expected changes (Brent's method on the log rate); prints what it found. 0, 1 when no rate
// reaches the target, 2 when interrupted.
int tuneTwoStateRate(SimModel &model, const SimTree &tree, double target);
