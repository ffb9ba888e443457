// The pairwise distance matrix: sites read once into state-set rows, each pair tallied and
// corrected by the formula of the measure, and undefined distances resolved. Nucleotide data
// take the four-state forms with ambiguous cells apportioned; other data compare the sites
// where both taxa have a single state.
#include "distance/distance_calculation.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/thread_group.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/generated_data.h"
#include "data/genetic_codes.h"
#include "data/ry_coding.h"
#include "distance/distance_formulas.h"
#include "distance/distance_options.h"
#include "distance/distance_types.h"
#include "distance/kernels/pair_tally.h"

bool invariantSitesApply(int32_t type) {
  return (type >= kDistanceP && type <= kDistanceCustom) || type == kDistanceLogDet;
}
bool gammaRatesApply(int32_t type) { return type >= kDistanceJC && type <= kDistanceCustom; }
bool separateClassesApply(int32_t type) {
  return type >= kDistanceAbs && type <= kDistanceCustom && type != kDistanceTajNei;
}

namespace {

constexpr double kTiny = 1e-10;

// The states of R/Y-coded data, and the bit planes made.
int finishDistanceSites(DataSet *dataSet, DistanceSites &sites);

// Cheaper than a population count where the processor has no instruction for it.
bool isSingleState(uint64_t mask) { return mask != 0 && (mask & (mask - 1)) == 0; }
uint32_t stateOf(uint64_t mask) { return static_cast<uint32_t>(std::countr_zero(mask)); }

// Base frequencies for removing invariable sites in proportion: the empirical frequencies of
// all cells, or those of the sites whose cells share a state (each counted for the state of
// its first single cell, or, with none, for the lowest state of its first cell). False when
// nothing was counted.
bool invariantFrequencies(const DistanceSites &sites, bool constantOnly, std::vector<double> &out) {
  const uint32_t k = sites.stateCount;
  out.assign(k, 0.0);
  if (constantOnly) {
    for (uint32_t s = 0; s < sites.siteCount; s++) {
      uint64_t common = sites.allStates, first = 0;
      for (uint32_t t = 0; t < sites.taxonCount; t++) {
        const uint64_t m = sites.row(t)[s];
        if (m == sites.allStates) continue;
        common &= m;
        if (!first) first = m;
      }
      // A single cell makes the shared state that cell's.
      if (first && common) out[stateOf(isSingleState(common) ? common : first)] += sites.weights[s];
    }
    double total = 0;
    for (double v : out) total += v;
    if (total <= 0) return false;
    for (double &v : out) v /= total;
    return true;
  }
  // The weight of the cells of each state set (missing cells apart); an ambiguous cell is then
  // shared among its states in proportion to their frequencies, repeated from equal ones until
  // they settle (at most 20 rounds), as the empirical frequencies of the likelihood code are.
  std::map<uint64_t, double> weightOf;
  for (uint32_t s = 0; s < sites.siteCount; s++)
    for (uint32_t t = 0; t < sites.taxonCount; t++) {
      const uint64_t m = sites.row(t)[s];
      if (m != sites.allStates) weightOf[m] += sites.weights[s];
    }
  std::vector<double> f(k, 1.0 / k), next(k);
  for (int round = 0; round < 20; round++) {
    std::fill(next.begin(), next.end(), 0.0);
    bool ambiguous = false;
    for (const auto &[m, w] : weightOf) {
      if (w == 0) continue;
      if (isSingleState(m)) {
        next[stateOf(m)] += w;
        continue;
      }
      ambiguous = true;
      double share = 0;
      for (uint64_t b = m; b; b &= b - 1) share += f[stateOf(b)];
      if (share > 0)
        for (uint64_t b = m; b; b &= b - 1) next[stateOf(b)] += w * f[stateOf(b)] / share;
    }
    double total = 0;
    for (double v : next) total += v;
    if (total <= 0) return false;
    double change = 0;
    for (uint32_t x = 0; x < k; x++) {
      change += std::fabs(next[x] / total - f[x]);
      f[x] = next[x] / total;
    }
    if (!ambiguous || change < 1e-8) break;
  }
  out = f;
  return true;
}

// Weighted differences of two taxa: both single and different, or (either ambiguous, or
// classes counted apart) sets that do not overlap; missing cells count nothing.
double absoluteDifference(const DistanceSites &sites, uint32_t i, uint32_t j, int32_t subst, bool &shared) {
  const uint64_t *a = sites.row(i), *b = sites.row(j);
  constexpr uint64_t purines = 0x5, pyrimidines = 0xA;  // A, G and C, T
  double all = 0, ti = 0, tv = 0;
  shared = false;
  for (uint32_t s = 0; s < sites.siteCount; s++) {
    const uint64_t x = a[s], y = b[s];
    if (x == sites.allStates || y == sites.allStates) continue;
    shared = true;
    if (x & y) continue;
    const double w = sites.weights[s];
    all += w;
    const bool transversion = ((x & ~purines) == 0 && (y & ~pyrimidines) == 0) ||
                              ((y & ~purines) == 0 && (x & ~pyrimidines) == 0);
    (transversion ? tv : ti) += w;
  }
  return subst == kCountAll ? all : splitSubstitutionDistance(ti, tv, subst);
}

double nucleotideFormula(int32_t type, const double *f, const FormulaSettings &s, const DistanceCalcSettings &calc) {
  switch (type) {
  case kDistanceCustom: return customDistance(f, s, calc.classNumbers, calc.equalBaseFrequencies);
  case kDistanceP: return pDistance(f, s);
  case kDistanceJC: return jcDistance(f, s);
  case kDistanceF81: return f81Distance(f, s);
  case kDistanceTajNei: return tajimaNeiDistance(f, s);
  case kDistanceK2P: return k2pDistance(f, s);
  case kDistanceHKY85: return hky85Distance(f, s);
  case kDistanceF84: return f84Distance(f, s);
  case kDistanceK3P: return s.subst == kCountAll ? k3pDistance(f, s) : k3pClassDistance(f, s);
  case kDistanceTamNei: return tamuraNeiDistance(f, s);
  case kDistanceGTR: return gtrDistance(f, s);
  case kDistanceLogDet: return logDetDistance(f, 4);
  default: return kUndefinedDistance;
  }
}

double kStateFormula(int32_t type, const double *f, uint32_t k, const DistanceLog &log,
                     const DistanceCalcSettings &calc) {
  // The restriction-site measures read presence and absence; data of more states keep p.
  const int32_t measure = isRestrictionSiteDistance(type) && k != 2 ? kDistanceP : type;
  switch (measure) {
  case kDistanceJC: return kStateJcDistance(f, k, log);
  case kDistanceF81: return kStateF81Distance(f, k, log);
  case kDistanceLogDet: return logDetDistance(f, k);
  case kDistanceUpholt: return upholtDistance(f, calc.presentState, calc.recSeqLen);
  case kDistanceNeiLiSite: return neiLiSiteDistance(f, calc.presentState, calc.recSeqLen);
  case kDistanceNeiLiFrag: return neiLiFragmentDistance(f, calc.presentState, calc.recSeqLen);
  default: return kStatePDistance(f, k);
  }
}

// Sequence distances of nucleotides (not ratios) are scaled to all sites when invariable
// sites are assumed and allSitesMean is on.
double allSitesScale(const DistanceCalcSettings &settings, int32_t subst) {
  return settings.pInvar > 0 && settings.allSitesMean && subst != kCountRatio ? 1 - settings.pInvar : 1;
}

// Records one computed value as the calculation of the matrix does.
void storeDistance(DistanceMatrix &matrix, DistanceCalcReport &report, uint32_t i, uint32_t j, double value,
                   bool shared, double scale) {
  if (!shared) {
    if (report.noSharedCount++ == 0) {
      report.firstNoShared[0] = j;
      report.firstNoShared[1] = i;
    }
    matrix.at(i, j) = -0.0;
    return;
  }
  if (value < -kTiny) {
    report.undefinedCount++;
  } else {
    report.noneDefined = false;
    value = value < kTiny ? 0.0 : value * scale;
  }
  matrix.at(i, j) = value;
  if (value > report.largest) report.largest = value;
}

// Total or mean character difference: the parsimony distance of each pair (over the weight
// of the characters both have, for mean), with the parsimony data prepared for it.
int computeCharacterDifferences(DataSet *ds, const DistanceSites &sites, bool mean, DistanceMatrix &matrix,
                                DistanceCalcReport &report) {
  if (analysisServices().prepareStepCounting(ds)) return 1;
  report = DistanceCalcReport{};
  for (uint32_t i = 1; i < sites.taxonCount; i++)
    for (uint32_t j = 0; j < i; j++) {
      const uint64_t *a = sites.row(i), *b = sites.row(j);
      double compared = 0;
      for (uint32_t s = 0; s < sites.siteCount; s++)
        if (a[s] != sites.allStates && b[s] != sites.allStates) compared += sites.weights[s];
      double value = 0;
      if (compared > 0) {
        value = analysisServices().stepsBetween(ds, i, j);
        if (mean) value /= compared;
      }
      storeDistance(matrix, report, i, j, value, compared > 0, 1.0);
    }
  return 0;
}

// Nei-Gojobori distances over the codons of the included nucleotide characters under the
// current genetic code; a codon with an ambiguous or missing base or a stop counts as missing.
int computeCodonDistances(const DataSet *ds, double scale, DistanceMatrix &matrix, DistanceCalcReport &report) {
  int32_t codonCount = 0;
  if (!requireCodonData(ds, true, &codonCount)) return 1;
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, dataOptions.genCode);
  if (info.codeNumber < 0) return 1;
  const uint32_t n = ds->activeTaxonCount;
  std::vector<uint8_t> sense;
  std::vector<double> weights;
  std::unique_ptr<CodonSubstitutionTables> tables;
  try {
    sense.resize(size_t(n) * codonCount);
    weights.reserve(codonCount);
    tables = std::make_unique<CodonSubstitutionTables>();
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while computing distances.");
  }
  computeCodonSubstitutionTables(info.letters, tables.get());
  const uint8_t missing = static_cast<uint8_t>(info.senseCodonCount);
  uint32_t chars[3];
  uint32_t k = 0;
  for (bool more = firstCodonChars(ds, chars); more && k < uint32_t(codonCount);
       more = nextCodonChars(ds, chars), k++) {
    weights.push_back(chars[0] < ds->weights.size() ? ds->weights[chars[0]].weight : 1.0);
    for (uint32_t t = 0; t < n; t++) {
      uint8_t masks[3];
      for (int p = 0; p < 3; p++) masks[p] = getCellNucleotideMask(ds, getCellCode(ds, t, chars[p]));
      const CodonTranslation c = translateCodonMasks(info, masks);
      sense[size_t(t) * codonCount + k] = c.kind == CodonKind::Sense ? info.senseOfCodon[c.codon] : missing;
    }
  }
  report = DistanceCalcReport{};
  for (uint32_t i = 1; i < n; i++)
    for (uint32_t j = 0; j < i; j++) {
      const uint8_t *a = sense.data() + size_t(i) * codonCount, *b = sense.data() + size_t(j) * codonCount;
      bool shared = false;
      for (uint32_t c = 0; c < k && !shared; c++) shared = a[c] < missing && b[c] < missing;
      const double value = shared ? codonPairDistance(a, b, weights.data(), k, info, *tables) : 0.0;
      storeDistance(matrix, report, i, j, value, shared, scale);
    }
  return 0;
}

} // namespace

