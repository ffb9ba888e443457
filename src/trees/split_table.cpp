// The split table and taxon-set lists: hashing and counting the groups of many trees, the
// compatibility test, building a tree from compatible groups and the group frequency table.
#include "trees/split_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "data/data_set.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

// ---------------------------------------------------------------- taxon-set arrays

TaxonSetArray *newTaxonSetArray(uint32_t capacity, uint32_t ntax, bool) {
  auto *array = new (std::nothrow) TaxonSetArray;
  if (!array) return nullptr;
  array->ntax = ntax;
  array->nwords = bitSetWords(ntax);
  try {
    // capacity only reserves room and is no limit: count starts at 0 and later appends may go past
    // it. Room for 100 sets of two words is 200 words, laid end to end.
    array->words.reserve(static_cast<size_t>(capacity) * array->nwords);
  } catch (const std::bad_alloc &) {
    delete array;
    return nullptr;
  }
  return array;
}

// Returns null so that a caller can free the array and clear its own pointer in one assignment; a
// null array is accepted.
TaxonSetArray *freeTaxonSetArray(TaxonSetArray *array) {
  delete array;
  return nullptr;
}

void clearTaxonSetArray(TaxonSetArray *array) {
  array->count = 0;
  array->words.clear();
}

uint32_t getTaxonSetArrayCount(const TaxonSetArray *array) { return array->count; }

// The pointer leads into the shared word vector, so it lasts only until an append or resize moves
// the words, or a removal shifts them.
Bits *getTaxonSetArrayItem(TaxonSetArray *array, uint32_t i) {
  return array->words.data() + static_cast<size_t>(i) * array->nwords;
}

const Bits *getTaxonSetArrayItem(const TaxonSetArray *array, uint32_t i) {
  return array->words.data() + static_cast<size_t>(i) * array->nwords;
}

// Growing adds empty sets at the end and shrinking drops sets from the end. When memory runs out
// the old count and sets stay as they were.
int setTaxonSetArrayCount(TaxonSetArray *array, uint32_t n) {
  try {
    array->words.resize(static_cast<size_t>(n) * array->nwords, 0);
  } catch (const std::bad_alloc &) {
    return 1;
  }
  array->count = n;
  return 0;
}

// Copies nwords words from set, which must not lie in the array's own storage, since a vector
// cannot insert a range of itself. The returned pointer is to the stored copy; null means that
// memory ran out and the count is unchanged.
Bits *appendTaxonSet(const Bits *set, TaxonSetArray *array) {
  try {
    array->words.insert(array->words.end(), set, set + array->nwords);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return getTaxonSetArrayItem(array, array->count++);
}

// Groups of fewer than two taxa, or of the whole taxon set, say nothing about relationships and
// are left out. Duplicates are looked for only among the groups of this call, not among sets
// already in the array. After a failure the groups appended so far remain.
int appendInternalGroups(const std::vector<std::vector<Bits>> &groups, TaxonSetArray *array) {
  std::vector<Bits> set(array->nwords);
  std::vector<const std::vector<Bits> *> kept;
  for (const auto &g : groups) {
    uint32_t size = 0;
    for (Bits w : g) size += static_cast<uint32_t>(__builtin_popcountll(w));
    if (size < 2 || size >= array->ntax) continue;
    bool duplicate = false;
    for (const auto *k : kept) duplicate = duplicate || *k == g;
    if (duplicate) continue;
    kept.push_back(&g);
    // The work set is cleared for each group because a group may have fewer words than the array's
    // sets; the words it lacks must be zero and not left over from the group before.
    std::fill(set.begin(), set.end(), Bits(0));
    std::copy_n(g.begin(), std::min(g.size(), set.size()), set.begin());
    if (!appendTaxonSet(set.data(), array)) return 1;
  }
  return 0;
}

// The sets after i move down one place, so indexes above i change. It must not be used on the sets
// of a split table, whose chains and per-split arrays refer to sets by index. i must be below
// count.
void removeTaxonSet(TaxonSetArray *array, uint32_t i) {
  auto first = array->words.begin() + static_cast<ptrdiff_t>(i) * array->nwords;
  array->words.erase(first, first + array->nwords);
  array->count--;
}

// ---------------------------------------------------------------- split tables

namespace {

constexpr uint32_t kMinBuckets = 2048;

uint32_t bucketCountFor(uint32_t capacity) {
  // The count stays a power of two, because findSplit and growBuckets pick a bucket by masking the
  // hash with the count less one. It ends above half the capacity: for 10000 sets, 2048 doubles to
  // 4096 and then to 8192, where it stops since 8192 exceeds 5000.
  uint32_t buckets = kMinBuckets;
  while (buckets <= capacity / 2 && buckets < (1u << 30)) buckets *= 2;
  return std::max(buckets, kMinBuckets);
}

// Doubles the buckets when the chains grow long: thousands of trees of hundreds of taxa
// give far more distinct groups than the first capacity foresaw.
void growBuckets(SplitTable *table) {
  uint32_t buckets = static_cast<uint32_t>(table->bucketHead.size()) * 2;
  table->bucketHead.assign(buckets, -1);
  // Remembers the last set of each new chain, so that a set is linked at the end without walking
  // the chain. As sets are visited by index, every chain keeps insertion order.
  std::vector<int32_t> tail(buckets, -1);
  uint32_t n = table->sets.count;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t b = hashTaxonSet(getTaxonSetArrayItem(&table->sets, i), table->nwords) & (buckets - 1);
    // The old link belongs to the former chains and must go before the set becomes a tail; a later
    // set of the same bucket fills it in again.
    table->chainNext[i] = -1;
    if (tail[b] < 0)
      table->bucketHead[b] = static_cast<int32_t>(i);
    else
      table->chainNext[tail[b]] = static_cast<int32_t>(i);
    tail[b] = static_cast<int32_t>(i);
  }
}

} // namespace

