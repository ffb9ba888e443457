// The orthoFilter command: each subset of a character partition (a gene, say) is tested against
// a constraint tree through the UPGMA tree of its distances; a subset whose tree contradicts
// the constraint either keeps its place after the data of the fewest taxa (inferred paralogs)
// are set to missing, or is excluded. Subsets with too few taxa with data are excluded too.
#include <algorithm>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/cell_edits.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/distance_matrix.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "distance/distance_calculation.h"
#include "distance/distance_options.h"
#include "distance/distance_settings_report.h"
#include "distance/distance_types.h"
#include "distance/neighbor_joining.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "search/constraints.h"
#include "search/search_commands.h"
#include "trees/tree_options.h"

namespace {

using TaxonBits = std::vector<bool>;

// The clusters of a UPGMA tree over the taxa it was built for (their active numbers).
struct SubsetTree {
  // Leaf k of the joins is taxa[k]. removeParalogs also tries the taxa in this order.
  std::vector<uint32_t> taxa;
  // One cluster for each join, in join order. Single taxa are not listed, and a tree without joins
  // has none.
  std::vector<TaxonBits> clusters;  // over the active taxa
};

// Nodes are numbered with the leaves first and the joins after them, so a join may refer only to
// leaves and earlier joins. With taxa {0, 2, 5} and joins (0, 1) and (3, 2), node 3 becomes {0, 2}
// and node 4 becomes {0, 2, 5}.
SubsetTree clustersOf(const ClusterTree &t, const std::vector<uint32_t> &taxa, uint32_t ntax) {
  SubsetTree out;
  out.taxa = taxa;
  std::vector<TaxonBits> nodes(taxa.size() + t.joins.size(), TaxonBits(ntax, false));
  for (size_t k = 0; k < taxa.size(); k++) nodes[k][taxa[k]] = true;
  for (size_t s = 0; s < t.joins.size(); s++) {
    TaxonBits &u = nodes[taxa.size() + s];
    for (uint32_t x = 0; x < ntax; x++) u[x] = nodes[t.joins[s].a][x] || nodes[t.joins[s].b][x];
    out.clusters.push_back(u);
  }
  return out;
}

// Whether the tree, restricted to the taxa of keep, holds every group of the constraint
// restricted to them (a backbone's groups over its own taxa only).
bool treeKeepsConstraint(const SubsetTree &tree, const TaxonBits &keep, const ConstraintDefinition &constraint) {
  // keep has one entry for each active taxon, not for each taxon of the tree, so its size gives
  // the length of all the bit vectors here.
  const auto ntax = static_cast<uint32_t>(keep.size());
  TaxonBits domain = keep;
  if (constraint.backbone)
    for (uint32_t x = 0; x < ntax; x++) domain[x] = domain[x] && (constraint.backboneTaxa[x / 64] >> (x % 64) & 1);
  uint32_t domainSize = 0;
  for (bool b : domain) domainSize += b;
  // Pruning taxa from a tree leaves its clusters cut down to the remaining taxa, so removals are
  // tested by intersection and the UPGMA tree is not built again.
  auto restricted = [&](const TaxonBits &bits) {
    TaxonBits r(ntax, false);
    for (uint32_t x = 0; x < ntax; x++) r[x] = bits[x] && domain[x];
    return r;
  };
  // Cutting down can leave empty, single-taxon or repeated clusters. They do no harm, since both
  // sides sought below have at least two taxa.
  std::vector<TaxonBits> clusters;
  for (const TaxonBits &c : tree.clusters) clusters.push_back(restricted(c));
  for (const auto &group : constraint.groups) {
    TaxonBits g(ntax, false), rest(ntax, false);
    uint32_t size = 0;
    for (uint32_t x = 0; x < ntax; x++) {
      g[x] = domain[x] && (group[x / 64] >> (x % 64) & 1);
      rest[x] = domain[x] && !g[x];
      size += g[x];
    }
    // g lies within the domain, so the subtraction cannot wrap. A group of 4 among 5 taxa leaves 1
    // outside and is skipped; with three taxa or fewer in the domain every group is skipped and
    // the tree passes.
    if (size < 2 || domainSize - size < 2) continue;  // no split among these taxa
    // Either side of the split will do, because the position of the UPGMA root is not held against
    // the tree. Among taxa {0, 1, 2, 3}, the group {0, 1} is kept if the tree has the cluster {2,
    // 3} alone.
    if (std::find(clusters.begin(), clusters.end(), g) == clusters.end() &&
        std::find(clusters.begin(), clusters.end(), rest) == clusters.end())
      return false;
  }
  return true;
}

// What stays the same through one run of the command, and the generator, whose state carries over
// from subset to subset: a choice among equals depends on the draws made for earlier subsets.
struct FilterRun {
  DataSet *ds = nullptr;
  const ConstraintDefinition *constraint = nullptr;
  RandomGenerator generator{};
};

// Depth-first search for the fewest taxa whose removal lets the tree keep the constraint: at
// this depth every taxon from first on is tried; the t-th success becomes the choice with
// probability 1/t. removed collects the taxa chosen; returns their number (0 when none works).
uint32_t removeParalogs(FilterRun &run, const SubsetTree &tree, TaxonBits keep, uint32_t depth, size_t first,
                        uint32_t maxDepth, std::vector<uint32_t> &removed) {
  // Counts the taxa that work as the last removal at this depth. Three successes end with an equal
  // chance of 1/3 each: the first, for one, survives the second with 1/2 and the third with 2/3.
  uint32_t successes = 0;
  int64_t choice = -1;
  // Starting from first tries each combination in one order only. The call below passes k itself,
  // not k + 1, which is harmless because keep is already false for that taxon.
  for (size_t k = first; k < tree.taxa.size(); k++) {
    const uint32_t taxon = tree.taxa[k];
    if (!keep[taxon]) continue;
    keep[taxon] = false;
    if (treeKeepsConstraint(tree, keep, *run.constraint)) {
      successes++;
      if (successes == 1 || randomOneInN(&run.generator, successes)) choice = taxon;
    } else if (depth + 1 < maxDepth) {
      std::vector<uint32_t> deeper;
      // The first taxon whose deeper search succeeds ends the loop, so the random choice is made
      // only among the last taxa to remove. If {0, 3}, {0, 5} and {1, 2} all work, the result is
      // one of the first two.
      if (uint32_t found = removeParalogs(run, tree, keep, depth + 1, k, maxDepth, deeper)) {
        removed.push_back(taxon);
        removed.insert(removed.end(), deeper.begin(), deeper.end());
        return found;
      }
    }
    // Put back so that the next taxon is tried in its place and not in addition to it. keep is
    // this call's own copy, so the early return needs no restoring.
    keep[taxon] = true;
  }
  if (choice < 0) return 0;
  removed.push_back(static_cast<uint32_t>(choice));
  // Counts the taxa removed by the callers above as well; each of them adds its own taxon to the
  // list on the way back.
  return depth + 1;
}

// The taxa with enough data among the included characters of the subset.
std::vector<uint32_t> taxaWithData(const DataSet *ds, const std::vector<uint32_t> &characters, double minMissing) {
  // The early return for an empty subset keeps the share below from dividing by zero.
  std::vector<uint32_t> taxa;
  if (characters.empty()) return taxa;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
    uint32_t missing = 0;
    for (uint32_t c : characters) missing += isCellMissing(ds, t, c);
    // minMissing is compared with the share of characters that have data, and the share must
    // exceed it. With 6 of 10 characters missing the share is 0.4, which passes a limit of 0.25; a
    // limit of 0 asks for one character with data.
    if (1.0 - static_cast<double>(missing) / static_cast<double>(characters.size()) > minMissing) taxa.push_back(t);
  }
  return taxa;
}