SiteMasks::SiteMasks(const SiteMasks &other) {
  if (!allocate(other.count_)) throw std::bad_alloc();
  std::copy(other.begin(), other.end(), begin());
}

SiteMasks &SiteMasks::operator=(const SiteMasks &other) {
  if (this != &other) *this = SiteMasks(other);
  return *this;
}

bool SiteMasks::allocate(size_t count) {
  block_.release();
  count_ = 0;
  if (count == 0) return true;
  if (checkArraySize(count, sizeof(uint64_t)) != 0) return false;
  if (!block_.allocate(count * sizeof(uint64_t))) return false;
  count_ = count;
  return true;
}

namespace {

// Every taxon's row of masks. A large block (its pages first touched here, which on some systems
// costs more than the writes) is written on the thread group in runs of whole rows, so that the
// members take different pages at once; each row is written alone, so the masks are the same.
void writeMaskRows(DistanceSites &sites, ThreadGroup *group, const std::function<void(uint32_t, uint64_t *)> &row) {
  constexpr uint64_t kThreadedMasks = uint64_t{1} << 18;  // one huge page of masks
  const uint32_t threads = getThreadGroupSize(group);
  const auto rows = [&](uint64_t first, uint64_t end) {
    for (auto t = uint32_t(first); t < end; t++) row(t, sites.masks.data() + size_t(t) * sites.siteCount);
  };
  if (threads > 1 && sites.taxonCount >= 2 * threads && uint64_t(sites.taxonCount) * sites.siteCount >= kThreadedMasks)
    runThreadGroupRuns(group, sites.taxonCount, rows);
  else
    rows(0, sites.taxonCount);
}

} // namespace

namespace {
// Nucleotide data with symbols beyond the four bases: the characters of other states are left
// out of the sequence measures. True when the summary that marks them is at hand.
bool leavesOutNonNucleotides(DataSet *ds) {
  return (ds->dataFlags & kDataNucleotide) && ds->symbolCount != 4 && ensureCharTypeSummary(ds) == 0;
}
bool isLeftOut(const DataSet *ds, uint32_t c) {
  return c < ds->charStatus.size() && !(ds->charStatus[c] & kCharNucleotide);
}
} // namespace

