// Tests of whether the likelihood differences between trees scored together are significant:
// Kishino-Hasegawa (normal approximation or bootstrap), Shimodaira-Hasegawa and the
// approximately unbiased test from a multiscale bootstrap, by RELL or by re-scoring each tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DataSet;
struct LikelihoodContext;
struct PatternData;
struct ProgressMeter;
struct Tree;

enum TopologyKHTest : int32_t { kKHNone = 0, kKHNormal = 1, kKHBootstrap = 2 };

struct TopologyTestSettings {
  int32_t kh = kKHNone;
  bool sh = false;
  bool au = false;
  bool twoTailed = true;
  bool rell = true;
  int32_t replicates = 10000;
  uint64_t seedA = 0, seedB = 0;  // the resampling seed (seedA 0: from the system)
};

// What lscores hands over: the trees in their order of scoring, with their numbers in memory,
// their -ln L and their ln L per engine pattern of the pattern data.
struct TopologyTestInput {
  std::vector<uint32_t> treeNumbers;
  std::vector<double> scores;
  std::vector<std::vector<double>> patternLnL;
};

// The P values of one tree (-1 where a test was not made); bootstrap values outside [0, 1]
// are the AU test's "~0" (-2) and "~1" (2).
struct TopologyTestResult {
  double khSd = -1, khP = -1, khWeightedP = -1, khT = 0;
  double shP = -1, shWeightedP = -1, auP = -1;
};

// Runs and prints the requested tests. The context is the analysis the trees were scored in;
// the tree is the working tree that bootstrap replicates without RELL load the trees into.
// results, when given, receives one record per input tree. 0, 1 on failure, 2 interrupted.
int runTopologyTests(LikelihoodContext &context, Tree *tree, DataSet *dataSet, const TopologyTestInput &input,
                     const TopologyTestSettings &settings, ProgressMeter *meter,
                     std::vector<TopologyTestResult> *results);

// The tests compare the trees site by site, which means something only when every tree holds
// the same taxa (a tree lacking one scores fewer sequences). 0 when the trees in memory with
// these numbers do (each loaded into the working tree); else reports the first tree that lacks
// a taxon another holds and returns 1.
int requireSameTaxaForTopologyTests(const std::vector<uint32_t> &treeNumbers, Tree *tree);

// ---- The pieces, on plain arrays (for the tests of the statistics).

// The weights of the pairs of trees from their centred bootstrap scores (trees x replicates):
// W(a, b) = 1 / sqrt((sum of (s_a - s_b)^2 + 1) / (B - 1)), symmetric, 0 on the diagonal.
std::vector<std::vector<double>> pairWeightsFromCentredScores(const std::vector<std::vector<double>> &centred);
// The largest of (score_i - score_k) W(i, k) over the trees k other than i, and at least 0.
double maxWeightedScoreDifference(size_t i, const std::vector<double> &scores,
                                  const std::vector<std::vector<double>> &weights);
// The Kishino-Hasegawa normal test of tree i against the best: d, its variance over the
// patterns (weights w, total N) and Student's t with N - 1 degrees of freedom.
void khNormalTest(const std::vector<double> &bestLnL, const std::vector<double> &treeLnL, const double *weights,
                  double scoreDifference, bool twoTailed, TopologyTestResult &result);
// The AU P value of one tree from its bootstrap proportions at the scales (the sample sizes
// over the number of characters); the scale 1 must be among them.
double auPValue(const std::vector<double> &proportions, const std::vector<double> &scales, int32_t replicates);
// The objective of the AU fit at (v, c) for the kept points.
double auFitObjective(double v, double c, const std::vector<double> &proportions, const std::vector<double> &scales,
                      int32_t replicates);
