// Normal, chi-square, Student's t and sign-test probabilities, AS 91 percentage points,
// and the densities of the gamma, beta, inverse-gamma and exponential families.
#include "core/distributions.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/random_generators.h"

namespace {

constexpr double kSqrt2Pi = 2.5066282746310007;
constexpr double kOneOverSqrtPi = 0.56418958354775628695;

// 0.5 erfc(y) times exp(y^2) for 0.46875 <= y <= 4 (Cody's second approximation).
double erfcMiddle(double y) {
  static const double c[9] = {5.64188496988670089e-1, 8.88314979438837594e0,
                              6.61191906371416295e1,  2.98635138197400131e2,
                              8.81952221241769090e2,  1.71204761263407058e3,
                              2.05107837782607147e3,  1.23033935479799725e3,
                              2.15311535474403846e-8};
  static const double d[8] = {1.57449261107098347e1, 1.17693950891312499e2,
                              5.37181101862009858e2, 1.62138957456669019e3,
                              3.29079923573345963e3, 4.36261909014324716e3,
                              3.43936767414372164e3, 1.23033935480374942e3};
  double num = c[8] * y, den = y;
  for (int i = 0; i < 7; i++) {
    num = (num + c[i]) * y;
    den = (den + d[i]) * y;
  }
  return (num + c[7]) / (den + d[7]);
}

// The same for y > 4 (Cody's asymptotic third approximation), z = 1/y^2.
double erfcTail(double y) {
  static const double p[6] = {3.05326634961232344e-1, 3.60344899949804439e-1,
                              1.25781726111229246e-1, 1.60837851487422766e-2,
                              6.58749161529837803e-4, 1.63153871373020978e-2};
  static const double q[5] = {2.56852019228982242e0, 1.87295284992346725e0,
                              5.27905102951428412e-1, 6.05183413124413191e-2,
                              2.33520497626869185e-3};
  double z = 1.0 / (y * y);
  double num = p[5] * z, den = z;
  for (int i = 0; i < 4; i++) {
    num = (num + p[i]) * z;
    den = (den + q[i]) * z;
  }
  double r = z * (num + p[4]) / (den + q[4]);
  return (kOneOverSqrtPi - r) / y;
}

// exp(-y^2) with y^2 split so that the rounding of the square does not show.
double expMinusSquare(double y) {
  double head = std::trunc(y * 16.0) / 16.0;
  double del = (y - head) * (y + head);
  return std::exp(-head * head) * std::exp(-del);
}

}  // namespace

double normalCdf(double x) {
  if (std::isnan(x)) return x;
  if (x <= -1e37) return 0.0;
  if (x > 1e37) return 1.0;
  double ax = std::fabs(x);
  if (ax <= 0.6629126073623883) {
    double x2 = x * x;
    double p = (((0.0116111066365377 * x2 + 0.3951404679838207) * x2 + 28.46603853776254) * x2 +
                188.742618842651) * x2 + 3209.377589138469;
    double q = (((0.1767766952966369 * x2 + 8.34431643857962) * x2 + 172.5514762600375) * x2 +
                1813.893686502485) * x2 + 8044.716608901563;
    return 0.5 + x * p / q;
  }
  double y = ax / M_SQRT2;
  double tail;  // 0.5 erfc(y) = Phi(-|x|)
  if (ax <= 4.0)
    tail = 0.5 * expMinusSquare(y) * erfcMiddle(y);
  else
    tail = 0.5 * expMinusSquare(y) * erfcTail(y);
  return x >= 0 ? 1.0 - tail : tail;
}

double normalTail(int kind, double x) {
  if (kind < 0) return normalCdf(x);
  if (kind > 0) return normalCdf(-x);
  return 2.0 * normalCdf(-std::fabs(x));
}

