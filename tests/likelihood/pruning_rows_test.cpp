// The pruning row functions over plain arrays: every family (general, four-state, single
// precision, SSE2 and AVX2 vector forms) against a direct evaluation of the sums on random
// matrices and vectors, for four, twenty and odd state counts; tip code rows; the minimum
// reported for the rescale test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "likelihood/kernels/pruning_rows.h"

namespace {

// Seven is odd on purpose of coverage: a form that takes two rows a step ends with one row over (3
// * 2 + 1), and one that takes four ends with three, so the code for leftover rows runs too.
constexpr size_t kRows = 7;
// Odd for the same reason: two categories side by side leave a third to be handled alone.
constexpr uint32_t kCategories = 3;

// Inputs in double precision and row-major order. The expected values are computed from these
// directly, while each family gets a copy converted to its own type and matrix order.
struct Fixture {
  uint32_t n;
  uint32_t codes;                 // tip code rows: n states, missing, two combinations
  std::vector<double> pa, pb;     // row-major P(i -> j)
  // Row k holds what a tip with code k contributes to each parent state i, so a tip needs a lookup
  // where an internal node needs a matrix product.
  std::vector<double> tipA, tipB; // [k * n + i]
  std::vector<double> va, vb, target;
  std::vector<uint8_t> codesA, codesB;
  // The three tables are unrelated random numbers, not a matrix and its derivatives, so a function
  // that reads one in place of another gives a wrong sum.
  std::vector<double> t, t1, t2;  // kCategories edge records, row-major
  std::vector<double> rt, rt1, rt2;  // kCategories root-edge records, codes x n
  std::vector<double> down, up;   // kCategories rows
};

// One generator feeds the tables in the order of the calls below, so a seed fixes the whole
// fixture, and a draw added in the middle changes the tables after it. Values lie in [0.05, 1),
// hence the sums have no cancellation and can be held to a tight tolerance.
Fixture makeFixture(uint32_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.05, 1.0);
  Fixture f;
  f.n = n;
  f.codes = n + 3;
  auto randomMatrix = [&](std::vector<double> &m, size_t count) {
    m.resize(count);
    for (double &x : m) x = u(rng);
  };
  randomMatrix(f.pa, n * n);
  randomMatrix(f.pb, n * n);
  // Tip rows: the transposed matrix, then missing (1) and combinations {0, 1} and {0, n-1}.
  auto tipRows = [&](const std::vector<double> &p, std::vector<double> &tip) {
    tip.assign(static_cast<size_t>(f.codes) * n, 0.0);
    for (uint32_t k = 0; k < n; k++)
      for (uint32_t i = 0; i < n; i++) tip[k * n + i] = p[i * n + k];
    for (uint32_t i = 0; i < n; i++) {
      // Missing data puts no condition on the tip, so its factor is 1 whatever the parent state.
      tip[n * n + i] = 1.0;
      // The % binds before the +, so the column is 1 % n, which is 1 for n of two or more. With n
      // = 4, row 5 holds P(i -> 0) + P(i -> 1) and row 6 holds P(i -> 0) + P(i -> 3).
      tip[(n + 1) * n + i] = p[i * n + 0] + p[i * n + 1 % n];
      tip[(n + 2) * n + i] = p[i * n + 0] + p[i * n + n - 1];
    }
  };
  tipRows(f.pa, f.tipA);
  tipRows(f.pb, f.tipB);
  randomMatrix(f.va, kRows * n);
  randomMatrix(f.vb, kRows * n);
  randomMatrix(f.target, kRows * n);
  // With n = 4 there are seven codes and seven rows: A runs through 0 to 6 and B through 1, 4, 0,
  // 3, 6, 2, 5, so both sides meet each single state, the missing code and both combinations.
  for (size_t r = 0; r < kRows; r++) {
    f.codesA.push_back(static_cast<uint8_t>(r % f.codes));
    f.codesB.push_back(static_cast<uint8_t>((3 * r + 1) % f.codes));
  }
  randomMatrix(f.t, kCategories * n * n);
  randomMatrix(f.t1, kCategories * n * n);
  randomMatrix(f.t2, kCategories * n * n);
  // A root-edge block has one row per tip code instead of one per state, so successive categories
  // lie codes * n values apart.
  randomMatrix(f.rt, kCategories * f.codes * n);
  randomMatrix(f.rt1, kCategories * f.codes * n);
  randomMatrix(f.rt2, kCategories * f.codes * n);
  randomMatrix(f.down, kCategories * n);
  randomMatrix(f.up, kCategories * n);
  return f;
}

