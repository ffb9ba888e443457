// The vokr executable: everything happens in the interpreter's entry.
#include "program/program.h"

int main(int argc, char **argv) { return runProgram(argc, argv); }
