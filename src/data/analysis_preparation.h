// Bringing the active data set into the state an analysis under a criterion needs, before
// trees are scored or distances computed; also the status timer that paces search status
// lines and the output-file names remembered for a data set.
#pragma once

#include <cstdint>

struct DataSet;
struct OutputFileName;

// Criterion codes: 0 parsimony, 1 likelihood, 2 distance, 4 the current one.
constexpr int kCurrentCriterion = 4;
// Preparation flags.
constexpr uint32_t kPrepareNoDistanceScoring = 0x2;
constexpr uint32_t kPrepareEstimateParameters = 0x4;
constexpr uint32_t kPrepareEstimateForSearch = 0x20;

// The analyses hear of it through the data events (analysisPreparing, then scoringPreparing).
// 0 ok, 1 error (reported by the failing step), 2 interrupted by the user.
int prepareAnalysis(int criterion, uint32_t flags, bool setupOnly);
int prepareDistanceData(DataSet *dataSet);

// State-symbol decoders: the model state that a data state (by its symbol) maps to, 255
// when none. modelSymbols are the model's state symbols in order.
constexpr int kNoModelState = 255;
int decodeRYState(const char *modelSymbols, int dataState, const DataSet *dataSet);
int decodeNucleotideState(const char *modelSymbols, int dataState, const DataSet *dataSet);
int decodeProteinState(const char *modelSymbols, int dataState, const DataSet *dataSet);
int decodeGeneralState(const char *modelSymbols, int dataState, const DataSet *dataSet);

// Starts (seconds > 0) or stops the timer that raises the status-due flag every seconds.
void startStatusTimer(int seconds);
bool isStatusDue();
void clearStatusDue();

// The output-file names remembered for the data set: the tree-file name (the program-wide one
// that saveTrees, matrixRep and getTrees share) and the file options whose path buffers are
// registered here (saveTrees, matrixRep, export, saveDist). They are forgotten (emptied) when a
// data block has been read and when the data set is released, so that no name chosen for one
// data file is used for the next one's output.
void registerDataOutputFileName(char **path);
void registerDataOutputFileName(OutputFileName *file);
void clearOutputFileNames();
// The preparation record (data-changed level) as at start-up, the remembered output-file names
// forgotten, and the status timer stopped.
void resetPreparationRecord();
char *getRememberedTreeFileName();  // the program-wide tree-file name, a path buffer
// Copies defaultName into name (a path buffer of pathSize bytes) when name is empty and a
// default is given; true when the user had given a name.
bool applyDefaultFileName(char *name, const char *defaultName, int pathSize = 4096);

// The level of change since the data were last prepared for an analysis: 3 everything stale
// (the data flags too), 2 the packing, 1 weights and tables, 0 none. Changes raise it; the
// preparation lowers it as each of its phases completes.
void raiseDataChangedLevel(int level);
// How many changes have been raised since start-up: records derived from the data compare it
// with the count they were made at.
uint64_t getDataChangeCount();
uint32_t getDataChangedLevel();
void lowerDataChangedLevel(uint32_t level);
