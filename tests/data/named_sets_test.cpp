// Named sets: redefinition in place, the built-in sets that no definition may replace, the
// vector form, the errors of the shared command header, and the show-command selection.
#include "data/named_sets.h"

#include <gtest/gtest.h>

#include <cstring>

#include "data/analysis_preparation.h"
#include "data/character_lists.h"
#include "data/character_status.h"
#include "data/data_commands.h"
#include "data/data_options.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "lang/option_registry.h"
#include "data_test_support.h"
#include "lang/interp_options.h"

using namespace testing_support;

namespace {

// Runs the set-defining commands on text held in memory and checks the lists, current slots and
// messages they leave in the shared assumptions state. The first fixture uses a hand-made record
// of three taxa and six characters, enough for definitions, header errors and list links. A second
// one reads a small DATA block, so that applied sets show in status words and weights, and a third
// swaps in a matrix with gaps, missing cells and combinations. The state is global: named sets are
// released before the data set they belong to goes away.
class NamedSetsTest : public ::testing::Test {
 protected:
  NamedSetsTest() {
    // The built-in "Gapped" record refers to this very set, not to a copy, so both sets are put in
    // the record before the built-in sets are made from it.
    data->gappedChars = newSet(6);
    data->missingChars = newSet(6);
    initBuiltinSets(data.get());
    // The redefinition note checked below needs this option on. With errorStop at 0 an unknown
    // header option is a warning instead of an error, as HeaderErrors shows.
    dataOptions.warnRedef = 1;
    interpOptions.errorStop = 0;
  }
  ~NamedSetsTest() override {
    // Named sets go first, while the data they refer to still exists. The two sets made in the
    // constructor are then freed and their pointers cleared, because the data member is destroyed
    // after this body and must not meet freed pointers.
    releaseNamedSets(false);
    freeSet(data->gappedChars);
    freeSet(data->missingChars);
    data->gappedChars = data->missingChars = nullptr;
    initBuiltinSets(nullptr);
  }
  // The text is what follows the command name, semicolon included. The command reads it from the
  // current input, so the MemoryInput has to live until the command has returned.
  int run(int (*command)(), const char *text) {
    MemoryInput input(text);
    return command();
  }
  // The cast fits character sets only: for a weight set the same accessor yields an array of
  // CharacterWeight. The result still belongs to the named set, so callers do not free it.
  const Set *members(const char *name) {
    return static_cast<const Set *>(namedSetData(findSetByName(name, getAssumptionsState()->charSets), false));
  }
  CapturedOutput output;
  ActiveDataSet data{{"A", "B", "C"}, 6};
};

// Names match without regard to case, so "ONE" replaces "one". The new definition keeps the old
// place in front of "two", and the note uses the new spelling.
TEST_F(NamedSetsTest, RedefinitionKeepsThePlaceAndNotesIt) {
  ASSERT_EQ(run(charSetCommand, "one = 1 2;"), 0);
  ASSERT_EQ(run(charSetCommand, "two = 3;"), 0);
  ASSERT_EQ(run(charSetCommand, "ONE = 4-6;"), 0);
  EXPECT_NE(captured().printed.find("\nNote: Character-set \"ONE\" redefined.\n"), std::string::npos);
  AssumptionsState *a = getAssumptionsState();
  NamedSet *one = findSetByName("one", a->charSets);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->next, findSetByName("two", a->charSets));
  EXPECT_EQ(membersFromOne(members("one")), (std::vector<uint32_t>{4, 5, 6}));

  // Printed text accumulates, so the earlier note is cleared before its absence can be tested.
  // "untitled" is replaced without a note, and the second definition wins.
  captured().printed.clear();
  ASSERT_EQ(run(charSetCommand, "untitled = 1;"), 0);
  ASSERT_EQ(run(charSetCommand, "untitled = 2;"), 0);
  EXPECT_EQ(captured().printed.find("redefined"), std::string::npos);
  EXPECT_EQ(membersFromOne(members("untitled")), (std::vector<uint32_t>{2}));
}

