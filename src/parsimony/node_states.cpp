// State sets read back from the packed vectors, state-change costs, closest state pairs and
// the pairwise parsimony distance over the packed taxa of every class.
#include "parsimony/node_states.h"

#include <algorithm>
#include <bit>

#include "data/character_status.h"
#include "data/data_set.h"
#include "data/user_types.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/stepmatrix_data.h"

namespace {
// Bits count from the low end of each byte, so bit 10 is bit 2 of byte 1.
bool bitAt(const uint8_t *v, size_t bit) { return v[bit / 8] >> (bit % 8) & 1; }

// The i-th state of an observed-state mask.
uint64_t expandStates(uint64_t field, uint64_t observed) {
  // The field has one bit per observed state, lowest state first. With states 1, 2 and 4 observed,
  // field 101 (binary) gives states 1 and 4. Field bits past the last observed state, such as the
  // padding of a widened field, are dropped.
  uint64_t out = 0;
  uint32_t i = 0;
  for (uint64_t o = observed; o; o &= o - 1, i++)
    if (field >> i & 1) out |= o & (~o + 1);
  return out;
}

// The states lo..hi of a range code: lo columns certainly 1, hi columns possibly 1.
uint64_t rangeMask(uint32_t lo, uint32_t hi, uint32_t lowState) {
  // Counts that arrive crossed are put in order first, so the mask is never empty.
  if (hi < lo) std::swap(lo, hi);
  // A shift by 64 is undefined, so a range that reaches bit 63 takes the full mask. For lo 1, hi
  // 3, lowState 2 the bits 1..3 remain and move up to states 3..5.
  uint64_t upTo = hi >= 63 ? ~0ull : (1ull << (hi + 1)) - 1;
  uint64_t below = (1ull << lo) - 1;
  return (upTo & ~below) << lowState;
}

// The steps of joining two taxa's cost vectors of a symmetric stepmatrix character by one
// branch: the least sum over the states (a polymorphic cell's own steps are in neither vector).
template <class Cost>
double joinTipVectors(const FitchBuffer &tips, size_t entries, const SankoffCharacter &ch, uint32_t ta, uint32_t tb,
                      Cost infinity) {
  // The tips lie taxon by taxon, `entries` costs each; `ch.vector` is where this character's costs
  // start within a row.
  const Cost *a = reinterpret_cast<const Cost *>(tips.data()) + entries * ta + ch.vector;
  const Cost *b = reinterpret_cast<const Cost *>(tips.data()) + entries * tb + ch.vector;
  double best = 1e37;
  // States barred in either vector are skipped, so the infinity marker is never summed as a cost.
  // Costs 0, 1, 2 against 2, 1, 0 give 2. When no state is open to both, 1e37 comes back.
  for (uint32_t i = 0; i < ch.states; i++)
    if (a[i] != infinity && b[i] != infinity) best = std::min(best, static_cast<double>(a[i]) + b[i]);
  return best;
}

bool isRangeCoded(const DataSet *ds, uint32_t c) {
  uint32_t type = ds->charStatus[c] & kCharTypeMask;
  return type == kCharTypeOrdered || type == kCharTypeIrrev || type == kCharTypeDollo;
}
} // namespace

// Callers must test for all ones before using the mask as a set, as computeParsimonyDistance does.
uint64_t getTaxonStateMask(const DataSet *ds, uint32_t t, uint32_t c) {
  if (isCellMissing(ds, t, c)) return ~0ull;
  return getCellStateMask(ds, t, c, nullptr);
}

// The bits are read at the representative's place, since a duplicate column has no field of its
// own. The reading undoes what packDataMatrix encodes, so both must change together.
uint64_t decodeFitchStateMask(const DataSet *ds, uint32_t c, const uint8_t *v) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || c >= pd->charCount) return 0;
  const PackedCharacter &pc = pd->chars[c];
  if (pc.representative == kNotPacked || pc.width == 0) return 0;
  const PackedCharacter &rep = pd->chars[pc.representative];
  if (pc.cls == kClassMultistate) {
    size_t base = fitchMultistateBit(pd->layout, fitchWidthGroup(rep.width), rep.bitOffset);
    uint64_t field = 0;
    for (uint32_t k = 0; k < rep.width; k++)
      if (bitAt(v, base + k)) field |= 1ull << k;
    return expandStates(field, rep.observed);
  }
  if (pc.cls != kClassBinary) return 0;
  // Plane 0 marks columns certainly 1 and plane 1 those possibly 1, so their counts are the ends
  // of the range. With lowState 1, a cell of states 2 and 3 sets one bit in plane 0 and two in
  // plane 1, which reads back as 2..3.
  uint32_t lo = 0, hi = 0;
  for (uint32_t k = 0; k < rep.width; k++) {
    lo += bitAt(v, fitchBinaryBit(rep.bitOffset + k, 0));
    hi += bitAt(v, fitchBinaryBit(rep.bitOffset + k, 1));
  }
  if ((ds->charStatus[c] & kCharTypeMask) != kCharTypeOrdered) {
    // One column between the lower observed state (0) and the other (1).
    uint64_t low = rep.observed & (~rep.observed + 1), other = rep.observed & ~low;
    // A clear plane 0 bit leaves the lower state possible, and a set plane 1 bit the other; a
    // missing cell has exactly that pattern and yields both.
    return (lo ? 0 : low) | (hi ? other : 0);
  }
  return rangeMask(lo, hi, rep.lowState);
}

