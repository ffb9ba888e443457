// The tip-branch outer products over plain arrays: the plain record's products follow their
// definition, the patterns whose tip is not in one state are handed back to the caller in order
// and patterns of weight 0 passed over, an impossible pattern stops the walk, and the AVX2
// record's products equal the plain record's to the bit in both vector precisions (category
// counts that fill the four-wide steps and that leave a remainder).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "likelihood/kernels/tip_outer_rows.h"

namespace {

struct TipInput {
  uint32_t categories, patterns;
  size_t stride;
  std::vector<double> m, probs, weights, vectorD;
  std::vector<float> vectorF;
  std::vector<uint8_t> codes;
  std::vector<uint32_t> offsets;
  TipInput(uint32_t c, uint32_t p, unsigned seed) : categories(c), patterns(p), stride(size_t(p) * 4) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> positive(0.0, 1.0);
    for (uint32_t i = 0; i < c * 16; i++) m.push_back(0.25 * positive(rng));
    for (uint32_t k = 0; k < c; k++) probs.push_back(1.0 / c);
    for (size_t i = 0; i < stride * c; i++) {
      vectorD.push_back(std::ldexp(positive(rng), -static_cast<int>(i % 9)));
      vectorF.push_back(static_cast<float>(vectorD.back()));
    }
    for (uint32_t e = 0; e < p; e++) {
      offsets.push_back(e * 4);
      // Codes 4 and above (missing, a combination) every seventh pattern; weight 0 every eleventh.
      codes.push_back(static_cast<uint8_t>(e % 7 == 5 ? 4 + e % 3 : e % 4));
      weights.push_back(e % 11 == 3 ? 0.0 : 1.0 + e % 3);
    }
  }
  template <typename Real>
  const Real *vector() const {
    if constexpr (sizeof(Real) == sizeof(double)) return vectorD.data();
    else return vectorF.data();
  }
};

// The walk of a caller: the products, and the patterns handed back.
struct Walk {
  std::vector<double> o;
  std::vector<uint32_t> handedBack;
  bool failed = false;
};

template <typename Real>
Walk walk(const TipOuterRowKernels &k, const TipInput &in) {
  Walk w;
  w.o.assign(size_t(in.categories) * 16, 0.0);
  const auto products = [&]() {
    if constexpr (sizeof(Real) == sizeof(double)) return k.productsDouble;
    else return k.productsFloat;
  }();
  for (uint32_t p = 0; p < in.patterns; p++) {
    p = products(in.categories, in.m.data(), in.probs.data(), in.codes.data(), in.weights.data(), in.offsets.data(),
                 in.vector<Real>(), in.stride, p, in.patterns - 1, w.o.data(), &w.failed);
    if (w.failed) {
      w.handedBack.push_back(p);
      break;
    }
    if (p < in.patterns) w.handedBack.push_back(p);
  }
  return w;
}

template <typename Real>
void checkRecords(uint32_t categories) {
  SCOPED_TRACE(::testing::Message() << categories << " categories, " << sizeof(Real) * 8 << "-bit vectors");
  const TipInput in(categories, 37, 11 * categories + sizeof(Real));
  const Walk plain = walk<Real>(tipOuterRowKernels(LikelihoodIsa::Scalar), in);
  ASSERT_FALSE(plain.failed);
  std::vector<uint32_t> expectedBack;
  std::vector<double> expected(size_t(categories) * 16, 0.0);
  for (uint32_t p = 0; p < in.patterns; p++) {
    if (in.weights[p] == 0.0) continue;
    const uint32_t s = in.codes[p];
    if (s >= 4) {
      expectedBack.push_back(p);
      continue;
    }
    const Real *v = in.vector<Real>() + in.offsets[p];
    double L = 0.0;
    for (uint32_t c = 0; c < categories; c++)
      for (uint32_t k = 0; k < 4; k++) L += in.probs[c] * in.m[c * 16 + s * 4 + k] * double(v[c * in.stride + k]);
    for (uint32_t c = 0; c < categories; c++)
      for (uint32_t k = 0; k < 4; k++) expected[c * 16 + s * 4 + k] += in.weights[p] / L * double(v[c * in.stride + k]);
  }
  EXPECT_EQ(plain.handedBack, expectedBack);
  for (size_t i = 0; i < expected.size(); i++) EXPECT_NEAR(plain.o[i], expected[i], 1e-12 * std::abs(expected[i])) << i;
  if (!isLikelihoodIsaSupported(LikelihoodIsa::Avx2)) return;
  const Walk wide = walk<Real>(tipOuterRowKernels(LikelihoodIsa::Avx2), in);
  EXPECT_EQ(wide.handedBack, plain.handedBack);
  EXPECT_EQ(std::memcmp(wide.o.data(), plain.o.data(), plain.o.size() * sizeof(double)), 0);
}

TEST(TipOuterRows, PlainFollowsTheDefinitionAndAvx2EqualsItToTheBit) {
  for (uint32_t categories : {1u, 4u, 6u, 8u}) {
    checkRecords<double>(categories);
    checkRecords<float>(categories);
  }
}

TEST(TipOuterRows, AnImpossiblePatternStopsTheWalk) {
  for (LikelihoodIsa isa : {LikelihoodIsa::Scalar, LikelihoodIsa::Avx2}) {
    if (!isLikelihoodIsaSupported(isa)) continue;
    TipInput in(5, 20, 3);
    // Pattern 9 (a single state, weight 1) has a zero vector in every category.
    ASSERT_LT(in.codes[9], 4);
    ASSERT_NE(in.weights[9], 0.0);
    for (uint32_t c = 0; c < in.categories; c++)
      for (uint32_t k = 0; k < 4; k++) in.vectorD[in.offsets[9] + c * in.stride + k] = 0.0;
    const Walk w = walk<double>(tipOuterRowKernels(isa), in);
    EXPECT_TRUE(w.failed) << static_cast<int>(isa);
    ASSERT_FALSE(w.handedBack.empty());
    EXPECT_EQ(w.handedBack.back(), 9u);
  }
}

} // namespace
