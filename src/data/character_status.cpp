// Character status: types, exclusions and weights of the characters of the active data set,
// the commands that change them (include, exclude, ctype, weights), the cstatus report and
// the summaries of the included characters that analyses read before they run.
#include "data/character_status.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/print_hooks.h"
#include "core/partitioned_list.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/analysis_preparation.h"
#include "data/ancestral_states.h"
#include "data/character_lists.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/user_types.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "data/analysis_services.h"
#include "data/data_events.h"
#include "data/analysis_preparation.h"
#include "lang/option_sets.h"

namespace {

// These lists hold both letter cases, so the membership test needs no case folding. Every letter
// of ACGT is also in the amino-acid list but U is not: a character with states "ACGT" counts as
// both kinds, one with "ACGU" only as nucleotide.
constexpr const char *kNucleotideSymbols = "ACGTUacgtu";
constexpr const char *kAminoAcidSymbols = "ACDEFGHIKLMNPQRSTVWYacdefghiklmnpqrstvwy*";

// The included-character summary of one data set; valid while that data set's
// charSummaryValid is set (data changes clear it).
struct CharTypeSummary {
  // The summary is one record shared by all data sets. A null or different owner means that it
  // says nothing about the data set in question, whatever that data set's own valid flag claims.
  const DataSet *owner = nullptr;
  bool allIncluded = false, ordered = false, unordered = false, symmetricUser = false;
  bool stateTree = false, asymmetricUser = false, irreversible = false, dollo = false;
  // These are combinations of the flags above, worked out once at the end of
  // computeCharTypeSummary.
  bool undirected = false, undirectedOrDollo = false, directed = false, notPlain = false;
  bool constantPresent = false, missingOrAmbiguous = false;
  bool nucleotide = false, nonNucleotide = false, aminoAcid = false, nonAminoAcid = false;
  // The largest number of observed states in an included character, constant ones counted too.
  uint32_t maxStates = 0;
};

// Copies kept around temporary changes of weights and types.
struct SavedStatus {
  const DataSet *owner = nullptr;
  std::vector<uint32_t> status;
  // Borrowed pointers to user types. Dropping the copy frees the vector but not the types.
  std::vector<void *> userTypes;
  NamedSet *typeSet = nullptr;
  bool valid = false;
};

// The character-status record of the active data set: the summary, what a temporary change
// saved, and whether the weights changed since they were last used.
struct CharacterStatusState {
  CharTypeSummary summary;
  SavedStatus savedStatus;
  NamedSet *savedWeightSet = nullptr;
  bool weightsChanged = false;
};
// The names below are references into this object. resetCharacterStatusRecord assigns a fresh
// value to it instead of replacing it, so they stay bound.
CharacterStatusState statusRecord;
// The record's parts by the names the functions below use.
CharTypeSummary &summary = statusRecord.summary;
SavedStatus &savedStatus = statusRecord.savedStatus;
NamedSet *&savedWeightSet = statusRecord.savedWeightSet;
bool &weightsChanged = statusRecord.weightsChanged;

// The type keywords, searched after the user types.
struct TypeKeyword {
  const char *name;
  uint32_t code;
};
// Up is the absence of the direction bit, so "Dollo" and "Dollo.up" give the same code, as do
// "irrev" and "irrev.up". "Wagner" is another name for "ord".
const TypeKeyword kTypeKeywords[] = {
    {"ord", kCharTypeOrdered},
    {"unord", kCharTypeUnord},
    {"Dollo.up", kCharTypeDollo},
    {"Dollo.dn", kCharTypeDollo | kCharDirectionDown},
    {"irrev.up", kCharTypeIrrev},
    {"irrev.dn", kCharTypeIrrev | kCharDirectionDown},
    {"Wagner", kCharTypeOrdered},
    {"Dollo", kCharTypeDollo},
    {"irrev", kCharTypeIrrev},
};

bool isEliminated(const DataSet *ds, uint32_t c) { return (ds->charStatus[c] & kCharEliminated) != 0; }
bool isExcluded(const DataSet *ds, uint32_t c) { return (ds->charStatus[c] & kCharExcluded) != 0; }

bool holdsCharacters(const DataSet *ds) { return ds && (ds->dataFlags & kDataCharacters) && ds->charCount; }

UserType *userTypeOf(const DataSet *ds, uint32_t c) {
  // The vector may be shorter than the character count; a character beyond its end simply has no
  // user type.
  if (c >= ds->userTypes.size()) return nullptr;
  return static_cast<UserType *>(ds->userTypes[c]);
}

const char *observedStates(const DataSet *ds, uint32_t c) {
  // "?" stands for a character without a recorded state. Callers compare with it, so they need no
  // null check.
  if (c < ds->stateStrings.size() && ds->stateStrings[c]) return ds->stateStrings[c];
  return "?";
}

uint32_t observedCount(const DataSet *ds, uint32_t c) {
  return c < ds->observedStateCounts.size() ? ds->observedStateCounts[c] : 0;
}

// A character of at most two observed states that is unordered, or of a stepmatrix type
// that is symmetric, behaves as an ordered one.
uint32_t effectiveCharType(const DataSet *ds, uint32_t c) {
  uint32_t type = ds->charStatus[c] & kCharTypeMask;
  // Only the answer is changed, never the stored type, so the character gets its own type back
  // once more states are observed. An asymmetric matrix keeps its type even with two states,
  // because the direction of a change still matters.
  if (observedCount(ds, c) <= 2) {
    if (type == kCharTypeUnord) return kCharTypeOrdered;
    if (type == kCharTypeStepmatrix) {
      const UserType *u = userTypeOf(ds, c);
      if (u && !u->asymmetric) return kCharTypeOrdered;
    }
  }
  return type;
}

bool symbolMatches(int a, int b, bool respectCase) {
  return respectCase ? a == b : std::tolower(a) == std::tolower(b);
}

bool consistsOf(const char *states, const char *symbols, uint32_t gap) {
  // A character without observed states contradicts no alphabet, so it passes for nucleotides and
  // amino acids alike.
  if (std::strcmp(states, "?") == 0) return true;
  for (const char *p = states; *p; p++)
    if (!std::strchr(symbols, *p) && !(gap && static_cast<uint8_t>(*p) == gap)) return false;
  return true;
}

int validSummary(DataSet *ds) {
  if (!ds) return 1;
  if (ensureCharTypeSummary(ds) != 0) return 1;
  // ensureCharTypeSummary also succeeds for a data set that holds no characters, without making a
  // summary. The owner test keeps the queries from answering with another data set's values.
  return summary.owner == ds ? 0 : 1;
}

Set *scratchListSet(DataSet *ds) {
  // Made on first use, kept by the data set and shared by the list-reading commands here. Users
  // clear it when done and must not free it; null means that memory ran out.
  if (!ds->charListSet) ds->charListSet = newSet(ds->charCount);
  return ds->charListSet;
}

Set *unassignedSet(DataSet *ds) {
  // Holds leftovers of an earlier command, so it has to be filled with all characters before a
  // list is parsed against it.
  if (!ds->charWorkSetA) ds->charWorkSetA = newSet(ds->charCount);
  return ds->charWorkSetA;
}

// Reads one token of the command; the token text is empty at the end of input.
int readCommandToken(char *buffer, int size, const char *punctuation) {
  int rc = readToken(buffer, size, nullptr, punctuation, nullptr, false);
  if (rc < 0) {
    buffer[0] = 0;
    return 1;
  }
  return 0;
}

// The next non-blank character must be ":"; error 203 otherwise.
int expectColon() {
  int ch = nextNonBlankChar(nullptr);
  if (ch == ':') return 0;
  // The offending character is put back before the report so that it is not lost to whoever reads
  // the rest of the command.
  if (ch != EOF) ungetChar(ch);
  return reportMissingColon(ch);
}

// After a list item: a "," is consumed, anything else is put back.
void skipOptionalComma() {
  int ch = nextNonBlankChar(nullptr);
  if (ch != ',' && ch != EOF) ungetChar(ch);
}

bool isWeightOne(const CharacterWeight &w) { return w.weight == 1.0f; }

NamedSet *currentTypeSet() { return getAssumptionsState()->currentTypeSet; }

} // namespace

// ---------------------------------------------------------------- single characters

void setCharacterFlag(DataSet *ds, uint32_t c, uint32_t bits, bool on) {
  // Touches only the status word. It leaves charSummaryValid and ds->excludedChars alone, so
  // callers that change exclusion must bring those up to date themselves.
  if (on)
    ds->charStatus[c] |= bits;
  else
    ds->charStatus[c] &= ~bits;
}

