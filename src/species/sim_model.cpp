// Simulation models: building the rate matrix and samplers from a model description, site
// rates, the jump-chain evolution along a branch, exact transition probabilities, and the
// tuning of the two-state rate of discrete mode.
#include "species/sim_model.h"

#include <cmath>
#include <cstring>

#include "core/distributions.h"
#include "core/line_minimizers.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "likelihood/rate_distribution.h"
#include "species/sim_tree.h"

namespace {

// Draws an index from a cumulative table of n ascending values ending at 1.
uint32_t drawFromCumulative(const double *cumulative, uint32_t n, RandomGenerator *generator) {
  // Picks the first bin whose upper bound lies above u: with {0.2, 0.7, 1}, u = 0.5 fails 0.2,
  // passes 0.7 and gives 1. The last index is returned without a comparison, so rounding in the
  // sums cannot lead past the table. n must be at least 1, because n - 1 wraps around for 0.
  double u = randomUniform(generator);
  for (uint32_t i = 0; i + 1 < n; i++)
    if (u < cumulative[i]) return i;
  return n - 1;
}

void fillCumulative(const double *weights, uint32_t n, double *cumulative) {
  double total = 0;
  for (uint32_t i = 0; i < n; i++) total += weights[i];
  double sum = 0;
  for (uint32_t i = 0; i < n; i++) {
    // Weights need not sum to 1. If they are all zero, as in the jump row of a state with no rate
    // out, the entries stay 0 up to the last, and a draw would give n - 1; evolveAlongBranch
    // returns before it draws from such a row.
    sum += total > 0 ? weights[i] / total : 0.0;
    cumulative[i] = sum;
  }
  if (n) cumulative[n - 1] = 1.0;
}

void fillSamplers(SimModel &m) {
  uint32_t n = m.stateCount;
  // drawRootState returns a fixed root before it looks at this table, so the table may then hold
  // old values.
  if (!m.rootFixed) fillCumulative(m.freqs, n, m.rootCumulative);
  for (uint32_t i = 0; i < n; i++) fillCumulative(m.jumpMatrix[i], n, m.jumpCumulative[i]);
}

} // namespace

void buildJumpMatrix(const double q[4][4], uint32_t n, double jump[4][4]) {
  // The diagonal stays zero because a jump has to leave the state; how long the state lasts is the
  // waiting time's business.
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) jump[i][j] = (i != j && q[i][i] != 0) ? q[i][j] / -q[i][i] : 0.0;
}

