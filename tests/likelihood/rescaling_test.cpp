// Tests of rescaling and of the accumulation of pattern likelihoods: the power-of-two rule and
// its floor, the vector form against the scalar one, the scaler operations, the invariant-site
// term at large negative scalers, failures, dropped derivatives and the conditioning divisor.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "clv_test_support.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/rescaling.h"
#include "likelihood/transition_probabilities.h"

using namespace testing_support;

namespace {

// One vector of a record with the given subsets, n states and rate categories.
class RescalingFixture {
 public:
  RescalingFixture(uint32_t n, std::vector<double> rates, const std::vector<uint32_t> &subsets, uint32_t flags)
      : context_(flags), model_(n, std::move(rates)),
        records_(4, n, subsets, std::vector<Model *>(subsets.size(), model_.get())) {
    context_.addModel(model_.get());
    context_.bind(records_.get());
    tree_ = makeTree(4);
    EXPECT_EQ(allocateEngineStorage(*context_, records_.get(), tree_.get(), false, false), 0);
    node_ = TreeNode{};
    vector_ = acquireClv(&node_, kClvDown, records_.get());
  }
  PatternData *data() { return records_.get(); }
  ConditionalLikelihoodVector *vector() { return vector_; }
  ConditionalLikelihoodVector *acquire(TreeNode *node) { return acquireClv(node, kClvDown, records_.get()); }
  template <typename T>
  T *values(ConditionalLikelihoodVector *v = nullptr) {
    return static_cast<T *>((v ? v : vector_)->elements);
  }
  template <typename T>
  T *scalers(ConditionalLikelihoodVector *v = nullptr) {
    return reinterpret_cast<T *>(static_cast<uint8_t *>((v ? v : vector_)->elements) + data()->clv.scalerOffset);
  }
  uint32_t elements() { return static_cast<uint32_t>(data()->clv.scalerOffset / data()->clv.elementWidth); }

 private:
  TestContext context_;
  TestModel model_;
  TestPatternData records_;
  TreePtr tree_;
  TreeNode node_;
  ConditionalLikelihoodVector *vector_ = nullptr;
};

TEST(Rescaling, APatternBelowOneHalfIsBroughtIntoRange) {
  RescalingFixture f(4, {}, {3}, 0);
  double *v = f.values<double>();
  const double rows[3][4] = {{0.3, 0.1, 0.2, 0.05}, {0.5, 0.1, 0.0, 0.2}, {1e-30, 3e-31, 0, 0}};
  for (int p = 0; p < 3; p++)
    for (int i = 0; i < 4; i++) v[4 * p + i] = rows[p][i];
  rescaleClvScalar(f.vector(), f.data());
  const double *s = f.scalers<double>();
  // 0.3 = 0.6 x 2^-1: doubled, scaler -ln 2.
  EXPECT_EQ(v[0], 0.6);
  EXPECT_EQ(v[3], 0.1);
  EXPECT_DOUBLE_EQ(s[0], -kLn2);
  // 0.5 is left alone.
  EXPECT_EQ(v[4], 0.5);
  EXPECT_EQ(s[1], 0.0);
  // The largest value ends in [0.5, 1), and the scaler is an exact multiple of ln 2.
  EXPECT_GE(v[8], 0.5);
  EXPECT_LT(v[8], 1.0);
  int e;
  std::frexp(1e-30, &e);
  EXPECT_DOUBLE_EQ(s[2], e * kLn2);
  EXPECT_EQ(v[8] * std::exp2(e), 1e-30);
}

TEST(Rescaling, AnAllZeroPatternTakesTheFloor) {
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single" : "double");
    RescalingFixture f(4, {0.5, 1.5}, {2}, single ? uint32_t{kLikeSinglePrecision} : 0u);
    if (single) {
      float *v = f.values<float>();
      for (uint32_t i = 0; i < f.elements(); i++) v[i] = 0.75f;
      for (int k = 0; k < 2; k++)
        for (int i = 0; i < 4; i++) v[k * 8 + i] = 0;  // pattern 0, both categories
      rescaleClvScalar(f.vector(), f.data());
      int e;
      std::frexp(static_cast<double>(1e-37f), &e);
      EXPECT_FLOAT_EQ(f.scalers<float>()[0], static_cast<float>(e) * kLn2Single);
      EXPECT_EQ(v[0], 0.0f);
      EXPECT_EQ(f.scalers<float>()[1], 0.0f);
    } else {
      double *v = f.values<double>();
      for (uint32_t i = 0; i < f.elements(); i++) v[i] = 0.75;
      for (int k = 0; k < 2; k++)
        for (int i = 0; i < 4; i++) v[k * 8 + i] = 0;
      rescaleClvScalar(f.vector(), f.data());
      EXPECT_DOUBLE_EQ(f.scalers<double>()[0], -664 * kLn2);  // 1e-200 = f x 2^-664
      EXPECT_EQ(v[0], 0.0);
      EXPECT_EQ(f.scalers<double>()[1], 0.0);
    }
  }
}

