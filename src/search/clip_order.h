// The order in which a swapping pass clips the nodes of a hung tree, shared by the parsimony
// swapper and the swapper of the other criteria.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Every node below `above` (the tip or holder the tree hangs from, never clipped) into out: with
// no start node (start < 0 or start == above) in preorder from top, each node's children in
// the order children gives; otherwise start first, then the others by increasing path
// distance from it, among equals the last found first (found breadth first, from each node its
// parent, then its children). parent(v) gives v's parent (-1 for none); children(v, kids)
// writes v's children (at most two) and returns their count. seen is scratch.
template <typename Parent, typename Children>
void hungTreeClipOrder(int32_t top, int32_t above, int32_t start, size_t nodeCount, Parent parent, Children children,
                       std::vector<int32_t> &out, std::vector<uint8_t> &seen) {
  out.clear();
  if (top < 0) return;
  int32_t kids[2] = {-1, -1};
  if (start < 0 || start == above) {
    std::vector<int32_t> stack{top};
    while (!stack.empty()) {
      const int32_t v = stack.back();
      stack.pop_back();
      out.push_back(v);
      for (int k = children(v, kids); k-- > 0;) stack.push_back(kids[k]);
    }
    return;
  }
  seen.assign(nodeCount, 0);
  seen[static_cast<size_t>(start)] = seen[static_cast<size_t>(above)] = 1;
  out.push_back(start);
  for (size_t from = 0; from < out.size();) {
    const size_t to = out.size();
    for (size_t i = from; i < to; i++) {
      const int32_t v = out[i];
      int32_t near[3] = {parent(v), -1, -1};
      children(v, near + 1);
      for (const int32_t w : near)
        if (w >= 0 && !seen[static_cast<size_t>(w)]) {
          seen[static_cast<size_t>(w)] = 1;
          out.push_back(w);
        }
    }
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(to), out.end());
    from = to;
  }
}
