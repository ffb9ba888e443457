// The scorer chain: building the class records from a layout and an instruction set's
// kernels, and the walks over the chain that are not on the hottest paths (those are inline
// in the header).
#include "parsimony/scorer_chain.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "parsimony/bandb_class.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/tree_length.h"

// The next pointers of other point into other's own array, so they cannot be copied as they are.
// The records are copied by value and the chain is then relinked by position. The self-assignment
// test matters because clearing first would lose the chain about to be read.
ScorerChain &ScorerChain::operator=(const ScorerChain &other) {
  if (this == &other) return *this;
  first = nullptr;
  ParsimonyClassMethods *last = nullptr;
  for (int i = 0; i < kClassCount; i++) {
    records[i] = other.records[i];
    records[i].next = nullptr;
  }
  // The links follow the other chain's order, onto this chain's own records.
  for (const ParsimonyClassMethods *m = other.first; m; m = m->next) {
    // The pointer difference is the record's class index. If the other chain links records 0 and
    // 2, this one links its own records 0 and 2, and the unlinked ones keep a null next.
    ParsimonyClassMethods *mine = &records[m - other.records];
    if (last)
      last->next = mine;
    else
      first = mine;
    last = mine;
  }
  firstOnRecords = other.firstOnRecords ? &records[other.firstOnRecords - other.records] : nullptr;
  return *this;
}

namespace {
// Appends record to the end of the chain.
void appendRecord(ScorerChain &chain, ParsimonyClassMethods &record, uint32_t units) {
  // The caller must have filled the slots and set onRecords already, since onRecords is read
  // below.
  record.unitCount = units;
  record.enabled = 1;
  record.next = nullptr;
  ParsimonyClassMethods *last = nullptr;
  for (const ParsimonyClassMethods *m = chain.first; m; m = m->next) last = &chain.records[m - chain.records];
  if (last)
    last->next = &record;
  else
    chain.first = &record;
  // Only the first record class sets this mark. Walks over node vectors stop at it, so every
  // vector class has to be appended before any record class or those walks would miss it.
  if (record.onRecords && !chain.firstOnRecords) chain.firstOnRecords = &record;
}
} // namespace

void buildScorerChain(ScorerChain &chain, const FitchLayout &layout, const FitchKernels &kernels, bool bandbKernels) {
  // Starting from an empty chain lets the same object be rebuilt for another layout without old
  // links or an old end mark.
  chain = ScorerChain();
  if (layout.binaryUnits) {
    chain.records[0].slots = kernels.binary;
    if (bandbKernels && layout.bandb && layout.bandb->patternCount > 0) {
      // The patterns' planes combine as binary columns do; their counting (weights summed per
      // run of equal weights) differs, and each view also carries the patterns changed once
      // and twice below it.
      const BandbChainKernels &bandb = selectBandbKernels();
      chain.records[0].slots.connectionSteps = bandb.connectionSteps;
      chain.records[0].slots.downpass = bandb.downpass;
      chain.records[0].slots.downpassOnly = bandb.downpassOnly;
      chain.records[0].slots.update = bandb.update;
    }
    appendRecord(chain, chain.records[0], layout.binaryUnits);
  }
  if (layout.multistateUnits) {
    chain.records[1].slots = kernels.multistate;
    appendRecord(chain, chain.records[1], layout.multistateUnits);
  }
}

void buildScorerChain(ScorerChain &chain, const FitchLayout &layout, const FitchKernels &kernels,
                      const SankoffShortSet *shortSet, const SankoffFloatSet *floatSet, const SankoffKernels &sankoff) {
  // The vector classes go in first, which puts the end mark of the node vector walks behind them.
  // The branch-and-bound kernels stay off here through the default argument.
  buildScorerChain(chain, layout, kernels);
  // These hold the addresses of the sets and of the kernels, so both must outlive the chain.
  const SankoffRecordClass classes[2] = {{shortSet, nullptr, &sankoff}, {nullptr, floatSet, &sankoff}};
  for (int k = 0; k < 2; k++) {
    if (!classes[k].count()) continue;
    // The place is fixed by class, 2 for the 16-bit set and 3 for the float set, even when only
    // one of them has characters. Block offsets and update masks are indexed by this place.
    ParsimonyClassMethods &record = chain.records[2 + k];
    record.recordSlots = sankoffClassKernels;
    record.records = classes[k];
    record.onRecords = true;
    appendRecord(chain, record, classes[k].count());
  }
}

