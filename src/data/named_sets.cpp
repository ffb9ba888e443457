// Named sets: the program-wide lists of taxon, character, type, weight, exclusion, rate,
// ancestral-state, partition and MRCA sets with their built-in members, the header that
// every set-defining command shares, the charSet/taxSet/exSet/wtSet commands and the
// applying of type, weight and exclusion sets to the active data set.
#include "data/named_sets.h"

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/partitioned_list.h"
#include "core/string_utils.h"
#include "data/data_events.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_lists.h"
#include "data/character_status.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/partitions.h"
#include "data/user_types.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"

namespace {

AssumptionsState state;

// The data set the built-in sets were made for, and what they point into: when any of it
// changes the sets are brought up to date before they are used.
struct BuiltinOrigin {
  const DataSet *dataSet = nullptr;
  const Set *gapped = nullptr;
  const Set *missing = nullptr;
  const uint8_t *defaultStates = nullptr;
  const void *taxa = nullptr;
  uint32_t charCount = 0;
  uint32_t blockCount = 0;
  bool updating = false;
};
BuiltinOrigin origin;

// The sets made ahead for the built-in sets of a data set (the innermost BuiltinSetsAhead).
BuiltinSetsAhead *setsAhead = nullptr;

// The members of the subset the list reader looked up last: the reader takes them at once,
// and the next look-up or the release of the sets frees them.
Set *lookedUpSubset = nullptr;

void recordOrigin(const DataSet *ds) {
  origin.dataSet = ds;
  origin.gapped = ds ? ds->gappedChars : nullptr;
  origin.missing = ds ? ds->missingChars : nullptr;
  origin.defaultStates = ds && !ds->defaultStates.empty() ? ds->defaultStates.data() : nullptr;
  origin.taxa = ds ? ds->taxa.get() : nullptr;
  origin.charCount = ds ? ds->charCount : 0;
  origin.blockCount = ds ? ds->blockCount : 0;
}

const char *const kKindNames[] = {"Taxon-set",       "Character-set",       "Type-set",
                                  "Weight-set",      "Exclusion-set",       "Rate-set",
                                  "Ancestral-states", "Taxon-partition",    "Character-partition",
                                  "Model-partition", "MRCA-set"};

struct BuiltinEntry {
  const char *name;
  uint32_t kind;
};
const BuiltinEntry kBuiltins[kBuiltinCount] = {
    {"AllUnord", kTypeSetKind},       {"AllOrd", kTypeSetKind},     {"EqualWts", kWeightSetKind},
    {"AllIncl", kExclusionSetKind},   {"InfOnly", kExclusionSetKind}, {"Gapped", kCharSetKind},
    {"MissAmbig", kCharSetKind},      {"Constant", kCharSetKind},   {"Binary", kCharSetKind},
    {"Uninf", kCharSetKind},          {"AllMissing", kCharSetKind}, {"standard", kAncStatesKind},
};

NamedSet *builtin(int i) { return &state.builtins[i]; }

// Built-in character sets whose members the sets own (the others belong to the data set).
bool ownsBuiltinData(const NamedSet *set) {
  return set == builtin(kBuiltinConstant) || set == builtin(kBuiltinBinary) || set == builtin(kBuiltinUninf) ||
         set == builtin(kBuiltinAllMissing);
}

void *makeConstantSet(NamedSet *, bool) { return makeConstantCharSet(); }
void *makeBinarySet(NamedSet *, bool) { return makeBinaryCharSet(); }

uint32_t charCountOf(const DataSet *ds) { return ds ? ds->charCount : 0; }
uint32_t taxonCountOf(const DataSet *ds) { return ds ? ds->taxonCount : 0; }

// The first user set of a list: the one after the built-in sets at its head.
NamedSet *afterBuiltins(NamedSet *head) {
  NamedSet *last = nullptr;
  for (NamedSet *s = head; s && isBuiltinNamedSet(s); s = s->next) last = s;
  return last;
}

// Frees every user set after the built-in ones at the head of a list.
void freeUserSetsAfterBuiltins(NamedSet **head, uint32_t kind) {
  NamedSet *last = afterBuiltins(*head);
  NamedSet *s = last ? last->next : *head;
  if (last)
    last->next = nullptr;
  else
    *head = nullptr;
  while (s) {
    NamedSet *next = s->next;
    freeNamedSet(s, kind);
    s = next;
  }
}

void freeList(NamedSet **head, uint32_t kind) {
  NamedSet *s = *head;
  *head = nullptr;
  while (s) {
    NamedSet *next = s->next;
    freeNamedSet(s, kind);
    s = next;
  }
}

const char *commandNameOr(int (*handler)(), const char *fallback) {
  const char *name = getCommandNameForHandler(handler);
  return name ? name : fallback;
}

void showDefiningStatus(const char *text) {
  if (!isInNexusBlock()) showStatusText(text);
}

// Look-ups that the character- and taxon-list reader uses for set and subset names.
void *lookupSet(DataSet *, bool taxa, const char *token) {
  ensureBuiltinSets();
  return findSetByName(token, taxa ? state.taxonSets : state.charSets);
}
const char *lookupSetName(void *set) { return static_cast<NamedSet *>(set)->name; }
const Set *lookupSetMembers(void *set, DataSet *ds) {
  // The data-flag computation fills "Uninf" and "AllMissing".
  if ((set == builtin(kBuiltinUninf) || set == builtin(kBuiltinAllMissing)) && ds && initDataFlags(ds) != 0)
    return nullptr;
  return static_cast<const Set *>(namedSetData(static_cast<NamedSet *>(set), true));
}
const Set *lookupSubset(DataSet *ds, bool taxa, const char *partitionName, const char *subsetName) {
  ensureBuiltinSets();
  for (NamedSet *s = taxa ? state.taxPartitions : state.charPartitions; s; s = s->next) {
    if (compareIgnoringCase(s->name, partitionName) != 0) continue;
    Partition *p = getSetPartition(s);
    int32_t i = findSubsetIndex(p, subsetName);
    if (i < 0) continue;
    freeSet(lookedUpSubset);
    lookedUpSubset = newSetFromSubset(p, static_cast<uint32_t>(i), taxa ? taxonCountOf(ds) : charCountOf(ds));
    return lookedUpSubset;
  }
  return nullptr;
}

void installListLookups() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  setListSetLookup(ListSetLookup{lookupSet, lookupSetName, lookupSetMembers, lookupSubset});
}
// The list reader knows the set names from the start (its look-up record is plain data).
const bool listLookupsInstalled = (installListLookups(), true);

