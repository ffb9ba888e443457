// The per-tree stores beside the topologies, compact tree names (a stem and numbers, with
// explicit names only where needed), the tree-source word and saved flag, requireTrees,
// resetTrees and the clearTrees command.
#include "trees/trees_in_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/chunked_vector.h"
#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_commands.h"
#include "trees/tree_filter.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"

namespace {

// Longer names are still accepted: setTreeName stores such a name whole and explicit, and
// getTreeName cuts it to this many characters when it is read.
constexpr uint32_t kMaxNameLength = 127;

// The low six bits hold the source code that getTreeSource returns; the bits above them are left
// for flags added with addTreeSourceFlags. Setting a new source overwrites the whole word, flags
// included.
int treeSourceWord = kSourceUserDefined;
bool treesSaved = true;
// Kept apart from whether a store exists: lengths may be stored but not in use.
// freeStoredBranchLengths clears it only for the main buffer, and pruning carries lengths over
// only when it is set.
bool storedBranchLengthsInUse = false;
Tree *distanceMethodTree = nullptr;  // freed when the trees in memory are emptied

// A null buffer means the current one throughout this interface, and the result can still be null.
// The const is cast away so that getters and setters can share this helper.
TreeBuffer *resolve(const TreeBuffer *buffer) {
  return const_cast<TreeBuffer *>(buffer ? buffer : getCurrentTreeBuffer());
}

// With a null store this gives null even when grow is set, so the store has to be made first.
// Readers pass grow as false and fall back to a default value when no item comes back.
template <typename T> T *itemOf(ChunkedVector *store, uint32_t index, bool grow) {
  return store ? static_cast<T *>(getChunkedVectorItem(store, index, grow ? 1 : 0)) : nullptr;
}

// A store of per-tree values made for the trees present, each holding value.
template <typename T> ChunkedVector *newFilledStore(const TreeBuffer *buffer, uint32_t count, T value) {
  // If an item cannot be made, the partly filled store is freed, so callers get either a complete
  // store or none.
  ChunkedVector *store = newChunkedVector(sizeof(T), 0, 1, 0);
  if (!store) return nullptr;
  for (uint32_t i = 0; i < count; i++) {
    T *item = itemOf<T>(store, i, true);
    if (!item) return freeChunkedVector(store, 0);
    *item = value;
  }
  (void)buffer;
  return store;
}

// Covers the trees already counted and also a tree whose data is set before it is counted: with
// count 3 and index 5 the store gets 6 items.
uint32_t storedSlots(const TreeBuffer *buffer, uint32_t index) { return std::max(buffer->count, index + 1); }

// Trees present before the first weight was given must read as weight 1, so a new store is filled
// with 1.0 rather than left to its initial contents.
int ensureWeightStore(TreeBuffer *buffer, uint32_t index) {
  if (buffer->weights) return 0;
  buffer->weights = newFilledStore<double>(buffer, storedSlots(buffer, index), 1.0);
  return buffer->weights ? 0 : 1;
}

// The value -1 marks a tree without a number. With implied set, each slot instead gets the number
// that getTreeName would have worked out from its place, so creating the store changes no name:
// with nameBase 1, index 2 gets 3.
int ensureNameNumberStore(TreeBuffer *buffer, uint32_t index, bool implied) {
  if (buffer->nameNumbers) return 0;
  uint32_t n = storedSlots(buffer, index);
  buffer->nameNumbers = newFilledStore<int32_t>(buffer, n, -1);
  if (!buffer->nameNumbers) return 1;
  if (implied)
    for (uint32_t i = 0; i < n; i++) *itemOf<int32_t>(buffer->nameNumbers, i, false) = static_cast<int32_t>(i) + buffer->nameBase;
  return 0;
}

int ensureExplicitNameStore(TreeBuffer *buffer) {
  if (buffer->explicitNames) return 0;
  buffer->explicitNames = newChunkedVector(sizeof(char *), 0, 1, 0);
  return buffer->explicitNames ? 0 : 1;
}

char **explicitSlot(const TreeBuffer *buffer, uint32_t index, bool grow) {
  return itemOf<char *>(buffer->explicitNames, index, grow);
}

const char *commandName() {
  const char *name = currentCommandName();
  return name ? name : "(unknown)";
}

} // namespace

// ---------------------------------------------------------------- scores and weights

double getTreeScore(const TreeBuffer *buffer, uint32_t index) {
  TreeBuffer *b = resolve(buffer);
  const double *score = b ? itemOf<double>(b->scores, index, false) : nullptr;
  return score ? *score : kMissingTreeScore;
}

// Scores have no store made on demand. Until swapScoreStore has installed one this returns 1 and
// keeps nothing.
int setTreeScore(TreeBuffer *buffer, uint32_t index, double score) {
  TreeBuffer *b = resolve(buffer);
  double *slot = b ? itemOf<double>(b->scores, index, true) : nullptr;
  if (!slot) return 1;
  *slot = score;
  return 0;
}

bool hasTreeScores(const TreeBuffer *buffer) {
  const TreeBuffer *b = resolve(buffer);
  return b && b->scores;
}

// The caller owns whatever comes back: the previous store, which may be null, or its own store
// again when there is no buffer to take it.
ChunkedVector *swapScoreStore(TreeBuffer *buffer, ChunkedVector *store) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return store;
  ChunkedVector *previous = b->scores;
  b->scores = store;
  return previous;
}

