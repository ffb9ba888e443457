// Reconstructions of unordered and ordered characters: MPR-sets and accelerated-transformation
// states against R phangorn, branch lengths that add up to the tree length under every
// optimization, and the matrix display showing the kept reconstruction; rooted trees below an
// included ancestor.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "data/matrix_display.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/patristic_distances.h"
#include "parsimony/change_lists.h"
#include "parsimony/min_max_lengths.h"
#include "core/console_writer.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/tree_parsimony.h"
#include "support/parsimony_fixture.h"
#include "parsimony_criterion.h"
#include "reconstruction_fixture.h"
#include "support/reference_matrices.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

using testing_support::CapturedOutput;

namespace {

class StateReconstructionTest : public testing_support::ReconstructionFixture {
 protected:
  // Every character's length on the tree as the tree length counts it (none on a failure).
  std::vector<float> characterLengthsOf(Tree *t) {
    DataSet *ds = getActiveDataSet();
    TreePostorderArrays arrays;
    std::vector<float> lengths;
    if (!makeFitchTreeOfTree(t, ds->activeTaxonCount, arrays) || computeCharacterLengths(ds, arrays.tree, lengths) >= 1e37)
      lengths.clear();
    return lengths;
  }
  Tree *tree(uint32_t number) {
    Tree *t = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(getTreeBuffer(getActiveDataSet()), number, t), 0u);
    return t;
  }
  // Tree number of the buffer, reconstructed under opt into rec.
  Tree *reconstruct(uint32_t number, int opt, TreeReconstruction &rec) {
    Tree *t = tree(number);
    EXPECT_EQ(reconstructTreeStates(getActiveDataSet(), t, opt, rec), 0);
    return t;
  }
  // The patristic and character distances of tree 1 under ACCTRAN: whether the f-ratio is defined.
  bool patristicDistancesOfTreeOne(PatristicDistances &dist) {
    TreeReconstruction rec;
    Tree *t = reconstruct(1, kAccTran, rec);
    return computePatristicDistances(getActiveDataSet(), t, rec, dist);
  }
  // The change lists of tree 1 of the matrix of one ordered character, read under polymorphism.
  std::string orderedChangeLists(const std::string &matrix, const std::string &newick, TreeReconstruction &rec, Tree *&t) {
    load("#nexus\nbegin data; dimensions ntax=" + std::to_string(std::count(matrix.begin(), matrix.end(), '\n') + 1) +
         " nchar=1; format symbols=\"012\";\nmatrix " + matrix + ";\nend;\nbegin assumptions; typeset * t = ord: 1; end;\n"
         "begin trees; tree one = [&U] " + newick + "; end;\npset msTaxa=polymorph;\n");
    t = reconstruct(1, kAccTran, rec);
    EXPECT_EQ(computeMinMaxLengths(getActiveDataSet()), 0);
    setOutputWidth(80);
    CapturedOutput out;
    EXPECT_EQ(printChangeLists(t, getActiveDataSet(), rec), 0);
    return testing_support::captured().printed;
  }
  // The names of the tips below a node (the tree as it hangs from its root holder).
  static std::set<std::string> tipsBelow(Tree *t, TreeNode *n) { return testing_support::tipNamesBelow(t, n); }
  static TreeNode *clade(Tree *t, const std::set<std::string> &names) {
    for (uint32_t s = 0; s < t->slotCount; s++) {
      TreeNode *n = &t->nodes[s];
      if (n->firstChild && n->firstChild->nextSibling && tipsBelow(t, n) == names) return n;
    }
    return nullptr;
  }
  // The node at the names' end of the branch that splits them from the other taxa, wherever
  // the tree hangs from: the clade's node, or, when the holder tip is among the names, the
  // node above the other taxa's clade.
  static TreeNode *splitNode(Tree *t, const std::set<std::string> &names) {
    if (TreeNode *n = clade(t, names)) return n;
    std::set<std::string> others;
    for (uint32_t s = 1; s <= t->ntax; s++)
      if (!names.count(getNodeTaxonName(t, &t->nodes[s]))) others.insert(getNodeTaxonName(t, &t->nodes[s]));
    TreeNode *n = clade(t, others);
    return n ? n->parent : nullptr;
  }
  // A state mask as the symbols of the data set's states.
  static std::string symbols(uint64_t mask, const char *alphabet) {
    std::string out;
    for (int i = 0; alphabet[i]; i++)
      if (mask >> i & 1) out += alphabet[i];
    return out;
  }
  CapturedOutput output;
};

// The matrices and the rooted tree of the phangorn reference below.
const char *kBinaryNexus =
    "#nexus\nbegin data; dimensions ntax=6 nchar=3; format symbols=\"01\";\n"
    "matrix A 010\nB 001\nC 101\nD 110\nE 111\nF 010;\nend;\n";
const char *kDnaNexus =
    "#nexus\nbegin data; dimensions ntax=6 nchar=3; format datatype=dna;\n"
    "matrix A atg\nB acg\nC cca\nD ctc\nE gta\nF agt;\nend;\n";
const char *kRootedTree = "begin trees; tree one = [&R] ((A,B),((C,(D,E)),F)); end;\n";

struct Expected {
  std::set<std::string> clade;
  const char *mpr[3];
  const char *accTran[3];  // the single state chosen lies in phangorn's set
};

// R phangorn 2.x, tree <- read.tree(text = "((A,B),((C,(D,E)),F));"):
//   ancestral.pars(tree, phyDat(m, type = "USER", levels = c("0","1")), type = "MPR") and, with
//   the binary states recoded as a/c, ancestral.pars(tree, phyDat(m, type = "DNA"), type =
//   "ACCTRAN"); the states with nonzero probability at nodes 7 (root), 8, 9, 10, 11.
//   parsimony(): binary 6, DNA 8.
const Expected kBinaryExpected[] = {
    {{"A", "B", "C", "D", "E", "F"}, {"0", "1", "01"}, {"0", "1", "01"}},
    {{"A", "B"}, {"0", "1", "01"}, {"0", "1", "01"}},
    {{"C", "D", "E", "F"}, {"0", "1", "01"}, {"0", "1", "01"}},
    {{"C", "D", "E"}, {"1", "1", "01"}, {"1", "1", "1"}},
    {{"D", "E"}, {"1", "1", "01"}, {"1", "1", "1"}},
};
const Expected kDnaExpected[] = {
    {{"A", "B", "C", "D", "E", "F"}, {"A", "CT", "AGT"}, {"A", "CGT", "AGT"}},
    {{"A", "B"}, {"A", "CT", "G"}, {"A", "CT", "G"}},
    {{"C", "D", "E", "F"}, {"A", "CT", "AGT"}, {"A", "CT", "AT"}},
    {{"C", "D", "E"}, {"C", "CT", "A"}, {"C", "CT", "A"}},
    {{"D", "E"}, {"C", "T", "A"}, {"C", "T", "A"}},
};

TEST_F(StateReconstructionTest, MprSetsAndAccTranStatesAgreeWithPhangorn) {
  struct Case {
    const char *nexus;
    const char *alphabet;
    const Expected *expected;
    double length;
  } cases[] = {{kBinaryNexus, "01", kBinaryExpected, 6}, {kDnaNexus, "ACGT", kDnaExpected, 8}};
  for (const Case &c : cases) {
    load(std::string(c.nexus) + kRootedTree);
    DataSet *ds = getActiveDataSet();
    Tree *t = tree(1);
    TreeReconstruction rec;
    ASSERT_EQ(reconstructTreeStates(ds, t, kAccTran, rec), 0);
    double sum = 0;
    for (double l : rec.branchLength) sum += l;
    EXPECT_EQ(sum, c.length) << c.alphabet;
    for (int k = 0; k < 5; k++) {
      TreeNode *n = clade(t, c.expected[k].clade);
      ASSERT_NE(n, nullptr) << k;
      uint32_t slot = slotOf(t, n);
      for (uint32_t ch = 0; ch < 3; ch++) {
        size_t i = size_t(rec.column[ch]) * rec.slotCount + slot;
        EXPECT_EQ(symbols(rec.mprSets[i], c.alphabet), c.expected[k].mpr[ch]) << c.alphabet << " node " << k << " char " << ch;
        std::string state = symbols(rec.assigned[i], c.alphabet);
        ASSERT_EQ(state.size(), 1u);
        EXPECT_NE(std::string(c.expected[k].accTran[ch]).find(state), std::string::npos)
            << c.alphabet << " node " << k << " char " << ch << " state " << state;
      }
    }
    TearDown();
    SetUp();
  }
}

// MPR-sets do not depend on where an unrooted tree is hung: the unrooted tree gives the
// phangorn sets of the rooted one at the same clades.
TEST_F(StateReconstructionTest, UnrootedTreeHungFromItsFirstTipGivesTheSameMprSets) {
  load(std::string(kDnaNexus) + "begin trees; tree one = [&U] ((A,B),((C,(D,E)),F)); end;\n");
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kDelTran, rec);
  ASSERT_FALSE(HasFailure());
  // Hung from A, the clades below the top are those without A.
  const struct {
    std::set<std::string> clade;
    int expected;  // row of kDnaExpected
  } nodes[] = {{{"C", "D", "E", "F"}, 2}, {{"C", "D", "E"}, 3}, {{"D", "E"}, 4}};
  for (const auto &node : nodes) {
    TreeNode *n = clade(t, node.clade);
    ASSERT_NE(n, nullptr);
    for (uint32_t ch = 0; ch < 3; ch++)
      EXPECT_EQ(symbols(rec.mprSets[size_t(rec.column[ch]) * rec.slotCount + slotOf(t, n)], "ACGT"),
                kDnaExpected[node.expected].mpr[ch]);
  }
}

