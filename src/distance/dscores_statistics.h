// The fit statistics of a distance tree score: the percent standard deviations %SD and g%SD
// with their normalisers (mean and geometric mean distance and weight), the number of
// branches they charge, and the share of the tree length on internal branches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "distance/distance_tree_score.h"

struct SdStatistics {
  double sd = 0, gsd = 0;
  double meanD = 0, geoMeanD = 0, meanW = 0, geoMeanW = 0;
  double iblp = 0;  // internal branch length proportion
  int32_t k = 0;
  // False when no degrees of freedom are left (as many branches as pairs, three taxa say):
  // %SD and g%SD are then undefined and shown as "-".
  bool defined = true;
};

// The normalisers over the pairs with a positive distance among the taxa of the tree last
// scored (all the matrix's taxa when the tree holds them all).
SdNormalisers computeSdNormalisers(const DistanceScoring &state);

// The statistics of the tree last scored, whose least-squares value is leastSquares.
SdStatistics computeSdStatistics(const DistanceScoring &state, double leastSquares);

// "score (%SD=..., g%SD=...[k=...])" for the tree last scored, into buffer; the score is
// written by formatValue (the caller's score text) or, when it is null, with the precision.
using DistanceScoreFormatter = void (*)(double value, char *out, size_t size);
void formatDistanceScoreLabel(const DistanceScoring &state, char *buffer, size_t size, double score,
                              DistanceScoreFormatter formatValue = nullptr);
