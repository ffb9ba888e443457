// The scorer chain: which classes it links, in what order, and that every walk over it
// gives, on every instruction-set path, exactly the sets, masks, lengths and bound decisions
// of the fused kernels it replaces (random data of either class alone, both, or none); and
// the stepmatrix classes, linked last, whose slots work on node records of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "fitch_kernel_cases.h"
#include "sankoff_kernel_cases.h"
#include "parsimony/scorer_chain.h"

namespace {

using namespace fitch_test_cases;

std::vector<const ParsimonyClassMethods *> recordsOf(const ScorerChain &chain) {
  std::vector<const ParsimonyClassMethods *> out;
  for (const ParsimonyClassMethods *m = chain.first; m; m = m->next) out.push_back(m);
  return out;
}

TEST(ScorerChain, LinksTheClassesThatHaveUnitsInOrder) {
  struct Case {
    uint32_t binaryUnits, multistateUnits;
    size_t length;
  };
  const Case cases[] = {{0, 0, 0}, {4, 0, 1}, {0, 6, 1}, {2, 2, 2}};
  const FitchKernels &k = selectFitchKernels();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.binaryUnits << " binary, " << c.multistateUnits << " multistate units");
    FitchLayout L;
    L.binaryUnits = c.binaryUnits;
    L.groupUnits[0] = L.multistateUnits = c.multistateUnits;
    ScorerChain chain;
    buildScorerChain(chain, L, k);
    auto records = recordsOf(chain);
    ASSERT_EQ(records.size(), c.length);
    size_t i = 0;
    if (c.binaryUnits) {
      EXPECT_EQ(records[i]->slots.connectionSteps, k.binary.connectionSteps);
      EXPECT_EQ(records[i]->slots.downpass, k.binary.downpass);
      EXPECT_EQ(records[i]->unitCount, c.binaryUnits);
      EXPECT_EQ(records[i++]->enabled, 1u);
    }
    if (c.multistateUnits) {
      EXPECT_EQ(records[i]->slots.neighbourMoveLength, k.multistate.neighbourMoveLength);
      EXPECT_EQ(records[i]->unitCount, c.multistateUnits);
      EXPECT_EQ(records[i++]->enabled, 1u);
    }
    // A copy walks its own records, in the same order, and outlives the original.
    auto copy = std::make_unique<ScorerChain>(chain);
    ScorerChain assigned;
    assigned = *copy;
    copy.reset();
    auto again = recordsOf(assigned);
    ASSERT_EQ(again.size(), records.size());
    for (size_t j = 0; j < again.size(); j++) {
      EXPECT_GE(again[j], &assigned.records[0]);
      EXPECT_LE(again[j], &assigned.records[ScorerChain::kClassCount - 1]);
      EXPECT_EQ(again[j]->unitCount, records[j]->unitCount);
    }
  }
}

void expectSameLength(const FitchLength &a, const FitchLength &b) {
  EXPECT_EQ(a.scaled, b.scaled);
  EXPECT_EQ(a.real, b.real);
}

// Collects the change masks a multifurcation hands out, child by child.
void keepChanges(const uint8_t *changes, void *context) {
  auto *out = static_cast<std::pair<size_t, std::vector<uint8_t>> *>(context);
  out->second.insert(out->second.end(), changes, changes + out->first);
}

struct ChainLayoutCase {
  uint32_t binaryUnits;
  uint32_t groups[kFitchWidthCount];
  int weightKind;
};

