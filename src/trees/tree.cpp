// The tree object: creation, reset, copies and snapshots, traversal lists, descendant sets,
// the taxa-present set, read-only queries, the parsimony state-set handles and the working
// tree. Every walk is iterative, so trees of any depth are safe.
#include "trees/tree.h"

#include <cstdio>
#include <cstring>

#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "trees/tree_score_cache.h"

namespace {

// The module owns this tree: setWorkingTree frees the one it replaces, and releaseTreeStorage
// clears both statics when the tree is freed by another route, so neither is left pointing at
// released memory.
Tree *workingTree = nullptr;
const DataSet *workingTreeDataSet = nullptr;
// Everything laid out before firstChild counts as the branch record. Moving a field of TreeNode
// across that member changes what copyBranchRecord and copyTree carry over.
constexpr size_t kBranchRecordBytes = offsetof(TreeNode, firstChild);

// Slot 0, one slot per tip and as many again for internal nodes. With 4 taxa that is 9 slots: slot
// 0 numbered -1, slots 1 to 4 for taxa 0 to 3, and slots 5 to 8 for nodes 4 to 7.
uint32_t slotsFor(uint32_t ntax) { return 2 * ntax + 1; }

bool isDataSetTip(const Tree *tree, const TreeNode *node) {
  return node->number >= 0 && static_cast<uint32_t>(node->number) < tree->ntax;
}

// Calls visit(node) for every node of the subtree of top in postorder.
template <typename Visit> void walkPostorder(TreeNode *top, Visit visit) {
  // The links of a node are read after its visit, so visit may change numbers or sets but not
  // links. The test against top comes before the sibling step, which keeps the walk from running
  // into the siblings of top.
  TreeNode *node = top;
  while (node->firstChild) node = node->firstChild;
  for (;;) {
    visit(node);
    if (node == top) return;
    if (node->nextSibling) {
      node = node->nextSibling;
      while (node->firstChild) node = node->firstChild;
    } else {
      node = node->parent;
    }
  }
}

} // namespace

// Preorder step. The climb ends only at top, so node must be top itself or lie below it; the
// siblings of top are not entered, and null marks the end of the subtree.
TreeNode *nextInSubtree(TreeNode *node, const TreeNode *top) {
  if (node->firstChild) return node->firstChild;
  while (node != top) {
    if (node->nextSibling) return node->nextSibling;
    node = node->parent;
  }
  return nullptr;
}

void copyBranchRecord(TreeNode *destination, const TreeNode *source) {
  std::memcpy(static_cast<void *>(destination), static_cast<const void *>(source), kBranchRecordBytes);
}

// ---------------------------------------------------------------- creation and release

int initTree(Tree *tree, uint32_t ntax, uint32_t displayTaxa, bool withSets) {
  // Zeroing first leaves the pointers that have not been allocated yet null, so the failure path
  // below can release a half-built tree.
  std::memset(static_cast<void *>(tree), 0, sizeof(Tree));
  uint32_t slots = slotsFor(ntax);
  tree->nodes = static_cast<TreeNode *>(allocateArray(sizeof(TreeNode), slots));
  if (!tree->nodes) return 1;
  tree->capacity = ntax;
  tree->displayTaxa = displayTaxa;
  if (withSets) {
    // At least one word is reserved per set, so a tree of zero taxa still gets arrays of nonzero
    // size.
    uint32_t words = bitSetWords(ntax) ? bitSetWords(ntax) : 1;
    tree->setWords = static_cast<Bits *>(allocateArray(sizeof(Bits) * words, slots));
    tree->stateSetRecords = static_cast<StateSetView *>(allocateArray(sizeof(StateSetView) * 3, slots));
    tree->taxaPresent = newSet(ntax);
    tree->scratchBits = static_cast<Bits *>(allocateArray(sizeof(Bits), words));
    if (!tree->setWords || !tree->stateSetRecords || !tree->taxaPresent || !tree->scratchBits) {
      releaseTreeStorage(tree, true);
      return 1;
    }
    tree->flags |= kTreeNeedsInit;
  }
  resetTree(tree, ntax);
  return 0;
}

Tree *newTree(uint32_t ntax, uint32_t extraTaxa, bool withSets) {
  auto *tree = static_cast<Tree *>(allocateMemory(sizeof(Tree)));
  if (!tree) return nullptr;
  if (initTree(tree, ntax, ntax + extraTaxa, withSets) != 0) return static_cast<Tree *>(freeMemory(tree));
  return tree;
}

