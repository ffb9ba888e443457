// The commands of the replicate loop: simData (data sizes, individuals per species), beginSim
// (its options and the results-file list, then the loop started) and endSim; and the option
// handlers of the site counts and the results file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/console_writer.h"
#include "core/files.h"
#include "core/input_stream.h"
#include "core/print_hooks.h"
#include "data/data_set.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_session.h"
#include "species/simulation_loop.h"
#include "species/simulation_results.h"
#include "species/species_commands.h"
#include "species/species_options.h"

namespace {

// The limit is per list and is checked once a list has been read to its end, so a list of 21
// values is refused as a whole rather than cut to 20.
constexpr size_t kMaxSiteCounts = 20;

// What the size options of simData read, until the command takes them.
struct SiteCountLists {
  // Values stay in the order typed. An option given twice replaces its list instead of adding to
  // it.
  std::vector<uint32_t> nchar, nloci, nsites;
  // The handler sets a flag only after its list has passed the checks, so a set flag means a list
  // of 1 to kMaxSiteCounts positive values.
  bool ncharGiven = false, nlociGiven = false, nsitesGiven = false;
};
// Kept at file level because the option handler fills it during the parse and simDataCommand reads
// it afterwards. simDataCommand empties it before each parse.
SiteCountLists siteCounts;

// Runs after the whole command is parsed, so the order in which the options were typed does not
// matter. What passes has either loci with sites per locus and no nchar, or nchar and no loci;
// beginSimCommand relies on this when it asks only whether one of the two lists is filled.
int checkSequenceLengthSettings(bool multilocus, const SiteCountLists &lists) {
  const char *simData = simulationCommandName(simDataCommand, "simData");
  if (multilocus && lists.ncharGiven)
    return printHooks.error(0, "The '%s' option is not valid in \"multilocus\" mode.\tUse the '%s' and '%s' options "
                               "instead, and remove '%s' from the '%s' command.",
                            "nchar", "nloci", "nsitesPerLocus", "nchar", simData);
  if (multilocus && (!lists.nlociGiven || !lists.nsitesGiven))
    return printHooks.error(0, "In \"multilocus\" mode, you must specify values for both the number of loci ('%s') and "
                               "the number of sites per locus ('%s')\tAdd these settings to the '%s' command.",
                            "nloci", "nsitesPerLocus", simData);
  if (!multilocus && lists.nlociGiven)
    return printHooks.error(0, "The '%s' option is only valid in \"multilocus\" mode.\tUse the '%s' option instead, or "
                               "specify '%s=yes' on the '%s' command.",
                            "nloci", "nchar", "multilocus", simData);
  if (!multilocus && !lists.ncharGiven)
    return printHooks.error(0, "No character counts or sequence lengths were specified.\tUse the '%s' option of the "
                               "'%s' command.",
                            "nchar", simData);
  return 0;
}

// A data set whose taxa are the species' taxa, each repeated k times as "name.i".
DataSet *makeIndividualsDataSet(DataSet *species, uint32_t k) {
  // Individuals of one species are neighbours: species g takes the places g * k to g * k + k - 1.
  // With k = 3, the second individual of species 2 (counted from 0) goes to place 7 and its name
  // ends in ".2". The product n * k is formed in 32 bits, so the caller must have checked it
  // against the taxon limit first.
  DataSet *ds = newDataSet();
  if (!ds) return nullptr;
  uint32_t n = species->taxonCount;
  if (allocateTaxa(ds, n * k)) {
    freeDataSetRecord(ds);
    return nullptr;
  }
  for (uint32_t g = 0; g < n; g++)
    for (uint32_t i = 0; i < k; i++) {
      // A name that does not fit in the buffer is cut by snprintf, which can cost it the number at
      // its end.
      char name[300];
      std::snprintf(name, sizeof name, "%s.%u", species->taxa->taxonNames[g].c_str(), i + 1);
      ds->taxa->taxonNames[g * k + i] = name;
    }
  ds->taxa->taxonLabelsDefined = 1;
  ds->activeTaxonCount = ds->taxonCount;
  ds->dataFlags = kDataTaxa;
  rebuildTaxonMaps(ds);
  markTaxaChanged(ds);
  return ds;
}

// The loop is replayed from the position after beginSim: the input must be a memory buffer
// or a file that can be positioned (not the console, nor a pipe).
bool inputCanBeReadAgain() {
  // The tests run in this order so that no null pointer is followed. For a stream without a
  // position, such as a pipe, ftell gives -1, and that is what rules it out.
  const InputStream *in = getCurrentInput();
  if (!in) return false;
  if (in->memory) return in->buffer != nullptr;
  return in->hasSource && in->file && in->file->stream && std::ftell(in->file->stream) >= 0;
}

} // namespace

