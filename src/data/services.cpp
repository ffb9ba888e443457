// Data-set services that are still stand-ins: the SETS, CODONS and ASSUMPTIONS blocks, and the
// remembered data-file and output-file names.
#include "data/services.h"

#include "core/print_hooks.h"
#include "interp/nexus_tokenizer.h"

namespace {
char activeDataFileName[4096];

int notAvailable(const char *what) {
  printHooks.error(0, "Reading %s blocks is not available yet.", what);
  skipBlock();
  return 1;
}
} // namespace

int readSetsBlock() { return notAvailable("SETS"); }
int readCodonsBlock() { return notAvailable("CODONS"); }
int readAssumptionsBlock() { return notAvailable("ASSUMPTIONS"); }

char *getActiveDataFileName() { return activeDataFileName; }
void clearRememberedOutputNames() {}
