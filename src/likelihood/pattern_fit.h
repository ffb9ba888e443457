// The pattern-fit test's numbers: the probabilities of site-pattern classes (parsimony steps,
// set of states) that a tree with branch lengths and a four-state model predict, the observed
// frequencies of those classes, and the two tables that compare them.
#pragma once

#include <cstdint>
#include <vector>

struct LikelihoodContext;
struct PatternSet;
struct Tree;
struct TreeNode;

// The number of state sets of four states (index = 4-bit mask; 0 unused).
inline constexpr uint32_t kStateSetCount = 16;

// The cap K on the steps of the pooled classes: ntax - 1, or maxSteps when it is given and smaller.
uint32_t getPooledStepCap(uint32_t ntax, uint32_t maxSteps);

// Fills P with the transition probabilities of the branch above node (4 x 4, row = parent state).
using BranchMatrixFunction = void (*)(const TreeNode *node, double p[4][4], void *arg);

// Expected probability of every class, probs[s * 16 + U] for s 0..K (the last row pooling the
// step counts from K on), on the tree rooted at its root-holder tip, with the root state
// drawn from freqs. 0, or 1 when memory runs out or the tree has fewer than two tips.
int computePooledPatternProbabilities(Tree *tree, const double freqs[4], uint32_t stepCap,
                                      BranchMatrixFunction branchMatrix, void *arg, std::vector<double> &probs);
// Observed weight of every class over the patterns of the set (Fitch steps on the tree, state
// set of the single-state cells), obs[s * 16 + U]; returns the total weight.
double tallyObservedPooledFrequencies(Tree *tree, const PatternSet *set, uint32_t stepCap, std::vector<double> &obs);

// The pooled table: classes of non-zero probability by steps, with observed and expected
// frequencies (totalWeight x probability) and the cumulative probability of each row.
void printPooledPatternTable(const std::vector<double> &probs, const std::vector<double> &obs, double totalWeight,
                             uint32_t stepCap, uint32_t ntax, const char *stateSymbols);
// The four-taxon table: the probability of each of the 256 patterns (prob), its weight among
// the data's compressed patterns and its expected frequency.
void printFourTaxonPatternTable(const double *prob, const PatternSet *data, double totalWeight);

// The checks of the active data before a pattern-fit test of treeCount trees: 0, or 1 after a
// reported error.
int checkPatternFitTest(bool pool, uint32_t treeCount);
// The pattern-fit test of the trees numbered (from 1) in treeNumbers, in the analysis of the
// context (initialised by the caller under the likelihood criterion): for each tree its -lnL
// and the pooled or the four-taxon table. 0, 1 after a reported error, 2 interrupted.
int runPatternFitTest(LikelihoodContext &context, const std::vector<uint32_t> &treeNumbers, bool pool,
                      uint32_t maxSteps);
