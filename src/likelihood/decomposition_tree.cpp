// Rake-and-compress hierarchies of clusters over a rooted shape: base clusters one per edge,
// then rounds in which siblings that are whole subtrees are raked together and a cluster is
// compressed with its only child, each round merging only clusters made before it.
#include "likelihood/decomposition_tree.h"

#include <algorithm>

#include "trees/tree.h"

int32_t DecompositionShape::addVertex(int32_t parentVertex) {
  int32_t v = static_cast<int32_t>(parent.size());
  parent.push_back(parentVertex);
  first.push_back(-1);
  second.push_back(-1);
  if (parentVertex >= 0) {
    auto p = static_cast<size_t>(parentVertex);
    (first[p] < 0 ? first[p] : second[p]) = v;
  }
  return v;
}

namespace {

// The state of one build: the rows, the active list and the round.
class Builder {
public:
  Builder(const DecompositionShape &shape, DecompositionTree &d, DecompositionOrder order)
      : shape_(shape), d_(d), order_(order) {}

  int run() {
    const uint32_t vertices = shape_.size();
    d_.clusters.clear();
    d_.vertexCluster.assign(vertices, -1);
    d_.root = -1;
    d_.rounds = 0;
    if (vertices < 2 || shape_.first[0] < 0 || shape_.second[0] >= 0) return 1;
    d_.clusters.reserve(2 * static_cast<size_t>(vertices));
    if (makeBaseClusters() != 0) return 1;
    d_.baseCount = static_cast<int32_t>(d_.clusters.size());
    while (activeCount_ > 1) {
      round_++;
      const size_t before = d_.clusters.size();
      contract(top_);
      // Every round of a proper shape merges something; a round that does not would repeat.
      if (d_.clusters.size() == before) return 1;
    }
    d_.rounds = round_;
    d_.root = activeCount_ == 1 ? head_ : top_;
    return 0;
  }

private:
  DecompCluster &at(int32_t c) { return d_.clusters[static_cast<size_t>(c)]; }
  bool leaf(int32_t c) { return at(c).downLeft < 0 && at(c).downRight < 0; }
  bool madeBefore(int32_t c) { return at(c).round < round_; }

  int32_t handOut() {
    d_.clusters.emplace_back();
    return static_cast<int32_t>(d_.clusters.size() - 1);
  }
  void pushActive(int32_t c) {
    at(c).prev = -1;
    at(c).next = head_;
    if (head_ >= 0) at(head_).prev = c;
    head_ = c;
    activeCount_++;
  }
  void removeActive(int32_t c) {
    DecompCluster &x = at(c);
    if (x.prev >= 0) at(x.prev).next = x.next;
    else head_ = x.next;
    if (x.next >= 0) at(x.next).prev = x.prev;
    x.prev = x.next = -1;
    activeCount_--;
  }

  // Base clusters in preorder of the shape (explicit stack: shapes may be very deep); numbers
  // in postorder.
  int makeBaseClusters() {
    struct Frame {
      int32_t vertex, enclosing, cluster;
      bool expanded;
    };
    std::vector<Frame> stack{{shape_.first[0], -1, -1, false}};
    int32_t nextNumber = 1;
    while (!stack.empty()) {
      Frame &f = stack.back();
      if (f.expanded) {
        if (f.cluster != top_) at(f.cluster).number = nextNumber++;
        stack.pop_back();
        continue;
      }
      const auto v = static_cast<size_t>(f.vertex);
      const int32_t u = shape_.parent[v];
      const bool hasChildren = shape_.first[v] >= 0;
      const int32_t c = handOut();
      DecompCluster &x = at(c);
      x.top = u;
      x.bottom = hasChildren ? f.vertex : u;
      x.edge = f.vertex;
      x.up = f.enclosing;
      d_.vertexCluster[v] = c;
      if (u == 0) {
        top_ = c;
        x.number = 0;
      } else {
        pushActive(c);
        DecompCluster &e = at(f.enclosing);
        (shape_.first[static_cast<size_t>(u)] == f.vertex ? e.downLeft : e.downRight) = c;
      }
      f.expanded = true;
      f.cluster = c;
      const int32_t a = shape_.first[v], b = shape_.second[v];
      // Pushed in reverse so that the first child is made first.
      if (b >= 0) stack.push_back({b, c, -1, false});
      if (a >= 0) stack.push_back({a, c, -1, false});
    }
    return 0;
  }

  int32_t merge(int32_t a, int32_t b) {
    const int32_t m = handOut();
    DecompCluster &x = at(m), &ca = at(a), &cb = at(b);
    x.round = round_;
    x.height = 1 + std::max(ca.height, cb.height);
    removeActive(a);
    removeActive(b);
    pushActive(m);
    ca.parent = cb.parent = m;
    bool swap = false;
    switch (order_) {
    case kOrderEngine:
      swap = !(ca.top == cb.top && ca.singleBoundary()) && ca.top == cb.bottom;
      break;
    case kOrderSingleFirst:
      swap = !ca.singleBoundary() && cb.singleBoundary();
      break;
    default:
      swap = cb.round > ca.round || ca.number > cb.number;
      break;
    }
    x.left = swap ? b : a;
    x.right = swap ? a : b;
    x.number = nextInnerNumber_++;
    return m;
  }

