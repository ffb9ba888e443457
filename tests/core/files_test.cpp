/*
 * Checks how files are opened, locked, replaced and closed, and which error number each failure
 * reports. A test makes its files in a scratch directory, opens them with a mask of flags that
 * yields a file record, and closes the record, which is where write errors come to light. An open
 * returns 0 for success and 1 for an error, and openOutputFile returns 2 when the user refuses.
 * Error numbers are gathered in a shared list by a print hook, so the fixture clears the list and
 * puts the global switches back around each test.
 */
#include "core/files.h"

#include "console_test_support.h"
#include "core/console_input.h"
#include "core/run_state.h"
#include "support/print_capture.h"
#include "support/temp_files.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::errorNumbers;
using testing_support::readFileText;
using testing_support::writeFileText;

// Gives each test a scratch directory of its own and a known global state: errors recorded as
// numbers, no numbers left over, and locking on.
class FilesTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // Set after the base class has done its own set-up, so that this hook is the one in force
    // while the test runs.
    printHooks.error = testing_support::recordErrorNumber;
    errorNumbers.clear();
    ASSERT_FALSE(scratch.path().empty());
    setFileLocking(true);
  }
  void TearDown() override {
    // These switches are global and would otherwise leak into the next test: several tests here
    // turn one of them from its usual setting.
    setNoninteractive(false);
    setConsoleInputSource(nullptr, -1);
    setFileLocking(true);
    ConsoleTest::TearDown();
  }
  std::string path(const char *name) const { return scratch.file(name); }
  testing_support::TempDirectory scratch{"vokr_files_"};
};

TEST_F(FilesTest, ReplaceQuestionTakesItsDefaultWhenNoninteractive) {
  std::string file = path("out.tre");
  writeFileText(file, "old contents");
  setNoninteractive(true);
  FileRecord *record = nullptr;
  ASSERT_EQ(openFile(file.c_str(), OpenWrite | OpenLock, nullptr, &record), 0);
  // The question, then its default answer, without reading anything.
  size_t question = screen().find("OK to replace file \"out.tre\"? (Y/n)");
  ASSERT_NE(question, std::string::npos) << screen();
  // Searching from the position of the question makes sure that the echoed answer follows it and
  // is not some earlier text on the screen.
  EXPECT_NE(screen().find("y\n", question), std::string::npos) << screen();
  EXPECT_TRUE(record->flags & LockHeld);
  std::fputs("new", record->stream);
  EXPECT_EQ(closeFile(&record), 0);
  // Closing also sets the caller's pointer to null, so a closed record cannot be used again
  // through it.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(readFileText(file), "new");
}

TEST_F(FilesTest, ReplaceRefusedLeavesFileUntouched) {
  std::string file = path("keep.tre");
  writeFileText(file, "precious");
  // The length 2 covers the letter and the newline but not the terminating NUL, so the stream ends
  // right after the answer. Mode "r" only reads, so the string literal is not written to.
  FILE *answers = fmemopen(const_cast<char *>("n\n"), 2, "r");
  setConsoleInputSource(answers, 0);
  FileRecord *record = nullptr;
  // 2 means that the user declined, as opposed to 1 for an error. No record is made, and the old
  // contents must survive, so the file may not be cut before the answer is known.
  EXPECT_EQ(openOutputFile(file.c_str(), 0, 0, &record), 2);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(readFileText(file), "precious");
  std::fclose(answers);
}

TEST_F(FilesTest, LockHeldByThisProcessIsAnErrorThatSaysSo) {
  std::string file = path("commands.nex");
  writeFileText(file, "precious");
  FileRecord *reading = nullptr;
  ASSERT_EQ(openFile(file.c_str(), OpenRead | OpenLock, nullptr, &reading), 0);
  // Switches from recording numbers to recording the text, because the wording is what matters
  // here: it must blame this run and not another process.
  printHooks.error = testing_support::errorIntoTranscript;
  testing_support::printed.clear();
  FileRecord *record = nullptr;
  EXPECT_EQ(openFile(file.c_str(), OpenWrite | OpenReplaceUnasked | OpenLock, nullptr, &record), 1);
  EXPECT_EQ(record, nullptr);
  EXPECT_NE(testing_support::printed.find("error 137: File \""), std::string::npos) << testing_support::printed;
  EXPECT_NE(testing_support::printed.find("is in use by this run of VOKR*"), std::string::npos);
  EXPECT_EQ(testing_support::printed.find("another process"), std::string::npos);
  // Opening for writing cuts a file to nothing, so the lock has to be settled before the contents
  // are touched.
  EXPECT_EQ(readFileText(file), "precious");
  EXPECT_EQ(closeFile(&reading), 0);
  // Once closed, the file is free again.
  ASSERT_EQ(openFile(file.c_str(), OpenWrite | OpenReplaceUnasked | OpenLock, nullptr, &record), 0);
  EXPECT_EQ(closeFile(&record), 0);
}

