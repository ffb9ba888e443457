// Named sets over the taxa and characters of the active data set (taxon, character, type,
// weight, exclusion and rate sets, ancestral-state vectors, partitions, MRCA sets): their
// program-wide lists with the built-in sets, the shared header of every set-defining
// command, the charSet/taxSet/exSet/wtSet commands and the applying of sets.
#pragma once

#include <cstdint>

#include "core/print_hooks.h"

struct DataSet;
struct Set;

enum NamedSetKind : uint32_t {
  kTaxonSetKind = 0,
  kCharSetKind = 1,
  kTypeSetKind = 2,
  kWeightSetKind = 3,
  kExclusionSetKind = 4,
  kRateSetKind = 5,
  kAncStatesKind = 6,
  kTaxPartitionKind = 7,
  kCharPartitionKind = 8,
  kModelPartitionKind = 9,
  kMrcaSetKind = 10,
};

struct NamedSet;
// Builds the data of a built-in set on first use.
using NamedSetMaker = void *(*)(NamedSet *set, bool allocate);

// Data by kind: Set* (0, 1, 4, 10); user-type pointers[nchar] plus typeCodes (2);
// CharacterWeight[nchar] (3); double[nchar] (5); cell codes[nchar] (6); Partition* (7, 8, 9).
struct NamedSet {
  void *data;
  uint32_t *typeCodes;  // type sets only
  char name[128];
  uint32_t kind;
  NamedSet *next;
  NamedSetMaker make;   // built-in sets only
};

// The built-in sets, in list order within each list.
enum BuiltinSetIndex : int {
  kBuiltinAllUnord = 0,
  kBuiltinAllOrd,
  kBuiltinEqualWts,
  kBuiltinAllIncl,
  kBuiltinInfOnly,
  kBuiltinGapped,
  kBuiltinMissAmbig,
  kBuiltinConstant,
  kBuiltinBinary,
  kBuiltinUninf,
  kBuiltinAllMissing,
  kBuiltinStandard,
  kBuiltinCount
};

struct AssumptionsState {
  NamedSet builtins[kBuiltinCount];
  NamedSet *taxonSets;
  NamedSet *charSets;         // starts at "Gapped"
  NamedSet *typeSets;         // starts at "AllUnord"
  NamedSet *weightSets;       // starts at "EqualWts"
  NamedSet *exclusionSets;    // starts at "AllIncl"
  NamedSet *rateSets;
  NamedSet *ancStates;        // starts at "standard"
  NamedSet *taxPartitions;
  NamedSet *charPartitions;
  NamedSet *modelPartitions;
  NamedSet *mrcaSets;
  NamedSet *currentTypeSet;
  NamedSet *currentWeightSet;
  NamedSet *currentExclusionSet;
  NamedSet *currentAncStates;
  // The snapshots and selections that the option handlers keep (the ancStates option's
  // snapshot; the charPartition option's value and snapshot), cleared with the sets.
  NamedSet *rememberedAncStates;
  NamedSet *charPartitionSelection;
  NamedSet *charPartitionSnapshot;
};

AssumptionsState *getAssumptionsState();
// The name used in messages ("Taxon-set", "Character-set", ...).
const char *getNamedSetKindName(uint32_t kind);
bool isBuiltinNamedSet(const NamedSet *set);
// True when name is that of a built-in set of the kind's list (ignoring case).
bool isBuiltinSetName(uint32_t kind, const char *name);
// The head of the list that holds sets of the kind.
NamedSet **getNamedSetListHead(uint32_t kind);

