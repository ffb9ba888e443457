// Screening a search's candidate trees by their branches about the change: the lengths of the
// tree the candidates come from, kept by split, and the optimisation of the few branches a
// rearrangement made or touched, with only the vectors those branches invalidate recomputed.
#include "likelihood/local_branch_optimisation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/line_minimizers.h"
#include "likelihood/branch_length_optimisation.h"
#include "likelihood/conditional_likelihoods.h"
#include "likelihood/flat_pair_map.h"
#include "likelihood/kept_result_checks.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/site_patterns.h"
#include "likelihood/subtree_insertion.h"
#include "trees/tree.h"

namespace {

using SplitKey = std::vector<uint64_t>;
// A set of taxa as words, read in place.
using TaxonWords = std::span<const uint64_t>;
// A set of taxa's hash.
uint64_t hashWords(TaxonWords k) {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  for (uint64_t w : k) {
    h ^= w + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    h ^= h >> 31;
  }
  return h;
}
// Hashes and compares keys and words alike, so that a map of keys is searched with words (no
// key made).
struct WordsHash {
  using is_transparent = void;
  size_t operator()(TaxonWords k) const { return static_cast<size_t>(hashWords(k)); }
};
struct WordsEqual {
  using is_transparent = void;
  bool operator()(TaxonWords a, TaxonWords b) const { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
};
template <typename T> using MapByTaxa = std::unordered_map<SplitKey, T, WordsHash, WordsEqual>;

// Rounds over the branches about the change, the gradient at which a branch counts as
// optimised, and the gain of a round below which the rounds stop.
constexpr int kLocalRounds = 6;
constexpr int kLocalCalls = 6;
constexpr double kLocalGradientTolerance = 0.5;
// The first round's: it only tells the candidates far beyond the limit from the others (a
// gradient of a few units leaves a branch thousandths of a unit from its optimum), and every
// candidate that goes on gets the later rounds at the tolerance above.
constexpr double kFirstRoundGradientTolerance = 5.0;
// Start length of a branch the tree came from lacks.
constexpr double kNewBranchLength = 0.01;
constexpr double kLocalRoundGain = 0.05;
// How far beyond the limit the first round may leave a candidate before it is given up without
// another round: absolute and relative to the limit.
constexpr double kFirstRoundExcess = 4.0;
constexpr double kFirstRoundRelativeExcess = 4e-4;
// Margin above the bound: absolute and relative to the bound.
constexpr double kLocalMargin = 1.0;
constexpr double kLocalRelativeMargin = 1e-4;
// The most vectors kept by subtree (see CladeVectors), and the most memory they may take: each
// held one is a vector more in the pool, whose memory is touched the first time at a cost many
// times that of a vector's making.
constexpr size_t kMostCladeVectors = 256;
constexpr double kMostCladeVectorBytes = 256.0 * 1024 * 1024;

// The kept lengths (main thread only): for the pattern data and tip count they were made with.
struct CandidateSource {
  const PatternData *patternData = nullptr;
  uint32_t tips = 0;
  MapByTaxa<double> lengths;
  double longest = 0.0;
  double score = 1e37;  // the tree's -lnL with those lengths
  // Candidates given up since: the hash of their splits and the score they were given up on.
  std::unordered_map<uint64_t, double> givenUp;
  uint64_t lastLookedUp = 0;
  // Candidates scored in full from their start lengths (see findRepeatedFullScore), by the
  // hash of their splits.
  struct FullScore {
    std::vector<uint64_t> keys;  // in optimisation order, as TreeSplits holds them
    double bound = 0.0;
    std::vector<double> startLengths;
    RepeatedFullScore result;
  };
  std::unordered_multimap<uint64_t, FullScore> fullScores;
  double fullScoresBound = 0.0;  // the bound of every one of them
  // A number no other kept tree was given (see CladeVectors).
  uint64_t generation = 0;
};
// Enough for the trees of equal score met while one tree is swapped (all of them under one
// bound); beyond it the kept ones are dropped.
constexpr size_t kFullScoresKept = 64;
CandidateSource source;
// Trees scored in full from their start lengths with no bound while a search makes the identity
// of the trees it keeps (see CanonicalScoring): one collapsed tree is met from many resolutions.
// Not part of the kept lengths, so that their hold (CandidateSourceHold) keeps these.
struct UnboundRuns {
  const PatternData *patternData = nullptr;
  std::unordered_multimap<uint64_t, CandidateSource::FullScore> runs;
  // Start lengths by the tree's walk (see walkOf), in optimisation order, for the pattern weights
  // they were made with (resampling changes the weights in place), and the stamp those had.
  std::map<std::vector<int32_t>, std::vector<double>> startLengths;
  std::vector<double> weights;
  uint64_t weightsStamp = 0;
};
UnboundRuns unboundRuns;
uint64_t lastGeneration = 0;

// Down vectors made by the candidates started from the kept tree, by the subtree below their
// node. Before a candidate's first branch is optimised every length is a function of its split
// alone (the kept length, or the start length of a branch the kept tree lacks), and the split of
// a branch is a function of the subtree below it: so a node's down vector then is a function of
// its subtree's shape alone (the kernels give the same bits in either child order), whatever the
// rest of the tree. A subtree is named by a number given to the pair of its children's numbers
// (a tip's is its own number), so that two subtrees share a number exactly when they are the same.
// The first candidates keep the down vectors of their first traversal here; later ones borrow
// them instead of making them again: the kept tree's own subtrees, and the sides that many
// candidates share, such as what is left where one subtree was pruned for each of its
// regraftings. The up vectors of the first traversal likewise, by the tree outside the node's
// branch (the side above its parent and its sibling's subtree). Under fixed parameters only (under estimated ones each candidate is screened under
// the estimates of the last tree optimised in full, which change between candidates of one kept
// tree), for one kept tree and one vector layout. The vectors are the pool's, held outside the
// trees: the candidate that made one keeps reading it in its slot (a release only clears the
// slot), nothing writes into it, and it goes back to the pool when the kept tree or the layout
// changes, when the store is full (or with the pool, when that goes).
void dropCladeVectorsOf(const PatternData *patternData);
struct CladeVectors {
  uint64_t generation = 0;
  const PatternData *patternData = nullptr;
  uint64_t layoutStamp = 0;
  size_t bytes = 0, blockBytes = 0;
  // The subtrees' numbers: a tip's is its number, an internal node's is given here to the pair of
  // its children's (the lower first), from kFirstInternal on.
  static constexpr uint64_t kFirstInternal = uint64_t(1) << 32;
  FlatPairMap<uint64_t> numbers;
  // The same for the up vectors (the tree outside a node's branch): an up vector's number from
  // the number of the side above its parent (its up vector's, or the root's tip's) and its
  // sibling's subtree's, from kFirstUp on.
  static constexpr uint64_t kFirstUp = uint64_t(1) << 62;
  FlatPairMap<uint64_t> upNumbers;
  // The vectors kept, by subtree or up number (the pair (number, 0)).
  FlatPairMap<ConditionalLikelihoodVector *> bySubtree;