bool isCharacterBuiltinName(const char *name) {
  for (int i = kBuiltinGapped; i <= kBuiltinAllMissing; i++)
    if (compareIgnoringCase(name, kBuiltins[i].name) == 0) return true;
  return false;
}

// Replaces the set named like set in the list after the built-in sets, or appends it.
// Used by the exclusion and weight sets, whose built-ins can never be replaced.
void replaceOrAppendAfterBuiltins(NamedSet *set, NamedSet **head, uint32_t kind, NamedSet *existing,
                                  NamedSet *previous) {
  if (existing) {
    linkNamedSet(set, previous, existing, head);
    if (dataOptions.warnRedef && std::strcmp(set->name, "untitled") != 0)
      noteSetRedefined(kKindNames[kind], set->name);
    freeNamedSet(existing, kind);
  } else {
    NamedSet *last = *head;
    while (last && last->next) last = last->next;
    linkNamedSet(set, last, nullptr, head);
  }
}

// The user set of that name after the built-in sets of the list (and the one before it).
NamedSet *findUserSet(NamedSet *head, const char *name, NamedSet **previous) {
  NamedSet *prev = afterBuiltins(head);
  for (NamedSet *s = prev ? prev->next : head; s; prev = s, s = s->next) {
    if (compareIgnoringCase(s->name, name) == 0) {
      *previous = prev;
      return s;
    }
  }
  *previous = nullptr;
  return nullptr;
}

} // namespace

AssumptionsState *getAssumptionsState() {
  ensureBuiltinSets();
  return &state;
}

const char *getNamedSetKindName(uint32_t kind) { return kind <= kMrcaSetKind ? kKindNames[kind] : ""; }

bool isBuiltinNamedSet(const NamedSet *set) {
  return set >= &state.builtins[0] && set < &state.builtins[kBuiltinCount];
}

bool isBuiltinSetName(uint32_t kind, const char *name) {
  for (const BuiltinEntry &b : kBuiltins)
    if (b.kind == kind && compareIgnoringCase(b.name, name) == 0) return true;
  return false;
}

NamedSet **getNamedSetListHead(uint32_t kind) {
  ensureBuiltinSets();
  switch (kind) {
  case kTaxonSetKind: return &state.taxonSets;
  case kCharSetKind: return &state.charSets;
  case kTypeSetKind: return &state.typeSets;
  case kWeightSetKind: return &state.weightSets;
  case kExclusionSetKind: return &state.exclusionSets;
  case kRateSetKind: return &state.rateSets;
  case kAncStatesKind: return &state.ancStates;
  case kTaxPartitionKind: return &state.taxPartitions;
  case kCharPartitionKind: return &state.charPartitions;
  case kModelPartitionKind: return &state.modelPartitions;
  case kMrcaSetKind: return &state.mrcaSets;
  default: return nullptr;
  }
}

NamedSet *newNamedSet(const char *name, uint32_t kind) {
  // A set made for a new data set must not be released with the old ones.
  if (ensureBuiltinSets()) return nullptr;
  auto *set = static_cast<NamedSet *>(allocateMemory(sizeof(NamedSet)));
  if (!set) return nullptr;
  std::memset(set, 0, sizeof *set);
  set->kind = kind;
  setNamedSetName(set, name);
  DataSet *ds = getActiveDataSet();
  uint32_t nchar = charCountOf(ds), ntax = taxonCountOf(ds);
  uint32_t n = nchar ? nchar : 1;
  switch (kind) {
  case kTaxonSetKind:
  case kMrcaSetKind: set->data = newSet(ntax); break;
  case kCharSetKind:
  case kExclusionSetKind: set->data = newSet(nchar); break;
  case kTypeSetKind:
    set->data = allocateArray(sizeof(void *), n);
    set->typeCodes = static_cast<uint32_t *>(allocateArray(sizeof(uint32_t), n));
    if (set->data) std::memset(set->data, 0, sizeof(void *) * n);
    if (set->typeCodes) std::memset(set->typeCodes, 0, sizeof(uint32_t) * n);
    break;
  case kWeightSetKind: {
    auto *w = static_cast<CharacterWeight *>(allocateArray(sizeof(CharacterWeight), n));
    if (w)
      for (uint32_t i = 0; i < n; i++) w[i] = CharacterWeight{1.0f, 0};
    set->data = w;
    break;
  }
  case kRateSetKind: {
    auto *r = static_cast<double *>(allocateArray(sizeof(double), n));
    if (r)
      for (uint32_t i = 0; i < n; i++) r[i] = 1.0;
    set->data = r;
    break;
  }
  case kAncStatesKind:
    set->data = allocateArray(1, n);
    if (set->data) std::memset(set->data, ds ? static_cast<int>(ds->symbolCount) : 0, n);
    break;
  case kTaxPartitionKind: set->data = newPartition(ntax); break;
  case kCharPartitionKind:
  case kModelPartitionKind: set->data = newPartition(nchar); break;
  default: break;
  }
  if (!set->data || (kind == kTypeSetKind && !set->typeCodes)) return freeNamedSet(set, kind);
  return set;
}

