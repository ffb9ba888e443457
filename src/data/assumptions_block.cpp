// The ASSUMPTIONS block and the commands that apply or save assumptions (assume, saveAssum,
// the defType option), and the command groups by subset: beginBySubset ... endBySubset run
// the commands between them once for every subset of a character partition.
#include "data/assumptions_block.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/input_stream.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "core/partitioned_list.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/taxon_status.h"
#include "data/user_types.h"
#include "data/data_commands.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "data/analysis_preparation.h"
#include "lang/option_sets.h"

namespace {

// ---- Default types ----

struct DefaultTypeEntry {
  const char *name;
  uint32_t code;
};
const DefaultTypeEntry kDefaultTypes[] = {
    {"ord", 1},      {"unord", 2},    {"Dollo.up", 8}, {"Dollo.dn", 40}, {"irrev.up", 4},
    {"irrev.dn", 36}, {"Wagner", 1},  {"Dollo", 8},    {"irrev", 4},
};

const BlockCommand kAssumptionsCommands[] = {
    {"options", assumptionsOptionsCommand},
    {"usertype", userTypeCommand},
    {"typeset", typeSetCommand},
    {"wtset", wtSetCommand},
    {"exset", exSetCommand},
    {"ancstates", ancStatesCommand},
    {"rateset", rateSetCommand},
    {"charset", charSetCommand},
    {"taxset", taxSetCommand},
    {"title", skipToSemicolon},
    {"link", skipToSemicolon},
    {"comment", skipToSemicolon},
};

// ---- Positions in the input of a group ----

using GroupPosition = InputPosition;

GroupPosition currentPosition(InputStream *in) { return getInputPosition(in); }
void goToPosition(InputStream *in, const GroupPosition &p) { restoreInputPosition(in, p); }

// The date and time as the file header shows them ("Sat Dec 12 14:56:28 2026").
std::string currentDateText() {
  std::time_t now = std::time(nullptr);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", std::localtime(&now));
  return buffer;
}

// ---- The by-subset group ----

struct SubsetGroup {
  DataSet *dataSet = nullptr;  // the status saved below is this data set's
  InputStream *input = nullptr;
  std::string partitionName;
  Partition *partition = nullptr;  // a copy: commands of the group may redefine the set
  uint32_t subsetCount = 0;
  uint32_t subset = 0;
  Set *excludedBefore = nullptr;
  Set *eliminatedBefore = nullptr;
  Set *deletedBefore = nullptr;
  Set *hiddenBefore = nullptr;  // excluded or eliminated: never included for a subset
  GroupPosition start, end;
  uint32_t emptySubsets = 0;
  uint32_t firstEmpty = 0;
  bool taxaDeleted = false;
};

// The assumptions block's record: the by-subset group being read, and the screen's printer
// while the assumptions file is written.
struct AssumptionsBlockState {
  SubsetGroup *group = nullptr;
  PrintFunction screenPrint = nullptr;
};
AssumptionsBlockState assumptions;

// A copy of a partition with its subsets and names; null when memory runs out.
Partition *copyPartition(const Partition *source) {
  Partition *p = source ? newPartition(source->elementCount) : nullptr;
  if (!p) return nullptr;
  for (uint32_t s = 0; s < source->subsetCount; s++) {
    for (uint32_t e = getPtnListFirst(source->subsets, s); e != kNoSetMember; e = getPtnListNext(source->subsets, e))
      addToPtnList(p->subsets, s, e);
  }
  freezePtnList(p->subsets, source->subsetCount);
  p->subsetCount = source->subsetCount;
  if (source->namePrefix) p->namePrefix = duplicateText(source->namePrefix);
  if (source->subsetNames && source->subsetCount) {
    p->subsetNames = static_cast<char **>(allocateArray(sizeof(char *), source->subsetCount));
    for (uint32_t s = 0; p->subsetNames && s < source->subsetCount; s++)
      p->subsetNames[s] = source->subsetNames[s] ? duplicateText(source->subsetNames[s]) : nullptr;
  }
  if (allocationFailed()) {
    freePartition(p);
    return nullptr;
  }
  return p;
}

const char *commandNameOr(int (*handler)(), const char *fallback) {
  const char *name = getCommandNameForHandler(handler);
  return name ? name : fallback;
}

void freeGroup() {
  if (!assumptions.group) return;
  freeSet(assumptions.group->excludedBefore);
  freeSet(assumptions.group->eliminatedBefore);
  freeSet(assumptions.group->deletedBefore);
  freeSet(assumptions.group->hiddenBefore);
  freePartition(assumptions.group->partition);
  delete assumptions.group;
  assumptions.group = nullptr;
}

// Puts back the taxa deleted before the group when some were deleted for the current
// subset; trees in memory are cleared, not pruned.
void restoreDeletedTaxa(DataSet *ds) {
  if (!assumptions.group->taxaDeleted) return;
  assumptions.group->taxaDeleted = false;
  Set *previous = copyDeletedTaxa(ds);
  copySet(assumptions.group->deletedBefore, ds->taxa->deletedTaxa);
  applyTaxonStatusChange(previous, ds->taxa->deletedTaxa, ds, false, true, false, false, true);
  freeSet(previous);
}

int startSubsetOfGroup(SubsetGroup *g) {
  DataSet *ds = getActiveDataSet();
  g->taxaDeleted = false;
  goToPosition(g->input, g->start);
  Partition *p = g->partition;
  PtnList *lists = getSubsetLists(p);
  uint32_t included = includeSubsetForAnalysis(lists, ds, g->hiddenBefore, g->subset);
  const std::string subsetName = getSubsetName(p, g->subset);
  if (included == 0) {
    if (dataOptions.warnNoData == 2)
      printHooks.warning(0, "No characters (sites) are included for '%s' subset '%s'", g->partitionName.c_str(),
                         subsetName.c_str());
    if (g->emptySubsets++ == 0) g->firstEmpty = g->subset;
    goToPosition(g->input, g->end);
    return 0;
  }
  noteCharacterStatusChange(ds);
  char banner[512];
  std::snprintf(banner, sizeof banner, "+  \"By subset\" analysis: '%s' subset '%s' (%u of %u)  +",
                g->partitionName.c_str(), subsetName.c_str(), g->subset + 1, g->subsetCount);
  std::string rule(std::strlen(banner), '+');
  printHooks.print("\n%s", rule.c_str());
  printHooks.print("\n%s\n", banner);
  printHooks.print("%s\n", rule.c_str());
  // The subset's characters that are included for it (excluded ones stay out).
  printHooks.print("\nIncluded characters = \b");
  Set *shown = newSetFromSubset(p, g->subset, ds->charCount);
  if (!shown) return 1;
  setDifference(shown, g->hiddenBefore, shown);
  outputSetMembers(shown, printHooks.print, kNoSetMember, nullptr, ", ", nullptr, 0, 1);
  freeSet(shown);
  printHooks.print("\n");

  // Taxa without data for the subset are deleted while it runs.
  Set *deleted = ds->taxa->deletedTaxa;
  Set *previous = copyDeletedTaxa(ds);
  if (!previous) return 1;
  bool any = false;
  for (uint32_t a = 0; a < ds->activeTaxonCount; a++) {
    bool allMissing = true;
    for (uint32_t c = 0; c < ds->charCount && allMissing; c++)
      if (!(ds->charStatus[c] & kCharExcluded) && !isCellMissing(ds, a, c)) allMissing = false;
    if (!allMissing) continue;
    addSetMember(deleted, getTaxonNumber(ds, a) - 1);  // the number shown to users counts from 1
    any = true;
  }
  if (any) {
    printHooks.print("\nSome taxa have missing data for all characters, and will therefore be deleted for this subset.\n");
    applyTaxonStatusChange(previous, deleted, ds, false, true, false, false, false);
    g->taxaDeleted = true;
  }
  freeSet(previous);
  return 0;
}

// Reads forward to the matching endBySubset; false when the input ends first.
bool findGroupEnd(SubsetGroup *g) {
  bool oldEcho = setEchoBangComments(false);
  bool found = false;
  for (;;) {
    GroupPosition here = currentPosition(g->input);
    char token[256];
    int rc = readToken(token, sizeof token, nullptr, ";", nullptr, true);
    if (rc == kTokenEndOfInput || rc < 0) break;
    if (rc == kTokenPlain && std::strcmp(token, ";") == 0) continue;
    if (std::strlen(token) >= 5 && matchesAbbreviation(token, "endBySubset", 5)) {
      g->end = here;
      found = true;
      break;
    }
    if (skipToSemicolon()) break;
  }
  setEchoBangComments(oldEcho);
  return found;
}

// Puts the character status of before the group back.
void restoreCharacterStatus(DataSet *ds) {
  applyEliminatedSet(assumptions.group->eliminatedBefore, ds);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (isSetMember(assumptions.group->eliminatedBefore, c)) continue;
    uint32_t &status = ds->charStatus[c];
    status = isSetMember(assumptions.group->excludedBefore, c) ? status | kCharExcluded : status & ~kCharExcluded;
  }
  rebuildExcludedSet(ds);
  noteCharacterStatusChange(ds);
}

