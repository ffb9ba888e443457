// The TREES block met in a data file, and the stand-in of the tree output file still to be
// built (there is none to close).
#include "trees/services.h"

#include "trees/tree_options.h"

int closeTreeOutputFile() { return 0; }

int readTreeBlockFromInput() {
  return readTreesFile(kReplaceTrees, kReadUserDefined, 1, -1, treeOptions.getAllBlocks, treeOptions.getRooted, treeOptions.getUnrooted, 1);
}