NamedSet *freeNamedSet(NamedSet *set, uint32_t kind) {
  if (!set) return nullptr;
  if (isBuiltinNamedSet(set)) {
    // The built-in records stay; only members they made themselves are released.
    if (ownsBuiltinData(set) && set->data) {
      freeSet(static_cast<Set *>(set->data));
      set->data = nullptr;
    }
    return nullptr;
  }
  switch (kind) {
  case kTaxonSetKind:
  case kCharSetKind:
  case kExclusionSetKind:
  case kMrcaSetKind: freeSet(static_cast<Set *>(set->data)); break;
  case kTaxPartitionKind:
  case kCharPartitionKind:
  case kModelPartitionKind:
    if (getCharPartitionOption() == set) setCharPartitionOption(nullptr);
    freePartition(static_cast<Partition *>(set->data));
    break;
  default: freeMemory(set->data); break;
  }
  freeMemory(set->typeCodes);
  // Settings of the analyses that name the set forget it before it goes.
  dataEvents().namedSetReleasing.announce(set);
  AssumptionsState &a = state;
  if (a.currentTypeSet == set) a.currentTypeSet = nullptr;
  if (a.currentWeightSet == set) a.currentWeightSet = nullptr;
  if (a.currentExclusionSet == set) a.currentExclusionSet = nullptr;
  if (a.currentAncStates == set) a.currentAncStates = nullptr;
  freeMemory(set);
  return nullptr;
}

void *namedSetData(NamedSet *set, bool allocate) {
  if (!set) return nullptr;
  if (!set->data && allocate && set->make) set->data = set->make(set, allocate);
  return set->data;
}
void *namedSetDataRaw(const NamedSet *set) { return set ? set->data : nullptr; }
void setNamedSetData(NamedSet *set, void *data) {
  if (set) set->data = data;
}
void setNamedSetName(NamedSet *set, const char *name) { copyStringBounded(set->name, name ? name : "", sizeof set->name); }
const char *getSetNameOrNone(const NamedSet *set) { return set ? set->name : "(none)"; }
NamedSet *nextNamedSet(const NamedSet *set) { return set ? set->next : nullptr; }

NamedSet *findSetByName(const char *name, NamedSet *first) {
  for (NamedSet *s = first; s; s = s->next)
    if (compareIgnoringCase(s->name, name) == 0) return s;
  return nullptr;
}

NamedSet *findSetWithPrev(NamedSet *start, NamedSet *first, const char *name, NamedSet **found) {
  NamedSet *prev = start;
  *found = nullptr;
  for (NamedSet *s = first; s; prev = s, s = s->next) {
    if (compareIgnoringCase(s->name, name) == 0) {
      *found = s;
      return prev;
    }
  }
  return prev;
}

uint32_t namedSetPosition(const NamedSet *set, const NamedSet *first) {
  uint32_t i = 1;
  for (const NamedSet *s = first; s && s != set; s = s->next) i++;
  return i;
}

void linkNamedSet(NamedSet *set, NamedSet *previous, NamedSet *replaced, NamedSet **head) {
  if (!*head || (replaced && *head == replaced)) {
    set->next = replaced ? replaced->next : nullptr;
    *head = set;
    return;
  }
  if (replaced) {
    NamedSet *p = *head;
    while (p && p->next != replaced) p = p->next;
    if (p) previous = p;
    set->next = replaced->next;
    previous->next = set;
    return;
  }
  set->next = previous ? previous->next : nullptr;
  if (previous)
    previous->next = set;
  else
    *head = set;
}

void noteSetRedefined(const char *kindName, const char *setName) {
  printHooks.print("\nNote: %s \"%s\" redefined.\n", kindName, setName);
  requestBlankLine();
}

void installNamedSet(NamedSet *set, uint32_t kind, const char *kindName, bool noteRedefined) {
  NamedSet **head = getNamedSetListHead(kind);
  NamedSet *old = findSetByName(set->name, *head);
  if (old && isBuiltinNamedSet(old)) old = nullptr;  // never replace a record the data set owns
  if (old) {
    linkNamedSet(set, nullptr, old, head);
    if (noteRedefined && std::strcmp(set->name, "untitled") != 0) noteSetRedefined(kindName, set->name);
    freeNamedSet(old, kind);
    return;
  }
  NamedSet *last = *head;
  while (last && last->next) last = last->next;
  linkNamedSet(set, last, nullptr, head);
}