  void clear() {
    bySubtree.forEach([](ConditionalLikelihoodVector *v) { giveBackHeldClv(v, v->owner); });
    bySubtree.clear();
    numbers.clear();
    upNumbers.clear();
  }
  // The pool goes: its vectors go with it.
  void drop() {
    bySubtree.clear();
    numbers.clear();
    upNumbers.clear();
    patternData = nullptr;
  }
  // Serves the kept tree and the pattern data's layout as they are now: false when none can.
  bool follow(PatternData *patternData) {
    const ClvStorage &clv = patternData->clv;
    const size_t want = static_cast<size_t>(clv.clvLength) * clv.elementWidth;
    const size_t block = clv.pool ? static_cast<size_t>(clv.pool->blockBytes) : 0;
    if (clv.layoutStamp == 0 || block < want || source.generation == 0) {
      clear();
      return false;
    }
    addClvPoolReleaseListener(dropCladeVectorsOf);
    // A full store goes back to the pool before a candidate borrows from it (the candidates that
    // share sides come one after another).
    if (this->patternData != patternData || layoutStamp != clv.layoutStamp || bytes != want ||
        blockBytes != block || generation != source.generation || full())
      clear();
    generation = source.generation;
    this->patternData = patternData;
    layoutStamp = clv.layoutStamp;
    bytes = want;
    blockBytes = block;
    return true;
  }
  // The number of the subtree of two children numbered a and b.
  uint64_t numberOf(uint64_t a, uint64_t b) {
    const auto key = std::minmax(a, b);
    return *numbers.insert(key.first, key.second, kFirstInternal + numbers.size()).first;
  }
  // The number of the up vector from the side above and the sibling's subtree.
  uint64_t upNumberOf(uint64_t above, uint64_t sibling) {
    return *upNumbers.insert(above, sibling, kFirstUp + upNumbers.size()).first;
  }
  bool full() const {
    return bySubtree.size() >= kMostCladeVectors ||
           static_cast<double>(bySubtree.size() + 1) * blockBytes > kMostCladeVectorBytes;
  }
  // Keeps the candidate's vector for the subtree (when it has none yet and the store has room).
  void keep(uint64_t subtree, ConditionalLikelihoodVector *vector) {
    if (vector->heldOutside || full() || !bySubtree.insert(subtree, 0, vector).second) return;
    vector->heldOutside = true;
  }
};
CladeVectors cladeVectors;
void dropCladeVectorsOf(const PatternData *patternData) {
  if (cladeVectors.patternData == patternData) cladeVectors.drop();
}
// Candidates scored as any tree is, from their start lengths (see FreshCandidateScoring).
int freshScoringDepth = 0;
// The last candidate started from the kept lengths (see takeCarriedStart).
CarriedStart lastCarried;

// The branch nodes of the tree in optimisation order, and the split of each branch: the taxa
// below its node, complemented when it holds the tip of lowest number so that a split is named
// the same whichever tip the tree hangs from.
// Both are held `words` words a node, one node after another.
struct TreeSplits {
  std::vector<TreeNode *> nodes;
  std::vector<uint64_t> keys;
  size_t words = 0;
  uint32_t tips = 0;
  TaxonWords keyOf(size_t i) const { return TaxonWords(keys.data() + i * words, words); }
};

TreeSplits splitsOf(Tree *tree) {
  TreeSplits s;
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) s.nodes.push_back(x);
  int32_t highest = tree->root->number, lowest = tree->root->number;
  for (TreeNode *x : s.nodes)
    if (!x->firstChild) {
      highest = std::max(highest, x->number);
      lowest = std::min(lowest, x->number);
    }
  const size_t words = static_cast<size_t>(highest) / 64 + 1;
  auto bit = [](uint64_t *k, int32_t n) { k[static_cast<size_t>(n) / 64] |= uint64_t(1) << (n % 64); };
  SplitKey all(words, 0);
  bit(all.data(), tree->root->number);
  // Children come after their parent in preorder: the reversed order builds each set from
  // its children's.
  // Each branch node's place in the order, by slot (-1: not a branch node).
  std::vector<int32_t> index(tree->slotCount, -1);
  for (size_t i = 0; i < s.nodes.size(); i++) index[slotOf(tree, s.nodes[i])] = static_cast<int32_t>(i);
  s.words = words;
  s.keys.assign(s.nodes.size() * words, 0);
  for (size_t i = s.nodes.size(); i-- > 0;) {
    TreeNode *x = s.nodes[i];
    uint64_t *key = s.keys.data() + i * words;
    if (!x->firstChild) {
      bit(key, x->number);
      bit(all.data(), x->number);
      s.tips++;
    }
    for (TreeNode *c = x->firstChild; c; c = c->nextSibling) {
      const int32_t k = index[slotOf(tree, c)];
      if (k < 0) continue;
      const uint64_t *below = s.keys.data() + static_cast<size_t>(k) * words;
      for (size_t w = 0; w < words; w++) key[w] |= below[w];
    }
  }
  s.tips++;  // the root holder
  const size_t lw = static_cast<size_t>(lowest) / 64;
  const uint64_t lb = uint64_t(1) << (lowest % 64);
  for (size_t i = 0; i < s.nodes.size(); i++) {
    uint64_t *key = s.keys.data() + i * words;
    if (key[lw] & lb)
      for (size_t w = 0; w < words; w++) key[w] = all[w] & ~key[w];
  }
  return s;
}

// How many of the tree's splits the kept tree has.
size_t keptSplitsOf(const TreeSplits &s) {
  size_t kept = 0;
  for (size_t i = 0; i < s.nodes.size(); i++) kept += source.lengths.count(s.keyOf(i));
  return kept;
}

bool usable(const LikelihoodContext &context) {
  return source.patternData == context.patternData && !source.lengths.empty();
}

// The kept lengths serve a candidate's start and the candidates given up are looked up and
// noted: not while candidates are scored afresh.
bool screening(const LikelihoodContext &context) { return freshScoringDepth == 0 && usable(context); }

// The kept tree's vectors lent to the candidate's slots (see lendKeptVectors), by slot and
// direction: a lent vector leaves its slot without going back to the pool. The down vectors kept
// by clade (CladeVectors) are borrowed the same way. Both kinds are held outside the trees, so a
// release from a slot only clears the slot.
class Loans {
 public:
  Loans(const LikelihoodContext &context, Tree *tree) : tree_(tree) {
    for (const LentKeptVector &l : lendKeptVectors(context, tree)) {
      if (lent_.empty()) lent_.assign(2 * static_cast<size_t>(tree->slotCount), nullptr);
      lent_[index(l.node, l.direction)] = l.vector;
    }
  }
  // Lends a vector kept by subtree to the node's empty slot in that direction.
  void borrow(TreeNode *node, int direction, ConditionalLikelihoodVector *vector) {
    if (lent_.empty()) lent_.assign(2 * static_cast<size_t>(tree_->slotCount), nullptr);
    setClvSlot(node, direction, vector);
    lent_[index(node, direction)] = vector;
  }
  // Releases the node's vector in that direction, or clears the slot when it holds a lent one.
  void release(TreeNode *node, int direction, PatternData *patternData) {
    if (isLent(node, direction))
      setClvSlot(node, direction, nullptr);
    else
      releaseClv(node, direction, patternData);
  }
  // Clears every slot that still holds a lent vector; with keepDown, the lent down vectors still
  // in place stay there: a release only clears their slot, and the passes and scorings that follow
  // write into no vector they find, so they stay intact for their keepers.
  void takeBack(bool keepDown) {
    if (lent_.empty()) return;
    for (uint32_t k = 0; k < tree_->slotCount; k++) {
      TreeNode *node = &tree_->nodes[k];
      for (int direction : {kClvDown, kClvUp})
        if (isLent(node, direction) && !(keepDown && direction == kClvDown)) setClvSlot(node, direction, nullptr);
    }
    lent_.clear();
  }