void excludeCharRange(DataSet *ds, uint32_t first, int32_t last) {
  // last is inclusive, and a negative value means through the last character. With no characters,
  // charCount - 1 wraps to the largest value, and the second loop condition is what stops the
  // loop.
  uint32_t end = last < 0 ? ds->charCount - 1 : static_cast<uint32_t>(last);
  for (uint32_t c = first; c <= end && c < ds->charCount; c++) ds->charStatus[c] |= kCharExcluded;
}

// Together with nextIncludedNucleotideChar this forms a loop that ends at charCount, the value
// returned when no more are found. The nucleotide bit is written by computeCharTypeSummary, so the
// walk is only as current as that summary.
uint32_t firstIncludedNucleotideChar(const DataSet *ds) {
  for (uint32_t c = 0; c < ds->charCount; c++)
    if ((ds->charStatus[c] & (kCharExcluded | kCharNucleotide)) == kCharNucleotide) return c;
  return ds->charCount;
}

uint32_t nextIncludedNucleotideChar(const DataSet *ds, uint32_t previous) {
  for (uint32_t c = previous + 1; c < ds->charCount; c++)
    if ((ds->charStatus[c] & (kCharExcluded | kCharNucleotide)) == kCharNucleotide) return c;
  return ds->charCount;
}

const char *getCharacterIsAre(long n) { return n == 1 ? "character is" : "characters are"; }

// Returns a fixed string or the user type's own name, so the caller must not free it. Null comes
// back for a stepmatrix character without a user type and for an unknown code; printStatusTable
// shows that as an empty name.
const char *getCharTypeName(const DataSet *ds, uint32_t c) {
  uint32_t status = ds->charStatus[c];
  const UserType *u = userTypeOf(ds, c);
  switch (status & kCharTypeMask) {
  case kCharTypeOrdered:
    // A state tree is stored as an ordered type with an extra bit, so the bit decides whether the
    // user's name is shown.
    return (status & kCharStateTree) && u ? u->name : "Ord";
  case kCharTypeUnord:
    return "Unord";
  case kCharTypeIrrev:
  case kCharTypeDollo: {
    // Constant names: the direction in parentheses when an ancestral state is given.
    static constexpr const char *kNames[2][2][2] = {
        {{"Dollo.Up", "Dollo.Dn"}, {"Dollo(Up)", "Dollo(Dn)"}},
        {{"Irrev.Up", "Irrev.Dn"}, {"Irrev(Up)", "Irrev(Dn)"}}};
    const bool irreversible = (status & kCharTypeMask) == kCharTypeIrrev;
    const bool down = (status & kCharDirectionDown) != 0;
    const uint8_t *anc = getCurrentAncStatesVector();
    // An ancestral code equal to symbolCount means missing, which counts as no state given.
    const bool hasState = anc && anc[c] != ds->symbolCount;
    // For example, a Dollo character with a known ancestral state and the down bit reads
    // kNames[0][1][1], "Dollo(Dn)"; without the state it is "Dollo.Dn".
    return kNames[irreversible][hasState][down];
  }
  case kCharTypeStepmatrix:
    return u ? u->name : nullptr;
  default:
    return nullptr;
  }
}

// ---------------------------------------------------------------- types

bool isBuiltinCharTypeName(const char *name) {
  for (const TypeKeyword &k : kTypeKeywords)
    if (strcasecmp(k.name, name) == 0) return true;
  return false;
}

uint32_t lookupCharType(const char *keyword, DataSet *ds, UserType **userType) {
  *userType = nullptr;
  // User types are searched first, so one that shares a keyword's name would hide the keyword.
  if (UserType *u = findUserType(ds, keyword)) {
    *userType = u;
    // A tree-based type gets the ordered code here; setCharacterType adds the state-tree bit when
    // it sees that code with a user type.
    return u->tree ? kCharTypeOrdered : kCharTypeStepmatrix;
  }
  for (const TypeKeyword &k : kTypeKeywords)
    if (strcasecmp(k.name, keyword) == 0) return k.code;
  // Besides the message, the caller gets a special code and a null user type, and must test the
  // code before storing it.
  printHooks.error(414,
                   "Character type \"%s\" is unrecognized.\tMake sure that the character type is one of the "
                   "predefined types or has been defined as a user-type",
                   keyword);
  return kUnknownCharType;
}

int checkStepmatrixStates(uint32_t c, const UserType *u, DataSet *ds, bool forGapModeChange) {
  const Set *allMissing =
      static_cast<const Set *>(namedSetDataRaw(&getAssumptionsState()->builtins[kBuiltinAllMissing]));
  // A character that is missing for all taxa has no states to compare, so every stepmatrix fits
  // it.
  if (allMissing && isSetMember(allMissing, c)) return 0;
  if (initDataFlags(ds) != 0) return 1;
  const char *states = observedStates(ds, c);
  if (std::strcmp(states, "?") == 0) return 0;
  // The setting in force at the time of the call decides whether gaps need costs. A check on
  // behalf of a new gap mode therefore needs that mode stored in dataOptions first.
  bool gapIsMissing = dataOptions.gapMode != 1;
  // Each observed symbol must occur in the matrix. With states "AC-" and matrix symbols "ACGT",
  // the gap is skipped while gaps are missing data; under gapMode 1 it is looked up, not found,
  // and the type is refused.
  for (const char *p = states; *p; p++) {
    uint8_t symbol = static_cast<uint8_t>(*p);
    if (gapIsMissing && ds->gapSymbol && symbol == ds->gapSymbol) continue;
    bool found = false;
    // The casts to an unsigned byte matter because tolower is undefined for negative values other
    // than EOF.
    for (uint32_t s = 0; s < u->states && !found; s++)
      found = symbolMatches(symbol, static_cast<uint8_t>(u->stateSymbols[s]), ds->respectCase);
    if (found) continue;
    if (forGapModeChange)
      return printHooks.error(432, "One or more active stepmatrix definitions does not include costs for "
                                   "changes to the gap state. You must assign different types to these "
                                   "characters before changing the gap-mode setting.");
    return printHooks.error(
        412, "Character %s is not compatible with usertype \"%s\" (state '%c' is not defined in the stepmatrix).",
        formatNumberedCharacterLabel(ds, c, 0).c_str(), u->name, symbol);
  }
  return 0;
}

int checkAllStepmatrixChars(DataSet *ds, bool forGapModeChange) {
  if (!holdsCharacters(ds)) return 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    // Only eliminated characters are passed over. Excluded ones are checked too, since they can be
    // included again later without another check of their type.
    if (isEliminated(ds, c) || (ds->charStatus[c] & kCharTypeMask) != kCharTypeStepmatrix) continue;
    const UserType *u = userTypeOf(ds, c);
    if (u && checkStepmatrixStates(c, u, ds, forGapModeChange) != 0) return 1;
  }
  return 0;
}

int setCharacterType(uint32_t c, uint32_t code, UserType *u, DataSet *ds, NamedSet *typeSet) {
  // State trees are not checked against the data; stepmatrices must cover the observed states.
  if (u && !u->tree && checkStepmatrixStates(c, u, ds, false) != 0) return 1;
  // With a type set the assignment is only recorded there; the data set's own types, its summary
  // and the listeners are left alone.
  if (typeSet) {
    setTypeSetEntry(typeSet, c, code, u);
    return 0;
  }
  // A state tree cannot hold a polymorphic character: refuse before anything changes.
  if (u && code == kCharTypeOrdered && (ds->charStatus[c] & kCharHasCombination))
    return printHooks.error(417, "Multistate taxa are not permitted with character-state trees (character %s).",
                            formatNumberedCharacterLabel(ds, c, 0).c_str());
  // A built-in type stores null here, which also removes the user type the character had before.
  if (c < ds->userTypes.size()) ds->userTypes[c] = u;
  // All type bits are cleared first so that an old direction or state-tree mark cannot survive
  // into the new type. The code may itself carry the direction bit.
  ds->charStatus[c] = (ds->charStatus[c] & ~kCharTypeBits) | code;
  if (u && code == kCharTypeOrdered) ds->charStatus[c] |= kCharStateTree;
  // The summary is made invalid before the announcement, so a listener that asks about types gets
  // them recomputed.
  ds->charSummaryValid = 0;
  raiseDataChangedLevel(3);
  dataEvents().characterTypesChanged.announce();
  return 0;
}

