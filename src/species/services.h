// Entry points of the species-tree and simulation subsystem that the program calls: the
// simulation blocks' opening and closing, and the quartet data hung on a data set.
#pragma once

struct DataSet;

bool inSimulationBlock();
int beginSimulationBlock(int twoState);
int closeSimulationBlock();
// Reads a QUARTETS block (quartets_block.cpp).
int readQuartetsBlock();
void freeSimulationMatrix();

// Ends a simulation block left open at exit.
void endOpenSimulationBlock();

// Registers the species listeners to the data-set code's events (the quartet store and the
// species assignment follow the data set). Once only: later calls do nothing.
void registerSpeciesListeners();