void buildScorerChain(DataSet *ds) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return;
  const StepmatrixBlock &sm = pd->stepmatrix;
  // The chain's stepmatrix records hold the symmetric characters; the asymmetric ones are
  // directed and scored beside the irreversible and Dollo characters.
  buildScorerChain(pd->chain, pd->layout, selectFitchKernels(), sm.present ? &sm.shortSymmetric.set : nullptr,
                   sm.present ? &sm.floatSymmetric.set : nullptr, selectSankoffKernels());
}

double connectionLength(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *a, const uint8_t *b) {
  FitchLength length;
  addConnectionLength(chain, layout, a, b, length, FitchBound{});
  return fitchLengthValue(layout, length);
}

// Works in two passes. Child index -1 builds the node's set in dest without counting, and then
// each index k counts the steps of child k against that finished set.
int multifurcationAllClasses(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *const *children,
                             uint32_t count, uint8_t *dest, FitchLength &length, FitchChangesVisitor onChanges,
                             void *context, const ChainConstraintStep *constraint) {
  for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next)
    if (m->enabled) m->slots.multifurcation(layout, children, count, dest, -1, length, nullptr);
  // Each child's steps class by class, so that a visitor sees all of a child's changes at once.
  std::vector<uint8_t> changes(layout.nodeBytes());
  for (uint32_t k = 0; k < count; k++) {
    // One buffer serves all children, so it is cleared to keep an earlier child's bits out of this
    // child's mask.
    std::fill(changes.begin(), changes.end(), 0);
    for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next)
      if (m->enabled)
        m->slots.multifurcation(layout, children, count, dest, static_cast<int32_t>(k), length, changes.data());
    // The visitor must use the mask before it returns, because the next child overwrites it.
    if (onChanges) onChanges(changes.data(), context);
  }
  if (constraint)
    return constraint->combine(constraint->context, constraint->children, constraint->count, constraint->dest);
  return 1;
}

void recomputeFinalFromChildren(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *const *neighbours,
                                uint32_t count, uint8_t *final) {
  // The kernels need a length to refer to, but the child index -1 adds nothing that is wanted
  // here.
  FitchLength unused;
  for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next)
    if (m->enabled) m->slots.multifurcation(layout, neighbours, count, final, -1, unused, nullptr);
}

int updateAllClasses(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *a, const uint8_t *b,
                     uint8_t *dest, const uint8_t *other, uint8_t *final, uint64_t *strideMask) {
  // The results are gathered with |=, so every class is updated even after an earlier one has
  // reported a change. Stopping early would leave the later classes' sets stale.
  int changed = 0;
  for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next)
    if (m->enabled) changed |= m->slots.update(layout, a, b, dest, other, final, strideMask);
  return changed;
}

int neighbourMoveAllClasses(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *n, const uint8_t *s,
                            const uint8_t *g, const uint8_t *u, FitchLength &length, const FitchBound &bound) {
  for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next)
    if (m->enabled && m->slots.neighbourMoveLength(layout, n, s, g, u, length, bound)) return 1;
  return 0;
}

namespace {
// The bound test of fitchBoundExceeded, here where the per-node loop can inline it.
inline bool exceeds(const FitchLength &length, const FitchBound &bound) {
  // A length equal to the bound is kept: with a scaled bound of 12, 12 goes on and 13 stops.
  if (!bound.useReal) return length.scaled > bound.scaled;
  return static_cast<double>(length.scaled) + length.real - bound.real > bound.tolerance;
}
} // namespace

