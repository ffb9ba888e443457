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

// Installers: each fills pairKernelInternalInternal, pairKernelTipInternal, pairKernelTipTip,
// edgeKernel and rootEdgeKernel of the table with its family. The vector families handle
// both precisions (the precision in force chooses) and need the state count to be a multiple
// of the register width.
void installGeneralDoubleKernels(KernelTable *table);
void installNucleotideKernels(KernelTable *table);
void installSinglePrecisionKernels(KernelTable *table);
void installGeneralVectorKernels(KernelTable *table);
void installNucleotideVectorKernels(KernelTable *table);

// The slots every kernel set shares (the general forms).
bool multiplyChildIntoClv(TreeNode *node, TreeNode *neighbour, int direction,
                          PatternData *patternData, int segment);
double likelihoodAtNode(TreeNode *node, PatternData *patternData);
double rootedTreeLikelihood(TreeNode *root, PatternData *patternData);
void branchDerivativesSequential(LikelihoodSums *sums, TreeNode *node, PatternData *patternData,
                                 bool wantSecond);
void branchDerivativesThreaded(LikelihoodSums *sums, TreeNode *node, PatternData *patternData,
                               bool wantSecond);
// Thread steps of the threaded derivatives: member `slot` runs the edge or root-edge kernel
// on its own pattern segment and leaves its three sums in its slot.
// (Thread-group step functions: shared is the context, memberData the member's slot.)
void edgeKernelThreadStep(uint32_t member, void *shared, void *memberData);
void rootEdgeKernelThreadStep(uint32_t member, void *shared, void *memberData);
