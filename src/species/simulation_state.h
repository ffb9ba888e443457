// The record of an open simulation block (DNASIM or TWOSTATESIM): the true trees, the models,
// the data sizes, the replicate loop's saved input position, the tallies and the results file;
// and what the block took from the user on opening (data, trees, named models, settings),
// given back when it closes whatever happened inside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/input_stream.h"
#include "core/random_generators.h"
#include "likelihood/likelihood_settings.h"
#include "species/coalescent_gene_trees.h"
#include "species/sim_model.h"
#include "species/sim_tree.h"

struct DataSet;
struct OutputFileWriter;
struct Model;
struct OptionList;
struct TreeBuffer;
struct ProgressMeter;

enum SimulationKind : int { kSimDna = 0, kSimTwoState = 1 };
enum TrueTreeSource : int { kSourceMemory = 0, kSourceYule = 1, kSourceFixedYule = 2, kSourceBD = 3, kSourceFixedBD = 4 };
enum SnpMode : int { kSnpNo = 0, kSnpBinary = 1, kSnpMultistate = 2 };
enum LocalKind : int { kLocalModel = 0, kLocalRate = 1, kLocalPopsize = 2 };

struct TrueTreeEntry {
  uint32_t treeNumber;  // 1-based into the model-tree buffer
  double weight;
};

struct SiteModelEntry {
  Model *model;
  double weight;
};

struct LocalSetting {
  Model *model = nullptr;
  double value = 1.0;
  std::vector<uint32_t> taxa;
};

// One end of a migration entry: a taxon, or the taxa of an MRCA label.
struct MigrationEnd {
  int32_t taxon = -1;
  std::string label;
  std::vector<uint32_t> taxa;
};

struct MigrationEntry {
  MigrationEnd first, second;
  double rate = 0;
  int direction = 0;  // 1 ">", -1 "<", 0 "*"
};

struct TallyRecord {
  double correct = 0, proportion = 0, kf = 0;
  int64_t cpuTicks = 0;
  uint32_t trees = 0;
  bool kfComputed = false;
};

// The results file and its options for one loop.
struct ResultsFile {
  // Written whole: to a temporary file that takes the name only when the loop ends well (an
  // append is cut back to what the file held), so that a failed loop leaves the file as it was.
  OutputFileWriter *writer = nullptr;
  std::string name;
  int output = 0;  // 0 AllReps, 1 MeansOnly
  bool kfDistance = false, times = false, brLens = false, replace = false, append = false;
  std::string pendingLine;  // the replicate's line, written when the replicate is whole
  // With brLens: the branch-length columns of the true tree the header numbers (the first),
  // written on every line whichever true tree was loaded last.
  std::string trueLengthColumns;
  uint32_t wholeLines = 0;  // replicate lines written whole by this loop
  int64_t nextFlush = 0;
  bool failed = false;
};

// What the block took from the user when it opened.
struct SavedUserState;

struct SimulationState {
  SimulationKind kind = kSimDna;
  std::string title;
  int64_t timerStamp = 0;
  int savedMonitor = 1;
  std::unique_ptr<SavedUserState> saved;

  // True trees.
  TreeBuffer *modelTrees = nullptr;   // owned
  std::vector<TrueTreeEntry> trueTrees;
  uint32_t trueTreesInUse = 0;
  SimTree trueTree;                   // the current one, scaled
  SpeciesBranchSettings branchSettings;         // per node of the true tree
  std::vector<const SimModel *> branchModels;   // local models per node; empty: none
  uint32_t treeSeed[4] = {};
  bool trueTreeSet = false, trueTreeLoaded = false;
  int source = kSourceMemory;
  bool generated = false, coalescent = false, storeTrueTrees = false;
  int showTrueTrees = 0, showGeneTrees = 0;
  bool showDiscordance = false;
  int units = 0;
  double scaleBrlens = 1.0, branchFactor = 1.0, unitFactor = 1.0;
  double ne = 1e6, mu = 1e-8, theta = 0.04;
  double birthRate = 1.0, deathRate = 0.0, sampling = 1.0, height = -1;
  int treeRep = 0;
  uint32_t speciesTaxa = 0, dataTaxa = 0;
  DataSet *speciesData = nullptr;  // the species' own taxa while individuals replace them

