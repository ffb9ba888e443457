/*
 * Checks the bit-set routines in rising order of size: single 64-bit words, 128-bit vectors, whole
 * sets and matrices of sets. Member i of a set is bit i % 64 of word i / 64, and the expected
 * values below are worked out from that. Results are compared with small tables done by hand, or
 * with a second way of counting when the input is random. The random tests use fixed seeds, so a
 * failure repeats with the same data. The tests share no state and can run in any order.
 */
#include "core/bit_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include "core/chunked_array.h"
#include "core/memory.h"

namespace {

// The arguments run from the low lane to the high one: a holds bits 0 to 31 and d holds bits 96 to
// 127.
VBits lanes(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return _mm_setr_epi32(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d));
}

TEST(BitWords, LowestHighestAndCount) {
  // An empty word gives -1 for both positions. Otherwise bits count from 0: 48 is 16 + 32, so bits
  // 4 and 5, and 0x14 shifted up by 32 gives bits 34 and 36.
  struct {
    Bits w;
    int low, high, count;
  } cases[] = {
      {0, -1, -1, 0},           {48, 4, 5, 2},           {0x80000000ULL, 31, 31, 1},
      {0x1400000000ULL, 34, 36, 2}, {All_Bits_1, 0, 63, 64}, {Bits(1) << 63, 63, 63, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(getLowestBit(c.w), c.low) << std::hex << c.w;
    EXPECT_EQ(getHighestBit(c.w), c.high) << std::hex << c.w;
    EXPECT_EQ(bitCount(c.w), c.count) << std::hex << c.w;
  }
  EXPECT_EQ(BitMask_LowN(0), 0u);
  EXPECT_EQ(BitMask_LowN(1), 1u);
  EXPECT_EQ(BitMask_LowN(63), All_Bits_1 >> 1);
  // The full width is a case of its own, since shifting a 64-bit value by 64 is undefined in C++.
  EXPECT_EQ(BitMask_LowN(64), All_Bits_1);
}

TEST(BitWords, BytePopCountTableAndBitCountAgree) {
  for (int b = 0; b < 256; b++) EXPECT_EQ(bytePopCount[b], bitCount(Bits(b)));
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; i++) {
    Bits w = rng();
    int sum = 0;
    for (int k = 0; k < 8; k++) sum += bytePopCount[(w >> (8 * k)) & 0xFF];
    ASSERT_EQ(bitCount(w), sum);
  }
}

TEST(BitWords, VectorLowestHighest) {
  // Positions run across the lanes, 32 to each. With 2 in every lane the highest bit is 96 + 1 =
  // 97; 240 is bits 4 to 7, so lanes 1 and 2 give 32 + 4 = 36 and 64 + 7 = 71.
  struct {
    VBits v;
    int low, high;
  } cases[] = {
      {lanes(2, 2, 2, 2), 1, 97},
      {lanes(48, 0, 0, 0), 4, 5},
      {lanes(0, 240, 240, 0), 36, 71},
      {lanes(0, 0, 0, 0), -1, -1},
      {lanes(0, 0, 0, 0x80000000u), 127, 127},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(getLowestVBit(c.v), c.low);
    EXPECT_EQ(getHighestVBit(c.v), c.high);
  }
}

TEST(BitWords, VectorCountsAgreeOnBothPaths) {
  const uint32_t ones = 0xFFFFFFFFu;
  struct {
    uint32_t lane;
    int count;
  } cases[] = {{3, 8}, {15, 16}, {255, 32}, {ones, 128}, {0, 0}};
  for (const auto &c : cases) {
    VBits v = lanes(c.lane, c.lane, c.lane, c.lane);
    EXPECT_EQ(vBitCount(v), c.count);
    EXPECT_EQ(vBitCountSse2(v), c.count);
    // This path is called only where the processor has the instructions, because running them
    // elsewhere would stop the test program.
    if (__builtin_cpu_supports("ssse3")) {
      EXPECT_EQ(vBitCountSsse3(v), c.count);
    }
  }
  std::mt19937_64 rng(11);
  // Two words make one vector, so this is 37 vectors. As 37 is prime, a loop that takes several
  // vectors at a time has some left over to count separately.
  std::vector<Bits> words(2 * 37);
  uint64_t expected = 0;
  for (Bits &w : words) {
    w = rng();
    expected += bitCount(w);
  }
  const VBits *v = reinterpret_cast<const VBits *>(words.data());
  EXPECT_EQ(vBitCountArray(v, 37), expected);
  EXPECT_EQ(vBitCountArraySse2(v, 37), expected);
  if (__builtin_cpu_supports("ssse3")) {
    EXPECT_EQ(vBitCountArraySsse3(v, 37), expected);
  }
  EXPECT_EQ(vBitCountArray(v, 0), 0u);
}

