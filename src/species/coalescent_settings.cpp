// Species-branch settings of a simulation block: localModel, localRate and localPopsize on the
// clades of taxon lists, mrcaLabels naming clades, and migRate / migProb entries resolved into
// the backward migration matrix of the coalescent.
#include "species/coalescent_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "data/character_lists.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "likelihood/model.h"
#include "species/sim_model_source.h"
#include "species/species_commands.h"

namespace {

// Shows just the first character of the offending token. Callers still have to skip the rest of
// the command themselves.
int reportMissingColonAt(const char *found) {
  return printHooks.error(203, "Expecting colon (:) found '%c'.\tIt is possible that this is a downstream effect of an "
                               "earlier formatting mistake.",
                          found[0]);
}

// Gives the set's indexes below universe in ascending order, without repeats; resolveEnd relies on
// that when it compares a count of tips with the size of the list.
std::vector<uint32_t> membersOf(const Set *set, uint32_t universe) {
  std::vector<uint32_t> members;
  for (uint32_t t = 0; t < universe; t++)
    if (isSetMember(set, t)) members.push_back(t);
  return members;
}

// Reads a taxon list up to "," or ";" (left for the caller) into members.
int readTaxa(DataSet *ds, std::vector<uint32_t> &members) {
  // The set is scratch space, freed on success and failure alike; members changes only when the
  // whole list was parsed.
  Set *set = newSet(ds->taxonCount);
  if (!set) return 1;
  int rc = parseTaxonList(ds, ",;", set, nullptr);
  if (rc == 0) members = membersOf(set, ds->taxonCount);
  freeSet(set);
  return rc;
}

// After a list: an optional comma; true at the semicolon (consumed).
int endOfEntry(bool *done) {
  char token[8];
  // A comma and any other token except the semicolon leave done false, so the caller's loop goes
  // on to read another entry. Call this only after a list or tag whose delimiter is still unread.
  if (readToken(token, sizeof token, nullptr, ",;", nullptr, false) < 0) return 1;
  *done = token[0] == ';';
  return 0;
}

// The taxa that species-tree settings name: the species, also while individuals stand for them.
DataSet *speciesDataSet(const SimulationState &state) {
  // Taxon indexes stored by localModel, localRate, localPopsize and the migration commands refer
  // to this data set, so names must be looked up in the same one.
  return state.speciesData ? state.speciesData : getActiveDataSet();
}

// Reads entries of the form "value: taxa" separated by commas, where value is a model name for
// kLocalModel and a number otherwise. With "2: A B, 0.5: C;" the loop stores 2 for A and B, then
// 0.5 for C, and stops when endOfEntry meets the semicolon. A token that is wrong skips the rest
// of the command, while a failed read returns 1 directly.
int parseLocalSettings(SimulationState &state, int kind) {
  DataSet *ds = speciesDataSet(state);
  char token[256];
  for (;;) {
    int rc = readToken(token, sizeof token, nullptr, ":,;", nullptr, false);
    if (rc < 0) return 1;
    // Also accepts a command without entries and a comma just before the semicolon.
    if (rc == kTokenPlain && isSemicolonToken(token)) return 0;
    LocalSetting setting;
    if (kind == kLocalModel) {
      setting.model = findNamedModel(token, true);
      if (!setting.model) return skipCommandAfterError();
      // A model must pass this check as well as exist, since it will generate data rather than be
      // estimated from them.
      if (!checkModelFixedForSimulation(setting.model)) return skipCommandAfterError();
    } else {
      char *end = nullptr;
      double v = std::strtod(token, &end);
      // The test on *token catches an empty token, which strtod would turn into 0 without
      // complaint, and *end catches trailing text as in "0.5x". Writing !(v >= 0) instead of v < 0
      // also refuses NaN; zero is accepted.
      if (!*token || *end || !(v >= 0) || !std::isfinite(v)) {
        if (kind == kLocalRate)
          printHooks.error(0, "Value \"%s\" for local rate scaling is not valid.", token);
        else
          printHooks.error(424, "Rate \"%s\" is not valid.\nValue \"%s\" for local population-size scaling is not "
                                "valid.",
                           token, token);
        return skipCommandAfterError();
      }
      setting.value = v;
    }
    if (readToken(token, sizeof token, nullptr, ":,;", nullptr, false) < 0) return 1;
    if (token[0] != ':') {
      reportMissingColonAt(token);
      return skipCommandAfterError();
    }
    // The list stops in front of its comma or semicolon, which endOfEntry then consumes.
    if (readTaxa(ds, setting.taxa)) return skipCommandAfterError();
    state.locals[kind].push_back(std::move(setting));
    bool done = false;
    if (endOfEntry(&done)) return 1;
    if (done) return 0;
  }
}

int localCommand(int kind, int (*handler)(), const char *fallback) {
  const char *name = simulationCommandName(handler, fallback);
  // Settings of the true tree: they would pile up with every replicate that read them again.
  if (requireSimulationBlock(name) || refuseInsideSimulationLoop(name)) return skipCommandAfterError();
  // Population sizes matter only to the coalescent, so this one kind asks for its mode; models and
  // rates do not.
  if (kind == kLocalPopsize && requireCoalescentMode(name)) return skipCommandAfterError();
  return parseLocalSettings(*getSimulationState(), kind);
}

// A taxon name or an MRCA label.
int parseMigrationTag(const SimulationState &state, const char *token, MigrationEnd &end) {
  DataSet *ds = speciesDataSet(state);
  // Taxon names are tried before labels and without regard to case, so a label spelled like a
  // taxon can't be reached from here.
  for (uint32_t t = 0; t < ds->taxonCount; t++)
    if (strcasecmp(ds->taxa->taxonNames[t].c_str(), token) == 0) {
      end.taxon = static_cast<int32_t>(t);
      return 0;
    }
  NamedSet **head = getNamedSetListHead(kMrcaSetKind);
  if (NamedSet *set = head ? findSetByName(token, *head) : nullptr) {
    end.label = set->name;
    // The label's taxa are copied as indexes, so the entry does not depend on the named set
    // afterwards; the tree node is looked up later, in resolveEnd.
    end.taxa = membersOf(static_cast<const Set *>(set->data), ds->taxonCount);
    return 0;
  }
  return printHooks.error(0, "MigRate tag '%s' is neither a taxon name nor an MRCA label.", token);
}

// Reads entries of the form "rate: tag direction tag". In "0.5: A > B, 0.1: A * C;" the first
// entry gets direction 1 and the second 0, meaning both ways. The caller must set
// migrationProbabilities first, because the upper limit of 1 depends on it, and must undo the
// entries already stored when this fails.
int parseMigrationRates(SimulationState &state) {
  char token[256];
  for (;;) {
    // The direction signs count as delimiters too, so "A>B" splits into three tokens without
    // spaces.
    int rc = readToken(token, sizeof token, nullptr, ":,;<>*", nullptr, false);
    if (rc < 0) return 1;
    if (rc == kTokenPlain && isSemicolonToken(token)) return 0;
    MigrationEntry entry;
    char *end = nullptr;
    entry.rate = std::strtod(token, &end);
    if (!*token || *end || !std::isfinite(entry.rate) || entry.rate < 0) {
      printHooks.error(0, "Migration rate value is invalid: '%s'.\tThis value should be numeric.", token);
      return skipCommandAfterError();
    }
    // A per-generation probability cannot exceed 1.
    if (state.migrationProbabilities && entry.rate > 1) {
      printHooks.error(0, "Migration probability value is invalid: '%s'.\tThis value must be between 0 and 1.", token);
      return skipCommandAfterError();
    }
    if (readToken(token, sizeof token, nullptr, ":,;<>*", nullptr, false) < 0) return 1;
    if (token[0] != ':') {
      reportMissingColonAt(token);
      return skipCommandAfterError();
    }
    if (readToken(token, sizeof token, nullptr, ":,;<>*", nullptr, false) < 0) return 1;
    if (parseMigrationTag(state, token, entry.first)) return skipCommandAfterError();
    if (readToken(token, sizeof token, nullptr, ":,;<>*", nullptr, false) < 0) return 1;
    if (token[0] == '>')
      entry.direction = 1;
    else if (token[0] == '<')
      entry.direction = -1;
    else if (token[0] == '*')
      entry.direction = 0;
    else {
      printHooks.error(0, "Expecting migration-direction indicator ('*', '>', or '<'), found '%c'\n", token[0]);
      return skipCommandAfterError();
    }
    if (readToken(token, sizeof token, nullptr, ":,;<>*", nullptr, false) < 0) return 1;
    if (parseMigrationTag(state, token, entry.second)) return skipCommandAfterError();
    // A zero rate is checked like the others but not stored: the matrix starts at zero, and such
    // an entry does not cancel an earlier one.
    if (entry.rate != 0) {
      // Newest entries come first, which decides what fillMigrationMatrix keeps when two entries
      // set the same cell.
      state.migrations.insert(state.migrations.begin(), entry);
    }
    bool done = false;
    if (endOfEntry(&done)) return 1;
    if (done) return 0;
  }
}

int migrationCommand(bool probabilities, int (*handler)(), const char *fallback) {
  const char *name = simulationCommandName(handler, fallback);
  if (requireSimulationBlock(name) || refuseInsideSimulationLoop(name) || requireCoalescentMode(name))
    return skipCommandAfterError();
  SimulationState &state = *getSimulationState();
  // A refused command leaves the entries and the mode as they were.
  const std::vector<MigrationEntry> entries = state.migrations;
  const bool mode = state.migrationProbabilities;
  // Set before parsing, since parseMigrationRates reads it to limit the values.
  state.migrationProbabilities = probabilities;
  int rc = parseMigrationRates(state);
  // The mode holds for every entry: rates given before by migRate become probabilities too.
  for (size_t i = 0; rc == 0 && probabilities && i < state.migrations.size(); i++)
    if (state.migrations[i].rate > 1) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", state.migrations[i].rate);
      rc = printHooks.error(0, "Migration probability value is invalid: '%s'.\tThis value must be between 0 and 1.",
                            value);
    }
  // Covers both a parsing error and an older rate above 1: after migRate stored 2.5, a migProb
  // command fails and the 2.5 stays a rate.
  if (rc != 0) {
    state.migrations = entries;
    state.migrationProbabilities = mode;
  }
  return rc;
}