// ---- option handlers ----

int siteCountsOptionHandler(int operation, OptionDescriptor *option, void *place) {
  if (operation == OptionValueText && place) *static_cast<std::string *>(place) = "-";
  if (operation != OptionParse) return 0;
  // Values are gathered here first, so a list that fails halfway leaves siteCounts as it was.
  std::vector<uint32_t> values;
  char token[64];
  auto readValue = [&](const char *text) {
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // The whole token must be a number: "12x" stops at the x, while "0" and "-3" fail the sign
    // test. The upper bound is the largest signed 32-bit value, so the cast below loses nothing.
    if (std::strlen(text) > 15 || !*text || *end || v <= 0 || v > 2147483647L)
      return printHooks.error(0, "Expecting positive integer value, found: %s", text);
    values.push_back(static_cast<uint32_t>(v));
    return 0;
  };
  if (readToken(token, sizeof token, nullptr, "();", nullptr, 0) < 0) return 1;
  if (std::strcmp(token, "(") == 0) {
    // A semicolon in an unclosed list is not a number, so readValue refuses it and the loop cannot
    // run on into the next command.
    for (;;) {
      if (readToken(token, sizeof token, nullptr, "();", nullptr, 0) < 0) return 1;
      if (std::strcmp(token, ")") == 0) break;
      if (readValue(token)) return 1;
    }
  } else if (readValue(token)) {
    return 1;
  }
  // Only "()" gets here with no values, since a single value without parentheses has either been
  // stored or refused.
  if (values.empty()) return printHooks.error(0, "Expecting positive integer value, found: %s", ")");
  if (values.size() > kMaxSiteCounts)
    return printHooks.error(0, "At most %u values may be listed for '%s'.", static_cast<unsigned>(kMaxSiteCounts),
                            option->name);
  // One handler serves the three size options and tells them apart by name; a name other than
  // nchar or nloci fills the sites per locus.
  if (strcasecmp(option->name, "nchar") == 0) {
    siteCounts.nchar = values;
    siteCounts.ncharGiven = true;
  } else if (strcasecmp(option->name, "nloci") == 0) {
    siteCounts.nloci = values;
    siteCounts.nlociGiven = true;
  } else {
    siteCounts.nsites = values;
    siteCounts.nsitesGiven = true;
  }
  return 0;
}

int resultsFileOptionHandler(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionValueText && place) *static_cast<std::string *>(place) = "-";
  if (operation != OptionParse) return 0;
  char token[64];
  if (readToken(token, sizeof token, nullptr, "();", nullptr, 0) < 0) return 1;
  if (std::strcmp(token, "(") != 0)
    return printHooks.error(204, "Expecting left parenthesis ('(') found \"%s\".\tIt is possible that this is a "
                                 "downstream effect of an earlier formatting mistake.",
                            token);
  // The nested options end at ")" or ";". The results 0 and -1 are failures, and another value is
  // the character that ended the list, so ";" here means the parenthesis was never closed.
  int terminator = parseCommandOptions(kResultsFileListOptions, ");", nullptr);
  if (terminator == 0 || terminator == -1) return 1;
  if (terminator != ')')
    return printHooks.error(205, "Expecting right parenthesis (')') found \"%c\".\tIt is possible that this is a "
                                 "downstream effect of an earlier formatting mistake.",
                            terminator);
  return 0;
}

// ---- commands ----

