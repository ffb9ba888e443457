// The search records of the irreversible, Dollo and stepmatrix classes on plain arrays: every
// instruction-set path against the scalar reference on random terminals and a random rooted
// tree (records and lengths bit for bit), the directed part against the whole-tree passes,
// and impossible or overflowing stepmatrix sums made invalid lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "parsimony/kernels/class_record_kernels.h"

namespace {

// ORs one column's two bits into a bit vector, lowest bit of each byte first: bit 13 is bit 5 of
// byte 1. A false argument leaves the old bit standing, so a fresh column needs cleared bytes.
void setColumn(uint8_t *v, uint32_t column, bool p0, bool p1) {
  size_t b0 = fitchBinaryBit(column, 0), b1 = fitchBinaryBit(column, 1);
  if (p0) v[b0 / 8] = static_cast<uint8_t>(v[b0 / 8] | 1u << (b0 % 8));
  if (p1) v[b1 / 8] = static_cast<uint8_t>(v[b1 / 8] | 1u << (b1 % 8));
}

// Random classes: two units of irreversible and of Dollo columns, three 16-bit characters of
// 3 to 5 states (one asymmetric, joined to the root's states) and two float ones.
struct Classes {
  // The sets and the layout keep pointers into these members, so an object must stay where it was
  // built and the cost vectors must not grow after the constructor.
  DirectedLayout irreversible, dollo;
  std::vector<SankoffCharacter> shortChars, floatChars;
  std::vector<int16_t> shortCosts;
  std::vector<float> floatCosts;
  std::vector<int64_t> shortWeights{1, 2, 1}, floatWeights{1, 3};
  std::vector<double> shortReal{1, 2, 1}, floatReal{1, 3};
  // 0x5 has bits 0 and 2 set, for the second 16-bit character, the one of five states.
  std::vector<uint64_t> shortRoot{0, 0x5, 0}, floatRoot{0, ~0ull};
  SankoffShortSet shortSet;
  SankoffFloatSet floatSet;
  FitchBuffer ancestors, zeroCounters;
  ClassRecordLayout layout;