 private:
  size_t index(const TreeNode *node, int direction) const {
    return 2 * static_cast<size_t>(slotOf(tree_, node)) + (direction == kClvDown ? 0 : 1);
  }
  bool isLent(const TreeNode *node, int direction) const {
    const ConditionalLikelihoodVector *v = getClvSlot(node, direction);
    return v && !lent_.empty() && lent_[index(node, direction)] == v;
  }
  Tree *tree_;
  std::vector<ConditionalLikelihoodVector *> lent_;
};

// Releases the vectors that a change of x's length makes stale: the down vectors above x and
// the up vectors of every node that is not x or above it. What stays is what the next branch
// near x needs, so that only the vectors between the two are computed again.
// onPath is scratch room, a mark a slot.
void releaseVectorsThroughBranch(Tree *tree, const std::vector<TreeNode *> &nodes, TreeNode *x,
                                 PatternData *patternData, Loans &loans, std::vector<char> &onPath) {
  onPath.assign(tree->slotCount, 0);
  for (TreeNode *a = x; a; a = a->parent) onPath[slotOf(tree, a)] = 1;
  for (TreeNode *y : nodes) {
    if (!onPath[slotOf(tree, y)])
      loans.release(y, kClvUp, patternData);
    else if (y != x && y->firstChild)
      loans.release(y, kClvDown, patternData);
  }
}

// Each branch node's subtree by its number (see CladeVectors; 0 for a node with other than two
// children, or above one): a tip's from its number, an internal node's from its children's.
std::vector<uint64_t> subtreeNumbers(Tree *tree, const TreeSplits &s) {
  std::vector<uint64_t> subtree(s.nodes.size(), 0);
  std::vector<int32_t> index(tree->slotCount, -1);
  for (size_t i = 0; i < s.nodes.size(); i++) index[slotOf(tree, s.nodes[i])] = static_cast<int32_t>(i);
  for (size_t i = s.nodes.size(); i-- > 0;) {
    TreeNode *x = s.nodes[i];
    if (!x->firstChild) {
      subtree[i] = static_cast<uint64_t>(x->number) + 1;
      continue;
    }
    uint64_t below[2] = {0, 0};
    int children = 0;
    for (TreeNode *c = x->firstChild; c && children <= 2; c = c->nextSibling, children++) {
      const int32_t k = index[slotOf(tree, c)];
      if (children < 2) below[children] = k >= 0 ? subtree[static_cast<size_t>(k)] : 0;
    }
    if (children == 2 && below[0] != 0 && below[1] != 0) subtree[i] = cladeVectors.numberOf(below[0], below[1]);
  }
  return subtree;
}

// A hash of the tree's splits, the same in any order.
uint64_t hashSplits(const TreeSplits &s) {
  uint64_t sum = 0;
  for (size_t i = 0; i < s.nodes.size(); i++) sum += hashWords(s.keyOf(i));
  return sum;
}

} // namespace

