// Tests of the user-defined types: reading character-state trees and stepmatrices, the
// triangle check and its adjustment, the limits on costs and tree size, the listing, the
// assumption-file text and the re-pointing of characters when a type is redefined.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "core/integer_set.h"
#include "data/data_commands.h"
#include "data/nexus_data_blocks.h"
#include "data/services.h"
#include "data_test_support.h"
#include "lang/option_registry.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/user_types.h"

using testing_support::CapturedOutput;
using testing_support::MemoryInput;
using testing_support::captured;

namespace {

// Lets unique_ptr release a type through freeUserType, so that a test which stops at a failed
// ASSERT does not leak it. Types handed to a TypesFixture are kept as raw pointers instead,
// because the fixture frees its list.
struct TypeDeleter {
  void operator()(UserType *t) const { freeUserType(t); }
};
using TypePtr = std::unique_ptr<UserType, TypeDeleter>;

// A refused definition gives an empty pointer, which the tests check as false; the error itself is
// found in the capture.
TypePtr readTree(const std::string &text) {
  MemoryInput input(text);
  return TypePtr(readStateTree("t"));
}

TypePtr readMatrix(const std::string &text) {
  MemoryInput input(text);
  return TypePtr(readStepmatrix("m", nullptr));
}

// For whole costs only, since the cast drops any fraction. Tests of real or infinite costs call
// getUserTypeCost directly.
int cost(const UserType *t, uint32_t i, uint32_t j) { return static_cast<int>(getUserTypeCost(t, i, j)); }

} // namespace

TEST(StateTree, StatesInCreationOrderAndEdgeCosts) {
  CapturedOutput out;
  TypePtr t = readTree("(0,1)2;");
  ASSERT_TRUE(t);
  ASSERT_EQ(t->states, 3);
  // The root is created first although its symbol is written last, so index 0 is state 2, index 1
  // is state 0 and index 2 is state 1. The costs below use these indexes and not the symbols: from
  // 1 to 2 the path runs over the root, two edges.
  EXPECT_EQ(std::string(t->stateSymbols), "201");
  EXPECT_EQ(cost(t.get(), 0, 1), 1);
  EXPECT_EQ(cost(t.get(), 0, 2), 1);
  EXPECT_EQ(cost(t.get(), 1, 2), 2);
  EXPECT_EQ(cost(t.get(), 2, 1), 2);
  EXPECT_EQ(cost(t.get(), 1, 1), 0);
  EXPECT_FLOAT_EQ(t->largestCost, 2);
}

TEST(StateTree, DeeperTreeCountsEdgesToTheCommonAncestor) {
  CapturedOutput out;
  // Root 0 with children 3 (children 1, 2) and 4.
  TypePtr t = readTree("((1,2)3,4)0;");
  ASSERT_TRUE(t);
  // Index and symbol differ here: indexes 0 to 4 stand for states 0, 3, 1, 2 and 4. So cost(2, 4)
  // is the path from state 1 to state 4, and cost(2, 3) the one from state 1 to state 2.
  EXPECT_EQ(std::string(t->stateSymbols), "03124");
  // 1 -> 3 -> 0 -> 4: three edges; 1 -> 3 -> 2: two.
  EXPECT_EQ(cost(t.get(), 2, 4), 3);
  EXPECT_EQ(cost(t.get(), 2, 3), 2);
  EXPECT_EQ(cost(t.get(), 0, 2), 2);
}

TEST(StateTree, MalformedDefinitionsAreRefused) {
  // Error 418 is for parentheses that do not balance, including input that ends too early; 419
  // covers the other faults in the tree.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"0,1;", 419},      // comma at the root level
      {"(0 1)2;", 419},   // a second symbol where none is expected
      {"(0,1))2;", 418},  // a ')' without '('
      {"(0,(1;", 418},    // ';' inside parentheses
      {"(0,1", 418},      // end of input
      {"((0,0)1)0;", 419},  // one state twice
      {"(0,1)0;", 419},   // a leaf naming the root's state
      {"();", 419},       // no state at all
      {";", 419},
  };
  for (const Case &c : cases) {
    CapturedOutput out;
    EXPECT_FALSE(readTree(c.text)) << c.text;
    // Exactly one error is expected, so a faulty definition must stop the reading and not set off
    // further messages.
    ASSERT_EQ(captured().errors.size(), 1u) << c.text;
    EXPECT_EQ(captured().errors[0], c.error) << c.text;
  }
}