void freeTreeScores(TreeBuffer *buffer) {
  if (TreeBuffer *b = resolve(buffer)) b->scores = freeChunkedVector(b->scores, 0);
}

double getTreeWeight(const TreeBuffer *buffer, uint32_t index) {
  TreeBuffer *b = resolve(buffer);
  const double *weight = b ? itemOf<double>(b->weights, index, false) : nullptr;
  return weight ? *weight : 1.0;
}

int setTreeWeight(TreeBuffer *buffer, uint32_t index, double weight) {
  TreeBuffer *b = resolve(buffer);
  if (!b || ensureWeightStore(b, index) != 0) return 1;
  double *slot = itemOf<double>(b->weights, index, true);
  if (!slot) return 1;
  *slot = weight;
  if (weight != 1.0) b->nonUnitWeights = 1;
  return 0;
}

double addToTreeWeight(TreeBuffer *buffer, uint32_t index, double amount) {
  TreeBuffer *b = resolve(buffer);
  if (!b || ensureWeightStore(b, index) != 0) return 1.0;
  double *slot = itemOf<double>(b->weights, index, true);
  if (!slot) return 1.0;
  *slot += amount;
  if (*slot != 1.0) b->nonUnitWeights = 1;
  return *slot;
}

bool hasTreeWeights(const TreeBuffer *buffer) {
  const TreeBuffer *b = resolve(buffer);
  return b && b->weights;
}

// The flag says a weight other than 1 was given; the weights may have been set back since.
bool hasNonUnitWeights(const TreeBuffer *buffer) {
  const TreeBuffer *b = resolve(buffer);
  if (!b || !b->weights || !b->nonUnitWeights) return false;
  for (uint32_t i = 0; i < b->count; i++)
    if (getTreeWeight(b, i) != 1.0) return true;
  return false;
}

void freeTreeWeights(TreeBuffer *buffer) {
  // The flag goes with the store, so weights given later start again from the all-ones state.
  if (TreeBuffer *b = resolve(buffer)) {
    b->weights = freeChunkedVector(b->weights, 0);
    b->nonUnitWeights = 0;
  }
}

// ---------------------------------------------------------------- branch lengths and node values

int createBranchLengthStore(TreeBuffer *buffer) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return 1;
  // The decimals go back to 0 even when the store already exists and keeps its records, so a
  // caller that wants to keep them has to set them after this call.
  b->branchLengthDecimals = 0;
  if (b->branchLengths) return 0;
  const uint64_t recordBytes = sizeof(double) * b->slotsPerTree;
  b->branchLengths = newChunkedVector(recordBytes, 0, treeStoreChunkKB(recordBytes, 32), 0);
  return b->branchLengths ? 0 : 1;
}

namespace {

// The record of tree index in the branch-length store, made when asked; null on failure (a
// store made for it is freed again).
double *branchLengthRecord(TreeBuffer *b, uint32_t index, bool allocateStore) {
  if (!b->branchLengths) {
    if (!allocateStore || createBranchLengthStore(b) != 0) return nullptr;
  }
  auto *record = itemOf<double>(b->branchLengths, index, true);
  if (!record && allocateStore) freeStoredBranchLengths(b);
  return record;
}

// Keeps the largest number of decimals seen over all the trees stored. The test for a positive
// value comes before the cast, as a negative number would turn into a huge unsigned one.
void raiseBranchLengthDecimals(TreeBuffer *b, int decimals) {
  if (decimals > 0 && static_cast<uint32_t>(decimals) > b->branchLengthDecimals)
    b->branchLengthDecimals = static_cast<uint32_t>(decimals);
}

} // namespace

int storeBranchLengths(TreeBuffer *buffer, Tree *tree, uint32_t index, bool allocateStore, int decimals) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return 1;
  // The loop below follows the next links, so the preorder list must match the current shape of
  // the tree before they are read.
  buildTraversal(tree, 0);
  double *record = branchLengthRecord(b, index, allocateStore);
  if (!record) return 1;
  // A record holds the root's length first, then the other nodes in preorder. For a root with tips
  // A and B that is root, A, B. Lengths are found by position alone, so they belong only to a tree
  // walked in this same order. The walk stops at slotsPerTree, the size of a record.
  uint32_t i = 0;
  record[i++] = tree->root->length;
  for (TreeNode *p = tree->preorderHead; p && i < b->slotsPerTree; p = p->next)
    if (p != tree->root) record[i++] = p->length;
  raiseBranchLengthDecimals(b, decimals);
  return 0;
}

int storeBranchLengthRecord(TreeBuffer *buffer, uint32_t index, const double *lengths, uint32_t count,
                            bool allocateStore, int decimals) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return 1;
  double *record = branchLengthRecord(b, index, allocateStore);
  if (!record) return 1;
  // The lengths must already be in the record order of storeBranchLengths. Extra values are cut
  // off at the record size; with fewer values, the rest of the record is not written.
  std::copy(lengths, lengths + std::min(count, b->slotsPerTree), record);
  raiseBranchLengthDecimals(b, decimals);
  return 0;
}

void freeStoredBranchLengths(TreeBuffer *buffer) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return;
  b->branchLengths = freeChunkedVector(b->branchLengths, 0);
  b->branchLengthDecimals = 0;
  // Freeing the lengths of a scratch buffer must not switch off the use of lengths for the trees
  // in memory, hence the test for the main buffer.
  if (isMainBuffer(b)) storedBranchLengthsInUse = false;
}

