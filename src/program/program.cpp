// The program's entry and its single exit path: the command line, the program-wide records,
// the terminal and line editor, the banner, the start-up file and the command-line file, then
// the command loop for good.
#include "program/program.h"

#include "program/command_table_data.h"
#include "program/subsystems.h"
#include "lang/product_names.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>

#include "data/data_set.h"
#include "core/console_input.h"
#include "core/console_writer.h"
#include "core/files.h"
#include "core/input_stream.h"
#include "core/log_file.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/processor_info.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/named_sets.h"
#include "data/services.h"
#include "distance/services.h"
#include "program/command_loop.h"
#include "lang/command_table.h"
#include "lang/console_buffer.h"
#include "lang/nexus_tokenizer.h"
#include "program/python_bridge.h"
#include "program/version_check.h"
#include "likelihood/services.h"
#include "parsimony/services.h"
#include "parsimony/state_reconstruction.h"
#include "search/search_options.h"
#include "search/services.h"
#include "species/quartet_data.h"
#include "species/services.h"
#include "species/species_map.h"
#include "trees/services.h"
#include "trees/tree_options.h"

namespace {

constexpr int kBuildNumber = 1;
constexpr char kVersionText[] = "0.1a (build 1)";
constexpr int kMinWidth = 100, kMaxWidth = 254;
constexpr int kHistoryLinesSaved = 50;

// What the command line and start-up set up: read by the rest of the run, written once.
struct StartupState {
  bool logRequested = false;
  std::string logFileName;
  bool replaceLog = false, appendLog = false;
  bool noFileLocking = false;
  bool unbufferedOutput = false;
  std::string commandLineFile;
  std::string historyFile;
  bool widthFixed = false;
  bool ssse3Supported = false;
  InputStream consoleStream;
};
StartupState startup;

void onInterruptSignal(int) { setInterruptPending(1); }

void installSignalHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

void onFatalExit(int status) { exitProgram(status); }

// The log file opens with the long banner, without the processor information.
void writeLogBanner(FILE *file) { printBanner(file, false, false); }

// The program-wide records: a failure here ends the program with status 8.
int allocateGlobals() {
  if (allocateConsoleBuffer()) return 1;
  DataSet *dataSet = newDataSet();
  PatternData *standard = createPatternData(0x7fffffff);
  PatternData *codons = createPatternData(7);
  if (allocationFailed() || !dataSet || !standard || !codons) return 1;
  (void)codons;
  setCurrentPatternData(standard);
  if (createNamedModels(1)) return 1;
  setActiveDataSet(dataSet);
  return 0;
}

// Returns -1 to go on, otherwise the status with which the entry returns.
int parseCommandLine(int argc, char **argv) {
  static const struct option kLongOptions[] = {
      {"logfile", required_argument, nullptr, 'L'}, {"replacelog", no_argument, nullptr, 'r'},
      {"appendlog", no_argument, nullptr, 'a'},     {"outwidth", required_argument, nullptr, 'w'},
      {"noflock", no_argument, nullptr, 'f'},       {"help", no_argument, nullptr, 'h'},
      {"noninteractive", no_argument, nullptr, 'n'}, {"unbuffered", no_argument, nullptr, 'u'},
      {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0}};
  if (argc < 2) return -1;
  opterr = 0;
  optind = 1;
  bool widthGiven = false;
  int c;
  while ((c = getopt_long(argc, argv, "L:raw:fhnuV", kLongOptions, nullptr)) != -1) {
    switch (c) {
    case 'L':
      startup.logRequested = true;
      startup.logFileName = optarg;
      break;
    case 'r':
    case 'a':
      if ((c == 'r' && startup.appendLog) || (c == 'a' && startup.replaceLog)) {
        printToStderr("Error: only one of '-r' and '-a' may be requested.\n");
        printUsage(argv[0]);
        return kExitBadCommandLine;
      }
      (c == 'r' ? startup.replaceLog : startup.appendLog) = true;
      break;
    case 'w': {
      if (widthGiven) break;
      const char *p = optarg;
      bool digits = *p != 0;
      for (; *p; p++) digits = digits && std::isdigit(static_cast<unsigned char>(*p));
      if (!digits) break;
      widthGiven = true;
      unsigned long width = std::strtoul(optarg, nullptr, 10);
      setOutputWidth(width < kMinWidth ? kMinWidth : width > kMaxWidth ? kMaxWidth : static_cast<int>(width));
      setOutputWidthFixed(1);
      startup.widthFixed = true;
      break;
    }
    case 'f':
      startup.noFileLocking = true;
      break;
    case 'h':
      printUsage(argv[0]);
      return kExitOk;
    case 'n':
      setNoninteractive(true);
      setStopOnError(true);
      break;
    case 'u':
      startup.unbufferedOutput = true;
      break;
    case 'V':
      printBanner(stderr, true, false);
      return kExitOk;
    default:
      printUsage(argv[0]);
      return kExitBadCommandLine;
    }
  }
  if (optind < argc) startup.commandLineFile = argv[optind];
  return -1;
}

// Terminal size, signal handlers, buffering, the line editor with its key bindings and history.
void initTerminal() {
  updateTerminalSize();  // a width fixed by -w stays as it is
  installSignalHandler(SIGINT, onInterruptSignal);
  installSignalHandler(SIGWINCH, onTerminalResize);
  // A write beyond the file-size limit then fails like one on a full disk and its writer
  // reports it, instead of the signal ending the program half-way through the file.
  installSignalHandler(SIGXFSZ, SIG_IGN);
  if (startup.unbufferedOutput) {
    setUnbufferedOutput(1);
    setLineBufferedFiles(true);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
  }
  recordParentProcess();
  GetLine *editor = createLineEditor();
  setLineEditor(editor);
  const std::string home = homeDirectory();
  if (editor) {
    if (const char *envHome = std::getenv("HOME")) {
      std::string keys = std::string(envHome) + "/.teclarc";
      configureLineEditor(editor, keys.c_str());
    }
    if (!home.empty()) {
      startup.historyFile = home + "/.vokrhistory";
      loadLineEditorHistory(editor, startup.historyFile.c_str());
    }
  }
}

void executeStartupFile(bool *skipCommandLineFile) {
  const std::string home = homeDirectory();
  if (home.empty()) return;
  char path[kPathSize];
  std::snprintf(path, sizeof path, "%s%c%s", home.c_str(), '/', ".vokrrc");
  std::string savedName = getDataFileName();
  setDataFileName(path);
  FileRecord *file = nullptr;
  uint32_t flags = OpenRead | OpenBinary | OpenQuiet | (isFileLockingOn() ? uint32_t{OpenLock} : 0u);
  if (openFile(path, flags, nullptr, &file) == 0) {
    bool old = setSuppressProcessingLines(true);
    int result = executeFile(path, nullptr, 0, &file);
    setSuppressProcessingLines(old);
    if (file) {
      printHooks.print("\nInitialization file %s processed.\n", fileDisplayName(file, 256).c_str());
      closeFile(&file);
    }
    if (result != 0) *skipCommandLineFile = true;
  }
  setDataFileName(savedName.c_str());
}

void executeCommandLineFile() {
  char path[kPathSize];
  char workingDirectory[kPathSize];
  if (!copyWorkingDirectory(workingDirectory) || resolvePath(startup.commandLineFile.c_str(), workingDirectory, path) ||
      !path[0]) {
    printHooks.error(102,
                     "Cannot find file \"%s\"\tMake sure the filename has been specified correctly (including upper- vs. lower-case on operating systems where case is important in filenames).",
                     startup.commandLineFile.c_str());
    return;
  }
  setDataFileName(path);
  executeFile(path, nullptr, 0, nullptr);
}

} // namespace

