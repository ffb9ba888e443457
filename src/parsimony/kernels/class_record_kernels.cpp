// The records of the irreversible, Dollo and stepmatrix classes for searches: their places in
// one block per node, a node made from two children through each class's kernels (the
// instruction set of the Fitch kernels), and the cost of the root below the ancestor.
#include "parsimony/kernels/class_record_kernels.h"

#include <cstring>

namespace {
// Lays the class vectors of a node out in one aligned block and runs the directed and Sankoff
// kernels on those places. planClassRecordLayout must fill the offsets first; terminals are then
// assembled, inner nodes combined from two children upwards, and the root joined to the ancestor
// last. The returned increments add up to the tree's length, but Dollo steps enter only with the
// root cost, since until then they are carried in the counters.
size_t aligned(size_t n) { return (n + kFitchAlignment - 1) / kFitchAlignment * kFitchAlignment; }
bool present(const DirectedLayout *L) { return L && L->units; }
template <class Set> bool present(const Set *s) { return s && s->count; }
} // namespace

// An absent class still gets an offset, equal to that of the next class, but takes no bytes. If
// the alignment were 32, 40 bytes of irreversible planes would put dolloOffset at 64.
void planClassRecordLayout(ClassRecordLayout &r) {
  size_t at = 0;
  r.irreversibleOffset = at;
  if (present(r.irreversible)) at += aligned(r.irreversible->planeBytes());
  r.dolloOffset = at;
  if (present(r.dollo)) at += aligned(r.dollo->planeBytes());
  r.counterOffset = at;
  if (present(r.dollo)) at += aligned(r.dollo->counterCount() * sizeof(int16_t));
  r.shortOffset = at;
  if (present(r.shortSet)) at += aligned(r.shortSet->entries * sizeof(int16_t));
  r.floatOffset = at;
  if (present(r.floatSet)) at += aligned(r.floatSet->entries * sizeof(float));
  // A layout with no class present still gets a record of nonzero size.
  r.bytes = at ? at : kFitchAlignment;
}

ClassRecordKernels getClassRecordKernels(FitchIsa isa) { return {&getDirectedKernels(isa), &getSankoffKernels(isa)}; }

FitchLength combineClassRecords(const ClassRecordKernels &k, const ClassRecordLayout &r, const uint8_t *a,
                                const uint8_t *b, uint8_t *dest, double *charSteps) {
  const uint32_t shortCount = present(r.shortSet) ? r.shortSet->count : 0;
  FitchLength length;
  if (present(r.irreversible)) {
    const uint8_t *kids[2] = {a + r.irreversibleOffset, b + r.irreversibleOffset};
    k.directed->irreversibleNode(*r.irreversible, kids, 2, dest + r.irreversibleOffset, length, nullptr);
  }
  if (present(r.dollo)) {
    const uint8_t *kids[2] = {a + r.dolloOffset, b + r.dolloOffset};
    const int16_t *counters[2] = {reinterpret_cast<const int16_t *>(a + r.counterOffset),
                                  reinterpret_cast<const int16_t *>(b + r.counterOffset)};
    // No length is passed here: the node's Dollo changes go into dest's counters, so a sum over
    // nodes alone lacks them.
    k.directed->dolloNode(*r.dollo, kids, counters, 2, dest + r.dolloOffset,
                          reinterpret_cast<int16_t *>(dest + r.counterOffset));
  }
  bool overflow = false;
  if (present(r.shortSet)) {
    const int16_t *kids[2] = {reinterpret_cast<const int16_t *>(a + r.shortOffset),
                              reinterpret_cast<const int16_t *>(b + r.shortOffset)};
    overflow = k.sankoff->shortNode(*r.shortSet, kids, 2, reinterpret_cast<int16_t *>(dest + r.shortOffset), length,
                                    charSteps) != 0;
  }
  if (present(r.floatSet)) {
    const float *kids[2] = {reinterpret_cast<const float *>(a + r.floatOffset),
                            reinterpret_cast<const float *>(b + r.floatOffset)};
    // Float characters follow the 16-bit ones in charSteps: with 3 of those, the first float
    // character is at index 3. The null test matters because adding an offset to null would give a
    // pointer that looks usable.
    k.sankoff->floatNode(*r.floatSet, kids, 2, reinterpret_cast<float *>(dest + r.floatOffset), length,
                         charSteps ? charSteps + shortCount : nullptr);
  }
  // Set after the float kernel, which also receives length, so that nothing added there can hide
  // the overflow.
  if (overflow) length.real = 1e37;
  return length;
}

FitchLength classRecordRootCost(const ClassRecordKernels &k, const ClassRecordLayout &r, const uint8_t *root,
                                double *charSteps) {
  const uint32_t shortCount = present(r.shortSet) ? r.shortSet->count : 0;
  FitchLength length;
  if (present(r.irreversible) && r.irreversibleAncestor)
    k.directed->irreversibleRoot(*r.irreversible, root + r.irreversibleOffset, r.irreversibleAncestor, length, nullptr);
  // Unlike the other classes, Dollo has no test for a missing ancestor: when it is present,
  // dolloAncestor and zeroCounters must both be set.
  if (present(r.dollo))
    k.directed->dolloConnect(*r.dollo, root + r.dolloOffset, reinterpret_cast<const int16_t *>(root + r.counterOffset),
                             r.dolloAncestor, r.zeroCounters, length, FitchBound{}, nullptr);
  if (present(r.shortSet) && r.shortRootStates)
    addSankoffShortRootCosts(*r.shortSet, r.shortRootStates, reinterpret_cast<const int16_t *>(root + r.shortOffset),
                             length, charSteps);
  if (present(r.floatSet) && r.floatRootStates)
    addSankoffFloatRootCosts(*r.floatSet, r.floatRootStates, reinterpret_cast<const float *>(root + r.floatOffset),
                             length, charSteps ? charSteps + shortCount : nullptr);
  return length;
}

void assembleTerminalRecord(const ClassRecordLayout &r, const uint8_t *irreversible, const uint8_t *dollo,
                            const int16_t *shortVector, const float *floatVector, uint8_t *dest) {
  // Clearing the whole record also gives the Dollo counters their zero start, as no counters are
  // copied in below, and leaves the padding between classes defined.
  std::memset(dest, 0, r.bytes);
  if (present(r.irreversible) && irreversible)
    std::memcpy(dest + r.irreversibleOffset, irreversible, r.irreversible->planeBytes());
  if (present(r.dollo) && dollo) std::memcpy(dest + r.dolloOffset, dollo, r.dollo->planeBytes());
  if (present(r.shortSet) && shortVector)
    std::memcpy(dest + r.shortOffset, shortVector, r.shortSet->entries * sizeof(int16_t));
  if (present(r.floatSet) && floatVector)
    std::memcpy(dest + r.floatOffset, floatVector, r.floatSet->entries * sizeof(float));
}

// Combining the same children into the same dest once with this part and once with the stepmatrix
// part fills separate areas of one full record. Don't plan the part again: that would move its
// offsets away from where the records hold their data.
ClassRecordLayout directedPartOf(const ClassRecordLayout &layout) {
  ClassRecordLayout part = layout;
  part.shortSet = nullptr;
  part.floatSet = nullptr;
  return part;
}

ClassRecordLayout stepmatrixPartOf(const ClassRecordLayout &layout) {
  ClassRecordLayout part = layout;
  // shortOffset and floatOffset keep the room of the removed classes in front of them, and bytes
  // remains the size of the whole record. The leftover ancestor pointers do no harm, as an absent
  // class is skipped before they are read.
  part.irreversible = part.dollo = nullptr;
  return part;
}
