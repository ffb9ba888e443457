// Maximum-likelihood distances: the distance between two taxa is the branch length that
// maximises the likelihood of the tree of those two taxa under the current likelihood model
// (rates across sites by the continuous gamma of the model's shape, invariable sites once per
// site pattern), for every pair of the active taxa.
#pragma once

#include <cstdint>

struct DataSet;
struct DistanceMatrix;

// The matrix of the active taxa into matrix (sized for them): the distances, pairs without a
// shared site stored as negative zero and counted, the largest distance, no distance above 9.
// 0; 1 after a reported error (a numerical failure among them); 2 when the user interrupted.
int computeLikelihoodDistances(DataSet *dataSet, DistanceMatrix &matrix);
