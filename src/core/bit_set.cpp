// Bit sets and word bit functions. Everything works on whole 64-bit words without
// allocation; population counts of arrays pick the processor's popcount instruction or
// its SSSE3 byte shuffle at run time.
#include "core/bit_set.h"

#include <tmmintrin.h>

#include <cstring>

#include "core/chunked_array.h"
#include "core/memory.h"
#include "core/processor_info.h"

namespace {

// 0 for an empty word, 1 for a single bit, 2 for several.
inline int wordScore(Bits x) { return (x != 0) + ((x & (x - 1)) != 0); }

inline Bits lowHalf(VBits v) { return static_cast<Bits>(_mm_cvtsi128_si64(v)); }
// The scalar move reads only the low half, so the high half is first copied down.
inline Bits highHalf(VBits v) { return static_cast<Bits>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v))); }

// Gives each byte its own bit count, 0 to 8, by looking up both nibbles in a 16-entry table held
// in a register. Byte 0xB7 splits into 7 and 11, each with 3 bits, giving 6. Callers must have
// made sure that the processor has SSSE3.
__attribute__((target("ssse3"))) inline __m128i nibbleByteCounts(__m128i v) {
  const __m128i table = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m128i lowNibbles = _mm_set1_epi8(0x0F);
  __m128i lo = _mm_and_si128(v, lowNibbles);
  // SSE has no shift on single bytes; the 16-bit shift drags in bits of the neighbouring byte, and
  // the mask removes them.
  __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), lowNibbles);
  return _mm_add_epi8(_mm_shuffle_epi8(table, lo), _mm_shuffle_epi8(table, hi));
}

// The parallel add on each 32-bit lane; every lane ends with its count in the low 6 bits.
inline __m128i laneCounts(__m128i v) {
  const __m128i m1 = _mm_set1_epi32(0x55555555), m2 = _mm_set1_epi32(0x33333333), m4 = _mm_set1_epi32(0x0f0f0f0f);
  // Subtracting the upper bit of each pair leaves the pair's count: binary 11 becomes 3 - 1 = 2.
  // The next steps add pairs into nibbles and nibbles into bytes.
  __m128i x = _mm_sub_epi32(v, _mm_and_si128(_mm_srli_epi32(v, 1), m1));
  x = _mm_add_epi32(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi32(x, 2), m2));
  x = _mm_and_si128(_mm_add_epi32(x, _mm_srli_epi32(x, 4)), m4);
  x = _mm_add_epi32(x, _mm_srli_epi32(x, 8));
  x = _mm_add_epi32(x, _mm_srli_epi32(x, 16));
  // The two folds before this leave partial sums in the upper bytes. A lane's count is at most 32,
  // so six bits hold it and the mask drops the rest.
  return _mm_and_si128(x, _mm_set1_epi32(0x3f));
}

inline uint64_t sumLanes64(__m128i x) { return lowHalf(x) + highHalf(x); }

} // namespace

// Each macro level fixes two more bits of the index and passes on the count so far. Entry 0xC1
// falls in the last group, VOKR_B6(2), for its two top bits, and its lowest bit adds one, giving
// 3.
const uint8_t bytePopCount[256] = {
#define VOKR_B2(n) n, n + 1, n + 1, n + 2
#define VOKR_B4(n) VOKR_B2(n), VOKR_B2(n + 1), VOKR_B2(n + 1), VOKR_B2(n + 2)
#define VOKR_B6(n) VOKR_B4(n), VOKR_B4(n + 1), VOKR_B4(n + 1), VOKR_B4(n + 2)
    VOKR_B6(0), VOKR_B6(1), VOKR_B6(1), VOKR_B6(2)
#undef VOKR_B2
#undef VOKR_B4
#undef VOKR_B6
};

__attribute__((target("ssse3"))) int vBitCountSsse3(VBits v) {
  // The sum of absolute differences against zero adds the eight byte counts of each half into one
  // 64-bit number.
  __m128i sums = _mm_sad_epu8(nibbleByteCounts(v), _mm_setzero_si128());
  return static_cast<int>(sumLanes64(sums));
}