TEST(StateTree, MoreThanSixtyFourNodesIsRefused) {
  // Path masks hold one bit per edge in 64 bits.
  // Symbols free of the tree punctuation.
  static const std::string symbols =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&+-./<=>?@^_";
  // Builds a root "~" with the given number of leaves directly below it. The root's symbol is not
  // in the list above, so no state occurs twice and only the size can cause a refusal.
  auto chain = [](int children) {
    std::string s = "(";
    for (int i = 0; i < children; i++) s += std::string(i ? "," : "") + symbols[static_cast<size_t>(i)];
    return s + ")" + "~;";
  };
  {
    CapturedOutput out;
    TypePtr t = readTree(chain(63));  // 64 nodes
    ASSERT_TRUE(t);
    EXPECT_EQ(t->states, 64);
    // The last index, 63, is used on purpose: two leaves are joined over the root by two edges,
    // even at the limit.
    EXPECT_EQ(cost(t.get(), 1, 63), 2);
  }
  {
    CapturedOutput out;
    // 64 leaves and the root make 65 nodes, one too many.
    EXPECT_FALSE(readTree(chain(64)));
    ASSERT_EQ(captured().errors.size(), 1u);
    EXPECT_EQ(captured().errors[0], 419);
  }
}

TEST(Stepmatrix, InconsistentSymmetricMatrixIsReportedAndAdjusted) {
  CapturedOutput out;
  // The text holds the number of states, their symbols and then the costs row by row, with a dot
  // on the diagonal. Going from 0 to 2 costs 5 directly but 1 + 1 = 2 through state 1, so the
  // direct cost is lowered to 2.
  TypePtr t = readMatrix("3 0 1 2  . 1 5  1 . 1  5 1 .;");
  ASSERT_TRUE(t);
  EXPECT_EQ(captured().warnings, std::vector<int>{422});
  // The matrix is symmetric, yet each direction is checked and reported on its own.
  EXPECT_EQ(captured().printed,
            "     d(0,1) + d(1,2) = \b1 + 1 = 2 < d(0,2) = 5\n"
            "     d(2,1) + d(1,0) = \b1 + 1 = 2 < d(2,0) = 5\n"
            "   Stepmatrix has been adjusted for satisfaction of triangle inequality.\n");
  EXPECT_EQ(cost(t.get(), 0, 2), 2);
  EXPECT_EQ(cost(t.get(), 2, 0), 2);
  // The largest cost is that of the adjusted matrix, 2, and not the 5 that was read.
  EXPECT_FLOAT_EQ(t->largestCost, 2);
  EXPECT_FALSE(t->asymmetric);
}

TEST(Stepmatrix, AllZeroButOneInfiniteCostEndsAllZero) {
  CapturedOutput out;
  // The cost from a to b is infinite, but a to c to b costs 0 + 0 = 0. The adjustment replaces the
  // only nonzero entry, which leaves a matrix without any cost and brings the second warning, 431.
  TypePtr t = readMatrix("3 a b c  . i 0  0 . 0  0 0 .;");
  ASSERT_TRUE(t);
  EXPECT_EQ(captured().warnings, (std::vector<int>{422, 431}));
  EXPECT_NE(captured().printed.find("< d(a,b) = infinity\n"), std::string::npos);
  EXPECT_NE(captured().printed.find("adjusted to eliminate all inconsistencies"), std::string::npos);
  for (uint32_t i = 0; i < 3; i++)
    for (uint32_t j = 0; j < 3; j++) EXPECT_EQ(cost(t.get(), i, j), 0);
  // The flag has to follow the adjusted costs: the infinite entry that was read no longer exists.
  EXPECT_FALSE(t->hasInfinity);
}

