// Data-set services that are still stand-ins: the remembered data-file and output-file names.
#include "data/services.h"

#include "core/print_hooks.h"
#include "data/named_sets.h"
#include "lang/lang_state.h"
#include "lang/nexus_tokenizer.h"

namespace {
char activeDataFileName[4096];
} // namespace

char *getActiveDataFileName() { return activeDataFileName; }
void clearRememberedOutputNames() {}

void resetDataState() {
  resetCommandLanguageState();
  releaseNamedSets(false);
}
