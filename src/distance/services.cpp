// Stand-in of the distance subsystem.
#include "distance/services.h"

void freeDistanceMatrices(bool) {}
