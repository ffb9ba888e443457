// Ancestral-state vectors: defining them (ancStates), choosing the current one (the
// ancStates option), showing them in the matrix layout (showAnc) and writing the current
// one into assumption files.
#include "data/ancestral_states.h"

#include <cstring>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/character_lists.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/matrix_display.h"
#include "data/named_sets.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"
#include "data/analysis_preparation.h"
#include "data/analysis_services.h"
#include "data/character_status.h"
#include "data/user_types.h"

namespace {

// The ancStates option value's snapshot, kept in the assumptions record.
NamedSet *&rememberedAncStates() { return getAssumptionsState()->rememberedAncStates; }

// Never returns null: when no vector has been chosen, the built-in standard one stands in. The
// name, data and is-standard queries below all go through here, so they agree on that fallback.
NamedSet *currentVector() {
  AssumptionsState *state = getAssumptionsState();
  return state->currentAncStates ? state->currentAncStates : &state->builtins[kBuiltinStandard];
}

// A zero missingSymbolOtherCase means there is no second form; without that test a character code
// of 0 would count as missing.
bool isMissingSymbol(const DataSet *ds, int c) {
  return c == static_cast<int>(ds->missingSymbol) ||
         (ds->missingSymbolOtherCase && c == static_cast<int>(ds->missingSymbolOtherCase));
}

// The cell code of an ancestral-state symbol (already checked by readAncState).
uint8_t ancStateCode(const DataSet *ds, int symbol) {
  // The missing code is symbolCount, one past the last state index. With the symbols "01", state 0
  // gives code 0, state 1 gives code 1 and the missing symbol gives code 2.
  if (isMissingSymbol(ds, symbol)) return static_cast<uint8_t>(ds->symbolCount);
  int index = findStateSymbol(ds, symbol);
  return static_cast<uint8_t>(index < 0 ? ds->symbolCount : index);
}

int reportSemicolon() {
  return printHooks.error(118,
                          "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the number of items supplied for a list is correct).");
}

int showAncBody(void *) { return showDataMatrix(kShowAncestralStates, false); }

} // namespace

const char *getCurrentAncStatesName() { return currentVector()->name; }

const uint8_t *getCurrentAncStatesVector() { return static_cast<const uint8_t *>(namedSetData(currentVector(), true)); }

// Compares addresses, not contents: a user vector with the same codes as the built-in one is still
// not standard.
bool isStandardAncStates() { return currentVector() == &getAssumptionsState()->builtins[kBuiltinStandard]; }

uint8_t getCurrentAncestorCode(const DataSet *ds, uint32_t c) {
  const uint8_t missing = static_cast<uint8_t>(ds->symbolCount);
  if (c >= ds->charCount) return missing;
  // The vectors are those of the active data set; another record has only its own standard.
  const uint8_t *vector = ds == getActiveDataSet() ? getCurrentAncStatesVector() : nullptr;
  if (vector) return vector[c];
  // Reached for a data set that isn't active, or when the current vector has no data.
  // defaultStates may be shorter than charCount, so characters past its end get the missing code.
  return c < ds->defaultStates.size() ? ds->defaultStates[c] : missing;
}

uint8_t getFlagAncestorCode(const DataSet *ds, uint32_t c) {
  const uint8_t missing = static_cast<uint8_t>(ds->symbolCount);
  // The range test must come before charStatus and the vector are indexed by c. The standard
  // vector also ends here, so its codes are never returned by this function.
  if (currentCriterion() != 0 || isStandardAncStates() || c >= ds->charCount) return missing;
  const uint8_t *vector = getCurrentAncStatesVector();
  if (!vector) return missing;
  const uint32_t type = ds->charStatus[c] & kCharTypeMask;
  bool takesPart = type == kCharTypeIrrev || type == kCharTypeDollo;
  if (!takesPart && type == kCharTypeStepmatrix) {
    const UserType *u = getCharUserType(ds, c);
    // A step-matrix character takes part only if its user type is found, is asymmetric and isn't a
    // tree; otherwise it falls through to the missing code.
    takesPart = u && u->asymmetric && !u->tree;
  }
  return takesPart ? vector[c] : missing;
}

// Returns the symbol itself, not its cell code; ancStateCode converts it afterwards. Since 0
// signals failure, callers test for it before converting.
int readAncState(const DataSet *ds, bool vectorForm) {
  int c;
  if (vectorForm) {
    c = nextNonBlankChar(nullptr);
    if (c < 0) {
      printHooks.error(114, "Unexpected end-of-file was encountered.\tMake sure the file format is correct for the current operation.");
      return 0;
    }
    if (c == ';') {
      reportSemicolon();
      return 0;
    }
  } else {
    char token[256];
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 0;
    if (std::strlen(token) != 1) {
      printHooks.error(325, "Invalid 'AncStates' definition.");
      return 0;
    }
    // The cast keeps a symbol above 127 positive, as a plain char may be signed and would then
    // give a negative value.
    c = static_cast<unsigned char>(token[0]);
  }
  // The missing symbol is accepted on its own account, so a definition can explicitly leave a
  // character without an ancestral state.
  if (!isMissingSymbol(ds, c) && findStateSymbol(ds, c) < 0) {
    printHooks.error(324, "Invalid character state '%c' in 'AncStates'.", c);
    return 0;
  }
  return c;
}