int chainTreeLength(const ScorerChain &chain, const FitchLayout &layout, const FitchTree &tree, const uint8_t *tips,
                    uint8_t *internal, FitchLength &length, const FitchBound &bound) {
  const size_t nb = layout.nodeBytes();
  // Nodes below tipCount are tips and the rest are internal nodes in postorder. With 5 tips, node
  // 3 is the tip vector 3 and node 7 is the internal vector 2. Postorder guarantees that a child's
  // set is written before its parent reads it.
  auto vec = [&](uint32_t n) -> const uint8_t * {
    return n < tree.tipCount ? tips + size_t(n) * nb : internal + size_t(n - tree.tipCount) * nb;
  };
  // The downpass slots of the chain, looked up once for all nodes.
  decltype(FitchClassKernels::downpass) downpass[ScorerChain::kClassCount];
  int classes = 0;
  for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next)
    if (m->enabled) downpass[classes++] = m->slots.downpass;
  std::vector<const uint8_t *> kids;
  for (uint32_t i = 0; i < tree.internalCount; i++) {
    uint8_t *dest = internal + size_t(i) * nb;
    // Without childStart the tree is binary and node i has the children at 2i and 2i+1. With it,
    // the children of node i run from childStart[i] up to childStart[i + 1]: starts of 0, 2, 5
    // give node 1 three children from position 2.
    const uint32_t first = tree.childStart ? tree.childStart[i] : 2 * i;
    const uint32_t count = tree.childStart ? tree.childStart[i + 1] - first : 2;
    if (count == 2) {
      const uint8_t *a = vec(tree.children[first]), *b = vec(tree.children[first + 1]);
      for (int c = 0; c < classes; c++) downpass[c](layout, a, b, dest, length, nullptr);
    } else {
      kids.clear();
      for (uint32_t c = first; c < first + count; c++) kids.push_back(vec(tree.children[c]));
      multifurcationAllClasses(chain, layout, kids.data(), count, dest, length);
    }
    // The bound is tested once per node, after all classes. On an early return the sets of the
    // later internal nodes have not been computed, so internal must not be used as a full pass.
    if (exceeds(length, bound)) return 1;
  }
  return 0;
}

int chainRecordTreeLength(const ParsimonyClassMethods &record, const FitchTree &tree, const uint8_t *tips,
                          uint8_t *internal, FitchLength &length, double *charSteps) {
  const size_t bytes = record.records.bytes();
  auto vec = [&](uint32_t n) -> const uint8_t * {
    return n < tree.tipCount ? tips + bytes * n : internal + bytes * (n - tree.tipCount);
  };
  // An overflow is remembered rather than returned at once, so all internal records are still
  // written. The caller has to check the result before using the length.
  int overflow = 0;
  std::vector<const uint8_t *> kids;
  for (uint32_t i = 0; i < tree.internalCount; i++) {
    const uint32_t first = tree.childStart ? tree.childStart[i] : 2 * i;
    const uint32_t count = tree.childStart ? tree.childStart[i + 1] - first : 2;
    uint8_t *dest = internal + bytes * i;
    if (count == 2) {
      overflow |= record.recordSlots.combine(record.records, vec(tree.children[first]), vec(tree.children[first + 1]),
                                             dest, &length, charSteps);
    } else {
      kids.clear();
      for (uint32_t c = first; c < first + count; c++) kids.push_back(vec(tree.children[c]));
      overflow |= record.recordSlots.combineNeighbours(record.records, kids.data(), count, dest, &length, charSteps);
    }
  }
  return overflow;
}

// ---- Per-character scoring

