#include "core/output_file.h"

#include "console_test_support.h"
#include "core/files.h"
#include "core/run_state.h"
#include "support/print_capture.h"
#include "support/temp_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// The stream whose next fclose reports EIO (after closing it), or null.
FILE *streamFailingAtClose = nullptr;
} // namespace

// The fclose of this program: the real one, except that the stream a test names reports EIO
// once it is closed.
extern "C" int fclose(FILE *stream) {
  static auto realClose = reinterpret_cast<int (*)(FILE *)>(dlsym(RTLD_NEXT, "fclose"));
  const bool fail = stream && stream == streamFailingAtClose;
  int result = realClose(stream);
  if (!fail) return result;
  streamFailingAtClose = nullptr;
  errno = EIO;
  return EOF;
}

namespace {

using testing_support::errorNumbers;
using testing_support::folderNames;
using testing_support::readFileText;

class OutputFileTest : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    printHooks.error = testing_support::recordErrorNumber;
    errorNumbers.clear();
    ASSERT_FALSE(scratch.path().empty());
  }
  void TearDown() override {
    setCurrentOutputWriter(nullptr);
    ConsoleTest::TearDown();
  }
  std::string path(const char *name) const { return scratch.file(name); }
  // A writer on /dev/full: every write that reaches the device fails with ENOSPC.
  static FileRecord *fullDevice() {
    FILE *f = std::fopen("/dev/full", "w");
    return f ? newFileRecord(f, "/dev/full", OpenWrite) : nullptr;
  }
  testing_support::TempDirectory scratch{"vokr_output_"};
};

TEST_F(OutputFileTest, LargeWriteGrowsBufferAndReachesTheFile) {
  std::string file = path("big.txt");
  OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(getCurrentOutputWriter(), w);
  writeOutputFileText("head ");
  std::string big(5000, 'b');
  writeOutputFileText(big.c_str());
  EXPECT_EQ(w->capacity, 6144u);
  // Formatted text is sized from its real length, never cut at a fixed buffer.
  std::string tree(3000, 't');
  EXPECT_EQ(writeOutputFileFormatted("tree %s;", tree.c_str()), 3006);
  writeOutputFileInt(-42);
  writeOutputFileChar('!');
  writeOutputFileTexts("a", "b", nullptr);
  EXPECT_EQ(closeOutputFileWriter(w), 0);
  EXPECT_EQ(getCurrentOutputWriter(), nullptr);
  EXPECT_EQ(readFileText(file), "head " + big + "tree " + tree + ";-42!ab");
}

TEST_F(OutputFileTest, IndentModeIndentsEveryLineButTheFirst) {
  std::string file = path("indent.txt");
  ASSERT_NE(openOutputFileWriter(file.c_str(), 1, 0), nullptr);
  setOutputWriterIndentMode(1);
  setIndent(4);
  writeOutputFileText("first\nsec\bond\n");
  writeOutputFileText("\nthird\n");
  setIndent(0);
  EXPECT_EQ(closeOutputFileWriter(getCurrentOutputWriter()), 0);
  EXPECT_EQ(readFileText(file), "first\n    second\n    \n    third\n");
}

TEST_F(OutputFileTest, NexusHeaderOnlyIntoAnEmptyFile) {
  std::string file = path("trees.tre");
  ASSERT_NE(openOutputFileWriter(file.c_str(), 1, 0), nullptr);
  writeNexusHeaderIfEmpty();
  writeOutputFileText("begin trees;\n");
  EXPECT_EQ(closeOutputFileWriter(getCurrentOutputWriter()), 0);
  ASSERT_NE(openOutputFileWriter(file.c_str(), 0, 1), nullptr); // appending
  writeNexusHeaderIfEmpty();
  writeOutputFileText("end;\n");
  EXPECT_EQ(closeOutputFileWriter(getCurrentOutputWriter()), 0);
  EXPECT_EQ(readFileText(file), "#NEXUS \nbegin trees;\nend;\n");
}

