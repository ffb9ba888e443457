// The table of branch lengths and node ages of a rooted tree with node ages, in one or two
// units, optionally with the bootstrap standard errors and 95% intervals of every value; and the
// bootstrap statistic that keeps a running mean and variance and the two tails of its values.
#pragma once

#include <cstdint>
#include <vector>

#include "core/running_stats.h"

struct Tree;

struct BootstrapStatistic {
  RunningStats stats{};
  std::vector<double> low;   // the k smallest values, ascending
  std::vector<double> high;  // the k largest, descending
  uint32_t tail = 0;         // k
  uint32_t replicates = 0;   // the number of values expected
};

// Ready for nreps values: tails of the size the 2.5% and 97.5% quantiles need.
void resetBootstrapStatistic(BootstrapStatistic *statistic, uint32_t nreps);
void addBootstrapValue(BootstrapStatistic *statistic, double value);
double bootstrapStandardError(const BootstrapStatistic &statistic);
// The 2.5% and 97.5% sample quantiles of the values added.
void bootstrapInterval(const BootstrapStatistic &statistic, double *low, double *high);

// Bootstrap statistics of one unit, indexed by node slot (internal nodes only): the node's
// age and the length of the branch above it (a tip's branch length is its parent's age).
struct NodeAgeIntervals {
  std::vector<BootstrapStatistic> age;
  std::vector<BootstrapStatistic> length;
};

// Prints the table of the tree's node heights and branch lengths times scale; with intervals
// their standard errors and intervals (one unit); with secondScale > 0 a second unit group
// (substitutions per site) beside the first.
void printNodeAgeTable(Tree *tree, double scale, const NodeAgeIntervals *intervals, double secondScale);

struct SimTree;

// How far estimated branch lengths and node ages lie from a simulation's true values, in one
// unit; a statistic without values or whose true values span no range is NaN.
struct EstimationErrors {
  double rmse[2], mae[2], nrmse[2], rae[2];  // [0] branch lengths, [1] node ages
  bool substitutions = false;
  bool topologyDiffers = false;
};

// Compares the tree's lengths and heights times scale with the true tree's times trueScale:
// each node against the most recent common ancestor on the true tree of its tips (a tip's
// number n is the true tree's taxon trueTaxon[n]). With detail the per-node table is printed
// first, and the note when the topologies differ.
EstimationErrors compareWithTrueTree(Tree *tree, double scale, const SimTree &truth, double trueScale,
                                     const std::vector<int32_t> &trueTaxon, bool substitutions, bool detail);
// The table of one or two records.
void printErrorStatistics(const EstimationErrors *records, int count);
