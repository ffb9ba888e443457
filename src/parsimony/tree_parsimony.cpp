// Parsimony on the tree object: binding the packed state sets to a tree's nodes, the
// whole-tree length of any tree and the full two-pass computation, all through the scorer
// chain; and the conversion of a tree to the kernels' postorder arrays.
#include "parsimony/tree_parsimony.h"

#include <algorithm>
#include <cstring>

#include "core/print_hooks.h"
#include "data/analysis_preparation.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/scorer_chain.h"
#include "parsimony/tree_length.h"

namespace {

bool isTipSlot(const Tree *tree, const TreeNode *node) {
  uint32_t slot = slotOf(tree, node);
  return slot >= 1 && slot <= tree->ntax;
}

// The prepared data when the tree can be scored, else null.
ParsimonyData *scorableData(DataSet *ds, const Tree *tree) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || getDataChangedLevel() != 0 || !tree || tree->ntax > pd->taxonCount) return nullptr;
  return pd;
}

// The holder tip of an unrooted tree, or null when the tree hangs from the basal root node.
TreeNode *holderTip(const Tree *tree) {
  TreeNode *root = tree->root;
  return root && root != &tree->nodes[0] && isTipSlot(tree, root) && root->firstChild ? root : nullptr;
}

} // namespace

double computeTreeParsimonyLength(DataSet *ds, Tree *tree, double bound) {
  ParsimonyData *pd = scorableData(ds, tree);
  if (!pd) return 1e37;
  if (hasDirectedOrStepmatrixClasses(pd)) {
    // The directed and stepmatrix classes are scored over the kernels' postorder arrays.
    TreePostorderArrays arrays;
    if (makeFitchTreeOfTree(tree, pd->taxonCount, arrays)) return computeFitchTreeLength(ds, arrays.tree, bound);
    reportWholeTreeClasses();
    return 1e37;
  }
  const FitchLayout &L = pd->layout;
  const ScorerChain &chain = pd->chain;
  const size_t nb = L.nodeBytes();
  const size_t need = nb * tree->slotCount;
  if (pd->scratch.size < need && !pd->scratch.allocate(need)) {
    printHooks.error(0, "Memory allocation failed while scoring a tree.");
    return 1e37;
  }
  std::vector<TreeNode *> order(tree->slotCount);
  uint32_t count = collectPostorder(tree, order.data());
  std::vector<const uint8_t *> vec(tree->slotCount, nullptr);
  std::vector<const uint8_t *> kids;
  FitchLength length;
  FitchBound b = makeFitchBound(L, bound < 1e37 ? bound - pd->lengthOffset : bound);
  for (uint32_t i = 0; i < count; i++) {
    TreeNode *p = order[i];
    uint32_t slot = slotOf(tree, p);
    if (!p->firstChild) {
      if (!isTipSlot(tree, p)) continue;  // an empty internal node scores nothing
      vec[slot] = pd->tips.data() + size_t(p->number) * nb;
      continue;
    }
    kids.clear();
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling)
      if (vec[slotOf(tree, c)]) kids.push_back(vec[slotOf(tree, c)]);
    if (kids.empty()) continue;
    if (kids.size() == 1) {
      vec[slot] = kids[0];
      continue;
    }
    uint8_t *dest = pd->scratch.data() + size_t(slot) * nb;
    if (kids.size() == 2)
      downpassAllClasses(chain, L, kids[0], kids[1], dest, &length);
    else
      multifurcationAllClasses(chain, L, kids.data(), static_cast<uint32_t>(kids.size()), dest, length);
    vec[slot] = dest;
    if (fitchBoundExceeded(length, b)) return 1e37;
  }
  TreeNode *holder = holderTip(tree);
  TreeNode *start = getStartNode(tree);
  if (holder && start && vec[slotOf(tree, start)] &&
      addConnectionLength(chain, L, vec[slotOf(tree, start)], pd->tips.data() + size_t(holder->number) * nb, length, b))
    return 1e37;
  // A rooted tree's root joins the user-defined ancestor.
  if (!holder && (tree->flags & kTreeRooted) && pd->undirectedAncestor && start && vec[slotOf(tree, start)] &&
      addConnectionLength(chain, L, vec[slotOf(tree, start)], pd->ancestor.data(), length, b))
    return 1e37;
  return pd->lengthOffset + fitchLengthValue(L, length);
}

