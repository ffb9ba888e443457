// The data flags kept across changes of character exclusions: what each character's cells
// hold (missing, multistate, polymorphic cells), recorded when the flags are computed, gives
// the data set's summaries over its included characters without reading the cells again.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;

// Kinds of cells a character holds (bits of its entry).
enum : uint8_t { kCellsMissing = 1, kCellsMultistate = 2, kCellsPolymorphic = 4 };

// Sets the data set's summaries over its included characters from kinds (one entry per
// character) and keeps them for refreshDataFlagsForExclusions.
void keepCellKinds(DataSet *dataSet, std::vector<uint8_t> kinds);
// Forgets the kinds kept for the data set (its characters freed).
void forgetCellKinds(const DataSet *dataSet);

// The data flags after a change of character exclusions alone (weights aside), for a caller
// that vouches nothing else changed since they were last computed: the per-character flags,
// observed states and sets stand, the summaries over the included characters are taken
// again. Computed in full when no kinds are kept, or they were read under other active taxa,
// ancestral states, criterion or settings of gaps and polymorphisms.
int refreshDataFlagsForExclusions(DataSet *dataSet);
