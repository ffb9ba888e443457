// Preparing the active data set for parsimony in three phases that the data-changed level
// asks for: classes, representatives and informativeness (preliminary), the taxa's packed
// state sets (packing), and weights, step tables and tolerance (final).
#include "parsimony/parsimony_data.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "data/data_events.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/user_types.h"
#include "parsimony/bandb_class.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/parsimony_settings.h"
#include "parsimony/services.h"
#include "parsimony/tree_length.h"

void BandbClassRelease::operator()(BandbClass *cls) const { delete cls; }

namespace {

bool weightingChanged = true;

constexpr uint32_t kCharTypeSeven = 0x7F;  // type, direction and state-tree bits


uint32_t roundToStride(uint32_t units) { return (units + kFitchStrideUnits - 1) / kFitchStrideUnits * kFitchStrideUnits; }

uint64_t stateBits(const DataSet *ds) {
  uint32_t n = ds->symbolCount + 1;  // a gap read as a state sits above the symbols
  return n >= 64 ? ~0ull : (1ull << n) - 1;
}

// The states of a cell holding the code; 0 for a missing cell.
uint64_t codeStates(const DataSet *ds, CellCode code) {
  if (isCellCodeMissing(ds, code)) return 0;
  uint64_t m = getCellCodeStateMask(ds, code);
  return m == ~0ull ? 0 : m & stateBits(ds);
}

// The states of a cell of an active taxon; 0 for a missing cell.
uint64_t cellStates(const DataSet *ds, uint32_t t, uint32_t c) { return codeStates(ds, getCellCode(ds, t, c)); }

// codeStates of every code, for passes over whole columns.
std::array<uint64_t, 256> codeStateTable(const DataSet *ds) {
  std::array<uint64_t, 256> table{};
  for (uint32_t code = 0; code < table.size(); code++) table[code] = codeStates(ds, static_cast<CellCode>(code));
  return table;
}

bool isOrderedClassType(uint32_t type) {
  return type == kCharTypeOrdered || type == kCharTypeIrrev || type == kCharTypeDollo;
}

// The informativeness rule of the range-coded classes, from how many cells hold each state.
bool rangeCodedInformative(const uint32_t *seen, uint32_t stateCount) {
  int twice = 0, once = 0, twiceState = -1;
  int onceStates[3] = {-1, -1, -1};
  for (uint32_t s = 0; s < stateCount; s++) {
    if (seen[s] >= 2) {
      twice++;
      twiceState = static_cast<int>(s);
    } else if (seen[s] == 1) {
      if (once < 3) onceStates[once] = static_cast<int>(s);
      once++;
    }
  }
  if (twice >= 2) return true;
  if (once < 2) return false;
  if (once > 2 || twice == 0) return true;
  bool bothBelow = onceStates[0] < twiceState && onceStates[1] < twiceState;
  bool bothAbove = onceStates[0] > twiceState && onceStates[1] > twiceState;
  return bothBelow || bothAbove;
}

// Places a field of width w in the first unit from `from` on with room; a field never
// crosses the middle of a unit. Returns unit x 128 + start.
uint32_t placeField(std::vector<uint8_t> &fill, uint32_t &used, uint32_t w, uint32_t from = 0) {
  for (uint32_t u = from; u < used; u++) {
    uint32_t f = fill[u];
    if (128 - f < w) continue;
    uint32_t start = f;
    if (start / 64 != (start + w - 1) / 64) start = 64;
    if (start + w > 128) continue;
    fill[u] = static_cast<uint8_t>(std::min<uint32_t>(start + w, 128));
    return u * 128 + start;
  }
  fill.push_back(static_cast<uint8_t>(w));
  return used++ * 128;
}

// A field waiting for its place: the binary and multistate representatives are placed once
// all are known, grouped by their summed weight.
struct PendingField {
  uint32_t character;
  double weight;
};

// Places the fields of one block (binary, or one multistate width) weight class by weight
// class, each class from a fresh unit: the fields of a unit then weigh alike and the
// kernels count its steps by popcount rather than through weight tables.
void placeByWeight(ParsimonyData *pd, std::vector<PendingField> &fields, std::vector<uint8_t> &fill, uint32_t &used) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const PendingField &a, const PendingField &b) { return a.weight < b.weight; });
  uint32_t from = 0;
  for (size_t i = 0; i < fields.size(); i++) {
    if (i > 0 && fields[i].weight != fields[i - 1].weight) from = used;
    PackedCharacter &pc = pd->chars[fields[i].character];
    pc.bitOffset = placeField(fill, used, pc.width, from);
  }
}

// The field bits of a cell's states, in the order of the character's observed states.
uint64_t compressStates(uint64_t states, uint64_t observed) {
  uint64_t out = 0;
  uint32_t i = 0;
  for (uint64_t o = observed; o; o &= o - 1, i++)
    if (states & (o & -o)) out |= 1ull << i;
  return out;
}

void setBit(uint8_t *vector, size_t bit) { vector[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }
void clearBit(uint8_t *vector, size_t bit) { vector[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8))); }


void fillUninformativeSet(DataSet *ds) {
  NamedSet **head = getNamedSetListHead(kCharSetKind);
  NamedSet *uninf = head ? findSetByName("Uninf", *head) : nullptr;
  Set *set = uninf ? static_cast<Set *>(namedSetDataRaw(uninf)) : nullptr;
  if (!set) return;
  clearSet(set);
  for (uint32_t c = 0; c < ds->charCount; c++)
    if ((ds->charStatus[c] & kCharUninformative) && !(ds->charStatus[c] & kCharEliminated)) addSetMember(set, c);
}

// The cell code of the current ancestral states (the missing code when there are none).
uint32_t ancestorCode(const DataSet *ds, uint32_t c) {
  const uint8_t *vector = getCurrentAncStatesVector();
  return vector ? vector[c] : ds->symbolCount;
}

// Whether the character's coding takes in the states of an included ancestor: undirected
// types, and user types whose costs are symmetric (not asymmetric or character-state trees).
bool widensToAncestor(const DataSet *ds, uint32_t c) {
  const uint32_t type = ds->charStatus[c] & kCharTypeMask;
  if (type == kCharTypeIrrev || type == kCharTypeDollo) return false;
  if (type != kCharTypeStepmatrix) return true;
  const UserType *u = getCharUserType(ds, c);
  return u && !u->asymmetric && !u->tree;
}

