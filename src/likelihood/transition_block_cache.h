// The four-state transition blocks the pruning kernels made last, kept by each thread so that a
// block met again (a neighbour's branch at the same length and category while the model stays
// as it was: half the blocks of a search with fixed parameters) is read instead of made again.
// Such a block, P(t) from the model's eigen system through the usual exponential, is a function
// of the system's contents, of t (the branch length times the category's rate and the rate
// scaler) and of its shape alone (a tip's, or transposed): its key holds the system's stamp
// (new at every decomposition), t's bits and the shape, so a kept block is the block that
// would be made, to the bit. The neighbour and the category only choose the slot.
#pragma once

#include <cstdint>
#include <cstring>

#include "trees/tree.h"

struct Model;

// The eigen system's stamp of a model whose four-state blocks may be kept (P from its eigen
// system through the usual exponential); 0 for any other model.
uint64_t keptBlockStamp(const Model *model);

// A block's shape: the rows a tip's block adds (its missing code's row of ones) and whether
// it is read transposed.
inline uint32_t keptBlockShape(bool tip, bool transposed) { return (tip ? 2u : 0u) | (transposed ? 1u : 0u); }

template <typename Real>
class KeptTransitionBlocks {
public:
  // P's 16 values and a tip's row of ones.
  static constexpr uint32_t kReals = 20;
  struct Key {
    uint64_t stamp;  // 0: an empty slot (stamps start at 1)
    uint64_t t;      // the bits of t
    uint32_t shape;
    bool operator==(const Key &) const = default;
  };
  // The block on whole lines, as the kernels' scratch blocks are.
  struct alignas(64) Slot {
    Real block[kReals];
    Key key;
  };

  // The slot of a neighbour's block in a category: the nodes of a tree lie side by side, so
  // the slots of one tree's nodes (up to 256 of them, four categories each) do not meet.
  Slot &slotFor(const TreeNode *neighbour, uint32_t category) {
    const auto node = reinterpret_cast<uintptr_t>(neighbour) / sizeof(TreeNode);
    return slots_[(node * 4 + category) & (kSlots - 1)];
  }
  static Key keyOf(uint64_t stamp, double t, uint32_t shape) {
    Key key{};
    key.stamp = stamp;
    std::memcpy(&key.t, &t, sizeof t);
    key.shape = shape;
    return key;
  }

private:
  static constexpr uint32_t kSlots = 1024;
  Slot slots_[kSlots];
};

// The calling thread's kept blocks of one element type (zeroed at the thread's start: every
// slot empty).
template <typename Real>
KeptTransitionBlocks<Real> &keptTransitionBlocks() {
  thread_local KeptTransitionBlocks<Real> blocks;
  return blocks;
}