double normalQuantile(double p) {
  if (p <= 0.0) return -1e37;
  if (p >= 1.0) return 1e37;
  double q = std::fmin(p, 1.0 - p);
  double x;
  if (q > 0.02425) {
    double h = q - 0.5, r = h * h;
    x = h *
        (((((-39.69683028665376 * r + 220.9460984245205) * r - 275.9285104469687) * r +
           138.357751867269) * r - 30.66479806614716) * r + 2.506628277459239) /
        (((((-54.47609879822406 * r + 161.5858368580409) * r - 155.6989798598866) * r +
           66.80131188771972) * r - 13.28068155288572) * r + 1.0);
  } else {
    double c = std::sqrt(-2.0 * std::log(q));
    x = (((((-0.007784894002430293 * c - 0.3223964580411365) * c - 2.400758277161838) * c -
           2.549732539343734) * c + 4.374664141464968) * c + 2.938163982698783) /
        ((((0.007784695709041462 * c + 0.3224671290700398) * c + 2.445134137142996) * c +
          3.754408661907416) * c + 1.0);
  }
  double e = (normalCdf(x) - q) * kSqrt2Pi * std::exp(x * x / 2.0);
  x = x - e / (1.0 + x * e / 2.0);
  return p > 0.5 ? -x : x;
}

double normalDensity(double x) { return std::exp(-x * x / 2.0) / kSqrt2Pi; }

double chiSquarePValue(uint32_t df, double x) {
  if (!(x > 0.0) && !std::isnan(x)) return 1.0;
  return 1.0 - incompleteGamma(nullptr, x / 2.0, df / 2.0);
}

namespace {

// The chi-square quantile far in the lower tail, found on the log scale where neither the
// probability nor the density leaves a double's range. With x = ch / 2 and a = v / 2,
// log P = a log x - x - lgamma(a + 1) + log S(x), whose slope in log x is a / S(x): positive
// and falling, so that Newton steps from the start below (S = 1 and e^-x = 1 there) climb to
// the root without passing it.
double lowerTailChiSquareQuantile(double p, double v, double g) {
  const double a = 0.5 * v, logP = std::log(p), logGammaA1 = g + std::log(a);
  // Beyond a million the lower integral is the Wilson-Hilferty normal approximation (whose
  // series would take ever more terms), and so is its inverse.
  if (a > 1e6) {
    const double h = 2.0 / (9.0 * v), root = 1.0 - h + normalQuantile(p) * std::sqrt(h);
    return root > 0.0 ? v * root * root * root : 0.0;
  }
  double z = (logP + logGammaA1) / a;  // log x
  for (int i = 0; i < 200; i++) {
    const double x = std::exp(z), sum = lowerGammaSeriesSum(x, a);
    const double step = (logP - (a * z - x - logGammaA1 + std::log(sum))) * sum / a;
    z += step;
    if (!(std::fabs(step) > 1e-15 * std::fmax(1.0, std::fabs(z)))) break;
  }
  return 2.0 * std::exp(z);
}

}  // namespace