// Direct evaluations.
double applyRow(const std::vector<double> &p, const double *v, uint32_t n, uint32_t i) {
  // One element of the matrix-vector product: the sum over child states j of P(i -> j) * v[j],
  // where v points at the n values of a single row.
  double s = 0;
  for (uint32_t j = 0; j < n; j++) s += p[i * n + j] * v[j];
  return s;
}

// For each category the bilinear form up * T * down, added over the categories without further
// weights. The same loop serves t, t1 and t2, since the derivative sums differ from the likelihood
// sum just in the table used.
double directEdge(const Fixture &f, const std::vector<double> &t) {
  double L = 0;
  const uint32_t n = f.n;
  for (uint32_t c = 0; c < kCategories; c++)
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++)
        L += f.up[c * n + i] * t[c * n * n + i * n + j] * f.down[c * n + j];
  return L;
}

// The tip code selects one row in each category's block and no up vector is involved. With n = 4
// there are 7 codes, so category 2 and code 5 read row 2 * 7 + 5 = 19, which starts at value 76.
double directRootEdge(const Fixture &f, const std::vector<double> &t, uint32_t code) {
  double L = 0;
  const uint32_t n = f.n;
  for (uint32_t c = 0; c < kCategories; c++)
    for (uint32_t j = 0; j < n; j++) L += t[(c * f.codes + code) * n + j] * f.down[c * n + j];
  return L;
}

template <typename Real>
std::vector<Real> convert(const std::vector<double> &x) {
  // Changes the element type but not the order: tip rows and state vectors have the same layout in
  // each family, unlike the matrices.
  return std::vector<Real>(x.begin(), x.end());
}

// The matrices a family reads: transposed for the vector families.
template <typename Real>
std::vector<Real> matrixFor(const PruningRowKernels<Real> &k, const std::vector<double> &m,
                            uint32_t n, size_t count) {
  // Here m holds count blocks of n * n values, and each is transposed within its own block. With n
  // = 4 the entry i = 1, j = 2 of the first block goes to place 9 for a transposed family and
  // stays at place 6 otherwise.
  std::vector<Real> out(m.size());
  for (size_t b = 0; b < count; b++)
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = 0; j < n; j++)
        out[b * n * n + (k.transposed ? j * n + i : i * n + j)] = static_cast<Real>(m[b * n * n + i * n + j]);
  return out;
}

