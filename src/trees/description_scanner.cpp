// The fast reader of plain tree descriptions. The description is taken from the input in
// runs up to its semicolon, scanned as the general reader's lexer would split it, and given
// up (the input put back untouched) at the first thing that reader would treat otherwise:
// so a description read here gives exactly the tree, lengths and record the general path
// gives, and every other description, with its errors and messages, goes that way.
#include "trees/description_scanner.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/input_stream.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/taxon_status.h"
#include "lang/nexus_tokenizer.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_description.h"
#include "trees/tree_surgery.h"
#include "trees/trees_in_memory.h"

namespace {

constexpr size_t kScannerTokenSize = 256;  // the general reader's token buffer (longer tokens are cut)
constexpr size_t kScannerRunRoom = 8192;

bool isScannerBlank(char c) { return c == ' ' || c == '\t'; }

// A length of at most 15 significant digits and a power of ten within 22: the value is one
// correctly rounded operation on exact operands, as strtod gives it. Other texts: false.
bool parseShortDecimal(const char *text, size_t n, double *value) {
  static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = 0;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint64_t mantissa = 0;
  int digits = 0, scale = 0;
  bool any = false;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
    any = true;
    if (mantissa == 0 && text[i] == '0') continue;
    if (++digits > 15) return false;
    mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i < n && text[i] == '.') {
    for (i++; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
      any = true;
      scale++;
      if (mantissa == 0 && text[i] == '0') continue;
      if (++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
    }
  }
  if (!any || i != n || scale > 22) return false;
  double v = static_cast<double>(mantissa);
  if (scale) v /= kPowers[scale];
  *value = negative ? -v : v;
  return true;
}

} // namespace

DescriptionScanner::DescriptionScanner() {
  // The bytes a run stops at: those the tokenizer handles itself (line ends, other control
  // bytes, comments, quotes, hash comments) and the semicolon that ends the description.
  for (int c = 0; c < 256; c++) stop_[c] = c < 32 ? c != '\t' : c == 127;
  for (unsigned char c : {'[', ']', '\'', '#', ';'}) stop_[c] = true;
  auto fill = [](bool (&table)[256], const char *punct) {
    for (int c = 0; c < 256; c++) table[c] = c == ' ' || c == '\t' || (c != 0 && std::strchr(punct, c));
  };
  fill(nameEnds_[0], "();:,=");
  fill(nameEnds_[1], "();:,=-");
  fill(labelEnds_, "();:,=");
  fill(lengthEnds_, "(),;:[]");
}

// The description's bytes up to its semicolon, when nothing but plain bytes comes before it.
bool DescriptionScanner::acquire() {
  InputStream *input = getCurrentInput();
  if (!input || !input->hasSource) return false;
  before_ = *input;
  const InputStream &before = before_;
  size_t total = 0;
  for (;;) {
    if (text_.size() < total + kScannerRunRoom) text_.resize(std::max(2 * text_.size(), total + kScannerRunRoom));
    const size_t room = text_.size() - total;
    const size_t n = readInputRun(stop_, text_.data() + total, room);
    total += n;
    if (n < room) break;
  }
  if (peekInputByte() != ';') {
    giveBackInputRuns(total, before);
    return false;
  }
  length_ = total;
  return true;
}

bool DescriptionScanner::scan(TreeReader *reader, uint32_t ntax, uint32_t minimumTips,
                              ScannedDescription &description) {
  if (!acquire()) return false;
  // What parsing changes in the reader is put back when the description is given up.
  const uint32_t decimals = reader->decimals;
  if (!parse(reader, ntax, work_) || work_.tips < minimumTips) {
    reader->decimals = decimals;
    reader->lengthsPresent = reader->lengthMissing = false;
    std::fill(reader->seen.begin(), reader->seen.end(), 0);
    // Nothing but the runs was read since acquire: giving back their bytes restores it.
    giveBackInputRuns(length_, before_);
    return false;
  }
  // The semicolon, read as the general reader reads it: the tokenizer's state after the
  // description is the same.
  char token[kScannerTokenSize];
  readToken(token, sizeof token, nullptr, reader->hyphenIsRange ? "();:,=-" : "();:,=", nullptr, false);
  std::swap(work_, description);
  return true;
}