TEST_F(OutputFileTest, FailedWriteSticksUntilClose) {
  FileRecord *file = fullDevice();
  ASSERT_NE(file, nullptr);
  OutputFileWriter *w = newOutputFileWriter(file);
  ASSERT_NE(w, nullptr);
  writeOutputFileText("lost");
  EXPECT_FALSE(outputFileWriterFailed());
  flushCurrentOutputWriter();
  EXPECT_TRUE(outputFileWriterFailed());
  EXPECT_EQ(w->error, ENOSPC);
  EXPECT_EQ(w->file, nullptr); // closed at once, with the error reported
  EXPECT_EQ(errorNumbers, (std::vector<int>{107}));
  writeOutputFileText("refused");
  EXPECT_EQ(w->length, 0u);
  EXPECT_NE(closeOutputFileWriter(w), 0);
  EXPECT_EQ(errorNumbers.size(), 1u); // reported once
}

TEST_F(OutputFileTest, AbandoningReturnsTheEarlierWriteError) {
  ASSERT_EQ(useStaticOutputFileWriter(fullDevice()), 0);
  OutputFileWriter *w = getCurrentOutputWriter();
  writeOutputFileText("lost");
  flushCurrentOutputWriter();
  EXPECT_NE(abandonOutputFileWriter(&w->file), 0);
  EXPECT_EQ(getCurrentOutputWriter(), nullptr);

  std::string file = path("ok.txt");
  FileRecord *record = nullptr;
  ASSERT_EQ(openOutputFile(file.c_str(), 1, 0, &record), 0);
  ASSERT_EQ(useStaticOutputFileWriter(record), 0);
  writeOutputFileText("kept");
  EXPECT_EQ(abandonOutputFileWriter(&getCurrentOutputWriter()->file), 0);
  EXPECT_EQ(readFileText(file), "kept");
}

TEST_F(OutputFileTest, TruncateStartsTheFileAgain) {
  std::string file = path("t.txt");
  ASSERT_NE(openOutputFileWriter(file.c_str(), 1, 0), nullptr);
  writeOutputFileText("first version");
  flushCurrentOutputWriter();
  truncateOutputFileWriter(getCurrentOutputWriter());
  writeOutputFileText("second");
  EXPECT_EQ(closeOutputFileWriter(getCurrentOutputWriter()), 0);
  EXPECT_EQ(readFileText(file), "second");
  EXPECT_EQ(outputFileWriterName(nullptr, 255), "(none)");
}

TEST_F(OutputFileTest, WholeFileWriteReplacesTheFileOnlyWhenClosed) {
  std::string file = path("a.nex");
  testing_support::writeFileText(file, "old");
  chmod(file.c_str(), 0640);
  OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(outputFileWriterName(w, 0), file);
  writeOutputFileText("new");
  flushCurrentOutputWriter();
  EXPECT_EQ(readFileText(file), "old");
  EXPECT_EQ(folderNames(scratch.path()).size(), 2u);  // the file and its temporary
  EXPECT_EQ(closeOutputFileWriter(w), 0);
  EXPECT_EQ(readFileText(file), "new");
  EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"a.nex"});
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(OutputFileTest, FailedWholeFileWriteLeavesTheOldFileAndNoTemporary) {
  std::string file = path("b.nex");
  testing_support::writeFileText(file, "old");
  OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, 0);
  ASSERT_NE(w, nullptr);
  // A full disk from here on: the temporary's stream is swapped for /dev/full.
  std::fclose(w->file->stream);
  w->file->stream = std::fopen("/dev/full", "w");
  ASSERT_NE(w->file->stream, nullptr);
  writeOutputFileText("new text");
  flushCurrentOutputWriter();
  EXPECT_TRUE(outputFileWriterFailed());
  EXPECT_NE(closeOutputFileWriter(w), 0);
  EXPECT_EQ(errorNumbers, (std::vector<int>{107}));
  EXPECT_EQ(readFileText(file), "old");
  EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"b.nex"});
}