// The hash of a character's type bits and user type, to which its cells are added.
uint64_t columnHashStart(const DataSet *ds, uint32_t c) {
  uint64_t hash = (14695981039346656037ull ^ (ds->charStatus[c] & kCharTypeSeven)) * 1099511628211ull;
  if ((ds->charStatus[c] & kCharTypeMask) == kCharTypeStepmatrix && c < ds->userTypes.size())
    hash = (hash ^ reinterpret_cast<uintptr_t>(ds->userTypes[c])) * 1099511628211ull;
  return hash;
}

// Whether two characters have the same type, user type and cells over the active taxa.
bool sameColumn(const DataSet *ds, uint32_t a, uint32_t b) {
  if ((ds->charStatus[a] & kCharTypeSeven) != (ds->charStatus[b] & kCharTypeSeven)) return false;
  if ((ds->charStatus[a] & kCharTypeMask) == kCharTypeStepmatrix &&
      (a >= ds->userTypes.size() || b >= ds->userTypes.size() || ds->userTypes[a] != ds->userTypes[b]))
    return false;
  for (uint32_t t = 0; t < ds->activeTaxonCount; t++)
    if (getCellCode(ds, t, a) != getCellCode(ds, t, b)) return false;
  return true;
}

// The star-tree test of a character with partially ambiguous cells: uninformative when some
// ancestral state reaches the character's minimum possible length on the star tree.
bool starTreeUninformative(const DataSet *ds, uint32_t c, bool ordered, uint64_t observed) {
  uint32_t m = computeCharacterMinimum(ds, c, ordered);
  for (uint64_t o = observed; o; o &= o - 1) {
    uint32_t s = static_cast<uint32_t>(std::countr_zero(o)), sum = 0;
    for (uint32_t t = 0; t < ds->activeTaxonCount && sum <= m; t++) sum += stateToCellCost(s, static_cast<int32_t>(t), c, ordered, ds);
    if (sum == m) return true;
  }
  return false;
}
} // namespace

uint64_t includedAncestorStates(const DataSet *ds, uint32_t c) {
  if (!dataOptions.includeAnc || isStandardAncStates() || !widensToAncestor(ds, c)) return 0;
  uint64_t m = getAncestorStates(ds, c) & stateBits(ds);
  if (isOrderedClassType(ds->charStatus[c] & kCharTypeMask)) m &= ~(1ull << ds->symbolCount);  // a gap never widens a range
  return m;
}

// ---------------------------------------------------------------- levels

bool isParsimonyWeightingChanged() { return weightingChanged; }
void setParsimonyWeightingChanged(bool on) { weightingChanged = on; }

ParsimonyData *getParsimonyData(const DataSet *ds) {
  return ds ? static_cast<ParsimonyData *>(ds->parsimonyData) : nullptr;
}

// ---------------------------------------------------------------- queries

double getTwoStateStepCost(const DataSet *ds, uint32_t c) {
  const UserType *u = getCharUserType(ds, c);
  if (!u || u->tree || (ds->charStatus[c] & kCharTypeMask) != kCharTypeStepmatrix) return 1;
  uint64_t observed = (c < ds->observedStateMasks.size() ? ds->observedStateMasks[c] : 0) | includedAncestorStates(ds, c);
  uint64_t m = mapStateMask(ds, observed, ds->outputSymbols, u->stateSymbols, nullptr, u->stateSymbols);
  if (std::popcount(m) != 2) return 1;
  double cost = getUserTypeCost(u, static_cast<uint32_t>(std::countr_zero(m)), static_cast<uint32_t>(63 - std::countl_zero(m)));
  return u->real && u->costUnit > 0 ? std::round(cost / u->costUnit) * u->costUnit : cost;
}

bool hasDirectedOrStepmatrixClasses(const ParsimonyData *pd) {
  return pd && (pd->irreversible.layout.units || pd->dollo.layout.units || pd->stepmatrix.present);
}

int reportWholeTreeClasses() {
  return printHooks.error(0, "Irreversible, Dollo and stepmatrix characters can be scored only on trees that hold "
                             "every active taxon.");
}

uint8_t getParsimonyClass(const DataSet *ds, uint32_t c) {
  uint32_t s = ds->charStatus[c];
  uint32_t type = s & kCharTypeMask;
  // An included ancestor's state counts with the taxa's (a third state leaves the binary class).
  uint32_t observed = c < ds->observedStateCounts.size() ? ds->observedStateCounts[c] : 0;
  if (const uint64_t anc = includedAncestorStates(ds, c); anc && c < ds->observedStateMasks.size())
    observed = static_cast<uint32_t>(std::popcount(ds->observedStateMasks[c] | anc));
  if (observed <= 2 && type == kCharTypeUnord) return kClassBinary;
  if (observed <= 2 && type == kCharTypeStepmatrix) {
    const UserType *u = getCharUserType(ds, c);
    if (u && !u->asymmetric && !u->tree) return kClassBinary;
  }
  if (type == kCharTypeOrdered) return kClassBinary;
  return static_cast<uint8_t>(type);
}

bool isBitCodedClass(const DataSet *ds, uint32_t c) {
  uint8_t k = getParsimonyClass(ds, c);
  return k == kClassBinary || k == kClassIrreversible || k == kClassDollo;
}

bool hasBitCodedMultistateChars(const DataSet *ds) {
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!(ds->charStatus[c] & (kCharExcluded | kCharEliminated)) && isBitCodedClass(ds, c) &&
        ds->observedStateCounts[c] > 2)
      return true;
  return false;
}

uint16_t getCellStateRange(const DataSet *ds, int32_t t, uint32_t c) {
  uint64_t m;
  if (t < 0) {
    m = getAncestorStates(ds, c) & stateBits(ds);  // the current ancestral states
  } else {
    m = cellStates(ds, static_cast<uint32_t>(t), c);
  }
  if (m == 0) return 0xFFFF;
  return static_cast<uint16_t>(std::countr_zero(m) | ((63 - std::countl_zero(m)) << 8));
}

