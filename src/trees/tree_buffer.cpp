// The tree buffer: encoding and decoding of trees as node-id arrays, the chunked topology
// store, the duplicate hash (which grows with the trees it holds), Newick text from an
// encoding, and the Maxtrees policy with its questions.
#include "trees/tree_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/chunked_vector.h"
#include "core/console_input.h"
#include "core/console_writer.h"
#include "core/hash_table.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/output_file.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "trees/tree.h"
#include "trees/tree_filter.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

// The buffer that a null buffer argument stands for. It is a borrowed pointer: freeTreeBuffer
// clears it when that very buffer is freed, so that resolve falls back on the active data set.
TreeBuffer *currentBuffer = nullptr;
// Once set, a main buffer holding Maxtrees trees refuses further ones without asking again. It
// stays set until setMaxTreesLimitHit clears it; raising Maxtrees alone does not.
bool maxTreesLimitHit = false;

constexpr uint32_t kSmallBlockBytes = 32768;
constexpr uint32_t kLargeBlockBytes = 262144;
constexpr uint32_t kLargeTaxa = 1024;
// Records from this size on (a topology of 256 taxa, the lengths of 128) are stored in chunks
// of huge pages.
constexpr uint64_t kLargeRecordBytes = 2048;
constexpr uint32_t kHashMinBuckets = 1024;
// The hash starts at this many entries at most and grows with the trees stored.
constexpr uint32_t kHashInitialEntries = 65536;

// Takes the buffer named, then the current one, then the active data set's. The last step may
// create a buffer, and it can still give null, so callers test the result.
TreeBuffer *resolve(TreeBuffer *buffer) {
  if (buffer) return buffer;
  if (currentBuffer) return currentBuffer;
  return getTreeBuffer(nullptr);
}

// Comparing with x / 2 keeps the doubling from overflowing. For x = 40 p goes 1, 2, 4, 8, 16, 32
// and stops, since 32 is above 20; x = 0 gives 1.
uint32_t largestPowerOfTwoUpTo(uint32_t x) {
  uint32_t p = 1;
  while (p <= x / 2) p *= 2;
  return p;
}

// The first id of an encoding counts its pairs with the header pair included, so it also tells
// where the trailer begins: at id 2 * pairs.
template <typename Id> uint32_t pairCountOf(const void *encoding) { return static_cast<const Id *>(encoding)[0]; }

uint32_t encodedPairs(const TreeBuffer *buffer, const void *encoding) {
  return buffer->idWidth == 1 ? pairCountOf<uint8_t>(encoding) : pairCountOf<uint16_t>(encoding);
}

// The bytes that identify a tree: header and node pairs, not the trailer.
uint32_t keyBytes(const TreeBuffer *buffer, const void *encoding) {
  // The marked node is kept in the trailer, so two trees that differ only in their marked node
  // count as the same tree.
  return 2 * encodedPairs(buffer, encoding) * buffer->idWidth;
}

// A bucket number holds only for the table it was computed with. After a resize or rehash it has
// to be computed again.
uint32_t bucketOf(const TreeBuffer *buffer, const void *encoding) {
  return hashBucketOf(encoding, keyBytes(buffer, encoding), buffer->hash);
}

// The number of a stored tree in the bucket whose encoding equals this one (other than the
// encoding's own slot), or 0.
uint32_t findInBucket(const TreeBuffer *buffer, uint32_t bucket, const void *encoding) {
  uint32_t bytes = keyBytes(buffer, encoding);
  // Hash entries are tree numbers from 1, which leaves 0 free to end a chain; the stored record is
  // at index e - 1.
  for (uint32_t e = getHashBucketHead(buffer->hash, bucket); e; e = getHashChainNextOf(buffer->hash, e)) {
    const void *stored = getEncodedTree(buffer, e - 1);
    // The pair count is the first id compared, so trees with different numbers of nodes differ at
    // once, even where the shorter one would match as far as it goes.
    if (stored != encoding && std::memcmp(stored, encoding, bytes) == 0) return e;
  }
  return 0;
}

// Gives the subtree below the root holder its canonical form (children by lowest taxon,
// internal nodes numbered in postorder from firstInternal) and writes the encoding.
// Returns 1 when a number does not fit the ids (never for trees made for the buffer).
template <typename Id> int encodeTree(Tree *tree, Id *out, uint32_t tipFlag, uint32_t firstInternal, uint32_t maxIds) {
  // Encoding changes the tree handed in: children are reordered and internal nodes renumbered.
  // This is what makes equal topologies give equal bytes, on which the hash and the memcmp
  // comparisons depend.
  sortSubtrees(tree, 0, nullptr);
  TreeNode *root = tree->root;
  TreeNode *basal = root ? root->firstChild : nullptr;
  if (!basal) return 1;
  // Node numbers must stay below the tip bit. A number that reached it would be read back as a
  // tip, or as the end of a row of siblings.
  uint32_t next = renumberInternalNodesFrom(tree, firstInternal);
  if (next > tipFlag) return 1;
  // Ids 0 and 1 are the header, written after the walk, when the number of pairs is known.
  uint32_t pos = 2;
  basal->scratchKey = 0;  // closing counts
  for (TreeNode *p = basal; p;) {
    // Room is needed for this node's pair and for the two trailer ids after it, hence 4 and not 2.
    if (pos + 4 > maxIds) return 1;
    // Counts the parentheses that close after this node. A node with a next sibling closes none; a
    // last child closes one more than its parent. In ((A,B),(C,D)) B gets 1, the second group 1,
    // and D 1 + 1 = 2.
    if (p != basal) p->scratchKey = p->nextSibling ? 0 : p->parent->scratchKey + 1;
    bool tip = !p->firstChild;
    out[pos] = static_cast<Id>(static_cast<uint32_t>(p->number) | (tip ? tipFlag : 0));
    // The second id is the next sibling's number, or, with the tip bit set, says that there is
    // none. In that case a tip also carries its closing count; an internal node carries none,
    // because the last tip below it closes it.
    if (p->nextSibling)
      out[pos + 1] = static_cast<Id>(p->nextSibling->number);
    else
      out[pos + 1] = static_cast<Id>(tip ? tipFlag | static_cast<uint32_t>(p->scratchKey) : tipFlag);
    pos += 2;
    // next node in preorder within the basal node's subtree
    if (p->firstChild) {
      p = p->firstChild;
    } else {
      while (p != basal && !p->nextSibling) p = p->parent;
      p = p == basal ? nullptr : p->nextSibling;
    }
  }
  out[0] = static_cast<Id>(pos / 2);  // header and node pairs
  // A negative number at the root holder means a rooted tree, written as the bare tip bit, which
  // no taxon number can equal. In an unrooted tree the holder is itself a taxon, and its number
  // goes here.
  out[1] = static_cast<Id>(root->number < 0 ? tipFlag : static_cast<uint32_t>(root->number));
  if (tree->markedNode) {
    // The trailer is written in both cases, so that a slot used before cannot pass an old marked
    // node on to this tree.
    out[pos] = 1;
    out[pos + 1] = static_cast<Id>(tree->markedNode->number);
  } else {
    out[pos] = 0;
    out[pos + 1] = 0;
  }
  // The sorting may have changed the order of the nodes, so preorder and bottom-up lists made
  // earlier can no longer be relied on.
  tree->flags &= ~kTreeListsValid;
  return 0;
}

int encodeInto(const TreeBuffer *buffer, Tree *tree, void *slot) {
  // The size of a slot counted in ids. With 10 taxa it is 42: a fully resolved rooted tree has 10
  // tips, 9 internal nodes and the header, 20 pairs or 40 ids, and the trailer takes 2 more.
  uint32_t maxIds = buffer->bytesPerTree / buffer->idWidth;
  if (buffer->idWidth == 1)
    return encodeTree(tree, static_cast<uint8_t *>(slot), buffer->tipFlag, buffer->ntax, maxIds);
  return encodeTree(tree, static_cast<uint16_t *>(slot), buffer->tipFlag, buffer->ntax, maxIds);
}

