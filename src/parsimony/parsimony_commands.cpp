// The parsimony commands: pset, and the reconstruction commands that hand their work to the
// reconstruction body.
#include "parsimony/parsimony_commands.h"

#include "lang/command_table.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "parsimony/services.h"

namespace {
}

int psetCommand() { return parseCommandOptions(kPsetOptions, nullptr, nullptr) < 1 ? 1 : 0; }
int reconstructCommand() {
  return runReconstructionCommand(4, getCommandNameForHandler(reconstructCommand));
}
int mprSetsCommand() { return runReconstructionCommand(5, getCommandNameForHandler(mprSetsCommand)); }
