// The bit-parallel Fitch kernels over plain, aligned arrays: the packed state sets of the
// binary (two bit planes) and unordered multistate (one-hot fields) classes, combined and
// counted 128 columns at a time. Callers hand in node vectors and a postorder tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// One unit is 128 bits. Unit counts are padded to a stride of two units (the widest vector
// path, 256 bits), and every array the kernels read is aligned to the stride.
constexpr uint32_t kFitchUnitBytes = 16;
constexpr uint32_t kFitchStrideUnits = 2;
constexpr uint32_t kFitchAlignment = 32;

// Field widths of the multistate class, one group of units per width.
constexpr uint32_t kFitchWidthCount = 5;
constexpr uint32_t kFitchWidths[kFitchWidthCount] = {4, 8, 16, 32, 64};

// Weighted counting of one class's change masks. A unit whose live bits all weigh alike is
// counted by popcount times that weight (scaled); any other unit has its own 32 nibble
// tables of 16 entries (byte b: table 2b for its low nibble, 2b + 1 for its high nibble).
// Packing the characters by weight keeps nearly every unit on the popcount path.
struct FitchStepWeights {
  const int32_t *unitTable = nullptr;  // per unit: table block, or -1 for popcount; null: all -1
  const int64_t *intTables = nullptr;  // 512 entries per block: weights x scale, exact
  const double *realTables = nullptr;  // used instead when weights do not fit scaled integers
  int64_t scale = 1;                   // integer steps per unit of length (10^decimals)
  // With unitTable: per unit, the scaled weight of a popcount unit (null: scale), and per
  // stride of two units, the scaled weight both count by popcount, or -1 (null: from the
  // units' entries).
  const int64_t *unitWeight = nullptr;
  const int64_t *strideWeight = nullptr;
  bool allPlain = false;  // with unitWeight and strideWeight: no unit needs tables
};

// The popcount weights that buildFitchWeightTables leaves beside its tables.
struct FitchPlainWeights {
  std::vector<int64_t> unit, stride;
};

struct BandbClass;

// The layout of one node vector: the binary planes, then the multistate fields. In the
// binary part each stride of two units holds plane 0 of both units, then plane 1 of both.
struct FitchLayout {
  uint32_t binaryUnits = 0;      // a multiple of the stride
  uint32_t multistateUnits = 0;  // a multiple of the stride
  uint32_t groupUnits[kFitchWidthCount] = {};  // multistate units per width, each a multiple of the stride
  FitchStepWeights binaryWeights, multistateWeights;
  bool realWeights = false;      // realTables are in use
  double tolerance = 0;          // bound slack when realWeights
  // Branch-and-bound: the two-state patterns that the binary units hold, whose kernels may
  // take the binary slots of a scorer chain (null otherwise).
  const BandbClass *bandb = nullptr;
  // With bandb: units of the two pattern sets that follow the other classes in each node
  // vector (patterns changed at least once, and at least twice, in the node's subtree),
  // interleaved per stride as the binary planes are; 0 otherwise.
  uint32_t bandbSetUnits = 0;
  size_t nodeBytes() const { return bandbSetOffset() + size_t(bandbSetUnits) * 2 * kFitchUnitBytes; }
  size_t multistateOffset() const { return size_t(binaryUnits) * 2 * kFitchUnitBytes; }
  size_t bandbSetOffset() const { return multistateOffset() + size_t(multistateUnits) * kFitchUnitBytes; }
};

// A running length: integer steps in scale units, plus the real-valued part.
struct FitchLength {
  int64_t scaled = 0;
  double real = 0;
};

// A bound in the same terms; a length exceeds it when scaled > scaled bound (integer
// weights) or when the total exceeds bound + tolerance (real weights).
struct FitchBound {
  int64_t scaled = INT64_MAX;
  double real = 1e37;
  double tolerance = 0;
  bool useReal = false;
};

// A rooted tree in postorder. Nodes 0..tipCount-1 are the tips; internal node tipCount + i
// has children children[2i] and children[2i + 1], each of a lower number (children come
// before their parents); the last internal node is the root. An unrooted tree is given
// rooted anywhere: its Fitch length does not depend on the root. With childStart, node i's
// children are children[childStart[i] .. childStart[i + 1]) instead, two or more of them.
struct FitchTree {
  uint32_t tipCount = 0;
  uint32_t internalCount = 0;
  const uint32_t *children = nullptr;
  const uint32_t *childStart = nullptr;  // internalCount + 1 entries, or null: two each
  // A rooted tree: its last node is the root, below the ancestor when one is given.
  bool rooted = false;
  uint32_t nodeCount() const { return tipCount + internalCount; }
};