TEST_F(StateReconstructionTest, SingleChangeOfASplitLiesOnTheCentralBranchUnderEverySetting) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=1; format symbols=\"01\";\nmatrix T1 0\nT2 0\nT3 1\nT4 1;\nend;\n"
       "begin trees; tree one = [&U] ((T1,T2),(T3,T4)); end;\n");
  for (int opt : {kAccTran, kDelTran, kMinF}) {
    Tree *t = tree(1);
    TreeReconstruction rec;
    ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, opt, rec), 0);
    TreeNode *central = clade(t, {"T3", "T4"});
    ASSERT_NE(central, nullptr);
    for (uint32_t s = 0; s < t->slotCount; s++) EXPECT_EQ(rec.branchLength[s], &t->nodes[s] == central ? 1.0 : 0.0) << opt;
  }
}

// Accelerated changes go toward the root, delayed ones toward the tips; both add up to the
// tree length. Character A 1, B 0, C 1, D 0 on the rooted (((A,B),C),D): ACCTRAN gains the
// state on the branch of ((A,B),C) and loses it on B; DELTRAN gains it on A and on C.
TEST_F(StateReconstructionTest, AccTranAndDelTranPlaceAmbiguousChangesApart) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=1; format symbols=\"01\";\n"
       "matrix A 1\nB 0\nC 1\nD 0;\nend;\nbegin trees; tree one = [&R] (((A,B),C),D); end;\n");
  Tree *t = tree(1);
  TreeNode *abc = clade(t, {"A", "B", "C"});
  ASSERT_TRUE(abc);
  auto changed = [&](const TreeReconstruction &rec) {
    std::set<std::string> out;
    for (uint32_t s = 0; s < t->slotCount; s++) {
      if (rec.branchLength[s] == 0) continue;
      EXPECT_EQ(rec.branchLength[s], 1.0);
      out.insert(&t->nodes[s] == abc ? "ABC" : getNodeTaxonName(t, &t->nodes[s]));
    }
    return out;
  };
  TreeReconstruction acc, del;
  ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, kAccTran, acc), 0);
  ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, kDelTran, del), 0);
  EXPECT_EQ(changed(acc), (std::set<std::string>{"ABC", "B"}));
  EXPECT_EQ(changed(del), (std::set<std::string>{"A", "C"}));
}

TEST_F(StateReconstructionTest, BranchLengthsAddUpToTheTreeLengthOnRealData) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "getTrees file=" + testing_support::testDataPath("rana_user_trees.tre") + ";"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  DataSet *ds = getActiveDataSet();
  const double offset = getParsimonyData(ds)->lengthOffset;
  for (uint32_t number = 1; number <= getTreeCount(ds); number++) {
    for (int opt : {kAccTran, kDelTran, kMinF}) {
      Tree *t = tree(number);
      double length = computeTreeParsimonyLength(ds, t, 1e37);
      parsimonyOptions.opt = opt;
      ASSERT_EQ(computeParsimonyBranchLengths(ds, t), 0);
      double sum = 0;
      for (uint32_t s = 0; s < t->slotCount; s++)
        if (&t->nodes[s] != t->root && (t->nodes[s].parent || t->nodes[s].firstChild)) sum += t->nodes[s].length;
      EXPECT_EQ(sum, length - offset) << "tree " << number << " opt " << opt;
    }
  }
  parsimonyOptions.opt = kAccTran;
}

// An ordered character: costs are distances, and the states come from intervals.
TEST_F(StateReconstructionTest, OrderedCharacterCountsDistances) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=1; format symbols=\"0123\";\n"
       "matrix T1 0\nT2 0\nT3 3\nT4 2;\nend;\nbegin assumptions; typeset * t = ord: 1; end;\n"
       "begin trees; tree one = [&U] ((T1,T2),(T3,T4)); end;\n");
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  ASSERT_FALSE(HasFailure());
  double sum = 0;
  for (double l : rec.branchLength) sum += l;
  EXPECT_EQ(sum, 3.0);
  EXPECT_EQ(rec.columnLength[0], 3.0);
  TreeNode *n = clade(t, {"T3", "T4"});
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(symbols(rec.mprSets[slotOf(t, n)], "0123"), "2");
}

// The matrix display shows the kept reconstruction through the parsimony hook.
TEST_F(StateReconstructionTest, MatrixDisplayShowsTheKeptReconstruction) {
  testing_support::ParsimonyAnswers criterion;
  testing_support::InstalledCriterion installed(criterion);
  load(std::string(kBinaryNexus) + kRootedTree);
  DataSet *ds = getActiveDataSet();
  parsimonyOptions.opt = kAccTran;
  Tree *t = tree(1);
  ASSERT_EQ(computeParsimonyBranchLengths(ds, t), 0);
  CapturedOutput out;
  ASSERT_EQ(showDataMatrix(kShowPossibleAssignments, false), 0);
  const std::string &text = testing_support::captured().printed;
  EXPECT_NE(text.find("Possible character-state assignments to internal nodes:"), std::string::npos) << text;
  // Five internal nodes; the third character is ambiguous everywhere.
  EXPECT_NE(text.find("?\n"), std::string::npos) << text;
  // Data changed since: the reconstruction is no longer shown.
  ASSERT_EQ(testing_support::runCommands("", "exclude 1;"), 0);
  EXPECT_EQ(showDataMatrix(kShowPossibleAssignments, false), 1);
  forgetReconstruction();
  CapturedOutput again;
  EXPECT_EQ(showDataMatrix(kShowPossibleAssignments, false), 1);
}

// Patristic distances against the character distances (worked by hand): characters 0011 and
// 0101 on ((T1,T2),(T3,T4)) hung from T1; the second character reverses on T3, so T1 and T3
// are 3 apart on the tree but 1 in their cells.
TEST_F(StateReconstructionTest, PatristicDistancesAndHomoplasyOfAReversal) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=2; format symbols=\"01\";\n"
       "matrix T1 00\nT2 01\nT3 10\nT4 11;\nend;\nbegin trees; tree one = [&U] ((T1,T2),(T3,T4)); end;\n");
  PatristicDistances dist;
  ASSERT_TRUE(patristicDistancesOfTreeOne(dist));
  ASSERT_FALSE(HasFailure());
  const double p[4][4] = {{0, 1, 3, 2}, {0, 0, 2, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  const double d[4][4] = {{0, 1, 1, 2}, {0, 0, 2, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  for (uint32_t i = 0; i < 4; i++)
    for (uint32_t j = i + 1; j < 4; j++) {
      EXPECT_EQ(dist.patristicDistance(i, j), p[i][j]) << i << j;
      EXPECT_EQ(dist.characterDistance(i, j), d[i][j]) << i << j;
    }
  EXPECT_EQ(dist.fValue, 2);
  EXPECT_EQ(dist.fRatio, 0.25);
  EXPECT_EQ(dist.largest, 3);
  makeHomoplasyMatrix(dist);
  EXPECT_EQ(dist.patristicDistance(0, 2), 2);
  EXPECT_EQ(dist.patristicDistance(1, 3), 0);
}

// Only unordered multistate characters: no f-ratio.
// A terminal's missing cell takes the state of its neighbour in the character distances, so
// that on a tree without homoplasy (CI 1) every character distance is the patristic one and
// the f value is 0. The missing cell counted as no difference: in the description B was 1
// from C and D against 2 along the tree, an f value of 2.
TEST_F(StateReconstructionTest, PatristicDistancesTakeTheNeighboursStateForAMissingCell) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=2; format symbols=\"01\" missing=?;\n"
       "matrix A 00\nB ?0\nC 11\nD 11;\nend;\nbegin trees; tree one = [&U] ((A,B),(C,D)); end;\n");
  PatristicDistances dist;
  ASSERT_TRUE(patristicDistancesOfTreeOne(dist));
  ASSERT_FALSE(HasFailure());
  for (uint32_t i = 0; i < 4; i++)
    for (uint32_t j = i + 1; j < 4; j++) EXPECT_EQ(dist.characterDistance(i, j), dist.patristicDistance(i, j)) << i << j;
  EXPECT_EQ(dist.fValue, 0);
}

TEST_F(StateReconstructionTest, PatristicDistancesNeedBinaryOrOrderedCharacters) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=1; format symbols=\"012\";\n"
       "matrix T1 0\nT2 1\nT3 2\nT4 2;\nend;\nbegin trees; tree one = [&U] ((T1,T2),(T3,T4)); end;\n");
  PatristicDistances dist;
  EXPECT_FALSE(patristicDistancesOfTreeOne(dist));
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(dist.fRatio, -1);
}

// Under MINF a root whose two states give the same F value takes state 0.
TEST_F(StateReconstructionTest, MinFTieAtTheRootTakesTheLowerState) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=1; format symbols=\"01\";\n"
       "matrix A 0\nB 1\nC 0\nD 1;\nend;\nbegin trees; tree one = [&R] ((A,B),(C,D)); end;\n");
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kMinF, rec);
  ASSERT_FALSE(HasFailure());
  TreeNode *root = clade(t, {"A", "B", "C", "D"});
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(rec.mprSets[slotOf(t, root)], 3u);
  EXPECT_EQ(rec.assigned[slotOf(t, root)], 1u);
  double sum = 0;
  for (double l : rec.branchLength) sum += l;
  EXPECT_EQ(sum, 2.0);
}

