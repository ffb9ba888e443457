// The measures that compare two trees on the same taxa: splits in canonical form, symmetric
// differences (one pair or all pairs), the matching distance by a minimum-cost assignment,
// ABC by Fitch scoring of splits, Kuhner-Felsenstein and path-length distances.
#include "trees/tree_distance_measures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <new>

#include "trees/split_table.h"
#include "trees/tree.h"

namespace {

// The traversal is brought up to date first; the taxon sets are recomputed only when their flag
// says they are stale.
void ensureSets(Tree *tree) {
  ensureTraversal(tree, 0);
  if (!(tree->flags & kTreeSetsValid)) computeDescendantSets(tree);
}

// Copies a node's set into out (nwords words), complemented when an unrooted tree's set
// holds the first taxon.
void canonicalSet(const Bits *set, uint32_t ntax, uint32_t nwords, bool rooted, Bits *out) {
  copyBitSet(set, out, nwords);
  // A branch of an unrooted tree can be written as either of its two sides. Taking the side
  // without taxon 0 makes equal splits equal bit for bit: with five taxa, {0,1} becomes {2,3,4}.
  // In a rooted tree the two sides differ in meaning, so the set stays as it is.
  if (!rooted && (out[0] & 1)) complementBitSet(out, ntax, nwords, out);
}

// The root holder is a tip (an unrooted tree held at a taxon) rather than the basal node.
bool holderIsTip(const Tree *tree) {
  // The root must have a child when it is not itself the start node, since the child is looked at
  // without a check.
  const TreeNode *start = getStartNode(tree);
  return tree->root != start && !tree->root->firstChild->nextSibling && tree->root->number >= 0 &&
         static_cast<uint32_t>(tree->root->number) < tree->ntax;
}

double lengthOf(const TreeNode *node) { return node->length == kUnsetBranchLength ? 0.0 : node->length; }

// Room is made for each slot and then cut to the number of nodes actually collected. The
// descendant sets are valid afterwards, so callers can read them directly.
std::vector<TreeNode *> postorderOf(Tree *tree) {
  ensureSets(tree);
  std::vector<TreeNode *> nodes(tree->slotCount);
  nodes.resize(collectPostorder(tree, nodes.data()));
  return nodes;
}

} // namespace

// Takes the sets of internal nodes other than the start node, in preorder. Repeats are kept, for
// example from a node with one child, so callers that need distinct splits must remove them.
// Returns 1 when the first allocation fails.
int collectCanonicalSplits(Tree *tree, bool rooted, CanonicalSplits *out) {
  ensureSets(tree);
  uint32_t ntax = tree->ntax, nwords = bitSetWords(ntax);
  out->ntax = ntax;
  out->nwords = nwords;
  out->count = 0;
  TreeNode *start = getStartNode(tree);
  try {
    out->words.assign(static_cast<size_t>(countInternalNodes(tree)) * nwords, 0);
  } catch (const std::bad_alloc &) {
    return 1;
  }
  for (TreeNode *p = tree->preorderHead; p; p = p->next) {
    if (p == start || !p->firstChild) continue;
    if (static_cast<size_t>(out->count + 1) * nwords > out->words.size()) out->words.resize((out->count + 1) * nwords);
    canonicalSet(p->taxa, ntax, nwords, rooted, out->words.data() + static_cast<size_t>(out->count) * nwords);
    out->count++;
  }
  return 0;
}

// The distance is the number of splits found in just one of the two. With 5 reference splits, 6 in
// the tree and 4 shared, there are 2 false positives and 1 false negative, and 5 + 6 - 2 * 4 = 3.
uint32_t splitDistance(const TaxonSetArray *referenceSplits, Tree *tree, bool rooted, uint32_t *falsePositives,
                       uint32_t *falseNegatives) {
  uint32_t ntax = tree->ntax, nwords = bitSetWords(ntax);
  SplitTable *table = newSplitTable(ntax, referenceSplits->count + 1, kSplitCounts);
  std::vector<Bits> set(nwords);
  uint32_t r = 0;
  // A reference split that occurs twice is entered and counted once, so r is the number of
  // distinct ones.
  for (uint32_t i = 0; i < referenceSplits->count; i++) {
    canonicalSet(getTaxonSetArrayItem(referenceSplits, i), ntax, nwords, rooted, set.data());
    if (findSplit(table, set.data(), nullptr) < 0) {
      addSplit(table, set.data(), 0, true, 1.0, 0.0);
      r++;
    }
  }
  CanonicalSplits splits;
  collectCanonicalSplits(tree, rooted, &splits);
  uint32_t shared = 0;
  for (uint32_t i = 0; i < splits.count; i++)
    if (findSplit(table, splits.item(i), nullptr) >= 0) shared++;
  freeSplitTable(table);
  if (falsePositives) *falsePositives = splits.count - shared;
  if (falseNegatives) *falseNegatives = r - shared;
  return r + splits.count - 2 * shared;
}

