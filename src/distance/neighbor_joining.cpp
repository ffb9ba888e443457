// Neighbour joining, BioNJ and UPGMA over a square work matrix indexed by matrix slot: a
// joined pair's new node takes the slot of the earlier of the two, and the list of active
// positions closes up over the later one. Candidates within a relative 1e-10 of the best
// count as ties.
#include "distance/neighbor_joining.h"

#include <algorithm>
#include <cfloat>
#include <new>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/special_functions.h"
#include "data/distance_matrix.h"
#include "data/data_set.h"
#include "distance/distance_calculation.h"
#include "distance/distance_types.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

constexpr double kTieTolerance = 1e-10;

// The best candidate of a selection so far, with the tie count of its value.
struct Selection {
  double best;
  uint32_t i = 0, j = 0, tieCount = 0;
  bool sawTies = false;

  explicit Selection(double start) : best(start) {}
  void offer(double value, uint32_t candidateI, uint32_t candidateJ, const TieBreaking &ties) {
    const int cmp = compareWithTolerance(value, best, kTieTolerance);
    if (cmp > 0) return;
    if (cmp < 0) {
      tieCount = 1;
    } else {
      tieCount++;
      sawTies = true;
      if (!ties.random || !randomOneInN(ties.generator, tieCount)) return;
    }
    best = value;
    i = candidateI;
    j = candidateJ;
  }
};

// Offers candidate (i, j) to pick; under a join test (allowed(i, j) when one is given) a
// candidate not worse than the best so far gets there only when the test allows it, and every
// candidate goes to anyPair, the choice when the test allows none.
template <class Allowed>
void offerTested(Selection &pick, Selection &anyPair, double value, uint32_t i, uint32_t j, const TieBreaking &ties,
                 const ClusterJoinTest *test, Allowed &&allowed) {
  if (test) {
    anyPair.offer(value, i, j, TieBreaking{});
    if (compareWithTolerance(value, pick.best, kTieTolerance) <= 0 && !allowed(i, j)) return;
  }
  pick.offer(value, i, j, ties);
}

// A full symmetric copy of the matrix's lower triangle.
std::vector<double> squareMatrix(const DistanceMatrix &matrix) {
  const uint32_t n = matrix.taxonCount;
  std::vector<double> d(size_t(n) * n, 0.0);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < i; j++)
      d[size_t(i) * n + j] = d[size_t(j) * n + i] = matrix.values[size_t(i) * (i + 1) / 2 + j];
  return d;
}

// Asks test whether the nodes at positions i and j of the m left (node number label[ids[p]] at
// position p) may join into node u; clusters is scratch for the nodes that would be left.
bool joinAllowed(const ClusterJoinTest &test, const std::vector<uint32_t> &ids, const std::vector<uint32_t> &label,
                 uint32_t i, uint32_t j, uint32_t m, uint32_t u, std::vector<uint32_t> &clusters) {
  clusters.clear();
  for (uint32_t p = 0; p < m; p++) clusters.push_back(p == j ? u : label[ids[p]]);
  clusters.erase(clusters.begin() + i);
  return test.allows(test.context, label[ids[i]], label[ids[j]], u, clusters.data(),
                     static_cast<uint32_t>(clusters.size()));
}

} // namespace