TEST(Rescaling, CategoriesOfAPatternShareOneFactor) {
  RescalingFixture f(4, {0.5, 1.5}, {2}, 0);
  double *v = f.values<double>();
  for (uint32_t i = 0; i < f.elements(); i++) v[i] = 0.01;
  v[8 + 2] = 0.2;  // pattern 0, category 1: the largest of pattern 0
  rescaleClvScalar(f.vector(), f.data());
  EXPECT_EQ(v[8 + 2], 0.8);
  EXPECT_EQ(v[0], 0.04);
  EXPECT_DOUBLE_EQ(f.scalers<double>()[0], -2 * kLn2);
  EXPECT_DOUBLE_EQ(f.scalers<double>()[1], -6 * kLn2);  // 0.01 = 0.64 x 2^-6
}

// The vector form gives exactly the scalar form's values, in both precisions, for the state
// counts of nucleotides, amino acids and an odd count that the vector form walks in scalars;
// with subsets too short for the eight-pattern blocks of four states in single precision and
// with subsets that hold several blocks and remainders, and scalers that already hold values.
TEST(Rescaling, VectorFormMatchesScalarForm) {
  const std::vector<std::vector<uint32_t>> layouts = {{5, 3}, {29, 11, 8}};
  for (const std::vector<uint32_t> &subsets : layouts)
  for (uint32_t n : {2u, 4u, 20u, 8u, 5u}) {
    for (bool single : {false, true}) {
      SCOPED_TRACE(::testing::Message() << n << (single ? " single" : " double") << " subsets " << subsets.size());
      RescalingFixture f(n, {0.2, 0.7, 1.3, 1.8}, subsets, kLikeVectorProcessing | (single ? uint32_t{kLikeSinglePrecision} : 0u));
      TreeNode other{};
      ConditionalLikelihoodVector *copy = f.acquire(&other);
      std::mt19937 generator(n * 7 + single);
      std::uniform_real_distribution<double> mantissa(0.0, 1.0);
      std::uniform_int_distribution<int> exponent(-90, 0);
      const uint32_t count = f.elements();
      for (uint32_t i = 0; i < count; i++) {
        double x = i % 7 == 3 ? 0.0 : std::ldexp(mantissa(generator), exponent(generator));
        if (single) {
          f.values<float>()[i] = f.values<float>(copy)[i] = static_cast<float>(x);
        } else {
          f.values<double>()[i] = f.values<double>(copy)[i] = x;
        }
      }
      std::memset(f.scalers<uint8_t>(), 0, f.data()->clv.scalerBytes);
      std::memset(f.scalers<uint8_t>(copy), 0, f.data()->clv.scalerBytes);
      if (subsets.size() > 2) {
        // Scalers carried from the neighbours; some patterns' largest values at or above 1/2
        // (left alone), one all zero (the floor).
        for (uint32_t p = 0; p < f.data()->patternCount; p++) {
          const double g = -0.6931 * (p % 13);
          if (single) {
            f.scalers<float>()[p] = f.scalers<float>(copy)[p] = static_cast<float>(g);
          } else {
            f.scalers<double>()[p] = f.scalers<double>(copy)[p] = g;
          }
        }
        const ClvStorage &s = f.data()->clv;
        for (uint32_t p = 0; p < f.data()->patternCount; p++) {
          const uint32_t subset = f.data()->patternSubset ? f.data()->patternSubset[p] : 0;
          const uint32_t categories = getSubsetRateCategoryCount(f.data(), subset);
          for (uint32_t k = 0; k < categories; k++)
            for (uint32_t i = 0; i < n; i++) {
              const size_t at = s.clvPatternOffset[p] + size_t(k) * s.patternCategoryStride[p] + i;
              const double x = p == 17 ? 0.0 : p % 5 == 2 && i == 0 && k == 1 ? 0.5 + 0.01 * p : -1.0;
              if (x < 0.0) continue;
              if (single) {
                f.values<float>()[at] = f.values<float>(copy)[at] = static_cast<float>(x);
              } else {
                f.values<double>()[at] = f.values<double>(copy)[at] = x;
              }
            }
        }
      }
      const size_t bytes = f.data()->clv.scalerOffset + f.data()->clv.scalerBytes;
      const std::vector<uint8_t> before(static_cast<uint8_t *>(copy->elements),
                                        static_cast<uint8_t *>(copy->elements) + bytes);
      rescaleClvScalar(f.vector(), f.data());
      rescaleClv(copy, f.data());  // vector processing on: the vector form
      EXPECT_EQ(std::memcmp(f.vector()->elements, copy->elements, bytes), 0);
      for (LikelihoodIsa isa : {LikelihoodIsa::Sse2, LikelihoodIsa::Avx2}) {
        if (!isLikelihoodIsaSupported(isa)) continue;
        std::memcpy(copy->elements, before.data(), bytes);
        rescaleClvVector(copy, f.data(), isa);
        EXPECT_EQ(std::memcmp(f.vector()->elements, copy->elements, bytes), 0) << static_cast<int>(isa);
      }
      // In pieces, as the members of a thread group rescale their segments' patterns (a
      // cut inside the first subset, one at the subset boundary).
      for (uint32_t cut : {2u, 5u}) {
        std::memcpy(copy->elements, before.data(), bytes);
        rescaleClvPatterns(copy, f.data(), 0, cut - 1);
        rescaleClvPatterns(copy, f.data(), cut, f.data()->patternCount - 1);
        EXPECT_EQ(std::memcmp(f.vector()->elements, copy->elements, bytes), 0) << "cut " << cut;
      }
    }
  }
}