// A run ended by a termination signal while whole-file writes are under way leaves each named
// file as it was and no temporary file beside it: a writer's, a prepared file's, and two
// writers open at once (closed in either order before the end).
TEST_F(OutputFileTest, RunEndedDuringWholeFileWritesLeavesNoTemporaryFile) {
  std::string first = path("first.nex"), second = path("second.nex");
  struct Case {
    const char *what;
    int closedFirst;  // of two writers, 0 none, 1 the first opened, 2 the second
    bool prepared;
  } cases[] = {{"one writer", -1, false}, {"prepared file", -1, true}, {"two writers", 0, false},
               {"two writers, the first closed", 1, false}, {"two writers, the second closed", 2, false}};
  for (const Case &c : cases) {
    for (int signalNumber : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(signalNumber));
      for (const std::string &name : folderNames(scratch.path())) unlink(scratch.file(name.c_str()).c_str());
      testing_support::writeFileText(first, "old first");
      testing_support::writeFileText(second, "old second");
      auto run = [&] {
        if (c.prepared) {
          PreparedOutputFile file = openPreparedOutputFile(first.c_str(), 1);
          if (!file) std::_Exit(2);
          raise(signalNumber);
          std::_Exit(0);
        }
        OutputFileWriter *a = openOutputFileWriter(first.c_str(), 1, 0);
        if (!a) std::_Exit(2);
        writeOutputFileText("half of the new");
        flushCurrentOutputWriter();
        if (c.closedFirst >= 0) {
          OutputFileWriter *b = openOutputFileWriter(second.c_str(), 1, 0);
          if (!b) std::_Exit(2);
          writeOutputFileText("new second");
          if (c.closedFirst == 1) closeOutputFileWriter(a);
          if (c.closedFirst == 2) closeOutputFileWriter(b);
        }
        raise(signalNumber);
        std::_Exit(0);
      };
      EXPECT_EXIT(run(), testing::KilledBySignal(signalNumber), "");
      std::vector<std::string> names = folderNames(scratch.path());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"first.nex", "second.nex"}));
      EXPECT_EQ(readFileText(first), c.closedFirst == 1 ? "half of the new" : "old first");
      EXPECT_EQ(readFileText(second), c.closedFirst == 2 ? "new second" : "old second");
    }
  }
}

// A discarded writer leaves the disk as it was, whether appended to (cut back to what it held,
// or removed when the append made it) or written whole (the temporary goes), once its text has
// reached the file.
TEST_F(OutputFileTest, DiscardedWriterLeavesTheFileAsItWas) {
  for (bool existed : {true, false}) {
    for (int append : {1, 0}) {
      SCOPED_TRACE(testing::Message() << (append ? "append" : "whole file") << (existed ? "" : " to a new file"));
      std::string file = path("kept.txt");
      if (existed)
        testing_support::writeFileText(file, "old rows\n");
      else
        unlink(file.c_str());
      OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, append);
      ASSERT_NE(w, nullptr);
      writeOutputFileText("rows of a failed run\n");
      flushCurrentOutputWriter();
      writeOutputFileText("rows still buffered\n");
      discardOutputFileWriter(w);
      EXPECT_EQ(getCurrentOutputWriter(), nullptr);
      if (existed) {
        EXPECT_EQ(readFileText(file), "old rows\n");
        EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"kept.txt"});
      } else {
        EXPECT_TRUE(folderNames(scratch.path()).empty());
      }
      EXPECT_TRUE(errorNumbers.empty());
    }
  }
}

// The file of a run is put in place when the run ended well (0) and dropped otherwise, the
// run's result coming back unchanged, whether written whole or appended to. A close that fails
// comes back as 1 whatever the system's error number (ENOSPC here, 28; an ENOENT would read
// as the result of an interrupted run).
TEST_F(OutputFileTest, CloseOrDiscardKeepsTheFileOnlyAfterARunThatEndedWell) {
  struct Case {
    int rc, append;
    const char *text;  // the file's text afterwards
  };
  const Case cases[] = {
      {0, 0, "new rows\n"}, {0, 1, "old rows\nnew rows\n"}, {1, 0, "old rows\n"}, {2, 0, "old rows\n"},
      {2, 1, "old rows\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.rc << (c.append ? ", appended" : ", whole file"));
    std::string file = path("scores.txt");
    testing_support::writeFileText(file, "old rows\n");
    OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, c.append);
    ASSERT_NE(w, nullptr);
    writeOutputFileText("new rows\n");
    EXPECT_EQ(closeOrDiscardOutputFileWriter(w, c.rc), c.rc);
    EXPECT_EQ(getCurrentOutputWriter(), nullptr);
    EXPECT_EQ(readFileText(file), c.text);
    EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"scores.txt"});
  }
  EXPECT_TRUE(errorNumbers.empty());
  EXPECT_EQ(closeOrDiscardOutputFileWriter(nullptr, 2), 2);

  OutputFileWriter *full = openOutputFileWriter("/dev/full", 1, 0);
  ASSERT_NE(full, nullptr);
  writeOutputFileText("rows");
  EXPECT_EQ(closeOrDiscardOutputFileWriter(full, 0), 1);
  EXPECT_EQ(errorNumbers, (std::vector<int>{107}));
}

