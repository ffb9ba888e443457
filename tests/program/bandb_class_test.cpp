// The two-state patterns of branch-and-bound: columns merged with their equals and
// complements, uninformative columns set aside as a constant, the sort and the
// incompatibility rows, and the lower bound built from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/services.h"
#include "parsimony/bandb_class.h"
#include "parsimony/informative_reduction.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/scorer_chain.h"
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
    return rows[size_t(row) * cls.planeWords + bit / 64] >> (bit % 64) & 1;
  }
  // A set of patterns 0 to 63 as the class holds it.
  std::vector<uint64_t> set(uint64_t bits) const {
    std::vector<uint64_t> out(cls.words, 0);
    out[0] = bits;
    return out;
  }
  // A node vector layout of the patterns alone, their kernels reading the class.
  FitchLayout patternLayout() const {
    FitchLayout layout;
    layout.binaryUnits = cls.units;
    layout.bandb = &cls;
    return layout;
  }
  const uint8_t *tip(uint32_t t) const {
    return reinterpret_cast<const uint8_t *>(cls.tips.data() + size_t(t) * cls.words);
  }
  // The weighted steps of joining a and b (changes: the patterns that change), the same
  // with and without a set to receive those patterns.
  double connect(const uint8_t *a, const uint8_t *b, std::vector<uint64_t> &changes) const {
    FitchLength length, counted;
    changes.assign(cls.words, 0);
    bandbConnectionSteps(patternLayout(), a, b, length, FitchBound{}, nullptr, changes.data());
    bandbConnectionSteps(patternLayout(), a, b, counted, FitchBound{}, nullptr, nullptr);
    EXPECT_EQ(counted.scaled, length.scaled);
    return fitchLengthValue(patternLayout(), length);
  }
  double downpass(const uint8_t *a, const uint8_t *b, std::vector<uint64_t> &dest,
                  std::vector<uint64_t> &changes) const {
    FitchLength length;
    changes.assign(cls.words, 0);
    dest.assign(cls.words, 0);
    bandbDownpass(patternLayout(), a, b, reinterpret_cast<uint8_t *>(dest.data()), length,
                  reinterpret_cast<uint8_t *>(changes.data()));
    return fitchLengthValue(patternLayout(), length);
  }
  // The bound's extra length for the given change sets (bit i: pattern i) and no new steps,
  // with a room just below the expected value (so that the pairs must be counted): it must
  // exceed the room and reach the value; with the room at the value it must not exceed it.
  void expectExtra(uint64_t changed, uint64_t twice, double expected) const {
    std::vector<uint64_t> c = set(changed), t = set(twice), steps = set(0), scratch(3 * cls.words);
    double out = 0;
    EXPECT_TRUE(bandbInsertionBound(cls, c.data(), t.data(), steps.data(), expected - 0.5, out, scratch.data()));
    EXPECT_EQ(out, expected);
    out = 0;
    EXPECT_FALSE(bandbInsertionBound(cls, c.data(), t.data(), steps.data(), expected, out, scratch.data()));
    EXPECT_LE(out, expected);
  }

  // The class of the split columns of taxa taxa (see splitMatrix) under the given weights: a
  // pattern for each column, in units units.
  void buildSplits(uint32_t taxa, uint32_t columns, uint32_t units, const std::string &weights);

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
  // Without patterns the binary kernels stay in the chain even with the class's kernels on.
  FitchLayout layout;
  layout.binaryUnits = kFitchStrideUnits;
  layout.bandb = &cls;
  ScorerChain chain;
  buildScorerChain(chain, layout, selectFitchKernels(), true);
  ASSERT_NE(chain.first, nullptr);
  EXPECT_EQ(chain.first->slots.connectionSteps, selectFitchKernels().binary.connectionSteps);
  EXPECT_EQ(chain.first->slots.downpass, selectFitchKernels().binary.downpass);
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
  std::vector<uint64_t> steps, node;
  // a and d differ in every pattern: 3 + 1 + 1.
  EXPECT_EQ(connect(tip(0), tip(3), steps), 5.0);
  EXPECT_EQ(steps, set(0b111u));
  // a and b differ in column 5 only; their set holds both states there, so c, which
  // differs from both in columns 1/2 alone, adds 3.
  EXPECT_EQ(downpass(tip(0), tip(1), node, steps), 1.0);
  EXPECT_EQ(steps, set(0b100u));
  EXPECT_EQ(connect(reinterpret_cast<const uint8_t *>(node.data()), tip(2), steps), 3.0);
}

