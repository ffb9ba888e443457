// mergeTaxa on small matrices worked by hand: identity despite missing and ambiguous cells,
// which member each choice keeps, chains of three, the similarity phase with its minKeep
// limit, repeatable random choices, and the deletions applied to the data set.
#include <gtest/gtest.h>

#include <string>

#include "core/integer_set.h"
#include "data/data_commands.h"
#include "data/taxon_merging.h"
#include "data_block_fixture.h"
#include "data_test_support.h"

using testing_support::captured;

namespace {

class MergeTaxaTest : public testing_support::DataBlockFixture {
 protected:
  std::vector<uint32_t> deleted() const { return testing_support::membersFromOne(ds()->taxa->deletedTaxa); }
};

// t2 differs from t1 only where one of them is missing or ambiguous with a common state;
// t2 has more missing cells. t3 differs from both at character 1.
const char *const kNearlySame =
    "dimensions ntax=3 nchar=6; format datatype=dna gap=- missing=?;\n"
    "matrix\n"
    "t1 ACGTAR\n"
    "t2 AC?\?-G\n"
    "t3 TCGTAA\n"
    ";\nend;\n";

TEST_F(MergeTaxaTest, MissingAndAmbiguousCellsDoNotSeparateTaxa) {
  read(kNearlySame);
  ASSERT_EQ(run("seed=7;", mergeTaxaCommand), 0) << captured().lastMessage;
  EXPECT_EQ(deleted(), std::vector<uint32_t>{2});  // mostComplete keeps t1
  EXPECT_TRUE(printedHas("\nDeleting redundant taxa:\n"
                         "When merging pairs of taxa, \"most complete\" taxon (least missing data) is retained\n"
                         "Starting seed for choosing taxa randomly = 7\n"));
  EXPECT_TRUE(printedHas("\n1 redundant taxa deleted\n"));
  EXPECT_TRUE(printedHas("\n         Kept                  Deleted    \n" + std::string(38, '-') + "\n"
                         "       1 t1                  2 t2         \n"));
  EXPECT_TRUE(printedHas("1 taxon deleted\n"));
  EXPECT_EQ(ds()->activeTaxonCount, 2u);
}

TEST_F(MergeTaxaTest, ChooseFirstDeletesTheLaterTaxonOfEachPair) {
  read("dimensions ntax=4 nchar=3; format datatype=dna;\nmatrix\n"
       "t1 AC?\nt2 ACG\nt3 ?CG\nt4 TTT\n;\nend;\n");
  ASSERT_EQ(run("choose=first;", mergeTaxaCommand), 0) << captured().lastMessage;
  EXPECT_EQ(deleted(), (std::vector<uint32_t>{2, 3}));
  EXPECT_FALSE(printedHas("Starting seed"));
  EXPECT_TRUE(printedHas("       1 t1                  2 t2         \n"
                         "                             3 t3         \n"));
}

TEST_F(MergeTaxaTest, NoIdenticalTaxa) {
  read("dimensions ntax=3 nchar=2; format datatype=dna;\nmatrix\na AC\nb AG\nc TT\n;\nend;\n");
  ASSERT_EQ(run("choose=first;", mergeTaxaCommand), 0);
  EXPECT_TRUE(printedHas("\nNo redundant taxa were found.\n"));
  EXPECT_TRUE(deleted().empty());
  EXPECT_FALSE(printedHas("Taxon-deletion status changed"));
}

// Six taxa over ten characters: a and b differ at one character (similarity 0.9), every
// other pair at two or more.
const char *const kSixTaxa =
    "dimensions ntax=6 nchar=10; format datatype=dna;\nmatrix\n"
    "a AAAAAAAAAA\n"
    "b AAAAAAAAAC\n"
    "c CCCCCAAAAA\n"
    "d GGGGGAAAAA\n"
    "e TTTTTAAAAA\n"
    "f AAAAACCCCC\n"
    ";\nend;\n";

TEST_F(MergeTaxaTest, SimilarTaxaUpToTheMinKeepLimit) {
  read(kSixTaxa);
  ASSERT_EQ(run("choose=first simThreshold=0.9 minKeep=5;", mergeTaxaCommand), 0) << captured().lastMessage;
  EXPECT_EQ(deleted(), std::vector<uint32_t>{2});
  EXPECT_TRUE(printedHas("\nDeleting redundant and similar taxa:\n"));
  EXPECT_TRUE(printedHas("Similarity threshold = 0.9\n"));
  EXPECT_TRUE(printedHas("\n1 similar taxa deleted:\n"));
  EXPECT_TRUE(printedHas("\nLimit of 5 retained taxa reached\n"));
}

TEST_F(MergeTaxaTest, NoPairReachesTheThreshold) {
  read(kSixTaxa);
  ASSERT_EQ(run("choose=first simThreshold=0.95 minKeep=3;", mergeTaxaCommand), 0);
  EXPECT_TRUE(printedHas("\nNo additional taxon pairs meeting the similarity threshold of 0.95 were found\n"));
  EXPECT_TRUE(deleted().empty());
}

TEST_F(MergeTaxaTest, SimilarityIsTheWeightOfAgreeingCharacters) {
  read(kSixTaxa);
  TaxonAgreement agreement;
  ASSERT_EQ(compareActiveTaxa(ds(), true, &agreement), 0);
  EXPECT_EQ(agreement.disagree[TaxonAgreement::index(1, 0)], 1);
  EXPECT_DOUBLE_EQ(agreement.similarity[TaxonAgreement::index(1, 0)], 0.9);
  EXPECT_DOUBLE_EQ(agreement.similarity[TaxonAgreement::index(5, 2)], 0.0);
  // Weight 0 leaves a character out; excluded characters too.
  ds()->weights[9].weight = 0;
  ASSERT_EQ(compareActiveTaxa(ds(), true, &agreement), 0);
  EXPECT_EQ(agreement.disagree[TaxonAgreement::index(1, 0)], 0);
  EXPECT_DOUBLE_EQ(agreement.similarity[TaxonAgreement::index(2, 0)], 4.0 / 9.0);
}

TEST_F(MergeTaxaTest, TheSameSeedMakesTheSameRandomChoices) {
  const char *matrix = "dimensions ntax=4 nchar=2; format datatype=dna;\nmatrix\n"
                       "t1 AC\nt2 AC\nt3 AC\nt4 AC\n;\nend;\n";
  std::vector<std::vector<uint32_t>> results;
  for (int run_ = 0; run_ < 2; run_++) {
    read(matrix);
    ASSERT_EQ(run("choose=random seed=12345;", mergeTaxaCommand), 0);
    results.push_back(deleted());
    TearDown();
    SetUp();
  }
  EXPECT_EQ(results[0].size(), 3u);
  EXPECT_EQ(results[0], results[1]);
}

} // namespace
