// Reweighting characters by how well they fit the trees in memory (successive weighting):
// each character's consistency, retention or rescaled consistency index over the trees
// becomes its new weight, or is scaled to an integer weight by a base weight.
#pragma once

struct DataSet;
struct Tree;

// Computes and stores the new weights from the reweight options, loading every tree in
// memory into the given working tree. 0, or 1 after a reported error (the weights are then
// the unit weights the computation started from; the command puts the old ones back).
int reweightCharacters(DataSet *dataSet, Tree *workingTree);
