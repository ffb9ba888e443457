// The parsimony engine of the heuristic search: an unrooted binary tree over plain arrays
// (hung from one tip), its full two-pass state sets, stepwise addition, and NNI, SPR and TBR
// swapping in which every rearrangement is scored from a few state sets against the bound.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "parsimony/kernels/fitch_kernels.h"
#include "parsimony/scorer_chain.h"
#include "parsimony/search_class_records.h"
#include "search/swap_constraint_records.h"

struct RandomGenerator;
struct Tree;

// A topology: nodes 0..n-1 are the taxa, n..2n-3 the internal nodes; the tree hangs from
// the holder tip, whose only neighbour is the top node.
struct SwapTopology {
  std::vector<int32_t> parent;  // the holder's parent is -1; the top's parent is the holder
  std::vector<int32_t> kids;    // two per node (tips: -1)
  int32_t holder = 0;
  int32_t top = -1;
  // With irreversible, Dollo or stepmatrix characters: the tip standing for the ancestor (the
  // holder of every tree, one past the taxa).
  int32_t ancestor = -1;
};

enum SwapKind : int { kSwapNone = 0, kSwapNni = 1, kSwapSpr = 2, kSwapTbr = 3 };

// What a swapping pass is asked to do and what it reports.
struct SwapSettings {
  int kind = kSwapTbr;
  int32_t reconLimit = 0;     // largest reconnection distance, 0 none
  bool keepEqual = true;      // keep equally good trees (mulTrees)
  uint32_t maxTrees = 100;    // trees kept per replicate
  // Trees that will take the places of trees in memory once the search's best is below
  // replaceBelow (offset included; a replicate better than the earlier ones): their room then,
  // else 0 (maxTrees holds throughout).
  uint32_t maxTreesReplacing = 0;
  double replaceBelow = -1e300;
  double rearrLimit = 0;      // 0 none
  int64_t deadline = 0;       // processor time of the process (cpuDeadlineAfter), 0 none
  void (*poll)(void *context) = nullptr;  // called now and then (status lines)
  void *context = nullptr;
  // Enforced constraint: taxon groups every kept tree must hold (converse: must not all hold).
  const std::vector<std::vector<uint64_t>> *groups = nullptr;
  bool converse = false;
  // Backbone constraints: the taxa the backbone names (others may sit anywhere).
  const std::vector<uint64_t> *backboneTaxa = nullptr;
  // Convexity constraints: the groups are the subsets of a partition, each to stay connected
  // on the tree, with this many extra changes allowed.
  bool convexity = false;
  int32_t looseness = 0;
  // Trees held from an ancestor tip root there (groups are clades below it); otherwise the
  // ancestor is a free tip and the groups are splits of the taxa.
  bool ancestorRoots = false;
  // Which trees are kept (lengths with the offset). keepLength 0: none; every tree at or
  // below it is kept too, and swapped in turn.
  double keepLength = 0;
  uint32_t nbest = 0;    // keep the nbest best trees found, 0 off
  bool allSwap = false;  // with nbest: swap on every kept tree, not only the best
  bool steepest = false; // finish the rearrangements of a tree before moving to the best
  bool ecr = false;      // swap by double-edge contract-and-refine instead of the kind
  // The first window of reconnection distances reaches the limit (the quartet local search):
  // each clip tries every distance before the next clip is made. Otherwise a window holds one
  // distance and widens after a pass without a better tree.
  bool wholeFirstWindow = false;
  // At most nchuck trees of length at or above chuckLength (0 off); with abortRep, reaching
  // that limit abandons the search.
  uint32_t nchuck = 0;
  double chuckLength = 0;
  bool abortRep = false;
  // The starting trees: 0 only those not worse than the bound are swapped; 1 (lenient)
  // worse ones are swapped but not kept; 2 none is kept, all are swapped (retained trees).
  int startScreening = 0;
  bool (*stopRequested)(void *context) = nullptr;  // asked between clips: true stops the search
  // Told of every tree before its swapping pass, with the best length so far (offset included).
  void (*onSwapPass)(void *context, const SwapTopology &tree, double best) = nullptr;
  // Told once per swapped tree that a tree worth keeping found no room (Maxtrees), with the
  // tree's place (see swapRank) and the best length so far.
  void (*onFull)(void *context, long swapRank, double best) = nullptr;
  // Under branch collapsing, the identity of a kept tree as it will be stored (its zero-length
  // branches collapsed), or null: binary trees that collapse alike are stored as one tree, and
  // Maxtrees bounds the trees stored.
  std::vector<uint64_t> (*storedFormKey)(void *context, const SwapTopology &tree) = nullptr;
};