SplitTable *newSplitTable(uint32_t ntax, uint32_t capacity, uint32_t flags) {
  auto *table = new (std::nothrow) SplitTable;
  if (!table) return nullptr;
  try {
    table->ntax = ntax;
    table->nwords = bitSetWords(ntax);
    table->flags = flags;
    table->sets.ntax = ntax;
    table->sets.nwords = table->nwords;
    table->sets.words.reserve(static_cast<size_t>(capacity) * table->nwords);
    table->scratch.assign(table->nwords ? table->nwords : 1, 0);
    table->bucketHead.assign(bucketCountFor(capacity), -1);
    table->chainNext.reserve(capacity);
    // Occurrence lists take the place of counts and weight sums: with kSplitOccurrences set, the
    // other two flags have no effect here or in addSplit.
    if (flags & kSplitOccurrences) {
      table->firstOccurrence.reserve(capacity);
      table->lastOccurrence.reserve(capacity);
    } else {
      if (flags & kSplitCounts) table->counts.reserve(capacity);
      if (flags & kSplitWeightSums) table->weightSums.reserve(capacity);
    }
    if (flags & kSplitSupport) table->supportValues.reserve(ntax);
  } catch (const std::bad_alloc &) {
    delete table;
    return nullptr;
  }
  return table;
}

SplitTable *freeSplitTable(SplitTable *table) {
  delete table;
  return nullptr;
}

void clearSplitTable(SplitTable *table) {
  clearTaxonSetArray(&table->sets);
  table->counts.clear();
  table->weightSums.clear();
  table->supportValues.clear();
  table->firstOccurrence.clear();
  table->lastOccurrence.clear();
  table->chainNext.clear();
  // The heads hold indexes of sets that are now gone, so each must return to -1. The number of
  // buckets stays, so a table that has grown does not have to grow again when refilled.
  std::fill(table->bucketHead.begin(), table->bucketHead.end(), -1);
}

uint32_t getSplitCount(const SplitTable *table) { return table->sets.count; }

const Bits *getSplitSet(const SplitTable *table, uint32_t i) { return getTaxonSetArrayItem(&table->sets, i); }

TaxonSetArray *getSplitTableSets(SplitTable *table) { return &table->sets; }

