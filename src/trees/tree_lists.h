// Tree lists: numbers, ranges, names and "all" typed by the user, parsed into a set of 0-based
// tree indices that respects the tree filter; the default selection of commands given no
// list; and the lists commands remember, forgotten whenever the trees in memory change.
#pragma once

#include <cstdint>

struct Set;

// Reads a tree list from the command text into selection (universe: the tree count). With
// optional, no list is there unless the text starts with a digit or "a"; with singleItem,
// an unbracketed list is one item. 0 on success or when an optional list is absent; 1
// after a reported error, with the selection as it was.
int parseTreeList(Set *selection, bool optional, bool singleItem);
// The 1-based number one token names, or -1 after error 702.
int32_t parseTreeIdentifier(const char *token);
// The selection a command works on: a copy of *selection when it holds one, else a new set
// of all visible trees (defaultAll) or the first. 0, or 1 when memory ran out.
int makeTreeSelection(Set **selection, Set **copyOut, bool defaultAll);
// makeTreeSelection after requireTrees (an error when failIfNone, else a note).
int getTreeSelection(Set **selection, Set **copyOut, bool defaultAll, bool failIfNone);
// The selection of a command that remembers its list: *remembered as last given (all trees
// the first time), its former contents copied into *previous so that a failed command can
// put them back. 0, or 1 after an error.
int takeRememberedTreeList(Set **remembered, Set **previous);
// Puts the former contents back into remembered and frees them; returns 1, the failure.
int restoreRememberedTreeList(Set *previous, Set *remembered);
// All visible trees numbered first..last (1-based) into a new set; *selection must be null.
int getTreeRangeSelection(Set **selection, uint32_t first, uint32_t last);

// A command's remembered list, freed with the others when the trees change.
void registerRememberedTreeList(Set **list);
void freeRememberedTreeLists(bool alsoFilter);
// Forgets the cached tree score and every remembered list (and the filter when asked).
void resetTreeLists(bool alsoFilter = false);