uint32_t stateToCellCost(uint32_t s, int32_t t, uint32_t c, bool ordered, const DataSet *ds) {
  if (ordered) {
    uint16_t r = getCellStateRange(ds, t, c);
    if (r == 0xFFFF) return 0;
    uint32_t lo = r & 0xFF, hi = r >> 8;
    return s < lo ? lo - s : s > hi ? s - hi : 0;
  }
  uint64_t m = t < 0 ? 0 : cellStates(ds, static_cast<uint32_t>(t), c);
  if (m == 0) return 0;
  return (m >> s) & 1 ? 0 : 1;
}

uint32_t computeCharacterMinimum(const DataSet *ds, uint32_t c, bool ordered, const Set *taxa, bool withAncestor) {
  // The ancestor is cell -1.
  const int32_t first = withAncestor ? -1 : 0;
  if (ordered) {
    int32_t maxLow = -1, minHigh = 1 << 20;
    for (int32_t t = first; t < static_cast<int32_t>(ds->activeTaxonCount); t++) {
      if (t >= 0 && taxa && !isSetMember(taxa, static_cast<uint32_t>(t))) continue;
      uint16_t r = getCellStateRange(ds, t, c);
      if (r == 0xFFFF) continue;
      maxLow = std::max<int32_t>(maxLow, r & 0xFF);
      minHigh = std::min<int32_t>(minHigh, r >> 8);
    }
    return maxLow > minHigh ? static_cast<uint32_t>(maxLow - minHigh) : 0;
  }
  // Unordered: the fewest states that every cell holds one of, less one.
  std::vector<uint64_t> cells;
  uint64_t observed = 0;
  for (int32_t t = first; t < static_cast<int32_t>(ds->activeTaxonCount); t++) {
    if (t >= 0 && taxa && !isSetMember(taxa, static_cast<uint32_t>(t))) continue;
    uint64_t m = t < 0 ? getAncestorStates(ds, c) & stateBits(ds) : cellStates(ds, static_cast<uint32_t>(t), c);
    if (m == 0) continue;
    observed |= m;
    if (std::find(cells.begin(), cells.end(), m) == cells.end()) cells.push_back(m);
  }
  if (cells.empty()) return 0;
  std::vector<int> states;
  for (uint64_t o = observed; o; o &= o - 1) states.push_back(std::countr_zero(o));
  auto hitsAll = [&](uint64_t chosen) {
    for (uint64_t m : cells)
      if (!(m & chosen)) return false;
    return true;
  };
  if (states.size() <= 16) {
    int best = static_cast<int>(states.size());
    for (uint32_t subset = 1; subset < (1u << states.size()); subset++) {
      int size = std::popcount(subset);
      if (size >= best) continue;
      uint64_t chosen = 0;
      for (size_t i = 0; i < states.size(); i++)
        if (subset >> i & 1) chosen |= 1ull << states[i];
      if (hitsAll(chosen)) best = size;
    }
    return static_cast<uint32_t>(best - 1);
  }
  // Many states: the greedy cover, an upper bound that is exact for unambiguous cells.
  uint64_t chosen = 0;
  std::vector<uint64_t> left = cells;
  int count = 0;
  while (!left.empty()) {
    int bestState = states[0], bestHits = -1;
    for (int s : states) {
      int hits = 0;
      for (uint64_t m : left) hits += (m >> s) & 1;
      if (hits > bestHits) bestHits = hits, bestState = s;
    }
    chosen |= 1ull << bestState;
    count++;
    std::erase_if(left, [&](uint64_t m) { return (m & chosen) != 0; });
  }
  return static_cast<uint32_t>(count - 1);
}

// ---------------------------------------------------------------- preliminary phase