bool hasStoredBranchLengths(const TreeBuffer *buffer) {
  const TreeBuffer *b = resolve(buffer);
  return b && b->branchLengths;
}

uint32_t getBranchLengthDecimals(const TreeBuffer *buffer) {
  const TreeBuffer *b = resolve(buffer);
  return b ? b->branchLengthDecimals : 0;
}

void setBranchLengthDecimals(TreeBuffer *buffer, uint32_t decimals) {
  if (TreeBuffer *b = resolve(buffer)) b->branchLengthDecimals = decimals;
}

int64_t noteBranchLengthMemory(const TreeBuffer *buffer, int64_t thresholdMB) {
  const TreeBuffer *b = resolve(buffer);
  if (!b || !b->branchLengths) return 0;
  // The product is formed in 64 bits, as slots times trees can pass the 32-bit range. With 200
  // slots and 100000 trees it is 160000000 bytes, which is reported as 152 MB after rounding down.
  int64_t mb = static_cast<int64_t>(uint64_t(b->slotsPerTree) * b->count * sizeof(double) / (1024 * 1024));
  if (mb >= thresholdMB)
    printHooks.print("\nNote: \bStorage of branch-lengths for input trees requires approximately %ld MB of memory.  "
                     "If you don't intend to use these branch lengths, you can save some memory by requesting "
                     "\"Set storeBrlens=no;\" prior to processing the Trees block, or using \"storeBrlens=no\" in a "
                     "GetTrees command.\n",
                     static_cast<long>(mb));
  return mb;
}

// The buffer has one array of values, not one per tree, so a second call overwrites the first.
// Values are in preorder starting after the root, whose support is not stored; the positions are
// thus one lower than in a branch-length record.
int storeNodeValues(TreeBuffer *buffer, Tree *tree) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return 1;
  buildTraversal(tree, 0);
  if (!b->nodeValues) b->nodeValues = static_cast<float *>(allocateArray(sizeof(float), b->slotsPerTree));
  if (!b->nodeValues) return 1;
  uint32_t i = 0;
  for (TreeNode *p = tree->root->firstChild; p && i < b->slotsPerTree; p = p->next) b->nodeValues[i++] = p->support;
  return 0;
}

void freeNodeValues(TreeBuffer *buffer) {
  if (TreeBuffer *b = resolve(buffer)) b->nodeValues = static_cast<float *>(freeMemory(b->nodeValues));
}

bool hasNodeValues(const TreeBuffer *buffer) {
  const TreeBuffer *b = resolve(buffer);
  return b && b->nodeValues;
}

// ---------------------------------------------------------------- tree names

int64_t splitNameStem(const char *name, std::string *stem) {
  size_t length = std::strlen(name);
  if (length > kMaxNameLength) {
    stem->clear();
    return -1;
  }
  size_t end = length;
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') end--;
  stem->assign(name, end);
  if (end == length) return -1;
  int64_t value = 0;
  // The loop stops as soon as the value passes INT32_MAX, so a long run of digits cannot overflow
  // the 64-bit value. Such a number counts as none, although the stem has already lost its digits.
  for (size_t i = end; i < length && value <= INT32_MAX; i++) value = value * 10 + (name[i] - '0');
  return value > INT32_MAX ? -1 : value;
}

// A number is kept in place of its digits only when the digits are the number's own text:
// "Tree_007" must keep its zeros, so it is stored whole.
int setTreeName(TreeBuffer *buffer, const char *name, uint32_t index) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return 1;
  std::string stem;
  int64_t number = splitNameStem(name, &stem);
  if (number >= 0 && std::to_string(number).size() != std::strlen(name) - stem.size()) number = -1;
  // The first name given sets the pattern for the rest. If it is "tree_5" and no stem was set
  // before, the stem becomes "tree_" and nameBase 5, whatever the index. A stem set earlier is
  // kept together with its base.
  if (!b->namesPresent) {
    if (number >= 0) {
      if (ensureNameNumberStore(b, index, false) != 0) return 1;
      if (!b->nameStem[0]) {
        copyStringBounded(b->nameStem, stem.c_str(), sizeof b->nameStem);
        b->nameBase = static_cast<int32_t>(number);
      }
    }
    b->namesPresent = 1;
  }
  // The old number is wiped first, so that a name stored explicitly below does not leave a stale
  // number behind it.
  if (b->nameNumbers) {
    int32_t *slot = itemOf<int32_t>(b->nameNumbers, index, true);
    if (!slot) return 1;
    *slot = -1;
  }
  // Without a number store the name is left to the numbering only when it follows it; any
  // other number would be lost (read back as the tree's place), so such a name is explicit.
  if (number >= 0 && stem == b->nameStem && (b->nameNumbers || number == int64_t(index) + b->nameBase)) {
    // Here the name can be rebuilt from the stem and a number. With nameBase 5, index 2 is
    // expected to carry 7; a 9 there marks the numbers as irregular, which makes
    // dropRedundantNameStores keep the store.
    if (b->nameNumbers) {
      *itemOf<int32_t>(b->nameNumbers, index, false) = static_cast<int32_t>(number);
      if (number != int64_t(index) + b->nameBase) b->nameNumbersIrregular = 1;
    }
    // getTreeName looks at the explicit name first, so an old one left in this slot would hide the
    // number just stored.
    if (char **slot = explicitSlot(b, index, false)) *slot = static_cast<char *>(freeMemory(*slot));
    return 0;
  }
  if (ensureExplicitNameStore(b) != 0) return 1;
  char **slot = explicitSlot(b, index, true);
  // The copy is made before the old text is freed, so name may point at the very text being
  // replaced, and when memory runs out the old explicit name stays in place.
  char *copy = duplicateText(name);
  if (!slot || !copy) {
    freeMemory(copy);
    return 1;
  }
  freeMemory(*slot);
  *slot = copy;
  b->explicitNamesPresent = 1;
  return 0;
}

