// Random quartets of taxa or species for SVDQuartets, and the number of generator steps they
// take.
#include "species/svd_quartet_sampling.h"

#include "core/random_generators.h"
#include "species/species_map.h"

// A sampler keeps a list of the groups other than the included one, and each draw shuffles the
// front of that list in place, so a sample depends on the earlier draws as well as on the
// generator.
QuartetSampler makeQuartetSampler(uint32_t groupCount, const SpeciesMap *species, const uint32_t *taxonToActive,
                                  int32_t included) {
  QuartetSampler sampler;
  sampler.species = species;
  sampler.taxonToActive = taxonToActive;
  sampler.included = included;
  for (uint32_t g = 0; g < groupCount; g++)
    if (static_cast<int32_t>(g) != included) sampler.index.push_back(g);
  return sampler;
}

void drawRandomQuartet(QuartetSampler *sampler, RandomGenerator *generator, DrawnQuartet *out) {
  std::vector<uint32_t> &index = sampler->index;
  uint32_t draws = sampler->included >= 0 ? 3 : 4;
  // The list must hold at least as many groups as are drawn.
  shufflePrefix(generator, index.data(), draws, static_cast<uint32_t>(index.size()));
  for (uint32_t k = 0; k < draws; k++) out->groups[k] = index[k];
  if (draws == 3) out->groups[3] = static_cast<uint32_t>(sampler->included);
  const SpeciesMap *species = sampler->species;
  for (uint32_t k = 0; k < 4; k++) {
    uint32_t g = out->groups[k];
    if (species) {
      // These steps follow the shuffle, in group order; another order would change the sample a
      // seed gives.
      uint32_t pick = randomInteger(generator, species->memberCounts[g]);
      out->taxa[k] = sampler->taxonToActive[species->firstMember[g][pick]];
    } else {
      out->taxa[k] = g;
    }
  }
}

// Must match the random choices in drawRandomQuartet: 4 or 3 for taxa, 8 or 7 for species.
uint32_t drawsPerRandomQuartet(const QuartetSampler &sampler) {
  // The included species too gets a tip drawn: 3 + 4 steps, not twice 3.
  return (sampler.included >= 0 ? 3 : 4) + (sampler.species ? 4 : 0);
}
