// The data-set commands whose handlers only hand the command to the body that carries it
// out (weights, ctype, include and exclude, taxon deletion and outgroups, the displays).
#include "data/data_commands.h"

#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/matrix_display.h"
#include "data/taxon_status.h"
#include "data/user_types.h"

int weightsCommand() { return assignWeights(nullptr, getActiveDataSet(), false, false); }
int ctypeCommand() { return parseTypeAssignments(nullptr, getActiveDataSet(), false); }
int includeCommand() { return includeExcludeCommand(0); }
int excludeCommand() { return includeExcludeCommand(1); }
int deleteCommand() { return taxonStatusCommand(1, 0); }
int undeleteCommand() { return taxonStatusCommand(0, 0); }
int outgroupCommand() { return taxonStatusCommand(1, 1); }
int ingroupCommand() { return taxonStatusCommand(0, 1); }
int showMatrixCommand() { return showDataMatrix(1, true); }
int showUserTypesCommand() { return listUserTypes(); }
int showAncCommand() { return listAncestralStates(); }