// Rebuilds the links in one pass over the pairs, which are in preorder. Node number n lives in
// slot n + 1, and slot 0 is the holder of a rooted tree. The tree must have been reset first,
// since only links that are present get written.
template <typename Id> void decodeTree(const TreeBuffer *buffer, const Id *ids, Tree *tree) {
  const uint32_t flag = buffer->tipFlag;
  TreeNode *nodes = tree->nodes;
  uint32_t pairs = ids[0];
  TreeNode *holder = ids[1] == flag ? &nodes[0] : &nodes[ids[1] + 1];
  holder->parent = holder->nextSibling = nullptr;
  tree->root = holder;
  TreeNode *previous = nullptr;
  bool previousInternal = false;
  uint32_t tips = 0;
  for (uint32_t i = 1; i < pairs; i++) {
    Id first = ids[2 * i], second = ids[2 * i + 1];
    bool tip = (first & flag) != 0;
    TreeNode *node = &nodes[(first & ~flag) + 1];
    if (!previous) {
      holder->firstChild = node;
      node->parent = holder;
      tree->preorderHead = node;
    } else {
      // In preorder the node after an internal node is its first child. Any other node was already
      // linked as the next sibling of an earlier one and got its parent then.
      if (previousInternal) {
        previous->firstChild = node;
        node->parent = previous;
      }
      previous->next = node;
    }
    node->prevOrPost = previous;
    node->next = nullptr;
    // The sibling comes later in the pass, but its parent is known now, so it is set ahead of
    // time. The bit test is needed because without a sibling this id holds a closing count or the
    // bare bit.
    if (!(second & flag)) {
      TreeNode *sibling = &nodes[second + 1];
      node->nextSibling = sibling;
      sibling->parent = node->parent;
    }
    if (tip) tips++;
    previous = node;
    previousInternal = !tip;
  }
  // Walking back from the last preorder node through prevOrPost meets children before their
  // parents, so the same links serve as the bottom-up list.
  tree->preorderTail = tree->bottomUpHead = previous;
  holder->next = holder->firstChild;
  if (ids[2 * pairs] == 1) tree->markedNode = &nodes[ids[2 * pairs + 1] + 1];
  bool rootedTree = holder->number < 0;
  // The loop counts tips below the holder, so an unrooted tree needs one more for the taxon at the
  // holder. In the resolved test below, 5 taxa give 5 + 4 + 1 = 10 pairs when rooted and 4 + 3 + 1
  // = 8 when unrooted.
  tree->tipCount = tips + (rootedTree ? 0 : 1);
  tree->flags = kTreeListsValid | (rootedTree ? uint32_t(kTreeRooted) : 0u);
  // Judged by the tree's own rooting: the buffer's flag tells only that of the last tree added.
  if (2 * tree->tipCount - (rootedTree ? 0 : 2) == pairs) tree->flags |= kTreeResolved;
}

void writeTaxon(const TreeBuffer *buffer, const DataSet *dataSet, uint32_t taxon, bool numbersForNames) {
  if (numbersForNames) {
    writeOutputFileFormatted("%u", taxon + 1);
    return;
  }
  // The buffer's own names come first, since its tips need not be the data set's taxa; then the
  // active taxa, and last the number counted from 1, so that a tip without a name still gets a
  // label.
  std::string name;
  if (buffer->taxonNames && getStringListItem(buffer->taxonNames, taxon))
    name = getStringListItem(buffer->taxonNames, taxon);
  else if (dataSet && taxon < dataSet->activeTaxonCount)
    name = getTaxonName(dataSet, taxon);
  else
    name = std::to_string(taxon + 1);
  // Quoting a NEXUS name doubles the single quotes in it, so the worst case is twice the length
  // plus the enclosing quotes and the end of the string.
  std::vector<char> quoted(2 * name.size() + 8);
  writeOutputFileText(quoteNexusName(name.c_str(), quoted.data(), quoted.size()));
}

// Writes the Newick text straight from the pairs, without building a tree, and leaves out the
// closing semicolon. With the first taxon at the holder, the pairs for the basal node, 2, a group,
// 3 and 4 come out as (1,2,(3,4)): tip 4 carries a closing count of 2.
template <typename Id>
void writeTree(const TreeBuffer *buffer, const DataSet *dataSet, const Id *ids, bool numbersForNames) {
  const uint32_t flag = buffer->tipFlag;
  uint32_t pairs = ids[0];
  bool rootedTree = ids[1] == flag;
  bool needComma = false;
  if (!rootedTree) {
    writeOutputFileChar('(');
    writeTaxon(buffer, dataSet, ids[1], numbersForNames);
    needComma = true;
  }
  for (uint32_t i = 1; i < pairs; i++) {
    Id first = ids[2 * i], second = ids[2 * i + 1];
    bool tip = (first & flag) != 0;
    if (i == 1 && !rootedTree) continue;  // the basal node's parenthesis is the first one
    if (needComma) writeOutputFileChar(',');
    if (tip) {
      writeTaxon(buffer, dataSet, first & ~flag, numbersForNames);
      needComma = true;
      // Internal nodes write no closing parenthesis themselves. The last tip of a group writes its
      // own and those of the enclosing groups that end at the same place.
      if (second & flag)
        for (uint32_t c = second & ~flag; c > 0; c--) writeOutputFileChar(')');
    } else {
      writeOutputFileChar('(');
      needComma = false;
    }
  }
}

// Keeps the hash's chains short: a table holding many more trees than buckets is rebuilt
// with more buckets.
void growHashIfCrowded(TreeBuffer *buffer) {
  // The result of the rebuilding is not needed here: if no larger table can be had, the trees are
  // entered again in the old one, and look-ups merely take longer chains.
  if (buffer->count <= 2 * getHashBucketCount(buffer->hash)) return;
  rehashTreeBuffer(buffer, true);
}

// Sizes the table by twice the trees held, but a small buffer by its capacity, up to the initial
// limit. No trees and room for 101 give 101; no trees and room for a million give 65536; 40000
// trees give 80000.
uint32_t hashEntriesFor(uint32_t count, uint32_t capacity) {
  uint64_t wanted = std::max<uint64_t>(uint64_t(count) * 2, kHashMinBuckets);
  if (wanted < kHashInitialEntries) wanted = std::min<uint64_t>(capacity, kHashInitialEntries);
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX / 2));
}
uint32_t hashEntriesFor(const TreeBuffer *buffer) { return hashEntriesFor(buffer->count, buffer->capacity); }

// Enters trees 1..count in the buffer's hash, whose links have room for them all.
void enterAllTrees(TreeBuffer *buffer) {
  // Tree n is at index n - 1. Each bucket is computed afresh, because the table may have another
  // number of buckets than when the tree was stored.
  for (uint32_t n = 1; n <= buffer->count; n++) linkHashEntry(n, bucketOf(buffer, getEncodedTree(buffer, n - 1)), buffer->hash);
  buffer->hashIncomplete = 0;
}

// The new tree's optional per-tree values start neutral.
void initialiseExtras(TreeBuffer *buffer, uint32_t index) {
  // The slot may have belonged to a tree that was cut off earlier. Cutting the count does not
  // reset weights, scores or name numbers, so without this step the new tree would inherit them.
  if (buffer->weights)
    if (auto *w = static_cast<double *>(getChunkedVectorItem(buffer->weights, index, 1))) *w = 1.0;
  if (buffer->scores)
    if (auto *s = static_cast<double *>(getChunkedVectorItem(buffer->scores, index, 1))) *s = 1e37;
  if (buffer->nameNumbers)
    if (auto *n = static_cast<int32_t *>(getChunkedVectorItem(buffer->nameNumbers, index, 1))) *n = -1;
  if (buffer->explicitNames)
    if (auto *name = static_cast<char **>(getChunkedVectorItem(buffer->explicitNames, index, 1)))
      *name = static_cast<char *>(freeMemory(*name));
}

// The names are strings owned by the buffer, so they must go before the count is cut. The end is
// bounded by the name store's own capacity, which can be smaller than the buffer's.
void freeNamesFrom(TreeBuffer *buffer, uint32_t first) {
  if (!buffer->explicitNames) return;
  uint32_t end = std::min(buffer->explicitNames->capacity, std::max(buffer->count, buffer->capacity));
  for (uint32_t i = first; i < end; i++)
    if (auto *name = static_cast<char **>(getChunkedVectorItem(buffer->explicitNames, i, 0)))
      *name = static_cast<char *>(freeMemory(*name));
}

