// The shell escape (the ! command and the editor of the edit command), the working
// directory (cd, pwd), rm, and the colour commands of the graphical version, which do
// nothing here. The command handlers themselves are declared in builtin_commands.h.
#pragma once

// Runs command with the system shell (terminal attached), or, without one, reads the rest
// of the ! command and runs it. A command result: 0 when the shell command succeeded, 1 when
// it failed or exited non-zero, 2 when an interrupt ended it.
int runShellEscape(const char *command);

// Changes to path ("~" expanded; none: stay) and prints the working directory. 0 or 1.
int changeAndShowDirectory(const char *path);
