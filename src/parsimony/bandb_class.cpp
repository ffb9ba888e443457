// The two-state patterns of the exact searches (see the header): built once per search from
// the packed binary block, then scored two words at a time with one popcount per weight term;
// the incompatibility rows let the lower bound count one step for each disjoint pair of
// patterns that cannot both change once.
#include "parsimony/bandb_class.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

#include <immintrin.h>

#include "parsimony/informative_reduction.h"
#include "parsimony/parsimony_data.h"

namespace {

bool getBit(const uint8_t *v, size_t bit) { return v[bit / 8] >> (bit % 8) & 1; }

// A column over the taxa: the taxa certainly 1 and the taxa possibly 1.
struct Pattern {
  std::vector<uint64_t> certain, possible;
  double weight = 0;
};

bool samePattern(const Pattern &a, const Pattern &b) { return a.certain == b.certain && a.possible == b.possible; }

bool complementPattern(const Pattern &a, const Pattern &b, uint32_t taxa) {
  for (size_t w = 0; w < a.certain.size(); w++) {
    const uint64_t used = w + 1 < a.certain.size() || taxa % 64 == 0 ? ~uint64_t(0) : (uint64_t(1) << taxa % 64) - 1;
    if (a.certain[w] != (~b.possible[w] & used) || a.possible[w] != (~b.certain[w] & used)) return false;
  }
  return true;
}

// Four gametes: some taxa 1 in both, 0 in both, 1 then 0, and 0 then 1, each for certain.
bool incompatiblePatterns(const Pattern &a, const Pattern &b, uint32_t taxa) {
  bool both1 = false, both0 = false, first = false, second = false;
  for (size_t w = 0; w < a.certain.size(); w++) {
    const uint64_t used = w + 1 < a.certain.size() || taxa % 64 == 0 ? ~uint64_t(0) : (uint64_t(1) << taxa % 64) - 1;
    const uint64_t a1 = a.certain[w], a0 = ~a.possible[w] & used, b1 = b.certain[w], b0 = ~b.possible[w] & used;
    both1 = both1 || (a1 & b1);
    both0 = both0 || (a0 & b0);
    first = first || (a1 & b0);
    second = second || (a0 & b1);
  }
  return both1 && both0 && first && second;
}

// Pattern bit of a set; for a tip, plane 1 is 4 words further.
void setBit(uint64_t *set, uint32_t pattern) { set[bandbPatternWord(pattern)] |= uint64_t(1) << (pattern % 64); }

} // namespace