uint64_t decodeDirectedStateMask(const DataSet *ds, uint32_t c, const uint8_t *v) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || c >= pd->charCount) return 0;
  const PackedCharacter &pc = pd->chars[c];
  DirectedBlock *b = getDirectedBlock(pd, pc.cls);
  if (!b || pc.representative == kNotPacked || pc.width == 0) return 0;
  const PackedCharacter &rep = pd->chars[pc.representative];
  // Each column's set in the original coding: complemented columns read back.
  uint32_t lo = 0, hi = 0;
  for (uint32_t k = 0; k < rep.width; k++) {
    uint32_t column = rep.bitOffset + k;
    bool p0 = bitAt(v, fitchBinaryBit(column, 0)), p1 = bitAt(v, fitchBinaryBit(column, 1));
    // Complementing swaps the planes as well as inverting them: certainly 1 (1,1) becomes
    // certainly 0 (0,0), while the undecided pairs (0,1) and (1,0) stay as they are.
    if (!b->complemented.empty() && b->complemented[column]) {
      bool n0 = !p1, n1 = !p0;
      p0 = n0;
      p1 = n1;
    }
    // A column the counters decide, or a polymorphic one, may be either state.
    if (p0 && !p1) p1 = true, p0 = false;
    lo += p0;
    hi += p1;
  }
  return rangeMask(lo, hi, rep.lowState);
}

uint64_t decodeStepmatrixStateMask(const DataSet *ds, uint32_t c, const void *vector) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || c >= pd->charCount || pd->chars[c].representative == kNotPacked) return 0;
  uint32_t r = pd->chars[c].representative;
  const StepmatrixBlock &b = pd->stepmatrix;
  const UserType *u = getCharUserType(ds, c);
  if (!u || r >= b.form.size() || !b.form[r]) return 0;
  const bool isShort = b.form[r] == 1;
  const SankoffCharacter &ch = (isShort ? b.shortLayout : b.floatLayout)[b.index[r]];
  uint64_t typeMask = 0;
  for (uint32_t i = 0; i < ch.states; i++) {
    // Only costs of exactly 0 count, so the vector must hold costs relative to its least one.
    bool zero = isShort ? static_cast<const int16_t *>(vector)[ch.vector + i] == 0
                        : static_cast<const float *>(vector)[ch.vector + i] == 0.0f;
    if (zero) typeMask |= 1ull << b.states[r][i];
  }
  // The mask so far numbers states as the user type does; callers expect the data set's symbol
  // order.
  return mapStateMask(ds, typeMask, u->stateSymbols, ds->outputSymbols, nullptr, ds->outputSymbols);
}

double getStateChangeCost(const DataSet *ds, uint32_t from, uint32_t to, uint32_t c) {
  if (from == to) return 0;
  uint32_t type = ds->charStatus[c] & kCharTypeMask;
  if (type == kCharTypeStepmatrix) {
    const UserType *u = getCharUserType(ds, c);
    if (!u) return 1;
    // The user type may order its symbols differently, so each state is translated through a
    // one-bit mask. A state with no counterpart in the type costs 1.
    uint64_t f = mapStateMask(ds, 1ull << from, ds->outputSymbols, u->stateSymbols, nullptr, u->stateSymbols);
    uint64_t t = mapStateMask(ds, 1ull << to, ds->outputSymbols, u->stateSymbols, nullptr, u->stateSymbols);
    if (!f || !t) return 1;
    return getUserTypeCost(u, static_cast<uint32_t>(std::countr_zero(f)), static_cast<uint32_t>(std::countr_zero(t)));
  }
  // The smaller state is taken from the larger because unsigned subtraction would wrap. Direction
  // plays no part here: 3 to 1 costs 2, as 1 to 3 does.
  double cost = type == kCharTypeUnord ? 1 : from > to ? from - to : to - from;
  // A character-state tree scores through its type's table.
  if ((ds->charStatus[c] & kCharStateTree) && getCharUserType(ds, c))
    cost = getUserTypeCost(getCharUserType(ds, c), from, to);
  return cost;
}

