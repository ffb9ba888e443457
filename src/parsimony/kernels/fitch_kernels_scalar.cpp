// The reference Fitch kernels in plain 64-bit integer code: what every vector path must
// match bit for bit, and the path of last resort.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "parsimony/kernels/fitch_kernel_tables.h"

namespace {

#include "parsimony/kernels/fitch_sse_traits.h"

// Forced inline: a four-word vector passed by value is otherwise left to calls.
struct ScalarTraits {
  // Four words make up one 32-byte stride, in memory order: words 0 and 1 are its first unit,
  // words 2 and 3 its second. Per-unit counting stores the vector and splits it at byte 16, so
  // this order must hold.
  struct V {
    uint64_t w[4];
  };
  // False sends the 4-bit case of emptyFields through the generic shifts instead of emptyFields4.
  static constexpr bool kShuffleEmpty4 = false;
  template <class F> [[gnu::always_inline]] static inline V map(V a, F f) {
    V r;
    for (int i = 0; i < 4; i++) r.w[i] = f(a.w[i]);
    return r;
  }
  template <class F> [[gnu::always_inline]] static inline V zip(V a, V b, F f) {
    V r;
    for (int i = 0; i < 4; i++) r.w[i] = f(a.w[i], b.w[i]);
    return r;
  }
  // Copying bytes puts no alignment demand on p; 32 bytes must be readable there.
  [[gnu::always_inline]] static inline V load(const uint8_t *p) {
    V r;
    std::memcpy(r.w, p, 32);
    return r;
  }
  [[gnu::always_inline]] static inline void store(uint8_t *p, V v) { std::memcpy(p, v.w, 32); }
  [[gnu::always_inline]] static inline V andV(V a, V b) {
    return zip(a, b, [](uint64_t x, uint64_t y) { return x & y; });
  }
  [[gnu::always_inline]] static inline V orV(V a, V b) {
    return zip(a, b, [](uint64_t x, uint64_t y) { return x | y; });
  }
  [[gnu::always_inline]] static inline V xorV(V a, V b) {
    return zip(a, b, [](uint64_t x, uint64_t y) { return x ^ y; });
  }
  // The first operand is the complemented one: binaryCombine passes (f, g) to get the columns set
  // in g but not in f, so swapping them would count the wrong steps.
  [[gnu::always_inline]] static inline V andNot(V a, V b) {
    return zip(a, b, [](uint64_t x, uint64_t y) { return ~x & y; });
  }
  // Unsigned wraparound is relied on: for 64-bit fields, spread computes 0 - 1 to turn a mark into
  // all ones.
  [[gnu::always_inline]] static inline V sub64(V a, V b) {
    return zip(a, b, [](uint64_t x, uint64_t y) { return x - y; });
  }
  [[gnu::always_inline]] static inline V notV(V a) { return map(a, [](uint64_t x) { return ~x; }); }
  [[gnu::always_inline]] static inline V srl(V a, int n) { return map(a, [n](uint64_t x) { return x >> n; }); }
  [[gnu::always_inline]] static inline V sll(V a, int n) {
    // Shifting a 64-bit word by 64 or more is undefined in C++, hence the explicit zero.
    return map(a, [n](uint64_t x) { return n >= 64 ? 0 : x << n; });
  }
  [[gnu::always_inline]] static inline V set1(uint64_t x) { return V{{x, x, x, x}}; }
  [[gnu::always_inline]] static inline bool isZero(V a) { return (a.w[0] | a.w[1] | a.w[2] | a.w[3]) == 0; }
  [[gnu::always_inline]] static inline int64_t popcount64(uint64_t w) { return swarPopcount64(w); }
  [[gnu::always_inline]] static inline int64_t popcount(V a) {
    return popcount64(a.w[0]) + popcount64(a.w[1]) + popcount64(a.w[2]) + popcount64(a.w[3]);
  }
  // Returns its input, not a mask, so kShuffleEmpty4 must stay false while this stands.
  [[gnu::always_inline]] static inline V emptyFields4(V v) { return v; }
  // Low bit of each empty nibble of one word.
  [[gnu::always_inline]] static inline uint64_t empty4Word(uint64_t x) {
    // Each nibble's low bit ends up as the AND of its four inverted bits; bits drifting in from
    // the nibble above reach only positions the final mask drops. A low byte of 0x20 gives 0x01:
    // the lower nibble is empty, the upper is not.
    x = ~x;
    x &= x >> 1;
    x &= x >> 2;
    return x & 0x1111111111111111ull;
  }
  [[gnu::always_inline]] static inline V emptyMask4(V v) {
    // A mark 0x1 becomes 0x10 - 0x1 = 0xF. For the top nibble the shifted bit falls off and the
    // subtraction wraps to the same result.
    return map(v, [](uint64_t x) { return (empty4Word(x) << 4) - empty4Word(x); });
  }
  // The four words' marks, one bit apart in every nibble, share one count.
  [[gnu::always_inline]] static inline int64_t emptyCount4(V v) {
    // Shifts of at most 3 keep each mark inside its own nibble, so none collide: an all-zero
    // vector fills the word and counts 64.
    return popcount64(empty4Word(v.w[0]) | empty4Word(v.w[1]) << 1 | empty4Word(v.w[2]) << 2 |
                      empty4Word(v.w[3]) << 3);
  }
};

#include "parsimony/kernels/fitch_kernels_impl.h"
#include "parsimony/kernels/directed_kernels_impl.h"
#include "parsimony/kernels/sankoff_kernels_impl.h"

// Sankoff lanes of one entry: the reference the vector paths must match.
struct ScalarSankoffLanes {
  using S = int16_t;
  using F = float;
  static constexpr uint32_t kShort = 1, kFloat = 1;
  static inline S loadS(const int16_t *p) { return *p; }
  static inline void storeS(int16_t *p, S v) { *p = v; }
  static inline S setS(int16_t x) { return x; }
  static inline S addsS(S a, S b) {
    int32_t s = int32_t(a) + int32_t(b);
    // The sum is formed in 32 bits so that the cap sees its true value: 32000 + 1000 gives 32767.
    return static_cast<S>(s > 32767 ? 32767 : s);
  }
  static inline S minS(S a, S b) { return a < b ? a : b; }
  // All ones when a sum hits the cap though neither operand was already there. An exact 32766 + 1
  // is flagged too, while an operand of 32767 never raises the flag.
  static inline S overflowS(S s, S a, S b) { return static_cast<S>(s == 32767 && a != 32767 && b != 32767 ? -1 : 0); }
  static inline S orS(S a, S b) { return static_cast<S>(a | b); }
  static inline bool anyS(S a) { return a != 0; }
  static inline S andS(S a, S b) { return static_cast<S>(a & b); }
  static inline S andNotS(S a, S b) { return static_cast<S>(~a & b); }
  static inline S subsS(S a, S b) {
    int32_t d = int32_t(a) - int32_t(b);
    return static_cast<S>(d > 32767 ? 32767 : d < -32768 ? -32768 : d);
  }
  // Only bit 0 counts; it widens to a full mask usable with andS and andNotS.
  static inline S expandS(uint32_t bits) { return static_cast<S>(bits & 1 ? -1 : 0); }
  static inline F loadF(const float *p) { return *p; }
  static inline void storeF(float *p, F v) { *p = v; }
  static inline F setF(float x) { return x; }
  static inline F addF(F a, F b) {
    F s = a + b;
    // A NaN sum also fails the comparison and becomes 1e37.
    return s < 1e37f ? s : 1e37f;
  }
  static inline F minF(F a, F b) { return a < b ? a : b; }
};

} // namespace

const FitchKernels fitchKernelsScalar = FitchImpl<ScalarTraits>::table("scalar");
const DirectedKernels directedKernelsScalar = DirectedImpl<ScalarTraits, ScalarSankoffLanes>::table("scalar");
const SankoffKernels sankoffKernelsScalar = SankoffImpl<ScalarSankoffLanes>::table("scalar");
