// Tallies and results: scoring the trees in memory against the true tree, the results file
// (each replicate's line written once the replicate is whole; the file takes its name when the
// loop ends, or when it stops after whole replicates, so a loop that stops before any leaves the
// named file as it was), the
// per-configuration means, the accuracy table and the discordance
// summary.
#include "species/simulation_results.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <stdio_ext.h>
#include <string>

#include "core/files.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/analysis_services.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "search/tree_evaluation.h"
#include "species/species_commands.h"
#include "species/simulation_true_trees.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

namespace {

// A write to the results file failed: the system's error is reported once, and what stdio
// still holds is dropped, so that closing the file does not report it a second time.
void failResultsFile(ResultsFile &r, int code) {
  r.failed = true;
  reportIoError(code, r.writer->file->path.name);
  __fpurge(r.writer->file->stream);
  std::clearerr(r.writer->file->stream);
}

FILE *resultsStream(const ResultsFile &r) {
  return r.writer && r.writer->file ? r.writer->file->stream : nullptr;
}

void writeResults(SimulationState &state, const std::string &text) {
  ResultsFile &r = state.results;
  if (!resultsStream(r) || r.failed) return;
  if (std::fputs(text.c_str(), resultsStream(r)) < 0) failResultsFile(r, errno);
}

void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *fmt, ...) {
  char buffer[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  out += buffer;
}

std::string configurationStart(const SimulationState &state) {
  std::string out;
  if (state.multilocus)
    appendf(out, "%u\t%u", state.nloci, state.sitesPerLocus);
  else
    appendf(out, "%u", state.nchar);
  return out;
}


// Splits with their branch lengths, terminal branches included, of a tree as an unrooted one
// pruned to `taxa` (sorted): each branch counts for the split it makes among them, so the
// lengths of a path whose nodes lost their other side are added, and branches leading only to
// pruned taxa drop out.
std::map<std::vector<uint32_t>, double> lengthsBySplit(const SimTree &tree, const std::vector<uint32_t> &taxa) {
  std::map<std::vector<uint32_t>, double> splits;
  if (taxa.empty()) return splits;
  const std::vector<std::vector<uint32_t>> below = taxaBelow(tree);
  for (uint32_t node : tree.preorder) {
    if (node == tree.root) continue;
    std::vector<uint32_t> side;
    std::set_intersection(below[node].begin(), below[node].end(), taxa.begin(), taxa.end(), std::back_inserter(side));
    if (side.empty() || side.size() == taxa.size()) continue;
    if (side.front() == taxa.front()) {
      std::vector<uint32_t> other;
      std::set_difference(taxa.begin(), taxa.end(), side.begin(), side.end(), std::back_inserter(other));
      side.swap(other);
    }
    splits[side] += tree.length[node] > 0 ? tree.length[node] : 0.0;
  }
  return splits;
}

} // namespace

std::string formatCpuTicks(int64_t ticks) {
  double seconds = static_cast<double>(ticks) / static_cast<double>(clockTicksPerSecond());
  long hours = static_cast<long>(seconds / 3600);
  seconds -= hours * 3600.0;
  long minutes = static_cast<long>(seconds / 60);
  seconds -= minutes * 60.0;
  char text[64];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%05.2f", hours, minutes, seconds);
  return text;
}

TreeScore scoreInferredTree(const SimTree &truth, const SimTree &inferred, bool rooted, uint32_t taxonCount) {
  std::vector<std::vector<uint32_t>> trueGroups, found;
  // A tree that lacks some of the true tree's taxa (deleted before the analysis) is scored
  // against the true tree pruned to its taxa.
  const std::vector<uint32_t> taxa = taxaOfTree(inferred);
  if (taxa.size() < taxaOfTree(truth).size()) {
    trueGroups = groupsAmongTaxa(truth, taxa, rooted);
    found = groupsAmongTaxa(inferred, taxa, rooted);
  } else if (rooted) {
    trueGroups = rootedClusters(truth);
    found = rootedClusters(inferred);
  } else {
    trueGroups = unrootedSplits(truth, taxonCount, 0);
    found = unrootedSplits(inferred, taxonCount, 0);
  }
  uint32_t n = 0, j = 0;
  for (const auto &g : found)
    if (std::binary_search(trueGroups.begin(), trueGroups.end(), g))
      n++;
    else
      j++;
  // A true tree without groups (three taxa or fewer) scores 0 rather than dividing by 0.
  double m = static_cast<double>(trueGroups.size());
  TreeScore score;
  score.proportion = m > 0 ? n / m : 0.0;
  score.correct = j == 0 ? score.proportion : 0.0;
  return score;
}