// The screen's printer while the assumptions file is written.

// Writes text of any length to the assumptions file through the current output writer. An
// error reported meanwhile (a write that failed) goes to the screen, not into the file.
int writeText(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int writeText(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[1024];
  std::string large;
  int length = 0;
  const char *text = formatVarArgs(small, sizeof small, large, &length, fmt, ap);
  va_end(ap);
  if (!text) return 0;
  if (isReportingError() && assumptions.screenPrint) return assumptions.screenPrint("%s", text);
  writeOutputFileText(text);
  return 0;
}

void writeWeightSet(DataSet *ds, Set *scratch) {
  AssumptionsState *a = getAssumptionsState();
  char quoted[300];
  writeText("    wtset *untitled ");
  if (a->currentWeightSet) {
    char name[64];
    copyStringBounded(name, a->currentWeightSet->name, sizeof name);
    writeText("[%s] ", quoteNexusName(name, quoted, sizeof quoted));
  }
  writeText("=");
  std::vector<float> seen;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    float w = ds->weights[c].weight;
    bool known = false;
    for (float s : seen) known = known || s == w;
    if (known) continue;
    seen.push_back(w);
    clearSet(scratch);
    for (uint32_t d = c; d < ds->charCount; d++)
      if (ds->weights[d].weight == w) addSetMember(scratch, d);
    if (seen.size() > 1) writeText(",");
    writeText(" %s:", formatCharacterWeight(ds->weights[c]).c_str());
    printSetAsRanges(scratch, writeText);
  }
  writeText(";\n");
}

