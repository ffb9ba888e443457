// Expected gene trees of a species quartet: every coalescent history of four lineages
// (coalescences inside the species branches, then in the root population) with its
// probability and the expected ages of its coalescences, grouped by the gene tree it makes;
// then the pattern probabilities of a substitution model on those gene trees.
#include "species/expected_gene_trees.h"

#include <cmath>
#include <vector>

namespace {

constexpr std::array<std::array<uint8_t, 4>, kGeneTreeShapes> kShapeTips = {{
    {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 2, 1, 3}, {1, 2, 0, 3}, {0, 2, 3, 1}, {1, 2, 3, 0}, {0, 3, 1, 2}, {0, 3, 2, 1},
    {1, 3, 0, 2}, {1, 3, 2, 0}, {2, 3, 0, 1}, {2, 3, 1, 0}, {0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2},
}};

uint8_t bit(uint8_t tip) { return static_cast<uint8_t>(1u << tip); }

// The mean of an exponential time of rate lambda truncated to [0, t].
double truncatedMean(double lambda, double t) {
  if (lambda * t < 1e-8) return t / 2;
  double e = std::exp(-lambda * t);
  return 1.0 / lambda - t * e / (1.0 - e);
}

// A clade made by a coalescence and its expected age.
struct Clade {
  uint8_t mask;
  double age;
};

struct Accumulator {
  std::array<ExpectedGeneTree, kGeneTreeShapes> trees{};
  std::array<double, kGeneTreeShapes> weights{};

  // Records a finished history: its three clades and weight.
  void add(const std::vector<Clade> &clades, double weight) {
    if (weight <= 0.0) return;
    const Clade *triple = nullptr;
    std::vector<const Clade *> pairs;
    const Clade *root = nullptr;
    for (const Clade &c : clades) {
      int size = __builtin_popcount(c.mask);
      if (size == 2) pairs.push_back(&c);
      if (size == 3) triple = &c;
      if (size == 4) root = &c;
    }
    for (uint32_t s = 0; s < kGeneTreeShapes; s++) {
      const auto &t = kShapeTips[s];
      uint8_t first = bit(t[0]) | bit(t[1]);
      const Clade *cherry = nullptr, *second = nullptr;
      for (const Clade *p : pairs)
        if (p->mask == first) cherry = p;
      if (!cherry) continue;
      if (s < 12) {
        if (!triple || triple->mask != (first | bit(t[2]))) continue;
        second = triple;
      } else {
        uint8_t other = bit(t[2]) | bit(t[3]);
        for (const Clade *p : pairs)
          if (p->mask == other) second = p;
        if (!second) continue;
      }
      trees[s].probability += weight;
      trees[s].ages[0] += weight * cherry->age;
      trees[s].ages[1] += weight * second->age;
      trees[s].ages[2] += weight * root->age;
      return;
    }
  }
};

// Coalescences in the root population from time start: every order of pairs, each at its
// expected time.
void coalesceInRoot(std::vector<uint8_t> lineages, std::vector<Clade> clades, double start, double weight,
                    Accumulator &acc) {
  size_t k = lineages.size();
  if (k == 1) {
    acc.add(clades, weight);
    return;
  }
  double pairs = k * (k - 1) / 2.0;
  double time = start + 1.0 / pairs;
  for (size_t i = 0; i < k; i++)
    for (size_t j = i + 1; j < k; j++) {
      std::vector<uint8_t> next;
      for (size_t l = 0; l < k; l++)
        if (l != i && l != j) next.push_back(lineages[l]);
      uint8_t joined = lineages[i] | lineages[j];
      next.push_back(joined);
      std::vector<Clade> more(clades);
      more.push_back({joined, time});
      coalesceInRoot(next, more, time, weight / pairs, acc);
    }
}

void caterpillarHistories(double x, double y, double z, Accumulator &acc) {
  const uint8_t a = 1, b = 2, c = 4, d = 8;
  const double e1 = std::exp(-(y - x)), T = z - y, e2 = std::exp(-T), e3 = std::exp(-3 * T);
  // a and b coalesce inside their branch.
  Clade ab{static_cast<uint8_t>(a | b), x + truncatedMean(1.0, y - x)};
  Clade abc{static_cast<uint8_t>(a | b | c), y + truncatedMean(1.0, T)};
  coalesceInRoot({abc.mask, d}, {ab, abc}, z, (1 - e1) * (1 - e2), acc);
  coalesceInRoot({ab.mask, c, d}, {ab}, z, (1 - e1) * e2, acc);
  // a, b and c enter the branch of the three.
  coalesceInRoot({a, b, c, d}, {}, z, e1 * e3, acc);
  const uint8_t three[3][2] = {{a, b}, {a, c}, {b, c}};
  // Exactly one coalescence among the three: its time has density proportional to e^(-2s).
  const double one = e1 * 1.5 * (e2 - e3) / 3;
  for (const auto &p : three) {
    uint8_t pair = p[0] | p[1], other = static_cast<uint8_t>((a | b | c) & ~pair);
    coalesceInRoot({pair, other, d}, {{pair, y + truncatedMean(2.0, T)}}, z, one, acc);
  }
  // Two coalescences: the expected times of the first and the second given both happen.
  const double both = 1 - 1.5 * e2 + 0.5 * e3;
  auto I0 = [&](double l) { return (1 - std::exp(-l * T)) / l; };
  auto I1 = [&](double l) { return (1 - std::exp(-l * T) * (1 + l * T)) / (l * l); };
  double s1 = T / 3, s2 = 2 * T / 3;
  if (both > 1e-12) {
    s1 = (3 * I1(3) - 3 * e2 * I1(2)) / both;
    s2 = (3 * I1(3) + (1 - e3) - 3 * e2 * (1 + T) * I0(2)) / both;
  }
  for (const auto &p : three) {
    uint8_t pair = p[0] | p[1];
    coalesceInRoot({static_cast<uint8_t>(a | b | c), d}, {{pair, y + s1}, {static_cast<uint8_t>(a | b | c), y + s2}}, z,
                   e1 * both / 3, acc);
  }
}

void balancedHistories(double x, double y, double z, Accumulator &acc) {
  const uint8_t a = 1, b = 2, c = 4, d = 8;
  const double e1 = std::exp(-(z - x)), e2 = std::exp(-(z - y));
  Clade ab{static_cast<uint8_t>(a | b), x + truncatedMean(1.0, z - x)};
  Clade cd{static_cast<uint8_t>(c | d), y + truncatedMean(1.0, z - y)};
  coalesceInRoot({ab.mask, cd.mask}, {ab, cd}, z, (1 - e1) * (1 - e2), acc);
  coalesceInRoot({ab.mask, c, d}, {ab}, z, (1 - e1) * e2, acc);
  coalesceInRoot({a, b, cd.mask}, {cd}, z, e1 * (1 - e2), acc);
  coalesceInRoot({a, b, c, d}, {}, z, e1 * e2, acc);
}

} // namespace

