// The bandb and allTrees commands under parsimony: trees built by adding taxa one at a time
// to a three-taxon tree, each taxon tried on every branch, depth first. Branch-and-bound
// abandons a partial tree as soon as its length plus a lower bound for the taxa still to be
// placed exceeds the best complete tree known (the two-state characters counted as weighted
// patterns with their incompatibility bound); the exhaustive search visits every tree and
// tallies the distribution of their scores. The same search serves the replicated analyses.
// Branch-and-bound updates the state sets along each insertion's path and makes a level's
// branch sets only for the branches it tries.
// Below an included ancestor the ancestor joins the taxa (each unrooted tree of them all is a
// rooted tree of the taxa); irreversible, Dollo and stepmatrix characters are searched on the
// heuristic search's engine instead, the trees scored from its full passes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ctime>
#include <string>
#include <set>
#include <vector>

#include "core/chunked_vector.h"
#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/services.h"
#include "distance/distance_options.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "parsimony/parsimony_options.h"
#include "lang/interp_options.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "parsimony/bandb_class.h"
#include "parsimony/informative_reduction.h"
#include "parsimony/kernels/sankoff_kernels.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_scores.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/search_class_records.h"
#include "parsimony/tree_length.h"
#include "search/parsimony_search_setup.h"
#include "search/constraint_records.h"
#include "search/constraints.h"
#include "search/criterion.h"
#include "search/distance_search.h"
#include "search/dollo_edge_records.h"
#include "search/likelihood_search.h"
#include "lang/option_registry.h"
#include "search/bandb_general.h"
#include "search/branch_and_bound.h"
#include "search/frequency_distribution.h"
#include "search/parsimony_swapper.h"
#include "search/search_tree_collapse.h"
#include "search/search_commands.h"
#include "search/search_monitoring.h"
#include "search/search_options.h"
#include "search/search_status.h"
#include "search/services.h"
#include "search/swap_constraint_records.h"
#include "search/unplaced_character_bound.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"
#include "trees/trees_in_memory.h"

namespace {


enum : int { kSeqFurthest = 0, kSeqAsIs = 1, kSeqSimple = 2, kSeqMaxMini = 3, kSeqKMaxMini = 4 };
const char *const kBandbSeqNames[] = {"furthest", "asIs", "simple", "maxMini", "kMaxMini"};

// A taxon's place on the branch above a node, and what the tree would then be.
struct Branch {
  int32_t node;
  uint32_t taxon;
  double length;  // the tree's length with the taxon there (without the offset)
  double score;   // the length with the offset and the lower bound of the taxa still to come
};

struct Run {
  DataSet *dataSet = nullptr;
  bool exhaustive = false;
  bool impossibleTree = false;  // a tree (or partial tree) had no valid score (never kept)
  bool possibleTree = false;    // a complete tree had a valid score
  bool boundUnknown = false;  // no heuristic bound: converse constraint, or its tree broke the constraint
  int collapseRule = 0;  // zero-length branches collapsed before storing: 0 none, else the rule
  const FitchKernels *kernels = nullptr;
  const FitchLayout *layout = nullptr;  // the characters the chain counts (the patterns first)
  ScorerChain chain;                    // the classes of layout
  // The classes of layout but the patterns (whose bound for the taxa still to come is the
  // insertion bound of their class): from unplacedOffset of a node vector, in unplacedLayout.
  FitchLayout unplacedLayout;
  ScorerChain unplacedChain;
  size_t unplacedOffset = 0;
  ScorerChain fullChain;                // the classes of every informative character (full)
  const uint8_t *tips = nullptr;
  size_t nodeBytes = 0;
  const ReducedParsimonyData *full = nullptr;  // every informative character (stepwise addition)
  const ParsimonyData *prepared = nullptr;      // every character (with an included ancestor's row)
  double lengthOffset = 0;
  // Threshold parsimony or implied weights: trees are ranked by the criterion's score, which
  // the engine in per-character mode gives (the Fitch sets and patterns below stay unused).
  bool weighted = false;
  SwapEngine *scorer = nullptr;
  // Collapsing by maximum length zero: the engine whose full pass over a complete tree gives
  // its branches without length, far faster than a reconstruction of the tree's states.
  SwapEngine *zeroEngine = nullptr;
  UnplacedCharacterSteps laterSteps;  // the least steps of the taxa after the one tried
  const BandbClass *cls = nullptr;      // the two-state patterns, when they are counted apart
  uint32_t words = 0;                   // of a pattern set
  uint32_t n = 0;
  double offset = 0;
  double tolerance = 0;
  int addSeq = kSeqFurthest;
  SwapSettings constraint;  // groups set when a constraint is enforced
  bool hasConstraint = false;
  // The constraint's groups as the run's trees test them (see bindRunConstraint), and the
  // tip count the tests are given.
  std::vector<std::vector<uint64_t>> groups;
  std::vector<std::vector<uint64_t>> cladeGroups;  // the groups as clades seen from the holder
  std::vector<uint64_t> backboneTaxa;
  uint32_t constraintTips = 0;
  // A positive constraint: its records on the partial tree of each level, and per level
  // whether the taxon may join each branch (the records' join test). Off when the records
  // cannot be made (memory): each partial tree is then tested whole.
  SwapConstraintState constraintRecords;
  std::vector<std::vector<uint8_t>> keeps;

  SwapTopology topo;
  std::vector<uint8_t> placed;
  uint32_t placedCount = 0;
  // The full pass of the current tree (shared by all levels: each level keeps its own results).
  // The preliminary sets of every node (the tips' own first), the upper and branch sets.
  FitchBuffer internal, upper, edge, unionSet, placedUnion;
  std::vector<int32_t> preorder, stack;
  // The patterns that changed at least once and twice on the tree once a join being tried is
  // made (the connection's step-set destination, laid out as a node vector's sets), and
  // scratch.
  std::vector<uint64_t> stepSets, scratch;
  // The level (stamp) for which each node's upper and branch sets were made.
  uint64_t stamp = 0;
  int32_t lastAdded = -1;  // the taxon that joined last
  std::vector<uint64_t> aboveStamp, branchStamp;
  // Per node: taxa (0 to 63) that cannot join the branch above it in this tree or any tree
  // that extends it; saved per level before a descent and restored after it. Taxa from 64
  // on are never marked.
  std::vector<uint64_t> masks;
  std::vector<std::vector<uint64_t>> savedMasks;
  std::vector<std::vector<Branch>> records;  // per level
  // Per level: the unplaced taxa, in the order to try them, with the key they were sorted by.
  std::vector<std::vector<std::pair<double, uint32_t>>> priority;