void writeExclusionSet(DataSet *ds) {
  AssumptionsState *a = getAssumptionsState();
  char quoted[300];
  writeText("    exset *untitled ");
  if (a->currentExclusionSet) {
    char name[64];
    copyStringBounded(name, a->currentExclusionSet->name, sizeof name);
    writeText("[%s] ", quoteNexusName(name, quoted, sizeof quoted));
  }
  writeText("= ");
  if (!ds->excludedChars || isSetEmpty(ds->excludedChars))
    writeText("[none]");
  else
    printSetAsRanges(ds->excludedChars, writeText);
  writeText(";\n");
}

} // namespace

int readAssumptionsBlock() {
  DataSet *ds = getActiveDataSet();
  if (!ds || !(ds->dataFlags & kDataCharacters)) {
    printHooks.error(330, "%s block is not allowed unless an active DATA (or TAXA/CHARACTERS) block exists.\t", "ASSUMPTIONS");
    skipBlock();
    return 1;
  }
  // A failed block keeps the sets defined before it and by its commands that succeeded, as a
  // SETS block does: a failed definition frees only its own new set.
  return processBlockCommands("ASSUMPTIONS", kAssumptionsCommands,
                              static_cast<int>(sizeof kAssumptionsCommands / sizeof kAssumptionsCommands[0]));
}

int assumptionsOptionsCommand() {
  int rc = parseCommandOptions(kAssumptionsOptionsCommand, nullptr, interpOptions.errorStop ? nullptr : "in OPTIONS command of ASSUMPTIONS block");
  return rc < 1 ? 1 : 0;
}

int onDefTypeOptionSet(OptionDescriptor *) {
  const DefaultTypeEntry *entry = nullptr;
  for (const DefaultTypeEntry &e : kDefaultTypes)
    if (compareIgnoringCase(e.name, dataOptions.defType) == 0) entry = &e;
  if (!entry) return printHooks.error(401, "Unknown type \"%s\" specified for 'DefType'.", dataOptions.defType);
  uint32_t before = getDefaultCharType();
  setDefaultCharType(entry->code);
  copyStringBounded(dataOptions.defType, entry->name, sizeof dataOptions.defType);
  if (entry->code != before) {
    raiseDataChangedLevel(3);
    DataSet *ds = getActiveDataSet();
    if (ds && ds->charCount) setAllTypesToDefault(nullptr, ds);
    getAssumptionsState()->currentTypeSet = nullptr;
  }
  return 0;
}

