// The Fitch kernels alone, over plain arrays: hand-checked joins of the two classes, the
// bound, and every vector path against the scalar reference on random data, trees and
// weights (unit, integer, large integer, two decimals, real-valued).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"

#include "fitch_kernel_cases.h"

namespace {

using namespace fitch_test_cases;

TEST(FitchKernels, BinaryJoinsCountTheirSteps) {
  for (FitchIsa isa : supportedPaths()) {
    SCOPED_TRACE(fitchIsaName(isa));
    const FitchKernels &k = getFitchKernels(isa);
    Nodes n(2);
    // {0} with {1}: {0,1} and one step; {0,1} with {1}: {1}, no step; the ordered
    // character 0..3 with terminals 0 and 3 is three columns, three steps.
    setBinary(n.L, n.a.data(), 0, 0), setBinary(n.L, n.b.data(), 0, 1);
    setBinary(n.L, n.a.data(), 200, 2), setBinary(n.L, n.b.data(), 200, 1);
    for (uint32_t c : {130u, 131u, 132u}) setBinary(n.L, n.a.data(), c, 0), setBinary(n.L, n.b.data(), c, 1);
    FitchLength len;
    k.combine(n.L, n.a.data(), n.b.data(), n.d.data(), len, nullptr);
    EXPECT_EQ(len.scaled, 4);
    Nodes check(2);
    setBinary(check.L, check.a.data(), 0, 2);
    setBinary(check.L, check.a.data(), 200, 1);
    for (uint32_t c : {130u, 131u, 132u}) setBinary(check.L, check.a.data(), c, 2);
    EXPECT_EQ(std::memcmp(n.d.data(), check.a.data(), n.L.nodeBytes()), 0);
    FitchLength joined;
    EXPECT_EQ(k.connect(n.L, n.a.data(), n.b.data(), joined, FitchBound{}, nullptr), 0);
    EXPECT_EQ(joined.scaled, 4);
  }
}

TEST(FitchKernels, MultistateFieldsOfEveryWidthJoin) {
  for (FitchIsa isa : supportedPaths()) {
    SCOPED_TRACE(fitchIsaName(isa));
    const FitchKernels &k = getFitchKernels(isa);
    Nodes n(0, 2, 2);
    // 4-bit unit 0: {A} with {C} is one step; {A,G} with {G} none. 8-bit unit 2: disjoint.
    setField(n.L, n.a.data(), 0, 4, 0, 0x1), setField(n.L, n.b.data(), 0, 4, 0, 0x2);
    setField(n.L, n.a.data(), 0, 4, 31, 0x5), setField(n.L, n.b.data(), 0, 4, 31, 0x4);
    setField(n.L, n.a.data(), 2, 8, 15, 0x81), setField(n.L, n.b.data(), 2, 8, 15, 0x0E);
    FitchLength len;
    k.combine(n.L, n.a.data(), n.b.data(), n.d.data(), len, nullptr);
    EXPECT_EQ(len.scaled, 2);
    uint8_t *ms = n.d.data() + n.L.multistateOffset();
    EXPECT_EQ(ms[0] & 0xF, 0x3);            // the union of {A} and {C}
    EXPECT_EQ(ms[15] >> 4, 0x4);            // field 31: {G}
    EXPECT_EQ(ms[2 * 16 + 15], 0x8F);       // unit 2, field 15: the union
    EXPECT_EQ(ms[16], 0xFF);                // untouched fields stay full
  }
}

TEST(FitchKernels, BoundStopsOnlyWhenExceeded) {
  for (FitchIsa isa : supportedPaths()) {
    SCOPED_TRACE(fitchIsaName(isa));
    const FitchKernels &k = getFitchKernels(isa);
    Nodes n(2);
    for (uint32_t c = 0; c < 11; c++) setBinary(n.L, n.a.data(), c * 7, 0), setBinary(n.L, n.b.data(), c * 7, 1);
    FitchLength ten;
    ten.scaled = 0;
    // 11 steps against a bound of 11 pass; against 10 they stop.
    EXPECT_EQ(k.connect(n.L, n.a.data(), n.b.data(), ten, makeFitchBound(n.L, 11), nullptr), 0);
    FitchLength over;
    EXPECT_EQ(k.connect(n.L, n.a.data(), n.b.data(), over, makeFitchBound(n.L, 10), nullptr), 1);
  }
}

TEST(FitchKernels, MultifurcationsTakeTheMajority) {
  // Binary: {0},{1},{0,1} give {0,1} and one step; {1},{1},{0} give {1} and one step.
  // Multistate: {A},{C},{G} give all three and two steps; {A},{A,C},{A} share A, no step.
  Nodes n(2, 2);
  FitchBuffer third;
  third.allocate(n.L.nodeBytes());
  std::memset(third.data() + n.L.multistateOffset(), 0xFF, n.L.nodeBytes() - n.L.multistateOffset());
  uint8_t *v[3] = {n.a.data(), n.b.data(), third.data()};
  const int first[3] = {0, 1, 2}, second[3] = {1, 1, 0};
  for (int k = 0; k < 3; k++) {
    setBinary(n.L, v[k], 5, first[k]);
    setBinary(n.L, v[k], 200, second[k]);
    setField(n.L, v[k], 0, 4, 3, 1ull << k);
    setField(n.L, v[k], 1, 4, 0, k == 1 ? 0x3 : 0x1);
  }
  FitchLength len;
  const uint8_t *kids[3] = {v[0], v[1], v[2]};
  fitchMultifurcation(n.L, kids, 3, n.d.data(), len);
  EXPECT_EQ(len.scaled, 4);
  Nodes check(2, 2);
  setBinary(check.L, check.a.data(), 5, 2);
  setBinary(check.L, check.a.data(), 200, 1);
  setField(check.L, check.a.data(), 0, 4, 3, 0x7);
  setField(check.L, check.a.data(), 1, 4, 0, 0x1);
  EXPECT_EQ(std::memcmp(n.d.data(), check.a.data(), n.L.nodeBytes()), 0);
}

// A multifurcation column by column and field by field. Binary columns: the common set when
// the children agree, else the vote (+2 for a set holding 0, 0 for {1}, -2 for neither); a step
// for each child that lacks the node's plane-0 value. Multistate fields: the intersection when
// not empty, else the states most children hold; a step for each child lacking the node's
// first state (the last when it holds none before it), marked at the field's bit 0.
void referenceMultifurcation(const FitchLayout &L, const std::vector<const uint8_t *> &kids, uint8_t *dest,
                             std::vector<std::vector<uint8_t>> &changes) {
  auto bit = [](const uint8_t *v, size_t b) { return (v[b / 8] >> (b % 8) & 1) != 0; };
  auto put = [](uint8_t *v, size_t b, bool on) {
    v[b / 8] = static_cast<uint8_t>(on ? v[b / 8] | 1u << (b % 8) : v[b / 8] & ~(1u << (b % 8)));
  };
  for (uint32_t col = 0; col < L.binaryUnits * 128; col++) {
    const size_t b0 = fitchBinaryBit(col, 0), b1 = fitchBinaryBit(col, 1);
    bool agree = true;
    int vote = 0;
    for (const uint8_t *kid : kids) {
      agree = agree && bit(kid, b0) == bit(kids[0], b0) && bit(kid, b1) == bit(kids[0], b1);
      vote += bit(kid, b0) ? 2 : bit(kid, b1) ? 0 : -2;
    }
    put(dest, b0, agree ? bit(kids[0], b0) : vote > 0);
    put(dest, b1, agree ? bit(kids[0], b1) : vote >= 0);
    for (size_t k = 0; k < kids.size(); k++)
      if (bit(dest, b0) != bit(kids[k], b1) && bit(dest, b0) != bit(kids[k], b0)) put(changes[k].data(), b0, true);
  }
  uint32_t unit = 0;
  for (uint32_t g = 0; g < kFitchWidthCount; g++)
    for (uint32_t u = 0; u < L.groupUnits[g]; u++, unit++)
      for (uint32_t w = kFitchWidths[g], f = 0; f < 128 / w; f++) {
        const size_t base = L.multistateOffset() * 8 + size_t(unit) * 128 + size_t(f) * w;
        std::vector<int> holders(w, 0);
        std::vector<bool> common(w, true);
        bool any = false;
        for (const uint8_t *kid : kids)
          for (uint32_t s = 0; s < w; s++) {
            holders[s] += bit(kid, base + s);
            common[s] = common[s] && bit(kid, base + s);
          }
        for (uint32_t s = 0; s < w; s++) any = any || common[s];
        const int most = *std::max_element(holders.begin(), holders.end());
        for (uint32_t s = 0; s < w; s++) put(dest, base + s, any ? common[s] : holders[s] == most);
        uint32_t first = 0;
        while (first + 1 < w && !bit(dest, base + first)) first++;
        for (size_t k = 0; k < kids.size(); k++)
          if (!bit(kids[k], base + first)) put(changes[k].data(), base, true);
      }
}

// Many children of every kind of binary set (and the unused code) and multistate fields of
// every width, ties of the vote and of the most held states included, against the reference:
// the node's sets, each child's change mask and the steps.
TEST(FitchKernels, MultifurcationsMatchTheColumnReference) {
  std::mt19937_64 rng(7031);
  for (uint32_t count : {3u, 4u, 5u, 17u, 64u, 300u}) {
    SCOPED_TRACE(testing::Message() << count << " children");
    FitchLayout L;
    L.binaryUnits = 4;
    for (uint32_t g = 0; g < kFitchWidthCount; g++) L.groupUnits[g] = 2;
    L.multistateUnits = 2 * kFitchWidthCount;
    std::vector<FitchBuffer> buffers(count);
    std::vector<const uint8_t *> kids;
    for (FitchBuffer &b : buffers) {
      b.allocate(L.nodeBytes());
      std::memset(b.data(), 0, L.nodeBytes());
      kids.push_back(b.data());
    }
    // Binary columns: all children alike (every fifth), {0} and {1} alternating (a tied vote
    // with an even count), or drawn from the four codes, 3 standing for neither state.
    for (uint32_t col = 0; col < L.binaryUnits * 128; col++) {
      const uint32_t alike = static_cast<uint32_t>(rng() % 4);
      for (uint32_t k = 0; k < count; k++) {
        const uint32_t code = col % 5 == 0 ? alike : col % 7 == 3 ? k % 2 : static_cast<uint32_t>(rng() % 4);
        uint8_t *v = buffers[k].data();
        if (code < 3) {
          setBinary(L, v, col, static_cast<int>(code));
          continue;
        }
        for (int plane : {0, 1}) {
          const size_t b = fitchBinaryBit(col, plane);
          v[b / 8] = static_cast<uint8_t>(v[b / 8] & ~(1u << (b % 8)));
        }
      }
    }
    // Multistate fields: one state in common, two states alternating (tied), a few states
    // drawn at random, or nothing held.
    uint32_t unit = 0;
    for (uint32_t g = 0; g < kFitchWidthCount; g++)
      for (uint32_t u = 0; u < L.groupUnits[g]; u++, unit++)
        for (uint32_t w = kFitchWidths[g], f = 0; f < 128 / w; f++) {
          const size_t base = L.multistateOffset() * 8 + size_t(unit) * 128 + size_t(f) * w;
          const uint32_t kind = static_cast<uint32_t>(rng() % 4), shared = static_cast<uint32_t>(rng() % w);
          for (uint32_t k = 0; k < count; k++)
            for (uint32_t s = 0; s < w; s++) {
              const bool on = kind == 0   ? s == shared || rng() % 3 == 0
                              : kind == 1 ? s == (shared + k % 2) % w
                              : kind == 2 ? rng() % w < 2
                                          : false;
              if (on) buffers[k].data()[(base + s) / 8] |= static_cast<uint8_t>(1u << ((base + s) % 8));
            }
        }
    FitchBuffer dest, expected;
    dest.allocate(L.nodeBytes());
    expected.allocate(L.nodeBytes());
    std::memset(dest.data(), 0, L.nodeBytes());
    std::memset(expected.data(), 0, L.nodeBytes());
    std::vector<std::vector<uint8_t>> expectedChanges(count, std::vector<uint8_t>(L.nodeBytes(), 0));
    referenceMultifurcation(L, kids, expected.data(), expectedChanges);
    FitchLength len;
    struct Masks {
      size_t bytes;
      std::vector<std::vector<uint8_t>> each;
    } masks{L.nodeBytes(), {}};
    fitchMultifurcation(
        L, kids.data(), count, dest.data(), len,
        [](const uint8_t *mask, void *context) {
          auto *m = static_cast<Masks *>(context);
          m->each.emplace_back(mask, mask + m->bytes);
        },
        &masks);
    EXPECT_EQ(std::memcmp(dest.data(), expected.data(), L.nodeBytes()), 0);
    int64_t steps = 0;
    ASSERT_EQ(masks.each.size(), count);
    for (uint32_t k = 0; k < count; k++) {
      for (uint8_t b : expectedChanges[k]) steps += __builtin_popcount(b);
      EXPECT_EQ(masks.each[k], expectedChanges[k]) << "child " << k;
    }
    EXPECT_EQ(len.scaled, steps);
  }
}

// ---- random data: every path must give the scalar reference's lengths and sets

TEST(FitchKernels, EveryPathMatchesTheScalarReferenceOnRandomData) {
  std::mt19937_64 rng(20261212);
  const uint32_t layouts[][kFitchWidthCount + 1] = {
      {2, 0, 0, 0, 0, 0},  // binary only
      {0, 4, 0, 0, 0, 0},  // DNA-like 4-bit fields
      {2, 2, 2, 2, 2, 2},  // every width up to 64 states
      {4, 0, 2, 0, 2, 0},
  };
  const FitchKernels &ref = getFitchKernels(FitchIsa::Scalar);
  for (int weightKind = 0; weightKind <= 4; weightKind++)
    for (const auto &shape : layouts) {
      SCOPED_TRACE(testing::Message() << "weights " << weightKind << " binary units " << shape[0]);
      RandomCase rc;
      const uint32_t groups[kFitchWidthCount] = {shape[1], shape[2], shape[3], shape[4], shape[5]};
      makeCase(rc, rng, 37, shape[0], groups, weightKind);
      const size_t nb = rc.L.nodeBytes();
      FitchBuffer refInternal, internal, refUp, up, refFin, fin;
      for (FitchBuffer *b : {&refInternal, &internal}) b->allocate(nb * rc.tree.internalCount);
      for (FitchBuffer *b : {&refUp, &up, &refFin, &fin}) b->allocate(nb * rc.tree.nodeCount());
      std::vector<double> refSteps(rc.tree.nodeCount()), steps(rc.tree.nodeCount());
      FitchLength refLen =
          fitchFullPass(ref, rc.L, rc.tree, rc.tips.data(), refInternal.data(), refUp.data(), refFin.data(), refSteps.data());
      EXPECT_GT(fitchLengthValue(rc.L, refLen), 0);
      for (FitchIsa isa : supportedPaths()) {
        SCOPED_TRACE(fitchIsaName(isa));
        const FitchKernels &k = getFitchKernels(isa);
        FitchLength len = fitchFullPass(k, rc.L, rc.tree, rc.tips.data(), internal.data(), up.data(), fin.data(), steps.data());
        EXPECT_EQ(len.scaled, refLen.scaled);
        EXPECT_EQ(len.real, refLen.real);
        EXPECT_EQ(std::memcmp(internal.data(), refInternal.data(), nb * rc.tree.internalCount), 0);
        EXPECT_EQ(std::memcmp(up.data(), refUp.data(), nb * rc.tree.nodeCount()), 0);
        EXPECT_EQ(std::memcmp(fin.data(), refFin.data(), nb * rc.tree.nodeCount()), 0);
        EXPECT_EQ(steps, refSteps);
        // The bound: the length itself passes, anything shorter stops the pass.
        double total = fitchLengthValue(rc.L, refLen);
        FitchLength a, b;
        EXPECT_EQ(k.treeLength(rc.L, rc.tree, rc.tips.data(), internal.data(), a, makeFitchBound(rc.L, total)), 0);
        EXPECT_EQ(k.treeLength(rc.L, rc.tree, rc.tips.data(), internal.data(), b, makeFitchBound(rc.L, total - 0.5)), 1);
      }
    }
}

// The connection kernel counts plain strides straight from the joined sets when no change
// mask is asked for: with and without the mask, on every path and for every bound, it must
// stop at the same stride with the same running length.
TEST(FitchKernels, ConnectionsStopAtTheSameStrideWithOrWithoutChangeMasks) {
  std::mt19937_64 rng(20261213);
  const uint32_t layouts[][kFitchWidthCount + 1] = {
      {6, 0, 0, 0, 0, 0},  // binary only
      {0, 12, 0, 0, 0, 0},  // 4-bit fields only (nucleotides)
      {6, 12, 0, 0, 0, 0},  // both, as in a nucleotide search
      {2, 2, 2, 2, 2, 2},  // every width
  };
  const FitchKernels &ref = getFitchKernels(FitchIsa::Scalar);
  for (int weightKind : {0, 1, 3})
    for (const auto &shape : layouts) {
      SCOPED_TRACE(testing::Message() << "weights " << weightKind << " binary units " << shape[0]);
      RandomCase rc;
      const uint32_t groups[kFitchWidthCount] = {shape[1], shape[2], shape[3], shape[4], shape[5]};
      makeCase(rc, rng, 4, shape[0], groups, weightKind);
      const size_t nb = rc.L.nodeBytes();
      const uint8_t *a = rc.tips.data(), *b = rc.tips.data() + 3 * nb;
      FitchBuffer changes;
      changes.allocate(nb);
      FitchLength whole;
      EXPECT_EQ(ref.connect(rc.L, a, b, whole, FitchBound{}, changes.data()), 0);
      const double total = fitchLengthValue(rc.L, whole);
      ASSERT_GT(total, 0);
      for (double limit = -1; limit <= total; limit += std::max(1.0, total / 40)) {
        SCOPED_TRACE(testing::Message() << "bound " << limit);
        const FitchBound bound = makeFitchBound(rc.L, limit);
        FitchLength masked;
        const int maskedOver = ref.connect(rc.L, a, b, masked, bound, changes.data());
        for (FitchIsa isa : supportedPaths()) {
          SCOPED_TRACE(fitchIsaName(isa));
          FitchLength plain, binary;
          EXPECT_EQ(getFitchKernels(isa).connect(rc.L, a, b, plain, bound, nullptr), maskedOver);
          EXPECT_EQ(plain.scaled, masked.scaled);
          EXPECT_EQ(plain.real, masked.real);
          // The class kernels one after the other give the same.
          const FitchKernels &k = getFitchKernels(isa);
          int over = k.binary.connectionSteps(rc.L, a, b, binary, bound, nullptr, nullptr);
          if (!over) over = k.multistate.connectionSteps(rc.L, a, b, binary, bound, nullptr, nullptr);
          EXPECT_EQ(over, maskedOver);
          EXPECT_EQ(binary.scaled, masked.scaled);
        }
      }
    }
}

// The path update and the neighbour move, on every path, against the basic kernels.
TEST(FitchKernels, PathUpdateAndNeighbourMoveMatchTheBasicKernels) {
  std::mt19937_64 rng(99);
  RandomCase rc;
  const uint32_t groups[kFitchWidthCount] = {2, 2, 0, 2, 0};
  makeCase(rc, rng, 9, 2, groups, 1);
  const FitchLayout &L = rc.L;
  const size_t nb = L.nodeBytes();
  const uint8_t *A = rc.tips.data(), *B = rc.tips.data() + nb, *O = rc.tips.data() + 2 * nb, *S = rc.tips.data() + 3 * nb;
  const uint8_t *G = rc.tips.data() + 4 * nb, *U = rc.tips.data() + 5 * nb, *N = rc.tips.data() + 6 * nb;
  const FitchKernels &ref = getFitchKernels(FitchIsa::Scalar);
  FitchBuffer expectD, expectF, m, x;
  for (FitchBuffer *b : {&expectD, &expectF, &m, &x}) b->allocate(nb);
  ref.combineOnly(L, A, B, expectD.data());
  ref.combineOnly(L, expectD.data(), O, expectF.data());
  ref.combineOnly(L, S, G, m.data());
  ref.combineOnly(L, m.data(), U, x.data());
  FitchLength joined;
  ref.connect(L, x.data(), N, joined, FitchBound{}, nullptr);
  const uint32_t strides = fitchStrideCount(L);
  for (FitchIsa isa : supportedPaths()) {
    SCOPED_TRACE(fitchIsaName(isa));
    const FitchKernels &k = getFitchKernels(isa);
    // dest starts as the right sets except in the first stride of each class.
    FitchBuffer d, f;
    d.allocate(nb);
    f.allocate(nb);
    std::memcpy(d.data(), expectD.data(), nb);
    std::memcpy(f.data(), expectF.data(), nb);
    d.data()[0] ^= 1;
    d.data()[L.multistateOffset()] ^= 0x10;
    std::memset(f.data(), 0, 16);
    std::vector<uint64_t> mask((strides + 63) / 64, ~0ull);
    EXPECT_EQ(k.update(L, A, B, d.data(), O, f.data(), mask.data()), 1);
    EXPECT_EQ(std::memcmp(d.data(), expectD.data(), nb), 0);
    EXPECT_EQ(std::memcmp(f.data(), expectF.data(), nb), 0);
    // Only the two changed strides keep their flags; a second update changes nothing.
    uint64_t expected = (1ull << 0) | (1ull << (L.binaryUnits / kFitchStrideUnits));
    EXPECT_EQ(mask[0] & ((1ull << strides) - 1), expected);
    EXPECT_EQ(k.update(L, A, B, d.data(), O, f.data(), mask.data()), 0);
    FitchLength moved;
    EXPECT_EQ(k.neighbourMove(L, N, S, G, U, moved, FitchBound{}), 0);
    EXPECT_EQ(moved.scaled, joined.scaled);
    FitchLength stopped;
    EXPECT_EQ(k.neighbourMove(L, N, S, G, U, stopped, makeFitchBound(L, fitchLengthValue(L, joined) - 1)), 1);
  }
}

// The upper sets are the rest of the tree seen from each branch: the tree with a subtree
// cut off is as long as the whole tree less the subtree and its branch.
TEST(FitchKernels, UpperSetsScoreTheRestOfTheTree) {
  std::mt19937_64 rng(5);
  RandomCase rc;
  const uint32_t groups[kFitchWidthCount] = {2, 0, 2, 0, 0};
  makeCase(rc, rng, 11, 2, groups, 1);
  const FitchTree &tree = rc.tree;
  const FitchLayout &L = rc.L;
  const size_t nb = L.nodeBytes();
  const uint32_t n = tree.nodeCount(), root = n - 1;
  const FitchKernels &k = selectFitchKernels();
  FitchBuffer internal, up, fin, scratch;
  internal.allocate(nb * tree.internalCount);
  up.allocate(nb * n);
  fin.allocate(nb * n);
  scratch.allocate(nb * tree.internalCount);
  std::vector<double> branch(n), subtree(n);
  double total = fitchLengthValue(L, fitchFullPass(k, L, tree, rc.tips.data(), internal.data(), up.data(), fin.data(),
                                                   branch.data(), subtree.data()));
  std::vector<uint32_t> parent(n, UINT32_MAX);
  for (uint32_t i = 0; i < tree.internalCount; i++) parent[rc.children[2 * i]] = parent[rc.children[2 * i + 1]] = tree.tipCount + i;
  for (uint32_t v = 0; v < root; v++) {
    if (parent[v] == root) continue;  // below the root the rest is the sibling's subtree
    // The tree without v's subtree: v's parent gives way to v's sibling.
    std::vector<uint32_t> children, renumber(n, UINT32_MAX);
    std::vector<bool> inside(n, false);
    for (uint32_t x = root; x-- > 0;) inside[x] = x == v || (parent[x] != UINT32_MAX && inside[parent[x]]);
    for (uint32_t t = 0; t < tree.tipCount; t++) renumber[t] = t;
    uint32_t next = tree.tipCount;
    for (uint32_t i = 0; i < tree.internalCount; i++) {
      uint32_t node = tree.tipCount + i, a = rc.children[2 * i], b = rc.children[2 * i + 1];
      if (a == v || b == v) {
        renumber[node] = renumber[a == v ? b : a];
        continue;
      }
      if (inside[node]) continue;
      children.push_back(renumber[a]);
      children.push_back(renumber[b]);
      renumber[node] = next++;
    }
    FitchTree rest;
    rest.tipCount = tree.tipCount;
    rest.internalCount = next - tree.tipCount;
    rest.children = children.data();
    FitchLength restLength;
    k.treeLength(L, rest, rc.tips.data(), scratch.data(), restLength, FitchBound{});
    EXPECT_EQ(fitchLengthValue(L, restLength), total - subtree[v] - branch[v]) << "node " << v;
  }
}

TEST(FitchKernels, LargeIntegerWeightsDoNotOverflow) {
  // Three columns of weight 3e9 each, all joining {0} with {1}: 9e9, beyond 32 bits.
  Nodes n(2);
  std::vector<double> w(2 * 128, 0.0);
  for (uint32_t c : {0u, 1u, 2u}) {
    setBinary(n.L, n.a.data(), c, 0), setBinary(n.L, n.b.data(), c, 1);
    w[c] = 3e9;
  }
  std::vector<int32_t> table;
  std::vector<int64_t> ints;
  std::vector<double> reals;
  buildFitchWeightTables(w.data(), 2, false, 1, table, ints, reals);
  n.L.binaryWeights = FitchStepWeights{table.data(), ints.data(), nullptr, 1};
  for (FitchIsa isa : supportedPaths()) {
    FitchLength len;
    getFitchKernels(isa).combine(n.L, n.a.data(), n.b.data(), n.d.data(), len, nullptr);
    EXPECT_EQ(len.scaled, 9000000000) << fitchIsaName(isa);
  }
}

TEST(FitchKernels, CharactersOfWeightZeroAddNothing) {
  // Three columns join {0} with {1}; the second weighs 0 (a replicate leaving it out), the
  // rest of the unit belongs to no character. Counting the unit plainly would give 3.
  Nodes n(2);
  std::vector<double> w(2 * 128, kFitchUnusedBitWeight);
  for (uint32_t c : {0u, 1u, 2u}) {
    setBinary(n.L, n.a.data(), c, 0), setBinary(n.L, n.b.data(), c, 1);
    w[c] = c == 1 ? 0.0 : 1.0;
  }
  std::vector<int32_t> table;
  std::vector<int64_t> ints;
  std::vector<double> reals;
  buildFitchWeightTables(w.data(), 2, false, 1, table, ints, reals);
  EXPECT_GE(table[0], 0);
  EXPECT_EQ(table[1], -1);
  n.L.binaryWeights = FitchStepWeights{table.data(), ints.data(), nullptr, 1};
  for (FitchIsa isa : supportedPaths()) {
    FitchLength len;
    getFitchKernels(isa).combine(n.L, n.a.data(), n.b.data(), n.d.data(), len, nullptr);
    EXPECT_EQ(fitchLengthValue(n.L, len), 2) << fitchIsaName(isa);
  }
}

TEST(FitchKernels, ResolvedRootAndUpperSetsAddUpToTheLength) {
  // For every branch: subtree length + branch steps + rest-of-tree length = tree length,
  // checked through the root's children, whose two sets meet on one branch.
  std::mt19937_64 rng(7);
  RandomCase rc;
  const uint32_t groups[kFitchWidthCount] = {2, 0, 0, 0, 0};
  makeCase(rc, rng, 4, 2, groups, 0);
  const FitchKernels &k = selectFitchKernels();
  const size_t nb = rc.L.nodeBytes();
  FitchBuffer internal, up, fin;
  internal.allocate(nb * 3);
  up.allocate(nb * 7);
  fin.allocate(nb * 7);
  std::vector<double> steps(7);
  double total = fitchLengthValue(rc.L, fitchFullPass(k, rc.L, rc.tree, rc.tips.data(), internal.data(), up.data(), fin.data(), steps.data()));
  uint32_t rootLeft = rc.children[4], rootRight = rc.children[5];
  auto subtree = [&](uint32_t v) -> double {
    if (v < 4) return 0;
    FitchBuffer scratch;
    scratch.allocate(nb * 3);
    // Length of the subtree under v: the steps of its internal nodes.
    std::vector<uint32_t> sub;
    FitchLength l;
    std::function<const uint8_t *(uint32_t)> walk = [&](uint32_t x) -> const uint8_t * {
      if (x < 4) return rc.tips.data() + x * nb;
      const uint8_t *a = walk(rc.children[2 * (x - 4)]), *b = walk(rc.children[2 * (x - 4) + 1]);
      uint8_t *d = scratch.data() + (x - 4) * nb;
      k.combine(rc.L, a, b, d, l, nullptr);
      return d;
    };
    walk(v);
    return fitchLengthValue(rc.L, l);
  };
  EXPECT_EQ(subtree(rootLeft) + steps[rootLeft] + subtree(rootRight), total);
}

} // namespace

