// The decomposition likelihood engine: the tree's likelihood held in a balanced hierarchy of
// clusters (each the probability of its taxa's data given the states at its boundary
// vertices), so that a change of one branch length is followed by the recomputation of the
// clusters on one path to the root of the hierarchy; branch-length derivatives come from the
// values outside each cluster.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/thread_pool.h"
#include "likelihood/decomposition_tree.h"
#include "likelihood/kernels/pruning_rows.h"

struct LikelihoodContext;
struct LikelihoodSums;
struct Model;
struct PatternData;
struct Tree;
struct TreeNode;
struct EdgeSumsJob;

// How the values of an inner cluster follow from its children L (left) and R (right): L and R
// hang from the same vertex (product, row scaling) or L lies above R (the rest).
enum class ClusterCombine : uint8_t {
  kProduct,        // both one-boundary: out_i = L_i R_i
  kRowScale,       // L one-boundary, R two: out_ij = L_i R_ij
  kMatrixProduct,  // both two-boundary: out_ij = sum_k L_ik R_kj
  kMatrixVector,   // R one-boundary, the cluster too: out_i = sum_j L_ij R_j
  kColumnScale,    // R one-boundary, the cluster two: out_ij = L_ij R_j
};
enum class ClusterBase : uint8_t { kInner, kInternalEdge, kTipEdge };

struct ClusterState {
  ClusterCombine combine = ClusterCombine::kProduct;
  ClusterBase base = ClusterBase::kInner;
  bool single = false;
  bool dirty = false;
  // A row or column scaling whose values are never stored: its readers take its children's
  // (the matrix times the vector) as they go, which moves less memory than writing and
  // reading a matrix.
  bool deferred = false;
  int32_t depth = 0;
  uint32_t width = 0;       // values per pattern and category: n or n x n
  uint64_t stamp = 0;       // changes whenever the cluster's values change
  uint64_t offset = 0;      // inner: first value in the value store; base: first table entry
  uint64_t expOffset = 0;   // inner: first exponent
  uint32_t tableRows = 0;   // base: rows of each category's table
  const TreeNode *lengthNode = nullptr;  // base: the node whose length the edge has (null: 0)
  const uint8_t *codes = nullptr;        // tip edge: the tip's state code by pattern
  double lengthUsed = -1.0;              // base: the scaled length its tables were made for
};

// Where values for a pattern and category lie: an inner cluster's own block, an edge's matrix
// (the same for every pattern) or the row of a tip's code.
struct ClusterValueRows {
  const double *base = nullptr;
  size_t patternStride = 0;
  size_t categoryStride = 0;
  const uint8_t *codes = nullptr;
  const int32_t *exponents = nullptr;  // null: no power of two taken out
  const double *at(uint32_t p, uint32_t k, uint32_t n) const {
    return base + (codes ? static_cast<size_t>(codes[p]) * n : p * patternStride) + k * categoryStride;
  }
  int32_t exponent(uint32_t p) const { return exponents ? exponents[p] : 0; }
};
// A cluster's values: its rows, times the vector rowScale_i on row i and then columnScale_j
// on column j for deferred scalings (applied by the loops that read them).
struct ClusterValuesView : ClusterValueRows {
  ClusterValueRows rowScale, columnScale;  // base null: none
  bool deferred() const { return rowScale.base != nullptr || columnScale.base != nullptr; }
  int32_t exponent(uint32_t p) const {
    return ClusterValueRows::exponent(p) + (rowScale.base ? rowScale.exponent(p) : 0) +
           (columnScale.base ? columnScale.exponent(p) : 0);
  }
};
// Which of a child's outside values pass unchanged from its parent's: the left child of a
// cluster whose values are a matrix over (top, bottom) keeps the parent's top values; the
// right, two-boundary child of a row scaling or a matrix product keeps its bottom values.
constexpr bool topPasses(ClusterCombine k, bool left) {
  return left && (k == ClusterCombine::kMatrixProduct || k == ClusterCombine::kMatrixVector ||
                  k == ClusterCombine::kColumnScale);
}
constexpr bool bottomPasses(ClusterCombine k, bool left) {
  return !left && (k == ClusterCombine::kRowScale || k == ClusterCombine::kMatrixProduct);
}