int buildSimModel(const SimModelSpec &spec, SimModel &m) {
  // Starts from an empty model, since the category lists below are appended to. After an error
  // return the model is only partly filled.
  m = SimModel{};
  m.name = spec.name;
  uint32_t n = spec.stateCount == 2 ? 2 : 4;
  m.stateCount = n;
  // A value of 1 would divide by zero in the gamma scale and in the rate of the variable sites, 1
  // / (1 - pInvar).
  if (spec.pInvar < 0 || spec.pInvar >= 1)
    return printHooks.error(0, "The proportion of invariable sites of model '%s' must be below 1 for simulation.",
                            spec.name.c_str());
  if (spec.gammaShape < 0)
    return printHooks.error(0, "The gamma shape of model '%s' must not be negative.", spec.name.c_str());
  double freqSum = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (spec.freqs[i] < 0)
      return printHooks.error(0, "State frequencies of model '%s' must not be negative.", spec.name.c_str());
    freqSum += spec.freqs[i];
  }
  // Negated so that a sum that is not a number is refused as well.
  if (!(freqSum > 0))
    return printHooks.error(0, "State frequencies of model '%s' must sum to a positive value.", spec.name.c_str());
  for (uint32_t i = 0; i < n; i++) m.freqs[i] = spec.freqs[i] / freqSum;
  std::memcpy(m.rates, spec.rates, sizeof m.rates);
  if (n == 2) {
    // The frequencies alone set a two-state matrix. With 0.25 and 0.75 the rates out are 0.75 and
    // 0.25, their mean is 0.375, and the division below turns them into 2 and 0.667.
    m.rates[0] = 1.0;
    m.rateMatrix[0][1] = m.freqs[1];
    m.rateMatrix[1][0] = m.freqs[0];
  } else {
    static const int kPair[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int k = 0; k < 6; k++) {
      if (m.rates[k] < 0)
        return printHooks.error(0, "Substitution rates of model '%s' must not be negative.", spec.name.c_str());
      int i = kPair[k][0], j = kPair[k][1];
      // Each exchangeability is multiplied by the frequency of the state entered, so freqs[i] *
      // Q[i][j] equals freqs[j] * Q[j][i]: the chain is reversible and freqs is its stationary
      // distribution.
      m.rateMatrix[i][j] = m.rates[k] * m.freqs[j];
      m.rateMatrix[j][i] = m.rates[k] * m.freqs[i];
    }
  }
  // The mean rate out, weighted by the frequencies, is the number of substitutions expected per
  // unit of time. Dividing by it makes branch lengths substitutions per site: with equal rates and
  // frequencies each row leaves at 0.75, and the off-diagonal entries go from 0.25 to 1/3.
  double mean = 0;
  for (uint32_t i = 0; i < n; i++) {
    double out = 0;
    for (uint32_t j = 0; j < n; j++)
      if (j != i) out += m.rateMatrix[i][j];
    m.rateMatrix[i][i] = -out;
    mean += m.freqs[i] * out;
  }
  if (!(mean > 0)) return printHooks.error(0, "Model '%s' has no substitutions to simulate.", spec.name.c_str());
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) m.rateMatrix[i][j] /= mean;
  buildJumpMatrix(m.rateMatrix, n, m.jumpMatrix);

  m.gammaShape = spec.gammaShape;
  m.pInvar = spec.pInvar;
  if (m.gammaShape > 0 && spec.discreteGamma) {
    uint32_t k = spec.gammaCategories ? spec.gammaCategories : 4;
    std::vector<double> gammaRates(k), gammaProbs(k);
    computeDiscreteGammaRates(k, false, gammaRates.data(), gammaProbs.data(), nullptr, m.gammaShape, m.pInvar);
    bool invariant = m.pInvar != 0;
    m.discreteGamma = 1;
    // The invariant category is added to the k gamma ones and takes index 0, so 4 gamma categories
    // with a positive pInvar make 5.
    m.categoryCount = k + (invariant ? 1 : 0);
    if (invariant) {
      m.categoryRates.push_back(0.0);
      m.categoryProbs.push_back(m.pInvar);
    }
    for (uint32_t i = 0; i < k; i++) {
      m.categoryRates.push_back(gammaRates[i]);
      m.categoryProbs.push_back(gammaProbs[i]);
    }
    m.categoryCumulative.resize(m.categoryCount);
    fillCumulative(m.categoryProbs.data(), m.categoryCount, m.categoryCumulative.data());
  } else if (m.gammaShape > 0) {
    // Makes the gamma mean 1 / (1 - pInvar), so that the mean over all sites, invariable ones
    // included, is 1. With pInvar 0.2 and shape 0.5 the scale is 2.5, the mean 1.25, and 0.8 *
    // 1.25 = 1.
    m.gammaScale = 1.0 / ((1.0 - m.pInvar) * m.gammaShape);
  }
  fillSamplers(m);
  return 0;
}

void setTwoStateRates(SimModel &m, bool normalise, double a, double b) {
  m.stateCount = 2;
  std::memset(m.rateMatrix, 0, sizeof m.rateMatrix);
  // The model may have been in use before, so an earlier fixed root has to be cleared before the
  // cases below decide.
  m.rootFixed = 0;
  double pi0 = 0.5, pi1 = 0.5;
  // With a fixed root the frequencies describe the root, not the long-run distribution, which
  // would sit in the state that cannot be left. The mean rate is then the one rate that can act,
  // so normalising turns it into 1. If both rates are 0 this case applies too, and the character
  // stays in state 1.
  if (a == 0) {
    m.rootFixed = 1;
    m.fixedRootState = 1;
    pi0 = 0;
    pi1 = 1;
  } else if (b == 0) {
    m.rootFixed = 1;
    m.fixedRootState = 0;
    pi0 = 1;
    pi1 = 0;
  } else {
    // The stationary frequencies: a = 1 and b = 3 give 0.75 and 0.25, a mean rate of 1.5, and
    // normalised rates of 0.667 and 2.
    pi0 = b / (a + b);
    pi1 = 1 - pi0;
  }
  if (normalise && pi0 * a + pi1 * b > 0) {
    double scale = pi0 * a + pi1 * b;
    a /= scale;
    b /= scale;
  }
  m.rate01 = a;
  m.rate10 = b;
  m.rateMatrix[0][1] = a;
  m.rateMatrix[0][0] = -a;
  m.rateMatrix[1][0] = b;
  m.rateMatrix[1][1] = -b;
  m.freqs[0] = pi0;
  m.freqs[1] = pi1;
  m.gammaShape = 0;
  m.pInvar = 0;
  m.discreteGamma = 0;
  m.categoryCount = 0;
  m.categoryRates.clear();
  m.categoryProbs.clear();
  m.categoryCumulative.clear();
  // fillSamplers reads the jump matrix, the frequencies and the fixed-root flag, so it has to come
  // last.
  buildJumpMatrix(m.rateMatrix, 2, m.jumpMatrix);
  fillSamplers(m);
}

