// The column kernel: one character drawn down a simulation tree. Whole branches are drawn by
// uniformization, which is exact for any rate: a site gets a Poisson number of events of the
// fastest rate out of any state, spread over the branches in proportion to their lengths,
// each event a jump of the uniformized chain (I + Q / rate), often to the same state. A
// column then costs a few random numbers for the events plus one pass over the nodes, however
// many branches the tree has. Branches cut into segments of different models take the jump
// chain of waiting times instead.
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

// The expected number of uniformized events of one column at site rate 1: the tree's length
// (its positive branch lengths) times the fastest rate out of any state of the models in use.
// Columns cost time in proportion to it, so callers refuse trees for which it is absurd.
double expectedColumnEvents(const SimTree &tree, const SimModel &siteModel,
                            const std::vector<const SimModel *> *nodeModels);

class ColumnSampler {
public:
  // Binds the tree and the site model. nodeModels (or null) gives each node's local model
  // (null entries: the site model); segments (or null) cut branches into pieces.
  void bind(const SimTree &tree, const SimModel &siteModel, const std::vector<const SimModel *> *nodeModels,
            const std::vector<std::vector<BranchSegment>> *segments);
  // Draws one column: the site rate, the root state and every node's state. Tip states go to
  // tipStates[taxon]; returns the site rate; changes (when not null) receives the number of
  // branches whose end state differs from their start.
  double draw(RandomGenerator *generator, uint8_t *tipStates, uint32_t *changes);

private:
  const SimTree *tree_ = nullptr;
  const SimModel *siteModel_ = nullptr;
  const std::vector<const SimModel *> *nodeModels_ = nullptr;
  const std::vector<std::vector<BranchSegment>> *segments_ = nullptr;
  uint32_t n_ = 4;
  std::vector<uint8_t> states_;

  // Uniformization.
  double uniformRate_ = 0;   // fastest rate out of any state of any model on the tree
  double treeLength_ = 0;
  // States are kept by preorder position, so that a subtree is one run of bytes: a branch
  // whose events change its state sets its whole subtree at once.
  std::vector<uint32_t> order_;                 // nodes below the root in preorder
  std::vector<uint32_t> position_, subtreeEnd_; // per node: preorder position, end of its run
  std::vector<uint8_t> statesByPosition_;
  std::vector<uint32_t> tipNode_, tipTaxon_, tipPosition_;
  std::vector<double> aliasProb_;               // branch choice in proportion to length
  std::vector<uint32_t> aliasIndex_;
  std::vector<uint32_t> events_;                // per node, events of the current column
  std::vector<uint32_t> touched_;
  std::vector<const double *> jumpRows_;        // per node: 16 cumulative entries
  std::vector<std::vector<double>> modelRows_;  // one block per model in use
  std::vector<double> rateValues_, rateCumulative_;
  std::vector<std::vector<double>> poissonTables_;  // cumulative, per rate value
  bool finiteRates_ = false;
  // Working lists of bind, kept between calls: a tree is bound for every column.
  std::vector<const SimModel *> models_;
  std::vector<double> scaled_, rateProbs_;
  std::vector<uint32_t> small_, large_;

  const SimModel &modelOf(uint32_t node) const;
  uint32_t drawEvents(double mean, size_t rateIndex, RandomGenerator *generator) const;
};