// The blocks of four-state patterns (single and double precision) that are tested for a value
// below the threshold in the same read as their maxima give the values and scalers of the separate test
// and rescaling (the scalar form, block by block), to the bit: blocks whose values all lie at or
// above the threshold are left alone though their patterns' largest values are below 1/2; a
// block with one value below it (in any category, at the block's first or last pattern) is
// rescaled whole; a NaN in a rescaled block; four rate categories and three; whole blocks and a
// last block of 8 or 13 patterns (13: the single-precision form takes only multiples of 8), also
// in two pieces as the members of a thread group take their shares.
TEST(Rescaling, BlocksTestedInTheMaximaReadMatchTheSeparateTest) {
  struct Case {
    const char *name;
    uint32_t patterns;
    std::vector<double> rates;
  };
  const std::vector<Case> cases = {{"two blocks, 4 categories", 128, {0.2, 0.7, 1.3, 1.8}},
                                   {"a block and 8 patterns, 4 categories", 72, {0.2, 0.7, 1.3, 1.8}},
                                   {"a block and 8 patterns, 3 categories", 72, {0.5, 1.0, 1.5}},
                                   {"a block and 13 patterns, 4 categories", 77, {0.2, 0.7, 1.3, 1.8}}};
  // Where the one value below the threshold lies in the second block: none, the block's first
  // pattern in category 0, its last pattern in the last category, the middle with a NaN beside.
  enum Low { None, First, Last, MiddleWithNaN };
  for (const Case &c : cases)
  for (bool single : {true, false})
  for (Low low : {None, First, Last, MiddleWithNaN}) {
    SCOPED_TRACE(::testing::Message() << c.name << (single ? " single" : " double") << " low " << low);
    RescalingFixture f(4, c.rates, {c.patterns}, kLikeVectorProcessing | (single ? uint32_t{kLikeSinglePrecision} : 0u));
    f.data()->kernels.rescaleThreshold = single ? 1e-20 : 1e-200;
    TreeNode other{};
    ConditionalLikelihoodVector *copy = f.acquire(&other);
    const size_t bytes = f.data()->clv.scalerOffset + f.data()->clv.scalerBytes;
    std::memset(f.vector()->elements, 0, bytes);
    std::mt19937 generator(c.patterns * 5 + single + 2 * low);
    std::uniform_real_distribution<double> mantissa(0.5, 1.0);
    // 2^-41 to 2^-2, a pattern p further by 2^-(p % 23) (largest values of many exponents): above
    // either threshold.
    std::uniform_int_distribution<int> exponent(-40, -2);
    const ClvStorage &s = f.data()->clv;
    const uint32_t categories = static_cast<uint32_t>(c.rates.size());
    auto set = [&](uint32_t p, uint32_t k, uint32_t i, double x) {
      const size_t at = s.clvPatternOffset[p] + size_t(k) * s.patternCategoryStride[p] + i;
      if (single)
        f.values<float>()[at] = static_cast<float>(x);
      else
        f.values<double>()[at] = x;
    };
    // Scalers of many significant bits, so that a scaler's new term rounded on its own and the
    // same term fused with the addition (a multiply-add) give other sums.
    for (uint32_t p = 0; p < c.patterns; p++) {
      if (single)
        f.scalers<float>()[p] = static_cast<float>(-3.1 * (p % 7) - 0.013 * p);
      else
        f.scalers<double>()[p] = -3.1 * (p % 7) - 0.013 * p;
      for (uint32_t k = 0; k < categories; k++)
        for (uint32_t i = 0; i < 4; i++)
          set(p, k, i, std::ldexp(mantissa(generator), exponent(generator) - static_cast<int>(p % 23)));
    }
    const double tiny = single ? 1e-25 : 1e-250;
    switch (low) {
    case First: set(64, 0, 0, tiny); break;
    case Last: set(c.patterns - 1, categories - 1, 3, tiny); break;
    case MiddleWithNaN:
      set(66, 1, 2, tiny);
      set(67, 2, 1, std::numeric_limits<double>::quiet_NaN());
      break;
    default: break;
    }
    const std::vector<uint8_t> before(static_cast<uint8_t *>(f.vector()->elements),
                                      static_cast<uint8_t *>(f.vector()->elements) + bytes);
    // The separate test and rescaling: the scalar form, block by block.
    f.data()->kernels.switches.vectorProcessing = false;
    std::memcpy(copy->elements, before.data(), bytes);
    rescaleClv(copy, f.data());
    f.data()->kernels.switches.vectorProcessing = true;
    const std::vector<uint8_t> expected(static_cast<uint8_t *>(copy->elements),
                                        static_cast<uint8_t *>(copy->elements) + bytes);
    // The first block, all at or above the threshold, keeps its scalers whatever the case; with
    // no value below it anywhere nothing changes.
    EXPECT_EQ(std::memcmp(expected.data() + s.scalerOffset, before.data() + s.scalerOffset, 64 * s.elementWidth), 0);
    if (low == None) EXPECT_EQ(std::memcmp(expected.data(), before.data(), bytes), 0);
    else EXPECT_NE(std::memcmp(expected.data(), before.data(), bytes), 0);
    rescaleClv(f.vector(), f.data());
    EXPECT_EQ(std::memcmp(f.vector()->elements, expected.data(), bytes), 0) << "whole";
    // Cut at the blocks' boundary, as the members' shares are, and inside the first block, which
    // holds no value below the threshold (8 and 56 patterns, each taken as a block).
    for (uint32_t cut : {64u, 8u}) {
      std::memcpy(f.vector()->elements, before.data(), bytes);
      rescaleClvPatterns(f.vector(), f.data(), 0, cut - 1);
      rescaleClvPatterns(f.vector(), f.data(), cut, c.patterns - 1);
      EXPECT_EQ(std::memcmp(f.vector()->elements, expected.data(), bytes), 0) << "cut " << cut;
    }
  }
}

