// The dConSeq command: every taxon's difference from the consensus sequence of all taxa, in
// total and per subset of a character partition. The consensus of a character is the set of
// states most taxa allow (the state set a parsimony reconstruction gives the hub of the star
// tree with every character unordered); a taxon differs where its cell allows none of them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/console_writer.h"
#include "core/memory.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "distance/distance_commands.h"
#include "distance/distance_options.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"

namespace {

// Per active taxon and included character, 1 where the cell allows no consensus state.
std::vector<uint8_t> consensusDifferences(const DataSet *ds, const std::vector<uint32_t> &characters) {
  const uint32_t n = ds->activeTaxonCount, k = std::min<uint32_t>(ds->symbolCount, 64);
  const uint64_t all = k >= 64 ? ~0ull : (1ull << k) - 1;
  std::vector<uint8_t> differs(size_t(n) * characters.size(), 0);
  std::vector<uint64_t> masks(n);
  std::vector<uint32_t> votes(k);
  for (size_t x = 0; x < characters.size(); x++) {
    std::fill(votes.begin(), votes.end(), 0);
    for (uint32_t t = 0; t < n; t++) {
      const uint64_t m = getCodeStateMask(ds, getCellCode(ds, t, characters[x])) & all;
      masks[t] = m ? m : all;
      for (uint64_t b = masks[t]; b; b &= b - 1) votes[static_cast<uint32_t>(__builtin_ctzll(b))]++;
    }
    const uint32_t most = *std::max_element(votes.begin(), votes.end());
    uint64_t consensus = 0;
    for (uint32_t s = 0; s < k; s++)
      if (votes[s] == most) consensus |= 1ull << s;
    for (uint32_t t = 0; t < n; t++) differs[size_t(t) * characters.size() + x] = (masks[t] & consensus) == 0;
  }
  return differs;
}

// The output file, put in place only by a run that ends well: on an early return (no memory,
// an interrupt) the file named stays as it was.
struct ConSeqFile {
  OutputFileWriter *writer = nullptr;
  // With rc 0 puts the file in place (1 after a reported failure); otherwise drops it.
  int finish(int rc) { return closeOrDiscardOutputFileWriter(std::exchange(writer, nullptr), rc); }
  ~ConSeqFile() { finish(1); }
  void write(const char *subset, const char *taxon, long difference) {
    if (!writer) return;
    OutputFileWriter *previous = setCurrentOutputWriter(writer);
    writeOutputFileFormatted("%s\t%s\t%ld\n", subset, taxon, difference);
    setCurrentOutputWriter(previous);
  }
};

} // namespace

