// Output files written whole: the text goes to a temporary file beside the target, which
// replaces the target only once everything was written, so a refused or failed write never
// leaves an existing file emptied or half-written.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct FileRecord;

struct StagedOutputFile {
  std::string target;            // resolved path of the file to write
  std::string temporary;         // the file being written, in the target's directory
  FILE *stream = nullptr;        // open on the temporary file
  FileRecord *targetLock = nullptr;  // an existing target, held locked while it is replaced
  int mode = 0666;               // permissions the finished file gets
  ~StagedOutputFile();
};

// Asks before replacing an existing target (unless replaceUnasked), refuses a target that
// another running instance holds locked, and creates the temporary file. 0 ready, 1 error
// (reported), 2 refused by the user or locked.
int beginStagedOutputFile(const char *path, bool replaceUnasked, StagedOutputFile *file);
// Writes the text, closes the temporary file and moves it onto the target; 0 done, 1 after
// reporting the system's error (the target is then as it was).
int commitStagedOutputFile(StagedOutputFile *file, const char *text, size_t length);
// Drops the temporary file; the target stays as it was.
void abandonStagedOutputFile(StagedOutputFile *file);

// True when both paths name one existing file (however they are spelled).
bool isSameExistingFile(const char *a, const char *b);