int vBitCountSse2(VBits v) {
  __m128i lanes = laneCounts(v);
  // Folds the upper two lanes onto the lower two, then lane 1 onto lane 0, so that lane 0 holds
  // the total.
  lanes = _mm_add_epi32(lanes, _mm_srli_si128(lanes, 8));
  lanes = _mm_add_epi32(lanes, _mm_srli_si128(lanes, 4));
  return _mm_cvtsi128_si32(lanes);
}

// The check must come first: running the SSSE3 version on a processor without it would fault on an
// illegal instruction.
int vBitCount(VBits v) { return cpuHasSsse3() ? vBitCountSsse3(v) : vBitCountSse2(v); }

__attribute__((target("ssse3"))) uint64_t vBitCountArraySsse3(const VBits *v, uint32_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  // Byte counts are widened to 64-bit sums for each vector before they are accumulated, so no byte
  // can overflow however long the array is. The unaligned load lets v start at any address.
  for (uint32_t i = 0; i < count; i++)
    total = _mm_add_epi64(total, _mm_sad_epu8(nibbleByteCounts(_mm_loadu_si128(v + i)), zero));
  return sumLanes64(total);
}

uint64_t vBitCountArraySse2(const VBits *v, uint32_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  for (uint32_t i = 0; i < count; i++) {
    // Lane counts fit a byte each, so the byte sums add them in 64-bit halves.
    total = _mm_add_epi64(total, _mm_sad_epu8(laneCounts(_mm_loadu_si128(v + i)), zero));
  }
  return sumLanes64(total);
}

uint64_t vBitCountArray(const VBits *v, uint32_t count) {
  return cpuHasSsse3() ? vBitCountArraySsse3(v, count) : vBitCountArraySse2(v, count);
}

int getLowestVBit(VBits v) {
  Bits lo = lowHalf(v);
  // The count of trailing zeros is undefined for 0, so each half is tested before it is used.
  if (lo) return __builtin_ctzll(lo);
  Bits hi = highHalf(v);
  return hi ? 64 + __builtin_ctzll(hi) : -1;
}

int getHighestVBit(VBits v) {
  Bits hi = highHalf(v);
  if (hi) return 64 + getHighestBit(hi);
  return getHighestBit(lowHalf(v));
}

Bits *newBitSet(uint32_t nbits) {
  if (nbits == 0) return nullptr;
  return allocateArrayOf<Bits>(bitSetWords(nbits));
}

Bits *freeBitSet(Bits *set) { return static_cast<Bits *>(freeMemory(set)); }

void copyBitSet(const Bits *source, Bits *destination, uint32_t nwords) {
  // newBitSet returns null for an empty set, and memmove must not be given null pointers even for
  // zero bytes. Overlapping ranges are allowed.
  if (nwords) std::memmove(destination, source, nwords * sizeof(Bits));
}

void fillBitSet(Bits *set, uint32_t n, uint32_t nwords) {
  // Only the set's own words are written, also for n 0.
  uint32_t full = n / 64;
  // Keeps an n beyond the array from writing past its end; the set is then simply full.
  if (full > nwords) full = nwords;
  uint32_t i = 0;
  for (; i < full; i++) set[i] = All_Bits_1;
  // The one partly filled word. With n 70 and three words, word 0 becomes all ones, word 1 becomes
  // 0x3F and word 2 is cleared by the last loop.
  if (i < nwords) set[i++] = BitMask_LowN(n % 64);
  for (; i < nwords; i++) set[i] = All_Bits_0;
}

void setSingleBit(Bits *set, uint32_t bit, uint32_t nwords) {
  if (nwords) std::memset(set, 0, nwords * sizeof(Bits));
  // bit must be below nwords * 64, since the index is not checked.
  set[bit / 64] |= Bits(1) << (bit % 64);
}

