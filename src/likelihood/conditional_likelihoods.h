// Conditional-likelihood vectors: their layout (rows by subset, rate category and pattern),
// the pool they come from, the tip state rows, and the rules that compute exactly the vectors
// a branch needs and release them again.
#pragma once

#include <cstdint>
#include <vector>

#include "trees/tree.h"

struct LikelihoodContext;
struct LikelihoodSums;
struct Model;
struct PatternData;
struct ClvPool;

// One pooled vector: an element block of clvLength elements of elementWidth bytes (16-byte
// aligned): all rows, then (rescaling on) one log scaler per engine pattern.
struct ConditionalLikelihoodVector {
  void *elements;
  PatternData *owner;
  // Held by a keeper outside the trees (the vectors kept for the insertion scores), which lends
  // it to trees' slots: a release from a slot only clears the slot, and the keeper gives it back.
  bool heldOutside = false;
};

// Layout arrays, pool and tip rows of one pattern-data record. A pattern's row of category k
// is at clvPatternOffset[p] + k * patternCategoryStride[p]. One thread: subset by subset, each
// a block per category of all its patterns. Thread segments of one subset: segment by segment,
// each a block per category of the segment's patterns on whole lines, so that a member's rows
// of a vector are one run of memory, first touched and then streamed by that member alone.
// Patterns of one segment (or of one subset, on one thread) share their stride.
struct ClvStorage {
  uint32_t elementWidth;  // 4 under single precision, else 8
  bool scalers;           // each vector ends in its per-pattern scalers (rescaling on)
  uint32_t *rowPattern;            // per row: its engine pattern
  uint32_t *rowOffset;             // per row: element offset of the row
  uint32_t *rowRunEnd;             // per row: last row of its run (same category, no gap)
  uint32_t *clvPatternOffset;      // per pattern: element offset of its category-0 row
  uint32_t *patternCategoryStride; // per pattern: elements between its category rows
  Model **categoryModel;           // per global category: its model
  uint32_t *categoryInModel;       // per global category: category number in its model
  uint32_t globalCategoryCount;
  uint32_t rowCount;
  uint32_t clvLength;     // elements per vector, scalers included
  uint64_t scalerBytes;   // width x patterns
  uint64_t scalerOffset;  // width x elements before the scalers
  ClvPool *pool;
  uint8_t *tipStateRows;  // (tipRowCount) x patterns: codes of each tip per pattern
  uint8_t *tipCodeRows;   // (tipRowCount) x tipCodeColumns: each tip's combination codes
  uint32_t tipRowCount;   // ntax + extraTipRows
  uint32_t tipCodeColumns;
  uint32_t extraTipRows;  // 1: row 0 is the all-missing row of the spare root node
  // Sizes the layout arrays were allocated for (a layout computed again without allocation
  // that needs more allocates anew).
  uint32_t rowCapacity;
  uint32_t patternCapacity;
  uint32_t subsetCapacity;
  uint32_t categoryCapacity;
  // A number that no other computation of a layout in this process was given (0: none), so that
  // a reader holding a copy of the offsets and strides can tell them unchanged without reading.
  uint64_t layoutStamp;
};

// The free list of vectors: ntax + 2 entries at creation; grows by chunks when a caller
// holds more vectors than that, so that an unusual caller never overruns it. When a new
// layout needs longer vectors, blocks of the old size are retired as they come back.
// The vectors hold floats (single precision) rather than doubles.
inline bool storesSinglePrecision(const ClvStorage &s) { return s.elementWidth == 4; }

struct ClvPool {
  ConditionalLikelihoodVector **freeStack;
  struct ClvPoolChunk *chunks;
  uint32_t entryCount;
  uint32_t stackCapacity;
  int32_t top;  // index of the top free entry; -1 when empty
  uint32_t initialCount;
  uint64_t blockBytes;  // bytes of each block handed out from now on
};

// The vector and a partner of a root-adjacent branch.
struct RootPartner {
  TreeNode *partner;
  ConditionalLikelihoodVector *vector;
};

// The models the engine works with, in order: the models in effect of the context; without
// any, the record's own subset models, or else the default model.
std::vector<Model *> engineModels(const LikelihoodContext &context, const PatternData *data);

