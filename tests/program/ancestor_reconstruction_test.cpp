// Reconstructions on rooted trees below an included ancestor (includeAnc with user-defined
// ancestral states): the ancestor sits on the basal root node above the top, every class's
// change from it lies on the top's branch and in the change lists, and the reconstruction's
// per-character lengths are the tree lengths. Asymmetric user types take the ancestor's
// states into their coding.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/change_lists.h"
#include "parsimony/min_max_lengths.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/tree_length.h"
#include "parsimony/tree_parsimony.h"
#include "parsimony_test_support.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

using testing_support::CapturedOutput;

namespace {

// Six taxa x six four-state characters under the ancestor 3 0 1 0 2 1 (character 1's state 3
// is the ancestor's alone), on two rooted trees.
const char *kSixTaxa = R"(#nexus
begin data; dimensions ntax=6 nchar=6; format symbols="0123" missing=?;
matrix
t0 012013
t1 110023
t2 201120
t3 201101
t4 022132
t5 120030
;
end;
begin trees; tree a = [&R] ((t0,t1),((t2,t3),(t4,t5))); tree b = [&R] (t0,(t1,(t2,(t3,(t4,t5))))); end;
pset includeAnc=yes; ancstates *anc (vector) = 3 0 1 0 2 1;
)";

// Six taxa x four characters of an asymmetric type (rows: the state changed from) whose
// ancestor holds states no taxon has.
const char *kAsymmetric = R"(#nexus
begin data; dimensions ntax=6 nchar=4; format symbols="0123" missing=?;
matrix
t0 0101
t1 1102
t2 1211
t3 2212
t4 2121
t5 1122
;
end;
begin trees; tree a = [&R] ((t0,t1),((t2,t3),(t4,t5))); tree b = [&R] (((t0,t2),t5),((t1,t3),t4)); end;
begin vokr; usertype asym (stepmatrix) = 4 0 1 2 3  . 1 2 3  2 . 1 2  3 2 . 1  4 3 2 .; ctype asym:all; end;
ancstates *anc (vector) = 3 0 3 0;
)";

class AncestorReconstructionTest : public testing_support::ParsimonyFixture {
 protected:
  void TearDown() override {
    forgetReconstruction();
    testing_support::ParsimonyFixture::TearDown();
  }
  void load(const std::string &text) {
    ASSERT_EQ(testing_support::runCommands("", text), 0) << testing_support::captured().lastMessage;
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  }
  Tree *tree(uint32_t number) {
    Tree *t = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(getTreeBuffer(getActiveDataSet()), number, t), 0u);
    return t;
  }
  // The per-column lengths of the reconstruction, by character.
  static std::vector<double> characterLengths(const TreeReconstruction &rec, uint32_t count) {
    std::vector<double> out;
    for (uint32_t c = 0; c < count; c++) out.push_back(rec.column[c] == UINT32_MAX ? 0 : rec.columnLength[rec.column[c]]);
    return out;
  }
  static double branchSum(const TreeReconstruction &rec) {
    double sum = 0;
    for (double l : rec.branchLength) sum += l;
    return sum;
  }
  static std::string symbols(uint64_t mask) {
    std::string out;
    for (int i = 0; i < 4; i++)
      if (mask >> i & 1) out += static_cast<char>('0' + i);
    return out;
  }
  // Reconstructs tree number on both paths and under both optimizations, checking that the
  // per-character lengths are the expected ones (and the tree's) and that the branches add
  // up to the tree length, the top hanging from the ancestor's node.
  void checkLengths(uint32_t number, const std::vector<double> &expected) {
    DataSet *ds = getActiveDataSet();
    double total = 0;
    for (double l : expected) total += l;
    for (int opt : {kAccTran, kDelTran, kMinF})
      for (ReconstructionPath path : {ReconstructionPath::Kernels, ReconstructionPath::Scalar}) {
        SCOPED_TRACE("tree " + std::to_string(number) + " opt " + std::to_string(opt));
        TreeReconstruction rec;
        Tree *t = tree(number);
        ASSERT_EQ(reconstructTreeStates(ds, t, opt, rec, path), 0);
        EXPECT_EQ(characterLengths(rec, ds->charCount), expected);
        EXPECT_DOUBLE_EQ(branchSum(rec), total);
        EXPECT_EQ(computeTreeParsimonyLength(ds, t, 1e37), total);
        ASSERT_NE(t->root->firstChild, nullptr);
        EXPECT_EQ(rec.parentSlot[slotOf(t, t->root->firstChild)], static_cast<int32_t>(slotOf(t, t->root)));
      }
  }
  CapturedOutput output;
};

// R phangorn 2.x on the tree with the ancestor as a taxon at its root, (anc,(tree)):
// parsimony(site = "site") for the unordered characters, and method = "sankoff" with the
// costs abs(i - j) (ordered) and with the "sym" table below.
TEST_F(AncestorReconstructionTest, PerCharacterLengthsJoinTheAncestorLikeATaxonAtTheRoot) {
  load(kSixTaxa);
  checkLengths(1, {4, 2, 4, 2, 3, 4});
  checkLengths(2, {5, 3, 4, 2, 3, 4});
  load("ctype ord:all;");
  checkLengths(1, {5, 3, 4, 2, 4, 5});
  checkLengths(2, {6, 4, 4, 2, 4, 7});
  load("begin vokr; usertype sym (stepmatrix) = 4 0 1 2 3  . 1 3 2  1 . 2 3  3 2 . 2  2 3 2 .; ctype sym:all; end;");
  checkLengths(1, {7, 4, 6, 2, 7, 7});
  checkLengths(2, {8, 5, 6, 2, 6, 9});
}