double branchScoreDistanceOf(const SimTree &a, const SimTree &b) {
  // A tree inferred after taxa were deleted is compared with the other pruned to its taxa.
  const std::vector<uint32_t> taxaA = taxaOfTree(a), taxaB = taxaOfTree(b);
  std::vector<uint32_t> shared;
  std::set_intersection(taxaA.begin(), taxaA.end(), taxaB.begin(), taxaB.end(), std::back_inserter(shared));
  std::map<std::vector<uint32_t>, double> la = lengthsBySplit(a, shared), lb = lengthsBySplit(b, shared);
  double sum = 0;
  for (const auto &[split, length] : la) {
    auto other = lb.find(split);
    double d = length - (other == lb.end() ? 0.0 : other->second);
    sum += d * d;
  }
  for (const auto &[split, length] : lb)
    if (!la.count(split)) sum += length * length;
  return std::sqrt(sum);
}

int openResultsFile(SimulationState &state) {
  ResultsFile &r = state.results;
  r.trueLengthColumns.clear();
  if (r.name.empty()) return 0;
  // The writer is written through its stream, never made the current one: the loop's commands
  // write files of their own meanwhile.
  OutputFileWriter *previous = getCurrentOutputWriter();
  r.writer = openOutputFileWriter(r.name.c_str(), r.replace ? 1 : 0, r.append ? 1 : 0);
  setCurrentOutputWriter(previous);
  if (!r.writer) return 1;
  if (!resultsStream(r)) {
    discardSimulationResults(state);
    return 1;
  }
  std::string header;
  if (std::ftell(resultsStream(r)) > 0) header += "\n";
  if (!state.title.empty()) header += state.title + "\n";
  header += state.multilocus ? "NLoci\tSitesPerLocus" : "Length";
  header += "\tRep";
  if (r.brLens && !state.generated && state.trueTreeLoaded) {
    // Nodes are numbered as in the true tree's branch table.
    const std::vector<uint32_t> number = simTreeDisplayNumbers(state.trueTree);
    for (uint32_t node : state.trueTree.preorder) {
      appendf(header, "\tbrlen %u", number[node]);
      appendf(r.trueLengthColumns, "\t%g", state.trueTree.parent[node] < 0 ? 0.0 : state.trueTree.length[node]);
    }
  }
  writeResults(state, header);
  r.nextFlush = monotonicNanoseconds() + 1000000000LL;
  return 0;
}

void addTallyToHeader(SimulationState &state, const char *name) {
  const ResultsFile &r = state.results;
  std::string columns;
  std::string cut(name, std::min<size_t>(std::strlen(name), 63));
  appendf(columns, "\t%s_Ntrees\t%s_correct\t%s_P", cut.c_str(), cut.c_str(), cut.c_str());
  if (r.kfDistance) appendf(columns, "\t%s_KFdist", cut.c_str());
  if (r.times) appendf(columns, "\t%s_CPUtime", cut.c_str());
  writeResults(state, columns);
}

void finishResultsHeader(SimulationState &state) { writeResults(state, "\n"); }

void startReplicateLine(SimulationState &state) {
  ResultsFile &r = state.results;
  r.pendingLine.clear();
  if (!r.writer || r.output != 0) return;
  r.pendingLine = configurationStart(state);
  appendf(r.pendingLine, "\t%d", state.replicate + 1);
  r.pendingLine += r.trueLengthColumns;
}