int prepareParsimonyData(DataSet *ds) {
  if (getDataChangedLevel() < 3) return 0;
  showStatusText("Preparing data (preliminary phase)");
  auto *pd = getParsimonyData(ds);
  if (!pd) {
    pd = new (std::nothrow) ParsimonyData;
    if (!pd) return printHooks.error(0, "Memory allocation failed while preparing the data for parsimony.");
    ds->parsimonyData = pd;
  }
  *pd = ParsimonyData{};
  weightingChanged = true;
  const uint32_t n = ds->charCount, ntax = ds->activeTaxonCount;
  pd->charCount = n;
  pd->taxonCount = ntax;
  pd->chars.assign(n, PackedCharacter{});
  pd->unplaced.assign(n, PackedCharacter{});
  pd->lengthWithinPolymorphicTaxa.assign(n, 0.0f);
  pd->stateCounts.assign(n, 0);
  const bool gapIsState = dataOptions.gapMode == 1;
  // Representatives by a hash of their type and column; equal hashes are checked cell by cell.
  std::unordered_multimap<uint64_t, uint32_t> representatives;
  std::vector<uint32_t> seen(64);
  std::vector<PendingField> binaryFields, groupFields[kFitchWidthCount];
  std::vector<double> placedWeight(n, 0.0);
  bool wholeWeights = true;
  pd->ancestorTakesPart = ancestorRowTakesPart(ds);
  // With includeAnc the ancestor counts as a taxon at the root of rooted trees.
  pd->undirectedAncestor = dataOptions.includeAnc;

  // Each cell's code read once and its states looked up by code. A column's cells are
  // counted by code, and each code's states taken once with its count: a column holds a few
  // codes among many cells.
  const std::array<uint64_t, 256> statesOfCode = codeStateTable(ds);
  std::array<bool, 256> severalStates{};
  for (uint32_t code = 0; code < severalStates.size(); code++)
    severalStates[code] = (statesOfCode[code] & (statesOfCode[code] - 1)) != 0;
  std::array<uint32_t, 256> cellsOfCode{};
  std::array<CellCode, 256> codesPresent{};
  CharacterCells cells(ds);
  for (uint32_t c = 0; c < n; c++) {
    uint32_t &status = ds->charStatus[c];
    if (status & kCharEliminated) continue;
    const uint32_t type = status & kCharTypeMask;
    PackedCharacter &pc = pd->chars[c];
    uint64_t hash = columnHashStart(ds, c);
    uint64_t observed = 0, common = ~0ull;  // the states of every taxon's cell, and those all share
    std::fill(seen.begin(), seen.end(), 0);
    int lo = 64, hi = -1;
    bool polymorphicMulti = false, ambiguous = false;
    uint32_t codeCount = 0;
    cells.select(c);
    for (uint32_t t = 0; t < ntax; t++) {
      const CellCode code = cells[t];
      hash = (hash ^ code) * 1099511628211ull;
      if (cellsOfCode[code]++ == 0) codesPresent[codeCount++] = code;
      if (severalStates[code] && !polymorphicMulti && isCellPolymorphic(ds, static_cast<int32_t>(t), c))
        polymorphicMulti = true;
    }
    for (uint32_t k = 0; k < codeCount; k++) {
      const CellCode code = codesPresent[k];
      const uint32_t count = cellsOfCode[code];
      cellsOfCode[code] = 0;
      const uint64_t m = statesOfCode[code];
      if (m == 0) continue;
      observed |= m;
      common &= m;
      for (uint64_t o = m; o; o &= o - 1) seen[std::countr_zero(o)] += count;
      lo = std::min(lo, std::countr_zero(m));
      hi = std::max(hi, 63 - std::countl_zero(m));
      if (severalStates[code]) ambiguous = true;
    }
    // The ancestor row counts with the taxa for the directed types when it takes part.
    const bool directed = type == kCharTypeIrrev || type == kCharTypeDollo;
    if (directed && pd->ancestorTakesPart) {
      hash = (hash ^ ancestorCode(ds, c)) * 1099511628211ull;
      if (uint64_t m = getAncestorStates(ds, c)) {
        if (type == kCharTypeIrrev && std::popcount(m) > 1)
          return printHooks.error(327, "Ancestors may not have multistate values for irreversible characters.");
        observed |= m;
        for (uint64_t o = m; o; o &= o - 1) seen[std::countr_zero(o)]++;
        lo = std::min(lo, std::countr_zero(m));
        hi = std::max(hi, 63 - std::countl_zero(m));
        // A column constant among the taxa changes below an ancestor outside their state.
        pc.ancestorOnly = (status & kCharConstant) && !(m & common);
      }
    }
    // An included ancestor widens the undirected characters' coding to its states (rooted
    // trees join it to their root); informativeness stays a matter of the taxa. Asymmetric
    // user types score every tree from their ancestor, so its states join their coding
    // whenever the ancestor row takes part.
    const uint64_t taxaObserved = observed;
    const UserType *userType = type == kCharTypeStepmatrix ? getCharUserType(ds, c) : nullptr;
    const bool asymmetric = userType && userType->asymmetric && !userType->tree;
    const bool ancestorCounts = directed || asymmetric ? pd->ancestorTakesPart : pd->undirectedAncestor;
    if (!directed && ancestorCounts) {
      hash = (hash ^ ancestorCode(ds, c)) * 1099511628211ull;
      if (asymmetric) {
        const uint64_t m = getAncestorStates(ds, c) & stateBits(ds);
        observed |= m;
        pc.ancestorOnly = (status & kCharConstant) && m && !(m & common);
      } else if (const uint64_t m = includedAncestorStates(ds, c)) {
        observed |= m;
        lo = std::min(lo, std::countr_zero(m));
        hi = std::max(hi, 63 - std::countl_zero(m));
        // A column constant among the taxa costs steps on rooted trees when the ancestor
        // lacks the state that every taxon may take: it is packed (adding nothing on
        // unrooted trees).
        pc.ancestorOnly = (status & kCharConstant) && !(m & common);
      }
    }
    const uint32_t observedCount = static_cast<uint32_t>(std::popcount(observed));
    bool informative;
    if (isOrderedClassType(type)) {
      if (gapIsState && ds->gapSymbol && hi >= 0 && (taxaObserved >> ds->symbolCount & 1))
        return printHooks.error(0, "The \"gap\" character state is not permitted for ordered characters when "
                                   "GapMode=NewState.\tEither set affected character types to unordered, or use "
                                   "GapMode=Missing.");
      if (hi - lo > 63)
        return printHooks.error(309, "Number of states for character %u exceeds limit of %d allowed in this version of VOKR*.",
                                c + 1, 63);
      pc.lowState = static_cast<uint8_t>(hi >= 0 ? lo : 0);
      pc.stateCount = static_cast<uint8_t>(hi >= 0 ? hi - lo + 1 : 0);
      pc.width = static_cast<uint8_t>(hi >= 0 ? hi - lo : 0);
      informative = ((type == kCharTypeIrrev || type == kCharTypeDollo) && polymorphicMulti) ||
                    rangeCodedInformative(seen.data() + (hi >= 0 ? lo : 0), pc.stateCount);
    } else {
      pc.stateCount = static_cast<uint8_t>(observedCount);
      pc.width = static_cast<uint8_t>(observedCount <= 1 ? observedCount : std::bit_ceil(observedCount));
      informative = !(status & kCharUninformative);
    }
    if (informative && ambiguous && type != kCharTypeStepmatrix)
      informative = !starTreeUninformative(ds, c, type == kCharTypeOrdered, taxaObserved);
    status = informative ? status & ~kCharUninformative : status | kCharUninformative;
    status |= kCharInformativenessKnown;
    status &= ~kCharParsimonyMark;
    pd->unplaced[c] = pc;
    if ((status & kCharExcluded) || ((status & kCharConstant) && !pc.ancestorOnly)) continue;

    // A duplicate of an earlier identical column of the same type is scored through it;
    // not so when the syntax of its ambiguous cells decides how they are read.
    const bool variable = dataOptions.msTaxa == 2 && ambiguous;
    uint32_t same = kNotPacked;
    if (!variable) {
      auto [first, last] = representatives.equal_range(hash);
      for (auto it = first; it != last && same == kNotPacked; ++it)
        if (sameColumn(ds, it->second, c) &&
            (!ancestorCounts || ancestorCode(ds, it->second) == ancestorCode(ds, c)))
          same = it->second;
    }
    const float weight = ds->weights[c].weight;
    if (weight != std::floor(weight) || weight > 2147483648.0f) wholeWeights = false;
    if (same != kNotPacked) {
      const PackedCharacter &rep = pd->chars[same];
      pc = rep;
      placedWeight[same] += weight;
      if (rep.cls == kClassBinary) status |= kCharParsimonyMark;
      continue;
    }
    if (!variable) representatives.emplace(hash, c);
    pc.representative = c;
    placedWeight[c] = weight;
    pc.observed = observed;
    // Two-state characters of symmetric user types are binary characters whose steps cost
    // the type's cost between the two states.
    const bool twoStateUserType = type == kCharTypeStepmatrix && getParsimonyClass(ds, c) == kClassBinary;
    if (twoStateUserType) wholeWeights = false;  // weighted by their cost, possibly real
    if (type == kCharTypeOrdered || (type == kCharTypeUnord && observedCount <= 2) || twoStateUserType) {
      pc.cls = kClassBinary;
      if (type != kCharTypeOrdered) {
        pc.width = 1;
        pc.lowState = static_cast<uint8_t>(std::countr_zero(observed));
      }
      status |= kCharParsimonyMark;
      if (pc.width) binaryFields.push_back({c, 0});
    } else if (type == kCharTypeUnord) {
      pc.cls = kClassMultistate;
      pc.width = static_cast<uint8_t>(std::max<uint32_t>(4, pc.width));
      groupFields[fitchWidthGroup(pc.width)].push_back({c, 0});
    } else if (directed) {
      pc.cls = static_cast<uint8_t>(type);
      if (pc.width) pc.bitOffset = placeDirectedField(pd, pc.cls, pc.width);
    } else {
      // Stepmatrix characters: their states and layout follow once all are seen.
      pc.cls = static_cast<uint8_t>(type);
    }
  }
  // Per-character scores (threshold parsimony, implied weights) and real-valued weights sum
  // their terms in the order of the fields: there the fields keep the order of the columns.
  pd->placedByWeight = wholeWeights && !parsimonyOptions.goloboff && !parsimonyOptions.threshold;
  for (PendingField &f : binaryFields) f.weight = pd->placedByWeight ? placedWeight[f.character] : 0;
  placeByWeight(pd, binaryFields, pd->binaryFill, pd->binaryUnitsUsed);
  for (uint32_t g = 0; g < kFitchWidthCount; g++) {
    for (PendingField &f : groupFields[g]) f.weight = pd->placedByWeight ? placedWeight[f.character] : 0;
    placeByWeight(pd, groupFields[g], pd->groupFill[g], pd->groupUnitsUsed[g]);
  }
  // Duplicates took their representative's record before it had its place.
  for (uint32_t c = 0; c < n; c++) {
    PackedCharacter &pc = pd->chars[c];
    if (pc.representative != kNotPacked && pc.representative != c &&
        (pc.cls == kClassBinary || pc.cls == kClassMultistate))
      pc.bitOffset = pd->chars[pc.representative].bitOffset;
  }
  if (prepareStepmatrixData(ds, pd)) return 1;
  for (uint32_t c = 0; c < n; c++) pd->stateCounts[c] = pd->chars[c].stateCount;
  fillUninformativeSet(ds);
  FitchLayout &L = pd->layout;
  L.binaryUnits = roundToStride(pd->binaryUnitsUsed);
  L.multistateUnits = 0;
  for (uint32_t g = 0; g < kFitchWidthCount; g++) {
    L.groupUnits[g] = roundToStride(pd->groupUnitsUsed[g]);
    L.multistateUnits += L.groupUnits[g];
  }
  finishDirectedPlacement(pd);
  clearStatusText();
  lowerDataChangedLevel(2);
  return 0;
}

