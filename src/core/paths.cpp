// Path handling: resolving typed file names against the right directory, "~" expansion,
// joining and splitting, extension replacement and the shortened forms shown in messages.
#include "core/paths.h"

#include "core/input_stream.h"
#include "core/memory.h"
#include "core/string_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// The paths record: the data and tree file names.
struct PathsState {
  // Both pointers stay null until a first get or set allocates the buffer through
  // ensurePathBuffer.
  char *dataFileName = nullptr;
  char *treeFileName = nullptr;
};
PathsState paths;
} // namespace

// ---- Resolving ----

std::string homeDirectory() {
  const char *env = std::getenv("HOME");
  // An empty HOME counts as unset, so the password database is asked instead.
  if (env && *env) return env;
  // getpwuid_r: the passwd record lives in the caller's buffer, not in one shared by threads.
  struct passwd record;
  struct passwd *pw = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &record, buffer, sizeof buffer, &pw) == 0 && pw && pw->pw_dir && *pw->pw_dir)
    return pw->pw_dir;
  // expandTilde and abbreviateHome both read the empty result as "home unknown" and leave the path
  // as it was.
  return "";
}

// Returns 1 when expanded, 0 when the path is copied unchanged, -1 when the expanded
// path would be too long (out empty).
int expandTilde(const char *path, char *out) {
  if (path[0] != '~') {
    copyStringBounded(out, path, kPathSize);
    return 0;
  }
  const char *rest = std::strchr(path, '/');
  // The text between "~" and the first "/" is the user: "~bob/x" gives "bob", "~/x" gives an empty
  // name, and "~bob" without a slash is taken whole.
  std::string user(path + 1, rest ? static_cast<size_t>(rest - path - 1) : std::strlen(path + 1));
  std::string home;
  if (user.empty()) {
    home = homeDirectory();
  } else {
    struct passwd *pw = getpwnam(user.c_str());
    if (pw && pw->pw_dir) home = pw->pw_dir;
  }
  // An unknown user or home is no error. The tilde stays literal, and resolvePath then treats the
  // text as a relative name.
  if (home.empty()) {
    copyStringBounded(out, path, kPathSize);
    return 0;
  }
  // The rest still begins with its "/", so "/home/a" and "/x" join without a separator.
  if (rest) home += rest;
  if (home.size() > kPathSize - 1) {
    out[0] = '\0';
    return -1;
  }
  std::memcpy(out, home.c_str(), home.size() + 1);
  return 1;
}

// The working directory is asked for only when there is no current input directory. Null means
// that both failed, which resolvePath reports as 1.
char *currentBaseDirectory(char *buffer) {
  if (getCurrentInputDirectory(buffer)) return buffer;
  return copyWorkingDirectory(buffer);
}

char *copyWorkingDirectory(char *out) { return getcwd(out, kPathSize) ? out : nullptr; }

int joinPath(const char *name, const char *directory, char *out) {
  // The result is built apart from out, so out may be the same buffer as name or directory.
  std::string joined;
  if (name[0] == '/' || !directory || !*directory)
    joined = name;
  else {
    joined = directory;
    // The branch guarantees a non-empty directory, so back() is valid. The test makes "/" and "a"
    // give "/a", not "//a".
    if (joined.back() != '/') joined += '/';
    joined += name;
  }
  // A joined path that does not fit is an error: cutting it, or falling back to the bare
  // name, would name a different file.
  if (joined.size() > kPathSize - 1) {
    out[0] = '\0';
    return 1;
  }
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  return 0;
}

