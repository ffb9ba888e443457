// One line per node of a tree, indented by its depth: its number (a tip with its label), its
// parent, first child and next sibling, and the values the caller asks for.
#include "species/node_listing.h"

#include <string>
#include <vector>

#include "core/print_hooks.h"
#include "core/run_state.h"
#include "trees/tree.h"

void printNodeListing(Tree *tree, const char *title, bool ages, const double *scores) {
  printHooks.print("\n%s\n", title);
  struct Item {
    TreeNode *node;
    int depth;
  };
  auto text = [&](const TreeNode *q) {
    return q ? std::to_string(getNodeDisplayNumber(q, tree)) : std::string("N");
  };
  std::vector<Item> stack{{tree->root, 0}};
  while (!stack.empty() && !isInterruptPending()) {
    Item item = stack.back();
    stack.pop_back();
    TreeNode *p = item.node;
    printHooks.print("%*sNode %s", item.depth + 2, "", text(p).c_str());
    if (!p->firstChild) printHooks.print(" (%s)", getNodeTaxonName(tree, p).c_str());
    printHooks.print(": a=%s l=%s r=%s", text(p->parent).c_str(), text(p->firstChild).c_str(),
                     text(p->nextSibling).c_str());
    if (ages) printHooks.print(" age=%.7g length=%g", p->height, p->length);
    if (scores) printHooks.print(" score=%g", scores[slotOf(tree, p)]);
    printHooks.print("\n");
    std::vector<TreeNode *> children;
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, item.depth + 1});
  }
}
