// Consensus trees: the groups of the selected trees are counted in a split table, the strict,
// semistrict or majority-rule groups chosen from it (Adams groups by the partition
// recursion), the tree built from the groups, the consensus indices printed, and contree.
#include "trees/consensus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "trees/services.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_commands.h"
#include "trees/tree_buffer.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_filter.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_output_file.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_rooting.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

// Option set of the contree command: its options are parsed from this set, and contreeCommand
// snapshots the settings of the same set beforehand, so the two uses have to agree.
constexpr int kContreeOptionSet = 81;


// An empty list stands for the whole buffer. The numbers returned are 1-based, as
// loadTreeFromBuffer gets them here: a buffer of three trees gives 1, 2, 3.
std::vector<uint32_t> treesOf(const ConsensusInput &input) {
  if (!input.treeNumbers.empty()) return input.treeNumbers;
  std::vector<uint32_t> all(getBufferTreeCount(input.buffer));
  for (uint32_t i = 0; i < all.size(); i++) all[i] = i + 1;
  return all;
}

// Strict groups are in every tree and Adams groups come from the partition recursion, so neither
// kind has a frequency worth recording. The other kinds fill supportValues, which later become the
// support of the tree's nodes.
bool recordsFrequencies(int kind) { return kind != kConsensusStrict && kind != kConsensusAdams; }

// Trees that are already rooted keep their root. Unrooted ones are rooted before counting if the
// caller insists, as Adams does, or if the method is not the outgroup one. With the outgroup
// method the groups are counted first and makeConsensusTree roots the finished consensus.
bool rootsForCounting(TreeBuffer *buffer, bool rootAlways) {
  return !areTreesRooted(buffer) && (rootAlways || treeOptions.rootMethod != kRootOutgroup);
}

// Loads tree number n and roots it when the settings root trees before counting.
int loadForCounting(TreeBuffer *buffer, uint32_t n, Tree *tree, const DataSet *dataSet, bool rootAlways) {
  loadTreeFromBuffer(buffer, n, tree);
  if (requireAllTaxa(tree, static_cast<int>(n), "; cannot compute consensus") != 0) return 1;
  // A tree that lacks taxa has been refused by now, because its groups could not be matched with
  // those of complete trees. Rooting comes before the splits are read, since the position of the
  // root decides which groups exist.
  if (rootsForCounting(buffer, rootAlways))
    return rootTree(tree, dataSet, static_cast<int32_t>(n), false, false, branchLengthsUsable());
  return 0;
}

// Of a basal bifurcation between two groups (two internal nodes), the side without the first
// taxon; null when the tree has no such pair. Needs the tree's descendant sets.
const Bits *basalPairSide(const Tree *tree) {
  // The pair must be exactly two siblings, each with children of its own. A third sibling or a tip
  // beside the root gives null.
  const TreeNode *s = getStartNode(tree);
  const TreeNode *q = s ? s->firstChild : nullptr;
  const TreeNode *r = q ? q->nextSibling : nullptr;
  if (!r || r->nextSibling || !q->firstChild || !r->firstChild) return nullptr;
  // Taking the side without bit 0 gives the same key whichever group comes first. With groups
  // {1,2} and {3,4,5} the first holds taxon 1, so {3,4,5} is returned in either order.
  return (q->taxa[0] & 1) ? r->taxa : q->taxa;
}

// Reads the weight sum or the count, whichever the table was made with. A set that no tree
// contributed counts as 0, so the caller can add and subtract without testing for presence.
double splitValue(const SplitTable *table, const Bits *set) {
  int32_t s = findSplit(table, set, nullptr);
  if (s < 0) return 0.0;
  return (table->flags & kSplitWeightSums) ? table->weightSums[s] : static_cast<double>(table->counts[s]);
}

// Adds a consensus tree to the trees in memory, which hang from a tip or, rooted, from the
// basal root node. Without such a holder (the groups of trees rooted by the midpoint or
// Lundberg method) the tree hangs from its root, an internal node; the copy stored is hung
// from the first taxon, the two branches at that root joined into one.
int storeInMemory(Tree *tree, bool heldAsStored) {
  if (heldAsStored) return addTreeToBuffer(tree, nullptr, false) > 0 ? 0 : 1;
  OwnedTree held(newTree(tree->capacity, 0, true));
  if (!held) return 1;
  // The rehanging is done on a copy because the callers go on to plot the original with its own
  // root.
  copyTree(tree, held.get());
  hangFromBasalRoot(held.get());
  unrootTree(held.get(), &held->tips[0], false);
  // Rehanging joins two branches, so node values already recorded for the tree as built are stored
  // again from the copy before it is added.
  if (hasNodeValues(nullptr) && storeNodeValues(nullptr, held.get()) != 0) return 1;
  return addTreeToBuffer(held.get(), nullptr, false) > 0 ? 0 : 1;
}

} // namespace

