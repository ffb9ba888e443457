// Pattern classes of a rooted lineage quartet and the closed-form Jukes-Cantor probabilities
// of the classes under the multispecies coalescent (the Chifman-Kubatko equations), evaluated
// once for values and once over dual numbers that carry the four partial derivatives.
#include "species/quartet_pattern_classes.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "core/special_functions.h"

namespace {

// The arrangement of equal states in a pattern, positions (d, c, a, b) in order: x, y, z, q
// name the distinct states in order of first appearance.
std::string arrangementOf(uint32_t pattern) {
  // The two highest bits hold the state of d and the two lowest that of b, matching the index 64
  // s(d) + 16 s(c) + 4 s(a) + s(b). Pattern 20 unpacks to 0, 1, 1, 0 and so gives "xyyx".
  int states[4] = {int(pattern >> 6 & 3), int(pattern >> 4 & 3), int(pattern >> 2 & 3), int(pattern & 3)};
  int seen[4] = {-1, -1, -1, -1};
  int distinct = 0;
  std::string text;
  for (int s : states) {
    int k = 0;
    while (k < distinct && seen[k] != s) k++;
    // A state not met before takes the next free letter, so only equality between states matters:
    // 0, 1, 1, 0 and 3, 2, 2, 3 give the same text.
    if (k == distinct) seen[distinct++] = s;
    text += "xyzq"[k];
  }
  return text;
}

// The two class fields are zero-based indices into the size, coefficient and weight tables of
// their shape, so renumbering a class means reordering all of those together.
struct Arrangement {
  const char *text;
  uint8_t balanced, caterpillar, category;
};

// The fifteen arrangements with their class under each shape and their category.
constexpr Arrangement kArrangements[15] = {
    {"xxxx", 0, 0, 0},  {"xxxy", 1, 1, 1},  {"xxyx", 1, 1, 9},  {"xyxx", 2, 2, 2},  {"xyyy", 2, 3, 10},
    {"xxyy", 4, 4, 3},  {"xyxy", 3, 5, 4},  {"xyyx", 3, 5, 5},  {"xxyz", 5, 6, 6},  {"xyzz", 6, 7, 8},
    {"xyxz", 7, 8, 7},  {"xyzx", 7, 8, 12}, {"xyyz", 7, 9, 13}, {"xyzy", 7, 9, 14}, {"xyzq", 8, 10, 11},
};

// The constructor relies on the fifteen arrangements covering every way four positions can be
// equal or distinct. The arrays have no initial values, so a pattern without a matching row would
// keep an indeterminate class, later used as an index.
struct ClassTables {
  uint8_t balanced[256], caterpillar[256], category[256];
  ClassTables() {
    for (uint32_t p = 0; p < 256; p++) {
      std::string text = arrangementOf(p);
      for (const Arrangement &a : kArrangements)
        if (text == a.text) {
          balanced[p] = a.balanced;
          caterpillar[p] = a.caterpillar;
          category[p] = a.category;
        }
    }
  }
};

const ClassTables &classTables() {
  // Built on the first call and kept until the program ends, so pointers into it stay valid for
  // callers. The language makes this initialisation happen once even when threads race to it.
  static const ClassTables tables;
  return tables;
}

// Each size counts the patterns whose arrangements share the class. Balanced class 7 pools four
// arrangements of three distinct states, 4 x (4 x 3 x 2) = 96.
constexpr uint32_t kBalancedSizes[kBalancedClasses] = {4, 24, 24, 24, 12, 24, 24, 96, 24};
constexpr uint32_t kCaterpillarSizes[kCaterpillarClasses] = {4, 24, 12, 12, 12, 24, 24, 24, 48, 48, 24};

// A coefficient of the exact probabilities: a number times one of the factors 1/a, 1/(ab),
// 1/a^2, 1/(ab^2) (a = 1 + L, b = 2 + L, d = 3 + L); factor 0 is a zero coefficient.
struct Coefficient {
  double value;
  // Indexes the factors array of classProbabilities directly, so the order of that array and these
  // numbers must agree.
  int factor;
};
// The coefficient of the last term: (c1 L + c2 L^2 + c3 L^3) / (a^2 b^2 d), or over a^2 b d
// when overAbd.
struct LastCoefficient {
  double c1, c2, c3;
  bool overAbd;
};

// Shared by both shapes; they are assigned to classes in a different order for each, because the
// class numbers differ.
constexpr LastCoefficient kLastA{96, 96, 18, false}, kLastB{-32, -32, -6, false}, kLastC{32, 16, 2, false},
    kLastD{32, 40, 10, false}, kLastE{0, 8, 2, false}, kLastF{0, -2, 0, true}, kLastG{0, 0, 2, false};

// Caterpillar: terms E1-E8 by table, E9 by the last coefficient.
constexpr Coefficient kCaterpillar[kCaterpillarClasses][8] = {
    {{3, 1}, {6, 1}, {12, 2}, {9, 1}, {12, 2}, {9, 3}, {24, 2}, {48, 4}},
    {{-1, 1}, {2, 1}, {-4, 2}, {5, 1}, {-4, 2}, {-3, 3}, {8, 2}, {-16, 4}},
    {{3, 1}, {-2, 1}, {-4, 2}, {5, 1}, {12, 2}, {-3, 3}, {-8, 2}, {-16, 4}},
    {{3, 1}, {6, 1}, {12, 2}, {-3, 1}, {-4, 2}, {-3, 3}, {-8, 2}, {-16, 4}},
    {{3, 1}, {-2, 1}, {-4, 2}, {1, 1}, {-4, 2}, {9, 3}, {-8, 2}, {-16, 4}},
    {{-1, 1}, {2, 1}, {-4, 2}, {1, 1}, {-4, 2}, {1, 3}, {-8, 2}, {16, 4}},
    {{-1, 1}, {-2, 1}, {4, 2}, {1, 1}, {4, 2}, {-3, 3}, {-8, 2}, {16, 4}},
    {{3, 1}, {-2, 1}, {-4, 2}, {-3, 1}, {-4, 2}, {-3, 3}, {8, 2}, {16, 4}},
    {{-1, 1}, {-2, 1}, {4, 2}, {1, 1}, {-4, 2}, {1, 3}, {0, 0}, {0, 0}},
    {{-1, 1}, {2, 1}, {-4, 2}, {-3, 1}, {4, 2}, {1, 3}, {0, 0}, {0, 0}},
    {{-1, 1}, {-2, 1}, {4, 2}, {-3, 1}, {4, 2}, {1, 3}, {8, 2}, {-16, 4}},
};
// Weighted by class size, the coefficients of each exponential term cancel over the classes, here
// and in the table above, which keeps the probabilities summing to 1. For E4: 36 + 120 + 60 - 36 +
// 12 + 24 + 24 - 72 + 48 - 144 - 72 = 0. Changing a single entry breaks this.
constexpr LastCoefficient kCaterpillarLast[kCaterpillarClasses] = {kLastA, kLastB, kLastB, kLastB, kLastC, kLastD,
                                                                   kLastE, kLastE, kLastF, kLastF, kLastG};

// Balanced: terms E1-E7 by table, E8 by the last coefficient.
constexpr Coefficient kBalanced[kBalancedClasses][8] = {
    {{3, 1}, {3, 1}, {9, 3}, {12, 1}, {24, 2}, {24, 2}, {48, 4}},
    {{-1, 1}, {3, 1}, {-3, 3}, {4, 1}, {-8, 2}, {8, 2}, {-16, 4}},
    {{3, 1}, {-1, 1}, {-3, 3}, {4, 1}, {8, 2}, {-8, 2}, {-16, 4}},
    {{-1, 1}, {-1, 1}, {1, 3}, {4, 1}, {-8, 2}, {-8, 2}, {16, 4}},
    {{3, 1}, {3, 1}, {9, 3}, {-4, 1}, {-8, 2}, {-8, 2}, {-16, 4}},
    {{-1, 1}, {3, 1}, {-3, 3}, {-4, 1}, {8, 2}, {-8, 2}, {16, 4}},
    {{3, 1}, {-1, 1}, {-3, 3}, {-4, 1}, {-8, 2}, {8, 2}, {16, 4}},
    {{-1, 1}, {-1, 1}, {1, 3}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    {{-1, 1}, {-1, 1}, {1, 3}, {-4, 1}, {8, 2}, {8, 2}, {-16, 4}},
};
// The balanced rows above list seven terms; their eighth entry is zero-filled and not read, since
// this coefficient serves the eighth term.
constexpr LastCoefficient kBalancedLast[kBalancedClasses] = {kLastA, kLastB, kLastB, kLastD, kLastC,
                                                             kLastE, kLastE, kLastF, kLastG};

// A value with its partial derivatives in x, y, z and theta.
struct Dual {
  double v;
  double d[4];
};
Dual constant(double v) { return {v, {0, 0, 0, 0}}; }
// Seeds input number k with derivative 1 in its own slot and 0 in the others; the operators below
// then carry the chain rule through.
Dual variable(double v, int k) {
  Dual r = constant(v);
  r.d[k] = 1.0;
  return r;
}
Dual operator+(const Dual &a, const Dual &b) {
  return {a.v + b.v, {a.d[0] + b.d[0], a.d[1] + b.d[1], a.d[2] + b.d[2], a.d[3] + b.d[3]}};
}
Dual operator-(const Dual &a, const Dual &b) {
  return {a.v - b.v, {a.d[0] - b.d[0], a.d[1] - b.d[1], a.d[2] - b.d[2], a.d[3] - b.d[3]}};
}
// Product rule in each slot.
Dual operator*(const Dual &a, const Dual &b) {
  Dual r{a.v * b.v, {}};
  for (int k = 0; k < 4; k++) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
  return r;
}
// Scalars are accepted only on the left of a product and on the right of a sum, so formulas in the
// templates have to be written in those forms to compile for Dual.
Dual operator*(double s, const Dual &a) { return {s * a.v, {s * a.d[0], s * a.d[1], s * a.d[2], s * a.d[3]}}; }
Dual operator+(const Dual &a, double s) { return {a.v + s, {a.d[0], a.d[1], a.d[2], a.d[3]}}; }
// Uses d(1/a) = -da / a^2.
Dual reciprocal(const Dual &a) {
  double r = 1.0 / a.v, dr = -r * r;
  return {r, {dr * a.d[0], dr * a.d[1], dr * a.d[2], dr * a.d[3]}};
}
Dual exp(const Dual &a) {
  double e = std::exp(a.v);
  return {e, {e * a.d[0], e * a.d[1], e * a.d[2], e * a.d[3]}};
}

// Together with the using declaration below, gives plain doubles the same function names as Dual,
// so one template body serves both.
double reciprocal(double a) { return 1.0 / a; }
using std::exp;

template <typename T>
T lastCoefficient(const LastCoefficient &c, const T &L, const T &overAbbd, const T &overAbd) {
  T L2 = L * L;
  T poly = c.c1 * L + c.c2 * L2 + c.c3 * (L2 * L);
  return poly * (c.overAbd ? overAbd : overAbbd);
}

template <typename T>
void classProbabilities(bool balanced, const T &x, const T &y, const T &z, const T &theta, T *out) {
  T L = (4.0 / 3.0) * theta;
  T a = L + 1.0, b = L + 2.0, d = L + 3.0;
  T ia = reciprocal(a), ib = reciprocal(b);
  // Slot 0 is only filler that lets Coefficient::factor be the index; terms with factor 0 are
  // skipped before it is read.
  T factors[5] = {ia, ia, ia * ib, ia * ia, ia * ib * ib};
  T overAbbd = factors[3] * ib * ib * reciprocal(d);
  T overAbd = factors[3] * ib * reciprocal(d);
  T minusL = -1.0 * L;
  T E[10];
  if (balanced) {
    E[1] = exp(minusL * x);
    E[2] = exp(minusL * y);
    E[3] = exp(minusL * (x + y));
    E[4] = exp(minusL * z);
    E[5] = exp(minusL * (z + 0.5 * x));
    E[6] = exp(minusL * (z + 0.5 * y));
    E[7] = exp(minusL * (0.5 * x + 0.5 * y + z));
    // Equals exp((x + y - 2z) - 2 L z), which stays at or below 1 while neither cherry is older
    // than the root and L is not negative.
    E[8] = exp(x + y - 2.0 * (a * z));
  } else {
    E[1] = exp(minusL * x);
    E[2] = exp(minusL * y);
    E[3] = exp(minusL * (0.5 * x + y));
    E[4] = exp(minusL * z);
    E[5] = exp(minusL * (z + 0.5 * x));
    E[6] = exp(minusL * (x + z));
    E[7] = exp(minusL * (z + 0.5 * y));
    E[8] = exp(minusL * (0.5 * x + 0.5 * y + z));
    // Equals exp((x - y) - L (y + z)), bounded in the same way while x does not exceed y.
    E[9] = exp(x - a * y + minusL * z);
  }
  const uint32_t classes = balanced ? kBalancedClasses : kCaterpillarClasses;
  // The number of terms taken from the table; the term after them, E[tabled + 1], takes the
  // polynomial coefficient.
  const uint32_t tabled = balanced ? 7 : 8;
  const uint32_t *sizes = balanced ? kBalancedSizes : kCaterpillarSizes;
  for (uint32_t k = 0; k < classes; k++) {
    const Coefficient *row = balanced ? kBalanced[k] : kCaterpillar[k];
    // Makes the constant 1 in either number type, with zero derivatives for Dual.
    T sum = 0.0 * L + 1.0;
    for (uint32_t j = 0; j < tabled; j++)
      if (row[j].factor) sum = sum + (row[j].value * factors[row[j].factor]) * E[j + 1];
    const LastCoefficient &last = balanced ? kBalancedLast[k] : kCaterpillarLast[k];
    sum = sum + lastCoefficient(last, L, overAbbd, overAbd) * E[tabled + 1];
    // The sum is 256 times the probability of one pattern. With theta = 0, class 0 of the
    // caterpillar sums to 1 + 3 + 6 + 6 + 9 + 6 + 9 + 12 + 12 = 64, and 4 / 256 x 64 = 1: all four
    // states are equal. With very old nodes and positive theta the exponentials vanish, leaving
    // size / 256.
    out[k] = (sizes[k] / 256.0) * sum;
  }
}

} // namespace

uint32_t patternClassCount(bool balanced) { return balanced ? kBalancedClasses : kCaterpillarClasses; }

const uint8_t *patternClassTable(bool balanced) {
  return balanced ? classTables().balanced : classTables().caterpillar;
}

const uint32_t *patternClassSizes(bool balanced) { return balanced ? kBalancedSizes : kCaterpillarSizes; }

const uint8_t *patternCategoryTable() { return classTables().category; }

void poolPatternClasses(bool balanced, const double *counts256, double *out) {
  const uint8_t *table = patternClassTable(balanced);
  // Clears just the classes of this shape, so out needs room for 9 or 11 values and earlier
  // contents are lost.
  std::memset(out, 0, sizeof(double) * patternClassCount(balanced));
  for (uint32_t p = 0; p < 256; p++) out[table[p]] += counts256[p];
}

void exactJCClassProbabilities(bool balanced, double x, double y, double z, double theta, double *out) {
  classProbabilities(balanced, x, y, z, theta, out);
}

void exactJCClassProbabilitiesWithDerivatives(bool balanced, double x, double y, double z, double theta,
                                              double *probabilities, double (*derivatives)[4]) {
  Dual out[kMaxPatternClasses];
  // The slot numbers given here fix the derivative columns: 0 to 2 for x, y, z and 3 for theta.
  classProbabilities(balanced, variable(x, 0), variable(y, 1), variable(z, 2), variable(theta, 3), out);
  for (uint32_t k = 0; k < patternClassCount(balanced); k++) {
    probabilities[k] = out[k].v;
    for (int j = 0; j < 4; j++) derivatives[k][j] = out[k].d[j];
  }
}

double quartetLogLikelihood(const double *probabilities, const double *counts, uint32_t n) {
  double sum = 0.0;
  for (uint32_t i = 0; i < n; i++) {
    // Written as a negated comparison so that NaN is rejected too. It comes before the count test,
    // so a class without observations can still end the sum.
    if (!(probabilities[i] > 0.0)) return -DBL_MAX;
    if (counts[i] != 0.0) sum += counts[i] * std::log(probabilities[i]);
  }
  return sum;
}

// Inverts the exact formulas: a weighted sum of pattern frequencies isolates one exponential
// exp(-L t), whose logarithm over -L is the age t. Theta must be nonzero, as L divides. All three
// estimates are written even when the result is false.
bool quartetMomentEstimates(bool balanced, const double *classCounts, double theta, double estimates[3]) {
  // Rows j = 0, 1, 2: F x (sum of W[j][k] f(k)) equals E1, E2 and E4 of the exact probabilities.
  static constexpr double kCaterpillarWeights[3][kCaterpillarClasses] = {
      {3, -7, 10, 9, 8, -5, -8, 18, -10, -12, -6},
      {3, 5, -2, 9, -4, 7, -8, -6, -10, 12, -6},
      {3, 10, 5, -3, 1, 2, 2, -6, 4, -12, -6},
  };
  static constexpr double kBalancedWeights[3][kBalancedClasses] = {
      {1, -2, 6, -2, 3, -2, 6, -8, -2},
      {1, 6, -2, -2, 3, 6, -2, -8, -2},
      {1, 2, 2, 2, -1, -2, -2, 0, -2},
  };
  const uint32_t classes = patternClassCount(balanced);
  const uint32_t *sizes = patternClassSizes(balanced);
  double total = 0.0;
  for (uint32_t k = 0; k < classes; k++) total += classCounts[k];
  const double L = 4.0 * theta / 3.0;
  // Completes the isolation of the exponential. If all counts lie in class 0, f is 1/4 and F x sum
  // is 1 + L for each row in either shape; that exceeds 1, so the ages come out negative and the
  // quartet is infeasible.
  const double F = balanced ? 4.0 * (1.0 + L) : (4.0 / 3.0) * (1.0 + L);
  for (int j = 0; j < 3; j++) {
    double sum = 0.0;
    for (uint32_t k = 0; k < classes; k++) {
      // Dividing by the class size turns a pooled share into the mean frequency of one pattern.
      // Empty counts give 0 here instead of a division by zero.
      double f = total > 0.0 ? classCounts[k] / total / sizes[k] : 0.0;
      sum += (balanced ? kBalancedWeights[j][k] : kCaterpillarWeights[j][k]) * f;
    }
    // Sampling noise can make the product zero or negative, which is why the logarithm is floored.
    estimates[j] = -logFloored(F * sum) / L;
  }
  return std::fmin(estimates[0], std::fmin(estimates[1], estimates[2])) >= 0.0;
}