  // Off-diagonal 16-bit costs are drawn from 1 to shortCost. The fixed seed and the fixed order of
  // draws make the tables repeatable, so adding a draw changes the data that follows.
  explicit Classes(std::mt19937 &random, int16_t shortCost = 3) {
    irreversible.units = dollo.units = kFitchStrideUnits;
    const uint8_t shortStates[] = {3, 5, 4}, floatStates[] = {4, 3};
    for (uint8_t n : shortStates) {
      // Vectors start 16 entries apart (0, 16, 32), while cost tables start where the previous one
      // ended: with 3, 5 and 4 states at 0, 48 and 128.
      SankoffCharacter ch{static_cast<uint32_t>(shortChars.empty() ? 0 : shortChars.back().vector + 16),
                          static_cast<uint32_t>(shortCosts.size()), n, 16};
      // A row has 16 columns whatever the number of states; the padding is infinite so that it
      // cannot win a minimum. The costs of i to j and of j to i are separate draws and may differ.
      for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = 0; j < 16; j++)
          shortCosts.push_back(j >= n ? kSankoffShortInfinity : i == j ? 0 : static_cast<int16_t>(1 + random() % shortCost));
      shortChars.push_back(ch);
    }
    for (uint8_t n : floatStates) {
      SankoffCharacter ch{static_cast<uint32_t>(floatChars.empty() ? 0 : floatChars.back().vector + 8),
                          static_cast<uint32_t>(floatCosts.size()), n, 8};
      // Costs are 0.5, 1, 1.5 or 2. Multiples of a half add up exactly at these sizes, so the
      // order in which a path sums them cannot change the result.
      for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = 0; j < 8; j++)
          floatCosts.push_back(j >= n ? kSankoffFloatInfinity : i == j ? 0.0f : 0.5f * static_cast<float>(1 + random() % 4));
      floatChars.push_back(ch);
    }
    // The last number is the length of one cost vector: 3 characters of 16 entries here, 2 of 8 in
    // the float set.
    shortSet = SankoffShortSet{3, shortChars.data(), shortCosts.data(), shortWeights.data(), shortReal.data(), false, 48};
    floatSet = SankoffFloatSet{2, floatChars.data(), floatCosts.data(), floatWeights.data(), floatReal.data(), false, 16};
    layout.irreversible = &irreversible;
    layout.dollo = &dollo;
    layout.shortSet = &shortSet;
    layout.floatSet = &floatSet;
    // Planning comes after the class pointers are set; a test that nulls some of them has to plan
    // again before it reads the record size or the offsets.
    planClassRecordLayout(layout);
    // One buffer holds two ancestor vectors, irreversible first and Dollo behind it. The
    // irreversible size serves as the offset of both because the two layouts have equal units.
    EXPECT_TRUE(ancestors.allocate(2 * irreversible.planeBytes()));
    EXPECT_TRUE(zeroCounters.allocate(dollo.counterCount() * sizeof(int16_t)));
    for (uint32_t c = 0; c < 200; c++) {
      setColumn(ancestors.data(), c, false, random() % 3 == 0);
      setColumn(ancestors.data() + irreversible.planeBytes(), c, false, random() % 3 == 0);
    }
    layout.irreversibleAncestor = ancestors.data();
    layout.dolloAncestor = ancestors.data() + irreversible.planeBytes();
    layout.zeroCounters = reinterpret_cast<const int16_t *>(zeroCounters.data());
    layout.shortRootStates = shortRoot.data();
    layout.floatRootStates = floatRoot.data();
  }

  // A terminal's record: mostly single states, some missing and polymorphic columns.
  void terminal(std::mt19937 &random, uint8_t *dest) {
    FitchBuffer irr, dol;
    EXPECT_TRUE(irr.allocate(irreversible.planeBytes()) && dol.allocate(dollo.planeBytes()));
    // Of ten equally likely draws, 0 to 3 set both bits, 4 to 7 neither, 8 only the second and 9
    // only the first.
    for (uint32_t c = 0; c < 200; c++) {
      uint32_t r = random() % 10;
      setColumn(irr.data(), c, r < 4 || r == 9, r < 4 || r == 8);
      r = random() % 10;
      setColumn(dol.data(), c, r < 4 || r == 9, r < 4 || r == 8);
    }
    // Starting from infinity leaves the entries past a character's states unreachable. The sizes
    // come from this object's own sets, not from the layout, so this also works after a test has
    // nulled a class there.
    std::vector<int16_t> s(shortSet.entries, kSankoffShortInfinity);
    std::vector<float> f(floatSet.entries, kSankoffFloatInfinity);
    for (const SankoffCharacter &ch : shortChars) {
      const uint32_t state = random() % ch.states;
      // The drawn state costs 0 and the others 1 to 3, so the minimum is unique; the float
      // characters below can tie, as their other states cost 0, 0.5 or 1.
      for (uint32_t i = 0; i < ch.states; i++) s[ch.vector + i] = i == state ? 0 : static_cast<int16_t>(random() % 3 + 1);
    }
    for (const SankoffCharacter &ch : floatChars) {
      const uint32_t state = random() % ch.states;
      for (uint32_t i = 0; i < ch.states; i++) f[ch.vector + i] = i == state ? 0.0f : 0.5f * static_cast<float>(random() % 3);
    }
    assembleTerminalRecord(layout, irr.data(), dol.data(), s.data(), f.data(), dest);
  }
};

// A random rooted binary tree over `tips` terminals: internal node i (numbered tips + i)
// joins children[2i] and children[2i + 1]; the last is the root.
std::vector<uint32_t> randomTree(std::mt19937 &random, uint32_t tips) {
  std::vector<uint32_t> pool(tips), children;
  for (uint32_t t = 0; t < tips; t++) pool[t] = t;
  // Each round takes two nodes from the shuffled pool and puts their parent back, so tips - 1
  // joins remain. With three tips, {1, 0, 3, 2} means node 3 joins 1 and 0, and the root 4 joins 3
  // and 2. Children always have lower numbers than their parent, so ascending order is a valid
  // postorder.
  for (uint32_t next = tips; pool.size() > 1; next++) {
    std::shuffle(pool.begin(), pool.end(), random);
    children.push_back(pool.back());
    pool.pop_back();
    children.push_back(pool.back());
    pool.back() = next;
  }
  return children;
}

double value(const FitchLength &l) { return static_cast<double>(l.scaled) + l.real; }

