// Entry points of the species-tree and simulation subsystem that the program calls. A thin
// stand-in until that subsystem is built: no simulation block is ever open.
#pragma once

struct DataSet;

bool inSimulationBlock();
int beginSimulationBlock(int twoState);
int closeSimulationBlock();
// Reads a QUARTETS block (quartets_block.cpp).
int readQuartetsBlock();
void freeSimulationMatrix();

// Ends a simulation block left open at exit (not built yet).
void endOpenSimulationBlock();

// Registers the hooks through which the data-set code reaches the quartet store.
void registerSpeciesHooks();
