/*
 * Checks how path names are expanded, joined, shortened and split. A fixture fixes HOME, so
 * results with a tilde are the same on every machine. Resolving combines the smaller steps tested
 * here: a leading tilde is expanded, a relative name is joined to a directory, and ".." parts are
 * folded away. The functions write into buffers supplied by the caller, so the tests also look at
 * what is left there when a result does not fit.
 */
#include "core/paths.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Sets HOME for one test and puts the old value back.
class PathsTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char *home = std::getenv("HOME");
    hadHome = home != nullptr;
    // Copied into a string before setenv runs, because changing the variable may invalidate the
    // pointer that getenv returned.
    if (home) savedHome = home;
    setenv("HOME", "/home/tester", 1);
  }
  void TearDown() override {
    if (hadHome)
      setenv("HOME", savedHome.c_str(), 1);
    else
      unsetenv("HOME");
  }
  // Keeps an unset HOME apart from an empty one, so that TearDown can remove the variable instead
  // of setting it to "".
  bool hadHome = false;
  std::string savedHome;
};

TEST_F(PathsTest, TildeExpandsToHome) {
  char out[kPathSize];
  EXPECT_EQ(expandTilde("~", out), 1);
  EXPECT_STREQ(out, "/home/tester");
  EXPECT_EQ(expandTilde("~/data/x.nex", out), 1);
  EXPECT_STREQ(out, "/home/tester/data/x.nex");
  EXPECT_EQ(expandTilde("~no_such_user_vokr/x", out), 0);
  EXPECT_STREQ(out, "~no_such_user_vokr/x");
  EXPECT_EQ(expandTilde("plain", out), 0);
  EXPECT_EQ(expandTilde("~root/a", out), 1); // a user's home from the password database
  // Root's home differs between systems, so only the part after it is compared.
  EXPECT_EQ(std::string(out).substr(std::strlen(out) - 2), "/a");
}

TEST_F(PathsTest, ResolvePath) {
  char out[kPathSize];
  EXPECT_EQ(resolvePath("~/x/../y", nullptr, out), 0);
  EXPECT_STREQ(out, "/home/tester/y");
  EXPECT_EQ(resolvePath("./name.nex", "/work/dir", out), 0);
  EXPECT_STREQ(out, "/work/dir/name.nex");
  // The join has to come before the folding: RemoveDotDot below shows that a relative "rel/../x"
  // is left as it is, while "/work/dir/sub/../b" becomes "/work/dir/b".
  EXPECT_EQ(resolvePath("sub/../b", "/work/dir", out), 0);
  EXPECT_STREQ(out, "/work/dir/b");
  EXPECT_EQ(resolvePath("/abs/./f", "/ignored", out), 0);
  EXPECT_STREQ(out, "/abs/./f"); // "/." is kept
  // At the console a relative name is relative to the working directory.
  char cwd[kPathSize];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(resolvePath("./f.txt", nullptr, out), 0);
  EXPECT_EQ(std::string(out), std::string(cwd) + "/f.txt");
}

TEST_F(PathsTest, TooLongJoinIsAnErrorNotTheBareName) {
  char out[kPathSize];
  // The directory has kPathSize - 9 characters. With a slash and the 8 of "name.nex" the join is
  // exactly kPathSize long, which leaves no room for the terminating null.
  std::string directory = "/" + std::string(kPathSize - 10, 'd');
  EXPECT_EQ(joinPath("name.nex", directory.c_str(), out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(resolvePath("name.nex", directory.c_str(), out), 1);
  EXPECT_EQ(joinPath("n", "/dir", out), 0);
  EXPECT_STREQ(out, "/dir/n");
  EXPECT_EQ(joinPath("/abs", "/dir", out), 0);
  EXPECT_STREQ(out, "/abs");
}

// Folding works in place, hence the writable copy. A path that climbs above the root stays whole,
// and "..b" is an ordinary name.
TEST_F(PathsTest, RemoveDotDot) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"/a/b/../c", "/a/c"}, {"/a/../../c", "/a/../../c"}, {"rel/../x", "rel/../x"},
               {"/a/..", "/"}, {"/a/..b/c", "/a/..b/c"}};
  for (const Case &c : cases) {
    char path[64];
    std::strcpy(path, c.in);
    EXPECT_STREQ(removeDotDot(path), c.out) << c.in;
  }
}

// The endings .nex and .nexus are replaced whatever their case, other endings are kept and added
// to, a bare final dot is dropped, and an empty name becomes "untitled".
TEST_F(PathsTest, Extensions) {
  struct Case {
    const char *name, *extension, *out;
  } cases[] = {{"data.nex", ".tre", "data.tre"},     {"data.NEXUS", ".log", "data.log"},
               {"data.phylip", ".tre", "data.phylip.tre"}, {"data", ".log", "data.log"},
               {"data.", ".log", "data.log"},         {"", ".tre", "untitled.tre"},
               // A dot in a folder's name is not the file's extension.
               {"/x/d.x/a", ".tre", "/x/d.x/a.tre"},    {"d.x/a.nex", ".tre", "d.x/a.tre"},
               {"/x/d.nexus/a", ".log", "/x/d.nexus/a.log"}};
  for (const Case &c : cases) {
    char out[kPathSize];
    EXPECT_STREQ(makeFileNameWithExtension(c.name, c.extension, out), c.out) << c.name;
  }
}

TEST_F(PathsTest, DisplayNames) {
  char out[64];
  EXPECT_STREQ(shortenPathForDisplay("/home/tester/x.nex", out, sizeof out), "~/x.nex");
  std::string longPath = "/alpha/beta/gamma/delta/epsilon/zeta/eta/theta/iota/file.nex";
  shortenPathForDisplay(longPath.c_str(), out, 40);
  // A buffer size of 40 leaves 39 characters and the terminating null.
  EXPECT_LE(std::strlen(out), 39u);
  std::string shown = out;
  EXPECT_NE(shown.find("/.../"), std::string::npos);
  EXPECT_EQ(shown.substr(shown.size() - 9), "/file.nex");
  EXPECT_EQ(shown.substr(0, 6), "/alpha");
  std::string longName = "/d/" + std::string(80, 'n');
  shortenPathForDisplay(longName.c_str(), out, 40);
  EXPECT_EQ(std::strlen(out), 39u);
  // When the file name alone is too long its end is cut: positions 36 to 38 hold the dots.
  EXPECT_EQ(std::string(out).substr(36), "...");

  PathRecord record;
  ASSERT_NE(parsePathRecord("/w/d/f.nex", nullptr, &record), nullptr);
  EXPECT_STREQ(record.directory, "/w/d");
  EXPECT_STREQ(record.name, "f.nex");
  ASSERT_NE(parsePathRecord("g.nex", "/base", &record), nullptr);
  EXPECT_STREQ(record.directory, "/base");
  EXPECT_EQ(parsePathRecord("", nullptr, &record), nullptr);
  char directoryShown[64];
  // The directory still comes from "g.nex", so the failed parse of the empty name just above did
  // not overwrite it.
  EXPECT_STREQ(pathRecordDisplayName(&record, directoryShown, sizeof directoryShown, 1), "/base/");
}

} // namespace
