// The engine of the replicate loop that the beginSim and endSim commands hand over to.
#pragma once

#include "species/simulation_state.h"

// Starts the loop whose set-up the state holds (after beginSim's options): models, results
// file, the remembered loop position, the scan for tallies and the first replicate.
// 0, 1 on failure, 2 when interrupted.
int startSimulationLoop(SimulationState &state, bool showModels);
// Counts the replicate that endSim ends and starts the next one, or finishes the loop.
int advanceSimulationLoop(SimulationState &state);
