// Lundberg rooting: the branch where the ancestor joins at least cost, including ties,
// weights, ordered characters and missing ancestral states; multifurcating trees by the
// exact cost of joining each branch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "data/analysis_preparation.h"
#include "data/data_set.h"
#include "parsimony/lundberg_rooting.h"
#include "parsimony/zero_length_branches.h"
#include "parsimony_criterion.h"
#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/tree_options.h"
#include "trees/tree_rooting.h"

using testing_support::CapturedOutput;

namespace {

class LundbergRootingTest : public testing_support::ParsimonyFixture {
 protected:
  // The ancestor chosen here must not outlive the test (other tests read the current one).
  void TearDown() override {
    testing_support::runCommands("", "begin vokr; assume ancStates=standard; end;");
    treeOptions.rootMethod = kRootOutgroup;
    testing_support::ParsimonyFixture::TearDown();
  }
  void load(const std::string &matrix, const std::string &tree, const std::string &ancestor,
            const std::string &extra = "") {
    std::string text = "#nexus\nbegin data; dimensions ntax=5 nchar=4; format symbols=\"0123\";\nmatrix " + matrix +
                       ";\nend;\nbegin trees; utree t = " + tree + ";\nend;\nbegin vokr;\n" + extra +
                       "ancStates *anc (vector) = " + ancestor + ";\nend;\n";
    ASSERT_EQ(testing_support::runCommands("", text), 0) << testing_support::captured().lastMessage;
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  }
  Tree *tree() {
    Tree *t = getWorkingTree();
    EXPECT_NE(loadTreeFromBuffer(getTreeBuffer(getActiveDataSet()), 1, t), 0u);
    return t;
  }
  static std::set<std::string> tipsBelow(Tree *t, TreeNode *n) { return testing_support::tipNamesBelow(t, n); }
  // The smaller side of the located root branch (the names of its taxa).
  static std::string rootSide(Tree *t) {
    std::set<std::string> below = tipsBelow(t, t->rootBranch[0]);
    if (t->rootBranch[0] == t->root || below.size() * 2 > t->ntax || below.empty()) {
      std::set<std::string> all, rest;
      for (uint32_t s = 1; s <= t->ntax; s++) all.insert(getNodeTaxonName(t, &t->nodes[s]));
      for (const std::string &n : all)
        if (!below.count(n)) rest.insert(n);
      below = rest;
    }
    std::string out;
    for (const std::string &n : below) out += n;
    return out;
  }
  CapturedOutput output;
};

const char *kLadder = "A 0000\nB 1000\nC 1100\nD 1110\nE 1111\n";

TEST_F(LundbergRootingTest, RootGoesWhereTheAncestorJoinsCheapest) {
  struct Case {
    const char *matrix, *tree, *ancestor, *side;
  } cases[] = {
      // The ancestor equals A: the root is beside A, however the tree is written.
      {kLadder, "(B,(A,(C,(D,E))))", "0 0 0 0", "A"},
      {kLadder, "(A,B,(C,(D,E)))", "0 0 0 0", "A"},
      // Equal to E: beside E.
      {kLadder, "(B,(A,(C,(D,E))))", "1 1 1 1", "E"},
      // Missing ancestral states take no part: the first character alone puts A apart.
      {kLadder, "(B,(A,(C,(D,E))))", "0 ? ? ?", "A"},
      // Ordered-type distance counts: state 3 lies beyond E's 2 in the last character.
      {"A 0000\nB 1000\nC 1100\nD 1110\nE 1112\n", "(B,(A,(C,(D,E))))", "1 1 1 3", "E"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " anc " + c.ancestor);
    load(c.matrix, c.tree, c.ancestor, "ctype ord: all;\n");
    Tree *t = tree();
    ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), false), 0);
    EXPECT_EQ(rootSide(t), c.side);
    TearDown();  // a fresh data set for the next case
    SetUp();
  }
}

TEST_F(LundbergRootingTest, TiesAreListedWhenAsked) {
  load(kLadder, "(B,(A,(C,(D,E))))", "1 1 0 0");
  Tree *t = tree();
  ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), true), 0);
  std::string text = testing_support::captured().printed;
  EXPECT_NE(text.find("Ties found in Lundberg rooting"), std::string::npos) << text;
  EXPECT_NE(text.find(" <--> "), std::string::npos);
  // The first met of the backward walk keeps the root: one of the tied branches.
  std::string side = rootSide(t);
  EXPECT_TRUE(side == "C" || side == "DE" || side == "AB") << side;
}

