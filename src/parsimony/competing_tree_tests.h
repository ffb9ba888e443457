// Tests of competing trees on their per-character parsimony lengths, printed by pscores:
// the Kishino-Hasegawa test (paired t), the Templeton test (Wilcoxon signed ranks) and the
// winning-sites test (sign test), every tree against the shortest one.
#pragma once

#include <cstdint>
#include <vector>

struct ScoresWork;

// The nonparametric statistics of one pair of trees: the per-character differences
// (other minus best) larger than the comparison tolerance, ranked by their size.
struct SignedRankResult {
  uint32_t n = 0;                 // the counted differences
  uint32_t positives = 0, negatives = 0;
  double rankSumPlus = 0, rankSumMinus = 0;
  double totalDifference = 0;
  double z = 0, p = 1;            // Templeton: normal approximation
  double signZ = 0, signP = 1;    // winning sites: exact for n <= 30, else normal
  bool signExact = true;
  std::vector<uint32_t> characters;  // the characters behind the counted differences
  std::vector<double> differences, ranks;  // in character order
};

// Both nonparametric tests on the differences d[j] = other[j] - best[j] (j over the
// characters given); differences within tolerance are not counted.
SignedRankResult signedRankTests(const std::vector<double> &best, const std::vector<double> &other,
                                 const std::vector<uint32_t> &characters, double tolerance);

// The Kishino-Hasegawa table of the scored trees. 0, or -1 when interrupted.
int printKishinoHasegawaTest(const ScoresWork &work);
// The Templeton and winning-sites table, after the detailed report of every pair when
// testDetails is set. 0, or -1 when interrupted.
int printNonparametricTests(const ScoresWork &work);
