// The choice of the Fitch kernels by the processor's features (made once), the length and
// bound arithmetic shared by all paths, and the full down- and up-pass over a tree.
#include "parsimony/kernels/fitch_kernels.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "core/processor_info.h"
#include "parsimony/kernels/fitch_kernel_tables.h"

namespace {
const char *const kIsaNames[] = {"scalar", "sse2", "ssse3", "avx2"};

// The highest path the environment allows (VOKR_FITCH_ISA), else every path.
FitchIsa environmentCap() {
  const char *cap = std::getenv("VOKR_FITCH_ISA");
  if (cap)
    for (int i = 0; i < static_cast<int>(FitchIsa::Count); i++)
      if (strcasecmp(cap, kIsaNames[i]) == 0) return static_cast<FitchIsa>(i);
  return FitchIsa::Avx2;
}
} // namespace

bool isFitchIsaSupported(FitchIsa isa) {
  switch (isa) {
  case FitchIsa::Scalar:
  case FitchIsa::Sse2:
    return true;
  case FitchIsa::Ssse3:
    return cpuHasSsse3();
  case FitchIsa::Avx2:
    // The compiler's check also asks the system whether it saves the 256-bit registers.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  default:
    return false;
  }
}

const char *fitchIsaName(FitchIsa isa) {
  int i = static_cast<int>(isa);
  return i >= 0 && i < static_cast<int>(FitchIsa::Count) ? kIsaNames[i] : "unknown";
}

FitchIsa bestFitchIsa() {
  static const FitchIsa best = [] {
    FitchIsa cap = environmentCap();
    for (int i = static_cast<int>(cap); i > static_cast<int>(FitchIsa::Sse2); i--)
      if (isFitchIsaSupported(static_cast<FitchIsa>(i))) return static_cast<FitchIsa>(i);
    return cap == FitchIsa::Scalar ? FitchIsa::Scalar : FitchIsa::Sse2;
  }();
  return best;
}

const FitchKernels &getFitchKernels(FitchIsa isa) {
  switch (isa) {
  case FitchIsa::Scalar: return fitchKernelsScalar;
  case FitchIsa::Ssse3: return fitchKernelsSsse3;
  case FitchIsa::Avx2: return fitchKernelsAvx2;
  default: return fitchKernelsSse2;
  }
}

const FitchKernels &selectFitchKernels() { return getFitchKernels(bestFitchIsa()); }

double fitchLengthValue(const FitchLayout &layout, const FitchLength &length) {
  int64_t scale = layout.realWeights ? 1 : layout.binaryWeights.scale;
  if (scale <= 1) return static_cast<double>(length.scaled) + length.real;
  return static_cast<double>(length.scaled) / static_cast<double>(scale) + length.real;
}

FitchBound makeFitchBound(const FitchLayout &layout, double bound) {
  FitchBound b;
  if (!(bound < 1e37)) return b;
  if (layout.realWeights) {
    b.useReal = true;
    b.real = bound;
    b.tolerance = layout.tolerance;
    return b;
  }
  double scaled = std::floor(bound * static_cast<double>(layout.binaryWeights.scale) + 1e-6);
  b.scaled = scaled >= 9.2e18 ? INT64_MAX : scaled < -9.2e18 ? INT64_MIN : static_cast<int64_t>(scaled);
  return b;
}

bool fitchBoundExceeded(const FitchLength &length, const FitchBound &bound) {
  if (!bound.useReal) return length.scaled > bound.scaled;
  return static_cast<double>(length.scaled) + length.real - bound.real > bound.tolerance;
}