// The species-tree node of one end of an entry: the tip of a taxon or the MRCA of a label.
int32_t resolveEnd(const SimTree &tree, const MigrationEnd &end) {
  std::vector<uint32_t> taxa = end.taxon >= 0 ? std::vector<uint32_t>{static_cast<uint32_t>(end.taxon)} : end.taxa;
  if (taxa.empty()) return -1;
  std::vector<int32_t> count(tree.size(), 0);
  // Reverse preorder visits children before their parent, so each node's count is complete when it
  // is added to the parent's.
  for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
    uint32_t node = *it;
    if (tree.isTip(node) && std::find(taxa.begin(), taxa.end(), static_cast<uint32_t>(tree.taxon[node])) != taxa.end())
      count[node]++;
    if (tree.parent[node] >= 0) count[tree.parent[node]] += count[node];
  }
  int32_t best = -1;
  // Nodes holding all the taxa lie on one path from the root, and preorder reaches the deepest
  // last. In ((A,B),C) with taxa A and B, the root and their parent both count 2, and the parent
  // wins. A taxon missing from the tree leaves -1.
  for (uint32_t node : tree.preorder)
    if (count[node] == static_cast<int32_t>(taxa.size())) best = static_cast<int32_t>(node);
  return best;
}

} // namespace

// One lineage at time 0 grows on average as e^((lambda - mu) t) under a birth-death process;
// a fraction rho of the lineages alive at time 1 is sampled (a pure-birth process with full
// sampling gives e^lambda, not 0).
double expectedSpeciesAtTimeOne(double lambda, double mu, double rho) { return rho * std::exp(lambda - mu); }