// A NaN anywhere in a pattern's rows (first in the running maximum, in the middle, in the last
// category) makes the pattern's largest value NaN on every path: the scalar form, the vector
// forms on each instruction set (one pattern, two and eight four-state patterns at once in
// single precision) and the blocks of a thread's share. The pattern is left alone, and the other
// patterns come out as they do without the NaN.
TEST(Rescaling, APatternHoldingNaNIsLeftAloneOnEveryPath) {
  struct Place {
    uint32_t pattern, category, state;
  };
  // 29 patterns: eight-pattern steps over 0-23, pairs 24-27, pattern 28 alone.
  const std::vector<Place> places = {{0, 0, 0}, {1, 0, 1}, {9, 1, 2}, {13, 3, 3}, {24, 0, 0}, {27, 2, 1}, {28, 0, 3}};
  for (uint32_t n : {4u, 20u, 5u})
  for (bool single : {false, true})
  for (const Place &at : places) {
    SCOPED_TRACE(::testing::Message() << n << (single ? " single" : " double") << " NaN at pattern " << at.pattern
                                      << " category " << at.category << " state " << at.state);
    RescalingFixture f(n, {0.2, 0.7, 1.3, 1.8}, {29}, kLikeVectorProcessing | (single ? uint32_t{kLikeSinglePrecision} : 0u));
    f.data()->kernels.rescaleThreshold = 1.0;  // every block holds a value below it: all rescaled
    TreeNode other{}, clean{};
    ConditionalLikelihoodVector *copy = f.acquire(&other), *reference = f.acquire(&clean);
    std::mt19937 generator(n * 11 + single);
    std::uniform_real_distribution<double> mantissa(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-90, 0);
    const size_t bytes = f.data()->clv.scalerOffset + f.data()->clv.scalerBytes;
    std::memset(f.vector()->elements, 0, bytes);
    for (uint32_t i = 0; i < f.elements(); i++) {
      const double x = std::ldexp(mantissa(generator), exponent(generator));
      if (single)
        f.values<float>()[i] = static_cast<float>(x);
      else
        f.values<double>()[i] = x;
    }
    // The result without the NaN, by the scalar form.
    std::memcpy(reference->elements, f.vector()->elements, bytes);
    rescaleClvScalar(reference, f.data());
    const ClvStorage &s = f.data()->clv;
    const size_t nanAt = s.clvPatternOffset[at.pattern] + size_t(at.category) * s.patternCategoryStride[at.pattern] + at.state;
    if (single)
      f.values<float>()[nanAt] = std::numeric_limits<float>::quiet_NaN();
    else
      f.values<double>()[nanAt] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<uint8_t> before(static_cast<uint8_t *>(f.vector()->elements),
                                      static_cast<uint8_t *>(f.vector()->elements) + bytes);
    rescaleClvScalar(f.vector(), f.data());
    // Left alone: the NaN pattern's rows and scaler as they were.
    const size_t width = s.elementWidth;
    for (uint32_t k = 0; k < 4; k++) {
      const size_t row = (s.clvPatternOffset[at.pattern] + size_t(k) * s.patternCategoryStride[at.pattern]) * width;
      EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(f.vector()->elements) + row, before.data() + row, n * width), 0)
          << "category " << k;
    }
    EXPECT_EQ(single ? f.scalers<float>()[at.pattern] : f.scalers<double>()[at.pattern], 0.0);
    // Every other pattern as without the NaN.
    for (uint32_t p = 0; p < f.data()->patternCount; p++) {
      if (p == at.pattern) continue;
      for (uint32_t k = 0; k < 4; k++) {
        const size_t row = (s.clvPatternOffset[p] + size_t(k) * s.patternCategoryStride[p]) * width;
        EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(f.vector()->elements) + row,
                              static_cast<uint8_t *>(reference->elements) + row, n * width),
                  0)
            << "pattern " << p;
      }
      if (single)
        EXPECT_EQ(f.scalers<float>()[p], f.scalers<float>(reference)[p]) << "pattern " << p;
      else
        EXPECT_EQ(f.scalers<double>()[p], f.scalers<double>(reference)[p]) << "pattern " << p;
    }
    // The other paths agree with the scalar form to the bit.
    std::memcpy(copy->elements, before.data(), bytes);
    rescaleClv(copy, f.data());
    EXPECT_EQ(std::memcmp(f.vector()->elements, copy->elements, bytes), 0) << "blocks";
    for (LikelihoodIsa isa : {LikelihoodIsa::Sse2, LikelihoodIsa::Avx2}) {
      if (!isLikelihoodIsaSupported(isa)) continue;
      std::memcpy(copy->elements, before.data(), bytes);
      rescaleClvVector(copy, f.data(), isa);
      EXPECT_EQ(std::memcmp(f.vector()->elements, copy->elements, bytes), 0) << static_cast<int>(isa);
    }
    std::memcpy(copy->elements, before.data(), bytes);
    rescaleClvPatterns(copy, f.data(), 0, 2);
    rescaleClvPatterns(copy, f.data(), 3, f.data()->patternCount - 1);
    EXPECT_EQ(std::memcmp(f.vector()->elements, copy->elements, bytes), 0) << "pieces";
  }
}