namespace {

bool buildClass(const ParsimonyData &pd, BandbClass &out) {
  const uint32_t ntax = pd.taxonCount;
  const size_t nodeBytes = pd.layout.nodeBytes();
  const size_t taxonWords = (size_t(ntax) + 63) / 64;
  std::vector<Pattern> patterns;
  double constant = 0;
  for (uint32_t c = 0; c < pd.charCount; c++) {
    const PackedCharacter &pc = pd.chars[c];
    if (pc.representative != c || pc.width == 0 || pc.cls != kClassBinary) continue;
    const double w = pd.repWeight[c];
    // The pattern weights are counted by their bits: whole numbers only.
    if (w < 0 || w != std::floor(w) || w > 1e9) return true;
    if (w == 0) continue;
    for (uint32_t k = 0; k < pc.width; k++) {
      const uint32_t column = pc.bitOffset + k;
      Pattern p;
      p.certain.assign(taxonWords, 0);
      p.possible.assign(taxonWords, 0);
      uint32_t ones = 0, zeros = 0;
      for (uint32_t t = 0; t < ntax; t++) {
        const uint8_t *tip = pd.tips.bytes.get() + size_t(t) * nodeBytes;
        const bool certain1 = getBit(tip, fitchBinaryBit(column, 0));
        const bool possible1 = getBit(tip, fitchBinaryBit(column, 1));
        if (certain1) p.certain[t / 64] |= uint64_t(1) << (t % 64);
        if (possible1) p.possible[t / 64] |= uint64_t(1) << (t % 64);
        ones += certain1;
        zeros += !possible1;
      }
      if (ones == 0 || zeros == 0) continue;
      if (ones < 2 || zeros < 2) {
        constant += w;
        continue;
      }
      auto same = std::find_if(patterns.begin(), patterns.end(), [&](const Pattern &q) {
        return samePattern(p, q) || complementPattern(p, q, ntax);
      });
      if (same != patterns.end()) {
        same->weight += w;
      } else {
        p.weight = w;
        patterns.push_back(std::move(p));
      }
    }
  }
  out.built = true;
  out.constantLength = constant;
  out.taxonCount = ntax;
  const uint32_t count = static_cast<uint32_t>(patterns.size());
  if (count == 0) return true;
  // Incompatibilities over the unsorted patterns, counted per pattern for the sort.
  std::vector<std::vector<uint32_t>> conflicts(count);
  for (uint32_t i = 0; i < count; i++)
    for (uint32_t j = i + 1; j < count; j++)
      if (incompatiblePatterns(patterns[i], patterns[j], ntax)) {
        conflicts[i].push_back(j);
        conflicts[j].push_back(i);
      }
  // Heavier patterns first; then those with fewer conflicts; then column order.
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (patterns[a].weight != patterns[b].weight) return patterns[a].weight > patterns[b].weight;
    if (conflicts[a].size() != conflicts[b].size()) return conflicts[a].size() < conflicts[b].size();
    return a < b;
  });
  std::vector<uint32_t> rank(count);
  for (uint32_t i = 0; i < count; i++) rank[order[i]] = i;

  const uint32_t units = ((count + 127) / 128 + kFitchStrideUnits - 1) / kFitchStrideUnits * kFitchStrideUnits;
  const uint32_t words = units * 4;
  out.patternCount = count;
  out.units = units;
  out.words = words;
  out.planeWords = (count + 63) / 64;
  out.weights.resize(count);
  out.tips.assign(size_t(ntax) * words, 0);
  out.live.assign(words, 0);
  out.incompatible.assign(size_t(count) * out.planeWords, 0);
  for (uint32_t i = 0; i < count; i++) {
    const Pattern &p = patterns[order[i]];
    out.weights[i] = p.weight;
    setBit(out.live.data(), i);
    for (uint32_t t = 0; t < ntax; t++) {
      uint64_t *tip = out.tips.data() + size_t(t) * words;
      if (p.certain[t / 64] >> (t % 64) & 1) setBit(tip, i);
      if (p.possible[t / 64] >> (t % 64) & 1) setBit(tip + 4, i);
    }
    // Row i holds only the later patterns it conflicts with.
    for (uint32_t j : conflicts[order[i]])
      if (rank[j] > i) out.incompatible[size_t(i) * out.planeWords + rank[j] / 64] |= uint64_t(1) << (rank[j] % 64);
  }
  for (uint32_t w = 0; w < (count + 63) / 64; w++) {
    const uint32_t first = w * 64, last = std::min(count, first + 64);
    const auto word = static_cast<uint32_t>(bandbPatternWord(first));
    std::vector<BandbClass::WeightTerm> runs, planes;
    uint64_t present = 0;  // the weight bits set in some pattern of the word
    for (uint32_t i = first; i < last; i++) {
      const auto weight = static_cast<uint64_t>(out.weights[i]);
      const uint64_t bit = uint64_t(1) << (i % 64);
      if (runs.empty() || runs.back().factor != weight) runs.push_back({0, weight, word});
      runs.back().bits |= bit;
      present |= weight;
    }
    for (uint32_t k = 0; k < 64; k++) {
      if (!(present >> k & 1)) continue;
      BandbClass::WeightTerm plane{0, uint64_t(1) << k, word};
      for (uint32_t i = first; i < last; i++)
        if (static_cast<uint64_t>(out.weights[i]) >> k & 1) plane.bits |= uint64_t(1) << (i % 64);
      planes.push_back(plane);
    }
    const auto &chosen = runs.size() <= planes.size() ? runs : planes;
    out.weightTerms.insert(out.weightTerms.end(), chosen.begin(), chosen.end());
  }
  return true;
}

} // namespace

void releaseBandbClass(ParsimonyData &pd) { pd.bandbClass.reset(); }

// Memory running out leaves no class: the search reports it, nothing is half built.
int buildBandbClass(ParsimonyData &pd) {
  releaseBandbClass(pd);
  try {
    pd.bandbClass.reset(new BandbClass);
    if (buildClass(pd, *pd.bandbClass)) return 0;
  } catch (const std::bad_alloc &) {
  }
  releaseBandbClass(pd);
  return 1;
}

