// Tree descriptions: a standard (parenthesised) description is read without recursion, so
// descriptions of any depth are safe; groups left with one member give way to it, groups
// emptied by pruning vanish, and the finished tree hangs from the basal root node. The
// ancestor-function format is checked for its count, range and cycles before it is linked.
#include "trees/tree_description.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "core/hash_table.h"
#include "core/input_stream.h"
#include "core/integer_set.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/character_lists.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/taxon_status.h"
#include "lang/nexus_tokenizer.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr int kTokenSize = 256;
constexpr size_t kMaxTranslateText = 127;

// Translate tokens match ignoring case, so the hash sees them in one case.
std::string lowerCopy(const char *text) {
  std::string copy = text;
  lowerCaseText(copy.data());
  return copy;
}

bool isPunct(const char *token, int rc, char c) { return rc == kTokenPlain && token[0] == c && token[1] == '\0'; }

// The taxa one member token names: one taxon, or the members of a taxon set.
struct MemberTaxa {
  std::vector<uint32_t> taxa;  // input-order taxon numbers
  bool isSet = false;
};

uint32_t taxonCountOf(const TreeReader *reader) {
  if (reader->customNames) return static_cast<uint32_t>(reader->customNames->size());
  return reader->dataSet ? reader->dataSet->taxonCount : 0;
}

const char *taxonNameOf(const TreeReader *reader, uint32_t taxon) {
  if (reader->customNames) return (*reader->customNames)[taxon].c_str();
  return reader->dataSet->taxa->taxonNames[taxon].c_str();
}

// What a member token names, found without a report: one taxon, the members of a taxon set,
// or nothing known (name is then the text to report: the translated label or the token).
enum class TokenMeaning { taxon, taxonSet, unknown };
TokenMeaning classifyToken(TreeReader *reader, const char *token, int32_t *taxon, const Set **members,
                           const char **name) {
  TaxonTokenCache &cache = resolvedTaxonTokens(reader);
  // Taxon sets do not change while trees are read: a token that named a taxon names it again.
  if ((*taxon = cache.find(token)) >= 0) return TokenMeaning::taxon;
  *name = token;
  if (reader->translate) {
    if (uint32_t entry = lookupTranslation(token, reader->translate)) {
      const TranslateEntry &e = reader->translate->entries[entry - 1];
      if (e.taxon >= 0) {
        *taxon = e.taxon;
        cache.insert(token, e.taxon);
        return TokenMeaning::taxon;
      }
      *name = e.label.c_str();
    }
  }
  if (!reader->customNames && reader->taxonSetNames) {
    if (AssumptionsState *sets = getAssumptionsState())
      if (NamedSet *set = findSetByName(*name, sets->taxonSets))
        if ((*members = static_cast<const Set *>(namedSetData(set, true)))) return TokenMeaning::taxonSet;
  }
  *taxon = findTaxon(*name, reader->customNames ? nullptr : reader->nameHash, reader->customNames, reader->dataSet,
                     taxonCountOf(reader));
  if (*taxon < 0) return TokenMeaning::unknown;
  cache.insert(token, *taxon);
  return TokenMeaning::taxon;
}

// Resolves one token: through the translate table, as a taxon-set name, or as a taxon.
// 1 after a reported error.
int resolveMember(TreeReader *reader, const char *token, MemberTaxa *out) {
  out->taxa.clear();
  out->isSet = false;
  int32_t taxon = -1;
  const Set *members = nullptr;
  const char *name = token;
  switch (classifyToken(reader, token, &taxon, &members, &name)) {
  case TokenMeaning::taxon:
    out->taxa.push_back(static_cast<uint32_t>(taxon));
    return 0;
  case TokenMeaning::taxonSet: {
    SetIterator it;
    for (uint32_t t = firstSetMember(members, &it); t != kNoSetMember; t = nextSetMember(&it)) out->taxa.push_back(t);
    out->isSet = true;
    return 0;
  }
  case TokenMeaning::unknown:
    break;
  }
  return reportBadTaxonIdentifier(name, reader->dataSet);
}

// The tokens of a description as readToken, peekNonBlankChar and nextNonBlankChar give them,
// read in runs: the plain bytes of a description (no comment, quote, hash, line end or other
// control byte, no semicolon) are taken from the input many at a time and split here, and
// whatever else comes next is left to the tokenizer, once the run is used up. A description
// then costs a few instructions a byte instead of a tokenizer call per byte.
class DescriptionLexer {
 public:
  DescriptionLexer() : keepUnderscores_(getKeepUnderscores()) {
    for (int c = 0; c < 256; c++) stop_[c] = c < 32 ? c != '\t' : c >= 127 ? c == 127 : false;
    for (unsigned char c : {'[', ']', '\'', '#', ';'}) stop_[c] = true;
  }
  // Puts back what the run still holds (an error left the description early).
  ~DescriptionLexer() { unreadInputRun(end_ - at_); }

