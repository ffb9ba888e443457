// TREES blocks: the block of a data file, the keeping modes that merge file trees with the
// trees in memory, the Maxtrees limit, what a failed run leaves in memory, trees rooted
// otherwise than those in memory, the settings summary they leave, and treeWts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/chunked_vector.h"
#include "core/memory.h"
#include "core/run_state.h"
#include "data/services.h"
#include "lang/option_registry.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_commands.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

// Trees on six taxa: m1 and m1x are the same topology.
const char kMemoryBlock[] = "tree m1 = ((A,B),(C,(D,(E,F))));\ntree m2 = ((A,C),(B,(D,(E,F))));\nend;";
const char kFileBlock[] =
    "tree m1x = ((B,A),(((F,E),D),C));\ntree f1 = ((A,D),(B,(C,(E,F))));\ntree f2 = ((A,E),(B,(C,(D,F))));\nend;";

class TreeBlockTest : public ::testing::Test {
 protected:
  TreeBlockTest() : data_({"A", "B", "C", "D", "E", "F"}) { wasNoninteractive_ = setNoninteractive(true); }
  ~TreeBlockTest() override { setNoninteractive(wasNoninteractive_); }

  int readBlock(const char *text, int mode, uint32_t flags, int through = -1) {
    MemoryInput input(text);
    return readTreesFile(mode, flags, 1, through, 0, 0, 0, 1);
  }
  // The names of the trees in memory, in order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (uint32_t n = 1; n <= getTreeCount(nullptr); n++) out.push_back(getTreeName(nullptr, n));
    return out;
  }

  TreesDataSet data_;
  bool wasNoninteractive_;
};

TEST_F(TreeBlockTest, DataFileBlockReplacesTreesAndKeepsEverything) {
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  setTreeSource(kSourceHeuristic);
  ASSERT_EQ(readBlock("tree a = [&W 2] ((A:1,B:2):1,(C,(D,(E,F))));\ntree b = ((A,B),(C,(D,(E,F))));\nend;",
                      kReplaceTrees, kReadUserDefined),
            0);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));  // the duplicate is kept
  EXPECT_EQ(getTreeSource(), kSourceUserDefined);
  EXPECT_DOUBLE_EQ(getTreeWeight(nullptr, 0), 2.0);
  EXPECT_TRUE(hasStoredBranchLengths(nullptr));
  EXPECT_TRUE(usesStoredBranchLengths());
  EXPECT_NE(captured().printed.find("2 trees read from TREES block; time used = "), std::string::npos);
}

// A raw tree file read with '#' comment lines on: the lines before, between and after the
// descriptions are passed over, and the weight comment after one still goes with its tree.
TEST_F(TreeBlockTest, RawDescriptionsPassOverHashCommentLines) {
  CapturedOutput out;
  MemoryInput input("# first\n((A,B),(C,(D,(E,F))));\n# weighted\n[&W 2] ((A,C),(B,(D,(E,F))));\n# the end\n");
  setHashComments(true);
  ASSERT_EQ(readTreesFile(kReplaceTrees, kReadUserDefined | kReadRawDescriptions, 1, -1, 0, 0, 0, 1), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"Tree 1", "Tree 2"}));
  EXPECT_DOUBLE_EQ(getTreeWeight(nullptr, 0), 1.0);
  EXPECT_DOUBLE_EQ(getTreeWeight(nullptr, 1), 2.0);
  EXPECT_TRUE(captured().errors.empty());
}

struct ModeCase {
  int mode;
  std::vector<std::string> kept;
};

TEST_F(TreeBlockTest, KeepingModesMergeFileAndMemoryTrees) {
  const ModeCase cases[] = {
      {kKeepNewOnly, {"f1", "f2"}},
      {kKeepCommonOnly, {"m1x"}},
      {kKeepMemoryNotInFile, {"m2"}},
      {kKeepEitherNotBoth, {"f1", "f2", "m2"}},
      {kAddToMemory, {"m1", "m2", "m1x", "f1", "f2"}},
  };
  for (const ModeCase &c : cases) {
    CapturedOutput out;
    ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
    ASSERT_EQ(readBlock(kFileBlock, c.mode, 0), 0) << c.mode;
    EXPECT_EQ(names(), c.kept) << c.mode;
  }
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  ASSERT_EQ(readBlock(kFileBlock, kKeepMemoryNotInFile, 0), 0);
  EXPECT_NE(captured().printed.find("1 tree originally in memory deleted"), std::string::npos);
}

