// User-defined character types: reading stepmatrices (with their triangle check and
// adjustment) and character-state trees, re-pointing the characters of a redefined type,
// the showUserTypes listing, the assumption-file text and the entries of type sets.
#include "data/user_types.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/character_status.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "lang/command_table.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "data/analysis_preparation.h"

namespace {

// The user types' record: the list heads, by data set (the data set keeps only the
// per-character references; the lists live and die with their data sets), and the
// default character type.
struct UserTypesState {
  // A missing entry means the data set has no user types. The map holds only the list heads, and
  // the nodes are owned through their next links, so erasing an entry does not free any type.
  std::unordered_map<const DataSet *, UserType *> lists;
  uint32_t defaultCharType = 2;
};
// The record is built on first call, so the reference defaultCharType below can bind to its field
// during start-up whatever the order of static initializers.
UserTypesState &userTypesRecord() {
  static UserTypesState record;
  return record;
}
std::unordered_map<const DataSet *, UserType *> &userTypeLists() { return userTypesRecord().lists; }
uint32_t &defaultCharType = userTypesRecord().defaultCharType;

// Costs are stored row by row, from-state first: with n = 4, the cost from state 1 to state 2 is
// element 1 * 4 + 2 = 6.
double costAt(const std::vector<double> &d, uint32_t n, uint32_t i, uint32_t j) { return d[i * n + j]; }

// ---- Character-state trees ----

StateTreeNode *addTreeNode(UserType *t, StateTreeNode *parent) {
  // The count is checked before anything is created or linked, so a refusal leaves the tree as it
  // was. The caller gets null and must give up the definition.
  if (t->treeNodes.size() >= kMaxStateTreeNodes) {
    printHooks.error(419, "Invalid character-state-tree definition.\tA character-state tree may have at most %u states.",
                     kMaxStateTreeNodes);
    return nullptr;
  }
  auto node = std::make_unique<StateTreeNode>();
  StateTreeNode *n = node.get();
  // The number equals the node's index in treeNodes, and it later serves as the state's index in
  // the cost matrix and in stateSymbols. Nodes must therefore stay in creation order.
  n->number = static_cast<int32_t>(t->treeNodes.size());
  if (!t->treeNodes.empty()) t->treeNodes.back()->nextCreated = n;
  if (parent) {
    n->parent = parent;
    // Each node below the root owns bit number - 1 and inherits its parent's bits, so the mask is
    // the set of edges between the node and the root. The root has no edge above it. A child
    // numbered 3 under node 1 gets bits 2 and 0, mask 5.
    n->pathMask = parent->pathMask | (1ull << (n->number - 1));
    if (parent->lastChild)
      parent->lastChild->nextSibling = n;
    else
      parent->firstChild = n;
    // Children are appended at the end, so siblings keep the order in which the definition names
    // them. The drawing and the written text rely on this.
    parent->lastChild = n;
  }
  // Ownership passes to the type here. The parent, child and sibling links are plain pointers into
  // this vector's nodes and stay valid when the vector grows, because the nodes themselves do not
  // move.
  t->treeNodes.push_back(std::move(node));
  return n;
}

// Counts the edges on the path from a node up to an ancestor: the bits in the node's mask that the
// ancestor's mask lacks. Masks 0b101 and 0b001 give 1.
uint32_t edgesUpTo(uint64_t mask, uint64_t ancestorMask) { return static_cast<uint32_t>(__builtin_popcountll(mask & ~ancestorMask)); }

// Places the subtree of node with the node at (row, column); returns the last row used.
uint32_t layoutStateTree(StateTreeNode *node, uint32_t row, uint32_t column) {
  node->row = static_cast<uint8_t>(row);
  node->column = static_cast<uint8_t>(column);
  uint32_t lastRow = row;
  // The first child continues on its parent's row, three columns to the right; later ones start
  // two rows below everything drawn so far, leaving a row for the vertical line. The last of
  // several drops straight below the parent. For (A,B)C this puts C at row 0, column 3, A at row
  // 0, column 6, and B at row 2, column 3.
  for (StateTreeNode *child = node->firstChild; child; child = child->nextSibling) {
    bool first = child == node->firstChild;
    bool stays = child->nextSibling == nullptr && !first;  // the last of several children
    uint32_t childRow = first ? row : lastRow + 2;
    lastRow = layoutStateTree(child, childRow, stays ? column : column + 3);
  }
  return lastRow;
}

// The grid grows as needed and new cells are blank, so callers may write in any order. Rows end up
// with different lengths, which is why drawStateTree tests the size before it reads a cell.
void putChar(std::vector<std::string> &grid, uint32_t row, uint32_t column, char c) {
  if (grid.size() <= row) grid.resize(row + 1);
  if (grid[row].size() <= column) grid[row].resize(column + 1, ' ');
  grid[row][column] = c;
}

void drawStateTree(const StateTreeNode *node, std::vector<std::string> &grid) {
  putChar(grid, node->row, node->column, static_cast<char>(node->symbol));
  for (const StateTreeNode *child = node->firstChild; child; child = child->nextSibling) {
    // A child to the right is joined by two dashes, which fill the gap of three columns left by
    // layoutStateTree. If it is also on a lower row, a plus marks where it branches off the
    // vertical line. A child in the parent's own column needs only the vertical line.
    if (child->column > node->column) {
      putChar(grid, child->row, node->column + 1u, '-');
      putChar(grid, child->row, node->column + 2u, '-');
      if (child->row > node->row) putChar(grid, child->row, node->column, '+');
    }
    // Only blank cells become part of the vertical line. With three children, the line down to the
    // third passes the second one's row and must not overwrite the plus drawn there.
    for (uint32_t r = node->row + 1u; r < child->row; r++)
      if (grid.size() <= r || grid[r].size() <= node->column || grid[r][node->column] == ' ') putChar(grid, r, node->column, '|');
    drawStateTree(child, grid);
  }
}

void showStateTree(UserType *t) {
  printHooks.print("\nCharacter-state tree \"%s\":\n\n", t->name);
  // Layout must come before drawing, since drawStateTree reads the rows and columns stored in the
  // nodes. The root starts at column 3 as a left margin.
  layoutStateTree(t->tree, 0, 3);
  std::vector<std::string> grid;
  drawStateTree(t->tree, grid);
  for (std::string &line : grid) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    printHooks.print("%s\n", line.c_str());
  }
}