// Counts the splits of the chosen trees, selects groups from the table and builds the tree from
// them. Returns 0 on success, 1 on failure and 2 on an interrupt, or the code of a failed helper.
// The caller must free *tableOut even after an error, because it is set before counting starts.
// resultTree must already carry its rooted flag.
int computeConsensus(int kind, const ConsensusInput &input, const DataSet *dataSet, Tree *resultTree,
                     SplitTable **tableOut, TaxonSetArray *groups, double *totalOut, float *joinedBasalSupport) {
  *tableOut = nullptr;
  // A negative value means that there is no joined branch. It stays so unless the trees were
  // rooted for counting and the consensus itself has two groups beside its root.
  if (joinedBasalSupport) *joinedBasalSupport = -1.0f;
  TreeBuffer *buffer = input.buffer;
  std::vector<uint32_t> trees = treesOf(input);
  uint32_t T = static_cast<uint32_t>(trees.size());
  uint32_t ntax = getBufferTaxonCount(buffer);
  // Without weights the total is simply the number of trees. The weighted case restarts it at 0
  // and sums the weights in the loop.
  double total = T;
  uint32_t flags = kSplitCounts | kSplitSupport;
  bool weighted = false;
  if (kind == kConsensusStrict) {
    // Semistrict stays out of the weighted case below even when weights are asked for, because its
    // test compares tree counts with the number of trees.
    flags = kSplitCounts;
  } else if (kind != kConsensusSemistrict && input.useWeights && hasNonUnitWeights(buffer)) {
    flags = kSplitWeightSums | kSplitSupport;
    weighted = true;
    total = 0.0;
  }
  // Strict counting takes new splits from the first tree alone, so room for one tree is enough.
  // The other kinds ask for up to five trees' worth: 20 taxa give 60 for 3 trees and 100 for 5
  // trees or more.
  uint32_t capacity = kind == kConsensusStrict ? ntax : ntax * std::min<uint32_t>(T, 5);
  SplitTable *table = newSplitTable(ntax, capacity, flags);
  OwnedTree work(newTree(ntax, 0, true));
  if (!table || !work) {
    freeSplitTable(table);
    return 1;
  }
  *tableOut = table;
  // Trees rooted for counting have both groups beside their root counted, each on its own.
  // The trees rooted between the same two groups are counted too, so that the split of the
  // two, one branch once the root is taken away, gets the share of the trees that have it.
  std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> rootPairs(nullptr, freeSplitTable);
  // The test passes the same rootAlways value as the loading below, so pairs are collected exactly
  // when the loop roots the trees.
  if (joinedBasalSupport && recordsFrequencies(kind) && rootsForCounting(buffer, false)) {
    // One entry per tree is enough room, since a tree has at most one basal pair. The support part
    // is dropped because just the count or weight sum is read back.
    rootPairs.reset(newSplitTable(ntax, T, flags & ~kSplitSupport));
    if (!rootPairs) return 1;
  }
  for (uint32_t k = 0; k < T; k++) {
    uint32_t n = trees[k];
    int rc = loadForCounting(buffer, n, work.get(), dataSet, false);
    if (rc != 0) return rc;
    // Tree numbers start at 1 but weights are indexed from 0.
    double weight = weighted ? getTreeWeight(buffer, n - 1) : 1.0;
    total += weighted ? weight : 0.0;
    // For a strict consensus new splits may enter from the first tree only: a group missing there
    // cannot be in all trees. Later trees merely raise the counts of splits already present.
    if (addTreeSplits(table, work.get(), kind != kConsensusStrict || k == 0, weight) != 0) return 1;
    if (rootPairs) {
      const Bits *side = basalPairSide(work.get());
      // The pair is counted with the tree's own weight, so that it can be subtracted from the sums
      // in the main table.
      if (side && !addSplit(rootPairs.get(), side, 0, true, weight, 0.0)) return 1;
    }
    if (isInterruptPending()) return 2;
  }
  // Frequencies are shares of the weight sum: there are none of a sum that is not positive.
  if (weighted && !(total > 0.0))
    return printHooks.error(0, "The weights of the trees sum to %g: no group frequencies can be computed from "
                               "them.\tGive the trees positive weights, or weigh them equally (useTreeWts=no).",
                            total);
  // A sum beyond the largest number leaves every frequency undefined (inf / inf).
  if (weighted && !std::isfinite(total))
    return printHooks.error(0, "The weights of the trees sum to more than %g: no group frequencies can be computed "
                               "from them.\tGive the trees smaller weights, or weigh them equally (useTreeWts=no).",
                            std::numeric_limits<double>::max());
  *totalOut = total;
  // When set, groups below the threshold may still enter if they agree with those already chosen,
  // which resolves the tree further.
  bool keepCompatible = false;
  int32_t percent = input.percent;
  if (kind == kConsensusStrict) {
    percent = 100;
  } else if (kind == kConsensusPuzzling || kind == kConsensusSummary) {
    // The cutoff in the input is ignored for these two kinds: groups above one half come first,
    // then compatible smaller ones.
    percent = 50;
    keepCompatible = true;
  } else if (kind == kConsensusMajorityRule) {
    // Lesser compatible groups are added only at a cutoff of exactly 50. At 60, for example, the
    // le50 setting has no effect.
    keepCompatible = input.le50 && percent == 50;
  }
  int rc = selectConsensusGroups(table, kind, keepCompatible, percent, groups, total);
  if (rc != 0) return rc;
  // The tree is built after selection because it takes both the groups and the supportValues that
  // selection leaves in the table.
  rc = makeConsensusTree(resultTree, kind, table, groups, dataSet);
  if (rc != 0 || !rootPairs) return rc;
  // The tree has just been built, and basalPairSide reads the descendant sets of its nodes.
  computeDescendantSets(resultTree);
  const Bits *side = basalPairSide(resultTree);
  if (side) {
    // If one group is in 7 of 10 trees, its complement in 6, and 5 trees are rooted between them,
    // the split is in 7 + 6 - 5 = 8 trees and gets a support of 80. The subtraction removes trees
    // that would be counted twice. The pair is looked up by the side without the first taxon, the
    // key it was stored under.
    std::vector<Bits> other(table->nwords);
    complementBitSet(side, ntax, table->nwords, other.data());
    // A tree has the split when it has either group; it has both when rooted between them.
    double value = splitValue(table, side) + splitValue(table, other.data()) - splitValue(rootPairs.get(), side);
    *joinedBasalSupport = total > 0.0 ? static_cast<float>(100.0 * value / total) : 0.0f;
  }
  return 0;
}

