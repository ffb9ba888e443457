// The multispecies coalescent: the gene tree is grown branch by branch up the species tree
// (or, with migration, by events in time across all branches alive at once), then its branch
// lengths are converted to substitutions per site along the species branches they cross.
#include "species/coalescent_gene_trees.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/random_generators.h"

namespace {

// A time that never comes: the top of the root branch, and the next species node once none is left
// to wait for.
constexpr double kInfinite = std::numeric_limits<double>::infinity();

// Both ways of growing share this state. A lineage is a gene node that has no parent yet, listed
// under the species branch it is in. Gene tips take the numbers from 0 and coalescences take the
// next ones in the order they happen, so nextInternal has to start at the number of tips.
struct Growth {
  const SimTree &species;
  const SpeciesBranchSettings &settings;
  RandomGenerator *generator;
  GeneTree &gene;
  std::vector<std::vector<uint32_t>> &lineages;  // per species node, front first (gene's)
  uint32_t nextInternal;
  // The last gene node made. After growth it is the root, and with a single tip it is that tip.
  uint32_t latest = 0;

  double popsize(uint32_t s) const {
    return settings.popsizeFactor.empty() ? 1.0 : settings.popsizeFactor[s];
  }

  // Height at which the branch above s ends. The root's branch has no end, so a walk up the
  // species tree always stops there at the latest.
  double topOf(uint32_t s) const {
    return species.parent[s] < 0 ? kInfinite : species.height[s] + species.length[s];
  }

  // Two lineages of branch s become one gene node at the given height.
  void coalesce(uint32_t s, double height) {
    std::vector<uint32_t> &list = lineages[s];
    uint32_t i = 0, j = 1;
    // With two lineages the pair is already known and no random number is spent, so changing this
    // test would shift the random sequence of all later draws.
    if (list.size() > 2) randomIndexPair(generator, static_cast<uint32_t>(list.size()), &i, &j);
    uint32_t a = list[i], b = list[j];
    // The child with the smaller label is linked first and hands its label on, so a node's label
    // is the smallest tip number below it: joining labels 4 and 2 gives 2.
    if (gene.label[b] < gene.label[a]) std::swap(a, b);
    uint32_t node = nextInternal++;
    SimTree &t = gene.tree;
    linkSimChild(t, node, a);
    linkSimChild(t, node, b);
    t.height[node] = height;
    gene.label[node] = gene.label[a];
    gene.speciesBranch[node] = static_cast<int32_t>(s);
    // The higher position is erased first, because erasing the lower one would shift it. Positions
    // 3 and 1 are erased as 3, then 1.
    if (i > j) std::swap(i, j);
    list.erase(list.begin() + j);
    list.erase(list.begin() + i);
    list.insert(list.begin(), node);
    latest = node;
  }

  void coalesceWithinBranch(uint32_t s, double branchLength) {
    double elapsed = 0;
    while (lineages[s].size() > 1) {
      double n = static_cast<double>(lineages[s].size());
      // Each pair coalesces at rate 1 / popsize, so 4 lineages with popsize 2 give 4 * 3 / 2 / 2 =
      // 3 and a mean wait of 1/3.
      elapsed += randomExponential(generator, n * (n - 1) / 2 / popsize(s));
      // A wait that passes the end of the branch is dropped and the lineages left go on to the
      // parent. Drawing afresh there is sound because exponential waits have no memory.
      if (elapsed >= branchLength) return;
      coalesce(s, species.height[s] + elapsed);
    }
  }

  void startTips(uint32_t perSpecies) {
    for (uint32_t s = 0; s < species.size(); s++) {
      if (species.taxon[s] < 0 || species.firstChild[s] >= 0) continue;
      uint32_t g = static_cast<uint32_t>(species.taxon[s]);
      for (uint32_t i = 0; i < perSpecies; i++) {
        // Species taxon 2 with 3 tips per species gets gene tips 6, 7 and 8. The species' taxon
        // numbers must run from 0 without gaps, or tips would overlap the numbers of internal
        // nodes.
        uint32_t tip = g * perSpecies + i;
        gene.tree.taxon[tip] = static_cast<int32_t>(tip);
        gene.tree.height[tip] = 0;
        gene.label[tip] = static_cast<int32_t>(tip);
        gene.speciesBranch[tip] = static_cast<int32_t>(s);
        lineages[s].push_back(tip);
        latest = tip;
      }
    }
  }

