// The characters of the active data set packed for parsimony: their classes, the
// representatives of identical columns, informativeness, the placement of every field in
// 128-bit units, the taxa's packed state sets and the weight tables the kernels count with.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "parsimony/directed_data.h"
#include "parsimony/kernels/fitch_kernels.h"
#include "parsimony/scorer_chain.h"
#include "parsimony/stepmatrix_data.h"

struct DataSet;
struct Set;

// Parsimony classes of a character.
enum ParsimonyClass : uint8_t {
  kClassNone = 0,
  kClassBinary = 1,      // bit-coded additive: ordered, and two-state unordered characters
  kClassMultistate = 2,  // unordered with more than two states
  kClassIrreversible = 4,
  kClassDollo = 8,
  kClassStepmatrix = 16,
};

constexpr uint32_t kNotPacked = 0xFFFFFFFF;

// One character's place in the packed data.
struct PackedCharacter {
  uint32_t representative = kNotPacked;  // own index, the representative's, or kNotPacked
  uint32_t bitOffset = 0;   // within its class block: unit x 128 + lowest bit of the field
  uint64_t observed = 0;    // multistate: the observed states, field bit i = i-th of them
  uint8_t cls = kClassNone;
  uint8_t width = 0;        // bits of the field
  uint8_t stateCount = 0;
  uint8_t lowState = 0;     // range-coded classes: the lowest observed state
  bool ancestorOnly = false;  // constant among the taxa, varied only by the ancestor
};

struct BandbClass;
// Frees a branch-and-bound class (the owner below holds it by pointer, its type declared apart).
struct BandbClassRelease {
  void operator()(BandbClass *cls) const;
};

struct ParsimonyData {
  uint32_t charCount = 0;
  uint32_t taxonCount = 0;
  std::vector<PackedCharacter> chars;
  std::vector<double> repWeight;  // representatives: the summed weights of the included characters
  // Placement state: the fill of each binary unit and of each multistate unit per width.
  std::vector<uint8_t> binaryFill;
  std::vector<uint8_t> groupFill[kFitchWidthCount];
  uint32_t binaryUnitsUsed = 0;
  uint32_t groupUnitsUsed[kFitchWidthCount] = {};

  FitchLayout layout;
  ScorerChain chain;  // the classes of the layout, built by the final preparation
  FitchBuffer tips;  // taxonCount node vectors, taxon t at t
  FitchBuffer scratch;  // the internal nodes' sets of whole-tree lengths
  std::vector<int32_t> binaryUnitTable, multistateUnitTable;
  FitchPlainWeights binaryPlain, multistatePlain;  // the popcount weights beside the tables
  std::vector<int64_t> intTables;
  std::vector<double> realTables;

  std::vector<uint8_t> stateCounts;  // per character, for the field width
  std::vector<float> lengthWithinPolymorphicTaxa;
  double lengthOffset = 0;  // weighted sum of lengthWithinPolymorphicTaxa
  // Minimum and maximum possible lengths per character, and their weighted sums.
  std::vector<float> minLength, rangeMinimum, maxLength;
  double fitMinimumSum = 0, fitMinimumUninformativeSum = 0, rangeMinimumSum = 0, rangeMinimumUninformativeSum = 0;
  double maxLengthSum = 0;
  bool minMaxValid = false;
  std::vector<uint32_t> minMaxTaxa;  // the active taxa the minima and maxima were made for; empty: all
  // The binary and multistate fields are placed by weight class (see prepareParsimonyData),
  // which per-character scores must not meet: they sum in the order of the fields.
  bool placedByWeight = false;
  // Per character, its record as the preliminary phase made it before placing it: what an
  // excluded or constant character keeps.
  std::vector<PackedCharacter> unplaced;
  double tolerance = 0;
  int32_t decimals = 0;
  bool fractionalWeights = false;
  StepmatrixBlock stepmatrix;
  // The directed classes, their ancestor row and whether some irreversible cell is missing
  // or holds several states.
  DirectedBlock irreversible, dollo;
  bool ancestorTakesPart = false;
  bool irreversibleUncertainCells = false;
  // includeAnc with user-defined ancestral states: the undirected classes' ancestor, packed
  // as one more node vector and joined to the root of rooted trees.
  bool undirectedAncestor = false;
  FitchBuffer ancestor;
  // The rootedness the minima and maxima were made with (the ancestor row took part).
  bool minMaxRooted = false;
  // The two-state patterns of a branch-and-bound search while one runs (buildBandbClass and
  // releaseBandbClass of bandb_class.h), else null.
  std::unique_ptr<BandbClass, BandbClassRelease> bandbClass;
};

