// QFM: the initial bipartition (heaviest quartet with side affinities, or Reaz's greedy
// placement by sorted quartets), Fiduccia-Mattheyses passes over single-taxon moves with
// incrementally updated gains, sub-stores for each side with an artificial taxon for the other
// side, and the joining of the two subtrees where the artificial taxa were.
#include "species/qfm_assembly.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/thread_group.h"
#include "species/quartet_store.h"

namespace {

// The score of quartet {a,b,c,d} (weights w0 = ab|cd, w1 = ac|bd, w2 = ad|bc) under the sides
// of its four taxa; satisfiedOnly leaves out the violated topologies.
inline double quartetStatus(uint8_t sa, uint8_t sb, uint8_t sc, uint8_t sd, const float *w, bool satisfiedOnly) {
  int ones = sa + sb + sc + sd;
  if (ones != 2) return 0.0;
  int split = sa == sb ? 0 : (sa == sc ? 1 : 2);
  double value = w[split];
  if (!satisfiedOnly)
    for (int t = 0; t < 3; t++)
      if (t != split) value -= w[t];
  return value;
}

inline void weightsOf(const QuartetStore *s, uint32_t a, uint32_t b, uint32_t c, uint32_t d, float *w) {
  w[0] = quartetWeight(s, a, b, c, d);
  w[1] = quartetWeight(s, a, c, b, d);
  w[2] = quartetWeight(s, a, d, b, c);
}

// The four-taxon sets that hold a non-zero topology, listed when they are few, so that the sums
// over a taxon's quartets walk them instead of every set of the taxa.
struct StoredSets {
  struct Set {
    uint32_t t[4];  // i > j > k > l
    float w[3];     // ij|kl, ik|jl, il|jk
  };
  std::vector<Set> sets;              // ascending in (i, j, k, l)
  std::vector<std::vector<uint32_t>> of;  // per taxon, its sets by their other taxa ascending

  explicit StoredSets(const QuartetStore *store) : of(store->n) {
    for (const StoredQuartet &q : storedQuartetsInOrder(store)) {
      QuartetSetPosition p = quartetSetPosition(q);
      const uint32_t *last = sets.empty() ? nullptr : sets.back().t;
      if (!last || last[0] != p.i || last[1] != p.j || last[2] != p.k || last[3] != p.l)
        sets.push_back({{p.i, p.j, p.k, p.l}, {0.0f, 0.0f, 0.0f}});
      sets.back().w[p.topology] = q.value;
    }
    for (uint32_t e = 0; e < sets.size(); e++)
      for (uint32_t x : sets[e].t) of[x].push_back(e);
    for (uint32_t x = 0; x < of.size(); x++) {
      auto key = [&](uint32_t e) {
        uint32_t o[3];
        othersAscending(sets[e], x, o);
        return uint64_t(o[0]) << 42 | uint64_t(o[1]) << 21 | o[2];
      };
      std::stable_sort(of[x].begin(), of[x].end(), [&](uint32_t e, uint32_t f) { return key(e) < key(f); });
    }
  }

  // The three members other than x, ascending.
  static void othersAscending(const Set &s, uint32_t x, uint32_t *o) {
    uint32_t n = 0;
    for (int r = 3; r >= 0; r--)
      if (s.t[r] != x) o[n++] = s.t[r];
  }
  // The weight of the topology that pairs p with q.
  static float pairWeight(const Set &s, uint32_t p, uint32_t q) {
    uint32_t partner = p == s.t[0] ? q : q == s.t[0] ? p : 0;  // the partner of i
    if (p != s.t[0] && q != s.t[0])
      for (int r = 1; r < 4; r++)
        if (s.t[r] != p && s.t[r] != q) partner = s.t[r];
    for (int r = 1; r < 4; r++)
      if (s.t[r] == partner) return s.w[r - 1];
    return 0.0f;
  }
};

// The part of the change of y's gain that quartet {x, y, u, v} gives when x moves.
inline double gainChangeTerm(uint8_t sx, uint8_t sy, uint8_t su, uint8_t sv, const float *w, bool satisfiedOnly) {
  double s00 = quartetStatus(sx, sy, su, sv, w, satisfiedOnly);
  double s01 = quartetStatus(sx, sy ^ 1, su, sv, w, satisfiedOnly);
  double s11 = quartetStatus(sx ^ 1, sy ^ 1, su, sv, w, satisfiedOnly);
  double s10 = quartetStatus(sx ^ 1, sy, su, sv, w, satisfiedOnly);
  return (s11 - s10) - (s01 - s00);
}

struct Partitioner;
// What a gain step of the thread group works on, filled before each step.
struct GainStep {
  Partitioner *p = nullptr;
  const std::vector<uint8_t> *locked = nullptr;
  int64_t moved = -1;
};

struct Partitioner {
  const QuartetStore *store;
  const QfmSettings &settings;
  RandomGenerator *generator;
  uint32_t m;
  std::vector<uint8_t> side;
  std::vector<double> gain, satisfiedGain;

