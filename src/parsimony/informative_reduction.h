// Packed data reduced to the characters whose length can differ between trees, for the
// exact searches: every other character has the same length on every tree, so its weighted
// length is kept apart once as a constant and the kernels never count it.
#pragma once

#include <cstdint>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"

struct ParsimonyData;

struct ReducedParsimonyData {
  FitchLayout layout;
  FitchBuffer tips;  // taxon t at t x layout.nodeBytes()
  std::vector<int32_t> binaryUnitTable, multistateUnitTable;
  std::vector<int64_t> intTables;
  std::vector<double> realTables;
  double constantLength = 0;  // the weighted length of the characters left out, added once
  uint32_t keptColumns = 0;
};

// Points the layout's weights of both classes at the tables of out (unit tables filled), in
// whole steps of scale or real-valued as the layout says.
void bindReducedWeightTables(ReducedParsimonyData &out, int64_t scale);

// Builds the reduced copy of the packed data; false when memory runs out. Without
// withBinary the two-state columns are left out altogether (another scorer counts them).
bool reduceToInformativeCharacters(const ParsimonyData &data, ReducedParsimonyData &out, bool withBinary = true);