namespace {

bool buildNodeData(const BandbClass &cls, const ReducedParsimonyData &others, ReducedParsimonyData &out) {
  const FitchLayout &O = others.layout;
  FitchLayout &L = out.layout;
  L = O;
  L.binaryUnits = cls.units;
  L.bandb = &cls;
  L.bandbSetUnits = cls.units;  // the tips' sets stay empty: nothing changes within a tip
  const size_t bytes = L.nodeBytes(), binaryBytes = size_t(cls.words) * 8;
  if (!out.tips.allocate(std::max<size_t>(bytes, 1) * cls.taxonCount)) return false;
  for (uint32_t t = 0; t < cls.taxonCount; t++) {
    uint8_t *v = out.tips.data() + size_t(t) * bytes;
    std::memcpy(v, cls.tips.data() + size_t(t) * cls.words, binaryBytes);
    std::memcpy(v + binaryBytes, others.tips.data() + size_t(t) * O.nodeBytes() + O.multistateOffset(),
                size_t(O.multistateUnits) * kFitchUnitBytes);
  }
  // The binary weight tables hold the pattern weights, so that the binary kernels count the
  // patterns as well when the branch-and-bound kernels are off.
  out.intTables = others.intTables;
  out.realTables = others.realTables;
  out.multistateUnitTable = others.multistateUnitTable;
  std::vector<double> bits(size_t(cls.units) * 128, kFitchUnusedBitWeight);
  std::copy(cls.weights.begin(), cls.weights.end(), bits.begin());
  const int64_t scale = O.binaryWeights.scale > 0 ? O.binaryWeights.scale : 1;
  buildFitchWeightTables(bits.data(), cls.units, L.realWeights, scale, out.binaryUnitTable, out.intTables,
                         out.realTables);
  bindReducedWeightTables(out, scale);
  out.constantLength = others.constantLength;
  out.keptColumns = others.keptColumns;
  return true;
}

} // namespace