int simDataCommand() {
  const char *name = simulationCommandName(simDataCommand, "simData");
  if (requireSimulationBlock(name)) return skipCommandAfterError();
  if (refuseInsideSimulationLoop(name)) return 1;
  SimulationState &state = *getSimulationState();
  // Sizes and options start afresh, so a value given to an earlier simData does not carry over
  // when this one leaves it out.
  siteCounts = SiteCountLists{};
  SpeciesOptions &o = speciesOptions;
  o.simDataMultilocus = 0;
  o.simDataSnpMode = 0;
  o.simDataIndPerSpecies = 1;
  o.simDataSimGamma = 0;
  if (parseOptionsToSemicolon(kSimDataOptions)) return 1;
  if (checkSequenceLengthSettings(o.simDataMultilocus != 0, siteCounts)) return 1;
  // This must come before the casts to unsigned below, where a negative number would turn into a
  // huge one.
  if (o.simDataIndPerSpecies < 1)
    return printHooks.error(0, "The number of individuals per species must be at least 1.");
  DataSet *ds = getActiveDataSet();
  if (!ds || ds->taxonCount == 0) return printHooks.error(0, "Current setting of NTax=0 is invalid (missing TAXA block?)");
  // The individuals become the taxa of a data set, which holds no more than any other.
  const uint32_t speciesCount = state.speciesData ? state.speciesData->taxonCount : ds->taxonCount;
  // Multiplied in 64 bits so that the limit sees the true product: 70000 x 70000 is 4900000000,
  // which in 32 bits would wrap to 605032704.
  const uint64_t individuals = static_cast<uint64_t>(speciesCount) * static_cast<uint32_t>(o.simDataIndPerSpecies);
  if (individuals > kMaxDataSetTaxa)
    return printHooks.error(0, "Number of taxa to simulate (%u species x %d individuals = %llu) exceeds maximum "
                               "permitted in this version of VOKR* (%u).\tUse a smaller value for '%s' on the '%s' "
                               "command.",
                            speciesCount, o.simDataIndPerSpecies, static_cast<unsigned long long>(individuals),
                            kMaxDataSetTaxa, "indPerSpecies", name);
  // The set-up is taken only once it is whole.
  state.multilocus = o.simDataMultilocus != 0;
  state.ncharList = siteCounts.nchar;
  state.nlociList = siteCounts.nloci;
  state.nsitesList = siteCounts.nsites;
  state.snpMode = o.simDataSnpMode;
  state.discreteGammaRates = o.simDataSimGamma == 1;
  state.simModels.clear();
  uint32_t k = static_cast<uint32_t>(o.simDataIndPerSpecies);
  // With the same number of individuals as before, the active data set is kept and nothing is
  // rebuilt.
  if (state.speciesTaxa == 0 || k != state.indPerSpecies) {
    if (state.indPerSpecies > 1 && k == 1) {
      // Back to one individual per species: the species' own taxa.
      if (state.speciesData) {
        // The species' own data set is made active again before the expanded one is released, so
        // the active data set is not one that has been freed.
        DataSet *individuals = getActiveDataSet();
        setActiveDataSet(state.speciesData);
        state.speciesData = nullptr;
        if (individuals) releaseBlockDataSet(individuals);
      }
    }
    // Individuals are made from the species' own taxa even when an expanded set is active. Going
    // from 3 to 2 individuals thus gives "name.2", not "name.3.2".
    DataSet *species = state.speciesData ? state.speciesData : getActiveDataSet();
    state.speciesTaxa = species->taxonCount;
    if (k > 1) {
      DataSet *individuals = makeIndividualsDataSet(species, k);
      if (!individuals) return 1;
      // On the first expansion the previous set is the species' own and is kept in speciesData. On
      // a later one, say from 3 to 2 individuals, it is the old expanded set, which is released.
      DataSet *previous = setActiveDataSet(individuals);
      if (!state.speciesData) state.speciesData = previous;
      else if (previous && previous != state.speciesData) releaseBlockDataSet(previous);
    }
  }
  state.indPerSpecies = k;
  // Counts individuals, not species: 5 species with 3 individuals each give 15. beginSimCommand
  // tests this number for discrete mode.
  state.dataTaxa = getActiveDataSet()->taxonCount;
  return 0;
}

