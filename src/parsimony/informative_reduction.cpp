// The packed data reduced to the characters that can tell trees apart (see the header). A
// binary column or multistate field is left out when every taxon is certain or holds every
// state seen, and at most one state occurs in two or more taxa: then each further state
// costs exactly one step on every tree.
#include "parsimony/informative_reduction.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "parsimony/parsimony_data.h"

namespace {

bool getBit(const uint8_t *v, size_t bit) { return v[bit / 8] >> (bit % 8) & 1; }
void putBit(uint8_t *v, size_t bit, bool on) {
  if (on)
    v[bit / 8] = static_cast<uint8_t>(v[bit / 8] | 1u << (bit % 8));
  else
    v[bit / 8] = static_cast<uint8_t>(v[bit / 8] & ~(1u << (bit % 8)));
}

uint32_t padUnits(uint32_t units) { return (units + kFitchStrideUnits - 1) / kFitchStrideUnits * kFitchStrideUnits; }

// The field of a taxon (width bits from the field's first bit).
uint64_t readField(const uint8_t *v, size_t first, uint32_t width) {
  uint64_t f = 0;
  for (uint32_t k = 0; k < width; k++)
    if (getBit(v, first + k)) f |= uint64_t(1) << k;
  return f;
}

} // namespace

void bindReducedWeightTables(ReducedParsimonyData &out, int64_t scale) {
  FitchLayout &R = out.layout;
  auto hasTables = [](const std::vector<int32_t> &t) {
    for (int32_t x : t)
      if (x >= 0) return true;
    return false;
  };
  for (auto [weights, table] : {std::pair{&R.binaryWeights, &out.binaryUnitTable},
                                std::pair{&R.multistateWeights, &out.multistateUnitTable}}) {
    weights->unitTable = hasTables(*table) ? table->data() : nullptr;
    weights->intTables = R.realWeights ? nullptr : out.intTables.data();
    weights->realTables = R.realWeights ? out.realTables.data() : nullptr;
    weights->scale = scale;
    // The reduced units count plainly at weight 1 only (no popcount weights of their own).
    weights->unitWeight = weights->strideWeight = nullptr;
    weights->allPlain = false;
  }
}