void bitSetFromIndices(Bits *set, const uint32_t *indices, uint32_t count, uint32_t nwords) {
  if (nwords) std::memset(set, 0, nwords * sizeof(Bits));
  for (uint32_t k = 0; k < count; k++) set[indices[k] / 64] |= Bits(1) << (indices[k] % 64);
}

int intersectBitSetWords(const Bits *a, const Bits *b, Bits *out, uint32_t nwords) {
  int score = 0;
  if (out) {
    for (uint32_t i = 0; i < nwords; i++) {
      // Both words are read before the result is stored, so out may be a or b itself.
      Bits x = a[i] & b[i];
      out[i] = x;
      score += wordScore(x);
    }
  } else {
    for (uint32_t i = 0; i < nwords; i++) score += wordScore(a[i] & b[i]);
  }
  return score;
}

int uniteBitSetWords(const Bits *a, const Bits *b, Bits *out, uint32_t nwords) {
  int score = 0;
  if (out) {
    for (uint32_t i = 0; i < nwords; i++) {
      Bits x = a[i] | b[i];
      out[i] = x;
      score += wordScore(x);
    }
  } else {
    for (uint32_t i = 0; i < nwords; i++) score += wordScore(a[i] | b[i]);
  }
  return score;
}

int subtractBitSet(const Bits *a, const Bits *b, Bits *out, uint32_t nwords) {
  Bits any = 0;
  if (out) {
    for (uint32_t i = 0; i < nwords; i++) {
      // The full scan is needed when out is given, because every word of it must be written; out
      // may be a or b.
      Bits x = a[i] & ~b[i];
      out[i] = x;
      any |= x;
    }
  } else {
    for (uint32_t i = 0; i < nwords; i++) any |= a[i] & ~b[i];
  }
  return any != 0;
}

void complementBitSet(const Bits *a, uint32_t nbits, uint32_t nwords, Bits *out) {
  for (uint32_t i = 0; i < nwords; i++) out[i] = ~a[i];
  // Inverting turns the unused top bits of the last word into ones, which later counts and
  // comparisons would take for members. nwords must be bitSetWords(nbits), so that the masked word
  // is the one holding the last bits.
  if (nbits % 64 && nwords) out[nwords - 1] &= BitMask_LowN(nbits % 64);
}

bool isBitSetSingleton(const Bits *set, uint32_t nwords) {
  bool seen = false;
  for (uint32_t i = 0; i < nwords; i++) {
    Bits w = set[i];
    if (!w) continue;
    // w & (w - 1) removes the lowest set bit, so anything left means a second member in this word;
    // seen catches one in an earlier word.
    if (seen || (w & (w - 1))) return false;
    seen = true;
  }
  return seen;
}

bool isBitSetFull(const Bits *set, uint32_t nbits) {
  uint32_t full = nbits / 64;
  for (uint32_t i = 0; i < full; i++)
    if (set[i] != All_Bits_1) return false;
  Bits mask = BitMask_LowN(nbits % 64);
  // When nbits is a multiple of 64 the mask is 0 and set[full] may lie past the end of the set, so
  // the mask is tested before that word is read.
  return mask == 0 || (set[full] & mask) == mask;
}

int isBitSetSubset(const Bits *a, const Bits *b, uint32_t nwords) {
  Bits differs = 0;
  for (uint32_t i = 0; i < nwords; i++) {
    // A bit of a outside b settles the answer at once. Otherwise differs collects what b has
    // beyond a: 011 against 111 leaves 100 and returns 1, while equal sets leave 0 and return -1.
    if (a[i] & ~b[i]) return 0;
    differs |= a[i] ^ b[i];
  }
  return differs ? 1 : -1;
}

int areBitSetsDisjoint(const Bits *a, const Bits *b, uint32_t nwords) {
  for (uint32_t i = 0; i < nwords; i++)
    if (a[i] & b[i]) return 0;
  return 1;
}

