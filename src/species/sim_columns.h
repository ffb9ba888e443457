// The column kernel: one character drawn down a simulation tree. With finitely many site rates
// the end state of every branch is drawn at once from exact transition probabilities computed
// when the tree is bound (one uniform per branch); with continuous gamma rates, or branches cut
// into segments of different models, the character evolves by waiting times and jumps.
#pragma once

#include <cstdint>
#include <vector>

#include "species/sim_model.h"
#include "species/sim_tree.h"

struct RandomGenerator;

// A piece of a gene branch spent in one species branch: its length in substitutions per site
// and its model (null: the site model). Listed from the branch's parent end down.
struct BranchSegment {
  double length;
  const SimModel *model;
};

class ColumnSampler {
public:
  // Binds the tree and the site model. nodeModels (or null) gives each node's local model
  // (null entries: the site model); segments (or null) cut branches into pieces. Without
  // precompute (a tree that serves a few columns only) every column takes the jump chain.
  void bind(const SimTree &tree, const SimModel &siteModel, const std::vector<const SimModel *> *nodeModels,
            const std::vector<std::vector<BranchSegment>> *segments, bool precompute = true);
  // Draws one column: the site rate, the root state and every node's state. Tip states go to
  // tipStates[taxon]; returns the site rate; changes (when not null) receives the number of
  // branches whose end state differs from their start.
  double draw(RandomGenerator *generator, uint8_t *tipStates, uint32_t *changes);
  // The state of every node after the last draw.
  const std::vector<uint8_t> &nodeStates() const { return states_; }

private:
  const SimTree *tree_ = nullptr;
  const SimModel *siteModel_ = nullptr;
  const std::vector<const SimModel *> *nodeModels_ = nullptr;
  const std::vector<std::vector<BranchSegment>> *segments_ = nullptr;
  bool exact_ = false;
  std::vector<double> rateValues_, rateCumulative_;
  // Per rate value and node: cumulative rows of P, n x n.
  std::vector<double> tables_;
  uint32_t n_ = 4;
  std::vector<uint8_t> states_;

  const SimModel &modelOf(uint32_t node) const;
};