uint32_t countInapplicableCharacters(DataSet *ds) {
  if (!ds || !(ds->dataFlags & kDataCharacters) || !leavesOutNonNucleotides(ds)) return 0;
  uint32_t count = 0;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!(ds->charStatus[c] & (kCharExcluded | kCharEliminated)) && isLeftOut(ds, c)) count++;
  return count;
}

int collectDistanceSites(DataSet *ds, DistanceSites &sites, ThreadGroup *group, SiteScope scope) {
  const uint32_t n = ds->activeTaxonCount;
  // The sequence measures read nucleotide data as the four bases, whatever other symbols the
  // data type was given.
  const bool basesOnly = scope == SiteScope::Measure && leavesOutNonNucleotides(ds);
  const uint32_t k = basesOnly ? 4 : ds->symbolCount;
  sites = DistanceSites{};
  sites.stateCount = k;
  sites.taxonCount = n;
  sites.nucleotide = (ds->dataFlags & kDataNucleotide) && k == 4;
  sites.ryCoded = sites.nucleotide && isRYCoded(ds);
  sites.allStates = k >= 64 ? ~0ull : (1ull << k) - 1;
  // Characters with the same column of cells are one site pattern carrying their weights. In
  // compact storage the columns are already distinct (over all taxa).
  std::vector<std::string> patterns;
  // The states of each cell code, looked up once: narrowed to the data's states, purines and
  // pyrimidines the two states of R/Y-coded data, none read as all. The masks are then written
  // once, as they are read.
  uint64_t maskOf[256];
  for (uint32_t code = 0; code < 256; code++) {
    uint64_t m = basesOnly ? getCellNucleotideMask(ds, static_cast<CellCode>(code))
                           : getCodeStateMask(ds, static_cast<CellCode>(code)) & sites.allStates;
    if (sites.ryCoded) m = purinePyrimidineMask(m);
    maskOf[code] = m ? m : sites.ryCoded ? 3 : sites.allStates;
  }
  const ColumnPatternTable *compact = ds->compactColumns;
  if (compact && compact->columnOfChar.size() >= ds->charCount) {
    try {
      std::vector<uint32_t> patternOfColumn(compact->columns.size(), UINT32_MAX);
      std::vector<uint32_t> columnOfPattern;
      for (uint32_t c = 0; c < ds->charCount; c++) {
        const uint32_t status = c < ds->charStatus.size() ? ds->charStatus[c] : 0;
        const uint32_t column = compact->columnOfChar[c];
        if ((status & (kCharExcluded | kCharEliminated)) || column >= compact->columns.size() ||
            (basesOnly && isLeftOut(ds, c)))
          continue;
        const double w = c < ds->weights.size() ? ds->weights[c].weight : 1.0;
        if (patternOfColumn[column] == UINT32_MAX) {
          patternOfColumn[column] = static_cast<uint32_t>(columnOfPattern.size());
          columnOfPattern.push_back(column);
          sites.weights.push_back(w);
        } else {
          sites.weights[patternOfColumn[column]] += w;
        }
      }
      sites.siteCount = static_cast<uint32_t>(columnOfPattern.size());
      if (!sites.masks.allocate(size_t(n) * sites.siteCount)) return 1;
      writeMaskRows(sites, group, [&](uint32_t t, uint64_t *row) {
        const uint32_t r = ds->taxa ? ds->taxa->activeToTaxon[t] : t;
        for (uint32_t s = 0; s < sites.siteCount; s++) row[s] = maskOf[compact->columns[columnOfPattern[s]][r]];
      });
    } catch (const std::bad_alloc &) {
      return printHooks.error(0, "Memory allocation failed while computing distances.");
    }
    return finishDistanceSites(ds, sites);
  }
  try {
    std::unordered_map<std::string, uint32_t> patternOf;
    std::string column(n, '\0');
    CharacterCells cells(ds);
    for (uint32_t c = 0; c < ds->charCount; c++) {
      const uint32_t status = c < ds->charStatus.size() ? ds->charStatus[c] : 0;
      if ((status & (kCharExcluded | kCharEliminated)) || (basesOnly && isLeftOut(ds, c))) continue;
      cells.select(c);
      for (uint32_t t = 0; t < n; t++) column[t] = static_cast<char>(cells[t]);
      const double w = c < ds->weights.size() ? ds->weights[c].weight : 1.0;
      auto [at, added] = patternOf.try_emplace(column, static_cast<uint32_t>(patterns.size()));
      if (added) {
        patterns.push_back(column);
        sites.weights.push_back(w);
      } else {
        sites.weights[at->second] += w;
      }
    }
    sites.siteCount = static_cast<uint32_t>(patterns.size());
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while computing distances.");
  }
  if (!sites.masks.allocate(size_t(n) * sites.siteCount)) return 1;
  writeMaskRows(sites, group, [&](uint32_t t, uint64_t *row) {
    for (uint32_t s = 0; s < sites.siteCount; s++) row[s] = maskOf[static_cast<unsigned char>(patterns[s][t])];
  });
  return finishDistanceSites(ds, sites);
}

namespace {
int finishDistanceSites(DataSet *, DistanceSites &sites) {
  if (sites.ryCoded) {
    sites.stateCount = 2;
    sites.allStates = 3;
  }
  if (!buildSitePlanes(sites)) return printHooks.error(0, "Memory allocation failed while computing distances.");
  return 0;
}
} // namespace

bool buildSitePlanes(DistanceSites &sites) {
  const uint32_t k = sites.stateCount, n = sites.taxonCount;
  sites.classes.clear();
  sites.planes.clear();
  sites.siteAtBit.clear();
  sites.sparseSites.clear();
  sites.words = 0;
  if (k < 2 || k > 4 || sites.siteCount == 0) return true;
  // Weights up to this are spread over as many bits of weight 1.
  constexpr double kSpreadWeights = 16;
  try {
    std::vector<uint32_t> spread, rest;
    for (uint32_t s = 0; s < sites.siteCount; s++) {
      const double w = sites.weights[s];
      if (w == 0) continue;
      if (w > 0 && w <= kSpreadWeights && w == std::floor(w))
        for (int copy = 0; copy < static_cast<int>(w); copy++) spread.push_back(s);
      else
        rest.push_back(s);
    }
    std::stable_sort(rest.begin(), rest.end(), [&](uint32_t x, uint32_t y) { return sites.weights[x] < sites.weights[y]; });
    auto addClass = [&](double weight, const uint32_t *members, size_t count) {
      const uint32_t first = sites.words, words = static_cast<uint32_t>((count + 63) / 64);
      sites.classes.push_back({weight, first, first + words});
      sites.siteAtBit.resize(size_t(first + words) * 64, UINT32_MAX);
      std::copy(members, members + count, sites.siteAtBit.begin() + size_t(first) * 64);
      sites.words += words;
    };
    if (!spread.empty()) addClass(1.0, spread.data(), spread.size());
    for (size_t a = 0; a < rest.size();) {
      size_t b = a;
      while (b < rest.size() && sites.weights[rest[b]] == sites.weights[rest[a]]) b++;
      if (b - a >= 64)
        addClass(sites.weights[rest[a]], rest.data() + a, b - a);
      else
        sites.sparseSites.insert(sites.sparseSites.end(), rest.begin() + a, rest.begin() + b);
      a = b;
    }
    const size_t perTaxon = size_t(k + 1) * sites.words;
    sites.planes.assign(size_t(n) * perTaxon, 0);
    for (uint32_t t = 0; t < n; t++) {
      uint64_t *planes = sites.planes.data() + size_t(t) * perTaxon;
      const uint64_t *row = sites.row(t);
      for (size_t bit = 0; bit < sites.siteAtBit.size(); bit++) {
        const uint32_t s = sites.siteAtBit[bit];
        if (s == UINT32_MAX) continue;
        const uint64_t m = row[s];
        const uint32_t plane = isSingleState(m) ? stateOf(m) : k;
        planes[size_t(plane) * sites.words + bit / 64] |= 1ull << (bit % 64);
      }
    }
  } catch (const std::bad_alloc &) {
    sites.planes.clear();
    return false;
  }
  return true;
}