// Capacity covers the active taxa only; the others merely widen the display numbering. With 10
// taxa of which 8 are active, the tree has capacity 8 and displayTaxa 10. The comparison keeps the
// unsigned subtraction from wrapping.
Tree *newTreeForDataSet(bool withSets) {
  const DataSet *ds = getActiveDataSet();
  if (!ds) return nullptr;
  uint32_t active = ds->activeTaxonCount;
  uint32_t extra = ds->taxonCount > active ? ds->taxonCount - active : 0;
  return newTree(active, extra, withSets);
}

namespace {

// Node slot k as resetTree leaves it: unlinked, numbered, its set and state-set records in
// place, a tip's set holding the tip alone.
void resetNodeSlot(Tree *tree, uint32_t k, uint32_t capacityWords) {
  TreeNode *node = &tree->nodes[k];
  node->scratchKey = 0;
  node->firstChild = node->nextSibling = node->parent = node->next = node->prevOrPost = nullptr;
  node->spareLink = nullptr;
  // Slot k starts as node k - 1, so tip slot k stands for taxon k - 1 and slot 0 gets -1.
  // renumberInternalNodes can later break this match for internal nodes, so code that needs the
  // slot must not derive it from the number.
  node->number = static_cast<int32_t>(k) - 1;
  if (tree->setWords) {
    // The stride comes from the capacity and not from the current taxon count, so the sets keep
    // their places when the tree is reset to fewer taxa. Sets of internal slots keep old contents
    // until computeDescendantSets overwrites them.
    node->taxa = tree->setWords + static_cast<uint64_t>(k) * capacityWords;
    if (k >= 1 && k <= tree->ntax) setSingleBit(node->taxa, k - 1, capacityWords);
  }
  if (tree->stateSetRecords)
    for (int s = 0; s < 3; s++) node->stateSets[s] = &tree->stateSetRecords[3 * k + s];
}

uint32_t setCapacityWords(const Tree *tree) {
  return bitSetWords(tree->capacity) ? bitSetWords(tree->capacity) : 1;
}

// The tree's own fields as resetTree leaves them (the nodes aside).
void resetTreeFields(Tree *tree) {
  tree->tips = &tree->nodes[1];
  tree->lastSlot = &tree->nodes[2 * static_cast<uint64_t>(tree->capacity)];
  tree->root = tree->preorderHead = tree->bottomUpHead = nullptr;
  tree->preorderTail = tree->postorderTail = nullptr;
  tree->markedNode = nullptr;
  tree->rootBranch[0] = tree->rootBranch[1] = nullptr;
  tree->displacedBasalHandle = nullptr;
  tree->tipCount = 0;
  // Only the flags for derived data are dropped. Rooted, resolved and species flags survive a
  // reset, so whoever builds the next tree has to set them.
  tree->flags &= ~(kTreeNeedsInit | kTreeListsValid | kTreeSetsValid | kTreeTaxaPresentValid | kTreeLikelihoodValid);
  invalidateCachedTreeScore();
}

// Requests above the capacity are cut down to it, since the arrays were sized once by initTree.
// wordsPerSet follows the current count and may be smaller than the storage stride.
void setTaxonCount(Tree *tree, uint32_t ntax) {
  if (ntax > tree->capacity) ntax = tree->capacity;
  tree->ntax = ntax;
  tree->wordsPerSet = bitSetWords(ntax);
  tree->slotCount = slotsFor(ntax);
}

} // namespace

// The taxon count must be set first, because resetNodeSlot reads it to decide which slots are
// tips. The loop runs over the slots of the full capacity, so no link from an earlier, larger tree
// remains.
void resetTree(Tree *tree, uint32_t ntax) {
  setTaxonCount(tree, ntax);
  uint32_t capacityWords = setCapacityWords(tree);
  uint32_t allSlots = slotsFor(tree->capacity);
  for (uint32_t k = 0; k < allSlots; k++) resetNodeSlot(tree, k, capacityWords);
  resetTreeFields(tree);
}

// The cheaper reset for a caller that knows which nodes were linked. Nodes missing from the list
// keep their old links and numbers, so the list has to name every node in use; each pointer must
// lie in this tree's own array.
void resetTreeNodes(Tree *tree, uint32_t ntax, TreeNode *const *nodes, uint32_t count) {
  setTaxonCount(tree, ntax);
  uint32_t capacityWords = setCapacityWords(tree);
  for (uint32_t i = 0; i < count; i++) resetNodeSlot(tree, static_cast<uint32_t>(nodes[i] - tree->nodes), capacityWords);
  for (uint32_t t = 1; t <= tree->ntax; t++) tree->nodes[t].scratchKey = 0;
  resetTreeFields(tree);
}

