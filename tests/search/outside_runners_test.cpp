// The runners of outside programs as commands: an interrupt while the program runs kills it
// (with everything it started) and leaves the trees in memory as they were, although the
// program had written a result file by then; a program that ends takes what it started along.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/run_state.h"
#include "support/interp_test_support.h"
#include "support/outside_program_stand_ins.h"
#include "support/parsimony_fixture.h"
#include "support/process_watch.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

namespace {

using OutsideRunnersTest = testing_support::ParsimonyFixture;

// Primates with one user tree in memory, the trees an outside run must leave as they were.
void loadPrimatesWithATree() {
  ASSERT_EQ(testing_support::runCommands(testing_support::testDataPath("primates14.nex")), 0);
  ASSERT_EQ(testing_support::runCommands("", "begin trees; tree start = [&U] (Mouse,Bovine,(Lemur,(Tarsier,"
                                             "('Squir Monk',(('Jpn Macaq','Rhesus Mac'),('Crab-E.Mac',(BarbMacaq,"
                                             "(Gibbon,(Orang,(Gorilla,(Chimp,Human)))))))))));end;"),
            0);
}

TEST_F(OutsideRunnersTest, InterruptKillsTheProgramAndKeepsTheTrees) {
  testing_support::CapturedOutput output;
  ASSERT_NO_FATAL_FAILURE(loadPrimatesWithATree());
  ASSERT_EQ(getTreeSource(), kSourceUserDefined);
  testing_support::captured() = {};
  const auto start = std::chrono::steady_clock::now();
  // The stand-in writes Astral's result file at once, then waits five minutes; the interrupt
  // comes once that file is there. The question whether to stop takes its default answer
  // (yes), as in a batch run.
  const std::string marker = std::filesystem::temp_directory_path() / ("vokr-results-written-" + std::to_string(getpid()));
  std::filesystem::remove(marker);
  setenv("VOKR_STAND_IN_MARKER", marker.c_str(), 1);
  const bool interactive = !setNoninteractive(true);
  std::atomic<bool> done{false};
  std::thread raiser([&] {
    testing_support::waitFor([&] { return done || std::filesystem::exists(marker); }, std::chrono::seconds(120));
    while (!done) {
      setInterruptPending(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int rc = testing_support::runCommands("", "runAstral execute=" + testing_support::outsideProgramStandIn("sleeping_program") + ";");
  done = true;
  raiser.join();
  unsetenv("VOKR_STAND_IN_MARKER");
  std::filesystem::remove(marker);
  setInterruptPending(0);
  setNoninteractive(!interactive);
  EXPECT_NE(rc, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(200));
  const std::string &printed = testing_support::captured().printed;
  EXPECT_NE(printed.find("aborted by user"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Tree from Astral"), std::string::npos) << printed;
  EXPECT_EQ(getBufferTreeCount(getTreeBuffer(nullptr)), 1u);
  EXPECT_EQ(getTreeSource(), kSourceUserDefined);
}

TEST_F(OutsideRunnersTest, NothingTheProgramStartedRunsOnAfterIt) {
  testing_support::CapturedOutput output;
  ASSERT_NO_FATAL_FAILURE(loadPrimatesWithATree());
  testing_support::captured() = {};
  // The stand-in writes Astral's result file and ends, leaving a child that would write the
  // marker ten minutes later (and keeps the program's output open till then); the child's
  // process id is left beside the marker. The bound below is far from both ends: a run that
  // waited for the child would take ten minutes, one that works takes a fraction of a second
  // (a few seconds on a loaded machine, where a bound of 30 s against a wait of a minute was
  // once missed, at 42 s).
  const std::string marker = std::filesystem::temp_directory_path() / ("vokr-left-child-" + std::to_string(getpid()));
  const std::string pidFile = marker + ".pid";
  std::filesystem::remove(marker);
  std::filesystem::remove(pidFile);
  setenv("VOKR_STAND_IN_MARKER", marker.c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  const int rc = testing_support::runCommands(
      "", "runAstral execute=" + testing_support::outsideProgramStandIn("forking_program") + ";");
  const auto took = std::chrono::steady_clock::now() - start;
  unsetenv("VOKR_STAND_IN_MARKER");
  const std::string &printed = testing_support::captured().printed;
  EXPECT_EQ(rc, 0) << printed;
  EXPECT_LT(took, std::chrono::seconds(300));
  EXPECT_NE(printed.find("Tree from Astral"), std::string::npos) << printed;
  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  ASSERT_GT(child, 0) << "the stand-in left no process id";
  // The child is gone once the command has returned; a kill still on its way is waited for.
  EXPECT_TRUE(testing_support::processEndsWithin(child, std::chrono::seconds(20))) << "the child of the outside program runs on";
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
  std::filesystem::remove(pidFile);
}

} // namespace