double drawSiteRate(const SimModel &m, RandomGenerator *generator) {
  if (m.discreteGamma)
    return m.categoryRates[drawFromCumulative(m.categoryCumulative.data(), m.categoryCount, generator)];
  // This uniform is drawn only when there are invariable sites, so the count of random numbers
  // used per site depends on the model.
  if (m.pInvar != 0 && randomUniform(generator) < m.pInvar) return 0.0;
  if (m.gammaShape > 0) return randomGamma(generator, m.gammaShape, m.gammaScale);
  return m.pInvar != 0 ? 1.0 / (1.0 - m.pInvar) : 1.0;
}

bool hasFiniteSiteRates(const SimModel &m) { return m.discreteGamma || m.gammaShape <= 0; }

void siteRateValues(const SimModel &m, std::vector<double> &rates, std::vector<double> &probs) {
  rates.clear();
  probs.clear();
  if (m.discreteGamma) {
    rates = m.categoryRates;
    probs = m.categoryProbs;
    return;
  }
  if (m.pInvar != 0) {
    rates.push_back(0.0);
    probs.push_back(m.pInvar);
  }
  rates.push_back(m.pInvar != 0 ? 1.0 / (1.0 - m.pInvar) : 1.0);
  probs.push_back(1.0 - m.pInvar);
}

uint32_t drawRootState(const SimModel &m, RandomGenerator *generator) {
  if (m.rootFixed) return m.fixedRootState;
  return drawFromCumulative(m.rootCumulative, m.stateCount, generator);
}

uint32_t evolveAlongBranch(uint32_t state, const SimModel &m, RandomGenerator *generator, double length) {
  // A state with no rate out has no waiting time to draw and an empty jump row, so it lasts to the
  // end of the branch. The same test follows each jump.
  if (m.rateMatrix[state][state] == 0) return state;
  double elapsed = 0;
  for (;;) {
    elapsed += randomExponential(generator, -m.rateMatrix[state][state]);
    // The event would fall beyond the branch end, so the current state is the end state; a length
    // of 0 thus returns the start state.
    if (elapsed >= length) return state;
    state = drawFromCumulative(m.jumpCumulative[state], m.stateCount, generator);
    if (m.rateMatrix[state][state] == 0) return state;
  }
}

