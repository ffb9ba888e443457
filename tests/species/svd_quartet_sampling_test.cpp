// Random quartets of SVDQuartets' sample: distinct groups, the included group fourth, a tip of
// each species; and the stream after a sample continues where its draws ended (the bootstrap
// that follows draws from there, so an undercount would reuse the sample's numbers).
#include "species/svd_quartet_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/random_generators.h"
#include "species/species_map.h"

namespace {

// Seven taxa in four species of sizes 1, 2, 3 and 1 (taxa 0 | 1 2 | 3 4 5 | 6), active
// indices equal to the taxon numbers.
struct SpeciesFixture {
  SpeciesMap map;
  std::vector<uint32_t> active{0, 1, 2, 3, 4, 5, 6};
  SpeciesFixture() {
    map.members = {0, 1, 2, 3, 4, 5, 6};
    map.memberCounts = {1, 2, 3, 1};
    map.speciesCount = 4;
    map.speciesOfLineage = {0, 1, 1, 2, 2, 2, 3};
    const uint32_t starts[4] = {0, 1, 3, 6};
    for (uint32_t s : starts) map.firstMember.push_back(map.members.data() + s);
  }
};

TEST(SvdQuartetSampling, TheStreamContinuesWhereTheDrawsOfTheSampleEnd) {
  SpeciesFixture fixture;
  struct Case {
    const char *name;
    bool species;
    int32_t included;
  } cases[] = {{"taxa", false, -1},
               {"taxa, one in every quartet", false, 2},
               {"species", true, -1},
               {"species, one in every quartet", true, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t groups = c.species ? 4 : 7;
    QuartetSampler sampler =
        makeQuartetSampler(groups, c.species ? &fixture.map : nullptr, fixture.active.data(), c.included);
    RandomGenerator drawn{}, jumped{};
    seedRandomGenerator(&drawn, 12345, 0);
    seedRandomGenerator(&jumped, 12345, 0);
    const uint32_t count = 500;
    for (uint32_t q = 0; q < count; q++) {
      DrawnQuartet out;
      drawRandomQuartet(&sampler, &drawn, &out);
      uint32_t sorted[4];
      std::copy(out.groups, out.groups + 4, sorted);
      std::sort(sorted, sorted + 4);
      ASSERT_EQ(std::adjacent_find(sorted, sorted + 4), sorted + 4);
      if (c.included >= 0) EXPECT_EQ(out.groups[3], static_cast<uint32_t>(c.included));
      for (int k = 0; k < 4; k++)
        EXPECT_EQ(c.species ? fixture.map.speciesOfLineage[out.taxa[k]] : out.taxa[k], out.groups[k]);
    }
    jumpAhead(&jumped, uint64_t(count) * drawsPerRandomQuartet(sampler));
    for (int k = 0; k < 3; k++) EXPECT_EQ(randUniRaw(&jumped), randUniRaw(&drawn));
  }
}

}  // namespace
