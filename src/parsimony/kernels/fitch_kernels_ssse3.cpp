// The Fitch kernels with SSSE3 byte shuffles: the empty-field test of 4-bit fields and the
// bit count look nibbles up in 16-entry tables.
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>

#include "parsimony/kernels/fitch_kernel_tables.h"

namespace {

struct Ssse3Traits {
  struct V {
    __m128i lo, hi;
  };
  static constexpr bool kShuffleEmpty4 = true;
  static inline V load(const uint8_t *p) {
    return {_mm_load_si128(reinterpret_cast<const __m128i *>(p)), _mm_load_si128(reinterpret_cast<const __m128i *>(p + 16))};
  }
  static inline void store(uint8_t *p, V v) {
    _mm_store_si128(reinterpret_cast<__m128i *>(p), v.lo);
    _mm_store_si128(reinterpret_cast<__m128i *>(p + 16), v.hi);
  }
  static inline V andV(V a, V b) { return {_mm_and_si128(a.lo, b.lo), _mm_and_si128(a.hi, b.hi)}; }
  static inline V orV(V a, V b) { return {_mm_or_si128(a.lo, b.lo), _mm_or_si128(a.hi, b.hi)}; }
  static inline V xorV(V a, V b) { return {_mm_xor_si128(a.lo, b.lo), _mm_xor_si128(a.hi, b.hi)}; }
  static inline V andNot(V a, V b) { return {_mm_andnot_si128(a.lo, b.lo), _mm_andnot_si128(a.hi, b.hi)}; }
  static inline V sub64(V a, V b) { return {_mm_sub_epi64(a.lo, b.lo), _mm_sub_epi64(a.hi, b.hi)}; }
  static inline V notV(V a) {
    __m128i ones = _mm_set1_epi32(-1);
    return {_mm_xor_si128(a.lo, ones), _mm_xor_si128(a.hi, ones)};
  }
  static inline V srl(V a, int n) { return {_mm_srli_epi64(a.lo, n), _mm_srli_epi64(a.hi, n)}; }
  static inline V sll(V a, int n) { return {_mm_slli_epi64(a.lo, n), _mm_slli_epi64(a.hi, n)}; }
  static inline V set1(uint64_t x) {
    __m128i v = _mm_set1_epi64x(static_cast<long long>(x));
    return {v, v};
  }
  static inline bool isZero(V a) {
    __m128i o = _mm_or_si128(a.lo, a.hi);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(o, _mm_setzero_si128())) == 0xFFFF;
  }
  static inline int64_t popcount64(uint64_t w) {
    w = w - ((w >> 1) & 0x5555555555555555ull);
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int64_t((w * 0x0101010101010101ull) >> 56);
  }
  static inline __m128i byteCounts(__m128i x) {
    const __m128i table = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m128i low = _mm_set1_epi8(0x0F);
    return _mm_add_epi8(_mm_shuffle_epi8(table, _mm_and_si128(x, low)),
                        _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(x, 4), low)));
  }
  static inline int64_t popcount(V a) {
    __m128i s = _mm_sad_epu8(_mm_add_epi8(byteCounts(a.lo), byteCounts(a.hi)), _mm_setzero_si128());
    return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
  }
  // Bit 0 of a nibble's field when the nibble is 0: one shuffle per nibble half.
  static inline __m128i empty4(__m128i x) {
    const __m128i lowTable = _mm_setr_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i highTable = _mm_setr_epi8(0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i low = _mm_set1_epi8(0x0F);
    return _mm_or_si128(_mm_shuffle_epi8(lowTable, _mm_and_si128(x, low)),
                        _mm_shuffle_epi8(highTable, _mm_and_si128(_mm_srli_epi16(x, 4), low)));
  }
  static inline V emptyFields4(V v) { return {empty4(v.lo), empty4(v.hi)}; }
};

#include "parsimony/kernels/fitch_kernels_impl.h"

} // namespace

const FitchKernels fitchKernelsSsse3 = FitchImpl<Ssse3Traits>::table("ssse3");