namespace {
// Calls visit(representative) for every owned bit set in a change mask.
template <typename Visit> inline void forEachOwnedChange(const CharacterScoring &sc, const uint8_t *changes, Visit visit) {
  // Only words with some owned bit are read. A representative owning several bits is visited once
  // for each bit that is set, so each bit counts as one step.
  for (uint32_t w : sc.maskWords) {
    uint64_t word;
    std::memcpy(&word, changes + size_t(w) * 8, 8);
    while (word) {
      const uint32_t owner = sc.bitOwner[size_t(w) * 64 + static_cast<uint32_t>(std::countr_zero(word))];
      // Clears the lowest set bit, the one just looked up: binary 1100 becomes 1000. The loop thus
      // runs once per set bit.
      word &= word - 1;
      if (owner != UINT32_MAX) visit(owner);
    }
  }
}

inline float lengthOfSteps(const CharacterScoring &sc, uint32_t r, int32_t steps) {
  return characterLengthOf(static_cast<uint32_t>(steps), sc.stepCost[r], 0, sc.within[r]);
}

// Representative r's unit term at the given steps, from its table when the steps are few.
inline double unitTermAt(const CharacterScoring &sc, uint32_t r, int32_t steps) {
  // The unsigned comparison also keeps a negative count out of the table. With slot 3, 5 steps
  // read entry 3 x 32 + 5 = 101. Representatives of weight 0 have no slot, so callers must skip
  // them first.
  if (static_cast<uint32_t>(steps) < CharacterScoring::kTermSteps)
    return sc.unitTerms[size_t(sc.termSlot[r]) * CharacterScoring::kTermSteps + static_cast<uint32_t>(steps)];
  return criterionUnitTerm(sc.repMinimum[r], lengthOfSteps(sc, r, steps), sc.threshold);
}
} // namespace

// Later parts read what earlier ones filled: the term table needs the step costs, the steps within
// taxa, the weights and the least lengths. The scoring keeps pointers to the data set and its
// prepared data, so both must outlive it. Without prepared data it returns before changing
// anything.
bool buildCharacterScoring(const DataSet *ds, CharacterScoring &sc) {
  const ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return false;
  const FitchLayout &L = pd->layout;
  sc.dataSet = ds;
  sc.pd = pd;
  sc.threshold = parsimonyOptions.threshold != 0;
  sc.scale = criterionScoreScale(sc.threshold);
  sc.bitOwner.assign(L.nodeBytes() * 8, UINT32_MAX);
  sc.stepCost.assign(pd->charCount, 1.0);
  sc.within.assign(pd->charCount, 0.0f);
  for (uint32_t c = 0; c < pd->charCount; c++) {
    const PackedCharacter &pc = pd->chars[c];
    // Duplicate columns are passed over because their steps are counted on the representative's
    // bits alone.
    if (pc.representative != c || pc.width == 0) continue;
    sc.within[c] = pd->lengthWithinPolymorphicTaxa[c];
    if (pc.cls == kClassBinary) {
      sc.stepCost[c] = getTwoStateStepCost(ds, c);
      // Each of the character's binary columns has its own bit, all with the same owner, so one
      // join can add up to width steps.
      for (uint32_t k = 0; k < pc.width; k++) sc.bitOwner[fitchBinaryBit(pc.bitOffset + k, 0)] = c;
    } else if (pc.cls == kClassMultistate) {
      // A multistate field reports a change in a single bit, so a join adds at most one step to it
      // whatever its width.
      sc.bitOwner[fitchMultistateBit(L, fitchWidthGroup(pc.width), pc.bitOffset)] = c;
    }
  }
  sc.maskWords.clear();
  for (size_t w = 0; w < sc.bitOwner.size() / 64; w++)
    for (size_t b = 0; b < 64; b++)
      if (sc.bitOwner[w * 64 + b] != UINT32_MAX) {
        // One owned bit is enough to list the word, and the break keeps it from being listed
        // twice.
        sc.maskWords.push_back(static_cast<uint32_t>(w));
        break;
      }
  // Identical columns share a representative, its steps and its least length: their weights
  // add up.
  sc.repWeight.assign(pd->charCount, 0.0);
  sc.repMinimum.assign(pd->charCount, 0);
  for (uint32_t c = 0; c < pd->charCount; c++) {
    const uint32_t r = pd->chars[c].representative;
    if (r == kNotPacked) continue;
    // Two identical columns with weights 2 and 3 give their representative a weight of 5, so a
    // join rescores them once.
    sc.repWeight[r] += criterionCharacterWeight(ds, pd, c, sc.threshold);
    // The least length stays 0 for a character beyond the end of rangeMinimum.
    if (r == c && c < pd->rangeMinimum.size()) sc.repMinimum[r] = static_cast<int64_t>(pd->rangeMinimum[r]);
  }
  sc.multiBit.assign(pd->charCount, 0);
  for (uint32_t c = 0; c < pd->charCount; c++)
    if (pd->chars[c].representative == c && pd->chars[c].cls == kClassBinary && pd->chars[c].width > 1)
      sc.multiBit[c] = 1;
  sc.termSlot.assign(pd->charCount, UINT32_MAX);
  sc.unitTerms.clear();
  for (uint32_t r = 0; r < pd->charCount; r++) {
    if (sc.repWeight[r] == 0) continue;
    // The slot is the number of full rows already stored: with 64 terms in the table, the next
    // representative gets slot 2.
    sc.termSlot[r] = static_cast<uint32_t>(sc.unitTerms.size() / CharacterScoring::kTermSteps);
    for (uint32_t k = 0; k < CharacterScoring::kTermSteps; k++)
      sc.unitTerms.push_back(
          criterionUnitTerm(sc.repMinimum[r], lengthOfSteps(sc, r, static_cast<int32_t>(k)), sc.threshold));
  }
  // characterTermChange relies on pending being all zero and touched being empty on entry, and
  // restores both before it returns.
  sc.pending.assign(pd->charCount, 0);
  sc.touched.clear();
  return true;
}