int assumeCommand() {
  dataOptions.assumeTypeset[0] = 0;
  dataOptions.assumeWtset[0] = 0;
  dataOptions.assumeExset[0] = 0;
  if (parseOptionsToSemicolon(kAssumeOptions)) return 1;
  DataSet *ds = getActiveDataSet();
  AssumptionsState *a = getAssumptionsState();
  if (dataOptions.assumeTypeset[0]) {
    NamedSet *set = findSetByName(dataOptions.assumeTypeset, a->typeSets);
    if (!set) return printHooks.error(406, "%s name \"%s\" is unrecognized.", "Type-set", dataOptions.assumeTypeset);
    if (applyTypeSet(set, ds, true)) return 1;
  }
  if (dataOptions.assumeWtset[0]) {
    NamedSet *set = findSetByName(dataOptions.assumeWtset, a->weightSets);
    if (!set) return printHooks.error(406, "%s name \"%s\" is unrecognized.", "Weight-set", dataOptions.assumeWtset);
    applyWeightSet(set, ds, true);
  }
  if (dataOptions.assumeExset[0]) {
    NamedSet *set = findSetByName(dataOptions.assumeExset, a->exclusionSets);
    if (!set) return printHooks.error(406, "%s name \"%s\" is unrecognized.", "Exclusion-set", dataOptions.assumeExset);
    if (applyExclusionSetNamed(set, ds)) return 1;
  }
  return 0;
}

int saveAssumCommand() {
  if (prepareAnalysis(kCurrentCriterion, 0, true)) return 1;
  DataSet *ds = getActiveDataSet();
  if (!dataOptions.saveAssumFile) {
    dataOptions.saveAssumFile = static_cast<char *>(allocateMemory(OptionFileNameSize));
    if (!dataOptions.saveAssumFile) return 1;
  }
  // Taken before the default name is filled in, which only a run that writes keeps: a run
  // that fails leaves the options as they were.
  OptionSettingsSnapshot settings(kSaveAssumOptions);
  if (!dataOptions.saveAssumFile[0]) copyStringBounded(dataOptions.saveAssumFile, "untitled.nex", OptionFileNameSize);
  interpOptions.replace = 0;
  if (parseOptionsToSemicolon(kSaveAssumOptions)) return 1;
  if (!dataOptions.saveAssumFile[0])
    return printHooks.error(129, "No file name was specified.\tThe current command was expecting specification of a file name, but none was found.");
  Set *scratch = newSet(ds->charCount);
  if (!scratch) return 1;
  // Taken before the open, which makes the new writer the current one.
  OutputFileWriter *previousWriter = getCurrentOutputWriter();
  OutputFileWriter *writer = openOutputFileWriter(dataOptions.saveAssumFile, interpOptions.replace, 0);
  if (!writer) {
    setCurrentOutputWriter(previousWriter);
    freeSet(scratch);
    return 1;
  }
  // Taken now: a writer that fails forgets its file.
  std::string fileName = outputFileWriterName(writer, 0);
  // The writers of the type, weight and ancestral-state definitions print: their text goes
  // to the file while it is written.
  PrintFunction consolePrint = printHooks.print;
  assumptions.screenPrint = consolePrint;
  printHooks.print = writeText;
  writeText("#NEXUS \n\nbegin assumptions;\n");
  writeText("    [!Assumptions saved by VOKR on %s]\n", currentDateText().c_str());
  writeUserTypesNexus(ds);
  writeTypeSetNexus(ds, scratch);
  writeWeightSet(ds, scratch);
  writeExclusionSet(ds);
  bool standardAnc = isStandardAncStates();
  if (!standardAnc) writeAncStatesNexus(scratch, ds);
  writeText("end;\n");
  writeText("\nbegin VOKR;\n");
  if (ds->taxa->deletedTaxa && !isSetEmpty(ds->taxa->deletedTaxa))
    writeTaxaOnlyList(ds->taxa->deletedTaxa, "delete", writeText);
  if (ds->taxa->outgroupTaxa && !isSetEmpty(ds->taxa->outgroupTaxa))
    writeTaxaOnlyList(ds->taxa->outgroupTaxa, "outgroup", writeText);
  if (standardAnc) writeText("    assume ancstates=standard;\n");
  writeText("end;\n");
  printHooks.print = consolePrint;
  assumptions.screenPrint = nullptr;

  // Success is announced only once the whole file is in place.
  int rc = closeOutputFileWriter(writer);
  setCurrentOutputWriter(previousWriter);
  freeSet(scratch);
  if (rc) return 1;
  settings.keep();
  printHooks.print("\nCurrent assumptions written to file: %s\n", fileName.c_str());
  return 0;
}