// Under ThreadSanitizer the clones' resolver would be instrumented, and it runs while the program
// is being loaded, before the sanitizer's runtime is ready: such a build crashes at start. It
// keeps the plain version.
#if defined(__SANITIZE_THREAD__)
#define POPCNT_CLONES
#else
// The compiler builds a version with the popcnt instruction and a plain one, and the choice is
// made for the running processor when the program loads.
#define POPCNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif

POPCNT_CLONES uint32_t countBitSetMembers(const Bits *set, uint32_t nwords) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < nwords; i++) n += static_cast<uint32_t>(__builtin_popcountll(set[i]));
  return n;
}

uint32_t firstBitSetMember(const Bits *set, uint32_t nwords) {
  for (uint32_t i = 0; i < nwords; i++)
    if (set[i]) return i * 64 + static_cast<uint32_t>(__builtin_ctzll(set[i]));
  return UINT32_MAX;
}

uint32_t nextBitSetMember(const Bits *set, uint32_t nbits, uint32_t nwords, uint32_t start) {
  if (start >= nbits) return UINT32_MAX;
  uint32_t i = start / 64;
  if (i >= nwords) return UINT32_MAX;
  // Drops the members below start in the first word only; later words are taken whole. Only start
  // is compared with nbits, so bits at or above nbits must be clear or they can be returned as
  // members.
  Bits w = set[i] & ~BitMask_LowN(start % 64);
  for (;;) {
    if (w) return i * 64 + static_cast<uint32_t>(__builtin_ctzll(w));
    if (++i >= nwords) return UINT32_MAX;
    w = set[i];
  }
}

uint32_t listBitSetIndices(const Bits *set, uint32_t nbits, int skipValue, uint32_t *out) {
  // Flipping every word for skipValue 1 turns non-members into set bits, so one loop serves both
  // listings.
  Bits flip = skipValue ? All_Bits_1 : All_Bits_0;
  uint32_t nwords = bitSetWords(nbits), n = 0;
  for (uint32_t i = 0; i < nwords; i++) {
    Bits w = set[i] ^ flip;
    // The mask has to follow the flip, which would otherwise make the unused top bits look like
    // non-members. With nbits 70 the last word keeps its low 6 bits.
    if (i == nwords - 1 && nbits % 64) w &= BitMask_LowN(nbits % 64);
    while (w) {
      out[n++] = i * 64 + static_cast<uint32_t>(__builtin_ctzll(w));
      // Clears the bit just listed, so the loop runs once for each listed index. out needs room
      // for them all, at most nbits.
      w &= w - 1;
    }
  }
  return n;
}

Bits **newBitSetMatrix(uint32_t rows, uint32_t nbits) {
  return reinterpret_cast<Bits **>(newChunkedArray(uint64_t(bitSetWords(nbits)) * sizeof(Bits), rows, 32, 0));
}

Bits **freeBitSetMatrix(Bits **matrix) {
  return reinterpret_cast<Bits **>(freeChunkedArray(reinterpret_cast<void **>(matrix)));
}

void clearBitSetRows(Bits **rows, uint32_t count, uint32_t nwords) {
  // Rows of zero words have nothing to clear, so their pointers are not touched.
  if (nwords == 0) return;
  for (uint32_t r = 0; r < count; r++) std::memset(rows[r], 0, nwords * sizeof(Bits));
}

int32_t *countBitSetMembersOfRows(Bits *const *rows, uint32_t count, uint32_t nwords) {
  // The caller owns the returned array and must free it.
  int32_t *counts = allocateArrayOf<int32_t>(count);
  if (!counts) return nullptr;
  for (uint32_t r = 0; r < count; r++) counts[r] = static_cast<int32_t>(countBitSetMembers(rows[r], nwords));
  return counts;
}

const char *bitsToText(Bits) { return "(null)"; }
const char *bitSetToText(const Bits *, uint32_t) { return "(null)"; }