void finishLinkedTree(Tree *tree, TreeNode *holder, uint32_t tips, uint32_t ntax, bool rooted) {
  tree->root = holder;
  tree->tipCount = tips;
  tree->flags &= ~(kTreeRooted | kTreeListsValid | kTreeSetsValid | kTreeTaxaPresentValid);
  if (rooted) tree->flags |= kTreeRooted;
  if (tips == ntax)
    tree->flags |= kTreeResolved;
  else
    tree->flags &= ~kTreeResolved;
  // The lists come before the sets, because computeDescendantSets walks the bottom-up list. On a
  // tree with sets that call also replaces the tipCount stored above with its own count.
  buildTraversal(tree, 1);
  if (tree->setWords) computeDescendantSets(tree);
}

// With freeExtras false only the node array goes. That is the right release for a result of
// snapshotTree, whose set pointers belong to the tree it was taken from.
void releaseTreeStorage(Tree *tree, bool freeExtras) {
  if (!tree) return;
  if (tree == workingTree) {
    workingTree = nullptr;
    workingTreeDataSet = nullptr;
  }
  tree->nodes = static_cast<TreeNode *>(freeMemory(tree->nodes));
  if (!freeExtras) return;
  tree->stateSetRecords = static_cast<StateSetView *>(freeMemory(tree->stateSetRecords));
  tree->setWords = static_cast<Bits *>(freeMemory(tree->setWords));
  tree->taxaPresent = freeSet(tree->taxaPresent);
  tree->scratchBits = static_cast<Bits *>(freeMemory(tree->scratchBits));
}

Tree *freeTree(Tree *tree, bool freeExtras) {
  if (!tree) return nullptr;
  releaseTreeStorage(tree, freeExtras);
  return static_cast<Tree *>(freeMemory(tree));
}

// The destination needs a capacity of at least source->ntax, because the loop writes
// source->slotCount slots. Traversal lists and sets are not copied, so their flags are cleared and
// they are rebuilt on demand. The taxon name list is shared, not duplicated.
void copyTree(const Tree *source, Tree *destination) {
  resetTree(destination, source->ntax);
  const TreeNode *from = source->nodes;
  TreeNode *to = destination->nodes;
  // Links are translated by slot position: a pointer to slot 7 of the source becomes a pointer to
  // slot 7 of the destination, and null stays null.
  auto relink = [&](const TreeNode *p) -> TreeNode * { return p ? to + (p - from) : nullptr; };
  for (uint32_t k = 0; k < source->slotCount; k++) {
    copyBranchRecord(&to[k], &from[k]);
    to[k].firstChild = relink(from[k].firstChild);
    to[k].nextSibling = relink(from[k].nextSibling);
    to[k].parent = relink(from[k].parent);
  }
  destination->taxonNames = source->taxonNames;
  destination->root = relink(source->root);
  destination->rootBranch[0] = relink(source->rootBranch[0]);
  destination->rootBranch[1] = relink(source->rootBranch[1]);
  destination->markedNode = relink(source->markedNode);
  destination->tipCount = source->tipCount;
  destination->flags = source->flags & ~(kTreeListsValid | kTreeSetsValid | kTreeTaxaPresentValid);
}

Tree *snapshotTree(const Tree *source, Tree *destination) {
  // Running out of memory here is reported by a null result, so the fatal setting is switched off
  // for the allocation and put back before any return.
  bool wasFatal = setAllocationFailureFatal(false);
  if (!destination) destination = newTree(source->capacity, source->displayTaxa - source->capacity, false);
  setAllocationFailureFatal(wasFatal);
  if (!destination || destination->capacity < source->capacity) return nullptr;
  TreeNode *own = destination->nodes;
  // A raw copy: the links inside the copied nodes, like root and tips in the copied header, still
  // point into the source's array. The snapshot is therefore storage and not a tree to walk.
  // Calling snapshotTree with the roles swapped puts the saved state back, and the links are then
  // right again.
  std::memcpy(static_cast<void *>(own), static_cast<const void *>(source->nodes),
              sizeof(TreeNode) * slotsFor(source->capacity));
  // This overwrites every pointer of the destination except nodes, which is restored next. Sets
  // and state-set records are then shared with the source, so a destination passed in should own
  // none.
  std::memcpy(static_cast<void *>(destination), static_cast<const void *>(source), sizeof(Tree));
  destination->nodes = own;
  return destination;
}

// ---------------------------------------------------------------- the working tree

Tree *getWorkingTree() {
  const DataSet *ds = getActiveDataSet();
  // Without active taxa no tree can be made, so an existing one is returned only if it belongs to
  // this same data set.
  if (!ds || ds->activeTaxonCount == 0) return workingTree && workingTreeDataSet == ds ? workingTree : nullptr;
  // The tree is reused only while both taxon counts still match. Otherwise it is freed and
  // replaced, which makes pointers from earlier calls invalid.
  if (workingTree && workingTreeDataSet == ds && workingTree->capacity == ds->activeTaxonCount &&
      workingTree->displayTaxa == ds->taxonCount)
    return workingTree;
  releaseWorkingTree();
  Tree *tree = newTreeForDataSet(true);
  if (tree) setWorkingTree(tree, ds);
  return tree;
}

