// Incremental minimum-evolution scores. The ordinary least-squares length of a branch with
// subtrees A and B on one side and C and D on the other is
//   (1/2) [lambda (dAC + dBD) + (1 - lambda)(dAD + dBC) - dAB - dCD],
//   lambda = (|A||D| + |B||C|) / ((|A| + |B|)(|C| + |D|)),
// and that of the branch to a tip i beside A and B is (1/2)(diA + diB - dAB), dXY the mean
// distance between X and Y (Vach; Rzhetsky and Nei). A rearranged tree's subtrees are the base
// tree's, or a base subtree with another added or taken away (the part moved); which, is read
// from sums of random keys of their tips. Sums of distances between such sets follow from the
// base's table of sums between every two of its subtrees.
#include "distance/minimum_evolution_swap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include <sys/mman.h>

namespace {

constexpr uint32_t kNone = UINT32_MAX;
static_assert(sizeof(std::array<int32_t, 3>) == 3 * sizeof(int32_t), "a tree's rows are compared as bytes");
// Larger trees are scored whole: the table of sums grows with the square of the branches,
// 8 (4n - 6)^2 bytes for n taxa (32 MB at 500 taxa, 128 MB at 1,000, 511 MB at 2,000). The most
// taxa whose table fits in kMaxSumsBytes; a table that cannot be mapped falls back the same way.
constexpr size_t kMaxSumsBytes = size_t(128) << 20;
constexpr uint32_t largestTaxaForSums() {
  uint32_t n = 4;
  while (size_t(4 * (n + 1) - 6) * (4 * (n + 1) - 6) * sizeof(double) <= kMaxSumsBytes) n++;
  return n;
}
constexpr uint32_t kMaxTaxa = largestTaxaForSums();
static_assert(kMaxTaxa == 1025);
// How far the subtree of a branch the base does not have is followed into the tree, and how
// many base subtrees one set may be made of.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxTerms = 12;
// The lengths measured for a base, by the subtrees about their branches: 2^kCacheBits places.
constexpr uint32_t kCacheBits = 14;
// The most branches the walks of a base keep at once (80 bytes each, in one pool mapped whole
// and filled from its start).
constexpr size_t kMaxWalkEntries = size_t(1) << 19;

// A bijective mixing of 64 bits (the finaliser of splitmix64).
uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

} // namespace

uint32_t MinimumEvolutionSwapBase::baseEdge(uint32_t p, int32_t q) const {
  for (uint32_t k = 0; k < 3; k++)
    if (adj_[size_t(p) * 3 + k] == q) return p * 3 + k;
  return kNone;
}

// The subtree beyond branch (p, slot): its tips, their keys' sum, and its distances to every
// tip (kept in sums_ rows meanwhile: row e holds, before the second pass, the sums by tip).
void MinimumEvolutionSwapBase::fillBase(uint32_t p, uint32_t slot, const double *distances) {
  const uint32_t e = p * 3 + slot;
  if (size_[e]) return;
  const auto q = static_cast<uint32_t>(adj_[e]);
  double *row = sums_.get() + size_t(id_[e]) * directed_;
  if (q < ntax_) {
    size_[e] = 1;
    sig_[e] = tipKey_[q];
    for (uint32_t t = 0; t < ntax_; t++) row[t] = distances[size_t(q) * ntax_ + t];
    return;
  }
  uint32_t children[2], c = 0;
  for (uint32_t k = 0; k < 3; k++)
    if (adj_[size_t(q) * 3 + k] != static_cast<int32_t>(p)) children[c++] = q * 3 + k;
  for (uint32_t child : children) fillBase(q, child % 3, distances);
  size_[e] = size_[children[0]] + size_[children[1]];
  sig_[e] = sig_[children[0]] + sig_[children[1]];
  const double *a = sums_.get() + size_t(id_[children[0]]) * directed_;
  const double *b = sums_.get() + size_t(id_[children[1]]) * directed_;
  for (uint32_t t = 0; t < ntax_; t++) row[t] = a[t] + b[t];
}

void MinimumEvolutionSwapBase::Unmap::operator()(void *p) const {
  if (p) munmap(p, bytes);
}

// The table of sums is mapped with its pages made at once (one call, not a fault per page).
void MinimumEvolutionSwapBase::allocateSums(size_t count) {
  sums_.reset();
  sumsCapacity_ = 0;
  const size_t bytes = count * sizeof(double);
  void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  sums_ = std::unique_ptr<double[], Unmap>(static_cast<double *>(p), Unmap{bytes});
  sumsCapacity_ = count;
}

