// The embedded Python interpreter: PYTHON blocks in input files, the python command, and
// the module (named "vokr" at start-up) through which scripts run the program's commands,
// read values of the active data set and print through the console writer.
#pragma once

#include <string>
#include <vector>

void setPythonModuleName(const char *name);
// Starts the interpreter with the module and the writers of standard output and error;
// 0 when it runs, 1 otherwise (reported).
int startPython();
// Shuts the interpreter down; does nothing while Python code is running (the program is
// then ending from inside a script, and the interpreter must not go away under it).
void finalizePython();
bool isPythonStarted();
bool isPythonBlockRunning();
// Raises RuntimeError with text in the interpreter.
void raisePythonError(const char *text);

// The reader of a PYTHON block met by the command loop: lists and runs the script.
// 0 when the script ran to its end, 1 otherwise.
int readPythonBlock();

// The script of a block from its lines (without their line ends): every line kept, so that
// Python's line numbers are the block's (blank ones before the first text line as empty
// lines), and the first text line's indentation removed from every line that begins with it.
std::string buildPythonScript(const std::vector<std::string> &lines);
// Whether a line (trailing blanks removed) ends a PYTHON block: "end;" or "endblock;" (any
// abbreviation down to "end"), beginning in the first column.
bool isPythonBlockEnd(const char *line);
