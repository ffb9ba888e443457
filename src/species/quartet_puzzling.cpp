// Quartet codes: which topologies of a quartet its three scores prefer, the random
// resolution of ties, and the position of a quartet in the code table.
#include "species/quartet_puzzling.h"

#include <algorithm>
#include <cmath>

#include "core/random_generators.h"
#include "parsimony/kernels/fitch_kernels.h"
#include "parsimony/tree_length.h"

namespace {

// The code of the weights (w1, w2, w3): the nearest of the seven points, the first on ties.
uint8_t nearestCode(const double w[3]) {
  static const double points[7][3] = {{1, 0, 0},       {0, 1, 0},       {0.5, 0.5, 0},        {0, 0, 1},
                                      {0.5, 0, 0.5},   {0, 0.5, 0.5},   {1.0 / 3, 1.0 / 3, 1.0 / 3}};
  int best = 0;
  double bestDistance = 0;
  for (int p = 0; p < 7; p++) {
    double d = 0;
    for (int k = 0; k < 3; k++) d += (w[k] - points[p][k]) * (w[k] - points[p][k]);
    if (p == 0 || d < bestDistance) {
      best = p;
      bestDistance = d;
    }
  }
  return static_cast<uint8_t>(best + 1);
}

} // namespace

uint8_t quartetCodeFromLikelihoods(const double lnL[3], double weights[3]) {
  for (int t = 0; t < 3; t++) {
    double sum = 0;
    bool far = false;
    for (int u = 0; u < 3; u++) {
      double difference = lnL[u] - lnL[t];
      if (difference > 200) far = true;
      sum += std::exp(std::min(difference, 200.0));
    }
    weights[t] = far ? 0.0 : 1.0 / sum;
  }
  return nearestCode(weights);
}

uint8_t quartetCodeFromScores(const double scores[3]) {
  double best = std::min({scores[0], scores[1], scores[2]});
  uint8_t code = 0;
  for (int t = 0; t < 3; t++)
    if (scores[t] == best) code |= static_cast<uint8_t>(1 << t);
  return code;
}

uint8_t resolveTiedTopology(RandomGenerator *generator, uint8_t code) {
  switch (code) {
  case 7: return static_cast<uint8_t>(1u << randomInteger(generator, 3));
  case 3: return randomCoin(generator) ? 1 : 2;
  case 5: return randomCoin(generator) ? 1 : 4;
  case 6: return randomCoin(generator) ? 2 : 4;
  default: return code;
  }
}

namespace {

// The length of the tree of internal nodes `children` (two each, children before parents, node
// n + i the i-th internal node); 1 when it cannot be scored.
int smallTreeLength(DataSet *dataSet, uint32_t n, const uint32_t *children, uint32_t internal, bool rooted,
                    double *length) {
  FitchTree tree;
  tree.tipCount = n;
  tree.internalCount = internal;
  tree.children = children;
  tree.rooted = rooted;
  *length = computeFitchTreeLength(dataSet, tree, 1e37);
  return *length < 1e37 ? 0 : 1;
}

} // namespace

int parsimonyQuartetLengths(DataSet *dataSet, uint32_t n, const uint32_t taxa[4], double lengths[3]) {
  const uint32_t a = taxa[0], b = taxa[1], c = taxa[2], d = taxa[3];
  // x y | z w hung from x: (z, w), then (y, (z, w)), then the top joins x.
  const uint32_t pairs[3][4] = {{a, b, c, d}, {a, c, b, d}, {a, d, b, c}};
  for (int t = 0; t < 3; t++) {
    const uint32_t *q = pairs[t];
    const uint32_t children[6] = {q[2], q[3], q[1], n, n + 1, q[0]};
    if (smallTreeLength(dataSet, n, children, 3, false, &lengths[t]) != 0) return 1;
  }
  return 0;
}

int parsimonyTripleLengths(DataSet *dataSet, uint32_t n, const uint32_t taxa[3], double lengths[3]) {
  const uint32_t a = taxa[0], b = taxa[1], c = taxa[2];
  const uint32_t outgroupFirst[3][3] = {{a, b, c}, {b, a, c}, {c, a, b}};
  for (int t = 0; t < 3; t++) {
    const uint32_t *o = outgroupFirst[t];
    const uint32_t children[4] = {o[1], o[2], o[0], n};
    if (smallTreeLength(dataSet, n, children, 2, true, &lengths[t]) != 0) return 1;
  }
  return 0;
}
