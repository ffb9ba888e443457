// Fitting branch lengths of a tree to distances between its tips, on plain arrays: the
// closed-form ordinary least squares on the tree, the normal equations of weighted least
// squares with their Cholesky solution, and non-negative least squares on those equations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A tree as the fitting sees it. Nodes are in preorder; node 0 is the tip from which the tree
// hangs and every other node stands for the branch above it. Tips are numbered in preorder
// (node 0 holds tip 0) and the tips below node k are lo[k] .. hi[k] - 1; node 0 spans them all.
// Every internal node has at least two children.
struct FitLayout {
  uint32_t tips = 0;
  std::vector<int32_t> parent;  // -1 for node 0
  std::vector<uint32_t> lo, hi;
  std::vector<uint8_t> isTip;
  uint32_t nodeCount() const { return static_cast<uint32_t>(parent.size()); }
  uint32_t branchCount() const { return nodeCount() ? nodeCount() - 1 : 0; }
};

// Whether node 0 has a single child (every pair of other tips then meets at a node below it).
bool hangsByOneBranch(const FitLayout &layout);

// Distances and weights between tips are full tips x tips arrays (symmetric, zero diagonal).

// Ordinary (unit-weight) least-squares lengths of every branch into lengths[k] (k >= 1;
// lengths[0] is 0), in O(tips^2). nodeSums[k] gets the sum of the distances between the tips
// below node k and the others: the right-hand side of the normal equations. Returns the
// number of negative lengths.
uint32_t olsBranchLengths(const FitLayout &layout, const double *distances, double *lengths, double *nodeSums);

// Non-negative ordinary least squares on the tree, from the unconstrained lengths in lengths
// (nodeSums as olsBranchLengths leaves them): internal branches are fixed at zero by
// contracting them and the closed form solves the contracted tree, in an active-set loop
// (Lawson and Hanson) whose multipliers come from path sums. Returns 0 with the solution in
// lengths; 1 when a terminal branch would have to be fixed, which this form cannot, lengths
// then undefined (solve the normal equations instead); 2 when interrupted (poll true).
int nonNegativeOlsOnTree(const FitLayout &layout, const double *distances, const double *nodeSums, double *lengths,
                         bool (*poll)());

// The normal equations of weighted least squares over the branches 1 .. n-1 (variable e - 1
// for branch e): matrix[(e, f)] the summed weights of the pairs whose path holds both
// branches, rhs[e] the summed weighted distances of the pairs whose path holds e. Null
// weights are unit weights.
void buildNormalEquations(const FitLayout &layout, const double *distances, const double *weights,
                          std::vector<double> &matrix, std::vector<double> &rhs);

// Solves the normal equations for the free variables (free null: all), the others held at 0,
// by Cholesky factorisation. Singular equations (pairs weighted 0 can leave lengths
// undetermined) have many solutions: the one of least norm is given, the same whatever the
// order of the variables. Returns the number of variables whose pivot was not positive.
uint32_t solveNormalEquations(const std::vector<double> &matrix, const std::vector<double> &rhs, const uint8_t *free,
                              std::vector<double> &x);
// The same, but each variable whose pivot is not positive held at 0 (a solution that depends
// on the order of the variables when the equations are singular).
uint32_t solveNormalEquationsHeldAtZero(const std::vector<double> &matrix, const std::vector<double> &rhs,
                                        const uint8_t *free, std::vector<double> &x);

// Non-negative least squares on the normal equations (Lawson and Hanson), starting from the
// unconstrained solution in x. Returns 0, or 2 when interrupted (poll returning true).
int nonNegativeNormalEquations(const std::vector<double> &matrix, const std::vector<double> &rhs,
                               std::vector<double> &x, bool (*poll)());

// The pair weights of balanced minimum evolution: for each pair the product, over the
// internal nodes inside its path, of 1 / (the node's children); 2^(1 - branches on the path)
// on a fully resolved tree.
void balancedPairWeights(const FitLayout &layout, std::vector<double> &weights);

// The path lengths between all tips under the branch lengths (lengths[k] for the branch
// above node k).
void tipPathLengths(const FitLayout &layout, const double *lengths, std::vector<double> &paths);