// Visits the splits in the order set by sortSplitsByFrequency and appends the chosen sets to
// groups. For kinds with frequencies, supportValues[i] belongs to group i, so the two lists are
// cleared together and grow in the same step. Returns 0, 1 when memory runs out or 2 on an
// interrupt.
int selectConsensusGroups(SplitTable *table, int kind, bool keepCompatible, int32_t percent, TaxonSetArray *groups,
                          double total) {
  clearTaxonSetArray(groups);
  table->supportValues.clear();
  uint32_t n = getSplitCount(table);
  // A table without splits is not an error: groups stays empty and the tree is built from no
  // groups.
  if (n == 0) return 0;
  try {
    table->order = sortSplitsByFrequency(table);
  } catch (const std::bad_alloc &) {
    return 1;
  }
  bool weights = (table->flags & kSplitWeightSums) != 0;
  uint32_t nwords = table->nwords;
  double weightThreshold = 0.0;
  uint64_t countThreshold = 0;
  // Counts are compared as integers. Rounding to the nearest whole number guards against a total
  // held as a double falling just below it.
  uint64_t N = static_cast<uint64_t>(std::floor(total + 0.5));
  if (weights) {
    // At one half the small margin is added, so a group with exactly half the weight fails: two
    // such groups could conflict. Above one half it is subtracted, so rounding in the weight sums
    // does not reject a group that just reaches the cutoff.
    weightThreshold = keepCompatible || percent == 50 ? total * 0.5 + 1e-10 : total / 100.0 * percent - 1e-10;
  } else if (kind == kConsensusStrict) {
    countThreshold = N;
  } else {
    uint64_t P = N * static_cast<uint64_t>(percent);
    // The least count that passes is rounded up, and at 50 it must exceed one half. Ten trees at
    // 50 give 500/100 + 1 = 6, ten at 70 give exactly 7, and seven at 67 give 469/100 = 4, plus 1,
    // which is 5.
    countThreshold = P / 100 + ((percent == 50 || P % 100 != 0) ? 1 : 0);
  }
  auto value = [&](uint32_t s) { return weights ? table->weightSums[s] : static_cast<double>(table->counts[s]); };
  auto passes = [&](uint32_t s) { return weights ? table->weightSums[s] >= weightThreshold : table->counts[s] >= countThreshold; };
  bool frequencies = recordsFrequencies(kind);
  for (uint32_t r = 0; r < n; r++) {
    uint32_t s = table->order[r];
    const Bits *set = getSplitSet(table, s);
    bool chosen;
    if (kind == kConsensusSemistrict && !weights) {
      // A group of every tree, or one that conflicts with no group of any tree.
      chosen = true;
      // A group found in all trees cannot conflict with a group of any of them, so the scan is
      // skipped. For the rest it runs over the whole table, which makes this kind quadratic in the
      // number of splits.
      if (table->counts[s] != N)
        for (uint32_t o = 0; o < n && chosen; o++)
          if (o != s && !areGroupsCompatible(set, getSplitSet(table, o), nwords)) chosen = false;
    } else if (kind == kConsensusStrict) {
      // The threshold is the full number of trees, so a split passes only if no tree lacked it.
      chosen = passes(s);
    } else if (passes(s)) {
      // No compatibility test is needed here: two groups that are each in more than half of the
      // trees share at least one tree, and so cannot conflict.
      chosen = true;
    } else if (!keepCompatible) {
      // The splits come in order of falling frequency, so once one fails the rest fail too.
      // Another sort order would make this exit lose groups.
      break;
    } else {
      chosen = true;
      // The test is greedy: a group is compared with those accepted so far, so the more frequent
      // of two conflicting groups wins, and between equal ones the earlier in the order.
      for (uint32_t g = 0; g < groups->count && chosen; g++)
        if (!areGroupsCompatible(set, getTaxonSetArrayItem(groups, g), nwords)) chosen = false;
    }
    if (chosen) {
      if (!appendTaxonSet(set, groups)) return 1;
      if (frequencies) {
        try {
          // Stored as a percentage of the total: a value of 30 out of 40 becomes 75.
          table->supportValues.push_back(total > 0.0 ? static_cast<float>(100.0 * value(s) / total) : 0.0f);
        } catch (const std::bad_alloc &) {
          return 1;
        }
      }
    }
    if (isInterruptPending()) return 2;
  }
  return 0;
}

// Chooses the node the tree hangs from, builds it from the groups and then settles its root. table
// is null for Adams, which has no support values. Returns 0 on success, otherwise 1 or the code
// returned by rootTree.
int makeConsensusTree(Tree *resultTree, int kind, SplitTable *table, TaxonSetArray *groups, const DataSet *dataSet) {
  // Read before building, because it selects the holder. Adams sets the flag itself at the end, so
  // an Adams tree from unrooted input is built without a holder.
  bool rooted = (resultTree->flags & kTreeRooted) != 0;
  uint32_t ntax = resultTree->capacity;
  TreeNode *holder = nullptr;
  if (rooted)
    holder = &resultTree->nodes[0];
  else if (kind != kConsensusAdams && treeOptions.rootMethod == kRootOutgroup)
    holder = &resultTree->tips[0];
  // Null support makes a tree without node values, and then the trees in memory need no restoring
  // afterwards.
  const float *support = nullptr;
  if (table && recordsFrequencies(kind) && !table->supportValues.empty()) support = table->supportValues.data();
  if (kind == kConsensusPuzzling) {
    // The emptied buffer follows the active taxa, as the puzzling tree does.
    resetTrees(1, 0);
    if (!getTreeBuffer(nullptr)) return 1;
  }
  // Building with support values records them as the node values of the trees in memory. A
  // consensus that is only shown or written leaves those trees' own values (the support of a
  // bootstrap or jackknife consensus in memory) as they were.
  TreeBuffer *memory = kind == kConsensusPuzzling ? nullptr : getCurrentTreeBuffer();
  std::vector<float> heldValues;
  bool hadValues = memory && memory->nodeValues;
  // A copy is needed, not the pointer, because building writes to the buffer's value array.
  if (hadValues) heldValues.assign(memory->nodeValues, memory->nodeValues + memory->slotsPerTree);
  int built = buildTreeFromGroups(resultTree, ntax, groups, support, holder);
  // The old values go back before the result of building is tested, so a failed build leaves them
  // restored as well. If there were none before, those that building recorded are freed.
  if (memory && support) {
    if (hadValues && memory->nodeValues)
      std::copy(heldValues.begin(), heldValues.end(), memory->nodeValues);
    else if (!hadValues)
      freeNodeValues(memory);
  }
  if (built != 0) return 1;
  if (kind == kConsensusPuzzling) {
    // With a holder the tree already hangs as stored trees do. Without one, storeInMemory rehangs
    // a copy.
    if (storeInMemory(resultTree, holder != nullptr) != 0) return 1;
    // The buffer's contents have been replaced, so tree lists made for the former trees no longer
    // fit.
    resetTreeLists();
    setTreeSource(kSourceQuartetPuzzling);
  }
  if (kind == kConsensusAdams) {
    // Adams groups are nested sets seen from the root of each input tree, so the result is rooted
    // even when the input trees were not.
    resultTree->flags |= kTreeRooted;
    return 0;
  }
  if (rooted) return 0;
  // This is the outgroup case: the tree hangs from the first taxon, and its root is placed now
  // that all groups are in it.
  if (holder) return rootTree(resultTree, dataSet, 0, false, true, false);
  TreeNode *root = resultTree->root;
  // Only trees built without a holder get this far, hanging from their root. A root with a single
  // child separates nothing.
  if (root && root->firstChild && !root->firstChild->nextSibling) promoteRootChild(resultTree, nullptr);
  return 0;
}