bool isCountedCharacter(const DataSet *ds, const ParsimonyData *pd, uint32_t c) {
  const uint32_t s = ds->charStatus[c];
  if (s & (kCharExcluded | kCharEliminated)) return false;
  return !(s & kCharConstant) || (pd && c < pd->chars.size() && pd->chars[c].ancestorOnly);
}

// ---------------------------------------------------------------- packing phase

int packDataMatrix(DataSet *ds) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  showStatusText("Packing data matrix (phase 2)");
  weightingChanged = true;
  const FitchLayout &L = pd->layout;
  const size_t nb = L.nodeBytes();
  if (!pd->tips.allocate(std::max<size_t>(nb, 1) * std::max<uint32_t>(pd->taxonCount, 1)))
    return printHooks.error(0, "Memory allocation failed while packing the data matrix.");
  std::fill(pd->lengthWithinPolymorphicTaxa.begin(), pd->lengthWithinPolymorphicTaxa.end(), 0.0f);

  // One cell (its states, 0 when missing) into a node vector.
  auto encode = [&](uint8_t *v, uint32_t c, const PackedCharacter &pc, uint64_t m, bool polymorphic) {
    if (pc.cls == kClassBinary) {
      if ((ds->charStatus[c] & kCharTypeMask) != kCharTypeOrdered) {
        // One column: certain 1 when the cell lacks the lower state, possible 1 when it
        // holds the other; a missing cell may be either.
        bool hasLow = m == 0 || (m >> pc.lowState & 1), hasOther = m == 0 || (m & ~(1ull << pc.lowState));
        if (!hasLow) setBit(v, fitchBinaryBit(pc.bitOffset, 0));
        if (hasOther) setBit(v, fitchBinaryBit(pc.bitOffset, 1));
        if (polymorphic) pd->lengthWithinPolymorphicTaxa[c] += static_cast<float>(getTwoStateStepCost(ds, c));
      } else {
        uint32_t cellLo = 0, cellHi = pc.width;
        if (m) {
          cellLo = static_cast<uint32_t>(std::countr_zero(m)) - pc.lowState;
          cellHi = static_cast<uint32_t>(63 - std::countl_zero(m)) - pc.lowState;
        }
        for (uint32_t k = 0; k < cellLo; k++) setBit(v, fitchBinaryBit(pc.bitOffset + k, 0));
        for (uint32_t k = 0; k < cellHi; k++) setBit(v, fitchBinaryBit(pc.bitOffset + k, 1));
        if (polymorphic) pd->lengthWithinPolymorphicTaxa[c] += static_cast<float>(cellHi - cellLo);
      }
    } else if (pc.cls == kClassMultistate) {
      uint64_t field = m ? compressStates(m, pc.observed) : ~0ull;
      size_t base = fitchMultistateBit(L, fitchWidthGroup(pc.width), pc.bitOffset);
      for (uint32_t k = 0; k < pc.width; k++) {
        if (field >> k & 1)
          setBit(v, base + k);
        else
          clearBit(v, base + k);
      }
      if (polymorphic) pd->lengthWithinPolymorphicTaxa[c] += static_cast<float>(std::popcount(m) - 1);
    }
  };
  for (uint32_t t = 0; t < pd->taxonCount; t++) {
    uint8_t *v = pd->tips.data() + size_t(t) * nb;
    // Bits beyond the fill of multistate units are 1, so they never form an empty field.
    std::fill(v + L.multistateOffset(), v + nb, 0xFF);
    for (uint32_t c = 0; c < pd->charCount; c++) {
      const PackedCharacter &pc = pd->chars[c];
      if (pc.representative != c || pc.width == 0) continue;
      uint64_t m = cellStates(ds, t, c);
      encode(v, c, pc, m, m && std::popcount(m) > 1 && isCellPolymorphic(ds, static_cast<int32_t>(t), c));
    }
  }
  // The ancestor of the undirected classes.
  pd->ancestor = FitchBuffer{};
  if (pd->undirectedAncestor) {
    if (!pd->ancestor.allocate(std::max<size_t>(nb, 1)))
      return printHooks.error(0, "Memory allocation failed while packing the data matrix.");
    uint8_t *v = pd->ancestor.data();
    std::fill(v + L.multistateOffset(), v + nb, 0xFF);
    for (uint32_t c = 0; c < pd->charCount; c++) {
      const PackedCharacter &pc = pd->chars[c];
      if (pc.representative != c || pc.width == 0 || (pc.cls != kClassBinary && pc.cls != kClassMultistate)) continue;
      // The ancestor's states are among the character's (its coding took them in); several
      // states are an uncertainty, never a polymorphism with steps of its own.
      encode(v, c, pc, includedAncestorStates(ds, c), false);
    }
  }
  if (packDirectedBlocks(ds, pd) || packStepmatrixTips(ds, pd)) return 1;
  clearStatusText();
  lowerDataChangedLevel(1);
  return 0;
}

