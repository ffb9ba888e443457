// Rooted trees with includeAnc and user-defined ancestral states: the root of an unordered
// or ordered character joins the ancestor, in the whole-tree length, the per-character
// lengths and the minimum and maximum possible lengths; unrooted trees, the standard
// ancestral states and includeAnc off score as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "every_path_lengths.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_length.h"
#include "support/parsimony_fixture.h"
#include "support/reference_matrices.h"

using testing_support::CapturedOutput;

namespace {

// The six-taxa matrix; the ancestor holds the state 3 of character 1 that no taxon has.
const char *kSixTaxa = testing_support::kSixTaxaFourStates;
const char *kAncestor = "pset includeAnc=yes; ancstates *anc (vector) = 3 0 1 0 2 1;";

// Six taxa x five characters, four of them constant among the taxa.
const char *kConstantColumns = R"(#nexus
begin data; dimensions ntax=6 nchar=5; format symbols="0123" missing=?;
matrix
t0 01200
t1 01210
t2 01200
t3 01210
t4 01210
t5 01200
;
end;
)";

const std::vector<std::string> kTrees = {
    "((t0,t1),((t2,t3),(t4,t5)));",
    "(t0,(t1,(t2,(t3,(t4,t5)))));",
    "(((t0,t5),(t1,t4)),(t2,t3));",
};

class AncestorLengthTest : public testing_support::ParsimonyFixture {
 protected:
  int run(const std::string &text) { return testing_support::runCommands("", text); }
  // The lengths of the trees, rooted or not, on every instruction-set path.
  std::vector<double> lengths(bool rooted) {
    EXPECT_EQ(prepareAnalysis(0, 0, false), 0);
    std::vector<double> out;
    for (const std::string &text : kTrees) {
      testing_support::PostorderTree t = testing_support::userTree(text);
      t.tree.rooted = rooted;
      double reference = computeFitchTreeLengthWith(getActiveDataSet(), t.tree, 1e37, getFitchKernels(FitchIsa::Scalar));
      for (int i = 1; i < static_cast<int>(FitchIsa::Count); i++) {
        if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
        EXPECT_EQ(computeFitchTreeLengthWith(getActiveDataSet(), t.tree, 1e37, getFitchKernels(static_cast<FitchIsa>(i))),
                  reference)
            << fitchIsaName(static_cast<FitchIsa>(i));
      }
      out.push_back(reference);
    }
    return out;
  }
  // Per-character lengths on one rooted tree.
  std::vector<float> characterLengths(const std::string &text) {
    testing_support::PostorderTree t = testing_support::userTree(text);
    t.tree.rooted = true;
    std::vector<float> out;
    EXPECT_LT(computeCharacterLengths(getActiveDataSet(), t.tree, out), 1e37);
    return out;
  }
  std::vector<float> scratchLengths;
  CapturedOutput output;
};

// R phangorn 2.x: parsimony(tree, data, method = "fitch") (unordered) and method = "sankoff"
// with cost abs(i - j) (ordered), on the tree with the ancestor as a taxon at its root,
// (anc,(tree)); unrooted: the tree and the six taxa alone.
TEST_F(AncestorLengthTest, RootJoinsTheAncestorLikeATaxonThere) {
  ASSERT_EQ(run(kSixTaxa), 0);
  ASSERT_EQ(run(kAncestor), 0);
  EXPECT_EQ(lengths(true), (std::vector<double>{19, 21, 20}));
  EXPECT_EQ(lengths(false), (std::vector<double>{16, 18, 19}));
  EXPECT_EQ(characterLengths(kTrees[0]), (std::vector<float>{4, 2, 4, 2, 3, 4}));
  ASSERT_EQ(run("ctype ord:all;"), 0);
  EXPECT_EQ(lengths(true), (std::vector<double>{23, 27, 24}));
  EXPECT_EQ(lengths(false), (std::vector<double>{20, 22, 23}));
  EXPECT_EQ(characterLengths(kTrees[1]), (std::vector<float>{6, 4, 4, 2, 4, 7}));
}

