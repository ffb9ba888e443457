// Tree surgery: every operation relinks the tree's own nodes and never allocates; the ones
// on the inner loop of stepwise addition keep the preorder lists valid as they go.
#include "trees/tree_surgery.h"

#include <cstring>
#include <string>
#include <utility>

#include "core/integer_set.h"
#include "core/random_generators.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"

namespace {

// These offsets split TreeNode by layout: rerooting copies the bytes before firstChild as the data
// of the branch above a node, and promoteRootChild copies the stretch from depth to firstChild.
// Moving a member across either boundary changes what travels with a branch, and a link placed
// before firstChild would be overwritten by those copies.
constexpr size_t kScratchBytes = offsetof(TreeNode, depth);
constexpr size_t kBranchBytes = offsetof(TreeNode, firstChild);

// Splicing needs prevOrPost to be the preorder predecessor. When the postorder flag is set the
// same field holds another order, so valid lists of that kind do not qualify.
bool listsOfKindZero(const Tree *tree) {
  return (tree->flags & (kTreeListsValid | kTreePostorderLists)) == kTreeListsValid;
}

// Points the link that leads to old among parent's children (the first-child link or a
// sibling's next link) at replacement.
void redirectChildLink(TreeNode *parent, TreeNode *old, TreeNode *replacement) {
  if (parent->firstChild == old) {
    parent->firstChild = replacement;
    return;
  }
  // The replacement's own sibling link is not touched here, so callers set it themselves. When old
  // is not in the list, nothing changes.
  for (TreeNode *c = parent->firstChild; c; c = c->nextSibling)
    if (c->nextSibling == old) {
      c->nextSibling = replacement;
      return;
    }
}


// Used when a relink changes which node sits directly under the root: the newcomer takes the upper
// handle its predecessor held, and the displaced node takes the other in exchange.
void swapUpperHandles(TreeNode *a, TreeNode *b) { std::swap(a->stateSets[kUpperSet], b->stateSets[kUpperSet]); }

// Counts from 0 and gives null when the node has too few children.
TreeNode *nthChild(TreeNode *node, uint32_t i) {
  TreeNode *c = node->firstChild;
  while (i-- > 0 && c) c = c->nextSibling;
  return c;
}


// Puts node right after before in the preorder list (at its head when before is null).
void linkAfterInPreorder(Tree *tree, TreeNode *before, TreeNode *node) {
  // Writes the link into node and its back link, never node->next. A caller that keeps a node's
  // following list gets it for free; one that puts in a new node must set next itself.
  if (before)
    before->next = node;
  else
    tree->preorderHead = node;
  node->prevOrPost = before;
}

// Links the preorder list (kind 0) of a tree built by hand from the given nodes.
void linkPreorder(Tree *tree, TreeNode *const *order, uint32_t n) {
  // Needs n of at least 1 and tree->root already set, since order[0] and the root's next link are
  // written without a test. The root holder stays outside the list and points at its head.
  TreeNode *previous = nullptr;
  for (uint32_t i = 0; i < n; i++) {
    order[i]->prevOrPost = previous;
    order[i]->next = nullptr;
    if (previous) previous->next = order[i];
    previous = order[i];
  }
  tree->preorderHead = order[0];
  tree->preorderTail = order[n - 1];
  // Following prevOrPost from the last node gives reverse preorder, which meets children before
  // their parents, so the bottom-up walk starts at the tail.
  tree->bottomUpHead = order[n - 1];
  tree->root->next = order[0];
  tree->flags |= kTreeListsValid;
  tree->flags &= ~(kTreePostorderLists | kTreeSetsValid);
}

// Slot 0 is the basal root holder and internal nodes start at ntax + 1: with ntax = 10, k = 0
// gives nodes[11].
TreeNode *internalSlot(Tree *tree, uint32_t k) { return &tree->nodes[tree->ntax + 1 + k]; }

// holder becomes the root holder with child as its only child.
void hangFromHolder(Tree *tree, TreeNode *holder, TreeNode *child) {
  holder->parent = nullptr;
  holder->nextSibling = nullptr;
  holder->firstChild = child;
  child->parent = holder;
  child->nextSibling = nullptr;
  tree->root = holder;
}

// A negative rootTaxon picks the basal root node and marks the tree rooted; otherwise that tip
// holds the tree, which then counts as unrooted.
void attachHolder(Tree *tree, int32_t rootTaxon, TreeNode *child) {
  hangFromHolder(tree, rootTaxon < 0 ? &tree->nodes[0] : &tree->tips[rootTaxon], child);
  if (rootTaxon < 0)
    tree->flags |= kTreeRooted;
  else
    tree->flags &= ~kTreeRooted;
}

// Stable merge sort of a sibling list by scratch key (or by the names of the keys).
bool keyBefore(const TreeNode *a, const TreeNode *b, int order, const Tree *tree, const DataSet *ds) {
  if (order != 3) return a->scratchKey < b->scratchKey;
  // The key is a tip number even for an internal node, which inherits its first child's key in
  // sortSubtrees. Numbers outside the data set's active taxa are looked up through the tree, using
  // a probe node that carries just the number.
  auto name = [&](int32_t key) -> std::string {
    TreeNode probe{};
    probe.number = key;
    if (ds && static_cast<uint32_t>(key) < ds->activeTaxonCount) return getTaxonName(ds, static_cast<uint32_t>(key));
    return getNodeTaxonName(tree, &probe);
  };
  return compareIgnoringCase(name(a->scratchKey).c_str(), name(b->scratchKey).c_str()) < 0;
}

TreeNode *mergeSiblings(TreeNode *list, int order, const Tree *tree, const DataSet *ds) {
  if (!list || !list->nextSibling) return list;
  TreeNode *second = list->nextSibling;
  if (!second->nextSibling) {  // two children, the common case: one comparison
    if (!keyBefore(second, list, order, tree, ds)) return list;
    second->nextSibling = list;
    list->nextSibling = nullptr;
    return second;
  }
  // Starting fast one node ahead keeps both halves non-empty: 3 nodes split 2 + 1, and 5 split 3 +
  // 2.
  TreeNode *slow = list, *fast = second;
  while (fast && fast->nextSibling) {
    slow = slow->nextSibling;
    fast = fast->nextSibling->nextSibling;
  }
  second = slow->nextSibling;
  slow->nextSibling = nullptr;
  TreeNode *a = mergeSiblings(list, order, tree, ds);
  TreeNode *b = mergeSiblings(second, order, tree, ds);
  TreeNode *head = nullptr;
  // tail addresses the link to fill next, at first head itself, so the first node needs no special
  // case. The loser's remaining list is hung on that link at the end.
  TreeNode **tail = &head;
  while (a && b) {
    if (keyBefore(b, a, order, tree, ds)) {  // ties keep the first list's node first
      *tail = b;
      b = b->nextSibling;
    } else {
      *tail = a;
      a = a->nextSibling;
    }
    tail = &(*tail)->nextSibling;
  }
  *tail = a ? a : b;
  return head;
}

} // namespace