int parseTypeAssignments(NamedSet *typeSet, DataSet *ds, bool vectorForm) {
  if (initDataFlags(ds) != 0) return 1;
  // Types assigned directly to the data no longer match any named type set, so none stays current.
  if (!typeSet) getAssumptionsState()->currentTypeSet = nullptr;
  char token[256];
  int rc = 0;
  if (vectorForm) {
    // The vector form gives one type name per character in order. A semicolon before the last
    // character ends it early, and the remaining characters keep their types.
    for (uint32_t c = 0; c < ds->charCount && rc == 0; c++) {
      if (readCommandToken(token, sizeof token, nullptr) != 0) {
        rc = 1;
        break;
      }
      if (isSemicolonToken(token)) break;
      UserType *u = nullptr;
      uint32_t code = lookupCharType(token, ds, &u);
      if (code == kUnknownCharType || setCharacterType(c, code, u, ds, typeSet) != 0) rc = 1;
    }
  } else {
    Set *list = scratchListSet(ds);
    Set *unassigned = unassignedSet(ds);
    if (!list || !unassigned) return 1;
    // Every character starts as unassigned, and parseCharacterList takes out what each list names.
    // In "ord: 1-3, unord: remainder;" the first list removes indexes 0 to 2, and the second gets
    // all the others.
    fillSet(unassigned, ds->charCount);
    for (;;) {
      if (readCommandToken(token, sizeof token, nullptr) != 0) {
        rc = 1;
        break;
      }
      if (isSemicolonToken(token)) break;
      UserType *u = nullptr;
      uint32_t code = lookupCharType(token, ds, &u);
      if (code == kUnknownCharType || expectColon() != 0 ||
          parseCharacterList(ds, nullptr, list, unassigned, false) != 0) {
        rc = 1;
        break;
      }
      SetIterator it;
      // UINT32_MAX marks the end of the walk, so index 0 stays a usable member. Eliminated
      // characters may be listed but are skipped without a message.
      for (uint32_t c = firstSetMember(list, &it); c != UINT32_MAX && rc == 0; c = nextSetMember(&it))
        if (!isEliminated(ds, c) && setCharacterType(c, code, u, ds, typeSet) != 0) rc = 1;
      if (rc) break;
      skipOptionalComma();
    }
  }
  if (ds->charListSet) clearSet(ds->charListSet);
  return rc;
}

// ---------------------------------------------------------------- exclusion

void applyExclusionSet(const Set *set, DataSet *ds) {
  // An eliminated character stays excluded whatever the set says.
  for (uint32_t c = 0; c < ds->charCount; c++)
    setCharacterFlag(ds, c, kCharExcluded, isEliminated(ds, c) || (set && isSetMember(set, c)));
  // A null set includes every character that is not eliminated. Only the status bits change here;
  // ds->excludedChars is rebuilt separately by rebuildExcludedSet.
  ds->charSummaryValid = 0;
}

// Both bits are written for every character, so a character outside the set becomes included even
// if it was excluded before. An exclusion set that should still hold has to be applied after this
// call, not before it.
void applyEliminatedSet(const Set *set, DataSet *ds) {
  uint32_t count = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    bool member = set && isSetMember(set, c);
    setCharacterFlag(ds, c, kCharExcluded | kCharEliminated, member);
    count += member;
  }
  ds->eliminatedCount = count;
  // The stored set is brought in line with the bits if it exists; it is not created here.
  if (ds->eliminatedChars) {
    if (set)
      copySet(set, ds->eliminatedChars);
    else
      clearSet(ds->eliminatedChars);
  }
  ds->charSummaryValid = 0;
}

int noteCharacterStatusChange(DataSet *ds) {
  markDataChanged(ds);
  dataEvents().characterStatusChanged.announce();
  // A change made by hand no longer matches a named exclusion set, so none is current afterwards.
  getAssumptionsState()->currentExclusionSet = nullptr;
  return refreshIncludedCharSummary(ds);
}

void collectCharsWithFlags(Set *set, const DataSet *ds, uint32_t mask) {
  clearSet(set);
  // A character qualifies when it has at least one of the bits in mask, not necessarily all of
  // them.
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!isEliminated(ds, c) && (ds->charStatus[c] & mask)) addSetMember(set, c);
}

// The caller owns the new set and must free it. Null means that there was no memory for it.
Set *makeCharSetWithFlags(const DataSet *ds, uint32_t mask) {
  Set *set = newSet(ds->charCount);
  if (set) collectCharsWithFlags(set, ds, mask);
  return set;
}

Set *makeExcludedCharSet(const DataSet *ds) { return makeCharSetWithFlags(ds, kCharExcluded); }

// Unlike makeExcludedCharSet this works on the active data set, and returns null when there is
// none.
Set *makeConstantCharSet() {
  DataSet *ds = getActiveDataSet();
  return ds ? makeCharSetWithFlags(ds, kCharConstant) : nullptr;
}

Set *makeBinaryCharSet() {
  DataSet *ds = getActiveDataSet();
  return ds ? makeCharSetWithFlags(ds, kCharBinary) : nullptr;
}

// The union is a separate set, so the caller may change or free it without touching the data set.
// A part that has not been made yet counts as empty.
Set *copyExcludedOrEliminatedChars(const DataSet *ds) {
  Set *set = newSet(ds->charCount);
  if (!set) return nullptr;
  if (ds->excludedChars) setUnion(set, ds->excludedChars, set);
  if (ds->eliminatedChars) setUnion(set, ds->eliminatedChars, set);
  return set;
}

void rebuildExcludedSet(DataSet *ds) {
  if (!ds->excludedChars) ds->excludedChars = newSet(ds->charCount);
  if (!ds->excludedChars) return;
  // Excluded characters that the Eliminate command did not hide.
  clearSet(ds->excludedChars);
  for (uint32_t c = 0; c < ds->charCount; c++)
    if ((ds->charStatus[c] & (kCharExcluded | kCharEliminated)) == kCharExcluded) addSetMember(ds->excludedChars, c);
}

// A null set counts as empty. With current {1,2,5} and previous {2,3}, added is 2 (1 and 5),
// removed is 1 (the 3) and size is 3.
void compareSets(const Set *current, const Set *previous, uint32_t *added, uint32_t *removed, uint32_t *size) {
  *added = current ? (previous ? setDiffSize(current, previous) : setSize(current)) : 0;
  *removed = previous ? (current ? setDiffSize(previous, current) : setSize(previous)) : 0;
  *size = current ? setSize(current) : 0;
}

void reportExclusionChange(const Set *previous, DataSet *ds, bool showExcluded, bool showIncluded, bool only) {
  uint32_t added = 0, removed = 0, size = 0;
  // ds->excludedChars must already be rebuilt, and previous must be a copy taken before the
  // change; otherwise both differences come out as zero.
  compareSets(ds->excludedChars, previous, &added, &removed, &size);
  printHooks.print("\nCharacter-exclusion status changed:\n");
  changeIndent(2);
  // The line for the direction the command asked for is printed even with a count of 0, and the
  // other direction only when something moved that way.
  if (added || showExcluded) printHooks.print("%d %s excluded\n", added, getCharacterWord(added));
  if (removed || (showIncluded && !only)) printHooks.print("%d %s re-included\n", removed, getCharacterWord(removed));
  uint32_t excluded = 0, included = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (isEliminated(ds, c)) continue;
    if (isExcluded(ds, c))
      excluded++;
    else
      included++;
  }
  printHooks.print("Total number of characters now excluded = %d\n", excluded);
  if (ds->eliminatedCount) printHooks.print("Number of characters hidden by Eliminate (or Zap) command = %d\n", ds->eliminatedCount);
  printHooks.print("Number of included characters = %d\n", included);
  changeIndent(-2);
  // Marking and announcing depend on a real difference, so excluding characters that were already
  // excluded does not make the data count as changed.
  if (added || removed) noteCharacterStatusChange(ds);
}

// With only, characters outside the list are put into the opposite state. Among five characters,
// excluding 2-3 with only leaves 2 and 3 excluded and includes 1, 4 and 5, even if 5 was excluded
// before. Without it, unlisted characters keep their state.
void applyInclusionChange(DataSet *ds, bool exclude, const Set *listSet, const Set *previous, bool only,
                          bool report) {
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (isEliminated(ds, c)) continue;
    bool listed = listSet && isSetMember(listSet, c);
    if (listed)
      setCharacterFlag(ds, c, kCharExcluded, exclude);
    else if (only)
      setCharacterFlag(ds, c, kCharExcluded, !exclude);
  }
  rebuildExcludedSet(ds);
  // Announcing the change is part of the report, so with report false nothing is marked or
  // announced here.
  if (report) reportExclusionChange(previous, ds, exclude, !exclude, only);
}

void excludeCharsAndReport(const Set *set, const Set *previous, DataSet *ds, bool report) {
  applyInclusionChange(ds, true, set, previous, false, report);
}