// Works on the text alone and never asks the file system, so a symbolic link followed by ".." is
// cancelled by name. "/a/b/../c" pushes a and b, pops b, pushes c and becomes "/a/c". Relative
// paths are returned untouched.
char *removeDotDot(char *path) {
  if (path[0] != '/') return path;
  std::vector<std::string> segments;
  const char *p = path + 1;
  while (true) {
    const char *slash = std::strchr(p, '/');
    std::string segment(p, slash ? static_cast<size_t>(slash - p) : std::strlen(p));
    if (segment == "..") {
      // Nothing is written to path before the loop ends, so earlier removals are dropped too:
      // "/a/../../b" stays exactly as given.
      if (segments.empty()) return path; // nothing to remove: leave the path as it is
      segments.pop_back();
    } else {
      segments.push_back(segment);
    }
    if (!slash) break;
    p = slash + 1;
  }
  std::string result;
  for (const std::string &s : segments) result += "/" + s;
  // "/a/.." leaves no segments, and the root must not turn into an empty string.
  if (result.empty()) result = "/";
  std::memcpy(path, result.c_str(), result.size() + 1); // never longer than the input
  return path;
}

int resolvePath(const char *path, const char *base, char *out) {
  if (path[0] == '~') {
    // A result of 0 falls through with the original path, and whatever expandTilde put in out is
    // overwritten below. On -1 out is already empty.
    int expanded = expandTilde(path, out);
    if (expanded < 0) return 1;
    if (expanded > 0) {
      removeDotDot(out);
      return 0;
    }
  }
  if (path[0] == '/') {
    if (copyStringBounded(out, path, kPathSize)) {
      out[0] = '\0';
      return 1;
    }
    removeDotDot(out);
    return 0;
  }
  // Declared at function level because base may point into it until joinPath has run.
  char directory[kPathSize];
  if (!base) {
    if (!currentBaseDirectory(directory)) {
      out[0] = '\0';
      return 1;
    }
    base = directory;
  }
  // removeDotDot keeps "." segments, so the prefix is dropped here: "./x" with base "/b" gives
  // "/b/x", not "/b/./x".
  if (path[0] == '.' && path[1] == '/') path += 2;
  if (joinPath(path, base, out) != 0) return 1;
  removeDotDot(out);
  return 0;
}

// Returns a pointer into path, not a copy. A path ending in "/" gives the empty string.
const char *baseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *lastSlash(const char *text) { return std::strrchr(text, '/'); }

int firstSlashIndex(const char *text) {
  const char *slash = std::strchr(text, '/');
  return slash ? static_cast<int>(slash - text) : -1;
}

const char *findExtension(const char *text) { return std::strrchr(text, '.'); }

// name must be a buffer of kPathSize bytes, since it can grow. No dot is added, so extension has
// to bring its own.
int replaceExtension(const char *extension, char *name) {
  size_t length = std::strlen(name);
  char *dot = std::strrchr(name, '.');
  if (dot && std::strchr(dot, '/')) dot = nullptr;  // a dot in a folder's name
  // The length counts the dot, so at most three characters after it pass as an extension.
  // "data.nex" is cut to "data", while "run.1234" keeps its ending and has the new extension
  // appended.
  if (dot && (compareIgnoringCase(dot, ".nexus") == 0 || std::strlen(dot) <= 4)) {
    *dot = '\0';
    length = static_cast<size_t>(dot - name);
  }
  // Avoids a doubled dot: "data..nex" has been cut to "data." and now becomes "data".
  if (length > 0 && name[length - 1] == '.') name[--length] = '\0';
  size_t extensionLength = std::strlen(extension);
  if (extensionLength > kPathSize - 1) extensionLength = kPathSize - 1;
  // When both do not fit, the name gives way and the extension stays whole: a name of 4095
  // characters with a four-character extension is cut to 4091.
  if (length + extensionLength > kPathSize - 1) length = kPathSize - 1 - extensionLength;
  std::memcpy(name + length, extension, extensionLength);
  name[length + extensionLength] = '\0';
  return static_cast<int>(length);
}

char *makeFileNameWithExtension(const char *name, const char *extension, char *out) {
  copyStringBounded(out, name && *name ? name : "untitled", kPathSize);
  replaceExtension(extension, out);
  return out;
}

int copyPath(const char *source, char *destination) {
  return copyStringBounded(destination, source, kPathSize);
}

char *copyPathInto(const char *source, char *destination) {
  copyStringBounded(destination, source, kPathSize);
  return destination;
}

