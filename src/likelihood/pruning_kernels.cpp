// The pruning kernels of the standard engine: thin loops over a tree's vector rows that fetch
// the transition rows of each rate category and hand runs of contiguous rows to the row
// functions of the family in force; the edge kernels, -lnL at a node, the branch-length
// derivatives on one thread or on the thread group, and the rooted-tree likelihood.
#include "likelihood/pruning_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/eigen_system.h"
#include "core/thread_group.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/kept_result_checks.h"
#include "likelihood/kernel_row_access.h"
#include "likelihood/kernels/eigen_sum_rows.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/parameter_optimisation.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/rescaling.h"
#include "likelihood/site_patterns.h"
#include "likelihood/transition_block_cache.h"
#include "likelihood/transition_probabilities.h"
#include "likelihood/weighted_pattern_walk.h"

using kernel_rows::scalerOf;
using kernel_rows::vectorAt;

namespace {

enum class Family { GeneralDouble, Nucleotide, SinglePrecision, Vector, NucleotideVector };

bool isRootHolderNode(const TreeNode *node) { return node->parent == nullptr; }

// The row functions of a family in the element type of the vectors.
template <typename Real>
const PruningRowKernels<Real> &rowKernels(Family family) {
  if constexpr (sizeof(Real) == sizeof(double)) {
    switch (family) {
    case Family::Nucleotide: return nucleotideRowKernels();
    case Family::Vector: return vectorRowKernelsDouble(bestLikelihoodIsa());
    case Family::NucleotideVector: return nucleotideVectorRowKernelsDouble(bestLikelihoodIsa());
    default: return generalDoubleRowKernels();
    }
  } else {
    switch (family) {
    case Family::Vector: return vectorRowKernelsFloat(bestLikelihoodIsa());
    case Family::NucleotideVector: return nucleotideVectorRowKernelsFloat(bestLikelihoodIsa());
    default: return singlePrecisionRowKernels();
    }
  }
}

// The family's rows for n states; a state count the family cannot hold (the selection never
// asks for one) falls back to the scalar form of the same precision.
template <typename Real>
const PruningRowKernels<Real> &rowKernelsFor(Family family, uint32_t n) {
  const PruningRowKernels<Real> &k = rowKernels<Real>(family);
  const bool fourStates = family == Family::Nucleotide || family == Family::NucleotideVector;
  if ((fourStates && n != 4) || n % k.width != 0) return rowKernels<Real>(Family::GeneralDouble);
  return k;
}

// Rows a tip's transition block needs: its n states, missing, and its combination codes.
uint32_t tipRowCapacity(const PatternData *data) { return data->stateCount + 1 + data->clv.tipCodeColumns; }

// The states of a combination code of the pattern set: a count, then the states.
const uint8_t *codeStateList(const PatternData *data, uint32_t code) {
  const PatternSet *set = data->patternSet;
  if (!set || !set->codeStates || !set->codeStateOffset || code >= set->codeCount) return nullptr;
  return set->codeStates + set->codeStateOffset[code];
}

// The kernels' scratch of one thread segment, in doubles, each part on whole cache lines: a
// row-pointer matrix for the transition functions (with room for a tip's code rows), the two
// neighbours' blocks as the row functions read them, and the edge records (P, P' and P'' of
// every category). The engine's work storage holds one per segment, allocated with the rest
// of it on the caller, so that a kernel on a member of the thread group allocates nothing (a
// failure there could not be reported).
struct ScratchLayout {
  size_t rowPointers, store, blockA, blockB, edge[3], total;
};

constexpr size_t kLineDoubles = 8;
size_t wholeLines(size_t doubles) { return (doubles + kLineDoubles - 1) / kLineDoubles * kLineDoubles; }

ScratchLayout scratchLayout(uint32_t rows, uint32_t states, uint32_t categories) {
  const size_t block = wholeLines(size_t(rows) * states), records = wholeLines(size_t(categories) * rows * states);
  ScratchLayout l{};
  l.rowPointers = 0;
  l.store = wholeLines(rows);  // a pointer takes a double's room
  l.blockA = l.store + block;
  l.blockB = l.blockA + block;
  for (uint32_t i = 0; i < 3; i++) l.edge[i] = l.blockB + block + i * records;
  l.total = l.edge[2] + records;
  return l;
}

// The scratch of the segment (the caller's own, segment 0, off the group) when the engine's
// holds `doubles`; otherwise (an engine put together without its work storage) a block kept by
// the thread.
double *segmentScratch(const PatternData *data, int segment, size_t doubles) {
  const EngineWork &w = data->work;
  const uint32_t slot = segment < 0 ? 0 : static_cast<uint32_t>(segment);
  if (w.kernelScratch && slot < w.threadCount && doubles <= w.kernelScratchStride)
    return w.kernelScratch + size_t(slot) * w.kernelScratchStride;
  thread_local std::vector<double> kept;
  if (kept.size() < doubles) kept.resize(doubles);
  return kept.data();
}

template <typename Real>
struct PairScratch {
  double **rows;
  Real *blockA, *blockB;
};

template <typename Real>
PairScratch<Real> pairScratch(const PatternData *data, int segment) {
  const uint32_t n = data->stateCount, r = tipRowCapacity(data);
  const ScratchLayout l = scratchLayout(r, n, 0);
  double *base = segmentScratch(data, segment, l.blockB + size_t(r) * n);
  double *store = base + l.store;
  std::fill(store, store + size_t(r) * n, 0.0);
  double **rows = reinterpret_cast<double **>(base + l.rowPointers);
  for (uint32_t i = 0; i < r; i++) rows[i] = store + size_t(i) * n;
  return {rows, reinterpret_cast<Real *>(base + l.blockA), reinterpret_cast<Real *>(base + l.blockB)};
}

// One neighbour's transition block for a global category, in the layout of the row functions:
// an internal neighbour's P as it is (or transposed), a tip's transposed matrix with its code
// rows (the transition code extends it). t is the branch's length times the category's rate
// and the model's rate scaler.
template <typename Real>
void makeNeighbourBlock(const PruningRowKernels<Real> &k, TreeNode *neighbour, bool tip, Model *model, double t,
                        const PatternData *data, const PairScratch<Real> &s, Real *block) {
  const uint32_t n = data->stateCount;
  const bool transposed = k.transposed && !tip;
  const uint32_t rows = tip ? tipRowCapacity(data) : n;
  // Four states from an eigen system: P made whole in the block's orientation (a tip's block is
  // P transposed, with its code rows) by the eigen sums' record of this processor, the same
  // numbers as transitionEigenFourStates gives, in single precision rounded straight into the
  // block. Every member of the thread group makes the blocks of its own rows: about half the
  // instructions of the plain sums through row pointers and the copy.
  double e[4];
  bool fromIdentity = false;
  const EigenSystem *es = n == 4 ? fourStateEigenExponentials(model, t, e, &fromIdentity) : nullptr;
  if (es) {
    static const EigenSumRowKernels &sums = eigenSumRowKernels(bestLikelihoodIsa());
    double *whole = s.rows[0];  // the scratch rows of four states follow each other
    float *narrow = nullptr;
    if constexpr (std::is_same_v<Real, float>) narrow = block;
    // The rows in double precision only where they are read: a tip's code rows are sums of them.
    sums.fourStateBlock(es->vectors, e, es->inverseRows, es->inverseStride, fromIdentity, tip || transposed,
                        tip || !narrow ? whole : nullptr, narrow);
    if constexpr (!std::is_same_v<Real, float>)
      for (uint32_t i = 0; i < 16; i++) block[i] = static_cast<Real>(whole[i]);
    if (!tip) return;
    // The missing code's row is all ones; the rows of a tip's combination codes (most tips
    // have none, and then no row past the missing code's is read) are sums of P's.
    for (uint32_t j = 0; j < 4; j++) block[16 + j] = static_cast<Real>(1.0);
    if (tipCodeCount(neighbour, data) == 0) return;
    extendMatrixForAmbiguities(neighbour, s.rows, data, nullptr, false, 1.0);
    for (uint32_t i = 5; i < rows; i++)
      for (uint32_t j = 0; j < 4; j++) block[i * 4 + j] = static_cast<Real>(s.rows[i][j]);
    return;
  }
  if (n == 4 && transitionEigenFourStates(model, s.rows, t, tip || transposed)) {
    if (tip) extendMatrixForAmbiguities(neighbour, s.rows, data, nullptr, false, 1.0);
    for (uint32_t i = 0; i < rows; i++)
      for (uint32_t j = 0; j < 4; j++) block[i * 4 + j] = static_cast<Real>(s.rows[i][j]);
    return;
  }
  computeBranchMatrix(tip ? neighbour : nullptr, data, model, false, n, s.rows, t);
  for (uint32_t i = 0; i < rows; i++)
    for (uint32_t j = 0; j < n; j++) block[transposed ? j * n + i : i * n + j] = static_cast<Real>(s.rows[i][j]);
}

// The neighbour's block: the one kept from before when its key matches, else made into a kept
// slot (or into `block`, the scratch of this neighbour, where it cannot be kept or where the
// slot holds `other`, the other neighbour's block of the same rows).
template <typename Real>
const Real *neighbourBlock(const PruningRowKernels<Real> &k, KeptTransitionBlocks<Real> &kept, TreeNode *neighbour,
                           bool tip, uint32_t category, const PatternData *data, double length,
                           const PairScratch<Real> &s, Real *block, const Real *other) {
  Model *model = categoryModel(category, data);
  const double t = length * categoryRate(category, data, model) * model->rateScaler;
  const uint64_t stamp = data->stateCount == 4 && t > 0.0 ? keptBlockStamp(model) : 0;
  if (!stamp || (tip && tipCodeCount(neighbour, data) != 0)) {
    makeNeighbourBlock(k, neighbour, tip, model, t, data, s, block);
    return block;
  }
  auto &slot = kept.slotFor(neighbour, category);
  const auto key = KeptTransitionBlocks<Real>::keyOf(stamp, t, keptBlockShape(tip, k.transposed && !tip));
  if (slot.key == key) {
    if (checkingKeptResults()) {
      makeNeighbourBlock(k, neighbour, tip, model, t, data, s, block);
      countKeptResultCheck(std::memcmp(block, slot.block, (tip ? 20 : 16) * sizeof(Real)) == 0);
    }
    return slot.block;
  }
  if (slot.block == other) {
    makeNeighbourBlock(k, neighbour, tip, model, t, data, s, block);
    return block;
  }
  makeNeighbourBlock(k, neighbour, tip, model, t, data, s, slot.block);
  slot.key = key;
  return slot.block;
}

// The end of the run of rows from `row` that share its category and follow each other
// without gaps (a category block of a subset, as the layout orders rows).
uint32_t categoryRunEnd(const PatternData *data, uint32_t row, uint32_t last) {
  return std::min(data->clv.rowRunEnd[row], last);
}

enum class PairKind { InternalInternal, TipInternal, TipTip, MultiplyInternal, MultiplyTip };

// Lines asked for ahead at the start of each of a segment's runs of rows, per vector read or
// written (2 KB): the whole of the runs (80 lines a vector on 1,300 patterns of four states in
// single precision) stalled the member on its outstanding misses, more than the runs gained.
constexpr size_t kRunStartLines = 32;

// A segment's runs of rows, asked for once a kernel call (both the requests ahead and the rows
// walk them): the usual few kept in place, any beyond asked for again.
class SegmentRuns {
public:
  SegmentRuns(int segment, const PatternData *data)
      : segment_(segment), data_(data), count_(segmentRowRuns(segment, data, kept_, kKept)) {}
  uint32_t count() const { return count_; }
  IndexRange operator[](uint32_t k) const { return k < kKept ? kept_[k] : segmentRowRun(segment_, data_, k); }

private:
  static constexpr uint32_t kKept = 16;
  int segment_;
  const PatternData *data_;
  IndexRange kept_[kKept];
  uint32_t count_;
};

// A vector's rows as a kernel call addresses them: its elements and the layout's row offsets,
// looked up once a call (the node's slot, the neighbour's vector) instead of at every run.
template <typename Real>
struct VectorRows {
  Real *elements = nullptr;
  const uint32_t *offsets = nullptr;
  explicit VectorRows(const ConditionalLikelihoodVector *v) {
    if (!v) return;
    elements = static_cast<Real *>(v->elements);
    offsets = v->owner->clv.rowOffset;
  }
  explicit operator bool() const { return elements != nullptr; }
  Real *at(uint32_t row) const { return elements + offsets[row]; }
};

// The first `lines` lines of a run: each line of the node's rows (to be written), then the same
// line of each neighbour's rows read, line by line.
template <uint32_t Reads>
void askForRunStart(const char *out, const char *const reads[2], size_t lines) {
  const size_t bytes = 64 * lines;
  for (size_t at = 0; at < bytes; at += 64) {
    __builtin_prefetch(out + at, 1, 3);
    if constexpr (Reads >= 1) __builtin_prefetch(reads[0] + at, 0, 3);
    if constexpr (Reads >= 2) __builtin_prefetch(reads[1] + at, 0, 3);
  }
}

// On the thread group a segment's runs are short (its own patterns of one category each) and
// each starts where the hardware prefetcher has nothing yet, so a member waited for the first
// lines of every run, which one thread's long runs hide. The first lines of every run that
// does not continue the one before in memory (the node's rows and the internal neighbours', up
// to kRunStartLines, never beyond the run, so no line of another segment) are asked for at once
// before the first run: their latencies overlap. Only a hint to the caches: the rows read and
// written are the same.
template <typename Real>
void prefetchRunStarts(const VectorRows<Real> &own, const VectorRows<const Real> &a, const VectorRows<const Real> &b,
                       const PatternData *data, const SegmentRuns &runs) {
  const size_t rowBytes = size_t(data->stateCount) * sizeof(Real);
  const char *streamEnd = nullptr;  // the end of the node's rows of the run before
  for (uint32_t run = 0; run < runs.count(); run++) {
    const IndexRange range = runs[run];
    if (range.first > range.last) continue;
    const auto row = static_cast<uint32_t>(range.first);
    const uint32_t end = categoryRunEnd(data, row, static_cast<uint32_t>(range.last));
    const size_t lines = std::min(kRunStartLines, ((end - row + 1) * rowBytes + 63) / 64);
    const char *out = reinterpret_cast<const char *>(own.at(row));
    // A run that starts on the line after the one before ends (a segment's category blocks laid
    // out one after the other, as every vector is) continues the stream that the hardware
    // prefetcher already follows: asking for its lines again only fills the queue of misses.
    const bool continues = streamEnd && out >= streamEnd && out - streamEnd < 64;
    streamEnd = reinterpret_cast<const char *>(own.at(end)) + rowBytes;
    if (continues) continue;
    // The neighbours' rows there are, A's first, so that the loop over the lines tests nothing.
    const char *reads[2] = {nullptr, nullptr};
    uint32_t readCount = 0;
    if (a) reads[readCount++] = reinterpret_cast<const char *>(a.at(row));
    if (b) reads[readCount++] = reinterpret_cast<const char *>(b.at(row));
    switch (readCount) {
    case 2: askForRunStart<2>(out, reads, lines); break;
    case 1: askForRunStart<1>(out, reads, lines); break;
    default: askForRunStart<0>(out, reads, lines); break;
    }
  }
}

template <typename Real>
bool runRows(Family family, PairKind kind, TreeNode *node, TreeNode *a, TreeNode *b, int direction,
             PatternData *data, int segment) {
  const kernel_rows::TinyValuesAsZero tinyValues(data->clv.scalers);
  const uint32_t n = data->stateCount;
  const PruningRowKernels<Real> &k = rowKernelsFor<Real>(family, n);
  const bool tipA = kind == PairKind::TipInternal || kind == PairKind::TipTip || kind == PairKind::MultiplyTip;
  const bool tipB = kind == PairKind::TipTip;
  const bool hasB = kind != PairKind::MultiplyInternal && kind != PairKind::MultiplyTip;
  const double lengthA = branchLengthBetween(a, node, direction, data);
  const double lengthB = hasB ? branchLengthBetween(b, node, direction, data) : 0.0;
  const uint8_t *codesA = tipA ? getTipStateRow(a) : nullptr;
  const uint8_t *codesB = tipB ? getTipStateRow(b) : nullptr;
  const PairScratch<Real> s = pairScratch<Real>(data, segment);
  KeptTransitionBlocks<Real> &kept = keptTransitionBlocks<Real>();
  const Real *blockA = s.blockA, *blockB = s.blockB;
  const SegmentRuns runs(segment, data);
  const VectorRows<Real> own(getClvSlot(node, direction));
  const VectorRows<const Real> rowsA(tipA ? nullptr : neighbourClv(a, node, direction));
  const VectorRows<const Real> rowsB(hasB && !tipB ? neighbourClv(b, node, direction) : nullptr);
  if (segment >= 0 && data->work.segmentCount > 1) prefetchRunStarts<Real>(own, rowsA, rowsB, data, runs);
  Real lowest = std::numeric_limits<Real>::max();
  uint32_t category = UINT32_MAX;
  for (uint32_t run = 0; run < runs.count(); run++) {
    const IndexRange range = runs[run];
    if (range.first > range.last) continue;
    const uint32_t last = static_cast<uint32_t>(range.last);
    for (uint32_t row = static_cast<uint32_t>(range.first); row <= last;) {
      const uint32_t end = categoryRunEnd(data, row, last);
      const size_t count = end - row + 1;
      if (data->patternCategoryIndex[row] != category) {
        category = data->patternCategoryIndex[row];
        blockA = neighbourBlock<Real>(k, kept, a, tipA, category, data, lengthA, s, s.blockA, nullptr);
        if (hasB) blockB = neighbourBlock<Real>(k, kept, b, tipB, category, data, lengthB, s, s.blockB, blockA);
      }
      Real *out = own.at(row);
      const uint32_t pattern = data->clv.rowPattern[row];
      Real low;
      switch (kind) {
      case PairKind::InternalInternal:
        low = k.pairInternalInternal(n, count, blockA, rowsA.at(row), blockB, rowsB.at(row), out);
        break;
      case PairKind::TipInternal:
        low = k.pairTipInternal(n, count, blockA, codesA + pattern, blockB, rowsB.at(row), out);
        break;
      case PairKind::TipTip:
        low = k.pairTipTip(n, count, blockA, codesA + pattern, blockB, codesB + pattern, out);
        break;
      case PairKind::MultiplyInternal:
        low = k.multiplyInternal(n, count, blockA, rowsA.at(row), out);
        break;
      default:
        low = k.multiplyTip(n, count, blockA, codesA + pattern, out);
        break;
      }
      if (low < lowest) lowest = low;
      row = end + 1;
    }
  }
  return lowest < static_cast<Real>(data->kernels.rescaleThreshold);
}

template <Family F, PairKind K>
bool pairKernel(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *data, int segment) {
  if (storesSinglePrecision(data->clv) && F != Family::GeneralDouble && F != Family::Nucleotide)
    return runRows<float>(F, K, node, a, b, direction, data, segment);
  return runRows<double>(F, K, node, a, b, direction, data, segment);
}

// ---- Edge kernels ----

// The edge records of a subset copied into contiguous blocks: per category, P, P' and P''
// (rows x n each), read transposed by the vector families' edge sums; in the segment's
// scratch.
template <typename Real>
struct EdgeBlocks {
  Real *t = nullptr, *t1 = nullptr, *t2 = nullptr;
  uint32_t categories = 0;
  size_t stride = 0;  // elements per category block
};

template <typename Real>
void copyEdgeRecords(const PatternData *data, int segment, BranchMatrixSet **sets, uint32_t categories,
                     uint32_t rows, uint32_t n, bool transposed, int mode, EdgeBlocks<Real> &e) {
  e.categories = categories;
  e.stride = static_cast<size_t>(rows) * n;
  const bool first = (mode & kSumFirst) != 0, second = first && (mode & kSumSecond) != 0;
  const ScratchLayout l = scratchLayout(rows, n, categories);
  double *base = segmentScratch(data, segment, l.total);
  e.t = reinterpret_cast<Real *>(base + l.edge[0]);
  e.t1 = first ? reinterpret_cast<Real *>(base + l.edge[1]) : nullptr;
  e.t2 = second ? reinterpret_cast<Real *>(base + l.edge[2]) : nullptr;
  auto copy = [&](double **from, Real *to) {
    for (uint32_t i = 0; i < rows; i++)
      for (uint32_t j = 0; j < n; j++) to[transposed ? j * n + i : i * n + j] = static_cast<Real>(from[i][j]);
  };
  for (uint32_t c = 0; c < categories; c++) {
    copy(sets[c]->p, e.t + c * e.stride);
    if (first) copy(sets[c]->d1, e.t1 + c * e.stride);
    if (second) copy(sets[c]->d2, e.t2 + c * e.stride);
  }
}

bool anyInvariableSites(const PatternData *data) {
  for (uint32_t s = 0; s < data->subsetCount; s++) {
    const Model *m = getPatternSubsetModel(data, s);
    if (m && getInvariantSiteProbabilities(m, data)) return true;
  }
  return false;
}

// Shared walk of both edge kernels: rootEdge reads the partner's codes against one vector,
// otherwise the bilinear form of the down and up vectors.
template <typename Real>
void edgeWalk(Family family, bool rootEdge, LikelihoodSums *sums, TreeNode *node, PatternData *data,
              int segment, int mode) {
  const kernel_rows::TinyValuesAsZero tinyValues(data->clv.scalers);
  *sums = LikelihoodSums{0.0, 0.0, 0.0};
  const uint32_t n = data->stateCount;
  const PruningRowKernels<Real> &k = rowKernelsFor<Real>(family, n);
  const ClvStorage &s = data->clv;
  const kernel_rows::EdgeVectors e = kernel_rows::edgeVectorsAt(node, rootEdge);
  const bool readScalers = data->clv.scalers && ((mode & kSumLnL) || anyInvariableSites(data) ||
                                               (family == Family::GeneralDouble && data->conditioned));
  const bool wantFirst = (mode & kSumFirst) != 0, wantSecond = wantFirst && (mode & kSumSecond) != 0;
  BranchMatrixSet **sets = data->work.transitionWork + static_cast<size_t>(segment < 0 ? 0 : segment) * data->work.matrixCount;
  const uint32_t recordRows = rootEdge ? tipRowCapacity(data) : n;
  // The edge sums read the bilinear records transposed in the vector families; a root-edge
  // record is read by rows in every family.
  const bool transposed = k.transposed && !rootEdge;
  EdgeBlocks<Real> blocks;
  const double *invariant = nullptr;
  auto onSubset = [&](uint32_t subset) {
    invariant = getInvariantSiteProbabilities(getPatternSubsetModel(data, subset), data);
    const uint32_t categories = computeBranchDerivatives(data, node, e.partner, subset, n, sets);
    copyEdgeRecords(data, segment, sets, categories, recordRows, n, transposed, mode, blocks);
  };
  // Summed by blocks of patterns; on the thread group each block's sums go to the step's blocks.
  BlockedSums blocked(segment >= 0 ? stepBlockSumsFor(data) : nullptr, 0, patternRangeOfSegment(segment, data));
  walkWeightedPatterns(data, patternRangeOfSegment(segment, data), onSubset, [&](uint32_t p, double w) {
    const uint64_t offset = s.clvPatternOffset[p];
    const uint32_t stride = s.patternCategoryStride[p];
    double l[3];
    const Real *t1 = wantFirst ? blocks.t1 : nullptr, *t2 = wantSecond ? blocks.t2 : nullptr;
    if (rootEdge)
      k.rootEdgeSums(n, blocks.categories, blocks.stride, blocks.t, t1, t2,
                     e.partnerCodes ? e.partnerCodes[p] : n, vectorAt<Real>(e.vector, offset), stride,
                     mode | kSumLnL, l);
    else
      k.edgeSums(n, blocks.categories, blocks.stride, blocks.t, t1, t2, vectorAt<Real>(e.down, offset),
                 vectorAt<Real>(e.up, offset), stride, mode | kSumLnL, l);
    const double g = readScalers ? kernel_rows::edgeScaler<Real>(e, p) : 0.0;
    if (accumulatePatternTerms(data->kernels, (mode & kSumLnL) != 0, wantFirst, wantSecond,
                               invariant ? invariant[p] : 0.0, l[0], l[1], l[2], g, w, blocked.at(p)) == 0)
      return false;
    blocked.fail();
    return true;
  });
  *sums = blocked.finish();
}

template <Family F, bool RootEdge>
void edgeKernel(LikelihoodSums *sums, TreeNode *node, PatternData *data, int segment, int mode) {
  if (storesSinglePrecision(data->clv) && F != Family::GeneralDouble && F != Family::Nucleotide)
    edgeWalk<float>(F, RootEdge, sums, node, data, segment, mode);
  else
    edgeWalk<double>(F, RootEdge, sums, node, data, segment, mode);
}

// One more neighbour multiplied into a node of more than two neighbours on one side, in the
// rows of the family the pair kernels use (a node of many children multiplies most of them in).
template <Family F>
bool multiplyKernel(TreeNode *node, TreeNode *neighbour, int direction, PatternData *data, int segment) {
  if (kernel_rows::multiplyNeighbourIsTip(node, neighbour, direction))
    return pairKernel<F, PairKind::MultiplyTip>(node, neighbour, nullptr, direction, data, segment);
  return pairKernel<F, PairKind::MultiplyInternal>(node, neighbour, nullptr, direction, data, segment);
}

template <Family F>
void installFamily(KernelTable *table) {
  table->multiplyChildIntoClv = multiplyKernel<F>;
  table->pairKernelInternalInternal = pairKernel<F, PairKind::InternalInternal>;
  table->pairKernelTipInternal = pairKernel<F, PairKind::TipInternal>;
  table->pairKernelTipTip = pairKernel<F, PairKind::TipTip>;
  table->edgeKernel = edgeKernel<F, false>;
  table->rootEdgeKernel = edgeKernel<F, true>;
}

// The likelihood of a tip whose parent is the root holder, itself a tip: a tree of two
// taxa. The partner's code picks the columns of the tip's edge record.
void twoTipLikelihood(LikelihoodSums *sums, TreeNode *tip, PatternData *data, int segment, int mode) {
  *sums = LikelihoodSums{0.0, 0.0, 0.0};
  const uint32_t n = data->stateCount;
  const uint8_t *codesU = getTipStateRow(tip), *codesV = getTipStateRow(tip->parent);
  const uint8_t *listV = getTipCodeList(tip->parent);
  BranchMatrixSet **sets = data->work.transitionWork;
  const bool wantFirst = (mode & kSumFirst) != 0;
  const double *invariant = nullptr;
  uint32_t categories = 0;
  auto onSubset = [&](uint32_t subset) {
    invariant = getInvariantSiteProbabilities(getPatternSubsetModel(data, subset), data);
    categories = computeBranchDerivatives(data, tip, tip, subset, n, sets);
  };
  walkWeightedPatterns(data, patternRangeOfSegment(segment, data), onSubset, [&](uint32_t p, double w) {
    const uint32_t u = codesU[p], v = codesV[p];
    const uint8_t *states = v > n && listV ? codeStateList(data, listV[v - n - 1]) : nullptr;
    double L = 0, L1 = 0;
    for (uint32_t c = 0; c < categories; c++) {
      const double *row = sets[c]->p[u], *row1 = sets[c]->d1[u];
      if (v < n) {
        L += row[v];
        L1 += row1[v];
      } else if (states) {
        for (uint32_t i = 1; i <= states[0]; i++) {
          L += row[states[i]];
          L1 += row1[states[i]];
        }
      } else {
        for (uint32_t j = 0; j < n; j++) {
          L += row[j];
          L1 += row1[j];
        }
      }
    }
    return accumulatePatternLikelihood(data, p, (mode & kSumLnL) != 0, wantFirst, false, invariant, L, L1, 0.0, 0.0,
                                       w, sums) != 0;
  });
}

// Which kernel evaluates the node's branch, and whether the branch touches the root holder.
enum class EdgeChoice { Edge, RootEdge, TwoTip };

EdgeChoice edgeChoiceOf(const TreeNode *node) {
  const bool tip = isClvTip(node), parentIsHolder = node->parent && isRootHolderNode(node->parent);
  if (tip && parentIsHolder) return EdgeChoice::TwoTip;
  return tip || parentIsHolder ? EdgeChoice::RootEdge : EdgeChoice::Edge;
}

void sumsAtNode(LikelihoodSums *sums, TreeNode *node, PatternData *data, int segment, int mode) {
  switch (edgeChoiceOf(node)) {
  case EdgeChoice::Edge: data->kernels.edgeKernel(sums, node, data, segment, mode); break;
  case EdgeChoice::RootEdge: data->kernels.rootEdgeKernel(sums, node, data, segment, mode); break;
  default: twoTipLikelihood(sums, node, data, segment, mode); break;
  }
}

void runConditioningHook(TreeNode *node, PatternData *data, bool derivatives, bool second) {
  // A tree of two tips has neither a down nor an up vector for the hook to read.
  if (!data->kernels.conditioningHook || edgeChoiceOf(node) == EdgeChoice::TwoTip) return;
  data->kernels.conditioningHook(node, data, edgeChoiceOf(node) == EdgeChoice::RootEdge, data->clv.scalers,
                                 derivatives, second);
}

void derivativeThreadStep(uint32_t member, void *memberData, bool rootEdge) {
  auto *slot = static_cast<LikelihoodThreadSlot *>(memberData);
  auto *data = static_cast<PatternData *>(slot->data);
  auto *node = static_cast<TreeNode *>(slot->buffer);
  LikelihoodSums sums{0.0, 0.0, 0.0};
  const int segment = static_cast<int>(member);
  if (rootEdge)
    data->kernels.rootEdgeKernel(&sums, node, data, segment, slot->value);
  else
    data->kernels.edgeKernel(&sums, node, data, segment, slot->value);
  slot->negLnL = sums.negLnL;
  slot->firstDerivative = sums.first;
  slot->secondDerivative = sums.second;
}

} // namespace