bool DescriptionScanner::parse(TreeReader *reader, uint32_t ntax, ScannedDescription &description) {
  const DataSet *ds = reader->dataSet;
  if (!ds || !ds->taxa || reader->customNames) return false;
  const char *text = text_.data();
  const size_t n = length_;
  const bool keepUnderscores = getKeepUnderscores();
  const bool *nameEnds = nameEnds_[reader->hyphenIsRange ? 1 : 0];
  const bool storeLengths = reader->storeLengths;
  std::fill(reader->seen.begin(), reader->seen.end(), 0);
  reader->lengthsPresent = reader->lengthMissing = false;
  description.nodes.clear();
  description.tips = description.groups = 0;
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < n && isScannerBlank(text[at])) at++;
  };
  // What follows a member: a label (ignored) and ":" with a length. The top's missing
  // length is the unset value; another member's is 0 and marks the description.
  auto labelAndLength = [&](ScannedDescription::Node &node, bool isTop) {
    skipBlanks();
    char c = at < n ? text[at] : ';';
    if (c != ':' && c != ',' && c != ')' && c != ';') {
      if (labelEnds_[static_cast<unsigned char>(c)]) return false;  // a lone "(" or "=" as label
      while (at < n && !labelEnds_[static_cast<unsigned char>(text[at])]) at++;
      skipBlanks();
      c = at < n ? text[at] : ';';
    }
    if (c != ':') {
      node.length = isTop ? kUnsetBranchLength : 0.0;
      if (storeLengths && !isTop) reader->lengthMissing = true;
      return true;
    }
    at++;
    skipBlanks();
    const size_t start = at;
    while (at < n && !lengthEnds_[static_cast<unsigned char>(text[at])]) at++;
    const size_t size = at - start;
    if (size == 0 || size >= kScannerTokenSize - 1) return false;
    double value = 0;
    if (!parseShortDecimal(text + start, size, &value)) {
      char token[kScannerTokenSize];
      std::memcpy(token, text + start, size);
      token[size] = 0;
      if (std::memchr(token, '_', size) || parseReal(token, &value) != 0) return false;
    }
    char token[kScannerTokenSize];
    std::memcpy(token, text + start, size);
    token[size] = 0;
    reader->lengthsPresent = true;
    reader->decimals = std::max(reader->decimals, lengthDecimals(token));
    node.length = value;
    return true;
  };

  skipBlanks();
  if (at >= n || text[at] != '(') return false;
  at++;
  std::vector<ScannedDescription::Node> &nodes = description.nodes;
  nodes.push_back({-1, -1, 0.0});
  std::vector<OpenGroup> &open = open_;
  open.clear();
  open.push_back({0, 0});
  char name[kScannerTokenSize];
  for (;;) {
    skipBlanks();
    if (at >= n) return false;
    char c = text[at];
    if (c == '(') {
      at++;
      open.back().members++;
      nodes.push_back({open.back().node, -1, 0.0});
      open.push_back({static_cast<int32_t>(nodes.size() - 1), 0});
      continue;
    }
    if (nameEnds[static_cast<unsigned char>(c)]) return false;
    // A taxon token: a word as the lexer reads it, underscores as blanks unless kept.
    size_t size = 0;
    while (at < n && !nameEnds[static_cast<unsigned char>(text[at])]) {
      if (size + 1 >= kScannerTokenSize) return false;
      const char ch = text[at++];
      name[size++] = ch == '_' && !keepUnderscores ? ' ' : ch;
    }
    while (size > 1 && isScannerBlank(name[size - 1])) size--;
    name[size] = 0;
    if (reader->hyphenIsRange) {
      skipBlanks();
      if (at < n && text[at] == '-') return false;  // a range of taxa
    }
    const int32_t taxon = findTaxonOfToken(reader, name);
    if (taxon < 0 || static_cast<size_t>(taxon) >= reader->seen.size() || reader->seen[taxon]) return false;
    if (isTaxonDeleted(static_cast<uint32_t>(taxon), ds)) return false;
    const uint32_t tip = ds->taxa->taxonToActive[taxon];
    if (tip >= ntax) return false;
    reader->seen[taxon] = 1;
    open.back().members++;
    nodes.push_back({open.back().node, static_cast<int32_t>(tip), 0.0});
    description.tips++;
    if (!labelAndLength(nodes.back(), false)) return false;
    // After a member: another one, or the end of one or more groups.
    for (;;) {
      skipBlanks();
      if (at >= n) return false;
      c = text[at++];
      if (c == ',') break;
      if (c != ')') return false;
      if (open.back().members < 2) return false;  // a group that gives way to its member
      const int32_t closed = open.back().node;
      open.pop_back();
      description.groups++;
      if (open.empty()) {
        if (!labelAndLength(nodes[closed], true)) return false;
        skipBlanks();
        return at == n;
      }
      if (!labelAndLength(nodes[closed], false)) return false;
    }
  }
}

