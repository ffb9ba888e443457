// The pairwise distance matrix of the active taxa under a distance measure and the dset
// settings: the sites read from the data, the tally of a pair with ambiguous cells
// apportioned, the formula applied, and pairs whose distance is undefined resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "data/distance_matrix.h"
#include "distance/kernels/pair_tally.h"

struct DataSet;
struct ThreadGroup;

// The sites' masks in one block of the memory layer, on huge pages when large: each page is
// touched first as its masks are written (no zero fill of the whole before).
class SiteMasks {
 public:
  SiteMasks() = default;
  SiteMasks(SiteMasks &&) noexcept = default;
  SiteMasks &operator=(SiteMasks &&) noexcept = default;
  // A copy of the masks (std::bad_alloc when the memory layer had none).
  SiteMasks(const SiteMasks &other);
  SiteMasks &operator=(const SiteMasks &other);
  // Room for count masks, to be written before they are read; the masks before are dropped.
  // False when the memory layer had none (reported there).
  bool allocate(size_t count);
  uint64_t *data() { return block_.as<uint64_t>(); }
  const uint64_t *data() const { return block_.as<uint64_t>(); }
  size_t size() const { return count_; }
  uint64_t operator[](size_t k) const { return data()[k]; }
  uint64_t *begin() { return data(); }
  uint64_t *end() { return data() + count_; }
  const uint64_t *begin() const { return data(); }
  const uint64_t *end() const { return data() + count_; }

 private:
  LargeBlock block_;
  size_t count_ = 0;
};

// The site patterns of the included characters as state sets, one row per active taxon: bit
// x set when the cell allows state x (a missing cell or a gap allows all); a pattern weighs
// the summed weights of its characters. Nucleotide data written as purines against
// pyrimidines are read as two states (purine 0, pyrimidine 1).
struct DistanceSites {
  uint32_t stateCount = 0;
  uint32_t taxonCount = 0;
  uint32_t siteCount = 0;
  bool nucleotide = false;
  bool ryCoded = false;
  std::vector<double> weights;  // per pattern
  SiteMasks masks;              // taxonCount x siteCount
  uint64_t allStates = 0;
  const uint64_t *row(uint32_t taxon) const { return masks.data() + size_t(taxon) * siteCount; }

  // The same sites as bit planes for the pair tally (two to four states). Patterns of small
  // integer weight take as many bits as their weight, in the first class (weight 1); other
  // weights shared by 64 patterns or more make classes of their own; the rest are tallied site
  // by site (sparseSites). Per taxon, plane after plane (one per state, then the plane of its
  // ambiguous or missing cells), words of 64 sites.
  std::vector<PairTallyClass> classes;
  uint32_t words = 0;
  std::vector<uint64_t> planes;     // taxonCount x (stateCount + 1) x words
  std::vector<uint32_t> siteAtBit;  // the pattern of every bit; UINT32_MAX for padding
  std::vector<uint32_t> sparseSites;
  bool hasPlanes() const { return !planes.empty(); }
  const uint64_t *planeRow(uint32_t taxon) const { return planes.data() + size_t(taxon) * words * (stateCount + 1); }
};

// Which characters the sites are read from. The sequence measures on nucleotide data take the
// characters whose states are all nucleotides, as the four bases (symbols the user added to the
// data type leave a character out); the character differences take every character.
enum class SiteScope { Measure, AllCharacters };

// 0, or 1 when memory runs out (reported). A thread group, when given, writes the masks of a
// large data set (the same masks).
int collectDistanceSites(DataSet *dataSet, DistanceSites &sites, ThreadGroup *group = nullptr,
                         SiteScope scope = SiteScope::Measure);
// The included characters of nucleotide data that the sequence measures leave out because
// some of their states are not nucleotides (0 for other data).
uint32_t countInapplicableCharacters(DataSet *dataSet);
// Makes the bit planes of sites whose masks and weights are filled (two to four states; with
// more nothing is made and the tally reads the masks). false when memory runs out.
bool buildSitePlanes(DistanceSites &sites);

// How invariable sites are taken out of a tally: a proportion of the compared weight removed
// from the diagonal, equally from each state or in proportion to frequencies.
struct InvariantRemoval {
  double pInvar = 0;
  bool equal = false;
  const double *frequencies = nullptr;  // per state, for proportional removal
};

// Work space of the pair tally, reused from pair to pair.
struct PairTallyWork {
  std::vector<double> counts, adjusted, rowSum, columnSum;
  std::vector<std::pair<std::pair<uint64_t, uint64_t>, double>> ambiguous;
  double flat[256] = {};           // ambiguous pairings of up to four states, by (x << 4 | y)
  std::vector<uint16_t> flatUsed;  // the cells of flat in use
};

// The tally of taxa i and j (stateCount x stateCount proportions, row-major) into tally;
// returns the weight compared, 0 when the pair shares no site. With inferAmbiguous the
// weight of an ambiguous pairing is shared among the state pairs it allows in proportion to
// the pair's unambiguous pairings (or, failing those, to the products of their margins).
// rawCounts, when given, receives the weights of the unambiguous pairings.
double tallyPairDivergence(const DistanceSites &sites, uint32_t i, uint32_t j, bool inferAmbiguous,
                           const InvariantRemoval &removal, double *tally, PairTallyWork &work,
                           double *rawCounts = nullptr);
