// The puzzle command: every quartet of taxa is scored under the current criterion (its three
// four-taxon trees) and reduced to a code of the topologies it prefers; puzzling steps then
// build whole trees by inserting taxa in random orders on the branch fewest quartets object
// to; the trees of the steps, weighted by how often each was found, give a majority-rule
// consensus with support values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/combinatorics.h"
#include "core/console_writer.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/timers.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/model.h"
#include "likelihood/likelihood_session.h"
#include "parsimony/parsimony_options.h"
#include "search/criterion.h"
#include "search/tree_evaluation.h"
#include "species/early_tree_file.h"
#include "species/puzzling_status.h"
#include "species/quartet_puzzling.h"
#include "species/quartet_trees.h"
#include "species/species_commands.h"
#include "species/species_options.h"
#include "trees/consensus.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_output_file.h"
#include "trees/tree_rooting.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr uint32_t kMaxPuzzleTaxa = 477;

struct PuzzleSettings {
  uint32_t steps = 1000;
  uint64_t seedA = 0, seedB = 0;
  bool showTree = true, groupFrequencies = true;
  int32_t cutoffPct = 5;
  bool fullPenalties = false;
  std::string treeFile;  // empty: no file
  bool append = false;
  int32_t statusSeconds = 0;  // between status lines, 0 none
  bool rooted = false;        // rooted triples (parsimony with the ancestor or directed characters)
  bool approximate = true;    // likelihood: quartets scored from least-squares lengths alone
  bool allowParEst = false;   // likelihood: model parameters may be estimated for every quartet
  bool kernelLengths = false; // parsimony lengths straight from the kernels' tree arrays
};

// The likelihood settings the command holds while it runs: least-squares start lengths on ML
// distances and an approximation limit of 0 (quartets scored from those lengths, no branch-length
// passes) or 100, the engine told that it scores quartets. The settings go back at the end and
// the engine is made again for the next analysis.
class PuzzleLikelihoodScope {
public:
  explicit PuzzleLikelihoodScope(bool approximate)
      : method(likelihoodOptions.initBrLenMethod), mlDistances(likelihoodOptions.mlDistforLS),
        useLimit(likelihoodOptions.useApproxLim), limit(likelihoodUserValues.approxLim) {
    likelihoodOptions.initBrLenMethod = 1;
    likelihoodOptions.mlDistforLS = 1;
    if (approximate) likelihoodOptions.useApproxLim = 1;
    likelihoodUserValues.approxLim = approximate ? 0.0 : 100.0;
    LikelihoodContext &context = openSessionLikelihoodContext();
    setLikelihoodFlag(&context, kLikePuzzling, true);
    setLikelihoodFlag(&context, kLikePuzzleApproximate, approximate);
    setLikelihoodInitialised(false);
  }
  PuzzleLikelihoodScope(const PuzzleLikelihoodScope &) = delete;
  PuzzleLikelihoodScope &operator=(const PuzzleLikelihoodScope &) = delete;
  ~PuzzleLikelihoodScope() {
    likelihoodOptions.initBrLenMethod = method;
    likelihoodOptions.mlDistforLS = mlDistances;
    likelihoodOptions.useApproxLim = useLimit;
    likelihoodUserValues.approxLim = limit;
    if (LikelihoodContext *context = sessionLikelihoodContext()) {
      setLikelihoodFlag(context, kLikePuzzling, false);
      setLikelihoodFlag(context, kLikePuzzleApproximate, false);
    }
    setLikelihoodInitialised(false);
  }

private:
  int32_t method;
  uint8_t mlDistances, useLimit;
  double limit;
};

// Builds the small trees of the quartet evaluation, one after another, in the working tree:
// the first is built on a freshly reset tree, every later one after resetting only the nodes
// the one before used (the scorers touch no others but the tips' sort keys), so that a tree
// costs the same whatever the number of taxa.
class SmallTreeBuilder {
public:
  explicit SmallTreeBuilder(Tree *tree) : tree_(tree) {}