// replacement takes old's place (and next sibling) among parent's children.
void replaceChild(TreeNode *parent, TreeNode *old, TreeNode *replacement) {
  // Read from old before its sibling link is cleared. old keeps its parent and firstChild, so a
  // caller that frees it must reset those, or findSpareNode will not see it as free.
  replacement->nextSibling = old->nextSibling;
  replacement->parent = parent;
  redirectChildLink(parent, old, replacement);
  old->nextSibling = nullptr;
}

// The spare takes branchNode's place under parent, with first and second as its children.
void hangPairFromSpare(TreeNode *parent, TreeNode *branchNode, TreeNode *spare, TreeNode *first, TreeNode *second) {
  // Must come first: it copies branchNode's sibling link into the spare, and branchNode is one of
  // the pair whose sibling links are rewritten below.
  replaceChild(parent, branchNode, spare);
  spare->firstChild = first;
  first->parent = spare;
  first->nextSibling = second;
  second->parent = spare;
  second->nextSibling = nullptr;
}

// Removes child from its parent's child list; the child's own links are left alone.
void unlinkChild(TreeNode *parent, TreeNode *child) {
  if (parent->firstChild == child) {
    parent->firstChild = child->nextSibling;
    return;
  }
  for (TreeNode *c = parent->firstChild; c; c = c->nextSibling)
    if (c->nextSibling == child) {
      c->nextSibling = child->nextSibling;
      return;
    }
}

// Makes child the last child of parent.
void appendChild(TreeNode *parent, TreeNode *child) {
  // The child's sibling link is reset, so it has to be out of its former list already. Finding the
  // end walks the whole child list, and children stay in the order they were appended.
  child->parent = parent;
  child->nextSibling = nullptr;
  if (!parent->firstChild) {
    parent->firstChild = child;
    return;
  }
  TreeNode *c = parent->firstChild;
  while (c->nextSibling) c = c->nextSibling;
  c->nextSibling = child;
}

// ---------------------------------------------------------------- starting trees

void makeTwoNodeTree(Tree *tree, TreeNode *holder, TreeNode *child) {
  // Sets tree->root, which linkPreorder then writes through, so the order of these two calls
  // matters. The rooted flag is left as it was.
  hangFromHolder(tree, holder, child);
  TreeNode *order[] = {child};
  linkPreorder(tree, order, 1);
}

TreeNode *makeThreeTaxonTree(Tree *tree, int32_t rootTaxon, uint32_t taxonA, uint32_t taxonB, uint32_t ntaxToReset) {
  // A count of 0 reuses the tree as it stands. The reset comes before internalSlot because slot
  // positions depend on tree->ntax.
  if (ntaxToReset) resetTree(tree, ntaxToReset);
  TreeNode *x = internalSlot(tree, 0);
  TreeNode *a = &tree->tips[taxonA], *b = &tree->tips[taxonB];
  attachHolder(tree, rootTaxon, x);
  // appendChild adds to whatever list is there, so a child left from an earlier tree would
  // otherwise stay ahead of a and b.
  x->firstChild = nullptr;
  appendChild(x, a);
  appendChild(x, b);
  a->firstChild = b->firstChild = nullptr;
  TreeNode *order[] = {x, a, b};
  linkPreorder(tree, order, 3);
  tree->flags |= kTreeResolved;
  // A tip that holds the tree counts as one of its tips; the basal root node does not.
  tree->tipCount = rootTaxon < 0 ? 2 : 3;
  exchangeBasalStateSets(tree);
  return x;
}