// ---------------------------------------------------------------- all pairs

struct SymmetricDifferenceTable::Store {
  // One table serves the trees added to this object, so a split has the same id in each of them;
  // splits is working space reused from tree to tree.
  SplitTable *table = nullptr;
  CanonicalSplits splits;
};

SymmetricDifferenceTable::SymmetricDifferenceTable(uint32_t ntax) : store_(new Store) {
  store_->table = newSplitTable(ntax, 2 * ntax, kSplitCounts);
}

SymmetricDifferenceTable::~SymmetricDifferenceTable() {
  freeSplitTable(store_->table);
  delete store_;
}

// Turns a tree into a list of split ids, which makes later comparisons independent of the tree
// itself. Trees to be compared need the same rooted value, because it decides the form of their
// splits. On failure no list is appended, so the indexes of earlier trees still hold.
int SymmetricDifferenceTable::addTree(Tree *tree, bool rooted) {
  if (!store_->table || collectCanonicalSplits(tree, rooted, &store_->splits) != 0) return 1;
  const CanonicalSplits &splits = store_->splits;
  try {
    std::vector<uint32_t> ids;
    ids.reserve(splits.count);
    for (uint32_t i = 0; i < splits.count; i++) {
      int32_t id = findSplit(store_->table, splits.item(i), nullptr);
      if (id < 0) {
        if (!addSplit(store_->table, splits.item(i), 0, true, 1.0, 0.0)) return 1;
        // Relies on the table numbering splits in the order they are added, so the newest has the
        // highest id.
        id = static_cast<int32_t>(getSplitCount(store_->table) - 1);
      }
      ids.push_back(static_cast<uint32_t>(id));
    }
    // distance walks two lists side by side and needs them sorted and without repeats.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    ids_.push_back(std::move(ids));
  } catch (const std::bad_alloc &) {
    return 1;
  }
  return 0;
}

// A merge of two sorted lists that counts common ids. For {1,3,5} and {3,5,8,9} two are shared,
// giving 3 + 4 - 2 * 2 = 3. Both indexes must belong to trees already added.
uint32_t SymmetricDifferenceTable::distance(uint32_t i, uint32_t j) const {
  const std::vector<uint32_t> &a = ids_[i], &b = ids_[j];
  uint32_t shared = 0;
  size_t x = 0, y = 0;
  while (x < a.size() && y < b.size()) {
    if (a[x] < b[y]) {
      x++;
    } else if (b[y] < a[x]) {
      y++;
    } else {
      shared++;
      x++;
      y++;
    }
  }
  return static_cast<uint32_t>(a.size() + b.size()) - 2 * shared;
}

// ---------------------------------------------------------------- matching