int includeExcludeCommand(int exclude) {
  DataSet *ds = getActiveDataSet();
  // Called here for its message: without characters it reports the error and returns nonzero.
  if (!holdsCharacters(ds)) return requireIncludedCharacters(ds);
  if (!ds->excludedChars) rebuildExcludedSet(ds);
  // The copy is needed because applyInclusionChange rebuilds ds->excludedChars in place, which
  // would leave nothing to compare with.
  Set *previous = ds->excludedChars ? duplicateSet(ds->excludedChars) : nullptr;
  if (!previous) return 1;
  int rc = 1;
  Set *list = scratchListSet(ds);
  if (list && initDataFlags(ds) == 0 && parseCharacterList(ds, nullptr, list, nullptr, false) == 0) {
    // The option keeps its value between commands, so it is cleared before parsing; otherwise an
    // earlier "only" would still apply. The list is read first and stops at the "/" that
    // introduces the options.
    dataOptions.only = 0;
    if (parseCommandOptions(kIncludeExcludeOptions, nullptr, nullptr) > 0) {
      applyInclusionChange(ds, exclude != 0, list, previous, dataOptions.only != 0, true);
      rc = 0;
    }
  }
  // The scratch set belongs to the data set and is only emptied, while the copy is freed. Both
  // happen on the failure path too.
  if (ds->charListSet) clearSet(ds->charListSet);
  freeSet(previous);
  return rc;
}

// ---------------------------------------------------------------- summaries

int refreshIncludedCharSummary(DataSet *ds) {
  if (initDataFlags(ds) != 0) return 1;
  if (summary.owner != ds) return 0;  // the whole summary is rebuilt on next use
  // Only the fields that can be judged from the status bits are collected again. The type flags
  // and maxStates keep their values until computeCharTypeSummary runs.
  summary.allIncluded = true;
  summary.constantPresent = summary.missingOrAmbiguous = false;
  summary.nucleotide = summary.nonNucleotide = summary.aminoAcid = summary.nonAminoAcid = false;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    uint32_t s = ds->charStatus[c];
    if (s & kCharExcluded) {
      summary.allIncluded = false;
      continue;
    }
    if (s & kCharConstant) summary.constantPresent = true;
    if (s & kCharMissingOrMultistate) summary.missingOrAmbiguous = true;
    (s & kCharNucleotide ? summary.nucleotide : summary.nonNucleotide) = true;
    (s & kCharAminoAcid ? summary.aminoAcid : summary.nonAminoAcid) = true;
  }
  return 0;
}

int computeCharTypeSummary(DataSet *ds) {
  ds->charSummaryValid = 0;
  // The record is disowned before anything can fail, so an error leaves no summary that looks
  // valid.
  summary.owner = nullptr;
  if (initDataFlags(ds) != 0) return 1;
  CharTypeSummary s;
  s.allIncluded = true;
  bool allBinary = true;
  std::string nucleotides = kNucleotideSymbols, aminoAcids = kAminoAcidSymbols;
  // The gap symbol joins both alphabets, so "ACG-" still counts as nucleotide. That is why
  // consistsOf is called with 0 for its gap argument.
  if (ds->gapSymbol) {
    nucleotides += static_cast<char>(ds->gapSymbol);
    aminoAcids += static_cast<char>(ds->gapSymbol);
  }
  for (uint32_t c = 0; c < ds->charCount; c++) {
    // A reference, so the bits written by setCharacterFlag below show up in the later tests of the
    // same word.
    uint32_t &status = ds->charStatus[c];
    if (status & kCharExcluded) {
      s.allIncluded = false;
      continue;
    }
    const char *states = observedStates(ds, c);
    bool nuc = consistsOf(states, nucleotides.c_str(), 0);
    bool amino = consistsOf(states, aminoAcids.c_str(), 0);
    setCharacterFlag(ds, c, kCharNucleotide, nuc);
    setCharacterFlag(ds, c, kCharAminoAcid, amino);
    (nuc ? s.nucleotide : s.nonNucleotide) = true;
    (amino ? s.aminoAcid : s.nonAminoAcid) = true;
    if (status & kCharMissingOrMultistate) s.missingOrAmbiguous = true;
    uint32_t n = observedCount(ds, c);
    // One included character is enough to turn allBinary off. "01" keeps it on; "012" fails by its
    // count of three, and "AC" fails because it has none of the symbols 0, 1, - and +.
    if (n > 2 || !std::strpbrk(states, "01-+")) allBinary = false;
    s.maxStates = std::max(s.maxStates, n);
    // Constant characters have already counted for the alphabets and maxStates, but their types
    // are ignored. A data set whose only ordered character is constant thus reports no ordered
    // characters.
    if (status & kCharConstant) {
      s.constantPresent = true;
      continue;
    }
    const UserType *u = userTypeOf(ds, c);
    switch (effectiveCharType(ds, c)) {
    case kCharTypeOrdered:
      s.ordered = true;
      // The effective type hides that a two-state character came from a symmetric stepmatrix. The
      // raw status still shows it, so such a character sets both ordered and symmetricUser.
      if (status & kCharTypeStepmatrix)
        s.symmetricUser = true;
      else if (status & kCharStateTree)
        s.stateTree = true;
      break;
    case kCharTypeUnord:
      s.unordered = true;
      break;
    case kCharTypeIrrev:
      s.irreversible = true;
      break;
    case kCharTypeDollo:
      s.dollo = true;
      break;
    case kCharTypeStepmatrix:
      (u && u->asymmetric ? s.asymmetricUser : s.symmetricUser) = true;
      break;
    default:
      break;
    }
  }
  // These unions come after the loop because they need the final flags. A symmetric user type
  // counts as undirected and also as not plain; an asymmetric one counts as directed.
  s.undirected = s.ordered || s.unordered || s.symmetricUser;
  s.undirectedOrDollo = s.undirected || s.dollo;
  s.directed = s.irreversible || s.asymmetricUser;
  s.notPlain = s.symmetricUser || s.dollo || s.directed;
  s.owner = ds;
  // The finished copy replaces the shared record in one step, and only then is the data set's flag
  // raised.
  summary = s;
  ds->allBinary = allBinary;
  ds->charSummaryValid = 1;
  return 0;
}

int ensureCharTypeSummary(DataSet *ds) {
  if (!holdsCharacters(ds)) return 0;
  // All three conditions are needed: nothing changed since the summary, the data flags still hold,
  // and the shared record was not taken over by another data set.
  if (ds->charSummaryValid && areDataFlagsCurrent(ds) && summary.owner == ds) return 0;
  return computeCharTypeSummary(ds);
}

// This query and those below bring the summary up to date before reading it, so the first call
// after a change may scan all characters. Without a usable summary they answer false, this one
// included.
bool areAllCharactersIncluded(DataSet *ds) { return validSummary(ds) == 0 && summary.allIncluded; }
bool hasOrderedChars(DataSet *ds) { return validSummary(ds) == 0 && summary.ordered; }
bool hasUnorderedChars(DataSet *ds) { return validSummary(ds) == 0 && summary.unordered; }
// Counts stepmatrix types only; hasStateTreeChars answers for types defined by a tree.
bool hasUserTypeChars(DataSet *ds) {
  return validSummary(ds) == 0 && (summary.symmetricUser || summary.asymmetricUser);
}
bool hasAsymmetricUserTypeChars(DataSet *ds) { return validSummary(ds) == 0 && summary.asymmetricUser; }
bool hasIrreversibleChars(DataSet *ds) { return validSummary(ds) == 0 && summary.irreversible; }
bool hasDolloChars(DataSet *ds) { return validSummary(ds) == 0 && summary.dollo; }
bool hasUndirectedChars(DataSet *ds) { return validSummary(ds) == 0 && summary.undirected; }
bool hasUndirectedOrDolloChars(DataSet *ds) { return validSummary(ds) == 0 && summary.undirectedOrDollo; }
bool hasDirectedChars(DataSet *ds) { return validSummary(ds) == 0 && summary.directed; }
bool hasDolloOrDirectedChars(DataSet *ds) { return validSummary(ds) == 0 && (summary.dollo || summary.directed); }
bool hasTypesOtherThanOrdUnord(DataSet *ds) { return validSummary(ds) == 0 && summary.notPlain; }
bool hasStateTreeChars(DataSet *ds) { return validSummary(ds) == 0 && summary.stateTree; }
// This and the next two queries use what initDataFlags records in the data set instead of the
// shared summary.
bool hasMissingCells(DataSet *ds) { return ds && initDataFlags(ds) == 0 && ds->missingCellsSeen; }
bool hasAmbiguousCells(DataSet *ds) { return ds && initDataFlags(ds) == 0 && ds->multistateCellsSeen; }
bool hasPolymorphicCells(DataSet *ds) { return ds && initDataFlags(ds) == 0 && ds->polymorphicCellsSeen; }
// 0 means that there is no summary or no observed state among the included characters.
uint32_t getMaxIncludedStates(DataSet *ds) { return validSummary(ds) == 0 ? summary.maxStates : 0; }

