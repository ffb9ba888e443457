// The nj and upgma commands: the tree of the current distances by neighbour joining (or
// BioNJ), under an enforced constraint when asked, or by average-linkage clustering; stored as
// the only tree in memory, drawn and written to a tree file with the lengths the method gives
// its branches.
#include <cstdio>
#include <memory>
#include <string>

#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "distance/distance_calculation.h"
#include "distance/distance_commands.h"
#include "distance/distance_options.h"
#include "distance/distance_settings_report.h"
#include "distance/distance_types.h"
#include "distance/neighbor_joining.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "search/constraint_records.h"
#include "search/constraints.h"
#include "search/distance_search.h"
#include "search/search_commands.h"
#include "search/search_options.h"
#include "trees/branch_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_lists.h"
#include "trees/tree_rooting.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

struct ClusterRun {
  bool upgma = false;
  const char *shortName = "NJ";  // in the notes: "NJ" or "UPGMA"
  const ConstraintDefinition *constraint = nullptr;  // enforced (neighbour joining only)
  bool randomTies = false;
  uint64_t seed[2] = {0, 0};
};

// The settings block, kept in the settings summary that the tree file repeats.
void printClusterSettings(const ClusterRun &run, DataSet *ds) {
  clearSettingsSummary();
  const PrintFunction print = appendSettingsSummary;
  print("\n%s search settings:\n", run.upgma ? "UPGMA" : "Neighbor-joining");
  changeIndent(2);
  if (!run.upgma && distanceOptions.bioNJ) print("Using BioNJ method\n");
  print("Ties (if encountered) will be broken ");
  if (run.randomTies)
    print("randomly; initial seed = %s\n", seedText(run.seed[0], run.seed[1]).c_str());
  else
    print("systematically\n");
  printDistanceSettings(false, false, true, ds, print);
  if (run.constraint) print("Forcing tree to be compatible with constraint-tree \"%s\"\n", run.constraint->name.c_str());
  print(run.upgma ? "(Tree is rooted)\n" : "(Tree is unrooted)\n");
  changeIndent(-2);
  requestBlankLine();
}

// The enforced constraint of neighbour joining: errors 512 and 554, warning 553 for converse.
// 0, or 1 after an error.
int resolveClusterConstraint(ClusterRun &run, uint32_t ntax) {
  if (!searchOptions.enforce) return 0;
  if (run.upgma) return 0;
  if (getConstraintCount() == 0)
    return printHooks.error(512, "'Enforce constraints' option requested but no constraints have been defined.");
  const ConstraintDefinition *constraint = getEnforcedConstraint();
  if (!constraint) return 1;
  if (constraint->kind == kConstraintConvexity)
    return printHooks.error(554, "Convexity constraints are not permitted with %s.", run.shortName);
  if (constraint->ntax != ntax)
    return printHooks.error(0, "Constraint \"%s\" was defined for other taxa; define it again.", constraint->name.c_str());
  if (searchOptions.converse)
    printHooks.warning(553, "Converse constraints are not allowed for %s. Previous setting of \"converse\" constraint "
                            "option ignored.",
                       run.shortName);
  run.constraint = constraint;
  return 0;
}

// Writes the tree (rooted for UPGMA) with its lengths to the open tree file.
int writeClusterTreeFile(const ClusterRun &run, Tree *tree, DataSet *ds) {
  writeTreeFileHeader(false, false, ds);
  writeOutputFileText("[!\n");
  writeOutputFileText(commentSafe(getSettingsSummary()).c_str());
  writeOutputFileText("]\n");
  writeOutputFileText(run.upgma ? "tree upgma = [&R] " : "tree nj = [&U] ");
  if (writeTreeDescription(tree, run.upgma, kBranchLengths, false, kDistanceCriterion, false, ',', -1,
                           quoteNexusName) != 0)
    return 1;
  writeOutputFileText(";\nend;\n");
  return outputFileWriterFailed() ? 1 : 0;
}

