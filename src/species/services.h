// Entry points of the species-tree and simulation subsystem that the program calls. A thin
// stand-in until that subsystem is built: no simulation block is ever open.
#pragma once

struct DataSet;

bool inSimulationBlock();
int beginSimulationBlock(int twoState);
int closeSimulationBlock();
int readQuartetsBlock();
void freeQuartetData(DataSet *dataSet);
void freeSimulationMatrix();

// Ends a simulation block left open at exit (not built yet).
void endOpenSimulationBlock();

// Registers the species listeners to the data-set code's events (the quartet store and the
// species assignment follow the data set). Once only: later calls do nothing.
void registerSpeciesListeners();