// Bit positions in a node vector: plane p of binary column `column` (unit x 128 + bit), and
// bit `bit` of multistate width group g (unit within the group x 128 + bit).
size_t fitchBinaryBit(uint32_t column, int plane);
size_t fitchMultistateBit(const FitchLayout &layout, uint32_t group, uint32_t bit);
// The multistate width group of a field width (4 to 64).
uint32_t fitchWidthGroup(uint32_t width);

// Receives the change mask of one child of a multifurcation (see fitchMultifurcation).
using FitchChangesVisitor = void (*)(const uint8_t *changes, void *context);

// The kernels of one class of the node vector (the binary planes or the multistate fields),
// each working on that class's units only, so that a scorer chain can call the classes one
// after the other. Arguments and results as in FitchKernels below.
struct FitchClassKernels {
  // Steps of joining a and b by one branch, added to length; 1 as soon as the bound is exceeded.
  // stepSets, when given, receives the patterns that change on the join under branch-and-bound
  // (the only kernels that use it; see bandb_class.h).
  int (*connectionSteps)(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, FitchLength &length,
                         const FitchBound &bound, uint8_t *changes, uint64_t *stepSets);
  // Fitch preliminary set of a parent from two children, the steps added to length; and the
  // same set without counting (upper and final sets), a kernel of its own so that neither
  // carries the other's code.
  void (*downpass)(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                   FitchLength &length, uint8_t *changes);
  void (*downpassOnly)(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest);
  // The path update on the flagged strides of this class (the mask of the whole vector).
  int (*update)(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                const uint8_t *other, uint8_t *final, uint64_t *strideMask);
  // A node of count children: with child -1 the node's set goes to dest; with a child's
  // index, that child's steps against dest are added to length and marked in changes.
  void (*multifurcation)(const FitchLayout &layout, const uint8_t *const *children, uint32_t count, uint8_t *dest,
                         int32_t child, FitchLength &length, uint8_t *changes);
  // Steps of moving subtree n one branch away (see neighbourMove below).
  int (*neighbourMoveLength)(const FitchLayout &layout, const uint8_t *n, const uint8_t *s, const uint8_t *g,
                             const uint8_t *u, FitchLength &length, const FitchBound &bound);
};

// One instruction set's kernels. Vector pointers are aligned to kFitchAlignment; a node's
// vector is layout.nodeBytes() long. `changes`, when given, receives the change masks of the
// combination (same layout: the binary change mask in plane 0 of each unit, plane 1 zero).
struct FitchKernels {
  const char *name;
  // Fitch preliminary set of a parent from two children, adding the steps to length.
  void (*combine)(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest,
                  FitchLength &length, uint8_t *changes);
  // The same set without counting (upper and final sets).
  void (*combineOnly)(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest);
  // Steps of joining a and b by one branch; 1 as soon as the bound is exceeded, else 0.
  int (*connect)(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, FitchLength &length,
                 const FitchBound &bound, uint8_t *changes);
  // Whole-tree length: every internal node's preliminary set goes to internal (internalCount
  // vectors, node tipCount + i at vector i). 1 as soon as the bound is exceeded, else 0.
  int (*treeLength)(const FitchLayout &layout, const FitchTree &tree, const uint8_t *tips,
                    uint8_t *internal, FitchLength &length, const FitchBound &bound);
  // The update of a path after a subtree moved: on the strides flagged in strideMask (one
  // bit per stride of two units, the binary strides first, then the multistate strides),
  // dest = Fitch(a, b); an unchanged stride loses its flag, a changed one also gets
  // final = Fitch(dest, other). 1 when some stride changed.
  int (*update)(const FitchLayout &layout, const uint8_t *a, const uint8_t *b, uint8_t *dest, const uint8_t *other,
                uint8_t *final, uint64_t *strideMask);
  // Steps of moving subtree n one branch away, onto the branch of u: the rest of the tree
  // there has the sets Fitch(Fitch(s, g), u), with s n's sibling and g their parent's upper
  // set. 1 as soon as the bound is exceeded, else 0.
  int (*neighbourMove)(const FitchLayout &layout, const uint8_t *n, const uint8_t *s, const uint8_t *g,
                       const uint8_t *u, FitchLength &length, const FitchBound &bound);
  // The same kernels class by class: the binary planes, and the multistate fields.
  FitchClassKernels binary, multistate;
};