double tallyPairDivergence(const DistanceSites &sites, uint32_t i, uint32_t j, bool inferAmbiguous,
                           const InvariantRemoval &removal, double *tally) {
  PairTallyWork work;
  return tallyPairDivergence(sites, i, j, inferAmbiguous, removal, tally, work);
}

double tallyPairDivergence(const DistanceSites &sites, uint32_t i, uint32_t j, bool inferAmbiguous,
                           const InvariantRemoval &removal, double *tally, PairTallyWork &work,
                           double *rawCounts) {
  const uint32_t k = sites.stateCount;
  std::vector<double> &counts = work.counts;
  counts.assign(size_t(k) * k, 0.0);
  // Ambiguous pairings merged by their two state sets: a flat table for up to four states
  // (gappy alignments meet one at many sites of every pair), a sorted list for more.
  auto &ambiguous = work.ambiguous;
  ambiguous.clear();
  const bool flat = k <= 4;
  auto addFlat = [&](uint64_t x, uint64_t y, double w) {
    const auto cell = static_cast<uint16_t>(x << 4 | y);
    if (work.flat[cell] == 0) work.flatUsed.push_back(cell);
    work.flat[cell] += w;
  };
  double total = 0;
  const uint64_t *a = sites.row(i), *b = sites.row(j);
  if (sites.hasPlanes()) {
    const PairTallyRows rows{sites.planeRow(i), sites.planeRow(j), k, sites.words};
    static const PairTallyKernel kernel = bestPairTallyKernel();
    const uint64_t anyAmbiguous =
        kernel(rows, sites.classes.data(), static_cast<uint32_t>(sites.classes.size()), counts.data());
    for (double c : counts) total += c;
    if (inferAmbiguous && anyAmbiguous) {
      const uint64_t *ambiguousA = rows.a + size_t(k) * sites.words, *ambiguousB = rows.b + size_t(k) * sites.words;
      for (const PairTallyClass &c : sites.classes)
        for (uint32_t w = c.firstWord; w < c.lastWord; w++)
          for (uint64_t u = ambiguousA[w] | ambiguousB[w]; u; u &= u - 1) {
            const uint32_t s = sites.siteAtBit[size_t(w) * 64 + std::countr_zero(u)];
            const uint64_t x = a[s], y = b[s];
            if (!(x == sites.allStates && y == sites.allStates)) addFlat(x, y, c.weight);
          }
    }
    // The sites of rare weights, one by one.
    for (uint32_t s : sites.sparseSites) {
      const uint64_t x = a[s], y = b[s];
      const double w = sites.weights[s];
      if (isSingleState(x) && isSingleState(y)) {
        counts[stateOf(x) * k + stateOf(y)] += w;
        total += w;
      } else if (inferAmbiguous && !(x == sites.allStates && y == sites.allStates)) {
        addFlat(x, y, w);
      }
    }
  } else {
    std::map<std::pair<uint64_t, uint64_t>, double> merged;
    for (uint32_t s = 0; s < sites.siteCount; s++) {
      const uint64_t x = a[s], y = b[s];
      const double w = sites.weights[s];
      if (isSingleState(x) && isSingleState(y)) {
        counts[stateOf(x) * k + stateOf(y)] += w;
        total += w;
      } else if (inferAmbiguous && !(x == sites.allStates && y == sites.allStates)) {
        if (flat)
          addFlat(x, y, w);
        else
          merged[{x, y}] += w;
      }
    }
    ambiguous.assign(merged.begin(), merged.end());
  }
  if (!work.flatUsed.empty()) {
    // In the order of their state sets, as a map would hold them.
    std::sort(work.flatUsed.begin(), work.flatUsed.end());
    for (uint16_t cell : work.flatUsed) {
      ambiguous.push_back({{uint64_t(cell >> 4), uint64_t(cell & 15)}, work.flat[cell]});
      work.flat[cell] = 0;
    }
    work.flatUsed.clear();
  }
  if (rawCounts) std::copy(counts.begin(), counts.end(), rawCounts);
  if (total <= 0) return 0;
  const bool removing = removal.pInvar > 0 && (removal.equal || removal.frequencies);
  if (ambiguous.empty() && !removing) {
    // Nothing to apportion or remove: the proportions of the counts.
    for (size_t c = 0; c < counts.size(); c++) tally[c] = counts[c] / total;
    return total;
  }
  std::vector<double> &adjusted = work.adjusted;
  adjusted.assign(counts.begin(), counts.end());
  if (!ambiguous.empty()) {
    std::vector<double> &rowSum = work.rowSum, &columnSum = work.columnSum;
    rowSum.assign(k, 0.0);
    columnSum.assign(k, 0.0);
    for (uint32_t x = 0; x < k; x++)
      for (uint32_t y = 0; y < k; y++) {
        rowSum[x] += counts[x * k + y] / total;
        columnSum[y] += counts[x * k + y] / total;
      }
    double added = 0;
    for (const auto &[pair, w] : ambiguous) {
      double sumF = 0, sumMargins = 0;
      for (uint64_t p = pair.first; p; p &= p - 1)
        for (uint64_t q = pair.second; q; q &= q - 1) {
          sumF += counts[stateOf(p) * k + stateOf(q)] / total;
          sumMargins += rowSum[stateOf(p)] * columnSum[stateOf(q)];
        }
      if (sumF <= 0 && sumMargins <= 0) continue;
      for (uint64_t p = pair.first; p; p &= p - 1)
        for (uint64_t q = pair.second; q; q &= q - 1) {
          const uint32_t x = stateOf(p), y = stateOf(q);
          adjusted[x * k + y] +=
              sumF > 0 ? w * (counts[x * k + y] / total) / sumF : w * rowSum[x] * columnSum[y] / sumMargins;
        }
      added += w;
    }
    total += added;
  }
  if (removing) {
    const double v = removal.pInvar * total;
    for (uint32_t x = 0; x < k; x++) adjusted[x * k + x] -= removal.equal ? v / k : v * removal.frequencies[x];
    total -= v;
  }
  for (size_t c = 0; c < adjusted.size(); c++) tally[c] = adjusted[c] / total;
  return total;
}