// The buffer fills in the middle of a reading or a search, where whoever wrote piped
// commands could not foresee a question: with console input that is no terminal the next
// line there is a command, not an answer. Such a run takes the noninteractive answers, shown
// with the questions, for as long as the object lives.
class UnforeseenQuestions {
 public:
  // Changes the setting only when the run is interactive but its input is no terminal. changed_
  // remembers this, so that the destructor leaves alone a setting this object did not make.
  UnforeseenQuestions() : saved_(isNoninteractive()), changed_(!saved_ && !isConsoleInputTerminal()) {
    if (changed_) setNoninteractive(true);
  }
  ~UnforeseenQuestions() {
    if (changed_) setNoninteractive(saved_);
  }
  UnforeseenQuestions(const UnforeseenQuestions &) = delete;
  UnforeseenQuestions &operator=(const UnforeseenQuestions &) = delete;

 private:
  bool saved_, changed_;
};

// Decides what happens when a new tree would exceed Maxtrees. It returns 1 when Maxtrees is now
// above the count and storing can go on, otherwise a code the caller passes back. Raising Maxtrees
// resizes the buffer and rebuilds its hash, so slots and buckets obtained before the call are no
// longer good.
int32_t applyMaxTreesPolicy(TreeBuffer *buffer) {
  if (maxTreesLimitHit) return kTreeMaxtreesReached;
  bool failedIncrease = false;
  // At the absolute maximum there is nothing to ask. The flag is set, the automatic increase below
  // is skipped, and later trees are turned away without repeating the note.
  if (treeOptions.maxtrees >= kMaxMaxTrees) {
    printHooks.print("\nNote: Maximum allowable value of 'Maxtrees' (=%d) reached.\n", kMaxMaxTrees);
    beepOnError();
    maxTreesLimitHit = true;
  } else if (treeOptions.increase == 1) {
    beepOnQuery();
    char message[160];
    std::snprintf(message, sizeof message,
                  "The limit of %d tree%s (= 'Maxtrees') has been reached.  Do you want to increase Maxtrees?",
                  treeOptions.maxtrees, treeOptions.maxtrees == 1 ? "" : "s");
    printHooks.print("\n%s\n", message);
    UnforeseenQuestions byDefault;
    for (;;) {
      // A refusal sets the limit flag, so the question is not put again for each further tree of
      // the same run.
      if (!askYesNo(isNoninteractive() ? 0 : 1, "Do you want to increase 'Maxtrees'?")) {
        maxTreesLimitHit = true;
        break;
      }
      // The sum is made in 64 bits so that it cannot overflow before it is capped. With Maxtrees
      // at 100 and no increment set, the suggestion is 200.
      int64_t suggestion = std::min<int64_t>(int64_t(treeOptions.maxtrees) + getMaxTreesIncrement(), kMaxMaxTrees);
      int64_t value = askInteger("Enter new value for 'Maxtrees':", suggestion);
      // The new value must be at least one above the present one. A value that is refused or
      // cannot be applied leads back to the question, unless memory ran out.
      if (validateMaxTrees(value, int64_t(treeOptions.maxtrees) + 1) == 0 &&
          setMaxTrees(static_cast<int32_t>(value)) == 0) {
        char question[200];
        std::snprintf(question, sizeof question,
                      "\nAction if limit is hit:\n   (1) Prompt for new value\n   (2) Automatically increase by "
                      "%d (= AUTOINC)\n   (3) Leave unchanged, and don't prompt",
                      getMaxTreesIncrement());
        // Turns the position of the answer into the policy: the first keeps asking (1), the second
        // increases automatically (2), the third stops both (0). A position out of range keeps the
        // asking.
        static const int32_t policies[] = {1, 2, 0};
        int answer = askChoice(question, "\n(1)> ", '1', "123");
        treeOptions.increase = policies[answer >= 0 && answer < 3 ? answer : 0];
        break;
      }
      if (allocationFailed()) return kTreeNoMemory;
    }
    if (allocationFailed()) return kTreeNoMemory;
    if (static_cast<uint32_t>(treeOptions.maxtrees) > buffer->count) return 1;
    // Keeps the automatic increase below from acting on the same tree after the question has
    // already been answered without making room.
    failedIncrease = true;
  }
  if (treeOptions.increase == 2 && !maxTreesLimitHit && treeOptions.maxtrees < kMaxMaxTrees && !failedIncrease) {
    int64_t value = std::min<int64_t>(int64_t(treeOptions.maxtrees) + getMaxTreesIncrement(), kMaxMaxTrees);
    // Success is judged by the count as well as by setMaxTrees: unless Maxtrees now exceeds the
    // trees held, there is still no place for the new one.
    if (setMaxTrees(static_cast<int32_t>(value)) == 0 && static_cast<uint32_t>(treeOptions.maxtrees) > buffer->count)
      return 1;
    if (allocationFailed()) return kTreeNoMemory;
  }
  return kTreeMaxtreesReached;
}

} // namespace

// Both sizes are in kilobytes. Topologies of 256 taxa take 8 * 256 + 4 = 2052 bytes and so reach
// the limit for huge-page chunks; smaller records keep the chunk size the caller names.
uint64_t treeStoreChunkKB(uint64_t recordBytes, uint64_t smallKB) {
  return recordBytes >= kLargeRecordBytes ? kHugePageBytes / 1024 : smallKB;
}

// Rounds up to whole blocks, with at least one block for a capacity of 0. With 32 trees a block,
// 100 becomes 99 / 32 + 1 = 4 blocks, or 128. The product is made in 64 bits and capped at the
// largest 32-bit value.
uint32_t roundCapacityToBlocks(uint32_t capacity, uint32_t treesPerBlock) {
  if (capacity == 0) return treesPerBlock;
  uint64_t blocks = (uint64_t(capacity) - 1) / treesPerBlock + 1;
  uint64_t rounded = blocks * treesPerBlock;
  return rounded > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rounded);
}

// ---------------------------------------------------------------- buffers

TreeBuffer *newTreeBuffer(uint32_t ntax, uint32_t capacity, const StringList *taxonNames, bool withWeights,
                          bool withScores, bool withNames) {
  if (ntax > kMaxBufferTaxa) {
    printHooks.error(0, "Trees of more than %u taxa cannot be stored.", kMaxBufferTaxa);
    return nullptr;
  }
  auto *buffer = static_cast<TreeBuffer *>(allocateMemory(sizeof(TreeBuffer)));
  if (!buffer) return nullptr;
  buffer->ntax = buffer->initialNtax = ntax;
  buffer->taxonNames = taxonNames;
  // One byte an id is enough below 64 taxa: with 63 the tips are 0 to 62 and the internal nodes 63
  // to 124, all below the tip bit 0x80. Encodings of different widths cannot be compared, which
  // the functions working on two buffers check.
  buffer->idWidth = ntax < 64 ? 1 : 2;
  buffer->tipFlag = buffer->idWidth == 1 ? 0x80 : 0x8000;
  buffer->slotsPerTree = 2 * ntax + 1;
  // Room for the largest tree: 2 * ntax pairs with the header, and one pair for the trailer, so 4
  // * ntax + 2 ids. That is 254 bytes for 63 taxa and 516 for 64, where the ids become two bytes
  // wide.
  buffer->bytesPerTree = buffer->idWidth == 1 ? 4 * ntax + 2 : 8 * ntax + 4;
  uint32_t blockBytes = ntax >= kLargeTaxa ? kLargeBlockBytes : kSmallBlockBytes;
  // At 1024 taxa a record has 8196 bytes, 31 fit into the large block, and the block gets 16
  // trees. The lower bound of 1 covers records larger than a block.
  buffer->treesPerBlock = largestPowerOfTwoUpTo(std::max<uint32_t>(blockBytes / buffer->bytesPerTree, 1));
  buffer->capacity = roundCapacityToBlocks(capacity, buffer->treesPerBlock);
  // Only the first block's worth is asked for, however large the capacity, so a high Maxtrees
  // costs little until trees arrive.
  buffer->topologies = newChunkedVector(buffer->bytesPerTree, std::min(buffer->capacity, buffer->treesPerBlock),
                                        treeStoreChunkKB(buffer->bytesPerTree, blockBytes / 1024), 0);
  // The table's size is taken from the count and capacity of the buffer, so the capacity has to be
  // set before this line.
  buffer->hash = newHashTable(kHashMinBuckets, hashEntriesFor(buffer), kHashJenkins, nullptr);
  if (withWeights) buffer->weights = newChunkedVector(sizeof(double), 0, 1, 0);
  if (withScores) buffer->scores = newChunkedVector(sizeof(double), 0, 1, 0);
  if (withNames) buffer->explicitNames = newChunkedVector(sizeof(char *), 0, 1, 0);
  // The allocations are checked together. freeTreeBuffer takes a half-made buffer and returns
  // null, which is passed on as the failure.
  if (!buffer->topologies || !buffer->hash || (withWeights && !buffer->weights) || (withScores && !buffer->scores) ||
      (withNames && !buffer->explicitNames))
    return freeTreeBuffer(buffer);
  return buffer;
}