// A multistate character adds exactly its weight to each branch on which it changes.
TEST_F(StateReconstructionTest, MultistateChangeAddsItsWeight) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=1; format symbols=\"012\";\n"
       "matrix T1 0\nT2 1\nT3 2\nT4 2;\nend;\nweights 3:1;\n"
       "begin trees; tree one = [&U] ((T1,T2),(T3,T4)); end;\n");
  for (int opt : {kAccTran, kDelTran, kMinF}) {
    Tree *t = tree(1);
    TreeReconstruction rec;
    ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, opt, rec), 0);
    double sum = 0;
    for (double l : rec.branchLength) {
      EXPECT_TRUE(l == 0 || l == 3) << l;
      sum += l;
    }
    EXPECT_EQ(sum, 6.0) << opt;
  }
}

// R phangorn on real data, tree 4 of rana_user_trees.tre (unrooted):
//   x <- read.phyDat("rana.nex", format = "nexus", type = "DNA"); tree <- read.tree(...)[[4]]
//   a <- ancestral.pars(tree, x, type = "MPR"); the states with nonzero probability at the
//   nodes over these clades, for sites 1, 406, 690, 1041, 1146, 1335, 1690 and 1939 (sites
//   that are ambiguous at one of the nodes at least).
TEST_F(StateReconstructionTest, MprSetsOnRealDataAgreeWithPhangorn) {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("rana.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "getTrees file=" + testing_support::testDataPath("rana_user_trees.tre") + ";"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  const uint32_t sites[8] = {1, 406, 690, 1041, 1146, 1335, 1690, 1939};
  const struct {
    std::set<std::string> clade;
    const char *mpr[8];
  } expected[] = {
      {{"maculataKU195258", "vibicariaMVZ11035", "warszewitshiiJSF1127"}, {"G", "T", "AGT", "A", "T", "T", "AC", "G"}},
      {{"julianiTNHC60324", "vaillantiKU195299"}, {"A", "T", "G", "CT", "CT", "ACGT", "AC", "A"}},
      {{"chiricahuensisJSF1063", "chiricahuensisJSF1092", "sp_2_mex_JSF1106", "subaquavocalis"},
       {"G", "T", "G", "C", "T", "C", "AC", "G"}},
      {{"areolataJSF1111", "capitoSLU003", "palustrisJSF1110", "sevosaUSC8236"},
       {"AG", "AT", "G", "C", "CT", "C", "AC", "AG"}},
      {{"macroglossaJAC10472", "macroglossaJSF7933", "sp_4_Panama", "sp_5_CostaRichDMH86_210", "sp_6_CostaRicaDMH86_225",
        "taylori286"},
       {"A", "A", "G", "C", "T", "ACG", "AC", "G"}},
  };
  TreeReconstruction rec;
  Tree *t = reconstruct(4, kAccTran, rec);
  ASSERT_FALSE(HasFailure());
  for (const auto &node : expected) {
    // NEXUS reads underscores in names as blanks.
    std::set<std::string> names;
    for (std::string name : node.clade) {
      std::replace(name.begin(), name.end(), '_', ' ');
      names.insert(name);
    }
    TreeNode *n = splitNode(t, names);
    ASSERT_NE(n, nullptr) << *node.clade.begin();
    for (int k = 0; k < 8; k++) {
      const uint32_t c = sites[k] - 1;
      ASSERT_NE(rec.column[c], UINT32_MAX) << sites[k];
      EXPECT_EQ(symbols(rec.mprSets[size_t(rec.column[c]) * rec.slotCount + slotOf(t, n)], "ACGT"), node.mpr[k])
          << *node.clade.begin() << " site " << sites[k];
    }
  }
}

// Change lists of the reversal case: character 1 changes once, in every most-parsimonious
// reconstruction; character 2 changes on the basal branch and on T3, in the one shown only.
TEST_F(StateReconstructionTest, ChangeAndApomorphyListsMarkTheBasalBranchAndChangesInEveryReconstruction) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=2; format symbols=\"01\";\n"
       "matrix T1 00\nT2 01\nT3 10\nT4 11;\nend;\nbegin trees; tree one = [&U] ((T1,T2),(T3,T4)); end;\n");
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  ASSERT_FALSE(HasFailure());
  setOutputWidth(80);
  {
    CapturedOutput out;
    ASSERT_EQ(printChangeLists(t, getActiveDataSet(), rec), 0);
    EXPECT_NE(testing_support::captured().printed.find("1           n/a      1"), std::string::npos)
        << testing_support::captured().printed;
  }
  ASSERT_EQ(computeMinMaxLengths(getActiveDataSet()), 0);
  CapturedOutput out;
  ASSERT_EQ(printChangeLists(t, getActiveDataSet(), rec), 0);
  EXPECT_EQ(testing_support::captured().printed,
            "\nCharacter change lists:\n\n"
            "Character    CI  Steps           Changes\n"
            "-----------------------------------------------------\n"
            "1         1.000      1       node_6 0 ==> \b1 node_5\n"
            "2         0.500      1           T1 0 <-> \b1 node_6\n"
            "                     1       node_5 1 --> \b0 T3\n");
  CapturedOutput apomorphies;
  ASSERT_EQ(printApomorphyLists(t, getActiveDataSet(), rec), 0);
  EXPECT_EQ(testing_support::captured().printed,
            "\nApomorphy lists:\n\n"
            "   Branch               Character  Steps      CI   Change\n"
            "----------------------------------------------------------------\n"
            "       T1 <-> node_6    2              1   0.500  \b0 <-> 1\n"
            "   node_6 --> node_5    1              1   1.000  \b0 ==> 1\n"
            "   node_5 --> T3        2              1   0.500  \b1 --> 0\n");
}

// A polymorphic terminal of an ordered character (states 0 and 2 under an ancestor in state
// 0): no change to the terminal, and a line for the changes within it, of cost 2.
TEST_F(StateReconstructionTest, ChangeListShowsTheChangesWithinAPolymorphicTerminal) {
  TreeReconstruction rec;
  Tree *t = nullptr;
  const std::string text = orderedChangeLists("T1 0\nT2 (02)\nT3 0\nT4 1", "((T1,T2),(T3,T4))", rec, t);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(text.find("--> \b(02) T2"), std::string::npos) << text;
  EXPECT_NE(text.find("      2           0 --> \b(02) \bwithin T2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1         1.000      2"), std::string::npos) << text;
  EXPECT_NE(text.find("      1       node_5 0 ==> \b1 T4\n"), std::string::npos) << text;
  // The apomorphy lists count the changes within the terminal on its branch.
  CapturedOutput apomorphies;
  ASSERT_EQ(printApomorphyLists(t, getActiveDataSet(), rec), 0);
  EXPECT_NE(testing_support::captured().printed.find("   node_6 --> T2        1              2   1.000  \b0 --> (02)\n"),
            std::string::npos)
      << testing_support::captured().printed;
}

// A polymorphic terminal of an irreversible character holds its lowest state where its
// lineage joins the tree (no change goes back down to it) and gains the others within
// itself, as the tree length counts it. Tree ((E,C),((A,D),B)), A (01), B missing, C 2,
// D (12), E 2: every most parsimonious reconstruction has state 0 at (A,D) and at its
// parent (D's 1 is a gain on its own branch), 2 at (E,C); length 3 plus 2 within A and D,
// so CI 4/5 (the minimum: 0 to 2 plus the 2 within). The MPR-sets held 1 at (A,D), as for
// an uncertain cell, and the change list's CI was 4/3.
TEST_F(StateReconstructionTest, IrreversiblePolymorphicTerminalJoinsAtItsLowestState) {
  load("#nexus\nbegin data; dimensions ntax=5 nchar=1; format symbols=\"012\" missing=?;\n"
       "matrix A (01)\nB ?\nC 2\nD (12)\nE 2;\nend;\nbegin assumptions; typeset * t = irrev: 1; end;\n"
       "begin trees; tree one = [&R] ((E,C),((A,D),B)); end;\npset msTaxa=polymorph;\n");
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  TreeNode *ad = clade(t, {"A", "D"}), *abd = clade(t, {"A", "B", "D"}), *ce = clade(t, {"C", "E"});
  ASSERT_TRUE(ad && abd && ce);
  EXPECT_EQ(symbols(rec.mprSets[slotOf(t, ad)], "012"), "0");
  EXPECT_EQ(symbols(rec.mprSets[slotOf(t, abd)], "012"), "0");
  EXPECT_EQ(symbols(rec.mprSets[slotOf(t, ce)], "012"), "2");
  EXPECT_EQ(rec.columnLength[0], 3);
  ASSERT_EQ(computeMinMaxLengths(getActiveDataSet()), 0);
  setOutputWidth(80);
  CapturedOutput out;
  ASSERT_EQ(printChangeLists(t, getActiveDataSet(), rec), 0);
  EXPECT_NE(testing_support::captured().printed.find("1         0.800"), std::string::npos) << testing_support::captured().printed;
}

// Under polymorphism a missing cell is still no polymorphic terminal: the lists show no
// changes within it (they showed "1 --> ? within T5", 2 steps, beyond the tree length).
TEST_F(StateReconstructionTest, ChangeListShowsNoChangesWithinAMissingTerminal) {
  TreeReconstruction rec;
  Tree *t = nullptr;
  const std::string text = orderedChangeLists("T1 0\nT2 (02)\nT3 0\nT4 1\nT5 ?", "((T1,T2),(T3,(T4,T5)))", rec, t);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(text.find("within T5"), std::string::npos) << text;
  EXPECT_NE(text.find("      2           0 --> \b(02) \bwithin T2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1         1.000      2"), std::string::npos) << text;
}

} // namespace

