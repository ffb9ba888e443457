// The replicate loop of a simulation block: once beginSim has taken its options, the models are
// built, the results file opened, the position where the loop text starts remembered and the
// text scanned for tallies; each replicate gets new data and the command loop reads the loop
// text again from the remembered position; endSim counts the replicate and rewinds or ends.
#include "species/simulation_loop.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/console_writer.h"
#include "core/input_stream.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_set.h"
#include "data/labels.h"
#include "data/services.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/model.h"
#include "likelihood/services.h"
#include "species/coalescent_settings.h"
#include "species/simulation_data.h"
#include "species/simulation_results.h"
#include "species/simulation_true_trees.h"
#include "species/species_commands.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

namespace {

// Packs four 32-bit words into the two 64-bit values that the generator is seeded with.
void seedFromWords(RandomGenerator *generator, const uint32_t words[4]) {
  uint64_t a, b;
  seedFromParts(words[0], words[1], words[2], words[3], &a, &b);
  seedRandomGenerator(generator, a, b);
}

// Puts back the monitor setting that startReplicate may have switched off, and hands the result
// through so that it can stand in a return statement.
int restoreEchoAndFail(SimulationState &state, int result) {
  setMonitorSetting(state.savedMonitor);
  return result;
}

void printReplicateBanner(SimulationState &state) {
  if (!getMonitorSetting()) return;
  char text[256];
  if (state.multilocus)
    std::snprintf(text, sizeof text, "#  Simulation replicate %d for %u loci, %u site%s/locus  #\n", state.replicate + 1,
                  state.nloci, state.sitesPerLocus, state.sitesPerLocus == 1 ? "" : "s");
  else
    std::snprintf(text, sizeof text, "#  Simulation replicate %d for sequence length %u  #\n", state.replicate + 1,
                  state.nchar);
  // The text ends in a newline, which the rule of # signs must not count.
  std::string rule(std::strlen(text) - 1, '#');
  printHooks.print("\n%s\n%s%s\n", rule.c_str(), text, rule.c_str());
  printHooks.print("\n\nCurrent sequence-data seed = %s\n", generatorStateText(&state.dataGenerator).c_str());
}

// The first replicate of a loop prints the set-up and fixes what stays for the whole loop.
int startLoop(SimulationState &state) {
  // The set-up is printed even when the monitor is off for the replicates; the former setting is
  // put back before returning.
  int echo = setMonitorSetting(1);
  int result = 0;
  // Comes first because simulateReplicateData later looks this partition up by name to label the
  // species tree.
  if (state.coalescent && state.indPerSpecies > 1) result = registerSimSpeciesPartition(state);
  // Lengths beyond a double are refused before the set-up shows them.
  if (state.coalescent && result == 0 &&
      (!std::isfinite(state.theta) || !hasFiniteTreeLength(state.trueTree, 0.5 * state.theta)))
    result = reportTrueTreeTooLong();
  if (state.coalescent && result == 0) {
    if (state.showTrueTrees) {
      printTrueTree(state, state.trueTree, TrueTreeKind::Species, 0, 0, 0);
    } else {
      // Indexed by state.units, which must therefore be 0, 1 or 2.
      static const char *const kUnits[] = {"substitutions/site", "N generations", "2N generations"};
      printHooks.print("\nSimulation is on species tree; input branch lengths are in units of %s.\n",
                       kUnits[state.units]);
    }
    // One N, u and theta describe the whole tree only when no branch has a population size or rate
    // of its own.
    if (state.locals[kLocalPopsize].empty() && state.locals[kLocalRate].empty()) {
      printHooks.print("\nPopulation size (N) = %.0f\n", state.ne);
      printHooks.print("Mutation rate (u) = %.7g\n", state.mu);
      printHooks.print("theta = 4Nu = %.7g\n", state.theta);
    }
    checkUltrametric(state.trueTree, "True species tree");
    // Must run before the first gene tree, since simulateReplicateData asks state.migration
    // whether there is any migration to pass on.
    result = fillMigrationMatrix(state);
    if (result == 0 && state.migration.present()) printMigrationTable(state);
    if (state.showDiscordance) {
      // The species tree stays the same for the whole loop, so its groups are worked out once and
      // addDiscordance reads them for each gene tree.
      state.speciesClusters = rootedClusters(state.trueTree);
      state.speciesSplits = unrootedSplits(state.trueTree, state.speciesTaxa, 0);
    }
  } else if (state.showTrueTrees && !state.generated) {
    for (uint32_t i = 0; i < state.trueTreesInUse && result == 0; i++) {
      // Each tree is loaded into the same state.trueTree, so the last one shown remains there;
      // simulateReplicateData loads the tree it needs itself.
      result = loadTrueTree(state, i);
      if (result == 0 && !hasFiniteTreeLength(state.trueTree, 1.0)) result = reportTrueTreeTooLong();
      if (result == 0) printTrueTree(state, state.trueTree, TrueTreeKind::Memory, i, 0, 0);
    }
  }
  setMonitorSetting(echo);
  // Makes startReplicate skip this set-up for the remaining replicates and configurations.
  state.loopStarted = true;
  return result;
}

// Prepares and simulates one replicate, leaving the input at the start of the loop text for the
// command loop to read. Both startSimulationLoop and advanceSimulationLoop end here. It returns 0,
// or the failure or interrupt code with the monitor setting restored.
int startReplicate(SimulationState &state) {
  state.tallyIndex = 0;
  if (state.replicate == 0) {
    if (state.multilocus) {
      // The configuration number runs through the sites per locus fastest: with 3 values of sites
      // per locus, configuration 4 is the second number of loci (4 / 3 = 1) with the second number
      // of sites (4 % 3 = 1).
      size_t loci = state.configuration / state.nsitesList.size(), sites = state.configuration % state.nsitesList.size();
      state.nloci = state.nlociList[loci];
      state.sitesPerLocus = state.nsitesList[sites];
    } else {
      state.nchar = state.ncharList[state.configuration];
    }
  }
  // The input stands at the end of the loop text here, after either scanLoop or a finished
  // replicate, so it has to be rewound.
  restoreInputStream(state.loopInput, &state.loopPosition);
  if (state.multilocus) {
    // Multiplied in 64 bits so that the test sees the true size: 100000 loci of 50000 sites give
    // 5000000000, which would wrap in 32 bits.
    uint64_t product = static_cast<uint64_t>(state.nloci) * state.sitesPerLocus;
    if (product > 2147483647u)
      return restoreEchoAndFail(state, printHooks.error(0, "Product of numbers of loci and sites/locus exceeds largest "
                                                           "allowed value (%d).\tYou must reduce at least one of these "
                                                           "values.",
                                                        2147483647));
    state.nchar = static_cast<uint32_t>(product);
    // Under the coalescent each locus has its own gene tree, so the number of trees follows the
    // number of loci in this configuration.
    if (!state.generated)
      state.trueTreesInUse = state.coalescent ? state.nloci : std::max<uint32_t>(state.trueTreesInUse, state.nloci);
  }
  if (!state.monitor) setMonitorSetting(0);
  startReplicateLine(state);
  // Cleared before simulating, because addDiscordance only ever adds to these.
  state.replicateRfRooted = state.replicateRfUnrooted = 0;
  state.replicateMismatchRooted = state.replicateMismatchUnrooted = state.replicateGeneTrees = 0;
  if (!state.loopStarted && startLoop(state)) return restoreEchoAndFail(state, 1);
  printReplicateBanner(state);
  if (state.generated) {
    // Keeps the generator state from which this replicate's tree is drawn; it has to be copied
    // before generateTrueTree advances the generator.
    state.savedTreeGenerator = state.treeGenerator;
    if (generateTrueTree(state)) return restoreEchoAndFail(state, 1);
    state.trueTreeLoaded = false;
  }
  int result = simulateReplicateData(state);
  if (result) {
    DataSet *ds = getActiveDataSet();
    if (ds) {
      // After a failure the data set must not claim characters, since the old matrix may be gone
      // and the new one incomplete.
      ds->dataFlags &= ~static_cast<uint32_t>(kDataCharacters);
      ds->charCount = 0;
    }
    return restoreEchoAndFail(state, result);
  }
  return 0;
}

// Scans the loop text up to endSim for tally commands, defining their names and columns.
int scanLoop(SimulationState &state) {
  // The loop text is read again for every replicate, so its comments are not echoed during this
  // scan. The former setting is restored on both ways out.
  bool echo = setEchoBangComments(false);
  uint32_t tallyCommands = 0;
  // A tally gets one column per true tree: the name t with three trees gives t(1), t(2) and t(3).
  // A generated tree counts as one.
  size_t entries = state.generated ? 1 : std::max<size_t>(1, state.trueTrees.size());
  char token[256];
  for (;;) {
    int rc = readToken(token, sizeof token, nullptr, ";", nullptr, true);
    if (rc < 0) {
      setEchoBangComments(echo);
      return printHooks.error(0, "The end of the input was reached before the '%s' command that ends the simulation "
                                 "loop.",
                              simulationCommandName(endSimCommand, "endSim"));
    }
    if (rc == kTokenPlain && isSemicolonToken(token)) continue;
    if (strcasecmp(token, "endsim") == 0) break;
    if (strcasecmp(token, "tally") == 0) {
      tallyCommands++;
      int nameRc = readToken(token, sizeof token, nullptr, ";", nullptr, true);
      // Back to the top, where the next read decides whether the input has ended and reports it.
      if (nameRc < 0) continue;
      bool semicolon = nameRc == kTokenPlain && isSemicolonToken(token);
      // The number counts all tally commands, named ones included, so an unnamed second command is
      // called tally2.
      std::string base = semicolon ? "tally" + std::to_string(tallyCommands) : std::string(token);
      for (size_t e = 0; e < entries; e++) {
        std::string name = entries > 1 ? base + "(" + std::to_string(e + 1) + ")" : base;
        state.tallyNames.push_back(name);
        addTallyToHeader(state, name.c_str());
      }
      // A tally without a name has already had its semicolon read; skipping again would swallow
      // the next command and perhaps endSim itself.
      if (!semicolon) skipToSemicolon();
      continue;
    }
    skipToSemicolon();
  }
  setEchoBangComments(echo);
  // The header can be closed only when every tally in the loop has added its columns.
  finishResultsHeader(state);
  state.tallySums.assign(state.tallyNames.size(), TallyRecord{});
  // One row per configuration and one entry per tally column, in the order in which the names were
  // collected.
  state.tallyTable.assign(countConfigurations(state), std::vector<TallyRecord>(state.tallyNames.size()));
  state.timerStamp = cpuTicks();
  state.configuration = 0;
  state.replicate = 0;
  return 0;
}

} // namespace