std::array<ExpectedGeneTree, kGeneTreeShapes> expectedGeneTrees(bool balanced, double x, double y, double z) {
  Accumulator acc;
  if (balanced)
    balancedHistories(x, y, z, acc);
  else
    caterpillarHistories(x, y, z, acc);
  for (ExpectedGeneTree &t : acc.trees)
    if (t.probability > 0)
      for (double &age : t.ages) age /= t.probability;
  return acc.trees;
}

const std::array<uint8_t, 4> &geneTreeTips(uint32_t shape) { return kShapeTips[shape]; }

bool isBalancedGeneTree(uint32_t shape) { return shape >= 12; }

SubstitutionProcess jukesCantorProcess() {
  SubstitutionProcess p;
  p.transition = [](double t, double *m) {
    double e = std::exp(-4.0 * t / 3.0);
    for (int i = 0; i < 16; i++) m[i] = i % 5 == 0 ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
  };
  return p;
}

SubstitutionProcess reversibleProcess(const double frequencies[4], const double exchangeabilities[6]) {
  SubstitutionProcess p;
  double pi[4], Q[4][4] = {};
  for (int i = 0; i < 4; i++) pi[i] = frequencies[i];
  for (int i = 0, k = 0; i < 4; i++)
    for (int j = i + 1; j < 4; j++, k++) {
      Q[i][j] = exchangeabilities[k] * pi[j];
      Q[j][i] = exchangeabilities[k] * pi[i];
    }
  double rate = 0;
  for (int i = 0; i < 4; i++) {
    double row = 0;
    for (int j = 0; j < 4; j++)
      if (j != i) row += Q[i][j];
    Q[i][i] = -row;
    rate += pi[i] * row;
  }
  // The symmetric form S = D^1/2 Q D^-1/2 diagonalised by Jacobi rotations: S = V L V'.
  double S[4][4], V[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) S[i][j] = Q[i][j] / rate * std::sqrt(pi[i] / pi[j]);
  for (int sweep = 0; sweep < 50; sweep++) {
    double off = 0;
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++) off += S[i][j] * S[i][j];
    if (off < 1e-30) break;
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++) {
        if (std::fabs(S[i][j]) < 1e-300) continue;
        double theta = (S[j][j] - S[i][i]) / (2 * S[i][j]);
        double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        double c = 1 / std::sqrt(t * t + 1), sn = t * c;
        for (int k = 0; k < 4; k++) {
          double a = S[k][i], b = S[k][j];
          S[k][i] = c * a - sn * b;
          S[k][j] = sn * a + c * b;
        }
        for (int k = 0; k < 4; k++) {
          double a = S[i][k], b = S[j][k];
          S[i][k] = c * a - sn * b;
          S[j][k] = sn * a + c * b;
        }
        for (int k = 0; k < 4; k++) {
          double a = V[k][i], b = V[k][j];
          V[k][i] = c * a - sn * b;
          V[k][j] = sn * a + c * b;
        }
      }
  }
  struct Eigen {
    double values[4], left[4][4], right[4][4];
  } e;
  for (int k = 0; k < 4; k++) e.values[k] = S[k][k];
  // P(t) = D^-1/2 V exp(L t) V' D^1/2.
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 4; k++) {
      e.left[i][k] = V[i][k] / std::sqrt(pi[i]);
      e.right[k][i] = V[i][k] * std::sqrt(pi[i]);
    }
  for (int i = 0; i < 4; i++) p.frequencies[i] = pi[i];
  p.transition = [e](double t, double *m) {
    double x[4];
    for (int k = 0; k < 4; k++) x[k] = std::exp(e.values[k] * t);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) {
        double sum = 0;
        for (int k = 0; k < 4; k++) sum += e.left[i][k] * x[k] * e.right[k][j];
        m[i * 4 + j] = std::max(sum, 0.0);
      }
  };
  return p;
}