namespace {

// The eight taxa x ten binary characters and the three rooted trees of the PHYLIP mix and
// dollop runs in directed_length_test.cpp.
const char *kDirectedNexus =
    "#nexus\nbegin data; dimensions ntax=8 nchar=10; format symbols=\"01\" missing=?;\nmatrix\n"
    "t0 0000000000\nt1 1100000100\nt2 1110011001\nt3 0111010001\nt4 0011101011\nt5 0001100110\n"
    "t6 1010110100\nt7 0101001111\n;\nend;\n"
    "begin trees; tree a = [&R] ((((t0,t1),t2),t3),((t4,t5),(t6,t7)));\n"
    "tree b = [&R] (((t0,t4),(t1,t5)),((t2,t6),(t3,t7)));\ntree c = [&R] (t0,(t1,(t2,(t3,(t4,(t5,(t6,t7)))))));\nend;\n";

// The weighted sum of the reconstruction's per-column lengths and of its branch lengths.
std::pair<double, double> reconstructedLengths(const TreeReconstruction &rec, const Tree *t) {
  double columns = 0, branches = 0;
  for (uint32_t k = 0; k < rec.columnCount; k++) columns += rec.columnLength[k] * rec.columnWeight[k];
  for (uint32_t s = 0; s < t->slotCount; s++) branches += rec.branchLength[s];
  return {columns, branches};
}

} // namespace

// Irreversible (Camin-Sokal) and Dollo reconstructions give the lengths of the directed
// kernels, which match PHYLIP mix (U, P: 31 28 33; with the ancestors 1100110011: 30 31 41)
// and dollop plus the single origin of each character (all-zero ancestor 38 41 33; standard
// ancestral states 30 32 33).
TEST_F(StateReconstructionTest, DirectedReconstructionsGiveTheKernelLengths) {
  struct Case {
    const char *commands;
    double lengths[3];
  } cases[] = {
      {"ctype irrev: all;", {31, 28, 33}},
      {"ctype irrev: all; ancstates *anc = 1: 1 2 5 6 9 10, 0: remainder;", {30, 31, 41}},
      {"ctype dollo: all; ancstates *zero = 0: all;", {38, 41, 33}},
      {"ctype dollo: all;", {30, 32, 33}},
  };
  load(kDirectedNexus);
  for (const Case &test : cases) {
    SCOPED_TRACE(test.commands);
    load(std::string("assume ancStates=standard; ") + test.commands);
    for (int opt : {kAccTran, kDelTran}) {
      for (uint32_t number = 1; number <= 3; number++) {
        TreeReconstruction rec;
        Tree *t = reconstruct(number, opt, rec);
        EXPECT_EQ(computeTreeParsimonyLength(getActiveDataSet(), t, 1e37), test.lengths[number - 1]);
        auto [columns, branches] = reconstructedLengths(rec, t);
        EXPECT_EQ(columns, test.lengths[number - 1]) << "tree " << number;
        // The gains above the root lie on no branch.
        EXPECT_LE(branches, columns) << "tree " << number;
      }
    }
  }
}

// Dollo reconstructions with missing, uncertain and polymorphic cells give each character the
// length the kernels score: a missing or uncertain terminal takes whichever side costs nothing
// (it kept the derived states above it, so that the taxa below that lack them each cost a
// loss), and a polymorphic terminal descends from the origin unless it is alone in showing
// the derived states. Character 1 on tree a: t0, t5 and t6 have state 1, and the subtree of
// t1, t2 and t4 (0) with t3 missing loses it once, where three losses were counted.
TEST_F(StateReconstructionTest, DolloReconstructionsWithAmbiguousCellsGiveTheKernelLengths) {
  load("#nexus\nbegin data; dimensions ntax=7 nchar=6; format symbols=\"012\" missing=?;\nmatrix\n"
       "t0 1(01)1020\nt1 0010(12)0\nt2 00{01}21(01)\nt3 ?(01)0?01\nt4 0011(02)?\nt5 1{01}1120\nt6 1001?1\n;\nend;\n"
       "begin assumptions; typeset * t = dollo: all; end;\n"
       "begin trees; tree a = [&R] ((t0,(t1,(t2,(t3,t4)))),(t5,t6));\n"
       "tree b = [&R] (((t0,t3),(t1,t5)),((t2,t6),t4));\ntree c = [&R] (t6,(t5,(t4,(t3,(t2,(t1,t0))))));\nend;\n"
       "pset msTaxa=polymorph;\n");
  DataSet *ds = getActiveDataSet();
  const ParsimonyData *pd = getParsimonyData(ds);
  ASSERT_NE(pd, nullptr);
  for (uint32_t number = 1; number <= 3; number++) {
    TreeReconstruction rec;
    Tree *t = reconstruct(number, kAccTran, rec);
    const std::vector<float> lengths = characterLengthsOf(t);
    ASSERT_EQ(lengths.size(), ds->charCount);
    for (uint32_t c = 0; c < ds->charCount; c++) {
      if (rec.column[c] == UINT32_MAX) continue;
      EXPECT_EQ(rec.columnLength[rec.column[c]] + pd->lengthWithinPolymorphicTaxa[c], lengths[c])
          << "tree " << number << " character " << c + 1;
    }
  }
}

// The states at the internal nodes of the first tree against PHYLIP 3.697 (option 5, states
// at all nodes): mix (U, P) and dollop (U; here with the all-zero ancestor), on the matrix
// of those runs and on the same with five cells missing (mix length 29; dollop 26, plus the
// single origin of each of the ten characters below the all-zero ancestor). Both
// optimizations agree with them, and the branch changes add up to the tree's length. Without
// missing cells the MPR-sets are those states. Where a Dollo node below a parent in state 1
// has a child 0 and a child missing (character 3 at (t0,t1) and at (t4,t5)), dollop keeps 1
// at the node and loses it on the terminal; the kernels lose it on the node's branch, at the
// same cost: dollop's states there are 1110000100 and 0011101111.
TEST_F(StateReconstructionTest, DirectedStatesMatchMixAndDollop) {
  const std::set<std::string> clades[] = {
      {"t0", "t1"}, {"t0", "t1", "t2"}, {"t0", "t1", "t2", "t3"}, {"t4", "t5"}, {"t6", "t7"}, {"t4", "t5", "t6", "t7"},
      {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}};
  struct Data {
    std::string nexus;
    double irreversibleLength, dolloLength;
    const char *irreversible[7], *dollo[7];  // per clade
  } data[] = {
      {kDirectedNexus,
       31,
       38,
       {"0000000000", "0000000000", "0000000000", "0001100010", "0000000100", "0000000000", "0000000000"},
       {"1100000100", "1110011101", "1111011101", "0011101111", "1111111111", "1111111111", "1111011101"}},
      {"#nexus\nbegin data; dimensions ntax=8 nchar=10; format symbols=\"01\" missing=?;\nmatrix\n"
       "t0 0000000000\nt1 11?0000100\nt2 1110011?01\nt3 0111010001\nt4 00?1101011\nt5 0001100110\n"
       "t6 1010?10100\nt7 0101001111\n;\nend;\n"
       "begin trees; tree a = [&R] ((((t0,t1),t2),t3),((t4,t5),(t6,t7))); end;\n",
       29,
       36,
       {"0000000000", "0000000000", "0000000000", "0001100010", "0000000100", "0000000000", "0000000000"},
       {"1100000100", "1110011101", "1111011101", "0001101111", "1111011111", "1111011111", "1111011101"}},
  };
  for (const Data &d : data) {
    for (bool dollo : {false, true}) {
      TearDown();
      SetUp();
      load(d.nexus);
      load(dollo ? "ctype dollo: all; ancstates *zero = 0: all;" : "ctype irrev: all;");
      const bool missing = d.nexus.find('?', d.nexus.find("matrix")) != std::string::npos;
      for (int opt : {kAccTran, kDelTran}) {
        SCOPED_TRACE(std::string(dollo ? "Dollo " : "irreversible ") + std::to_string(opt) + (missing ? " missing" : ""));
        TreeReconstruction rec;
        Tree *t = reconstruct(1, opt, rec);
        const double length = dollo ? d.dolloLength : d.irreversibleLength;
        EXPECT_EQ(computeTreeParsimonyLength(getActiveDataSet(), t, 1e37), length);
        double sum = 0;
        for (double l : rec.branchLength) sum += l;
        EXPECT_EQ(sum, length);
        for (int k = 0; k < 7; k++) {
          TreeNode *n = clade(t, clades[k]);
          ASSERT_NE(n, nullptr);
          std::string states, possible;
          for (uint32_t c = 0; c < 10; c++) {
            const size_t i = size_t(rec.column[c]) * rec.slotCount + slotOf(t, n);
            states += symbols(rec.assigned[i], "01");
            possible += symbols(rec.mprSets[i], "01");
          }
          EXPECT_EQ(states, dollo ? d.dollo[k] : d.irreversible[k]) << "clade " << k;
          if (!missing) {
            EXPECT_EQ(possible, states) << "clade " << k;
          }
        }
      }
    }
  }
}