TEST(Stepmatrix, ConsistentMatrixKeepsItsCostsSilently) {
  CapturedOutput out;
  // The direct cost 2 equals the path 1 + 1. Equality satisfies the triangle inequality, so
  // nothing is reported or changed.
  TypePtr t = readMatrix("3 0 1 2  . 1 2  1 . 1  2 1 .;");
  ASSERT_TRUE(t);
  EXPECT_TRUE(captured().warnings.empty());
  EXPECT_EQ(captured().printed, "");
  EXPECT_EQ(cost(t.get(), 0, 2), 2);
}

TEST(Stepmatrix, CostLimitsKeepFiniteCostsApartFromTheInfinityCode) {
  {
    // 32767 is the infinity code: a finite cost of that size is refused.
    CapturedOutput out;
    EXPECT_FALSE(readMatrix("2 0 1  . 32767  1 .;"));
    EXPECT_EQ(captured().errors, std::vector<int>{430});
    EXPECT_NE(captured().lastMessage.find("may not exceed 32766."), std::string::npos);
  }
  {
    CapturedOutput out;
    // The largest finite whole cost, one below the infinity code. It must come back as an ordinary
    // number and not set hasInfinity.
    TypePtr t = readMatrix("2 0 1  . 32766  1 .;");
    ASSERT_TRUE(t);
    EXPECT_EQ(cost(t.get(), 0, 1), 32766);
    EXPECT_FALSE(t->hasInfinity);
  }
  {
    CapturedOutput out;
    EXPECT_FALSE(readMatrix("2 0 1  . 40000  1 .;"));
    EXPECT_EQ(captured().errors, std::vector<int>{430});
  }
  {
    CapturedOutput out;
    // The same size as the refused 40000, but the decimal point makes the matrix real, and the
    // limit for whole costs does not apply to it.
    TypePtr t = readMatrix("2 0 1  . 40000.0  1 .;");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->real);
    EXPECT_EQ(getUserTypeCost(t.get(), 0, 1), 40000.0);
  }
}

TEST(Stepmatrix, AdjustmentNeverSumsPastTheLargestFiniteCost) {
  CapturedOutput out;
  // d(0,2) is infinite and the only path through 1 costs 2 x 20000: it stays infinite.
  TypePtr t = readMatrix("3 0 1 2  . 20000 i  20000 . 20000  i 20000 .;");
  ASSERT_TRUE(t);
  // The path sum 40000 is above the whole-number limit of 32766, so it may not replace the
  // infinite entry. The getter reports infinity as kInfiniteRealCost, not as the stored integer
  // code.
  EXPECT_EQ(getUserTypeCost(t.get(), 0, 2), static_cast<double>(kInfiniteRealCost));
  // Infinite entries are left out of the largest cost.
  EXPECT_FLOAT_EQ(t->largestCost, 20000);
}

TEST(Stepmatrix, DecimalsAndCostUnit) {
  {
    CapturedOutput out;
    // One decimal point is enough to make the whole matrix real, even where the values are whole.
    // The entries 2.0 and 2 are equal, so the matrix still counts as symmetric.
    TypePtr t = readMatrix("2 0 1  . 2.0  2 .;");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->real);
    EXPECT_EQ(t->decimals, 1u);
    EXPECT_TRUE(t->asymmetric == 0);
  }
  {
    CapturedOutput out;
    TypePtr t = readMatrix("2 0 1  . 1.25  3 .;");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->real);
    // The entry with the most decimals decides: 1.25 has two, which makes the cost unit 0.01. The
    // costs 1.25 and 3 differ by direction, so this matrix is asymmetric.
    EXPECT_EQ(t->decimals, 2u);
    EXPECT_DOUBLE_EQ(t->costUnit, 0.01);
    EXPECT_TRUE(t->asymmetric);
  }
}

