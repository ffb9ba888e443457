/*
 * Checks that summing doubles through an accumulator gives the exact total rounded once, so that
 * cancellation, ties and the order of the values cost nothing. A test resets an accumulator, adds
 * values singly, as a vector or by merging another accumulator into it, and then rounds it to a
 * double; the reset has to come before the first add. Finite totals are compared without a
 * tolerance, because a correctly rounded total has just one right value. Later tests look at the
 * normalised chunks and hold the large accumulator to the totals of the small one.
 */
#include "core/exact_sum.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

// Sums in the order given, in one pass. An empty list is a reset followed directly by a round,
// which has to give 0.0.
double exactSumOf(const std::vector<double> &values) {
  ExactSum s;
  exactSumReset(&s);
  for (double v : values) exactSumAdd(&s, v);
  return exactSumRound(&s);
}

// Copies the representation out so that two NaNs can be compared bit by bit; with == a NaN differs
// even from itself.
uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(ExactSumTest, RoundsTheExactTotalOnce) {
  // Expected values: python3, float(sum(fractions.Fraction(v) for v in values)), which rounds
  // the exact rational sum correctly.
  const double two53 = 9007199254740992.0;
  // In the first case a running double would lose the 1.0, since neighbours near 1e16 are 2 apart,
  // and would end at 0. In the case of two53 and 3.0 the total lies midway between two53 + 2 and
  // two53 + 4, and the latter has the even mantissa.
  const struct {
    std::vector<double> values;
    double expected;
  } cases[] = {
      {{1e16, 1.0, -1e16}, 1.0},
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
      {{}, 0.0},
      {{1e308, 3.141592653589793, -1e308, 1e-320, 2.5e-310, -7.25, 1.0000000000000002, 123456789.123, -0.1, 5e-324,
        6.02214076e23, -6.02214076e23, 1e-16},
       0x1.d6f3447a88afap+26},
      {{-1e16, -1.0, 0.5, -3e-300}, -1e16},
      {{two53, 1.0}, two53},                        // a tie goes to the even neighbour
      {{two53, 3.0}, two53 + 4.0},                  // a tie goes to the even neighbour
      {{two53, 1.0, std::ldexp(1.0, -100)}, two53 + 2.0},  // bits far below break the tie
      {{-two53, -1.0, -std::ldexp(1.0, -100)}, -two53 - 2.0},
      {{2.2250738585072014e-308, -2.2250738585072009e-308}, 0x0.0000000000001p-1022},
      {{1.7976931348623157e308, 1.7976931348623157e308}, std::numeric_limits<double>::infinity()},
      {{-1.7976931348623157e308, -1.7976931348623157e308}, -std::numeric_limits<double>::infinity()},
      {{5.0, -5.0}, 0.0},
  };
  for (const auto &c : cases) EXPECT_EQ(exactSumOf(c.values), c.expected) << c.values.size() << " values";
}

TEST(ExactSumTest, DenormalsAddExactly) {
  ExactSum s;
  exactSumReset(&s);
  // The value added is 2^-1074, the smallest positive double. 1024 of them make 2^10 * 2^-1074 =
  // 2^-1064, which is still a denormal.
  for (int i = 0; i < 1024; i++) exactSumAdd(&s, 4.9406564584124654e-324);
  EXPECT_EQ(exactSumRound(&s), std::ldexp(1.0, -1064));
}

TEST(ExactSumTest, OrderAndSplittingDoNotChangeTheTotal) {
  std::vector<double> values;
  // A fixed seed gives the same values on each run. It must not be zero, because the shifts and
  // xors below would then yield zero for ever.
  uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 3000; i++) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    // The top 53 bits divided by 2^53 lie in [0, 1), so the mantissa lies in [-0.5, 0.5). With
    // exponents from -100 to 99 the values differ so much in size that a plain running sum could
    // depend on their order.
    double mantissa = double(state >> 11) / 9007199254740992.0 - 0.5;
    values.push_back(std::ldexp(mantissa, int(state % 200) - 100));
  }
  double forward = exactSumOf(values);
  std::vector<double> reversed(values.rbegin(), values.rend());
  EXPECT_EQ(exactSumOf(reversed), forward);

  ExactSum parts[3];
  for (auto &p : parts) exactSumReset(&p);
  // Deals the values out in turn: indexes 0, 3, 6 go to the first part, 1, 4, 7 to the second.
  // Merging both other parts into the first must then equal the single pass.
  for (size_t i = 0; i < values.size(); i++) exactSumAdd(&parts[i % 3], values[i]);
  exactSumAddAccumulator(&parts[0], &parts[1]);
  exactSumAddAccumulator(&parts[0], &parts[2]);
  EXPECT_EQ(exactSumRound(&parts[0]), forward);

  // Rounding leaves the accumulator usable.
  ExactSum s;
  exactSumReset(&s);
  exactSumAdd(&s, 1e16);
  exactSumAdd(&s, 1.0);
  EXPECT_EQ(exactSumRound(&s), 1e16);
  // The total was rounded to 1e16 on the way out, but the accumulator still holds the 1.0, and
  // taking 1e16 off again uncovers it.
  exactSumAdd(&s, -1e16);
  EXPECT_EQ(exactSumRound(&s), 1.0);
}