// The settings summary written into tree files tells where the trees in memory came from:
// trees that replace them start it afresh (it held, before, the account of an earlier run);
// trees merged with them add to it; a failed reading leaves it as it was.
TEST_F(TreeBlockTest, SettingsSummaryFollowsTheTreesInMemory) {
  const char kEarlier[] = ">Earlier run\n";
  const char kUserDefined[] = ">Tree(s) input to VOKR* as user-defined tree(s)\n";
  const char kBad[] = "tree f1 = ((A,D),(B,(C,(E,F))));\ntree bad = ((A,Q),(B,(C,(D,E,F))));\nend;";
  struct Case {
    const char *name;
    std::function<int()> read;
    bool keepsEarlier;
    const char *added;  // the text that follows what was kept
  } cases[] = {
      {"TREES block of a data file", [&] { return readBlock(kFileBlock, kReplaceTrees, kReadUserDefined); }, false,
       kUserDefined},
      {"the same block again", [&] { return readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined); }, false,
       kUserDefined},
      {"tree file, replacing", [&] { return readBlock(kFileBlock, kReplaceTrees, 0); }, false,
       ">  Keeping: trees from file (replacing any trees already in memory)\n"},
      {"tree file, added", [&] { return readBlock(kFileBlock, kAddToMemory, 0); }, true,
       ">  Keeping: trees in memory plus trees from file\n>  2 trees originally in memory\n"},
      {"tree file, new ones only", [&] { return readBlock(kFileBlock, kKeepNewOnly, 0); }, true,
       ">  Keeping: trees from file that are NOT currently in memory\n"},
      {"outside program's result, no report",
       [&] {
         MemoryInput input(kFileBlock);
         return readTreesFile(kReplaceTrees, kReadNoProgress | kReadStoreLengths, 1, -1, 0, 0, 0, 0);
       },
       false, ""},
      {"userTree",
       [&] {
         MemoryInput input("((A,B),(C,(D,(E,F))));");
         return readUserTree(getWorkingTree(), true, nullptr);
       },
       false, kUserDefined},
      {"failed reading, replacing", [&] { return readBlock(kBad, kReplaceTrees, 0); }, true, ""},
      {"failed reading, added", [&] { return readBlock(kBad, kAddToMemory, 0); }, true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOutput out;
    ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
    clearSettingsSummary();
    appendSettingsSummary("Earlier run\n");
    const int rc = c.read();
    EXPECT_EQ(rc, *c.added || !c.keepsEarlier ? 0 : 1);
    const std::string summary = getSettingsSummary();
    EXPECT_EQ(summary.rfind(kEarlier, 0) == 0, c.keepsEarlier) << summary;
    EXPECT_EQ(summary.find(kEarlier, 1), std::string::npos) << summary;
    if (*c.added) {
      EXPECT_EQ(summary.substr(summary.size() - std::min(summary.size(), std::strlen(c.added))), c.added) << summary;
      EXPECT_EQ(summary.find(">Tree(s) input", 1), std::string::npos) << summary;  // never twice
    } else {
      EXPECT_EQ(summary, c.keepsEarlier ? kEarlier : "");
    }
  }
}

// Memory trees stored without duplicate checking are still found by the file trees.
TEST_F(TreeBlockTest, MemoryTreesStoredWithoutChecksAreMatched) {
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  ASSERT_TRUE(getTreeBuffer(nullptr)->hashIncomplete);
  ASSERT_EQ(readBlock(kFileBlock, kKeepMemoryNotInFile, 0), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"m2"}));
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  ASSERT_EQ(readBlock(kFileBlock, kAddToMemory, kReadEliminateDuplicates), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2", "f1", "f2"}));
}

// With Maxtrees 2 and three trees in the file: policy no stops the reading with a warning;
// policy auto raises Maxtrees by autoInc, and by 100 when autoInc is 0 (as the prompt's
// suggestion does), instead of stopping at the limit.
TEST_F(TreeBlockTest, MaxtreesStopsOrGrowsTheReading) {
  struct Case {
    int increase, autoInc;
    uint32_t kept;
    int maxtrees;
    std::vector<int> warnings;
  };
  const Case cases[] = {
      {0, 100, 2, 2, {769}},
      {2, 5, 3, 7, {}},
      {2, 0, 3, 102, {}},
  };
  for (const Case &c : cases) {
    CapturedOutput out;
    treeOptions.maxtrees = 2;
    treeOptions.increase = c.increase;
    treeOptions.autoInc = c.autoInc;
    ASSERT_EQ(readBlock(kFileBlock, kReplaceTrees, kReadUserDefined), 0);
    EXPECT_EQ(getTreeCount(nullptr), c.kept) << c.increase << " " << c.autoInc;
    EXPECT_EQ(treeOptions.maxtrees, c.maxtrees) << c.increase << " " << c.autoInc;
    EXPECT_EQ(captured().warnings, c.warnings) << c.increase << " " << c.autoInc;
  }
}