// ---------------------------------------------------------------- Adams consensus

namespace {

// One tree as the Adams recursion reads it: child and sibling links by slot, and for
// internal nodes the index of their descendant set in the shared table.
struct CompactTree {
  // Entries are indexed by slot, and -1 means no such link or, in setIndex, a tip. The copy is
  // needed because one work tree is reused for loading, while the recursion reads all trees side
  // by side.
  std::vector<int32_t> firstChild, nextSibling, setIndex;
  int32_t start = -1;
};

// True when inner has no bit outside outer. For outer 1110, inner 0110 leaves nothing and passes,
// while inner 0011 leaves 0001 and fails.
bool containsAll(const Bits *outer, const Bits *inner, uint32_t nwords) {
  for (uint32_t w = 0; w < nwords; w++)
    if (inner[w] & ~outer[w]) return false;
  return true;
}

// State shared by the levels of the recursion. The trees and sets are complete before partition is
// first called and are only read from then on, while groups grows. The pointers are borrowed from
// computeAdamsConsensus, which keeps their owners alive.
struct AdamsRun {
  std::vector<CompactTree> trees;
  SplitTable *sets = nullptr;
  TaxonSetArray *groups = nullptr;
  ProgressMeter *meter = nullptr;  // counts the groups found
  uint32_t ntax = 0, nwords = 0;

  // Valid for internal nodes only: a tip has index -1, so callers test setIndex first.
  const Bits *setOf(const CompactTree &t, int32_t node) const {
    return getSplitSet(sets, static_cast<uint32_t>(t.setIndex[node]));
  }
  // The first node, children before their parent, whose set holds S.
  int32_t deepest(const CompactTree &t, int32_t node, const Bits *S) const {
    // Children are tried first, so the answer is the smallest set holding S. Sibling sets do not
    // overlap, so at most one child can succeed. Tips are skipped, since the sets searched for
    // have more than two taxa below the top level. The result is -1 when not even the starting
    // node holds S.
    for (int32_t c = t.firstChild[node]; c >= 0; c = t.nextSibling[c]) {
      if (t.setIndex[c] < 0) continue;
      int32_t found = deepest(t, c, S);
      if (found >= 0) return found;
    }
    return containsAll(setOf(t, node), S, nwords) ? node : -1;
  }

  // Splits S into blocks of taxa that stay together below the anchor of S in every tree, appends
  // the blocks of two or more as groups, and partitions the larger ones again. For trees
  // (((A,B),C),D) and (((A,C),B),D), the block of A is first {A,B,C}. Inside it {A,B} and {A,C}
  // share just A, so no further group appears.
  int partition(const std::vector<Bits> &S) {
    std::vector<int32_t> anchor(trees.size());
    for (size_t k = 0; k < trees.size(); k++) {
      // The anchors depend on S alone, so they are found once per call and serve all taxa of the
      // set.
      anchor[k] = deepest(trees[k], trees[k].start, S.data());
      if (isInterruptPending()) return 2;
    }
    std::vector<Bits> placed(nwords, 0), block(nwords);
    for (uint32_t i = 0; i < ntax; i++) {
      Bits bit = Bits(1) << (i % 64);
      // Skips taxa outside S and those already in a block of this call, which would otherwise be
      // found once for each member.
      if (!(S[i / 64] & bit) || (placed[i / 64] & bit)) continue;
      // The block of i is the intersection, over all trees, of the child sets holding i,
      // within the set being partitioned.
      block = S;
      bool singleton = false;
      for (size_t k = 0; k < trees.size() && !singleton; k++) {
        const CompactTree &t = trees[k];
        int32_t child = -1;
        if (anchor[k] >= 0)
          for (int32_t c = t.firstChild[anchor[k]]; c >= 0 && child < 0; c = t.nextSibling[c])
            if (t.setIndex[c] >= 0 && (setOf(t, c)[i / 64] & bit)) child = c;
        // In this tree the taxon is a tip directly below the anchor, so its block can hold nothing
        // else and the remaining trees need no look.
        if (child < 0) {
          singleton = true;
          break;
        }
        const Bits *childSet = setOf(t, child);
        for (uint32_t w = 0; w < nwords; w++) block[w] &= childSet[w];
      }
      if (singleton) continue;
      uint32_t members = countBitSetMembers(block.data(), nwords);
      // The child sets met in this taxon alone, so there is no group to record.
      if (members < 2) continue;
      if (!appendTaxonSet(block.data(), groups)) return 1;
      if (advanceProgress(meter) == 2) return 2;
      for (uint32_t w = 0; w < nwords; w++) placed[w] |= block[w];
      // A pair cannot be divided further. A larger block is strictly smaller than S, because it
      // lies within a child of the deepest node holding S, so the recursion ends.
      if (members > 2) {
        int rc = partition(block);
        if (rc != 0) return rc;
      }
    }
    return 0;
  }
};

} // namespace

