// The pairwise distance matrix of the active taxa under a distance measure and the dset
// settings: the sites read from the data, the tally of a pair with ambiguous cells
// apportioned, the formula applied, and pairs whose distance is undefined resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/distance_matrix.h"

struct DataSet;

// The site patterns of the included characters as state sets, one row per active taxon: bit
// x set when the cell allows state x (a missing cell or a gap allows all); a pattern weighs
// the summed weights of its characters.
struct DistanceSites {
  uint32_t stateCount = 0;
  uint32_t taxonCount = 0;
  uint32_t siteCount = 0;
  bool nucleotide = false;
  std::vector<double> weights;  // per pattern
  std::vector<uint64_t> masks;  // taxonCount x siteCount
  uint64_t allStates = 0;
  const uint64_t *row(uint32_t taxon) const { return masks.data() + size_t(taxon) * siteCount; }
};

// 0, or 1 when memory runs out (reported).
int collectDistanceSites(const DataSet *dataSet, DistanceSites &sites);

// How invariable sites are taken out of a tally: a proportion of the compared weight removed
// from the diagonal, equally from each state or in proportion to frequencies.
struct InvariantRemoval {
  double pInvar = 0;
  bool equal = false;
  const double *frequencies = nullptr;  // per state, for proportional removal
};

// The tally of taxa i and j (stateCount x stateCount proportions, row-major) into tally;
// returns the weight compared, 0 when the pair shares no site. With inferAmbiguous the
// weight of an ambiguous pairing is shared among the state pairs it allows in proportion to
// the pair's unambiguous pairings (or, failing those, to the products of their margins).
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
// not support (reported).
int computePairDistances(const DistanceSites &sites, const DistanceCalcSettings &settings, DistanceMatrix &matrix,
                         DistanceCalcReport &report);

// Replaces undefined distances by undefMult times the largest defined one, with the notes
// on them unless quiet; 1 after error 816 when no distance is defined.
int resolveUndefinedDistances(DistanceMatrix &matrix, DistanceCalcReport &report, const DistanceCalcSettings &settings,
                              const DataSet *dataSet, bool quiet);

// 0 when the measure may be used on the data with the current settings, else 1 after a
// numbered error (a measure not built yet is refused the same way).
int validateDistanceType(int32_t type, bool forTreeBuilding, const DataSet *dataSet);

// The distance matrix of the active taxa under the current measure (or the given one) into
// matrix: 0 done, 1 error (reported).
int computeDistanceMatrix(DataSet *dataSet, int32_t type, bool forTreeBuilding, bool quiet, DistanceMatrix &matrix);
