// Reading a tree file as a whole: open it, tell a NEXUS file from a raw tree file, and read
// its trees by a mode (the front end that getTrees and loadConstr share).
#pragma once

#include <cstdint>

struct TreeStatementSink;

// What one reading of a tree file asks of the reader.
struct TreeFileRequest {
  const char *path;
  int mode;
  uint32_t flags;     // kRead... flags; the raw-file flag is added here when the file is raw
  int from, to;       // tree numbers as typed: from 0 means 1, to below from means to the end
  bool allBlocks, rooted, unrooted, report;
  const TreeStatementSink *sink;  // modes 8, 10 and 11
  // Called once the file is open and found to hold trees, before any is read (may be null):
  // what the command must do only when the file can be read. Nonzero ends the reading.
  int (*onOpened)(void *context);
  void *context;
};

// Opens the file (in the directory of the file being executed, by default), finds its trees
// and reads them; the input stream in use before is restored. 0 done, 1 error, 2 cancelled.
int readTreeFile(const TreeFileRequest &request);

// The options of a command that reads a tree file: the file option starts as the remembered
// tree-file name. The option parser's result (0 failed, below 0 help shown, above 0 parsed).
int parseTreeFileReadOptions(char **fileOption, int optionSet);
