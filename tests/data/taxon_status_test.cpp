// Taxon deletion and the outgroup: the changes of the Sets and maps, the reports, the
// option "only", refused lists, tstatus, taxon columns and the taxon-label map.
#include "data/taxon_status.h"

#include <gtest/gtest.h>

#include "core/run_state.h"
#include "data/analysis_services.h"
#include "data/data_commands.h"
#include "data/data_options.h"
#include "data_test_support.h"

using namespace testing_support;

namespace {

// Members are built in the order they are declared and destroyed in reverse, so the output capture
// exists before the data set is made and is still there while the data set is destroyed.
class TaxonStatusTest : public ::testing::Test {
 protected:
  CapturedOutput output;
  ActiveDataSet data{{"one", "two", "three", "four", "five"}, 0};

  // Runs one command on the given text. The earlier output and errors are dropped first, so every
  // check after a call sees only what that call produced. With outgroup 0, add 1 deletes the
  // listed taxa and add 0 restores them; with outgroup 1 they move to the outgroup or back to the
  // ingroup.
  int run(int add, int outgroup, const char *text) {
    captured().printed.clear();
    captured().errors.clear();
    MemoryInput input(text);
    return taxonStatusCommand(add, outgroup);
  }
  // Members are numbered from 1 here, as in the command text, while the arrays of the data set
  // count from 0: member 5 is taxon 4, "five".
  std::vector<uint32_t> deleted() const { return membersFromOne(data->taxa->deletedTaxa); }
  std::vector<uint32_t> outgroup() const { return membersFromOne(data->taxa->outgroupTaxa); }
  bool printed(const char *text) const { return captured().printed.find(text) != std::string::npos; }
};

TEST_F(TaxonStatusTest, DeletionRebuildsTheActiveTaxaAndReports) {
  ASSERT_EQ(run(1, 0, "2-4;"), 0);
  EXPECT_EQ(deleted(), (std::vector<uint32_t>{2, 3, 4}));
  // Taxa one and five remain, and two active taxa form 2 x 1 / 2 = 1 pair.
  EXPECT_EQ(data->activeTaxonCount, 2u);
  EXPECT_EQ(data->taxa->taxonPairCount, 1u);
  // The two maps must be inverses of each other: active taxon 1 is now taxon 4, and taxon 4 is
  // active taxon 1. Names are looked up through the active number, hence "five".
  EXPECT_EQ(data->taxa->activeToTaxon[1], 4u);
  EXPECT_EQ(data->taxa->taxonToActive[4], 1u);
  EXPECT_STREQ(getTaxonName(data.get(), 1), "five");
  EXPECT_EQ(captured().printed,
            "\nTaxon-deletion status changed:\n3 taxa deleted\nTotal number of taxa now deleted = 3\n"
            "Number of nondeleted taxa = 2\n");
  // Deleting a deleted taxon changes and prints nothing.
  ASSERT_EQ(run(1, 0, "3;"), 0);
  EXPECT_TRUE(captured().printed.empty());
  ASSERT_EQ(run(0, 0, "3;"), 0);
  EXPECT_EQ(deleted(), (std::vector<uint32_t>{2, 4}));
  EXPECT_TRUE(printed("1 taxon restored\n"));
  EXPECT_EQ(data->activeTaxonCount, 3u);
}

TEST_F(TaxonStatusTest, OnlyReplacesTheWholeSet) {
  ASSERT_EQ(run(1, 0, "1 2;"), 0);
  // Taxa 1 and 2 are deleted before this. With "only" the list becomes the whole deleted set, so
  // one command deletes 3 and restores the other two.
  ASSERT_EQ(run(1, 0, "3 / only;"), 0);
  EXPECT_EQ(deleted(), std::vector<uint32_t>{3});
  EXPECT_TRUE(printed("2 taxa restored\n"));
  // When restoring, "only" works the other way round: the listed taxon is the one left active, and
  // the other four are deleted.
  ASSERT_EQ(run(0, 0, "3 / only;"), 0);
  EXPECT_EQ(deleted(), (std::vector<uint32_t>{1, 2, 4, 5}));
  EXPECT_EQ(data->activeTaxonCount, 1u);
}

TEST_F(TaxonStatusTest, OutgroupChangesCountNondeletedTaxa) {
  ASSERT_EQ(run(1, 0, "5;"), 0);
  // Taxon 5 may join the outgroup although it is deleted. The ingroup count leaves it out: four
  // nondeleted taxa less the one nondeleted outgroup taxon gives 3.
  ASSERT_EQ(run(1, 1, "1 5;"), 0);
  EXPECT_EQ(outgroup(), (std::vector<uint32_t>{1, 5}));
  EXPECT_EQ(captured().printed,
            "\nOutgroup status changed:\n2 taxa transferred to outgroup\n"
            "Total number of taxa now in outgroup = 2 (of which 1 is nondeleted)\n"
            "Number of ingroup taxa = 3\n");
  // This leaves the deleted taxon 5 alone in the outgroup, which brings out the singular wording
  // for a set without a usable member.
  ASSERT_EQ(run(0, 1, "1;"), 0);
  EXPECT_EQ(outgroup(), std::vector<uint32_t>{5});
  EXPECT_TRUE(printed("1 taxon transferred to ingroup\n"));
  EXPECT_TRUE(printed("Total number of taxa now in outgroup = 1 (but it is deleted)\n"));
  EXPECT_TRUE(isActiveTaxonInOutgroup(0, data.get()) == false);
  // The flag decides whether deleted members count: taxon 5 is counted with true and skipped with
  // false.
  EXPECT_EQ(getOutgroupSize(data.get(), true), 1u);
  EXPECT_EQ(getOutgroupSize(data.get(), false), 0u);
}

TEST_F(TaxonStatusTest, RefusedListsAndOptionsLeaveTheSetsAlone) {
  ASSERT_EQ(run(1, 0, "2;"), 0);
  // The valid 3 comes before the unknown name, so this shows that a list is not applied in part
  // when a later item is refused.
  EXPECT_EQ(run(1, 0, "3 nobody;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{602});
  // Here the list is good and the failure comes only in the options after the slash; taxon 3 must
  // still not be deleted.
  EXPECT_EQ(run(1, 0, "3 / noSuchOption;"), 1);
  EXPECT_EQ(deleted(), std::vector<uint32_t>{2});
  EXPECT_EQ(data->activeTaxonCount, 4u);
}

TEST_F(TaxonStatusTest, TstatusListsDeletedAndOutgroupTaxa) {
  ASSERT_EQ(run(1, 0, "2-4;"), 0);
  ASSERT_EQ(run(1, 1, "3;"), 0);
  // tstatusCommand is called directly and not through run(), so the reports of the two commands
  // above have to be cleared by hand.
  captured().printed.clear();
  {
    MemoryInput input(";");
    ASSERT_EQ(tstatusCommand(), 0);
  }
  // Taxon three is the only outgroup member and is deleted, so the list of outgroup names is empty
  // and the default, the first nondeleted taxon, is named. The \b characters are compared as they
  // stand in the captured text.
  EXPECT_EQ(captured().printed,
            "\nTaxon-status summary:\n   Original data matrix contains 5 taxa\n"
            "   The following 3 taxa have been deleted:\n      two, three, four\n"
            "   Number of nondeleted taxa = 2\n   Designated outgroup taxa:\n      \n"
            "      \bOutgroup contains 1 deleted taxon\n"
            "   No \bnondeleted taxa have been assigned to the outgroup: outgroup defaults to first "
            "nondeleted taxon (one)\n");
  captured().printed.clear();
  {
    MemoryInput input("full;");
    ASSERT_EQ(tstatusCommand(), 0);
  }
  EXPECT_TRUE(printed("   3 taxa have been deleted\n"));
  EXPECT_TRUE(printed("   Number of (nondeleted) outgroup taxa = 0\n"));
  // D marks a deleted taxon, O an outgroup member, DO a taxon that is both and a dash one that is
  // neither.
  EXPECT_TRUE(printed("\n  Taxon       Status\n1 one         -\n2 two         D\n3 three       DO\n"
                      "4 four        D\n5 five        -\n"));
  // dataOptions is global and outlives the fixture, so the "full" setting is not left behind.
  dataOptions.tstatusFull = 0;
}

TEST_F(TaxonStatusTest, LongestLabelsOfActiveTaxaAndOfSets) {
  EXPECT_EQ(getLongestTaxonLabel(data.get(), 0), 5);  // "three"
  EXPECT_EQ(getLongestTaxonLabel(data.get(), 4), 4);
  ASSERT_EQ(run(1, 0, "3;"), 0);
  EXPECT_EQ(getLongestTaxonLabel(data.get(), 0), 4);  // the deleted "three" no longer counts
  ASSERT_EQ(run(1, 1, "2 3;"), 0);
  // The outgroup's deleted members are skipped; the complement is measured in full.
  EXPECT_EQ(getLongestLabelInTaxonSet(data->taxa->outgroupTaxa, false, false, data.get()), 3);
  EXPECT_EQ(getLongestLabelInTaxonSet(data->taxa->outgroupTaxa, true, false, data.get()), 4);
  data->taxa->taxonNames[1] = "t(w)o";  // quoted as 't(w)o'
  // The name has five characters and the quotes add two, giving 7. Without quoting the same name
  // would count as 5.
  EXPECT_EQ(getLongestLabelInTaxonSet(data->taxa->outgroupTaxa, false, true, data.get()), 7);
}

TEST_F(TaxonStatusTest, ColumnsPadWhenTheListWraps) {
  // The Set is a raw allocation owned by this test. The check below is an EXPECT, which does not
  // return on failure, so freeSet is reached in either case.
  Set *all = newSet(5);
  fillSet(all, 5);
  printTaxonColumns(all, nullptr, data.get(), 2);
  EXPECT_EQ(captured().printed, "  one, two, three, four, five\n");
  freeSet(all);
}

TEST_F(TaxonStatusTest, RootingNoteNamesWhyTheOutgroupIsUnused) {
  // The first argument is the number of trees and selects "tree is" or "trees are" in the note.
  noteArbitraryRooting(1, data.get());
  EXPECT_EQ(captured().printed, "\nNote: No outgroup has been defined; tree is (arbitrarily) rooted at first taxon.\n");
  ASSERT_EQ(run(1, 1, "2;"), 0);
  // Taxon 2 stays in the outgroup while deleted, so an outgroup is defined but has no usable
  // member, and the note must give that reason instead of the first one.
  ASSERT_EQ(run(1, 0, "2;"), 0);
  captured().printed.clear();
  noteArbitraryRooting(2, data.get());
  EXPECT_EQ(captured().printed, "\nNote: All outgroup taxa have been deleted; trees are (arbitrarily) rooted at "
                                "first nondeleted taxon.\n");
  // Once the taxon is restored the outgroup can root the trees, and no note is due.
  ASSERT_EQ(run(0, 0, "2;"), 0);
  captured().printed.clear();
  noteArbitraryRooting(2, data.get());
  EXPECT_TRUE(captured().printed.empty());
}

TEST_F(TaxonStatusTest, TreesQuestionTakesItsDefaultWithoutInput) {
  bool saved = setNoninteractive(true);
  // Preset to the opposite of the expected answer, so the checks show that the question really
  // sets both options: clearTrees on and prune off.
  dataOptions.prune = 1;
  EXPECT_EQ(askTreesOnDeletion(3), 0);
  EXPECT_EQ(dataOptions.clearTrees, 1);
  EXPECT_EQ(dataOptions.prune, 0);
  setNoninteractive(saved);
}

// Trees held on the data set, pruned or cleared as the deletion asks; a pruning may fail.
class TreesHeld : public AnalysisServices {
 public:
  // The count stays at 3 even after clearTrees, so each later command again finds trees to deal
  // with.
  uint32_t treeCount(const DataSet *) const override { return 3; }
  void clearTrees() override { cleared++; }
  // Records what the data set looks like at the moment of the call, which the tests could not find
  // out afterwards. The value returned is the one set in result, so a test can make the pruning
  // fail.
  int pruneTrees(DataSet *ds, const Set *deleted, bool condense) override {
    pruned++;
    prunedSet = membersFromOne(deleted);
    activeWhenPruned = ds->activeTaxonCount;
    condensed = condense;
    return result;
  }
  int cleared = 0, pruned = 0, result = 0;
  std::vector<uint32_t> prunedSet;
  uint32_t activeWhenPruned = 0;
  bool condensed = false;
};

class TaxonStatusWithTreesTest : public TaxonStatusTest {
 protected:
  // The services are registered by address, so TearDown must take the pointer back before the
  // trees member is destroyed.
  void SetUp() override { setAnalysisServices(&trees); }
  void TearDown() override { setAnalysisServices(nullptr); }
  TreesHeld trees;
};

TEST_F(TaxonStatusWithTreesTest, PruningGetsTheNewDeletedSetWhileTheOldTaxaAreActive) {
  // Turned off first, so that a true value in trees.condensed can only come from the option in the
  // command.
  dataOptions.condense = 0;
  ASSERT_EQ(run(1, 0, "2 4 / prune condense;"), 0);
  EXPECT_EQ(trees.pruned, 1);
  EXPECT_EQ(trees.cleared, 0);
  EXPECT_EQ(trees.prunedSet, (std::vector<uint32_t>{2, 4}));
  // All five taxa are still active during the pruning although the set passed already holds 2 and
  // 4; the count drops to 3 only after the pruning has succeeded.
  EXPECT_EQ(trees.activeWhenPruned, 5u);
  EXPECT_TRUE(trees.condensed);
  EXPECT_EQ(deleted(), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(data->activeTaxonCount, 3u);
}

TEST_F(TaxonStatusWithTreesTest, FailedPruningLeavesTheTaxaAsTheyWere) {
  // A nonzero result stands for a failed pruning. The command must then fail too, before it
  // changes the deleted set, the active count or the printed report.
  trees.result = 1;
  EXPECT_NE(run(1, 0, "2 4 / prune;"), 0);
  EXPECT_EQ(trees.pruned, 1);
  EXPECT_TRUE(deleted().empty());
  EXPECT_EQ(data->activeTaxonCount, 5u);
  EXPECT_FALSE(printed("Taxon-deletion status changed"));
}

TEST_F(TaxonStatusWithTreesTest, RestoredTaxaClearTheTreesEvenWithPrune) {
  ASSERT_EQ(run(1, 0, "2 / clearTrees;"), 0);
  // Restoring taxa cannot be met by pruning, so the command must not wait for an answer here;
  // without input the trees are cleared.
  bool saved = setNoninteractive(true);
  ASSERT_EQ(run(0, 0, "2 / prune;"), 0);
  setNoninteractive(saved);
  EXPECT_EQ(trees.pruned, 0);
  // One clearing comes from the deletion with clearTrees and one from the restoration.
  EXPECT_EQ(trees.cleared, 2);
  EXPECT_TRUE(deleted().empty());
}

// The arguments are the size of the set and its number of nondeleted members. The first call
// prints nothing, as all 3 are nondeleted, so the expected text starts with the result for (1, 0).
TEST(NondeletedCountTest, Wording) {
  CapturedOutput output;
  printNondeletedCount(3, 3);
  printNondeletedCount(1, 0);
  printNondeletedCount(3, 0);
  printNondeletedCount(3, 1);
  printNondeletedCount(4, 2);
  EXPECT_EQ(captured().printed, " (but it is deleted) (but all are deleted) (of which 1 is nondeleted) (of which 2 are "
                                "nondeleted)");
}

TEST(TaxonLabelMapTest, GroupsMapInputLabelsToNewNames) {
  CapturedOutput output;
  {
    // Each group gives the new name, a colon and the input labels it replaces; commas separate the
    // groups.
    MemoryInput input("human: Homo_sapiens H_sapiens, chimp: Pan;");
    ASSERT_EQ(mapTaxLabelsCommand(), 0);
  }
  EXPECT_TRUE(hasTaxonLabelMap());
  // The underscore in the definition matches a blank in the label, and case does not matter, as "h
  // sapiens" and "PAN" show. A label outside the map comes back unchanged.
  EXPECT_STREQ(mapTaxonLabel("Homo sapiens"), "human");
  EXPECT_STREQ(mapTaxonLabel("h sapiens"), "human");
  EXPECT_STREQ(mapTaxonLabel("PAN"), "chimp");
  EXPECT_STREQ(mapTaxonLabel("Gorilla"), "Gorilla");
  EXPECT_NE(captured().printed.find("Global taxon-label mapping defined."), std::string::npos);
  {
    // The colon is missing. The failed command also removes the map defined before, so no
    // half-valid mapping stays in force.
    MemoryInput input("human Homo;");
    EXPECT_EQ(mapTaxLabelsCommand(), 1);
  }
  EXPECT_EQ(captured().errors, std::vector<int>{203});
  EXPECT_FALSE(hasTaxonLabelMap());
  {
    MemoryInput input(";");
    EXPECT_EQ(mapTaxLabelsCommand(), 0);
  }
  EXPECT_FALSE(hasTaxonLabelMap());
  dropTaxonLabelMap();
}

} // namespace
