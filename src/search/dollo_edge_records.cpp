// Dollo branch records for insertions: a Dollo record (planes and the counters of the changes
// below each state) does not depend on which way the tree is read, the ancestor being a
// terminal of state 0 like any other; so the rest of the tree beyond a branch is made top-down
// from the records of the full pass, once per tree, and each insertion is one connection,
// taken here column by column over the columns in use (the rule of the connection kernel:
// each end takes its cheaper state, and a column costs both ends' counters for their states
// and a change for each end that differs from the joined state).
#include "search/dollo_edge_records.h"

#include <algorithm>
#include <cstring>

#include "parsimony/kernels/class_record_kernels.h"

namespace {

bool present(const DirectedLayout *layout) { return layout && layout->units; }

// The word of 64 columns (w: column / 64) of one plane of a record's Dollo planes: units of
// 128 columns in strides of two units, each stride plane 0 of both units, then plane 1.
uint64_t planeWord(const ClassRecordLayout &L, const uint8_t *record, uint32_t w, int plane) {
  const uint32_t unit = w / 2, half = w % 2;
  uint64_t word;
  std::memcpy(&word,
              record + L.dolloOffset + size_t(unit / 2) * 64 + size_t(plane) * 32 + size_t(unit % 2) * 16 + half * 8, 8);
  return word;
}

// A column's counter (its cost below the node for the state) of a record: per unit 128
// counters for state 0, then 128 for state 1.
int32_t counter(const ClassRecordLayout &L, const uint8_t *record, uint32_t column, bool one) {
  int16_t value;
  std::memcpy(&value, record + L.counterOffset + (size_t(column / 128) * 256 + (one ? 128 : 0) + column % 128) * 2, 2);
  return value;
}

// The Dollo connection of records a and b over the columns in use: the weighted total into
// length (as the kernels weigh it) and, with perColumn, each column's cost.
void connectColumns(const SwapEngine &e, const DolloEdgeRecords &r, const uint8_t *a, const uint8_t *b,
                    FitchLength &length, uint32_t *perColumn) {
  const ClassRecordLayout &L = e.classes->layout;
  const DirectedLayout &D = *L.dollo;
  for (uint32_t w = 0; w * 64 < r.columns; w++) {
    const uint64_t A0 = planeWord(L, a, w, 0), A1 = planeWord(L, a, w, 1), B0 = planeWord(L, b, w, 0),
                   B1 = planeWord(L, b, w, 1);
    const uint64_t J = (A1 & B1 & (A0 | B0)) | (A0 & B0);
    const uint64_t sA = (J & (A0 ^ A1)) | (A0 & A1), sB = (J & (B0 ^ B1)) | (B0 & B1);
    const uint32_t bits = std::min<uint32_t>(64, r.columns - w * 64);
    for (uint32_t bit = 0; bit < bits; bit++) {
      const uint32_t column = w * 64 + bit;
      const bool xa = sA >> bit & 1, xb = sB >> bit & 1, j = J >> bit & 1;
      const int32_t cost = counter(L, a, column, xa) + counter(L, b, column, xb) + (xa != j) + (xb != j);
      if (perColumn) perColumn[column] = static_cast<uint32_t>(cost);
      if (cost == 0) continue;
      if (D.realWeights)
        length.real += cost * D.columnRealWeights[column];
      else
        length.scaled += cost * (D.columnWeights ? D.columnWeights[column] : D.weights.scale);
    }
  }
}


} // namespace