FitchLength fitchFullPass(const FitchKernels &k, const FitchLayout &layout, const FitchTree &tree,
                          const uint8_t *tips, uint8_t *internal, uint8_t *upper, uint8_t *final,
                          double *branchSteps, double *subtreeSteps) {
  const size_t nb = layout.nodeBytes();
  const uint32_t n = tree.nodeCount();
  FitchLength total;
  if (tree.internalCount == 0) return total;
  auto prelim = [&](uint32_t v) -> const uint8_t * {
    return v < tree.tipCount ? tips + size_t(v) * nb : internal + size_t(v - tree.tipCount) * nb;
  };
  if (!subtreeSteps) {
    k.treeLength(layout, tree, tips, internal, total, FitchBound{});
  } else {
    for (uint32_t v = 0; v < tree.tipCount; v++) subtreeSteps[v] = 0;
    for (uint32_t i = 0; i < tree.internalCount; i++) {
      uint32_t a = tree.children[2 * i], b = tree.children[2 * i + 1];
      FitchLength node;
      k.combine(layout, prelim(a), prelim(b), internal + size_t(i) * nb, node, nullptr);
      total.scaled += node.scaled;
      total.real += node.real;
      subtreeSteps[tree.tipCount + i] = subtreeSteps[a] + subtreeSteps[b] + fitchLengthValue(layout, node);
    }
  }

  std::vector<uint32_t> parent(n, UINT32_MAX), sibling(n, UINT32_MAX);
  for (uint32_t i = 0; i < tree.internalCount; i++) {
    uint32_t a = tree.children[2 * i], b = tree.children[2 * i + 1], p = tree.tipCount + i;
    parent[a] = parent[b] = p;
    sibling[a] = b;
    sibling[b] = a;
  }
  const uint32_t root = n - 1;
  std::memcpy(upper + size_t(root) * nb, prelim(root), nb);
  std::memcpy(final + size_t(root) * nb, prelim(root), nb);
  if (branchSteps) branchSteps[root] = 0;
  // Parents are numbered above their children, so a descending walk is a preorder.
  for (uint32_t v = root; v-- > 0;) {
    uint32_t p = parent[v];
    if (p == UINT32_MAX) continue;
    uint8_t *up = upper + size_t(v) * nb;
    // Below the root, the sibling's subtree is all of the rest of the tree.
    if (p == root)
      std::memcpy(up, prelim(sibling[v]), nb);
    else
      k.combineOnly(layout, prelim(sibling[v]), upper + size_t(p) * nb, up);
    k.combineOnly(layout, prelim(v), up, final + size_t(v) * nb);
    if (branchSteps) {
      FitchLength steps;
      k.connect(layout, prelim(v), up, steps, FitchBound{}, nullptr);
      branchSteps[v] = fitchLengthValue(layout, steps);
    }
  }
  return total;
}

size_t fitchBinaryBit(uint32_t column, int plane) {
  uint32_t unit = column / 128, stride = unit / kFitchStrideUnits, lane = unit % kFitchStrideUnits;
  return (size_t(stride) * 64 + size_t(plane) * 32 + size_t(lane) * 16) * 8 + column % 128;
}

size_t fitchMultistateBit(const FitchLayout &L, uint32_t group, uint32_t bit) {
  uint32_t first = 0;
  for (uint32_t g = 0; g < group; g++) first += L.groupUnits[g];
  return L.multistateOffset() * 8 + size_t(first) * 128 + bit;
}

uint32_t fitchStrideCount(const FitchLayout &L) { return (L.binaryUnits + L.multistateUnits) / kFitchStrideUnits; }

uint32_t fitchWidthGroup(uint32_t w) { return w <= 4 ? 0 : w <= 8 ? 1 : w <= 16 ? 2 : w <= 32 ? 3 : 4; }

namespace {
size_t planeBit(uint32_t column, int plane) { return fitchBinaryBit(column, plane); }
// Adds the weighted count of one unit's change mask (16 bytes).
void countUnitMask(const FitchStepWeights &w, uint32_t unit, const uint8_t *bytes, FitchLength &len) {
  int32_t table = w.unitTable ? w.unitTable[unit] : -1;
  if (table < 0) {
    uint64_t words[2];
    std::memcpy(words, bytes, 16);
    const int64_t n = __builtin_popcountll(words[0]) + __builtin_popcountll(words[1]);
    len.scaled += n * (w.unitTable && w.unitWeight ? w.unitWeight[unit] : w.scale);
    return;
  }
  for (int b = 0; b < 16; b++) {
    size_t lo = size_t(table) * 512 + size_t(2 * b) * 16 + (bytes[b] & 15), hi = size_t(table) * 512 + size_t(2 * b + 1) * 16 + (bytes[b] >> 4);
    if (w.intTables)
      len.scaled += w.intTables[lo] + w.intTables[hi];
    else
      len.real += w.realTables[lo] + w.realTables[hi];
  }
}
} // namespace