// ---------------------------------------------------------------- encoding

// The encoding of the tree below the start node (tip numbers in tip_, the branch-record
// lengths in edge_, children in canonical order), as the buffer's encoder writes it.
template <typename Id> void DescriptionScanner::emit(const TreeBuffer *buffer, int32_t start, int32_t holderTip,
                                                     double holderLength) {
  const uint32_t flag = buffer->tipFlag, firstInternal = buffer->ntax;
  encoding_.assign(buffer->bytesPerTree, 0);
  Id *out = reinterpret_cast<Id *>(encoding_.data());
  lengths_.clear();
  lengths_.push_back(holderLength);
  // An internal node's number counts the internal nodes that close before it in postorder:
  // in preorder, those before it less its ancestors (all internal), plus its own internal
  // descendants.
  auto number = [&](int32_t v, uint32_t internalBefore, int32_t depth) -> uint32_t {
    if (tip_[v] >= 0) return static_cast<uint32_t>(tip_[v]);
    return firstInternal + internalBefore - static_cast<uint32_t>(depth) + static_cast<uint32_t>(internalSize_[v]) - 1;
  };
  uint32_t pos = 2, internalBefore = 0;
  closing_[start] = 0;
  depth_[start] = 0;
  for (int32_t v = start;;) {
    const bool tip = firstChild_[v] < 0;
    const int32_t sibling = nextSibling_[v];
    out[pos] = static_cast<Id>(number(v, internalBefore, depth_[v]) | (tip ? flag : 0));
    if (sibling >= 0)
      out[pos + 1] = static_cast<Id>(number(sibling, internalBefore + static_cast<uint32_t>(internalSize_[v]), depth_[v]));
    else
      out[pos + 1] = static_cast<Id>(tip ? flag | static_cast<uint32_t>(closing_[v]) : flag);
    pos += 2;
    lengths_.push_back(edge_[v]);
    if (!tip) {
      internalBefore++;
      for (int32_t c = firstChild_[v]; c >= 0; c = nextSibling_[c]) {
        depth_[c] = depth_[v] + 1;
        closing_[c] = nextSibling_[c] >= 0 ? 0 : closing_[v] + 1;
      }
      v = firstChild_[v];
      continue;
    }
    while (v != start && nextSibling_[v] < 0) v = parent_[v];
    if (v == start) break;
    v = nextSibling_[v];
  }
  out[0] = static_cast<Id>(pos / 2);
  out[1] = static_cast<Id>(holderTip < 0 ? flag : static_cast<uint32_t>(holderTip));
  out[pos] = 0;
  out[pos + 1] = 0;
}

