// Stand-in of the parsimony subsystem: nothing is ever hung on a data set.
#include "parsimony/services.h"

void releaseParsimonyData(DataSet *) {}