// Sets up everything that holds for the whole loop, scans the loop text once and starts the first
// replicate. The order matters: the seeds and models must be ready before any draw, the results
// file open before scanLoop writes its header, and the input position saved before the scan moves
// on.
int startSimulationLoop(SimulationState &state, bool showModels) {
  // With no model chosen, the default model takes all the sites.
  if (state.siteModels.empty()) state.siteModels.push_back({getDefaultModel(), 1.0});

  if (state.progress) freeProgress(state.progress);
  uint32_t total = static_cast<uint32_t>(countConfigurations(state) * state.nreps);
  state.progress = newProgress(total, 0x20u | (state.monitor ? 0x80u : 0u), "Simulation progress");

  seedFromWords(&state.dataGenerator, state.dataSeed);
  if (state.generated || state.coalescent) {
    seedFromWords(&state.treeGenerator, state.treeSeed);
    // A second copy of the starting state, from which advanceSimulationLoop can repeat the same
    // trees for the next configuration.
    state.configurationTreeGenerator = state.treeGenerator;
  }
  state.simModels.clear();
  state.trueTreeLoaded = false;
  if (state.discreteMode) {
    // The user's rates where given; both given, nothing is tuned.
    const double *model = state.siteModels[0].model->params.twoStateRates;
    // A rate counts as given when it is above zero; otherwise the first site model supplies its
    // own.
    double a = state.discreteRates[0] > 0 ? state.discreteRates[0] : model[0];
    double b = state.discreteRates[1] > 0 ? state.discreteRates[1] : model[1];
    state.discreteModel = SimModel{};
    state.discreteModel.name = "Discrete01";
    setTwoStateRates(state.discreteModel, false, a, b);
  } else {
    for (const SiteModelEntry &e : state.siteModels)
      if (!simModelFor(state, e.model)) return 1;
  }
  // Requested here so that a branch model that cannot be built stops the loop before any output
  // file is opened.
  for (const LocalSetting &s : state.locals[kLocalModel])
    if (!simModelFor(state, s.model)) return 1;

  if (state.generated)
    state.trueTreesInUse = 1;
  else if (state.multilocus)
    state.trueTreesInUse = state.nlociList.front();
  else
    state.trueTreesInUse = static_cast<uint32_t>(state.trueTrees.size());
  // A generated tree does not exist yet at this point; startReplicate makes it for each replicate.
  if (!state.generated && loadTrueTree(state, 0)) return 1;
  if (openResultsFile(state)) return 1;
  if (showModels) {
    printHooks.print("\nModel(s) used for simulation:\n");
    int indent = changeIndent(4);
    for (int i = 0; i < getNamedModelCount(); i++) {
      Model *m = getNamedModel(i);
      // Goes through the named models rather than their uses, so a model shared by several sites
      // or branches is printed once.
      bool used = false;
      for (const SiteModelEntry &e : state.siteModels) used = used || e.model == m;
      for (const LocalSetting &s : state.locals[kLocalModel]) used = used || s.model == m;
      if (used) printModel(state.likelihoodSettings, nullptr, m, nullptr, false, true, !state.discreteGammaRates, nullptr);
    }
    setIndent(indent);
  }
  // Set before startReplicate, because startLoop checks and prints theta.
  if (state.coalescent) state.theta = 4.0 * state.ne * state.mu;
  if (state.generated) {
    if (state.source == kSourceYule) {
      printHooks.print("Tree generated by Yule process (pure birth model)\n");
      printHooks.print("  Tree height = %g substitutions/site\n", state.height);
    } else {
      double l = state.birthRate, m = state.deathRate, r = state.sampling;
      printHooks.print("Tree generated by birth-death process with sampling\n");
      printHooks.print("  Birth rate (lamba)   = %g\n", l);
      printHooks.print("  Death rate (mu)      = %g\n", m);
      printHooks.print("  Sampling fraction    = %g%%\n", r * 100);
      printHooks.print("  Expected tree height = %g substitutions/site\n", state.height);
      printHooks.print("  Expected number of species at time 1.0 = %.3f\n",
                       expectedSpeciesAtTimeOne(l, m, r));
    }
    printHooks.print(state.treeRep == 1 ? "  True trees for each replicate vary for each sequence length\n"
                                        : "  True trees for each replicate are the same for all sequence lengths\n");
  }
  // The stream and its position are remembered together, since startReplicate needs both to return
  // to the loop text.
  state.loopInput = getCurrentInput();
  saveInputStream(&state.loopPosition);
  state.loopSaved = true;
  if (scanLoop(state)) {
    state.loopSaved = false;
    return 1;
  }
  return startReplicate(state);
}