// ---- Stepmatrices ----

// The text of cost (i, j) as the listing and the assumption file write it.
std::string costText(const UserType *t, uint32_t i, uint32_t j, const char *infinity) {
  // getUserTypeCost reports infinity as kInfiniteRealCost for integer matrices too, so one
  // comparison serves both kinds.
  double c = getUserTypeCost(t, i, j);
  char buffer[64];
  if (c >= kInfiniteRealCost)
    return infinity;
  if (t->real)
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(t->decimals), c);
  else
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(c));
  return buffer;
}

// 2 when interrupted.
int showStepmatrix(const UserType *t) {
  printHooks.print("\nStepmatrix \"%s\" (%s):\n", t->name, t->asymmetric ? "asymmetric" : "symmetric");
  char buffer[64];
  if (t->real)
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(t->decimals), static_cast<double>(t->largestCost));
  else
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(t->largestCost));
  // The column is the largest finite cost plus two blanks, so a largest cost of 12 gives width 4.
  // One blank is given up when the states do not all fit on a line, and "inf" needs at least 4
  // with its separating blank.
  int width = static_cast<int>(std::strlen(buffer)) + 2;
  if (fitColumns(width, 10, nullptr) < t->states) width--;
  if (t->hasInfinity && width < 4) width = 4;
  uint32_t perBlock = fitColumns(width, 10, nullptr);
  // At least one column per block is needed, or the loop below would never advance.
  if (perBlock == 0) perBlock = 1;
  for (uint32_t first = 0; first < t->states; first += perBlock) {
    uint32_t last = std::min<uint32_t>(t->states, first + perBlock);
    printHooks.print("\n       TO:");
    for (uint32_t j = first; j < last; j++) printHooks.print("%*c", width, t->stateSymbols[j]);
    printHooks.print("\n");
    for (uint32_t i = 0; i < t->states; i++) {
      printHooks.print("%7s %c ", i == 0 ? "  FROM:" : "", t->stateSymbols[i]);
      for (uint32_t j = first; j < last; j++) {
        std::string text = i == j ? "-" : costText(t, i, j, "inf");
        printHooks.print("%*s", width, text.c_str());
      }
      printHooks.print("\n");
      // The interrupt is tested after each complete row, so a long listing stops at a line end.
      // The 2 is handed on by showUserTypesBody to end the whole listing.
      if (isInterruptPending()) return 2;
    }
  }
  return 0;
}

// Stores the costs read (doubles, infinity as HUGE_VAL) into the type's matrix.
int storeCosts(UserType *t, const std::vector<double> &d) {
  uint32_t n = t->states;
  // Only the array that matches t->real is filled, so t->real must be set before this call.
  // Integer costs are narrowed to 16 bits, and the caller must already have limited finite values
  // to kMaxFiniteIntegerCost.
  if (t->real) {
    t->realCosts.assign(static_cast<size_t>(n) * n, 0.0f);
    for (size_t k = 0; k < d.size(); k++) t->realCosts[k] = std::isinf(d[k]) ? kInfiniteRealCost : static_cast<float>(d[k]);
    return 0;
  }
  t->integerCosts.assign(static_cast<size_t>(n) * n, 0);
  for (size_t k = 0; k < d.size(); k++)
    t->integerCosts[k] = std::isinf(d[k]) ? kInfiniteIntegerCost : static_cast<int16_t>(d[k]);
  return 0;
}

// The costs as doubles, infinity as HUGE_VAL.
std::vector<double> costsAsDoubles(const UserType *t) {
  uint32_t n = t->states;
  std::vector<double> d(static_cast<size_t>(n) * n);
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) {
      double c = getUserTypeCost(t, i, j);
      // Real infinity makes comparisons and sums in the triangle check behave naturally, which the
      // large stored code would not.
      d[i * n + j] = c >= kInfiniteRealCost ? HUGE_VAL : c;
    }
  return d;
}

// Brings a sum back to the nearest multiple of the matrix's unit. With unit 0.1, a sum of
// 0.30000001 becomes 0.3, so binary rounding noise does not pass for a real difference.
double roundToUnit(double x, double unit) { return std::round(x / unit) * unit; }

// ---- Redefinition ----