int fillMigrationMatrix(SimulationState &state) {
  // Starting afresh drops the matrix of an earlier run, so without entries present() is false.
  state.migration = MigrationSettings{};
  if (state.migrations.empty()) return 0;
  const SimTree &tree = state.trueTree;
  uint32_t n = tree.size();
  state.migration.matrix.assign(static_cast<size_t>(n) * n, 0.0);
  state.migration.probabilities = state.migrationProbabilities;
  state.migration.ne = state.ne;
  for (const MigrationEntry &e : state.migrations) {
    int32_t a = resolveEnd(tree, e.first), b = resolveEnd(tree, e.second);
    // Two different tags can still mean one branch, such as a taxon and a label holding only that
    // taxon.
    if (a < 0 || b < 0 || a == b)
      return printHooks.error(0, "A migration entry does not name two different branches of the species tree.");
    // Direction 0 passes both tests and sets both cells; 1 sets only a to b, and -1 only b to a. A
    // cell set twice keeps the value written last, which is the entry given first.
    if (e.direction >= 0) state.migration.matrix[static_cast<size_t>(a) * n + b] = e.rate;
    if (e.direction <= 0) state.migration.matrix[static_cast<size_t>(b) * n + a] = e.rate;
  }
  return 0;
}

// Needs fillMigrationMatrix to have filled the matrix for the current true tree, because cells are
// read without a size check.
void printMigrationTable(const SimulationState &state) {
  const SimTree &tree = state.trueTree;
  uint32_t n = tree.size();
  const std::vector<double> &m = state.migration.matrix;
  printHooks.print("\nNonz\bero backward migration rates (");
  if (state.showTrueTrees == 2)
    printHooks.print("see table above for branch numbering)");
  else
    printHooks.print("use \"%s=%s\" in '%s' for branch numbering)", "showTrueTrees", "brlens",
                     simulationCommandName(trueTreeCommand, "trueTree"));
  printHooks.print(":\n\n");
  printHooks.print("    %*s%s\n", 21, "", "-------- M --------     -------- m --------");
  printHooks.print("    %8s%8s%12s%12s%12s%12s\n", "i", "j", "i-->j", "j-->i", "i-->j", "j-->i");
  printHooks.print("    %s\n", std::string(64, '-').c_str());
  auto popsize = [&](uint32_t x) {
    return state.branchSettings.popsizeFactor.empty() ? 1.0 : state.branchSettings.popsizeFactor[x];
  };
  // Both kinds of value from what is stored: M = 2 N m with N the size of the branch left.
  auto values = [&](uint32_t x, uint32_t y, double *bigM, double *smallM) {
    double v = m[static_cast<size_t>(x) * n + y];
    // With ne = 1000 and a relative size of 0.5, twoN is 1000, so m = 0.001 prints as M = 1.
    double twoN = 2.0 * state.ne * popsize(x);
    if (state.migration.probabilities) {
      *smallM = v;
      *bigM = twoN * v;
    } else {
      *bigM = v;
      *smallM = twoN > 0 ? v / twoN : 0.0;
    }
  };
  // Branches are numbered as in the true species tree's branch table.
  const std::vector<uint32_t> number = simTreeDisplayNumbers(tree);
  // Visits each pair of branches once, as one row holds both directions.
  for (size_t a = 0; a < tree.preorder.size(); a++)
    for (size_t b = a + 1; b < tree.preorder.size(); b++) {
      uint32_t i = tree.preorder[a], j = tree.preorder[b];
      if (m[static_cast<size_t>(i) * n + j] == 0 && m[static_cast<size_t>(j) * n + i] == 0) continue;
      double mij, mji, pij, pji;
      values(i, j, &mij, &pij);
      values(j, i, &mji, &pji);
      printHooks.print("    %8u%8u%12.7g%12.7g%12.7g%12.7g\n", number[i], number[j], mij, mji, pij, pji);
    }
  printHooks.print("\nm = \bprobability that a gene copy in one species came from the other species in the previous "
                   "generation\nM = \bexpected number of migrants from one species to the other per generation "
                   "(=2Nm)\n\n");
  if (state.showTrueTrees != 2)
    printHooks.print("\n(Note: \buse the \"%s=%s\" option in the '%s' command to see branch numbering)\n",
                     "showTrueTrees", "brlens", simulationCommandName(trueTreeCommand, "trueTree"));
}

