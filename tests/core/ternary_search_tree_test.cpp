/*
 * Checks the tree by its calls alone: words go in through insert, come back through search, and
 * leave in byte order through a walk. The walk's callback receives just the text, so collect
 * appends to the file-wide walked, which has to be cleared before each walk or the earlier words
 * stay in the comparison. makeTree supplies the same nine words to two tests that differ in the
 * maximum length.
 */
#include "core/ternary_search_tree.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> walked;
void collect(const char *text) { walked.emplace_back(text); }

TernarySearchTree *makeTree(uint32_t maxLength) {
  TernarySearchTree *tree = newTernarySearchTree(maxLength);
  for (const char *w : {"he", "i", "cupboard", "as", "at", "cup", "cute", "us", "cutest"})
    EXPECT_NE(insertTernarySearchTree(tree, w), nullptr);
  return tree;
}

TEST(TernarySearchTreeTest, InsertSearchAndWalk) {
  TernarySearchTree *tree = makeTree(64);
  ASSERT_NE(tree, nullptr);
  for (const char *w : {"cup", "cupboard", "i", "cutest", "as"}) EXPECT_TRUE(searchTernarySearchTree(tree, w)) << w;
  // "cu" and "cupb" are paths inside stored words, and "cutests" runs one character past one; a
  // path without a word's end must not count as found.
  for (const char *w : {"cu", "cupb", "ii", "xyz", "", "cutests"}) EXPECT_FALSE(searchTernarySearchTree(tree, w)) << w;
  walked.clear();
  walkTernarySearchTree(tree, collect);
  EXPECT_EQ(walked, (std::vector<std::string>{"as", "at", "cup", "cupboard", "cute", "cutest", "he", "i", "us"}));
  // Adding a word twice changes nothing.
  insertTernarySearchTree(tree, "cup");
  walked.clear();
  walkTernarySearchTree(tree, collect);
  EXPECT_EQ(walked.size(), 9u);
  EXPECT_EQ(freeTernarySearchTree(tree), nullptr);
  EXPECT_EQ(freeTernarySearchTree(nullptr), nullptr);
}

TEST(TernarySearchTreeTest, WalkListsOnlyWordsShorterThanMaxLength) {
  // With 4 as the limit, "cup" (3 characters) is listed and "cute" (4) is not, though makeTree
  // expects its insertion to succeed.
  TernarySearchTree *tree = makeTree(4);
  walked.clear();
  walkTernarySearchTree(tree, collect);
  EXPECT_EQ(walked, (std::vector<std::string>{"as", "at", "cup", "he", "i", "us"}));
  freeTernarySearchTree(tree);
}

TEST(TernarySearchTreeTest, ByteOrderIsUnsigned) {
  TernarySearchTree *tree = newTernarySearchTree(16);
  // As a signed char \xC3 is -61 and would sort before "Zebra"; as an unsigned byte it is 195 and
  // comes last.
  for (const char *w : {"\xC3\xA9t\xC3\xA9", "zoo", "Zebra", "a"}) insertTernarySearchTree(tree, w);
  walked.clear();
  walkTernarySearchTree(tree, collect);
  EXPECT_EQ(walked, (std::vector<std::string>{"Zebra", "a", "zoo", "\xC3\xA9t\xC3\xA9"}));
  EXPECT_TRUE(searchTernarySearchTree(tree, "\xC3\xA9t\xC3\xA9"));
  freeTernarySearchTree(tree);
}

} // namespace
