// The constraints registry and the commands that fill and show it: constraints (trees,
// backbones, taxon sets and partitions, convexity partitions), loadConstr (the constraint
// trees of a tree file) and showConstr. A definition is read completely before it replaces
// anything, so a faulty one, or a failed file, keeps what was defined.
#include "search/constraints.h"

#include "search/constraint_records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/bit_set.h"
#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/partitioned_list.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/character_lists.h"
#include "data/data_helpers.h"
#include "data/data_options.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/taxon_status.h"
#include "data/services.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_sets.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/search_class_records.h"
#include "search/parsimony_swapper.h"
#include "search/search_commands.h"
#include "search/search_options.h"
#include "search/services.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_block_reader.h"
#include "trees/tree_description.h"
#include "trees/tree_diagrams.h"
#include "trees/tree_file_reader.h"
#include "trees/tree_options.h"
#include "trees/tree_score_cache.h"
#include "trees/tree_surgery.h"

namespace {

// Kept in order of definition, with names unique when case is ignored, because installConstraint
// overwrites an entry of the same name and appends the rest. The lookups hand out pointers into
// this vector, so an append or a clear can leave such a pointer dangling.
std::vector<ConstraintDefinition> registry;
// Index into registry, or -1 when nothing is current. Redefining a constraint reuses its slot, so
// the index stays right; code that clears the registry must reset it as well.
int currentConstraint = -1;

// A linear search that ignores case. The -1 for an unknown name has to be tested before the result
// is cast to size_t as an index.
int indexOf(const char *name) {
  for (size_t i = 0; i < registry.size(); i++)
    if (compareIgnoringCase(registry[i].name.c_str(), name) == 0) return static_cast<int>(i);
  return -1;
}

uint32_t countMembers(const std::vector<uint64_t> &set) {
  uint32_t n = 0;
  for (uint64_t w : set) n += static_cast<uint32_t>(__builtin_popcountll(w));
  return n;
}

// The groups of a constraint tree: every internal node below the top whose taxa are neither
// one taxon nor all the taxa the tree names. A group of all but one of them is kept: it says
// nothing of unrooted trees (the searches of those ask or refuse), but it is a clade of rooted
// ones.
void collectGroups(Tree *tree, const std::vector<uint64_t> &named, ConstraintDefinition &out) {
  // Relies on computeDescendantSets having filled the taxa sets of the nodes, which
  // defineConstraintFromTree does just before the call.
  TreeNode *start = getStartNode(tree);
  const uint32_t words = tree->wordsPerSet;
  const uint32_t universe = countMembers(named);
  std::vector<TreeNode *> order(tree->slotCount);
  uint32_t count = collectPostorder(tree, order.data());
  for (uint32_t i = 0; i < count; i++) {
    TreeNode *p = order[i];
    if (!p->firstChild || p == start) continue;
    std::vector<uint64_t> group(p->taxa, p->taxa + words);
    uint32_t size = countMembers(group);
    // The upper bound is the number of taxa the tree names, not the number in use. For a backbone
    // naming 6 of 10 taxa, a group of 5 is kept and a group of 6 is dropped, though 4 taxa lie
    // outside it.
    if (size >= 2 && size < universe) out.groups.push_back(std::move(group));
  }
}

// A taxon set over the active taxa as one over the matrix taxa, and back (deleted taxa drop out).
std::vector<uint64_t> activeToMatrix(const DataSet *ds, const std::vector<uint64_t> &active) {
  std::vector<uint64_t> out((ds->taxonCount + 63) / 64, 0);
  for (uint32_t a = 0; a < ds->activeTaxonCount; a++)
    if (a / 64 < active.size() && (active[a / 64] >> (a % 64) & 1)) {
      // getTaxonNumber counts from 1 and the bits from 0, hence the subtraction. Matrix taxon
      // number 67 becomes m = 66, which is bit 2 of word 1.
      uint32_t m = getTaxonNumber(ds, a) - 1;
      out[m / 64] |= uint64_t(1) << (m % 64);
    }
  return out;
}
std::vector<uint64_t> matrixToActive(const DataSet *ds, const std::vector<uint64_t> &matrix) {
  std::vector<uint64_t> out((ds->activeTaxonCount + 63) / 64, 0);
  for (uint32_t m = 0; m < ds->taxonCount && m / 64 < matrix.size(); m++)
    if ((matrix[m / 64] >> (m % 64) & 1) && !isTaxonDeleted(m, ds)) {
      // The deletion test above comes first, so the active index is looked up just for taxa that
      // are in use.
      uint32_t a = ds->taxa->taxonToActive[m];
      out[a / 64] |= uint64_t(1) << (a % 64);
    }
  return out;
}

// Keeps the definition over all taxa of the matrix (the groups were read over the active ones).
void recordMatrixGroups(const DataSet *ds, ConstraintDefinition &entry) {
  // Must run while the active taxa are still those the groups were read over, since the bit
  // positions in groups mean nothing under another deletion status. The matrix form made here is
  // what refreshActiveGroups later works from.
  entry.matrixGroups.clear();
  for (const auto &g : entry.groups) entry.matrixGroups.push_back(activeToMatrix(ds, g));
  entry.matrixBackboneTaxa = entry.kind == kConstraintBackbone ? activeToMatrix(ds, entry.backboneTaxa)
                                                                : std::vector<uint64_t>{};
}

// The groups over the taxa in use now: groups that deletions made trivial drop out.
void refreshActiveGroups(const DataSet *ds, ConstraintDefinition &c) {
  // Rebuilds groups from matrixGroups and not from the previous groups, so a group lost to
  // deletions returns once its taxa are restored. A group of 3 with 2 taxa deleted has size 1 and
  // drops out; after restoring them it has size 3 again. Without a data set the definition stays
  // as it was.
  if (!ds) return;
  c.ntax = ds->activeTaxonCount;
  c.groups.clear();
  c.backboneTaxa.clear();
  uint32_t universe = c.ntax;
  if (c.kind == kConstraintBackbone) {
    c.backboneTaxa = matrixToActive(ds, c.matrixBackboneTaxa);
    // For a backbone the bound is the named taxa still in use. If the last named taxon outside a
    // group is deleted, the group's size equals the universe and the group drops out, even when
    // unnamed taxa remain.
    universe = countMembers(c.backboneTaxa);
  }
  for (const auto &m : c.matrixGroups) {
    std::vector<uint64_t> g = matrixToActive(ds, m);
    uint32_t size = countMembers(g);
    // Convexity subsets stay whatever their size, even empty, so that position s in groups is
    // still subset s of the partition.
    if (c.kind == kConstraintConvexity || (size >= 2 && size < universe)) c.groups.push_back(std::move(g));
  }
}

// Puts a new definition in place of one of the same name, or appends it.
void installConstraint(ConstraintDefinition &&entry, bool makeCurrent) {
  // Comes before the moves below, because entry is left without its contents once it has been
  // moved into the registry.
  recordMatrixGroups(getActiveDataSet(), entry);
  int existing = indexOf(entry.name.c_str());
  if (existing >= 0) {
    // Overwriting in place keeps the position of the definition. If it was the current constraint
    // it remains so, now with the new content, even without makeCurrent.
    registry[static_cast<size_t>(existing)] = std::move(entry);
    if (makeCurrent) currentConstraint = existing;
    return;
  }
  registry.push_back(std::move(entry));
  // The first constraint put into an empty registry becomes current without being asked for; later
  // ones do so just when makeCurrent is set.
  if (makeCurrent || currentConstraint < 0) currentConstraint = static_cast<int>(registry.size()) - 1;
}

// The active-taxon bit set of the matrix taxa in a set (or a partition subset).
std::vector<uint64_t> activeBits(const DataSet *ds, const std::vector<uint8_t> &inMatrix) {
  const uint32_t n = ds->activeTaxonCount;
  std::vector<uint64_t> bits((n + 63) / 64, 0);
  for (uint32_t a = 0; a < n; a++) {
    uint32_t m = getTaxonNumber(ds, a) - 1;
    // Walks the active taxa and looks each one up in the matrix flags, so deleted members of the
    // set vanish without a separate test. A matrix number beyond the flags counts as not in the
    // set.
    if (m < inMatrix.size() && inMatrix[m]) bits[a / 64] |= uint64_t(1) << (a % 64);
  }
  return bits;
}

int uninformative(const char *name) {
  return printHooks.error(715, "Constraint tree '%s' is uninformative (compatible with all possible trees).\tThis "
                               "sometimes happens because you failed to include an outer set of parentheses in the "
                               "definition of a \"monophyly\" constraint that does not list all of the (nondeleted) "
                               "taxa in the data matrix.",
                          name);
}

// "taxset = taxon-list": one group.
int defineFromTaxonSet(DataSet *ds, ConstraintDefinition &entry) {
  // The size is at least 1, so that a data set without taxa does not ask for an empty set.
  Set *set = newSet(ds->taxonCount ? ds->taxonCount : 1);
  if (!set) return printHooks.error(0, "Memory allocation failed while reading the constraint.");
  int rc = parseTaxonList(ds, ";", set, nullptr);
  std::vector<uint8_t> in(ds->taxonCount, 0);
  if (rc == 0)
    for (uint32_t m = 0; m < ds->taxonCount; m++) in[m] = isSetMember(set, m) ? 1 : 0;
  // Freed before the result is examined, so the error returns below need no cleanup; the
  // membership has already been copied to in.
  freeSet(set);
  if (rc != 0 || expectSemicolon() != 0) return 1;
  std::vector<uint64_t> group = activeBits(ds, in);
  uint32_t size = countMembers(group);
  // With 8 active taxa a group of 2 to 7 passes. Size 8 holds on every tree, and sizes 0 and 1
  // separate nothing, so these are reported as uninformative. Size is counted after deleted taxa
  // have dropped out.
  if (size < 2 || size >= ds->activeTaxonCount) return uninformative(entry.name.c_str());
  entry.groups.push_back(std::move(group));
  return 0;
}

// "taxptn = name" (one group per subset) and "convexity = name" (every subset, in order).
int defineConstraintFromPartition(DataSet *ds, ConstraintDefinition &entry) {
  char name[256];
  if (readToken(name, sizeof name, nullptr, ";", nullptr, false) < 0) return 1;
  NamedSet *set = findTaxPartition(name);
  if (!set) return printHooks.error(611, "Taxon partition '%s' has not been defined.", name);
  if (expectSemicolon() != 0) return 1;
  const Partition *partition = getSetPartition(set);
  const PtnList *lists = partition ? getSubsetLists(partition) : nullptr;
  const uint32_t subsets = partition ? getSubsetCount(partition) : 0;
  if (!lists) return printHooks.error(611, "Taxon partition '%s' has not been defined.", name);
  const bool convexity = entry.kind == kConstraintConvexity;
  // In the records each subset is one state, held as one bit of a 128-bit ConstraintBlock, so a
  // larger partition has to be refused here, before any groups are built.
  if (convexity && subsets > kMaxConvexitySubsets)
    return printHooks.error(716, "Taxon partitions used for \"convexity\" constraints cannot have more than %d "
                                 "subsets.\tThis limitation allows increased efficiency when testing for constraint "
                                 "satisfaction.",
                            static_cast<int>(kMaxConvexitySubsets));
  for (uint32_t s = 0; s < subsets; s++) {
    std::vector<uint8_t> in(ds->taxonCount, 0);
    // The subsets are linked lists threaded through one array: head gives the first taxon of
    // subset s, next the one after m, and UINT32_MAX ends the list. An empty subset has the end
    // mark as its head.
    for (uint32_t m = lists->head[s]; m != UINT32_MAX && m < ds->taxonCount; m = lists->next[m]) in[m] = 1;
    std::vector<uint64_t> group = activeBits(ds, in);
    uint32_t size = countMembers(group);
    // For "taxptn" the subsets are independent groups, so trivial ones can be left out. For
    // convexity they are the states of one character, and all are kept in order.
    if (convexity || (size >= 2 && size < ds->activeTaxonCount)) entry.groups.push_back(std::move(group));
  }
  if (entry.groups.empty() && !convexity) return uninformative(entry.name.c_str());
  return 0;
}

// What follows the "=" of a definition.
enum DefinitionSource : int { kFromTree = 0, kFromTaxonSet = 1, kFromPartition = 2 };

// Reads the kind between the name and "=" (and the "="): 0, or 1 after a reported error.
int readConstraintKind(ConstraintDefinition &entry, int &sourceKind) {
  // Accepts "name =", "name (kind) =" and "name backbone =". The words monophyly, taxset and
  // taxptn leave entry.kind as the caller set it; the last two change just the source, so they end
  // up as ordinary groups.
  sourceKind = kFromTree;
  int c = peekNonBlankChar(nullptr);
  char word[64];
  if (c == ';')
    return printHooks.error(118, "Unexpected semicolon (;).\tCheck input formatting carefully (e.g., verify that the "
                                 "number of items supplied for a list is correct).");
  if (c == '(') {
    nextNonBlankChar(nullptr);
    if (readToken(word, sizeof word, nullptr, ")=;", nullptr, false) < 0) return 1;
    if (compareIgnoringCase(word, "backbone") == 0)
      entry.kind = kConstraintBackbone;
    else if (compareIgnoringCase(word, "convexity") == 0) {
      entry.kind = kConstraintConvexity;
      sourceKind = kFromPartition;
    } else if (compareIgnoringCase(word, "taxset") == 0)
      sourceKind = kFromTaxonSet;
    else if (compareIgnoringCase(word, "taxptn") == 0)
      sourceKind = kFromPartition;
    else if (compareIgnoringCase(word, "monophyly") != 0)
      return printHooks.error(712, "Unrecognized option \"%s\" in '%s' command.", word, "constraints");
    // A found value of zero or less is no character, so the message then shows an empty string in
    // its place.
    if (const int found = nextNonBlankChar(nullptr); found != ')') {
      const char text[2] = {found > 0 ? static_cast<char>(found) : '\0', '\0'};
      return printHooks.error(205, "Expecting right parenthesis (')') found \"%s\".\tIt is possible that this is a "
                                   "downstream effect of an earlier formatting mistake.",
                              text);
    }
    c = peekNonBlankChar(nullptr);
  } else if (c != '=') {
    // Without parentheses backbone is the one word accepted; the other kinds have to be written in
    // parentheses.
    if (readToken(word, sizeof word, nullptr, "=;", nullptr, false) < 0) return 1;
    if (compareIgnoringCase(word, "backbone") != 0)
      return printHooks.error(712, "Unrecognized option \"%s\" in '%s' command.", word, "constraints");
    entry.kind = kConstraintBackbone;
    c = peekNonBlankChar(nullptr);
  }
  if (c != '=') return printHooks.error(120, "Expecting '=' in the constraints command.");
  nextNonBlankChar(nullptr);
  // The flag repeats what kind says, so both must be set together wherever a definition is made;
  // takeConstraintTree does the same for loaded trees.
  entry.backbone = entry.kind == kConstraintBackbone;
  return 0;
}

// What loadConstr collects while the file is read: nothing is installed before the end.
struct LoadedConstraints {
  DataSet *dataSet;
  bool backbone;
  uint32_t firstNumber;  // the number of the first untitled constraint
  std::vector<ConstraintDefinition> entries;
  int starred = -1;      // the entry marked "*", which becomes current
};

int takeConstraintTree(void *context, TreeReader *reader, Tree *tree, const char *name, bool starred, double) {
  auto &run = *static_cast<LoadedConstraints *>(context);
  ConstraintDefinition entry;
  if (name) {
    entry.name = name;
  } else {
    char untitled[32];
    // The number counts the entries collected so far, titled ones included. With firstNumber 3 and
    // two trees already read, an untitled third tree is called "Constraint 5".
    std::snprintf(untitled, sizeof untitled, "Constraint %u",
                  run.firstNumber + static_cast<uint32_t>(run.entries.size()));
    entry.name = untitled;
  }
  entry.kind = run.backbone ? kConstraintBackbone : kConstraintMonophyly;
  entry.backbone = run.backbone;
  if (defineConstraintFromTree(reader, run.dataSet, tree, entry) != 0) return 1;
  // Taken before the push, so the size is the index this entry is about to get. When several trees
  // are starred, the last one wins.
  if (starred) run.starred = static_cast<int>(run.entries.size());
  run.entries.push_back(std::move(entry));
  return 0;
}

// The tree of a constraint's groups over the active taxa: backbone trees without the taxa
// they do not name, convexity subsets of one taxon left out.
int buildConstraintTree(const ConstraintDefinition &c, Tree *tree) {
  const uint32_t n = c.ntax;
  std::unique_ptr<TaxonSetArray, TaxonSetArray *(*)(TaxonSetArray *)> groups(
      newTaxonSetArray(static_cast<uint32_t>(c.groups.size()) + 1, n, false), freeTaxonSetArray);
  if (!groups || appendInternalGroups(c.groups, groups.get())) return 1;
  // Adding the named taxa as a group of their own gathers them in one part of the tree, apart from
  // the taxa about to be pruned. When the backbone names all active taxa there is nothing to
  // separate.
  if (c.kind == kConstraintBackbone && countMembers(c.backboneTaxa) < n &&
      !appendTaxonSet(c.backboneTaxa.data(), groups.get()))
    return 1;
  tree->flags &= ~kTreeRooted;
  if (buildTreeFromGroups(tree, n, groups.get(), nullptr, nullptr) != 0) return 1;
  if (c.kind == kConstraintBackbone) {
    pruneTaxa(tree, nullptr, reinterpret_cast<const Bits *>(c.backboneTaxa.data()), false);
    // Pruning can leave nodes with a single child; they are removed so that they do not appear in
    // the diagram as groups.
    suppressUnaryNodes(tree);
  }
  tree->flags &= ~kTreeRooted;
  return 0;
}

} // namespace