bool findGivenUpCandidate(const LikelihoodContext &context, Tree *tree, double bound, double *score) {
  if (!screening(context)) return false;
  source.lastLookedUp = hashSplits(splitsOf(tree));
  auto it = source.givenUp.find(source.lastLookedUp);
  if (it == source.givenUp.end() || !(it->second > bound)) return false;
  *score = it->second;
  return true;
}

void noteGivenUpCandidate(const LikelihoodContext &context, double score) {
  if (screening(context) && source.lastLookedUp != 0) source.givenUp[source.lastLookedUp] = score;
  source.lastLookedUp = 0;
}

namespace {

// The down vectors of the kept tree just remembered, which hold for its lengths, kept by subtree
// for its candidates (see CladeVectors): a candidate's branch of a kept split starts at the kept
// length as the start lengths clamp it, so a subtree's vector serves where no length below it is
// changed by that clamp.
void keepSourceDownVectors(const LikelihoodContext &context, Tree *tree, const TreeSplits &s) {
  PatternData *patternData = context.patternData;
  if (context.primarySet.modelParameterCount != 0 || !patternData || patternData->decomposition) return;
  // Vectors lent to the slots are left to their keepers first: those kept for the last kept tree
  // go back to the pool when the store follows this one.
  for (uint32_t k = 0; k < tree->slotCount; k++)
    for (int direction : {kClvDown, kClvUp}) {
      ConditionalLikelihoodVector *v = getClvSlot(&tree->nodes[k], direction);
      if (v && v->heldOutside) setClvSlot(&tree->nodes[k], direction, nullptr);
    }
  if (!cladeVectors.follow(patternData)) return;
  const std::vector<uint64_t> subtree = subtreeNumbers(tree, s);
  const double minimum = getMinimumBranchLength(context);
  std::vector<int32_t> index(tree->slotCount, -1);
  for (size_t i = 0; i < s.nodes.size(); i++) index[slotOf(tree, s.nodes[i])] = static_cast<int32_t>(i);
  // Whether every length below each node is one the start lengths leave as it is.
  std::vector<char> unclamped(s.nodes.size(), 1);
  for (size_t i = s.nodes.size(); i-- > 0;) {
    for (TreeNode *c = s.nodes[i]->firstChild; c; c = c->nextSibling) {
      const int32_t k = index[slotOf(tree, c)];
      double length = c->length;
      clampBranchLength(&length, isTerminalBranch(c), minimum);
      if (k < 0 || !unclamped[static_cast<size_t>(k)] || std::memcmp(&length, &c->length, sizeof length) != 0)
        unclamped[i] = 0;
    }
    if (subtree[i] < CladeVectors::kFirstInternal || !unclamped[i]) continue;
    if (ConditionalLikelihoodVector *d = getDownVector(s.nodes[i])) cladeVectors.keep(subtree[i], d);
  }
}

} // namespace