  void joinChildren(uint32_t s) {
    std::vector<uint32_t> &joined = gene.joined;
    joined.clear();
    for (int32_t c = species.firstChild[s]; c >= 0; c = species.nextSibling[c]) {
      joined.insert(joined.end(), lineages[c].begin(), lineages[c].end());
      lineages[c].clear();
    }
    // The swap leaves the old, empty list of s in the shared buffer, so memory is reused from one
    // join to the next.
    lineages[s].swap(joined);
  }

  void growWithoutMigration() {
    // Reverse preorder reaches children before parents, so each child's list is already filled
    // from below when its own branch is run here.
    for (auto it = species.preorder.rbegin(); it != species.preorder.rend(); ++it) {
      uint32_t s = *it;
      if (species.firstChild[s] < 0) continue;
      for (int32_t c = species.firstChild[s]; c >= 0; c = species.nextSibling[c])
        coalesceWithinBranch(static_cast<uint32_t>(c), species.length[c]);
      joinChildren(s);
    }
    coalesceWithinBranch(species.root, kInfinite);
  }

  // The nodes of a height order with every internal node moved after its internal
  // descendants: a zero-length branch ties a node with its parent, and a non-ultrametric tree
  // can put a parent below its child; the parent must still take the child's lineages.
  std::vector<uint32_t> childrenFirst(const std::vector<uint32_t> &order) const {
    std::vector<uint8_t> placed(species.size(), 0);
    std::vector<uint32_t> out;
    std::vector<std::pair<uint32_t, bool>> stack;
    for (uint32_t s : order) {
      stack.assign(1, {s, false});
      while (!stack.empty()) {
        auto [node, expanded] = stack.back();
        stack.pop_back();
        if (placed[node]) continue;
        if (expanded) {
          placed[node] = 1;
          out.push_back(node);
          continue;
        }
        // The node goes back under its children and is placed only when it comes up a second time,
        // after all of them. If a tie sorts parent P before child C, the result is still C, P.
        stack.push_back({node, true});
        for (int32_t c = species.firstChild[node]; c >= 0; c = species.nextSibling[c])
          if (!placed[c]) stack.push_back({static_cast<uint32_t>(c), false});
      }
    }
    return out;
  }

