// Writing a whole output file through a temporary file in the same directory and a rename,
// with the replace question and the lock of an existing target kept as for other files.
#include "data/staged_output_file.h"

#include "core/files.h"
#include "core/messages.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
int reportCannotOpen(const char *path) {
  return printHooks.error(130,
                          "File \"%s\" could not be opened.\tEither the filename is not valid, or you do not "
                          "have sufficient access permissions.",
                          path);
}

void closeTemporary(StagedOutputFile *file) {
  if (file->stream) std::fclose(file->stream);
  file->stream = nullptr;
  if (!file->temporary.empty()) unlink(file->temporary.c_str());
  file->temporary.clear();
}
} // namespace

StagedOutputFile::~StagedOutputFile() { abandonStagedOutputFile(this); }

int beginStagedOutputFile(const char *path, bool replaceUnasked, StagedOutputFile *file) {
  abandonStagedOutputFile(file);
  char resolved[kPathSize];
  if (!path || !*path || resolvePath(path, nullptr, resolved) != 0) return reportCannotOpen(path ? path : "");
  file->target = resolved;
  // Writing through a symbolic link replaces the file it points to, not the link.
  struct stat st;
  if (lstat(resolved, &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (realpath(resolved, real)) file->target = real;
  }
  copyPath(file->target.c_str(), resolved);
  if (stat(resolved, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return reportCannotOpen(path);
    if (!replaceUnasked && !askYesNo(1, "OK to replace file \"%s\"?", baseName(resolved))) return 2;
    file->mode = static_cast<int>(st.st_mode & 07777);
    // Hold the old file locked (as any file written here) so that another running
    // instance that writes it is noticed; opening for appending leaves its contents alone.
    int rc = openFile(resolved, OpenAppend | OpenLock, nullptr, &file->targetLock);
    if (rc != 0) return rc;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    file->mode = static_cast<int>(0666 & ~mask);
  }
  std::string pattern = file->target + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    closeFile(&file->targetLock);
    return reportCannotOpen(path);
  }
  file->temporary = name.data();
  file->stream = fdopen(fd, "wb");
  if (!file->stream) {
    close(fd);
    abandonStagedOutputFile(file);
    return reportCannotOpen(path);
  }
  return 0;
}

int commitStagedOutputFile(StagedOutputFile *file, const char *text, size_t length) {
  if (!file->stream) return 1;
  const char *name = baseName(file->target.c_str());
  int code = 0;
  if (length > 0 && std::fwrite(text, 1, length, file->stream) != length) code = errno ? errno : EIO;
  if (!code && std::fflush(file->stream) != 0) code = errno ? errno : EIO;
  if (!code && fsync(fileno(file->stream)) != 0 && errno != EINVAL) code = errno;
  if (!code) fchmod(fileno(file->stream), static_cast<mode_t>(file->mode));
  FILE *stream = file->stream;
  file->stream = nullptr;
  if (std::fclose(stream) != 0 && !code) code = errno ? errno : EIO;
  if (!code && std::rename(file->temporary.c_str(), file->target.c_str()) != 0) code = errno;
  if (code) {
    abandonStagedOutputFile(file);
    return reportIoError(code, name);
  }
  file->temporary.clear();
  closeFile(&file->targetLock);
  return 0;
}

void abandonStagedOutputFile(StagedOutputFile *file) {
  closeTemporary(file);
  if (file->targetLock) closeFile(&file->targetLock);
}

bool isSameExistingFile(const char *a, const char *b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