uint32_t closestStatePair(uint64_t a, uint64_t b, uint32_t c, const DataSet *ds, bool polymorphicTip, double &cost) {
  // Empty sets must leave here, as the bit scans below would return positions outside the mask.
  if (a == 0 || b == 0) {
    cost = 0;
    return a ? static_cast<uint32_t>(std::countr_zero(a)) : 0;
  }
  if (polymorphicTip && isRangeCoded(ds, c)) {
    // For a = {1,3} and b = {5}, a gains all of 1..5, so state 5 is then shared at cost 0.
    uint32_t top = static_cast<uint32_t>(63 - std::countl_zero(b)), low = static_cast<uint32_t>(std::countr_zero(a));
    if (top > low) a |= rangeMask(0, top - low, low);
  }
  if (a & b) {
    cost = 0;
    return static_cast<uint32_t>(std::countr_zero(a & b));
  }
  if ((ds->charStatus[c] & kCharTypeMask) == kCharTypeStepmatrix) {
    double best = 1e37;
    uint32_t state = static_cast<uint32_t>(std::countr_zero(a));
    for (uint64_t x = a; x; x &= x - 1)
      for (uint64_t y = b; y; y &= y - 1) {
        uint32_t sa = static_cast<uint32_t>(std::countr_zero(x)), sb = static_cast<uint32_t>(std::countr_zero(y));
        // The change runs from b to a, which matters for asymmetric costs. The strict comparison
        // below keeps the first of equal pairs, hence the lowest such state of a.
        double t = getStateChangeCost(ds, sb, sa, c);
        if (t < best) best = t, state = sa;
      }
    cost = best;
    return state;
  }
  // b below a: a's lowest state from b's highest; else a's highest from b's lowest.
  if (b < a) {
    // The sets are disjoint here, so the larger number holds the highest state. For a = {4,5} and
    // b = {1,2} the result is state 4, reached from 2.
    uint32_t s = static_cast<uint32_t>(std::countr_zero(a));
    cost = getStateChangeCost(ds, static_cast<uint32_t>(63 - std::countl_zero(b)), s, c);
    return s;
  }
  uint32_t s = static_cast<uint32_t>(63 - std::countl_zero(a));
  cost = getStateChangeCost(ds, static_cast<uint32_t>(std::countr_zero(b)), s, c);
  return s;
}

// The cost is that of changing from b to a; swap the arguments for the other direction.
double getStateSetDistance(const DataSet *ds, uint64_t a, uint64_t b, uint32_t c) {
  double cost;
  closestStatePair(a, b, c, ds, false, cost);
  return cost;
}

double computeParsimonyDistance(const DataSet *ds, uint32_t ta, uint32_t tb, bool symmetricCosts) {
  ParsimonyData *pd = getParsimonyData(const_cast<DataSet *>(ds));
  if (!pd || ta >= pd->taxonCount || tb >= pd->taxonCount) return 0;
  const FitchLayout &L = pd->layout;
  const size_t nb = L.nodeBytes();
  FitchLength length;
  if (nb)
    selectFitchKernels().connect(L, pd->tips.data() + nb * ta, pd->tips.data() + nb * tb, length, FitchBound{}, nullptr);
  for (DirectedBlock *b : {&pd->dollo, &pd->irreversible}) {
    size_t pb = b->layout.planeBytes();
    if (pb) selectDirectedKernels().pairSteps(b->layout, b->tips.data() + pb * ta, b->tips.data() + pb * tb, length);
  }
  double total = fitchLengthValue(L, length);
  // Symmetric stepmatrix characters: the join of the two taxa's cost vectors; asymmetric ones:
  // the cheapest change between the two cells.
  const StepmatrixBlock &sm = pd->stepmatrix;
  for (uint32_t c = 0; c < pd->charCount; c++) {
    // Duplicates are scored through their representative, whose repWeight already sums their
    // weights: identical columns of weight 1 and 2 are joined once and count 3 times.
    if (pd->chars[c].representative != c || pd->chars[c].cls != kClassStepmatrix) continue;
    const UserType *u = getCharUserType(ds, c);
    if (u && !u->asymmetric && c < sm.form.size() && sm.form[c]) {
      double cost = sm.form[c] == 1 ? joinTipVectors(sm.shortTips, sm.shortSet.entries, sm.shortLayout[sm.index[c]], ta,
                                                     tb, kSankoffShortInfinity)
                                    : joinTipVectors(sm.floatTips, sm.floatSet.entries, sm.floatLayout[sm.index[c]], ta,
                                                     tb, kSankoffFloatInfinity);
      total += cost * pd->repWeight[c];
      continue;
    }
    uint64_t a = getTaxonStateMask(ds, ta, c), b = getTaxonStateMask(ds, tb, c);
    // A cell missing in either taxon adds no steps.
    if (a == ~0ull || b == ~0ull) continue;
    double cost = getStateSetDistance(ds, a, b, c);
    if (symmetricCosts) cost = std::min(cost, getStateSetDistance(ds, b, a, c));
    total += cost * pd->repWeight[c];
  }
  return total;
}

double divideByComparedWeight(uint32_t ta, uint32_t tb, const DataSet *ds, double value) {
  double weight = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
    if (ds->missingCellsSeen && (isCellMissing(ds, ta, c) || isCellMissing(ds, tb, c))) continue;
    // Each column adds its own weight, duplicates and constant characters too. For value 6 and
    // weights 1, 2 and 3 with the second column missing in one taxon, the result is 6 / 4 = 1.5.
    weight += ds->weights[c].weight;
  }
  return weight > 0 ? value / weight : 0;
}