// Returns the definition as last refreshed: its groups may predate a change in the deleted taxa,
// unlike those from getEnforcedConstraint.
const ConstraintDefinition *findConstraint(const char *name) {
  int i = indexOf(name);
  return i < 0 ? nullptr : &registry[static_cast<size_t>(i)];
}

const ConstraintDefinition *getEnforcedConstraint() {
  const char *name = getActiveConstraintName();
  // A constraint named in the search options takes precedence over the current one. An unknown
  // name is an error and does not fall back to the current constraint. A null result means the
  // error has already been reported.
  int i = currentConstraint;
  if (name && *name) {
    i = indexOf(name);
    if (i < 0) {
      printHooks.error(711, "Constraint \"%s\" has not been defined.", name);
      return nullptr;
    }
  } else if (i < 0 || static_cast<size_t>(i) >= registry.size()) {
    printHooks.error(512, "'Enforce constraints' option requested but no constraints have been defined.");
    return nullptr;
  }
  ConstraintDefinition &c = registry[static_cast<size_t>(i)];
  // Taxa may have been deleted or restored since the definition was read, so the groups are
  // brought up to date before a search uses them. This changes the registry entry itself.
  refreshActiveGroups(getActiveDataSet(), c);
  return &c;
}

uint32_t getConstraintCount() { return static_cast<uint32_t>(registry.size()); }

