// The tree output file: a file written whole replaces an existing one only when closed after a
// clean write; dropped, it leaves the old file as it was and no temporary file behind; an
// appended file keeps what was written.
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/temp_files.h"
#include "core/output_file.h"
#include "core/run_state.h"
#include "lang/interp_options.h"
#include "trees/tree_output_file.h"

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

  testsupport::TempDirectory dir_;
  bool wasNoninteractive_;
};

TEST_F(TreeOutputFileTest, WholeFileReplacesOnlyOnCleanClose) {
  std::string path = dir_.file("t.tre");
  testsupport::writeFileText(path, "old");
  ASSERT_EQ(openAndWrite(path, false, "new text"), 0);
  EXPECT_STREQ(getOpenTreeFileDisplayName(), "t.tre");
  // Until the close the old file is there, beside the temporary one.
  EXPECT_EQ(testsupport::readFileText(path), "old");
  ASSERT_EQ(closeTreeFileWriter(), 0);
  EXPECT_EQ(testsupport::readFileText(path), "new text");
  EXPECT_EQ(filesInFolder(), 1u);
  EXPECT_EQ(getCurrentOutputWriter(), nullptr);
}

TEST_F(TreeOutputFileTest, DroppedWriteLeavesTheOldFile) {
  std::string path = dir_.file("t.tre");
  testsupport::writeFileText(path, "old");
  ASSERT_EQ(openAndWrite(path, false, "half a tree"), 0);
  EXPECT_EQ(closeTreeFile(), 0);
  EXPECT_EQ(testsupport::readFileText(path), "old");
  EXPECT_EQ(filesInFolder(), 1u);
  EXPECT_STREQ(getOpenTreeFileDisplayName(), "?");
  // A new file dropped is not left behind at all.
  std::string fresh = dir_.file("fresh.tre");
  ASSERT_EQ(openAndWrite(fresh, false, "x"), 0);
  closeTreeFile();
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(TreeOutputFileTest, AppendKeepsWhatWasWritten) {
  std::string path = dir_.file("t.tre");
  testsupport::writeFileText(path, "one;");
  ASSERT_EQ(openAndWrite(path, true, "two;"), 0);
  ASSERT_EQ(closeTreeFileWriter(), 0);
  ASSERT_EQ(openAndWrite(path, true, "three;"), 0);
  closeTreeFile();
  EXPECT_EQ(testsupport::readFileText(path), "one;two;three;");
}

// A folder is never replaced by a file.
TEST_F(TreeOutputFileTest, FolderIsRefused) {
  std::filesystem::create_directory(dir_.file("sub"));
  EXPECT_EQ(openTreeFile(dir_.file("sub").c_str(), false), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("sub")));
  EXPECT_EQ(closeTreeFileWriter(), 0);
}

} // namespace
