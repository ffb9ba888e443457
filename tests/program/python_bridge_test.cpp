// Tests of the Python bridge: how a PYTHON block's lines become the script, where a block
// ends, and blocks run as command text: the module's methods, the prefixed output, failures
// of commands run from a script, and exceptions that end a script.
#include "program/python_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "core/console_writer.h"
#include "core/run_state.h"
#include "program/command_loop.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"
#include "support/command_text_test.h"
#include "support/interp_test_support.h"

using testing_support::captured;

namespace {

TEST(PythonBlockText, IndentationOfTheFirstTextLineIsRemoved) {
  struct Case {
    std::vector<std::string> lines;
    std::string script;
  } cases[] = {
      {{"", "    a = 1", "    if a:", "        b = 2", "  c = 3", "", "    d = 4"},
       "a = 1\nif a:\n    b = 2\n  c = 3\n\nd = 4\n"},
      {{"\tx = 1", "\t\ty = 2", "    z = 3"}, "x = 1\n\ty = 2\n    z = 3\n"},  // tabs kept
      // Before the text, empty lines are dropped and lines of blanks stay (empty); after it
      // empty lines stay.
      {{"", "   ", "", "print(1)", "", "print(2)"}, "\nprint(1)\n\nprint(2)\n"},
      {{}, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(buildPythonScript(c.lines), c.script);
}

TEST(PythonBlockText, EndOfBlock) {
  struct Case {
    const char *line;
    bool ends;
  } cases[] = {
      {"end;", true},       {"END;", true},        {"endblock;", true}, {"EndB;", true},
      {"end ;", true},      {"end;  ", true},      {" end;", false},    {"\tend;", false},
      {"en;", false},       {"endblocks;", false}, {"end", false},      {"end; x = 1", false},
      {"ending = 2;", false},
  };
  for (const Case &c : cases) EXPECT_EQ(isPythonBlockEnd(c.line), c.ends) << c.line;
}

class PythonBridgeTest : public testing_support::CommandTextTest {
 protected:
  void SetUp() override {
    CommandTextTest::SetUp();
    setPythonModuleName("vokr");
  }
  void TearDown() override {
    setStopOnError(false);
    CommandTextTest::TearDown();
  }
  int runBlock(const std::string &body) { return run("begin python;\n" + body + "end;\n"); }
};

TEST_F(PythonBridgeTest, BlockIsListedRunAndItsOutputPrefixed) {
  EXPECT_EQ(runBlock("    import vokr\n"
                     "    print('one\\ntwo')\n"
                     "    print('a', end='')\n"
                     "    print('b')\n"
                     "    vokr.out('plain\\n')\n"),
            0);
  EXPECT_TRUE(printed("\n-------- Executing the following Python script --------\n"
                      "   1: import vokr\n"
                      "   2: print('one\\ntwo')\n"));
  EXPECT_TRUE(printed("\n----------------- End of Python script ----------------\n"));
  EXPECT_TRUE(printed("[python] one\n[python] two\n[python] ab\nplain\n"));
  EXPECT_TRUE(printed("\nPython script terminated normally.\n"));
  EXPECT_TRUE(isPythonStarted());
  EXPECT_FALSE(isPythonBlockRunning());
}

TEST_F(PythonBridgeTest, LineNumbersAreThoseOfTheListing) {
  // The rest of the "begin python;" line is no line of the block, and empty lines before the
  // first text are dropped (blanks at the ends of lines are removed as they are read): the
  // listing and Python's line numbers start at the first text.
  EXPECT_EQ(runBlock("\n  \n\t\n    x = 1\n    raise ValueError('on line 2')\n"), 1);
  EXPECT_TRUE(printed("\n-------- Executing the following Python script --------\n"
                      "   1: x = 1\n   2: raise ValueError('on line 2')\n"));
  EXPECT_TRUE(printed("line 2, in <module>\n"));
  captured().printed.clear();
  EXPECT_EQ(run("begin python; x = 1\nraise ValueError('on line 2')\nend;\n"), 1);
  EXPECT_TRUE(printed("   1: x = 1\n"));
  EXPECT_TRUE(printed("line 2, in <module>\n"));
}

TEST_F(PythonBridgeTest, ExceptionEndsTheBlockWithAnError) {
  EXPECT_EQ(runBlock("x = 1\nraise ValueError('boom')\n"), 1);
  EXPECT_TRUE(printed("[python-error] Traceback (most recent call last):\n"));
  EXPECT_TRUE(printed("[python-error] ValueError: boom"));
  EXPECT_TRUE(printed("\nPython script terminated abnormally.\n"));

  // The script cannot read the program's input, nor end the program.
  captured().printed.clear();
  EXPECT_EQ(runBlock("input()\n"), 1);
  EXPECT_EQ(runBlock("import sys\nsys.exit(0)\n"), 0);
  EXPECT_EQ(runBlock("import sys\nsys.exit(2)\n"), 1);
  EXPECT_EQ(runBlock("import sys\nsys.exit('message')\n"), 1);
  EXPECT_EQ(runBlock("import sys\nsys.exit(None)\n"), 0);
  EXPECT_EQ(runBlock("import sys\nsys.exit(False)\n"), 0);  // an int subclass
}

TEST_F(PythonBridgeTest, NoneReturnedByTheModuleIsCountedOnce) {
  // Each None the module returns is a reference of its own: dropped by the caller, the count
  // is as before (were one missing, None would be freed under the interpreter's feet).
  EXPECT_EQ(runBlock("import sys, vokr\n"
                     "before = sys.getrefcount(None)\n"
                     "for _ in range(1000):\n"
                     "    vokr.out('')\n"
                     "    vokr.begin()\n"
                     "print('change', sys.getrefcount(None) - before)\n"),
            0);
  EXPECT_TRUE(printed("[python] change 0\n"));
}

TEST_F(PythonBridgeTest, FailingCommandComesBackToTheScript) {
  // Even under stop-on-error, a failure the script catches does not end the block.
  setStopOnError(true);
  EXPECT_EQ(runBlock("import vokr\n"
                     "try:\n"
                     "    vokr.cmd('bogus;')\n"
                     "except RuntimeError as e:\n"
                     "    print('caught', e)\n"),
            0);
  EXPECT_TRUE(printed("\nvokr> bogus;\n"));
  EXPECT_EQ(captured().errors, std::vector<int>{152});
  EXPECT_TRUE(printed("[python] caught Error in Python script\n"));
  setStopOnError(false);

  captured().printed.clear();
  EXPECT_EQ(runBlock("import vokr\nvokr.cmd('bogus;')\nprint('not reached')\n"), 1);
  EXPECT_TRUE(printed("RuntimeError: Error in Python script"));
  EXPECT_FALSE(printed("[python] not reached"));
}

TEST_F(PythonBridgeTest, CommandBufferIsFilledAndRun) {
  EXPECT_EQ(runBlock("import vokr\n"
                     "print(vokr.end(0))\n"
                     "vokr.begin()\n"
                     "vokr.add('[!from the buffer]')\n"
                     "vokr.add(' time;')\n"
                     "print(vokr.end(0))\n"
                     "vokr.begin()\n"
                     "vokr.add('bogus;')\n"
                     "try:\n"
                     "    vokr.end(0)\n"
                     "except RuntimeError as e:\n"
                     "    print('end failed:', e)\n"
                     "try:\n"
                     "    vokr.add('time;')\n"
                     "except RuntimeError:\n"
                     "    print('no buffer')\n"),
            0);
  EXPECT_TRUE(printed("[python] None\n"));
  EXPECT_TRUE(printed("from the buffer"));
  EXPECT_TRUE(printed("Current date and time:"));
  EXPECT_TRUE(printed("[python] end failed: Terminated due to error\n"));
  EXPECT_TRUE(printed("[python] no buffer\n"));
}

TEST_F(PythonBridgeTest, ValuesOfTheActiveDataSet) {
  // A taxon name that is not UTF-8 still comes through (as Latin-1).
  ASSERT_EQ(run("begin data; dimensions ntax=3 nchar=4; format datatype=dna;\n"
                "matrix alpha ACGT 'b\xe9ta' ACGA gamma_3 ACGG; end;"),
            0);
  captured().printed.clear();
  EXPECT_EQ(runBlock("import vokr\n"
                     "print(vokr.get('taxaNames'))\n"
                     "print(vokr.var('NChar'), vokr.get('ntrees'))\n"
                     "print(vokr.get('ntax'))\n"),
            0);
  EXPECT_TRUE(printed("[python] ['alpha', 'b\xc3\xa9ta', 'gamma 3']\n"));
  EXPECT_TRUE(printed("[python] 4 0\n"));
  EXPECT_TRUE(printed("Requested variable 'ntax' is unknown.\n[python] None\n"));
  EXPECT_EQ(run("clearData;"), 0);  // other tests expect no data
}

TEST_F(PythonBridgeTest, TreeCountFollowsTheTreesInMemory) {
  // ntrees counts the trees of a TREES block, and a script sees a change its own command made.
  resetOptionSet(kAllOptionSets, true);  // factory settings, Maxtrees among them
  ASSERT_EQ(run("begin data; dimensions ntax=4 nchar=4; format datatype=dna;\n"
                "matrix a ACGT b ACGA c CCGA d CCTA; end;\n"
                "begin trees; tree one = [&U] ((a,b),(c,d)); tree two = [&U] ((a,c),(b,d));\n"
                "tree three = [&U] ((a,d),(b,c)); end;"),
            0);
  captured().printed.clear();
  EXPECT_EQ(runBlock("import vokr\n"
                     "print(vokr.get('NTrees'))\n"
                     "vokr.cmd('clearTrees;')\n"
                     "print(vokr.var('ntrees'))\n"),
            0);
  EXPECT_TRUE(printed("[python] 3\n"));
  EXPECT_TRUE(printed("[python] 0\n"));
  EXPECT_EQ(run("clearData;"), 0);  // other tests expect no data
}

std::atomic<int> programInterrupts{0};
void onProgramInterrupt(int) { programInterrupts++; }

void (*currentInterruptHandler())(int) {
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  return action.sa_handler;
}

TEST_F(PythonBridgeTest, InterruptStopsARunawayScript) {
  // The program's own handling stands in for the one installed at start-up.
  struct sigaction program {}, saved {};
  program.sa_handler = onProgramInterrupt;
  sigemptyset(&program.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &program, &saved), 0);
  ASSERT_EQ(startPython(), 0);
  EXPECT_EQ(currentInterruptHandler(), onProgramInterrupt);  // not taken over at start-up

  // Ctrl-C every 50 ms until the script has stopped, however long it takes to start on a busy
  // machine; one that comes before the script runs reaches the program's handler, and the next
  // one the script.
  std::atomic<bool> stopped{false};
  pthread_t mainThread = pthread_self();
  std::thread presser([&] {
    while (!stopped) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!stopped) pthread_kill(mainThread, SIGINT);
    }
  });
  int result = runBlock("n = 0\nwhile True:\n    n += 1\n");
  stopped = true;
  presser.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(printed("[python-error] KeyboardInterrupt")) << captured().printed;
  EXPECT_TRUE(printed("\nPython script terminated abnormally.\n"));
  EXPECT_EQ(currentInterruptHandler(), onProgramInterrupt);  // put back after the script