  RandomGenerator dataGenerator{}, treeGenerator{}, savedTreeGenerator{}, configurationTreeGenerator{};

  // Models: the likelihood settings the default model is built from (taken by beginSim).
  LikelihoodSettings likelihoodSettings{};
  std::vector<SiteModelEntry> siteModels;
  std::map<const Model *, SimModel> simModels;
  const SimModel *currentModel = nullptr;
  bool discreteMode = false;
  double discreteRates[2] = {0, 0};  // the user's 0->1 and 1->0 rates; 0: the model's, tuned
  SimModel discreteModel;

  // Local settings and migration.
  std::vector<LocalSetting> locals[3];
  std::vector<MigrationEntry> migrations;
  bool migrationProbabilities = false;
  MigrationSettings migration;

  // Data sizes.
  bool multilocus = false;
  std::vector<uint32_t> ncharList, nlociList, nsitesList;
  uint32_t indPerSpecies = 1;
  int snpMode = kSnpNo;
  bool discreteGammaRates = false;
  size_t configuration = 0;
  uint32_t nchar = 0, nloci = 0, sitesPerLocus = 0;

  // The loop.
  InputStream *loopInput = nullptr;
  InputStream loopPosition{};
  bool loopSaved = false, loopStarted = false;
  int32_t replicate = -1;
  uint32_t nreps = 10;
  uint32_t dataSeed[4] = {};
  bool monitor = true;
  std::string dataSeedText;
  uint32_t discardChanges = 0, discardZeros = 0, discardOnes = 0;
  double meanChanges = 0;

  // Tallies and results.
  std::vector<std::string> tallyNames;
  std::vector<TallyRecord> tallySums;
  std::vector<std::vector<TallyRecord>> tallyTable;  // per configuration
  uint32_t tallyIndex = 0;
  ResultsFile results;

  // Discordance of gene trees with the species tree.
  std::vector<std::vector<uint32_t>> speciesClusters, speciesSplits;
  double rfRootedSum = 0, rfUnrootedSum = 0, mismatchRooted = 0, mismatchUnrooted = 0, geneTreeCount = 0;
  double replicateRfRooted = 0, replicateRfUnrooted = 0, replicateMismatchRooted = 0, replicateMismatchUnrooted = 0,
         replicateGeneTrees = 0;

  ProgressMeter *progress = nullptr;

  SimulationState();
  ~SimulationState();
  SimulationState(const SimulationState &) = delete;
  SimulationState &operator=(const SimulationState &) = delete;
};

// The open block, or null.
SimulationState *getSimulationState();
bool inSimulationLoop();
int32_t getSimulationReplicate();
// The current true tree, or null (none loaded yet).
const SimTree *getSimulationTrueTree();
double coalescentToSubstitutionUnits(const SimulationState *state, double t);

// The command's name as the command table has it (fallback when it is not there).
const char *simulationCommandName(int (*handler)(), const char *fallback);
// 0 inside a block; else the error naming the command, and 1.
int requireSimulationBlock(const char *command);
// 0 when the true trees are multispecies-coalescent species trees; else the error and 1.
int requireCoalescentMode(const char *command);
// 0 outside the replicate loop; else the error that the command sets the simulation up and
// belongs before beginSim, and 1.
int refuseInsideSimulationLoop(const char *command);

// Frees a data set the block made and everything analyses hung on it, leaving the named
// sets, the named models and the taxa of the user alone.
void releaseBlockDataSet(DataSet *dataSet);
// The number of data-size configurations of the loop.
size_t countConfigurations(const SimulationState &state);
// Builds (once per loop) the SimModel of a named model; null after an error.
const SimModel *simModelFor(SimulationState &state, Model *model);