  double upperBound = 1e37, best = 1e37, worst = -1e37, keep = 0;
  bool mulTrees = true, integral = true, boundLowered = false;
  uint64_t evaluated = 0;
  bool overflow = false;
  bool fdOnly = false;  // only tally the scores within the keep score
  // Fixed addition orders (asIs, simple): the taxa in the order they join.
  std::vector<uint32_t> order;
  // Replicate runs: the best trees go here instead of the tree buffer.
  std::vector<SwapTopology> *collected = nullptr;
  uint32_t collectLimit = 0;
  // The replicate's storedFormKey (with its context), and the forms of the trees collected.
  std::vector<uint64_t> (*formKey)(void *context, const SwapTopology &tree) = nullptr;
  void *formContext = nullptr;
  std::set<std::vector<uint64_t>> collectedForms;
  // Status lines (commands only): the timer, the start, whether the header is out.
  IntervalTimer *timer = nullptr;
  int64_t startWall = 0;
  bool headerPrinted = false;
  const BranchAndBoundReplicateStatus *replicateStatus = nullptr;  // a replicate's: its analysis prints
  FrequencyDistribution *dist = nullptr;
  OutputFileWriter *scoreFile = nullptr;  // exhaustive searches: every tree's score
  // Branch-and-bound commands with writeCurTree: the best tree stored so far goes to the
  // monitoring files, with the score written there last.
  bool monitoring = false;
  double monitoredScore = 1e37;
  // Searches below an included ancestor: its tip (one past the taxa), whose trees are stored
  // rooted there; -1 otherwise.
  int32_t ancestorTip = -1;
};

const uint8_t *tipSet(const Run &r, uint32_t t) { return r.tips + size_t(t) * r.nodeBytes; }

uint64_t taxonBit(uint32_t t) { return t < 64 ? uint64_t(1) << t : 0; }

// The run's copy of an enforced constraint over the taxa (groups of the taxa 0..taxa-1), for
// trees of tips tips (the taxa, an ancestor and the engine's own root tip among them): the
// sets widened to the tips, so that an ancestor tip past the taxa is never read outside them.
// A rooted tree keeps a group as a clade, which is the test from a holder outside the taxa.
// An unrooted tree held by the engine's root tip next to taxon side keeps a group as a split:
// a group holding side is tested by its complement among the taxa (a convexity partition or a
// backbone is tested either way round already).
void bindRunConstraint(Run &r, const SwapSettings &from, uint32_t taxa, uint32_t tips, int32_t side) {
  const uint32_t words = (tips + 64) / 64;
  const size_t given = (taxa + 63) / 64;
  auto widen = [&](const std::vector<uint64_t> &set) {
    std::vector<uint64_t> out(words, 0);
    std::copy_n(set.begin(), std::min(given, set.size()), out.begin());
    return out;
  };
  r.constraint = from;
  r.groups.clear();
  r.cladeGroups.clear();
  for (const auto &group : *from.groups) {
    r.cladeGroups.push_back(widen(group));
    r.groups.push_back(r.cladeGroups.back());
    std::vector<uint64_t> &g = r.groups.back();
    if (side >= 0 && !from.convexity && !from.backboneTaxa && (g[side / 64] >> (side % 64) & 1)) {
      for (uint32_t t = 0; t < taxa; t++) g[t / 64] ^= uint64_t(1) << (t % 64);
    }
  }
  r.constraint.groups = &r.groups;
  if (from.backboneTaxa) {
    r.backboneTaxa = widen(*from.backboneTaxa);
    r.constraint.backboneTaxa = &r.backboneTaxa;
  }
  r.constraintTips = tips;
  r.hasConstraint = true;
}

// The union of two state sets: the binary planes hold "certainly 1" and "possibly 1", the
// multistate fields one bit per state.
// Only the classes of the bound for the taxa still to come are united.
void uniteSets(const Run &r, uint8_t *dest, const uint8_t *other) {
  uniteFitchSets(r.unplacedLayout, dest + r.unplacedOffset, other + r.unplacedOffset);
}

void collectPreorder(Run &r) {
  const size_t nodes = 2 * size_t(r.n);
  r.preorder.resize(nodes);
  r.stack.resize(nodes);
  int32_t *out = r.preorder.data(), *stack = r.stack.data();
  const int32_t *kids = r.topo.kids.data();
  size_t count = 0, depth = 0;
  stack[depth++] = r.topo.top;
  while (depth > 0) {
    const int32_t v = stack[--depth];
    out[count++] = v;
    if (kids[2 * v] >= 0) {
      stack[depth++] = kids[2 * v + 1];
      stack[depth++] = kids[2 * v];
    }
  }
  r.preorder.resize(count);
}

// The full pass: preliminary sets up the tree, the sets of the rest of the tree down it, and
// each branch's set (with patterns, each view also holds which patterns changed once and
// twice). Returns the length without the offset.
double scoreFitchSets(Run &r) {
  const size_t nb = r.nodeBytes;
  uint8_t *prelim = r.internal.bytes.get(), *above = r.upper.bytes.get(), *edge = r.edge.bytes.get();
  auto at = [nb](uint8_t *sets, int32_t v) { return sets + size_t(v) * nb; };
  FitchLength length;
  for (size_t i = r.preorder.size(); i-- > 0;) {
    const int32_t v = r.preorder[i];
    const int32_t a = r.topo.kids[2 * v], b = r.topo.kids[2 * v + 1];
    if (a >= 0) downpassAllClasses(r.chain, *r.layout, at(prelim, a), at(prelim, b), at(prelim, v), &length);
  }
  const uint8_t *holder = tipSet(r, static_cast<uint32_t>(r.topo.holder));
  addConnectionLength(r.chain, *r.layout, holder, at(prelim, r.topo.top), length, FitchBound{});
  std::memcpy(at(above, r.topo.top), holder, nb);
  for (int32_t v : r.preorder) {
    const int32_t a = r.topo.kids[2 * v], b = r.topo.kids[2 * v + 1];
    if (a >= 0) {
      downpassAllClasses(r.chain, *r.layout, at(above, v), at(prelim, b), at(above, a), nullptr);
      downpassAllClasses(r.chain, *r.layout, at(above, v), at(prelim, a), at(above, b), nullptr);
    }
    downpassAllClasses(r.chain, *r.layout, at(prelim, v), at(above, v), at(edge, v), nullptr);
  }
  return fitchLengthValue(*r.layout, length);
}

// The full pass over the current tree, then the set of every branch (both sides joined).
// Returns the length without the offset.
double scoreCurrentTree(Run &r) {
  collectPreorder(r);
  return r.nodeBytes ? scoreFitchSets(r) : 0;
}

// Steps of joining taxon t to the branch above node v; as soon as the bound is exceeded any
// value above it. The patterns that change go to stepSets when given.
double insertionSteps(const Run &r, uint32_t t, int32_t v, const FitchBound &bound, uint64_t *stepSets = nullptr) {
  if (r.nodeBytes == 0) return 0;
  FitchLength steps;
  addConnectionLength(r.chain, *r.layout, tipSet(r, t), r.edge.bytes.get() + size_t(v) * r.nodeBytes, steps, bound,
                      nullptr, stepSets);
  return fitchLengthValue(*r.layout, steps);
}

void insertTip(Run &r, uint32_t t, int32_t v) {
  SwapTopology &g = r.topo;
  const int32_t w = static_cast<int32_t>(r.n + r.placedCount - 2);
  joinTipAbove(g, static_cast<int32_t>(t), v, w);
  r.masks[w] = r.masks[t] = r.masks[v];
  r.placed[t] = 1;
  r.placedCount++;
}

void removeTip(Run &r, uint32_t t) {
  detachTip(r.topo, static_cast<int32_t>(t));
  r.placed[t] = 0;
  r.placedCount--;
}

// Branch-and-bound keeps the preliminary sets current as taxa join and leave: only the path
// from the changed node to the top is recomputed. The sets of the rest of the tree and of
// each branch are made per level on demand, since most levels look at a few branches only.

// The preliminary sets of internal node x from its children.
void downpassNode(Run &r, int32_t x) {
  const int32_t a = r.topo.kids[2 * x], b = r.topo.kids[2 * x + 1];
  const size_t nb = r.nodeBytes;
  if (nb == 0) return;
  uint8_t *prelim = r.internal.bytes.get();
  downpassAllClasses(r.chain, *r.layout, prelim + size_t(a) * nb, prelim + size_t(b) * nb, prelim + size_t(x) * nb,
                     nullptr);
}

// The preliminary sets from node x up to the top.
void downpassPath(Run &r, int32_t x) {
  for (; x >= 0; x = x == r.topo.top ? -1 : r.topo.parent[x]) downpassNode(r, x);
}

// The sets of the rest of the tree on the branch above v, made once per level.
void ensureAbove(Run &r, int32_t v) {
  if (r.aboveStamp[v] == r.stamp) return;
  const size_t nb = r.nodeBytes;
  if (v == r.topo.top) {
    if (nb) std::memcpy(r.upper.bytes.get() + size_t(v) * nb, tipSet(r, static_cast<uint32_t>(r.topo.holder)), nb);
  } else {
    const int32_t p = r.topo.parent[v];
    const int32_t sibling = r.topo.kids[2 * p] == v ? r.topo.kids[2 * p + 1] : r.topo.kids[2 * p];
    ensureAbove(r, p);
    if (nb)
      downpassAllClasses(r.chain, *r.layout, r.upper.bytes.get() + size_t(p) * nb,
                         r.internal.bytes.get() + size_t(sibling) * nb, r.upper.bytes.get() + size_t(v) * nb, nullptr);
  }
  r.aboveStamp[v] = r.stamp;
}

// The sets of the branch above v (both sides joined), made once per level.
void ensureBranchSets(Run &r, int32_t v) {
  if (r.branchStamp[v] == r.stamp) return;
  ensureAbove(r, v);
  const size_t nb = r.nodeBytes;
  if (nb)
    downpassAllClasses(r.chain, *r.layout, r.internal.bytes.get() + size_t(v) * nb,
                       r.upper.bytes.get() + size_t(v) * nb, r.edge.bytes.get() + size_t(v) * nb, nullptr);
  r.branchStamp[v] = r.stamp;
}

// The union of the placed taxa's state sets (Fitch kernels' characters), kept for the bound
// per number of placed taxa: a level's union is the one before it with the taxon just added.
const uint8_t *placedUnion(const Run &r) { return r.placedUnion.bytes.get() + size_t(r.placedCount) * r.nodeBytes; }

// Copies the part of a node vector that the unions hold.
void copyUnitedPart(const Run &r, uint8_t *dest, const uint8_t *from) {
  std::memcpy(dest + r.unplacedOffset, from + r.unplacedOffset, r.unplacedLayout.nodeBytes());
}

void unitePlacedTaxa(Run &r, int32_t added) {
  uint8_t *S = r.placedUnion.bytes.get() + size_t(r.placedCount) * r.nodeBytes;
  if (added >= 0) {
    copyUnitedPart(r, S, S - r.nodeBytes);
    uniteSets(r, S, tipSet(r, static_cast<uint32_t>(added)));
    return;
  }
  bool first = true;
  for (uint32_t t = 0; t < r.n; t++)
    if (r.placed[t]) {
      if (first)
        copyUnitedPart(r, S, tipSet(r, t));
      else
        uniteSets(r, S, tipSet(r, t));
      first = false;
    }
}

// The least length the unplaced taxa other than skip must still add to the characters of the
// Fitch kernels: a taxon whose state set shares no state with every taxon before it (placed
// taxa and skip first) adds at least one step per such character. Needs unitePlacedTaxa.
double unplacedLowerBound(Run &r, uint32_t skip) {
  if (r.unplacedLayout.nodeBytes() == 0) return 0;
  uint8_t *S = r.unionSet.bytes.get();
  copyUnitedPart(r, S, placedUnion(r));
  uniteSets(r, S, tipSet(r, skip));
  double bound = 0;
  uint32_t left = r.n - r.placedCount - 1;
  for (uint32_t t = 0; t < r.n && left > 0; t++) {
    if (r.placed[t] || t == skip) continue;
    FitchLength steps;
    addConnectionLength(r.unplacedChain, r.unplacedLayout, S + r.unplacedOffset, tipSet(r, t) + r.unplacedOffset, steps,
                        FitchBound{});
    bound += fitchLengthValue(r.unplacedLayout, steps);
    if (--left > 0) uniteSets(r, S, tipSet(r, t));
  }
  return bound;
}

// Whether a partial tree's bound (offset included) is within the upper bound; one of no valid
// length (an impossible change: every tree it grows into is impossible too) is noted.
bool withinUpperBound(Run &r, double bound) {
  if (compareScores(bound, r.upperBound) <= 0) return true;
  if (!isCurrentScoreValid(bound)) r.impossibleTree = true;
  return false;
}

// A complete tree of the given score (offset included): counted, tallied and kept by the
// keep rules. false when the buffer is full.
bool completeTree(Run &r, double score) {
  // A tree the converse constraint rules out is not one of the search's trees: it is neither
  // counted, tallied nor written.
  if (r.hasConstraint && r.constraint.converse && !satisfiesConstraint(r.topo, r.constraintTips, r.constraint))
    return true;
  if (r.exhaustive || r.fdOnly) {
    if (r.fdOnly && compareScores(score, r.upperBound) > 0) return true;
    r.evaluated++;
    if (r.dist) addScoreToDistribution(*r.dist, score);
    if (r.scoreFile) {
      OutputFileWriter *previous = setCurrentOutputWriter(r.scoreFile);
      writeOutputFileFormatted("%llu\t%s\n", static_cast<unsigned long long>(r.evaluated), formatBestScore(score).text);
      setCurrentOutputWriter(previous);
    }
    if (score > r.worst) r.worst = score;
  }
  if (!isCurrentScoreValid(score)) {
    r.impossibleTree = true;
    return true;
  }
  r.possibleTree = true;
  if (compareScores(score, r.upperBound) > 0) return true;
  const bool better = compareScores(score, r.best) < 0;
  if (better) r.best = score;
  if (r.fdOnly) return true;
  TreeBuffer *buffer = r.collected ? nullptr : getTreeBuffer(nullptr);
  const uint32_t stored = r.collected ? static_cast<uint32_t>(r.collected->size()) : getBufferTreeCount(buffer);
  if (r.keep != 0) {
    // every tree within the keep score
  } else if (better) {
    if (r.collected) {
      r.collected->clear();
      r.collectedForms.clear();
    } else
      setBufferTreeCount(buffer, 0);
    r.upperBound = score;
  } else if (!r.mulTrees && stored > 0) {
    return true;
  }
  if (!r.mulTrees && r.keep == 0 && r.integral) {
    r.upperBound = score - 1;
    r.boundLowered = true;
  }
  if (r.collected) {
    // Trees below an included ancestor go out rooted there, as the heuristic search's do.
    SwapTopology t = r.ancestorTip >= 0 && r.topo.ancestor != r.ancestorTip ? hangTopologyFrom(r.topo, r.ancestorTip) : r.topo;
    if (r.formKey && r.collected->size() >= r.collectLimit) {
      // The limit reached, the trees count by their forms (most searches never get here): a
      // tree of a form collected is that tree again.
      if (r.collectedForms.empty())
        for (const SwapTopology &c : *r.collected) r.collectedForms.insert(r.formKey(r.formContext, c));
      std::vector<uint64_t> form = r.formKey(r.formContext, t);
      if (r.collectedForms.count(form)) return true;
      if (r.collectedForms.size() < r.collectLimit) {
        r.collected->push_back(std::move(t));
        r.collectedForms.insert(std::move(form));
      } else {
        r.overflow = true;
      }
    } else if (r.collected->size() < r.collectLimit) {
      r.collected->push_back(std::move(t));
    } else {
      r.overflow = true;
    }
    return true;
  }
  Tree *tree = getWorkingTree();
  if (r.ancestorTip >= 0)
    rootedTopologyToTree(hangTopologyFrom(r.topo, r.ancestorTip), tree);
  else
    swapTopologyToTree(r.topo, tree, r.n);
  const ConstraintTerms terms = constraintTermsOfSettings(r.constraint);
  std::vector<std::vector<uint64_t>> zero;
  if (r.zeroEngine) {
    r.zeroEngine->tree = r.topo;
    scoreSwapTree(*r.zeroEngine);
    zero = zeroLengthSplits(*r.zeroEngine);
  }
  if (r.collapseRule && collapseSearchTreeBranches(tree, r.dataSet, r.collapseRule,
                                                   r.hasConstraint && !r.constraint.converse ? &terms : nullptr,
                                                   r.zeroEngine ? &zero : nullptr) != 0)
    return false;
  int32_t number = addTreeToBuffer(tree, buffer, true);
  if (number > 0) {
    setTreeScore(buffer, static_cast<uint32_t>(number) - 1, score);
    if (r.monitoring && compareScores(score, r.monitoredScore) < 0) {
      r.monitoredScore = score;
      // Reported; not tried again.
      if (writeMonitoringFiles(true, tree, r.ancestorTip >= 0, score) != 0) r.monitoring = false;
    }
  } else if (number != kTreeDuplicate) {
    r.overflow = true;
    // Branch-and-bound under a keep score stops here; the exhaustive search goes on to
    // evaluate (and tally) every tree, keeping those that fit.
    if (r.keep != 0 && !r.exhaustive) {
      printHooks.print("\nSearch terminated prematurely; no room to store new trees:\n");
      return false;
    }
  }
  return true;
}

// Weighted runs: the per-character engine scores the current tree, so that each insertion is
// scored from the tree's per-character lengths and the join's change mask (insertionLength).
// These scores bound the scores of every tree that extends the partial one: a character's
// length never falls as taxa join, and both scores rise with each character's length (the
// threshold score counts min(minimum + threshold, length); implied weights count the fit
// (K + 1) / (K + 1 + extra steps), the extra steps measured against the character's minimum
// over all the taxa and taken as 0 below it), so they can prune as lengths do.
void scoreTreeForInsertions(Run &r) {
  r.scorer->tree = r.topo;
  scoreSwapTree(*r.scorer);
}

// Taxon t tried on every branch of the current tree whose mask allows it: the branches whose
// completions can still be within the bound go to out (others get t's bit in their mask).
// The score adds the offset and the lower bound of the taxa after t. false when none is left.
bool evaluateTaxon(Run &r, uint32_t t, double treeLength, bool last, std::vector<Branch> &out) {
  if (r.weighted) {
    // The score of the tree with t joined, or below the last level its bound with the steps of
    // the taxa after t.
    const bool later = !last && raiseForUnplacedTaxa(*r.scorer, r.placed, r.n, static_cast<int32_t>(t), false,
                                                     r.laterSteps);
    bool any = false;
    for (int32_t v : r.preorder) {
      if (r.masks[v] & taxonBit(t)) continue;
      // Below the last level the tree's own score is not needed (only complete trees are kept).
      const double bound = later ? raisedInsertionScore(*r.scorer, t, v, r.laterSteps, r.upperBound)
                                 : insertionLength(*r.scorer, t, v);
      if (!withinUpperBound(r, bound)) {
        r.masks[v] |= taxonBit(t);
        continue;
      }
      out.push_back({v, t, bound, bound});
      any = true;
    }
    return any;
  }
  const double bound = r.upperBound;
  const double later = last ? 0 : unplacedLowerBound(r, t);
  const double base = treeLength + r.offset + later;
  const FitchBound fb = makeFitchBound(*r.layout, bound - base);
  const uint64_t bit = taxonBit(t);
  bool any = false;
  for (int32_t v : r.preorder) {
    if (r.masks[v] & bit) continue;
    ensureBranchSets(r, v);
    // The patterns come first in the chain: they are cheap, and their steps tighten the bound
    // of the others.
    const double steps = insertionSteps(r, t, v, fb, r.cls && !last ? r.stepSets.data() : nullptr);
    const double length = treeLength + steps;
    double score = length + r.offset + later;
    if (r.cls && !last && compareScores(score, bound) <= 0) {
      double extra = 0;
      bandbInsertionBound(*r.cls, r.stepSets.data(), bound - score + r.tolerance, extra, r.scratch.data());
      score += extra;
    }
    if (!withinUpperBound(r, score)) {
      r.masks[v] |= bit;
      continue;
    }
    out.push_back({v, t, length, score});
    any = true;
  }
  return any;
}

// One level: the next taxon tried on every branch of the current tree. progress: the share of
// the search done before this tree (945 in all). 0 done, 2 interrupted, 3 buffer full.
int searchLevel(Run &r, double treeLength, double progress);
int exhaustiveLevel(Run &r, double progress);

bool statusDue = false;
void markStatusDue() { statusDue = true; }

// A status line: elapsed time, share of the search done, trees evaluated (exhaustive),
// trees kept, the best score and the upper bound (branch-and-bound); at the search's end the
// line of a replicate's end. A replicate's search hands its numbers to the replicated
// analysis, which prints its own lines.
void printStatusLine(Run &r, double progress, bool end = false) {
  BranchAndBoundStatusLine line;
  line.replicateEnd = end;
  line.startWall = r.startWall;
  line.exhaustive = r.exhaustive;
  line.progress = progress;
  line.evaluated = r.evaluated;
  line.saved = r.collected ? static_cast<uint32_t>(r.collected->size()) : getBufferTreeCount(getTreeBuffer(nullptr));
  line.best = r.best;
  line.upperBound = r.upperBound + (r.boundLowered && r.integral ? 1 : 0);
  if (r.replicateStatus) {
    r.replicateStatus->poll(r.replicateStatus->context, line);
    return;
  }
  if (!r.headerPrinted) {
    printBranchAndBoundStatusHeader(r.exhaustive, false);
    r.headerPrinted = true;
  }
  printBranchAndBoundStatusLine(line);
}

// The checks of the status timer at the search's polling points.
void pollStatus(Run &r, double progress) {
  if (r.replicateStatus) {
    printStatusLine(r, progress);
    return;
  }
  if (!r.timer) return;
  pollIntervalTimer(r.timer);
  if (statusDue) {
    statusDue = false;
    printStatusLine(r, progress);
  }
}

// Under a positive constraint: whether the chosen taxon may join each of the branches within
// the bound (the records' join test on the current tree), made before any descent remakes
// the records. Null when the partial trees are tested whole.
const std::vector<uint8_t> *decideConstrainedInsertions(Run &r, const std::vector<Branch> &branches, uint32_t chosen) {
  if (!r.constraintRecords.on) return nullptr;
  collectPreorder(r);
  swapConstraintFullPass(r.constraintRecords, r.topo, r.preorder);
  std::vector<uint8_t> &keeps = r.keeps[r.placedCount];
  keeps.assign(branches.size(), 0);
  for (size_t i = 0; i < branches.size(); i++) {
    const Branch &b = branches[i];
    if (b.taxon == chosen && (r.exhaustive || compareScores(b.score, r.upperBound) <= 0))
      keeps[i] = insertionKeepsConstraint(r.constraintRecords, chosen, b.node);
  }
  return &keeps;
}

// Inserts the taxon on each recorded branch in turn and goes on from there; the first four
// levels count the share of the search done.
int descend(Run &r, const std::vector<Branch> &branches, uint32_t chosen, bool last, double progress) {
  static const double kShare[] = {315, 63, 9, 1};
  const uint32_t level = r.placedCount - 3;
  const double share = level < 4 ? kShare[level] : 0;
  const std::vector<uint8_t> *keeps = decideConstrainedInsertions(r, branches, chosen);
  std::vector<uint64_t> &saved = r.savedMasks[r.placedCount];
  if (share > 0) {
    // Branches already ruled out for the taxon are done.
    uint32_t open = 0;
    for (const Branch &b : branches) open += b.taxon == chosen;
    progress += share * (2 * r.placedCount - 3 - open);
  }
  for (const Branch &b : branches) {
    if (b.taxon != chosen) continue;
    if (isInterruptPending()) return 2;
    int rc = 0;
    if (r.exhaustive || compareScores(b.score, r.upperBound) <= 0) {
      saved = r.masks;
      insertTip(r, chosen, b.node);
      const bool incremental = !r.exhaustive && !last && !r.weighted;
      if (incremental) downpassPath(r, r.topo.parent[chosen]);
      r.lastAdded = static_cast<int32_t>(chosen);
      // A partial tree that breaks an enforced group has no extension that keeps it.
      const bool allowed = keeps ? (*keeps)[static_cast<size_t>(&b - branches.data())] != 0
                                 : !r.hasConstraint || r.constraint.converse ||
                                       satisfiesConstraint(r.topo, r.constraintTips, r.constraint);
      if (allowed) {
        if (last)
          rc = completeTree(r, b.length + r.offset) ? 0 : 3;
        else
          rc = r.exhaustive ? exhaustiveLevel(r, progress) : searchLevel(r, b.length, progress);
      }
      const int32_t joined = r.topo.parent[r.topo.parent[chosen]];
      removeTip(r, chosen);
      if (incremental) downpassPath(r, joined == r.topo.holder ? -1 : joined);
      r.masks = saved;
    }
    if (rc) return rc;
    progress += share;
    if (share > 0) pollStatus(r, progress);
  }
  return 0;
}

// The exhaustive search: every tree, scored only when complete.
int exhaustiveLevel(Run &r, double progress) {
  uint32_t chosen = 0;
  while (r.placed[chosen]) chosen++;
  const bool last = r.placedCount + 1 == r.n;
  std::vector<Branch> &branches = r.records[r.placedCount];
  branches.clear();
  if (last && r.weighted) {
    collectPreorder(r);
    scoreTreeForInsertions(r);
    for (int32_t v : r.preorder) branches.push_back({v, chosen, insertionLength(*r.scorer, chosen, v), 0});
  } else if (last) {
    const double treeLength = scoreCurrentTree(r);
    for (int32_t v : r.preorder) {
      branches.push_back({v, chosen, treeLength + insertionSteps(r, chosen, v, FitchBound{}), 0});
    }
  } else {
    collectPreorder(r);
    for (int32_t v : r.preorder) branches.push_back({v, chosen, 0, 0});
  }
  return descend(r, branches, chosen, last, progress);
}

int searchLevel(Run &r, double treeLength, double progress) {
  if (r.exhaustive) return exhaustiveLevel(r, progress);
  const bool last = r.placedCount + 1 == r.n;
  collectPreorder(r);
  if (r.weighted) scoreTreeForInsertions(r);
  r.stamp++;
  if (!last && r.unplacedLayout.nodeBytes() && !r.weighted) unitePlacedTaxa(r, r.placedCount > 3 ? r.lastAdded : -1);
  std::vector<Branch> &branches = r.records[r.placedCount];
  branches.clear();
  // The taxon to add: the next in order, or the unplaced one whose cheapest branch is dearest.
  uint32_t chosen = r.n;
  if (r.addSeq != kSeqFurthest || last) {
    for (uint32_t t : r.order)
      if (!r.placed[t]) {
        chosen = t;
        break;
      }
    if (!evaluateTaxon(r, chosen, treeLength, last, branches)) return 0;
  } else {
    // The taxa in the order of their dearest cheapest branch one level up: a taxon that fits
    // nowhere ends this partial tree, and such a taxon is most likely among the first.
    std::vector<std::pair<double, uint32_t>> &order = r.priority[r.placedCount];
    double bestMin = -1, bestSum = 0;
    size_t bestCount = 0;
    for (auto &[key, t] : order) {
      const size_t first = branches.size();
      if (!evaluateTaxon(r, t, treeLength, last, branches)) return 0;
      double minimum = 1e37, sum = 0;
      for (size_t i = first; i < branches.size(); i++) {
        minimum = std::min(minimum, branches[i].score);
        sum += r.upperBound - branches[i].score;
      }
      key = minimum;
      const size_t count = branches.size() - first;
      if (chosen == r.n || minimum > bestMin ||
          (minimum == bestMin &&
           (sum < bestSum || (sum == bestSum && (count < bestCount || (count == bestCount && t < chosen)))))) {
        chosen = t;
        bestMin = minimum;
        bestSum = sum;
        bestCount = count;
      }
    }
    std::vector<std::pair<double, uint32_t>> &next = r.priority[r.placedCount + 1];
    next.clear();
    for (const auto &entry : order)
      if (entry.second != chosen) next.push_back(entry);
    std::stable_sort(next.begin(), next.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  }
  return descend(r, branches, chosen, last, progress);
}

// The length of the three-taxon tree of i, j and k over the informative characters.
double threeTaxonLength(const Run &r, uint32_t i, uint32_t j, uint32_t k, uint8_t *pair) {
  const FitchLayout &layout = r.full->layout;
  const size_t bytes = layout.nodeBytes();
  if (bytes == 0) return 0;
  auto tip = [&](uint32_t t) { return r.full->tips.bytes.get() + size_t(t) * bytes; };
  FitchLength length;
  downpassAllClasses(r.fullChain, layout, tip(i), tip(j), pair, &length);
  addConnectionLength(r.fullChain, layout, pair, tip(k), length, FitchBound{});
  return fitchLengthValue(layout, length);
}

// The three taxa of the starting tree and the order of the others. asIs: 0, 1, 2, then the
// rest in turn. furthest: the triple whose tree is longest (the others chosen level by
// level). simple: taxon 0, the taxon furthest from it, the one that makes the longest
// three-taxon tree with both, then the others by decreasing length of that tree.
bool chooseFirstTriple(Run &r, uint32_t triple[3]) {
  triple[0] = 0, triple[1] = 1, triple[2] = 2;
  r.order.resize(r.n);
  for (uint32_t t = 0; t < r.n; t++) r.order[t] = t;
  if (r.exhaustive || r.addSeq == kSeqAsIs) return true;
  FitchBuffer pair;
  if (!pair.allocate(std::max<size_t>(r.full->layout.nodeBytes(), 1))) return false;
  if (r.addSeq == kSeqFurthest) {
    double best = -1;
    for (uint32_t i = 0; i < r.n; i++)
      for (uint32_t j = i + 1; j < r.n; j++)
        for (uint32_t k = j + 1; k < r.n; k++) {
          const double value = threeTaxonLength(r, i, j, k, pair.bytes.get());
          if (value > best) {
            best = value;
            triple[0] = i, triple[1] = j, triple[2] = k;
          }
        }
    return true;
  }
  if (r.addSeq == kSeqMaxMini || r.addSeq == kSeqKMaxMini) {
    if (r.full->layout.nodeBytes() == 0) return true;
    SwapEngine engine;
    if (!initSwapEngine(engine, *r.kernels, r.full->layout, r.full->tips.bytes.get(), r.n, 0)) return false;
    r.order = maxMiniOrder(engine, r.n, -1, r.addSeq == kSeqKMaxMini ? 2 : 1);
    std::copy(r.order.begin(), r.order.begin() + 3, triple);
    return true;
  }
  // The simple sequence: below an included ancestor (a tip past the taxa) the reference is
  // the ancestor, its distance to a taxon the steps between their states.
  const bool rooted = r.ancestorTip >= 0;
  const uint32_t taxa = rooted ? r.n - 1 : r.n;
  const uint32_t reference = rooted ? static_cast<uint32_t>(r.ancestorTip) : 0;
  const FitchLayout &all = r.prepared->layout;
  const size_t allBytes = all.nodeBytes();
  auto distance = [&](uint32_t t) {
    if (allBytes == 0) return 0.0;
    FitchLength steps;
    addConnectionLength(r.prepared->chain, all, r.prepared->tips.data() + allBytes * reference,
                        r.prepared->tips.data() + allBytes * t, steps, FitchBound{});
    return fitchLengthValue(all, steps);
  };
  auto threeLength = [&](uint32_t second, uint32_t t) {
    return threeTaxonLength(r, reference, second, t, pair.bytes.get());
  };
  const std::vector<uint32_t> order = simpleAdditionOrder(taxa, rooted, distance, threeLength);
  r.order.clear();
  if (rooted) r.order.push_back(reference);
  r.order.insert(r.order.end(), order.begin(), order.end());
  std::copy(r.order.begin(), r.order.begin() + 3, triple);
  return true;
}

// The initial upper bound: stepwise addition then SPR swapping (weighted runs: on the
// per-character engine); 1e37 under converse constraints.
// A computed first bound that is not a score (a failed evaluation) bounds nothing: pruning by
// it could lose every tree.
double usableBound(double bound) { return isCurrentScoreValid(bound) ? bound : 1e37; }

double heuristicBound(Run &r) {
  if (r.hasConstraint && r.constraint.converse) {
    r.boundUnknown = true;
    return 1e37;
  }
  SwapEngine fitchEngine;
  SwapEngine *engine = r.scorer;
  if (!engine) {
    const FitchLayout &layout = r.full->layout;
    const double offset = r.lengthOffset + r.full->constantLength;
    if (!initSwapEngine(fitchEngine, *r.kernels, layout, r.full->tips.bytes.get(), r.n, offset)) return 1e37;
    if (layout.nodeBytes() == 0) return offset;
    engine = &fitchEngine;
  }
  std::vector<uint32_t> order(r.n);
  for (uint32_t i = 0; i < r.n; i++) order[i] = i;
  double score = buildStepwiseTree(*engine, order, r.hasConstraint ? &r.constraint : nullptr);
  if (r.hasConstraint) {
    r.boundUnknown = !satisfiesConstraint(engine->tree, r.constraintTips, r.constraint);
    return r.boundUnknown ? 1e37 : score;
  }
  std::vector<SwapTopology> trees{engine->tree};
  SwapSettings settings;
  settings.kind = kSwapSpr;
  settings.keepEqual = false;
  settings.maxTrees = 1;
  return swapToLocalOptimum(*engine, trees, settings);
}

void printSettings(const Run &r, const ConstraintDefinition *constraint) {
  // The settings go to the settings summary too, which tree files saved later repeat.
  clearSettingsSummary();
  const PrintFunction print = appendSettingsSummary;
  print("\n%s search settings:\n", r.exhaustive ? "Exhaustive" : "Branch-and-bound");
  changeIndent(2);
  printCriterionSettings(print);
  if (!r.exhaustive) {
    if (r.keep != 0)
      print("Initial upper bound: %s\n", formatKeepScore(r.keep).text);
    else if (searchOptions.upBound != 0)
      print("Initial upper bound: %s\n", formatBestScore(searchOptions.upBound).text);
    else
      print("Initial upper bound: unknown (compute heuristically)\n");
    print("Addition sequence: %s\n", kBandbSeqNames[r.addSeq]);
  }
  if (r.fdOnly)
    print("Com\bputing tree-score frequency distribution for scores less than or equal to %s\n",
          formatKeepScore(r.keep).text);
  else if (r.keep != 0)
    print("Keeping all trees less than or equal to score %s\n", formatKeepScore(r.keep).text);
  if (constraint)
    print("Kee\bping only trees %scompatible with %s\n", searchOptions.converse ? "NOT " : "",
          describeConstraint(constraint).c_str());
  else
    print("No topological constraints in effect\n");
  const ParsimonyData *pd = getParsimonyData(r.dataSet);
  if (pd && pd->undirectedAncestor) print("Ancestor \"%s\" included in analysis\n", getCurrentAncStatesName());
  print("Trees are %s\n", r.ancestorTip >= 0 ? "rooted" : "unrooted");
  changeIndent(-2);
  requestBlankLine();
}

// The branch-and-bound class of the run's packed data, released when the run ends.
struct BandbClassOwner {
  ParsimonyData *data = nullptr;
  BandbClassOwner() = default;
  BandbClassOwner(const BandbClassOwner &) = delete;
  BandbClassOwner &operator=(const BandbClassOwner &) = delete;
  ~BandbClassOwner() {
    if (data) releaseBandbClass(*data);
  }
};

// What a run owns besides its work arrays: the reduced characters, and the patterns' release.
struct RunData {
  ReducedParsimonyData full, fitch;
  ReducedParsimonyData withPatterns;  // the patterns in the binary units, then fitch's fields
  ParsimonyData withAncestor;  // below an included ancestor: the taxa and the ancestor as one more
  SwapEngine scorer;           // threshold parsimony and implied weights: per-character mode
  SwapEngine zeroLengths;      // every character, for the collapse by maximum length zero
  BandbClassOwner patternsOwner;  // last: released before the data that own the class go
};

// The prepared data with the included ancestor as one more taxon: the unrooted trees of the
// taxa and the ancestor are the rooted trees of the taxa. false when memory runs out.
bool addAncestorRow(const ParsimonyData &pd, ParsimonyData &out) {
  out.layout = pd.layout;
  out.charCount = pd.charCount;
  out.chars = pd.chars;
  out.repWeight = pd.repWeight;
  out.taxonCount = pd.taxonCount + 1;
  const size_t nb = pd.layout.nodeBytes();
  if (!out.tips.allocate(std::max<size_t>(nb, 1) * out.taxonCount)) return false;
  if (nb) {
    std::memcpy(out.tips.data(), pd.tips.data(), nb * pd.taxonCount);
    std::memcpy(out.tips.data() + nb * pd.taxonCount, pd.ancestor.data(), nb);
  }
  return true;
}

// The characters of the run (the two-state ones as patterns when their weights allow it, the
// others for the Fitch kernels) and the work arrays. false when memory runs out.
bool prepareRun(Run &r, RunData &data, DataSet *ds) {
  ParsimonyData *pd = getParsimonyData(ds);
  uint32_t n = ds->activeTaxonCount;
  if (pd && pd->undirectedAncestor) {
    if (!addAncestorRow(*pd, data.withAncestor)) return false;
    pd = &data.withAncestor;
    r.ancestorTip = static_cast<int32_t>(n++);
  }
  if (!pd || !reduceToInformativeCharacters(*pd, data.full)) return false;
  data.patternsOwner.data = pd;
  if (buildBandbClass(*pd) != 0) return false;
  const BandbClass &patterns = *pd->bandbClass;
  const bool usePatterns = patterns.built;
  if (usePatterns && !reduceToInformativeCharacters(*pd, data.fitch, false)) return false;
  const bool hasPatterns = usePatterns && patterns.patternCount > 0;
  if (hasPatterns && !buildBandbNodeData(patterns, data.fitch, data.withPatterns)) return false;
  const ReducedParsimonyData &fitch = hasPatterns ? data.withPatterns : usePatterns ? data.fitch : data.full;
  r.dataSet = ds;
  r.prepared = pd;
  r.kernels = &selectFitchKernels();
  r.full = &data.full;
  r.layout = &fitch.layout;
  // The search switches the branch-and-bound kernels on (see BranchAndBoundKernelsOn).
  buildScorerChain(r.chain, fitch.layout, *r.kernels);
  r.unplacedLayout = fitch.layout;
  if (hasPatterns) {
    r.unplacedLayout.binaryUnits = 0;
    r.unplacedLayout.bandb = nullptr;
    r.unplacedLayout.bandbSetUnits = 0;
    r.unplacedOffset = fitch.layout.multistateOffset();
  }
  buildScorerChain(r.unplacedChain, r.unplacedLayout, *r.kernels);
  buildScorerChain(r.fullChain, data.full.layout, *r.kernels);
  r.tips = fitch.tips.bytes.get();
  r.nodeBytes = fitch.layout.nodeBytes();
  r.n = n;
  r.lengthOffset = getParsimonyLengthOffset(ds, true);
  r.offset = r.lengthOffset + fitch.constantLength + (usePatterns ? patterns.constantLength : 0);
  r.tolerance = getParsimonyTolerance();
  r.integral = !isRealValuedCriterion(kCurrentCriterionCode);
  r.weighted = parsimonyOptions.threshold || parsimonyOptions.goloboff;
  if (r.weighted) {
    // The criterion's scores are whole-tree scores, without offset.
    r.offset = 0;
    if (!initSwapEngine(data.scorer, *r.kernels, pd->layout, pd->tips.data(), n, 0) || !data.scorer.perCharacter ||
        !allocateUnplacedCharacterSteps(data.scorer, r.laterSteps))
      return false;
    r.scorer = &data.scorer;
  }
  const size_t nb = r.nodeBytes;
  if (hasPatterns) {
    r.cls = &patterns;
    r.words = patterns.words;
    r.stepSets.assign(r.words, 0);
    r.scratch.assign(3 * size_t(r.words), 0);
  }
  const size_t sets = std::max<size_t>(nb, 1) * 2 * n;
  if (!r.internal.allocate(sets) || !r.upper.allocate(sets) || !r.edge.allocate(sets) ||
      !r.unionSet.allocate(std::max<size_t>(nb, 1)) || !r.placedUnion.allocate(std::max<size_t>(nb, 1) * (n + 1)))
    return false;
  if (nb) std::memcpy(r.internal.bytes.get(), r.tips, nb * n);
  r.topo.parent.assign(2 * size_t(n), -1);
  r.topo.kids.assign(4 * size_t(n), -1);
  r.placed.assign(n, 0);
  r.masks.assign(2 * size_t(n), 0);
  r.aboveStamp.assign(2 * size_t(n), 0);
  r.branchStamp.assign(2 * size_t(n), 0);
  r.savedMasks.assign(n + 1, std::vector<uint64_t>(2 * size_t(n), 0));
  r.records.assign(n + 1, {});
  r.priority.assign(n + 1, {});
  return true;
}

// The binary slots of the run's chain: the patterns' own kernels while a search runs (not in
// per-character scoring, which reads the binary kernels' change masks), the binary kernels
// otherwise.
void setBranchAndBoundKernels(Run &r, bool on) { buildScorerChain(r.chain, *r.layout, *r.kernels, on && !r.weighted); }

// The branch-and-bound kernels switched on for a search and off again however it ends.
class BranchAndBoundKernelsOn {
 public:
  explicit BranchAndBoundKernelsOn(Run &r) : run(r) { setBranchAndBoundKernels(run, true); }
  ~BranchAndBoundKernelsOn() { setBranchAndBoundKernels(run, false); }
  BranchAndBoundKernelsOn(const BranchAndBoundKernelsOn &) = delete;
  BranchAndBoundKernelsOn &operator=(const BranchAndBoundKernelsOn &) = delete;

 private:
  Run &run;
};

// The records of a positive constraint on for a search on trees like tree, of levels levels,
// and off again however it ends.
class ConstraintRecordsOn {
 public:
  ConstraintRecordsOn(Run &r, const SwapTopology &tree, size_t levels) : run(r) {
    run.keeps.assign(levels, {});
    if (!run.hasConstraint || run.constraint.converse ||
        !beginSwapConstraint(run.constraintRecords, run.constraint, run.constraintTips, tree.ancestor,
                             static_cast<uint32_t>(tree.parent.size())))
      endSwapConstraint(run.constraintRecords);
  }
  ~ConstraintRecordsOn() { endSwapConstraint(run.constraintRecords); }
  ConstraintRecordsOn(const ConstraintRecordsOn &) = delete;
  ConstraintRecordsOn &operator=(const ConstraintRecordsOn &) = delete;

 private:
  Run &run;
};

// The search from the three-taxon tree, the upper bound set. 0 done, 1 memory, 2
// interrupted, 3 buffer full.
int searchFromThreeTaxa(Run &r) {
  const BranchAndBoundKernelsOn kernelsOn(r);
  const ConstraintRecordsOn constraintOn(r, r.topo, r.n + 1);
  uint32_t triple[3];
  if (!chooseFirstTriple(r, triple)) return 1;
  r.topo.holder = static_cast<int32_t>(triple[0]);
  const int32_t top = static_cast<int32_t>(r.n);
  r.topo.top = top;
  r.topo.parent[triple[0]] = -1;
  r.topo.parent[top] = static_cast<int32_t>(triple[0]);
  r.topo.kids[2 * top] = static_cast<int32_t>(triple[1]);
  r.topo.kids[2 * top + 1] = static_cast<int32_t>(triple[2]);
  r.topo.parent[triple[1]] = r.topo.parent[triple[2]] = top;
  for (uint32_t t : triple) r.placed[t] = 1;
  r.placedCount = 3;
  for (uint32_t t = 0; t < r.n; t++)
    if (!r.placed[t]) r.priority[3].push_back({0.0, t});
  return searchLevel(r, scoreCurrentTree(r), 0);
}

// ---- searches on the engine's scoring: irreversible, Dollo and stepmatrix characters

// The search engine holds every tree from the ancestor tip (one past the taxa). Rooted
// searches start from the ancestor and two taxa; unrooted ones keep their first taxon next to
// the ancestor (no taxon joins that branch or the one above the top node), so that each
// unrooted tree is met once. The trees of a level are bounded by the engine's insertion
// lengths from one full pass of the tree they extend; complete trees are scored whole.
struct GeneralSearch {
  SwapEngine engine;
  bool rooted = false;
  bool lengthIsBound = true;  // a partial tree's length bounds its extensions (see partialTreeBound)
  int32_t ancestor = 0;
  int32_t fixedTaxon = -1;     // unrooted: the taxon on the ancestor's branch
  std::vector<uint32_t> order;  // the taxa that join after the starting tree, in turn
  bool furthest = false;        // the next taxon chosen level by level instead
  std::vector<uint8_t> placed;  // by tip
  std::vector<std::vector<int32_t>> branches;  // per level
  std::vector<std::vector<double>> scores;     // per level: the bounds of the chosen taxon's trees
  // The lower bound that the taxa still to be placed add (Fitch, irreversible and Dollo
  // characters): whether there are such characters, whether an included ancestor's states
  // take part, and scratch.
  bool unplacedBound = false;
  bool ancestorSets = false;
  std::vector<uint64_t> boundScratch;
  FitchBuffer unionSets;
  // Threshold parsimony and implied weights: the bound counts each character's least steps
  // still to come through the criterion's terms (characterBound), from laterSteps.
  bool characterBound = false;
  UnplacedCharacterSteps laterSteps;
  // Dollo characters alone on the class records: each tree's branch records, so that every
  // insertion is one connection; below the last level every insertion of the taxa still to
  // come is scored at once (insertionsScored), which bounds the Dollo cost they add.
  bool dolloEdges = false, insertionsScored = false;
  DolloEdgeRecords edgeRecords;
  std::vector<double> columnShare;
};

// Whether the run needs the engine's scoring: classes the Fitch kernels do not count.
bool needsGeneralSearch(const ParsimonyData *pd) { return needsSearchClassRecords(pd); }

// The engine over every character, the ancestor tip holding the trees, and the order of the
// taxa. false when memory runs out.
bool prepareGeneralSearch(Run &r, GeneralSearch &g, DataSet *ds, int addSeq) {
  ParsimonyData *pd = getParsimonyData(ds);
  const uint32_t n = ds->activeTaxonCount;
  const size_t nb = pd->layout.nodeBytes();
  const double offset = getParsimonyLengthOffset(ds, true);
  SwapEngine &e = g.engine;
  // The symmetric stepmatrix characters are scored in the chain's node blocks, unless some
  // stepmatrix breaks the triangle inequality: the bound of a partial tree then leaves the
  // stepmatrix characters out, which it can only do on their class records.
  const bool blocks = stepmatricesKeepTriangleInequality(pd);
  if (!initSwapEngine(e, selectFitchKernels(), pd->layout, pd->tips.data(), n, offset, blocks)) return false;
  // The engine's ancestor adds no Fitch step; an included ancestor's states take its place
  // (the front of its block when the sets are node blocks).
  if (pd->undirectedAncestor && nb)
    std::memcpy(const_cast<uint8_t *>(e.tipSets) + e.nodeBytes * n, pd->ancestor.data(), nb);
  g.ancestor = static_cast<int32_t>(n);
  e.tree.ancestor = g.ancestor;
  g.rooted = pd->undirectedAncestor || classesNeedRootedTrees(pd);
  g.lengthIsBound = partialLengthIsBound(e);
  std::vector<uint32_t> order(n);
  for (uint32_t t = 0; t < n; t++) order[t] = t;
  if (addSeq == kSeqSimple && g.rooted) {
    // From the ancestor: a taxon's distance is the length of the ancestor's path to it.
    order = simpleAdditionOrder(
        n, true, [&](uint32_t t) { return scoreThreeTips(e, g.ancestor, int32_t(t), int32_t(t)); },
        [&](uint32_t second, uint32_t t) { return scoreThreeTips(e, g.ancestor, int32_t(second), int32_t(t)); });
  } else if (addSeq == kSeqSimple) {
    order = simpleAdditionOrder(
        n, false, [&](uint32_t t) { return computeParsimonyDistance(ds, 0, t, false); },
        [&](uint32_t second, uint32_t t) { return scoreThreeTips(e, 0, int32_t(second), int32_t(t)); });
  } else if (addSeq != kSeqAsIs) {
    order = maxMiniOrder(e, n, g.ancestor, addSeq == kSeqKMaxMini ? 2 : 1);
  }
  // The starting tree: the ancestor and two taxa, or (unrooted) three with the first fixed.
  SwapTopology &t = e.tree;
  std::fill(t.parent.begin(), t.parent.end(), -1);
  std::fill(t.kids.begin(), t.kids.end(), -1);
  const int32_t top = static_cast<int32_t>(e.ntax);
  t.holder = g.ancestor;
  t.top = top;
  t.parent[top] = g.ancestor;
  const int32_t a = static_cast<int32_t>(order[0]), b = static_cast<int32_t>(order[1]);
  t.kids[2 * top] = a;
  t.kids[2 * top + 1] = b;
  t.parent[a] = t.parent[b] = top;
  size_t starting = 2;
  if (!g.rooted) {
    g.fixedTaxon = a;
    joinTipAbove(t, static_cast<int32_t>(order[2]), b, top + 1);
    starting = 3;
  }
  g.order.assign(order.begin() + static_cast<long>(starting), order.end());
  g.furthest = addSeq == kSeqFurthest;
  g.placed.assign(e.ntax, 0);
  for (size_t i = 0; i < starting; i++) g.placed[order[i]] = 1;
  g.placed[g.ancestor] = 1;
  g.branches.assign(g.order.size(), {});
  g.scores.assign(g.order.size(), {});
  // The bound counts steps: the threshold and implied-weights scores of the engine in
  // per-character mode are no sums of steps, so there each character's least steps still to
  // come are scored with the tree's own (the Fitch characters; the others give no such bound).
  g.characterBound = e.perCharacter && g.lengthIsBound && nb && !hasDirectedOrStepmatrixClasses(pd);
  g.unplacedBound =
      e.perCharacter ? g.characterBound : (nb || pd->irreversible.layout.units || pd->dollo.layout.units);
  g.ancestorSets = pd->undirectedAncestor;
  if (!g.unionSets.allocate(std::max<size_t>(nb, 1))) return false;
  if (g.characterBound && !allocateUnplacedCharacterSteps(e, g.laterSteps)) return false;
  g.dolloEdges = g.lengthIsBound && prepareDolloEdgeRecords(e, g.edgeRecords);
  r.ancestorTip = g.rooted ? g.ancestor : -1;
  r.n = n;
  return true;
}

// A complete tree of the engine: kept by the rules of the search (the run's topology lent).
bool completeGeneralTree(Run &r, GeneralSearch &g, double score) {
  std::swap(r.topo, g.engine.tree);
  const bool room = completeTree(r, score);
  std::swap(r.topo, g.engine.tree);
  return room;
}

// The bounds of the trees with taxon u on each branch. With lengths that bound their
// extensions, from the current tree's full pass (scoreSwapTree), else each tree scored whole.
void branchBounds(GeneralSearch &g, uint32_t u, const std::vector<int32_t> &branches, int32_t node,
                  std::vector<double> &out) {
  SwapEngine &e = g.engine;
  out.clear();
  for (int32_t v : branches) {
    if (g.insertionsScored) {
      out.push_back(scoredDolloInsertionLength(g.edgeRecords, u, v));
      continue;
    }
    if (g.lengthIsBound) {
      out.push_back(g.dolloEdges ? dolloEdgeInsertionLength(e, g.edgeRecords, u, v) : insertionLength(e, u, v));
      continue;
    }
    joinTipAbove(e.tree, static_cast<int32_t>(u), v, node);
    out.push_back(partialTreeBound(e, scoreSwapTree(e), false));
    detachTip(e.tree, static_cast<int32_t>(u));
  }
}

// The lower bound that the taxa after u add to every tree with u joined (0 without bound).
double laterTaxaBound(const Run &r, GeneralSearch &g, uint32_t u, bool boundLive) {
  if (!boundLive) return 0;
  const auto joining = static_cast<int32_t>(u);
  return fitchUnplacedBound(g.engine, g.placed, r.n, joining, g.ancestorSets, g.unionSets.data()) +
         directedUnplacedBound(g.engine, g.placed, r.n, joining, g.boundScratch);
}

// The bounds of u's trees on the branches, their own (own) and with the bound of the taxa
// after u (withRest): its steps added, or in per-character mode each tree scored with every
// character's least steps still to come (both the same then: the own scores are not needed).
// Whether that bound is still live.
bool laterTaxaBranchBounds(const Run &r, GeneralSearch &g, uint32_t u, const std::vector<int32_t> &branches,
                           int32_t node, bool boundLive, std::vector<double> &own, std::vector<double> &withRest) {
  if (g.characterBound && boundLive &&
      raiseForUnplacedTaxa(g.engine, g.placed, r.n, static_cast<int32_t>(u), g.ancestorSets, g.laterSteps)) {
    withRest.clear();
    for (int32_t v : branches) withRest.push_back(raisedInsertionScore(g.engine, u, v, g.laterSteps, r.upperBound));
    own = withRest;
    return true;
  }
  branchBounds(g, u, branches, node, own);
  withRest = own;
  if (g.characterBound) return false;
  const double later = laterTaxaBound(r, g, u, boundLive);
  for (double &bound : withRest) bound += later;
  return later > 0;
}

// The taxon to join next under the furthest sequence: every unplaced taxon is tried on every
// branch, and the one whose cheapest tree is dearest wins (ties: the smaller sum of the
// margins below the bound, then fewer branches within it, then the lower number); its trees'
// bounds (with the bound of the taxa after it) go to scores, whether that bound is live to
// later. -1 when some taxon fits nowhere within the bound (a dead end).
int32_t chooseFurthestTaxon(Run &r, GeneralSearch &g, const std::vector<int32_t> &branches, std::vector<double> &scores,
                            int32_t node, bool boundLive, bool &later) {
  std::vector<double> trial, withRest;
  int32_t chosen = -1;
  double bestMin = 0, bestSum = 0;
  size_t bestCount = 0;
  for (uint32_t u = 0; u < r.n; u++) {
    if (g.placed[u]) continue;
    // The taxa after u bound every tree with u joined: none within the bound is a dead end.
    // The choice itself goes by the trees' own bounds (in per-character mode those with the
    // taxa after u).
    const bool rest = laterTaxaBranchBounds(r, g, u, branches, node, boundLive, trial, withRest);
    double minimum = 1e37, sum = 0;
    size_t count = 0, open = 0;
    for (size_t i = 0; i < trial.size(); i++) {
      const double bound = trial[i];
      if (!withinUpperBound(r, bound)) continue;
      open += compareScores(withRest[i], r.upperBound) <= 0;
      minimum = std::min(minimum, bound);
      sum += r.upperBound - bound;
      count++;
    }
    if (open == 0) return -1;
    if (chosen < 0 || minimum > bestMin ||
        (minimum == bestMin && (sum < bestSum || (sum == bestSum && count < bestCount)))) {
      chosen = static_cast<int32_t>(u);
      bestMin = minimum, bestSum = sum, bestCount = count;
      scores.swap(withRest);
      later = rest;
    }
  }
  return chosen;
}

// One level: the next taxon (from the order, or the furthest) tried on every branch open to
// it. boundLive: the taxa still to be placed may add a lower bound (it only falls as taxa
// join, so once 0 it stays 0). 0 done, 2 interrupted, 3 buffer full.
int generalLevel(Run &r, GeneralSearch &g, size_t level, double progress, bool boundLive) {
  static const double kShare[] = {315, 63, 9, 1};
  SwapEngine &e = g.engine;
  SwapTopology &t = e.tree;
  const bool last = level + 1 == g.order.size();
  const double share = level < 4 ? kShare[level] : 0;
  // Internal nodes: the top, then one for each taxon joined after the first two.
  const int32_t node = static_cast<int32_t>(e.ntax) + (g.rooted ? 1 : 2) + static_cast<int32_t>(level);
  std::vector<int32_t> &branches = g.branches[level];
  branches.clear();
  branches.push_back(t.top);
  for (size_t k = 0; k < branches.size(); k++) {
    const int32_t v = branches[k];
    if (t.kids[2 * v] >= 0) {
      branches.push_back(t.kids[2 * v]);
      branches.push_back(t.kids[2 * v + 1]);
    }
  }
  // The constraint's records of this tree (the nodes listed parents first).
  if (r.constraintRecords.on) swapConstraintFullPass(r.constraintRecords, t, branches);
  if (!g.rooted)
    branches.erase(std::remove_if(branches.begin(), branches.end(),
                                  [&](int32_t v) { return v == t.top || v == g.fixedTaxon; }),
                   branches.end());
  // The bounds of the trees with the taxon on each branch, when known before the descent.
  std::vector<double> &scores = g.scores[level];
  scores.clear();
  g.insertionsScored = false;
  if (!r.exhaustive && g.lengthIsBound) {
    scoreSwapTree(e);
    if (g.dolloEdges) {
      buildDolloEdgeRecords(e, g.edgeRecords);
      if (!last) {
        std::vector<uint32_t> unplaced;
        for (uint32_t u = 0; u < r.n; u++)
          if (!g.placed[u]) unplaced.push_back(u);
        scoreDolloInsertions(e, g.edgeRecords, unplaced);
        g.insertionsScored = true;
      }
    }
  }
  int32_t taxon = -1;
  bool later = false;
  boundLive = boundLive && !r.exhaustive && !last;
  if (!r.exhaustive && g.furthest && !last) {
    taxon = chooseFurthestTaxon(r, g, branches, scores, node, boundLive, later);
    if (taxon < 0) return 0;
  } else {
    for (uint32_t u : g.order)
      if (!g.placed[u]) {
        taxon = static_cast<int32_t>(u);
        break;
      }
    if (!r.exhaustive) {
      std::vector<double> own;
      later = laterTaxaBranchBounds(r, g, static_cast<uint32_t>(taxon), branches, node, boundLive, own, scores);
    }
  }
  // With every insertion scored: the least Dollo cost of the taxa after the chosen one, less
  // the share of the columns its joining makes dearer, bounds each of its trees too (besides
  // the new Fitch states of those taxa).
  if (g.insertionsScored && !scores.empty()) {
    const double dollo = dolloUnplacedBound(e, g.edgeRecords, taxon, g.columnShare);
    if (dollo > 0) {
      const double fitch = fitchUnplacedBound(e, g.placed, r.n, taxon, g.ancestorSets, g.unionSets.data());
      for (size_t i = 0; i < branches.size(); i++) {
        const uint32_t u = static_cast<uint32_t>(taxon);
        const double rest = dollo - dolloColumnShare(g.edgeRecords, u, branches[i], g.columnShare);
        scores[i] =
            std::max(scores[i], scoredDolloInsertionLength(g.edgeRecords, u, branches[i]) + fitch + std::max(rest, 0.0));
      }
    }
  }
  // A partial tree that breaks an enforced group has no extension that keeps it: the records
  // of this tree decide each join before any descent remakes them.
  std::vector<uint8_t> &keeps = r.keeps[level];
  if (r.constraintRecords.on) {
    keeps.assign(branches.size(), 0);
    for (size_t i = 0; i < branches.size(); i++)
      if (scores.empty() || compareScores(scores[i], r.upperBound) <= 0)
        keeps[i] = insertionKeepsConstraint(r.constraintRecords, static_cast<uint32_t>(taxon), branches[i]);
  }
  g.placed[taxon] = 1;
  int rc = 0;
  for (size_t i = 0; i < branches.size() && rc == 0; i++) {
    if (isInterruptPending()) {
      rc = 2;
      break;
    }
    if (scores.empty() || withinUpperBound(r, scores[i])) {
      joinTipAbove(t, taxon, branches[i], node);
      if (r.constraintRecords.on ? !keeps[i]
                          : r.hasConstraint && !r.constraint.converse &&
                                !satisfiesConstraint(t, r.constraintTips, r.constraint))
        rc = 0;
      else if (last)
        rc = completeGeneralTree(r, g, scoreSwapTree(e)) ? 0 : 3;
      else
        rc = generalLevel(r, g, level + 1, progress, later);
      detachTip(t, taxon);
    }
    progress += share;
    if (rc == 0 && share > 0) pollStatus(r, progress);
  }
  g.placed[taxon] = 0;
  return rc;
}

// The search from the starting tree, the upper bound set. 0 done, 2 interrupted, 3 buffer full.
int searchGeneral(Run &r, GeneralSearch &g) {
  SwapEngine &e = g.engine;
  if (g.order.empty()) return completeGeneralTree(r, g, scoreSwapTree(e)) ? 0 : 3;
  const ConstraintRecordsOn constraintOn(r, e.tree, g.order.size());
  return generalLevel(r, g, 0, 0, g.unplacedBound);
}

// The initial upper bound of an engine search: stepwise addition of the taxa in turn, then
// SPR swapping (the engine's own moves keep the ancestor at the root). The starting tree of
// the search is kept.
// Under an enforced constraint the bound is the stepwise tree's when it keeps the groups as
// clades below the engine's root tip (an unrooted tree then has them as splits), else unknown.
double generalHeuristicBound(Run &r, GeneralSearch &g) {
  SwapEngine &e = g.engine;
  const SwapTopology start = e.tree;
  if (r.hasConstraint && r.constraint.converse) {
    r.boundUnknown = true;
    return 1e37;
  }
  std::vector<uint32_t> order(e.ntax);
  for (uint32_t i = 0; i < e.ntax; i++) order[i] = i;
  SwapSettings clades = r.constraint;
  clades.groups = &r.cladeGroups;
  double score = buildStepwiseTree(e, order, r.hasConstraint ? &clades : nullptr);
  if (r.hasConstraint) {
    r.boundUnknown = !satisfiesConstraint(e.tree, r.constraintTips, clades);
    if (r.boundUnknown) score = 1e37;
    e.tree = start;
    scoreSwapTree(e);
    return score;
  }
  std::vector<SwapTopology> trees{e.tree};
  SwapSettings settings;
  settings.kind = kSwapSpr;
  settings.keepEqual = false;
  settings.maxTrees = 1;
  score = std::min(score, swapToLocalOptimum(e, trees, settings));
  e.tree = start;
  scoreSwapTree(e);
  return score;
}

// The exact searches under the distance and likelihood criteria: partial trees scored whole by
// their fit or their likelihood (branch-and-bound prunes by it), complete trees kept as the
// parsimony searches keep theirs; the neighbour-joining tree's score is the first upper bound.
struct WholeTreeSearch {
  OwnedTree scratch;
  CriterionScorer scorer;
  bool prepare(Run &r, DataSet *ds, uint32_t n) {
    r.dataSet = ds;
    r.n = n;
    r.integral = false;
    if (getCriterion() == kLikelihoodCriterion) {
      // Rooted trees under the clock: the unrooted trees of the taxa and a root marker past
      // them, stored rooted there.
      if (likelihoodSearchesRootedTrees()) {
        r.n = n + 1;
        r.ancestorTip = static_cast<int32_t>(n);
      }
      scorer = likelihoodPartialTreeScorer();
      return true;
    }
    scratch.reset(newTreeForDataSet(true));
    scorer = distanceCriterionScorer(scratch.get());
    return scratch != nullptr;
  }
  // A neighbour-joining tree (UPGMA under the clock) the enforced constraint rules out bounds
  // nothing. The bound is never below the search's own score of that tree: built as the search
  // builds it, a tree may stop at a worse local optimum of its branch lengths, and a bound below
  // every score the search gives would cut every tree. The tree is kept as the search met it.
  double startBound(Run &r) {
    SwapTopology nj;
    double score = 1e37;
    if (r.ancestorTip >= 0) {
      if (!buildUpgmaTopology(r.dataSet, r.n - 1, &nj, nullptr, nullptr, nullptr)) return 1e37;
      nj.ancestor = -1;  // the marker is a tip like the taxa to the search
      score = scoreTopologyByCallback(scorer, nj, r.n);
    } else {
      score = scoreNeighborJoiningTree(r.dataSet, scorer, r.n, &nj);
    }
    if (r.hasConstraint && !satisfiesConstraint(nj, r.constraintTips, r.constraint)) return 1e37;
    if (!(score < 1e37)) return score;
    startScore = scoreAsPartialSearchMeetsTree(scorer, nj, r.n, r.ancestorTip >= 0, &startTree);
    return std::max(score, startScore);
  }
  // The tree that gave the first bound, as the search meets it, and the search's score of it
  // (1e37 when the bound came from elsewhere).
  SwapTopology startTree;
  double startScore = 1e37;
  int search(Run &r) {
    PartialTreeSearch s;
    s.ntax = r.n;
    s.scorer = scorer;
    s.rootMarker = r.ancestorTip >= 0;
    s.bounded = !r.exhaustive;
    s.upperBound = [&r] { return r.upperBound; };
    s.constraint = r.hasConstraint ? &r.constraint : nullptr;
    // Each branch finished at the first four levels tells its share (315, 63, 9 or 1): a
    // branch's share takes in the shares its deeper levels told of, which start again under
    // the next branch.
    std::array<double, 4> levelDone{};
    s.poll = [&r, &levelDone](double share) {
      static const double kShare[] = {315, 63, 9, 1};
      size_t level = 0;
      while (level < 3 && kShare[level] != share) level++;
      levelDone[level] += share;
      for (size_t k = level + 1; k < levelDone.size(); k++) levelDone[k] = 0;
      pollStatus(r, levelDone[0] + levelDone[1] + levelDone[2] + levelDone[3]);
    };
    s.complete = [this, &r](const SwapTopology &t, double score) {
      r.topo = t;
      const double best = r.best, worst = r.worst;
      const bool more = completeTree(r, score);
      if (r.best != best) bestTree = t;
      if (r.worst != worst) worstTree = t;
      return more;
    };
    const int rc = searchPartialTrees(s);
    // A partial tree's optimised score may lie a little above that of a tree extending it (a
    // taxon of little data adds next to nothing, and each is optimised only so far): every
    // path to the start tree may then be cut. The start tree stands as the best tree found.
    if (rc == 0 && !(r.best < 1e37) && startScore < 1e37) return s.complete(startTree, startScore) ? 0 : 3;
    return rc;
  }
  // A backbone's taxa take the root marker in: it keeps its side of every group.
  static void markRootInBackbone(Run &r) {
    if (r.ancestorTip >= 0 && r.constraint.backboneTaxa)
      addRootMarkerToBackbone(r.backboneTaxa, static_cast<uint32_t>(r.ancestorTip));
  }
  // The first trees of the best and the worst score found.
  SwapTopology bestTree, worstTree;
  // Fits a tree again, so that the statistics of a least-squares score text are its own.
  void fitForScoreText(const SwapTopology &t, uint32_t n) {
    if (scratch && !t.parent.empty()) scoreTopologyByCallback(scorer, t, n);
  }
};

// The refusals of settings that branch-and-bound cannot honour under other criteria.
int checkCriterionSettings() {
  const int criterion = getCriterion();
  if (criterion == kDistanceCriterion && distanceOptions.objective != 0)
    return printHooks.error(536, "The minimum evolution objective function (including BME) is not permitted with "
                                 "branch-and-bound search.\tYou must change the objective function to least-squares "
                                 "for distance-based branch-and-bound.");
  if (criterion == kDistanceCriterion && distanceOptions.negBrLen >= 2)
    return printHooks.error(538, "The branch-and-bound method cannot be used with the \"set to zero\" or \"set to "
                                 "absolute value\" options for negative-branch-length handling.");
  // The constant characters are known only once the data flags are current (a bandb before
  // any other analysis of the data would otherwise see none and refuse).
  if (criterion == kLikelihoodCriterion && getActiveDataSet() && initDataFlags(getActiveDataSet()) != 0) return 1;
  if (criterion == kLikelihoodCriterion && isConditionedOnVariability(getActiveDataSet(), likelihoodOptions.condVar))
    return printHooks.error(537, "Branch-and-bound searches are not allowed when conditioning on character "
                                 "variability.\tHeuristic or exhaustive searches may be used.");
  return 0;
}

int runBranchAndBound(bool exhaustive) {
  if (!exhaustive)
    if (int rc = checkCriterionSettings()) return rc;
  // The file names and the file-given flag hold for one command only.
  if (searchOptions.fdFile) searchOptions.fdFile[0] = '\0';
  if (searchOptions.allTreesScoreFile) searchOptions.allTreesScoreFile[0] = '\0';
  searchOptions.fdSaveToFile = 0;
  OptionSettingsSnapshot settings(exhaustive ? kAllTreesOptions : kBandbOptions);
  int parsed = parseCommandOptions(exhaustive ? kAllTreesOptions : kBandbOptions, nullptr, nullptr);
  if (parsed == 0) return 1;
  if (parsed < 0) return 0;  // a listing: the parser has put the values back
  if (!exhaustive && searchOptions.fdOnly && searchOptions.keep == 0)
    return printHooks.error(517, "You must specify a \"keep\" score in conjunction with the \"frequency-distribution "
                                 "only\" (FDONLY) option.");
  DataSet *ds = nullptr;
  if (int rc = prepareCriterionSearch("Branch-and-bound searches", &ds, true)) return rc;
  // Under distance and likelihood every tree is scored whole.
  const bool distance = getCriterion() == kDistanceCriterion || getCriterion() == kLikelihoodCriterion;
  const ParsimonyData *pd = distance ? nullptr : getParsimonyData(ds);
  const bool general = pd && needsGeneralSearch(pd);
  const bool rooted = pd ? pd->undirectedAncestor || classesNeedRootedTrees(pd)
                        : getCriterion() == kLikelihoodCriterion && likelihoodSearchesRootedTrees();
  if (!rooted && requireMinTaxa(4, "Searching for unrooted trees", nullptr)) return 1;
  const uint32_t n = ds->activeTaxonCount;
  const uint32_t limit = rooted ? 11 : 12;
  if (exhaustive && n > limit)
    return printHooks.error(531, "Exhaustive search is not allowed for more than %d taxa (%s trees). The number of "
                                 "trees would exceed the maximum that can be represented as a 32-bit integer value.",
                            limit, rooted ? "rooted" : "unrooted");
  const WeightsWholenessHold weightsHeld;
  const SankoffZeroWeightSkipHold zeroWeightsSkipped;  // characters of weight 0 play no part
  Run r;
  RunData data;
  GeneralSearch g;
  r.exhaustive = exhaustive;
  const int addSeq = exhaustive ? kSeqAsIs : searchOptions.bandbAddSeq;
  WholeTreeSearch wholeTrees;
  if (distance) {
    if (!wholeTrees.prepare(r, ds, n)) return printHooks.error(0, "Memory allocation failed while preparing the search.");
  } else if (general) {
    r.dataSet = ds;
    r.n = n;
    r.tolerance = getParsimonyTolerance();
    r.integral = !isRealValuedCriterion(kCurrentCriterionCode);
    if (!prepareGeneralSearch(r, g, ds, addSeq))
      return printHooks.error(0, "Memory allocation failed while preparing the search.");
  } else if (!prepareRun(r, data, ds)) {
    // The characters whose length is the same on every tree are counted once, apart.
    return printHooks.error(0, "Memory allocation failed while preparing the search.");
  }
  r.addSeq = distance ? kSeqAsIs : addSeq;
  r.keep = searchOptions.keep;
  r.mulTrees = searchOptions.mulTrees != 0;
  r.fdOnly = !exhaustive && searchOptions.fdOnly;
  r.collapseRule = parsimonyOptions.collapse >= 1 && parsimonyOptions.collapse <= 3 ? parsimonyOptions.collapse : 0;
  // The zero-length test reads the Fitch sets only: a branch may carry changes of the other
  // classes, so those searches collapse nothing.
  if (g.engine.classes) r.collapseRule = 0;
  if (distance) r.collapseRule = getCriterion() == kDistanceCriterion ? distanceCollapseRule() : likelihoodCollapseRule();
  // The Fitch sets of every character tell the branches of maximum length zero, as the
  // heuristic search reads them (without the engine, the states are reconstructed).
  if (r.collapseRule == 1 && !distance && !general && !r.weighted && r.ancestorTip < 0 && r.prepared &&
      initSwapEngine(data.zeroLengths, selectFitchKernels(), r.prepared->layout, r.prepared->tips.data(), r.n, 0, true) &&
      !data.zeroLengths.classes)
    r.zeroEngine = &data.zeroLengths;
  const ConstraintDefinition *constraint = nullptr;
  // Branch-and-bound examines every tree, so converse constraints need no swapping here.
  const ConstraintRunContext context{.permutationRun = false,
                                     .converse = searchOptions.enforce && searchOptions.converse,
                                     .swapping = true,
                                     .resampling = false};
  SwapSettings enforced;
  if (int rc = resolveSearchConstraint(n, &constraint, enforced, context)) return rc;
  if (constraint) bindRunConstraint(r, enforced, n, general ? g.engine.ntax : r.n, general ? g.fixedTaxon : -1);
  if (constraint && distance) WholeTreeSearch::markRootInBackbone(r);
  FrequencyDistribution dist;
  const bool wantDist = r.fdOnly || (exhaustive && searchOptions.allTreesFd != 0);
  if (wantDist) {
    const bool histogram = exhaustive ? searchOptions.allTreesFd == 1 : searchOptions.bandbFdType == 0;
    if (exhaustive && searchOptions.fdClasses < 2 && (!r.integral || histogram))
      return printHooks.error(539, "The number of classes for the tree-score frequency distribution must be greater than 1.");
    if (exhaustive && (!r.integral || histogram) && n + (rooted ? 1 : 0) > 12)
      return printHooks.error(533, "Too many taxa for tree-score frequency distribution histogram.");
    if (!histogram && r.integral) dist = makeIntegerScoreDistribution(0, 0);
    r.dist = &dist;
  }
  std::string scorePath;
  PreparedOutputFile scoreOwner;
  if (exhaustive && searchOptions.allTreesScoreFile && *searchOptions.allTreesScoreFile) {
    // Written whole through a temporary file (a device directly), dropped on an early return;
    // an error is reported where it happens.
    scorePath = searchOptions.allTreesScoreFile;
    OutputFileWriter *current = getCurrentOutputWriter();
    scoreOwner.reset(openOutputFileWriter(scorePath.c_str(), interpOptions.replace, 0));
    setCurrentOutputWriter(current);
    if (!scoreOwner) return 1;
    r.scoreFile = scoreOwner.get();
  }
  // The monitoring files must be writable before the search starts.
  r.monitoring = !exhaustive && searchOptions.writeCurTree != 0;
  if (r.monitoring && checkMonitoringFiles() != 0) return 1;

  // The trees in memory give way to the search's; they come back when it is stopped (or fails)
  // before it keeps a tree: a user who interrupts keeps what he had.
  TreesInMemorySnapshot previous;
  if (previous.take() != 0) return printHooks.error(0, "Memory allocation failed while preparing the search.");
  printSettings(r, constraint);
  resetTrees(0, 0);
  setTreeSource(exhaustive ? kSourceExhaustive : kSourceBranchAndBound);
  setTreesSaved(false);
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  if (!buffer) {
    if (createDataSetTreeBuffer(ds, n, static_cast<uint32_t>(treeOptions.maxtrees), false) != 0) return 1;
    buffer = getTreeBuffer(nullptr);
  }
  if (!hasTreeScores(buffer)) {
    ChunkedVector *store = newChunkedVector(sizeof(double), 0, 1, 0);
    if (!store) return printHooks.error(0, "Memory allocation failed while preparing the search.");
    swapScoreStore(buffer, store);
  }
  TimeStamp start, end;
  stampTimer(&start);
  if (r.keep != 0)
    r.upperBound = r.keep;
  else if (!exhaustive && searchOptions.upBound != 0)
    r.upperBound = searchOptions.upBound;
  else if (!exhaustive && distance)
    r.upperBound = usableBound(wholeTrees.startBound(r));
  else if (!exhaustive) {
    const double bound = general ? generalHeuristicBound(r, g) : heuristicBound(r);
    // The bound's tree has no valid length only when no tree has (impossible changes): there is
    // nothing to search. A constrained bound may just miss the constraint instead.
    if (!isCurrentScoreValid(bound) && !r.boundUnknown)
      return abandonImpossibleSearch(previous);
    r.upperBound = r.best = usableBound(bound);
  }
  r.startWall = static_cast<int64_t>(std::time(nullptr));
  statusDue = false;
  r.timer = createSearchStatusTimer(markStatusDue);
  const int rc = distance ? wholeTrees.search(r) : general ? searchGeneral(r, g) : searchFromThreeTaxa(r);
  if (r.timer) {
    // The end of the search has its line, due or not.
    if (rc == 0) printStatusLine(r, 945, true);
    deleteIntervalTimer(r.timer);
    r.timer = nullptr;
  }
  stampTimer(&end);
  // Every tree the search met has an impossible length: none is kept, as if it had not run.
  // (With a bound of the user's a branch-and-bound search cannot tell: it says no tree is within it.)
  const bool userBound = r.keep != 0 || (!exhaustive && searchOptions.upBound != 0);
  if (!distance && rc == 0 && r.impossibleTree && !r.possibleTree && (exhaustive || !userBound)) {
    if (r.scoreFile) {
      r.scoreFile = nullptr;
      closeOrDiscardOutputFileWriter(scoreOwner.release(), 1);
    }
    return abandonImpossibleSearch(previous);
  }
  settings.keep();  // the search ran: the options given stay

  int result = rc == 1 ? printHooks.error(0, "Memory allocation failed during the search.") : 0;
  if (r.scoreFile) {
    r.scoreFile = nullptr;
    // A failed write, close or rename is reported. The scores of a search the user stopped
    // stand; those of one that ran out of memory go.
    if (closeOrDiscardOutputFileWriter(scoreOwner.release(), rc == 1 ? 1 : 0) != 0) {
      result = 1;
      scorePath.clear();
    }
  }
  const PrintFunction say = appendSettingsSummary;  // the summary is kept for tree files too
  const char *method = exhaustive ? "Exhaustive" : "Branch-and-bound";
  if (rc == 2)
    say("\n%s search aborted:\n", method);
  else if (rc != 3)
    say("\n%s search completed:\n", method);
  if (rc != 2 && rc != 3 && r.overflow) say("  Tree buffer overflow; some trees not saved.\n");
  changeIndent(2);
  if (exhaustive) say("Number of trees evaluated = %llu\n", static_cast<unsigned long long>(r.evaluated));
  const uint32_t kept = getBufferTreeCount(buffer);
  const bool found = r.fdOnly ? r.evaluated > 0 : kept > 0;
  if (found && isCurrentScoreValid(r.best)) {
    if (distance) wholeTrees.fitForScoreText(wholeTrees.bestTree, r.n);
    say("Score of best tree found = \b%s\n", formatBestScore(r.best).text);
    if (distance) wholeTrees.fitForScoreText(wholeTrees.worstTree, r.n);
    if (exhaustive) say("Score of worst tree found = %s\n", formatBestScore(r.worst).text);
  } else if (rc != 2) {
    say("No trees exist of score %s or less\n",
                     (r.keep != 0 ? formatKeepScore(r.keep) : formatBestScore(searchOptions.upBound)).text);
  }
  say("Number of trees retained = %u\n", kept);
  printTimeUsed(&start, &end, 0, "", printHooks.print);
  changeIndent(-2);
  if (!scorePath.empty()) printHooks.print("\nTree scores written to file: %s\n", scorePath.c_str());
  if (wantDist && result == 0 && rc == 0 && found) {
    const std::string file =
        searchOptions.fdSaveToFile || (searchOptions.fdFile && *searchOptions.fdFile) ? getDistributionFileName(searchOptions.fdFile) : "";
    if (printFrequencyDistribution(dist, "\nFrequency distribution of tree scores:", exhaustive, searchOptions.fdClasses, file))
      result = 1;
  }
  if ((rc == 1 || rc == 2) && getBufferTreeCount(getTreeBuffer(nullptr)) == 0) previous.restore();
  return result ? result : rc == 2 ? 2 : 0;
}

} // namespace

int bandbCommand() { return runBranchAndBound(false); }
int allTreesCommand() { return runBranchAndBound(true); }

int findBranchAndBoundTrees(DataSet *ds, uint32_t maxTrees, const SwapSettings *constraint,
                            std::vector<SwapTopology> &trees, double *best, const BranchAndBoundReplicateStatus *status) {
  trees.clear();
  *best = 1e37;
  const SankoffZeroWeightSkipHold zeroWeightsSkipped;
  Run r;
  RunData data;
  r.replicateStatus = status && status->poll ? status : nullptr;
  if (status) {
    r.formKey = status->storedFormKey;
    r.formContext = status->context;
  }
  if (getCriterion() == kDistanceCriterion || getCriterion() == kLikelihoodCriterion) {
    WholeTreeSearch wholeTrees;
    if (!wholeTrees.prepare(r, ds, ds->activeTaxonCount))
      return printHooks.error(0, "Memory allocation failed while preparing a replicate.");
    if (constraint && constraint->groups) {
      bindRunConstraint(r, *constraint, ds->activeTaxonCount, r.n, -1);
      WholeTreeSearch::markRootInBackbone(r);
    }
    r.mulTrees = searchOptions.mulTrees != 0;
    r.collected = &trees;
    r.collectLimit = std::max<uint32_t>(maxTrees, 1);
    r.upperBound = usableBound(wholeTrees.startBound(r));
    const int rc = wholeTrees.search(r);
    *best = r.best;
    return rc == 2 ? 2 : 0;
  }
  const ParsimonyData *pd = getParsimonyData(ds);
  if (pd && needsGeneralSearch(pd)) {
    // The classes of the search engine, the constraint's groups tested as the bandb command does.
    GeneralSearch g;
    r.dataSet = ds;
    r.tolerance = getParsimonyTolerance();
    r.integral = !isRealValuedCriterion(kCurrentCriterionCode);
    if (!prepareGeneralSearch(r, g, ds, kSeqFurthest))
      return printHooks.error(0, "Memory allocation failed while preparing a replicate.");
    if (constraint && constraint->groups) bindRunConstraint(r, *constraint, ds->activeTaxonCount, g.engine.ntax, g.fixedTaxon);
    r.mulTrees = searchOptions.mulTrees != 0;
    r.collected = &trees;
    r.collectLimit = std::max<uint32_t>(maxTrees, 1);
    r.upperBound = r.best = usableBound(generalHeuristicBound(r, g));
    const int rc = searchGeneral(r, g);
    *best = r.best;
    return rc == 2 ? 2 : 0;
  }
  if (!prepareRun(r, data, ds)) return printHooks.error(0, "Memory allocation failed while preparing a replicate.");
  if (constraint && constraint->groups) bindRunConstraint(r, *constraint, ds->activeTaxonCount, r.n, -1);
  r.addSeq = kSeqFurthest;
  r.mulTrees = searchOptions.mulTrees != 0;
  r.collected = &trees;
  r.collectLimit = std::max<uint32_t>(maxTrees, 1);
  r.upperBound = r.best = usableBound(heuristicBound(r));
  const int rc = searchFromThreeTaxa(r);
  if (rc == 1) return printHooks.error(0, "Memory allocation failed during the search.");
  *best = r.best;
  return rc == 2 ? 2 : 0;
}

int checkBranchAndBoundCriterion() { return checkCriterionSettings(); }
