// The root decision of one quartet of qRoot: from the counts of a visited quartet (t, u, v, w)
// in its fifteen pattern categories, Z tests that the two taxa of each pair differ equally
// often, or a choice by an information criterion among the unrooted, the two asymmetric and
// the symmetric models of the one-taxon-differs categories; the outcome says where the root is.
#pragma once

#include <cstdint>

enum class QRootMethod { Ztest = 0, AIC = 1, AICc = 2, BIC = 3, ABIC = 4, HBIC = 5 };

// Outcomes: 0 no decision, 1 on t's path, 2 on u's, 3 on v's, 4 on w's side, 5 between the pairs.
struct QRootDecision {
  int outcome = 0;
  double W = 0;                  // total count + 15
  double F = 0, G = 0, D = 0, E = 0;  // t, u, v, w differ, as frequencies
  double z1 = 0, p1 = 1, z2 = 0, p2 = 1;
  // Model selection: per model (unrooted, asym_1, asym_2, symmetric) -lnL and criterion, and
  // the category counts and model probabilities (up to 7 categories, the last "all other").
  uint32_t categoryCount = 0;
  double counts[7] = {};
  double probabilities[4][7] = {};
  double minusLogLikelihood[4] = {};
  double criterion[4] = {};
};

// The counts of the 15 categories of a quartet's 256 pattern counts (each starting at 1).
void countRootCategories(const double *counts256, double categories[15]);
QRootDecision decideQuartetRoot(const double categories[15], QRootMethod method, double alpha1, double alpha2,
                                bool extended);