TEST(Stepmatrix, BadDefinitionsAreRefused) {
  // A bad number of states gives 407, whether it is 0, 256 or not a number; a definition that ends
  // too early gives 404 and an unusable cost 402.
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"0;", 407},
      {"256 a;", 407},
      {"x;", 407},
      {"2 0;", 404},             // ';' among the symbols
      {"2 0 1 . 1 ;", 404},      // ';' among the costs
      {"2 0 1 . x 1 .;", 402},   // not a number
      {"2 0 1 . -1 1 .;", 402},  // negative costs would never settle in the adjustment
  };
  for (const Case &c : cases) {
    CapturedOutput out;
    EXPECT_FALSE(readMatrix(c.text)) << c.text;
    ASSERT_FALSE(captured().errors.empty()) << c.text;
    // Only the first error is compared, so this test allows others to follow it, unlike the one
    // for malformed trees.
    EXPECT_EQ(captured().errors[0], c.error) << c.text;
  }
}

TEST(Stepmatrix, RealCasesWithinTwoCostUnitsAreAdjustedWithoutWarning) {
  CapturedOutput out;
  // The path through state 1 costs 1.0 + 1.0 = 2.0 against 2.1 directly. With one decimal the cost
  // unit is 0.1, so the excess is a single unit; the cost is still lowered to 2.0, but without a
  // warning.
  TypePtr t = readMatrix("3 0 1 2  . 1.0 2.1  1.0 . 1.0  2.1 1.0 .;");
  ASSERT_TRUE(t);
  EXPECT_TRUE(captured().warnings.empty());
  // Compared as float because decimal costs such as 2.1 have no exact binary form.
  EXPECT_FLOAT_EQ(static_cast<float>(getUserTypeCost(t.get(), 0, 2)), 2.0f);
}

namespace {

// A data set with the given user types as its list, active for the life of the object.
class TypesFixture {
 public:
  // Four characters with status 2 and no user type. The data set that was active before is
  // remembered, so the tests do not disturb each other.
  TypesFixture() {
    ds_ = new DataSet;
    ds_->charCount = 4;
    ds_->charStatus.assign(4, 2);
    previous_ = setActiveDataSet(ds_);
  }
  // The types go first, while the data set holding their list still exists. The earlier data set
  // is made active again before the delete, so the active pointer never refers to freed memory.
  ~TypesFixture() {
    freeUserTypes(ds_);
    setActiveDataSet(previous_);
    delete ds_;
  }
  // Takes ownership and appends at the end, so the types are listed and written in the order in
  // which a test adds them. An empty list has no last link to set and needs the separate case.
  void add(UserType *t) {
    UserType **tail = nullptr;
    if (!getUserTypeList(ds_)) {
      setUserTypeList(ds_, t);
      return;
    }
    for (UserType *u = getUserTypeList(ds_);; u = u->next)
      if (!u->next) {
        tail = &u->next;
        break;
      }
    *tail = t;
  }
  DataSet *ds_;
  DataSet *previous_;
};

} // namespace

TEST(ShowUserTypes, DrawsTreesSidewaysAndListsStepmatrices) {
  TypesFixture fixture;
  {
    // Takes up anything printed while the types are read; the capture made after this block then
    // holds the listing alone.
    CapturedOutput quiet;
    MemoryInput input("((1,2)3,4,5)0;");
    UserType *t = readStateTree("tree");
    ASSERT_TRUE(t);
    fixture.add(t);
    MemoryInput input2("3 a b c  . 1 i  2 . i  1 1 .;");
    UserType *m = readStepmatrix("steps", nullptr);
    ASSERT_TRUE(m);
    fixture.add(m);
  }
  CapturedOutput out;
  EXPECT_EQ(showUserTypes(true), 0);
  // The root stands at the left. A first child continues the row of its parent and later children
  // hang below it, so 3 and 1 follow 0 on one line while 2, 4 and 5 start lines of their own. In
  // the matrix the rows are the states changed from: a to b costs 1 and b to a costs 2, which
  // makes it asymmetric.
  EXPECT_EQ(captured().printed,
            "\nCharacter-state tree \"tree\":\n\n"
            "   0--3--1\n"
            "   |  |\n"
            "   |  2\n"
            "   |\n"
            "   +--4\n"
            "   |\n"
            "   5\n"
            "\nStepmatrix \"steps\" (asymmetric):\n"
            "\n       TO:   a   b   c\n"
            "  FROM: a    -   1 inf\n"
            "        b    2   - inf\n"
            "        c    1   1   -\n");
}