  void takeDownLinks(int32_t m, int32_t from) {
    DecompCluster &x = at(m);
    x.downLeft = at(from).downLeft;
    x.downRight = at(from).downRight;
    if (x.downLeft >= 0) at(x.downLeft).up = m;
    if (x.downRight >= 0) at(x.downRight).up = m;
  }

  bool absorb(int32_t p, int32_t q, int32_t other) {
    if (other >= 0 && !leaf(q)) return false;
    const bool qHadLinks = !leaf(q);
    const int32_t m = merge(p, q);
    const int32_t up = at(p).up;
    at(m).up = up;
    (at(up).downLeft == p ? at(up).downLeft : at(up).downRight) = m;
    at(m).top = at(p).top;
    if (other >= 0) {
      at(m).downLeft = other;
      at(m).downRight = -1;
      at(other).up = m;
      at(m).bottom = at(other).top;
    } else {
      takeDownLinks(m, q);
      at(m).bottom = qHadLinks ? at(q).bottom : at(p).top;
    }
    return true;
  }

  void handle(int32_t p) {
    int32_t l = at(p).downLeft, r = at(p).downRight;
    if (l >= 0 && r >= 0 && madeBefore(l) && madeBefore(r) && (leaf(l) || leaf(r))) {
      const int32_t m = merge(l, r);
      at(m).up = p;
      at(p).downLeft = m;
      at(p).downRight = -1;
      takeDownLinks(m, leaf(l) ? r : l);
      at(m).top = at(l).top;
      at(m).bottom = at(l).singleBoundary() ? at(r).bottom : at(l).bottom;
      return;
    }
    if (p == top_) return;
    if (l >= 0 && r >= 0 && at(r).height < at(l).height) {
      std::swap(l, r);
      at(p).downLeft = l;
      at(p).downRight = r;
    }
    if (l >= 0 && madeBefore(l) && absorb(p, l, r)) return;
    if (r >= 0 && madeBefore(r)) absorb(p, r, l);
  }

  // One pass in postorder of the contracted tree (explicit stack); a child slot is read again
  // after the subtree before it was handled, since handling may replace the cluster in it.
  void contract(int32_t start) {
    struct Frame {
      int32_t cluster;
      int stage;
    };
    std::vector<Frame> stack{{start, 0}};
    while (!stack.empty()) {
      Frame &f = stack.back();
      const int32_t c = f.cluster;
      if (f.stage == 0) {
        f.stage = 1;
        if (at(c).downLeft >= 0) stack.push_back({at(c).downLeft, 0});
      } else if (f.stage == 1) {
        f.stage = 2;
        if (at(c).downRight >= 0) stack.push_back({at(c).downRight, 0});
      } else {
        stack.pop_back();
        handle(c);
      }
    }
  }

  const DecompositionShape &shape_;
  DecompositionTree &d_;
  DecompositionOrder order_;
  int32_t head_ = -1;
  int32_t activeCount_ = 0;
  int32_t top_ = -1;
  int32_t round_ = 0;
  int32_t nextInnerNumber_ = 0;

public:
  void setFirstInnerNumber(int32_t n) { nextInnerNumber_ = n; }
};

} // namespace

int buildDecompositionTree(const DecompositionShape &shape, DecompositionTree &decomposition,
                           DecompositionOrder order) {
  for (uint32_t v = 0; v < shape.size(); v++)
    if (shape.first[v] < 0 && shape.second[v] >= 0) return 1;
  Builder builder(shape, decomposition, order);
  // Inner clusters are numbered on from the base clusters (one per vertex below the holder).
  builder.setFirstInnerNumber(static_cast<int32_t>(shape.size()) - 1);
  return builder.run();
}

int32_t getSiblingCluster(const DecompositionTree &decomposition, int32_t cluster) {
  const int32_t parent = decomposition.clusters[static_cast<size_t>(cluster)].parent;
  if (parent < 0) return -1;
  const DecompCluster &p = decomposition.clusters[static_cast<size_t>(parent)];
  return p.left == cluster ? p.right : p.left;
}

void shapeOfTree(const Tree *tree, DecompositionShape &shape, std::vector<const TreeNode *> *nodes) {
  shape = DecompositionShape{};
  if (nodes) nodes->clear();
  if (tree == nullptr || tree->root == nullptr) return;
  struct Item {
    const TreeNode *node;
    int32_t parentVertex;
  };
  std::vector<Item> stack{{tree->root, -1}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    int32_t v = shape.addVertex(item.parentVertex);
    if (nodes) nodes->push_back(item.node);
    std::vector<const TreeNode *> children;
    for (const TreeNode *c = item.node->firstChild; c; c = c->nextSibling) children.push_back(c);
    // A node of k > 2 children: a chain of extra vertices, each holding one child and the
    // rest of the chain.
    while (children.size() > 2) {
      stack.push_back({children.front(), v});
      children.erase(children.begin());
      v = shape.addVertex(v);
      if (nodes) nodes->push_back(nullptr);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, v});
  }
}