int endReplicateLine(SimulationState &state) {
  ResultsFile &r = state.results;
  if (!r.writer || r.output != 0) return 0;
  writeResults(state, r.pendingLine + "\n");
  r.pendingLine.clear();
  if (!r.failed) r.wholeLines++;
  flushResultsFileIfDue(state, false);
  return r.failed ? 1 : 0;
}

int writeConfigurationMeans(SimulationState &state) {
  ResultsFile &r = state.results;
  double reps = state.nreps > 0 ? state.nreps : 1;
  if (r.writer) {
    std::string line = configurationStart(state) + "\tmeans" + r.trueLengthColumns;
    for (const TallyRecord &t : state.tallySums) {
      appendf(line, "\t%f\t%f\t%f", t.trees / reps, t.correct / reps, t.proportion / reps);
      if (r.kfDistance) {
        if (t.kfComputed)
          appendf(line, "\t%.6g", t.kf / reps);
        else
          line += "\t-";
      }
      if (r.times) line += "\t" + formatCpuTicks(static_cast<int64_t>(t.cpuTicks / reps));
    }
    writeResults(state, line + "\n");
    flushResultsFileIfDue(state, true);
  }
  if (state.configuration < state.tallyTable.size()) state.tallyTable[state.configuration] = state.tallySums;
  for (TallyRecord &t : state.tallySums) t = TallyRecord{};
  return r.failed ? 1 : 0;
}

void flushResultsFileIfDue(SimulationState &state, bool force) {
  ResultsFile &r = state.results;
  if (!resultsStream(r)) return;
  int64_t now = monotonicNanoseconds();
  if (force || now >= r.nextFlush) {
    if (!r.failed && std::fflush(resultsStream(r)) != 0) failResultsFile(r, errno);
    r.nextFlush = now + 1000000000LL;
  }
}

void printDiscordanceSummary(const SimulationState &state) {
  double total = state.geneTreeCount;
  double rootedMatch = total - state.mismatchRooted, unrootedMatch = total - state.mismatchUnrooted;
  printHooks.print("\nDifferences between simulated gene trees and species tree:\n\n");
  printHooks.print("    Total number of gene trees simulated = %.12g\n", total);
  // Gene trees with a tip per individual are not compared with the tree of the species: what
  // a match would be there is not defined, and no count of matches is claimed.
  if (state.indPerSpecies > 1) {
    printHooks.print("    Gene trees with several individuals per species are not compared with the species tree\n");
    return;
  }
  printHooks.print("    Number of rooted gene trees matching species tree = %g (%.3f%%)\n", rootedMatch,
                   total > 0 ? 100.0 * rootedMatch / total : 0.0);
  printHooks.print("    Percentage of unrooted gene trees matching species tree = %g (%.3f%%)\n", unrootedMatch,
                   total > 0 ? 100.0 * unrootedMatch / total : 0.0);
  printHooks.print("    Mean RF distance from rooted gene trees to rooted species tree = %.5f\n",
                   total > 0 ? state.rfRootedSum / total : 0.0);
  printHooks.print("    Mean RF distance from unrooted gene trees to unrooted species tree = %.5f\n",
                   total > 0 ? state.rfUnrootedSum / total : 0.0);
}

