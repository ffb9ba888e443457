// Bootstrap weights of quartet site patterns: of sites, or of loci cut to their included characters.
#include "species/locus_bootstrap.h"

#include <algorithm>

#include "core/print_hooks.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "likelihood/pattern_resampling.h"
#include "likelihood/site_patterns.h"
#include "species/quartet_data.h"

// Inverts the site list into a character-to-pattern table, then cuts the loci down to the
// characters that the table knows. The loci keep character numbers, not patterns, so
// drawBootstrapCounts needs the table beside them.
int prepareLocusBootstrap(const QuartetPatternSet &patterns, uint32_t charCount, const char *commandName,
                          LocusBootstrap &bootstrap) {
  NamedSet *partition = getCharPartitionOption();
  bootstrap.partitionName = partition ? partition->name : "";
  if (requireLocusPartition(bootstrap.partitionName.c_str(), "loci", commandName, bootstrap.loci) != 0) return 1;
  bootstrap.patternOfCharacter.assign(charCount, kNoPattern);
  // A character that no site carries keeps kNoPattern, which is what marks it as excluded below.
  for (uint32_t k = 0; k < patterns.siteCount; k++)
    if (patterns.siteCharacter[k] < charCount) bootstrap.patternOfCharacter[patterns.siteCharacter[k]] = patterns.patternOfSite[k];
  // The range test comes first because it guards the table lookup: with charCount 10, character 12
  // is dropped without being looked up. Loci are cut before the empty ones go, since cutting can
  // empty them.
  for (auto &locus : bootstrap.loci)
    std::erase_if(locus, [&](uint32_t c) { return c >= charCount || bootstrap.patternOfCharacter[c] == kNoPattern; });
  std::erase_if(bootstrap.loci, [](const std::vector<uint32_t> &locus) { return locus.empty(); });
  if (bootstrap.loci.empty())
    return printHooks.error(0, "No locus of character partition '%s' holds an included character.\tInclude "
                               "characters of the loci, or use '%s=%s' for a bootstrap of sites.",
                            bootstrap.partitionName.c_str(), "bootstrap", "standard");
  return 0;
}

void drawBootstrapCounts(const LocusBootstrap *loci, QuartetPatternSet &patterns, RandomGenerator *rng) {
  if (loci) {
    drawMultilocusPatternWeights(loci->loci, loci->patternOfCharacter.data(), patterns.patternCount, rng,
                                 patterns.counts);
    return;
  }
  std::fill(patterns.counts.begin(), patterns.counts.end(), 0.0);
  // There are siteCount draws, so the weights sum to siteCount. With site patterns 0, 0, 1 and
  // draws 2, 0, 2 the counts become 1 and 2.
  for (uint32_t k = 0; k < patterns.siteCount; k++)
    patterns.counts[patterns.patternOfSite[randomInteger(rng, patterns.siteCount)]] += 1.0;
}