TEST_F(FilesTest, LockHeldByAnotherProcessRefusesAndKeepsContents) {
  std::string file = path("locked.tre");
  writeFileText(file, "precious");
  FileRecord *holder = nullptr;
  ASSERT_EQ(openFile(file.c_str(), OpenAppend | OpenLock, nullptr, &holder), 0);
  ASSERT_TRUE(holder->flags & LockHeld);
  // Another descriptor of the same file closing must not release the lock.
  FILE *reader = std::fopen(file.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  std::fclose(reader);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child starts with a copy of the parent's memory, so the list is emptied to count its own
    // errors only.
    errorNumbers.clear();
    FileRecord *record = nullptr;
    int rc = openFile(file.c_str(), OpenWrite | OpenReplaceUnasked | OpenLock, nullptr, &record);
    bool reported = errorNumbers.size() == 1 && errorNumbers[0] == 137;
    // Packs three findings into the exit status: the return code times 10, plus 1 if 137 was the
    // sole error, plus 5 if a record was made. A plain refusal by error gives 1 * 10 + 1 + 0 = 11,
    // a cancel would give at least 20. _exit leaves without running the exit handlers or flushing
    // the stdio buffers copied from the parent.
    _exit(rc * 10 + (reported ? 1 : 0) + (record ? 5 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 11); // an error (not a cancel), 137, no record
  EXPECT_EQ(readFileText(file), "precious");
  EXPECT_EQ(closeFile(&holder), 0);
}

TEST_F(FilesTest, NoLockWhenLockingIsOff) {
  setFileLocking(false);
  FileRecord *record = nullptr;
  ASSERT_EQ(openFile(path("f.txt").c_str(), OpenWrite | OpenReplaceUnasked | OpenLock, nullptr, &record), 0);
  // The caller still asked for a lock with OpenLock; with locking off the open succeeds all the
  // same, and the flags show that no lock is held.
  EXPECT_FALSE(record->flags & LockHeld);
  closeFile(&record);
}

// Devices are shared by any number of writers: two outputs to /dev/null (a log and a tree
// file, or two runs side by side writing to /dev/full) must not refuse each other.
TEST_F(FilesTest, DevicesAreNotLocked) {
  for (const char *device : {"/dev/null", "/dev/full"}) {
    SCOPED_TRACE(device);
    FileRecord *first = nullptr, *second = nullptr;
    ASSERT_EQ(openFile(device, OpenWrite | OpenReplaceUnasked | OpenLock, nullptr, &first), 0);
    EXPECT_FALSE(first->flags & LockHeld);
    // Opened while the first record is still open: with a lock in place this second writer would
    // be turned away.
    EXPECT_EQ(openFile(device, OpenAppend | OpenLock, nullptr, &second), 0);
    closeFile(&second);
    closeFile(&first);
  }
}

TEST_F(FilesTest, OpenFailuresAreReportedByCause) {
  FileRecord *record = nullptr;
  EXPECT_EQ(openFile(path("missing.nex").c_str(), OpenRead, nullptr, &record), 1);
  // OpenQuiet still returns 1 but adds no number, which is why four failed opens leave just three
  // numbers in the list below.
  EXPECT_EQ(openFile(path("missing.nex").c_str(), OpenRead | OpenQuiet, nullptr, &record), 1);
  EXPECT_EQ(openFile(path("no/such/dir.tre").c_str(), OpenWrite | OpenReplaceUnasked, nullptr, &record), 1);
  // Writing the running program itself fails with "text file busy": another process has it.
  char self[PATH_MAX] = {0};
  // readlink writes no terminating NUL. The zeroed buffer and the byte held back from its size
  // supply one.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(openFile(self, OpenAppend, nullptr, &record), 1);
  EXPECT_EQ(errorNumbers, (std::vector<int>{102, 130, 132}));
  EXPECT_EQ(record, nullptr);
}

TEST_F(FilesTest, OnlyRegularFilesAreOpenedForReading) {
  // A directory, a device that never ends and a pipe without a writer (whose opening alone
  // would block) are refused before they are opened.
  std::string fifo = path("pipe");
  // Opening a pipe for reading blocks until some process opens it for writing. No one does so
  // here, so a check made after the open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &name : {scratch.path(), std::string("/dev/zero"), fifo}) {
    FileRecord *record = nullptr;
    // Cleared for each name, so that the list must hold exactly the one error of this open.
    errorNumbers.clear();
    EXPECT_EQ(openFile(name.c_str(), OpenRead | OpenBinary, nullptr, &record), 1) << name;
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(errorNumbers, (std::vector<int>{130})) << name;
  }
  // Writing is not refused: output to a device is the user's choice.
  FileRecord *record = nullptr;
  EXPECT_EQ(openFile("/dev/null", OpenAppend, nullptr, &record), 0);
  EXPECT_EQ(closeFile(&record), 0);
}

TEST_F(FilesTest, DevicesOpenForWritingWithoutTruncation) {
  // A device has nothing to cut: /dev/null takes the output, /dev/full refuses it at close
  // with the system's own error.
  FileRecord *record = nullptr;
  ASSERT_EQ(openFile("/dev/null", OpenWrite | OpenReplaceUnasked, nullptr, &record), 0);
  std::fputs("text", record->stream);
  EXPECT_EQ(closeFile(&record), 0);
  ASSERT_EQ(openFile("/dev/full", OpenWrite | OpenReplaceUnasked, nullptr, &record), 0);
  // The text goes into the stream's buffer and this call can succeed. The device refuses the bytes
  // only when the buffer is flushed, so the error first shows at close.
  std::fputs("text", record->stream);
  EXPECT_EQ(closeFile(&record), 1);
  EXPECT_EQ(errorNumbers, (std::vector<int>{107}));
}

TEST_F(FilesTest, WriteErrorIsReportedAtClose) {
  FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Wraps a stream that was opened elsewhere, to show that the check at close does not depend on
  // openFile.
  FileRecord *record = newFileRecord(full, "/dev/full", OpenWrite);
  ASSERT_NE(record, nullptr);
  std::fputs("text", record->stream);
  EXPECT_EQ(closeFile(&record), 1);
  EXPECT_EQ(errorNumbers, (std::vector<int>{107}));
}

TEST_F(FilesTest, SmallUtilities) {
  std::string file = path("lines.txt");
  writeFileText(file, "first\nsecond\nthird\n");
  EXPECT_TRUE(fileExists(file.c_str()));
  EXPECT_FALSE(fileExists(nullptr));
  FILE *f = std::fopen(file.c_str(), "r");
  // 6 + 7 + 6 bytes, newlines included.
  EXPECT_EQ(fileSize(f), 19);
  char buffer[64];
  // The newline that ends the file does not count as the start of an empty last line.
  EXPECT_STREQ(readLastLine(f, buffer, sizeof buffer), "third");
  EXPECT_EQ(std::ftell(f), 0); // the position is kept
  std::fclose(f);
  char temp[kPathSize];
  ASSERT_NE(makeTempDirectory("vokr_test_", temp), nullptr);
  // The directory exists already. With 0 as the second argument that counts as success, with 1 it
  // is reported as EEXIST.
  EXPECT_EQ(makeDirectory(temp, 0), 0);
  EXPECT_EQ(makeDirectory(temp, 1), EEXIST);
  std::filesystem::remove_all(temp);
  EXPECT_EQ(fileDisplayName(nullptr, 255), "(unknown)");
}

TEST_F(FilesTest, SameExistingFileHoweverSpelled) {
  std::string file = path("data.nex");
  writeFileText(file, "x");
  writeFileText(path("other.nex"), "x");
  ASSERT_EQ(symlink(file.c_str(), path("soft.nex").c_str()), 0);
  ASSERT_EQ(link(file.c_str(), path("hard.nex").c_str()), 0);
  std::string folder = scratch.path();
  // Leaves the folder and enters it again by its own name, as in /tmp/x/../x/data.nex, so the text
  // differs while the file is the same.
  std::string up = folder + "/../" + folder.substr(folder.rfind('/') + 1) + "/data.nex";
  struct Case {
    std::string other;
    bool same;
  };
  // The hard link has a path of its own that resolves to nothing else, so comparing resolved paths
  // would not be enough. other.nex holds the same byte as data.nex and must still count as
  // different, and a file that does not exist matches nothing.
  const Case cases[] = {{file, true},           {folder + "/./data.nex", true}, {up, true},
                        {path("soft.nex"), true}, {path("hard.nex"), true},       {path("other.nex"), false},
                        {path("none.nex"), false}};
  for (const Case &c : cases) EXPECT_EQ(isSameExistingFile(file.c_str(), c.other.c_str()), c.same) << c.other;
  EXPECT_FALSE(isSameExistingFile(nullptr, file.c_str()));
}

} // namespace