// Tree numbers start at 1 and slots at 0. The text belongs to the buffer and lasts only until that
// name is replaced, moved or cleared; null means the name follows the numbering.
const char *getExplicitTreeName(const TreeBuffer *buffer, uint32_t treeNumber) {
  const TreeBuffer *b = resolve(buffer);
  if (!b || treeNumber < 1) return nullptr;
  char **slot = explicitSlot(b, treeNumber - 1, false);
  return slot ? *slot : nullptr;
}

// An explicit name wins; otherwise the name is the stem followed by a number, taken from the
// number store if there is one and else from the tree's place. With stem "tree_" and nameBase 5,
// tree 3 is "tree_7". A stored -1 gives the bare stem.
std::string getTreeName(const TreeBuffer *buffer, uint32_t treeNumber) {
  const TreeBuffer *b = resolve(buffer);
  if (!b) return {};
  if (const char *name = getExplicitTreeName(b, treeNumber)) return std::string(name).substr(0, kMaxNameLength);
  std::string name = b->nameStem;
  int64_t number;
  if (b->nameNumbers) {
    const int32_t *stored = itemOf<int32_t>(b->nameNumbers, treeNumber - 1, false);
    number = stored ? *stored : -1;
  } else {
    number = int64_t(treeNumber) + b->nameBase - 1;
  }
  if (number >= 0 && b->nameBase >= 0) name += std::to_string(number);
  return name.substr(0, kMaxNameLength);
}

int materializeTreeNames(TreeBuffer *buffer) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return 1;
  if (!b->explicitNames) {
    if (ensureExplicitNameStore(b) != 0) return 1;
    b->namesPresent = 1;
    // Without this the names built below would count from 0: with base 0, tree 1 would get the
    // number 0. It has to come before the loop, which reads the base through getTreeName.
    if (b->nameBase == 0) b->nameBase = 1;
  }
  for (uint32_t n = 1; n <= b->count; n++) {
    // Names already explicit stay as they are. The slots filled below are therefore empty ones,
    // with no old text to free.
    if (getExplicitTreeName(b, n)) continue;
    std::string name = getTreeName(b, n);
    char **slot = explicitSlot(b, n - 1, true);
    char *copy = duplicateText(name.c_str());
    if (!slot || !copy) {
      freeMemory(copy);
      return 1;
    }
    *slot = copy;
  }
  b->explicitNamesPresent = 1;
  return 0;
}

void dropRedundantNameStores(TreeBuffer *buffer) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return;
  // Meant for when the names are complete. Without irregular entries the stored numbers equal
  // index plus nameBase, which getTreeName works out by itself, so the store can go without
  // changing those names.
  if (!b->explicitNamesPresent) b->explicitNames = freeChunkedVector(b->explicitNames, 1);
  if (!b->nameNumbersIrregular) b->nameNumbers = freeChunkedVector(b->nameNumbers, 0);
}

void clearTreeNames(TreeBuffer *buffer) {
  TreeBuffer *b = resolve(buffer);
  if (!b) return;
  b->explicitNames = freeChunkedVector(b->explicitNames, 1);
  b->nameNumbers = freeChunkedVector(b->nameNumbers, 0);
  // The empty stem and the cleared namesPresent flag together let the next setTreeName choose a
  // new stem and base.
  b->nameStem[0] = '\0';
  b->namesPresent = 0;
  b->explicitNamesPresent = 0;
  b->nameNumbersIrregular = 0;
  b->nameBase = 0;
}

// Here numbers holds indices counted from 0, unlike the tree numbers used elsewhere, hence the
// added 1. Only explicit names are measured, so trees named by stem and number add nothing; count
// is ignored when numbers is null.
uint32_t maxTreeNameLength(const TreeBuffer *buffer, const uint32_t *numbers, uint32_t count) {
  const TreeBuffer *b = resolve(buffer);
  if (!b || !b->explicitNames) return 0;
  uint32_t longest = 0;
  uint32_t n = numbers ? count : b->count;
  for (uint32_t i = 0; i < n; i++) {
    const char *name = getExplicitTreeName(b, (numbers ? numbers[i] : i) + 1);
    if (name) longest = std::max(longest, static_cast<uint32_t>(std::strlen(name)));
  }
  return longest;
}

void setNameStem(TreeBuffer *buffer, const char *stem, bool onlyIfEmpty) {
  TreeBuffer *b = resolve(buffer);
  if (!b || (onlyIfEmpty && b->nameStem[0])) return;
  copyStringBounded(b->nameStem, stem, sizeof b->nameStem);
}