TEST_F(NamedSetsTest, BuiltinCharacterSetNamesAreRefused) {
  Set *gapped = data->gappedChars;
  // The refusal ignores case as well. Errors are cleared in each round, so a count of one means
  // one error for that definition and not a running total.
  for (const char *text : {"Gapped = 1-3;", "missambig = 1;", "CONSTANT = 2;"}) {
    captured().errors.clear();
    EXPECT_EQ(run(charSetCommand, text), 1) << text;
    EXPECT_EQ(captured().errors.size(), 1u) << text;
  }
  // The built-in record still holds the data set's own set, and the list is unchanged.
  AssumptionsState *a = getAssumptionsState();
  EXPECT_EQ(a->charSets, &a->builtins[kBuiltinGapped]);
  EXPECT_EQ(namedSetDataRaw(a->charSets), gapped);
  // Six records are the built-in sets alone, so none of the refused definitions left anything on
  // the list.
  int count = 0;
  for (NamedSet *s = a->charSets; s; s = s->next) count++;
  EXPECT_EQ(count, 6);
  // Installed by another route, such a set goes after the built-in ones and frees nothing.
  NamedSet *other = newNamedSet("Gapped", kCharSetKind);
  ASSERT_NE(other, nullptr);
  installCharSet(other);
  EXPECT_EQ(a->charSets, &a->builtins[kBuiltinGapped]);
  EXPECT_EQ(namedSetDataRaw(a->charSets), gapped);
  EXPECT_EQ(a->builtins[kBuiltinAllMissing].next, other);
  // The null result and the surviving data pointer show that a built-in record is left alone. Its
  // set belongs to the data set and is freed by the fixture's destructor, so releasing it here
  // would free it twice.
  EXPECT_EQ(freeNamedSet(&a->builtins[kBuiltinGapped], kCharSetKind), nullptr);
  EXPECT_EQ(namedSetDataRaw(&a->builtins[kBuiltinGapped]), gapped);
}

