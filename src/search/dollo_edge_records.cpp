// Dollo branch records for insertions: a Dollo record (planes and the counters of the changes
// below each state) does not depend on which way the tree is read, the ancestor being a
// terminal of state 0 like any other; so the rest of the tree beyond a branch is made top-down
// from the records of the full pass, once per tree, and each insertion is one connection.
#include "search/dollo_edge_records.h"

#include <algorithm>
#include <cstring>

#include "parsimony/kernels/class_record_kernels.h"

namespace {

bool present(const DirectedLayout *layout) { return layout && layout->units; }

const int16_t *countersOf(const ClassRecordLayout &L, const uint8_t *record) {
  return reinterpret_cast<const int16_t *>(record + L.counterOffset);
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
  // A unit whose planes are empty in every terminal (taxa and ancestor) holds no column.
  const size_t unitWords = kFitchUnitBytes / 8;
  auto unitUsed = [&](const uint8_t *record, uint32_t u) {
    const uint8_t *planes = record + L.dolloOffset;
    for (uint32_t plane = 0; plane < 2; plane++)
      for (size_t w = 0; w < unitWords; w++) {
        const size_t at = size_t(u / kFitchStrideUnits) * kFitchStrideUnits * 2 * kFitchUnitBytes +
                          plane * kFitchStrideUnits * kFitchUnitBytes + (u % kFitchStrideUnits) * kFitchUnitBytes + w * 8;
        uint64_t word;
        std::memcpy(&word, planes + at, 8);
        if (word) return true;
      }
    return false;
  };
  r.dollo = *L.dollo;
  while (r.dollo.units > 1) {
    bool used = unitUsed(r.ancestor.data(), r.dollo.units - 1);
    for (uint32_t t = 0; t < e.classes->taxonCount && !used; t++) used = unitUsed(e.classes->tip(t), r.dollo.units - 1);
    if (used) break;
    r.dollo.units--;
  }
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
  const ClassRecordLayout &L = e.classes->layout;
  const uint8_t *tip = e.classes->tip(taxon), *edge = r.edge.data() + size_t(y) * r.bytes;
  FitchLength length;
  e.classes->kernels.directed->dolloConnect(r.dollo, tip + L.dolloOffset, countersOf(L, tip), edge + L.dolloOffset,
                                            countersOf(L, edge), length, FitchBound{}, nullptr);
  return fitchInsertionLength(e, taxon, y) + fitchLengthValue(*e.layout, length);
}