  int token(char *buffer, int size, const char *punct) {
    if (!fill()) return readToken(buffer, size, nullptr, punct, nullptr, false);
    const bool *ends = wordEnds(punct);
    int n = 0;
    auto put = [&](int ch) {
      if (n + 1 < size) buffer[n++] = static_cast<char>(ch);
    };
    const unsigned char first = static_cast<unsigned char>(run_[at_++]);
    if (ends[first]) {
      put(first);
    } else {
      put(first == '_' && !keepUnderscores_ ? ' ' : first);
      for (;;) {
        if (at_ == end_ && !refill()) {
          // The word goes on past the run: the tokenizer's own loop, as readToken's.
          for (;;) {
            int c = nextCharSkippingComments();
            if (c < 0) break;
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || isPunct(c, punct) || c == '\'') {
              ungetChar(c);
              break;
            }
            put(c == '_' && !keepUnderscores_ ? ' ' : c);
          }
          break;
        }
        const unsigned char c = static_cast<unsigned char>(run_[at_]);
        if (ends[c]) break;
        put(c == '_' && !keepUnderscores_ ? ' ' : c);
        at_++;
      }
    }
    if (size) buffer[n] = 0;
    while (n > 1 && (buffer[n - 1] == ' ' || buffer[n - 1] == '\t')) buffer[--n] = 0;
    return kTokenPlain;
  }
  int peek() { return fill() ? static_cast<unsigned char>(run_[at_]) : peekNonBlankChar(nullptr); }
  int next() { return fill() ? static_cast<unsigned char>(run_[at_++]) : nextNonBlankChar(nullptr); }

 private:
  static bool isPunct(int c, const char *punct) {
    for (; *punct; punct++)
      if (static_cast<unsigned char>(*punct) == c) return true;
    return false;
  }
  // The bytes that end a word of a run: blanks and the punctuation (a punctuation byte is
  // also a token of its own, and no run holds another). One table per punctuation text.
  const bool *wordEnds(const char *punct) {
    for (Ends &e : ends_)
      if (e.punct == punct) return e.table;
    Ends &e = ends_[nextEnds_++ % 4];
    e.punct = punct;
    for (int c = 0; c < 256; c++) e.table[c] = c == ' ' || c == '\t' || isPunct(c, punct);
    return e.table;
  }
  struct Ends {
    const char *punct = nullptr;
    bool table[256];
  };
  Ends ends_[4];
  uint32_t nextEnds_ = 0;
  bool keepUnderscores_;  // the tokenizer's setting, which a description does not change
  // Skips blanks within runs; whether a run has a byte to give.
  bool fill() {
    for (;;) {
      while (at_ < end_ && (run_[at_] == ' ' || run_[at_] == '\t')) at_++;
      if (at_ < end_) return true;
      if (!refill()) return false;
    }
  }
  bool refill() {
    at_ = 0;
    end_ = readInputRun(stop_, run_, sizeof run_);
    return end_ > 0;
  }

  bool stop_[256];
  char run_[4096];
  size_t at_ = 0, end_ = 0;
};

// Whether the description named tip t (the reader marks taxa seen by matrix number).
bool isTipNamed(const Tree *tree, const TreeReader *reader, uint32_t t) {
  const DataSet *ds = reader->customNames ? nullptr : reader->dataSet;
  uint32_t m = ds && ds->taxa ? ds->taxa->activeToTaxon[t] : t;
  return m < reader->seen.size() && reader->seen[m];
}

bool leavesOutTaxa(const Tree *tree, const TreeReader *reader) {
  for (uint32_t t = 0; t < tree->ntax; t++)
    if (!isTipNamed(tree, reader, t)) return true;
  return false;
}

// One open group of the description being read.
struct OpenGroup {
  TreeNode *node;
  TreeNode *last;  // its last child so far
  uint32_t members;
  bool pruned;     // a member was left out as a deleted taxon
};

class DescriptionParser {
 public:
  DescriptionParser(Tree *tree, TreeReader *reader, int constraintMode)
      : tree_(tree), reader_(reader), constraint_(constraintMode) {}

  int run();

 private:
  int readMemberTaxa(const char *token);
  int attachTaxon(uint32_t taxon, OpenGroup &group, TreeNode **attached);
  int readLabelAndLength(TreeNode *member, bool lengthAllowed, bool isTop);
  int closeGroup(TreeNode **result, bool *keepLength);
  void append(OpenGroup &group, TreeNode *child);
  TreeNode *takePoolNode();
  TreeNode *takeOpenGroupNode();
  TreeNode *numberGroupsInPreorder(TreeNode *top, uint32_t ntax);

  Tree *tree_;
  TreeReader *reader_;
  int constraint_;
  std::vector<OpenGroup> open_;
  std::vector<TreeNode *> pool_;
  // Open groups hold their members in nodes of their own: a group that deleted taxa leave
  // with one member gives way to it and never takes one of the tree's internal nodes, so
  // however deep such groups nest, the tree's nodes suffice.
  std::deque<TreeNode> openNodes_;
  std::vector<TreeNode *> freeOpenNodes_;
  MemberTaxa member_;
  DescriptionLexer lexer_;
  char token_[kTokenSize];
  int rc_ = 0;
  uint32_t attached_ = 0;
};

TreeNode *DescriptionParser::takePoolNode() {
  if (pool_.empty()) return nullptr;
  TreeNode *node = pool_.back();
  pool_.pop_back();
  node->firstChild = node->nextSibling = node->parent = nullptr;
  return node;
}