  ThreadGroup *group = nullptr;  // gains computed in ranges of taxa when several threads
  GainStep *step = nullptr;      // the group's shared step record
  const StoredSets *listed = nullptr;  // the stored sets, when few

  // The change of the score (or of its satisfied part) when x alone changes side. Reads only.
  double gainOf(uint32_t x, bool satisfiedOnly) const {
    double g = 0.0;
    float w[3];
    const uint8_t *s = side.data();
    uint8_t sx = s[x], moved = sx ^ 1;
    if (listed) {
      // The same terms in the same order as the scan below, without its empty sets.
      for (uint32_t e : listed->of[x]) {
        const StoredSets::Set &q = listed->sets[e];
        uint32_t o[3];
        StoredSets::othersAscending(q, x, o);
        for (int r = 0; r < 3; r++) w[r] = StoredSets::pairWeight(q, x, o[r]);
        g += quartetStatus(moved, s[o[0]], s[o[1]], s[o[2]], w, satisfiedOnly) -
             quartetStatus(sx, s[o[0]], s[o[1]], s[o[2]], w, satisfiedOnly);
      }
      return g;
    }
    for (uint32_t a = 0; a < m; a++) {
      if (a == x) continue;
      for (uint32_t b = a + 1; b < m; b++) {
        if (b == x) continue;
        for (uint32_t c = b + 1; c < m; c++) {
          if (c == x) continue;
          weightsOf(store, x, a, b, c, w);
          if (w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f) continue;
          g += quartetStatus(moved, s[a], s[b], s[c], w, satisfiedOnly) -
               quartetStatus(sx, s[a], s[b], s[c], w, satisfiedOnly);
        }
      }
    }
    return g;
  }

  // How moving x changes y's gain: the quartets holding both. Reads only.
  double gainChange(uint32_t y, uint32_t x, bool satisfiedOnly) const {
    double delta = 0.0;
    float w[3];
    const uint8_t *s = side.data();
    uint8_t sx = s[x], sy = s[y];
    for (uint32_t u = 0; u < m; u++) {
      if (u == x || u == y) continue;
      for (uint32_t v = u + 1; v < m; v++) {
        if (v == x || v == y) continue;
        weightsOf(store, x, y, u, v, w);
        if (w[0] == 0.0f && w[1] == 0.0f && w[2] == 0.0f) continue;
        delta += gainChangeTerm(sx, sy, s[u], s[v], w, satisfiedOnly);
      }
    }
    return delta;
  }

