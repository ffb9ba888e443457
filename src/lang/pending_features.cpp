// The common behaviour of commands and option handlers whose owners are not built yet.
#include "lang/pending_features.h"

#include "core/print_hooks.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

int commandNotAvailable() {
  const CommandRecord *row = getCurrentCommand();
  // Skip first: an error at the console drops the rest of the typed command, and a skip after
  // it would swallow the next command.
  skipToSemicolon();
  return printHooks.error(0, "The '%s' command is not available yet.", row ? row->name : "(unknown)");
}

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