template <typename T>
void checkScalerOperations(uint32_t flags) {
  // Counts below, at and past the sums' vector steps (eight floats, four doubles), with a remainder.
  for (uint32_t count : {3u, 8u, 19u}) {
    SCOPED_TRACE(count);
    RescalingFixture f(4, {}, {count}, flags);
    TreeNode a{}, b{};
    ConditionalLikelihoodVector *va = f.acquire(&a), *vb = f.acquire(&b);
    for (uint32_t p = 0; p < count; p++) {
      f.scalers<T>(va)[p] = static_cast<T>(-1.0 * (p + 1));
      f.scalers<T>(vb)[p] = static_cast<T>(-10.0 * (p + 1));
    }
    sumScalers(va, vb, f.vector(), f.data());
    for (uint32_t p = 0; p < count; p++) EXPECT_EQ(f.scalers<T>()[p], -11.0 * (p + 1)) << "pattern " << p;
    addScalers(va, f.vector(), f.data());
    for (uint32_t p = 0; p < count; p++) EXPECT_EQ(f.scalers<T>()[p], -12.0 * (p + 1)) << "pattern " << p;
    copyScalers(vb, f.vector(), f.data());
    EXPECT_EQ(f.scalers<T>()[1], -20.0);
    clearScalers(f.vector(), f.data());
    for (uint32_t p = 0; p < count; p++) EXPECT_EQ(f.scalers<T>()[p], 0.0);
    // One thread's share: the patterns outside it are left alone.
    combineScalerPatterns(va, vb, f.vector(), f.data(), 1, count - 1);
    EXPECT_EQ(f.scalers<T>()[0], 0.0);
    for (uint32_t p = 1; p < count; p++) EXPECT_EQ(f.scalers<T>()[p], -11.0 * (p + 1)) << "pattern " << p;
    // The scalers sit right after the rows, one per pattern.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(f.scalers<T>()),
              static_cast<uint8_t *>(f.vector()->elements) + 4 * count * sizeof(T));
  }
}

