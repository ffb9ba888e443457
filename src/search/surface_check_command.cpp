// The surfCheck command: a probe of one tree's likelihood surface for several optima. It reads
// its options, checks that every model parameter is fixed, and runs the likelihood code's
// replicate loop under the likelihood criterion, optionally writing the optima to a file.
#include "search/search_commands.h"

#include <cstring>

#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_session.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/services.h"
#include "likelihood/surface_check.h"
#include "search/criterion.h"
#include "search/search_options.h"
#include "trees/services.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

// Each check that can refuse the command returns early and comes before the criterion is switched.
// After the switch, failures travel in rc instead, so the clean-up at the end runs on each path.
// The result is what closeOrDiscardOutputFileWriter makes of rc.
int surfCheckCommand() {
  DataSet *ds = getActiveDataSet();
  if (ds == nullptr) return printHooks.error(0, "No taxa have been defined.");
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  const uint32_t trees = buffer ? getBufferTreeCount(buffer) : 0;
  if (trees == 0) return printHooks.error(0, "There are no trees in memory.");
  const bool rooted = areTreesRooted(buffer);
  // A rooted tree needs two taxa, an unrooted one three.
  if (requireMinTaxa(rooted ? 2 : 3, nullptr, nullptr) != 0) return 1;
  const LikelihoodSettings settings = likelihoodSettingsFromOptions();
  if (settings.clock) return printHooks.error(825, "Likelihood surface check is not allowed with clock assumption.");
  if (checkTreeRootingForCriterion(rooted, kCurrentCriterionCode) != 0) return 1;
  // The path buffer is made on first use and stays in searchOptions for later runs.
  if (!searchOptions.surfFile && !(searchOptions.surfFile = newPathBuffer())) return 1;
  // The name and the replace and append choices of an earlier run must not carry over: an empty
  // name after parsing means that no file is written.
  searchOptions.surfFile[0] = '\0';
  interpOptions.replace = interpOptions.append = 0;
  // A tree number or file refused here leaves the settings as they were.
  OptionSettingsSnapshot options(kSurfCheckOptions);
  if (parseCommandOptions(kSurfCheckOptions, nullptr, nullptr) <= 0) return 1;
  // The lower bound is tested first, so the cast only sees positive numbers. With 5 trees in
  // memory, 1 and 5 pass while 0 and 6 are refused.
  if (searchOptions.surfTreeNum < 1 || static_cast<uint32_t>(searchOptions.surfTreeNum) > trees)
    return printHooks.error(749, "You must specify a tree number between %d and %d", 1, static_cast<int>(trees));

  OutputFileWriter *file = nullptr;
  if (searchOptions.surfFile[0]) {
    file = openOutputFileWriter(searchOptions.surfFile, interpOptions.replace, interpOptions.append);
    if (file == nullptr) return 1;
  }
  // The tree number and the file are accepted by now, so the parsed options may stay. The returns
  // above leave without this call.
  options.keep();
  const int previous = switchCriterionTemporarily(kLikelihoodCriterion);
  enterOrLeaveInterruptScope(1);
  Tree *tree = getWorkingTree();
  int rc = tree ? prepareAnalysis(kLikelihoodCriterion, 0, false) : 1;
  if (rc == 0) {
    loadTreeFromBuffer(buffer, static_cast<uint32_t>(searchOptions.surfTreeNum), tree);
    rc = initializeSessionAnalysis(true, false, false, false, tree);
  }
  // The context is only looked at once the session has been initialised; rc is tested first for
  // that reason.
  if (rc == 0 && areParametersEstimated(*sessionLikelihoodContext()))
    rc = printHooks.error(0, "All substitution model parameters must be fixed (rather than estimated) for SurfCheck "
                             "analysis.\tE.g., you can use the 'LScores' command to estimate parameters, then use 'Lset "
                             "fixall;' to fix parameters to their estimated values.");
  if (rc == 0) {
    SurfaceCheckSettings s;
    s.treeNumber = static_cast<uint32_t>(searchOptions.surfTreeNum);
    s.replicates = searchOptions.surfNreps;
    seedOfRun(searchOptions.surfSeed, &s.seedA, &s.seedB);
    s.branchLengths = searchOptions.surfBrLens != 0;
    s.tolerance = searchOptions.surfToler;
    s.file = file;
    if (file) {
      setCurrentOutputWriter(file);
      // When appending, the column heading is left out, so that it does not turn up among the rows
      // of an earlier run.
      if (!interpOptions.append) writeOutputFileText("tree\tseed\t-lnL\ttimes found\n");
    }
    rc = surfaceCheckRun(*sessionLikelihoodContext(), tree, s);
    // The writer is detached here because it is closed or discarded at the end of the command.
    setCurrentOutputWriter(nullptr);
  }
  enterOrLeaveInterruptScope(0);
  restoreCriterion(previous);
  // If likelihood was already the criterion, the session context stays open; otherwise it served
  // this command alone and is closed.
  if (previous != kLikelihoodCriterion) closeSessionLikelihoodContext(false);
  // A run that fails or stops before the scores are written leaves the file as it was.
  return closeOrDiscardOutputFileWriter(file, rc);
}