// Takes ownership of tree. Passing the current working tree again is allowed and frees nothing.
void setWorkingTree(Tree *tree, const DataSet *dataSet) {
  if (workingTree && workingTree != tree) freeTree(workingTree, true);
  workingTree = tree;
  workingTreeDataSet = dataSet;
  if (tree) tree->taxonNames = nullptr;  // the data set's own names
}

void releaseWorkingTree() {
  Tree *tree = workingTree;
  workingTree = nullptr;
  workingTreeDataSet = nullptr;
  freeTree(tree, true);
}

// Only the pointer is kept, so the list must outlive its use by the tree. Null selects the names
// of the active data set.
void setTreeTaxonNames(Tree *tree, const StringList *names) { tree->taxonNames = names; }
const StringList *getTreeTaxonNames(const Tree *tree) { return tree->taxonNames; }

// ---------------------------------------------------------------- traversal

TreeNode *getStartNode(const Tree *tree) {
  // A root with a single child is a mere holder, and walks begin at that child. A root with
  // several children, or with none, is itself the start.
  TreeNode *root = tree->root;
  if (!root) return nullptr;
  return root->firstChild && !root->firstChild->nextSibling ? root->firstChild : root;
}

// Builds the preorder list through next and the bottom-up list through prevOrPost in one pass. For
// r(a,x(b,c)) the preorder is r a x b c. Kind 0 gives the bottom-up order c b x a r, the preorder
// reversed; any other kind gives the true postorder a b c x r. Both reach children before their
// parent.
void buildTraversal(Tree *tree, int postorderKind) {
  tree->preorderHead = tree->bottomUpHead = tree->preorderTail = tree->postorderTail = nullptr;
  TreeNode *start = getStartNode(tree);
  if (!start) return;
  TreeNode *node = start;
  for (;;) {
    node->next = nullptr;
    if (tree->preorderTail)
      tree->preorderTail->next = node;
    else
      tree->preorderHead = node;
    tree->preorderTail = node;
    if (!postorderKind) {
      // Prepending each node as it is entered is what reverses the preorder.
      node->prevOrPost = tree->bottomUpHead;
      tree->bottomUpHead = node;
    }
    if (node->firstChild) {
      node = node->firstChild;
      continue;
    }
    for (;;) {  // leave node, then the ancestors whose last child it closes
      if (postorderKind) {
        node->prevOrPost = nullptr;
        if (tree->postorderTail)
          tree->postorderTail->prevOrPost = node;
        else
          tree->bottomUpHead = node;
        tree->postorderTail = node;
      }
      // Stopping here keeps the walk inside the start node's subtree, since the code below would
      // go on to its sibling or parent.
      if (node == start) goto done;
      if (node->nextSibling) {
        node = node->nextSibling;
        break;
      }
      node = node->parent;
    }
  }
done:
  // A holder root is not in the list, so its next is aimed at the first child: a walk that begins
  // at the root then joins the same chain.
  if (tree->root->firstChild) tree->root->next = tree->root->firstChild;
  tree->flags |= kTreeListsValid;
  if (postorderKind)
    tree->flags |= kTreePostorderLists;
  else
    tree->flags &= ~kTreePostorderLists;
}

void ensureTraversal(Tree *tree, int postorderKind) {
  bool valid = (tree->flags & kTreeListsValid) != 0;
  bool kind = (tree->flags & kTreePostorderLists) != 0;
  if (!valid || kind != (postorderKind != 0)) buildTraversal(tree, postorderKind);
}

void ensureTraversalAnyKind(Tree *tree) {
  if (!(tree->flags & kTreeListsValid)) buildTraversal(tree, 0);
}

// The caller supplies room for all nodes of the tree. Valid lists are used as they stand, so after
// relinking nodes markTreeTopologyChanged must come first. With kind 0 lists the order is the
// reversed preorder, not left to right.
uint32_t collectPostorder(Tree *tree, TreeNode **out) {
  TreeNode *start = getStartNode(tree);
  if (!start) return 0;
  uint32_t n = 0;
  if (tree->flags & kTreeListsValid) {
    // Either list kind walked bottom-up visits children before their parents.
    for (TreeNode *p = tree->bottomUpHead; p; p = p->prevOrPost) out[n++] = p;
    return n;
  }
  walkPostorder(start, [&](TreeNode *p) { out[n++] = p; });
  return n;
}