// Runs each function of one family on the same fixture and compares it with the direct sums. The
// trace adds family and state count to a failure message, as the checks are shared by many calls.
template <typename Real>
void checkFamily(const PruningRowKernels<Real> &k, uint32_t n, double tolerance, const std::string &name) {
  SCOPED_TRACE(name + " n=" + std::to_string(n));
  const Fixture f = makeFixture(n, 17 + n);
  const auto pa = matrixFor(k, f.pa, n, 1), pb = matrixFor(k, f.pb, n, 1);
  const auto tipA = convert<Real>(f.tipA), tipB = convert<Real>(f.tipB);
  const auto va = convert<Real>(f.va), vb = convert<Real>(f.vb);
  // The tolerance is absolute for expected values up to 1 and relative above, because the edge
  // sums add up to 3 * n * n terms and grow far beyond 1.
  auto near = [&](double expected, double actual) {
    EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::fabs(expected)));
  };

  std::vector<Real> out(kRows * n);
  // The row function is called in the first argument, so it has filled out before this body reads
  // it. It returns the least value it wrote.
  auto checkOut = [&](Real lowest, auto &&expectedAt) {
    double smallest = 1e300;
    for (size_t r = 0; r < kRows; r++)
      for (uint32_t i = 0; i < n; i++) {
        double e = expectedAt(r, i);
        near(e, out[r * n + i]);
        smallest = std::min(smallest, static_cast<double>(out[r * n + i]));
      }
    // The smallest value is taken from out itself, not from the expected values, so the reported
    // minimum can be compared exactly; widening a float to double loses nothing.
    EXPECT_EQ(static_cast<double>(lowest), smallest);
  };

  checkOut(k.pairInternalInternal(n, kRows, pa.data(), va.data(), pb.data(), vb.data(), out.data()),
           [&](size_t r, uint32_t i) {
             return applyRow(f.pa, &f.va[r * n], n, i) * applyRow(f.pb, &f.vb[r * n], n, i);
           });
  checkOut(k.pairTipInternal(n, kRows, tipA.data(), f.codesA.data(), pb.data(), vb.data(), out.data()),
           [&](size_t r, uint32_t i) {
             return f.tipA[f.codesA[r] * n + i] * applyRow(f.pb, &f.vb[r * n], n, i);
           });
  checkOut(k.pairTipTip(n, kRows, tipA.data(), f.codesA.data(), tipB.data(), f.codesB.data(), out.data()),
           [&](size_t r, uint32_t i) { return f.tipA[f.codesA[r] * n + i] * f.tipB[f.codesB[r] * n + i]; });
  // The multiply forms work in place, taking the old contents of out as a factor, so out has to be
  // loaded with the target first. The expected values use f.target, which stays unchanged.
  out = convert<Real>(f.target);
  checkOut(k.multiplyInternal(n, kRows, pa.data(), va.data(), out.data()), [&](size_t r, uint32_t i) {
    return f.target[r * n + i] * applyRow(f.pa, &f.va[r * n], n, i);
  });
  // Loaded again, since the call before has overwritten the target with its products.
  out = convert<Real>(f.target);
  checkOut(k.multiplyTip(n, kRows, tipB.data(), f.codesB.data(), out.data()), [&](size_t r, uint32_t i) {
    return f.target[r * n + i] * f.tipB[f.codesB[r] * n + i];
  });

  const auto t = matrixFor(k, f.t, n, kCategories), t1 = matrixFor(k, f.t1, n, kCategories),
             t2 = matrixFor(k, f.t2, n, kCategories);
  const auto down = convert<Real>(f.down), up = convert<Real>(f.up);
  double sums[3];
  // With all three bits set the sums come back in the order likelihood, first derivative, second
  // derivative. The n * n is the distance between the matrices of successive categories.
  k.edgeSums(n, kCategories, n * n, t.data(), t1.data(), t2.data(), down.data(), up.data(), n,
             kEdgeLnL | kEdgeFirst | kEdgeSecond, sums);
  near(directEdge(f, f.t), sums[0]);
  near(directEdge(f, f.t1), sums[1]);
  near(directEdge(f, f.t2), sums[2]);
  // Without the second-derivative bit (or without the first), those sums stay 0.
  k.edgeSums(n, kCategories, n * n, t.data(), t1.data(), nullptr, down.data(), up.data(), n, kEdgeFirst, sums);
  near(directEdge(f, f.t1), sums[1]);
  // The call before left a nonzero value here, so a 0 shows that the function writes the place
  // even when the sum is not asked for.
  EXPECT_EQ(sums[2], 0.0);
  k.edgeSums(n, kCategories, n * n, t.data(), nullptr, nullptr, down.data(), up.data(), n,
             kEdgeLnL | kEdgeSecond, sums);
  // The second-derivative bit without the first yields neither sum, which is why both derivative
  // tables may be null in this call.
  EXPECT_EQ(sums[1], 0.0);
  EXPECT_EQ(sums[2], 0.0);

  const auto rt = convert<Real>(f.rt), rt1 = convert<Real>(f.rt1), rt2 = convert<Real>(f.rt2);
  // The first and last single states, the missing code and the last row of the block, to catch an
  // offset that goes wrong at either end.
  for (uint32_t code : {0u, n - 1, n, n + 2}) {
    k.rootEdgeSums(n, kCategories, f.codes * n, rt.data(), rt1.data(), rt2.data(), code, down.data(), n,
                   kEdgeLnL | kEdgeFirst | kEdgeSecond, sums);
    near(directRootEdge(f, f.rt, code), sums[0]);
    near(directRootEdge(f, f.rt1, code), sums[1]);
    near(directRootEdge(f, f.rt2, code), sums[2]);
  }
}

// Double precision is held to 1e-13 and single precision to 2e-5, each a few hundred times the
// rounding step of its type at most.
TEST(PruningRows, ScalarFamiliesMatchTheDirectSums) {
  for (uint32_t n : {2u, 3u, 4u, 5u, 20u, 21u}) checkFamily(generalDoubleRowKernels(), n, 1e-13, "general");
  checkFamily(nucleotideRowKernels(), 4, 1e-13, "nucleotide");
  for (uint32_t n : {2u, 4u, 7u, 20u}) checkFamily(singlePrecisionRowKernels(), n, 2e-5, "single");
}

