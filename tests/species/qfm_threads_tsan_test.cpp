// QFM's gain computations on a thread group under ThreadSanitizer: members write only the gains
// of their own taxa and read the store and the bipartition, which the caller changes between
// steps; the tree equals the one of a single thread.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "species/qfm_assembly.h"
#include "species/quartet_store.h"

namespace {

TEST(QfmThreads, GainStepsShareNothingButWhatTheyRead) {
  const uint32_t n = 14;
  std::mt19937 random(9);
  QuartetStore *store = newQuartetStore(n, kDenseQuartetStore, false, false, nullptr);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++)
      for (uint32_t k = j + 1; k < n; k++)
        for (uint32_t l = k + 1; l < n; l++) {
          addQuartetWeight(store, i, j, k, l, 1.0f + (random() % 3));
          addQuartetWeight(store, i, k, j, l, static_cast<float>(random() % 3));
        }
  QfmSettings one, four;
  four.threads = 4;
  AssemblyTree a(0), b(0);
  ASSERT_EQ(runQFM(store, one, &a), 0);
  ASSERT_EQ(runQFM(store, four, &b), 0);
  auto ca = a.clustersFrom(0, n), cb = b.clustersFrom(0, n);
  EXPECT_EQ(std::set<std::vector<uint64_t>>(ca.begin(), ca.end()), std::set<std::vector<uint64_t>>(cb.begin(), cb.end()));
  freeQuartetStore(store);
}

} // namespace