uint64_t pruningScratchDoubles(uint32_t rows, uint32_t states, uint32_t categories) {
  return scratchLayout(rows, states, categories).total;
}

void installGeneralDoubleKernels(KernelTable *table) { installFamily<Family::GeneralDouble>(table); }
void installNucleotideKernels(KernelTable *table) { installFamily<Family::Nucleotide>(table); }
void installSinglePrecisionKernels(KernelTable *table) { installFamily<Family::SinglePrecision>(table); }
void installGeneralVectorKernels(KernelTable *table) { installFamily<Family::Vector>(table); }
void installNucleotideVectorKernels(KernelTable *table) { installFamily<Family::NucleotideVector>(table); }

bool multiplyChildIntoClv(TreeNode *node, TreeNode *neighbour, int direction, PatternData *data, int segment) {
  const PairKind kind =
      kernel_rows::multiplyNeighbourIsTip(node, neighbour, direction) ? PairKind::MultiplyTip : PairKind::MultiplyInternal;
  if (storesSinglePrecision(data->clv))
    return runRows<float>(Family::SinglePrecision, kind, node, neighbour, nullptr, direction, data, segment);
  return runRows<double>(Family::GeneralDouble, kind, node, neighbour, nullptr, direction, data, segment);
}

double likelihoodAtNode(TreeNode *node, PatternData *data) {
  runConditioningHook(node, data, false, false);
  ThreadGroup *group = data->kernels.switches.threads;
  const EdgeChoice choice = edgeChoiceOf(node);
  if (group && data->kernels.switches.multithreaded && !data->variableStateSpaces && data->work.segmentCount > 1 &&
      getThreadGroupSize(group) == data->work.segmentCount && choice != EdgeChoice::TwoTip &&
      !data->work.singlePattern && sizeStepBlockSums(data)) {
    // Each member sums its own patterns; a member's failure sentinel (negative) is the result.
    // (One pattern alone, as the site rates ask for, stays on the caller.)
    runLikelihoodThreadStep(choice == EdgeChoice::Edge ? edgeKernelThreadStep : rootEdgeKernelThreadStep, group,
                            data, node, kSumLnL);
    return addBlockSums(stepBlockSums(data), sumBlockCount(data->patternCount)).negLnL;
  }
  LikelihoodSums sums{0.0, 0.0, 0.0};
  sumsAtNode(&sums, node, data, -1, kSumLnL);
  return sums.negLnL;
}