DistanceCalcSettings currentDistanceSettings() {
  const DistanceOptions &o = distanceOptions;
  DistanceCalcSettings s;
  s.type = o.distance;
  s.subst = o.subst;
  s.gammaRates = o.rates == 1;
  s.shape = o.shape;
  s.pInvar = o.pInvar;
  s.removeEqual = o.removeFreq == 1;
  s.constantSiteFrequencies = o.estFreq == 1;
  s.allSitesMean = o.allSitesMean != 0;
  s.inferAmbiguous = o.missDist == 0;
  s.undefMult = o.undefMult;
  s.recSeqLen = o.recSeqLen;
  const int32_t classes[6] = {o.cAC, o.cAG, o.cAT, o.cCG, o.cCT, o.cGT};
  std::copy(classes, classes + 6, s.classNumbers);
  s.equalBaseFrequencies = o.baseFreq == 0;
  return s;
}

bool pairDistancesWorthThreads(uint32_t taxa, uint64_t sites) {
  // Pairs times sites below which the pairs are not worth splitting among threads.
  constexpr double kThreadedPairWork = 1 << 24;
  return 0.5 * double(taxa) * (double(taxa) - 1) * double(sites) >= kThreadedPairWork;
}

namespace {

// A run of rows of the pair matrix and what it met, for one segment of the thread group.
struct PairRowRun {
  const std::function<void(uint32_t, uint32_t, DistanceCalcReport &)> *rows;
  uint32_t first, end;
  DistanceCalcReport report;
  bool failed = false;
};

void runPairRows(uint32_t segment, void *runs) {
  PairRowRun &run = static_cast<PairRowRun *>(runs)[segment];
  try {
    (*run.rows)(run.first, run.end, run.report);
  } catch (const std::bad_alloc &) {
    run.failed = true;
  }
}

// Rows 1..n-1 in runs of about equal numbers of pairs (row i holds i pairs), one per segment of
// the thread group (the caller takes part); the runs' reports added in row order, so that the
// first pair without a shared site is the one the rows in order meet first. False when memory
// failed.
bool runPairRowsOnThreads(uint32_t n, ThreadGroup *group,
                          const std::function<void(uint32_t, uint32_t, DistanceCalcReport &)> &rows,
                          DistanceCalcReport &report) {
  const uint32_t threads = getThreadGroupSize(group);
  std::vector<PairRowRun> runs(threads);
  const double pairs = 0.5 * double(n) * (n - 1);
  uint32_t row = 1;
  for (uint32_t t = 0; t < threads; t++) {
    runs[t].rows = &rows;
    runs[t].first = row;
    const double upTo = pairs * (t + 1) / threads;
    while (row < n && (t + 1 == threads || 0.5 * double(row) * (row - 1) < upTo)) row++;
    runs[t].end = row;
  }
  runThreadGroupTask(group, runPairRows, runs.data());
  bool failed = false;
  report = DistanceCalcReport{};
  for (const PairRowRun &r : runs) {
    failed = failed || r.failed;
    if (r.report.noSharedCount && report.noSharedCount == 0) {
      report.firstNoShared[0] = r.report.firstNoShared[0];
      report.firstNoShared[1] = r.report.firstNoShared[1];
    }
    report.noSharedCount += r.report.noSharedCount;
    report.undefinedCount += r.report.undefinedCount;
    report.noneDefined = report.noneDefined && r.report.noneDefined;
    report.largest = std::max(report.largest, r.report.largest);
  }
  return !failed;
}

} // namespace

bool hasPotentiallyConstantSite(const DistanceSites &sites) {
  for (uint32_t s = 0; s < sites.siteCount; s++) {
    if (!(sites.weights[s] > 0)) continue;
    // The states all cells allow; a column of missing cells alone tells nothing.
    uint64_t shared = sites.allStates;
    bool observed = false;
    for (uint32_t t = 0; t < sites.taxonCount && shared; t++) {
      const uint64_t mask = sites.row(t)[s];
      observed = observed || mask != sites.allStates;
      shared &= mask;
    }
    if (shared && observed) return true;
  }
  return false;
}

int computePairDistances(const DistanceSites &sites, const DistanceCalcSettings &settings, DistanceMatrix &matrix,
                         DistanceCalcReport &report, ThreadGroup *group) {
  const int32_t type = settings.type;
  const uint32_t n = sites.taxonCount, k = sites.stateCount;
  report = DistanceCalcReport{};
  // Nucleotide settings (invariable sites, gamma rates, ambiguity inference) hold for R/Y-coded
  // data too, whose formulas are the two-state ones.
  const bool nucleotide = sites.nucleotide && isSequenceDistanceType(type);
  const bool fourStates = nucleotide && !sites.ryCoded;
  if (!nucleotide && type != kDistanceP && type != kDistanceJC && type != kDistanceF81 && type != kDistanceLogDet &&
      !isRestrictionSiteDistance(type))
    return printHooks.error(0, "The '%s' distance is not allowed in this context (e.g., non-DNA data).\tAvailable "
                               "distances are 'P', 'JC', 'F81', 'LogDet', and restriction-site distances",
                            distanceTypeName(type));
  FormulaSettings formula;
  formula.subst = fourStates && separateClassesApply(type) ? settings.subst : kCountAll;
  // The k-state corrections of other data (JC and F81; amino acids are refused gamma rates
  // before) take the gamma transform too.
  formula.log.gamma = settings.gammaRates && (!nucleotide || gammaRatesApply(type));
  formula.log.shape = settings.shape;
  InvariantRemoval removal;
  std::vector<double> frequencies;
  const bool invariant = nucleotide && settings.pInvar > 0 && invariantSitesApply(type);
  if (invariant) {
    removal.pInvar = settings.pInvar;
    removal.equal = settings.removeEqual;
    if (!removal.equal) {
      if (!invariantFrequencies(sites, settings.constantSiteFrequencies, frequencies))
        return printHooks.error(803, "You requested removal of constant sites in proportion to base frequencies at "
                                     "constant sites but there are no constant sites.");
      removal.frequencies = frequencies.data();
    }
  }
  const double scale = nucleotide ? allSitesScale(settings, formula.subst) : 1;
  const bool infer = nucleotide && settings.inferAmbiguous;
  // The pairs of rows first..end-1, each with the pairs before it in the row.
  const std::function<void(uint32_t, uint32_t, DistanceCalcReport &)> rows = [&](uint32_t first, uint32_t end,
                                                                                   DistanceCalcReport &met) {
    std::vector<double> tally(size_t(k) * k);
    PairTallyWork work;
    for (uint32_t i = first; i < end; i++)
      for (uint32_t j = 0; j < i; j++) {
        double value = 0;
        bool shared;
        if (nucleotide && type == kDistanceAbs) {
          value = absoluteDifference(sites, i, j, formula.subst, shared);
        } else {
          shared = tallyPairDivergence(sites, i, j, infer, nucleotide ? removal : InvariantRemoval{}, tally.data(),
                                       work) > 0;
          if (shared)
            value = fourStates ? nucleotideFormula(type, tally.data(), formula, settings)
                               : kStateFormula(type, tally.data(), k, formula.log, settings);
        }
        storeDistance(matrix, met, i, j, value, shared, scale);
      }
  };
  const uint32_t threads = getThreadGroupSize(group);
  if (threads > 1 && n > 2 * threads && pairDistancesWorthThreads(n, sites.siteCount)) {
    if (!runPairRowsOnThreads(n, group, rows, report))
      return printHooks.error(0, "Memory allocation failed while computing distances.");
    return 0;
  }
  rows(1, n, report);
  return 0;
}