bool MinimumEvolutionSwapBase::prepare(const std::array<int32_t, 3> *adjacency, uint32_t nodeCount, uint32_t ntax,
                                       const double *distances, int32_t negBrLen, bool leastSquares) {
  ready_ = clipReady_ = subPlaceSet_ = false;
  if (ntax < 4 || ntax > kMaxTaxa || nodeCount != 2 * ntax - 2) return false;
  ntax_ = ntax;
  nodes_ = nodeCount;
  edges_ = nodeCount * 3;
  negBrLen_ = negBrLen;
  leastSquares_ = leastSquares;
  negativeWeight_ = negBrLen == 2 ? 1.0 : negBrLen == 3 ? 4.0 : 0.0;
  largest_ = 0;
  for (size_t k = 0; k < size_t(ntax) * ntax; k++) {
    if (!std::isfinite(distances[k])) return false;
    largest_ = std::max(largest_, std::fabs(distances[k]));
  }
  squares_ = 0;
  if (leastSquares)
    for (uint32_t i = 0; i < ntax; i++)
      for (uint32_t j = 0; j < i; j++) squares_ += distances[size_t(i) * ntax + j] * distances[size_t(i) * ntax + j];
  adj_.assign(size_t(nodeCount) * 3, -1);
  for (uint32_t p = 0; p < nodeCount; p++)
    for (uint32_t k = 0; k < 3; k++) adj_[size_t(p) * 3 + k] = adjacency[p][k];
  // A binary tree of every taxon: tips with one neighbour, 2n - 2 internal nodes with three.
  for (uint32_t p = 0; p < 2 * ntax - 2; p++) {
    const uint32_t degree = (adj_[p * 3] >= 0) + (adj_[p * 3 + 1] >= 0) + (adj_[p * 3 + 2] >= 0);
    if (degree != (p < ntax ? 1u : 3u)) return false;
  }
  // Hung from root: parents and depths, false unless every node is reached once (a tree).
  std::vector<uint32_t> depth(nodeCount, 0), stack;
  std::vector<uint8_t> seen(nodeCount, 0);
  auto hang = [&](uint32_t root) {
    baseParent_.assign(nodeCount, -1);
    std::fill(seen.begin(), seen.end(), 0);
    seen[root] = 1;
    depth[root] = 0;
    stack.assign(1, root);
    uint32_t reached = 0;
    while (!stack.empty()) {
      const uint32_t v = stack.back();
      stack.pop_back();
      reached++;
      for (uint32_t k = 0; k < 3; k++) {
        const int32_t w = adj_[size_t(v) * 3 + k];
        if (w < 0 || w == baseParent_[v]) continue;
        if (static_cast<uint32_t>(w) >= nodeCount || seen[static_cast<uint32_t>(w)]) return false;
        seen[static_cast<uint32_t>(w)] = 1;
        baseParent_[static_cast<uint32_t>(w)] = static_cast<int32_t>(v);
        depth[static_cast<uint32_t>(w)] = depth[v] + 1;
        stack.push_back(static_cast<uint32_t>(w));
      }
    }
    return reached == nodeCount;
  };
  auto deepest = [&] { return static_cast<uint32_t>(std::max_element(depth.begin(), depth.end()) - depth.begin()); };
  // Rooted at the middle of a longest path, so that the paths up from the nodes a rearrangement
  // changes are short.
  if (!hang(0)) return false;
  const uint32_t end = deepest();
  hang(end);
  uint32_t middle = deepest();
  for (uint32_t steps = depth[middle] / 2; steps > 0; steps--) middle = static_cast<uint32_t>(baseParent_[middle]);
  root_ = middle;
  hang(root_);
  if (tipKey_.size() != ntax) {
    std::mt19937_64 draw(0x6d65u + ntax);
    tipKey_.resize(ntax);
    for (uint64_t &k : tipKey_) k = draw();
  }
  // The directed branches numbered compactly for the table of sums.
  id_.assign(edges_, kNone);
  directed_ = 0;
  for (uint32_t e = 0; e < edges_; e++)
    if (adj_[e] >= 0) id_[e] = directed_++;
  if (directed_ != 4 * ntax - 6) return false;
  sig_.assign(edges_, 0);
  size_.assign(edges_, 0);
  // Every entry is written below: the table is not cleared first (nor its pages touched twice).
  if (sumsCapacity_ < size_t(directed_) * directed_) allocateSums(size_t(directed_) * directed_);
  std::vector<uint32_t> order;  // directed branches, each after the two beyond it
  for (uint32_t p = 0; p < 2 * ntax - 2; p++)
    for (uint32_t k = 0; k < 3; k++)
      if (adj_[size_t(p) * 3 + k] >= 0) fillBase(p, k, distances);
  // Branches by increasing subtree size is an order with the two beyond each branch first.
  for (uint32_t e = 0; e < edges_; e++)
    if (size_[e]) order.push_back(e);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return size_[x] < size_[y]; });
  // Second pass: row e, column f, the sum between subtree e and subtree f: a tip's column from
  // the sums by tip, any other the sum of the two beyond it (planned once for every row).
  struct Column {
    uint32_t at, first, second;  // second UINT32_MAX: first is a tip
  };
  std::vector<Column> plan;
  plan.reserve(order.size());
  for (uint32_t f : order) {
    const auto q = static_cast<uint32_t>(adj_[f]);
    if ((q < ntax) != (plan.size() < ntax)) return false;  // the tips' columns first, as used below
    if (q < ntax) {
      plan.push_back({id_[f], q, kNone});
      continue;
    }
    uint32_t beyond[2], c = 0;
    for (uint32_t k = 0; k < 3; k++)
      if (adj_[size_t(q) * 3 + k] != static_cast<int32_t>(f / 3)) beyond[c++] = id_[q * 3 + k];
    plan.push_back({id_[f], beyond[0], beyond[1]});
  }
  // The table is symmetric: row e is made up to e's own column in the order, each entry
  // copied to its mirror in an earlier row (whose sums by tip are used up by then).
  // The tips' columns come first in the order (the only subtrees of one tip).
  std::vector<double> byTip(ntax);
  for (size_t i = 0; i < order.size(); i++) {
    const uint32_t at = id_[order[i]];
    double *row = sums_.get() + size_t(at) * directed_;
    double *mirror = sums_.get() + at;
    std::copy(row, row + ntax, byTip.begin());
    const size_t tipColumns = std::min<size_t>(i + 1, ntax);
    for (size_t j = 0; j < tipColumns; j++) {
      const Column &f = plan[j];
      const double sum = byTip[f.first];
      row[f.at] = sum;
      mirror[size_t(f.at) * directed_] = sum;
    }
    for (size_t j = tipColumns; j <= i; j++) {
      const Column &f = plan[j];
      const double sum = row[f.first] + row[f.second];
      row[f.at] = sum;
      mirror[size_t(f.at) * directed_] = sum;
    }
  }
  // The table of directed branches by their keys' sums: open addressing, the sums random
  // enough to index it by their top bits; 0 marks a free place (a sum of 0 is refused).
  uint32_t bits = 4;
  while ((1u << bits) < 4 * directed_) bits++;
  shift_ = 64 - bits;
  sigTable_.assign(size_t(1) << bits, {0, kNone});
  for (uint32_t e : order) {
    if (sig_[e] == 0) return false;
    size_t at = sig_[e] >> shift_;
    while (sigTable_[at].sig != 0) at = (at + 1) & (sigTable_.size() - 1);
    sigTable_[at] = {sig_[e], e};
  }
  // The terms of the base's lengths, by branch in both directions, and its score.
  term_.assign(edges_, 0.0);
  baseScore_ = squares_;
  for (uint32_t p = 0; p < 2 * ntax - 2; p++)
    for (uint32_t k = 0; k < 3; k++) {
      const int32_t q = adj_[size_t(p) * 3 + k];
      if (q < static_cast<int32_t>(p)) continue;
      Span quadrants[4];
      uint32_t count = 0;
      const bool pendant = p < ntax;
      pool_.clear();
      if (pendant) quadrants[count++] = single(baseEdge(static_cast<uint32_t>(q), static_cast<int32_t>(p)));
      for (uint32_t end : {p, static_cast<uint32_t>(q)}) {
        if (end < ntax) continue;
        const int32_t other = end == p ? q : static_cast<int32_t>(p);
        for (uint32_t j = 0; j < 3; j++)
          if (adj_[size_t(end) * 3 + j] != other) quadrants[count++] = single(end * 3 + j);
      }
      const double length = lengthFromQuadrants(quadrants, pendant);
      const uint32_t back = baseEdge(static_cast<uint32_t>(q), static_cast<int32_t>(p));
      const double branchTerm = term(length, sumsTable(id_[p * 3 + k], id_[back]), size_[back]);
      term_[p * 3 + k] = term_[back] = branchTerm;
      baseScore_ += branchTerm;
    }
  // By node, hung from the root: the keys' sum below it and the term of the branch above it.
  total_ = 0;
  for (uint64_t k : tipKey_) total_ += k;
  baseDown_.assign(nodeCount, total_);
  baseTerm_.assign(nodeCount, 0.0);
  for (uint32_t v = 0; v < nodeCount; v++) {
    if (v == root_) continue;
    const uint32_t e = baseEdge(static_cast<uint32_t>(baseParent_[v]), static_cast<int32_t>(v));
    baseDown_[v] = sig_[e];
    baseTerm_[v] = term_[e];
  }
  // By node: the terms of the branches to its children.
  childLengths_.assign(nodeCount, 0.0);
  for (uint32_t v = 0; v < nodeCount; v++)
    if (v != root_) childLengths_[static_cast<uint32_t>(baseParent_[v])] += baseTerm_[v];
  cParent_.assign(nodeCount, -1);
  cDown_.assign(nodeCount, 0);
  cSame_.assign(nodeCount, 0);
  mark_.assign(nodeCount, 0);
  spanStamp_.assign(edges_, 0);
  lengthCacheClear_ = false;  // cleared when a tree is first scored whole against this base
  cacheShift_ = 64 - kCacheBits;
  span_.assign(edges_, Span{});
  epoch_ = 0;
  forgetWalks();
  ready_ = true;
  return true;
}