// The UPGMA tree of the subset's distances between taxa: the characters of the subset are the
// included ones meanwhile, and undefined distances are resolved among these taxa only. A taxon
// without a shared site with an earlier one stays out of the tree. 0, or 1 after a reported
// error.
int subsetUpgmaTree(DataSet *ds, const std::vector<uint32_t> &characters, std::vector<uint32_t> taxa,
                    SubsetTree &out) {
  // The whole status vector is put back right after the distances are computed, before the result
  // is checked, so a failure does not leave the other subsets excluded.
  std::vector<uint32_t> saved = ds->charStatus;
  std::vector<bool> inSubset(ds->charCount, false);
  for (uint32_t c : characters) inSubset[c] = true;
  // The flag is only added, so a character that was excluded already stays excluded.
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!inSubset[c]) ds->charStatus[c] |= kCharExcluded;
  DistanceMatrix m;
  // taxa is this function's own copy and is passed by address: the list can come back shorter. The
  // tests and the tree below use what is left, and the caller reads it from out.taxa.
  const int rc = computeDistanceMatrix(ds, kDistanceCurrent, true, true, m, nullptr, DistancePurpose::General, &taxa);
  ds->charStatus = saved;
  if (rc != 0) return 1;
  ClusterTree clusters;
  // Two taxa or fewer hold no split to test.
  if (taxa.size() > 2) {
    // Negative distances are raised to 0 before the tree is built.
    for (double &v : m.values) v = std::max(0.0, v);
    if (buildUpgmaTree(m, TieBreaking{}, clusters) != 0)
      return printHooks.error(0, "Memory allocation failed while building the UPGMA tree.");
  }
  // With two taxa or fewer no tree was built, so clusters is empty and treeKeepsConstraint finds
  // nothing violated.
  out = clustersOf(clusters, taxa, ds->activeTaxonCount);
  return 0;
}