bool hasTreeNames(const TreeBuffer *buffer) {
  const TreeBuffer *b = resolve(buffer);
  return b && b->namesPresent;
}

char *formatTreeNumberAndName(uint32_t number, int width, char *text, size_t size) {
  TreeBuffer *b = getTreeBuffer(nullptr);
  if (!b) b = getCurrentTreeBuffer();
  std::string name;
  if (b && hasTreeNames(b)) name = getTreeName(b, number);
  // The name is left out when it would only repeat the number, as for tree 3 named "3".
  if (!name.empty() && name != std::to_string(number)) {
    if (width > 0)
      std::snprintf(text, size, "%*u ('\"%s\")", width, number, name.c_str());
    else
      std::snprintf(text, size, "%u (\"%s\")", number, name.c_str());
  } else if (width > 0) {
    std::snprintf(text, size, "%*u", width, number);
  } else {
    std::snprintf(text, size, "%u", number);
  }
  return text;
}

void printTreeNumberAndName(uint32_t number) {
  // Enough for the longest name, a ten-digit number, the brackets and quotes and the final null.
  char text[kMaxNameLength + 32];
  printHooks.print("%s", formatTreeNumberAndName(number, 0, text, sizeof text));
}

// ---------------------------------------------------------------- bookkeeping

void setTreeSource(int code) { treeSourceWord = code; }
void addTreeSourceFlags(int bits) { treeSourceWord |= bits; }
int getTreeSource() { return treeSourceWord & 0x3F; }
bool hasTreeSourceFlag(int bits) { return (treeSourceWord & bits) != 0; }
void setTreesSaved(bool saved) { treesSaved = saved; }
bool areTreesSaved() { return treesSaved; }
bool usesStoredBranchLengths() { return storedBranchLengthsInUse; }
void setUsesStoredBranchLengths(bool on) { storedBranchLengthsInUse = on; }

void keepDistanceMethodTree(const Tree *tree) {
  // The tree passed in must not be the one already kept, which is freed here before anything is
  // copied. If no new tree can be made, none is kept and getDistanceMethodTree returns null.
  if (distanceMethodTree) freeTree(distanceMethodTree, true);
  distanceMethodTree = newTree(tree->capacity, tree->displayTaxa - tree->capacity, false);
  if (!distanceMethodTree) return;
  copyTree(tree, distanceMethodTree);
  distanceMethodTree->taxonNames = nullptr;  // the names stay with the trees in memory
}

const Tree *getDistanceMethodTree() { return distanceMethodTree; }

// Returns 0 when at least one tree is present and not hidden by the filter. Otherwise it either
// raises an error and returns that result, or skips the rest of the command with a notice and
// returns -1, or 1 when the skipping fails. Callers must tell the negative result from a real
// failure.
int requireTrees(bool asError, int messageNumber, const char *text) {
  uint32_t count = getTreeCount(nullptr);
  if (count > 0 && countUnhiddenTrees(count) > 0) return 0;
  bool hidden = count > 0;
  const char *defaultText = hidden ? "All trees are currently hidden by filter." : "There are no trees in memory.";
  int number = messageNumber ? messageNumber : hidden ? 705 : 704;
  bool preset = areCommandArgumentsPreset();
  // Preset arguments lead to the error even when the caller asked for a notice, so skipToSemicolon
  // is not reached in that case.
  if (asError || preset) {
    if (messageNumber == 0 && !preset)
      return printHooks.error(number, "%s\tThe '%s' command requires the presence of at least one tree.", defaultText,
                              commandName());
    return printHooks.error(number, "%s", messageNumber && text ? text : defaultText);
  }
  printHooks.print("\n%s; '%s' command ignored\n",
                   hidden ? "All trees are currently hidden by filter" : "No trees are currently in memory", commandName());
  return skipToSemicolon() == 0 ? -1 : 1;
}

namespace {
// Drops what was worked out from the trees and tells the listeners. The second event is announced
// only when no tree is carried over, so listeners can tell a full replacement from a cut to one
// tree.
void forgetDerivedState(int keepAgreementSets, bool replaced) {
  invalidateCachedTreeScore();
  freeTreeFilter();
  resetTreeLists();
  treesResetEvent().announce();
  if (replaced) treesReplacedEvent().announce();
  if (!keepAgreementSets) freeAgreementSets();
}

TreeBuffer *activeTreeBuffer() {
  DataSet *ds = getActiveDataSet();
  return ds ? ds->treeBuffer : nullptr;
}

// Whether emptying the trees keeps tree keepTreeNumber (as the only one).
bool keepsOneTree(const TreeBuffer *b, int keepTreeNumber) {
  // Zero, a negative number or one beyond the count keeps nothing, so emptyTreesInMemory then
  // clears the whole buffer. The cast is reached only for positive numbers.
  return b && keepTreeNumber > 0 && static_cast<uint32_t>(keepTreeNumber) <= b->count;
}
} // namespace

void forgetTreesDerivedState(int keepAgreementSets) { forgetDerivedState(keepAgreementSets, true); }

