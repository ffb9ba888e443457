// The choice of the Fitch kernels by the processor's features (made once), the length and
// bound arithmetic shared by all paths, and the full down- and up-pass over a tree.
#include "parsimony/kernels/fitch_kernels.h"

#include <cmath>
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
                          double *branchSteps) {
  const size_t nb = layout.nodeBytes();
  const uint32_t n = tree.nodeCount();
  FitchLength total;
  if (tree.internalCount == 0) return total;
  auto prelim = [&](uint32_t v) -> const uint8_t * {
    return v < tree.tipCount ? tips + size_t(v) * nb : internal + size_t(v - tree.tipCount) * nb;
  };
  k.treeLength(layout, tree, tips, internal, total, FitchBound{});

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
                            std::vector<double> &realTables) {
  unitTable.assign(units, -1);
  for (uint32_t u = 0; u < units; u++) {
    const double *w = bitWeights + size_t(u) * 128;
    bool plain = true;
    for (int b = 0; b < 128 && plain; b++) plain = w[b] == 0.0 || w[b] == 1.0;
    if (plain) continue;
    unitTable[u] = static_cast<int32_t>((real ? realTables.size() : intTables.size()) / 512);
    // Table 2b counts the low nibble of byte b, table 2b + 1 its high nibble.
    for (int t = 0; t < 32; t++)
      for (int j = 0; j < 16; j++) {
        double sum = 0;
        int64_t scaled = 0;
        for (int i = 0; i < 4; i++)
          if (j >> i & 1) {
            sum += w[t * 4 + i];
            scaled += std::llround(w[t * 4 + i] * static_cast<double>(scale));
          }
        if (real)
          realTables.push_back(sum);
        else
          intTables.push_back(scaled);
      }
  }
}