// A description that fails part-way leaves the trees in memory as they were.
TEST_F(TreeBlockTest, FailedReadingKeepsTheTreesInMemory) {
  const char kBad[] = "tree f1 = ((A,D),(B,(C,(E,F))));\ntree bad = ((A,Q),(B,(C,(D,E,F))));\nend;";
  for (int mode : {kKeepNewOnly, kKeepCommonOnly, kKeepMemoryNotInFile, kKeepEitherNotBoth, kAddToMemory}) {
    CapturedOutput out;
    ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
    EXPECT_EQ(readBlock(kBad, mode, 0), 1) << mode;
    EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2"})) << mode;
  }
}

// The trees in memory set aside for the file's (modes 1, 2 and 5) come back whole when the
// reading fails after file trees were kept: their weights, lengths and names, and the use of
// the lengths. In mode 5 a reading that succeeds puts back the memory tree not in the file
// with its weight, lengths and name.
TEST_F(TreeBlockTest, TreesSetAsideComeBackWholeAfterAFailure) {
  const char kMemory[] = "tree m1 = [&W 2] ((A:1,B:2):1,(C:0.5,(D:1,(E:1,F:1.5):2):1):0.25);\n"
                         "tree m2 = [&W 3] ((A:4,C:1):1,(B:1,(D:1,(E:2,F:1):1):3):0.5);\nend;";
  const char kBad[] = "tree m1x = ((B,A),(((F,E),D),C));\ntree f1 = ((A,D),(B,(C,(E,F))));\n"
                      "tree bad = ((A,Q),(B,(C,(D,E,F))));\nend;";
  auto lengthsOf = [](uint32_t index) {
    TreeBuffer *main = getTreeBuffer(nullptr);
    const auto *record = static_cast<const double *>(getChunkedVectorItem(main->branchLengths, index, 0));
    return std::vector<double>(record, record + main->slotsPerTree);
  };
  for (int mode : {kKeepNewOnly, kKeepCommonOnly, kKeepEitherNotBoth}) {
    SCOPED_TRACE(mode);
    CapturedOutput out;
    ASSERT_EQ(readBlock(kMemory, kReplaceTrees, kReadUserDefined), 0);
    const std::vector<double> first = lengthsOf(0), second = lengthsOf(1);
    EXPECT_EQ(readBlock(kBad, mode, 0), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_DOUBLE_EQ(getTreeWeight(nullptr, 0), 2.0);
    EXPECT_DOUBLE_EQ(getTreeWeight(nullptr, 1), 3.0);
    EXPECT_TRUE(usesStoredBranchLengths());
    ASSERT_TRUE(hasStoredBranchLengths(nullptr));
    EXPECT_EQ(lengthsOf(0), first);
    EXPECT_EQ(lengthsOf(1), second);
  }
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemory, kReplaceTrees, kReadUserDefined), 0);
  const std::vector<double> second = lengthsOf(1);
  ASSERT_EQ(readBlock(kFileBlock, kKeepEitherNotBoth, 0), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"f1", "f2", "m2"}));
  EXPECT_DOUBLE_EQ(getTreeWeight(nullptr, 0), 1.0);
  EXPECT_DOUBLE_EQ(getTreeWeight(nullptr, 2), 3.0);
  EXPECT_EQ(lengthsOf(2), second);
}

// An error hook under which every allocation fails from the error on.
int errorFindingMemoryGone(int, const char *, ...) {
  reportAllocationFailure();
  return 1;
}

