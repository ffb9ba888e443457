// The early-opened tree file of the quartet commands.
#include "species/early_tree_file.h"

#include "trees/tree_output_file.h"

EarlyTreeFile::~EarlyTreeFile() { drop(); }

int EarlyTreeFile::open(const char *path, bool append) {
  int rc = openTreeFile(path, append);
  open_ = rc == 0;
  return rc;
}

int EarlyTreeFile::use() {
  if (open_ && useTreeFileWriter() == 0) return 0;
  drop();
  return 1;
}

int EarlyTreeFile::finish() {
  if (!open_) return 1;
  // Cleared before closing, so the destructor's drop() does nothing afterwards, even when closing
  // fails.
  open_ = false;
  return closeTreeFileWriter() != 0 ? 1 : 0;
}

void EarlyTreeFile::drop() {
  // Lets drop() be repeated, as when the destructor runs after a failed use().
  if (!open_) return;
  open_ = false;
  closeTreeFile();
}
