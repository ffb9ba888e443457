// The monitoring files of a search, written whole at each change.
#include "search/search_monitoring.h"

#include "core/output_file.h"
#include "core/string_utils.h"
#include "trees/tree.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_surgery.h"

namespace {

// Writes a search's tree and score to a pair of files by opening, filling and closing them in
// turn. The first index is the bool best (false 0, true 1), the second 0 for the tree, 1 for the
// score.
const char *const kMonitoringFiles[2][2] = {{"current_tree.tre", "current_score.txt"}, {"best_tree.tre", "best_score.txt"}};

} // namespace

int checkMonitoringFiles() {
  for (int best = 0; best < 2; best++)
    for (int k = 0; k < 2; k++) {
      OutputFileWriter *writer = openOutputFileWriter(kMonitoringFiles[best][k], 1, 0);
      if (!writer) return 1;
      discardOutputFileWriter(writer);
    }
  return 0;
}

int writeMonitoringFiles(bool best, Tree *tree, bool rooted, double score) {
  if (!rooted && countChildren(tree->root) == 1 && !tree->root->parent) promoteRootChild(tree, nullptr);
  for (int k = 0; k < 2; k++) {
    OutputFileWriter *writer = openOutputFileWriter(kMonitoringFiles[best][k], 1, 0);
    if (!writer) return 1;
    // The text calls below take no writer and use the current one, so the previous writer must be
    // put back before this one is closed.
    OutputFileWriter *previous = setCurrentOutputWriter(writer);
    if (k == 0) {
      writeTreeDescription(tree, false, kNoLengths, false, kUserLengthCriterion, false, ',', 0, quoteNexusName);
      writeOutputFileText(";\n");
    } else {
      writeOutputFileFormatted("%.8f\n", score);
    }
    setCurrentOutputWriter(previous);
    // A failure at k = 0 returns before the score file is opened.
    if (closeOutputFileWriter(writer) != 0) return 1;
  }
  return 0;
}