int beginBySubsetCommand() {
  setCharPartitionOption(nullptr);
  int rc = parseCommandOptions(kBeginBySubsetOptions, nullptr, nullptr);
  if (rc == 0) return 1;
  if (rc < 0) return 0;
  const char *commandName = commandNameOr(beginBySubsetCommand, "beginBySubset");
  if (assumptions.group) {
    // The running group keeps its subsets and the status it will put back.
    const char *endName = commandNameOr(endBySubsetCommand, "endBySubset");
    return printHooks.error(0, "A '%s' command-group is already running.\tCommand-groups may not be nested: end the "
                               "current group with '%s' before starting another.",
                            commandName, endName);
  }
  NamedSet *partitionSet = getCharPartitionOption();
  if (!partitionSet)
    return printHooks.error(0, "No character partition was specified in the '%s' command.\tUse the option \"%s=<name>\" to set the character-partition to a previously defined partition.\n",
                            commandName, "charPartition");
  InputStream *in = getCurrentInput();
  if (!in || !in->hasSource)
    return printHooks.error(0, "The '%s' command may only be used from within a file or an editor window.", commandName);

  DataSet *ds = getActiveDataSet();
  freeGroup();
  assumptions.group = new SubsetGroup;
  assumptions.group->dataSet = ds;
  assumptions.group->input = in;
  assumptions.group->partitionName = partitionSet->name;
  assumptions.group->partition = copyPartition(getSetPartition(partitionSet));
  assumptions.group->subsetCount = getNamedSetSubsetCount(partitionSet);
  assumptions.group->excludedBefore = duplicateSet(ds->excludedChars);
  assumptions.group->eliminatedBefore = duplicateSet(ds->eliminatedChars);
  assumptions.group->deletedBefore = copyDeletedTaxa(ds);
  assumptions.group->hiddenBefore = copyExcludedOrEliminatedChars(ds);
  assumptions.group->start = currentPosition(in);
  if (!assumptions.group->excludedBefore || !assumptions.group->eliminatedBefore || !assumptions.group->deletedBefore || !assumptions.group->hiddenBefore ||
      !assumptions.group->partition) {
    freeGroup();
    return 1;
  }
  if (!findGroupEnd(assumptions.group)) {
    const char *endName = commandNameOr(endBySubsetCommand, "endBySubset");
    printHooks.error(0, "No '%s' command was found.\tThe command-group started at '%s' must be terminated by a matching '%s'.",
                     endName, commandName, endName);
    freeGroup();
    return 1;
  }
  goToPosition(in, assumptions.group->start);
  Set *everything = newSet(ds->charCount);
  if (!everything || fillSet(everything, ds->charCount)) {
    freeSet(everything);
    freeGroup();
    return 1;
  }
  applyEliminatedSet(everything, ds);
  freeSet(everything);
  assumptions.group->subset = 0;
  if (startSubsetOfGroup(assumptions.group)) {
    endBySubsetGroup();
    return 1;
  }
  return 0;
}

int endBySubsetCommand() {
  skipToSemicolon();
  if (!assumptions.group) return 0;
  DataSet *ds = getActiveDataSet();
  if (ds != assumptions.group->dataSet) {
    // Other data became active during the group: the subsets and the status to put back are
    // not theirs.
    dropGroupOfReleasedData(assumptions.group->dataSet);
    return 0;
  }
  restoreDeletedTaxa(ds);
  int result = 0;
  if (++assumptions.group->subset < assumptions.group->subsetCount) {
    hideSubset(getSubsetLists(assumptions.group->partition), ds, assumptions.group->subset - 1);
    result = startSubsetOfGroup(assumptions.group);
    if (result) endBySubsetGroup();
    return result;
  }
  if (assumptions.group->emptySubsets && dataOptions.warnNoData != 0)
    printHooks.print("\nNote: \b%u subset(s) contained no data and were skipped in the iteration over partition subsets (the first such subset was '%s').\n",
                     assumptions.group->emptySubsets, getSubsetName(assumptions.group->partition, assumptions.group->firstEmpty).c_str());
  endBySubsetGroup();
  return result;
}

void endBySubsetGroup() {
  if (!assumptions.group) return;
  DataSet *ds = getActiveDataSet();
  if (ds && ds == assumptions.group->dataSet) {
    // A group that fails part-way has subset taxa deleted too: put them back as well.
    restoreDeletedTaxa(ds);
    restoreCharacterStatus(ds);
  }
  freeGroup();
}

void dropGroupOfReleasedData(DataSet *dataSet) {
  if (!assumptions.group || assumptions.group->dataSet != dataSet) return;
  printHooks.print("\nNote: \bThe '%s' command-group was ended: the data it was running on are no longer in "
                   "use.\n", commandNameOr(beginBySubsetCommand, "beginBySubset"));
  freeGroup();
}

bool isBySubsetGroupRunning() { return assumptions.group != nullptr; }

bool isBySubsetGroupReading(const InputStream *in) {
  return assumptions.group != nullptr && assumptions.group->input == in;
}