// The usual stopRequested: a pending interrupt that the user confirms.
bool interruptConfirmed(void *context);

// What a search reported beyond its trees. The place of a swapped tree (a swap rank): n > 0
// the n-th tree kept by this search, n < 0 the (-n)-th starting tree swapped without being
// kept, 0 none.
struct SwapOutcome {
  uint32_t skippedStarts = 0;  // starting trees worse than the bound, not swapped
  double startBound = 1e37;    // that bound (offset included), 1e37 none
  bool abandoned = false;      // the nchuck limit was reached under abortRep
  double abandonedLength = 0;  // the best length then (offset included)
  bool overflow = false;       // a tree worth keeping found no room
  bool steepestCut = false;    // steepest descent gave way to a full buffer or the nchuck limit
  bool interrupted = false;
  long swapRank = 0;           // the tree being swapped when an interrupt stopped the search
  long overflowRank = 0;       // the tree being swapped when a tree last found no room
  bool impossible = false;     // a tree of no valid length was met (swapped from, never kept)
};

struct SwapEngine {
  const FitchKernels *kernels = nullptr;
  // The kernels' classes of the layout (and, with node blocks, the symmetric stepmatrix
  // classes): every walk over the engine's sets goes through it.
  ScorerChain chain;
  const FitchLayout *layout = nullptr;
  const uint8_t *tipSets = nullptr;  // taxon t at t x nodeBytes
  size_t nodeBytes = 0;
  // Symmetric stepmatrix characters in the chain's node blocks: every node's sets are then a
  // block (nodeBytes its bytes, tipSets the taxa's blocks) and the walks take the block forms
  // of the slots; otherwise the sets are the Fitch node vectors alone.
  bool nodeBlocks = false;
  ChainNodeBlock block;
  uint32_t ntax = 0;
  double offset = 0;  // fixed length added to every reported length

  // Working sets by node: preliminary, upper (the rest of the tree on the node's branch),
  // and scratch for the clipped state (scratchE: the rest's branch sets, scratchR: the clipped
  // subtree's sets rerooted, by node).
  FitchBuffer prelim, upper, edge, scratchP, scratchU, scratchE, scratchS, scratchR;
  std::vector<double> nodeSteps, subtreeLength;
  std::vector<double> branchSteps;  // steps on each node's branch (its sets against its upper sets)
  std::vector<int32_t> stampP, stampU, stampS, stampPC, stampSame, stampE, stampR;
  std::vector<const uint8_t *> urPtr;  // upper sets of the rest, by node
  std::vector<const uint8_t *> edgeR;  // branch sets of the rest, by node (stampE)
  int32_t stamp = 0;
  SwapTopology tree;
  double length = 0;  // of the current tree, without the offset
  double rootSteps = 0;  // steps on the holder's branch
  std::vector<int32_t> order;  // the nodes of the last full pass, parents before children

  uint32_t taxaPlaced = 0;  // during stepwise addition (status lines), else 0
  uint32_t keptNow = 0;     // while swapping: trees kept so far, and those still to swap
  uint32_t toSwapNow = 0;
  double bestNow = 1e37;    // the best length kept so far (offset included); the caller resets it
  double rearrangements = 0;
  bool limitHit = false;  // rearrangement, time limit or interrupt
  int limitKind = 0;      // 2 interrupt, 3 time, 4 rearrangements

