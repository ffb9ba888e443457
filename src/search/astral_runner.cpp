// The runAstral command. The gene trees go to Astral as Newick topologies; its species tree
// comes back into memory. Astral's tree file and its standard output are kept apart.
#include "search/astral_runner.h"

#include <memory>

#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/print_hooks.h"
#include "data/data_export.h"
#include "data/data_set.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "search/outside_options.h"
#include "search/outside_program_runner.h"
#include "search/search_commands.h"
#include "search/sequence_export.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_lists.h"
#include "trees/trees_in_memory.h"

int writeAstralGeneTrees(const DataSet *, const Set *selection, const std::string &path) {
  OutputFileWriter *writer = openOutputFileWriter(path.c_str(), 1, 0);
  if (!writer) return 1;
  OutputFileWriter *previous = setCurrentOutputWriter(writer);
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  Tree *tree = getWorkingTree();
  const uint32_t count = getBufferTreeCount(buffer);
  for (uint32_t i = 0; i < count && !outputFileWriterFailed(); i++) {
    if (!isSetMember(selection, i) || loadTreeFromBuffer(buffer, i + 1, tree) == 0) continue;
    if (!(tree->flags & kTreeRooted)) normalizeUnrootedBase(tree);
    writeTreeDescription(tree, false, kNoLengths, false, 0, false, ',', 0, formatRelaxedPhylipTreeName);
    writeOutputFileText(";\n");
  }
  int rc = closeOutputFileWriter(writer);
  setCurrentOutputWriter(previous == writer ? nullptr : previous);
  return rc == 0 ? 0 : 1;
}

int runAstralCommand() {
  OutsideOptions &o = outsideOptions;
  o.astralOtherOptions[0] = '\0';
  o.astralTrees = freeSet(o.astralTrees);
  if (int rc = requireTrees(true, 0, nullptr); rc != 0) return rc < 0 ? 0 : rc;
  const uint32_t treeCount = getTreeCount(nullptr);
  std::unique_ptr<Set, Set *(*)(Set *)> listed(newSet(treeCount ? treeCount : 1), freeSet);
  if (!listed || parseTreeList(listed.get(), true, false) != 0) return 1;
  RunnerSettings settings(kRunAstralOptions);
  const int parsed = settings.parse();
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  // The trees option, else a list before the options, else all trees.
  Set *chosen = o.astralTrees ? o.astralTrees : setSize(listed.get()) > 0 ? listed.get() : nullptr;
  Set *selection = nullptr;
  if (makeTreeSelection(&chosen, &selection, true) != 0) return 1;
  std::unique_ptr<Set, Set *(*)(Set *)> ownedSelection(selection, freeSet);
  DataSet *ds = getActiveDataSet();
  if (checkExportTaxonNames(ds, "Astral") != 0) return 1;
  std::string program;
  if (resolveProgramCommand(o.astralExecute, "Astral", "execute", "runAstral", &program) != 0) return 1;
  if (!confirmReplaceUnsavedTrees()) return -1;

  OutsideWorkingDirectory directory;
  if (directory.makeTemporary() != 0) return 1;
  directory.keep(o.astralKeepTempDir != 0);
  const std::string inputPath = directory.file("astral_input.tre");
  if (writeAstralGeneTrees(ds, selection, inputPath) != 0) return 1;

  std::string line = "cd " + shellPathWord(directory.path()) + " &&" + program;
  if (o.astralOtherOptions[0]) line += std::string(" ") + o.astralOtherOptions;
  line += " -i " + shellPathWord(inputPath) + " -o astral.tre";
  // Astral writes its tree to the file named by -o; what it prints goes to a file of its own,
  // so that nothing else is ever written into the tree file.
  const std::string logPath = directory.file("astral.log");
  OutsideProgramRun run;
  run.commandLine = line;
  run.displayName = o.astralExecute;
  run.echo = false;
  run.outputFile = logPath.c_str();
  run.startingLine = "\nStarting Astral with command line: %s\n";
  run.startLine = "\nBeginning Astral analysis...\n\n";
  run.failureLine = "\nAstral search failed, return code = %d\n";
  run.statusText = "Astral search is in progress...";
  settings.commit();
  if (int rc = runOutsideProgram(run); rc != 0) return rc;

  ProgramTreesRequest trees;
  trees.dataSet = ds;
  trees.directory = directory.path();
  trees.programName = "Astral";
  trees.fileName = "astral.tre";
  trees.showTree = o.astralShowTree != 0;
  trees.unrooted = true;  // the program's trees are unrooted, whatever their basal split
  trees.plotStyle = kPlotCladogram;
  return readProgramTrees(trees);
}