void emptyTreesInMemory(int keepTreeNumber) {
  if (distanceMethodTree) distanceMethodTree = freeTree(distanceMethodTree, true);
  if (TreeBuffer *b = activeTreeBuffer()) {
    if (keepsOneTree(b, keepTreeNumber)) {
      // The kept tree is moved to place 1 before the count is cut to 1; in the other order it
      // would lie beyond the count.
      if (keepTreeNumber != 1) moveTrees(b, static_cast<uint32_t>(keepTreeNumber), 1, 1, true, false);
      setBufferTreeCount(b, 1);
    } else {
      emptyTreeBuffer(b);
      // An empty buffer goes back to the taxon count it began with, so that the size and rooting
      // of the old trees do not bind the next ones.
      b->ntax = b->initialNtax;
      b->rooted = 0;
      treesSaved = false;
    }
  }
}

void resetTrees(int keepAgreementSets, int keepTreeNumber) {
  // This runs before the trees are emptied because keepsOneTree needs the old count, and listeners
  // are called while the old trees are still in the buffer.
  forgetDerivedState(keepAgreementSets, !keepsOneTree(activeTreeBuffer(), keepTreeNumber));
  emptyTreesInMemory(keepTreeNumber);
}

namespace {
uint32_t countKeptTaxa(const Tree *tree, const Set *deleted, const uint32_t *taxonMap) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < tree->ntax; i++) {
    const TreeNode *tip = &tree->tips[i];
    // A tip is in the tree if it has a parent or is itself the root, as in an unrooted tree hung
    // from a tip. Testing the parent alone would miss that one taxon.
    if ((tip->parent || tip == tree->root) && !isSetMember(deleted, taxonMap[i])) kept++;
  }
  return kept;
}

// Stores the pruned tree as tree n of the old buffer would be, in the new one: its lengths,
// weight and name with it, or its weight added to an identical tree kept (redundant counts
// it). 0, or 1 when memory runs out.
int storePrunedTree(Tree *tree, const TreeBuffer *old, uint32_t n, TreeBuffer *pruned, bool condense,
                    bool withLengths, uint32_t *redundant) {
  double weight = getTreeWeight(old, n - 1);
  int32_t number = addTreeToBuffer(tree, pruned, condense);
  if (number == kTreeDuplicate) {
    (*redundant)++;
    // The weights add up on the tree already kept. Even when the old buffer has no weights, two
    // equal trees each count 1 and leave one tree of weight 2, for which setTreeWeight makes the
    // store.
    uint32_t same = getDuplicateTreeNumber(pruned) - 1;
    return setTreeWeight(pruned, same, getTreeWeight(pruned, same) + weight);
  }
  // Any other negative result means that the tree could not be stored; a valid number starts at 1
  // and becomes an index below.
  if (number < 0) return 1;
  uint32_t index = static_cast<uint32_t>(number) - 1;
  // The support values of a consensus tree stay with the groups left.
  if (old->nodeValues && index == 0 && storeNodeValues(pruned, tree) != 0) return 1;
  if (old->weights && setTreeWeight(pruned, index, weight) != 0) return 1;
  if (withLengths && storeBranchLengths(pruned, tree, index, true, 0) != 0) return 1;
  if (hasTreeNames(old) && setTreeName(pruned, getTreeName(old, n).c_str(), index) != 0) return 1;
  return 0;
}

void reportPruning(uint32_t newlyDeleted, uint32_t dropped, uint32_t redundant, uint32_t remaining, bool condense) {
  requestBlankLine();
  if (dropped > 0)
    printHooks.print("%d %s deleted due to having too few remaining taxa.\n", static_cast<int>(dropped),
                     dropped == 1 ? "tree" : "trees");
  if (remaining == 0) {
    printHooks.print("No trees remain.\n");
    return;
  }
  printHooks.print("%d %s pruned from all%s trees in memory.\n", static_cast<int>(newlyDeleted),
                   newlyDeleted == 1 ? "taxon" : "taxa", dropped > 0 ? " other" : "");
  if (condense)
    printHooks.print("%u %s discarded due to redundancy after pruning taxa.\n", redundant,
                     redundant == 1 ? "tree" : "trees");
}
} // namespace