void fillChainRecords(const ParsimonyData *pd, const ChainNodeBlock &block, uint32_t count, uint8_t *blocks) {
  const ScorerChain &chain = pd->chain;
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->onRecords) continue;
    const size_t at = block.recordOffset[m - chain.records], bytes = m->records.bytes();
    for (uint32_t k = 0; k < count; k++) {
      uint8_t *record = blocks + block.bytes * k + at;
      if (m->records.shortSet)
        std::fill_n(reinterpret_cast<int16_t *>(record), bytes / sizeof(int16_t), kSankoffShortInfinity);
      else
        std::fill_n(reinterpret_cast<float *>(record), bytes / sizeof(float), kSankoffFloatInfinity);
    }
  }
}

void makeChainTipBlocks(const ParsimonyData *pd, const ChainNodeBlock &block, uint8_t *tips) {
  const ScorerChain &chain = pd->chain;
  const size_t fitchBytes = pd->layout.nodeBytes();
  for (uint32_t t = 0; t < pd->taxonCount && fitchBytes; t++)
    std::memcpy(tips + block.bytes * t, pd->tips.data() + fitchBytes * t, fitchBytes);
  for (const ParsimonyClassMethods *m = chain.firstOnRecords; m; m = m->next) {
    if (!m->onRecords) continue;
    const size_t at = block.recordOffset[m - chain.records], bytes = m->records.bytes();
    if (const uint8_t *records = stepmatrixRecordTips(pd, m->records))
      for (uint32_t t = 0; t < pd->taxonCount; t++)
        std::memcpy(tips + block.bytes * t + at, records + bytes * t, bytes);
  }
}

int bindTreeStateSets(Tree *tree, DataSet *ds, TreeStateSets &sets) {
  ParsimonyData *pd = scorableData(ds, tree);
  if (!pd) {
    if (!getParsimonyData(ds) || getDataChangedLevel() != 0)
      printHooks.error(0, "The data are not prepared for parsimony.");
    return 1;
  }
  // The node records hold the classes of the scorer chain; the directed classes (rooted)
  // are not kept there.
  if (pd->irreversible.layout.units || pd->dollo.layout.units || hasAsymmetricStepmatrixChars(pd))
    return printHooks.error(0, "Node state sets of irreversible, Dollo and asymmetric stepmatrix characters cannot be "
                               "kept yet.");
  if (!tree->stateSetRecords) return 1;
  const ScorerChain &chain = pd->chain;
  const size_t fitchBytes = pd->layout.nodeBytes();
  sets.block = planChainNodeBlock(chain, pd->layout);
  const bool withRecords = chain.firstOnRecords != nullptr;
  const size_t nb = withRecords ? sets.block.bytes : fitchBytes;
  sets.dataSet = ds;
  sets.data = pd;
  sets.tree = tree;
  sets.nodeBytes = nb;
  sets.slots = tree->slotCount;
  for (auto &block : sets.blocks)
    if (block.size < nb * sets.slots && !block.allocate(nb * sets.slots))
      return printHooks.error(0, "Memory allocation failed while preparing a tree for parsimony.");
  if ((withRecords && sets.tips.size < nb * pd->taxonCount && !sets.tips.allocate(nb * pd->taxonCount)) ||
      (sets.scratch.size < 2 * nb && !sets.scratch.allocate(2 * nb)))
    return printHooks.error(0, "Memory allocation failed while preparing a tree for parsimony.");
  sets.branchSteps.assign(sets.slots, 0);
  sets.subtreeLength.assign(sets.slots, 0);
  sets.upperLength.assign(sets.slots, 0);
  if (withRecords) {
    for (auto &block : sets.blocks) fillChainRecords(pd, sets.block, sets.slots, block.data());
    fillChainRecords(pd, sets.block, 2, sets.scratch.data());
    makeChainTipBlocks(pd, sets.block, sets.tips.data());
  }
  void *const blocks[3] = {sets.blocks[0].data(), sets.blocks[1].data(), sets.blocks[2].data()};
  bindNodeStateSets(tree, blocks, nb, static_cast<uint32_t>(nb));
  // A tip's preliminary set is its taxon's packed block, read in place.
  const uint8_t *tips = withRecords ? sets.tips.data() : pd->tips.data();
  for (uint32_t t = 0; t < tree->ntax; t++)
    tree->tips[t].stateSets[kPreliminarySet]->units = const_cast<uint8_t *>(tips) + size_t(tree->tips[t].number) * nb;
  exchangeBasalStateSets(tree);
  return 0;
}

