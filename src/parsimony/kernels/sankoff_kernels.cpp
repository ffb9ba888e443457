// The choice of the Sankoff kernels (the instruction set of the Fitch kernels), the cost of
// joining a root's vectors to the states an ancestor allows, the output-time assignments,
// and the stepmatrix class's slots in the scorer chain, built on the node kernels.
#include "parsimony/kernels/sankoff_kernels.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "parsimony/kernels/fitch_kernel_tables.h"

// A value without a case of its own falls to the SSE2 table, so a newly added instruction set gets
// those kernels until it has a case here.
const SankoffKernels &getSankoffKernels(FitchIsa isa) {
  switch (isa) {
  case FitchIsa::Scalar: return sankoffKernelsScalar;
  case FitchIsa::Ssse3: return sankoffKernelsSsse3;
  case FitchIsa::Avx2: return sankoffKernelsAvx2;
  default: return sankoffKernelsSse2;
  }
}

const SankoffKernels &selectSankoffKernels() { return getSankoffKernels(bestFitchIsa()); }

namespace {
// Tries each allowed state j against each state i of the node, reading column j of the cost table
// by stepping a whole padded row per i. The sums are made in double, so a 16-bit pair cannot wrap:
// 32000 + 1000 gives 33000, which is not below 32767, and the result stays at the infinity as if
// the pair were impossible.
template <class Cost>
double rootCost(const SankoffSet<Cost> &set, uint32_t c, const Cost *v, uint64_t allowed, double infinity) {
  const SankoffCharacter &ch = set.chars[c];
  const Cost *costs = set.costs + ch.costs;
  v += ch.vector;
  double best = infinity;
  for (uint32_t j = 0; j < ch.states; j++) {
    if (!(allowed >> j & 1)) continue;
    for (uint32_t i = 0; i < ch.states; i++) {
      double cost = static_cast<double>(costs[size_t(i) * ch.padded + j]), entry = static_cast<double>(v[i]);
      if (cost >= infinity || entry >= infinity) continue;
      if (cost + entry < best) best = cost + entry;
    }
  }
  return best;
}

// Adds cost times the character's weight.
template <class Cost> void addWeighted(const SankoffSet<Cost> &set, uint32_t c, double cost, FitchLength &length) {
  // Only one of the two fields grows per call. A 16-bit set with integer weights adds to scaled,
  // where a cost of 3 at weight 2 gives exactly 6; the cast loses nothing because such costs are
  // whole numbers. Float costs or real weights add to real instead. The weight array of the branch
  // taken must be present, as it is read without a null test.
  if (std::is_same_v<Cost, int16_t> && !set.weightsReal)
    length.scaled += static_cast<int64_t>(cost) * set.weights[c];
  else
    length.real += cost * set.realWeights[c];
}

template <class Cost>
void addRootCosts(const SankoffSet<Cost> &set, const uint64_t *rootStates, const Cost *root, double infinity,
                  FitchLength &length, double *charSteps) {
  for (uint32_t c = 0; c < set.count; c++) {
    // A zero word means no ancestor restricts this character, so it is passed over rather than
    // treated as impossible.
    if (!rootStates[c] || sankoffSkipsCharacter(set, c)) continue;
    const double cost = rootCost(set, c, root, rootStates[c], infinity);
    if (cost >= infinity) {
      // The mark goes into real even when this set's costs are gathered in scaled, so real has to
      // be looked at in both cases. The loop goes on, which lets the characters after this one
      // still reach charSteps; the impossible one adds nothing there.
      length.real = 1e37;
      continue;
    }
    if (charSteps) charSteps[c] += cost;
    addWeighted(set, c, cost, length);
  }
}

// Searches all pairs of a parent state i and a node state j for one overall winner per character,
// so an ambiguous parent is settled together with the node. Parent states form the outer loop:
// where opt does not decide a tie, the lowest i wins, then the lowest j.
template <class Cost>
void assignStates(const SankoffSet<Cost> &set, const Cost *v, const uint64_t *parentStates, bool tip, int opt,
                  double infinity, uint8_t *chosen, FitchLength &length) {
  for (uint32_t c = 0; c < set.count; c++) {
    const SankoffCharacter &ch = set.chars[c];
    const Cost *costs = set.costs + ch.costs, *entries = v + ch.vector;
    double bestTotal = infinity, bestCost = 0;
    uint8_t best = kSankoffNoState;
    for (uint32_t i = 0; i < ch.states; i++) {
      if (!(parentStates[c] >> i & 1)) continue;
      for (uint32_t j = 0; j < ch.states; j++) {
        const double entry = static_cast<double>(entries[j]), cost = static_cast<double>(costs[size_t(j) * ch.padded + i]);
        // For a tip the surviving entries are all 0, so the total is the change cost itself. Equal
        // totals then mean equal costs, opt cannot separate them and the first one found stays.
        if (entry >= infinity || cost >= infinity || (tip && entry != 0)) continue;
        const double total = entry + cost;
        // bestTotal starts at the infinity, and a finite 16-bit sum such as 32000 + 767 equals it
        // exactly. Without the test on best, that sum would count as a tie with a state not yet
        // chosen.
        const bool tie = best != kSankoffNoState && total == bestTotal;
        // With one parent state, v = {2, 0} and change costs 0 and 2, both totals are 2. State 0
        // is found first at cost 0; opt 0 then moves to state 1 because 2 > 0, while opt 1 and opt
        // 2 keep state 0.
        if (total < bestTotal || (tie && ((opt == 0 && cost > bestCost) || (opt == 1 && cost < bestCost)))) {
          bestTotal = total;
          bestCost = cost;
          // The number of states is itself a uint8_t, so j is at most 254 and cannot collide with
          // kSankoffNoState.
          best = static_cast<uint8_t>(j);
        }
      }
    }
    chosen[c] = best;
    // Only the change on this branch is charged. The entry, which stands for the subtree below,
    // helps to choose the state but is not added.
    if (best != kSankoffNoState && bestCost != 0) addWeighted(set, c, bestCost, length);
  }
}


// Unlike assignStates, this keeps a separate best total for each parent state and joins the
// results. nodeStates can therefore hold a state that is best under one parent state although its
// total is worse than the best under another.
template <class Cost>
void branchRange(const SankoffSet<Cost> &set, const Cost *v, const uint64_t *parentStates, bool tip, double infinity,
                 uint64_t *nodeStates, FitchLength &minimum, FitchLength &maximum) {
  for (uint32_t c = 0; c < set.count; c++) {
    const SankoffCharacter &ch = set.chars[c];
    const Cost *costs = set.costs + ch.costs, *entries = v + ch.vector;
    double least = infinity, most = 0;
    uint64_t states = 0;
    for (uint32_t i = 0; i < ch.states; i++) {
      if (!(parentStates[c] >> i & 1)) continue;
      double best = infinity, low = infinity, high = 0;
      uint64_t chosen = 0;
      for (uint32_t j = 0; j < ch.states; j++) {
        const double entry = static_cast<double>(entries[j]), cost = static_cast<double>(costs[size_t(j) * ch.padded + i]);
        if (entry >= infinity || cost >= infinity || (tip && entry != 0)) continue;
        const double total = entry + cost;
        // A strictly lower total discards the states gathered so far, and low and high with them,
        // since they described a worse total. Totals 5, 3, 3 with change costs 1, 0, 3 end with
        // states 1 and 2, low 0 and high 3; the cost of 1 from state 0 is gone.
        if (total < best) best = total, chosen = 0, low = infinity, high = 0;
        if (total > best) continue;
        chosen |= 1ull << j;
        low = std::min(low, cost);
        high = std::max(high, cost);
      }
      if (!chosen) continue;
      states |= chosen;
      least = std::min(least, low);
      most = std::max(most, high);
    }
    nodeStates[c] = states;
    addWeighted(set, c, least, minimum);
    // With no possible state, or a parentStates word of 0, maximum is left as it was while minimum
    // has just received the infinity, so minimum may end up the larger.
    if (states) addWeighted(set, c, most, maximum);
  }
}
} // namespace

