// Character status: include/exclude with their reports, type assignments and their errors,
// weights (standard, vector, scaled) with their limits, the summaries, the cstatus table and
// the per-subset operations, on a small matrix read from a DATA block.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "data/data_commands.h"
#include "core/integer_set.h"
#include "core/partitioned_list.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "data/user_types.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_registry.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

// Six characters over five taxa: character 2 holds a polymorphism, 4 three states, 5 a gap,
// missing cells and an uncertainty, 6 is constant.
const char *const kMatrix =
    "dimensions ntax=5 nchar=6;\n"
    "format datatype=standard symbols=\"012\" missing=? gap=-;\n"
    "matrix\n"
    "A 0100?0\n"
    "B 0111-0\n"
    "C 1(01)1200\n"
    "D 1012{12}0\n"
    "E 1002?0\n"
    ";\nend;\n";

// Reads the matrix above into a new active data set for each test. The helpers then run command
// bodies on text and read back the exclusion, type and weight of single characters. Command texts
// count characters from 1, while type(), weight() and direct access to the data set count from 0.
class CharacterStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
    // Keeps the data set that was active before, for TearDown to put back.
    saved_ = setActiveDataSet(newDataSet());
    CapturedOutput quiet;
    MemoryInput input(kMatrix);
    setDataSetStorage(ds(), 0);
    ASSERT_EQ(readDataBlock(kBlockData, ds(), nullptr), 0) << captured().lastMessage;
    ASSERT_EQ(ds()->charCount, 6u);
    // Fills gappedChars and missingChars, which GappedAndMissingSets reads without another call.
    updateGappedAndMissingSets(ds());
  }
  void TearDown() override {
    // Some tests store pointers to UserType locals of their own body. Those are gone by now, so
    // the references are cleared before the record is freed.
    for (void *&u : ds()->userTypes) u = nullptr;
    // From here the local ds hides the method of the same name. The old data set is made active
    // again before this one is freed.
    DataSet *ds = setActiveDataSet(saved_);
    // With true the record itself is freed along with its storage.
    freeMatrixStorage(ds, true);
    resetOptionSet(0, true);
  }

  DataSet *ds() const { return getActiveDataSet(); }

  // Runs a command body on the text that follows the command name; the output is captured.
  template <typename Body>
  int run(const std::string &text, Body body) {
    // Starts a new capture, so later checks see the output and errors of this one command.
    captured() = testing_support::Captured{};
    MemoryInput input(text);
    return body();
  }
  int include(const std::string &text) { return run(text, [] { return includeExcludeCommand(0); }); }
  int exclude(const std::string &text) { return run(text, [] { return includeExcludeCommand(1); }); }
  // The last argument selects the form: false reads "type:list" items separated by commas, true
  // reads one type per character.
  int ctype(const std::string &text) {
    return run(text, [this] { return parseTypeAssignments(nullptr, ds(), false); });
  }
  int weights(const std::string &text) {
    return run(text, [this] { return assignWeights(nullptr, ds(), false, false); });
  }

  // Reads the exclusion bit of charStatus rather than the excludedChars set, and numbers from 1 to
  // match the command texts.
  std::vector<uint32_t> excludedFromOne() const {
    std::vector<uint32_t> out;
    for (uint32_t c = 0; c < ds()->charCount; c++)
      if (ds()->charStatus[c] & kCharExcluded) out.push_back(c + 1);
    return out;
  }
  // Masks off the other flags, such as exclusion, so that a type compares equal whatever else is
  // set.
  uint32_t type(uint32_t c) const { return ds()->charStatus[c] & kCharTypeBits; }
  float weight(uint32_t c) const { return ds()->weights[c].weight; }

  CapturedOutput output_;
  DataSet *saved_ = nullptr;
};

// ---------------------------------------------------------------- include / exclude

TEST_F(CharacterStatusTest, ExcludeThenIncludeReportsEachChangeWithTheTotals) {
  ASSERT_EQ(exclude("3;"), 0);
  EXPECT_EQ(captured().printed,
            "\nCharacter-exclusion status changed:\n"
            "1 character excluded\n"
            "Total number of characters now excluded = 1\n"
            "Number of included characters = 5\n");
  EXPECT_EQ(excludedFromOne(), std::vector<uint32_t>{3});
  // The set has to agree with the status bit; member 2 is character 3.
  EXPECT_TRUE(isSetMember(ds()->excludedChars, 2));

  ASSERT_EQ(include("3;"), 0);
  EXPECT_EQ(captured().printed,
            "\nCharacter-exclusion status changed:\n"
            "1 character re-included\n"
            "Total number of characters now excluded = 0\n"
            "Number of included characters = 6\n");
  EXPECT_TRUE(excludedFromOne().empty());
}

