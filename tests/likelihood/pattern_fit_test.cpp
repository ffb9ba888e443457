// The pattern-fit test's numbers: pooled class probabilities of a five-taxon tree under the
// Jukes-Cantor model against R phangorn, the observed classes by Fitch's algorithm, and the
// printed tables.
#include "likelihood/pattern_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "data/data_block_fixture.h"
#include "likelihood/site_patterns.h"
#include "trees/newick_trees_support.h"

namespace {

void jukesCantor(const TreeNode *node, double p[4][4], void *) {
  double e = std::exp(-4.0 * node->length / 3.0);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) p[i][j] = i == j ? 0.25 + 0.75 * e : 0.25 - 0.25 * e;
}

class PatternFitTest : public testing_support::NewickTreesTest {
 protected:
  void SetUp() override {
    useTaxa(testing_support::numberedTaxa(5));
    read({"(t1:0.1,t2:0.2,(t3:0.3,(t4:0.15,t5:0.25):0.1):0.05);"}, false);
  }
  // Returns a flat table of 16 state-set cells per step count, read as probs[steps * 16 + states].
  // The last row holds cap steps or more, so the table has cap + 1 rows.
  std::vector<double> expected(uint32_t cap) {
    std::vector<double> probs;
    const double freqs[4] = {0.25, 0.25, 0.25, 0.25};
    EXPECT_EQ(computePooledPatternProbabilities(tree(0), freqs, cap, jukesCantor, nullptr, probs), 0);
    return probs;
  }
  // A pattern set of the given columns (one letter of ACGT per taxon), weight 1 each.
  static PatternSet *patternsOf(const std::vector<std::string> &columns) {
    PatternSet *set = createPatternSet(nullptr, 5, 4, static_cast<uint32_t>(columns.size()), false, false);
    for (const std::string &column : columns) {
      uint8_t row[5];
      // The position in "ACGT" is the state code, A = 0 to T = 3. A letter outside it would make
      // find return npos, which the cast turns into 255.
      for (int t = 0; t < 5; t++) row[t] = static_cast<uint8_t>(std::string("ACGT").find(column[t]));
      set->patterns[set->patternCount++] = createSitePattern(row, 5, nullptr);
    }
    // Runs once every column is in the set. The caller owns the result and releases it with
    // freePatternSet.
    finishPatternSet(set, nullptr, false);
    return set;
  }
};

// One class of patterns: its step count and the set of states occurring among the tips, as a bit
// mask with A = 1, C = 2, G = 4 and T = 8. So 12 is {G, T}. It is not the Fitch set at a node:
// AAAAC counts as {A, C}.
struct ClassProbability {
  uint32_t steps, states;
  double p;
};

// R phangorn 2.11.1: tr <- read.tree(text = "(t1:0.1,t2:0.2,(t3:0.3,(t4:0.15,t5:0.25):0.1):0.05);");
// all 1024 patterns of five taxa as phyDat d; h <- exp(pml(tr, d)$siteLik);
// s <- fitch(tr, d, site = "site"); tapply(h, list(pmin(s, K), stateSet), sum) for K = 4 and 2.
constexpr ClassProbability kUncapped[] = {
    {0, 1, 0.082593124774}, {0, 8, 0.082593124774}, {1, 3, 0.071401184167}, {1, 12, 0.071401184167},
    {2, 3, 0.008732696039}, {2, 7, 0.039148852449}, {2, 14, 0.039148852449}, {3, 7, 0.004497372376},
    {3, 15, 0.014239320369},
};
// Row 2 adds the uncapped rows from 2 up. A three-state set such as 13 has 0.039148852 +
// 0.004497372 = 0.043646225; by the model's symmetry, sets of equal size share their values.
constexpr ClassProbability kCappedAtTwo[] = {
    {1, 6, 0.071401184167}, {2, 5, 0.008732696039}, {2, 13, 0.043646224824}, {2, 15, 0.014239320369},
};