bool buildBandbNodeData(const BandbClass &cls, const ReducedParsimonyData &others, ReducedParsimonyData &out) {
  try {
    return buildNodeData(cls, others, out);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

namespace {

#define BANDB_INLINE inline __attribute__((always_inline))

// Node vectors are bytes; the kernels read them as words.
using Word = uint64_t __attribute__((may_alias));

// The kernels, compiled once plainly and once for processors with a popcount instruction.
// The weight of the patterns in mask: one popcount per weight term, no branches.
BANDB_INLINE uint64_t weightOfImpl(const BandbClass &cls, const uint64_t *mask) {
  uint64_t total = 0;
#pragma GCC unroll 4
  for (const BandbClass::WeightTerm &t : cls.weightTerms)
    total += static_cast<uint64_t>(__builtin_popcountll(mask[t.word] & t.bits)) * t.factor;
  return total;
}

// The word loops two words at a time in SSE2 registers (every x86-64 processor has them).
// A stride of the node vector is 8 words: plane 0 of its 256 patterns, then plane 1.
using Pair = __m128i;
BANDB_INLINE Pair loadPair(const void *p) { return _mm_loadu_si128(static_cast<const Pair *>(p)); }
BANDB_INLINE void storePair(void *p, Pair v) { _mm_storeu_si128(static_cast<Pair *>(p), v); }

// The word of plane 0 of a node vector that holds patterns 64d to 64d + 63: the kernels walk
// the words that hold patterns only, two at a time (a stride's plane 0 is four words).
BANDB_INLINE uint32_t planeWord(uint32_t d) { return (d / 4) * 8 + d % 4; }

// The weight of the patterns of words w and w + 1 in steps, advancing term past them.
BANDB_INLINE uint64_t pairWeight(const BandbClass &cls, size_t &term, uint32_t w, const uint64_t *steps) {
  uint64_t total = 0;
  const BandbClass::WeightTerm *terms = cls.weightTerms.data();
  for (const size_t end = cls.weightTerms.size(); term < end && terms[term].word < w + 2; term++)
    total += static_cast<uint64_t>(__builtin_popcountll(steps[terms[term].word - w] & terms[term].bits)) *
             terms[term].factor;
  return total;
}

// The patterns' weighted steps go to the length as whole steps (integer weights) or to its
// real part (a layout whose other characters have real weights).
BANDB_INLINE void addPatternSteps(const FitchLayout &layout, uint64_t total, FitchLength &length) {
  if (layout.realWeights)
    length.real += static_cast<double>(total);
  else
    length.scaled += static_cast<int64_t>(total) * layout.binaryWeights.scale;
}

// The patterns that change on the branch joining a and b, plane-0 words w and w + 1.
BANDB_INLINE Pair connectPair(const Word *a, const Word *b, uint32_t w) {
  return _mm_and_si128(_mm_xor_si128(loadPair(a + w), loadPair(b + w)),
                       _mm_xor_si128(loadPair(a + w + 4), loadPair(b + w + 4)));
}
// The patterns that change at the parent of a and b, and the parent's planes.
BANDB_INLINE Pair downpassPair(const Word *a, const Word *b, Word *dest, uint32_t w) {
  const Pair f = _mm_and_si128(loadPair(a + w + 4), loadPair(b + w + 4));
  const Pair g = _mm_or_si128(loadPair(a + w), loadPair(b + w));
  if (dest) {
    storePair(dest + w, _mm_and_si128(f, g));
    storePair(dest + w + 4, _mm_or_si128(f, g));
  }
  return _mm_andnot_si128(f, g);
}

// A local copy of the bound test, so that the kernels call nothing.
BANDB_INLINE bool exceeds(const FitchLength &length, const FitchBound &bound) {
  if (!bound.useReal) return length.scaled > bound.scaled;
  return static_cast<double>(length.scaled) + length.real - bound.real > bound.tolerance;
}

// The changed-once and changed-twice sets of a node vector (S at the plane-0 words, T at the
// plane-1 words of the same stride).
BANDB_INLINE const Word *setsOf(const FitchLayout &layout, const uint8_t *v) {
  return reinterpret_cast<const Word *>(v + layout.bandbSetOffset());
}

// The sets of a parent whose patterns g change at it, from its two sides' sets, plane-0 word w:
// S = S_a | S_b | g; T = T_a | T_b | (S_a & S_b) | (g & (S_a | S_b)).
BANDB_INLINE void combineSets(const Word *a, const Word *b, Pair g, Word *dest, uint32_t w) {
  const Pair sa = loadPair(a + w), sb = loadPair(b + w);
  const Pair either = _mm_or_si128(sa, sb);
  storePair(dest + w, _mm_or_si128(either, g));
  const Pair twice = _mm_or_si128(_mm_or_si128(loadPair(a + w + 4), loadPair(b + w + 4)),
                                  _mm_or_si128(_mm_and_si128(sa, sb), _mm_and_si128(g, either)));
  storePair(dest + w + 4, twice);
}

// A join's step-set destination: S = steps | S_b and T = (steps & S_b) | T_b, where b is a
// final view of the tree joined. Every final view holds the whole tree's S and T (a pattern's
// number of changes does not depend on where the tree is rooted), the same as the top node's.
BANDB_INLINE void joinSets(const Word *b, Pair steps, uint64_t *dest, uint32_t w) {
  const Pair sb = loadPair(b + w);
  storePair(dest + w, _mm_or_si128(steps, sb));
  storePair(dest + w + 4, _mm_or_si128(_mm_and_si128(steps, sb), loadPair(b + w + 4)));
}

// The planes and sets of two children and of their parent.
struct ParentViews {
  const Word *a, *b, *setsA, *setsB;
  Word *dest, *setsDest;
};
BANDB_INLINE ParentViews parentViews(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest) {
  return {reinterpret_cast<const Word *>(a), reinterpret_cast<const Word *>(b), setsOf(layout, a), setsOf(layout, b),
          reinterpret_cast<Word *>(dest), reinterpret_cast<Word *>(dest + layout.bandbSetOffset())};
}

BANDB_INLINE int connectImpl(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, FitchLength &length,
                             const FitchBound &bound, uint8_t *changes, uint64_t *stepSets) {
  const BandbClass &cls = *layout.bandb;
  const Word *A = reinterpret_cast<const Word *>(a), *B = reinterpret_cast<const Word *>(b);
  const Word *SB = setsOf(layout, b);
  Word *C = reinterpret_cast<Word *>(changes);
  // A whole change mask: the words without patterns and plane 1 stay empty.
  if (C) std::memset(changes, 0, size_t(cls.words) * 8);
  uint64_t total = 0;
  if (stepSets) {
    // The steps go to the destination's S words first and are weighed there at once; the
    // sets are completed only when the bound holds (most joins tried exceed it).
    for (uint32_t d = 0; d < cls.planeWords; d += 2) {
      const uint32_t w = planeWord(d);
      const Pair s = connectPair(A, B, w);
      if (C) storePair(C + w, s);
      storePair(stepSets + w, s);
    }
    total = weightOfImpl(cls, stepSets);
  } else {
    size_t term = 0;
    alignas(16) uint64_t steps[2];
    for (uint32_t d = 0; d < cls.planeWords; d += 2) {
      const uint32_t w = planeWord(d);
      const Pair s = connectPair(A, B, w);
      storePair(steps, s);
      if (C) storePair(C + w, s);
      total += pairWeight(cls, term, w, steps);
    }
  }
  addPatternSteps(layout, total, length);
  if (exceeds(length, bound)) return 1;
  if (stepSets)
    for (uint32_t d = 0; d < cls.planeWords; d += 2) {
      const uint32_t w = planeWord(d);
      joinSets(SB, loadPair(stepSets + w), stepSets, w);
    }
  return 0;
}

BANDB_INLINE void downpassImpl(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                               FitchLength &length, uint8_t *changes) {
  const BandbClass &cls = *layout.bandb;
  const ParentViews v = parentViews(layout, a, b, dest);
  const Word *A = v.a, *B = v.b, *SA = v.setsA, *SB = v.setsB;
  Word *D = v.dest, *SD = v.setsDest, *C = reinterpret_cast<Word *>(changes);
  // Words without patterns stay as they are: empty in every node vector.
  if (C) std::memset(changes, 0, size_t(cls.words) * 8);
  uint64_t total = 0;
  size_t term = 0;
  alignas(16) uint64_t steps[2];
  for (uint32_t d = 0; d < cls.planeWords; d += 2) {
    const uint32_t w = planeWord(d);
    const Pair s = downpassPair(A, B, D, w);
    combineSets(SA, SB, s, SD, w);
    storePair(steps, s);
    if (C) storePair(C + w, s);
    total += pairWeight(cls, term, w, steps);
  }
  addPatternSteps(layout, total, length);
}

// The same sets without counting (upper and final views).
BANDB_INLINE void downpassOnlyImpl(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest) {
  const BandbClass &cls = *layout.bandb;
  const ParentViews v = parentViews(layout, a, b, dest);
  const Word *A = v.a, *B = v.b, *SA = v.setsA, *SB = v.setsB;
  Word *D = v.dest, *SD = v.setsDest;
  for (uint32_t d = 0; d < cls.planeWords; d += 2) {
    const uint32_t w = planeWord(d);
    combineSets(SA, SB, downpassPair(A, B, D, w), SD, w);
  }
}

// The path update on the flagged binary strides (one bit per stride of 8 words, bit k for
// stride k): dest = Fitch(a, b) with its sets; a stride whose planes and sets are unchanged
// loses its flag, a changed one is stored and gets final = Fitch(dest, other) with the sets
// of both sides and the patterns that change between them. 1 when some stride changed.
BANDB_INLINE int updateImpl(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                            const uint8_t *other, uint8_t *final, uint64_t *strideMask) {
  const BandbClass &cls = *layout.bandb;
  const ParentViews v = parentViews(layout, a, b, dest), fin = parentViews(layout, dest, other, final);
  const Word *A = v.a, *B = v.b, *SA = v.setsA, *SB = v.setsB, *O = fin.b, *SO = fin.setsB;
  Word *D = v.dest, *SD = v.setsDest, *F = fin.dest, *SF = fin.setsDest;
  int changed = 0;
  const uint32_t strides = layout.binaryUnits / kFitchStrideUnits;
  (void)cls;
  for (uint32_t k = 0; k < strides; k++) {
    uint64_t &flags = strideMask[k / 64];
    const uint64_t bit = uint64_t(1) << (k % 64);
    if (!(flags & bit)) continue;
    // The stride's new planes and sets, then compared with the old ones.
    alignas(16) uint64_t planes[8], sets[8];
    for (uint32_t w = 0; w < 4; w += 2) {
      const uint32_t at = k * 8 + w;
      const Pair f = _mm_and_si128(loadPair(A + at + 4), loadPair(B + at + 4));
      const Pair g = _mm_or_si128(loadPair(A + at), loadPair(B + at));
      storePair(planes + w, _mm_and_si128(f, g));
      storePair(planes + w + 4, _mm_or_si128(f, g));
      const Pair sa = loadPair(SA + at), sb = loadPair(SB + at), steps = _mm_andnot_si128(f, g);
      const Pair either = _mm_or_si128(sa, sb);
      storePair(sets + w, _mm_or_si128(either, steps));
      storePair(sets + w + 4, _mm_or_si128(_mm_or_si128(loadPair(SA + at + 4), loadPair(SB + at + 4)),
                                           _mm_or_si128(_mm_and_si128(sa, sb), _mm_and_si128(steps, either))));
    }
    if (std::memcmp(planes, D + size_t(k) * 8, sizeof planes) == 0 &&
        std::memcmp(sets, SD + size_t(k) * 8, sizeof sets) == 0) {
      flags &= ~bit;
      continue;
    }
    std::memcpy(D + size_t(k) * 8, planes, sizeof planes);
    std::memcpy(SD + size_t(k) * 8, sets, sizeof sets);
    for (uint32_t w = 0; w < 4; w += 2) {
      const uint32_t at = k * 8 + w;
      const Pair steps = downpassPair(D, O, F, at);
      combineSets(SD, SO, steps, SF, at);
    }
    changed = 1;
  }
  return changed;
}

BANDB_INLINE bool insertionBoundImpl(const BandbClass &cls, const uint64_t *sets, double room, double &extra,
                                     uint64_t *scratch) {
  const uint32_t words = cls.words, planeWords = cls.planeWords;
  // The patterns not in T: as a set (for its weight) and packed, pattern j at bit j (for the
  // pairing).
  uint64_t *unchanged = scratch, *single = scratch + words, *packed = scratch + 2 * size_t(words);
  for (uint32_t d = 0; d < planeWords; d += 2) {
    const uint32_t w = planeWord(d);
    const Pair live = loadPair(cls.live.data() + w);
    storePair(unchanged + w, _mm_andnot_si128(loadPair(sets + w), live));
    const Pair free = _mm_andnot_si128(loadPair(sets + w + 4), live);
    storePair(single + w, free);
    storePair(packed + d, free);
  }
  extra += static_cast<double>(weightOfImpl(cls, unchanged));
  if (extra > room) return true;
  // A pair adds the lighter weight, at most half the pair's: no pairing can add more than
  // half the weight of the patterns that may pair.
  if (extra + static_cast<double>(weightOfImpl(cls, single)) / 2 <= room) return false;
  // Greedy disjoint pairs: the lowest free pattern with its first free later conflict. The
  // extra step goes to the lighter of the two, the later one in the sorted order.
  for (uint32_t w = 0; w < planeWords; w++) {
    while (packed[w]) {
      const uint32_t i = w * 64 + static_cast<uint32_t>(__builtin_ctzll(packed[w]));
      packed[w] &= packed[w] - 1;
      const uint64_t *row = cls.incompatible.data() + size_t(i) * planeWords;
      for (uint32_t v = w; v < planeWords; v++) {
        const uint64_t candidates = row[v] & packed[v];
        if (!candidates) continue;
        const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(candidates));
        packed[v] &= ~(uint64_t(1) << bit);
        extra += cls.weights[v * 64 + bit];
        if (extra > room) return true;
        break;
      }
    }
  }
  return false;
}

struct BandbKernels {
  uint64_t (*weightOf)(const BandbClass &, const uint64_t *);
  int (*connect)(const FitchLayout &, const uint8_t *, const uint8_t *, FitchLength &, const FitchBound &, uint8_t *,
                 uint64_t *);
  void (*downpass)(const FitchLayout &, const uint8_t *, const uint8_t *, uint8_t *, FitchLength &, uint8_t *);
  void (*downpassOnly)(const FitchLayout &, const uint8_t *, const uint8_t *, uint8_t *);
  int (*update)(const FitchLayout &, const uint8_t *, const uint8_t *, uint8_t *, const uint8_t *, uint8_t *,
                uint64_t *);
  bool (*insertionBound)(const BandbClass &, const uint64_t *, double, double &, uint64_t *);
};

#define BANDB_KERNELS(prefix, attributes)                                                                       \
  attributes uint64_t prefix##WeightOf(const BandbClass &c, const uint64_t *m) { return weightOfImpl(c, m); }  \
  attributes int prefix##Connect(const FitchLayout &l, const uint8_t *a, const uint8_t *b, FitchLength &len,  \
                                 const FitchBound &bound, uint8_t *changes, uint64_t *stepSets) {              \
    return connectImpl(l, a, b, len, bound, changes, stepSets);                                                \
  }                                                                                                             \
  attributes void prefix##Downpass(const FitchLayout &l, const uint8_t *a, const uint8_t *b, uint8_t *d,      \
                                   FitchLength &len, uint8_t *changes) {                                       \
    downpassImpl(l, a, b, d, len, changes);                                                                     \
  }                                                                                                             \
  attributes void prefix##DownpassOnly(const FitchLayout &l, const uint8_t *a, const uint8_t *b, uint8_t *d) {  \
    downpassOnlyImpl(l, a, b, d);                                                                               \
  }                                                                                                             \
  attributes int prefix##Update(const FitchLayout &l, const uint8_t *a, const uint8_t *b, uint8_t *d,         \
                                const uint8_t *o, uint8_t *f, uint64_t *mask) {                                \
    return updateImpl(l, a, b, d, o, f, mask);                                                                  \
  }                                                                                                             \
  attributes bool prefix##Bound(const BandbClass &c, const uint64_t *sets, double room, double &extra,        \
                                uint64_t *scratch) {                                                           \
    return insertionBoundImpl(c, sets, room, extra, scratch);                                                  \
  }

