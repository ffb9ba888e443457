// Vector operations shared by the kernel files: the classic shift-and-mask bit count and
// the SSE2 stride of two 128-bit units. Included inside each file's anonymous namespace, so
// every instruction-set file compiles its own copy with its own target flags.

// The classic shift-and-mask count of a 64-bit word.
inline int64_t swarPopcount64(uint64_t w) {
  w = w - ((w >> 1) & 0x5555555555555555ull);
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return int64_t((w * 0x0101010101010101ull) >> 56);
}

#ifdef FITCH_SSE_OPS
// Two units in two SSE2 registers; bit counts by the lane-wise sum (files that include the
// SSE headers define FITCH_SSE_OPS).
struct Sse2Ops {
  struct V {
    __m128i lo, hi;
  };
  static constexpr bool kShuffleEmpty4 = false;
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
  static inline int64_t popcount64(uint64_t w) { return swarPopcount64(w); }
  static inline __m128i byteCounts(__m128i x) {
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi64(x, 1), m1));
    x = _mm_add_epi8(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi64(x, 2), m2));
    return _mm_and_si128(_mm_add_epi8(x, _mm_srli_epi64(x, 4)), m4);
  }
  // The sum of the byte counts of both units.
  static inline int64_t sumBytes(__m128i counts) {
    __m128i s = _mm_sad_epu8(counts, _mm_setzero_si128());
    return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
  }
  static inline int64_t popcount(V a) { return sumBytes(_mm_add_epi8(byteCounts(a.lo), byteCounts(a.hi))); }
  static inline V emptyFields4(V v) { return v; }
  // Every bit of each empty nibble, by byte compares.
  static inline __m128i empty4Bits(__m128i x) {
    const __m128i low = _mm_set1_epi8(0x0F), high = _mm_set1_epi8(-16), zero = _mm_setzero_si128();
    return _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(x, low), zero), low),
                        _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(x, high), zero), high));
  }
  static inline V emptyMask4(V v) { return {empty4Bits(v.lo), empty4Bits(v.hi)}; }
  // Minus the number of empty nibbles of each byte (0 to -2).
  static inline __m128i empty4Negated(__m128i x) {
    const __m128i low = _mm_set1_epi8(0x0F), high = _mm_set1_epi8(-16), zero = _mm_setzero_si128();
    return _mm_add_epi8(_mm_cmpeq_epi8(_mm_and_si128(x, low), zero), _mm_cmpeq_epi8(_mm_and_si128(x, high), zero));
  }
  // The empty nibbles of both units, summed bytewise without a bit count.
  static inline int64_t emptyCount4(V v) {
    return sumBytes(_mm_sub_epi8(_mm_setzero_si128(), _mm_add_epi8(empty4Negated(v.lo), empty4Negated(v.hi))));
  }
};

// Sankoff lanes of SSE2: eight 16-bit entries or four floats per register.
struct SseSankoffLanes {
  using S = __m128i;
  using F = __m128;
  static constexpr uint32_t kShort = 8, kFloat = 4;
  // Unaligned access: cost tables live in growable arrays.
  static inline S loadS(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
  static inline void storeS(int16_t *p, S v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
  static inline S setS(int16_t x) { return _mm_set1_epi16(x); }
  static inline S addsS(S a, S b) { return _mm_adds_epi16(a, b); }
  static inline S minS(S a, S b) { return _mm_min_epi16(a, b); }
  static inline S overflowS(S s, S a, S b) {
    const S inf = _mm_set1_epi16(32767);
    return _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(a, inf), _mm_cmpeq_epi16(b, inf)), _mm_cmpeq_epi16(s, inf));
  }
  static inline S orS(S a, S b) { return _mm_or_si128(a, b); }
  static inline bool anyS(S a) { return _mm_movemask_epi8(a) != 0; }
  static inline S andS(S a, S b) { return _mm_and_si128(a, b); }
  static inline S andNotS(S a, S b) { return _mm_andnot_si128(a, b); }
  static inline S subsS(S a, S b) { return _mm_subs_epi16(a, b); }
  // Lane i all ones when bit i of bits is set.
  static inline S expandS(uint32_t bits) {
    const S select = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<int16_t>(bits)), select), select);
  }
  static inline F loadF(const float *p) { return _mm_loadu_ps(p); }
  static inline void storeF(float *p, F v) { _mm_storeu_ps(p, v); }
  static inline F setF(float x) { return _mm_set1_ps(x); }
  static inline F addF(F a, F b) { return _mm_min_ps(_mm_add_ps(a, b), _mm_set1_ps(1e37f)); }
  static inline F minF(F a, F b) { return _mm_min_ps(a, b); }
};
#endif