TEST(ShowUserTypes, NoTypesAndUnknownNames) {
  TypesFixture fixture;
  {
    CapturedOutput out;
    // True lists all types without reading names from the input. Having none is a normal result
    // and returns 0.
    EXPECT_EQ(showUserTypes(true), 0);
    EXPECT_EQ(captured().printed, "\nNo user-defined types have been declared.\n");
  }
  {
    CapturedOutput quiet;
    MemoryInput input("(0,1)2;");
    // With one type present, the error below must come from the unknown name and not from an empty
    // list.
    fixture.add(readStateTree("known"));
  }
  CapturedOutput out;
  MemoryInput input("nosuch;");
  EXPECT_EQ(showUserTypes(false), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{406});
}

TEST(UserTypesNexus, WritesOnlyTypesInUse) {
  TypesFixture fixture;
  UserType *tree, *matrix, *unused;
  {
    CapturedOutput quiet;
    MemoryInput a("(0,1)2;");
    tree = readStateTree("ct");
    MemoryInput b("2 0 1  . 1.5  i .;");
    matrix = readStepmatrix("my steps", nullptr);
    MemoryInput c("(0,1)2;");
    unused = readStateTree("idle");
  }
  fixture.add(tree);
  fixture.add(matrix);
  fixture.add(unused);
  DataSet *ds = fixture.ds_;
  // A character's type is held in two parallel places, the pointer in userTypes and the code in
  // charStatus, so both are set for characters 0 and 1. No character gets "idle", and it must not
  // appear in the output.
  ds->userTypes.assign(4, nullptr);
  ds->userTypes[0] = tree;
  ds->charStatus[0] = 1 | 0x40;
  ds->userTypes[1] = matrix;
  ds->charStatus[1] = 16;
  CapturedOutput out;
  writeUserTypesNexus(ds);
  // The text must be readable as a definition again: the blank in "my steps" becomes an
  // underscore, infinity is written as "i" and the costs keep the one decimal of 1.5.
  EXPECT_EQ(captured().printed,
            "    usertype ct cstree = (0,1)2;\n"
            "    usertype my_steps stepmatrix = 2\n"
            "              0   1\n"
            "        [0] 0.0 1.5\n"
            "        [1]   i 0.0\n"
            "        ;\n");
}

namespace {

// A type set over the fixture's characters, made the only user type set for its life.
class TypeSetFixture {
 public:
  // The set points into the two vectors, which must therefore not be resized while the fixture
  // lives. Each entry starts with no user type and code 2.
  explicit TypeSetFixture(uint32_t n) : types_(n, nullptr), codes_(n, 2) {
    set_ = NamedSet{};
    set_.data = types_.data();
    set_.typeCodes = codes_.data();
    std::strcpy(set_.name, "ts");
    set_.kind = kTypeSetKind;
    saved_ = getAssumptionsState()->typeSets;
    // The global list now points to a member of this object, so the destructor has to put the
    // saved list back.
    getAssumptionsState()->typeSets = &set_;
  }
  ~TypeSetFixture() { getAssumptionsState()->typeSets = saved_; }
  std::vector<UserType *> types_;
  std::vector<uint32_t> codes_;
  NamedSet set_;
  NamedSet *saved_;
};

} // namespace