// A symmetric stepmatrix type on the first tree of the mix runs' shape. R phangorn 2.11.1:
//   d <- phyDat(m[, 5:8], type = "USER", levels = 0:3); C the costs below (rows: from)
//   sankoff(tree, d, cost = t(C)) -> 40; ancestral.pars(tree, d, type = "MPR", cost = t(C)):
//   the states of characters 5-8 at each node below. Real costs give the same sets.
TEST_F(StateReconstructionTest, StepmatrixMprSetsMatchPhangorn) {
  const std::string matrix =
      "#nexus\nbegin data; dimensions ntax=8 nchar=8; format symbols=\"0123\" missing=?;\nmatrix\n"
      "t0 01230123\nt1 11021302\nt2 22310021\nt3 30123310\nt4 02132201\nt5 13200132\nt6 21033120\n"
      "t7 32101203\n;\nend;\nbegin trees; tree a = [&R] ((((t0,t1),t2),t3),((t4,t5),(t6,t7))); end;\n";
  struct Node {
    std::set<std::string> clade;
    const char *sets[4];
  } nodes[] = {
      {{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}, {"0", "01", "01", "01"}},
      {{"t0", "t1", "t2", "t3"}, {"0", "0", "1", "01"}},
      {{"t0", "t1", "t2"}, {"0", "0", "12", "01"}},
      {{"t0", "t1"}, {"0", "0", "12", "23"}},
      {{"t4", "t5", "t6", "t7"}, {"0", "1", "01", "01"}},
      {{"t4", "t5"}, {"0", "1", "0", "1"}},
      {{"t6", "t7"}, {"0", "1", "01", "0"}},
  };
  load(matrix);
  for (const char *one : {"1", "1.0"}) {
    load(std::string("begin vokr; usertype sym (stepmatrix) = 4 0 1 2 3  . ") + one +
         " 3 2  1 . 2 3  3 2 . 2  2 3 2 .; ctype sym:5-8; end; exclude 1-4;");
    TreeReconstruction rec;
    Tree *t = reconstruct(1, kAccTran, rec);
    double length = 0;
    for (uint32_t k = 0; k < rec.columnCount; k++) length += rec.columnLength[k] * rec.columnWeight[k];
    EXPECT_DOUBLE_EQ(length, 40);
    for (const Node &node : nodes) {
      TreeNode *n = clade(t, node.clade);
      ASSERT_NE(n, nullptr);
      for (uint32_t c = 4; c < 8; c++)
        EXPECT_EQ(symbols(rec.mprSets[size_t(rec.column[c]) * rec.slotCount + slotOf(t, n)], "0123"), node.sets[c - 4])
            << "character " << c + 1 << " costs " << one;
    }
  }
}

// Stepmatrix costs in the change lists, with the decimals of the type's costs; a character
// with two of the type's states (packed as a binary one) takes its type's cost, 0 to 2
// through 1 (1.5 + 2) being cheaper than the direct 4.
TEST_F(StateReconstructionTest, ChangeListsShowStepmatrixCosts) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=2; format symbols=\"012\";\nmatrix\n"
       "A 00\nB 01\nC 22\nD 22\n;\nend;\nbegin trees; utree one = ((A,B),(C,D)); end;\n"
       "begin vokr; usertype st (stepmatrix) = 3 0 1 2  . 1.5 4  1.5 . 2  4 2 .; ctype st: 1 2; end;\n");
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  EXPECT_DOUBLE_EQ(rec.columnLength[rec.column[0]], 3.5);
  EXPECT_DOUBLE_EQ(rec.columnLength[rec.column[1]], 3.5);
  ASSERT_EQ(printChangeLists(t, getActiveDataSet(), rec), 0);
  std::string text = testing_support::captured().printed;
  std::erase(text, '\b');  // the marks of where continued lines are indented
  EXPECT_NE(text.find("3.5       node_6 0 ==> 2 node_5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("1.5            A 0 <=> 1 node_6\n"), std::string::npos) << text;
  EXPECT_NE(text.find("2.0       node_6 1 ==> 2 node_5\n"), std::string::npos) << text;
}

// A user-given ancestor in a state that no taxon holds shows that state at the root in the
// change lists of directed characters (not an empty set): irreversible and Dollo, taxa 1 1 2
// 2 below the ancestor 0, one change from the root and one to the clade in 2; the third,
// irreversible, ancestor 1 between the taxa's 0 and 3, shows its state as well.
TEST_F(StateReconstructionTest, ChangeListsShowAnAncestorStateNoTaxonHolds) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=3; format symbols=\"0123\";\n"
       "matrix A 110\nB 110\nC 223\nD 223;\nend;\nbegin trees; tree one = [&R] ((A,B),(C,D)); end;\n"
       "begin vokr; ctype irrev: 1 3, dollo: 2; ancstates *anc (vector) = 0 0 1; end;\n");
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  ASSERT_FALSE(HasFailure());
  CapturedOutput out;
  ASSERT_EQ(printChangeLists(t, getActiveDataSet(), rec), 0);
  std::string text = testing_support::captured().printed;
  std::erase(text, '\b');
  EXPECT_EQ(text.find("{}"), std::string::npos) << text;
  const std::string change = "root 0 ==> 1 node_7\n";
  const size_t first = text.find(change);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(change, first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("node_7 1 ==> 0 node_5\n"), std::string::npos) << text;
}

// A two-state user-type character (scored as a binary one) pays its type's cost once on its
// branch: weight 2 times the cost 3 between its states 0 and 2 (0 to 2 through 1 costs 1 + 5
// = 6, the direct 3 is cheaper) on the one branch that changes, as in the tree length 6.
TEST_F(StateReconstructionTest, TwoStateUserTypeBranchesPayTheCostOnce) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=1; format symbols=\"012\";\nmatrix\n"
       "A 0\nB 0\nC 2\nD 2\n;\nend;\nbegin trees; utree one = ((A,B),(C,D)); end;\n"
       "begin vokr; usertype st (stepmatrix) = 3 0 1 2  . 1 3  1 . 5  3 5 .; ctype st: 1; wts 2: 1; end;\n");
  for (int opt : {kAccTran, kDelTran}) {
    TreeReconstruction rec;
    reconstruct(1, opt, rec);
    double sum = 0, least = 0, most = 0, largest = 0;
    for (size_t s = 0; s < rec.branchLength.size(); s++) {
      sum += rec.branchLength[s];
      largest = std::max(largest, rec.branchLength[s]);
      least += rec.branchMinimum[s];
      most += rec.branchMaximum[s];
    }
    EXPECT_EQ(sum, 6) << opt;
    EXPECT_EQ(largest, 6) << opt;
    EXPECT_EQ(least, 6) << opt;
    EXPECT_EQ(most, 6) << opt;
  }
}

// The least and most changes of every branch over all most-parsimonious reconstructions,
// against every assignment of states to the internal nodes (DNA matrix, unordered, on the
// rooted tree; each tip a single state).
TEST_F(StateReconstructionTest, BranchRangesMatchEveryReconstruction) {
  load(std::string(kDnaNexus) + kRootedTree);
  DataSet *ds = getActiveDataSet();
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  std::vector<TreeNode *> internal, all;
  for (TreeNode *n = t->root; n; n = nextInSubtree(n, t->root)) {
    if (n == t->root && n->firstChild && !n->firstChild->nextSibling) continue;  // a holder
    all.push_back(n);
    if (n->firstChild) internal.push_back(n);
  }
  std::vector<double> least(t->slotCount, 0), most(t->slotCount, 0);
  for (uint32_t c = 0; c < 3; c++) {
    std::vector<int> state(t->slotCount, -1);
    for (TreeNode *n : all)
      if (!n->firstChild) state[slotOf(t, n)] = __builtin_ctzll(getCellStateMask(ds, static_cast<uint32_t>(n->number), c, "ACGT"));
    int best = 1 << 30;
    std::vector<int> lo(t->slotCount, 1 << 30), hi(t->slotCount, -1);
    const uint32_t count = 1u << (2 * internal.size());
    for (int pass = 0; pass < 2; pass++)
      for (uint32_t code = 0; code < count; code++) {
        for (size_t i = 0; i < internal.size(); i++) state[slotOf(t, internal[i])] = static_cast<int>(code >> (2 * i) & 3);
        int length = 0;
        for (TreeNode *n : all)
          if (n->parent && state[slotOf(t, n->parent)] >= 0) length += state[slotOf(t, n)] != state[slotOf(t, n->parent)];
        if (pass == 0) {
          best = std::min(best, length);
        } else if (length == best) {
          for (TreeNode *n : all) {
            if (!n->parent || state[slotOf(t, n->parent)] < 0) continue;
            const int d = state[slotOf(t, n)] != state[slotOf(t, n->parent)];
            lo[slotOf(t, n)] = std::min(lo[slotOf(t, n)], d), hi[slotOf(t, n)] = std::max(hi[slotOf(t, n)], d);
          }
        }
      }
    for (TreeNode *n : all)
      if (hi[slotOf(t, n)] >= 0) least[slotOf(t, n)] += lo[slotOf(t, n)], most[slotOf(t, n)] += hi[slotOf(t, n)];
  }
  double spread = 0;  // some branch must change in some reconstructions only
  for (TreeNode *n : all) {
    spread += most[slotOf(t, n)] - least[slotOf(t, n)];
    EXPECT_EQ(rec.branchMinimum[slotOf(t, n)], least[slotOf(t, n)]) << slotOf(t, n);
    EXPECT_EQ(rec.branchMaximum[slotOf(t, n)], most[slotOf(t, n)]) << slotOf(t, n);
  }
  EXPECT_GT(spread, 2);
}

