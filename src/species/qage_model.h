// The qAge model: node ages of a rooted binary species tree and theta under the multispecies
// coalescent, the composite log-likelihood of the site-pattern counts of every lineage quartet
// (with inverse-gamma priors for composite MAP), the method-of-moments estimator, and the
// optimisation that estimates them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "species/quartet_count_cache.h"
#include "species/species_quartet_walk.h"

struct Tree;
struct TreeNode;

// The least root age, proportion and theta: the offset of the log transforms and the lower bounds.
constexpr double kQAgeOffset = 1e-6;

enum class QAgePatternMethod { ExactJC = 0, ExpectedBranchLengths = 1, MonteCarlo = 2 };
enum class QAgeOptimizer { Lbfgs = 0, Praxis = 1, NelderMead = 2 };

// The settings of one qAge analysis, taken from the options at the command's start.
struct QAgeSettings {
  bool moments = false;  // method=moments, else composite likelihood/MAP
  QAgePatternMethod patternMethod = QAgePatternMethod::ExactJC;
  bool pooled = true;
  QAgeOptimizer optimizer = QAgeOptimizer::Lbfgs;
  bool estimateTheta = true;
  double userTheta = 0.1;
  bool transform = true;
  bool analyticGradient = true;
  bool numericGradient = false;
  bool centralDifferences = false;
  bool thetaPrior = false, rootPrior = false;
  double thetaAlpha = 3, thetaBeta = 0.006, rootAlpha = 3, rootBeta = 2;
  int dbout = 0;
  uint32_t mBfgs = 5;
  double factr = 1e4, pgtol = 1e-5, tolPraxis = 1e-4;
};

// Pattern probabilities other than the exact ones: fills the 256 per-pattern probabilities of a
// quartet of the given shape and node ages.
using QuartetProbabilityFunction =
    std::function<void(bool balanced, double x, double y, double z, double theta, double *out256)>;

// The log probabilities of the last species quartet scored (its lineage quartets share them).
struct QuartetProbabilityMemo {
  bool valid = false, balanced = false, pooled = false, derivatives = false, feasible = true;
  double x = 0, y = 0, z = 0, theta = 0;
  uint32_t entries = 0;
  double logProbabilities[256] = {};
  double logDerivatives[11][4] = {};
};

struct QAgeState {
  QAgeSettings settings;
  Tree *tree = nullptr;
  SpeciesQuartetWalk walk;
  QuartetCountCache counts;
  QuartetProbabilityFunction probabilities;  // empty: exact Jukes-Cantor
  // Probabilities by simulation (empty otherwise): the simulation run before every evaluation
  // of the objective (false when it failed or was interrupted), and the 256 probabilities of a
  // lineage quartet, which the likelihood walk then uses in place of the species quartet's.
  std::function<bool(QAgeState *)> simulateForEvaluation;
  std::function<void(uint32_t a, uint32_t b, uint32_t c, uint32_t d, double *out256)> lineageProbabilities;
  uint32_t lineage[4] = {0, 0, 0, 0};   // the lineage quartet being scored
  bool byLineage = false;               // the likelihood walk scores by lineage quartet
  QuartetProbabilityMemo memo;
  // Internal nodes in preorder from the root; the parameter index of node i is i.
  std::vector<TreeNode *> internals;
  std::vector<int32_t> indexOfSlot;   // -1 for tips
  std::vector<int32_t> parentIndex;   // -1 for the root
  std::vector<double> age;
  std::vector<double> meanAge;
  std::vector<uint32_t> estimateCount;
  std::vector<double> ageGradient;    // accumulated derivative of the objective in each age
  std::vector<double> parameters;     // root age, proportions, theta last when estimated
  double theta = 0.1;
  uint32_t tips = 0;
  uint32_t heightInEdges = 0;
  bool pooled = true;                 // as the walks count now
  double sum = 0.0;
  double thetaDerivative = 0.0;
  bool feasible = true, interrupted = false, momentsOnly = false, inNumericalDerivative = false;
  bool wantDerivatives = false;
  uint32_t thetaEvaluations = 0, optimizerEvaluations = 0, gradientEvaluations = 0, iterations = 0;
  uint32_t printedIteration = 0;      // the iteration last shown in a progress row (0: none yet)
  double score = 0.0;
};

// Sets up the node tables of a rooted binary tree (K tips) in the state. 0, or 1 when the tree
// is not binary.
int prepareQAgeTree(QAgeState *state, Tree *tree);
uint32_t qAgeParameterCount(const QAgeState *state);

// Ages from a parameter vector (transformed or not, as the settings say), and back.
void installQAgeParameters(QAgeState *state, const double *values);
void startingQAgeParameters(QAgeState *state, double *values);
// Node heights and branch lengths (coalescent units) of the tree from the ages.
void applyQAgeAges(QAgeState *state);

// The moments walk at theta (with the quartet terms at the estimates unless momentsOnly): node
// means and the sum; false when a quartet is infeasible.
bool runQAgeMomentsWalk(QAgeState *state, double theta);
// The likelihood walk at the installed ages and theta: the sum of the quartet terms, or the
// largest double when interrupted.
double runQAgeLikelihoodWalk(QAgeState *state);
// Minus the log prior densities in force at the given theta and root age.
double qAgeLogPrior(const QAgeState *state, double theta, double rootAge);
// The objective at a parameter vector (sum of terms minus log priors); the largest double
// when interrupted.
double qAgeObjective(double *values, void *state);
// Its gradient by the chain rule from the accumulated age derivatives of the last walk.
void qAgeAnalyticGradient(QAgeState *state, const double *values, double *gradient);

// At dbout 4 or more on more than four tips: the progress row of one lineage quartet (its
// lineages, theta, the ages of its three nodes, "-" for the others, and its term).
void printQAgeQuartetRow(const QAgeState *state, const uint32_t lineage[4], const int32_t node[3], const double age[3],
                         double term);

// The one-dimensional choice of theta by the composite likelihood of the moment estimates;
// leaves their moment estimates in the nodes. 0 when interrupted.
double searchQAgeTheta(QAgeState *state, bool optimizing);
// Estimates ages and theta for the tree (installed on return, score in state->score).
// 0; 2 when interrupted; -1 when the moments are infeasible at the user's theta (reported).
int optimizeQAgeTree(QAgeState *state);