TreeNode *DescriptionParser::takeOpenGroupNode() {
  TreeNode *node;
  if (!freeOpenNodes_.empty()) {
    node = freeOpenNodes_.back();
    freeOpenNodes_.pop_back();
  } else {
    node = &openNodes_.emplace_back();
  }
  node->firstChild = node->nextSibling = node->parent = nullptr;
  return node;
}

// The groups took internal nodes as they closed; they are given them again in the order the
// description opens them (preorder), so that a tree's node numbers follow its description.
// Returns the top node in its new place.
TreeNode *DescriptionParser::numberGroupsInPreorder(TreeNode *top, uint32_t ntax) {
  TreeNode *first = &tree_->nodes[ntax + 1], *end = &tree_->nodes[2 * ntax + 1];
  auto internal = [&](const TreeNode *p) { return p >= first && p < end; };
  if (!internal(top)) return top;
  // The groups in preorder with their lengths; the members of group k, in order, are
  // members[offsets[k]] up to members[offsets[k + 1]].
  std::vector<TreeNode *> groups, members, stack{top};
  std::vector<size_t> offsets;
  std::vector<double> lengths;
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    groups.push_back(p);
    lengths.push_back(p->length);
    offsets.push_back(members.size());
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) members.push_back(c);
    for (size_t m = members.size(); m-- > offsets.back();)
      if (internal(members[m])) stack.push_back(members[m]);
  }
  offsets.push_back(members.size());
  std::vector<TreeNode *> place(size_t(end - first), nullptr);  // old slot -> new node
  for (size_t k = 0; k < groups.size(); k++) place[size_t(groups[k] - first)] = first + k;
  for (TreeNode *p = first; p < end; p++) p->firstChild = p->nextSibling = p->parent = nullptr;
  for (size_t k = 0; k < groups.size(); k++) {
    TreeNode *node = first + k;
    node->length = lengths[k];
    TreeNode *last = nullptr;
    for (size_t m = offsets[k]; m < offsets[k + 1]; m++) {
      TreeNode *c = internal(members[m]) ? place[size_t(members[m] - first)] : members[m];
      c->parent = node;
      c->nextSibling = nullptr;
      (last ? last->nextSibling : node->firstChild) = c;
      last = c;
    }
  }
  return first;
}

void DescriptionParser::append(OpenGroup &group, TreeNode *child) {
  child->parent = group.node;
  child->nextSibling = nullptr;
  if (group.last)
    group.last->nextSibling = child;
  else
    group.node->firstChild = child;
  group.last = child;
}

int DescriptionParser::attachTaxon(uint32_t taxon, OpenGroup &group, TreeNode **attached) {
  TreeReader *r = reader_;
  *attached = nullptr;
  if (taxon < r->seen.size()) {
    if (r->seen[taxon])
      return printHooks.error(748, "Taxon \"%s\" (#%d) appears more than once in tree description",
                              taxonNameOf(r, taxon), static_cast<int>(taxon) + 1);
    r->seen[taxon] = 1;
  }
  uint32_t tip = taxon;
  if (!r->customNames) {
    DataSet *ds = r->dataSet;
    // Constraints are over the taxa in use: a deleted taxon drops out of them silently.
    if (constraint_ != kNoConstraint && isTaxonDeleted(taxon, ds)) {
      group.pruned = true;
      return 0;
    }
    if (isTaxonDeleted(taxon, ds)) {
      if (r->pruneAnswer < 0)
        r->pruneAnswer = askYesNo(1, "An input tree description contains one or more deleted taxa.  OK to prune "
                                     "these taxa from input trees?")
                             ? 1
                             : 0;
      if (r->pruneAnswer == 0)
        return printHooks.error(776,
                                "Taxon \"%s\" (#%d) has been deleted; its inclusion in tree description here is "
                                "not allowed.\tCurrent settings do not allow pruning of deleted taxa.  Tree input "
                                "will be aborted.",
                                taxonNameOf(r, taxon), static_cast<int>(taxon) + 1);
      r->prunedDeleted = true;
      group.pruned = true;
      return 0;
    }
    tip = ds->taxa->taxonToActive[taxon];
  }
  if (tip >= tree_->ntax) return printHooks.error(723, "Tree description invalid (too many nodes).");
  TreeNode *node = &tree_->tips[tip];
  node->firstChild = nullptr;
  append(group, node);
  attached_++;
  *attached = node;
  return 0;
}

// A member token (already read into token_): a taxon, a taxon set or a range of taxa.
int DescriptionParser::readMemberTaxa(const char *token) {
  if (resolveMember(reader_, token, &member_) != 0) return 1;
  if (!reader_->hyphenIsRange || lexer_.peek() != '-') return 0;
  lexer_.next();  // the hyphen
  if (member_.isSet)
    return printHooks.error(775, "Range of taxa is not allowed in this context (following taxon-set name).");
  uint32_t first = member_.taxa[0];
  char second[kTokenSize];
  if (lexer_.token(second, sizeof second, "();:,=-") < 0) return 1;
  MemberTaxa last;
  if (resolveMember(reader_, second, &last) != 0) return 1;
  if (last.isSet)
    return printHooks.error(775, "Range of taxa is not allowed in this context (following taxon-set name).");
  // A range that runs backwards would name no taxa and leave them out of the tree unsaid.
  if (last.taxa[0] < first) return printHooks.error(601, "Range of taxa is not valid.");
  member_.taxa.clear();
  for (uint32_t t = first; t <= last.taxa[0]; t++) member_.taxa.push_back(t);
  return 0;
}

