// The data of one replicate: sites divided among the true trees (or gene trees), each site's
// column drawn under its model with the acceptance rules of discrete and SNP modes, and the
// matrix installed as the active data set's characters.
#pragma once

#include <cstdint>
#include <vector>

#include "species/simulation_state.h"

struct DataSet;

// 0, 1 on failure, 2 when interrupted.
int simulateReplicateData(SimulationState &state);
// The refusal of a true tree too long to simulate; returns 1.
int reportTrueTreeTooLong();
// True when the branch lengths of the tree, times the scale, sum to a finite number: a tree
// beyond it is too long to simulate, and is refused before its lengths are shown.
bool hasFiniteTreeLength(const SimTree &tree, double scale);
// The first site of each block of sites (one per true tree in use, plus the total), as the
// weights of the true trees or the loci divide nchar.
std::vector<uint32_t> computeBlockStarts(const SimulationState &state, uint32_t nchar);
// The model index of every site when several site models share the sites by weight.
std::vector<uint32_t> computeSiteModelTable(const std::vector<double> &weights, uint32_t nchar);
// The character partition "simloci" (one subset of consecutive sites per locus) and the taxon
// partition "simSpecies" (one subset per species of its individuals). 0, or 1 after an error.
int registerSimLociPartition(const SimulationState &state);
int registerSimSpeciesPartition(const SimulationState &state);
// Replaces the data set's characters with a matrix of state indices (row-major, taxa x
// sites) over the symbols "ACGT" (dna) or "01". 0, or 1 after an error.
int installSimulatedMatrix(DataSet *dataSet, bool dna, uint32_t nchar, const std::vector<uint8_t> &cells);
