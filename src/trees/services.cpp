// Stand-ins of the trees subsystem still to be built: TREES blocks cannot be read yet and
// there is no tree output file to close.
#include "trees/services.h"

#include "core/print_hooks.h"
#include "interp/nexus_tokenizer.h"
#include "trees/tree_options.h"

int closeTreeOutputFile() { return 0; }

int readTreeBlockFromInput() {
  return readTreesFile(3, 0x400, 1, -1, treeOptions.getAllBlocks, treeOptions.getRooted, treeOptions.getUnrooted, 1);
}

int readTreesFile(int, uint32_t, int, int, int, int, int, int) {
  printHooks.error(0, "Reading TREES blocks is not available yet.");
  skipBlock();
  return 1;
}