  // The unrooted four-taxon tree ab|cd, the other taxa absent.
  void quartet(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t n = reset(a, b, c, d);
    TreeNode *u = &tree_->nodes[n + 1], *v = &tree_->nodes[n + 2];
    tree_->root = &tree_->tips[a];
    appendChild(tree_->root, u);
    appendChild(u, &tree_->tips[b]);
    appendChild(u, v);
    appendChild(v, &tree_->tips[c]);
    appendChild(v, &tree_->tips[d]);
    tree_->flags &= ~kTreeRooted;
    markTreeTopologyChanged(tree_);
  }

  // The rooted tree (outgroup,(b,c)), the other taxa absent.
  void triple(uint32_t outgroup, uint32_t b, uint32_t c) {
    uint32_t n = reset(outgroup, b, c, outgroup);
    TreeNode *u = &tree_->nodes[n + 1], *v = &tree_->nodes[n + 2];
    tree_->root = &tree_->nodes[0];
    appendChild(tree_->root, u);
    appendChild(u, &tree_->tips[outgroup]);
    appendChild(u, v);
    appendChild(v, &tree_->tips[b]);
    appendChild(v, &tree_->tips[c]);
    tree_->flags |= kTreeRooted;
    markTreeTopologyChanged(tree_);
  }

private:
  // Resets the tree for the taxa a..d (d may repeat a); the capacity.
  uint32_t reset(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t n = tree_->capacity;
    if (!primed_) {
      resetTree(tree_, n);
      primed_ = true;
    } else {
      resetTreeNodes(tree_, n, used_, 7);
    }
    TreeNode *nodes = tree_->nodes;
    TreeNode *const used[7] = {&nodes[0], &nodes[n + 1], &nodes[n + 2], &nodes[a + 1], &nodes[b + 1], &nodes[c + 1],
                               &nodes[d + 1]};
    std::copy(used, used + 7, used_);
    return n;
  }

  Tree *tree_;
  bool primed_ = false;
  TreeNode *used_[7] = {};
};

} // namespace

namespace {

// Rooted triples are puzzled as the quartets of the taxa and one more leaf, n, standing for
// the root: a triple's outgroup is the root's partner, and the branch to that leaf is the
// branch above the root.
struct PuzzleRun {
  const PuzzleSettings &settings;
  uint32_t n;
  bool rooted = false;
  std::vector<uint8_t> codes;  // by quartetCodeIndex (tripleCodeIndex when rooted) of the sorted taxa
  RandomGenerator generator{};
  // Work arrays of the insertions, kept between them.
  std::vector<uint32_t> meeting, subtreeStart, subtreeSize;
  std::vector<int64_t> pathEnds;

  // The stored code of the sorted quartet (of its triple, the root leaf last, when rooted),
  // unresolved.
  uint8_t storedCode(const uint32_t q[4]) const {
    return rooted ? codes[tripleCodeIndex(q[0], q[1], q[2])] : codes[quartetCodeIndex(q[0], q[1], q[2], q[3])];
  }

  // The quartet of four distinct taxa ordered so that the first two are sisters. A rooted
  // triple's tie is drawn among its outgroups.
  void orderQuartet(uint32_t q[4]) {
    std::sort(q, q + 4);
    orderSortedQuartet(q, storedCode(q));
  }

  // The same for a sorted quartet and its stored code.
  void orderSortedQuartet(uint32_t q[4], uint8_t stored) {
    uint8_t code = rooted ? tripleAsQuartetCode(resolveTiedTopology(&generator, stored))
                          : resolveTiedTopology(&generator, stored);
    uint32_t b = q[1], c = q[2], d = q[3];
    if (code == 2) {
      q[1] = c;
      q[2] = b;
    } else if (code == 4) {
      q[1] = d;
      q[2] = b;
      q[3] = c;
    }
  }