TEST(ExactSumTest, InfinitiesAndNaNs) {
  const double inf = std::numeric_limits<double>::infinity();
  // Opposite infinities have no sum and give NaN; infinities of one sign stay as they are,
  // whatever finite values come between them.
  EXPECT_TRUE(std::isnan(exactSumOf({inf, -inf})));
  EXPECT_EQ(exactSumOf({inf, 1.0, inf}), inf);
  EXPECT_EQ(exactSumOf({-inf, 5.0}), -inf);
  double nan = std::numeric_limits<double>::quiet_NaN();
  double result = exactSumOf({inf, nan, 3.0});
  EXPECT_TRUE(std::isnan(result));
  EXPECT_FALSE(std::signbit(result));
  // The NaN with the larger payload wins.
  double small, large;
  uint64_t smallBits = 0x7FF8000000000001ull, largeBits = 0xFFF8000000000F00ull;
  std::memcpy(&small, &smallBits, 8);
  std::memcpy(&large, &largeBits, 8);
  // The payload 0xF00 beats 1 although it is neither first nor last, and the sign bit is cleared:
  // 0xFFF8000000000F00 comes out as 0x7FF8000000000F00.
  EXPECT_EQ(bitsOf(exactSumOf({small, large, small})), largeBits & ~(1ull << 63));
}

TEST(ExactSumTest, MergingCarriesInfinitiesAndNaNs) {
  const double inf = std::numeric_limits<double>::infinity();
  ExactSum a, b;
  exactSumReset(&a);
  exactSumReset(&b);
  exactSumAdd(&a, 2.0);
  exactSumAdd(&b, inf);
  exactSumAddAccumulator(&a, &b);
  EXPECT_EQ(exactSumRound(&a), inf);

  ExactSum c;
  exactSumReset(&c);
  exactSumAdd(&c, -inf);
  // The first merge left an infinity in a, which has been rounded since. Merging the opposite
  // infinity must still turn the total into NaN.
  exactSumAddAccumulator(&a, &c);
  EXPECT_TRUE(std::isnan(exactSumRound(&a)));

  ExactSum d, e;
  exactSumReset(&d);
  exactSumReset(&e);
  exactSumAdd(&e, std::numeric_limits<double>::quiet_NaN());
  exactSumAddAccumulator(&d, &e);
  EXPECT_TRUE(std::isnan(exactSumRound(&d)));
}

TEST(ExactSumTest, NormalizeAndChunkCount) {
  ExactSum s;
  exactSumReset(&s);
  // An empty sum returns 0, which is a valid chunk index too; the count of chunks used tells the
  // two apart.
  EXPECT_EQ(exactSumNormalize(&s), 0);
  EXPECT_EQ(exactSumChunksUsed(&s), 0);
  EXPECT_EQ(exactSumRound(&s), 0.0);
  exactSumAdd(&s, 1.0);  // 2^1075 units: bit 19 of chunk 33
  EXPECT_EQ(exactSumNormalize(&s), 33);
  EXPECT_EQ(s.chunks[33], int64_t(1) << 19);
  EXPECT_EQ(s.addsUntilNormalize, 1);
  exactSumAdd(&s, -3.0);
  EXPECT_EQ(exactSumNormalize(&s), 33);
  // 1 - 3 = -2 is -2^1076 units, and 1076 = 33 * 32 + 20, hence minus bit 20 of chunk 33.
  EXPECT_EQ(s.chunks[33], -(int64_t(1) << 20));
  EXPECT_EQ(exactSumChunksUsed(&s), 1);
  EXPECT_EQ(exactSumRound(&s), -2.0);
  // A negative value that straddles chunks keeps its sign in the uppermost chunk.
  exactSumReset(&s);
  exactSumAdd(&s, -std::ldexp(1.0, -1060));
  exactSumAdd(&s, std::ldexp(1.0, -1070));
  int top = exactSumNormalize(&s);
  EXPECT_LT(s.chunks[top], 0);
  for (int i = 0; i < top; i++) {
    EXPECT_GE(s.chunks[i], 0);
    EXPECT_LT(s.chunks[i], int64_t(1) << 32);
  }
  EXPECT_EQ(exactSumRound(&s), -std::ldexp(1.0, -1060) + std::ldexp(1.0, -1070));
}