// An optional label (ignored) and ":" length after a member. The length goes to member when
// lengths are stored; a member without one gets 0 (the top node the missing length).
int DescriptionParser::readLabelAndLength(TreeNode *member, bool lengthAllowed, bool isTop) {
  int c = lexer_.peek();
  if (c >= 0 && !std::strchr(":,);", c)) {
    char label[kTokenSize];
    if (lexer_.token(label, sizeof label, "();:,=") < 0) return 1;
    c = lexer_.peek();
  }
  TreeReader *r = reader_;
  if (c != ':') {
    if (member && r->storeLengths) {
      member->length = isTop ? kUnsetBranchLength : 0.0;
      if (!isTop) r->lengthMissing = true;
    }
    return 0;
  }
  lexer_.next();  // the colon
  char text[kTokenSize];
  double value = 0;
  if (lexer_.token(text, sizeof text, "(),;:[]") < 0) return 1;
  if (parseReal(text, &value) != 0)
    return printHooks.error(787, "Invalid branch length found in tree description: '%s'\tBranch lengths must be "
                                 "integers or real numbers.",
                            text);
  if (!lengthAllowed) return printHooks.error(774, "Assignment of branch lengths to a taxon-set is not allowed.");
  r->lengthsPresent = true;
  uint32_t decimals = lengthDecimals(text);
  if (decimals > r->decimals) r->decimals = decimals;
  if (member && r->storeLengths) member->length = value;
  return 0;
}

// Closes the innermost group: result is the node that stands for it in the enclosing group
// (the group, its only member, or null when pruning emptied it).
int DescriptionParser::closeGroup(TreeNode **result, bool *keepLength) {
  OpenGroup group = open_.back();
  open_.pop_back();
  *result = nullptr;
  *keepLength = false;
  uint32_t children = countChildren(group.node);
  if (constraint_ == kBackboneConstraint && group.members == 1)
    return printHooks.error(713, "Internal nodes must have at least two immediate descendants in backbone "
                                 "constraint trees.");
  if (children == 0 && !group.pruned)
    return printHooks.error(720, "Tree description is invalid.\tCheck the syntax carefully.");
  TreeNode *members = group.node->firstChild;
  group.node->firstChild = nullptr;
  freeOpenNodes_.push_back(group.node);
  // The outermost parentheses of a monophyly constraint are its base, where the taxa it
  // leaves out join: around one group, as in ((a,b)), they stay so that the group keeps
  // its own node beside those taxa.
  const bool base = constraint_ == kMonophylyConstraint && open_.empty() && children == 1 && members->firstChild &&
                    leavesOutTaxa(tree_, reader_);
  if (children >= 2 || base) {
    // A group that stays: an internal node of the tree takes its members.
    TreeNode *node = takePoolNode();
    if (!node) return printHooks.error(723, "Tree description invalid (too many nodes).");
    node->firstChild = members;
    for (TreeNode *c = members; c; c = c->nextSibling) c->parent = node;
    *result = node;
    *keepLength = true;
    return 0;
  }
  if (children == 1) *result = members;  // the group gives way to its member
  return 0;
}

