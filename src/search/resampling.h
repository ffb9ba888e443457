// Bootstrap and jackknife under parsimony: the weights of each replicate drawn from the run's
// own generator, a heuristic search per replicate, the replicate groups tallied in a split
// table and their majority-rule consensus with support values.
#pragma once

#include <cstdint>
#include <vector>

struct OptionDescriptor;
struct RandomGenerator;

// How the characters of a replicate are drawn. The included characters are given by their
// pre-run weights; results are the replicate's weight per included character.
struct ResamplingPlan {
  bool jackknife = false;
  bool simple = false;        // non-unit weights: draw equiprobably, add the drawn weight
  bool jac = false;           // jackknife: delete each unit with probability pctDelete/100
  uint32_t draws = 0;         // bootstrap draws, or jackknife weight units
  uint32_t deletions = 0;     // units a standard jackknife replicate deletes
  double pctDelete = 50.0;
  std::vector<double> cumulative;  // proportional weighting: running sums of the weights
};

// Fills plan (draws, deletions, sampler) for the weights; nchar 0 means the current number.
void planResampling(ResamplingPlan &plan, const std::vector<double> &weights, int32_t nchar);
// The weights of one replicate, drawn from rng.
void drawResampledWeights(const ResamplingPlan &plan, const std::vector<double> &weights, RandomGenerator *rng,
                          std::vector<double> &out);

// The constraint options of the permute command (constraints, first, second): a constraint
// name, checked when given; "(none)" when unset.
int permuteConstraintOptionHandler(int operation, OptionDescriptor *option, void *place);
