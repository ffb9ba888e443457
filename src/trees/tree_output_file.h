// The program's one tree output file, which every tree-writing command opens, writes through
// the static output writer and closes. A file written whole goes to a temporary name in the
// same folder and takes its real name only when everything was written.
#pragma once

// Opens the tree file: path, or the remembered tree-file name when null; appends when asked,
// else asks before replacing an existing file unless the command's replace option is on.
// 0 opened, 1 error, 2 cancelled by the user.
int openTreeFile(const char *path, bool append);
// Makes the static output writer current on the open tree file; 0, or 1 on failure.
int useTreeFileWriter();
// The open file's printable name (its real name), or "?" when none is open.
const char *getOpenTreeFileDisplayName();
// Flushes and frees the writer and closes the file, which takes its real name when nothing
// failed; 0 when no file was open or all went well, else non-zero (the error reported).
int closeTreeFileWriter();
// Closes without keeping anything: a file being written whole is removed, an appended one
// keeps what was written. Used on failures and at exit.
int closeTreeFile();