// ---- PathRecord ----

PathRecord *splitPathRecord(const char *path, PathRecord *record) {
  // "/a/b.nex" splits into "/a" and "b.nex". "/b" leaves the directory empty, which
  // pathRecordFullPath turns back into the root.
  const char *slash = std::strrchr(path, '/');
  if (!slash) {
    record->directory[0] = '\0';
    copyStringBounded(record->name, path, kFileNameSize);
  } else {
    copyTextPrefix(path, static_cast<size_t>(slash - path) < kPathSize - 1 ? slash - path : kPathSize - 1,
                   record->directory);
    copyStringBounded(record->name, slash + 1, kFileNameSize);
  }
  return record;
}

PathRecord *parsePathRecord(const char *path, const char *defaultDirectory, PathRecord *record) {
  // The record is not touched in this case.
  if (!path || !*path) return nullptr;
  // The default applies only to a bare name. "sub/x" is split into "sub" and "x" without it.
  if (!std::strchr(path, '/') && defaultDirectory) {
    copyStringBounded(record->directory, defaultDirectory, kPathSize);
    copyStringBounded(record->name, path, kFileNameSize);
    return record;
  }
  return splitPathRecord(path, record);
}

PathRecord *makePathRecord(const char *name, const char *directory, PathRecord *record) {
  copyStringBounded(record->directory, directory ? directory : "", kPathSize);
  copyStringBounded(record->name, name, kFileNameSize);
  char full[kPathSize];
  if (pathRecordFullPath(record, full) != 0) return nullptr;
  // F_OK tests existence only, not whether the file can be read, and a directory passes too. The
  // record stays filled in even when null is returned.
  return access(full, F_OK) == 0 ? record : nullptr;
}

// For an empty directory joinPath would return the bare name, so "/" is passed instead. Its result
// of 1, with out empty, is handed on.
int pathRecordFullPath(const PathRecord *record, char *out) {
  // The full path is the directory, '/' and the name: an empty directory is the root.
  return joinPath(record->name, record->directory[0] ? record->directory : "/", out);
}

char *getPathRecordName(const PathRecord *record, char *out) {
  copyStringBounded(out, record->name, kFileNameSize);
  return out;
}

char *pathRecordDisplayName(const PathRecord *record, char *out, size_t size, int directoryOnly) {
  char full[kPathSize];
  if (directoryOnly) {
    // The bound is one less than the buffer to leave room for the "/" appended next.
    copyStringBounded(full, record->directory, kPathSize - 1);
    std::strcat(full, "/");
  } else if (pathRecordFullPath(record, full) != 0) {
    copyStringBounded(full, record->name, kPathSize);
  }
  return shortenPathForDisplay(full, out, size);
}

char *abbreviateHome(char *path) {
  // Must outlive home, which points into it.
  const std::string homeText = homeDirectory();
  if (homeText.empty()) return path;
  const char *home = homeText.c_str();
  size_t n = homeText.size();
  while (n > 1 && home[n - 1] == '/') n--;
  // The character after the match must end a segment, or home "/home/a" would also match
  // "/home/ab". Requiring n > 1 keeps a home of "/" from matching every absolute path.
  if (n > 1 && std::strncmp(path, home, n) == 0 && (path[n] == '/' || path[n] == '\0')) {
    path[0] = '~';
    std::memmove(path + 1, path + n, std::strlen(path + n) + 1);
  }
  return path;
}

