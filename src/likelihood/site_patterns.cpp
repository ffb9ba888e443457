// Site patterns: the included characters compressed into distinct columns of model state
// codes with summed weights (general and codon data), the engine's pattern list built from
// them (subsets, site-specific rate categories, Mkv conditioning patterns), the constant-site
// summary, and the two program-wide pattern-data records with their invalidation.
#include "likelihood/site_patterns.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

#include "core/chunked_array.h"
#include "core/console_writer.h"
#include "core/hash_table.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/sorting.h"
#include "data/analysis_preparation.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/genetic_codes.h"
#include "data/partitions.h"
#include "core/partitioned_list.h"
#include "distance/services.h"
#include "likelihood/likelihood_ancestral_states.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/ml_initialisation.h"
#include "likelihood/rate_distribution.h"
#include "lang/option_registry.h"
#include "likelihood/empirical_frequencies.h"
#include "likelihood/services.h"

namespace {

// The model-partition subset of every character (-1 outside every subset); false when no
// model partition is in effect.
bool getModelPartitionSubsets(const LikelihoodContext &context, const DataSet *ds, std::vector<uint32_t> &subsetOfSite,
                              uint32_t *subsetCount) {
  // Both out-parameters are written only once a partition has been found, so on a false return
  // they keep what the caller put in them and must not be read.
  const NamedSet *set = isModelPartitionOn(context) ? findModelPartitionSet(context.settings) : nullptr;
  const Partition *partition = set ? getSetPartition(set) : nullptr;
  if (partition == nullptr) return false;
  // kNoPattern plays two parts here: it marks characters outside every subset and it ends a
  // partition list. List entries at or above charCount are passed over, so the list may cover more
  // characters than the vector does.
  subsetOfSite.assign(ds->charCount, kNoPattern);
  const PtnList *lists = getSubsetLists(partition);
  for (uint32_t subset = 0; subset < partition->subsetCount; subset++)
    for (uint32_t c = getPtnListFirst(lists, subset); c != kNoPattern; c = getPtnListNext(lists, c))
      if (c < ds->charCount) subsetOfSite[c] = subset;
  *subsetCount = partition->subsetCount;
  return true;
}

// The program-wide records and the counters that the data summary reads.
struct PatternRecords {
  // createPatternData enters the first record of each sort here and freePatternData takes it out
  // again. A further record of the same sort is not entered, so invalidatePatterns and
  // releaseLikelihoodStorage do not reach it and its creator has to look after it.
  PatternData *general = nullptr;
  PatternData *codon = nullptr;
  PatternData *current = nullptr;
  // Both counters start at zero with each general compression. A character without observed states
  // is counted as all-missing before the model test is made, so no character is counted in both.
  uint32_t incompatibleCharacters = 0;
  uint32_t allMissingCharacters = 0;
};
PatternRecords records;

constexpr uint32_t kHashMinBuckets = 1024;
constexpr uint64_t kMatrixChunkKB = 1024;
constexpr uint32_t kSortQuicksortSwitch = 1000;

// Shifting a 64-bit value by 64 is undefined in C++, hence the separate case: n = 4 gives 15, and
// n = 64 gives all ones.
uint64_t lowBits(uint32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

template <typename T> void freeAndClear(T *&p) {
  freeMemory(p);
  p = nullptr;
}

// The units of the constant mask of one engine pattern, by state count.
uint32_t constantMaskUnit(uint32_t n) { return n < 9 ? 1 : n < 33 ? 4 : 8; }

// A pattern set being built: the set, its hash index and the next free combination code.
struct PatternBuilder {
  PatternSet *set = nullptr;
  HashTable *table = nullptr;
  // Codes 0 to n - 1 are single states, n is missing, and combinations are numbered from n + 1 in
  // the order they are met.
  uint32_t nextCode = 0;
  // The builder owns the hash table alone. The set passes to the record on success, so every
  // failing return after its creation has to free the set itself.
  ~PatternBuilder() { freeHashTable(table); }
};

// The pattern equal to the row, or a new one; -1 when memory runs out.
int64_t findOrAddPattern(PatternBuilder &b, const uint8_t *row, uint32_t site, double weight, bool nonSingle,
                         uint32_t stateCount) {
  PatternSet *set = b.set;
  uint32_t ntax = set->taxonCount;
  // Hash entries are pattern indices plus one, because 0 ends a chain; pattern 0 is entry 1. The
  // bucket found here is used again for linking below, which saves hashing the row a second time.
  uint32_t bucket = hashBucketOf(row, ntax, b.table);
  for (uint32_t e = getHashBucketFirst(b.table, bucket); e != 0; e = getHashChainNext(b.table)) {
    SitePattern *p = set->patterns[e - 1];
    if (std::memcmp(p->states, row, ntax) == 0) {
      // A repeated column only adds to the count and the weight. firstSite stays that of the first
      // character with this row, and hasNonSingle follows from the row, so it cannot differ.
      p->siteCount++;
      p->weight += weight;
      return e - 1;
    }
  }
  SitePattern *p = createSitePattern(row, ntax, nullptr);
  if (p == nullptr) return -1;
  p->firstSite = static_cast<int32_t>(site);
  p->weight = weight;
  p->hasNonSingle = nonSingle ? 1 : 0;
  p->stateCount = stateCount;
  // This is the index in order of creation. Callers store it in siteToPatternBuild, and
  // finishPatternSet later turns it into the sorted index.
  uint32_t index = set->patternCount++;
  set->patterns[index] = p;
  linkHashEntry(index + 1, bucket, b.table);
  return index;
}

// The code of a model-state mask: its single state, a combination code already made, or a
// new combination code; n when no code is left.
uint8_t codeOfMask(PatternBuilder &b, uint64_t mask) {
  PatternSet *set = b.set;
  uint32_t n = set->stateCount;
  // With n = 4, mask 4 (binary 0100) has one bit and gives code 2, while mask 5 (binary 0101,
  // states 0 and 2) gets code 5 if it is the first combination met.
  if (std::popcount(mask) == 1) return static_cast<uint8_t>(std::countr_zero(mask));
  // The search starts above n, so a cell whose mask holds all n states gets a combination code of
  // its own and is not merged with missing. scanPatternCells relies on that difference: it skips
  // code n but counts a combination as an observation.
  for (uint32_t code = n + 1; code < b.nextCode; code++)
    if (set->codeMasks[code] == mask) return static_cast<uint8_t>(code);
  // A full table degrades the cell to missing instead of writing past codeMasks.
  if (b.nextCode >= set->codeCapacity) return static_cast<uint8_t>(n);
  set->codeMasks[b.nextCode] = mask;
  return static_cast<uint8_t>(b.nextCode++);
}

// The observed symbols of a character all belong to the model (a stop '*' may end them).
bool characterFitsModel(const DataSet *ds, uint32_t c, const Model *model) {
  const char *observed = c < ds->stateStrings.size() ? ds->stateStrings[c] : nullptr;
  if (observed == nullptr) return true;
  // A purine/pyrimidine model is also used on data written as bases, so the base symbols are
  // accepted next to the two class symbols.
  const char *modelSymbols = model->params.dataKind == kModelPurinePyrimidine ? "RYACGTU" : model->stateSymbols;
  size_t length = std::strlen(observed);
  // A gap scored as a new state by parsimony is not a symbol of the data.
  if (dataOptions.gapMode == 1 && ds->gapSymbol && length > 0 &&
      static_cast<unsigned char>(observed[length - 1]) == ds->gapSymbol)
    length--;
  for (size_t i = 0; i < length; i++) {
    int s = static_cast<unsigned char>(observed[i]);
    if (!ds->respectCase) s = std::toupper(s);
    if (s != 0 && std::strchr(modelSymbols, s) != nullptr) continue;
    // The stop symbol is accepted in the last place only; anywhere earlier, a '*' that is not
    // among the model's symbols makes the whole character incompatible.
    if (s == '*' && i + 1 == length) continue;
    return false;
  }
  return true;
}

// The decoders of the data set's states into a model's, as state maps (-1 for none).
int decodeOrNone(int state) { return state == kNoModelState ? -1 : state; }
int mapNucleotideState(const Model *model, int s, const DataSet *ds) {
  return decodeOrNone(decodeNucleotideState(model->stateSymbols, s, ds));
}
int mapPurinePyrimidineState(const Model *model, int s, const DataSet *ds) {
  return decodeOrNone(decodeRYState(model->stateSymbols, s, ds));
}
int mapProteinState(const Model *model, int s, const DataSet *ds) {
  return decodeOrNone(decodeProteinState(model->stateSymbols, s, ds));
}
int mapGeneralState(const Model *model, int s, const DataSet *ds) {
  return decodeOrNone(decodeGeneralState(model->stateSymbols, s, ds));
}

// The model state of a data state through the record's state map (identity without one).
int mapDataState(const PatternData *pd, const Model *model, int dataState, const DataSet *ds, uint32_t n) {
  int s = pd->stateMap ? pd->stateMap(model, dataState, ds) : dataState;
  // A state the model does not have, or one mapped beyond its range, becomes -1. The caller turns
  // that into the missing code, so no cell can index outside the n states.
  return s >= 0 && static_cast<uint32_t>(s) < n ? s : -1;
}

void freeSitePatterns(PatternSet *set) {
  // finishPatternSet calls this once the rows have been copied to the matrix. The pointer is null
  // from then on, and the later call from freePatternSet returns here.
  if (set->patterns == nullptr) return;
  for (uint32_t i = 0; i < set->patternCount; i++) {
    freeSitePattern(set->patterns[i]);
    set->patterns[i] = nullptr;
  }
  freeAndClear(set->patterns);
}

void dropPatternSet(PatternData *pd);

int buildGeneralPatternSet(const LikelihoodContext &context, DataSet *ds, PatternData *pd) {
  showBusyStatus(1, "Compressing patterns...");
  // The old set goes before the new one is built, so any failure or interruption below leaves the
  // record without a set and with setValid at 0, not with stale patterns.
  dropPatternSet(pd);
  bool variable = pd->variableStateSpaces != 0;
  // Candidates: all characters, or under variable state spaces the included variable ones.
  std::vector<uint32_t> candidates;
  // Characters left out here keep kNoPattern in siteToPatternBuild, which createPatternSet filled
  // in, so they need no handling of their own later.
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!variable || !(ds->charStatus[c] & (kCharExcluded | kCharConstant))) candidates.push_back(c);
  records.incompatibleCharacters = records.allMissingCharacters = 0;

  const Model *model = getFirstModelOrDefault(context);
  if (model == nullptr) return printHooks.error(0, "No substitution model is defined.");
  uint32_t n = getModelDataStateCount(model);
  pd->kind = model->params.dataKind;
  // A map installed here follows the model's kind; one set by the data preparation stays.
  if (pd->stateMap == nullptr || pd->stateMap == mapNucleotideState || pd->stateMap == mapPurinePyrimidineState ||
      pd->stateMap == mapProteinState || pd->stateMap == mapGeneralState)
    pd->stateMap = getStateMapForModel(model);
  uint32_t ntax = ds->activeTaxonCount;
  PatternBuilder b;
  b.set = createPatternSet(ds, ntax, n, static_cast<uint32_t>(candidates.size()), false, variable);
  b.table = b.set ? newHashTable(kHashMinBuckets, static_cast<uint32_t>(candidates.size()), kHashJenkins, nullptr)
                  : nullptr;
  if (b.set == nullptr || b.table == nullptr) {
    freePatternSet(b.set);
    return 1;
  }
  PatternSet *set = b.set;
  b.nextCode = n + 1;
  bool aminoAcids = model->params.dataKind == kModelAminoAcid;
  bool fixedSpace = context.settings.mkStateSpace == 1;
  // Under variable state spaces patterns are ordered by their number of states.
  set->orderByStateCount = set->patternStateCount != nullptr && !fixedSpace;
  // Cell codes fall into three ranges: below m a single data state, m itself missing, above m a
  // combination of data states. The gap code is tested before the ranges and read as missing.
  uint32_t m = ds->symbolCount;
  uint8_t *row = set->workRow;
  // Each cell code's model state (or combination's code), found at its first cell: the state
  // map and the observed states depend on the code alone, so the codes are those the cells
  // would each give; a combination keeps the code its first cell made. -2: not met yet.
  int16_t codeOfCell[256];
  std::fill_n(codeOfCell, 256, int16_t{-2});
  CharacterCells cells(ds);  // the character's column found once, not at every cell
  for (uint32_t c : candidates) {
    // An interrupted search returns 2, apart from the 1 of a failure, after freeing the half-built
    // set; the hash table goes with the builder.
    if (isInterruptPending() && confirmStopSearch()) {
      freePatternSet(set);
      return 2;
    }
    uint32_t status = ds->charStatus[c];
    if (status & kCharEliminated) continue;
    set->siteToPatternBuild[c] = kNoPattern;
    if (status & kCharExcluded) continue;
    if (c < ds->observedStateCounts.size() && ds->observedStateCounts[c] == 0) {
      records.allMissingCharacters++;
      continue;
    }
    if (!characterFitsModel(ds, c, model)) {
      records.incompatibleCharacters++;
      continue;
    }
    bool nonSingle = false;
    cells.select(c);
    for (uint32_t t = 0; t < ntax; t++) {
      CellCode cell = cells[t];
      uint8_t code = static_cast<uint8_t>(n);
      if (cell == kGapCode || cell == m) {
        code = static_cast<uint8_t>(n);
      } else if (cell < m) {
        // The reference makes the first cell with this code fill the cache for all later ones. A
        // cached -1 stays -1 and leaves the cell as missing, whereas -2 would start a new lookup.
        int16_t &s = codeOfCell[cell];
        if (s == -2) s = static_cast<int16_t>(mapDataState(pd, model, cell, ds, n));
        if (s >= 0)
          code = static_cast<uint8_t>(s);
        else if (aminoAcids && cell == 20)
          set->stopCodeCount++;
      } else {
        int16_t &known = codeOfCell[cell];
        if (known == -2) known = codeOfMask(b, getObservedStateMask(cell, ds, pd, model));
        code = static_cast<uint8_t>(known);
      }
      // Missing and combination codes both count as non-single. The flag ends up in patternFlags,
      // so a pattern with flag 0 consists of plain states 0 to n - 1.
      if (code >= n) nonSingle = true;
      row[t] = code;
    }
    double weight = c < ds->weights.size() ? ds->weights[c].weight : 1.0;
    // Truncation shows a fraction: 1.5 becomes 1 and differs, 2.0 stays equal. One fractional
    // weight is enough to mark the whole set, and nothing clears the mark again.
    if (weight != static_cast<double>(static_cast<int64_t>(weight))) set->nonIntegerWeights = 1;
    // Under a fixed state space every pattern gets n, so a list with conditioning patterns by
    // state count has a single run. Otherwise the number of states seen in the character decides,
    // and it is also the first sorting key.
    uint32_t stateCount = fixedSpace ? n : (c < ds->observedStateCounts.size() ? ds->observedStateCounts[c] : n);
    int64_t p = findOrAddPattern(b, row, c, weight, nonSingle, stateCount);
    if (p < 0) {
      freePatternSet(set);
      return 1;
    }
    set->siteToPatternBuild[c] = static_cast<uint32_t>(p);
  }
  if (set->patternCount == 0) {
    freePatternSet(set);
    return printHooks.error(0, "No included sites are compatible with the current likelihood or distance settings.");
  }
  // The final number of codes has to be set before finishPatternSet, which sizes the table of code
  // pairs from it.
  set->codeCount = b.nextCode;
  if (finishPatternSet(set, ds, true) != 0) {
    freePatternSet(set);
    return 1;
  }
  pd->patternSet = set;
  pd->setValid = 1;
  // Frequencies counted from the former set no longer describe the data. The codon record is
  // marked stale for the same reason, and ensureCodonPatterns then compresses it again on its next
  // use.
  clearEmpiricalFrequencyFlags(pd);
  if (records.codon && records.codon != pd) records.codon->setValid = 0;
  return 0;
}

// The subset of every site for the engine list: -1 for sites without a pattern; empty when
// the sites are not assigned to subsets. Fills the record's subset models.
int assignSiteSubsets(const LikelihoodContext &context, DataSet *ds, PatternData *pd,
                      std::vector<uint32_t> &siteSubset) {
  const PatternSet *set = pd->patternSet;
  std::vector<Model *> subsetModels;
  siteSubset.clear();
  std::vector<uint32_t> modelSubsetOfSite;
  uint32_t modelSubsetCount = 0;
  bool partitioned = !pd->isCodon && getModelPartitionSubsets(context, ds, modelSubsetOfSite, &modelSubsetCount);
  auto siteSpecific = [](const Model *model) {
    return model && model->rateDist && (model->rateDist->flags & kRateSiteSpecific) && model->rateDist->siteCategory;
  };
  if (partitioned) {
    // Subsets model by model; a model with site-specific rates has one per rate value.
    std::vector<uint32_t> firstSubsetOfModelSubset(modelSubsetCount, kNoPattern);
    std::vector<Model *> modelOfModelSubset(modelSubsetCount, nullptr);
    for (Model *model = getFirstModelInEffect(context); model; model = getNextModelInEffect(model)) {
      if (model->subsetIndex >= modelSubsetCount) continue;
      // Subsets are numbered in model order. If model A has one rate and model B has three
      // site-specific ones, subsetModels is A, B, B, B and the first subsets are 0 and 1; a site
      // of B in category 2 then gets subset 1 + 2 = 3.
      firstSubsetOfModelSubset[model->subsetIndex] = static_cast<uint32_t>(subsetModels.size());
      modelOfModelSubset[model->subsetIndex] = model;
      uint32_t values = siteSpecific(model) ? getRateValueCount(model) : 1;
      // A model with no rate values still takes one slot, so its first subset index points at its
      // own entry and not at the next model's.
      for (uint32_t v = 0; v < std::max(values, 1u); v++) subsetModels.push_back(model);
    }
    siteSubset.assign(ds->charCount, kNoPattern);
    for (uint32_t c = 0; c < ds->charCount; c++) {
      uint32_t ms = modelSubsetOfSite[c];
      // Characters without a pattern, outside the partition, or in a subset no model covers stay
      // unassigned. buildSubsetEnginePatterns leaves them out, so they add nothing to the weights
      // or the totals.
      if (set->siteToPattern[c] == kNoPattern || ms >= modelSubsetCount || !modelOfModelSubset[ms]) continue;
      Model *model = modelOfModelSubset[ms];
      siteSubset[c] = firstSubsetOfModelSubset[ms] + (siteSpecific(model) ? model->rateDist->siteCategory[c] : 0);
    }
  } else {
    Model *model = getFirstModelOrDefault(context);
    if (!pd->isCodon && siteSpecific(model)) {
      uint32_t values = getRateValueCount(model);
      subsetModels.assign(std::max(values, 1u), model);
      siteSubset.assign(ds->charCount, kNoPattern);
      for (uint32_t c = 0; c < ds->charCount; c++)
        if (set->siteToPattern[c] != kNoPattern) siteSubset[c] = model->rateDist->siteCategory[c];
    } else {
      // Here siteSubset stays empty, and that emptiness is what sets perSiteSubsets to 0 below and
      // sends buildPatternBookkeeping to the plain list.
      subsetModels.assign(1, model);
    }
  }
  pd->subsetCount = static_cast<uint32_t>(subsetModels.size());
  pd->subsetModels = allocateArrayOf<Model *>(pd->subsetCount);
  if (pd->subsetModels == nullptr) return 1;
  std::copy(subsetModels.begin(), subsetModels.end(), pd->subsetModels);
  pd->perSiteSubsets = siteSubset.empty() ? 0 : 1;
  return 0;
}

// Engine patterns by subset, then by pattern, from the sites of each (pattern, subset) pair.
int buildSubsetEnginePatterns(DataSet *ds, PatternData *pd, const std::vector<uint32_t> &siteSubset) {
  const PatternSet *set = pd->patternSet;
  std::vector<uint32_t> sites;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (siteSubset[c] != kNoPattern && siteSubset[c] < pd->subsetCount) sites.push_back(c);
  // Sorting brings equal (subset, pattern) pairs together. Sites 0, 1, 2 with patterns 5, 5, 2 in
  // subsets 0, 1, 0 come out as 2, 0, 1 and give three engine patterns, pattern 5 once in each
  // subset. Stability keeps characters in order within a pair, so the representative site is the
  // lowest one.
  std::stable_sort(sites.begin(), sites.end(), [&](uint32_t a, uint32_t b) {
    if (siteSubset[a] != siteSubset[b]) return siteSubset[a] < siteSubset[b];
    return set->siteToPattern[a] < set->siteToPattern[b];
  });
  // This pass only counts the changes of pair, and the filling pass further down makes the same
  // test. The two conditions must stay alike, or the second pass would write past arrays sized by
  // the first.
  uint32_t count = 0;
  uint64_t categorySlots = 0;
  for (size_t i = 0; i < sites.size(); i++)
    if (i == 0 || siteSubset[sites[i]] != siteSubset[sites[i - 1]] ||
        set->siteToPattern[sites[i]] != set->siteToPattern[sites[i - 1]]) {
      count++;
      categorySlots += getSubsetRateCategoryCount(pd, siteSubset[sites[i]]);
    }
  pd->patternCount = count;
  // The flag is set before the allocations so that, if one of them fails, freeBookkeeping frees
  // those that succeeded instead of just dropping them.
  pd->ownsArrays = 1;
  pd->patternWeights = allocateArrayOf<double>(std::max(count, 1u));
  pd->patternCounts = allocateArrayOf<double>(std::max(count, 1u));
  pd->representativeSite = allocateArrayOf<uint32_t>(std::max(count, 1u));
  pd->sourcePattern = allocateArrayOf<uint32_t>(std::max(count, 1u));
  pd->patternSubset = allocateArrayOf<uint32_t>(std::max(count, 1u));
  pd->siteToEnginePattern = allocateArrayOf<uint32_t>(std::max(ds->charCount, 1u));
  pd->patternCategoryIndex = allocateArrayOf<uint32_t>(static_cast<uint32_t>(std::max<uint64_t>(categorySlots, 1)));
  if (!pd->patternWeights || !pd->patternCounts || !pd->representativeSite ||
      !pd->sourcePattern || !pd->patternSubset || !pd->siteToEnginePattern || !pd->patternCategoryIndex)
    return 1;
  std::fill_n(pd->siteToEnginePattern, ds->charCount, kNoPattern);
  // The first site opens a pair whatever its values are, so e is 0 before it is used as an index.
  int64_t e = -1;
  for (size_t i = 0; i < sites.size(); i++) {
    uint32_t c = sites[i];
    if (i == 0 || siteSubset[c] != siteSubset[sites[i - 1]] ||
        set->siteToPattern[c] != set->siteToPattern[sites[i - 1]]) {
      e++;
      pd->patternSubset[e] = siteSubset[c];
      pd->sourcePattern[e] = set->siteToPattern[c];
      pd->representativeSite[e] = c;
    }
    // Weight and count are summed into arrays nothing here has filled, so they depend on
    // allocateArrayOf handing out zeroed memory.
    pd->patternWeights[e] += c < ds->weights.size() ? ds->weights[c].weight : 1.0;
    pd->patternCounts[e] += 1;
    pd->siteToEnginePattern[c] = static_cast<uint32_t>(e);
  }
  if (pd->variableStateSpaces && set->patternStateCount) {
    pd->patternStateCounts = allocateArrayOf<uint16_t>(std::max(count, 1u));
    if (!pd->patternStateCounts) return 1;
    for (uint32_t i = 0; i < count; i++) pd->patternStateCounts[i] = set->patternStateCount[pd->sourcePattern[i]];
  }
  return 0;
}

// The engine list of the compressed patterns, with the conditioning patterns in front of
// them (fixed state spaces) or of each run of one state count (variable state spaces).
int buildPlainEnginePatterns(DataSet *ds, PatternData *pd) {
  PatternSet *set = pd->patternSet;
  uint32_t np = set->patternCount, n = set->stateCount;
  bool variable = pd->variableStateSpaces && set->patternStateCount;
  // A fixed space takes n conditioning patterns, so with n = 3 and 5 patterns the list has 8
  // entries. With variable spaces there is one for each run of equal state counts: counts 2, 2, 3
  // give two runs and 5 entries. The runs depend on the set being sorted by state count first.
  uint32_t conditioning = 0;
  if (pd->conditioned) {
    if (!variable) {
      conditioning = n;
    } else {
      for (uint32_t p = 0; p < np; p++)
        if (p == 0 || set->patternStateCount[p] != set->patternStateCount[p - 1]) conditioning++;
    }
  }
  uint32_t count = conditioning + np;
  Model *first = pd->subsetModels[0];
  uint64_t categories = uint64_t{count} * getRateCategoryCount(first);
  pd->patternCount = count;
  pd->conditioningCount = conditioning;
  pd->sourcePattern = allocateArrayOf<uint32_t>(std::max(count, 1u));
  // Without site subsets there is one subset for the whole list. No line below writes this array,
  // so its entries have to come zeroed from the allocation to mean subset 0.
  pd->patternSubset = allocateArrayOf<uint32_t>(std::max(count, 1u));
  pd->patternCategoryIndex = allocateArrayOf<uint32_t>(static_cast<uint32_t>(std::max<uint64_t>(categories, 1)));
  if (variable) pd->patternStateCounts = allocateArrayOf<uint16_t>(std::max(count, 1u));
  if (!pd->sourcePattern || !pd->patternSubset || !pd->patternCategoryIndex || (variable && !pd->patternStateCounts))
    return 1;
  if (conditioning == 0) {
    // Without conditioning patterns the engine list equals the compressed list, so the set's
    // arrays are borrowed. They must not outlive the set, and freeBookkeeping reads ownsArrays to
    // know that it may not free them. New values in the set's weights show through at once.
    pd->ownsArrays = 0;
    pd->patternWeights = set->weights;
    pd->patternCounts = set->counts;
    pd->representativeSite = set->firstSite;
    pd->siteToEnginePattern = set->siteToPattern;
    std::iota(pd->sourcePattern, pd->sourcePattern + np, 0u);
    if (variable) std::copy_n(set->patternStateCount, np, pd->patternStateCounts);
    return 0;
  }
  pd->ownsArrays = 1;
  pd->patternWeights = allocateArrayOf<double>(count);
  pd->patternCounts = allocateArrayOf<double>(count);
  pd->representativeSite = allocateArrayOf<uint32_t>(count);
  pd->siteToEnginePattern = allocateArrayOf<uint32_t>(std::max(ds->charCount, 1u));
  std::vector<uint32_t> engineOfPattern(np);
  if (!pd->patternWeights || !pd->patternCounts || !pd->representativeSite || !pd->siteToEnginePattern) return 1;
  uint32_t e = 0;
  // A conditioning pattern stands for no character: it has neither a site nor a source pattern,
  // and its weight and count are left at their initial zero, so the totals are unaffected by it.
  auto addConditioning = [&](uint16_t stateCount) {
    pd->representativeSite[e] = kNoPattern;
    pd->sourcePattern[e] = kNoPattern;
    if (variable) pd->patternStateCounts[e] = stateCount;
    e++;
  };
  if (!variable)
    for (uint32_t i = 0; i < n; i++) addConditioning(static_cast<uint16_t>(n));
  for (uint32_t p = 0; p < np; p++) {
    if (variable && (p == 0 || set->patternStateCount[p] != set->patternStateCount[p - 1]))
      addConditioning(set->patternStateCount[p]);
    // Conditioning patterns shift the numbering, so the position is noted for the site table
    // below. With three of them in front, pattern 0 becomes engine pattern 3.
    engineOfPattern[p] = e;
    pd->patternWeights[e] = set->weights[p];
    pd->patternCounts[e] = set->counts[p];
    pd->representativeSite[e] = set->firstSite[p];
    pd->sourcePattern[e] = p;
    if (variable) pd->patternStateCounts[e] = set->patternStateCount[p];
    e++;
  }
  for (uint32_t c = 0; c < ds->charCount; c++)
    pd->siteToEnginePattern[c] = set->siteToPattern[c] == kNoPattern ? kNoPattern : engineOfPattern[set->siteToPattern[c]];
  return 0;
}

// Frees what the bookkeeping made (the arrays shared with the pattern set are only dropped).
void freeBookkeeping(PatternData *pd) {
  if (pd->ownsArrays) {
    freeMemory(pd->patternWeights);
    freeMemory(pd->patternCounts);
    freeMemory(pd->representativeSite);
    freeMemory(pd->siteToEnginePattern);
  }
  pd->patternWeights = pd->patternCounts = nullptr;
  // Zero means that no weights are present, since patternWeightsChanged gives out stamps from 1
  // upwards.
  pd->weightsStamp = 0;
  pd->representativeSite = pd->siteToEnginePattern = nullptr;
  pd->ownsArrays = 0;
  freeAndClear(pd->sourcePattern);
  freeAndClear(pd->patternSubset);
  freeAndClear(pd->subsetModels);
  freeAndClear(pd->patternCategoryIndex);
  freeAndClear(pd->patternStateCounts);
  freeAndClear(pd->stateListStore);
  // This pointer looks into stateListStore, which has just been freed, and so is cleared without a
  // free of its own.
  pd->patternStateList = nullptr;
  freeAndClear(pd->stateCountDivisors);
  freeMemory(pd->constantMask);
  pd->constantMask = nullptr;
  pd->patternCount = pd->subsetCount = pd->conditioningCount = pd->stateListBytes = 0;
  pd->perSiteSubsets = 0;
  pd->totalCount = pd->totalWeight = 0;
  pd->valid = 0;
}

// Frees the set of a record (with the engine arrays made from it) and clears its setValid.
void dropPatternSet(PatternData *pd) {
  if (pd == nullptr) return;
  // The engine arrays can be borrowed from the set, so they are dropped together with it;
  // otherwise patternWeights and the others would point into freed memory.
  freeBookkeeping(pd);
  pd->patternSet = freePatternSet(pd->patternSet);
  pd->setValid = 0;
}

// The code table of a set: for each code in use its number of states, then the states.
int fillCodeTable(PatternSet *set) {
  // With n = 4, codes 0 to 3 take two bytes each, a count of 1 and the state, at offsets 0, 2, 4
  // and 6. Missing follows at 8 as 4, 0, 1, 2, 3, and a first combination of states 0 and 2 at 13
  // as 2, 0, 2.
  uint32_t at = 0;
  for (uint32_t code = 0; code < set->codeCount && code < set->codeCapacity; code++) {
    uint64_t mask = set->codeMasks[code];
    // The whole entry is checked before any of it is written, so a table that is too small ends in
    // a failure and not in an overrun.
    if (at + 1 + static_cast<uint32_t>(std::popcount(mask)) > set->codeTableBytes) return 1;
    set->codeStateOffset[code] = at;
    set->codeStates[at++] = static_cast<uint8_t>(std::popcount(mask));
    for (uint32_t s = 0; s < 64; s++)
      if (mask >> s & 1) set->codeStates[at++] = static_cast<uint8_t>(s);
  }
  return 0;
}

// The state lists of the engine patterns under variable state spaces with an Mk model.
int fillPatternStateLists(const LikelihoodSettings &settings, DataSet *ds, PatternData *pd) {
  uint32_t n = pd->stateCount, count = pd->patternCount;
  // Each engine pattern gets a row of n bytes, although only as many of them as it has states are
  // meaningful.
  pd->stateListBytes = std::max(count * n, 1u);
  pd->stateListStore = allocateArrayOf<uint8_t>(pd->stateListBytes);
  pd->stateCountDivisors = allocateArrayOf<double>(n + 1);
  if (!pd->stateListStore || !pd->stateCountDivisors) return 1;
  pd->patternStateList = pd->stateListStore;
  bool fixedSpace = settings.mkStateSpace == 1;
  for (uint32_t e = 0; e < count; e++) {
    uint8_t *list = pd->stateListStore + uint64_t{e} * n;
    uint32_t site = pd->representativeSite[e];
    const char *symbols = site != kNoPattern && site < ds->stateStrings.size() ? ds->stateStrings[site] : nullptr;
    for (uint32_t i = 0; i < n; i++) {
      int state = static_cast<int>(i);
      // Row entry i names the global state behind local state i. Beyond the observed symbols, for
      // conditioning patterns, and under a fixed space the entry is i itself; a symbol the data
      // set does not know falls back to i as well.
      if (!fixedSpace && symbols && i < std::strlen(symbols)) state = findStateSymbol(ds, symbols[i]);
      list[i] = static_cast<uint8_t>(state < 0 ? i : state);
    }
  }
  return 0;
}

} // namespace