  // One puzzling step: a tree of all taxa in assembly form.
  AssemblyTree step() {
    std::vector<uint32_t> order(n);
    randomPermutation(&generator, order.data(), n);
    // Rooted: the root leaf joins the first three taxa at once.
    if (rooted) order.insert(order.begin() + 3, n);
    AssemblyTree t(rooted ? n + 1 : n);
    uint32_t q[4] = {order[0], order[1], order[2], order[3]};
    orderQuartet(q);
    uint32_t u = t.newInternal(), v = t.newInternal();
    t.link(u, q[0]);
    t.link(u, q[1]);
    t.link(u, v);
    t.link(v, q[2]);
    t.link(v, q[3]);
    std::vector<uint32_t> placed(order.begin(), order.begin() + 4);
    std::sort(placed.begin(), placed.end());
    for (uint32_t i = 4; i < order.size(); i++) insert(t, placed, order[i]);
    return t;
  }

  // Leaves of the puzzled trees: the taxa, and the root leaf when rooted.
  uint32_t leafCount() const { return rooted ? n + 1 : n; }

  // meeting[a * leaves + b]: the node where the paths from leaves a and b to the root (the
  // root leaf, or the first placed taxon) meet, for every two placed leaves. The leaves below
  // a node are consecutive in preorder: the two child ranges of each node meet there.
  void findMeetingNodes(const AssemblyTree &t, const std::vector<uint32_t> &preorder,
                        const std::vector<int64_t> &parent, uint32_t root) {
    const uint32_t stride = leafCount();
    meeting.resize(size_t(stride) * stride);
    size_t nodes = t.adjacent.size();
    std::vector<uint32_t> &first = subtreeStart, &count = subtreeSize;
    first.assign(nodes, 0);
    count.assign(nodes, 1);
    for (size_t i = preorder.size(); i-- > 0;) {
      uint32_t y = preorder[i];
      first[y] = static_cast<uint32_t>(i);
      if (y != root) count[parent[y]] += count[y];
    }
    for (uint32_t y : preorder) {
      if (y == root) {
        for (uint32_t z : preorder)
          if (z < stride) meeting[size_t(root) * stride + z] = meeting[size_t(z) * stride + root] = root;
        continue;
      }
      const auto &next = t.adjacent[y];
      for (size_t i = 0; i < next.size(); i++) {
        uint32_t c1 = next[i];
        if (c1 == parent[y]) continue;
        for (size_t j = i + 1; j < next.size(); j++) {
          uint32_t c2 = next[j];
          if (c2 == parent[y]) continue;
          for (uint32_t p = first[c1]; p < first[c1] + count[c1]; p++) {
            uint32_t a = preorder[p];
            if (a >= stride) continue;
            for (uint32_t q = first[c2]; q < first[c2] + count[c2]; q++) {
              uint32_t b = preorder[q];
              if (b < stride) meeting[size_t(a) * stride + b] = meeting[size_t(b) * stride + a] = y;
            }
          }
        }
      }
    }
  }

