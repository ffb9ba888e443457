// The branch sum rows over plain arrays: the plain record's coefficients and sums equal a direct
// evaluation of their definitions, and the AVX2 and AVX-512 records' are the plain record's to the bit (so a
// result does not depend on the processor), in both vector precisions, for internal ends and for a
// tip's fixed left factors, with pattern counts that leave a remainder of the four-wide steps and
// derivative ratios that are left out or fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "likelihood/kernels/branch_sum_rows.h"

namespace {

constexpr uint32_t kFourStates = 4;

// Random inputs of `patterns` patterns of `categories` categories (rows by pattern, a row left
// out after every third, so that some pairs of patterns have their rows side by side and others
// not; categories `stride` apart) and the blocks of a subset.
struct RowsInput {
  uint32_t categories, patterns;
  size_t stride;
  std::vector<double> pv, w, probs, nearD, farD, leftStore;
  std::vector<float> nearF, farF;
  std::vector<uint64_t> offsets;
  std::vector<uint8_t> codes;  // pattern e's left factor: row codes[e] of leftStore
  RowsInput(uint32_t c, uint32_t p, unsigned seed)
      : categories(c), patterns(p), stride(static_cast<size_t>(p + p / 3 + 1) * 4) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), positive(0.0, 1.0);
    for (int i = 0; i < 16; i++) {
      pv.push_back(u(rng));
      w.push_back(u(rng));
    }
    for (uint32_t k = 0; k < c; k++) probs.push_back(positive(rng) / c);
    for (size_t i = 0; i < stride * c; i++) {
      nearD.push_back(positive(rng));
      farD.push_back(positive(rng) * 1e-3);
      nearF.push_back(static_cast<float>(nearD.back()));
      farF.push_back(static_cast<float>(farD.back()));
    }
    for (uint32_t e = 0; e < p; e++) offsets.push_back(static_cast<uint64_t>(e + e / 3) * 4);
    for (uint32_t e = 0; e < p; e++)
      for (int m = 0; m < 4; m++) leftStore.push_back(u(rng));
    // Every row but the first (two patterns share one) in reverse order; a lone pattern takes
    // the only row there is.
    for (uint32_t e = 0; e < p; e++) codes.push_back(static_cast<uint8_t>(e == 0 ? (p > 1 ? 1 : 0) : p - e));
  }
};

