// Preparing the active data set for an analysis under a criterion (data flags, active taxa,
// the state-symbol decoder of the substitution model), the status timer that paces search
// status lines, and the output-file names remembered for the data set.
#include "data/analysis_preparation.h"

#include "data/analysis_services.h"
#include "data/data_events.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/console_writer.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "lang/option_parser.h"

namespace {
// What the analyses remember of the active data set between commands: how much of it changed
// since the last preparation (3: everything). The tree file name last used is the program-wide
// tree-file name.
struct PreparationState {
  uint32_t dataChangedLevel = 3;
};
PreparationState preparation;
// The record's parts by the names the functions below use.
uint32_t &dataChangedLevel = preparation.dataChangedLevel;

// The path buffers of the output commands' file options that belong to the data set:
// registered once at start-up, so they outlive the resets of the preparation record.
std::vector<char **> &dataOutputFileNames() {
  static std::vector<char **> paths;
  return paths;
}
std::vector<OutputFileName *> &dataOutputFileOptions() {
  static std::vector<OutputFileName *> files;
  return files;
}

// The timer of the search status lines: its signal raises the flag that searches poll.
struct StatusTimerState {
  std::atomic<bool> due{false};
  timer_t timer{};
  bool running = false;
};
StatusTimerState statusTimerRecord;
std::atomic<bool> &statusDue = statusTimerRecord.due;
timer_t &statusTimer = statusTimerRecord.timer;
bool &statusTimerRunning = statusTimerRecord.running;

// Runs as a signal handler: it only raises the flag that the search code polls.
void onStatusTimer(int) { statusDue.store(true, std::memory_order_relaxed); }

int resolveCriterion(int criterion) { return criterion == kCurrentCriterion ? currentCriterion() : criterion; }

// The symbol of a data state, upper-cased; 0 when the index is beyond the symbols.
int dataSymbol(const DataSet *ds, int dataState) {
  if (ds == nullptr || dataState < 0 || dataState >= 256) return 0;
  size_t n = std::strlen(ds->symbols);
  if (static_cast<size_t>(dataState) >= n) return 0;
  return std::toupper(static_cast<unsigned char>(ds->symbols[dataState]));
}

int indexOfSymbol(const char *symbols, int s, bool respectCase) {
  for (int i = 0; symbols[i] != '\0'; i++) {
    int m = static_cast<unsigned char>(symbols[i]);
    if (m == s || (!respectCase && std::toupper(m) == std::toupper(s))) return i;
  }
  return kNoModelState;
}
} // namespace

namespace {
uint64_t dataChangeCount = 0;
}
uint64_t getDataChangeCount() { return dataChangeCount; }

void raiseDataChangedLevel(int level) {
  if (level > 0) dataChangeCount++;
  if (level > 0 && static_cast<uint32_t>(level) > dataChangedLevel) dataChangedLevel = static_cast<uint32_t>(level);
  // A tree evaluated on the former data keeps no score.
  if (level > 0) dataEvents().treeScoresInvalid.announce();
  // Everything derived from the data is stale: the data flags (observed states, constant and
  // uninformative characters) are recomputed with the new settings too.
  DataSet *ds = getActiveDataSet();
  if (!ds || level <= 0) return;
  if (level >= 3) {
    ds->dataFlagsValid = 0;
    ds->charSummaryValid = 0;
  } else if (ds->dataFlagsValid && !areDataFlagsCurrent(ds)) {
    // The criterion changed (which raises level 1): the flags read gaps and the ancestor by
    // it, and some readers (the likelihood's test for constant characters) look at them
    // before any preparation, so they follow at once.
    ds->dataFlagsValid = 0;
    ds->charSummaryValid = 0;
    if (ds->dataFlags & kDataCharacters) initDataFlags(ds);
  }
}
uint32_t getDataChangedLevel() { return dataChangedLevel; }
void lowerDataChangedLevel(uint32_t level) {
  if (level < dataChangedLevel) dataChangedLevel = level;
}

int prepareAnalysis(int criterion, uint32_t flags, bool setupOnly) {
  int c = resolveCriterion(criterion);
  DataSet *ds = getActiveDataSet();
  if (ds == nullptr) return 0;
  changeInterruptScope(1);
  int rc = 0;
  showBusyStatus(1, nullptr);
  if (ds->dataFlags & kDataCharacters) {
    if (initDataFlags(ds) != 0) rc = 1;
  } else {
    rebuildActiveTaxa(ds);
  }
  // Each analysis packs what the level of change asks for, then the criterion makes its
  // scoring state.
  const AnalysisRequest request{ds, c, flags, setupOnly};
  if (rc == 0 && dataEvents().analysisPreparing.announce(request) != 0) rc = 1;
  if (rc == 0 && dataEvents().scoringPreparing.announce(request) != 0) rc = 1;
  clearStatusText();
  changeInterruptScope(0);
  if (rc != 0) return isInterruptPending() ? 2 : 1;
  return 0;
}

