// The constraints command and its registry: a named constraint tree is read completely
// before it replaces a constraint of the same name, so a faulty redefinition keeps the old one.
#include "search/constraints.h"

#include <cstring>

#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/data_set.h"
#include "data/services.h"
#include "lang/nexus_tokenizer.h"
#include "search/search_commands.h"
#include "search/services.h"
#include "trees/tree.h"
#include "trees/tree_description.h"
#include "trees/tree_options.h"

namespace {

std::vector<ConstraintDefinition> registry;
int currentConstraint = -1;

int indexOf(const char *name) {
  for (size_t i = 0; i < registry.size(); i++)
    if (compareIgnoringCase(registry[i].name.c_str(), name) == 0) return static_cast<int>(i);
  return -1;
}

// The groups of a constraint tree: every internal node below the top whose taxa are neither
// one taxon nor all but one.
void collectGroups(Tree *tree, uint32_t ntax, ConstraintDefinition &out) {
  computeDescendantSets(tree);
  TreeNode *start = getStartNode(tree);
  const uint32_t words = tree->wordsPerSet;
  std::vector<TreeNode *> order(tree->slotCount);
  uint32_t count = collectPostorder(tree, order.data());
  for (uint32_t i = 0; i < count; i++) {
    TreeNode *p = order[i];
    if (!p->firstChild || p == start) continue;
    std::vector<uint64_t> group(p->taxa, p->taxa + words);
    uint32_t size = 0;
    for (uint64_t w : group) size += static_cast<uint32_t>(__builtin_popcountll(w));
    if (size >= 2 && size + 1 < ntax) out.groups.push_back(std::move(group));
  }
}

} // namespace

const ConstraintDefinition *findConstraint(const char *name) {
  int i = indexOf(name);
  return i < 0 ? nullptr : &registry[static_cast<size_t>(i)];
}

const ConstraintDefinition *getEnforcedConstraint() {
  const char *name = getActiveConstraintName();
  if (name && *name) {
    const ConstraintDefinition *c = findConstraint(name);
    if (!c) printHooks.error(711, "Constraint \"%s\" has not been defined.", name);
    return c;
  }
  if (currentConstraint < 0 || static_cast<size_t>(currentConstraint) >= registry.size()) {
    printHooks.error(0, "No constraints have been defined.");
    return nullptr;
  }
  return &registry[static_cast<size_t>(currentConstraint)];
}

void freeAllConstraints() {
  registry.clear();
  currentConstraint = -1;
}

int constraintsCommand() {
  DataSet *ds = getActiveDataSet();
  Tree *tree = getWorkingTree();
  if (!ds || !tree) return printHooks.error(0, "No taxa have been defined.");
  bool makeCurrent = false;
  if (peekNonBlankChar(nullptr) == '*') {
    nextNonBlankChar(nullptr);
    makeCurrent = true;
  }
  char name[129];
  if (readToken(name, sizeof name, nullptr, "=;(", nullptr, false) < 0) return 1;
  ConstraintDefinition entry;
  entry.name = name;
  entry.ntax = ds->activeTaxonCount;
  int c = peekNonBlankChar(nullptr);
  char word[64];
  if (c == ';')
    return printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the "
                                 "number of items supplied for a list is correct).");
  if (c == '(') {
    nextNonBlankChar(nullptr);
    if (readToken(word, sizeof word, nullptr, ")=;", nullptr, false) < 0) return 1;
    if (compareIgnoringCase(word, "backbone") == 0)
      entry.backbone = true;
    else if (compareIgnoringCase(word, "monophyly") != 0)
      return printHooks.error(0, "Constraints of the kind \"%s\" are not available yet.", word);
    if (nextNonBlankChar(nullptr) != ')')
      return printHooks.error(205, "Expecting right parenthesis (')') found \"%s\".\tIt is possible that this is a "
                                   "downstream effect of an earlier formatting mistake.", word);
    c = peekNonBlankChar(nullptr);
  } else if (c != '=') {
    if (readToken(word, sizeof word, nullptr, "=;", nullptr, false) < 0) return 1;
    if (compareIgnoringCase(word, "backbone") != 0)
      return printHooks.error(712, "Unrecognized option \"%s\" in '%s' command.", word, "constraints");
    entry.backbone = true;
    c = peekNonBlankChar(nullptr);
  }
  if (c != '=') return printHooks.error(120, "Expecting '=' in the constraints command.");
  nextNonBlankChar(nullptr);
  // The whole definition is read before anything already defined changes.
  TreeReader *reader = newTreeReader(ds, nullptr, false, true, false);
  if (!reader) return 1;
  int rc = parseTreeDescription(tree, reader, entry.backbone ? kBackboneConstraint : kMonophylyConstraint);
  freeTreeReader(reader);
  if (rc != 0) return 1;
  collectGroups(tree, ds->activeTaxonCount, entry);
  int existing = indexOf(name);
  if (existing >= 0) {
    registry[static_cast<size_t>(existing)] = std::move(entry);
    if (makeCurrent) currentConstraint = existing;
  } else {
    registry.push_back(std::move(entry));
    if (makeCurrent || currentConstraint < 0) currentConstraint = static_cast<int>(registry.size()) - 1;
  }
  return 0;
}