BANDB_KERNELS(plain, )
BANDB_KERNELS(popcnt, __attribute__((target("popcnt"))))

// The two kernels a search calls most (joins tried, and the views of the rest of the tree)
// a whole stride at a time on processors with 256-bit registers: a stride's plane 0 (and
// its S) is one register, plane 1 (and T) the next. Strides past the patterns are empty.
#define BANDB_AVX2 __attribute__((target("avx2,popcnt")))
using Wide = __m256i;
BANDB_AVX2 inline Wide loadWide(const void *p) { return _mm256_loadu_si256(static_cast<const Wide *>(p)); }
BANDB_AVX2 inline void storeWide(void *p, Wide v) { _mm256_storeu_si256(static_cast<Wide *>(p), v); }

BANDB_AVX2 int avx2Connect(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, FitchLength &length,
                           const FitchBound &bound, uint8_t *changes, uint64_t *stepSets) {
  if (!stepSets || changes) return connectImpl(layout, a, b, length, bound, changes, stepSets);
  const BandbClass &cls = *layout.bandb;
  const Word *A = reinterpret_cast<const Word *>(a), *B = reinterpret_cast<const Word *>(b);
  const uint32_t strides = (cls.planeWords + 3) / 4;
  for (uint32_t k = 0; k < strides; k++) {
    const size_t o = size_t(k) * 8;
    storeWide(stepSets + o, _mm256_and_si256(_mm256_xor_si256(loadWide(A + o), loadWide(B + o)),
                                             _mm256_xor_si256(loadWide(A + o + 4), loadWide(B + o + 4))));
  }
  addPatternSteps(layout, weightOfImpl(cls, stepSets), length);
  if (exceeds(length, bound)) return 1;
  const Word *SB = setsOf(layout, b);
  for (uint32_t k = 0; k < strides; k++) {
    const size_t o = size_t(k) * 8;
    const Wide steps = loadWide(stepSets + o), sb = loadWide(SB + o);
    storeWide(stepSets + o, _mm256_or_si256(steps, sb));
    storeWide(stepSets + o + 4, _mm256_or_si256(_mm256_and_si256(steps, sb), loadWide(SB + o + 4)));
  }
  return 0;
}