TEST_F(CharacterStatusTest, IncludeOnlyExcludesEveryOtherCharacter) {
  ASSERT_EQ(include("1-5 / only;"), 0);
  EXPECT_EQ(excludedFromOne(), std::vector<uint32_t>{6});
  // With only, an include that re-includes nothing does not print the re-included line.
  EXPECT_EQ(captured().printed.find("re-included"), std::string::npos);
  // Here only works in the other direction as well: character 6, excluded by the command before,
  // comes back in because the list does not name it.
  ASSERT_EQ(exclude("2 4 / only;"), 0);
  EXPECT_EQ(excludedFromOne(), (std::vector<uint32_t>{2, 4}));
}

TEST_F(CharacterStatusTest, UnchangedListsStillPrintTheirCountLine) {
  ASSERT_EQ(exclude("3;"), 0);
  // The count is of characters that change, not of those listed, so repeating the command reports
  // 0.
  ASSERT_EQ(exclude("3;"), 0);
  EXPECT_NE(captured().printed.find("0 characters excluded\n"), std::string::npos);
  ASSERT_EQ(include("1;"), 0);
  EXPECT_NE(captured().printed.find("0 characters re-included\n"), std::string::npos);
}

TEST_F(CharacterStatusTest, FailedListChangesNothing) {
  ASSERT_EQ(exclude("2;"), 0);
  // Character 1 is valid, but 99 fails the list, and the exclusion of 1 must not be carried out.
  EXPECT_EQ(exclude("1 99;"), 1);
  EXPECT_EQ(excludedFromOne(), std::vector<uint32_t>{2});
}

TEST_F(CharacterStatusTest, EliminatedCharactersStayOutOfEveryChange) {
  Set *zapped = newSet(6);
  addSetMember(zapped, 0);
  applyEliminatedSet(zapped, ds());
  // The set can go at once, since the status bits now carry the elimination.
  freeSet(zapped);
  ASSERT_EQ(include("all;"), 0);
  // Elimination sets the excluded bit too, and "include all" must clear neither of the two.
  EXPECT_EQ(ds()->charStatus[0] & (kCharExcluded | kCharEliminated), kCharExcluded | kCharEliminated);
  // Applying a null exclusion set must not bring the eliminated character back either.
  applyExclusionSet(nullptr, ds());
  EXPECT_EQ(ds()->charStatus[0] & (kCharExcluded | kCharEliminated), kCharExcluded | kCharEliminated);
  EXPECT_NE(captured().printed.find("Number of characters hidden by Eliminate (or Zap) command = 1\n"),
            std::string::npos);
  EXPECT_NE(captured().printed.find("Number of included characters = 5\n"), std::string::npos);
}

// ---------------------------------------------------------------- types

TEST_F(CharacterStatusTest, TypeKeywordsAndTheirNames) {
  struct Case {
    const char *command;
    uint32_t code;
    const char *name;
  };
  const Case cases[] = {
      {"ord:1;", kCharTypeOrdered, "Ord"},
      {"Wagner:1;", kCharTypeOrdered, "Ord"},
      {"unord:1;", kCharTypeUnord, "Unord"},
      {"DOLLO.DN:1;", kCharTypeDollo | kCharDirectionDown, "Dollo.Dn"},
      {"dollo:1;", kCharTypeDollo, "Dollo.Up"},
      {"irrev.up:1;", kCharTypeIrrev, "Irrev.Up"},
      {"irrev.dn:1;", kCharTypeIrrev | kCharDirectionDown, "Irrev.Dn"},
  };
  // The cases run on the same character, so each assignment must replace the one before it
  // completely. "dollo" after "DOLLO.DN" has to lose the direction bit, which lies within the bits
  // that type() compares.
  for (const Case &c : cases) {
    ASSERT_EQ(ctype(c.command), 0) << c.command;
    EXPECT_EQ(type(0), c.code) << c.command;
    EXPECT_STREQ(getCharTypeName(ds(), 0), c.name) << c.command;
  }
}