void rememberCandidateSource(const LikelihoodContext &context, Tree *tree, double score, bool downVectorsHold) {
  if (freshScoringDepth > 0) return;
  TreeSplits s = splitsOf(tree);
  // The kept tree again, with its lengths and score to the bit: what was noted against it holds.
  if (source.patternData == context.patternData && s.tips == source.tips && s.nodes.size() == source.lengths.size() &&
      std::memcmp(&source.score, &score, sizeof score) == 0) {
    bool same = true;
    for (size_t i = 0; i < s.nodes.size() && same; i++) {
      auto it = source.lengths.find(s.keyOf(i));
      same = it != source.lengths.end() && std::memcmp(&it->second, &s.nodes[i]->length, sizeof(double)) == 0;
    }
    if (same) return;
  }
  if (source.patternData != context.patternData) source.fullScores.clear();
  source.patternData = context.patternData;
  source.generation = ++lastGeneration;
  source.tips = s.tips;
  source.lengths.clear();
  source.givenUp.clear();
  source.lastLookedUp = 0;
  source.longest = 0.0;
  source.score = score;
  for (size_t i = 0; i < s.nodes.size(); i++) {
    const TaxonWords key = s.keyOf(i);
    source.lengths[SplitKey(key.begin(), key.end())] = s.nodes[i]->length;
    source.longest = std::max(source.longest, s.nodes[i]->length);
  }
  if (downVectorsHold) keepSourceDownVectors(context, tree, s);
}

void forgetCandidateSource() {
  source = CandidateSource{};
  unboundRuns = UnboundRuns{};
  cladeVectors.clear();
  forgetSubtreeInsertionSource();
}

void forgetKeptDownVectors() { cladeVectors.clear(); }

CarriedStart takeCarriedStart() { return std::exchange(lastCarried, CarriedStart{}); }

FreshCandidateScoring::FreshCandidateScoring() { freshScoringDepth++; }
FreshCandidateScoring::~FreshCandidateScoring() { freshScoringDepth--; }

CandidateSourceHold::CandidateSourceHold() : held_(std::make_shared<CandidateSource>(source)) {}
CandidateSourceHold::~CandidateSourceHold() { source = std::move(*static_cast<CandidateSource *>(held_.get())); }

bool isCandidateSource(const LikelihoodContext &context, Tree *tree) {
  if (!usable(context)) return false;
  TreeSplits s = splitsOf(tree);
  return s.tips == source.tips && s.nodes.size() == source.lengths.size() && keptSplitsOf(s) == s.nodes.size();
}

bool applyCandidateSourceLengths(const LikelihoodContext &context, Tree *tree) {
  if (!usable(context)) return false;
  TreeSplits s = splitsOf(tree);
  if (s.tips != source.tips || s.nodes.size() != source.lengths.size()) return false;
  std::vector<double> lengths;
  for (size_t i = 0; i < s.nodes.size(); i++) {
    auto it = source.lengths.find(s.keyOf(i));
    if (it == source.lengths.end()) return false;
    lengths.push_back(it->second);
  }
  for (size_t i = 0; i < s.nodes.size(); i++) s.nodes[i]->length = lengths[i];
  return true;
}