int runClusterCommand(bool upgma) {
  ClusterRun run;
  run.upgma = upgma;
  run.shortName = upgma ? "UPGMA" : "NJ";
  if (requireMinTaxa(upgma ? 2 : 3, upgma ? "UPGMA" : "Neighbor-joining", nullptr) != 0) return 1;
  if (prepareAnalysis(kDistanceCriterion, 0, true) != 0) return 1;
  DataSet *ds = getActiveDataSet();
  if (!ds) return 1;
  uint32_t keptSeed[4];
  std::copy(distanceOptions.tieSeed, distanceOptions.tieSeed + 4, keptSeed);
  if (!distanceOptions.clusterTreeFile && !(distanceOptions.clusterTreeFile = newPathBuffer())) return 1;
  distanceOptions.clusterTreeFile[0] = '\0';
  interpOptions.replace = interpOptions.append = 0;
  const int parsed = parseCommandOptions(upgma ? kUpgmaOptions : kNjOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  // An NJ tree is rooted for output by the rooting method: one the data or criterion cannot
  // serve is offered outgroup rooting before anything is built or a file opened.
  if (!upgma && checkRootingForNewTrees(ds, false) != 0) return 1;
  const bool saving = distanceOptions.clusterTreeFile[0] != '\0';
  const int32_t type = (ds->dataFlags & kDataCharacters) ? resolveDistanceType(kDistanceCurrent) : kDistanceUser;
  if (validateDistanceType(type, true, ds) != 0) return 1;
  const uint32_t ntax = ds->activeTaxonCount;
  if (resolveClusterConstraint(run, ntax) != 0) return 1;
  run.randomTies = distanceOptions.breakTies == 1;
  if (run.randomTies) {
    fillNondeterministicSeed(&distanceOptions.tieSeed[0], 2147483647u);
    seedFromParts(distanceOptions.tieSeed[0], distanceOptions.tieSeed[1], distanceOptions.tieSeed[2],
                  distanceOptions.tieSeed[3], &run.seed[0], &run.seed[1]);
  }
  // Systematic ties leave the seed as it was before the command.
  struct SeedRestore {
    bool active;
    uint32_t *seed;
    const uint32_t *kept;
    ~SeedRestore() {
      if (active) std::copy(kept, kept + 4, seed);
    }
  } seedRestore{!run.randomTies, distanceOptions.tieSeed, keptSeed};

  // Opened before the work, so that the question about an existing file comes first; a run that
  // fails before the tree is written whole drops it, leaving the old file as it was.
  PreparedOutputFile file(saving ? openOutputFileWriter(distanceOptions.clusterTreeFile, interpOptions.replace,
                                                        interpOptions.append)
                                 : nullptr);
  if (saving && !file) return 1;

  if (prepareDistanceData(ds) != 0) return 1;
  DistanceMatrix matrix;
  if (computeDistanceMatrix(ds, type, true, false, matrix) != 0) return isInterruptPending() ? 2 : 1;
  printClusterSettings(run, ds);

  TimeStamp start;
  stampTimer(&start);
  showStatusText(upgma ? "Calculating UPGMA tree..." : "Calculating NJ tree...");
  RandomGenerator generator{};
  if (run.randomTies) seedRandomGenerator(&generator, run.seed[0], run.seed[1]);
  const TieBreaking ties{run.randomTies, run.randomTies ? &generator : nullptr};
  ConstrainedJoinTest join;
  if (run.constraint && !prepareConstrainedJoinTest(join, constraintTermsOf(*run.constraint), ntax, false))
    return printHooks.error(0, "Memory allocation failed while preparing the analysis.");
  ClusterTree clusters;
  const int built = upgma ? buildUpgmaTree(matrix, ties, clusters)
                          : buildNeighborJoiningTree(matrix, distanceOptions.bioNJ != 0, ties, clusters,
                                                     run.constraint ? &join.test : nullptr);
  clearStatusText();
  if (built != 0) return printHooks.error(0, "Memory allocation failed while building the %s tree.", run.shortName);
  TimeStamp end;
  stampTimer(&end);
  printTimeUsed(&start, &end, 0, " for tree calculation", nullptr);

  // The tree replaces the trees in memory.
  resetTrees(0, 0);
  TreeBuffer *main = getTreeBuffer(nullptr);
  if (!main && createDataSetTreeBuffer(ds, ntax, 1, false) != 0) return 1;
  Tree *tree = getWorkingTree();
  if (!tree) return 1;
  clusterTreeToTree(clusters, tree);
  setTreesRooted(getTreeBuffer(nullptr), upgma);
  if (addTreeToBuffer(tree, nullptr, false) <= 0) return 1;
  keepDistanceMethodTree(tree);
  resetTreeLists();
  setTreeSource(upgma ? kSourceUpgma : kSourceNeighborJoining);
  setTreesSaved(false);
  invalidateCachedTreeScore();

  // The lengths shown and written are the method's own, whatever the criterion; an unrooted
  // tree is rooted for output first.
  RootSplit split;
  if ((distanceOptions.clusterBrLens || distanceOptions.clusterShowTree) &&
      prepareTreeForDisplay(tree, ds, 1, true, false, false, true, false, nullptr, &split) != 0)
    return 1;
  if (distanceOptions.clusterBrLens) printTreeBranchLengths(tree, ds, 1, false, kDistanceCriterion, false);
  if (distanceOptions.clusterShowTree) {
    printHooks.print("\n%s tree:\n", run.shortName);
    plotTree(tree, distanceOptions.clusterBrLens ? kDiagramPhylogram : kDiagramCladogram, 0, false, ds, &split);
    if (isInterruptPending()) return 2;
  }
  if (file) {
    // An unrooted tree is written rooted for output at a basal polytomy, its lengths as built.
    clusterTreeToTree(clusters, tree);
    if (!upgma && rootTree(tree, ds, 1, false, false, true) != 0) return 1;
    if (!upgma && countChildren(tree->root) == 2) dissolveBasalBifurcation(tree);
    OutputFileWriter *previous = setCurrentOutputWriter(file.get());
    const int written = writeClusterTreeFile(run, tree, ds);
    setCurrentOutputWriter(previous);
    if (written != 0 || closeOutputFileWriter(file.release()) != 0) return 1;
    printHooks.print("\n%s tree written to treefile: %s\n", run.shortName, distanceOptions.clusterTreeFile);
    setTreesSaved(true);
  }
  printHooks.print("Tree found by %s method stored in tree buffer\n", upgma ? "UPGMA" : "neighbor-joining");
  if (clusters.ties) printHooks.print("Note: \bTies were encountered; %s tree may not be unique\n", run.shortName);
  return 0;
}

} // namespace

int njCommand() { return runClusterCommand(false); }
int upgmaCommand() { return runClusterCommand(true); }
