// The score file of lscores when the run is stopped: a run stopped before any tree's scores
// were written leaves the file that was there as it was and does not say it was written.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "search_test_support.h"
#include "support/likelihood_startup_records.h"
#include "support/parsimony_fixture.h"
#include "support/temp_files.h"

namespace {

const char *kData =
    "#NEXUS\n"
    "begin data;\n"
    "  dimensions ntax=5 nchar=12;\n"
    "  format datatype=dna;\n"
    "  matrix\n"
    "    a ACGTACGTACGT\n"
    "    b ACGTACGAACGT\n"
    "    c ACGAACGTTCGT\n"
    "    d ACCTACGTTCGA\n"
    "    e TCGTACCTACGA\n"
    "  ;\n"
    "end;\n"
    "begin trees;\n"
    "  tree one = [&U] ((a,b),c,(d,e));\n"
    "  tree two = [&U] ((a,c),b,(d,e));\n"
    "end;\n"
    "set criterion=likelihood;\n";

// What was printed; the interrupt is raised as the heading of the scores is printed, before
// the first tree is scored.
std::string printed;
const char *stopAt = nullptr;

int printAndStop(const char *fmt, ...) {
  char small[256];
  std::string large;
  int n;
  va_list ap;
  va_start(ap, fmt);
  if (const char *text = formatVarArgs(small, sizeof small, large, &n, fmt, ap)) {
    printed += text;
    if (stopAt && std::string(text).find(stopAt) != std::string::npos) setInterruptPending(1);
  }
  va_end(ap);
  return n;
}

class LscoresScoreFileTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    testing_support::ParsimonyFixture::SetUp();
    ASSERT_TRUE(likelihood_.make());
    ASSERT_EQ(testing_support::runCommands("", kData), 0);
  }
  void TearDown() override {
    stopAt = nullptr;
    setInterruptPending(0);
    testing_support::runCommands("", "set criterion=parsimony;");
    likelihood_.release();
    testing_support::resetSearchSettings();
    testing_support::ParsimonyFixture::TearDown();
  }
  // Runs the command with the interrupt raised at the first printed text holding `at`.
  int runStoppedAt(const std::string &command, const char *at) {
    printed.clear();
    stopAt = at;
    printHooks.print = printAndStop;
    const int rc = testing_support::runCommands("", command);
    printHooks = saved_;
    stopAt = nullptr;
    setInterruptPending(0);
    return rc;
  }

  testing_support::CapturedOutput output_;  // quiet; restored after the test
  PrintHooks saved_ = printHooks;
  testing_support::LikelihoodStartupRecords likelihood_;
};

TEST_F(LscoresScoreFileTest, RunStoppedBeforeAnyScoreKeepsTheOldFile) {
  testing_support::TempDirectory dir("lscores_file_");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.file("scores.txt");
  const std::string old = "the scores of an earlier run\n";
  // With the scores written at the end of the run, and with each tree's line written as it is
  // scored (siteLikes).
  for (const char *options : {"", " siteLikes=yes"}) {
    SCOPED_TRACE(options);
    testing_support::writeFileText(path, old);
    const std::string command = "lscores all / scoreFile=" + path + " replace=yes" + options + ";";
    EXPECT_EQ(runStoppedAt(command, "Likelihood scores of tree(s) in memory"), 2);
    EXPECT_EQ(testing_support::readFileText(path), old);
    EXPECT_EQ(printed.find("written to file"), std::string::npos) << printed;
  }
  // Not stopped, the run replaces it with its scores.
  EXPECT_EQ(testing_support::runCommands("", "lscores all / scoreFile=" + path + " replace=yes;"), 0);
  const std::string scores = testing_support::readFileText(path);
  EXPECT_NE(scores, old);
  EXPECT_NE(scores.find("\n1\t"), std::string::npos) << scores;
  EXPECT_NE(scores.find("\n2\t"), std::string::npos) << scores;
}

} // namespace
