// The small superaccumulator: 67 signed 64-bit chunks of 32 bits each, with room for
// carries, holding a sum of doubles as an exact multiple of 2^-1075.
#include "core/exact_sum.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t kMantissaMask = (uint64_t(1) << 52) - 1;
constexpr uint64_t kSignMask = uint64_t(1) << 63;

uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

double doubleOf(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

void mergeInfinity(ExactSum *s, uint64_t infBits) {
  if (s->inf == 0)
    s->inf = infBits;
  else if (s->inf != infBits) {
    volatile double inf = doubleOf(infBits);  // keep the run-time NaN of inf - inf
    s->inf = bitsOf(inf - inf);
  }
}

void mergeNaN(ExactSum *s, uint64_t nanBits) {
  nanBits &= ~kSignMask;
  if ((nanBits & kMantissaMask) >= (s->nan & kMantissaMask)) s->nan = nanBits;
}

// Bits [position, position + count) of a non-negative number held in 32-bit words.
uint64_t extractBits(const uint32_t *words, int nWords, int position, int count) {
  uint64_t r = 0;
  for (int k = count - 1; k >= 0; k--) {
    int p = position + k;
    int w = p / 32;
    uint64_t bit = (w < nWords) ? (words[w] >> (p % 32)) & 1u : 0;
    r = r << 1 | bit;
  }
  return r;
}

bool anyBitsBelow(const uint32_t *words, int position) {
  for (int w = 0; w * 32 < position; w++) {
    int bits = position - w * 32;
    uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    if (words[w] & mask) return true;
  }
  return false;
}

}  // namespace

void exactSumReset(ExactSum *s) {
  std::memset(s->chunks, 0, sizeof s->chunks);
  s->inf = 0;
  s->nan = 0;
  s->addsUntilNormalize = 2;
}

double exactSumAdd(ExactSum *s, double x) {
  if (s->addsUntilNormalize <= 0) exactSumNormalize(s);
  uint64_t bits = bitsOf(x);
  int e = int((bits >> 52) & 0x7FF);
  uint64_t m = bits & kMantissaMask;
  if (e == 2047) {
    if (m == 0)
      mergeInfinity(s, bits);
    else
      mergeNaN(s, bits);
  } else if (e != 0 || m != 0) {
    if (e > 0)
      m |= uint64_t(1) << 52;
    else
      e = 1;
    int low = e & 31, i = e >> 5;
    int64_t lowPart = int64_t((m << low) & 0xFFFFFFFFu);
    int64_t highPart = int64_t(m >> (32 - low));
    if (bits & kSignMask) {
      s->chunks[i] -= lowPart;
      s->chunks[i + 1] -= highPart;
    } else {
      s->chunks[i] += lowPart;
      s->chunks[i + 1] += highPart;
    }
  }
  s->addsUntilNormalize--;
  return x;
}

int exactSumNormalize(ExactSum *s) {
  int64_t *c = s->chunks;
  int top = 0;
  for (int i = 0; i < kExactSumChunks - 1; i++) {
    int64_t carry = c[i] >> 32;  // arithmetic shift: a signed carry
    c[i] -= carry * (int64_t(1) << 32);
    c[i + 1] += carry;
    if (c[i] != 0) top = i;
  }
  if (c[kExactSumChunks - 1] != 0) top = kExactSumChunks - 1;
  // Every chunk below top is now in [0, 2^32); top carries the sign. A top of -1 is
  // folded into the chunk below so that the top chunk is as low as it can be.
  while (top > 0 && c[top] == -1) {
    c[top] = 0;
    c[top - 1] -= int64_t(1) << 32;
    top--;
  }
  s->addsUntilNormalize = 1;
  return top;
}

void exactSumAddAccumulator(ExactSum *d, const ExactSum *src) {
  if (d->addsUntilNormalize <= 0) exactSumNormalize(d);
  for (int i = 0; i < kExactSumChunks; i++) d->chunks[i] += src->chunks[i];
  d->addsUntilNormalize--;
  // Infinities and NaNs of the source must not be lost in the merge.
  if (src->inf != 0) mergeInfinity(d, src->inf);
  if (src->nan != 0) mergeNaN(d, src->nan);
}

double exactSumRound(ExactSum *s) {
  if (s->nan != 0) return doubleOf(s->nan);
  if (s->inf != 0) return doubleOf(s->inf);
  int top = exactSumNormalize(s);
  if (s->chunks[top] == 0) return 0.0;
  bool negative = s->chunks[top] < 0;
  // The magnitude as 32-bit words: negate when negative, then carry again.
  constexpr int kWords = kExactSumChunks + 3;
  uint32_t words[kWords] = {};
  int64_t carry = 0;
  for (int i = 0; i < kWords; i++) {
    int64_t v = i <= top ? (negative ? -s->chunks[i] : s->chunks[i]) : 0;
    int64_t t = v + carry;
    carry = t >> 32;
    words[i] = uint32_t(uint64_t(t) & 0xFFFFFFFFu);
  }
  int nWords = kWords;
  int highest = -1;
  for (int w = nWords - 1; w >= 0 && highest < 0; w--)
    if (words[w]) highest = w * 32 + 31 - __builtin_clz(words[w]);
  // Keep 53 significant bits, or fewer for denormals (bit 0 is 2^-1075, below the smallest denormal).
  int shift = highest - 52 > 1 ? highest - 52 : 1;
  uint64_t q = extractBits(words, nWords, shift, 54);
  bool half = extractBits(words, nWords, shift - 1, 1) != 0;
  bool sticky = anyBitsBelow(words, shift - 1);
  if (half && (sticky || (q & 1))) q++;
  double r = std::ldexp(double(q), shift - 1075);
  return negative ? -r : r;
}

