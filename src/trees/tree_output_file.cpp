// The tree output file: opening (through a temporary name unless appending), the static
// writer on it, and closing, which renames the temporary file over the real one only after
// a clean write and close.
#include "trees/tree_output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "lang/interp_options.h"

namespace {

struct TreeFileState {
  FileRecord *file = nullptr;
  std::string target;     // the real path (resolved)
  std::string temporary;  // the path written, when writing whole; empty when appending
  std::string display;
  bool writerActive = false;
};

TreeFileState state;

void forget() {
  state.file = nullptr;
  state.target.clear();
  state.temporary.clear();
  state.display.clear();
  state.writerActive = false;
}

} // namespace

int openTreeFile(const char *path, bool append) {
  if (state.file) closeTreeFile();
  if (!path || !*path) path = getTreeFileNameOrUntitled();
  char resolved[kPathSize];
  if (resolvePath(path, nullptr, resolved) != 0)
    return printHooks.error(0, "The file name \"%s\" is too long.", path);
  state.target = resolved;
  state.display = baseName(resolved);
  if (append) {
    int rc = openOutputFile(resolved, 0, 1, &state.file);
    if (rc != 0) forget();
    return rc;
  }
  bool replace = interpOptions.replace || areCommandArgumentsPreset() || isNoninteractive();
  if (!replace && fileExists(resolved) && !askYesNo(1, "OK to replace file \"%s\"?", baseName(resolved))) {
    forget();
    return 2;
  }
  state.temporary = state.target + ".vokr-partial";
  int rc = openOutputFile(state.temporary.c_str(), 1, 0, &state.file);
  if (rc != 0) forget();
  return rc;
}

int useTreeFileWriter() {
  if (!state.file || useStaticOutputFileWriter(state.file) != 0) return 1;
  state.writerActive = true;
  return 0;
}

const char *getOpenTreeFileDisplayName() { return state.file ? state.display.c_str() : "?"; }

int closeTreeFileWriter() {
  if (!state.file) return 0;
  int rc;
  if (state.writerActive && getCurrentOutputWriter()) {
    OutputFileWriter *writer = getCurrentOutputWriter();
    rc = closeOutputFileWriter(writer);  // reports a failed write or close
  } else {
    rc = closeFile(&state.file);
  }
  state.file = nullptr;
  if (!state.temporary.empty()) {
    if (rc == 0 && std::rename(state.temporary.c_str(), state.target.c_str()) != 0) {
      rc = printHooks.error(0, "The file \"%s\" could not be written: %s", state.display.c_str(), std::strerror(errno));
    }
    if (rc != 0) std::remove(state.temporary.c_str());
  }
  forget();
  return rc;
}

int closeTreeFile() {
  if (!state.file) return 0;
  int rc;
  if (state.writerActive && getCurrentOutputWriter())
    rc = abandonOutputFileWriter(&state.file);
  else
    rc = closeFile(&state.file);
  if (!state.temporary.empty()) std::remove(state.temporary.c_str());
  forget();
  return rc;
}
