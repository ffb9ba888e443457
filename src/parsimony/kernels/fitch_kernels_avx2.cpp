// The Fitch kernels on AVX2: one 256-bit register per stride of two units, byte shuffles
// for 4-bit fields, and the processor's popcount instruction for step counts.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "parsimony/kernels/fitch_kernel_tables.h"

namespace {

// Supplies the AVX2 primitives from which the shared kernel templates are instantiated: this
// struct handles 256-bit state sets and step counts, the lanes struct further down handles cost
// arithmetic, and the tables at the end bind both to callable kernels. The implementation headers
// are included inside the unnamed namespace, so their instantiations stay private to this
// translation unit.
struct Avx2Traits {
  using V = __m256i;
  static constexpr bool kShuffleEmpty4 = true;
  // An aligned load faults unless p is a multiple of 32, which is what kFitchAlignment demands of
  // node vectors.
  static inline V load(const uint8_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
  static inline void store(uint8_t *p, V v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }
  static inline V andV(V a, V b) { return _mm256_and_si256(a, b); }
  static inline V orV(V a, V b) { return _mm256_or_si256(a, b); }
  static inline V xorV(V a, V b) { return _mm256_xor_si256(a, b); }
  // The first operand is the complemented one: the result is ~a & b, so swapping the arguments
  // changes the meaning.
  static inline V andNot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static inline V sub64(V a, V b) { return _mm256_sub_epi64(a, b); }
  static inline V notV(V a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
  // Shifts act within each 64-bit lane; bits never carry into the next lane.
  static inline V srl(V a, int n) { return _mm256_srli_epi64(a, n); }
  static inline V sll(V a, int n) { return _mm256_slli_epi64(a, n); }
  static inline V set1(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
  static inline bool isZero(V a) { return _mm256_testz_si256(a, a) != 0; }
  static inline int64_t popcount64(uint64_t w) { return _mm_popcnt_u64(w); }
  static inline int64_t popcount(V a) {
    return _mm_popcnt_u64(static_cast<uint64_t>(_mm256_extract_epi64(a, 0))) +
           _mm_popcnt_u64(static_cast<uint64_t>(_mm256_extract_epi64(a, 1))) +
           _mm_popcnt_u64(static_cast<uint64_t>(_mm256_extract_epi64(a, 2))) +
           _mm_popcnt_u64(static_cast<uint64_t>(_mm256_extract_epi64(a, 3)));
  }
  // Sets the lowest bit of each nibble that is zero: byte 0x30 gives 0x01 (only its low nibble is
  // empty), byte 0x00 gives 0x11.
  static inline V emptyFields4(V x) {
    // The table is written twice because the byte shuffle looks up within each 128-bit half
    // separately.
    const V lowTable = _mm256_setr_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const V highTable = _mm256_setr_epi8(0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const V low = _mm256_set1_epi8(0x0F);
    // The 16-bit shift drags in bits of the neighbouring byte, so the mask must follow it; an
    // index with bit 7 set would also make the shuffle return 0 whatever the table holds.
    return _mm256_or_si256(_mm256_shuffle_epi8(lowTable, _mm256_and_si256(x, low)),
                           _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
  }
  // Every bit of each empty nibble: the same shuffles with whole-nibble entries.
  static inline V emptyMask4(V x) {
    const V lowTable = _mm256_setr_epi8(0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    // -16 is the byte 0xF0 as a signed char.
    const V highTable = _mm256_setr_epi8(-16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const V low = _mm256_set1_epi8(0x0F);
    return _mm256_or_si256(_mm256_shuffle_epi8(lowTable, _mm256_and_si256(x, low)),
                           _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
  }
  // The empty nibbles counted from two byte masks: one popcount instead of four.
  static inline int64_t emptyCount4(V x) {
    const V low = _mm256_set1_epi8(0x0F), high = _mm256_set1_epi8(-16), zero = _mm256_setzero_si256();
    // One bit per byte whose low nibble is empty. The cast to unsigned keeps a set top bit from
    // being sign-extended over the upper half when the masks are joined.
    const uint32_t lo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(x, low), zero)));
    const uint32_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(x, high), zero)));
    // The two 32-bit masks fill one 64-bit word; an all-zero x gives 64, the number of nibbles in
    // 256 bits.
    return static_cast<int64_t>(_mm_popcnt_u64(uint64_t(lo) | uint64_t(hi) << 32));
  }
};

#include "parsimony/kernels/fitch_kernels_impl.h"
#include "parsimony/kernels/directed_kernels_impl.h"
#include "parsimony/kernels/sankoff_kernels_impl.h"

// Sankoff lanes of AVX2: sixteen 16-bit entries or eight floats per register.
struct Avx2SankoffLanes {
  using S = __m256i;
  using F = __m256;
  static constexpr uint32_t kShort = 16, kFloat = 8;
  // Unaligned access: cost tables live in growable arrays.
  static inline S loadS(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
  static inline void storeS(int16_t *p, S v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
  static inline S setS(int16_t x) { return _mm256_set1_epi16(x); }
  // Saturating addition keeps 32767 as infinity: 32767 + 5 stays 32767 instead of wrapping to a
  // negative cost.
  static inline S addsS(S a, S b) { return _mm256_adds_epi16(a, b); }
  static inline S minS(S a, S b) { return _mm256_min_epi16(a, b); }
  // Flags lanes whose sum s reached 32767 although neither operand was infinite: 30000 + 5000 is
  // flagged, 32767 + 5 is not. An exact sum of 32767 is flagged too, since it can't be told from
  // infinity.
  static inline S overflowS(S s, S a, S b) {
    const S inf = _mm256_set1_epi16(32767);
    return _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi16(a, inf), _mm256_cmpeq_epi16(b, inf)),
                               _mm256_cmpeq_epi16(s, inf));
  }
  static inline S orS(S a, S b) { return _mm256_or_si256(a, b); }
  // Tests only the top bit of each byte, so a must be a lane mask of all ones or zeros; a lane
  // holding 1 would go unnoticed.
  static inline bool anyS(S a) { return _mm256_movemask_epi8(a) != 0; }
  static inline S andS(S a, S b) { return _mm256_and_si256(a, b); }
  static inline S andNotS(S a, S b) { return _mm256_andnot_si256(a, b); }
  static inline S subsS(S a, S b) { return _mm256_subs_epi16(a, b); }
  // Lane i all ones when bit i of bits is set.
  static inline S expandS(uint32_t bits) {
    const S select = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384,
                                       static_cast<int16_t>(0x8000));
    // Comparing with select turns a single matching bit into a full lane: bits = 5 fills lanes 0
    // and 2. Equality also works for lane 15, whose select value is negative as a signed number.
    // Bits above 15 are dropped by the cast.
    return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<int16_t>(bits)), select), select);
  }
  static inline F loadF(const float *p) { return _mm256_loadu_ps(p); }
  static inline void storeF(float *p, F v) { _mm256_storeu_ps(p, v); }
  static inline F setF(float x) { return _mm256_set1_ps(x); }
  // Capping at 1e37 keeps infinity a fixed value through repeated sums: 1e37 + 1e37 gives 1e37
  // again.
  static inline F addF(F a, F b) { return _mm256_min_ps(_mm256_add_ps(a, b), _mm256_set1_ps(1e37f)); }
  static inline F minF(F a, F b) { return _mm256_min_ps(a, b); }
};

} // namespace

// A namespace-scope const is local to its file unless declared extern earlier, so these
// definitions stand outside the unnamed namespace and rely on an included declaration to be linked
// from elsewhere.
const FitchKernels fitchKernelsAvx2 = FitchImpl<Avx2Traits>::table("avx2");
const DirectedKernels directedKernelsAvx2 = DirectedImpl<Avx2Traits, Avx2SankoffLanes>::table("avx2");
const SankoffKernels sankoffKernelsAvx2 = SankoffImpl<Avx2SankoffLanes>::table("avx2");
