// The likelihood context: the one record of everything a likelihood analysis needs besides
// the data and the models (settings copied from lset, tolerances, the flag word, threads, the
// parameter sets, the tree and the models in effect), with getters that answer false, 0 or
// null when no context exists; the thread start and stop of likelihood jobs.
#pragma once

#include <cstdint>

#include "likelihood/parameter_optimisation.h"

struct Tree;
struct ThreadGroup;
struct ThreadPool;
struct DistanceScoring;
struct Model;

struct LikelihoodContext {
  ParameterSet primarySet;
  ParameterSet startValueSet;
  Tree *tree;
  double rescaleThreshold;
  ThreadGroup *threadGroup;
  ThreadPool *threadPool;
  DistanceScoring *distanceScoring;
  double arbitraryStartLength;
  double branchLengthTolerance;
  double approximationLimit;
  double lineSearchTolerance;
  double lineSearchAbsTolerance;
  double praxisTolerance;
  double minimumBranchLength;
  double maximumBranchLength;
  double approximationFactor;
  double twoTaxonDistance;
  double globalRateScaler;
  int32_t startLengthMethod;
  int32_t passLimit;
  int32_t clockParameterisation;
  int32_t multiDimOptimizer;
  int32_t branchLengthOptimizer;
  uint32_t flags;
  Model **modelsBySubset;
  Model *firstModelInEffect;
  int32_t modelCount;
  int32_t threadCount;
  int32_t lbfgsMemory;
};