int DescriptionParser::run() {
  TreeReader *r = reader_;
  uint32_t ntax = tree_->capacity;
  if (r->dataSet && !r->customNames && constraint_ == kNoConstraint) ntax = r->dataSet->activeTaxonCount;
  resetTree(tree_, ntax);
  for (uint32_t k = 2 * ntax; k > ntax; k--) pool_.push_back(&tree_->nodes[k]);
  std::fill(r->seen.begin(), r->seen.end(), 0);
  r->lengthsPresent = r->lengthMissing = false;
  const char *punct = r->hyphenIsRange ? "();:,=-" : "();:,=";

  rc_ = lexer_.token(token_, sizeof token_, punct);
  if (rc_ < 0) return 1;
  if (isPunct(token_, rc_, ';'))
    return printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that "
                                 "the number of items supplied for a list is correct).");
  if (!isPunct(token_, rc_, '('))
    return printHooks.error(725, "Unbalanced or missing parentheses in user-tree specification.");
  TreeNode *node = takeOpenGroupNode();
  open_.push_back({node, nullptr, 0, false});
  TreeNode *top = nullptr;
  for (;;) {
    // A member: a nested group or taxon tokens.
    rc_ = lexer_.token(token_, sizeof token_, punct);
    if (rc_ < 0) return 1;
    if (isPunct(token_, rc_, '(')) {
      open_.back().members++;
      open_.push_back({takeOpenGroupNode(), nullptr, 0, false});
      continue;
    }
    if (rc_ == kTokenPlain && token_[1] == '\0' && std::strchr(");:,=-", token_[0])) {
      if (token_[0] == ';') return printHooks.error(725, "Unbalanced or missing parentheses in user-tree specification.");
      return printHooks.error(720, "Tree description is invalid.\tCheck the syntax carefully.");
    }
    OpenGroup &group = open_.back();
    group.members++;
    if (readMemberTaxa(token_) != 0) return 1;
    TreeNode *single = nullptr;
    for (uint32_t t : member_.taxa) {
      TreeNode *attached = nullptr;
      if (attachTaxon(t, group, &attached) != 0) return 1;
      if (!member_.isSet) single = attached;
    }
    if (readLabelAndLength(single, !member_.isSet, false) != 0) return 1;
    // After a member: more members, or the end of one or more groups.
    for (;;) {
      rc_ = lexer_.token(token_, sizeof token_, punct);
      if (rc_ < 0) return 1;
      if (isPunct(token_, rc_, ',')) break;
      if (isPunct(token_, rc_, ';'))
        return printHooks.error(725, "Unbalanced or missing parentheses in user-tree specification.");
      if (!isPunct(token_, rc_, ')')) return printHooks.error(720, "Tree description is invalid.\tCheck the syntax carefully.");
      TreeNode *result = nullptr;
      bool keepLength = false;
      if (closeGroup(&result, &keepLength) != 0) return 1;
      if (open_.empty()) {
        top = result;
        if (readLabelAndLength(top, true, true) != 0) return 1;
        rc_ = lexer_.token(token_, sizeof token_, punct);
        if (rc_ < 0) return 1;
        if (!isPunct(token_, rc_, ';'))
          return printHooks.error(728, "Expecting semicolon.\tA common cause of this error is insufficient or "
                                       "unbalanced parentheses in the tree description.");
        break;
      }
      if (result) append(open_.back(), result);
      double ownLength = result ? result->length : 0.0;
      if (readLabelAndLength(keepLength ? result : nullptr, true, false) != 0) return 1;
      if (result && !keepLength) result->length = ownLength;  // a vanished group's length is dropped
    }
    if (open_.empty()) break;
  }
  if (!top) return printHooks.error(720, "Tree description is invalid.\tCheck the syntax carefully.");
  top = numberGroupsInPreorder(top, ntax);
  tree_->tipCount = attached_;
  // The completed tree hangs from the basal root node.
  TreeNode *basal = &tree_->nodes[0];
  basal->firstChild = top;
  basal->parent = basal->nextSibling = nullptr;
  top->parent = basal;
  top->nextSibling = nullptr;
  tree_->root = basal;
  return 0;
}

// The ancestor-function format: the k-th integer is the 1-based number of node k's ancestor
// (tips first), 0 for the root. Every node must be linked once, to exactly one root and
// without cycles.
int parseAncestorFunction(Tree *tree, TreeReader *reader) {
  DataSet *ds = reader->dataSet;
  if (ds && ds->activeTaxonCount != ds->taxonCount)
    return printHooks.error(0, "Input of trees as ancestor-functions is not allowed when taxa are deleted.\tYou can "
                               "restore all taxa, read in the trees, and then re-delete the taxa.");
  uint32_t ntax = tree->capacity;
  resetTree(tree, ntax);
  std::vector<int64_t> ancestor;
  char token[kTokenSize];
  for (;;) {
    int rc = readToken(token, sizeof token, nullptr, ";,", nullptr, false);
    if (rc < 0) return 1;
    if (isPunct(token, rc, ';')) break;
    if (isPunct(token, rc, ',')) continue;
    uint32_t value = 0;
    if (parseUnsignedDigits(token, &value) != 0 || value >= 2 * ntax)
      return printHooks.error(726, "Ancestor \"%s\" in ancestor function is not valid.", token);
    if (ancestor.size() >= 2 * size_t(ntax) - 1)
      return printHooks.error(724, "Ancestor function is not valid.");
    ancestor.push_back(static_cast<int64_t>(value) - 1);
  }
  auto invalid = [] { return printHooks.error(724, "Ancestor function is not valid."); };
  uint32_t count = static_cast<uint32_t>(ancestor.size());
  if (count == 0) return invalid();
  // parent[k]: the node above node k; a tip named as an ancestor hangs below the node instead.
  std::vector<int64_t> parent(std::max<size_t>(count, ntax), -2);
  auto setParent = [&](int64_t child, int64_t above) {
    if (child < 0 || child >= static_cast<int64_t>(parent.size()) || parent[child] != -2) return false;
    parent[child] = above;
    return true;
  };
  int64_t root = -1;
  for (uint32_t k = 0; k < count; k++) {
    int64_t a = ancestor[k];
    if (a < 0) {
      if (root >= 0 || !setParent(k, -1)) return invalid();
      root = k;
    } else if (a < static_cast<int64_t>(ntax) && k >= ntax) {
      if (!setParent(a, k)) return invalid();
    } else {
      if (a >= static_cast<int64_t>(count) || a == k || !setParent(k, a)) return invalid();
    }
  }
  if (root < 0) return invalid();
  // Every listed node must reach the root; a longer climb than there are nodes is a cycle.
  for (uint32_t k = 0; k < count; k++) {
    if (parent[k] == -2) continue;
    int64_t p = k;
    uint32_t steps = 0;
    while (p != root) {
      p = parent[p];
      if (p < 0 || ++steps > count) return invalid();
    }
  }
  TreeNode *nodes = tree->nodes;
  uint32_t tips = 0;
  for (uint32_t k = 0; k < parent.size(); k++) {
    if (parent[k] < 0) continue;
    TreeNode *child = &nodes[k + 1], *above = &nodes[parent[k] + 1];
    child->parent = above;
    child->nextSibling = nullptr;
    TreeNode **link = &above->firstChild;
    while (*link) link = &(*link)->nextSibling;
    *link = child;
  }
  TreeNode *top = &nodes[root + 1];
  // Tips have no children and internal nodes have some.
  for (uint32_t k = 0; k < parent.size(); k++) {
    bool linked = parent[k] != -2, hasChildren = nodes[k + 1].firstChild != nullptr;
    if (k < ntax ? hasChildren : linked && !hasChildren) return invalid();
    if (k < ntax && linked) tips++;
  }
  tree->tipCount = tips;
  TreeNode *basal = &nodes[0];
  basal->firstChild = top;
  top->parent = basal;
  top->nextSibling = nullptr;
  top->length = kUnsetBranchLength;
  tree->root = basal;
  return 0;
}