void updateGappedAndMissingSets(DataSet *ds) {
  if (!holdsCharacters(ds)) return;
  AssumptionsState *state = getAssumptionsState();
  // The members of the Constant and Binary sets depend on the data in use. Their cached copies are
  // dropped so that they are made afresh when next asked for, and the pointer is cleared so that
  // the freed set cannot be reached.
  for (int builtin : {kBuiltinConstant, kBuiltinBinary}) {
    NamedSet *set = &state->builtins[builtin];
    if (Set *members = static_cast<Set *>(namedSetDataRaw(set))) {
      freeSet(members);
      setNamedSetData(set, nullptr);
    }
  }
  if (!ds->gappedChars) ds->gappedChars = newSet(ds->charCount);
  if (!ds->missingChars) ds->missingChars = newSet(ds->charCount);
  if (!ds->gappedChars || !ds->missingChars) return;
  // The taxon maps must be current before the cell loop, which runs over the active taxa.
  if (ds->taxa && ds->taxa->taxaChanged) rebuildTaxonMaps(ds);
  clearSet(ds->gappedChars);
  clearSet(ds->missingChars);
  CharacterCells cells(ds);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (isEliminated(ds, c)) continue;
    // The combination bit is cleared and then found again from the active taxa, so a character
    // whose polymorphic taxa were all deleted loses it. setCharacterType relies on this bit when
    // it refuses state trees.
    ds->charStatus[c] &= ~kCharHasCombination;
    cells.select(c);
    for (uint32_t t = 0; t < ds->activeTaxonCount; t++) {
      CellCode code = cells[t];
      // Codes below symbolCount are single states, symbolCount itself is missing, and larger codes
      // are combinations. With four symbols, 2 is a state, 4 is missing, and 6 marks the character
      // as having a combination as well as adding it to missingChars. The gap code is tested first
      // so that it cannot fall into the other branch.
      if (code == kGapCode) {
        addSetMember(ds->gappedChars, c);
      } else if (code >= ds->symbolCount) {
        addSetMember(ds->missingChars, c);
        if (code != ds->symbolCount) ds->charStatus[c] |= kCharHasCombination;
      }
    }
  }
  // Gaps are a state of their own only under criterion 0 with gapMode 1. In every other case a gap
  // is missing data, so the gapped characters join the missing ones.
  bool gapIsState = currentCriterion() == 0 && dataOptions.gapMode == 1;
  if (!gapIsState) setUnion(ds->missingChars, ds->gappedChars, ds->missingChars);
}

// Returns 0 as soon as one character is not excluded. The two errors separate having no matrix
// from having excluded everything.
int requireIncludedCharacters(DataSet *ds) {
  if (!holdsCharacters(ds))
    return printHooks.error(0, "No character-data are currently available.\tThe requested operation requires "
                               "character data, but no data matrix has been stored.");
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (!isExcluded(ds, c)) return 0;
  return printHooks.error(435, "No character-data are available for the current analysis.\tApparently, you "
                               "have excluded all characters, intentionally or otherwise.");
}

// ---------------------------------------------------------------- weights

int parseCharacterWeight(const char *text, CharacterWeight *weight) {
  double value = 0;
  // Negative weights would make sums of steps meaningless; NaN and infinities never pass parseReal.
  if (parseReal(text, &value) != 0 || !std::isfinite(value) || value < 0)
    return printHooks.error(413, "Character weight \"%s\" is not valid.", text);
  if (value > kMaxCharacterWeight)
    return printHooks.error(405, "Character weights may not exceed %g.\tThis limit prevents numerical overflows "
                                 "when weighted values are summed.",
                            kMaxCharacterWeight);
  weight->weight = static_cast<float>(value);
  // The number of decimals as typed is kept with the weight so that formatCharacterWeight can show
  // it the same way.
  weight->decimals = countDecimalPlaces(text);
  return 0;
}

void setScaledWeight(uint32_t c, CharacterWeight *weights, DataSet *ds) {
  // The count of observed states is the fallback; under criterion 0 the analysis's own state
  // counts take precedence when they exist.
  uint32_t n = observedCount(ds, c);
  if (currentCriterion() == 0) {
    if (const uint8_t *counts = analysisServices().stateCounts(ds)) n = counts[c];
  }
  double base = dataOptions.baseWt;
  if (base != 1.0) {
    // A base other than 1 gives whole weights, rounded to the nearest. With base 1000, two states
    // give 1000, three give 500 and four give 333. Fewer than two states give 0, which also avoids
    // a division by zero.
    weights[c].weight = n < 2 ? 0.0f : static_cast<float>(std::floor(0.5 + base / (n - 1)));
    weights[c].decimals = 0;
  } else {
    // With base 1 the fraction is kept, because rounding would turn the 1/3 of a four-state
    // character into 0. The decimals are left unspecified since nobody typed them.
    weights[c].weight = n <= 1 ? 0.0f : static_cast<float>(1.0 / (n - 1));
    weights[c].decimals = kUnspecifiedDecimals;
  }
}

namespace {

// One digit per character, with or without blanks between them: "0 12" gives the weights 0, 1 and
// 2. A weight above 9 cannot be written this way; readTokenVector takes those.
int readDigitVector(CharacterWeight *weights, uint32_t count) {
  for (uint32_t c = 0; c < count; c++) {
    int ch = nextNonBlankChar(nullptr);
    if (ch == ';')
      return printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify "
                                   "that the number of items supplied for a list is correct).");
    if (ch == EOF || !std::isdigit(ch)) {
      // The end of the input has no printable character, so a blank stands for it in the message.
      char text[2] = {static_cast<char>(ch == EOF ? ' ' : ch), 0};
      return printHooks.error(413, "Character weight \"%s\" is not valid.", text);
    }
    weights[c].weight = static_cast<float>(ch - '0');
    weights[c].decimals = 0;
  }
  return expectSemicolon();
}

int readTokenVector(CharacterWeight *weights, uint32_t count) {
  char token[256];
  for (uint32_t c = 0; c < count; c++) {
    if (readCommandToken(token, sizeof token, getNumberPunctuation()) != 0) return 1;
    if (isSemicolonToken(token))
      return printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify "
                                   "that the number of items supplied for a list is correct).");
    if (parseCharacterWeight(token, &weights[c]) != 0) return 1;
  }
  // Exactly count weights must be followed by the semicolon, so too many are an error just as too
  // few are.
  return expectSemicolon();
}

int readStandardWeights(WeightAssignment *a, DataSet *ds) {
  // A weight set starts with weight 1 for every character, so those not named get 1. When the
  // current weights are changed, characters not named keep the weight they have.
  if (a->weightSet)
    for (uint32_t c = 0; c < ds->charCount; c++) a->weights[c] = CharacterWeight{1.0f, 0};
  Set *list = scratchListSet(ds);
  Set *unassigned = unassignedSet(ds);
  if (!list || !unassigned) return 1;
  fillSet(unassigned, ds->charCount);
  char token[256];
  for (;;) {
    if (readCommandToken(token, sizeof token, getNumberPunctuation()) != 0) return 1;
    if (isSemicolonToken(token)) return 0;
    bool scaled = std::strcmp(token, "scale") == 0;
    CharacterWeight weight{1.0f, 0};
    if (scaled) {
      int end = parseCommandOptions(kScaleOptions, ":;,", nullptr);
      if (end <= 0) return 1;
      // The option parser returns the character it stopped at. Only a colon may lead on to the
      // character list.
      if (end != ':') return reportMissingColon(end);
      // The scaled weights follow baseWt, so it must pass the checks of a weight.
      double base = dataOptions.baseWt;
      if (!std::isfinite(base) || base < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", base);
        return printHooks.error(413, "Character weight \"%s\" is not valid.", text);
      }
      if (base > kMaxCharacterWeight)
        return printHooks.error(405, "Character weights may not exceed %g.\tThis limit prevents numerical "
                                     "overflows when weighted values are summed.",
                                kMaxCharacterWeight);
      // The state counts behind the scaled weights come from the prepared analysis, so it has to
      // be current before the first setScaledWeight call.
      if (prepareAnalysis(kCurrentCriterion, 0, true) != 0) return 1;
    } else {
      if (parseCharacterWeight(token, &weight) != 0 || expectColon() != 0) return 1;
    }
    if (parseCharacterList(ds, nullptr, list, unassigned, false) != 0) return 1;
    SetIterator it;
    for (uint32_t c = firstSetMember(list, &it); c != UINT32_MAX; c = nextSetMember(&it)) {
      // A scaled weight is worked out for each character from its own number of states; a plain
      // one is the same for the whole list.
      if (scaled)
        setScaledWeight(c, a->weights, ds);
      else
        a->weights[c] = weight;
    }
    skipOptionalComma();
  }
}

int parseWeightsCallback(void *data) { return parseWeightAssignments(static_cast<WeightAssignment *>(data)); }

} // namespace

