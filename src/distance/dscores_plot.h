// The plot of dscores' pplot option: the g%SD of a tree's least-squares fit against the power
// of standard weights d^(-P) and against the matching exponential weights exp(-P' d), with
// the optimal P and P'.
#pragma once

struct DistanceMatrix;
struct Tree;

// The g%SD of tree refitted under standard weights of power (exponential false) or
// exponential weights exp(-power d); 1e37 when the fit fails or leaves no degrees of freedom,
// 0 when it is perfect but for rounding. The distance settings are left as they were.
double gsdForWeighting(const DistanceMatrix &matrix, Tree *tree, bool exponential, double power);

// Prints the plot for tree number treeNumber (the tree as loaded). 0, or 2 when interrupted.
int printWeightingPlot(const DistanceMatrix &matrix, Tree *tree, int treeNumber);