TEST(BitSets, NewAndFree) {
  // A set of no bits is null without counting as a failed allocation, so null alone does not mean
  // that memory ran out.
  EXPECT_EQ(newBitSet(0), nullptr);
  EXPECT_FALSE(allocationFailed());
  Bits *s = newBitSet(130);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(countBitSetMembers(s, 3), 0u);
  EXPECT_EQ(freeBitSet(s), nullptr);
  EXPECT_EQ(freeBitSet(nullptr), nullptr);
}

TEST(BitSets, FillWritesExactlyTheSetsWords) {
  // One word more than the largest case uses. The word after the set keeps the pattern 0xA5A5
  // unless the fill runs too far.
  Bits w[4];
  struct {
    uint32_t n, nwords;
    Bits expect[3];
  } cases[] = {
      {64, 2, {All_Bits_1, 0, 0}},
      {65, 2, {All_Bits_1, 1, 0}},
      {3, 3, {7, 0, 0}},
      {128, 2, {All_Bits_1, All_Bits_1, 0}},
      {0, 3, {0, 0, 0}}, // every word cleared, not only the first
  };
  for (const auto &c : cases) {
    std::fill(w, w + 4, Bits(0xA5A5));
    fillBitSet(w, c.n, c.nwords);
    for (uint32_t i = 0; i < c.nwords; i++) EXPECT_EQ(w[i], c.expect[i]) << "n " << c.n << " word " << i;
    EXPECT_EQ(w[c.nwords], Bits(0xA5A5)) << "wrote past the set, n " << c.n;
  }
  // With no words nothing at all is written.
  w[0] = 0xA5A5;
  fillBitSet(w, 0, 0);
  EXPECT_EQ(w[0], Bits(0xA5A5));
}

TEST(BitSets, SingleBitsAndIndices) {
  // Starting from non-zero words shows that the old contents are cleared. Bit 70 is 64 + 6, so
  // only bit 6 of word 1 may remain.
  Bits w[3] = {9, 9, 9};
  setSingleBit(w, 70, 3);
  EXPECT_EQ(w[0], 0u);
  EXPECT_EQ(w[1], Bits(1) << 6);
  EXPECT_EQ(w[2], 0u);
  EXPECT_TRUE(isBitSetSingleton(w, 3));
  const uint32_t idx[] = {0, 63, 64, 130};
  bitSetFromIndices(w, idx, 4, 3);
  EXPECT_EQ(w[0], 1u | Bits(1) << 63);
  EXPECT_EQ(w[1], 1u);
  EXPECT_EQ(w[2], Bits(4));
  EXPECT_FALSE(isBitSetSingleton(w, 3));
  Bits none[2] = {0, 0};
  EXPECT_FALSE(isBitSetSingleton(none, 2));
}

TEST(BitSets, IntersectAndUniteScores) {
  // The scores are not member counts: {7, 0} and {3, 4} both hold three members, yet as unions
  // they score 2 and 3. The table fits a sum over the words in which a word adds 0 when empty, 1
  // for a single bit and 2 for several.
  struct {
    Bits a[2], b[2];
    int inter, unite;
    Bits andW[2], orW[2];
  } cases[] = {
      {{1, 2}, {1, 2}, 2, 2, {1, 2}, {1, 2}},   // one shared bit in each of two words
      {{1, 0}, {2, 0}, 0, 2, {0, 0}, {3, 0}},   // disjoint
      {{3, 0}, {1, 4}, 1, 3, {1, 0}, {3, 4}},   // exactly one common member
      {{7, 0}, {6, 0}, 2, 2, {6, 0}, {7, 0}},   // several in one word
      {{0, 0}, {0, 0}, 0, 0, {0, 0}, {0, 0}},
  };
  for (const auto &c : cases) {
    Bits out[2];
    EXPECT_EQ(intersectBitSetWords(c.a, c.b, out, 2), c.inter);
    EXPECT_EQ(out[0], c.andW[0]);
    EXPECT_EQ(out[1], c.andW[1]);
    // With a null output only the score is wanted, and it must be the same as when the words are
    // stored.
    EXPECT_EQ(intersectBitSetWords(c.a, c.b, nullptr, 2), c.inter);
    EXPECT_EQ(uniteBitSetWords(c.a, c.b, out, 2), c.unite);
    EXPECT_EQ(out[0], c.orW[0]);
    EXPECT_EQ(out[1], c.orW[1]);
    EXPECT_EQ(uniteBitSetWords(c.a, c.b, nullptr, 2), c.unite);
    EXPECT_EQ(areBitSetsDisjoint(c.a, c.b, 2), c.inter == 0 ? 1 : 0);
  }
}