// Identical columns under different ancestors are scored apart; a two-state column whose
// ancestor holds a third state is coded with it. R phangorn parsimony() of each column on
// (anc,(tree)), fitch and sankoff with cost abs(i - j).
TEST_F(AncestorLengthTest, AncestorsSeparateIdenticalColumnsAndWidenTwoStateOnes) {
  ASSERT_EQ(run(R"(#nexus
begin data; dimensions ntax=6 nchar=4; format symbols="0123" missing=?;
matrix
t0 0000
t1 1111
t2 2200
t3 2211
t4 0000
t5 1111
;
end;
)"),
            0);
  ASSERT_EQ(run("pset includeAnc=yes; ancstates *anc (vector) = 0 3 1 2;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(characterLengths("((t0,t1),((t2,t3),(t4,t5)));"), (std::vector<float>{3, 4, 3, 4}));
  EXPECT_EQ(characterLengths("(((t0,t4),t2),((t1,t5),t3));"), (std::vector<float>{3, 3, 1, 2}));
  ASSERT_EQ(run("ctype ord:all;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(characterLengths("((t0,t1),((t2,t3),(t4,t5)));"), (std::vector<float>{4, 5, 3, 4}));
  EXPECT_EQ(characterLengths("(((t0,t4),t2),((t1,t5),t3));"), (std::vector<float>{4, 4, 1, 2}));
}

// The standard ancestral states, or user-defined ones without includeAnc, leave the
// undirected classes unrooted.
TEST_F(AncestorLengthTest, WithoutTheAncestorRootedTreesScoreUnrooted) {
  ASSERT_EQ(run(kSixTaxa), 0);
  ASSERT_EQ(run("pset includeAnc=yes;"), 0);
  EXPECT_EQ(lengths(true), (std::vector<double>{16, 18, 19}));
  ASSERT_EQ(run("pset includeAnc=no; ancstates *anc (vector) = 3 0 1 0 2 1;"), 0);
  EXPECT_EQ(lengths(true), (std::vector<double>{16, 18, 19}));
  ASSERT_EQ(run("ctype ord:all;"), 0);
  EXPECT_EQ(lengths(true), (std::vector<double>{20, 22, 23}));
}

// Rooted minima count the ancestor's states (character 1 gains the state 3); the maxima are
// the lengths of the star tree below the ancestor, R phangorn parsimony() of
// (anc,t0,t1,t2,t3,t4,t5): fitch 5 4 4 3 4 5, sankoff abs(i - j) 6 5 4 3 5 7. The cache
// remembers the rootedness: the unrooted values come back when asked for.
TEST_F(AncestorLengthTest, MinimaAndMaximaOfRootedTreesJoinTheAncestor) {
  ASSERT_EQ(run(kSixTaxa), 0);
  ASSERT_EQ(run(kAncestor), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  ParsimonyData *pd = getParsimonyData(ds);
  ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, true), 0);
  EXPECT_EQ(pd->minLength, (std::vector<float>{3, 2, 2, 1, 3, 3}));
  EXPECT_EQ(pd->maxLength, (std::vector<float>{5, 4, 4, 3, 4, 5}));
  EXPECT_EQ(pd->fitMinimumSum, 14);
  EXPECT_EQ(pd->maxLengthSum, 25);
  ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, false), 0);
  EXPECT_EQ(pd->minLength, (std::vector<float>{2, 2, 2, 1, 3, 3}));
  EXPECT_EQ(pd->maxLength, (std::vector<float>{4, 4, 4, 3, 4, 4}));
  ASSERT_EQ(run("ctype ord:all;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  pd = getParsimonyData(ds);
  ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, true), 0);
  EXPECT_EQ(pd->minLength, (std::vector<float>{3, 2, 2, 1, 3, 3}));
  EXPECT_EQ(pd->maxLength, (std::vector<float>{6, 5, 4, 3, 5, 7}));
  // Every rooted tree is at least as long as the sum of the minima: consistency index <= 1.
  for (double length : lengths(true)) EXPECT_GE(length, pd->fitMinimumSum);
  // A directed character roots the minima of the others too.
  ASSERT_EQ(run("ctype irrev:4;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  pd = getParsimonyData(ds);
  ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, false), 0);
  EXPECT_EQ(pd->minLength[0], 3);
  EXPECT_EQ(pd->maxLength[0], 6);
}

// Columns constant among the taxa: a rooted tree pays for an ancestor without their state
// (characters 1, 2 and 5), not for one with it (3); character 4 varies. Unrooted trees
// score as without the ancestor. R phangorn parsimony(site = "site"), fitch and sankoff
// with cost abs(i - j), on (anc,(tree)), on the tree alone, and on the star
// (anc,t0,t1,t2,t3,t4,t5) for the maxima.
TEST_F(AncestorLengthTest, ConstantColumnsCostStepsBelowADifferentAncestor) {
  ASSERT_EQ(run(kConstantColumns), 0);
  ASSERT_EQ(run("pset includeAnc=yes; ancstates *anc (vector) = 1 3 2 2 1;"), 0);
  const std::string a = "((t0,t1),((t2,t3),(t4,t5)));", b = "(((t0,t2),t5),((t1,t3),t4));";
  struct Case {
    const char *ctype;
    std::vector<float> lengthsA, lengthsB, minima, maxima;
  } cases[] = {
      {"ctype unord:all;", {1, 1, 0, 4, 1}, {1, 1, 0, 2, 1}, {1, 1, 0, 2, 1}, {1, 1, 0, 4, 1}},
      {"ctype ord:all;", {1, 2, 0, 4, 1}, {1, 2, 0, 2, 1}, {1, 2, 0, 2, 1}, {1, 2, 0, 4, 1}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.ctype);
    ASSERT_EQ(run(k.ctype), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    DataSet *ds = getActiveDataSet();
    EXPECT_EQ(characterLengths(a), k.lengthsA);
    EXPECT_EQ(characterLengths(b), k.lengthsB);
    for (bool rooted : {true, false}) {
      testing_support::PostorderTree t = testing_support::userTree(a);
      t.tree.rooted = rooted;
      for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
        if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
        EXPECT_EQ(computeFitchTreeLengthWith(ds, t.tree, 1e37, getFitchKernels(static_cast<FitchIsa>(i))),
                  rooted ? k.lengthsA[0] + k.lengthsA[1] + k.lengthsA[3] + k.lengthsA[4] : 3)
            << fitchIsaName(static_cast<FitchIsa>(i)) << (rooted ? " rooted" : " unrooted");
      }
    }
    ParsimonyData *pd = getParsimonyData(ds);
    ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, true), 0);
    EXPECT_EQ(pd->minLength, k.minima);
    EXPECT_EQ(pd->maxLength, k.maxima);
    EXPECT_EQ(pd->fitMinimumSum, k.minima[0] + k.minima[1] + k.minima[3] + k.minima[4]);
    ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, false), 0);
    EXPECT_EQ(pd->minLength, (std::vector<float>{0, 0, 0, 1, 0}));
    EXPECT_EQ(pd->maxLength, (std::vector<float>{0, 0, 0, 3, 0}));
    EXPECT_EQ(pd->fitMinimumSum, 1);
    EXPECT_EQ(pd->maxLengthSum, 3);
  }
}