// ------------------------------------------------------------------------------ records

PatternData *createPatternData(uint32_t kind) {
  auto *pd = static_cast<PatternData *>(allocateMemory(sizeof(PatternData)));
  if (pd == nullptr) return nullptr;
  pd->kind = kind;
  // The first record of each sort becomes the program-wide one. The fields not set here rely on
  // allocateMemory returning zeroed memory: the null pointers and setValid = 0 are what make the
  // first compression build a set.
  if (kind == kCodonPatternKind && records.codon == nullptr) {
    records.codon = pd;
    pd->isCodon = 1;
  } else if (kind != kCodonPatternKind && records.general == nullptr) {
    records.general = pd;
  }
  return pd;
}

void freePatternData(PatternData *pd) {
  if (pd == nullptr) return;
  freeBookkeeping(pd);
  releasePatternDataStorage(pd, true);
  freeAncestralStorage(pd);
  dropPatternSet(pd);
  // The registered pointers are cleared before the memory goes, so the accessors return null
  // afterwards and the next createPatternData can register a new record.
  if (records.general == pd) records.general = nullptr;
  if (records.codon == pd) records.codon = nullptr;
  if (records.current == pd) records.current = nullptr;
  freeMemory(pd);
}

PatternData *getGeneralPatternData() { return records.general; }
PatternData *getCodonPatternData() { return records.codon; }
PatternData *getCurrentPatternData() { return records.current; }
PatternData *setCurrentPatternData(PatternData *record) {
  // The former record is handed back so that a caller can switch for a while and then restore it.
  PatternData *previous = records.current;
  records.current = record;
  return previous;
}