void installTaxSet(NamedSet *set) { installNamedSet(set, kTaxonSetKind, kKindNames[0], dataOptions.warnRedef); }
void installCharSet(NamedSet *set) { installNamedSet(set, kCharSetKind, kKindNames[1], dataOptions.warnRedef); }
void installMrcaSet(NamedSet *set) { installNamedSet(set, kMrcaSetKind, kKindNames[10], dataOptions.warnRedef); }

void releaseNamedSets(bool keepTaxonSets) {
  freeUserSetsAfterBuiltins(&state.typeSets, kTypeSetKind);
  freeUserSetsAfterBuiltins(&state.weightSets, kWeightSetKind);
  freeUserSetsAfterBuiltins(&state.exclusionSets, kExclusionSetKind);
  freeUserSetsAfterBuiltins(&state.ancStates, kAncStatesKind);
  for (int i : {kBuiltinConstant, kBuiltinBinary, kBuiltinUninf, kBuiltinAllMissing}) freeNamedSet(builtin(i), kCharSetKind);
  freeUserSetsAfterBuiltins(&state.charSets, kCharSetKind);
  freeList(&state.rateSets, kRateSetKind);
  freeList(&state.charPartitions, kCharPartitionKind);
  // Directly on the record: going through the option would build the built-in sets again
  // while they are being released.
  state.charPartitionSelection = nullptr;
  state.charPartitionSnapshot = nullptr;
  freeSet(lookedUpSubset);
  lookedUpSubset = nullptr;
  if (!keepTaxonSets) {
    // Everything made for the data set is gone: the next use starts afresh.
    if (!origin.updating) origin = BuiltinOrigin{};
    freeList(&state.taxonSets, kTaxonSetKind);
    freeList(&state.taxPartitions, kTaxPartitionKind);
    freeList(&state.modelPartitions, kModelPartitionKind);
    freeList(&state.mrcaSets, kMrcaSetKind);
  }
  // The current slots may name sets that are gone; the built-in ones survive.
  auto keep = [](NamedSet *s) { return s && isBuiltinNamedSet(s) ? s : nullptr; };
  state.currentTypeSet = keep(state.currentTypeSet);
  state.currentWeightSet = keep(state.currentWeightSet);
  state.currentExclusionSet = keep(state.currentExclusionSet);
  state.currentAncStates = keep(state.currentAncStates);
  state.rememberedAncStates = keep(state.rememberedAncStates);
}

int initBuiltinSets(DataSet *dataSet) {
  installListLookups();
  releaseNamedSets(true);
  for (int i = 0; i < kBuiltinCount; i++) {
    NamedSet *b = builtin(i);
    b->data = nullptr;
    b->typeCodes = nullptr;
    b->make = nullptr;
    b->next = nullptr;
    b->kind = kBuiltins[i].kind;
    setNamedSetName(b, kBuiltins[i].name);
  }
  builtin(kBuiltinAllUnord)->next = builtin(kBuiltinAllOrd);
  builtin(kBuiltinAllIncl)->next = builtin(kBuiltinInfOnly);
  for (int i = kBuiltinGapped; i < kBuiltinAllMissing; i++) builtin(i)->next = builtin(i + 1);
  // User character sets kept with the taxon sets are gone by now; the lists restart.
  state.typeSets = builtin(kBuiltinAllUnord);
  state.weightSets = builtin(kBuiltinEqualWts);
  state.exclusionSets = builtin(kBuiltinAllIncl);
  state.charSets = builtin(kBuiltinGapped);
  state.ancStates = builtin(kBuiltinStandard);

  builtin(kBuiltinGapped)->data = dataSet ? dataSet->gappedChars : nullptr;
  builtin(kBuiltinMissAmbig)->data = dataSet ? dataSet->missingChars : nullptr;
  builtin(kBuiltinConstant)->make = makeConstantSet;
  builtin(kBuiltinBinary)->make = makeBinarySet;
  BuiltinSetsAhead *ahead = setsAhead && setsAhead->dataSet_ == dataSet ? setsAhead : nullptr;
  for (auto [index, made] : {std::pair{kBuiltinUninf, ahead ? &ahead->uninformative_ : nullptr},
                             std::pair{kBuiltinAllMissing, ahead ? &ahead->allMissing_ : nullptr}})
    builtin(index)->data = made && *made ? std::exchange(*made, nullptr) : newSet(charCountOf(dataSet));
  builtin(kBuiltinStandard)->data =
      dataSet && !dataSet->defaultStates.empty() ? dataSet->defaultStates.data() : nullptr;

  state.currentTypeSet = builtin(kBuiltinAllUnord);
  state.currentWeightSet = builtin(kBuiltinEqualWts);
  state.currentExclusionSet = builtin(kBuiltinAllIncl);
  state.currentAncStates = builtin(kBuiltinStandard);
  recordOrigin(dataSet);
  // The new "Uninf" and "AllMissing" sets are empty until the data flags are computed again.
  // Flags computed before may have been refined by an analysis since (the informativeness of
  // ambiguous columns): computed again, they are the unrefined ones, so the analyses are told
  // to make again what they derived from them.
  if (dataSet && dataSet->dataFlagsValid) {
    dataSet->dataFlagsValid = 0;
    raiseDataChangedLevel(3);
  }
  return allocationFailed() ? 1 : 0;
}

