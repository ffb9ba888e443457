// The small commands of a simulation block: siteModels (models mixed over the sites by
// weight), simTitle (the first line of the results file) and setTimer (the start of the CPU
// times that tallies record).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/print_hooks.h"
#include "core/timers.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "likelihood/model.h"
#include "species/sim_model_source.h"
#include "species/simulation_state.h"
#include "species/species_commands.h"

int siteModelsCommand() {
  const char *name = simulationCommandName(siteModelsCommand, "siteModels");
  if (requireSimulationBlock(name)) return skipCommandAfterError();
  if (refuseInsideSimulationLoop(name)) return skipCommandAfterError();
  SimulationState &state = *getSimulationState();
  // The list is taken only once the whole command has been read.
  std::vector<SiteModelEntry> entries;
  char token[256];
  int rc = readToken(token, sizeof token, nullptr, ";:\"", nullptr, false);
  for (;;) {
    if (rc < 0) return 1;
    if (rc == kTokenPlain && isSemicolonToken(token)) break;
    Model *model = findNamedModel(token, true);
    if (!model || !checkModelFixedForSimulation(model)) return skipCommandAfterError();
    double weight = 1.0;
    rc = readToken(token, sizeof token, nullptr, ";:\"", nullptr, false);
    if (rc == kTokenPlain && token[0] == ':' && !token[1]) {
      if (readToken(token, sizeof token, nullptr, ";:\"", nullptr, false) < 0) return 1;
      char *end = nullptr;
      weight = std::strtod(token, &end);
      if (!*token || *end || !(weight >= 0) || !std::isfinite(weight)) {
        printHooks.error(0, "Expecting a proportion or weight; instead found '%s'", token);
        return skipCommandAfterError();
      }
      rc = readToken(token, sizeof token, nullptr, ";:\"", nullptr, false);
    }
    entries.push_back({model, weight});
  }
  // The weights are shares of the sites: several models need some weight among them.
  double total = 0;
  for (const SiteModelEntry &e : entries) total += e.weight;
  if (entries.size() > 1 && !(total > 0))
    return printHooks.error(0, "The weights given to the '%s' command sum to zero.\tGive at least one model a weight "
                               "greater than zero.",
                            name);
  state.siteModels = std::move(entries);
  state.simModels.clear();
  return 0;
}

int simTitleCommand() {
  const char *name = simulationCommandName(simTitleCommand, "simTitle");
  if (requireSimulationBlock(name)) return skipCommandAfterError();
  char token[256];
  int rc = readToken(token, sizeof token, nullptr, ";", nullptr, false);
  if (rc < 0) return 1;
  if (rc == kTokenPlain && isSemicolonToken(token)) {
    getSimulationState()->title.clear();
    return 0;
  }
  getSimulationState()->title = token;
  return skipToSemicolon();
}

int setTimerCommand() {
  const char *name = simulationCommandName(setTimerCommand, "setTimer");
  if (requireSimulationBlock(name)) return skipCommandAfterError();
  getSimulationState()->timerStamp = cpuTicks();
  return expectSemicolon();
}
