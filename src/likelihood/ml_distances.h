// Maximum-likelihood distances: the distance between two taxa is the branch length that
// maximises the likelihood of the tree of those two taxa under the current likelihood model
// (rates across sites by the continuous gamma of the model's shape, invariable sites once per
// site pattern), for every pair of the active taxa.
#pragma once

#include <cstdint>

struct DataSet;
struct DistanceMatrix;
struct LikelihoodContext;

// The matrix of the active taxa into matrix (sized for them) under the first model in effect
// of the context, which initializeML prepared for the data in distance mode: the distances,
// pairs without a shared site stored as negative zero and counted, the largest distance, no
// distance above 9. The parameters the settings mark for estimation are estimated for each pair
// (the context and model as they were afterwards). 0; 1 after a reported error (a numerical
// failure among them); 2 when the user interrupted.
int computeLikelihoodDistances(LikelihoodContext &context, DataSet *dataSet, DistanceMatrix &matrix);
