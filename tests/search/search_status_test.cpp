// The status lines of the searches: replicate labels with and without sub-replicates, the
// columns of a line under each of the four headers, and the settings block of a heuristic
// search as hsearch and the replicated analyses print it.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "lang/option_registry.h"
#include "parsimony/parsimony_scores.h"
#include "search/criterion.h"
#include "search/search_options.h"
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

// Branch-and-bound and exhaustive lines under their headers: the replicate column of a
// resampling run; at the end of a replicate its trees have been handed over (one tree, no
// best score, no bound).
TEST_F(SearchStatusLineTest, BranchAndBoundLinesShowProgressTreesAndBounds) {
  BranchAndBoundStatusLine line;
  line.startWall = static_cast<int64_t>(std::time(nullptr));
  line.progress = 472.5;
  line.evaluated = 1234;
  line.saved = 3;
  line.best = 2330;
  line.upperBound = 2331;
  const std::string label = "4";
  struct Case {
    bool exhaustive, replicated, end;
    const char *header, *tail;
  } cases[] = {
      {false, false, false, "       time  tree done      saved    best trees   upper bound\n",
       "     50.000          3          2330          2331\n"},
      {false, true, false, "       time     Rep  tree done      saved    best trees   upper bound\n",
       "       4     50.000          3          2330          2331\n"},
      {false, true, true, "       time     Rep  tree done      saved    best trees   upper bound\n",
       "       4     50.000          1             -             -\n"},
      {true, false, false, "       time  tree done  evaluated      saved    best trees\n",
       "     50.000       1234          3          2330\n"},
  };
  for (const Case &c : cases) {
    captured().printed.clear();
    line.exhaustive = c.exhaustive;
    line.replicate = c.replicated ? label.c_str() : nullptr;
    line.replicateEnd = c.end;
    printBranchAndBoundStatusHeader(c.exhaustive, c.replicated);
    printBranchAndBoundStatusLine(line);
    const std::string &printed = captured().printed;
    EXPECT_NE(printed.find(c.header), std::string::npos) << printed;
    const size_t at = printed.rfind('\n', printed.size() - 2) + 1;
    EXPECT_EQ(printed.substr(at + 11), c.tail) << printed;
  }
}


// The settings block: what the search's own view adds to the hsearch options. Each case
// lists lines that must appear and lines that must not.
TEST_F(SearchStatusLineTest, HeuristicSettingsShowTheRunsChoices) {
  struct Case {
    const char *what;
    std::function<void(HeuristicSettingsView &)> set;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"limits of each replicate of a replicated analysis",
       [](HeuristicSettingsView &v) {
         searchOptions.timeLimit = 30;
         searchOptions.rearrLimit = 1000;
         v.replicateKind = "bootstrap";
       },
       {"Time limit of 30 seconds imposed for each bootstrap replicate\n",
        "Num\bber of rearrangements limited to 1000 for each bootstrap replicate\n"},
       {"per addition-sequence"}},
      {"limits per addition sequence",
       [](HeuristicSettingsView &v) {
         searchOptions.timeLimit = 30;
         searchOptions.limitPerRep = 1;
         searchOptions.addSeq = 3;
         v.randomReps = true;
         v.addSeqReps = 4;
         v.seed = "77";
         v.replicateKind = "jackknife";
       },
       {"  Addition sequence: random\n", "  Number of replicates = 4\n", "  Starting seed = 77\n",
        "Time limit of 30 seconds (per addition-sequence replicate) imposed for each jackknife replicate\n"},
       {}},
      {"a rooted analysis adds the taxa from the ancestor",
       [](HeuristicSettingsView &v) {
         v.reference = "ancestor \"anc\"";
         v.ancestor = "anc";
         v.rooted = true;
       },
       {"  Addition sequence: simple (reference taxon = ancestor \"anc\")\n",
        "Ancestor \"anc\" included in analysis\n", "Trees are rooted\n"},
       {"Trees are unrooted"}},
      {"a distance starting tree",
       [](HeuristicSettingsView &v) { v.startKind = 1; },
       {"Starting tree(s) obtained via neighbor-joining\n"},
       {"stepwise", "UPGMA", "already in memory"}},
      {"fast stepwise addition swaps nothing",
       [](HeuristicSettingsView &v) { v.fastStepwise = true; },
       {"Sta\brting tree(s) obtained via stepwise addition with random addition sequence\n",
        "Branch-swapping algorithm: \bnone\n", "Trees are unrooted\n"},
       {"Maxtrees", "MulTrees", "Addition sequence", "Steepest"}},
      {"a permutation test of constraint trees names them itself; collapsing by minimum length",
       [](HeuristicSettingsView &v) {
         v.constraintLine = false;
         v.collapseRule = 2;
       },
       {"Bra\bnches collapsed (creating polytomies) if minimum branch length is zero (\"amb-\")\n"},
       {"topological constraints", "Kee\bping only"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    resetOptionSet(0, true);
    searchOptions.swap = 3;
    searchOptions.reconLimit = 8;
    searchOptions.addSeq = 0;
    searchOptions.hold = 1;
    searchOptions.timeLimit = 0;
    searchOptions.rearrLimit = 0;
    searchOptions.limitPerRep = 0;
    HeuristicSettingsView view;
    view.reference = "t0";
    c.set(view);
    captured().printed.clear();
    printHeuristicSettings(view, printHooks.print);
    const std::string &printed = captured().printed;
    for (const std::string &line : c.present) EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
    for (const std::string &text : c.absent) EXPECT_EQ(printed.find(text), std::string::npos) << text << "\n" << printed;
  }
}

} // namespace
