// Mutated tree descriptions and TREES blocks, from fixed seeds: whatever the text, reading it
// either fails with a reported error or gives a well-formed tree (every tip once, parent and
// child links that agree, no more nodes than the tree has) that can be stored, loaded back
// and drawn. Run under the sanitizers too, where a read past a buffer ends the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/integer_set.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "data/taxon_status.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_description.h"
#include "trees/tree_diagrams.h"
#include "trees_test_support.h"

using namespace testing_support;

namespace {

const char *const kSeeds[] = {
    "((A,B),(C,(D,E)),F);",
    "[&U] (A:1.5,(B:2e-3,C):0.25,(D,E,F));",
    "[&R] [&W 3/4] ((A,B),(C,D),(E,F));",
    "(1,2,(3,4),(5-6));",
    "('A',B,(C,(D,(E,F))));",
    "((((A,B),C),D),(E,F)):0.5;",
    "(A,(B),((C)),(D,(E,F)));",
    "[&U] (A:1e308,B:1e308,(C:-1,(D:0,E:1):1e-320):7,F);",
    "(A-C,(D,E),F);",
};
// What a mutation inserts: the description's punctuation, names, numbers and junk.
const char kAlphabet[] = "(),:;[]&RUW-+.0123456789eEABCDEFabcdef'\" \t\n=/*_xX";

// Edits that keep the text a description more often than not: a member or a group added after
// a "(" or ",", a name changed or wrapped in its own parentheses, a member dropped.
const char *const kMembers[] = {"A,", "F,", "(B,C),", "((D,E),A),", "(C),", "A:0,", "B:2.5,", "(E,F):1e300,", "X,"};

std::string mutateMembers(std::string text, RandomGenerator *rng) {
  std::vector<size_t> starts;  // positions after "(" or ","
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] == '(' || text[i] == ',') starts.push_back(i + 1);
  if (starts.empty()) return text;
  const size_t at = starts[randomInteger(rng, static_cast<uint32_t>(starts.size()))];
  switch (randomInteger(rng, 4)) {
  case 0:
    text.insert(at, kMembers[randomInteger(rng, sizeof kMembers / sizeof *kMembers)]);
    break;
  case 1:
    if (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])))
      text[at] = static_cast<char>('A' + randomInteger(rng, 6));
    break;
  case 2:
    if (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) {
      text.insert(at + 1, ")");
      text.insert(at, "(");
    }
    break;
  default: {
    const size_t end = text.find_first_of(",)", at);
    if (end != std::string::npos && text[end] == ',') text.erase(at, end - at + 1);
    break;
  }
  }
  return text;
}

std::string mutate(std::string text, RandomGenerator *rng) {
  if (randomInteger(rng, 2)) {
    const uint32_t edits = 1 + randomInteger(rng, 3);
    for (uint32_t k = 0; k < edits; k++) text = mutateMembers(text, rng);
    return text;
  }
  const uint32_t edits = 1 + randomInteger(rng, 2);
  for (uint32_t k = 0; k < edits; k++) {
    const size_t at = text.empty() ? 0 : randomInteger(rng, static_cast<uint32_t>(text.size()));
    // Mostly single characters, so that many mutants still read as trees.
    const uint32_t kind = randomInteger(rng, 16);
    switch (kind < 10 ? kind % 4 : kind - 6) {
    case 0:  // insert a character
      text.insert(at, 1, kAlphabet[randomInteger(rng, sizeof kAlphabet - 1)]);
      break;
    case 1:  // delete one
      if (!text.empty()) text.erase(at, 1);
      break;
    case 2:  // replace one
      if (!text.empty()) text[at] = kAlphabet[randomInteger(rng, sizeof kAlphabet - 1)];
      break;
    case 3: {  // repeat a piece
      const size_t length = randomInteger(rng, 12);
      text.insert(at, text.substr(at, length));
      break;
    }
    case 4:  // cut the rest
      text.resize(at);
      break;
    case 5:  // a long token
      text.insert(at, std::string(200 + randomInteger(rng, 300), kAlphabet[randomInteger(rng, sizeof kAlphabet - 1)]));
      break;
    default:  // a number at the edge of the doubles
      text.insert(at, randomInteger(rng, 2) ? ":1e309" : ":-1e-400");
      break;
    }
  }
  return text;
}

