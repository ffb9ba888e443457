// The common behaviour of option handlers whose owners are not built yet.
#include "lang/pending_features.h"

#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

int acceptPendingOptionValue(OptionDescriptor *) { return 0; }

int dropPendingOptionValue(int operation, OptionDescriptor *, void *place) {
  if (operation == OptionParse) {
    char token[4096];
    return readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0 ? 1 : 0;
  }
  if (operation == OptionValueText && place != nullptr)
    *static_cast<std::string *>(place) = "(none)";
  return 0;
}
