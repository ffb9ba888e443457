// Minimum and maximum possible lengths: hand-checked minima of unordered and ordered
// characters with ambiguous cells, the sums on rana.nex against R phangorn, and the maxima
// against the star tree scored by the kernels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/fit_indices.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_length.h"
#include "support/parsimony_fixture.h"

using testing_support::CapturedOutput;

namespace {

class MinMaxLengthsTest : public testing_support::ParsimonyFixture {
 protected:
  int run(const std::string &text) { return testing_support::runCommands("", text); }
  // Loads the matrix and computes the minima and maxima.
  ParsimonyData *prepare(const std::string &data) {
    EXPECT_EQ(run(data), 0);
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    EXPECT_EQ(computeMinMaxLengths(getActiveDataSet()), 0);
    return getParsimonyData(getActiveDataSet());
  }
  CapturedOutput output;
};

TEST_F(MinMaxLengthsTest, MinimaMeetEveryCell) {
  // Unordered: 0 1 2 -> 2; 0 1 {12} -> 1; 0 1 {23} -> 2; {01} {12} {02} -> 1.
  // Ordered: 0 and 3 -> 3; {01} and {23} -> 1.
  ParsimonyData *pd = prepare("begin data; dimensions ntax=4 nchar=6; format symbols=\"0123\"; matrix\n"
                              "a 00000{01}\n b 111{01}3?\n c 2{12}{23}{12}0{23}\n d 012{02}3?\n; end;"
                              "ctype ord: 5 6;");
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->minLength, (std::vector<float>{2, 1, 2, 1, 3, 1}));
}

TEST_F(MinMaxLengthsTest, DirectedMinimaWithPolymorphicTerminals) {
  // Each minimum is the least length found by scoring all 945 rooted trees of the six taxa.
  // Polymorphic terminals: an irreversible lineage keeps the end of the interval nearest the
  // ancestral state (none: lower end up, upper end down), 2 steps + 1 within b; a Dollo state
  // held by two polymorphic terminals arises once above them, 2 steps + 2 + 2 within; one
  // polymorphic terminal changes within itself, 0 steps + 2 within; no polymorphism, 2 steps.
  ParsimonyData *pd = prepare("begin data; dimensions ntax=6 nchar=5; format symbols=\"0123\"; matrix\n"
                              "a 12002\n b (01)(23)000\n c 21(02)(02)2\n d 21(02)02\n e 12002\n f 12002\n; end;"
                              "ctype irrev.up: 1; ctype irrev.dn: 2; ctype Dollo.up: 3 4; ctype Dollo.dn: 5;"
                              "pset msTaxa=polymorph;");
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->minLength, (std::vector<float>{3, 3, 6, 2, 2}));
}

TEST_F(MinMaxLengthsTest, DirectedMinimaJoinGivenAncestralStates) {
  // Irreversible 0 up to 2, Dollo 0 up to 2 and 3 down to 1 (the cells read as uncertainty);
  // checked on all 945 rooted trees as above.
  ParsimonyData *pd = prepare("begin data; dimensions ntax=6 nchar=3; format symbols=\"0123\"; matrix\n"
                              "a 121\n b 121\n c 212\n d 212\n e 121\n f 121\n; end;"
                              "ctype irrev.up: 1; ctype Dollo.up: 2; ctype Dollo.dn: 3; pset msTaxa=uncertain;"
                              "ancstates anc = 0: 1 2, 3: 3; assume ancstates=anc;");
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->minLength, (std::vector<float>{2, 2, 2}));
}

TEST_F(MinMaxLengthsTest, DolloMinimaTakeTheirSidesFromGivenAncestralStates) {
  // Each minimum is the least length of all 945 rooted trees of the six taxa (the kernels
  // scored every tree as an exact count does). With ancestor 1, A's polymorphism (02) holds
  // both states that arise once, so their two origins nest and the outer one needs a loss:
  // 3 steps + 2 within A (the additive columns alone give 2). Likewise 1 1 0 (02) (12) 0: 3 +
  // 3 within. Coded downward with ancestor 0 the upper states still arise: two (12) cells put
  // a gain of 2 above both, 2 steps + 3 within.
  ParsimonyData *pd = prepare("begin data; dimensions ntax=6 nchar=3; format symbols=\"012\"; matrix\n"
                              "a (02)11\n b 01(12)\n c 200\n d 0(02)0\n e 1(12)(12)\n f 00(01)\n; end;"
                              "ctype Dollo.up: 1 2; ctype Dollo.dn: 3; pset msTaxa=polymorph;"
                              "ancstates anc = 1: 1 2, 0: 3; assume ancstates=anc;");
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->minLength, (std::vector<float>{5, 6, 5}));
}