// Where an append fails: on the way (a text longer than the writer's buffer), when what stdio
// holds is written out before the close (a short text), or at the close itself after all was
// written, as on a network share that reports a failed write only then.
enum class AppendFailure { OnTheWay, BeforeTheClose, AtTheClose };

// Appends to `file` a text that fails as `failure` says (writes beyond a file size limit of 150
// bytes fail with EFBIG), after emptying the file when `emptied`; 0 when the close reports the
// failure and the file holds what it held before the write (nothing once emptied, not a padded
// length), or is gone when the append made it.
int appendThatFails(const std::string &file, AppendFailure failure, bool emptied) {
  const bool existed = fileExists(file.c_str());
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {150, 150};
  if (failure != AppendFailure::AtTheClose && setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, 1);
  if (!w) return 3;
  if (emptied) truncateOutputFileWriter(w);
  writeOutputFileText(std::string(failure == AppendFailure::OnTheWay ? 5000 : 200, 'x').c_str());
  if (failure == AppendFailure::AtTheClose) {
    flushCurrentOutputWriter();
    streamFailingAtClose = w->file->stream;
  }
  int closed = closeOutputFileWriter(w);
  if (closed == 0) return 1;
  if (!existed) return fileExists(file.c_str()) ? 4 : 0;
  return readFileText(file) == (emptied ? "" : "old rows\n") ? 0 : 1;
}

// An append that fails cuts the file back to what it held, or removes it when the append made
// it, wherever the write fails, and whether or not the file was emptied for a new text first.
TEST_F(OutputFileTest, FailedAppendIsCutBackToWhatTheFileHeld) {
  for (bool existed : {true, false}) {
    for (bool emptied : {false, true}) {
      for (AppendFailure failure : {AppendFailure::OnTheWay, AppendFailure::BeforeTheClose, AppendFailure::AtTheClose}) {
        static const char *const kWhere[] = {"on the way", "before the close", "at the close"};
        SCOPED_TRACE(testing::Message() << "failing " << kWhere[static_cast<int>(failure)]
                                        << (emptied ? ", emptied" : "") << (existed ? "" : ", new file"));
        std::string file = path("appended.txt");
        if (existed)
          testing_support::writeFileText(file, "old rows\n");
        else
          unlink(file.c_str());
        EXPECT_EXIT(std::_Exit(appendThatFails(file, failure, emptied)), testing::ExitedWithCode(0), "");
      }
    }
  }
}

TEST_F(OutputFileTest, WholeFileWriteThroughALinkReplacesTheFileItNames) {
  std::string file = path("real.nex"), link = path("link.nex");
  testing_support::writeFileText(file, "old");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  OutputFileWriter *w = openOutputFileWriter(link.c_str(), 1, 0);
  ASSERT_NE(w, nullptr);
  writeOutputFileText("new");
  EXPECT_EQ(closeOutputFileWriter(w), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFileText(file), "new");
}

TEST_F(OutputFileTest, NewFileAppearsOnlyWhenComplete) {
  std::string file = path("c.nex");
  OutputFileWriter *w = openOutputFileWriter(file.c_str(), 0, 0);
  ASSERT_NE(w, nullptr);
  writeOutputFileText("text");
  EXPECT_FALSE(fileExists(file.c_str()));
  EXPECT_EQ(closeOutputFileWriter(w), 0);
  EXPECT_EQ(readFileText(file), "text");
}

