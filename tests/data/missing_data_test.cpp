// missData on a small matrix worked by hand: the per-taxon summary (a taxon without data is
// 100 percent missing), the per-subset counts, the completeness table and the exclusion of
// an incomplete subset, the cstatusOnly output, and the partition forgotten after each run.
#include <gtest/gtest.h>

#include <string>

#include "core/integer_set.h"
#include "data/data_commands.h"
#include "data/missing_data.h"
#include "data/partitions.h"
#include "data_block_fixture.h"
#include "data_test_support.h"

using testing_support::captured;

namespace {

// Subset g2 (characters 4-6) is all missing in t3; t4 has no data at all.
const char *const kMatrix =
    "dimensions ntax=4 nchar=9; format datatype=dna gap=- missing=?;\nmatrix\n"
    "t1 ACGTACGTA\n"
    "t2 AC-TACGTA\n"
    "t3 ACG???GTA\n"
    "t4 ?????????\n"
    ";\nend;\n";

class MissDataTest : public testing_support::DataBlockFixture {
 protected:
  void definePartition() {
    ASSERT_EQ(run("genes = g1:1-3, g2:4-6, g3:7-9;", charPartitionCommand), 0) << captured().lastMessage;
  }
};

TEST_F(MissDataTest, SummaryWithoutPartition) {
  read(kMatrix);
  ASSERT_EQ(run(";", missDataCommand), 0) << captured().lastMessage;
  EXPECT_TRUE(printedHas("\nMissing data summary:\n"
                         "\n             Missing characters (sites)\n"
                         "             --------------------------\n"
                         "   Taxon            Number      Percent\n" +
                         std::string(39, '-') + "\n"
                         "1  t1                    0        0.000\n"
                         "2  t2                    1       11.111\n"
                         "3  t3                    3       33.333\n"
                         "4  t4                    9      100.000\n"));
  EXPECT_FALSE(printedHas("partition"));
}

TEST_F(MissDataTest, PartitionTablesAndExclusionOfAnIncompleteSubset) {
  read(kMatrix);
  definePartition();
  ASSERT_EQ(run("partition=genes threshold=50 exclude;", missDataCommand), 0) << captured().lastMessage;
  EXPECT_TRUE(printedHas("\nMissing data summary over all partition subsets:\n"));
  // Subset-name width 7, count columns 3 wide (the largest count, 9, is one digit).
  EXPECT_TRUE(printedHas("g1       0  1  0  3\n"
                         "g2       0  0  3  3\n"
                         "g3       0  0  0  3\n"));
  EXPECT_TRUE(printedHas("Subsets for which percentage of non-missing entries is at least 50% (partition 'genes')"));
  EXPECT_TRUE(printedHas("g1      * * *  \n"));
  EXPECT_TRUE(printedHas("\nCounts of taxa meeting non-missing threshold (50%) for subsets of partition 'genes':\n\n"
                         " subset    # Taxa    % Taxa Complete?\n" +
                         std::string(37, '-') + "\n"
                         "g1              3     75.00  \n"
                         "g2              2     50.00  \n"
                         "g3              3     75.00  \n"));
  // t4 has no data, so every subset is incomplete and all nine characters are excluded.
  EXPECT_TRUE(printedHas("Excluding partition subsets that are incomplete (fail to achieve non-missing threshold of "
                         "50% in one or more taxa)...\n"));
  EXPECT_TRUE(printedHas("9 characters excluded\n"));
  EXPECT_EQ(testing_support::membersFromOne(ds()->excludedChars).size(), 9u);
  EXPECT_EQ(getCharPartitionOption(), nullptr);
}

TEST_F(MissDataTest, OnlyTheSubsetThatATaxonFailsIsExcluded) {
  read("dimensions ntax=3 nchar=6; format datatype=dna missing=?;\nmatrix\n"
       "t1 ACGTAC\nt2 ACG?AC\nt3 ACG???\n;\nend;\n");
  ASSERT_EQ(run("genes = g1:1-3, g2:4-6;", charPartitionCommand), 0);
  ASSERT_EQ(run("partition=genes exclude output=cstatusOnly;", missDataCommand), 0) << captured().lastMessage;
  EXPECT_FALSE(printedHas("Missing data summary"));
  EXPECT_TRUE(printedHas(" subset    # Taxa    % Taxa Complete?\n"));
  EXPECT_FALSE(printedHas("\ng1 "));
  EXPECT_TRUE(printedHas("3 characters excluded\n"));
  EXPECT_EQ(testing_support::membersFromOne(ds()->excludedChars), (std::vector<uint32_t>{4, 5, 6}));
  // Run again: nothing more to exclude.
  ASSERT_EQ(run("partition=genes exclude output=cstatusOnly;", missDataCommand), 0);
  EXPECT_TRUE(printedHas("All partition subsets reached the completeness threshold; no (additional) characters "
                         "excluded.\n"));
}

TEST_F(MissDataTest, SubsetsWithoutIncludedCharactersAreSetAside) {
  read(kMatrix);
  definePartition();
  excludeCharRange(ds(), 6, 8);
  rebuildExcludedSet(ds());
  ASSERT_EQ(run("partition=genes;", missDataCommand), 0) << captured().lastMessage;
  EXPECT_TRUE(printedHas("\nNote: \b1 partition subset(s) contain no included characters and are not shown in the "
                         "output below.\n"));
  EXPECT_TRUE(printedHas("Subsets containing included characters for which percentage"));
  EXPECT_FALSE(printedHas("\ng3 "));
}

} // namespace

namespace {

// With no partition of any kind defined, an unknown name is reported as a character partition.
TEST_F(MissDataTest, UnknownPartitionIsACharacterPartitionError) {
  read(kMatrix);
  EXPECT_EQ(run("partition=nonesuch;", missDataCommand), 1);
  EXPECT_EQ(captured().errors.back(), 844);
  EXPECT_EQ(captured().lastMessage, "Character partition \"nonesuch\" has not been defined.");
}

} // namespace