  // The next script runs to its end: no interrupt is left over for it.
  captured().printed.clear();
  EXPECT_EQ(runBlock("print('next', n > 0)\n"), 0);
  EXPECT_TRUE(printed("[python] next True\n"));
  sigaction(SIGINT, &saved, nullptr);
}

TEST_F(PythonBridgeTest, ScriptMayCatchTheInterrupt) {
  struct sigaction program {}, saved {};
  program.sa_handler = onProgramInterrupt;
  sigemptyset(&program.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &program, &saved), 0);
  int before = programInterrupts;
  EXPECT_EQ(runBlock("import os, signal\n"
                     "try:\n"
                     "    os.kill(os.getpid(), signal.SIGINT)\n"
                     "    while True:\n"
                     "        pass\n"
                     "except KeyboardInterrupt:\n"
                     "    print('interrupted')\n"),
            0);
  EXPECT_TRUE(printed("[python] interrupted\n")) << captured().printed;
  EXPECT_EQ(programInterrupts, before);  // the script's, not the program's
  EXPECT_EQ(currentInterruptHandler(), onProgramInterrupt);
  sigaction(SIGINT, &saved, nullptr);
}

TEST_F(PythonBridgeTest, ShellIsRefusedInNoninteractiveMode) {
  // The shell would take the program's own input (its commands) as Python.
  bool old = setNoninteractive(true);
  EXPECT_EQ(run("python; [!not reached]"), 1);
  setNoninteractive(old);
  EXPECT_EQ(captured().lastMessage,
            "The Python shell cannot be entered in noninteractive mode.\tGive the name of a script file to run.");
  EXPECT_FALSE(printed("not reached"));
}

TEST_F(PythonBridgeTest, BrokenBlocks) {
  EXPECT_EQ(run("begin python;\nx = 1\n end;\n"), 1);
  EXPECT_EQ(captured().lastMessage,
            "End-of-file encountered while processing Python block.\tMake sure there is no leading whitespace in front of the \"end;\" statement that terminates the block.");
  EXPECT_EQ(run("begin python;\nx = '" + std::string(2100, 'a') + "'\nend;\n"), 1);
  EXPECT_EQ(captured().errors.back(), 155);
  EXPECT_EQ(captured().lastMessage, "Maximum line length of 2048 in Python block exceeded.");
}

} // namespace