// Walks the links and ignores the lists, so the order is left-to-right postorder whichever list
// kind is current.
uint32_t collectPostorderSlots(Tree *tree, uint32_t *out) {
  TreeNode *start = getStartNode(tree);
  if (!start) return 0;
  uint32_t n = 0;
  walkPostorder(start, [&](TreeNode *p) { out[n++] = slotOf(tree, p); });
  return n;
}

// ---------------------------------------------------------------- derived sets

void unionChildSets(TreeNode *node, uint32_t words) {
  TreeNode *child = node->firstChild;
  if (!child) return;
  // Copying the first child's set replaces stale contents; the remaining children are then merged
  // in. The children's sets must already be final, and a tip keeps its own single-member set.
  copyBitSet(child->taxa, node->taxa, words);
  for (child = child->nextSibling; child; child = child->nextSibling)
    for (uint32_t w = 0; w < words; w++) node->taxa[w] |= child->taxa[w];
}

uint32_t computeDescendantSets(Tree *tree) {
  ensureTraversalAnyKind(tree);
  uint32_t tips = 0;
  uint32_t words = tree->wordsPerSet;
  for (TreeNode *p = tree->bottomUpHead; p; p = p->prevOrPost) {
    if (p->firstChild)
      unionChildSets(p, words);
    else
      tips++;
  }
  TreeNode *root = tree->root;
  // In an unrooted tree held by a single-child root, the root is a tip too, yet it is not in the
  // list. Five taxa hung from one of them give four childless nodes plus the root.
  if (!(tree->flags & kTreeRooted) && root && root->firstChild && !root->firstChild->nextSibling) tips++;
  tree->tipCount = tips;
  tree->flags |= kTreeSetsValid;
  return tips;
}

// An incremental update after linking tip under a new parent with one sibling: the parent's set
// becomes the sibling's plus the tip, and the ancestors below the root gain the bit. Only one
// sibling is read, so a parent with more children needs computeDescendantSets. Taxon 70, for
// instance, is bit 6 of word 1.
void addTipToAncestorSets(Tree *tree, TreeNode *tip) {
  TreeNode *parent = tip->parent;
  if (!parent) return;
  TreeNode *sibling = parent->firstChild == tip ? tip->nextSibling : parent->firstChild;
  uint32_t words = tree->wordsPerSet;
  uint32_t bit = static_cast<uint32_t>(tip->number);
  if (sibling) copyBitSet(sibling->taxa, parent->taxa, words);
  parent->taxa[bit / 64] |= Bits(1) << (bit % 64);
  for (TreeNode *p = parent->parent; p && p != tree->root; p = p->parent) p->taxa[bit / 64] |= Bits(1) << (bit % 64);
}

// Only tips join the set: a node that has kept a single child is internal and its number
// is no taxon.
void computeTaxaPresent(Tree *tree) {
  Set *set = tree->taxaPresent;
  if (!set) return;
  clearSet(set);
  TreeNode *root = tree->root;
  // The root counts by its number even though it has children, because a tip may hold the tree.
  if (root && root->number >= 0 && static_cast<uint32_t>(root->number) < tree->capacity)
    addSetMember(set, static_cast<uint32_t>(root->number));
  if (root && root->firstChild)
    for (TreeNode *p = root->firstChild; p; p = nextInSubtree(p, root))
      if (!p->firstChild && p->number >= 0 && static_cast<uint32_t>(p->number) < tree->capacity)
        addSetMember(set, static_cast<uint32_t>(p->number));
  tree->flags |= kTreeTaxaPresentValid;
}

void updateTaxaPresent(Tree *tree) {
  if (tree->flags & kTreeTaxaPresentValid) return;
  if (tree->taxaPresent) changeSetUniverseSize(tree->taxaPresent, tree->capacity);
  computeTaxaPresent(tree);
}

bool treeTaxaDiffer(Tree *tree, const Set *set) {
  updateTaxaPresent(tree);
  // A tree built without sets has nothing to compare and is reported as different.
  return !tree->taxaPresent || !isSetEqual(tree->taxaPresent, set);
}

// Completeness is measured against the capacity, so a tree reset to fewer taxa than it was made
// for does not pass.
bool hasAllTaxa(Tree *tree) {
  if (tree->taxaPresent) {
    updateTaxaPresent(tree);
    return setSize(tree->taxaPresent) == tree->capacity;
  }
  return countTips(tree) == tree->capacity;
}

int requireAllTaxa(Tree *tree, int treeNumber, const char *suffix) {
  if (hasAllTaxa(tree)) return 0;
  return printHooks.error(0, "One or more taxa missing from tree %d%s.", treeNumber, suffix ? suffix : "");
}

// ---------------------------------------------------------------- queries

int32_t getNodeNumber(const TreeNode *node) { return node ? node->number : -9; }

