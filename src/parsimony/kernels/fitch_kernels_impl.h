// The Fitch kernels written once over a stride vector of two 128-bit units; each
// instruction-set file includes this inside an anonymous namespace with its own vector
// traits, so the copies compiled with different target flags never meet at link time.
// Traits T provide: V, load, store, and, or, xor, andNot (~a & b), notV, isZero, popcount,
// srl/sll (64-bit lanes), sub64, set1, emptyFields4 (the 4-bit empty-field test), and for
// 4-bit fields emptyMask4 (every bit of each empty field) and emptyCount4 (their number).

template <class T> struct FitchImpl {
  using V = typename T::V;

  static constexpr uint64_t lowBits(uint32_t w) {
    return w == 4 ? 0x1111111111111111ull
           : w == 8 ? 0x0101010101010101ull
           : w == 16 ? 0x0001000100010001ull
           : w == 32 ? 0x0000000100000001ull
                     : 1ull;
  }

  // Calls f(width, first unit, unit count) for every non-empty width group of the multistate
  // block in order, the width a compile-time constant; stops and returns true as soon as f
  // does. Forced inline, with the group loops it calls: left out of line, the groups' loops
  // reach their arrays and the running length through memory on every stride.
  template <class F> [[gnu::always_inline]] static inline bool forEachGroup(const FitchLayout &L, F f) {
    // Nucleotide data has 4-bit fields only: one loop, without the walk over the widths.
    if ((L.groupUnits[1] | L.groupUnits[2] | L.groupUnits[3] | L.groupUnits[4]) == 0)
      return L.groupUnits[0] != 0 && f(std::integral_constant<uint32_t, 4>{}, 0u, L.groupUnits[0]);
    uint32_t first = 0;
    for (uint32_t g = 0; g < kFitchWidthCount; g++) {
      const uint32_t n = L.groupUnits[g];
      if (n == 0) continue;
      bool stop;
      switch (g) {
      case 0: stop = f(std::integral_constant<uint32_t, 4>{}, first, n); break;
      case 1: stop = f(std::integral_constant<uint32_t, 8>{}, first, n); break;
      case 2: stop = f(std::integral_constant<uint32_t, 16>{}, first, n); break;
      case 3: stop = f(std::integral_constant<uint32_t, 32>{}, first, n); break;
      default: stop = f(std::integral_constant<uint32_t, 64>{}, first, n); break;
      }
      if (stop) return true;
      first += n;
    }
    return false;
  }

  // Low bit of every field of v that is all zero.
  template <uint32_t W> [[gnu::always_inline]] static inline V emptyFields(V v) {
    if constexpr (W == 4 && T::kShuffleEmpty4) {
      return T::emptyFields4(v);
    } else {
      V x = T::notV(v);
      x = T::andV(x, T::srl(x, 1));
      x = T::andV(x, T::srl(x, 2));
      if constexpr (W > 4) x = T::andV(x, T::srl(x, 4));
      if constexpr (W > 8) x = T::andV(x, T::srl(x, 8));
      if constexpr (W > 16) x = T::andV(x, T::srl(x, 16));
      if constexpr (W > 32) x = T::andV(x, T::srl(x, 32));
      return T::andV(x, T::set1(lowBits(W)));
    }
  }
  // The number of empty fields of v, without building their mask where the traits can.
  template <uint32_t W> [[gnu::always_inline]] static inline int64_t emptyFieldCount(V v) {
    if constexpr (W == 4)
      return T::emptyCount4(v);
    else
      return T::popcount(emptyFields<W>(v));
  }
  // Every bit of each empty field of v.
  template <uint32_t W> [[gnu::always_inline]] static inline V emptyFieldBits(V v) {
    if constexpr (W == 4)
      return T::emptyMask4(v);
    else
      return spread<W>(emptyFields<W>(v));
  }
  // Every bit of each field whose low bit is set in c: (c << w) - c per 64-bit lane.
  template <uint32_t W> [[gnu::always_inline]] static inline V spread(V c) {
    if constexpr (W == 64)
      return T::sub64(T::set1(0), c);
    else
      return T::sub64(T::sll(c, W), c);
  }

  // A local copy of the bound test: nothing inline from a shared header is compiled here.
  static inline bool exceeded(const FitchLength &len, const FitchBound &bound) {
    if (!bound.useReal) return len.scaled > bound.scaled;
    return double(len.scaled) + len.real - bound.real > bound.tolerance;
  }

  static inline void countUnit(const FitchStepWeights &w, uint32_t unit, const uint8_t *bytes, FitchLength &len) {
    const int32_t table = w.unitTable[unit];
    if (table < 0) {
      uint64_t lo, hi;
      std::memcpy(&lo, bytes, 8);
      std::memcpy(&hi, bytes + 8, 8);
      len.scaled += (T::popcount64(lo) + T::popcount64(hi)) * (w.unitWeight ? w.unitWeight[unit] : w.scale);
    } else if (w.intTables) {
      const int64_t *t = w.intTables + size_t(table) * 512;
      int64_t sum = 0;
      for (int b = 0; b < 16; b++) sum += t[(2 * b) * 16 + (bytes[b] & 15)] + t[(2 * b + 1) * 16 + (bytes[b] >> 4)];
      len.scaled += sum;
    } else {
      const double *t = w.realTables + size_t(table) * 512;
      double sum = 0;
      for (int b = 0; b < 16; b++) sum += t[(2 * b) * 16 + (bytes[b] & 15)] + t[(2 * b + 1) * 16 + (bytes[b] >> 4)];
      len.real += sum;
    }
  }

  // The scaled weight that both units of the stride at `unit` count their steps with by
  // popcount, or -1 when either needs its tables (or the two weigh differently).
  static inline int64_t strideWeight(const FitchStepWeights &w, uint32_t unit) {
    if (!w.unitTable) return w.scale;
    if (w.strideWeight) return w.strideWeight[unit / kFitchStrideUnits];
    if (w.unitTable[unit] >= 0 || w.unitTable[unit + 1] >= 0) return -1;
    if (!w.unitWeight) return w.scale;
    return w.unitWeight[unit] == w.unitWeight[unit + 1] ? w.unitWeight[unit] : -1;
  }
  // Adds the weighted steps of the change mask of units `unit` and `unit` + 1.
  static inline void countStride(const FitchStepWeights &w, uint32_t unit, V mask, FitchLength &len) {
    if (T::isZero(mask)) return;
    if (const int64_t weight = strideWeight(w, unit); weight >= 0) {
      len.scaled += T::popcount(mask) * weight;
      return;
    }
    alignas(32) uint8_t bytes[32];
    T::store(bytes, mask);
    countUnit(w, unit, bytes, len);
    countUnit(w, unit + 1, bytes + 16, len);
  }

  // ---- binary class: stride k holds plane 0 of two units at 64k, plane 1 at 64k + 32

  template <bool Count>
  [[gnu::always_inline]] static inline void binaryCombine(const FitchLayout &L, const uint8_t *a, const uint8_t *b,
                                                          uint8_t *d, FitchLength &len, uint8_t *changes) {
    const uint32_t strides = L.binaryUnits / kFitchStrideUnits;
    const int32_t *tables = L.binaryWeights.unitTable;
    int64_t plainCount = 0;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      V a0 = T::load(a + o), a1 = T::load(a + o + 32), b0 = T::load(b + o), b1 = T::load(b + o + 32);
      V f = T::andV(a1, b1), g = T::orV(a0, b0);
      T::store(d + o, T::andV(f, g));
      T::store(d + o + 32, T::orV(f, g));
      if constexpr (Count) {
        V steps = T::andNot(f, g);
        if (changes) {
          T::store(changes + o, steps);
          T::store(changes + o + 32, T::set1(0));
        }
        // Units whose bits all weigh alike are counted by popcount, the others by their tables.
        const uint32_t u = k * kFitchStrideUnits;
        if (!tables) {
          plainCount += T::popcount(steps);
        } else if (const int64_t weight = strideWeight(L.binaryWeights, u); weight >= 0) {
          len.scaled += T::popcount(steps) * weight;
        } else {
          countStride(L.binaryWeights, u, steps, len);
        }
      }
    }
    if constexpr (Count) len.scaled += plainCount * L.binaryWeights.scale;
  }

  template <uint32_t W, bool Count>
  [[gnu::always_inline]] static inline void multistateGroup(const FitchLayout &L, uint32_t firstUnit, uint32_t units,
                                                            const uint8_t *a, const uint8_t *b, uint8_t *d,
                                                            FitchLength &len, uint8_t *changes) {
    const FitchStepWeights &weights = L.multistateWeights;
    if constexpr (Count && W == 4) {
      // Nucleotides counted plainly, the whole-tree case: four strides' change masks, each
      // shifted one bit further, share one count, the shifts known to the compiler.
      if (!weights.unitTable && !changes) {
        int64_t count = 0;
        uint32_t u = firstUnit;
        const uint32_t end = firstUnit + units;
        for (; u + 4 * kFitchStrideUnits <= end; u += 4 * kFitchStrideUnits) {
          V merged = T::set1(0);
          for (uint32_t k = 0; k < 4; k++) {
            const size_t o = size_t(u + k * kFitchStrideUnits) * kFitchUnitBytes;
            V va = T::load(a + o), vb = T::load(b + o);
            V v = T::andV(va, vb);
            V e = emptyFields<W>(v);
            T::store(d + o, T::orV(v, T::andV(T::orV(va, vb), spread<W>(e))));
            merged = T::orV(merged, k ? T::sll(e, static_cast<int>(k)) : e);
          }
          count += T::popcount(merged);
        }
        for (; u < end; u += kFitchStrideUnits) {
          const size_t o = size_t(u) * kFitchUnitBytes;
          V va = T::load(a + o), vb = T::load(b + o);
          V v = T::andV(va, vb);
          V e = emptyFields<W>(v);
          T::store(d + o, T::orV(v, T::andV(T::orV(va, vb), spread<W>(e))));
          count += T::popcount(e);
        }
        len.scaled += count * weights.scale;
        return;
      }
    }
    int64_t plainSum = 0;
    // A change mask has bits only at the low bit of each field, so the masks of up to W
    // strides of one weight, each shifted one bit further, share one vector and one count.
    V pending = T::set1(0);
    uint32_t merged = 0;
    int64_t pendingWeight = weights.scale;
    for (uint32_t u = firstUnit; u < firstUnit + units; u += kFitchStrideUnits) {
      const size_t o = size_t(u) * kFitchUnitBytes;
      V va = T::load(a + o), vb = T::load(b + o);
      if constexpr (!Count) {
        T::store(d + o, multistateFitch<W>(va, vb));
      } else {
        V v = T::andV(va, vb);
        V e = emptyFields<W>(v);
        T::store(d + o, T::orV(v, T::andV(T::orV(va, vb), spread<W>(e))));
        if (changes) T::store(changes + o, e);
        if (const int64_t weight = strideWeight(weights, u); weight >= 0) {
          if (merged && weight != pendingWeight) {
            plainSum += T::popcount(pending) * pendingWeight;
            pending = T::set1(0);
            merged = 0;
          }
          pendingWeight = weight;
          pending = T::orV(pending, merged ? T::sll(e, static_cast<int>(merged)) : e);
          if (++merged == W) {
            plainSum += T::popcount(pending) * pendingWeight;
            pending = T::set1(0);
            merged = 0;
          }
        } else {
          countStride(weights, u, e, len);
        }
      }
    }
    if constexpr (Count) {
      if (merged) plainSum += T::popcount(pending) * pendingWeight;
      len.scaled += plainSum;
    }
  }

  template <bool Count>
  [[gnu::always_inline]] static inline void multistateCombine(const FitchLayout &L, const uint8_t *a,
                                                              const uint8_t *b, uint8_t *d, FitchLength &len,
                                                              uint8_t *changes) {
    const size_t off = size_t(L.binaryUnits) * 2 * kFitchUnitBytes;
    a += off;
    b += off;
    d += off;
    if (changes) changes += off;
    forEachGroup(L, [&](auto w, uint32_t first, uint32_t n) __attribute__((always_inline)) {
      multistateGroup<decltype(w)::value, Count>(L, first, n, a, b, d, len, changes);
      return false;
    });
  }

  static void combine(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d, FitchLength &len,
                      uint8_t *changes) {
    binaryCombine<true>(L, a, b, d, len, changes);
    multistateCombine<true>(L, a, b, d, len, changes);
  }

  static void combineOnly(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d) {
    FitchLength unused;
    binaryCombine<false>(L, a, b, d, unused, nullptr);
    multistateCombine<false>(L, a, b, d, unused, nullptr);
  }

  // ---- connection steps with early exit

  // The searches' case of a connection: every unit counted plainly, an integer bound, and no
  // change masks wanted. Then the steps of a stride come straight from the joined sets.
  static inline bool plainConnection(const FitchStepWeights &w, const FitchBound &bound, const uint8_t *changes) {
    return !changes && (!w.unitTable || (w.allPlain && w.strideWeight && w.unitWeight)) && !bound.useReal;
  }
  // The steps of a stride whose two units count by popcount at different weights.
  static inline int64_t unitWeightedCount(V mask, const int64_t *unitWeight) {
    alignas(32) uint8_t bytes[32];
    T::store(bytes, mask);
    uint64_t w[4];
    std::memcpy(w, bytes, 32);
    return (T::popcount64(w[0]) + T::popcount64(w[1])) * unitWeight[0] +
           (T::popcount64(w[2]) + T::popcount64(w[3])) * unitWeight[1];
  }
  // Adds the weighted steps of strides i = 0, 1, ... (firstStride + i of the class) until the
  // bound is exceeded (then 1): count(i) x the stride's weight, or, for a stride whose units
  // weigh differently, the change mask mask(i) counted unit by unit.
  template <class C, class M>
  [[gnu::always_inline]] static inline int plainConnect(uint32_t strides, const FitchStepWeights &w,
                                                        uint32_t firstStride, FitchLength &len,
                                                        const FitchBound &bound, C count, M mask) {
    int64_t scaled = len.scaled;
    const int64_t *weights = w.unitTable ? w.strideWeight + firstStride : nullptr;
    for (uint32_t i = 0; i < strides; i++) {
      const int64_t weight = weights ? weights[i] : w.scale;
      if (weight < 0) {
        const int64_t n = unitWeightedCount(mask(i), w.unitWeight + size_t(firstStride + i) * kFitchStrideUnits);
        if (n == 0) continue;
        scaled += n;
      } else {
        const int64_t n = count(i);
        if (n == 0) continue;
        scaled += n * weight;
      }
      if (scaled > bound.scaled) {
        len.scaled = scaled;
        return 1;
      }
    }
    len.scaled = scaled;
    return 0;
  }

  // The connection kernels keep the running length and the bound in locals: through the
  // references the compiler would have to reload and store them on every stride.
  template <uint32_t W>
  [[gnu::always_inline]] static inline int connectGroup(const FitchLayout &L, uint32_t first, uint32_t units,
                                                        const uint8_t *a, const uint8_t *b, FitchLength &len,
                                                        const FitchBound &bound, uint8_t *changes) {
    const FitchStepWeights &w = L.multistateWeights;
    if (plainConnection(w, bound, changes))
      return plainConnect(units / kFitchStrideUnits, w, first / kFitchStrideUnits, len, bound,
                          [&](uint32_t i) __attribute__((always_inline)) {
                            const size_t o = size_t(first + i * kFitchStrideUnits) * kFitchUnitBytes;
                            return emptyFieldCount<W>(T::andV(T::load(a + o), T::load(b + o)));
                          },
                          [&](uint32_t i) {
                            const size_t o = size_t(first + i * kFitchStrideUnits) * kFitchUnitBytes;
                            return emptyFields<W>(T::andV(T::load(a + o), T::load(b + o)));
                          });
    for (uint32_t u = first; u < first + units; u += kFitchStrideUnits) {
      const size_t o = size_t(u) * kFitchUnitBytes;
      V v = T::andV(T::load(a + o), T::load(b + o));
      if (const int64_t weight = changes ? -1 : strideWeight(w, u); weight >= 0) {
        // Counted straight from the joined sets, without the change mask.
        const int64_t n = emptyFieldCount<W>(v);
        if (n == 0) continue;
        len.scaled += n * weight;
      } else {
        V e = emptyFields<W>(v);
        if (changes) T::store(changes + o, e);
        if (T::isZero(e)) continue;
        countStride(w, u, e, len);
      }
      if (exceeded(len, bound)) return 1;
    }
    return 0;
  }

  [[gnu::always_inline]] static inline int binaryConnect(const FitchLayout &L, const uint8_t *a, const uint8_t *b,
                                                         FitchLength &len, const FitchBound &bound, uint8_t *changes) {
    const FitchStepWeights &w = L.binaryWeights;
    const uint32_t strides = L.binaryUnits / kFitchStrideUnits;
    if (plainConnection(w, bound, changes))
      return plainConnect(
          strides, w, 0, len, bound,
          [&](uint32_t k) __attribute__((always_inline)) {
            const size_t o = size_t(k) * 64;
            return T::popcount(
                T::andV(T::xorV(T::load(a + o), T::load(b + o)), T::xorV(T::load(a + o + 32), T::load(b + o + 32))));
          },
          [&](uint32_t k) {
            const size_t o = size_t(k) * 64;
            return T::andV(T::xorV(T::load(a + o), T::load(b + o)), T::xorV(T::load(a + o + 32), T::load(b + o + 32)));
          });
    for (uint32_t k = 0; k < strides; k++) {
      const size_t o = size_t(k) * 64;
      V steps = T::andV(T::xorV(T::load(a + o), T::load(b + o)), T::xorV(T::load(a + o + 32), T::load(b + o + 32)));
      if (changes) {
        T::store(changes + o, steps);
        T::store(changes + o + 32, T::set1(0));
      }
      const uint32_t u = k * kFitchStrideUnits;
      if (const int64_t weight = strideWeight(w, u); weight >= 0) {
        const int64_t n = T::popcount(steps);
        if (n == 0) continue;
        len.scaled += n * weight;
      } else {
        if (T::isZero(steps)) continue;
        countStride(w, u, steps, len);
      }
      if (exceeded(len, bound)) return 1;
    }
    return 0;
  }

  [[gnu::always_inline]] static inline int multistateConnect(const FitchLayout &L, const uint8_t *a,
                                                             const uint8_t *b, FitchLength &len,
                                                             const FitchBound &bound, uint8_t *changes) {
    const size_t off = size_t(L.binaryUnits) * 2 * kFitchUnitBytes;
    a += off;
    b += off;
    if (changes) changes += off;
    return forEachGroup(L, [&](auto w, uint32_t first, uint32_t n) __attribute__((always_inline)) {
      return connectGroup<decltype(w)::value>(L, first, n, a, b, len, bound, changes) != 0;
    }) ? 1 : 0;
  }

  static int connect(const FitchLayout &L, const uint8_t *a, const uint8_t *b, FitchLength &length,
                     const FitchBound &limit, uint8_t *changes) {
    FitchLength len = length;
    const FitchBound bound = limit;
    int over = binaryConnect(L, a, b, len, bound, changes);
    if (!over) over = multistateConnect(L, a, b, len, bound, changes);
    length = len;
    return over;
  }

  static int treeLength(const FitchLayout &L, const FitchTree &tree, const uint8_t *tips, uint8_t *internal,
                        FitchLength &len, const FitchBound &bound) {
    const size_t nb = L.nodeBytes();
    auto vec = [&](uint32_t n) -> const uint8_t * {
      return n < tree.tipCount ? tips + size_t(n) * nb : internal + size_t(n - tree.tipCount) * nb;
    };
    for (uint32_t i = 0; i < tree.internalCount; i++) {
      combine(L, vec(tree.children[2 * i]), vec(tree.children[2 * i + 1]), internal + size_t(i) * nb, len, nullptr);
      if (exceeded(len, bound)) return 1;
    }
    return 0;
  }

  // ---- the Fitch rule in registers, for the fused kernels below

  [[gnu::always_inline]] static inline void binaryFitch(V a0, V a1, V b0, V b1, V &d0, V &d1) {
    V f = T::andV(a1, b1), g = T::orV(a0, b0);
    d0 = T::andV(f, g);
    d1 = T::orV(f, g);
  }
  template <uint32_t W> [[gnu::always_inline]] static inline V multistateFitch(V a, V b) {
    V v = T::andV(a, b);
    return T::orV(v, T::andV(T::orV(a, b), emptyFieldBits<W>(v)));
  }
  static inline bool equal(V a, V b) { return T::isZero(T::xorV(a, b)); }
  static inline bool flagged(uint64_t *mask, uint32_t i) { return mask[i / 64] >> (i % 64) & 1; }
  static inline void unflag(uint64_t *mask, uint32_t i) { mask[i / 64] &= ~(1ull << (i % 64)); }

  static inline int binaryUpdate(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d,
                                  const uint8_t *o, uint8_t *fin, uint64_t *mask) {
    int changed = 0;
    const uint32_t strides = L.binaryUnits / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      if (!flagged(mask, k)) continue;
      const size_t p = size_t(k) * 64, q = p + 32;
      V d0, d1;
      binaryFitch(T::load(a + p), T::load(a + q), T::load(b + p), T::load(b + q), d0, d1);
      if (equal(d0, T::load(d + p)) && equal(d1, T::load(d + q))) {
        unflag(mask, k);
        continue;
      }
      T::store(d + p, d0);
      T::store(d + q, d1);
      V f0, f1;
      binaryFitch(d0, d1, T::load(o + p), T::load(o + q), f0, f1);
      T::store(fin + p, f0);
      T::store(fin + q, f1);
      changed = 1;
    }
    return changed;
  }

  // The multistate strides' flags follow the binary strides' in the mask.
  static inline int multistateUpdate(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d,
                                      const uint8_t *o, uint8_t *fin, uint64_t *mask) {
    int changed = 0;
    const uint32_t strides = L.binaryUnits / kFitchStrideUnits;
    const size_t off = size_t(L.binaryUnits) * 2 * kFitchUnitBytes;
    forEachGroup(L, [&](auto w, uint32_t first, uint32_t n) __attribute__((always_inline)) {
      constexpr uint32_t W = decltype(w)::value;
      for (uint32_t u = first; u < first + n; u += kFitchStrideUnits) {
        const uint32_t bit = strides + u / kFitchStrideUnits;
        if (!flagged(mask, bit)) continue;
        const size_t p = off + size_t(u) * kFitchUnitBytes;
        V v = multistateFitch<W>(T::load(a + p), T::load(b + p));
        if (equal(v, T::load(d + p))) {
          unflag(mask, bit);
          continue;
        }
        T::store(d + p, v);
        T::store(fin + p, multistateFitch<W>(v, T::load(o + p)));
        changed = 1;
      }
      return false;
    });
    return changed;
  }

  // Recomputes dest = Fitch(a, b) on the flagged strides; a stride whose set is unchanged
  // loses its flag, a changed one also gets final = Fitch(dest, other). 1 when any changed.
  static int update(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d, const uint8_t *o,
                    uint8_t *fin, uint64_t *mask) {
    int changed = binaryUpdate(L, a, b, d, o, fin, mask);
    return multistateUpdate(L, a, b, d, o, fin, mask) | changed;
  }

  // Steps of joining n to the branch of u once n's subtree is moved there from between s
  // and its parent: X = Fitch(Fitch(s, g), u), where g is the parent's upper set; the steps
  // are the columns and fields in which X and n are disjoint. 1 when the bound is exceeded.
  static inline int binaryNeighbourMove(const FitchLayout &L, const uint8_t *n, const uint8_t *s, const uint8_t *g,
                                         const uint8_t *u, FitchLength &len, const FitchBound &bound) {
    const uint32_t strides = L.binaryUnits / kFitchStrideUnits;
    for (uint32_t k = 0; k < strides; k++) {
      const size_t p = size_t(k) * 64, q = p + 32;
      V m0, m1, x0, x1;
      binaryFitch(T::load(s + p), T::load(s + q), T::load(g + p), T::load(g + q), m0, m1);
      binaryFitch(m0, m1, T::load(u + p), T::load(u + q), x0, x1);
      V steps = T::andV(T::xorV(x0, T::load(n + p)), T::xorV(x1, T::load(n + q)));
      if (T::isZero(steps)) continue;
      countStride(L.binaryWeights, k * kFitchStrideUnits, steps, len);
      if (exceeded(len, bound)) return 1;
    }
    return 0;
  }

  static inline int multistateNeighbourMove(const FitchLayout &L, const uint8_t *n, const uint8_t *s,
                                             const uint8_t *g, const uint8_t *u, FitchLength &len,
                                             const FitchBound &bound) {
    const size_t off = size_t(L.binaryUnits) * 2 * kFitchUnitBytes;
    return forEachGroup(L, [&](auto w, uint32_t first, uint32_t count) {
      constexpr uint32_t W = decltype(w)::value;
      for (uint32_t unit = first; unit < first + count; unit += kFitchStrideUnits) {
        const size_t p = off + size_t(unit) * kFitchUnitBytes;
        V x = multistateFitch<W>(multistateFitch<W>(T::load(s + p), T::load(g + p)), T::load(u + p));
        V e = emptyFields<W>(T::andV(x, T::load(n + p)));
        if (T::isZero(e)) continue;
        countStride(L.multistateWeights, unit, e, len);
        if (exceeded(len, bound)) return true;
      }
      return false;
    }) ? 1 : 0;
  }

  static int neighbourMove(const FitchLayout &L, const uint8_t *n, const uint8_t *s, const uint8_t *g,
                           const uint8_t *u, FitchLength &len, const FitchBound &bound) {
    if (binaryNeighbourMove(L, n, s, g, u, len, bound)) return 1;
    return multistateNeighbourMove(L, n, s, g, u, len, bound);
  }

  // ---- the class kernels: one class's part of the kernels above, out of line

  static int binaryConnectionSteps(const FitchLayout &L, const uint8_t *a, const uint8_t *b, FitchLength &length,
                                   const FitchBound &limit, uint8_t *changes, uint64_t *) {
    FitchLength len = length;
    const FitchBound bound = limit;
    const int over = binaryConnect(L, a, b, len, bound, changes);
    length = len;
    return over;
  }
  static int multistateConnectionSteps(const FitchLayout &L, const uint8_t *a, const uint8_t *b,
                                       FitchLength &length, const FitchBound &limit, uint8_t *changes, uint64_t *) {
    FitchLength len = length;
    const FitchBound bound = limit;
    const int over = multistateConnect(L, a, b, len, bound, changes);
    length = len;
    return over;
  }
  static void binaryDownpass(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d, FitchLength &len,
                             uint8_t *changes) {
    binaryCombine<true>(L, a, b, d, len, changes);
  }
  static void binaryDownpassOnly(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d) {
    FitchLength unused;
    binaryCombine<false>(L, a, b, d, unused, nullptr);
  }
  static void multistateDownpass(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d,
                                 FitchLength &len, uint8_t *changes) {
    multistateCombine<true>(L, a, b, d, len, changes);
  }
  static void multistateDownpassOnly(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d) {
    FitchLength unused;
    multistateCombine<false>(L, a, b, d, unused, nullptr);
  }
  static int binaryUpdateChanged(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d,
                                 const uint8_t *o, uint8_t *fin, uint64_t *mask) {
    return binaryUpdate(L, a, b, d, o, fin, mask);
  }
  static int multistateUpdateChanged(const FitchLayout &L, const uint8_t *a, const uint8_t *b, uint8_t *d,
                                     const uint8_t *o, uint8_t *fin, uint64_t *mask) {
    return multistateUpdate(L, a, b, d, o, fin, mask);
  }
  static int neighbourMoveLengthBinary(const FitchLayout &L, const uint8_t *n, const uint8_t *s, const uint8_t *g,
                                       const uint8_t *u, FitchLength &len, const FitchBound &bound) {
    return binaryNeighbourMove(L, n, s, g, u, len, bound);
  }
  static int neighbourMoveLengthMultistate(const FitchLayout &L, const uint8_t *n, const uint8_t *s,
                                           const uint8_t *g, const uint8_t *u, FitchLength &len,
                                           const FitchBound &bound) {
    return multistateNeighbourMove(L, n, s, g, u, len, bound);
  }

  static constexpr FitchKernels table(const char *name) {
    return FitchKernels{name,
                        combine,
                        combineOnly,
                        connect,
                        treeLength,
                        update,
                        neighbourMove,
                        {binaryConnectionSteps, binaryDownpass, binaryDownpassOnly, binaryUpdateChanged,
                         fitchBinaryMultifurcation, neighbourMoveLengthBinary},
                        {multistateConnectionSteps, multistateDownpass, multistateDownpassOnly, multistateUpdateChanged,
                         fitchMultistateMultifurcation, neighbourMoveLengthMultistate}};
  }
};
