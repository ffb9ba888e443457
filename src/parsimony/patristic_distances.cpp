// Patristic distances: every branch is given the weighted changes of the binary and ordered
// characters between the reconstructed sets at its ends; the distance of two taxa is the
// sum along the path between them, set against the distance of their own cells.
#include "parsimony/patristic_distances.h"

#include <cstdio>
#include <numeric>

#include "core/console_writer.h"
#include "data/data_set.h"
#include "data/pairwise_matrix.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/state_reconstruction.h"
#include "trees/tree.h"

namespace {

// The width of the widest value of the triangle (upper or lower) printed with the decimals.
int widestValue(const PatristicDistances &dist, bool upper, int decimals) {
  const uint32_t n = dist.taxonCount;
  int widest = 1;
  char text[64];
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++)
      if (i != j && (j > i) == upper) widest = std::max(widest, std::snprintf(text, sizeof text, "%.*f", decimals, dist.matrix[size_t(i) * n + j]));
  return widest;
}

std::vector<uint32_t> activeTaxa(uint32_t n) {
  std::vector<uint32_t> taxa(n);
  std::iota(taxa.begin(), taxa.end(), 0u);
  return taxa;
}

// The weighted change between two node sets over the binary and ordered columns.
double binaryChange(const TreeReconstruction &rec, uint32_t a, uint32_t b) {
  double sum = 0;
  for (uint32_t k = 0; k < rec.columnCount; k++) {
    if (!rec.columnTwoState[k]) continue;
    const size_t base = size_t(k) * rec.slotCount;
    sum += rec.columnWeight[k] * stateSetChangeCost(rec.assigned[base + a], rec.assigned[base + b], rec.columnOrdered[k]);
  }
  return sum;
}

} // namespace