// Strides of a layout (the bits of an update mask).
uint32_t fitchStrideCount(const FitchLayout &layout);

enum class FitchIsa : int { Scalar = 0, Sse2, Ssse3, Avx2, Count };

// The kernels of one instruction set (the processor must have it), and the best the
// processor has, chosen once: AVX2 with hardware popcount, else SSSE3 (byte shuffles),
// else SSE2. VOKR_FITCH_ISA=scalar|sse2|ssse3|avx2 caps the choice (benchmarks, tests).
const FitchKernels &getFitchKernels(FitchIsa isa);
const FitchKernels &selectFitchKernels();
FitchIsa bestFitchIsa();
bool isFitchIsaSupported(FitchIsa isa);
const char *fitchIsaName(FitchIsa isa);

// The length as a double: scaled / scale + real.
double fitchLengthValue(const FitchLayout &layout, const FitchLength &length);
// The bound of a length bound (1e37 or above: none).
FitchBound makeFitchBound(const FitchLayout &layout, double bound);
bool fitchBoundExceeded(const FitchLength &length, const FitchBound &bound);

// The set of a node with three or more children, in one pass over them: a column the
// children disagree on takes the majority's value, a field the states most children hold;
// every child that lacks the node's state adds a step. Shared by all instruction sets.
// With onChanges, each child's change mask (the layout of `changes` above) is handed to it.
void fitchMultifurcation(const FitchLayout &layout, const uint8_t *const *children, uint32_t count, uint8_t *dest,
                         FitchLength &length, FitchChangesVisitor onChanges = nullptr, void *context = nullptr);
// The two class parts of fitchMultifurcation, the same for every instruction set.
void fitchBinaryMultifurcation(const FitchLayout &layout, const uint8_t *const *children, uint32_t count,
                               uint8_t *dest, int32_t child, FitchLength &length, uint8_t *changes);
void fitchMultistateMultifurcation(const FitchLayout &layout, const uint8_t *const *children, uint32_t count,
                                   uint8_t *dest, int32_t child, FitchLength &length, uint8_t *changes);
// The whole-tree length of any tree: binary nodes through the kernels, multifurcations
// through fitchMultifurcation. 1 as soon as the bound is exceeded, else 0.
int fitchTreeLength(const FitchKernels &kernels, const FitchLayout &layout, const FitchTree &tree, const uint8_t *tips,
                    uint8_t *internal, FitchLength &length, const FitchBound &bound);

// The full down- and up-pass (binary trees): preliminary sets of internal nodes (internal), then for every
// node its upper set (the sets of the rest of the tree on its branch) and final set, both
// indexed by node number (nodeCount vectors each). Optional arrays of nodeCount entries:
// branchSteps, the steps of each node's branch (the root's 0; the root's two children share
// one branch, so both carry its steps), and subtreeSteps, the length of each node's subtree
// (tips 0). The rest of the tree beyond a node's branch then has the length
// total - subtreeSteps - branchSteps. Returns the tree's length.
FitchLength fitchFullPass(const FitchKernels &kernels, const FitchLayout &layout, const FitchTree &tree,
                          const uint8_t *tips, uint8_t *internal, uint8_t *upper, uint8_t *final,
                          double *branchSteps, double *subtreeSteps = nullptr);

// Per-bit weight of a bit that belongs to no character (padding, the upper bits of a
// multistate field): it never counts, and it does not stop a unit from being counted plainly.
constexpr double kFitchUnusedBitWeight = -1.0;

// The weight tables of one class block from its per-bit weights (units x 128 values; a
// multistate field weighs at its lowest bit; kFitchUnusedBitWeight for bits of no character).
// A unit whose characters all weigh 1 gets no table (a character of weight 0 needs one);
// the others get 512 entries appended to intTables (weights x scale, rounded) or, with real,
// to realTables. unitTable receives one entry per unit. With plain (integer weights only),
// a unit whose characters all weigh the same w gets no table either: plain->unit holds
// w x scale for it, plain->stride the weight of strides whose two units count alike.
void buildFitchWeightTables(const double *bitWeights, uint32_t units, bool real, int64_t scale,
                            std::vector<int32_t> &unitTable, std::vector<int64_t> &intTables,
                            std::vector<double> &realTables, FitchPlainWeights *plain = nullptr);

// An owned, aligned, zeroed byte block for node vectors.
struct FitchBuffer {
  struct Free {
    void operator()(uint8_t *p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes;
  size_t size = 0;
  // false when memory runs out.
  bool allocate(size_t n);
  uint8_t *data() const { return bytes.get(); }
};