bool takeCandidateSourceScore(const LikelihoodContext &context, Tree *tree, double *score) {
  if (!screening(context) || !(source.score < 1e37)) return false;
  if (!applyCandidateSourceLengths(context, tree)) return false;
  *score = source.score;
  return true;
}

namespace {

// The runs kept for this bound: with no bound those made under CanonicalScoring, for the pattern
// data they were made with (null when none may serve).
std::unordered_multimap<uint64_t, CandidateSource::FullScore> *fullScoresFor(const LikelihoodContext &context,
                                                                             double bound) {
  if (bound < kNoLikelihoodScore) return usable(context) ? &source.fullScores : nullptr;
  if (unboundRuns.patternData != context.patternData) {
    unboundRuns.runs.clear();
    unboundRuns.startLengths.clear();
    unboundRuns.patternData = context.patternData;
  }
  return &unboundRuns.runs;
}

// The tree as the parsimony reconstruction walks it: whether it is rooted, then every node from
// the root holder in preorder, each node's children in the tree's own order, a tip by its number
// and an internal node by its count of children (as -1 - count).
std::vector<int32_t> walkOf(const Tree *tree) {
  std::vector<int32_t> walk{(tree->flags & kTreeRooted) ? 1 : 0};
  std::vector<const TreeNode *> stack{tree->root};
  while (!stack.empty()) {
    const TreeNode *x = stack.back();
    stack.pop_back();
    int32_t children = 0;
    for (const TreeNode *c = x->firstChild; c; c = c->nextSibling) children++;
    walk.push_back(children == 0 || x == tree->root ? x->number : -1 - children);
    if (x == tree->root) walk.push_back(-1 - children);
    const size_t top = stack.size();
    for (const TreeNode *c = x->firstChild; c; c = c->nextSibling) stack.push_back(c);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(top), stack.end());
  }
  return walk;
}

// The kept full score of a tree of these splits, bound and start lengths, or null.
const CandidateSource::FullScore *findFullScore(const std::unordered_multimap<uint64_t, CandidateSource::FullScore> &runs,
                                                const TreeSplits &s, uint64_t hash, double bound,
                                                const std::vector<double> &startLengths) {
  auto [first, last] = runs.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    const CandidateSource::FullScore &f = it->second;
    // Compared bit for bit: a bound or start length that differs in its last bit is another run.
    if (std::memcmp(&f.bound, &bound, sizeof bound) == 0 && f.keys == s.keys &&
        f.startLengths.size() == startLengths.size() &&
        std::memcmp(f.startLengths.data(), startLengths.data(), startLengths.size() * sizeof(double)) == 0)
      return &f;
  }
  return nullptr;
}

} // namespace

std::vector<double> lengthsInOptimisationOrder(Tree *tree) {
  std::vector<double> lengths;
  for (TreeNode *x = getFirstOptimizationNode(tree); x; x = getNextOptimizationNode(x)) lengths.push_back(x->length);
  return lengths;
}

void setLengthsInOptimisationOrder(Tree *tree, const std::vector<double> &lengths) {
  size_t i = 0;
  for (TreeNode *x = getFirstOptimizationNode(tree); x && i < lengths.size(); x = getNextOptimizationNode(x))
    x->length = lengths[i++];
}

bool findRepeatedFullScore(const LikelihoodContext &context, Tree *tree, double bound,
                           const std::vector<double> &startLengths, RepeatedFullScore *found) {
  const auto *runs = fullScoresFor(context, bound);
  if (!runs || runs->empty()) return false;
  const TreeSplits s = splitsOf(tree);
  const CandidateSource::FullScore *f = findFullScore(*runs, s, hashSplits(s), bound, startLengths);
  if (!f) return false;
  *found = f->result;
  return true;
}

void noteRepeatedFullScore(const LikelihoodContext &context, Tree *tree, double bound,
                           const std::vector<double> &startLengths, RepeatedFullScore result) {
  auto *runs = fullScoresFor(context, bound);
  if (!runs) return;
  TreeSplits s = splitsOf(tree);
  if (startLengths.size() != s.nodes.size()) return;
  const uint64_t hash = hashSplits(s);
  if (findFullScore(*runs, s, hash, bound, startLengths)) return;
  if (runs->size() >= kFullScoresKept) runs->clear();
  if (runs == &source.fullScores) {
    // A tree is met again under the bound it was scored against: a better tree found since makes
    // the scores kept under the old one of no further use.
    if (std::memcmp(&source.fullScoresBound, &bound, sizeof bound) != 0) runs->clear();
    source.fullScoresBound = bound;
  }
  CandidateSource::FullScore f;
  f.keys = std::move(s.keys);
  f.bound = bound;
  f.startLengths = startLengths;
  result.lengths.clear();
  for (TreeNode *x : s.nodes) result.lengths.push_back(x->length);
  f.result = std::move(result);
  runs->emplace(hash, std::move(f));
}