TEST_F(LundbergRootingTest, RootTreeRootsBesideTheLocatedBranch) {
  testing_support::ParsimonyAnswers criterion;
  testing_support::InstalledCriterion installed(criterion);
  load(kLadder, "(B,(A,(C,(D,E))))", "0 0 0 0");
  treeOptions.rootMethod = kRootLundberg;
  Tree *t = tree();
  ASSERT_EQ(rootTree(t, getActiveDataSet(), 1, false, false, false), 0);
  ASSERT_NE(t->root, nullptr);
  std::set<std::string> sides;
  for (TreeNode *k = t->root->firstChild; k; k = k->nextSibling) {
    std::string names;
    for (const std::string &n : tipsBelow(t, k)) names += n;
    sides.insert(names);
  }
  EXPECT_EQ(sides, (std::set<std::string>{"A", "BCDE"}));
}

TEST_F(LundbergRootingTest, MultifurcatingTreesAreRootedByTheExactJoiningCost) {
  // Costs worked by hand: in the star the all-zero ancestor joins only A's branch freely; in
  // (A,B,(C,D,E)) the ancestor 1111 joins only E's (joining D would add a change of
  // character 4); with 1100 every branch of C, D, E and the one above them ties (the node
  // (C,D,E) may take state 0 for character 3).
  struct Case {
    const char *tree, *ancestor, *side;
  } cases[] = {
      {"(A,B,C,D,E)", "0 0 0 0", "A"},
      {"(A,B,(C,D,E))", "1 1 1 1", "E"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " anc " + c.ancestor);
    load(kLadder, c.tree, c.ancestor);
    Tree *t = tree();
    ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), false), 0) << testing_support::captured().lastMessage;
    EXPECT_EQ(rootSide(t), c.side);
    TearDown();
    SetUp();
  }
  load(kLadder, "(B,A,(C,D,E))", "1 1 0 0");
  Tree *t = tree();
  ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), true), 0);
  std::string side = rootSide(t);
  EXPECT_TRUE(side == "C" || side == "D" || side == "E" || side == "AB") << side;
  std::string text = testing_support::captured().printed;
  size_t ties = 0;
  for (size_t at = text.find(" <--> "); at != std::string::npos; at = text.find(" <--> ", at + 1)) ties++;
  EXPECT_EQ(ties, 4u) << text;
}

