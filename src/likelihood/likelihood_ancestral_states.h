// Ancestral states under likelihood: the marginal (or joint) reconstruction of the states of
// every internal node of a scored tree, the probabilities of the states, the probability of
// each pattern's data with the reconstruction, and what tree descriptions read of them.
#pragma once

#include <cstdint>
#include <vector>

#include "data/matrix_display.h"

struct DataSet;
struct LikelihoodContext;
struct PatternData;
struct Tree;

// The reconstruction of the tree last scored, kept with its pattern data. Rows by internal
// node: row r for the node numbered ntax + r.
struct AncestralResults {
  uint32_t rowCount = 0;       // ntax - 1
  uint32_t patternCount = 0;
  uint32_t stateCount = 0;
  std::vector<uint8_t> states;        // rowCount x patterns: the reconstructed (data) state
  std::vector<uint8_t> rowFilled;     // per row: the node was in the reconstructed tree
  std::vector<float> probabilities;   // under allProbs: pattern x row x state
  std::vector<double> reconstructionProbabilities;  // per pattern
  std::vector<double> patternLikelihoods;           // per pattern, as the reconstruction found it
  bool joint = false;                               // made by the joint method
  // What the matrix display and the ancestral-sequence writer show: the reconstructed nodes.
  std::vector<uint32_t> nodeNumbers;
  NodeStateSource source{};
};

// The request of the commands that show reconstructed states: the scorer reconstructs every
// tree it scores while it is on, and the data preparation makes the storage.
void setReconstructAncestralStates(bool on);
bool isAncestralReconstructionRequested();

// Releases the reconstruction, then makes storage for the current data (the probabilities only
// when they are to be kept: allProbs). 0, or 1 when memory runs out.
int allocateAncestralStorage(PatternData *patternData, bool keepProbabilities);
// Releases the reconstruction; null-safe.
void freeAncestralStorage(PatternData *patternData);

// Reconstructs the states of the internal nodes of the scored tree (lengths and parameters as
// scoring left them), marginally or jointly by the recon setting. 0, or 1 when there is no
// storage.
int reconstructAncestralStates(const LikelihoodContext &context, Tree *tree, PatternData *patternData,
                               const DataSet *dataSet);

// The state set of character c at a node (by node number) of the reconstructed tree: a tip's
// observed code, an internal node's reconstructed state, as a mask over the model's states;
// -1 when the character has no pattern, the node is unknown or the code is the missing code.
int64_t getAncestralStateMask(const DataSet *dataSet, int32_t node, uint32_t character);

// The table of the state probabilities of every internal node, per included nucleotide
// character. The caller checks that probabilities were kept.
void printMarginalStateProbabilities(const Tree *tree, const PatternData *patternData, const DataSet *dataSet);

// The internal nodes and states of the last reconstruction for the matrix display and the
// ancestral-sequence writer; null when none is valid.
const NodeStateSource *getLikelihoodNodeStateSource(const DataSet *dataSet);
// Under the tree description's allProbs: the table, or the note of the Mkv model (of the
// analysis of the context, which may be null).
void printLikelihoodStateProbabilities(const LikelihoodContext *context, const Tree *tree,
                                       const DataSet *dataSet);

// The probability of character c's data with the reconstructed states and the likelihood of
// its pattern; the result is -1 when there is none, else 1 for a joint reconstruction and 0
// for a marginal one.
int getReconstructionProbability(const DataSet *dataSet, uint32_t character, double *reconstruction,
                                 double *pattern);

// Whether the current reconstruction kept state probabilities (allProbs when it ran).
bool ancestralProbabilitiesKept();
// Whether the model in effect is conditioned on variability (Mkv): no probability table then.
bool isMkvModelInEffect(const LikelihoodContext &context);

// ---- the reconstruction kernel, on plain arrays (tests compare it with reference values) ----

// One pattern on a tree whose nodes are listed in preorder: node 0 is the reconstruction's
// root, parent[i] < i otherwise. Tips carry their partial (1 for every state their code
// allows); matrices[i][k] is P(parent state -> node state) for node i's branch in category k
// (n x n, row-major).
struct AncestralKernelInput {
  uint32_t nodeCount = 0, stateCount = 0, categoryCount = 0;
  const int32_t *parent = nullptr;
  const double *const *tipPartial = nullptr;   // per node: n values for a tip, null for internal
  const double *const *const *matrices = nullptr;
  const double *freqs = nullptr;               // n
  const double *categoryProbs = nullptr;       // per category
  double invariantProportion = 0;              // I
  uint64_t constantMask = 0;                   // states every tip allows (for I)
};
// Per internal node (by preorder index): the chosen state, and with probabilities non-null the
// posterior of every state (n per node, for all nodes). Returns the likelihood of the pattern
// (marginal) or the joint probability of the data with the chosen states (joint). Work vectors
// are the caller's to keep allocation out of the pattern loop.
struct AncestralKernelWork {
  std::vector<double> down, message, above, scale, value;
  // The children of every node, made once for the parent array they were made from.
  std::vector<std::vector<uint32_t>> children;
  const int32_t *childrenOf = nullptr;
  uint32_t childrenCount = 0;
};
double reconstructPatternMarginal(const AncestralKernelInput &in, uint8_t *states, double *probabilities,
                                  AncestralKernelWork &work);
double reconstructPatternJoint(const AncestralKernelInput &in, uint8_t *states, AncestralKernelWork &work);
// The probability of the pattern's data together with the given states of the internal nodes.
double reconstructionProbability(const AncestralKernelInput &in, const uint8_t *states);