int parseWeightAssignments(WeightAssignment *a) {
  DataSet *ds = getActiveDataSet();
  int rc = 0;
  // A negative mode means that the caller does not know the form. One character of look-ahead is
  // enough, because the standard form starts with a number or "scale" and not with a v. The word
  // is consumed only in the vector case.
  if (a->vectorMode < 0) {
    a->vectorMode = 0;
    int ch = peekNonBlankChar(nullptr);
    if (ch == 'V' || ch == 'v') {
      char token[256];
      if (readCommandToken(token, sizeof token, nullptr) != 0) rc = 1;
      else if (strcasecmp(token, "vector") != 0)
        rc = printHooks.error(413, "Character weight \"%s\" is not valid.", token);
      else
        a->vectorMode = 1;
    }
  }
  if (rc == 0) {
    if (a->vectorMode && a->digitsOnly)
      rc = readDigitVector(a->weights, ds->charCount);
    else if (a->vectorMode)
      rc = readTokenVector(a->weights, ds->charCount);
    else
      rc = readStandardWeights(a, ds);
  }
  if (ds->charListSet) clearSet(ds->charListSet);
  // An interrupt gets a code of its own so that the caller can tell it from bad input.
  if (rc != 0) return isInterruptPending() ? 2 : 1;
  return 0;
}

int assignWeights(NamedSet *weightSet, DataSet *ds, bool vectorMode, bool digitsOnly) {
  if (!holdsCharacters(ds)) return requireIncludedCharacters(ds);
  if (weightSet) {
    // A named set receives the weights in its own array, so the weights in use are not touched and
    // need no backup.
    WeightAssignment a{weightSet, static_cast<CharacterWeight *>(namedSetData(weightSet, true)),
                       vectorMode ? 1 : 0, digitsOnly};
    if (!a.weights) return 1;
    return parseWeightAssignments(&a);
  }
  if (saveWeights(ds) != 0) return 1;
  // The parser writes straight into the weights in use, which is why they are saved just before.
  // The mode of -1 lets it find out the form by itself.
  WeightAssignment a{nullptr, ds->weights.data(), -1, false};
  int rc = runCallback(parseWeightsCallback, &a);
  // A failed command leaves the weights and the current weight set as they were.
  if (rc != 0)
    restoreSavedWeights(ds);
  else
    noteWeightsChanged(nullptr, ds);
  discardSavedWeights(ds);
  return rc;
}

int saveWeights(DataSet *ds) {
  try {
    ds->savedWeights = ds->weights;
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  // Recorded only after the copy succeeded, so the set and the weights saved always belong
  // together.
  savedWeightSet = getAssumptionsState()->currentWeightSet;
  return 0;
}

void restoreSavedWeights(DataSet *ds) {
  // After discardSavedWeights the copy is empty, so its size no longer fits and a stray call
  // leaves the weights alone.
  if (ds->savedWeights.size() != ds->weights.size()) return;
  ds->weights = ds->savedWeights;
  noteWeightsChanged(savedWeightSet, ds);
}

void discardSavedWeights(DataSet *ds) {
  ds->savedWeights.clear();
  // clear keeps the capacity, so shrink_to_fit is called to ask for the memory back as well.
  ds->savedWeights.shrink_to_fit();
}

void noteWeightsChanged(NamedSet *currentWeightSet, DataSet *ds) {
  // The weights are scanned again and the current set is stored before the announcement, so
  // listeners find both up to date.
  scanCharWeights(ds, currentCriterion());
  getAssumptionsState()->currentWeightSet = currentWeightSet;
  dataEvents().characterWeightsChanged.announce();
  weightsChanged = true;
  raiseDataChangedLevel(1);
}

// Turns false with any weight change and true again once printCharacterStatusSummary has rescanned
// the weights.
bool weightsAreCurrent() { return !weightsChanged; }

void resetCharacterStatusRecord() { statusRecord = CharacterStatusState{}; }

std::string formatCharacterWeight(const CharacterWeight &w) {
  char text[64];
  // Scaled fractions have no typed precision and are formatted with 8 decimals.
  int decimals = w.decimals == kUnspecifiedDecimals ? 8 : w.decimals;
  formatRealToWidth(8, INT32_MAX, 0, decimals, 1, 0, w.weight, text, sizeof text);
  return text;
}

// ---------------------------------------------------------------- saved types

int saveCharStatus(DataSet *ds) {
  try {
    // There is room for one saved status only; a second save replaces the first, even that of
    // another data set.
    savedStatus.status = ds->charStatus;
    savedStatus.userTypes = ds->userTypes;
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  savedStatus.owner = ds;
  savedStatus.typeSet = currentTypeSet();
  savedStatus.valid = true;
  return 0;
}

int restoreCharStatus(DataSet *ds, bool discard) {
  // A copy from another data set or of another size is refused with 1 and nothing is changed.
  if (!savedStatus.valid || savedStatus.owner != ds || savedStatus.status.size() != ds->charStatus.size())
    return 1;
  ds->charStatus = savedStatus.status;
  if (savedStatus.userTypes.size() == ds->userTypes.size()) ds->userTypes = savedStatus.userTypes;
  getAssumptionsState()->currentTypeSet = savedStatus.typeSet;
  // The exclusion bits came back with the status, so the set derived from them is rebuilt, and the
  // summary is made invalid for the same reason.
  rebuildExcludedSet(ds);
  ds->charSummaryValid = 0;
  raiseDataChangedLevel(3);
  // Without discard the copy stays valid, so the same status can be restored repeatedly, for
  // instance once per subset.
  if (discard) freeSavedCharStatus(ds);
  return 0;
}

void freeSavedCharStatus(DataSet *) {
  savedStatus = SavedStatus{};
}

// ---------------------------------------------------------------- user-type fields

uint32_t getUserTypeCostDecimals(const DataSet *ds, uint32_t c) {
  const UserType *u = userTypeOf(ds, c);
  // A tree type has no cost matrix, so it gives 0 just like a character without a user type.
  return u && !u->tree ? u->decimals : 0;
}

void *getUserTypeStateNodes(const DataSet *ds, uint32_t c) {
  const UserType *u = userTypeOf(ds, c);
  return u ? u->tree : nullptr;
}

uint32_t getUserTypeStateCount(const DataSet *ds, uint32_t c) {
  const UserType *u = userTypeOf(ds, c);
  return u ? u->states : 0;
}

double getUserTypeCostUnit(const DataSet *ds, uint32_t c) {
  const UserType *u = userTypeOf(ds, c);
  return u ? u->costUnit : 0.0;
}

// ---------------------------------------------------------------- partition subsets

uint32_t countIncludedCharsInSubset(const PtnList *subsets, const DataSet *ds, uint32_t subset) {
  uint32_t n = 0;
  if (!subsets || subset >= subsets->subsetCount) return 0;
  // The partition list chains the members of each subset and ends with UINT32_MAX. The test
  // against charCount guards against a partition that covers more characters than the data set
  // has.
  for (uint32_t c = getPtnListFirst(subsets, subset); c != UINT32_MAX; c = getPtnListNext(subsets, c))
    n += c < ds->charCount && !isExcluded(ds, c);
  return n;
}

// Adds up the subsets and counts those with at least one included character. Subsets with 3, 0 and
// 2 included characters give 5, with nonEmpty set to 2. A null partition gives 0, and nonEmpty may
// be null.
uint32_t countIncludedCharsInPartition(const PtnList *subsets, const DataSet *ds, uint32_t *nonEmpty) {
  uint32_t total = 0, filled = 0;
  for (uint32_t s = 0; subsets && s < subsets->subsetCount; s++) {
    uint32_t n = countIncludedCharsInSubset(subsets, ds, s);
    total += n;
    filled += n > 0;
  }
  if (nonEmpty) *nonEmpty = filled;
  return total;
}

uint32_t countMissingCellsInSubset(const DataSet *ds, uint32_t taxon, const PtnList *subsets, uint32_t subset) {
  uint32_t n = 0;
  if (!subsets || subset >= subsets->subsetCount) return 0;
  for (uint32_t c = getPtnListFirst(subsets, subset); c != UINT32_MAX; c = getPtnListNext(subsets, c))
    if (c < ds->charCount && !isExcluded(ds, c) && isCellMissing(ds, taxon, c)) n++;
  return n;
}

namespace {
uint32_t clearSubsetBits(const PtnList *subsets, DataSet *ds, const Set *skipSet, uint32_t subset, uint32_t bits) {
  uint32_t n = 0;
  if (!subsets || subset >= subsets->subsetCount) return 0;
  for (uint32_t c = getPtnListFirst(subsets, subset); c != UINT32_MAX; c = getPtnListNext(subsets, c)) {
    // Members of skipSet keep their bits and are not counted. The others are counted even if their
    // bits were already clear.
    if (c >= ds->charCount || (skipSet && isSetMember(skipSet, c))) continue;
    ds->charStatus[c] &= ~bits;
    n++;
  }
  ds->charSummaryValid = 0;
  return n;
}

void recountEliminated(DataSet *ds) {
  uint32_t n = 0;
  // The set and the count are both derived from the status bits, so they agree again after the
  // bits were changed directly.
  if (ds->eliminatedChars) clearSet(ds->eliminatedChars);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (!isEliminated(ds, c)) continue;
    n++;
    if (ds->eliminatedChars) addSetMember(ds->eliminatedChars, c);
  }
  ds->eliminatedCount = n;
}
} // namespace

uint32_t includeSubsetChars(const PtnList *subsets, DataSet *ds, const Set *skipSet, uint32_t subset) {
  // Leaves the eliminated bit alone, so it needs no recount, unlike includeSubsetForAnalysis.
  return clearSubsetBits(subsets, ds, skipSet, subset, kCharExcluded);
}

uint32_t includeSubsetForAnalysis(const PtnList *subsets, DataSet *ds, const Set *skipSet, uint32_t subset) {
  uint32_t n = clearSubsetBits(subsets, ds, skipSet, subset, kCharExcluded | kCharEliminated);
  recountEliminated(ds);
  return n;
}

// The counterpart of includeSubsetForAnalysis: members become both excluded and eliminated, so the
// exclusion commands pass over them.
void hideSubset(const PtnList *subsets, DataSet *ds, uint32_t subset) {
  if (!subsets || subset >= subsets->subsetCount) return;
  for (uint32_t c = getPtnListFirst(subsets, subset); c != UINT32_MAX; c = getPtnListNext(subsets, c))
    if (c < ds->charCount) ds->charStatus[c] |= kCharExcluded | kCharEliminated;
  recountEliminated(ds);
  ds->charSummaryValid = 0;
}

uint32_t restrictToSubset(const PtnList *subsets, DataSet *ds, int32_t subset, const Set *set) {
  if (subset < 0) {
    applyExclusionSet(set, ds);
  } else {
    // Everything is excluded first, then the subset is let back in without the members of set.
    // With ten characters, a subset of indexes 3 to 5 and set {4}, only 3 and 5 end up included
    // and 2 is returned. A negative subset means no restriction beyond the set itself.
    excludeCharRange(ds, 0, -1);
    includeSubsetChars(subsets, ds, set, static_cast<uint32_t>(subset));
  }
  ds->charSummaryValid = 0;
  uint32_t n = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) n += !isExcluded(ds, c);
  return n;
}

