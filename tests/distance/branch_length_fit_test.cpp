// Tests of the fitting kernels: the two ways to non-negative least squares (on the tree by
// contraction, and on the normal equations) reach the same lengths, and the closed form
// solves the normal equations.
#include "distance/branch_length_fit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "data/distance_matrix.h"
#include "distance/distance_options.h"
#include "distance/distance_tree_score.h"
#include "distance/neighbor_joining.h"
#include "trees/tree.h"

namespace {

DistanceMatrix randomMatrix(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.1, 1.0);
  DistanceMatrix m;
  m.taxonCount = n;
  m.values.assign(size_t(n) * (n + 1) / 2, 0.0);
  for (uint32_t i = 1; i < n; i++)
    for (uint32_t j = 0; j < i; j++) m.at(i, j) = u(rng);
  return m;
}

// The neighbour-joining tree of random matrix treeSeed fitted to random matrix fitSeed (n taxa)
// under the current settings: a poor fit with many negative lengths, inner and terminal. Null
// when the tree cannot be made or scored.
std::unique_ptr<DistanceScoring> poorlyFittingTree(uint32_t n, uint32_t treeSeed, uint32_t fitSeed) {
  ClusterTree clusters;
  if (buildNeighborJoiningTree(randomMatrix(n, treeSeed), false, TieBreaking{}, clusters) != 0) return nullptr;
  Tree *tree = newTree(n, 0, true);
  clusterTreeToTree(clusters, tree);
  std::unique_ptr<DistanceScoring> state = newDistanceScoring(randomMatrix(n, fitSeed), false);
  double score = 0;
  const int rc = scoreTreeByDistance(state.get(), tree, true, 1e37, &score);
  freeTree(tree, true);
  return rc == 0 ? std::move(state) : nullptr;
}

TEST(BranchLengthFitTest, NonNegativeFitsOnTheTreeAndOnTheNormalEquationsAgree) {
  const DistanceOptions saved = distanceOptions;
  distanceOptions.objective = kObjectiveLeastSquares;
  distanceOptions.power = 0;
  distanceOptions.negBrLen = kNegativeAllow;
  int onTree = 0;
  for (uint32_t seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE(seed);
    const uint32_t n = 5 + seed % 20;
    std::unique_ptr<DistanceScoring> state = poorlyFittingTree(n, seed, seed + 1000);
    ASSERT_TRUE(state);
    const FitLayout &layout = state->layout;
    // The closed form solves the normal equations.
    std::vector<double> matrix, rhs, x;
    buildNormalEquations(layout, state->distances.data(), nullptr, matrix, rhs);
    solveNormalEquations(matrix, rhs, nullptr, x);
    for (uint32_t k = 1; k < layout.nodeCount(); k++) {
      EXPECT_NEAR(x[k - 1], state->lengths[k], 1e-9);
      EXPECT_NEAR(rhs[k - 1], state->rhs[k], 1e-9);
    }
    ASSERT_EQ(nonNegativeNormalEquations(matrix, rhs, x, nullptr), 0);
    std::vector<double> lengths = state->lengths;
    const int rc = nonNegativeOlsOnTree(layout, state->distances.data(), state->rhs.data(), lengths.data(), nullptr);
    ASSERT_NE(rc, 2);
    if (rc == 1) continue;  // a terminal branch to fix: the normal equations' case
    onTree++;
    for (uint32_t k = 1; k < layout.nodeCount(); k++) {
      EXPECT_GE(lengths[k], 0.0);
      EXPECT_NEAR(lengths[k], x[k - 1], 1e-9) << "branch " << k;
    }
  }
  EXPECT_GT(onTree, 5);  // the tree form was exercised, not only the fallback
  distanceOptions = saved;
}