// Phase 1 loads and roots the trees and copies their shape and sets into run. Phase 2 partitions
// the full taxon set across them. Returns 0, 1 on failure, 2 on an interrupt, or the code of a
// tree that could not be loaded or rooted. ingroupBroken may be null.
int computeAdamsConsensus(const ConsensusInput &input, const DataSet *dataSet, TaxonSetArray *groups,
                          bool *ingroupBroken) {
  TreeBuffer *buffer = input.buffer;
  std::vector<uint32_t> numbers = treesOf(input);
  uint32_t ntax = getBufferTaxonCount(buffer);
  AdamsRun run;
  run.ntax = ntax;
  run.nwords = bitSetWords(ntax);
  run.groups = groups;
  clearTaxonSetArray(groups);
  OwnedTree work(newTree(ntax, 0, true));
  // No count, weight or support columns are requested: the table just stores the sets so that
  // trees can refer to them by index.
  std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> sets(newSplitTable(ntax, ntax, 0), freeSplitTable);
  if (!work || !sets) return 1;
  run.sets = sets.get();
  std::unique_ptr<ProgressMeter, int (*)(ProgressMeter *)> meter(
      newProgress(static_cast<uint32_t>(numbers.size()), 0, "Computing Adams consensus (phase 1)"), freeProgress);
  // Cleared before the first tree is rooted, so that the flag read after the loop speaks of these
  // trees.
  clearRootingBrokeIngroup();
  try {
    for (uint32_t n : numbers) {
      Tree *tree = work.get();
      // Rooting is forced here, whatever the method, because the Adams groups have no meaning
      // without a root.
      int rc = loadForCounting(buffer, n, tree, dataSet, true);
      if (rc != 0) return rc;
      // Must follow rooting, which changes the sets, and precede the walk below, which stores
      // them.
      computeDescendantSets(tree);
      CompactTree t;
      t.firstChild.assign(tree->slotCount, -1);
      t.nextSibling.assign(tree->slotCount, -1);
      t.setIndex.assign(tree->slotCount, -1);
      TreeNode *start = getStartNode(tree);
      t.start = static_cast<int32_t>(slotOf(tree, start));
      for (TreeNode *p = start; p; p = nextInSubtree(p, start)) {
        uint32_t s = slotOf(tree, p);
        if (p->firstChild) {
          t.firstChild[s] = static_cast<int32_t>(slotOf(tree, p->firstChild));
          if (!addSplit(run.sets, p->taxa, 0, true, 1.0, 0.0)) return 1;
          // Looking the set up after adding it gives its index whether it is new or came from an
          // earlier tree.
          t.setIndex[s] = findSplit(run.sets, p->taxa, nullptr);
        }
        // The sibling of the start node is left out, so that the links stay within its subtree.
        if (p != start && p->nextSibling) t.nextSibling[s] = static_cast<int32_t>(slotOf(tree, p->nextSibling));
      }
      run.trees.push_back(std::move(t));
      if (isInterruptPending() || advanceProgress(meter.get()) == 2) return 2;
    }
    if (ingroupBroken) *ingroupBroken = rootingBrokeIngroup();
    // Without trees nothing would narrow the set, and partition would call itself again with the
    // same one.
    if (run.trees.empty()) return 0;
    std::vector<Bits> all(run.nwords, 0);
    fillBitSet(all.data(), ntax, run.nwords);
    if (meter) restartProgress(meter.get(), ntax > 1 ? ntax - 1 : 1, "Computing Adams consensus (phase 2)");
    run.meter = meter.get();
    return run.partition(all);
  } catch (const std::bad_alloc &) {
    return 1;
  }
}

// ---------------------------------------------------------------- consensus indices

namespace {

// ln((2m - 3)!!): the number of rooted binary trees of m taxa.
double lnRootedTrees(uint32_t m) {
  // Adds the logarithms of the odd numbers from 3 to 2m - 3: m = 4 gives ln(3 * 5) = ln 15, and m
  // of 2 or less gives 0. The bound is written as a sum because 2m - 3 would wrap around for m
  // below 2.
  double sum = 0.0;
  for (uint32_t j = 3; j + 3 <= 2 * m; j += 2) sum += std::log(static_cast<double>(j));
  return sum;
}

} // namespace

// Walks the internal nodes once and gathers the sums that printConsensusIndices turns into
// indices. An empty tree returns the indices as initialised.
ConsensusIndices computeConsensusIndices(Tree *tree) {
  ConsensusIndices x;
  uint32_t ntax = tree->ntax;
  TreeNode *s = tree->root;
  if (!s) return x;
  // A root with one child is just the point the tree hangs from, so the walk starts at that child.
  if (s->firstChild && !s->firstChild->nextSibling && ((tree->flags & kTreeRooted) || (s->number >= 0 && !s->parent)))
    s = s->firstChild;
  computeDescendantSets(tree);
  uint32_t k = countChildren(s);
  // With more than two branches at the start, the indices are based on one taxon fewer. The branch
  // count m at the start is reduced to match further down.
  uint32_t base = k > 2 ? ntax - 1 : ntax;
  x.taxonBase = base;
  auto sizeOf = [&](const TreeNode *v) -> uint32_t {
    // The start node stands for the whole tree, so its size is taken as ntax and not read from its
    // set.
    if (v == s) return ntax;
    return v->firstChild ? countBitSetMembers(v->taxa, tree->wordsPerSet) : 1;
  };
  std::vector<uint32_t> sizes;
  for (TreeNode *v = s; v; v = nextInSubtree(v, s)) {
    if (!v->firstChild) continue;
    uint32_t nv = sizeOf(v);
    // The start holds all taxa and is no group. Elsewhere a group of 3 with a base of 10 adds 1
    // component, 2 to the term information, 3 to the total, min(2, 7) = 2 to the Mickevich sum and
    // 3 * 2 / 2 = 3 to the levels sum.
    if (v != s) {
      x.componentCount++;
      x.termInformation += nv - 1;
      x.totalInformation += nv;
      // The sizes are unsigned, so the comparison keeps base - nv from wrapping around when a
      // group is larger than the base.
      x.mickevichSum += std::min(nv - 1, base >= nv ? base - nv : 0u);
      x.levelsSum += static_cast<uint64_t>(nv) * (nv - 1) / 2;
    }
    if (nv > 2) {
      sizes.clear();
      for (TreeNode *c = v->firstChild; c; c = c->nextSibling) sizes.push_back(sizeOf(c));
      // Largest first, because the running sum below has to take the big branches before the small
      // ones.
      std::sort(sizes.begin(), sizes.end(), std::greater<uint32_t>());
      uint32_t m = static_cast<uint32_t>(sizes.size());
      if (v == s && k > 2) m--;
      uint32_t cumulative = sizes.empty() ? 0 : sizes[0];
      // Sizes 3, 2, 1, 1 below an inner node give running sums 5 and 6, adding 4 + 5 = 9. The last
      // branch is left out, so a node with two branches adds nothing.
      for (uint32_t j = 2; j + 1 <= m; j++) {
        cumulative += sizes[j - 1];
        x.rohlfR += cumulative - 1.0;
      }
      // The logarithm of the number of ways to resolve this node: 4 branches add ln 15, and 2 add
      // 0.
      x.rohlfD += lnRootedTrees(m);
    }
  }
  return x;
}

