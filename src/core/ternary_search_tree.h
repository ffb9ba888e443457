// A set of non-empty byte strings in a ternary search tree: membership tests walk one
// node per compared byte, and a walk lists the stored strings in byte order.
#pragma once

#include <cstdint>

struct TernarySearchNode {
  TernarySearchNode *lower;
  TernarySearchNode *equal;
  TernarySearchNode *higher;
  unsigned char endOfWord;
  unsigned char character;
};

struct TernarySearchTree {
  TernarySearchNode *root;
  char *keyBuffer;  // maxLength bytes, used while walking
  uint32_t maxLength;
};

// An empty tree whose walks list words shorter than maxLength; null when memory runs out.
TernarySearchTree *newTernarySearchTree(uint32_t maxLength);
TernarySearchTree *freeTernarySearchTree(TernarySearchTree *tree);  // accepts null; returns null
// Adds a non-empty word; returns the root, null when not even the root could be made.
TernarySearchNode *insertTernarySearchTree(TernarySearchTree *tree, const char *word);
// True when the word itself was added (a longer stored word with this prefix does not count).
bool searchTernarySearchTree(const TernarySearchTree *tree, const char *word);
// Calls fn(text) for each stored word shorter than maxLength, in byte order.
void walkTernarySearchTree(TernarySearchTree *tree, void (*fn)(const char *text));