// An existing selection is left as it is and duplicated into copy, for example to restore it
// later. Otherwise a new one is made with all elements or just element 0. In that case copy is not
// written, so the caller has to initialise it.
int getDefaultSelection(uint32_t size, Set **set, Set **copy, bool all) {
  if (*set) {
    *copy = duplicateSet(*set);
    return *copy ? 0 : 1;
  }
  *set = newSet(size);
  if (!*set) return 1;
  if (all)
    fillSet(*set, size);
  else if (size)
    addSetMember(*set, 0);
  return 0;
}

// ---------------------------------------------------------------- status summary

namespace {

struct StatusTally {
  uint32_t excluded = 0, included = 0, constant = 0, undetermined = 0, uninformative = 0, informative = 0;
  uint32_t ordered = 0, unordered = 0, dolloUp = 0, dolloDown = 0, irrevUp = 0, irrevDown = 0;
  uint32_t weightOne = 0, weightOther = 0;
  // Compared by weight alone; the decimals shown are those of the first character that had the
  // weight.
  std::vector<std::pair<CharacterWeight, uint32_t>> otherWeights;  // up to five, in order of appearance
  bool moreThanFiveWeights = false;
};

void tallyCharacters(DataSet *ds, uint32_t flags, StatusTally &t) {
  bool types = flags & (kSummaryTypesChanged | kSummaryParsimony);
  for (uint32_t c = 0; c < ds->charCount; c++) {
    uint32_t s = ds->charStatus[c];
    if (s & kCharEliminated) continue;
    if (s & kCharExcluded) {
      t.excluded++;
      continue;
    }
    t.included++;
    // The order of the tests matters: a constant character counts only as constant, and the
    // uninformative bit is looked at only when informativeness is known. The four counts therefore
    // add up to the included characters.
    if (s & kCharConstant)
      t.constant++;
    else if (!(s & kCharInformativenessKnown))
      t.undetermined++;
    else if (s & kCharUninformative)
      t.uninformative++;
    else
      t.informative++;
    if (types) {
      UserType *u = userTypeOf(ds, c);
      bool down = s & kCharDirectionDown;
      switch (s & kCharTypeMask) {
      case kCharTypeOrdered:
        // Characters of user types are counted in the type itself, so every useCount must be zero
        // before the tally, as printCharacterStatusSummary sees to.
        if (u && (s & kCharStateTree))
          u->useCount++;
        else
          t.ordered++;
        break;
      case kCharTypeUnord:
        t.unordered++;
        break;
      case kCharTypeDollo:
        (down ? t.dolloDown : t.dolloUp)++;
        break;
      case kCharTypeIrrev:
        (down ? t.irrevDown : t.irrevUp)++;
        break;
      case kCharTypeStepmatrix:
        if (u) u->useCount++;
        break;
      default:
        break;
      }
    }
    const CharacterWeight &w = ds->weights[c];
    if (isWeightOne(w)) {
      t.weightOne++;
      continue;
    }
    t.weightOther++;
    // The list stops growing at five different weights. A sixth only raises the flag, and the
    // summary then gives one total instead of a line per weight.
    auto seen = std::find_if(t.otherWeights.begin(), t.otherWeights.end(),
                             [&](const auto &entry) { return entry.first.weight == w.weight; });
    if (seen != t.otherWeights.end())
      seen->second++;
    else if (t.otherWeights.size() < 5)
      t.otherWeights.push_back({w, 1});
    else
      t.moreThanFiveWeights = true;
  }
}

void printWeightSummary(const StatusTally &t, PrintFunction print) {
  if (t.weightOther == 0) {
    print("All characters have equal weight\n");
    return;
  }
  print("Character weights in effect:\n");
  changeIndent(2);
  if (t.weightOne) print("%d %s weight 1\n", t.weightOne, t.weightOne == 1 ? "character has" : "characters have");
  if (t.moreThanFiveWeights) {
    print("%d %s weights other than 1\n", t.weightOther, t.weightOther == 1 ? "character has" : "characters have");
  } else {
    for (const auto &[weight, count] : t.otherWeights)
      print("%d %s weight %s\n", count, count == 1 ? "character has" : "characters have",
            formatCharacterWeight(weight).c_str());
  }
  changeIndent(-2);
}

// format must contain one %s, or two when a name is given. A count of zero prints nothing, so
// unused types leave no line.
void printTypeLine(PrintFunction print, uint32_t count, uint32_t included, const char *format, const char *name) {
  if (!count) return;
  char head[64];
  if (count == included)
    std::snprintf(head, sizeof head, "All characters are");
  else
    std::snprintf(head, sizeof head, "%u %s", count, getCharacterIsAre(count));
  if (name)
    print(format, head, name);
  else
    print(format, head);
}

} // namespace

