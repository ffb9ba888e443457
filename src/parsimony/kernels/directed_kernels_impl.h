// The irreversible and Dollo kernels written once over the stride vector of the Fitch
// kernels; each instruction-set file includes this after fitch_kernels_impl.h, inside its
// anonymous namespace. Planes are combined with the vector traits T; the Dollo counters,
// 16 bits per column, with the lanes K of the Sankoff kernels (their 16-bit part, and
// expandS: lane i all ones where bit i is set).

template <class T, class K> struct DirectedImpl {
  using V = typename T::V;
  using F = FitchImpl<T>;
  using S = typename K::S;

  // Two units share a 64-byte stride, plane 0 of both before plane 1 of both: unit 3, plane 1
  // starts at byte 64 + 32 + 16 = 112.
  static inline size_t planeOffset(uint32_t unit, int plane) {
    return size_t(unit / 2) * 64 + size_t(plane) * 32 + size_t(unit % 2) * 16;
  }
  // Half 0 holds columns 0 to 63 of the unit and half 1 columns 64 to 127.
  static inline uint64_t word(const uint8_t *v, uint32_t unit, int plane, int half) {
    uint64_t w;
    std::memcpy(&w, v + planeOffset(unit, plane) + size_t(half) * 8, 8);
    return w;
  }
  // Adds one, unweighted, for every column set in a stride's mask. A stride covers 256 columns in
  // four words, so bit 5 of word 2 in stride 1 is column 256 + 128 + 5 = 389.
  static inline void addColumns(uint32_t *columnSteps, uint32_t stride, V mask) {
    alignas(32) uint64_t w[4];
    T::store(reinterpret_cast<uint8_t *>(w), mask);
    for (int i = 0; i < 4; i++)
      for (uint64_t m = w[i]; m; m &= m - 1) columnSteps[stride * 256 + i * 64 + __builtin_ctzll(m)]++;
  }

  // Needs at least one child, since kids[0] is read unconditionally. The children are loaded again
  // for the steps after the node's planes are stored, so d must not overlap any of them.
  static void irreversibleNode(const DirectedLayout &L, const uint8_t *const *kids, uint32_t count, uint8_t *d,
                               FitchLength &len, uint32_t *columnSteps) {
    // Units must be a multiple of the stride, as the division would drop a leftover unit.
    const uint32_t strides = L.units / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      V d1 = T::load(kids[0] + o + 32), any0 = T::load(kids[0] + o);
      for (uint32_t c = 1; c < count; c++) {
        d1 = T::andV(d1, T::load(kids[c] + o + 32));
        any0 = T::orV(any0, T::load(kids[c] + o));
      }
      // The node is certainly 1 only if every child may be 1 and some child has plane 0 set.
      // Children {1} and {0,1} give {1}; children {1} and {0} give {0} and one step for the first
      // child.
      T::store(d + o, T::andV(d1, any0));
      T::store(d + o + 32, d1);
      // A child certainly 1 where the node cannot be 1 gained the column on its branch.
      for (uint32_t c = 0; c < count; c++) {
        V steps = T::andNot(d1, T::andV(T::load(kids[c] + o), T::load(kids[c] + o + 32)));
        if (T::isZero(steps)) continue;
        F::countStride(L.weights, k * kFitchStrideUnits, steps, len);
        if (columnSteps) addColumns(columnSteps, k, steps);
      }
    }
  }

  static void irreversibleRoot(const DirectedLayout &L, const uint8_t *r, const uint8_t *anc, FitchLength &len,
                               uint32_t *columnSteps) {
    const uint32_t strides = L.units / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      // Plane 0 alone marks a root that is certainly 1, because irreversibleNode sets it only
      // where plane 1 is set too. A column the ancestor leaves open costs nothing.
      V steps = T::andNot(T::load(anc + o + 32), T::load(r + o));
      if (T::isZero(steps)) continue;
      F::countStride(L.weights, k * kFitchStrideUnits, steps, len);
      if (columnSteps) addColumns(columnSteps, k, steps);
    }
  }

  // Works in two passes: the first writes the node's sets for all strides, the second reads plane
  // 0 back from d to fill the counters, so the order matters. Children {1} and {0} leave plane 0
  // set and plane 1 clear, a column still to be decided; a second child holding a 1 settles it as
  // {1}, since 1 may arise only once.
  static void dolloNode(const DirectedLayout &Lay, const uint8_t *const *kids, const int16_t *const *counters,
                        uint32_t count, uint8_t *d, int16_t *dc) {
    const uint32_t strides = Lay.units / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      // O: certainly 1 in some child; T: in two or more; P: may be 1 in every child.
      V any0 = T::load(kids[0] + o), twice = T::set1(0), all1 = T::load(kids[0] + o + 32);
      for (uint32_t c = 1; c < count; c++) {
        V h0 = T::load(kids[c] + o);
        twice = T::orV(twice, T::andV(any0, h0));
        any0 = T::orV(any0, h0);
        all1 = T::andV(all1, T::load(kids[c] + o + 32));
      }
      T::store(d + o, any0);
      T::store(d + o + 32, T::orV(all1, twice));
    }
    for (uint32_t u = 0; u < Lay.units; u++) {
      int16_t *c0 = dc + size_t(u) * 256, *c1 = c0 + 128;
      uint64_t O[2], Tw[2], P[2];
      for (int h = 0; h < 2; h++) {
        O[h] = word(d, u, 0, h);
        // The same combination as in the first pass, now in 64-bit words, because twice and all1
        // are needed separately and plane 1 of d holds only their union.
        uint64_t all1 = ~0ull, seen = 0, twice = 0;
        for (uint32_t c = 0; c < count; c++) {
          uint64_t h0 = word(kids[c], u, 0, h);
          twice |= seen & h0;
          seen |= h0;
          all1 &= word(kids[c], u, 1, h);
        }
        Tw[h] = twice;
        P[h] = all1;
      }
      // Per child: if the node is 1, a child in {0} lost the column; if it is 0, a child in
      // {1} gained it (unless the node is decided by two children certainly 1, where both
      // counters are the node-1 one).
      uint64_t loss[2], gain[2];
      constexpr uint32_t W = K::kShort;
      // The test avoids a shift by 64, which is undefined.
      constexpr uint64_t laneBits = W >= 64 ? ~0ull : (1ull << W) - 1;
      const S one = K::setS(1);
      for (uint32_t g = 0; g < 128; g += W) {
        // A group of W lanes has to lie within one word, so W must divide 64. With W = 8, g = 72
        // takes bits 8 to 15 of word 1.
        const int h = static_cast<int>(g / 64), shift = static_cast<int>(g % 64);
        const S twiceMask = K::expandS(static_cast<uint32_t>(Tw[h] >> shift & laneBits));
        S s0 = K::setS(0), s1 = K::setS(0);
        for (uint32_t c = 0; c < count; c++) {
          const int16_t *h0c = counters[c] + size_t(u) * 256, *h1c = h0c + 128;
          const uint64_t k0 = word(kids[c], u, 0, h), k1 = word(kids[c], u, 1, h);
          // A child in {0} costs a loss only where some other child has plane 0 set; elsewhere no
          // 1 is known among the children that could have been lost.
          loss[h] = O[h] & ~k0 & ~k1;
          // No gain is charged where every child may be 1 either: with one child in {1}, the node
          // is then {1} itself.
          gain[h] = k0 & k1 & ~Tw[h] & ~P[h];
          const S lossMask = K::expandS(static_cast<uint32_t>(loss[h] >> shift & laneBits));
          const S gainMask = K::expandS(static_cast<uint32_t>(gain[h] >> shift & laneBits));
          // Subtracting the -1 lanes adds one for each loss. s1 has to be updated before s0, which
          // copies it in the columns decided by two children.
          s1 = K::subsS(K::addsS(s1, K::loadS(h1c + g)), lossMask);  // a mask lane is -1
          const S other = K::addsS(K::addsS(s0, K::loadS(h0c + g)), K::andS(gainMask, one));
          // For tips {1} and {0} the first child adds a gain to s0 and the second a loss to s1, so
          // both counters end at 1. For tips {1}, {1} and {0} the column is decided, and both
          // counters hold the single loss.
          s0 = K::orS(K::andS(twiceMask, s1), K::andNotS(twiceMask, other));
        }
        K::storeS(c0 + g, s0);
        K::storeS(c1 + g, s1);
      }
    }
  }

  // The states of both ends follow from the sets by bit logic; the counters are only added up,
  // never compared. The result is added to len, and on an early return of 1 both len and
  // columnSteps hold just the units done so far.
  static int dolloConnect(const DirectedLayout &L, const uint8_t *a, const int16_t *ac, const uint8_t *b,
                          const int16_t *bc, FitchLength &len, const FitchBound &bound, uint32_t *columnSteps) {
    for (uint32_t u = 0; u < L.units; u++) {
      const int16_t *a0c = ac + size_t(u) * 256, *a1c = a0c + 128, *b0c = bc + size_t(u) * 256, *b1c = b0c + 128;
      int64_t scaled = 0;
      double real = 0;
      bool any = false;
      for (int h = 0; h < 2; h++) {
        const uint64_t A0 = word(a, u, 0, h), A1 = word(a, u, 1, h), B0 = word(b, u, 0, h), B1 = word(b, u, 1, h);
        // J is the state at the join: 1 where both ends have plane 0 set, or where both may be 1
        // and at least one has plane 0 set.
        const uint64_t J = (A1 & B1 & (A0 | B0)) | (A0 & B0);
        // An end whose planes differ is undecided and takes the state of the join; an end whose
        // planes agree keeps its own.
        const uint64_t sA = (J & (A0 ^ A1)) | (A0 & A1), sB = (J & (B0 ^ B1)) | (B0 & B1);
        for (int bit = 0; bit < 64; bit++) {
          const int i = h * 64 + bit;
          const bool xa = sA >> bit & 1, xb = sB >> bit & 1, j = J >> bit & 1;
          // At most one end can differ from the join. A root from tips {1}, {1} and {0} against an
          // ancestor {0} gives J = 0 and costs 1 (the loss in its node-1 counter) + 0 + 1 (the
          // gain on the branch) = 2.
          const int32_t cost = (xa ? a1c[i] : a0c[i]) + (xb ? b1c[i] : b0c[i]) + (xa != j) + (xb != j);
          if (cost == 0) continue;
          any = true;
          const size_t column = size_t(u) * 128 + size_t(i);
          // columnSteps receives the plain number of changes; weights enter only the totals below.
          if (columnSteps) columnSteps[column] += static_cast<uint32_t>(cost);
          if (L.realWeights)
            real += cost * L.columnRealWeights[column];
          else
            scaled += cost * (L.columnWeights ? L.columnWeights[column] : L.weights.scale);
        }
      }
      if (!any) continue;
      len.scaled += scaled;
      len.real += real;
      // Tested once per unit with any cost, after the whole unit has been added.
      if (F::exceeded(len, bound)) return 1;
    }
    return 0;
  }

  static void pairSteps(const DirectedLayout &L, const uint8_t *a, const uint8_t *b, FitchLength &len) {
    const uint32_t strides = L.units / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      // {1} against {0} is a step, {1} against {0,1} is not. A polymorphic column counts against
      // every partner, since its own plane 1 is clear.
      V steps = T::andNot(T::andV(T::load(a + o + 32), T::load(b + o + 32)), T::orV(T::load(a + o), T::load(b + o)));
      if (!T::isZero(steps)) F::countStride(L.weights, k * kFitchStrideUnits, steps, len);
    }
  }

  // Counts a stride's change mask and leaves it in changes (plane 0; plane 1 zero).
  static inline void countChanges(const DirectedLayout &L, uint32_t k, V mask, FitchLength &len, uint8_t *changes) {
    // Written even when the mask is empty, so the caller need not clear the buffer first.
    if (changes) {
      T::store(changes + size_t(k) * 64, mask);
      T::store(changes + size_t(k) * 64 + 32, T::set1(0));
    }
    if (!T::isZero(mask)) F::countStride(L.weights, k * kFitchStrideUnits, mask, len);
  }

  static void irreversibleStates(const DirectedLayout &L, const uint8_t *ref, const uint8_t *par, bool tip,
                                 bool accTran, uint8_t *d, FitchLength &len, uint8_t *changes) {
    const uint32_t strides = L.units / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      const V r0 = T::load(ref + o), r1 = T::load(ref + o + 32);
      // A reference of {0,1} has only plane 1 set, so accTran makes the node 1 and delTran makes
      // it 0.
      const V x = tip ? r0 : accTran ? r1 : r0;
      T::store(d + o, tip ? r0 : x);
      T::store(d + o + 32, tip ? r1 : x);
      // The parent's planes are read after d is stored, so d may be the reference itself but must
      // not be the parent.
      countChanges(L, k, T::andNot(T::load(par + o + 32), x), len, changes);
    }
  }

  static void dolloStates(const DirectedLayout &L, const uint8_t *n, const uint8_t *p, bool tip, bool belowBasalRoot,
                          uint8_t *d, FitchLength &len, uint8_t *changes) {
    const uint32_t strides = L.units / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      // All four planes are loaded before anything is stored, so d may share storage with n or p.
      const V n0 = T::load(n + o), n1 = T::load(n + o + 32), p0 = T::load(p + o), p1 = T::load(p + o + 32);
      V mask;
      if (tip) {
        T::store(d + o, n0);
        T::store(d + o + 32, n1);
        // A polymorphic tip is one change under either parent state: a loss below 1, as it lacks
        // plane 1, and a gain below 0, as it has plane 0.
        mask = T::orV(T::andNot(n1, p0), T::andNot(p0, n0));
      } else {
        // Any undecided column, {0,1} or left to the counters, follows the parent; a node in {0}
        // stays 0 below a parent in 1, which shows up as a loss.
        const V f = T::orV(T::andV(n0, n1), T::andV(p0, T::orV(n0, n1)));
        T::store(d + o, f);
        T::store(d + o + 32, f);
        mask = T::xorV(f, p0);
        // Drops the columns where the parent is still {0,1}, with plane 0 clear and plane 1 set.
        if (belowBasalRoot) mask = T::andV(mask, T::orV(p0, T::notV(p1)));
      }
      countChanges(L, k, mask, len, changes);
    }
  }

  static void dolloFinal(const DirectedLayout &L, const uint8_t *const *kids, const int16_t *const *counters,
                         uint32_t count, uint8_t *d, int16_t *scratch) {
    // Fills both d and scratch, which the loop below then resolves.
    dolloNode(L, kids, counters, count, d, scratch);
    for (uint32_t u = 0; u < L.units; u++) {
      const int16_t *c0 = scratch + size_t(u) * 256, *c1 = c0 + 128;
      for (int h = 0; h < 2; h++) {
        uint64_t d0 = word(d, u, 0, h), d1 = word(d, u, 1, h);
        // Planes that differ mean either {0,1} or a column left to the counters. The open bits are
        // taken before d0 and d1 change, and afterwards no column has plane 0 set with plane 1
        // clear.
        for (uint64_t open = d0 ^ d1; open; open &= open - 1) {
          const int bit = __builtin_ctzll(open), i = h * 64 + bit;
          const uint64_t b = 1ull << bit;
          // Counters of 2 for state 0 and 1 for state 1 give {1}; equal counters give {0,1},
          // stored as plane 1 alone.
          if (c1[i] < c0[i])
            d0 |= b, d1 |= b;
          else if (c0[i] < c1[i])
            d0 &= ~b, d1 &= ~b;
          else
            d0 &= ~b, d1 |= b;
        }
        std::memcpy(d + planeOffset(u, 0) + size_t(h) * 8, &d0, 8);
        std::memcpy(d + planeOffset(u, 1) + size_t(h) * 8, &d1, 8);
      }
    }
  }

  // Adds the least changes to minimum and the most to maximum. Parents must be done before their
  // children, because an internal node's ref planes serve as par for the nodes below it; tips
  // leave ref untouched.
  static void irreversibleBranchRange(const DirectedLayout &L, const uint8_t *node, const uint8_t *par,
                                      bool belowBasalRoot, const uint8_t *const *kids, uint32_t count, bool uncertain,
                                      uint8_t *ref, FitchLength &minimum, FitchLength &maximum) {
    const uint32_t strides = L.units / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      const V a = T::load(node + o), b = T::load(node + o + 32);
      V c = T::load(par + o), d = T::load(par + o + 32);
      if (belowBasalRoot) {
        // Where the ancestor is {0,1} it copies the node, so the branch shows no change there;
        // every other column is taken as {0}.
        const V open = T::andNot(c, d);
        c = T::andV(a, open);
        d = T::andV(b, open);
      }
      V most, least;
      if (count && uncertain) {
        V all1 = T::load(kids[0] + o + 32), any0 = T::load(kids[0] + o), twice = T::set1(0);
        for (uint32_t i = 1; i < count; i++) {
          const V h0 = T::load(kids[i] + o);
          twice = T::orV(twice, T::andV(any0, h0));
          any0 = T::orV(any0, h0);
          all1 = T::andV(all1, T::load(kids[i] + o + 32));
        }
        // Below a parent in {0}, children {1} and {1} make the node certainly 1, so the range is 1
        // to 1. Children {1} and {0,1} only make it possibly 1, so the range is 0 to 1.
        const V m = T::orV(c, T::andV(all1, twice)), l = T::orV(d, T::andV(all1, any0));
        T::store(ref + o, m);
        T::store(ref + o + 32, l);
        // Certainly 1 at the node where the parent cannot be: a change in every
        // reconstruction; possibly 1 where the parent may be 0: a change in some.
        least = T::andNot(d, m);
        most = T::andNot(c, T::andV(T::orV(a, T::notV(b)), l));
      } else if (count) {
        // Without uncertain cells there is a single reconstruction, so both reference planes are
        // the same and the least and most changes agree.
        T::store(ref + o, a);
        T::store(ref + o + 32, a);
        most = least = T::xorV(a, c);
      } else if (uncertain) {
        // A terminal certainly 1 may have gained the column below a parent that may be 0. A
        // polymorphic terminal (a without b) joins the tree at 0 and gains the column within
        // itself in every reconstruction, as the tree length and the assigned states count it.
        most = T::orV(T::andNot(T::andV(b, d), T::orV(a, c)), T::andNot(c, a));
        // A change is certain only if the tip has a single state and the parent the opposite one
        // in both planes. A tip {1} below a parent {0,1} counts 0 here but 1 in most.
        least = T::orV(T::andNot(T::xorV(a, b), T::andV(T::xorV(a, c), T::xorV(b, d))), T::andNot(b, a));
      } else {
        most = least = T::xorV(a, c);
      }
      if (!T::isZero(least)) F::countStride(L.weights, k * kFitchStrideUnits, least, minimum);
      if (!T::isZero(most)) F::countStride(L.weights, k * kFitchStrideUnits, most, maximum);
    }
  }

  // A set with differing planes is neither {0} nor {1}, so open and polymorphic columns are not
  // counted on either side.
  static void oppositeStates(const DirectedLayout &L, const uint8_t *a, const uint8_t *b, FitchLength &len) {
    const uint32_t strides = L.units / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      const V a0 = T::load(a + o), a1 = T::load(a + o + 32), b0 = T::load(b + o), b1 = T::load(b + o + 32);
      const V aOne = T::andV(a0, a1), aZero = T::notV(T::orV(a0, a1));
      const V bOne = T::andV(b0, b1), bZero = T::notV(T::orV(b0, b1));
      const V mask = T::orV(T::andV(aOne, bZero), T::andV(aZero, bOne));
      if (!T::isZero(mask)) F::countStride(L.weights, k * kFitchStrideUnits, mask, len);
    }
  }

  // The entries are matched to the struct by position, so their order must follow its members.
  // pairSteps and oppositeStates have the same signature, and swapping them would still compile.
  static constexpr DirectedKernels table(const char *name) {
    return DirectedKernels{name,      irreversibleNode,   irreversibleRoot, dolloNode,  dolloConnect,
                           pairSteps, irreversibleStates, dolloStates,      dolloFinal, irreversibleBranchRange,
                           oppositeStates};
  }
};