TEST(PruningRows, VectorFamiliesMatchTheDirectSumsOnEveryInstructionSet) {
  for (LikelihoodIsa isa : {LikelihoodIsa::Sse2, LikelihoodIsa::Avx2}) {
    // An instruction set the processor lacks is passed over, so the test still passes there.
    if (!isLikelihoodIsaSupported(isa)) continue;
    const std::string name = isa == LikelihoodIsa::Avx2 ? "avx2" : "sse2";
    // An SSE2 register holds two doubles and an AVX2 register four, so 2, 6 and 22 states leave
    // half an AVX2 register over, while 4, 8 and 20 fill it.
    for (uint32_t n : {2u, 4u, 6u, 8u, 20u, 22u}) checkFamily(vectorRowKernelsDouble(isa), n, 1e-13, name + " double");
    // Multiples of four fill SSE2 registers of four floats; 4, 12 and 20 leave half of an
    // eight-float AVX2 register.
    for (uint32_t n : {4u, 8u, 12u, 16u, 20u}) checkFamily(vectorRowKernelsFloat(isa), n, 2e-5, name + " float");
    checkFamily(nucleotideVectorRowKernelsDouble(isa), 4, 1e-13, name + " nucleotide double");
    checkFamily(nucleotideVectorRowKernelsFloat(isa), 4, 2e-5, name + " nucleotide float");
  }
}

// The wide four-state rows put two rows (or two categories) side by side, and on AVX-512 four
// rows in single precision and two in double, and must do each part's arithmetic in the order of
// the narrower record they stand for: the same values to the bit, so that a result does not
// depend on the processor it was computed on.
template <typename Real>
void expectWideRowsEqualNarrow(const PruningRowKernels<Real> &wide, const PruningRowKernels<Real> &narrow);

TEST(PruningRows, WideFourStateRowsEqualTheNarrowToTheBit) {
  if (!isLikelihoodIsaSupported(LikelihoodIsa::Avx2)) GTEST_SKIP() << "no AVX2";
  // The last argument says whether the AVX-512 record may be chosen. Where it is not available
  // both calls return the same record, so comparing addresses tells whether there is anything
  // separate to test.
  const PruningRowKernels<float> &avx2 = nucleotideVectorRowKernelsFloat(LikelihoodIsa::Avx2, false);
  const PruningRowKernels<float> &avx512 = nucleotideVectorRowKernelsFloat(LikelihoodIsa::Avx2, true);
  for (const PruningRowKernels<float> *record : {&avx2, &avx512}) {
    if (record == &avx512 && &avx512 == &avx2) continue;  // no AVX-512 here
    SCOPED_TRACE(record == &avx2 ? "avx2 float" : "avx512 float");
    // One four-state row in single precision fills exactly one SSE2 register, which makes that
    // record the narrow reference for both wide ones.
    expectWideRowsEqualNarrow(*record, nucleotideVectorRowKernelsFloat(LikelihoodIsa::Sse2));
  }
  const PruningRowKernels<double> &avx2Double = nucleotideVectorRowKernelsDouble(LikelihoodIsa::Avx2, false);
  const PruningRowKernels<double> &avx512Double = nucleotideVectorRowKernelsDouble(LikelihoodIsa::Avx2, true);
  // The float comparisons have run by now, and a failure in them still fails the test. In double
  // precision four states fill an AVX2 register, so AVX2 is the narrow side here.
  if (&avx512Double == &avx2Double) GTEST_SKIP() << "no AVX-512";
  SCOPED_TRACE("avx512 double");
  expectWideRowsEqualNarrow(avx512Double, avx2Double);
}