void reportNoSharedSites(const DataSet *ds, uint32_t count, const uint32_t firstPair[2]) {
  const uint32_t a = firstPair[0], b = firstPair[1];
  printHooks.warning(0, "%u taxon pair(s) have no shared unambiguous sites.  Distances for these pairs are undefined "
                        "and will be arbitrarily set to zero.  The first such taxon pair is %u (%s) and %u (%s).",
                     count, getTaxonNumber(ds, a), getTaxonName(ds, a), getTaxonNumber(ds, b), getTaxonName(ds, b));
}

int resolveUndefinedDistances(DistanceMatrix &matrix, DistanceCalcReport &report, const DistanceCalcSettings &settings,
                              const DataSet *ds, bool quiet, DistancePurpose purpose, const char *replicate) {
  if (report.noSharedCount + report.undefinedCount == 0) return 0;
  const bool ratios = settings.subst == kCountRatio;
  if (replicate)
    printHooks.print(report.largest < 0 && !isInterruptPending() ? "   All %u distances are undefined in replicate %s\n"
                                        : "   %u undefined distance(s) in replicate %s\n",
                     report.noSharedCount + report.undefinedCount, replicate);
  if (purpose == DistancePurpose::LeastSquaresStarts && report.largest <= 0)
    return printHooks.error(815, "All pairs of sequences are either identical or extremely divergent. This data set "
                                 "is just too weird for maximum-likelihood analysis.");
  // Clock starts average whatever the matrix holds: for them nothing is refused or set to 1.
  const bool general = purpose == DistancePurpose::General;
  if (general && report.largest < 0 && generatingData()) {
    // A generated replicate that saturated every pair goes on with all distances 1.
    for (uint32_t i = 1; i < matrix.taxonCount; i++)
      for (uint32_t j = 0; j < i; j++) matrix.values[size_t(i) * (i + 1) / 2 + j] = 1.0;
    report.largest = 1.0;
    return 0;
  }
  // A replicate without a defined distance is left to its caller (a star tree stands for it).
  if (general && report.largest < 0 && replicate) return -1;
  if (general && report.largest < 0)
    return printHooks.error(816, "All %s are undefined.", ratios ? "ti/tv ratios" : "distances");
  report.largest *= settings.undefMult;
  if (!quiet && !replicate && !ratios) {
    if (report.noSharedCount) reportNoSharedSites(ds, report.noSharedCount, report.firstNoShared);
    if (report.undefinedCount) {
      char times[64];
      std::snprintf(times, sizeof times, "%g times", settings.undefMult);
      printHooks.warning(817, "Distance matrix contains %u distance(s) for which the observed divergence exceeded "
                              "the maximum expected divergence under the model. These undefined distances have been "
                              "arbitrarily set to %s the maximum defined distance (=> %f).",
                         report.undefinedCount, times, report.largest);
    }
  }
  // Negative zero marks a pair without a shared site: it stays, counting as 0.
  for (double &v : matrix.values)
    if (v < 0) v = report.largest;
  return 0;
}

int validateDistanceType(int32_t type, bool forTreeBuilding, DataSet *ds) {
  const char *name = distanceTypeName(type);
  const bool nucleotide = ds && (ds->dataFlags & kDataNucleotide);
  const bool protein = ds && (ds->dataFlags & kDataProtein);
  if (type == kDistanceML && !nucleotide && !protein)
    return printHooks.error(802, "The distance requested (%s) requires nucleotide or amino-acid data.", name);
  if (((type >= kDistanceTajNei && type <= kDistanceTamNei) || type == kDistanceCustom) && !nucleotide)
    return printHooks.error(801, "The distance requested (%s) requires nucleotide (DNA/RNA) data.", name);
  if (type == kDistanceUser) {
    if (!userDistanceMatrix())
      return printHooks.error(813, "Current distance type is 'user' but no user-defined distance matrix is available.");
    return 0;
  }
  const bool characterDifference = type == kDistanceTotal || type == kDistanceMean;
  if ((characterDifference && !analysisServices().countsSteps()) ||
      (type == kDistanceML && !analysisServices().fitsPairLengths()))
    return printHooks.error(0, "Distances of type '%s' are not available yet.", name);
  if (!ds || !(ds->dataFlags & kDataCharacters))
    return printHooks.error(0, "Distances cannot be computed: no character data are available.");
  // Maximum-likelihood distances follow the likelihood settings: dset's corrections (gamma
  // rates, transitions or transversions only) are not theirs to refuse.
  if (type == kDistanceML) return 0;
  if (!nucleotide && !protein) {
    if (isRestrictionSiteDistance(type) && ds->symbolCount != 2)
      return printHooks.error(812, "The distance requested (%s) requires presence-absence data (0/1 or -/+) for all "
                                   "(non-excluded) characters.", name);
    return 0;
  }
  const DistanceOptions &o = distanceOptions;
  if (o.rates == 1 && !(nucleotide && gammaRatesApply(type)))
    return printHooks.error(804, "Gamma-distributed rates are not allowed with %s distances.", name);
  if (forTreeBuilding && o.subst == kCountRatio)
    return printHooks.error(807, "You cannot use \"ti/tv ratios\" in the current context.");
  if (protein) return 0;
  if (isRYCoded(ds)) {
    // Two states: the measures beyond F81 (LogDet apart) need the four bases.
    if ((type >= kDistanceTajNei && type <= kDistanceML) || type >= kDistanceNG86)
      return printHooks.error(810, "The distance requested (%s) is not valid when the data have been reduced to two "
                                   "character states.", name);
    if (o.subst == kCountRatio)
      return printHooks.error(811, "Estimation of ti/tv ratio is not possible when the data have been reduced to two "
                                   "character states.");
    return 0;
  }
  if (o.subst != kCountAll && !separateClassesApply(type)) {
    if (o.subst == kCountRatio)
      return printHooks.error(808, "Estimation of ti/tv ratio is unavailable for the distance requested (%s)", name);
    return printHooks.error(809, "Separate estimation of transitions versus transversions is unavailable for the "
                                 "distance requested (%s)", name);
  }
  return 0;
}

