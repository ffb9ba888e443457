// The Sankoff kernels written once over lanes of parent states; each instruction-set file
// includes this inside its anonymous namespace with its own lane traits L, which provide
// kShort and kFloat (lanes per register), S and F (registers of 16-bit and float entries),
// loadS/storeS/setS/addsS (saturating)/minS/overflowS (lanes where a saturated sum came
// from two finite values)/orS/anyS, and loadF/storeF/setF/addF (kept at or below the
// infinity)/minF.

template <class L> struct SankoffImpl {
  using S = typename L::S;
  using F = typename L::F;

  // The vectors of one character: the per-state sums over the children, normalised.
  template <class Cost, class Reg, class Lanes>
  static inline bool node(const SankoffSet<Cost> &set, const SankoffCharacter &ch, const Cost *const *kids,
                          uint32_t count, Cost *dest, bool &overflow, Cost &least) {
    const uint32_t n = ch.states;
    // Registers are read and written whole, so wider lanes run on through the padding after the n
    // states; with one lane the loops stop at n and leave the padding of dest untouched.
    const uint32_t limit = Lanes::width == 1 ? n : ch.padded;
    Cost *t = dest + ch.vector;
    const Cost *costs = set.costs + ch.costs;
    // Gathered over every child and state and tested once after the loops, so the inner loop needs
    // no branch.
    Reg ovf = Lanes::zero();
    // dest must not share storage with a child's vector, since it is cleared here before the
    // children are read.
    for (uint32_t j = 0; j < limit; j += Lanes::width) Lanes::store(t + j, Lanes::zero());
    for (uint32_t k = 0; k < count; k++) {
      const Cost *v = kids[k] + ch.vector;
      for (uint32_t j = 0; j < limit; j += Lanes::width) {
        Reg best = Lanes::infinity();
        for (uint32_t i = 0; i < n; i++) {
          // Row i of the costs holds one child state against the parent states j, so each lane
          // tries the same child state under a different parent state. With costs 0 on the
          // diagonal and 1 off it, a child vector {0, infinity} adds {0, 1} to the sums.
          Reg c = Lanes::load(costs + size_t(i) * ch.padded + j), vi = Lanes::set(v[i]);
          Reg s = Lanes::add(c, vi);
          // A saturated sum is flagged even when another child state gives a smaller one and the
          // minimum drops it, so the flag may be raised for a result that is still right.
          ovf = Lanes::orR(ovf, Lanes::overflow(s, c, vi));
          best = Lanes::min(best, s);
        }
        Reg old = Lanes::load(t + j);
        Reg sum = Lanes::add(old, best);
        ovf = Lanes::orR(ovf, Lanes::overflow(sum, old, best));
        Lanes::store(t + j, sum);
      }
    }
    overflow = overflow || Lanes::any(ovf);
    Cost m = Lanes::kInfinity;
    // Only the n real states count here; a padding entry must not become the minimum.
    for (uint32_t j = 0; j < n; j++) m = t[j] < m ? t[j] : m;
    least = m;
    if (!(m < Lanes::kInfinity)) return false;
    // Infinite entries are left alone, as subtracting from them would make an impossible state
    // look finite: {3, 5, infinity} becomes {0, 2, infinity} with least 3. The vector keeps only
    // the excess over the best state, so the caller has to charge least to the length.
    for (uint32_t j = 0; j < n; j++)
      if (t[j] < Lanes::kInfinity) t[j] = static_cast<Cost>(t[j] - m);
    return true;
  }

  // The children's vectors must be finished before their parent's. Each node adds only the amount
  // its own normalisation took out, so a tree's length is the sum over its nodes.
  template <class Cost, class Reg, class Lanes>
  static int nodeAll(const SankoffSet<Cost> &set, const Cost *const *kids, uint32_t count, Cost *dest,
                     FitchLength &len, double *charSteps) {
    bool overflow = false;
    for (uint32_t c = 0; c < set.count; c++) {
      const SankoffCharacter &ch = set.chars[c];
      Cost m;
      if (sankoffSkipsCharacter(set, c)) {
        bool ignored = false;
        // A skipped character still gets its vectors, but its overflow, its least value and an
        // impossible result are all dropped.
        node<Cost, Reg, Lanes>(set, ch, kids, count, dest, ignored, m);
        continue;
      }
      if (!node<Cost, Reg, Lanes>(set, ch, kids, count, dest, overflow, m)) {
        // No state of the node can produce its subtree: no valid length.
        len.real = 1e37;
        // Going on keeps the vectors of the remaining characters filled.
        continue;
      }
      if (m == 0) continue;
      // Steps are unweighted and added to what is there, so the array must be cleared before the
      // first node.
      if (charSteps) charSteps[c] += static_cast<double>(m);
      // Integer weights with 16-bit costs are summed exactly in 64 bits; float costs or real
      // weights go to the real part.
      if (std::is_same_v<Cost, int16_t> && !set.weightsReal)
        len.scaled += static_cast<int64_t>(m) * set.weights[c];
      else
        len.real += static_cast<double>(m) * set.realWeights[c];
    }
    // On 1, dest, len and charSteps have already been changed with saturated values among them.
    return overflow ? 1 : 0;
  }

  struct ShortLanes {
    static constexpr uint32_t width = L::kShort;
    static constexpr int16_t kInfinity = kSankoffShortInfinity;
    static inline S zero() { return L::setS(0); }
    static inline S infinity() { return L::setS(kSankoffShortInfinity); }
    static inline S load(const int16_t *p) { return L::loadS(p); }
    static inline void store(int16_t *p, S v) { L::storeS(p, v); }
    static inline S set(int16_t x) { return L::setS(x); }
    static inline S add(S a, S b) { return L::addsS(a, b); }
    static inline S min(S a, S b) { return L::minS(a, b); }
    static inline S overflow(S s, S a, S b) { return L::overflowS(s, a, b); }
    static inline S orR(S a, S b) { return L::orS(a, b); }
    static inline bool any(S a) { return L::anyS(a); }
  };
  struct FloatLanes {
    static constexpr uint32_t width = L::kFloat;
    static constexpr float kInfinity = kSankoffFloatInfinity;
    static inline F zero() { return L::setF(0.0f); }
    static inline F infinity() { return L::setF(kSankoffFloatInfinity); }
    static inline F load(const float *p) { return L::loadF(p); }
    static inline void store(float *p, F v) { L::storeF(p, v); }
    static inline F set(float x) { return L::setF(x); }
    static inline F add(F a, F b) { return L::addF(a, b); }
    static inline F min(F a, F b) { return L::minF(a, b); }
    // Float sums only reach the infinity from an infinite term.
    static inline F overflow(F, F, F) { return L::setF(0.0f); }
    static inline F orR(F a, F) { return a; }
    static inline bool any(F) { return false; }
  };

  static int shortNode(const SankoffShortSet &set, const int16_t *const *kids, uint32_t count, int16_t *dest,
                       FitchLength &len, double *charSteps) {
    return nodeAll<int16_t, S, ShortLanes>(set, kids, count, dest, len, charSteps);
  }
  // Returns 0 in every case, as the float lanes never report an overflow.
  static int floatNode(const SankoffFloatSet &set, const float *const *kids, uint32_t count, float *dest,
                       FitchLength &len, double *charSteps) {
    return nodeAll<float, F, FloatLanes>(set, kids, count, dest, len, charSteps);
  }

  // Joins two vectors for character c alone. a, b and dest are the starts of whole nodes, since
  // node adds the character's offset itself. An impossible join and an overflow both return 1;
  // least is unweighted and set either way.
  template <class Cost, class Reg, class Lanes>
  static int pair(const SankoffSet<Cost> &set, uint32_t c, const Cost *a, const Cost *b, Cost *dest, double &least) {
    const Cost *kids[2] = {a, b};
    bool overflow = false;
    Cost m;
    const bool possible = node<Cost, Reg, Lanes>(set, set.chars[c], kids, 2, dest, overflow, m);
    least = static_cast<double>(m);
    return possible && !overflow ? 0 : 1;
  }
  static int shortPair(const SankoffShortSet &set, uint32_t c, const int16_t *a, const int16_t *b, int16_t *dest,
                       double &least) {
    return pair<int16_t, S, ShortLanes>(set, c, a, b, dest, least);
  }
  static int floatPair(const SankoffFloatSet &set, uint32_t c, const float *a, const float *b, float *dest,
                       double &least) {
    return pair<float, F, FloatLanes>(set, c, a, b, dest, least);
  }

  static constexpr SankoffKernels table(const char *name) {
    return SankoffKernels{name, shortNode, floatNode, shortPair, floatPair};
  }
};