// One level of outside values: where its top and bottom values are read (its own blocks, or
// blocks that pass unchanged from the level above or the sibling), its own blocks, and the
// power of two taken out of each pattern's values.
struct OutsideLevel {
  const double *top = nullptr;
  const double *bottom = nullptr;
  double *ownTop = nullptr;
  double *ownBottom = nullptr;
  int32_t *exponents = nullptr;
};

// One piece of work over the patterns, planned before any of it runs so that the plan can run
// block by block of patterns: each block passes through every step while the values one step
// wrote are still in cache for the next. Either an inner cluster's combination of its children
// or the outside values of a child on a path from its parent's.
struct PlannedStep {
  bool outside = false;
  bool left = false;            // outside: the child is its parent's left child
  bool siblingInPlace = false;  // outside: only the exponents are written (the sibling's values serve)
  ClusterCombine kind = ClusterCombine::kProduct;  // the cluster's (combine) or the parent's (outside)
  ClusterValuesView a, b;       // combine: the left and right children; outside: a is the sibling
  OutsideLevel up, out;         // outside: the parent's level and the child's
  double *values = nullptr;     // combine: the cluster's values and exponents
  int32_t *exponents = nullptr;
  uint32_t width = 0;
};

// What the engine has done, for the tests and the benchmark.
struct DecompositionCounters {
  uint64_t builds = 0;
  uint64_t combines = 0;      // inner clusters recomputed
  uint64_t outsideSteps = 0;  // outside values carried one level down
  uint64_t baseUpdates = 0;   // edge tables recomputed
  uint64_t evaluations = 0;
};

struct DecompositionEngine {
  PatternData *patternData = nullptr;
  Model *model = nullptr;
  uint32_t states = 0, categories = 0, patterns = 0;
  DecompositionShape shape;
  DecompositionTree tree;
  std::vector<ClusterState> clusters;
  std::vector<double> values;     // inner clusters: pattern x category x width
  std::vector<int32_t> exponents; // inner clusters: per pattern, the power of two taken out
  std::vector<double> tables, firstDerivatives, secondDerivatives;  // base clusters
  // The same weighted by the category probabilities, laid out for the row kernels' edge sums.
  std::vector<double> weighted, weightedFirst, weightedSecond;
  const PruningRowKernels<double> *rows = nullptr;
  std::vector<int32_t> slotCluster;  // per tree slot: the base cluster of the branch above it
  std::vector<const void *> signature;  // the tree as built: nodes, code rows, child counts
  const Tree *builtFor = nullptr;
  std::vector<double> modelProbe;  // what the model gave at the last synchronisation
  // Outside values along the path last asked for, one level per depth.
  std::vector<int32_t> pathCluster;
  std::vector<uint64_t> pathSiblingStamp;
  int32_t validDepth = -1;
  std::vector<double> outsideTop, outsideBottom;  // depth x pattern x category x n
  // Per depth, where its top and bottom values lie: its own block, or the block of the level
  // above or of the sibling when they pass unchanged (same layout, never copied).
  std::vector<const double *> outsideTopAt, outsideBottomAt;
  std::vector<int32_t> outsideExponents;          // depth x pattern
  uint64_t stampCounter = 0;
  DecompositionCounters counters;
  std::vector<PoolTask> tasks;  // one per part while the parts run on the pool
  std::vector<PlannedStep> plan;  // work planned and not yet run
  // Runs planned steps over a block of patterns (the loops for the processor at hand).
  void (*runBlock)(const PlannedStep *steps, size_t count, uint32_t states, uint32_t categories, uint32_t first,
                   uint32_t last, double *room) = nullptr;
  // The sums at an edge of four-state data over a range of patterns (three per pattern).
  void (*sumEdge)(const EdgeSumsJob &job, uint32_t first, uint32_t last, double *sums) = nullptr;
};

// Makes the engine of the pattern data for the context's analysis, or refuses what it cannot
// compute correctly with an error message (model partitions, site-specific rates, varying
// state spaces, the clock): 0, or 1 after the message.
int newDecompositionEngine(const LikelihoodContext &context, PatternData *patternData);
// Frees the pattern data's engine; null-safe.
void freeDecompositionEngine(PatternData *patternData);
DecompositionEngine *getDecompositionEngine(const PatternData *patternData);

