// Transition probabilities P(t) of every model kind (closed forms and eigen sums) with their
// derivatives, the per-branch matrix sets of the kernels (with single-precision copies), and the
// clock parameterisation of node heights.
#pragma once

#include <cstdint>

struct EigenSystem;
struct LikelihoodContext;
struct Model;
struct PatternData;
struct Tree;
struct TreeNode;

// P, its first and second derivatives for one branch and rate category, with single-precision
// copies when asked; rows aligned to 16 bytes.
struct BranchMatrixSet {
  double **p;
  double **d1;
  double **d2;
  float **pSingle;
  float **d1Single;
  float **d2Single;
  uint32_t rows;
  uint32_t cols;
};

BranchMatrixSet *createBranchMatrixSet(uint32_t rows, uint32_t cols, bool withSingle);
BranchMatrixSet *freeBranchMatrixSet(BranchMatrixSet *set);  // null-safe; returns null
// Copies the first `rows` rows of P (and of both derivatives when `derivatives` is set) into
// the single-precision slots, when the set has them.
void copyBranchMatrixToSingle(BranchMatrixSet *set, uint32_t rows, bool derivatives);

// The transition functions a model may carry (Model::transition / transitionDerivs). The
// plain forms take t = length x rate x scaler; the derivative forms take the branch length t
// and the rate r and give P(rt) with its derivatives in t (null outputs skipped, the second
// derivative only with the first).
void transitionTwoState(Model *model, uint32_t n, double **p, double t);
void transitionTwoStateDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                              double t, double r);
void transitionK80(Model *model, uint32_t n, double **p, double t);
void transitionK80Derivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                         double t, double r);
void transitionEqualInput(Model *model, uint32_t n, double **p, double t);
void transitionEqualInputDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                                double t, double r);
void transitionHKY(Model *model, uint32_t n, double **p, double t);
void transitionHKYDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                         double t, double r);
void transitionF84(Model *model, uint32_t n, double **p, double t);
void transitionF84Derivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                         double t, double r);
void transitionPoisson(Model *model, uint32_t n, double **p, double t);
void transitionPoissonDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                             double t, double r);
void transitionEigen(Model *model, uint32_t n, double **p, double t);
void transitionEigenDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                           double t, double r);
// The eigen sums of a rate matrix whose states fall apart into classes that cannot reach each
// other (Model::unreachable): the entries between them, which the sums leave at the size of
// their rounding, are exactly 0 in P and both derivatives.
void transitionEigenReducible(Model *model, uint32_t n, double **p, double t);
void transitionEigenReducibleDerivs(Model *model, uint32_t n, double **p, double **d1, double **d2,
                                    double t, double r);
// For a model that takes the eigen sums: the reducible pair when it has unreachable states,
// else the plain one; other models are left alone.
void chooseEigenTransitionPair(Model *model);
// P(t) of a four-state model whose transition is transitionEigen, the same numbers, into p, or
// its transpose when asked; false (p untouched) for any other model.
bool transitionEigenFourStates(Model *model, double **p, double t, bool transposed);
// The exponentials of that P for t > 0, as it takes them (less 1 when *fromIdentity): the
// model's eigen system, or null (nothing written) for any other model or t <= 0.
const EigenSystem *fourStateEigenExponentials(Model *model, double t, double e[4], bool *fromIdentity);

// The Poisson (Mk) terms for k states: P same and different state, their first and second
// derivatives in t of P(rt), in that order.
struct PoissonTerms {
  double same, different, d1Same, d1Different, d2Same, d2Different;
};
PoissonTerms poissonTransitionTerms(uint32_t k, double t, double r, double (*expFunction)(double));

// Chooses the model's transition pair, exponential and (for the first model in effect) its
// closed-form pairwise distance, then fills its stateFreqs and the normaliser of its closed
// form (HKY85/F84/K80 coefficients from the working ti/tv ratio, or the equal-input factor).
// subsetRates: the models in effect have rates of their own (rules out the K80 pair).
// vectorize and singlePrecision do not change the pair: rate-matrix models take the double
// eigen sums in every mode, single precision converting the matrices afterwards.
void installTransitionFunctions(Model *model, bool mk, bool vectorize, bool singlePrecision,
                                bool firstInEffect, bool subsetRates);