int resizeNamedSets(DataSet *dataSet, uint32_t previousCharCount) {
  uint32_t n = charCountOf(dataSet);
  // All or nothing: the partitions are made aside and the per-character arrays grown in place
  // (their new entries unused while the old count is recorded) before any set changes, so that
  // a failure leaves every set and the recorded count as they were, to be tried again.
  bool failed = false;
  std::vector<std::pair<NamedSet *, Partition *>> partitions;
  for (NamedSet *s = state.charPartitions; s && !failed; s = s->next)
    if (Partition *p = makeResizedCharPartition(s, n, &failed)) partitions.emplace_back(s, p);
  for (NamedSet *s = state.typeSets; s && !failed; s = s->next)
    if (!isBuiltinNamedSet(s)) failed = resizeTypeSet(s, n, previousCharCount) != 0;
  for (NamedSet *s = state.weightSets; s && !failed; s = s->next)
    if (!isBuiltinNamedSet(s)) failed = resizeWeightSet(s, n, previousCharCount) != 0;
  for (NamedSet *s = state.rateSets; s && !failed; s = s->next) failed = resizeRateSet(s, n, previousCharCount) != 0;
  for (NamedSet *s = state.ancStates; s && !failed; s = s->next)
    if (!isBuiltinNamedSet(s)) failed = resizeAncStates(s, dataSet, n, previousCharCount) != 0;
  // The data set's own gapped and missing sets, which the built-in ones will point to.
  if (!failed) updateGappedAndMissingSets(dataSet);
  if (failed || allocationFailed()) {
    for (auto &[set, p] : partitions) freePartition(p);
    return 1;
  }
  // Nothing fails from here on.
  for (auto &[set, p] : partitions) replaceCharPartition(set, p);
  for (NamedSet *s = state.exclusionSets; s; s = s->next)
    if (!isBuiltinNamedSet(s) && s->data) changeSetUniverseSize(static_cast<Set *>(s->data), n);
  for (NamedSet *s = state.charSets; s; s = s->next)
    if ((!isBuiltinNamedSet(s) || ownsBuiltinData(s)) && s->data) changeSetUniverseSize(static_cast<Set *>(s->data), n);
  builtin(kBuiltinGapped)->data = dataSet->gappedChars;
  builtin(kBuiltinMissAmbig)->data = dataSet->missingChars;
  builtin(kBuiltinStandard)->data = dataSet->defaultStates.empty() ? nullptr : dataSet->defaultStates.data();
  recordOrigin(dataSet);
  return 0;
}

// The character partition "Blocks": one subset per data block the characters came from. Made
// before it is installed; 0, or 1 when out of memory (*made null).
static int makeBlocksPartition(const DataSet *ds, NamedSet **made) {
  *made = nullptr;
  uint32_t count = static_cast<uint32_t>(ds->blockNames.size());
  if (ds->blockFirstChar.size() != count) return 0;
  NamedSet *set = newNamedPartitionSet("Blocks", kCharPartitionKind, count);
  Partition *p = set ? getSetPartition(set) : nullptr;
  if (!p) {
    if (set) freeNamedSet(set, kCharPartitionKind);
    return 1;
  }
  for (uint32_t b = 0; b < count; b++) {
    uint32_t end = b + 1 < count ? ds->blockFirstChar[b + 1] : ds->charCount;
    for (uint32_t c = ds->blockFirstChar[b]; c < end && c < ds->charCount; c++) addToPtnList(p->subsets, b, c);
    p->subsetNames[b] = duplicateText(ds->blockNames[b].c_str());
    if (!p->subsetNames[b]) {
      freeNamedSet(set, kCharPartitionKind);
      return 1;
    }
  }
  freezePtnList(p->subsets, count);
  if (allocationFailed()) {
    freeNamedSet(set, kCharPartitionKind);
    return 1;
  }
  *made = set;
  return 0;
}

namespace {
int namedSetsHolds = 0;  // live NamedSetsHolds
} // namespace

NamedSetsHold::NamedSetsHold() {
  ensureBuiltinSets();  // made for the data set active now
  namedSetsHolds++;
}
NamedSetsHold::~NamedSetsHold() { namedSetsHolds--; }

int ensureBuiltinSets() {
  DataSet *ds = getActiveDataSet();
  if (!ds || origin.updating || namedSetsHolds > 0) return 0;
  const uint8_t *states = ds->defaultStates.empty() ? nullptr : ds->defaultStates.data();
  if (ds == origin.dataSet && ds->gappedChars == origin.gapped && ds->missingChars == origin.missing &&
      states == origin.defaultStates && ds->charCount == origin.charCount)
    return 0;
  origin.updating = true;
  int failed = 0;
  // A CHARACTERS block joined to the characters is a new record on the same taxa: the sets
  // defined so far stay and grow to the new characters.
  bool joined = ds != origin.dataSet && ds->taxa && ds->taxa.get() == origin.taxa &&
                ds->blockCount > origin.blockCount && ds->charCount > origin.charCount && origin.charCount > 0;
  if (ds != origin.dataSet && !joined) {
    // Another data set: nothing defined for the previous one applies.
    releaseNamedSets(false);
    failed = initBuiltinSets(ds);
  } else if (ds->charCount > origin.charCount && origin.charCount > 0) {
    // All or nothing: the "Blocks" partition is made before any set grows.
    NamedSet *blocks = nullptr;
    failed = ds->blockNames.size() > 1 ? makeBlocksPartition(ds, &blocks) : 0;
    if (!failed) failed = resizeNamedSets(ds, origin.charCount);
    if (blocks && failed) freeNamedSet(blocks, kCharPartitionKind);
    if (blocks && !failed) installCharPartition(blocks, false);
  } else {
    failed = initBuiltinSets(ds);
  }
  origin.updating = false;
  return failed;
}