  // One step of gain work over the taxa of a member's range: fresh gains (moved = -1) or their
  // update after the move of taxon moved; locked taxa are skipped.
  void gainRange(uint32_t first, uint32_t end, const std::vector<uint8_t> &locked, int64_t moved) {
    if (listed && moved >= 0 && first < end) {
      // One walk over the sets of the moved taxon; each y of the range sums its sets in the
      // order gainChange would (that order, less x and y, is ascending in the other two).
      uint32_t x = static_cast<uint32_t>(moved);
      const uint8_t *s = side.data();
      std::vector<double> delta(end - first, 0.0), satisfiedDelta(end - first, 0.0);
      for (uint32_t e : listed->of[x]) {
        const StoredSets::Set &q = listed->sets[e];
        uint32_t o[3];
        StoredSets::othersAscending(q, x, o);
        for (int r = 0; r < 3; r++) {
          uint32_t y = o[r];
          if (y < first || y >= end || locked[y]) continue;
          uint32_t u = o[r == 0 ? 1 : 0], v = o[r == 2 ? 1 : 2];
          float w[3] = {StoredSets::pairWeight(q, x, y), StoredSets::pairWeight(q, x, u),
                        StoredSets::pairWeight(q, x, v)};
          delta[y - first] += gainChangeTerm(s[x], s[y], s[u], s[v], w, false);
          satisfiedDelta[y - first] += gainChangeTerm(s[x], s[y], s[u], s[v], w, true);
        }
      }
      for (uint32_t y = first; y < end; y++) {
        if (locked[y]) continue;
        gain[y] += delta[y - first];
        satisfiedGain[y] += satisfiedDelta[y - first];
      }
      return;
    }
    for (uint32_t y = first; y < end; y++) {
      if (locked[y]) continue;
      if (moved < 0) {
        gain[y] = gainOf(y, false);
        satisfiedGain[y] = gainOf(y, true);
      } else {
        gain[y] += gainChange(y, static_cast<uint32_t>(moved), false);
        satisfiedGain[y] += gainChange(y, static_cast<uint32_t>(moved), true);
      }
    }
  }
  static void gainMember(uint32_t member, void *shared, void *) {
    auto *work = static_cast<GainStep *>(shared);
    Partitioner *p = work->p;
    uint32_t count = getThreadGroupSize(p->group);
    uint32_t chunk = (p->m + count - 1) / count;
    uint32_t first = std::min(p->m, member * chunk), end = std::min(p->m, first + chunk);
    p->gainRange(first, end, *work->locked, work->moved);
  }
  void updateGains(const std::vector<uint8_t> &locked, int64_t moved) {
    if (!group) {
      gainRange(0, m, locked, moved);
      return;
    }
    *step = GainStep{this, &locked, moved};
    runThreadGroupStep(group);
  }

  double affinity(const std::vector<uint32_t> &S, uint32_t x, const std::vector<uint32_t> &T) {
    double sum = 0.0;
    for (uint32_t c : S)
      for (size_t e = 0; e < T.size(); e++)
        for (size_t f = e + 1; f < T.size(); f++)
          sum += quartetWeight(store, c, x, T[e], T[f]) - quartetWeight(store, c, T[e], x, T[f]) -
                 quartetWeight(store, c, T[f], x, T[e]);
    return sum;
  }

  // affinity over the listed sets: sideS and sideT are the side numbers of S and T, position the
  // place of each placed taxon in its side's list. The terms are added in the order of the loops
  // above (c by position in S, then e before f by position in T).
  double listedAffinity(uint32_t x, uint8_t sideS, uint8_t sideT, const std::vector<uint32_t> &position) const {
    struct Term {
      uint32_t c, e, f;
      float value;
    };
    std::vector<Term> terms;
    for (uint32_t k : listed->of[x]) {
      const StoredSets::Set &q = listed->sets[k];
      uint32_t o[3], inS = 0, inT = 0, c = 0, t[2] = {0, 0};
      StoredSets::othersAscending(q, x, o);
      for (uint32_t y : o) {
        if (side[y] == sideS) {
          c = y;
          inS++;
        } else if (side[y] == sideT && inT < 2) {
          t[inT++] = y;
        }
      }
      if (inS != 1 || inT != 2) continue;
      uint32_t e = position[t[0]] < position[t[1]] ? t[0] : t[1], f = e == t[0] ? t[1] : t[0];
      float value = StoredSets::pairWeight(q, c, x) - StoredSets::pairWeight(q, c, e) - StoredSets::pairWeight(q, c, f);
      terms.push_back({position[c], position[e], position[f], value});
    }
    std::sort(terms.begin(), terms.end(), [](const Term &a, const Term &b) {
      return a.c != b.c ? a.c < b.c : a.e != b.e ? a.e < b.e : a.f < b.f;
    });
    double sum = 0.0;
    for (const Term &t : terms) sum += t.value;
    return sum;
  }