namespace {

// The bottom-up pass over the bound records; fills order with the postorder.
FitchLength downpass(TreeStateSets &sets, std::vector<TreeNode *> &order, uint32_t &count, bool &binary) {
  Tree *tree = sets.tree;
  const FitchLayout &L = sets.data->layout;
  const ScorerChain &chain = sets.data->chain;
  order.resize(tree->slotCount);
  count = collectPostorder(tree, order.data());
  binary = true;
  FitchLength total;
  std::vector<const uint8_t *> kids;
  for (uint32_t i = 0; i < count; i++) {
    TreeNode *p = order[i];
    uint32_t slot = slotOf(tree, p);
    sets.subtreeLength[slot] = 0;
    if (!p->firstChild) continue;
    kids.clear();
    double below = 0;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) {
      kids.push_back(nodeStateSet(c, kPreliminarySet));
      below += sets.subtreeLength[slotOf(tree, c)];
    }
    uint8_t *dest = nodeStateSet(p, kPreliminarySet);
    FitchLength d;
    if (kids.size() == 1) {
      std::memcpy(dest, kids[0], sets.nodeBytes);
    } else if (kids.size() == 2) {
      downpassNodeBlocks(chain, L, sets.block, kids[0], kids[1], dest, &d);
    } else {
      multifurcationNodeBlocks(chain, L, sets.block, kids.data(), static_cast<uint32_t>(kids.size()), dest, d);
    }
    // The start node of an unrooted tree may join three subtrees.
    if (kids.size() != 2 && !(i == count - 1 && kids.size() == 3)) binary = false;
    total.scaled += d.scaled;
    total.real += d.real;
    sets.subtreeLength[slot] = below + fitchLengthValue(L, d);
  }
  return total;
}

} // namespace

double runTreeDownpass(TreeStateSets &sets) {
  std::vector<TreeNode *> order;
  uint32_t count = 0;
  bool binary = true;
  FitchLength total = downpass(sets, order, count, binary);
  const FitchLayout &L = sets.data->layout;
  TreeNode *holder = holderTip(sets.tree), *start = getStartNode(sets.tree);
  if (holder && start) {
    FitchLength steps;
    addNodeBlockConnectionLength(sets.data->chain, L, sets.block, nodeStateSet(start, kPreliminarySet),
                                 nodeStateSet(holder, kPreliminarySet), steps, FitchBound{});
    sets.branchSteps[slotOf(sets.tree, start)] = fitchLengthValue(L, steps);
    total.scaled += steps.scaled;
    total.real += steps.real;
  }
  sets.length = fitchLengthValue(L, total);
  return sets.length;
}