// Units whose characters weigh alike are counted by popcount times their weight: on every
// path the lengths, branch steps and bounds must be those of the nibble tables. Units of
// one weight, strides of two weights, units of mixed weights and empty units side by side.
TEST(FitchKernels, PopcountWeightsCountAsTheTables) {
  std::mt19937_64 rng(20261215);
  const uint32_t groups[kFitchWidthCount] = {6, 2, 0, 0, 0};
  for (uint32_t rep = 0; rep < 3; rep++) {
    SCOPED_TRACE(testing::Message() << "case " << rep);
    RandomCase rc;
    makeCase(rc, rng, 29, 8, groups, 0);
    FitchLayout &L = rc.L;
    const bool mixedUnits = rep != 2;  // the last case: every unit counted by popcount
    auto unitWeight = [&](uint32_t u) -> double {
      switch (u % 5) {
      case 0: return 1;
      case 1: return 2 + double(rng() % 4);
      case 2: return mixedUnits ? -2 : 5;  // -2: mixed
      case 3: return 0;
      default: return double(rng() % 3) + 1;
      }
    };
    std::vector<double> binary(size_t(L.binaryUnits) * 128), multi(size_t(L.multistateUnits) * 128,
                                                                    kFitchUnusedBitWeight);
    for (uint32_t u = 0; u < L.binaryUnits; u++) {
      const double w = unitWeight(u);
      const bool empty = u == 7;
      for (uint32_t b = 0; b < 128; b++)
        binary[size_t(u) * 128 + b] = empty || b >= 100 ? kFitchUnusedBitWeight : w < -1 ? double(rng() % 4) : w;
    }
    // Columns of no character are 0 in every taxon, as packing leaves them: they never change.
    for (uint32_t t = 0; t < rc.tree.tipCount; t++)
      for (uint32_t c = 0; c < L.binaryUnits * 128; c++)
        if (binary[c] == kFitchUnusedBitWeight) setBinary(L, rc.tips.data() + size_t(t) * L.nodeBytes(), c, 0);
    uint32_t unit = 0;
    for (uint32_t g = 0; g < kFitchWidthCount; g++)
      for (uint32_t u = 0; u < groups[g]; u++, unit++) {
        const double w = unitWeight(unit);
        for (uint32_t f = 0; f < 128 / kFitchWidths[g]; f++)
          multi[size_t(unit) * 128 + f * kFitchWidths[g]] = w < -1 ? double(rng() % 4) : w;
      }
    // The same weights twice: through tables only, and with popcount weights.
    std::vector<int32_t> tb, tm, pb, pm;
    std::vector<int64_t> tInts, pInts;
    std::vector<double> tReals, pReals;
    FitchPlainWeights plainBinary, plainMulti;
    buildFitchWeightTables(binary.data(), L.binaryUnits, false, 1, tb, tInts, tReals);
    buildFitchWeightTables(multi.data(), L.multistateUnits, false, 1, tm, tInts, tReals);
    buildFitchWeightTables(binary.data(), L.binaryUnits, false, 1, pb, pInts, pReals, &plainBinary);
    buildFitchWeightTables(multi.data(), L.multistateUnits, false, 1, pm, pInts, pReals, &plainMulti);
    EXPECT_LT(pInts.size(), tInts.size());  // fewer units need tables
    EXPECT_EQ(pInts.empty(), !mixedUnits);
    FitchLayout tables = L, plain = L;
    tables.binaryWeights = FitchStepWeights{tb.data(), tInts.data(), nullptr, 1};
    tables.multistateWeights = FitchStepWeights{tm.data(), tInts.data(), nullptr, 1};
    plain.binaryWeights = FitchStepWeights{pb.data(), pInts.data(), nullptr, 1, plainBinary.unit.data(),
                                           plainBinary.stride.data(), false};
    plain.multistateWeights = FitchStepWeights{pm.data(), pInts.data(), nullptr, 1, plainMulti.unit.data(),
                                               plainMulti.stride.data(), false};
    const size_t nb = L.nodeBytes();
    FitchBuffer internal, up, fin;
    internal.allocate(nb * rc.tree.internalCount);
    up.allocate(nb * rc.tree.nodeCount());
    fin.allocate(nb * rc.tree.nodeCount());
    std::vector<double> refSteps(rc.tree.nodeCount()), steps(rc.tree.nodeCount());
    const FitchKernels &ref = getFitchKernels(FitchIsa::Scalar);
    const FitchLength refLen =
        fitchFullPass(ref, tables, rc.tree, rc.tips.data(), internal.data(), up.data(), fin.data(), refSteps.data());
    const double total = fitchLengthValue(tables, refLen);
    EXPECT_GT(total, 0);
    for (FitchIsa isa : supportedPaths()) {
      SCOPED_TRACE(fitchIsaName(isa));
      const FitchKernels &k = getFitchKernels(isa);
      for (bool allPlain : {false, true}) {
        // allPlain lets the connection take its fast path where every unit counts by popcount.
        plain.binaryWeights.allPlain = allPlain && std::all_of(pb.begin(), pb.end(), [](int32_t x) { return x < 0; });
        plain.multistateWeights.allPlain = allPlain && std::all_of(pm.begin(), pm.end(), [](int32_t x) { return x < 0; });
        const FitchLength len =
            fitchFullPass(k, plain, rc.tree, rc.tips.data(), internal.data(), up.data(), fin.data(), steps.data());
        EXPECT_EQ(len.scaled, refLen.scaled);
        EXPECT_EQ(steps, refSteps);
        FitchLength a, b;
        EXPECT_EQ(k.treeLength(plain, rc.tree, rc.tips.data(), internal.data(), a, makeFitchBound(plain, total)), 0);
        EXPECT_EQ(k.treeLength(plain, rc.tree, rc.tips.data(), internal.data(), b, makeFitchBound(plain, total - 1)), 1);
        // Connections of random pairs, under bounds around their lengths.
        for (uint32_t pair = 0; pair < 20; pair++) {
          const uint8_t *x = rc.tips.data() + size_t(rng() % rc.tree.tipCount) * nb;
          const uint8_t *y = up.data() + size_t(rng() % rc.tree.nodeCount()) * nb;
          FitchLength whole;
          ref.connect(tables, x, y, whole, FitchBound{}, nullptr);
          for (int64_t slack : {-1, 0}) {
            FitchLength got;
            const int over = k.connect(plain, x, y, got, makeFitchBound(plain, double(whole.scaled + slack)), nullptr);
            EXPECT_EQ(over, slack < 0 && whole.scaled > 0 ? 1 : 0);
            if (!over) {
              EXPECT_EQ(got.scaled, whole.scaled);
            }
          }
        }
      }
    }
  }
}