void adjustCharacterLengths(const CharacterScoring &sc, const uint8_t *changes, int32_t *partial, int sign) {
  forEachOwnedChange(sc, changes, [&](uint32_t r) { partial[r] += sign; });
}

// Runs over characters, not representatives: each duplicate reads its representative's steps and
// adds a term of its own. Characters that are not packed enter with length 0. The result lacks the
// factor sc.scale, which scoreCharacterChanges applies.
double characterTermSum(const CharacterScoring &sc, const int32_t *partial) {
  const ParsimonyData *pd = sc.pd;
  double sum = 0;
  for (uint32_t c = 0; c < pd->charCount; c++) {
    const uint32_t r = pd->chars[c].representative;
    const float length = r == kNotPacked ? 0.0f : lengthOfSteps(sc, r, partial[r]);
    sum += criterionCharacterTerm(sc.dataSet, pd, c, length, sc.threshold);
  }
  return sum;
}

double characterTermChange(CharacterScoring &sc, const int32_t *partial, const uint8_t *changes, int sign,
                           double limit) {
  // A representative of one bit is rescored at once, the others once all their bits are
  // counted. Every term grows with the steps, so the sum may stop as soon as it passes limit.
  double delta = 0;
  auto rescore = [&](uint32_t r, int32_t steps) {
    // The terms need not be linear in the steps, so a character's steps have to be applied
    // together. Two steps on top of 4 cost term(6) - term(4), not twice term(5) - term(4).
    delta += sc.repWeight[r] * (unitTermAt(sc, r, partial[r] + steps) - unitTermAt(sc, r, partial[r]));
  };
  // The limit is checked between words, so a word that has been started is always finished.
  for (size_t i = 0; i < sc.maskWords.size() && delta <= limit; i++) {
    const uint32_t w = sc.maskWords[i];
    uint64_t word;
    std::memcpy(&word, changes + size_t(w) * 8, 8);
    while (word) {
      const uint32_t r = sc.bitOwner[size_t(w) * 64 + static_cast<uint32_t>(std::countr_zero(word))];
      word &= word - 1;
      // Skipping weight 0 also keeps unitTermAt from using the missing table slot of such a
      // representative.
      if (r == UINT32_MAX || sc.repWeight[r] == 0) continue;
      if (!sc.multiBit[r]) {
        rescore(r, sign);
        continue;
      }
      // Within one call pending moves in one direction only, so it is 0 just at the first bit and
      // the representative is listed once.
      if (sc.pending[r] == 0) sc.touched.push_back(r);
      sc.pending[r] += sign;
    }
  }
  // The loop runs to the end even when the limit has been passed, because every pending count must
  // be back at 0 for the next call.
  for (uint32_t r : sc.touched) {
    if (delta <= limit) rescore(r, sc.pending[r]);
    sc.pending[r] = 0;
  }
  sc.touched.clear();
  return delta;
}