namespace {

// fmt must hold a single %s, which receives the ratio to three decimals, or 0/0 when the
// denominator is zero.
void printRatio(const char *fmt, double numerator, double denominator) {
  if (denominator == 0.0) {
    printHooks.print(fmt, "0/0");
    return;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", numerator / denominator);
  printHooks.print(fmt, text);
}

} // namespace

void printConsensusIndices(const ConsensusIndices &x) {
  double T = x.taxonBase;
  printHooks.print("\nStatistics derived from consensus tree:\n\n");
  changeIndent(5);
  char line[128];
  // The line is formatted in two passes: the count goes in now, and the doubled percent sign
  // leaves a %s for printRatio to fill. The T >= 2 tests in this function keep small trees from
  // giving negative denominators.
  std::snprintf(line, sizeof line, "Component information (consensus fork) = %u (normalized = %%s)\n", x.componentCount);
  printRatio(line, x.componentCount, T >= 2 ? T - 2 : 0);
  printHooks.print("Nelson-Platnick term information = %u\n", x.termInformation);
  printHooks.print("Nelson-Platnick total information = %u\n", x.totalInformation);
  printRatio("Mickevich's consensus information = %s\n", x.mickevichSum,
             std::floor(T / 2) * std::floor(T >= 1 ? (T - 1) / 2 : 0));
  printRatio("Colless weighted consensus fork (proportion max. information) = %s\n", x.totalInformation,
             T >= 2 ? std::floor((T + 1) * (T - 2) / 2) : 0);
  std::snprintf(line, sizeof line, "Schuh-Farris levels sum = %llu (normalized = %%s)\n",
                static_cast<unsigned long long>(x.levelsSum));
  // Without components the ratio is printed as zero, even where the denominator would also be 0
  // and printRatio would show 0/0.
  if (x.componentCount == 0)
    printHooks.print(line, "0.000");
  else
    printRatio(line, static_cast<double>(x.levelsSum), T >= 2 ? std::floor((T - 2) * (T - 1) * T / 6) : 0);
  // A tree whose nodes all have two branches has a rohlfR of 0, so the index is 1. With no groups
  // either, it prints 0/0.
  printRatio("Rohlf's CI(1) = %s\n", x.termInformation, x.rohlfR + x.termInformation);
  // The logarithm of all rooted binary trees less that of the resolutions still open. For a base
  // of 5 and a fully resolved tree this is ln(3 * 5 * 7) = ln 105, about 4.654, and CI(2) is
  // 1/105, about 0.00952.
  double lnB = lnRootedTrees(x.taxonBase) - x.rohlfD;
  printHooks.print("Rohlf's -ln CI(2) = %.3f (CI(2) = %#.3g)\n", lnB, std::exp(-lnB));
  changeIndent(-5);
}

// ---------------------------------------------------------------- contree

namespace {

bool isNexusTreeFormat(int format) { return format == kFormatNexus || format == kFormatAltNexus; }

// Writes one consensus tree to the open tree file. An unrooted tree (not Adams) held by a
// basal pair keeps it only with saveAsRooted (*keptBasalPair), else it becomes a trichotomy;
// the joined branch gets joinedBasalSupport when that is not negative.
// Majority-rule trees carry their group frequencies as saveSupport asks. 0, or 1 when the
// writer failed.
int writeConsensusTree(Tree *tree, int kind, float joinedBasalSupport, bool *keptBasalPair) {
  // Indexed by the kind itself, so the order of the labels must follow the values of the kind
  // constants.
  static const char *const kLabels[] = {"", "Strict", "Semistrict", "MajRule", "Adams"};
  bool rooted = (tree->flags & kTreeRooted) != 0;
  bool rootedOutput = rooted;
  if (!rooted && kind != kConsensusAdams && countChildren(tree->root) == 2) {
    if (treeOptions.conSaveAsRooted) {
      rootedOutput = *keptBasalPair = true;
    } else {
      // Both groups are noted before the pair is dissolved, since just one of them stays attached.
      // The one that still has a parent afterwards carries the joined branch.
      TreeNode *q = tree->root->firstChild, *r = q->nextSibling;
      dissolveBasalBifurcation(tree);
      // The branch left by joining the two groups beside the root carries their split's
      // frequency, not the sum of the two groups' frequencies.
      if (joinedBasalSupport >= 0.0f) (q->parent ? q : r)->support = joinedBasalSupport;
    }
  }
  int format = treeOptions.conFormat;
  if (isNexusTreeFormat(format)) writeOutputFileFormatted("\ttree %s = [&%c] ", kLabels[kind], rooted ? 'R' : 'U');
  bool majority = kind == kConsensusMajorityRule;
  int support = treeOptions.conSaveSupport;  // 0 no, 1 brlens, 2 nodeLabels, 3 both
  // Only majority-rule trees write their support, as branch lengths, as node labels or as both.
  // Setting 3 switches both on.
  int lengthMode = majority && (support == 1 || support == 3) ? kSupportAsLengths : kNoLengths;
  bool labels = majority && (support == 2 || support == 3);
  if (writeTreeDescription(tree, rootedOutput, lengthMode, labels, kUserLengthCriterion, false,
                           format == kFormatHennig ? ' ' : ',', 0, treeFileLabelFormatter(format)) != 0)
    return 1;
  writeOutputFileText(";\n");
  return outputFileWriterFailed() ? 1 : 0;
}

// Computes, prints and, if asked, saves one kind of consensus. The heading follows success, so a
// failed run prints no title. Returns 0, 1 on failure, 2 on an interrupt, or a code passed up from
// the computation.
int showConsensusTree(int kind, const ConsensusInput &input, DataSet *dataSet) {
  uint32_t ntax = getBufferTaxonCount(input.buffer);
  OwnedTree result(newTree(ntax, 0, true));
  std::unique_ptr<TaxonSetArray, TaxonSetArray *(*)(TaxonSetArray *)> groups(newTaxonSetArray(ntax, ntax, true),
                                                                             freeTaxonSetArray);
  if (!result || !groups) return 1;
  resetTree(result.get(), ntax);
  // Must precede the computation, because makeConsensusTree reads the flag to choose the holder.
  if (areTreesRooted(input.buffer)) result->flags |= kTreeRooted;
  SplitTable *table = nullptr;
  double total = 0.0;
  float joinedBasalSupport = -1.0f;
  bool broken = false;
  int rc;
  if (kind == kConsensusAdams) {
    rc = computeAdamsConsensus(input, dataSet, groups.get(), &broken);
    if (rc == 0) rc = makeConsensusTree(result.get(), kind, nullptr, groups.get(), dataSet);
  } else {
    rc = computeConsensus(kind, input, dataSet, result.get(), &table, groups.get(), &total, &joinedBasalSupport);
  }
  // Takes ownership before the code is tested, since computeConsensus may hand back a table along
  // with an error.
  std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> owned(table, freeSplitTable);
  if (rc != 0) return rc;
  uint32_t T = input.treeNumbers.empty() ? getBufferTreeCount(input.buffer) : static_cast<uint32_t>(input.treeNumbers.size());
  const char *trees = T == 1 ? "tree" : "trees";
  switch (kind) {
    case kConsensusStrict: printHooks.print("\nStrict consensus of %u %s:\n", T, trees); break;
    case kConsensusSemistrict: printHooks.print("\nSemistrict consensus of %u %s:\n", T, trees); break;
    case kConsensusAdams:
      printHooks.print("\nAdams consensus of %u %s:\n", T, trees);
      if (broken)
        printHooks.warning(731, "One or more trees could not be rooted such that specified ingroup was monophyletic.");
      break;
    default:
      printHooks.print("\n%d%% Majority-rule consensus of %u %s", input.percent, T, trees);
      if (input.useWeights) {
        if (hasNonUnitWeights(input.buffer))
          printHooks.print(" (using tree weights, sum = %g)", total);
        else
          printHooks.print(" (all trees equally weighted)");
      }
      printHooks.print("\n");
  }
  if (treeOptions.conShowTree)
    plotTree(result.get(), kDiagramSupport, 0, kind == kConsensusMajorityRule || kind == kConsensusSemistrict, dataSet);
  // The plot and the indices come before saving, because writing can merge the two groups at the
  // root of this same tree.
  if (treeOptions.conIndices && !isInterruptPending()) printConsensusIndices(computeConsensusIndices(result.get()));
  bool rootedGroups = areTreesRooted(input.buffer);
  if (treeOptions.conSave && !isInterruptPending()) {
    bool keptBasalPair = false;
    if (writeConsensusTree(result.get(), kind, joinedBasalSupport, &keptBasalPair) != 0) return 1;
    // If the file kept the basal pair as a root, the frequency table treats its groups as rooted
    // too, so the two outputs agree.
    rootedGroups = rootedGroups || keptBasalPair;
  }
  if (kind == kConsensusMajorityRule && treeOptions.conGrpFreq && table)
    printGroupFrequencyTable(table, dataSet, 0, rootedGroups, nullptr, total);
  return isInterruptPending() ? 2 : 0;
}

} // namespace

// Summarises the trees of buffer as the puzzling consensus, which computeConsensus also stores in
// memory in place of the trees there. The buffer is read again for the frequency table, so it has
// to survive that reset. An empty buffer is reported as 2, like an interrupt.
int showPuzzlingConsensus(TreeBuffer *buffer, DataSet *dataSet, bool showTree, bool groupFrequencies,
                          int32_t cutoffPercent) {
  if (isInterruptPending()) return 2;
  uint32_t T = getBufferTreeCount(buffer);
  if (T == 0) return 2;
  uint32_t ntax = getBufferTaxonCount(buffer);
  OwnedTree result(newTree(ntax, 0, true));
  std::unique_ptr<TaxonSetArray, TaxonSetArray *(*)(TaxonSetArray *)> groups(newTaxonSetArray(ntax, ntax, true),
                                                                             freeTaxonSetArray);
  if (!result || !groups) return 1;
  resetTree(result.get(), ntax);
  if (areTreesRooted(buffer)) result->flags |= kTreeRooted;
  ConsensusInput input;
  input.buffer = buffer;
  input.useWeights = hasNonUnitWeights(buffer);
  SplitTable *table = nullptr;
  double total = 0.0;
  int rc = computeConsensus(kConsensusPuzzling, input, dataSet, result.get(), &table, groups.get(), &total);
  std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> owned(table, freeSplitTable);
  if (rc != 0) return rc;
  printHooks.print("\n    Tree found by quartet-puzzling stored in tree buffer\n");
  if (showTree) {
    printHooks.print("\nQuartet puzzling tree:\n");
    plotTree(result.get(), kDiagramSupport, 0, true, dataSet);
  }
  if (groupFrequencies && table)
    printGroupFrequencyTable(table, dataSet, cutoffPercent, areTreesRooted(buffer), " (puzzling support values)", total);
  return 0;
}

// Parses the tree list and options, checks them, opens the tree file if one is named, and runs the
// wanted kinds in a fixed order over the same trees. Checks that can refuse the command come
// before the file is opened, so a refused command leaves it untouched.
int contreeCommand() {
  static Set *rememberedList = nullptr;
  static bool registered = false;
  if (!registered) {
    // Registered once per run, since the static list outlives the command.
    registerRememberedTreeList(&rememberedList);
    registered = true;
  }
  DataSet *dataSet = getActiveDataSet();
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  Set *selection = nullptr;
  if (makeTreeSelection(&rememberedList, &selection, true) != 0) return 1;
  std::unique_ptr<Set, Set *(*)(Set *)> ownedSelection(selection, freeSet);
  // A weight setting left from earlier is dropped quietly when there are no weights. Done before
  // parsing, so the error further down arises only if this command asks for weights.
  if (treeOptions.conUseTreeWts && !hasTreeWeights(buffer)) treeOptions.conUseTreeWts = 0;
  // Saving, appending and replacing hold for one command, so they are reset before the options are
  // read.
  treeOptions.conSave = 0;
  interpOptions.append = interpOptions.replace = 0;
  if (parseTreeList(selection, true, false) != 0) return 1;
  if (ensurePathBuffer(&treeOptions.conTreeFile, "") != 0) return 1;
  // The snapshot is taken before parsing. Exits after this point that do not call keep() are
  // refusals, and the options typed are not taken over.
  OptionSettingsSnapshot settings(kContreeOptionSet);
  if (parseOptionsToSemicolon(kContreeOptionSet) != 0) return 1;
  // Naming a file is what turns saving on.
  treeOptions.conSave = treeOptions.conTreeFile && treeOptions.conTreeFile[0];
  int rc = requireTrees(true, 0, nullptr);
  if (rc != 0) {
    if (rc < 0) settings.keep();  // no trees to summarise is not a refusal
    return rc < 0 ? 0 : rc;
  }
  // Two taxa are enough for rooted trees, three for unrooted ones.
  if (requireMinTaxa(areTreesRooted(buffer) ? 2 : 3, nullptr, nullptr) != 0) return 1;
  ConsensusInput input;
  input.buffer = buffer;
  uint32_t count = getBufferTreeCount(buffer);
  // The selection counts from 0, ConsensusInput from 1. An empty list would mean the whole buffer
  // there, so an empty selection returns just below.
  for (uint32_t i = 0; i < count; i++)
    if (isSetMember(selection, i)) input.treeNumbers.push_back(i + 1);
  if (input.treeNumbers.empty()) {
    settings.keep();
    return 0;
  }
  // The list typed is the one used next time.
  if (rememberedList) freeSet(rememberedList);
  // A duplicate is kept because the selection itself is freed when the command returns.
  rememberedList = duplicateSet(selection);
  if (checkRootingForOutput(dataSet, true) != 0) return 1;
  if (treeOptions.conMajRule) {
    if (treeOptions.conUseTreeWts && !hasTreeWeights(buffer))
      return printHooks.error(756, "Option to use tree weights in majority-rule consensus requested but no tree "
                                   "weights are available.");
    // Below one half, groups that pass the cutoff could conflict with each other and would fit no
    // single tree.
    if (treeOptions.conPercent < 50 || treeOptions.conPercent > 100)
      return printHooks.error(730, "The \"cutoff\" (majority) value must be between 50%% and 100%%.");
  }
  settings.keep();  // the options given are taken
  bool nexus = isNexusTreeFormat(treeOptions.conFormat);
  if (treeOptions.conSave) {
    rc = openTreeFile(treeOptions.conTreeFile, interpOptions.append != 0);
    // The 2 of openTreeFile is passed on as -1, which keeps it apart from the 2 that the consensus
    // functions return for an interrupt.
    if (rc != 0) return rc == 2 ? -1 : rc;
    if (useTreeFileWriter() != 0) {
      closeTreeFile();
      return 1;
    }
    // The block opened here is closed by the end line after the last tree, which is written just
    // when all kinds succeeded.
    if (nexus) {
      writeTreeFileHeader(false, false, dataSet);
      writeOutputFileFormatted("[!\n>Consensus of %d trees\n", static_cast<int>(input.treeNumbers.size()));
      writeOutputFileText(">\n>Source of trees from which consensus(es) calculated...\n");
      writeOutputFileText(commentSafe(getSettingsSummary()).c_str());
      writeOutputFileText("]\n");
    }
  }
  input.percent = treeOptions.conPercent;
  input.le50 = treeOptions.conLE50 != 0;
  input.useWeights = treeOptions.conUseTreeWts != 0;
  // The scope must be left again, so there is no return between the two calls: errors are carried
  // out in rc.
  enterOrLeaveInterruptScope(1);
  const int kinds[] = {kConsensusStrict, kConsensusSemistrict, kConsensusMajorityRule, kConsensusAdams};
  const uint8_t wanted[] = {treeOptions.conStrict, treeOptions.conSemistrict, treeOptions.conMajRule,
                            treeOptions.conAdams};
  rc = 0;
  // The first failure or interrupt stops the remaining kinds.
  for (int i = 0; i < 4 && rc == 0; i++)
    if (wanted[i]) rc = showConsensusTree(kinds[i], input, dataSet);
  enterOrLeaveInterruptScope(0);
  if (treeOptions.conSave) {
    if (rc != 0 || outputFileWriterFailed()) {
      // A file written whole is not left half-written.
      closeTreeFile();
      return rc != 0 ? rc : 1;
    }
    if (nexus) writeOutputFileText("end;\n");
    // The name belongs to the open file, so it is fetched before closing and printed after closing
    // has succeeded.
    std::string display = getOpenTreeFileDisplayName();
    if (closeTreeFileWriter() != 0) return 1;
    printHooks.print("\nConsensus tree(s) written to treefile: %s\n", display.c_str());
  }
  return rc;
}
