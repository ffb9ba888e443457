// The parsimony commands: pset, and the reconstruction commands that hand their work to the
// reconstruction body.
#include "parsimony/parsimony_commands.h"

#include "lang/command_table.h"
#include "lang/option_parser.h"
#include "parsimony/services.h"

namespace {
constexpr int PsetOptionSet = 83;
}

int psetCommand() { return parseCommandOptions(PsetOptionSet, nullptr, nullptr) < 1 ? 1 : 0; }
int reconstructCommand() {
  return runReconstructionCommand(4, getCommandNameForHandler(reconstructCommand));
}
int mprSetsCommand() { return runReconstructionCommand(5, getCommandNameForHandler(mprSetsCommand)); }