TEST(ScorerChain, EveryWalkMatchesTheFusedKernels) {
  const ChainLayoutCase cases[] = {
      {2, {0, 0, 0, 0, 0}, 0}, {0, {2, 2, 0, 2, 0}, 1}, {2, {2, 0, 2, 0, 2}, 3},
      {4, {2, 2, 0, 0, 0}, 4}, {0, {0, 0, 0, 0, 0}, 0}, {2, {4, 0, 0, 0, 0}, 2},
  };
  std::mt19937_64 rng(20261213);
  for (const ChainLayoutCase &c : cases)
    for (FitchIsa isa : supportedPaths()) {
      SCOPED_TRACE(testing::Message() << fitchIsaName(isa) << ", " << c.binaryUnits << " binary units, weights "
                                      << c.weightKind);
      RandomCase rc;
      makeCase(rc, rng, 9, c.binaryUnits, c.groups, c.weightKind);
      const FitchLayout &L = rc.L;
      const size_t nb = L.nodeBytes();
      const FitchKernels &k = getFitchKernels(isa);
      ScorerChain chain;
      buildScorerChain(chain, L, k);
      auto tip = [&](uint32_t t) { return rc.tips.data() + size_t(t) * nb; };
      FitchBuffer want, got, wantChanges, gotChanges, wantFinal, gotFinal;
      for (FitchBuffer *b : {&want, &got, &wantChanges, &gotChanges, &wantFinal, &gotFinal}) b->allocate(nb + 1);
      auto same = [&](const FitchBuffer &a, const FitchBuffer &b) { return std::memcmp(a.data(), b.data(), nb) == 0; };

      // Downpass, with and without counting.
      FitchLength fused, walked;
      k.combine(L, tip(0), tip(1), want.data(), fused, wantChanges.data());
      downpassAllClasses(chain, L, tip(0), tip(1), got.data(), &walked, gotChanges.data());
      expectSameLength(walked, fused);
      EXPECT_TRUE(same(got, want));
      EXPECT_TRUE(same(gotChanges, wantChanges));
      std::memset(got.data(), 0, nb);
      downpassAllClasses(chain, L, tip(2), tip(3), got.data(), nullptr);
      k.combineOnly(L, tip(2), tip(3), want.data());
      EXPECT_TRUE(same(got, want));

      // Connections: no bound, the length itself (passes), anything shorter (stops), with
      // the lengths reached when stopping.
      FitchLength full;
      k.connect(L, want.data(), tip(4), full, FitchBound{}, wantChanges.data());
      EXPECT_EQ(connectionLength(chain, L, want.data(), tip(4)), fitchLengthValue(L, full));
      FitchLength all;
      addConnectionLength(chain, L, want.data(), tip(4), all, FitchBound{}, gotChanges.data());
      EXPECT_TRUE(same(gotChanges, wantChanges));
      const double total = fitchLengthValue(L, full);
      for (double bound : {total, total - 0.5, total / 2, 0.0}) {
        FitchLength a, b;
        const FitchBound fb = makeFitchBound(L, bound);
        EXPECT_EQ(addConnectionLength(chain, L, want.data(), tip(4), a, fb), k.connect(L, want.data(), tip(4), b, fb, nullptr));
        expectSameLength(a, b);
      }

      // The path update, from sets wrong in every other stride.
      const uint32_t words = (fitchStrideCount(L) + 63) / 64 + 1;
      std::vector<uint64_t> wantMask(words, ~0ull), gotMask(words, ~0ull);
      k.combineOnly(L, tip(0), tip(1), want.data());
      const uint32_t binaryStrides = L.binaryUnits / kFitchStrideUnits;
      for (uint32_t s = 0; s < fitchStrideCount(L); s += 2)
        std::memset(want.data() + (s < binaryStrides ? size_t(s) * 64 : L.multistateOffset() + size_t(s - binaryStrides) * 32),
                    0, 16);
      std::memcpy(got.data(), want.data(), nb);
      std::memset(wantFinal.data(), 0, nb);
      std::memset(gotFinal.data(), 0, nb);
      EXPECT_EQ(updateAllClasses(chain, L, tip(0), tip(1), got.data(), tip(5), gotFinal.data(), gotMask.data()),
                k.update(L, tip(0), tip(1), want.data(), tip(5), wantFinal.data(), wantMask.data()));
      EXPECT_TRUE(same(got, want));
      EXPECT_TRUE(same(gotFinal, wantFinal));
      EXPECT_EQ(gotMask, wantMask);

      // The neighbour move, unbounded and stopped half-way.
      for (double bound : {1e37, 1.0}) {
        FitchLength a, b;
        const FitchBound fb = makeFitchBound(L, bound);
        EXPECT_EQ(neighbourMoveAllClasses(chain, L, tip(6), tip(5), tip(4), tip(3), a, fb),
                  k.neighbourMove(L, tip(6), tip(5), tip(4), tip(3), b, fb));
        expectSameLength(a, b);
      }

      // A multifurcation of four children, the steps and every child's change masks.
      const uint8_t *kids[4] = {tip(0), tip(1), tip(2), tip(7)};
      std::pair<size_t, std::vector<uint8_t>> wantSeen{nb, {}}, gotSeen{nb, {}};
      FitchLength mf, mw;
      fitchMultifurcation(L, kids, 4, want.data(), mf, keepChanges, &wantSeen);
      multifurcationAllClasses(chain, L, kids, 4, got.data(), mw, keepChanges, &gotSeen);
      expectSameLength(mw, mf);
      EXPECT_TRUE(same(got, want));
      EXPECT_EQ(gotSeen.second, wantSeen.second);
      recomputeFinalFromChildren(chain, L, kids, 4, gotFinal.data());
      EXPECT_EQ(std::memcmp(gotFinal.data(), want.data(), nb), 0);

      // Whole trees, with a bound at the length and just below it.
      FitchBuffer internalA, internalB;
      internalA.allocate(nb * rc.tree.internalCount);
      internalB.allocate(nb * rc.tree.internalCount);
      FitchLength ta, tb;
      EXPECT_EQ(chainTreeLength(chain, L, rc.tree, rc.tips.data(), internalA.data(), ta, FitchBound{}), 0);
      k.treeLength(L, rc.tree, rc.tips.data(), internalB.data(), tb, FitchBound{});
      expectSameLength(ta, tb);
      EXPECT_EQ(std::memcmp(internalA.data(), internalB.data(), nb * rc.tree.internalCount), 0);
      const double length = fitchLengthValue(L, tb);
      for (double bound : {length, length - 0.5}) {
        FitchLength a, b;
        EXPECT_EQ(chainTreeLength(chain, L, rc.tree, rc.tips.data(), internalA.data(), a, makeFitchBound(L, bound)),
                  k.treeLength(L, rc.tree, rc.tips.data(), internalB.data(), b, makeFitchBound(L, bound)));
        expectSameLength(a, b);
      }
    }
}