double scoreCharacterChanges(CharacterScoring &sc, const int32_t *partial, double termSum, const uint8_t *changes,
                             double bound) {
  // The sum stops only once it is clearly above the bound: a limit that rounding puts just
  // below zero (bound and termSum the same score) would otherwise stop it before any term and
  // return the bound itself for a tree that scores worse.
  const double limit = bound < 1e300 ? bound / sc.scale - termSum + 1e-7 : 1e300;
  // The limit is in unscaled terms, as termSum is. With scale 1, a bound of 20 and a termSum of
  // 18.5, the join may add about 1.5 before the sum stops.
  return sc.scale * (termSum + characterTermChange(sc, partial, changes, 1, limit));
}

double scoreConnectionByCharacter(const ScorerChain &chain, const FitchLayout &layout, const uint8_t *a,
                                  const uint8_t *b, uint8_t *changes, CharacterScoring *scoring,
                                  const int32_t *partial, double termSum, double bound) {
  // Bits left from an earlier join would be counted as changes of this one.
  std::memset(changes, 0, layout.nodeBytes());
  FitchLength unused;
  for (const ParsimonyClassMethods *m = chain.first, *end = chain.firstOnRecords; m != end; m = m->next)
    if (m->enabled) m->slots.connectionSteps(layout, a, b, unused, FitchBound{}, changes, nullptr);
  // Without scoring or partial lengths the caller wants only the masks, which are complete at this
  // point.
  if (!scoring || !partial) return 0;
  return scoreCharacterChanges(*scoring, partial, termSum, changes, bound);
}

// ---------------------------------------------------------------- node blocks

namespace {
// Rounds up to a whole number of alignment units. If the unit were 64, 65 bytes would take 128,
// while 0 stays 0.
size_t alignedBytes(size_t n) { return (n + kFitchAlignment - 1) / kFitchAlignment * kFitchAlignment; }

// A 16-bit overflow, or a record no state can produce, leaves no valid length.
void markInvalid(FitchLength *length) {
  // The value is set, not added, and tested later as "not below 1e37", so costs added afterwards
  // cannot make the length look valid again.
  if (length) length->real = 1e37;
}

// The bound test of lengths with a record class: float stepmatrix costs add to the real
// part, which a bound of integer weights (scaled) does not see by itself. The scaled bound
// is the true one rounded down, so only a length beyond the next scaled step is surely
// above it; callers that hold the true bound test the rest.
bool recordLengthExceeds(const FitchLayout &layout, const FitchLength &length, const FitchBound &bound) {
  if (fitchBoundExceeded(length, bound)) return true;
  // A bound with useReal has already been compared with the real part, and with no real part the
  // scaled test was complete. INT64_MAX means no bound and must leave here, since adding 1 to it
  // below would overflow.
  if (bound.useReal || bound.scaled == INT64_MAX || length.real == 0) return false;
  const double scale = static_cast<double>(std::max<int64_t>(layout.binaryWeights.scale, 1));
  // With scale 1 and a scaled bound of 10 the limit is 11: a length of 10.6 is passed on to the
  // caller, and 11.2 is above the bound.
  return fitchLengthValue(layout, length) - static_cast<double>(bound.scaled + 1) / scale > 1e-9;
}
} // namespace

