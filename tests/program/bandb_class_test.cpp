// The two-state patterns of branch-and-bound: columns merged with their equals and
// complements, uninformative columns set aside as a constant, the sort and the
// incompatibility rows, and the lower bound built from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/services.h"
#include "parsimony/bandb_class.h"
#include "parsimony/parsimony_data.h"
#include "parsimony_test_support.h"
#include "support/interp_test_support.h"

namespace {

class BandbClassTest : public testing_support::ParsimonyFixture {
 protected:
  // Builds the class of a data set given as commands.
  void build(const std::string &commands) {
    ASSERT_EQ(testing_support::runCommands("", commands), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    ASSERT_TRUE(buildBandbClass(*getParsimonyData(getActiveDataSet()), cls));
  }
  bool has(const std::vector<uint64_t> &rows, uint32_t row, uint32_t bit) const {
    return rows[size_t(row) * cls.words + bit / 64] >> (bit % 64) & 1;
  }
  // The bound's extra length for the given change sets (bit i: pattern i) and no new steps,
  // with a room just below the expected value (so that the pairs must be counted): it must
  // exceed the room and reach the value; with the room at the value it must not exceed it.
  void expectExtra(uint64_t changed, uint64_t twice, double expected) const {
    std::vector<uint64_t> c{changed}, t{twice}, steps{0}, scratch(2);
    double out = 0;
    EXPECT_TRUE(bandbInsertionBound(cls, c.data(), t.data(), steps.data(), expected - 0.5, out, scratch.data()));
    EXPECT_EQ(out, expected);
    out = 0;
    EXPECT_FALSE(bandbInsertionBound(cls, c.data(), t.data(), steps.data(), expected, out, scratch.data()));
    EXPECT_LE(out, expected);
  }

  testing_support::CapturedOutput output;
  BandbClass cls;
};

// Taxa a-f. Column 1 (weight 1) and its complement, column 2 (weight 2), become one pattern of
// weight 3; column 3 has one odd taxon: its weight 4 is a constant; column 4 is constant.
// Column 5 conflicts with columns 1 and 6 (four gametes), column 6 only with column 5, so
// after the heavy pattern the one with fewer conflicts comes first.
TEST_F(BandbClassTest, ColumnsBecomeSortedPatternsWithTheirConflicts) {
  build("begin data; dimensions ntax=6 nchar=6; format datatype=dna; matrix "
        "a ACCAAA b ACAACA c CAAAAA d CAAACC e CAAACC f CAAAAC; end; weights 2: 2, 4: 3;");
  ASSERT_TRUE(cls.built);
  ASSERT_EQ(cls.patternCount, 3u);
  EXPECT_EQ(cls.constantLength, 4.0);
  EXPECT_EQ(cls.weights, (std::vector<double>{3, 1, 1}));
  // Sorted: 0 = columns 1 and 2, 1 = column 6, 2 = column 5. Rows hold later conflicts only.
  EXPECT_TRUE(has(cls.incompatible, 0, 2));
  EXPECT_FALSE(has(cls.incompatible, 0, 1));
  EXPECT_TRUE(has(cls.incompatible, 1, 2));
  EXPECT_FALSE(has(cls.incompatible, 2, 0));
  EXPECT_FALSE(has(cls.incompatible, 2, 1));
}

TEST_F(BandbClassTest, BoundCountsUnchangedPatternsThenDisjointConflicts) {
  build("begin data; dimensions ntax=6 nchar=6; format datatype=dna; matrix "
        "a ACCAAA b ACAACA c CAAAAA d CAAACC e CAAACC f CAAAAC; end; weights 2: 2, 4: 3;");
  ASSERT_EQ(cls.patternCount, 3u);
  // Nothing changed yet: one step each (3 + 1 + 1), and of the pair (0, 2) one more of the
  // lighter weight; pattern 1 is left without a partner.
  expectExtra(0, 0, 6);
  // Pattern 0 changed twice: the pair (1, 2) adds one.
  expectExtra(0b001, 0b001, 3);
  // Pattern 2 changed twice: 0 and 1 are compatible and add no pairing step.
  expectExtra(0b100, 0b100, 4);
  // Everything changed once: only the pair (0, 2) adds.
  expectExtra(0b111, 0, 1);
}

TEST_F(BandbClassTest, NoInformativeColumnLeavesTheClassEmpty) {
  build("begin data; dimensions ntax=4 nchar=2; format datatype=dna; matrix a AA b AC c CA d AA; end;");
  EXPECT_TRUE(cls.built);
  EXPECT_EQ(cls.patternCount, 0u);
  EXPECT_EQ(cls.constantLength, 2.0);
}

// Weights that are not whole numbers cannot be counted by their bits: the class is not built
// and the two-state characters stay with the other kernels.
TEST_F(BandbClassTest, FractionalWeightsAreNotTakenOver) {
  build("begin data; dimensions ntax=4 nchar=1; format datatype=dna; matrix a A b A c C d C; end; weights 0.5: 1;");
  EXPECT_FALSE(cls.built);
  EXPECT_EQ(cls.patternCount, 0u);
}

TEST_F(BandbClassTest, KernelsCountWeightedSteps) {
  build("begin data; dimensions ntax=6 nchar=6; format datatype=dna; matrix "
        "a ACCAAA b ACAACA c CAAAAA d CAAACC e CAAACC f CAAAAC; end; weights 2: 2, 4: 3;");
  ASSERT_EQ(cls.patternCount, 3u);
  auto tip = [&](uint32_t t) { return cls.tips.data() + size_t(t) * 2 * cls.words; };
  std::vector<uint64_t> steps(cls.words), set(2 * cls.words);
  // a and d differ in every pattern: 3 + 1 + 1.
  EXPECT_EQ(bandbConnect(cls, tip(0), tip(3), steps.data()), 5.0);
  EXPECT_EQ(steps[0], 0b111u);
  // a and b differ in column 5 only; their set holds both states there, so c, which
  // differs from both in columns 1/2 alone, adds 3.
  EXPECT_EQ(bandbDownpass(cls, tip(0), tip(1), set.data(), steps.data()), 1.0);
  EXPECT_EQ(steps[0], 0b100u);
  EXPECT_EQ(bandbConnect(cls, set.data(), tip(2), steps.data()), 3.0);
}

// Weights of every width of the weight planes (two bits to more than eight): the weighted
// counts are the sums of the weights, and the uncounted passes of the incremental search give
// the same sets and steps as the counted ones.
struct WeightCase {
  int w1, w2, w3;
};

class BandbWeightWidthTest : public BandbClassTest, public testing::WithParamInterface<WeightCase> {};

TEST_P(BandbWeightWidthTest, WeightedCountsAreTheSumsOfTheWeights) {
  const WeightCase c = GetParam();
  // Columns 1 to 3 are informative and differ; b differs from a in column 2 only.
  build("begin data; dimensions ntax=6 nchar=3; format datatype=dna; matrix "
        "a AAC b ACC c CAC d CCA e CCA f CCA; end; weights " +
        std::to_string(c.w1) + ": 1, " + std::to_string(c.w2) + ": 2, " + std::to_string(c.w3) + ": 3;");
  ASSERT_EQ(cls.patternCount, 3u);
  auto tip = [&](uint32_t t) { return cls.tips.data() + size_t(t) * 2 * cls.words; };
  std::vector<uint64_t> steps(cls.words), set(2 * cls.words), plainSteps(cls.words), plainSet(2 * cls.words);
  EXPECT_EQ(bandbWeightOf(cls, cls.live.data()), c.w1 + c.w2 + c.w3);
  EXPECT_EQ(bandbConnect(cls, tip(0), tip(5), steps.data()), c.w1 + c.w2 + c.w3);
  bandbConnectSteps(cls, tip(0), tip(5), plainSteps.data());
  EXPECT_EQ(plainSteps, steps);
  EXPECT_EQ(bandbDownpass(cls, tip(0), tip(1), set.data(), steps.data()), c.w2);
  bandbDownpassSteps(cls, tip(0), tip(1), plainSet.data(), plainSteps.data());
  EXPECT_EQ(plainSet, set);
  EXPECT_EQ(plainSteps, steps);
}

INSTANTIATE_TEST_SUITE_P(Widths, BandbWeightWidthTest,
                         testing::Values(WeightCase{1, 2, 3}, WeightCase{5, 1, 1}, WeightCase{7, 200, 1},
                                         WeightCase{1000, 3, 513}, WeightCase{1, 1, 1}));

// Patterns over several words, of many weights (heavy ones sorted first, so the first word
// mixes weights and the later ones hold runs of one): the weight of any mask is the sum of its
// patterns' weights. 8 taxa give 119 distinct splits with two taxa or more on each side.
TEST_F(BandbClassTest, WeightsOverSeveralWordsAreTheSumsOfTheWeights) {
  std::vector<std::string> rows(8);
  for (uint32_t m = 1; m < 128; m++) {
    const int ones = __builtin_popcount(m);
    if (ones < 2 || ones > 6) continue;
    for (uint32_t t = 0; t < 8; t++) rows[t] += (t > 0 && (m >> (t - 1) & 1)) ? 'C' : 'A';
  }
  ASSERT_EQ(rows[0].size(), 119u);
  std::string matrix;
  for (uint32_t t = 0; t < 8; t++) matrix += " t" + std::to_string(t) + " " + rows[t];
  build("begin data; dimensions ntax=8 nchar=119; format datatype=dna; matrix" + matrix +
        "; end; weights 37: 1, 29: 2, 13: 3, 6: 4-6, 5: 7-9, 3: 10-20, 2: 21-70, 300: 71;");
  ASSERT_EQ(cls.patternCount, 119u);
  ASSERT_EQ(cls.words, 2u);
  const std::vector<std::vector<uint64_t>> masks{
      {~uint64_t(0), (uint64_t(1) << 55) - 1}, {0x5555555555555555u, 0xaaaaaaaaaaaau},
      {0xf0f00ff00000000fu, 0x0000f0f0f0f0u},  {1, 0},
      {0, uint64_t(1) << 54},                  {0, 0}};
  for (const std::vector<uint64_t> &mask : masks) {
    double expected = 0;
    for (uint32_t i = 0; i < 119; i++)
      if (mask[i / 64] >> (i % 64) & 1) expected += cls.weights[i];
    EXPECT_EQ(bandbWeightOf(cls, mask.data()), expected);
  }
}

} // namespace