void branchDerivativesSequential(LikelihoodSums *sums, TreeNode *node, PatternData *data, bool wantSecond) {
  runConditioningHook(node, data, true, wantSecond);
  sumsAtNode(sums, node, data, -1, kSumFirst | (wantSecond ? kSumSecond : 0));
}

void branchDerivativesThreaded(LikelihoodSums *sums, TreeNode *node, PatternData *data, bool wantSecond) {
  ThreadGroup *group = data->kernels.switches.threads;
  const EdgeChoice choice = edgeChoiceOf(node);
  if (!group || data->work.segmentCount <= 1 || choice == EdgeChoice::TwoTip || !sizeStepBlockSums(data)) {
    branchDerivativesSequential(sums, node, data, wantSecond);
    return;
  }
  runConditioningHook(node, data, true, wantSecond);
  runLikelihoodThreadStep(choice == EdgeChoice::Edge ? edgeKernelThreadStep : rootEdgeKernelThreadStep, group,
                          data, node, branchSumMode(wantSecond));
  collectThreadedBranchSums(sums, data);
}

int branchSumMode(bool wantSecond) { return kSumFirst | (wantSecond ? kSumSecond : 0); }

BranchSumStep threadedBranchSumStep(const TreeNode *node, const PatternData *data) {
  ThreadGroup *group = data->kernels.switches.threads;
  const EdgeChoice choice = edgeChoiceOf(node);
  if (data->kernels.branchDerivatives != branchDerivativesThreaded || !group || data->work.segmentCount <= 1 ||
      getThreadGroupSize(group) != data->work.segmentCount || choice == EdgeChoice::TwoTip ||
      data->kernels.conditioningHook)
    return nullptr;
  return choice == EdgeChoice::Edge ? edgeKernelThreadStep : rootEdgeKernelThreadStep;
}

