// The column kernel by uniformization: binding a tree builds the branch-choice table (Walker's
// alias method over the branch lengths), the uniformized jump rows of every model in use and
// the Poisson tables of the site-rate values; a column is then a Poisson count of events, a
// branch for each, and one preorder pass that applies each branch's events to its parent's
// state. Segmented branches fall back to the jump chain of waiting times.
#include "species/sim_columns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/random_generators.h"

namespace {

// Counts above this mean are drawn as sums of smaller ones, so e^-mean stays representable.
constexpr double kLargestPoissonMean = 500.0;

// Returns the first index whose cumulative value exceeds u. The last entry is never compared, so a
// sum that rounding left just under 1 still gives a valid index; n must be at least 1.
uint32_t pickFromCumulative(const double *cumulative, uint32_t n, double u) {
  uint32_t i = 0;
  while (i + 1 < n && u >= cumulative[i]) i++;
  return i;
}

// A Poisson count by inversion of its cumulative distribution, mean at most kLargestPoissonMean.
uint32_t poissonByInversion(double mean, RandomGenerator *generator) {
  // A single uniform number decides the count: terms are added, each obtained from the one before
  // by the factor mean / k, until the sum reaches u. The loop also stops once the terms underflow
  // to 0, since the sum could then grow no further.
  double u = randomUniform(generator);
  double p = std::exp(-mean), cumulative = p;
  uint32_t k = 0;
  while (u > cumulative && k < 100000) {
    k++;
    p *= mean / k;
    cumulative += p;
    if (p == 0 && cumulative < u) break;
  }
  return k;
}

void fillPoissonTable(double mean, std::vector<double> &table) {
  table.clear();
  double p = std::exp(-mean), cumulative = p;
  table.push_back(cumulative);
  // Doubles just below 1 lie about 1e-16 apart, so the test holds until the sum rounds to exactly
  // 1. If rounding stalls it below 1, the terms shrink to 0 and the break ends the loop.
  for (uint32_t k = 1; 1.0 - cumulative > 1e-17 && k < 100000; k++) {
    p *= mean / k;
    if (p == 0 && k > mean) break;
    cumulative += p;
    table.push_back(cumulative);
  }
  // Forcing the last entry to 1 gives every u below 1 an entry above it, so the search in
  // drawEvents stays inside the table.
  table.back() = 1.0;
}

} // namespace

// The mean number of uniformized events in a column at site rate 1: total branch length times the
// fastest rate of leaving any state. Negative lengths count as 0, as they do in bind.
double expectedColumnEvents(const SimTree &tree, const SimModel &siteModel,
                            const std::vector<const SimModel *> *nodeModels) {
  double length = 0, fastest = 0;
  for (uint32_t node : tree.preorder)
    if (tree.parent[node] >= 0) length += std::max(tree.length[node], 0.0);
  auto leaving = [&fastest](const SimModel &m) {
    // The diagonal of a rate matrix holds the negated rate of leaving the state, hence the minus
    // sign.
    for (uint32_t i = 0; i < m.stateCount; i++) fastest = std::max(fastest, -m.rateMatrix[i][i]);
  };
  leaving(siteModel);
  if (nodeModels)
    for (const SimModel *m : *nodeModels)
      if (m) leaving(*m);
  return length * fastest;
}

const SimModel &ColumnSampler::modelOf(uint32_t node) const {
  if (nodeModels_ && node < nodeModels_->size() && (*nodeModels_)[node]) return *(*nodeModels_)[node];
  return *siteModel_;
}