  // A = the pair of the heaviest topology holding the smallest index; 2 when interrupted (the
  // scan covers every four-taxon set, minutes on hundreds of taxa).
  int heaviestQuartet() {
    float best = -1.0f;
    uint32_t q[4] = {0, 1, 2, 3};
    if (isInterruptPending()) return 2;
    if (listed) {
      // The listed sets in scan order; a positive heaviest weight is found among them (with
      // none, an unstored topology of weight 0 may come first, and the full scan decides).
      for (const StoredSets::Set &set : listed->sets) {
        const uint32_t *t = set.t;
        const uint32_t tops[3][4] = {{t[0], t[1], t[2], t[3]}, {t[0], t[2], t[1], t[3]}, {t[0], t[3], t[1], t[2]}};
        for (int r = 0; r < 3; r++)
          if (set.w[r] > best) {
            best = set.w[r];
            std::copy(tops[r], tops[r] + 4, q);
          }
      }
      if (best > 0.0f) return placeHeaviest(q);
      best = -1.0f;
    }
    for (uint32_t i = 3; i < m; i++)
      for (uint32_t j = 2; j < i; j++) {
        if (isInterruptPending()) return 2;
        for (uint32_t k = 1; k < j; k++)
          for (uint32_t l = 0; l < k; l++) {
            const uint32_t tops[3][4] = {{i, j, k, l}, {i, k, j, l}, {i, l, j, k}};
            for (const auto &t : tops) {
              float w = quartetWeight(store, t[0], t[1], t[2], t[3]);
              if (w > best) {
                best = w;
                std::copy(t, t + 4, q);
              }
            }
          }
      }
    return placeHeaviest(q);
  }

  int placeHeaviest(const uint32_t *q) {
    side.assign(m, 2);
    bool lowInFirst = std::min(q[0], q[1]) < std::min(q[2], q[3]);
    side[q[0]] = side[q[1]] = lowInFirst ? 0 : 1;
    side[q[2]] = side[q[3]] = lowInFirst ? 1 : 0;
    return 0;
  }

  int partitionA() {
    if (int rc = heaviestQuartet(); rc != 0) return rc;
    std::vector<uint32_t> A, B, position(m, 0);
    auto join = [&](std::vector<uint32_t> &S, uint32_t x) {
      position[x] = static_cast<uint32_t>(S.size());
      S.push_back(x);
    };
    for (uint32_t x = 0; x < m; x++)
      if (side[x] == 0)
        join(A, x);
      else if (side[x] == 1)
        join(B, x);
    for (uint32_t x = 0; x < m; x++) {
      if (side[x] != 2) continue;
      if (isInterruptPending()) return 2;
      bool toA = listed ? listedAffinity(x, 0, 1, position) > listedAffinity(x, 1, 0, position)
                        : affinity(A, x, B) > affinity(B, x, A);
      side[x] = toA ? 0 : 1;
      join(toA ? A : B, x);
    }
    return 0;
  }

  struct Topology {
    uint32_t p[4];  // each pair ascending, the pair with the smaller first taxon first
    float w;
  };

  int partitionReaz() {
    std::vector<Topology> list;
    forEachStoredQuartet(store, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, float w) {
      uint32_t p0 = std::min(a, b), p1 = std::max(a, b), p2 = std::min(c, d), p3 = std::max(c, d);
      if (p2 < p0) {
        std::swap(p0, p2);
        std::swap(p1, p3);
      }
      list.push_back({{p0, p1, p2, p3}, w});
    });
    std::stable_sort(list.begin(), list.end(), [](const Topology &x, const Topology &y) {
      if (std::fabs(x.w - y.w) >= 1e-10) return x.w > y.w;
      const uint32_t kx[4] = {x.p[1], x.p[0], x.p[3], x.p[2]}, ky[4] = {y.p[1], y.p[0], y.p[3], y.p[2]};
      return std::lexicographical_compare(kx, kx + 4, ky, ky + 4);
    });
    side.assign(m, 2);
    uint32_t unplaced = m;
    auto place = [&](uint32_t x, uint8_t s) {
      if (side[x] == 2) {
        side[x] = s;
        unplaced--;
      }
    };
    for (const Topology &t : list) {
      if (unplaced == 0) break;
      uint32_t a = t.p[0], b = t.p[1], c = t.p[2], d = t.p[3];
      if (side[a] == 2 && side[b] == 2 && side[c] == 2 && side[d] == 2) {
        place(a, 0);
        place(b, 0);
        place(c, 1);
        place(d, 1);
        continue;
      }
      if (side[a] == 2) {
        if (side[b] == 0)
          place(a, 0);
        else if (side[c] == 0 || side[d] == 0)
          place(a, 1);
        else if (side[b] == 1)
          place(a, 1);
        else if (side[c] == 1 || side[d] == 1)
          place(a, 0);
      }
      if (side[b] == 2 && side[a] != 2) place(b, side[a]);
      if (side[c] == 2) {
        if (side[d] != 2)
          place(c, side[d]);
        else
          place(c, side[a] != 0 && side[b] != 0 ? 0 : 1);
      }
      if (side[d] == 2 && side[c] != 2) place(d, side[c]);
    }
    for (uint32_t x = 0; x < m; x++)
      if (side[x] == 2) place(x, randomCoin(generator) ? 0 : 1);
    return 0;
  }