// Internal nodes are shifted past the taxa that are not active. With ntax 8 and displayTaxa 10,
// tip 7 shows as 8 and node 8 as 11; number -1 shows as 0.
uint32_t getNodeDisplayNumber(const TreeNode *node, const Tree *tree) {
  uint32_t n = static_cast<uint32_t>(node->number + 1);
  if (n > tree->ntax) n += tree->displayTaxa - tree->ntax;
  return n;
}

uint32_t getMappedNodeDisplayNumber(const TreeNode *node, const Tree *tree, const uint32_t *tipMap) {
  if (tipMap && isDataSetTip(tree, node)) return tipMap[node->number] + 1;
  return getNodeDisplayNumber(node, tree);
}

std::string getNodeTaxonName(const Tree *tree, const TreeNode *node) {
  uint32_t i = static_cast<uint32_t>(node->number);
  // A name list on the tree takes full precedence: when it has no entry for the taxon, the result
  // is the one-based number, not the data set's name.
  if (tree->taxonNames) {
    const char *name = getStringListItem(tree->taxonNames, i);
    if (name) return name;
  } else if (const DataSet *ds = getActiveDataSet(); ds && i < ds->activeTaxonCount) {
    if (const char *name = getTaxonName(ds, i)) return name;
  }
  return std::to_string(i + 1);
}

const char *getNodeLabel(const TreeNode *node, const Tree *tree, const DataSet *dataSet, char *buffer,
                         size_t size) {
  if (size == 0) return buffer;
  if (node->number < 0) {
    std::snprintf(buffer, size, "root");
  } else if (isDataSetTip(tree, node)) {
    std::string name;
    if (dataSet && static_cast<uint32_t>(node->number) < dataSet->activeTaxonCount && !tree->taxonNames)
      name = getTaxonName(dataSet, static_cast<uint32_t>(node->number));
    else
      name = getNodeTaxonName(tree, node);
    std::snprintf(buffer, size, "%s", name.c_str());
  } else {
    std::snprintf(buffer, size, "node_%u", getNodeDisplayNumber(node, tree));
  }
  return buffer;
}

uint32_t maxTipNameLength(Tree *tree, uint32_t limit) {
  uint32_t longest = 0;
  TreeNode *root = tree->root;
  auto consider = [&](const TreeNode *p) {
    if (!isDataSetTip(tree, p)) return;
    uint32_t len = static_cast<uint32_t>(getNodeTaxonName(tree, p).size());
    if (len > longest) longest = len;
  };
  if (root) {
    if (!root->firstChild || root->number >= 0) consider(root);
    for (TreeNode *p = root->firstChild; p; p = nextInSubtree(p, root))
      if (!p->firstChild) consider(p);
  }
  // A limit of 0 means no limit.
  return limit && limit < longest ? limit : longest;
}

uint32_t countChildren(const TreeNode *node) {
  uint32_t n = 0;
  for (const TreeNode *c = node->firstChild; c; c = c->nextSibling) n++;
  return n;
}

TreeNode *getPreviousSibling(const TreeNode *node) {
  if (!node->parent) return nullptr;
  TreeNode *c = node->parent->firstChild;
  if (c == node) return nullptr;
  while (c && c->nextSibling != node) c = c->nextSibling;
  return c;
}

uint32_t countNodes(Tree *tree) {
  ensureTraversalAnyKind(tree);
  uint32_t n = 0;
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p != tree->root) n++;
  return n;
}

uint32_t countTips(Tree *tree) {
  ensureTraversalAnyKind(tree);
  uint32_t n = 0;
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (!p->firstChild) n++;
  TreeNode *root = tree->root;
  // The single-child root is added when its number is not negative; computeDescendantSets goes by
  // the rooted flag instead.
  if (root && root->number >= 0 && root->firstChild && !root->firstChild->nextSibling) n++;
  tree->tipCount = n;
  return n;
}

uint32_t countInternalNodes(Tree *tree) {
  ensureTraversalAnyKind(tree);
  uint32_t n = 0;
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p->firstChild && p != tree->root) n++;
  return n;
}

uint32_t countInternalBranches(Tree *tree) {
  if (!tree->root || !tree->root->firstChild) return 0;
  uint32_t n = countInternalNodes(tree);
  // For a tree hung from a tip, one internal node is joined to that tip by a terminal branch. A
  // resolved tree of 5 taxa has 3 internal nodes and so 2 internal branches.
  return n > 0 ? n - 1 : 0;
}