// Keeps pointers to the tree, the models and the segments, so these must outlive the draws and
// stay unchanged until the next bind. The vectors are refilled in place, which lets repeated binds
// reuse their memory.
void ColumnSampler::bind(const SimTree &tree, const SimModel &siteModel, const std::vector<const SimModel *> *nodeModels,
                         const std::vector<std::vector<BranchSegment>> *segments) {
  tree_ = &tree;
  siteModel_ = &siteModel;
  nodeModels_ = nodeModels;
  segments_ = segments && !segments->empty() ? segments : nullptr;
  n_ = siteModel.stateCount;
  states_.assign(tree.size(), 0);
  tipNode_.clear();
  tipTaxon_.clear();
  for (uint32_t node : tree.preorder)
    if (tree.isTip(node)) {
      tipNode_.push_back(node);
      tipTaxon_.push_back(static_cast<uint32_t>(tree.taxon[node]));
    }
  // The segmented path of draw uses none of the tables below, so they may still hold an earlier
  // tree's values; draw must test segments_ before touching them.
  if (segments_) return;

  order_.clear();
  for (uint32_t node : tree.preorder)
    if (tree.parent[node] >= 0) order_.push_back(node);
  uint32_t size = static_cast<uint32_t>(tree.preorder.size());
  position_.assign(tree.size(), 0);
  subtreeEnd_.assign(tree.size(), 0);
  for (uint32_t k = 0; k < size; k++) position_[tree.preorder[k]] = k;
  // Backwards through the preorder, the children's ends are known before their parent's. For the
  // preorder root, A, a1, a2, B, node A has position 1 and end 4, so its subtree is the range
  // 1..3.
  for (auto it = tree.preorder.rbegin(); it != tree.preorder.rend(); ++it) {
    uint32_t node = *it;
    uint32_t end = position_[node] + 1;
    for (int32_t c = tree.firstChild[node]; c >= 0; c = tree.nextSibling[c]) end = std::max(end, subtreeEnd_[c]);
    subtreeEnd_[node] = end;
  }
  statesByPosition_.assign(size, 0);
  tipPosition_.clear();
  for (uint32_t node : tipNode_) tipPosition_.push_back(position_[node]);
  // The uniformized chain of every model in use, at the fastest rate of them all.
  std::vector<const SimModel *> &models = models_;
  models.assign(1, &siteModel);
  if (nodeModels)
    for (const SimModel *m : *nodeModels)
      if (m && std::find(models.begin(), models.end(), m) == models.end()) models.push_back(m);
  uniformRate_ = 0;
  for (const SimModel *m : models)
    for (uint32_t i = 0; i < n_; i++) uniformRate_ = std::max(uniformRate_, -m->rateMatrix[i][i]);
  modelRows_.resize(models.size());
  // Sixteen entries hold a table of at most four states. The rows get their final size here,
  // before jumpRows_ takes pointers into them.
  for (std::vector<double> &rows : modelRows_) rows.assign(16, 1.0);
  for (size_t k = 0; k < models.size(); k++)
    for (uint32_t i = 0; i < n_; i++) {
      double sum = 0;
      for (uint32_t j = 0; j < n_; j++) {
        // The jump matrix is the identity plus the rates divided by uniformRate_, stored as
        // running sums. With a diagonal of -1, other rates of 1/3 and uniformRate_ 1, state 0's
        // row is 0, 1/3, 2/3, 1. Slower states keep a chance of jumping to themselves, which lets
        // all the models share one event rate.
        double r = uniformRate_ > 0 ? (i == j ? 1.0 : 0.0) + models[k]->rateMatrix[i][j] / uniformRate_ : (i == j ? 1.0 : 0.0);
        sum += std::max(r, 0.0);
        modelRows_[k][i * n_ + j] = sum;
      }
      modelRows_[k][i * n_ + n_ - 1] = 1.0;
    }
  jumpRows_.assign(tree.size(), nullptr);
  for (uint32_t node : order_) {
    const SimModel *m = &modelOf(node);
    size_t k = static_cast<size_t>(std::find(models.begin(), models.end(), m) - models.begin());
    jumpRows_[node] = modelRows_[k].data();
  }
  // Walker's alias table over the branches, weighted by length.
  treeLength_ = 0;
  for (uint32_t node : order_) treeLength_ += std::max(tree.length[node], 0.0);
  size_t b = order_.size();
  aliasProb_.assign(b, 1.0);
  aliasIndex_.assign(b, 0);
  if (b > 0 && treeLength_ > 0) {
    std::vector<double> &scaled = scaled_;
    std::vector<uint32_t> &small = small_, &large = large_;
    scaled.resize(b);
    small.clear();
    large.clear();
    for (size_t i = 0; i < b; i++) {
      // Scaled so that the average is 1. Lengths 1 and 3 become 0.5 and 1.5: cell 0 keeps
      // probability 0.5 and sends the rest to branch 1, which is then chosen with probability 1/2
      // + 1/4 = 3/4.
      scaled[i] = std::max(tree.length[order_[i]], 0.0) * b / treeLength_;
      aliasIndex_[i] = static_cast<uint32_t>(i);
      (scaled[i] < 1.0 ? small : large).push_back(static_cast<uint32_t>(i));
    }
    while (!small.empty() && !large.empty()) {
      uint32_t s = small.back(), l = large.back();
      small.pop_back();
      aliasProb_[s] = scaled[s];
      aliasIndex_[s] = l;
      // The large branch pays for the part of cell s it fills, and moves to the small list once
      // less than a full cell remains.
      scaled[l] -= 1.0 - scaled[s];
      if (scaled[l] < 1.0) {
        large.pop_back();
        small.push_back(l);
      }
    }
    // Whatever is left in either list is a full cell up to rounding, so it keeps its own branch.
    for (uint32_t i : small) aliasProb_[i] = 1.0;
    for (uint32_t i : large) aliasProb_[i] = 1.0;
  }
  events_.assign(tree.size(), 0);
  touched_.clear();
  // Poisson tables of the finitely many site rates.
  finiteRates_ = hasFiniteSiteRates(siteModel);
  rateValues_.clear();
  rateCumulative_.clear();
  if (finiteRates_) {
    siteRateValues(siteModel, rateValues_, rateProbs_);
    double sum = 0;
    for (double p : rateProbs_) rateCumulative_.push_back(sum += p);
    rateCumulative_.back() = 1.0;
    poissonTables_.resize(rateValues_.size());  // the tables' memory is reused
    for (size_t k = 0; k < rateValues_.size(); k++) {
      // The product must match the mean that draw passes to drawEvents, because the table is then
      // used without looking at that mean. Means too large for a table leave it empty, which sends
      // drawEvents to the summed draws.
      double mean = rateValues_[k] * uniformRate_ * treeLength_;
      if (mean <= kLargestPoissonMean)
        fillPoissonTable(mean, poissonTables_[k]);
      else
        poissonTables_[k].clear();
    }
  } else {
    poissonTables_.clear();
  }
}