// ---------------------------------------------------------------- replicates from a base

struct PackedBase {
  uint32_t taxonCount = 0;
  FitchLayout layout;
  FitchBuffer tips;
  std::vector<PackedCharacter> chars, unplaced;
  std::vector<float> lengthWithin;
  std::vector<uint32_t> informativeness;  // per character: its uninformative and known bits
};

namespace {
constexpr uint32_t kInformativenessBits = uint32_t(kCharUninformative) | uint32_t(kCharInformativenessKnown);
} // namespace

void PackedBaseRelease::operator()(PackedBase *base) const { delete base; }

PackedBasePtr savePackedBase(const DataSet *ds) {
  const ParsimonyData *pd = getParsimonyData(ds);
  // The classes whose packing a replicate can take over: the binary and multistate blocks,
  // placed by weight, without an ancestor row.
  if (!pd || getDataChangedLevel() != 0 || !pd->placedByWeight || hasDirectedOrStepmatrixClasses(pd) ||
      pd->undirectedAncestor || pd->ancestorTakesPart || pd->unplaced.size() != pd->charCount ||
      pd->taxonCount != ds->activeTaxonCount || pd->charCount != ds->charCount)
    return nullptr;
  PackedBasePtr base(new (std::nothrow) PackedBase);
  if (!base) return nullptr;
  const size_t bytes = pd->layout.nodeBytes() * pd->taxonCount;
  if (!base->tips.allocate(std::max<size_t>(bytes, 1))) return nullptr;
  if (bytes) std::memcpy(base->tips.data(), pd->tips.data(), bytes);
  base->taxonCount = pd->taxonCount;
  base->layout = pd->layout;
  base->chars = pd->chars;
  base->unplaced = pd->unplaced;
  base->lengthWithin = pd->lengthWithinPolymorphicTaxa;
  base->informativeness.assign(pd->charCount, 0);
  for (uint32_t c = 0; c < pd->charCount; c++)
    base->informativeness[c] = ds->charStatus[c] & kInformativenessBits;
  return base;
}

namespace {
bool bitOf(const uint8_t *v, size_t bit) { return v[bit / 8] >> (bit % 8) & 1; }
} // namespace