bool reduceToInformativeCharacters(const ParsimonyData &pd, ReducedParsimonyData &out, bool withBinary) {
  const FitchLayout &L = pd.layout;
  const size_t oldBytes = L.nodeBytes();
  const uint32_t ntax = pd.taxonCount;
  auto tip = [&](uint32_t t) { return pd.tips.bytes.get() + size_t(t) * oldBytes; };
  struct Kept {
    size_t from;      // first bit in the old vector (binary: the column)
    uint32_t width;   // 0 for a binary column
    uint32_t group;
    double weight;
  };
  std::vector<Kept> kept;
  double constant = 0;
  for (uint32_t c = 0; c < pd.charCount; c++) {
    const PackedCharacter &pc = pd.chars[c];
    if (pc.representative != c || pc.width == 0) continue;
    const double w = pd.repWeight[c];
    if (pc.cls == kClassBinary) {
      if (!withBinary) continue;
      for (uint32_t k = 0; k < pc.width; k++) {
        const uint32_t column = pc.bitOffset + k;
        uint32_t ones = 0, zeros = 0;
        for (uint32_t t = 0; t < ntax; t++) {
          const bool certain1 = getBit(tip(t), fitchBinaryBit(column, 0));
          const bool possible1 = getBit(tip(t), fitchBinaryBit(column, 1));
          ones += certain1;
          zeros += !possible1;
        }
        if (ones <= 1 || zeros <= 1)
          constant += ones && zeros ? w : 0;
        else
          kept.push_back({column, 0, 0, w});
      }
    } else if (pc.cls == kClassMultistate) {
      const uint32_t group = fitchWidthGroup(pc.width);
      const size_t first = fitchMultistateBit(L, group, pc.bitOffset);
      uint64_t seen = 0;
      for (uint32_t t = 0; t < ntax; t++) seen |= readField(tip(t), first, pc.width);
      bool simple = true;
      uint32_t counts[64] = {};
      for (uint32_t t = 0; t < ntax && simple; t++) {
        const uint64_t f = readField(tip(t), first, pc.width);
        if (std::popcount(f) == 1)
          counts[std::countr_zero(f)]++;
        else if (f != seen)
          simple = false;
      }
      uint32_t shared = 0, states = 0;
      for (uint32_t s = 0; s < 64; s++) {
        shared += counts[s] >= 2;
        states += counts[s] >= 1;
      }
      if (simple && shared <= 1)
        constant += w * (states > 0 ? states - 1 : 0);
      else
        kept.push_back({first, pc.width, group, w});
    }
  }
  // With small integral weights, a character of weight w placed w times makes every unit one
  // of unit weights, counted by popcount instead of weight tables.
  double total = 0;
  bool integral = !L.realWeights && L.multistateWeights.scale == 1 && L.binaryWeights.scale == 1;
  for (const Kept &k : kept) {
    total += k.weight;
    integral = integral && k.weight == static_cast<double>(static_cast<int64_t>(k.weight)) && k.weight >= 1;
  }
  if (integral && total <= 3.0 * static_cast<double>(kept.size())) {
    std::vector<Kept> expanded;
    expanded.reserve(static_cast<size_t>(total));
    for (const Kept &k : kept)
      for (int64_t i = 0; i < static_cast<int64_t>(k.weight); i++) expanded.push_back({k.from, k.width, k.group, 1.0});
    kept.swap(expanded);
  }
  // Lighter characters first, so that whole units of unit weight are counted by popcount.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) { return a.weight < b.weight; });
  // Placement: binary columns one after another; fields of each width group packed per unit.
  FitchLayout &R = out.layout;
  R = FitchLayout{};
  uint32_t binaryColumns = 0, groupBits[kFitchWidthCount] = {};
  std::vector<size_t> position(kept.size());
  for (size_t i = 0; i < kept.size(); i++) {
    if (kept[i].width == 0) {
      position[i] = binaryColumns++;
    } else {
      const uint32_t fieldBits = kFitchWidths[kept[i].group];
      if (groupBits[kept[i].group] % 128 + fieldBits > 128) groupBits[kept[i].group] = (groupBits[kept[i].group] / 128 + 1) * 128;
      position[i] = groupBits[kept[i].group];
      groupBits[kept[i].group] += fieldBits;
    }
  }
  R.binaryUnits = padUnits((binaryColumns + 127) / 128);
  for (uint32_t g = 0; g < kFitchWidthCount; g++) {
    R.groupUnits[g] = padUnits((groupBits[g] + 127) / 128);
    R.multistateUnits += R.groupUnits[g];
  }
  R.realWeights = L.realWeights;
  R.tolerance = L.tolerance;
  const size_t bytes = R.nodeBytes();
  if (!out.tips.allocate(std::max<size_t>(bytes, 1) * ntax)) return false;
  // Unused places hold every state, so that they never add a step.
  for (uint32_t t = 0; t < ntax; t++) {
    uint8_t *v = out.tips.bytes.get() + size_t(t) * bytes;
    for (uint32_t column = 0; column < R.binaryUnits * 128; column++) putBit(v, fitchBinaryBit(column, 1), true);
    std::memset(v + R.multistateOffset(), 0xFF, size_t(R.multistateUnits) * kFitchUnitBytes);
  }
  std::vector<double> binaryBits(size_t(R.binaryUnits) * 128, kFitchUnusedBitWeight),
      multiBits(size_t(R.multistateUnits) * 128, kFitchUnusedBitWeight);
  for (size_t i = 0; i < kept.size(); i++) {
    const Kept &k = kept[i];
    if (k.width == 0) {
      const uint32_t column = static_cast<uint32_t>(position[i]);
      binaryBits[column] = k.weight;
      for (uint32_t t = 0; t < ntax; t++)
        for (int plane = 0; plane < 2; plane++)
          putBit(out.tips.bytes.get() + size_t(t) * bytes, fitchBinaryBit(column, plane),
                 getBit(tip(t), fitchBinaryBit(static_cast<uint32_t>(k.from), plane)));
    } else {
      const size_t to = fitchMultistateBit(R, k.group, static_cast<uint32_t>(position[i]));
      multiBits[to - R.multistateOffset() * 8] = k.weight;
      for (uint32_t t = 0; t < ntax; t++)
        for (uint32_t b = 0; b < kFitchWidths[k.group]; b++)
          putBit(out.tips.bytes.get() + size_t(t) * bytes, to + b, b < k.width && getBit(tip(t), k.from + b));
    }
  }
  const int64_t scale = L.binaryWeights.scale > 0 ? L.binaryWeights.scale : 1;
  out.intTables.clear();
  out.realTables.clear();
  buildFitchWeightTables(binaryBits.data(), R.binaryUnits, R.realWeights, scale, out.binaryUnitTable, out.intTables,
                         out.realTables);
  buildFitchWeightTables(multiBits.data(), R.multistateUnits, R.realWeights, scale, out.multistateUnitTable,
                         out.intTables, out.realTables);
  bindReducedWeightTables(out, scale);
  out.constantLength = constant;
  out.keptColumns = static_cast<uint32_t>(kept.size());
  return true;
}
