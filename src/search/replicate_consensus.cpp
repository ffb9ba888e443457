// The majority-rule consensus of tallied replicates. The trees in memory are replaced only
// once the groups are chosen, so a failure there leaves them as they were.
#include "search/replicate_consensus.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "trees/consensus.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/trees_in_memory.h"

// Turns a split table of replicate groups into one consensus tree, stores it and draws it. The
// groups are selected first, then the tree buffer is emptied, and the tree is built, stored,
// rooted if need be and plotted, with the group table last. From the reset onwards a failure
// returns with the earlier trees already gone.
int printResamplingConsensus(const ReplicateConsensus &request) {
  DataSet *ds = request.dataSet;
  const uint32_t ntax = request.ntax;
  std::unique_ptr<TaxonSetArray, TaxonSetArray *(*)(TaxonSetArray *)> groups(newTaxonSetArray(ntax, ntax, true),
                                                                             freeTaxonSetArray);
  OwnedTree result(newTree(ntax, 0, true));
  if (!groups || !result) return printHooks.error(0, "Memory allocation failed while building the consensus tree.");
  resetTree(result.get(), ntax);
  const bool rooted = request.rooted;
  if (rooted) result->flags |= kTreeRooted;
  if (request.speciesNames) {
    result->flags |= kTreeSpecies;
    setTreeTaxonNames(result.get(), request.speciesNames);
  }
  // With keepAll the requested conLevel is ignored and 50 is used, in the selection and in the
  // printed heading alike.
  const int32_t level = request.keepAll ? 50 : request.conLevel;
  int rc = selectConsensusGroups(request.table, kConsensusMajorityRule, request.keepAll, level, groups.get(),
                                 request.total);
  if (rc != 0) return rc;
  resetTrees(0, 0);
  // An existing buffer is reused; a new one gets room for at least one tree, even if maxtrees is 0
  // or negative.
  TreeBuffer *main = getTreeBuffer(nullptr);
  if (!main && createDataSetTreeBuffer(ds, ntax, static_cast<uint32_t>(std::max(1, treeOptions.maxtrees)), false) != 0)
    return 1;
  // An unrooted consensus is stored as built (hung from the first taxon), then rooted by the
  // outgroup for the diagram.
  SplitTable *table = request.table;
  // An empty vector is passed on as null, meaning that the table holds no support values.
  const float *support = table->supportValues.empty() ? nullptr : table->supportValues.data();
  if (buildTreeFromGroups(result.get(), ntax, groups.get(), support, rooted ? &result->nodes[0] : &result->tips[0]) != 0)
    return 1;
  if (addTreeToBuffer(result.get(), nullptr, false) <= 0) return 1;
  if (!rooted && rootTree(result.get(), ds, 0, false, true, false) != 0) return 1;
  resetTreeLists();
  setTreeSource(kSourceHeuristic);
  addTreeSourceFlags(request.jackknife ? kSourceJackknifeConsensus : kSourceBootstrapConsensus);
  setTreesSaved(false);
  // A null or empty method falls back to "bootstrap", so that method[0] and method + 1 below
  // always have a letter to work on: "jackknife" prints as "Jackknife".
  const char *method = request.method && request.method[0] ? request.method : "bootstrap";
  printHooks.print("\n%c%s %u%% majority-rule consensus tree\n", std::toupper(static_cast<unsigned char>(method[0])),
                   method + 1, static_cast<unsigned>(level));
  if (request.keepAll) printHooks.print("   (plus other groups compatible with this tree)\n");
  plotTree(result.get(), kDiagramSupport, 0, true, ds);
  // The consensus is already stored and drawn here; an interrupt only skips the group table.
  if (isInterruptPending()) return 2;
  if (request.groupTable)
    printGroupFrequencyTable(table, ds, request.cutoffPct, rooted,
                             request.jackknife ? " (jackknife support values)" : " (bootstrap support values)",
                             request.total);
  return 0;
}