// Builds a second buffer with the pruned trees and swaps it in only at the end, so running out of
// memory leaves the data set's trees as they were. Returns 0 when done or when there is nothing to
// prune, 1 when memory runs out, and the error's result for unsuitable trees.
int pruneTreesInMemory(DataSet *dataSet, const Set *deleted, bool condense) {
  TreeBuffer *old = dataSet ? dataSet->treeBuffer : nullptr;
  if (!old || old->count == 0 || !dataSet->taxa) return 0;
  const std::vector<uint32_t> &activeToTaxon = dataSet->taxa->activeToTaxon;
  // The work below takes tip i to stand for taxon activeToTaxon[i]. That holds only if the trees
  // have exactly the active taxa as tips, and the map must reach all of them.
  if (old->speciesTrees || old->ntax != dataSet->activeTaxonCount || activeToTaxon.size() < old->ntax)
    return printHooks.error(0, "Deleted taxa cannot be pruned from trees whose tips are not the active taxa "
                               "(species trees); use the 'clearTrees' option instead.");
  const uint32_t *taxonMap = activeToTaxon.data();
  uint32_t newlyDeleted = 0;
  for (uint32_t i = 0; i < old->ntax; i++)
    if (isSetMember(deleted, taxonMap[i])) newlyDeleted++;
  if (newlyDeleted == 0) return 0;
  uint32_t ntax = old->ntax - newlyDeleted;
  bool withLengths = old->branchLengths && usesStoredBranchLengths();
  // The work tree needs room for the old number of taxa, as each tree is loaded whole before it is
  // pruned.
  Tree *tree = newTree(old->ntax, 0, false);
  TreeBuffer *pruned = tree ? newTreeBuffer(ntax, old->capacity, old->taxonNames, old->weights != nullptr, false,
                                            false)
                            : nullptr;
  // The null test must come first: createBranchLengthStore would take a null buffer to mean the
  // current one.
  int rc = !pruned || (withLengths && createBranchLengthStore(pruned) != 0);
  showStatusText("Pruning taxa from trees...");
  uint32_t dropped = 0, redundant = 0;
  for (uint32_t n = 1; rc == 0 && n <= old->count; n++) {
    loadTreeFromBuffer(old, n, tree);
    bool rooted = (tree->flags & kTreeRooted) != 0;
    // A rooted tree needs two tips and an unrooted one three. If two tips of an unrooted
    // four-taxon tree are deleted, the tree is dropped, while a rooted one would be kept.
    if (countKeptTaxa(tree, deleted, taxonMap) < (rooted ? 2u : 3u)) {
      dropped++;
      continue;
    }
    // The tips are renumbered because the new buffer is made for the smaller taxon count.
    pruneDeletedTaxa(tree, deleted, taxonMap, true);
    tree->ntax = ntax;
    // A marked node that went with the pruned taxa marks nothing.
    if (TreeNode *marked = tree->markedNode; marked && !marked->parent && marked != tree->root)
      tree->markedNode = nullptr;
    rc = storePrunedTree(tree, old, n, pruned, condense, withLengths, &redundant);
  }
  clearStatusText();
  freeTree(tree, true);
  if (rc != 0) {
    freeTreeBuffer(pruned);
    reportAllocationFailure();
    return 1;
  }
  pruned->rooted = old->rooted;
  // Trees without names of their own still get one from the stem and base. For named trees
  // setTreeName has already set both while the trees were stored.
  if (!hasTreeNames(old)) {
    setNameStem(pruned, old->nameStem, false);
    pruned->nameBase = old->nameBase;
  }
  // The lengths were stored with 0 decimals in storePrunedTree, so the old precision has to be
  // handed over here, while the old buffer is still in place.
  if (withLengths) setBranchLengthDecimals(pruned, getBranchLengthDecimals(old));
  // From here on the data set holds the new buffer, so there is no failure path after this line
  // that could free it.
  replaceDataSetTreeBuffer(dataSet, pruned);
  if (pruned->count == 0) setUsesStoredBranchLengths(false);
  // Pruned trees are other trees than those written to a file.
  setTreesSaved(false);
  // The trees' numbers changed when some were dropped or merged.
  invalidateCachedTreeScore();
  resetTreeLists(dropped + redundant > 0);
  treesResetEvent().announce();
  reportPruning(newlyDeleted, dropped, redundant, pruned->count, condense);
  return 0;
}

TreesInMemorySnapshot::~TreesInMemorySnapshot() { freeTreeBuffer(buffer_); }

int TreesInMemorySnapshot::take() {
  // An earlier snapshot is given up first. With no trees in memory the buffer stays null and 0 is
  // returned; restore then does nothing, so trees loaded later are not removed by it.
  buffer_ = freeTreeBuffer(buffer_);
  dataSet_ = getActiveDataSet();
  TreeBuffer *main = dataSet_ ? dataSet_->treeBuffer : nullptr;
  if (!main || main->count == 0) return 0;
  buffer_ = cloneTreeBuffer(main);
  if (!buffer_) return 1;
  sourceWord_ = treeSourceWord;
  saved_ = treesSaved;
  usesStoredLengths_ = storedBranchLengthsInUse;
  cachedTreeNumber_ = getCachedTreeNumber();
  cachedScore_ = getCachedTreeScore();
  return 0;
}

void TreesInMemorySnapshot::restore() {
  // The data set the trees were taken from may be gone (replaced by the command).
  if (!buffer_ || dataSet_ != getActiveDataSet()) return;
  replaceDataSetTreeBuffer(dataSet_, buffer_);
  // The data set owns the buffer now. Clearing the pointer keeps the destructor from freeing it
  // and makes a second restore do nothing.
  buffer_ = nullptr;
  treeSourceWord = sourceWord_;
  treesSaved = saved_;
  storedBranchLengthsInUse = usesStoredLengths_;
  // The trees are those again that the filter, the tree lists and the reference tree were
  // chosen among; only the remembered score was forgotten on the way (by the trees parsed).
  setCachedTreeScore(cachedTreeNumber_, cachedScore_);
}

EventList<void()> &treesResetEvent() {
  // A static inside the function is made on first use, so listeners can be added during static
  // initialization in any order.
  static EventList<void()> event;
  return event;
}

EventList<void()> &treesReplacedEvent() {
  static EventList<void()> event;
  return event;
}

bool haveUnsavedAnalysisTrees() {
  int source = getTreeSource();
  // User-defined, file, random and all-possible trees do not count as results of an analysis, so
  // replacing them needs no warning.
  bool analysis = source != kSourceUserDefined && source != kSourceTreeFile && source != kSourceRandom &&
                  source != kSourceAllPossible;
  return getTreeCount(nullptr) > 0 && !treesSaved && analysis;
}