// Each part starts on an aligned offset. If the alignment were 64, a node vector of 100 bytes and
// records of 40 and 70 bytes would give offsets 128 and 192 and a block of 320 bytes. Every block
// handed to the walks below must come from the same plan.
ChainNodeBlock planChainNodeBlock(const ScorerChain &chain, const FitchLayout &layout) {
  ChainNodeBlock block;
  size_t at = alignedBytes(layout.nodeBytes());
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->onRecords) continue;
    block.recordOffset[m - chain.records] = at;
    at += alignedBytes(m->records.bytes());
  }
  // A chain with nothing to store still gets a block of nonzero size.
  block.bytes = at ? at : kFitchAlignment;
  return block;
}

int downpassNodeBlocks(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                       const uint8_t *a, const uint8_t *b, uint8_t *dest, FitchLength *length,
                       const ChainConstraintStep *constraint) {
  // The constraint is not passed on here, so that it is combined just once, after the record
  // classes.
  downpassAllClasses(chain, layout, a, b, dest, length);
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->enabled || !m->onRecords) continue;
    const size_t at = block.recordOffset[m - chain.records];
    // The combine kernel is always given a length, so a caller that wants only the records gets
    // this throwaway one.
    FitchLength unused;
    if (m->recordSlots.combine(m->records, a + at, b + at, dest + at, length ? length : &unused, nullptr))
      markInvalid(length);
  }
  if (constraint)
    return constraint->combine(constraint->context, constraint->children, constraint->count, constraint->dest);
  return 1;
}

void multifurcationNodeBlocks(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                              const uint8_t *const *children, uint32_t count, uint8_t *dest, FitchLength &length) {
  multifurcationAllClasses(chain, layout, children, count, dest, length);
  std::vector<const uint8_t *> records(count);
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->enabled || !m->onRecords) continue;
    const size_t at = block.recordOffset[m - chain.records];
    // The kernel takes pointers to the children's records of this class, so they are set anew for
    // each class's offset.
    for (uint32_t k = 0; k < count; k++) records[k] = children[k] + at;
    if (m->recordSlots.combineNeighbours(m->records, records.data(), count, dest + at, &length, nullptr))
      markInvalid(&length);
  }
}

int addNodeBlockConnectionLength(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                                 const uint8_t *a, const uint8_t *b, FitchLength &length, const FitchBound &bound) {
  if (addConnectionLength(chain, layout, a, b, length, bound)) return 1;
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->enabled || !m->onRecords) continue;
    const size_t at = block.recordOffset[m - chain.records];
    if (m->recordSlots.connectionLength(m->records, a + at, b + at, length, bound, nullptr)) return 1;
    // An impossible join ends the count with 0, not 1, so the caller must look at the length as
    // well as the result. The negated comparison also catches a NaN.
    if (!(length.real < 1e37)) return 0;
    if (recordLengthExceeds(layout, length, bound)) return 1;
  }
  return 0;
}

void flagAllChainUnits(const ScorerChain &chain, const FitchLayout &layout, ChainUpdateMasks &masks) {
  auto flagAll = [](std::vector<uint64_t> &mask, uint32_t bits) {
    mask.assign((bits + 63) / 64, ~0ull);
    // Only the bits in use are set in the last word: 70 bits take two words, the second holding 63
    // for its 6 bits. A multiple of 64 keeps its full last word.
    if (bits % 64) mask.back() = (1ull << (bits % 64)) - 1;
  };
  flagAll(masks.strides, fitchStrideCount(layout));
  // An empty mask tells updateNodeBlocks to skip the class, so classes outside the chain must not
  // keep flags from an earlier use.
  for (int k = 0; k < ScorerChain::kClassCount; k++) masks.records[k].clear();
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next)
    if (m->onRecords) flagAll(masks.records[m - chain.records], m->records.count());
}

