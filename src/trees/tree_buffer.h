// The tree buffer: trees stored compactly as arrays of node ids (one or two bytes each) in
// chunks, a hash over the encodings that finds duplicates with one probe, decoding back into
// a tree, Newick text straight from an encoding, and the Maxtrees policy of the main buffer.
#pragma once

#include <cstdint>
#include <vector>

struct ChunkedVector;
struct DataSet;
struct HashTable;
struct Set;
struct StringList;
struct Tree;

// The largest taxon count whose node numbers fit in 2-byte ids beside the tip flag.
constexpr uint32_t kMaxBufferTaxa = 16384;
constexpr int32_t kMaxMaxTrees = 2147483646;

// Results of addTreeToBuffer besides a tree number.
enum : int32_t {
  kTreeDuplicate = 0,
  kTreeBufferFull = -1,      // the main buffer is full and the limit-hit flag is set
  kTreeMaxtreesReached = -2, // Maxtrees reached and not raised
  kTreeNoMemory = -3,
};

struct TreeBuffer {
  char nameStem[128];
  ChunkedVector *topologies;
  ChunkedVector *branchLengths;  // per tree 2n+1 doubles
  ChunkedVector *weights;        // per tree a double
  ChunkedVector *scores;         // per tree a double
  ChunkedVector *explicitNames;  // per tree an owned text or null
  ChunkedVector *nameNumbers;    // per tree an int32, -1 for none
  float *nodeValues;             // 2n+1 values for the whole buffer
  HashTable *hash;               // entries are tree numbers from 1
  const StringList *taxonNames;  // not owned; null: the active data set's names
  void *speciesMap;              // not owned
  const Set *outgroupSpecies;    // not owned: species holding outgroup taxa (species trees)
  uint32_t idWidth;              // 1 or 2 bytes
  uint32_t count;
  uint32_t capacity;
  uint32_t duplicateNumber;
  uint32_t ntax;
  uint32_t initialNtax;
  uint32_t slotsPerTree;
  uint32_t bytesPerTree;
  uint32_t treesPerBlock;
  uint32_t tipFlag;
  uint32_t branchLengthDecimals;
  int32_t nameBase;
  uint8_t rooted;
  uint8_t speciesTrees;
  uint8_t nonUnitWeights;
  uint8_t explicitNamesPresent;
  uint8_t nameNumbersIrregular;
  uint8_t namesPresent;
  uint8_t hashIncomplete;
};

// ---- buffers ----
// Null when memory runs out or ntax exceeds kMaxBufferTaxa (reported).
TreeBuffer *newTreeBuffer(uint32_t ntax, uint32_t capacity, const StringList *taxonNames, bool withWeights,
                          bool withScores, bool withNames);
int createDataSetTreeBuffer(DataSet *dataSet, uint32_t ntax, uint32_t capacity, bool withWeights);
// The data set's main buffer (the active one for null), made for its active taxa on first
// use; null without taxa.
TreeBuffer *getTreeBuffer(const DataSet *dataSet);
void setDataSetTreeBuffer(DataSet *dataSet, TreeBuffer *buffer);
// Makes buffer the data set's main buffer in place of the one it had, which is freed; the
// new one is current when the old one was.
void replaceDataSetTreeBuffer(DataSet *dataSet, TreeBuffer *buffer);
// Frees the data set's buffer (with its taxa) and the working tree made for them.
void releaseDataSetTrees(DataSet *dataSet);
TreeBuffer *getCurrentTreeBuffer();
void setCurrentTreeBuffer(TreeBuffer *buffer);
bool isMainBuffer(const TreeBuffer *buffer);
TreeBuffer *freeTreeBuffer(TreeBuffer *buffer);
void emptyTreeBuffer(TreeBuffer *buffer);
// A new buffer holding source's trees, found by duplicate look-ups: their topologies alone, or
// withExtras their lengths, weights, scores and names too (its node values stay). Source is
// left empty, as clearTreeBuffer leaves it, with new empty stores of the kinds it had. Null when
// memory runs out, source untouched.
TreeBuffer *moveTreesOut(TreeBuffer *source, bool withExtras);
TreeBuffer *duplicateTreeBuffer(const TreeBuffer *source, bool withBranchLengths, bool sizeToCount);
int copyAllTrees(const TreeBuffer *source, TreeBuffer *destination);
// An exact copy: every store, name, flag and hash entry as in the source (which a copy made
// tree by tree through copyAllTrees does not keep); null when memory runs out.
TreeBuffer *cloneTreeBuffer(const TreeBuffer *source);

// ---- counts and flags ----
uint32_t getBufferTreeCount(const TreeBuffer *buffer);
uint32_t getTreeCount(const DataSet *dataSet);
bool isTreeBufferEmpty(const TreeBuffer *buffer);
bool isTreeBufferFull(const TreeBuffer *buffer);
uint32_t getBufferCapacity(const TreeBuffer *buffer);
uint32_t getBufferTaxonCount(const TreeBuffer *buffer);
// Whether the trees of buffer are rooted; a null buffer asks about the trees in memory.
bool areTreesRooted(const TreeBuffer *buffer);
// The scoring commands' check of the trees in memory: species trees have species for tips,
// not taxa, and cannot be scored on the characters. 0, or 1 after the error, which ends
// "; cannot compute <what>".
int refuseSpeciesTrees(const char *what);
void setTreesRooted(TreeBuffer *buffer, bool rooted);
uint32_t getDuplicateTreeNumber(const TreeBuffer *buffer);
const StringList *getBufferTaxonNames(const TreeBuffer *buffer);
void setBufferTaxonNames(TreeBuffer *buffer, const StringList *names);
void *getBufferSpeciesMap(const TreeBuffer *buffer);
void setBufferSpeciesMap(TreeBuffer *buffer, void *map);
void incrementTreeCount(TreeBuffer *buffer);
void decrementTreeCount(TreeBuffer *buffer);
// The capacity a buffer made for capacity trees has: whole blocks, at least one.
uint32_t roundCapacityToBlocks(uint32_t capacity, uint32_t treesPerBlock);
// The chunk size (KB) of a per-tree store of records of recordBytes: records of trees of a
// few hundred taxa and more go in chunks of huge pages, so that reading thousands of such
// trees does not fault their memory in page by page; smaller ones in chunks of smallKB.
uint64_t treeStoreChunkKB(uint64_t recordBytes, uint64_t smallKB);