namespace {

// Tree building adds up rows of distances and multiplies them by the number of taxa, and
// least squares squares them: distances beyond that range would turn every comparison into
// infinity or NaN.
int refuseOverflowingDistances(const DistanceMatrix &matrix) {
  double total = 0, largest = 0;
  for (double v : matrix.values) {
    total += std::fabs(v);
    largest = std::max(largest, std::fabs(v));
  }
  if (std::isfinite(total * total * 4.0 * std::max(matrix.taxonCount, 1u))) return 0;
  return printHooks.error(0, "The distances are too large to be used (the largest is %g).\tCheck the values of the "
                             "user-defined distance matrix, or the 'undefMult' setting of the 'dset' command.",
                          largest);
}

// The user's matrix, read over all taxa, for the active taxa only: the rows and columns of the
// deleted ones are left out (weights likewise); false when it covers neither.
bool userMatrixForActiveTaxa(const DistanceMatrix &user, const DataSet *ds, DistanceMatrix &matrix) {
  const uint32_t n = ds ? ds->activeTaxonCount : 0;
  matrix = user;
  if (user.taxonCount == n) return true;
  if (!ds || !ds->taxa || user.taxonCount != ds->taxonCount || n > user.taxonCount) return false;
  const std::vector<uint32_t> &taxon = ds->taxa->activeToTaxon;
  matrix.taxonCount = n;
  matrix.values.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  if (user.hasWeights()) matrix.weights.assign(matrix.values.size(), 0.0);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j <= i; j++) {
      matrix.at(i, j) = user.at(taxon[i], taxon[j]);
      if (user.hasWeights()) {
        const uint32_t a = std::max(taxon[i], taxon[j]), b = std::min(taxon[i], taxon[j]);
        matrix.weightAt(i, j) = user.weights[static_cast<size_t>(a) * (a + 1) / 2 + b];
      }
    }
  return true;
}

} // namespace

namespace {

// Narrows a matrix of the active taxa, its distances as computed (undefined ones negative, a
// pair without a shared site negative zero), to the pairs among members, row by row as they
// are computed, and counts them into report: a member without a shared site with an earlier
// one leaves the members there. 1 when memory runs out (reported).
int restrictToMembers(DistanceMatrix &matrix, DistanceCalcReport &report, std::vector<uint32_t> &members) {
  DistanceCalcReport counted;
  std::vector<uint32_t> kept;
  std::vector<double> values;
  try {
    for (uint32_t i : members) {
      bool shares = true;
      for (uint32_t j : kept) {
        const double v = matrix.at(i, j);
        if (v == 0 && std::signbit(v)) {
          if (counted.noSharedCount++ == 0) {
            counted.firstNoShared[0] = std::min(i, j);
            counted.firstNoShared[1] = std::max(i, j);
          }
          shares = false;
          break;
        }
        if (v < 0) counted.undefinedCount++;
        else counted.noneDefined = false;
        if (v > counted.largest) counted.largest = v;
      }
      if (shares) kept.push_back(i);
    }
    values.assign(size_t(kept.size()) * (kept.size() + 1) / 2, 0.0);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while computing distances.");
  }
  for (size_t a = 1; a < kept.size(); a++)
    for (size_t b = 0; b < a; b++) values[a * (a + 1) / 2 + b] = matrix.at(kept[a], kept[b]);
  matrix.values.swap(values);
  matrix.taxonCount = static_cast<uint32_t>(kept.size());
  matrix.weights.clear();
  members.swap(kept);
  report = counted;
  return 0;
}

} // namespace