const ConstraintDefinition *getCurrentConstraint() {
  if (currentConstraint < 0 || static_cast<size_t>(currentConstraint) >= registry.size()) return nullptr;
  return &registry[static_cast<size_t>(currentConstraint)];
}

int setCurrentConstraint(const char *name) {
  // A null or unknown name gives -1 and leaves the current constraint as it was; no message is
  // printed, so reporting is up to the caller.
  int i = name ? indexOf(name) : -1;
  if (i < 0) return -1;
  currentConstraint = i;
  return 0;
}

int checkConverseConstraintOptions(const ConstraintRunContext &run, const ConstraintDefinition *current) {
  // The first conflict found is reported and ends the test. A null current is allowed and skips
  // just the looseness test, which depends on the kind of constraint.
  if (run.converse && !run.swapping) return printHooks.error(548, "Converse constraints require branch-swapping.");
  if (run.converse && run.resampling)
    return printHooks.error(549, "Converse constraints are not allowed in bootstrap or jackknife analyses.");
  // Loose convexity admits trees by a count of extra steps, which neither test can invert.
  if (current && current->kind == kConstraintConvexity && searchOptions.looseConvex > 0 &&
      (run.permutationRun || run.converse))
    return printHooks.error(568, "Convexity constraint with nonzero \"looseness\" parameter is not allowed with %s.",
                            run.permutationRun ? "T-PTP analysis" : "converse constraints");
  return 0;
}