namespace {

// For the tips of inferred species trees labelled by names, the true species tree's tip of each
// (the species of the block's individuals, matched by name); empty when a name is not among them.
std::vector<int32_t> trueSpeciesOfTips(const StringList *names) {
  const NamedSet *set = findTaxPartition("simSpecies");
  const Partition *partition = set ? getSetPartition(set) : nullptr;
  std::vector<int32_t> map;
  for (uint32_t i = 0, n = getStringListCount(names); i < n; i++) {
    const char *name = getStringListItem(names, i);
    int32_t found = -1;
    for (uint32_t g = 0; partition && name && g < getSubsetCount(partition) && found < 0; g++)
      if (compareIgnoringCase(getSubsetName(partition, g).c_str(), name) == 0) found = static_cast<int32_t>(g);
    if (found < 0) return {};
    map.push_back(found);
  }
  return map;
}

void printAccuracyTable(const SimulationState &state) {
  size_t longest = 0;
  for (const std::string &n : state.tallyNames) longest = std::max(longest, std::min<size_t>(n.size(), 31));
  int tallyWidth = static_cast<int>(std::max<size_t>(12, longest + 4));
  auto digits = [](uint32_t v) { return static_cast<int>(std::to_string(v).size()); };
  printHooks.print("\nSimulation accuracy results:\n");
  int widths;
  if (state.multilocus) {
    int lociWidth = std::max(12, digits(state.nlociList.back()) + 4);
    int sitesWidth = std::max(12, digits(state.nsitesList.back()) + 4);
    widths = lociWidth + sitesWidth + tallyWidth;
    printHooks.print("%*s\n", widths + 29, "Mean over replicates");
    printHooks.print("%*s%s\n", widths + 6, "", std::string(26, '-').c_str());
    printHooks.print("%*s%*s%*s%16s%16s\n", lociWidth, "Number", sitesWidth, "Sites per", tallyWidth, "Tally", "Correct",
                     "Proportion");
    printHooks.print("%*s%*s%*s%16s%16s\n", lociWidth, "of loci", sitesWidth, "locus", tallyWidth, "ID", "trees",
                     "correct nodes");
    printHooks.print("%s\n", std::string(static_cast<size_t>(widths + 32), '-').c_str());
    size_t c = 0;
    for (uint32_t loci : state.nlociList)
      for (uint32_t sites : state.nsitesList) {
        for (size_t t = 0; t < state.tallyNames.size(); t++) {
          const TallyRecord &r = state.tallyTable[c][t];
          double reps = state.nreps > 0 ? state.nreps : 1;
          if (t == 0)
            printHooks.print("%*u%*u", lociWidth, loci, sitesWidth, sites);
          else
            printHooks.print("%*s", lociWidth + sitesWidth, "");
          printHooks.print("%*s%16.4f%16.4f\n", tallyWidth, state.tallyNames[t].substr(0, 31).c_str(), r.correct / reps,
                           r.proportion / reps);
        }
        c++;
      }
    return;
  }
  int lengthWidth = std::max(12, digits(state.ncharList.back()) + 4);
  widths = lengthWidth + tallyWidth;
  printHooks.print("%*s\n", widths + 29, "Mean over replicates");
  printHooks.print("%*s%s\n", widths + 6, "", std::string(26, '-').c_str());
  printHooks.print("%*s%*s%16s%16s\n", lengthWidth, "Number of", tallyWidth, "Tally", "Correct", "Proportion");
  printHooks.print("%*s%*s%16s%16s\n", lengthWidth, "characters", tallyWidth, "ID", "trees", "correct nodes");
  printHooks.print("%s\n", std::string(static_cast<size_t>(widths + 32), '-').c_str());
  for (size_t c = 0; c < state.ncharList.size() && c < state.tallyTable.size(); c++)
    for (size_t t = 0; t < state.tallyNames.size(); t++) {
      const TallyRecord &r = state.tallyTable[c][t];
      double reps = state.nreps > 0 ? state.nreps : 1;
      if (t == 0)
        printHooks.print("%*u", lengthWidth, state.ncharList[c]);
      else
        printHooks.print("%*s", lengthWidth, "");
      printHooks.print("%*s%16.4f%16.4f\n", tallyWidth, state.tallyNames[t].substr(0, 31).c_str(), r.correct / reps,
                       r.proportion / reps);
    }
}

} // namespace

