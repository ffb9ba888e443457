// The irreversible and Dollo kernels on plain arrays: the single-column rules, and every
// instruction-set path against the scalar reference on random columns over several units,
// polymorphic terminals and multifurcations included.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "parsimony/kernels/directed_kernels.h"

namespace {

// A layout of `units` units with unit weights.
DirectedLayout layoutOf(uint32_t units) {
  DirectedLayout L;
  L.units = units;
  return L;
}

void setColumn(uint8_t *v, uint32_t column, bool p0, bool p1) {
  size_t b0 = fitchBinaryBit(column, 0), b1 = fitchBinaryBit(column, 1);
  v[b0 / 8] = static_cast<uint8_t>(p0 ? v[b0 / 8] | 1u << (b0 % 8) : v[b0 / 8] & ~(1u << (b0 % 8)));
  v[b1 / 8] = static_cast<uint8_t>(p1 ? v[b1 / 8] | 1u << (b1 % 8) : v[b1 / 8] & ~(1u << (b1 % 8)));
}
bool plane(const uint8_t *v, uint32_t column, int p) {
  size_t b = fitchBinaryBit(column, p);
  return v[b / 8] >> (b % 8) & 1;
}

struct Nodes {
  explicit Nodes(const DirectedLayout &L, uint32_t count) : bytes(L.planeBytes()) {
    EXPECT_TRUE(planes.allocate(bytes * count));
    EXPECT_TRUE(counters.allocate(L.counterCount() * 2 * count));
  }
  uint8_t *at(uint32_t i) { return planes.data() + bytes * i; }
  int16_t *countersAt(const DirectedLayout &L, uint32_t i) {
    return reinterpret_cast<int16_t *>(counters.data()) + L.counterCount() * i;
  }
  size_t bytes;
  FitchBuffer planes, counters;
};

TEST(DirectedKernels, SingleColumnRules) {
  const DirectedLayout L = layoutOf(kFitchStrideUnits);
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
    if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
    const DirectedKernels &k = getDirectedKernels(static_cast<FitchIsa>(i));
    SCOPED_TRACE(k.name);
    Nodes n(L, 4);  // 0: {1}, 1: {0}, 2: {1}, 3: the result
    setColumn(n.at(0), 5, true, true);
    setColumn(n.at(2), 5, true, true);
    // Irreversible: {1} and {0} give {0} and one step; {1} and {1} give {1} and none.
    const uint8_t *oneZero[] = {n.at(0), n.at(1)}, *oneOne[] = {n.at(0), n.at(2)};
    FitchLength len;
    k.irreversibleNode(L, oneZero, 2, n.at(3), len, nullptr);
    EXPECT_EQ(len.scaled, 1);
    EXPECT_FALSE(plane(n.at(3), 5, 0) || plane(n.at(3), 5, 1));
    len = {};
    k.irreversibleNode(L, oneOne, 2, n.at(3), len, nullptr);
    EXPECT_EQ(len.scaled, 0);
    EXPECT_TRUE(plane(n.at(3), 5, 0) && plane(n.at(3), 5, 1));
    // Dollo: {1} and {1} give {1} with both counters 0; {1} and {0} leave the column to the
    // counters (certain 1 without possible 1), one loss if 1, one gain if 0.
    const int16_t *zero[] = {n.countersAt(L, 0), n.countersAt(L, 1)};
    int16_t *dc = n.countersAt(L, 3);
    k.dolloNode(L, oneOne, zero, 2, n.at(3), dc);
    EXPECT_TRUE(plane(n.at(3), 5, 0) && plane(n.at(3), 5, 1));
    EXPECT_EQ(dc[5], 0);
    EXPECT_EQ(dc[128 + 5], 0);
    k.dolloNode(L, oneZero, zero, 2, n.at(3), dc);
    EXPECT_TRUE(plane(n.at(3), 5, 0) && !plane(n.at(3), 5, 1));
    EXPECT_EQ(dc[5], 1);
    EXPECT_EQ(dc[128 + 5], 1);
  }
}