double runTreeFullPass(TreeStateSets &sets) {
  Tree *tree = sets.tree;
  const FitchLayout &L = sets.data->layout;
  const ScorerChain &chain = sets.data->chain;
  const size_t nb = sets.nodeBytes;
  std::vector<TreeNode *> order;
  uint32_t count = 0;
  bool binary = true;
  FitchLength down = downpass(sets, order, count, binary);
  if (count == 0) return sets.length = 0;
  auto connection = [&](const uint8_t *a, const uint8_t *b) {
    FitchLength steps;
    addNodeBlockConnectionLength(chain, L, sets.block, a, b, steps, FitchBound{});
    return fitchLengthValue(L, steps);
  };
  TreeNode *start = order[count - 1];
  TreeNode *holder = holderTip(tree);
  if (!binary || (holder && countChildren(start) == 3)) return -1;
  uint32_t s0 = slotOf(tree, start);
  double total = fitchLengthValue(L, down);
  if (holder) {
    // The start node's upper record is the holder tip's vector (the basal exchange).
    sets.branchSteps[s0] = connection(nodeStateSet(start, kPreliminarySet), nodeStateSet(start, kUpperSet));
    total += sets.branchSteps[s0];
    downpassNodeBlocks(chain, L, sets.block, nodeStateSet(start, kPreliminarySet), nodeStateSet(start, kUpperSet),
                       nodeStateSet(start, kFinalSet), nullptr);
  } else {
    sets.branchSteps[s0] = 0;
    std::memcpy(nodeStateSet(start, kFinalSet), nodeStateSet(start, kPreliminarySet), nb);
  }
  sets.upperLength[s0] = total - sets.subtreeLength[s0] - sets.branchSteps[s0];
  // Reverse postorder visits parents before their children.
  for (uint32_t i = count - 1; i-- > 0;) {
    TreeNode *v = order[i], *p = v->parent;
    TreeNode *sibling = p->firstChild == v ? v->nextSibling : p->firstChild;
    uint8_t *up = nodeStateSet(v, kUpperSet);
    if (p == start && !holder && countChildren(start) == 3) {
      // Below a basal trichotomy the rest of the tree is the other two subtrees.
      const uint8_t *others[2];
      int n = 0;
      for (TreeNode *c = start->firstChild; c; c = c->nextSibling)
        if (c != v) others[n++] = nodeStateSet(c, kPreliminarySet);
      downpassNodeBlocks(chain, L, sets.block, others[0], others[1], up, nullptr);
    } else if (p == start && !holder) {
      std::memcpy(up, nodeStateSet(sibling, kPreliminarySet), nb);
    } else {
      downpassNodeBlocks(chain, L, sets.block, nodeStateSet(sibling, kPreliminarySet), nodeStateSet(p, kUpperSet), up,
                         nullptr);
    }
    downpassNodeBlocks(chain, L, sets.block, nodeStateSet(v, kPreliminarySet), up, nodeStateSet(v, kFinalSet), nullptr);
    uint32_t slot = slotOf(tree, v);
    sets.branchSteps[slot] = connection(nodeStateSet(v, kPreliminarySet), up);
    sets.upperLength[slot] = total - sets.subtreeLength[slot] - sets.branchSteps[slot];
  }
  return sets.length = total;
}

