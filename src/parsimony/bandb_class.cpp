// The two-state patterns of the exact searches (see the header): built once per search from
// the packed binary block, then scored two words at a time with one popcount per weight term;
// the incompatibility rows let the lower bound count one step for each disjoint pair of
// patterns that cannot both change once.
#include "parsimony/bandb_class.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cmath>
#include <numeric>

#include <emmintrin.h>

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

void setBit(uint64_t *row, uint32_t bit) { row[bit / 64] |= uint64_t(1) << (bit % 64); }

} // namespace

void releaseBandbClass(BandbClass &cls) { cls = BandbClass{}; }

bool buildBandbClass(const ParsimonyData &pd, BandbClass &out) {
  releaseBandbClass(out);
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

  const uint32_t words = (count + 63) / 64;
  out.patternCount = count;
  out.words = words;
  out.weights.resize(count);
  out.tips.assign(size_t(ntax) * 2 * words, 0);
  out.live.assign(words, 0);
  out.incompatible.assign(size_t(count) * words, 0);
  double heaviest = 0;
  for (uint32_t i = 0; i < count; i++) {
    const Pattern &p = patterns[order[i]];
    out.weights[i] = p.weight;
    heaviest = std::max(heaviest, p.weight);
    setBit(out.live.data(), i);
    for (uint32_t t = 0; t < ntax; t++) {
      uint64_t *tip = out.tips.data() + size_t(t) * 2 * words;
      if (p.certain[t / 64] >> (t % 64) & 1) setBit(tip, i);
      if (p.possible[t / 64] >> (t % 64) & 1) setBit(tip + words, i);
    }
    // Row i holds only the later patterns it conflicts with.
    for (uint32_t j : conflicts[order[i]])
      if (rank[j] > i) setBit(out.incompatible.data() + size_t(i) * words, rank[j]);
  }
  for (uint32_t w = 0; w < words; w++) {
    const uint32_t first = w * 64, last = std::min(count, first + 64);
    std::vector<BandbClass::WeightTerm> runs, planes;
    uint64_t present = 0;  // the weight bits set in some pattern of the word
    for (uint32_t i = first; i < last; i++) {
      const auto weight = static_cast<uint64_t>(out.weights[i]);
      const uint64_t bit = uint64_t(1) << (i % 64);
      if (runs.empty() || runs.back().factor != weight) runs.push_back({0, weight, w});
      runs.back().bits |= bit;
      present |= weight;
    }
    for (uint32_t k = 0; k < 64; k++) {
      if (!(present >> k & 1)) continue;
      BandbClass::WeightTerm plane{0, uint64_t(1) << k, w};
      for (uint32_t i = first; i < last; i++)
        if (static_cast<uint64_t>(out.weights[i]) >> k & 1) plane.bits |= uint64_t(1) << (i % 64);
      planes.push_back(plane);
    }
    const auto &chosen = runs.size() <= planes.size() ? runs : planes;
    out.weightTerms.insert(out.weightTerms.end(), chosen.begin(), chosen.end());
  }
  return true;
}

