// Tests of the toNexus command around its readers: the file names it needs, the refusal to
// write over the file it reads, and that a failed conversion leaves an existing NEXUS file as
// it was (the text goes through a temporary file that only a success renames).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/interp_test_support.h"
#include "data/data_options.h"
#include "data/data_commands.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

namespace {
using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

// Runs the conversion command in a new temporary directory made the working directory, so that
// file names can be relative and the whole listing can be compared. Tests write their input files,
// run the command on option text, then check its result, the messages, the file contents and the
// names left behind, where a forgotten temporary file would show. The working directory belongs to
// the whole process, so it is put back before the temporary one is removed.
class ToNexusCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vokr-tonexus-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    resetOptionSet(0, true);
  }

  int run(const std::string &options) {
    // Messages start empty for each run, so a comparison with a whole error vector concerns that
    // run alone.
    captured() = {};
    MemoryInput input(options);
    return toNexusCommand();
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before a command opens it.
  static void write(const std::string &name, const std::string &text) { std::ofstream(name) << text; }
  static std::string read(const std::string &name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names in the directory, hidden ones included, to find temporary files left behind.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.c_str());
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  CapturedOutput output;
  std::string dir_, previous_;
};

TEST_F(ToNexusCommand, ConvertsAndNamesBothFiles) {
  write("in.fas", ">a\nACGT\n>b\nAC-T\n");
  ASSERT_EQ(run("format=FASTA fromFile=in.fas toFile=out.nex replace;"), 0) << captured().lastMessage;
  std::string nexus = read("out.nex");
  // A match at position 0 tests the beginning only; the text after "imported " is left out of the
  // comparison.
  EXPECT_EQ(nexus.rfind("#NEXUS \n\n[!\nFASTA file \"in.fas\"\n  (imported ", 0), 0u) << nexus;
  EXPECT_NE(nexus.find("Matrix\na ACGT\nb AC-T\n    ;\nEnd;\n"), std::string::npos) << nexus;
  EXPECT_NE(captured().printed.find("File \"in.fas\" (FASTA format) converted to NEXUS-format file \"out.nex\""),
            std::string::npos);
  EXPECT_EQ(files(), (std::vector<std::string>{"in.fas", "out.nex"}));

  // Both names are required: without fromFile the error is 912, without toFile it is 913.
  EXPECT_EQ(run("format=FASTA toFile=out.nex;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{912});
  EXPECT_EQ(run("format=FASTA fromFile=in.fas;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{913});
}

TEST_F(ToNexusCommand, ANameTooLongToResolveIsTheOneReported) {
  std::string longName;
  // 25 components of 200 characters and 24 slashes make 5024 characters. Each component is short
  // enough for a file name, but the whole exceeds the 4096 of a Linux path.
  for (int i = 0; i < 25; i++) longName += (i ? "/" : "") + std::string(200, 'b');
  EXPECT_EQ(run("format=FASTA fromFile=" + longName + " toFile=out.nex replace;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{130});
  EXPECT_NE(captured().lastMessage.find("bbbb"), std::string::npos) << captured().lastMessage;
  EXPECT_EQ(captured().lastMessage.find("out.nex"), std::string::npos) << captured().lastMessage;
  write("in.fas", ">a\nACGT\n>b\nAC-T\n");
  EXPECT_EQ(run("format=FASTA fromFile=in.fas toFile=" + longName + " replace;"), 1);
  EXPECT_NE(captured().lastMessage.find("bbbb"), std::string::npos) << captured().lastMessage;
  EXPECT_EQ(files(), std::vector<std::string>{"in.fas"});
}

TEST_F(ToNexusCommand, NeverWritesOverTheFileItReads) {
  write("in.phy", "1 4\na ACGT\n");
  // Three spellings of one file, so comparing the names as typed would not find the clash. The
  // third goes through the parent directory and needs the random directory name, hence it is built
  // in the loop.
  for (const char *to : {"in.phy", "./in.phy", "../" /* completed below */}) {
    std::string target = to;
    if (target == "../") target = "../" + dir_.substr(dir_.rfind('/') + 1) + "/in.phy";
    EXPECT_EQ(run("format=RelPHYLIP fromFile=in.phy toFile=" + target + " replace;"), 1) << target;
    EXPECT_EQ(read("in.phy"), "1 4\na ACGT\n");
  }
  EXPECT_EQ(files(), std::vector<std::string>{"in.phy"});
}

TEST_F(ToNexusCommand, FailedConversionLeavesAnExistingFileAsItWas) {
  // Sequence b has three characters where a has four, so the conversion fails after reading has
  // begun.
  write("bad.fas", ">a\nACGT\n>b\nACG\n");
  write("out.nex", "#NEXUS\n[the user's own file]\n");
  EXPECT_EQ(run("format=FASTA fromFile=bad.fas toFile=out.nex replace;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{910});
  EXPECT_EQ(read("out.nex"), "#NEXUS\n[the user's own file]\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"bad.fas", "out.nex"}));

  // A missing input is reported before anything is written.
  EXPECT_EQ(run("format=FASTA fromFile=none.fas toFile=out.nex replace;"), 1);
  EXPECT_EQ(read("out.nex"), "#NEXUS\n[the user's own file]\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"bad.fas", "out.nex"}));
}

TEST_F(ToNexusCommand, ReplacesThroughLinksKeepingPermissionsAndRefusesTheInputHoweverNamed) {
  write("in.fas", ">a\nACGT\n>b\nAC-T\n");
  write("real.nex", "old");
  ASSERT_EQ(chmod("real.nex", 0640), 0);
  ASSERT_EQ(symlink("real.nex", "link.nex"), 0);
  ASSERT_EQ(run("format=FASTA fromFile=in.fas toFile=link.nex replace;"), 0) << captured().lastMessage;
  struct stat st;
  // lstat looks at the link itself. That it is still a link shows that the text went to its
  // target; the stat below then checks that the target kept mode 0640.
  ASSERT_EQ(lstat("link.nex", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read("real.nex").rfind("#NEXUS", 0), 0u);
  ASSERT_EQ(stat("real.nex", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The input reached through a link or a second hard link is still the input.
  ASSERT_EQ(symlink("in.fas", "in-link.fas"), 0);
  // A hard link has a path of its own that resolves to itself, so only the identity of the file,
  // not its resolved name, reveals the input.
  ASSERT_EQ(link("in.fas", "in-hard.fas"), 0);
  for (const char *to : {"in-link.fas", "in-hard.fas"}) {
    EXPECT_EQ(run(std::string("format=FASTA fromFile=in.fas toFile=") + to + " replace;"), 1) << to;
    EXPECT_EQ(read("in.fas"), ">a\nACGT\n>b\nAC-T\n");
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"in-hard.fas", "in-link.fas", "in.fas", "link.nex", "real.nex"}));
}

TEST_F(ToNexusCommand, WriteErrorIsReportedWithTheSystemTextAndNoSuccessLine) {
  write("in.fas", ">a\nACGT\n>b\nAC-T\n");
  // On Linux this device can be opened but every write to it fails for lack of space. The first
  // error is the one compared, since others may follow it.
  EXPECT_EQ(run("format=FASTA fromFile=in.fas toFile=/dev/full replace;"), 1);
  EXPECT_EQ(captured().errors.front(), 107);
  EXPECT_EQ(captured().printed.find("converted to"), std::string::npos) << captured().printed;
}

} // namespace
