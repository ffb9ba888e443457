// The fast reader of plain tree descriptions. The description is taken from the input in
// runs up to its semicolon, scanned as the general reader's lexer would split it, and given
// up (the input put back untouched) at the first thing that reader would treat otherwise:
// so a description read here gives exactly the tree, lengths and record the general path
// gives, and every other description, with its errors and messages, goes that way.
#include "trees/description_scanner.h"

#include <algorithm>
#include <bit>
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

// The number of decimal digits the eight bytes of chunk (in memory order) begin with. A byte
// is a digit when its high half is 3 and adding 6 leaves it so; a carry out of a byte that is
// no digit may spoil the bytes after it, which are not counted anyway.
static_assert(std::endian::native == std::endian::little, "eight digits are read as one little-endian word");
unsigned leadingDigits(uint64_t chunk) {
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u, kThrees = 0x3030303030303030u;
  const uint64_t nonDigits = ((chunk & kHigh) ^ kThrees) | (((chunk + 0x0606060606060606u) & kHigh) ^ kThrees);
  return nonDigits ? static_cast<unsigned>(std::countr_zero(nonDigits)) / 8 : 8;
}
// The value of eight digit bytes (in memory order); bytes of 0 read as the digit 0.
uint64_t eightDigitsValue(uint64_t chunk) {
  chunk = ((chunk & 0x0F0F0F0F0F0F0F0Fu) * 2561) >> 8;
  chunk = ((chunk & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((chunk & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The common shape of a length, read with a fixed number of word reads: fewer than eight
// digits, then a point and fewer than sixteen digits (or none), their value at most 2^53.
// The value is the digits' integer divided by a power of ten, both exact: one correctly
// rounded operation, as strtod gives it. False when the text has another shape (p, value
// and decimals then untouched). The sixteen bytes after the point may be read: the text has
// room past its end mark.
inline bool readCommonDecimal(const char *&p, const bool (&ends)[256], double *value, uint32_t *decimals) {
  const char *q = p;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') q++;
  uint64_t mantissa = 0;
  unsigned whole = 1;
  if (q[0] != '0' || q[1] != '.') {  // "0." is the most common start, and adds nothing
    uint64_t chunk;
    std::memcpy(&chunk, q, 8);
    whole = leadingDigits(chunk);
    if (whole == 8) return false;
    if (whole) mantissa = eightDigitsValue(chunk << (64 - 8 * whole));
  }
  q += whole;
  unsigned scale = 0;
  if (*q == '.') {
    q++;
    uint64_t low, high;
    std::memcpy(&low, q, 8);
    std::memcpy(&high, q + 8, 8);
    scale = leadingDigits(low);
    if (scale == 8) {
      const unsigned more = leadingDigits(high);
      if (more == 8) return false;
      mantissa = (mantissa * kScales[8] + eightDigitsValue(low)) * kScales[more];
      if (more) mantissa += eightDigitsValue(high << (64 - 8 * more));
      scale += more;
    } else if (scale) {
      mantissa = mantissa * kScales[scale] + eightDigitsValue(low << (64 - 8 * scale));
    }
    q += scale;
  }
  // More than 19 digits may have wrapped the sum: such texts go the general way.
  if (whole + scale == 0 || whole + scale > 19 || mantissa > (uint64_t{1} << 53) ||
      !ends[static_cast<unsigned char>(*q)])
    return false;
  double v = static_cast<double>(mantissa);
  if (scale) v /= kPowers[scale];
  *value = negative ? -v : v;
  *decimals = scale;
  p = q;
  return true;
}

// The other lengths of at most 15 significant digits, no exponent, and at most 22 decimals
// (leading zeros, longer runs of digits), read as readCommonDecimal reads its own.
bool readOtherDecimal(const char *&p, const bool (&ends)[256], double *value, uint32_t *decimals) {
  const char *q = p;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') q++;
  uint64_t mantissa = 0;
  int digits = 0;
  // Digits up to eight at a time (the text has room past its end mark): the run of digits
  // a word begins with, moved to its high end so that the bytes before it read as zeros.
  // More than 15 in all are refused below, whatever their sum became.
  auto takeDigits = [&] {
    for (;;) {
      uint64_t chunk;
      std::memcpy(&chunk, q, 8);
      const unsigned n = leadingDigits(chunk);
      if (n == 0) return;
      mantissa = mantissa * kScales[n] + eightDigitsValue(chunk << (64 - 8 * n));
      q += n;
      digits += static_cast<int>(n);
      if (n < 8) return;
    }
  };
  const char *first = q;
  while (*q == '0') q++;  // leading zeros are no significant digits
  takeDigits();
  bool any = q != first;
  int scale = 0;
  if (*q == '.') {
    q++;
    const char *fraction = q;
    if (mantissa == 0)
      while (*q == '0') q++;  // nor are zeros after the point before the first other digit
    takeDigits();
    scale = static_cast<int>(q - fraction);
    any = any || q != fraction;
  }
  if (!any || digits > 15 || scale > 22 || !ends[static_cast<unsigned char>(*q)]) return false;
  double v = static_cast<double>(mantissa);
  if (scale) v /= kPowers[scale];
  *value = negative ? -v : v;
  *decimals = static_cast<uint32_t>(scale);
  p = q;
  return true;
}

// A length of at most 15 significant digits (or a value of at most 2^53), no exponent, and at
// most 22 decimals, read from p up to a byte that ends it (which p is left at): its value is
// one correctly rounded operation on exact operands, as strtod gives it. Other texts: false
// (p then anywhere).
inline bool readShortDecimal(const char *&p, const bool (&ends)[256], double *value, uint32_t *decimals) {
  return readCommonDecimal(p, ends, value, decimals) || readOtherDecimal(p, ends, value, decimals);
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
    const size_t room = text_.size() - total - 1;  // a byte kept for the end mark
    const size_t n = readInputRun(stop_, text_.data() + total, room);
    total += n;
    if (n < room) break;
  }
  if (peekInputByte() != ';') {
    giveBackInputRuns(total, before);
    return false;
  }
  length_ = total;
  // The semicolon as an end mark: it ends every word and no scan passes it. Readers of eight
  // bytes at a time may look past it, into the padding.
  if (text_.size() < total + 16) text_.resize(total + 16);
  text_[total] = ';';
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

void ScannedDescription::reserve(uint32_t count) {
  if (parent.size() >= count) return;
  for (auto *v : {&parent, &tip, &firstChild, &nextSibling, &lowestTip, &internalSize}) v->resize(count);
  length.resize(count);
}

// A label (ignored) and ":" with a length after a member, from p. The top's missing length
// is the unset value; another member's is 0 and marks the description. False when the
// general reader would read them otherwise.
bool DescriptionScanner::labelAndLength(const char *&p, TreeReader *reader, double *length, bool isTop) {
  while (isScannerBlank(*p)) p++;
  char c = *p;
  if (c != ':' && c != ',' && c != ')' && c != ';') {
    if (labelEnds_[static_cast<unsigned char>(c)]) return false;  // a lone "(" or "=" as label
    while (!labelEnds_[static_cast<unsigned char>(*p)]) p++;
    while (isScannerBlank(*p)) p++;
    c = *p;
  }
  if (c != ':') {
    *length = isTop ? kUnsetBranchLength : 0.0;
    if (reader->storeLengths && !isTop) reader->lengthMissing = true;
    return true;
  }
  p++;
  while (isScannerBlank(*p)) p++;
  const char *start = p;
  double value = 0;
  uint32_t decimals = 0;
  if (readShortDecimal(p, lengthEnds_, &value, &decimals)) {
    reader->lengthsPresent = true;
    if (decimals > reader->decimals) reader->decimals = decimals;
    *length = value;
    return true;
  }
  p = start;
  while (!lengthEnds_[static_cast<unsigned char>(*p)]) p++;
  const size_t size = static_cast<size_t>(p - start);
  if (size == 0 || size >= kScannerTokenSize - 1) return false;
  char token[kScannerTokenSize];
  std::memcpy(token, start, size);
  token[size] = 0;
  if (std::memchr(token, '_', size) || parseReal(token, &value) != 0) return false;
  decimals = lengthDecimals(token);
  reader->lengthsPresent = true;
  if (decimals > reader->decimals) reader->decimals = decimals;
  *length = value;
  return true;
}

// Splits the description as the general reader's lexer would, and takes it only where that
// reader would give the same tree: see scan. The text ends with a semicolon as end mark.
bool DescriptionScanner::parse(TreeReader *reader, uint32_t ntax, ScannedDescription &d) {
  const DataSet *ds = reader->dataSet;
  if (!ds || !ds->taxa || reader->customNames || ntax == 0) return false;
  const char *p = text_.data();
  const bool keepUnderscores = getKeepUnderscores();
  const bool *const nameEnds = nameEnds_[reader->hyphenIsRange ? 1 : 0];
  const bool hyphenIsRange = reader->hyphenIsRange;
  const bool someDeleted = ds->activeTaxonCount != ds->taxonCount;
  const uint32_t *const taxonToActive = ds->taxa->taxonToActive.data();
  uint8_t *const seen = reader->seen.data();
  const size_t taxa = reader->seen.size();
  const TaxonTokenCache &cache = resolvedTaxonTokens(reader);
  std::fill(reader->seen.begin(), reader->seen.end(), 0);
  reader->lengthsPresent = reader->lengthMissing = false;
  // A description the general reader takes has fewer nodes than this (two members a group).
  const uint32_t capacity = 2 * ntax;
  d.reserve(capacity);
  int32_t *const parent = d.parent.data(), *const tipOf = d.tip.data(), *const firstChild = d.firstChild.data(),
                 *const nextSibling = d.nextSibling.data(), *const lowest = d.lowestTip.data(),
                 *const internalSize = d.internalSize.data();
  double *const length = d.length.data();
  uint32_t count = 0, tips = 0, groups = 0;
  // The open groups, innermost last: never more than there are nodes.
  if (open_.size() < capacity) open_.resize(capacity);
  OpenGroup *const open = open_.data();
  size_t depth = 0;
  // The member that follows: a length of 0 at once when a comma or parenthesis comes next.
  const bool storeLengths = reader->storeLengths;
  // A plain length (":" and a short number) is read here, anything else by labelAndLength.
  auto afterMember = [&](int32_t node) {
    const char c = *p;
    if (c == ',' || c == ')') {
      length[node] = 0.0;
      if (storeLengths) reader->lengthMissing = true;
      return true;
    }
    if (c == ':') {
      const char *q = p + 1;
      double value;
      uint32_t decimals;
      if (readShortDecimal(q, lengthEnds_, &value, &decimals)) {
        reader->lengthsPresent = true;
        if (decimals > reader->decimals) reader->decimals = decimals;
        length[node] = value;
        p = q;
        return true;
      }
    }
    return labelAndLength(p, reader, &length[node], false);
  };
  // A new node in the innermost open group.
  auto append = [&](int32_t node, int32_t tip) {
    OpenGroup &group = open[depth - 1];
    parent[node] = group.node;
    tipOf[node] = tip;
    firstChild[node] = nextSibling[node] = -1;
    if (group.lastMember >= 0)
      nextSibling[group.lastMember] = node;
    else
      firstChild[group.node] = node;
    group.lastMember = node;
    group.members++;
  };

  while (isScannerBlank(*p)) p++;
  if (*p != '(') return false;
  p++;
  parent[0] = tipOf[0] = firstChild[0] = nextSibling[0] = -1;
  count = 1;
  open[depth++] = {0, 0, -1, INT_MAX, 0};
  char name[kScannerTokenSize];
  for (;;) {
    while (isScannerBlank(*p)) p++;
    if (*p == '(') {
      p++;
      if (count >= capacity) return false;
      const int32_t node = static_cast<int32_t>(count++);
      append(node, -1);
      open[depth++] = {node, 0, -1, INT_MAX, 0};
      continue;
    }
    // A taxon token: a word as the lexer reads it, underscores as blanks unless kept, hashed
    // as it is read. A lone punctuation byte (the end mark included) is none.
    const char *start = p;
    uint32_t hash = TaxonTokenCache::kHashStart;
    for (unsigned char c; !nameEnds[c = static_cast<unsigned char>(*p)]; p++) hash = TaxonTokenCache::hashStep(hash, c);
    size_t size = static_cast<size_t>(p - start);
    if (size == 0 || size + 1 >= kScannerTokenSize) return false;  // the lexer would cut a long one
    // The cache holds tokens as the lexer gives them: with underscores read as blanks no
    // key holds one, so the text as written finds only a token without them.
    int32_t taxon = cache.find(std::string_view(start, size), hash);
    if (taxon < 0) {
      for (size_t k = 0; k < size; k++) name[k] = start[k] == '_' && !keepUnderscores ? ' ' : start[k];
      while (size > 1 && isScannerBlank(name[size - 1])) size--;
      name[size] = 0;
      taxon = findTaxonOfToken(reader, name);
    }
    if (hyphenIsRange) {
      while (isScannerBlank(*p)) p++;
      if (*p == '-') return false;  // a range of taxa
    }
    if (taxon < 0 || static_cast<size_t>(taxon) >= taxa || seen[taxon]) return false;
    if (someDeleted && isTaxonDeleted(static_cast<uint32_t>(taxon), ds)) return false;
    const uint32_t tip = taxonToActive[taxon];
    if (tip >= ntax || count >= capacity) return false;
    seen[taxon] = 1;
    const int32_t node = static_cast<int32_t>(count++);
    append(node, static_cast<int32_t>(tip));
    lowest[node] = static_cast<int32_t>(tip);
    internalSize[node] = 0;
    OpenGroup &holder = open[depth - 1];
    if (static_cast<int32_t>(tip) < holder.lowestTip) holder.lowestTip = static_cast<int32_t>(tip);
    tips++;
    if (!afterMember(node)) return false;
    // After a member: another one, or the end of one or more groups.
    for (;;) {
      while (isScannerBlank(*p)) p++;
      const char c = *p++;
      if (c == ',') break;
      if (c != ')') return false;  // the end mark included
      const OpenGroup group = open[depth - 1];
      if (group.members < 2) return false;  // a group that gives way to its member
      depth--;
      groups++;
      const int32_t g = group.node;
      lowest[g] = group.lowestTip;
      internalSize[g] = group.internalSize + 1;
      // Members by their lowest tip (no two alike), as the encoding sorts them.
      const int32_t a = firstChild[g], b = nextSibling[a];
      if (group.members == 2) {
        if (lowest[b] < lowest[a]) {
          firstChild[g] = b;
          nextSibling[b] = a;
          nextSibling[a] = -1;
        }
      } else {
        members_.clear();
        for (int32_t m = a; m >= 0; m = nextSibling[m]) members_.push_back(m);
        std::sort(members_.begin(), members_.end(), [&](int32_t x, int32_t y) { return lowest[x] < lowest[y]; });
        firstChild[g] = members_[0];
        for (size_t k = 0; k < members_.size(); k++)
          nextSibling[members_[k]] = k + 1 < members_.size() ? members_[k + 1] : -1;
      }
      if (depth == 0) {
        if (!labelAndLength(p, reader, &length[g], true)) return false;
        while (isScannerBlank(*p)) p++;
        d.nodes = count;
        d.tips = tips;
        d.groups = groups;
        return p == text_.data() + length_;
      }
      OpenGroup &outer = open[depth - 1];
      if (group.lowestTip < outer.lowestTip) outer.lowestTip = group.lowestTip;
      outer.internalSize += internalSize[g];
      if (!afterMember(g)) return false;
    }
  }
}

// ---------------------------------------------------------------- encoding

// The encoding of the tree below the start node, as the buffer's encoder writes it.
template <typename Id>
void DescriptionScanner::emit(const Shape &shape, const TreeBuffer *buffer, int32_t start, int32_t holderTip,
                              double holderLength) {
  const uint32_t flag = buffer->tipFlag, firstInternal = buffer->ntax;
  const int32_t *const tipOf = shape.tip, *const firstChild = shape.firstChild, *const nextSibling = shape.nextSibling,
                *const parent = shape.parent, *const internalSize = shape.internalSize;
  encoding_.resize(buffer->bytesPerTree);
  Id *const out = reinterpret_cast<Id *>(encoding_.data());
  lengths_.resize(buffer->slotsPerTree);
  double *const record = lengths_.data();
  uint32_t recorded = 0;
  record[recorded++] = holderLength;
  int32_t *const closing = closing_.data();
  // An internal node's number counts the internal nodes that close before it in postorder:
  // in preorder, those before it less its ancestors (all internal), plus its own internal
  // descendants.
  auto number = [&](int32_t v, uint32_t internalBefore, uint32_t depth) -> uint32_t {
    if (tipOf[v] >= 0) return static_cast<uint32_t>(tipOf[v]);
    return firstInternal + internalBefore - depth + static_cast<uint32_t>(internalSize[v]) - 1;
  };
  // closing[k]: the closing count of the node at depth k on the path walked; a last member
  // carries its group's count on plus one, the others close nothing.
  uint32_t pos = 2, internalBefore = 0, depth = 0;
  closing[0] = 0;
  for (int32_t v = start;;) {
    const int32_t sibling = nextSibling[v], child = firstChild[v];
    if (depth > 0) closing[depth] = sibling >= 0 ? 0 : closing[depth - 1] + 1;
    out[pos] = static_cast<Id>(number(v, internalBefore, depth) | (child < 0 ? flag : 0));
    if (sibling >= 0)
      out[pos + 1] = static_cast<Id>(number(sibling, internalBefore + static_cast<uint32_t>(internalSize[v]), depth));
    else
      out[pos + 1] = static_cast<Id>(child < 0 ? flag | static_cast<uint32_t>(closing[depth]) : flag);
    pos += 2;
    record[recorded++] = shape.length[v];
    if (child >= 0) {
      internalBefore++;
      depth++;
      v = child;
      continue;
    }
    while (v != start && nextSibling[v] < 0) {
      v = parent[v];
      depth--;
    }
    if (v == start) break;
    v = nextSibling[v];
  }
  out[0] = static_cast<Id>(pos / 2);
  out[1] = static_cast<Id>(holderTip < 0 ? flag : static_cast<uint32_t>(holderTip));
  out[pos] = 0;
  out[pos + 1] = 0;
  lengths_.resize(recorded);
}

// As unrootTree hangs the tree from its first tip: a top group of two members is dissolved,
// its members joined by one branch (hung from the internal one); then the path from the tip
// to the base is reversed, every branch's length going to the node below it. The work
// arrays then hold the tree below its new start node, children in canonical order: only the
// nodes on the reversed path have other children than in the description, so only theirs
// are sorted again.
void DescriptionScanner::rehang(const ScannedDescription &d, bool mergeLengths, int32_t *startOut,
                                int32_t *holderTipOut) {
  const size_t n = d.nodes;
  parent_.assign(d.parent.begin(), d.parent.begin() + n);
  firstChild_.assign(d.firstChild.begin(), d.firstChild.begin() + n);
  nextSibling_.assign(d.nextSibling.begin(), d.nextSibling.begin() + n);
  key_.assign(d.lowestTip.begin(), d.lowestTip.begin() + n);
  internalSize_.assign(d.internalSize.begin(), d.internalSize.begin() + n);
  edge_.assign(d.length.begin(), d.length.begin() + n);
  const int32_t *const tip = d.tip.data();
  // The top's members in the order the description names them (the order of their nodes).
  const int32_t a = d.firstChild[0], b = d.nextSibling[a];
  int32_t q = -1, r = -1;
  if (d.nextSibling[b] < 0) {
    q = std::min(a, b);
    r = std::max(a, b);
    if (tip[r] >= 0 && tip[q] < 0) std::swap(q, r);  // the base must take children
    parent_[r] = -1;
    parent_[q] = r;
    if (mergeLengths) edge_[q] += edge_[r];
    parent_[0] = -2;  // the top is gone
  }
  // The lowest tip: the first member of the first member ... of the top.
  int32_t t = 0;
  while (tip[t] < 0) t = d.firstChild[t];
  const int32_t start = parent_[t];
  int32_t below = t, v = parent_[t];
  double carried = edge_[t];
  parent_[t] = -2;
  path_.clear();
  while (v >= 0) {
    path_.push_back(v);
    const int32_t up = parent_[v];
    const double own = edge_[v];
    parent_[v] = below;
    edge_[v] = carried;
    carried = own;
    below = v;
    v = up;
  }
  parent_[start] = -1;
  nextSibling_[start] = -1;
  // The path's nodes from the old base down to the start: each keeps the members still its
  // own and takes the node that held it (and the base takes the member hung from it).
  for (size_t k = path_.size(); k-- > 0;) {
    const int32_t u = path_[k];
    members_.clear();
    for (int32_t c = d.firstChild[u]; c >= 0; c = d.nextSibling[c])
      if (parent_[c] == u) members_.push_back(c);
    if (k + 1 < path_.size()) members_.push_back(path_[k + 1]);
    if (u == r && parent_[q] == r) members_.push_back(q);
    int32_t key = INT_MAX, size = 1;
    for (const int32_t c : members_) {
      key = std::min(key, key_[c]);
      size += internalSize_[c];
    }
    key_[u] = key;
    internalSize_[u] = size;
    std::sort(members_.begin(), members_.end(), [&](int32_t x, int32_t y) { return key_[x] < key_[y]; });
    firstChild_[u] = members_[0];
    for (size_t m = 0; m < members_.size(); m++)
      nextSibling_[members_[m]] = m + 1 < members_.size() ? members_[m + 1] : -1;
  }
  *startOut = start;
  *holderTipOut = tip[t];
}

int DescriptionScanner::encode(const ScannedDescription &d, const TreeBuffer *buffer, bool rooted, bool mergeLengths,
                               double holderLength) {
  // The internal nodes' numbers must fit below the tip flag, as the buffer's encoder checks.
  uint32_t internal = d.groups;
  int32_t start = 0, holderTip = -1;
  Shape shape{d.parent.data(), d.tip.data(), d.firstChild.data(), d.nextSibling.data(), d.internalSize.data(),
              d.length.data()};
  if (!rooted) {
    rehang(d, mergeLengths, &start, &holderTip);
    if (parent_[0] == -2) internal--;  // the top group was dissolved
    shape = {parent_.data(), d.tip.data(), firstChild_.data(), nextSibling_.data(), internalSize_.data(), edge_.data()};
    holderLength = 0.0;
  }
  if (buffer->ntax + internal > buffer->tipFlag) return 1;
  closing_.resize(d.nodes);
  if (buffer->idWidth == 1)
    emit<uint8_t>(shape, buffer, start, holderTip, holderLength);
  else
    emit<uint16_t>(shape, buffer, start, holderTip, holderLength);
  return 0;
}

// ---------------------------------------------------------------- the tree left behind

void rebuildScannedTree(Tree *tree, const ScannedDescription &description, uint32_t ntax, bool storeLengths,
                        bool rooted, bool mergeLengths) {
  resetTree(tree, ntax);
  const ScannedDescription &d = description;
  // Groups take the internal slots in the order the description opens them; members join
  // their group in the order it names them.
  std::vector<TreeNode *> place(d.nodes), last(d.nodes, nullptr);
  uint32_t groups = 0;
  for (uint32_t i = 0; i < d.nodes; i++) {
    TreeNode *node = d.tip[i] >= 0 ? &tree->tips[d.tip[i]] : &tree->nodes[ntax + 1 + groups++];
    place[i] = node;
    node->firstChild = node->nextSibling = node->parent = nullptr;
    if (storeLengths) node->length = d.length[i];
    const int32_t p = d.parent[i];
    if (p < 0) continue;
    node->parent = place[p];
    (last[p] ? last[p]->nextSibling : place[p]->firstChild) = node;
    last[p] = node;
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
