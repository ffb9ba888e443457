// The vASTRAL command: every selected gene tree adds one unit of weight to each quartet topology
// it displays, and the species tree is assembled from those weights; the gene trees are
// replaced by it (and kept when the assembly fails).
#include <memory>
#include <vector>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "species/quartet_assembly.h"
#include "species/quartet_data.h"
#include "species/quartet_trees.h"
#include "species/species_commands.h"
#include "species/species_options.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_lists.h"
#include "trees/trees_in_memory.h"

namespace {

int runVASTRAL(DataSet *ds, const Set *selection, bool showTree) {
  startTimer();
  // A species tree's tips are species, not the taxa the quartets are counted over.
  if (refuseSpeciesTrees("a species tree from them") != 0) return 1;
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  uint32_t n = getBufferTaxonCount(buffer);
  if (n < 4) return printHooks.error(0, "vASTRAL needs trees of at least four taxa.");
  std::unique_ptr<QuartetData> record = newQuartetData(n, true, false, nullptr, 1);
  if (!record) return 1;
  printHooks.print("\nAnalysis using vASTRAL method\n");
  Tree *tree = getWorkingTree();
  uint32_t count = getBufferTreeCount(buffer);
  for (uint32_t i = 0; i < count; i++) {
    if (!isSetMember(selection, i)) continue;
    if (isInterruptPending()) {
      printHooks.print("\nvASTRAL analysis aborted by user.\n");
      return 2;
    }
    loadTreeFromBuffer(buffer, i + 1, tree);
    addDisplayedQuartets(record->store.get(), tree);
  }
  record->weighted = true;
  QuartetData *stored = record.get();
  replaceQuartetData(ds, std::move(record));
  // The gene trees come back should the assembly fail.
  std::unique_ptr<TreeBuffer, TreeBuffer *(*)(TreeBuffer *)> saved(duplicateTreeBuffer(buffer, true, true),
                                                                   freeTreeBuffer);
  if (!saved) return printHooks.error(0, "Not enough memory to keep the gene trees.");
  resetTrees(0, 0);
  RandomGenerator generator{};
  seedRandomGenerator(&generator, 1, 0);
  QuartetAssemblySettings settings = quartetAssemblySettingsFromOptions();
  AssemblyRequest request;
  request.generator = &generator;
  request.analysisName = "vASTRAL";
  request.showTree = showTree;
  double incompatible = 0.0;
  int rc = assembleQuartetTree(stored, tree, ds, settings, request, &incompatible);
  if (rc != 0) {
    resetTrees(0, 0);
    copyAllTrees(saved.get(), getTreeBuffer(nullptr));
  } else {
    clearSettingsSummary();  // it told of the gene trees the species tree replaced
  }
  if (rc == 2) printHooks.print("\nvASTRAL analysis aborted by user.\n");
  return rc;
}

} // namespace

int vASTRALCommand() {
  DataSet *ds = getActiveDataSet();
  Set *raw = nullptr;
  static Set *remembered = nullptr;
  int rc = getTreeSelection(&remembered, &raw, true, true);
  if (rc != 0) return rc > 0 ? 1 : 0;
  std::unique_ptr<Set, Set *(*)(Set *)> selection(raw, freeSet);
  if (parseTreeList(selection.get(), true, false) != 0) return 1;
  int parsed = parseCommandOptions(kVAstralOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  enterOrLeaveInterruptScope(1);
  rc = runVASTRAL(ds, selection.get(), speciesOptions.vastralShowTree != 0);
  enterOrLeaveInterruptScope(0);
  return rc;
}