int scoreNeighbourMove(TreeStateSets &sets, const TreeNode *node, double &length, double bound) {
  const TreeNode *p = node ? node->parent : nullptr;
  const TreeNode *g = p ? p->parent : nullptr;
  // The grandparent needs an upper set: the start node of a rooted tree has none.
  if (!g || !g->parent || (!holderTip(sets.tree) && g->parent == sets.tree->root) || countChildren(p) != 2 ||
      countChildren(g) != 2)
    return -1;
  const TreeNode *s = p->firstChild == node ? node->nextSibling : p->firstChild;
  const TreeNode *u = g->firstChild == p ? p->nextSibling : g->firstChild;
  const FitchLayout &L = sets.data->layout;
  FitchLength steps;
  const int exceeded =
      neighbourMoveNodeBlocks(sets.data->chain, L, sets.block, nodeStateSet(node, kPreliminarySet),
                              nodeStateSet(s, kPreliminarySet), nodeStateSet(g, kUpperSet),
                              nodeStateSet(u, kPreliminarySet), sets.scratch.data(), steps,
                              makeFitchBound(L, bound < 1e37 ? bound - length : bound));
  length += fitchLengthValue(L, steps);
  // Float stepmatrix costs under integer weights: the kernels' bound is rounded down.
  return exceeded || (bound < 1e37 && length - bound > std::max(sets.data->tolerance, 1e-9));
}


namespace {
// The kernels' arrays of a tree given as nodes in postorder (count of them, node(i) the
// i-th): S gives of a node its slot, whether it is a leaf, its taxon (-1 for a leaf that is
// no tip) and calls f on each child's slot in sibling order; holder is the holder tip's
// number, or -1 when the tree hangs from the basal root node.
template <class Shape>
bool buildPostorderArrays(TreePostorderArrays &out, uint32_t taxonCount, uint32_t slots, uint32_t count,
                          const Shape &shape, int32_t holder, bool rooted) {
  out.children.clear();
  out.childStart.clear();
  out.index.assign(slots, UINT32_MAX);
  out.seen.assign(taxonCount, 0);
  uint32_t *index = out.index.data();
  uint32_t internal = 0, seenCount = 0;
  bool binary = true;
  auto mark = [&](int32_t taxon) {
    if (taxon < 0 || static_cast<uint32_t>(taxon) >= taxonCount) return false;
    uint8_t &s = out.seen[static_cast<uint32_t>(taxon)];
    seenCount += s == 0;
    s = 1;
    return true;
  };
  // Every node with two or more placed children becomes the next internal node: its
  // children's numbers go to the flat list, one start per node.
  uint32_t top = UINT32_MAX;
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t slot = shape.slot(i);
    top = slot;
    if (shape.isLeaf(slot)) {
      const int32_t taxon = shape.taxon(slot);
      if (!mark(taxon)) return false;
      index[slot] = static_cast<uint32_t>(taxon);
      continue;
    }
    const size_t start = out.children.size();
    shape.forEachChild(slot, [&](uint32_t c) {
      if (const uint32_t k = index[c]; k != UINT32_MAX) out.children.push_back(k);
    });
    const size_t placed = out.children.size() - start;
    if (placed == 1) {
      index[slot] = out.children.back();
      out.children.pop_back();
    } else if (placed > 1) {
      out.childStart.push_back(static_cast<uint32_t>(start));
      binary = binary && placed == 2;
      index[slot] = taxonCount + internal++;
    }
  }
  if (holder >= 0 && count) {
    if (!mark(holder) || index[top] == UINT32_MAX) return false;
    out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
    out.children.push_back(index[top]);
    out.children.push_back(static_cast<uint32_t>(holder));
    internal++;
  }
  if (seenCount != taxonCount || internal == 0) return false;
  out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
  if (binary) out.childStart.clear();
  out.tree.rooted = rooted;
  out.tree.tipCount = taxonCount;
  out.tree.internalCount = internal;
  out.tree.children = out.children.data();
  out.tree.childStart = binary ? nullptr : out.childStart.data();
  return true;
}

// A tree's slots in the order of its postorder list.
struct TreeShape {
  Tree *tree;
  TreeNode *const *order;
  uint32_t slot(uint32_t i) const { return slotOf(tree, order[i]); }
  bool isLeaf(uint32_t s) const { return !tree->nodes[s].firstChild; }
  int32_t taxon(uint32_t s) const { return isTipSlot(tree, &tree->nodes[s]) ? tree->nodes[s].number : -1; }
  template <class F> void forEachChild(uint32_t s, F f) const {
    for (TreeNode *c = tree->nodes[s].firstChild; c; c = c->nextSibling) f(slotOf(tree, c));
  }
};