StateMapFunction getStateMapForModel(const Model *model) {
  switch (model ? model->params.dataKind : kModelNucleotide) {
  case kModelNucleotide:
    return mapNucleotideState;
  case kModelPurinePyrimidine:
    return mapPurinePyrimidineState;
  case kModelAminoAcid:
    return mapProteinState;
  default:
    return mapGeneralState;
  }
}

uint32_t getIncompatibleCharacterCount() { return records.incompatibleCharacters; }
uint32_t getAllMissingCharacterCount() { return records.allMissingCharacters; }

// ---------------------------------------------------------------------- patterns and sets

SitePattern *createSitePattern(const uint8_t *states, uint32_t ntax, SitePattern *reuse) {
  // A reused pattern keeps its row buffer, which must already hold ntax bytes; its other fields
  // are reset as for a new one. With null states the row is left for the caller to fill.
  SitePattern *p = reuse;
  if (p == nullptr) {
    p = static_cast<SitePattern *>(allocateMemory(sizeof(SitePattern)));
    if (p == nullptr) return nullptr;
    p->states = allocateArrayOf<uint8_t>(std::max(ntax, 1u));
    if (p->states == nullptr) {
      freeMemory(p);
      return nullptr;
    }
  }
  p->weight = 1.0;
  p->siteCount = 1;
  p->firstSite = -1;
  p->sortedIndex = 0;
  p->stateCount = 0;
  p->hasNonSingle = 0;
  if (states) std::memcpy(p->states, states, ntax);
  return p;
}

