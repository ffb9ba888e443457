// The status lines of the searches: replicate labels with and without sub-replicates, and the
// columns of a line under each of the four headers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "lang/option_registry.h"
#include "parsimony/parsimony_scores.h"
#include "search/criterion.h"
#include "search/search_status.h"
#include "support/interp_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

TEST(SearchStatusTest, ReplicateLabelsNumberReplicatesAndLetterTheirSubreplicates) {
  struct Case {
    uint32_t counter, total, multiplier;
    const char *label;
  } cases[] = {
      {0, 10, 1, "1"},   {9, 10, 1, "10"},
      {12, 10, 1, "10"},  // clipped to the last replicate
      {5, 30, 3, "2c"},   // the sixth sub-replicate of a partition of three subsets
      {0, 4, 2, "1a"},   {3, 4, 2, "2b"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(formatReplicateLabel(c.counter, c.total, c.multiplier), c.label) << c.counter << "/" << c.multiplier;
}

class SearchStatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetOptionSet(0, true);
    setCriterion(kParsimonyCriterion, true);
  }
  void TearDown() override { resetOptionSet(0, true); }
  CapturedOutput output;
};

// The line's columns line up under each header: the replicate label, the addition replicate,
// the taxa, the rearrangements, the trees saved and to swap, the best lengths.
TEST_F(SearchStatusLineTest, EachHeaderHasItsColumns) {
  SearchStatusLine line;
  line.startWall = static_cast<int64_t>(std::time(nullptr));
  line.addSeqRep = 3;
  line.taxaShown = 9;
  line.rearrangements = 156;
  line.saved = 1;
  line.toSwap = 0;
  line.repBest = 1315;
  line.overallBest = 1310;
  const std::string label = "2c";
  struct Case {
    bool randomReps, replicated;
    const char *header, *tail;
  } cases[] = {
      {false, false, "       time  added      tried      saved   to swap        tree(s)\n",
       "      9        156          1         0           1315\n"},
      {false, true, "       time    Rep  added      tried      saved   to swap        tree(s)\n",
       "     2c      9        156          1         0           1315\n"},
      {true, false, "       time    rep  added      tried      saved   to swap       this rep        overall\n",
       "      3      9        156          1         0           1315           1310\n"},
      {true, true, "       time    Rep    rep  added      tried     saved   to swap      this rep      overall\n",
       "     2c      3      9        156         1         0          1315         1310\n"},
  };
  for (const Case &c : cases) {
    captured().printed.clear();
    line.randomReps = c.randomReps;
    line.replicate = c.replicated ? label.c_str() : nullptr;
    printSearchStatusHeader(c.randomReps, c.replicated);
    printSearchStatusLine(line);
    const std::string &printed = captured().printed;
    EXPECT_NE(printed.find(c.header), std::string::npos) << printed;
    // The elapsed time takes 11 columns, the rest follows.
    const size_t at = printed.rfind('\n', printed.size() - 2) + 1;
    EXPECT_EQ(printed.substr(at + 11), c.tail) << printed;
  }
  // During stepwise addition: the taxa placed and no rearrangements; no swapping shows "-".
  captured().printed.clear();
  line.randomReps = false;
  line.replicate = nullptr;
  line.taxaPlaced = 5;
  line.toSwap = -1;
  printSearchStatusLine(line);
  EXPECT_EQ(captured().printed.substr(11), "      5          -          1         -           1315\n");
}

} // namespace