std::string describeConstraint(const ConstraintDefinition *c) {
  if (!c) return "(none)";
  std::string text = std::string(c->kind == kConstraintConvexity ? "convexity constraint" : "constraint-tree") + " \"" +
                     c->name + "\"";
  if (c->kind == kConstraintConvexity && searchOptions.looseConvex > 0)
    text += " (looseness parameter = " + std::to_string(searchOptions.looseConvex) + ")";
  return text;
}

void bindConstraintToSwapSettings(const ConstraintDefinition &c, SwapSettings &settings) {
  // The settings borrow the vectors of c, so c must stay in place while they are in use.
  // Redefining it, or refreshing its groups, changes what the settings see.
  settings.groups = &c.groups;
  settings.converse = searchOptions.converse != 0;
  settings.backboneTaxa = c.kind == kConstraintBackbone ? &c.backboneTaxa : nullptr;
  settings.convexity = c.kind == kConstraintConvexity;
  // A negative looseness is treated as 0, and the option has no effect on the other kinds.
  settings.looseness = c.kind == kConstraintConvexity ? std::max(0, searchOptions.looseConvex) : 0;
  // Irreversible, Dollo and asymmetric stepmatrix characters (or an included ancestor) root
  // the trees at the ancestor.
  settings.ancestorRoots = classesNeedRootedTrees(getParsimonyData(getActiveDataSet()));
}