int64_t minimumAssignment(const std::vector<int64_t> &cost, uint32_t m) {
  // The Hungarian method with potentials: rows are assigned one at a time, and earlier assignments
  // are rearranged where that is cheaper. cost is an m by m table stored by rows; the work grows
  // with the cube of m.
  if (m == 0) return 0;
  // A quarter of the largest value leaves room to add and subtract potentials without overflow.
  const int64_t inf = std::numeric_limits<int64_t>::max() / 4;
  // u and v are the row and column potentials, and minv is the cheapest reduced cost found so far
  // to reach each column. Rows and columns count from 1, so that 0 can mean a free column in p and
  // the artificial starting column in way.
  std::vector<int64_t> u(m + 1, 0), v(m + 1, 0), minv(m + 1);
  std::vector<uint32_t> p(m + 1, 0), way(m + 1, 0);
  std::vector<char> used(m + 1);
  for (uint32_t i = 1; i <= m; i++) {
    p[0] = i;
    uint32_t j0 = 0;
    std::fill(minv.begin(), minv.end(), inf);
    std::fill(used.begin(), used.end(), 0);
    // Each round takes the cheapest column not yet reached and continues from the row that holds
    // it, until it meets a free column.
    do {
      used[j0] = 1;
      uint32_t i0 = p[j0], j1 = 0;
      int64_t delta = inf;
      for (uint32_t j = 1; j <= m; j++) {
        if (used[j]) continue;
        int64_t cur = cost[static_cast<size_t>(i0 - 1) * m + (j - 1)] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting the potentials by delta brings the chosen column's reduced cost to zero, keeps
      // the others from going negative and leaves the existing assignments at zero.
      for (uint32_t j = 0; j <= m; j++) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Follows the path back to column 0, moving each row on it to the next column, which leaves
    // the new row assigned too.
    do {
      uint32_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0);
  }
  // For costs 1, 4 in the first row and 2, 3 in the second, the rows take columns 1 and 2 and the
  // total is 1 + 3 = 4, against 4 + 2 = 6 the other way.
  int64_t total = 0;
  for (uint32_t j = 1; j <= m; j++) total += cost[static_cast<size_t>(p[j] - 1) * m + (j - 1)];
  return total;
}

int64_t matchingDistance(const CanonicalSplits &first, const CanonicalSplits &second, uint32_t tipCount) {
  // The shorter list is filled up to m with empty splits, so the table is square. Since m is the
  // larger count, an empty split is never paired with another empty one.
  uint32_t m = std::max(first.count, second.count), nwords = first.nwords;
  std::vector<int64_t> cost(static_cast<size_t>(m) * m);
  // A split and its complement are the same division of the tips, so the smaller count is the
  // cost: with 10 tips, sets that differ in 8 cost 2. tipCount must be no less than any difference
  // passed in, or the unsigned subtraction wraps.
  auto halfCost = [tipCount](uint32_t h) { return static_cast<int64_t>(std::min(h, tipCount - h)); };
  for (uint32_t i = 0; i < m; i++) {
    for (uint32_t j = 0; j < m; j++) {
      uint32_t h;
      if (i < first.count && j < second.count) {
        h = 0;
        const Bits *x = first.item(i), *y = second.item(j);
        for (uint32_t w = 0; w < nwords; w++) h += static_cast<uint32_t>(bitCount(x[w] ^ y[w]));
      } else if (i < first.count) {
        h = countBitSetMembers(first.item(i), nwords);
      } else {
        h = countBitSetMembers(second.item(j), nwords);
      }
      cost[static_cast<size_t>(i) * m + j] = halfCost(h);
    }
  }
  return minimumAssignment(cost, m);
}

// ---------------------------------------------------------------- ABC

uint32_t fitchSplitLength(Tree *tree, bool rooted, const CanonicalSplits &splits) {
  // Scores the splits as two-state characters on the tree, 64 at a time, one per bit. Postorder
  // makes the states of the children ready before their parent is reached.
  std::vector<TreeNode *> order = postorderOf(tree);
  uint32_t words = (splits.count + 63) / 64, slots = tree->slotCount;
  if (words == 0) return 0;
  // Two planes per node: state 0 possible, state 1 possible; one bit per split character.
  std::vector<Bits> zero(static_cast<size_t>(slots) * words), one(static_cast<size_t>(slots) * words);
  std::vector<Bits> mask(words, All_Bits_1);
  // 70 splits need two words, and only the low 6 bits of the second are in use. Without the mask
  // the spare bits would count as steps.
  if (splits.count % 64) mask[words - 1] = BitMask_LowN(splits.count % 64);
  auto tipStates = [&](const TreeNode *tip, Bits *z, Bits *o) {
    uint32_t taxon = static_cast<uint32_t>(tip->number);
    for (uint32_t w = 0; w < words; w++) o[w] = 0;
    for (uint32_t k = 0; k < splits.count; k++)
      if (splits.item(k)[taxon / 64] >> (taxon % 64) & 1) o[k / 64] |= Bits(1) << (k % 64);
    // A tip has exactly one state per split: 1 if its taxon is in the set, 0 otherwise. The
    // complement is masked so that spare bits stay clear in both planes.
    for (uint32_t w = 0; w < words; w++) z[w] = ~o[w] & mask[w];
  };
  uint64_t steps = 0;
  std::vector<uint32_t> count0(64), count1(64);
  for (TreeNode *node : order) {
    size_t at = static_cast<size_t>(slotOf(tree, node)) * words;
    Bits *z = &zero[at], *o = &one[at];
    if (!node->firstChild) {
      tipStates(node, z, o);
      continue;
    }
    std::vector<const TreeNode *> children;
    for (TreeNode *c = node->firstChild; c; c = c->nextSibling) children.push_back(c);
    // When the tree hangs from a tip, that tip is a further neighbour of the start node but not
    // one of its children, and its state would otherwise be left out.
    if (node == getStartNode(tree) && holderIsTip(tree)) children.push_back(tree->root);
    auto zOf = [&](const TreeNode *c) { return &zero[static_cast<size_t>(slotOf(tree, c)) * words]; };
    auto oOf = [&](const TreeNode *c) { return &one[static_cast<size_t>(slotOf(tree, c)) * words]; };
    if (children.size() > 2 || node == getStartNode(tree)) {
      // The holder tip's states are needed before the start node is scored.
      if (node == getStartNode(tree) && holderIsTip(tree)) tipStates(tree->root, zOf(tree->root), oOf(tree->root));
    }
    if (children.size() == 2) {
      const Bits *z1 = zOf(children[0]), *o1 = oOf(children[0]), *z2 = zOf(children[1]), *o2 = oOf(children[1]);
      for (uint32_t w = 0; w < words; w++) {
        // Fitch's rule on whole words: states common to both children are kept. Where there are
        // none the node takes the union and one step is added, so a child with only 0 and one with
        // only 1 give both states and a step.
        Bits i0 = z1[w] & z2[w], i1 = o1[w] & o2[w], none = ~(i0 | i1) & mask[w];
        steps += static_cast<uint64_t>(bitCount(none));
        z[w] = i0 | (none & (z1[w] | z2[w]));
        o[w] = i1 | (none & (o1[w] | o2[w]));
      }
      continue;
    }
    // Several children: the states held by the most children; a step for every other child.
    uint32_t k = static_cast<uint32_t>(children.size());
    for (uint32_t w = 0; w < words; w++) {
      // The counters cover one word of 64 splits and must start from zero for each word.
      std::fill(count0.begin(), count0.end(), 0);
      std::fill(count1.begin(), count1.end(), 0);
      for (const TreeNode *c : children) {
        Bits cz = zOf(c)[w], co = oOf(c)[w];
        for (Bits b = cz; b; b &= b - 1) count0[__builtin_ctzll(b)]++;
        for (Bits b = co; b; b &= b - 1) count1[__builtin_ctzll(b)]++;
      }
      z[w] = o[w] = 0;
      for (Bits b = mask[w]; b; b &= b - 1) {
        int bit = __builtin_ctzll(b);
        uint32_t best = std::max(count0[bit], count1[bit]);
        steps += k - best;
        if (count0[bit] == best) z[w] |= Bits(1) << bit;
        if (count1[bit] == best) o[w] |= Bits(1) << bit;
      }
    }
  }
  // A rooted tree's root lies outside every group.
  if (rooted) {
    TreeNode *start = getStartNode(tree);
    size_t at = static_cast<size_t>(slotOf(tree, start)) * words;
    // The outside is taken to have state 0, so a split costs one more step only where the root
    // cannot have that state.
    for (uint32_t w = 0; w < words; w++) steps += static_cast<uint64_t>(bitCount(one[at + w] & ~zero[at + w]));
  }
  // A split that separates the tips costs at least one step on any tree, so only the extra steps
  // are returned: 0 when each split fits the tree.
  return static_cast<uint32_t>(steps - splits.count);
}

uint32_t abcDistance(Tree *first, const CanonicalSplits &firstSplits, Tree *second,
                     const CanonicalSplits &secondSplits, bool rooted) {
  // Each tree is scored on the other's splits, so swapping the trees gives the same result.
  return fitchSplitLength(first, rooted, secondSplits) + fitchSplitLength(second, rooted, firstSplits);
}

// ---------------------------------------------------------------- branch lengths

bool treeHasBranchLengths(Tree *tree) {
  ensureTraversal(tree, 0);
  TreeNode *start = getStartNode(tree);
  for (TreeNode *p = tree->preorderHead; p; p = p->next)
    if (p != start && p->length == kUnsetBranchLength) return false;
  return true;
}

double branchScoreDistance(Tree *first, Tree *second, bool rooted, bool absoluteDifferences) {
  uint32_t ntax = first->ntax, nwords = bitSetWords(ntax);
  std::vector<TreeNode *> a = postorderOf(first), b = postorderOf(second);
  SplitTable *table = newSplitTable(ntax, static_cast<uint32_t>(a.size()) + 1, kSplitCounts);
  // The largest double signals that the table could not be made; it is not a distance.
  if (!table) return std::numeric_limits<double>::max();
  std::vector<Bits> set(nwords);
  std::vector<double> lengthA;
  std::vector<char> matched;
  // Postorder includes the tips, so their branches enter the comparison as well as the internal
  // ones.
  for (TreeNode *p : a) {
    canonicalSet(p->taxa, ntax, nwords, rooted, set.data());
    int32_t id = findSplit(table, set.data(), nullptr);
    if (id < 0) {
      addSplit(table, set.data(), 0, true, 1.0, 0.0);
      // lengthA is indexed by split id, which works because ids follow the order of adding and
      // each new split appends exactly one length.
      lengthA.push_back(lengthOf(p));
    } else {
      lengthA[static_cast<size_t>(id)] += lengthOf(p);  // a node of one child repeats its child's cluster
    }
  }
  matched.assign(lengthA.size(), 0);
  // Lengths of 0.5 and 0.2 for the same split contribute 0.3 as an absolute difference or 0.09 as
  // a square.
  auto term = [absoluteDifferences](double x) { return absoluteDifferences ? std::fabs(x) : x * x; };
  double sum = 0.0;
  for (TreeNode *p : b) {
    canonicalSet(p->taxa, ntax, nwords, rooted, set.data());
    int32_t id = findSplit(table, set.data(), nullptr);
    if (id >= 0 && !matched[static_cast<size_t>(id)]) {
      matched[static_cast<size_t>(id)] = 1;
      sum += term(lengthA[static_cast<size_t>(id)] - lengthOf(p));
    } else {
      sum += term(lengthOf(p));
    }
  }
  // A split found only in the first tree counts with its whole length, as if the second had a
  // branch of length zero there. The plain sum is returned; no square root is taken.
  for (size_t i = 0; i < lengthA.size(); i++)
    if (!matched[i]) sum += term(lengthA[i]);
  freeSplitTable(table);
  return sum;
}

// ---------------------------------------------------------------- path lengths

void tipDistances(Tree *tree, std::vector<double> *out) {
  std::vector<TreeNode *> order = postorderOf(tree);
  uint32_t ntax = tree->ntax, slots = tree->slotCount;
  // Undirected adjacency: every node below the holder joins its parent by its own branch.
  std::vector<std::vector<std::pair<uint32_t, double>>> next(slots);
  for (TreeNode *p : order) {
    uint32_t x = slotOf(tree, p), y = slotOf(tree, p->parent);
    next[x].push_back({y, lengthOf(p)});
    next[y].push_back({x, lengthOf(p)});
  }
  // The result is a full ntax by ntax table stored by rows, with both halves filled and a zero
  // diagonal.
  out->assign(static_cast<size_t>(ntax) * ntax, 0.0);
  std::vector<double> dist(slots);
  std::vector<uint32_t> from(slots), stack;
  // Walks the tree outwards from each tip in turn. A tree has no cycles, so not stepping back to
  // the slot it came from is enough to visit each node once. The start has UINT32_MAX there, which
  // is no slot.
  for (uint32_t i = 0; i < ntax; i++) {
    uint32_t s = slotOf(tree, &tree->tips[i]);
    stack.assign(1, s);
    dist[s] = 0.0;
    from[s] = UINT32_MAX;
    while (!stack.empty()) {
      uint32_t x = stack.back();
      stack.pop_back();
      int32_t number = tree->nodes[x].number;
      // Internal nodes are passed through but not recorded: only numbers below ntax are taxa.
      if (number >= 0 && static_cast<uint32_t>(number) < ntax)
        (*out)[static_cast<size_t>(i) * ntax + static_cast<uint32_t>(number)] = dist[x];
      for (auto [y, length] : next[x]) {
        if (y == from[x]) continue;
        from[y] = x;
        dist[y] = dist[x] + length;
        stack.push_back(y);
      }
    }
  }
}

// Gets the sum over pairs of tips in a single pass, without listing the pairs: a pair is counted
// at the node where its two sides are joined.
double sumOfSquaredPathLengths(Tree *tree) {
  std::vector<TreeNode *> order = postorderOf(tree);
  uint32_t slots = tree->slotCount;
  // Per node, over the tips below it: their count, and the sum and sum of squares of their
  // distances to the node.
  std::vector<double> count(slots, 0.0), sum(slots, 0.0), squares(slots, 0.0);
  TreeNode *start = getStartNode(tree);
  double total = 0.0;
  for (TreeNode *node : order) {
    uint32_t x = slotOf(tree, node);
    if (!node->firstChild) {
      count[x] = 1.0;
      continue;
    }
    double c = 0.0, s = 0.0, q = 0.0;
    // Adds a group of c2 tips, moved out by branch b, to the tips already gathered. The sum of (x
    // + y)^2 over the new pairs expands into the three terms. A tip at distance 2 joined by one at
    // 3 adds 4 + 9 + 2 * 2 * 3 = 25, which is 5 squared. total must be updated before c, s and q.
    auto join = [&](double c2, double s2, double q2, double b) {
      double s2b = s2 + c2 * b, q2b = q2 + 2.0 * b * s2 + c2 * b * b;
      total += c2 * q + c * q2b + 2.0 * s * s2b;
      c += c2;
      s += s2b;
      q += q2b;
    };
    for (TreeNode *child = node->firstChild; child; child = child->nextSibling) {
      uint32_t y = slotOf(tree, child);
      join(count[y], sum[y], squares[y], lengthOf(child));
    }
    // The tip the tree hangs from is no one's child, so it is joined here as a single tip at the
    // end of the start node's own branch.
    if (node == start && holderIsTip(tree)) join(1.0, 0.0, 0.0, lengthOf(start));
    count[x] = c;
    sum[x] = s;
    squares[x] = q;
  }
  return total;
}

double pathLengthDistance(Tree *first, Tree *second, int algorithm) {
  // The second tree's distances are read with this count too, so both trees must have the same
  // number of taxa.
  uint32_t ntax = first->ntax;
  double total = 0.0;
  // The three ways give the same sum of squared differences apart from rounding. This one asks for
  // each path separately and needs no tables; the next builds two distance tables.
  if (algorithm == kPathN3) {
    ensureSets(first);
    ensureSets(second);
    for (uint32_t i = 0; i < ntax; i++)
      for (uint32_t j = i + 1; j < ntax; j++) {
        double d = tipPathLength(first, i, j) - tipPathLength(second, i, j);
        total += d * d;
      }
    return total;
  }
  std::vector<double> da, db;
  tipDistances(first, &da);
  tipDistances(second, &db);
  if (algorithm == kPathN2) {
    for (uint32_t i = 0; i < ntax; i++)
      for (uint32_t j = i + 1; j < ntax; j++) {
        double d = da[static_cast<size_t>(i) * ntax + j] - db[static_cast<size_t>(i) * ntax + j];
        total += d * d;
      }
    return total;
  }
  // ||dA||^2 + ||dB||^2 - 2<dA, dB>, the squared norms by one postorder pass each.
  double cross = 0.0;
  // Each pair is taken once, as in sumOfSquaredPathLengths; including both halves of the table
  // would double this term alone.
  for (uint32_t i = 0; i < ntax; i++)
    for (uint32_t j = i + 1; j < ntax; j++) cross += da[static_cast<size_t>(i) * ntax + j] * db[static_cast<size_t>(i) * ntax + j];
  total = sumOfSquaredPathLengths(first) + sumOfSquaredPathLengths(second) - 2.0 * cross;
  // For nearly equal trees the subtraction can end slightly below zero through rounding, so it is
  // cut off at 0. The value is still squared: no root is taken here.
  return total < 0.0 ? 0.0 : total;
}
