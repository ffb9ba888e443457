// Tests of the toNexus command around its readers: the file names it needs, the refusal to
// write over the file it reads, and that a failed conversion leaves an existing NEXUS file as
// it was (the text goes through a temporary file that only a success renames).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/interp_test_support.h"
#include "data/data_options.h"
#include "data/data_commands.h"
#include "data/staged_output_file.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

namespace {
using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

class ToNexusCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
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
    captured() = {};
    MemoryInput input(options);
    return toNexusCommand();
  }
  static void write(const std::string &name, const std::string &text) { std::ofstream(name) << text; }
  static std::string read(const std::string &name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names in the directory, to find temporary files left behind.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    DIR *d = opendir(dir_.c_str());
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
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
  EXPECT_EQ(nexus.rfind("#NEXUS \n\n[!\nFASTA file \"in.fas\"\n  (imported ", 0), 0u) << nexus;
  EXPECT_NE(nexus.find("Matrix\na ACGT\nb AC-T\n    ;\nEnd;\n"), std::string::npos) << nexus;
  EXPECT_NE(captured().printed.find("File \"in.fas\" (FASTA format) converted to NEXUS-format file \"out.nex\""),
            std::string::npos);
  EXPECT_EQ(files(), (std::vector<std::string>{"in.fas", "out.nex"}));

  EXPECT_EQ(run("format=FASTA toFile=out.nex;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{912});
  EXPECT_EQ(run("format=FASTA fromFile=in.fas;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{913});
}

TEST_F(ToNexusCommand, NeverWritesOverTheFileItReads) {
  write("in.phy", "1 4\na ACGT\n");
  for (const char *to : {"in.phy", "./in.phy", "../" /* completed below */}) {
    std::string target = to;
    if (target == "../") target = "../" + dir_.substr(dir_.rfind('/') + 1) + "/in.phy";
    EXPECT_EQ(run("format=RelPHYLIP fromFile=in.phy toFile=" + target + " replace;"), 1) << target;
    EXPECT_EQ(read("in.phy"), "1 4\na ACGT\n");
  }
  EXPECT_EQ(files(), std::vector<std::string>{"in.phy"});
}

TEST_F(ToNexusCommand, FailedConversionLeavesAnExistingFileAsItWas) {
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

TEST(StagedOutputFile, ReplacesOnlyOnCommitAndKeepsPermissions) {
  CapturedOutput output;
  char pattern[] = "/tmp/vokr-staged-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string path = std::string(pattern) + "/file.txt";
  std::ofstream(path) << "old";
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  {
    StagedOutputFile file;
    ASSERT_EQ(beginStagedOutputFile(path.c_str(), true, &file), 0);
    // Abandoned (here by going out of scope): the old text stays and no temporary remains.
  }
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old");
  StagedOutputFile file;
  ASSERT_EQ(beginStagedOutputFile(path.c_str(), true, &file), 0);
  ASSERT_EQ(commitStagedOutputFile(&file, "new", 3), 0);
  std::ifstream again(path);
  std::string now((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, "new");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(isSameExistingFile(path.c_str(), (std::string(pattern) + "/./file.txt").c_str()));
  // Through a symbolic link the file it points to is replaced; the link stays a link.
  std::string link = std::string(pattern) + "/link.txt";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  StagedOutputFile viaLink;
  ASSERT_EQ(beginStagedOutputFile(link.c_str(), true, &viaLink), 0);
  ASSERT_EQ(commitStagedOutputFile(&viaLink, "linked", 6), 0);
  struct stat lst;
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  std::ifstream third(path);
  std::string linked((std::istreambuf_iterator<char>(third)), std::istreambuf_iterator<char>());
  EXPECT_EQ(linked, "linked");
  EXPECT_EQ(std::system(("rm -rf '" + std::string(pattern) + "'").c_str()), 0);
}

} // namespace