uint32_t ColumnSampler::drawEvents(double mean, size_t rateIndex, RandomGenerator *generator) const {
  // Written as a negated test so that a mean that is not a number also gives no events.
  if (!(mean > 0)) return 0;
  if (finiteRates_ && !poissonTables_[rateIndex].empty()) {
    const std::vector<double> &table = poissonTables_[rateIndex];
    double u = randomUniform(generator);
    return static_cast<uint32_t>(std::upper_bound(table.begin(), table.end(), u) - table.begin());
  }
  uint32_t count = 0;
  // A sum of independent Poisson counts is Poisson with the summed mean: 1200 is drawn as 500 +
  // 500 + 200.
  while (mean > kLargestPoissonMean) {
    count += poissonByInversion(kLargestPoissonMean, generator);
    mean -= kLargestPoissonMean;
  }
  return count + poissonByInversion(mean, generator);
}

double ColumnSampler::draw(RandomGenerator *generator, uint8_t *tipStates, uint32_t *changes) {
  const SimTree &tree = *tree_;
  uint32_t changed = 0;
  double rate;
  if (!segments_) {
    size_t rateIndex = 0;
    if (finiteRates_) {
      // A single rate class takes no random number, so changing this test would shift the random
      // sequence of everything drawn after it.
      if (rateValues_.size() > 1) rateIndex = pickFromCumulative(rateCumulative_.data(), static_cast<uint32_t>(rateValues_.size()), randomUniform(generator));
      rate = rateValues_[rateIndex];
    } else {
      rate = drawSiteRate(*siteModel_, generator);
    }
    uint8_t root = static_cast<uint8_t>(drawRootState(*siteModel_, generator));
    uint32_t count = drawEvents(rate * uniformRate_ * treeLength_, rateIndex, generator);
    size_t branches = order_.size();
    for (uint32_t e = 0; e < count; e++) {
      // One uniform number serves twice: its whole part picks the cell, its fraction chooses
      // between the cell's own branch and the alias. With two branches, 0.3 becomes 0.6, so cell 0
      // with fraction 0.6. A tree without branches has length 0, hence no events, and the loop is
      // not entered.
      double u = randomUniform(generator) * branches;
      size_t i = std::min(static_cast<size_t>(u), branches - 1);
      uint32_t b = (u - i) < aliasProb_[i] ? static_cast<uint32_t>(i) : aliasIndex_[i];
      uint32_t node = order_[b];
      // A position is listed only at the branch's first event, so touched_ has no duplicates.
      if (events_[node]++ == 0) touched_.push_back(position_[node]);
    }
    uint8_t *states = statesByPosition_.data();
    std::memset(states, root, statesByPosition_.size());
    if (!touched_.empty()) {
      // Ancestors first: each branch starts from its parent's final state. A short list is
      // sorted by insertion; a long one (a fast site) is read off the preorder instead.
      if (touched_.size() <= 16) {
        for (size_t i = 1; i < touched_.size(); i++)
          for (size_t j = i; j > 0 && touched_[j - 1] > touched_[j]; j--) std::swap(touched_[j - 1], touched_[j]);
      } else {
        touched_.clear();
        // Starts at 1 because position 0 is the root, which has no branch above it.
        for (uint32_t p = 1, size = static_cast<uint32_t>(tree.preorder.size()); p < size; p++)
          if (events_[tree.preorder[p]]) touched_.push_back(p);
      }
      const uint32_t n = n_;
      for (uint32_t p : touched_) {
        uint32_t node = tree.preorder[p];
        // Every ancestor's change has already been written over its whole subtree, so this entry
        // holds the parent's final state.
        uint8_t start = states[p], s = start;
        const double *rows = jumpRows_[node];
        for (uint32_t pending = events_[node]; pending; pending--)
          s = static_cast<uint8_t>(pickFromCumulative(rows + s * n, n, randomUniform(generator)));
        // Cleared here so that events_ is all zero again for the next draw.
        events_[node] = 0;
        if (s != start) {
          // The subtree is one contiguous range of positions, so a single fill passes the new
          // state to all descendants; later branches inside it overwrite their own parts.
          std::memset(states + p, s, subtreeEnd_[node] - p);
          // Counts branches whose two ends differ, not events: a branch that jumps away and back
          // adds nothing.
          changed++;
        }
      }
      touched_.clear();
    }
    const uint32_t *tipPositions = tipPosition_.data(), *tipTaxa = tipTaxon_.data();
    for (size_t k = 0, tips = tipPosition_.size(); k < tips; k++) tipStates[tipTaxa[k]] = states[tipPositions[k]];
  } else {
    rate = drawSiteRate(*siteModel_, generator);
    for (uint32_t node : tree.preorder) {
      int32_t parent = tree.parent[node];
      if (parent < 0) {
        states_[node] = static_cast<uint8_t>(drawRootState(*siteModel_, generator));
        continue;
      }
      uint32_t state = states_[parent];
      uint32_t start = state;
      // At rate 0 nothing can change, so the parent's state is copied without taking random
      // numbers.
      if (rate != 0) {
        if (node < segments_->size() && !(*segments_)[node].empty()) {
          for (const BranchSegment &piece : (*segments_)[node])
            state = evolveAlongBranch(state, piece.model ? *piece.model : *siteModel_, generator, rate * piece.length);
        } else {
          // A node without segments evolves over its whole branch under its own model.
          state = evolveAlongBranch(state, modelOf(node), generator, rate * tree.length[node]);
        }
      }
      states_[node] = static_cast<uint8_t>(state);
      if (state != start) changed++;
    }
    for (size_t k = 0; k < tipNode_.size(); k++) tipStates[tipTaxon_[k]] = states_[tipNode_[k]];
  }

  if (changes) *changes = changed;
  return rate;
}
