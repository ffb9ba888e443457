// The score of a tree under the distance criterion: branch lengths fitted to the distance
// matrix (least squares, weighted or not, minimum evolution or balanced minimum evolution,
// negative lengths handled as the distance settings say) and the objective value. A scoring
// state holds the matrix, the pair weights and the work arrays that searches reuse.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "data/distance_matrix.h"
#include "distance/branch_length_fit.h"

struct DataSet;
struct Tree;
struct TreeNode;

enum DistanceObjective : int32_t { kObjectiveLeastSquares = 0, kObjectiveBalancedME = 1, kObjectiveME = 2 };
enum NegativeBranchRule : int32_t { kNegativeProhibit = 0, kNegativeAllow = 1, kNegativeSetZero = 2, kNegativeAbsolute = 3 };
enum LeastSquaresWeights : int32_t { kWeightsStandard = 0, kWeightsExponential = 1, kWeightsUser = 2 };

// The distance settings a scoring state was made with (from dset).
struct DistanceFitSettings {
  int32_t objective = kObjectiveLeastSquares;
  int32_t lsWts = kWeightsStandard;
  double power = 0.0;
  double pexp = 0.0;
  int32_t negBrLen = kNegativeSetZero;
};
DistanceFitSettings currentDistanceFitSettings();
// Every distance setting that a distance matrix or a tree score depends on, as numbers.
std::vector<double> distanceScoreSettingValues();

// The %SD normalisers: factors of %SD and g%SD, mean and geometric mean distance and weight,
// and the number of pairs with a positive distance.
struct SdNormalisers {
  double sdFactor = 0, gsdFactor = 0, meanD = 0, geoMeanD = 0, meanW = 0, geoMeanW = 0;
  uint32_t pairs = 0;
};

// What a scoring state was made for, to tell when it no longer fits the data and settings.
struct DistanceScoringStamp {
  const DataSet *dataSet = nullptr;
  uint32_t taxa = 0;
  uint64_t dataChanges = 0;    // changes of the data raised before it was made
  std::vector<double> values;  // the distance settings
  bool operator==(const DistanceScoringStamp &) const = default;
};

struct DistanceScoring {
  DistanceMatrix matrix;          // the distances in use, taxa of the active taxa
  std::vector<double> weights;    // pair weights of weighted least squares (lower triangle)
  DistanceFitSettings settings;
  bool weighted = false;          // weighted least squares is in force
  bool bme = false;
  bool prohibitNegative = false;
  bool shortcut = false;          // the LS value may be taken from the normal equations
  SdNormalisers sd;               // over all taxa of the matrix
  double squares = -1;            // the summed squares of the distances between all taxa (-1: not made)
  std::vector<double> square;     // the distances as a full taxa x taxa square (empty: not made)
  // The tree last scored.
  FitLayout layout;
  std::vector<int32_t> tipTaxa;   // taxon of each tip of the layout
  std::vector<TreeNode *> treeNode;     // per layout node, the tree node it stands for
  std::vector<TreeNode *> branchNode;   // per layout node, the tree node holding its length
  std::vector<TreeNode *> zeroNode;     // per layout node, a tree node of a joined pair held at 0
  std::vector<double> lengths;    // per layout node, the length of the branch above it
  std::vector<double> rhs;        // per layout node, the right-hand side of the normal equations
  std::vector<double> normal;     // the normal-equation matrix of weighted fits
  std::vector<double> distances;  // tips x tips of the tree
  std::vector<double> pairWeights;  // tips x tips (weighted or BME); empty for unit weights
  // Work arrays of the least-squares value, kept from tree to tree: per layout node its path
  // length from node 0 (negative lengths counted as the settings say), per tip its node, and
  // the nodes on one tip's way up.
  std::vector<double> depth;
  std::vector<uint32_t> tipNode, chain;
  bool partialTree = false;
  DistanceScoringStamp stamp;
};

// A scoring state over a copy of matrix with the current distance settings; forceUnweighted
// fits by ordinary least squares whatever the weighting settings. Null when memory runs out.
std::unique_ptr<DistanceScoring> newDistanceScoring(const DistanceMatrix &matrix, bool forceUnweighted);
// The same over the matrix itself, taken over.
std::unique_ptr<DistanceScoring> newDistanceScoring(DistanceMatrix &&matrix, bool forceUnweighted);

// Checks the user weights the settings ask for (errors unless internal) and computes the pair
// weights and the %SD normalisers. 0, or 1 after a reported error.
int checkDistanceWeights(DistanceScoring &state, bool internal);

// Scores tree under the state (null: the current one, see prepareDistanceScoring): fits the
// branch lengths, leaves them in the tree's nodes and puts the objective value in score.
// Returns 0; 1 when the tree already scores worse than bound (least squares with negative
// lengths prohibited: the unconstrained fit is worse, so the constrained one is too); 2 when
// interrupted; -1 when the tree holds a taxon the matrix lacks or there is no state.
// forOutput asks for fitted lengths even where the value alone could be had more cheaply.
int scoreTreeByDistance(DistanceScoring *state, Tree *tree, bool forOutput, double bound, double *score);

// The least-squares value of the lengths last fitted: the weighted sum of squared differences
// between distances and path lengths (negative lengths counted as the settings say), or with
// useShortcut, where the state allows, from the normal equations.
double leastSquaresFit(DistanceScoring &state, bool useShortcut);
// The tree length of the lengths last fitted, negative ones counted as the settings say.
double fittedTreeLength(const DistanceScoring &state);
// A length as the settings count it: its absolute value under setAbsVal, 0 under setZero.
double countedLength(int32_t negBrLen, double length);

// The patristic distances between the tips of the tree last scored (tips x tips, tips in the
// order of state.tipTaxa), negative lengths counted as the settings say.
void fittedPathLengths(const DistanceScoring &state, std::vector<double> &paths);

// The current scoring state: made from the matrix of the active taxa under the current
// distance settings. 0, 1 after a reported error, 2 when interrupted. replicate: the label of
// the resampling replicate whose distances these are, told with its undefined distances; -1
// when none of them is defined (nothing reported: the replicate is not searched).
int prepareDistanceScoring(DataSet *dataSet, bool quiet, const char *replicate = nullptr);
DistanceScoring *currentDistanceScoring();
void freeDistanceScoring();
// Scores tree under the current state for output (its lengths fitted and left in the nodes),
// making the state first when no command has prepared it. 0, 1 after an error, 2 interrupted.
int scoreTreeByDistanceForOutput(Tree *tree, DataSet *dataSet, double *score);