// Every check and the parse come before the loop's set-up is written to the state, so a refused
// command does not leave it half changed.
int beginSimCommand() {
  const char *name = simulationCommandName(beginSimCommand, "beginSim");
  if (requireSimulationBlock(name)) return skipCommandAfterError();
  SimulationState &state = *getSimulationState();
  // loopSaved marks a loop in progress; endSimCommand tests the same flag to find its beginSim.
  if (state.loopSaved) return printHooks.error(0, "Nested '%s' command s are not permitted.", name);
  // An empty tree list is an error only when the trees come from memory; other sources do not fill
  // it.
  if (!state.trueTreeSet || (state.source == kSourceMemory && state.trueTrees.empty()))
    return printHooks.error(0, "No model trees have been defined.\tYou must issue a '%s' command prior to entering the "
                               "simulation loop.",
                            simulationCommandName(trueTreeCommand, "trueTree"));
  if (state.indPerSpecies > 1 && !state.coalescent)
    return printHooks.error(0, "Simulation of multiple individuals per species is allowed only in multispecies "
                               "coalescent mode.\tUse either '%s=yes' ('%s' command) or '%s=1' ('%s' command).",
                            "mscoalescent", simulationCommandName(trueTreeCommand, "trueTree"), "indPerSpecies",
                            simulationCommandName(simDataCommand, "simData"));
  if (state.ncharList.empty() && state.nlociList.empty())
    return printHooks.error(0, "No character counts or sequence lengths were specified.\tUse the '%s' option of the "
                               "'%s' command.",
                            "nchar", simulationCommandName(simDataCommand, "simData"));
  SpeciesOptions &o = speciesOptions;
  // The options are globals that outlive the command, so these are put back to their defaults
  // before the parse.
  o.resultsOutput = 0;
  o.beginSimShowModel = 1;
  o.resultsTimes = 0;
  o.beginSimDiscreteMode = 0;
  o.resultsBrLens = 0;
  o.beginSimNreps = 10;
  o.beginSimMonitor = static_cast<uint8_t>(state.savedMonitor != 0);
  o.beginSimRate01 = o.beginSimRate10 = 0;
  // The file-name option reads into a path buffer that must exist before the parse.
  static char resultsPath[4096];
  if (!o.resultsName) o.resultsName = resultsPath;
  // An empty name means that no results file is opened.
  o.resultsName[0] = 0;
  interpOptions.replace = 0;
  interpOptions.append = 0;
  if (parseOptionsToSemicolon(kBeginSimOptions)) return 1;
  if (o.beginSimRate01 < 0 || o.beginSimRate10 < 0)
    return printHooks.error(0, "The rates of the discrete two-state process may not be negative.");
  // Discrete mode takes effect only for two-state data; for other kinds the option is dropped
  // without an error, and the taxon minimum below does not apply.
  bool discrete = o.beginSimDiscreteMode && state.kind == kSimTwoState;
  if (!inputCanBeReadAgain())
    return printHooks.error(0, "The simulation loop must be read from a file.\tIts commands are read again for every "
                               "replicate, which commands typed at the console cannot be; put the commands from '%s' "
                               "to '%s' in a file and execute it.",
                            name, simulationCommandName(endSimCommand, "endSim"));
  if (discrete && state.dataTaxa < 4)
    return printHooks.error(0, "Discrete mode needs at least 4 taxa: a kept character has at least two taxa in each "
                               "state.");

  // The set-up of this loop, from the parsed options.
  state.nreps = static_cast<uint32_t>(o.beginSimNreps);
  state.monitor = o.beginSimMonitor != 0;
  state.discreteMode = discrete;
  state.discreteRates[0] = o.beginSimRate01;
  state.discreteRates[1] = o.beginSimRate10;
  // Must come before the reset on the next line, which would lose the writer of the file still
  // open.
  endSimulationResultsAfterFailure(state);  // a file left open by a loop that failed before
  state.results = ResultsFile{};
  state.results.name = o.resultsName ? o.resultsName : "";
  state.results.output = o.resultsOutput;
  state.results.kfDistance = o.resultsKFdistance != 0;
  state.results.times = o.resultsTimes != 0;
  state.results.brLens = o.resultsBrLens != 0;
  state.results.replace = interpOptions.replace != 0;
  state.results.append = interpOptions.append != 0;
  state.tallyNames.clear();
  state.tallySums.clear();
  state.tallyTable.clear();
  // Until the loop is marked as started, the tally command refuses to run.
  state.loopStarted = false;
  state.rfRootedSum = state.rfUnrootedSum = state.mismatchRooted = state.mismatchUnrooted = state.geneTreeCount = 0;
  std::memcpy(state.dataSeed, o.beginSimSeed, sizeof state.dataSeed);
  // The default model simulates under the likelihood settings as they are now.
  state.likelihoodSettings = likelihoodSettingsFromOptions();
  // A loop that fails here leaves the results file as it was.
  int result = startSimulationLoop(state, o.beginSimShowModel != 0);
  // An interrupt (2) is treated like a failure (1), and the caller still gets the original code.
  if (result) endSimulationResultsAfterFailure(state);
  return result;
}

// Reached once per replicate, because the commands from beginSim on are read again. The counting
// and the jump back are left to advanceSimulationLoop.
int endSimCommand() {
  const char *name = simulationCommandName(endSimCommand, "endSim");
  if (requireSimulationBlock(name)) return skipCommandAfterError();
  SimulationState &state = *getSimulationState();
  if (!state.loopSaved) return printHooks.error(0, "EndSim command encountered without a preceding BeginSim command.");
  if (expectSemicolon()) {
    // The loop stops here without counting the replicate, so the monitor setting saved for it is
    // put back.
    setMonitorSetting(state.savedMonitor);
    return 1;
  }
  int result = advanceSimulationLoop(state);
  // Whole replicates are kept: a stop in the seventh after six lines were written leaves a file
  // with those six.
  if (result) endSimulationResultsAfterFailure(state);
  return result;
}