namespace {

// The runs and start lengths kept for the pattern weights as they are now: cleared when they
// differ (a replicate's weights are not the data's, and a run's score is its weights'). Under
// the stamp they were compared under the weights are the same unread; weights found the same
// under another stamp take that one.
void followPatternWeights(const LikelihoodContext &context) {
  fullScoresFor(context, kNoLikelihoodScore);
  const PatternData *patternData = context.patternData;
  const size_t count = patternData->patternWeights ? patternData->patternCount : 0;
  auto same = [&] {
    return unboundRuns.weights.size() == count &&
           (count == 0 || std::memcmp(unboundRuns.weights.data(), patternData->patternWeights, count * sizeof(double)) == 0);
  };
  if (unboundRuns.weightsStamp != 0 && unboundRuns.weightsStamp == patternData->weightsStamp) {
    if (checkingKeptResults()) countKeptResultCheck(same());
    return;
  }
  unboundRuns.weightsStamp = patternData->weightsStamp;
  if (same()) return;
  unboundRuns.runs.clear();
  unboundRuns.startLengths.clear();
  unboundRuns.weights.assign(patternData->patternWeights, patternData->patternWeights + count);
}

} // namespace

bool takeRepeatedStartLengths(const LikelihoodContext &context, Tree *tree) {
  followPatternWeights(context);
  auto it = unboundRuns.startLengths.find(walkOf(tree));
  if (it == unboundRuns.startLengths.end()) return false;
  setLengthsInOptimisationOrder(tree, it->second);
  return true;
}

void noteRepeatedStartLengths(const LikelihoodContext &context, Tree *tree) {
  followPatternWeights(context);
  if (unboundRuns.startLengths.size() >= kFullScoresKept) unboundRuns.startLengths.clear();
  unboundRuns.startLengths[walkOf(tree)] = lengthsInOptimisationOrder(tree);
}

bool startsFromCandidateSource(const LikelihoodContext &context, Tree *tree, const PatternData *patternData) {
  if (!screening(context) || patternData->decomposition) return false;
  TreeSplits s = splitsOf(tree);
  if (s.tips != source.tips) return false;
  return keptSplitsOf(s) != s.nodes.size();
}

