// The QMC runner with a stand-in for QMC (tests/support/outside_programs/qmc), which shows the
// quartet file it is given and its working directory, and writes a caterpillar tree of the
// taxa numbers it saw: the tree comes back into the caller's tree over the active taxa, the
// temporary directory is gone afterwards, and a failing or missing program is an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "data/data_block_fixture.h"
#include "data/taxon_status.h"
#include "search/qmc_runner.h"
#include "support/outside_program_stand_ins.h"
#include "trees/tree.h"

namespace {

using testing_support::captured;
using testing_support::outsideProgramStandIn;

// ab|cd weighs 1 when a and b are the two smallest of the four, else 0.
double pairOfSmallest(const void *, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a < c && a < d && b < c && b < d ? 1.0 : 0.0;
}

class QmcRunnerTest : public testing_support::DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    // All-digit names: the tree QMC writes (taxa numbered from 1) must not be read as names.
    read("dimensions ntax=5 nchar=2; format datatype=dna; matrix 5 AC 4 AC 3 AG 2 GG 1 TT; end;");
  }
  QmcQuartets quartets() const {
    QmcQuartets q;
    q.taxonCount = ds()->activeTaxonCount;
    q.weight = pairOfSmallest;
    return q;
  }
  // The directory the stand-in reported.
  std::string reportedDirectory() const {
    const std::string marker = "qmc stand-in directory: ";
    size_t at = captured().printed.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return captured().printed.substr(at, captured().printed.find('\n', at) - at);
  }
};

TEST_F(QmcRunnerTest, TreeOfTheActiveTaxaComesBackAndTheDirectoryGoes) {
  const std::string command = outsideProgramStandIn("qmc");
  QmcSettings settings;
  settings.command = command.c_str();
  Tree *tree = newTree(5, 0, true);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(runQmcProgram(quartets(), settings, ds(), tree), 0) << captured().printed << captured().lastMessage;
  const std::string &out = captured().printed;
  EXPECT_NE(out.find("\n| QMC output follows:\n"), std::string::npos);
  EXPECT_NE(out.find("qmc stand-in: qrtt=vokrdata.txt otre=qmctree.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n1,2|3,4\n1,2|3,5\n1,2|4,5\n1,3|4,5\n2,3|4,5\n"), std::string::npos) << out;
  const std::string directory = reportedDirectory();
  EXPECT_EQ(directory.rfind("/tmp/vokr.", 0), 0u) << out;
  EXPECT_FALSE(std::filesystem::exists(directory));
  // (1,(2,(3,(4,5)))): the fourth and fifth taxa of the data set are a cherry, the first two
  // are not (numbers name the taxa by position, not the names that are digits).
  EXPECT_EQ(tree->tips[3].parent, tree->tips[4].parent);
  EXPECT_EQ(countTips(tree), 5u);
  EXPECT_FALSE(tree->flags & kTreeRooted);
  freeTree(tree, true);
}

TEST_F(QmcRunnerTest, WeightedQuartetsAndFailures) {
  const std::string command = outsideProgramStandIn("qmc");
  QmcSettings settings;
  settings.command = command.c_str();
  settings.showOutput = false;
  QmcQuartets weighted = quartets();
  weighted.weighted = true;
  Tree *tree = newTree(5, 0, true);
  ASSERT_NE(tree, nullptr);
  // The stand-in refuses quartets without ":weight" under weights=on, and the reverse.
  EXPECT_EQ(runQmcProgram(weighted, settings, ds(), tree), 0) << captured().printed;
  EXPECT_EQ(captured().printed.find("1,2|3,4:1.0000000000"), std::string::npos);  // not echoed

  captured() = {};
  const std::string failing = outsideProgramStandIn("failing_program");
  settings.command = failing.c_str();
  EXPECT_EQ(runQmcProgram(weighted, settings, ds(), tree), 1);
  EXPECT_NE(captured().printed.find("\nQMC search failed, return code = 3\n"), std::string::npos) << captured().printed;

  settings.command = "no_such_qmc_program";
  EXPECT_EQ(runQmcProgram(weighted, settings, ds(), tree), 1);
  EXPECT_NE(captured().lastMessage.find("'qmcExec' option of the 'qSearch' command"), std::string::npos);
  freeTree(tree, true);
}

} // namespace