struct SubsetResult {
  std::string name;
  std::vector<uint32_t> paralogs;  // taxa whose data were set to missing
};

// Tests the subsets one after another, then reports. Cells set to missing are changed at once,
// while the characters to exclude are collected and excluded together after the loop. Returns 0, 1
// after a failure or 2 when interrupted.
int runOrthologyFilter(FilterRun &run, NamedSet *partitionSet) {
  DataSet *ds = run.ds;
  const Partition *partition = getSetPartition(partitionSet);
  printHooks.print("\nOrthology filtering by subsets of partition '%s'\n", partitionSet->name);
  printDashedRule(2147483647, 0);
  changeIndent(4);
  printHooks.print("\nPartition subsets for which UPGMA tree is incompatible with constraint tree '%s' will be "
                   "excluded\n",
                   run.constraint->name.c_str());
  printHooks.print("Distance measure = %s\n", distanceTypeName(kDistanceCurrent));
  // An unsuitable distance only brings a warning; the run goes on with it.
  const int32_t type = resolveDistanceType(kDistanceCurrent);
  if (!isSequenceDistanceType(type) || type == kDistanceAbs || type == kDistanceP)
    printHooks.warning(0, "The active distance type should be a model-based \"Dna\" distance.  You can use the '%s' "
                          "command or the \"Distance Settings\" menu command to choose a more appropriate distance.",
                       "dset");
  // A fixed seed makes the choice among equally good removals repeatable from run to run.
  seedRandomGenerator(&run.generator, seedFromInteger(1), 0);
  int nameWidth = 8;
  for (uint32_t s = 0; s < partition->subsetCount; s++)
    nameWidth = std::max(nameWidth, static_cast<int>(getSubsetName(partition, s).size()) + 2);
  if (distanceOptions.orthoShowPartition) printPartitionDefinition(partitionSet, "character");
  printHooks.print("\n%*s%10s%8s%28s\n", nameWidth, "", "num", "num", "      constr            paralogs    subset");
  printHooks.print("%-*s%10s%8s%28s\n", nameWidth, "subset", "sites", "taxa", "   violated?   <3 taxa   removed  deleted?");
  printDashedRule(2147483647, 0);
  uint32_t *map = makeSubsetIndexMap(partition);
  if (!map) return 1;
  // Only characters included at the start are listed. A map value of subsetCount or more belongs
  // to no subset, and such a character is neither tested nor excluded here.
  std::vector<std::vector<uint32_t>> members(partition->subsetCount);
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (map[c] < partition->subsetCount && !(ds->charStatus[c] & (kCharExcluded | kCharEliminated)))
      members[map[c]].push_back(c);
  freeSubsetIndexMap(map);
  ProgressMeter *meter = newProgress(partition->subsetCount, 0, "Doing orthology filtering");
  Set *toExclude = newSet(ds->charCount);
  // Taken before the loop, so it holds the exclusions as they were before this run.
  Set *previous = makeExcludedCharSet(ds);
  if (!toExclude || !previous) {
    freeSet(toExclude);
    freeSet(previous);
    freeProgress(meter);
    return 1;
  }
  uint32_t notAnalysed = 0, incompatible = 0, kept = 0, tooFew = 0;
  std::vector<SubsetResult> edited;
  int rc = 0;
  for (uint32_t s = 0; s < partition->subsetCount && rc == 0; s++) {
    const std::vector<uint32_t> &characters = members[s];
    if (characters.empty()) {
      notAnalysed++;
      continue;
    }
    // Without the UPGMA test a subset gets no row, and nothing in it is edited or excluded.
    if (!distanceOptions.orthoUpgma) continue;
    const std::string name = getSubsetName(partition, s);
    const std::vector<uint32_t> taxa = taxaWithData(ds, characters, distanceOptions.orthoMinMissing);
    printHooks.print("%-*s%10u%8u", nameWidth, name.c_str(), static_cast<uint32_t>(characters.size()),
                     static_cast<uint32_t>(taxa.size()));
    bool violated = false, few = false, remove = false;
    uint32_t removedCount = 0;
    if (taxa.size() > 2) {
      SubsetTree tree;
      if (subsetUpgmaTree(ds, characters, taxa, tree) != 0) {
        rc = 1;
        printHooks.print("\n");
        break;
      }
      TaxonBits keep(ds->activeTaxonCount, false);
      // Taken from the tree and not from taxa: a taxon that was left out of the tree is in no
      // cluster, and counting it would make groups that contain it look broken.
      for (uint32_t t : tree.taxa) keep[t] = true;
      if (!treeKeepsConstraint(tree, keep, *run.constraint)) {
        violated = true;
        incompatible++;
        std::vector<uint32_t> removed;
        // Tries all single taxa, then pairs, and so on up to the limit, so the fewest taxa lose
        // their data. With a limit of 0 nothing is tried and the subset is excluded.
        for (int32_t depth = 1; depth <= distanceOptions.orthoMaxParaRem && removedCount == 0; depth++) {
          removed.clear();
          removedCount = removeParalogs(run, tree, keep, 0, 0, static_cast<uint32_t>(depth), removed);
        }
        if (removedCount > 0) {
          kept++;
          // Every included character of the subset is set to missing for each removed taxon; the
          // taxon's data in other subsets stay. Edits address taxa by their number in the full
          // matrix, hence the translation from active numbers.
          std::vector<CellEdit> edits;
          for (uint32_t t : removed)
            for (uint32_t c : characters)
              edits.push_back({ds->taxa ? ds->taxa->activeToTaxon[t] : t, c, static_cast<uint8_t>(ds->symbolCount)});
          if (editCells(ds, edits) != 0) {
            rc = 1;
            printHooks.print("\n");
            break;
          }
          edited.push_back({name, removed});
        } else {
          // No removal within the limit restores the constraint, so the whole subset goes.
          remove = true;
        }
      }
    } else {
      // Fewer than three taxa with data: excluded without building a tree, and not counted as
      // incompatible.
      few = true;
      tooFew++;
      remove = true;
    }
    if (remove)
      for (uint32_t c : characters) addSetMember(toExclude, c);
    const std::string removedText = removedCount ? std::to_string(removedCount) : "";
    printHooks.print("%12s%10s%10s%10s\n", violated ? "Y" : "", few ? "Y" : "", removedText.c_str(), remove ? "Y" : "");
    // Checked once the subset is finished and its row printed. An interrupt ends only the loop:
    // the report and the exclusions collected so far still follow, and edits already made stay.
    if (advanceProgress(meter) == 2 || isInterruptPending()) rc = 2;
  }
  freeProgress(meter);
  changeIndent(-4);
  // The data set to missing, subset by subset.
  if (!edited.empty()) {
    printHooks.print("\nData of inferred paralogs set to missing:\n");
    for (const SubsetResult &r : edited) {
      printHooks.print("    %s:", r.name.c_str());
      for (uint32_t t : r.paralogs) printHooks.print(" %s", getTaxonName(ds, t));
      printHooks.print("\n");
    }
  }
  printHooks.print("\nResults of orthology filtering\n\n");
  changeIndent(4);
  printHooks.print("Partition '%s' has %u subsets\n", partitionSet->name, partition->subsetCount);
  if (notAnalysed) printHooks.print("%u subset(s) not analyzed due to prior character exclusion\n", notAnalysed);
  if (incompatible) {
    printHooks.print("%u partition subset(s) incompatible with constraints:\n", incompatible);
    if (kept)
      printHooks.print("    %u partition subset(s) kept after setting data for inferred paralogs to \"missing\"\n", kept);
  } else {
    printHooks.print("\nAll partition subsets were compatible with constraints\n");
  }
  // Subsets with too few taxa are excluded whether or not others broke the constraint.
  if (tooFew) printHooks.print("%u partition subset(s) excluded due to having too few non-missing taxa\n", tooFew);
  if (setSize(toExclude) > 0) {
    printHooks.print("%u total character(s) excluded\n", setSize(toExclude));
    // The indent is taken back for the exclusion report and set again for the line after it.
    // changeIndent is relative, so the two calls must stay paired.
    changeIndent(-4);
    excludeCharsAndReport(toExclude, previous, ds, true);
    changeIndent(4);
  }
  // Counted anew from the status flags after the exclusions. Characters that belong to no subset
  // count too.
  uint32_t included = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) included += !(ds->charStatus[c] & (kCharExcluded | kCharEliminated));
  printHooks.print("%u sites remain included\n", included);
  changeIndent(-4);
  freeSet(toExclude);
  freeSet(previous);
  return rc;
}

} // namespace

