// The distances behind least-squares start lengths. Maximum-likelihood distances there come from
// the models of the analysis being prepared: making a second analysis in distance mode on the
// same context in the middle of that preparation would leave it without its tree.
#pragma once

#include <cstdint>

struct DataSet;
struct DistanceMatrix;
struct LikelihoodContext;

// The distance matrix of the given type for the start lengths of context; ML distances are
// taken from context's own models. 0, 1 error, 2 interrupted.
int computeStartLengthDistances(LikelihoodContext &context, DataSet *dataSet, int32_t type, DistanceMatrix &matrix);

// The context whose start-length distances are being computed, or null.
LikelihoodContext *contextComputingStartLengths();