bool prepareDolloEdgeRecords(const SwapEngine &e, DolloEdgeRecords &r) {
  if (!e.classes || e.perCharacter) return false;
  const ClassRecordLayout &L = e.classes->layout;
  const bool stepmatrices = (L.shortSet && L.shortSet->count) || (L.floatSet && L.floatSet->count);
  if (!present(L.dollo) || present(L.irreversible) || stepmatrices || !L.dolloAncestor) return false;
  r.bytes = L.bytes;
  const size_t nodes = e.tree.parent.size();
  if (!r.upper.allocate(r.bytes * nodes) || !r.edge.allocate(r.bytes * nodes) || !r.ancestor.allocate(r.bytes))
    return false;
  assembleTerminalRecord(L, nullptr, L.dolloAncestor, nullptr, nullptr, r.ancestor.data());
  // The columns in use: up to the last one that some terminal's planes hold (a column empty
  // in every terminal costs nothing anywhere).
  const uint32_t words = L.dollo->units * 2;
  std::vector<uint64_t> used(words, 0);
  auto note = [&](const uint8_t *record) {
    for (uint32_t w = 0; w < words; w++) used[w] |= planeWord(L, record, w, 0) | planeWord(L, record, w, 1);
  };
  note(r.ancestor.data());
  for (uint32_t t = 0; t < e.classes->taxonCount; t++) note(e.classes->tip(t));
  r.columns = 0;
  for (uint32_t w = words; w-- > 0;)
    if (used[w]) {
      r.columns = w * 64 + 64 - static_cast<uint32_t>(__builtin_clzll(used[w]));
      break;
    }
  r.base.assign(r.columns, 0);
  r.steps.assign(r.columns, 0);
  const DirectedLayout &D = *L.dollo;
  r.weights.resize(r.columns);
  for (uint32_t c = 0; c < r.columns; c++)
    r.weights[c] = D.realWeights ? D.columnRealWeights[c]
                                 : fitchLengthValue(*e.layout, FitchLength{D.columnWeights ? D.columnWeights[c] : D.weights.scale, 0});
  return true;
}

void buildDolloEdgeRecords(const SwapEngine &e, DolloEdgeRecords &r) {
  const SwapTopology &t = e.tree;
  const ClassRecordKernels &k = e.classes->kernels;
  const ClassRecordLayout &L = e.classes->layout;
  auto upper = [&](int32_t v) { return r.upper.data() + size_t(v) * r.bytes; };
  std::copy_n(r.ancestor.data(), r.bytes, upper(t.top));
  // Top-down: each child's rest is its sibling's subtree joined to its parent's rest.
  for (int32_t v : e.order) {
    if (t.kids[2 * v] < 0) continue;
    const int32_t a = t.kids[2 * v], b = t.kids[2 * v + 1];
    combineClassRecords(k, L, swapClassRecord(e, b), upper(v), upper(a));
    combineClassRecords(k, L, swapClassRecord(e, a), upper(v), upper(b));
  }
  for (int32_t v : e.order) combineClassRecords(k, L, swapClassRecord(e, v), upper(v), r.edge.data() + size_t(v) * r.bytes);
}

double dolloEdgeInsertionLength(SwapEngine &e, const DolloEdgeRecords &r, uint32_t taxon, int32_t y) {
  FitchLength length;
  connectColumns(e, r, e.classes->tip(taxon), r.edge.data() + size_t(y) * r.bytes, length, nullptr);
  return fitchInsertionLength(e, taxon, y) + fitchLengthValue(*e.layout, length);
}