LocalBranchScreening optimiseBranchesAboutChange(const LikelihoodContext &context, Tree *tree,
                                                 PatternData *patternData, double giveUpAbove,
                                                 bool keepVectors) {
  LocalBranchScreening result;
  if (!screening(context) || patternData->decomposition) return result;
  TreeSplits s = splitsOf(tree);
  if (s.tips != source.tips) return result;
  std::vector<bool> changed(s.nodes.size(), false);
  const double minimum = getMinimumBranchLength(context);
  const double start = kNewBranchLength;
  for (size_t i = 0; i < s.nodes.size(); i++) {
    auto it = source.lengths.find(s.keyOf(i));
    TreeNode *x = s.nodes[i];
    if (it != source.lengths.end()) {
      x->length = it->second;
    } else {
      x->length = start;
      changed[i] = true;
      result.changedBranches++;
    }
    clampBranchLength(&x->length, isTerminalBranch(x), minimum);
  }
  if (result.changedBranches == 0) return result;
  lastCarried = CarriedStart{true, source.longest};

  // The new branches and those that meet them at either end, in optimisation order.
  std::vector<bool> chosen(changed);
  for (size_t i = 0; i < s.nodes.size(); i++) {
    if (!changed[i]) continue;
    TreeNode *x = s.nodes[i];
    for (size_t j = 0; j < s.nodes.size(); j++) {
      TreeNode *y = s.nodes[j];
      if (y->parent == x || y == x->parent || (y->parent == x->parent && y != x)) chosen[j] = true;
    }
  }
  std::vector<TreeNode *> local;
  for (size_t i = 0; i < s.nodes.size(); i++)
    if (chosen[i]) local.push_back(s.nodes[i]);
  result.optimisedBranches = static_cast<int>(local.size());

  // The vectors of the sides the rearrangement left as they were are the kept tree's.
  releaseAllTreeClvs(tree, patternData);
  Loans loans(context, tree);
  // Each node's subtree by its number (see CladeVectors): its down vector borrowed where one
  // was kept for that subtree, kept after the first traversal where none was.
  // The same for the up vectors, by the tree outside each node's branch.
  std::vector<uint64_t> subtree, outside;
  if (context.primarySet.modelParameterCount == 0 && cladeVectors.follow(patternData)) {
    subtree = subtreeNumbers(tree, s);
    outside.assign(s.nodes.size(), 0);
    std::vector<int32_t> index(tree->slotCount, -1);
    for (size_t i = 0; i < s.nodes.size(); i++) index[slotOf(tree, s.nodes[i])] = static_cast<int32_t>(i);
    // Parents come before their children in optimisation order.
    for (size_t i = 0; i < s.nodes.size(); i++) {
      TreeNode *x = s.nodes[i], *parent = x->parent;
      if (!parent || parent == tree->root) continue;
      TreeNode *first = parent->firstChild;
      if (!first || !first->nextSibling || first->nextSibling->nextSibling) continue;
      const int32_t sibling = index[slotOf(tree, first == x ? first->nextSibling : first)];
      const uint64_t above = parent->parent == tree->root ? static_cast<uint64_t>(tree->root->number) + 1
                             : index[slotOf(tree, parent)] >= 0 ? outside[static_cast<size_t>(index[slotOf(tree, parent)])]
                                                                : 0;
      if (sibling < 0 || above == 0 || subtree[static_cast<size_t>(sibling)] == 0) continue;
      outside[i] = cladeVectors.upNumberOf(above, subtree[static_cast<size_t>(sibling)]);
    }
    for (size_t i = 0; i < s.nodes.size(); i++)
      for (int direction : {kClvDown, kClvUp}) {
        const uint64_t number = direction == kClvDown ? subtree[i] : outside[i];
        if (number < CladeVectors::kFirstInternal || getClvSlot(s.nodes[i], direction)) continue;
        ConditionalLikelihoodVector **kept = cladeVectors.bySubtree.find(number, 0);
        if (!kept) continue;
        loans.borrow(s.nodes[i], direction, *kept);
        result.borrowedVectors++;
      }
  }
  double previous = kNoLikelihoodScore, v = kNoLikelihoodScore;
  std::vector<char> onPath;
  for (int round = 0; round < kLocalRounds; round++) {
    for (size_t k = 0; k < local.size(); k++) {
      TreeNode *x = local[k];
      updateClvsTowardNode(x, patternData);
      if (round == 0 && k == 0)
        for (size_t i = 0; i < subtree.size(); i++) {
          if (subtree[i] >= CladeVectors::kFirstInternal)
            if (ConditionalLikelihoodVector *d = getDownVector(s.nodes[i])) cladeVectors.keep(subtree[i], d);
          if (outside[i] >= CladeVectors::kFirstInternal)
            if (ConditionalLikelihoodVector *u = getUpVector(s.nodes[i])) cladeVectors.keep(outside[i], u);
        }
      double g = 0.0;
      const bool last = k + 1 == local.size();
      BranchOptimisation step = optimizeBranchLengthCalls(
          context, x, patternData, last, &g, round == 0 ? kFirstRoundGradientTolerance : kLocalGradientTolerance,
          kLocalCalls);
      if (minimizerInterrupted()) {
        loans.takeBack(false);
        releaseAllTreeClvs(tree, patternData);
        result.applied = true;
        result.score = 0.0;
        return result;
      }
      if (last) v = step.lnL;
      releaseVectorsThroughBranch(tree, s.nodes, x, patternData, loans, onPath);
    }
    // After the first round the later rounds gain a fraction of the distance to the limit
    // (at most a quarter of it below 100 units, three quarters far beyond): a candidate that far
    // off is given up at once.
    if (round == 0 && v > giveUpAbove + std::max(kFirstRoundExcess, kFirstRoundRelativeExcess * giveUpAbove)) break;
    const double gain = previous - v;
    if (!(gain > kLocalRoundGain)) break;
    // Beyond the limit even if every round left gained as much: given up.
    if (round > 0 && v - (kLocalRounds - 1 - round) * gain > giveUpAbove) break;
    previous = v;
  }
  // Every branch was followed by the release of the vectors its length made stale: the rest
  // hold for the lengths as they are. The down vectors are kept for the whole-tree passes; the up
  // vectors are not, since a pass takes any vector it finds as valid and changes the branches
  // above a node before it reaches that node's up vector. For a candidate that goes on to the
  // passes the lent and borrowed down vectors stay in place (the passes' releases leave them to
  // their keepers); for one given up the caller releases the rest.
  loans.takeBack(keepVectors && !(v > giveUpAbove));
  if (keepVectors)
    releaseAllTreeUpClvs(tree, patternData);
  else
    releaseAllTreeClvs(tree, patternData);
  result.applied = true;
  result.score = v;
  return result;
}

double localScreeningMargin(double bound) { return std::max(kLocalMargin, kLocalRelativeMargin * bound); }