double ppChi2(int *error, double p, double v, double g) {
  constexpr double aa = 0.6931471806, e = 5e-7;
  *error = 0;
  if (!(p > 0.0 && p < 1.0)) {
    *error = 1;
    return -1.0;
  }
  if (!(v > 0.0)) {
    *error = 2;
    return -1.0;
  }
  // The series below works with p minus the lower integral, which far in the tail is lost
  // beside the density's range (for 100 or more degrees of freedom it failed or settled on
  // a wrong point below p = 1e-30).
  if (p <= kLowerTailProbability) return lowerTailChiSquareQuantile(p, v, g);
  double xx = 0.5 * v, c = xx - 1.0;
  double ch;
  if (v < -1.24 * std::log(p)) {
    ch = powGuarded(p * xx * expClamped(g + xx * aa), 1.0 / xx);
    if (ch < e) return ch;
  } else if (v > 0.32) {
    double x = normalQuantile(p);
    double p1 = 0.222222 / v;
    ch = v * std::pow(x * std::sqrt(p1) + 1.0 - p1, 3.0);
    if (ch > 2.2 * v + 6.0) ch = -2.0 * (std::log(1.0 - p) - c * std::log(0.5 * ch) + g);
  } else {
    ch = 0.4;
    double a = std::log(1.0 - p), q;
    do {
      q = ch;
      double p1 = 1.0 + ch * (4.67 + ch);
      double p2 = ch * (6.73 + ch * (6.66 + ch));
      double t = -0.5 + (4.67 + 2.0 * ch) / p1 - (6.73 + ch * (13.32 + 3.0 * ch)) / p2;
      ch -= (1.0 - std::exp(a + g + 0.5 * ch + c * aa) * p2 / p1) / t;
    } while (std::fabs(q / ch - 1.0) > 0.01);
  }

  // The points known to lie below and above the quantile, for a series step that fails.
  double below = 0.0, above = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 20; i++) {
    double q = ch;
    double p1 = 0.5 * ch;
    int gammaError = 0;
    double p2 = p - incompleteGamma(&gammaError, p1, xx);
    if (gammaError) {
      *error = 3;
      return -1.0;
    }
    if (p2 > 0.0)
      below = std::fmax(below, ch);
    else if (p2 < 0.0)
      above = std::fmin(above, ch);
    double t = p2 * std::exp(xx * aa + g + p1 - c * std::log(ch));
    double b = t / ch;
    double a = 0.5 * t - b * c;
    double s1 = (210.0 + a * (140.0 + a * (105.0 + a * (84.0 + a * (70.0 + 60.0 * a))))) / 420.0;
    double s2 = (420.0 + a * (735.0 + a * (966.0 + a * (1141.0 + 1278.0 * a)))) / 2520.0;
    double s3 = (210.0 + a * (462.0 + a * (707.0 + 932.0 * a))) / 2520.0;
    double s4 = (252.0 + a * (672.0 + 1182.0 * a) + c * (294.0 + a * (889.0 + 1740.0 * a))) / 5040.0;
    double s5 = (84.0 + 2264.0 * a + c * (1175.0 + 606.0 * a)) / 2520.0;
    double s6 = (120.0 + c * (346.0 + 127.0 * c)) / 5040.0;
    ch += t * (1.0 + 0.5 * t * s1 -
               b * c * (s1 - b * (s2 - b * (s3 - b * (s4 - b * (s5 - b * s6))))));
    // Far in the lower tail with many degrees of freedom the series can overflow or jump
    // below zero after a step past the quantile; such a step gives way to the midpoint (on
    // the log scale) of the points known to lie on either side.
    if (!(std::isfinite(ch) && ch > 0.0)) {
      if (std::isfinite(above))
        ch = below > 0.0 ? std::sqrt(below * above) : 0.5 * above;
      else
        ch = 2.0 * q;
    }
    if (std::fabs(q / ch - 1.0) <= e) return ch;
  }
  *error = 4;
  return ch;
}

double studentTPValue(uint32_t df, double t) {
  double v = df;
  return betaCF(v / 2.0, 0.5, v / (v + t * t));
}

double signTestPValue(uint32_t n, uint32_t k) {
  uint32_t r = n - k;
  // Counts equal or one apart: the two tails hold every outcome, P is 1 exactly (the continued
  // fraction gives 0.5 within its tolerance, so twice it may land a little above 1).
  if (k == r || k == r + 1 || r == k + 1) return 1.0;
  if (r < k) return 2.0 * betaCF(k, r + 1.0, 0.5);
  return 2.0 * betaCF(r, k + 1.0, 0.5);
}

// (s - 1) log x, taking the limit 0 at x = 0 when s = 1.
static double powerLogTerm(double s, double x) { return s == 1.0 ? 0.0 : (s - 1.0) * std::log(x); }

double betaLogDensity(double x, double a, double b) {
  if (!(x >= 0.0 && x <= 1.0 && a > 0.0 && b > 0.0)) return kInvalidLogDensity;
  return powerLogTerm(a, x) + powerLogTerm(b, 1.0 - x) - logBetaFunction(a, b);
}

double betaDensity(double x, double a, double b) {
  double l = betaLogDensity(x, a, b);
  return l == kInvalidLogDensity ? 0.0 : expClamped(l);
}

double gammaLogDensity(double x, double shape, double mean) {
  if (!(x > 0.0 && shape > 0.0 && mean > 0.0)) return kInvalidLogDensity;
  double scale = mean / shape;
  return (shape - 1.0) * std::log(x) - shape * std::log(scale) - std::lgamma(shape) - x / scale;
}