// Grows or shrinks the vector and gives each added character the missing code: going from 3 to 5
// characters fills entries 3 and 4, while shrinking fills nothing. Returns 1 on failure, before
// set->data is touched.
int resizeAncStates(NamedSet *set, const DataSet *ds, uint32_t newCount, uint32_t oldCount) {
  void *data = set->data;
  // Asks for at least one byte, so a data set with no characters doesn't turn into a zero-size
  // request.
  if (reallocateMemory(&data, newCount ? newCount : 1)) return 1;
  set->data = data;
  auto *codes = static_cast<uint8_t *>(data);
  for (uint32_t c = oldCount; c < newCount; c++) codes[c] = static_cast<uint8_t>(ds->symbolCount);
  return 0;
}

namespace {

// The vector's entries from the current input; 0 ok.
int readAncStatesBody(DataSet *ds, uint8_t *codes, bool vectorForm) {
  if (vectorForm) {
    // The vector form needs exactly one symbol for each character, in order, and then the
    // semicolon. A semicolon that comes early is reported by readAncState.
    for (uint32_t c = 0; c < ds->charCount; c++) {
      int symbol = readAncState(ds, true);
      if (!symbol) return 1;
      codes[c] = ancStateCode(ds, symbol);
    }
    return expectSemicolon();
  }
  // The standard form may leave characters out, so every entry starts as missing and only the
  // listed ones are overwritten.
  for (uint32_t c = 0; c < ds->charCount; c++) codes[c] = static_cast<uint8_t>(ds->symbolCount);
  Set *unassigned = newSet(ds->charCount);
  Set *listed = newSet(ds->charCount);
  int rc = unassigned && listed ? 0 : 1;
  // Starts with all characters and is handed to each parseCharacterList call, so one set serves
  // the whole definition, whereas listed is emptied for each item.
  if (!rc) fillSet(unassigned, ds->charCount);
  while (!rc) {
    int symbol = readAncState(ds, false);
    if (!symbol) {
      rc = 1;
      break;
    }
    int colon = nextNonBlankChar(nullptr);
    if (colon != ':') {
      rc = reportMissingColon(colon);
      break;
    }
    // Without this, characters from the previous item would still be members and would be recoded
    // with this item's state.
    clearSet(listed);
    if (parseCharacterList(ds, nullptr, listed, unassigned, false)) {
      rc = 1;
      break;
    }
    uint8_t code = ancStateCode(ds, symbol);
    SetIterator it;
    for (uint32_t c = firstSetMember(listed, &it); c != kNoSetMember; c = nextSetMember(&it)) codes[c] = code;
    int next = nextNonBlankChar(nullptr);
    if (next == ';') break;
    if (next != ',') {
      rc = 1;
      break;
    }
  }
  freeSet(unassigned);
  freeSet(listed);
  return rc;
}

} // namespace

int ancStatesCommand() {
  showStatusText("Defining ancestral states...");
  DataSet *ds = getActiveDataSet();
  char name[128];
  bool current = false;
  uint32_t formats = 0;
  static const char kFormats[] = "standard\0vector\0";
  int rc = readSetCommandHeader(getCommandNameForHandler(ancStatesCommand), kFormats, name, sizeof name, &current, &formats);
  if (rc == -1) return 0;
  if (rc) return 1;
  if (compareIgnoringCase(name, "standard") == 0) {
    skipToSemicolon();
    return printHooks.error(326, "You cannot redefine the \"standard\" ancestor.");
  }
  AssumptionsState *state = getAssumptionsState();
  NamedSet *start = &state->builtins[kBuiltinStandard];
  NamedSet *old = nullptr;
  // Finds any vector already using this name, and the record after which the new one is linked.
  // The search begins past the built-in standard vector.
  NamedSet *previous = findSetWithPrev(start, start->next, name, &old);
  // The definition is read into a new record and linked only once complete, so a failed
  // redefinition leaves the old vector and the current choice as they were.
  NamedSet *set = newNamedSet(name, kAncStatesKind);
  if (!set) return 1;
  auto *codes = static_cast<uint8_t *>(namedSetData(set, true));
  if (!codes || readAncStatesBody(ds, codes, (formats & 0x2) != 0)) {
    freeNamedSet(set, kAncStatesKind);
    return 1;
  }
  linkNamedSet(set, previous, old, &state->ancStates);
  if (current) {
    state->currentAncStates = set;
    raiseDataChangedLevel(3);
  }
  if (old) {
    // A redefined current vector without "*" leaves "standard" current: never a freed one.
    if (state->currentAncStates == old) {
      state->currentAncStates = &state->builtins[kBuiltinStandard];
      raiseDataChangedLevel(3);
    }
    // The snapshot is a bare pointer, so it must be dropped before old is freed. A later restore
    // then makes the current pointer null, which currentVector reads as standard.
    if (rememberedAncStates() == old) rememberedAncStates() = nullptr;
    if (dataOptions.warnRedef && std::strcmp(name, "untitled") != 0) noteSetRedefined("AncStates", name);
    freeNamedSet(old, kAncStatesKind);
  }
  return 0;
}

