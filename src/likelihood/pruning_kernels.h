// The pruning kernels of the standard likelihood engine: conditional-likelihood vectors of a
// node from its neighbours, -lnL of the tree at a branch, its branch-length derivatives
// (on the calling thread or on the thread group), and the rooted-tree likelihood; with one
// installer per kernel family that the kernel selection calls.
#pragma once

#include <cstdint>

#include "likelihood/kernels/pruning_rows.h"

struct KernelTable;
struct LikelihoodSums;
struct PatternData;
struct TreeNode;

// Installers: each fills multiplyChildIntoClv, pairKernelInternalInternal, pairKernelTipInternal,
// pairKernelTipTip, edgeKernel and rootEdgeKernel of the table with its family. The vector families handle
// both precisions (the precision in force chooses) and need the state count to be a multiple
// of the register width.
void installGeneralDoubleKernels(KernelTable *table);
void installNucleotideKernels(KernelTable *table);
void installSinglePrecisionKernels(KernelTable *table);
void installGeneralVectorKernels(KernelTable *table);
void installNucleotideVectorKernels(KernelTable *table);

// The doubles of one thread segment's scratch of these kernels (each segment's is part of the
// engine's work storage) for tips of `rows` code rows, n states and up to `categories`
// transition records a subset; a whole number of cache lines.
uint64_t pruningScratchDoubles(uint32_t rows, uint32_t states, uint32_t categories);

// The general forms of the shared slots.
// Multiplies the contribution of one more neighbour into the node's vector for the direction
// (nodes of more than two neighbours on one side) in the scalar rows of the precision in force;
// true when a value fell below the rescaling threshold. The installers put their family's form
// of it in the table.
bool multiplyChildIntoClv(TreeNode *node, TreeNode *neighbour, int direction,
                          PatternData *patternData, int segment);
// -lnL of the whole tree evaluated at the node's branch (edge, root-edge or two-tip kernel),
// on the calling thread.
double likelihoodAtNode(TreeNode *node, PatternData *patternData);
// -lnL of a rooted tree from the down vector of the root holder's child and the root
// frequencies; 9e36 when a weighted pattern's likelihood is below 1e-300.
double rootedTreeLikelihood(TreeNode *root, PatternData *patternData);
// First and (with wantSecond) second derivative of -lnL in the node's branch length; the
// -lnL field stays 0. The threaded form sums the pattern segments of the thread group.
void branchDerivativesSequential(LikelihoodSums *sums, TreeNode *node, PatternData *patternData,
                                 bool wantSecond);
void branchDerivativesThreaded(LikelihoodSums *sums, TreeNode *node, PatternData *patternData,
                               bool wantSecond);
// Thread-group steps of the threaded derivatives (shared: the context; memberData: the
// member's slot): the member runs the edge or root-edge kernel on its own pattern segment and
// leaves its three sums in its slot.
void edgeKernelThreadStep(uint32_t member, void *shared, void *memberData);
void rootEdgeKernelThreadStep(uint32_t member, void *shared, void *memberData);
// The step above that sums the node's branch derivatives when branchDerivatives would sum
// them on the thread group and nothing runs on the caller before it (no conditioning hook, not
// a tree of two tips); null otherwise. The slots' value is then the sum mode of wantSecond.
using BranchSumStep = void (*)(uint32_t member, void *shared, void *memberData);
BranchSumStep threadedBranchSumStep(const TreeNode *node, const PatternData *patternData);
int branchSumMode(bool wantSecond);
// The derivative sums that such a step left in the members' slots.
void collectThreadedBranchSums(LikelihoodSums *sums, const PatternData *patternData);