// The status code of a character that follows type t.
uint32_t userTypeCode(const UserType *t) { return t->tree ? kCharTypeOrdered : kCharTypeStepmatrix; }

// Characters and type sets that use old take replacement instead. Characters are checked
// against the new definition first; when one does not fit, the redefinition is refused.
int repointUserType(DataSet *ds, UserType *old, UserType *replacement) {
  if (!ds || ds->userTypes.empty()) return 0;
  // This first pass changes nothing. The second starts only when each affected character has
  // passed, so a refused redefinition leaves characters and type sets on the old type.
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->userTypes[c] != old) continue;
    if (replacement->tree) {
      if (ds->charStatus[c] & kCharHasCombination)
        return printHooks.error(417, "Multistate taxa are not permitted with character-state trees (character %s).",
                                getCharacterName(ds, c) ? getCharacterName(ds, c) : std::to_string(c + 1).c_str());
    } else if (checkStepmatrixStates(c, replacement, ds, false)) {
      return 1;
    }
  }
  for (uint32_t c = 0; c < ds->charCount; c++) {
    if (ds->userTypes[c] != old) continue;
    ds->userTypes[c] = replacement;
    uint32_t &status = ds->charStatus[c];
    status = (status & ~kCharTypeBits) | userTypeCode(replacement) | (replacement->tree ? static_cast<uint32_t>(kCharStateTree) : 0u);
  }
  // Stored type sets hold their own pointers to the type and their own codes. They must be
  // switched as well, because userTypeCommand frees the old type after this call succeeds.
  AssumptionsState *state = getAssumptionsState();
  for (NamedSet *s = state->typeSets; s; s = s->next) {
    auto **types = static_cast<UserType **>(s->data);
    if (!types || !s->typeCodes) continue;
    for (uint32_t c = 0; c < ds->charCount; c++)
      if (types[c] == old) {
        types[c] = replacement;
        s->typeCodes[c] = userTypeCode(replacement);
      }
  }
  raiseDataChangedLevel(3);
  return 0;
}

// Writes the children in parentheses before the node's own symbol, the order in which
// readStateTree parses them. A root C with children A and B gives (A,B)C; a node whose symbol is
// '*' is unnamed and writes no symbol.
void writeStateTreeText(const StateTreeNode *node) {
  if (node->firstChild) {
    printHooks.print("(");
    for (const StateTreeNode *child = node->firstChild; child; child = child->nextSibling) {
      writeStateTreeText(child);
      if (child->nextSibling) printHooks.print(",");
    }
    printHooks.print(")");
  }
  if (node->symbol != '*') printHooks.print("%c", node->symbol);
}

// A reference to the type is not enough: the character's status bits must also say that it follows
// a tree or a stepmatrix, whichever this type is.
bool isTypeUsed(const DataSet *ds, const UserType *t) {
  if (ds->userTypes.empty()) return false;
  uint32_t want = t->tree ? (kCharTypeOrdered | kCharStateTree) : kCharTypeStepmatrix;
  for (uint32_t c = 0; c < ds->charCount; c++)
    if (ds->userTypes[c] == t && (ds->charStatus[c] & kCharTypeBits) == want) return true;
  return false;
}

struct ShowRequest {
  UserType *only;
};

// Runs as the callback of runInterruptibleCallback, with the ShowRequest passed as untyped data. A
// null only lists each type of the active data set; a result of 2 means interrupted.
int showUserTypesBody(void *data) {
  auto *request = static_cast<ShowRequest *>(data);
  for (UserType *t = getUserTypeList(getActiveDataSet()); t; t = t->next) {
    if (request->only && t != request->only) continue;
    if (t->tree)
      showStateTree(t);
    else if (showStepmatrix(t) == 2)
      return 2;
    if (isInterruptPending()) return 2;
  }
  return 0;
}

} // namespace

// Infinity comes back as kInfiniteRealCost for both kinds of matrix, so callers test against that
// one value. A type whose cost array has not been filled yields 0. The indices are not checked and
// must be below t->states.
double getUserTypeCost(const UserType *t, uint32_t i, uint32_t j) {
  size_t k = static_cast<size_t>(i) * t->states + j;
  if (t->real && !t->realCosts.empty()) return t->realCosts[k];
  int16_t c = t->integerCosts.empty() ? 0 : t->integerCosts[k];
  return c == kInfiniteIntegerCost ? static_cast<double>(kInfiniteRealCost) : c;
}

// The data set pointer is only a key and is not dereferenced, so null is a valid key: types
// defined while no data set is active are filed under it.
UserType *getUserTypeList(const DataSet *dataSet) {
  auto &lists = userTypeLists();
  auto found = lists.find(dataSet);
  return found == lists.end() ? nullptr : found->second;
}

// A null head removes the entry instead of storing null, so no key stays behind for a data set
// without types. The types of the previous list are not freed here.
void setUserTypeList(const DataSet *dataSet, UserType *head) {
  if (head)
    userTypeLists()[dataSet] = head;
  else
    userTypeLists().erase(dataSet);
}

UserType *findUserType(const DataSet *dataSet, const char *name) {
  for (UserType *t = getUserTypeList(dataSet); t; t = t->next)
    if (compareIgnoringCase(t->name, name) == 0) return t;
  return nullptr;
}

