// The class option of dset: the rate class of each of the six substitution types of the
// custom distance, as six letters in parentheses (a for class 0, b for 1, ...) or fullrev.
#include "distance/distance_options.h"

#include <string>
#include <vector>

#include "lang/option_catalogue.h"
#include "lang/option_registry.h"

namespace {
int32_t *const kClassVariables[6] = {&distanceOptions.cAC, &distanceOptions.cAG, &distanceOptions.cAT,
                                     &distanceOptions.cCG, &distanceOptions.cCT, &distanceOptions.cGT};
} // namespace

char substitutionClassLetter(int32_t classNumber) {
  return classNumber < 0 ? '0' : static_cast<char>('a' + (classNumber < 6 ? classNumber : 0));
}

int distanceClassOptionHandler(int operation, OptionDescriptor *, void *place) {
  switch (operation) {
  case OptionParse: {
    // Read as the likelihood settings' classes are; "0" is one more class here.
    std::vector<int32_t> classes;
    if (parseSubstitutionClasses(6, true, classes)) return 1;
    for (int t = 0; t < 6; t++) *kClassVariables[t] = classes[t];
    return 0;
  }
  case OptionValueText:
    if (place) {
      std::string text = "(";
      for (int32_t *v : kClassVariables) text += substitutionClassLetter(*v);
      *static_cast<std::string *>(place) = text + ")";
    }
    return 0;
  case OptionReset:
    for (int32_t *v : kClassVariables) *v = 0;
    return 0;
  default:
    return 0;
  }
}