// The edge cases of the chain's walks: a multifurcation {0}, {1}, {0,1} gives {0,1} and one
// step, {1}, {1}, {0} gives {1} and one step; with a bound of 10 and integer weights a
// connection reaching 10 goes on and one reaching 11 stops.
TEST(ScorerChain, MultifurcationsAndBoundsOfTheEdgeCases) {
  Nodes n(2);
  FitchBuffer third;
  third.allocate(n.L.nodeBytes());
  uint8_t *v[3] = {n.a.data(), n.b.data(), third.data()};
  const int first[3] = {0, 1, 2}, second[3] = {1, 1, 0};
  for (int k = 0; k < 3; k++) {
    setBinary(n.L, v[k], 5, first[k]);
    setBinary(n.L, v[k], 130, second[k]);
  }
  ScorerChain chain;
  buildScorerChain(chain, n.L, selectFitchKernels());
  FitchLength len;
  const uint8_t *kids[3] = {v[0], v[1], v[2]};
  multifurcationAllClasses(chain, n.L, kids, 3, n.d.data(), len);
  EXPECT_EQ(len.scaled, 2);
  Nodes check(2);
  setBinary(check.L, check.a.data(), 5, 2);
  setBinary(check.L, check.a.data(), 130, 1);
  EXPECT_EQ(std::memcmp(n.d.data(), check.a.data(), n.L.nodeBytes()), 0);

  Nodes m(2);
  for (uint32_t col = 0; col < 10; col++) setBinary(m.L, m.b.data(), col, 1);  // ten columns {0} against {1}
  ScorerChain bounded;
  buildScorerChain(bounded, m.L, selectFitchKernels());
  FitchLength ten, eleven;
  EXPECT_EQ(addConnectionLength(bounded, m.L, m.a.data(), m.b.data(), ten, makeFitchBound(m.L, 10)), 0);
  EXPECT_EQ(ten.scaled, 10);
  setBinary(m.L, m.b.data(), 200, 1);
  EXPECT_EQ(addConnectionLength(bounded, m.L, m.a.data(), m.b.data(), eleven, makeFitchBound(m.L, 10)), 1);
}

