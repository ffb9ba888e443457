// Tree lists: the parser of numbers, ranges with steps, names and "all", the default
// selection, and the registry of remembered lists.
#include "trees/tree_lists.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "lang/option_registry.h"
#include "trees/tree_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/pending_features.h"
#include "trees/tree_buffer.h"
#include "trees/tree_filter.h"
#include "trees/tree_score_cache.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr int kTreeTokenSize = 12;  // items are tokens of at most 11 characters
// The parser relies on these characters ending a token. "1-7\3" has to arrive as 1, then -, then
// 7, then \, then 3, because parseTreeList looks for the dash and the backslash with a separate
// peek after each token.
const char kListPunctuation[] = "-\\;/()\"";

// Holds the addresses of the owners' pointer variables, not the sets themselves, so that freeing a
// list can also update the variable that held it. A registered variable therefore has to outlive
// its entry here, and entries are not removed when the lists are freed.
std::vector<Set **> rememberedLists;

// Callers drop the result through the comma operator and return fail() instead, so the message is
// printed first and the old selection is then put back.
int invalidList() { return printHooks.error(703, "Invalid tree list."); }

// A step after a backslash; 0 when malformed or zero.
uint32_t readStep() {
  // Malformed text and a literal 0 share the result 0 because callers refuse both. A step of 0
  // must not reach their loops, which would add the same tree without end.
  char token[kTreeTokenSize];
  uint32_t step = 0;
  if (readToken(token, sizeof token, nullptr, kListPunctuation, nullptr, false) < 0) return 0;
  if (!isAllDigits(token) || parseUnsignedDigits(token, &step) != 0) return 0;
  return step;
}

// Looks without consuming, so a caller that gets true still has to take the character with
// nextNonBlankChar before it reads the next token.
bool peekIs(char c) { return peekNonBlankChar(nullptr) == c; }

} // namespace

// Tries three readings in a fixed order: "." for the last tree, then a number, then a tree name.
// Whatever fails them ends in error 702, including "." when no trees are in memory and no tree has
// that name.
int32_t parseTreeIdentifier(const char *token) {
  uint32_t count = getTreeCount(nullptr);
  if (std::strcmp(token, ".") == 0 && count > 0) return static_cast<int32_t>(count);
  uint32_t number = 0;
  // A token made of digits is only ever taken as a number. A tree whose name is "12" cannot be
  // reached by that name, and 12 with ten trees in memory is an error rather than a name lookup.
  if (isAllDigits(token)) {
    if (parseUnsignedDigits(token, &number) == 0 && number >= 1 && number <= count) return static_cast<int32_t>(number);
  } else if (hasTreeNames(nullptr)) {
    // Names are compared without regard to case, and the first match wins, so of two trees with
    // the same name the lower-numbered one is chosen.
    for (uint32_t n = 1; n <= count; n++)
      if (strcasecmp(getTreeName(nullptr, n).c_str(), token) == 0) return static_cast<int32_t>(n);
  }
  printHooks.error(702, "Tree identifier \"%s\" is invalid.\tThis often occurs when the slash ('/') character that "
                        "separates a list of tree identifiers from subsequent option settings is omitted in a command.",
                   token);
  return -1;
}

