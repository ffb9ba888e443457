// What the data-set code announces to the layers above it: data sets released, characters
// installed or retyped, taxa deleted or restored, named sets freed, tree scores outdated, and
// the preparation of the data for an analysis. Each layer above registers its listeners at
// start-up (its register function, called by the program in layer order); a layer still to
// come (quartets, simulation) registers its own instead of adding to this layer.
#pragma once

#include <cstdint>

#include "core/event_list.h"

struct DataSet;
struct NamedSet;
struct OptionDescriptor;

// The preparation of the active data set for an analysis (see prepareAnalysis): the
// criterion resolved, and the preparation flags.
struct AnalysisRequest {
  DataSet *dataSet;
  int criterion;
  uint32_t flags;
  bool setupOnly;
};

struct DataEvents {
  // releaseDataSet, in this order: the data set is being released (freeRecord: its record
  // too), before its matrix goes; its taxa are about to go, with the named sets that name
  // them; and, when the record went, after it was freed.
  EventList<void(DataSet *dataSet, bool freeRecord)> dataSetReleasing;
  EventList<void(DataSet *dataSet)> taxaReleasing;
  EventList<void()> dataSetFreed;
  // The characters of the data set are about to be replaced while its taxa and the named
  // models stay (releaseDataSetCharacters): what was derived from the matrix goes.
  EventList<void(DataSet *dataSet)> charactersReleasing;
  // A data set record is about to be freed, by whatever path: what hangs on it goes with it.
  EventList<void(DataSet *dataSet)> recordFreeing;
  // What was derived from the data set's matrix goes: the data changed.
  EventList<void(DataSet *dataSet)> derivedDataDropped;
  // An analysis needs the memory of the data packed for the others (releasePackedData).
  EventList<void(DataSet *dataSet)> packedDataReleasing;

  // A DATA or CHARACTERS block begins: settings holding scores of the former data go.
  EventList<void()> characterBlockStarting;
  // The characters of a DATA or CHARACTERS block were installed in the data set.
  EventList<void(const DataSet *dataSet)> charactersInstalled;
  // The taxa of a new block were made: trees in memory would be of them, not saved yet.
  EventList<void()> taxaAllocated;
  EventList<void()> characterTypesChanged;
  EventList<void()> characterWeightsChanged;
  // Characters were excluded or included: what was compressed over the included ones goes.
  EventList<void()> characterStatusChanged;
  // Cells of the matrix were rewritten in place (recoding, edits): what was compressed from
  // the former cells goes.
  EventList<void()> cellsChanged;
  // Taxa are about to be deleted or restored: what was computed over the active taxa goes.
  EventList<void()> activeTaxaChanging;
  // A user distance matrix was read from a DISTANCES block.
  EventList<void()> userDistancesRead;
  // The genetic code in force was changed (the genCode setting, after a valid change).
  EventList<void()> geneticCodeChanged;
  // A named set is about to be freed; settings that name it must forget it.
  EventList<void(const NamedSet *set)> namedSetReleasing;

  // The scores of trees evaluated so far no longer hold; the parameters estimated on them no
  // longer hold either (announced after the scores).
  EventList<void()> treeScoresInvalid;
  EventList<void()> estimatesInvalid;

  // prepareAnalysis, in this order: each analysis brings the data it packs and the records it
  // needs in line with the request, then the criterion makes its scoring state. A listener
  // returns 0, or non-zero after an error it reported or an interruption; the preparation then
  // fails and later listeners are not asked.
  EventList<int(const AnalysisRequest &request)> analysisPreparing;
  EventList<int(const AnalysisRequest &request)> scoringPreparing;
};

DataEvents &dataEvents();

// Announces that the data packed for the analyses on the data set may be released (an
// analysis that needs the memory for its own). The data flags stay as they were: releasing
// packed data changes nothing they are made from.
void releasePackedData(DataSet *dataSet);

// Value hooks that the option tables of every analysis share: a changed value makes the
// prepared data stale, or the tree scores (and estimates) outdated.
int invalidatePreparedDataOnChange(OptionDescriptor *option);
int invalidateTreeScoresOnChange(OptionDescriptor *option);