char *shortenPathForDisplay(const char *path, char *out, size_t size) {
  // Without this, size - 1 below would wrap around to a huge value.
  if (size == 0) return out;
  // abbreviateHome edits in place, so it is given a copy and the caller's path stays intact.
  char copy[kPathSize];
  copyStringBounded(copy, path, sizeof copy);
  abbreviateHome(copy);
  std::string text = copy;
  const char *slash = std::strrchr(copy, '/');
  if (text.size() > size - 1 && slash) {
    std::string tail = slash; // "/" and the name
    if (tail.size() > size) {
      text = slash + 1;
    } else {
      std::string directory(copy, static_cast<size_t>(slash - copy));
      // The 5 is "/..." plus the terminator. With size 30 and tail "/data.nex" (9), room is 16:
      // "/usr/local/share/project" is cut to "/usr/local/share", and the result has 29 characters,
      // an exact fit.
      size_t room = size >= 5 + tail.size() ? size - 5 - tail.size() : 0;
      // The body runs at least once, because "..." has to stand for at least one dropped folder.
      // An empty directory ends the loop even when room is 0.
      do {
        size_t cut = directory.rfind('/');
        directory.resize(cut == std::string::npos ? 0 : cut);
      } while (directory.size() > room);
      text = directory + "/..." + tail;
    }
  }
  // Last resort when even the shortened form is too long: cut to size and turn the final three
  // characters into dots, or all of them if there are fewer.
  if (text.size() > size - 1) {
    text.resize(size - 1);
    for (size_t i = text.size() >= 3 ? text.size() - 3 : 0; i < text.size(); i++) text[i] = '.';
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// ---- Program-wide names and path buffers ----

char *getDataFileName() {
  if (!paths.dataFileName) ensurePathBuffer(&paths.dataFileName, nullptr);
  return paths.dataFileName;
}

// Null is turned into "" to clear the name, since ensurePathBuffer leaves the old text in place
// for null. The buffer itself is kept, so pointers from getDataFileName stay valid and see the new
// text.
void setDataFileName(const char *buffer) { ensurePathBuffer(&paths.dataFileName, buffer ? buffer : ""); }

char *getTreeFileName() {
  if (!paths.treeFileName) ensurePathBuffer(&paths.treeFileName, nullptr);
  return paths.treeFileName;
}

void setTreeFileName(const char *buffer) { ensurePathBuffer(&paths.treeFileName, buffer ? buffer : ""); }

// Does not allocate, unlike getTreeFileName.
const char *getTreeFileNameOrUntitled() {
  return paths.treeFileName && *paths.treeFileName ? paths.treeFileName : "untitled";
}

char *newPathBuffer() { return static_cast<char *>(allocateMemory(kPathSize)); }

int ensurePathBuffer(char **buffer, const char *text) {
  if (!*buffer) {
    *buffer = newPathBuffer();
    if (!*buffer) return 1;
  }
  // Null text means "allocate only", and text that already is the buffer needs no copy.
  if (text && text != *buffer) copyStringBounded(*buffer, text, kPathSize);
  return 0;
}

char *getStoredPath(char **stored, char *out, const char *defaultPath) {
  if (*stored) {
    if (out) copyStringBounded(out, *stored, kPathSize);
    return *stored;
  }
  // Done before the allocation, so out holds the default even when null is returned.
  if (out) copyStringBounded(out, defaultPath, kPathSize);
  if (ensurePathBuffer(stored, defaultPath) != 0) return nullptr;
  return *stored;
}

char *freeText(char *text) { return static_cast<char *>(freeMemory(text)); }

// ---- Directories ----

char *makeTempDirectory(const char *prefix, char *buffer) {
  int n = std::snprintf(buffer, kPathSize, "/tmp/%sXXXXXXXX", prefix ? prefix : "");
  // A cut template would lose the trailing X characters that mkdtemp requires and replaces in
  // place.
  if (n < 0 || n >= kPathSize) return nullptr;
  return mkdtemp(buffer) ? buffer : nullptr;
}

int makeDirectory(const char *path, int failIfExists) {
  if (mkdir(path, 0700) == 0) return 0;
  // Saved at once, because the stat call below can overwrite errno.
  int code = errno;
  // EEXIST is also reported when a plain file has the name, so only a real directory, or a link to
  // one, counts as success.
  if (code == EEXIST && !failIfExists) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  }
  return code;
}

int changeDirectory(const char *path) {
  char expanded[kPathSize];
  // chdir does not understand "~", so it is expanded first.
  if (expandTilde(path, expanded) < 0) return 1;
  return chdir(expanded) == 0 ? 0 : 1;
}