TEST(Rescaling, ScalerOperations) {
  checkScalerOperations<double>(0);
  checkScalerOperations<float>(kLikeSinglePrecision);
}

// ---- Accumulation ---------------------------------------------------------------------------

class Accumulation : public ::testing::Test {
 protected:
  Accumulation() : model(4, {}), records(4, 4, {2}, {model.get()}) {}
  TestModel model;
  TestPatternData records;
  LikelihoodSums sums{};
};

TEST_F(Accumulation, SumsWithScalerWeightAndDerivatives) {
  PatternData *d = records.get();
  ASSERT_EQ(accumulatePatternLikelihood(d, 0, true, true, true, nullptr, 0.25, 0.1, -0.3, -2 * kLn2, 3.0, &sums), 0);
  EXPECT_DOUBLE_EQ(sums.negLnL, -(std::log(0.25) - 2 * kLn2) * 3.0);
  EXPECT_DOUBLE_EQ(sums.first, -(0.1 / 0.25) * 3.0);
  EXPECT_DOUBLE_EQ(sums.second, -(-0.3 / 0.25 - 0.4 * 0.4) * 3.0);
}

TEST_F(Accumulation, InvariantTermInTheScaledDomain) {
  PatternData *d = records.get();
  const double invariant[2] = {0.0, 0.2};
  ASSERT_EQ(accumulatePatternLikelihood(d, 1, true, false, false, invariant, 0.5, 0, 0, 0.0, 1.0, &sums), 0);
  EXPECT_DOUBLE_EQ(sums.negLnL, -std::log(0.7));
  sums = {};
  ASSERT_EQ(accumulatePatternLikelihood(d, 1, true, false, false, invariant, 0.5, 0, 0, -3.0, 1.0, &sums), 0);
  EXPECT_NEAR(sums.negLnL, -std::log(0.5 * std::exp(-3.0) + 0.2), 1e-14);
}

TEST_F(Accumulation, LargeNegativeScalerGoesThroughLogarithms) {
  PatternData *d = records.get();
  const double invariant[2] = {1e-5, 0.0};
  // g = -700: exp(-g) would be near overflow; the result is the true -ln(L e^g + I).
  ASSERT_EQ(accumulatePatternLikelihood(d, 0, true, true, false, invariant, 0.5, 0.2, 0, -700.0, 1.0, &sums), 0);
  EXPECT_TRUE(std::isfinite(sums.negLnL));
  EXPECT_NEAR(sums.negLnL, -std::log(1e-5), 1e-12);
  // g = -900: the scaled likelihood overflows a double, its logarithm does not.
  sums = {};
  ASSERT_EQ(accumulatePatternLikelihood(d, 0, true, true, true, invariant, 0.5, 0.2, 0.1, -900.0, 2.0, &sums), 0);
  EXPECT_NEAR(sums.negLnL, -2 * std::log(1e-5), 1e-12);
  EXPECT_EQ(sums.first, 0.0);
}

TEST_F(Accumulation, ImpossiblePatternStopsWithTheSentinel) {
  PatternData *d = records.get();
  for (double L : {0.0, 1e-320, static_cast<double>(INFINITY), static_cast<double>(NAN)}) {
    sums = {};
    EXPECT_EQ(accumulatePatternLikelihood(d, 0, true, true, true, nullptr, L, 0.1, 0.1, 0.0, 1.0, &sums), 1);
    EXPECT_EQ(sums.negLnL, -2.0);
    EXPECT_EQ(sums.first, DBL_MAX);
    EXPECT_EQ(sums.second, DBL_MAX);
  }
}

TEST_F(Accumulation, HugeDerivativeRatioIsDroppedFromTheDerivativesOnly) {
  PatternData *d = records.get();
  ASSERT_EQ(accumulatePatternLikelihood(d, 0, true, true, true, nullptr, 1e-200, 1e-90, 1.0, 0.0, 1.0, &sums), 0);
  EXPECT_DOUBLE_EQ(sums.negLnL, 200 * std::log(10.0));
  EXPECT_EQ(sums.first, 0.0);
  EXPECT_EQ(sums.second, 0.0);
}