  // Whether ab|cd is supported: present, or with real weights outweighing both alternatives.
  bool supports(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    float w = quartetWeight(store, a, b, c, d);
    if (!settings.weighted) return w != 0.0f;
    return w > quartetWeight(store, a, c, b, d) && w > quartetWeight(store, a, d, b, c);
  }

  // Satisfied minus violated weight of the topologies with two taxa in the cluster and two out.
  double clusterScore(const std::vector<uint8_t> &in) {
    double score = 0.0;
    forEachStoredQuartet(store, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, float w) {
      if (in[a] + in[b] + in[c] + in[d] != 2) return;
      if (in[a] == in[b])
        score += w;
      else
        score -= w;
    });
    return score;
  }

  // Uses the best cluster (both sides of at least two) as the bipartition; false when none.
  bool bestCluster(const std::vector<std::vector<uint8_t>> &clusters) {
    double best = 0.0;
    const std::vector<uint8_t> *chosen = nullptr;
    for (const auto &c : clusters) {
      uint32_t size = 0;
      for (uint8_t x : c) size += x;
      if (size < 2 || m - size < 2) continue;
      double score = clusterScore(c);
      if (!chosen || score > best) {
        best = score;
        chosen = &c;
      }
    }
    if (!chosen) return false;
    side.assign(m, 1);
    for (uint32_t x = 0; x < m; x++)
      if ((*chosen)[x]) side[x] = 0;
    return true;
  }

  // Bryant-Steel-style candidate clusters over the members, position 0 outside all of them.
  int partitionB() {
    std::vector<std::vector<uint8_t>> table;
    auto single = [&](uint32_t t) {
      std::vector<uint8_t> c(m, 0);
      c[t] = 1;
      return c;
    };
    std::vector<uint8_t> both(m, 0);
    both[1] = both[2] = 1;
    table = {both, single(1), single(2)};
    for (uint32_t j = 3; j < m; j++) {
      if (isInterruptPending()) return 2;
      std::vector<std::vector<uint8_t>> next{single(j)};
      // The table is used as it stands once it holds maxSplitsB clusters.
      auto full = [&] { return settings.maxSplitsB > 0 && next.size() >= static_cast<size_t>(settings.maxSplitsB); };
      bool limit = full();
      for (const auto &S : table) {
        if (limit) break;
        std::vector<uint32_t> in, out;
        for (uint32_t t = 0; t < j; t++) (S[t] ? in : out).push_back(t);
        bool grow = false, keep = false;
        for (uint32_t g : in)
          for (uint32_t h : out) {
            if (!grow) {
              bool all = true;
              for (uint32_t t : out)
                if (t != h && !supports(j, g, h, t)) all = false;
              grow = all;
            }
            if (!keep) {
              bool all = true;
              for (uint32_t t : in)
                if (t != g && !supports(g, t, j, h)) all = false;
              keep = all;
            }
          }
        if (grow) {
          std::vector<uint8_t> u = S;
          u[j] = 1;
          next.push_back(u);
          if ((limit = full())) break;
        }
        if (keep) {
          next.push_back(S);
          limit = full();
        }
      }
      table.swap(next);
      if (limit) {
        printHooks.print("    mfm->maxSplitsB=%d reached\n", settings.maxSplitsB);
        break;
      }
    }
    if (table.size() == m || !bestCluster(table)) return partitionA();
    return 0;
  }

  // Average-linkage clusters of the members by quartet support.
  int partitionC() {
    // distance(i, j) = minus the pairs {k, l} of other members for which ij|kl is supported.
    std::vector<double> d(uint64_t(m) * m, 0.0);
    for (uint32_t i = 0; i < m; i++)
      for (uint32_t j = i + 1; j < m; j++) {
        double count = 0;
        for (uint32_t k = 0; k < m; k++)
          for (uint32_t l = k + 1; l < m; l++)
            if (k != i && k != j && l != i && l != j && supports(i, j, k, l)) count++;
        d[uint64_t(i) * m + j] = d[uint64_t(j) * m + i] = -count;
        if (isInterruptPending()) return 2;
      }
    // Nodes: members 0..m-1, then each join; children kept for the preorder.
    std::vector<std::vector<uint8_t>> members;
    std::vector<std::pair<int32_t, int32_t>> children;
    std::vector<uint32_t> size;
    for (uint32_t i = 0; i < m; i++) {
      std::vector<uint8_t> one(m, 0);
      one[i] = 1;
      members.push_back(one);
      children.emplace_back(-1, -1);
      size.push_back(1);
    }
    std::vector<uint32_t> active(m);
    for (uint32_t i = 0; i < m; i++) active[i] = i;
    std::vector<std::vector<double>> dist(m, std::vector<double>(m));
    for (uint32_t i = 0; i < m; i++)
      for (uint32_t j = 0; j < m; j++) dist[i][j] = d[uint64_t(i) * m + j];
    std::vector<uint32_t> node(m);
    for (uint32_t i = 0; i < m; i++) node[i] = i;
    while (active.size() > 1) {
      size_t bi = 0, bj = 1;
      for (size_t i = 0; i < active.size(); i++)
        for (size_t j = i + 1; j < active.size(); j++)
          if (dist[active[i]][active[j]] < dist[active[bi]][active[bj]]) {
            bi = i;
            bj = j;
          }
      uint32_t a = active[bi], b = active[bj];
      std::vector<uint8_t> joined(m, 0);
      for (uint32_t x = 0; x < m; x++) joined[x] = members[node[a]][x] | members[node[b]][x];
      members.push_back(joined);
      children.emplace_back(static_cast<int32_t>(node[a]), static_cast<int32_t>(node[b]));
      size.push_back(size[node[a]] + size[node[b]]);
      uint32_t na = size[node[a]], nb = size[node[b]];
      for (uint32_t c : active)
        if (c != a && c != b) dist[a][c] = dist[c][a] = (na * dist[a][c] + nb * dist[b][c]) / (na + nb);
      node[a] = static_cast<uint32_t>(members.size() - 1);
      active.erase(active.begin() + static_cast<long>(bj));
    }
    // Preorder below the top; a child of the top whose sibling is a tip shows a trivial split.
    int32_t top = static_cast<int32_t>(members.size() - 1);
    std::vector<std::vector<uint8_t>> ordered;
    std::vector<int32_t> stack;
    auto [c1, c2] = children[top];
    if (c2 >= 0) stack.push_back(c2);
    if (c1 >= 0) stack.push_back(c1);
    while (!stack.empty()) {
      int32_t v = stack.back();
      stack.pop_back();
      if (children[v].first < 0) continue;
      int32_t sibling = v == c1 ? c2 : v == c2 ? c1 : -2;
      if (!(sibling >= 0 && children[sibling].first < 0)) ordered.push_back(members[v]);
      stack.push_back(children[v].second);
      stack.push_back(children[v].first);
    }
    if (!bestCluster(ordered)) return partitionA();
    return 0;
  }

  // Fiduccia-Mattheyses passes.
  int improve() {
    gain.assign(m, 0.0);
    satisfiedGain.assign(m, 0.0);
    for (;;) {
      if (isInterruptPending()) return 2;
      uint32_t count[2] = {0, 0};
      for (uint32_t x = 0; x < m; x++) count[side[x]]++;
      bool fresh = settings.iteration == QfmIteration::New;
      std::vector<uint8_t> locked(m, 0);
      if (fresh) updateGains(locked, -1);
      std::vector<uint8_t> passStart = side, best = side;
      double cumulative = 0.0, bestGain = 0.0;
      for (;;) {
        if (isInterruptPending()) return 2;
        if (!fresh) updateGains(locked, -1);
        std::vector<uint32_t> ties;
        double top = 0.0;
        for (uint32_t y = 0; y < m; y++) {
          if (locked[y] || count[side[y]] <= 2) continue;
          double tol = 1e-9 * std::max(1.0, std::fabs(top));
          if (ties.empty() || gain[y] > top + tol) {
            ties.assign(1, y);
            top = gain[y];
          } else if (std::fabs(gain[y] - top) <= tol) {
            ties.push_back(y);
          }
        }
        if (ties.empty()) break;
        if (ties.size() > 1) {
          std::vector<uint32_t> second;
          double topS = 0.0;
          for (uint32_t y : ties) {
            double tol = 1e-9 * std::max(1.0, std::fabs(topS));
            if (second.empty() || satisfiedGain[y] > topS + tol) {
              second.assign(1, y);
              topS = satisfiedGain[y];
            } else if (std::fabs(satisfiedGain[y] - topS) <= tol) {
              second.push_back(y);
            }
          }
          ties = second;
        }
        uint32_t x = ties.size() == 1 ? ties[0] : ties[randomInteger(generator, static_cast<uint32_t>(ties.size()))];
        locked[x] = 1;
        cumulative += gain[x];
        if (fresh) updateGains(locked, x);
        count[side[x]]--;
        side[x] ^= 1;
        count[side[x]]++;
        if (cumulative > bestGain) {
          bestGain = cumulative;
          best = side;
        }
      }
      side = best;
      if (bestGain < 1e-6) break;
      bool exchanged = true;
      for (uint32_t x = 0; x < m && exchanged; x++) exchanged = best[x] != passStart[x];
      if (exchanged && fresh) break;
    }
    return 0;
  }
};