// A constraint step handed to the downpass walks runs once after the classes, with the
// children's records and the destination given, and its result is the walk's; without one
// the walks return 1 and the sets are the same.
TEST(ScorerChain, ConstraintStepRunsAfterTheClassesAndGivesTheResult) {
  struct Seen {
    std::vector<uint32_t> children;
    uint32_t dest = 0;
    int calls = 0, answer = 0;
  };
  auto combine = [](void *context, const uint32_t *children, uint32_t count, uint32_t dest) {
    auto *seen = static_cast<Seen *>(context);
    seen->children.assign(children, children + count);
    seen->dest = dest;
    seen->calls++;
    return seen->answer;
  };
  Nodes n(2);
  setBinary(n.L, n.a.data(), 5, 1);
  ScorerChain chain;
  buildScorerChain(chain, n.L, selectFitchKernels());
  FitchBuffer plain;
  plain.allocate(n.L.nodeBytes());
  FitchLength plainLength, stepLength;
  EXPECT_EQ(downpassAllClasses(chain, n.L, n.a.data(), n.b.data(), plain.data(), &plainLength), 1);
  const uint32_t records[3] = {4, 7, 9};
  for (int answer : {0, 1}) {
    Seen seen;
    seen.answer = answer;
    ChainConstraintStep step{combine, &seen, records, 2, 11};
    FitchLength length;
    EXPECT_EQ(downpassAllClasses(chain, n.L, n.a.data(), n.b.data(), n.d.data(), &length, nullptr, &step), answer);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.children, (std::vector<uint32_t>{4, 7}));
    EXPECT_EQ(seen.dest, 11u);
    EXPECT_EQ(length.scaled, plainLength.scaled);
    EXPECT_EQ(std::memcmp(n.d.data(), plain.data(), n.L.nodeBytes()), 0);
    const uint8_t *kids[3] = {n.a.data(), n.b.data(), plain.data()};
    step.count = 3;
    EXPECT_EQ(multifurcationAllClasses(chain, n.L, kids, 3, n.d.data(), length, nullptr, nullptr, &step), answer);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.children, (std::vector<uint32_t>{4, 7, 9}));
  }
  const uint8_t *kids[2] = {n.a.data(), n.b.data()};
  EXPECT_EQ(multifurcationAllClasses(chain, n.L, kids, 2, n.d.data(), stepLength), 1);
}

