// The two-state patterns of branch-and-bound: columns merged with their equals and
// complements, uninformative columns set aside as a constant, the sort and the
// incompatibility rows, and the lower bound built from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/services.h"
#include "parsimony/bandb_class.h"
#include "parsimony/informative_reduction.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/scorer_chain.h"
#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"

namespace {

class BandbClassTest : public testing_support::ParsimonyFixture {
 protected:
  // Builds the class of a data set given as commands.
  void build(const std::string &commands) {
    ASSERT_EQ(testing_support::runCommands("", commands), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    ParsimonyData &data = *getParsimonyData(getActiveDataSet());
    ASSERT_EQ(buildBandbClass(data), 0);
    ASSERT_NE(data.bandbClass, nullptr);
    cls = *data.bandbClass;
    releaseBandbClass(data);
    EXPECT_EQ(data.bandbClass, nullptr);
    // The tips' node vectors: their planes, and empty sets of changed patterns.
    tips.assign(size_t(cls.taxonCount) * 2 * cls.words, 0);
    for (uint32_t t = 0; t < cls.taxonCount; t++)
      std::copy_n(cls.tips.begin() + size_t(t) * cls.words, cls.words, tips.begin() + size_t(t) * 2 * cls.words);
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
  // Sets S (patterns 0 to 63 changed once) and T (twice) as a node vector holds them.
  std::vector<uint64_t> sets(uint64_t once, uint64_t twice) const {
    std::vector<uint64_t> out(cls.words, 0);
    out[0] = once;
    out[4] = twice;
    return out;
  }
  // A node vector layout of the patterns alone with their sets, the kernels reading the class.
  FitchLayout patternLayout() const {
    FitchLayout layout;
    layout.binaryUnits = cls.units;
    layout.bandb = &cls;
    layout.bandbSetUnits = cls.units;
    return layout;
  }
  const uint8_t *tip(uint32_t t) const {
    return reinterpret_cast<const uint8_t *>(tips.data() + size_t(t) * 2 * cls.words);
  }
  static const uint8_t *bytes(const std::vector<uint64_t> &v) { return reinterpret_cast<const uint8_t *>(v.data()); }
  // The planes of a node vector, and its sets.
  std::vector<uint64_t> planesOf(const std::vector<uint64_t> &node) const {
    return {node.begin(), node.begin() + cls.words};
  }
  std::vector<uint64_t> setsOf(const std::vector<uint64_t> &node) const {
    return {node.begin() + cls.words, node.end()};
  }
  // The weighted steps of joining a and b (stepSets: the sets of the step-set destination),
  // the same with and without that destination.
  double connect(const uint8_t *a, const uint8_t *b, std::vector<uint64_t> &stepSets) const {
    FitchLength length, counted;
    stepSets.assign(cls.words, 0);
    bandbConnectionSteps(patternLayout(), a, b, length, FitchBound{}, nullptr, stepSets.data());
    bandbConnectionSteps(patternLayout(), a, b, counted, FitchBound{}, nullptr, nullptr);
    EXPECT_EQ(counted.scaled, length.scaled);
    return fitchLengthValue(patternLayout(), length);
  }
  // The parent of a and b (planes and sets) and the patterns that change there.
  double downpass(const uint8_t *a, const uint8_t *b, std::vector<uint64_t> &dest,
                  std::vector<uint64_t> &changes) const {
    FitchLength length;
    changes.assign(cls.words, 0);
    dest.assign(2 * size_t(cls.words), 0);
    bandbDownpass(patternLayout(), a, b, reinterpret_cast<uint8_t *>(dest.data()), length,
                  reinterpret_cast<uint8_t *>(changes.data()));
    std::vector<uint64_t> quiet(dest.size(), 0);
    bandbDownpassOnly(patternLayout(), a, b, reinterpret_cast<uint8_t *>(quiet.data()));
    EXPECT_EQ(quiet, dest);
    return fitchLengthValue(patternLayout(), length);
  }
  // The bound's extra length for the given sets S and T (bit i: pattern i), with a room just
  // below the expected value (so that the pairs must be counted): it must exceed the room and
  // reach the value; with the room at the value it must not exceed it.
  void expectExtra(uint64_t changed, uint64_t twice, double expected) const {
    std::vector<uint64_t> given = sets(changed, twice), scratch(3 * cls.words);
    double out = 0;
    EXPECT_TRUE(bandbInsertionBound(cls, given.data(), expected - 0.5, out, scratch.data()));
    EXPECT_EQ(out, expected);
    out = 0;
    EXPECT_FALSE(bandbInsertionBound(cls, given.data(), expected, out, scratch.data()));
    EXPECT_LE(out, expected);
  }

  // The class of the split columns of taxa taxa (see splitMatrix) under the given weights: a
  // pattern for each column, in units units.
  void buildSplits(uint32_t taxa, uint32_t columns, uint32_t units, const std::string &weights);

  testing_support::CapturedOutput output;
  BandbClass cls;
  std::vector<uint64_t> tips;  // per taxon: planes, then sets (2 x words)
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
  EXPECT_EQ(steps, sets(0b111u, 0));
  // a and b differ in column 5 only; their set holds both states there, so c, which
  // differs from both in columns 1/2 alone, adds 3.
  EXPECT_EQ(downpass(tip(0), tip(1), node, steps), 1.0);
  EXPECT_EQ(steps, set(0b100u));
  EXPECT_EQ(connect(bytes(node), tip(2), steps), 3.0);
}

// The sets of changed patterns on hand-worked trees. Sorted patterns: 0 = ab|cdef (weight 3),
// 1 = abc|def, 2 = bde|acf. Rows (0, 1, 2): a 000, b 001, c 010, d 111, e 111, f 110.
TEST_F(BandbClassTest, ViewsCarryThePatternsChangedOnceAndTwice) {
  build("begin data; dimensions ntax=6 nchar=6; format datatype=dna; matrix "
        "a ACCAAA b ACAACA c CAAAAA d CAAACC e CAAACC f CAAAAC; end; weights 2: 2, 4: 3;");
  ASSERT_EQ(cls.patternCount, 3u);
  std::vector<uint64_t> x, y, z, changes;
  // (a, b) and (d, f) each change pattern 2 once; joined, pattern 2 has changed once on each
  // side (T), and patterns 0 and 1 change at the join.
  EXPECT_EQ(downpass(tip(0), tip(1), x, changes), 1.0);
  EXPECT_EQ(setsOf(x), sets(0b100, 0));
  EXPECT_EQ(downpass(tip(3), tip(5), y, changes), 1.0);
  EXPECT_EQ(downpass(bytes(x), bytes(y), z, changes), 4.0);
  EXPECT_EQ(changes, set(0b011));
  EXPECT_EQ(setsOf(z), sets(0b111, 0b100));
  // (a, e) changes every pattern; with c the set takes c's states without a change; then b
  // differs in patterns 0 and 2, which change a second time there (g with S of one side).
  std::vector<uint64_t> q, r, u;
  EXPECT_EQ(downpass(tip(0), tip(4), q, changes), 5.0);
  EXPECT_EQ(downpass(bytes(q), tip(2), r, changes), 0.0);
  EXPECT_EQ(planesOf(r), planesOf(std::vector<uint64_t>(tips.begin() + 2 * 2 * cls.words,
                                                        tips.begin() + 3 * 2 * cls.words)));
  EXPECT_EQ(setsOf(r), sets(0b111, 0));
  EXPECT_EQ(downpass(bytes(r), tip(1), u, changes), 4.0);
  EXPECT_EQ(setsOf(u), sets(0b111, 0b101));
  // The step-set destination of joining b to r: S = steps | S_r, T = (steps & S_r) | T_r.
  std::vector<uint64_t> joined;
  EXPECT_EQ(connect(tip(1), bytes(r), joined), 4.0);
  EXPECT_EQ(joined, sets(0b111, 0b101));
  // Joining a to z: no steps, the sets are z's.
  EXPECT_EQ(connect(tip(0), bytes(z), joined), 0.0);
  EXPECT_EQ(joined, sets(0b111, 0b100));
}

// The path update: an unchanged stride (planes and sets) loses its flag; a stride whose sets
// alone are stale is stored and gets the final view of it and the other side.
TEST_F(BandbClassTest, UpdateComparesAndStoresTheSets) {
  build("begin data; dimensions ntax=6 nchar=6; format datatype=dna; matrix "
        "a ACCAAA b ACAACA c CAAAAA d CAAACC e CAAACC f CAAAAC; end; weights 2: 2, 4: 3;");
  std::vector<uint64_t> x, changes, finalView, expectedFinal;
  downpass(tip(0), tip(1), x, changes);
  downpass(bytes(x), tip(2), expectedFinal, changes);
  const FitchLayout layout = patternLayout();
  std::vector<uint64_t> dest = x, fin(x.size(), 0);
  uint64_t mask = 1;
  EXPECT_EQ(bandbUpdate(layout, tip(0), tip(1), reinterpret_cast<uint8_t *>(dest.data()), tip(2),
                        reinterpret_cast<uint8_t *>(fin.data()), &mask),
            0);
  EXPECT_EQ(mask, 0u);
  dest[cls.words] = 0;  // S forgotten: the planes agree, the sets do not
  mask = 1;
  EXPECT_EQ(bandbUpdate(layout, tip(0), tip(1), reinterpret_cast<uint8_t *>(dest.data()), tip(2),
                        reinterpret_cast<uint8_t *>(fin.data()), &mask),
            1);
  EXPECT_EQ(mask, 1u);
  EXPECT_EQ(dest, x);
  EXPECT_EQ(fin, expectedFinal);
  // With the kernels on, the chain's update slot is this kernel.
  ReducedParsimonyData others, nodes;
  ASSERT_TRUE(reduceToInformativeCharacters(*getParsimonyData(getActiveDataSet()), others, false));
  ASSERT_TRUE(buildBandbNodeData(cls, others, nodes));
  ScorerChain chain;
  buildScorerChain(chain, nodes.layout, selectFitchKernels(), true);
  EXPECT_EQ(chain.first->slots.update, selectBandbKernels().update);
  EXPECT_EQ(chain.first->slots.downpassOnly, selectBandbKernels().downpassOnly);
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
  const size_t nb = nodes.layout.nodeBytes(), planes = size_t(cls.words) * 8;
  ASSERT_EQ(nb, 2 * planes);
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
    EXPECT_EQ(std::memcmp(changes.data(), cls.live.data(), planes), 0);
    length = FitchLength{};
    downpassAllClasses(chain, nodes.layout, a, b, dest.data(), &length, changes.data());
    EXPECT_EQ(fitchLengthValue(nodes.layout, length), c.w2);
    // The planes either way; the sets only with the kernels on.
    EXPECT_EQ(std::memcmp(dest.data(), node.data(), on ? nb : planes), 0);
    EXPECT_EQ(std::memcmp(changes.data(), steps.data(), planes), 0);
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
// kernels in the chain give the lengths, steps and planes of the binary kernels, which count
// the same patterns from the weight tables; and the bound pairs conflicts across strides.
TEST_F(BandbClassTest, ChainKernelsMatchTheBinaryKernelsOverSeveralStrides) {
  ASSERT_NO_FATAL_FAILURE(buildSplits(10, 501, 4, " weights 3: 1-40, 2: 41-300, 7: 480;"));
  ReducedParsimonyData others, nodes;
  ASSERT_TRUE(reduceToInformativeCharacters(*getParsimonyData(getActiveDataSet()), others, false));
  ASSERT_TRUE(buildBandbNodeData(cls, others, nodes));
  const size_t nb = nodes.layout.nodeBytes(), planes = size_t(cls.words) * 8;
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
      // Two tips: S holds the patterns of the change mask (plane 0 of each stride), T nothing.
      for (uint32_t o = 0; o < cls.words; o += 8) {
        EXPECT_EQ(std::memcmp(stepSet.data() + o, changes[0].data() + 8 * o, 32), 0);
        EXPECT_EQ(std::count(stepSet.begin() + o + 4, stepSet.begin() + o + 8, 0u), 4);
      }
      ASSERT_TRUE(nodeChanges.allocate(nb));
      for (int k = 0; k < 2; k++)
        downpassAllClasses(k ? patterns : binary, nodes.layout, tipOf(i), tipOf(j), dest[k].data(), &combined[k],
                           k ? nullptr : nodeChanges.data());
      // The parent's S: the patterns that change there.
      EXPECT_EQ(std::memcmp(dest[1].data() + planes, nodeChanges.data(), planes), 0);
      EXPECT_EQ(fitchLengthValue(nodes.layout, joined[1]), fitchLengthValue(nodes.layout, joined[0])) << i << " " << j;
      EXPECT_EQ(std::memcmp(changes[1].data(), changes[0].data(), planes), 0);
      EXPECT_EQ(fitchLengthValue(nodes.layout, combined[1]), fitchLengthValue(nodes.layout, combined[0]));
      EXPECT_EQ(std::memcmp(dest[1].data(), dest[0].data(), planes), 0);
    }
  // Nothing changed yet: every pattern adds its weight, then the greedy pairs add more. With
  // the room at the unchanged weight the pairs must exceed it.
  std::vector<uint64_t> none(cls.words, 0), all(cls.words, 0), scratch(3 * cls.words);
  const double unchanged = bandbWeightOf(cls, cls.live.data());
  double extra = 0;
  EXPECT_TRUE(bandbInsertionBound(cls, none.data(), unchanged, extra, scratch.data()));
  EXPECT_GT(extra, unchanged);
  // Every pattern changed twice: nothing to add.
  for (uint32_t o = 0; o < cls.words; o += 8)
    for (uint32_t w = 0; w < 4; w++) all[o + w] = all[o + w + 4] = cls.live[o + w];
  extra = 0;
  EXPECT_FALSE(bandbInsertionBound(cls, all.data(), 0, extra, scratch.data()));
  EXPECT_EQ(extra, 0);
}

// Random partial trees over the 501 patterns: every final view (the preliminary view of a
// node joined with the view of the rest of the tree above it) holds the patterns that change
// once and twice on the whole tree, as counted change by change from the binary kernels'
// change masks; and the bound of joining an unplaced taxon from a view's step-set destination
// equals the bound from those counts.
TEST_F(BandbClassTest, FinalViewsHoldTheTreesChangeCounts) {
  ASSERT_NO_FATAL_FAILURE(buildSplits(10, 501, 4, " weights 3: 1-40, 2: 41-300, 7: 480;"));
  ReducedParsimonyData others, nodes;
  ASSERT_TRUE(reduceToInformativeCharacters(*getParsimonyData(getActiveDataSet()), others, false));
  ASSERT_TRUE(buildBandbNodeData(cls, others, nodes));
  const FitchLayout &layout = nodes.layout;
  const size_t nb = layout.nodeBytes(), planes = size_t(cls.words) * 8;
  ScorerChain binary, patterns;
  buildScorerChain(binary, layout, selectFitchKernels(), false);
  buildScorerChain(patterns, layout, selectFitchKernels(), true);
  uint32_t seed = 12345;
  auto random = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int trial = 0; trial < 30; trial++) {
    // Taxa in random order; the first holds the tree, the next k - 1 join at random branches,
    // the rest stay unplaced. Nodes 0-9 tips, 10.. internal; the top is node 10.
    std::vector<uint32_t> order(10);
    for (uint32_t t = 0; t < 10; t++) order[t] = t;
    for (uint32_t t = 9; t > 0; t--) std::swap(order[t], order[random(t + 1)]);
    const uint32_t k = 3 + random(6);  // tips in the tree below the holder
    std::vector<int32_t> parent(20, -1), left(20, -1), right(20, -1);
    int32_t top = 10, next = 11;
    left[top] = int32_t(order[1]);
    right[top] = int32_t(order[2]);
    parent[order[1]] = parent[order[2]] = top;
    std::vector<int32_t> placedNodes{top, int32_t(order[1]), int32_t(order[2])};
    for (uint32_t s = 3; s <= k; s++) {
      const int32_t v = placedNodes[1 + random(uint32_t(placedNodes.size() - 1))];  // not above the top
      const int32_t p = parent[v], w = next++, t = int32_t(order[s]);
      (left[p] == v ? left[p] : right[p]) = w;
      parent[w] = p;
      left[w] = v;
      right[w] = t;
      parent[v] = parent[t] = w;
      placedNodes.push_back(w);
      placedNodes.push_back(t);
    }
    FitchBuffer prelim, above, edge, mask;
    ASSERT_TRUE(prelim.allocate(nb * 20) && above.allocate(nb * 20) && edge.allocate(nb * 20) && mask.allocate(nb));
    std::memcpy(prelim.data(), nodes.tips.data(), nb * 10);
    auto at = [&](FitchBuffer &b, int32_t v) { return b.data() + size_t(v) * nb; };
    // The change counts of every pattern, from the binary chain's change masks.
    std::vector<int> count(cls.patternCount, 0);
    auto tally = [&]() {
      for (uint32_t i = 0; i < cls.patternCount; i++)
        count[i] += mask.data()[fitchBinaryBit(i, 0) / 8] >> (fitchBinaryBit(i, 0) % 8) & 1;
    };
    std::vector<int32_t> post;
    std::function<void(int32_t)> walk = [&](int32_t v) {
      if (left[v] < 0) return;
      walk(left[v]);
      walk(right[v]);
      post.push_back(v);
    };
    walk(top);
    for (int32_t v : post) {
      FitchLength length, ignored;
      downpassAllClasses(patterns, layout, at(prelim, left[v]), at(prelim, right[v]), at(prelim, v), &length);
      FitchBuffer scratch;
      ASSERT_TRUE(scratch.allocate(nb));
      downpassAllClasses(binary, layout, at(prelim, left[v]), at(prelim, right[v]), scratch.data(), &ignored,
                         mask.data());
      tally();
    }
    const uint8_t *holder = nodes.tips.data() + size_t(order[0]) * nb;
    FitchLength ignored;
    addConnectionLength(binary, layout, holder, at(prelim, top), ignored, FitchBound{}, mask.data());
    tally();
    std::vector<uint64_t> expected(cls.words, 0);
    for (uint32_t i = 0; i < cls.patternCount; i++) {
      const size_t word = bandbPatternWord(i);
      if (count[i] >= 1) expected[word] |= uint64_t(1) << (i % 64);
      if (count[i] >= 2) expected[word + 4] |= uint64_t(1) << (i % 64);
    }
    // The views of the rest of the tree, top down, and each node's final view.
    std::memcpy(at(above, top), holder, nb);
    for (auto it = post.rbegin(); it != post.rend(); ++it) {
      const int32_t v = *it;
      downpassAllClasses(patterns, layout, at(above, v), at(prelim, right[v]), at(above, left[v]), nullptr);
      downpassAllClasses(patterns, layout, at(above, v), at(prelim, left[v]), at(above, right[v]), nullptr);
    }
    std::vector<uint64_t> stepSets(cls.words), scratch(3 * cls.words);
    for (int32_t v : placedNodes) {
      downpassAllClasses(patterns, layout, at(prelim, v), at(above, v), at(edge, v), nullptr);
      ASSERT_EQ(std::memcmp(at(edge, v) + planes, expected.data(), planes), 0) << "trial " << trial << " node " << v;
      if (k == 9) continue;
      // An unplaced taxon joined here: the sets from the step-set destination against the
      // counts with the join's steps added.
      const uint32_t t = order[k + 1];
      FitchLength steps;
      addConnectionLength(patterns, layout, nodes.tips.data() + size_t(t) * nb, at(edge, v), steps, FitchBound{},
                          mask.data(), stepSets.data());
      std::vector<uint64_t> counted = expected;
      for (uint32_t o = 0; o < cls.words; o += 8)
        for (uint32_t w = 0; w < 4; w++) {
          const uint64_t g = reinterpret_cast<const uint64_t *>(mask.data())[o + w];
          counted[o + w + 4] |= expected[o + w] & g;
          counted[o + w] |= g;
        }
      EXPECT_EQ(stepSets, counted);
      for (const double room : {0.0, 50.0, 200.0, 1000.0}) {
        double fromView = 0, fromCounts = 0;
        EXPECT_EQ(bandbInsertionBound(cls, stepSets.data(), room, fromView, scratch.data()),
                  bandbInsertionBound(cls, counted.data(), room, fromCounts, scratch.data()));
        EXPECT_EQ(fromView, fromCounts);
      }
    }
  }
}

// The kernels a stride at a time (AVX2) and two words at a time give the same planes, sets,
// lengths, exceed answers and step-set destinations on random node vectors.
TEST_F(BandbClassTest, WideAndNarrowKernelsAgree) {
  if (!isFitchIsaSupported(FitchIsa::Avx2)) GTEST_SKIP() << "no AVX2 here";
  ASSERT_NO_FATAL_FAILURE(buildSplits(10, 501, 4, " weights 3: 1-40, 2: 41-300, 7: 480;"));
  const FitchLayout layout = patternLayout();
  const size_t nb = layout.nodeBytes(), words = nb / 8;
  const BandbChainKernels &wide = getBandbKernels(FitchIsa::Avx2), &narrow = getBandbKernels(FitchIsa::Sse2);
  ASSERT_NE(wide.downpassOnly, narrow.downpassOnly);
  uint64_t seed = 99;
  auto next = [&]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // A node vector of live patterns: certain 1 within possible 1, T within S.
  auto randomNode = [&]() {
    std::vector<uint64_t> v(words, 0);
    for (uint32_t o = 0; o < cls.words; o += 8)
      for (uint32_t w = 0; w < 4; w++) {
        const uint64_t live = cls.live[o + w], possible = next() & live, certain = possible & next();
        v[o + w] = certain;
        v[o + w + 4] = possible | (~certain & live & next());  // some cells hold both states
        const uint64_t once = next() & live;
        v[cls.words + o + w] = once;
        v[cls.words + o + w + 4] = once & next();
      }
    return v;
  };
  for (int trial = 0; trial < 200; trial++) {
    const std::vector<uint64_t> a = randomNode(), b = randomNode();
    std::vector<uint64_t> dest[2], quiet[2], sets[2];
    FitchLength length[2], joined[2];
    int over[2];
    const double limit = static_cast<double>(next() % 1200);
    const FitchBound bound = makeFitchBound(layout, limit);
    for (int k = 0; k < 2; k++) {
      const BandbChainKernels &kernels = k ? wide : narrow;
      dest[k].assign(words, 0);
      quiet[k].assign(words, 0);
      sets[k].assign(cls.words, 0);
      kernels.downpass(layout, bytes(a), bytes(b), reinterpret_cast<uint8_t *>(dest[k].data()), length[k], nullptr);
      kernels.downpassOnly(layout, bytes(a), bytes(b), reinterpret_cast<uint8_t *>(quiet[k].data()));
      over[k] = kernels.connectionSteps(layout, bytes(a), bytes(b), joined[k], bound, nullptr, sets[k].data());
    }
    EXPECT_EQ(dest[0], dest[1]);
    EXPECT_EQ(quiet[0], dest[0]);
    EXPECT_EQ(quiet[1], dest[1]);
    EXPECT_EQ(length[0].scaled, length[1].scaled);
    EXPECT_EQ(joined[0].scaled, joined[1].scaled);
    EXPECT_EQ(over[0], over[1]);
    if (!over[0]) {
      EXPECT_EQ(sets[0], sets[1]) << trial;
    }
  }
}

} // namespace