double sankoffShortRootCost(const SankoffShortSet &set, uint32_t c, const int16_t *v, uint64_t allowed) {
  return rootCost(set, c, v, allowed, kSankoffShortInfinity);
}

// The limit is the float 1e37f widened to double, just as the entries are, so an impossible entry
// compares equal to it. The double literal 1e37 is a slightly different number and would not do
// here.
double sankoffFloatRootCost(const SankoffFloatSet &set, uint32_t c, const float *v, uint64_t allowed) {
  return rootCost(set, c, v, allowed, kSankoffFloatInfinity);
}

void addSankoffShortRootCosts(const SankoffShortSet &set, const uint64_t *rootStates, const int16_t *root,
                              FitchLength &length, double *charSteps) {
  addRootCosts(set, rootStates, root, kSankoffShortInfinity, length, charSteps);
}

void addSankoffFloatRootCosts(const SankoffFloatSet &set, const uint64_t *rootStates, const float *root,
                              FitchLength &length, double *charSteps) {
  addRootCosts(set, rootStates, root, kSankoffFloatInfinity, length, charSteps);
}

void assignSankoffShortStates(const SankoffShortSet &set, const int16_t *v, const uint64_t *parentStates, bool tip,
                              int opt, uint8_t *chosen, FitchLength &length) {
  assignStates(set, v, parentStates, tip, opt, kSankoffShortInfinity, chosen, length);
}