bool computePatristicDistances(const DataSet *ds, Tree *tree, const TreeReconstruction &rec, PatristicDistances &out) {
  const uint32_t n = tree->ntax;
  out = PatristicDistances{};
  out.taxonCount = n;
  out.matrix.assign(size_t(n) * n, 0.0);
  // Distances from the top of the tree, and the ancestors of every node.
  std::vector<double> depth(rec.slotCount, 0.0);
  std::vector<int32_t> order;
  for (uint32_t s = 0; s < rec.slotCount; s++)
    if (rec.parentSlot[s] >= 0) order.push_back(static_cast<int32_t>(s));
  // Parents before children: sort by the number of steps to the top.
  auto steps = [&](int32_t s) {
    int d = 0;
    for (int32_t p = rec.parentSlot[static_cast<size_t>(s)]; p >= 0; p = rec.parentSlot[static_cast<size_t>(p)]) d++;
    return d;
  };
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return steps(a) < steps(b); });
  for (int32_t s : order) {
    const auto p = static_cast<uint32_t>(rec.parentSlot[static_cast<size_t>(s)]);
    depth[static_cast<size_t>(s)] = depth[p] + binaryChange(rec, p, static_cast<uint32_t>(s));
  }
  auto tipSlot = [&](uint32_t taxon) -> uint32_t {
    for (uint32_t s = 1; s <= n && s < rec.slotCount; s++)
      if (tree->nodes[s].number == static_cast<int32_t>(taxon)) return s;
    return 0;
  };
  auto commonAncestor = [&](uint32_t a, uint32_t b) {
    std::vector<uint8_t> above(rec.slotCount, 0);
    for (int32_t p = static_cast<int32_t>(a); p >= 0; p = rec.parentSlot[static_cast<size_t>(p)]) above[static_cast<size_t>(p)] = 1;
    int32_t q = static_cast<int32_t>(b);
    while (q >= 0 && !above[static_cast<size_t>(q)]) q = rec.parentSlot[static_cast<size_t>(q)];
    return q < 0 ? a : static_cast<uint32_t>(q);
  };
  // A terminal whose cell of a character is missing takes its neighbour's set.
  std::vector<uint32_t> columnCharacter(rec.columnCount, UINT32_MAX);
  for (uint32_t c = 0; c < rec.column.size(); c++)
    if (rec.column[c] < rec.columnCount && columnCharacter[rec.column[c]] == UINT32_MAX) columnCharacter[rec.column[c]] = c;
  auto missing = [&](uint32_t k, uint32_t s) {
    const int32_t taxon = tree->nodes[s].number;
    return s >= 1 && s <= n && taxon >= 0 && columnCharacter[k] != UINT32_MAX &&
           isCellMissing(ds, static_cast<uint32_t>(taxon), columnCharacter[k]);
  };
  std::vector<uint32_t> slotOfTaxon(n);
  for (uint32_t t = 0; t < n; t++) slotOfTaxon[t] = tipSlot(t);
  // The neighbour of a terminal: its parent, or the top below the tip the tree hangs from.
  std::vector<int32_t> neighbour(rec.parentSlot);
  for (uint32_t s = 0; s < rec.slotCount; s++)
    if (rec.parentSlot[s] >= 0 && rec.parentSlot[static_cast<uint32_t>(rec.parentSlot[s])] < 0)
      neighbour[static_cast<uint32_t>(rec.parentSlot[s])] = static_cast<int32_t>(s);
  auto adjusted = [&](uint32_t k, uint32_t s) {
    const size_t base = size_t(k) * rec.slotCount;
    uint64_t m = rec.assigned[base + s];
    if ((!m || missing(k, s)) && neighbour[s] >= 0) m = rec.assigned[base + static_cast<uint32_t>(neighbour[s])];
    return m;
  };
  double sumD = 0;
  for (uint32_t i = 0; i < n; i++) {
    for (uint32_t j = 0; j < i; j++) {
      const uint32_t a = slotOfTaxon[i], b = slotOfTaxon[j];
      double d = 0;
      for (uint32_t k = 0; k < rec.columnCount; k++)
        if (rec.columnTwoState[k]) d += rec.columnWeight[k] * stateSetChangeCost(adjusted(k, a), adjusted(k, b), rec.columnOrdered[k]);
      const double p = depth[a] + depth[b] - 2 * depth[commonAncestor(a, b)];
      out.matrix[size_t(i) * n + j] = d;
      out.matrix[size_t(j) * n + i] = p;
      out.largest = std::max(out.largest, p);
      out.fValue += p - d;
      sumD += d;
    }
  }
  out.fRatio = sumD > 0 ? out.fValue / sumD : -1;
  return sumD > 0;
}

void makeHomoplasyMatrix(PatristicDistances &dist) {
  const uint32_t n = dist.taxonCount;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = i + 1; j < n; j++) dist.matrix[size_t(i) * n + j] -= dist.matrix[size_t(j) * n + i];
}

int printPatristicMatrix(const DataSet *ds, const PatristicDistances &dist) {
  const int decimals = getParsimonyWeightDecimals();
  PairwiseMatrixLayout how;
  how.layout = kBothTriangles;
  how.title = "Patristic distance matrix";
  how.belowLabel = "Adjusted character distances";
  how.aboveLabel = "Patristic distances";
  how.columnWidth = std::max(widestValue(dist, false, decimals), widestValue(dist, true, decimals)) + 2;
  how.decimals = how.belowDecimals = decimals;
  const std::vector<uint32_t> taxa = activeTaxa(dist.taxonCount);
  return printPairwiseMatrix(ds, dist.matrix.data(), dist.taxonCount, taxa.data(), how);
}

int printHomoplasyMatrix(const DataSet *ds, const PatristicDistances &dist) {
  showStatusText("Outputting homoplasy matrix...");
  const int decimals = getParsimonyDecimals();
  PairwiseMatrixLayout how;
  how.layout = kUpperTriangle;
  how.title = "Pairwise homoplasy matrix";
  how.columnWidth = widestValue(dist, true, decimals) + 2;
  how.decimals = how.belowDecimals = decimals;
  const std::vector<uint32_t> taxa = activeTaxa(dist.taxonCount);
  return printPairwiseMatrix(ds, dist.matrix.data(), dist.taxonCount, taxa.data(), how);
}