TEST(UserTypeRedefinition, CharactersAndTypeSetsFollowTheNewDefinition) {
  TypesFixture fixture;
  DataSet *ds = fixture.ds_;
  TypeSetFixture typeSet(4);
  {
    CapturedOutput quiet;
    MemoryInput input("ct (cstree) = (0,1)2;");
    ASSERT_EQ(userTypeCommand(), 0);
  }
  UserType *old = findUserType(ds, "ct");
  ASSERT_TRUE(old);
  // The fixture leaves userTypes empty; the command has given it one entry for each of the four
  // characters, so the assignment by index below is valid.
  ASSERT_EQ(ds->userTypes.size(), 4u);
  ds->userTypes[1] = old;
  ds->charStatus[1] = 1 | 0x40;
  // The old definition is now used in two places, by character 1 and by entry 2 of the type set,
  // and the redefinition must find both.
  typeSet.types_[2] = old;
  typeSet.codes_[2] = 1;
  CapturedOutput out;
  // The name differs only in case, so this replaces "ct" instead of adding a second type. State 3
  // is new, which makes four states and shows which definition is in force.
  MemoryInput input("CT (cstree) = (0,1,3)2;");
  ASSERT_EQ(userTypeCommand(), 0);
  UserType *replacement = findUserType(ds, "ct");
  ASSERT_TRUE(replacement);
  EXPECT_EQ(replacement->states, 4);
  EXPECT_EQ(getUserTypeList(ds), replacement);
  // The pointer must move to the new definition, while the status code stays as it was. Character
  // 0 had no user type and must not gain one.
  EXPECT_EQ(ds->userTypes[1], replacement);
  EXPECT_EQ(ds->charStatus[1], 1u | 0x40);
  EXPECT_EQ(typeSet.types_[2], replacement);
  EXPECT_EQ(ds->userTypes[0], nullptr);
}

TEST(UserTypeRedefinition, RefusedWhenTheNewTreeDoesNotFitACharacter) {
  TypesFixture fixture;
  DataSet *ds = fixture.ds_;
  {
    CapturedOutput quiet;
    // Without "(cstree)" the definition is read as a stepmatrix, so the redefinition below also
    // changes the kind of the type.
    MemoryInput input("ct = 2 0 1 . 1 1 .;");
    ASSERT_EQ(userTypeCommand(), 0);
  }
  UserType *old = findUserType(ds, "ct");
  ds->userTypes[0] = old;
  ds->charStatus[0] = 16 | 0x80;  // a cell holds a state combination
  CapturedOutput out;
  // The character holding a state combination uses this type, so the change to a tree is refused
  // as a whole.
  MemoryInput input("ct (cstree) = (0)1;");
  EXPECT_EQ(userTypeCommand(), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{417});
  // The pointers are compared, not the names: the very same old type must remain in the list and
  // on the character, with its status unchanged.
  EXPECT_EQ(findUserType(ds, "ct"), old);
  EXPECT_EQ(ds->userTypes[0], old);
  EXPECT_EQ(ds->charStatus[0], 16u | 0x80);
}

TEST(UserTypeNames, BuiltinTypeNamesAreRefused) {
  TypesFixture fixture;
  // Case does not matter, the forms with ".up" and ".dn" are covered as well, and both trees and
  // stepmatrices are refused.
  for (const char *text : {"unord = 2 0 1 . 1 1 .;", "ORD (cstree) = (0)1;", "Dollo.up = 2 0 1 . 1 1 .;",
                           "irrev.dn (cstree) = (0)1;", "dollo (cstree) = (0)1;"}) {
    CapturedOutput out;
    MemoryInput input(text);
    EXPECT_EQ(userTypeCommand(), 1) << text;
    EXPECT_EQ(captured().errors, std::vector<int>{0}) << text;
    EXPECT_EQ(getUserTypeList(fixture.ds_), nullptr) << text;
  }
  CapturedOutput out;
  // Only the full name is reserved: "unordered" begins with "unord" and is still accepted.
  MemoryInput input("unordered (cstree) = (0)1;");
  EXPECT_EQ(userTypeCommand(), 0);
  EXPECT_NE(findUserType(fixture.ds_, "unordered"), nullptr);
}