BANDB_AVX2 void avx2DownpassOnly(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest) {
  const BandbClass &cls = *layout.bandb;
  const ParentViews v = parentViews(layout, a, b, dest);
  const Word *A = v.a, *B = v.b, *SA = v.setsA, *SB = v.setsB;
  Word *D = v.dest, *SD = v.setsDest;
  const uint32_t strides = (cls.planeWords + 3) / 4;
  for (uint32_t k = 0; k < strides; k++) {
    const size_t o = size_t(k) * 8;
    const Wide f = _mm256_and_si256(loadWide(A + o + 4), loadWide(B + o + 4));
    const Wide g = _mm256_or_si256(loadWide(A + o), loadWide(B + o));
    storeWide(D + o, _mm256_and_si256(f, g));
    storeWide(D + o + 4, _mm256_or_si256(f, g));
    const Wide steps = _mm256_andnot_si256(f, g), sa = loadWide(SA + o), sb = loadWide(SB + o);
    const Wide either = _mm256_or_si256(sa, sb);
    storeWide(SD + o, _mm256_or_si256(either, steps));
    storeWide(SD + o + 4, _mm256_or_si256(_mm256_or_si256(loadWide(SA + o + 4), loadWide(SB + o + 4)),
                                          _mm256_or_si256(_mm256_and_si256(sa, sb), _mm256_and_si256(steps, either))));
  }
}