// Taxa a monophyly constraint does not name join its base.
void attachMissingTaxa(Tree *tree, TreeReader *reader) {
  TreeNode *top = tree->root->firstChild;
  TreeNode **link = &top->firstChild;
  while (*link) link = &(*link)->nextSibling;
  for (uint32_t t = 0; t < tree->ntax; t++) {
    if (isTipNamed(tree, reader, t)) continue;
    TreeNode *tip = &tree->tips[t];
    tip->parent = top;
    tip->nextSibling = nullptr;
    *link = tip;
    link = &tip->nextSibling;
    tree->tipCount++;
  }
}

} // namespace

// ---------------------------------------------------------------- readers and translations

uint32_t TaxonTokenCache::hashOf(std::string_view token) {
  uint32_t h = kHashStart;
  for (unsigned char c : token) h = hashStep(h, c);
  return h;
}

int32_t TaxonTokenCache::find(std::string_view token) const { return find(token, hashOf(token)); }

void TaxonTokenCache::insert(std::string_view token, int32_t taxon) {
  if (taxon < 0 || find(token) >= 0) return;
  if (2 * (used_ + 1) > slots_.size()) {
    // Grown to keep the table at most half full, so that probes stay short.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, 2 * old.size()), Slot{0, 0, 0, -1});
    const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
    for (const Slot &slot : old) {
      if (slot.taxon < 0) continue;
      uint32_t i = slot.hash & mask;
      while (slots_[i].taxon >= 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  const uint32_t h = hashOf(token), mask = static_cast<uint32_t>(slots_.size() - 1);
  uint32_t i = h & mask;
  while (slots_[i].taxon >= 0) i = (i + 1) & mask;
  slots_[i] = Slot{h, static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(token.size()), taxon};
  text_.append(token);
  used_++;
}

void TaxonTokenCache::clear() {
  slots_.clear();
  text_.clear();
  used_ = 0;
}

TaxonTokenCache &resolvedTaxonTokens(TreeReader *reader) {
  TaxonTokenCache &cache = reader->resolvedTaxa;
  const uint64_t serial = reader->translate ? reader->translate->serial : 0;
  const size_t entries = reader->translate ? reader->translate->entries.size() : 0;
  if (cache.tableSerial != serial || cache.tableEntries != entries) {
    cache.clear();
    cache.tableSerial = serial;
    cache.tableEntries = entries;
  }
  return cache;
}

int32_t findTaxonOfToken(TreeReader *reader, const char *token) {
  int32_t taxon = -1;
  const Set *members = nullptr;
  const char *name = token;
  return classifyToken(reader, token, &taxon, &members, &name) == TokenMeaning::taxon ? taxon : -1;
}

uint32_t lengthDecimals(const char *text) {
  if (std::strpbrk(text, "eE")) return 0;
  const char *point = std::strchr(text, '.');
  return point ? static_cast<uint32_t>(std::strlen(point + 1)) : 0;
}

void noteDescriptionLengths(TreeReader *reader) {
  if (reader->lengthsPresent) reader->lengthsPresentInRun = true;
  if (reader->lengthsPresent && reader->storeLengths) {
    setUsesStoredBranchLengths(true);
    if (reader->lengthMissing && reader->firstInconsistentTree == 0)
      reader->firstInconsistentTree = reader->treesRead + 1;
  }
}

TreeReader *newTreeReader(DataSet *dataSet, const std::vector<std::string> *names, bool storeLengths,
                          bool hyphenIsRange, bool reportInconsistentLengths) {
  auto *reader = new TreeReader{};
  reader->dataSet = dataSet;
  reader->customNames = names;
  reader->storeLengths = storeLengths;
  reader->hyphenIsRange = hyphenIsRange;
  reader->reportInconsistentLengths = reportInconsistentLengths;
  reader->pruneAnswer = -1;
  reader->matchMainRooting = true;
  reader->taxonSetNames = true;
  uint32_t count = taxonCountOf(reader);
  reader->seen.assign(count, 0);
  reader->nameHash = newHashTable(1024, count, kHashJenkins, nullptr);
  if (reader->nameHash && dataSet && dataSet->taxa && !names)
    for (uint32_t i = 0; i < count; i++)
      linkHashEntry(i + 1, hashBucketOfText(dataSet->taxa->taxonNames[i].c_str(), reader->nameHash), reader->nameHash);
  return reader;
}

TreeReader *freeTreeReader(TreeReader *reader) {
  if (!reader) return nullptr;
  freeTranslateTable(reader->translate);
  freeHashTable(reader->nameHash);
  freeTreeBuffer(reader->memoryCopy);
  freeSet(reader->matched);
  delete reader;
  return nullptr;
}

TranslateTable *newTranslateTable(uint32_t capacity) {
  static uint64_t tablesMade = 0;  // tables are made on the main thread only
  auto *table = new TranslateTable{};
  table->serial = ++tablesMade;
  table->entries.reserve(capacity);
  return table;
}

void addTranslation(TranslateTable *table, const char *token, const char *label, int32_t taxon) {
  table->entries.push_back({std::string(token).substr(0, kMaxTranslateText),
                            std::string(label).substr(0, kMaxTranslateText), taxon});
}

int hashTranslateTable(TranslateTable *table) {
  freeHashTable(table->hash);
  uint32_t count = static_cast<uint32_t>(table->entries.size());
  uint32_t buckets = 1;
  while (buckets < count) buckets *= 2;
  table->hash = newHashTable(buckets, count, kHashJenkins, nullptr);
  if (!table->hash) return 1;
  for (uint32_t i = 0; i < count; i++) {
    std::string key = lowerCopy(table->entries[i].token.c_str());
    linkHashEntry(i + 1, hashBucketOfText(key.c_str(), table->hash), table->hash);
  }
  return 0;
}

uint32_t lookupTranslation(const char *token, const TranslateTable *table) {
  if (!table) return 0;
  uint32_t count = static_cast<uint32_t>(table->entries.size());
  uint32_t number = 0;
  if (isAllDigits(token) && parseUnsignedDigits(token, &number) == 0 && number >= 1 && number <= count &&
      compareIgnoringCase(table->entries[number - 1].token.c_str(), token) == 0)
    return number;
  if (!table->hash) {
    for (uint32_t i = 0; i < count; i++)
      if (compareIgnoringCase(table->entries[i].token.c_str(), token) == 0) return i + 1;
    return 0;
  }
  std::string key = lowerCopy(token);
  for (uint32_t e = getHashBucketHead(table->hash, hashBucketOfText(key.c_str(), table->hash)); e;
       e = getHashChainNextOf(table->hash, e))
    if (compareIgnoringCase(table->entries[e - 1].token.c_str(), token) == 0) return e;
  return 0;
}

const char *translateToken(const TranslateTable *table, const char *token) {
  uint32_t entry = lookupTranslation(token, table);
  return entry ? table->entries[entry - 1].label.c_str() : token;
}

TranslateTable *freeTranslateTable(TranslateTable *table) {
  if (!table) return nullptr;
  freeHashTable(table->hash);
  delete table;
  return nullptr;
}

// ---------------------------------------------------------------- descriptions

int parseTreeDescription(Tree *tree, TreeReader *reader, int constraintMode) {
  // The caller decides the rooting before the description is read; the reset keeps it.
  int rc;
  if (reader->ancestorFunction) {
    std::fill(reader->seen.begin(), reader->seen.end(), 0);
    reader->lengthsPresent = reader->lengthMissing = false;
    rc = parseAncestorFunction(tree, reader);
  } else {
    DescriptionParser parser(tree, reader, constraintMode);
    rc = parser.run();
  }
  if (rc != 0) return 1;
  noteDescriptionLengths(reader);
  TreeNode *top = tree->root->firstChild;
  if (constraintMode == kMonophylyConstraint) attachMissingTaxa(tree, reader);
  if (constraintMode != kNoConstraint) {
    // Constraint trees hang from their top node.
    top->parent = nullptr;
    tree->root->firstChild = nullptr;
    tree->root = top;
  } else {
    // A tree stored with lengths gets 0 at its top even when read before any description had
    // lengths: else the missing-length mark would be kept with it and shown as a length.
    if (top->length == kUnsetBranchLength && (usesStoredBranchLengths() || reader->storeLengths)) top->length = 0.0;
    bool rooted = (tree->flags & kTreeRooted) != 0;
    uint32_t needed = rooted ? 2 : 3;
    if (tree->tipCount < needed)
      return printHooks.error(721,
                              "User-supplied %s trees must contain at least %d terminal taxa.\tThis message may "
                              "reflect a more serious problem with the tree description syntax.",
                              rooted ? "rooted" : "unrooted", static_cast<int>(needed));
  }
  suppressUnaryNodes(tree);
  markTreeTaxaChanged(tree);
  return 0;
}

int checkRootedConsistency(bool rooted, const char *) {
  TreeBuffer *main = getTreeBuffer(nullptr);
  if (!main) return 0;
  if (main->count == 0) {
    setTreesRooted(main, rooted);
    return 0;
  }
  if (areTreesRooted(main) != rooted) return printHooks.error(729, "You cannot mix rooted and unrooted trees.");
  return 0;
}

int parseTreeWeight(const char *, char terminator, double *weight) {
  TokenPosition start;
  saveTokenPosition(&start);
  char text[kTokenSize], denominator[kTokenSize];
  const char punct[] = {'/', ';', terminator, '\0'};
  if (readToken(text, sizeof text, nullptr, punct, nullptr, false) < 0) return 1;
  if (text[0] == terminator && text[1] == '\0')
    return printHooks.error(773, "Expecting tree weight found \"%s\"", text);
  double value = 0;
  if (parseReal(text, &value) != 0)
    return printHooks.error(771, "Value specified in tree weight (\"%s\") is invalid.", text);
  // Blanks may separate weights (treeWts); otherwise a fraction or the end must follow.
  auto peekRaw = [] {
    int c = nextCharSkippingComments();
    if (c >= 0) ungetChar(c);
    return c;
  };
  auto isBlank = [](int c) { return c >= 0 && std::strchr(getWhitespaceChars(), c) != nullptr; };
  int next = peekRaw();
  if (next == '/') {
    nextCharSkippingComments();
    if (readToken(denominator, sizeof denominator, nullptr, punct, nullptr, false) < 0) return 1;
    if ((denominator[0] == terminator || denominator[0] == ';' || denominator[0] == '/') && denominator[1] == '\0')
      return printHooks.error(772, "Missing tree-weight denominator in fraction starting with \"%s/\".", text);
    double divisor = 0;
    if (parseReal(denominator, &divisor) != 0 || divisor == 0)
      return printHooks.error(771, "Value specified in tree weight (\"%s\") is invalid.", denominator);
    value /= divisor;
    next = peekRaw();
  }
  if (isBlank(next)) {
    // In a list of weights (terminator ';') a blank ends this one; inside a comment only
    // blanks may come before the closing bracket.
    if (terminator == ';') {
      next = terminator;
    } else {
      do next = nextCharSkippingComments();
      while (isBlank(next));
      if (next >= 0) ungetChar(next);
    }
  }
  if (next != terminator && next != ';')
    return printHooks.error(122, "Expecting '%c', found '%c'.", terminator, next < 0 ? ' ' : next);
  if (value < 0) {
    restoreTokenPosition(&start);
    return printHooks.error(770, "Tree weight must be nonnegative: %s", text);
  }
  *weight = value;
  return 0;
}

namespace {

// The comments before a description.
struct StatementComments {
  int rooting = -1;  // 1 [&R], 0 [&U], -1 none
  bool forceRooted, forceUnrooted;
  double *weight;
};

int onUnrootedComment(void *argument) {
  auto *c = static_cast<StatementComments *>(argument);
  c->rooting = 0;
  return c->forceRooted ? 0 : checkRootedConsistency(false, "&U");
}

int onRootedComment(void *argument) {
  auto *c = static_cast<StatementComments *>(argument);
  c->rooting = 1;
  return c->forceUnrooted ? 0 : checkRootedConsistency(true, "&R");
}

int onWeightComment(void *argument) {
  auto *c = static_cast<StatementComments *>(argument);
  return parseTreeWeight(nullptr, ']', c->weight);
}

} // namespace

int readTreeStatementHead(TreeReader *reader, Tree *tree, bool defaultRooted, bool forceRooted, bool forceUnrooted,
                          bool *rooted, double *weight) {
  *weight = 1.0;
  StatementComments comments{-1, forceRooted, forceUnrooted, weight};
  const BracketCommand handlers[] = {
      {"U", onUnrootedComment, &comments},
      {"R", onRootedComment, &comments},
      {"W", onWeightComment, &comments},
  };
  if (readBracketCommands(handlers, 3) != 0) return 1;
  *rooted = forceRooted ? true : forceUnrooted ? false : comments.rooting >= 0 ? comments.rooting == 1 : defaultRooted;
  if (reader->matchMainRooting && checkRootedConsistency(*rooted, *rooted ? "&R" : "&U") != 0) return 1;
  if (*rooted)
    tree->flags |= kTreeRooted;
  else
    tree->flags &= ~kTreeRooted;
  return 0;
}

int readTreeStatementBody(TreeReader *reader, Tree *tree, bool rooted) {
  if (parseTreeDescription(tree, reader, kNoConstraint) != 0) return 1;
  if (!rooted) unrootTree(tree, nullptr, usesStoredBranchLengths());
  return 0;
}

int parseTreeStatement(TreeReader *reader, Tree *tree, bool defaultRooted, bool forceRooted, bool forceUnrooted,
                       const char *, double *weight) {
  double localWeight = 1.0;
  if (!weight) weight = &localWeight;
  bool rooted = false;
  if (readTreeStatementHead(reader, tree, defaultRooted, forceRooted, forceUnrooted, &rooted, weight) != 0) return 1;
  return readTreeStatementBody(reader, tree, rooted);
}
