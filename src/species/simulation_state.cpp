// Opening and closing a simulation block. On opening, the user's data set (with its trees),
// named models and settings are put aside and the block gets a data set of the same taxa, a
// copy of the trees in memory as model trees and a fresh model list; on closing, whatever
// happened in between, all of it is given back.
#include "species/simulation_state.h"

#include "core/console_writer.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/run_state.h"
#include "data/data_events.h"
#include "data/services.h"
#include "data/data_set.h"
#include "data/generated_data.h"
#include "data/named_sets.h"
#include "data/services.h"
#include "lang/command_table.h"
#include "lang/option_registry.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "species/services.h"
#include "species/sim_model_source.h"
#include "species/species_commands.h"
#include "species/simulation_results.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

struct SavedUserState {
  DataSet *data = nullptr;
  std::vector<Model *> models;
  TakenNamedSets *sets = nullptr;
  OptionList *settings = nullptr;
};

namespace {

SimulationState *openState = nullptr;

// A data set of the user's taxa (or an empty one) for the block to fill.
DataSet *newBlockDataSet(DataSet *user) {
  DataSet *ds = user && user->taxa ? newDataSetSharingTaxa(user) : newDataSet();
  if (!ds) return nullptr;
  ds->dataFlags &= kDataTaxa;
  ds->compactStorage = 0;
  ds->treeBuffer = nullptr;
  return ds;
}

} // namespace

void releaseBlockDataSet(DataSet *ds) {
  if (!ds) return;
  DataSet *active = getActiveDataSet();
  setActiveDataSet(ds);
  releaseDataSetCharacters(ds);
  releaseDataSetTrees(ds);
  setActiveDataSet(active == ds ? nullptr : active);
  freeDataSetRecord(ds);
}

SimulationState::SimulationState() = default;

SimulationState::~SimulationState() {
  if (modelTrees) freeTreeBuffer(modelTrees);
  if (progress) freeProgress(progress);
}

SimulationState *getSimulationState() { return openState; }
bool inSimulationBlock() { return openState != nullptr; }
bool inSimulationLoop() { return openState && openState->replicate != -1; }
int32_t getSimulationReplicate() { return openState ? openState->replicate : -1; }
const SimTree *getSimulationTrueTree() {
  return openState && openState->trueTreeLoaded ? &openState->trueTree : nullptr;
}
double coalescentToSubstitutionUnits(const SimulationState *state, double t) { return t * 0.5 * state->theta; }

const char *simulationCommandName(int (*handler)(), const char *fallback) {
  const char *name = getCommandNameForHandler(handler);
  return name ? name : fallback;
}

int requireSimulationBlock(const char *command) {
  if (openState) return 0;
  return printHooks.error(0, "The '%s' command can only be issued from within a %s block.", command, "simulation");
}

int refuseInsideSimulationLoop(const char *command) {
  if (!openState || !openState->loopSaved) return 0;
  return printHooks.error(0, "The '%s' command is not allowed within the simulation loop.\tYou should move the command so "
                             "that it precedes the '%s' command.",
                          command, simulationCommandName(beginSimCommand, "beginSim"));
}

int requireCoalescentMode(const char *command) {
  if (openState && openState->trueTreeSet && openState->coalescent) return 0;
  return printHooks.error(0, "The '%s' command is only meaningful for the multispecies coalescent model.", command);
}

size_t countConfigurations(const SimulationState &state) {
  if (state.multilocus) return state.nlociList.size() * state.nsitesList.size();
  return state.ncharList.size();
}

const SimModel *simModelFor(SimulationState &state, Model *model) {
  auto found = state.simModels.find(model);
  if (found != state.simModels.end()) return &found->second;
  SimModelSpec spec;
  if (simModelSpecFromModel(model, state.likelihoodSettings, getActiveDataSet(), state.kind == kSimTwoState,
                            state.discreteGammaRates, spec))
    return nullptr;
  SimModel built;
  if (buildSimModel(spec, built)) return nullptr;
  return &(state.simModels[model] = std::move(built));
}

int beginSimulationBlock(int twoState) {
  if (openState) {
    printHooks.error(0, "Simulation blocks are not allowed to be nested.");
    return 1;
  }
  auto state = std::make_unique<SimulationState>();
  state->kind = twoState ? kSimTwoState : kSimDna;
  state->savedMonitor = getMonitorSetting();
  state->saved = std::make_unique<SavedUserState>();
  SavedUserState &saved = *state->saved;
  saved.settings = newOptionListWithSnapshot(kAllOptionSets);

  DataSet *user = getActiveDataSet();
  DataSet *block = newBlockDataSet(user);
  if (!block) {
    freeOptionList(saved.settings);
    return 1;
  }
  // The trees in memory become the model trees, with their branch lengths.
  if (user && getTreeCount(user) > 0) {
    state->modelTrees = duplicateTreeBuffer(getTreeBuffer(user), true, false);
    if (!state->modelTrees) {
      freeDataSetRecord(block);
      freeOptionList(saved.settings);
      return 1;
    }
  }
  saved.data = user;
  // The block's data get sets of their own; the user's wait for the block's end.
  saved.sets = takeNamedSets();
  if (!saved.sets) {
    if (state->modelTrees) state->modelTrees = freeTreeBuffer(state->modelTrees);
    freeDataSetRecord(block);
    freeOptionList(saved.settings);
    return 1;
  }
  saved.models = takeNamedModels();
  if (createNamedModels(1)) {
    restoreNamedModels(std::move(saved.models));
    restoreNamedSets(saved.sets);
    if (state->modelTrees) state->modelTrees = freeTreeBuffer(state->modelTrees);
    freeDataSetRecord(block);
    freeOptionList(saved.settings);
    return 1;
  }
  setActiveDataSet(block);
  // The block's characters are generated: models are named before they exist, and the analyses
  // treat them as generated data.
  generatedDataMode().dataType = twoState ? static_cast<int32_t>(kDataTypeStandard) : 2147483647;
  changeInterruptScope(1);
  openState = state.release();
  return 0;
}

int closeSimulationBlock() {
  if (!openState) return 0;
  SimulationState *state = openState;
  setMonitorSetting(state->savedMonitor);
  // A results file still open belongs to a loop that did not end: its whole replicates are kept.
  endSimulationResultsAfterFailure(*state);
  changeInterruptScope(0);
  openState = nullptr;

  // The block's world goes, then the user's comes back (giving back the user's named sets
  // frees those of the block, "simloci" and "simSpecies" among them).
  DataSet *blockData = getActiveDataSet();
  releaseBlockDataSet(blockData);
  if (state->speciesData && state->speciesData != blockData) releaseBlockDataSet(state->speciesData);
  SavedUserState &saved = *state->saved;
  setActiveDataSet(saved.data);
  restoreNamedSets(saved.sets);
  if (saved.data) markDataChanged(saved.data);
  restoreNamedModels(std::move(saved.models));
  resetGeneratedDataMode();
  if (saved.settings) {
    restoreOptionSnapshot(saved.settings);
    freeOptionList(saved.settings);
  }
  releaseWorkingTree();
  delete state;
  return 0;
}

void endOpenSimulationBlock() {
  if (openState) closeSimulationBlock();
}
