// Data simulation of a replicate: the blocks of sites and site models, one column at a time
// down the current true or gene tree, the redraws that discrete and SNP modes ask for (capped,
// so that a set-up that cannot meet them fails instead of running for ever), and the matrix
// installed as the replicate's characters.
#include "species/simulation_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/data_events.h"
#include "data/data_helpers.h"
#include "data/services.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/labels.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/option_registry.h"
#include "core/partitioned_list.h"
#include "core/string_utils.h"
#include "species/sim_columns.h"
#include "species/species_map.h"
#include "species/simulation_true_trees.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

namespace {

// Redraws of one site before the acceptance rules are taken to be out of reach.
constexpr uint32_t kMaxRedraws = 100000;
// Expected events per column beyond which a tree is refused: far past saturation for any
// sensible tree, and still a bounded run time for those below it.
constexpr double kMostColumnEvents = 1e6;

// Symmetric difference of two sorted group lists.
uint32_t symmetricDifference(const std::vector<std::vector<uint32_t>> &a, const std::vector<std::vector<uint32_t>> &b) {
  // Counts the groups of a that also occur in b by binary search, so b must be sorted, and each
  // group must list its members in the same order in both.
  uint32_t shared = 0;
  for (const auto &g : a)
    if (std::binary_search(b.begin(), b.end(), g)) shared++;
  // Every shared group is counted once in each size, so it is taken off twice: lists of 3 and 3
  // with 2 shared differ by 6 - 4 = 2.
  return static_cast<uint32_t>(a.size() + b.size()) - 2 * shared;
}

// Scores one gene tree against the species tree by comparing its clusters and splits with those
// startLoop stored in the state. The results go into the replicate's own totals, which
// simulateReplicateData adds to the run's totals once the replicate has succeeded.
void addDiscordance(SimulationState &state, const SimTree &gene) {
  uint32_t n = state.speciesTaxa;
  state.replicateGeneTrees += 1;
  // The gene tree is counted even when it is not scored. With several individuals per species its
  // tips are no longer the species, so its groups could not match the stored ones.
  if (state.indPerSpecies != 1) return;
  uint32_t rooted = symmetricDifference(rootedClusters(gene), state.speciesClusters);
  uint32_t unrooted = symmetricDifference(unrootedSplits(gene, n, 0), state.speciesSplits);
  if (rooted) {
    // Two rooted binary trees of n tips have n - 2 proper clusters each, so 2n - 4 is the largest
    // difference: with 5 species, a difference of 2 adds 2/6. The test on n keeps the divisor
    // above zero.
    state.replicateRfRooted += n > 2 ? rooted / (2.0 * n - 4) : 0.0;
    state.replicateMismatchRooted += 1;
  }
  if (unrooted) {
    // Unrooted binary trees have n - 3 inner splits each, which gives the divisor 2n - 6 and needs
    // more than 3 species.
    state.replicateRfUnrooted += n > 3 ? unrooted / (2.0 * n - 6) : 0.0;
    state.replicateMismatchUnrooted += 1;
  }
}

// A partition of subsetCount runs of runLength consecutive elements, installed under name.
int installRunPartition(const char *name, uint32_t kind, uint32_t subsetCount, uint32_t runLength,
                        const std::vector<std::string> &names) {
  // This function owns the set until it is handed to the install call below, so each earlier
  // failure has to free it.
  NamedSet *set = newNamedPartitionSet(name, kind, subsetCount);
  Partition *p = set ? getSetPartition(set) : nullptr;
  if (!p) {
    if (set) freeNamedSet(set, kind);
    return 1;
  }
  for (uint32_t s = 0; s < subsetCount; s++) {
    // Subset s takes elements s * runLength up to the next run; with runs of 3, subset 2 holds 6,
    // 7 and 8. The test on elementCount stops a run at the end of the partition.
    for (uint32_t e = s * runLength; e < (s + 1) * runLength && e < p->elementCount; e++) addToPtnList(p->subsets, s, e);
    p->subsetNames[s] = duplicateText(names[s].c_str());
    if (!p->subsetNames[s]) {
      freeNamedSet(set, kind);
      return 1;
    }
  }
  // The lists are frozen only after the last element has been added.
  freezePtnList(p->subsets, subsetCount);
  if (kind == kCharPartitionKind)
    installCharPartition(set, false);
  else
    installTaxPartition(set, false);
  return 0;
}

} // namespace

int registerSimLociPartition(const SimulationState &state) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < state.nloci; i++) names.push_back("locus" + std::to_string(i + 1));
  return installRunPartition("simloci", kCharPartitionKind, state.nloci, state.sitesPerLocus, names);
}

