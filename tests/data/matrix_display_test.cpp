// Tests of the matrix display pieces that need no matrix: the status rows above a column
// block and the message for a data set whose characters are all excluded.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/analysis_services.h"
#include "data/data_options.h"
#include "support/interp_test_support.h"
#include "core/console_writer.h"
#include "core/output_file.h"
#include "data/named_sets.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "lang/option_registry.h"
#include "data/data_set.h"
#include "data/matrix_display.h"

using testing_support::CapturedOutput;
using testing_support::captured;

namespace {

struct StatusFixture {
  StatusFixture(std::vector<uint32_t> status) {
    ds = new DataSet;
    ds->charCount = static_cast<uint32_t>(status.size());
    ds->charStatus = std::move(status);
    previous = setActiveDataSet(ds);
  }
  ~StatusFixture() {
    setActiveDataSet(previous);
    delete ds;
  }
  DataSet *ds;
  DataSet *previous;
};

} // namespace

TEST(MatrixDisplay, StatusRowMarksTheListedCharactersWithTheBit) {
  StatusFixture fixture({0x2, 0x802, 0x2, 0x402, 0x802, 0x2});
  const uint32_t shown[] = {0, 1, 2, 4, 5};  // character 4 is hidden
  CapturedOutput out;
  printStatusRow(fixture.ds, 0x800, 5, 12, "Constant:", shown);
  printStatusRow(fixture.ds, 0x400, 5, 12, "Excluded:", shown);
  EXPECT_EQ(captured().printed,
            " Constant:   * *\n"
            " Excluded:\n");
}

TEST(MatrixDisplay, NothingIncludedPrintsOnlyTheNote) {
  StatusFixture fixture({0x402, 0x402, 0x2402});
  CapturedOutput out;
  EXPECT_EQ(showDataMatrix(1, false), 0);
  EXPECT_EQ(captured().printed, "\nNo characters are currently included.\n");
}

namespace {

// A matrix read from a DATA block, with two internal nodes whose state sets the test hands
// to the display in place of a parsimony reconstruction.
class NodeModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
    saved_ = setActiveDataSet(newDataSet());
    CapturedOutput quiet;
    testing_support::MemoryInput input(
        "dimensions ntax=3 nchar=4;\nformat datatype=standard symbols=\"012\" missing=?;\n"
        "matrix\nA 0101\nB 0(12)10\nC 1000\n;\nend;\n");
    setDataSetStorage(getActiveDataSet(), 0);
    ASSERT_EQ(readDataBlock(kBlockData, getActiveDataSet(), nullptr), 0) << captured().lastMessage;
    ASSERT_EQ(initDataFlags(getActiveDataSet()), 0);  // the state symbols of each character
    setOutputWidth(80);
    setAnalysisServices(&services_);
  }
  void TearDown() override {
    setAnalysisServices(nullptr);
    releaseNamedSets(false);
    DataSet *ds = setActiveDataSet(saved_);
    freeMatrixStorage(ds, true);
    resetOptionSet(0, true);
  }
  // Over each character's own symbols (character 2 has "012"): node 4 has the first state
  // everywhere; node 5 the second, but states 1 and 2 (possibly all three) at character 2.
  static uint64_t stateSet(const DataSet *, uint32_t node, uint32_t c, bool possible) {
    if (node == 4) return 1;
    if (c == 1) return possible ? 0x7 : 0x6;
    return 2;
  }
  static constexpr uint32_t nodes_[2] = {4, 5};
  static inline const NodeStateSource source_{2, nodes_, stateSet, nullptr};
  // The analysis in force reconstructed the states above.
  struct Reconstructed : AnalysisServices {
    const NodeStateSource *reconstructedStates(const DataSet *) const override { return &source_; }
  } services_;
  DataSet *saved_ = nullptr;
};

} // namespace

TEST_F(NodeModesTest, NodeRowsFollowTheTaxaAndShowSetsDownwards) {
  CapturedOutput out;
  ASSERT_EQ(showDataMatrix(3, false), 0);
  const std::string &text = captured().printed;
  EXPECT_NE(text.find("Data matrix and reconstructed states for internal nodes:"), std::string::npos) << text;
  EXPECT_NE(text.find("Taxon/Node  1234\n"), std::string::npos) << text;
  EXPECT_NE(text.find("B           0110\n"), std::string::npos) << text;
  EXPECT_NE(text.find("B           0110\n             2\nC"), std::string::npos) << text;
  EXPECT_NE(text.find("4           0000\n5           1111\n             2\n"), std::string::npos) << text;
}

// Labels narrower than the status rows' ("Taxon", "A") still leave those rows readable: the
// first character column moves past "Constant:".
TEST_F(NodeModesTest, StatusRowsKeepTheirLabelsBesideNarrowTaxonLabels) {
  dataOptions.cmCstatus = 1;
  CapturedOutput out;
  ASSERT_EQ(showDataMatrix(1, false), 0);
  EXPECT_NE(captured().printed.find("    Uninf:****\n"
                                    "--------------\n"
                                    "A         0101\n"),
            std::string::npos)
      << captured().printed;
}

TEST_F(NodeModesTest, PossibleAssignmentsOfAllStatesShowAsMissing) {
  CapturedOutput out;
  ASSERT_EQ(showDataMatrix(4, false), 0);
  const std::string &text = captured().printed;
  EXPECT_NE(text.find("Possible character-state assignments to internal nodes:"), std::string::npos) << text;
  EXPECT_NE(text.find("Node  1234\n"), std::string::npos) << text;
  EXPECT_NE(text.find("4     0000\n5     1?11\n"), std::string::npos) << text;
}

TEST_F(NodeModesTest, AncestralSequencesGoToTheOutputFile) {
  struct Case {
    uint8_t interleaved;
    int32_t perLine;
    const char *expected;
  } cases[] = {
      {0, 0, "Reconstructed ancestral states for tree 1\nNode_4  0000\nNode_5  1?11\n"},
      {0, 3, "Reconstructed ancestral states for tree 1\nNode_4  000\n        0\nNode_5  1?1\n        1\n"},
      {1, 3, "Reconstructed ancestral states for tree 1\nNode_4  000\nNode_5  1?1\n\nNode_4  0\nNode_5  1\n"},
  };
  for (const Case &c : cases) {
    std::string path = testing::TempDir() + "vokr_anc_seq_" + std::to_string(::getpid()) + ".txt";
    std::remove(path.c_str());
    OutputFileWriter *writer = openOutputFileWriter(path.c_str(), 1, 0);
    ASSERT_TRUE(writer);
    OutputFileWriter *previous = setCurrentOutputWriter(writer);
    dataOptions.ancSeqInterleaved = c.interleaved;
    dataOptions.ancSeqCharsPerLine = c.perLine;
    dataOptions.showAmbigs = 0;
    CapturedOutput out;
    EXPECT_EQ(writeAncestralSequences(getActiveDataSet(), 1), 0);
    setCurrentOutputWriter(previous);
    closeOutputFileWriter(writer);
    std::FILE *f = std::fopen(path.c_str(), "r");
    ASSERT_TRUE(f);
    char buffer[512] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_EQ(std::string(buffer, n), c.expected);
    // The set {1,2} of character 2 has no EQUATE symbol.
    EXPECT_NE(captured().printed.find("have been converted to '?'"), std::string::npos);
  }
}