double MinimumEvolutionSwapBase::counted(double length) const {
  if (length >= 0) return length;
  if (negBrLen_ == 2) return 0.0;
  if (negBrLen_ == 3) return -length;
  return length;
}

MinimumEvolutionSwapBase::Span MinimumEvolutionSwapBase::single(uint32_t edge) {
  const Span span{static_cast<uint32_t>(pool_.size()), 1, static_cast<double>(size_[edge])};
  pool_.push_back({1, edge});
  return span;
}

double MinimumEvolutionSwapBase::sumBetween(const Span &a, const Span &b) const {
  double sum = 0;
  for (uint32_t i = 0; i < a.count; i++) {
    const Term &x = pool_[a.begin + i];
    const double *row = sums_.get() + size_t(id_[x.edge]) * directed_;
    double part = 0;
    for (uint32_t j = 0; j < b.count; j++) {
      const Term &y = pool_[b.begin + j];
      part += y.sign * row[id_[y.edge]];
    }
    sum += x.sign * part;
  }
  return sum;
}

double MinimumEvolutionSwapBase::lengthFromQuadrants(const Span *q, bool pendant) const {
  auto mean = [&](uint32_t x, uint32_t y) { return sumBetween(q[x], q[y]) / (q[x].size * q[y].size); };
  if (pendant) return 0.5 * (mean(0, 1) + mean(0, 2) - mean(1, 2));
  const double a = q[0].size, b = q[1].size, c = q[2].size, d = q[3].size;
  const double lambda = (a * d + b * c) / ((a + b) * (c + d));
  return 0.5 * (lambda * (mean(0, 2) + mean(1, 3)) + (1 - lambda) * (mean(0, 3) + mean(1, 2)) - mean(0, 1) - mean(2, 3));
}

double MinimumEvolutionSwapBase::termFromQuadrants(const Span *q, bool pendant) const {
  const double length = lengthFromQuadrants(q, pendant);
  if (!std::isfinite(length)) return std::nan("");
  if (!leastSquares_) return counted(length);
  const double across = pendant ? sumBetween(q[0], q[1]) + sumBetween(q[0], q[2])
                                : sumBetween(q[0], q[2]) + sumBetween(q[0], q[3]) + sumBetween(q[1], q[2]) +
                                      sumBetween(q[1], q[3]);
  return term(length, across, pendant ? q[0].size : q[0].size + q[1].size);
}

uint32_t MinimumEvolutionSwapBase::edgeOfSig(uint64_t sig) const {
  if (sig == 0) return kNone;
  for (size_t at = sig >> shift_;; at = (at + 1) & (sigTable_.size() - 1)) {
    if (sigTable_[at].sig == sig) return sigTable_[at].edge;
    if (sigTable_[at].sig == 0) return kNone;
  }
}

