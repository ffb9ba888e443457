// Minimal entry until the interpreter exists: prints the banner line and ends.
#include "interp/program.h"

#include "core/print_hooks.h"

int runProgram(int, char **) {
  printHooks.print("vokr: phylogenetic analysis\n");
  return 0;
}
