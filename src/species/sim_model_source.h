// Where simulation models come from: a named likelihood model (fixed parameters only) turned
// into the SimModelSpec value that the simulation code builds its SimModel from.
#pragma once

#include "species/sim_model.h"

struct DataSet;
struct LikelihoodSettings;
struct Model;

// False, after the error naming the model, when a parameter is to be estimated or the
// frequencies are empirical.
bool checkModelFixedForSimulation(const Model *model);
// Fills spec from the model ("default" is first rebuilt from the likelihood settings given, for
// the data set); two states for a two-state block. 0, or 1 after an error.
int simModelSpecFromModel(Model *model, const LikelihoodSettings &settings, DataSet *dataSet, bool twoState,
                          bool discreteGamma, SimModelSpec &spec);
