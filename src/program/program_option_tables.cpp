// Option tables of the program's own commands: the general settings of `set` and the
// warnings (which gather options of every layer, in the order they are listed), the end-of-work
// notification, log, quit and checkVersion.
#include "core/console_writer.h"
#include "core/files.h"
#include "core/run_state.h"
#include "core/log_file.h"
#include "core/random_generators.h"
#include "data/data_options.h"
#include "lang/interp_options.h"
#include "lang/option_catalogue.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_options.h"
#include "search/search_options.h"
#include "trees/tree_options.h"
#include "data/data_events.h"
#include "program/builtin_commands.h"

using namespace optflags;

namespace {

// Set 13: notification of the end of long work.
const OptionRow notificationOptionRows[] = {
    includeSet(kSearchStatusOptions),
    {.name = "autoClose", .group = "Search", .kind = YesNo | F,
     .variable = &searchOptions.autoClose, .defInt = 1,
     .help = "Accepted for compatibility; has no effect"},
    {.name = "notifyBeep", .group = "Search", .kind = YesNo | F,
     .variable = &notifyBeepOption, .defInt = 0,
     .help = "Beep when a long operation finishes"},
};

// Set 22: warnings and errors.
const OptionRow warningsAndErrorsOptionRows[] = {
    {.name = "warnReset", .group = "WarnErr", .kind = YesNo | F,
     .variable = &interpOptions.warnReset, .defInt = 1,
     .help = "Ask before a new data block resets the active data file"},
    {.name = "warnTree", .group = "WarnErr", .kind = YesNo | F, .variable = &treeOptions.warnTree,
     .defInt = 1, .help = "Ask before unsaved trees are replaced"},
    {.name = "warnTSave", .group = "WarnErr", .kind = YesNo | F,
     .variable = &interpOptions.warnTSave, .defInt = 1,
     .help = "Ask about unsaved trees when quitting"},
    {.name = "warnBlkName", .group = "WarnErr", .kind = YesNo | F,
     .variable = &interpOptions.warnBlkName, .defInt = 1, .help = "Name skipped unknown blocks"},
    {.name = "warnRoot", .group = "WarnErr", .kind = YesNo | F, .variable = &treeOptions.warnRoot,
     .defInt = 1, .help = "Warn about the rooting of trees read from files"},
    {.name = "warnRedef", .group = "WarnErr", .kind = YesNo | F,
     .variable = &dataOptions.warnRedef, .defInt = 1,
     .help = "Note the redefinition of named sets, types, constraints and ancestors"},
    {.name = "warnTFileNoData", .group = "WarnErr", .kind = YesNo | F,
     .variable = &treeOptions.warnTFileNoData, .defInt = 0,
     .help = "Warn when a tree file is read while no data are present"},
    {.name = "errorStop", .group = "WarnErr", .kind = YesNo | F,
     .variable = &interpOptions.errorStop, .defInt = 1,
     .help = "Unrecognized commands and OPTIONS keywords stop the file (otherwise they are "
             "skipped with a warning)"},
    {.name = "errorBeep", .group = "WarnErr", .kind = YesNo | F,
     .variable = &errorBeepOption, .defInt = 1, .help = "Beep on errors"},
    {.name = "queryBeep", .group = "WarnErr", .kind = YesNo | F,
     .variable = &queryBeepOption, .defInt = 1, .help = "Beep on questions"},
};

// Set 24: the general settings of the set command.
const OptionRow setOptionRows[] = {
    heading("Optimality criterion, general search settings, etc.:"),
    {.name = "criterion", .group = "Settings", .kind = Keyword | F,
     .variable = &searchOptions.criterion, .defInt = 0, .hook = onCriterionOptionSet,
     .values = "parsimony\0likelihood\0distance\0", .help = "The optimality criterion"},
    includeSet(kTreeBufferOptions),
    {.name = "initSeeds", .group = "Settings", .kind = Keyword | H,
     .variable = &interpOptions.initSeeds, .hook = unsupportedOptionHook, .values = "clock\0" "1\0"},
    {.name = "constraints", .group = "Settings", .kind = Custom,
     .handler = activeConstraintOptionHandler, .values = "<constraint-name>",
     .help = "The active constraint definition"},
    includeSet(kNotificationOptions),
    heading("Options for Nexus file input/output:"),
    includeSet(kNexusInputOptions),
    heading("Options for tree rooting and input/output:"),
    includeSet(kRootingOptions),
    includeSet(kTreeFileInputOptions),
    heading("Warning/error settings:"),
    includeSet(kWarningsAndErrorsOptions),
    heading("Options for matrix output:"),
    includeSet(kShowMatrixOptions),
    heading("Options for tree drawing:"),
    includeSet(kTreeDiagramsOptions),
    heading("Miscellaneous settings:"),
    {.name = "monitor", .group = "Settings", .kind = YesNo | F, .variable = &monitorOption,
     .defInt = 1, .help = "Show console output on the screen (the log gets it either way)"},
    {.name = "flushLog", .group = "Settings", .kind = YesNo | F, .variable = &flushLogOption,
     .defInt = 0, .hook = onFlushLogChanged, .help = "Flush the log file after every line"},
    {.name = "dataStorage", .group = "Settings", .kind = TwoChoice | F,
     .variable = &dataOptions.dataStorage, .defInt = 1, .values = "full\0compact\0",
     .help = "Storage form of the data matrix"},
    {.name = "defaultMode", .group = "Settings", .kind = YesNo,
     .variable = &noninteractiveOption,
     .help = "Noninteractive mode: questions take their default answers"},
    {.name = "showAbbrev", .group = "Settings", .kind = YesNo | F,
     .variable = &interpOptions.showAbbrev, .defInt = 0,
     .help = "Listings show the shortest unique abbreviation of names in upper case"},
    {.name = "outwidth", .group = "Settings", .kind = IntegerOrKeyword | N,
     .variable = &outwidthOption, .hook = onOutwidthChanged, .values = "auto\0",
     .help = "Output width ('auto' is the terminal's width)",
     .low = 0,  // 0 is auto; the terminal takes widths up to 65535 columns
     .high = 65535},
    {.name = "pause", .group = "Settings", .kind = NoOrKeyword, .variable = &pauseOption,
     .hook = onPauseOptionSet, .values = "no\0silent\0beep\0msg\0",
     .help = "Paging of screen output"},
    {.name = "fLock", .group = "Settings", .kind = YesNo | F, .variable = &fLockOption,
     .defInt = 1, .help = "Lock output files while they are written"},
    {.name = "rng", .group = "Settings", .kind = Keyword | H | F, .variable = &rngSetting,
     .defInt = 1, .values = "legacy\0KISS\0PCG\0"},
    {.name = "randExp", .group = "Settings", .kind = Keyword | H | F,
     .variable = &randExpSetting, .defInt = 1,
     .values = "inversion\0ziggurat\0"},
    {.name = "msTaxa", .group = "Settings", .kind = Keyword | H,
     .variable = &dataOptions.msTaxa, .hook = invalidatePreparedDataOnChange,
     .values = "uncertain\0polymorph\0variable\0"},
    {.name = "opt", .group = "Settings", .kind = Keyword | H, .variable = &parsimonyOptions.opt,
     .hook = invalidateTreeScoresOnChange, .values = "accTran\0delTran\0minF\0"},
    includeSet(kParsimonyAncestorOptions),
    {.name = "stepMatrix", .group = "Settings", .kind = Keyword | H | F,
     .variable = &parsimonyOptions.stepMatrix, .defInt = 2, .hook = invalidatePreparedDataOnChange,
     .values = "obsOnly\0allStates\0threePlus1\0"},
    {.name = "ignore", .group = "Settings", .kind = Custom | H,
     .handler = retiredIgnoreOptionHandler},
    {.name = "allowEnd", .group = "Settings", .kind = YesNo | H | F,
     .variable = &interpOptions.allowEnd, .defInt = 1},
    {.name = "visNotif", .group = "Settings", .kind = Custom | H, .handler = ignoredOptionHandler},
    {.name = "checkEvts", .group = "Settings", .kind = Custom | H, .handler = ignoredOptionHandler},
    {.name = "background", .group = "Settings", .kind = Custom | H,
     .handler = ignoredOptionHandler},
};

// Set 32: the log command.
const OptionRow logOptionRows[] = {
    {.name = "file", .group = "LogFile", .kind = Custom, .handler = logFileOptionHandler,
     .values = "<filename-for-log>", .help = "Name of the log file"},
    {.name = "replace", .group = "LogFile", .kind = YesNo | N, .variable = &logReplaceOption,
     .help = "Replace an existing file without asking"},
    {.name = "append", .group = "LogFile", .kind = YesNo | N, .variable = &logAppendOption,
     .help = "Append to an existing file without asking"},
    {.name = "start", .group = "LogFile", .kind = YesNo | N, .variable = &logStartOption,
     .help = "Start logging (again) to the current log file"},
    {.name = "stop", .group = "LogFile", .kind = YesNo | N, .variable = &logStopOption,
     .help = "Stop logging"},
    {.name = "flushLog", .group = "LogFile", .kind = YesNo | F, .variable = &flushLogOption,
     .defInt = 0, .hook = onFlushLogChanged, .help = "Flush the log file after every line"},
};

// Set 101: the quit command.
const OptionRow quitOptionRows[] = {
    {.name = "warnTSave", .group = "Quit", .kind = YesNo | F, .variable = &interpOptions.warnTSave,
     .defInt = 1, .help = "Ask about unsaved trees before quitting"},
};

// Set 115: the checkVersion command.
const OptionRow checkVersionOptionRows[] = {
    {.name = "timelimit", .group = "CheckVersion", .kind = Integer | F,
     .variable = &interpOptions.timelimit, .defInt = 10,
     .help = "Seconds to wait for the server's answer"},
    {.name = "server", .group = "CheckVersion", .kind = String | F,
     .variable = interpOptions.updateServer, .defText = "", .values = "<address>",
     .help = "Address of the update server (when empty, the VOKR_UPDATE_SERVER environment "
             "variable; with neither, there is nothing to ask)"},
};

// Set 152, the python command's, is empty: every set that a command names has a table.
const OptionSetBlock blocks[] = {
    {kNotificationOptions, notificationOptionRows},
    {kWarningsAndErrorsOptions, warningsAndErrorsOptionRows},
    {kSetOptions, setOptionRows},
    {kLogOptions, logOptionRows},
    {kQuitOptions, quitOptionRows},
    {kCheckVersionOptions, checkVersionOptionRows},
    {kPythonOptions, {}},
};

} // namespace

// The span views the file's static array, so it copies nothing, stays valid after the return and
// must not be freed by the caller. Its length comes from the array type: a block added to the
// array is handed out without a change here, while a row table left out of the array is not
// reachable through this call. Two options sit in two of these tables and share one variable:
// warnTSave (sets 22 and 101, default 1) and flushLog (sets 24 and 32, default 0, same hook).
// Setting either row changes what the other shows, so their defaults have to be kept equal.
std::span<const OptionSetBlock> interpOptionBlocks() { return blocks; }
