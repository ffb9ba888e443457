// Program start-up, the command loop and the exit path.
#pragma once

int runProgram(int argc, char **argv);