void simTransitionMatrix(const SimModel &m, double t, double *p) {
  // exp(Qt) by scaling and squaring of a Taylor series: Q is at most 4 x 4, so this is cheap
  // and exact to rounding for any Q, reversible or not.
  uint32_t n = m.stateCount;
  double a[16], term[16], sum[16], tmp[16];
  double norm = 0;
  for (uint32_t i = 0; i < n; i++) {
    double row = 0;
    for (uint32_t j = 0; j < n; j++) {
      a[i * n + j] = m.rateMatrix[i][j] * t;
      row += std::fabs(a[i * n + j]);
    }
    norm = std::fmax(norm, row);
  }
  // Halves the matrix until its largest absolute row sum is at most 0.5, where the series
  // converges fast. A norm of 3 gives ceil(log2(6)) = 3 halvings and 0.375.
  int squarings = 0;
  if (norm > 0.5) squarings = static_cast<int>(std::ceil(std::log2(norm / 0.5)));
  double scale = std::ldexp(1.0, -squarings);
  for (uint32_t k = 0; k < n * n; k++) a[k] *= scale;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) sum[i * n + j] = term[i * n + j] = (i == j ? 1.0 : 0.0);
  // term holds a^order / order!. With a norm of at most 0.5 the first term left out is below
  // 1e-22, far under double precision. The product goes through tmp because term is still being
  // read.
  for (int order = 1; order <= 18; order++) {
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++) {
        double s = 0;
        for (uint32_t k = 0; k < n; k++) s += term[i * n + k] * a[k * n + j];
        tmp[i * n + j] = s / order;
      }
    std::memcpy(term, tmp, sizeof(double) * n * n);
    for (uint32_t k = 0; k < n * n; k++) sum[k] += term[k];
  }
  // Undoes the scaling, as exp(A) is exp(A / 2) squared: three halvings need three squarings.
  for (int s = 0; s < squarings; s++) {
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++) {
        double v = 0;
        for (uint32_t k = 0; k < n; k++) v += sum[i * n + k] * sum[k * n + j];
        tmp[i * n + j] = v;
      }
    std::memcpy(sum, tmp, sizeof(double) * n * n);
  }
  // Rounding can leave tiny negative values, which are no probabilities. Rows are packed n wide,
  // so two states fill only the first 4 entries of p.
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) p[i * n + j] = sum[i * n + j] < 0 ? 0.0 : sum[i * n + j];
}

double expectedChangesOnTree(const SimTree &tree, double rate) {
  std::vector<double> depth(tree.size(), 0.0);
  double total = 0;
  for (uint32_t node : tree.preorder) {
    if (tree.parent[node] < 0) continue;
    double top = depth[tree.parent[node]];
    depth[node] = top + tree.length[node];
    // The character can change only once, so a branch counts if no change came above it and one
    // falls on it. At rate 1, a root with two branches of length 1 gives 2 * (1 - exp(-1)) =
    // 1.264.
    total += std::exp(-rate * top) * (1.0 - std::exp(-rate * tree.length[node]));
  }
  return total;
}

namespace {

struct TuneData {
  const SimTree *tree;
  double target;
};

double expectedChangesObjective(double *logRate, void *data) {
  auto *d = static_cast<TuneData *>(data);
  // The distance to the target is 0 at the rate sought, which turns solving for it into a
  // minimisation.
  return std::fabs(d->target - expectedChangesOnTree(*d->tree, std::exp(*logRate)));
}

} // namespace

int tuneTwoStateRate(SimModel &m, const SimTree &tree, double target) {
  double a = m.rate01, b = m.rate10;
  // With both rates positive there is nothing to tune, and the model stays as it is. With both 0,
  // the rate from 0 to 1 is tuned.
  if (a != 0 && b != 0) return 0;
  bool tuneA = a != 0 || b == 0;
  double r = tuneA ? a : b;
  // The expected changes rise from 0 with the rate, peak, and fall back to the number of the
  // root's branches: the rate sought is the first crossing of the target, so the interval of
  // Brent's search is found by doubling up from a rate that gives fewer changes than the
  // target (a rate of 0, which has no logarithm, starts at 1).
  if (!(r > 0)) r = 1.0;
  while (r > 1e-12 && expectedChangesOnTree(tree, r) > target) r /= 2;
  while (r < 1e12 && expectedChangesOnTree(tree, 2 * r) < target) r *= 2;
  // The search needs the target between the values at r and 2r. A target out of reach ends here:
  // two branches below the root give fewer than 2 changes at any rate, so 3 fails.
  if (expectedChangesOnTree(tree, 2 * r) < target || expectedChangesOnTree(tree, r) > target)
    return printHooks.error(0, "No rate gives %g expected changes on the true tree.", target);
  TuneData data{&tree, target};
  double x = std::log(r);
  localMin(expectedChangesObjective, &data, &x, std::log(r), std::log(2 * r), 0, 1e-10);
  // Leaves before the model is touched, so an interrupted search keeps the old rates.
  if (minimizerInterrupted()) return 2;
  double tuned = std::exp(x);
  // Without normalising, since scaling to mean rate 1 would throw away the tuned rate.
  if (tuneA)
    setTwoStateRates(m, false, tuned, 0);
  else
    setTwoStateRates(m, false, 0, tuned);
  printHooks.print("\nTuned rate for %g expected changes = %g\n", target, tuned);
  printHooks.print("Number of expected changes for rate %g = %g\n", tuned, expectedChangesOnTree(tree, tuned));
  return 0;
}
