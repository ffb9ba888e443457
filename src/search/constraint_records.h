// Constraint tests as parsimony on per-node records: every monophyly or backbone group is a
// two-state character (outside / inside the group) that may change at most once on the tree;
// a convexity partition is one character of up to 128 states whose changes may exceed the
// fewest possible (subsets present - 1) only by the looseness. Searches, the tree filter and
// tree generation test trees through these records.
#pragma once

#include <cstdint>
#include <vector>

struct ConstraintDefinition;
struct SwapSettings;
struct SwapTopology;
struct Tree;

using ConstraintBlock = unsigned __int128;

// What the records test: the groups (monophyly, backbone) or partition subsets (convexity)
// over the taxa in use, and for a backbone the taxa it names.
struct ConstraintTerms {
  int kind = 0;  // ConstraintKind
  const std::vector<std::vector<uint64_t>> *groups = nullptr;
  const std::vector<uint64_t> *backboneTaxa = nullptr;
  int32_t looseness = 0;
};

// A record's row: preliminary (from below), upper (from above), final.
enum ConstraintRow : uint32_t { kConstraintPrelim = 0, kConstraintUpper = 1, kConstraintFinal = 2 };

// The records of one tree: rows of nodeCount records (the three below, or more a caller asked for);
// record r of a row is node r % nodeCount.
// Monophyly and backbone: per record blockCount pairs of planes (A: state 0 is not in the set;
// B: state 1 is) and step masks (a step already spent in the subtree), one bit per group.
// Convexity: per record a set of subsets and the changes spent below.
struct ConstraintTreeData {
  int kind = 0;
  uint32_t blockCount = 0, groupCount = 0, nodeCount = 0;
  uint32_t subsetCount = 0;  // convexity: subsets of the partition
  int32_t looseness = 0;
  uint32_t subsetsPresent = 0, stepLimit = 0;
  std::vector<ConstraintBlock> a, b, steps;  // 3 x nodeCount x blockCount
  std::vector<ConstraintBlock> mask;         // 3 x nodeCount
  std::vector<int32_t> count;                // 3 x nodeCount
  std::vector<uint8_t> ok;                   // 3 x nodeCount
  // Per taxon in use: its planes (monophyly, backbone) or subset mask (convexity).
  std::vector<ConstraintBlock> tipA, tipB, tipMask;
};

// What a tip record stands for besides a taxon.
enum : int32_t { kConstraintRootHolder = -1, kConstraintWildcard = -2 };

// Sizes the records for a tree of nodeCount nodes and prepares the tip states of ntax taxa.
// rows: the rows of nodeCount records (the three above, or more for a caller's scratch).
// false when memory runs out.
bool newConstraintTreeData(const ConstraintTerms &terms, uint32_t ntax, uint32_t nodeCount, ConstraintTreeData &out,
                           uint32_t rows = 3);
// Fills node's preliminary record as a tip: a taxon, the root holder of a rooted tree (outside
// every group) or a wildcard (a tip that is no taxon of the constraint).
void setConstraintTipRecord(ConstraintTreeData &d, uint32_t node, int32_t taxon);
// Record to := record from (a node of one child passes its child's record on).
void copyConstraintRecord(ConstraintTreeData &d, uint32_t from, uint32_t to);
// p := the combination of records x and y (indices row x nodeCount + node); 1 when p changed.
int combineConstraintRecords(ConstraintTreeData &d, uint32_t x, uint32_t y, uint32_t p);
// Whether joining the subtrees of records x and y by one branch keeps the constraint satisfiable.
bool testConstraintJoin(const ConstraintTreeData &d, uint32_t x, uint32_t y);
// The step of a path update: p := combine(a, b); when p changed, q := combine(p, c) (the
// final record of p's branch, c the record above p) and 1, else 0.
int combineConstraintPathStep(ConstraintTreeData &d, uint32_t a, uint32_t b, uint32_t p, uint32_t c, uint32_t q);
// The move of subtree n across its parent's branch to join its uncle u: s is n's sibling, g
// the record above its parent. The moved tree, whose branch splits {s, g} from {u, n}, is
// combined in records scratch and scratch + 1. Nonzero rejects the move: 1 - converse when
// the moved tree breaks the constraint, converse when it keeps it.
int testNniMoveAgainstConstraint(ConstraintTreeData &d, uint32_t n, uint32_t s, uint32_t g, uint32_t u,
                                 uint32_t scratch, bool converse);
// Convexity: the subsets present (extraMask and every preliminary tip mask of nodes that is not
// a wildcard) and the limit of changes they allow.
void computeConvexityLimit(ConstraintTreeData &d, ConstraintBlock extraMask, const uint32_t *nodes, uint32_t count);
// Node p's preliminary record from its children's; whether it passes.
bool evaluateConstraintNode(ConstraintTreeData &d, uint32_t p, const uint32_t *children, uint32_t childCount);
// Neighbour joining under a constraint: node p's preliminary record from the records x and y
// it joins; whether it passes.
bool evaluateConstraintNodeBinary(ConstraintTreeData &d, uint32_t p, uint32_t x, uint32_t y);
// Whether the children (and the record parent from above, unless it is UINT32_MAX) joined at
// one hub p may still hold every group (monophyly, backbone): no group spends a step in two
// children, nor in one when the hub needs one (a child wholly inside and one wholly outside).
// p's record becomes the hub's. Two children without a parent: the binary evaluation.
bool evaluateConstraintStar(ConstraintTreeData &d, uint32_t p, const uint32_t *children, uint32_t count,
                            uint32_t parent);
// Whether the branch between records x and y is one the constraint needs.
bool isBranchRequiredByConstraint(const ConstraintTreeData &d, uint32_t x, uint32_t y);

// Whole-tree tests: passes XOR converse. A rooted tree must hold each group as a clade, an
// unrooted one (hung from a tip) as a split.
// The search's binary topologies: the ancestor tip roots the tree when ancestorRoots, else it
// is a wildcard.
bool topologySatisfiesConstraint(const SwapTopology &t, uint32_t ntax, const ConstraintTerms &terms, bool ancestorRoots,
                                 bool converse);
// Trees with polytomies, for the constraint given.
bool treeSatisfiesConstraint(Tree *tree, const ConstraintTerms &terms, bool converse);
// The terms of a search's swap settings.
ConstraintTerms constraintTermsOfSettings(const SwapSettings &settings);
// The terms of a defined constraint with the looseness of the search settings.
ConstraintTerms constraintTermsOf(const ConstraintDefinition &c);
// Whether the constraint holds on the star tree of ntax taxa, so on every tree (with converse:
// whether the star tree breaks it).
bool isConstraintUninformative(const ConstraintDefinition &c, uint32_t ntax, bool rooted, bool converse);
// By node slot, 1 for every internal node below the root whose branch a positive constraint
// needs (its records from below and from the rest of the tree hold a group on opposite sides).
std::vector<uint8_t> branchesRequiredByConstraint(Tree *tree, const ConstraintTerms &terms);
