// The common part of the outside-program runners. The program runs through the shell in a
// process group of its own (core/outside_process); its files live in a directory of the run,
// and the trees it writes are checked whole before they replace the trees in memory.
#include "search/outside_program_runner.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/outside_process.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "search/program_tree_labels.h"
#include "search/replicate_consensus.h"
#include "search/sequence_export.h"
#include "search/search_options.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_file_reader.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/trees_in_memory.h"

// ---- The working directory ----

OutsideWorkingDirectory::~OutsideWorkingDirectory() { release(); }

int OutsideWorkingDirectory::makeTemporary() {
  char buffer[kPathSize];
  if (!makeTempDirectory("vokr.", buffer))
    return printHooks.error(0, "Attempt to create a temporary directory for the files of the run failed (%s).",
                            std::strerror(errno));
  path_ = buffer;
  temporary_ = true;
  // Removed also when the program is ended while the program of the run works in it.
  if (!keep_) holdScratchDirectory(path_);
  return 0;
}

void OutsideWorkingDirectory::keep(bool on) {
  if (temporary_ && on != keep_) on ? dropScratchDirectory(path_) : holdScratchDirectory(path_);
  keep_ = on;
}

void OutsideWorkingDirectory::adopt(const std::string &path) {
  path_ = path;
  temporary_ = false;
}

void OutsideWorkingDirectory::release() {
  if (temporary_ && !keep_ && !path_.empty()) {
    dropScratchDirectory(path_);
    removeDirectory(path_.c_str());
  }
  temporary_ = false;
}

std::string OutsideWorkingDirectory::file(const char *name) const { return path_ + "/" + name; }

// ---- The partition option of a command ----

namespace {

NamedSet *findCharPartition(const std::string &name) {
  AssumptionsState *sets = getAssumptionsState();
  return name.empty() || !sets ? nullptr : findSetByName(name.c_str(), sets->charPartitions);
}

// The shared selection as it was, unless that partition has gone meanwhile.
NamedSet *existingPartition(NamedSet *set) {
  AssumptionsState *sets = getAssumptionsState();
  for (NamedSet *s = sets ? sets->charPartitions : nullptr; s; s = s->next)
    if (s == set) return set;
  return nullptr;
}

} // namespace

void CommandPartitionChoice::enter() {
  shared_ = getCharPartitionOption();
  previous_ = name_;
  setCharPartitionOption(findCharPartition(name_));
}

NamedSet *CommandPartitionChoice::leave(bool parsed) {
  NamedSet *chosen = getCharPartitionOption();
  if (parsed) name_ = chosen ? chosen->name : "";
  setCharPartitionOption(existingPartition(shared_));
  return findCharPartition(name_);
}

void CommandPartitionChoice::revert() {
  name_ = previous_;
  setCharPartitionOption(existingPartition(shared_));
}

RunnerSettings::RunnerSettings(int optionSet, CommandPartitionChoice *partition)
    : optionSet_(optionSet), choice_(partition) {}

RunnerSettings::~RunnerSettings() {
  if (snapshot_ && !committed_) restoreOptionSnapshot(snapshot_);
  if (choice_ && !committed_) choice_->revert();
  freeOptionList(snapshot_);
}

int RunnerSettings::parse() {
  if (choice_) choice_->enter();
  snapshot_ = newOptionListWithSnapshot(optionSet_);
  const int parsed = parseCommandOptions(optionSet_, nullptr, nullptr);
  // Help or a refused option: the parser has put everything back already.
  if (parsed <= 0) committed_ = true;
  if (choice_) partition_ = choice_->leave(parsed > 0);
  return parsed;
}

// ---- Command lines and files ----

std::string shellPathWord(const std::string &path) {
  bool plain = !path.empty();
  for (char c : path)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("/._-+,:@%=", c)) plain = false;
  return plain ? path : quoteShellWord(path.c_str());
}

int writeProgramFile(const std::string &path, const std::string &text) {
  PreparedOutputFile file = openPreparedOutputFile(path.c_str(), 1);
  if (!file) return 1;
  return commitPreparedOutputFile(file, text.data(), text.size()) == 0 ? 0 : 1;
}

std::string readWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

bool isExecutableFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The commands of /bin/sh itself that a command line may start with.
bool isShellBuiltin(const std::string &word) {
  static const char *const builtins[] = {"exec", "command", "eval", "nice", "env", "cd", ".", "ulimit", "umask"};
  for (const char *b : builtins)
    if (word == b) return true;
  return false;
}

bool isFoundOnPath(const std::string &word) {
  const char *path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = directories.find(':', start);
    std::string directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (isExecutableFile((directory.empty() ? std::string(".") : directory) + "/" + word)) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

} // namespace

