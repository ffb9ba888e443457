// Option tables of the tree commands and of the tree settings of `set`: the tree
// buffer, rooting, tree input and tree diagrams.
#include "interp/option_catalogue.h"
#include "interp/option_hooks.h"
#include "trees/tree_options.h"

using namespace optflags;

namespace {

// Set 8: rooting of trees for output.
const OptionRow set8[] = {
    {.name = "rootMethod", .group = "Rooting", .kind = Keyword | F,
     .variable = &treeOptions.rootMethod, .defInt = 0, .hook = invalidateTreeScoresOnChange,
     .values = "outgroup\0lundberg\0midpoint\0", .help = "How unrooted trees are rooted for output"},
    {.name = "outRoot", .group = "Rooting", .kind = Keyword | F, .variable = &treeOptions.outRoot,
     .defInt = 0, .hook = invalidateTreeScoresOnChange,
     .values = "polytomy\0paraphyletic\0monophyletic\0",
     .help = "Outgroup rooting with more than one outgroup taxon"},
    {.name = "forcePolytomy", .group = "Rooting", .kind = YesNo | F,
     .variable = &treeOptions.forcePolytomy, .defInt = 0, .hook = invalidateTreeScoresOnChange,
     .help = "Outgroup rooting with a single outgroup taxon gives a basal polytomy"},
};

// Set 16: the tree buffer.
const OptionRow set16[] = {
    {.name = "maxtrees", .group = "TreeBuf", .kind = Integer | F, .variable = &treeOptions.maxtrees,
     .defInt = 100, .hook = onMaxtreesOptionSet, .help = "Number of trees the buffer holds"},
    {.name = "increase", .group = "TreeBuf", .kind = NoOrKeyword | F,
     .variable = &treeOptions.increase, .defInt = 1, .values = "no\0prompt\0auto\0",
     .help = "When the tree buffer is full: stop, ask, or grow by 'autoInc'"},
    {.name = "autoInc", .group = "TreeBuf", .kind = Integer | F, .variable = &treeOptions.autoInc,
     .defInt = 100, .help = "Trees added to the buffer by an automatic increase"},
};

// Sets 18 to 21: tree diagrams.
const OptionRow set18[] = {
    {.name = "semiGraph", .group = "TreeDraw", .kind = YesNo | F,
     .variable = &treeOptions.semiGraph, .defInt = 0,
     .help = "Accepted for compatibility; has no effect"},
};
// A one-row table of its own, so that set 21 can place it between tOrder and showTaxNum by number
// and the row, with its default of 0, is written once.
const OptionRow set19[] = {
    {.name = "tcompress", .group = "TreeDraw", .kind = YesNo | F,
     .variable = &treeOptions.tcompress, .defInt = 0,
     .help = "Compressed tree diagrams, one line per tip"},
};
// Kept apart from set 19 so that either setting can be included without the other; set 21 takes
// both.
const OptionRow set20[] = {
    {.name = "showTaxNum", .group = "TreeDraw", .kind = YesNo | F,
     .variable = &treeOptions.showTaxNum, .defInt = 0, .help = "Taxon numbers in tree diagrams"},
};
// Combines the three small tables with two rows of its own, giving the order semiGraph, tOrder,
// tcompress, showTaxNum, taxLabels. The keywords in a values string are divided by \0, and the
// literal's own terminator after the last \0 leaves an empty string at the end. A keyword that
// starts with a digit needs a new literal after the \0, because \0 followed by 2 would be read as
// the single octal escape \02.
const OptionRow set21[] = {
    includeSet(18),
    {.name = "tOrder", .group = "TreeDraw", .kind = Keyword | F, .variable = &treeOptions.tOrder,
     .defInt = 0, .values = "standard\0right\0left\0alphabet\0",
     .help = "Order of the branches in tree diagrams"},
    includeSet(19),
    includeSet(20),
    {.name = "taxLabels", .group = "TreeDraw", .kind = TwoChoice | F,
     .variable = &treeOptions.taxLabels, .defInt = 0, .values = "truncate\0full\0",
     .help = "Long taxon labels in diagrams are cut or written whole"},
};

// Set 23: trees read from files.
const OptionRow set23[] = {
    {.name = "storeBrLens", .group = "TreeInput", .kind = YesNo | F,
     .variable = &treeOptions.storeBrLens, .defInt = 1, .hook = onStoreBrLensOptionSet,
     .help = "Store the branch lengths of trees read from files"},
    {.name = "storeTreeWts", .group = "TreeInput", .kind = YesNo | F,
     .variable = &treeOptions.storeTreeWts, .defInt = 1, .hook = onStoreTreeWtsOptionSet,
     .help = "Store the weights of trees read from files"},
};

// Sets 18, 19 and 20 need entries of their own although set 21 contains their rows, because
// includeSet names a set by number and not by array. Each number must match its array, and a table
// missing from this list is not passed on by treeOptionBlocks().
const OptionSetBlock blocks[] = {
    {8, set8}, {16, set16}, {18, set18}, {19, set19}, {20, set20}, {21, set21}, {23, set23},
};

} // namespace

// The span refers to the static array without copying it and takes its length, now 7, from the
// array type. Other option table files also call their array blocks; the unnamed namespace keeps
// those names from clashing.
std::span<const OptionSetBlock> treeOptionBlocks() { return blocks; }