int updateNodeBlocks(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                     const uint8_t *a, const uint8_t *b, uint8_t *dest, const uint8_t *other, uint8_t *final,
                     ChainUpdateMasks &masks) {
  // The kernels clear flags in masks, so a following call with the same masks handles only what is
  // still flagged. Flags have to be set again before an unrelated update.
  int changed =
      masks.strides.empty() ? 0 : updateAllClasses(chain, layout, a, b, dest, other, final, masks.strides.data());
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    std::vector<uint64_t> &flags = masks.records[m - chain.records];
    if (!m->enabled || !m->onRecords || flags.empty()) continue;
    const size_t at = block.recordOffset[m - chain.records];
    changed |=
        m->recordSlots.updateChanged(m->records, a + at, b + at, dest + at, other + at, final + at, flags.data());
  }
  return changed;
}

int neighbourMoveNodeBlocks(const ScorerChain &chain, const FitchLayout &layout, const ChainNodeBlock &block,
                            const uint8_t *n, const uint8_t *s, const uint8_t *g, const uint8_t *u, uint8_t *scratch,
                            FitchLength &length, const FitchBound &bound) {
  if (neighbourMoveAllClasses(chain, layout, n, s, g, u, length, bound)) return 1;
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->enabled || !m->onRecords) continue;
    const size_t at = block.recordOffset[m - chain.records];
    // The two scratch records lie at the same offset in two consecutive blocks, so scratch needs 2
    // x block.bytes.
    if (m->recordSlots.neighbourMoveLength(m->records, n + at, s + at, g + at, u + at, scratch + at,
                                           scratch + block.bytes + at, length, bound))
      return 1;
    if (!(length.real < 1e37)) return 0;
    if (recordLengthExceeds(layout, length, bound)) return 1;
  }
  return 0;
}

// Writes only the record parts; the node vector at the start of the block is left as it was.
void makeChainAncestorRecords(const ParsimonyData *pd, const ScorerChain &chain, const ChainNodeBlock &block,
                              uint8_t *ancestorBlock) {
  const StepmatrixBlock &sm = pd->stepmatrix;
  auto fill = [&](const auto &set, const std::vector<uint64_t> &ancestorStates, uint32_t first, auto *record,
                  auto infinity) {
    // Everything starts as infinite, and the allowed states are then set to 0. With state bits
    // 0101 and four states, entries 0 and 2 cost nothing while 1 and 3 stay infinite.
    std::fill_n(record, set.entries, infinity);
    for (uint32_t c = 0; c < set.count; c++) {
      const SankoffCharacter &ch = set.chars[c];
      // A character beyond the end of the list gets 0, which the test below treats as no ancestor,
      // so all its states are free.
      const uint64_t states = first + c < ancestorStates.size() ? ancestorStates[first + c] : 0;
      for (uint32_t i = 0; i < ch.states; i++)
        if (!states || (states >> i & 1)) record[ch.vector + i] = 0;
    }
  };
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->onRecords) continue;
    uint8_t *record = ancestorBlock + block.recordOffset[m - chain.records];
    // The class is recognised by the address of its set, so the chain must have been built from
    // this prepared data's own sets. The record of any other set is not written.
    if (m->records.shortSet == &sm.shortSymmetric.set)
      fill(sm.shortSymmetric.set, sm.shortAncestorStates, sm.shortSymmetric.first, reinterpret_cast<int16_t *>(record),
           kSankoffShortInfinity);
    else if (m->records.floatSet == &sm.floatSymmetric.set)
      fill(sm.floatSymmetric.set, sm.floatAncestorStates, sm.floatSymmetric.first, reinterpret_cast<float *>(record),
           kSankoffFloatInfinity);
  }
}