uint64_t MinimumEvolutionSwapBase::candSig(uint32_t p, int32_t q) const {
  // Unmarked nodes hang as in the base (see score).
  auto parent = [&](uint32_t v) { return mark_[v] == epoch_ ? cParent_[v] : baseParent_[v]; };
  auto down = [&](uint32_t v) { return mark_[v] == epoch_ ? cDown_[v] : baseDown_[v]; };
  const auto x = static_cast<uint32_t>(q);
  return parent(x) == static_cast<int32_t>(p) ? down(x) : total_ - down(p);
}

// The candidate's subtree beyond (p, slot) as base subtrees: a subtree of the base; or the
// base's subtree beyond the same branch with another added or taken away (the part moved);
// or else the sum of the candidate's subtrees beyond it.
bool MinimumEvolutionSwapBase::comboOf(uint32_t p, uint32_t slot, size_t begin, int depth) {
  const int32_t q = cand_[p][slot];
  if (pool_.size() - begin >= kMaxTerms) return false;
  const uint64_t sig = candSig(p, q);
  const uint32_t base = baseEdge(p, q);
  if (base != kNone && sig == sig_[base]) {
    pool_.push_back({1, base});
    return true;
  }
  uint32_t found = edgeOfSig(sig);
  if (found != kNone) {
    pool_.push_back({1, found});
    return true;
  }
  if (base != kNone) {
    const uint64_t difference = sig - sig_[base];
    if ((found = edgeOfSig(difference)) != kNone) {
      pool_.push_back({1, base});
      pool_.push_back({1, found});
      return true;
    }
    if ((found = edgeOfSig(0 - difference)) != kNone) {
      pool_.push_back({1, base});
      pool_.push_back({-1, found});
      return true;
    }
  }
  if (q < static_cast<int32_t>(ntax_) || depth >= kMaxDepth) return false;
  for (uint32_t k = 0; k < 3; k++) {
    const int32_t r = cand_[q][k];
    if (r == static_cast<int32_t>(p) || r < 0) continue;
    if (!comboOf(static_cast<uint32_t>(q), k, begin, depth + 1)) return false;
  }
  return true;
}

// The candidate's subtree beyond (p, slot) as base subtrees, once per candidate.
bool MinimumEvolutionSwapBase::quadrant(uint32_t p, uint32_t slot, Span &out) {
  const uint32_t e = p * 3 + slot;
  if (spanStamp_[e] == epoch_) {
    out = span_[e];
    return true;
  }
  const size_t begin = pool_.size();
  if (!comboOf(p, slot, begin, 0)) return false;
  Span span{static_cast<uint32_t>(begin), static_cast<uint32_t>(pool_.size() - begin), 0.0};
  for (uint32_t k = 0; k < span.count; k++) span.size += pool_[begin + k].sign * static_cast<double>(size_[pool_[begin + k].edge]);
  spanStamp_[e] = epoch_;
  span_[e] = out = span;
  return true;
}

