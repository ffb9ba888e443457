// The fit measures of characters and trees from lengths, minima and maxima.
#include "parsimony/fit_indices.h"

#include <cstdio>

#include "data/data_set.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"

// Computes fit values per character and for the whole tree from lengths and the minima and maxima
// stored in ParsimonyData, which must be filled first or the indices stay undefined. The
// per-character path reads the stored extremes directly; the tree path first takes characters
// without fit measures out of the length and the maxima. Special results travel as negative
// doubles until formatFitValue turns them into text, so test for them before doing arithmetic.
double fitRatio(double a, double b) { return b == 0 ? kFitUndefined : a / b; }

// With minimum 2, length 3 and maximum 6 this gives 3 / 4 = 0.75; a length equal to the minimum
// gives 1.
double retentionIndex(double minimum, double length, double maximum) {
  if (length == 0 || maximum == minimum) return kFitUndefined;
  return (maximum - length) / (maximum - minimum);
}

// Each step above the minimum lowers the fit by less than the one before: with k = 2 and minimum
// 1, lengths 1, 2 and 3 give 1, 0.75 and 0.6.
double goloboffFit(double minimum, double length, int32_t k) {
  if (length == 0) return kFitUndefined;
  return (k + 1.0) / (length - minimum + k + 1.0);
}

double characterFitValue(const DataSet *ds, const std::vector<float> &lengths, uint32_t c, FitMeasure measure,
                         bool *notInTotals) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (notInTotals) *notInTotals = false;
  if (!pd || c >= pd->charCount || (ds->charStatus[c] & kCharExcluded) || pd->minLength.size() != pd->charCount)
    return kFitUndefined;
  if (!hasFitMeasures(ds, c)) return kFitUnavailable;
  // The extremes are stored under a packed character's representative, while length and status are
  // still read under c itself.
  uint32_t r = pd->chars[c].representative == kNotPacked ? c : pd->chars[c].representative;
  double L = c < lengths.size() ? lengths[c] : 0;
  double m = parsimonyOptions.minForFit ? pd->rangeMinimum[r] : pd->minLength[r];
  double range = pd->rangeMinimum[r], M = pd->maxLength[r];
  // Must come before the switch, whose ratios divide by L.
  if (L == 0) {
    if (measure == kFitGoloboff && notInTotals) *notInTotals = true;
    return kFitUndefined;
  }
  switch (measure) {
  case kFitCI: return m / L;
  case kFitRI: return retentionIndex(m, L, M);
  case kFitRC: {
    double ri = retentionIndex(m, L, M);
    // The undefined marker is -1, so multiplying it by m / L would yield a plausible negative
    // number.
    return ri == kFitUndefined ? kFitUndefined : m / L * ri;
  }
  // Uses the range minimum whatever minForFit says, so it equals 1 - CI only when both minima
  // agree.
  case kFitHI: return 1 - range / L;
  default: {
    // The fit is still returned for display; the flag only tells the caller to leave it out of the
    // sum.
    if (notInTotals && !parsimonyOptions.gUninf && (ds->charStatus[c] & kCharUninformative)) *notInTotals = true;
    double fit = goloboffFit(range, L, parsimonyOptions.gK);
    return parsimonyOptions.gPeeWee ? fit * 10 : fit;
  }
  }
}

double sumFitIndexCharacterLengths(const DataSet *ds, const std::vector<float> &lengths, uint32_t *otherCount,
                                   double *otherMaxima) {
  const ParsimonyData *pd = getParsimonyData(ds);
  double sum = 0, maxima = 0;
  uint32_t others = 0;
  for (uint32_t c = 0; pd && c < pd->charCount && c < lengths.size(); c++) {
    if (!isCountedCharacter(ds, pd, c)) continue;
    const float w = static_cast<float>(ds->weights[c].weight);
    if (hasFitMeasures(ds, c)) {
      sum += lengths[c] * w;  // the product in single precision, as the lengths are kept
    } else {
      others++;
      const uint32_t r = pd->chars[c].representative == kNotPacked ? c : pd->chars[c].representative;
      // The maximum comes from the representative but the weight from c, so merged characters with
      // different weights each add their own share.
      if (r < pd->maxLength.size()) maxima += static_cast<double>(pd->maxLength[r]) * ds->weights[c].weight;
    }
  }
  if (otherCount) *otherCount = others;
  if (otherMaxima) *otherMaxima = maxima;
  return sum;
}

bool anyCharacterWithoutFitMeasures(const DataSet *ds) {
  const ParsimonyData *pd = getParsimonyData(ds);
  for (uint32_t c = 0; pd && c < pd->charCount; c++)
    if (isCountedCharacter(ds, pd, c) && !hasFitMeasures(ds, c)) return true;
  return false;
}

double fitIndexMaximumSum(const DataSet *ds) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 0;
  double otherMaxima = 0;
  // Zero lengths, one per character, let the loop reach every character; the returned sum is
  // ignored and only the maxima matter.
  sumFitIndexCharacterLengths(ds, std::vector<float>(pd->charCount, 0.0f), nullptr, &otherMaxima);
  return pd->maxLengthSum - otherMaxima;
}

TreeFitIndices computeTreeFitIndices(const DataSet *ds, double length, const std::vector<float> *lengths) {
  TreeFitIndices out;
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || !pd->minMaxValid) return out;
  double maximum = pd->maxLengthSum;
  // Length and maximum must drop the same characters together, so without per-character lengths
  // both are left as given.
  if (lengths && anyCharacterWithoutFitMeasures(ds)) {
    double otherMaxima = 0;
    length = sumFitIndexCharacterLengths(ds, *lengths, nullptr, &otherMaxima);
    maximum -= otherMaxima;
  }
  out.ci = fitRatio(pd->fitMinimumSum, length);
  out.ri = retentionIndex(pd->fitMinimumSum, length, maximum);
  out.rc = out.ci == kFitUndefined || out.ri == kFitUndefined ? kFitUndefined : out.ci * out.ri;
  // Rests on the range minima, unlike the three indices above, which use fitMinimumSum.
  out.hi = length == 0 ? kFitUndefined : 1 - pd->rangeMinimumSum / length;
  return out;
}

char *formatFitValue(char *buffer, size_t size, int decimals, double x) {
  // The two markers are matched exactly before the sign test; -1 falls through to "0/0", while a
  // tiny negative from rounding, such as -1e-12, still prints as a number.
  if (x == kFitUnavailable)
    std::snprintf(buffer, size, "-");
  else if (x == kFitNotApplicable)
    std::snprintf(buffer, size, "n/a");
  else if (x >= -1e-10)
    std::snprintf(buffer, size, "%.*f", decimals, x);
  else
    std::snprintf(buffer, size, "0/0");
  return buffer;
}
