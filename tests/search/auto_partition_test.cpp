// autoPartition on the codon positions of zakonEtAl2006.11tax.nex: the scheme and the block
// models of IQ-TREE's greedy merging, the installed model partition, the settings left alone
// with lset=no, and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/likelihood_settings.h"
#include "likelihood/model.h"
#include "likelihood/partition_selection.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"
#include "zakon_likelihood_fixture.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

const char *kCodonPartitionSetUp =
    "#NEXUS\nbegin trees;\n"
    "  tree best = [&U] (ClownNa6,MorNa6,(((((((eelNa6,PinniNa6),SterNa6),AptNa6),catNa6),NewZebra),"
    "(puffNa6,tetra)),AraNa6));\n"
    "end;\n"
    "charpartition codons = first: 1-2178\\3, second: 2-2178\\3, third: 3-2178\\3;\n"
    "charpartition halves = early: 1-1089\\3 2-1089\\3, late: 1090-2178\\3 1091-2178\\3, third: 3-2178\\3;\n"
    "lset precision=double;\n";

class AutoPartitionTest : public testing_support::ZakonLikelihoodFixture {
 protected:
  AutoPartitionTest() : ZakonLikelihoodFixture(kCodonPartitionSetUp) {}
  // The rows of the last best-scheme table: "block model" per block.
  static std::string bestScheme(const std::string &text) {
    const size_t at = text.rfind("Best scheme found for");
    if (at == std::string::npos) return "";
    std::string out;
    size_t line = text.find('\n', text.find("-----", at));
    while (line != std::string::npos) {
      const size_t end = text.find('\n', line + 1);
      const std::string row = text.substr(line + 1, end - line - 1);
      if (row.find("Total") != std::string::npos || row.empty()) break;
      char model[32] = {};
      int block = 0;
      char ids[64] = {};
      double a, b;
      int k;
      if (std::sscanf(row.c_str(), "%d %31s %lf %d %lf %63[^\n]", &block, model, &a, &k, &b, ids) == 6)
        out += std::to_string(block) + ":" + model + ":" + ids + ";";
      line = end;
    }
    return out;
  }
};

// IQ-TREE 2.0.7, -spp (a rate per partition, branch lengths shared) -m TESTMERGEONLY -mset
// JC,F81,K2P,HKY,SYM,GTR -te tree -keep-ident, by BIC. The three codon positions stay apart,
// with HKY+F+G4, GTR+F+G4 and GTR+F+G4 (its final -lnL, 13326.176, comes from a joint fit of
// the branch lengths, which here stay as the GTR+I+G fit to all the data made them). The first
// and second positions of the two halves of the gene are joined, GTR+F+G4, the third positions
// GTR+F+G4.
TEST_F(AutoPartitionTest, TheSchemeOfModelFindersGreedyMerging) {
  const struct {
    const char *partition, *scheme;
  } cases[] = {{"codons", "1:HKY+G:1;2:GTR+G:2;3:GTR+G:3;"}, {"halves", "4:GTR+G:1 2;3:GTR+G:3;"}};
  for (const auto &c : cases) {
    ASSERT_EQ(testing_support::runCommands("", "lset mpartition=none;"), 0);
    ASSERT_EQ(testing_support::runCommands(
                  "", std::string("autoPartition partition=") + c.partition + " modelset=j3 stateFreq=empirical;"),
              0);
    EXPECT_EQ(bestScheme(captured().printed), c.scheme) << c.partition;
  }
  // Blocks are numbered by their rows, in the order the greedy search met them: subsets 1, 2 and
  // 3 alone are rows 1 to 3, subsets 1 and 2 together row 4.
  // Installed: the model partition of the last scheme's two blocks, each with its named model.
  const LikelihoodSettings settings = likelihoodSettingsFromOptions();
  EXPECT_EQ(settings.modelPartition, "autopart");
  NamedSet *set = findModelPartitionSet(settings);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(getNamedSetSubsetCount(set), 2u);
  EXPECT_EQ(getSubsetName(getSetPartition(set), 0), "block4");
  // The named models block1 to block3 of the first scheme (beside the default); the second
  // added block4 and redefined block3.
  EXPECT_EQ(getNamedModelCount(), 5);
  // Every grouping gives the same best scheme; the five schemes of three subsets are tried. Here
  // a block's row is its set of subsets as bits: subset 3 alone is row 4.
  ASSERT_EQ(testing_support::runCommands("", "lset mpartition=none;"), 0);
  ASSERT_EQ(testing_support::runCommands(
                "", "autoPartition partition=codons method=allSchemes modelset=j3 stateFreq=empirical lset=no "
                    "showSchemes;"),
            0);
  EXPECT_EQ(bestScheme(captured().printed), "1:HKY+G:1;2:GTR+G:2;4:GTR+G:3;");
  EXPECT_NE(captured().printed.find("    5 "), std::string::npos);
}

TEST_F(AutoPartitionTest, SettingsStayAsTheyWereWithoutLset) {
  ASSERT_EQ(testing_support::runCommands("", "lset nst=2 tratio=4 rates=gamma shape=0.3;"), 0);
  const LikelihoodSettings before = likelihoodSettingsFromOptions();
  const int models = getNamedModelCount();
  ASSERT_EQ(testing_support::runCommands(
                "", "autoPartition partition=codons modelset=GTR invarSites=no IplusG=no equalRates=no lset=no;"),
            0);
  EXPECT_TRUE(likelihoodSettingsFromOptions() == before);
  EXPECT_EQ(getNamedModelCount(), models);
}