// The per-character array may be empty or shorter than the character count, since it is filled
// only once user types are in use. A character beyond its end is reported as having no user type.
UserType *getCharUserType(const DataSet *dataSet, uint32_t c) {
  if (!dataSet || c >= dataSet->userTypes.size()) return nullptr;
  return static_cast<UserType *>(dataSet->userTypes[c]);
}

// The cost between two states is the number of edges on the path joining them in the tree, so the
// matrix is symmetric with a zero diagonal. In (A,B)C the masks are C = 0, A = 1 and B = 2: A to B
// shares no edge and costs 1 + 1 = 2, while A to C costs 1. The masks must be complete before the
// call.
void computeStateTreeCosts(UserType *t) {
  uint32_t n = t->states;
  t->integerCosts.assign(static_cast<size_t>(n) * n, 0);
  float largest = 0;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) {
      uint64_t a = t->treeNodes[i]->pathMask, b = t->treeNodes[j]->pathMask;
      // The deepest common ancestor's path mask is the AND of the two.
      uint64_t common = a & b;
      uint32_t cost = edgesUpTo(a, common) + edgesUpTo(b, common);
      t->integerCosts[i * n + j] = static_cast<int16_t>(cost);
      largest = std::max(largest, static_cast<float>(cost));
    }
  t->largestCost = largest;
}

// Every leaf of a state tree names a state, and no state is named twice: otherwise one symbol
// would stand for two states with different costs, or a state would have no symbol at all.
static bool hasDistinctLeafStates(const UserType *t) {
  bool used[256] = {};
  for (const auto &node : t->treeNodes) {
    // The '*' marks a node without a symbol. Several may occur, but only inside the tree; a leaf
    // left unnamed, as in (A,)C, is refused.
    if (node->symbol == '*') {
      if (!node->firstChild) return false;
      continue;
    }
    if (used[node->symbol]) return false;
    used[node->symbol] = true;
  }
  return true;
}

// Builds the tree while reading characters up to the semicolon, with current as the node being
// described. Tracing (A,B)C: the parenthesis adds node 1 under the root, A names it, the comma
// adds sibling node 2, B names it, the closing parenthesis returns to the root and C names that.
// The caller owns the result; null means an error, and the partial tree is freed on return.
UserType *readStateTree(const char *name) {
  auto t = std::make_unique<UserType>();
  copyStringBounded(t->name, name, sizeof t->name);
  StateTreeNode *current = addTreeNode(t.get(), nullptr);
  t->tree = current;
  bool symbolExpected = true;
  int depth = 0;
  for (;;) {
    int c = nextNonBlankChar(nullptr);
    if (c < 0) {
      printHooks.error(418, "Unbalanced parentheses in character-state-tree definition.");
      return nullptr;
    }
    if (c == ';') {
      if (depth > 0) {
        printHooks.error(418, "Unbalanced parentheses in character-state-tree definition.");
        return nullptr;
      }
      break;
    }
    if (c == '(') {
      current = addTreeNode(t.get(), current);
      if (!current) return nullptr;
      depth++;
      symbolExpected = true;
    } else if (c == ',') {
      if (depth == 0) {
        printHooks.error(419, "Invalid character-state-tree definition.");
        return nullptr;
      }
      // At depth above zero the current node always has a parent, so the new sibling can be
      // attached there. The depth test above must stay in front of this line.
      current = addTreeNode(t.get(), current->parent);
      if (!current) return nullptr;
      symbolExpected = true;
    } else if (c == ')') {
      if (depth == 0) {
        printHooks.error(418, "Unbalanced parentheses in character-state-tree definition.");
        return nullptr;
      }
      depth--;
      current = current->parent;
      // After a closing parenthesis the enclosing node may take a symbol, but only if it has none
      // yet. This way a second symbol in a row, as in (A,B)CD, is an error.
      symbolExpected = current->symbol == '*';
    } else {
      if (!symbolExpected) {
        printHooks.error(419, "Invalid character-state-tree definition.");
        return nullptr;
      }
      current->symbol = static_cast<uint8_t>(c);
      symbolExpected = false;
    }
  }
  if (!hasDistinctLeafStates(t.get())) {
    printHooks.error(419, "Invalid character-state-tree definition.");
    return nullptr;
  }
  // The state indices are the node numbers, so the root is state 0. Unnamed inner nodes count as
  // states as well and carry '*' as their symbol.
  t->states = static_cast<uint8_t>(t->treeNodes.size());
  for (uint32_t i = 0; i < t->states; i++) t->stateSymbols[i] = static_cast<char>(t->treeNodes[i]->symbol);
  computeStateTreeCosts(t.get());
  return t.release();
}

