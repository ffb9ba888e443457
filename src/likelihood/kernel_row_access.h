// Typed access to conditional-likelihood rows and scalers for the kernels, which are written
// once for 64-bit and 32-bit elements; and the vectors an edge kernel reads at a branch.
#pragma once

#include <cstdint>

#include "likelihood/conditional_likelihoods.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kernel_rows {

// Results below the smallest normal number are flushed to zero, and such inputs read as
// zero, while a kernel runs; the caller's floating-point mode is put back after. Values that
// small in a vector whose patterns are rescaled to a largest entry of about one add nothing
// to the likelihood, but each operation on them costs a hundred cycles or so: in single
// precision they are frequent (products of small probabilities), and they made one
// thread's kernels some 15 % slower, unevenly over the patterns.
class TinyValuesAsZero {
 public:
#if defined(__x86_64__) || defined(__i386__)
  TinyValuesAsZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~TinyValuesAsZero() { _mm_setcsr(saved_); }

 private:
  static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
  unsigned saved_;
#else
  TinyValuesAsZero() = default;
#endif
  TinyValuesAsZero(const TinyValuesAsZero &) = delete;
  TinyValuesAsZero &operator=(const TinyValuesAsZero &) = delete;
};

template <typename Real>
inline Real *ownRow(const TreeNode *node, int direction, uint32_t row) {
  if constexpr (sizeof(Real) == sizeof(double)) return ownClvRow(node, direction, row);
  else return ownClvRowSingle(node, direction, row);
}

template <typename Real>
inline const Real *neighbourRow(const TreeNode *neighbour, const TreeNode *node, int direction, uint32_t row) {
  if constexpr (sizeof(Real) == sizeof(double)) return neighbourClvRow(neighbour, node, direction, row);
  else return neighbourClvRowSingle(neighbour, node, direction, row);
}

template <typename Real>
inline const Real *vectorAt(const ConditionalLikelihoodVector *vector, uint64_t offset) {
  return static_cast<const Real *>(vector->elements) + offset;
}

// The pattern's log scaler (rescaling on).
template <typename Real>
inline double scalerOf(const ConditionalLikelihoodVector *vector, uint32_t pattern) {
  if constexpr (sizeof(Real) == sizeof(double)) return clvScalers(vector)[pattern];
  else return static_cast<double>(clvScalersSingle(vector)[pattern]);
}

// What an edge kernel reads at the node's branch: next to the root holder or a tip, the
// partner's codes against one vector; otherwise the node's down and up vectors.
struct EdgeVectors {
  TreeNode *partner = nullptr;
  const uint8_t *partnerCodes = nullptr;
  const ConditionalLikelihoodVector *vector = nullptr;
  const ConditionalLikelihoodVector *down = nullptr;
  const ConditionalLikelihoodVector *up = nullptr;
};

inline EdgeVectors edgeVectorsAt(TreeNode *node, bool rootEdge) {
  EdgeVectors e;
  if (rootEdge) {
    RootPartner rp = rootPartnerAndVector(node);
    e.partner = rp.partner;
    e.partnerCodes = rp.partner ? getTipStateRow(rp.partner) : nullptr;
    e.vector = rp.vector;
  } else {
    e.down = getDownVector(node);
    e.up = getUpVector(node);
  }
  return e;
}

// The log scaler of a pattern over the vectors read.
template <typename Real>
inline double edgeScaler(const EdgeVectors &e, uint32_t pattern) {
  return e.vector ? scalerOf<Real>(e.vector, pattern) : scalerOf<Real>(e.down, pattern) + scalerOf<Real>(e.up, pattern);
}

// A neighbour counts as a tip for the multiply kernels when it is a tip, except that the
// parent side is a tip only when the parent is the root holder (else it is an up vector).
inline bool multiplyNeighbourIsTip(const TreeNode *node, const TreeNode *neighbour, int direction) {
  const bool parentSide = (direction == kClvDown && neighbour == node->parent) ||
                          (direction == kClvUp && node->parent && neighbour == node->parent->parent);
  return parentSide ? neighbour->parent == nullptr : isClvTip(neighbour);
}

} // namespace kernel_rows