// A reading that raised Maxtrees and then fails puts the old value back even when memory
// runs out on the way back (the buffer keeps the room it has).
TEST_F(TreeBlockTest, MaxtreesComesBackWhenMemoryRunsOutInTheRecovery) {
  CapturedOutput out;
  treeOptions.maxtrees = 2;
  treeOptions.increase = 2;
  treeOptions.autoInc = 1;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  // The error of the bad description finds memory gone: every allocation fails from there on.
  setAllocationFailureHook([] {});
  printHooks.error = errorFindingMemoryGone;
  const char kRaisingThenBad[] =
      "tree f1 = ((A,D),(B,(C,(E,F))));\ntree f2 = ((A,E),(B,(C,(D,F))));\ntree bad = ((A,Q),(B,(C,(D,E,F))));\nend;";
  const int rc = readBlock(kRaisingThenBad, kAddToMemory, 0);
  const bool failed = allocationFailed();
  clearAllocationFailure();
  setAllocationFailureHook(nullptr);
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(failed);
  EXPECT_EQ(getMaxTrees(), 2);
  EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2"}));
}

// In every mode that keeps the trees in memory beside or against the file's, file trees
// rooted otherwise are refused whole, with the `rooted` and `unrooted` options as well, and
// the trees in memory stay as they were, rooted.
TEST_F(TreeBlockTest, TreesRootedOtherwiseThanMemoryAreRefused) {
  const char kUnrooted[] = "utree f1 = (A,B,(C,(D,(E,F))));\nutree f2 = (A,D,(B,(C,(E,F))));\nend;";
  for (int mode : {kKeepNewOnly, kKeepCommonOnly, kKeepMemoryNotInFile, kKeepEitherNotBoth, kAddToMemory}) {
    for (int forced : {0, 1}) {
      CapturedOutput out;
      ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
      MemoryInput input(kUnrooted);
      EXPECT_EQ(readTreesFile(mode, 0, 1, -1, 0, 0, forced, 1), 1) << mode;
      EXPECT_EQ(captured().errors, (std::vector<int>{729})) << mode;
      EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2"})) << mode;
      EXPECT_TRUE(areTreesRooted(nullptr)) << mode;
    }
  }
  // Of the same rooting, they are read.
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  EXPECT_EQ(readBlock("tree f1 = ((A,D),(B,(C,(E,F))));\nend;", kKeepEitherNotBoth, 0), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"f1", "m1", "m2"}));
}

TEST_F(TreeBlockTest, TreeWeightsAreGivenInOrder) {
  CapturedOutput out;
  ASSERT_EQ(readBlock(kFileBlock, kReplaceTrees, kReadUserDefined), 0);
  {
    MemoryInput input("2 3;");
    ASSERT_EQ(treeWtsCommand(), 0) << captured().lastMessage;
  }
  EXPECT_EQ(captured().warnings, (std::vector<int>{779}));
  EXPECT_NE(captured().lastMessage.find("only 2 weights were supplied"), std::string::npos);
  EXPECT_EQ(getTreeWeight(nullptr, 0), 2.0);
  EXPECT_EQ(getTreeWeight(nullptr, 1), 3.0);
  EXPECT_EQ(getTreeWeight(nullptr, 2), 1.0);
  {
    MemoryInput input("1 1 1 1;");
    EXPECT_EQ(treeWtsCommand(), 1);
  }
  EXPECT_EQ(captured().errors, (std::vector<int>{119}));
  {
    MemoryInput input("1 1 1;");
    ASSERT_EQ(treeWtsCommand(), 0);
    MemoryInput show("show;");
    captured().printed.clear();
    ASSERT_EQ(treeWtsCommand(), 0);
  }
  EXPECT_EQ(captured().printed, "\nAll trees are equally weighted\n");
}

} // namespace

// What a receiver of modes 8, 10 and 11 was given.
struct SinkLog {
  std::vector<std::string> names;
  std::vector<bool> starred, rooted;
  std::vector<double> weights;
  int failAt = -1;  // the statement (from 0) at which the receiver reports an error
};

int logStatement(void *context, TreeReader *, Tree *tree, const char *name, bool starred, double weight) {
  auto &log = *static_cast<SinkLog *>(context);
  if (static_cast<int>(log.names.size()) == log.failAt) return 1;
  log.names.push_back(name ? name : "(untitled)");
  log.starred.push_back(starred);
  log.rooted.push_back((tree->flags & kTreeRooted) != 0);
  log.weights.push_back(weight);
  return 0;
}

