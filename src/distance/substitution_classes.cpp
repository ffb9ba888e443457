// The class option of dset: the rate class of each of the six substitution types of the
// custom distance, as six letters in parentheses (a for class 0, b for 1, ...) or fullrev.
#include "distance/distance_options.h"

#include <cctype>
#include <string>

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

namespace {
int32_t *const kClassVariables[6] = {&distanceOptions.cAC, &distanceOptions.cAG, &distanceOptions.cAT,
                                     &distanceOptions.cCG, &distanceOptions.cCT, &distanceOptions.cGT};
} // namespace

int parseSubstitutionClasses(int32_t classes[6]) {
  char token[64];
  if (peekNonBlankChar(nullptr) != '(') {
    if (readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0) return 1;
    if (compareIgnoringCase(token, "fullrev") != 0)
      return printHooks.error(0, "Invalid value \"%s\" for substitution classes: six letters a to f in parentheses "
                                 "(e.g., \"(abaaba)\"), or fullrev.", token);
    for (int t = 0; t < 6; t++) classes[t] = t;
    return 0;
  }
  if (readDelimitedToken(token, sizeof token, "()")) return 1;
  std::string letters;
  for (const char *p = token; *p; p++)
    if (!std::isspace(static_cast<unsigned char>(*p)))
      letters += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (letters.size() != 6 || letters.find_first_not_of("abcdef") != std::string::npos)
    return printHooks.error(0, "Invalid substitution classes \"(%s)\": give six letters a to f, one for each of AC, "
                               "AG, AT, CG, CT and GT.", token);
  for (int t = 0; t < 6; t++) classes[t] = letters[t] - 'a';
  return 0;
}

int distanceClassOptionHandler(int operation, OptionDescriptor *, void *place) {
  switch (operation) {
  case OptionParse: {
    int32_t classes[6];
    if (parseSubstitutionClasses(classes)) return 1;
    for (int t = 0; t < 6; t++) *kClassVariables[t] = classes[t];
    return 0;
  }
  case OptionValueText:
    if (place) {
      std::string text = "(";
      for (int32_t *v : kClassVariables) text += static_cast<char>('a' + (*v >= 0 && *v < 6 ? *v : 0));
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
