// Entry points of the parsimony subsystem that the program calls.
#pragma once

#include <cstdint>

struct DataSet;

void releaseParsimonyData(DataSet *dataSet);
// The per-character state counts of the data set's parsimony data; null when none.
const uint8_t *getParsimonyStateCounts(const DataSet *dataSet);

// Runs a reconstruction command: reconstruct (kind 4) or mprSets (kind 5). 0, 1 after an
// error, 2 when interrupted.
int runReconstructionCommand(int kind, const char *commandName);

// The reset of the parsimony records between tests, over the trees' (resetTreeState): no
// reconstruction kept.
void resetParsimonyState();

// Registers the parsimony listeners to the data-set code's events and the tree lists its
// commands remember. Once only: later calls do nothing.
void registerParsimonyListeners();