// The definition: probs[c] (x^T pv)_m (w^T y)_m.
double directCoefficient(const RowsInput &in, const double *x, const double *left, const double *y, uint32_t c,
                         uint32_t m) {
  double l = 0, r = 0;
  for (uint32_t i = 0; i < kFourStates; i++) {
    if (x) l += x[i] * in.pv[i * 4 + m];
    r += y[i] * in.w[i * 4 + m];
  }
  return in.probs[c] * (x ? l : left[m]) * r;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The vector records this processor runs: AVX2, and AVX-512 (two patterns a register) where it
// has that too.
std::vector<const BranchSumRowKernels *> vectorRecords() {
  std::vector<const BranchSumRowKernels *> records;
  if (!isLikelihoodIsaSupported(LikelihoodIsa::Avx2)) return records;
  records.push_back(&branchSumRowKernels(LikelihoodIsa::Avx2, false));
  if (branchSumRowsWideServes(LikelihoodIsa::Avx2)) records.push_back(&branchSumRowKernels(LikelihoodIsa::Avx2, true));
  return records;
}

// The rows' places: every value of count x categories x n used once, a pair's rows of one
// category side by side (the first pattern's first), an odd last pattern's rows one after another,
// and the step from a category's row to the next as branchSumCategoryStep gives it.
TEST(BranchSumRows, RowPlacesCoverTheTableOnceWithAPairsRowsSideBySide) {
  for (uint32_t n : {4u, 5u})
    for (uint32_t categories : {1u, 2u, 4u})
      for (size_t count : {1u, 2u, 3u, 6u, 7u}) {
        SCOPED_TRACE(::testing::Message() << "n " << n << " categories " << categories << " count " << count);
        std::vector<int> used(count * categories * n, 0);
        for (size_t e = 0; e < count; e++)
          for (uint32_t c = 0; c < categories; c++) {
            const size_t at = branchSumRowAt(n, categories, count, e, c);
            ASSERT_LE(at + n, used.size());
            for (uint32_t m = 0; m < n; m++) used[at + m]++;
            EXPECT_EQ(at, branchSumRowAt(n, categories, count, e, 0) + c * branchSumCategoryStep(n, count, e));
            if (e % 2 == 0 && e + 1 < count) {
              EXPECT_EQ(branchSumRowAt(n, categories, count, e + 1, c), at + n);
            }
          }
        for (size_t i = 0; i < used.size(); i++) EXPECT_EQ(used[i], 1) << i;
        if (count % 2 == 1 && categories > 1) {
          EXPECT_EQ(branchSumRowAt(n, categories, count, count - 1, 1),
                    branchSumRowAt(n, categories, count, count - 1, 0) + n);
        }
      }
}

struct CoefficientCase {
  const char *name;
  bool single;
  bool tipLefts;
};

const CoefficientCase kCoefficientCases[] = {
    {"double", false, false}, {"single", true, false}, {"doubleTip", false, true}, {"singleTip", true, true}};

std::vector<double> runCoefficients(const BranchSumRowKernels &k, const RowsInput &in, const CoefficientCase &c) {
  std::vector<double> out(static_cast<size_t>(in.patterns) * in.categories * 4, -1.0);
  const uint8_t *codes = c.tipLefts ? in.codes.data() : nullptr;
  if (c.single)
    k.coefficientsFloat(kFourStates, in.categories, in.pv.data(), in.w.data(), in.probs.data(), in.patterns,
                        in.offsets.data(), c.tipLefts ? nullptr : in.nearF.data(), codes, in.leftStore.data(),
                        in.farF.data(), in.stride, out.data());
  else
    k.coefficientsDouble(kFourStates, in.categories, in.pv.data(), in.w.data(), in.probs.data(), in.patterns,
                         in.offsets.data(), c.tipLefts ? nullptr : in.nearD.data(), codes, in.leftStore.data(),
                         in.farD.data(), in.stride, out.data());
  return out;
}

TEST(BranchSumRows, CoefficientsFollowTheirDefinitionAndAreTheSameOnEveryInstructionSet) {
  const BranchSumRowKernels &plain = branchSumRowKernels(LikelihoodIsa::Scalar);
  for (const CoefficientCase &c : kCoefficientCases)
    for (uint32_t categories : {1u, 4u}) {
      SCOPED_TRACE(::testing::Message() << c.name << " categories " << categories);
      // Three pairs and an odd last pattern.
      const RowsInput in(categories, 7, 3 + categories);
      const std::vector<double> out = runCoefficients(plain, in, c);
      for (uint32_t e = 0; e < in.patterns; e++)
        for (uint32_t k = 0; k < categories; k++) {
          std::vector<double> x(4), y(4);
          for (uint32_t i = 0; i < 4; i++) {
            const size_t at = in.offsets[e] + k * in.stride + i;
            x[i] = c.single ? in.nearF[at] : in.nearD[at];
            y[i] = c.single ? in.farF[at] : in.farD[at];
          }
          for (uint32_t m = 0; m < 4; m++) {
            const double expected =
                directCoefficient(in, c.tipLefts ? nullptr : x.data(), in.leftStore.data() + 4 * in.codes[e], y.data(), k, m);
            EXPECT_NEAR(out[branchSumRowAt(kFourStates, categories, in.patterns, e, k) + m], expected, 1e-15)
                << e << " " << k << " " << m;
          }
        }
      for (const BranchSumRowKernels *record : vectorRecords()) {
        const std::vector<double> wide = runCoefficients(*record, in, c);
        for (size_t i = 0; i < out.size(); i++) EXPECT_TRUE(sameBits(wide[i], out[i])) << i;
      }
    }
}

// Sums (with the derivatives' and without) and derivative terms of 1 to 9 patterns and a few more
// (remainders of the eight- and four-wide steps after one or more of them), one pattern's ratio L'/L above 1e100 (left out) and,
// in a second pass, one likelihood of zero (failure).
TEST(BranchSumRows, SumsAndDerivativeTermsFollowTheirDefinitionAndAreTheSameOnEveryInstructionSet) {
  const BranchSumRowKernels &plain = branchSumRowKernels(LikelihoodIsa::Scalar);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.1, 1.0), s(-1.0, 1.0);
  for (uint32_t categories : {1u, 2u, 4u})
    for (size_t entries : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 15u, 16u, 21u}) {
      SCOPED_TRACE(::testing::Message() << "categories " << categories << " patterns " << entries);
      const size_t k = static_cast<size_t>(categories) * 4;
      std::vector<double> a(entries * k), x(k), x1(k), x2(k), w(entries);
      for (double &v : a) v = u(rng);
      for (size_t i = 0; i < k; i++) {
        x[i] = u(rng);
        x1[i] = s(rng);
        x2[i] = u(rng);
      }
      for (double &v : w) v = 1.0 + static_cast<double>(rng() % 5);
      std::vector<double> l0(entries), l1(entries), l2(entries);
      plain.sums(kFourStates, categories, entries, a.data(), x.data(), x1.data(), x2.data(), l0.data(), l1.data(),
                 l2.data());
      for (size_t e = 0; e < entries; e++) {
        double d0 = 0, d1 = 0, d2 = 0;
        for (uint32_t c = 0; c < categories; c++)
          for (uint32_t m = 0; m < 4; m++) {
            const double v = a[branchSumRowAt(kFourStates, categories, entries, e, c) + m];
            d0 += v * x[c * 4 + m];
            d1 += v * x1[c * 4 + m];
            d2 += v * x2[c * 4 + m];
          }
        EXPECT_NEAR(l0[e], d0, 1e-14 * std::fabs(d0));
        EXPECT_NEAR(l1[e], d1, 1e-14 * k);
        EXPECT_NEAR(l2[e], d2, 1e-14 * std::fabs(d2));
      }
      std::vector<const BranchSumRowKernels *> records = vectorRecords();
      for (const BranchSumRowKernels *record : records) {
        std::vector<double> m0(entries), m1(entries), m2(entries);
        record->sums(kFourStates, categories, entries, a.data(), x.data(), x1.data(), x2.data(), m0.data(), m1.data(),
                     m2.data());
        for (size_t e = 0; e < entries; e++)
          EXPECT_TRUE(sameBits(m0[e], l0[e]) && sameBits(m1[e], l1[e]) && sameBits(m2[e], l2[e])) << e;
      }
      // l0 alone (the exponentials' derivatives not given): the same l0 on every record.
      records.push_back(&plain);
      for (const BranchSumRowKernels *record : records) {
        std::vector<double> alone(entries, -1.0);
        record->sums(kFourStates, categories, entries, a.data(), x.data(), nullptr, nullptr, alone.data(), nullptr,
                     nullptr);
        for (size_t e = 0; e < entries; e++) EXPECT_TRUE(sameBits(alone[e], l0[e])) << "l0 alone " << e;
      }
      // One ratio above 1e100: that pattern left out.
      l1[entries / 2] = 1e120 * l0[entries / 2];
      double expected[2] = {0, 0};
      for (size_t e = 0; e < entries; e++) {
        if (e == entries / 2) continue;
        const double r = l1[e] / l0[e];
        expected[0] -= w[e] * r;
        expected[1] -= w[e] * (l2[e] / l0[e] - r * r);
      }
      double terms[2];
      ASSERT_TRUE(plain.derivativeTerms(entries, l0.data(), l1.data(), l2.data(), w.data(), terms));
      EXPECT_NEAR(terms[0], expected[0], 1e-12 * (1 + std::fabs(expected[0])));
      EXPECT_NEAR(terms[1], expected[1], 1e-12 * (1 + std::fabs(expected[1])));
      for (const BranchSumRowKernels *record : vectorRecords()) {
        double wide[2];
        ASSERT_TRUE(record->derivativeTerms(entries, l0.data(), l1.data(), l2.data(), w.data(), wide));
        EXPECT_TRUE(sameBits(wide[0], terms[0]) && sameBits(wide[1], terms[1]));
      }
      // A likelihood of zero: no terms, on either record.
      l0[entries - 1] = 0.0;
      EXPECT_FALSE(plain.derivativeTerms(entries, l0.data(), l1.data(), l2.data(), w.data(), terms));
      for (const BranchSumRowKernels *record : vectorRecords())
        EXPECT_FALSE(record->derivativeTerms(entries, l0.data(), l1.data(), l2.data(), w.data(), terms));
    }
}

} // namespace