// Storage: element width, layout, pool, tip rows; 1 when an allocation failed.
// Precision and scalers follow the context.
int allocateEngineStorage(const LikelihoodContext &context, PatternData *data, Tree *tree, bool distanceMode,
                          bool puzzling);
// Frees the layout, the pool and the tip rows. Null-safe.
void releaseEngineStorage(PatternData *data);
// Fills the layout arrays (allocating them with allocate); 1 when an allocation failed.
int computeClvLayout(const LikelihoodContext &context, PatternData *data, bool allocate);
void freeClvLayout(PatternData *data);
int createClvPool(PatternData *data);
void freeClvPool(PatternData *data);
// Pops a vector into the node's slot for the direction when the slot is empty.
ConditionalLikelihoodVector *acquireClv(TreeNode *node, int direction, PatternData *data);
// Pushes the slot's vector back to the pool and clears the slot; null-safe. A vector from no
// chunk of the pool, or held outside the trees, only leaves the slot.
void releaseClv(TreeNode *node, int direction, PatternData *data);
// Gives a vector held outside the trees back to its pool (it is no longer held); null-safe.
void giveBackHeldClv(ConditionalLikelihoodVector *vector, PatternData *data);
// A keeper of vectors held outside the trees is told before a pool is freed: the pool's vectors
// go with it, so the keeper drops those of that pattern data, giving nothing back.
void addClvPoolReleaseListener(void (*listener)(const PatternData *data));
// Free vectors left in the pool (tests and diagnostics).
uint32_t countFreeClvs(const PatternData *data);

// A vector's scaler array, by element width; null when rescaling is off.
double *clvScalers(const ConditionalLikelihoodVector *vector);
float *clvScalersSingle(const ConditionalLikelihoodVector *vector);

// Row (by row index) of the node's own down (0) or up (1) vector.
double *ownClvRow(const TreeNode *node, int direction, uint32_t row);
float *ownClvRowSingle(const TreeNode *node, int direction, uint32_t row);
// The vector a neighbour contributes to the node's vector for the direction: direction 0,
// the neighbour's down vector when it is a child, else the node's own up vector;
// direction 1, the parent's up vector when the neighbour is the grandparent, else the
// neighbour's down vector.
ConditionalLikelihoodVector *neighbourClv(const TreeNode *neighbour, const TreeNode *node,
                                          int direction);
const double *neighbourClvRow(const TreeNode *neighbour, const TreeNode *node, int direction,
                              uint32_t row);
const float *neighbourClvRowSingle(const TreeNode *neighbour, const TreeNode *node,
                                   int direction, uint32_t row);
// Length of the branch joining node and neighbour (of the lower of the two), scaled as the
// record's kernels scale lengths.
double branchLengthBetween(const TreeNode *neighbour, const TreeNode *node, int direction,
                           const PatternData *data);
// The node that owns the branch joining them.
TreeNode *branchNodeBetween(const TreeNode *node, const TreeNode *neighbour, int direction);
// Internal node: its parent and its down vector; tip: itself and its up vector.
RootPartner rootPartnerAndVector(TreeNode *node);
// The model and rate of a global rate-category index.
Model *categoryModel(uint32_t globalIndex, const PatternData *data);
double categoryRate(uint32_t globalIndex, const PatternData *data, const Model *model);
// Gives row k + extra of the tip-row matrices to tip k, and row 0 to the spare root node
// when first is -1.
void bindTipStateRows(PatternData *data, Tree *tree, uint32_t ntax, int first);

// Scheduling: the chain (linked through the chain slot) of the internal nodes below and at
// the node that lack a down vector, lowest first; null when there is none.
TreeNode *collectMissingDownVectors(TreeNode *node);
// Computes every missing vector needed to evaluate the node's branch.
void updateClvsTowardNode(TreeNode *node, PatternData *data);
// The same, and where the thread group builds the vectors and would sum the branch's
// derivatives, those sums (first, and second with wantSecond, at the node's length) in the
// same step: true with *sums filled; false when only the vectors were built.
bool updateClvsTowardNodeWithSums(TreeNode *node, PatternData *data, bool wantSecond, LikelihoodSums *sums);
// The same with any per-pattern work after the vectors: where the thread group builds them, each
// member runs `then` (member, the engine, its slot with buffer = thenBuffer) on its own patterns
// in the same step, and true is returned; false when only the vectors were built.
bool updateClvsTowardNodeThen(TreeNode *node, PatternData *data, void (*then)(uint32_t, void *, void *),
                              void *thenBuffer);

