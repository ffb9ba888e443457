// Reading one tree description (the parenthesised Newick text of TREES blocks and tree
// files) into a tree: taxon names, numbers, translate tokens, taxon sets and ranges, branch
// lengths, the ancestor-function format, the rooting and weight comments before it, and the
// pruning of deleted taxa.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
  uint64_t serial;  // tells tables apart even when one is made where another was freed
};

// Constraint kinds of a description: none, monophyly (missing taxa join the base) and
// backbone (every group must have two members).
enum : int { kNoConstraint = 0, kMonophylyConstraint = 1, kBackboneConstraint = -1 };

// Taxon tokens by their text, as resolved once in a reading run: an open-addressing table
// whose keys live in one text pool, so a look-up costs a hash of the token and one compare.
class TaxonTokenCache {
 public:
  // The taxon of token, or -1 when it has not been stored.
  int32_t find(std::string_view token) const;
  // The same with the token's hash, for a scanner that hashes the bytes as it reads them:
  // start from kHashStart and take each byte with hashStep (FNV-1a: names are short).
  int32_t find(std::string_view token, uint32_t hash) const {
    if (slots_.empty()) return -1;
    const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot &slot = slots_[i];
      if (slot.taxon < 0) return -1;
      if (slot.hash == hash && slot.length == token.size()) {
        // Names are short: a plain loop beats a library call.
        const char *key = text_.data() + slot.offset;
        size_t k = 0;
        while (k < token.size() && key[k] == token[k]) k++;
        if (k == token.size()) return slot.taxon;
      }
    }
  }
  static constexpr uint32_t kHashStart = 2166136261u;
  static uint32_t hashStep(uint32_t hash, unsigned char c) { return (hash ^ c) * 16777619u; }
  static uint32_t hashOf(std::string_view token);
  void insert(std::string_view token, int32_t taxon);
  void clear();
  // The translate table (by serial number and size) the entries were resolved through.
  uint64_t tableSerial = 0;
  size_t tableEntries = 0;

 private:
  struct Slot {
    uint32_t hash, offset, length;
    int32_t taxon;  // -1: empty
  };
  std::vector<Slot> slots_;
  std::string text_;
  uint32_t used_ = 0;
};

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
  // Tokens may name the defined taxon sets. Off for a data set of a file's own taxa: the sets
  // are those of the user's data, and looking them up for another data set releases them.
  bool taxonSetNames;
  // Taxon tokens already resolved to one taxon: the same names come back in every
  // description of a file. Valid for one translate table (see findTaxonOfToken).
  TaxonTokenCache resolvedTaxa;
};

TreeReader *newTreeReader(DataSet *dataSet, const std::vector<std::string> *names, bool storeLengths,
                          bool hyphenIsRange, bool reportInconsistentLengths);
TreeReader *freeTreeReader(TreeReader *reader);

// The taxon a token names (through the translate table in force, or as a taxon name or
// number), without a report: -1 when it names a taxon set or nothing known. Resolutions are
// remembered for the run.
int32_t findTaxonOfToken(TreeReader *reader, const char *token);
// The reader's cache of resolved taxon tokens, emptied first when the translate table in
// force is not the one its entries were resolved through.
TaxonTokenCache &resolvedTaxonTokens(TreeReader *reader);
// Digits after the decimal point of a length written without an exponent.
uint32_t lengthDecimals(const char *text);
// After a description was read (by either reader): the run's record of lengths present and
// of the first description with lengths on some nodes only.
void noteDescriptionLengths(TreeReader *reader);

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
// The two halves of parseTreeStatement, for readers that take some descriptions their own
// way: the comments and the rooting decision (set on the tree), then the description.
int readTreeStatementHead(TreeReader *reader, Tree *tree, bool defaultRooted, bool forceRooted, bool forceUnrooted,
                          bool *rooted, double *weight);
int readTreeStatementBody(TreeReader *reader, Tree *tree, bool rooted);
// With an empty main buffer sets its rooting; otherwise a different rooting is error 729.
int checkRootedConsistency(bool rooted, const char *token);
// A weight: a real number, optionally "/" and a denominator; then the terminator or ";"
// must follow (left unread). 0 or 1.
int parseTreeWeight(const char *text, char terminator, double *weight);