int resolveProgramCommand(const char *command, const char *programName, const char *optionName,
                          const char *commandName, std::string *resolved) {
  const char *p = command ? command : "";
  while (*p == ' ' || *p == '\t') p++;
  const size_t length = std::strcspn(p, " \t");
  const std::string word(p, length);
  *resolved = p;
  if (word.empty())
    return printHooks.error(0, "No command to start %s was given.\tUse the '%s' option of the '%s' command to give "
                               "the command that runs %s.",
                            programName, optionName, commandName, programName);
  // Shell syntax the shell resolves itself: quotes, expansions, assignments.
  if (word.find_first_of("'\"`$\\=(){}<>|&;*?[]") != std::string::npos || isShellBuiltin(word)) return 0;
  bool found;
  std::string path = word;
  if (word.find('/') != std::string::npos) {
    char expanded[kPathSize], absolute[kPathSize], base[kPathSize];
    expandTilde(word.c_str(), expanded);
    if (expanded[0] != '/' && copyWorkingDirectory(base) && resolvePath(expanded, base, absolute) == 0) {
      path = absolute;
      *resolved = shellPathWord(path) + std::string(p + length);
    } else {
      path = expanded;
    }
    found = isExecutableFile(path);
  } else {
    found = isFoundOnPath(word);
  }
  if (found) return 0;
  return printHooks.error(0, "The program '%s' that is to run %s was not found.\tInstall %s, or give the command that "
                             "runs it (a path to the program, or a name found through PATH) with the '%s' option of "
                             "the '%s' command.",
                          word.c_str(), programName, programName, optionName, commandName);
}

int beginProgramRun(const DataSet *ds, const ProgramRunStart &start, std::string *command,
                    OutsideWorkingDirectory &directory) {
  if (start.safeNames && checkExportTaxonNames(ds, start.programName) != 0) return 1;
  if (resolveProgramCommand(start.execute, start.programName, "execute", start.commandName, command) != 0) return 1;
  if (!confirmReplaceUnsavedTrees()) return -1;
  if (!start.temporaryDirectory) return 0;
  if (directory.makeTemporary() != 0) return 1;
  directory.keep(start.keepDirectory);
  return 0;
}

// ---- Running ----

int runOutsideProgram(const OutsideProgramRun &run) {
  const ProgramMessages none{};
  const ProgramMessages &messages = run.messages ? *run.messages : none;
  const int savedLevel = setStopConfirmLevel(1);
  if (messages.startingLine) printHooks.print(messages.startingLine, run.commandLine.c_str());
  if (messages.startLine) printHooks.print("%s", messages.startLine);
  if (messages.statusText) showStatusText(messages.statusText);
  int status = 0;
  // Nothing the program started runs on after it: its run is over when it ends.
  int rc = runShellCommand(run.commandLine.c_str(), run.displayName, false, run.echo, run.echo ? nullptr : run.outputFile,
                           "| ", &status, run.transcript, true);
  setStopConfirmLevel(savedLevel);
  clearStatusText();
  if (rc != 0) return rc;
  if (status != 0) {
    if (messages.failureLine) printHooks.print(messages.failureLine, status);
    return 1;
  }
  return 0;
}

std::string findLastNumberAfter(const std::string &text, const char *marker) {
  size_t at = text.rfind(marker);
  if (at == std::string::npos) return "";
  at += std::strlen(marker);
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
  size_t end = at;
  while (end < text.size() && std::strchr("0123456789+-.eE", text[end])) end++;
  std::string number = text.substr(at, end - at);
  char *stop = nullptr;
  std::strtod(number.c_str(), &stop);
  return !number.empty() && stop && *stop == '\0' ? number : "";
}

void printProgramLogLikelihood(const char *programName, const std::string &value) {
  if (!value.empty()) printHooks.print("\nLog likelihood of the tree found by %s = %s\n", programName, value.c_str());
}

// ---- Reading the trees back ----