int orthoFilterCommand() {
  DataSet *ds = getActiveDataSet();
  if (requireIncludedCharacters(ds) != 0) return 1;
  if (requireMinTaxa(3, "Orthology filtering", nullptr) != 0) return 1;
  // Cleared before parsing as well, so that a partition found afterwards was named in this
  // command.
  setCharPartitionOption(nullptr);
  const int parsed = parseCommandOptions(kOrthoFilterOptions, nullptr, nullptr);
  NamedSet *partitionSet = getCharPartitionOption();
  setCharPartitionOption(nullptr);  // a partition is chosen for one run only
  // 0 means the options could not be parsed; a negative result ends the command without a run and
  // without an error.
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;
  const char *constraintName = getActiveConstraintName();
  if (!constraintName || !*constraintName)
    return printHooks.error(0, "No constraint-tree name has been specified.\tUse the 'constraints' option to request "
                               "use of a previously defined constraint.");
  if (!partitionSet)
    return printHooks.error(0, "No character-partition has been specified.\tUse the '%s' option to request use of a "
                               "previously defined \"charpartion\".",
                            "partition");
  if (!ds->dataFlagsValid && initDataFlags(ds) != 0) return 1;
  // Setting a taxon's data to missing edits single cells. With a limit of 0 no cell is edited, so
  // compact storage is accepted.
  if (distanceOptions.orthoMaxParaRem > 0 && ds->compactStorage)
    return printHooks.error(0, "Removal of inferred paralogs (maxParaRem > 0) is not allowed when using compact data "
                               "storage.\tDo \"set datastorage=full;\" from a VOKR block or the command line before "
                               "reading in the data.");
  FilterRun run;
  run.ds = ds;
  run.constraint = getEnforcedConstraint();
  if (!run.constraint) return 1;
  if (run.constraint->kind == kConstraintConvexity)
    return printHooks.error(0, "Convexity constraints cannot be used for orthology filtering.");
  // The groups are bit sets indexed by active taxon number, so they can be read only against the
  // same number of taxa.
  if (run.constraint->ntax != ds->activeTaxonCount)
    return printHooks.error(0, "Constraint \"%s\" was defined for other taxa; define it again.", run.constraint->name.c_str());
  // A constraint that every tree keeps filters nothing.
  bool informative = false;
  for (const auto &group : run.constraint->groups) {
    uint32_t size = 0;
    for (uint64_t w : group) size += static_cast<uint32_t>(__builtin_popcountll(w));
    // A group tells trees apart only with at least two taxa inside and two outside: among 10
    // active taxa, sizes 2 to 8. One such group is enough. Adding 2 to size avoids an unsigned
    // subtraction that could wrap.
    informative |= size >= 2 && size + 2 <= ds->activeTaxonCount;
  }
  if (!informative)
    return printHooks.error(715, "Constraint tree '%s' is uninformative (compatible with all possible trees).\tThis "
                                 "sometimes happens because you failed to include an outer set of parentheses in the "
                                 "definition of a \"monophyly\" constraint that does not list all of the (nondeleted) "
                                 "taxa in the data matrix.",
                            run.constraint->name.c_str());
  changeInterruptScope(1);
  // The result is held until the interrupt scope is set back, so the scope is restored after an
  // error or an interrupt too.
  const int rc = runOrthologyFilter(run, partitionSet);
  changeInterruptScope(0);
  return rc;
}
