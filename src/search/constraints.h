// Topological constraints: the named constraints the constraints and loadConstr commands
// define (constraint trees, backbone trees, taxon sets and partitions, convexity partitions),
// the current one, and the taxon groups a search keeps (or, under converse, breaks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DataSet;
struct SwapSettings;
struct Tree;
struct TreeReader;

enum ConstraintKind : int { kConstraintMonophyly = 0, kConstraintBackbone = 1, kConstraintConvexity = 2 };

// Convexity partitions are tested with one state per subset in a 128-bit set.
constexpr uint32_t kMaxConvexitySubsets = 128;

struct ConstraintDefinition {
  std::string name;
  int kind = kConstraintMonophyly;
  bool backbone = false;                      // kind == kConstraintBackbone
  // What searches use, over the taxa in use (ntax of them): monophyly and backbone groups
  // (non-trivial), or the subsets of a convexity partition in subset order; and the taxa a
  // backbone tree names. Made again from the definition whenever taxa are deleted or restored.
  uint32_t ntax = 0;
  std::vector<std::vector<uint64_t>> groups;
  std::vector<uint64_t> backboneTaxa;
  // The definition itself, over all taxa of the matrix, deleted ones included.
  std::vector<std::vector<uint64_t>> matrixGroups;
  std::vector<uint64_t> matrixBackboneTaxa;
};

// The constraint of this name (any case), or null.
const ConstraintDefinition *findConstraint(const char *name);
// The constraint the search enforces: the one the constraints option names, else the
// current one; null (reported, error 711 or none defined) when there is none.
const ConstraintDefinition *getEnforcedConstraint();
uint32_t getConstraintCount();
// The current constraint (the last one defined as current), or null; nothing is reported.
const ConstraintDefinition *getCurrentConstraint();
// Makes the constraint of this name (any case) current: 0, or -1 when there is none.
int setCurrentConstraint(const char *name);

// What a run that may use constraints is about to do.
struct ConstraintRunContext {
  bool permutationRun = false;  // a permutation-tail-probability test
  bool converse = false;        // keeping trees incompatible with the constraint
  bool swapping = true;         // the search rearranges trees
  bool resampling = false;      // a bootstrap or jackknife run
};
// The settings that converse and loose convexity constraints rule out, checked against the
// constraint current: 0, or 1 after the first error (548, 549, 568).
int checkConverseConstraintOptions(const ConstraintRunContext &run, const ConstraintDefinition *current);
// "constraint-tree \"name\"" or "convexity constraint \"name\"", "(none)" for null.
std::string describeConstraint(const ConstraintDefinition *constraint);

// Gives a search's settings the constraint's groups (and backbone taxa or convexity
// looseness); converse from the search options.
void bindConstraintToSwapSettings(const ConstraintDefinition &constraint, SwapSettings &settings);

// Before a search under the constraint: one that every tree of the search keeps (rooted or
// unrooted trees) is error 714 under converse and a question (default no) otherwise. 0 go
// on, 1 error, -1 the user declined.
int checkConstraintForSearch(const ConstraintDefinition &constraint, bool converse, bool rooted);

// Reads a constraint tree description from the reader's input into entry's groups (kind
// monophyly or backbone set by the caller) through the working tree. 0, or 1 after a
// reported error (713, 715, or the description's own).
int defineConstraintFromTree(TreeReader *reader, DataSet *dataSet, Tree *tree, ConstraintDefinition &entry);

// The count of binary trees compatible with a constraint tree: logCounts[k] is the log of
// the number of rooted binary trees of k taxa. Prints the line for rooted or unrooted trees.
void printCompatibleTreeCount(const Tree *tree, const double *logCounts, uint32_t ntax, bool unrooted);
// A count of trees given by its natural logarithm: "exp(%f)" beyond 1e37, "%e" from 1e12,
// else the whole number with commas between groups of three digits.
std::string formatTreeCount(double logValue);