// The candidate's nodes whose rows differ from the base's, and their ancestors in the base
// hung from the root (with the root), are the marked ones: every other node has the same
// neighbours and below it, in the candidate hung from the root as well, the same subtree. So
// only the branches about marked nodes can change, and only marked nodes are visited.
bool MinimumEvolutionSwapBase::score(const std::array<int32_t, 3> *adjacency, double *out) {
  if (!ready_) return false;
  if (!lengthCacheClear_) {
    lengthCache_.assign(size_t(1) << kCacheBits, LengthEntry{0, 0.0});
    lengthCacheClear_ = true;
  }
  cand_ = adjacency;
  if (++epoch_ == 0) {
    std::fill(mark_.begin(), mark_.end(), 0);
    std::fill(spanStamp_.begin(), spanStamp_.end(), 0);
    epoch_ = 1;
  }
  const uint32_t stamp = epoch_;
  marked_.clear();
  auto mark = [&](uint32_t v) {
    for (; mark_[v] != stamp; v = static_cast<uint32_t>(baseParent_[v])) {
      mark_[v] = stamp;
      marked_.push_back(v);
      if (v == root_) break;
    }
  };
  mark(root_);
  // Blocks of rows compared whole first: most are the same.
  for (uint32_t block = 0; block < nodes_; block += 16) {
    const uint32_t end = std::min(nodes_, block + 16);
    if (std::memcmp(cand_ + block, adj_.data() + size_t(block) * 3, size_t(end - block) * sizeof(cand_[0])) == 0) continue;
    for (uint32_t v = block; v < end; v++) {
      const int32_t *base = adj_.data() + size_t(v) * 3;
      if (cand_[v][0] != base[0] || cand_[v][1] != base[1] || cand_[v][2] != base[2]) mark(v);
    }
  }
  // The marked nodes of the candidate from the root, the others met as subtrees kept whole.
  order_.clear();
  stack_.clear();
  stack_.push_back(root_);
  cParent_[root_] = -1;
  while (!stack_.empty()) {
    const uint32_t v = stack_.back();
    stack_.pop_back();
    if (order_.size() == marked_.size()) return false;  // not a tree
    order_.push_back(v);
    cDown_[v] = v < ntax_ ? tipKey_[v] : 0;
    for (int32_t w : cand_[v]) {
      if (w < 0 || w == cParent_[v]) continue;
      const auto x = static_cast<uint32_t>(w);
      if (x >= nodes_) return false;
      cParent_[x] = static_cast<int32_t>(v);
      if (mark_[x] == stamp) {
        stack_.push_back(x);
      } else {
        if (baseParent_[x] != static_cast<int32_t>(v)) return false;
        cDown_[v] += baseDown_[x];
      }
    }
  }
  if (order_.size() != marked_.size()) return false;
  for (size_t k = order_.size(); k-- > 1;) {
    const uint32_t v = order_[k];
    cDown_[static_cast<uint32_t>(cParent_[v])] += cDown_[v];
    cSame_[v] = cParent_[v] == baseParent_[v] && cDown_[v] == baseDown_[v];
  }
  cSame_[root_] = 1;
  auto same = [&](uint32_t v) { return mark_[v] != stamp || cSame_[v]; };
  // The base's branches about the marked nodes (those to their children) out, the candidate's in.
  double total = baseScore_;
  for (uint32_t v : order_) total -= childLengths_[v];
  pool_.clear();
  Span quadrants[4];
  auto branch = [&](uint32_t v, uint32_t p) {
    // The branch between v and its parent p: unchanged when v's subtree, those below it and
    // those beside it are.
    bool unchanged = same(v) && same(p);
    uint32_t ends[4][2], count = 0;
    for (uint32_t end : {v, p}) {
      if (end < ntax_) continue;
      const int32_t other = end == v ? static_cast<int32_t>(p) : static_cast<int32_t>(v);
      for (uint32_t j = 0; j < 3; j++) {
        const int32_t w = cand_[end][j];
        if (w == other) continue;
        if (w != cParent_[end] || mark_[end] != stamp) unchanged = unchanged && same(static_cast<uint32_t>(w));
        ends[count][0] = end;
        ends[count][1] = j;
        count++;
      }
    }
    if (unchanged) {
      total += baseTerm_[v];
      return true;
    }
    // A tip's branch: the tip is a quadrant of its own.
    const bool pendant = v < ntax_ || p < ntax_;
    // Measured already for another rearrangement of the base with the same four subtrees about
    // it (moving a subtree along a path keeps those of the branches passed over)?
    uint64_t side[2];
    for (uint32_t x = 0; x < count; x += 2)
      side[x / 2] = mix(mix(candSig(ends[x][0], cand_[ends[x][0]][ends[x][1]])) +
                        mix(candSig(ends[x + 1][0], cand_[ends[x + 1][0]][ends[x + 1][1]])));
    if (pendant) side[1] = mix(tipKey_[v < ntax_ ? v : p] ^ 0x9e3779b97f4a7c15u);
    const uint64_t key = (mix(side[0]) + mix(side[1])) | 1u;
    LengthEntry &cached = lengthCache_[key >> cacheShift_];
    if (cached.key == key) {
      total += cached.term;
      return true;
    }
    uint32_t filled = 0;
    if (pendant) {
      const uint32_t tip = v < ntax_ ? v : p;
      quadrants[0] = single(baseEdge(static_cast<uint32_t>(adj_[size_t(tip) * 3]), static_cast<int32_t>(tip)));
      filled = 1;
    }
    for (uint32_t x = 0; x < count; x++)
      if (!quadrant(ends[x][0], ends[x][1], quadrants[filled++])) return false;
    const double branchTerm = termFromQuadrants(quadrants, pendant);
    if (!std::isfinite(branchTerm)) return false;
    cached = {key, branchTerm};
    total += branchTerm;
    return true;
  };
  for (uint32_t v : order_) {
    if (v != root_ && !branch(v, static_cast<uint32_t>(cParent_[v]))) return false;
    for (int32_t w : cand_[v])
      if (w >= 0 && w != cParent_[v] && mark_[static_cast<uint32_t>(w)] != stamp && !branch(static_cast<uint32_t>(w), v))
        return false;
  }
  *out = total;
  return true;
}

// Clipped moves. With the part M clipped from joint J and joined to branch g of the rest, only
// g, the branch P before it on the way from the clip and the third branch k at their shared
// node have other subtrees about them than with M joined to P: the change of score follows
// from P's with four lengths, and a whole side's in one walk. The rest's branches depend on the
// part only as a set of tips, the part's on the rest only as such: a TBR move's score is the
// base's with both sides' changes and the new length of the branch between them. Every sum of
// distances is read from the base's table, with M's taken away where a base subtree holds it.

namespace {

// A branch's length from the summed distances between its four subtrees (a and b on one side,
// c and d on the other) and their tips.
double lengthOfSums(double a, double b, double c, double d, double ab, double cd, double ac, double ad, double bc,
                    double bd) {
  const double lambda = (a * d + b * c) / ((a + b) * (c + d));
  return 0.5 * (lambda * (ac / (a * c) + bd / (b * d)) + (1 - lambda) * (ad / (a * d) + bc / (b * c)) - ab / (a * b) -
                cd / (c * d));
}

// A tip's branch, the subtrees b and c on the other side.
double tipLengthOfSums(double b, double c, double tb, double tc, double bc) {
  return 0.5 * (tb / b + tc / c - bc / (b * c));
}

} // namespace

void MinimumEvolutionSwapBase::forgetWalks() {
  for (uint32_t e : walked_) {
    Walk &w = walks_[e];
    std::fill(w.index.begin(), w.index.end(), -1);
    w.reach = -1;
  }
  walked_.clear();
  walkEntries_ = 0;
  if (walks_.size() != edges_) walks_.assign(edges_, Walk{});
}

// Room in the pool for the entries of one more walk (at most one per node beyond those kept).
// The pool is mapped on first use without its pages; they are made in blocks ahead of the
// entries written, in one call each rather than a fault per page.
bool MinimumEvolutionSwapBase::poolRoom() {
  constexpr size_t kCapacity = kMaxWalkEntries + 2 * (2 * kMaxTaxa);
  if (!walkPool_) {
    const size_t bytes = kCapacity * sizeof(WalkEntry);
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    walkPool_ = std::unique_ptr<WalkEntry[], Unmap>(static_cast<WalkEntry *>(p), Unmap{bytes});
    poolMade_ = 0;
  }
  if (walkEntries_ + nodes_ > kCapacity) return false;
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kBlock = size_t(256) << 10;  // bytes made at once
  while (poolMade_ < walkEntries_ + nodes_ && poolMade_ < kCapacity) {
    const size_t page = 4096;
    auto *from = reinterpret_cast<char *>(walkPool_.get() + poolMade_);
    auto *start = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(from) & ~uintptr_t(page - 1));
    auto *end = reinterpret_cast<char *>(walkPool_.get() + std::min(kCapacity, poolMade_ + kBlock / sizeof(WalkEntry)));
    madvise(start, size_t(end - start), MADV_POPULATE_WRITE);  // no matter when refused: faults make them
    poolMade_ = size_t(reinterpret_cast<WalkEntry *>(end) - walkPool_.get());
  }