int buildNeighborJoiningTree(const DistanceMatrix &matrix, bool bioNJ, const TieBreaking &ties, ClusterTree &out,
                             const ClusterJoinTest *test) {
  const uint32_t n = matrix.taxonCount;
  out = ClusterTree{};
  out.taxonCount = n;
  if (n < 3) return 1;
  try {
    std::vector<double> d = squareMatrix(matrix);
    std::vector<double> v = bioNJ ? d : std::vector<double>();  // variances start as the distances
    auto at = [&](std::vector<double> &x, uint32_t a, uint32_t b) -> double & { return x[size_t(a) * n + b]; };
    std::vector<uint32_t> ids(n), label(n);
    std::vector<double> rowSums(n, 0.0);
    for (uint32_t k = 0; k < n; k++) ids[k] = label[k] = k;
    for (uint32_t a = 0; a < n; a++)
      for (uint32_t b = 0; b < n; b++)
        if (a != b) rowSums[a] += at(d, a, b);
    out.joins.reserve(n - 1);
    std::vector<uint32_t> clusters;
    // Whether the test allows joining the nodes at positions i and j now.
    auto allowed = [&](uint32_t i, uint32_t j, uint32_t m) {
      return joinAllowed(*test, ids, label, i, j, m, n + static_cast<uint32_t>(out.joins.size()), clusters);
    };
    for (uint32_t m = n; m > 2; m--) {
      Selection pick(1e37), anyPair(1e37);
      if (m == 3) {
        pick.i = 1;
        pick.j = 0;
      } else {
        // With four nodes the pairs with the first one stand for the three splits.
        for (uint32_t i = 1; i < m; i++)
          for (uint32_t j = 0; j < (m == 4 ? 1 : i); j++) {
            const double q = (m - 2) * at(d, ids[i], ids[j]) - rowSums[ids[j]] - rowSums[ids[i]];
            offerTested(pick, anyPair, q, i, j, ties, test, [&](uint32_t x, uint32_t y) { return allowed(x, y, m); });
          }
        if (test && pick.tieCount == 0) pick = anyPair;  // no join allowed: the best of all
      }
      if (test) allowed(pick.i, pick.j, m);  // the join made is the last tested
      out.ties = out.ties || pick.sawTies;
      const uint32_t a = ids[pick.i], b = ids[pick.j];
      const double dab = at(d, a, b);
      const double lengthB = dab / 2 + (rowSums[b] - rowSums[a]) / (2.0 * (m - 2));
      const double lengthA = dab - lengthB;
      double lambda = 0.5;
      if (bioNJ && at(v, a, b) != 0) {
        double sum = 0;
        for (uint32_t p = 0; p < m; p++)
          if (p != pick.i && p != pick.j) sum += at(v, b, ids[p]) - at(v, a, ids[p]);
        lambda = std::clamp(0.5 + sum / (2.0 * (m - 2) * at(v, a, b)), 0.0, 1.0);
      }
      double newRowSum = 0;
      for (uint32_t p = 0; p < m; p++) {
        if (p == pick.i || p == pick.j) continue;
        const uint32_t k = ids[p];
        const double dak = at(d, a, k), dbk = at(d, b, k);
        const double duk = bioNJ ? lambda * (dak - lengthA) + (1 - lambda) * (dbk - lengthB) : (dak + dbk - dab) / 2;
        if (bioNJ)
          at(v, b, k) = at(v, k, b) =
              lambda * at(v, a, k) + (1 - lambda) * at(v, b, k) - lambda * (1 - lambda) * at(v, a, b);
        at(d, b, k) = at(d, k, b) = duk;
        rowSums[k] += duk - dak - dbk;
        newRowSum += duk;
      }
      rowSums[b] = newRowSum;
      out.joins.push_back({label[a], label[b], lengthA, lengthB});
      label[b] = n + static_cast<uint32_t>(out.joins.size()) - 1;
      ids.erase(ids.begin() + pick.i);
    }
    // The last two nodes join at the base: the first takes the whole distance between them.
    out.joins.push_back({label[ids[0]], label[ids[1]], at(d, ids[0], ids[1]), 0.0});
  } catch (const std::bad_alloc &) {
    return 1;
  }
  return 0;
}