int bipartitionWith(const QuartetStore *store, const QfmSettings &settings, RandomGenerator *generator,
                    std::vector<uint8_t> *sides, ThreadGroup *group, GainStep *step);

struct Qfm {
  const QfmSettings &settings;
  RandomGenerator generator;
  AssemblyTree *tree;
  uint32_t nextDummy;

  void attachStar(const std::vector<uint32_t> &labels) {
    if (labels.size() == 2) {
      tree->link(labels[0], labels[1]);
    } else if (labels.size() >= 3) {
      uint32_t hub = tree->newInternal();
      for (uint32_t x : labels) tree->link(hub, x);
    }
  }

  int divide(const QuartetStore *store, const std::vector<uint32_t> &labels) {
    if (isInterruptPending()) return 2;
    uint32_t m = static_cast<uint32_t>(labels.size());
    if (m < 4 || store->nonZero == 0) {
      attachStar(labels);
      return 0;
    }
    std::vector<uint8_t> side;
    if (int rc = qfmBipartitionWith(store, &side); rc != 0) return rc;
    std::vector<uint32_t> X[2];
    for (uint32_t i = 0; i < m; i++) X[side[i]].push_back(i);
    uint32_t dummies[2];
    for (int s = 0; s < 2; s++) {
      dummies[s] = nextDummy++;
      QuartetStore *sub = qfmSideStore(store, X[s], settings.hashThresholdBytes);
      if (!sub) return 1;
      std::vector<uint32_t> subLabels;
      for (uint32_t i : X[s]) subLabels.push_back(labels[i]);
      subLabels.push_back(dummies[s]);
      int rc = divide(sub, subLabels);
      freeQuartetStore(sub);
      if (rc != 0) return rc;
    }
    // The edge between the two subtrees is where the artificial taxa were.
    uint32_t x = tree->adjacent[dummies[0]][0], y = tree->adjacent[dummies[1]][0];
    tree->unlink(dummies[0], x);
    tree->unlink(dummies[1], y);
    tree->link(x, y);
    return 0;
  }