  void insert(AssemblyTree &t, std::vector<uint32_t> &placed, uint32_t x) {
    // The tree hung from the first placed taxon: parents, depths and the preorder of nodes.
    size_t nodes = t.adjacent.size();
    std::vector<int64_t> parent(nodes, -1);
    std::vector<uint32_t> depth(nodes, 0), preorder;
    uint32_t root = rooted ? n : placed[0];
    std::vector<uint32_t> stack{root};
    parent[root] = root;
    while (!stack.empty()) {
      uint32_t a = stack.back();
      stack.pop_back();
      preorder.push_back(a);
      const auto &next = t.adjacent[a];
      for (auto it = next.rbegin(); it != next.rend(); ++it)
        if (parent[*it] < 0) {
          parent[*it] = a;
          depth[*it] = depth[a] + 1;
          stack.push_back(*it);
        }
    }
    // Penalty of the branch above each node (root excluded).
    std::vector<double> penalty(nodes, 0.0);
    // Strimmer penalties: a path a-b is registered as +1 at its ends and -2 where they meet,
    // and every branch then gets the sum over the subtree below it.
    if (!settings.fullPenalties) findMeetingNodes(t, preorder, parent, root);
    std::vector<int64_t> &registered = pathEnds;
    registered.assign(nodes, 0);
    const uint32_t stride = leafCount();
    auto penalisePath = [&](uint32_t a, uint32_t b) {
      registered[a]++;
      registered[b]++;
      registered[meeting[a * stride + b]] -= 2;
    };
    std::vector<uint8_t> partnerSide(nodes);
    auto penaliseAllButPartnerSide = [&](uint32_t a, uint32_t b, uint32_t partner) {
      // The meeting node of a, b and partner: on the path a-b, closest to partner.
      std::vector<uint8_t> onPath(nodes, 0);
      uint32_t x1 = a, x2 = b;
      while (x1 != x2) {
        if (depth[x1] >= depth[x2]) {
          onPath[x1] = 1;
          x1 = static_cast<uint32_t>(parent[x1]);
        } else {
          onPath[x2] = 1;
          x2 = static_cast<uint32_t>(parent[x2]);
        }
      }
      onPath[x1] = 1;
      // Climbing from partner meets the path, or passes beside it: the meeting node is then
      // the path's top.
      uint32_t m = partner;
      while (m != root && !onPath[m]) m = static_cast<uint32_t>(parent[m]);
      if (!onPath[m]) m = x1;
      std::fill(partnerSide.begin(), partnerSide.end(), 0);
      std::vector<uint32_t> todo{partner};
      partnerSide[partner] = 1;
      while (!todo.empty()) {
        uint32_t y = todo.back();
        todo.pop_back();
        for (uint32_t z : t.adjacent[y])
          if (z != m && !partnerSide[z]) {
            partnerSide[z] = 1;
            todo.push_back(z);
          }
      }
      for (uint32_t y : preorder)
        if (y != root && !partnerSide[y] && !partnerSide[parent[y]]) penalty[y] += 1;
    };
    for (size_t i = 0; i < placed.size(); i++)
      for (size_t j = i + 1; j < placed.size(); j++)
        for (size_t k = j + 1; k < placed.size(); k++) {
          // Rooted: the triples of x and two taxa, the root leaf (placed last) the fourth.
          if (rooted && placed[k] != n) continue;
          // The quartet sorted: x in its place among the three (placed is sorted).
          const uint32_t low = placed[i], middle = placed[j], high = placed[k];
          uint32_t q[4] = {low, middle, high, x};
          if (x < low) {
            q[0] = x, q[1] = low, q[2] = middle, q[3] = high;
          } else if (x < middle) {
            q[1] = x, q[2] = middle, q[3] = high;
          } else if (x < high) {
            q[2] = x, q[3] = high;
          }
          // A quartet that prefers none of its topologies says nothing about where x goes: a
          // random resolution would only add noise to the penalties.
          uint8_t stored = storedCode(q);
          if (stored == 7) continue;  // a tie of all three, of a triple's outgroups as well
          orderSortedQuartet(q, stored);
          // q[0], q[1] are sisters, as are q[2], q[3].
          uint32_t partner, a, b;
          if (q[0] == x || q[1] == x) {
            partner = q[0] == x ? q[1] : q[0];
            a = q[2];
            b = q[3];
          } else {
            partner = q[2] == x ? q[3] : q[2];
            a = q[0];
            b = q[1];
          }
          if (settings.fullPenalties)
            penaliseAllButPartnerSide(a, b, partner);
          else
            penalisePath(a, b);
        }
    if (!settings.fullPenalties)
      for (size_t i = preorder.size(); i-- > 1;) {
        uint32_t y = preorder[i];
        registered[parent[y]] += registered[y];
        penalty[y] = static_cast<double>(registered[y]);
      }
    double best = 0;
    std::vector<uint32_t> ties;
    for (uint32_t y : preorder) {
      if (y == root) continue;
      if (ties.empty() || penalty[y] < best) {
        best = penalty[y];
        ties.assign(1, y);
      } else if (penalty[y] == best) {
        ties.push_back(y);
      }
    }
    uint32_t chosen = ties.size() == 1 ? ties[0] : ties[randomInteger(&generator, static_cast<uint32_t>(ties.size()))];
    t.insertOnEdge(chosen, static_cast<uint32_t>(parent[chosen]), x);
    placed.insert(std::upper_bound(placed.begin(), placed.end(), x), x);
  }
};

int64_t wallNow() { return static_cast<int64_t>(std::time(nullptr)); }

// The end of a quartet (or triple) evaluation stopped by the user; 2.
int quartetEvaluationAborted() {
  clearStatusText();
  printHooks.print("\nQuartet puzzling analysis aborted during quartet evaluation.\n");
  return 2;
}

// Scores the three rooted trees of every triple into run.codes; 0, 1 or 2.
int evaluateTriples(PuzzleRun &run, DataSet *dataSet, PuzzlingStatus &status) {
  Tree *tree = getWorkingTree();
  SmallTreeBuilder build(tree);
  uint32_t n = run.n;
  try {
    run.codes.assign(binomialUnsigned(n, 3), 0);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Not enough memory for the rooted triples of %u taxa.", n);
  }
  showStatusText("Evaluating all rooted triples...");
  uint64_t evaluated = 0;
  for (uint32_t c = 2; c < n; c++)
    for (uint32_t b = 1; b < c; b++)
      for (uint32_t a = 0; a < b; a++) {
        // Outgroup a, b, c in turn.
        const uint32_t tops[3][3] = {{a, b, c}, {b, a, c}, {c, a, b}};
        double scores[3];
        const uint32_t taxa[3] = {a, b, c};
        bool failed = run.settings.kernelLengths && parsimonyTripleLengths(dataSet, n, taxa, scores) != 0;
        for (int t = 0; t < 3 && !failed && !run.settings.kernelLengths; t++) {
          build.triple(tops[t][0], tops[t][1], tops[t][2]);
          failed = scoreTreeUnderCriterion(tree, dataSet, &scores[t]) != 0;
        }
        if (failed) {
          // A scoring the user stopped ends the evaluation as the interrupt after it would.
          if (isInterruptPending()) return quartetEvaluationAborted();
          clearStatusText();
          return 1;
        }
        run.codes[tripleCodeIndex(a, b, c)] = quartetCodeFromScores(scores);
        status.report(PuzzlingStatus::kQuartets, ++evaluated, wallNow(), isStatusDue());
        if (isInterruptPending()) return quartetEvaluationAborted();
      }
  clearStatusText();
  status.finish(PuzzlingStatus::kQuartets, evaluated, wallNow());
  return 0;
}

// Scores the three trees of every quartet into run.codes; 0, 1 or 2.

int evaluateQuartets(PuzzleRun &run, DataSet *dataSet, bool likelihood, PuzzlingStatus &status) {
  Tree *tree = getWorkingTree();
  SmallTreeBuilder build(tree);
  uint32_t n = run.n;
  uint64_t total = binomialUnsigned(n, 4);
  try {
    run.codes.assign(total, 0);
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Not enough memory for the quartets of %u taxa.", n);
  }
  showStatusText("Evaluating all quartets...");
  uint64_t evaluated = 0;
  for (uint32_t d = 3; d < n; d++)
    for (uint32_t c = 2; c < d; c++)
      for (uint32_t b = 1; b < c; b++)
        for (uint32_t a = 0; a < b; a++) {
          const uint32_t tops[3][4] = {{a, b, c, d}, {a, c, b, d}, {a, d, b, c}};
          double scores[3];
          const uint32_t taxa[4] = {a, b, c, d};
          bool failed = run.settings.kernelLengths && parsimonyQuartetLengths(dataSet, n, taxa, scores) != 0;
          for (int t = 0; t < 3 && !failed && !run.settings.kernelLengths; t++) {
            build.quartet(tops[t][0], tops[t][1], tops[t][2], tops[t][3]);
            failed = scoreTreeUnderCriterion(tree, dataSet, &scores[t]) != 0;
          }
          if (failed) {
            // A scoring the user stopped ends the evaluation as the interrupt after it would.
            if (isInterruptPending()) return quartetEvaluationAborted();
            clearStatusText();
            return 1;
          }
          uint8_t code;
          if (likelihood) {
            double lnL[3] = {-scores[0], -scores[1], -scores[2]}, weights[3];
            code = quartetCodeFromLikelihoods(lnL, weights);
          } else {
            code = quartetCodeFromScores(scores);
          }
          run.codes[quartetCodeIndex(a, b, c, d)] = code;
          status.report(PuzzlingStatus::kQuartets, ++evaluated, wallNow(), isStatusDue());
          if (isInterruptPending()) return quartetEvaluationAborted();
        }
  clearStatusText();
  status.finish(PuzzlingStatus::kQuartets, evaluated, wallNow());
  return 0;
}

int parsePuzzleOptions(PuzzleSettings *st) {
  if (ensurePathBuffer(&speciesOptions.puzzleTreeFile, "") != 0) return 1;
  interpOptions.append = interpOptions.replace = 0;
  OptionSettingsSnapshot settings(kPuzzleOptions);
  int parsed = parseCommandOptions(kPuzzleOptions, nullptr, nullptr);
  if (parsed <= 0) return parsed == 0 ? 1 : -1;
  const SpeciesOptions &o = speciesOptions;
  settings.keep();
  st->steps = static_cast<uint32_t>(o.puzzleNPuzzles);
  seedFromParts(o.puzzleSeed[0], o.puzzleSeed[1], o.puzzleSeed[2], o.puzzleSeed[3], &st->seedA, &st->seedB);
  st->showTree = o.puzzleShowTree != 0;
  st->groupFrequencies = o.puzzleGrpFreq != 0;
  st->cutoffPct = o.puzzleCutoffPct;
  st->fullPenalties = o.puzzlePenalties == 1;
  st->treeFile = o.puzzleTreeFile ? o.puzzleTreeFile : "";
  st->append = interpOptions.append != 0;
  st->statusSeconds = std::max(o.puzzleDstatus, 0);
  st->approximate = o.puzzleUseApproxLim != 0;
  st->allowParEst = o.puzzleAllowParEst != 0;
  return 0;
}

// The trees of the steps with their counts: "tree puzzle_%d = [&U] [&W %g] ...;" ([&R] for
// rooted triples).
int writeStepTrees(TreeBuffer *steps, const PuzzleSettings &st, DataSet *dataSet, Tree *tree, EarlyTreeFile &file) {
  if (file.use() != 0) return 1;
  writeTreeFileHeader(false, false, dataSet);
  writeOutputFileText("[!>Trees found during puzzling step (weights are number of times each tree was found)]\n");
  writeTranslateTable(dataSet);
  uint32_t count = getBufferTreeCount(steps);
  for (uint32_t i = 1; i <= count; i++) {
    loadTreeFromBuffer(steps, i, tree);
    if (!st.rooted && countChildren(tree->root) == 1 && !tree->root->parent) promoteRootChild(tree, nullptr);
    writeOutputFileFormatted("tree puzzle_%u = [&%c] [&W %g] ", i, st.rooted ? 'R' : 'U', getTreeWeight(steps, i - 1));
    if (writeTreeDescription(tree, false, kNoLengths, false, 0, true, ',', 0, nullptr) != 0) {
      file.drop();
      return 1;
    }
    writeOutputFileText(";\n");
  }
  writeOutputFileText("end;\n");
  if (file.finish() != 0) return 1;
  printHooks.print("\nTrees for each puzzling step written to treefile: %s\n", st.treeFile.c_str());
  setTreesSaved(true);
  return 0;
}

int runPuzzle(DataSet *ds, const PuzzleSettings &st) {
  int criterion = resolveCriterion(kCurrentCriterion);
  bool likelihood = criterion == 1;
  if (likelihood && likelihoodOptions.clock)
    return printHooks.error(534, "Quartet puzzling is not supported with molecular-clock constraint.");
  std::optional<PuzzleLikelihoodScope> likelihoodScope;
  if (likelihood) {
    // ML distances need the model's parameters fixed: the analysis is first prepared without
    // them to learn whether any parameter is left to estimate.
    likelihoodScope.emplace(st.approximate);
    likelihoodOptions.mlDistforLS = 0;
  }
  if (prepareAnalysis(criterion, 0, false) != 0) return 1;
  if (likelihood) {
    const LikelihoodContext *context = sessionLikelihoodContext();
    if (context != nullptr && anyParameterEstimated(*context)) {
      // Every quartet then has its parameters estimated, with exact likelihoods only.
      if (!st.allowParEst)
        return printHooks.error(564, "Estimation of model parameters (other than branch lengths) is not allowed "
                                     "during quartet puzzling. You should estimate them separately and then fix "
                                     "them for the puzzling analysis.");
      if (st.approximate)
        return printHooks.error(0, "Use of approximate likelihoods is not allowed when model parameters are being "
                                   "estimated during quartet puzzling.");
    } else {
      likelihoodOptions.mlDistforLS = 1;
      if (prepareAnalysis(criterion, 0, false) != 0) return 1;
    }
  }
  // Opened before the work, so that a file that cannot be made is reported at once.
  EarlyTreeFile treeFile;
  if (!st.treeFile.empty()) {
    int orc = treeFile.open(st.treeFile.c_str(), st.append);
    if (orc != 0) return orc == 2 ? 1 : orc;
  }
  uint32_t n = ds->activeTaxonCount;
  PuzzleRun run{st, n, st.rooted, {}, {}, {}, {}, {}, {}};
  const uint64_t examined = st.rooted ? binomialUnsigned(n, 3) : binomialUnsigned(n, 4);
  seedRandomGenerator(&run.generator, st.seedA, st.seedB);
  // The summary is kept too: tree files saved later repeat it.
  clearSettingsSummary();
  const PrintFunction print = appendSettingsSummary;
  print("\nQuartet puzzling analysis:\n");
  changeIndent(2);
  print("Number of quartets to examine = %llu\n", static_cast<unsigned long long>(examined));
  // What the engine does: likelihoods conditioned on variability are never approximated.
  const LikelihoodContext *context = likelihood ? sessionLikelihoodContext() : nullptr;
  const bool approximate = context != nullptr && (context->flags & kLikeApproxLimit) != 0;
  if (likelihood)
    print(approximate ? "Qua\brtets evaluated using approximate likelihood calculations (least-squares method with "
                        "ML distances)\n"
                      : "Qua\brtets evaluated using \"exact\" likelihood calculations\n");
  if (st.fullPenalties) print("Using \"full\" penalization rather than Strimmer and von Haeseler method\n");
  print("Number of puzzling steps = %u\n", st.steps);
  print("Starting seed = %s\n", seedText(st.seedA, st.seedB).c_str());
  printCriterionSettings(print);
  changeIndent(-2);
  TimeStamp start{}, end{};
  stampTimer(&start);
  PuzzlingStatus status(st.statusSeconds, examined, st.steps);
  status.start(wallNow());
  struct StopStatus {
    PuzzlingStatus &status;
    ~StopStatus() { status.stop(); }
  } stopStatus{status};
  if (int rc = st.rooted ? evaluateTriples(run, ds, status) : evaluateQuartets(run, ds, likelihood, status); rc != 0)
    return rc;
  std::unique_ptr<TreeBuffer, TreeBuffer *(*)(TreeBuffer *)> steps(
      newTreeBuffer(n, 100, nullptr, true, false, false), freeTreeBuffer);
  OwnedTree tree(newTree(n, 0, true));
  if (!steps || !tree) return printHooks.error(0, "Not enough memory for the puzzling steps.");
  setTreesRooted(steps.get(), st.rooted);
  showStatusText("Estimating tree via puzzling...");
  uint32_t done = 0;
  int rc = 0;
  for (uint32_t s = 0; s < st.steps; s++) {
    AssemblyTree t = run.step();
    // Rooted: the clades are the clusters seen from the root leaf.
    if ((st.rooted ? buildRootedTreeFromClusters(tree.get(), n, t.clustersFrom(n, n + 1))
                   : buildTreeFromClusters(tree.get(), n, t.clustersFrom(0, n))) != 0) {
      rc = 1;
      break;
    }
    int32_t number = addTreeToBuffer(tree.get(), steps.get(), true);
    if (number == kTreeBufferFull) {
      if (resizeTreeBuffer(steps.get(), getBufferCapacity(steps.get()) + 100) != 0) {
        rc = 1;
        break;
      }
      number = addTreeToBuffer(tree.get(), steps.get(), true);
    }
    if (number == kTreeDuplicate) {
      addToTreeWeight(steps.get(), getDuplicateTreeNumber(steps.get()) - 1, 1.0);
    } else if (number > 0) {
      setTreeWeight(steps.get(), static_cast<uint32_t>(number) - 1, 1.0);
    } else {
      rc = 1;
      break;
    }
    done++;
    status.report(PuzzlingStatus::kSteps, done, wallNow(), isStatusDue());
    if (isInterruptPending()) {
      rc = 2;
      break;
    }
  }
  clearStatusText();
  status.finish(PuzzlingStatus::kSteps, done, wallNow());
  if (rc == 1) return printHooks.error(0, "Not enough memory for the puzzling steps.");
  if (done == 0) return rc;
  // The interrupt has stopped the steps; the consensus of those completed is still made, so the
  // flag is cleared before the consensus polls it. The command still ends as interrupted.
  if (rc == 2) setInterruptPending(0);
  if (done < st.steps) appendSettingsSummary("\n    Puzzling step terminated after %u replicates\n", done);
  int crc = showPuzzlingConsensus(steps.get(), ds, st.showTree, st.groupFrequencies, st.cutoffPct);
  stampTimer(&end);
  if (crc == 1) return 1;
  printTimeUsed(&start, &end, 0, "", nullptr);
  if (treeFile.isOpen() && writeStepTrees(steps.get(), st, ds, tree.get(), treeFile) != 0) return 1;
  return rc != 0 ? rc : crc;
}

} // namespace

