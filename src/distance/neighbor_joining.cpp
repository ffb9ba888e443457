// Neighbour joining, BioNJ and UPGMA over a square work matrix indexed by matrix slot: a
// joined pair's new node takes the slot of the earlier of the two, and the list of active
// positions closes up over the later one. Candidates within a relative 1e-10 of the best
// count as ties.
#include "distance/neighbor_joining.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/special_functions.h"
#include "data/distance_matrix.h"
#include "data/data_set.h"
#include "distance/distance_calculation.h"
#include "distance/distance_types.h"
#include "distance/kernels/cluster_rows.h"
#include "trees/tree.h"
#include "trees/tree_surgery.h"

namespace {

constexpr double kTieTolerance = 1e-10;

// The best candidate of a selection so far, with the tie count of its value.
struct Selection {
  double best;
  uint32_t i = 0, j = 0, tieCount = 0;
  // Whether the candidate chosen tied with another (not merely some earlier best).
  bool tied() const { return tieCount > 1; }

  explicit Selection(double start) : best(start) {}
  void offer(double value, uint32_t candidateI, uint32_t candidateJ, const TieBreaking &ties) {
    // Most candidates of a row scanned in full are clearly worse: compareWithTolerance's test
    // for that, made here without its call (rows of tied distances are scanned pair by pair).
    if (value - best > kTieTolerance * std::max(std::fabs(value), std::fabs(best))) return;
    const int cmp = compareWithTolerance(value, best, kTieTolerance);
    if (cmp > 0) return;
    if (cmp < 0) {
      tieCount = 1;
    } else {
      tieCount++;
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

// The distances between the clusters left, by slot: a lower triangle without its diagonal,
// the row of slot i holding its distances to the slots below it. A joined pair's node takes
// the slot of the earlier of the two; the later one's slot stays unused (its column offset
// +infinity, so that row scans pass over it) until the triangle is compacted, which keeps the
// slots in position order.
struct SlotTriangle {
  uint32_t slots = 0;
  std::vector<double> cells;
  static size_t rowStart(uint32_t i) { return size_t(i) * (i - 1) / 2; }
  void fill(const DistanceMatrix &matrix) {
    slots = matrix.taxonCount;
    cells.assign(slots ? rowStart(slots) : 0, 0.0);
    for (uint32_t i = 1; i < slots; i++)
      for (uint32_t j = 0; j < i; j++) cells[rowStart(i) + j] = matrix.values[size_t(i) * (i + 1) / 2 + j];
  }
  double &at(uint32_t a, uint32_t b) { return a > b ? cells[rowStart(a) + b] : cells[rowStart(b) + a]; }
  const double *row(uint32_t i) const { return cells.data() + rowStart(i); }
  // Keeps the slots of ids only, renumbered 0.. in their order.
  void compact(const std::vector<uint32_t> &ids) {
    const auto m = static_cast<uint32_t>(ids.size());
    std::vector<double> next(rowStart(m), 0.0);
    for (uint32_t p = 1; p < m; p++)
      for (uint32_t q = 0; q < p; q++) next[rowStart(p) + q] = at(ids[p], ids[q]);
    cells.swap(next);
    slots = m;
  }
};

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

// A row qualifies for the exact scan when its least value may be within the tie tolerance of
// the best so far (the slack covers rounding in the vector scan).
bool rowMayCompete(double least, double best) {
  return least - best <= 4 * kTieTolerance * std::max(std::fabs(least), std::fabs(best));
}

// Compacts the slot arrays when fewer than half the slots are in use.
template <class... Arrays>
void compactSlots(std::vector<uint32_t> &ids, std::vector<SlotTriangle *> triangles, Arrays &...perSlot) {
  const auto m = static_cast<uint32_t>(ids.size());
  if (triangles.front()->slots < 64 || m * 2 > triangles.front()->slots) return;
  for (SlotTriangle *t : triangles) t->compact(ids);
  auto remap = [&](auto &values) {
    std::remove_reference_t<decltype(values)> next(m);
    for (uint32_t p = 0; p < m; p++) next[p] = values[ids[p]];
    values.swap(next);
  };
  (remap(perSlot), ...);
  for (uint32_t p = 0; p < m; p++) ids[p] = p;
}

} // namespace

int buildNeighborJoiningTree(const DistanceMatrix &matrix, bool bioNJ, const TieBreaking &ties, ClusterTree &out,
                             const ClusterJoinTest *test) {
  const uint32_t n = matrix.taxonCount;
  out = ClusterTree{};
  out.taxonCount = n;
  if (n < 3) return 1;
  static const ClusterRowMinKernel rowMin = bestClusterRowMinKernel();
  constexpr double inf = std::numeric_limits<double>::infinity();
  try {
    SlotTriangle d, v;
    d.fill(matrix);
    if (bioNJ) v = d;  // variances start as the distances
    std::vector<uint32_t> ids(n), label(n);
    std::vector<double> rowSums(n, 0.0), offsets(n, 0.0);
    std::vector<uint32_t> highestTaxon(n);  // of the cluster at each slot
    for (uint32_t k = 0; k < n; k++) ids[k] = label[k] = highestTaxon[k] = k;
    for (uint32_t a = 0; a < n; a++)
      for (uint32_t b = 0; b < n; b++)
        if (a != b) rowSums[a] += d.at(a, b);
    for (uint32_t k = 0; k < n; k++) offsets[k] = -rowSums[k];
    out.joins.reserve(n - 1);
    std::vector<uint32_t> clusters;
    // Whether the test allows joining the nodes at positions i and j now.
    auto allowed = [&](uint32_t i, uint32_t j, uint32_t m) {
      return joinAllowed(*test, ids, label, i, j, m, n + static_cast<uint32_t>(out.joins.size()), clusters);
    };
    for (uint32_t m = n; m > 2; m--) {
      Selection pick(1e37), anyPair(1e37);
      const double c = m - 2;
      auto q = [&](uint32_t i, uint32_t j) { return c * d.at(ids[i], ids[j]) - rowSums[ids[j]] - rowSums[ids[i]]; };
      if (m == 3) {
        pick.i = 1;
        pick.j = 0;
      } else if (test || m == 4) {
        // With four nodes the pairs with the first one stand for the three splits.
        for (uint32_t i = 1; i < m; i++)
          for (uint32_t j = 0; j < (m == 4 ? 1 : i); j++)
            offerTested(pick, anyPair, q(i, j), i, j, ties, test,
                        [&](uint32_t x, uint32_t y) { return test && allowed(x, y, m); });
        if (test && pick.tieCount == 0) pick = anyPair;  // no join allowed: the best of all
      } else {
        // Positions in order; a row is scanned pair by pair only when its least value may
        // compete, so that the pair chosen (and the ties met) are those of the full scan.
        for (uint32_t i = 1; i < m; i++) {
          const uint32_t slot = ids[i];
          const double least = rowMin(d.row(slot), offsets.data(), c, slot) - rowSums[slot];
          if (!rowMayCompete(least, pick.best)) continue;
          for (uint32_t j = 0; j < i; j++) pick.offer(q(i, j), i, j, ties);
        }
      }
      out.ties = out.ties || pick.tied();
      // Among four nodes the two cherries of the split chosen tie in exact arithmetic, and
      // BioNJ's lengths depend on which is joined: the cherry without the node that holds the
      // highest-numbered taxon, as BioNJ's reference implementations join (under a join test,
      // when the test allows it).
      if (m == 4) {
        const uint32_t other[4][2] = {{0, 0}, {3, 2}, {3, 1}, {2, 1}};  // the pair beside (i, 0)
        uint32_t last = 0;
        for (uint32_t p = 1; p < 4; p++)
          if (highestTaxon[ids[p]] > highestTaxon[ids[last]]) last = p;
        const uint32_t k = other[pick.i][0], l = other[pick.i][1];
        if ((last == pick.i || last == 0) && (!test || allowed(k, l, m))) {
          pick.i = k;
          pick.j = l;
        }
      }
      if (test) allowed(pick.i, pick.j, m);  // the join made is the last tested
      const uint32_t a = ids[pick.i], b = ids[pick.j];
      const double dab = d.at(a, b);
      const double lengthB = dab / 2 + (rowSums[b] - rowSums[a]) / (2.0 * (m - 2));
      const double lengthA = dab - lengthB;
      double lambda = 0.5;
      if (bioNJ && v.at(a, b) != 0) {
        double sum = 0;
        for (uint32_t p = 0; p < m; p++)
          if (p != pick.i && p != pick.j) sum += v.at(b, ids[p]) - v.at(a, ids[p]);
        lambda = std::clamp(0.5 + sum / (2.0 * (m - 2) * v.at(a, b)), 0.0, 1.0);
      }
      double newRowSum = 0;
      const double vab = bioNJ ? v.at(a, b) : 0;
      for (uint32_t p = 0; p < m; p++) {
        if (p == pick.i || p == pick.j) continue;
        const uint32_t k = ids[p];
        const double dak = d.at(a, k), dbk = d.at(b, k);
        const double duk = bioNJ ? lambda * (dak - lengthA) + (1 - lambda) * (dbk - lengthB) : (dak + dbk - dab) / 2;
        if (bioNJ) v.at(b, k) = lambda * v.at(a, k) + (1 - lambda) * v.at(b, k) - lambda * (1 - lambda) * vab;
        d.at(b, k) = duk;
        rowSums[k] += duk - dak - dbk;
        offsets[k] = -rowSums[k];
        newRowSum += duk;
      }
      rowSums[b] = newRowSum;
      offsets[b] = -newRowSum;
      highestTaxon[b] = std::max(highestTaxon[a], highestTaxon[b]);
      offsets[a] = inf;
      out.joins.push_back({label[a], label[b], lengthA, lengthB});
      label[b] = n + static_cast<uint32_t>(out.joins.size()) - 1;
      ids.erase(ids.begin() + pick.i);
      std::vector<SlotTriangle *> triangles{&d};
      if (bioNJ) triangles.push_back(&v);
      compactSlots(ids, triangles, label, rowSums, offsets, highestTaxon);
    }
    // The last two nodes join at the base: the first takes the whole distance between them.
    out.joins.push_back({label[ids[0]], label[ids[1]], d.at(ids[0], ids[1]), 0.0});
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
  static const ClusterRowMinKernel rowMin = bestClusterRowMinKernel();
  constexpr double inf = std::numeric_limits<double>::infinity();
  try {
    SlotTriangle d;
    d.fill(matrix);
    std::vector<uint32_t> ids(n), label(n), size(n, 1);
    std::vector<double> offsets(n, 0.0);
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
      for (uint32_t i = 1; i < m; i++) {
        if (!test && !rowMayCompete(rowMin(d.row(ids[i]), offsets.data(), 1.0, ids[i]), pick.best)) continue;
        for (uint32_t j = 0; j < i; j++)
          offerTested(pick, anyPair, d.at(ids[i], ids[j]), i, j, ties, test,
                      [&](uint32_t x, uint32_t y) { return test && allowed(x, y, m); });
      }
      if (test && pick.tieCount == 0) pick = anyPair;  // no join allowed: the closest of all
      if (test) allowed(pick.i, pick.j, m);            // the join made is the last tested
      out.ties = out.ties || pick.tied();
      const uint32_t a = ids[pick.i], b = ids[pick.j];
      for (uint32_t p = 0; p < m; p++) {
        if (p == pick.i || p == pick.j) continue;
        const uint32_t k = ids[p];
        d.at(b, k) = (size[b] * d.at(b, k) + size[a] * d.at(a, k)) / (size[b] + size[a]);
      }
      join(a, b, d.at(a, b) / 2);
      size[b] += size[a];
      offsets[a] = inf;
      ids.erase(ids.begin() + pick.i);
      compactSlots(ids, {&d}, label, size, offsets);
    }
    join(ids[0], ids[1], d.at(ids[0], ids[1]) / 2);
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

int buildDistanceStartTree(DataSet *dataSet, Tree *tree, bool upgma, const ClusterJoinTest *test,
                           const DistanceMatrix *distances) {
  const uint32_t least = upgma ? 2 : 3;
  if (!dataSet || dataSet->activeTaxonCount < least)
    return printHooks.error(0, "A%s tree needs at least %u taxa.", upgma ? " UPGMA" : "n NJ", least);
  DistanceMatrix computed;
  if (!distances && computeDistanceMatrix(dataSet, kDistanceCurrent, true, false, computed)) return 1;
  const DistanceMatrix &matrix = distances ? *distances : computed;
  ClusterTree clusters;
  const int rc = upgma ? buildUpgmaTree(matrix, TieBreaking{}, clusters, test)
                       : buildNeighborJoiningTree(matrix, false, TieBreaking{}, clusters, test);
  if (rc) return printHooks.error(0, "Memory allocation failed while building the %s tree.", upgma ? "UPGMA" : "NJ");
  clusterTreeToTree(clusters, tree);
  return 0;
}