// Mixes in each word byte by byte, lowest byte first, taking the bytes by shifts, so the value
// does not depend on the machine's byte order.
uint32_t hashTaxonSet(const Bits *set, uint32_t nwords) {
  uint32_t h = 0;
  for (uint32_t w = 0; w < nwords; w++) {
    Bits word = set[w];
    for (int b = 0; b < 8; b++) {
      h += static_cast<uint32_t>(word & 0xFF);
      h += h << 10;
      h ^= h >> 6;
      word >>= 8;
    }
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

// Returns the index of the set, or -1. The bucket is handed back even when the set is not found,
// so that addSplit can link a new set without hashing again. Whole words are compared, so any bits
// past the last taxon must agree too.
int32_t findSplit(const SplitTable *table, const Bits *set, uint32_t *bucket) {
  uint32_t b = hashTaxonSet(set, table->nwords) & static_cast<uint32_t>(table->bucketHead.size() - 1);
  if (bucket) *bucket = b;
  size_t bytes = table->nwords * sizeof(Bits);
  for (int32_t i = table->bucketHead[b]; i >= 0; i = table->chainNext[i])
    if (std::memcmp(getTaxonSetArrayItem(&table->sets, static_cast<uint32_t>(i)), set, bytes) == 0) return i;
  return -1;
}

// Finds or adds the set and records one more occurrence of it. With allowNew false an unknown set
// gives null and leaves the table unchanged, so null then does not mean failure. The returned
// pointer lasts only until a later addition moves the sets.
const Bits *addSplit(SplitTable *table, const Bits *set, int32_t occurrenceValue, bool allowNew, double weight,
                     double) {
  uint32_t bucket = 0;
  int32_t found = findSplit(table, set, &bucket);
  bool isNew = found < 0;
  uint32_t index = 0;
  if (isNew) {
    if (!allowNew) return nullptr;
    index = table->sets.count;
    try {
      // Every per-split array in use gains one entry along with the set, so that the same index
      // addresses a split in all of them.
      table->chainNext.push_back(-1);
      if (table->flags & kSplitOccurrences) {
        table->firstOccurrence.push_back(0);
        table->lastOccurrence.push_back(0);
      } else {
        if (table->flags & kSplitCounts) table->counts.push_back(0);
        if (table->flags & kSplitWeightSums) table->weightSums.push_back(0.0);
      }
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
    if (!appendTaxonSet(set, &table->sets)) return nullptr;
    // New entries go to the end of their chain so equal hashes keep insertion order.
    int32_t *link = &table->bucketHead[bucket];
    while (*link >= 0) link = &table->chainNext[*link];
    *link = static_cast<int32_t>(index);
    // Chains may average two sets per bucket: with 2048 buckets the 4097th set brings the change
    // to 4096. The new set must already be linked and stored, since the rebuild goes over all the
    // stored sets.
    if (table->sets.count > 2 * table->bucketHead.size()) growBuckets(table);
  } else {
    index = static_cast<uint32_t>(found);
  }
  // Each split's occurrences form a linked list through nextOccurrence. A split met as occurrence
  // 0 and again as 3 has first 0, next[0] 3 and last 3. New slots start at 0, which no link can
  // mean, as a successor always has a higher number than the one before it.
  if (table->flags & kSplitOccurrences) {
    uint32_t r = table->occurrenceCount;
    try {
      if (table->nextOccurrence.size() <= r) table->nextOccurrence.resize(r + 1, 0);
      if (table->occurrenceValue.size() <= r) table->occurrenceValue.resize(r + 1, 0);
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
    if (isNew)
      table->firstOccurrence[index] = r;
    else
      table->nextOccurrence[table->lastOccurrence[index]] = r;
    table->lastOccurrence[index] = r;
    table->occurrenceValue[r] = occurrenceValue;
    table->occurrenceCount++;
  } else {
    if (table->flags & kSplitWeightSums) table->weightSums[index] = isNew ? weight : table->weightSums[index] + weight;
    if (table->flags & kSplitCounts) table->counts[index] = isNew ? 1 : table->counts[index] + 1;
  }
  return getTaxonSetArrayItem(&table->sets, index);
}

namespace {

void ensureSetsAndLists(Tree *tree) {
  // Both callers walk the tree's node lists and read the nodes' taxon sets, so both must be
  // current before the first node is visited.
  ensureTraversal(tree, 0);
  if (!(tree->flags & kTreeSetsValid)) computeDescendantSets(tree);
}

} // namespace

int addTreeSplits(SplitTable *table, Tree *tree, bool allowNew, double weight) {
  ensureSetsAndLists(tree);
  TreeNode *start = getStartNode(tree);
  // Reverse preorder: the kind-0 back links run from the last node to the start node.
  for (TreeNode *p = tree->bottomUpHead; p && p != start; p = p->prevOrPost) {
    // Tips have no children and a node without a parent has no branch above it; neither gives a
    // split.
    if (!p->firstChild || !p->parent) continue;
    // Null is an error only when new splits are allowed; otherwise it is the normal answer for a
    // group the table does not hold, and the walk goes on.
    if (!addSplit(table, p->taxa, 0, allowNew, weight, p->length) && allowNew) return 1;
  }
  return 0;
}

// Replaces what the array held with the tree's groups in preorder, so a group comes before the
// groups inside it. The array must have been made for the tree's number of taxa, as its word count
// decides how much of each node's set is copied.
int collectTreeSplits(Tree *tree, TaxonSetArray *array) {
  ensureSetsAndLists(tree);
  clearTaxonSetArray(array);
  TreeNode *start = getStartNode(tree);
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (p == start || !p->firstChild) continue;
    if (!appendTaxonSet(p->taxa, array)) return 1;
  }
  return 0;
}

// Returns split indexes, most frequent first, and leaves the table as it is. Weight sums take
// precedence over counts, and with neither the order is that of insertion. Ties keep insertion
// order: counts 3, 5, 3 give 1, 0, 2.
std::vector<uint32_t> sortSplitsByFrequency(const SplitTable *table) {
  uint32_t n = table->sets.count;
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; i++) order[i] = i;
  if (table->flags & kSplitWeightSums) {
    const auto &w = table->weightSums;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return w[a] > w[b]; });
  } else if (table->flags & kSplitCounts) {
    const auto &c = table->counts;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return c[a] > c[b]; });
  }
  return order;
}

