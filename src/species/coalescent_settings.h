// The settings of species branches in a simulation block: local models, rates and population
// sizes on clades, the MRCA labels that name clades, and migration between branches with its
// matrix and table.
#pragma once

#include "species/simulation_state.h"

// Resolves every migration entry on the species tree into the matrix. 0, or 1 after an error.
int fillMigrationMatrix(SimulationState &state);
void printMigrationTable(const SimulationState &state);
// The expected number of species at time 1 of a birth-death process with sampling started by
// one lineage at time 0: rho exp(lambda - mu).
double expectedSpeciesAtTimeOne(double lambda, double mu, double rho);