int createDataSetTreeBuffer(DataSet *dataSet, uint32_t ntax, uint32_t capacity, bool withWeights) {
  TreeBuffer *buffer = newTreeBuffer(ntax, capacity, nullptr, withWeights, false, false);
  if (!buffer) return 1;
  // The old buffer goes only once the new one exists, so a failure leaves the data set with its
  // trees. currentBuffer is set afterwards, because the freeing may clear it.
  if (dataSet->treeBuffer) freeTreeBuffer(dataSet->treeBuffer);
  dataSet->treeBuffer = buffer;
  currentBuffer = buffer;
  return 0;
}

// This can create or replace the data set's buffer although it takes a const pointer. Code that
// only wants to look, such as getTreeCount, reads dataSet->treeBuffer directly instead.
TreeBuffer *getTreeBuffer(const DataSet *constDataSet) {
  DataSet *dataSet = const_cast<DataSet *>(constDataSet ? constDataSet : getActiveDataSet());
  if (!dataSet) return nullptr;
  TreeBuffer *buffer = dataSet->treeBuffer;
  uint32_t active = dataSet->activeTaxonCount;
  // Without active taxa, or with more than can be stored, no buffer can be made to fit, so
  // whatever is there, perhaps null, is returned as it is.
  if (active == 0 || active > kMaxBufferTaxa) return buffer;
  // An empty buffer follows the active taxa; one holding trees keeps its own.
  if (buffer && buffer->count == 0 && buffer->ntax != active) {
    // A pointer to the empty buffer kept elsewhere does not survive a change in the active taxa.
    // The link is cut first, so that a failure to make the new buffer leaves null and not a freed
    // pointer.
    dataSet->treeBuffer = nullptr;
    freeTreeBuffer(buffer);
    buffer = nullptr;
  }
  if (!buffer) {
    // One slot more than Maxtrees, so that a full buffer still has a scratch slot in which the
    // next tree can be encoded and compared. setMaxTrees keeps the same margin.
    uint32_t capacity = static_cast<uint32_t>(std::max<int32_t>(treeOptions.maxtrees, 1)) + 1;
    if (createDataSetTreeBuffer(dataSet, active, capacity, false) != 0) return nullptr;
    buffer = dataSet->treeBuffer;
  }
  return buffer;
}

// Only the pointer changes: the buffer that was there is not freed and stays the caller's to deal
// with. replaceDataSetTreeBuffer is the one that frees it.
void setDataSetTreeBuffer(DataSet *dataSet, TreeBuffer *buffer) { dataSet->treeBuffer = buffer; }

void replaceDataSetTreeBuffer(DataSet *dataSet, TreeBuffer *buffer) {
  TreeBuffer *old = dataSet->treeBuffer;
  // Without this test, putting in the buffer already there would free it while the data set still
  // points to it.
  if (old == buffer) return;
  dataSet->treeBuffer = buffer;
  if (currentBuffer == old) currentBuffer = buffer;
  freeTreeBuffer(old);
}

void releaseDataSetTrees(DataSet *dataSet) {
  if (!dataSet) return;
  dataSet->treeBuffer = freeTreeBuffer(dataSet->treeBuffer);
  if (dataSet == getActiveDataSet()) releaseWorkingTree();
}

TreeBuffer *getCurrentTreeBuffer() { return resolve(nullptr); }
void setCurrentTreeBuffer(TreeBuffer *buffer) { currentBuffer = buffer; }

// The Maxtrees limit, its policy and the switch for stored branch lengths apply only to the active
// data set's buffer; others grow as needed.
bool isMainBuffer(const TreeBuffer *buffer) {
  const DataSet *ds = getActiveDataSet();
  return buffer && ds && ds->treeBuffer == buffer;
}

TreeBuffer *freeTreeBuffer(TreeBuffer *buffer) {
  if (!buffer) return nullptr;
  if (buffer == currentBuffer) currentBuffer = nullptr;
  freeChunkedVector(buffer->topologies, 0);
  freeChunkedVector(buffer->branchLengths, 0);
  freeChunkedVector(buffer->weights, 0);
  freeChunkedVector(buffer->scores, 0);
  // The items of this store are pointers to strings the buffer owns, hence the 1 where the plain
  // numeric stores have 0.
  freeChunkedVector(buffer->explicitNames, 1);
  freeChunkedVector(buffer->nameNumbers, 0);
  freeMemory(buffer->nodeValues);
  freeHashTable(buffer->hash);
  // taxonNames and speciesMap are not freed here: the buffer only borrows them, and they must
  // outlive it or be replaced.
  return static_cast<TreeBuffer *>(freeMemory(buffer));
}

// Goes further than clearTreeBuffer: weights, scores and node values are given up too, so trees
// added later have none unless the stores are made again. The topology store and the capacity
// stay.
void emptyTreeBuffer(TreeBuffer *buffer) {
  if (!buffer) return;
  freeStoredBranchLengths(buffer);  // for the main buffer the stored lengths go out of use
  clearTreeNames(buffer);
  buffer->weights = freeChunkedVector(buffer->weights, 0);
  buffer->nonUnitWeights = 0;
  buffer->scores = freeChunkedVector(buffer->scores, 0);
  buffer->nodeValues = static_cast<float *>(freeMemory(buffer->nodeValues));
  buffer->count = 0;
  buffer->duplicateNumber = 0;
  clearHashTable(buffer->hash);
  buffer->hashIncomplete = 0;
}

TreeBuffer *duplicateTreeBuffer(const TreeBuffer *source, bool withBranchLengths, bool sizeToCount) {
  // The copy is filled tree by tree, so its hash is built anew and holds every tree, even when
  // some were stored in the source without the duplicate check. It also gets a name store when the
  // source only makes up names from a stem or numbers.
  TreeBuffer *copy = newTreeBuffer(source->ntax, sizeToCount ? source->count : source->capacity, source->taxonNames,
                                   source->weights != nullptr, source->scores != nullptr,
                                   source->explicitNames != nullptr || source->namesPresent);
  if (!copy) return nullptr;
  if (withBranchLengths && source->branchLengths && createBranchLengthStore(copy) != 0) return freeTreeBuffer(copy);
  if (copyAllTrees(source, copy) != 0) return freeTreeBuffer(copy);
  return copy;
}