// Tests the sets as groups, not as bipartitions: they must be disjoint or one must lie within the
// other. With four taxa, {1,2,3} and {3,4} fail, although the complement of the first, {4}, lies
// within the second.
int areGroupsCompatible(const Bits *a, const Bits *b, uint32_t nwords) {
  bool disjoint = true, aInB = true, bInA = true;
  for (uint32_t w = 0; w < nwords; w++) {
    Bits both = a[w] & b[w];
    if (both) disjoint = false;
    if (a[w] & ~b[w]) aInB = false;
    if (b[w] & ~a[w]) bInA = false;
  }
  return disjoint || aInB || bInA;
}

namespace {

// a within b, testing from a's first non-zero word.
bool isWithin(const Bits *a, const Bits *b, uint32_t nwords) {
  // An empty set passes over all its words and so counts as within any set.
  uint32_t w = 0;
  while (w < nwords && !a[w]) w++;
  for (; w < nwords; w++)
    if (a[w] & ~b[w]) return false;
  return true;
}

} // namespace

// Builds the tree by hanging each group from the smallest group that contains it. The groups must
// be pairwise compatible, or the result will not show them all.
int buildTreeFromGroups(Tree *tree, uint32_t ntax, const TaxonSetArray *groups, const float *supportValues,
                        TreeNode *holder) {
  // Without groups every taxon hangs from the top node: a star, held as asked.
  uint32_t m = groups ? groups->count : 0;
  bool rooted = (tree->flags & kTreeRooted) != 0;
  // The holder is kept as a slot number and the rooting flag as a copy, because resetTree comes
  // between reading them and using them.
  uint32_t holderSlot = holder ? slotOf(tree, holder) : 0;
  resetTree(tree, ntax);
  uint32_t nwords = m ? groups->nwords : 0;
  std::vector<uint32_t> order(m), size(m);
  try {
    for (uint32_t k = 0; k < m; k++) {
      order[k] = k;
      size[k] = countBitSetMembers(getTaxonSetArrayItem(groups, k), nwords);
    }
  } catch (const std::bad_alloc &) {
    return 1;
  }
  // From smallest to largest, the first later group that contains a group is its closest parent.
  // For {1,2}, {1,2,3} and {1,2,3,4}, the pair hangs from the three and not from the four.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return size[a] < size[b]; });
  auto groupNode = [&](uint32_t k) { return &tree->nodes[ntax + 1 + k]; };  // node number ntax + k
  // The top takes the slot after the last group: with 5 taxa and 2 groups, the groups use slots 6
  // and 7 and the top slot 8.
  TreeNode *top = groupNode(m);
  holder = holder ? &tree->nodes[holderSlot] : top;
  for (uint32_t k = 0; k < m; k++) {
    const Bits *set = getTaxonSetArrayItem(groups, order[k]);
    TreeNode *parent = top;
    for (uint32_t j = k + 1; j < m; j++)
      if (isWithin(set, getTaxonSetArrayItem(groups, order[j]), nwords)) {
        parent = groupNode(j);
        break;
      }
    appendChild(parent, groupNode(k));
  }
  for (uint32_t t = 0; t < ntax; t++) {
    TreeNode *tip = &tree->tips[t];
    // The tip that holds the tree is its root and gets the top node as its child below, so it must
    // not also hang inside a group.
    if (tip == holder) continue;
    TreeNode *parent = top;
    for (uint32_t k = 0; k < m; k++) {
      const Bits *set = getTaxonSetArrayItem(groups, order[k]);
      if (set[t / 64] >> (t % 64) & 1) {
        parent = groupNode(k);
        break;
      }
    }
    appendChild(parent, tip);
  }
  if (holder != top) appendChild(holder, top);
  holder->parent = holder->nextSibling = nullptr;
  tree->root = holder;
  // A holder with a negative number makes the tree rooted even if it was not flagged so before.
  if (holder->number < 0 || rooted)
    tree->flags |= kTreeRooted;
  else
    tree->flags &= ~kTreeRooted;
  markTreeTopologyChanged(tree);
  sortSubtrees(tree, 0, nullptr);
  if (supportValues) {
    for (uint32_t t = 0; t < ntax; t++) tree->tips[t].support = 100.0f;
    // The nodes follow the size order while supportValues follows the order of the groups as
    // given, hence the lookup through order.
    for (uint32_t k = 0; k < m; k++) groupNode(k)->support = supportValues[order[k]];
    // With a tip as holder, the branch to the top separates that one taxon from the rest, a split
    // every tree has, so it gets full support like the tips.
    if (holder != top && holder->firstChild == top && !top->nextSibling) top->support = 100.0f;
    if (getCurrentTreeBuffer()) storeNodeValues(nullptr, tree);
  }
  return 0;
}