// Reads the number of states, their symbols and then n rows of n costs, all before the final
// semicolon. The caller owns the returned type, and null means that reading failed and nothing was
// kept.
UserType *readStepmatrix(const char *name, const DataSet *ds) {
  auto t = std::make_unique<UserType>();
  copyStringBounded(t->name, name, sizeof t->name);
  char token[256];
  if (readToken(token, 16, nullptr, nullptr, nullptr, false) < 0) return nullptr;
  uint64_t count = 0;
  // The upper bound is 255 because the state count is stored in a single byte.
  if (parseUnsignedLong(token, 0, &count) != 0 || count < 1 || count > 255) {
    printHooks.error(407, "Invalid number of character states specified for stepmatrix: %s", token);
    return nullptr;
  }
  uint32_t n = static_cast<uint32_t>(count);
  t->states = static_cast<uint8_t>(n);
  for (uint32_t i = 0; i < n; i++) {
    int c = nextNonBlankChar(nullptr);
    if (c < 0 || c == ';') {
      printHooks.error(404, "Invalid stepmatrix definition.");
      return nullptr;
    }
    t->stateSymbols[i] = static_cast<char>(c);
    // A symbol unknown to the data set, and not its gap symbol, brings only a warning, since the
    // matrix can still be used. Without a data set there is nothing to compare with.
    bool known = ds && (findStateSymbol(ds, c) >= 0 || (ds->gapSymbol && static_cast<int>(ds->gapSymbol) == c));
    if (ds && !known) printHooks.warning(403, "Unrecognized character-state for usertype \"%s\": '%c'", t->name, c);
  }
  std::vector<double> d(static_cast<size_t>(n) * n, 0.0);
  bool real = false;
  double largest = 0;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++) {
      int rc = readToken(token, sizeof token, nullptr, getNumberPunctuation(), nullptr, false);
      if (rc < 0) return nullptr;
      // A semicolon here means that fewer than n * n entries were given. Without this test it
      // would be taken for a cost.
      if (rc == kTokenPlain && isSemicolonToken(token)) {
        printHooks.error(404, "Invalid stepmatrix definition.");
        return nullptr;
      }
      // The diagonal must be present in the text, but whatever stands there is ignored and the
      // cost stays 0. This is what lets a dash be written in its place.
      if (i == j) continue;
      double value;
      if (token[0] == 'I' || token[0] == 'i') {
        t->hasInfinity = 1;
        value = HUGE_VAL;
      } else {
        char *end = nullptr;
        value = std::strtod(token, &end);
        // A negative cost would make the adjustment loop run for ever.
        if (end == token || *end || !std::isfinite(value) || value < 0) {
          printHooks.error(402, "Invalid cost in definition of usertype \"%s\": \"%s\"", t->name, token);
          return nullptr;
        }
        // A decimal point alone makes the whole matrix real, so 1.0 does so even though its value
        // is whole. The precision kept is the largest number of digits after a point: 0.5 and 1.25
        // together give 2 decimals.
        if (std::strchr(token, '.') || value != std::floor(value)) {
          real = true;
          const char *point = std::strchr(token, '.');
          uint32_t digits = 0;
          for (const char *p = point ? point + 1 : token + std::strlen(token); *p >= '0' && *p <= '9'; p++) digits++;
          t->decimals = std::max(t->decimals, digits);
        }
        largest = std::max(largest, value);
      }
      d[i * n + j] = value;
      // Below the diagonal the mirror entry has already been read, so the two can be compared at
      // once. Two infinities compare equal and leave the matrix symmetric.
      if (j < i && d[i * n + j] != d[j * n + i]) t->asymmetric = 1;
    }
  t->real = real;
  t->largestCost = static_cast<float>(largest);
  if (real) {
    // The unit is the smallest step the written costs can express, so 2 decimals give 0.01.
    // checkAndAdjustStepmatrix rounds its sums to it.
    t->costUnit = std::pow(10.0, -static_cast<double>(t->decimals));
  } else if (largest > kMaxFiniteIntegerCost) {
    printHooks.error(430,
                     "Integer stepmatrix cost values may not exceed %d.\tUse smaller numbers, or use decimal points to force slower floating-point calculations.",
                     kMaxFiniteIntegerCost);
    return nullptr;
  }
  storeCosts(t.get(), d);
  if (expectSemicolon()) return nullptr;
  // The adjustment waits until the closing semicolon has been seen, so a malformed definition does
  // not first print a list of inconsistencies. It works on the stored costs and therefore has to
  // follow storeCosts.
  checkAndAdjustStepmatrix(t.get());
  return t.release();
}

