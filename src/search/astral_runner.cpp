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

namespace {

constexpr ProgramMessages kAstralMessages{"\nStarting Astral with command line: %s\n", "\nBeginning Astral analysis...\n\n",
                                          "\nAstral search failed, return code = %d\n",
                                          "Astral search is in progress..."};

} // namespace

int writeAstralGeneTrees(const DataSet *, const Set *selection, const std::string &path, Set *taxa) {
  OutputFileWriter *writer = openOutputFileWriter(path.c_str(), 1, 0);
  if (!writer) return 1;
  OutputFileWriter *previous = setCurrentOutputWriter(writer);
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  Tree *tree = getWorkingTree();
  const uint32_t count = getBufferTreeCount(buffer);
  for (uint32_t i = 0; i < count && !outputFileWriterFailed(); i++) {
    if (!isSetMember(selection, i) || loadTreeFromBuffer(buffer, i + 1, tree) == 0) continue;
    if (taxa && tree->taxaPresent) {
      updateTaxaPresent(tree);
      setUnion(taxa, tree->taxaPresent, taxa);
    }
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
  std::string program;
  OutsideWorkingDirectory directory;
  const ProgramRunStart start{.programName = "Astral", .commandName = "runAstral", .execute = o.astralExecute,
                              .keepDirectory = o.astralKeepTempDir != 0};
  if (int rc = beginProgramRun(ds, start, &program, directory); rc != 0) return rc;
  const std::string inputPath = directory.file("astral_input.tre");
  // Astral's tree holds the taxa of the gene trees, which need not be all of the data's.
  std::unique_ptr<Set, Set *(*)(Set *)> handed(newSet(ds->activeTaxonCount), freeSet);
  if (!handed) return printHooks.error(0, "Memory allocation failed while writing the gene trees.");
  if (writeAstralGeneTrees(ds, selection, inputPath, handed.get()) != 0) return 1;

  std::string line = "cd " + shellPathWord(directory.path()) + " &&" + program;
  if (o.astralOtherOptions[0]) line += std::string(" ") + o.astralOtherOptions;
  line += " -i " + shellPathWord(inputPath) + " -o astral.tre";
  // Astral writes its tree to the file named by -o; what it prints goes to a file of its own,
  // so that nothing else is ever written into the tree file.
  const std::string logPath = directory.file("astral.log");
  settings.commit();
  const OutsideProgramRun run{.commandLine = line, .displayName = o.astralExecute, .echo = false,
                              .outputFile = logPath.c_str(), .messages = &kAstralMessages};
  if (int rc = runOutsideProgram(run); rc != 0) return rc;

  // Astral's species tree is unrooted, whatever its basal split.
  const ProgramTreesRequest trees{.dataSet = ds, .directory = directory.path(), .programName = "Astral",
                                  .fileName = "astral.tre", .showTree = o.astralShowTree != 0, .unrooted = true,
                                  .plotStyle = kPlotCladogram, .taxaHanded = handed.get()};
  return readProgramTrees(trees);
}