TreeNode *makeFourTaxonTree(Tree *tree, int32_t rootTaxon, uint32_t taxonD, uint32_t taxonA, uint32_t taxonB,
                            uint32_t ntaxToReset) {
  if (ntaxToReset) resetTree(tree, ntaxToReset);
  TreeNode *x = internalSlot(tree, 0), *y = internalSlot(tree, 1);
  TreeNode *a = &tree->tips[taxonA], *b = &tree->tips[taxonB], *d = &tree->tips[taxonD];
  // The shape is holder -> x -> (y -> (a, b), d), which is why the preorder below runs x, y, a, b,
  // d.
  attachHolder(tree, rootTaxon, x);
  x->firstChild = y->firstChild = nullptr;
  appendChild(x, y);
  appendChild(x, d);
  appendChild(y, a);
  appendChild(y, b);
  a->firstChild = b->firstChild = d->firstChild = nullptr;
  TreeNode *order[] = {x, y, a, b, d};
  linkPreorder(tree, order, 5);
  tree->flags |= kTreeResolved;
  tree->tipCount = rootTaxon < 0 ? 3 : 4;
  exchangeBasalStateSets(tree);
  return x;
}

void makeStarTree(Tree *tree, uint32_t ntax, bool rooted, uint32_t hubNumber, const Set *taxonSet) {
  resetTree(tree, ntax);
  // Node numbers lag slot positions by one because of the basal root in slot 0, hence the + 1.
  TreeNode *hub = &tree->nodes[hubNumber + 1];
  uint32_t attached = 0;
  for (uint32_t i = 0; i < ntax; i++) {
    // A null set admits every taxon below ntax.
    if (taxonSet && !isSetMember(taxonSet, i)) continue;
    appendChild(hub, &tree->tips[i]);
    attached++;
  }
  // An empty hub has no tip to hold it, so it goes under the basal root even when an unrooted tree
  // was asked for.
  if (rooted || !hub->firstChild) {
    attachHolder(tree, -1, hub);
  } else {
    // The first attached tip leaves the hub and becomes the holder: with 5 taxa, tip 0 holds a hub
    // with 4 children. The hub's list must move on before attachHolder clears that tip's sibling
    // link.
    TreeNode *first = hub->firstChild;
    hub->firstChild = first->nextSibling;
    attachHolder(tree, first->number, hub);
  }
  if (rooted) tree->flags |= kTreeRooted;
  tree->tipCount = attached;
  exchangeBasalStateSets(tree);
  // No lists are linked here and the hub may have more than two children, so the flags that
  // promise either are dropped.
  tree->flags &= ~(kTreeResolved | kTreeListsValid | kTreeSetsValid);
}

TreeNode *findSpareNode(Tree *tree) {
  for (uint32_t k = tree->ntax + 1; k < tree->slotCount; k++) {
    TreeNode *node = &tree->nodes[k];
    // A slot is free when it has no parent and is not the root. Operations that release a node
    // therefore clear its parent link. Null means every internal slot is in use.
    if (!node->parent && node != tree->root) return node;
  }
  return nullptr;
}

// ---------------------------------------------------------------- local surgery

void insertTipOnBranch(Tree *tree, TreeNode *tip, TreeNode *branchNode, TreeNode *spare) {
  // branchNode needs a parent. The tip becomes the spare's first child and branchNode its second,
  // the arrangement removeTipFromBranch relies on to undo this.
  TreeNode *parent = branchNode->parent;
  hangPairFromSpare(parent, branchNode, spare, tip, branchNode);
  tip->firstChild = nullptr;
  if (listsOfKindZero(tree)) {
    // P, B becomes P, spare, tip, B. The predecessor is read before branchNode's back link is
    // overwritten, and whatever follows B keeps its place, so the cost does not depend on tree
    // size.
    linkAfterInPreorder(tree, branchNode->prevOrPost, spare);
    spare->next = tip;
    tip->prevOrPost = spare;
    tip->next = branchNode;
    branchNode->prevOrPost = tip;
    // The root's next link also leads to the head of the list, so it must follow when the head
    // changes.
    if (tree->root->next == branchNode) tree->root->next = spare;
  } else {
    tree->flags &= ~kTreeListsValid;
  }
  if (parent == tree->root) swapUpperHandles(branchNode, spare);
}