// Looks for a cost that is higher than a route through a third state, reports such cases, and then
// lowers costs until no detour is cheaper. With a to b = 1, b to c = 1 and a to c = 5, the last
// becomes 2. A consistent matrix returns unchanged after the first stage.
void checkAndAdjustStepmatrix(UserType *t) {
  uint32_t n = t->states;
  std::vector<double> d = costsAsDoubles(t);
  bool inconsistent = false, warned = false;
  const double unit = t->real ? t->costUnit : 1.0;
  const int dec = static_cast<int>(t->decimals);
  for (uint32_t a = 0; a < n; a++)
    for (uint32_t i = 0; i < n; i++) {
      if (i == a) continue;
      for (uint32_t j = 0; j < n; j++) {
        if (j == a || j == i) continue;
        double aj = costAt(d, n, a, j), ji = costAt(d, n, j, i), ai = costAt(d, n, a, i);
        // A route with an infinite step cannot be shorter than anything, so it is skipped. An
        // infinite direct cost is still examined, because a finite detour does replace it.
        if (std::isinf(aj) || std::isinf(ji)) continue;
        double s = aj + ji;
        if (t->real) s = roundToUnit(s, unit);
        if (!(s < ai)) continue;
        inconsistent = true;
        // In a real matrix, a gap of at most two units is taken as rounding in the written costs
        // and is corrected without a message. With one decimal, a direct cost of 0.5 against a
        // detour of 0.4 passes silently, yet inconsistent is already set, so the cost is still
        // lowered.
        if (t->real && !std::isinf(ai) && ai - s <= 2 * unit + 1e-9 * unit) continue;
        if (!warned) {
          printHooks.warning(422, "User-defined stepmatrix type \"%s\" is internally inconsistent:", t->name);
          warned = true;
        }
        char sa = t->stateSymbols[a], si = t->stateSymbols[i], sj = t->stateSymbols[j];
        if (t->real)
          printHooks.print("     d(%c,%c) + d(%c,%c) = \b%.*f + %.*f = %.*f < d(%c,%c) = ", sa, sj, sj, si, dec, aj, dec, ji,
                           dec, s, sa, si);
        else
          printHooks.print("     d(%c,%c) + d(%c,%c) = \b%d + %d = %d < d(%c,%c) = ", sa, sj, sj, si, static_cast<int>(aj),
                           static_cast<int>(ji), static_cast<int>(s), sa, si);
        if (std::isinf(ai))
          printHooks.print("infinity\n");
        else if (t->real)
          printHooks.print("%.*f\n", dec, ai);
        else
          printHooks.print("%d\n", static_cast<int>(ai));
      }
    }
  if (!inconsistent) return;
  // Shortest paths: integer sums that cannot be stored (above the largest finite cost)
  // never replace an entry, so no sum can turn into the infinity code.
  const double limit = t->real ? HUGE_VAL : kMaxFiniteIntegerCost;
  // One pass may not be enough, because a lowered cost can open a cheaper route for a pair already
  // visited. The passes end because costs are not negative and an entry is replaced only by a
  // strictly smaller one.
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t i = 0; i < n; i++)
      for (uint32_t j = t->asymmetric ? 0 : i + 1; j < n; j++) {
        if (j == i) continue;
        for (uint32_t k = 0; k < n; k++) {
          if (k == i || k == j) continue;
          double ik = costAt(d, n, i, k), kj = costAt(d, n, k, j);
          if (std::isinf(ik) || std::isinf(kj)) continue;
          double s = ik + kj;
          if (t->real) s = roundToUnit(s, unit);
          if (s < costAt(d, n, i, j) && s <= limit) {
            d[i * n + j] = s;
            // For a symmetric matrix the loop visits only pairs with j above i, but the sums read
            // both halves, so the mirror entry has to be updated in the same step.
            if (!t->asymmetric) d[j * n + i] = s;
            changed = true;
          }
        }
      }
  }
  // The largest cost must be found again and may even have grown: if the highest finite cost was
  // 3, an infinite entry can turn into 3 + 3 = 6. For the same reason hasInfinity is worked out
  // afresh.
  double largest = 0;
  for (double c : d)
    if (!std::isinf(c)) largest = std::max(largest, c);
  t->largestCost = static_cast<float>(largest);
  t->hasInfinity = 0;
  for (double c : d)
    if (std::isinf(c)) t->hasInfinity = 1;
  storeCosts(t, d);
  if (warned) {
    printHooks.print("   Stepmatrix has been adjusted %s.\n",
                     t->asymmetric ? "to eliminate all inconsistencies" : "for satisfaction of triangle inequality");
    if (largest == 0) printHooks.warning(431, "All costs in adjusted stepmatrix \"%s\" are now zero!\n", t->name);
  }
}

// Reads the new definition completely before touching the list, so a syntax error leaves an
// earlier type of that name in force. A type of the same name, compared without regard to case, is
// replaced at its place in the list; otherwise the new one goes to the end.
int userTypeCommand() {
  showStatusText("Defining character type...");
  DataSet *ds = getActiveDataSet();
  char name[128];
  uint32_t formats = 0;
  static const char kFormats[] = "stepmatrix\0cstree\0realmatrix\0";
  int rc = readSetCommandHeader(getCommandNameForHandler(userTypeCommand), kFormats, name, sizeof name, nullptr, &formats);
  if (rc == -1) return 0;
  if (rc) return 1;
  if (isBuiltinCharTypeName(name))
    return printHooks.error(0, "\"%s\" is the name of a predefined character type.\tGive the user-defined type "
                               "another name.",
                            name);
  // Only the cstree format goes to the tree reader. The others share the matrix reader, which
  // decides from the costs themselves whether the matrix is real.
  UserType *t = formats == 0x2 ? readStateTree(name) : readStepmatrix(name, ds);
  if (!t) return 1;
  UserType *previous = nullptr, *old = nullptr;
  for (UserType *u = getUserTypeList(ds); u; u = u->next) {
    if (compareIgnoringCase(u->name, name) == 0) {
      old = u;
      break;
    }
    previous = u;
  }
  if (old) {
    // Characters and type sets of the old definition take the new one, when it fits them.
    if (repointUserType(ds, old, t)) {
      freeUserType(t);
      return 1;
    }
    // The new type takes over the old one's link before the old one is freed further down. When
    // there is no match, previous is left at the last type, or null for an empty list.
    t->next = old->next;
    if (previous)
      previous->next = t;
    else
      setUserTypeList(ds, t);
    if (dataOptions.warnRedef && std::strcmp(name, "untitled") != 0) noteSetRedefined("User-defined type", name);
    freeUserType(old);
  } else if (!previous) {
    setUserTypeList(ds, t);
  } else {
    previous->next = t;
  }
  // Gives each character a slot for its type reference, null meaning none. The array only grows
  // here, so existing references are kept.
  if (ds && ds->userTypes.size() < ds->charCount) ds->userTypes.resize(ds->charCount, nullptr);
  return 0;
}

