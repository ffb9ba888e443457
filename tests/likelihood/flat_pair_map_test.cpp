// The flat map of number pairs that names a search's candidates' subtrees: against std::map over
// sequences of inserts and look-ups that make the array grow several times, with pairs that
// differ only in order or in the second number, and across clears.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "likelihood/flat_pair_map.h"

namespace {

using Key = std::pair<uint64_t, uint64_t>;

// Every pair the reference holds is found with its value, and the map holds no other.
void expectSameAs(FlatPairMap<uint64_t> &map, const std::map<Key, uint64_t> &reference) {
  EXPECT_EQ(map.size(), reference.size());
  EXPECT_EQ(map.empty(), reference.empty());
  for (const auto &[key, value] : reference) {
    const uint64_t *found = map.find(key.first, key.second);
    ASSERT_NE(found, nullptr) << key.first << "," << key.second;
    EXPECT_EQ(*found, value);
  }
  size_t visited = 0;
  uint64_t sum = 0, referenceSum = 0;
  map.forEach([&](uint64_t v) {
    visited++;
    sum += v;
  });
  for (const auto &entry : reference) referenceSum += entry.second;
  EXPECT_EQ(visited, reference.size());
  EXPECT_EQ(sum, referenceSum);
}

} // namespace

// Pairs numbered in the order first met, as the subtrees are: a pair met again keeps its number;
// (a, b) and (b, a), and (a, 0) and (a, b), are different pairs.
TEST(FlatPairMapTest, NumbersPairsInTheOrderFirstMetAsAMapDoes) {
  struct Case {
    const char *what;
    uint64_t range;  // pairs drawn from 1..range (second numbers from 0)
    int draws;
    int clearEvery;  // 0: never
  };
  const Case cases[] = {
      {"few pairs, many repeats", 6, 500, 0},
      {"growing well past the first array", 400, 20000, 0},
      {"numbers as large as the up vectors'", uint64_t(1) << 62, 3000, 0},
      {"cleared between rounds", 200, 12000, 2500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 random(7);
    std::uniform_int_distribution<uint64_t> first(1, c.range), second(0, c.range);
    FlatPairMap<uint64_t> map;
    std::map<Key, uint64_t> reference;
    for (int k = 1; k <= c.draws; k++) {
      const uint64_t a = first(random), b = second(random);
      const auto [value, added] = map.insert(a, b, 1000 + map.size());
      const auto [it, referenceAdded] = reference.try_emplace({a, b}, 1000 + reference.size());
      EXPECT_EQ(added, referenceAdded);
      ASSERT_EQ(*value, it->second);
      const uint64_t *swapped = map.find(b == 0 ? a : b, b == 0 ? 0 : a);
      const auto swappedIt = reference.find(b == 0 ? Key{a, 0} : Key{b, a});
      EXPECT_EQ(swapped != nullptr, swappedIt != reference.end());
      if (swapped) EXPECT_EQ(*swapped, swappedIt->second);
      if (c.clearEvery && k % c.clearEvery == 0) {
        expectSameAs(map, reference);
        map.clear();
        reference.clear();
        EXPECT_EQ(map.find(a, b), nullptr);
      }
    }
    expectSameAs(map, reference);
  }
}