namespace {

// The reconstruction of a stepmatrix character uses the states the length kernels use: a
// hub state 3, one step from each of 0, 1 and 2 (two steps apart), is never observed but
// joins them for 3 where the observed states need 4. The kernels (by hand, and the tree
// length tests) give 3 under threePlus1 and allStates, 4 under obsOnly; the reconstruction
// must give the same and place the hub at the ancestor of a, b, d and e (in every most
// parsimonious reconstruction: any other state there costs at least 4).
TEST_F(StateReconstructionTest, StepmatrixStatesFollowTheKernels) {
  load("#nexus\nbegin data; dimensions ntax=5 nchar=1; format symbols=\"0123\";\nmatrix a 0\nb 1\nc 2\nd 0\ne 1;\nend;\n"
       "begin trees; tree one = [&R] (((a,d),(b,e)),c); end;\n"
       "begin vokr; usertype hub (stepmatrix) = 4 0 1 2 3  . 2 2 1  2 . 2 1  2 2 . 1  1 1 1 .; ctype hub:1; end;\n");
  struct Case {
    const char *choice;
    double length;
    const char *root;
  } cases[] = {{"threePlus1", 3, "3"}, {"allStates", 3, "3"}, {"obsOnly", 4, nullptr}};
  for (const Case &c : cases) {
    load(std::string("pset stepMatrix=") + c.choice + ";");
    TreeReconstruction rec;
    Tree *t = reconstruct(1, kAccTran, rec);
    EXPECT_EQ(computeTreeParsimonyLength(getActiveDataSet(), t, 1e37), c.length) << c.choice;
    EXPECT_DOUBLE_EQ(rec.columnLength[rec.column[0]], c.length) << c.choice;
    if (c.root) {
      TreeNode *n = clade(t, {"a", "b", "d", "e"});
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(symbols(rec.assigned[size_t(rec.column[0]) * rec.slotCount + slotOf(t, n)], "0123"), c.root) << c.choice;
    }
  }
}

} // namespace

namespace {

// A random matrix of taxa t0.. over the symbols and random rooted trees of them (a fixed
// seed: the same data every run).
struct RandomData {
  std::string nexus;
  uint32_t taxa;
};

RandomData randomData(uint32_t seed, uint32_t taxa, uint32_t chars, const char *symbols, uint32_t trees, bool missing) {
  std::mt19937 rng(seed);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const uint32_t states = static_cast<uint32_t>(std::strlen(symbols));
  std::string m = "#nexus\nbegin data; dimensions ntax=" + std::to_string(taxa) + " nchar=" + std::to_string(chars) +
                  "; format symbols=\"" + symbols + "\" missing=?;\nmatrix\n";
  for (uint32_t t = 0; t < taxa; t++) {
    m += "t" + std::to_string(t) + " ";
    for (uint32_t c = 0; c < chars; c++) m += missing && pick(12) == 0 ? '?' : symbols[pick(states)];
    m += "\n";
  }
  m += ";\nend;\nbegin trees;\n";
  for (uint32_t k = 0; k < trees; k++)
    m += "tree r" + std::to_string(k) + " = [&R] " + testing_support::randomRootedNewick(rng, taxa) + ";\n";
  m += "end;\n";
  return {m, taxa};
}

} // namespace

// The states and branch changes that the output kernels give irreversible, Dollo and
// stepmatrix characters, on random data and trees under the three optimizations: a most
// parsimonious reconstruction (single states within the MPR-sets, branch changes adding up
// to the tree length, each within its branch's range), the per-character one itself where
// only one exists.
TEST_F(StateReconstructionTest, KernelStatesAgreeWithThePerCharacterReconstruction) {
  struct Case {
    const char *symbols;
    bool missing;
    const char *commands;
    bool unique;  // every character has a single most-parsimonious reconstruction
  } cases[] = {
      {"01", false, "ctype irrev: all;", true},
      {"012", true, "ctype irrev: all;", false},
      {"01", false, "ctype irrev: all; ancstates *anc = 1: 1-5, 0: remainder;", true},
      {"01", false, "ctype dollo: all;", false},
      {"012", true, "ctype dollo: all; ancstates *zero = 0: all;", false},
      {"0123", false, "begin vokr; usertype s (stepmatrix) = 4 0 1 2 3  . 1 3 2  1 . 2 3  3 2 . 1  2 3 1 .; ctype s: all; end;", false},
      {"0123", true, "begin vokr; usertype s (stepmatrix) = 4 0 1 2 3  . 1.5 3 2  1.5 . 2 3  3 2 . 1  2 3 1 .; ctype s: all; end;", false},
      {"012", false, "begin vokr; usertype a (stepmatrix) = 3 0 1 2  . 1 2  3 . 1  2 2 .; ctype a: all; end;", false},
      {"012", true, "begin vokr; usertype a (stepmatrix) = 3 0 1 2  . 1 2  3 . 1  2 2 .; ctype a: all; end; ancstates *two = 2: all;", false},
  };
  uint32_t seed = 7;
  for (const Case &test : cases) {
    SCOPED_TRACE(test.commands);
    const RandomData data = randomData(seed++, 9, 12, test.symbols, 4, test.missing);
    TearDown();
    SetUp();
    load(data.nexus);
    load(std::string("assume ancStates=standard; ") + test.commands);
    for (int opt : {kAccTran, kDelTran, kMinF}) {
      for (uint32_t number = 1; number <= 4; number++) {
        SCOPED_TRACE("tree " + std::to_string(number) + " opt " + std::to_string(opt));
        TreeReconstruction kernels, scalar;
        Tree *t = tree(number);
        ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, opt, kernels, ReconstructionPath::Kernels), 0);
        ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, opt, scalar, ReconstructionPath::Scalar), 0);
        ASSERT_EQ(kernels.columnCount, scalar.columnCount);
        if (test.unique) {
          EXPECT_EQ(kernels.assigned, scalar.assigned);
          EXPECT_EQ(kernels.branchLength, scalar.branchLength);
        }
        // MPR-sets stay those of the per-character pass (Dollo characters: the kernels' final sets).
        const ParsimonyData *pd = getParsimonyData(getActiveDataSet());
        for (uint32_t c = 0; c < pd->charCount; c++) {
          if (kernels.column[c] == UINT32_MAX || pd->chars[c].cls == kClassDollo) continue;
          const auto from = static_cast<std::ptrdiff_t>(size_t(kernels.column[c]) * kernels.slotCount);
          EXPECT_TRUE(std::equal(kernels.mprSets.begin() + from, kernels.mprSets.begin() + from + kernels.slotCount,
                                 scalar.mprSets.begin() + from)) << "character " << c;
        }
        const double length = computeTreeParsimonyLength(getActiveDataSet(), t, 1e37) - getParsimonyData(getActiveDataSet())->lengthOffset;
        double sum = 0;
        for (uint32_t s = 0; s < t->slotCount; s++) {
          sum += kernels.branchLength[s];
          EXPECT_LE(kernels.branchMinimum[s], kernels.branchLength[s] + 1e-9) << "slot " << s;
          EXPECT_GE(kernels.branchMaximum[s] + 1e-9, kernels.branchLength[s]) << "slot " << s;
          if (!t->nodes[s].firstChild) continue;
          for (uint32_t k = 0; k < kernels.columnCount; k++) {
            const size_t i = size_t(k) * kernels.slotCount + s;
            if (!kernels.mprSets[i]) continue;
            EXPECT_EQ(std::popcount(kernels.assigned[i]), 1) << "slot " << s << " column " << k;
            EXPECT_EQ(kernels.assigned[i] & ~kernels.mprSets[i], 0u) << "slot " << s << " column " << k;
          }
        }
        EXPECT_NEAR(sum, length, 1e-6);
        double columns = 0;
        for (uint32_t k = 0; k < kernels.columnCount; k++) columns += kernels.columnLength[k] * kernels.columnWeight[k];
        EXPECT_NEAR(columns, length, 1e-6);
      }
    }
  }
}

// Ties below a parent's state: with every change costing 1, the node above b (state 1) and
// c (state 2), its parent at state 0, may take any of 0, 1 and 2 at the same cost. MINF takes
// the first found (0), accelerated transformation a change (1), delayed transformation the
// parent's state (0); the kernels and the per-character pass agree. MPR-sets from R phangorn
// (the costs are those of an unordered character): ancestral.pars(read.tree(text =
// "((a,(b,c)),(d,e));"), phyDat(<the column>, type = "USER", levels = c("0","1","2")),
// type = "MPR") gives {0,1,2} at the node above b and c and {0} at every other node.
TEST_F(StateReconstructionTest, StepmatrixTiesBelowAParentFollowTheOptimization) {
  load("#nexus\nbegin data; dimensions ntax=5 nchar=1; format symbols=\"012\";\nmatrix a 0\nb 1\nc 2\nd 0\ne 0;\nend;\n"
       "begin trees; tree one = [&R] ((a,(b,c)),(d,e)); end;\n"
       "begin vokr; usertype flat (stepmatrix) = 3 0 1 2  . 1 1  1 . 1  1 1 .; ctype flat:1; end;\n");
  DataSet *ds = getActiveDataSet();
  for (const auto &[opt, expected] : {std::pair{kAccTran, 1}, std::pair{kDelTran, 0}, std::pair{kMinF, 0}}) {
    for (ReconstructionPath path : {ReconstructionPath::Kernels, ReconstructionPath::Scalar}) {
      SCOPED_TRACE(testing::Message() << "opt " << opt << (path == ReconstructionPath::Kernels ? " kernels" : " scalar"));
      TreeReconstruction rec;
      Tree *t = tree(1);
      ASSERT_EQ(reconstructTreeStates(ds, t, opt, rec, path), 0);
      TreeNode *bc = clade(t, {"b", "c"}), *abc = clade(t, {"a", "b", "c"});
      ASSERT_NE(bc, nullptr);
      ASSERT_NE(abc, nullptr);
      const size_t at = size_t(rec.column[0]) * rec.slotCount;
      EXPECT_EQ(rec.assigned[at + slotOf(t, abc)], 1u);
      EXPECT_EQ(rec.assigned[at + slotOf(t, bc)], 1u << expected);
      EXPECT_EQ(rec.mprSets[at + slotOf(t, bc)], 7u);
      EXPECT_EQ(rec.mprSets[at + slotOf(t, abc)], 1u);
      double sum = 0;
      for (double l : rec.branchLength) sum += l;
      EXPECT_DOUBLE_EQ(sum, 2);
    }
  }
}