namespace {

#define BANDB_INLINE inline __attribute__((always_inline))

// The kernels, compiled once plainly and once for processors with a popcount instruction.
// The weight of the patterns in mask: one popcount per weight term, no branches.
BANDB_INLINE double weightOfImpl(const BandbClass &cls, const uint64_t *mask) {
  uint64_t total = 0;
#pragma GCC unroll 4
  for (const BandbClass::WeightTerm &t : cls.weightTerms)
    total += static_cast<uint64_t>(__builtin_popcountll(mask[t.word] & t.bits)) * t.factor;
  return static_cast<double>(total);
}

// The word loops two words at a time in SSE2 registers (every x86-64 processor has them),
// the odd last word alone. Each pair is read whole before it is written.
using Pair = __m128i;
BANDB_INLINE Pair loadPair(const uint64_t *p) { return _mm_loadu_si128(reinterpret_cast<const Pair *>(p)); }
BANDB_INLINE void storePair(uint64_t *p, Pair v) { _mm_storeu_si128(reinterpret_cast<Pair *>(p), v); }

// The Fitch sets of a parent (dest) and, when steps is given, the patterns that change there.
template <bool Steps>
BANDB_INLINE void fitchWords(uint32_t words, const uint64_t *a, const uint64_t *b, uint64_t *dest, uint64_t *steps) {
  uint32_t w = 0;
  for (; w + 2 <= words; w += 2) {
    const Pair f = _mm_and_si128(loadPair(a + words + w), loadPair(b + words + w));
    const Pair g = _mm_or_si128(loadPair(a + w), loadPair(b + w));
    storePair(dest + w, _mm_and_si128(f, g));
    storePair(dest + words + w, _mm_or_si128(f, g));
    if (Steps) storePair(steps + w, _mm_andnot_si128(f, g));
  }
  for (; w < words; w++) {
    const uint64_t f = a[words + w] & b[words + w], g = a[w] | b[w];
    dest[w] = f & g;
    dest[words + w] = f | g;
    if (Steps) steps[w] = g & ~f;
  }
}

// The patterns that change on the branch joining a and b.
BANDB_INLINE void connectWords(uint32_t words, const uint64_t *a, const uint64_t *b, uint64_t *steps) {
  uint32_t w = 0;
  for (; w + 2 <= words; w += 2)
    storePair(steps + w, _mm_and_si128(_mm_xor_si128(loadPair(a + w), loadPair(b + w)),
                                       _mm_xor_si128(loadPair(a + words + w), loadPair(b + words + w))));
  for (; w < words; w++) steps[w] = (a[w] ^ b[w]) & (a[words + w] ^ b[words + w]);
}

// The Fitch sets of a parent and the patterns that change there.
BANDB_INLINE void downpassStepsImpl(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *dest,
                                    uint64_t *steps) {
  fitchWords<true>(cls.words, a, b, dest, steps);
}

BANDB_INLINE double downpassImpl(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *dest,
                                 uint64_t *steps) {
  downpassStepsImpl(cls, a, b, dest, steps);
  return weightOfImpl(cls, steps);
}

BANDB_INLINE double connectImpl(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *steps) {
  connectWords(cls.words, a, b, steps);
  return weightOfImpl(cls, steps);
}

BANDB_INLINE bool insertionBoundImpl(const BandbClass &cls, const uint64_t *changed, const uint64_t *twice,
                                     const uint64_t *steps, double room, double &extra, uint64_t *scratch) {
  const uint32_t words = cls.words;
  uint64_t *unchanged = scratch, *single = scratch + words;
  uint32_t w = 0;
  for (; w + 2 <= words; w += 2) {
    const Pair live = loadPair(cls.live.data() + w), c = loadPair(changed + w), s = loadPair(steps + w);
    storePair(unchanged + w, _mm_andnot_si128(_mm_or_si128(c, s), live));
    storePair(single + w, _mm_andnot_si128(_mm_or_si128(loadPair(twice + w), _mm_and_si128(c, s)), live));
  }
  for (; w < words; w++) {
    unchanged[w] = cls.live[w] & ~(changed[w] | steps[w]);
    single[w] = cls.live[w] & ~(twice[w] | (changed[w] & steps[w]));
  }
  extra += weightOfImpl(cls, unchanged);
  if (extra > room) return true;
  // A pair adds the lighter weight, at most half the pair's: no pairing can add more than
  // half the weight of the patterns that may pair.
  if (extra + weightOfImpl(cls, single) / 2 <= room) return false;
  // Greedy disjoint pairs: the lowest free pattern with its first free later conflict. The
  // extra step goes to the lighter of the two, the later one in the sorted order.
  for (w = 0; w < words; w++) {
    while (single[w]) {
      const uint32_t i = w * 64 + static_cast<uint32_t>(__builtin_ctzll(single[w]));
      single[w] &= single[w] - 1;
      const uint64_t *row = cls.incompatible.data() + size_t(i) * words;
      for (uint32_t v = w; v < words; v++) {
        const uint64_t candidates = row[v] & single[v];
        if (!candidates) continue;
        const uint32_t bit = static_cast<uint32_t>(__builtin_ctzll(candidates));
        single[v] &= ~(uint64_t(1) << bit);
        extra += cls.weights[v * 64 + bit];
        if (extra > room) return true;
        break;
      }
    }
  }
  return false;
}

struct BandbKernels {
  double (*weightOf)(const BandbClass &, const uint64_t *);
  double (*downpass)(const BandbClass &, const uint64_t *, const uint64_t *, uint64_t *, uint64_t *);
  double (*connect)(const BandbClass &, const uint64_t *, const uint64_t *, uint64_t *);
  bool (*insertionBound)(const BandbClass &, const uint64_t *, const uint64_t *, const uint64_t *, double, double &,
                         uint64_t *);
};

#define BANDB_KERNELS(prefix, attributes)                                                                      \
  attributes double prefix##WeightOf(const BandbClass &c, const uint64_t *m) { return weightOfImpl(c, m); }    \
  attributes double prefix##Downpass(const BandbClass &c, const uint64_t *a, const uint64_t *b, uint64_t *d, \
                                     uint64_t *s) {                                                            \
    return downpassImpl(c, a, b, d, s);                                                                        \
  }                                                                                                            \
  attributes double prefix##Connect(const BandbClass &c, const uint64_t *a, const uint64_t *b, uint64_t *s) {  \
    return connectImpl(c, a, b, s);                                                                            \
  }                                                                                                            \
  attributes bool prefix##Bound(const BandbClass &c, const uint64_t *ch, const uint64_t *tw, const uint64_t *s, \
                                double room, double &extra, uint64_t *scratch) {                               \
    return insertionBoundImpl(c, ch, tw, s, room, extra, scratch);                                             \
  }

BANDB_KERNELS(plain, )
BANDB_KERNELS(popcnt, __attribute__((target("popcnt"))))

const BandbKernels &bandbKernels() {
  static const BandbKernels chosen = __builtin_cpu_supports("popcnt")
                                         ? BandbKernels{popcntWeightOf, popcntDownpass, popcntConnect, popcntBound}
                                         : BandbKernels{plainWeightOf, plainDownpass, plainConnect, plainBound};
  return chosen;
}

} // namespace

double bandbWeightOf(const BandbClass &cls, const uint64_t *mask) { return bandbKernels().weightOf(cls, mask); }

double bandbDownpass(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *dest, uint64_t *steps) {
  return bandbKernels().downpass(cls, a, b, dest, steps);
}

void bandbCombineOnly(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *dest) {
  fitchWords<false>(cls.words, a, b, dest, nullptr);
}

void bandbDownpassSteps(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *dest, uint64_t *steps) {
  downpassStepsImpl(cls, a, b, dest, steps);
}

void bandbConnectSteps(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *steps) {
  connectWords(cls.words, a, b, steps);
}

double bandbConnect(const BandbClass &cls, const uint64_t *a, const uint64_t *b, uint64_t *steps) {
  return bandbKernels().connect(cls, a, b, steps);
}

bool bandbInsertionBound(const BandbClass &cls, const uint64_t *changed, const uint64_t *twice, const uint64_t *steps,
                         double room, double &extra, uint64_t *scratch) {
  return bandbKernels().insertionBound(cls, changed, twice, steps, room, extra, scratch);
}