double gammaDensity(double x, double shape, double mean) {
  double l = gammaLogDensity(x, shape, mean);
  return l == kInvalidLogDensity ? 0.0 : expClamped(l);
}

double exponentialLogDensity(double x, double rate) {
  if (x < 0.0) return kInvalidLogDensity;
  return std::log(rate) - rate * x;
}

double exponentialDensity(double x, double rate) {
  if (x < 0.0) return 0.0;
  return rate * expClamped(-rate * x);
}

double inverseGammaLogDensity(double alpha, double beta, double x) {
  return alpha * std::log(beta) - std::lgamma(alpha) - (alpha + 1.0) * std::log(x) - beta / x;
}

double inverseGammaDensity(double alpha, double beta, double x) {
  if (!(x > 0.0)) return 0.0;
  return std::exp(inverseGammaLogDensity(alpha, beta, x));
}

double inverseGammaLogDensityDerivative(double alpha, double beta, double x) {
  return -(alpha + 1.0) / x + beta / (x * x);
}

void inverseGammaParameters(double mean, double cv, double *shape, double *scale) {
  double r = 1.0 / (cv * cv);
  *shape = r + 2.0;
  *scale = (r + 1.0) * mean;
}

void inverseGammaFromMeanVariance(double mean, double variance, double *shape, double *scale) {
  double r = mean * mean / variance;
  *shape = r + 2.0;
  *scale = (1.0 + r) * mean;
}

void inverseGammaMeanVariance(double alpha, double beta, double *mean, double *variance) {
  *mean = beta / (alpha - 1.0);
  *variance = beta * beta / ((alpha - 1.0) * (alpha - 1.0) * (alpha - 2.0));
}

void inverseGammaMeanCv(double alpha, double beta, double *mean, double *cv) {
  *mean = beta / (alpha - 1.0);
  *cv = 1.0 / std::sqrt(alpha - 2.0);
}

double normalDeviate(RandomGenerator *g) { return normalQuantile(randomUniform(g)); }

double randomNormal(RandomGenerator *g, double mean, double sd) {
  return mean + sd * normalDeviate(g);
}

void randomPointInBall(double *values, uint32_t n, RandomGenerator *g, double radius) {
  if (n == 0) {
    randomUniform(g);
    return;
  }
  double s = 0.0;
  for (uint32_t i = 0; i < n; i++) {
    values[i] = normalDeviate(g);
    s += values[i] * values[i];
  }
  double r = std::pow(randomUniform(g), 1.0 / n);
  double factor = r * radius / std::sqrt(s);
  for (uint32_t i = 0; i < n; i++) values[i] *= factor;
}

// A ratio-of-uniforms method on the logarithmic scale.
double randomGammaUnitScale(RandomGenerator *g, double a) {
  double L = std::log(a), s = std::sqrt(a);
  double c;  // lower bound of the log of the negative side
  if (L < 0.20931492)
    c = (a - L) / 2.0 - 0.30685281944005466;
  else if (L < 0.52122324)
    c = -0.13546023 * L + 0.12789964;
  else if (L < 1.76421669)
    c = -0.08476353 * L + 0.10147534;
  else
    c = -0.048065894062201076;
  double d;  // bound of the log of the positive side
  if (L <= -3.33318991)
    d = 0.306253 * L + 0.27127295;
  else if (L <= 1.44893155)
    d = 0.1246518 * L - 0.33403833;
  else
    d = -0.15342640972002736;
  double E = std::exp(d), F = std::exp(c);
  double u, v, X;
  do {
    u = randomUniform(g);
    v = ((E + F) * randomUniform(g) - F) / u;
    X = std::exp(v / s + L);
  } while (v * s + a - X < 2.0 * std::log(u));
  return X;
}

double randomGamma(RandomGenerator *g, double shape, double scale) {
  return randomGammaUnitScale(g, shape) * scale;
}

double randomGammaWithMean(RandomGenerator *g, double mean, double shape) {
  return (mean / shape) * randomGammaUnitScale(g, shape);
}

double randomBeta(RandomGenerator *g, double a, double b) {
  double x = randomGammaUnitScale(g, a);
  double y = randomGammaUnitScale(g, b);
  return x / (x + y);
}
