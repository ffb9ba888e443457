// Tests of the interpreter's own commands run as command text: defaults keeps a command's
// settings for its next runs, and refuses what the command itself refuses.
#include "program/builtin_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/data_options.h"
#include "distance/distance_options.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "search/search_options.h"
#include "species/species_options.h"
#include "support/command_text_test.h"
#include "trees/tree_options.h"

using testing_support::captured;

namespace {

class DefaultsCommandTest : public testing_support::CommandTextTest {
 protected:
  void SetUp() override {
    CommandTextTest::SetUp();
    resetOptionSet(kAllOptionSets, true);
  }
  void TearDown() override {
    resetOptionSet(kAllOptionSets, true);
    CommandTextTest::TearDown();
  }
};

// A number that no run of the command can use is refused by `defaults` with the command's own
// error (or the range error where the command has none), and nothing of the line is kept: before,
// defaults stored it and every later run of the command failed, or read a negative as "none".
// A number that only some runs refuse (a percent below 50 without majority rule, no trees to
// generate with `all`) is kept: those runs refuse it themselves.
TEST_F(DefaultsCommandTest, NumbersTheCommandRefusesAreNotKept) {
  struct Case {
    const char *options;
    const int32_t *variable;
    int error;      // 0: accepted
    int32_t value;  // the value kept when accepted
  } cases[] = {
      {"contree majRule percent=101", &treeOptions.conPercent, 141, 0},
      {"contree majRule cutoff=-1", &treeOptions.conPercent, 141, 0},
      {"contree percent=40", &treeOptions.conPercent, 0, 40},
      {"contree cutoff=0", &treeOptions.conPercent, 0, 0},
      {"contree percent=100", &treeOptions.conPercent, 0, 100},
      {"contree percent=half", &treeOptions.conPercent, 141, 0},  // no number: the parser's own error
      {"jackknife keepAll conLevel=101", &searchOptions.conLevel, 141, 0},
      {"bootstrap keepAll conLevel=-1", &searchOptions.conLevel, 141, 0},
      {"bootstrap conLevel=20", &searchOptions.conLevel, 0, 20},
      {"bootstrap conLevel=50", &searchOptions.conLevel, 0, 50},
      {"generateTrees ntrees=-2", &treeOptions.genNtrees, 141, 0},
      {"generateTrees ntrees=0", &treeOptions.genNtrees, 0, 0},
      {"generateTrees ntrees=1", &treeOptions.genNtrees, 0, 1},
      {"puzzle nPuzzles=0", &speciesOptions.puzzleNPuzzles, 535, 0},
      {"puzzle nPuzzles=-3", &speciesOptions.puzzleNPuzzles, 535, 0},
      {"bootstrap cutoffPct=-1", &searchOptions.cutoffPct, 141, 0},
      {"jackknife cutoffPct=101", &searchOptions.cutoffPct, 141, 0},
      {"bootstrap cutoffPct=100", &searchOptions.cutoffPct, 0, 100},
      {"puzzle cutoffPct=101", &speciesOptions.puzzleCutoffPct, 141, 0},
      {"puzzle cutoffPct=0", &speciesOptions.puzzleCutoffPct, 0, 0},
      // The searches' counts and limits: 0 (or the keyword) is "none" or "no limit", a
      // negative is no number they take.
      {"hsearch hold=-1", &searchOptions.hold, 141, 0},
      {"hsearch hold=no", &searchOptions.hold, 0, 0},
      {"hsearch refTax=-1", &searchOptions.refTax, 141, 0},
      {"hsearch refTax=3", &searchOptions.refTax, 0, 3},
      {"hsearch reconLimit=-1", &searchOptions.reconLimit, 141, 0},
      {"hsearch reconLimit=infinity", &searchOptions.reconLimit, 0, 0},
      {"hsearch nbest=-1", &searchOptions.nbest, 141, 0},
      {"hsearch timeLimit=-1", &searchOptions.timeLimit, 141, 0},
      {"hsearch rearrLimit=-5", &searchOptions.rearrLimit, 141, 0},
      {"hsearch rearrLimit=5", &searchOptions.rearrLimit, 0, 5},
      {"hsearch nchuck=-1", &searchOptions.nchuck, 141, 0},
      {"hsearch looseConvex=-1", &searchOptions.looseConvex, 141, 0},
      {"qSearch reconLimit=-1", &speciesOptions.qSearchReconLimit, 141, 0},
      {"qSearch qwtHashThresh=-1", &speciesOptions.qSearchQwtHashThresh, 141, 0},
      {"puzzle dstatus=-1", &speciesOptions.puzzleDstatus, 141, 0},
      {"qAge mBfgs=0", &speciesOptions.qAgeMBfgs, 141, 0},
      {"svdQuartets forceRank=-1", &speciesOptions.svdForceRank, 141, 0},
      {"patFitTest maxsteps=-1", &searchOptions.patFitMaxsteps, 141, 0},
      {"describeTrees charsPerLine=-1", &dataOptions.ancSeqCharsPerLine, 141, 0},
      {"orthoFilter maxParaRem=-1", &distanceOptions.orthoMaxParaRem, 141, 0},
  };
  for (const Case &c : cases) {
    resetOptionSet(kAllOptionSets, true);
    const int32_t before = *c.variable;
    captured().errors.clear();
    const int rc = run(std::string("defaults ") + c.options + ";");
    if (c.error == 0) {
      EXPECT_EQ(rc, 0) << c.options;
      EXPECT_TRUE(captured().errors.empty()) << c.options;
      EXPECT_EQ(*c.variable, c.value) << c.options;
      continue;
    }
    EXPECT_NE(rc, 0) << c.options;
    EXPECT_EQ(captured().errors, std::vector<int>{c.error}) << c.options;
    EXPECT_EQ(*c.variable, before) << c.options;
    // The options before the refused one are put back too.
    EXPECT_EQ(treeOptions.conMajRule, 0) << c.options;
    EXPECT_EQ(searchOptions.keepAll, 0) << c.options;
  }
}

// qAge: a negative optimiser tolerance stopped every later qAge before its first step,
// and a pseudocount of 0 every later one with simulated pattern probabilities.
TEST_F(DefaultsCommandTest, QAgeNumbersItRefusesAreNotKept) {
  for (const char *text : {"defaults qAge factrBfgs=-1;", "defaults qAge pgtolBfgs=-1e-6;",
                           "defaults qAge pseudocount=0;", "defaults qAge nlociForMC=0;"}) {
    captured().errors.clear();
    EXPECT_NE(run(text), 0) << text;
    EXPECT_EQ(captured().errors, std::vector<int>{141}) << text;
  }
  EXPECT_EQ(speciesOptions.qAgeFactrBfgs, 10000.0);
  EXPECT_EQ(speciesOptions.qAgePgtolBfgs, 1e-5);
  EXPECT_EQ(speciesOptions.qAgePseudocount, 0.5);
  EXPECT_EQ(speciesOptions.qAgeNlociForMC, 100000);
  EXPECT_EQ(run("defaults qAge factrBfgs=0;"), 0);
  EXPECT_EQ(speciesOptions.qAgeFactrBfgs, 0.0);
}

} // namespace
