// Parsimony scores as numbers: the precision the weights give them (tolerance and
// decimals), whether a length is usable, how two scores compare, and their printed form.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// A missing score, an infinite one, and the integer that stands for a missing value.
constexpr double kNoScore = 1e37;
constexpr double kInfiniteScore = 9e36;
constexpr int32_t kNoIntegerScore = 2147483647;

// Set by the final preparation from the weights (and under implied weights).
void setParsimonyScorePrecision(bool needsTolerance, double tolerance, int32_t decimals, int32_t weightDecimals);
bool parsimonyNeedsTolerance();
double getParsimonyTolerance();
int32_t getParsimonyDecimals();
int32_t getParsimonyWeightDecimals();

// A length below 1e37 and not below 0. Without a tolerance the test is made on the length
// as a whole number; lengths outside the 32-bit range are judged as they are.
bool isValidTreeLength(double length);
// -1 when a is better (shorter) than b, 0 when they count as equal, +1 when a is worse.
int compareParsimonyScores(double a, double b);
// Inline: distance searches compare a bound for every rearrangement.
inline int compareDistanceScores(double a, double b) {
  const double d = a - b;
  if (std::fabs(d) < 1e-10) return 0;
  return d < 0 ? -1 : 1;
}
// A score under parsimony (negated fit under implied weights without a threshold) or another
// criterion is a real score, not a marker.
bool isValidScore(double score, int criterion, bool goloboff, int32_t threshold);

// "%d", or "-" for the missing value; written into buffer.
char *formatIntegerScore(int32_t value, char *buffer, size_t size);
// A parsimony score with the weights' decimals; "-" for a missing score, "Inf" for 9e36.
char *formatParsimonyScore(double value, char *buffer, size_t size);
// Appends "+" to a score text (a length whose within-terminal steps are a lower bound).
void appendScorePlus(char *buffer, size_t size);
