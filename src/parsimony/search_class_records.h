// The irreversible, Dollo and stepmatrix characters of the prepared data as one record per
// node for the search engine: the terminals' records, the ancestor the root is joined to, and
// the kernels of the chosen instruction set.
#pragma once

#include <cstdint>
#include <vector>

#include "parsimony/kernels/class_record_kernels.h"

struct DataSet;
struct ParsimonyData;

struct SearchClassRecords {
  ClassRecordLayout layout;
  ClassRecordKernels kernels{};
  FitchBuffer tips;           // taxonCount records, taxon t at t
  FitchBuffer ancestorPlanes;  // the irreversible ancestor's planes, then the Dollo ancestor's
  FitchBuffer zeroCounters;
  std::vector<uint64_t> shortRootStates, floatRootStates;
  // The stepmatrix characters of the records in their order (the 16-bit ones, then the
  // float ones): the order of the per-character steps the record kernels hand out.
  std::vector<uint32_t> stepmatrixChars;
  uint32_t taxonCount = 0;
  const uint8_t *tip(uint32_t t) const { return tips.data() + size_t(t) * layout.bytes; }
};

// Whether the prepared data hold characters that only these records score, or an included
// ancestor that searched trees join at their root.
bool needsSearchClassRecords(const ParsimonyData *pd);
// Whether the characters depend on the root (irreversible, Dollo, asymmetric stepmatrices,
// or any under an included ancestor), so that searched trees are kept rooted.
bool classesNeedRootedTrees(const ParsimonyData *pd);
// The records of the prepared data for the kernels of isa; weights are read from the data as
// they stand at each use. With directedOnly the records hold the asymmetric stepmatrix
// characters alone (besides irreversible and Dollo), for a search that keeps the symmetric
// ones in the scorer chain's node blocks. 0, or 1 after a reported error (memory).
int buildSearchClassRecords(DataSet *dataSet, FitchIsa isa, SearchClassRecords &records, bool directedOnly = false);