// A state of a stepmatrix type that the data set has no symbol for (the hub 3, data symbols
// 012) is reconstructed and shown with the type's symbol, and its changes cost what the
// type says.
TEST_F(StateReconstructionTest, StepmatrixStatesWithoutADataSymbolAreShownWithTheTypeSymbol) {
  load("#nexus\nbegin data; dimensions ntax=5 nchar=1; format symbols=\"012\";\nmatrix a 0\nb 1\nc 2\nd 0\ne 1;\nend;\n"
       "begin trees; tree one = [&R] (((a,d),(b,e)),c); end;\n"
       "begin vokr; usertype hub (stepmatrix) = 4 0 1 2 3  . 2 2 1  2 . 2 1  2 2 . 1  1 1 1 .; ctype hub:1; end;\n");
  DataSet *ds = getActiveDataSet();
  for (int opt : {kAccTran, kDelTran}) {
    for (ReconstructionPath path : {ReconstructionPath::Kernels, ReconstructionPath::Scalar}) {
      TreeReconstruction rec;
      Tree *t = tree(1);
      ASSERT_EQ(reconstructTreeStates(ds, t, opt, rec, path), 0);
      EXPECT_DOUBLE_EQ(rec.columnLength[rec.column[0]], 3);
      double sum = 0;
      for (double l : rec.branchLength) sum += l;
      EXPECT_DOUBLE_EQ(sum, 3) << opt;
      TreeNode *hub = clade(t, {"a", "b", "d", "e"});
      ASSERT_NE(hub, nullptr);
      const size_t i = size_t(rec.column[0]) * rec.slotCount + slotOf(t, hub);
      for (uint64_t mask : {rec.assigned[i], rec.mprSets[i]}) {
        std::string alphabet;
        const uint64_t shown = getReconstructedDisplayStates(ds, rec, 0, mask, alphabet);
        EXPECT_EQ(symbols(shown, alphabet.c_str()), "3") << alphabet;
      }
      EXPECT_EQ(getReconstructedChangeCost(ds, rec, 0, static_cast<uint32_t>(std::countr_zero(rec.assigned[i])), 0), 1);
    }
  }
}

// ---- Rooted trees below an included ancestor (includeAnc with user-defined ancestral
// states): the ancestor sits on the basal root node above the top, every class's change from
// it lies on the top's branch and in the lists, and the per-character lengths are the tree's.

namespace {

const char *kSixTaxaTrees =
    "begin trees; tree a = [&R] ((t0,t1),((t2,t3),(t4,t5))); tree b = [&R] (t0,(t1,(t2,(t3,(t4,t5))))); end;\n"
    "pset includeAnc=yes; ancstates *anc (vector) = 3 0 1 0 2 1;\n";

// Six taxa x four characters of an asymmetric type (rows: the state changed from) whose
// ancestor holds states no taxon has.
const char *kAsymmetricBelowAncestor = R"(#nexus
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

std::vector<double> characterLengths(const TreeReconstruction &rec, uint32_t count) {
  std::vector<double> out;
  for (uint32_t c = 0; c < count; c++) out.push_back(rec.column[c] == UINT32_MAX ? 0 : rec.columnLength[rec.column[c]]);
  return out;
}

double branchSum(const TreeReconstruction &rec) {
  double sum = 0;
  for (double l : rec.branchLength) sum += l;
  return sum;
}

// A list as printed, without the marks of where continued lines are indented.
std::string listed(int (*print)(Tree *, const DataSet *, const TreeReconstruction &, const std::vector<float> *), Tree *t,
                   const TreeReconstruction &rec) {
  CapturedOutput out;
  setOutputWidth(80);
  EXPECT_EQ(print(t, getActiveDataSet(), rec, nullptr), 0);
  std::string text = testing_support::captured().printed;
  std::erase(text, '\b');
  return text;
}

class AncestorReconstructionTest : public StateReconstructionTest {
 protected:
  // Reconstructs tree number on both paths and under every optimization: the per-character
  // lengths are the expected ones, the branches add up to the tree length, and the top
  // hangs from the ancestor's node.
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
};

} // namespace

// R phangorn 2.x on the tree with the ancestor as a taxon at its root, (anc,(tree)):
// parsimony(site = "site") for the unordered characters, and method = "sankoff" with the
// costs abs(i - j) (ordered) and with the "sym" table below.
TEST_F(AncestorReconstructionTest, PerCharacterLengthsJoinTheAncestorLikeATaxonAtTheRoot) {
  load(std::string(testing_support::kSixTaxaFourStates) + kSixTaxaTrees);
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
// on (anc,((t0,t1),((t2,t3),(t4,t5)))), at the node above the six taxa. The change lists
// show the branch from the ancestor, the state no taxon has with its symbol, and the CI
// over the rooted length (character 3: minimum 2, 4 steps; character 1: minimum 3 with the
// ancestor's state).
TEST_F(AncestorReconstructionTest, RootMprSetsAndListsHeedTheAncestor) {
  load(std::string(testing_support::kSixTaxaFourStates) + kSixTaxaTrees);
  const char *expected[] = {"01", "0", "012", "0", "2", "013"};
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  const uint32_t top = slotOf(t, t->root->firstChild);
  for (uint32_t c = 0; c < 6; c++) {
    const size_t base = size_t(rec.column[c]) * rec.slotCount;
    EXPECT_EQ(symbols(rec.mprSets[base + top], "0123"), expected[c]) << "character " << c + 1;
    EXPECT_EQ(rec.assigned[base + slotOf(t, t->root)], 1ull << ("301021"[c] - '0')) << "character " << c + 1;
  }
  ASSERT_EQ(computeMinMaxLengthsOver(getActiveDataSet(), nullptr, true), 0);  // the rooted minima
  std::string text = listed(printChangeLists, t, rec);
  EXPECT_NE(text.find("1         0.750      1         root 3 ==> 0 node_11\n"), std::string::npos) << text;
  EXPECT_NE(text.find("3         0.500      1         root 1 --> 0 node_11\n"), std::string::npos) << text;
  text = listed(printApomorphyLists, t, rec);
  EXPECT_NE(text.find("     root --> node_11   1              1   0.750  3 ==> 0\n"), std::string::npos) << text;
}

// Asymmetric characters take their ancestor's states into their coding, so the root pays
// the change from the ancestor even where no taxon has its state. R phangorn
// parsimony(method = "sankoff", cost = t(C), site = "site") (its cost matrix is indexed
// [child state, parent state]) on (a1,...,a20,(tree)): twenty copies of the ancestor pin
// the node above the root to its state.
TEST_F(AncestorReconstructionTest, AsymmetricTypesCodeTheAncestorsStates) {
  const std::vector<std::vector<double>> expected = {{7, 2, 6, 4}, {7, 3, 9, 3}};
  load(kAsymmetricBelowAncestor);
  for (const char *settings : {"pset stepMatrix=obsOnly;", "pset stepMatrix=allStates;", "pset stepMatrix=threePlus1;"}) {
    SCOPED_TRACE(settings);
    load(settings);
    for (uint32_t number = 1; number <= 2; number++) {
      TreeReconstruction rec;
      Tree *t = reconstruct(number, kAccTran, rec);
      EXPECT_EQ(computeTreeParsimonyLength(getActiveDataSet(), t, 1e37), number == 1 ? 19 : 22);
      EXPECT_EQ(characterLengths(rec, 4), expected[number - 1]);
      EXPECT_DOUBLE_EQ(branchSum(rec), number == 1 ? 19 : 22);
    }
  }
  // Included, the ancestor's branch is listed.
  load("pset includeAnc=yes;");
  checkLengths(1, expected[0]);
  checkLengths(2, expected[1]);
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  const std::string text = listed(printChangeLists, t, rec);
  EXPECT_NE(text.find("      4         root 3 ==> 0 node_11\n"), std::string::npos) << text;
}

// The steps of every character as its change list gives them (the sum of its lines).
std::vector<double> changeListSteps(const std::string &text, uint32_t count) {
  std::vector<double> steps(count, 0);
  size_t at = text.find("\n---");
  at = text.find('\n', at + 1);
  uint32_t c = 0;
  for (size_t end; at != std::string::npos && (end = text.find('\n', at + 1)) != std::string::npos; at = end) {
    const std::string line = text.substr(at + 1, end - at - 1);
    if (line.empty()) break;
    std::istringstream in(line);
    std::string cost;
    if (line[0] != ' ') {
      std::string ci;
      in >> c >> ci;
    }
    in >> cost;
    if (c >= 1 && c <= count) steps[c - 1] += std::stod(cost);
  }
  return steps;
}

// Left out of the analysis, a user-given ancestor still fixes the root's states of the
// asymmetric, irreversible and Dollo characters: the lists show the root's change from it on
// the top's branch, so that each character's listed steps are its length, and the basal
// root node shows its states. Lengths: R phangorn parsimony(method = "sankoff", cost =
// t(C), site = "site") on (a1,...,a20,(tree)) as above; for the irreversible characters C
// with 1 -> 0 at cost 1000 (7 2 6 4, 7 3 9 3; irreversible 3 2 on tree a, 3 3 on its
// basal trichotomy ((t0,t1),(t2,t3),(t4,t5))). Dollo: the gain at the root and one loss.
TEST_F(AncestorReconstructionTest, ListsShowTheRootsChangeFromAnAncestorLeftOut) {
  load(kAsymmetricBelowAncestor);
  const std::vector<std::vector<double>> expected = {{7, 2, 6, 4}, {7, 3, 9, 3}};
  for (uint32_t number = 1; number <= 2; number++)
    for (int opt : {kAccTran, kDelTran, kMinF}) {
      SCOPED_TRACE("tree " + std::to_string(number) + " opt " + std::to_string(opt));
      TreeReconstruction rec;
      Tree *t = reconstruct(number, opt, rec);
      EXPECT_EQ(characterLengths(rec, 4), expected[number - 1]);
      EXPECT_EQ(changeListSteps(listed(printChangeLists, t, rec), 4), expected[number - 1]);
      EXPECT_EQ(rec.parentSlot[slotOf(t, t->root->firstChild)], -1);  // the tree's own shape is kept
    }
  TreeReconstruction rec;
  Tree *t = reconstruct(1, kAccTran, rec);
  std::string text = listed(printChangeLists, t, rec);
  EXPECT_NE(text.find("1           n/a      3         root 3 ==> 1 node_11\n"), std::string::npos) << text;
  EXPECT_NE(text.find("3           n/a      4         root 3 ==> 0 node_11\n"), std::string::npos) << text;
  text = listed(printApomorphyLists, t, rec);
  EXPECT_NE(text.find("     root --> node_11   1              3     n/a  3 ==> 1\n"), std::string::npos) << text;
}

TEST_F(AncestorReconstructionTest, ListsShowTheRootsChangeFromAnAncestorLeftOutForDirectedCharacters) {
  TreeReconstruction rec;
  Tree *t = nullptr;
  load("#nexus\nbegin data; dimensions ntax=6 nchar=4; format symbols=\"01\";\n"
       "matrix t0 1111\nt1 1011\nt2 0110\nt3 1110\nt4 0100\nt5 1100;\nend;\n"
       "begin trees; tree a = [&R] ((t0,t1),((t2,t3),(t4,t5))); tree b = [&R] ((t0,t1),(t2,t3),(t4,t5)); end;\n"
       "ctype irrev.up:1-2, Dollo.up:3-4; ancstates *zeros (vector) = 0 0 0 0;\n");
  for (ReconstructionPath path : {ReconstructionPath::Kernels, ReconstructionPath::Scalar})
    for (uint32_t number = 1; number <= 2; number++) {
      SCOPED_TRACE("tree " + std::to_string(number));
      const std::vector<double> lengths = number == 1 ? std::vector<double>{3, 2, 2, 1} : std::vector<double>{3, 3, 2, 1};
      ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t = tree(number), kAccTran, rec, path), 0);
      EXPECT_EQ(characterLengths(rec, 4), lengths);
      EXPECT_EQ(changeListSteps(listed(printChangeLists, t, rec), 4), lengths);
    }
  std::string text = listed(printApomorphyLists, t, rec);
  EXPECT_NE(text.find("     root --> node_10   3              1     n/a  0 ==> 1\n"), std::string::npos) << text;
  // Under the standard ancestral states the root is free and nothing hangs above it.
  load("assume ancStates=standard;");
  t = reconstruct(1, kAccTran, rec);
  EXPECT_EQ(rec.ancestorSlot, -1);
  EXPECT_EQ(listed(printChangeLists, t, rec).find("root"), std::string::npos);
}