namespace {

// Puts a setting back when the reading ends, however it ends.
struct ReadingSettings {
  uint8_t warnRoot = treeOptions.warnRoot;
  std::string treeFileName = getTreeFileName() ? getTreeFileName() : "";
  ReadingSettings() { treeOptions.warnRoot = 0; }
  ~ReadingSettings() {
    treeOptions.warnRoot = warnRoot;
    setTreeFileName(treeFileName.c_str());
  }
};

struct CountingSink {
  const ProgramTreesRequest &request;
  uint32_t trees = 0;
  SplitTable *table = nullptr;  // replicates: their groups are tallied
};

int takeReadTree(void *context, TreeReader *, Tree *tree, const char *, bool, double) {
  auto *sink = static_cast<CountingSink *>(context);
  // A tree lacking some of the taxa the program was given is no answer to the run (and a
  // replicate lacking some would count groups wrongly).
  const Set *handed = sink->request.taxaHanded;
  if (handed && tree->taxaPresent) updateTaxaPresent(tree);
  if (handed && tree->taxaPresent ? isSubsetOfSet(handed, tree->taxaPresent) == 0 : !hasAllTaxa(tree))
    return printHooks.error(0, "Tree %u of the file '%s' of %s lacks one or more of the taxa handed to it.",
                            sink->trees + 1, sink->request.fileName, sink->request.programName);
  if (sink->table && addTreeSplits(sink->table, tree, true, 1.0) != 0)
    return printHooks.error(0, "Memory allocation failed while counting the groups of the bootstrap trees.");
  sink->trees++;
  return 0;
}

// Reads every description of the file in replicate mode, which leaves the trees in memory
// alone. 0, 1 or 2.
int passThroughTrees(const std::string &path, const ProgramTreesRequest &request, CountingSink *sink,
                     bool echoComments) {
  const TreeStatementSink statements{takeReadTree, sink, nullptr};
  TreeFileRequest read{path.c_str(), kReplicateTrees, kReadNoProgress, 0, -1, false, request.rooted, request.unrooted,
                       false, &statements, nullptr, nullptr};
  const bool echo = setEchoBangComments(echoComments);
  const int rc = readTreeFile(read);
  setEchoBangComments(echo);
  return rc;
}

int showFirstTree(const ProgramTreesRequest &request) {
  DataSet *ds = request.dataSet;
  if (!request.showTree) {
    printHooks.print("\nTree from %s stored in tree buffer.\n", request.programName);
    return 0;
  }
  Tree *tree = getWorkingTree();
  if (!tree) return 1;
  // Rooted for output with the lengths the program gave, as tree diagrams of stored lengths are.
  RootSplit split{};
  int rc = prepareTreeForDisplay(tree, ds, 1, false, false, false, true, true, nullptr, &split);
  if (rc != 0) return isInterruptPending() ? 2 : 1;
  printHooks.print("\nTree from %s (also stored in tree buffer):\n", request.programName);
  plotTree(tree, request.plotStyle == kPlotCladogram ? kDiagramCladogram : kDiagramPhylogram, 0, false, ds, &split);
  return isInterruptPending() ? 2 : 0;
}

// Reads the trees of the file at path (the program's own or its copy with the taxa's names).
int readProgramTreesAt(const std::string &path, const ProgramTreesRequest &request) {
  DataSet *ds = request.dataSet;
  ReadingSettings settings;
  std::string status;
  if (request.bootstrap) {
    status = "Reading bootstrap trees from " + std::string(request.fileName) + "...";
    showStatusText(status.c_str());
    const uint32_t ntax = ds->activeTaxonCount;
    std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> table(
        newSplitTable(ntax, 5 * ntax, kSplitWeightSums | kSplitSupport), freeSplitTable);
    if (!table) return printHooks.error(0, "Memory allocation failed while reading the bootstrap trees.");
    CountingSink sink{request};
    sink.table = table.get();
    int rc = passThroughTrees(path, request, &sink, true);
    clearStatusText();
    if (rc != 0) return rc;
    if (sink.trees == 0)
      return printHooks.error(0, "The file '%s' of %s holds no trees.", request.fileName, request.programName);
    ReplicateConsensus consensus;
    consensus.table = table.get();
    consensus.dataSet = ds;
    consensus.ntax = ntax;
    consensus.keepAll = true;
    consensus.conLevel = 50;
    consensus.cutoffPct = 5;
    consensus.groupTable = searchOptions.bootGrpFreq != 0;
    consensus.total = sink.trees;
    consensus.method = "bootstrap";
    return printResamplingConsensus(consensus);
  }
  status = "Reading tree from " + std::string(request.fileName) + "...";
  showStatusText(status.c_str());
  // Read once without touching the trees in memory (and without echoing the file's "[!"
  // comments, which the reading proper shows), then for the trees in memory.
  CountingSink check{request};
  int rc = passThroughTrees(path, request, &check, false);
  if (rc == 0 && check.trees == 0)
    rc = printHooks.error(0, "The file '%s' of %s holds no trees.", request.fileName, request.programName);
  if (rc == 0) {
    TreeFileRequest read{path.c_str(), kReplaceTrees, kReadNoProgress | kReadStoreLengths, 0, -1, false,
                         request.rooted, request.unrooted, false, nullptr, nullptr, nullptr};
    rc = readTreeFile(read);
  }
  clearStatusText();
  if (rc != 0) return rc;
  return showFirstTree(request);
}

} // namespace

int readProgramTrees(const ProgramTreesRequest &request) {
  const std::string path = request.directory + "/" + request.fileName;
  if (access(path.c_str(), R_OK) != 0)
    return printHooks.error(0, "%s did not write the file '%s' that holds its results.", request.programName,
                            request.fileName);
  if (!request.exportNames) return readProgramTreesAt(path, request);
  std::string restored;
  if (restoreProgramTaxonLabels(request.dataSet, readWholeFile(path), !request.nexusFile, request.programName,
                                &restored) != 0)
    return 1;
  // The copy with the taxa's own names keeps the file's name, in a folder of its own, so that
  // the tree reader's messages name the file the program wrote; it goes once read.
  const std::string folder = request.directory + "/vokr_names";
  if (makeDirectory(folder.c_str(), 0) != 0)
    return printHooks.error(0, "Attempt to create directory '%s' failed.\tCheck the directory name and make sure "
                               "you have the necessary permissions to create a directory in that location.",
                            folder.c_str());
  const std::string copy = folder + "/" + request.fileName;
  int rc = writeProgramFile(copy, restored);
  if (rc == 0) rc = readProgramTreesAt(copy, request);
  unlink(copy.c_str());
  rmdir(folder.c_str());
  return rc;
}