// Hands the trees to a new buffer by swapping stores, so no record is copied, and leaves the
// source empty but usable. Everything is allocated before the first swap, so a failure up to there
// leaves the source untouched.
TreeBuffer *moveTreesOut(TreeBuffer *source, bool withExtras) {
  TreeBuffer *taken = newTreeBuffer(source->ntax, source->capacity, source->taxonNames, withExtras && source->weights,
                                    withExtras && source->scores, withExtras && source->explicitNames);
  if (!taken) return nullptr;
  if (withExtras && source->branchLengths && createBranchLengthStore(taken) != 0) return freeTreeBuffer(taken);
  if (withExtras && source->nameNumbers && !(taken->nameNumbers = newChunkedVector(sizeof(int32_t), 0, 1, 0)))
    return freeTreeBuffer(taken);
  // The stores change hands; the source keeps the new, empty ones of the same kinds.
  auto swapStores = [&] {
    std::swap(taken->topologies, source->topologies);
    std::swap(taken->hash, source->hash);
    if (!withExtras) return;
    std::swap(taken->branchLengths, source->branchLengths);
    std::swap(taken->weights, source->weights);
    std::swap(taken->scores, source->scores);
    std::swap(taken->explicitNames, source->explicitNames);
    std::swap(taken->nameNumbers, source->nameNumbers);
  };
  swapStores();
  taken->count = source->count;
  taken->capacity = source->capacity;
  taken->rooted = source->rooted;
  taken->speciesTrees = source->speciesTrees;
  taken->hashIncomplete = source->hashIncomplete;
  if (withExtras) {
    // What the names, weights and lengths moved are read with.
    std::memcpy(taken->nameStem, source->nameStem, sizeof taken->nameStem);
    taken->nameBase = source->nameBase;
    taken->namesPresent = source->namesPresent;
    taken->explicitNamesPresent = source->explicitNamesPresent;
    taken->nameNumbersIrregular = source->nameNumbersIrregular;
    taken->nonUnitWeights = source->nonUnitWeights;
    taken->branchLengthDecimals = source->branchLengthDecimals;
  }
  // This comes before the source is cleared: its count is still the old one, so swapping the
  // stores back is enough to restore it, with its hash still marked incomplete.
  if (taken->hashIncomplete && rehashTreeBuffer(taken, false) != 0) {
    swapStores();
    return freeTreeBuffer(taken);
  }
  // The source now holds the fresh stores but still its old count, which this sets to 0.
  clearTreeBuffer(source);
  return taken;
}

TreeBuffer *cloneTreeBuffer(const TreeBuffer *source) {
  if (!source) return nullptr;
  auto *copy = static_cast<TreeBuffer *>(allocateMemory(sizeof(TreeBuffer)));
  if (!copy) return nullptr;
  *copy = *source;
  // The struct copy has just duplicated the source's pointers. They are cleared before anything
  // can fail, or freeing the half-made copy would free the source's stores.
  copy->branchLengths = copy->weights = copy->scores = copy->explicitNames = copy->nameNumbers = nullptr;
  copy->nodeValues = nullptr;
  copy->hash = nullptr;
  copy->topologies = copyChunkedVector(source->topologies);
  if (!copy->topologies) return freeTreeBuffer(copy);
  for (auto [from, to] : {std::pair{source->branchLengths, &copy->branchLengths}, {source->weights, &copy->weights},
                          {source->scores, &copy->scores}, {source->nameNumbers, &copy->nameNumbers}})
    if (from && !(*to = copyChunkedVector(from))) return freeTreeBuffer(copy);
  if (source->explicitNames) {
    // The names are the copy's own. Its slots start empty, so that freeing a half-made copy
    // frees none of the source's names.
    copy->explicitNames = copyChunkedVector(source->explicitNames);
    if (!copy->explicitNames) return freeTreeBuffer(copy);
    const uint32_t slots = source->explicitNames->capacity;
    for (uint32_t i = 0; i < slots; i++) *static_cast<char **>(getChunkedVectorItem(copy->explicitNames, i, 0)) = nullptr;
    for (uint32_t i = 0; i < slots; i++) {
      const char *name = *static_cast<char **>(getChunkedVectorItem(source->explicitNames, i, 0));
      if (!name) continue;
      char *own = duplicateText(name);
      if (!own) return freeTreeBuffer(copy);
      *static_cast<char **>(getChunkedVectorItem(copy->explicitNames, i, 0)) = own;
    }
  }
  if (source->nodeValues) {
    // There is one set of node values for the whole buffer, not one for each tree, so the size
    // does not depend on the count.
    copy->nodeValues = static_cast<float *>(allocateArray(sizeof(float), source->slotsPerTree));
    if (!copy->nodeValues) return freeTreeBuffer(copy);
    std::memcpy(copy->nodeValues, source->nodeValues, sizeof(float) * source->slotsPerTree);
  }
  // The same buckets holding the same trees in the same order: trees stored without the
  // duplicate check stay out of it.
  const HashTable *hash = source->hash;
  copy->hash = newHashTable(hash->bucketCount, hash->expectedEntries, hash->kind, hash->hash);
  // The links are reserved for all the trees before any is entered, since linkHashEntry is given
  // no way here to report a failure. An empty source needs none.
  if (!copy->hash || (source->count && reserveHashLinks(copy->hash, source->count) != 0))
    return freeTreeBuffer(copy);
  for (uint32_t bucket = 0; bucket < hash->bucketCount; bucket++)
    for (uint32_t n = getHashBucketHead(hash, bucket); n; n = getHashChainNextOf(hash, n))
      linkHashEntry(n, bucket, copy->hash);
  return copy;
}

int copyAllTrees(const TreeBuffer *source, TreeBuffer *destination) {
  // The destination's earlier trees are dropped first. If a tree cannot be copied, those before it
  // stay there, so a caller that fails has to clear or free the destination.
  clearTreeBuffer(destination);
  for (uint32_t n = 1; n <= source->count; n++)
    if (appendStoredTree(source, n, destination) != 0) return 1;
  destination->nameBase = source->nameBase;
  destination->rooted = source->rooted;
  std::memcpy(destination->nameStem, source->nameStem, sizeof destination->nameStem);
  if (destination->branchLengths) destination->branchLengthDecimals = source->branchLengthDecimals;
  // The flags follow what was copied: names and weights that were copied stay visible.
  destination->nonUnitWeights = source->nonUnitWeights && destination->weights;
  destination->namesPresent = source->namesPresent && (destination->explicitNames || destination->nameNumbers ||
                                                       destination->nameStem[0]);
  return 0;
}

// ---------------------------------------------------------------- counts and flags

uint32_t getBufferTreeCount(const TreeBuffer *buffer) { return buffer ? buffer->count : 0; }

uint32_t getTreeCount(const DataSet *dataSet) {
  const DataSet *ds = dataSet ? dataSet : getActiveDataSet();
  return ds && ds->treeBuffer ? ds->treeBuffer->count : 0;
}

bool isTreeBufferEmpty(const TreeBuffer *buffer) { return getBufferTreeCount(buffer) == 0; }
// Holding Maxtrees trees is not enough to be full: until the limit flag is set, the policy may
// still raise Maxtrees for the next tree.
bool isTreeBufferFull(const TreeBuffer *buffer) {
  return buffer && buffer->count == static_cast<uint32_t>(treeOptions.maxtrees) && maxTreesLimitHit;
}
uint32_t getBufferCapacity(const TreeBuffer *buffer) { return buffer ? buffer->capacity : 0; }
uint32_t getBufferTaxonCount(const TreeBuffer *buffer) { return buffer ? buffer->ntax : 0; }
bool areTreesRooted(const TreeBuffer *buffer) {
  // No buffer named: the trees in memory, looked at without creating a buffer for them.
  if (!buffer) {
    const DataSet *dataSet = getActiveDataSet();
    buffer = dataSet ? dataSet->treeBuffer : nullptr;
  }
  return buffer && buffer->rooted;
}
// Returns 0 when the computation may go ahead, which includes having no trees at all, and the
// error code once the message has been given.
int refuseSpeciesTrees(const char *what) {
  const DataSet *dataSet = getActiveDataSet();
  const TreeBuffer *buffer = dataSet ? dataSet->treeBuffer : nullptr;
  if (!buffer || !buffer->speciesTrees || buffer->count == 0) return 0;
  return printHooks.error(0, "The trees in memory are species trees (their tips are species, not taxa); cannot "
                             "compute %s.", what);
}
void setTreesRooted(TreeBuffer *buffer, bool rooted) {
  if (buffer) buffer->rooted = rooted;
}
uint32_t getDuplicateTreeNumber(const TreeBuffer *buffer) { return buffer ? buffer->duplicateNumber : 0; }
const StringList *getBufferTaxonNames(const TreeBuffer *buffer) { return buffer ? buffer->taxonNames : nullptr; }
void setBufferTaxonNames(TreeBuffer *buffer, const StringList *names) { buffer->taxonNames = names; }
void *getBufferSpeciesMap(const TreeBuffer *buffer) { return buffer ? buffer->speciesMap : nullptr; }
void setBufferSpeciesMap(TreeBuffer *buffer, void *map) { buffer->speciesMap = map; }
// Changes the count alone. Linking the tree in the hash and setting its weight, score and name are
// left to the caller, unlike in addToBuffer.
void incrementTreeCount(TreeBuffer *buffer) { buffer->count++; }
void decrementTreeCount(TreeBuffer *buffer) {
  if (buffer->count > 0) buffer->count--;
}