  // False when the events pass kMostMigrationEvents: rates so high that the lineages would
  // move between populations without end before they coalesce.
  bool growWithMigration(const MigrationSettings &migration) {
    uint32_t nodes = species.size();
    std::vector<uint32_t> order;
    for (uint32_t s : species.preorder) order.push_back(s);
    // Equal heights are settled by tips first, then node number, which keeps the order of events,
    // and so the random draws, reproducible.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      if (species.height[a] != species.height[b]) return species.height[a] < species.height[b];
      bool tipA = species.firstChild[a] < 0, tipB = species.firstChild[b] < 0;
      if (tipA != tipB) return tipA;
      return a < b;
    });
    order = childrenFirst(order);
    std::vector<uint32_t> current;
    std::vector<uint32_t> tips;
    for (uint32_t s : species.preorder)
      if (species.firstChild[s] < 0) tips.push_back(s);
    // The order of the populations fixes the order of the draws below, so it must not depend on
    // how the species tree is laid out.
    std::sort(tips.begin(), tips.end(), [&](uint32_t a, uint32_t b) { return species.taxon[a] < species.taxon[b]; });
    current = tips;
    size_t nextEvent = 0;
    while (nextEvent < order.size() && species.firstChild[order[nextEvent]] < 0) nextEvent++;
    double o = 0;
    // A node never ends before the time already reached (zero-length or non-ultrametric
    // branches put a node at or below its child).
    auto nodeTime = [&](size_t k) { return k < order.size() ? std::max(species.height[order[k]], o) : kInfinite; };
    double g = nodeTime(nextEvent);
    // Rate per lineage from x to y, read from row x, column y. Given probabilities, ne 1000,
    // popsize 1 and m 0.001 make a rate of 2; otherwise the entry is the rate itself.
    auto rateOf = [&](uint32_t x, uint32_t y) {
      double m = migration.matrix[static_cast<size_t>(x) * nodes + y];
      if (m == 0) return 0.0;
      return migration.probabilities ? 2.0 * migration.ne * popsize(x) * m : m;
    };
    auto total = [&]() {
      size_t n = 0;
      for (uint32_t x : current) n += lineages[x].size();
      return n;
    };
    uint64_t events = 0;
    while (total() >= 2) {
      if (++events > kMostMigrationEvents) return false;
      // Every possible event draws its own waiting time and the earliest wins. The others are
      // thrown away and drawn again next round, since the lineage counts may have changed.
      double best = kInfinite;
      int kind = -1;  // 0 coalescence in x; 1 migration x to y
      uint32_t bx = 0, by = 0;
      for (size_t i = 0; i < current.size(); i++) {
        uint32_t x = current[i];
        double w = static_cast<double>(lineages[x].size());
        if (w >= 2) {
          double t = randomExponential(generator, w * (w - 1) / 2 / popsize(x));
          if (t < best) {
            best = t;
            kind = 0;
            bx = x;
          }
        }
        // Each pair of populations is met once, with both directions of migration drawn inside.
        for (size_t j = i + 1; j < current.size(); j++) {
          uint32_t y = current[j];
          double wx = w, wy = static_cast<double>(lineages[y].size());
          double rxy = rateOf(x, y), ryx = rateOf(y, x);
          if (wx > 0 && rxy > 0) {
            double t = randomExponential(generator, wx * rxy);
            if (t < best) {
              best = t;
              kind = 1;
              bx = x;
              by = y;
            }
          }
          if (wy > 0 && ryx > 0) {
            double t = randomExponential(generator, wy * ryx);
            if (t < best) {
              best = t;
              kind = 1;
              bx = y;
              by = x;
            }
          }
        }
      }
      if (kind < 0 && g == kInfinite) break;  // nothing can happen any more
      // Without a drawn event best is infinite, so control falls through to the species node.
      double when = o + best;
      if (kind >= 0 && when < g) {
        o = when;
        if (kind == 1) {
          std::vector<uint32_t> &from = lineages[bx];
          uint32_t k = randomInteger(generator, static_cast<uint32_t>(from.size()));
          uint32_t moved = from[k];
          from.erase(from.begin() + k);
          lineages[by].insert(lineages[by].begin(), moved);
        } else {
          coalesce(bx, o);
        }
        continue;
      }
      // The species node e is reached: its children's branches end.
      uint32_t e = order[nextEvent];
      std::vector<uint32_t> kids = simChildren(species, e);
      joinChildren(e);
      // The parent takes the place of its first child and the other children drop out: if e joins
      // A and C, the list A, B, C becomes e, B.
      size_t place = current.size();
      for (size_t i = 0; i < current.size(); i++)
        if (current[i] == kids[0]) place = i;
      std::vector<uint32_t> next;
      for (size_t i = 0; i < current.size(); i++) {
        if (i == place) next.push_back(e);
        if (std::find(kids.begin(), kids.end(), current[i]) == kids.end()) next.push_back(current[i]);
      }
      if (place == current.size()) next.push_back(e);
      current = std::move(next);
      // Time has to advance before nodeTime is called again, as it reads o to keep the next node
      // from ending earlier.
      o = g;
      // One population is left, so no species node can interrupt the remaining coalescences.
      if (current.size() < 2) {
        g = kInfinite;
      } else {
        nextEvent++;
        while (nextEvent < order.size() && species.firstChild[order[nextEvent]] < 0) nextEvent++;
        g = nodeTime(nextEvent);
      }
    }
    return true;
  }

  // Gene branch lengths in substitutions per site, with segments under local models.
  void setLengths(double theta) {
    SimTree &t = gene.tree;
    bool local = !settings.rateFactor.empty() || !settings.localModel.empty();
    bool models = !settings.localModel.empty();
    gene.segments.assign(models ? t.size() : 0, {});
    for (uint32_t node : t.preorder) {
      int32_t parent = t.parent[node];
      if (parent < 0) {
        t.length[node] = 0;
        continue;
      }
      double top = t.height[parent];
      if (!local) {
        // One unit of coalescent time is theta / 2 substitutions per site: heights 0.5 to 2.5 with
        // theta 0.02 give 2 * 0.01 = 0.02.
        t.length[node] = (top - t.height[node]) * theta / 2;
        continue;
      }
      // The gene branch is cut wherever it crosses into a parent species branch. From 0.5 to 3
      // with theta 0.02, a crossing at 2 and rates 1 then 2, it gets 0.015 + 0.02 = 0.035.
      double now = t.height[node], sum = 0;
      int32_t s = gene.speciesBranch[node];
      std::vector<BranchSegment> pieces;
      while (now < top && s >= 0) {
        double end = std::min(top, topOf(static_cast<uint32_t>(s)));
        double rate = settings.rateFactor.empty() ? 1.0 : settings.rateFactor[s];
        double piece = rate * theta / 2 * (end - now);
        sum += piece;
        if (models) pieces.push_back(BranchSegment{piece, settings.localModel[s]});
        now = end;
        if (now < top) s = species.parent[s];
      }
      t.length[node] = sum;
      if (models) {
        // Pieces were gathered upwards from the node; they are stored from the parent's end down.
        std::reverse(pieces.begin(), pieces.end());
        gene.segments[node] = std::move(pieces);
      }
    }
  }
};

} // namespace

