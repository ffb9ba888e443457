// Bit-set operations on split-sized sets (the range covers trees of 64 to 4096 taxa), and
// the 128-bit population counts on both paths.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/bit_set.h"

namespace {

// The bit count is also the seed, so benchmarks of the same size work on identical sets and their
// times can be compared. The word count is declared ahead of the vectors because members are
// initialised in declaration order and the vectors are sized from it.
struct Sets {
  uint32_t nbits, nwords;
  std::vector<Bits> a, b, out;
  explicit Sets(uint32_t bits) : nbits(bits), nwords(bitSetWords(bits)), a(nwords), b(nwords), out(nwords) {
    std::mt19937_64 rng(bits);
    for (uint32_t i = 0; i < nwords; i++) {
      // ANDing two random words leaves a bit set with probability 1/4, and ORing a third into it
      // gives b a density of 1/4 + 3/4 * 1/2 = 5/8. Because a lies wholly inside b, a subset test
      // meets no counterexample in any word and cannot stop early.
      a[i] = rng() & rng(); // about a quarter of the bits
      b[i] = a[i] | rng();  // a superset of a
    }
  }
};

void BM_Intersect(benchmark::State &state) {
  Sets s(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(intersectBitSetWords(s.a.data(), s.b.data(), s.out.data(), s.nwords));
  // Each word position reads two 8-byte inputs, hence 16; the bytes written to the output are not
  // counted.
  state.SetBytesProcessed(int64_t(state.iterations()) * s.nwords * 16);
}
BENCHMARK(BM_Intersect)->RangeMultiplier(4)->Range(64, 4096);

void BM_IntersectScoreOnly(benchmark::State &state) {
  Sets s(static_cast<uint32_t>(state.range(0)));
  // The output pointer is null, so the returned value is the sole result consumed, unlike
  // BM_Intersect, which passes a buffer.
  for (auto _ : state) benchmark::DoNotOptimize(intersectBitSetWords(s.a.data(), s.b.data(), nullptr, s.nwords));
}
BENCHMARK(BM_IntersectScoreOnly)->RangeMultiplier(4)->Range(64, 4096);

void BM_Unite(benchmark::State &state) {
  Sets s(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(uniteBitSetWords(s.a.data(), s.b.data(), s.out.data(), s.nwords));
}
BENCHMARK(BM_Unite)->RangeMultiplier(4)->Range(64, 4096);

void BM_IsSubset(benchmark::State &state) {
  Sets s(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(isBitSetSubset(s.a.data(), s.b.data(), s.nwords));
}
BENCHMARK(BM_IsSubset)->RangeMultiplier(4)->Range(64, 4096);

void BM_CountMembers(benchmark::State &state) {
  Sets s(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(countBitSetMembers(s.a.data(), s.nwords));
}
BENCHMARK(BM_CountMembers)->RangeMultiplier(4)->Range(64, 4096);

void BM_Complement(benchmark::State &state) {
  // Taking 3 off gives sizes of 61, 253, 1021 and 4093 bits, so the last word is only partly used.
  // The random fill also sets bits of a beyond nbits, so the input is not already masked.
  Sets s(static_cast<uint32_t>(state.range(0)) - 3);
  for (auto _ : state) {
    complementBitSet(s.a.data(), s.nbits, s.nwords, s.out.data());
    // The result is left in memory and no return value is consumed, so the barrier makes the
    // compiler treat the stored words as observed.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Complement)->RangeMultiplier(4)->Range(64, 4096);

void BM_IterateMembers(benchmark::State &state) {
  Sets s(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    uint32_t sum = 0;
    // Each search resumes at i + 1, since resuming at i would find the same member for ever;
    // UINT32_MAX marks the end. The sum of indices cannot wrap: for 4096 bits it is at most 4096 *
    // 4095 / 2 = 8386560.
    for (uint32_t i = firstBitSetMember(s.a.data(), s.nwords); i != UINT32_MAX;
         i = nextBitSetMember(s.a.data(), s.nbits, s.nwords, i + 1))
      sum += i;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_IterateMembers)->RangeMultiplier(4)->Range(64, 4096);

void BM_ListIndices(benchmark::State &state) {
  Sets s(static_cast<uint32_t>(state.range(0)));
  // One slot per bit, so even a full set would fit.
  std::vector<uint32_t> out(s.nbits);
  for (auto _ : state) benchmark::DoNotOptimize(listBitSetIndices(s.a.data(), s.nbits, 0, out.data()));
}
BENCHMARK(BM_ListIndices)->RangeMultiplier(4)->Range(64, 4096);

void BM_BitCountWord(benchmark::State &state) {
  std::mt19937_64 rng(1);
  std::vector<Bits> words(1024);
  for (Bits &w : words) w = rng();
  for (auto _ : state) {
    int sum = 0;
    for (Bits w : words) sum += bitCount(w);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_BitCountWord);

// The function is a template argument, so each path gets its own instantiation, and the fixed seed
// gives both the same words for a given n.
template <uint64_t (*Count)(const VBits *, uint32_t)> void BM_VBitCountArray(benchmark::State &state) {
  uint32_t n = static_cast<uint32_t>(state.range(0));
  std::mt19937_64 rng(2);
  // A VBits spans two 64-bit words, so n vectors need 2n words, or 16n bytes: 1024 bytes for n =
  // 64.
  std::vector<Bits> words(2 * n);
  for (Bits &w : words) w = rng();
  const VBits *v = reinterpret_cast<const VBits *>(words.data());
  for (auto _ : state) benchmark::DoNotOptimize(Count(v, n));
  state.SetBytesProcessed(int64_t(state.iterations()) * n * 16);
}
BENCHMARK_TEMPLATE(BM_VBitCountArray, vBitCountArraySsse3)->Arg(64)->Arg(1024);
BENCHMARK_TEMPLATE(BM_VBitCountArray, vBitCountArraySse2)->Arg(64)->Arg(1024);

} // namespace

BENCHMARK_MAIN();
