// The treeDist command's services to other commands: the measure codes and names, and the
// loading of a tree of the list with the check that it holds every taxon.
#pragma once

#include <cstddef>
#include <cstdint>

struct Tree;

enum TreeDistanceMeasure : int {
  kMeasureSymDiff = 0,
  kMeasureAgD1 = 1,
  kMeasureAgreement = 2,
  kMeasureABC = 3,
  kMeasureMatching = 4,
  kMeasureKF = 5,
  kMeasurePathLength = 6,
};

const char *treeDistanceMeasureName(int measure);
// Loads tree treeNumber (from 1) of the trees in memory; with check, a tree lacking taxa is
// an error. 0 or 1.
int loadTreeForDistance(uint32_t treeNumber, Tree *tree, bool check);
// Forgets the remembered reference tree whenever the trees in memory change (a listener of the
// trees reset, registered at start-up).
void forgetReferenceTree();
