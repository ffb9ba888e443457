// Ternary search tree of byte strings.
#include "core/ternary_search_tree.h"

#include "core/memory.h"

namespace {

// Stores byte strings as nodes of one byte each: lower and higher lead to alternatives for the
// same position, equal to the next byte. Inserting relinks its path through return values, and
// searching makes the same unsigned comparisons in a loop. A walk spells each word in the tree's
// single keyBuffer, so walks of one tree must not overlap and fn must copy a text it keeps.
void freeNodes(TernarySearchNode *node) {
  // The higher chain is followed iteratively; lower and equal subtrees recursively.
  while (node) {
    freeNodes(node->lower);
    freeNodes(node->equal);
    TernarySearchNode *next = node->higher;
    freeMemory(node);
    node = next;
  }
}

// Returns the subtree's root for the caller to store back in its link. With "to" stored, "tea"
// matches t, goes lower from o to a new e, then gets a new a below it.
TernarySearchNode *insertAt(TernarySearchNode *node, const unsigned char *s) {
  if (!node) {
    node = static_cast<TernarySearchNode *>(allocateMemory(sizeof(TernarySearchNode)));
    if (!node) return nullptr;
    // The links and endOfWord are not set here, so this relies on allocateMemory returning zeroed
    // memory.
    node->character = *s;
  }
  if (*s < node->character)
    node->lower = insertAt(node->lower, s);
  else if (*s > node->character)
    node->higher = insertAt(node->higher, s);
  else if (s[1] != 0)
    node->equal = insertAt(node->equal, s + 1);
  else
    node->endOfWord = 1;
  return node;
}

void walkAt(const TernarySearchTree *tree, const TernarySearchNode *node, uint32_t d, void (*fn)(const char *)) {
  for (; node; node = node->higher) {
    // Must precede the write to keyBuffer[d], since this call overwrites that position.
    walkAt(tree, node->lower, d, fn);
    // With maxLength 4, depth 3 is left for the zero byte, so words of up to 3 bytes are listed.
    if (d + 1 >= tree->maxLength) {
      // No room for a longer word: nothing at this depth can be listed.
      tree->keyBuffer[d] = 0;
      return;
    }
    tree->keyBuffer[d] = char(node->character);
    if (node->endOfWord) {
      tree->keyBuffer[d + 1] = 0;
      fn(tree->keyBuffer);
    }
    walkAt(tree, node->equal, d + 1, fn);
  }
}

}  // namespace

TernarySearchTree *newTernarySearchTree(uint32_t maxLength) {
  auto *tree = static_cast<TernarySearchTree *>(allocateMemory(sizeof(TernarySearchTree)));
  char *buffer = static_cast<char *>(allocateMemory(maxLength));
  if (allocationFailed()) {
    freeMemory(buffer);
    freeMemory(tree);
    return nullptr;
  }
  tree->keyBuffer = buffer;
  tree->maxLength = maxLength;
  return tree;
}

TernarySearchTree *freeTernarySearchTree(TernarySearchTree *tree) {
  if (tree) {
    freeNodes(tree->root);
    freeMemory(tree->keyBuffer);
    freeMemory(tree);
  }
  return nullptr;
}

TernarySearchNode *insertTernarySearchTree(TernarySearchTree *tree, const char *word) {
  if (!word || !*word) return tree->root;
  tree->root = insertAt(tree->root, reinterpret_cast<const unsigned char *>(word));
  return tree->root;
}

bool searchTernarySearchTree(const TernarySearchTree *tree, const char *word) {
  if (!word || !*word) return false;
  auto *s = reinterpret_cast<const unsigned char *>(word);
  const TernarySearchNode *node = tree->root;
  while (node) {
    if (*s < node->character)
      node = node->lower;
    else if (*s > node->character)
      node = node->higher;
    else if (s[1] == 0)
      return node->endOfWord != 0;
    else
      node = node->equal, s++;
  }
  return false;
}

void walkTernarySearchTree(TernarySearchTree *tree, void (*fn)(const char *)) {
  // With maxLength 0 even the zero byte at depth 0 would not fit.
  if (tree && tree->maxLength > 0) walkAt(tree, tree->root, 0, fn);
}
