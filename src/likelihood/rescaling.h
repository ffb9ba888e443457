// Rescaling of conditional-likelihood vectors by powers of two against underflow, the scaler
// operations that carry exponents from neighbours into a new vector, the accumulation of one
// pattern into the -lnL and derivative sums, and the conditioning on variable characters.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "likelihood/kernels/pruning_rows.h"
#include "likelihood/likelihood_kernels.h"

struct ConditionalLikelihoodVector;
struct PatternData;
struct TreeNode;

// ln 2 in each precision: a rescaling by 2^-e adds e x ln 2 to the pattern's scaler.
inline constexpr double kLn2 = 0.6931471805599453;
inline constexpr float kLn2Single = 0.6931472f;

// All scalers 0 (both neighbours were tips).
void clearScalers(ConditionalLikelihoodVector *vector, const PatternData *data);
// The target's scalers become a copy of the source's (one neighbour was a tip).
void copyScalers(const ConditionalLikelihoodVector *source, ConditionalLikelihoodVector *target,
                 const PatternData *data);
// Table slots: target = A + B, and target += source, per engine pattern.
void sumScalers(const ConditionalLikelihoodVector *a, const ConditionalLikelihoodVector *b,
                ConditionalLikelihoodVector *target, const PatternData *data);
void addScalers(const ConditionalLikelihoodVector *source, ConditionalLikelihoodVector *target,
                const PatternData *data);

// The target's scalers of the patterns first..last become the sum of the sources' (a null
// source, a tip, counts 0): the three operations above for one thread's share of patterns.
void combineScalerPatterns(const ConditionalLikelihoodVector *a, const ConditionalLikelihoodVector *b,
                           ConditionalLikelihoodVector *target, const PatternData *data, uint32_t first,
                           uint32_t last);

// In each block of patterns (kSumBlockPatterns) holding a value below the rescaling threshold,
// brings every pattern whose largest value (over its category rows) is below 0.5 back into
// [0.5, 1) by an exact power of two, adding the exponent x ln 2 to its scaler. Uses the
// vector form when vector processing is on and the rows allow it.
void rescaleClv(ConditionalLikelihoodVector *vector, const PatternData *data);
// The same for the patterns first..last only (the share of one thread).
void rescaleClvPatterns(ConditionalLikelihoodVector *vector, const PatternData *data, uint32_t first,
                        uint32_t last);
// The scalar reference form, and the vector form on an instruction set (by default the best
// one the processor and VOKR_LIKELIHOOD_ISA allow; SSE2 at the least); the tests compare them.
void rescaleClvScalar(ConditionalLikelihoodVector *vector, const PatternData *data);
void rescaleClvVector(ConditionalLikelihoodVector *vector, const PatternData *data,
                      LikelihoodIsa isa = bestLikelihoodIsa());

// A pattern's scaled likelihood L with the invariant-site probability added in the scaled
// domain (L + exp(-g) x I; through logarithms when g is at or below -650). With logL, the
// logarithm of the result in that last case (finite even when the result overflows), else NaN.
double addInvariantSiteTerm(double L, double invariant, double g, double *logL);

// Adds one pattern into the sums: the invariant-site probability of the pattern (0 for none),
// the log scaler g, the weight w and the conditioning fields of the kernel table. 0, or 1 when
// the pattern's likelihood is not a normal number (the sums then hold the failure sentinel).
// Inline: the edge kernels call it once per pattern.
inline int accumulatePatternTerms(const KernelTable &k, bool wantLnL, bool wantFirst, bool wantSecond,
                                  double invariant, double L, double L1, double L2, double g, double w,
                                  LikelihoodSums *sums) {
  // The log of the scaled likelihood, when the invariant term had to be added in logs.
  double logScaled = NAN;
  if (invariant != 0.0) L = addInvariantSiteTerm(L, invariant, g, &logScaled);
  // A scaled likelihood too large for a double still has a finite logarithm: the pattern then
  // counts through that logarithm, and its derivative ratios are 0.
  const bool viaLog = std::isfinite(logScaled) && std::isinf(L);
  if (!viaLog && !std::isnormal(L)) {
    sums->negLnL = -2.0;
    sums->first = DBL_MAX;
    sums->second = DBL_MAX;
    return 1;
  }
  if (wantLnL) {
    const double lnL = viaLog ? logScaled - std::log(k.conditioningDivisor) : std::log(L / k.conditioningDivisor);
    sums->negLnL -= (lnL + g) * w;
  }
  if (wantFirst) {
    const double e = L1 / L;
    if (!(e > 1e100) && !std::isnan(e)) {
      sums->first -= (k.conditioningFirst + e) * w;
      if (wantSecond) sums->second -= (L2 / L - e * e + k.conditioningSecond) * w;
    }
  }
  return 0;
}

// The same with the invariant-site probabilities as an array (or null) and the pattern.
int accumulatePatternLikelihood(const PatternData *data, uint32_t pattern, bool wantLnL,
                                bool wantFirst, bool wantSecond, const double *invariant,
                                double L, double L1, double L2, double g, double w,
                                LikelihoodSums *sums);

// The conditioning hook (table slot) in double and single precision: sets the conditioning
// divisor and corrections from the probabilities of the constant patterns at the node's branch.
void conditioningHookDouble(TreeNode *node, PatternData *data, bool rootAdjacent,
                            bool readScalers, bool wantDerivatives, bool wantSecond);
void conditioningHookSingle(TreeNode *node, PatternData *data, bool rootAdjacent,
                            bool readScalers, bool wantDerivatives, bool wantSecond);