int packReplicateFromBase(DataSet *ds, const PackedBase &base) {
  if (initDataFlags(ds) != 0) return 1;
  auto fresh = std::make_unique<ParsimonyData>();
  ParsimonyData *pd = fresh.get();
  const uint32_t n = ds->charCount;
  if (n != base.chars.size() || base.taxonCount != ds->activeTaxonCount) return 1;
  pd->charCount = n;
  pd->taxonCount = base.taxonCount;
  pd->chars.assign(n, PackedCharacter{});
  pd->unplaced = base.unplaced;
  pd->lengthWithinPolymorphicTaxa.assign(n, 0.0f);
  pd->stateCounts.assign(n, 0);
  pd->placedByWeight = true;
  // The preliminary phase's work on the base's records: each pattern of the base keeps the
  // first of its characters still included as its representative, weighted by them all.
  std::vector<uint32_t> representativeOf(n, kNotPacked);
  std::vector<double> placedWeight(n, 0.0);
  std::vector<PendingField> binaryFields, groupFields[kFitchWidthCount];
  for (uint32_t c = 0; c < n; c++) {
    uint32_t &status = ds->charStatus[c];
    if (status & kCharEliminated) continue;
    status = (status & ~(kInformativenessBits | uint32_t(kCharParsimonyMark))) | base.informativeness[c];
    const PackedCharacter &own = base.unplaced[c];
    if ((status & kCharExcluded) || ((status & kCharConstant) && !own.ancestorOnly)) {
      pd->chars[c] = own;
      continue;
    }
    const uint32_t pattern = base.chars[c].representative;
    if (pattern == kNotPacked) return 1;  // included in the replicate but not in the base
    const float weight = ds->weights[c].weight;
    uint32_t &r = representativeOf[pattern];
    if (r == kNotPacked) {
      r = c;
      PackedCharacter &pc = pd->chars[c];
      pc = base.chars[pattern];
      pc.representative = c;
      pd->lengthWithinPolymorphicTaxa[c] = base.lengthWithin[pattern];
      if (pc.width && pc.cls == kClassBinary) binaryFields.push_back({c, 0});
      if (pc.cls == kClassMultistate) groupFields[fitchWidthGroup(pc.width)].push_back({c, 0});
    }
    placedWeight[r] += weight;
    pd->chars[c].representative = r;
    if (base.chars[pattern].cls == kClassBinary) status |= kCharParsimonyMark;
  }
  for (PendingField &f : binaryFields) f.weight = placedWeight[f.character];
  placeByWeight(pd, binaryFields, pd->binaryFill, pd->binaryUnitsUsed);
  for (uint32_t g = 0; g < kFitchWidthCount; g++) {
    for (PendingField &f : groupFields[g]) f.weight = placedWeight[f.character];
    placeByWeight(pd, groupFields[g], pd->groupFill[g], pd->groupUnitsUsed[g]);
  }
  for (uint32_t c = 0; c < n; c++) {
    const uint32_t r = pd->chars[c].representative;
    if (r != kNotPacked && r != c) pd->chars[c] = pd->chars[r];
    pd->stateCounts[c] = pd->chars[c].stateCount;
  }
  fillUninformativeSet(ds);
  FitchLayout &L = pd->layout;
  L.binaryUnits = roundToStride(pd->binaryUnitsUsed);
  for (uint32_t g = 0; g < kFitchWidthCount; g++) {
    L.groupUnits[g] = roundToStride(pd->groupUnitsUsed[g]);
    L.multistateUnits += L.groupUnits[g];
  }
  finishDirectedPlacement(pd);
  // The packing phase: every representative's field copied from its base field, taxon by
  // taxon (the same column, so the same bits a packing of the matrix gives).
  struct Copy {
    size_t from, to;
    uint32_t bits;
  };
  std::vector<Copy> copies;
  const FitchLayout &B = base.layout;
  for (uint32_t c = 0; c < n; c++) {
    const PackedCharacter &pc = pd->chars[c];
    if (pc.representative != c || pc.width == 0) continue;
    const PackedCharacter &was = base.chars[base.chars[c].representative];
    if (pc.cls == kClassBinary) {
      for (int plane = 0; plane < 2; plane++)
        for (uint32_t k = 0; k < pc.width; k++)
          copies.push_back({fitchBinaryBit(was.bitOffset + k, plane), fitchBinaryBit(pc.bitOffset + k, plane), 1});
    } else if (pc.cls == kClassMultistate) {
      const uint32_t g = fitchWidthGroup(pc.width);
      copies.push_back({fitchMultistateBit(B, g, was.bitOffset), fitchMultistateBit(L, g, pc.bitOffset), pc.width});
    }
  }
  const size_t nb = L.nodeBytes(), baseBytes = B.nodeBytes();
  if (!pd->tips.allocate(std::max<size_t>(nb, 1) * std::max<uint32_t>(pd->taxonCount, 1)))
    return printHooks.error(0, "Memory allocation failed while packing the data matrix.");
  for (uint32_t t = 0; t < pd->taxonCount; t++) {
    uint8_t *v = pd->tips.data() + size_t(t) * nb;
    const uint8_t *from = base.tips.data() + size_t(t) * baseBytes;
    std::fill(v + L.multistateOffset(), v + nb, 0xFF);
    for (const Copy &copy : copies)
      for (uint32_t k = 0; k < copy.bits; k++) {
        if (bitOf(from, copy.from + k))
          setBit(v, copy.to + k);
        else
          clearBit(v, copy.to + k);
      }
  }
  *getParsimonyData(ds) = std::move(*pd);
  weightingChanged = true;
  lowerDataChangedLevel(1);
  return 0;
}

// ---------------------------------------------------------------- final phase


int prepareParsimonyWeights(DataSet *ds) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  pd->repWeight.assign(pd->charCount, 0.0);
  pd->fractionalWeights = false;
  int32_t decimals = 0;
  bool unknownDecimals = false;
  bool overflow = false;
  double maxWeight = 0;
  for (uint32_t c = 0; c < pd->charCount; c++) {
    uint32_t s = ds->charStatus[c];
    const PackedCharacter &pc = pd->chars[c];
    if (!isCountedCharacter(ds, pd, c) || pc.representative == kNotPacked) continue;
    // A two-state user-type character weighs its weight times the cost of its step.
    CharacterWeight w = ds->weights[c];
    if (pc.cls == kClassBinary && (s & kCharTypeMask) == kCharTypeStepmatrix) {
      const double cost = getTwoStateStepCost(ds, c);
      const bool wholeWeight = w.weight == std::floor(w.weight);
      const double product = w.weight * cost;
      w.weight = product <= std::numeric_limits<float>::max() ? static_cast<float>(product)
                                                              : std::numeric_limits<float>::infinity();
      if (cost != std::floor(cost))
        w.decimals = (wholeWeight ? 0 : w.decimals) + static_cast<int32_t>(getUserTypeCostDecimals(ds, c));
    }
    // A weight beyond the float range (a large weight times a large real step cost, or a
    // reweighting with a huge base weight) cannot be summed into a length.
    if (!std::isfinite(w.weight)) overflow = true;
    pd->repWeight[pc.representative] += w.weight;
    maxWeight = std::max<double>(maxWeight, w.weight);
    if (w.weight != std::floor(w.weight) || w.weight > 2147483648.0) {
      pd->fractionalWeights = w.weight != std::floor(w.weight) || pd->fractionalWeights;
      if (w.weight != std::floor(w.weight)) {
        if (w.decimals >= 0 && w.decimals < 10)
          decimals = std::max(decimals, w.decimals);
        else
          unknownDecimals = true;
      }
    }
  }
  if (overflow) {
    reportTreeLengthOverflow();
    return 1;
  }
  int64_t scale = 1;
  for (int32_t i = 0; i < decimals; i++) scale *= 10;
  // Scaled integer weights are exact; fall back on real-valued tables only when the sums
  // could leave 64 bits or the weights' decimals are not known.
  double bound = 0;
  for (uint32_t c = 0; c < pd->charCount; c++)
    if (pd->chars[c].representative == c)
      bound += pd->repWeight[c] * static_cast<double>(scale) * std::max<uint32_t>(pd->chars[c].width, 1) *
               std::max<uint32_t>(pd->taxonCount, 1);
  bool real = unknownDecimals || bound > 4.0e18;
  FitchLayout &L = pd->layout;
  L.realWeights = real;
  if (real) scale = 1;
  std::vector<double> binaryBits(size_t(L.binaryUnits) * 128, kFitchUnusedBitWeight),
      multiBits(size_t(L.multistateUnits) * 128, kFitchUnusedBitWeight);
  for (uint32_t c = 0; c < pd->charCount; c++) {
    const PackedCharacter &pc = pd->chars[c];
    if (pc.representative != c || pc.width == 0) continue;
    double w = pd->repWeight[c];
    if (pc.cls == kClassBinary)
      for (uint32_t k = 0; k < pc.width; k++) binaryBits[pc.bitOffset + k] = w;
    else if (pc.cls == kClassMultistate)
      multiBits[fitchMultistateBit(L, fitchWidthGroup(pc.width), pc.bitOffset) - L.multistateOffset() * 8] = w;
  }
  pd->intTables.clear();
  pd->realTables.clear();
  buildFitchWeightTables(binaryBits.data(), L.binaryUnits, real, scale, pd->binaryUnitTable, pd->intTables,
                         pd->realTables, &pd->binaryPlain);
  buildFitchWeightTables(multiBits.data(), L.multistateUnits, real, scale, pd->multistateUnitTable, pd->intTables,
                         pd->realTables, &pd->multistatePlain);
  for (auto [weights, table, plain] : {std::tuple{&L.binaryWeights, &pd->binaryUnitTable, &pd->binaryPlain},
                                       std::tuple{&L.multistateWeights, &pd->multistateUnitTable, &pd->multistatePlain}}) {
    // Without tables and with every unit of weight 1 the kernels count by popcount alone.
    const bool tables = std::any_of(table->begin(), table->end(), [](int32_t x) { return x >= 0; });
    const bool weighted = std::any_of(plain->unit.begin(), plain->unit.end(), [&](int64_t x) { return x != scale; });
    const bool counted = tables || weighted;
    weights->unitTable = counted ? table->data() : nullptr;
    weights->unitWeight = counted ? plain->unit.data() : nullptr;
    weights->strideWeight = counted ? plain->stride.data() : nullptr;
    weights->allPlain = !tables;
    weights->intTables = real ? nullptr : pd->intTables.data();
    weights->realTables = real ? pd->realTables.data() : nullptr;
    weights->scale = scale;
  }
  buildDirectedWeights(pd, real, scale);
  buildStepmatrixWeights(ds, pd, real, scale);
  pd->decimals = decimals;
  return 0;
}

