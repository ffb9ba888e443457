// Changing cells of the matrix after it was read (data of inferred paralogs set to missing),
// in full or compact storage.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;

struct CellEdit {
  uint32_t row;  // the taxon's row (over all taxa)
  uint32_t character;
  uint8_t code;
};

// Sets the cells and marks the data changed. In compact storage each edited character gets a
// column of its own. 0, or 1 when memory runs out (reported; nothing changed).
int editCells(DataSet *dataSet, const std::vector<CellEdit> &edits);