// Random terminals over five units of six (the last stride half empty), a tree with
// multifurcations: every path must give the scalar lengths and per-column steps.
TEST(DirectedKernels, EveryPathMatchesTheScalarReference) {
  const uint32_t tips = 9, columns = 600;
  const DirectedLayout L = layoutOf(6);
  std::mt19937 random(7);
  Nodes tipNodes(L, tips + 1);  // the last one is the ancestor
  for (uint32_t t = 0; t <= tips; t++)
    for (uint32_t c = 0; c < columns; c++) {
      uint32_t r = random() % 10;  // mostly {0} and {1}; some missing and polymorphic
      setColumn(tipNodes.at(t), c, r < 4 || r == 9, r < 4 || r == 8);
    }
  // ((0,1,2),((3,4),5),(6,7,8)) as a postorder array.
  const std::vector<uint32_t> children{0, 1, 2, 3, 4, 10, 5, 6, 7, 8, 9, 11, 12};
  const std::vector<uint32_t> childStart{0, 3, 5, 7, 10, 13};
  const FitchTree tree{tips, 5, children.data(), childStart.data()};
  const DirectedKernels &scalar = getDirectedKernels(FitchIsa::Scalar);
  Nodes internal(L, 5), internalRef(L, 5);
  Nodes zero(L, 1);
  auto run = [&](const DirectedKernels &k, Nodes &in, bool dollo, std::vector<uint32_t> &steps) {
    FitchLength len;
    steps.assign(size_t(L.units) * 128, 0);
    if (dollo)
      dolloTreeLength(k, L, tree, tipNodes.at(0), tipNodes.at(tips), zero.countersAt(L, 0), in.at(0),
                      in.countersAt(L, 0), len, steps.data());
    else
      irreversibleTreeLength(k, L, tree, tipNodes.at(0), tipNodes.at(tips), true, in.at(0), len, steps.data());
    return len.scaled;
  };
  for (bool dollo : {false, true}) {
    std::vector<uint32_t> refSteps, steps;
    int64_t reference = run(scalar, internalRef, dollo, refSteps);
    EXPECT_GT(reference, 0);
    for (int i = 1; i < static_cast<int>(FitchIsa::Count); i++) {
      if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
      const DirectedKernels &k = getDirectedKernels(static_cast<FitchIsa>(i));
      SCOPED_TRACE(std::string(k.name) + (dollo ? " Dollo" : " irreversible"));
      EXPECT_EQ(run(k, internal, dollo, steps), reference);
      EXPECT_EQ(steps, refSteps);
      EXPECT_EQ(std::memcmp(internal.at(0), internalRef.at(0), L.planeBytes() * 5), 0);
      if (dollo) {
        EXPECT_EQ(std::memcmp(internal.countersAt(L, 0), internalRef.countersAt(L, 0), L.counterCount() * 10), 0);
      }
    }
  }
}

// Output time: the node states, branch changes and branch ranges of both classes, single
// columns by the rules, and every path against the scalar one on random sets.
TEST(DirectedKernels, NodeStatesByTheRules) {
  const DirectedLayout L = layoutOf(kFitchStrideUnits);
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
    if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
    const DirectedKernels &k = getDirectedKernels(static_cast<FitchIsa>(i));
    SCOPED_TRACE(k.name);
    Nodes n(L, 4);  // 0: reference {0,1} in column 3, {1} in 4; 1: parent {0} in both; 2, 3: results
    setColumn(n.at(0), 3, false, true);
    setColumn(n.at(0), 4, true, true);
    FitchLength acc, del;
    // Irreversible: ACCTRAN takes the upper bound of {0,1} (1, one change more), DELTRAN the lower.
    k.irreversibleStates(L, n.at(0), n.at(1), false, true, n.at(2), acc, nullptr);
    k.irreversibleStates(L, n.at(0), n.at(1), false, false, n.at(3), del, nullptr);
    EXPECT_EQ(acc.scaled, 2);
    EXPECT_EQ(del.scaled, 1);
    EXPECT_TRUE(plane(n.at(2), 3, 0) && plane(n.at(2), 3, 1));
    EXPECT_FALSE(plane(n.at(3), 3, 0) || plane(n.at(3), 3, 1));
    // Dollo: below a parent in state 1 a node that may be 1 stays 1; below {0} it is 0 unless
    // certainly 1 (one gain).
    Nodes p(L, 2);
    setColumn(p.at(0), 3, true, true);
    FitchLength dollo;
    k.dolloStates(L, n.at(0), p.at(0), false, false, n.at(2), dollo, nullptr);
    EXPECT_TRUE(plane(n.at(2), 3, 0) && plane(n.at(2), 4, 0));
    EXPECT_EQ(dollo.scaled, 1);  // column 4: the parent is 0
    // A tip {0} below a parent in state 1: one loss.
    FitchLength tip;
    k.dolloStates(L, p.at(1), p.at(0), true, false, n.at(3), tip, nullptr);
    EXPECT_EQ(tip.scaled, 1);
    // Final sets: two children {1} and {0} leave the column to the counters; with the
    // counters tied it stays {0,1}.
    Nodes kids(L, 2);
    setColumn(kids.at(0), 7, true, true);
    const uint8_t *two[] = {kids.at(0), kids.at(1)};
    const int16_t *zero[] = {kids.countersAt(L, 0), kids.countersAt(L, 1)};
    k.dolloFinal(L, two, zero, 2, n.at(2), n.countersAt(L, 3));
    EXPECT_TRUE(!plane(n.at(2), 7, 0) && plane(n.at(2), 7, 1));
    // Branch ranges: a tip {1} below a parent {0} changed once; a tip {0,1} below {0} needs no
    // change. {1} against {0} are opposite states, {0,1} against {0} not.
    Nodes r(L, 3);
    setColumn(r.at(0), 2, true, true);
    setColumn(r.at(1), 2, false, true);
    FitchLength least, most, opposite;
    k.irreversibleBranchRange(L, r.at(0), p.at(1), false, nullptr, 0, false, r.at(2), least, most);
    EXPECT_EQ(least.scaled, 1);
    EXPECT_EQ(most.scaled, 1);
    least = most = {};
    k.irreversibleBranchRange(L, r.at(1), p.at(1), false, nullptr, 0, true, r.at(2), least, most);
    EXPECT_EQ(least.scaled, 0);
    EXPECT_EQ(most.scaled, 0);
    k.oppositeStates(L, r.at(0), p.at(1), opposite);
    k.oppositeStates(L, r.at(1), p.at(1), opposite);
    EXPECT_EQ(opposite.scaled, 1);
  }
}

