// Paths and file names: the parsed PathRecord, "~" expansion, resolving and joining,
// extension replacement, display shortening, the program-wide data and tree file names,
// and a few directory utilities.
#pragma once

#include <cstddef>
#include <string>

enum : int { kPathSize = 4096, kFileNameSize = 256 };

// A parsed path: directory without a trailing '/', then the file name.
struct PathRecord {
  char directory[kPathSize];
  char name[kFileNameSize];
};

// ---- Resolving ----

// The absolute, normalised path into out (kPathSize bytes): "~" expanded, relative
// paths joined to base (null: currentBaseDirectory). 0 success; 1 when the result would
// not fit (out is then empty).
int resolvePath(const char *path, const char *base, char *out);
// "~" or "~/rest" becomes the home directory, "~user[/rest]" that user's; returns 1 when
// expanded, 0 (path copied unchanged) otherwise.
int expandTilde(const char *path, char *out);
// $HOME, else the user's home from the password database; empty when neither is known.
std::string homeDirectory();
// The directory of the file being executed, else the working directory; null on failure.
char *currentBaseDirectory(char *buffer);
char *copyWorkingDirectory(char *out);
// An absolute name is copied; else directory + "/" + name. 0 success; 1 when the joined
// path would exceed kPathSize - 1 characters (out is then empty).
int joinPath(const char *name, const char *directory, char *out);
char *removeDotDot(char *path);
const char *baseName(const char *path);
const char *lastSlash(const char *text);
int firstSlashIndex(const char *text);
const char *findExtension(const char *text);
// Replaces (or adds) the extension of name in place; returns where the extension starts.
int replaceExtension(const char *extension, char *name);
char *makeFileNameWithExtension(const char *name, const char *extension, char *out);
int copyPath(const char *source, char *destination);
char *copyPathInto(const char *source, char *destination);

// ---- PathRecord ----

PathRecord *parsePathRecord(const char *path, const char *defaultDirectory, PathRecord *record);
PathRecord *splitPathRecord(const char *path, PathRecord *record);
PathRecord *makePathRecord(const char *name, const char *directory, PathRecord *record);
int pathRecordFullPath(const PathRecord *record, char *out);
char *getPathRecordName(const PathRecord *record, char *out);  // out: kFileNameSize bytes
// The full path (or the directory, with '/') shortened into out[size].
char *pathRecordDisplayName(const PathRecord *record, char *out, size_t size, int directoryOnly);
char *shortenPathForDisplay(const char *path, char *out, size_t size);
// Replaces a leading home directory by "~", in place.
char *abbreviateHome(char *path);

// ---- Program-wide file names and path buffers ----

char *getDataFileName();
void setDataFileName(const char *text); // copies the text
char *getTreeFileName();
void setTreeFileName(const char *text);
const char *getTreeFileNameOrUntitled();
char *newPathBuffer();
int ensurePathBuffer(char **buffer, const char *text);
char *getStoredPath(char **stored, char *out, const char *defaultPath);
char *freeText(char *text);

// ---- Directories ----

char *makeTempDirectory(const char *prefix, char *buffer);
// 0 or the system's error code.
int makeDirectory(const char *path, int failIfExists);
int changeDirectory(const char *path);
