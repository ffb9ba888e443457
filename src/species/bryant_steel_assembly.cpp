// Bryant-Steel: candidate clusters (taxon 0 outside all of them) from a taxon-by-taxon
// insertion test and from quartet affinities, the pairs of disjoint clusters whose union is a
// cluster, and a dynamic programme that scores each cluster by its best resolution into two.
#include "species/bryant_steel_assembly.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <new>
#include <set>
#include <unordered_map>

#include "core/memory.h"
#include "core/run_state.h"
#include "species/quartet_store.h"

namespace {

using Cluster = std::vector<uint64_t>;

bool has(const Cluster &c, uint32_t t) { return c[t / 64] >> (t % 64) & 1; }
void put(Cluster &c, uint32_t t) { c[t / 64] |= 1ull << (t % 64); }

// Ascending as unsigned numbers read from the highest word.
bool clusterLess(const Cluster &a, const Cluster &b) {
  for (size_t w = a.size(); w-- > 0;)
    if (a[w] != b[w]) return a[w] < b[w];
  return false;
}

// What the tables of the assembly take, counted as they grow against the budget (0: none),
// so that candidates beyond the machine's memory end the assembly before they are made.
class MemoryBudget {
 public:
  MemoryBudget(uint64_t budget, uint32_t words) : budget_(budget), clusterBytes_(words * 8 + kClusterOverhead) {}
  // Whether that many more clusters, pair entries and weight-table bytes still fit.
  bool fits(uint64_t clusters, uint64_t pairs = 0, uint64_t tableBytes = 0) const {
    if (budget_ == 0) return true;
    const double bytes = double(clusters) * double(clusterBytes_) + double(pairs) * kPairBytes + double(tableBytes);
    return double(used_) + bytes <= double(budget_);
  }
  void take(uint64_t clusters, uint64_t pairs = 0, uint64_t tableBytes = 0) {
    used_ += clusters * clusterBytes_ + pairs * kPairBytes + tableBytes;
  }

 private:
  // A cluster held in a sorted set and in a table: its words on the heap, the vectors and the
  // set's node, with the allocator's headers.
  static constexpr uint64_t kClusterOverhead = 160;
  static constexpr uint64_t kPairBytes = 8;
  uint64_t budget_, clusterBytes_, used_ = 0;
};

struct ClusterHash {
  size_t operator()(const Cluster &c) const {
    uint64_t h = 1469598103934665603ull;
    for (uint64_t w : c) h = (h ^ w) * 1099511628211ull;
    return h;
  }
};

} // namespace

uint64_t bryantSteelMemoryBudget() { return getPhysicalMemoryBytes() / 4 * 3; }

