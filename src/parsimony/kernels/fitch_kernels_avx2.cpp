// The Fitch kernels on AVX2: one 256-bit register per stride of two units, byte shuffles
// for 4-bit fields, and the processor's popcount instruction for step counts.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "parsimony/kernels/fitch_kernel_tables.h"

namespace {

struct Avx2Traits {
  using V = __m256i;
  static constexpr bool kShuffleEmpty4 = true;
  static inline V load(const uint8_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
  static inline void store(uint8_t *p, V v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }
  static inline V andV(V a, V b) { return _mm256_and_si256(a, b); }
  static inline V orV(V a, V b) { return _mm256_or_si256(a, b); }
  static inline V xorV(V a, V b) { return _mm256_xor_si256(a, b); }
  static inline V andNot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static inline V sub64(V a, V b) { return _mm256_sub_epi64(a, b); }
  static inline V notV(V a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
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
  static inline V emptyFields4(V x) {
    const V lowTable = _mm256_setr_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const V highTable = _mm256_setr_epi8(0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const V low = _mm256_set1_epi8(0x0F);
    return _mm256_or_si256(_mm256_shuffle_epi8(lowTable, _mm256_and_si256(x, low)),
                           _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
  }
};

#include "parsimony/kernels/fitch_kernels_impl.h"

} // namespace

const FitchKernels fitchKernelsAvx2 = FitchImpl<Avx2Traits>::table("avx2");