int DescriptionScanner::encode(const ScannedDescription &description, const TreeBuffer *buffer, bool rooted,
                               bool mergeLengths, double holderLength) {
  const auto &nodes = description.nodes;
  const int32_t n = static_cast<int32_t>(nodes.size());
  parent_.resize(n);
  edge_.resize(n);
  tip_.resize(n);
  for (int32_t i = 0; i < n; i++) {
    parent_[i] = nodes[i].parent;
    edge_[i] = nodes[i].length;
    tip_[i] = nodes[i].tip;
  }
  int32_t start = 0, holderTip = -1;
  uint32_t internal = description.groups;
  if (!rooted) {
    // As unrootTree does it: a top group of two members is dissolved, its members joined by
    // one branch (hung from the internal one); then the tree is hung from its first tip,
    // every branch's length going to the node below it.
    firstChild_.assign(n, -1);
    for (int32_t i = n - 1; i > 0; i--)
      if (parent_[i] == 0) firstChild_[0] = i;  // the top's first member
    const int32_t q0 = firstChild_[0];
    int32_t second = -1, members = 0;
    for (int32_t i = 1; i < n; i++)
      if (parent_[i] == 0 && ++members == 2) second = i;
    if (members == 2) {
      int32_t q = q0, r = second;
      if (tip_[r] >= 0 && tip_[q] < 0) std::swap(q, r);  // the base must take children
      parent_[r] = -1;
      parent_[q] = r;
      if (mergeLengths) edge_[q] += edge_[r];
      parent_[0] = -2;  // the top is gone
      internal--;
    }
    int32_t t = -1;
    for (int32_t i = 0; i < n; i++)
      if (tip_[i] >= 0 && (t < 0 || tip_[i] < tip_[t])) t = i;
    // Reverse the path from the tip up to the old base.
    int32_t below = t, v = parent_[t];
    double carried = edge_[t];
    parent_[t] = -2;
    while (v >= 0) {
      const int32_t up = parent_[v];
      const double own = edge_[v];
      parent_[v] = below;
      edge_[v] = carried;
      carried = own;
      below = v;
      v = up;
    }
    holderTip = tip_[t];
    for (int32_t i = 0; i < n; i++)
      if (parent_[i] == t) start = i;
    parent_[start] = -1;
    holderLength = 0.0;
  }
  if (buffer->ntax + internal > buffer->tipFlag) return 1;
  // Children lists, a preorder from the start node, then lowest tips and internal counts.
  firstChild_.assign(n, -1);
  nextSibling_.assign(n, -1);
  for (int32_t i = n - 1; i >= 0; i--) {
    const int32_t p = parent_[i];
    if (p < 0) continue;
    nextSibling_[i] = firstChild_[p];
    firstChild_[p] = i;
  }
  order_.clear();
  for (int32_t v = start;;) {
    order_.push_back(v);
    if (firstChild_[v] >= 0) {
      v = firstChild_[v];
      continue;
    }
    while (v != start && nextSibling_[v] < 0) v = parent_[v];
    if (v == start) break;
    v = nextSibling_[v];
  }
  key_.resize(n);
  internalSize_.resize(n);
  closing_.resize(n);
  depth_.resize(n);
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    const int32_t v = *it;
    if (firstChild_[v] < 0) {
      key_[v] = tip_[v];
      internalSize_[v] = 0;
      continue;
    }
    int32_t key = INT_MAX, size = 1;
    for (int32_t c = firstChild_[v]; c >= 0; c = nextSibling_[c]) {
      key = std::min(key, key_[c]);
      size += internalSize_[c];
    }
    key_[v] = key;
    internalSize_[v] = size;
    // Children by their lowest tip (no two alike), as sortSubtrees orders them.
    const int32_t a = firstChild_[v], b = nextSibling_[a];
    if (b >= 0 && nextSibling_[b] < 0) {
      if (key_[b] < key_[a]) {
        firstChild_[v] = b;
        nextSibling_[b] = a;
        nextSibling_[a] = -1;
      }
      continue;
    }
    children_.clear();
    for (int32_t c = a; c >= 0; c = nextSibling_[c]) children_.push_back(c);
    std::sort(children_.begin(), children_.end(), [&](int32_t x, int32_t y) { return key_[x] < key_[y]; });
    firstChild_[v] = children_[0];
    for (size_t k = 0; k < children_.size(); k++)
      nextSibling_[children_[k]] = k + 1 < children_.size() ? children_[k + 1] : -1;
  }
  if (buffer->idWidth == 1)
    emit<uint8_t>(buffer, start, holderTip, holderLength);
  else
    emit<uint16_t>(buffer, start, holderTip, holderLength);
  return 0;
}

// ---------------------------------------------------------------- the tree left behind

void rebuildScannedTree(Tree *tree, const ScannedDescription &description, uint32_t ntax, bool storeLengths,
                        bool rooted, bool mergeLengths) {
  resetTree(tree, ntax);
  const auto &nodes = description.nodes;
  // Groups take the internal slots in the order the description opens them.
  std::vector<TreeNode *> place(nodes.size());
  std::vector<TreeNode *> last(nodes.size(), nullptr);
  uint32_t groups = 0;
  for (size_t i = 0; i < nodes.size(); i++) {
    TreeNode *node = nodes[i].tip >= 0 ? &tree->tips[nodes[i].tip] : &tree->nodes[ntax + 1 + groups++];
    place[i] = node;
    node->firstChild = node->nextSibling = node->parent = nullptr;
    if (storeLengths) node->length = nodes[i].length;
    if (nodes[i].parent < 0) continue;
    TreeNode *parent = place[nodes[i].parent];
    node->parent = parent;
    (last[nodes[i].parent] ? last[nodes[i].parent]->nextSibling : parent->firstChild) = node;
    last[nodes[i].parent] = node;
  }
  tree->tipCount = description.tips;
  TreeNode *basal = &tree->nodes[0], *top = place[0];
  basal->firstChild = top;
  basal->parent = basal->nextSibling = nullptr;
  top->parent = basal;
  top->nextSibling = nullptr;
  tree->root = basal;
  suppressUnaryNodes(tree);
  markTreeTaxaChanged(tree);
  if (!rooted) unrootTree(tree, nullptr, mergeLengths);
}
