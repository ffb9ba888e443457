// The runGarli command: the data and Garli's configuration written (files of
// garli_files.cpp), Garli run, and its best tree, or its bootstrap trees' consensus, read
// back into memory with the score Garli gave the tree.
#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/services.h"
#include "search/criterion.h"
#include "search/garli_files.h"
#include "search/outside_options.h"
#include "search/outside_program_runner.h"
#include "search/search_commands.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr ProgramMessages kGarliMessages{"\nStarting Garli with command line: %s\n", "\nBeginning Garli tree search...\n\n",
                                         "\nGarli search failed, return code = %d\n", "Garli search is in progress..."};

} // namespace

int runGarliCommand() {
  OutsideOptions &o = outsideOptions;
  o.garliRestart = 0;
  RunnerSettings settings(kRunGarliOptions);
  const int parsed = settings.parse();
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  DataSet *ds = getActiveDataSet();
  if (ds->dataType == kDataTypeProtein)
    return printHooks.error(0, "Protein data are not yet supported in the Garli interface (but they will be "
                               "eventually).");
  // The data file quotes the taxa's names as NEXUS does: any name will do.
  std::string program;
  OutsideWorkingDirectory directory;
  const ProgramRunStart start{.programName = "Garli", .commandName = "runGarli", .execute = o.garliExecute,
                              .safeNames = false, .keepDirectory = o.garliKeepTempDir != 0};
  if (int rc = beginProgramRun(ds, start, &program, directory); rc != 0) return rc;
  if (int rc = prepareAnalysis(kLikelihoodCriterion, 0, false); rc != 0) return rc;
  std::string dataText, configText;
  const LikelihoodContext *context = sessionLikelihoodContext();
  if (!context) return printHooks.error(0, "The likelihood analysis could not be prepared.");
  if (makeGarliDataFile(*context, ds, getCurrentPatternData(), &dataText) != 0) return 1;
  if (makeGarliConfig(*context, ds, &configText) != 0) return 1;
  const std::string configPath = directory.file("vokr_garli.conf");
  if (writeProgramFile(directory.file("vokrdata.nex"), dataText) != 0) return 1;
  if (writeProgramFile(configPath, configText) != 0) return 1;

  settings.commit();
  const OutsideProgramRun run{
      .commandLine = "cd " + shellPathWord(directory.path()) + " && " + program + " -b " + shellPathWord(configPath),
      .displayName = o.garliExecute, .echo = o.garliShowOutput != 0, .messages = &kGarliMessages};
  if (int rc = runOutsideProgram(run); rc != 0) return rc;

  // The trees name the taxa through a Translate table of the names of the NEXUS data file.
  const ProgramTreesRequest trees{.dataSet = ds, .directory = directory.path(), .programName = "Garli",
                                  .fileName = o.garliBootstrap ? "vokr.boot.tre" : "vokr.best.tre",
                                  .bootstrap = o.garliBootstrap != 0, .showTree = o.garliShowTree != 0,
                                  .nexusFile = true, .exportNames = false, .unrooted = true,
                                  .plotStyle = kPlotPhylogram};
  int rc = readProgramTrees(trees);
  if (rc == 0 && !trees.bootstrap)
    printProgramLogLikelihood("Garli", findLastNumberAfter(readWholeFile(directory.file(trees.fileName)), "GarliScore"));
  return rc;
}
