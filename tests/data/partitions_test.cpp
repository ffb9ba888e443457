// Partitions and rate sets: subsets in order of first appearance, doubly assigned elements,
// codon-position renumbering, short rate vectors, subset names, the show commands on empty
// lists and the thinned number headings of dot plots.
#include "data/partitions.h"

#include <gtest/gtest.h>

#include "core/console_writer.h"
#include "core/partitioned_list.h"
#include "data/data_commands.h"
#include "data/data_options.h"
#include "data/named_sets.h"
#include "data_test_support.h"
#include "lang/interp_options.h"
#include "lang/option_registry.h"

using namespace testing_support;

namespace {

// Each test starts with four taxa, twenty characters and an empty capture. The members are built
// before the constructor body, which needs the data set, and the destructor body releases the
// named sets while the data set still exists. Output is declared before data, so it outlives it.
class PartitionsTest : public ::testing::Test {
 protected:
  PartitionsTest() {
    initBuiltinSets(data.get());
    dataOptions.warnRedef = 1;
    interpOptions.errorStop = 0;
  }
  ~PartitionsTest() override { releaseNamedSets(false); }
  // The text is what follows the command name, up to its semicolon. The input object lives only
  // for the call, so a command must finish reading before it returns.
  int run(int (*command)(), const char *text) {
    MemoryInput input(text);
    return command();
  }
  NamedSet *charPartition(const char *name) { return findSetByName(name, getAssumptionsState()->charPartitions); }
  // The subset index counts from 0 but the members returned count from 1. The subset is copied
  // into a temporary set sized for the whole partition, which is freed here.
  std::vector<uint32_t> subsetMembers(NamedSet *set, uint32_t subset) {
    Partition *p = getSetPartition(set);
    Set *s = newSetFromSubset(p, subset, p->elementCount);
    std::vector<uint32_t> out = membersFromOne(s);
    freeSet(s);
    return out;
  }
  CapturedOutput output;
  ActiveDataSet data{{"A", "B", "C", "D"}, 20};
};

TEST_F(PartitionsTest, SubsetNamesAreCaseSensitiveButLookupIsNot) {
  ASSERT_EQ(run(charPartitionCommand, "p = A: 1-10, a: 11-20;"), 0);
  NamedSet *set = charPartition("P");
  ASSERT_NE(set, nullptr);
  Partition *p = getSetPartition(set);
  EXPECT_EQ(p->subsetCount, 2u);
  EXPECT_EQ(getSubsetName(p, 1), "a");
  // Both "A" and "a" match when case is ignored, so the first subset wins even though the second
  // has the exact spelling.
  EXPECT_EQ(findSubsetIndex(p, "a"), 0);
  Partition *found = nullptr;
  EXPECT_EQ(findSubsetByName("p.a", getAssumptionsState()->charPartitions, &found), 0);
  EXPECT_EQ(found, p);
  // An empty partition name before the dot finds nothing, although a subset "a" exists.
  EXPECT_EQ(findSubsetByName(".a", getAssumptionsState()->charPartitions, &found), -1);
}

// The charPartition option's handler: its value text goes into the caller's string, its
// placeholder into the caller's buffer, and its value and snapshot go with the sets.
TEST_F(PartitionsTest, CharPartitionOptionTextsAndSnapshot) {
  ASSERT_EQ(run(charPartitionCommand, "p = a: 1-10, b: 11-20;"), 0);
  OptionDescriptor option{};
  // Starting from other text shows that the handler replaces the string even when no partition is
  // set.
  std::string text = "stale";
  charPartitionOptionHandler(OptionValueText, &option, &text);
  EXPECT_EQ(text, getSetNameOrNone(nullptr));
  setCharPartitionOption(charPartition("p"));
  charPartitionOptionHandler(OptionSave, &option, nullptr);
  charPartitionOptionHandler(OptionValueText, &option, &text);
  EXPECT_EQ(text, "p");
  char placeholder[OptionStringSize] = "";
  charPartitionOptionHandler(OptionPlaceholder, &option, placeholder);
  EXPECT_STREQ(placeholder, "<charpartition-name>");
  // The saved snapshot still refers to "p" at this point, so releasing the sets has to drop it
  // too, or the restore below would bring back a freed set.
  releaseNamedSets(false);
  EXPECT_EQ(getCharPartitionOption(), nullptr);
  charPartitionOptionHandler(OptionRestore, &option, nullptr);
  EXPECT_EQ(getCharPartitionOption(), nullptr);  // the snapshot went with the sets
}

TEST_F(PartitionsTest, RemainderAndRepeatedNames) {
  // The second x adds character 5 to the first subset instead of opening a fourth, and the
  // remainder takes 6-20, fifteen characters.
  ASSERT_EQ(run(charPartitionCommand, "q = x: 1-3, y: 4, x: 5, z: remainder;"), 0);
  NamedSet *set = charPartition("q");
  Partition *p = getSetPartition(set);
  ASSERT_EQ(p->subsetCount, 3u);
  EXPECT_EQ(subsetMembers(set, 0), (std::vector<uint32_t>{1, 2, 3, 5}));
  EXPECT_EQ(subsetMembers(set, 1), (std::vector<uint32_t>{4}));
  EXPECT_EQ(subsetMembers(set, 2).size(), 15u);
}

TEST_F(PartitionsTest, ElementInTwoSubsetsDefinesNothing) {
  ASSERT_EQ(run(charPartitionCommand, "keep = a: 1-20;"), 0);
  // Character 5 ends one range and starts the next. The redefinition has two subsets, so finding
  // one afterwards proves that the old set was kept.
  EXPECT_EQ(run(charPartitionCommand, "keep = a: 1-5, b: 5-20;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{428});
  EXPECT_NE(captured().lastMessage.find("Character 5 appears in more than one subset"), std::string::npos);
  // The older definition stays.
  EXPECT_EQ(getNamedSetSubsetCount(charPartition("keep")), 1u);
  // Errors accumulate over commands, so the 428 must go before the next comparison.
  captured().errors.clear();
  EXPECT_EQ(run(charPartitionCommand, "none = ;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{426});
  EXPECT_EQ(charPartition("none"), nullptr);
}

TEST_F(PartitionsTest, TaxonPartitionVector) {
  // Without tokens each symbol is one taxon's entry: x takes taxa 1 and 2, y takes 3 and z takes
  // 4.
  ASSERT_EQ(run(taxPartitionCommand, "t (vector notokens) = xxyz;"), 0);
  NamedSet *set = findTaxPartition("t");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(getNamedSetSubsetCount(set), 3u);
  EXPECT_EQ(subsetMembers(set, 0), (std::vector<uint32_t>{1, 2}));
  ASSERT_EQ(run(taxPartitionCommand, "short (vector tokens) = g1 g2;"), 0);
  EXPECT_NE(captured().printed.find("\nWarning: \bVector length for taxon partition \"short\" (= 2) less than 'NTax'.\n"),
            std::string::npos);
}

TEST_F(PartitionsTest, CodonPositionsAreRenumbered) {
  // The positions are given as 3, 1, 2 but stored as 1, 2, 3, so subset 0 starts at character 1
  // and subset 2 at character 3.
  ASSERT_EQ(run(codonPosSetCommand, "c = 3: 3-18\\3, 1: 1-19\\3, 2: 2-20\\3;"), 0);
  NamedSet *set = charPartition("c");
  Partition *p = getSetPartition(set);
  ASSERT_EQ(p->subsetCount, 3u);
  EXPECT_TRUE(p->codon);
  EXPECT_EQ(getSubsetName(p, 0), "1");
  EXPECT_EQ(getSubsetName(p, 1), "2");
  EXPECT_EQ(getSubsetName(p, 2), "3");
  EXPECT_EQ(subsetMembers(set, 0)[0], 1u);
  EXPECT_EQ(subsetMembers(set, 2)[0], 3u);

  // The twenty symbols use only n and ?, yet the three numbered positions keep indices 0-2 while
  // empty, which puts N at 3 and ? at 4.
  ASSERT_EQ(run(codonPosSetCommand, "v (vector) = nn??nn??nn??nn??nn??;"), 0);
  p = getSetPartition(charPartition("v"));
  ASSERT_EQ(p->subsetCount, 5u);
  EXPECT_EQ(getSubsetName(p, 3), "N");
  EXPECT_EQ(getSubsetName(p, 4), "?");
  // This value is what an empty subset gives as its first element.
  EXPECT_EQ(getPtnListFirst(p->subsets, 0), 0xFFFFFFFFu);

  captured().errors.clear();
  EXPECT_EQ(run(codonPosSetCommand, "bad = 4: 1;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{429});
}

TEST_F(PartitionsTest, ShortRateVectorWarnsAndKeepsOnes) {
  // This ten-character set takes the place of the fixture's twenty, so four rates leave indices
  // 4-9 at 1.0.
  ActiveDataSet ten{{"A", "B"}, 10};
  ASSERT_EQ(run(rateSetCommand, "r (vector) = 0.5 2 3 4;"), 0);
  EXPECT_EQ(captured().warnings, std::vector<int>{423});
  const double *rates = getRateSetValues(findSetByName("r", getAssumptionsState()->rateSets));
  ASSERT_NE(rates, nullptr);
  EXPECT_EQ(rates[0], 0.5);
  EXPECT_EQ(rates[3], 4.0);
  for (int i = 4; i < 10; i++) EXPECT_EQ(rates[i], 1.0);
}

TEST_F(PartitionsTest, RateSetStandardForm) {
  // Rates are indexed from 0: index 2 is character 3, the last at 2.5, and index 3 is unmentioned
  // and stays 1.0. A rate of zero is accepted, unlike the negative one below.
  ASSERT_EQ(run(rateSetCommand, "s = 2.5: 1-3, 0: 20;"), 0);
  const double *rates = getRateSetValues(findSetByName("s", getAssumptionsState()->rateSets));
  EXPECT_EQ(rates[2], 2.5);
  EXPECT_EQ(rates[3], 1.0);
  EXPECT_EQ(rates[19], 0.0);
  for (const char *text : {"t = x: 1;", "t = -1: 1;"}) {
    captured().errors.clear();
    EXPECT_EQ(run(rateSetCommand, text), 1) << text;
    EXPECT_EQ(captured().errors, std::vector<int>{424}) << text;
  }
  EXPECT_EQ(findSetByName("t", getAssumptionsState()->rateSets), nullptr);
}

TEST_F(PartitionsTest, ShowCommandsOnEmptyLists) {
  EXPECT_EQ(run(showCPartitionCommand, ";"), 0);
  EXPECT_EQ(captured().printed, "\nNo character-partitions have been defined.\n");
  captured().printed.clear();
  // With nothing defined this command returns 1, whereas the partition one returns 0.
  EXPECT_EQ(run(showRateSetsCommand, ";"), 1);
  EXPECT_EQ(captured().printed, "\nNo rate-sets have been defined.\n");
}

TEST_F(PartitionsTest, UnnamedSubsetsAreNumbered) {
  // The number in the name is the index plus one. The test frees this set itself, passing the kind
  // it was created with.
  NamedSet *set = newNamedPartitionSet("auto", kCharPartitionKind, 3);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(getSubsetName(getSetPartition(set), 2), "untitled.3");
  freeNamedSet(set, kCharPartitionKind);
}

TEST_F(PartitionsTest, NumberHeadingsAreThinned) {
  // Columns 9-12 only (the first eight excluded), one position each.
  setOutputWidth(80);
  // Bit 0x400 excludes a character. Indices 8-11, which are characters 9-12, stay included.
  for (uint32_t c = 0; c < 8; c++) data->charStatus[c] |= 0x400;
  for (uint32_t c = 12; c < 20; c++) data->charStatus[c] |= 0x400;
  uint32_t indices[20], count = 0;
  int32_t next = printColumnHeadings(false, 0, true, 8, false, "Title", "Row", indices, &count, nullptr, 1);
  // The excluded tail is passed over as well, so the next index is the end of the data, not 12.
  EXPECT_EQ(next, 20);
  EXPECT_EQ(count, 4u);
  const std::string &out = captured().printed;
  EXPECT_NE(out.find("\nTitle:\n"), std::string::npos);
  // The units row reads 9012 for characters 9-12. The tens digit stands over 10 and 12 only,
  // leaving a blank over 11.
  EXPECT_NE(out.find("\n         1 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nRow     9012\n"), std::string::npos) << out;
}

} // namespace