void collectThreadedBranchSums(LikelihoodSums *sums, const PatternData *data) {
  const LikelihoodSums total = addBlockSums(stepBlockSums(data), sumBlockCount(data->patternCount));
  *sums = LikelihoodSums{0.0, total.first, total.second};
}

void edgeKernelThreadStep(uint32_t member, void *, void *memberData) {
  derivativeThreadStep(member, memberData, false);
}

void rootEdgeKernelThreadStep(uint32_t member, void *, void *memberData) {
  derivativeThreadStep(member, memberData, true);
}

namespace {

template <typename Real>
double rootedLikelihood(TreeNode *root, PatternData *data) {
  const ConditionalLikelihoodVector *down = getDownVector(root);
  const ClvStorage &s = data->clv;
  const uint32_t n = data->stateCount;
  const bool scalers = data->clv.scalers;
  double negLnL = 0.0;
  uint32_t lastSubset = UINT32_MAX, categories = 0;
  const Model *model = nullptr;
  const double *invariant = nullptr;
  std::vector<Real> freqs(n), probs;
  // Every pattern, or in single-pattern mode (per-site rates) only that one: the others' rows
  // were not computed.
  const IndexRange range = patternRangeOfSegment(-1, data);
  for (int64_t q = range.first; q <= range.last; q++) {
    const uint32_t p = static_cast<uint32_t>(q);
    const double w = data->patternWeights[p];
    if (w == 0.0) continue;
    const uint32_t subset = data->patternSubset ? data->patternSubset[p] : 0;
    if (subset != lastSubset) {
      lastSubset = subset;
      model = getPatternSubsetModel(data, subset);
      invariant = getInvariantSiteProbabilities(model, data);
      categories = getSubsetRateCategoryCount(data, subset);
      for (uint32_t j = 0; j < n; j++)
        freqs[j] = static_cast<Real>(model->stateFreqs ? model->stateFreqs[j] : 1.0 / n);
      // Site-specific rates: one category whose sites are fixed to it. A single variable
      // category otherwise weighs 1 - pinvar, as the rate distribution has it.
      const RateDistribution *rd = model->rateDist;
      const bool fixed = !rd || !rd->probs || (rd->flags & kRateSiteSpecific) || rd->categoryCount < categories;
      probs.assign(categories, Real(1));
      if (!fixed)
        for (uint32_t c = 0; c < categories; c++) probs[c] = static_cast<Real>(rd->probs[c]);
    }
    double L = 0.0;
    for (uint32_t c = 0; c < categories; c++) {
      const Real *d = vectorAt<Real>(down, s.clvPatternOffset[p] + static_cast<uint64_t>(c) * s.patternCategoryStride[p]);
      Real sum = 0;
      for (uint32_t j = 0; j < n; j++) sum += freqs[j] * d[j];
      L += static_cast<double>(probs[c] * sum);
    }
    const double g = scalers ? scalerOf<Real>(down, p) : 0.0;
    // The invariant-site term in the scaled domain; when it had to go through logarithms,
    // the logarithm stays finite even where the sum does not.
    double logScaled = NAN;
    L = addInvariantSiteTerm(L, invariant ? invariant[p] : 0.0, g, &logScaled);
    if (std::isfinite(logScaled)) {
      negLnL -= (logScaled + g) * w;
      continue;
    }
    if (!(L >= 1e-300)) return 9e36;
    negLnL -= (std::log(L) + g) * w;
  }
  return negLnL;
}

} // namespace

double rootedTreeLikelihood(TreeNode *root, PatternData *data) {
  return storesSinglePrecision(data->clv) ? rootedLikelihood<float>(root, data) : rootedLikelihood<double>(root, data);
}