namespace {
// A unit's plane holds two words of 64 columns (see fitchBinaryBit).
uint64_t loadWord(const uint8_t *v, size_t byte) {
  uint64_t w;
  std::memcpy(&w, v + byte, sizeof w);
  return w;
}
void storeWord(uint8_t *v, size_t byte, uint64_t w) { std::memcpy(v + byte, &w, sizeof w); }
// Adds one to the bit-sliced counters of the columns in mask (planes: the counter's bits so far).
void countColumns(uint64_t mask, uint64_t *counter, uint32_t &planes) {
  for (uint32_t i = 0; mask; i++) {
    if (i == planes) counter[planes++] = 0;
    const uint64_t carry = counter[i] & mask;
    counter[i] ^= mask;
    mask = carry;
  }
}
} // namespace

void fitchBinaryMultifurcation(const FitchLayout &L, const uint8_t *const *kids, uint32_t count, uint8_t *dest,
                               int32_t child, FitchLength &len, uint8_t *changes) {
  // 64 columns at a time.
  const uint32_t words = L.binaryUnits * 2;
  if (child < 0) {
    // Agreement keeps the common set, else the children vote: +1 for a set holding 0, -1 for
    // one holding neither; the node holds 0 when the vote is positive, 1 when it is not
    // negative. The votes for and against are counted bit-sliced, a bit of the count per word.
    for (uint32_t x = 0; x < words; x++) {
      const size_t b0 = planeBit(x * 64, 0) / 8, b1 = planeBit(x * 64, 1) / 8;
      const uint64_t first0 = loadWord(kids[0], b0), first1 = loadWord(kids[0], b1);
      uint64_t differ = 0, forZero[33], against[33];
      uint32_t forPlanes = 0, againstPlanes = 0;
      for (uint32_t k = 0; k < count; k++) {
        const uint64_t h0 = loadWord(kids[k], b0), h1 = loadWord(kids[k], b1);
        differ |= (h0 ^ first0) | (h1 ^ first1);
        countColumns(h0, forZero, forPlanes);
        countColumns(~h0 & ~h1, against, againstPlanes);
      }
      // The comparison of the two counts, from their top bits down.
      uint64_t greater = 0, less = 0, equal = ~0ull;
      for (uint32_t i = std::max(forPlanes, againstPlanes); i-- > 0;) {
        const uint64_t f = i < forPlanes ? forZero[i] : 0, a = i < againstPlanes ? against[i] : 0;
        greater |= equal & f & ~a;
        less |= equal & ~f & a;
        equal &= ~(f ^ a);
      }
      storeWord(dest, b0, (first0 & ~differ) | (greater & differ));
      storeWord(dest, b1, (first1 & ~differ) | (~less & differ));
    }
    return;
  }
  // A step where the child's set lacks the node's plane-0 value.
  const uint8_t *kid = kids[child];
  for (uint32_t x = 0; x < words; x++) {
    const size_t b0 = planeBit(x * 64, 0) / 8, b1 = planeBit(x * 64, 1) / 8;
    const uint64_t p0 = loadWord(dest, b0);
    const uint64_t steps = (p0 ^ loadWord(kid, b1)) & (p0 ^ loadWord(kid, b0));
    if (steps) storeWord(changes, b0, loadWord(changes, b0) | steps);
  }
  for (uint32_t un = 0; un < L.binaryUnits; un++) {
    uint8_t bytes[16];
    std::memcpy(bytes, changes + planeBit(un * 128, 0) / 8, 16);
    countUnitMask(L.binaryWeights, un, bytes, len);
  }
}