TEST(BitSets, SubtractComplementAndFull) {
  Bits a[2] = {0xF0, 1}, b[2] = {0x30, 1}, out[2];
  // The result tells whether anything is left: 0xF0 without 0x30 leaves 0xC0, so 1, while every
  // member of b is also in a, so the reverse gives 0.
  EXPECT_EQ(subtractBitSet(a, b, out, 2), 1);
  EXPECT_EQ(out[0], Bits(0xC0));
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(subtractBitSet(b, a, nullptr, 2), 0);

  complementBitSet(a, 70, 2, out);
  EXPECT_EQ(out[0], ~Bits(0xF0));
  EXPECT_EQ(out[1], Bits(0x3E)); // cut to the low 6 bits
  complementBitSet(a, 128, 2, out);
  EXPECT_EQ(out[1], ~Bits(1));

  Bits full[2] = {All_Bits_1, 0};
  EXPECT_TRUE(isBitSetFull(full, 64));
  // Only the first n bits are examined, so n = 10 ignores the rest and n = 0 is full by
  // definition.
  EXPECT_TRUE(isBitSetFull(full, 10));
  EXPECT_TRUE(isBitSetFull(full, 0));
  full[0] = All_Bits_1 - 4;
  EXPECT_FALSE(isBitSetFull(full, 64));
  fillBitSet(full, 100, 2);
  EXPECT_TRUE(isBitSetFull(full, 100));
  EXPECT_FALSE(isBitSetFull(full, 101));
}

// The answer has three values: 1 for a subset that is not equal, -1 for equal sets and 0
// otherwise. Code that tests for 1 alone misses equality. Over no words two sets are equal and
// also disjoint.
TEST(BitSets, SubsetRelations) {
  Bits a[2] = {1, 4}, b[2] = {3, 4}, c[2] = {1, 8};
  EXPECT_EQ(isBitSetSubset(a, b, 2), 1);
  EXPECT_EQ(isBitSetSubset(b, a, 2), 0);
  EXPECT_EQ(isBitSetSubset(a, a, 2), -1);
  EXPECT_EQ(isBitSetSubset(a, c, 2), 0);
  EXPECT_EQ(isBitSetSubset(a, c, 0), -1);
  EXPECT_EQ(areBitSetsDisjoint(a, c, 0), 1);
}

