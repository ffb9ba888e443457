// Whole-tree parsimony lengths of the prepared data over a tree given as a postorder array
// of the active taxa (the form the kernels read; multifurcations allowed), every character
// class included, with early exit against a bound.
#pragma once

#include <cstdint>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"

struct DataSet;
struct ParsimonyData;

// The length of the tree, the fixed length within polymorphic taxa included; 1e37 when the
// data are not prepared, after error 516 (16-bit stepmatrix sums beyond their range, or
// changes the costs forbid), or, with a bound below 1e37, once the length exceeds it. The
// undirected classes score the tree unrooted, unless it is rooted, includeAnc is on and the
// ancestral states are user-defined: its root then joins them; the directed ones
// (irreversible, Dollo, asymmetric stepmatrices) read it as rooted at its last node below the ancestor (the
// current ancestral states; missing ones leave the root free).
double computeFitchTreeLength(DataSet *dataSet, const FitchTree &tree, double bound);
// The same with the kernels of one instruction set.
double computeFitchTreeLengthWith(DataSet *dataSet, const FitchTree &tree, double bound, const FitchKernels &kernels);

// Error 516: a length (or a character's weight) beyond what can be summed, or changes the
// costs forbid. Returns 1e37, the length such a tree is given.
double reportTreeLengthOverflow();

// The tree's length with each character's own length: lengths[c] for every character (0 for
// characters not scored; a duplicate carries its representative's length; the steps within
// polymorphic taxa included). Returns the total, 1e37 as computeFitchTreeLength does.
double computeCharacterLengths(DataSet *dataSet, const FitchTree &tree, std::vector<float> &lengths);

// The scores of threshold parsimony and implied weights from per-character lengths (as
// computeCharacterLengths leaves them) and the state-range minima of computeMinMaxLengths:
// the threshold score sums min(minimum + threshold, length) x weight; the implied-weights
// score is minus the weighted fit (K + 1) / (K + 1 + extra steps), in whole percents and
// tenfold with gPeeWee. Excluded characters never count, nor constant ones, except under
// implied weights a column that only an included ancestor varies when the minima are those
// of rooted trees; uninformative ones count under implied weights only with gUninf=include.
double computeThresholdScore(const DataSet *dataSet, const std::vector<float> &lengths);
double computeImpliedWeightsScore(const DataSet *dataSet, const std::vector<float> &lengths);
// One character's term of those scores from its length (0 when it does not count): the
// score is the sum of the terms times criterionScoreScale (0.1 under gPeeWee, else 1).
double criterionCharacterTerm(const DataSet *dataSet, const ParsimonyData *pd, uint32_t c, float length,
                              bool threshold);
double criterionScoreScale(bool threshold);
// The two factors of a term: the character's weight in the score (0 when it does not count),
// and the term of a character of weight 1 with the given least length (state-range minimum).
double criterionCharacterWeight(const DataSet *dataSet, const ParsimonyData *pd, uint32_t c, bool threshold);
double criterionUnitTerm(int64_t minimum, float length, bool threshold);
// A character's length as computeCharacterLengths gives it, from its representative r's
// unweighted Fitch steps and stepmatrix costs (the steps within polymorphic taxa added).
float characterLengthOfSteps(const DataSet *dataSet, const ParsimonyData *pd, uint32_t r, uint32_t steps,
                             double costs = 0);
// The same from the representative's step cost and steps within polymorphic taxa (1e37: none).
inline float characterLengthOf(uint32_t steps, double stepCost, double costs, float within) {
  return static_cast<float>(steps * stepCost + costs) + (within < 1e37f ? within : 0.0f);
}
// The parsimony score of the tree under the pset settings: the length, or the threshold or
// implied-weights score (the threshold winning when both are set); 1e37 when not computable.
double computeParsimonyScore(DataSet *dataSet, const FitchTree &tree);
