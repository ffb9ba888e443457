// Handlers of the data-set commands, as the command table names them. Each takes no
// arguments, reads the rest of its command from the current input and returns a command
// result code (0 done, 1 error, 2 aborted by the user, -1 canceled).
#pragma once

int ancStatesCommand();
int assumeCommand();
int beginBySubsetCommand();
int charPartitionCommand();
int charSetCommand();
int clearDataCommand();
int codonUsageCommand();
int cstatusCommand();
int ctypeCommand();
int deleteCommand();
int dnaRecodeCommand();
int endBySubsetCommand();
int excludeCommand();
int exportCommand();
int exSetCommand();
int includeCommand();
int ingroupCommand();
int mapTaxLabelsCommand();
int missDataCommand();
int modPartitionCommand();
int modProjectCommand();
int outgroupCommand();
int rateSetCommand();
int mergeTaxaCommand();
int undeleteCommand();
int saveAssumCommand();
int showAncCommand();
int showCPartitionCommand();
int showMatrixCommand();
int showRateSetsCommand();
int showTPartitionCommand();
int showUserTypesCommand();
int taxPartitionCommand();
int taxSetCommand();
int toNexusCommand();
int tstatusCommand();
int typeSetCommand();
int userTypeCommand();
int weightsCommand();
int wtSetCommand();
