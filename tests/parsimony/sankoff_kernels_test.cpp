// The stepmatrix kernels of output time: state assignment with ties by ACCTRAN, DELTRAN and
// MINF, a tip's own states, impossible changes, in 16-bit and float costs; branch ranges.
#include <gtest/gtest.h>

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

} // namespace