TEST_F(MinMaxLengthsTest, MaximaAreTheStarTreeLengths) {
  // Unordered A A C G: three taxa lack A... two lack A: 2. Ordered 0 0 3 3: 2 x 3 columns
  // of which two taxa lack the majority value: 6.
  ParsimonyData *pd = prepare("begin data; dimensions ntax=4 nchar=2; format symbols=\"0123\"; matrix\n"
                              "a 00\n b 00\n c 13\n d 23\n; end; ctype ord: 2;");
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->maxLength, (std::vector<float>{2, 6}));
}

// R phangorn: sum(phangorn:::lowerBound(d) * attr(d, "weight")) = 1370 and the same with
// upperBound = 9685, for d = read.phyDat("rana.nex", format = "nexus", type = "DNA").
TEST_F(MinMaxLengthsTest, RanaSumsMatchPhangornAndTheStarTree) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  ASSERT_EQ(computeMinMaxLengths(ds), 0);
  ParsimonyData *pd = getParsimonyData(ds);
  EXPECT_EQ(pd->fitMinimumSum, 1370);
  EXPECT_EQ(pd->maxLengthSum, 9685);
  // The star tree through the kernels' multifurcation gives the same maximum.
  std::vector<uint32_t> children(ds->activeTaxonCount), start = {0, ds->activeTaxonCount};
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) children[t] = t;
  FitchTree star;
  star.tipCount = ds->activeTaxonCount;
  star.internalCount = 1;
  star.children = children.data();
  star.childStart = start.data();
  EXPECT_EQ(computeFitchTreeLength(ds, star, 1e37), 9685);
  // R phangorn CI(tree, d) and RI(tree, d) on the first user tree (length 4147):
  // 0.3303593 and 0.6660253.
  TreeFitIndices fit = computeTreeFitIndices(ds, 4147);
  EXPECT_NEAR(fit.ci, 0.3303593, 5e-8);
  EXPECT_NEAR(fit.ri, 0.6660253, 5e-8);
  EXPECT_NEAR(fit.rc, 0.3303593 * 0.6660253, 1e-7);
}

TEST_F(MinMaxLengthsTest, CharacterFitMeasures) {
  // One character of minimum 1 and maximum 2 (A A C C): on a tree where it takes 2 steps
  // CI 0.5, RI 0, HI 0.5, Goloboff fit 3/4; at length 0 every measure is undefined.
  ASSERT_NE(prepare("begin data; dimensions ntax=4 nchar=1; format datatype=dna; matrix\n"
                    "a A\n b A\n c C\n d C\n; end;"),
            nullptr);
  DataSet *ds = getActiveDataSet();
  std::vector<float> lengths = {2};
  EXPECT_EQ(characterFitValue(ds, lengths, 0, kFitCI, nullptr), 0.5);
  EXPECT_EQ(characterFitValue(ds, lengths, 0, kFitRI, nullptr), 0);
  EXPECT_EQ(characterFitValue(ds, lengths, 0, kFitHI, nullptr), 0.5);
  EXPECT_EQ(characterFitValue(ds, lengths, 0, kFitGoloboff, nullptr), 0.75);
  lengths = {0};
  bool left = false;
  EXPECT_EQ(characterFitValue(ds, lengths, 0, kFitGoloboff, &left), kFitUndefined);
  EXPECT_TRUE(left);
  char text[16];
  EXPECT_STREQ(formatFitValue(text, sizeof text, 3, kFitUndefined), "0/0");
  EXPECT_STREQ(formatFitValue(text, sizeof text, 3, kFitNotApplicable), "n/a");
  EXPECT_STREQ(formatFitValue(text, sizeof text, 3, 0.5), "0.500");
  EXPECT_STREQ(formatFitValue(text, sizeof text, 3, kFitUnavailable), "-");
}