namespace {

// What a computed matrix was computed from: the data as they were (the data set, its active
// taxa, its count of changes, and the weights of its characters, excluded ones as -1, which
// callers may lend for a while without a change being counted), the measure and the settings
// that shape it.
struct DistanceMatrixStamp {
  const DataSet *dataSet = nullptr;
  uint32_t taxa = 0;
  uint64_t dataChanges = 0;
  std::vector<float> weights;
  int32_t type = -1;
  DistanceCalcSettings settings;
};

bool sameSettings(const DistanceCalcSettings &a, const DistanceCalcSettings &b) {
  // The gamma shape counts only under gamma rates. Values are compared exactly.
  return a.subst == b.subst && a.gammaRates == b.gammaRates && (!a.gammaRates || a.shape == b.shape) &&
         a.pInvar == b.pInvar && a.removeEqual == b.removeEqual &&
         a.constantSiteFrequencies == b.constantSiteFrequencies && a.allSitesMean == b.allSitesMean &&
         a.inferAmbiguous == b.inferAmbiguous && a.undefMult == b.undefMult &&
         std::equal(a.classNumbers, a.classNumbers + 6, b.classNumbers) &&
         a.equalBaseFrequencies == b.equalBaseFrequencies && a.recSeqLen == b.recSeqLen;
}

bool operator==(const DistanceMatrixStamp &a, const DistanceMatrixStamp &b) {
  return a.dataSet == b.dataSet && a.taxa == b.taxa && a.dataChanges == b.dataChanges && a.type == b.type &&
         a.weights == b.weights && sameSettings(a.settings, b.settings);
}

// The last matrix computed for the distance commands and searches, reused while its stamp
// holds: asking twice computes (and warns about undefined distances) once. A matrix computed
// quietly is made again for a caller that tells what it meets.
struct ComputedDistanceMatrix {
  bool current = false;
  bool quiet = false;
  DistanceMatrixStamp stamp;
  DistanceMatrix matrix;
};
ComputedDistanceMatrix computedMatrix;

DistanceMatrixStamp stampFor(const DataSet *ds, int32_t type) {
  DistanceMatrixStamp stamp;
  stamp.dataSet = ds;
  stamp.taxa = ds ? ds->activeTaxonCount : 0;
  stamp.dataChanges = getDataChangeCount();
  if (ds) {
    stamp.weights.resize(ds->charCount, 1.0f);
    for (uint32_t c = 0; c < ds->charCount; c++) {
      const uint32_t status = c < ds->charStatus.size() ? ds->charStatus[c] : 0;
      if (status & (kCharExcluded | kCharEliminated))
        stamp.weights[c] = -1.0f;
      else if (c < ds->weights.size())
        stamp.weights[c] = ds->weights[c].weight;
    }
  }
  stamp.type = type;
  stamp.settings = currentDistanceSettings();
  return stamp;
}

// computeDistanceMatrix past validation, without the kept matrix.
int calculateDistanceMatrix(DataSet *ds, int32_t type, bool quiet, DistanceMatrix &matrix, ThreadGroup *group,
                            DistancePurpose purpose, std::vector<uint32_t> *members, const char *replicate,
                            const DistanceRateVariation *rateVariation) {
  const uint32_t n = ds ? ds->activeTaxonCount : 0;
  if (type == kDistanceUser) {
    if (!userMatrixForActiveTaxa(*userDistanceMatrix(), ds, matrix))
      return printHooks.error(0, "The user-defined distance matrix does not match the active taxa.");
    DistanceCalcReport unused;
    if (members && restrictToMembers(matrix, unused, *members)) return 1;
    return refuseOverflowingDistances(matrix);
  }
  DistanceSites sites;
  const bool characterDifference = type == kDistanceTotal || type == kDistanceMean;
  if (collectDistanceSites(ds, sites, group, characterDifference ? SiteScope::AllCharacters : SiteScope::Measure))
    return 1;
  // Sites are gathered as the likelihood's patterns are, and fail first as they do: without any
  // included site of the data's states. Nucleotide sequence measures then need some weight.
  if (sites.siteCount == 0 && !characterDifference)
    return printHooks.error(0, "No included sites are compatible with the current likelihood or distance settings.");
  double weight = 0.0;
  for (double w : sites.weights) weight += w;
  if (sites.siteCount == 0 || (sites.nucleotide && isSequenceDistanceType(type) && !(weight > 0.0)))
    return printHooks.error(0, "No relevant data are available for computing distances.");
  // The models beyond P and JC estimate something of every base (of the two of R/Y-coded data).
  if (sites.nucleotide && !sites.ryCoded && isSequenceDistanceType(type) && type != kDistanceP &&
      type != kDistanceJC && type != kDistanceML) {
    uint64_t seen = 0;
    for (uint64_t m : sites.masks)
      if (isSingleState(m)) seen |= m;
    if (seen != sites.allStates)
      return printHooks.error(819, "In this context, VOKR* requires presence of either all 4 bases, or a recoding "
                                   "into purines (A,G) versus pyrimidines (CT).");
  }
  try {
    matrix = DistanceMatrix{};
    matrix.taxonCount = n;
    matrix.values.assign(size_t(n) * (n + 1) / 2, 0.0);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while computing distances.");
  }
  DistanceCalcSettings settings = currentDistanceSettings();
  settings.type = type;
  if (rateVariation) {
    settings.gammaRates = rateVariation->gammaRates;
    settings.shape = rateVariation->shape;
    settings.pInvar = rateVariation->pInvar;
    settings.constantSiteFrequencies = rateVariation->constantSiteFrequencies;
  }
  // The starting lengths of likelihood analyses on other data are fitted to the k-state
  // distances at equal rates, whatever the rates of the model or of dset.
  if (purpose != DistancePurpose::General && !sites.nucleotide) settings.gammaRates = false;
  // Presence is the state written 1 or +, the second (0/1, -/+) unless the symbols say otherwise.
  settings.presentState = ds->symbols[0] == '1' || ds->symbols[0] == '+' ? 0 : 1;
  // Transitions and transversions are told apart only where the measure and the data allow.
  if (!sites.nucleotide || sites.ryCoded || !separateClassesApply(type)) settings.subst = kCountAll;
  DistanceCalcReport report;
  if (type == kDistanceML) {
    // From the likelihood code: the distances, and the pairs without a shared site.
    if (int rc = analysisServices().fitPairLengths(ds, matrix)) return rc;
    report.noSharedCount = matrix.noSharedCount;
    report.firstNoShared[0] = matrix.firstNoShared[0];
    report.firstNoShared[1] = matrix.firstNoShared[1];
    report.largest = matrix.largest;
    report.noneDefined = report.largest < 0;
  } else if (type == kDistanceTotal || type == kDistanceMean) {
    if (computeCharacterDifferences(ds, sites, type == kDistanceMean, matrix, report)) return 1;
  } else if (type == kDistanceNG86 && sites.nucleotide) {
    if (computeCodonDistances(ds, allSitesScale(settings, kCountAll), matrix, report)) return 1;
  } else if (purpose == DistancePurpose::General && !(sites.nucleotide && isSequenceDistanceType(type)) &&
             type != kDistanceP && !isRestrictionSiteDistance(type) && !hasPotentiallyConstantSite(sites)) {
    // A model's correction needs the constant sites: from variable sites alone (as morphological
    // matrices often hold) only the proportion of differences is known. (The starting lengths of
    // likelihood analyses are fitted to such distances all the same.)
    return printHooks.error(0, "Jukes-Cantor-like Mk-model distances cannot be computed when only variable sites are "
                               "present.\tIn order to compute a model-based distance, we would need to know the "
                               "number of constant sites that were not included in the matrix.");
  } else if (computePairDistances(sites, settings, matrix, report, group)) {
    return 1;
  }
  if (members && restrictToMembers(matrix, report, *members)) return 1;
  matrix.kind = type;
  matrix.ratios = settings.subst == kCountRatio;
  matrix.noSharedCount = report.noSharedCount;
  matrix.undefinedCount = report.undefinedCount;
  matrix.firstNoShared[0] = report.firstNoShared[0];
  matrix.firstNoShared[1] = report.firstNoShared[1];
  if (int rc = resolveUndefinedDistances(matrix, report, settings, ds, quiet, purpose, replicate)) return rc;
  if (refuseOverflowingDistances(matrix)) return 1;
  matrix.computed = true;
  matrix.largest = report.largest;
  return 0;
}

} // namespace

void invalidateComputedDistanceMatrix() {
  computedMatrix.current = false;
  computedMatrix.matrix = DistanceMatrix{};
}

int computeDistanceMatrix(DataSet *ds, int32_t type, bool forTreeBuilding, bool quiet, DistanceMatrix &matrix,
                          ThreadGroup *group, DistancePurpose purpose, std::vector<uint32_t> *members,
                          const char *replicate, const DistanceRateVariation *rateVariation) {
  type = resolveDistanceType(type);
  // Without characters the only distances are the user's.
  if (ds && !(ds->dataFlags & kDataCharacters)) type = kDistanceUser;
  if (validateDistanceType(type, forTreeBuilding, ds)) return 1;
  // The matrix of all active taxa for the distance methods is kept; maximum-likelihood
  // distances follow the likelihood settings, which the stamp does not hold.
  const bool kept = type != kDistanceUser && type != kDistanceML && purpose == DistancePurpose::General && !members &&
                    !replicate && !rateVariation;
  DistanceMatrixStamp stamp;
  try {
    if (kept) stamp = stampFor(ds, type);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Memory allocation failed while computing distances.");
  }
  if (kept && computedMatrix.current && computedMatrix.stamp == stamp && (quiet || !computedMatrix.quiet)) {
    try {
      matrix = computedMatrix.matrix;
    } catch (const std::bad_alloc &) {
      return printHooks.error(0, "Memory allocation failed while computing distances.");
    }
    return 0;
  }
  if (kept) invalidateComputedDistanceMatrix();
  const int rc = calculateDistanceMatrix(ds, type, quiet, matrix, group, purpose, members, replicate, rateVariation);
  if (rc != 0 || !kept) return rc;
  try {
    computedMatrix.matrix = matrix;
  } catch (const std::bad_alloc &) {
    return 0;  // not kept: the next request computes it again
  }
  computedMatrix.stamp = std::move(stamp);
  computedMatrix.quiet = quiet;
  computedMatrix.current = true;
  return 0;
}