// With all false, the rest of the command is read: a bare semicolon lists each type, a name just
// that one. An unknown name is an error only if types exist; otherwise the message about no types
// is printed instead.
int showUserTypes(bool all) {
  DataSet *ds = getActiveDataSet();
  ShowRequest request{nullptr};
  if (!all) {
    char token[256];
    if (readToken(token, sizeof token, nullptr, nullptr, nullptr, false) < 0) return 1;
    if (!isSemicolonToken(token)) {
      request.only = findUserType(ds, token);
      if (!request.only && getUserTypeList(ds))
        return printHooks.error(406, "%s name \"%s\" is unrecognized.", "User-defined-type", token);
      if (expectSemicolon()) return 1;
    }
  }
  if (!getUserTypeList(ds)) {
    printHooks.print("\nNo user-defined types have been declared.\n");
    return 0;
  }
  return runInterruptibleCallback(showUserTypesBody, &request);
}

int listUserTypes() { return showUserTypes(false); }

void writeUserTypesNexus(const DataSet *ds) {
  char quoted[256];
  for (const UserType *t = getUserTypeList(ds); t; t = t->next) {
    // Only types that some character follows are written, so a type that is merely defined does
    // not reach the text.
    if (!isTypeUsed(ds, t)) continue;
    char shortName[64];
    copyStringBounded(shortName, t->name, sizeof shortName);
    quoteNexusName(shortName, quoted, sizeof quoted);
    if (t->tree) {
      printHooks.print("    usertype %s cstree = ", quoted);
      writeStateTreeText(t->tree);
      printHooks.print(";\n");
      continue;
    }
    printHooks.print("    usertype %s stepmatrix = %u\n", quoted, static_cast<unsigned>(t->states));
    // Finds the widest off-diagonal cost and adds one blank, so that neighbouring costs stay
    // separate tokens when read again. Infinity is written as i, which readStepmatrix accepts.
    int width = 1;
    for (uint32_t i = 0; i < t->states; i++)
      for (uint32_t j = 0; j < t->states; j++)
        if (i != j) width = std::max(width, static_cast<int>(costText(t, i, j, "i").size()));
    width++;
    printHooks.print("%11c", ' ');
    for (uint32_t j = 0; j < t->states; j++) printHooks.print("%*c", width, t->stateSymbols[j]);
    printHooks.print("\n");
    for (uint32_t i = 0; i < t->states; i++) {
      // The row's state symbol stands in square brackets, a comment in NEXUS, so it is not read as
      // a cost.
      printHooks.print("%8c[%c]", ' ', t->stateSymbols[i]);
      for (uint32_t j = 0; j < t->states; j++) {
        std::string text = i == j ? (t->real ? costText(t, i, i, "i") : "0") : costText(t, i, j, "i");
        printHooks.print("%*s", width, text.c_str());
      }
      printHooks.print("\n");
    }
    printHooks.print("        ;\n");
  }
}

// Writes the characters' present types as one typeset, with the current set's name given only as a
// bracketed comment. The caller lends scratch, whose contents are overwritten for each item.
void writeTypeSetNexus(const DataSet *ds, Set *scratch) {
  char quoted[256];
  printHooks.print("    typeset *untitled ");
  NamedSet *current = getAssumptionsState()->currentTypeSet;
  if (current) {
    char shortName[64];
    copyStringBounded(shortName, current->name, sizeof shortName);
    printHooks.print("[%s] ", quoteNexusName(shortName, quoted, sizeof quoted));
  }
  printHooks.print("=");
  bool firstItem = true;
  auto writeItem = [&](const char *label) {
    // Types without characters are left out, and the comma is printed before an item and not after
    // it, so skipped items leave no stray separators.
    if (isSetEmpty(scratch)) return;
    printHooks.print("%s %s:", firstItem ? "" : ",", label);
    printSetAsRanges(scratch, printHooks.print);
    firstItem = false;
  };
  for (const UserType *t = getUserTypeList(ds); t; t = t->next) {
    collectCharsOfUserType(scratch, t->tree ? (kCharTypeOrdered | kCharStateTree) : kCharTypeStepmatrix, t, ds);
    char shortName[64];
    copyStringBounded(shortName, t->name, sizeof shortName);
    writeItem(quoteNexusName(shortName, quoted, sizeof quoted));
  }
  static const struct {
    const char *name;
    uint32_t code;
  } kBuiltins[] = {{"ord", kCharTypeOrdered},
                   {"unord", kCharTypeUnord},
                   {"Dollo.up", kCharTypeDollo},
                   {"Dollo.dn", kCharTypeDollo | kCharDirectionDown},
                   {"irrev.up", kCharTypeIrrev},
                   {"irrev.dn", kCharTypeIrrev | kCharDirectionDown}};
  for (const auto &builtin : kBuiltins) {
    // The null type matters: a character matches a built-in entry only if it has no user type, so
    // it is not listed twice.
    collectCharsOfUserType(scratch, builtin.code, nullptr, ds);
    writeItem(builtin.name);
  }
  printHooks.print(";\n");
}