// Trees handed on elsewhere never join the trees in memory: replicate trees are read
// unrooted with their duplicates, summary trees once each with their weights.
TEST_F(TreeBlockTest, ReplicateAndSummaryTreesGoToTheReceiver) {
  CapturedOutput out;
  ASSERT_EQ(readBlock(kMemoryBlock, kReplaceTrees, kReadUserDefined), 0);
  const char block[] = "tree r1 = [&R] ((A,B),(C,(D,(E,F))));\ntree r2 = [&W 3] ((B,A),(C,(D,(F,E))));\n"
                       "tree *r3 = ((A,C),(B,(D,(E,F))));\nend;";
  SinkLog replicates;
  TreeStatementSink sink{logStatement, &replicates, nullptr};
  {
    MemoryInput input(block);
    ASSERT_EQ(readTreesFile(kReplicateTrees, kReadEliminateDuplicates, 1, -1, 0, 0, 0, 1, &sink), 0);
  }
  EXPECT_EQ(replicates.names, (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(replicates.rooted, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(replicates.starred, (std::vector<bool>{false, false, true}));
  SinkLog summary;
  sink.context = &summary;
  {
    MemoryInput input(block);
    ASSERT_EQ(readTreesFile(kSummarizeTrees, 0, 1, -1, 0, 0, 0, 1, &sink), 0);
  }
  EXPECT_EQ(summary.names, (std::vector<std::string>{"r1", "r3"}));  // r2 repeats r1
  EXPECT_NE(captured().printed.find("SUMT prelim results:\n  3 trees read\n  2 trees kept\n"), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2"}));  // memory untouched
  // A receiver's error ends the run as a failure; the trees in memory stay.
  SinkLog failing;
  failing.failAt = 1;
  sink.context = &failing;
  MemoryInput input(block);
  EXPECT_EQ(readTreesFile(kReplicateTrees, 0, 1, -1, 0, 0, 0, 1, &sink), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(TreeBlockTest, ModesOfReceiversNeedOne) {
  CapturedOutput out;
  MemoryInput input("tree a = ((A,B),(C,(D,(E,F))));\nend;");
  EXPECT_EQ(readTreesFile(kLoadConstraints, 0, 1, -1, 0, 0, 0, 1, nullptr), 1);
}

// Without taxa the names in the descriptions define them; a reading that then fails takes them
// away again, so that the failed command leaves no taxa behind, while one that succeeds keeps
// them. Both with no data set at all and with the empty record clearData leaves. Each fault is
// reported once: by the first pass when it cannot read on (a quote left open), else by the
// reading.
TEST(TreesWithoutTaxaTest, FailedReadingTakesTheDefinedTaxaAway) {
  struct Case {
    const char *block;
    int rc;
    uint32_t taxa;  // defined afterwards
    std::vector<int> errors;
  };
  const Case cases[] = {
      {"tree one = (a,b,(c,d));\ntree two = (a,(b,d),c);\nend;", 0, 4, {}},
      {"tree one = (a,b,(c,d));\ntree two = (a,b,(c,e);\nend;", 1, 0, {725}},  // unbalanced
      {"tree one = (a,b,(c,d));\ntree two = (a,b,(c,a));\nend;", 1, 0, {748}},  // a taxon twice
      {"tree one = (a,b,(c,d));\ntree two = (a,'b", 1, 0, {111}},
      {"translate 1 'a, 2 b;\ntree one = (1,2,c);\nend;", 1, 0, {111}},
      {"tree one = (a,b,(c,d));\nfoo bar", 1, 0, {112}},  // unknown, cut off
  };
  const bool wasNoninteractive = setNoninteractive(true);
  treeOptions.warnTFileNoData = 0;
  for (bool emptyRecord : {false, true}) {
    for (const Case &c : cases) {
      CapturedOutput out;
      ASSERT_EQ(getActiveDataSet(), nullptr);
      DataSet *record = nullptr;
      if (emptyRecord) {
        record = newDataSet();
        setActiveDataSet(record);
      }
      {
        MemoryInput input(c.block);
        EXPECT_EQ(readTreesFile(kReplaceTrees, 0, 1, -1, 0, 0, 0, 1), c.rc) << c.block;
      }
      DataSet *ds = getActiveDataSet();
      EXPECT_EQ(ds ? ds->taxonCount : 0u, c.taxa) << c.block << " " << emptyRecord;
      EXPECT_EQ(ds ? getTreeCount(nullptr) : 0u, c.rc == 0 ? 2u : 0u) << c.block;
      EXPECT_EQ(captured().errors, c.errors) << c.block;
      if (ds) releaseDataSet(ds, true);
      setActiveDataSet(nullptr);
    }
  }
  setNoninteractive(wasNoninteractive);
}