void fitchMultistateMultifurcation(const FitchLayout &L, const uint8_t *const *kids, uint32_t count, uint8_t *dest,
                                   int32_t child, FitchLength &len, uint8_t *changes) {
  // A word of 64 bits at a time, whole fields of w bits each.
  const size_t off = L.multistateOffset();
  uint32_t unit = 0;
  for (uint32_t g = 0; g < kFitchWidthCount; g++) {
    const uint32_t w = kFitchWidths[g];
    // Bit 0 of each field, and all bits of the field at bit 0.
    uint64_t firstBits = 0;
    for (uint32_t f = 0; f < 64; f += w) firstBits |= 1ull << f;
    const uint64_t field = w == 64 ? ~0ull : (1ull << w) - 1;
    for (uint32_t u = 0; u < L.groupUnits[g]; u++, unit++)
      for (uint32_t half = 0; half < 2; half++) {
        const size_t byte = off + size_t(unit) * 16 + half * 8;
        if (child >= 0) {
          // The node's field is the children's common states, or the states most of them
          // hold; a child lacking its first state (the last when it holds none before it) is a
          // step either way, marked at the field's bit 0.
          const uint64_t node = loadWord(dest, byte), kid = loadWord(kids[child], byte);
          uint64_t open = firstBits, lacking = 0;
          for (uint32_t s = 0; s < w; s++) {
            const uint64_t first = s + 1 < w ? node >> s & open : open;
            lacking |= first & ~(kid >> s);
            open &= ~first;
          }
          if (lacking) storeWord(changes, byte, loadWord(changes, byte) | lacking);
          continue;
        }
        // The intersection when it is not empty, else the states most children hold: each
        // bit's holders counted bit-sliced over the children, read back only for the fields
        // whose intersection is empty.
        uint64_t all = ~0ull, holders[33];
        uint32_t planes = 0;
        for (uint32_t k = 0; k < count; k++) {
          const uint64_t x = loadWord(kids[k], byte);
          all &= x;
          countColumns(x, holders, planes);
        }
        uint64_t result = 0;
        for (uint32_t f = 0; f < 64; f += w) {
          const uint64_t common = all >> f & field;
          if (common) {
            result |= common << f;
            continue;
          }
          uint64_t best = 0, states = 0;
          for (uint32_t s = 0; s < w; s++) {
            uint64_t held = 0;
            for (uint32_t i = 0; i < planes; i++) held |= (holders[i] >> (f + s) & 1) << i;
            if (held > best) best = held, states = 0;
            if (held == best) states |= 1ull << s;
          }
          result |= states << f;
        }
        storeWord(dest, byte, result);
      }
  }
  if (child >= 0)
    for (uint32_t un = 0; un < L.multistateUnits; un++)
      countUnitMask(L.multistateWeights, un, changes + off + size_t(un) * 16, len);
}

void fitchMultifurcation(const FitchLayout &L, const uint8_t *const *kids, uint32_t count, uint8_t *dest,
                         FitchLength &len, FitchChangesVisitor onChanges, void *context) {
  fitchBinaryMultifurcation(L, kids, count, dest, -1, len, nullptr);
  fitchMultistateMultifurcation(L, kids, count, dest, -1, len, nullptr);
  // Steps: every child that lacks the node's value, counted through the weights.
  std::vector<uint8_t> change(L.nodeBytes());
  for (uint32_t k = 0; k < count; k++) {
    std::fill(change.begin(), change.end(), 0);
    fitchBinaryMultifurcation(L, kids, count, dest, static_cast<int32_t>(k), len, change.data());
    fitchMultistateMultifurcation(L, kids, count, dest, static_cast<int32_t>(k), len, change.data());
    if (onChanges) onChanges(change.data(), context);
  }
}

int fitchTreeLength(const FitchKernels &k, const FitchLayout &L, const FitchTree &tree, const uint8_t *tips,
                    uint8_t *internal, FitchLength &len, const FitchBound &bound) {
  if (!tree.childStart) return k.treeLength(L, tree, tips, internal, len, bound);
  const size_t nb = L.nodeBytes();
  auto vec = [&](uint32_t n) -> const uint8_t * {
    return n < tree.tipCount ? tips + size_t(n) * nb : internal + size_t(n - tree.tipCount) * nb;
  };
  std::vector<const uint8_t *> kids;
  for (uint32_t i = 0; i < tree.internalCount; i++) {
    uint32_t first = tree.childStart[i], last = tree.childStart[i + 1];
    uint8_t *dest = internal + size_t(i) * nb;
    if (last - first == 2) {
      k.combine(L, vec(tree.children[first]), vec(tree.children[first + 1]), dest, len, nullptr);
    } else {
      kids.clear();
      for (uint32_t c = first; c < last; c++) kids.push_back(vec(tree.children[c]));
      fitchMultifurcation(L, kids.data(), static_cast<uint32_t>(kids.size()), dest, len);
    }
    if (fitchBoundExceeded(len, bound)) return 1;
  }
  return 0;
}