TEST_F(PatternFitTest, PooledProbabilitiesMatchPhangornAndSumToOne) {
  std::vector<double> probs = expected(4);
  ASSERT_EQ(probs.size(), 5u * 16);
  for (const ClassProbability &c : kUncapped)
    EXPECT_NEAR(probs[c.steps * 16 + c.states], c.p, 1e-11) << c.steps << " " << c.states;
  // Covers the classes absent from the table too: 4 constant, 6 two-state, 4 three-state and 1
  // four-state set add up to 1.
  EXPECT_NEAR(std::accumulate(probs.begin(), probs.end(), 0.0), 1.0, 1e-12);
  // Five taxa and four states never need four steps.
  for (uint32_t u = 0; u < 16; u++) EXPECT_EQ(probs[4 * 16 + u], 0.0);
}

TEST_F(PatternFitTest, CappedRowPoolsEveryStepCountFromTheCapOn) {
  EXPECT_EQ(getPooledStepCap(5, 2), 2u);
  // A request of 0 gives the largest cap, taxa - 1 = 4, and a larger request is cut to it.
  EXPECT_EQ(getPooledStepCap(5, 0), 4u);
  EXPECT_EQ(getPooledStepCap(5, 7), 4u);
  std::vector<double> probs = expected(2);
  ASSERT_EQ(probs.size(), 3u * 16);
  for (const ClassProbability &c : kCappedAtTwo)
    EXPECT_NEAR(probs[c.steps * 16 + c.states], c.p, 1e-11) << c.steps << " " << c.states;
}

TEST_F(PatternFitTest, ObservedClassesCountFitchStepsAndStateSets) {
  PatternSet *set = patternsOf({"AAAAA", "AACCC", "ACGTA", "CCCCC", "AAAAC"});
  std::vector<double> obs;
  // The return value is the total pattern weight, which the table printer takes to scale
  // probabilities to expected counts.
  EXPECT_DOUBLE_EQ(tallyObservedPooledFrequencies(tree(0), set, 2, obs), 5.0);
  EXPECT_DOUBLE_EQ(obs[0 * 16 + 1], 1.0);  // AAAAA
  EXPECT_DOUBLE_EQ(obs[0 * 16 + 2], 1.0);  // CCCCC
  EXPECT_DOUBLE_EQ(obs[1 * 16 + 3], 2.0);  // AACCC and AAAAC: one step, {A, C}
  EXPECT_DOUBLE_EQ(obs[2 * 16 + 15], 1.0);  // ACGTA: three steps, pooled in the last row
  freePatternSet(set);
}

TEST_F(PatternFitTest, PooledTableLabelsThePooledRowAndPrintsStateSetsBySymbol) {
  std::vector<double> probs = expected(2);
  PatternSet *set = patternsOf({"AAAAA", "AACCC"});
  std::vector<double> obs;
  double w = tallyObservedPooledFrequencies(tree(0), set, 2, obs);
  testing_support::CapturedOutput output;
  printPooledPatternTable(probs, obs, w, 2, 5, "ACGT");
  const std::string &printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("\n parsimony  included       pattern      observed      expected    cumulative\n"),
            std::string::npos);
  // Expected count: 0.08259312 x 2 patterns = 0.165. The C row below has the same value but no
  // step label, as only the first row of a step count carries one.
  EXPECT_NE(printed.find("         0      A       0.08259312         1.000         0.165"), std::string::npos);
  EXPECT_NE(printed.find("\n                 C      0.08259312         0.000         0.165"), std::string::npos);
  // With a cap of 2 the last row holds two steps or more, hence the label >1.
  EXPECT_NE(printed.find("        >1      AC    "), std::string::npos);
  EXPECT_NE(printed.find("    1.00000000\n"), std::string::npos);
  EXPECT_NE(printed.find("     Total         -    1.00000000         2.000         2.000    1.00000000\n"),
            std::string::npos);
  freePatternSet(set);
}