double computeParsimonyTolerance(DataSet *ds) {
  ParsimonyData *pd = getParsimonyData(ds);
  double tolerance = 0;
  int32_t d = 0;
  bool needs = false;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
    const CharacterWeight &w = ds->weights[c];
    if (w.weight != std::floor(w.weight)) {
      needs = true;
      if (w.decimals >= 0 && w.decimals < 255) d = std::max(d, w.decimals);
    }
  }
  // Real-valued stepmatrix costs add their decimals.
  if (pd) {
    uint32_t costDecimals = 0;
    bool real = false;
    for (uint32_t c = 0; c < ds->charCount && c < pd->chars.size(); c++) {
      if (ds->charStatus[c] & (kCharExcluded | kCharEliminated) || (ds->charStatus[c] & kCharTypeMask) != kCharTypeStepmatrix)
        continue;
      const UserType *u = getCharUserType(ds, c);
      if (!u || !u->real || pd->chars[c].representative == kNotPacked) continue;
      real = true;
      costDecimals = std::max(costDecimals, getUserTypeCostDecimals(ds, c));
    }
    if (real) {
      needs = true;
      d += static_cast<int32_t>(costDecimals);
    }
  }
  if (needs) tolerance = std::pow(10.0, -(1 + d));
  if (parsimonyOptions.goloboff) {
    needs = true;
    tolerance = 1e-8;
  }
  setParsimonyScorePrecision(needs, tolerance, parsimonyOptions.goloboff ? 5 : d, d);
  if (pd) {
    pd->tolerance = tolerance;
    pd->layout.tolerance = tolerance;
    pd->irreversible.layout.tolerance = pd->dollo.layout.tolerance = tolerance;
  }
  return tolerance;
}

int finishParsimonyPreparation(DataSet *ds, int) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  if (requireMinTaxa(2, nullptr, "")) return 1;
  if (prepareParsimonyWeights(ds)) return 1;
  pd->lengthOffset = 0;
  for (uint32_t c = 0; c < pd->charCount; c++) {
    const PackedCharacter &pc = pd->chars[c];
    if (!isCountedCharacter(ds, pd, c) || pc.representative == kNotPacked) continue;
    float l = pd->lengthWithinPolymorphicTaxa[pc.representative];
    if (l > 0 && l < 1e37f) pd->lengthOffset += static_cast<double>(ds->weights[c].weight) * l;
  }
  computeParsimonyTolerance(ds);
  buildScorerChain(ds);
  pd->minMaxValid = false;
  lowerDataChangedLevel(0);
  dataEvents().treeScoresInvalid.announce();
  return 0;
}

int prepareParsimonyForAnalysis(DataSet *ds, int criterion, bool setupOnly) {
  if (!ds || !(ds->dataFlags & kDataCharacters)) return 0;
  if (criterion == 0 && !setupOnly && checkParsimonySettings(ds)) return 1;
  if (getDataChangedLevel() >= 3 && prepareParsimonyData(ds)) return 1;
  if (setupOnly || criterion != 0) return 0;
  if (getDataChangedLevel() >= 2 && packDataMatrix(ds)) return 1;
  if (getDataChangedLevel() >= 1 && finishParsimonyPreparation(ds, criterion)) return 1;
  return 0;
}

void releaseParsimonyData(DataSet *ds) {
  if (!ds) return;
  delete getParsimonyData(ds);
  ds->parsimonyData = nullptr;
  raiseDataChangedLevel(3);
}

const uint8_t *getParsimonyStateCounts(const DataSet *ds) {
  const ParsimonyData *pd = getParsimonyData(ds);
  return pd && pd->stateCounts.size() == ds->charCount ? pd->stateCounts.data() : nullptr;
}