// Works in three stages: it saves the old selection, clears the set and adds items until the list
// ends, and puts the old contents back on an error or an empty result. User numbers count from 1
// and set members from 0, so "1-7\3" gives trees 1, 4 and 7 and stores members 0, 3 and 6.
int parseTreeList(Set *selection, bool optional, bool singleItem) {
  int c = peekNonBlankChar(nullptr);
  // Nothing has been consumed or changed yet, so the caller can go on reading the same text. In
  // optional mode a list that opens with a bracket, a quote or "." counts as absent. The test c >=
  // 0 keeps an end-of-input value away from isdigit.
  if (optional && !(c >= 0 && (std::isdigit(c) || c == 'a' || c == 'A'))) return 0;
  // The copy must be taken before clearSet below, since fail() and the empty case rebuild the
  // caller's set from it. Each exit after this point has to free it.
  Set *previous = duplicateSet(selection);
  if (!previous) return 1;
  char closer = 0;
  if (c == '(' || c == '"') {
    nextNonBlankChar(nullptr);
    closer = c == '(' ? ')' : '"';
  }
  clearSet(selection);
  uint32_t count = getTreeCount(nullptr);
  bool skippedByFilter = false;
  // Takes a 1-based number and stores the 0-based member. A tree hidden by the filter is left out
  // without a message here; the flag only matters if the whole list turns out empty.
  auto add = [&](uint32_t number) {
    if (isTreeFilterActive() && !isTreeVisible(number - 1))
      skippedByFilter = true;
    else
      addSetMember(selection, number - 1);
  };
  // The contents are copied back into the caller's own set, so its pointer stays valid after a
  // failure.
  auto fail = [&]() {
    copySet(previous, selection);
    freeSet(previous);
    return 1;
  };
  for (;;) {
    int next = peekNonBlankChar(nullptr);
    // A bracketed or quoted list ends only at its closer, which is consumed. An open list ends
    // before ";" or "/" or at the end of the text, and that character is left for the caller to
    // read.
    if (closer ? next == closer : (next == ';' || next == '/' || next < 0)) {
      if (closer) nextNonBlankChar(nullptr);
      break;
    }
    char token[kTreeTokenSize];
    if (readToken(token, sizeof token, nullptr, kListPunctuation, nullptr, false) < 0) return fail();
    if (strcasecmp(token, "all") == 0) {
      uint32_t step = 1;
      if (peekIs('\\')) {
        nextNonBlankChar(nullptr);
        if ((step = readStep()) == 0) return invalidList(), fail();
      }
      for (uint32_t n = 1; n <= count; n += step) add(n);
    } else if (strcasecmp(token, "remainder") == 0) {
      printHooks.error(434, "REMAINDER is not allowed in this context.");
      return fail();
    } else {
      int32_t first = parseTreeIdentifier(token);
      if (first < 0) return fail();
      int32_t last = first;
      uint32_t step = 1;
      if (peekIs('-')) {
        nextNonBlankChar(nullptr);
        if (readToken(token, sizeof token, nullptr, kListPunctuation, nullptr, false) < 0) return fail();
        if ((last = parseTreeIdentifier(token)) < 0) return fail();
        // Descending ranges such as 5-2 are refused, while 3-3 is accepted and gives one tree.
        if (last < first) return invalidList(), fail();
        if (peekIs('\\')) {
          nextNonBlankChar(nullptr);
          if ((step = readStep()) == 0) return invalidList(), fail();
        }
      }
      // The 64-bit counter lets n pass last without wrapping around, even when last or the step is
      // close to the 32-bit limit.
      for (int64_t n = first; n <= last; n += step) add(static_cast<uint32_t>(n));
    }
    // Checked after the whole item, so a range with its step counts as one item. With singleItem,
    // "1-5 8" stops after 1-5 and leaves the 8 unread; inside brackets the loop goes on to the
    // closer.
    if (!closer && singleItem) break;
  }
  // An empty list such as "()" keeps the earlier selection and succeeds. If the filter hid every
  // requested tree, the earlier selection is kept too, but error 745 is reported. A list that is
  // only partly hidden succeeds with the visible trees.
  if (isSetEmpty(selection)) {
    copySet(previous, selection);
    freeSet(previous);
    if (skippedByFilter) return printHooks.error(745, "The requested trees are unavailable due to filter.");
    return 0;
  }
  freeSet(previous);
  return 0;
}