// A stored tree's slots in reverse preorder, as the bottom-up list of a decoded tree walks them.
struct LinksShape {
  const StoredTreeLinks &links;
  uint32_t count;
  uint32_t slot(uint32_t i) const { return links.preorder[count - 1 - i]; }
  bool isLeaf(uint32_t s) const { return links.firstChild[s] < 0; }
  int32_t taxon(uint32_t s) const { return s >= 1 && s <= links.ntax ? static_cast<int32_t>(s) - 1 : -1; }
  template <class F> void forEachChild(uint32_t s, F f) const {
    for (int32_t c = links.firstChild[s]; c >= 0; c = links.nextSibling[static_cast<uint32_t>(c)])
      f(static_cast<uint32_t>(c));
  }
};
} // namespace

bool makeFitchTreeOfTree(Tree *tree, uint32_t taxonCount, TreePostorderArrays &out) {
  out.order.resize(tree->slotCount);
  const uint32_t count = collectPostorder(tree, out.order.data());
  const TreeShape shape{tree, out.order.data()};
  TreeNode *holder = holderTip(tree);
  return buildPostorderArrays(out, taxonCount, tree->slotCount, count, shape, holder ? holder->number : -1,
                              !holder && (tree->flags & kTreeRooted));
}

namespace {
// buildPostorderArrays for links whose nodes below the top are all binary, as nearly every
// stored tree's are: the same arrays without a branch on the kind of each node, whose
// outcome a random tree makes unpredictable. The nodes are walked in reverse preorder over a
// stack of finished subtrees: an internal node takes the two on top, its first child
// uppermost, when the first has a next sibling and the second none. The links are taken
// as readStoredTreeLinks gives them (every node once, below its parent in the preorder).
// false, out left to be made afresh, for any other shape: the general walk then decides.
bool binaryLinksArrays(const StoredTreeLinks &links, uint32_t taxonCount, int32_t holder, bool rooted,
                       TreePostorderArrays &out) {
  const uint32_t count = static_cast<uint32_t>(links.preorder.size());
  if (count < 3 || (holder >= 0 && static_cast<uint32_t>(holder) >= taxonCount)) return false;
  const uint32_t *preorder = links.preorder.data();
  const int32_t *firstChild = links.firstChild.data(), *nextSibling = links.nextSibling.data();
  const uint32_t tips = std::min(links.ntax, taxonCount);
  out.children.resize(2 * size_t(count) + 2);
  uint32_t *children = out.children.data();
  // The stack: the subtrees' numbers in the arrays and their tops' next siblings, each
  // column with two entries below that no node can take.
  out.pending.resize(2 * (size_t(count) + 2));
  int32_t *number = out.pending.data() + 2, *next = number + count + 2;
  number[-1] = number[-2] = 0;
  next[-1] = next[-2] = INT32_MIN;
  // Whether every node fits is gathered and looked at after the walk, and the kinds of node
  // are told apart by masks (the compiler makes a branch of most forms of the test). The
  // walk keeps to its arrays whatever it meets.
  int32_t depth = 0;
  uint32_t internal = 0, misfits = 0;
  for (uint32_t i = count - 1; i > 0; i--) {
    const uint32_t slot = preorder[i];
    const uint32_t inner = static_cast<uint32_t>(firstChild[slot] >> 31) ^ ~0u;  // all ones for an internal node
    const uint32_t taxon = slot - 1;
    const uint32_t innerMisfit = static_cast<uint32_t>(next[depth - 1] < 0) | static_cast<uint32_t>(next[depth - 2] >= 0);
    misfits |= (inner & innerMisfit) | (~inner & static_cast<uint32_t>(taxon >= tips));
    children[2 * internal] = static_cast<uint32_t>(number[depth - 1]);
    children[2 * internal + 1] = static_cast<uint32_t>(number[depth - 2]);
    depth = std::max(depth - static_cast<int32_t>(inner & 2), 0);
    number[depth] = static_cast<int32_t>((inner & (taxonCount + internal)) | (~inner & taxon));
    next[depth] = nextSibling[slot];
    depth++;
    internal += inner & 1;
  }
  // The top node: any number of children, which must be every subtree left; with the holder,
  // one leaf per taxon.
  uint32_t placed = 0;
  for (int32_t c = firstChild[preorder[0]]; c >= 0 && placed <= count; c = nextSibling[c]) placed++;
  const uint32_t leaves = count - 1 - internal;
  if (misfits || placed < 2 || placed != static_cast<uint32_t>(depth) || leaves + (holder >= 0) != taxonCount)
    return false;
  for (uint32_t k = 0; k < placed; k++) children[2 * internal + k] = static_cast<uint32_t>(number[depth - 1 - int32_t(k)]);
  const uint32_t below = internal++;
  size_t used = 2 * size_t(below) + placed;
  if (holder >= 0) {
    children[used++] = taxonCount + below;
    children[used++] = static_cast<uint32_t>(holder);
    internal++;
  }
  out.children.resize(used);
  out.childStart.clear();
  if (placed != 2) {
    // Starts two apart below the top, then the top's and the holder's.
    out.childStart.resize(below + 1);
    for (uint32_t k = 0; k <= below; k++) out.childStart[k] = 2 * k;
    if (holder >= 0) out.childStart.push_back(2 * below + placed);
    out.childStart.push_back(static_cast<uint32_t>(used));
  }
  out.tree.rooted = rooted;
  out.tree.tipCount = taxonCount;
  out.tree.internalCount = internal;
  out.tree.children = out.children.data();
  out.tree.childStart = out.childStart.empty() ? nullptr : out.childStart.data();
  return true;
}
} // namespace

