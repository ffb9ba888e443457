// Bit sets: plain arrays of 64-bit words used for splits, state sets and masks. A set
// carries no length, so every operation is told its word count (and bit count where the
// last word is partly used). Beside them the word functions on 64-bit and 128-bit words.
#pragma once

#include <emmintrin.h>

#include <cstdint>

using Bits = uint64_t;
using VBits = __m128i; // bit i is bit i mod 64 of the 64-bit half i / 64, low half first

constexpr int Bits_WordLen = 64;
constexpr int VBits_WordLen = 128;
constexpr Bits All_Bits_0 = 0;
constexpr Bits All_Bits_1 = ~Bits(0);

// The word whose low n bits are set (0 for n 0, all ones for n 64).
constexpr Bits BitMask_LowN(uint32_t n) { return n == 0 ? 0 : All_Bits_1 >> (64 - n); }

// Words of a set of n bits.
constexpr uint32_t bitSetWords(uint32_t nbits) { return (nbits + 63) / 64; }

// Entry b is the number of set bits of the byte b.
extern const uint8_t bytePopCount[256];

// Number of set bits of w.
inline int bitCount(Bits w) {
#if defined(__POPCNT__)
  return __builtin_popcountll(w);
#else
  w = w - ((w >> 1) & 0x5555555555555555ULL);
  w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((w * 0x0101010101010101ULL) >> 56);
#endif
}

// Index of the lowest (highest) set bit, -1 for 0.
inline int getLowestBit(Bits w) { return w ? __builtin_ctzll(w) : -1; }
inline int getHighestBit(Bits w) { return w ? 63 - __builtin_clzll(w) : -1; }

// Number of set bits of the 128 bits: the nibble-table path when the processor has SSSE3,
// else the lane-wise parallel add. Both paths are exported so that they can be compared.
int vBitCount(VBits v);
int vBitCountSsse3(VBits v);
int vBitCountSse2(VBits v);
// Total number of set bits of count 128-bit words (0 for count 0).
uint64_t vBitCountArray(const VBits *v, uint32_t count);
uint64_t vBitCountArraySsse3(const VBits *v, uint32_t count);
uint64_t vBitCountArraySse2(const VBits *v, uint32_t count);
// Index (0 to 127) of the lowest (highest) set bit, -1 when none.
int getLowestVBit(VBits v);
int getHighestVBit(VBits v);

// A new zeroed set of nbits bits; null for 0 bits and when memory runs out.
Bits *newBitSet(uint32_t nbits);
Bits *freeBitSet(Bits *set);
void copyBitSet(const Bits *source, Bits *destination, uint32_t nwords);
// Sets bits 0..n-1 and clears every other bit of the nwords words.
void fillBitSet(Bits *set, uint32_t n, uint32_t nwords);
// Clears the set, then sets the one bit.
void setSingleBit(Bits *set, uint32_t bit, uint32_t nwords);
// Clears the set, then sets the bit of each of the count indices.
void bitSetFromIndices(Bits *set, const uint32_t *indices, uint32_t count, uint32_t nwords);

// a AND b (a OR b) into out when out is not null. The result sums over the words 0 for an
// empty word, 1 for a single bit and 2 for several: 0 means disjoint (empty), 1 exactly
// one member.
int intersectBitSetWords(const Bits *a, const Bits *b, Bits *out, uint32_t nwords);
int uniteBitSetWords(const Bits *a, const Bits *b, Bits *out, uint32_t nwords);
// a AND NOT b into out when not null; 1 when any bit is left.
int subtractBitSet(const Bits *a, const Bits *b, Bits *out, uint32_t nwords);
// out = NOT a, with the bits at and above nbits cleared.
void complementBitSet(const Bits *a, uint32_t nbits, uint32_t nwords, Bits *out);

bool isBitSetSingleton(const Bits *set, uint32_t nwords);
// True when bits 0..nbits-1 are all set (an empty range is full).
bool isBitSetFull(const Bits *set, uint32_t nbits);
// 1 when a is a proper subset of b, -1 when they are equal, 0 otherwise.
int isBitSetSubset(const Bits *a, const Bits *b, uint32_t nwords);
// 1 when a and b share no bit, else 0.
int areBitSetsDisjoint(const Bits *a, const Bits *b, uint32_t nwords);
uint32_t countBitSetMembers(const Bits *set, uint32_t nwords);
// Lowest member, -1 when none.
uint32_t firstBitSetMember(const Bits *set, uint32_t nwords);
// The lowest member at or above start; -1 when start >= nbits or none follows.
uint32_t nextBitSetMember(const Bits *set, uint32_t nbits, uint32_t nwords, uint32_t start);
// Writes, ascending, each index below nbits whose bit differs from skipValue (0 lists the
// members, 1 the non-members); returns how many were written.
uint32_t listBitSetIndices(const Bits *set, uint32_t nbits, int skipValue, uint32_t *out);

// A matrix of rows bit sets of nbits bits each: a chunked array (rows in 32 KB chunks)
// whose row pointers are returned; zeroed; null when memory runs out.
Bits **newBitSetMatrix(uint32_t rows, uint32_t nbits);
Bits **freeBitSetMatrix(Bits **matrix);

// Rows of bits: clear nwords words of each row; count each row's members into a new array
// (null when memory runs out).
void clearBitSetRows(Bits **rows, uint32_t count, uint32_t nwords);
int32_t *countBitSetMembersOfRows(Bits *const *rows, uint32_t count, uint32_t nwords);

// Text forms of a word and of a set: the program builds none and prints "(null)" in
// their place, so that is the text returned (never a null pointer for "%s").
const char *bitsToText(Bits w);
const char *bitSetToText(const Bits *set, uint32_t nwords);
