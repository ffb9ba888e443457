// The stepmatrix kernels of output time: state assignment with ties by ACCTRAN, DELTRAN and
// MINF, a tip's own states, impossible changes, in 16-bit and float costs; branch ranges.
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "parsimony/kernels/sankoff_kernels.h"
#include "sankoff_kernel_cases.h"

namespace {

using sankoff_test_cases::OneCharacter;

double value(const FitchLength &l) { return sankoff_test_cases::lengthValue(l); }

TEST(SankoffKernels, StateAssignmentResolvesTiesByTheOptimization) {
  OneCharacter<int16_t> shorts(kSankoffShortInfinity);
  OneCharacter<float> floats(kSankoffFloatInfinity);
  // Below a parent in state 0, every state of the node costs 2 in all: v = (2, 1, 0).
  const std::vector<int16_t> v{2, 1, 0};
  const std::vector<float> vf{2, 1, 0};
  const uint64_t parent[] = {1};
  const struct {
    int opt;
    uint8_t state;
    double length;
  } cases[] = {{0, 2, 4}, {1, 0, 0}, {2, 0, 0}};  // ACCTRAN: the costlier change, weight 2
  for (const auto &c : cases) {
    uint8_t chosen = 0;
    FitchLength length;
    assignSankoffShortStates(shorts.set, v.data(), parent, false, c.opt, &chosen, length);
    EXPECT_EQ(chosen, c.state) << c.opt;
    EXPECT_EQ(value(length), c.length) << c.opt;
    chosen = 0;
    length = {};
    assignSankoffFloatStates(floats.set, vf.data(), parent, false, c.opt, &chosen, length);
    EXPECT_EQ(chosen, c.state) << c.opt;
    EXPECT_EQ(value(length), c.length) << c.opt;
  }
  // A tip takes only its own states (relative cost 0): state 2, two steps from 0.
  uint8_t chosen = 0;
  FitchLength length;
  assignSankoffShortStates(shorts.set, v.data(), parent, true, 1, &chosen, length);
  EXPECT_EQ(chosen, 2);
  EXPECT_EQ(value(length), 4);
  // No state reachable from the parent: none chosen, nothing added.
  const std::vector<int16_t> impossible{kSankoffShortInfinity, kSankoffShortInfinity, kSankoffShortInfinity};
  length = {};
  assignSankoffShortStates(shorts.set, impossible.data(), parent, false, 0, &chosen, length);
  EXPECT_EQ(chosen, kSankoffNoState);
  EXPECT_EQ(value(length), 0);
}

// Below a parent in state 0 every state of v = (2, 1, 0) totals 2: the branch costs at least
// 0 and at most 2 (times the weight 2), and all three states are the node's; a parent that
// may be 0 or 2 adds nothing new. No state possible: the infinity to the minimum.
TEST(SankoffKernels, BranchRangesSpanTheEquallyGoodStates) {
  OneCharacter<int16_t> shorts(kSankoffShortInfinity);
  OneCharacter<float> floats(kSankoffFloatInfinity);
  const std::vector<int16_t> v{2, 1, 0};
  const std::vector<float> vf{2, 1, 0};
  for (uint64_t parent : {uint64_t(1), uint64_t(5)}) {
    uint64_t states = 0;
    FitchLength least, most;
    addSankoffShortBranchRange(shorts.set, v.data(), &parent, false, &states, least, most);
    EXPECT_EQ(states, 7u);
    EXPECT_EQ(value(least), 0);
    EXPECT_EQ(value(most), 4);
    states = 0;
    least = most = {};
    addSankoffFloatBranchRange(floats.set, vf.data(), &parent, false, &states, least, most);
    EXPECT_EQ(value(least), 0);
    EXPECT_EQ(value(most), 4);
  }
  const std::vector<int16_t> impossible{kSankoffShortInfinity, kSankoffShortInfinity, kSankoffShortInfinity};
  const uint64_t parent = 1;
  uint64_t states = 1;
  FitchLength least, most;
  addSankoffShortBranchRange(shorts.set, impossible.data(), &parent, false, &states, least, most);
  EXPECT_EQ(states, 0u);
  EXPECT_EQ(value(least), 2.0 * kSankoffShortInfinity);
  EXPECT_EQ(value(most), 0);
}

// A subtree no state can produce (every entry infinite) makes the node, root and connection
// lengths impossible, except for a character of weight 0 while the zero-weight switch is on
// (a search): it then adds nothing at all. Outside a search it counts like any other.
template <class Cost> void checkZeroWeightSkip(Cost infinity) {
  OneCharacter<Cost> one(infinity);
  const std::vector<Cost> impossible(16, infinity);
  const SankoffKernels &kernels = selectSankoffKernels();
  const SankoffRecordClass cls = sankoff_test_cases::recordClassOf(one.set, kernels);
  const struct {
    int64_t weight;
    bool searching;
    double length;
  } cases[] = {{0, false, 1e37}, {0, true, 0}, {2, true, 1e37}, {2, false, 1e37}};
  for (const auto &c : cases) {
    one.weights[0] = c.weight;
    one.realWeights[0] = static_cast<double>(c.weight);
    setSankoffZeroWeightSkip(c.searching);
    const Cost *kids[2] = {one.tips.data(), impossible.data()};
    std::vector<Cost> dest(16);
    FitchLength node;
    if constexpr (std::is_same_v<Cost, int16_t>)
      kernels.shortNode(one.set, kids, 2, dest.data(), node, nullptr);
    else
      kernels.floatNode(one.set, kids, 2, dest.data(), node, nullptr);
    EXPECT_EQ(value(node), c.length) << c.weight << c.searching;
    const uint64_t rootStates = 7;
    FitchLength root;
    if constexpr (std::is_same_v<Cost, int16_t>)
      addSankoffShortRootCosts(one.set, &rootStates, impossible.data(), root, nullptr);
    else
      addSankoffFloatRootCosts(one.set, &rootStates, impossible.data(), root, nullptr);
    EXPECT_EQ(value(root), c.length) << c.weight << c.searching;
    FitchLength joined;
    sankoffClassKernels.connectionLength(cls, one.tip(0), reinterpret_cast<const uint8_t *>(impossible.data()),
                                         joined, FitchBound{}, nullptr);
    EXPECT_EQ(value(joined), c.length) << c.weight << c.searching;
  }
  setSankoffZeroWeightSkip(false);
  // The hold of a search turns the switch on for its lifetime only.
  {
    const SankoffZeroWeightSkipHold hold;
    EXPECT_TRUE(sankoffZeroWeightSkip());
  }
  EXPECT_FALSE(sankoffZeroWeightSkip());
}

TEST(SankoffKernels, SearchesSkipImpossibleCharactersOfWeightZero) {
  checkZeroWeightSkip<int16_t>(kSankoffShortInfinity);
  checkZeroWeightSkip<float>(kSankoffFloatInfinity);
}

} // namespace