// Stopped by the user part way: no model partition is installed and the characters are
// included as they were.
TEST_F(AutoPartitionTest, AnInterruptedRunLeavesTheSettingsAndCharacters) {
  ASSERT_EQ(testing_support::runCommands("", "exclude 1-10;"), 0);
  const LikelihoodSettings before = likelihoodSettingsFromOptions();
  EXPECT_NE(testing_support::runCommandsUnderInterrupts("autoPartition partition=codons modelset=j3;"), 0);
  EXPECT_TRUE(likelihoodSettingsFromOptions() == before);
  const DataSet *ds = getActiveDataSet();
  for (uint32_t c = 0; c < ds->charCount; ++c) ASSERT_EQ((ds->charStatus[c] & kCharExcluded) != 0, c < 10) << c;
}

TEST_F(AutoPartitionTest, Refusals) {
  EXPECT_NE(testing_support::runCommands("", "autoPartition;"), 0);
  EXPECT_NE(captured().lastMessage.find("You must specify a previously defined character partition"),
            std::string::npos);
  // Nine subsets: every grouping (21147 schemes, 511 blocks) is refused; the greedy search is not.
  ASSERT_EQ(testing_support::runCommands("", "charpartition nine = a:1-242, b:243-484, c:485-726, d:727-968, "
                                             "e:969-1210, f:1211-1452, g:1453-1694, h:1695-1936, i:1937-2178;"),
            0);
  EXPECT_NE(testing_support::runCommands("", "autoPartition partition=nine method=allSchemes;"), 0);
  EXPECT_NE(captured().lastMessage.find("at most 8 subsets"), std::string::npos) << captured().lastMessage;
  EXPECT_EQ(bellNumber(9), 21147.0);
  EXPECT_EQ(bellNumber(4), 15.0);
  // 65 subsets: more than a block's word holds (the 65th subset was taken for the first),
  // refused before the candidates are looked at.
  std::string many = "charpartition many = ";
  for (int i = 1; i <= 64; ++i) many += "s" + std::to_string(i) + ": " + std::to_string(i) + ", ";
  ASSERT_EQ(testing_support::runCommands("", many + "s65: 65-2178;"), 0);
  EXPECT_NE(testing_support::runCommands(
                "", "autoPartition partition=many equalRates=no invarSites=no gammaRates=no IplusG=no;"),
            0);
  EXPECT_NE(captured().lastMessage.find("at most 64 subsets; partition 'many' has 65"), std::string::npos)
      << captured().lastMessage;
}

// A subset without constant characters (its likelihoods conditioned on variability) cannot
// take the branch-length model or a candidate with invariable sites: refused before anything
// is fitted, naming the subset, rather than stopping at that block with a hint at pinvar.
TEST_F(AutoPartitionTest, ASubsetWithoutConstantCharactersIsRefusedUpFront) {
  ASSERT_EQ(testing_support::runCommands("", "charpartition varied = changing: 3-4 8-15, rest: 1-2 5-7 16-2178;"), 0);
  for (const char *options : {"modSel=late modelset=GTR", "modelset=GTR equalRates=no gammaRates=no IplusG=no"}) {
    EXPECT_NE(testing_support::runCommands("", std::string("autoPartition partition=varied lset=no ") + options + ";"),
              0)
        << options;
    EXPECT_NE(captured().lastMessage.find("Subset 'changing' of partition 'varied' has no constant characters"),
              std::string::npos)
        << captured().lastMessage;
  }
  // Without such models the subset is fitted, conditioned on variability.
  EXPECT_EQ(testing_support::runCommands(
                "", "autoPartition partition=varied modSel=early modelset=GTR equalRates=no invarSites=no gammaRates "
                    "IplusG=no lset=no;"),
            0);
  EXPECT_NE(captured().printed.find("Best scheme found for BIC"), std::string::npos);
}

// The progress titles of the late model choice, and the rows that name blocks: under greedy the
// order in which the search meets them, from 1; under allSchemes the bit set of subsets.
TEST(PartitionSearchText, StepTitlesAndBlockRows) {
  const struct {
    int32_t method, criterion;
    const char *step1, *step2;
  } cases[] = {
      {kGreedySearch, kCriterionBIC, "Choosing scheme using GTR+I+G model (step 1 of 2)",
       "Choosing model for BIC (step 2 of 2)"},
      {kAllSchemes, kCriterionAICc, "Choosing scheme using GTR+I+G model (step 1 of 4)",
       "Choosing model for AICc (step 2 of 2)"},
  };
  for (const auto &c : cases) {
    PartitionSearch s;
    s.branchModelName = "GTR+I+G";
    s.method = c.method;
    s.criterion = c.criterion;
    EXPECT_EQ(partitionSearchStepTitle(s, 1), c.step1);
    EXPECT_EQ(partitionSearchStepTitle(s, 2), c.step2);
  }
  PartitionSearch greedy;
  greedy.method = kGreedySearch;
  const struct {
    uint64_t block;
    uint32_t row;
  } met[] = {{0b001, 1}, {0b010, 2}, {0b100, 3}, {0b011, 4}, {0b101, 5}, {0b001, 1}, {0b110, 6}, {0b011, 4}, {0b111, 7}};
  for (const auto &m : met) EXPECT_EQ(partitionBlockRow(greedy, m.block), m.row) << m.block;
  PartitionSearch all;
  all.method = kAllSchemes;
  EXPECT_EQ(partitionBlockRow(all, 0b011), 3u);
  EXPECT_EQ(partitionBlockRow(all, 0b101), 5u);
}

} // namespace