// Returns false only when migration passes its event limit, and out then holds an unfinished tree.
// The buffers in out are reused, so one GeneTree can serve many calls.
bool simulateGeneTree(const SimTree &species, const SpeciesBranchSettings &settings,
                      const MigrationSettings *migration, uint32_t perSpecies, double theta,
                      RandomGenerator *generator, GeneTree &out) {
  if (perSpecies < 1) perSpecies = 1;
  uint32_t speciesTips = 0;
  for (uint32_t s : species.preorder)
    if (species.firstChild[s] < 0) speciesTips++;
  uint32_t tips = speciesTips * perSpecies;
  // A binary tree of 8 tips has 15 nodes. The test for zero keeps the unsigned subtraction from
  // wrapping.
  uint32_t nodes = tips > 0 ? 2 * tips - 1 : 0;
  resetSimTree(out.tree, nodes);
  out.label.assign(nodes, -1);
  out.speciesBranch.assign(nodes, -1);
  out.segments.clear();
  out.lineages.resize(species.size());
  for (std::vector<uint32_t> &list : out.lineages) list.clear();
  Growth growth{species, settings, generator, out, out.lineages, tips};
  growth.startTips(perSpecies);
  if (migration && migration->present()) {
    if (!growth.growWithMigration(*migration)) return false;
  } else {
    growth.growWithoutMigration();
  }
  // The root must be set before the preorder is built, and setLengths walks that preorder.
  out.tree.root = growth.latest;
  out.tree.parent[out.tree.root] = -1;
  buildSimPreorder(out.tree);
  growth.setLengths(theta);
  return true;
}

// Lineages in different demes first wait 1 / (2 * rate) on average for either to move, then 2 as
// in the same deme: a rate of 0.25 gives 4. Within one deme the rate cancels out.
double twoDemeMeanCoalescenceTime(double migrationRate, bool sameDeme) {
  return sameDeme ? 2.0 : 2.0 + 1.0 / (2.0 * migrationRate);
}
