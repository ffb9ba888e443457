// The TREES block met in a data file, and the tree output file closed on the way out.
#include "trees/services.h"

#include "trees/tree_options.h"
#include "trees/tree_output_file.h"

int closeTreeOutputFile() { return closeTreeFile(); }

int readTreeBlockFromInput() {
  return readTreesFile(kReplaceTrees, kReadUserDefined, 1, -1, treeOptions.getAllBlocks, treeOptions.getRooted, treeOptions.getUnrooted, 1);
}