TEST(ExactSumTest, LargeAccumulatorMatchesSmall) {
  // Expected values: python3, float(3000 * Fraction(0.1) - 1100 * Fraction(0.3)) and
  // float(2000 * Fraction(5e-324)); far more than 1024 values share an exponent here.
  static LargeExactSum large;
  largeExactSumReset(&large);
  for (int i = 0; i < 3000; i++) largeExactSumAdd(&large, 0.1);
  for (int i = 0; i < 1100; i++) largeExactSumAdd(&large, -0.3);
  // In decimals this would be 300 - 330 = -30. The doubles nearest to 0.1 and 0.3 are slightly
  // off, and over thousands of adds that shows in the exact total.
  EXPECT_EQ(largeExactSumRound(&large), -29.99999999999997);
  largeExactSumReset(&large);
  for (int i = 0; i < 2000; i++) largeExactSumAdd(&large, 4.9406564584124654e-324);
  // 2000 is 0x7d0, so the total is 0x7d0 steps of 2^-1074.
  EXPECT_EQ(largeExactSumRound(&large), 0x0.00000000007d0p-1022);

  std::vector<double> values;
  uint64_t state = 2463534242ull;
  for (int i = 0; i < 5000; i++) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    values.push_back(std::ldexp(double(state >> 11) / 9007199254740992.0 - 0.5, int(state % 40) - 20));
  }
  largeExactSumReset(&large);
  largeExactSumAddVector(&large, values.data(), uint32_t(values.size()));
  EXPECT_EQ(largeExactSumRound(&large), exactSumOf(values));
  // Rounding leaves it usable; infinities pass through.
  largeExactSumAdd(&large, std::numeric_limits<double>::infinity());
  EXPECT_EQ(largeExactSumRound(&large), std::numeric_limits<double>::infinity());
}

TEST(ExactSumTest, VectorsSquaresAndProducts) {
  // Expected values: python3 with fractions (sum of squares and of rounded products).
  const double v[] = {1.5, -2.25, 3.0}, w[] = {4.0, 0.1, -7.0};
  ExactSum s;
  exactSumReset(&s);
  exactSumAddSquares(&s, v, 3);
  EXPECT_EQ(exactSumRound(&s), 16.3125);
  exactSumReset(&s);
  // Each product is rounded to a double before it is added: 6 - 0.225 - 21 = -15.225.
  exactSumAddProducts(&s, v, w, 3);
  EXPECT_EQ(exactSumRound(&s), -15.225);
  exactSumReset(&s);
  exactSumAddVector(&s, v, 3);
  EXPECT_EQ(exactSumRound(&s), 2.25);
  static LargeExactSum large;
  largeExactSumReset(&large);
  // Squares and products go into one accumulator with no reset between them: 16.3125 - 15.225 =
  // 1.0875.
  largeExactSumAddSquares(&large, v, 3);
  largeExactSumAddProducts(&large, v, w, 3);
  EXPECT_EQ(largeExactSumRound(&large), 1.0875);  // python3: both sums together, with fractions

  EXPECT_EQ(plainSquaredNorm(v, 3), 16.3125);
  EXPECT_EQ(plainDotProduct(v, w, 3), 1.5 * 4.0 + -2.25 * 0.1 + 3.0 * -7.0);
  // Ten times 0.1: the plain sum drifts to 0.9999999999999999, Kahan's and the
  // interleaved sums give 1.0 (checked with the same loops in python3).
  const std::vector<double> tenths(10, 0.1);
  EXPECT_EQ(plainSum(tenths.data(), 10), 0.9999999999999999);
  EXPECT_EQ(kahanSum(tenths.data(), 10), 1.0);
  EXPECT_EQ(interleavedSum(tenths.data(), 10), 1.0);
  EXPECT_EQ(interleavedSum(v, 3), 2.25);
}

} // namespace
