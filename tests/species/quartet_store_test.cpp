// The quartet store: the dense slot formula is a bijection onto 0 .. 3 binom(n,4) - 1, every
// way of writing a topology reads the same value, sparse stores add keys only for non-zero
// values and grow past their expected count, flags read back as 1, key widths follow the taxon
// count, and counts never wrap in 32 bits.
#include "species/quartet_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

using StorePtr = std::unique_ptr<QuartetStore, void (*)(QuartetStore *)>;

// Owns the store through freeQuartetStore. The deleter is not run for a null pointer, so a refused
// store simply gives an empty StorePtr.
StorePtr dense(uint32_t n, bool flags = false) {
  return StorePtr(newQuartetStore(n, kDenseQuartetStore, flags, false, nullptr), freeQuartetStore);
}

TEST(QuartetStore, DenseSlotsAreABijection) {
  auto four = dense(4);
  // Swapping the two pairs and the taxa inside them leaves the topology 01|23 unchanged, so the
  // slot must be the same.
  EXPECT_EQ(denseQuartetSlot(four.get(), 0, 1, 2, 3), denseQuartetSlot(four.get(), 2, 3, 1, 0));
  std::vector<uint64_t> slots{denseQuartetSlot(four.get(), 0, 1, 2, 3), denseQuartetSlot(four.get(), 0, 2, 1, 3),
                              denseQuartetSlot(four.get(), 0, 3, 1, 2)};
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<uint64_t>{0, 1, 2}));
  // These sizes give 15, 378 and 3003 topologies, three for each set of four taxa.
  for (uint32_t n : {5u, 9u, 14u}) {
    auto s = dense(n);
    std::vector<int> seen(s->capacity, 0);
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = i + 1; j < n; j++)
        for (uint32_t k = j + 1; k < n; k++)
          for (uint32_t l = k + 1; l < n; l++)
            for (auto [a, b, c, d] : {std::array<uint32_t, 4>{i, j, k, l}, std::array<uint32_t, 4>{i, k, j, l},
                                      std::array<uint32_t, 4>{i, l, j, k}}) {
              uint64_t slot = denseQuartetSlot(s.get(), a, b, c, d);
              // This has to stop the test before the next line, which would otherwise write
              // outside seen.
              ASSERT_LT(slot, s->capacity);
              seen[slot]++;
            }
    // Requiring every slot to be hit exactly once proves both directions: a collision leaves a
    // count of 2, and an unused slot or an oversized capacity leaves a 0.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(s->capacity)) << n;
  }
}

TEST(QuartetStore, EveryWritingOfATopologyReadsTheSameValue) {
  for (bool isDense : {true, false}) {
    // The same checks run on both layouts. A small expected count with a sizing of 0 selects the
    // sparse one, which the assertion below confirms before anything is written.
    StorePtr s(newQuartetStore(8, isDense ? kDenseQuartetStore : 5, false, false, nullptr,
                               QuartetStoreSizing{isDense ? 1ull << 30 : 0}),
               freeQuartetStore);
    ASSERT_EQ(s->dense, isDense);
    addQuartetWeight(s.get(), 1, 6, 3, 2, 2.5f);
    for (auto [a, b, c, d] : {std::array<uint32_t, 4>{1, 6, 3, 2}, {6, 1, 2, 3}, {3, 2, 1, 6}, {2, 3, 6, 1}})
      EXPECT_EQ(quartetWeight(s.get(), a, b, c, d), 2.5f);
    // 13|62 joins the same four taxa differently, so it must not pick up the weight of 16|32.
    EXPECT_EQ(quartetWeight(s.get(), 1, 3, 6, 2), 0.0f);
  }
}

TEST(QuartetStore, SparseStoresCountTopologiesAndGrowPastTheirExpectedCount) {
  StorePtr s(newQuartetStore(30, 2, false, false, nullptr, QuartetStoreSizing{0}), freeQuartetStore);
  ASSERT_FALSE(s->dense);
  // Adding zero to an absent topology must not create a key, or the key list would fill with empty
  // entries.
  addQuartetWeight(s.get(), 0, 1, 2, 3, 0.0f);
  EXPECT_EQ(s->keys.size(), 0u);
  addQuartetWeight(s.get(), 0, 1, 2, 3, 1.0f);
  // 10|32 is another writing of 01|23, so the weights add to 3 and the number of non-zero
  // topologies stays 1.
  addQuartetWeight(s.get(), 1, 0, 3, 2, 2.0f);
  EXPECT_EQ(quartetWeight(s.get(), 0, 1, 2, 3), 3.0f);
  EXPECT_EQ(s->nonZero, 1u);
  // Far more topologies than the two expected.
  uint32_t added = 0;
  for (uint32_t i = 4; i < 30; i++)
    for (uint32_t j = 1; j < 4; j++) {
      // The partner of j runs 2, 3, 1, giving i0|12, i0|23 and i0|31. For the 26 values of i that
      // makes 78 distinct topologies, and none is 01|23 because i is at least 4.
      addQuartetWeight(s.get(), i, 0, j, j == 3 ? 1 : j + 1, 1.0f);
      added++;
    }
  // A store reports trouble while growing through this flag, since the adding calls above are not
  // checked one by one.
  EXPECT_FALSE(s->failed);
  EXPECT_EQ(s->nonZero, 1u + added);
  EXPECT_DOUBLE_EQ(totalQuartetWeight(s.get()), 3.0 + added);
  clearQuartetStore(s.get());
  EXPECT_EQ(s->nonZero, 0u);
  EXPECT_EQ(quartetWeight(s.get(), 0, 1, 2, 3), 0.0f);
}