// Conditioning with four states: the conditioned -lnL is the unconditioned one plus the sum
// of the weights times ln(divisor), and the corrections enter the derivatives.
TEST_F(Accumulation, ConditioningDivisorAndCorrections) {
  PatternData *d = records.get();
  const double L[2] = {0.01, 0.003}, w[2] = {2.0, 5.0};
  LikelihoodSums plain{};
  for (int p = 0; p < 2; p++) accumulatePatternLikelihood(d, p, true, true, true, nullptr, L[p], 0.001, 0.0, 0.0, w[p], &plain);
  KernelTable &k = d->kernels;
  const double constantMass = 0.2 + 0.1 + 0.05 + 0.05;  // the four constant patterns
  k.conditioningDivisor = 1.0 - constantMass;
  k.conditioningFirst = 0.3;
  k.conditioningSecond = 0.5;
  for (int p = 0; p < 2; p++) accumulatePatternLikelihood(d, p, true, true, true, nullptr, L[p], 0.001, 0.0, 0.0, w[p], &sums);
  EXPECT_NEAR(sums.negLnL, plain.negLnL + 7.0 * std::log(k.conditioningDivisor), 1e-12);
  EXPECT_NEAR(sums.first, plain.first - 7.0 * 0.3, 1e-12);
  EXPECT_NEAR(sums.second, plain.second - 7.0 * 0.5, 1e-12);
}

} // namespace

// ---- The conditioning hook -------------------------------------------------------------------

namespace {

// Five taxa hung from A, (A:0.1,B:0.2,(C:0.15,(D:0.05,E:0.3):0.12):0.08), under the equal-input
// model; engine patterns 0-3 are the conditioning patterns (every tip in state s, weight 0),
// then the twelve sites of kConditionedSites.
const char *const kConditionedSites[5] = {"ACGTACGTTAGC", "ACGTTCGTAAGC", "ACCTACGATAGG", "GCGTACG?TAGC",
                                          "ACGAACGTTTGC"};

struct ConditionedEngine {
  TestContext context;
  TestModel model;
  std::vector<double> freqs{0.25, 0.25, 0.25, 0.25};
  TestPatternData records;
  std::vector<uint8_t> codeStates{1, 0, 1, 1, 1, 2, 1, 3, 4, 0, 1, 2, 3};
  std::vector<uint32_t> codeOffsets{0, 2, 4, 6, 8};
  TreePtr tree = makeTree(5);
  std::vector<BranchMatrixSet *> sets;
  PatternData *d;