// Weights of every width of the weight planes (two bits to more than eight): the weighted
// counts are the sums of the weights, and the binary kernels, which count the same patterns
// from the weight tables while the branch-and-bound kernels are off, give the same sets,
// steps and lengths.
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
  std::vector<uint64_t> steps, node;
  EXPECT_EQ(bandbWeightOf(cls, cls.live.data()), c.w1 + c.w2 + c.w3);
  EXPECT_EQ(connect(tip(0), tip(5), steps), c.w1 + c.w2 + c.w3);
  EXPECT_EQ(downpass(tip(0), tip(1), node, steps), c.w2);

  // The node vectors of a search over the patterns alone, through the chain both ways.
  ReducedParsimonyData others, nodes;
  ASSERT_TRUE(reduceToInformativeCharacters(*getParsimonyData(getActiveDataSet()), others, false));
  ASSERT_TRUE(buildBandbNodeData(cls, others, nodes));
  const size_t nb = nodes.layout.nodeBytes();
  ASSERT_EQ(nb, size_t(cls.words) * 8);
  const uint8_t *a = nodes.tips.data(), *b = nodes.tips.data() + nb, *f = nodes.tips.data() + 5 * nb;
  for (const bool on : {false, true}) {
    ScorerChain chain;
    buildScorerChain(chain, nodes.layout, selectFitchKernels(), on);
    EXPECT_EQ(chain.first->slots.connectionSteps == selectBandbKernels().connectionSteps, on);
    // The kernels store aligned vectors.
    FitchBuffer changes, dest;
    ASSERT_TRUE(changes.allocate(nb) && dest.allocate(nb));
    FitchLength length;
    addConnectionLength(chain, nodes.layout, a, f, length, FitchBound{}, changes.data());
    EXPECT_EQ(fitchLengthValue(nodes.layout, length), c.w1 + c.w2 + c.w3);
    EXPECT_EQ(std::memcmp(changes.data(), cls.live.data(), nb), 0);
    length = FitchLength{};
    downpassAllClasses(chain, nodes.layout, a, b, dest.data(), &length, changes.data());
    EXPECT_EQ(fitchLengthValue(nodes.layout, length), c.w2);
    EXPECT_EQ(std::memcmp(dest.data(), node.data(), nb), 0);
    EXPECT_EQ(std::memcmp(changes.data(), steps.data(), nb), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, BandbWeightWidthTest,
                         testing::Values(WeightCase{1, 2, 3}, WeightCase{5, 1, 1}, WeightCase{7, 200, 1},
                                         WeightCase{1000, 3, 513}, WeightCase{1, 1, 1}));

// The splits of taxa t0..t(taxa-1) with two taxa or more on each side, one column each (taxon
// t0 always A), as a data matrix.
std::string splitMatrix(uint32_t taxa, uint32_t &columns) {
  std::vector<std::string> rows(taxa);
  for (uint32_t m = 1; m < (1u << (taxa - 1)); m++) {
    const int ones = __builtin_popcount(m);
    if (ones < 2 || ones > static_cast<int>(taxa) - 2) continue;
    for (uint32_t t = 0; t < taxa; t++) rows[t] += (t > 0 && (m >> (t - 1) & 1)) ? 'C' : 'A';
  }
  columns = static_cast<uint32_t>(rows[0].size());
  std::string matrix;
  for (uint32_t t = 0; t < taxa; t++) matrix += " t" + std::to_string(t) + " " + rows[t];
  return "begin data; dimensions ntax=" + std::to_string(taxa) + " nchar=" + std::to_string(columns) +
         "; format datatype=dna; matrix" + matrix + "; end;";
}

void BandbClassTest::buildSplits(uint32_t taxa, uint32_t columns, uint32_t units, const std::string &weights) {
  uint32_t made = 0;
  const std::string data = splitMatrix(taxa, made);
  ASSERT_EQ(made, columns);
  build(data + weights);
  ASSERT_EQ(cls.patternCount, columns);
  ASSERT_EQ(cls.units, units);
}

// Patterns over several words, of many weights (heavy ones sorted first, so the first word
// mixes weights and the later ones hold runs of one): the weight of any mask is the sum of its
// patterns' weights. 8 taxa give 119 distinct splits with two taxa or more on each side.
TEST_F(BandbClassTest, WeightsOverSeveralWordsAreTheSumsOfTheWeights) {
  ASSERT_NO_FATAL_FAILURE(
      buildSplits(8, 119, 2, " weights 37: 1, 29: 2, 13: 3, 6: 4-6, 5: 7-9, 3: 10-20, 2: 21-70, 300: 71;"));
  const std::vector<std::vector<uint64_t>> masks{
      {~uint64_t(0), (uint64_t(1) << 55) - 1}, {0x5555555555555555u, 0xaaaaaaaaaaaau},
      {0xf0f00ff00000000fu, 0x0000f0f0f0f0u},  {1, 0},
      {0, uint64_t(1) << 54},                  {0, 0}};
  for (const std::vector<uint64_t> &mask : masks) {
    double expected = 0;
    for (uint32_t i = 0; i < 119; i++)
      if (mask[i / 64] >> (i % 64) & 1) expected += cls.weights[i];
    std::vector<uint64_t> held(cls.words, 0);
    held[0] = mask[0];
    held[1] = mask[1];
    EXPECT_EQ(bandbWeightOf(cls, held.data()), expected);
  }
}

// More than one stride of patterns (10 taxa: 501 splits, four units): the branch-and-bound
// kernels in the chain give the lengths, steps and sets of the binary kernels, which count
// the same patterns from the weight tables; and the bound pairs conflicts across strides.
TEST_F(BandbClassTest, ChainKernelsMatchTheBinaryKernelsOverSeveralStrides) {
  ASSERT_NO_FATAL_FAILURE(buildSplits(10, 501, 4, " weights 3: 1-40, 2: 41-300, 7: 480;"));
  ReducedParsimonyData others, nodes;
  ASSERT_TRUE(reduceToInformativeCharacters(*getParsimonyData(getActiveDataSet()), others, false));
  ASSERT_TRUE(buildBandbNodeData(cls, others, nodes));
  const size_t nb = nodes.layout.nodeBytes();
  ScorerChain binary, patterns;
  buildScorerChain(binary, nodes.layout, selectFitchKernels(), false);
  buildScorerChain(patterns, nodes.layout, selectFitchKernels(), true);
  auto tipOf = [&](uint32_t t) { return nodes.tips.data() + size_t(t) * nb; };
  for (uint32_t i = 0; i < 10; i++)
    for (uint32_t j = i + 1; j < 10; j++) {
      FitchBuffer changes[2], dest[2], nodeChanges;  // aligned, as the kernels store them
      FitchLength joined[2], combined[2];
      std::vector<uint64_t> stepSet(cls.words, 0);
      for (int k = 0; k < 2; k++) {
        const ScorerChain &chain = k ? patterns : binary;
        ASSERT_TRUE(changes[k].allocate(nb) && dest[k].allocate(nb));
        addConnectionLength(chain, nodes.layout, tipOf(i), tipOf(j), joined[k], FitchBound{}, changes[k].data(),
                            stepSet.data());
      }
      // The step set holds the patterns of the change mask (plane 0 of each stride).
      EXPECT_EQ(std::memcmp(stepSet.data(), changes[0].data(), 32), 0);
      EXPECT_EQ(std::memcmp(stepSet.data() + 8, changes[0].data() + 64, 32), 0);
      // Changes counted at the branch and at a parent of the two, from nothing changed.
      std::vector<uint64_t> changed(cls.words, 0), twice(cls.words, 0);
      bandbAddBranchChanges(cls, tipOf(i), tipOf(j), changed.data(), twice.data());
      EXPECT_EQ(changed, stepSet);
      bandbAddBranchChanges(cls, tipOf(i), tipOf(j), changed.data(), twice.data());
      EXPECT_EQ(twice, stepSet);
      ASSERT_TRUE(nodeChanges.allocate(nb));
      for (int k = 0; k < 2; k++)
        downpassAllClasses(k ? patterns : binary, nodes.layout, tipOf(i), tipOf(j), dest[k].data(), &combined[k],
                           k ? nullptr : nodeChanges.data());
      std::fill(changed.begin(), changed.end(), 0);
      bandbAddNodeChanges(cls, tipOf(i), tipOf(j), changed.data(), twice.data());
      EXPECT_EQ(std::memcmp(changed.data(), nodeChanges.data(), nb), 0);
      EXPECT_EQ(fitchLengthValue(nodes.layout, joined[1]), fitchLengthValue(nodes.layout, joined[0])) << i << " " << j;
      EXPECT_EQ(std::memcmp(changes[1].data(), changes[0].data(), nb), 0);
      EXPECT_EQ(fitchLengthValue(nodes.layout, combined[1]), fitchLengthValue(nodes.layout, combined[0]));
      EXPECT_EQ(std::memcmp(dest[1].data(), dest[0].data(), nb), 0);
    }
  // Nothing changed yet: every pattern adds its weight, then the greedy pairs add more. With
  // the room at the unchanged weight the pairs must exceed it.
  std::vector<uint64_t> none(cls.words, 0), scratch(3 * cls.words);
  const double unchanged = bandbWeightOf(cls, cls.live.data());
  double extra = 0;
  EXPECT_TRUE(bandbInsertionBound(cls, none.data(), none.data(), none.data(), unchanged, extra, scratch.data()));
  EXPECT_GT(extra, unchanged);
  // Every pattern changed twice: nothing to add.
  extra = 0;
  EXPECT_FALSE(
      bandbInsertionBound(cls, cls.live.data(), cls.live.data(), none.data(), 0, extra, scratch.data()));
  EXPECT_EQ(extra, 0);
}

} // namespace
