// Storage of the distance settings and the value hooks of dset.
#include "distance/distance_options.h"

#include "core/print_hooks.h"
#include "lang/option_registry.h"
#include "data/analysis_preparation.h"
#include "distance/services.h"

DistanceOptions distanceOptions{};

// Switching between a character-difference distance and a model distance changes how the
// data must be prepared.
int onDistanceOptionSet(OptionDescriptor *option) {
  if (!hasOptionValueChanged(option)) return 0;
  int now = *static_cast<int32_t *>(option->variable);
  if (isCharacterDifferenceDistance(now) != isCharacterDifferenceDistance(option->saved.integer))
    raiseDataChangedLevel(3);
  return 0;
}

int checkPInvarOption(OptionDescriptor *option) {
  auto *pInvar = static_cast<double *>(option->variable);
  if (!(*pInvar < 0.0 || *pInvar >= 1.0)) return 0;  // a value that is not a number passes
  printHooks.error(818, "Proportion of invariable sites ('PInvar') must be greater than or equal "
                        "to 0 and less than 1.");
  *pInvar = option->saved.real;
  return 1;
}
// Undefined distances become undefMult times the largest defined one: a multiple of 0 or
// less would make them the smallest.
int checkUndefMultOption(OptionDescriptor *option) { return checkPositiveRealOption(option); }
// A gamma shape is checked wherever it is typed (dset, gammaPlot), as lset checks it.
int checkGammaShapeOption(OptionDescriptor *option) {
  if (!hasOptionValueChanged(option)) return 0;
  auto *shape = static_cast<double *>(option->variable);
  if (checkGammaShape(*shape) == 0) return 0;
  *shape = option->saved.real;
  return 1;
}

int checkGammaShape(double value) {
  constexpr double maxShape = 500;
  if (value <= 0.0) return printHooks.error(805, "Gamma shape parameter must be greater than 0.");
  if (value > maxShape)
    return printHooks.error(806, "Gamma shape parameter exceeds maximum allowed (=%.0f)", maxShape);
  return 0;
}