// The direction suffix is written in parentheses when the current ancestral-state vector
// gives the character a state.
TEST_F(CharacterStatusTest, DolloNameFollowsTheAncestralState) {
  ASSERT_EQ(ctype("Dollo.dn:1-3;"), 0);
  // The code symbolCount means missing. Character 1 alone is given a state, so its name gets the
  // parentheses while character 2 keeps the dotted suffix.
  std::vector<uint8_t> codes(ds()->charCount, static_cast<uint8_t>(ds()->symbolCount));
  codes[0] = 1;
  NamedSet vector{};
  vector.data = codes.data();
  vector.kind = kAncStatesKind;
  std::snprintf(vector.name, sizeof vector.name, "%s", "anc");
  AssumptionsState *state = getAssumptionsState();
  NamedSet *saved = state->currentAncStates;
  // Points at a local, so the old vector must be put back before the test returns. The checks in
  // between are EXPECT, which do not leave the function, so the restoring line is reached.
  state->currentAncStates = &vector;
  EXPECT_STREQ(getCharTypeName(ds(), 0), "Dollo(Dn)");
  EXPECT_STREQ(getCharTypeName(ds(), 1), "Dollo.Dn");
  state->currentAncStates = saved;
}

TEST_F(CharacterStatusTest, StandardFormAssignsSeveralListsAndVectorFormStopsAtSemicolon) {
  ASSERT_EQ(ctype("ord:1-3, Dollo.dn:5 6;"), 0);
  EXPECT_EQ(type(0), kCharTypeOrdered);
  EXPECT_EQ(type(2), kCharTypeOrdered);
  // Character 4 is in neither list and keeps its type.
  EXPECT_EQ(type(3), kCharTypeUnord);
  EXPECT_EQ(type(4), kCharTypeDollo | kCharDirectionDown);

  captured() = testing_support::Captured{};
  {
    MemoryInput input(";");
    // A vector may stop early: an immediate semicolon assigns nothing, and the two types of the
    // next text leave character 3 ordered.
    EXPECT_EQ(parseTypeAssignments(nullptr, ds(), true), 0);
  }
  EXPECT_EQ(type(0), kCharTypeOrdered);
  {
    MemoryInput input("irrev unord;");
    EXPECT_EQ(parseTypeAssignments(nullptr, ds(), true), 0);
  }
  EXPECT_EQ(type(0), kCharTypeIrrev);
  EXPECT_EQ(type(1), kCharTypeUnord);
  EXPECT_EQ(type(2), kCharTypeOrdered);
}