// ---------------------------------------------------------------- Maxtrees

int32_t getMaxTrees() { return treeOptions.maxtrees; }
void setMaxTreesValue(int32_t value) { treeOptions.maxtrees = value; }
int32_t getAutoIncrement() { return treeOptions.autoInc; }
// An increment of 0 would leave Maxtrees where it is however often it is increased, so 100 takes
// its place.
int32_t getMaxTreesIncrement() { return treeOptions.autoInc ? treeOptions.autoInc : 100; }
bool isMaxTreesAdjustable() { return treeOptions.increase != 0; }
bool isMaxTreesAutoIncrease() { return treeOptions.increase == 2; }
void setMaxTreesLimitHit(bool hit) { maxTreesLimitHit = hit; }
bool isMaxTreesLimitHit() { return maxTreesLimitHit; }

// Checks a new value and asks before trees would be lost, but changes nothing itself; setMaxTrees
// applies it and asks no question. Returns 0 when the value may be applied.
int validateMaxTrees(int64_t value, int64_t minimum) {
  TreeBuffer *main = getTreeBuffer(nullptr);
  if (!main) return 0;
  if (value > kMaxMaxTrees)
    return printHooks.error(733, "'Maxtrees' may not exceed %u in this implementation.",
                            static_cast<uint32_t>(kMaxMaxTrees));
  if (value < minimum && treeOptions.increase == 1) {
    printHooks.print("You must specify a value for 'Maxtrees' greater than %d.\n", static_cast<int32_t>(minimum - 1));
    return 1;
  }
  if (value < 1) return printHooks.error(0, "'Maxtrees' must be at least 1.");
  // No tree is lost when the value is at least the count. Only smaller ones reach the filter test
  // and the question, where 150 trees and a value of 100 make a surplus of 50.
  if (value >= main->count) return 0;
  if (isTreeFilterActive()) return printHooks.error(784, "You cannot discard trees while a filter is in effect.");
  uint32_t surplus = main->count - static_cast<uint32_t>(value);
  return askYesNo(1, "Do you really want to discard %u %s?", surplus, surplus == 1 ? "tree" : "trees") ? 0 : 1;
}

int setMaxTrees(int32_t value) {
  DataSet *ds = getActiveDataSet();
  TreeBuffer *main = ds && ds->activeTaxonCount ? getTreeBuffer(ds) : nullptr;
  // The resizing rebuilds the hash in a new table for the new capacity (or fails, Maxtrees
  // unchanged); cutting the count then re-enters the trees kept in it, which needs no memory.
  if (main && resizeTreeBuffer(main, static_cast<uint32_t>(value) + 1) != 0) return 1;
  treeOptions.maxtrees = value;
  // The resizing keeps up to value + 1 trees because of the scratch slot. With 150 trees and a
  // value of 100 it leaves 101, and this drops the last one.
  if (main && main->count > static_cast<uint32_t>(value)) setBufferTreeCount(main, static_cast<uint32_t>(value));
  return 0;
}

void printMaxTreesChange(int32_t previous, int32_t autoIncrease) {
  if (treeOptions.maxtrees != previous)
    printHooks.print("\nMaxtrees reset to %u\n", static_cast<uint32_t>(treeOptions.maxtrees));
  else if (treeOptions.increase == 2)
    printHooks.print("\nMaxtrees will be automatically increased by %u when the limit is hit\n",
                     static_cast<uint32_t>(autoIncrease));
  else
    printHooks.print("\nMaxtrees remains %u\n", static_cast<uint32_t>(treeOptions.maxtrees));
}

// ---------------------------------------------------------------- storing and retrieving

namespace {

// The steps of storing one tree whose encoding write(slot) puts into a slot (0, or 1 when it
// cannot): the slot is scratch until the count grows, so a rejected tree leaves no trace.
template <typename Write>
int32_t addToBuffer(TreeBuffer *buffer, bool checkDuplicates, bool rooted, bool speciesTree, Write write) {
  // The result is the new tree's number, counted from 1, or a code that is not positive. Several
  // steps can rebuild the store or the hash, so the order of resizing, encoding, looking up and
  // linking matters.
  bool main = isMainBuffer(buffer);
  if (main && buffer->count == static_cast<uint32_t>(treeOptions.maxtrees) && maxTreesLimitHit)
    return kTreeBufferFull;
  // The capacity doubles, or goes to the largest 32-bit value where doubling would overflow. This
  // must come before the slot is fetched, because resizing can also change the hash.
  if (buffer->count >= buffer->capacity &&
      resizeTreeBuffer(buffer, buffer->capacity > UINT32_MAX / 2 ? UINT32_MAX : 2 * buffer->capacity) != 0)
    return kTreeNoMemory;
  void *slot = getChunkedVectorItem(buffer->topologies, buffer->count, 1);
  if (!slot || write(slot) != 0) return kTreeNoMemory;
  // The bucket is found once and serves both the look-up and the entry of a new tree.
  uint32_t bucket = checkDuplicates ? bucketOf(buffer, slot) : 0;
  if (checkDuplicates && buffer->count > 0) {
    // Callers read the number of the matching tree afterwards with getDuplicateTreeNumber; a
    // search without a match sets it back to 0.
    buffer->duplicateNumber = findInBucket(buffer, bucket, slot);
    if (buffer->duplicateNumber) return kTreeDuplicate;
  }
  // The policy comes after the duplicate check, so a tree that is already stored never brings up
  // the Maxtrees question or an increase.
  if (main && buffer->count >= static_cast<uint32_t>(treeOptions.maxtrees)) {
    int32_t policy = applyMaxTreesPolicy(buffer);
    if (policy <= 0) return policy;
    slot = getChunkedVectorItem(buffer->topologies, buffer->count, 1);  // the store may have been resized
    if (!slot || write(slot) != 0) return kTreeNoMemory;
    if (checkDuplicates) bucket = bucketOf(buffer, slot);  // the hash may have been rebuilt
  }
  uint32_t index = buffer->count++;
  buffer->rooted = rooted;
  buffer->speciesTrees = speciesTree;
  initialiseExtras(buffer, index);
  if (checkDuplicates) {
    // Index and number differ by one here: the count has already grown, so it is the new tree's
    // number, while index is its place in the stores.
    linkHashEntry(buffer->count, bucket, buffer->hash);
    growHashIfCrowded(buffer);
  } else {
    // This tree is missing from the hash, and later duplicate checks will not find it until the
    // hash is rebuilt.
    buffer->hashIncomplete = 1;
  }
  return static_cast<int32_t>(buffer->count);
}

} // namespace

// Storing leaves the tree with its children sorted and its internal nodes renumbered, and with its
// node lists marked invalid.
int32_t addTreeToBuffer(Tree *tree, TreeBuffer *buffer, bool checkDuplicates) {
  buffer = resolve(buffer);
  if (!buffer) return kTreeNoMemory;
  return addToBuffer(buffer, checkDuplicates, (tree->flags & kTreeRooted) != 0, (tree->flags & kTreeSpecies) != 0,
                     [&](void *slot) { return encodeInto(buffer, tree, slot); });
}

