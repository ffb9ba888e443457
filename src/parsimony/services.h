// Entry points of the parsimony subsystem that the interpreter calls.
#pragma once

#include <cstdint>

struct DataSet;

// Registers the parsimony preparation with the data set's analysis preparation; run once
// at start-up.
void installParsimonyHooks();
void releaseParsimonyData(DataSet *dataSet);
// The per-character state counts of the data set's parsimony data; null when none.
const uint8_t *getParsimonyStateCounts(const DataSet *dataSet);
