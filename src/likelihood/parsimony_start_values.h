// Cheap starting values for a likelihood optimisation from a parsimony reconstruction on the
// tree: branch lengths (the "rogers" and "acctran" starts of initBrLen), an approximate rate
// matrix for DNA models whose rates are estimated, the ti/tv ratio from the substitution
// counts, and a gamma shape; printed as well for lscores' parsimony approximations.
#pragma once

#include <cstdint>
#include <vector>

struct LikelihoodContext;
struct Model;
struct PatternData;
struct Tree;

// What the parameter blocks start from after a reconstruction on the tree being scored.
struct ParsimonyStarts {
  double pairCounts[16];  // nucleotide substitution counts over the tree, (node, parent)
  bool pairCountsValid;
  double rates[6];        // AC AG AT CG CT GT, GT = 1
  bool ratesValid;
  double shape;           // the Sullivan et al. estimate (at most 500)
  bool shapeValid;
};

// The record of the pattern data (made on first use by computeParsimonyStartValues), or null.
const ParsimonyStarts *getParsimonyStarts(const PatternData *patternData);
// Releases the pattern data's record; null-safe.
void freeParsimonyStartData(PatternData *patternData);

// Whether the sets of data of up to 8 states are kept a byte each (the default) rather than in
// 64 bits as for more states; returns the setting before. The reconstruction is the same either
// way: for comparing the two.
bool setParsimonyStartByteSets(bool allowed);
// Whether the resolution rounds after the first (on one thread) pass only the patterns the walk
// before changed (the default) rather than all; returns the setting before. The sets are the
// same either way: for comparing the two.
bool setParsimonyStartChangedRounds(bool allowed);

// Reconstructs single states on the tree (Fitch sets resolved iteratively, or AccTran),
// counts substitutions per branch and over the tree, and with setLengths gives each branch
// the model's distance for its counts. The model is the first in effect. 0, 1 when memory ran
// out (reported), or 2 when the user stopped. With optimisationOrder the tree, ordered for
// likelihood, is walked in the optimiser's order, else in preorder as its children are stored.
int reconstructParsimonyStates(const LikelihoodContext &context, Tree *tree, PatternData *patternData, Model *model,
                               bool printing, bool setLengths, bool optimisationOrder = false);
// The six relative rates from the tree's substitution counts (DNA); false when the matrix
// logarithm cannot be taken (then, for a model starting from equal rates, all 1).
bool estimateRateMatrixFromParsimony(PatternData *patternData, const Model *model, bool printing, double rates[6]);
// The Sullivan et al. estimate of the gamma shape from the distribution of parsimony change
// counts (at most 500); with printing also the method of moments and Yang-Kumar. 0 when the
// user stopped or memory ran out.
double estimateGammaShapeFromParsimony(const LikelihoodContext &context, Tree *tree, PatternData *patternData,
                                       const Model *model, bool printing);

// The start values of a tree before it is scored: the reconstruction (its branch lengths
// with setLengths), then the rate matrix and shape starts the model's estimated parameters
// need. 0, 1 when the record could not be made, 2 when the user stopped.
int computeParsimonyStartValues(const LikelihoodContext &context, Tree *tree, bool setLengths);