// Brings the engine in line with the tree, the model and the branch lengths: the hierarchy is
// rebuilt when the tree's shape changed, and the edges whose tables changed mark the clusters
// above them for recomputation. 0, or 1 when the tree cannot be decomposed (message given).
int synchronizeDecomposition(DecompositionEngine &engine, Tree *tree);

// -lnL of the tree; 9e36 when some pattern's likelihood is not a positive normal number, 1e37
// when the tree cannot be decomposed.
double scoreTreeByDecomposition(Tree *tree, PatternData *patternData);
// The node's branch length was just set: its edge and the clusters above it are recomputed;
// returns -lnL as scoreTreeByDecomposition.
double updateBranchByDecomposition(Tree *tree, PatternData *patternData, TreeNode *node);

// Recomputes the tables of a base cluster for its edge's current length (with derivatives)
// and marks the clusters above it; returns whether anything changed.
bool refreshBaseCluster(DecompositionEngine &engine, int32_t cluster, bool force);
// Brings an inner cluster's values up to date (its marked descendants first).
void ensureClusterValues(DecompositionEngine &engine, int32_t cluster);
// The same, planned (the cluster counts as up to date at once; its values are written when the
// plan runs).
void planClusterValues(DecompositionEngine &engine, int32_t cluster);
// Runs the planned steps over every pattern, block by block of patterns, and empties the plan;
// afterBlock (when given) is called after each block with its patterns and part, its values
// still in cache.
void runPlannedSteps(DecompositionEngine &engine,
                     const std::function<void(uint32_t first, uint32_t last, uint32_t part)> *afterBlock);

// -lnL from the root cluster's values (9e36 on failure).
double rootClusterLikelihood(DecompositionEngine &engine);
// The divisor of every pattern's likelihood under conditioning on variability, and its
// corrections to the derivatives, from the summed probability of the constant patterns and
// its first and second derivatives (all 0 without conditioning).
void setConditioningDivisor(PatternData *patternData, const double constant[3]);
// The power of two taken out of a cluster's values for a pattern.
int32_t clusterExponent(const DecompositionEngine &engine, int32_t cluster, uint32_t pattern);
ClusterValuesView clusterValuesView(const DecompositionEngine &engine, int32_t cluster);
// The base cluster of the branch above the node; -1 when the node has none in the engine.
int32_t baseClusterOfNode(const DecompositionEngine &engine, const Tree *tree, const TreeNode *node);

// The parts the patterns are divided into: one per thread of the pool when there is one and
// each part would hold at least the minimum of patterns per thread, else 1.
uint32_t patternPartCount(const DecompositionEngine &engine);
// Runs work(first, last, part) over the parts of the patterns, on the pool when there is more
// than one, and returns when all are done.
void forEachPatternPart(DecompositionEngine &engine,
                        const std::function<void(uint32_t first, uint32_t last, uint32_t part)> &work);
// Adds the parts' sums in part order; a failed part (a pattern whose likelihood is not a
// positive normal number) makes the whole a failure.
LikelihoodSums mergePartSums(const std::vector<LikelihoodSums> &parts);

// ---- Derivatives (decomposition_derivatives.cpp) ----

// Sums at the node's branch from the values outside its edge: -lnL (mode kSumLnL) and the
// first and second derivatives of -lnL in the branch length (kSumFirst, kSumSecond), as the
// standard engine's edge kernels give them.
void decompositionBranchSums(LikelihoodSums *sums, Tree *tree, TreeNode *node, PatternData *patternData, int mode);
// d(-lnL)/dt of every branch in the tree's optimisation order into gradient (times the length
// when logScale); 0, or 1 when the tree cannot be decomposed.
int computeBranchDerivativesByDecomposition(Tree *tree, PatternData *patternData, double *gradient, bool logScale);
// One pass of one-branch optimisation over the optimisation order, as branchLengthPass.
double decompositionBranchLengthPass(const LikelihoodContext &context, Tree *tree, int32_t fixedNode,
                                     PatternData *patternData, double *largestGradient, double *shortestBranch,
                                     double tolerance);