TEST(ClassRecordKernels, EveryPathMatchesTheScalarReference) {
  std::mt19937 random(11);
  Classes classes(random);
  const uint32_t tips = 12, bytes = static_cast<uint32_t>(classes.layout.bytes);
  FitchBuffer nodes;
  // Twelve terminals need 11 internal nodes, so 23 records: terminals at 0 to 11, internal nodes
  // at 12 to 22, the root last.
  ASSERT_TRUE(nodes.allocate(size_t(bytes) * (2 * tips - 1)));
  for (uint32_t t = 0; t < tips; t++) classes.terminal(random, nodes.data() + size_t(t) * bytes);
  const std::vector<uint32_t> children = randomTree(random, tips);
  std::vector<uint8_t> reference;
  double referenceLength = -1;
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
    const FitchIsa isa = static_cast<FitchIsa>(i);
    if (!isFitchIsaSupported(isa)) continue;
    SCOPED_TRACE(fitchIsaName(isa));
    const ClassRecordKernels k = getClassRecordKernels(isa);
    // Untouched entries beyond a character's states stay as the terminals have them.
    for (uint32_t v = tips; v < 2 * tips - 1; v++) std::memcpy(nodes.data() + size_t(v) * bytes, nodes.data(), bytes);
    double length = 0;
    for (uint32_t n = 0; n + 1 < tips; n++)
      length += value(combineClassRecords(k, classes.layout, nodes.data() + size_t(children[2 * n]) * bytes,
                                          nodes.data() + size_t(children[2 * n + 1]) * bytes,
                                          nodes.data() + size_t(tips + n) * bytes));
    // The joins give only the increments at internal nodes; the cost at the root is a separate
    // term, taken from the last record once it is complete.
    length += value(classRecordRootCost(k, classes.layout, nodes.data() + size_t(2 * tips - 2) * bytes));
    std::vector<uint8_t> internal(nodes.data() + size_t(tips) * bytes, nodes.data() + size_t(2 * tips - 1) * bytes);
    // The negative start marks that no path has run yet: the first supported one is stored as the
    // reference, and the later ones are compared with it.
    if (referenceLength < 0) {
      EXPECT_GT(length, 0);
      EXPECT_LT(length, 1e37);
      referenceLength = length;
      reference = internal;
      continue;
    }
    EXPECT_EQ(length, referenceLength);
    EXPECT_TRUE(internal == reference);
  }
}

// The irreversible and Dollo parts of the records sum to the whole-tree passes' lengths.
TEST(ClassRecordKernels, DirectedIncrementsSumToTheWholeTreeLengths) {
  std::mt19937 random(5);
  Classes classes(random);
  classes.layout.shortSet = nullptr;
  classes.layout.floatSet = nullptr;
  // Replanning without the stepmatrix sets changes the record, so the size is read only after
  // this.
  planClassRecordLayout(classes.layout);
  const uint32_t tips = 10, bytes = static_cast<uint32_t>(classes.layout.bytes);
  FitchBuffer nodes;
  ASSERT_TRUE(nodes.allocate(size_t(bytes) * (2 * tips - 1)));
  for (uint32_t t = 0; t < tips; t++) classes.terminal(random, nodes.data() + size_t(t) * bytes);
  const std::vector<uint32_t> children = randomTree(random, tips);
  const ClassRecordKernels k = getClassRecordKernels(FitchIsa::Scalar);
  FitchLength records;
  for (uint32_t n = 0; n + 1 < tips; n++) {
    FitchLength inc = combineClassRecords(k, classes.layout, nodes.data() + size_t(children[2 * n]) * bytes,
                                          nodes.data() + size_t(children[2 * n + 1]) * bytes,
                                          nodes.data() + size_t(tips + n) * bytes);
    // Only the whole-number part is summed, which is also the part compared with the whole-tree
    // passes at the end.
    records.scaled += inc.scaled;
  }
  records.scaled += classRecordRootCost(k, classes.layout, nodes.data() + size_t(2 * tips - 2) * bytes).scaled;
  // The same terminals as the whole-tree passes read them: plane vectors side by side.
  const size_t planes = classes.irreversible.planeBytes();
  FitchBuffer irr, dol, internal, counters;
  ASSERT_TRUE(irr.allocate(planes * tips) && dol.allocate(planes * tips) && internal.allocate(planes * tips) &&
              counters.allocate(classes.dollo.counterCount() * sizeof(int16_t) * tips));
  // Records keep a terminal's classes together, whereas the passes want one class for all
  // terminals in a row, so each part is copied out from its planned offset.
  for (uint32_t t = 0; t < tips; t++) {
    std::memcpy(irr.data() + planes * t, nodes.data() + size_t(t) * bytes + classes.layout.irreversibleOffset, planes);
    std::memcpy(dol.data() + planes * t, nodes.data() + size_t(t) * bytes + classes.layout.dolloOffset, planes);
  }
  const FitchTree tree{tips, tips - 1, children.data(), nullptr};
  FitchLength whole;
  // Both passes get the same length object, and the comparison below relies on the second adding
  // to the first. The internal vectors can be shared, since nothing reads the irreversible ones
  // afterwards.
  irreversibleTreeLength(*k.directed, classes.irreversible, tree, irr.data(), classes.layout.irreversibleAncestor, true,
                         internal.data(), whole, nullptr);
  dolloTreeLength(*k.directed, classes.dollo, tree, dol.data(), classes.layout.dolloAncestor, classes.layout.zeroCounters,
                  internal.data(), reinterpret_cast<int16_t *>(counters.data()), whole, nullptr);
  // Rules out a match of two zero lengths, which would prove nothing.
  EXPECT_GT(whole.scaled, 0);
  EXPECT_EQ(records.scaled, whole.scaled);
}

