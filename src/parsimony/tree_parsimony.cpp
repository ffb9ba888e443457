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

bool makeFitchTreeOfTree(Tree *tree, uint32_t taxonCount, TreePostorderArrays &out) {
  out.children.clear();
  out.childStart.clear();
  std::vector<TreeNode *> order(tree->slotCount);
  uint32_t count = collectPostorder(tree, order.data());
  std::vector<uint32_t> index(tree->slotCount, UINT32_MAX);
  std::vector<uint8_t> seen(taxonCount, 0);
  std::vector<std::vector<uint32_t>> kids;
  auto mark = [&](const TreeNode *tip) {
    if (!isTipSlot(tree, tip) || static_cast<uint32_t>(tip->number) >= taxonCount) return false;
    seen[static_cast<uint32_t>(tip->number)] = 1;
    return true;
  };
  for (uint32_t i = 0; i < count; i++) {
    TreeNode *p = order[i];
    uint32_t slot = slotOf(tree, p);
    if (!p->firstChild) {
      if (!mark(p)) return false;
      index[slot] = static_cast<uint32_t>(p->number);
      continue;
    }
    std::vector<uint32_t> list;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling)
      if (index[slotOf(tree, c)] != UINT32_MAX) list.push_back(index[slotOf(tree, c)]);
    if (list.size() == 1) {
      index[slot] = list[0];
    } else if (list.size() > 1) {
      kids.push_back(std::move(list));
      index[slot] = taxonCount + static_cast<uint32_t>(kids.size()) - 1;
    }
  }
  TreeNode *holder = holderTip(tree);
  if (holder && count) {
    if (!mark(holder) || index[slotOf(tree, order[count - 1])] == UINT32_MAX) return false;
    kids.push_back({index[slotOf(tree, order[count - 1])], static_cast<uint32_t>(holder->number)});
  }
  for (uint8_t s : seen)
    if (!s) return false;
  bool binary = true;
  for (const auto &list : kids) binary = binary && list.size() == 2;
  for (const auto &list : kids) {
    if (!binary) out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
    out.children.insert(out.children.end(), list.begin(), list.end());
  }
  if (!binary) out.childStart.push_back(static_cast<uint32_t>(out.children.size()));
  out.tree.rooted = !holder && (tree->flags & kTreeRooted);
  out.tree.tipCount = taxonCount;
  out.tree.internalCount = static_cast<uint32_t>(kids.size());
  out.tree.children = out.children.data();
  out.tree.childStart = binary ? nullptr : out.childStart.data();
  return !kids.empty();
}