// Each internal node below the root must have exactly two children, so one that kept a single
// child also fails. The root's own child count is not tested. The answer is stored in the flag
// that isTreeFullyResolved reads without checking again.
int checkFullyResolved(Tree *tree) {
  bool resolved = true;
  TreeNode *root = tree->root;
  if (root)
    for (TreeNode *p = root->firstChild; p && resolved; p = nextInSubtree(p, root))
      if (p->firstChild && countChildren(p) != 2) resolved = false;
  if (resolved)
    tree->flags |= kTreeResolved;
  else
    tree->flags &= ~kTreeResolved;
  return resolved ? 1 : 0;
}

bool isTreeFullyResolved(const Tree *tree) { return (tree->flags & kTreeResolved) != 0; }
bool isSpeciesTree(const Tree *tree) { return (tree->flags & kTreeSpecies) != 0; }

TreeNode *getDescriptionStartNode(const Tree *tree) { return getStartNode(tree); }

// In an unrooted tree the two rootBranch nodes are the ends of one branch: the first gets the
// second as its parent, and the second has none. baseIsBifurcation is only ever set to true, so
// the caller must clear it beforehand.
TreeNode *getParentAcrossRootBranch(const Tree *tree, const TreeNode *node, bool *baseIsBifurcation) {
  if (!(tree->flags & kTreeRooted)) {
    if (node == tree->rootBranch[0] && tree->rootBranch[1]) {
      TreeNode *other = tree->rootBranch[1];
      if (baseIsBifurcation && other->parent == tree->root && countChildren(tree->root) == 2)
        *baseIsBifurcation = true;
      return other;
    }
    if (node == tree->rootBranch[1] && node) return nullptr;
  }
  return node->parent;
}

// Needs valid descendant sets. The climb starts at the tip's parent and stops at the first set
// holding taxon; null means no ancestor holds it.
TreeNode *findCommonAncestor(Tree *tree, uint32_t tipIndex, uint32_t taxon) {
  TreeNode *p = tree->tips[tipIndex].parent;
  while (p && !(p->taxa[taxon / 64] >> (taxon % 64) & 1)) p = p->parent;
  return p;
}

TreeNode *findNodeWithSet(const Bits *bits, Tree *tree) {
  uint32_t words = tree->wordsPerSet;
  uint32_t lowest = firstBitSetMember(bits, words);
  if (lowest == static_cast<uint32_t>(-1) || lowest >= tree->ntax) return nullptr;
  TreeNode *top = tree->root ? tree->root->firstChild : nullptr;
  // A node with this set must be an ancestor of its lowest member, so one climb suffices. It
  // starts above the tip and stops before the root's first child, so single taxa and the top group
  // are not found.
  for (TreeNode *p = tree->tips[lowest].parent; p && p != top && p != tree->root; p = p->parent)
    if (std::memcmp(p->taxa, bits, sizeof(Bits) * words) == 0) return p;
  return nullptr;
}

TreeNode *findSmallestCladeContaining(Tree *tree, const Bits *bits) {
  uint32_t words = tree->wordsPerSet;
  uint32_t lowest = firstBitSetMember(bits, words);
  if (lowest == static_cast<uint32_t>(-1) || lowest >= tree->ntax) return nullptr;
  // Starting at the tip itself lets a group of one taxon return that tip. Sets grow on the way up,
  // so the first one holding the group is the smallest.
  for (TreeNode *p = &tree->tips[lowest]; p && p != tree->root; p = p->parent)
    if (isBitSetSubset(bits, p->taxa, words) != 0) return p;
  return nullptr;
}

// Uses the tree's scratchBits, so the tree must have been made with sets, and whatever was kept
// there is lost.
TreeNode *findSmallestCladeOfSet(Tree *tree, const Set *set) {
  copySetToBits(set, tree->scratchBits, tree->wordsPerSet);
  return findSmallestCladeContaining(tree, tree->scratchBits);
}

// A tip that holds the tree has no parent: the path is then measured from the other tip.
double tipPathLength(Tree *tree, uint32_t tipA, uint32_t tipB) {
  if (tipA == tipB) return 0.0;
  if (!tree->tips[tipA].parent) {
    uint32_t t = tipA;
    tipA = tipB;
    tipB = t;
  }
  double sum = 0.0;
  TreeNode *p = &tree->tips[tipA];
  while (p && !(p->taxa[tipB / 64] >> (tipB % 64) & 1)) {
    // Only lengths below the common ancestor are added. If a (0.1) hangs from x (0.2), and x and b
    // (0.3) share a parent, this loop yields 0.3 and the second one brings the total to 0.6.
    sum += p->length;
    p = p->parent;
  }
  if (!p) return sum;  // tipB is not in the tree
  TreeNode *ancestor = p;
  for (TreeNode *q = &tree->tips[tipB]; q && q != ancestor; q = q->parent) sum += q->length;
  return sum;
}