// Every tip at most once, links that agree both ways, and no cycle.
void expectWellFormed(Tree *tree, const std::string &text) {
  ASSERT_NE(tree->root, nullptr) << text;
  std::vector<int> seen(tree->slotCount + 1, 0);
  std::vector<TreeNode *> stack{tree->root};
  uint32_t visited = 0;
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    const auto slot = static_cast<size_t>(p - tree->nodes);
    ASSERT_LT(slot, seen.size()) << text;
    ASSERT_EQ(seen[slot]++, 0) << text;
    ASSERT_LE(++visited, tree->slotCount) << text;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) {
      ASSERT_EQ(c->parent, p) << text;
      stack.push_back(c);
    }
  }
  EXPECT_LE(countTips(tree), tree->ntax) << text;
}

class TreeReaderFuzzTest : public ::testing::Test {
 protected:
  TreeReaderFuzzTest() : data_({"A", "B", "C", "D", "E", "F"}) { wasNoninteractive_ = setNoninteractive(true); }
  ~TreeReaderFuzzTest() override { setNoninteractive(wasNoninteractive_); }

  // Stores the tree, loads it back and draws it.
  void useTree(Tree *tree, const std::string &text) {
    computeDescendantSets(tree);
    TreePtr copy = makeTree(tree->capacity);
    copyTree(tree, copy.get());
    const int32_t number = addTreeToBuffer(copy.get(), nullptr, false);
    if (number > 0) {
      TreePtr back = makeTree(tree->capacity);
      EXPECT_NE(loadTreeFromBuffer(nullptr, static_cast<uint32_t>(number), back.get()), 0u) << text;
      plotTree(back.get(), 2, 0, true, data_.get());
    }
    clearTreeBuffer(nullptr);
  }

  TreesDataSet data_;
  bool wasNoninteractive_;
};

TEST_F(TreeReaderFuzzTest, MutatedDescriptionsFailCleanlyOrGiveWellFormedTrees) {
  CapturedOutput out;
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(20261213), 0);
  for (int round = 0; round < 4000; round++) {
    // Now and then with taxa deleted, which the reader prunes.
    clearSet(data_.get()->taxa->deletedTaxa);
    if (round % 5 == 4) addSetMember(data_.get()->taxa->deletedTaxa, randomInteger(&rng, 6));
    if (round % 10 == 9) addSetMember(data_.get()->taxa->deletedTaxa, randomInteger(&rng, 6));
    rebuildActiveTaxa(data_.get());
    const std::string text = mutate(kSeeds[randomInteger(&rng, sizeof kSeeds / sizeof *kSeeds)], &rng);
    const bool rooted = randomInteger(&rng, 2) != 0, lengths = randomInteger(&rng, 2) != 0;
    TreeReader *reader = newTreeReader(data_.get(), nullptr, lengths, randomInteger(&rng, 2) != 0, true);
    ASSERT_NE(reader, nullptr);
    double weight = 0;
    int rc;
    {
      MemoryInput input(text);
      rc = parseTreeStatement(reader, getWorkingTree(), rooted, false, false, "t", &weight);
    }
    freeTreeReader(reader);
    if (rc != 0) continue;
    expectWellFormed(getWorkingTree(), text);
    if (HasFatalFailure()) return;
    useTree(getWorkingTree(), text);
  }
  clearSet(data_.get()->taxa->deletedTaxa);
  rebuildActiveTaxa(data_.get());
}

TEST_F(TreeReaderFuzzTest, MutatedTreesBlocksFailCleanlyOrStoreWellFormedTrees) {
  CapturedOutput out;
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(1213), 0);
  const std::string kBlock =
      "translate 1 A, 2 B, 3 C, 4 D, 5 E, 6 F;\ntree one = [&U] ((1,2),(3,(4,5)),6);\n"
      "tree * two = [&U] [&W 2] ((1:1,3:2):0.5,(2,4),(5,6));\nutree three = (A,B,(C,D,E,F));\nend;";
  for (int round = 0; round < 800; round++) {
    const std::string text = mutate(kBlock, &rng);
    {
      MemoryInput input(text);
      readTreesFile(kReplaceTrees, kReadUserDefined, 1, -1, 0, 0, 0, 1);
    }
    TreeBuffer *buffer = getTreeBuffer(nullptr);
    const uint32_t count = buffer ? getBufferTreeCount(buffer) : 0;
    for (uint32_t n = 1; n <= count; n++) {
      TreePtr tree = makeTree(6);
      ASSERT_NE(loadTreeFromBuffer(nullptr, n, tree.get()), 0u) << text;
      expectWellFormed(tree.get(), text);
      if (HasFatalFailure()) return;
    }
    clearTreeBuffer(nullptr);
  }
}

} // namespace
