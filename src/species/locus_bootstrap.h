// The bootstrap of the quartet methods (SVDQuartets, qAge) as weights of their site patterns:
// sites drawn with replacement, or (multilocus) loci, then sites within each drawn locus.
// A locus is resampled among its included characters only: excluded characters are no data,
// and a locus of them alone would make replicates with less data than the analysis, or none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/random_generators.h"

struct QuartetPatternSet;

struct LocusBootstrap {
  std::string partitionName;                 // the character partition of the `loci` option
  std::vector<std::vector<uint32_t>> loci;   // each locus's included characters; none empty
  std::vector<uint32_t> patternOfCharacter;  // by character, kNoPattern when excluded
};

// The loci of the character partition given by the `loci` option, cut to the characters that
// have patterns. 0, or 1 after a reported error: no such partition, or none of its loci holds
// an included character.
int prepareLocusBootstrap(const QuartetPatternSet &patterns, uint32_t charCount, const char *commandName,
                          LocusBootstrap &bootstrap);
// One bootstrap replicate's pattern weights into patterns.counts: of the loci, or with none
// (a standard bootstrap) of as many sites as there are, drawn with replacement.
void drawBootstrapCounts(const LocusBootstrap *loci, QuartetPatternSet &patterns, RandomGenerator *rng);