// The 16-bit and float stepmatrix classes come after the vector classes, each linked only
// when it has characters; the walks over node vectors pass them by.
TEST(ScorerChain, StepmatrixClassesFollowTheVectorClasses) {
  const std::vector<SankoffCharacter> chars(3);
  const SankoffShortSet shorts{3, chars.data(), nullptr, nullptr, nullptr, false, 48};
  const SankoffFloatSet floats{2, chars.data(), nullptr, nullptr, nullptr, false, 32};
  const SankoffShortSet noShorts{};
  struct Case {
    uint32_t binaryUnits;
    const SankoffShortSet *shortSet;
    const SankoffFloatSet *floatSet;
    std::vector<uint32_t> recordCounts;  // of the record classes, in chain order
  };
  const Case cases[] = {{2, &shorts, &floats, {3, 2}}, {2, nullptr, &floats, {2}}, {0, &shorts, nullptr, {3}},
                        {2, &noShorts, nullptr, {}}};
  const FitchKernels &k = selectFitchKernels();
  for (const Case &c : cases) {
    FitchLayout L;
    L.binaryUnits = c.binaryUnits;
    ScorerChain chain;
    buildScorerChain(chain, L, k, c.shortSet, c.floatSet, selectSankoffKernels());
    auto records = recordsOf(chain);
    ASSERT_EQ(records.size(), (c.binaryUnits ? 1u : 0u) + c.recordCounts.size());
    size_t i = c.binaryUnits ? 1 : 0;
    if (c.binaryUnits) {
      EXPECT_FALSE(records[0]->onRecords);
    }
    for (uint32_t count : c.recordCounts) {
      EXPECT_TRUE(records[i]->onRecords);
      EXPECT_EQ(records[i]->unitCount, count);
      EXPECT_EQ(records[i]->recordSlots.combine, sankoffClassKernels.combine);
      i++;
    }
    // The walks over node vectors end at the first record class.
    const size_t vectorClasses = c.binaryUnits ? 1 : 0;
    EXPECT_EQ(chain.firstOnRecords, c.recordCounts.empty() ? nullptr : records[vectorClasses]);
    // A copy keeps the record classes and their sets, on its own records.
    ScorerChain copy = chain;
    auto again = recordsOf(copy);
    ASSERT_EQ(again.size(), records.size());
    EXPECT_EQ(copy.firstOnRecords, c.recordCounts.empty() ? nullptr : again[vectorClasses]);
    if (!c.recordCounts.empty()) {
      EXPECT_EQ(again.back()->records.bytes(), records.back()->records.bytes());
    }
  }
  // A chain of record classes alone adds nothing to a connection of node vectors.
  FitchLayout empty;
  ScorerChain chain;
  buildScorerChain(chain, empty, k, &shorts, nullptr, selectSankoffKernels());
  FitchLength length;
  EXPECT_EQ(addConnectionLength(chain, empty, nullptr, nullptr, length, FitchBound{}), 0);
  EXPECT_EQ(length.scaled, 0);
  EXPECT_EQ(length.real, 0);
}

using sankoff_test_cases::OneCharacter;
using sankoff_test_cases::lengthValue;

template <class Cost> std::vector<Cost> entriesOf(const std::vector<uint8_t> &record) {
  const Cost *v = reinterpret_cast<const Cost *>(record.data());
  return std::vector<Cost>(v, v + 3);
}