// The caller owns *copyOut in both cases and has to free it; *selection itself is never changed.
// An existing selection is copied as it stands, without applying the filter again.
int makeTreeSelection(Set **selection, Set **copyOut, bool defaultAll) {
  if (*selection) {
    *copyOut = duplicateSet(*selection);
    return *copyOut ? 0 : 1;
  }
  uint32_t count = getTreeCount(nullptr);
  // The set is given room for at least one member even when no trees are in memory.
  Set *set = newSet(count ? count : 1);
  if (!set) return 1;
  for (uint32_t i = 0; i < count; i++) {
    if (isTreeFilterActive() && !isTreeVisible(i)) continue;
    addSetMember(set, i);
    // The break comes after the filter test, so the single default is the first visible tree. With
    // trees 1 and 2 hidden, member 2, which is tree 3, is chosen.
    if (!defaultAll) break;
  }
  *copyOut = set;
  return 0;
}

int getTreeSelection(Set **selection, Set **copyOut, bool defaultAll, bool failIfNone) {
  int rc = requireTrees(failIfNone, 0, nullptr);
  if (rc != 0) return rc;
  return makeTreeSelection(selection, copyOut, defaultAll);
}

// On success both pointers hold separate sets with equal contents. The caller may then parse a new
// list into *remembered, and has to free *previous or hand it to restoreRememberedTreeList.
int takeRememberedTreeList(Set **remembered, Set **previous) {
  *previous = nullptr;
  if (getTreeSelection(remembered, previous, true, true) != 0) return 1;
  // On first use there is no remembered set, so getTreeSelection has built one of all visible
  // trees in *previous, and it is duplicated here. A later restore then brings back those trees,
  // not a null pointer.
  if (!*remembered && !(*remembered = duplicateSet(*previous))) {
    freeSet(*previous);
    *previous = nullptr;
    return 1;
  }
  return 0;
}

// Copies into the existing set instead of swapping pointers, so variables that point to remembered
// stay valid. The pointer previous must not be used afterwards.
int restoreRememberedTreeList(Set *previous, Set *remembered) {
  copySet(previous, remembered);
  freeSet(previous);
  return 1;
}

int getTreeRangeSelection(Set **selection, uint32_t first, uint32_t last) {
  uint32_t count = getTreeCount(nullptr);
  *selection = newSet(count ? count : 1);
  if (!*selection) return 1;
  // The range is cut to the trees in memory: a first of 0 starts at 1, and a last beyond the count
  // stops at the count. The result can be an empty set, which still counts as success.
  for (uint32_t n = first < 1 ? 1 : first; n <= last && n <= count; n++)
    if (!isTreeFilterActive() || isTreeVisible(n - 1)) addSetMember(*selection, n - 1);
  return 0;
}

void registerRememberedTreeList(Set **list) {
  // The same variable may be registered on every parse, as treeListOption does; a second entry
  // would make freeRememberedTreeLists handle it twice.
  for (Set **known : rememberedLists)
    if (known == list) return;
  rememberedLists.push_back(list);
}

void freeRememberedTreeLists(bool alsoFilter) {
  // The result of freeSet is stored back in the owner's variable, so the owner does not keep the
  // old pointer. The addresses stay registered for lists given later.
  for (Set **list : rememberedLists) *list = freeSet(*list);
  if (alsoFilter) freeTreeFilter();
}

void resetTreeLists(bool alsoFilter) {
  invalidateCachedTreeScore();
  freeRememberedTreeLists(alsoFilter);
}

// ---------------------------------------------------------------- tree-list options