// The MPR-sets of the root below the ancestor: R phangorn ancestral.pars(tree, type = "MPR")
// on (anc,((t0,t1),((t2,t3),(t4,t5)))), at the node above the six taxa.
TEST_F(AncestorReconstructionTest, RootMprSetsHeedTheAncestor) {
  load(kSixTaxa);
  const char *expected[] = {"01", "0", "012", "0", "2", "013"};
  TreeReconstruction rec;
  Tree *t = tree(1);
  ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, kAccTran, rec), 0);
  const uint32_t top = slotOf(t, t->root->firstChild);
  for (uint32_t c = 0; c < 6; c++) {
    EXPECT_EQ(symbols(rec.mprSets[size_t(rec.column[c]) * rec.slotCount + top]), expected[c]) << "character " << c + 1;
    // The ancestor's node holds its states.
    EXPECT_EQ(rec.assigned[size_t(rec.column[c]) * rec.slotCount + slotOf(t, t->root)], 1ull << ("301021"[c] - '0'));
  }
}

// The change lists show the branch from the ancestor to the root, the state no taxon has
// with its symbol, and the CI over the rooted length (character 3: minimum 2, 4 steps;
// character 1: minimum 3 with the ancestor's state).
TEST_F(AncestorReconstructionTest, ChangeListsShowTheBranchFromTheAncestor) {
  load(kSixTaxa);
  TreeReconstruction rec;
  Tree *t = tree(1);
  ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, kAccTran, rec), 0);
  ASSERT_EQ(computeMinMaxLengthsOver(getActiveDataSet(), nullptr, true), 0);  // the rooted minima
  setOutputWidth(80);
  {
    CapturedOutput out;
    ASSERT_EQ(printChangeLists(t, getActiveDataSet(), rec), 0);
    std::string text = testing_support::captured().printed;
    std::erase(text, '\b');
    EXPECT_NE(text.find("1         0.750      1         root 3 ==> 0 node_11\n"), std::string::npos) << text;
    EXPECT_NE(text.find("3         0.500      1         root 1 --> 0 node_11\n"), std::string::npos) << text;
  }
  CapturedOutput out;
  ASSERT_EQ(printApomorphyLists(t, getActiveDataSet(), rec), 0);
  std::string text = testing_support::captured().printed;
  std::erase(text, '\b');
  EXPECT_NE(text.find("     root --> node_11   1              1   0.750  3 ==> 0\n"), std::string::npos) << text;
}

// Asymmetric characters take their ancestor's states into their coding, so the root pays
// the change from the ancestor even where no taxon has its state. R phangorn
// parsimony(method = "sankoff", cost = t(C), site = "site") (its cost matrix is indexed
// [child state, parent state]) on (a1,...,a20,(tree)): twenty copies of the ancestor pin
// the node above the root to its state.
TEST_F(AncestorReconstructionTest, AsymmetricTypesCodeTheAncestorsStates) {
  const std::vector<std::vector<float>> expected = {{7, 2, 6, 4}, {7, 3, 9, 3}};
  load(kAsymmetric);
  for (const char *settings : {"pset stepMatrix=obsOnly;", "pset stepMatrix=allStates;", "pset stepMatrix=threePlus1;"}) {
    SCOPED_TRACE(settings);
    load(settings);
    DataSet *ds = getActiveDataSet();
    std::vector<float> lengths;
    for (uint32_t number = 1; number <= 2; number++) {
      Tree *t = tree(number);
      EXPECT_EQ(computeTreeParsimonyLength(ds, t, 1e37), number == 1 ? 19 : 22);
      TreeReconstruction rec;
      ASSERT_EQ(reconstructTreeStates(ds, t, kAccTran, rec), 0);
      const std::vector<double> columns = characterLengths(rec, 4);
      EXPECT_EQ(std::vector<float>(columns.begin(), columns.end()), expected[number - 1]);
      EXPECT_DOUBLE_EQ(branchSum(rec), number == 1 ? 19 : 22);
    }
  }
  // Included, the ancestor's branch is listed.
  load("pset includeAnc=yes stepMatrix=threePlus1;");
  checkLengths(1, {7, 2, 6, 4});
  checkLengths(2, {7, 3, 9, 3});
  TreeReconstruction rec;
  Tree *t = tree(1);
  ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, kAccTran, rec), 0);
  setOutputWidth(80);
  CapturedOutput out;
  ASSERT_EQ(printChangeLists(t, getActiveDataSet(), rec), 0);
  std::string text = testing_support::captured().printed;
  std::erase(text, '\b');
  EXPECT_NE(text.find("      4         root 3 ==> 0 node_11\n"), std::string::npos) << text;
}

// Identical asymmetric columns under different ancestors are scored apart.
TEST_F(AncestorReconstructionTest, AsymmetricColumnsWithOtherAncestorsAreNotShared) {
  load(R"(#nexus
begin data; dimensions ntax=4 nchar=2; format symbols="012" missing=?;
matrix
t0 00
t1 11
t2 11
t3 00
;
end;
begin vokr; usertype asym (stepmatrix) = 3 0 1 2  . 1 2  3 . 1  2 2 .; ctype asym:all; end;
ancstates *anc (vector) = 0 2;
)");
  const ParsimonyData *pd = getParsimonyData(getActiveDataSet());
  EXPECT_EQ(pd->chars[0].representative, 0u);
  EXPECT_EQ(pd->chars[1].representative, 1u);
}

} // namespace