int confirmReplaceUnsavedTrees() {
  // Returns 1, meaning go ahead, without asking when warnings are off or nothing would be lost;
  // otherwise the user's answer is returned.
  if (!treeOptions.warnTree || !haveUnsavedAnalysisTrees()) return 1;
  return askYesNo(1, "Warning.  Current trees have not been saved.  Do you want to proceed anyway?");
}

// A tree copied onto itself keeps everything: moving its name would free the name it moves.
int copyTreeExtras(const TreeBuffer *source, uint32_t sourceIndex, TreeBuffer *destination, uint32_t destinationIndex) {
  bool sameBuffer = source == destination;
  if (sameBuffer && sourceIndex == destinationIndex) return 0;
  int status = 0;
  // Lengths, weights and scores are copied only when both buffers have the store; none is created
  // here. Lengths also need records of equal size, as they are copied whole.
  if (source->branchLengths && destination->branchLengths && source->slotsPerTree == destination->slotsPerTree) {
    const auto *from = itemOf<double>(source->branchLengths, sourceIndex, false);
    auto *to = itemOf<double>(destination->branchLengths, destinationIndex, true);
    if (from && to)
      std::memcpy(to, from, sizeof(double) * source->slotsPerTree);
    else
      status = 1;
  }
  if (source->weights && destination->weights) {
    double *to = itemOf<double>(destination->weights, destinationIndex, true);
    if (to)
      *to = getTreeWeight(source, sourceIndex);
    else
      status = 1;
  }
  if (sameBuffer && destination->namesPresent) {
    // Within one buffer an explicit name is moved, not copied, so the source slot is left empty
    // and no text has two owners.
    char **from = explicitSlot(source, sourceIndex, false);
    if (from && *from) {
      char **to = explicitSlot(destination, destinationIndex, true);
      if (to) {
        freeMemory(*to);
        *to = *from;
        *from = nullptr;
      } else {
        status = 1;
      }
    } else {
      // The name follows the numbering: keep the source's number at the new place.
      if (char **to = explicitSlot(destination, destinationIndex, false)) *to = static_cast<char *>(freeMemory(*to));
      // The numbers are filled in from the places before one of them changes, and the larger index
      // makes sure both slots are covered. With nameBase 1, moving index 4 to index 1 gives that
      // place 5 instead of 2, so the tree keeps its name and the numbers become irregular.
      if (ensureNameNumberStore(destination, std::max(sourceIndex, destinationIndex), true) != 0) return 1;
      int32_t *fromNumber = itemOf<int32_t>(destination->nameNumbers, sourceIndex, true);
      int32_t *toNumber = itemOf<int32_t>(destination->nameNumbers, destinationIndex, true);
      if (!fromNumber || !toNumber) return 1;
      *toNumber = *fromNumber;
      if (*toNumber != static_cast<int32_t>(destinationIndex) + destination->nameBase) destination->nameNumbersIrregular = 1;
    }
  } else if (!sameBuffer && source->namesPresent && (destination->namesPresent || destination->explicitNames)) {
    // Between buffers the name goes over as text, and setTreeName decides anew whether the
    // destination's stem and numbering can express it.
    if (setTreeName(destination, getTreeName(source, sourceIndex + 1).c_str(), destinationIndex) != 0) status = 1;
  }
  if (source->scores && destination->scores) {
    double *to = itemOf<double>(destination->scores, destinationIndex, true);
    if (to)
      *to = getTreeScore(source, sourceIndex);
    else
      status = 1;
  }
  return status;
}

int reserveTreeSlots(uint32_t) { return 0; }
void tagTreeOrigin(Tree *, int) {}
Tree *getRememberedResultTree(uint32_t) { return nullptr; }

// ---------------------------------------------------------------- clearTrees

int clearTreesCommand() {
  int rc = requireTrees(false, 0, nullptr);
  if (rc != 0) return rc < 0 ? 0 : rc;  // no trees: the command is ignored, not canceled
  // Zero is a failed parse and is passed on as 1; a negative result ends the command quietly with
  // the trees untouched.
  int parsed = parseCommandOptions(kClearTreesOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  if (treeOptions.keepOne == 0) {
    resetTrees(0, 0);
    printHooks.print("\nAll trees have been cleared from memory.\n");
    return 0;
  }
  uint32_t count = getTreeCount(nullptr);
  if (count == 1) {
    printHooks.print("\nNote: \b'%s' command with '%s' option has no effect: only one tree is in memory.\n",
                     commandName(), "keepOne");
    return 0;
  }
  uint32_t keep = 1;
  // The value 2 picks the tree at random; any other nonzero value keeps tree 1.
  if (treeOptions.keepOne == 2) {
    const uint32_t *s = treeOptions.clearSeed;
    uint64_t seedA = 0, seedB = 0;
    seedFromParts(s[0], s[1], s[2], s[3], &seedA, &seedB);
    // The draw uses a generator local to this command, seeded from the clearSeed parts, so it
    // takes no numbers from any other generator.
    RandomGenerator generator{};
    seedRandomGenerator(&generator, seedA, seedB);
    // Tree numbers start at 1, hence the added 1; a result of 0 would make resetTrees clear
    // everything.
    keep = 1 + randomInteger(&generator, count);
  }
  resetTrees(0, static_cast<int>(keep));
  printHooks.print("\nAll trees other than original tree %u have been cleared from memory.\n", keep);
  return 0;
}