namespace {

// The snapshots of the tree-list options, by the option's variable; freed with the table.
struct SavedTreeLists {
  // The key is the address of the option's variable, so options with different variables keep
  // separate snapshots. Looking up an unknown key inserts a null entry, which the save and restore
  // steps below treat as "no list".
  std::map<const void *, Set *> sets;
  Set *&operator[](const void *variable) { return sets[variable]; }
  ~SavedTreeLists() {
    for (auto &entry : sets) freeSet(entry.second);
  }
};
SavedTreeLists savedTreeLists;

// "1-3 5 7" (tree numbers from 1).
std::string formatTreeNumbers(const Set *set) {
  std::string text;
  SetIterator it;
  // kNoSetMember in first means that no run is open. The two variables hold the 0-based ends of
  // the current run, and 1 is added only when the text is written.
  uint32_t first = kNoSetMember, last = kNoSetMember;
  auto flush = [&] {
    if (first == kNoSetMember) return;
    if (!text.empty()) text += ' ';
    text += std::to_string(first + 1);
    // A lone member is written without a dash. Members 0, 1, 2 and 4 become "1-3 5", and two
    // neighbours become a range such as "1-2".
    if (last > first) text += '-' + std::to_string(last + 1);
  };
  for (uint32_t m = firstSetMember(set, &it); m != kNoSetMember; m = nextSetMember(&it)) {
    if (first != kNoSetMember && m == last + 1) {
      last = m;
      continue;
    }
    flush();
    first = last = m;
  }
  // A run is written only when a gap follows it, so the last one is still open when the loop ends.
  flush();
  return text;
}

// A tree-list option: its value, a single item of a tree list, lives in the Set its variable
// points to (remembered, so freed when the trees change); an option without a variable only
// checks the list.
int treeListOption(int operation, OptionDescriptor *option, void *place, const char *defaultText) {
  auto **list = static_cast<Set **>(option->variable);
  switch (operation) {
  case OptionParse: {
    uint32_t count = getTreeCount(nullptr);
    // The text is parsed into a fresh set, so a malformed list leaves the option's present value
    // alone. Only a successful parse replaces it below.
    Set *selection = newSet(count ? count : 1);
    if (!selection) return 1;
    if (parseTreeList(selection, false, true) != 0) {
      freeSet(selection);
      return 1;
    }
    if (!list) {
      freeSet(selection);
      return 0;
    }
    // Registration lets resetTreeLists forget this selection, whose members are positions in the
    // tree buffer and would be meaningless for other trees.
    registerRememberedTreeList(list);
    freeSet(*list);
    *list = selection;
    return 0;
  }
  case OptionValueText:
    if (place) {
      // No list and an empty list both count as size 0 and show the default text. A selection as
      // large as the tree count shows "all", so with one tree in memory the choice of tree 1 also
      // reads "all".
      const uint32_t size = list && *list ? setSize(*list) : 0;
      *static_cast<std::string *>(place) =
          size == 0 ? defaultText : size == getTreeCount(nullptr) ? "all" : formatTreeNumbers(*list);
    }
    return 0;
  // No reset: a selection stays until it is changed (or its trees go).
  case OptionSave:
    if (list) {
      // Bound by reference, so that the older snapshot is freed and its slot reused. A variable
      // with no list is saved as null, and restoring it gives no list again.
      Set *&saved = savedTreeLists[option->variable];
      freeSet(saved);
      saved = *list ? duplicateSet(*list) : nullptr;
    }
    return 0;
  case OptionRestore:
    if (list) {
      Set *&saved = savedTreeLists[option->variable];
      // The present list is freed first and the snapshot is then moved, not copied, into the
      // variable. Clearing the saved slot leaves one owner, so the table's destructor does not
      // free the set again. A second restore without a save in between would leave the option with
      // no list.
      freeSet(*list);
      *list = saved;
      saved = nullptr;
    }
    return 0;
  default:
    return 0;
  }
}

} // namespace

// Differs from allTreesListOptionHandler only in the text shown while nothing is selected;
// parsing, saving and restoring are the same. That text does not create a selection.
int treeListOptionHandler(int operation, OptionDescriptor *option, void *place) {
  return treeListOption(operation, option, place, "1");
}

int allTreesListOptionHandler(int operation, OptionDescriptor *option, void *place) {
  return treeListOption(operation, option, place, "all");
}
