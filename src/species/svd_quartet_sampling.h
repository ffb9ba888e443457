// The random quartets of SVDQuartets' sample: drawn one after another from one generator, so
// that a seed gives the same sample whatever the number of scoring threads.
#pragma once

#include <cstdint>
#include <vector>

struct RandomGenerator;
struct SpeciesMap;

// One quartet of the sample: its taxa (active indices) and their groups (species, or the taxa
// again).
struct DrawnQuartet {
  uint32_t taxa[4];
  uint32_t groups[4];
};

// What a sample draws from: taxa, or species and their tips, with one group in every quartet or
// none.
struct QuartetSampler {
  const SpeciesMap *species = nullptr;        // null: the groups are the taxa
  const uint32_t *taxonToActive = nullptr;    // matrix taxon number -> active index; with species
  int32_t included = -1;                      // the group in every quartet, or -1
  std::vector<uint32_t> index;                // the other groups, as the previous draw left them
};

// A sampler over groups 0 .. groupCount-1 (species when species is given, else taxa).
QuartetSampler makeQuartetSampler(uint32_t groupCount, const SpeciesMap *species, const uint32_t *taxonToActive,
                                  int32_t included);

// Draws distinct groups by a partial shuffle (three with an included group, which comes fourth,
// else four), then one tip of each species.
void drawRandomQuartet(QuartetSampler *sampler, RandomGenerator *generator, DrawnQuartet *out);

// The generator steps one quartet takes when every random choice takes one step: where the
// stream continues after a sample.
uint32_t drawsPerRandomQuartet(const QuartetSampler &sampler);
