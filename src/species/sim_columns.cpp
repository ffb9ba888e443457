// The column kernel: binding a tree precomputes, for every site-rate value and branch, the
// cumulative rows of the branch's transition probabilities; each column then costs one
// uniform per branch. Continuous rates and segmented branches fall back to the jump chain.
#include "species/sim_columns.h"

#include "core/random_generators.h"

const SimModel &ColumnSampler::modelOf(uint32_t node) const {
  if (nodeModels_ && node < nodeModels_->size() && (*nodeModels_)[node]) return *(*nodeModels_)[node];
  return *siteModel_;
}

void ColumnSampler::bind(const SimTree &tree, const SimModel &siteModel, const std::vector<const SimModel *> *nodeModels,
                         const std::vector<std::vector<BranchSegment>> *segments, bool precompute) {
  tree_ = &tree;
  siteModel_ = &siteModel;
  nodeModels_ = nodeModels;
  segments_ = segments && !segments->empty() ? segments : nullptr;
  n_ = siteModel.stateCount;
  states_.assign(tree.size(), 0);
  exact_ = precompute && hasFiniteSiteRates(siteModel) && !segments_;
  if (!exact_) return;
  std::vector<double> probs;
  siteRateValues(siteModel, rateValues_, probs);
  rateCumulative_.assign(probs.size(), 0.0);
  double sum = 0;
  for (size_t i = 0; i < probs.size(); i++) rateCumulative_[i] = (sum += probs[i]);
  rateCumulative_.back() = 1.0;
  uint32_t cells = n_ * n_;
  tables_.assign(rateValues_.size() * tree.size() * cells, 0.0);
  double p[16];
  for (size_t r = 0; r < rateValues_.size(); r++)
    for (uint32_t node = 0; node < tree.size(); node++) {
      if (tree.parent[node] < 0) continue;
      simTransitionMatrix(modelOf(node), rateValues_[r] * tree.length[node], p);
      double *row = &tables_[(r * tree.size() + node) * cells];
      for (uint32_t i = 0; i < n_; i++) {
        double s = 0;
        for (uint32_t j = 0; j < n_; j++) row[i * n_ + j] = (s += p[i * n_ + j]);
        row[i * n_ + n_ - 1] = 1.0;
      }
    }
}

double ColumnSampler::draw(RandomGenerator *generator, uint8_t *tipStates, uint32_t *changes) {
  const SimTree &tree = *tree_;
  uint32_t changed = 0;
  double rate;
  if (exact_) {
    size_t r = 0;
    if (rateValues_.size() > 1) {
      double u = randomUniform(generator);
      while (r + 1 < rateValues_.size() && u >= rateCumulative_[r]) r++;
    }
    rate = rateValues_[r];
    const double *base = &tables_[r * tree.size() * n_ * n_];
    for (uint32_t node : tree.preorder) {
      int32_t parent = tree.parent[node];
      if (parent < 0) {
        states_[node] = static_cast<uint8_t>(drawRootState(*siteModel_, generator));
        continue;
      }
      uint8_t start = states_[parent];
      uint8_t end = start;
      if (rate != 0) {
        const double *row = base + (static_cast<size_t>(node) * n_ + start) * n_;
        double u = randomUniform(generator);
        end = 0;
        while (end + 1u < n_ && u >= row[end]) end++;
      }
      states_[node] = end;
      if (end != start) changed++;
    }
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
      if (rate != 0) {
        if (segments_ && node < segments_->size() && !(*segments_)[node].empty()) {
          for (const BranchSegment &piece : (*segments_)[node])
            state = evolveAlongBranch(state, piece.model ? *piece.model : *siteModel_, generator, rate * piece.length);
        } else {
          state = evolveAlongBranch(state, modelOf(node), generator, rate * tree.length[node]);
        }
      }
      states_[node] = static_cast<uint8_t>(state);
      if (state != start) changed++;
    }
  }
  for (uint32_t node : tree.preorder)
    if (tree.isTip(node)) tipStates[tree.taxon[node]] = states_[node];
  if (changes) *changes = changed;
  return rate;
}
