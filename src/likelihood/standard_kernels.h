// The standard-data (Mk and Mkv) kernels: rows as long as each pattern's own state count,
// transition rows of the k-state Mk model, and the conditioning of each pattern's likelihood
// on variability per state count. Installed in place of every other family when the first
// model in effect is an Mk model; handles both precisions.
#pragma once

#include <cstdint>

struct KernelTable;
struct LikelihoodSums;
struct PatternData;
struct TreeNode;

// Fills the five pair and edge slots, multiplyChildIntoClv and rootedTreeLikelihood.
void installStandardDataKernels(KernelTable *table);

bool standardPairKernelInternalInternal(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                                        PatternData *patternData, int segment);
bool standardPairKernelTipInternal(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                                   PatternData *patternData, int segment);
bool standardPairKernelTipTip(TreeNode *node, TreeNode *a, TreeNode *b, int direction,
                              PatternData *patternData, int segment);
bool standardMultiplyChildIntoClv(TreeNode *node, TreeNode *neighbour, int direction,
                                  PatternData *patternData, int segment);
void standardEdgeKernel(LikelihoodSums *sums, TreeNode *node, PatternData *patternData,
                        int segment, int mode);
void standardRootEdgeKernel(LikelihoodSums *sums, TreeNode *node, PatternData *patternData,
                            int segment, int mode);
double rootedMkLikelihood(TreeNode *root, PatternData *patternData);

// The probability that a character of the state count of conditioning pattern `pattern` is
// variable, from the rows of the node's vectors as the kernels left them: at the root node of
// a rooted tree, or else at the node's branch to its root partner (the node next to the root
// holder, or a tip). Conditioning rows hold complements: read them only through this.
double mkVariableCharacterProbability(TreeNode *node, PatternData *patternData, uint32_t pattern,
                                      bool rooted);

// Adds one pattern of k states into the sums (see the engine's per-pattern accumulation): a
// conditioning pattern sets the record's conditioning divisor and corrections for its
// state-count group instead, from L, L1 and L2 taken as the probability that a character of
// k states is variable and its derivatives (g is then unused: conditioning rows are never
// rescaled). Returns 1 when L is below 1e-300 or not a number (the sums then hold 9e36 and
// the largest double), else 0.
int accumulateMkPatternLikelihood(PatternData *patternData, uint32_t k, bool isConditioningPattern,
                                  bool wantLnL, bool wantFirst, bool wantSecond, double L,
                                  double L1, double L2, double g, double w, LikelihoodSums *sums);
