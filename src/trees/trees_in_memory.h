// What is kept beside the stored topologies (scores, weights, branch lengths, node values and
// compact tree names) and the bookkeeping of the trees in memory: how they were obtained,
// whether they were saved, the check that trees exist, the reset of all trees, clearTrees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/event_list.h"

struct ChunkedVector;
struct DataSet;
struct Set;
struct Tree;
struct TreeBuffer;

constexpr double kMissingTreeScore = 1e37;

// Tree-source codes (low six bits) and flags.
enum TreeSource : int {
  kSourceUserDefined = 0,
  kSourceHeuristic = 1,
  kSourceBranchAndBound = 2,
  kSourceExhaustive = 3,
  kSourceNeighborJoining = 4,
  kSourceUpgma = 5,
  kSourceTreeFile = 6,
  kSourceRandom = 7,
  kSourceAllPossible = 8,
  kSourceQuartetPuzzling = 9,
  kSourceStarDecomposition = 10,
};
enum : int { kSourceBootstrapConsensus = 64, kSourceJackknifeConsensus = 128 };

// ---- per-tree values (index from 0; a null buffer is the current one) ----
double getTreeScore(const TreeBuffer *buffer, uint32_t index);
int setTreeScore(TreeBuffer *buffer, uint32_t index, double score);
bool hasTreeScores(const TreeBuffer *buffer);
ChunkedVector *swapScoreStore(TreeBuffer *buffer, ChunkedVector *store);
void freeTreeScores(TreeBuffer *buffer);
double getTreeWeight(const TreeBuffer *buffer, uint32_t index);
int setTreeWeight(TreeBuffer *buffer, uint32_t index, double weight);
double addToTreeWeight(TreeBuffer *buffer, uint32_t index, double amount);
bool hasTreeWeights(const TreeBuffer *buffer);
bool hasNonUnitWeights(const TreeBuffer *buffer);
void freeTreeWeights(TreeBuffer *buffer);

int createBranchLengthStore(TreeBuffer *buffer);
int storeBranchLengths(TreeBuffer *buffer, Tree *tree, uint32_t index, bool allocateStore, int decimals);
// The same from a record made elsewhere: the root holder's length, then those of the nodes
// below it in preorder (count values at most, the rest of the record as it was).
int storeBranchLengthRecord(TreeBuffer *buffer, uint32_t index, const double *lengths, uint32_t count,
                            bool allocateStore, int decimals);
void freeStoredBranchLengths(TreeBuffer *buffer);
bool hasStoredBranchLengths(const TreeBuffer *buffer);
uint32_t getBranchLengthDecimals(const TreeBuffer *buffer);
void setBranchLengthDecimals(TreeBuffer *buffer, uint32_t decimals);
int64_t noteBranchLengthMemory(const TreeBuffer *buffer, int64_t thresholdMB);
int storeNodeValues(TreeBuffer *buffer, Tree *tree);
void freeNodeValues(TreeBuffer *buffer);
bool hasNodeValues(const TreeBuffer *buffer);

// ---- tree names ----
// The stem of a name and the number its trailing digits spell (-1 when none, or when the
// name is longer than 127 characters, which gives an empty stem).
int64_t splitNameStem(const char *name, std::string *stem);
int setTreeName(TreeBuffer *buffer, const char *name, uint32_t index);
// The full name of tree treeNumber (from 1), at most 127 characters.
std::string getTreeName(const TreeBuffer *buffer, uint32_t treeNumber);
const char *getExplicitTreeName(const TreeBuffer *buffer, uint32_t treeNumber);
int materializeTreeNames(TreeBuffer *buffer);
void dropRedundantNameStores(TreeBuffer *buffer);
void clearTreeNames(TreeBuffer *buffer);
// The longest explicit name among the given trees (numbers from 0), or among all trees.
uint32_t maxTreeNameLength(const TreeBuffer *buffer, const uint32_t *numbers, uint32_t count);
void setNameStem(TreeBuffer *buffer, const char *stem, bool onlyIfEmpty);
bool hasTreeNames(const TreeBuffer *buffer);
char *formatTreeNumberAndName(uint32_t number, int width, char *text, size_t size);
void printTreeNumberAndName(uint32_t number);

