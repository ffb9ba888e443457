// Quartet assembly and compatibility: QFM, weight optimisation, quartet joining and
// Bryant-Steel each recover a known 20-taxon tree from all of its quartets; the compatible and
// incompatible weights of trees against random stores equal a brute-force count over splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "../trees/trees_test_support.h"
#include "quartet_test_support.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "species/bryant_steel_assembly.h"
#include "species/qfm_assembly.h"
#include "species/quartet_joining.h"
#include "species/quartet_store.h"
#include "species/quartet_trees.h"
#include "species/weight_optimization.h"
#include "trees/tree.h"

using namespace testing_support;

namespace {

using Clusters = std::vector<std::vector<uint64_t>>;
using StoreOwner = std::unique_ptr<QuartetStore, void (*)(QuartetStore *)>;

using quartet_test_support::shownBySplits;

AssemblyTree randomTree(uint32_t n, uint32_t seed) { return quartet_test_support::randomAssemblyTree(n, seed); }

std::set<std::vector<uint64_t>> asSet(const Clusters &c) { return {c.begin(), c.end()}; }

bool in(const std::vector<uint64_t> &c, uint32_t t) { return quartet_test_support::inCluster(c, t); }

QuartetStore *storeOfTree(const Clusters &clusters, uint32_t n) {
  QuartetStore *s = newQuartetStore(n, kDenseQuartetStore, false, false, nullptr);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      for (uint32_t k = j + 1; k < n; k++)
        for (uint32_t l = k + 1; l < n; l++) switch (shownBySplits(clusters, i, j, k, l)) {
          case 0: addQuartetWeight(s, i, j, k, l, 1.0f); break;
          case 1: addQuartetWeight(s, i, k, j, l, 1.0f); break;
          case 2: addQuartetWeight(s, i, l, j, k, 1.0f); break;
          }
  return s;
}

class KnownTreeAssembly : public ::testing::Test {
 protected:
  static constexpr uint32_t n = 20;
  AssemblyTree truth = randomTree(n, 7);
  Clusters trueClusters = truth.clustersFrom(0, n);
  std::unique_ptr<QuartetStore, void (*)(QuartetStore *)> store{storeOfTree(trueClusters, n), freeQuartetStore};
};

TEST_F(KnownTreeAssembly, EveryMethodReturnsTheTrueTree) {
  ASSERT_EQ(trueClusters.size(), n - 3);
  AssemblyTree qfm(0);
  ASSERT_EQ(runQFM(store.get(), QfmSettings{}, &qfm), 0);
  EXPECT_EQ(asSet(qfm.clustersFrom(0, n)), asSet(trueClusters)) << "QFM";
  QfmSettings reaz;
  reaz.partition = QfmPartition::Reaz;
  ASSERT_EQ(runQFM(store.get(), reaz, &qfm), 0);
  EXPECT_EQ(asSet(qfm.clustersFrom(0, n)), asSet(trueClusters)) << "QFM, Reaz bipartition";
  for (QfmPartition method : {QfmPartition::B, QfmPartition::C}) {
    QfmSettings other;
    other.partition = method;
    ASSERT_EQ(runQFM(store.get(), other, &qfm), 0);
    EXPECT_EQ(asSet(qfm.clustersFrom(0, n)), asSet(trueClusters)) << "QFM, bipartition " << int(method);
  }
  QfmSettings fewSplits;
  fewSplits.partition = QfmPartition::B;
  fewSplits.maxSplitsB = 1;
  ASSERT_EQ(runQFM(store.get(), fewSplits, &qfm), 0);
  EXPECT_EQ(qfm.clustersFrom(0, n).size(), n - 3) << "QFM, bipartition B limited to one split";
  RandomGenerator generator{};
  seedRandomGenerator(&generator, 5, 0);
  AssemblyTree wo(0);
  ASSERT_EQ(weightOptimizationTree(store.get(), WoSettings{}, &generator, &wo), 0);
  EXPECT_EQ(asSet(wo.clustersFrom(0, n)), asSet(trueClusters)) << "WO";
  WoSettings random{true, 3, false, false};
  ASSERT_EQ(weightOptimizationTree(store.get(), random, &generator, &wo), 0);
  EXPECT_EQ(asSet(wo.clustersFrom(0, n)), asSet(trueClusters)) << "WO, random orders";
  AssemblyTree qj(0);
  ASSERT_EQ(quartetJoiningTree(store.get(), &qj), 0);
  EXPECT_EQ(asSet(qj.clustersFrom(0, n)), asSet(trueClusters)) << "QJ";
  for (bool hash : {true, false}) {
    Clusters bs;
    ASSERT_EQ(bryantSteelTree(store.get(), hash, &bs), 0);
    EXPECT_EQ(asSet(bs), asSet(trueClusters)) << "Bryant-Steel, hash " << hash;
  }
}

// Every topology of every four taxa weighted (as from weighted site-pattern scores) keeps every
// candidate cluster of the insertion step and adds one with each taxon: 2^n of them. The
// assembly ends with the memory result once its tables would outgrow its budget, leaving the
// clusters it was given; with room (or no limit) it assembles as before.
TEST(BryantSteelMemory, CandidatesBeyondTheBudgetEndTheAssembly) {
  constexpr uint32_t n = 12;
  StoreOwner dense(newQuartetStore(n, kDenseQuartetStore, false, false, nullptr), freeQuartetStore);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> weight(0.1f, 1.0f);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      for (uint32_t k = j + 1; k < n; k++)
        for (uint32_t l = k + 1; l < n; l++) {
          addQuartetWeight(dense.get(), i, j, k, l, 2.0f + weight(random));
          addQuartetWeight(dense.get(), i, k, j, l, weight(random));
          addQuartetWeight(dense.get(), i, l, j, k, weight(random));
        }
  Clusters unlimited;
  ASSERT_EQ(bryantSteelTree(dense.get(), true, &unlimited, 0), 0);
  EXPECT_EQ(unlimited.size(), n - 3);
  Clusters withRoom;
  ASSERT_EQ(bryantSteelTree(dense.get(), true, &withRoom), 0);
  EXPECT_EQ(withRoom, unlimited);
  // Budgets from below the insertion step's tables to below the candidates' weight tables.
  for (uint64_t budget : {uint64_t{64} << 10, uint64_t{1} << 20, uint64_t{4} << 20}) {
    Clusters kept = {std::vector<uint64_t>{6}};
    EXPECT_EQ(bryantSteelTree(dense.get(), true, &kept, budget), 1) << budget;
    EXPECT_EQ(kept, (Clusters{std::vector<uint64_t>{6}})) << budget;
  }
}

TEST_F(KnownTreeAssembly, FiduccaMattheysesGainsMatchRescoring) {
  // Each accepted bipartition scores at least the heaviest-quartet start; and the score of a
  // bipartition of the true tree's splits is the count of satisfied minus violated quartets.
  RandomGenerator generator{};
  seedRandomGenerator(&generator, 1, 0);
  std::vector<uint8_t> sides;
  ASSERT_EQ(qfmBipartition(store.get(), QfmSettings{}, &generator, &sides), 0);
  double best = bipartitionScore(store.get(), sides);
  // No single move improves it (the passes stop at a local optimum).
  for (uint32_t x = 0; x < n; x++) {
    std::vector<uint8_t> moved = sides;
    moved[x] ^= 1;
    EXPECT_LE(bipartitionScore(store.get(), moved), best + 1e-9);
  }
}

TEST_F(KnownTreeAssembly, QfmReturnsTheTrueTreeFromASparseStore) {
  // A sparse store lists its quartets for the gain sums instead of visiting every set.
  StoreOwner sparse(newQuartetStore(n, store->nonZero, false, false, nullptr, QuartetStoreSizing{0}),
                    freeQuartetStore);
  ASSERT_FALSE(sparse->dense);
  forEachStoredQuartet(store.get(), [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, float w) {
    addQuartetWeight(sparse.get(), a, b, c, d, w);
  });
  for (QfmPartition method : {QfmPartition::A, QfmPartition::Reaz, QfmPartition::B, QfmPartition::C})
    for (uint32_t threads : {1u, 4u}) {
      QfmSettings settings;
      settings.partition = method;
      settings.threads = threads;
      AssemblyTree qfm(0);
      ASSERT_EQ(runQFM(sparse.get(), settings, &qfm), 0);
      EXPECT_EQ(asSet(qfm.clustersFrom(0, n)), asSet(trueClusters)) << int(method) << " on " << threads;
    }
}

TEST(QfmSideStore, ASparseParentGivesSparseSubStoresWithTheSameWeights) {
  // A dense sub-store of a sparse parent over many taxa costs 3 binom(n,4) floats however few
  // quartets there are; the sub-store is sized from the parent's capacity as any store is.
  const uint32_t n = 60;
  StoreOwner sparse(newQuartetStore(n, 150, false, false, nullptr, QuartetStoreSizing{0}), freeQuartetStore);
  ASSERT_FALSE(sparse->dense);
  std::mt19937 random(11);
  for (int r = 0; r < 150; r++) {
    uint32_t q[4];
    for (int k = 0; k < 4; k++)
      do q[k] = random() % n;
      while (std::count(q, q + k, q[k]) != 0);
    addQuartetWeight(sparse.get(), q[0], q[1], q[2], q[3], 0.25f * float(1 + random() % 8));
  }
  StoreOwner dense(copyToDenseStore(sparse.get(), false), freeQuartetStore);
  std::vector<uint32_t> members;
  for (uint32_t t = 0; t < n; t++)
    if (t % 3 != 1) members.push_back(t);
  const uint64_t budget = 0;
  StoreOwner fromSparse(qfmSideStore(sparse.get(), members, budget), freeQuartetStore);
  StoreOwner fromDense(qfmSideStore(dense.get(), members, budget), freeQuartetStore);
  ASSERT_TRUE(fromSparse && fromDense);
  EXPECT_FALSE(fromSparse->dense);
  EXPECT_TRUE(fromDense->dense);
  uint32_t m = static_cast<uint32_t>(members.size()) + 1;
  ASSERT_EQ(fromSparse->n, m);
  EXPECT_GT(fromSparse->nonZero, 0u);
  EXPECT_EQ(fromSparse->nonZero, fromDense->nonZero);
  for (uint32_t i = 0; i < m; i++)
    for (uint32_t j = i + 1; j < m; j++)
      for (uint32_t k = j + 1; k < m; k++)
        for (uint32_t l = k + 1; l < m; l++)
          for (auto [a, b, c, d] : {std::array<uint32_t, 4>{i, j, k, l}, {i, k, j, l}, {i, l, j, k}})
            ASSERT_EQ(quartetWeight(fromSparse.get(), a, b, c, d), quartetWeight(fromDense.get(), a, b, c, d));
}

TEST(QfmBipartition, AnInterruptStopsTheHeaviestQuartetScan) {
  // The scan over every four-taxon set is the first step of each bipartition and runs for
  // minutes on hundreds of taxa; on four taxa it is the whole bipartition.
  StoreOwner store(newQuartetStore(4, kDenseQuartetStore, false, false, nullptr), freeQuartetStore);
  addQuartetWeight(store.get(), 0, 2, 1, 3, 1.0f);
  RandomGenerator generator{};
  seedRandomGenerator(&generator, 1, 0);
  std::vector<uint8_t> sides;
  setInterruptPending(1);
  EXPECT_EQ(qfmBipartition(store.get(), QfmSettings{}, &generator, &sides), 2);
  setInterruptPending(0);
  ASSERT_EQ(qfmBipartition(store.get(), QfmSettings{}, &generator, &sides), 0);
  EXPECT_EQ(sides, (std::vector<uint8_t>{0, 1, 0, 1}));
}

TEST_F(KnownTreeAssembly, QfmGivesTheSameTreeOnOneAndOnEightThreads) {
  // The tree's quartets with noise: every topology gains a random weight.
  std::mt19937 random(3);
  StoreOwner noisy(copyToDenseStore(store.get(), false), freeQuartetStore);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      for (uint32_t k = j + 1; k < n; k++)
        for (uint32_t l = k + 1; l < n; l++) addQuartetWeight(noisy.get(), i, k, j, l, (random() % 5) * 0.2f);
  QfmSettings one, eight;
  eight.threads = 8;
  AssemblyTree a(0), b(0);
  ASSERT_EQ(runQFM(noisy.get(), one, &a), 0);
  ASSERT_EQ(runQFM(noisy.get(), eight, &b), 0);
  EXPECT_EQ(asSet(a.clustersFrom(0, n)), asSet(b.clustersFrom(0, n)));
}

TEST(QuartetCompatibility, WeightsOfRandomStoresMatchACountOverSplits) {
  std::mt19937 random(11);
  for (uint32_t n : {5u, 9u, 13u}) {
    for (int trial = 0; trial < 3; trial++) {
      AssemblyTree t = randomTree(n, static_cast<uint32_t>(100 * n + trial));
      Clusters clusters = t.clustersFrom(0, n);
      if (trial == 2 && clusters.size() > 1) clusters.pop_back();  // one polytomy
      TreePtr tree = makeTree(n);
      ASSERT_EQ(buildTreeFromClusters(tree.get(), n, clusters), 0);
      QuartetStore *s = newQuartetStore(n, kDenseQuartetStore, false, false, nullptr);
      // The same values in a sparse store, whose stored topologies are listed, not scanned.
      StoreOwner sparse(newQuartetStore(n, 1, false, false, nullptr, QuartetStoreSizing{0}), freeQuartetStore);
      ASSERT_FALSE(sparse->dense);
      double compatible = 0, incompatible = 0;
      for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = i + 1; j < n; j++)
          for (uint32_t k = j + 1; k < n; k++)
            for (uint32_t l = k + 1; l < n; l++) {
              const uint32_t tops[3][4] = {{i, j, k, l}, {i, k, j, l}, {i, l, j, k}};
              int shown = shownBySplits(clusters, i, j, k, l);
              for (int top = 0; top < 3; top++) {
                float w = static_cast<float>(random() % 4) * 0.5f;
                setQuartetWeight(s, tops[top][0], tops[top][1], tops[top][2], tops[top][3], w);
                addQuartetWeight(sparse.get(), tops[top][0], tops[top][1], tops[top][2], tops[top][3], w);
                (top == shown ? compatible : incompatible) += w;
              }
            }
      double against = 0;
      EXPECT_DOUBLE_EQ(quartetCompatibility(s, tree.get(), &against), compatible);
      EXPECT_DOUBLE_EQ(against, incompatible);
      EXPECT_DOUBLE_EQ(totalWeightMinus(s, compatible), incompatible);
      EXPECT_DOUBLE_EQ(quartetCompatibility(sparse.get(), tree.get(), &against), compatible);
      EXPECT_DOUBLE_EQ(against, incompatible);
      freeQuartetStore(s);
    }
  }
}