// The kernels for an instruction set: the 256-bit ones for AVX2 (when the processor has
// it), else those with the popcount instruction when the processor has one.
const BandbKernels &bandbKernelsFor(FitchIsa isa) {
  static const BandbKernels wide{popcntWeightOf, avx2Connect, popcntDownpass, avx2DownpassOnly, popcntUpdate,
                                 popcntBound};
  static const BandbKernels popcnt{popcntWeightOf, popcntConnect, popcntDownpass, popcntDownpassOnly, popcntUpdate,
                                   popcntBound};
  static const BandbKernels plain{plainWeightOf, plainConnect, plainDownpass, plainDownpassOnly, plainUpdate,
                                  plainBound};
  if (isa == FitchIsa::Avx2 && isFitchIsaSupported(FitchIsa::Avx2)) return wide;
  return __builtin_cpu_supports("popcnt") ? popcnt : plain;
}

// Chosen once, as the Fitch kernels are (VOKR_FITCH_ISA caps both).
const BandbKernels &bandbKernels() {
  static const BandbKernels &chosen = bandbKernelsFor(bestFitchIsa());
  return chosen;
}

} // namespace

const BandbChainKernels &getBandbKernels(FitchIsa isa) {
  auto of = [](const BandbKernels &k) { return BandbChainKernels{k.connect, k.downpass, k.downpassOnly, k.update}; };
  static const BandbChainKernels wide = of(bandbKernelsFor(FitchIsa::Avx2)), narrow = of(bandbKernelsFor(FitchIsa::Sse2));
  return isa == FitchIsa::Avx2 ? wide : narrow;
}

const BandbChainKernels &selectBandbKernels() {
  static const BandbChainKernels chosen = getBandbKernels(bestFitchIsa());
  return chosen;
}

double bandbWeightOf(const BandbClass &cls, const uint64_t *mask) {
  return static_cast<double>(bandbKernels().weightOf(cls, mask));
}

int bandbConnectionSteps(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, FitchLength &length,
                         const FitchBound &bound, uint8_t *changes, uint64_t *stepSets) {
  return bandbKernels().connect(layout, a, b, length, bound, changes, stepSets);
}

void bandbDownpass(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest, FitchLength &length,
                   uint8_t *changes) {
  bandbKernels().downpass(layout, a, b, dest, length, changes);
}

void bandbDownpassOnly(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest) {
  bandbKernels().downpassOnly(layout, a, b, dest);
}

int bandbUpdate(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest, const uint8_t *other,
                uint8_t *final, uint64_t *strideMask) {
  return bandbKernels().update(layout, a, b, dest, other, final, strideMask);
}

bool bandbInsertionBound(const BandbClass &cls, const uint64_t *sets, double room, double &extra, uint64_t *scratch) {
  return bandbKernels().insertionBound(cls, sets, room, extra, scratch);
}