int checkConstraintForSearch(const ConstraintDefinition &c, bool converse, bool rooted) {
  // Asks with converse false even for a converse search: if every tree satisfies the constraint,
  // no tree can break it, and the converse search has nothing to find.
  const bool uninformative = isConstraintUninformative(c, c.ntax, rooted, false);
  if (!uninformative) return 0;
  if (converse)
    return printHooks.error(714, "Cannot search for trees incompatible with constraint tree \"%s\" which is "
                                 "compatible with all possible trees.",
                            c.name.c_str());
  // For a normal search this is just a question: yes gives 0 and the search goes on, no gives -1.
  return askYesNo(0, "Constraint tree \"%s\" is compatible with all possible trees.  Do you want to proceed anyway?",
                  c.name.c_str())
             ? 0
             : -1;
}

void freeAllConstraints() {
  registry.clear();
  currentConstraint = -1;
  forgetActiveConstraint();
  // Enforcement is switched off along with the definitions, since with it left on
  // getEnforcedConstraint would find nothing and report an error.
  searchOptions.enforce = 0;
}

int defineConstraintFromTree(TreeReader *reader, DataSet *ds, Tree *tree, ConstraintDefinition &entry) {
  entry.ntax = ds->activeTaxonCount;
  const bool backbone = entry.kind == kConstraintBackbone;
  if (parseTreeDescription(tree, reader, backbone ? kBackboneConstraint : kMonophylyConstraint) != 0) return 1;
  computeDescendantSets(tree);
  TreeNode *start = getStartNode(tree);
  // Copied from the start node, whose set covers the taxa of the whole tree. It serves as the
  // universe for collectGroups, and for a backbone it is then moved into the entry, so the move
  // has to come last.
  std::vector<uint64_t> named(start->taxa, start->taxa + tree->wordsPerSet);
  collectGroups(tree, named, entry);
  if (entry.groups.empty()) return uninformative(entry.name.c_str());
  if (backbone) entry.backboneTaxa = std::move(named);
  return 0;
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
  // A name is any token but the punctuation that ends or follows it.
  if (name[0] && !name[1] && std::strchr(";=(", name[0]) && !isValidNameToken(name, 0)) return 1;
  char status[160];
  // The fixed text takes 24 characters and a name at most 128, so with the terminator 153 of the
  // 160 bytes are used.
  std::snprintf(status, sizeof status, "Reading constraint \"%s\"...", name);
  showStatusText(status);
  if (indexOf(name) >= 0 && dataOptions.warnRedef &&
      !askYesNo(1, "Constraint \"%s\" already exists.  Do you want to redefine it?", name)) {
    clearStatusText();
    // The rest of the refused definition is read past, or it would be taken for the next command.
    skipToSemicolon();
    return 1;
  }
  ConstraintDefinition entry;
  entry.name = name;
  entry.ntax = ds->activeTaxonCount;
  int sourceKind = 0;
  int rc = readConstraintKind(entry, sourceKind);
  // The whole definition is read before anything already defined changes.
  if (rc == 0 && sourceKind == kFromTaxonSet) {
    rc = defineFromTaxonSet(ds, entry);
  } else if (rc == 0 && sourceKind == kFromPartition) {
    rc = defineConstraintFromPartition(ds, entry);
  } else if (rc == 0) {
    TreeReader *reader = newTreeReader(ds, nullptr, false, true, false);
    rc = defineConstraintFromTree(reader, ds, tree, entry);
    freeTreeReader(reader);
  }
  clearStatusText();
  // Up to this point the new definition exists just in entry, so returning here leaves the
  // registry and the current constraint untouched.
  if (rc != 0) return 1;
  installConstraint(std::move(entry), makeCurrent);
  return 0;
}