void removeTipFromBranch(Tree *tree, TreeNode *tip) {
  // Expects the tip to be the first of exactly two children, and its parent not to be the root:
  // the sibling and the grandparent are used without a test.
  TreeNode *parent = tip->parent;
  TreeNode *sibling = tip->nextSibling;
  TreeNode *grandparent = parent->parent;
  replaceChild(grandparent, parent, sibling);
  if (listsOfKindZero(tree)) {
    // parent and tip stand directly before sibling in preorder, so one link skips both and the
    // sibling's following list stays valid.
    linkAfterInPreorder(tree, parent->prevOrPost, sibling);
    if (tree->root->next == parent) tree->root->next = sibling;
  } else {
    tree->flags &= ~kTreeListsValid;
  }
  if (grandparent == tree->root) swapUpperHandles(sibling, parent);
  // Clearing these links makes the joining node available to findSpareNode again.
  parent->parent = parent->firstChild = nullptr;
  tip->parent = tip->nextSibling = nullptr;
}

void detachSubtree(Tree *tree, TreeNode *node) {
  // The node keeps its own parent and sibling links, and the parent may be left with a single
  // child; closing that gap is up to the caller.
  if (node->parent) unlinkChild(node->parent, node);
  markTreeTopologyChanged(tree);
}

void joinSubtreeOnBranch(Tree *tree, TreeNode *subtree, TreeNode *branchNode, TreeNode *spare) {
  TreeNode *parent = branchNode->parent;
  // The subtree goes second here, unlike the tip in insertTipOnBranch. It must already be out of
  // its old child list, as its parent and sibling links are overwritten. Its nodes are not spliced
  // into the lists, so the tree is marked changed instead.
  hangPairFromSpare(parent, branchNode, spare, branchNode, subtree);
  if (parent == tree->root) swapUpperHandles(branchNode, spare);
  markTreeTopologyChanged(tree);
}

// Returns the parent when it was freed, otherwise null. It has no access to the tree's lists or
// flags, so callers must mark the tree changed.
TreeNode *pruneNode(TreeNode *node, bool mergeLengths) {
  TreeNode *parent = node->parent;
  if (!parent) return nullptr;
  unlinkChild(parent, node);
  node->parent = nullptr;
  node->nextSibling = nullptr;
  // The parent is dissolved just when it is not the root and exactly one child remains; with none,
  // or with two or more, it stays.
  if (!parent->parent || !parent->firstChild || parent->firstChild->nextSibling) return nullptr;
  TreeNode *child = parent->firstChild;
  replaceChild(parent->parent, parent, child);
  // The two branches become one: a parent branch of 0.2 above a child branch of 0.3 gives 0.5.
  if (mergeLengths) child->length += parent->length;
  parent->parent = parent->firstChild = nullptr;
  return parent;
}

void collapseBranch(Tree *tree, TreeNode *node) {
  TreeNode *parent = node->parent;
  TreeNode *first = node->firstChild;
  if (!parent || !first) return;
  TreeNode *last = first;
  // Runs while the children's list still ends in null; joining it to node's next sibling first
  // would sweep node's siblings into the loop.
  for (TreeNode *c = first; c; c = c->nextSibling) {
    c->parent = parent;
    last = c;
  }
  // The children fill node's place in order: (a, node(b, c), d) becomes (a, b, c, d).
  last->nextSibling = node->nextSibling;
  redirectChildLink(parent, node, first);
  if (listsOfKindZero(tree) && parent != tree->root) {
    // In preorder the first child directly follows node, so dropping node takes a single link.
    linkAfterInPreorder(tree, node->prevOrPost, first);
  } else {
    markTreeTopologyChanged(tree);  // the root holder now has several children
  }
  if (tree->markedNode == node) tree->markedNode = first;
  node->parent = node->firstChild = node->nextSibling = nullptr;
  tree->flags &= ~kTreeResolved;
}

void suppressUnaryNodes(Tree *tree) {
  // Kind 0 makes prevOrPost a reverse preorder. Children come before parents, so an internal node
  // emptied by the removal of its last child is itself removed when the walk reaches it.
  ensureTraversal(tree, 0);
  bool changed = false;
  for (TreeNode *p = tree->bottomUpHead; p;) {
    TreeNode *next = p->prevOrPost;
    // The number test keeps tips and the negatively numbered basal root; the parent test keeps the
    // root.
    if (p->number >= static_cast<int32_t>(tree->ntax) && p->parent && (!p->firstChild || !p->firstChild->nextSibling)) {
      if (p->firstChild)
        replaceChild(p->parent, p, p->firstChild);
      else
        unlinkChild(p->parent, p);
      p->parent = p->firstChild = p->nextSibling = nullptr;
      changed = true;
    }
    p = next;
  }
  if (changed) markTreeTopologyChanged(tree);
}

void pruneTaxa(Tree *tree, const Set *set, const Bits *bits, bool value) {
  ensureTraversalAnyKind(tree);
  bool merge = usesStoredBranchLengths();
  for (TreeNode *p = tree->root; p;) {
    // pruneNode cuts tree links but not list links. A parent it frees lies earlier in preorder, so
    // the walk never returns to it.
    TreeNode *next = p->next;
    if (p->number >= 0 && static_cast<uint32_t>(p->number) < tree->ntax && p->parent && !p->firstChild) {
      uint32_t t = static_cast<uint32_t>(p->number);
      // The set takes precedence over the bits. In the bit form taxon 70 is bit 6 of word 1. Tips
      // whose membership equals value are the ones removed.
      bool member = set ? isSetMember(set, t) : ((bits[t / 64] >> (t % 64)) & 1) != 0;
      if (member == value) pruneNode(p, merge);
    }
    p = next;
  }
  markTreeTaxaChanged(tree);
}