// Kappa, rate normaliser and per-state coefficients of the HKY85 and F84 closed forms, the
// kappa converted from the model's working ti/tv ratio (1 for one substitution type).
void setupHKYCoefficients(Model *model);
// The same for a given kappa (F84 or HKY85 form), from the model's stateFreqs.
void setHKYCoefficientsForKappa(Model *model, double kappa, bool f84);
// The rate normaliser 1 / (1 - sum pi^2) of the equal-input model.
void normalizeEqualInput(Model *model);

// P(t) of the model, the identity for t of 0 or below.
void computeTransitionMatrix(Model *model, uint32_t n, double **out, double t);
// P(t) for one branch and rate; a tip's matrix is transposed and extended by the rows of its
// missing and ambiguity codes (tip null for an internal node, whose matrix is transposed only
// when asked).
void computeBranchMatrix(const TreeNode *tip, const PatternData *patternData, Model *model,
                         bool transpose, uint32_t n, double **out, double t);
// The number of combination codes of a tip (its rows after the missing code's).
uint32_t tipCodeCount(const TreeNode *tip, const PatternData *patternData);
// Adds the rows after the n state rows of a tip's matrix: the missing code (zeros, freqs x
// scale, or ones) and each further combination code of the tip (the sum of its states' rows).
void extendMatrixForAmbiguities(const TreeNode *tip, double **matrix,
                                const PatternData *patternData, const double *freqs,
                                bool zeroMissing, double scale);
// The matrices of every rate category of a subset for the node's branch, into sets[c];
// returns the number of categories.
uint32_t computeBranchMatrices(const PatternData *patternData, const TreeNode *node,
                               const TreeNode *tip, uint32_t subset, uint32_t n,
                               BranchMatrixSet **sets);
// Rows of pi_i x p_c x P(i -> j)(t0 x rate x rateScaler) for one category (rate, prob), a
// tip's code rows after them.
void computeJointBranchMatrix(const PatternData *patternData, Model *model, const TreeNode *tip,
                              double rate, double prob, uint32_t n, double **out, double t0);
// The weighted matrices of every category of a subset for the node's branch into out[c];
// returns the number of categories.
uint32_t computeJointBranchMatrices(const PatternData *patternData, const TreeNode *node,
                                    const TreeNode *tip, uint32_t subset, uint32_t n,
                                    double ***out);
// Weighted P, P' and P'' for one category (derivatives in the branch length t0).
void computeWeightedBranchDerivs(const PatternData *patternData, Model *model,
                                 const TreeNode *tip, double rate, double prob, uint32_t n,
                                 BranchMatrixSet *set, double t0);
// The weighted derivative sets of every category of a subset; returns the category count.
uint32_t computeBranchDerivatives(const PatternData *patternData, const TreeNode *node,
                                  const TreeNode *tip, uint32_t subset, uint32_t n,
                                  BranchMatrixSet **sets);

// Clock parameterisations of node heights (the paramClock setting).
enum ClockParameterisation : int { kClockThorne = 0, kClockRelAge = 1, kClockRambaut = 2 };
// Heights of the internal nodes from the clock parameters (preorder from the root); Rambaut
// increments are bounded by maximumLength (1 when it is 0).
void setNodeHeightsFromParameters(const double *values, Tree *tree, int kind, bool bounded,
                                  bool print, double maximumLength);
// The clock parameters of the current node heights.
void getNodeHeightParameters(double *values, const Tree *tree, int kind, bool bounded,
                             double maximumLength);
// Branch lengths (parent height - height) x branch rate, at least `minimum`.
void setBranchLengthsFromHeights(Tree *tree, double minimum);
// Parameter-block callback of the clock times (actions 0 lower bounds, 1 upper bounds,
// 2 start values, 3 apply, 4 initial step); returns the block size for action 2, else 0.
int clockHeightParameterCallback(LikelihoodContext &context, double *values, int action, bool print);

// -1, 0 or 1 for a < b, a = b, a > b (qsort order of doubles).
int compareDoubleValues(const void *a, const void *b);