// A file that another program makes at the name while a new file is written there is not
// replaced unasked (here the question's default answer, no): it stays, and the text written
// stays in the temporary file, which the error names. With `replace` it is replaced.
TEST_F(OutputFileTest, AFileMadeMeanwhileIsReplacedOnlyWhenAllowed) {
  const bool noninteractive = setNoninteractive(true);
  std::string file = path("late.tre");
  OutputFileWriter *w = openOutputFileWriter(file.c_str(), 0, 0);
  ASSERT_NE(w, nullptr);
  writeOutputFileText("ours");
  testing_support::writeFileText(file, "theirs");
  EXPECT_NE(closeOutputFileWriter(w), 0);
  EXPECT_EQ(errorNumbers, std::vector<int>{0});
  EXPECT_EQ(readFileText(file), "theirs");
  std::vector<std::string> kept;
  if (DIR *dir = opendir(scratch.path().c_str())) {
    while (dirent *e = readdir(dir))
      if (std::strncmp(e->d_name, ".late.tre.", 10) == 0) kept.push_back(scratch.file(e->d_name));
    closedir(dir);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFileText(kept[0]), "ours");

  std::string other = path("late2.tre");
  w = openOutputFileWriter(other.c_str(), 1, 0);
  ASSERT_NE(w, nullptr);
  writeOutputFileText("ours");
  testing_support::writeFileText(other, "theirs");
  EXPECT_EQ(closeOutputFileWriter(w), 0);
  EXPECT_EQ(readFileText(other), "ours");
  setNoninteractive(noninteractive);
}

TEST_F(OutputFileTest, PreparedFileIsWrittenWholeOnlyWhenCommitted) {
  std::string file = path("p.nex");
  testing_support::writeFileText(file, "old");
  chmod(file.c_str(), 0640);
  OutputFileWriter *other = newOutputFileWriter(nullptr);
  ASSERT_NE(other, nullptr);
  {
    PreparedOutputFile dropped = openPreparedOutputFile(file.c_str(), 1);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(getCurrentOutputWriter(), other);  // left as it was
  }
  EXPECT_EQ(readFileText(file), "old");
  EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"p.nex"});

  PreparedOutputFile prepared = openPreparedOutputFile(file.c_str(), 1);
  ASSERT_TRUE(prepared);
  // Larger than the writer's buffer, with a null inside: written as given.
  std::string text = "head" + std::string(1, '\0') + std::string(100000, 'x');
  EXPECT_EQ(commitPreparedOutputFile(prepared, text.data(), text.size()), 0);
  EXPECT_FALSE(prepared);
  EXPECT_EQ(getCurrentOutputWriter(), other);
  EXPECT_EQ(readFileText(file), text);
  EXPECT_EQ(folderNames(scratch.path()), std::vector<std::string>{"p.nex"});
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(errorNumbers.empty());
  freeOutputFileWriterRecord(other);
}

TEST_F(OutputFileTest, PreparedFileWrittenDirectlyIsEmptiedOnlyWhenCommitted) {
  // No temporary name fits beside a name this long, so the file is written directly.
  std::string file = path(std::string(250, 'n').c_str());
  testing_support::writeFileText(file, "old");
  {
    PreparedOutputFile dropped = openPreparedOutputFile(file.c_str(), 1);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->temporaryPath, nullptr);
  }
  EXPECT_EQ(readFileText(file), "old");
  PreparedOutputFile prepared = openPreparedOutputFile(file.c_str(), 1);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(commitPreparedOutputFile(prepared, "new", 3), 0);
  EXPECT_EQ(readFileText(file), "new");
  EXPECT_EQ(folderNames(scratch.path()).size(), 1u);
}

// How a file replaced in place is given a new text that does not fit (writes beyond a file
// size limit of 150 bytes fail with EFBIG, as on a full disk).
enum class InPlaceWrite { FailsOnTheWay, FailsBeforeTheClose, FailsAtTheClose, Dropped, PreparedFails };

// Replaces `file` (a name that leaves no room for a temporary one beside it, holding `old`) as
// `how` says; 0 when the failure was reported once, the file holds what it held before and no other
// file is left in its folder.
int replaceInPlaceThatFails(const std::string &file, const std::string &old, InPlaceWrite how) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {150, 150};
  if (how != InPlaceWrite::FailsAtTheClose && setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  std::string text(how == InPlaceWrite::FailsOnTheWay ? 5000 : 200, 'x');
  if (how == InPlaceWrite::PreparedFails) {
    PreparedOutputFile prepared = openPreparedOutputFile(file.c_str(), 1);
    if (!prepared || prepared->temporaryPath) return 3;
    if (commitPreparedOutputFile(prepared, text.data(), text.size()) == 0) return 1;
  } else {
    OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, 0);
    if (!w || w->temporaryPath) return 3;
    writeOutputFileText(text.c_str());
    if (how == InPlaceWrite::Dropped) {
      flushCurrentOutputWriter();
      discardOutputFileWriter(w);
    } else {
      if (how == InPlaceWrite::FailsAtTheClose) {
        flushCurrentOutputWriter();
        streamFailingAtClose = w->file->stream;
      }
      if (closeOutputFileWriter(w) == 0) return 1;
    }
  }
  if (errorNumbers != std::vector<int>{107}) return 6;  // the failed write, once
  std::string folder(file, 0, file.rfind('/'));
  if (folderNames(folder).size() != 1) return 4;
  return readFileText(file) == old ? 0 : 5;
}