// A column that the taxa's common state makes constant costs steps below an ancestor outside
// that state, even when an uncertain cell allows the ancestor's state: here every taxon
// may be 1, the ancestor is 2. By hand (and R phangorn sankoff on (anc,(tree)), the cell
// {12} as the ambiguity of 1 and 2): 1 step, unordered and ordered.
TEST_F(AncestorLengthTest, ConstantColumnsWithUncertainCellsStepFromTheAncestor) {
  ASSERT_EQ(run(R"(#nexus
begin data; dimensions ntax=4 nchar=2; format symbols="012" missing=?;
matrix
t0 {12}1
t1 1{12}
t2 11
t3 11
;
end;
)"),
            0);
  ASSERT_EQ(run("pset includeAnc=yes; ancstates *anc (vector) = 2 1;"), 0);
  for (const char *ctype : {"ctype unord:all;", "ctype ord:all;"}) {
    SCOPED_TRACE(ctype);
    ASSERT_EQ(run(ctype), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    EXPECT_EQ(characterLengths("((t0,t1),(t2,t3));"), (std::vector<float>{1, 0}));
  }
}

// A two-state user type scored as a binary character joins the ancestor like the others: R
// phangorn parsimony(method = "sankoff", site = "site") with the costs 0 3 / 3 0, on
// (anc,(tree)), on the tree alone, and on the star (anc,t0,...,t5) for the maxima.
TEST_F(AncestorLengthTest, TwoStateUserTypesJoinTheAncestor) {
  ASSERT_EQ(run(R"(#nexus
begin data; dimensions ntax=6 nchar=3; format symbols="01" missing=?;
matrix
t0 010
t1 010
t2 000
t3 001
t4 001
t5 101
;
end;
begin vokr; usertype three (stepmatrix) = 2 0 1  . 3  3 .; ctype three:all; end;
)"),
            0);
  ASSERT_EQ(run("pset includeAnc=yes; ancstates *anc (vector) = 1 1 0;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  const std::string text = "((t0,t1),((t2,t3),(t4,t5)));";
  EXPECT_EQ(characterLengths(text), (std::vector<float>{6, 3, 6}));
  for (bool rooted : {true, false}) {
    testing_support::PostorderTree t = testing_support::userTree(text);
    t.tree.rooted = rooted;
    EXPECT_EQ(computeCharacterLengths(ds, t.tree, scratchLengths), rooted ? 15 : 12);
  }
  ParsimonyData *pd = getParsimonyData(ds);
  ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, true), 0);
  EXPECT_EQ(pd->minLength, (std::vector<float>{3, 3, 3}));
  EXPECT_EQ(pd->maxLength, (std::vector<float>{6, 9, 9}));
  ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, false), 0);
  EXPECT_EQ(pd->maxLength, (std::vector<float>{3, 6, 9}));
}