int exactSumChunksUsed(const ExactSum *s) {
  int n = 0;
  for (int i = 0; i < kExactSumChunks; i++) n += s->chunks[i] != 0;
  return n;
}

void exactSumAddVector(ExactSum *s, const double *values, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) exactSumAdd(s, values[i]);
}

void exactSumAddSquares(ExactSum *s, const double *values, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) exactSumAdd(s, values[i] * values[i]);
}

void exactSumAddProducts(ExactSum *s, const double *a, const double *b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) exactSumAdd(s, a[i] * b[i]);
}

namespace {

// Mantissa sums of up to 2^10 values of at most 2^53 each stay below 2^63.
constexpr int16_t kLargeChunkAdds = 1 << 10;

// Adds (or subtracts) a non-negative mantissa sum m times 2^(e - 1075) to the small accumulator.
void addScaledMantissa(ExactSum *s, uint64_t m, int e, bool negative) {
  if (s->addsUntilNormalize <= 0) exactSumNormalize(s);
  if (e == 0) e = 1;  // denormals share the scale of the smallest normal exponent
  int low = e & 31, i = e >> 5;
  unsigned __int128 shifted = (unsigned __int128)m << low;
  for (int k = 0; k < 3; k++) {
    int64_t piece = int64_t(uint64_t(shifted >> (32 * k)) & 0xFFFFFFFFu);
    s->chunks[i + k] += negative ? -piece : piece;
  }
  s->addsUntilNormalize--;
}

void transferLargeChunk(LargeExactSum *s, int index) {
  int64_t m = s->chunks[index];
  if (m != 0) addScaledMantissa(&s->small, uint64_t(m), index & 0x7FF, (index & 0x800) != 0);
  s->chunks[index] = 0;
  s->addsLeft[index] = -1;
  s->usedChunks[index >> 6] &= ~(uint64_t(1) << (index & 63));
}

}  // namespace

void largeExactSumReset(LargeExactSum *s) {
  std::memset(s->chunks, 0, sizeof s->chunks);
  for (int i = 0; i < kLargeExactSumChunks; i++) s->addsLeft[i] = -1;
  std::memset(s->usedChunks, 0, sizeof s->usedChunks);
  exactSumReset(&s->small);
}

double largeExactSumAdd(LargeExactSum *s, double x) {
  uint64_t bits = bitsOf(x);
  int index = int(bits >> 52);  // sign and exponent
  int e = index & 0x7FF;
  uint64_t m = bits & kMantissaMask;
  if (e == 2047) {
    exactSumAdd(&s->small, x);  // infinities and NaNs are kept by the small accumulator
    return x;
  }
  if (e == 0 && m == 0) return x;
  if (e > 0) m |= uint64_t(1) << 52;
  if (s->addsLeft[index] <= 0) {
    if (s->addsLeft[index] == 0) transferLargeChunk(s, index);
    s->addsLeft[index] = kLargeChunkAdds;
    s->usedChunks[index >> 6] |= uint64_t(1) << (index & 63);
  }
  s->chunks[index] += int64_t(m);
  s->addsLeft[index]--;
  return x;
}

void largeExactSumAddVector(LargeExactSum *s, const double *values, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) largeExactSumAdd(s, values[i]);
}

void largeExactSumAddSquares(LargeExactSum *s, const double *values, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) largeExactSumAdd(s, values[i] * values[i]);
}

void largeExactSumAddProducts(LargeExactSum *s, const double *a, const double *b, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) largeExactSumAdd(s, a[i] * b[i]);
}

double largeExactSumRound(LargeExactSum *s) {
  for (int w = 0; w < kLargeExactSumChunks / 64; w++)
    while (s->usedChunks[w] != 0) transferLargeChunk(s, w * 64 + __builtin_ctzll(s->usedChunks[w]));
  return exactSumRound(&s->small);
}

double plainSum(const double *values, uint32_t n) {
  double sum = 0.0;
  for (uint32_t i = 0; i < n; i++) sum += values[i];
  return sum;
}

double interleavedSum(const double *values, uint32_t n) {
  double even = 0.0, odd = 0.0;
  uint32_t i = 0;
  for (; i + 1 < n; i += 2) even += values[i], odd += values[i + 1];
  if (i < n) even += values[i];
  return even + odd;
}

double kahanSum(const double *values, uint32_t n) {
  double sum = 0.0, compensation = 0.0;
  for (uint32_t i = 0; i < n; i++) {
    volatile double y = values[i] - compensation;  // volatile: the compensation must not be folded away
    volatile double t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
  }
  return sum;
}

double plainSquaredNorm(const double *values, uint32_t n) {
  double sum = 0.0;
  for (uint32_t i = 0; i < n; i++) sum += values[i] * values[i];
  return sum;
}

double plainDotProduct(const double *a, const double *b, uint32_t n) {
  double sum = 0.0;
  for (uint32_t i = 0; i < n; i++) sum += a[i] * b[i];
  return sum;
}
