// The reader of character and taxon lists shared by every command that names characters or
// taxa. Named sets and partition subsets are found before the words all and remainder and
// before identifiers, so a set named like a label hides the label.
#include "data/character_lists.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/analysis_preparation.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/data_commands.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"

namespace {
// A list that ends at "/" leaves the slash for the option parser that follows, and one that ends
// at "," leaves the comma for the next assignment of the same command.
constexpr char kCharacterTerminators[] = ";/,\"";
constexpr char kTaxonTerminators[] = ";";
// The token buffer and the partition-name buffer have the same size, so the part of a token before
// its dot fits the latter.
constexpr int kTokenSize = 256;

// The character lists' record: the named-set lookup installed by the sets code.
struct CharacterListsState {
  ListSetLookup setLookup{};
};
CharacterListsState lists;

// The length test comes first because strchr also finds the string's closing zero, which would let
// an empty token pass as a terminator. A longer token that merely begins with a terminator is not
// one.
bool isTerminator(const char *token, const char *terminators) {
  return token[0] != '\0' && token[1] == '\0' && std::strchr(terminators, token[0]) != nullptr;
}

// Adds members of items to the result and takes them out of the unassigned set.
int addMembers(const Set *members, Set *result, Set *unassigned) {
  if (setUnion(result, members, result) != 0) return 1;
  // The whole result so far is subtracted, not just the new members. Earlier items have already
  // left the unassigned set, so taking them out again changes nothing.
  if (unassigned != nullptr && setDifference(unassigned, result, unassigned) != 0) return 1;
  return 0;
}

int addElement(uint32_t element, Set *result, Set *unassigned) {
  if (addSetMember(result, element) != 0) return 1;
  if (unassigned != nullptr) removeSetMember(unassigned, element);
  return allocationFailed() ? 1 : 0;
}

// Both kinds give a zero-based index, with a negative value for a token that names nothing.
int32_t resolveIdentifier(const char *token, DataSet *ds, bool taxa) {
  if (taxa) return findTaxon(token, nullptr, nullptr, ds, 0);
  return findCharacter(token, ds);
}

int reportBadIdentifier(const char *token, const DataSet *ds, bool taxa) {
  return taxa ? reportBadTaxonIdentifier(token, ds) : reportBadCharIdentifier(token);
}

int reportBadStep(bool taxa) {
  return taxa ? printHooks.error(605, "Invalid taxon list.") : printHooks.error(411, "Invalid character list.");
}

// A named set of the list's kind: 0 not one (nothing read), 1 added, -1 error.
int tryNamedSet(const char *token, DataSet *ds, bool taxa, bool restrictBuiltins, Set *result,
                Set *unassigned) {
  if (lists.setLookup.findSet == nullptr) return 0;
  // The named set stays an opaque pointer here; its name and members are reached through the other
  // look-up functions.
  void *named = lists.setLookup.findSet(ds, taxa, token);
  if (named == nullptr) return 0;
  const char *name = lists.setLookup.setName ? lists.setLookup.setName(named) : token;
  // The predefined character sets need extra care because their members depend on the settings;
  // taxon sets skip this step.
  if (!taxa) {
    bool builtin = compareIgnoringCase(name, "Uninf") == 0 || compareIgnoringCase(name, "Constant") == 0 ||
                   compareIgnoringCase(name, "Binary") == 0;
    // The test uses the set's own name, not the token, so a differently cased spelling is refused
    // as well.
    if (restrictBuiltins && builtin) {
      const char *command = getCommandNameForHandler(exSetCommand);
      printHooks.error(439,
                       "The predefined 'Constant', 'Uninf', and 'Binary' character sets are not permitted "
                       "in the '%s' command.\tThis is because other options (e.g., gap mode, character "
                       "type, multistate-taxon handling) affect the determination of whether a character "
                       "is constant, uninformative, or binary.  These character sets may, however, be "
                       "used in the Exclude and Include commands.",
                       command ? command : "exSet");
      return -1;
    }
    // Which characters are uninformative depends on the data prepared for the criterion.
    if (!restrictBuiltins && compareIgnoringCase(name, "Uninf") == 0 &&
        prepareAnalysis(kCurrentCriterion, 0, true) != 0)
      return -1;
  }
  // A null result is an error and not "no such set": the name was recognised, so the token must
  // not be tried again as a partition subset or an identifier.
  const Set *members = lists.setLookup.setMembers ? lists.setLookup.setMembers(named, ds) : nullptr;
  if (members == nullptr) return -1;
  return addMembers(members, result, unassigned) == 0 ? 1 : -1;
}

// partition.subset written as one token: 0 not one, 1 added, -1 error.
int tryPartitionSubset(const char *token, DataSet *ds, bool taxa, Set *result, Set *unassigned) {
  // The split is made at the first dot, so "genes.pos.1" means subset "pos.1" of partition
  // "genes". A token that starts with a dot, such as the lone "." for the last character, goes on
  // to the identifier reader, as does a dotted label that matches no subset.
  const char *dot = std::strchr(token, '.');
  if (dot == nullptr || dot == token || lists.setLookup.findSubset == nullptr) return 0;
  char partition[kTokenSize];
  copyTextPrefix(token, static_cast<size_t>(dot - token), partition);
  const Set *subset = lists.setLookup.findSubset(ds, taxa, partition, dot + 1);
  if (subset == nullptr) return 0;
  return addMembers(subset, result, unassigned) == 0 ? 1 : -1;
}

// An identifier, optionally a range with a step. 0 done, 1 error (reported).
int readIdentifierItem(const char *token, DataSet *ds, bool taxa, uint32_t universe, Set *result,
                       Set *unassigned) {
  // One token is resolved, then one character of look-ahead tells a single element from a range.
  // With unlabelled characters, "2-8\3" gives first 1, last 7 and step 3, which adds the indexes
  // 1, 4 and 7, that is characters 2, 5 and 8.
  int32_t first = resolveIdentifier(token, ds, taxa);
  if (first < 0) return reportBadIdentifier(token, ds, taxa);
  int c = nextNonBlankChar(nullptr);
  if (c < 0)
    return printHooks.error(114, "Unexpected end-of-file was encountered.\tMake sure the file format is "
                                 "correct for the current operation.");
  if (c != '-') {
    // The character read to look for "-" belongs to the next item or terminator, so it goes back
    // before the single element is added.
    ungetChar(c);
    return addElement(static_cast<uint32_t>(first), result, unassigned);
  }
  char second[kTokenSize];
  if (readNextToken(second, sizeof second) < 0) return 1;
  if (isSemicolonToken(second)) ungetChar(';');  // the command's end stays for the caller
  int32_t last = resolveIdentifier(second, ds, taxa);
  if (last < 0) return reportBadIdentifier(second, ds, taxa);
  // Equal ends are valid and give one element; only a descending range is refused.
  if (last < first)
    return taxa ? printHooks.error(601, "Range of taxa is not valid.")
                : printHooks.error(410, "Range of characters is not valid.");
  int step = readRangeStep();
  // A step below 1 must stop here, since a step of zero would keep the loop below on the same
  // element for ever.
  if (step < 1) return reportBadStep(taxa);
  for (uint32_t i = static_cast<uint32_t>(first); i <= static_cast<uint32_t>(last) && i < universe;
       i += static_cast<uint32_t>(step))
    if (addElement(i, result, unassigned) != 0) return 1;
  return 0;
}

// One item; 0 go on, 1 error, 2 the list ended with "remainder".
int readItem(const char *token, DataSet *ds, bool taxa, bool restrictBuiltins, Set *result,
             Set *unassigned) {
  // The order of the attempts decides what an ambiguous word means: named set, partition subset,
  // "all", "remainder", then identifier. Each attempt that returns 0 has read nothing further, so
  // the next can start from the same token.
  uint32_t universe = taxa ? ds->taxonCount : ds->charCount;
  int found = tryNamedSet(token, ds, taxa, restrictBuiltins, result, unassigned);
  if (found == 0) found = tryPartitionSubset(token, ds, taxa, result, unassigned);
  if (found != 0) return found < 0 ? 1 : 0;
  if (compareIgnoringCase(token, "all") == 0) {
    // A step after "all" must be valid though it selects nothing less.
    if (readRangeStep() < 1) return reportBadStep(taxa);
    if (fillSet(result, universe) != 0) return 1;
    // After "all" nothing is left over, so a later "remainder" in the same command selects an
    // empty set.
    if (unassigned != nullptr) clearSet(unassigned);
    return 0;
  }
  if (compareIgnoringCase(token, "remainder") == 0) {
    // Without an unassigned set there is nothing to take the remainder of, so commands that pass
    // null refuse the word.
    if (unassigned == nullptr) return printHooks.error(434, "REMAINDER is not allowed in this context.");
    return copySet(unassigned, result) == 0 ? 2 : 1;
  }
  return readIdentifierItem(token, ds, taxa, universe, result, unassigned);
}
} // namespace