class PatternFitRequestTest : public testing_support::DataBlockFixture {
 protected:
  // Reads the rows (taxon and four bases each), runs the test and returns its error.
  std::string refusal(const std::vector<std::string> &rows, const std::vector<uint32_t> &trees, bool pool) {
    std::string matrix;
    for (const std::string &row : rows) matrix += row + "\n";
    read("dimensions ntax=" + std::to_string(rows.size()) + " nchar=4; format datatype=dna missing=? gap=-; "
         "matrix\n" + matrix + "; end;");
    // Cleared after reading, so that the message returned comes from the check and not from the
    // data block.
    testing_support::captured() = {};
    EXPECT_EQ(checkPatternFitTest(pool, static_cast<uint32_t>(trees.size())), 1);
    return testing_support::captured().lastMessage;
  }
};

TEST_F(PatternFitRequestTest, RefusesWhatTheTestCannotHandle) {
  // Five taxa have 4^5 = 1024 possible patterns, against 256 for four.
  EXPECT_EQ(refusal({"t1 ACGT", "t2 ACGT", "t3 ACGT", "t4 ACGT", "t5 ACGT"}, {1}, false),
            "Pooling is required unless exactly there are exactly four (non-deleted) taxa.\tOtherwise, the number "
            "of possible site patterns becomes too large.");
  // Four taxa pass the pooling rule, so the empty tree list is what gets refused.
  EXPECT_EQ(refusal({"t1 ACGT", "t2 ACGT", "t3 ACGT", "t4 ACGT"}, {}, false),
            "At least one tree must be available for pattern-fit test.");
  // Pooling is on and a tree is given, which leaves the single ? of t2 as the reason.
  EXPECT_EQ(refusal({"t1 ACGT", "t2 AC?T", "t3 ACGT", "t4 ACGT"}, {1}, true),
            "Pattern-fit test is not allowed when missing data and/or ambiguities are present.\tYou can use the "
            "predefined 'missAmbig' character-set to exclude these characters.");
}

TEST(FourTaxonPatternTableTest, RowsInPatternOrderWithTheDataWeightsAndRoundedTotals) {
  PatternSet *data = createPatternSet(nullptr, 4, 4, 2, false, false);
  const uint8_t rows[2][4] = {{0, 0, 0, 0}, {0, 1, 2, 3}};
  for (const auto &row : rows) {
    SitePattern *p = createSitePattern(row, 4, nullptr);
    // The address comparison works only because the loop binds row by reference; with a copy, both
    // patterns would get 1.5.
    p->weight = &row == &rows[0] ? 3.0 : 1.5;
    data->patterns[data->patternCount++] = p;
  }
  finishPatternSet(data, nullptr, false);
  // One equal probability for each of the 4^4 patterns, so each expected count is 4.5 / 256 =
  // 0.0176, printed as 0.018.
  std::vector<double> h(256, 1.0 / 256);
  testing_support::CapturedOutput output;
  printFourTaxonPatternTable(h.data(), data, 4.5);
  const std::string &printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("\nProbabilities of all possible patterns:\n\n"), std::string::npos);
  EXPECT_NE(printed.find("     1    AAAA     0.003906            3            0.018\n"), std::string::npos);
  // The row number reads the states as base-4 digits, first taxon highest, plus 1: ACGT is 0 x 64
  // + 1 x 16 + 2 x 4 + 3 = 27, so row 28.
  EXPECT_NE(printed.find("    28    ACGT     0.003906          1.5            0.018\n"), std::string::npos);
  EXPECT_NE(printed.find("   256    TTTT     0.003906            0            0.018\n"), std::string::npos);
  // The expected total is printed as a whole number, 4.5 becoming 5.000, while the observed total
  // stays 4.5.
  EXPECT_NE(printed.find("                   1.000000          4.5            5.000\n"), std::string::npos);
  freePatternSet(data);
}

} // namespace