// The cost of joining the ancestor to each branch for Dollo and symmetric stepmatrix
// characters, against a reference written here: every rooting of the tree on a branch, below
// the ancestor, with every assignment of states to its internal nodes tried (Dollo: at each
// threshold of the states the side the ancestor lacks arises at most once, as the packed
// columns, recoded to ancestral state 0, count it).
class LundbergJoinCostTest : public LundbergRootingTest {
 protected:
  // An unrooted tree as neighbour lists over node numbers: tips 0-4, internal nodes 5-7.
  struct Unrooted {
    std::vector<std::vector<int>> adj;
  };
  // The least cost of a character (one state per tip, -1 missing) on the tree rooted on
  // branch (u, v) below the ancestor's state, every assignment of states to the internal nodes
  // tried: cost(from, to) between states, and allowed(edges) whether a history is kept.
  static int64_t leastRootedCost(const Unrooted &g, int u, int v, const std::vector<int> &tips, int ancestor,
                                 const std::vector<int> &states, const std::function<int64_t(int, int)> &cost,
                                 const std::function<bool(const std::vector<std::pair<int, int>> &)> &allowed) {
    // Parent links of the tree rooted on a new node r between u and v.
    const int r = static_cast<int>(g.adj.size());
    std::vector<int> parent(g.adj.size() + 1, -2), order{r, u, v};
    parent[static_cast<size_t>(u)] = parent[static_cast<size_t>(v)] = r;
    for (size_t i = 1; i < order.size(); i++)
      for (int w : g.adj[static_cast<size_t>(order[i])])
        if (w != parent[static_cast<size_t>(order[i])] && !(order[i] == u && w == v) && !(order[i] == v && w == u)) {
          parent[static_cast<size_t>(w)] = order[i];
          order.push_back(w);
        }
    std::vector<int> inner;
    for (int n : order)
      if (n >= 5) inner.push_back(n);
    std::vector<int> state(g.adj.size() + 1, 0);
    int64_t best = INT64_MAX;
    std::function<void(size_t)> tryFrom = [&](size_t k) {
      if (k < inner.size()) {
        for (int s : states) {
          state[static_cast<size_t>(inner[k])] = s;
          tryFrom(k + 1);
        }
        return;
      }
      // Missing tips take their parent's state: the cheapest for every cost used here.
      for (int n : order)
        if (n < 5)
          state[static_cast<size_t>(n)] = tips[static_cast<size_t>(n)] >= 0 ? tips[static_cast<size_t>(n)]
                                                                             : state[static_cast<size_t>(parent[static_cast<size_t>(n)])];
      std::vector<std::pair<int, int>> edges{{ancestor, state[static_cast<size_t>(r)]}};
      for (int n : order)
        if (n != r) edges.push_back({state[static_cast<size_t>(parent[static_cast<size_t>(n)])], state[static_cast<size_t>(n)]});
      if (!allowed(edges)) return;
      int64_t total = 0;
      for (const auto &[from, to] : edges) total += cost(from, to);
      best = std::min(best, total);
    };
    tryFrom(0);
    return best;
  }
  // A Dollo character: the packed data code its states as one two-state column per threshold
  // j (counted from the ancestral end), each scored alone with its ancestral state 0: the side
  // of the threshold the ancestor lacks arises at most once, the other may return any number
  // of times.
  static int64_t dolloRootedCost(const Unrooted &g, int u, int v, const std::vector<int> &tips, int ancestor,
                                 int states, bool down) {
    auto rank = [&](int s) { return down ? states - 1 - s : s; };
    int64_t total = 0;
    for (int j = 1; j < states; j++) {
      std::vector<int> column(tips.size());
      for (size_t t = 0; t < tips.size(); t++) column[t] = tips[t] < 0 ? -1 : rank(tips[t]) >= j;
      const int derived = rank(ancestor) >= j ? 0 : 1;
      auto once = [&](const std::vector<std::pair<int, int>> &edges) {
        int arising = 0;
        for (const auto &[from, to] : edges) arising += from != derived && to == derived;
        return arising <= 1;
      };
      total += leastRootedCost(g, u, v, column, rank(ancestor) >= j, {0, 1}, [](int a, int b) { return int64_t(a != b); },
                               once);
    }
    return total;
  }
};

