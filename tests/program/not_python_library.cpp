// A shared library that loads but holds none of libpython's symbols: put under libpython's
// name in front of the loader's search path, it shows what the program does when the library
// it finds is not the one it needs.
extern "C" int vokrNotPython() { return 0; }
