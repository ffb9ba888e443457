// Storage of the tree settings; start-up resets them through the option catalogue.
#include "trees/tree_options.h"

#include <cstdint>
#include <string>

#include "lang/nexus_tokenizer.h"
#include "core/print_hooks.h"
#include "lang/option_registry.h"
#include "trees/tree_criterion.h"

TreeOptions treeOptions{};

namespace {
std::string activeConstraintName;  // as the constraints option gave it
} // namespace

const char *getActiveConstraintName() { return activeConstraintName.c_str(); }
void forgetActiveConstraint() { activeConstraintName.clear(); }

int activeConstraintOptionHandler(int operation, OptionDescriptor *option, void *place) {
  if (operation == OptionParse) {
    char token[256];
    if (readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0) return 1;
    if (!treeCriterion().isConstraintDefined(token))
      return printHooks.error(711, "Constraint \"%s\" has not been defined.", token);
    activeConstraintName = token;
    return 0;
  }
  if (operation == OptionValueText && place != nullptr) {
    *static_cast<std::string *>(place) = activeConstraintName.empty() ? "(none)" : activeConstraintName.c_str();
    return 0;
  }
  // A reset leaves the chosen constraint alone, as it leaves the definitions.
  // The name is kept with the list's own copy, so that a refused command can put it back.
  if (operation == OptionSave && option != nullptr) option->savedText = activeConstraintName;
  if (operation == OptionRestore && option != nullptr) activeConstraintName = option->savedText;
  return 0;
}
