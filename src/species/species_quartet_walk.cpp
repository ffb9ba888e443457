// The quartet walk of a rooted species tree: at every node, the quartets whose tips split
// there, classified by their rooted shape, and the expansion of species into lineages.
#include "species/species_quartet_walk.h"

#include <algorithm>

#include "data/data_set.h"
#include "species/species_map.h"
#include "trees/tree.h"

namespace {

// Tips are laid out in preorder so that those under a node form one contiguous range, and
// Walker::run enumerates quartets from these ranges, node by node and child pair by child pair.
// visit works out the rooted shape of a tip quartet and leaves its three internal nodes in
// walk->quartetNodes, then expand turns it into lineage quartets and calls the visitor. The next
// tip quartet overwrites quartetNodes, so a visitor has to read them during its call. The stop
// flag is tested after the calls to unwind the nested loops. The counting function runs the same
// walk with a visitor that increments a counter.
struct WalkTables {
  std::vector<TreeNode *> tipOrder;     // tips in preorder
  std::vector<uint32_t> first, end;     // by slot: the node's tips in tipOrder
  std::vector<uint32_t> depth;          // by slot
  std::vector<TreeNode *> postorder;
};

// One preorder pass gives depths and tip order; going back through that list then fills the
// ranges. The range and depth vectors are indexed by slotOf.
WalkTables buildTables(Tree *tree) {
  WalkTables t;
  t.first.assign(tree->slotCount + 1, 0);
  t.end.assign(tree->slotCount + 1, 0);
  t.depth.assign(tree->slotCount + 1, 0);
  TreeNode *top = getStartNode(tree);
  // Preorder by hand: the lists of the tree may be of either kind.
  std::vector<TreeNode *> stack{top};
  std::vector<TreeNode *> preorder;
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    preorder.push_back(p);
    // A parent is popped before its children, so its depth is already set. The start node gets 0
    // without looking at its parent.
    t.depth[slotOf(tree, p)] = p == top ? 0 : t.depth[slotOf(tree, p->parent)] + 1;
    std::vector<TreeNode *> children;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) children.push_back(c);
    // Pushed last to first, so the first child is popped first: in ((A,B),(C,D)) the tips A, B, C,
    // D get positions 0 to 3.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  for (TreeNode *p : preorder)
    if (!p->firstChild) t.tipOrder.push_back(p);
  // Ranges, children before parents.
  for (auto it = preorder.rbegin(); it != preorder.rend(); ++it) {
    TreeNode *p = *it;
    uint32_t s = slotOf(tree, p);
    if (!p->firstChild) {
      // A linear search for each tip, so this step grows with the square of the number of tips.
      uint32_t k = static_cast<uint32_t>(std::find(t.tipOrder.begin(), t.tipOrder.end(), p) - t.tipOrder.begin());
      t.first[s] = k;
      t.end[s] = k + 1;
    } else {
      // The children's ranges adjoin, so the parent runs from its first child's start to its last
      // child's end: (C,D) gets [2, 4) and the root [0, 4).
      t.first[s] = t.first[slotOf(tree, p->firstChild)];
      TreeNode *last = p->firstChild;
      while (last->nextSibling) last = last->nextSibling;
      t.end[s] = t.end[slotOf(tree, last)];
    }
    t.postorder.push_back(p);
  }
  return t;
}

struct Walker {
  SpeciesQuartetWalk *walk;
  SpeciesQuartetVisitor visitor;
  Tree *tree;
  WalkTables tables;