const char *getVersionText() { return kVersionText; }
int getBuildNumber() { return kBuildNumber; }
bool isOutputUnbuffered() { return startup.unbufferedOutput; }
bool isLogRequested() { return startup.logRequested; }
bool isFileLockingDisabled() { return startup.noFileLocking; }
const char *getHistoryFilePath() { return startup.historyFile.c_str(); }

void printToStderr(const char *fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n > 255) {
    text[254] = '\n';
    text[255] = 0;
  }
  std::fputs(text, stderr);
}

void printUsage(const char *programPath) {
  std::string name = baseName(programPath);
  printToStderr("\n");
  printToStderr("Usage: %s [ -L logfilename ] [ -r | -a ] [-w width ] [ -fhnuV ] [ execfilename ]\n\n", name.c_str());
  printToStderr("Options:\n");
  static const char *const kLines[] = {
      "    -L logfilename\n", "    --logfile=logfilename\n", "            Log output to file `logfilename'\n",
      "    -r --replace\n", "            Replace logfile (without asking) if it already exists\n",
      "    -a --append\n", "            Append output to logfile (without asking) if it already exists\n",
      "    -w N\n", "    --outwidth=N\n", "            Force maximum output line width to N columns, where N is an\n"};
  for (const char *line : kLines) printToStderr("%s", line);
  printToStderr("            integer between %d and %d (inclusive)\n", kMinWidth, kMaxWidth);
  static const char *const kMoreLines[] = {
      "    -f --noflock\n",
      "            Suppress file locking. Use of this option is not recommended (file\n",
      "            locking prevents multiple processes from writing to the same file).\n",
      "    -h --help\n",
      "            Display this help and quit.\n",
      "    -n --noninteractive\n",
      "            Use noninteractive mode. No input will be requested from the user;\n",
      "            when necessary, a default response will be chosen instead.\n",
      "    -u --unbuffered\n",
      "            Use unbuffered (line-buffered) output. Output will be flushed to\n",
      "            disk at the end of each line.\n",
      "    -V --version\n",
      "            Show the current version number and compilation settings.\n",
      "    execfilename\n",
      "            Execute the named file (equivalent to running the command\n",
      "            \"execute <execfilename>;\" at the first command prompt).\n",
      "\n"};
  for (const char *line : kMoreLines) printToStderr("%s", line);
}

