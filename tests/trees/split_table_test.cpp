// Tests of the split table: counting and weighting groups, look-ups without new entries,
// the frequency order, compatibility, the tree builder and the group frequency table.
#include <gtest/gtest.h>

#include "../support/print_capture.h"
#include "core/console_writer.h"
#include "trees/split_table.h"
#include "tree_groups_support.h"

using namespace testing_support;

// Drives a split table through filling, look-up, ordering and printing, and checks it against
// small groups worked out by hand. A table is created for a taxon count with flags naming what it
// records, such as counts, weight sums or occurrences, and is filled group by group or from a
// whole tree. Groups are bit sets with the first taxon in the lowest bit, and a group's index,
// which follows the order of first addition, links the look-ups, the per-group arrays and the
// frequency order. The caller frees each table.
TEST(SplitTableTest, CountsAndWeighsTheGroupsOfRepeatedTrees) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  treeOfGroups(tree.get(), 6, {"CDEF", "CD"}, false);
  SplitTable *table = newSplitTable(6, 6, kSplitCounts | kSplitWeightSums);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(addTreeSplits(table, tree.get(), true, 1.0), 0);
  EXPECT_EQ(addTreeSplits(table, tree.get(), true, 1.0), 0);
  // Adding the same tree twice must merge its groups: two entries with count 2 and weight sum 1.0
  // + 1.0, not four entries.
  ASSERT_EQ(getSplitCount(table), 2u);
  for (uint32_t i = 0; i < 2; i++) {
    EXPECT_EQ(table->counts[i], 2u);
    EXPECT_DOUBLE_EQ(table->weightSums[i], 2.0);
  }
  // A group never seen is not stored when new groups are not allowed.
  EXPECT_EQ(addSplit(table, lettersToSet("EF", 6).data(), 0, false, 1.0, 0.0), nullptr);
  EXPECT_EQ(getSplitCount(table), 2u);
  // EF would fit beside CDEF and CD, but a look-up matches the exact set, so the refused group
  // must come back as -1.
  EXPECT_EQ(findSplit(table, lettersToSet("EF", 6).data(), nullptr), -1);
  EXPECT_GE(findSplit(table, lettersToSet("CD", 6).data(), nullptr), 0);
  freeSplitTable(table);
}

TEST(SplitTableTest, StarTreeHasNoGroupsAndEmptyListBuildsAStar) {
  TreesDataSet data(taxonNames(5));
  TreePtr tree = makeTree(5);
  treeOfGroups(tree.get(), 5, {}, false);
  // With no groups, the five tips hang from a single internal node, which itself adds no entry to
  // the table.
  EXPECT_EQ(countInternalNodes(tree.get()), 1u);
  SplitTable *table = newSplitTable(5, 5, kSplitCounts);
  addTreeSplits(table, tree.get(), true, 1.0);
  EXPECT_EQ(getSplitCount(table), 0u);
  freeSplitTable(table);
}

TEST(SplitTableTest, FrequencyOrderKeepsIndexOrderForTies) {
  SplitTable *table = newSplitTable(8, 8, kSplitCounts);
  for (const char *g : {"BC", "DE", "BC", "FG", "DE"}) addSplit(table, lettersToSet(g, 8).data(), 0, true, 1.0, 0.0);
  // BC and DE both have count 2 and keep their index order ahead of FG with 1. Two more additions
  // bring FG to 3, which moves index 2 to the front and leaves the tie as it was.
  EXPECT_EQ(sortSplitsByFrequency(table), (std::vector<uint32_t>{0, 1, 2}));
  addSplit(table, lettersToSet("FG", 8).data(), 0, true, 1.0, 0.0);
  addSplit(table, lettersToSet("FG", 8).data(), 0, true, 1.0, 0.0);
  EXPECT_EQ(sortSplitsByFrequency(table), (std::vector<uint32_t>{2, 0, 1}));
  freeSplitTable(table);
}

TEST(SplitTableTest, ManyDistinctGroupsStayFindable) {
  // Far more groups than the first bucket count: the chains must keep every group reachable.
  const uint32_t ntax = 200;
  SplitTable *table = newSplitTable(ntax, ntax, kSplitCounts);
  std::vector<Bits> set(bitSetWords(ntax));
  for (uint32_t i = 0; i < 20000; i++) {
    std::fill(set.begin(), set.end(), 0);
    // The low part of word 0 differs for every i and stays far below bit 63, so no two sets are
    // equal and each addition must make a new entry.
    set[0] = i + 3;
    set[i % 4] |= Bits(1) << 63;
    addSplit(table, set.data(), 0, true, 1.0, 0.0);
  }
  EXPECT_EQ(getSplitCount(table), 20000u);
  set.assign(bitSetWords(ntax), 0);
  set[0] = 1234 + 3;
  set[1234 % 4] |= Bits(1) << 63;
  // The set for i = 1234 is rebuilt as 1237 in word 0 with the high bit in word 2; its index
  // equals i because the groups were added in that order.
  EXPECT_EQ(findSplit(table, set.data(), nullptr), 1234);
  freeSplitTable(table);
}