bool namedSetsAreFor(const DataSet *ds) { return ds && ds == origin.dataSet; }

BuiltinSetsAhead::BuiltinSetsAhead(const DataSet *dataSet) : dataSet_(dataSet), outer_(setsAhead) {
  setsAhead = this;
  if (!dataSet) return;
  uninformative_ = newSet(charCountOf(dataSet));
  allMissing_ = newSet(charCountOf(dataSet));
  made_ = uninformative_ && allMissing_ && !allocationFailed();
}

BuiltinSetsAhead::~BuiltinSetsAhead() {
  freeSet(uninformative_);
  freeSet(allMissing_);
  setsAhead = outer_;
}

struct TakenNamedSets {
  AssumptionsState sets;
  BuiltinOrigin origin;
};

TakenNamedSets *takeNamedSets() {
  auto *taken = static_cast<TakenNamedSets *>(allocateMemory(sizeof(TakenNamedSets)));
  if (!taken) return nullptr;
  *taken = TakenNamedSets{state, origin};
  // The lists start at the built-in records embedded in the state: they are given back at the
  // same place, so the links into them hold.
  state = AssumptionsState{};
  origin = BuiltinOrigin{};
  freeSet(lookedUpSubset);
  lookedUpSubset = nullptr;
  return taken;
}

void restoreNamedSets(TakenNamedSets *taken) {
  if (!taken) return;
  releaseNamedSets(false);
  state = taken->sets;
  origin = taken->origin;
  freeMemory(taken);
}

Set *getDataFlagCharSet(const DataSet *ds, BuiltinSetIndex which) {
  if (!ds || ds != origin.dataSet || (which != kBuiltinUninf && which != kBuiltinAllMissing)) return nullptr;
  Set *members = static_cast<Set *>(builtin(which)->data);
  if (members && getSetUniverseSize(members) != ds->charCount) changeSetUniverseSize(members, ds->charCount);
  return members;
}

// ---- The header of the set-defining commands ----

int readSetCommandHeader(const char *commandName, const char *formats, char *name, int size, bool *current,
                         uint32_t *formatBits) {
  static const char kStandardOnly[] = "standard\0";
  if (!formats) formats = kStandardOnly;
  *formatBits = 0;
  if (current) *current = false;
  int c = peekNonBlankChar(nullptr);
  if (c == '*') {
    nextNonBlankChar(nullptr);
    if (current) *current = true;
  }
  // Hyphens, colons and commas stay in the token, so that the name check sees them.
  int rc = readToken(name, size, nullptr, "(=;", isValidNameToken, false);
  if (rc < 0) return 1;  // the name check has reported a semicolon or a bad character

  char token[256];
  if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
  if (std::strcmp(token, "=") == 0) return 0;
  bool parenthesised = std::strcmp(token, "(") == 0;
  if (parenthesised && readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
  for (;;) {
    if (std::strcmp(token, ";") == 0)
      return printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct)."), 1;
    if (std::strcmp(token, "=") == 0) {
      if (!parenthesised) return 0;
      return printHooks.error(211, "Unexpected equal sign (possibly due to missing right parenthesis)."), 1;
    }
    if (parenthesised && std::strcmp(token, ")") == 0) return expectEqualSign() ? 1 : 0;
    int index = 0, found = -1, matches = 0;
    for (const char *k = formats; *k; k += std::strlen(k) + 1, index++) {
      if (compareIgnoringCase(token, k) == 0) {
        found = index;
        matches = 1;
        break;
      }
      if (matchesAbbreviation(token, k, 1)) {
        found = index;
        matches++;
      }
    }
    if (matches > 1) return printHooks.error(332, "%s format \"%s\" is ambiguous.", commandName, token), 1;
    if (found < 0) {
      if (interpOptions.errorStop)
        return printHooks.error(207, "%s format \"%s\" is unknown.\tCheck command syntax, including presence of any required equal (=) sign.", commandName, token), 1;
      printHooks.warning(208, "%s format \"%s\" is unknown; command skipped.", commandName, token);
      // Skipped without error, unless the end of the input came before its ';'.
      return skipToSemicolon() != 0 ? 1 : -1;
    }
    *formatBits |= 1u << found;
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
  }
}

int readSetMembers(NamedSet *set, bool vector, bool restrictBuiltins) {
  DataSet *ds = getActiveDataSet();
  auto *members = static_cast<Set *>(set->data);
  if (!vector) return parseCharacterList(ds, nullptr, members, nullptr, restrictBuiltins) ? 1 : expectSemicolon();
  uint32_t n = charCountOf(ds);
  for (uint32_t i = 0; i < n; i++) {
    int c = nextNonBlankChar(nullptr);
    if (c < 0) return 1;
    if (c == ';') return 0;
    if (c != '0' && c != '1') return printHooks.error(124, "'%c' is not a valid character in this context.", c), 1;
    if (c == '1') addSetMember(members, i);
  }
  return expectSemicolon();
}