// Life of a set.
NamedSet *newNamedSet(const char *name, uint32_t kind);
NamedSet *freeNamedSet(NamedSet *set, uint32_t kind);
void *namedSetData(NamedSet *set, bool allocate);
void *namedSetDataRaw(const NamedSet *set);
void setNamedSetData(NamedSet *set, void *data);
void setNamedSetName(NamedSet *set, const char *name);
const char *getSetNameOrNone(const NamedSet *set);
NamedSet *nextNamedSet(const NamedSet *set);
NamedSet *findSetByName(const char *name, NamedSet *first);
NamedSet *findSetWithPrev(NamedSet *start, NamedSet *first, const char *name, NamedSet **found);
uint32_t namedSetPosition(const NamedSet *set, const NamedSet *first);
void linkNamedSet(NamedSet *set, NamedSet *previous, NamedSet *replaced, NamedSet **head);
void installNamedSet(NamedSet *set, uint32_t kind, const char *kindName, bool noteRedefined);
void installTaxSet(NamedSet *set);
void installCharSet(NamedSet *set);
void installMrcaSet(NamedSet *set);
void noteSetRedefined(const char *kindName, const char *setName);
void releaseNamedSets(bool keepTaxonSets);
int initBuiltinSets(DataSet *dataSet);
int resizeNamedSets(DataSet *dataSet, uint32_t previousCharCount);
// Brings the built-in sets up to date with the active data set when it changed since they
// were made (a new record, new gapped or missing sets, more characters). 1 when out of memory:
// sets that could not grow to more characters (with the "Blocks" partition of joined blocks)
// are left as they were, made for the data set before, to be tried again.
int ensureBuiltinSets();
// Whether the named sets were last made, or grown, for the data set.
bool namedSetsAreFor(const DataSet *dataSet);
// The new sets that the built-in sets of a data set will need, made while the data set it is
// to replace is still whole, so that running out of memory refuses the new one before anything
// of the old one is released. While one lives, making the built-in sets of that data set takes
// them; those not taken go with it.
class BuiltinSetsAhead {
 public:
  explicit BuiltinSetsAhead(const DataSet *dataSet);  // null: nothing is needed
  ~BuiltinSetsAhead();
  BuiltinSetsAhead(const BuiltinSetsAhead &) = delete;
  BuiltinSetsAhead &operator=(const BuiltinSetsAhead &) = delete;
  // False when memory ran out (reported).
  bool made() const { return made_; }

 private:
  friend int initBuiltinSets(DataSet *dataSet);
  const DataSet *dataSet_;
  Set *uninformative_ = nullptr;
  Set *allMissing_ = nullptr;
  bool made_ = true;
  BuiltinSetsAhead *outer_;
};
// While one lives, the named sets stay those of the data set that was active when it was made:
// a record made active only for a while (the taxa of a tree file being summarised) neither
// releases the user's sets nor has built-in sets made for it.
struct NamedSetsHold {
  NamedSetsHold();
  ~NamedSetsHold();
  NamedSetsHold(const NamedSetsHold &) = delete;
  NamedSetsHold &operator=(const NamedSetsHold &) = delete;
};
// The user's named sets set aside while a block works on data of its own (a simulation): taking
// leaves no sets at all, so that the block's data get built-in sets of their own; restoring
// releases whatever was made meanwhile and gives the user's sets back as they were, for the
// data set they were made for (active again by then). Every take is followed by one restore.
struct TakenNamedSets;
TakenNamedSets *takeNamedSets();
void restoreNamedSets(TakenNamedSets *taken);
// The members of the built-in "Uninf" or "AllMissing" set, which the data-flag computation
// fills; null unless the built-in sets were made for this data set (a temporary record made
// active by an analysis must not touch them).
Set *getDataFlagCharSet(const DataSet *dataSet, BuiltinSetIndex which);

// Header of every set-defining command: [*] name [format...] =. format keywords: a list
// of NUL-terminated names ended by an empty one, or null for "standard" only. 0 ok,
// 1 error, -1 the command was skipped (unknown format, errorStop off).
int readSetCommandHeader(const char *commandName, const char *formats, char *name, int size,
                         bool *current, uint32_t *formatBits);
int readSetMembers(NamedSet *set, bool vector, bool restrictBuiltins);
// For the show commands: set is null for "all". 1 when the list is empty or the name is
// unknown.
int selectNamedSet(NamedSet *first, const char *kindName, NamedSet **set, bool allowOptions);

int applyTypeSet(NamedSet *set, DataSet *dataSet, bool print);
void applyWeightSet(NamedSet *set, DataSet *dataSet, bool print);
int applyExclusionSetNamed(NamedSet *set, DataSet *dataSet);
void setAllTypesToDefault(NamedSet *typeSet, DataSet *dataSet);
int resizeWeightSet(NamedSet *set, uint32_t newCount, uint32_t oldCount);
void printSetAsRanges(const Set *set, PrintFunction print);
void writeTaxaOnlyList(const Set *taxonSet, const char *prefix, PrintFunction print);

// Command handlers (also the SETS and ASSUMPTIONS block commands).