double tallyPairDivergence(const DistanceSites &sites, uint32_t i, uint32_t j, bool inferAmbiguous,
                           const InvariantRemoval &removal, double *tally);

// Which corrections a measure takes: invariable sites (P to custom, LogDet), gamma rates (JC
// to custom), transitions and transversions counted apart (abs to custom but Tajima-Nei).
bool invariantSitesApply(int32_t type);
bool gammaRatesApply(int32_t type);
bool separateClassesApply(int32_t type);

// The settings a calculation reads (from dset), so that one may be run with others.
struct DistanceCalcSettings {
  int32_t type = 4;
  int32_t subst = 0;
  bool gammaRates = false;
  double shape = 0.5;
  double pInvar = 0;
  bool removeEqual = false;
  bool constantSiteFrequencies = false;
  bool allSitesMean = true;
  bool inferAmbiguous = true;
  double undefMult = 2.0;
  int32_t classNumbers[6] = {0, 0, 0, 0, 0, 0};  // custom: class of AC, AG, AT, CG, CT, GT
  bool equalBaseFrequencies = false;             // custom: equal rather than the pair's
  int32_t recSeqLen = 6;                         // restriction sites: bases recognised
  int32_t presentState = 1;                      // restriction sites: the state of a present site
};
DistanceCalcSettings currentDistanceSettings();

// What a calculation met besides the distances.
struct DistanceCalcReport {
  uint32_t noSharedCount = 0;
  uint32_t undefinedCount = 0;
  uint32_t firstNoShared[2] = {0, 0};
  bool noneDefined = true;
  double largest = -1;
};

// The distances of every pair into matrix (sized for the sites' taxa), undefined ones stored
// negative, pairs without a shared site as negative zero; 0, or 1 for a measure the sites do
// not support (reported). With a thread group (may be null) of more than one member a large
// matrix is computed by runs of rows, one per segment of the group: each pair's distance is
// computed alone, so the matrix and the report are the same whatever the number.
int computePairDistances(const DistanceSites &sites, const DistanceCalcSettings &settings, DistanceMatrix &matrix,
                         DistanceCalcReport &report, ThreadGroup *group = nullptr);
// Whether some site of weight could be constant: its cells share a state, one cell at least
// not missing.
bool hasPotentiallyConstantSite(const DistanceSites &sites);
// Whether the pairs of that many taxa over that many sites are worth splitting among threads.
bool pairDistancesWorthThreads(uint32_t taxa, uint64_t sites);

// What a matrix is for, where that changes how a matrix without defined distances is met:
// the starting branch lengths of a likelihood analysis by least squares, which cannot be fitted
// to it, or by the clock's averaging, which starts from whatever it holds.
enum class DistancePurpose { General, LeastSquaresStarts, ClockStarts };

// Replaces undefined distances by undefMult times the largest defined one, with the notes
// on them unless quiet; 1 after error 816 when no distance is defined (while characters are
// generated every distance becomes 1 instead). Least-squares starts are refused (error 815)
// when no distance is positive; clock starts go on. For a resampling replicate (its label, as
// "3" or "3b") the count of its undefined distances is told in one line instead of the notes,
// and when none is defined the result is -1 (no error reported).
int resolveUndefinedDistances(DistanceMatrix &matrix, DistanceCalcReport &report, const DistanceCalcSettings &settings,
                              const DataSet *dataSet, bool quiet,
                              DistancePurpose purpose = DistancePurpose::General, const char *replicate = nullptr);

// The note on the pairs of taxa without a shared unambiguous site, naming the first pair
// (active taxa).
void reportNoSharedSites(const DataSet *dataSet, uint32_t count, const uint32_t firstPair[2]);

// 0 when the measure may be used on the data with the current settings, else 1 after a
// numbered error (a measure not built yet is refused the same way).
int validateDistanceType(int32_t type, bool forTreeBuilding, DataSet *dataSet);

// Rates across sites that a caller puts in place of the distance settings' own: the likelihood
// model's, for the distances its starting branch lengths are fitted to.
struct DistanceRateVariation {
  bool gammaRates = false;
  double shape = 0.5;
  double pInvar = 0;
  bool constantSiteFrequencies = false;
};

// The distance matrix of the active taxa under the current measure (or the given one) into
// matrix: 0 done, 1 error (reported). The matrix of all active taxa for the distance methods
// (not the user's, nor maximum-likelihood distances) is kept and given again while the data
// and the settings it was computed with stay. group: as computePairDistances. With members (active
// taxa, ascending) the matrix is of those taxa only, in their order, and its undefined
// distances are resolved among them; a member without a shared site with an earlier one leaves
// the members (the note counts it). replicate: the label of the resampling replicate whose
// distances these are (see resolveUndefinedDistances: -1 when none of them is defined).
// rateVariation: rates across sites in place of the distance settings' (null: theirs).
int computeDistanceMatrix(DataSet *dataSet, int32_t type, bool forTreeBuilding, bool quiet, DistanceMatrix &matrix,
                          ThreadGroup *group = nullptr, DistancePurpose purpose = DistancePurpose::General,
                          std::vector<uint32_t> *members = nullptr, const char *replicate = nullptr,
                          const DistanceRateVariation *rateVariation = nullptr);
// Forgets the kept matrix: the next request computes it.
void invalidateComputedDistanceMatrix();