// Returning the old look-up lets a caller install one for a while and then put the previous one
// back.
ListSetLookup setListSetLookup(const ListSetLookup &lookup) {
  ListSetLookup previous = lists.setLookup;
  lists.setLookup = lookup;
  return previous;
}

int parseList(DataSet *ds, const char *terminators, Set *result, Set *unassigned, bool taxa,
              bool restrictBuiltins) {
  if (terminators == nullptr) terminators = taxa ? kTaxonTerminators : kCharacterTerminators;
  // The result starts empty, whatever it held. A list whose first token is a terminator therefore
  // succeeds with an empty result.
  clearSet(result);
  int rc = ds == nullptr ? 1 : 0;
  while (rc == 0) {
    char token[kTokenSize];
    if (readNextToken(token, sizeof token) < 0) {
      rc = 1;
      break;
    }
    if (isTerminator(token, terminators)) {
      ungetChar(token[0]);
      break;
    }
    rc = readItem(token, ds, taxa, restrictBuiltins, result, unassigned);
    // "remainder" closes the list at once; whatever follows it stays unread for the caller.
    if (rc == 2) {
      rc = 0;
      break;
    }
    // Memory can run out inside a set operation that reported nothing, so the allocation flag is
    // checked after each item too.
    if (rc == 0 && allocationFailed()) rc = 1;
  }
  if (rc != 0) {
    // Partial results are wiped so that a caller cannot act on half a list.
    clearSet(result);
    if (unassigned != nullptr) clearSet(unassigned);
  }
  return rc;
}