int loadConstrCommand() {
  DataSet *ds = getActiveDataSet();
  Tree *tree = getWorkingTree();
  if (!ds || !tree) return printHooks.error(0, "No taxa have been defined.");
  if (!treeOptions.constrFile && ensurePathBuffer(&treeOptions.constrFile, getTreeFileName()) != 0) return 1;
  if (!areCommandArgumentsPreset()) {
    // Reset for each typed command, so that append or backbone from an earlier one does not carry
    // over. Arguments that were preset are used as they stand.
    treeOptions.constrAppend = treeOptions.constrAsBackbone = 0;
    int parsed = parseTreeFileReadOptions(&treeOptions.constrFile, kLoadConstrOptions);
    // A result of 0 is a failure and a negative one ends the command successfully without loading;
    // a positive one goes on to read the file.
    if (parsed == 0) return 1;
    if (parsed < 0) return 0;
  }
  if (!treeOptions.constrFile[0])
    return printHooks.error(129, "No file name was specified.\tThe current command was expecting specification of a "
                                 "file name, but none was found.");
  const bool append = treeOptions.constrAppend != 0;
  // Appending to 3 defined constraints starts the numbering at 4; replacing starts it at 1,
  // because the old ones will be gone by then.
  LoadedConstraints run{ds, treeOptions.constrAsBackbone != 0, (append ? getConstraintCount() : 0) + 1, {}, -1};
  TreeStatementSink sink{takeConstraintTree, &run, nullptr};
  uint32_t flags = (append ? 0u : kReadReplaceConstraints) | (run.backbone ? kReadBackbone : 0u);
  TreeFileRequest request{treeOptions.constrFile, kLoadConstraints, flags, 0, 0, false, false, false, false, &sink,
                          nullptr, nullptr};
  int rc = readTreeFile(request);
  if (rc != 0) return rc;
  // Only a file read to its end replaces (or joins) the constraints defined.
  if (!append) {
    registry.clear();
    // Reset before the installs below, so that when no tree is starred the first one loaded
    // becomes current. When appending without a star, the existing current constraint is kept.
    currentConstraint = -1;
  }
  for (size_t i = 0; i < run.entries.size(); i++)
    installConstraint(std::move(run.entries[i]), static_cast<int>(i) == run.starred);
  return 0;
}