  ThreadGroup *group = nullptr;
  GainStep *step = nullptr;
  int qfmBipartitionWith(const QuartetStore *store, std::vector<uint8_t> *side) {
    return bipartitionWith(store, settings, &generator, side, group, step);
  }
};

} // namespace

double bipartitionScore(const QuartetStore *store, const std::vector<uint8_t> &sides) {
  double score = 0.0;
  forEachStoredQuartet(store, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, float w) {
    if (sides[a] == sides[b] && sides[c] == sides[d] && sides[a] != sides[c])
      score += w;
    else if (sides[a] != sides[b] && sides[c] != sides[d])
      score -= w;
  });
  return score;
}

namespace {

int bipartitionWith(const QuartetStore *store, const QfmSettings &settings, RandomGenerator *generator,
                    std::vector<uint8_t> *sides, ThreadGroup *group, GainStep *step) {
  Partitioner p{store, settings, generator, store->n, {}, {}, {}, group, step};
  int rc;
  try {
    std::unique_ptr<StoredSets> listed;
    if (fewStoredQuartets(store)) {
      listed = std::make_unique<StoredSets>(store);
      p.listed = listed.get();
    }
    if (p.m == 4) {
      rc = p.heaviestQuartet();
      if (rc == 0) *sides = p.side;
      return rc;
    }
    switch (settings.partition) {
    case QfmPartition::Reaz: rc = p.partitionReaz(); break;
    case QfmPartition::B: rc = p.partitionB(); break;
    case QfmPartition::C: rc = p.partitionC(); break;
    default: rc = p.partitionA(); break;
    }
    if (rc == 0 && p.m > 4) rc = p.improve();
  } catch (const std::bad_alloc &) {
    return 1;
  }
  *sides = p.side;
  return rc;
}

} // namespace