bool makeFitchTreeOfLinks(const StoredTreeLinks &links, uint32_t taxonCount, TreePostorderArrays &out) {
  const LinksShape shape{links, static_cast<uint32_t>(links.preorder.size())};
  const bool heldByTip = links.holder >= 1 && static_cast<uint32_t>(links.holder) <= links.ntax &&
                         links.firstChild[static_cast<uint32_t>(links.holder)] >= 0;
  const int32_t holder = heldByTip ? links.holder - 1 : -1;
  const bool rooted = !heldByTip && links.rooted;
  return binaryLinksArrays(links, taxonCount, holder, rooted, out) ||
         buildPostorderArrays(out, taxonCount, static_cast<uint32_t>(links.firstChild.size()), shape.count, shape,
                              holder, rooted);
}

bool splitTopTrichotomy(TreePostorderArrays &arrays, const ParsimonyData *pd) {
  FitchTree &t = arrays.tree;
  if (!pd || hasDirectedOrStepmatrixClasses(pd) || (t.rooted && pd->undirectedAncestor) || !t.childStart ||
      t.internalCount == 0)
    return false;
  std::vector<uint32_t> &start = arrays.childStart, &children = arrays.children;
  const uint32_t last = t.internalCount - 1;
  if (start[last + 1] - start[last] != 3) return false;
  // (a, b, c) becomes node last = (a, b) and a new top node (last, c).
  const uint32_t c = children[start[last] + 2];
  children[start[last] + 2] = t.tipCount + last;
  children.push_back(c);
  start[last + 1] = start[last] + 2;
  start.push_back(static_cast<uint32_t>(children.size()));
  t.internalCount++;
  bool binary = true;
  for (uint32_t k = 0; k < t.internalCount && binary; k++) binary = start[k + 1] - start[k] == 2;
  if (binary) start.clear();
  t.children = children.data();
  t.childStart = binary ? nullptr : start.data();
  return true;
}