std::string formatTreeCount(double logValue) {
  char text[128];
  // Very large counts are written through their logarithm and not computed. Smaller ones use the
  // exponent form from 1e12 and grouped digits below that.
  if (logValue > 85.19564844077969) {
    std::snprintf(text, sizeof text, "exp(%f)", logValue);
    return text;
  }
  // Tree counts are whole numbers: the rounding noise of exp(log) must not move one across
  // the switch to the exponent form.
  double count = std::round(std::exp(logValue));
  if (count >= 1e12) {
    std::snprintf(text, sizeof text, "%e", count);
    return text;
  }
  std::snprintf(text, sizeof text, "%.0f", count);
  std::string digits = text, out;
  for (size_t i = 0; i < digits.size(); i++) {
    // A comma goes where a multiple of three digits remains. "10395" has 3 left at i = 2 and
    // becomes "10,395". The test i > 0 keeps "945" from becoming ",945".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void printCompatibleTreeCount(const Tree *tree, const double *logCounts, uint32_t ntax, bool unrooted) {
  // Each internal node resolves its branches independently: the counts multiply.
  double logCompatible = 0.0;
  // Take ((a,b),c,d) with a root of three children. Rooted, the nodes give 3 and 1 resolutions, so
  // 3 of 15 trees fit, or 20%. Unrooted, both nodes count as 2 leaves with 1 resolution each, so 1
  // of 3 trees fits, or 33.3%.
  for (TreeNode *p = tree->root; p; p = nextInSubtree(p, tree->root)) {
    if (!p->firstChild) continue;
    uint32_t children = 0;
    for (const TreeNode *k = p->firstChild; k; k = k->nextSibling) children++;
    // Unrooted, a node's neighbours are its children and its parent: as many as the rooted
    // trees of one fewer.
    uint32_t leaves = unrooted ? children + (p->parent ? 1 : 0) - 1 : children;
    logCompatible += logCounts[leaves];
  }
  double logTotal = logCounts[unrooted ? ntax - 1 : ntax];
  printHooks.print("\n   Of \bthe %s distinct %s binary trees for %d taxa, %s (%g%%) %s compatible with this "
                   "constraint tree\n",
                   formatTreeCount(logTotal).c_str(), unrooted ? "unrooted" : "rooted", static_cast<int>(ntax),
                   formatTreeCount(logCompatible).c_str(), 100.0 * std::exp(logCompatible - logTotal),
                   logCompatible > 0 ? "are" : "is");
}

int showConstrCommand() {
  if (registry.empty()) {
    printHooks.print("\nNo constraints have been defined.\n");
    // The names asked for go with the command (else "all" was read as the next command).
    return areCommandArgumentsPreset() || skipToSemicolon() == 0 ? 0 : 1;
  }
  DataSet *ds = getActiveDataSet();
  if (!ds) return printHooks.error(0, "No taxa have been defined.");
  // One flag per registry entry, so constraints are shown in order of definition, and one named
  // twice is shown once.
  std::vector<uint8_t> selected(registry.size(), 0);
  if (!areCommandArgumentsPreset()) {
    char token[129];
    if (readToken(token, sizeof token, nullptr, ";", nullptr, false) < 0) return 1;
    if (std::strcmp(token, ";") == 0) {
      if (currentConstraint >= 0) selected[static_cast<size_t>(currentConstraint)] = 1;
    } else if (compareIgnoringCase(token, "all") == 0) {
      std::fill(selected.begin(), selected.end(), 1);
      if (expectSemicolon() != 0) return 1;
    } else {
      for (;;) {
        int i = indexOf(token);
        if (i < 0) {
          // Skips the remaining names before reporting, so that they are not read as commands.
          // Nothing has been printed yet, so one unknown name means that no constraint is shown.
          skipToSemicolon();
          return printHooks.error(711, "Constraint \"%s\" has not been defined.", token);
        }
        selected[static_cast<size_t>(i)] = 1;
        if (readToken(token, sizeof token, nullptr, ";", nullptr, false) < 0) return 1;
        if (std::strcmp(token, ";") == 0) break;
      }
    }
  } else if (currentConstraint >= 0) {
    selected[static_cast<size_t>(currentConstraint)] = 1;
  }
  const uint32_t ntax = ds->activeTaxonCount;
  // Indexed by number of leaves from 0 to ntax + 1, hence two places more than there are taxa.
  std::vector<double> logCounts(ntax + 2, 0.0);
  makeLogTreeCounts(logCounts.data(), ntax + 1, true);
  int rc = 0;
  for (size_t i = 0; i < registry.size() && rc == 0; i++) {
    if (!selected[i]) continue;
    ConstraintDefinition &c = registry[i];
    // Also sets c.ntax to the present number of active taxa, so the groups agree in size with the
    // tree allocated below.
    refreshActiveGroups(ds, c);
    if (c.kind == kConstraintConvexity)
      printHooks.print("\nCon\bvexity constraints \"%s\" (groups shown on tree below are required only to be "
                       "convex):\n",
                       c.name.c_str());
    else
      printHooks.print("\nConstraint-tree \"%s\"%s:\n", c.name.c_str(), c.backbone ? " (backbone)" : "");
    OwnedTree tree(newTree(ntax, 0, true));
    if (!tree || buildConstraintTree(c, tree.get()) != 0) {
      rc = printHooks.error(0, "Memory allocation failed while showing constraint \"%s\".", c.name.c_str());
      // Leaves the loop without returning, so that the cached score is invalidated after a failure
      // too.
      break;
    }
    plotTree(tree.get(), kDiagramConstraint, 0, false, ds);
    // Multiplying the resolutions of the nodes is valid when the tree holds all active taxa and
    // each group must be kept. A backbone leaves taxa free to attach anywhere, and convexity does
    // not demand the groups drawn, so no counts are given for them.
    if (c.kind == kConstraintMonophyly) {
      // Set after plotting, so the diagram is drawn from the tree without the rooted flag.
      tree->flags |= kTreeRooted;
      printCompatibleTreeCount(tree.get(), logCounts.data(), ntax, false);
      printCompatibleTreeCount(tree.get(), logCounts.data(), ntax, true);
    }
  }
  invalidateCachedTreeScore();
  return rc;
}