// A two-state user type whose ancestor holds a third state of its type takes that state in
// (scored by its costs, the root joining the ancestor on rooted trees); the same with a
// column constant among the taxa (character 2, two states with the ancestor's). R phangorn
// parsimony(method = "sankoff", cost = the type's table, site = "site") with levels 0 1 2:
// on (anc,(tree)), on the tree alone, and on the stars (anc,t0,...,t5) and (t0,...,t5).
TEST_F(AncestorLengthTest, ThirdAncestralStateOfATwoStateUserType) {
  ASSERT_EQ(run(R"(#nexus
begin data; dimensions ntax=6 nchar=4; format symbols="012" missing=?;
matrix
t0 0001
t1 1012
t2 0012
t3 1001
t4 1012
t5 0011
;
end;
begin vokr; usertype tri (stepmatrix) = 3 0 1 2  . 2 3  2 . 4  3 4 .; ctype tri:all; end;
)"),
            0);
  ASSERT_EQ(run("pset includeAnc=yes; ancstates *anc (vector) = 2 1 1 0;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  ParsimonyData *pd = getParsimonyData(ds);
  EXPECT_EQ(pd->chars[0].cls, kClassStepmatrix);
  EXPECT_EQ(pd->chars[1].cls, kClassBinary);
  EXPECT_EQ(pd->chars[3].cls, kClassStepmatrix);
  const std::string a = "((t0,t1),((t2,t3),(t4,t5)));", b = "(((t0,t2),t5),((t1,t3),t4));";
  EXPECT_EQ(characterLengths(a), (std::vector<float>{9, 2, 4, 14}));
  EXPECT_EQ(characterLengths(b), (std::vector<float>{5, 2, 4, 13}));
  struct Case {
    const std::string *text;
    bool rooted;
    double total;
    std::vector<float> lengths;
  } cases[] = {{&a, true, 29, {9, 2, 4, 14}}, {&b, true, 24, {5, 2, 4, 13}},
               {&a, false, 22, {6, 0, 4, 12}}, {&b, false, 18, {2, 0, 4, 12}}};
  for (const Case &k : cases) {
    SCOPED_TRACE(*k.text + (k.rooted ? " rooted" : " unrooted"));
    testing_support::PostorderTree t = testing_support::userTree(*k.text);
    t.tree.rooted = k.rooted;
    EXPECT_EQ(computeCharacterLengths(ds, t.tree, scratchLengths), k.total);
    EXPECT_EQ(scratchLengths, k.lengths);
    for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++) {
      if (!isFitchIsaSupported(static_cast<FitchIsa>(i))) continue;
      EXPECT_EQ(computeFitchTreeLengthWith(ds, t.tree, 1e37, getFitchKernels(static_cast<FitchIsa>(i))), k.total);
    }
  }
  ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, true), 0);
  EXPECT_EQ(pd->minLength, (std::vector<float>{5, 2, 2, 5}));
  EXPECT_EQ(pd->maxLength, (std::vector<float>{9, 2, 4, 14}));
  ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, false), 0);
  EXPECT_EQ(pd->minLength, (std::vector<float>{2, 0, 2, 4}));
  EXPECT_EQ(pd->maxLength, (std::vector<float>{6, 0, 4, 12}));
}