TEST(SplitTableTest, OccurrenceChainsRecordWhichTreesHoldAGroup) {
  SplitTable *table = newSplitTable(6, 6, kSplitOccurrences);
  addSplit(table, lettersToSet("BC", 6).data(), 7, true, 1.0, 0.0);
  addSplit(table, lettersToSet("DE", 6).data(), 8, true, 1.0, 0.0);
  addSplit(table, lettersToSet("BC", 6).data(), 9, true, 1.0, 0.0);
  std::vector<int32_t> holders;
  // The chain of group 0 (BC) ends at its last occurrence, so the test for it comes before the
  // step to the next record. Value 8 belongs to DE and must not turn up here.
  for (uint32_t r = table->firstOccurrence[0];; r = table->nextOccurrence[r]) {
    holders.push_back(table->occurrenceValue[r]);
    if (r == table->lastOccurrence[0]) break;
  }
  EXPECT_EQ(holders, (std::vector<int32_t>{7, 9}));
  freeSplitTable(table);
}

TEST(SplitTableTest, CompatibilityOfGroups) {
  struct Case {
    const char *a, *b;
    // Disjoint, nested and equal groups can share a tree. AB and BC cannot: they overlap in B,
    // while A and C each lie in only one of them.
    int compatible;
  } cases[] = {{"AB", "CD", 1}, {"AB", "ABC", 1}, {"ABC", "AB", 1}, {"AB", "AB", 1}, {"AB", "BC", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(areGroupsCompatible(lettersToSet(c.a, 6).data(), lettersToSet(c.b, 6).data(), 1), c.compatible)
        << c.a << " " << c.b;
}

TEST(SplitTableTest, BuilderMakesTheTreeOfTheGroups) {
  TreesDataSet data(taxonNames(6));
  TreePtr tree = makeTree(6);
  // The small group EF comes before CDEF, which contains it, and CD after, so nesting must not
  // depend on the order of the list.
  treeOfGroups(tree.get(), 6, {"EF", "CDEF", "CD"}, false);
  EXPECT_EQ(newickOf(tree.get()), "(A,B,((C,D),(E,F)))");
  EXPECT_EQ(groupsOf(tree.get(), false), (std::set<std::string>{"CD", "EF", "CDEF"}));
  // The same tree object is built again, so nothing of the earlier groups may remain in it.
  treeOfGroups(tree.get(), 6, {"ABC", "AB"}, true);
  EXPECT_EQ(newickOf(tree.get()), "(((A,B),C),D,E,F)");
}

TEST(SplitTableTest, FrequencyTableShowsPercentOnlyWhenTotalIsNot100) {
  TreesDataSet data(taxonNames(5));
  int width = getOutputWidth();
  setOutputWidth(100);
  SplitTable *table = newSplitTable(5, 5, kSplitCounts);
  addSplit(table, lettersToSet("CD", 5).data(), 0, true, 1.0, 0.0);
  addSplit(table, lettersToSet("CD", 5).data(), 0, true, 1.0, 0.0);
  addSplit(table, lettersToSet("BE", 5).data(), 0, true, 1.0, 0.0);
  // The printing below takes its row order from the table, so the order is stored first.
  table->order = sortSplitsByFrequency(table);
  {
    testing_support::PrintCapture capture;
    // With a total of 3, the counts 2 and 1 give 66.67% and 33.33%.
    printGroupFrequencyTable(table, data.get(), 0, false, nullptr, 3.0);
    EXPECT_EQ(testing_support::printed.rfind("\nBipartitions found in one or more trees and frequency of occurrence:\n", 0), 0u);
    EXPECT_NE(testing_support::printed.find("          Freq        %\n"), std::string::npos);
    EXPECT_NE(testing_support::printed.find("..**.             2   66.67%\n"), std::string::npos);
    EXPECT_NE(testing_support::printed.find(".*..*             1   33.33%\n"), std::string::npos);
  }
  {
    testing_support::PrintCapture capture;
    printGroupFrequencyTable(table, data.get(), 0, true, nullptr, 100.0);
    EXPECT_NE(testing_support::printed.find("Groups found"), std::string::npos);
    EXPECT_NE(testing_support::printed.find("..**.             2\n"), std::string::npos);
    // This searches all the captured text, so the first table's output, which has percent signs,
    // must not still be there.
    EXPECT_EQ(testing_support::printed.find('%'), std::string::npos);
  }
  setOutputWidth(width);
  freeSplitTable(table);
}

TEST(SplitTableTest, WideTablesKeepTenTaxaBesideTheFrequencyColumn) {
  TreesDataSet data(taxonNames(95));
  int width = getOutputWidth();
  setOutputWidth(100);
  SplitTable *table = newSplitTable(95, 95, kSplitCounts);
  std::vector<Bits> set(2, 0);
  // The value 6 sets bits 1 and 2, the second and third taxa, hence a row starting with ".**".
  set[0] = 6;
  addSplit(table, set.data(), 0, true, 1.0, 0.0);
  testing_support::PrintCapture capture;
  printGroupFrequencyTable(table, data.get(), 0, false, nullptr, 100.0);
  setOutputWidth(width);
  // Rows of the first block hold 85 columns, the last block 10 plus the frequency.
  EXPECT_NE(testing_support::printed.find("\n.**" + std::string(82, '.') + "\n"), std::string::npos);
  // Ten columns, 13 spaces and the count take 24 places; all 95 columns in one row would need 109,
  // more than the width of 100.
  EXPECT_NE(testing_support::printed.find("\n" + std::string(10, '.') + "             1\n"), std::string::npos);
  freeSplitTable(table);
}
