// The tree output file: a file written whole replaces an existing one only when closed after a
// clean write; dropped, it leaves the old file as it was and no temporary file behind, and an
// appended file as it was before. The file name that saveTrees and matrixRep keep from a run
// that had nothing to write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/temp_files.h"
#include "core/console_input.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "lang/interp_options.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_commands.h"
#include "trees/tree_options.h"
#include "trees/tree_output_file.h"
#include "trees_test_support.h"

namespace {

class TreeOutputFileTest : public ::testing::Test {
 protected:
  TreeOutputFileTest() : dir_("vokr_tree_output") { wasNoninteractive_ = setNoninteractive(true); }
  ~TreeOutputFileTest() override {
    closeTreeFile();
    setNoninteractive(wasNoninteractive_);
  }
  size_t filesInFolder() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()));
  }
  int openAndWrite(const std::string &path, bool append, const char *text) {
    int rc = openTreeFile(path.c_str(), append);
    if (rc != 0) return rc;
    if (useTreeFileWriter() != 0) return 1;
    writeOutputFileText(text);
    return 0;
  }

  testing_support::TempDirectory dir_;
  bool wasNoninteractive_;
};

TEST_F(TreeOutputFileTest, WholeFileReplacesOnlyOnCleanClose) {
  std::string path = dir_.file("t.tre");
  testing_support::writeFileText(path, "old");
  ASSERT_EQ(openAndWrite(path, false, "new text"), 0);
  EXPECT_STREQ(getOpenTreeFileDisplayName(), "t.tre");
  // Until the close the old file is there, beside the temporary one.
  EXPECT_EQ(testing_support::readFileText(path), "old");
  ASSERT_EQ(closeTreeFileWriter(), 0);
  EXPECT_EQ(testing_support::readFileText(path), "new text");
  EXPECT_EQ(filesInFolder(), 1u);
  EXPECT_EQ(getCurrentOutputWriter(), nullptr);
}

TEST_F(TreeOutputFileTest, DroppedWriteLeavesTheOldFile) {
  std::string path = dir_.file("t.tre");
  testing_support::writeFileText(path, "old");
  ASSERT_EQ(openAndWrite(path, false, "half a tree"), 0);
  EXPECT_EQ(closeTreeFile(), 0);
  EXPECT_EQ(testing_support::readFileText(path), "old");
  EXPECT_EQ(filesInFolder(), 1u);
  EXPECT_STREQ(getOpenTreeFileDisplayName(), "?");
  // A new file dropped is not left behind at all.
  std::string fresh = dir_.file("fresh.tre");
  ASSERT_EQ(openAndWrite(fresh, false, "x"), 0);
  closeTreeFile();
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(filesInFolder(), 1u);
}

// An append closed after a clean write keeps it; a dropped one (a failed or interrupted run)
// leaves no half-written block behind, nor a file it made.
TEST_F(TreeOutputFileTest, AppendKeepsOnlyWhatWasClosed) {
  std::string path = dir_.file("t.tre");
  testing_support::writeFileText(path, "one;");
  ASSERT_EQ(openAndWrite(path, true, "two;"), 0);
  ASSERT_EQ(closeTreeFileWriter(), 0);
  ASSERT_EQ(openAndWrite(path, true, "three"), 0);
  closeTreeFile();
  EXPECT_EQ(testing_support::readFileText(path), "one;two;");
  std::string fresh = dir_.file("fresh.tre");
  ASSERT_EQ(openAndWrite(fresh, true, "x"), 0);
  closeTreeFile();
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(filesInFolder(), 1u);
}

// At a terminal an existing file is asked about unless the command's `replace` option is on or
// the file is appended to; a "no" is a cancel (2), not an error, and leaves the file as it was.
TEST_F(TreeOutputFileTest, ReplaceQuestionUnlessReplaceOrAppend) {
  struct Case {
    int8_t replace;
    bool append;
    int result;
    const char *text;
  } cases[] = {{0, false, 2, "old"}, {1, false, 0, "new"}, {0, true, 0, "oldnew"}};
  setNoninteractive(false);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "replace " << int(c.replace) << " append " << c.append);
    std::string path = dir_.file("asked.tre");
    testing_support::writeFileText(path, "old");
    FILE *answers = fmemopen(const_cast<char *>("n\n"), 2, "r");
    setConsoleInputSource(answers, 0);
    interpOptions.replace = c.replace;
    int rc = openAndWrite(path, c.append, "new");
    if (rc == 0) {
      EXPECT_EQ(closeTreeFileWriter(), 0);
    }
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(testing_support::readFileText(path), c.text);
    setConsoleInputSource(nullptr, -1);
    std::fclose(answers);
  }
  interpOptions.replace = 0;
}

// A folder is never replaced by a file.
TEST_F(TreeOutputFileTest, FolderIsRefused) {
  std::filesystem::create_directory(dir_.file("sub"));
  EXPECT_EQ(openTreeFile(dir_.file("sub").c_str(), false), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("sub")));
  EXPECT_EQ(closeTreeFileWriter(), 0);
}

// A run with no trees keeps the file name typed, and the very name filled in from the data file
// typed again is typed all the same: a run after another file was executed writes that file.
TEST_F(TreeOutputFileTest, NameTypedInARunWithoutTreesIsKept) {
  struct Command {
    const char *name;
    int (*run)();
  };
  const Command commands[] = {{"saveTrees", saveTreesCommand}, {"matrixRep", matrixRepCommand}};
  // The file named in the run without trees, which the next run writes without a name; first.tre
  // is the name filled in from first.nex.
  const char *const typedNames[] = {"first.tre", "other.tre"};
  // The program-wide names and the options as they were, whatever the outcome.
  struct Restore {
    std::string dataFile = getDataFileName(), treeFile = getTreeFileName();
    char **options[2] = {&treeOptions.saveTreesFile, &treeOptions.mrpFile};
    std::string values[2] = {*options[0] ? *options[0] : "", *options[1] ? *options[1] : ""};
    ~Restore() {
      setDataFileName(dataFile.c_str());
      setTreeFileName(treeFile.c_str());
      for (int k = 0; k < 2; k++)
        if (*options[k]) copyStringBounded(*options[k], values[k].c_str(), kPathSize);
    }
  } restore;
  for (const Command &command : commands) {
    for (const char *typed : typedNames) {
      SCOPED_TRACE(std::string(command.name) + " file=" + typed);
      testing_support::TreesDataSet data({"A", "B", "C", "D"});
      testing_support::CapturedOutput out;
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      setDataFileName(dir_.file("first.nex").c_str());
      setTreeFileName("");
      {
        testing_support::MemoryInput input("file=" + dir_.file(typed) + ";");
        ASSERT_EQ(command.run(), 0);
      }
      EXPECT_NE(testing_support::captured().printed.find("No trees in memory"), std::string::npos);
      setDataFileName(dir_.file("second.nex").c_str());
      {
        testing_support::MemoryInput input("utree a = ((A,B),(C,D));\nend;");
        ASSERT_EQ(readTreesFile(kReplaceTrees, kReadUserDefined, 1, -1, 0, 0, 0, 0), 0);
      }
      {
        testing_support::MemoryInput input(";");
        ASSERT_EQ(command.run(), 0);
      }
      EXPECT_TRUE(std::filesystem::exists(dir_.file(typed)));
      EXPECT_EQ(filesInFolder(), 1u);
    }
  }
}

} // namespace