// ---------------------------------------------------------------- printing

void printTaxonColumnHeader(const DataSet *dataSet, uint32_t start, uint32_t end, uint32_t total, const char *label,
                            const char *suffix) {
  if (end <= start) return;
  size_t lead = label ? std::strlen(label) : 0;
  // The last column's number decides how many digit rows are printed, which relies on taxon
  // numbers rising from column to column.
  uint32_t top = getTaxonNumber(dataSet, end - 1);
  bool noneDeleted = !hasSomeDeletedTaxa(dataSet);
  uint32_t places[4];
  int placeCount = 0;
  if (top > 999) places[placeCount++] = 1000;
  if (top > 99) places[placeCount++] = 100;
  if (top > 9) places[placeCount++] = 10;
  places[placeCount++] = 1;
  std::string row;
  for (int r = 0; r < placeCount; r++) {
    uint32_t p = places[r];
    row.assign(lead, ' ');
    for (uint32_t c = start; c < end; c++) {
      uint32_t n = getTaxonNumber(dataSet, c);
      // Leading zeros are left blank. With no taxon deleted, the upper rows also show digits only
      // at multiples of ten and at both ends of the block: inside a block, 20 has its 2 in the
      // tens row and 27 has a blank. After deletions the numbers have gaps, so every column is
      // written in full.
      if (n < p)
        row += ' ';
      else if (p != 1 && noneDeleted && n % 10 != 0 && c != start && c != end - 1)
        row += ' ';
      else
        row += static_cast<char>('0' + (n / p) % 10);
    }
    if (p != 1) {
      printHooks.print("%s\n", row.c_str());
      continue;
    }
    if (end == total) {
      if (label) row.replace(0, lead, label);
      if (suffix) row += suffix;
    }
    printHooks.print("%s\n", row.c_str());
    printDashedRule(static_cast<int>(row.size()), 0);
  }
}