// A file that must be written in place (no temporary name fits beside it) holds what it held
// before when the new text fails, wherever it fails, or when the text is given up; also when
// it held more than the failed write could put anywhere (a size limit below its old size: the
// old text was cut to the limit when it was written back into the emptied file, unreported).
TEST_F(OutputFileTest, FileReplacedInPlaceKeepsWhatItHeldWhenTheWriteFails) {
  static const struct {
    InPlaceWrite how;
    const char *name;
  } kCases[] = {{InPlaceWrite::FailsOnTheWay, "failing on the way"},
                {InPlaceWrite::FailsBeforeTheClose, "failing before the close"},
                {InPlaceWrite::FailsAtTheClose, "failing at the close"},
                {InPlaceWrite::Dropped, "dropped"},
                {InPlaceWrite::PreparedFails, "prepared, failing"}};
  const std::string longer = std::string(400, 'o') + "\n";  // beyond the size limit
  for (const std::string &old : {std::string("old rows\n"), longer}) {
    for (const auto &c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", old size " + std::to_string(old.size()));
      std::string file = path(std::string(250, 'n').c_str());
      testing_support::writeFileText(file, old);
      EXPECT_EXIT(std::_Exit(replaceInPlaceThatFails(file, old, c.how)), testing::ExitedWithCode(0), "");
    }
  }
}

// A file written in place over its old text ends holding the new text alone, whether that
// is shorter or longer than the old one, and a NEXUS file gets its header.
TEST_F(OutputFileTest, FileReplacedInPlaceHoldsTheNewTextAlone) {
  const std::string longText(5000, 'x');
  static const struct {
    bool prepared;
    const char *old;
  } kCases[] = {{false, "old rows, longer than the new text\n"}, {false, "o"}, {true, "old rows\n"}, {true, "o"}};
  for (const auto &c : kCases) {
    for (const std::string &text : {std::string("new"), longText}) {
      SCOPED_TRACE(std::string(c.prepared ? "prepared, " : "writer, ") + c.old + ", new size " +
                   std::to_string(text.size()));
      std::string file = path(std::string(250, 'n').c_str());
      testing_support::writeFileText(file, c.old);
      if (c.prepared) {
        PreparedOutputFile prepared = openPreparedOutputFile(file.c_str(), 1);
        ASSERT_TRUE(prepared);
        ASSERT_EQ(prepared->temporaryPath, nullptr);
        EXPECT_EQ(commitPreparedOutputFile(prepared, text.data(), text.size()), 0);
        EXPECT_EQ(readFileText(file), text);
      } else {
        OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, 0);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->temporaryPath, nullptr);
        writeNexusHeaderIfEmpty();
        writeOutputFileText(text.c_str());
        EXPECT_EQ(closeOutputFileWriter(w), 0);
        EXPECT_EQ(readFileText(file), "#NEXUS \n" + text);
      }
      EXPECT_EQ(folderNames(scratch.path()).size(), 1u);
    }
  }
  EXPECT_TRUE(errorNumbers.empty());
}

