// The internal-branch outer products over plain arrays: the plain record equals, to the bit, the
// per-pattern products it replaced (each pattern's likelihood, then its products added straight
// into the categories' blocks), in both vector precisions, over category counts that fill the
// AVX2 record's pairs and leave one over and ranges longer than its runs; a range split in two
// adds up to the whole range's products; weight-0 patterns are passed over; an impossible pattern
// makes the walk fail; and the AVX2 record equals the plain one to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "likelihood/kernels/internal_outer_rows.h"

namespace {

struct BranchInput {
  uint32_t categories, patterns;
  size_t stride;
  std::vector<double> m, probs, weights, downD, upD;
  std::vector<float> downF, upF;
  std::vector<uint32_t> offsets;
  BranchInput(uint32_t c, uint32_t p, unsigned seed) : categories(c), patterns(p), stride(size_t(p) * 4) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> positive(0.0, 1.0);
    for (uint32_t i = 0; i < c * 16; i++) m.push_back(0.25 * positive(rng));
    for (uint32_t k = 0; k < c; k++) probs.push_back((1.0 + k) / (c * (c + 1) / 2.0));
    for (size_t i = 0; i < stride * c; i++) {
      downD.push_back(std::ldexp(positive(rng), -static_cast<int>(i % 9)));
      upD.push_back(std::ldexp(positive(rng), -static_cast<int>(i % 5)));
      downF.push_back(static_cast<float>(downD.back()));
      upF.push_back(static_cast<float>(upD.back()));
    }
    // The patterns' rows out of order (as after compaction), weight 0 every eleventh.
    for (uint32_t e = 0; e < p; e++) {
      offsets.push_back(((e * 7) % p) * 4);
      weights.push_back(e % 11 == 3 ? 0.0 : 1.0 + e % 3);
    }
  }
  template <typename Real>
  const Real *down() const {
    if constexpr (sizeof(Real) == sizeof(double)) return downD.data();
    else return downF.data();
  }
  template <typename Real>
  const Real *up() const {
    if constexpr (sizeof(Real) == sizeof(double)) return upD.data();
    else return upF.data();
  }
};

// The products as the gradient sweep took them before the records: per pattern its likelihood
// from the records by columns, then w / L a_c (x) b_c added into the blocks.
template <typename Real>
bool perPatternProducts(const BranchInput &in, uint32_t first, uint32_t last, double *o) {
  const uint32_t categories = in.categories;
  std::vector<double> mt(size_t(categories) * 16), a(size_t(categories) * 4), b(size_t(categories) * 4);
  for (uint32_t c = 0; c < categories; c++)
    for (uint32_t j = 0; j < 4; j++)
      for (uint32_t k = 0; k < 4; k++) mt[c * 16 + k * 4 + j] = in.probs[c] * in.m[c * 16 + j * 4 + k];
  for (uint32_t p = first; p <= last; p++) {
    const double w = in.weights[p];
    if (w == 0.0) continue;
    const Real *d = in.down<Real>() + in.offsets[p], *u = in.up<Real>() + in.offsets[p];
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    for (uint32_t c = 0; c < categories; c++) {
      for (uint32_t i = 0; i < 4; i++) {
        a[c * 4 + i] = static_cast<double>(d[c * in.stride + i]);
        b[c * 4 + i] = static_cast<double>(u[c * in.stride + i]);
      }
      double mb[4];
      for (uint32_t j = 0; j < 4; j++) mb[j] = mt[c * 16 + j] * b[c * 4];
      for (uint32_t k = 1; k < 4; k++)
        for (uint32_t j = 0; j < 4; j++) mb[j] += mt[c * 16 + k * 4 + j] * b[c * 4 + k];
      for (uint32_t j = 0; j < 4; j++) lanes[j] += a[c * 4 + j] * mb[j];
    }
    const double L = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    if (!std::isnormal(L)) return false;
    const double scale = w / L;
    for (uint32_t c = 0; c < categories; c++)
      for (uint32_t j = 0; j < 4; j++) {
        const double aj = scale * a[c * 4 + j];
        for (uint32_t k = 0; k < 4; k++) o[c * 16 + j * 4 + k] += aj * b[c * 4 + k];
      }
  }
  return true;
}