// The Cholesky solution as made column by column, each entry's products taken one by one in
// column order: the blocked factorisation must give the same bits, so that fits (and the
// searches choosing between them) do not change.
uint32_t solveColumnByColumn(const std::vector<double> &matrix, const std::vector<double> &rhs, const uint8_t *free,
                             std::vector<double> &x) {
  const size_t n = rhs.size();
  x.assign(n, 0.0);
  std::vector<size_t> vars;
  for (size_t i = 0; i < n; i++)
    if (!free || free[i]) vars.push_back(i);
  const size_t m = vars.size();
  std::vector<double> factor(m * m, 0.0), y(m, 0.0);
  std::vector<uint8_t> kept(m, 0);
  uint32_t held = 0;
  for (size_t j = 0; j < m; j++) {
    const double diagonal = matrix[vars[j] * n + vars[j]];
    double pivot = diagonal;
    for (size_t k = 0; k < j; k++) pivot -= factor[j * m + k] * factor[j * m + k];
    if (!(pivot > 1e-12 * std::fabs(diagonal)) || !(diagonal > 0.0)) {
      held++;
      continue;
    }
    kept[j] = 1;
    const double root = std::sqrt(pivot);
    factor[j * m + j] = root;
    for (size_t i = j + 1; i < m; i++) {
      double value = matrix[vars[i] * n + vars[j]];
      for (size_t k = 0; k < j; k++) value -= factor[i * m + k] * factor[j * m + k];
      factor[i * m + j] = value / root;
    }
  }
  for (size_t i = 0; i < m; i++) {
    if (!kept[i]) continue;
    double value = rhs[vars[i]];
    for (size_t k = 0; k < i; k++) value -= factor[i * m + k] * y[k];
    y[i] = value / factor[i * m + i];
  }
  for (size_t i = m; i-- > 0;) {
    if (!kept[i]) continue;
    double value = y[i];
    for (size_t k = i + 1; k < m; k++) value -= factor[k * m + i] * x[vars[k]];
    x[vars[i]] = value / factor[i * m + i];
  }
  return held;
}

// Normal equations of trees of random sizes (the blocks' edges: sizes around multiples of four
// and eight) and random Gram matrices with repeated columns (variables held at zero), with all
// variables free and with random ones fixed.
TEST(BranchLengthFitTest, BlockedCholeskyGivesTheSameBitsAsColumnByColumn) {
  const DistanceOptions saved = distanceOptions;
  distanceOptions.objective = kObjectiveLeastSquares;
  distanceOptions.power = 0;
  distanceOptions.negBrLen = kNegativeAllow;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto check = [&](const std::vector<double> &matrix, const std::vector<double> &rhs) {
    const size_t n = rhs.size();
    std::vector<uint8_t> free(n);
    for (int mask = 0; mask < 3; mask++) {
      for (size_t i = 0; i < n; i++) free[i] = mask == 0 || rng() % (mask + 1) != 0;
      std::vector<double> got, want;
      const uint8_t *f = mask == 0 ? nullptr : free.data();
      EXPECT_EQ(solveNormalEquationsHeldAtZero(matrix, rhs, f, got), solveColumnByColumn(matrix, rhs, f, want));
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < n; i++) EXPECT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i])) << i;
    }
  };
  for (uint32_t tips = 3; tips <= 40; tips++) {
    SCOPED_TRACE(tips);
    std::unique_ptr<DistanceScoring> state = poorlyFittingTree(tips, tips, tips + 500);
    ASSERT_TRUE(state);
    std::vector<double> matrix, rhs, unitMatrix, unitRhs;
    buildNormalEquations(state->layout, state->distances.data(), nullptr, matrix, rhs);
    check(matrix, rhs);
    // Unit weights left out give the same equations as unit weights summed.
    std::vector<double> unit(size_t(tips) * tips, 1.0);
    for (uint32_t i = 0; i < tips; i++) unit[size_t(i) * tips + i] = 0.0;
    buildNormalEquations(state->layout, state->distances.data(), unit.data(), unitMatrix, unitRhs);
    EXPECT_EQ(matrix, unitMatrix);
    EXPECT_EQ(rhs, unitRhs);
  }
  for (size_t n = 1; n <= 23; n++) {
    SCOPED_TRACE(n);
    const size_t rank = n - n / 3;  // the later columns repeat earlier ones
    std::vector<double> basis(n * rank), matrix(n * n, 0.0), rhs(n);
    for (double &v : basis) v = u(rng);
    for (size_t i = rank; i < n; i++)
      for (size_t r = 0; r < rank; r++) basis[i * rank + r] = basis[(i % rank) * rank + r];
    for (size_t i = 0; i < n; i++)
      for (size_t j = 0; j < n; j++)
        for (size_t r = 0; r < rank; r++) matrix[i * n + j] += basis[i * rank + r] * basis[j * rank + r];
    for (double &v : rhs) v = u(rng);
    check(matrix, rhs);
  }
  distanceOptions = saved;
}