// A run ended by a termination signal while a file is overwritten in place (no temporary
// name fits beside it) leaves the file as it was: its old text, shorter or longer than what
// was written of the new one, or empty; a file the write made is removed. It was left half
// written.
TEST_F(OutputFileTest, RunEndedDuringAnInPlaceWriteLeavesTheFileAsItWas) {
  static const struct {
    const char *old;  // null: no file before
    bool prepared;
  } kCases[] = {{"old rows\n", false}, {"old rows, longer than the new text that was written\n", false},
                {"", false}, {nullptr, false}, {"old rows\n", true}};
  for (const auto &c : kCases) {
    for (int signalNumber : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.old ? c.old : "(no file)") + (c.prepared ? " prepared " : " ") +
                   std::to_string(signalNumber));
      std::string file = path(std::string(250, 'n').c_str());
      unlink(file.c_str());
      if (c.old) testing_support::writeFileText(file, c.old);
      auto run = [&] {
        if (c.prepared) {
          PreparedOutputFile prepared = openPreparedOutputFile(file.c_str(), 1);
          if (!prepared || prepared->temporaryPath) std::_Exit(2);
          // What a commit does first: the new text reaches the file, then the signal comes.
          if (std::fputs("a new text, half of it", prepared->file->stream) < 0) std::_Exit(3);
          std::fflush(prepared->file->stream);
          raise(signalNumber);
          std::_Exit(0);
        }
        OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, 0);
        if (!w || w->temporaryPath) std::_Exit(2);
        writeOutputFileText(std::string(20, 'x').c_str());
        flushCurrentOutputWriter();
        raise(signalNumber);
        std::_Exit(0);
      };
      EXPECT_EXIT(run(), testing::KilledBySignal(signalNumber), "");
      if (c.old) {
        EXPECT_EQ(readFileText(file), c.old);
        EXPECT_EQ(folderNames(scratch.path()).size(), 1u);
      } else {
        EXPECT_TRUE(folderNames(scratch.path()).empty());
      }
    }
  }
}

// A file that must be overwritten in place but whose text cannot be read (so that it could
// not be given back after a failed write) is refused and left as it was; it was emptied. An
// empty one has nothing to lose and is written. Run as a user without the right to read it.
TEST_F(OutputFileTest, UnreadableFileIsNotOverwrittenInPlace) {
  const uid_t nobody = 65534;
  for (const char *old : {"old rows\n", ""}) {
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(*old ? "text" : "empty") + (prepared ? ", prepared" : ""));
      std::string file = path(std::string(250, 'n').c_str());
      testing_support::writeFileText(file, old);
      auto run = [&] {
        if (geteuid() == 0 && (chown(scratch.path().c_str(), nobody, nobody) != 0 ||
                               chown(file.c_str(), nobody, nobody) != 0 || setgid(nobody) != 0 ||
                               setuid(nobody) != 0))
          std::_Exit(2);
        if (chmod(file.c_str(), 0200) != 0 || std::fopen(file.c_str(), "r")) std::_Exit(3);  // no reading
        bool written;
        if (prepared) {
          PreparedOutputFile f = openPreparedOutputFile(file.c_str(), 1);
          written = f && commitPreparedOutputFile(f, "new", 3) == 0;
        } else {
          OutputFileWriter *w = openOutputFileWriter(file.c_str(), 1, 0);
          written = w != nullptr;
          if (w) writeOutputFileText("new");
          if (w && closeOutputFileWriter(w) != 0) std::_Exit(4);
        }
        const bool refusedOnce = errorNumbers == std::vector<int>{0};
        std::_Exit(*old ? (!written && refusedOnce ? 0 : 5) : (written && errorNumbers.empty() ? 0 : 6));
      };
      EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
      chmod(file.c_str(), 0600);
      EXPECT_EQ(readFileText(file), *old ? std::string(old) : "new");
      EXPECT_EQ(folderNames(scratch.path()).size(), 1u);
    }
  }
}

TEST_F(OutputFileTest, PreparedFileWriteErrorIsReportedWithTheSystemText) {
  PreparedOutputFile prepared = openPreparedOutputFile("/dev/full", 1);
  ASSERT_TRUE(prepared);
  std::string text(10000, 't');
  EXPECT_NE(commitPreparedOutputFile(prepared, text.data(), text.size()), 0);
  EXPECT_EQ(errorNumbers, (std::vector<int>{107}));
}

TEST_F(OutputFileTest, FolderIsRefusedWithoutTheReplaceQuestion) {
  setNoninteractive(true);  // a question would show on the screen with its default answer
  EXPECT_EQ(openOutputFileWriter(scratch.path().c_str(), 0, 0), nullptr);
  EXPECT_FALSE(openPreparedOutputFile(scratch.path().c_str(), 0));
  setNoninteractive(false);
  EXPECT_EQ(errorNumbers, (std::vector<int>{130, 130}));
  EXPECT_EQ(screen().find("OK to replace"), std::string::npos) << screen();
  EXPECT_TRUE(folderNames(scratch.path()).empty());
}

} // namespace
