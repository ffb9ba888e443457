// The sumTrees command: counts how often each distinct topology occurs among the trees in
// memory or the trees of a tree file, draws their majority-rule consensus with compatible
// minority groups added, and tables the most frequent topologies with relative and
// cumulative frequencies. A file is read against its own taxa, in a data set of its own, so
// the user's data and trees stay as they are.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <cstring>
#include <strings.h>

#include "core/input_stream.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/services.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/consensus.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_commands.h"
#include "trees/tree_description.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"
#include "trees/tree_summaries.h"
#include "trees/trees_in_memory.h"

namespace {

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

namespace {

constexpr int kTokenSize = 256;

// The majority-rule consensus of the summary (compatible minority groups added) and the
// table of topologies. The groups are counted over the summary's topologies, or over the
// trees of sample, each once, when given. 0, or 1 when memory runs out.
int reportSummary(TreeSummary &summary, uint32_t ntax, bool rooted, uint32_t sampleSize, const DataSet *dataSet,
                  TreeBuffer *sample = nullptr) {
  std::unique_ptr<TaxonSetArray, TaxonSetArray *(*)(TaxonSetArray *)> groups(newTaxonSetArray(ntax, ntax, true),
                                                                             freeTaxonSetArray);
  OwnedTree result(newTree(ntax, 0, true));
  if (!groups || !result) return printHooks.error(0, "Insufficient memory to summarize the trees.");
  // Unrooted trees are rooted as set before their groups are counted: a method the data cannot
  // serve is offered to be changed to outgroup rooting, as for the other commands that root
  // trees, instead of failing without a word.
  if (!rooted && checkRootingForOutput(dataSet, true) != 0) return 1;
  resetTree(result.get(), ntax);
  if (rooted) result->flags |= kTreeRooted;
  ConsensusInput input;
  input.buffer = sample ? sample : summary.buffer;
  input.useWeights = !sample;
  input.percent = 50;
  SplitTable *table = nullptr;
  int rc = computeConsensus(kConsensusSummary, input, dataSet, result.get(), &table, groups.get(), &summary.total);
  std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> ownedTable(table, freeSplitTable);
  if (rc != 0) return rc;
  printHooks.print("\nMajority-rule consensus:\n\n");
  plotTree(result.get(), kDiagramSupport, 0, true, dataSet);
  printTreeFrequencyTable(summary, summary.total > 0 ? summary.total : sampleSize);
  return 0;
}

int summarizeTreesInMemory() {
  TreeBuffer *source = getTreeBuffer(nullptr);
  uint32_t trees = source ? getBufferTreeCount(source) : 0;
  if (trees == 0) return printHooks.error(0, "There are no trees in memory to summarize.");
  uint32_t ntax = getBufferTaxonCount(source);
  printHooks.print("\nSummarizing trees in memory\n\n");
  TreeSummary summary;
  std::unique_ptr<TreeBuffer, BufferDeleter> owned(newTreeBuffer(ntax, std::max(trees, 1u),
                                                                 getBufferTaxonNames(source), true, false, false));
  OwnedTree tree(newTree(ntax, 0, true));
  if (!owned || !tree) return printHooks.error(0, "Insufficient memory to summarize the trees.");
  summary.buffer = owned.get();
  setTreesRooted(summary.buffer, areTreesRooted(source));
  summary.firstPosition.reserve(trees);
  for (uint32_t n = 1; n <= trees; n++) {
    loadTreeFromBuffer(source, n, tree.get());
    if (addTreeToSummary(tree.get(), &summary, n) != 0)
      return printHooks.error(0, "Insufficient memory to summarize the trees.");
  }
  // Midpoint rooting may take each tree's own branch lengths, which the summary (one copy of
  // each topology, no lengths) does not keep: the groups are then counted over the trees.
  bool rooted = areTreesRooted(source);
  TreeBuffer *sample = !rooted && treeOptions.rootMethod == kRootMidpoint ? source : nullptr;
  return reportSummary(summary, ntax, rooted, trees, getActiveDataSet(), sample);
}

// A data set of the file's own taxa, active while the file is summarised; the user's data
// set comes back, untouched, whatever happens.
class FileTaxa {
 public:
  FileTaxa() : own_(newDataSet()) {
    if (own_) previous_ = setActiveDataSet(own_);
  }
  ~FileTaxa() {
    if (!own_) return;
    releaseDataSetTrees(own_);
    setActiveDataSet(previous_);
    freeDataSetTaxa(own_);
    freeDataSetRecord(own_);
  }
  DataSet *get() const { return own_; }