template <class Cost> void checkStepmatrixSlots(const SankoffKernels &kernels, Cost infinity) {
  OneCharacter<Cost> data(infinity);
  const SankoffRecordClass cls = sankoff_test_cases::recordClassOf(data.set, kernels);
  const SankoffClassKernels &slots = sankoffClassKernels;
  auto record = [&] { return std::vector<uint8_t>(cls.bytes()); };
  const FitchBound none{};
  // Slot 1: states 0 and 2 cost 2 from any state between them; each costs 2 x 2.
  auto dest = record();
  FitchLength length;
  EXPECT_EQ(slots.combine(cls, data.tip(0), data.tip(2), dest.data(), &length, nullptr), 0);
  EXPECT_EQ(lengthValue(length), 4);
  EXPECT_EQ(entriesOf<Cost>(dest), (std::vector<Cost>{0, 0, 0}));
  // Slot 0: the same join across a branch; a shared state costs nothing; a bound of 3 stops it.
  double steps = 0;
  length = {};
  EXPECT_EQ(slots.connectionLength(cls, data.tip(0), data.tip(2), length, none, &steps), 0);
  EXPECT_EQ(lengthValue(length), 4);
  EXPECT_EQ(steps, 2);
  length = {};
  EXPECT_EQ(slots.connectionLength(cls, data.tip(2), data.tip(3), length, none, nullptr), 0);
  EXPECT_EQ(lengthValue(length), 0);
  FitchBound three;
  three.scaled = 3;
  three.real = 3;
  three.useReal = !std::is_same_v<Cost, int16_t>;
  length = {};
  EXPECT_EQ(slots.connectionLength(cls, data.tip(0), data.tip(2), length, three, nullptr), 1);
  // Slot 3: a star of the four terminals needs 3 changes (centre 1 or 2).
  const uint8_t *star[] = {data.tip(0), data.tip(1), data.tip(2), data.tip(3)};
  length = {};
  slots.combineNeighbours(cls, star, 4, dest.data(), &length, nullptr);
  EXPECT_EQ(lengthValue(length), 6);
  EXPECT_EQ(entriesOf<Cost>(dest), (std::vector<Cost>{2, 0, 0}));
  // The tree ((0,1),(2,2)): 1 + 0 + 1 changes through the chain's tree walk.
  const uint32_t children[] = {0, 1, 2, 3, 4, 5};
  FitchTree tree;
  tree.tipCount = 4;
  tree.internalCount = 3;
  tree.children = children;
  std::vector<uint8_t> internal(3 * cls.bytes());
  ParsimonyClassMethods methods;
  methods.recordSlots = slots;
  methods.records = cls;
  methods.onRecords = true;
  std::vector<double> charSteps(1, 0.0);
  length = {};
  EXPECT_EQ(chainRecordTreeLength(methods, tree, data.tip(0), internal.data(), length, charSteps.data()), 0);
  EXPECT_EQ(lengthValue(length), 4);
  EXPECT_EQ(charSteps[0], 2);
  // Slot 2: an unchanged character loses its flag; a changed one keeps it and gets its final
  // record from the new one and the other record.
  auto fin = record();
  slots.combine(cls, data.tip(0), data.tip(2), dest.data(), nullptr, nullptr);
  uint64_t flags = 1;
  EXPECT_EQ(slots.updateChanged(cls, data.tip(0), data.tip(2), dest.data(), data.tip(2), fin.data(), &flags), 0);
  EXPECT_EQ(flags, 0u);
  flags = 1;
  EXPECT_EQ(slots.updateChanged(cls, data.tip(0), data.tip(1), dest.data(), data.tip(2), fin.data(), &flags), 1);
  EXPECT_EQ(flags, 1u);
  EXPECT_EQ(entriesOf<Cost>(dest), (std::vector<Cost>{0, 0, 2}));
  EXPECT_EQ(entriesOf<Cost>(fin), (std::vector<Cost>{1, 0, 0}));
  // Slot 4: terminal 0 moved beside terminal 3 costs what joining it to the rest costs.
  auto scratch1 = record(), scratch2 = record(), inner = record(), outer = record();
  length = {};
  EXPECT_EQ(slots.neighbourMoveLength(cls, data.tip(0), data.tip(1), data.tip(2), data.tip(3), scratch1.data(),
                                      scratch2.data(), length, none),
            0);
  EXPECT_EQ(lengthValue(length), 4);
  slots.combine(cls, data.tip(1), data.tip(2), inner.data(), nullptr, nullptr);
  slots.combine(cls, data.tip(3), inner.data(), outer.data(), nullptr, nullptr);
  FitchLength joined;
  slots.connectionLength(cls, data.tip(0), outer.data(), joined, none, nullptr);
  EXPECT_EQ(lengthValue(joined), lengthValue(length));
}

TEST(ScorerChain, StepmatrixSlotsOnEveryPath) {
  for (FitchIsa isa : supportedPaths()) {
    SCOPED_TRACE(fitchIsaName(isa));
    checkStepmatrixSlots<int16_t>(getSankoffKernels(isa), kSankoffShortInfinity);
    checkStepmatrixSlots<float>(getSankoffKernels(isa), kSankoffFloatInfinity);
  }
}

} // namespace