int registerSimSpeciesPartition(const SimulationState &state) {
  DataSet *ds = getActiveDataSet();
  std::vector<std::string> names;
  for (uint32_t g = 0; g < state.speciesTaxa; g++) {
    // The individuals of a species are consecutive taxa, so taxon g * indPerSpecies is the first
    // of species g and stands for it here.
    std::string name = ds->taxa->taxonNames[g * state.indPerSpecies];
    // Cuts at the last dot, so "a.b.2" gives "a.b"; a name without a dot is used whole.
    size_t dot = name.rfind('.');
    names.push_back(dot == std::string::npos ? name : name.substr(0, dot));
  }
  return installRunPartition("simSpecies", kTaxPartitionKind, state.speciesTaxa, state.indPerSpecies, names);
}

std::vector<uint32_t> computeBlockStarts(const SimulationState &state, uint32_t nchar) {
  std::vector<uint32_t> starts;
  // A generated true tree serves every site, loci included.
  if (state.generated) {
    starts.push_back(0);
  } else if (state.multilocus) {
    // Three loci of 100 sites start at 0, 100 and 200, and the closing entry added at the end is
    // 300.
    for (uint32_t i = 0; i < state.nloci; i++) starts.push_back(i * state.sitesPerLocus);
  } else if (state.trueTreesInUse <= 1) {
    starts.push_back(0);
  } else {
    // Each tree gets its share of nchar rounded to the nearest site: 10 sites with weights 0.25
    // and 0.75 start at 0 and 3. Shares that round to nothing leave two equal starts, which
    // simulateReplicateData skips over.
    uint32_t site = 0;
    for (uint32_t i = 0; i < state.trueTreesInUse && i < state.trueTrees.size(); i++) {
      // Rounding up can use the sites before the trees run out; the remaining trees then get no
      // block.
      if (site >= nchar) break;
      starts.push_back(site);
      site += static_cast<uint32_t>(std::floor(nchar * state.trueTrees[i].weight + 0.5));
    }
  }
  // The closing entry makes starts[i + 1] the end of block i for the last block too, which
  // therefore absorbs whatever rounding left over or overshot.
  starts.push_back(nchar);
  return starts;
}

std::vector<uint32_t> computeSiteModelTable(const std::vector<double> &weights, uint32_t nchar) {
  std::vector<uint32_t> table(nchar, 0);
  // Shares of the largest weight, so that weights near the top of a double still sum.
  double largest = 0;
  for (double w : weights) largest = std::max(largest, w);
  double total = 0;
  for (double w : weights) total += largest > 0 ? w / largest : 0.0;
  uint32_t site = 0;
  for (size_t j = 0; j < weights.size() && site < nchar; j++) {
    // Sites are rounded per model: 10 sites with weights 1, 1 and 1 give 3 each. When all weights
    // are zero the total is 0 and no division takes place.
    uint32_t count =
        total > 0 ? static_cast<uint32_t>(std::floor(nchar * (weights[j] / largest) / total + 0.5)) : 0;
    for (uint32_t k = 0; k < count && site < nchar; k++) table[site++] = static_cast<uint32_t>(j);
  }
  // Sites that rounding left over go to the last model, which in the example of three equal
  // weights ends up with 4.
  for (; site < nchar; site++) table[site] = weights.empty() ? 0 : static_cast<uint32_t>(weights.size() - 1);
  return table;
}