void freeSitePattern(SitePattern *p) {
  if (p == nullptr) return;
  freeMemory(p->states);
  freeMemory(p);
}

PatternSet *createPatternSet(const DataSet *ds, uint32_t ntax, uint32_t n, uint32_t capacity, bool codon,
                             bool perPatternStates) {
  auto *set = static_cast<PatternSet *>(allocateMemory(sizeof(PatternSet)));
  if (set == nullptr) return nullptr;
  set->taxonCount = ntax;
  set->stateCount = n;
  set->siteCount = capacity;
  if (codon) {
    // Enough for 64 states: 64 single codes of two bytes and one missing code of 65 make 193. With
    // 61 sense codons, 122 + 62 = 184 bytes are used. Codon patterns make no combination codes, so
    // 65 codes suffice.
    set->codeTableBytes = 193;
    set->codeCapacity = 65;
  } else {
    // Every combination code of the data can give one combination of model states.
    uint32_t dataCodes = ds ? static_cast<uint32_t>(ds->stateMasks.size()) : 0;
    set->codeCapacity = std::min(n + 1 + dataCodes, kMaxCellCodes + 1);
    // The worst case by code: two bytes for a single state, n + 1 for missing and at most n + 1
    // for a combination. With n = 4 and room for 11 combinations that is 8 + 5 + 55 = 68 bytes.
    set->codeTableBytes = 2 * n + (n + 1) + (set->codeCapacity - n - 1) * (n + 1);
  }
  uint32_t chars = ds ? std::max(ds->charCount, 1u) : 1;
  set->patterns = allocateArrayOf<SitePattern *>(std::max(capacity, 1u));
  set->siteToPatternBuild = allocateArrayOf<uint32_t>(chars);
  set->siteToPattern = allocateArrayOf<uint32_t>(chars);
  set->workRow = allocateArrayOf<uint8_t>(std::max(ntax, 1u));
  set->codeMasks = allocateArrayOf<uint64_t>(set->codeCapacity);
  set->codeStateOffset = allocateArrayOf<uint32_t>(set->codeCapacity);
  set->codeStates = allocateArrayOf<uint8_t>(set->codeTableBytes);
  set->constantFreqs = allocateArrayOf<double>(std::max(n, 1u));
  if (perPatternStates) set->patternStateCount = allocateArrayOf<uint16_t>(std::max(capacity, 1u));
  if (!set->patterns || !set->siteToPatternBuild || !set->siteToPattern || !set->workRow || !set->codeMasks ||
      !set->codeStateOffset || !set->codeStates || !set->constantFreqs || (perPatternStates && !set->patternStateCount))
    return freePatternSet(set);
  // Both site tables start with every character unassigned, so a character that no compression
  // loop reaches ends up without a pattern.
  std::fill_n(set->siteToPatternBuild, chars, kNoPattern);
  std::fill_n(set->siteToPattern, chars, kNoPattern);
  for (uint32_t i = 0; i < n && i < 64; i++) set->codeMasks[i] = 1ull << i;
  // Missing is compatible with every state, so its mask has all n bits set; for n = 4 it is 15.
  if (n < set->codeCapacity) set->codeMasks[n] = lowBits(n);
  set->codeCount = n + 1;
  return set;
}