void printGroupFrequencyTable(SplitTable *table, const DataSet *dataSet, int minPercent, bool groupsWording,
                              const char *titleSuffix, double total) {
  // With a total of 100 the frequencies are percentages already, and a second column would repeat
  // them.
  bool showPercent = std::fabs(total - 100.0) > 1e-6;
  uint32_t frequencyWidth = showPercent ? 17 : 10;
  bool weights = (table->flags & kSplitWeightSums) != 0;
  uint32_t n = getSplitCount(table);
  uint32_t shown = n;
  if (weights && minPercent > 0) {
    // Only the number of rows is found here; the first ones in row order are then printed, so
    // table->order must run from high to low weight. The 0.01 makes up for rounding in the sums:
    // 49.9999 of 100 still passes a limit of 50.
    shown = 0;
    for (uint32_t i = 0; i < n; i++)
      if (static_cast<int64_t>(100.0 * table->weightSums[i] / total + 0.01) >= minPercent) shown++;
  }
  auto rowSplit = [&](uint32_t r) { return table->order.empty() ? r : table->order[r]; };
  printHooks.print("\n%s found in one or more trees and frequency of occurrence%s:\n",
                   groupsWording ? "Groups" : "Bipartitions", titleSuffix ? titleSuffix : "");
  const char *weightFormat = "%14.10g";
  if (weights) {
    char text[64];
    for (uint32_t r = 0; r < shown; r++) {
      std::snprintf(text, sizeof text, "%g", table->weightSums[r]);
      if (std::strchr(text, '.')) weightFormat = "%14.2f";
    }
  }
  uint32_t ntax = table->ntax;
  uint32_t width = static_cast<uint32_t>(std::max(getOutputWidth(), 1));
  char header[32];
  std::snprintf(header, sizeof header, "%14s%s", "Freq", showPercent ? "        %" : "");
  for (uint32_t h = 0; h < ntax;) {
    uint32_t end = std::min(h + width, ntax);
    // Leaves ten taxa for a further block when the frequencies would not fit beside this one or
    // the last block would be very short. With 75 taxa, width 80 and percentages, 5 free columns
    // are too few, so the blocks are 65 and 10. Requiring ntax - 10 > h ensures that each block
    // advances.
    if (end + 10 > ntax && h + width - end < frequencyWidth && ntax >= 10 && ntax - 10 > h) end = ntax - 10;
    printHooks.print("\n");
    if (shown == 0) {
      printHooks.print("  (none)\n");
      break;
    }
    printTaxonColumnHeader(dataSet, h, end, ntax, nullptr, header);
    std::string line;
    for (uint32_t r = 0; r < shown; r++) {
      if (isInterruptPending()) return;
      uint32_t s = rowSplit(r);
      const Bits *set = getSplitSet(table, s);
      line.clear();
      for (uint32_t c = h; c < end; c++) line += (set[c / 64] >> (c % 64) & 1) ? '*' : '.';
      if (end == ntax) {
        char text[64];
        // Without weight sums the table must have been made with kSplitCounts, since counts is
        // read for every row.
        double value = weights ? table->weightSums[s] : static_cast<double>(table->counts[s]);
        if (weights)
          std::snprintf(text, sizeof text, weightFormat, value);
        else
          std::snprintf(text, sizeof text, "%14u", table->counts[s]);
        line += text;
        if (showPercent) {
          std::snprintf(text, sizeof text, "%8.2f%%", 100.0 * value / total);
          line += text;
        }
      }
      printHooks.print("%s\n", line.c_str());
    }
    h = end;
  }
  if (shown < n) {
    uint32_t hidden = n - shown;
    printHooks.print("\n%d group%s at (relative) frequency less than %d%% not shown\n", static_cast<int>(hidden),
                     hidden == 1 ? "" : "s", minPercent);
  }
}