void printBannerLine(FILE *file, const char *text) {
  if (file)
    std::fputs(text, file);
  else
    printHooks.print("%s", text);
}

void printBanner(FILE *file, bool shortForm, bool withProcessorInfo) {
  char text[512];
  if (shortForm)
    std::snprintf(text, sizeof text, "\n%s %s for %s\n", getProductName(), kVersionText, "Unix/Linux");
  else
    std::snprintf(text, sizeof text, "\n%s\nVersion %s for %s (built on %s at %s)\n%s\n\n", "V O K R *", kVersionText,
                  "Unix/Linux", __DATE__, __TIME__, currentTimeText().c_str());
  printBannerLine(file, text);
  if (file == stderr) return;

  // The notice box belongs to the banner it follows: into the log when the banner goes there,
  // else on the console, indented by 8 either way.
  static const char *const kNotice[] = {"-----------------------------NOTICE-----------------------------\n",
                                        "  This is a test version that is still changing rapidly.\n",
                                        "  Please report bugs to the vokr developers.\n",
                                        "----------------------------------------------------------------\n"};
  if (file) {
    // No blank line after the box here: the log's next line is the blank line the console
    // writer was asked for, and the log, like the screen, never shows two in a row.
    for (const char *line : kNotice) std::fprintf(file, "        %s", line);
  } else {
    changeIndent(8);
    for (const char *line : kNotice) printHooks.print("%s", line);
    printHooks.print("\n");
    changeIndent(-8);
  }
  if (!withProcessorInfo) return;

  if (!shortForm) printHooks.print("\n");
  char model[48];
  const char *name = getCpuModelName(model);
  printHooks.print("\nRunning on %s\n", name ? name : "unknown processor");
  changeIndent(4);
  uint32_t sockets = 0, logicalPerCore = 1;
  uint32_t cores = readCpuInfoCounts(&sockets, &logicalPerCore);
  if (cores > 0) {
    printHooks.print("%u CPU core%s", cores, cores == 1 ? "" : "s");
    if (sockets > 0) printHooks.print(" on %u socket%s", sockets, sockets == 1 ? "" : "s");
    if (logicalPerCore > 1) printHooks.print(" (hyperthreaded to %u logical cores)", cores * logicalPerCore);
    printHooks.print("\n");
  }
  printHooks.print("Executable built for Intel(R) 64 architecture\n");
  char compiler[128];
  std::snprintf(compiler, sizeof compiler, "Compiled using GNU C++ compiler (g++) %s\n", __VERSION__);
  printBannerLine(file, compiler);
  printHooks.print("SSE vectorization enabled\n");
  printHooks.print("SSSE3 instructions ");
  if (!startup.ssse3Supported) printHooks.print("not ");
  printHooks.print("supported\n");
  printBannerLine(file, "Multithreading enabled using Pthreads\n");
  printBannerLine(file, "\n");
  changeIndent(-4);
}