int prepareDistanceData(DataSet *ds) {
  if (ds == nullptr) return 0;
  showBusyStatus(1, nullptr);
  int rc = (ds->dataFlags & kDataCharacters) ? initDataFlags(ds) : 0;
  clearStatusText();
  if (rc != 0) return isInterruptPending() ? 2 : 1;
  return 0;
}

int decodeRYState(const char *, int dataState, const DataSet *ds) {
  switch (dataSymbol(ds, dataState)) {
  case 'A': case 'G': case 'R':
    return 0;
  case 'C': case 'T': case 'U': case 'Y':
    return 1;
  default:
    return kNoModelState;
  }
}

int decodeNucleotideState(const char *, int dataState, const DataSet *ds) {
  int s = dataSymbol(ds, dataState);
  if (dataState < 4 && (s == "ACGT"[dataState] || s == "ACGU"[dataState])) return dataState;
  switch (s) {
  case 'A': return 0;
  case 'C': return 1;
  case 'G': return 2;
  case 'T': case 'U': return 3;
  default: return kNoModelState;
  }
}

int decodeProteinState(const char *modelSymbols, int dataState, const DataSet *ds) {
  int s = dataSymbol(ds, dataState);
  if (s == 0) return kNoModelState;
  if (dataState < static_cast<int>(std::strlen(modelSymbols)) &&
      std::toupper(static_cast<unsigned char>(modelSymbols[dataState])) == s)
    return dataState;
  return indexOfSymbol(modelSymbols, s, false);
}

int decodeGeneralState(const char *modelSymbols, int dataState, const DataSet *ds) {
  if (ds == nullptr || dataState < 0 || dataState >= static_cast<int>(std::strlen(ds->symbols)))
    return kNoModelState;
  int s = static_cast<unsigned char>(ds->symbols[dataState]);
  bool respectCase = ds->respectCase != 0;
  if (dataState < static_cast<int>(std::strlen(modelSymbols))) {
    int m = static_cast<unsigned char>(modelSymbols[dataState]);
    if (m == s || (!respectCase && std::toupper(m) == std::toupper(s))) return dataState;
  }
  return indexOfSymbol(modelSymbols, s, respectCase);
}

void startStatusTimer(int seconds) {
  if (statusTimerRunning) {
    timer_delete(statusTimer);
    statusTimerRunning = false;
  }
  if (seconds > 0) {
    struct sigaction action = {};
    action.sa_handler = onStatusTimer;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGRTMIN, &action, nullptr);
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGRTMIN;
    if (timer_create(CLOCK_MONOTONIC, &event, &statusTimer) == 0) {
      struct itimerspec interval = {};
      interval.it_value.tv_sec = seconds;
      interval.it_interval.tv_sec = seconds;
      timer_settime(statusTimer, 0, &interval, nullptr);
      statusTimerRunning = true;
    }
  }
  statusDue.store(false, std::memory_order_relaxed);
}

bool isStatusDue() { return statusDue.load(std::memory_order_relaxed); }
void clearStatusDue() { statusDue.store(false, std::memory_order_relaxed); }

void registerDataOutputFileName(char **path) {
  std::vector<char **> &paths = dataOutputFileNames();
  if (path != nullptr && std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

void registerDataOutputFileName(OutputFileName *file) {
  std::vector<OutputFileName *> &files = dataOutputFileOptions();
  if (file != nullptr && std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
}

void clearOutputFileNames() {
  setTreeFileName("");
  // An empty name is a name not given: the commands make their defaults afresh.
  for (char **path : dataOutputFileNames())
    if (*path != nullptr) (*path)[0] = '\0';
  // A forgotten name was not typed: whatever default fills it in stays a default.
  for (OutputFileName *file : dataOutputFileOptions()) {
    if (file->path != nullptr) file->path[0] = '\0';
    file->defaultGenerated = true;
  }
}

void resetPreparationRecord() {
  preparation = PreparationState{};
  clearOutputFileNames();
  startStatusTimer(0);  // stops the timer and clears the flag
}

char *getRememberedTreeFileName() { return getTreeFileName(); }

bool applyDefaultFileName(char *name, const char *defaultName, int pathSize) {
  if (name[0] != '\0') return true;
  if (defaultName != nullptr) copyStringBounded(name, defaultName, static_cast<size_t>(pathSize));
  return false;
}