// Whether irreversible, Dollo or (more than two-state) stepmatrix characters are prepared:
// they are scored only on trees that hold every active taxon.
bool hasDirectedOrStepmatrixClasses(const ParsimonyData *pd);
// Reports that those characters need trees of every active taxon; returns 1.
int reportWholeTreeClasses();

// Whether the per-character score arrays must be rebuilt.
bool isParsimonyWeightingChanged();
void setParsimonyWeightingChanged(bool on);

// The data set's record (null before the first preparation).
ParsimonyData *getParsimonyData(const DataSet *dataSet);

// The three phases; each returns 0, or 1 after a reported error.
int prepareParsimonyData(DataSet *dataSet);
int packDataMatrix(DataSet *dataSet);
// Whether character c counts in lengths and their bounds: included, not eliminated, and
// variable or varied by the included ancestor.
bool isCountedCharacter(const DataSet *ds, const ParsimonyData *pd, uint32_t c);
int finishParsimonyPreparation(DataSet *dataSet, int criterion);
// The phases the level asks for (all three under parsimony, the first alone for setupOnly).
int prepareParsimonyForAnalysis(DataSet *dataSet, int criterion, bool setupOnly);

// The packing of the prepared data, kept by a resampling run: a replicate that gives the
// included characters new (whole) weights and excludes those it draws no time can then be
// packed from it, field by field, instead of from the matrix. savePackedBase gives null when
// the data do not allow it (directed or stepmatrix classes, an ancestor, per-character
// scores, real-valued weights, data not prepared).
struct PackedBase;
struct PackedBaseRelease {
  void operator()(PackedBase *base) const;
};
using PackedBasePtr = std::unique_ptr<PackedBase, PackedBaseRelease>;
PackedBasePtr savePackedBase(const DataSet *dataSet);
// The preliminary and packing phases of the data set's current weights and exclusions from
// the base, as the two phases would give them from the matrix; the change level is then 1.
// The replicate may only exclude, or weigh anew, characters the base includes. 0 or 1.
int packReplicateFromBase(DataSet *dataSet, const PackedBase &base);

// The weights of the representatives and the step tables; the tolerance of scores.
int prepareParsimonyWeights(DataSet *dataSet);
double computeParsimonyTolerance(DataSet *dataSet);

// Queries.
uint8_t getParsimonyClass(const DataSet *dataSet, uint32_t c);
bool isBitCodedClass(const DataSet *dataSet, uint32_t c);
// The cost of one step of a two-state character of a symmetric user type (scored in the
// binary class): its type's cost between its two states; 1 for other characters.
double getTwoStateStepCost(const DataSet *dataSet, uint32_t c);
bool hasBitCodedMultistateChars(const DataSet *dataSet);
// The states of an included ancestor (includeAnc with user-defined ancestral states) that
// widen character c's coding: those of undirected and symmetric user-type characters, which
// rooted trees join to their root; 0 without one.
uint64_t includedAncestorStates(const DataSet *dataSet, uint32_t c);
// Low byte: the lowest state index of the cell; high byte: the highest (taxon -1: the current
// ancestral states); 0xFFFF for a missing cell.
uint16_t getCellStateRange(const DataSet *dataSet, int32_t taxon, uint32_t c);
// Cost of the candidate state at the cell: ordered distance to its range, else 0 or 1.
uint32_t stateToCellCost(uint32_t state, int32_t taxon, uint32_t c, bool ordered, const DataSet *dataSet);
// The smallest length the character can have on any tree (the cells' states alone decide),
// over the active taxa in taxa (a set of active taxon numbers; all of them when null).
// With withAncestor the ancestral states count as one more cell.
uint32_t computeCharacterMinimum(const DataSet *dataSet, uint32_t c, bool ordered, const Set *taxa = nullptr,
                                 bool withAncestor = false);