// A stepmatrix character that no state can join, and 16-bit sums beyond their range, make
// the increment an invalid length on every path.
TEST(ClassRecordKernels, ImpossibleAndOverflowingSumsAreInvalidLengths) {
  for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
    const FitchIsa isa = static_cast<FitchIsa>(i);
    if (!isFitchIsaSupported(isa)) continue;
    SCOPED_TRACE(fitchIsaName(isa));
    for (bool overflow : {false, true}) {
      // Seeding inside the loop gives both cases and every path the same tables and terminals.
      std::mt19937 random(3);
      Classes classes(random, 3);
      classes.layout.irreversible = classes.layout.dollo = nullptr;
      classes.layout.floatSet = nullptr;
      planClassRecordLayout(classes.layout);
      const size_t bytes = classes.layout.bytes;
      FitchBuffer nodes;
      ASSERT_TRUE(nodes.allocate(bytes * 3));
      classes.terminal(random, nodes.data());
      classes.terminal(random, nodes.data() + bytes);
      // The first character's vector starts at entry 0 of the 16-bit part, so a[0] to a[2] and
      // b[0] to b[2] are its three states in the two terminals.
      int16_t *a = reinterpret_cast<int16_t *>(nodes.data() + classes.layout.shortOffset);
      int16_t *b = reinterpret_cast<int16_t *>(nodes.data() + bytes + classes.layout.shortOffset);
      if (overflow) {
        // With no change each side costs 20000 in any state, and 20000 + 20000 = 40000 exceeds the
        // 16-bit maximum of 32767.
        for (uint32_t s = 0; s < 3; s++) a[s] = b[s] = 20000;
      } else {
        // Only state 0 in one and only state 1 in the other, and no change allowed at all.
        for (uint32_t s = 0; s < 3; s++) {
          a[s] = s == 0 ? 0 : kSankoffShortInfinity;
          b[s] = s == 1 ? 0 : kSankoffShortInfinity;
        }
        // Overwrites the first character's table in place, 16 entries to a row, where the set's
        // pointer sees it. With only the zero diagonal left, state 0 fails to reach b, state 1
        // fails to reach a, and state 2 reaches neither.
        for (uint32_t r = 0; r < 3; r++)
          for (uint32_t c = 0; c < 3; c++)
            if (r != c) classes.shortCosts[r * 16 + c] = kSankoffShortInfinity;
      }
      const FitchLength inc = combineClassRecords(getClassRecordKernels(isa), classes.layout, nodes.data(),
                                                  nodes.data() + bytes, nodes.data() + 2 * bytes);
      // The other two characters keep ordinary finite costs, so a single bad character has to be
      // enough to invalidate the whole increment.
      EXPECT_GE(value(inc), 1e37) << (overflow ? "overflow" : "impossible");
    }
  }
}

} // namespace