// Each code is turned back into its symbol before comparing, with codes of symbolCount or more
// read as the missing symbol. Matching therefore follows the data set's respectCase setting. The
// set's earlier contents are discarded, even when there is no vector and 0 is returned.
uint32_t collectCharsWithAncState(Set *set, int symbol, const DataSet *ds) {
  clearSet(set);
  const uint8_t *codes = getCurrentAncStatesVector();
  if (!codes) return 0;
  uint32_t count = 0;
  for (uint32_t c = 0; c < ds->charCount; c++) {
    uint8_t code = codes[c];
    int stateSymbol = code >= ds->symbolCount ? static_cast<int>(ds->missingSymbol) : static_cast<unsigned char>(ds->symbols[code]);
    if (symbolsEqual(stateSymbol, symbol, ds->respectCase)) {
      addSetMember(set, c);
      count++;
    }
  }
  return count;
}

// Writes the standard form, with the missing symbol first and then each state in symbol order.
// States that no character has are skipped, and first keeps the commas strictly between written
// items. The scratch set is overwritten for each symbol.
void writeAncStatesNexus(Set *scratch, const DataSet *ds) {
  char shortName[64], quoted[256];
  copyStringBounded(shortName, getCurrentAncStatesName(), sizeof shortName);
  printHooks.print("    ancstates *untitled [%s] =", quoteNexusName(shortName, quoted, sizeof quoted));
  bool first = true;
  auto writeItem = [&](int symbol) {
    if (!collectCharsWithAncState(scratch, symbol, ds)) return;
    printHooks.print("%s %c:", first ? "" : ",", symbol);
    printSetAsRanges(scratch, printHooks.print);
    first = false;
  };
  writeItem(static_cast<int>(ds->missingSymbol));
  for (uint32_t s = 0; s < ds->symbolCount; s++) writeItem(static_cast<unsigned char>(ds->symbols[s]));
  printHooks.print(";\n");
}

int showAncStates(int) {
  AssumptionsState *state = getAssumptionsState();
  NamedSet *chosen = nullptr;
  if (selectNamedSet(state->ancStates, "Ancestral-states", &chosen, false)) return 1;
  NamedSet *saved = state->currentAncStates;
  // The chosen vector is made current just for the display, then the saved pointer is put back
  // whatever the callback returns. With nothing chosen, the current vector is shown.
  if (chosen) state->currentAncStates = chosen;
  int rc = runInterruptibleCallback(showAncBody, nullptr);
  state->currentAncStates = saved;
  return rc;
}

int listAncestralStates() { return showAncStates(0); }

int ancStatesOptionHandler(int operation, OptionDescriptor *, void *place) {
  AssumptionsState *state = getAssumptionsState();
  switch (operation) {
  case OptionParse: {
    char token[256];
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
    NamedSet *found = findSetByName(token, state->ancStates);
    if (!found) return printHooks.error(901, "Ancestor \"%s\" is unknown.", token);
    // A null snapshot counts as the standard vector, so selecting that record when nothing is
    // remembered doesn't raise the change level.
    NamedSet *before = rememberedAncStates() ? rememberedAncStates() : &state->builtins[kBuiltinStandard];
    // Directed characters and asymmetric user types score from the ancestor whether or not
    // it is included: their preparation (and the constant flags) follow any change.
    if (found != before) raiseDataChangedLevel(3);
    state->currentAncStates = found;
    return 0;
  }
  case OptionValueText: {
    const DataSet *ds = getActiveDataSet();
    // Tests the raw pointer rather than currentVector(), so the text is "(none)" while the
    // standard vector is in use merely as the fallback.
    bool defined = ds && (ds->dataFlags & kDataCharacters) && state->currentAncStates;
    const char *name = defined ? state->currentAncStates->name : "(none)";
    if (place) *static_cast<std::string *>(place) = name;
    return 0;
  }
  case OptionSave:
    // Saves the pointer, not a copy of the vector; ancStatesCommand clears it when the vector it
    // points to is replaced.
    if (getActiveDataSet()) rememberedAncStates() = state->currentAncStates;
    return 0;
  case OptionRestore:
    if (getActiveDataSet()) state->currentAncStates = rememberedAncStates();
    return 0;
  default:
    return 0;
  }
}