// ---- bookkeeping of the trees in memory ----
void setTreeSource(int code);
void addTreeSourceFlags(int bits);
int getTreeSource();
bool hasTreeSourceFlag(int bits);
void setTreesSaved(bool saved);
bool areTreesSaved();
bool usesStoredBranchLengths();
// The tree neighbour-joining or UPGMA made, kept with the method's branch lengths (the trees in
// memory hold its topology); null when none is kept. Emptying the trees in memory forgets it.
void keepDistanceMethodTree(const Tree *tree);
const Tree *getDistanceMethodTree();
void setUsesStoredBranchLengths(bool on);
// 0 when visible trees are in memory; else 1 after an error, or -1 after a note that the
// command is ignored (its text skipped).
int requireTrees(bool asError, int messageNumber, const char *text);
void resetTrees(int keepAgreementSets, int keepTreeNumber);
// resetTrees in its two halves, for a command that must not lose the first before it knows
// the second succeeded: what was derived from the trees (the remembered score, the filter, the
// remembered tree lists, the reset event's listeners, unless kept the agreement sets), and the
// trees themselves.
void forgetTreesDerivedState(int keepAgreementSets);
void emptyTreesInMemory(int keepTreeNumber);
// Takes the taxa of deleted (over all taxa) out of the trees of the data set, made for the
// taxa its maps give as active: trees keeping fewer than 2 (rooted) or 3 (unrooted) taxa are
// dropped; the others keep their lengths, names and weights, and with condense a tree found
// identical to one kept adds its weight to it. The new trees replace the old only when all
// are stored, and count as not saved: 0; 1 after a reported failure, the trees as they were.
int pruneTreesInMemory(DataSet *dataSet, const Set *deleted, bool condense);

// The trees in memory with all that is kept about them (lengths, weights, names and the
// other stores, the source, the saved flag, whether stored lengths are in use, the remembered
// score), taken before a command changes them so that a failure part-way can put them back as
// they were. What else was derived from them (the filter, the tree lists, the treeDist
// reference tree) the command must leave alone until it has succeeded.
class TreesInMemorySnapshot {
 public:
  TreesInMemorySnapshot() = default;
  TreesInMemorySnapshot(const TreesInMemorySnapshot &) = delete;
  TreesInMemorySnapshot &operator=(const TreesInMemorySnapshot &) = delete;
  ~TreesInMemorySnapshot();
  // 0 when taken, or when there are no trees to take; 1 when memory runs out.
  int take();
  // Puts the trees taken back in place of those in memory; nothing when none were taken.
  void restore();

 private:
  DataSet *dataSet_ = nullptr;
  TreeBuffer *buffer_ = nullptr;
  int sourceWord_ = 0;
  bool saved_ = false;
  bool usesStoredLengths_ = false;
  int32_t cachedTreeNumber_ = 0;
  double cachedScore_ = 0.0;
};
// Forgets the agreement sets of the last agree command (agreement_subtrees_command.cpp).
void freeAgreementSets();
// Announced whenever the trees are reset: what was derived from them is forgotten (the treeDist
// reference tree); its owners listen from start-up.
EventList<void()> &treesResetEvent();
// Announced after treesResetEvent when none of the trees reset stays in memory (all are
// replaced, not one of them kept): what labelled them goes too (the species assignment of
// species trees); its owners listen from start-up.
EventList<void()> &treesReplacedEvent();
// Trees are in memory, unsaved, and the result of an analysis (not user defined, read from
// a file, random or all possible).
bool haveUnsavedAnalysisTrees();
int confirmReplaceUnsavedTrees();
int copyTreeExtras(const TreeBuffer *source, uint32_t sourceIndex, TreeBuffer *destination, uint32_t destinationIndex);
int reserveTreeSlots(uint32_t count);
void tagTreeOrigin(Tree *tree, int originCode);
// No result trees are remembered: always null.
Tree *getRememberedResultTree(uint32_t index);