#endif
  return true;
}

// The walk of one side from the place the part was clipped from, out to reach branches away
// (on from where it was left when it reached less far).
bool MinimumEvolutionSwapBase::walk(Walk &w, uint32_t joint, uint32_t moved, int32_t reach) {
  if (w.reach >= reach) return true;
  walkStack_.clear();
  if (w.reach < 0) {
    w.joint = joint;
    w.moved = moved;
    uint32_t ends[2], c = 0;
    for (uint32_t k = 0; k < 3; k++) {
      const int32_t x = adj_[size_t(joint) * 3 + k];
      if (x != static_cast<int32_t>(moved)) ends[c++] = static_cast<uint32_t>(x);
    }
    w.left = ends[0];
    w.right = ends[1];
    if (w.index.size() != nodes_) w.index.assign(nodes_, -1);
    walked_.push_back(baseEdge(joint, static_cast<int32_t>(moved)));
    w.lastBegin = w.lastEnd = 0;
    for (uint32_t p : {w.left, w.right}) {
      if (p < ntax_) continue;
      for (uint32_t k = 0; k < 3; k++) {
        const int32_t q = adj_[size_t(p) * 3 + k];
        if (q != static_cast<int32_t>(joint)) walkStack_.push_back({p, static_cast<uint32_t>(q), 1});
      }
    }
  } else {
    // On from the branches at the distance reached before (all made by the last call).
    for (uint32_t at = w.lastBegin; at < w.lastEnd; at++)
      if (const WalkEntry &entry = walkPool_[at]; entry.depth == w.reach && entry.far >= ntax_)
        for (uint32_t j = 0; j < 3; j++) {
          const int32_t x = adj_[size_t(entry.far) * 3 + j];
          if (x != entry.up) walkStack_.push_back({entry.far, static_cast<uint32_t>(x), entry.depth + 1});
        }
  }
  if (!poolRoom()) throw std::bad_alloc();
  w.reach = reach;
  w.lastBegin = w.lastEnd = static_cast<uint32_t>(walkEntries_);
  WalkEntry *const pool = walkPool_.get();
  // The near end of a branch reached (the joint for the ends of the clip's own branch).
  auto upOf = [&](uint32_t x) {
    return x == w.left || x == w.right ? static_cast<int32_t>(joint) : pool[w.index[x]].up;
  };
  // The row of the directed branch p -> q and its tips.
  auto row = [&](uint32_t p, uint32_t q) { return id_[baseEdge(p, static_cast<int32_t>(q))]; };
  auto tips = [&](uint32_t p, uint32_t q) { return static_cast<double>(size_[baseEdge(p, static_cast<int32_t>(q))]); };
  const uint32_t m = row(joint, moved);
  const double mSize = tips(joint, moved), mm = sumsTable(m, m);
  const double *mRow = sums_.get() + size_t(m) * directed_;
  const double originHalves = term_[baseEdge(joint, static_cast<int32_t>(w.left))] +
                              term_[baseEdge(joint, static_cast<int32_t>(w.right))];
  // Each branch g = p -> q from the branch P before it (ending in p), k the third branch at p.
  // Subtrees: Q beyond g, K beyond k, U = B - M back along P (B the base's subtree that way).
  while (!walkStack_.empty()) {
    const WalkStep s = walkStack_.back();
    walkStack_.pop_back();
    const uint32_t p = s.p, q = s.q;
    const auto pp = static_cast<uint32_t>(upOf(p));
    const bool fromOrigin = pp == joint;
    const WalkEntry *before = fromOrigin ? nullptr : &pool[w.index[p]];
    const double deltaP = fromOrigin ? 0.0 : before->at.delta;
    const double halvesP = fromOrigin ? originHalves : before->halves;
    // The directed branches from p: to q, to k and back to pp.
    uint32_t k = 0, eq = 0, ek = 0, eb = 0;
    for (uint32_t j = 0; j < 3; j++) {
      const auto w = static_cast<uint32_t>(adj_[size_t(p) * 3 + j]);
      if (w == q) {
        eq = p * 3 + j;
      } else if (w == pp) {
        eb = p * 3 + j;
      } else {
        k = w;
        ek = p * 3 + j;
      }
    }
    const uint32_t qRow = id_[eq], kRow = id_[ek], bRow = id_[eb];
    const double *qSums = sums_.get() + size_t(qRow) * directed_;
    const double *kSums = sums_.get() + size_t(kRow) * directed_;
    const double *bSums = sums_.get() + size_t(bRow) * directed_;
    const double qSize = size_[eq], kSize = size_[ek], uSize = size_[eb] - mSize;
    const double qm = qSums[m], km = kSums[m], bm = bSums[m];
    const double qk = qSums[kRow], qb = qSums[bRow], kb = kSums[bRow];
    // Q + M against U, and against K.
    const double qmU = qb - qm + bm - mm, qmK = qk + km;
    // P with M beyond g: o its far end, across the clip's branch when P is that one; the two
    // subtrees at o (less M when it lies that way in the base).
    const uint32_t o = fromOrigin ? (p == w.left ? w.right : w.left) : pp;
    // Each length with the summed distances across its branch (for least-squares terms).
    double lengthP, acrossP;
    if (o < ntax_) {
      const uint32_t t = row(joint, o);
      lengthP = tipLengthOfSums(qSize + mSize, kSize, qSums[t] + mRow[t], kSums[t], qmK);
      acrossP = qSums[t] + mRow[t] + kSums[t];
    } else {
      uint32_t at[2], n = 0;
      double less[2] = {0, 0}, size[2];
      for (uint32_t j = 0; j < 3; j++) {
        const auto x = static_cast<uint32_t>(adj_[size_t(o) * 3 + j]);
        if (x == (fromOrigin ? joint : p)) continue;
        less[n] = x == joint || static_cast<int32_t>(x) == upOf(o) ? 1.0 : 0.0;
        size[n] = size_[o * 3 + j] - less[n] * mSize;
        at[n++] = id_[o * 3 + j];
      }
      const double *o0 = sums_.get() + size_t(at[0]) * directed_;
      const double oo = o0[at[1]] - less[0] * mRow[at[1]] - less[1] * o0[m] + less[0] * less[1] * mm;
      const double qmO0 = qSums[at[0]] + mRow[at[0]] - less[0] * (qm + mm);
      const double qmO1 = qSums[at[1]] + mRow[at[1]] - less[1] * (qm + mm);
      const double kO0 = kSums[at[0]] - less[0] * km, kO1 = kSums[at[1]] - less[1] * km;
      lengthP = lengthOfSums(qSize + mSize, kSize, size[0], size[1], qmK, oo, qmO0, qmO1, kO0, kO1);
      acrossP = qmO0 + qmO1 + kO0 + kO1;
    }
    // The halves of g about the joint: M and Q against U and K; M and R = QP - M (the rest
    // on P's side of g) against q's two subtrees.
    const double nearHalf = lengthOfSums(mSize, qSize, uSize, kSize, qm, kb - km, bm - mm, km, qb - qm, qk);
    const double nearAcross = bm - mm + km + (qb - qm) + qk;
    uint32_t qpRow = 0;
    for (uint32_t j = 0; j < 3; j++)
      if (adj_[size_t(q) * 3 + j] == static_cast<int32_t>(p)) qpRow = id_[q * 3 + j];
    const double rSize = ntax_ - qSize - mSize, qr = qSums[qpRow] - qm, mr = mRow[qpRow] - mm;
    double farHalf, farAcross;
    if (q < ntax_) {
      farHalf = tipLengthOfSums(mSize, rSize, qm, qr, mr);
      farAcross = qm + qr;
    } else {
      uint32_t at[2], n = 0;
      double atSize[2];
      for (uint32_t j = 0; j < 3; j++) {
        const auto x = static_cast<uint32_t>(adj_[size_t(q) * 3 + j]);
        if (x == p) continue;
        atSize[n] = size_[q * 3 + j];
        at[n++] = id_[q * 3 + j];
      }
      const double *qp = sums_.get() + size_t(qpRow) * directed_;
      farHalf = lengthOfSums(mSize, rSize, atSize[0], atSize[1], mr,
                             sumsTable(at[0], at[1]), mRow[at[0]], mRow[at[1]], qp[at[0]] - mRow[at[0]],
                             qp[at[1]] - mRow[at[1]]);
      farAcross = qp[at[0]] + qp[at[1]];
    }
    // k with M beyond g: Q + M and U against kk's two subtrees.
    double lengthK, acrossK;
    if (k < ntax_) {
      lengthK = tipLengthOfSums(qSize + mSize, uSize, qk + km, kb - km, qmU);
      acrossK = qk + km + (kb - km);
    } else {
      uint32_t at[2], n = 0;
      double atSize[2];
      for (uint32_t j = 0; j < 3; j++) {
        const auto x = static_cast<uint32_t>(adj_[size_t(k) * 3 + j]);
        if (x == p) continue;
        atSize[n] = size_[k * 3 + j];
        at[n++] = id_[k * 3 + j];
      }
      lengthK = lengthOfSums(qSize + mSize, uSize, atSize[0], atSize[1], qmU,
                             sumsTable(at[0], at[1]), qSums[at[0]] + mRow[at[0]], qSums[at[1]] + mRow[at[1]],
                             bSums[at[0]] - mRow[at[0]], bSums[at[1]] - mRow[at[1]]);
      acrossK = qSums[at[0]] + mRow[at[0]] + (qSums[at[1]] + mRow[at[1]]) + (bSums[at[0]] - mRow[at[0]]) +
                (bSums[at[1]] - mRow[at[1]]);
    }
    if (!std::isfinite(lengthP) || !std::isfinite(nearHalf) || !std::isfinite(farHalf) || !std::isfinite(lengthK))
      return false;
    const double halves = term(nearHalf, nearAcross, mSize + qSize) + term(farHalf, farAcross, qSize);
    const double delta = deltaP + term(lengthP, acrossP, qSize + mSize + kSize) - halvesP + halves - term_[eq] +
                         term(lengthK, acrossK, kSize) - term_[ek];
    pool[walkEntries_] = {q, static_cast<int32_t>(p), s.depth,
                          Place{qRow, qSize, 1 / qSize, 1 / rSize, qr / (qSize * rSize), qm, delta}, halves};
    w.index[q] = static_cast<int32_t>(walkEntries_);
    w.lastEnd = static_cast<uint32_t>(++walkEntries_);
    if (s.depth < reach && q >= ntax_)
      for (uint32_t j = 0; j < 3; j++) {
        const auto x = static_cast<uint32_t>(adj_[size_t(q) * 3 + j]);
        if (x != p) walkStack_.push_back({q, x, s.depth + 1});
      }
  }
  return true;
}