// Scores each internal node by the tip pairs separated by its own branch and by those of its
// children. It relies on tipCount and the descendant sets being current, and overwrites scratchKey
// of the listed nodes.
TreeNode *findBusiestNode(Tree *tree) {
  ensureTraversalAnyKind(tree);
  int64_t t = tree->tipCount;
  TreeNode *best = nullptr;
  int64_t bestScore = -1;
  for (TreeNode *p = tree->bottomUpHead; p; p = p->prevOrPost) {
    if (!p->firstChild) {
      p->scratchKey = static_cast<int32_t>(t - 1);
      continue;
    }
    int64_t k = countBitSetMembers(p->taxa, tree->wordsPerSet);
    // A branch with k of t tips below it separates k * (t - k) pairs. With 5 tips, a node over two
    // tips gets 2 * 3 = 6, and its score is 6 + 4 + 4 = 14. Bottom-up order ensures the children's
    // keys are ready.
    p->scratchKey = static_cast<int32_t>(k * (t - k));
    int64_t score = p->scratchKey;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) score += c->scratchKey;
    // The strict comparison keeps the first node met in bottom-up order when scores tie.
    if (score > bestScore) {
      bestScore = score;
      best = p;
    }
  }
  return best;
}

uint32_t renumberInternalNodes(Tree *tree) { return renumberInternalNodesFrom(tree, tree->capacity); }

// Numbers are given in postorder, so a node's number is higher than those of the internal nodes
// below it. Tips and the root keep theirs. The result is the next free number: starting at 5 with
// three internal nodes uses 5 to 7 and returns 8.
uint32_t renumberInternalNodesFrom(Tree *tree, uint32_t firstNumber) {
  uint32_t next = firstNumber;
  TreeNode *root = tree->root;
  if (!root) return next;
  for (TreeNode *top = root->firstChild; top; top = top->nextSibling) {
    if (!top->firstChild) continue;
    walkPostorder(top, [&](TreeNode *p) {
      if (p->firstChild) p->number = static_cast<int32_t>(next++);
    });
  }
  return next;
}

void clearAllBranchValues(Tree *tree) {
  uint32_t slots = slotsFor(tree->capacity);
  for (uint32_t k = 0; k < slots; k++) {
    tree->nodes[k].length = 0.0;
    tree->nodes[k].minChanges = 0.0;
    tree->nodes[k].maxChanges = 0.0;
  }
}

// To be called after relinking nodes with the taxa unchanged; the taxa-present set stays valid.
// When tips were added or removed, markTreeTaxaChanged is the one to use.
void markTreeTopologyChanged(Tree *tree) { tree->flags &= ~(kTreeListsValid | kTreeSetsValid | kTreeLikelihoodValid); }

void markTreeTaxaChanged(Tree *tree) {
  markTreeTopologyChanged(tree);
  tree->flags &= ~kTreeTaxaPresentValid;
}

// ---------------------------------------------------------------- state-set handles

void bindNodeStateSets(Tree *tree, void *const blocks[3], uint64_t blockBytes, uint32_t partLength) {
  if (!tree->stateSetRecords) return;
  uint32_t slots = slotsFor(tree->capacity);
  for (uint32_t k = 0; k < slots; k++) {
    for (int s = 0; s < 3; s++) {
      StateSetView *record = &tree->stateSetRecords[3 * k + s];
      tree->nodes[k].stateSets[s] = record;
      // Each block holds one stretch of blockBytes per slot: slot 5 with 64 bytes starts at offset
      // 320. Without blocks only the handles return to their home records, and the buffers those
      // records name are untouched.
      if (blocks) {
        record->units = static_cast<char *>(blocks[s]) + blockBytes * k;
        record->partLength = partLength;
      }
    }
  }
  tree->displacedBasalHandle = nullptr;
}

void exchangeBasalStateSets(Tree *tree) {
  TreeNode *root = tree->root;
  if (!tree->stateSetRecords || !root || !root->firstChild || root->firstChild->nextSibling) return;
  TreeNode *child = root->firstChild;
  // A repeated call stops here; going on would replace the saved handle with the root's and lose
  // the child's own.
  if (child->stateSets[kUpperSet] == root->stateSets[kPreliminarySet]) return;
  tree->displacedBasalHandle = child->stateSets[kUpperSet];
  // From here the child's upper set and the root's preliminary set are the same record, so what is
  // written through one handle is read through the other.
  child->stateSets[kUpperSet] = root->stateSets[kPreliminarySet];
}

void rebindBasalStateSets(Tree *tree) {
  if (!tree->stateSetRecords) return;
  // All handles go home first, because after a change of root the earlier sharing would remain on
  // a node that is no longer the basal one.
  bindNodeStateSets(tree, nullptr, 0, 0);
  exchangeBasalStateSets(tree);
}