template <typename Real>
void expectWideRowsEqualNarrow(const PruningRowKernels<Real> &wide, const PruningRowKernels<Real> &narrow) {
  const uint32_t n = 4;
  const Fixture f = makeFixture(n, 5);
  // The matrices are laid out for the narrow record and handed to both, so the two must agree on
  // transposed.
  const auto pa = matrixFor(narrow, f.pa, n, 1), pb = matrixFor(narrow, f.pb, n, 1);
  const auto tipA = convert<Real>(f.tipA), tipB = convert<Real>(f.tipB);
  const auto va = convert<Real>(f.va), vb = convert<Real>(f.vb), target = convert<Real>(f.target);
  // Counts below, at and above the steps: for four rows a step 6 is 4 + 2 and 7 is 4 + 3; for two
  // a step 1 and 7 leave a single row.
  for (size_t rows : {size_t(1), size_t(2), size_t(6), kRows}) {
    SCOPED_TRACE("rows=" + std::to_string(rows));
    // Both outputs start as the full seven-row target, so the in-place forms get equal input, and
    // rows past the count are compared as well: a write beyond the end by one record shows up.
    auto same = [&](auto &&run) {
      std::vector<Real> a(target), b(target);
      EXPECT_EQ(run(wide, a.data()), run(narrow, b.data()));
      EXPECT_EQ(a, b);
    };
    same([&](const PruningRowKernels<Real> &k, Real *out) {
      return k.pairInternalInternal(n, rows, pa.data(), va.data(), pb.data(), vb.data(), out);
    });
    same([&](const PruningRowKernels<Real> &k, Real *out) {
      return k.pairTipInternal(n, rows, tipA.data(), f.codesA.data(), pb.data(), vb.data(), out);
    });
    same([&](const PruningRowKernels<Real> &k, Real *out) {
      return k.pairTipTip(n, rows, tipA.data(), f.codesA.data(), tipB.data(), f.codesB.data(), out);
    });
    same([&](const PruningRowKernels<Real> &k, Real *out) {
      return k.multiplyInternal(n, rows, pa.data(), va.data(), out);
    });
    same([&](const PruningRowKernels<Real> &k, Real *out) {
      return k.multiplyTip(n, rows, tipB.data(), f.codesB.data(), out);
    });
  }
  const auto t = matrixFor(narrow, f.t, n, kCategories), t1 = matrixFor(narrow, f.t1, n, kCategories),
             t2 = matrixFor(narrow, f.t2, n, kCategories);
  const auto rt = convert<Real>(f.rt), rt1 = convert<Real>(f.rt1), rt2 = convert<Real>(f.rt2);
  const auto down = convert<Real>(f.down), up = convert<Real>(f.up);
  const int all = kEdgeLnL | kEdgeFirst | kEdgeSecond;
  // One category, a full pair, and a pair with one left over, read from the front of the same
  // three-category tables.
  for (uint32_t categories : {1u, 2u, kCategories}) {
    SCOPED_TRACE("categories=" + std::to_string(categories));
    double a[3], b[3];
    wide.edgeSums(n, categories, n * n, t.data(), t1.data(), t2.data(), down.data(), up.data(), n, all, a);
    narrow.edgeSums(n, categories, n * n, t.data(), t1.data(), t2.data(), down.data(), up.data(), n, all, b);
    for (int i = 0; i < 3; i++) EXPECT_EQ(a[i], b[i]) << i;
    for (uint32_t code : {0u, n, n + 2}) {
      wide.rootEdgeSums(n, categories, f.codes * n, rt.data(), rt1.data(), rt2.data(), code, down.data(), n, all, a);
      narrow.rootEdgeSums(n, categories, f.codes * n, rt.data(), rt1.data(), rt2.data(), code, down.data(), n, all, b);
      for (int i = 0; i < 3; i++) EXPECT_EQ(a[i], b[i]) << "code " << code << " sum " << i;
    }
  }
}

