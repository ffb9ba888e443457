// Quartet assembly: one entry point that turns the stored quartets into a tree by the chosen
// method (QFM, weight optimisation, Bryant-Steel, quartet joining or the outside program QMC),
// reports its compatible and incompatible weights and stores it among the trees in memory;
// and the settings of the qSearch command that every caller assembles with.
#pragma once

#include <cstdint>
#include <string>

#include "species/qfm_assembly.h"

struct DataSet;
struct QuartetData;
struct RandomGenerator;
struct Tree;

enum class AssemblyMethod { QFM = 0, WO = 1, BS = 2, QJ = 3, QMC = 4 };

struct QuartetAssemblySettings {
  AssemblyMethod method = AssemblyMethod::QFM;
  int localSearch = 0;  // 0 none, 1 NNI, 2 SPR, 3 TBR
  QfmSettings qfm;
  bool woRandomOrder = false;
  bool woShowRandom = false;
  uint32_t woReplicates = 100;
  bool bsHash = true;
  uint32_t threads = 0;  // 0: automatic
  std::string qmcCommand = "qmc";
  bool qmcOutput = true;
  uint64_t hashThresholdBytes = 1024ull << 20;
};

// The settings as the qSearch options give them now (read once, at a command's start).
QuartetAssemblySettings quartetAssemblySettingsFromOptions();
const char *assemblyMethodName(AssemblyMethod method);
// "  Quartet assembly algorithm = ...", the QFM thread count when threads is not 0, the local search.
void printQuartetSearchSettings(const QuartetAssemblySettings &settings, uint32_t threads);

// What a caller asks of one assembly.
struct AssemblyRequest {
  RandomGenerator *generator = nullptr;  // used by WO
  int originCode = 0;                    // tagged on the stored tree when not 0
  const char *analysisName = nullptr;    // "Tree from <name> analysis"; null: the method's name
  bool showTree = true;
  bool speciesTree = false;
  bool noOutput = false;                 // bootstrap replicates: build only, print and store nothing
};

// Builds the tree of the record's quartets into tree. 0, 1 failure, 2 interrupted;
// *incompatible is the weight of the quartets the tree contradicts (the largest double on failure).
int assembleQuartetTree(QuartetData *record, Tree *tree, DataSet *dataSet, const QuartetAssemblySettings &settings,
                        const AssemblyRequest &request, double *incompatible);

// The QFM thread count: requested, or half the physical cores (at least 1) for 0.
uint32_t resolveAssemblyThreads(uint32_t requested);

// 0 when the data set holds stored quartets, else the error naming the command (1).
int requireQuartetData(const DataSet *dataSet, const char *commandName);