int finishSimulationResults(SimulationState &state, bool printTable) {
  if (printTable && !state.tallyNames.empty() && !state.tallyTable.empty()) printAccuracyTable(state);
  ResultsFile &r = state.results;
  if (!r.writer) return 0;
  if (r.failed) {
    discardSimulationResults(state);
    return 1;
  }
  // Closed and put in place first: the line saying the results were written comes only when
  // they were.
  const std::string display = outputFileWriterName(r.writer, 255);
  OutputFileWriter *previous = getCurrentOutputWriter();
  int result = closeOutputFileWriter(r.writer) != 0 ? 1 : 0;
  r.writer = nullptr;
  setCurrentOutputWriter(previous);
  if (result == 0) printHooks.print("\nSimulation results written to file: %s\n", display.c_str());
  return result;
}

int endSimulationResultsAfterFailure(SimulationState &state) {
  ResultsFile &r = state.results;
  // The replicates finished before the failure are kept: a long simulation stopped late loses
  // only its last replicate. With none whole the file is left as it was.
  if (r.writer && !r.failed && r.wholeLines > 0) return finishSimulationResults(state, false);
  discardSimulationResults(state);
  return 0;
}

void discardSimulationResults(SimulationState &state) {
  ResultsFile &r = state.results;
  if (!r.writer) return;
  const std::string display = outputFileWriterName(r.writer, 255);
  OutputFileWriter *previous = getCurrentOutputWriter();
  discardOutputFileWriter(r.writer);
  r.writer = nullptr;
  setCurrentOutputWriter(previous);
  printHooks.print("\nNo simulation results written to file: %s\n", display.c_str());
}

// ---- the tally command ----