// One vector of a traversal: the node's vector for the direction from neighbours a and b
// (b null: a node of more than three neighbours, built by updateMultifurcationClv).
struct TraversalJob {
  TreeNode *node;
  TreeNode *a;
  TreeNode *b;
  int direction;
};

// Traversals toward several nodes in one step of the thread group, for work at fixed lengths
// that visits many branches (a gradient sweep): each traversal is scheduled, its vectors
// acquired, when added, and in the step every member builds all of them in order for its own
// patterns, running `then` after each. Nothing the step reads may be released before it ran.
class TraversalSequence {
 public:
  enum class Added { Yes, PoolFull, NotOnGroup };
  // Schedules the vectors missing toward the node. PoolFull (nothing scheduled): they would
  // take more vectors than the pool has free while others are scheduled; run the sequence and
  // release first. NotOnGroup (nothing scheduled): the group cannot build them in one step.
  Added add(TreeNode *node, PatternData *data);
  // Every member: for each traversal k in order, its patterns of the vectors, then
  // then(member, k, buffer); one step of the group. Then the sequence is empty again.
  void run(PatternData *data, void (*then)(uint32_t member, uint32_t index, void *buffer), void *buffer);
  uint32_t count() const { return static_cast<uint32_t>(ends_.size()); }

 private:
  std::vector<TraversalJob> jobs_;
  std::vector<uint32_t> ends_;  // per traversal: one past its last job
};
void computeDownClv(TreeNode *node, PatternData *data);
void computeUpClv(TreeNode *node, PatternData *data);
void computeChildrenUpClvs(TreeNode *node, PatternData *data);
// The table slot: scalers prepared, pair kernel run, vector rescaled when asked.
bool updateNodeClv(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *data,
                   bool rescaleAfter);
void updateMultifurcationClv(TreeNode *node, int direction, PatternData *data);
// While one is in force on the thread (the model, rates and tree shape fixed; branch lengths
// and vectors may change), what each child of a polytomy contributes through its branch is
// made once and kept until the child's length or down vector changes, instead of once for
// every sibling's up vector. The same numbers to the bit.
class ChildProductScope {
 public:
  explicit ChildProductScope(PatternData *data);
  ~ChildProductScope();
  ChildProductScope(const ChildProductScope &) = delete;
  ChildProductScope &operator=(const ChildProductScope &) = delete;

 private:
  void *previous_;
  void *store_;
};
bool runPairKernelSequential(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                             PatternData *data, int segment);
bool runPairKernelThreaded(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                           PatternData *data, int segment);
// Multiplies the parent-side contribution (through the node's branch) into the vector held
// in the node's slot for the direction, adding the up vector's scalers first.
void multiplyParentSideIntoClv(TreeNode *node, int direction, PatternData *data,
                               ConditionalLikelihoodVector *vector);

// Releasing: vectors go back to the pool and the slots are cleared.
void releaseAllTreeClvs(Tree *tree, PatternData *data);
// Every up vector of the tree released, the down vectors kept (they hold while no branch below
// them changes; an up vector depends on the whole tree outside its subtree).
void releaseAllTreeUpClvs(Tree *tree, PatternData *data);
void releaseTreeClvs(PatternData *data, Tree *tree, bool allSlots);
void releaseSubtreeClvs(TreeNode *node, bool deep, PatternData *data);
void releaseClvsAfterBranch(PatternData *data, TreeNode *node, bool deep);
// After x's branch in a walk of the branches in preorder: the up vectors go as with deep
// releaseClvsAfterBranch, the down vectors only of x's ancestors (those that look through x's
// branch); the down vectors of finished subtrees stay for the vectors made after them.
void releaseVectorsThroughBranch(PatternData *data, TreeNode *x);

// A node counts as a tip for the kernels when it has fewer than two children (so does the
// root holder, with its single child).
inline bool isClvTip(const TreeNode *node) {
  return node->firstChild == nullptr || node->firstChild->nextSibling == nullptr;
}
// The root holder: the node the tree hangs from (a tip of an unrooted tree, or the spare root
// node of a rooted one); it has no parent.
inline bool isClvRootHolder(const TreeNode *node) { return node->parent == nullptr; }
