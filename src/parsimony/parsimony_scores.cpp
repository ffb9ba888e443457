// The precision, validity, comparison and printed form of parsimony scores.
#include "parsimony/parsimony_scores.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/data_set.h"
#include "parsimony/stepmatrix_data.h"

namespace {
// Holds one program-wide precision for parsimony scores and judges, compares and prints scores by
// it. setParsimonyScorePrecision replaces the whole record, so results follow the weights last
// set. Until its first call scores compare exactly and print without decimals.
struct Precision {
  bool needsTolerance = false;
  double tolerance = 0;
  int32_t decimals = 0;
  int32_t weightDecimals = 0;
} precision;
} // namespace

void setParsimonyScorePrecision(bool needsTolerance, double tolerance, int32_t decimals, int32_t weightDecimals) {
  precision = Precision{needsTolerance, tolerance, decimals, weightDecimals};
}
bool parsimonyNeedsTolerance() { return precision.needsTolerance; }
double getParsimonyTolerance() { return precision.tolerance; }
int32_t getParsimonyDecimals() { return precision.decimals; }
int32_t getParsimonyWeightDecimals() { return precision.weightDecimals; }

bool isValidTreeLength(double x) {
  // Written as a negated "less than" so that NaN, for which every comparison is false, is refused
  // too.
  if (!(x < kNoScore) || x < 0) return false;
  if (precision.needsTolerance) return true;
  // A truncation to 32 bits is undefined for lengths of 2^31 and above: such a length is
  // whole-numbered and valid as it stands.
  if (x >= 2147483648.0) return true;
  return static_cast<int32_t>(x) >= 0;
}

int compareParsimonyScores(double a, double b) {
  if (precision.needsTolerance) {
    double d = a - b;
    // With a tolerance of 0.01, lengths 5.005 and 5 count as equal. Equality is therefore not
    // transitive, which matters when sorting.
    if (d > precision.tolerance) return 1;
    if (d < -precision.tolerance) return -1;
    return 0;
  }
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

bool isValidScore(double x, int criterion, bool goloboff, int32_t threshold) {
  // Implied weights score by negated fit, so real scores are 0 or below and the marker test is
  // mirrored.
  if (criterion == 0 && goloboff && threshold == 0) return x > -kNoScore && x <= 0;
  return x >= 0 && x < kNoScore;
}

char *formatIntegerScore(int32_t value, char *buffer, size_t size) {
  if (value == kNoIntegerScore)
    std::snprintf(buffer, size, "-");
  else
    std::snprintf(buffer, size, "%d", value);
  return buffer;
}

char *formatParsimonyScore(double value, char *buffer, size_t size) {
  if (value == kNoScore)
    std::snprintf(buffer, size, "-");
  else if (value == kInfiniteScore)
    std::snprintf(buffer, size, "Inf");
  else {
    std::snprintf(buffer, size, "%.*f", precision.weightDecimals, value);
    // A "+": some steps within polymorphic terminals are a lower bound only.
    if (hasInfinitePolymorphicLengths(getActiveDataSet())) appendScorePlus(buffer, size);
  }
  return buffer;
}

void appendScorePlus(char *buffer, size_t size) {
  const size_t used = std::strlen(buffer);
  // Room is needed for the "+" and the terminator: "12" gets it in 4 bytes but stays unchanged in
  // 3.
  if (used + 1 < size) std::snprintf(buffer + used, size - used, "+");
}
