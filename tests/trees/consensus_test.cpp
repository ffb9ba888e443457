// Tests of consensus trees: strict and majority-rule groups and their counts against R ape,
// the thresholds of the majority rule, semistrict and Adams consensus worked by hand, and the
// consensus indices.
#include <gtest/gtest.h>

#include <map>

#include "../support/print_capture.h"
#include "trees/consensus.h"
#include "trees/split_table.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "tree_groups_support.h"

using namespace testing_support;

namespace {

// Fills the data set's buffer with the trees given by their groups.
void storeTrees(uint32_t ntax, const std::vector<std::vector<std::string>> &trees, bool rooted) {
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  setTreesRooted(buffer, rooted);
  TreePtr tree = makeTree(ntax);
  for (const auto &groups : trees) {
    treeOfGroups(tree.get(), ntax, groups, rooted);
    ASSERT_GT(addTreeToBuffer(tree.get(), buffer, false), 0);
  }
}

struct ConsensusResult {
  std::set<std::string> groups;
  std::map<std::string, uint32_t> counts;
  int rc = 0;
};

ConsensusResult runConsensus(int kind, uint32_t ntax, int32_t percent, bool le50 = false) {
  ConsensusInput input;
  input.buffer = getTreeBuffer(nullptr);
  input.percent = percent;
  input.le50 = le50;
  TreePtr result = makeTree(ntax);
  resetTree(result.get(), ntax);
  TaxonSetArray *groups = newTaxonSetArray(ntax, ntax, true);
  SplitTable *table = nullptr;
  double total = 0.0;
  ConsensusResult out;
  out.rc = computeConsensus(kind, input, nullptr, result.get(), &table, groups, &total);
  out.groups = groupsOf(result.get(), true);
  if (table)
    for (uint32_t i = 0; i < getSplitCount(table); i++) {
      std::string s = setToLetters(getSplitSet(table, i), ntax);
      out.counts[s] = table->counts[i];
    }
  freeSplitTable(table);
  freeTaxonSetArray(groups);
  return out;
}

class ConsensusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    treeOptions.rootMethod = 0;
    treeOptions.forcePolytomy = 0;
    treeOptions.outRoot = 0;
  }
};

// Six unrooted trees of seven taxa, as groups without A. In Newick:
//   ((A,B),(C,D),(E,F),G); ((A,B),(C,E),(D,F),G); ((A,B),C,(D,(E,F)),G);
//   ((A,C),(B,D),(E,F),G); ((A,B),(C,D),((E,F),G)); ((A,B),(C,D),E,F,G);
const std::vector<std::vector<std::string>> kSevenTaxonTrees = {
    {"CDEFG", "CD", "EF"}, {"CDEFG", "CE", "DF"}, {"CDEFG", "DEF", "EF"},
    {"BDEFG", "BD", "EF"}, {"CDEFG", "CD", "EFG", "EF"}, {"CDEFG", "CD"}};

} // namespace

TEST_F(ConsensusTest, GroupCountsAndTreesAgreeWithApe) {
  TreesDataSet data(taxonNames(7));
  storeTrees(7, kSevenTaxonTrees, false);
  // R ape: pp <- prop.part(trs) on the six trees above, each split written as its side
  // without A: CDEFG 5, CD 3, EF 4, CE 1, DF 1, DEF 1, BDEFG 1, BD 1, EFG 1.
  const std::map<std::string, uint32_t> apeCounts = {{"CDEFG", 5}, {"CD", 3}, {"EF", 4}, {"CE", 1}, {"DF", 1},
                                                     {"DEF", 1},   {"BDEFG", 1}, {"BD", 1}, {"EFG", 1}};
  ConsensusResult majority = runConsensus(kConsensusMajorityRule, 7, 50);
  ASSERT_EQ(majority.rc, 0);
  EXPECT_EQ(majority.counts, apeCounts);
  // ape consensus(trs, p = 0.5): (((E,F),C,D,G),A,B); consensus(trs) (strict): the star.
  EXPECT_EQ(majority.groups, (std::set<std::string>{"CDEFG", "EF"}));
  ConsensusResult strict = runConsensus(kConsensusStrict, 7, 100);
  EXPECT_EQ(strict.rc, 0);
  EXPECT_TRUE(strict.groups.empty());
  // ape consensus(trs, p = 0.67): ((A,B),C,D,E,F,G): EF in 4 of 6 trees falls short.
  EXPECT_EQ(runConsensus(kConsensusMajorityRule, 7, 67).groups, (std::set<std::string>{"CDEFG"}));
}

