// The 256 site patterns of a lineage quartet under the coalescent: their pooling into the
// classes of a balanced or caterpillar rooted quartet, the exact Jukes-Cantor class
// probabilities (with their derivatives in the three node ages and theta), the log-likelihood
// of pattern counts and the method-of-moments node-age estimates of one quartet.
#pragma once

#include <cstdint>

// Patterns are indexed 64 s(d) + 16 s(c) + 4 s(a) + s(b) for a quartet visited as (a, b, c, d),
// the positions taken in the order (d, c, a, b).
constexpr uint32_t kBalancedClasses = 9;
constexpr uint32_t kCaterpillarClasses = 11;
constexpr uint32_t kMaxPatternClasses = 11;

uint32_t patternClassCount(bool balanced);
// The class of each of the 256 patterns for one shape.
const uint8_t *patternClassTable(bool balanced);
// The number of patterns in each class (they sum to 256).
const uint32_t *patternClassSizes(bool balanced);
// out[k] := the summed counts of the patterns of class k.
void poolPatternClasses(bool balanced, const double *counts256, double *out);

// Which of the 15 arrangements of equal and distinct states a pattern shows: 1 "xxxy",
// 2 "xyxx", 9 "xxyx", 10 "xyyy", 7 "xyxz", 12 "xyzx", 13 "xyyz", 14 "xyzy"; the other seven
// numbers are the remaining arrangements.
const uint8_t *patternCategoryTable();

// The exact class probabilities (class size x the per-pattern probability) of a quartet whose
// nodes have ages x, y, z in coalescent units: caterpillar (((a,b),c),d) with x the cherry, y
// the next node and z the root; balanced ((a,b),(c,d)) with x and y the two cherries.
void exactJCClassProbabilities(bool balanced, double x, double y, double z, double theta, double *classProbabilities);
// The same with the derivative of every class probability in x, y, z and theta
// (derivatives[k][0..3]).
void exactJCClassProbabilitiesWithDerivatives(bool balanced, double x, double y, double z, double theta,
                                              double *classProbabilities, double (*derivatives)[4]);

// The sum of counts[i] x log(probabilities[i]); the most negative double as soon as a
// probability is not positive.
double quartetLogLikelihood(const double *probabilities, const double *counts, uint32_t n);

// The three method-of-moments estimates t0, t1, t2 of one quartet from its class counts at
// theta; false when the smallest is negative (the quartet is infeasible).
bool quartetMomentEstimates(bool balanced, const double *classCounts, double theta, double estimates[3]);