// Implied weights count a column constant among the taxa where the root joins an ancestor
// without its state (its fit is whole, as it never exceeds its minimum): with gUninf
// included and K = 2, the rooted tree's characters 1, 2, 4 and 5 fit 1, 1, 3/5 and 1 (the
// lengths and minima of ConstantColumnsCostStepsBelowADifferentAncestor); unrooted, only
// character 4 counts, with 3 steps against a minimum of 1.
TEST_F(AncestorLengthTest, ImpliedWeightsCountColumnsVariedByTheAncestor) {
  ASSERT_EQ(run(kConstantColumns), 0);
  ASSERT_EQ(run("pset includeAnc=yes gK=2 gUninf=include; ancstates *anc (vector) = 1 3 2 2 1;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  for (bool rooted : {true, false}) {
    SCOPED_TRACE(rooted ? "rooted" : "unrooted");
    testing_support::PostorderTree t = testing_support::userTree("((t0,t1),((t2,t3),(t4,t5)));");
    t.tree.rooted = rooted;
    ASSERT_LT(computeCharacterLengths(ds, t.tree, scratchLengths), 1e37);
    ASSERT_EQ(computeMinMaxLengthsOver(ds, nullptr, rooted), 0);
    EXPECT_NEAR(computeImpliedWeightsScore(ds, scratchLengths), rooted ? -3.6 : -0.6, 1e-12);
  }
  ASSERT_EQ(run("pset gUninf=exclude;"), 0);
  EXPECT_NEAR(computeImpliedWeightsScore(ds, scratchLengths), -0.6, 1e-12);
}

// Polymorphic terminals under an included ancestor: their steps within (one each here) are
// the taxa's own and count on every tree; the ancestor, one state a character, adds none.
// R phangorn parsimony(method = "fitch", site = "site") with the polymorphic cells read as
// the ambiguities {0,1} and {1,2}, on (anc,(tree)) and on the tree alone: 3 4 and 3 4
// rooted, 3 3 and 2 3 unrooted; plus 1 within each character.
TEST_F(AncestorLengthTest, PolymorphicTerminalsBelowTheAncestor) {
  ASSERT_EQ(run(R"(#nexus
begin data; dimensions ntax=6 nchar=2; format symbols="012" missing=?;
matrix
t0 (01)0
t1 1(12)
t2 01
t3 20
t4 20
t5 01
;
end;
)"),
            0);
  ASSERT_EQ(run("pset includeAnc=yes msTaxa=variable; ancstates *anc (vector) = 1 2;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  EXPECT_EQ(getParsimonyData(ds)->lengthOffset, 2);
  struct Case {
    const char *text;
    bool rooted;
    std::vector<float> lengths;
  } cases[] = {{"((t0,t1),((t2,t3),(t4,t5)));", true, {4, 5}},  {"(((t0,t2),t5),((t1,t3),t4));", true, {4, 5}},
               {"((t0,t1),((t2,t3),(t4,t5)));", false, {4, 4}}, {"(((t0,t2),t5),((t1,t3),t4));", false, {3, 4}}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.text) + (k.rooted ? " rooted" : " unrooted"));
    testing_support::PostorderTree t = testing_support::userTree(k.text);
    t.tree.rooted = k.rooted;
    EXPECT_EQ(computeCharacterLengths(ds, t.tree, scratchLengths), k.lengths[0] + k.lengths[1]);
    EXPECT_EQ(scratchLengths, k.lengths);
  }
}

} // namespace