void scoreDolloInsertions(SwapEngine &e, DolloEdgeRecords &r, const std::vector<uint32_t> &unplaced) {
  // The columns' costs on the tree (its top joined to the ancestor), then with each taxon
  // joined above each node.
  FitchLength unused;
  connectColumns(e, r, swapClassRecord(e, e.tree.top), r.ancestor.data(), unused, r.base.data());
  r.taxa = unplaced;
  r.placeOfTaxon.assign(e.classes->taxonCount, -1);
  const size_t nodes = e.tree.parent.size();
  if (r.lengths.size() < unplaced.size()) r.lengths.resize(unplaced.size());
  if (r.deltas.size() < unplaced.size()) r.deltas.resize(unplaced.size());
  r.least.assign(unplaced.size(), 1e300);
  for (size_t i = 0; i < unplaced.size(); i++) {
    r.placeOfTaxon[unplaced[i]] = static_cast<int32_t>(i);
    const uint8_t *tip = e.classes->tip(unplaced[i]);
    r.lengths[i].assign(nodes, 1e37);
    r.deltas[i].resize(nodes);
    for (int32_t y : e.order) {
      FitchLength length;
      connectColumns(e, r, tip, r.edge.data() + size_t(y) * r.bytes, length, r.steps.data());
      r.lengths[i][static_cast<size_t>(y)] = fitchInsertionLength(e, unplaced[i], y) + fitchLengthValue(*e.layout, length);
      std::vector<DolloEdgeRecords::Delta> &list = r.deltas[i][static_cast<size_t>(y)];
      list.clear();
      double extra = 0;
      for (uint32_t c = 0; c < r.columns; c++)
        if (r.steps[c] > r.base[c]) {
          list.push_back({c, (r.steps[c] - r.base[c]) * r.weights[c]});
          extra += list.back().cost;
        }
      r.least[i] = std::min(r.least[i], extra);
    }
  }
}

double dolloUnplacedBound(const SwapEngine &e, const DolloEdgeRecords &r, int32_t skip,
                          std::vector<double> &columnShare) {
  const size_t count = r.taxa.size();
  columnShare.assign(r.columns, 0.0);
  // The dearest taxa (by their cheapest insertion over all their columns) are dealt first.
  const std::vector<double> &least = r.least;
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return least[a] > least[b]; });
  std::vector<uint8_t> dealt(r.columns, 0), mine(r.columns, 0);
  std::vector<uint32_t> taken, cover(r.columns);
  std::vector<double> cost(e.order.size());
  double bound = 0;
  for (size_t i : order) {
    if (!(least[i] > 0)) break;
    if (static_cast<int32_t>(r.taxa[i]) == skip) continue;
    std::fill(cost.begin(), cost.end(), 0.0);
    taken.clear();
    for (;;) {
      // The column that raises most of the cheapest branches; none once one of them cannot be
      // raised by any column left.
      const double low = *std::min_element(cost.begin(), cost.end());
      std::fill(cover.begin(), cover.end(), 0u);
      uint32_t best = UINT32_MAX;
      bool stuck = false;
      for (size_t b = 0; b < cost.size() && !stuck; b++) {
        if (cost[b] > low) continue;
        bool any = false;
        for (const auto &d : r.deltas[i][static_cast<size_t>(e.order[b])]) {
          if (dealt[d.column]) continue;
          any = true;
          if (++cover[d.column] > (best == UINT32_MAX ? 0u : cover[best])) best = d.column;
        }
        stuck = !any;
      }
      if (stuck || best == UINT32_MAX) break;
      dealt[best] = mine[best] = 1;
      taken.push_back(best);
      for (size_t b = 0; b < cost.size(); b++)
        for (const auto &d : r.deltas[i][static_cast<size_t>(e.order[b])])
          if (d.column == best) cost[b] += d.cost;
    }
    const double gained = *std::min_element(cost.begin(), cost.end());
    if (gained > 0) {
      bound += gained;
      // Without a column the taxon's least cost falls by at most that column's dearest cost,
      // and never below 0.
      for (int32_t y : e.order)
        for (const auto &d : r.deltas[i][static_cast<size_t>(y)])
          if (mine[d.column]) columnShare[d.column] = std::max(columnShare[d.column], std::min(d.cost, gained));
    }
    for (uint32_t c : taken) {
      mine[c] = 0;
      if (!(gained > 0)) dealt[c] = 0;  // nothing gained: the columns stay for the others
    }
  }
  return bound;
}

double dolloColumnShare(const DolloEdgeRecords &r, uint32_t taxon, int32_t y, const std::vector<double> &columnShare) {
  double share = 0;
  for (const auto &d : r.deltas[static_cast<size_t>(r.placeOfTaxon[taxon])][static_cast<size_t>(y)])
    share += columnShare[d.column];
  return share;
}