  // Irreversible, Dollo and stepmatrix characters (with node blocks the asymmetric ones
  // alone), scored on the tree rooted at the ancestor tip: their records by node (preliminary; after a clip; within a clipped subtree, and the
  // subtree rerooted), the nodes' increments and subtree lengths, and the root's cost.
  // An insertion rescores the directed part of the records node by node and each stepmatrix
  // character alone, each as far up as it changes; per node the directed increment and every
  // stepmatrix character's (unweighted), and the same at the root.
  std::unique_ptr<SearchClassRecords> classes;
  bool rootedClasses = false;  // those characters need the root (the ancestor is no free tip)
  ClassRecordLayout directedPart, stepmatrixPart;
  uint32_t stepmatrixChars = 0;
  FitchBuffer rootedTips;  // the taxa's Fitch sets and the ancestor's (every state)
  FitchBuffer classPrelim, classClip, classUpper, classRerooted, classPath, stepmatrixScratch;
  std::vector<double> classInc, classBelow, classIncClip, classUpperLength, classRerootedLength;
  std::vector<double> classDirInc, classDirIncClip, classCharInc, classCharIncClip, classCharRoot, classCharRestRoot;
  std::vector<int32_t> classStampClip, classStampUpper, classStampRerooted;
  std::vector<int32_t> classPathNodes, classPathSiblings;
  double classLength = 0, classRoot = 0, classDirRoot = 0;  // of the current tree
  double classRest = 0, classDirRestRoot = 0;               // of the rest of the tree after the clip

  // Per-character mode (threshold parsimony, implied weights: a step's cost depends on the
  // character's other steps). Lengths are then the criterion's scores (lower is better, no
  // offset): each representative's Fitch steps on the current tree (charSteps, with the sum
  // of the criterion's terms over them), and the same without the branch of the clipped
  // subtree (clipSteps); a join is scored from those and its change mask.
  std::unique_ptr<CharacterScoring> perCharacter;
  std::vector<int32_t> charSteps, clipSteps;
  double termSum = 0, clipTermSum = 0;
  FitchBuffer changeMask;

  // While a search or an addition under an enforced constraint runs: the constraint's records
  // by node, made by the full pass with the state sets; moves are tested on them.
  SwapConstraintState constraint;
};

// The taxa among the first tips of the engine's tree (its taxaPlaced, or its ntax), as the
// status lines count them: the tip that stands for the ancestor, and the tip past the taxa
// that marks the root of a clock tree (rootMarker), are no taxa.
uint32_t taxaAmongTips(const SwapEngine &engine, uint32_t tips, bool rootMarker);

// Prepares the engine for the data (vectors for 2n - 2 nodes); false when memory runs out.
// For the active data set's packed sets under threshold parsimony or implied weights the
// engine runs in per-character mode (its lengths are the criterion's scores).
// For the active data set's packed sets with irreversible, Dollo or stepmatrix characters the
// engine also scores those, on trees rooted at an extra tip for the ancestor (its ntax counts
// it; the orders of taxa given to the builders may leave it out). With nodeBlocks the
// symmetric stepmatrix characters of those are scored in the chain's node blocks, the others
// (irreversible, Dollo, asymmetric stepmatrices) on their class records; without, all of them
// on the class records and the sets are the Fitch vectors alone.
bool initSwapEngine(SwapEngine &engine, const FitchKernels &kernels, const FitchLayout &layout, const uint8_t *tipSets,
                    uint32_t ntax, double offset, bool nodeBlocks = false);
