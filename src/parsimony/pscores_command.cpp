// The pscores command: reads the tree list and the options, opens the score file, prepares
// the data under parsimony (switching the criterion for the run) and hands the work to the
// tree-score body.
#include "parsimony/parsimony_commands.h"

#include <cstring>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "data/analysis_services.h"
#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_settings.h"
#include "parsimony/tree_scores.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"

namespace {

// The tree list of pscores, kept between runs and forgotten when the trees change.
Set *pscoresTreeList = nullptr;

// Restores the criterion, forgets the cached score and closes the score file on every exit.
struct PscoresRun {
  int savedCriterion = 0;
  ScoresWork work;
  ~PscoresRun() {
    clearStatusText();
    if (savedCriterion != 0) analysisServices().switchCriterion(savedCriterion);
    invalidateCachedTreeScore();
  }
};

int finishWith(PscoresRun &run, int rc) {
  if (run.work.file) {
    setCurrentOutputWriter(nullptr);
    // A run that fails or stops before the scores are written leaves the file as it was.
    rc = closeOrDiscardOutputFileWriter(run.work.file, rc);
    run.work.file = nullptr;
  }
  return rc;
}

} // namespace

void registerPscoresTreeList() { registerRememberedTreeList(&pscoresTreeList); }

int pscoresCommand() {
  DataSet *ds = getActiveDataSet();
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  const bool rooted = buffer && areTreesRooted(buffer);
  const uint32_t needed = rooted ? 2 : 3;
  if (!ds || ds->activeTaxonCount < needed)
    return printHooks.error(0, "At least %u non-deleted taxa are required for this operation.", needed);
  if (refuseSpeciesTrees("tree lengths") != 0) return 1;
  // Directed characters need rooted trees; rooted trees score as they are.
  if (refuseDirectedCharactersOnUnrootedTrees(ds, rooted)) return 1;
  Set *previous = nullptr;
  if (takeRememberedTreeList(&pscoresTreeList, &previous) != 0) return 1;

  PscoresRun run;
  ScoresWork &work = run.work;
  int criterion = currentCriterion();
  if (criterion != 0) {
    run.savedCriterion = criterion;
    analysisServices().switchCriterion(0);
  }
  refreshIncludedCharSummary(ds);

  treeOptions.sortTrees = 0;
  interpOptions.append = interpOptions.replace = 0;
  treeOptions.displayOut = 1;
  auto restoreList = [&]() { return restoreRememberedTreeList(previous, pscoresTreeList); };
  if (parseTreeList(pscoresTreeList, true, false) != 0) return restoreList();
  if (!treeOptions.scoreFile && !(treeOptions.scoreFile = newPathBuffer())) return restoreList();
  treeOptions.scoreFile[0] = '\0';
  if (parseCommandOptions(kPscoresOptions, nullptr, nullptr) < 1) return restoreList();
  freeSet(previous);
  // Checked once the command is read: the error discards what remains of the console's line.
  if (requireIncludedCharacters(ds))
    printHooks.warning(435, "No character-data are available for the current analysis.\tApparently, you have excluded "
                            "all characters, intentionally or otherwise.");

  const bool fileNamed = treeOptions.scoreFile[0] != '\0';
  if (fileNamed) {
    work.file = openOutputFileWriter(treeOptions.scoreFile, interpOptions.replace, interpOptions.append);
    if (!work.file) return 1;
    work.fileName = treeOptions.scoreFile;
  } else if (!treeOptions.displayOut) {
    return printHooks.error(920, "Output to main window is suppressed but no score file was specified either.");
  }
  if (prepareAnalysis(0, 0, false) != 0 || checkParsimonySettings(ds) != 0) return finishWith(run, 1);

  const ParsimonyOptions &o = parsimonyOptions;
  work.dataSet = ds;
  work.tree = getWorkingTree();
  if (!work.tree) return finishWith(run, 1);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
    work.includedCount++;
    if (ds->weights[c].weight != 1) work.anyNonUnitWeight = true;
  }
  work.columns[kMeasureLength] = o.TL;
  work.columns[kMeasureCompatible] = o.compatibility;
  work.columns[kMeasureCI] = o.CI;
  work.columns[kMeasureRI] = o.RI;
  work.columns[kMeasureRC] = o.RC;
  work.columns[kMeasureHI] = o.HI;
  work.columns[kMeasureGoloboff] = o.Gfit || o.goloboff;

  SetIterator it;
  for (uint32_t t = firstSetMember(pscoresTreeList, &it); t != kNoSetMember; t = nextSetMember(&it))
    work.treeNumbers.push_back(t + 1);
  const size_t n = work.treeNumbers.size();
  if (n == 0) return finishWith(run, printHooks.error(0, "No trees are selected."));

  if (work.file) {
    setCurrentOutputWriter(work.file);
    writeScoreFileColumnHeads("Tree");
    if (o.single) writeScoreFileColumnHeads("\tCharacter");
    writeOutputFileNewline();
  }
  work.values[kMeasureLength].assign(n, 0);
  for (int m = kMeasureCI; m < kMeasureCount; m++)
    if (work.columns[m] || (m == kMeasureCI && o.RC) || (m == kMeasureRI && o.RC)) work.values[m].assign(n, -1);
  work.wantCompatibleSets = o.compatibility || o.cmpList || o.threshold == 1;
  if (work.wantCompatibleSets) {
    work.compatible.assign(n, nullptr);
    for (Set *&s : work.compatible)
      if (!(s = newSet(ds->charCount ? ds->charCount : 1))) return finishWith(run, 1);
  }
  work.progress = newProgress(static_cast<uint32_t>(n), 0, "Calculating tree lengths");
  int rc = computeTreeScores(work);
  return finishWith(run, rc < 0 ? 2 : rc);
}
