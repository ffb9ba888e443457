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

// Registers the hooks through which the data-set code reaches the parsimony data.
void registerParsimonyHooks();