  // Climbs from the deeper node, or from both when they are level, until they meet. Both depths
  // are read before either pointer moves, so that a level pair moves together.
  TreeNode *ancestor(TreeNode *a, TreeNode *b) const {
    while (a != b) {
      uint32_t da = tables.depth[slotOf(tree, a)], db = tables.depth[slotOf(tree, b)];
      if (da >= db) a = a->parent;
      if (db >= da) b = b->parent;
    }
    return a;
  }
  // The depth test tells apart nodes that cover the same tips, such as a node with a single child
  // and that child. A node counts as under itself.
  bool under(const TreeNode *node, const TreeNode *top) const {
    uint32_t s = slotOf(tree, top), k = slotOf(tree, node);
    // Tips are contiguous in preorder; an internal node is under top when its tips are.
    return tables.first[k] >= tables.first[s] && tables.end[k] <= tables.end[s] &&
           tables.depth[k] >= tables.depth[s];
  }
  // k must be below the species' member count. The member is a taxon number, which has to be
  // translated because visitors receive active indices.
  uint32_t lineageOf(uint32_t species, uint32_t k) const {
    const SpeciesMap *map = walk->speciesMap;
    return walk->dataSet->taxa->taxonToActive[map->firstMember[species][k]];
  }
  // Classifies one tip quartet and calls the visitor for its lineage quartets.
  void visit(TreeNode *t, TreeNode *u, TreeNode *v, TreeNode *w, TreeNode *m) {
    // In the calls from run, p is the node f being processed. r is f too when w comes from the
    // sibling subtree, and lies above f when w comes from outside.
    TreeNode *p = ancestor(t, v), *r = ancestor(t, w);
    bool balanced = false;
    if (!under(v, r)) {
      walk->quartetNodes[0] = p;
      walk->quartetNodes[1] = r;
      walk->quartetNodes[2] = m;
      std::swap(v, w);
    } else if (under(w, p)) {
      // All four tips meet at p, with t and u on one side and v and w on the other.
      walk->quartetNodes[0] = p;
      walk->quartetNodes[1] = m;
      walk->quartetNodes[2] = ancestor(v, w);
      if (p->firstChild && under(v, p->firstChild)) std::swap(walk->quartetNodes[1], walk->quartetNodes[2]);
      balanced = true;
    } else {
      // w joins only above p, so the shape is (((t,u),v),w) with r as its root.
      walk->quartetNodes[0] = r;
      walk->quartetNodes[1] = p;
      walk->quartetNodes[2] = m;
    }
    expand(t, u, v, w, balanced);
  }
  // A 4-set split 2+1+1 at f: the pair (t, u) under one child with ancestor m, v and w under two
  // others; its unrooted quartet is (t,u | v,w), rooted at f between v and w.
  void visitAtPolytomy(TreeNode *t, TreeNode *u, TreeNode *v, TreeNode *w, TreeNode *m, TreeNode *f) {
    walk->quartetNodes[0] = f;
    walk->quartetNodes[1] = m;
    walk->quartetNodes[2] = f;
    expand(t, u, v, w, true);
  }
  // Calls the visitor for the lineage quartets of a tip quartet.
  void expand(TreeNode *t, TreeNode *u, TreeNode *v, TreeNode *w, bool balanced) {
    // Tip numbers serve as species indices when there is a map and go to the visitor unchanged
    // when there is none.
    uint32_t s[4] = {static_cast<uint32_t>(t->number), static_cast<uint32_t>(u->number),
                     static_cast<uint32_t>(v->number), static_cast<uint32_t>(w->number)};
    const SpeciesMap *map = walk->speciesMap;
    if (!map) {
      visitor(walk, s[0], s[1], s[2], s[3], balanced);
      return;
    }
    const auto &counts = map->memberCounts;
    // Species with 2, 1, 3 and 1 members give 6 calls, and a species without members gives none.
    for (uint32_t i = 0; i < counts[s[0]]; i++)
      for (uint32_t j = 0; j < counts[s[1]]; j++)
        for (uint32_t k = 0; k < counts[s[2]]; k++)
          for (uint32_t l = 0; l < counts[s[3]]; l++) {
            visitor(walk, lineageOf(s[0], i), lineageOf(s[1], j), lineageOf(s[2], k), lineageOf(s[3], l), balanced);
            if (walk->stop) return;
          }
  }
  // Each pair of children g and h supplies two tips from one and one from the other, completed by
  // a tip outside f (caterpillar) or a second tip of h (balanced). In (((A,B),C),D) the node above
  // A, B and C gives A, B with v = C and w = D; the root adds nothing, since no tip is outside it
  // and D is alone.
  void run() {
    const auto &order = tables.tipOrder;
    for (TreeNode *f : tables.postorder) {
      uint32_t fs = slotOf(tree, f);
      for (TreeNode *g = f->firstChild; g; g = g->nextSibling)
        for (TreeNode *h = g->nextSibling; h; h = h->nextSibling) {
          // Two tips hold no pair between them, so no quartet can start here.
          if (!g->firstChild && !h->firstChild) continue;
          uint32_t g0 = tables.first[slotOf(tree, g)], g1 = tables.end[slotOf(tree, g)];
          uint32_t h0 = tables.first[slotOf(tree, h)], h1 = tables.end[slotOf(tree, h)];
          std::vector<TreeNode *> outside;
          for (uint32_t k = 0; k < order.size(); k++)
            if (k < tables.first[fs] || k >= tables.end[fs]) outside.push_back(order[k]);
          for (uint32_t i = g0; i < g1; i++)
            for (uint32_t j = i + 1; j < g1; j++) {
              TreeNode *m = ancestor(order[i], order[j]);
              for (uint32_t v = h0; v < h1; v++) {
                for (TreeNode *w : outside) {
                  visit(order[i], order[j], order[v], w, m);
                  if (walk->stop) return;
                }
                // Keeping w below v takes each pair of h once: for h = [2, 4) only v = 3 with w =
                // 2.
                for (uint32_t w = h0; w < v; w++) {
                  visit(order[i], order[j], order[v], order[w], m);
                  if (walk->stop) return;
                }
              }
            }
          // The roles are exchanged: the pair comes from h and the single tip from g. Only outside
          // tips complete it, because the 2+2 splits of g and h were all visited above.
          if (!outside.empty() && h1 - h0 >= 2)
            for (uint32_t i = h0; i < h1; i++)
              for (uint32_t j = i + 1; j < h1; j++) {
                TreeNode *m = ancestor(order[i], order[j]);
                for (uint32_t v = g0; v < g1; v++)
                  for (TreeNode *w : outside) {
                    visit(order[i], order[j], order[v], w, m);
                    if (walk->stop) return;
                  }
              }
        }
      if (walk->polytomySplits && !visitPolytomySplits(f)) return;
    }
  }
  // The 2+1+1 splits at f (more than two children): the pair's child g, then the two other
  // children h before k in child order. False when a visitor stopped the walk.
  bool visitPolytomySplits(TreeNode *f) {
    const auto &order = tables.tipOrder;
    // Returning true lets the walk go on past tips and nodes with one or two children.
    if (!f->firstChild || !f->firstChild->nextSibling || !f->firstChild->nextSibling->nextSibling) return true;
    for (TreeNode *g = f->firstChild; g; g = g->nextSibling) {
      const uint32_t g0 = tables.first[slotOf(tree, g)], g1 = tables.end[slotOf(tree, g)];
      for (uint32_t i = g0; i < g1; i++)
        for (uint32_t j = i + 1; j < g1; j++) {
          TreeNode *m = ancestor(order[i], order[j]);
          for (TreeNode *h = f->firstChild; h; h = h->nextSibling)
            for (TreeNode *k = h->nextSibling; k; k = k->nextSibling) {
              // Children with 2, 2 and 1 tips give 2 + 2 + 0 = 4 such sets; the fifth 4-set of
              // these tips is the 2+2 split that run visits itself.
              if (h == g || k == g) continue;
              for (uint32_t v = tables.first[slotOf(tree, h)]; v < tables.end[slotOf(tree, h)]; v++)
                for (uint32_t w = tables.first[slotOf(tree, k)]; w < tables.end[slotOf(tree, k)]; w++) {
                  visitAtPolytomy(order[i], order[j], order[v], order[w], m, f);
                  if (walk->stop) return false;
                }
            }
        }
    }
    return true;
  }
};

