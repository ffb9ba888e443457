// The likelihood-surface check: one tree's branch lengths optimised from its usual start and
// then from random starts, to see whether the optimiser reaches more than one optimum; the
// spread of the -ln L reached, and how often each optimum was found.
#pragma once

#include <cstdint>

struct LikelihoodContext;
struct OutputFileWriter;
struct Tree;

struct SurfaceCheckSettings {
  uint32_t treeNumber = 1;    // as printed and written
  int32_t replicates = 100;   // random starts after the first
  uint64_t seedA = 0, seedB = 0;
  bool branchLengths = false; // print each replicate's branch table
  double tolerance = 1e-7;    // scores this close count as one optimum
  OutputFileWriter *file = nullptr;  // the optima and their counts, when given (the current writer)
};

// Runs the check on the tree (loaded) in the analysis of the context (initialised for it).
// 0, 1 when a score fails, 2 when the user stopped.
int surfaceCheckRun(LikelihoodContext &context, Tree *tree, const SurfaceCheckSettings &settings);
