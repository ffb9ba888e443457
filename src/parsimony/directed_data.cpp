// Packing and scoring of the irreversible and Dollo classes: fields of range-coded columns
// in their own blocks, the ancestor row packed with the taxa, columns recoded so that every
// ancestral state is 0, and the whole-tree lengths through the directed kernels.
#include "parsimony/directed_data.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/print_hooks.h"
#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/user_types.h"
#include "parsimony/parsimony_data.h"

namespace {
void setBit(uint8_t *v, size_t bit) { v[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }
bool getBit(const uint8_t *v, size_t bit) { return v[bit / 8] >> (bit % 8) & 1; }
void putBit(uint8_t *v, size_t bit, bool on) {
  if (on)
    setBit(v, bit);
  else
    v[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

// Rounds up to a whole number of strides; 0 stays 0, so a class without fields keeps an empty
// layout that the packing and the scoring skip.
uint32_t roundToStride(uint32_t units) { return (units + kFitchStrideUnits - 1) / kFitchStrideUnits * kFitchStrideUnits; }

// The cell's states as the packing reads them: 0 for missing.
uint64_t cellStatesForPacking(const DataSet *ds, int32_t t, uint32_t c) {
  // A negative t stands for the ancestor row, so that the ancestor goes through the same coding as
  // the taxa.
  if (t < 0) return getAncestorStates(ds, c);
  if (isCellMissing(ds, static_cast<uint32_t>(t), c)) return 0;
  uint64_t m = getCellStateMask(ds, static_cast<uint32_t>(t), c, nullptr);
  // A mask with all 64 bits set does not narrow the state down, so it counts as missing too.
  return m == ~0ull ? 0 : m;
}

// Writes the range code of one cell into a node's planes.
void encodeCell(ParsimonyData *pd, const DataSet *ds, int32_t t, uint32_t c, uint8_t *v) {
  // Column k is 1 when the state lies more than k above lowState. Outside polymorphic cells, plane
  // 0 says that all the cell's states have a 1 there, plane 1 that some state may. With lowState 2
  // and width 3, an uncertain {3,5} gives lo 1 and hi 3: column 0 is 1, columns 1 and 2 are open.
  // The bits are only added, so the planes must start as zeros.
  const PackedCharacter &pc = pd->chars[c];
  uint64_t m = cellStatesForPacking(ds, t, c);
  // These bounds stay for a missing cell and leave all its columns open.
  uint32_t lo = 0, hi = pc.width;
  if (m) {
    // The field must span the cell's states: one below lowState would wrap the unsigned
    // subtraction, and one above the width would set bits of a neighbouring field.
    lo = static_cast<uint32_t>(std::countr_zero(m)) - pc.lowState;
    hi = static_cast<uint32_t>(63 - std::countl_zero(m)) - pc.lowState;
  }
  const bool multi = m && std::popcount(m) > 1;
  const bool polymorphic = multi && isCellPolymorphic(ds, t, c);
  // Only terminals raise this flag; a missing or multistate ancestor does not.
  if ((!m || multi) && pc.cls == kClassIrreversible && t >= 0) pd->irreversibleUncertainCells = true;
  // A polymorphic cell holds both states in the columns between its lowest and highest
  // state: plane 0 set without plane 1.
  uint32_t certain = polymorphic ? hi : lo, possible = polymorphic ? lo : hi;
  for (uint32_t k = 0; k < certain; k++) setBit(v, fitchBinaryBit(pc.bitOffset + k, 0));
  for (uint32_t k = 0; k < possible; k++) setBit(v, fitchBinaryBit(pc.bitOffset + k, 1));
  // A polymorphic {3,5} adds 2 steps here, the number of columns in which its lowest and highest
  // states differ.
  if (polymorphic) pd->lengthWithinPolymorphicTaxa[c] += static_cast<float>(hi - lo);
}

// Complements the marked columns of one character in a node: {0} and {1} exchange.
void complementColumns(uint8_t *v, uint32_t offset, const std::vector<bool> &marked) {
  for (uint32_t k = 0; k < marked.size(); k++) {
    if (!marked[k]) continue;
    // Both planes are read before either is written, because each new bit is the negation of the
    // other plane's old bit. An open column (0,1) and a polymorphic one (1,0) therefore come out
    // unchanged.
    size_t b0 = fitchBinaryBit(offset + k, 0), b1 = fitchBinaryBit(offset + k, 1);
    bool p0 = getBit(v, b0), p1 = getBit(v, b1);
    putBit(v, b0, !p1);
    putBit(v, b1, !p0);
  }
}
} // namespace

const uint8_t *DirectedBlock::ancestor() const {
  if (!tips.data()) return nullptr;
  size_t n = layout.planeBytes();
  return n ? tips.data() + tips.size - n : nullptr;
}

uint64_t getAncestorStates(const DataSet *ds, uint32_t c) {
  const uint8_t *vector = getCurrentAncStatesVector();
  if (!vector || c >= ds->charCount) return 0;
  CellCode code = vector[c];
  if (isCellMissingCode(ds, code) || code == kCellErrorCode) return 0;
  // A gap read as a state takes the bit just after the last symbol: bit 10 with 10 symbols.
  if (isCellGap(code)) return dataOptions.gapMode == 1 ? 1ull << ds->symbolCount : 0;
  uint64_t m = getCodeStateMask(ds, code);
  return m == ~0ull ? 0 : m;
}

bool ancestorRowTakesPart(const DataSet *ds) {
  // User-given states decide at once. Under the standard ones, a Dollo character does not by
  // itself bring the ancestor in.
  if (!isStandardAncStates()) return true;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    uint32_t s = ds->charStatus[c];
    if (s & kCharEliminated) continue;
    uint32_t type = s & kCharTypeMask;
    if (type == kCharTypeIrrev) return true;
    if (type == kCharTypeStepmatrix) {
      const UserType *u = getCharUserType(ds, c);
      if (u && u->asymmetric) return true;
    }
  }
  return false;
}

DirectedBlock *getDirectedBlock(ParsimonyData *pd, uint8_t cls) {
  return cls == kClassIrreversible ? &pd->irreversible : cls == kClassDollo ? &pd->dollo : nullptr;
}

uint32_t placeDirectedField(ParsimonyData *pd, uint8_t cls, uint32_t w) {
  DirectedBlock *b = getDirectedBlock(pd, cls);
  // First fit; a field never crosses the middle of a unit.
  for (uint32_t u = 0; u < b->unitsUsed; u++) {
    uint32_t f = b->fill[u];
    if (128 - f < w) continue;
    uint32_t start = f;
    // With 60 bits used, a field of 10 would cover bits 60 to 69, so it starts at 64 instead and
    // bits 60 to 63 stay empty. Widths must be from 1 to 64 for this to hold.
    if (start / 64 != (start + w - 1) / 64) start = 64;
    if (start + w > 128) continue;
    b->fill[u] = static_cast<uint8_t>(std::min<uint32_t>(start + w, 128));
    return u * 128 + start;
  }
  b->fill.push_back(static_cast<uint8_t>(w));
  return b->unitsUsed++ * 128;
}

void finishDirectedPlacement(ParsimonyData *pd) {
  // The padding units lie after the last field, so offsets already handed out stay valid.
  for (DirectedBlock *b : {&pd->irreversible, &pd->dollo}) b->layout.units = roundToStride(b->unitsUsed);
}

int packDirectedBlocks(DataSet *ds, ParsimonyData *pd) {
  // Reset here because encodeCell can only set it.
  pd->irreversibleUncertainCells = false;
  for (uint8_t cls : {kClassDollo, kClassIrreversible}) {
    DirectedBlock *b = getDirectedBlock(pd, cls);
    const size_t nb = b->layout.planeBytes();
    // Both vectors are reset before the test for an empty block, so that nothing from an earlier
    // packing remains.
    b->columnOwner.assign(size_t(b->layout.units) * 128, kNotPacked);
    b->complemented.assign(size_t(b->layout.units) * 128, 0);
    if (nb == 0) continue;
    if (!b->tips.allocate(nb * (size_t(pd->taxonCount) + 1)))
      return printHooks.error(0, "Memory allocation failed while packing the data matrix.");
    if (!b->zeroCounters.allocate(b->layout.counterCount() * sizeof(int16_t)))
      return printHooks.error(0, "Memory allocation failed while packing the data matrix.");
    uint8_t *anc = b->tips.data() + nb * pd->taxonCount;
    for (uint32_t c = 0; c < pd->charCount; c++) {
      const PackedCharacter &pc = pd->chars[c];
      if (pc.representative != c || pc.cls != cls || pc.width == 0) continue;
      for (uint32_t k = 0; k < pc.width; k++) b->columnOwner[pc.bitOffset + k] = c;
      for (uint32_t t = 0; t < pd->taxonCount; t++) encodeCell(pd, ds, static_cast<int32_t>(t), c, b->tips.data() + nb * t);
      encodeCell(pd, ds, -1, c, anc);
      // Columns whose ancestor is 1 are stored complemented, and so is every column of a
      // character coded downward whose ancestor is missing: changes then run from 0 to 1.
      std::vector<bool> marked(pc.width, false);
      bool anyCertain = false, allPossible = true;
      for (uint32_t k = 0; k < pc.width; k++) {
        // With lowState 0 and width 4, an ancestor at 2 has columns 1100, so the first two are
        // marked. A taxon at 3 (1110) becomes 0010, one change from the ancestor; a taxon at 0
        // becomes 1100, two changes.
        marked[k] = getBit(anc, fitchBinaryBit(pc.bitOffset + k, 0));
        anyCertain = anyCertain || marked[k];
        allPossible = allPossible && getBit(anc, fitchBinaryBit(pc.bitOffset + k, 1));
      }
      if (!anyCertain) {
        // An ancestor uncertain over the whole range looks just like a missing one here and is
        // treated alike.
        if (!(allPossible && (ds->charStatus[c] & kCharDirectionDown))) continue;
        std::fill(marked.begin(), marked.end(), true);
      }
      for (uint32_t k = 0; k < pc.width; k++) b->complemented[pc.bitOffset + k] = marked[k];
      // The marks were read from the ancestor's planes, so these change only now. Applying the
      // same marks to all rows keeps the differences between them.
      complementColumns(anc, pc.bitOffset, marked);
      for (uint32_t t = 0; t < pd->taxonCount; t++) complementColumns(b->tips.data() + nb * t, pc.bitOffset, marked);
    }
  }
  return 0;
}

// Needs the final unit counts and the representatives' weights; it must run again when either
// changes.
void buildDirectedWeights(ParsimonyData *pd, bool real, int64_t scale) {
  for (uint8_t cls : {kClassDollo, kClassIrreversible}) {
    DirectedBlock *b = getDirectedBlock(pd, cls);
    DirectedLayout &L = b->layout;
    std::vector<double> bits(size_t(L.units) * 128, 0.0);
    for (uint32_t c = 0; c < pd->charCount; c++) {
      const PackedCharacter &pc = pd->chars[c];
      if (pc.representative != c || pc.cls != cls) continue;
      // Each column carries the full weight, so a change across three states crosses three columns
      // and costs three times the weight.
      for (uint32_t k = 0; k < pc.width; k++) bits[pc.bitOffset + k] = pd->repWeight[c];
    }
    b->intTables.clear();
    b->realTables.clear();
    buildFitchWeightTables(bits.data(), L.units, real, scale, b->unitTable, b->intTables, b->realTables);
    bool tables = std::any_of(b->unitTable.begin(), b->unitTable.end(), [](int32_t x) { return x >= 0; });
    // The layout points into the block's own vectors, so resizing them later would leave these
    // pointers dangling.
    L.weights.unitTable = tables ? b->unitTable.data() : nullptr;
    L.weights.intTables = real ? nullptr : b->intTables.data();
    L.weights.realTables = real ? b->realTables.data() : nullptr;
    L.weights.scale = scale;
    L.realWeights = real;
    L.tolerance = pd->tolerance;
    b->columnWeights.assign(bits.size(), 0);
    b->columnRealWeights.assign(bits.size(), 0.0);
    for (size_t i = 0; i < bits.size(); i++) {
      // Rounding matters: 0.29 times a scale of 100 falls just below 29 in floating point, and
      // truncation would give 28.
      b->columnWeights[i] = static_cast<int64_t>(std::llround(bits[i] * static_cast<double>(scale)));
      b->columnRealWeights[i] = bits[i];
    }
    L.columnWeights = b->columnWeights.data();
    L.columnRealWeights = b->columnRealWeights.data();
  }
}

void addDirectedTreeLength(DataSet *ds, const FitchTree &tree, const DirectedKernels &k, FitchLength &length,
                           std::vector<uint32_t> *charSteps) {
  ParsimonyData *pd = getParsimonyData(ds);
  const bool userAncestor = !isStandardAncStates();
  for (uint8_t cls : {kClassDollo, kClassIrreversible}) {
    DirectedBlock *b = getDirectedBlock(pd, cls);
    const DirectedLayout &L = b->layout;
    if (L.units == 0 || tree.internalCount == 0) continue;
    const size_t nb = L.planeBytes();
    // The buffer is kept between calls and replaced only when a tree needs more room.
    if (b->internal.size < nb * tree.internalCount && !b->internal.allocate(nb * tree.internalCount)) {
      // With no return value, the huge length is what tells the caller of the failure.
      length.real = 1e37;
      printHooks.error(0, "Memory allocation failed while scoring a tree.");
      return;
    }
    std::vector<uint32_t> columns;
    if (charSteps) columns.assign(size_t(L.units) * 128, 0);
    uint32_t *cs = charSteps ? columns.data() : nullptr;
    if (cls == kClassIrreversible) {
      // Whether the ancestor is user-given matters to this class alone; the Dollo call does not
      // receive it.
      irreversibleTreeLength(k, L, tree, b->tips.data(), b->ancestor(), userAncestor, b->internal.data(), length, cs);
    } else {
      const size_t counterBytes = L.counterCount() * sizeof(int16_t) * tree.internalCount;
      if (b->counters.size < counterBytes && !b->counters.allocate(counterBytes)) {
        length.real = 1e37;
        printHooks.error(0, "Memory allocation failed while scoring a tree.");
        return;
      }
      dolloTreeLength(k, L, tree, b->tips.data(), b->ancestor(), reinterpret_cast<const int16_t *>(b->zeroCounters.data()),
                      b->internal.data(), reinterpret_cast<int16_t *>(b->counters.data()), length, cs);
    }
    if (charSteps)
      for (size_t i = 0; i < columns.size(); i++)
        if (columns[i] && b->columnOwner[i] != kNotPacked) (*charSteps)[b->columnOwner[i]] += columns[i];
  }
}