void pruneDeletedTaxa(Tree *tree, const Set *deletedSet, const uint32_t *taxonMap, bool renumber) {
  // Tip positions go through taxonMap before the set is asked, so the set is indexed by mapped
  // taxa, not by the tree's tips.
  auto deleted = [&](uint32_t tipNumber) { return isSetMember(deletedSet, taxonMap[tipNumber]); };
  bool merge = usesStoredBranchLengths();
  TreeNode *root = tree->root;
  // A tip that holds the tree has no parent and cannot be pruned, so the tree is first rerooted at
  // the first surviving tip; the old holder then becomes an ordinary leaf that the loop below can
  // remove.
  if (root && root->number >= 0 && deleted(static_cast<uint32_t>(root->number))) {
    for (uint32_t i = 0; i < tree->ntax; i++) {
      TreeNode *tip = &tree->tips[i];
      if (deleted(i) || (!tip->parent && tip != root)) continue;
      bool move = merge || ((hasTreeSourceFlag(64) || hasTreeSourceFlag(128)) && hasNodeValues(nullptr));
      rerootAtNode(tree, tip, move);
      sortSubtrees(tree, 0, nullptr);
      break;
    }
  }
  TreeNode *basal = tree->root ? tree->root->firstChild : nullptr;
  // When pruning dissolves the basal node, its child takes over with its own length: with
  // ((A,B):2,C) the loss of C leaves a basal length of 2. A rooted tree that began with 0 there
  // gets 0 back after each removal.
  bool keepBasalZero = (tree->flags & kTreeRooted) && basal && basal->length == 0.0;
  for (uint32_t i = 0; i < tree->ntax; i++) {
    TreeNode *tip = &tree->tips[i];
    if (!tip->parent || !deleted(i)) continue;
    pruneNode(tip, merge);
    if (keepBasalZero && tree->root->firstChild) tree->root->firstChild->length = 0.0;
  }
  if (renumber) {
    uint32_t removed = 0;
    // Survivors close the gaps: without 1 and 3, tips 0, 2, 4 are numbered 0, 1, 2. Just the
    // numbers change; the nodes stay in their slots, and deleted() works on slots, so it is
    // unaffected.
    for (uint32_t i = 0; i < tree->ntax; i++) {
      if (deleted(i)) {
        removed++;
        continue;
      }
      TreeNode *tip = &tree->tips[i];
      if (tip->parent || tip == tree->root) tip->number = static_cast<int32_t>(i - removed);
    }
  }
  markTreeTaxaChanged(tree);
  tree->flags &= ~kTreeNeedsInit;
}

// ---------------------------------------------------------------- rooting

void rerootAtNode(Tree *tree, TreeNode *node, bool moveBranchData) {
  TreeNode *parent = node->parent;
  if (parent) {
    // A branch's data sits in the node below it. Reversing a link swaps which end is below, so the
    // data must move one node toward the old root: lengths 1 on node and 2 on its parent end up as
    // 1 on the parent and 2 on the grandparent.
    alignas(TreeNode) unsigned char carried[kBranchBytes];
    std::memcpy(carried, static_cast<void *>(node), kBranchBytes);
    unlinkChild(parent, node);
    TreeNode *below = node;
    while (parent) {
      // Both the upward link and the parent's own branch data are saved before being overwritten;
      // the next round needs them.
      TreeNode *up = parent->parent;
      if (up) unlinkChild(up, parent);
      alignas(TreeNode) unsigned char own[kBranchBytes];
      std::memcpy(own, static_cast<void *>(parent), kBranchBytes);
      // The former parent becomes the first child of the node it used to hold, ahead of the
      // existing children. rootOnBranch depends on this link being a direct one.
      parent->nextSibling = below->firstChild;
      below->firstChild = parent;
      parent->parent = below;
      if (moveBranchData) std::memcpy(static_cast<void *>(parent), carried, kBranchBytes);
      std::memcpy(carried, own, kBranchBytes);
      below = parent;
      parent = up;
    }
    node->parent = nullptr;
    node->nextSibling = nullptr;
  }
  tree->root = node;
  // The new root has no branch above it.
  if (moveBranchData) {
    node->length = 0.0;
    node->support = 0.0f;
  }
  rebindBasalStateSets(tree);
  markTreeTopologyChanged(tree);
}

void insertRootAboveChild(Tree *tree, TreeNode *child, TreeNode *spare) {
  TreeNode *holder = tree->root;
  unlinkChild(holder, child);
  spare->parent = nullptr;
  spare->nextSibling = nullptr;
  spare->firstChild = nullptr;
  // The lower-numbered node goes first under the new root. The old holder keeps its other
  // children, and neither length is split.
  bool childFirst = child->number < holder->number;
  appendChild(spare, childFirst ? child : holder);
  appendChild(spare, childFirst ? holder : child);
  spare->length = 0.0;
  spare->support = 0.0f;
  tree->root = spare;
  markTreeTopologyChanged(tree);
}