// A clip other than the one readied last (the moves of one clip come one after another).
bool MinimumEvolutionSwapBase::clipAnew(uint32_t joint, uint32_t moved, int32_t reach) {
  clipReady_ = subPlaceSet_ = false;
  if (!ready_ || joint < ntax_ || joint >= nodes_ || moved >= nodes_) return false;
  const uint32_t e = baseEdge(joint, static_cast<int32_t>(moved));
  if (e == kNone) return false;
  const uint32_t back = baseEdge(moved, static_cast<int32_t>(joint));
  clipSum_ = sumsTable(id_[e], id_[back]);
  clipEdge_ = e;
  clipInverse_ = 1.0 / (double(size_[e]) * size_[back]);
  // The walks kept are let go (and made again as needed) past a bound on their memory; without
  // memory for them the moves are scored otherwise.
  if (walkEntries_ > kMaxWalkEntries) forgetWalks();
  try {
    Walk &rest = walks_[e];
    if (!walk(rest, joint, moved, reach)) {
      forgetWalks();
      return false;
    }
    rest_ = &rest;
    sub_ = nullptr;
    if (moved >= ntax_) {
      Walk &sub = walks_[back];
      if (!walk(sub, moved, joint, reach)) {
        forgetWalks();
        return false;
      }
      sub_ = &sub;
    }
  } catch (const std::bad_alloc &) {
    forgetWalks();
    return false;
  }
  return clipReady_ = true;
}