void assignSankoffFloatStates(const SankoffFloatSet &set, const float *v, const uint64_t *parentStates, bool tip,
                              int opt, uint8_t *chosen, FitchLength &length) {
  assignStates(set, v, parentStates, tip, opt, kSankoffFloatInfinity, chosen, length);
}

void addSankoffShortBranchRange(const SankoffShortSet &set, const int16_t *v, const uint64_t *parentStates, bool tip,
                                uint64_t *nodeStates, FitchLength &minimum, FitchLength &maximum) {
  branchRange(set, v, parentStates, tip, kSankoffShortInfinity, nodeStates, minimum, maximum);
}

void addSankoffFloatBranchRange(const SankoffFloatSet &set, const float *v, const uint64_t *parentStates, bool tip,
                                uint64_t *nodeStates, FitchLength &minimum, FitchLength &maximum) {
  branchRange(set, v, parentStates, tip, kSankoffFloatInfinity, nodeStates, minimum, maximum);
}

namespace {
// The two representations behind one interface: the set and the kernels of the class's own.
template <class Cost> const SankoffSet<Cost> &setOf(const SankoffRecordClass &cls);
// Dereferences without a test: Cost must match the set the class holds. The chain functions below
// ensure this by choosing the template argument from shortSet.
template <> const SankoffShortSet &setOf<int16_t>(const SankoffRecordClass &cls) { return *cls.shortSet; }
template <> const SankoffFloatSet &setOf<float>(const SankoffRecordClass &cls) { return *cls.floatSet; }

// Overloaded on the pointer type, so the templates below reach the kernel of their own
// representation without naming it.
int nodeOf(const SankoffRecordClass &cls, const int16_t *const *kids, uint32_t count, int16_t *dest,
           FitchLength &length, double *charSteps) {
  return cls.kernels->shortNode(*cls.shortSet, kids, count, dest, length, charSteps);
}
int nodeOf(const SankoffRecordClass &cls, const float *const *kids, uint32_t count, float *dest, FitchLength &length,
           double *charSteps) {
  return cls.kernels->floatNode(*cls.floatSet, kids, count, dest, length, charSteps);
}
// dest is a whole node area, not a single vector: the kernel writes at the character's own offset
// within it.
int pairOf(const SankoffRecordClass &cls, uint32_t c, const int16_t *a, const int16_t *b, int16_t *dest,
           double &least) {
  return cls.kernels->shortPair(*cls.shortSet, c, a, b, dest, least);
}
int pairOf(const SankoffRecordClass &cls, uint32_t c, const float *a, const float *b, float *dest, double &least) {
  return cls.kernels->floatPair(*cls.floatSet, c, a, b, dest, least);
}

// Scores the join as if a node were made from a and b, keeping only the value taken out by
// normalising. With a = {0, 2}, b = {1, 0} and every change costing 1, either joining state costs
// 1, so the character adds 1 times its weight. length is the caller's running total and is not
// reset here.
template <class Cost>
int connectRecords(const SankoffRecordClass &cls, const uint8_t *a8, const uint8_t *b8, FitchLength &length,
                   const FitchBound &bound, double *charSteps) {
  const SankoffSet<Cost> &set = setOf<Cost>(cls);
  const Cost *a = reinterpret_cast<const Cost *>(a8), *b = reinterpret_cast<const Cost *>(b8);
  // Only a place for the pair kernel to write, never read back; it has the size of a node area
  // because the kernel uses the character's offset.
  std::vector<Cost> joined(set.entries);
  // A bound of 1e37 or INT64_MAX stands for no limit, and the test after each character is then
  // left out.
  const bool bounded = bound.useReal ? bound.real < 1e37 : bound.scaled != INT64_MAX;
  for (uint32_t c = 0; c < set.count; c++) {
    const SankoffCharacter &ch = set.chars[c];
    bool shared = false;
    for (uint32_t j = 0; j < ch.states && !shared; j++) shared = a[ch.vector + j] == 0 && b[ch.vector + j] == 0;
    // Both ways out come before the pair kernel, so a character under the zero-weight switch
    // cannot make the length impossible either.
    if (shared || sankoffSkipsCharacter(set, c)) continue;
    double cost = 0;
    if (pairOf(cls, c, a, b, joined.data(), cost)) {
      length.real = 1e37;
      // Returns 0, the same as a finished sum, so the caller learns of this only from length.real.
      // The characters after c are not scored, and charSteps holds just those before it.
      return 0;
    }
    if (cost == 0) continue;
    if (charSteps) charSteps[c] += cost;
    addWeighted(set, c, cost, length);
    // Tested after each costly character, so a return of 1 leaves length and charSteps partly
    // summed: enough to reject the join, not to report its cost.
    if (bounded && fitchBoundExceeded(length, bound)) return 1;
  }
  return 0;
}

// The kernel needs a length to write to, so a null length is replaced by a local one that is
// thrown away. charSteps is dropped along with it, even when given.
template <class Cost>
int combineRecords(const SankoffRecordClass &cls, const uint8_t *const *records, uint32_t count, uint8_t *dest,
                   FitchLength *length, double *charSteps) {
  FitchLength unused;
  return nodeOf(cls, reinterpret_cast<const Cost *const *>(records), count, reinterpret_cast<Cost *>(dest),
                length ? *length : unused, length ? charSteps : nullptr);
}

// Recomputes only the flagged characters and leaves in changed just those whose vector in dest
// really differs, so the caller can stop following the others. No length is kept: the least values
// are discarded.
template <class Cost>
int updateRecords(const SankoffRecordClass &cls, const uint8_t *a8, const uint8_t *b8, uint8_t *dest8,
                  const uint8_t *other8, uint8_t *final8, uint64_t *changed) {
  const SankoffSet<Cost> &set = setOf<Cost>(cls);
  const Cost *a = reinterpret_cast<const Cost *>(a8), *b = reinterpret_cast<const Cost *>(b8);
  const Cost *other = reinterpret_cast<const Cost *>(other8);
  Cost *dest = reinterpret_cast<Cost *>(dest8), *final = reinterpret_cast<Cost *>(final8);
  std::vector<Cost> fresh(set.entries);
  int any = 0;
  for (uint32_t c = 0; c < set.count; c++) {
    // Character 70, for example, is bit 6 of word 1.
    uint64_t &word = changed[c / 64];
    const uint64_t bit = 1ull << (c % 64);
    if (!(word & bit)) continue;
    const SankoffCharacter &ch = set.chars[c];
    double least;
    pairOf(cls, c, a, b, fresh.data(), least);
    // The new vector is made in fresh because the old one in dest is still needed for this
    // comparison. Only the real states are compared and copied; the padding of dest and final
    // keeps what it held, so both must already be complete records.
    if (std::equal(fresh.begin() + ch.vector, fresh.begin() + ch.vector + ch.states, dest + ch.vector)) {
      word &= ~bit;
      continue;
    }
    std::copy(fresh.begin() + ch.vector, fresh.begin() + ch.vector + ch.states, dest + ch.vector);
    // Must follow the copy above, since it reads the new vector from dest. fresh is free for reuse
    // by then.
    pairOf(cls, c, dest, other, fresh.data(), least);
    std::copy(fresh.begin() + ch.vector, fresh.begin() + ch.vector + ch.states, final + ch.vector);
    any = 1;
  }
  return any;
}

// The two combinations pass no length because only the cost of attaching n is wanted. scratch1 is
// read while scratch2 is written, so they must be two separate areas of at least bytes() each.
template <class Cost>
int neighbourMoveRecords(const SankoffRecordClass &cls, const uint8_t *n, const uint8_t *s, const uint8_t *g,
                         const uint8_t *u, uint8_t *scratch1, uint8_t *scratch2, FitchLength &length,
                         const FitchBound &bound) {
  const uint8_t *first[2] = {s, g};
  combineRecords<Cost>(cls, first, 2, scratch1, nullptr, nullptr);
  const uint8_t *second[2] = {u, scratch1};
  combineRecords<Cost>(cls, second, 2, scratch2, nullptr, nullptr);
  return connectRecords<Cost>(cls, n, scratch2, length, bound, nullptr);
}

// This and the chain functions below take the float path whenever shortSet is null, so floatSet
// must then be given.
int chainConnectionLength(const SankoffRecordClass &cls, const uint8_t *a, const uint8_t *b, FitchLength &length,
                          const FitchBound &bound, double *charSteps) {
  return cls.shortSet ? connectRecords<int16_t>(cls, a, b, length, bound, charSteps)
                      : connectRecords<float>(cls, a, b, length, bound, charSteps);
}

int chainCombineNeighbours(const SankoffRecordClass &cls, const uint8_t *const *records, uint32_t count,
                           uint8_t *dest, FitchLength *length, double *charSteps) {
  return cls.shortSet ? combineRecords<int16_t>(cls, records, count, dest, length, charSteps)
                      : combineRecords<float>(cls, records, count, dest, length, charSteps);
}

int chainCombine(const SankoffRecordClass &cls, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                 FitchLength *length, double *charSteps) {
  const uint8_t *kids[2] = {a, b};
  return chainCombineNeighbours(cls, kids, 2, dest, length, charSteps);
}

int chainUpdateChanged(const SankoffRecordClass &cls, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                       const uint8_t *other, uint8_t *final, uint64_t *changed) {
  return cls.shortSet ? updateRecords<int16_t>(cls, a, b, dest, other, final, changed)
                      : updateRecords<float>(cls, a, b, dest, other, final, changed);
}

int chainNeighbourMoveLength(const SankoffRecordClass &cls, const uint8_t *n, const uint8_t *s, const uint8_t *g,
                             const uint8_t *u, uint8_t *scratch1, uint8_t *scratch2, FitchLength &length,
                             const FitchBound &bound) {
  return cls.shortSet ? neighbourMoveRecords<int16_t>(cls, n, s, g, u, scratch1, scratch2, length, bound)
                      : neighbourMoveRecords<float>(cls, n, s, g, u, scratch1, scratch2, length, bound);
}
} // namespace

// The initialisers are positional and must follow the field order of SankoffClassKernels, which
// differs from the order of the definitions above.
const SankoffClassKernels sankoffClassKernels{chainConnectionLength, chainCombine, chainUpdateChanged,
                                              chainCombineNeighbours, chainNeighbourMoveLength};