int32_t addEncodedTreeToBuffer(TreeBuffer *buffer, const void *encoding, bool rooted, bool speciesTree,
                               bool checkDuplicates, bool *written) {
  // written tells the caller whether the slot was filled at all, which a return code alone does
  // not: a buffer known to be full turns the tree away before its encoding is looked at.
  if (written) *written = false;
  buffer = resolve(buffer);
  if (!buffer) return kTreeNoMemory;
  // Header, node pairs and trailer: what encoding a tree writes, no more.
  const size_t bytes = encoding ? (2 * size_t(encodedPairs(buffer, encoding)) + 2) * buffer->idWidth : 0;
  return addToBuffer(buffer, checkDuplicates, rooted, speciesTree, [&](void *slot) {
    if (written) *written = true;
    // An encoding longer than the buffer's records would run into the next slot. It is refused,
    // and the caller gets kTreeNoMemory.
    if (!encoding || bytes > buffer->bytesPerTree) return 1;
    std::memcpy(slot, encoding, bytes);
    return 0;
  });
}

int encodeTreeForBuffer(const TreeBuffer *buffer, Tree *tree, void *out) { return encodeInto(buffer, tree, out); }

uint32_t loadTreeFromBuffer(TreeBuffer *buffer, uint32_t treeNumber, Tree *tree) {
  buffer = resolve(buffer);
  // Returns 0 for a number out of range or a tree with too few nodes for this buffer. Nothing in
  // the tree has been touched by then.
  if (!buffer || treeNumber < 1 || treeNumber > buffer->count || tree->capacity < buffer->ntax) return 0;
  const void *encoding = getEncodedTree(buffer, treeNumber - 1);
  tree->treeNumber = static_cast<int32_t>(treeNumber);
  resetTree(tree, buffer->ntax);
  tree->flags = 0;
  if (buffer->idWidth == 1)
    decodeTree(buffer, static_cast<const uint8_t *>(encoding), tree);
  else
    decodeTree(buffer, static_cast<const uint16_t *>(encoding), tree);
  exchangeBasalStateSets(tree);
  // Stored lengths of the main buffer count only while they are in use; other buffers' lengths are
  // read whenever they exist.
  if (buffer->branchLengths && (!isMainBuffer(buffer) || usesStoredBranchLengths())) {
    const auto *lengths = static_cast<const double *>(getChunkedVectorItem(buffer->branchLengths, treeNumber - 1, 0));
    if (lengths) {
      // Lengths are kept in preorder with the root holder first. The node values below have no
      // entry for the holder, so their index starts at 0 and not at 1.
      tree->root->length = lengths[0];
      uint32_t i = 1;
      for (TreeNode *p = tree->preorderHead; p; p = p->next) p->length = lengths[i++];
    }
  }
  if (buffer->nodeValues) {
    uint32_t i = 0;
    for (TreeNode *p = tree->preorderHead; p; p = p->next) p->support = buffer->nodeValues[i++];
  }
  tree->taxonNames = buffer->taxonNames;
  // This has to follow the decoding, which sets the flags as a whole and would wipe it out.
  if (buffer->speciesTrees) tree->flags |= kTreeSpecies;
  return buffer->ntax;
}

namespace {
// The links of one encoding, as decodeTree makes them on a tree's slots.
template <typename Id> void decodeLinks(const TreeBuffer *buffer, const Id *ids, StoredTreeLinks &links) {
  // Works on plain arrays with slots numbered as in decodeTree. For (1,2,(3,4)) with the first
  // taxon at the holder, holder is 1 and preorder is 6, 2, 5, 3, 4; firstChild[6] is 2,
  // nextSibling[2] is 5 and firstChild[5] is 3.
  const uint32_t flag = buffer->tipFlag, pairs = ids[0];
  const uint32_t slots = 2 * buffer->ntax + 1;
  links.ntax = buffer->ntax;
  links.firstChild.assign(slots, -1);
  links.nextSibling.assign(slots, -1);
  links.preorder.resize(pairs > 0 ? pairs - 1 : 0);
  links.holder = ids[1] == flag ? 0 : static_cast<int32_t>(ids[1]) + 1;
  links.rooted = links.holder == 0;
  int32_t *firstChild = links.firstChild.data(), *nextSibling = links.nextSibling.data();
  // Each node is written once, without a branch on its kind (a random tree's tips and
  // internal nodes alternate unpredictably): a tip's first child and a last child's next
  // sibling are written as the -1 they already hold.
  uint32_t previous = static_cast<uint32_t>(links.holder);
  // Starting with true makes the first node of the pass the holder's child, with no special case
  // in the loop.
  bool previousInternal = true;
  for (uint32_t i = 1; i < pairs; i++) {
    const Id first = ids[2 * i], second = ids[2 * i + 1];
    const int32_t node = static_cast<int32_t>(first & ~flag) + 1;
    firstChild[previous] = previousInternal ? node : -1;
    nextSibling[node] = (second & flag) ? -1 : static_cast<int32_t>(second) + 1;
    links.preorder[i - 1] = static_cast<uint32_t>(node);
    previous = static_cast<uint32_t>(node);
    previousInternal = (first & flag) == 0;
  }
}
} // namespace

// Reads a tree's shape without needing a Tree. The arrays in links are resized, not made anew, so
// passing the same object for many trees saves allocations.
bool readStoredTreeLinks(TreeBuffer *buffer, uint32_t treeNumber, StoredTreeLinks &links) {
  buffer = resolve(buffer);
  if (!buffer || treeNumber < 1 || treeNumber > buffer->count) return false;
  const void *encoding = getEncodedTree(buffer, treeNumber - 1);
  if (buffer->idWidth == 1)
    decodeLinks(buffer, static_cast<const uint8_t *>(encoding), links);
  else
    decodeLinks(buffer, static_cast<const uint16_t *>(encoding), links);
  return true;
}

// The index counts from 0, whereas tree numbers in the other functions count from 1.
void *getEncodedTree(const TreeBuffer *buffer, uint32_t index) {
  return getChunkedVectorItem(buffer->topologies, index, 0);
}

uint32_t getEncodedPairCount(const TreeBuffer *buffer, uint32_t index) {
  const void *encoding = getEncodedTree(buffer, index);
  return encoding ? encodedPairs(buffer, encoding) : 0;
}

// Sees only trees entered in the hash, so an incomplete hash can hide a duplicate. An encoding
// that lies in this buffer's own store does not match itself.
uint32_t findDuplicateEncoding(TreeBuffer *buffer, const void *encoding) {
  return findInBucket(buffer, bucketOf(buffer, encoding), encoding);
}

// Finds matches one at a time. The first call passes the tree and 0; later ones pass the last
// number found, and may pass a null tree to use the encoding still in the scratch slot. No tree
// may be added in between, since that overwrites the slot.
uint32_t findStoredTree(TreeBuffer *buffer, Tree *tree, uint32_t after) {
  if (!buffer || buffer->count == 0) return 0;
  void *slot = getChunkedVectorItem(buffer->topologies, buffer->count, 1);
  if (!slot || (tree && encodeInto(buffer, tree, slot) != 0)) return 0;
  uint32_t bytes = keyBytes(buffer, slot);
  uint32_t e = after ? getHashChainNextOf(buffer->hash, after)
                     : getHashBucketHead(buffer->hash, bucketOf(buffer, slot));
  for (; e; e = getHashChainNextOf(buffer->hash, e))
    if (std::memcmp(getEncodedTree(buffer, e - 1), slot, bytes) == 0) return e;
  return 0;
}

// The bucket is computed with the second buffer's table, as the one searched. The widths must
// agree, or equal trees would have different bytes.
uint32_t findDuplicateOfStored(const TreeBuffer *bufferA, uint32_t treeNumber, TreeBuffer *bufferB) {
  if (bufferA->idWidth != bufferB->idWidth || treeNumber < 1 || treeNumber > bufferA->count) return 0;
  return findDuplicateEncoding(bufferB, getEncodedTree(bufferA, treeNumber - 1));
}

// Encodes the tree in the main buffer's scratch slot and compares it with every stored tree in
// turn. Not using the hash means that trees stored without the duplicate check are found too. The
// set receives indexes from 0, not tree numbers.
uint32_t collectDuplicates(TreeBuffer *buffer, Tree *tree, Set *set) {
  TreeBuffer *main = getTreeBuffer(nullptr);
  if (!main || main->idWidth != buffer->idWidth) return 0;
  void *slot = getChunkedVectorItem(main->topologies, main->count, 1);
  if (!slot || encodeInto(main, tree, slot) != 0) return 0;
  uint32_t bytes = keyBytes(main, slot);
  uint32_t found = 0;
  for (uint32_t i = 0; i < buffer->count; i++) {
    const void *stored = getEncodedTree(buffer, i);
    if (stored != slot && std::memcmp(stored, slot, bytes) == 0) {
      addSetMember(set, i);
      found++;
    }
  }
  return found;
}