int bryantSteelTree(const QuartetStore *store, bool useHash, std::vector<std::vector<uint64_t>> *result,
                    uint64_t memoryBudget) {
  uint32_t n = store->n, words = (n + 63) / 64;
  MemoryBudget memory(memoryBudget, words);
  auto w = [store](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return quartetWeight(store, a, b, c, d); };
  try {
    std::set<Cluster, decltype(&clusterLess)> candidates(clusterLess);
    auto single = [&](uint32_t t) {
      Cluster c(words, 0);
      put(c, t);
      return c;
    };
    // 1. Insertion: clusters over taxa 1..j.
    std::vector<Cluster> table;
    if (n >= 3) {
      Cluster c12(words, 0);
      put(c12, 1);
      put(c12, 2);
      table = {c12, single(1), single(2)};
    }
    for (uint32_t j = 3; j < n; j++) {
      if (isInterruptPending()) return 2;
      std::set<Cluster, decltype(&clusterLess)> next(clusterLess);
      next.insert(single(j));
      uint64_t visited = 0;
      for (const Cluster &S : table) {
        // Both tables are held at once; a table that doubles at every taxon soon outgrows memory.
        if (!memory.fits(table.size() + next.size() + 2)) return 1;
        if (++visited % 4096 == 0 && isInterruptPending()) return 2;
        std::vector<uint32_t> in, out;
        for (uint32_t t = 0; t < j; t++) (has(S, t) ? in : out).push_back(t);
        bool keep = false, grow = false;
        for (uint32_t g : in)
          for (uint32_t h : out) {
            if (!keep) {
              bool all = true;
              for (uint32_t t : in)
                if (t != g && w(g, t, j, h) == 0.0f) all = false;
              keep = all;
            }
            if (!grow) {
              bool all = true;
              for (uint32_t t : out)
                if (t != h && w(j, g, h, t) == 0.0f) all = false;
              grow = all;
            }
          }
        if (keep) next.insert(S);
        if (grow) {
          Cluster u = S;
          put(u, j);
          next.insert(u);
        }
      }
      table.assign(next.begin(), next.end());
    }
    if (!memory.fits(2 * table.size() + n)) return 1;
    candidates.insert(table.begin(), table.end());
    table = {};
    for (uint32_t t = 1; t < n; t++) candidates.insert(single(t));
    // 2. Affinities.
    std::vector<double> a(n);
    std::vector<uint32_t> order(n);
    for (uint32_t j = 0; j < n; j++)
      for (uint32_t k = 0; k < n; k++) {
        if (j == k) continue;
        for (uint32_t l = 0; l < n; l++) {
          if (l == j || l == k) {
            a[l] = -DBL_MAX;
            continue;
          }
          double s = 0.0;
          for (uint32_t m = 0; m < n; m++)
            if (m != j && m != k && m != l) s += double(w(j, l, m, k)) - w(j, m, l, k);
          a[l] = s;
        }
        for (uint32_t t = 0; t < n; t++) order[t] = t;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return a[x] > a[y]; });
        Cluster c = single(j);
        for (uint32_t m = 0; m + 3 <= n; m++) {
          put(c, order[m]);
          Cluster d = c;
          if (has(d, 0)) {
            for (uint32_t t = 0; t < n; t++) d[t / 64] ^= 1ull << (t % 64);
          }
          bool empty = std::all_of(d.begin(), d.end(), [](uint64_t x) { return x == 0; });
          if (!empty) {
            if (!memory.fits(candidates.size() + 1)) return 1;
            candidates.insert(d);
          }
        }
        if (isInterruptPending()) return 2;
      }
    // 3. Sorted clusters and the pairs whose union is a cluster.
    // The sorted copy, its index, the members and the dynamic programme's records: a few
    // clusters' worth for each.
    if (!memory.fits(3 * candidates.size())) return 1;
    memory.take(3 * candidates.size());
    std::vector<Cluster> C(candidates.begin(), candidates.end());
    candidates.clear();
    size_t count = C.size();
    std::vector<uint32_t> sizes(count);
    for (size_t i = 0; i < count; i++)
      for (uint64_t x : C[i]) sizes[i] += static_cast<uint32_t>(__builtin_popcountll(x));
    std::unordered_map<Cluster, size_t, ClusterHash> index;
    if (useHash)
      for (size_t i = 0; i < count; i++) index.emplace(C[i], i);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> pairs(count);
    Cluster u(words);
    for (size_t i = 0; i < count; i++)
      for (size_t J = i + 1; J < count; J++) {
        bool disjoint = true;
        for (uint32_t k = 0; k < words && disjoint; k++) disjoint = (C[i][k] & C[J][k]) == 0;
        if (!disjoint) continue;
        for (uint32_t k = 0; k < words; k++) u[k] = C[i][k] | C[J][k];
        size_t found = count;
        if (useHash) {
          auto it = index.find(u);
          if (it != index.end()) found = it->second;
        } else {
          auto it = std::lower_bound(C.begin() + static_cast<long>(J) + 1, C.end(), u, clusterLess);
          if (it != C.end() && *it == u) found = static_cast<size_t>(it - C.begin());
        }
        if (found < count) {
          if (!memory.fits(0, 2)) return 1;
          memory.take(0, 2);  // the pair, and its place among the kept ones
          pairs[found].emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(J));
        }
      }
    // 4. pairWeight(K; x, y) for clusters of 2 to n-2 taxa, over the taxa outside K.
    std::vector<std::vector<double>> pw(count);
    std::vector<std::vector<uint32_t>> members(count);
    for (size_t i = 0; i < count; i++)
      for (uint32_t t = 0; t < n; t++)
        if (has(C[i], t)) members[i].push_back(t);
    auto pairWeight = [&](size_t K, uint32_t x, uint32_t y) {
      return x > y ? pw[K][uint64_t(x) * n + y] : pw[K][uint64_t(y) * n + x];
    };
    uint64_t tables = 0;
    for (size_t i = 0; i < count; i++)
      if (sizes[i] >= 2 && sizes[i] <= n - 2) tables++;
    if (!memory.fits(0, 0, tables * n * n * sizeof(double))) return 1;
    for (size_t i = 0; i < count; i++) {
      if (sizes[i] < 2 || sizes[i] > n - 2) continue;
      if (isInterruptPending()) return 2;
      pw[i].assign(uint64_t(n) * n, 0.0);
      const auto &M = members[i];
      for (uint32_t x = 0; x < n; x++) {
        if (has(C[i], x)) continue;
        for (uint32_t y = 0; y < x; y++) {
          if (has(C[i], y)) continue;
          double s = 0.0;
          for (size_t p = 0; p < M.size(); p++)
            for (size_t q = p + 1; q < M.size(); q++) s += w(x, y, M[p], M[q]);
          pw[i][uint64_t(x) * n + y] = s;
        }
      }
    }
    // 5. The dynamic programme, clusters in sorted order (subsets first).
    std::vector<double> score(count, -DBL_MAX);
    std::vector<double> resolutions(count, 0.0);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> kept(count);
    for (size_t K = 0; K < count; K++) {
      if (isInterruptPending()) return 2;
      if (sizes[K] == 1) {
        score[K] = 0.0;
        resolutions[K] = 1.0;
        continue;
      }
      for (auto [A, B] : pairs[K]) {
        if (resolutions[A] == 0.0 || resolutions[B] == 0.0) continue;
        auto cross = [&](uint32_t X, uint32_t Y) {
          if (pw[X].empty()) return 0.0;
          double s = 0.0;
          for (uint32_t x : members[Y])
            for (uint32_t y = 0; y < n; y++)
              if (!has(C[K], y)) s += pairWeight(X, x, y);
          return s;
        };
        double within = 0.0;
        if (!pw[A].empty())
          for (size_t p = 0; p < members[B].size(); p++)
            for (size_t q = p + 1; q < members[B].size(); q++) within += pairWeight(A, members[B][p], members[B][q]);
        double value = score[A] + score[B] + cross(A, B) + cross(B, A) + within;
        double tol = 1e-9 * std::max(1.0, std::fabs(value));
        if (kept[K].empty() || value > score[K] + tol) {
          score[K] = value;
          kept[K].assign(1, {A, B});
        } else if (std::fabs(value - score[K]) <= tol) {
          kept[K].emplace_back(A, B);
        }
      }
      for (auto [A, B] : kept[K]) resolutions[K] += resolutions[A] * resolutions[B];
    }
    // 6. The tree: from the last resolvable cluster down through its first kept pairs.
    std::vector<Cluster> chosenClusters;
    size_t top = count;
    for (size_t K = count; K-- > 0;)
      if (sizes[K] >= 2 && !kept[K].empty() && resolutions[K] != 0.0) {
        top = K;
        break;
      }
    if (top == count) {
      result->clear();
      return 0;
    }
    std::vector<size_t> stack{top};
    while (!stack.empty()) {
      size_t K = stack.back();
      stack.pop_back();
      if (sizes[K] < 2) continue;
      if (sizes[K] <= n - 2) chosenClusters.push_back(C[K]);
      std::pair<uint32_t, uint32_t> chosen = kept[K][0];
      for (auto p : kept[K])
        if (resolutions[p.first] != 0.0 && resolutions[p.second] != 0.0 && p < chosen) chosen = p;
      stack.push_back(chosen.first);
      stack.push_back(chosen.second);
    }
    result->swap(chosenClusters);
  } catch (const std::bad_alloc &) {
    return 1;
  }
  return 0;
}