int installSimulatedMatrix(DataSet *ds, bool dna, uint32_t nchar, const std::vector<uint8_t> &cells) {
  // The old characters go before any field changes. From here a failure leaves the data set
  // without a matrix, and startReplicate then clears its character flag and count.
  releaseDataSetCharacters(ds);
  freeMatrixStorage(ds, false);
  // Only the taxa survive; the flags that described the old characters are dropped before the new
  // ones are set.
  ds->dataFlags &= kDataTaxa;
  ds->dataType = dna ? kDataTypeDna : kDataTypeStandard;
  if (dna) ds->dataFlags |= kDataNucleotide | kDataDna;
  // The whole array is cleared first, so that a longer symbol list from earlier data leaves
  // nothing behind the short new one.
  std::memset(ds->symbols, 0, sizeof ds->symbols);
  std::strcpy(ds->symbols, dna ? "ACGT" : "01");
  ds->userSymbols[0] = 0;
  ds->equateList.clear();
  ds->equateSymbols.clear();
  ds->missingSymbol = '?';
  ds->gapSymbol = '-';
  ds->matchSymbol = 0;
  ds->missingSymbolOtherCase = 0;
  ds->interleaved = ds->transposed = ds->respectCase = 0;
  ds->compactStorage = 0;
  // The dimensions must be in place before allocateMatrixStorage, which is given nothing but the
  // data set to size the storage from.
  ds->charCount = nchar;
  ds->blockTaxonCount = ds->taxonCount;
  ds->eliminatedCount = 0;
  ds->polymorphicCellsPresent = 0;
  if (allocateMatrixStorage(ds, nullptr, true)) return 1;
  uint32_t nucleotide = dna ? static_cast<uint32_t>(kCharNucleotide) : 0u;
  for (uint32_t c = 0; c < nchar; c++) {
    ds->charStatus[c] = kCharUnordered | nucleotide;
    ds->weights[c] = CharacterWeight{1.0f, 0};
  }
  for (uint32_t row = 0; row < ds->taxonCount; row++)
    for (uint32_t c = 0; c < nchar; c++) setCellCode(ds, row, c, cells[static_cast<size_t>(row) * nchar + c]);
  // The set of eliminated characters is made anew because its size follows the new number of
  // sites, and it starts empty.
  ds->eliminatedChars = freeSet(ds->eliminatedChars);
  ds->eliminatedChars = newSet(nchar);
  rebuildExcludedSet(ds);
  ds->blockCount = 1;
  markMatrixRead(ds, true, false);
  markDataChanged(ds);
  // Announced last, so that listeners find the cells, weights and sets already complete.
  dataEvents().charactersInstalled.announce(ds);
  return 0;
}

int reportTrueTreeTooLong() {
  return printHooks.error(0, "The branch lengths of the true tree are too long for simulation (more than %g "
                             "expected changes per site).\tCheck the lengths of the true tree and how they are "
                             "scaled (the 'scaleBrlens', 'units', 'Ne' and 'mu' options of the '%s' command, "
                             "and local rates).",
                          kMostColumnEvents, "trueTree");
}

bool hasFiniteTreeLength(const SimTree &tree, double scale) {
  // The root has no branch above it and is left out. One infinite or undefined length is enough to
  // make the sum fail the test.
  double length = 0;
  for (uint32_t node : tree.preorder)
    if (tree.parent[node] >= 0) length += tree.length[node];
  // Both values are tested because a finite sum can still overflow once scaled: 1e300 times 1e10
  // is beyond a double.
  return std::isfinite(length) && std::isfinite(length * scale);
}