void freeUserType(UserType *type) { delete type; }

// The next link is read before each type is freed. The per-character references are dropped too,
// as they would point at freed types; the characters' status codes are not changed here.
void freeUserTypes(DataSet *dataSet) {
  UserType *t = getUserTypeList(dataSet);
  while (t) {
    UserType *next = t->next;
    freeUserType(t);
    t = next;
  }
  setUserTypeList(dataSet, nullptr);
  if (dataSet) dataSet->userTypes.clear();
}

// Entries up to the smaller count are copied, and added ones become unordered with no user type. A
// set that lacks either array starts entirely from these defaults. Returns 1 when memory runs out.
int resizeTypeSet(NamedSet *set, uint32_t newCount, uint32_t oldCount) {
  // Both arrays are made before either is replaced, so that a failure leaves the set whole.
  const uint32_t n = std::max<uint32_t>(newCount, 1);
  auto *types = static_cast<UserType **>(allocateArray(sizeof(UserType *), n));
  auto *codes = static_cast<uint32_t *>(allocateArray(sizeof(uint32_t), n));
  if (!types || !codes) {
    freeMemory(types);
    freeMemory(codes);
    return 1;
  }
  const uint32_t kept = set->data && set->typeCodes ? std::min(oldCount, newCount) : 0;
  for (uint32_t c = 0; c < kept; c++) {
    types[c] = static_cast<UserType **>(set->data)[c];
    codes[c] = set->typeCodes[c];
  }
  for (uint32_t c = kept; c < newCount; c++) {
    types[c] = nullptr;
    codes[c] = kCharTypeUnord;
  }
  freeMemory(set->data);
  freeMemory(set->typeCodes);
  set->data = types;
  set->typeCodes = codes;
  return 0;
}

// Code and type are stored as a pair in two parallel arrays. Both must exist and cover c, since
// nothing is checked here; resizeTypeSet makes them.
void setTypeSetEntry(NamedSet *set, uint32_t c, uint32_t code, UserType *userType) {
  set->typeCodes[c] = code;
  static_cast<UserType **>(set->data)[c] = userType;
}

void getTypeSetEntry(const NamedSet *set, uint32_t c, uint32_t *code, UserType **userType) {
  *code = set->typeCodes[c];
  *userType = static_cast<UserType **>(set->data)[c];
}

// Replaces the contents of set with the characters whose type bits and user type both match. Pass
// null as userType for built-in types.
void collectCharsOfUserType(Set *set, uint32_t code, const UserType *userType, const DataSet *ds) {
  clearSet(set);
  for (uint32_t c = 0; c < ds->charCount; c++)
    if ((ds->charStatus[c] & kCharTypeBits) == code && getCharUserType(ds, c) == userType) addSetMember(set, c);
}

void setDefaultCharType(uint32_t code) { defaultCharType = code; }
// Takes the starting value from a fresh record, so it is written in one place only. The type lists
// are left alone.
void resetUserTypesRecord() { defaultCharType = UserTypesState{}.defaultCharType; }
uint32_t getDefaultCharType() { return defaultCharType; }

int typeSetCommand() {
  showStatusText("Reading typeset...");
  DataSet *ds = getActiveDataSet();
  char name[128];
  bool current = false;
  uint32_t formats = 0;
  static const char kFormats[] = "standard\0vector\0";
  int rc = readSetCommandHeader(getCommandNameForHandler(typeSetCommand), kFormats, name, sizeof name, &current, &formats);
  if (rc == -1) return 0;
  if (rc) return 1;
  AssumptionsState *state = getAssumptionsState();
  // "AllUnord" and "AllOrd" are never replaced: the search starts after them.
  NamedSet *start = &state->builtins[kBuiltinAllOrd];
  NamedSet *old = nullptr;
  NamedSet *previous = findSetWithPrev(start, start->next, name, &old);
  NamedSet *set = newNamedSet(name, kTypeSetKind);
  if (!set) return 1;
  // The set starts with the default type for its characters, so those the command does not mention
  // still have a defined entry.
  setAllTypesToDefault(set, ds);
  if (parseTypeAssignments(set, ds, (formats & 0x2) != 0)) {
    freeNamedSet(set, kTypeSetKind);
    return 1;
  }
  if (!current) {
    if (old && state->currentTypeSet == old) state->currentTypeSet = nullptr;
  } else if (applyTypeSet(set, ds, true)) {
    // The new set could not be applied, so the characters go back to the default type, and the
    // pointer to the current set is cleared before the set it may refer to is freed. An earlier
    // set of the same name stays in the list.
    setAllTypesToDefault(nullptr, ds);
    if (state->currentTypeSet == set) state->currentTypeSet = nullptr;
    freeNamedSet(set, kTypeSetKind);
    return 1;
  }
  linkNamedSet(set, previous, old, &state->typeSets);
  if (old) {
    // The replaced set is freed just below, so it must not remain the current one.
    if (state->currentTypeSet == old) state->currentTypeSet = nullptr;
    if (dataOptions.warnRedef && std::strcmp(name, "untitled") != 0) noteSetRedefined("Type-set", name);
    freeNamedSet(old, kTypeSetKind);
  }
  return 0;
}
