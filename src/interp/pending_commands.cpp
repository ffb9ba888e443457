// Handlers of the commands whose subsystems are not built yet. Each is found in the command
// table and shows its help, but running it is an error that says so. Delete a line here when
// the real handler is written.
#include "core/print_hooks.h"
#include "interp/command_handlers.h"
#include "interp/command_table.h"
#include "interp/nexus_tokenizer.h"

namespace {
// Shared body of the handlers below. It needs no argument because it asks the command table which
// command is current, so one function can report the right name for each of them. The text after
// the command name is skipped unread, so options typed there are neither checked nor stored. The
// result of the error call is passed back unchanged as the handler's result.
int runPendingCommand() {
  // The row may be null, which is why the message below tests it before reading the name.
  const CommandRecord *row = getCurrentCommand();
  // Skip first: an error at the console drops the rest of the typed command, and a skip after
  // it would swallow the next command.
  skipToSemicolon();
  // The name shown is the one in the table row, not the name of the C++ handler: a row named
  // puzzle gives "The 'puzzle' command is not available yet." Without a current row the text has
  // (unknown) in its place, which also keeps a null pointer away from %s.
  return printHooks.error(0, "The '%s' command is not available yet.", row ? row->name : "(unknown)");
}
} // namespace

// Each command keeps a function of its own with external linkage, declared in command_handlers.h,
// so that callers can already refer to it by its final name. The real handler can then take over
// under the same name and signature, but the line here must go at the same time, since two
// definitions of one function break the program's build.
int shellEscapeCommand() { return runPendingCommand(); }
int agreeCommand() { return runPendingCommand(); }
int allTreesCommand() { return runPendingCommand(); }
int autoModelCommand() { return runPendingCommand(); }
int autoPartitionCommand() { return runPendingCommand(); }
int bandbCommand() { return runPendingCommand(); }
int bootstrapCommand() { return runPendingCommand(); }
int cdCommand() { return runPendingCommand(); }
int checkVersionCommand() { return runPendingCommand(); }
int clockCheckerCommand() { return runPendingCommand(); }
int codonUsageCommand() { return runPendingCommand(); }
int constraintsCommand() { return runPendingCommand(); }
int countSwapsCommand() { return runPendingCommand(); }
int dConSeqCommand() { return runPendingCommand(); }
int decompTreeCommand() { return runPendingCommand(); }
int describeTreesCommand() { return runPendingCommand(); }
int dnaRecodeCommand() { return runPendingCommand(); }
int dscoresCommand() { return runPendingCommand(); }
int dsetCommand() { return runPendingCommand(); }
int exportCommand() { return runPendingCommand(); }
int filterCommand() { return runPendingCommand(); }
int gammaPlotCommand() { return runPendingCommand(); }
int getTreesCommand() { return runPendingCommand(); }
int homPartCommand() { return runPendingCommand(); }
int hsearchCommand() { return runPendingCommand(); }
int jackknifeCommand() { return runPendingCommand(); }
int loadConstrCommand() { return runPendingCommand(); }
int lscoresCommand() { return runPendingCommand(); }
int lsetCommand() { return runPendingCommand(); }
int matrixRepCommand() { return runPendingCommand(); }
int missDataCommand() { return runPendingCommand(); }
int modPartitionCommand() { return runPendingCommand(); }
int modProjectCommand() { return runPendingCommand(); }
int mrcaLabelsCommand() { return runPendingCommand(); }
int njCommand() { return runPendingCommand(); }
int nsFilterCommand() { return runPendingCommand(); }
int orthoFilterCommand() { return runPendingCommand(); }
int pairDiffCommand() { return runPendingCommand(); }
int vASTRALCommand() { return runPendingCommand(); }
int patFitTestCommand() { return runPendingCommand(); }
int patternFreqCommand() { return runPendingCommand(); }
int permuteCommand() { return runPendingCommand(); }
int pscoresCommand() { return runPendingCommand(); }
// The option table for puzzle, set 65, already exists, but this handler does not read it: in
// "puzzle nPuzzles=500;" the setting is skipped and puzzleNPuzzles is left as it was. The same
// holds for qAge, qRoot, qSearch and svdQuartets and their tables.
int puzzleCommand() { return runPendingCommand(); }
int pwdCommand() { return runPendingCommand(); }
int pythonCommand() { return runPendingCommand(); }
int qAgeCommand() { return runPendingCommand(); }
int qRootCommand() { return runPendingCommand(); }
int qScoresCommand() { return runPendingCommand(); }
int qSearchCommand() { return runPendingCommand(); }
int randTreesCommand() { return runPendingCommand(); }
int mergeTaxaCommand() { return runPendingCommand(); }
int revFilterCommand() { return runPendingCommand(); }
int reweightCommand() { return runPendingCommand(); }
int rmCommand() { return runPendingCommand(); }
int runAstralCommand() { return runPendingCommand(); }
int runBppCommand() { return runPendingCommand(); }
int runFastTreeCommand() { return runPendingCommand(); }
int runGarliCommand() { return runPendingCommand(); }
int runRAxMLCommand() { return runPendingCommand(); }
int saveDistCommand() { return runPendingCommand(); }
int saveTreesCommand() { return runPendingCommand(); }
int showConstrCommand() { return runPendingCommand(); }
int showDistCommand() { return runPendingCommand(); }
int showModelsCommand() { return runPendingCommand(); }
int showMPartitionCommand() { return runPendingCommand(); }
int showTreesCommand() { return runPendingCommand(); }
int sortTreesCommand() { return runPendingCommand(); }
int starDecompCommand() { return runPendingCommand(); }
int stateFreqCommand() { return runPendingCommand(); }
int sumTreesCommand() { return runPendingCommand(); }
int surfCheckCommand() { return runPendingCommand(); }
int subtreeColorCommand() { return runPendingCommand(); }
int svdQuartetsCommand() { return runPendingCommand(); }
int taxColorCommand() { return runPendingCommand(); }
int tipColorCommand() { return runPendingCommand(); }
int toNexusCommand() { return runPendingCommand(); }
int treeDistCommand() { return runPendingCommand(); }
int treeInfoCommand() { return runPendingCommand(); }
int treeWtsCommand() { return runPendingCommand(); }
int speciesTreeCommand() { return runPendingCommand(); }
int userTreeCommand() { return runPendingCommand(); }
int siteModelsCommand() { return runPendingCommand(); }
// Shares its body with endSim, so no state of an open simulation block passes between the two. The
// resultsFile list in parentheses is skipped with the rest of the command, and
// resultsFileOptionHandler is not called from here.
int beginSimCommand() { return runPendingCommand(); }
int endSimCommand() { return runPendingCommand(); }
int trueTreeCommand() { return runPendingCommand(); }
int localModelCommand() { return runPendingCommand(); }
int localRateCommand() { return runPendingCommand(); }
int localPopsizeCommand() { return runPendingCommand(); }
int migProbCommand() { return runPendingCommand(); }
int migRateCommand() { return runPendingCommand(); }
int simDataCommand() { return runPendingCommand(); }
int tallyCommand() { return runPendingCommand(); }
int yuleCommand() { return runPendingCommand(); }
// Once this reads set 150, it will share its three rate fields with trueTree, and its ntrees and
// seed with yule through set 149.
int yangRannalaCommand() { return runPendingCommand(); }
int setTimerCommand() { return runPendingCommand(); }
int simTitleCommand() { return runPendingCommand(); }