int parseCharacterList(DataSet *ds, const char *terminators, Set *result, Set *unassigned,
                       bool restrictBuiltins) {
  return parseList(ds, terminators, result, unassigned, false, restrictBuiltins);
}

int parseTaxonList(DataSet *ds, const char *terminators, Set *result, Set *unassigned) {
  return parseList(ds, terminators, result, unassigned, true, false);
}

int32_t findCharacter(const char *token, const DataSet *ds) {
  if (ds == nullptr) return -1;
  // With no characters there is no last one, so "." then names nothing.
  if (std::strcmp(token, ".") == 0) return ds->charCount > 0 ? static_cast<int32_t>(ds->charCount - 1) : -1;
  bool digits = isAllDigits(token);
  const std::vector<std::string> &labels = ds->characterNames;
  // There may be fewer labels than characters, or more; only indexes that are valid in both are
  // compared.
  uint32_t labelCount = std::min<uint32_t>(ds->charCount, static_cast<uint32_t>(labels.size()));
  bool compareLabels = labelCount > 0;
  if (compareLabels && digits) {
    // A number is read as a label only when some label is itself a number.
    compareLabels = false;
    for (uint32_t c = 0; c < labelCount && !compareLabels; c++)
      compareLabels = !labels[c].empty() && isAllDigits(labels[c].c_str());
  }
  if (compareLabels) {
    for (uint32_t c = 0; c < labelCount; c++)
      if (compareIgnoringCase(labels[c].c_str(), token) == 0) return static_cast<int32_t>(c);
  }
  uint32_t number = 0;
  // Numbers count from 1 and indexes from 0: "3" gives index 2, while "0" and anything above the
  // character count are refused. With the labels "12" and "5", the token "5" has already matched
  // the second label and gives index 1. A numeric token that matches no label still gets here and
  // is read as a position.
  if (digits && parseUnsignedDigits(token, &number) == 0 && number >= 1 && number <= ds->charCount)
    return static_cast<int32_t>(number - 1);
  return -1;
}

int reportBadCharIdentifier(const char *token) {
  if (isAllDigits(token)) return printHooks.error(408, "Character number \"%s\" is invalid.", token);
  return printHooks.error(409, "Character identifier \"%s\" is unrecognized.\tIf the offending token was "
                               "not intended to be a character identifier, check for other problems "
                               "such as a missing comma or other punctuation.",
                          token);
}

int reportBadTaxonIdentifier(const char *token, const DataSet *ds) {
  if (!isAllDigits(token))
    return printHooks.error(602, "Taxon identifier \"%s\" is unrecognized.\tTypically, this happens "
                                 "because you mispelled the taxon name here or in a previous 'Taxa' or "
                                 "'Data' block.  If the offending token was not intended to be a taxon "
                                 "identifier, check for other problems such as a missing comma or other "
                                 "punctuation.",
                            token);
  // Taxon numbers mean something only once the taxa have a defined order, so the same bad number
  // gets a different explanation in each case.
  if (ds != nullptr && ds->taxa != nullptr && ds->taxa->taxonNumbersValid)
    return printHooks.error(603, "Taxon number \"%s\" is not valid.\tIt should be between 1 and the "
                                 "(original) number of taxa in the data set.",
                            token);
  return printHooks.error(604, "Taxon identifier \"%s\" is not valid.\tIn the absence of a Taxa, a Data "
                               "block, or 'newtaxa' in a Characters or Distances block, integer values "
                               "cannot be used to reference taxa because no implicit ordering of taxa "
                               "exists.",
                          token);
}