TEST_F(CharacterStatusTest, UnknownTypeAndMissingColonAreErrors) {
  // An unknown type name gives 414, while a known one without its colon gives 203.
  EXPECT_EQ(ctype("bogus:1;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{414});
  EXPECT_EQ(ctype("ord 1;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{203});
  EXPECT_EQ(type(0), kCharTypeUnord);
}

TEST_F(CharacterStatusTest, FailedItemKeepsTheTypesAssignedBeforeIt) {
  // Types are stored item by item, so "ord:1" stands after the second item fails. The weights
  // command differs: it restores everything.
  EXPECT_EQ(ctype("ord:1, nosuch:2;"), 1);
  EXPECT_EQ(type(0), kCharTypeOrdered);
  EXPECT_EQ(type(1), kCharTypeUnord);
}

// A state tree cannot take a character with a polymorphic cell; after the refusal the
// character keeps its type and user-type reference.
TEST_F(CharacterStatusTest, StateTreeOnPolymorphicCharacterIsRefusedWithoutChange) {
  UserType tree;
  std::snprintf(tree.name, sizeof tree.name, "%s", "tree3");
  StateTreeNode root;
  tree.tree = &root;
  tree.states = 3;
  std::snprintf(tree.stateSymbols, sizeof tree.stateSymbols, "%s", "012");
  UserType matrix;
  std::snprintf(matrix.name, sizeof matrix.name, "%s", "sm");
  matrix.states = 3;
  std::snprintf(matrix.stateSymbols, sizeof matrix.stateSymbols, "%s", "012");
  // Both types are locals joined into one list headed by the tree, so the list must be detached
  // again before the test ends.
  tree.next = &matrix;
  setUserTypeList(ds(), &tree);
  // One slot per character has to exist before a user type can be assigned to it.
  ds()->userTypes.assign(ds()->charCount, nullptr);

  // A stepmatrix is accepted on character 2 despite its cell (01), so the refusal below comes from
  // the state tree and not from user types in general.
  ASSERT_EQ(ctype("sm:2;"), 0);
  EXPECT_EQ(type(1), kCharTypeStepmatrix);
  ASSERT_TRUE(ds()->charStatus[1] & kCharHasCombination);
  EXPECT_EQ(ctype("tree3:2;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{417});
  EXPECT_EQ(type(1), kCharTypeStepmatrix);
  EXPECT_EQ(ds()->userTypes[1], &matrix);

  ASSERT_EQ(ctype("tree3:1;"), 0);
  // A state tree is stored as the ordered type plus a flag, while the name shown is that of the
  // user type.
  EXPECT_EQ(type(0), kCharTypeOrdered | kCharStateTree);
  EXPECT_STREQ(getCharTypeName(ds(), 0), "tree3");
  setUserTypeList(ds(), nullptr);
}

TEST_F(CharacterStatusTest, StepmatrixMustCoverTheObservedStates) {
  UserType binary;
  std::snprintf(binary.name, sizeof binary.name, "%s", "bin");
  binary.states = 2;
  std::snprintf(binary.stateSymbols, sizeof binary.stateSymbols, "%s", "01");
  setUserTypeList(ds(), &binary);
  ds()->userTypes.assign(ds()->charCount, nullptr);
  // Character 1 shows just the states 0 and 1, both covered by the matrix.
  EXPECT_EQ(ctype("bin:1;"), 0);
  EXPECT_EQ(ctype("bin:4;"), 1);  // states 0, 1, 2
  EXPECT_EQ(captured().errors, std::vector<int>{412});
  EXPECT_EQ(type(3), kCharTypeUnord);
  setUserTypeList(ds(), nullptr);
}

// ---------------------------------------------------------------- weights

TEST_F(CharacterStatusTest, WeightTexts) {
  struct Case {
    const char *text;
    int rc;
    int error;
    float weight;
    int decimals;
  };
  // Trailing zeros do not count as decimals: "1.50" has one. Too large a number gives 405; text
  // that is negative, not finite or not a number gives 413. "1e999" falls in the second group, as
  // it overflows the number type.
  const Case cases[] = {
      {"2", 0, 0, 2.0f, 0},
      {"1.50", 0, 0, 1.5f, 1},
      {"0.125", 0, 0, 0.125f, 3},
      {"0", 0, 0, 0.0f, 0},
      {"1e20", 0, 0, 1e20f, 8},  // decimals of an exponent form: 8
      {"2e21", 1, 405, 0, 0},
      {"-1", 1, 413, 0, 0},
      {"-0.5", 1, 413, 0, 0},
      {"nan", 1, 413, 0, 0},
      {"inf", 1, 413, 0, 0},
      {"1e999", 1, 413, 0, 0},
      {"abc", 1, 413, 0, 0},
  };
  for (const Case &c : cases) {
    captured() = testing_support::Captured{};
    // The preset 7 shows whether a refused text left the caller's weight alone.
    CharacterWeight w{7.0f, 9};
    EXPECT_EQ(parseCharacterWeight(c.text, &w), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(w.weight, c.weight) << c.text;
      EXPECT_EQ(w.decimals, c.decimals) << c.text;
    } else {
      EXPECT_EQ(captured().errors, std::vector<int>{c.error}) << c.text;
      EXPECT_EQ(w.weight, 7.0f) << c.text;
    }
  }
}

TEST_F(CharacterStatusTest, WeightsCommandKeepsTheWeightsItDoesNotName) {
  ASSERT_EQ(weights("3:5;"), 0);
  ASSERT_EQ(weights("2:1-4;"), 0);
  EXPECT_EQ(weight(0), 2.0f);
  EXPECT_EQ(weight(3), 2.0f);
  // Character 5 keeps the 3 from the first command, and character 6 keeps the initial 1.
  EXPECT_EQ(weight(4), 3.0f);
  EXPECT_EQ(weight(5), 1.0f);
  // After a change of weights this must answer false, so that nothing goes on with the old ones.
  EXPECT_FALSE(weightsAreCurrent());
}

TEST_F(CharacterStatusTest, FailedWeightsCommandRestoresEveryWeight) {
  ASSERT_EQ(weights("3:5;"), 0);
  // "2:1-2" is read without error before "-4" fails. The return is to the weights before this
  // command, not to 1: character 5 still has its 3.
  EXPECT_EQ(weights("2:1-2, -4:3;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{413});
  EXPECT_EQ(weight(0), 1.0f);
  EXPECT_EQ(weight(4), 3.0f);
  EXPECT_EQ(weights("2:1 3:2;"), 1);  // no comma: "3" is read as a character
  EXPECT_EQ(weight(0), 1.0f);
}

// The commands make the current type, weight or exclusion set none when they change
// something; a failed weights command leaves the current weight set as it was.
TEST_F(CharacterStatusTest, CommandsClearTheCurrentSets) {
  AssumptionsState *state = getAssumptionsState();
  NamedSet typeSet{}, weightSet{}, exclusionSet{};
  state->currentTypeSet = &typeSet;
  state->currentWeightSet = &weightSet;
  state->currentExclusionSet = &exclusionSet;
  // The first item is good and the second fails, which must leave the pointer to the weight set in
  // place.
  EXPECT_EQ(weights("2:1, -1:2;"), 1);
  EXPECT_EQ(state->currentWeightSet, &weightSet);
  ASSERT_EQ(weights("2:1;"), 0);
  EXPECT_EQ(state->currentWeightSet, nullptr);
  ASSERT_EQ(ctype("ord:1;"), 0);
  EXPECT_EQ(state->currentTypeSet, nullptr);
  ASSERT_EQ(exclude("1;"), 0);
  EXPECT_EQ(state->currentExclusionSet, nullptr);
}

TEST_F(CharacterStatusTest, VectorWeights) {
  ASSERT_EQ(weights("vector 1 2 3.5 4 5 0;"), 0);
  EXPECT_EQ(weight(2), 3.5f);
  EXPECT_EQ(ds()->weights[2].decimals, 1);
  EXPECT_EQ(weight(5), 0.0f);
  // Two weights for six characters end in 118, and the third character keeps 3.5.
  EXPECT_EQ(weights("vector 1 2 ;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{118});
  EXPECT_EQ(weight(2), 3.5f);
  // A misspelled keyword is taken for a weight and refused as one.
  EXPECT_EQ(weights("vexor 1;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{413});
}

TEST_F(CharacterStatusTest, DigitVectorOfAWeightSet) {
  std::vector<CharacterWeight> set(6, CharacterWeight{1.0f, 0});
  WeightAssignment a{nullptr, set.data(), 1, true};
  {
    MemoryInput input("120907;");
    // A weight set may be written without blanks, one digit per character: "120907" gives 1, 2, 0,
    // 9, 0, 7.
    ASSERT_EQ(parseWeightAssignments(&a), 0);
  }
  EXPECT_EQ(set[0].weight, 1.0f);
  EXPECT_EQ(set[2].weight, 0.0f);
  EXPECT_EQ(set[3].weight, 9.0f);
  {
    MemoryInput input("12;");
    // Set again so that the second parse does not depend on what the first left in the record.
    a.vectorMode = 1;
    EXPECT_EQ(parseWeightAssignments(&a), 1);
  }
  EXPECT_EQ(captured().errors.back(), 118);
}

// Character 4 has three observed states, character 6 one.
TEST_F(CharacterStatusTest, ScaledWeights) {
  // The base weight is 1 unless given, and it is divided by the number of states less one: 1 / (3
  // - 1) = 0.5 for character 4. A constant character would divide by zero and gets 0 instead.
  ASSERT_EQ(weights("scale:4 6;"), 0);
  EXPECT_FLOAT_EQ(weight(3), 0.5f);
  EXPECT_EQ(ds()->weights[3].decimals, kUnspecifiedDecimals);
  EXPECT_EQ(weight(5), 0.0f);
  // With a base given the result is rounded to a whole number: floor(0.5 + 10 / 2) = 5 with no
  // decimals. The items may each have their own base.
  ASSERT_EQ(weights("scale baseWt=10:4 6, scale baseWt=7:1;"), 0);
  EXPECT_EQ(weight(3), 5.0f);
  EXPECT_EQ(ds()->weights[3].decimals, 0);
  EXPECT_EQ(weight(5), 0.0f);
  EXPECT_EQ(weight(0), 7.0f);  // floor(0.5 + 7/1)
  // The colon and list are missing after the base, hence 203.
  EXPECT_EQ(weights("scale baseWt=2;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{203});
  // A negative or enormous base would make negative or overflowing weights.
  EXPECT_EQ(weights("scale baseWt=-4:4;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{413});
  EXPECT_EQ(weights("scale baseWt=1e30:4;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{405});
  // Character 4 still has its 5 after the three failed commands.
  EXPECT_EQ(weight(3), 5.0f);
}

TEST_F(CharacterStatusTest, WeightsAsTheSummariesShowThem) {
  struct Case {
    CharacterWeight weight;
    const char *text;
  };
  // With a known number of decimals the text uses just that many. With kUnspecifiedDecimals it
  // shows the digits the float needs, so a third, stored as about 0.333333343, appears as
  // 0.33333334.
  const Case cases[] = {
      {{2.0f, 0}, "2"},
      {{1.5f, 1}, "1.5"},
      {{0.5f, kUnspecifiedDecimals}, "0.5"},
      {{1.0f / 3.0f, kUnspecifiedDecimals}, "0.33333334"},
      {{0.25f, 2}, "0.25"},
  };
  for (const Case &c : cases) EXPECT_EQ(formatCharacterWeight(c.weight), c.text) << c.text;
}

// ---------------------------------------------------------------- summaries

TEST_F(CharacterStatusTest, SummaryCountsTypesAndWeights) {
  // Characters 1, 2, 4 and 5 are included and ordered, and 6 is unordered. Of these five, 1, 2 and
  // 4 weigh 2, while 5 and 6 weigh 1. Character 6 is the constant one, so the proportion is 1 / 5
  // = 0.2: excluded characters do not count.
  ASSERT_EQ(ctype("ord:1-5;"), 0);
  ASSERT_EQ(exclude("3;"), 0);
  ASSERT_EQ(weights("2:1-4;"), 0);
  // The commands above printed reports of their own, which the searches below must not find.
  captured() = testing_support::Captured{};
  printCharacterStatusSummary(kSummaryFull | kSummaryParsimony, ds(), printHooks.print);
  const std::string &out = captured().printed;
  EXPECT_NE(out.find("Character-status summary:\n"), std::string::npos);
  EXPECT_NE(out.find("1 character is excluded\n"), std::string::npos);
  EXPECT_NE(out.find("Of the remaining 5 included characters:\n"), std::string::npos);
  EXPECT_NE(out.find("4 characters are of type 'ord' (Wagner)\n"), std::string::npos);
  EXPECT_NE(out.find("1 character is of type 'unord'\n"), std::string::npos);
  EXPECT_NE(out.find("Character weights in effect:\n"), std::string::npos);
  EXPECT_NE(out.find("2 characters have weight 1\n"), std::string::npos);
  EXPECT_NE(out.find("3 characters have weight 2\n"), std::string::npos);
  EXPECT_NE(out.find("1 character is constant (proportion = 0.2)\n"), std::string::npos);
  EXPECT_NE(out.find("(included) parsimony-informative characters"), std::string::npos);
}

// Informativeness comes from the parsimony preparation; here its bits are set by hand.
TEST_F(CharacterStatusTest, InformativenessLines) {
  // Bit c of a mask stands for character c + 1. The loop covers the five variable characters; the
  // sixth is constant and needs no bits. Both flags are written for each of the five, set or
  // cleared, so the second call inherits nothing from the first.
  auto summaryWith = [this](uint32_t knownMask, uint32_t uninformativeMask) {
    for (uint32_t c = 0; c < 5; c++) {
      bool known = knownMask & (1u << c), uninformative = uninformativeMask & (1u << c);
      setCharacterFlag(ds(), c, kCharInformativenessKnown, known);
      setCharacterFlag(ds(), c, kCharUninformative, uninformative);
    }
    captured() = testing_support::Captured{};
    printCharacterStatusSummary(kSummaryParsimony, ds(), printHooks.print);
    return captured().printed;
  };
  ASSERT_EQ(initDataFlags(ds()), 0);
  std::string all = summaryWith(0x1F, 0);
  EXPECT_NE(all.find("1 character is constant (proportion = 0.166667)\n"
                     "All variable characters are parsimony-informative\n"
                     "Nu\bmber of parsimony-informative characters = 5\n"),
            std::string::npos)
      << all;
  // 0x07 makes characters 1 to 3 known, and 0x04 marks the third uninformative. That leaves 2
  // informative, 1 uninformative and 2 undetermined, and because of the last two the total is
  // given as "2 (or more)".
  std::string mixed = summaryWith(0x07, 0x04);
  EXPECT_NE(mixed.find("Informativeness of 2 variable characters could not be determined\n"
                       "Of the remainder...\n"
                       "1 variable character is parsimony-uninformative\n"
                       "Nu\bmber of parsimony-informative characters = 2 (or more)\n"),
            std::string::npos)
      << mixed;
}

TEST_F(CharacterStatusTest, AllOrNoneOfATypeAndEqualWeights) {
  ASSERT_EQ(ctype("Dollo.up:all;"), 0);
  // Drops the report of the ctype command, as the whole output is compared below.
  captured() = testing_support::Captured{};
  printCharacterStatusSummary(kSummaryTypesChanged, ds(), printHooks.print);
  EXPECT_EQ(captured().printed,
            "\nCharacter types changed:\n"
            "Of 6 total characters:\n"
            "All characters are of type 'Dollo.up'\n"
            "All characters have equal weight\n");
}

TEST_F(CharacterStatusTest, SixDistinctWeightsCollapseIntoOneLine) {
  // Character n gets weight n + 1, so six different weights other than 1 are in use and they share
  // one line.
  ASSERT_EQ(weights("2:1, 3:2, 4:3, 5:4, 6:5, 7:6;"), 0);
  captured() = testing_support::Captured{};
  printCharacterStatusSummary(kSummaryWeightsChanged, ds(), printHooks.print);
  EXPECT_NE(captured().printed.find("6 characters have weights other than 1\n"), std::string::npos);
  // With character 6 back at 1, five weights other than 1 remain, and they are listed one by one.
  // Weight 6 belongs to character 5.
  ASSERT_EQ(weights("1:6;"), 0);
  captured() = testing_support::Captured{};
  printCharacterStatusSummary(kSummaryWeightsChanged, ds(), printHooks.print);
  EXPECT_NE(captured().printed.find("1 character has weight 6\n"), std::string::npos);
}

TEST_F(CharacterStatusTest, AllExcludedIsReportedAndRefusedForAnalyses) {
  ASSERT_EQ(exclude("all;"), 0);
  captured() = testing_support::Captured{};
  printCharacterStatusSummary(kSummaryFull | kSummaryDistance, ds(), printHooks.print);
  EXPECT_NE(captured().printed.find("All 6 are characters are excluded\n"), std::string::npos);
  EXPECT_EQ(requireIncludedCharacters(ds()), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{435});
  EXPECT_FALSE(areAllCharactersIncluded(ds()));
  // A null data set is answered with false.
  EXPECT_FALSE(areAllCharactersIncluded(nullptr));
}

TEST_F(CharacterStatusTest, TypeSummaryBytes) {
  ASSERT_EQ(ctype("irrev:1, Dollo:3;"), 0);
  EXPECT_TRUE(hasIrreversibleChars(ds()));
  EXPECT_TRUE(hasDirectedChars(ds()));
  EXPECT_TRUE(hasDolloChars(ds()));
  EXPECT_TRUE(hasTypesOtherThanOrdUnord(ds()));
  EXPECT_TRUE(hasUnorderedChars(ds()));  // character 4 has three states
  EXPECT_TRUE(hasOrderedChars(ds()));    // unordered characters of two states count as ordered
  EXPECT_FALSE(hasUserTypeChars(ds()));
  EXPECT_TRUE(areAllCharactersIncluded(ds()));
  // The 3 comes from character 4.
  EXPECT_EQ(getMaxIncludedStates(ds()), 3u);
  ASSERT_EQ(ctype("unord:1;"), 0);  // a type change alone makes the summary stale
  EXPECT_FALSE(hasIrreversibleChars(ds()));
  // The summary covers included characters alone: character 3 keeps its Dollo type, but once
  // excluded it no longer counts.
  ASSERT_EQ(exclude("1 3;"), 0);
  EXPECT_FALSE(hasDirectedChars(ds()));
  EXPECT_FALSE(hasDolloChars(ds()));
  EXPECT_FALSE(areAllCharactersIncluded(ds()));
}

TEST_F(CharacterStatusTest, GappedAndMissingSets) {
  // Character 5 has a gap, missing cells and an uncertainty; 2 a polymorphism. Gaps count as
  // missing under the default gap mode.
  EXPECT_TRUE(isSetMember(ds()->gappedChars, 4));
  EXPECT_EQ(setSize(ds()->gappedChars), 1u);
  EXPECT_TRUE(isSetMember(ds()->missingChars, 1));
  EXPECT_TRUE(isSetMember(ds()->missingChars, 4));
  EXPECT_EQ(setSize(ds()->missingChars), 2u);
  // The flag is for several states within one cell, (01) or {12}. Character 4 has three states,
  // but one to a cell, and stays without it.
  EXPECT_TRUE(ds()->charStatus[1] & kCharHasCombination);
  EXPECT_TRUE(ds()->charStatus[4] & kCharHasCombination);
  EXPECT_FALSE(ds()->charStatus[3] & kCharHasCombination);
}

// ---------------------------------------------------------------- saved status, subsets

TEST_F(CharacterStatusTest, SavedTypesComeBack) {
  // A save serves one restore: the first brings the types back and uses up the copy, so the second
  // fails.
  ASSERT_EQ(saveCharStatus(ds()), 0);
  ASSERT_EQ(ctype("Dollo:all;"), 0);
  ASSERT_EQ(restoreCharStatus(ds(), true), 0);
  EXPECT_EQ(type(0), kCharTypeUnord);
  EXPECT_EQ(restoreCharStatus(ds(), true), 1);  // the copy is gone
}

TEST_F(CharacterStatusTest, SubsetsOfAPartition) {
  PtnList *parts = newPtnList(6, true);
  // Characters 1 and 2 form subset 0, characters 3 to 6 subset 1.
  for (uint32_t c = 0; c < 6; c++) addToPtnList(parts, c < 2 ? 0 : 1, c);
  freezePtnList(parts, 2);
  ASSERT_EQ(exclude("2 5;"), 0);
  EXPECT_EQ(countIncludedCharsInSubset(parts, ds(), 0), 1u);
  uint32_t nonEmpty = 0;
  // With 2 and 5 excluded, subset 0 still has character 1 and subset 1 has 3, 4 and 6, which makes
  // 4 characters in two non-empty subsets.
  EXPECT_EQ(countIncludedCharsInPartition(parts, ds(), &nonEmpty), 4u);
  EXPECT_EQ(nonEmpty, 2u);
  EXPECT_EQ(countMissingCellsInSubset(ds(), 0, parts, 1), 0u);  // character 5 is excluded
  // Both members of subset 0 are included, even character 2, which was excluded by hand, and the
  // other four are excluded.
  EXPECT_EQ(restrictToSubset(parts, ds(), 0, nullptr), 2u);
  EXPECT_EQ(excludedFromOne(), (std::vector<uint32_t>{3, 4, 5, 6}));
  hideSubset(parts, ds(), 1);
  EXPECT_EQ(ds()->eliminatedCount, 4u);
  // Undoes the hiding as well as the exclusion of subset 1. Subset 0 is left included, so no
  // character remains excluded.
  EXPECT_EQ(includeSubsetForAnalysis(parts, ds(), nullptr, 1), 4u);
  EXPECT_EQ(ds()->eliminatedCount, 0u);
  EXPECT_EQ(excludedFromOne(), std::vector<uint32_t>{});
  freePtnList(parts);
}

TEST_F(CharacterStatusTest, CstatusTableRows) {
  ASSERT_EQ(ctype("ord:1-5;"), 0);
  ASSERT_EQ(exclude("3;"), 0);
  ASSERT_EQ(run("full;", [] { return cstatusCommand(); }), 0);
  const std::string &out = captured().printed;
  EXPECT_NE(out.find("\nCurrent status of all characters:\n\n"), std::string::npos);
  EXPECT_NE(out.find("Status      Weight   States\n"), std::string::npos);
  EXPECT_NE(out.find("UC            1    \b0\n"), std::string::npos);  // constant character 6
  EXPECT_NE(out.find("? X          (1)   \b01\n"), std::string::npos);  // excluded character 3
  // The weight of an excluded character is printed in parentheses, so with hide no "(1)" may
  // appear.
  ASSERT_EQ(run("full excluded=hide;", [] { return cstatusCommand(); }), 0);
  EXPECT_EQ(captured().printed.find("(1)"), std::string::npos);
}

} // namespace