// ---- the Maxtrees settings ----
int32_t getMaxTrees();
void setMaxTreesValue(int32_t value);
int32_t getAutoIncrement();
// The step Maxtrees grows by when the limit is hit: autoInc, or 100 when that is 0 (an
// increase by nothing would stop the trees at the limit without a word).
int32_t getMaxTreesIncrement();
bool isMaxTreesAdjustable();
bool isMaxTreesAutoIncrease();
void setMaxTreesLimitHit(bool hit);
bool isMaxTreesLimitHit();
int validateMaxTrees(int64_t value, int64_t minimum);
int setMaxTrees(int32_t value);
void printMaxTreesChange(int32_t previous, int32_t autoIncrease);

// ---- storing and retrieving ----
// The new tree's number from 1, or one of the results above.
int32_t addTreeToBuffer(Tree *tree, TreeBuffer *buffer, bool checkDuplicates);
uint32_t loadTreeFromBuffer(TreeBuffer *buffer, uint32_t treeNumber, Tree *tree);
// addTreeToBuffer for a tree already encoded for this buffer (as encodeTreeForBuffer would
// encode it), with the rooting and species flags the tree had; a null encoding stands for a
// tree that could not be encoded. written tells whether it came to encoding the tree.
int32_t addEncodedTreeToBuffer(TreeBuffer *buffer, const void *encoding, bool rooted, bool speciesTree,
                               bool checkDuplicates, bool *written = nullptr);
// Gives the tree its canonical form (children by lowest taxon, internal nodes numbered in
// postorder from the buffer's taxon count) and writes its encoding to out (bytesPerTree
// bytes), as storing it would; 1 when its numbers do not fit the buffer's ids.
int encodeTreeForBuffer(const TreeBuffer *buffer, Tree *tree, void *out);

// The links of a stored tree without a Tree: what loadTreeFromBuffer would give the tree's
// slots (slot k holds node number k - 1), for readers that only walk the shape (scoring
// many trees, where resetting a whole Tree per tree costs as much as the walk).
struct StoredTreeLinks {
  uint32_t ntax = 0;
  int32_t holder = 0;                // the root holder's slot (0: the basal root node)
  bool rooted = false;
  std::vector<uint32_t> preorder;    // the slots below the holder, in preorder
  std::vector<int32_t> firstChild;   // per slot: the first child's slot, or -1
  std::vector<int32_t> nextSibling;  // per slot: the next sibling's slot, or -1
};
// Fills links with stored tree treeNumber (1-based); false when there is no such tree.
bool readStoredTreeLinks(TreeBuffer *buffer, uint32_t treeNumber, StoredTreeLinks &links);
void *getEncodedTree(const TreeBuffer *buffer, uint32_t index);
uint32_t getEncodedPairCount(const TreeBuffer *buffer, uint32_t index);
uint32_t findDuplicateEncoding(TreeBuffer *buffer, const void *encoding);
uint32_t findDuplicateOfStored(const TreeBuffer *bufferA, uint32_t treeNumber, TreeBuffer *bufferB);
// The number of a stored tree identical to the tree (encoded into the buffer's next free
// slot, which stays scratch), searching the hash; with a null tree, the next one after
// stored tree `after` identical to the last tree looked up. 0 when none.
uint32_t findStoredTree(TreeBuffer *buffer, Tree *tree, uint32_t after);
struct Set;
uint32_t collectDuplicates(TreeBuffer *buffer, Tree *tree, Set *set);
int appendStoredTree(const TreeBuffer *source, uint32_t treeNumber, TreeBuffer *destination);
int moveTrees(TreeBuffer *buffer, uint32_t fromNumber, uint32_t toNumber, uint32_t count, bool withExtras, bool rehash);
uint32_t setBufferTreeCount(TreeBuffer *buffer, uint32_t count);
void clearTreeBuffer(TreeBuffer *buffer);
// Enters trees 1..count in the hash again, with reallocate in a new table sized for the
// buffer. 0, or 1 when memory ran out: the hash then holds every tree all the same (in the
// old table, when no new one could be made), or is marked incomplete.
int rehashTreeBuffer(TreeBuffer *buffer, bool reallocate);
// Sets the capacity (dropping the trees beyond it) and rebuilds the hash for it; 0, or 1 when
// memory runs out, the buffer as it was.
int resizeTreeBuffer(TreeBuffer *buffer, uint32_t capacity);
// Writes tree treeNumber as Newick topology (no lengths, no semicolon) to the current
// output writer; 1 when the writer has failed.
int writeEncodedTree(TreeBuffer *buffer, const DataSet *dataSet, uint32_t treeNumber, bool numbersForNames);