// The least value a row function reports decides whether the vector is rescaled. A NaN is not
// ordered, so the AVX2 record's running minimum depends on where the NaN lies among the rows;
// the AVX-512 double rows, which take two rows a step, must report what it reports wherever the
// NaN is (a NaN in the vector read: the products there are NaN).
TEST(PruningRows, WideDoubleRowsReportTheNarrowLeastValueWithANaNAnywhere) {
  const PruningRowKernels<double> &avx2 = nucleotideVectorRowKernelsDouble(LikelihoodIsa::Avx2, false);
  const PruningRowKernels<double> &avx512 = nucleotideVectorRowKernelsDouble(LikelihoodIsa::Avx2, true);
  if (&avx512 == &avx2) GTEST_SKIP() << "no AVX-512";
  const uint32_t n = 4;
  const Fixture f = makeFixture(n, 11);
  const auto pa = matrixFor(avx2, f.pa, n, 1), pb = matrixFor(avx2, f.pb, n, 1);
  struct Case {
    size_t rows, nanRow;
    uint32_t nanState;
    bool smallAfter;  // a value below every other written after the NaN's row
  };
  // Taken two at a time the rows pair up as 0-1, 2-3 and 4-5 with 6 alone, so the cases put the
  // NaN in the first or second row of a pair, in the leftover row, and in a lone row.
  const Case cases[] = {{7, 0, 0, false}, {7, 0, 2, true},  {7, 3, 1, false}, {7, 3, 3, true},
                        {7, 5, 0, true},  {7, 6, 2, false}, {6, 5, 1, false}, {6, 4, 0, true},
                        {2, 1, 3, false}, {1, 0, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("rows=" + std::to_string(c.rows) + " nan row=" + std::to_string(c.nanRow) +
                 " state=" + std::to_string(c.nanState));
    std::vector<double> va = f.va, vb = f.vb;
    // Each output state sums over all of the vector's states, so a single NaN turns the whole
    // output row into NaN, whichever state holds it.
    vb[c.nanRow * n + c.nanState] = std::nan("");
    // Scales the last row's products to about 1e-30, far below the rest, to see whether a minimum
    // met after the NaN is still reported alike.
    if (c.smallAfter && c.nanRow + 1 < c.rows)
      for (uint32_t i = 0; i < n; i++) va[(c.rows - 1) * n + i] = 1e-30;
    std::vector<double> a(kRows * n), b(kRows * n);
    const double wideLow = avx512.pairInternalInternal(n, c.rows, pa.data(), va.data(), pb.data(), vb.data(), a.data());
    const double narrowLow = avx2.pairInternalInternal(n, c.rows, pa.data(), va.data(), pb.data(), vb.data(), b.data());
    // Compared as bits: a NaN reported by both is the same report.
    EXPECT_EQ(std::isnan(wideLow), std::isnan(narrowLow));
    // A NaN does not compare equal to itself, so values are compared just when neither is NaN; the
    // line before has settled that both or neither are.
    if (!std::isnan(narrowLow)) {
      EXPECT_EQ(wideLow, narrowLow);
    }
    for (size_t i = 0; i < c.rows * n; i++)
      EXPECT_TRUE(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))) << i;
  }
}

TEST(PruningRows, MissingTipCodeContributesOneAndAmbiguitySumsColumns) {
  const uint32_t n = 4;
  const Fixture f = makeFixture(n, 5);
  std::vector<double> out(n);
  const uint8_t missing = n, ambiguous = n + 1;
  generalDoubleRowKernels().pairTipInternal(n, 1, f.tipA.data(), &missing, f.pb.data(), f.vb.data(), out.data());
  // The missing row is all ones, which leaves the internal child's factor alone. The matrix goes
  // in row-major as the fixture holds it, the order the general family reads.
  for (uint32_t i = 0; i < n; i++) EXPECT_DOUBLE_EQ(out[i], applyRow(f.pb, f.vb.data(), n, i));
  // The missing code on side B multiplies by 1, so what remains is the sum of columns 0 and 1 of
  // the matrix of side A.
  generalDoubleRowKernels().pairTipTip(n, 1, f.tipA.data(), &ambiguous, f.tipB.data(), &missing, out.data());
  for (uint32_t i = 0; i < n; i++) EXPECT_DOUBLE_EQ(out[i], f.pa[i * n + 0] + f.pa[i * n + 1]);
}

TEST(PruningRows, BilinearSumUnrolledFormsMatchTheLoop) {
  for (uint32_t n : {2u, 3u, 20u}) {
    const Fixture f = makeFixture(n, 99);
    std::vector<const double *> rows(n);
    // One function takes a pointer to each matrix row and the other the contiguous matrix; both
    // are given the first category of t and must agree with the same double loop.
    for (uint32_t i = 0; i < n; i++) rows[i] = &f.t[i * n];
    double expected = 0;
    for (uint32_t i = 0; i < n; i++) expected += f.up[i] * applyRow(f.t, f.down.data(), n, i);
    EXPECT_NEAR(categoryBilinearSum(rows.data(), f.down.data(), f.up.data(), n), expected, 1e-13 * expected);
    EXPECT_NEAR(categoryBilinearSumDense(f.t.data(), f.down.data(), f.up.data(), n), expected, 1e-13 * expected);
  }
}

} // namespace