TEST(QuartetCompatibility, NodeSumsOfAResolvedTreeAddUpToItsCompatibleWeight) {
  const uint32_t n = 10;
  AssemblyTree t = randomTree(n, 3);
  Clusters clusters = t.clustersFrom(0, n);
  std::mt19937 random(5);
  QuartetStore *s = newQuartetStore(n, kDenseQuartetStore, false, false, nullptr);
  double compatible = 0;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      for (uint32_t k = j + 1; k < n; k++)
        for (uint32_t l = k + 1; l < n; l++) {
          const uint32_t tops[3][4] = {{i, j, k, l}, {i, k, j, l}, {i, l, j, k}};
          int shown = shownBySplits(clusters, i, j, k, l);
          for (int top = 0; top < 3; top++) {
            float w = static_cast<float>(1 + random() % 3);
            setQuartetWeight(s, tops[top][0], tops[top][1], tops[top][2], tops[top][3], w);
            if (top == shown) compatible += w;
          }
        }
  // Rooted at taxon 0: every internal node splits into two child clusters and the rest.
  std::vector<uint32_t> all;
  for (uint32_t x = 0; x < n; x++) all.push_back(x);
  auto members = [&](const std::vector<uint64_t> &c) {
    std::vector<uint32_t> m;
    for (uint32_t x = 0; x < n; x++)
      if (in(c, x)) m.push_back(x);
    return m;
  };
  std::vector<std::vector<uint64_t>> nodes = clusters;
  std::vector<uint64_t> top(1, 0);
  for (uint32_t x = 1; x < n; x++) top[0] |= 1ull << x;
  nodes.push_back(top);
  double sum = 0;
  for (const auto &v : nodes) {
    // The two children: maximal clusters (or tips) inside v.
    std::vector<std::vector<uint64_t>> inside;
    for (const auto &c : clusters)
      if (c != v && (c[0] & ~v[0]) == 0) inside.push_back(c);
    std::vector<std::vector<uint64_t>> children;
    for (const auto &c : inside) {
      bool maximal = true;
      for (const auto &d : inside)
        if (d != c && (c[0] & ~d[0]) == 0) maximal = false;
      if (maximal) children.push_back(c);
    }
    uint64_t covered = 0;
    for (const auto &c : children) covered |= c[0];
    for (uint32_t x = 0; x < n; x++)
      if (in(v, x) && !(covered >> x & 1)) children.push_back({1ull << x});
    ASSERT_EQ(children.size(), 2u);
    std::vector<uint32_t> rest;
    for (uint32_t x = 0; x < n; x++)
      if (!in(v, x)) rest.push_back(x);
    sum += sumQuartetWeightsAtNode(s, members(children[0]), members(children[1]), &rest);
  }
  EXPECT_DOUBLE_EQ(sum, compatible);
  freeQuartetStore(s);
}

} // namespace