int buildUpgmaTree(const DistanceMatrix &matrix, const TieBreaking &ties, ClusterTree &out,
                   const ClusterJoinTest *test) {
  const uint32_t n = matrix.taxonCount;
  out = ClusterTree{};
  out.taxonCount = n;
  out.rooted = true;
  if (n < 2) return 1;
  try {
    std::vector<double> d = squareMatrix(matrix);
    auto at = [&](uint32_t a, uint32_t b) -> double & { return d[size_t(a) * n + b]; };
    std::vector<uint32_t> ids(n), label(n), size(n, 1);
    std::vector<double> height(2 * size_t(n) - 1, 0.0);  // by node number
    for (uint32_t k = 0; k < n; k++) ids[k] = label[k] = k;
    auto join = [&](uint32_t a, uint32_t b, double h) {
      out.joins.push_back({label[a], label[b], h - height[label[a]], h - height[label[b]]});
      label[b] = n + static_cast<uint32_t>(out.joins.size()) - 1;
      height[label[b]] = h;
    };
    std::vector<uint32_t> clusters;
    auto allowed = [&](uint32_t i, uint32_t j, uint32_t m) {
      return joinAllowed(*test, ids, label, i, j, m, n + static_cast<uint32_t>(out.joins.size()), clusters);
    };
    for (uint32_t m = n; m > 2; m--) {
      Selection pick(DBL_MAX), anyPair(DBL_MAX);
      for (uint32_t i = 1; i < m; i++)
        for (uint32_t j = 0; j < i; j++)
          offerTested(pick, anyPair, at(ids[i], ids[j]), i, j, ties, test,
                      [&](uint32_t x, uint32_t y) { return allowed(x, y, m); });
      if (test && pick.tieCount == 0) pick = anyPair;  // no join allowed: the closest of all
      if (test) allowed(pick.i, pick.j, m);            // the join made is the last tested
      out.ties = out.ties || pick.sawTies;
      const uint32_t a = ids[pick.i], b = ids[pick.j];
      for (uint32_t p = 0; p < m; p++) {
        if (p == pick.i || p == pick.j) continue;
        const uint32_t k = ids[p];
        at(b, k) = at(k, b) = (size[b] * at(b, k) + size[a] * at(a, k)) / (size[b] + size[a]);
      }
      join(a, b, at(a, b) / 2);
      size[b] += size[a];
      ids.erase(ids.begin() + pick.i);
    }
    join(ids[0], ids[1], at(ids[0], ids[1]) / 2);
  } catch (const std::bad_alloc &) {
    return 1;
  }
  return 0;
}

void clusterTreeToTree(const ClusterTree &clusters, Tree *tree) {
  const uint32_t n = clusters.taxonCount;
  resetTree(tree, n);
  auto node = [&](uint32_t number) { return number < n ? &tree->tips[number] : &tree->nodes[number + 1]; };
  TreeNode *top = nullptr;
  for (size_t s = 0; s < clusters.joins.size(); s++) {
    const ClusterJoin &j = clusters.joins[s];
    top = node(n + static_cast<uint32_t>(s));
    TreeNode *a = node(j.a), *b = node(j.b);
    appendChild(top, a);
    a->length = j.lengthA;
    appendChild(top, b);
    b->length = j.lengthB;
  }
  TreeNode *basal = &tree->nodes[0];
  basal->firstChild = top;
  top->parent = basal;
  top->nextSibling = nullptr;
  top->length = 0.0;
  tree->root = basal;
  tree->tipCount = n;
  tree->flags &= ~(kTreeListsValid | kTreeSetsValid);
  tree->flags |= kTreeRooted | kTreeResolved;
  if (!clusters.rooted) unrootTree(tree, &tree->tips[0], true);
  exchangeBasalStateSets(tree);
}

int buildDistanceStartTree(DataSet *dataSet, Tree *tree, bool upgma, const ClusterJoinTest *test) {
  const uint32_t least = upgma ? 2 : 3;
  if (!dataSet || dataSet->activeTaxonCount < least)
    return printHooks.error(0, "A%s tree needs at least %u taxa.", upgma ? " UPGMA" : "n NJ", least);
  DistanceMatrix matrix;
  if (computeDistanceMatrix(dataSet, kDistanceCurrent, true, false, matrix)) return 1;
  ClusterTree clusters;
  const int rc = upgma ? buildUpgmaTree(matrix, TieBreaking{}, clusters, test)
                       : buildNeighborJoiningTree(matrix, false, TieBreaking{}, clusters, test);
  if (rc) return printHooks.error(0, "Memory allocation failed while building the %s tree.", upgma ? "UPGMA" : "NJ");
  clusterTreeToTree(clusters, tree);
  return 0;
}