TreeNode *rootOnBranch(Tree *tree, TreeNode *node, TreeNode *spare, bool moveBranchData) {
  // Read before rerooting clears it. Afterwards this node is a child of the new root, so the
  // branch between the two is where the spare goes. node must have a parent.
  TreeNode *parent = node->parent;
  rerootAtNode(tree, node, moveBranchData);
  insertRootAboveChild(tree, parent, spare);
  return spare;
}

void hangFromBasalRoot(Tree *tree) {
  TreeNode *basal = &tree->nodes[0];
  TreeNode *holder = tree->root;
  if (holder == basal) return;
  // Slot 0 may carry links from earlier use. The old root becomes its only child.
  basal->parent = basal->nextSibling = nullptr;
  basal->firstChild = holder;
  holder->parent = basal;
  holder->nextSibling = nullptr;
  tree->root = basal;
  tree->flags |= kTreeRooted;
  markTreeTopologyChanged(tree);
}

void hangFromFirstChildTip(Tree *tree) {
  TreeNode *holder = tree->root;
  TreeNode *tip = holder->firstChild;
  // Applies when the first child is a leaf with a sibling. The holder must have no third child,
  // because clearing second's sibling link would cut it off.
  if (!tip || tip->firstChild || !tip->nextSibling) return;
  TreeNode *second = tip->nextSibling;
  holder->firstChild = nullptr;
  tip->parent = tip->nextSibling = nullptr;
  tip->firstChild = second;
  second->parent = tip;
  second->nextSibling = nullptr;
  tree->root = tip;
  rebindBasalStateSets(tree);
  markTreeTopologyChanged(tree);
}

TreeNode *promoteRootChild(Tree *tree, TreeNode **oldHolder) {
  TreeNode *holder = tree->root;
  TreeNode *k = holder->firstChild;
  // Reported even when there is no child to promote and the result is null.
  if (oldHolder) *oldHolder = holder;
  if (!k) return nullptr;
  // k should be the only child, as the rest of the list is let go here. The old holder then goes
  // in front of k's own children.
  holder->firstChild = nullptr;
  k->parent = nullptr;
  k->nextSibling = nullptr;
  holder->parent = k;
  holder->nextSibling = k->firstChild;
  k->firstChild = holder;
  // The branch between the two now lies above the old holder, so these members move there from k.
  std::memcpy(reinterpret_cast<char *>(holder) + kScratchBytes, reinterpret_cast<const char *>(k) + kScratchBytes,
              kBranchBytes - kScratchBytes);
  tree->root = k;
  markTreeTopologyChanged(tree);
  return k;
}

void dissolveBasalBifurcation(Tree *tree) {
  TreeNode *holder = tree->root;
  TreeNode *q = holder->firstChild;
  TreeNode *r = q ? q->nextSibling : nullptr;
  if (!r || r->nextSibling) return;
  // One internal child gives way to its own children, and the other takes over its length and
  // support: 0.1 and 0.3 become 0.4. Two tips are left as they are, since neither has children to
  // lift.
  if (q->firstChild) {
    holder->firstChild = q->firstChild;
    TreeNode *last = nullptr;
    for (TreeNode *c = q->firstChild; c; c = c->nextSibling) {
      c->parent = holder;
      last = c;
    }
    last->nextSibling = r;
    r->length += q->length;
    r->support += q->support;
    q->parent = q->firstChild = q->nextSibling = nullptr;
  } else if (r->firstChild) {
    q->nextSibling = r->firstChild;
    for (TreeNode *c = r->firstChild; c; c = c->nextSibling) c->parent = holder;
    q->length += r->length;
    q->support += r->support;
    r->parent = r->firstChild = r->nextSibling = nullptr;
  } else {
    return;
  }
  markTreeTopologyChanged(tree);
}