inline const MinimumEvolutionSwapBase::Place *MinimumEvolutionSwapBase::place(const Walk &w, int32_t near,
                                                                             int32_t far, Place &origin) const {
  if (near < 0 || far < 0 || static_cast<uint32_t>(near) >= nodes_ || static_cast<uint32_t>(far) >= nodes_)
    return nullptr;
  const auto x = static_cast<uint32_t>(near), y = static_cast<uint32_t>(far);
  if ((x == w.left && y == w.right) || (x == w.right && y == w.left)) return originPlace(w, x, y, origin);
  if (w.index[y] < 0) return nullptr;
  const WalkEntry &entry = walkPool_[w.index[y]];
  if (entry.up != near) return nullptr;
  return &entry.at;
}

// The place the part was clipped from: the branch left-right of the walk, near-far.
const MinimumEvolutionSwapBase::Place *MinimumEvolutionSwapBase::originPlace(const Walk &w, uint32_t near,
                                                                            uint32_t far, Place &origin) const {
  const uint32_t e = baseEdge(w.joint, static_cast<int32_t>(far));
  const uint32_t other = baseEdge(w.joint, static_cast<int32_t>(near));
  origin.row = id_[e];
  origin.size = size_[e];
  origin.invSize = 1 / origin.size;
  origin.invOther = 1.0 / size_[other];
  origin.meanWithin = sumsTable(origin.row, id_[other]) * origin.invSize * origin.invOther;
  origin.withMoved = sumsTable(origin.row, id_[baseEdge(w.joint, static_cast<int32_t>(w.moved))]);
  origin.delta = 0;
  return &origin;
}

bool MinimumEvolutionSwapBase::rooting(int32_t rootNear, int32_t rootFar) const {
  if (!sub_) return rootNear < 0;
  if (subPlaceSet_ && rootNear == subRootNear_ && rootFar == subRootFar_) return true;
  Place origin;
  const Place *found = place(*sub_, rootNear < 0 ? static_cast<int32_t>(sub_->left) : rootNear,
                             rootNear < 0 ? static_cast<int32_t>(sub_->right) : rootFar, origin);
  if (!found) return subPlaceSet_ = false;
  subPlace_ = *found;
  subRootNear_ = rootNear;
  subRootFar_ = rootFar;
  return subPlaceSet_ = true;
}

bool MinimumEvolutionSwapBase::moveScore(int32_t rootNear, int32_t rootFar, int32_t near, int32_t far,
                                         double *out) const {
  const std::array<int32_t, 4> move{rootNear, rootFar, near, far};
  double score = 0;
  moveScores(&move, 1, &score);
  if (std::isnan(score)) return false;
  *out = score;
  return true;
}

void MinimumEvolutionSwapBase::moveScores(const unsigned char *places, size_t stride, size_t count,
                                          double *out) const {
  if (!clipReady_) {
    std::fill(out, out + count, std::nan(""));
    return;
  }
  // The length of the branch between the clipped subtree (parts a and b, or a tip) and the rest
  // (parts c and d, c beyond the branch joined) from the sums of its places' walks; what one
  // clip and rooting share is held apart from the scores written.
  const double subSize = size_[clipEdge_], restTips = ntax_ - subSize, clipSum = clipSum_, inverse = clipInverse_;
  const double base = baseScore_, clipTerm = term_[clipEdge_];
  Place s{};
  double b = 0;
  int32_t rootNear = -1, rootFar = -1;
  bool rooted = false;
  for (size_t k = 0; k < count; k++) {
    const auto *m = reinterpret_cast<const int32_t *>(places + k * stride);
    const Place *restPlace = place(*rest_, m[2], m[3], restOrigin_);
    // The moves of one rooting come together: its place is looked up once.
    if (k == 0 || m[0] != rootNear || m[1] != rootFar) {
      rooted = rooting(m[0], m[1]);
      if (rooted && sub_) {
        s = subPlace_;
        b = subSize - s.size;
      }
      rootNear = m[0];
      rootFar = m[1];
    }
    if (!restPlace || !rooted) {
      out[k] = std::nan("");
      continue;
    }
    const Place &r = *restPlace;
    const double c = r.size, d = restTips - r.size, ic = r.invSize, id = r.invOther;
    double length, delta = r.delta;
    if (!sub_) {
      length = 0.5 * (r.withMoved * ic + (clipSum - r.withMoved) * id - r.meanWithin);
    } else {
      delta += s.delta;
      const double a = s.size, ia = s.invSize, ib = s.invOther;
      const double ac = sumsTable(s.row, r.row), bc = r.withMoved - ac, ad = s.withMoved - ac;
      const double bd = clipSum - r.withMoved - s.withMoved + ac;
      const double lambda = (a * d + b * c) * inverse;
      length = 0.5 * (lambda * (ac * ia * ic + bd * ib * id) + (1 - lambda) * (ad * ia * id + bc * ib * ic) -
                      s.meanWithin - r.meanWithin);
    }
    out[k] = std::isfinite(length) ? base + delta + term(length, clipSum, subSize) - clipTerm : std::nan("");
  }
}