  ConditionedEngine(uint32_t flags, double threshold, std::vector<double> rates)
      : context(flags, threshold), model(4, std::move(rates)), records(5, 4, {16}, {model.get()}) {
    Model *m = model.get();
    m->stateFreqs = freqs.data();
    m->transition = transitionEqualInput;
    m->transitionDerivs = transitionEqualInputDerivs;
    normalizeEqualInput(m);
    context.addModel(m);
    d = records.get();
    context.bind(d);
    d->patternSet->codeCount = 5;
    d->patternSet->codeStates = codeStates.data();
    d->patternSet->codeStateOffset = codeOffsets.data();
    d->conditioned = 1;
    for (uint32_t p = 0; p < 4; p++) records.weights()[p] = 0.0;
    linkTree(tree.get(), 5, 1, {{6, 1}, {2, 6}, {7, 6}, {3, 7}, {8, 7}, {4, 8}, {5, 8}});
    const std::vector<std::pair<uint32_t, double>> lengths{{6, 0.1}, {2, 0.2}, {7, 0.08}, {3, 0.15},
                                                          {8, 0.12}, {4, 0.05}, {5, 0.3}};
    for (auto [slot, length] : lengths) tree->nodes[slot].length = length;
    linkLikelihoodOrder(tree.get());
    EXPECT_EQ(allocateEngineStorage(*context, d, tree.get(), false, false), 0);
    for (uint32_t k = 0; k < 5; k++) {
      uint8_t *row = getTipStateRow(&tree->nodes[k + 1]);
      for (uint32_t p = 0; p < 16; p++) {
        row[p] = p < 4 ? static_cast<uint8_t>(p) : 4;
        for (uint8_t s = 0; p >= 4 && s < 4; s++)
          if ("ACGT"[s] == kConditionedSites[k][p - 4]) row[p] = s;
      }
    }
    KernelTable &k = d->kernels;
    k.updateNodeClv = updateNodeClv;
    k.multiplyChildIntoClv = multiplyChildIntoClv;
    k.runPairKernel = runPairKernelSequential;
    k.likelihoodAtNode = likelihoodAtNode;
    k.sumScalers = sumScalers;
    k.addScalers = addScalers;
    k.conditioningDivisor = 1.0;
    if (flags & kLikeSinglePrecision) {
      installSinglePrecisionKernels(&k);
      k.conditioningHook = conditioningHookSingle;
    } else {
      installGeneralDoubleKernels(&k);
      k.conditioningHook = conditioningHookDouble;
    }
    uint32_t categories = getRateCategoryCount(m);
    for (uint32_t c = 0; c < categories; c++)
      sets.push_back(createBranchMatrixSet(4 + 3, 4, (flags & kLikeSinglePrecision) != 0));
    d->work.transitionWork = sets.data();
    d->work.matrixCount = categories;
    d->work.threadCount = 1;
  }
  ~ConditionedEngine() {
    for (BranchMatrixSet *s : sets) freeBranchMatrixSet(s);
    d->work.transitionWork = nullptr;
  }
  std::vector<TreeNode *> branches() {
    std::vector<TreeNode *> order;
    for (TreeNode *p = getNextOptimizationNode(tree->root); p; p = getNextOptimizationNode(p)) order.push_back(p);
    return order;
  }
  bool rootAdjacent(TreeNode *x) { return isClvTip(x) != isClvRootHolder(x->parent); }
  // -ln(divisor) at the branch for its current length.
  double negLnDivisor(TreeNode *x) {
    d->kernels.conditioningHook(x, d, rootAdjacent(x), isRescalingOn(*context), false, false);
    return -std::log(d->kernels.conditioningDivisor);
  }
};

struct ConditioningCase {
  const char *name;
  uint32_t flags;
  double threshold;
  std::vector<double> rates;
  double constantMass;  // sum of the likelihoods of the four constant patterns
  double negLnL;        // unconditioned -lnL of the twelve sites
  double tolerance;
};

// Reference values: phangorn 2.x, pml(tree, phyDat(m, type = "DNA"), model = "JC") with the
// tree above; constantMass = sum(exp(siteLik)) over the four constant columns, negLnL = -logLik
// over the twelve sites; with k = 4, shape = 0.5 for the gamma cases.
const std::vector<double> kHookGamma{0.033387753383599554, 0.251915917593438066, 0.820268481973650543,
                                     2.894427847049311886};

class ConditioningHook : public ::testing::TestWithParam<ConditioningCase> {};

TEST_P(ConditioningHook, DivisorIsOneMinusTheConstantPatternsAtEveryBranch) {
  const ConditioningCase &c = GetParam();
  ConditionedEngine e(c.flags, c.threshold, c.rates);
  for (TreeNode *x : e.branches()) {
    SCOPED_TRACE(x->number);
    updateClvsTowardNode(x, e.d);
    e.d->kernels.conditioningHook(x, e.d, e.rootAdjacent(x), isRescalingOn(*e.context), true, true);
    const KernelTable k = e.d->kernels;
    EXPECT_NEAR(k.conditioningDivisor, 1.0 - c.constantMass, c.tolerance);
    // The corrections are the derivatives of -ln(divisor) in the branch length.
    const double t = x->length, h = 1e-4;
    x->length = t + h;
    const double up = e.negLnDivisor(x);
    x->length = t - h;
    const double down = e.negLnDivisor(x);
    x->length = t;
    const double mid = e.negLnDivisor(x);
    EXPECT_NEAR(k.conditioningFirst, (up - down) / (2 * h), 1e-6 + c.tolerance * 100);
    EXPECT_NEAR(k.conditioningSecond, (up - 2 * mid + down) / (h * h), 1e-4 + c.tolerance * 1e4);
    // Conditioned -lnL = unconditioned + (sum of the weights) x ln(divisor).
    EXPECT_NEAR(likelihoodAtNode(x, e.d), c.negLnL + 12.0 * std::log(1.0 - c.constantMass), c.tolerance * 100);
    releaseClvsAfterBranch(e.d, x, true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EqualInput, ConditioningHook,
    ::testing::Values(
        ConditioningCase{"jc", 0, 1e-20, {}, 0.38026194793386447, 50.361258046435118, 1e-12},
        ConditioningCase{"jcRescaledEverywhere", 0, 0.9, {}, 0.38026194793386447, 50.361258046435118, 1e-12},
        ConditioningCase{"jcGamma", 0, 0.9, kHookGamma, 0.56795871768203066, 53.39382670600245, 1e-12},
        ConditioningCase{"jcSingle", kLikeSinglePrecision, 0.9, {}, 0.38026194793386447, 50.361258046435118, 1e-5}),
    [](const ::testing::TestParamInfo<ConditioningCase> &info) { return std::string(info.param.name); });

} // namespace
