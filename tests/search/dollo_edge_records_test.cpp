// Dollo branch records: the length of a tree with a taxon joined to a branch, by one connection
// to the branch's record, against the engine's insertion length (the records recomputed along
// the path to the root), on random rooted trees of random data with missing and polymorphic
// cells, both directions, weights and an ancestor holding some of the states.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/random_generators.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "search_test_support.h"
#include "support/parsimony_fixture.h"
#include "search/dollo_edge_records.h"
#include "search/parsimony_swapper.h"
#include "support/interp_test_support.h"

using testing_support::CapturedOutput;

namespace {

class DolloEdgeRecordsTest : public testing_support::ParsimonyFixture {
 protected:
  void TearDown() override {
    testing_support::runCommands("", "begin vokr; assume ancStates=standard; pset msTaxa=uncertain; end;");
    testing_support::ParsimonyFixture::TearDown();
  }
  CapturedOutput output;
};

TEST_F(DolloEdgeRecordsTest, InsertionsMatchThePathRecomputation) {
  std::mt19937 rng(11);
  const uint32_t ntax = 9, nchar = 40;
  for (int round = 0; round < 4; round++) {
    std::string matrix;
    for (uint32_t t = 0; t < ntax; t++) {
      matrix += "t" + std::to_string(t) + " ";
      for (uint32_t c = 0; c < nchar; c++) {
        const uint32_t r = rng() % 20;
        matrix += r == 0 ? "?" : r == 1 ? "(0 1)" : r == 2 ? "(1 2)" : std::string(1, static_cast<char>('0' + rng() % 3));
      }
      matrix += "\n";
    }
    std::string ancestor;
    for (uint32_t c = 0; c < nchar; c++) ancestor += std::to_string(rng() % 4 == 0 ? rng() % 3 : 0) + " ";
    const std::string text = "#nexus\nbegin data; dimensions ntax=" + std::to_string(ntax) +
                             " nchar=" + std::to_string(nchar) + "; format symbols=\"012\";\nmatrix\n" + matrix +
                             ";\nend;\nbegin vokr;\nset warnReset=no;\npset msTaxa=polymorph;\nctype Dollo.up: 1-20;\n"
                             "ctype Dollo.dn: 21-40;\nwts 2: 1-40\\3;\nancStates *anc (vector) = " + ancestor +
                             ";\nend;\n";
    SCOPED_TRACE(text);
    ASSERT_EQ(testing_support::runCommands("", text), 0) << testing_support::captured().lastMessage;
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    ParsimonyData *pd = getParsimonyData(getActiveDataSet());
    ASSERT_NE(pd, nullptr);
    SwapEngine e;
    ASSERT_TRUE(initSwapEngine(e, selectFitchKernels(), pd->layout, pd->tips.data(), ntax, pd->lengthOffset));
    DolloEdgeRecords records;
    ASSERT_TRUE(prepareDolloEdgeRecords(e, records));
    RandomGenerator random{};
    seedRandomGenerator(&random, seedFromInteger(static_cast<uint64_t>(round) + 5), 0);
    for (uint32_t u = 0; u < ntax; u++) {
      std::vector<uint32_t> order;
      for (uint32_t t = 0; t < ntax; t++)
        if (t != u) order.push_back(t);
      buildRandomSwapTree(e, order, &random);
      buildDolloEdgeRecords(e, records);
      for (int32_t y : e.order) EXPECT_DOUBLE_EQ(dolloEdgeInsertionLength(e, records, u, y), insertionLength(e, u, y)) << u << " at " << y;
    }
    TearDown();
    SetUp();
  }
}

// Other classes on the records (irreversible or stepmatrix characters) leave the branch
// records out.
TEST_F(DolloEdgeRecordsTest, OtherClassesAreLeftToThePath) {
  ASSERT_EQ(testing_support::runCommands("", "#nexus\nbegin data; dimensions ntax=5 nchar=3; format symbols=\"01\";\n"
                                             "matrix\nA 000\nB 110\nC 101\nD 011\nE 111\n;\nend;\nbegin vokr;\n"
                                             "set warnReset=no;\nctype Dollo: 1-2;\nctype irrev: 3;\nend;\n"),
            0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  ParsimonyData *pd = getParsimonyData(getActiveDataSet());
  SwapEngine e;
  ASSERT_TRUE(initSwapEngine(e, selectFitchKernels(), pd->layout, pd->tips.data(), 5, pd->lengthOffset));
  DolloEdgeRecords records;
  EXPECT_FALSE(prepareDolloEdgeRecords(e, records));
}

} // namespace