TEST(QuartetStore, FlagsReadBackAsOne) {
  auto s = dense(6, true);
  addQuartetWeight(s.get(), 0, 1, 2, 3, 0.3f);
  // In a flag store the amounts do not accumulate, and the second add must not count the topology
  // again. Setting it to zero takes it out of the count.
  addQuartetWeight(s.get(), 0, 1, 2, 3, 7.0f);
  EXPECT_EQ(quartetWeight(s.get(), 1, 0, 3, 2), 1.0f);
  EXPECT_EQ(s->nonZero, 1u);
  setQuartetWeight(s.get(), 0, 1, 2, 3, 0.0f);
  EXPECT_EQ(s->nonZero, 0u);
}

TEST(QuartetStore, KeyWidthFollowsTheTaxonCount) {
  // 126 and 127 taxa lie on the two sides of the switch from 8-bit to 16-bit key fields.
  StorePtr small(newQuartetStore(126, 10, false, false, nullptr, QuartetStoreSizing{0}), freeQuartetStore);
  StorePtr large(newQuartetStore(127, 10, false, false, nullptr, QuartetStoreSizing{0}), freeQuartetStore);
  EXPECT_EQ(small->keyShift, 8u);
  EXPECT_EQ(large->keyShift, 16u);
  // Uses the highest taxon number of the larger store, 126, and reads it back with the pairs
  // swapped to show that the wider key keeps it intact.
  addQuartetWeight(large.get(), 126, 125, 3, 0, 4.0f);
  EXPECT_EQ(quartetWeight(large.get(), 0, 3, 125, 126), 4.0f);
}

TEST(QuartetStore, CountsAreSixtyFourBitAndImpossibleStoresAreRefused) {
  // 3 binom(433, 4) no longer fits 32 bits; 3 binom(100000, 4) is about 1.25e19.
  EXPECT_EQ(quartetTopologyCount(433), 3ull * 433 * 432 * 431 * 430 / 24);
  EXPECT_EQ(quartetTopologyCount(4), 3u);
  // Fewer than four taxa have no quartet, so the unsigned arithmetic must not wrap around here.
  EXPECT_EQ(quartetTopologyCount(3), 0u);
  // The product of the four factors is near 1e20 and overflows 64 bits, though the final count
  // fits. Dividing by 24 first loses nothing, because four consecutive integers are always
  // divisible by 24.
  unsigned __int128 big = static_cast<unsigned __int128>(100000) * 99999 * 99998 * 99997 / 24 * 3;
  EXPECT_EQ(quartetTopologyCount(100000), static_cast<uint64_t>(big));
  // This would need about 1.6e18 slots; the refusal is a null return.
  EXPECT_EQ(newQuartetStore(60000, kDenseQuartetStore, false, false, nullptr), nullptr);
}

TEST(QuartetStore, WeightsPrintWholeOrWithFourDecimals) {
  EXPECT_EQ(formatQuartetWeight(12.0), "12");
  // A value within rounding distance of an integer prints as that integer.
  EXPECT_EQ(formatQuartetWeight(3.0000004), "3");
  EXPECT_EQ(formatQuartetWeight(2.5), "2.5000");
}

TEST(QuartetStore, ColumnWeightsKeepFifteenCharacters) {
  struct Case {
    double x;
    const char *text;
  };
  // Every text is 15 characters wide. 123456789.25 would need 16 in fixed form, so it changes to
  // the exponent form, while a tiny negative value keeps its sign as -0.000000.
  const Case cases[] = {
      {3.25, "       3.250000"},
      {0.0, "       0.000000"},
      {-1e-9, "      -0.000000"},
      {12345678.5, "12345678.500000"},  // the widest fixed form
      {123456789.25, "   1.234568e+08"},
      {1.25e30, "   1.250000e+30"},
      {-3.5e300, " -3.500000e+300"},
  };
  for (const Case &c : cases) EXPECT_EQ(formatQuartetWeightColumn(c.x), c.text) << c.x;
}