template <typename Real>
bool recordProducts(const InternalOuterRowKernels &k, const BranchInput &in, uint32_t first, uint32_t last,
                    double *o) {
  if constexpr (sizeof(Real) == sizeof(double))
    return k.productsDouble(in.categories, in.m.data(), in.probs.data(), in.weights.data(), in.offsets.data(),
                            in.down<Real>(), in.up<Real>(), in.stride, first, last, o);
  else
    return k.productsFloat(in.categories, in.m.data(), in.probs.data(), in.weights.data(), in.offsets.data(),
                           in.down<Real>(), in.up<Real>(), in.stride, first, last, o);
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct RangeCase {
  uint32_t categories, patterns, first, last, split;  // split: the first range's last pattern
};

template <typename Real>
void checkRecords(const RangeCase &rc) {
  SCOPED_TRACE(::testing::Message() << rc.categories << " categories, patterns " << rc.first << ".." << rc.last
                                    << " of " << rc.patterns << ", " << sizeof(Real) * 8 << "-bit vectors");
  const BranchInput in(rc.categories, rc.patterns, 13 * rc.categories + rc.patterns + sizeof(Real));
  const size_t size = size_t(rc.categories) * 16;
  std::vector<double> expected(size, 0.0);
  ASSERT_TRUE(perPatternProducts<Real>(in, rc.first, rc.last, expected.data()));
  for (LikelihoodIsa isa : {LikelihoodIsa::Scalar, LikelihoodIsa::Avx2}) {
    if (!isLikelihoodIsaSupported(isa)) continue;
    SCOPED_TRACE(isa == LikelihoodIsa::Avx2 ? "AVX2" : "plain");
    const InternalOuterRowKernels &k = internalOuterRowKernels(isa);
    std::vector<double> whole(size, 0.0), split(size, 0.0);
    ASSERT_TRUE(recordProducts<Real>(k, in, rc.first, rc.last, whole.data()));
    EXPECT_TRUE(sameBits(whole, expected));
    ASSERT_TRUE(recordProducts<Real>(k, in, rc.first, rc.split, split.data()));
    ASSERT_TRUE(recordProducts<Real>(k, in, rc.split + 1, rc.last, split.data()));
    EXPECT_TRUE(sameBits(split, expected));
  }
}

TEST(InternalOuterRows, RecordsEqualThePerPatternProductsToTheBit) {
  const RangeCase cases[] = {
      {1, 20, 0, 19, 4},       // one category, one run
      {2, 150, 0, 149, 70},    // a pair, runs of 64 and a remainder
      {3, 150, 5, 140, 63},    // a pair and one over, a range inside the patterns
      {4, 64, 0, 63, 0},       // exactly one block's patterns
      {5, 300, 1, 298, 200},   // several runs
      {8, 130, 0, 129, 64},    // the most categories
  };
  for (const RangeCase &rc : cases) {
    checkRecords<double>(rc);
    checkRecords<float>(rc);
  }
}

TEST(InternalOuterRows, AnImpossiblePatternFailsTheWalk) {
  for (LikelihoodIsa isa : {LikelihoodIsa::Scalar, LikelihoodIsa::Avx2}) {
    if (!isLikelihoodIsaSupported(isa)) continue;
    BranchInput in(3, 100, 5);
    // Pattern 70 (weight 1, after the first run) has a zero vector below in every category.
    ASSERT_NE(in.weights[70], 0.0);
    for (uint32_t c = 0; c < in.categories; c++)
      for (uint32_t k = 0; k < 4; k++) in.downD[in.offsets[70] + c * in.stride + k] = 0.0;
    std::vector<double> o(size_t(in.categories) * 16, 0.0);
    EXPECT_FALSE(recordProducts<double>(internalOuterRowKernels(isa), in, 0, 99, o.data()))
        << static_cast<int>(isa);
    // Without it, the rest goes through.
    std::fill(o.begin(), o.end(), 0.0);
    EXPECT_TRUE(recordProducts<double>(internalOuterRowKernels(isa), in, 0, 69, o.data()));
    EXPECT_TRUE(recordProducts<double>(internalOuterRowKernels(isa), in, 71, 99, o.data()));
  }
}

} // namespace
