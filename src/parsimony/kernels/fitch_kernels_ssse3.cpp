// The Fitch kernels with SSSE3 byte shuffles: the empty-field test of 4-bit fields and the
// bit count look nibbles up in 16-entry tables.
#include <tmmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "parsimony/kernels/fitch_kernel_tables.h"

#define FITCH_SSE_OPS

namespace {

#include "parsimony/kernels/fitch_sse_traits.h"

struct Ssse3Traits : Sse2Ops {
  static constexpr bool kShuffleEmpty4 = true;
  static inline __m128i byteCounts(__m128i x) {
    const __m128i table = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m128i low = _mm_set1_epi8(0x0F);
    return _mm_add_epi8(_mm_shuffle_epi8(table, _mm_and_si128(x, low)),
                        _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(x, 4), low)));
  }
  static inline int64_t popcount(V a) { return sumBytes(_mm_add_epi8(byteCounts(a.lo), byteCounts(a.hi))); }
  // Bit 0 of a nibble's field when the nibble is 0: one shuffle per nibble half.
  static inline __m128i empty4(__m128i x) {
    const __m128i lowTable = _mm_setr_epi8(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i highTable = _mm_setr_epi8(0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i low = _mm_set1_epi8(0x0F);
    return _mm_or_si128(_mm_shuffle_epi8(lowTable, _mm_and_si128(x, low)),
                        _mm_shuffle_epi8(highTable, _mm_and_si128(_mm_srli_epi16(x, 4), low)));
  }
  static inline V emptyFields4(V v) { return {empty4(v.lo), empty4(v.hi)}; }
  // Every bit of each empty nibble: the same shuffles with whole-nibble entries.
  static inline __m128i empty4Bits(__m128i x) {
    const __m128i lowTable = _mm_setr_epi8(0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i highTable = _mm_setr_epi8(-16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i low = _mm_set1_epi8(0x0F);
    return _mm_or_si128(_mm_shuffle_epi8(lowTable, _mm_and_si128(x, low)),
                        _mm_shuffle_epi8(highTable, _mm_and_si128(_mm_srli_epi16(x, 4), low)));
  }
  static inline V emptyMask4(V v) { return {empty4Bits(v.lo), empty4Bits(v.hi)}; }
};

#include "parsimony/kernels/fitch_kernels_impl.h"
#include "parsimony/kernels/directed_kernels_impl.h"
#include "parsimony/kernels/sankoff_kernels_impl.h"

} // namespace

const FitchKernels fitchKernelsSsse3 = FitchImpl<Ssse3Traits>::table("ssse3");
const DirectedKernels directedKernelsSsse3 = DirectedImpl<Ssse3Traits, SseSankoffLanes>::table("ssse3");
const SankoffKernels sankoffKernelsSsse3 = SankoffImpl<SseSankoffLanes>::table("ssse3");