namespace {

// L(0) of every pattern by the record: between two vectors, or on a root edge (the far vector
// and row codes[e] of the input's left factors as f).
std::vector<double> runAtZero(const BranchSumRowKernels &k, const RowsInput &in, const CoefficientCase &c) {
  std::vector<double> out(in.patterns, -1.0);
  const uint8_t *codes = c.tipLefts ? in.codes.data() : nullptr;
  if (c.single)
    k.atZeroFloat(kFourStates, in.categories, in.pv.data(), in.patterns, in.offsets.data(),
                  c.tipLefts ? nullptr : in.nearF.data(), codes, in.leftStore.data(), in.farF.data(), in.stride,
                  out.data());
  else
    k.atZeroDouble(kFourStates, in.categories, in.pv.data(), in.patterns, in.offsets.data(),
                   c.tipLefts ? nullptr : in.nearD.data(), codes, in.leftStore.data(), in.farD.data(), in.stride,
                   out.data());
  return out;
}

// L(0) of 1 to 25 patterns (remainders of the eight-wide steps after none, one or more of them;
// pairs of rows side by side and apart): the plain record is its definition evaluated in its
// order, and every vector record gives the plain record's values to the bit.
TEST(BranchSumRows, AtZeroFollowsItsDefinitionAndIsTheSameOnEveryInstructionSet) {
  const BranchSumRowKernels &plain = branchSumRowKernels(LikelihoodIsa::Scalar);
  for (const CoefficientCase &c : kCoefficientCases)
    for (uint32_t categories : {1u, 2u, 4u})
      for (uint32_t patterns : {1u, 7u, 8u, 9u, 16u, 17u, 25u}) {
        SCOPED_TRACE(::testing::Message() << c.name << " categories " << categories << " patterns " << patterns);
        const RowsInput in(categories, patterns, 5 + patterns);
        const std::vector<double> out = runAtZero(plain, in, c);
        for (uint32_t e = 0; e < patterns; e++) {
          double s[4] = {0, 0, 0, 0};
          for (uint32_t k = 0; k < categories; k++)
            for (uint32_t i = 0; i < 4; i++) {
              const size_t at = in.offsets[e] + k * in.stride + i;
              const double x = c.single ? in.nearF[at] : in.nearD[at], y = c.single ? in.farF[at] : in.farD[at];
              s[i] += c.tipLefts ? in.pv[k * 4 + i] * y : in.pv[k * 4 + i] * x * y;
            }
          double expected = 0.0;
          for (uint32_t i = 0; i < 4; i++) expected += c.tipLefts ? in.leftStore[4 * in.codes[e] + i] * s[i] : s[i];
          EXPECT_TRUE(sameBits(out[e], expected)) << e << ": " << out[e] << " against " << expected;
        }
        for (const BranchSumRowKernels *record : vectorRecords()) {
          const std::vector<double> wide = runAtZero(*record, in, c);
          for (uint32_t e = 0; e < patterns; e++) EXPECT_TRUE(sameBits(wide[e], out[e])) << e;
        }
      }
}

}  // namespace