QuartetStore *qfmSideStore(const QuartetStore *parent, const std::vector<uint32_t> &members,
                           uint64_t hashThresholdBytes) {
  uint32_t k = static_cast<uint32_t>(members.size()), dummy = k;
  // Sized as the parent: a sparse parent gives sparse sub-stores unless they are small.
  QuartetStoreSizing sizing;
  sizing.hashThresholdBytes = hashThresholdBytes;
  QuartetStore *s = newQuartetStore(k + 1, parent->capacity, false, false, nullptr, sizing);
  if (!s) return nullptr;
  std::vector<uint32_t> local(parent->n, dummy);
  for (uint32_t i = 0; i < k; i++) local[members[i]] = i;
  forEachStoredQuartet(parent, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, float w) {
    int outside = (local[a] == dummy) + (local[b] == dummy) + (local[c] == dummy) + (local[d] == dummy);
    if (outside > 1) return;
    addQuartetWeight(s, local[a], local[b], local[c], local[d], w);
  });
  if (s->failed) {
    freeQuartetStore(s);
    return nullptr;
  }
  return s;
}

int qfmBipartition(const QuartetStore *store, const QfmSettings &settings, RandomGenerator *generator,
                   std::vector<uint8_t> *sides) {
  return bipartitionWith(store, settings, generator, sides, nullptr, nullptr);
}

int runQFM(const QuartetStore *store, const QfmSettings &settings, AssemblyTree *out) {
  uint32_t n = store->n;
  *out = AssemblyTree(3 * n + 4);
  Qfm q{settings, {}, out, n};
  seedRandomGenerator(&q.generator, 1, 0);
  std::unique_ptr<ThreadGroup, int (*)(ThreadGroup *)> group(nullptr, freeThreadGroup);
  GainStep step;
  if (settings.threads > 1) {
    q.step = &step;
    group.reset(newThreadGroup(settings.threads, nullptr, 0, &step, 0));
    if (!group) return -1;
    for (uint32_t k = 0; k < settings.threads; k++) setThreadGroupFunction(group.get(), k, Partitioner::gainMember);
    q.group = group.get();
  }
  std::vector<uint32_t> labels(n);
  for (uint32_t i = 0; i < n; i++) labels[i] = i;
  try {
    return q.divide(store, labels);
  } catch (const std::bad_alloc &) {
    return 1;
  }
}