void printCharacterStatusSummary(uint32_t flags, DataSet *ds, PrintFunction print) {
  // The indent on entry is kept and set again at the end, so the steps in between cannot shift
  // later output.
  int indent = getIndent();
  if (weightsChanged) {
    scanCharWeights(ds, currentCriterion());
    weightsChanged = false;
  }
  // The tallies live in the user types and would otherwise add to those of the previous summary.
  for (UserType *u = getUserTypeList(ds); u; u = u->next) u->useCount = 0;
  StatusTally t;
  tallyCharacters(ds, flags, t);

  if (flags & (kSummaryFull | kSummaryTypesChanged | kSummaryWeightsChanged)) print("\n");
  if (flags & (kSummaryFull | kSummaryParsimony)) {
    print("Character-status summary:\n");
    if (flags & kSummaryFull) {
      print("  Current optimality criterion = \b%s\n", analysisServices().describeCriterion().c_str());
    }
  } else if (flags & kSummaryTypesChanged) {
    print("Character types changed:\n");
  } else if (flags & kSummaryWeightsChanged) {
    print("Character weights changed:\n");
  }
  if (flags & (kSummaryFull | kSummaryTypesChanged | kSummaryWeightsChanged | kSummaryParsimony)) changeIndent(2);

  if (ds->eliminatedCount)
    print("%d %s eliminated (zapped)\n", ds->eliminatedCount, getCharacterIsAre(ds->eliminatedCount));
  // Types are described only for a type change or for parsimony, the same condition
  // tallyCharacters uses to count them.
  bool types = flags & (kSummaryTypesChanged | kSummaryParsimony);
  if (t.included == 0) {
    print("All %d are characters are excluded\n", t.excluded);
  } else {
    if (t.excluded)
      print("%d %s excluded\n", t.excluded, getCharacterIsAre(t.excluded));
    else if (flags & kSummaryFull)
      print("No %scharacters are excluded\n", ds->eliminatedCount ? "additional " : "");
    if (types) {
      if (t.excluded || ds->eliminatedCount)
        print("Of the remaining %d included characters:\n", t.included);
      else
        print("Of %d total characters:\n", t.included);
      changeIndent(2);
      printTypeLine(print, t.ordered, t.included, "%s of type 'ord' (Wagner)\n", nullptr);
      printTypeLine(print, t.unordered, t.included, "%s of type 'unord'\n", nullptr);
      printTypeLine(print, t.dolloUp, t.included, "%s of type 'Dollo.up'\n", nullptr);
      printTypeLine(print, t.dolloDown, t.included, "%s of type 'Dollo.dn'\n", nullptr);
      printTypeLine(print, t.irrevUp, t.included, "%s of type 'irrev.up'\n", nullptr);
      printTypeLine(print, t.irrevDown, t.included, "%s of type 'irrev.dn'\n", nullptr);
      for (UserType *u = getUserTypeList(ds); u; u = u->next)
        printTypeLine(print, u->useCount, t.included, "%s of user-defined type \"%s\"\n", u->name);
      changeIndent(-2);
    } else {
      print("%d %s included\n", t.included, getCharacterIsAre(t.included));
    }
    printWeightSummary(t, print);
  }

  if (flags & kSummaryParsimony) {
    const char *prefix = "";
    if (t.constant) {
      print("%d %s constant (proportion = %g)\n", t.constant, getCharacterIsAre(t.constant),
            t.included ? static_cast<double>(t.constant) / t.included : 0.0);
      // Once constant characters have been listed, the statements that follow are about the
      // variable ones only.
      prefix = "variable ";
    }
    if (t.undetermined) {
      print("Informativeness of %d %s%s could not be determined\n", t.undetermined, prefix,
            getCharacterWord(t.undetermined));
      if (t.uninformative || t.informative) {
        print("Of the remainder...\n");
        changeIndent(2);
      }
    }
    bool numberLine = true;
    if (t.uninformative) {
      print("%d %s%s parsimony-uninformative\n", t.uninformative, prefix, getCharacterIsAre(t.uninformative));
    } else if (t.informative) {
      print("All %scharacters are parsimony-informative\n", prefix);
      // When all characters are informative, the count would repeat the total given above, so it
      // is left out. With 100 included, 20 constant and 80 informative, the total and the
      // informative count differ, and the line with 80 is printed.
      numberLine = t.constant != 0;
    }
    if (numberLine) {
      std::string line = "Nu\bmber of ";
      if (t.excluded) line += "(included) ";
      line += "parsimony-informative characters = " + std::to_string(t.informative);
      // Characters of undetermined informativeness may turn out to be informative, so the count is
      // then a lower bound.
      if (t.undetermined) line += " (or more)";
      print("%s\n", line.c_str());
    }
  }
  if ((flags & kSummaryLikelihood) && (flags & kSummaryFull))
    print("Observed proportion of constant sites = %g\n",
          t.included ? static_cast<double>(t.constant) / t.included : 0.0);
  if (!(flags & (kSummaryParsimony | kSummaryLikelihood)) && (flags & kSummaryFull)) {
    print("Total number of included characters = %d\n", t.included);
    printWeightSummary(t, print);
  }
  setIndent(indent);
}

// ---------------------------------------------------------------- cstatus

namespace {

struct CstatusTable {
  DataSet *ds;
  bool hideExcluded;
};

bool isShown(const DataSet *ds, uint32_t c, bool hideExcluded) {
  return !isEliminated(ds, c) && !(hideExcluded && isExcluded(ds, c));
}

void printStatusTable(DataSet *ds, bool hideExcluded) {
  int statesWidth = 6, typeWidth = 10;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    // Constant characters show "-" as their type, so their type names need not widen the column.
    if (!isShown(ds, c, hideExcluded) || (ds->charStatus[c] & kCharConstant)) continue;
    statesWidth = std::max(statesWidth, static_cast<int>(std::strlen(observedStates(ds, c))));
    if (const UserType *u = userTypeOf(ds, c)) typeWidth = std::max(typeWidth, static_cast<int>(std::strlen(u->name)));
  }
  // 0 means not yet measured. The width is kept with the data set so that the labels are formatted
  // for measuring only once.
  if (ds->charLabelWidth == 0) {
    int width = 16;
    for (uint32_t c = 0; c < ds->charCount; c++)
      if (!isExcluded(ds, c))
        width = std::max(width, static_cast<int>(formatNumberedCharacterLabel(ds, c, 0).size()));
    ds->charLabelWidth = width;
  }
  int labelWidth = ds->charLabelWidth;
  int outWidth = getOutputWidth();
  // The label column gives way when a row is too wide. For an output of 80 with type width 10,
  // states width 6 and labels of 40, the sum is 81, so the labels shrink to 39. The next line
  // keeps at least one column on a very narrow output.
  if (typeWidth + labelWidth + statesWidth + 25 > outWidth) labelWidth = outWidth - typeWidth - statesWidth - 25;
  if (labelWidth < 1) labelWidth = 1;

  printHooks.print("\nCurrent status of all characters:\n\n");
  char header[512];
  int length = std::snprintf(header, sizeof header, "%-*s %-*sStatus      Weight   States", labelWidth,
                             "Character", typeWidth + 3, "Type");
  printHooks.print("%s\n", header);
  // The rule is as long as the header, plus what the widest states string has beyond the six
  // letters of "States": a width of 10 adds 4 dashes.
  printHooks.print("%s\n", std::string(std::max(0, statesWidth - 6 + length), '-').c_str());

  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (isInterruptPending()) break;
    if (!isShown(ds, c, hideExcluded)) continue;
    uint32_t s = ds->charStatus[c];
    // Position 0 tells informativeness, position 1 constancy and position 2 exclusion. An excluded
    // constant character shows "UCX", and an included informative one just "-".
    char status[5] = "-   ";
    const char *typeName = getCharTypeName(ds, c);
    if (!typeName) typeName = "";
    if (s & kCharConstant) {
      status[0] = 'U';
      status[1] = 'C';
      typeName = "-";
    } else if (!(s & kCharInformativenessKnown)) {
      status[0] = '?';
    } else if (s & kCharUninformative) {
      status[0] = 'U';
    }
    if (s & kCharExcluded) status[2] = 'X';
    char weight[80];
    // The weight of an excluded character is put in parentheses; the blank after the others takes
    // the place of the closing one, so the digits line up.
    std::snprintf(weight, sizeof weight, (s & kCharExcluded) ? "(%s)" : "%s ", formatCharacterWeight(ds->weights[c]).c_str());
    std::string label = formatNumberedCharacterLabel(ds, c, 0);
    if (static_cast<int>(label.size()) > labelWidth) label.resize(labelWidth);
    printHooks.print("%-*s ", labelWidth, label.c_str());
    printHooks.print("%-*s  %s%12s   \b%s\n", typeWidth + 3, typeName, status, weight, observedStates(ds, c));
  }
  if (ds->eliminatedCount)
    printHooks.print("\nStatus of %d eliminated (zapped) characters not shown above\n", ds->eliminatedCount);
}

int cstatusBody(void *data) {
  CstatusTable *table = static_cast<CstatusTable *>(data);
  int criterion = currentCriterion();
  // The criterion chooses which closing part of the summary is printed, in addition to the full
  // form.
  uint32_t flags = kSummaryFull |
                   (criterion == 0 ? kSummaryParsimony : criterion == 1 ? kSummaryLikelihood : kSummaryDistance);
  printCharacterStatusSummary(flags, table->ds, printHooks.print);
  if (dataOptions.cstatusFull) printStatusTable(table->ds, dataOptions.cstatusExcluded == 1);
  // An interrupted table ends early, and the code 2 passes that on.
  return isInterruptPending() ? 2 : 0;
}

} // namespace

int cstatusCommand() {
  showStatusText("Outputting character status information...");
  DataSet *ds = getActiveDataSet();
  if (!holdsCharacters(ds)) {
    clearStatusText();
    // The rest of the command is skipped so that its options are not read as the next command.
    skipToSemicolon();
    return requireIncludedCharacters(ds);
  }
  // The data are prepared first so that the informativeness shown fits the current criterion.
  if (prepareAnalysis(kCurrentCriterion, 0, true) != 0) {
    clearStatusText();
    return 1;
  }
  clearStatusText();
  if (parseOptionsToSemicolon(kCstatusOptions) != 0) return 1;
  if (computeCharTypeSummary(ds) != 0) return 1;
  // Filled after the options are parsed, because they decide whether excluded characters are
  // hidden.
  CstatusTable table{ds, dataOptions.cstatusExcluded == 1};
  return runInterruptibleCallback(cstatusBody, &table);
}
