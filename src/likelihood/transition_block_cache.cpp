// Which models' blocks may be kept.
#include "likelihood/transition_block_cache.h"

#include "core/eigen_system.h"
#include "core/special_functions.h"
#include "likelihood/model.h"
#include "likelihood/transition_probabilities.h"

uint64_t keptBlockStamp(const Model *model) {
  // Any other exponential may read more than its argument (the gamma mixture of the ML
  // distances reads its shape).
  const bool usualExponential = !model->expFunction || model->expFunction == expClamped;
  if (model->transition != transitionEigen || !model->eigen || model->eigen->n != 4 || !usualExponential) return 0;
  return model->eigen->stamp;
}