bool FitchBuffer::allocate(size_t n) {
  size_t rounded = (n + kFitchAlignment - 1) / kFitchAlignment * kFitchAlignment;
  if (rounded == 0) rounded = kFitchAlignment;
  void *p = std::aligned_alloc(kFitchAlignment, rounded);
  if (!p) return false;
  std::memset(p, 0, rounded);
  bytes.reset(static_cast<uint8_t *>(p));
  size = n;
  return true;
}

void buildFitchWeightTables(const double *bitWeights, uint32_t units, bool real, int64_t scale,
                            std::vector<int32_t> &unitTable, std::vector<int64_t> &intTables,
                            std::vector<double> &realTables, FitchPlainWeights *plainWeights) {
  unitTable.assign(units, -1);
  const bool uniform = plainWeights && !real;
  std::vector<uint32_t> empty;  // units of no character: they count nothing at any weight
  if (plainWeights) {
    plainWeights->unit.assign(units, scale);
    plainWeights->stride.assign((units + kFitchStrideUnits - 1) / kFitchStrideUnits, scale);
  }
  for (uint32_t u = 0; u < units; u++) {
    const double *w = bitWeights + size_t(u) * 128;
    // Counting a unit by popcount alone gives every set bit one weight: with uniform weights
    // the unit's own (scaled exactly), else 1, so that a character of weight 0 (a jackknife
    // or bootstrap replicate, `weights 0: ...`) among others needs the tables.
    double common = 1.0;
    bool unused = true;
    for (int b = 0; b < 128 && unused; b++)
      if (w[b] != kFitchUnusedBitWeight) {
        unused = false;
        if (uniform) common = w[b];
      }
    if (unused) empty.push_back(u);
    bool plain = true;
    for (int b = 0; b < 128 && plain; b++) plain = w[b] == common || w[b] == kFitchUnusedBitWeight;
    if (plain) {
      if (plainWeights) plainWeights->unit[u] = std::llround(common * static_cast<double>(scale));
      continue;
    }
    unitTable[u] = static_cast<int32_t>((real ? realTables.size() : intTables.size()) / 512);
    // Table 2b counts the low nibble of byte b, table 2b + 1 its high nibble.
    for (int t = 0; t < 32; t++)
      for (int j = 0; j < 16; j++) {
        double sum = 0;
        int64_t scaled = 0;
        for (int i = 0; i < 4; i++)
          if (j >> i & 1 && w[t * 4 + i] != kFitchUnusedBitWeight) {
            sum += w[t * 4 + i];
            // Real tables take weights past 64-bit integers (a two-state user type with an
            // infinite cost): only integer tables scale them.
            if (!real) scaled += std::llround(w[t * 4 + i] * static_cast<double>(scale));
          }
        if (real)
          realTables.push_back(sum);
        else
          intTables.push_back(scaled);
      }
  }
  if (plainWeights) {
    // An empty unit takes the weight of its stride's other unit, so the stride counts whole.
    for (uint32_t u : empty) plainWeights->unit[u] = plainWeights->unit[(u ^ 1u) < units ? (u ^ 1u) : u];
    for (uint32_t k = 0; k < plainWeights->stride.size(); k++) {
      const uint32_t a = k * kFitchStrideUnits, b = std::min(a + 1, units - 1);
      const bool alike = unitTable[a] < 0 && unitTable[b] < 0 && plainWeights->unit[a] == plainWeights->unit[b];
      plainWeights->stride[k] = alike ? plainWeights->unit[a] : -1;
    }
  }
}