void expectedBranchLengthProbabilities(bool balanced, double x, double y, double z, double theta,
                                       const SubstitutionProcess &process, double *out) {
  for (int i = 0; i < 256; i++) out[i] = 0.0;
  const auto trees = expectedGeneTrees(balanced, x, y, z);
  for (uint32_t s = 0; s < kGeneTreeShapes; s++) {
    const ExpectedGeneTree &g = trees[s];
    if (g.probability <= 0) continue;
    const double h1 = g.ages[0], h2 = g.ages[1], h3 = g.ages[2];
    // The unrooted quartet: tips 0 and 1 on the first internal node, 2 and 3 on the second.
    double lengths[5];  // tip0, tip1, internal, tip2, tip3 (coalescent units)
    if (isBalancedGeneTree(s)) {
      lengths[0] = lengths[1] = h1;
      lengths[3] = lengths[4] = h2;
      lengths[2] = (h3 - h1) + (h3 - h2);
    } else {
      lengths[0] = lengths[1] = h1;
      lengths[2] = h2 - h1;
      lengths[3] = h2;
      lengths[4] = (h3 - h2) + h3;
    }
    const auto &tips = kShapeTips[s];
    for (size_t r = 0; r < process.rates.size(); r++) {
      double P[5][16];
      for (int k = 0; k < 5; k++) process.transition(std::max(lengths[k], 0.0) * theta / 2 * process.rates[r], P[k]);
      const double weight = g.probability * process.rateProbabilities[r];
      // Partial sums over the second node's state for the states of tips 2 and 3.
      for (int s2 = 0; s2 < 4; s2++)
        for (int s3 = 0; s3 < 4; s3++) {
          double below[4];
          for (int j = 0; j < 4; j++) {
            below[j] = 0;
            for (int k = 0; k < 4; k++) below[j] += P[2][j * 4 + k] * P[3][k * 4 + s2] * P[4][k * 4 + s3];
          }
          for (int s0 = 0; s0 < 4; s0++)
            for (int s1 = 0; s1 < 4; s1++) {
              double sum = 0;
              for (int j = 0; j < 4; j++) sum += process.frequencies[j] * P[0][j * 4 + s0] * P[1][j * 4 + s1] * below[j];
              int state[4];
              state[tips[0]] = s0;
              state[tips[1]] = s1;
              state[tips[2]] = s2;
              state[tips[3]] = s3;
              out[64 * state[3] + 16 * state[2] + 4 * state[0] + state[1]] += weight * sum;
            }
        }
    }
  }
}