// A character of an asymmetric user type has no minimum: its minima are 0 and stay out of
// the sums, its measures are unavailable, while its star-tree length counts in the maximum.
// By hand: character 1 (0 0 1 1 1) min 1, max 2; character 2 (0 1 1 2 2) min 2, max 3;
// character 3 (0 1 2 2 0, costs 0->1 1, 0->2 2, back 3, 1->2 1) on the star tree rooted at
// state 0: 1 + 2 + 2 = 5 (state 1 gives 8, state 2 gives 9).
TEST_F(MinMaxLengthsTest, AsymmetricUserTypesHaveNoFitMeasures) {
  ParsimonyData *pd = prepare("begin data; dimensions ntax=5 nchar=3; format symbols=\"012\"; matrix\n"
                              "a 000\n b 011\n c 112\n d 122\n e 120\n; end;"
                              "begin assumptions; usertype up (stepmatrix) = 3\n 0 1 2\n . 1 2\n 3 . 1\n 3 3 .;\n"
                              "typeset * mine = up: 3; end;");
  ASSERT_NE(pd, nullptr);
  DataSet *ds = getActiveDataSet();
  EXPECT_EQ(pd->minLength, (std::vector<float>{1, 2, 0}));
  EXPECT_EQ(pd->rangeMinimum, (std::vector<float>{1, 2, 0}));
  EXPECT_EQ(pd->maxLength, (std::vector<float>{2, 3, 5}));
  EXPECT_EQ(pd->fitMinimumSum, 3);
  EXPECT_EQ(pd->rangeMinimumSum, 3);
  EXPECT_EQ(pd->maxLengthSum, 10);
  EXPECT_TRUE(hasFitMeasures(ds, 1));
  EXPECT_FALSE(hasFitMeasures(ds, 2));
  std::vector<float> lengths = {1, 2, 5};
  for (FitMeasure m : {kFitCI, kFitRI, kFitRC, kFitHI, kFitGoloboff})
    EXPECT_EQ(characterFitValue(ds, lengths, 2, m, nullptr), kFitUnavailable) << m;
  EXPECT_EQ(characterFitValue(ds, lengths, 1, kFitCI, nullptr), 1);
  // Without per-character lengths the tree's indices take its whole length (8) against the
  // sums: CI 3/8, RI (10-8)/(10-3).
  TreeFitIndices fit = computeTreeFitIndices(ds, 8);
  EXPECT_DOUBLE_EQ(fit.ci, 3.0 / 8);
  EXPECT_DOUBLE_EQ(fit.ri, 2.0 / 7);
  // With them character 3 is left out: length 3, maxima 5, so CI 3/3 and RI (5-3)/(5-3).
  EXPECT_TRUE(anyCharacterWithoutFitMeasures(ds));
  EXPECT_EQ(fitIndexMaximumSum(ds), 5);
  fit = computeTreeFitIndices(ds, 8, &lengths);
  EXPECT_DOUBLE_EQ(fit.ci, 1);
  EXPECT_DOUBLE_EQ(fit.ri, 1);
}

// A stepmatrix character whose uncertain cell {23} meets none of the states seen alone (0 and
// 1) has no known minimum: its minima stay 0, it loses its fit measures, and the length for
// the fit indices leaves it out (counted apart, with its maximum). By hand: character 1
// (0 0 1 1 1) min 1, max 2; character 2 (symmetric costs |i - j| capped at 2) star tree at
// state 1: 1 + 1 + 0 + 1 (to 2) + 0 = 3. With {12} instead the cell meets state 1: min 1
// (the second test).
TEST_F(MinMaxLengthsTest, StepmatrixCellsMeetingNoStateLeaveTheMinimumOpen) {
  const std::string type = "begin assumptions; usertype sym (stepmatrix) = 4\n 0 1 2 3\n . 1 2 2\n 1 . 1 2\n"
                           " 2 1 . 1\n 2 2 1 .;\n typeset * mine = sym: 2; end;";
  ParsimonyData *pd = prepare("begin data; dimensions ntax=5 nchar=2; format symbols=\"0123\"; matrix\n"
                              "a 00\n b 00\n c 11\n d 1{23}\n e 11\n; end;" + type);
  ASSERT_NE(pd, nullptr);
  DataSet *ds = getActiveDataSet();
  EXPECT_EQ(pd->minLength, (std::vector<float>{1, 0}));
  EXPECT_EQ(pd->rangeMinimum, (std::vector<float>{1, 0}));
  EXPECT_EQ(pd->maxLength, (std::vector<float>{2, 3}));
  EXPECT_TRUE(hasFitMeasures(ds, 0));
  EXPECT_FALSE(hasFitMeasures(ds, 1));
  EXPECT_EQ(characterFitValue(ds, {1, 2}, 1, kFitCI, nullptr), kFitUnavailable);
  uint32_t others = 0;
  double otherMaxima = 0;
  EXPECT_EQ(sumFitIndexCharacterLengths(ds, {1, 2}, &others, &otherMaxima), 1);
  EXPECT_EQ(others, 1u);
  EXPECT_EQ(otherMaxima, 3);
}

TEST_F(MinMaxLengthsTest, StepmatrixCellsMeetingAStateKeepTheMinimum) {
  const std::string type = "begin assumptions; usertype sym (stepmatrix) = 4\n 0 1 2 3\n . 1 2 2\n 1 . 1 2\n"
                           " 2 1 . 1\n 2 2 1 .;\n typeset * mine = sym: 2; end;";
  uint32_t others = 0;
  ParsimonyData *pd = prepare("begin data; dimensions ntax=5 nchar=2; format symbols=\"0123\"; matrix\n"
               "a 00\n b 00\n c 11\n d 1{12}\n e 11\n; end;" + type);
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(pd->minLength, (std::vector<float>{1, 1}));
  EXPECT_TRUE(hasFitMeasures(getActiveDataSet(), 1));
  EXPECT_EQ(sumFitIndexCharacterLengths(getActiveDataSet(), {1, 2}, &others, nullptr), 3);
  EXPECT_EQ(others, 0u);
}

} // namespace