PatternSet *freePatternSet(PatternSet *set) {
  if (set == nullptr) return nullptr;
  freeSitePatterns(set);
  if (set->matrix) freeChunkedArray(reinterpret_cast<void **>(set->matrix));
  freeMemory(set->counts);
  freeMemory(set->weights);
  freeMemory(set->siteToPatternBuild);
  freeMemory(set->siteToPattern);
  freeMemory(set->firstSite);
  freeMemory(set->codePairTable);
  freeMemory(set->patternStateCount);
  freeMemory(set->codeStates);
  freeMemory(set->workRow);
  freeMemory(set->codeMasks);
  freeMemory(set->constantFreqs);
  freeMemory(set->codeStateOffset);
  freeMemory(set->patternFlags);
  freeMemory(set->cellsCommon);
  freeMemory(set->firstSingle);
  freeMemory(set->firstObservedLow);
  freeMemory(set);
  return nullptr;
}

const uint8_t *getPatternRow(const PatternSet *set, uint32_t taxon) {
  return set && set->matrix && taxon < set->taxonCount ? set->matrix[taxon] : nullptr;
}

// The sort passes pointers to array slots that themselves hold pointers, hence the double
// indirection. Rows compare as unsigned bytes from the first taxon on, with missing after the
// single states. The hash index keeps rows distinct, so no two compressed patterns tie and the
// order does not depend on the sorting method.
int comparePatterns(const void *a, const void *b, void *arg) {
  const auto *set = static_cast<const PatternSet *>(arg);
  const SitePattern *x = *static_cast<SitePattern *const *>(a);
  const SitePattern *y = *static_cast<SitePattern *const *>(b);
  if (set->orderByStateCount && x->stateCount != y->stateCount)
    return x->stateCount < y->stateCount ? -1 : 1;
  return std::memcmp(x->states, y->states, set->taxonCount);
}

int finishPatternSet(PatternSet *set, const DataSet *ds, bool sort) {
  uint32_t np = set->patternCount, ntax = set->taxonCount;
  // Sites refer to patterns by creation index, and the sort destroys that order, so it is saved
  // first. If sites 0, 1, 2 have creation indices 0, 0, 1 and pattern 1 sorts to the front, the
  // site table below becomes 1, 1, 0.
  std::vector<SitePattern *> buildOrder(set->patterns, set->patterns + np);
  if (sort && np > 1) sortItems(set->patterns, np, sizeof(SitePattern *), comparePatterns, set, kSortQuicksortSwitch);
  set->matrix = reinterpret_cast<uint8_t **>(newChunkedArray(std::max(np, 1u), std::max(ntax, 1u), kMatrixChunkKB, 0));
  set->weights = allocateArrayOf<double>(std::max(np, 1u));
  set->counts = allocateArrayOf<double>(std::max(np, 1u));
  set->firstSite = allocateArrayOf<uint32_t>(std::max(np, 1u));
  set->patternFlags = allocateArrayOf<uint8_t>(std::max(np, 1u));
  uint32_t c = set->codeCount, n = set->stateCount;
  // Room for the code pairs in which at least one code is not a single state: with 5 codes and 4
  // states, 25 - 16 = 9. The lower bound of 1 avoids an empty allocation.
  set->codePairTable = allocateArrayOf<double>(std::max(c * c - std::min(c * c, n * n), 1u));
  // On this return the patterns still belong to the set, and the caller's freePatternSet releases
  // them along with whatever was allocated.
  if (!set->matrix || !set->weights || !set->counts || !set->firstSite || !set->patternFlags || !set->codePairTable)
    return 1;
  for (uint32_t i = 0; i < np; i++) {
    SitePattern *p = set->patterns[i];
    // The matrix is turned round: patterns hold one byte per taxon, the matrix one row per taxon
    // indexed by pattern.
    for (uint32_t t = 0; t < ntax; t++) set->matrix[t][i] = p->states[t];
    set->weights[i] = p->weight;
    set->counts[i] = p->siteCount;
    set->firstSite[i] = static_cast<uint32_t>(p->firstSite);
    set->patternFlags[i] = p->hasNonSingle;
    if (set->patternStateCount) set->patternStateCount[i] = static_cast<uint16_t>(p->stateCount);
    p->sortedIndex = static_cast<int32_t>(i);
  }
  uint32_t chars = ds ? ds->charCount : 0;
  for (uint32_t k = 0; k < chars; k++) {
    uint32_t b = set->siteToPatternBuild[k];
    bool excluded = ds->charStatus[k] & kCharExcluded;
    set->siteToPattern[k] = excluded || b == kNoPattern || b >= np ? kNoPattern : static_cast<uint32_t>(buildOrder[b]->sortedIndex);
  }
  // buildOrder points at these patterns, so they can go only after the site table has been filled.
  // The matrix and the arrays hold all that is needed from here on.
  freeSitePatterns(set);
  return 0;
}