// The full pass over the engine's tree; returns its length (offset included).
double scoreSwapTree(SwapEngine &engine);
// Per-character mode: the partial lengths of the engine's scored tree without the branch of
// subtree s (the tree with s clipped, s's own steps kept).
void clipPerCharacterSteps(SwapEngine &engine, int32_t s);
// Per-character mode: the score of the tree made by joining sets x to a branch of sets y,
// from the partial lengths of the scored tree (a new taxon joins) or, with clipped, of the
// last clip (the clipped subtree rejoins). Once the score is sure to exceed bound, some value
// above bound.
double perCharacterJoinScore(SwapEngine &engine, const uint8_t *x, const uint8_t *y, bool clipped,
                             double bound = 1e300);

// Stepwise addition in the given order of taxa (all of them): each taxon joins the branch
// where it adds the fewest steps (the first such branch). Returns the length, or 1e37 when
// the settings' stopRequested stopped it between taxa (limitHit and limitKind 2 then set).
// With a positive constraint in the settings, each taxon joins the cheapest branch that keeps
// every group (restricted to the taxa placed so far) a group of the tree.
// pick 1 (closest) or 2 (furthest): after the starting taxa of the order (see
// dynamicAdditionOrder), the next to join is the one whose cheapest branch costs least or most,
// every class of characters counted; 0 takes the order as it is.
double buildStepwiseTree(SwapEngine &engine, const std::vector<uint32_t> &order, const SwapSettings *constraint = nullptr,
                         int pick = 0);
// Stepwise addition holding up to hold trees at each step: every branch of every held tree
// is tried for the next taxon of the order, and the hold shortest distinct trees go on (a
// tree equal to the worst held one does not displace it, a shorter one takes its place). The
// trees and their lengths in the order they hold in the buffer, not sorted by length.
// With pick 1 (closest) every unplaced taxon is tried on every branch of every held tree; with
// pick 2 (furthest) each held tree's furthest taxon on every branch of that tree.
void buildHeldStepwiseTrees(SwapEngine &engine, const std::vector<uint32_t> &order, uint32_t hold,
                            const SwapSettings *constraint, std::vector<SwapTopology> &trees,
                            std::vector<double> &lengths, int pick = 0);
// The length (offset included) of the engine's tree with the taxon joined to the branch above
// node y, from the sets of its last full pass (scoreSwapTree); the tree is left as it is.
double insertionLength(SwapEngine &engine, uint32_t taxon, int32_t y);
// The same without the irreversible, Dollo and stepmatrix characters of the class records.
double fitchInsertionLength(SwapEngine &engine, uint32_t taxon, int32_t y);
// A node's class record of the last full pass (a taxon's own for a tip).
const uint8_t *swapClassRecord(const SwapEngine &engine, int32_t v);
// The order of the closest (pick 1) or furthest (pick 2) addition sequence as far as it is
// fixed before building: the triple a < b < c with the shortest (closest) or longest
// (furthest) three-taxon tree, the first such, then the other taxa in increasing order. Every
// class of characters counts. With an ancestor tip the order starts with it: when the
// characters need the root, the ancestor and the pair a < b with the shortest or longest tree
// with it start the tree; otherwise the ancestor joins the triple as a free tip.
std::vector<uint32_t> dynamicAdditionOrder(SwapEngine &engine, int pick);
// A random tree: taxa in the given order, each on a uniformly drawn branch.
double buildRandomSwapTree(SwapEngine &engine, const std::vector<uint32_t> &order, RandomGenerator *rng);

// Swaps on the trees list (the first must be the engine's tree) to a local optimum: a better
// rearrangement replaces the list by the new tree and swapping starts again; with keepEqual,
// equally good new trees join the list (up to maxTrees) and are swapped in turn. Returns the
// best length (offset included); trees holds the best trees found.
double swapToLocalOptimum(SwapEngine &engine, std::vector<SwapTopology> &trees, const SwapSettings &settings);
// The same under every keep rule of the settings: trees enter with their lengths (offset
// included; missing ones are scored) and leave as the trees kept with theirs. Returns the best
// length found (1e37 when no tree was kept).
double swapToLocalOptimum(SwapEngine &engine, std::vector<SwapTopology> &trees, std::vector<double> &lengths,
                          const SwapSettings &settings, SwapOutcome &outcome);