// Irreversible branch ranges with missing cells, on every instruction set: a node whose
// children are {1} and missing, below a parent that may be 1, changes in some
// reconstructions only (least 0, most 1); a node certainly 1 (two children {1}) below a
// parent that cannot be 1 changes in all of them; a terminal {1} below a parent that may be
// 1 may have gained the column itself.
TEST(DirectedKernels, IrreversibleBranchRangesWithMissingCellsHoldTheirChanges) {
  const DirectedLayout L = layoutOf(kFitchStrideUnits);
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
    if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
    const DirectedKernels &k = getDirectedKernels(static_cast<FitchIsa>(i));
    SCOPED_TRACE(k.name);
    Nodes n(L, 7);
    setColumn(n.at(0), 3, true, true);    // child {1}
    setColumn(n.at(1), 3, false, true);   // child missing
    setColumn(n.at(2), 3, true, true);    // node: {1}
    setColumn(n.at(3), 3, false, true);   // parent reference: may be 1
    setColumn(n.at(5), 3, false, false);  // parent reference: cannot be 1
    const uint8_t *open[] = {n.at(0), n.at(1)}, *certain[] = {n.at(0), n.at(0)};
    struct Case {
      const uint8_t *const *kids;
      uint32_t count;
      uint8_t *parent;
      int64_t least, most;
    } cases[] = {{open, 2, n.at(3), 0, 1}, {certain, 2, n.at(5), 1, 1}, {nullptr, 0, n.at(3), 0, 1}};
    for (const Case &c : cases) {
      FitchLength least, most;
      k.irreversibleBranchRange(L, n.at(2), c.parent, false, c.kids, c.count, true, n.at(6), least, most);
      EXPECT_EQ(least.scaled, c.least) << c.count;
      EXPECT_EQ(most.scaled, c.most) << c.count;
    }
  }
}

TEST(DirectedKernels, NodeStatesOnEveryPathMatchTheScalarReference) {
  const DirectedLayout L = layoutOf(4);
  std::mt19937 random(19);
  Nodes sets(L, 4);
  for (uint32_t s = 0; s < 4; s++)
    for (uint32_t c = 0; c < 400; c++) {
      uint32_t r = random() % 10;
      setColumn(sets.at(s), c, r < 4 || r == 9, r < 4 || r == 8);
    }
  for (uint32_t s = 0; s < 2; s++)
    for (size_t c = 0; c < L.counterCount(); c++) sets.countersAt(L, s)[c] = static_cast<int16_t>(random() % 4);
  auto run = [&](const DirectedKernels &k) {
    Nodes out(L, 10);
    std::vector<int64_t> lengths;
    int slot = 0;
    for (bool tip : {false, true})
      for (bool flag : {false, true}) {
        FitchLength a, b;
        k.irreversibleStates(L, sets.at(0), sets.at(1), tip, flag, out.at(slot), a, out.at(slot + 1));
        slot += 2;
        k.dolloStates(L, sets.at(2), sets.at(3), tip, flag, out.at(8), b, out.at(9));
        lengths.push_back(a.scaled);
        lengths.push_back(b.scaled);
      }
    const uint8_t *two[] = {sets.at(0), sets.at(1)};
    const int16_t *counters[] = {sets.countersAt(L, 0), sets.countersAt(L, 1)};
    k.dolloFinal(L, two, counters, 2, out.at(8), sets.countersAt(L, 3));
    for (uint32_t count : {0u, 2u})
      for (bool uncertain : {false, true})
        for (bool basal : {false, true}) {
          FitchLength least, most, opposite;
          k.irreversibleBranchRange(L, sets.at(2), sets.at(3), basal, two, count, uncertain, out.at(9), least, most);
          k.oppositeStates(L, sets.at(count), sets.at(3), opposite);
          lengths.insert(lengths.end(), {least.scaled, most.scaled, opposite.scaled});
        }
    return std::make_pair(lengths, std::vector<uint8_t>(out.at(0), out.at(0) + L.planeBytes() * 10));
  };
  const auto reference = run(getDirectedKernels(FitchIsa::Scalar));
  for (int i = 1; i < static_cast<int>(FitchIsa::Count); i++) {
    if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
    SCOPED_TRACE(getDirectedKernels(static_cast<FitchIsa>(i)).name);
    EXPECT_TRUE(run(getDirectedKernels(static_cast<FitchIsa>(i))) == reference);
  }
}

} // namespace