struct CountingClient {
  uint64_t lineageQuartets = 0;
};

void countVisit(SpeciesQuartetWalk *walk, uint32_t, uint32_t, uint32_t, uint32_t, bool) {
  static_cast<CountingClient *>(walk->client)->lineageQuartets++;
}

} // namespace

// Clears flags left by an earlier walk, so one SpeciesQuartetWalk can be reused. The caller sets
// speciesMap, dataSet and polytomySplits beforehand. abort only decides the return value: a
// visitor that wants to end the walk at once must set stop as well.
int forEachSpeciesQuartet(SpeciesQuartetWalk *walk, Tree *tree, SpeciesQuartetVisitor visitor, void *client) {
  walk->abort = walk->stop = false;
  walk->tree = tree;
  walk->client = client;
  Walker walker{walk, visitor, tree, buildTables(tree)};
  walker.run();
  return walk->abort ? 2 : 0;
}

// polytomySplits keeps its default of false, so 2+1+1 splits are not counted.
uint64_t countSpeciesQuartets(Tree *tree, const SpeciesMap *speciesMap, const DataSet *dataSet,
                              uint64_t *lineageQuartets) {
  SpeciesQuartetWalk walk;
  walk.speciesMap = nullptr;
  CountingClient tips;
  forEachSpeciesQuartet(&walk, tree, countVisit, &tips);
  // This second walk makes one call per lineage quartet, so its time grows with the product of the
  // species sizes; it is skipped when the caller passes null.
  if (lineageQuartets) {
    walk.speciesMap = speciesMap;
    walk.dataSet = dataSet;
    CountingClient lineages;
    forEachSpeciesQuartet(&walk, tree, countVisit, &lineages);
    *lineageQuartets = lineages.lineageQuartets;
  }
  return tips.lineageQuartets;
}