// Joining the two branches of a basal bifurcation applies only to trees held by the basal
// root node: an unrooted tree held by a tip would lose that tip.
TreeNode *unrootTree(Tree *tree, TreeNode *tip, bool mergeLengths) {
  TreeNode *holder = tree->root;
  if (!tip) {
    for (uint32_t i = 0; i < tree->ntax && !tip; i++)
      if (tree->tips[i].parent || &tree->tips[i] == holder) tip = &tree->tips[i];
    // With no tip given, the first one present in the tree is used; a tree without tips is left
    // untouched.
    if (!tip) return nullptr;
  }
  TreeNode *freed = nullptr;
  TreeNode *b = holder->firstChild;
  bool heldByBasalRoot = holder->number < 0;
  if (b && !b->nextSibling && !b->firstChild) {
    // A one-branch tree: nothing to join.
  } else if (heldByBasalRoot) {
    TreeNode *q = nullptr, *r = nullptr;
    // Two shapes count as a basal bifurcation: holder -> b -> (q, r), which frees b, and holder ->
    // (q, r), which frees the holder.
    if (b && !b->nextSibling && b->firstChild && b->firstChild->nextSibling && !b->firstChild->nextSibling->nextSibling) {
      q = b->firstChild;
      r = q->nextSibling;
      freed = b;
    } else if (b && b->nextSibling && !b->nextSibling->nextSibling) {
      q = b;
      r = b->nextSibling;
      freed = holder;
    }
    if (q) {
      if (r->firstChild || !q->firstChild) {
        // r becomes the base, with q prepended to its children.
      } else {
        std::swap(q, r);  // keep a base that can take children: join on the internal node
      }
      // rerootAtNode climbs parent links until null, so the base must be cut loose here or the
      // climb would run on into the nodes being removed.
      r->parent = nullptr;
      r->nextSibling = nullptr;
      q->nextSibling = r->firstChild;
      r->firstChild = q;
      q->parent = r;
      if (mergeLengths) {
        // The joined branch carries the sum on q: 0.1 and 0.3 give 0.4, with 0 left on the base.
        q->length += r->length;
        r->length = 0.0;
      }
      if (freed == b) b->parent = b->firstChild = b->nextSibling = nullptr;
      holder->firstChild = nullptr;
      tree->root = r;
    } else if (b && !b->nextSibling) {
      // A basal multifurcation: the tree is held by its basal node once the basal root
      // node is taken away.
      holder->firstChild = nullptr;
      b->parent = nullptr;
      tree->root = b;
    }
  }
  rerootAtNode(tree, tip, true);
  if (mergeLengths) tip->length = 0.0;
  tree->flags &= ~kTreeRooted;
  return freed;
}

void copyTreeUnrooted(const Tree *source, Tree *destination, uint32_t tipIndex) {
  // Surgery is done on the copy, so the source keeps its root. Lengths are not merged at the join.
  copyTree(source, destination);
  unrootTree(destination, &destination->tips[tipIndex], false);
}

TreeNode *rerootPrunedSubtree(TreeNode *node, bool moveLengths, bool moveBranchInteger) {
  TreeNode *base = node;
  while (base->parent) base = base->parent;
  // A node at or directly under the base needs no turning, and the base comes back with its
  // children still attached.
  if (node == base || node->parent == base) return base;
  TreeNode *top = node;
  while (top->parent != base) top = top->parent;
  // Found before the loop, which rewrites sibling links.
  TreeNode *baseOther = base->firstChild == top ? top->nextSibling : base->firstChild;
  TreeNode *cameFrom = node;
  TreeNode *q = node->parent;
  TreeNode *qParent = q->parent;
  double carriedLength = node->length;
  uint32_t carriedInteger = node->branchFlags;
  while (q != base) {
    TreeNode *other = q->firstChild == cameFrom ? cameFrom->nextSibling : q->firstChild;
    // The base drops out of the path, so its other child stands in for it: base(top(node, S), X)
    // becomes top(X, S).
    TreeNode *neighbour = qParent == base ? baseOther : qParent;
    // Read now because neighbour may be qParent, whose parent link is overwritten just below.
    TreeNode *nextParent = qParent->parent;
    double ownLength = q->length;
    uint32_t ownInteger = q->branchFlags;
    q->firstChild = neighbour;
    neighbour->parent = q;
    neighbour->nextSibling = other;
    if (other) {
      other->parent = q;
      other->nextSibling = nullptr;
    }
    if (moveLengths) q->length = carriedLength;
    if (moveBranchInteger) q->branchFlags = carriedInteger;
    carriedLength = ownLength;
    carriedInteger = ownInteger;
    cameFrom = q;
    q = qParent;
    qParent = nextParent;
  }
  // After turning links the base is returned empty, unlike the early return above.
  base->firstChild = nullptr;
  base->parent = nullptr;
  return base;
}

// ---------------------------------------------------------------- whole-tree utilities

void resolvePolytomiesRandomly(Tree *tree, RandomGenerator *rng) {
  // Free slots are chained through spareLink once, so the loop below takes a spare without
  // searching. link addresses the place to store the next one.
  TreeNode *spares = nullptr, **link = &spares;
  for (uint32_t k = tree->ntax + 1; k < tree->slotCount; k++) {
    TreeNode *node = &tree->nodes[k];
    if (node->parent || node == tree->root) continue;
    *link = node;
    link = &node->spareLink;
  }
  *link = nullptr;
  TreeNode *start = getStartNode(tree);
  for (TreeNode *p = start; p; p = nextInSubtree(p, start)) {
    uint32_t c = countChildren(p);
    // A join turns two children into one, so a node with 5 children uses 3 spares. The new nodes
    // lie below p and are reached later in the same walk.
    while (c > 2 && spares) {
      uint32_t i = 0, j = 0;
      randomIndexPair(rng, c, &i, &j);
      // Both nodes are fetched before the unlink, which would shift the positions.
      TreeNode *branch = nthChild(p, i);
      TreeNode *subtree = nthChild(p, j);
      unlinkChild(p, subtree);
      subtree->parent = nullptr;
      subtree->nextSibling = nullptr;
      TreeNode *spare = spares;
      spares = spare->spareLink;
      spare->firstChild = nullptr;
      joinSubtreeOnBranch(tree, subtree, branch, spare);
      c--;
    }
  }
  tree->flags |= kTreeResolved;
  rebindBasalStateSets(tree);
  markTreeTopologyChanged(tree);
}

