// Whether the characters analysed are drawn by the program (replicates generated under a model)
// rather than read: a few rules for read data do not hold for them, and the analysis code asks
// here. The layer that generates the data sets it while its block is open.
#pragma once

#include <cstdint>

struct GeneratedDataMode {
  // The data type of the characters to be generated (a data-set type); -1 when none are.
  int32_t dataType = -1;
};

GeneratedDataMode &generatedDataMode();

// True while characters are generated: their nucleotides are never taken as purine/pyrimidine
// codes, standard data get the plain k-state model, distances left undefined by a replicate are
// not an error, and models may be named before the first replicate's data exist.
bool generatingData();
// Clears the mode (the data layer's reset).
void resetGeneratedDataMode();
