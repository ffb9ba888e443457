// The distances behind least-squares start lengths, ML distances taken from the models of the
// analysis being prepared.
#include "likelihood/start_length_distances.h"

#include "distance/distance_calculation.h"

namespace {
LikelihoodContext *computing = nullptr;
} // namespace

int computeStartLengthDistances(LikelihoodContext &context, DataSet *dataSet, int32_t type, DistanceMatrix &matrix) {
  LikelihoodContext *outer = computing;
  computing = &context;
  const int rc = computeDistanceMatrix(dataSet, type, false, true, matrix);
  computing = outer;
  return rc;
}

LikelihoodContext *contextComputingStartLengths() { return computing; }