// ---------------------------------------------------------------------------- compression

int compressPatterns(const LikelihoodContext &context, DataSet *ds, PatternData *pd, bool alsoCodon,
                     bool allowConditioning) {
  if (ds == nullptr || pd == nullptr) return 1;
  // The codon record holds codon patterns only, whichever compression is asked of it.
  if (pd == records.codon) return ensureCodonPatterns(context, ds, pd);
  if (!ds->dataFlagsValid && initDataFlags(ds) != 0) return 1;
  pd->isCodon = 0;
  pd->conditioned = allowConditioning && isConditionedOnVariability(ds, context.settings.condVar) ? 1 : 0;
  pd->variableStateSpaces = pd->conditioned && ds->dataType == kDataTypeStandard ? 1 : 0;
  // The engine arrays go first because they may borrow from the set, which the steps below can
  // replace.
  freeBookkeeping(pd);
  // A set freed by the engine's release is no longer current, whatever its mark says; nor is
  // one coded for a model of another kind or state count (the data recoded since, the model
  // rebuilt for them).
  const Model *model = getFirstModelOrDefault(context);
  if (pd->setValid && pd->patternSet != nullptr && model != nullptr &&
      (pd->kind != model->params.dataKind || pd->patternSet->stateCount != getModelDataStateCount(model)))
    pd->setValid = 0;
  if (!pd->setValid || pd->patternSet == nullptr) {
    int rc = buildGeneralPatternSet(context, ds, pd);
    if (rc != 0) return rc;
  }
  // This runs even when the set was kept: subsets, models and conditioning can change while the
  // codes of the characters stay the same.
  int rc = buildPatternBookkeeping(context, ds, pd);
  if (rc == 0 && alsoCodon) rc = ensureCodonPatterns(context, ds, records.codon);
  setLikelihoodInitialised(false);
  return rc;
}

int ensurePatternsCompressed(const LikelihoodContext &context, DataSet *ds, bool codonToo) {
  PatternData *pd = records.general;
  if (pd == nullptr) return 1;
  // A record with a set but without valid bookkeeping goes through compressPatterns as well, which
  // rebuilds only the bookkeeping if the set is still current.
  int rc = pd->valid && pd->patternSet ? 0 : compressPatterns(context, ds, pd, false, false);
  if (rc == 0 && codonToo) rc = ensureCodonPatterns(context, ds, records.codon);
  return rc;
}

int compressCodonPatterns(const LikelihoodSettings &settings, DataSet *ds, PatternData *pd) {
  if (ds == nullptr || pd == nullptr) return 1;
  int32_t codonCount = 0;
  if (!requireCodonData(ds, true, &codonCount)) return 1;
  if (!ds->dataFlagsValid && initDataFlags(ds) != 0) return 1;
  showBusyStatus(1, "Compressing patterns...");
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, settings.geneticCode.c_str());
  if (info.codeNumber < 0) return 1;
  printHooks.print("\nCompressing site patterns for codon model; genetic code in effect = %s\n",
                   getGeneticCodeName(info.codeNumber));
  freeBookkeeping(pd);
  dropPatternSet(pd);
  pd->isCodon = 1;
  pd->conditioned = pd->variableStateSpaces = 0;
  uint32_t n = info.senseCodonCount, ntax = ds->activeTaxonCount;
  PatternBuilder b;
  b.set = createPatternSet(ds, ntax, n, static_cast<uint32_t>(codonCount), true, false);
  b.table = b.set ? newHashTable(kHashMinBuckets, static_cast<uint32_t>(codonCount), kHashJenkins, nullptr) : nullptr;
  if (b.set == nullptr || b.table == nullptr) {
    freePatternSet(b.set);
    return 1;
  }
  PatternSet *set = b.set;
  // The codes stop at missing: an ambiguous codon is stored as missing and not as a combination,
  // so nextCode does not move during the loop.
  set->codeCount = b.nextCode = n + 1;
  set->siteCount = static_cast<uint32_t>(codonCount);
  NucleotideMaskTable masks;
  makeNucleotideMaskTable(ds, &masks);
  uint32_t partialGaps = 0, gapCodons = 0, stops = 0, ambiguous = 0, firstTaxon = 0, firstChar = 0;
  uint8_t *row = set->workRow;
  uint32_t chars[3];
  for (bool more = firstCodonChars(ds, chars); more; more = nextCodonChars(ds, chars)) {
    if (isInterruptPending() && confirmStopSearch()) {
      freePatternSet(set);
      return 2;
    }
    bool nonSingle = false;
    for (uint32_t t = 0; t < ntax; t++) {
      // bases[k] is set only where the mask has one bit. The tests below make sure that
      // codonOfBases is reached with all three set: masks 1, 2, 4 give bases 0, 1, 2; masks 1, 0,
      // 4 count as a partial gap; masks 1, 3, 4 count as ambiguous.
      int gaps = 0, bases[3];
      bool unresolved = false;
      for (int k = 0; k < 3; k++) {
        uint8_t mask = masks.maskOfCode[getCellCode(ds, t, chars[k])];
        if (mask == 0) gaps++;
        else if (std::popcount(mask) != 1) unresolved = true;
        else bases[k] = std::countr_zero(mask);
      }
      // Gapped, ambiguous and tolerated stop codons all keep this missing code; only a sense codon
      // replaces it.
      uint8_t code = static_cast<uint8_t>(n);
      if (gaps == 3) {
        gapCodons++;
      } else if (gaps > 0) {
        // The first partly gapped codon is remembered by taxon and first character so that the
        // report at the end can name a place.
        if (partialGaps++ == 0) {
          firstTaxon = t;
          firstChar = chars[0];
        }
      } else if (unresolved) {
        ambiguous++;
      } else {
        int codon = codonOfBases(bases[0], bases[1], bases[2]);
        if (info.letters[codon] == '*') {
          if (settings.stopCodons == 1) {
            char text[4];
            // The set is freed before the message because this return skips the cleanup further
            // down. Nothing in the message is taken from the set.
            freePatternSet(set);
            return printHooks.error(
                0,
                "Stop codon '%s' encountered: taxon='%s', sites=(%d,%d,%d).\tMake sure that the appropriate "
                "genetic code is in effect, and that the reading frame is correct. Alternatively, you can use "
                "\"%s %s=missing\" to suppress this error and treat stop codons as 'missing'.",
                formatCodon(codon, text), getTaxonName(ds, t), chars[0] + 1, chars[1] + 1, chars[2] + 1, "lset",
                "stopCodons");
          }
          stops++;
        } else {
          code = info.senseOfCodon[codon];
        }
      }
      if (code >= n) nonSingle = true;
      row[t] = code;
    }
    // The weight of the first position stands for the whole codon; the weights of the other two
    // are not read.
    double weight = chars[0] < ds->weights.size() ? ds->weights[chars[0]].weight : 1.0;
    if (weight != static_cast<double>(static_cast<int64_t>(weight))) set->nonIntegerWeights = 1;
    int64_t p = findOrAddPattern(b, row, chars[0], weight, nonSingle, n);
    if (p < 0) {
      freePatternSet(set);
      return 1;
    }
    // All three positions lead to the same pattern, while its siteCount and weight rose once, so
    // counts are in codons and not in characters.
    for (uint32_t k : chars) set->siteToPatternBuild[k] = static_cast<uint32_t>(p);
  }
  if (set->patternCount == 0) {
    freePatternSet(set);
    return printHooks.error(0, "No included sites are compatible with the current likelihood or distance settings.");
  }
  // Codon patterns are not sorted, so they stay in the order in which their first codons were met.
  if (finishPatternSet(set, ds, false) != 0) {
    freePatternSet(set);
    return 1;
  }
  pd->patternSet = set;
  pd->setValid = 1;
  clearEmpiricalFrequencyFlags(pd);
  reportCodonTallyProblems(ds, partialGaps, gapCodons, stops, ambiguous, firstTaxon, firstChar);
  return 0;
}

