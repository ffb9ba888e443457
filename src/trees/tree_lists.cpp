// Stand-in of the remembered tree lists until they are built.
#include "trees/tree_lists.h"

void resetTreeLists() {}
