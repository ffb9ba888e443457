// The runGarli command: the data and Garli's configuration written (files of
// garli_files.cpp), Garli run, and its best tree, or its bootstrap trees' consensus, read
// back into memory with the score Garli gave the tree.
#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/services.h"
#include "search/criterion.h"
#include "search/garli_files.h"
#include "search/outside_options.h"
#include "search/outside_program_runner.h"
#include "search/search_commands.h"
#include "trees/trees_in_memory.h"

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
  std::string program;
  if (resolveProgramCommand(o.garliExecute, "Garli", "execute", "runGarli", &program) != 0) return 1;
  if (!confirmReplaceUnsavedTrees()) return -1;

  OutsideWorkingDirectory directory;
  if (directory.makeTemporary() != 0) return 1;
  directory.keep(o.garliKeepTempDir != 0);
  if (int rc = prepareAnalysis(kLikelihoodCriterion, 0, false); rc != 0) return rc;
  std::string dataText, configText;
  if (makeGarliDataFile(ds, getCurrentPatternData(), &dataText) != 0) return 1;
  if (makeGarliConfig(ds, &configText) != 0) return 1;
  const std::string configPath = directory.file("vokr_garli.conf");
  if (writeProgramFile(directory.file("vokrdata.nex"), dataText) != 0) return 1;
  if (writeProgramFile(configPath, configText) != 0) return 1;

  OutsideProgramRun run;
  run.commandLine = "cd " + shellPathWord(directory.path()) + " && " + program + " -b " + shellPathWord(configPath);
  run.displayName = o.garliExecute;
  run.echo = o.garliShowOutput != 0;
  run.startingLine = "\nStarting Garli with command line: %s\n";
  run.startLine = "\nBeginning Garli tree search...\n\n";
  run.failureLine = "\nGarli search failed, return code = %d\n";
  run.statusText = "Garli search is in progress...";
  settings.commit();
  if (int rc = runOutsideProgram(run); rc != 0) return rc;

  ProgramTreesRequest trees;
  trees.dataSet = ds;
  trees.directory = directory.path();
  trees.programName = "Garli";
  trees.fileName = o.garliBootstrap ? "vokr.boot.tre" : "vokr.best.tre";
  trees.bootstrap = o.garliBootstrap != 0;
  trees.showTree = o.garliShowTree != 0;
  trees.nexusFile = true;
  trees.exportNames = false;
  trees.unrooted = true;
  trees.plotStyle = kPlotPhylogram;
  int rc = readProgramTrees(trees);
  if (rc == 0 && !trees.bootstrap)
    printProgramLogLikelihood("Garli", findLastNumberAfter(readWholeFile(directory.file(trees.fileName)), "GarliScore"));
  return rc;
}
