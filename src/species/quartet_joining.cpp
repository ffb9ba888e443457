// Quartet joining: support S and normaliser N for every pair of active nodes, the join of the
// pair of greatest S/N, and the updates that make the joined node one taxon of a dense copy
// of the store.
#include "species/quartet_joining.h"

#include <new>
#include <vector>

#include "species/quartet_store.h"

int quartetJoiningTree(const QuartetStore *source, AssemblyTree *out) {
  uint32_t n = source->n;
  QuartetStore *copy = copyToDenseStore(source, false);
  if (!copy) return 1;
  try {
    *out = AssemblyTree(n);
    std::vector<uint32_t> active(n), size(n, 1), node(n);  // by index: subtree size and tree node
    for (uint32_t i = 0; i < n; i++) active[i] = node[i] = i;
    std::vector<double> S(uint64_t(n) * n, 0.0), N(uint64_t(n) * n, 0.0);
    auto at = [n](std::vector<double> &m, uint32_t a, uint32_t b) -> double & {
      return a > b ? m[uint64_t(a) * n + b] : m[uint64_t(b) * n + a];
    };
    auto w = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return double(quartetWeight(copy, a, b, c, d)); };
    for (uint32_t x = 0; x < n; x++)
      for (uint32_t y = 0; y < x; y++) {
        double s = 0.0, count = 0.0;
        for (uint32_t v = 0; v < n; v++)
          for (uint32_t u = v + 1; u < n; u++) {
            if (v == x || v == y || u == x || u == y) continue;
            s += w(x, y, v, u);
            count += 1.0;
          }
        at(S, x, y) = s;
        at(N, x, y) = count;
      }
    while (active.size() > 3) {
      size_t bx = 1, by = 0;
      double best = 0.0;
      bool any = false;
      for (size_t py = 0; py < active.size(); py++)
        for (size_t px = py + 1; px < active.size(); px++) {
          double nn = at(N, active[px], active[py]);
          double r = nn > 0 ? at(S, active[px], active[py]) / nn : 0.0;
          if (!any || r > best) {
            best = r;
            bx = px;
            by = py;
            any = true;
          }
        }
      uint32_t x = active[bx], y = active[by];
      std::vector<uint32_t> others;
      for (uint32_t q : active)
        if (q != x && q != y) others.push_back(q);
      // Pairs of other nodes lose the pair {x, y}.
      for (size_t i = 0; i < others.size(); i++)
        for (size_t j = i + 1; j < others.size(); j++) {
          uint32_t q = others[i], u = others[j];
          at(N, q, u) -= double(size[x]) * size[y] * size[q] * size[u];
          at(S, q, u) -= w(q, u, y, x);
        }
      // The joined node takes y's index: its weights are those of y and x together.
      for (uint32_t q : others) {
        double s = 0.0, nn = 0.0;
        for (size_t i = 0; i < others.size(); i++)
          for (size_t j = i + 1; j < others.size(); j++) {
            uint32_t u = others[i], v = others[j];
            if (u == q || v == q) continue;
            double value = w(y, q, u, v) + w(x, q, u, v);
            setQuartetWeight(copy, y, q, u, v, static_cast<float>(value));
            s += value;
            nn += double(size[u]) * size[v];
          }
        at(S, y, q) = s;
        at(N, y, q) = double(size[q]) * (size[x] + size[y]) * nn;
      }
      uint32_t joined = out->newInternal();
      out->link(joined, node[y]);
      out->link(joined, node[x]);
      node[y] = joined;
      size[y] += size[x];
      active.erase(active.begin() + static_cast<long>(bx));
    }
    uint32_t hub = out->newInternal();
    for (uint32_t q : active) out->link(hub, node[q]);
  } catch (const std::bad_alloc &) {
    freeQuartetStore(copy);
    return 1;
  }
  freeQuartetStore(copy);
  return 0;
}