int selectNamedSet(NamedSet *first, const char *kindName, NamedSet **set, bool allowOptions) {
  *set = nullptr;
  if (!first) {
    printHooks.print("\nNo %c%ss have been defined.\n", std::tolower(static_cast<unsigned char>(kindName[0])), kindName + 1);
    // Only a note was printed: the name or options given are not to be read as a command.
    skipToSemicolon();
    return 1;
  }
  char token[256];
  int rc = readToken(token, sizeof token, nullptr, allowOptions ? ";/" : ";", nullptr, false);
  if (rc < 0) return 1;
  if (rc == kTokenPlain && (std::strcmp(token, ";") == 0 || (allowOptions && std::strcmp(token, "/") == 0))) {
    ungetChar(token[0]);
    return 0;
  }
  *set = findSetByName(token, first);
  if (!*set) return printHooks.error(406, "%s name \"%s\" is unrecognized.", kindName, token), 1;
  return allowOptions ? 0 : expectSemicolon();
}

// ---- Applying sets ----

int applyTypeSet(NamedSet *set, DataSet *ds, bool print) {
  if (ensureBuiltinSets()) return 1;  // a set that could not grow to the characters
  uint32_t n = charCountOf(ds);
  for (uint32_t c = 0; c < n; c++) {
    uint32_t code = 2;
    UserType *userType = nullptr;
    if (set == builtin(kBuiltinAllUnord))
      code = 2;
    else if (set == builtin(kBuiltinAllOrd))
      code = 1;
    else
      getTypeSetEntry(set, c, &code, &userType);
    if (setCharacterType(c, code, userType, ds, nullptr)) return 1;
  }
  if (print) printCharacterStatusSummary(2, ds, printHooks.print);
  state.currentTypeSet = set;
  return 0;
}

void applyWeightSet(NamedSet *set, DataSet *ds, bool print) {
  if (ensureBuiltinSets()) return;  // a set that could not grow to the characters
  if (set) {
    uint32_t n = charCountOf(ds);
    auto *w = static_cast<CharacterWeight *>(set->data);
    for (uint32_t c = 0; c < n && c < ds->weights.size(); c++)
      ds->weights[c] = set == builtin(kBuiltinEqualWts) || !w ? CharacterWeight{1.0f, 0} : w[c];
  }
  noteWeightsChanged(set, ds);
  if (print) printCharacterStatusSummary(4, ds, printHooks.print);
  state.currentWeightSet = set;
}

int applyExclusionSetNamed(NamedSet *set, DataSet *ds) {
  Set *previous = ds->excludedChars ? duplicateSet(ds->excludedChars) : newSet(ds->charCount);
  if (!previous) return 1;
  if (set == builtin(kBuiltinInfOnly) && prepareAnalysis(kCurrentCriterion, 0, true)) {
    freeSet(previous);
    return 1;
  }
  uint32_t n = charCountOf(ds);
  const Set *members = set && !isBuiltinNamedSet(set) ? static_cast<const Set *>(set->data) : nullptr;
  for (uint32_t c = 0; c < n; c++) {
    uint32_t &status = ds->charStatus[c];
    if (status & kCharEliminated) continue;
    bool exclude;
    if (set == builtin(kBuiltinAllIncl))
      exclude = false;
    else if (set == builtin(kBuiltinInfOnly))
      exclude = (status & kCharUninformative) != 0;
    else
      exclude = members && isSetMember(members, c);
    status = exclude ? status | kCharExcluded : status & ~kCharExcluded;
  }
  rebuildExcludedSet(ds);
  reportExclusionChange(previous, ds, false, false, false);
  state.currentExclusionSet = set;
  freeSet(previous);
  return 0;
}

void setAllTypesToDefault(NamedSet *typeSet, DataSet *ds) {
  uint32_t n = charCountOf(ds);
  uint32_t code = getDefaultCharType();
  for (uint32_t c = 0; c < n; c++) setCharacterType(c, code, nullptr, ds, typeSet);
}

int resizeWeightSet(NamedSet *set, uint32_t newCount, uint32_t oldCount) {
  if (!set || newCount <= oldCount) return 0;
  void *data = set->data;
  if (resizeArray(&data, newCount, sizeof(CharacterWeight), oldCount)) return 1;
  auto *w = static_cast<CharacterWeight *>(data);
  for (uint32_t i = oldCount; i < newCount; i++) w[i] = CharacterWeight{1.0f, 0};
  set->data = w;
  return 0;
}

void printSetAsRanges(const Set *set, PrintFunction print) {
  outputSetMembers(set, print ? print : printHooks.print, static_cast<uint32_t>(-1), nullptr, " ", nullptr, 0, 1);
}

void writeTaxaOnlyList(const Set *taxonSet, const char *prefix, PrintFunction print) {
  DataSet *ds = getActiveDataSet();
  if (!print) print = printHooks.print;
  print("    %s", prefix ? prefix : "");
  SetIterator it;
  char quoted[300];
  for (uint32_t t = firstSetMember(taxonSet, &it); t != kNoSetMember; t = nextSetMember(&it))
    print(" %s", quoteNexusName(ds->taxa->taxonNames[t].c_str(), quoted, sizeof quoted));
  print("/only;\n");
}

// ---- Commands ----

