// Tree lists: numbers, ranges, steps, "all", the last tree, names, bracketed lists as one
// option value, optional lists, and the errors that leave the selection as it was.
#include <gtest/gtest.h>

#include "core/integer_set.h"
#include "lang/option_registry.h"
#include "trees/tree_lists.h"
#include "trees/tree_options.h"
#include "trees/tree_surgery.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

class TreeListTest : public ::testing::Test {
 protected:
  // Five distinct trees in memory.
  TreeListTest() : data_({"A", "B", "C", "D", "E"}) {
    Tree *tree = getWorkingTree();
    for (uint32_t t = 1; t <= 5; t++) {
      makeStarTree(tree, 5, false, 5, nullptr);
      makeThreeTaxonTree(tree, 0, t % 4 + 1, (t + 1) % 4 + 1, 5);
      addTreeToBuffer(tree, nullptr, false);
    }
    selection_ = newSet(5);
  }
  ~TreeListTest() override { freeSet(selection_); }

  // Parses text; returns the members (from 0) afterwards.
  std::vector<uint32_t> parse(const std::string &text, int *rc, bool optional = false, bool single = false) {
    MemoryInput input(text);
    *rc = parseTreeList(selection_, optional, single);
    rest_ = peekNonBlankChar(nullptr);
    std::vector<uint32_t> members;
    for (uint32_t i = 0; i < 5; i++)
      if (isSetMember(selection_, i)) members.push_back(i);
    return members;
  }

  TreesDataSet data_;
  Set *selection_;
  int rest_ = 0;
};

struct ListCase {
  const char *text;
  std::vector<uint32_t> members;
};

TEST_F(TreeListTest, ListsSelectTrees) {
  const ListCase cases[] = {
      {"1-3 5;", {0, 1, 2, 4}},
      {"all\\2;", {0, 2, 4}},
      {".;", {4}},
      {"2-5\\3 /", {1, 4}},
      {"\"1 4\";", {0, 3}},
  };
  for (const ListCase &c : cases) {
    CapturedOutput out;
    int rc = -9;
    EXPECT_EQ(parse(c.text, &rc), c.members) << c.text;
    EXPECT_EQ(rc, 0) << c.text;
  }
  setTreeName(nullptr, "best", 2);
  int rc = -9;
  EXPECT_EQ(parse("BEST;", &rc), (std::vector<uint32_t>{2}));
}

// As an option value a list is one item unless it is bracketed.
TEST_F(TreeListTest, OptionValuesAreOneItem) {
  int rc = -9;
  EXPECT_EQ(parse("(2 4) x", &rc, false, true), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(rest_, 'x');
  EXPECT_EQ(parse("2 4;", &rc, false, true), (std::vector<uint32_t>{1}));
  EXPECT_EQ(rest_, '4');
}

// An optional list starts with a digit or "a"; other text is left for the options.
TEST_F(TreeListTest, OptionalListsAreRecognisedByTheirStart) {
  int rc = -9;
  addSetMember(selection_, 4);
  EXPECT_EQ(parse("(1 2);", &rc, true), (std::vector<uint32_t>{4}));
  EXPECT_EQ(rest_, '(');
  EXPECT_EQ(parse("brLens=yes;", &rc, true), (std::vector<uint32_t>{4}));
  EXPECT_EQ(rest_, 'b');
  EXPECT_EQ(parse("all;", &rc, true), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST_F(TreeListTest, InvalidListsKeepTheSelection) {
  const std::pair<const char *, int> cases[] = {{"3-1;", 703}, {"REMAINDER;", 434}, {"0;", 702},
                                                {"9;", 702},   {"2-4\\0;", 703}};
  addSetMember(selection_, 1);
  for (auto [text, error] : cases) {
    CapturedOutput out;
    int rc = -9;
    EXPECT_EQ(parse(text, &rc), (std::vector<uint32_t>{1})) << text;
    EXPECT_EQ(rc, 1) << text;
    EXPECT_EQ(captured().errors, (std::vector<int>{error})) << text;
  }
}

TEST_F(TreeListTest, DefaultSelectionIsAllOrTheFirst) {
  Set *none = nullptr, *copy = nullptr;
  ASSERT_EQ(makeTreeSelection(&none, &copy, false), 0);
  EXPECT_EQ(setSize(copy), 1u);
  EXPECT_TRUE(isSetMember(copy, 0));
  freeSet(copy);
  ASSERT_EQ(makeTreeSelection(&none, &copy, true), 0);
  EXPECT_EQ(setSize(copy), 5u);
  freeSet(copy);
  // A remembered list is used again until the trees change. Registered lists live as long
  // as the program, as the commands' own do.
  static Set *remembered = nullptr;
  static bool registered = false;
  if (!registered) registerRememberedTreeList(&remembered);
  registered = true;
  remembered = newSet(5);
  addSetMember(remembered, 3);
  ASSERT_EQ(makeTreeSelection(&remembered, &copy, true), 0);
  EXPECT_EQ(setSize(copy), 1u);
  freeSet(copy);
  resetTreeLists();
  EXPECT_EQ(remembered, nullptr);
}

} // namespace

// A tree-list option keeps its value in its variable, shows it by ranges (or its default),
// goes back to its snapshot, and is forgotten when the trees change.
// Like an option's variable, it outlives the test: the remembered lists keep its address.
Set *treeListOptionValue = nullptr;

TEST_F(TreeListTest, TreeListOptionsHoldTheirSelection) {
  Set *&value = treeListOptionValue;
  value = freeSet(value);
  OptionDescriptor option{};
  option.variable = &value;
  auto text = [&] {
    std::string shown;
    treeListOptionHandler(OptionValueText, &option, &shown);
    return shown;
  };
  EXPECT_EQ(text(), "1");
  {
    MemoryInput input("(1-3 5) 4");
    ASSERT_EQ(treeListOptionHandler(OptionParse, &option, nullptr), 0);
    EXPECT_EQ(peekNonBlankChar(nullptr), '4');  // one item only
  }
  EXPECT_EQ(text(), "1-3 5");
  treeListOptionHandler(OptionSave, &option, nullptr);
  {
    MemoryInput input("9");
    CapturedOutput out;
    EXPECT_EQ(treeListOptionHandler(OptionParse, &option, nullptr), 1);
  }
  {
    MemoryInput input("all");
    ASSERT_EQ(treeListOptionHandler(OptionParse, &option, nullptr), 0);
  }
  EXPECT_EQ(text(), "all");
  treeListOptionHandler(OptionRestore, &option, nullptr);
  EXPECT_EQ(text(), "1-3 5");
  freeRememberedTreeLists(false);
  EXPECT_EQ(value, nullptr);
  std::string shown;
  allTreesListOptionHandler(OptionValueText, &option, &shown);
  EXPECT_EQ(shown, "all");
}