TEST_F(ConsensusTest, MajorityThresholdsOnCounts) {
  struct Case {
    uint32_t trees, holding;
    int32_t percent;
    bool le50, chosen;
  } cases[] = {
      {3, 2, 50, false, true},   // 2 > 3/2
      {4, 2, 50, false, false},  // half is not enough
      {4, 2, 50, true, true},    // added by LE50 as compatible
      {3, 2, 67, false, false},  // needs 3
      {5, 3, 60, false, true},   // exactly 60%
      {5, 2, 60, false, false},
  };
  for (const auto &c : cases) {
    TreesDataSet data(taxonNames(6));
    std::vector<std::vector<std::string>> trees;
    for (uint32_t i = 0; i < c.trees; i++) trees.push_back(i < c.holding ? std::vector<std::string>{"CD"} : std::vector<std::string>{});
    storeTrees(6, trees, false);
    ConsensusResult r = runConsensus(kConsensusMajorityRule, 6, c.percent, c.le50);
    EXPECT_EQ(r.groups.count("CD") == 1, c.chosen) << c.trees << " trees, " << c.holding << " with CD, " << c.percent;
  }
}

TEST_F(ConsensusTest, StrictConsensusOfOneTreeIsThatTree) {
  TreesDataSet data(taxonNames(6));
  storeTrees(6, {{"CDEF", "CD", "EF"}}, false);
  EXPECT_EQ(runConsensus(kConsensusStrict, 6, 100).groups, (std::set<std::string>{"CDEF", "CD", "EF"}));
}

TEST_F(ConsensusTest, SemistrictKeepsUncontradictedGroups) {
  TreesDataSet data(taxonNames(6));
  storeTrees(6, {{"CDEF", "CD"}, {"CDEF"}, {"CDEF", "EF"}}, false);
  EXPECT_EQ(runConsensus(kConsensusSemistrict, 6, 50).groups, (std::set<std::string>{"CDEF", "CD", "EF"}));
  EXPECT_EQ(runConsensus(kConsensusStrict, 6, 100).groups, (std::set<std::string>{"CDEF"}));
  TreesDataSet data2(taxonNames(6));
  storeTrees(6, {{"CDEF", "CD"}, {"CDEF", "DE"}, {"CDEF", "EF"}}, false);
  EXPECT_EQ(runConsensus(kConsensusSemistrict, 6, 50).groups, (std::set<std::string>{"CDEF"}));
}

TEST_F(ConsensusTest, AdamsConsensusWorkedByHand) {
  // (A,(B,(C,(D,E)))) and (E,(B,(C,(D,A)))): the root splits A | BCDE and E | ABCD, whose
  // intersection BCD is a block; within it B | CDE and B | ACD give the block CD. Adams:
  // (A,E,(B,(C,D))), while the strict consensus is a star.
  TreesDataSet data(taxonNames(5));
  storeTrees(5, {{"BCDE", "CDE", "DE"}, {"ABCD", "ACD", "AD"}}, true);
  ConsensusInput input;
  input.buffer = getTreeBuffer(nullptr);
  TaxonSetArray *groups = newTaxonSetArray(5, 5, true);
  ASSERT_EQ(computeAdamsConsensus(input, nullptr, groups, nullptr), 0);
  std::set<std::string> found;
  for (uint32_t i = 0; i < groups->count; i++) found.insert(setToLetters(getTaxonSetArrayItem(groups, i), 5));
  EXPECT_EQ(found, (std::set<std::string>{"BCD", "CD"}));
  freeTaxonSetArray(groups);
  EXPECT_TRUE(runConsensus(kConsensusStrict, 5, 100).groups.empty());
}

TEST_F(ConsensusTest, ConsensusIndicesOfOneTree) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  treeOfGroups(tree.get(), 6, {"ABCDE", "ABC", "AB"}, true);
  ConsensusIndices x = computeConsensusIndices(tree.get());
  EXPECT_EQ(x.componentCount, 3u);
  EXPECT_EQ(x.termInformation, 4u + 2u + 1u);
  EXPECT_EQ(x.totalInformation, 5u + 3u + 2u);
  EXPECT_EQ(x.levelsSum, 10u + 3u + 1u);
  testsupport::PrintCapture capture;
  printConsensusIndices(x);
  EXPECT_NE(testsupport::printed.find("Component information (consensus fork) = 3 (normalized = 0.750)"),
            std::string::npos);
}

TEST_F(ConsensusTest, IndicesOfThreeTaxaPrintZeroOverZero) {
  TreesDataSet data(taxonNames(3));
  TreePtr tree = makeTree(3);
  // A basal trichotomy: two of the three taxa count, and every normalising count is 0.
  makeStarTree(tree.get(), 3, false, 3, nullptr);
  promoteRootChild(tree.get(), nullptr);
  testsupport::PrintCapture capture;
  printConsensusIndices(computeConsensusIndices(tree.get()));
  EXPECT_NE(testsupport::printed.find("(normalized = 0/0)"), std::string::npos);
  EXPECT_EQ(testsupport::printed.find("nan"), std::string::npos);
}