int tallyCommand() {
  const char *name = getCommandNameForHandler(tallyCommand);
  if (!name) name = "tally";
  if (requireSimulationBlock(name)) return skipCommandAfterError();
  SimulationState &state = *getSimulationState();
  if (!state.loopStarted || state.tallyIndex >= state.tallySums.size()) {
    // A tally the loop's scan did not see (an abbreviated name) has no columns to add to.
    printHooks.error(0, "The '%s' command must be written in full inside the simulation loop.", name);
    return skipCommandAfterError();
  }
  DataSet *ds = getActiveDataSet();
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  uint32_t count = buffer ? getBufferTreeCount(buffer) : 0;
  // Species trees (of a species map over several individuals per species) have a tip per species.
  const StringList *speciesNames = buffer && buffer->speciesTrees ? getBufferTaxonNames(buffer) : nullptr;
  uint32_t tips = speciesNames ? getStringListCount(speciesNames) : getBufferTaxonCount(buffer);
  if (state.coalescent && count > 0 && tips != state.speciesTaxa) {
    printHooks.error(0, "The number of tips in the inferred tree differs from the number of tips in the true tree(s).\tIf "
                        "you are simulating under the multispecies coalescent with multiple individuals sampled per "
                        "species, then the Tally command can be used only for methods that explicitly infer a species "
                        "tree (e.g., SVDQuartets with a partition that assigns individuals to species).");
    return skipCommandAfterError();
  }
  int64_t ticks = state.results.times ? cpuTicks() - state.timerStamp : 0;
  char token[256];
  int rc = readToken(token, sizeof token, nullptr, ";", nullptr, false);
  if (rc < 0) return 1;
  bool atSemicolon = rc == kTokenPlain && isSemicolonToken(token);

  bool wantKf = state.results.kfDistance;
  bool criterionLengths = currentCriterion() != 0;
  int treeSource = getTreeSource() & 63;
  bool distanceTrees = treeSource == kSourceNeighborJoining || treeSource == kSourceUpgma;
  // Trees of neighbour-joining or UPGMA are scored with the lengths the method gave them.
  const Tree *methodTree = distanceTrees && count == 1 ? getDistanceMethodTree() : nullptr;
  // Trees of a data set with deleted taxa number its active taxa: their tips are given the
  // taxa's own numbers, and the true tree is pruned to them (for the groups and the
  // branch-score distance).
  const bool activeNumbering = !speciesNames && ds && buffer && hasSomeDeletedTaxa(ds) &&
                               getBufferTaxonCount(buffer) == ds->activeTaxonCount;
  bool kfPossible = wantKf && (criterionLengths || methodTree);
  if (wantKf && distanceTrees && !methodTree && !criterionLengths) {
    printHooks.error(0, "Branch lengths (needed for KF distance calculation) are no longer available for %s tree.",
                     treeSource == kSourceNeighborJoining ? "neighbor-joining" : "UPGMA");
    return atSemicolon ? 1 : skipCommandAfterError();
  }

  std::vector<int32_t> speciesOfTip;
  if (speciesNames && count > 0 && state.indPerSpecies > 1) {
    speciesOfTip = trueSpeciesOfTips(speciesNames);
    if (speciesOfTip.empty()) {
      printHooks.error(0, "The species of the inferred tree are not those of the true tree.\tUse the taxon partition "
                          "\"simSpecies\" that assigns the individuals to their species.");
      return atSemicolon ? 1 : skipCommandAfterError();
    }
  }
  size_t entries = state.generated ? 1 : std::max<size_t>(1, state.trueTrees.size());
  uint32_t ntax = speciesNames ? tips : ds ? ds->taxonCount : 0;
  for (size_t e = 0; e < entries; e++, state.tallyIndex++) {
    if (state.tallyIndex >= state.tallySums.size()) break;
    TallyRecord &sum = state.tallySums[state.tallyIndex];
    sum.cpuTicks += ticks;
    if (entries > 1 && loadTrueTree(state, static_cast<uint32_t>(e))) return 1;
    double correct = 0, proportion = 0, kf = 0;
    bool kfDone = false;
    if (count > 0) {
      Tree *tree = newTree(getBufferTaxonCount(buffer), 0, true);
      if (!tree) return 1;
      bool rooted = areTreesRooted(buffer);
      for (uint32_t k = 1; k <= count; k++) {
        if (isInterruptPending()) {
          freeTree(tree, true);
          return 2;
        }
        loadTreeFromBuffer(buffer, k, tree);
        if (kfPossible && !methodTree && criterionLengths) {
          double score = 0;
          int er = evaluateAndRootTree(tree, ds, static_cast<int32_t>(k), false, false, &score);
          if (er == 2) {
            freeTree(tree, true);
            return 2;
          }
        }
        SimTree inferred = simTreeFromTree(kfPossible && methodTree ? methodTree : tree);
        if (activeNumbering)
          for (int32_t &taxon : inferred.taxon)
            if (taxon >= 0 && static_cast<uint32_t>(taxon) < ds->activeTaxonCount)
              taxon = static_cast<int32_t>(getTaxonNumber(ds, static_cast<uint32_t>(taxon)) - 1);
        if (!speciesOfTip.empty())
          for (int32_t &taxon : inferred.taxon)
            if (taxon >= 0 && static_cast<size_t>(taxon) < speciesOfTip.size()) taxon = speciesOfTip[taxon];
        TreeScore s = scoreInferredTree(state.trueTree, inferred, rooted, ntax);
        proportion += s.proportion;
        correct += s.correct;
        if (kfPossible) {
          kf += branchScoreDistanceOf(state.trueTree, inferred);
          kfDone = true;
        }
      }
      freeTree(tree, true);
    }
    double n = count;
    sum.trees += count;
    double meanCorrect = n > 0 ? correct / n : 0.0, meanP = n > 0 ? proportion / n : 0.0;
    sum.correct += meanCorrect;
    sum.proportion += meanP;
    if (kfDone) {
      sum.kf += kf / n;
      sum.kfComputed = true;
    }
    if (state.results.writer && state.results.output == 0) {
      std::string &line = state.results.pendingLine;
      appendf(line, "\t%u\t%f\t%f", count, meanCorrect, meanP);
      if (state.results.kfDistance) {
        if (kfDone)
          appendf(line, "\t%.6g", kf / n);
        else
          line += "\t-";
      }
      if (state.results.times) line += "\t" + formatCpuTicks(ticks);
    }
  }
  if (!atSemicolon && skipToSemicolon()) return 1;
  flushResultsFileIfDue(state, false);
  return 0;
}