int ensureCodonPatterns(const LikelihoodContext &context, DataSet *ds, PatternData *pd) {
  if (pd == nullptr) return 1;
  // The set is compressed only when missing or stale, but the bookkeeping is rebuilt on every
  // call, whatever the record's valid flag says.
  if (!pd->setValid || pd->patternSet == nullptr) {
    int rc = compressCodonPatterns(context.settings, ds, pd);
    if (rc != 0) return rc;
  }
  pd->isCodon = 1;
  return buildPatternBookkeeping(context, ds, pd);
}

bool patternsCompressed(const PatternData *pd) { return pd != nullptr && pd->valid; }
void markPatternsCompressed(PatternData *pd) {
  if (!pd) return;
  pd->valid = 1;
  patternWeightsChanged(pd);
}

void patternWeightsChanged(PatternData *pd) {
  // One counter serves all records, so two records or two states of one record never share a
  // stamp, and comparing stamps is enough to notice changed weights. Relaxed order suffices
  // because only the uniqueness of the number matters.
  static std::atomic<uint64_t> stampsGiven{0};
  if (pd) pd->weightsStamp = stampsGiven.fetch_add(1, std::memory_order_relaxed) + 1;
}

void tallySiteWeightsByPattern(PatternSet *set, const Partition *sitePartition, uint32_t subset) {
  if (set == nullptr || set->weights == nullptr) return;
  // The character weights are replaced, not scaled: each character of the subset adds exactly 1.
  // Without a partition, or with a subset out of range, all weights stay 0. The counts and the
  // weights stamp of a record are not touched.
  std::fill_n(set->weights, set->patternCount, 0.0);
  if (sitePartition == nullptr || subset >= getSubsetCount(sitePartition)) return;
  const PtnList *list = getSubsetLists(sitePartition);
  for (uint32_t c = getPtnListFirst(list, subset); c != kNoPattern; c = getPtnListNext(list, c))
    if (set->siteToPattern[c] != kNoPattern) set->weights[set->siteToPattern[c]] += 1.0;
}

// ---------------------------------------------------------------------------- bookkeeping

int buildPatternBookkeeping(const LikelihoodContext &context, DataSet *ds, PatternData *pd) {
  if (ds == nullptr || pd == nullptr || pd->patternSet == nullptr) return 1;
  showBusyStatus(1, "Initializing site pattern bookkeeping...");
  freeBookkeeping(pd);
  std::vector<uint32_t> siteSubset;
  int rc = assignSiteSubsets(context, ds, pd, siteSubset);
  if (rc == 0) rc = pd->perSiteSubsets ? buildSubsetEnginePatterns(ds, pd, siteSubset) : buildPlainEnginePatterns(ds, pd);
  if (rc == 0) {
    // The state count has to be in place before the summary, because fillPatternStateLists takes
    // its row length from it.
    pd->stateCount = pd->patternSet->stateCount;
    rc = summarizeConstantPatterns(context, ds, pd);
  }
  if (rc != 0) {
    // A failure removes the engine arrays but leaves the pattern set, so a later attempt need not
    // compress again.
    freeBookkeeping(pd);
    return 1;
  }
  pd->valid = 1;
  patternWeightsChanged(pd);
  return 0;
}

namespace {
// Fills the set's per-pattern summary of its cells (cellsCommon, firstSingle, firstObservedLow).
int scanPatternCells(PatternSet *set) {
  const uint32_t n = set->stateCount, ntax = set->taxonCount, count = set->patternCount;
  const size_t patterns = std::max(count, 1u);
  set->cellsCommon = allocateArrayOf<uint64_t>(patterns);
  set->firstSingle = allocateArrayOf<int16_t>(patterns);
  set->firstObservedLow = allocateArrayOf<int16_t>(patterns);
  std::vector<uint8_t> observedOf;
  try {
    observedOf.assign(count, 0);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
  }
  if (!set->cellsCommon || !set->firstSingle || !set->firstObservedLow || observedOf.size() != count) {
    // All three arrays are given up together, since summarizeConstantPatterns tests cellsCommon
    // alone to decide whether the scan has been done.
    set->cellsCommon = static_cast<uint64_t *>(freeMemory(set->cellsCommon));
    set->firstSingle = static_cast<int16_t *>(freeMemory(set->firstSingle));
    set->firstObservedLow = static_cast<int16_t *>(freeMemory(set->firstObservedLow));
    return 1;
  }
  // The matrix is kept taxon by taxon, so it is read row by row, each pattern's cells still in
  // taxon order. The arrays through locals: the byte stores of observedOf could otherwise
  // change them for all the compiler knows, and every cell would load them again.
  uint64_t *common = set->cellsCommon;
  int16_t *single = set->firstSingle, *firstMask = set->firstObservedLow;
  uint8_t *observed = observedOf.data();
  const uint64_t *codeMasks = set->codeMasks;
  const uint32_t codeCapacity = set->codeCapacity;
  // The masks are combined by AND, so the start value must have every bit set. Single state 0
  // (mask 1) with a cell of states 0 and 2 (mask 5) leaves 1: both cells can be state 0, so the
  // pattern can be constant.
  std::fill_n(common, count, ~0ull);
  std::fill_n(single, count, int16_t{-1});
  std::fill_n(firstMask, count, int16_t{-1});
  for (uint32_t t = 0; t < ntax; t++) {
    const uint8_t *cells = set->matrix[t];
    for (uint32_t p = 0; p < count; p++) {
      uint8_t code = cells[p];
      if (code == n) continue;
      // A code outside the table contributes no states, so its pattern ends with common = 0 and is
      // not taken as constant.
      uint64_t mask = code < codeCapacity ? codeMasks[code] : 0;
      // Only the first observed cell sets this, and only with its lowest state; observed is marked
      // right after it.
      if (!observed[p] && mask) firstMask[p] = static_cast<int16_t>(std::countr_zero(mask));
      observed[p] = 1;
      common[p] &= mask;
      if (single[p] < 0 && code < n) single[p] = code;
    }
  }
  for (uint32_t p = 0; p < count; p++)
    if (!observed[p]) common[p] = 0;
  return 0;
}
} // namespace

int summarizeConstantPatterns(const LikelihoodContext &context, DataSet *ds, PatternData *pd) {
  PatternSet *set = pd->patternSet;
  uint32_t n = set->stateCount;
  if (fillCodeTable(set) != 0) return 1;
  // Bytes per mask: 1 for 4 states, 4 for 20 states, 8 for 61 states. The choice must leave at
  // least one bit per state, since the masks are cut to this width when stored.
  uint32_t unit = constantMaskUnit(n), count = pd->patternCount;
  pd->constantMask = allocateArray(unit, std::max(count, 1u));
  if (pd->constantMask == nullptr) return 1;
  std::vector<double> tally(std::max(n, 1u), 0.0);
  double constantWeight = 0;
  // The scan depends only on the set's rows and codes, so its result stays with the set and later
  // bookkeeping reuses it.
  if (!set->cellsCommon && scanPatternCells(set) != 0) return 1;
  for (uint32_t e = 0; e < count; e++) {
    uint32_t p = pd->sourcePattern[e];
    // Conditioning patterns have no source row to summarise, so their mask keeps the value it was
    // allocated with.
    if (p == kNoPattern) continue;
    const uint64_t common = set->cellsCommon[p];
    const int singleState = set->firstSingle[p], firstMaskState = set->firstObservedLow[p];
    if (unit == 1) static_cast<uint8_t *>(pd->constantMask)[e] = static_cast<uint8_t>(common);
    else if (unit == 4) static_cast<uint32_t *>(pd->constantMask)[e] = static_cast<uint32_t>(common);
    else static_cast<uint64_t *>(pd->constantMask)[e] = common;
    if (common == 0) continue;
    // The weight goes to one state: the first plainly observed one if there is one, otherwise the
    // lowest state of the first observed cell.
    int state = singleState >= 0 ? singleState : firstMaskState;
    constantWeight += pd->patternWeights[e];
    if (state >= 0 && static_cast<uint32_t>(state) < n) tally[state] += pd->patternWeights[e];
  }
  if (pd->variableStateSpaces && pd->subsetModels && pd->subsetModels[0] &&
      pd->subsetModels[0]->params.dataKind == kModelMk && fillPatternStateLists(context.settings, ds, pd) != 0)
    return 1;
  // The pattern ranges of the models in effect.
  if (!pd->isCodon) {
    std::vector<uint32_t> modelSubsetOfSite;
    uint32_t modelSubsetCount = 0;
    if (getModelPartitionSubsets(context, ds, modelSubsetOfSite, &modelSubsetCount)) {
      for (Model *model = getFirstModelInEffect(context); model; model = getNextModelInEffect(model)) {
        // A model without patterns keeps first = -1 and last = 0, so the negative first index has
        // to be tested before the range is used. Sites outside the partition match no model.
        model->firstPattern = -1;
        model->lastPattern = 0;
        for (uint32_t e = 0; e < count; e++) {
          uint32_t site = pd->representativeSite[e];
          if (site == kNoPattern || modelSubsetOfSite[site] != model->subsetIndex) continue;
          if (model->firstPattern < 0) model->firstPattern = static_cast<int32_t>(e);
          model->lastPattern = static_cast<int32_t>(e);
        }
      }
    } else if (Model *model = getFirstModelOrDefault(context)) {
      // Without a partition the range covers the whole engine list, conditioning patterns
      // included.
      model->firstPattern = 0;
      model->lastPattern = static_cast<int32_t>(count) - 1;
    }
  }
  double totalWeight = 0, totalCount = 0;
  for (uint32_t e = 0; e < count; e++) {
    totalWeight += pd->patternWeights[e];
    totalCount += pd->patternCounts[e];
  }
  // With total weight 12 and constant patterns of weight 2 in state 0 and 1 in state 1, the
  // proportion is 0.25 and the frequencies are 2/3 and 1/3. When nothing is constant the
  // frequencies are not written, so hasConstantPatterns has to be read before them.
  set->constantProportion = totalWeight != 0 ? constantWeight / totalWeight : 0;
  if (constantWeight != 0)
    for (uint32_t s = 0; s < n; s++) set->constantFreqs[s] = tally[s] / constantWeight;
  set->hasConstantPatterns = constantWeight != 0 ? 1 : 0;
  pd->totalCount = totalCount;
  pd->totalWeight = totalWeight;
  return 0;
}

