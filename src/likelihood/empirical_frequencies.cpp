// Empirical state frequencies over the compressed site patterns, overall or per taxon, with
// ambiguous cells shared out iteratively among their states.
#include "likelihood/empirical_frequencies.h"

#include <cmath>
#include <vector>

#include "core/console_writer.h"
#include "likelihood/model.h"
#include "likelihood/site_patterns.h"

// Weighted cells are tallied by state code, over one taxon or the whole set, and the tallies
// become frequencies by repeated proportional sharing. The tally skips codes it cannot place, and
// the sharing starts from equal frequencies, so what freqs held before has no effect.
double apportionAmbiguousCounts(const uint8_t *codeStates, const uint32_t *codeStateOffset, uint32_t codeCount,
                                uint32_t n, const double *counts, double *freqs) {
  if (n == 0) return 0;
  for (uint32_t s = 0; s < n; s++) freqs[s] = 1.0 / n;
  std::vector<double> a(n);
  double total = 0;
  for (int round = 0; round < 20; round++) {
    std::fill(a.begin(), a.end(), 0.0);
    bool ambiguity = false;
    for (uint32_t code = 0; code < codeCount; code++) {
      if (counts[code] == 0 || code == n) continue;
      const uint8_t *entry = codeStates + codeStateOffset[code];
      uint32_t members = entry[0];
      // A code below n is itself a state and keeps its whole count; a higher code lists its member
      // count in entry[0] and the states after it.
      if (code < n) {
        a[code] += counts[code];
        continue;
      }
      ambiguity = true;
      double sum = 0;
      for (uint32_t i = 1; i <= members; i++) sum += freqs[entry[i]];
      if (sum <= 0) continue;
      // Shares use the previous round's freqs, which stay fixed until the round ends. With counts
      // A 6, C 2 and {A,C} 4, round one gives 8 and 4, round two 8.67 and 3.33, settling at 0.75
      // and 0.25.
      for (uint32_t i = 1; i <= members; i++) a[entry[i]] += counts[code] * freqs[entry[i]] / sum;
    }
    total = 0;
    for (double x : a) total += x;
    if (total <= 0) return 0;
    double change = 0;
    for (uint32_t s = 0; s < n; s++) {
      double f = a[s] / total;
      change += std::fabs(f - freqs[s]);
      freqs[s] = f;
    }
    // Without ambiguity codes the result does not depend on freqs, so one round is exact.
    if (!ambiguity || change < 1e-8) break;
  }
  return total;
}

int64_t computeEmpiricalStateFrequencies(const DataSet *, const PatternData *pd, const Model *model,
                                         int32_t lastTaxon, double *freqs) {
  const PatternSet *set = pd ? pd->patternSet : nullptr;
  if (set == nullptr || freqs == nullptr || set->codeStates == nullptr) return 0;
  if (lastTaxon < 0) showBusyStatus(1, "Calculating empirical state frequencies...");
  uint32_t n = set->stateCount;
  uint32_t first = 0, last = pd->patternCount;
  // lastPattern is inclusive; a negative one casts to a huge number and leaves the full range.
  if (model && model->firstPattern >= 0 && static_cast<uint32_t>(model->lastPattern) < pd->patternCount) {
    first = static_cast<uint32_t>(model->firstPattern);
    last = static_cast<uint32_t>(model->lastPattern) + 1;
  }
  uint32_t t0 = lastTaxon < 0 ? 0 : static_cast<uint32_t>(lastTaxon);
  uint32_t t1 = lastTaxon < 0 ? set->taxonCount : t0 + 1;
  std::vector<double> counts(set->codeCount, 0.0);
  for (uint32_t e = first; e < last; e++) {
    // e indexes the pattern data and its weights, p the set's matrix and its own weights.
    uint32_t p = pd->sourcePattern ? pd->sourcePattern[e] : e;
    if (p >= set->patternCount) continue;
    double w = pd->patternWeights ? pd->patternWeights[e] : set->weights[p];
    for (uint32_t t = t0; t < t1 && t < set->taxonCount; t++) {
      uint8_t code = set->matrix[t][p];
      if (code != n && code < set->codeCount) counts[code] += w;
    }
  }
  double total = apportionAmbiguousCounts(set->codeStates, set->codeStateOffset, set->codeCount, n, counts.data(), freqs);
  return std::llround(total);
}