namespace {

// Output that could not be written to standard output (a full disk, say) is said on
// standard error; true when some was lost.
bool reportLostStandardOutput() {
  errno = 0;
  const int code = std::fflush(stdout) != 0 ? errno : 0;
  if (!code && !std::ferror(stdout)) return false;
  if (code)
    printToStderr("\nError: output to standard output could not be written (%s).\n", std::strerror(code));
  else
    printToStderr("\nError: output to standard output could not be written.\n");
  return true;
}

} // namespace

void exitProgram(int status) {
  finishPendingOutputLine();
  if (status == kExitInputExhausted || status == kExitStartupFailed) {
    // No clean-up, but what was written still reaches the log and the output file.
    flushLogAndOutputFile();
    closeOutputFileWriter(getCurrentOutputWriter());
    stopLogging(1);
    reportLostStandardOutput();
    std::fflush(nullptr);
    _exit(status);
  }
  if (status == kExitTerminated) printHooks.print("\nExecution terminated.\n");
  if (status == kExitErrors) printHooks.print("\nExecution terminated due to errors.\n");
  if (isLogging()) stopLogging(1);
  if (DataSet *dataSet = getActiveDataSet()) releaseDataSet(dataSet, true);
  if (isPythonStarted()) finalizePython();
  if (inSimulationBlock()) closeSimulationBlock();
  if (InputStream *in = getCurrentInput(); in && in->file) closeFile(&in->file);
  stopLogging(1);
  closeTreeOutputFile();
  closeScoreDistributionFile();
  closeTreeScoreFile();
  std::fflush(stdout);
  if (GetLine *editor = getLineEditor()) {
    if (!startup.historyFile.empty()) saveLineEditorHistory(editor, startup.historyFile.c_str(), kHistoryLinesSaved);
    setLineEditor(deleteLineEditor(editor));
  }
  // Output that never reached the log or the screen is a failure of the run.
  const bool screenLost = reportLostStandardOutput();
  std::fflush(nullptr);
  if (status == kExitOk && (wasLogOutputLost() || screenLost)) status = kExitErrors;
  _exit(status);
}

int runProgram(int argc, char **argv) {
  assembleSubsystems();
  setOutputWidth(kMinWidth);
  setFileLocking(true);
  // The command line first: -h, -V and a bad flag end here, before anything is allocated.
  int status = parseCommandLine(argc, argv);
  if (status >= 0) return status;
  if (allocateGlobals()) {
    std::fflush(nullptr);
    _exit(kExitStartupFailed);
  }

  installPrintHooks(myprintf, reportError, reportWarning);
  setProgramExitHandler(onFatalExit);
  setLogBannerWriter(writeLogBanner);
  installCommandTable(getBuiltInCommandRows(), getBuiltInCommandCount(), getRenamedCommands());
  installConsoleBufferHooks();
  setFatalExitHandler(onFatalExit);

  startup.consoleStream = InputStream{};
  setCurrentInput(&startup.consoleStream);

  // defaultMode is the noninteractive flag: -n turned it on before the defaults are set.
  const bool noninteractive = isNoninteractive();
  if (resetOptionsToDefaults()) exitProgram(kExitStartupFailed);
  setNoninteractive(noninteractive);
  resetTrees(0, 0);
  // The log file's default name, until -L or the log command names one; the default tree
  // file name is made from the data file when first needed.
  if (!getLogFileName()[0]) std::snprintf(getLogFileName(), kPathSize, "%s.log", getDefaultBaseName());

  initTerminal();
  startup.ssse3Supported = cpuHasSsse3();
  if (buildAminoAcidMatrixNames()) exitProgram(kExitStartupFailed);
  initTokenizer();
  setPythonModuleName("vokr");
  printBanner(nullptr, false, true);
  checkVersion(true, 1);

  if (startup.noFileLocking) setFileLocking(false);
  if (startup.logRequested) {
    setGivenLogFileName(startup.logFileName.c_str());
    logReplaceOption = startup.replaceLog;
    logAppendOption = startup.appendLog;
    startLogging();
    if (!isLogging() && isNoninteractive()) exitProgram(kExitStartupFailed);
  }

  bool skipCommandLineFile = false;
  executeStartupFile(&skipCommandLineFile);
  if (!startup.commandLineFile.empty() && !skipCommandLineFile) executeCommandLineFile();

  for (;;) runCommandLoop();
}

void resetProgramState() {
  resetSearchState();
  setSuppressProcessingLines(false);
}