// Copies one record with its extras, without looking for duplicates or at Maxtrees. Both buffers
// must have the same taxon count and id width, because the record is copied byte for byte.
int appendStoredTree(const TreeBuffer *source, uint32_t treeNumber, TreeBuffer *destination) {
  if (source->idWidth != destination->idWidth || source->ntax != destination->ntax) return 1;
  if (destination->count >= destination->capacity && resizeTreeBuffer(destination, 2 * destination->capacity) != 0)
    return 1;
  void *slot = getChunkedVectorItem(destination->topologies, destination->count, 1);
  const void *encoding = getEncodedTree(source, treeNumber - 1);
  if (!slot || !encoding) return 1;
  std::memcpy(slot, encoding, destination->bytesPerTree);
  uint32_t index = destination->count;
  initialiseExtras(destination, index);
  // The count grows only after the extras have been copied, so a failure leaves the half-written
  // slot outside the buffer.
  if (copyTreeExtras(source, treeNumber - 1, destination, index) != 0) return 1;
  destination->count++;
  linkHashEntry(destination->count, bucketOf(destination, slot), destination->hash);
  growHashIfCrowded(destination);
  return 0;
}

int moveTrees(TreeBuffer *buffer, uint32_t fromNumber, uint32_t toNumber, uint32_t count, bool withExtras,
              bool rehash) {
  buffer = resolve(buffer);
  if (!buffer) return 1;
  auto moveOne = [&](uint32_t i) -> int {
    void *from = getEncodedTree(buffer, fromNumber - 1 + i);
    void *to = getChunkedVectorItem(buffer->topologies, toNumber - 1 + i, 1);
    if (!from || !to) return 1;
    if (from != to) std::memcpy(to, from, buffer->bytesPerTree);
    if (withExtras) return copyTreeExtras(buffer, fromNumber - 1 + i, buffer, toNumber - 1 + i);
    return 0;
  };
  // The order keeps overlapping ranges intact. Moving trees 5 to 7 up by one must take 7 to 8
  // first; going upwards, 5 would overwrite 6 before it was read.
  if (toNumber <= fromNumber) {
    for (uint32_t i = 0; i < count; i++)
      if (moveOne(i) != 0) return 1;
  } else {
    for (uint32_t i = count; i-- > 0;)
      if (moveOne(i) != 0) return 1;
  }
  // After a move without rehash the hash still describes the old places. A caller that makes
  // several moves or cuts the count next has to rebuild it before the next look-up.
  return rehash ? rehashTreeBuffer(buffer, false) : 0;
}

// Can only lower the count; a larger number leaves it as it is. The hash is rebuilt in either
// case, so passing the present count brings an outdated hash up to date.
uint32_t setBufferTreeCount(TreeBuffer *buffer, uint32_t count) {
  buffer = resolve(buffer);
  if (!buffer) return 0;
  if (count < buffer->count) {
    freeNamesFrom(buffer, count);
    buffer->count = count;
  }
  rehashTreeBuffer(buffer, false);
  return buffer->count;
}

void clearTreeBuffer(TreeBuffer *buffer) { setBufferTreeCount(buffer, 0); }

int rehashTreeBuffer(TreeBuffer *buffer, bool reallocate) {
  // If the new table cannot be made, the old one is cleared and filled again, so the hash stays
  // usable although 1 is returned.
  HashTable *table = reallocate ? newHashTable(kHashMinBuckets, hashEntriesFor(buffer), kHashJenkins, nullptr) : nullptr;
  // Without a new table the old one takes the trees again: it may hold trees dropped since.
  int rc = reallocate && !table ? 1 : 0;
  if (table) {
    freeHashTable(buffer->hash);
    buffer->hash = table;
  } else {
    clearHashTable(buffer->hash);
  }
  // A hash left without some trees stays marked incomplete, so that the readers that need
  // every tree in it rebuild it.
  if (buffer->count && reserveHashLinks(buffer->hash, buffer->count) != 0) {
    buffer->hashIncomplete = 1;
    return 1;
  }
  enterAllTrees(buffer);
  return rc;
}

int resizeTreeBuffer(TreeBuffer *buffer, uint32_t capacity) {
  // The new hash is made first, so that running out of memory leaves the buffer as it was.
  const uint32_t kept = std::min(buffer->count, capacity);
  HashTable *table = newHashTable(kHashMinBuckets, hashEntriesFor(kept, capacity), kHashJenkins, nullptr);
  // Reserving the links here means that entering the trees at the end needs no more memory and
  // cannot fail halfway.
  if (!table || (kept && reserveHashLinks(table, kept) != 0)) {
    freeHashTable(table);
    return 1;
  }
  const bool dropsTrees = capacity < buffer->count;
  if (dropsTrees) {
    // Names are freed while the count still covers the dropped trees, because freeNamesFrom uses
    // it to find the end.
    freeNamesFrom(buffer, capacity);
    buffer->count = capacity;
  }
  // For a larger capacity only the figure and the hash change here; the stores are left as they
  // are. A smaller one cuts them, but never below one item.
  if (capacity < buffer->capacity) {
    resizeChunkedVector(buffer->topologies, std::max(capacity, 1u), 0);
    for (ChunkedVector *store : {buffer->branchLengths, buffer->weights, buffer->scores, buffer->nameNumbers})
      if (store) resizeChunkedVector(store, std::max(capacity, 1u), 0);
    if (buffer->explicitNames) resizeChunkedVector(buffer->explicitNames, std::max(capacity, 1u), 1);
    // The remembered lists and the filter name trees by number: they go stale only when
    // trees are dropped (a capacity made with room to spare is often cut with every tree kept).
    if (dropsTrees && isMainBuffer(buffer)) {
      resetTreeLists();
      freeTreeFilter();
    }
  }
  buffer->capacity = capacity;
  freeHashTable(buffer->hash);
  buffer->hash = table;
  enterAllTrees(buffer);
  return 0;
}

// Writes to the current output file. The result reflects the state of the writer, so a failed
// write shows up here as 1, just as a number out of range does.
int writeEncodedTree(TreeBuffer *buffer, const DataSet *dataSet, uint32_t treeNumber, bool numbersForNames) {
  buffer = resolve(buffer);
  if (!buffer || treeNumber < 1 || treeNumber > buffer->count) return 1;
  if (!dataSet) dataSet = getActiveDataSet();
  const void *encoding = getEncodedTree(buffer, treeNumber - 1);
  if (buffer->idWidth == 1)
    writeTree(buffer, dataSet, static_cast<const uint8_t *>(encoding), numbersForNames);
  else
    writeTree(buffer, dataSet, static_cast<const uint16_t *>(encoding), numbersForNames);
  return outputFileWriterFailed() ? 1 : 0;
}

// ---------------------------------------------------------------- the maxtrees option

// Runs after `set maxtrees=`: a value that cannot be applied is taken back and fails the
// command.
int onMaxtreesOptionSet(OptionDescriptor *option) {
  int32_t previous = option->saved.integer;
  if (!getTreeBuffer(nullptr) || treeOptions.maxtrees == previous) return 0;
  int32_t value = treeOptions.maxtrees;
  // The option already holds the new value when this runs. The old one is put back first, so that
  // the checks and the resizing start from the Maxtrees the buffer was made for.
  treeOptions.maxtrees = previous;
  int rc = 0;
  // A minimum of 0 lets the command lower Maxtrees. If trees would be lost the user is asked, and
  // a refusal fails the command just as a lack of memory does.
  if (validateMaxTrees(value, 0) != 0 || setMaxTrees(value) != 0) {
    treeOptions.maxtrees = previous;
    rc = 1;
  } else {
    printMaxTreesChange(previous, getMaxTreesIncrement());
  }
  requestBlankLine();
  return rc;
}