namespace {

// Type sets on a data set read from a DATA block.
class TypeSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initTokenizer();
    resetOptionSet(0, true);
    // The new data set is made active before the block is read, and the earlier one is kept for
    // TearDown.
    saved_ = setActiveDataSet(newDataSet());
    CapturedOutput quiet;
    MemoryInput input(
        "dimensions ntax=3 nchar=6;\nformat datatype=standard symbols=\"01\" missing=?;\n"
        "matrix\nA 010101\nB 011001\nC 110100\n;\nend;\n");
    setDataSetStorage(getActiveDataSet(), 0);
    ASSERT_EQ(readDataBlock(kBlockData, getActiveDataSet(), nullptr), 0) << captured().lastMessage;
  }
  void TearDown() override {
    // The sets are released while the data set is still the active one. Only then is it exchanged
    // for the earlier data set and its storage freed.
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

} // namespace

TEST_F(TypeSetTest, EntriesRecordTheAssignmentsWithoutTouchingTheCharacters) {
  // There is no star before the name, so the set is only stored. Entries count from 0: entry 1 is
  // character 2 with code 1 for ord, entry 3 is character 4 with the Dollo.dn code, and entry 5 is
  // an unlisted character with the default code 2.
  ASSERT_EQ(run(typeSetCommand, "ts = ord: 1-2, Dollo.dn: 4;"), 0) << captured().lastMessage;
  NamedSet *set = findSetByName("ts", getAssumptionsState()->typeSets);
  ASSERT_TRUE(set);
  uint32_t code = 0;
  UserType *type = nullptr;
  getTypeSetEntry(set, 1, &code, &type);
  EXPECT_EQ(code, 1u);
  getTypeSetEntry(set, 3, &code, &type);
  EXPECT_EQ(code, 8u | 0x20);
  getTypeSetEntry(set, 5, &code, &type);
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(data()->charStatus[0] & 0x7F, 2u);
  // The set grows from 6 to 8 characters, and an added entry such as 7 must hold the default code,
  // not an undefined value.
  ASSERT_EQ(resizeTypeSet(set, 8, 6), 0);
  getTypeSetEntry(set, 7, &code, &type);
  EXPECT_EQ(code, 2u);
}

TEST_F(TypeSetTest, RedefiningTheCurrentTypeSetWithoutStarLeavesNoneCurrent) {
  // The star makes the set current and applies it at once, so character 0 changes from code 2 to
  // 1, unlike in the test above.
  ASSERT_EQ(run(typeSetCommand, "*ts = ord: 1-2;"), 0) << captured().lastMessage;
  NamedSet *first = findSetByName("ts", getAssumptionsState()->typeSets);
  EXPECT_EQ(getAssumptionsState()->currentTypeSet, first);
  EXPECT_EQ(data()->charStatus[0] & 0x7F, 1u);
  ASSERT_EQ(run(typeSetCommand, "ts = ord: 3;"), 0);
  // The current set was replaced by one defined without a star. The pointer must be cleared, as it
  // would otherwise still refer to the replaced set.
  EXPECT_EQ(getAssumptionsState()->currentTypeSet, nullptr);
  EXPECT_NE(findSetByName("ts", getAssumptionsState()->typeSets), nullptr);
}

TEST_F(TypeSetTest, BuiltinTypeSetsAreNeverReplaced) {
  ASSERT_EQ(run(typeSetCommand, "AllOrd = unord: all;"), 0);
  NamedSet *found = findSetByName("AllOrd", getAssumptionsState()->typeSets);
  // The command succeeds, but the name still finds the built-in set, because the search starts at
  // the head of the list and the user's set of the same name stands behind it.
  EXPECT_EQ(found, &getAssumptionsState()->builtins[kBuiltinAllOrd]);
  EXPECT_NE(found->next, nullptr);  // the user set follows the built-in ones
}