// Identical asymmetric columns under different ancestors are scored apart.
TEST_F(AncestorReconstructionTest, AsymmetricColumnsWithOtherAncestorsAreNotShared) {
  load("#nexus\nbegin data; dimensions ntax=4 nchar=2; format symbols=\"012\";\nmatrix t0 00\nt1 11\nt2 11\nt3 00;\nend;\n"
       "begin vokr; usertype asym (stepmatrix) = 3 0 1 2  . 1 2  3 . 1  2 2 .; ctype asym:all; end;\n"
       "ancstates *anc (vector) = 0 2;\n");
  const ParsimonyData *pd = getParsimonyData(getActiveDataSet());
  EXPECT_EQ(pd->chars[0].representative, 0u);
  EXPECT_EQ(pd->chars[1].representative, 1u);
}

// A polymorphic terminal of a stepmatrix character: its lineage may reach it in a state
// outside its cell more cheaply in all than in the cell state nearest its parent, as the
// taxon's cost vector (and so the tree length) counts it. By hand: A (01), the others 2, a
// hub state 3 one step from each state, 2 between the others: length 3 (2 to 3 on A's
// branch, 3 to 0 and 1 within A), where the list gave 2 ==> 0 and 2 within A, 4 in all. On
// random data (two-state cells, so that the asymmetric type's costs within a taxon are
// exact) the branch lengths and every character's list add up to its length on the tree,
// and every branch's assigned changes lie within its range. By hand, A's branch ranged 2-2
// with 1 assigned.
TEST_F(StateReconstructionTest, ChangeListsOfPolymorphicStepmatrixTerminalsAddUpToTheLength) {
  const char *hub = "usertype hub (stepmatrix) = 4 0 1 2 3  . 2 2 1  2 . 2 1  2 2 . 1  1 1 1 .;";
  load(std::string("#nexus\nbegin data; dimensions ntax=4 nchar=1; format symbols=\"0123\";\n"
                   "matrix A (01)\nB 2\nC 2\nD 2\n;\nend;\nbegin trees; tree one = [&R] ((A,B),(C,D)); end;\n"
                   "begin vokr; ") + hub + " ctype hub: 1; end;\npset msTaxa=polymorph;\n");
  {
    TreeReconstruction rec;
    Tree *t = reconstruct(1, kAccTran, rec);
    const std::string text = listed(printChangeLists, t, rec);
    EXPECT_NE(text.find("      1       node_5 2 ==> 3 A\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      2           3 --> (01) within A\n"), std::string::npos) << text;
    EXPECT_EQ(changeListSteps(text, 1), std::vector<double>{3});
    TreeNode *a = &t->nodes[1];
    EXPECT_EQ(rec.branchLength[slotOf(t, a)], 1);
    EXPECT_EQ(rec.branchMinimum[slotOf(t, a)], 1);
    EXPECT_EQ(rec.branchMaximum[slotOf(t, a)], 1);
  }
  const struct {
    const char *text;
    bool symmetric;
  } types[] = {
      {hub, true},
      {"usertype hub (stepmatrix) = 4 0 1 2 3  . 3 1 4  3 . 2 1  1 2 . 3  4 1 3 .;", true},
      {"usertype hub (stepmatrix) = 4 0 1 2 3  . 1 3 2  2 . 1 3  3 2 . 1  1 3 2 .;", false},
  };
  constexpr uint32_t kTaxa = 8, kChars = 10, kTrees = 3;
  uint32_t seed = 340;
  for (const auto &type : types) {
    SCOPED_TRACE(type.text);
    std::mt19937 rng(seed++);
    std::string nexus = "#nexus\nbegin data; dimensions ntax=8 nchar=10; format symbols=\"0123\";\nmatrix\n";
    for (uint32_t t = 0; t < kTaxa; t++) {
      nexus += "t" + std::to_string(t) + " ";
      for (uint32_t c = 0; c < kChars; c++) {
        const uint32_t a = rng() % 4, b = rng() % 4;
        nexus += rng() % 4 == 0 && a != b ? "(" + std::to_string(std::min(a, b)) + std::to_string(std::max(a, b)) + ")"
                                          : std::to_string(a);
      }
      nexus += "\n";
    }
    nexus += ";\nend;\nbegin trees;\n";
    for (uint32_t k = 0; k < kTrees; k++)
      nexus += "tree r" + std::to_string(k) + " = [&R] " + testing_support::randomRootedNewick(rng, kTaxa) + ";\n";
    nexus += std::string("end;\nbegin vokr; ") + type.text + " ctype hub: all; end;\npset msTaxa=polymorph;\n";
    TearDown();
    SetUp();
    load(nexus);
    DataSet *ds = getActiveDataSet();
    for (uint32_t number = 1; number <= kTrees; number++)
      for (int opt : {kAccTran, kDelTran}) {
        SCOPED_TRACE("tree " + std::to_string(number) + " opt " + std::to_string(opt));
        TreeReconstruction rec;
        Tree *t = reconstruct(number, opt, rec);
        const std::vector<float> lengths = characterLengthsOf(t);
        ASSERT_EQ(lengths.size(), kChars);
        // The reconstruction shown is a shortest one (under delayed transformation the top took
        // a state both children's sets hold that cost more there). The branches of asymmetric
        // types leave out the changes within their polymorphic terminals.
        if (type.symmetric) {
          EXPECT_NEAR(branchSum(rec) + getParsimonyData(ds)->lengthOffset, computeTreeParsimonyLength(ds, t, 1e37), 1e-6);
        }
        const std::vector<double> steps = changeListSteps(listed(printChangeLists, t, rec), kChars);
        const ParsimonyData *pd = getParsimonyData(ds);
        for (uint32_t c = 0; c < kChars; c++) {
          EXPECT_NEAR(steps[c], lengths[c], 1e-6) << "character " << c + 1;
          // The reconstruction's own length of the character (its MPR-sets' problem) counts
          // the terminals' cells as the tree length does.
          if (type.symmetric) {
            EXPECT_NEAR(rec.columnLength[rec.column[c]] + pd->lengthWithinPolymorphicTaxa[c], lengths[c], 1e-6)
                << "character " << c + 1;
          }
        }
        // Each branch's assigned changes lie in its range (a polymorphic terminal's range
        // counted its cell as uncertain, and could exceed its assigned length).
        for (uint32_t s = 0; s < t->slotCount; s++) {
          EXPECT_LE(rec.branchMinimum[s], rec.branchLength[s] + 1e-9) << "slot " << s;
          EXPECT_GE(rec.branchMaximum[s] + 1e-9, rec.branchLength[s]) << "slot " << s;
        }
      }
  }
}