// The key of a topology for duplicate checks: equal keys, the same unrooted tree.
std::vector<uint64_t> swapTopologyKey(const SwapTopology &topology, uint32_t ntax);

// Whether the topology (or the partial tree of the taxa in it) keeps the constraint of the
// settings: all groups present, or under converse some group missing. True without groups.
bool satisfiesConstraint(const SwapTopology &topology, uint32_t ntax, const SwapSettings &settings);

// The number of rearrangements of the engine's tree under the settings (NNI: 2(n - 3)).
double countRearrangements(SwapEngine &engine, const SwapSettings &settings);
// The same under the settings' enforced constraint: the distinct trees one rearrangement away
// that keep it (equal to the count above when every tree keeps it).
double countConstrainedRearrangements(SwapEngine &engine, const SwapSettings &settings);
// The trees one rearrangement of the settings' kind away from the engine's tree, as swapping
// visits them (a tree may come more than once), with the lengths swapping gives them (offset
// included). For checks of the swapper. With keeps and a constraint in the settings, whether
// the constraint's records let each tree be kept (1) or refuse it (0), as swapping tests it.
// The pass starts its clips from node start (see listSwapPairs), -1 none.
void listRearrangements(SwapEngine &engine, const SwapSettings &settings, std::vector<SwapTopology> &trees,
                        std::vector<double> &lengths, std::vector<uint8_t> *keeps = nullptr, int32_t start = -1);

// One rearrangement as a pass names it: the clipped node, the node whose branch the clipped
// subtree is rerooted on (the clipped node itself: as it is rooted) and the node above whose
// branch it joins the rest (the holder: the top's subtree rerooted alone).
struct SwapPair {
  int32_t clip, reroot, regraft;
  bool operator==(const SwapPair &) const = default;
};
// The pairs one pass of the settings' kind tries on the engine's tree, in the order it tries
// them, with the clips starting from node start (-1: none, as for a tree just loaded). A pass
// clips every node but the holder once per window of reconnection distances (1, then 2-4,
// 5-16, ... up to the limit; 1-4 first from a start node), and tries a clip's pairs by total
// distance, then by rerooting distance. The tree's topology alone is needed.
std::vector<SwapPair> listSwapPairs(SwapEngine &engine, const SwapSettings &settings, int32_t start = -1);

// The same unrooted tree hung from taxon 0, as trees are stored and then swapped: a pass from
// no start node clips in preorder from there, whatever taxon the tree was built from. A tree
// hung from the ancestor tip is returned as it is.
SwapTopology hungFromFirstTaxon(const SwapTopology &topology, uint32_t ntax);

// Conversions with the tree object (binary trees of all taxa); the tree is hung from taxon 0.
// A topology rooted at the ancestor tip becomes a rooted tree when the characters need one
// (irreversible, Dollo, asymmetric stepmatrices), else an unrooted one; a tree of one taxon
// fewer than ntax is taken as rooted at its root, or at taxon 0's branch when unrooted.
void swapTopologyToTree(const SwapTopology &topology, Tree *tree, uint32_t ntax);
bool treeToSwapTopology(Tree *tree, uint32_t ntax, SwapTopology &topology);
// A topology hung from its ancestor tip (number ancestor, one past the taxa) as a tree of the
// taxa rooted at the ancestor's neighbour, whatever the characters need.
void rootedTopologyToTree(const SwapTopology &topology, Tree *tree);

// The taxa below each internal branch of the engine's current tree (as seen from the holder)
// on which no character needs to change: the branches of zero maximum length. The engine's
// sets must be those of the tree (scoreSwapTree).
std::vector<std::vector<uint64_t>> zeroLengthSplits(const SwapEngine &engine);