TEST_F(NamedSetsTest, ShortVectorEndsAtTheSemicolon) {
  // Each digit answers for one character in order, so 0101 selects characters 2 and 4. Characters
  // 5 and 6 are not reached and stay out of the set.
  ASSERT_EQ(run(charSetCommand, "v (vector) = 0101;"), 0);
  EXPECT_EQ(membersFromOne(members("v")), (std::vector<uint32_t>{2, 4}));
  captured().errors.clear();
  EXPECT_EQ(run(charSetCommand, "w (vector) = 01x1;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{124});
  EXPECT_EQ(findSetByName("w", getAssumptionsState()->charSets), nullptr);
}

TEST_F(NamedSetsTest, HeaderErrors) {
  // One command text with its expected result and at most one error and one warning. A result of 0
  // does not imply a definition: the unknown option "foo" only warns, yet "bad" must not exist
  // afterwards.
  struct Case {
    const char *text;
    int result;
    int error;    // 0: none
    int warning;  // 0: none
  };
  const Case cases[] = {
      {"bad (standard = 1;", 1, 211, 0},
      {"bad standard vector = 1;", 1, 128, 0},
      {"bad (vector standard) = 1;", 1, 128, 0},
      {"bad foo = 1;", 0, 0, 208},
      {"bad ;", 1, 118, 0},
      {"a-b = 1;", 1, 123, 0},
      {"5 = 1;", 1, 425, 0},
  };
  for (const Case &c : cases) {
    captured().errors.clear();
    captured().warnings.clear();
    EXPECT_EQ(run(charSetCommand, c.text), c.result) << c.text;
    // A 0 in the table becomes an empty vector, so an unexpected extra message fails the
    // comparison too.
    EXPECT_EQ(captured().errors, c.error ? std::vector<int>{c.error} : std::vector<int>{}) << c.text;
    EXPECT_EQ(captured().warnings, c.warning ? std::vector<int>{c.warning} : std::vector<int>{}) << c.text;
    EXPECT_EQ(findSetByName("bad", getAssumptionsState()->charSets), nullptr) << c.text;
  }
  // The same text under errorStop turns from warning 208 with result 0 into error 207 with result
  // 1.
  interpOptions.errorStop = 1;
  captured().errors.clear();
  EXPECT_EQ(run(charSetCommand, "bad foo = 1;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{207});
  interpOptions.errorStop = 0;
}

TEST_F(NamedSetsTest, TaxonSetsAndIdentifierClash) {
  // Taxa A, B and C have the numbers 1 to 3, so "A C" gives 1 and 3. The vector 01 stops after the
  // second taxon and selects B alone.
  ASSERT_EQ(run(taxSetCommand, "ac = A C;"), 0);
  ASSERT_EQ(run(taxSetCommand, "v (vector) = 01;"), 0);
  AssumptionsState *a = getAssumptionsState();
  EXPECT_EQ(membersFromOne(static_cast<Set *>(namedSetData(findSetByName("ac", a->taxonSets), false))),
            (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(membersFromOne(static_cast<Set *>(namedSetData(findSetByName("v", a->taxonSets), false))),
            (std::vector<uint32_t>{2}));
  captured().errors.clear();
  // A taxon set cannot take the name of a taxon, and "b" clashes with taxon B in spite of its
  // case.
  EXPECT_EQ(run(taxSetCommand, "b = 1;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{609});
}

TEST_F(NamedSetsTest, ListOperations) {
  NamedSet *head = nullptr;
  NamedSet *x = newNamedSet("x", kCharSetKind), *y = newNamedSet("y", kCharSetKind), *z = newNamedSet("z", kCharSetKind);
  // The arguments are the new record, the record before it, the record it replaces and the list
  // head. A local head keeps this list apart from the shared state.
  linkNamedSet(x, nullptr, nullptr, &head);
  linkNamedSet(y, x, nullptr, &head);
  EXPECT_EQ(namedSetPosition(y, head), 2u);
  NamedSet *found = nullptr;
  // The result is the record before the match, here x before y. Without a match it is the last
  // record, after which a new one could be linked, and the found pointer becomes null.
  EXPECT_EQ(findSetWithPrev(nullptr, head, "Y", &found), x);
  EXPECT_EQ(found, y);
  EXPECT_EQ(findSetWithPrev(nullptr, head, "q", &found), y);
  EXPECT_EQ(found, nullptr);
  linkNamedSet(z, nullptr, x, &head);  // the head is replaced
  EXPECT_EQ(head, z);
  EXPECT_EQ(z->next, y);
  // Replacing x by z only took x off the list, so x still has to be freed separately.
  freeNamedSet(x, kCharSetKind);
  freeNamedSet(y, kCharSetKind);
  freeNamedSet(z, kCharSetKind);
  EXPECT_STREQ(getSetNameOrNone(nullptr), "(none)");
}

TEST_F(NamedSetsTest, EmptyListNoteForShowCommands) {
  NamedSet *chosen = nullptr;
  // With nothing to choose from, the selection returns 1 and prints a note made from the kind name
  // in lower case and plural.
  EXPECT_EQ(selectNamedSet(nullptr, "Taxon-partition", &chosen, true), 1);
  EXPECT_EQ(captured().printed, "\nNo taxon-partitions have been defined.\n");
}

TEST_F(NamedSetsTest, BuiltinSetsAndCurrentSlots) {
  AssumptionsState *a = getAssumptionsState();
  EXPECT_STREQ(a->currentTypeSet->name, "AllUnord");
  EXPECT_STREQ(a->currentWeightSet->name, "EqualWts");
  EXPECT_STREQ(a->currentExclusionSet->name, "AllIncl");
  EXPECT_STREQ(a->currentAncStates->name, "standard");
  EXPECT_STREQ(a->typeSets->next->name, "AllOrd");
  EXPECT_STREQ(a->exclusionSets->next->name, "InfOnly");
  // The order matters: sets defined by the user are linked after the last of these names,
  // "AllMissing".
  const char *charSets[] = {"Gapped", "MissAmbig", "Constant", "Binary", "Uninf", "AllMissing"};
  NamedSet *s = a->charSets;
  for (const char *name : charSets) {
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, name);
    s = s->next;
  }
  EXPECT_EQ(namedSetDataRaw(findSetByName("uninf", a->charSets)) != nullptr, true);
}

} // namespace

namespace {

// Unlike character sets, weight and exclusion sets may reuse a built-in name. A lookup by name
// still gives the built-in record, since the user's set is linked behind the last built-in one,
// which is "EqualWts" for weights and "InfOnly" for exclusions.
TEST_F(NamedSetsTest, UserSetsOfBuiltinNamesGoAfterTheBuiltins) {
  ASSERT_EQ(run(wtSetCommand, "EqualWts = 2: 1;"), 0);
  AssumptionsState *a = getAssumptionsState();
  NamedSet *builtinSet = &a->builtins[kBuiltinEqualWts];
  EXPECT_EQ(findSetByName("equalwts", a->weightSets), builtinSet);
  ASSERT_NE(builtinSet->next, nullptr);
  EXPECT_STREQ(builtinSet->next->name, "EqualWts");
  ASSERT_EQ(run(exSetCommand, "AllIncl = 1;"), 0);
  EXPECT_EQ(findSetByName("AllIncl", a->exclusionSets), &a->builtins[kBuiltinAllIncl]);
  EXPECT_STREQ(a->builtins[kBuiltinInfOnly].next->name, "AllIncl");
}

// Applying sets changes the status words and summaries: a data set read from a DATA block.
class NamedSetsOnMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    load("dimensions ntax=3 nchar=6;\nformat datatype=standard symbols=\"01\" missing=?;\n"
         "matrix\nA 010101\nB 011001\nC 110100\n;\nend;\n");
  }
  // Reads the DATA block (the text after "begin data;") into a new active data set.
  void load(const char *block) {
    initTokenizer();
    resetOptionSet(0, true);
    saved_ = setActiveDataSet(newDataSet());
    CapturedOutput quiet;
    MemoryInput input(block);
    setDataSetStorage(getActiveDataSet(), 0);
    ASSERT_EQ(readDataBlock(kBlockData, getActiveDataSet(), nullptr), 0) << captured().lastMessage;
  }
  void TearDown() override {
    // The sets are released while their data set is still active. The record to free is the one
    // setActiveDataSet hands back, because reading a block may have made another record active
    // than the one load() created.
    releaseNamedSets(false);
    DataSet *ds = setActiveDataSet(saved_);
    freeMatrixStorage(ds, true);
    resetOptionSet(0, true);
  }
  int run(int (*command)(), const char *text) {
    MemoryInput input(text);
    return command();
  }
  DataSet *data() const { return getActiveDataSet(); }
  CapturedOutput output;
  DataSet *saved_ = nullptr;
};

TEST_F(NamedSetsOnMatrixTest, CurrentExclusionSet) {
  // The asterisk makes the set current and applies it at once. Characters 1 and 6 in the text are
  // indices 0 and 5 in charStatus.
  ASSERT_EQ(run(exSetCommand, "*ends = 1 6;"), 0);
  AssumptionsState *a = getAssumptionsState();
  ASSERT_NE(a->currentExclusionSet, nullptr);
  EXPECT_STREQ(a->currentExclusionSet->name, "ends");
  EXPECT_TRUE(data()->charStatus[0] & 0x400);
  EXPECT_FALSE(data()->charStatus[1] & 0x400);
  EXPECT_TRUE(data()->charStatus[5] & 0x400);
  EXPECT_NE(captured().printed.find("Character-exclusion status changed"), std::string::npos);
  // Redefined without "*": the slot no longer names a current set, the status stays.
  ASSERT_EQ(run(exSetCommand, "ends = 2;"), 0);
  EXPECT_EQ(a->currentExclusionSet, nullptr);
  EXPECT_TRUE(data()->charStatus[0] & 0x400);
  // The built-in "AllIncl" includes everything again.
  EXPECT_EQ(applyExclusionSetNamed(&a->builtins[kBuiltinAllIncl], data()), 0);
  for (uint32_t c = 0; c < 6; c++) EXPECT_FALSE(data()->charStatus[c] & 0x400) << c;
  EXPECT_EQ(a->currentExclusionSet, &a->builtins[kBuiltinAllIncl]);
}

TEST_F(NamedSetsOnMatrixTest, WeightSetsApplyWhenCurrent) {
  // Characters 2 and 4 are indices 1 and 3. A character the definition does not mention has weight
  // 1.
  ASSERT_EQ(run(wtSetCommand, "*heavy = 3: 2 4;"), 0);
  EXPECT_EQ(data()->weights[1].weight, 3.0f);
  EXPECT_EQ(data()->weights[0].weight, 1.0f);
  EXPECT_STREQ(getAssumptionsState()->currentWeightSet->name, "heavy");
  // With "notokens" each digit is a weight of its own, so 123111 gives the six characters weights
  // 1, 2, 3, 1, 1 and 1.
  ASSERT_EQ(run(wtSetCommand, "digits (vector notokens) = 123111;"), 0) << captured().lastMessage;
  auto *w = static_cast<CharacterWeight *>(namedSetData(findSetByName("digits", getAssumptionsState()->weightSets), false));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[2].weight, 3.0f);
  EXPECT_EQ(w[3].weight, 1.0f);
  EXPECT_EQ(data()->weights[2].weight, 1.0f);  // not current: nothing applied
}

// Sets taken aside while another data set is active (a simulation block's) are not seen by
// it, which gets built-in sets of its own; given back, they are those of the user's data again
// and what was made meanwhile is gone.
TEST_F(NamedSetsOnMatrixTest, TakenSetsComeBackForTheirDataSet) {
  ASSERT_EQ(run(charSetCommand, "first = 1-3;"), 0);
  ASSERT_EQ(run(exSetCommand, "*ends = 1 6;"), 0);
  ASSERT_EQ(run(taxSetCommand, "pair = A B;"), 0);
  DataSet *user = data();
  TakenNamedSets *taken = takeNamedSets();
  ASSERT_NE(taken, nullptr);

  // The new record shares the user's taxa, which is why "meanwhile = 1" can name a taxon although
  // no block was read into it.
  DataSet *other = newDataSetSharingTaxa(user);
  ASSERT_NE(other, nullptr);
  setActiveDataSet(other);
  AssumptionsState *a = getAssumptionsState();
  EXPECT_EQ(findSetByName("first", a->charSets), nullptr);
  EXPECT_EQ(findSetByName("pair", a->taxonSets), nullptr);
  EXPECT_EQ(a->currentExclusionSet, &a->builtins[kBuiltinAllIncl]);
  ASSERT_EQ(run(taxSetCommand, "meanwhile = 1;"), 0);

  // The user's data set is made active before its sets are given back, and the other record is
  // freed only after the sets made for it are gone.
  setActiveDataSet(user);
  restoreNamedSets(taken);
  freeDataSetRecord(other);
  a = getAssumptionsState();
  EXPECT_EQ(findSetByName("meanwhile", a->taxonSets), nullptr);
  NamedSet *first = findSetByName("first", a->charSets);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(a->builtins[kBuiltinAllMissing].next, first);
  EXPECT_EQ(getSetUniverseSize(static_cast<Set *>(namedSetData(first, false))), 6u);
  ASSERT_NE(a->currentExclusionSet, nullptr);
  EXPECT_STREQ(a->currentExclusionSet->name, "ends");
  EXPECT_NE(findSetByName("pair", a->taxonSets), nullptr);
}

// The built-in character sets filled from the cells: "Gapped", "MissAmbig" (with gaps, while
// gaps count as missing), "Uninf" and "AllMissing", and the status bit of state combinations.
class BuiltinCharSetsTest : public NamedSetsOnMatrixTest {
 protected:
  // Column 2 has a gap in b, columns 4 and 5 have "?" and {01} in c, and column 10 has no data.
  // Column 6 reads 0 1 1 1 1 1 and column 7 reads 0 0 0 1 0 0, so in each a single taxon differs.
  void SetUp() override {
    load("dimensions ntax=6 nchar=10;\nformat datatype=standard symbols=\"01\" missing=? gap=-;\n"
         "matrix\na 000000000?\nb 0-1001010?\nc 000?{01}1010?\nd 111111111?\ne 010101010?\n"
         "f 110011001?\n;\nend;\n");
  }
  // Reads the set through the character-list parser, by name, as a command would. The temporary
  // set is freed once its members are copied out, numbered from 1.
  std::vector<uint32_t> members(const char *list) {
    Set *set = newSet(data()->charCount);
    MemoryInput input(list);
    EXPECT_EQ(parseCharacterList(data(), nullptr, set, nullptr, false), 0) << list;
    std::vector<uint32_t> out = membersFromOne(set);
    freeSet(set);
    return out;
  }
};

TEST_F(BuiltinCharSetsTest, SetsFollowTheCellsOfTheMatrix) {
  EXPECT_EQ(members("gapped;"), (std::vector<uint32_t>{2}));
  // Character 2 is here for its gap, 4 for "?", 5 for {01} and 10 because it has no data.
  EXPECT_EQ(members("missambig;"), (std::vector<uint32_t>{2, 4, 5, 10}));
  // Characters 6 and 7 have one state seen twice or more; 10 has no state at all.
  EXPECT_EQ(members("uninf;"), (std::vector<uint32_t>{6, 7}));
  EXPECT_EQ(members("allmissing;"), (std::vector<uint32_t>{10}));
  for (uint32_t c = 0; c < data()->charCount; c++)
    EXPECT_EQ((data()->charStatus[c] & kCharHasCombination) != 0, c == 4) << c + 1;
}

// Built-in sets made again over data whose flags were computed: the flags are computed again,
// and the analyses, which may have refined them, are told the data changed; the sets are filled
// again when next read.
TEST_F(BuiltinCharSetsTest, MakingTheSetsAgainOutdatesTheFlagsAndWhatWasDerived) {
  ASSERT_EQ(initDataFlags(data()), 0);
  // The level is brought down to 0 so that a rise can be seen, and the saved value is raised again
  // at the end for whatever runs next.
  const uint32_t level = getDataChangedLevel();
  lowerDataChangedLevel(0);
  ASSERT_EQ(initBuiltinSets(data()), 0);
  EXPECT_EQ(data()->dataFlagsValid, 0);
  EXPECT_GE(getDataChangedLevel(), 3u);
  EXPECT_EQ(members("uninf;"), (std::vector<uint32_t>{6, 7}));
  // Without computed flags nothing derived can be outdated.
  data()->dataFlagsValid = 0;
  lowerDataChangedLevel(0);
  ASSERT_EQ(initBuiltinSets(data()), 0);
  EXPECT_EQ(getDataChangedLevel(), 0u);
  raiseDataChangedLevel(static_cast<int>(level));
}

TEST_F(BuiltinCharSetsTest, ExcludingABuiltinSetExcludesItsMembers) {
  MemoryInput input("missambig;");
  ASSERT_EQ(includeExcludeCommand(1), 0);
  std::vector<uint32_t> excluded;
  for (uint32_t c = 0; c < data()->charCount; c++)
    if (data()->charStatus[c] & kCharExcluded) excluded.push_back(c + 1);
  EXPECT_EQ(excluded, (std::vector<uint32_t>{2, 4, 5, 10}));
}

} // namespace