TEST_F(LundbergJoinCostTest, DolloAndStepmatrixCostsMatchEveryRooting) {
  // The user type: symmetric and not ordered (1 <-> 2 is cheaper than 0 <-> 1).
  const int64_t typeCost[3][3] = {{0, 2, 3}, {2, 0, 1}, {3, 1, 0}};
  std::mt19937 rng(17);
  const char *kinds[] = {"Dollo.up", "Dollo.dn", "tri"};
  for (int round = 0; round < 60; round++) {
    const int kind = round % 3;
    const bool dollo = kind < 2, down = kind == 1;
    std::vector<std::vector<int>> cells(5, std::vector<int>(4));
    std::string matrix;
    for (int t = 0; t < 5; t++) {
      matrix += std::string(1, static_cast<char>('A' + t)) + " ";
      for (int c = 0; c < 4; c++) {
        cells[static_cast<size_t>(t)][static_cast<size_t>(c)] = rng() % 9 == 0 ? -1 : static_cast<int>(rng() % 3);
        matrix += cells[static_cast<size_t>(t)][static_cast<size_t>(c)] < 0 ? '?' : static_cast<char>('0' + cells[static_cast<size_t>(t)][static_cast<size_t>(c)]);
      }
      matrix += "\n";
    }
    std::vector<int> ancestor(4);
    std::string ancestorText;
    for (int c = 0; c < 4; c++) {
      ancestor[static_cast<size_t>(c)] = static_cast<int>(rng() % 3);
      ancestorText += std::to_string(ancestor[static_cast<size_t>(c)]) + " ";
    }
    SCOPED_TRACE(std::string(kinds[kind]) + "\n" + matrix + "anc " + ancestorText);
    // Every third group of rounds a tree with a node of four neighbours.
    const bool polytomy = (round / 3) % 3 == 2;
    load(matrix, polytomy ? "(B,(A,C,(D,E)))" : "(B,(A,(C,(D,E))))", ancestorText,
         "pset stepMatrix=allStates;\nusertype tri (stepmatrix) = 3 0 1 2  . 2 3  2 . 1  3 1 .;\nctype " +
             std::string(kinds[kind]) + ": all;\n");
    Tree *t = tree();
    std::vector<double> costs;
    ASSERT_EQ(computeAncestorJoinCosts(t, getActiveDataSet(), &costs), 0) << testing_support::captured().lastMessage;
    // The same tree as neighbour lists, and each branch's reference cost.
    Unrooted g;
    g.adj.assign(polytomy ? 7 : 8, {});
    std::vector<int> number(t->slotCount, -1);
    int nextInner = 5;
    for (uint32_t s = 0; s < t->slotCount; s++) {
      TreeNode *n = &t->nodes[s];
      if (s >= 1 && s <= t->ntax) number[s] = n->number;
    }
    std::function<void(TreeNode *)> walk = [&](TreeNode *n) {
      for (TreeNode *k = n->firstChild; k; k = k->nextSibling) {
        if (number[slotOf(t, k)] < 0) number[slotOf(t, k)] = nextInner++;
        walk(k);
      }
    };
    walk(t->root);
    std::vector<std::pair<int, int>> branches;
    std::vector<uint32_t> slots;
    for (uint32_t s = 0; s < t->slotCount; s++) {
      TreeNode *n = &t->nodes[s];
      if (!n->parent || number[s] < 0) continue;
      const int a = number[s], b = number[slotOf(t, n->parent)];
      g.adj[static_cast<size_t>(a)].push_back(b);
      g.adj[static_cast<size_t>(b)].push_back(a);
      branches.push_back({a, b});
      slots.push_back(s);
    }
    ASSERT_EQ(branches.size(), g.adj.size() - 1);
    std::vector<int64_t> reference(branches.size(), 0);
    for (int c = 0; c < 4; c++) {
      std::vector<int> tips(5);
      for (int x = 0; x < 5; x++) tips[static_cast<size_t>(x)] = cells[static_cast<size_t>(x)][static_cast<size_t>(c)];
      // A character of two observed states is scored over those two alone; others over every
      // state of the type.
      std::set<int> seen;
      for (int x : tips)
        if (x >= 0) seen.insert(x);
      const std::vector<int> states = seen.size() == 2 ? std::vector<int>(seen.begin(), seen.end()) : std::vector<int>{0, 1, 2};
      for (size_t i = 0; i < branches.size(); i++)
        reference[i] +=
            dollo ? dolloRootedCost(g, branches[i].first, branches[i].second, tips, ancestor[static_cast<size_t>(c)], 3, down)
                  : leastRootedCost(g, branches[i].first, branches[i].second, tips, ancestor[static_cast<size_t>(c)], states,
                                    [&](int a, int b) { return typeCost[a][b]; },
                                    [](const std::vector<std::pair<int, int>> &) { return true; });
    }
    const int64_t least = *std::min_element(reference.begin(), reference.end());
    double leastCost = 1e300;
    for (uint32_t s : slots) leastCost = std::min(leastCost, costs[s]);
    for (size_t i = 0; i < branches.size(); i++)
      EXPECT_DOUBLE_EQ(costs[slots[i]] - leastCost, static_cast<double>(reference[i] - least)) << "branch " << i;
    TearDown();
    SetUp();
  }
}

// A tree's root is placed by the same costs: the ancestor 0000 joins the ladder of Dollo
// characters beside A (one arising per threshold, no loss), as it does under a stepmatrix.
TEST_F(LundbergJoinCostTest, DolloAndStepmatrixTreesAreRooted) {
  for (const char *type : {"Dollo.up", "tri"}) {
    SCOPED_TRACE(type);
    load("A 0000\nB 1000\nC 1100\nD 1210\nE 1211\n", "(B,(A,(C,(D,E))))", "0 0 0 0",
         "usertype tri (stepmatrix) = 3 0 1 2  . 2 3  2 . 1  3 1 .;\nctype " + std::string(type) + ": all;\n");
    Tree *t = tree();
    ASSERT_EQ(locateLundbergRoot(t, getActiveDataSet(), false), 0) << testing_support::captured().lastMessage;
    EXPECT_EQ(rootSide(t), "A");
    TearDown();
    SetUp();
  }
}

} // namespace
