// Reading one tree description (the parenthesised Newick text of TREES blocks and tree
// files) into a tree: taxon names, numbers, translate tokens, taxon sets and ranges, branch
// lengths, the ancestor-function format, the rooting and weight comments before it, and the
// pruning of deleted taxa.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct DataSet;
struct HashTable;
struct Set;
struct Tree;
struct TreeBuffer;

// The entries of a Translate command: token, label and the taxon the label names (-1 none).
struct TranslateEntry {
  std::string token;
  std::string label;
  int32_t taxon;
};
struct TranslateTable {
  std::vector<TranslateEntry> entries;
  HashTable *hash;  // over the tokens, made by hashTranslateTable
};

// Constraint kinds of a description: none, monophyly (missing taxa join the base) and
// backbone (every group must have two members).
enum : int { kNoConstraint = 0, kMonophylyConstraint = 1, kBackboneConstraint = -1 };

// The state of one reading run: what lasts for the run (translate table, prune answer,
// decimals, the first tree with inconsistent lengths) and what each description resets.
struct TreeReader {
  DataSet *dataSet;
  std::vector<uint8_t> seen;          // per taxon of the data set, for one description
  TranslateTable *translate;          // owned; null without a Translate command
  HashTable *nameHash;                // over the data set's taxon names
  const std::vector<std::string> *customNames;  // names other than the data set's, or null
  TreeBuffer *memoryCopy;             // the trees that were in memory (keeping modes 1, 2, 5)
  Set *matched;                       // memory trees identical to a file tree (modes 2, 4, 5)
  uint32_t treesInMemoryBefore;
  uint32_t treesRead, treesKept;
  uint32_t firstInconsistentTree;     // first tree with lengths on some nodes only; 0 none
  uint32_t decimals;                  // most decimals seen in a branch length
  int pruneAnswer;                    // 1 prune deleted taxa, 0 refuse, -1 ask once
  bool prunedDeleted;
  bool ancestorFunction;              // the description is an ancestor function
  bool lengthsPresent, lengthMissing; // in the current description
  bool lengthsPresentInRun;           // some description of the run had lengths
  bool storeLengths;
  bool hyphenIsRange;
  bool reportInconsistentLengths;
  bool matchMainRooting;              // trees read must be rooted as those in memory
  // Taxon tokens already resolved to one taxon while no translate table is in force: the
  // same names come back in every description of a file. Looked up by the token's text.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> resolvedTaxa;
};

TreeReader *newTreeReader(DataSet *dataSet, const std::vector<std::string> *names, bool storeLengths,
                          bool hyphenIsRange, bool reportInconsistentLengths);
TreeReader *freeTreeReader(TreeReader *reader);

TranslateTable *newTranslateTable(uint32_t capacity);
void addTranslation(TranslateTable *table, const char *token, const char *label, int32_t taxon);
int hashTranslateTable(TranslateTable *table);
// The entry of a token (1-based), or 0.
uint32_t lookupTranslation(const char *token, const TranslateTable *table);
// The label of a token, or the token itself when it has no entry.
const char *translateToken(const TranslateTable *table, const char *token);
TranslateTable *freeTranslateTable(TranslateTable *table);

// Reads one description up to its semicolon into the tree (reset for the active taxa).
// 0, or 1 after a reported error.
int parseTreeDescription(Tree *tree, TreeReader *reader, int constraintMode);
// The comments before a description ([&U], [&R], [&W]), the rooting decision and the
// description; an unrooted tree is hung from its first tip. 0 or 1.
int parseTreeStatement(TreeReader *reader, Tree *tree, bool defaultRooted, bool forceRooted, bool forceUnrooted,
                       const char *name, double *weight);
// With an empty main buffer sets its rooting; otherwise a different rooting is error 729.
int checkRootedConsistency(bool rooted, const char *token);
// A weight: a real number, optionally "/" and a denominator; then the terminator or ";"
// must follow (left unread). 0 or 1.
int parseTreeWeight(const char *text, char terminator, double *weight);
