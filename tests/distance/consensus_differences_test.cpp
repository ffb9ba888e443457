// The dConSeq command's output file: written whole, or not at all.
#include "distance/distance_commands.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_block_fixture.h"
#include "support/temp_files.h"

namespace {

using testing_support::captured;

// The console of a run that the user stops while the table's heading is printed, after the
// output file was opened.
int printAndStopAtTheHeading(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  captured().printed += testing_support::formatV(fmt, ap);
  va_end(ap);
  if (captured().printed.find("Distances from each taxon") != std::string::npos) setInterruptPending(1);
  return 0;
}

std::vector<std::string> folderNames(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class ConsensusDifferencesTest : public testing_support::DataBlockFixture {};

// A run stopped after its output file is opened ends with 2 and leaves the disk as it was: a
// file of that name keeps what it held, none appears where there was none, and no temporary
// file stays. The same run not stopped writes the file.
TEST_F(ConsensusDifferencesTest, StoppedRunLeavesTheOutputFileAsItWas) {
  read("dimensions ntax=3 nchar=2; format symbols=\"01\";\nmatrix\np 01\nq 10\nr 11\n;\nend;");
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "replacing a file" : "a new file");
    testing_support::TempDirectory scratch("vokr_conseq_");
    ASSERT_FALSE(scratch.path().empty());
    const std::string file = scratch.file("diffs.txt");
    if (existed) testing_support::writeFileText(file, "old rows\n");
    const std::string command = "outFile=" + file + " replace;";
    printHooks.print = printAndStopAtTheHeading;
    EXPECT_EQ(run(command, dConSeqCommand), 2);
    setInterruptPending(0);
    if (existed) {
      EXPECT_EQ(testing_support::readFileText(file), "old rows\n");
      EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"diffs.txt"});
    } else {
      EXPECT_TRUE(folderNames(scratch.path()).empty());
    }

    printHooks.print = testing_support::printIntoCaptured;
    ASSERT_EQ(run(command, dConSeqCommand), 0) << captured().lastMessage;
    EXPECT_EQ(testing_support::readFileText(file), "subset\ttaxon\tdiff\n\tp\t1\n\tq\t1\n\tr\t0\n");
  }
}

} // namespace
