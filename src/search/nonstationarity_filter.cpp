// The nsFilter command: every included site scored by the likelihood ratio of a multinomial
// model with each taxon's own state frequencies against one with the frequencies of all taxa
// (Lartillot's test of species-specific compositional trends); the sites above a ratio or in an
// upper percentage can be excluded.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/state_frequency_table.h"
#include "search/frequency_distribution.h"
#include "search/search_commands.h"

namespace {

struct SiteScore {
  uint32_t character;
  double ratio;
};

// 0, 1 after an error, 2 interrupted.
int runFilter(DataSet *ds) {
  const double threshold = dataOptions.lrExclude, percent = dataOptions.pctExclude;
  StateFrequencyTable table;
  if (int rc = computeTaxonStateFrequencies(likelihoodSettingsFromOptions(), sessionLikelihoodContext(), ds,
                                            "nsFilter", table))
    return rc;
  TaxonCellStates cells;
  if (collectTaxonCellStates(ds, cells) != 0) return 1;
  FrequencyDistribution distribution = makeRawDistribution();
  if (!ds->excludedChars) rebuildExcludedSet(ds);
  Set *previous = ds->excludedChars ? duplicateSet(ds->excludedChars) : newSet(ds->charCount);
  Set *excludedNow = newSet(ds->charCount);
  if (!previous || !excludedNow) {
    freeSet(previous);
    freeSet(excludedNow);
    return printHooks.error(0, "Memory allocation failed while filtering sites.");
  }
  printHooks.print("\nLartillot test for species-specific compositional trends:\n\n");
  printHooks.print("  L1 = likelihood of homogeneous multinomial model\n");
  printHooks.print("  L2 = likelihood of nonhomogeneous multinomial model\n\n");
  printHooks.print("%8s%12s%12s%12s%12s\n", "Site", "ln(L1)", "ln(L2)", "ln(L2/L1)", "L2/L1");
  printDashedRule(2147483647, 0);
  std::vector<SiteScore> scores;
  const uint32_t n = ds->activeTaxonCount;
  uint32_t unscored = 0;
  int rc = 0;
  for (size_t k = 0; k < cells.characters.size(); k++) {
    double lnL1 = 0, lnL2 = 0;
    for (uint32_t t = 0; t < n; t++) {
      const int s = cells.states[k * n + t];
      if (s < 0) continue;
      lnL1 += std::log(table.overall()[s]);
      lnL2 += std::log(table.frequenciesOf(t)[s]);
    }
    const uint32_t c = cells.characters[k];
    // A state seen only in sites of weight 0 has frequency 0: the site's likelihoods are 0 and
    // its ratio has no value. It is shown unscored and takes no part in the exclusions.
    if (!std::isfinite(lnL1) || !std::isfinite(lnL2)) {
      printHooks.print("%8u%12s%12s%12s%12s\n", c + 1, "-", "-", "-", "-");
      unscored++;
    } else {
      const double difference = lnL2 - lnL1;
      const double ratio = difference < -280 ? 0.0 : difference > 280 ? DBL_MAX : std::exp(difference);
      addScoreToDistribution(distribution, ratio);
      printHooks.print("%8u%12.4g%12.4g%12.4f%12.4f\n", c + 1, lnL1, lnL2, difference, ratio);
      scores.push_back({c, ratio});
      if (threshold != 0 && ratio > threshold) addSetMember(excludedNow, c);
    }
    if (isInterruptPending()) {
      rc = 2;
      break;
    }
  }
  if (rc == 0 && unscored > 0)
    printHooks.print("\nNote: %u site%s not scored: some of %s states occur only in characters of weight 0.\n",
                     unscored, unscored == 1 ? " was" : "s were", unscored == 1 ? "its" : "their");
  if (rc == 0 && percent != 0) {
    // Counted as a real: a negative percentage excludes nothing (it is no huge count), and more
    // than 100% excludes every scored site.
    const double m = std::floor(0.01 * percent * static_cast<double>(scores.size()) + 0.5);
    if (m > 0) {
      const size_t count = m < static_cast<double>(scores.size()) ? static_cast<size_t>(m) : scores.size();
      std::stable_sort(scores.begin(), scores.end(), [](const SiteScore &a, const SiteScore &b) { return a.ratio < b.ratio; });
      for (size_t k = scores.size() - count; k < scores.size(); k++)
        addSetMember(excludedNow, scores[k].character);
    }
  }
  if (rc == 0 && (threshold != 0 || percent != 0)) {
    const uint32_t count = setSize(excludedNow);
    if (count > 0) {
      excludeCharsAndReport(excludedNow, previous, ds, true);
      printHooks.print("\nThe following %u sites ", count);
      if (percent != 0)
        printHooks.print("in the upper %g%% of likelihood-ratio scores were excluded:\n\n", percent);
      else
        printHooks.print("were excluded due to exceeding the likelihood-ratio threshold of %g:\n\n", threshold);
      printSetAsRanges(excludedNow, nullptr);
      printHooks.print("\n");
    } else {
      printHooks.print("\nNo characters exceeded the likelihood-ratio threshold of %g\n", threshold);
    }
  }
  freeSet(previous);
  freeSet(excludedNow);
  if (rc != 0) return rc;
  return printFrequencyDistribution(distribution, "\nFrequency distribution of likelihood ratio statistics:", false,
                                    20, "");
}

} // namespace

int nsFilterCommand() {
  if (!areCommandArgumentsPreset()) dataOptions.lrExclude = dataOptions.pctExclude = 0;
  const int parsed = parseCommandOptions(kNsFilterOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  if (dataOptions.lrExclude != 0 && dataOptions.pctExclude != 0)
    return printHooks.error(0, "You cannot specify both a deletion LR-threshold and a percentage of sites.");
  DataSet *ds = getActiveDataSet();
  changeInterruptScope(1);
  const int rc = runFilter(ds);
  changeInterruptScope(0);
  return rc;
}
