// The sumTrees command: counts how often each distinct topology occurs among the trees in
// memory, draws their majority-rule consensus with compatible minority groups added, and
// tables the most frequent topologies with relative and cumulative frequencies.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/print_hooks.h"
#include "data/data_set.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/consensus.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_options.h"
#include "trees/tree_summaries.h"
#include "trees/trees_in_memory.h"

namespace {

struct TreeDeleter {
  void operator()(Tree *tree) const { freeTree(tree, true); }
};
struct BufferDeleter {
  void operator()(TreeBuffer *buffer) const { freeTreeBuffer(buffer); }
};

} // namespace

int addTreeToSummary(Tree *tree, TreeSummary *summary, uint32_t position) {
  int32_t number = addTreeToBuffer(tree, summary->buffer, true);
  if (number == kTreeDuplicate) {
    addToTreeWeight(summary->buffer, getDuplicateTreeNumber(summary->buffer) - 1, 1.0);
    return 0;
  }
  if (number <= 0) return 1;
  summary->firstPosition.push_back(position);
  return 0;
}

void printTreeFrequencyTable(const TreeSummary &summary, double total) {
  uint32_t count = getBufferTreeCount(summary.buffer);
  if (count == 1) {
    printHooks.print("\n  There is only one tree in memory; table of tree frequencies is suppressed.\n");
    return;
  }
  if (count == 0) return;
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return getTreeWeight(summary.buffer, a) > getTreeWeight(summary.buffer, b);
  });
  printHooks.print("\nTree frequencies:\n");
  if (getTreeWeight(summary.buffer, order[0]) <= 1.0) {
    printHooks.print("\n  All %d trees are unique; table of tree frequencies is suppressed.\n", static_cast<int>(count));
    return;
  }
  printHooks.print("%58s%16s\n", "Relative", "Cumulative");
  printHooks.print("%10s%16s%16s%16s%16s\n", "Tree", "(first) pos", "frequency", "frequency", "frequency");
  printHooks.print("%s\n", std::string(10 + 4 * 16, '-').c_str());
  double cumulative = 0.0;
  for (uint32_t rank = 0; rank < count; rank++) {
    uint32_t k = order[rank];
    double weight = getTreeWeight(summary.buffer, k);
    if (weight <= 1.0) {
      auto left = static_cast<uint32_t>(std::floor(total - cumulative + 0.5));
      if (left > 20) {
        printHooks.print("\n%10u additional trees were each found one time each.\n", left);
        return;
      }
    }
    cumulative += weight;
    printHooks.print("%10u%16u%16.12g%16.4f%16.4f\n", rank + 1, summary.firstPosition[k], weight, weight / total,
                     cumulative / total);
  }
}

int sumTreesCommand() {
  if (ensurePathBuffer(&treeOptions.sumFile, "") != 0) return 1;
  treeOptions.sumFile[0] = '\0';
  if (parseOptionsToSemicolon(kSumTreesOptions) != 0) return 1;
  if (treeOptions.sumFile[0])
    return printHooks.error(0, "Summarizing the trees of a file is not available in this version; read them with "
                               "getTrees and summarize the trees in memory.");
  TreeBuffer *source = getTreeBuffer(nullptr);
  uint32_t trees = source ? getBufferTreeCount(source) : 0;
  if (trees == 0) return printHooks.error(0, "There are no trees in memory to summarize.");
  uint32_t ntax = getBufferTaxonCount(source);
  printHooks.print("\nSummarizing trees in memory\n\n");
  TreeSummary summary;
  std::unique_ptr<TreeBuffer, BufferDeleter> owned(newTreeBuffer(ntax, std::max(trees, 1u),
                                                                 getBufferTaxonNames(source), true, false, false));
  std::unique_ptr<Tree, TreeDeleter> tree(newTree(ntax, 0, true));
  if (!owned || !tree) return printHooks.error(0, "Insufficient memory to summarize the trees.");
  summary.buffer = owned.get();
  setTreesRooted(summary.buffer, areTreesRooted(source));
  summary.firstPosition.reserve(trees);
  for (uint32_t n = 1; n <= trees; n++) {
    loadTreeFromBuffer(source, n, tree.get());
    if (addTreeToSummary(tree.get(), &summary, n) != 0)
      return printHooks.error(0, "Insufficient memory to summarize the trees.");
  }
  std::unique_ptr<TaxonSetArray, TaxonSetArray *(*)(TaxonSetArray *)> groups(newTaxonSetArray(ntax, ntax, true),
                                                                             freeTaxonSetArray);
  std::unique_ptr<Tree, TreeDeleter> result(newTree(ntax, 0, true));
  if (!groups || !result) return printHooks.error(0, "Insufficient memory to summarize the trees.");
  resetTree(result.get(), ntax);
  if (areTreesRooted(source)) result->flags |= kTreeRooted;
  ConsensusInput input;
  input.buffer = summary.buffer;
  input.useWeights = true;
  input.percent = 50;
  SplitTable *table = nullptr;
  const DataSet *dataSet = getActiveDataSet();
  int rc = computeConsensus(kConsensusSummary, input, dataSet, result.get(), &table, groups.get(), &summary.total);
  std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> ownedTable(table, freeSplitTable);
  if (rc != 0) return rc;
  printHooks.print("\nMajority-rule consensus:\n\n");
  plotTree(result.get(), kDiagramSupport, 0, true, dataSet);
  printTreeFrequencyTable(summary, summary.total > 0 ? summary.total : trees);
  return 0;
}