int localModelCommand() { return localCommand(kLocalModel, localModelCommand, "localModel"); }
int localRateCommand() { return localCommand(kLocalRate, localRateCommand, "localRate"); }
int localPopsizeCommand() { return localCommand(kLocalPopsize, localPopsizeCommand, "localPopsize"); }
int migRateCommand() { return migrationCommand(false, migRateCommand, "migRate"); }
int migProbCommand() { return migrationCommand(true, migProbCommand, "migProb"); }

int mrcaLabelsCommand() {
  DataSet *ds = getActiveDataSet();
  if (!ds || ds->taxonCount == 0) return printHooks.error(0, "No taxa have been defined.");
  char token[256];
  for (;;) {
    int rc = readToken(token, sizeof token, nullptr, ":,;", nullptr, false);
    if (rc < 0) return 1;
    if (rc == kTokenPlain && isSemicolonToken(token)) return 0;
    // Copied because the next read overwrites token.
    std::string name = token;
    if (readToken(token, sizeof token, nullptr, ":,;", nullptr, false) < 0) return 1;
    if (token[0] != ':') {
      reportMissingColonAt(token);
      return skipCommandAfterError();
    }
    NamedSet *set = newNamedSet(name.c_str(), kMrcaSetKind);
    if (!set) return 1;
    Set *members = newSet(ds->taxonCount);
    if (!members || parseTaxonList(ds, ",;", members, nullptr)) {
      // Until set->data is assigned, freeing the named set would not reach members, so they are
      // freed separately.
      if (members) freeSet(members);
      freeNamedSet(set, kMrcaSetKind);
      return skipCommandAfterError();
    }
    set->data = members;
    installMrcaSet(set);
    bool done = false;
    if (endOfEntry(&done)) return 1;
    if (done) return 0;
  }
}