 private:
  // Made first and gone last: the user's named sets are not those of the file's taxa, and stay
  // as they are.
  NamedSetsHold keepSets_;
  DataSet *own_ = nullptr;
  DataSet *previous_ = nullptr;
};

// A Translate command of the file: token label pairs up to the semicolon, the labels naming
// the file's taxa. 0, or 1 after a reported error.
int readFileTranslate(TreeReader *reader) {
  DataSet *ds = reader->dataSet;
  std::unique_ptr<TranslateTable, TranslateTable *(*)(TranslateTable *)> table(newTranslateTable(ds->taxonCount),
                                                                               freeTranslateTable);
  char token[kTokenSize], label[kTokenSize];
  for (;;) {
    if (readToken(token, sizeof token, nullptr, ",;", nullptr, false) < 0) return 1;
    if (std::strcmp(token, ";") == 0) break;
    if (std::strcmp(token, ",") == 0) continue;
    if (readToken(label, sizeof label, nullptr, ",;", nullptr, false) < 0) return 1;
    if (std::strcmp(label, ",") == 0 || std::strcmp(label, ";") == 0)
      return printHooks.error(722, "Syntax error in translation table.");
    addTranslation(table.get(), token, label, findTaxon(label, reader->nameHash, nullptr, ds, ds->taxonCount));
  }
  if (hashTranslateTable(table.get()) != 0) return printHooks.error(0, "Insufficient memory to summarize the trees.");
  freeTranslateTable(reader->translate);
  reader->translate = table.release();
  return 0;
}

// The trees of the TREES block at the input, each added to the summary with its position
// in the file. 0, or 1 after a reported error.
int readSummaryTrees(TreeReader *reader, Tree *tree, TreeSummary *summary) {
  char token[kTokenSize], name[kTokenSize];
  uint32_t position = 0;
  for (;;) {
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
    if (isSemicolonToken(token)) continue;
    if (strcasecmp(token, "end") == 0 || strcasecmp(token, "endblock") == 0) return 0;
    bool utree = strcasecmp(token, "utree") == 0;
    if (strcasecmp(token, "tree") == 0 || utree) {
      if (readToken(name, sizeof name, nullptr, "=;", nullptr, false) < 0) return 1;
      if (std::strcmp(name, "*") == 0 && readToken(name, sizeof name, nullptr, "=;", nullptr, false) < 0) return 1;
      if (std::strcmp(name, "=") == 0 || std::strcmp(name, ";") == 0)
        return printHooks.error(0, "Expecting a tree name, found \"%s\".", name);
      if (expectEqualSign() != 0) return 1;
      double weight = 1.0;  // a weight comment is read, but every tree counts once
      TreeBuffer *buffer = summary->buffer;
      // A tree without a rooting comment is taken as rooted like the trees before it.
      const bool defaultRooted = !utree && (getBufferTreeCount(buffer) == 0 || areTreesRooted(buffer));
      if (parseTreeStatement(reader, tree, defaultRooted, false, false, name, &weight) != 0) return 1;
      if (getBufferTreeCount(buffer) >= getBufferCapacity(buffer) &&
          resizeTreeBuffer(buffer, 2 * getBufferCapacity(buffer)) != 0)
        return printHooks.error(0, "Insufficient memory to summarize the trees.");
      // Rooted and unrooted trees have different groups: a sample mixing them has no consensus
      // (a group of every rooted tree can be missing from an unrooted one held at a taxon).
      const bool rooted = (tree->flags & kTreeRooted) != 0;
      if (getBufferTreeCount(buffer) > 0 && areTreesRooted(buffer) != rooted)
        return printHooks.error(729, "You cannot mix rooted and unrooted trees.");
      setTreesRooted(buffer, rooted);
      if (addTreeToSummary(tree, summary, ++position) != 0)
        return printHooks.error(0, "Insufficient memory to summarize the trees.");
    } else if (strncasecmp(token, "translate", 5) == 0 && strlen(token) <= 9) {
      if (readFileTranslate(reader) != 0) return 1;
    } else if (skipToSemicolon() != 0) {
      return 1;
    }
  }
}

int summarizeTreeFile(const char *path) {
  char directory[kPathSize];
  const char *defaultDirectory = getCurrentInputDirectory(directory);
  InputStream *saved = getCurrentInput();
  InputStream stream;
  if (openInputStream(path, 0, defaultDirectory, &stream) != 0) return 1;
  printHooks.print("\nInvoking SUMT on file '%s'\n", path);
  int rc = 0;
  {
    FileTaxa taxa;
    if (!taxa.get()) {
      rc = printHooks.error(0, "Insufficient memory to summarize the trees.");
    } else if (findNextTreesBlock() != 0) {
      rc = printHooks.error(707, "File \"%s\" has no TREES block.", path);
    } else if (harvestTaxonNames(false) != 0) {
      rc = 1;
    } else {
      DataSet *ds = taxa.get();
      uint32_t ntax = ds->taxonCount;
      printHooks.print("%d taxa included in first tree.  Names are:\n", static_cast<int>(ntax));
      for (uint32_t t = 0; t < ntax; t++) printHooks.print("  %s\n", ds->taxa->taxonNames[t].c_str());
      TreeSummary summary;
      std::unique_ptr<TreeBuffer, BufferDeleter> owned(newTreeBuffer(ntax, 64, nullptr, true, false, false));
      OwnedTree tree(newTree(ntax, 0, true));
      std::unique_ptr<TreeReader, TreeReader *(*)(TreeReader *)> reader(newTreeReader(ds, nullptr, false, true, false),
                                                                          freeTreeReader);
      if (!owned || !tree || !reader) {
        rc = printHooks.error(0, "Insufficient memory to summarize the trees.");
      } else {
        summary.buffer = owned.get();
        reader->taxonSetNames = false;
        rc = readSummaryTrees(reader.get(), tree.get(), &summary);
        uint32_t read = summary.firstPosition.empty() ? 0 : getBufferTreeCount(summary.buffer);
        if (rc == 0 && read == 0) rc = printHooks.error(0, "File \"%s\" holds no trees to summarize.", path);
        uint32_t sample = 0;
        for (uint32_t k = 0; k < read; k++) sample += static_cast<uint32_t>(getTreeWeight(summary.buffer, k));
        if (rc == 0) rc = reportSummary(summary, ntax, areTreesRooted(summary.buffer), sample, ds);
      }
    }
  }
  closeInputStream(&stream);
  setCurrentInput(saved);
  return rc;
}

} // namespace

int sumTreesCommand() {
  if (ensurePathBuffer(&treeOptions.sumFile, "") != 0) return 1;
  treeOptions.sumFile[0] = '\0';
  if (parseOptionsToSemicolon(kSumTreesOptions) != 0) return 1;
  if (treeOptions.sumFile[0]) {
    // The name holds for this command only.
    std::string path = treeOptions.sumFile;
    treeOptions.sumFile[0] = '\0';
    return summarizeTreeFile(path.c_str());
  }
  return summarizeTreesInMemory();
}