int charSetCommand() {
  if (ensureBuiltinSets()) return 1;
  showDefiningStatus("Defining character set...");
  char name[128];
  uint32_t formats = 0;
  int rc = readSetCommandHeader(commandNameOr(charSetCommand, "charSet"), "standard\0vector\0", name, sizeof name,
                                nullptr, &formats);
  if (rc) return rc < 0 ? 0 : 1;
  int vector = chooseStandardOrVector(formats, 1, 2, 0);
  if (vector < 0) return 1;
  DataSet *ds = getActiveDataSet();
  if (findCharacter(name, ds) >= 0) {
    printHooks.error(425, "CharSet name \"%s\" corresponds to an existing character identifier; you must use another name for the character set.", name);
    return 1;
  }
  // The built-in character sets hold records of the data set: a set of their name would
  // replace and free them.
  if (isCharacterBuiltinName(name)) {
    printHooks.error(0, "\"%s\" is the name of a predefined character set; you must use another name for the character set.", name);
    return 1;
  }
  NamedSet *set = newNamedSet(name, kCharSetKind);
  if (!set) return 1;
  if (readSetMembers(set, vector == 1, false)) {
    freeNamedSet(set, kCharSetKind);
    return 1;
  }
  installCharSet(set);
  return 0;
}

int taxSetCommand() {
  if (ensureBuiltinSets()) return 1;
  showDefiningStatus("Defining taxon set...");
  char name[128];
  uint32_t formats = 0;
  int rc = readSetCommandHeader(commandNameOr(taxSetCommand, "taxSet"), "standard\0vector\0", name, sizeof name,
                                nullptr, &formats);
  if (rc) return rc < 0 ? 0 : 1;
  int vector = chooseStandardOrVector(formats, 1, 2, 0);
  if (vector < 0) return 1;
  DataSet *ds = getActiveDataSet();
  if (findTaxon(name, nullptr, nullptr, ds, ds->taxonCount) >= 0) {
    printHooks.error(609, "Taxon-set name \"%s\" corresponds to an existing taxon identifier.\tUsing the same name for a taxon-set name and a taxon identifier is not allowed; you must use another name for the taxon set.", name);
    return 1;
  }
  NamedSet *set = newNamedSet(name, kTaxonSetKind);
  if (!set) return 1;
  auto *members = static_cast<Set *>(set->data);
  int failed = 0;
  if (vector == 1) {
    for (uint32_t t = 0; t < ds->taxonCount && !failed; t++) {
      int c = nextNonBlankChar(nullptr);
      if (c < 0) failed = 1;
      else if (c == ';') break;
      else if (c != '0' && c != '1')
        failed = printHooks.error(124, "'%c' is not a valid character in this context.", c);
      else if (c == '1')
        addSetMember(members, t);
      if (!failed && t + 1 == ds->taxonCount) failed = expectSemicolon();
    }
  } else {
    failed = parseTaxonList(ds, nullptr, members, nullptr) || expectSemicolon();
  }
  if (failed) {
    freeNamedSet(set, kTaxonSetKind);
    return 1;
  }
  installTaxSet(set);
  return 0;
}

int exSetCommand() {
  if (ensureBuiltinSets()) return 1;
  showDefiningStatus("Defining exclusion set...");
  char name[128];
  uint32_t formats = 0;
  bool current = false;
  const char *commandName = commandNameOr(exSetCommand, "exSet");
  int rc = readSetCommandHeader(commandName, "standard\0vector\0", name, sizeof name, &current, &formats);
  if (rc) return rc < 0 ? 0 : 1;
  int vector = chooseStandardOrVector(formats, 1, 2, 0);
  if (vector < 0) return 1;
  DataSet *ds = getActiveDataSet();
  NamedSet *previous = nullptr;
  NamedSet *existing = findUserSet(state.exclusionSets, name, &previous);
  NamedSet *set = newNamedSet(name, kExclusionSetKind);
  if (!set) return 1;
  if (readSetMembers(set, vector == 1, true) || (current && applyExclusionSetNamed(set, ds))) {
    freeNamedSet(set, kExclusionSetKind);
    return 1;
  }
  if (!current && existing && state.currentExclusionSet == existing) state.currentExclusionSet = nullptr;
  replaceOrAppendAfterBuiltins(set, &state.exclusionSets, kExclusionSetKind, existing, previous);
  return 0;
}

int wtSetCommand() {
  if (ensureBuiltinSets()) return 1;
  showStatusText("Defining weight set...");
  char name[128];
  uint32_t formats = 0;
  bool current = false;
  int rc = readSetCommandHeader(commandNameOr(wtSetCommand, "wtSet"), "standard\0vector\0tokens\0notokens\0", name,
                                sizeof name, &current, &formats);
  if (rc) return rc < 0 ? 0 : 1;
  int vector = chooseStandardOrVector(formats, 1, 2, 0);
  if (vector < 0) return 1;
  int tokens = chooseTokensOrNoTokens(formats, 4, 8, 1);
  if (tokens < 0) return 1;
  DataSet *ds = getActiveDataSet();
  NamedSet *previous = nullptr;
  NamedSet *existing = findUserSet(state.weightSets, name, &previous);
  NamedSet *set = newNamedSet(name, kWeightSetKind);
  if (!set) return 1;
  if (assignWeights(set, ds, vector == 1, vector == 1 && tokens == 0)) {
    freeNamedSet(set, kWeightSetKind);
    return 1;
  }
  if (current)
    applyWeightSet(set, ds, true);
  else if (existing && state.currentWeightSet == existing)
    state.currentWeightSet = nullptr;
  replaceOrAppendAfterBuiltins(set, &state.weightSets, kWeightSetKind, existing, previous);
  return 0;
}