// The member searches against a std::set on random sets of awkward sizes.
TEST(BitSets, MemberSearchesMatchReference) {
  std::mt19937 rng(3);
  // The sizes lie on and around the word boundary, where the last word is nearly empty, just short
  // of full or exactly full.
  for (uint32_t nbits : {1u, 63u, 64u, 65u, 200u}) {
    uint32_t nwords = bitSetWords(nbits);
    std::vector<Bits> w(nwords, 0);
    std::set<uint32_t> ref;
    for (uint32_t i = 0; i < nbits; i++)
      if (rng() % 5 == 0) {
        ref.insert(i);
        w[i / 64] |= Bits(1) << (i % 64);
      }
    EXPECT_EQ(countBitSetMembers(w.data(), nwords), ref.size());
    EXPECT_EQ(firstBitSetMember(w.data(), nwords), ref.empty() ? UINT32_MAX : *ref.begin());
    // The start runs one past the last member number, where the search must report UINT32_MAX.
    for (uint32_t start = 0; start <= nbits; start++) {
      auto it = ref.lower_bound(start);
      uint32_t want = it == ref.end() ? UINT32_MAX : *it;
      ASSERT_EQ(nextBitSetMember(w.data(), nbits, nwords, start), want) << nbits << " from " << start;
    }
    std::vector<uint32_t> listed(nbits + 1);
    uint32_t n = listBitSetIndices(w.data(), nbits, 0, listed.data());
    ASSERT_EQ(n, ref.size());
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), listed.begin()));
    // The flag 1 lists the absent numbers instead. Bits above nbits in the last word are zero too,
    // so the listing has to stop at nbits and not at the end of the word.
    n = listBitSetIndices(w.data(), nbits, 1, listed.data());
    ASSERT_EQ(n, nbits - ref.size());
    for (uint32_t k = 0; k < n; k++) EXPECT_EQ(ref.count(listed[k]), 0u);
    if (n) {
      EXPECT_LT(listed[n - 1], nbits);
    }
  }
  Bits empty[1] = {0};
  EXPECT_EQ(firstBitSetMember(empty, 1), UINT32_MAX);
  EXPECT_EQ(firstBitSetMember(empty, 0), UINT32_MAX);
  Bits one[1] = {Bits(1) << 5};
  EXPECT_EQ(nextBitSetMember(one, 64, 1, 5), 5u);
}

TEST(BitSets, CopyRowsAndCounts) {
  Bits a[2] = {5, 6}, b[2] = {0, 0}, c[2] = {All_Bits_1, 1};
  copyBitSet(a, b, 2);
  EXPECT_EQ(b[0], 5u);
  EXPECT_EQ(b[1], 6u);
  Bits *rows[3] = {a, b, c};
  // The counts come in a new array that the caller frees. Row c has 64 + 1 = 65 members.
  int32_t *counts = countBitSetMembersOfRows(rows, 3, 2);
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(counts[1], 4);
  EXPECT_EQ(counts[2], 65);
  freeMemory(counts);
  // Only the first two rows are cleared, so c must keep its words.
  clearBitSetRows(rows, 2, 2);
  EXPECT_EQ(a[0] | a[1] | b[0] | b[1], 0u);
  EXPECT_EQ(c[0], All_Bits_1);
}

TEST(BitSets, MatrixRowsSpanSeveralChunks) {
  // At 1365 rows to a chunk, 3000 rows need three chunks.
  const uint32_t rows = 3000, nbits = 130, nwords = bitSetWords(nbits); // 24-byte rows, 1365 per 32 KB
  Bits **m = newBitSetMatrix(rows, nbits);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(getChunkedArrayRowCount(reinterpret_cast<void **>(m)), rows);
  for (uint32_t r = 0; r < rows; r++) {
    for (uint32_t w = 0; w < nwords; w++) ASSERT_EQ(m[r][w], 0u);
    // This clears the rest of the row, so bit 129 has to be added afterwards.
    setSingleBit(m[r], r % nbits, nwords);
    m[r][nwords - 1] |= Bits(r % 2) << 1; // bit 129 in odd rows
  }
  int32_t *counts = countBitSetMembersOfRows(m, rows, nwords);
  ASSERT_NE(counts, nullptr);
  for (uint32_t r = 0; r < rows; r++) {
    // An odd row has two members unless r % 130 is itself 129, as in row 129, where both writes
    // set the same bit.
    ASSERT_EQ(counts[r], (r % 2 && r % nbits != 129) ? 2 : 1) << "row " << r;
    ASSERT_EQ(firstBitSetMember(m[r], nwords), r % nbits);
  }
  freeMemory(counts);
  clearBitSetRows(m, rows, nwords);
  for (uint32_t r = 0; r < rows; r++) ASSERT_EQ(countBitSetMembers(m[r], nwords), 0u);
  EXPECT_EQ(freeBitSetMatrix(m), nullptr);
  EXPECT_EQ(freeBitSetMatrix(nullptr), nullptr);
}

TEST(BitSets, TextFormsPrintAsNull) {
  Bits w[1] = {3};
  char line[64];
  std::snprintf(line, sizeof line, "[%s] [%s]", bitsToText(w[0]), bitSetToText(w, 1));
  EXPECT_STREQ(line, "[(null)] [(null)]");
}

} // namespace