// Plans which tree and which model each site uses, draws the sites from left to right into a
// private array, and installs that array at the end. An interrupt or a failed draw therefore
// returns before the old matrix has been touched.
int simulateReplicateData(SimulationState &state) {
  DataSet *ds = getActiveDataSet();
  if (!ds) return 1;
  TimeStamp start;
  stampTimer(&start);
  bool twoState = state.kind == kSimTwoState;
  uint32_t ntax = ds->taxonCount;
  uint32_t nchar = state.nchar;
  // The cells are drawn into one copy and then installed as the matrix.
  if (checkMatrixSize(ntax, nchar, 2, "Simulate fewer sites (the 'nchar', 'nloci' or 'nsitesPerLocus' option of the "
                                      "'simData' command)."))
    return 1;
  // Stored row by row, one row per taxon. The product is formed as size_t because taxa times sites
  // can pass 32 bits.
  std::vector<uint8_t> cells(static_cast<size_t>(ntax) * nchar, 0);
  std::vector<uint8_t> column(ntax, 0);

  std::vector<uint32_t> starts = computeBlockStarts(state, nchar);
  std::vector<double> weights;
  for (const SiteModelEntry &e : state.siteModels) weights.push_back(e.weight);
  std::vector<uint32_t> modelOfSite = computeSiteModelTable(weights, nchar);
  std::vector<const SimModel *> models;
  for (const SiteModelEntry &e : state.siteModels) {
    // Discrete mode puts its single model in every place, so the indices in modelOfSite stay valid
    // whichever mode is on.
    const SimModel *m = state.discreteMode ? &state.discreteModel : simModelFor(state, e.model);
    if (!m) return 1;
    models.push_back(m);
  }
  if (models.empty()) return printHooks.error(0, "No model is available for the simulation.");

  // The species tree is the first true tree, whatever a tally of several true trees loaded
  // since (the replicate's gene trees would grow in the last one it scored against).
  if ((state.discreteMode || state.coalescent) && loadTrueTree(state, 0)) return 1;
  if (state.discreteMode) {
    // Tuning works on state.trueTree, so it has to follow the load above.
    if (int rc = tuneTwoStateRate(state.discreteModel, state.trueTree, 1.0)) return rc;
  } else if (state.coalescent) {
    // Printed before the first gene tree is drawn, so that the text shows the state from which the
    // whole set of trees follows. The last entry of starts is no block, hence the 1 taken off.
    printHooks.print("Simulating %d gene tree(s) with starting seed = %s\n", static_cast<int>(starts.size() - 1),
                     generatorStateText(&state.treeGenerator).c_str());
  }

  TreeBuffer *memory = getTreeBuffer(nullptr);
  if (memory) emptyTreeBuffer(memory);
  resetTrees(0, 0);
  clearSettingsSummary();
  // The trees in memory become the replicate's true trees, not those of the last analysis.
  setTreeSource(kSourceUserDefined);

  bool minima = state.discreteMode;
  bool binarySnp = state.snpMode == kSnpBinary, anySnp = state.snpMode != kSnpNo;
  ColumnSampler sampler;
  GeneTree gene;
  const SimTree *tree = nullptr;
  // The model the sampler is currently set up for; null forces a new binding at the next site.
  const SimModel *bound = nullptr;
  const std::vector<std::vector<BranchSegment>> *segments = nullptr;
  double rateSum = 0, changeSum = 0;
  state.discardChanges = state.discardZeros = state.discardOnes = 0;
  size_t block = 0;

  for (uint32_t site = 0; site < nchar; site++) {
    // Polled every 4096 sites to keep the check cheap; the redraw loop below polls at each
    // rejected column as well.
    if (site % 4096 == 0 && site > 0 && isInterruptPending()) return 2;
    // block is the index of the next block to begin. After the last one it points at the closing
    // entry, nchar, which no site reaches.
    if (site == starts[block]) {
      // A true tree whose weight gives it no sites starts where the next one does.
      while (block + 2 < starts.size() && starts[block + 1] == site) block++;
      if (state.coalescent) {
        if (!simulateGeneTree(state.trueTree, state.branchSettings,
                              state.migration.present() ? &state.migration : nullptr, state.indPerSpecies,
                              state.theta, &state.treeGenerator, gene))
          return printHooks.error(0, "Migration is too fast to simulate gene trees: more than %llu migration "
                                     "events passed before the lineages coalesced.\tUse smaller rates with the "
                                     "'migRate' or 'migProb' command.",
                                  static_cast<unsigned long long>(kMostMigrationEvents));
        // Refused before it is stored or shown: its lengths would print as inf.
        if (!hasFiniteTreeLength(gene.tree, 1.0)) return reportTrueTreeTooLong();
        tree = &gene.tree;
        segments = gene.segments.empty() ? nullptr : &gene.segments;
        // Failing to store a gene tree does not stop the simulation. It turns storing off, and the
        // end of this function then replaces the trees in memory with the species tree.
        if (state.storeTrueTrees && storeTrueTree(gene.tree, ntax) < 0) state.storeTrueTrees = false;
        if (state.showDiscordance) addDiscordance(state, gene.tree);
        if (state.showTrueTrees && state.showGeneTrees)
          printTrueTree(state, gene.tree, TrueTreeKind::Gene, static_cast<uint32_t>(block), starts[block],
                        starts[block + 1] - 1);
      } else {
        if (loadTrueTree(state, static_cast<uint32_t>(block))) return 1;
        if (!hasFiniteTreeLength(state.trueTree, 1.0)) return reportTrueTreeTooLong();
        tree = &state.trueTree;
        segments = nullptr;
        if (storeTrueTree(state.trueTree, ntax) < 0) return 1;
        if (state.showTrueTrees && state.generated)
          printTrueTree(state, state.trueTree, TrueTreeKind::Generated, 0, 0, 0);
      }
      // Needed even if the model stays the same: the new tree sits at the same address as the old
      // one, so only this makes the sampler bind again.
      bound = nullptr;
      block++;
    }
    const SimModel *model = models[std::min<size_t>(modelOfSite[site], models.size() - 1)];
    if (model != bound) {
      // Models set for single branches belong to the true tree's nodes, so they are not passed on
      // with a gene tree, whose nodes are different.
      const std::vector<const SimModel *> *nodeModels =
          state.coalescent || state.branchModels.empty() ? nullptr : &state.branchModels;
      // Each column draws this many events on average: a tree of absurd length would never end.
      const double events = expectedColumnEvents(*tree, *model, nodeModels);
      // Written as a negation so that an undefined count is refused along with one that is too
      // large.
      if (!(events <= kMostColumnEvents)) return reportTrueTreeTooLong();
      sampler.bind(*tree, *model, nodeModels, segments);
      bound = model;
    }
    uint32_t redraws = 0;
    double rate = 0;
    uint32_t changes = 0;
    for (;;) {
      // Each redraw overwrites the column, its rate and its changes, so the sums below see
      // accepted columns only.
      rate = sampler.draw(&state.dataGenerator, column.data(), &changes);
      bool keep = true;
      if (minima) {
        uint32_t zeros = 0, ones = 0;
        for (uint8_t s : column) (s == 0 ? zeros : ones)++;
        // The tests run in order and a rejected column is counted under the first that fails: one
        // change leading to a single 1 counts as too few changes. Acceptance needs two taxa in
        // each state, hence at least four taxa.
        if (changes < 2) {
          state.discardChanges++;
          keep = false;
        } else if (zeros < 2) {
          state.discardZeros++;
          keep = false;
        } else if (ones < 2) {
          state.discardOnes++;
          keep = false;
        }
      } else if (anySnp) {
        // Counts the different states in the column, which must lie in 0 to 3. The column 0, 2, 2
        // has two and passes either SNP mode; 0, 1, 2 has three and passes only the mode that is
        // not binary.
        uint8_t seen[4] = {0, 0, 0, 0};
        uint32_t distinct = 0;
        for (uint8_t s : column)
          if (!seen[s]++) distinct++;
        keep = binarySnp ? distinct == 2 : distinct >= 2;
      }
      if (keep) break;
      if (isInterruptPending()) return 2;
      if (++redraws >= kMaxRedraws)
        return printHooks.error(0, "No site meeting the acceptance criteria was drawn in %u tries.\tThe true tree and "
                                   "model give too few variable sites for the '%s' setting; change the model or the "
                                   "settings.",
                                kMaxRedraws, minima ? "discreteMode" : "snpMode");
    }
    if (binarySnp) {
      // The first taxon's state becomes 0 or 1 by a fair coin, the other state the other digit.
      uint8_t first = column[0];
      bool flip = randomCoin(&state.dataGenerator);
      // With the column 2, 2, 0 the first state is 2: without a flip it becomes 0, 0, 1, and with
      // a flip 1, 1, 0.
      for (uint8_t &s : column) s = static_cast<uint8_t>((s == first) != flip ? 0 : 1);
    }
    for (uint32_t t = 0; t < ntax; t++) cells[static_cast<size_t>(t) * nchar + site] = column[t];
    rateSum += rate;
    changeSum += changes;
  }

  // Binary SNP columns were recoded to 0 and 1 above, so they are installed as standard data even
  // under a nucleotide model.
  bool dna = !twoState && !binarySnp;
  if (installSimulatedMatrix(ds, dna, nchar, cells)) return 1;
  // The partition divides the new characters, so it can only be made after the matrix is
  // installed.
  if (state.multilocus && registerSimLociPartition(state)) return 1;
  printHooks.print("Mean rate for simulated sites = %.6f\n", nchar ? rateSum / nchar : 0.0);
  if (state.discreteMode) {
    printHooks.print("Mean number of changes over characters = %g\n", nchar ? changeSum / nchar : 0.0);
    printHooks.print("Proportion of replicates discarded in order to meet criteria for acceptance:\n");
    printHooks.print("    too few changes  = %u\n", state.discardChanges);
    printHooks.print("    too few 0 states = %u\n", state.discardZeros);
    printHooks.print("    too few 1 states = %u\n", state.discardOnes);
  }
  TimeStamp end;
  stampTimer(&end);
  printTimeUsed(&start, &end, 0, " for sequence simulation", nullptr);

  // Added only at this point, so that a replicate that failed or was interrupted contributes
  // nothing to the totals of the run.
  state.rfRootedSum += state.replicateRfRooted;
  state.rfUnrootedSum += state.replicateRfUnrooted;
  state.mismatchRooted += state.replicateMismatchRooted;
  state.mismatchUnrooted += state.replicateMismatchUnrooted;
  state.geneTreeCount += state.replicateGeneTrees;
  if (state.coalescent && !state.storeTrueTrees) {
    // The trees in memory become the species tree alone.
    if (TreeBuffer *buffer = getTreeBuffer(nullptr)) emptyTreeBuffer(buffer);
    // A copy, because the root length is set to zero for storing and state.trueTree must keep its
    // own.
    SimTree species = state.trueTree;
    species.length[species.root] = 0;
    if (state.indPerSpecies == 1) {
      if (storeTrueTree(species, ntax) < 0) return 1;
    } else {
      // Its tips are the species of the individuals, labelled through the species map.
      if (buildSpeciesMap(findTaxPartition("simSpecies"), ds, nullptr) != 0) return 1;
      if (storeTrueTree(species, ntax, true) < 0) return 1;
    }
  }
  return 0;
}