// Singular normal equations (Gram matrices whose later columns repeat earlier ones) are
// solved, and by the solution of least norm: it has no part along the null space (each
// repeated column's variable less its original's), and the variables given in another order
// get the same values.
TEST(BranchLengthFitTest, SingularEquationsGetTheSolutionOfLeastNorm) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (size_t n = 2; n <= 19; n++) {
    SCOPED_TRACE(n);
    const size_t rank = n - n / 3 - (n % 4 == 0);
    std::vector<double> basis(n * rank), matrix(n * n, 0.0), rhs(n, 0.0), target(rank);
    for (double &v : basis) v = u(rng);
    for (size_t i = rank; i < n; i++)
      for (size_t r = 0; r < rank; r++) basis[i * rank + r] = basis[(i % rank) * rank + r];
    for (double &v : target) v = u(rng);
    for (size_t i = 0; i < n; i++) {
      for (size_t j = 0; j < n; j++)
        for (size_t r = 0; r < rank; r++) matrix[i * n + j] += basis[i * rank + r] * basis[j * rank + r];
      for (size_t r = 0; r < rank; r++) rhs[i] += basis[i * rank + r] * target[r];
    }
    std::vector<double> x;
    EXPECT_EQ(solveNormalEquations(matrix, rhs, nullptr, x), n - rank);
    for (size_t i = 0; i < n; i++) {
      double row = 0.0;
      for (size_t j = 0; j < n; j++) row += matrix[i * n + j] * x[j];
      EXPECT_NEAR(row, rhs[i], 1e-9) << "equation " << i;
    }
    for (size_t i = rank; i < n; i++) EXPECT_NEAR(x[i], x[i % rank], 1e-9) << "variable " << i;
    // Reversed order.
    std::vector<double> reversed(n * n), reversedRhs(n), y;
    for (size_t i = 0; i < n; i++) {
      reversedRhs[n - 1 - i] = rhs[i];
      for (size_t j = 0; j < n; j++) reversed[(n - 1 - i) * n + (n - 1 - j)] = matrix[i * n + j];
    }
    solveNormalEquations(reversed, reversedRhs, nullptr, y);
    for (size_t i = 0; i < n; i++) EXPECT_NEAR(y[n - 1 - i], x[i], 1e-9) << "variable " << i;
  }
}

// Path lengths written into an array used before for another tree come out as in a fresh
// array: a larger tree, then a smaller one, then one whose tip 0 holds two subtrees.
TEST(BranchLengthFitTest, PathLengthsInAReusedArray) {
  auto layoutOf = [](uint32_t tips, std::vector<int32_t> parent, std::vector<uint32_t> lo, std::vector<uint32_t> hi) {
    FitLayout layout;
    layout.tips = tips;
    layout.parent = std::move(parent);
    layout.lo = std::move(lo);
    layout.hi = std::move(hi);
    for (size_t k = 0; k < layout.parent.size(); k++)
      layout.isTip.push_back(k == 0 || layout.hi[k] - layout.lo[k] == 1 ? 1 : 0);
    return layout;
  };
  // 0 -- ((1,2),(3,4)); 0 -- (1,2,3); 0 holding (1,2) and 3.
  const std::vector<FitLayout> layouts = {
      layoutOf(5, {-1, 0, 1, 2, 2, 1, 5, 5}, {0, 1, 1, 1, 2, 3, 3, 4}, {5, 5, 3, 2, 3, 5, 4, 5}),
      layoutOf(4, {-1, 0, 1, 1, 1}, {0, 1, 1, 2, 3}, {4, 4, 2, 3, 4}),
      layoutOf(4, {-1, 0, 1, 1, 0}, {0, 1, 1, 2, 3}, {4, 3, 2, 3, 4}),
  };
  std::vector<double> reused;
  for (size_t k = 0; k < layouts.size(); k++) {
    std::vector<double> lengths(layouts[k].nodeCount());
    for (size_t b = 1; b < lengths.size(); b++) lengths[b] = 0.25 * double(b) + 0.5 * double(k);
    std::vector<double> fresh;
    tipPathLengths(layouts[k], lengths.data(), fresh);
    tipPathLengths(layouts[k], lengths.data(), reused);
    EXPECT_EQ(reused, fresh) << k;
  }
}

} // namespace
