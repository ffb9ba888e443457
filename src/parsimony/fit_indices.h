// The fit measures of characters to a tree: consistency, retention, rescaled consistency
// and homoplasy indices and the Goloboff fit, per character and for the whole tree, from
// the characters' lengths and their minimum and maximum possible lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DataSet;

// An undefined measure (printed "0/0"), one that does not apply ("n/a"), and one that
// cannot be computed for the character ("-").
constexpr double kFitUndefined = -1;
constexpr double kFitNotApplicable = -2;
constexpr double kFitUnavailable = -3;

enum FitMeasure : int { kFitCI = 2, kFitRI = 3, kFitRC = 4, kFitHI = 5, kFitGoloboff = 6 };

// a / b, or -1 when b is 0.
double fitRatio(double a, double b);
// (max - length) / (max - min); -1 when the length is 0 or max equals min.
double retentionIndex(double minimum, double length, double maximum);
// (k + 1) / (length - minimum + k + 1); -1 when the length is 0.
double goloboffFit(double minimum, double length, int32_t k);

// One character's measure from its length on the tree (lengths as computeCharacterLengths
// leaves them) and the minima and maxima of computeMinMaxLengths; -1 for an excluded
// character or a length of 0, -3 for a character without fit measures (hasFitMeasures). notInTotals is set for a Goloboff fit that the tree's total
// leaves out (a length of 0, or an uninformative character under gUninf=exclude).
double characterFitValue(const DataSet *dataSet, const std::vector<float> &lengths, uint32_t c, FitMeasure measure,
                         bool *notInTotals);

// The weighted length of the tree over the included, non-constant characters that have fit
// measures (lengths as computeCharacterLengths leaves them); the others are counted in
// otherCount and their weighted maxima summed in otherMaxima (either may be null).
double sumFitIndexCharacterLengths(const DataSet *dataSet, const std::vector<float> &lengths, uint32_t *otherCount,
                                   double *otherMaxima);

// Whether some included, non-constant character has no fit measures (hasFitMeasures): the
// tree's indices then need the per-character lengths to leave it out.
bool anyCharacterWithoutFitMeasures(const DataSet *dataSet);
// The weighted sum of the maxima of the characters in the fit indices (those without fit
// measures left out).
double fitIndexMaximumSum(const DataSet *dataSet);

// The tree's indices from its length and the weighted sums of the minima and maxima. With
// the per-character lengths, characters without fit measures are left out of the length and
// of the maxima, as their minima are unknown.
struct TreeFitIndices {
  double ci = kFitUndefined, ri = kFitUndefined, rc = kFitUndefined, hi = kFitUndefined;
};
TreeFitIndices computeTreeFitIndices(const DataSet *dataSet, double length, const std::vector<float> *lengths = nullptr);

// "-" for -3, "n/a" for -2, the value with the decimals when not below -1e-10, else "0/0".
char *formatFitValue(char *buffer, size_t size, int decimals, double x);