TEST(QuartetStore, DenseCopiesHoldEveryValue) {
  StorePtr s(newQuartetStore(7, 3, false, false, nullptr, QuartetStoreSizing{0}), freeQuartetStore);
  addQuartetWeight(s.get(), 6, 0, 2, 4, 1.5f);
  addQuartetWeight(s.get(), 1, 2, 3, 5, 2.0f);
  // The copy is a store of its own with its own owner. It is read with the taxa written in another
  // order than they were added.
  StorePtr copy(copyToDenseStore(s.get(), false), freeQuartetStore);
  ASSERT_TRUE(copy->dense);
  EXPECT_EQ(quartetWeight(copy.get(), 0, 6, 4, 2), 1.5f);
  EXPECT_EQ(quartetWeight(copy.get(), 5, 3, 2, 1), 2.0f);
  EXPECT_DOUBLE_EQ(totalQuartetWeight(copy.get()), 3.5);
}

TEST(QuartetStore, StoredTopologiesAreListedInTheOrderOfTheFullScan) {
  // Random topologies over some of the taxa, a few brought back to zero; the list must be the
  // non-zero ones in the order of the scan over i > j > k > l and ij|kl, ik|jl, il|jk.
  struct Case {
    uint32_t n;
    bool isDense, flags;
  };
  // Dense stores of 30 taxa hold few enough values to record their slots; those of 9 do not.
  for (Case c : {Case{9, true, false}, Case{9, true, true}, Case{30, true, false}, Case{30, true, true},
                 Case{20, false, false}, Case{20, false, true}, Case{140, false, false}}) {
    StorePtr s(newQuartetStore(c.n, c.isDense ? kDenseQuartetStore : 10, c.flags, false, nullptr,
                               QuartetStoreSizing{0}),
               freeQuartetStore);
    ASSERT_EQ(s->dense, c.isDense);
    std::vector<uint32_t> taxa;
    // Takes the first six and the last four taxa: all 9 of the smallest store, otherwise ten. The
    // scan below then visits at most 210 sets of four even for 140 taxa, yet still reaches the
    // highest numbers.
    for (uint32_t t = 0; t < c.n; t++)
      if (t < 6 || t + 4 >= c.n) taxa.push_back(t);
    uint32_t m = static_cast<uint32_t>(taxa.size());
    uint64_t state = 12345;
    // A fixed-seed linear congruential generator, so each run draws the same topologies. It uses
    // the upper 31 bits, as the low bits of such a generator repeat with short periods.
    auto next = [&](uint32_t bound) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<uint32_t>(state >> 33) % bound;
    };
    for (int r = 0; r < 40; r++) {
      uint32_t q[4];
      for (int k = 0; k < 4; k++)
        do q[k] = taxa[next(m)];
        while (std::count(q, q + k, q[k]) != 0);
      // Weights are multiples of 0.5 from 0.5 to 3, which floats hold exactly, so subtracting one
      // later cancels it without a remainder.
      float w = 0.5f * static_cast<float>(1 + next(6));
      addQuartetWeight(s.get(), q[0], q[1], q[2], q[3], w);
      // Draws 0, 7, 14, 21, 28 and 35 are taken back, and 0, 14 and 28 are then added again, so
      // the list meets entries that went through zero. Flag stores skip this because they do not
      // keep amounts that could cancel.
      if (r % 7 == 0 && !c.flags) {
        addQuartetWeight(s.get(), q[1], q[0], q[3], q[2], -w);  // back to zero
        if (r % 14 == 0) addQuartetWeight(s.get(), q[0], q[1], q[2], q[3], w);  // and set again
      }
    }
    std::vector<std::array<float, 5>> expected, listed;
    // The taxa are in ascending order, so running over their positions gives the same order as a
    // scan over all taxa, and the first taxon of each expected entry is the largest.
    for (uint32_t i = 3; i < m; i++)
      for (uint32_t j = 2; j < i; j++)
        for (uint32_t k = 1; k < j; k++)
          for (uint32_t l = 0; l < k; l++) {
            uint32_t a = taxa[i], b = taxa[j], cc = taxa[k], d = taxa[l];
            for (auto [p, q, u, v] : {std::array<uint32_t, 4>{a, b, cc, d}, {a, cc, b, d}, {a, d, b, cc}})
              if (float w = quartetWeight(s.get(), p, q, u, v); w != 0.0f)
                expected.push_back({float(p), float(q), float(u), float(v), w});
          }
    for (const StoredQuartet &q : storedQuartetsInOrder(s.get()))
      listed.push_back({float(q.a), float(q.b), float(q.c), float(q.d), q.value});
    EXPECT_EQ(listed, expected) << c.n << (c.isDense ? " dense" : " sparse") << (c.flags ? " flags" : "");
    // The running counter has to agree as well, which also shows that topologies brought back to
    // zero were subtracted and that none lies outside the scanned taxa.
    EXPECT_EQ(listed.size(), s->nonZero);
  }
}

} // namespace
