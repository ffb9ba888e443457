// The per-taxon state frequencies of the compressed site patterns, and the single states of the
// cells by character, for the composition commands.
#include "likelihood/state_frequency_table.h"

#include <algorithm>
#include <new>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/data_set.h"
#include "likelihood/empirical_frequencies.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/model.h"
#include "likelihood/site_patterns.h"

namespace {

// The patterns of the data under the models in effect of the analysis, else under the default
// model built from the settings for these data, and the first of those models; 0, or 1 after
// an error.
int preparePatterns(const LikelihoodSettings &settings, LikelihoodContext *analysis, DataSet *ds,
                    const Model **model) {
  if (prepareAnalysis(kLikelihoodCriterion, 0, true) != 0) return 1;
  const bool modelsInEffect = analysis != nullptr && getFirstModelInEffect(*analysis) != nullptr;
  // Only success matters here; the model itself is fetched below, once the patterns are
  // compressed.
  if (!modelsInEffect && !getModelForSettings(settings, nullptr, ds, false, analysis)) return 1;
  // Without models in effect the patterns follow the default model under the settings.
  LikelihoodContext defaultModelOnly;
  defaultModelOnly.settings = settings;
  // The analysis is dereferenced only when it has models in effect, which implies it is not null.
  const LikelihoodContext &context = modelsInEffect ? *analysis : defaultModelOnly;
  if (ensurePatternsCompressed(context, ds, false) != 0) return 1;
  *model = getFirstModelOrDefault(context);
  const PatternData *pd = getGeneralPatternData();
  // Callers read the pattern set without checking it, so its absence has to end as an error here.
  return pd && pd->patternSet ? 0 : printHooks.error(0, "The site patterns could not be compressed.");
}

} // namespace

int computeTaxonStateFrequencies(const LikelihoodSettings &settings, LikelihoodContext *analysis, DataSet *ds,
                                 const char *commandName, StateFrequencyTable &table) {
  // The totals below are added to, so a table used before must start from zero.
  table = StateFrequencyTable{};
  if (requireMolecularData(ds, commandName) != 0) return 1;
  const Model *model = nullptr;
  if (preparePatterns(settings, analysis, ds, &model) != 0) return 1;
  const PatternData *pd = getGeneralPatternData();
  const uint32_t k = pd->patternSet->stateCount;
  try {
    table.modelStates = k;
    // Without a model the symbols are question marks and no state counts as observed, which leaves
    // the counts and column sums empty.
    table.symbols = model ? std::string(model->stateSymbols).substr(0, k) : std::string(k, '?');
    const uint64_t seen = model ? collectObservedStates(model, ds) : 0;
    // Bit s of the mask stands for state s: binary 1011 gives states 0, 1 and 3. Scanning upwards
    // keeps the list in the increasing order its readers rely on.
    for (uint32_t s = 0; s < k; s++)
      if (seen >> s & 1) table.observed.push_back(s);
    table.taxa = ds->activeTaxonCount;
    table.counts.assign(size_t(table.taxa) * table.observed.size(), 0.0f);
    table.sites.assign(table.taxa, 0);
    // One row more than there are taxa: the last holds the frequencies of all taxa together.
    table.frequencies.assign(size_t(table.taxa + 1) * k, 0.0);
    table.columnSums.assign(table.observed.size(), 0.0);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while counting state frequencies.");
  }
  for (uint32_t t = 0; t < table.taxa; t++) {
    double *f = table.frequencies.data() + size_t(t) * k;
    // Writes the taxon's frequencies straight into its row and returns the number of sites they
    // rest on.
    const int64_t n = computeEmpiricalStateFrequencies(ds, pd, nullptr, static_cast<int32_t>(t), f);
    table.sites[t] = n;
    for (size_t o = 0; o < table.observed.size(); o++) {
      // The count is recovered from the frequency, 0.255 of 200 sites being 51, and may be
      // fractional where ambiguous cells are shared out. The column sums add the rounded value, so
      // they agree with the stored counts.
      const auto count = static_cast<float>(f[table.observed[o]] * static_cast<double>(n));
      table.counts[t * table.observed.size() + o] = count;
      table.columnSums[o] += count;
      table.largest = std::max(table.largest, static_cast<double>(count));
    }
    table.total += static_cast<double>(n);
    // Leaving here keeps the rows done so far, while the row for all taxa is still zero.
    if (isInterruptPending()) return 2;
  }
  // Taxon -1 asks for all taxa together.
  computeEmpiricalStateFrequencies(ds, pd, nullptr, -1, table.frequencies.data() + size_t(table.taxa) * k);
  return 0;
}

int collectTaxonCellStates(DataSet *ds, TaxonCellStates &out) {
  out = TaxonCellStates{};
  const PatternData *pd = getGeneralPatternData();
  // The patterns are read as they stand, not compressed here, so an earlier step must have done
  // that; without them the result is 1 with no message.
  if (!pd || !pd->patternSet) return 1;
  const PatternSet *set = pd->patternSet;
  const uint32_t n = ds->activeTaxonCount;
  try {
    for (uint32_t c = 0; c < ds->charCount; c++) {
      if (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
      // The largest value stands for no pattern, so the range check below drops such a character
      // from both lists.
      const uint32_t p = set->siteToPattern && c < set->siteCount ? set->siteToPattern[c] : UINT32_MAX;
      if (p >= set->patternCount) continue;
      out.characters.push_back(c);
      for (uint32_t t = 0; t < n; t++) {
        const uint8_t code = set->matrix[t][p];
        // Codes from the state count up are not single states. Rows follow the kept characters,
        // not c: with 3 taxa, the last taxon at the second kept character is entry 1 * 3 + 2 = 5.
        out.states.push_back(code < set->stateCount ? static_cast<int16_t>(code) : static_cast<int16_t>(-1));
      }
    }
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while reading the site patterns.");
  }
  return 0;
}