int puzzleCommand() {
  DataSet *ds = getActiveDataSet();
  if (!ds || !(ds->dataFlags & kDataCharacters)) return printHooks.error(0, "No data have been read.");
  if (ds->activeTaxonCount > kMaxPuzzleTaxa) {
    skipToSemicolon();
    return printHooks.error(532, "Limit of %d taxa exceeded for quartet puzzling.", static_cast<int>(kMaxPuzzleTaxa));
  }
  PuzzleSettings st;
  int parsed = parsePuzzleOptions(&st);
  if (parsed != 0) return parsed < 0 ? 0 : 1;
  const bool parsimony = resolveCriterion(kCurrentCriterion) == 0;
  st.rooted = parsimony && (dataOptions.includeAnc || hasDirectedChars(ds));
  // Threshold and implied-weights scores are not plain lengths: the tree scorer refuses them on
  // quartets with its own message.
  st.kernelLengths = parsimony && !parsimonyOptions.threshold && !parsimonyOptions.goloboff;
  if (requireMinTaxa(st.rooted ? 3 : 4, "Tree-puzzling ", st.rooted ? "for rooted trees" : "for unrooted trees") != 0)
    return 1;
  // Unrooted step trees are rooted by the rooting method before they are counted: a method the
  // data or criterion cannot serve is asked about before the work, as for any output.
  if (!st.rooted && checkRootingForNewTrees(ds, false) != 0) return 1;
  enterOrLeaveInterruptScope(1);
  int rc = runPuzzle(ds, st);
  enterOrLeaveInterruptScope(0);
  return rc;
}
