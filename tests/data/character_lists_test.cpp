// Character and taxon lists: numbers, ranges with steps, labels, ".", all, remainder, set
// names and partition subsets, and the errors that leave both sets empty.
#include "data/character_lists.h"

#include <gtest/gtest.h>

#include <cstring>

#include "data_test_support.h"
#include "lang/nexus_tokenizer.h"

using namespace testing_support;

namespace {

// One list text with what it must give: the selected members on success, or an empty set and one
// error code.
struct ListCase {
  const char *text;
  std::vector<uint32_t> members;  // from 1
  int error;                      // 0: success
};

// Parses the text into a fresh set of charCount members and returns them numbered from 1, as users
// write them, although the set itself counts from 0. The set is freed here; the return code goes
// out through rc, and unassigned, when given, stays with the caller.
std::vector<uint32_t> readCharacters(DataSet *ds, const char *text, int *rc, Set *unassigned = nullptr,
                                     bool restrict = false) {
  MemoryInput input(text);
  Set *result = newSet(ds->charCount);
  *rc = parseCharacterList(ds, nullptr, result, unassigned, restrict);
  std::vector<uint32_t> members = membersFromOne(result);
  freeSet(result);
  return members;
}

class CharacterListTest : public ::testing::Test {
 protected:
  CapturedOutput output;
  ActiveDataSet data{{"A", "B", "C"}, 12};
};

TEST_F(CharacterListTest, ItemsSelectTheNamedCharacters) {
  // In "1-10\\3" the list text holds one backslash, and step 3 gives 1, 4, 7, 10. "." is the last
  // character, here 12. A step after "all" is accepted without effect. The failures are a zero
  // step, a reversed range, a number above 12, an unknown word, remainder without an unassigned
  // set, and a text that ends without a terminator.
  const ListCase cases[] = {
      {"1-10\\3;", {1, 4, 7, 10}, 0},
      {"2 5 3;", {2, 3, 5}, 0},
      {".;", {12}, 0},
      {"10-.;", {10, 11, 12}, 0},
      {"all\\5;", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      {"ALL;", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0},
      {"1-10\\0;", {}, 411},
      {"10-1;", {}, 410},
      {"13;", {}, 408},
      {"foo;", {}, 409},
      {"remainder;", {}, 434},
      {"1 2", {}, 114},
  };
  for (const ListCase &c : cases) {
    captured().errors.clear();
    int rc = 0;
    std::vector<uint32_t> members = readCharacters(data.get(), c.text, &rc);
    EXPECT_EQ(members, c.members) << c.text;
    EXPECT_EQ(rc, c.error ? 1 : 0) << c.text;
    if (c.error) {
      // A failing list must report one error, not a second one on the way out.
      ASSERT_EQ(captured().errors.size(), 1u) << c.text;
      EXPECT_EQ(captured().errors[0], c.error) << c.text;
    }
  }
}

TEST_F(CharacterListTest, TerminatorIsLeftForTheCaller) {
  MemoryInput input("3 / full;");
  Set *result = newSet(12);
  ASSERT_EQ(parseCharacterList(data.get(), nullptr, result, nullptr, false), 0);
  // The slash ends the list but is not consumed, so the calling command can go on to its options.
  EXPECT_EQ(nextNonBlankChar(nullptr), '/');
  freeSet(result);
}

TEST_F(CharacterListTest, AnOpenRangeLeavesTheSemicolon) {
  MemoryInput input("3-;");
  Set *result = newSet(12);
  EXPECT_EQ(parseCharacterList(data.get(), nullptr, result, nullptr, false), 1);
  // Even after the error the semicolon is still there to be read, so the caller can find the end
  // of the command.
  EXPECT_EQ(nextNonBlankChar(nullptr), ';');
  freeSet(result);
}

TEST_F(CharacterListTest, RemainderTakesWhatEarlierItemsLeftAndEndsTheList) {
  Set *unassigned = newSet(12);
  // The unassigned set starts full, and the items take their characters out of it: 12 - 5 = 7 are
  // left for remainder.
  fillSet(unassigned, 12);
  int rc = 0;
  EXPECT_EQ(readCharacters(data.get(), "1-5;", &rc, unassigned), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(setSize(unassigned), 7u);
  // Nothing after the word is read: "junk" would otherwise be an error.
  EXPECT_EQ(readCharacters(data.get(), "remainder junk;", &rc, unassigned),
            (std::vector<uint32_t>{6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(rc, 0);
  freeSet(unassigned);
}

TEST_F(CharacterListTest, AnErrorEmptiesTheUnassignedSetToo) {
  Set *unassigned = newSet(12);
  fillSet(unassigned, 12);
  int rc = 0;
  // 1 and 2 are valid, but 99 is above 12. Both sets end up empty, so after a failure the caller
  // cannot go on with the old unassigned set.
  EXPECT_TRUE(readCharacters(data.get(), "1 2 99;", &rc, unassigned).empty());
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(isSetEmpty(unassigned));
  freeSet(unassigned);
}

TEST(FindCharacterTest, DigitTokensReadAsLabelsOnlyWhenSomeLabelIsDigits) {
  CapturedOutput output;
  {
    std::vector<std::string> labels(12, "c");
    // One label made of digits is enough for digit tokens to be looked up as labels first: "12"
    // finds index 2. "5" matches no label and falls back to character number 5, index 4.
    labels[2] = "12";
    labels[3] = "x";
    ActiveDataSet data({"A"}, 12, labels);
    EXPECT_EQ(findCharacter("12", data.get()), 2);
    EXPECT_EQ(findCharacter("X", data.get()), 3);
    EXPECT_EQ(findCharacter("5", data.get()), 4);
  }
  {
    // With no label of digits, "12" is the number and gives index 11, and 13 is out of range.
    // Results count from 0, with -1 for no match.
    std::vector<std::string> labels(12, "c");
    labels[3] = "x";
    ActiveDataSet data({"A"}, 12, labels);
    EXPECT_EQ(findCharacter("12", data.get()), 11);
    EXPECT_EQ(findCharacter("13", data.get()), -1);
    EXPECT_EQ(findCharacter(".", data.get()), 11);
  }
}

// ---- named sets and partition subsets through the installed look-up

Set *testSet = nullptr;
const char *testSetName = "Constant";
// Answers for characters alone and ignores case. The pointer returned is opaque to the list
// parser, which hands it back to the two functions below.
void *findTestSet(DataSet *, bool taxa, const char *token) {
  return !taxa && strcasecmp(token, testSetName) == 0 ? testSet : nullptr;
}
const char *nameOfTestSet(void *) { return testSetName; }
// The opaque pointer is the Set itself, so a cast is enough.
const Set *membersOfTestSet(void *set, DataSet *) { return static_cast<Set *>(set); }
// Answers for taxa alone, and just for the subset "one" of the partition "ptn". It returns the
// same testSet as the character look-up.
const Set *findTestSubset(DataSet *, bool taxa, const char *partition, const char *subset) {
  return taxa && strcasecmp(partition, "ptn") == 0 && strcasecmp(subset, "one") == 0 ? testSet : nullptr;
}

class NamedListTest : public CharacterListTest {
 protected:
  void SetUp() override {
    testSet = newSet(12);
    // Members 1 and 2 counted from 0 are the second and third character or taxon in the lists.
    addSetMember(testSet, 1);
    addSetMember(testSet, 2);
    previous_ = setListSetLookup({findTestSet, nameOfTestSet, membersOfTestSet, findTestSubset});
  }
  void TearDown() override {
    // The named sets' own look-up serves the tests that run later.
    setListSetLookup(previous_);
    testSet = freeSet(testSet);
  }
  ListSetLookup previous_{};
};

TEST_F(NamedListTest, BuiltInSetsAreRefusedOnlyWhereRestricted) {
  int rc = 0;
  // The look-up knows the set as "Constant"; its members 2 and 3 are joined with the single item
  // 5.
  EXPECT_EQ(readCharacters(data.get(), "constant 5;", &rc), (std::vector<uint32_t>{2, 3, 5}));
  EXPECT_EQ(rc, 0);
  // The last argument turns the restriction on, and the same name now fails with 439.
  EXPECT_TRUE(readCharacters(data.get(), "constant;", &rc, nullptr, true).empty());
  EXPECT_EQ(rc, 1);
  ASSERT_FALSE(captured().errors.empty());
  EXPECT_EQ(captured().errors.back(), 439);
}

TEST_F(NamedListTest, PartitionSubsetTokensAndLeadingDots) {
  // The subset gives taxa 2 and 3, and the item 1 completes the three.
  MemoryInput input("ptn.one 1;");
  Set *result = newSet(3);
  ASSERT_EQ(parseTaxonList(data.get(), nullptr, result, nullptr), 0);
  EXPECT_EQ(membersFromOne(result), (std::vector<uint32_t>{1, 2, 3}));
  freeSet(result);
  // A token that starts with "." is not a subset name.
  int rc = 0;
  EXPECT_TRUE(readCharacters(data.get(), ".one;", &rc).empty());
  EXPECT_EQ(rc, 1);
}

// ---- taxa

TEST(TaxonListTest, LabelsComeBeforeNumbers) {
  CapturedOutput output;
  ActiveDataSet data({"alpha", "3", "gamma", "delta"}, 0);
  data->allDigitTaxonLabels = 1;  // the block reader accepted the label "3"
  // Labels match without regard to case, and "." as the end of a range is the last taxon, so
  // "Gamma-." covers taxa 3 and 4.
  MemoryInput input("3 Gamma-.;");
  Set *result = newSet(4);
  ASSERT_EQ(parseTaxonList(data.get(), nullptr, result, nullptr), 0);
  // "3" is the label of taxon 2, not taxon number 3.
  EXPECT_EQ(membersFromOne(result), (std::vector<uint32_t>{2, 3, 4}));
  freeSet(result);
}

TEST(TaxonListTest, BadTaxaGiveTheirErrors) {
  CapturedOutput output;
  ActiveDataSet data({"alpha", "beta", "gamma"}, 0);
  // In order: an unknown name, a number above the three taxa, a reversed range and a step that is
  // no number.
  const ListCase cases[] = {{"omega;", {}, 602}, {"7;", {}, 603}, {"3-1;", {}, 601}, {"1-3\\x;", {}, 605}};
  for (const ListCase &c : cases) {
    captured().errors.clear();
    MemoryInput input(c.text);
    Set *result = newSet(3);
    EXPECT_EQ(parseTaxonList(data.get(), nullptr, result, nullptr), 1) << c.text;
    EXPECT_TRUE(isSetEmpty(result));
    ASSERT_EQ(captured().errors.size(), 1u) << c.text;
    EXPECT_EQ(captured().errors[0], c.error) << c.text;
    freeSet(result);
  }
  // With taxon numbers marked invalid, "2" is refused with 604 although it lies within the range.
  data->taxa->taxonNumbersValid = 0;
  captured().errors.clear();
  MemoryInput input("2;");
  Set *result = newSet(3);
  EXPECT_EQ(parseTaxonList(data.get(), nullptr, result, nullptr), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{604});
  freeSet(result);
}

} // namespace