int32_t sortSubtrees(Tree *tree, int order, const DataSet *dataSet) {
  TreeNode *root = tree->root;
  if (!root) return 0;
  // Walks bottom-up by tree links alone, so it needs no valid lists. A child list is reordered
  // only after its last member has been visited, which keeps nextSibling reliable during the walk.
  TreeNode *node = root;
  while (node->firstChild) node = node->firstChild;
  for (;;) {
    if (!node->firstChild) {
      // Order 1 puts small subtrees first and order 2 large ones, by counting tips as 1 or -1: a
      // subtree of three tips gets 3 or -3. The other orders use tip numbers, which order 3
      // compares by name.
      node->scratchKey = order == 1 ? 1 : order == 2 ? -1 : node->number;
    } else {
      node->firstChild = mergeSiblings(node->firstChild, order, tree, dataSet);
      if (order == 1 || order == 2) {
        int32_t sum = 0;
        for (TreeNode *c = node->firstChild; c; c = c->nextSibling) sum += c->scratchKey;
        node->scratchKey = sum;
      } else {
        // After sorting, the first child holds the lowest key, which stands for the whole subtree.
        node->scratchKey = node->firstChild->scratchKey;
      }
    }
    if (node == root) break;
    if (node->nextSibling) {
      node = node->nextSibling;
      while (node->firstChild) node = node->firstChild;
    } else {
      node = node->parent;
    }
  }
  tree->flags &= ~kTreeListsValid;
  // With order 1 this is the number of leaves below the root, not counting a tip that holds the
  // tree.
  return root->scratchKey;
}

void setAllBranchLengths(Tree *tree, double length) {
  ensureTraversalAnyKind(tree);
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p != tree->root) p->length = length;
}

void saveBranchLengths(Tree *tree, double *array) {
  uint32_t i = 0;
  // Follows next without rebuilding the lists, so they must be valid already. Array entries are in
  // preorder, from the root's first child on.
  for (TreeNode *p = tree->root ? tree->root->firstChild : nullptr; p; p = p->next) {
    if (array)
      array[i++] = p->length;
    else
      p->savedLength = p->length;
  }
}

void restoreBranchLengths(Tree *tree, const double *array) {
  uint32_t i = 0;
  // Matches values by position when an array is given, so the list order must be the same as when
  // it was saved.
  for (TreeNode *p = tree->root ? tree->root->firstChild : nullptr; p; p = p->next)
    p->length = array ? array[i++] : p->savedLength;
}

void computeNodeHeights(Tree *tree) {
  ensureTraversalAnyKind(tree);
  // Children are done before their parents. Height is taken along the first child alone, so it
  // describes the node fully just when its tips are level: a child at 1.5 on a branch of 0.5 gives
  // 2.
  for (TreeNode *p = tree->bottomUpHead; p; p = p->prevOrPost)
    p->height = p->firstChild ? p->firstChild->height + p->firstChild->length : 0.0;
}

double scaleNodeHeights(Tree *tree, double factor) {
  ensureTraversalAnyKind(tree);
  TreeNode *basal = tree->root ? tree->root->firstChild : nullptr;
  if (!basal) return factor;
  basal->length = 0.0;
  basal->height *= factor;
  // Needs heights from computeNodeHeights. Preorder ensures the parent is already scaled when the
  // length is derived again: with factor 2, parent 3 and child 1 become 6 and 2, giving length 4.
  for (TreeNode *p = basal->next; p; p = p->next) {
    p->height *= factor;
    p->length = p->parent->height - p->height;
  }
  return factor;
}

// A negative factor scales the tree to length 1; a tree of length 0 is left as it is.
double scaleBranchLengths(Tree *tree, double factor) {
  ensureTraversalAnyKind(tree);
  if (factor < 0) {
    double sum = 0.0;
    for (TreeNode *p = tree->preorderHead; p; p = p->next)
      if (p != tree->root) sum += p->length;
    // A total of 4 gives 0.25, which is also what the caller gets back.
    factor = sum > 0.0 ? 1.0 / sum : 1.0;
  }
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p != tree->root) p->length *= factor;
  return factor;
}

int32_t computeNodeDepths(Tree *tree) {
  ensureTraversalAnyKind(tree);
  int32_t deepest = 0;
  TreeNode *basal = tree->root ? tree->root->firstChild : nullptr;
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (p == tree->root) continue;
    // Preorder makes the parent's depth ready first. Children of the root are at 0, so a holder
    // with several children starts them all level, and the result is the largest depth found.
    p->depth = p == basal || p->parent == tree->root ? 0 : p->parent->depth + 1;
    if (p->depth > deepest) deepest = p->depth;
  }
  return deepest;
}