// Closes the replicate just read, then either starts the next one, moves on to the next
// configuration or ends the loop. The results line is finished first, while the replicate and
// configuration numbers still refer to it.
int advanceSimulationLoop(SimulationState &state) {
  if (endReplicateLine(state)) return restoreEchoAndFail(state, 1);
  advanceProgress(state.progress);
  state.replicate++;
  if (static_cast<uint32_t>(state.replicate) == state.nreps) {
    if (writeConfigurationMeans(state)) return restoreEchoAndFail(state, 1);
    state.configuration++;
    state.replicate = 0;
    if (state.generated) {
      state.trueTreesInUse = 1;
      // Back to the starting state, so replicate k of the next sequence length gets the same tree
      // as replicate k of this one. Otherwise the generator runs on and the trees differ.
      if (state.treeRep == 0) state.treeGenerator = state.configurationTreeGenerator;
    } else if (state.multilocus && state.configuration < countConfigurations(state)) {
      // The configuration has already been advanced, so it is tested first: past the last one the
      // index would lie beyond nlociList.
      state.trueTreesInUse = state.coalescent ? state.nlociList[state.configuration / state.nsitesList.size()]
                                              : static_cast<uint32_t>(state.trueTrees.size());
    } else {
      state.trueTreesInUse = static_cast<uint32_t>(state.trueTrees.size());
    }
  }
  flushResultsFileIfDue(state, false);
  if (state.configuration >= countConfigurations(state)) {
    // Restored before the summary is printed, so that the final output follows the user's setting
    // and not the silence kept during the replicates.
    setMonitorSetting(state.savedMonitor);
    state.loopSaved = false;
    endProgress(state.progress);
    if (state.showDiscordance && state.coalescent) printDiscordanceSummary(state);
    return finishSimulationResults(state, true);
  }
  return startReplicate(state);
}