// ------------------------------------------------------------------ models and state spaces

Model *getPatternSubsetModel(const PatternData *pd, uint32_t subset) {
  return pd && pd->subsetModels && subset < pd->subsetCount ? pd->subsetModels[subset] : nullptr;
}
Model *getPatternModel(const PatternData *pd, uint32_t pattern) {
  if (pd == nullptr || pd->patternSubset == nullptr || pattern >= pd->patternCount) return nullptr;
  return getPatternSubsetModel(pd, pd->patternSubset[pattern]);
}
Model *getSiteModel(const PatternData *pd, uint32_t site) {
  if (pd == nullptr || pd->siteToEnginePattern == nullptr) return nullptr;
  // A site without a pattern holds kNoPattern, which lies beyond patternCount, so getPatternModel
  // answers null for it.
  return getPatternModel(pd, pd->siteToEnginePattern[site]);
}
uint32_t getSubsetRateCategoryCount(const PatternData *pd, uint32_t subset) {
  return getRateCategoryCount(getPatternSubsetModel(pd, subset));
}
uint32_t getPatternStateCount(const PatternData *pd, uint32_t pattern) {
  if (pd->variableStateSpaces && pd->patternStateCounts && pattern < pd->patternCount)
    return pd->patternStateCounts[pattern];
  return pd->patternSet ? pd->patternSet->stateCount : pd->stateCount;
}

// Missing and combination codes (n and above) stay as they are. A single state is looked up
// even when its code is k or more: in a pattern of the states {1, 2} state 2 is local state 1.
int mapStateToPatternSpace(int code, const uint8_t *stateList, uint32_t n, uint32_t k) {
  // With n = 3 and the list 1, 2 (k = 2), code 0 gives -1 because the pattern lacks that state,
  // while code 3, missing, comes back unchanged.
  if (k == 0) return -1;
  if (code >= static_cast<int>(n) || n == k) return code;
  for (uint32_t i = 0; i < k; i++)
    if (stateList[i] == code) return static_cast<int>(i);
  return -1;
}

// ------------------------------------------------------------------------- empirical marks

int computeModelEmpiricalFrequencies(const LikelihoodContext &context, PatternData *pd, DataSet *ds) {
  if (pd == nullptr || pd->empiricalDone) return 0;
  Model *first = getFirstModelInEffect(context);
  // When no model is in effect, the loop runs once on the default model: first is null, so the
  // step expression ends it at once.
  for (Model *model = first ? first : getFirstModelOrDefault(context); model;
       model = first ? getNextModelInEffect(model) : nullptr) {
    // Mk models are passed over, as are models without a place to store the result.
    if (model->params.dataKind == kModelMk || model->empiricalFreqs == nullptr) continue;
    computeEmpiricalStateFrequencies(ds, pd, model, -1, model->empiricalFreqs);
  }
  pd->empiricalDone = 1;
  return 0;
}
void clearEmpiricalFrequencyFlags(PatternData *pd) {
  if (pd) pd->empiricalDone = pd->codonEmpiricalDone = 0;
}
bool areEmpiricalFrequenciesComputed(const PatternData *pd) { return pd && pd->empiricalDone; }
bool getPatternDataMark(const PatternData *pd) { return pd && pd->codonEmpiricalDone; }

// ---------------------------------------------------------------------------- invalidation

void invalidatePatterns(bool freeSets) {
  for (PatternData *pd : {records.general, records.codon}) {
    if (pd == nullptr) continue;
    // Without freeSets the coded characters survive and only the general record's bookkeeping is
    // marked stale below. The codon record needs no such mark, because ensureCodonPatterns
    // rebuilds its bookkeeping each time.
    if (freeSets) dropPatternSet(pd);
    clearEmpiricalFrequencyFlags(pd);
  }
  if (records.general) records.general->valid = 0;
  invalidateLikelihoodResults();
  invalidateDistanceMatrix();
}

int invalidatePatternsOnChange(OptionDescriptor *option) {
  if (hasOptionValueChanged(option)) invalidatePatterns(true);
  return 0;
}

void releaseLikelihoodStorage(bool freePatternSets, bool freeRecords) {
  for (PatternData *pd : {records.general, records.codon}) {
    if (pd == nullptr) continue;
    freeBookkeeping(pd);
    releasePatternDataStorage(pd, freePatternSets);
    if (freePatternSets) dropPatternSet(pd);
  }
  for (int i = 0; i < getNamedModelCount(); i++)
    if (Model *model = getNamedModel(i)) model->prepared = 0;
  if (freeRecords) {
    // This frees the pattern sets too, even if freePatternSets is false, and clears the registered
    // pointers on the way.
    freePatternData(records.general);
    freePatternData(records.codon);
    records.current = nullptr;
  }
  setLikelihoodInitialised(false);
}

// ---------------------------------------------------------------------- four-taxon patterns

PatternSet *createAllFourTaxonPatterns(PatternData *pd, DataSet *ds) {
  // Four taxa with four states each give 4 to the power 4 = 256 patterns, one for each possible
  // row.
  constexpr uint32_t kTaxa = 4, kStates = 4, kPatterns = 256;
  PatternSet *set = createPatternSet(nullptr, kTaxa, kStates, kPatterns, false, false);
  if (set == nullptr) return nullptr;
  // Only the four single states and missing occur: their code table is that of any
  // four-state set, so it is made here rather than copied from the compressed patterns.
  set->codeCount = kStates + 1;
  fillCodeTable(set);
  (void)pd;
  // The program-wide sets and results are discarded as well, so the ordinary patterns have to be
  // compressed again afterwards.
  invalidatePatterns(true);
  uint8_t row[kTaxa];
  for (uint32_t i = 0; i < kPatterns; i++) {
    // Two bits per taxon, the first taxon in the highest pair: i = 27 is binary 00 01 10 11 and
    // gives the row 0, 1, 2, 3. A row's index can therefore be computed from its states.
    for (uint32_t t = 0; t < kTaxa; t++) row[t] = static_cast<uint8_t>(i >> (2 * (kTaxa - 1 - t)) & 3);
    SitePattern *p = createSitePattern(row, kTaxa, nullptr);
    if (p == nullptr) return freePatternSet(set);
    p->firstSite = static_cast<int32_t>(i);
    p->stateCount = kStates;
    set->patterns[set->patternCount++] = p;
  }
  // The rows are already in ascending order and no sort is asked for, so pattern i keeps index i.
  // Without a data set the site table stays unassigned, and each weight is 1 until it is tallied.
  if (finishPatternSet(set, nullptr, false) != 0) return freePatternSet(set);
  (void)ds;
  return set;
}