int dConSeqCommand() {
  DataSet *ds = getActiveDataSet();
  if (requireIncludedCharacters(ds) != 0) return 1;
  setCharPartitionOption(nullptr);
  if (!distanceOptions.conSeqOutFile && !(distanceOptions.conSeqOutFile = newPathBuffer())) return 1;
  distanceOptions.conSeqOutFile[0] = '\0';
  interpOptions.replace = interpOptions.append = 0;
  const int parsed = parseCommandOptions(kDConSeqOptions, nullptr, nullptr);
  NamedSet *partitionSet = getCharPartitionOption();
  setCharPartitionOption(nullptr);  // a partition is chosen for one run only
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  ConSeqFile file;
  const std::string outName = distanceOptions.conSeqOutFile;
  if (!outName.empty() && !(file.writer = openOutputFileWriter(outName.c_str(), interpOptions.replace, interpOptions.append)))
    return 1;
  if (!ds->dataFlagsValid && initDataFlags(ds) != 0) return 1;
  const Partition *partition = partitionSet ? getSetPartition(partitionSet) : nullptr;
  std::vector<uint32_t> subsets;
  if (partition) {
    uint32_t count = 0;
    uint32_t *list = listSubsetsWithIncludedChars(partition, ds, &count);
    if (!list) return 1;
    subsets.assign(list, list + count);
    freeMemory(list);
  }
  std::vector<uint32_t> characters;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!(ds->charStatus[c] & (kCharExcluded | kCharEliminated))) characters.push_back(c);

  printHooks.print("\nDistances from each taxon to the consensus sequence");
  if (partition) printHooks.print(" by subsets of partition \"%s\"", partitionSet->name);
  printHooks.print("\n");
  printDashedRule(2147483647, 0);
  TimeStamp start;
  stampTimer(&start);
  if (partition && distanceOptions.conSeqShowSubsets) printPartitionDefinition(partitionSet, "character");
  const std::vector<uint8_t> differs = consensusDifferences(ds, characters);
  const uint32_t n = ds->activeTaxonCount;
  // Per taxon, the total and per subset the sums; each character's change counts by its weight,
  // truncated to an integer.
  std::vector<uint32_t> subsetOf(ds->charCount, ~0u);
  if (partition) {
    uint32_t *map = makeSubsetIndexMap(partition);
    if (!map) return 1;
    for (uint32_t c = 0; c < ds->charCount; c++) subsetOf[c] = map[c];
    freeSubsetIndexMap(map);
  }
  const size_t subsetCount = partition ? partition->subsetCount : 0;
  std::vector<long> total(n, 0), bySubset(size_t(n) * std::max<size_t>(subsetCount, 1), 0);
  for (uint32_t t = 0; t < n; t++)
    for (size_t x = 0; x < characters.size(); x++) {
      if (!differs[size_t(t) * characters.size() + x]) continue;
      const uint32_t c = characters[x];
      const long change = static_cast<long>(c < ds->weights.size() ? ds->weights[c].weight : 1.0);
      total[t] += change;
      if (subsetOf[c] < subsetCount) bySubset[size_t(t) * subsetCount + subsetOf[c]] += change;
    }
  if (isInterruptPending()) return 2;
  int labelWidth = 0;
  for (uint32_t t = 0; t < n; t++) labelWidth = std::max(labelWidth, static_cast<int>(std::strlen(getTaxonName(ds, t))));
  labelWidth++;
  int subsetWidth = 6;
  if (partition)
    for (uint32_t s : subsets) subsetWidth = std::max(subsetWidth, static_cast<int>(getSubsetName(partition, s).size()) + 2);
  changeIndent(4);
  if (partition) printHooks.print("%-*s    ", subsetWidth, "Subset");
  printHooks.print("%-*s%11s\n", labelWidth, "Taxon", "Distance");
  printDashedRule(2147483647, 0);
  if (file.writer) {
    OutputFileWriter *previous = setCurrentOutputWriter(file.writer);
    writeOutputFileText("subset\ttaxon\tdiff\n");
    setCurrentOutputWriter(previous);
  }
  auto printBlock = [&](const std::string &subsetName, auto valueOf) {
    for (uint32_t t = 0; t < n; t++) {
      if (partition) printHooks.print("%-*s    ", subsetWidth, t == 0 ? subsetName.c_str() : "");
      printHooks.print("%-*s%*ld\n", labelWidth, getTaxonName(ds, t), 11, valueOf(t));
      file.write(subsetName.c_str(), getTaxonName(ds, t), valueOf(t));
    }
  };
  if (partition) {
    for (uint32_t s : subsets)
      printBlock(getSubsetName(partition, s), [&](uint32_t t) { return bySubset[size_t(t) * subsetCount + s]; });
    printBlock("TOTAL", [&](uint32_t t) { return total[t]; });
  } else {
    printBlock("", [&](uint32_t t) { return total[t]; });
  }
  changeIndent(-4);
  if (file.writer) {
    if (file.finish(0) != 0) return 1;
    printHooks.print("\nOutput written to file \"%s\"\n", outName.c_str());
  }
  TimeStamp end;
  stampTimer(&end);
  printTimeUsed(&start, &end, 0, "", nullptr);
  return 0;
}
