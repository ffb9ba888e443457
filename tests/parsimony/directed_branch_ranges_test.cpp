// The least and most changes of every branch that the reconstruction gives Dollo and
// irreversible characters, against every assignment of states to the internal nodes and to the
// terminals whose cells are missing, on random data and rooted trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "data/data_set.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/parsimony_options.h"
#include "parsimony/state_reconstruction.h"
#include "parsimony/tree_parsimony.h"
#include "reconstruction_fixture.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"

namespace {

class DirectedBranchRangesTest : public testing_support::ReconstructionFixture {};

// A cell of a two-state character: 0, 1, missing or both states in the taxon.
enum Cell { kZero, kOne, kMissing, kBoth };

// The least and most changes of every slot's branch, and the length, over all the shortest
// reconstructions of one two-state character. Dollo: every origin of state 1 (a gain on a
// branch, a polymorphic terminal that gains it within itself, or the top at 1 when the
// ancestor is open) counts, and only one is allowed. Irreversible: no change from 1 to 0, and
// a polymorphic terminal's lineage ends at 0 (it gains 1 within itself). A polymorphic
// terminal's change within itself lies on its branch and is not part of the length (the tree
// length counts it apart).
struct BruteRanges {
  int length = 1 << 30;
  std::vector<int> least, most;
};

BruteRanges bruteRanges(Tree *t, TreeNode *top, const std::vector<Cell> &cells, bool dollo, bool ancestorZero) {
  auto cellOf = [&](TreeNode *n) { return cells[static_cast<size_t>(n->number)]; };
  std::vector<TreeNode *> nodes, free;  // preorder; the nodes whose state is not given
  for (TreeNode *n = top; n; n = nextInSubtree(n, top)) {
    nodes.push_back(n);
    if (n->firstChild || cellOf(n) == kMissing || (dollo && cellOf(n) == kBoth)) free.push_back(n);
  }
  BruteRanges out;
  out.least.assign(t->slotCount, 1 << 30);
  out.most.assign(t->slotCount, -1);
  std::vector<int> state(t->slotCount, 0);
  for (TreeNode *n : nodes)
    if (!n->firstChild) state[slotOf(t, n)] = cellOf(n) == kOne;
  for (int pass = 0; pass < 2; pass++)
    for (uint32_t code = 0; code < (1u << free.size()); code++) {
      for (size_t i = 0; i < free.size(); i++) state[slotOf(t, free[i])] = static_cast<int>(code >> i & 1);
      std::vector<int> change(t->slotCount, 0);
      int origins = 0, length = 0;
      bool reversed = false;
      for (TreeNode *n : nodes) {
        const uint32_t s = slotOf(t, n);
        const int parent = n == top ? (ancestorZero ? 0 : state[s]) : state[slotOf(t, n->parent)];
        if (n == top && !ancestorZero) origins += state[s];
        const bool both = !n->firstChild && cellOf(n) == kBoth;
        origins += parent == 0 && state[s] == 1;
        origins += both && state[s] == 0;  // gained within the terminal
        reversed |= parent == 1 && state[s] == 0;
        length += parent != state[s];
        change[s] = (parent != state[s]) + both;
      }
      if (dollo ? origins > 1 : reversed) continue;
      if (pass == 0) {
        out.length = std::min(out.length, length);
      } else if (length == out.length) {
        for (TreeNode *n : nodes) {
          const uint32_t s = slotOf(t, n);
          out.least[s] = std::min(out.least[s], change[s]), out.most[s] = std::max(out.most[s], change[s]);
        }
      }
    }
  return out;
}

// The first random case of the earlier ranges, by hand: A? B1 C? D0 E1 F1 on
// (((D,C),((F,E),B)),A) has length 1, and the state 1 may be held from the root with a loss
// on D's branch, so D ranges 0-1 (it showed 0-0).
TEST_F(DirectedBranchRangesTest, MissingTerminalWidensTheRangeOfItsSister) {
  load("#nexus\nbegin data; dimensions ntax=6 nchar=1; format symbols=\"01\" missing=?;\n"
       "matrix A ?\nB 1\nC ?\nD 0\nE 1\nF 1\n;\nend;\nbegin assumptions; typeset * t = dollo: 1; end;\n"
       "begin trees; tree one = [&R] (((D,C),((F,E),B)),A); end;\n");
  Tree *t = getWorkingTree();
  ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(getActiveDataSet()), 1, t), 0u);
  TreeReconstruction rec;
  ASSERT_EQ(reconstructTreeStates(getActiveDataSet(), t, kAccTran, rec), 0);
  TreeNode *d = &t->nodes[4];  // the terminal slots follow the taxa
  ASSERT_EQ(d->number, 3);
  EXPECT_EQ(rec.branchMinimum[slotOf(t, d)], 0);
  EXPECT_EQ(rec.branchMaximum[slotOf(t, d)], 1);
}

TEST_F(DirectedBranchRangesTest, RangesMatchEveryReconstruction) {
  struct Case {
    const char *name;
    bool dollo;
    int missing, polymorphic;  // in 12 cells
    bool ancestorZero;
  } cases[] = {
      {"Dollo, missing cells", true, 3, 0, false},
      {"Dollo, missing cells, ancestor 0", true, 3, 0, true},
      {"Dollo, polymorphic and missing cells", true, 2, 2, false},
      {"Dollo, polymorphic and missing cells, ancestor 0", true, 2, 2, true},
      {"irreversible, polymorphic and missing cells", false, 2, 2, false},
      {"irreversible, polymorphic and missing cells, ancestor 0", false, 2, 2, true},
  };
  constexpr uint32_t kTaxa = 8, kChars = 20, kTrees = 4;
  uint32_t seed = 34;
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    std::mt19937 rng(seed++);
    std::vector<std::vector<Cell>> cells(kChars, std::vector<Cell>(kTaxa));
    // Symbols 012 with only 0 and 1 used: (01) is then a polymorphism, not every state.
    std::string nexus = "#nexus\nbegin data; dimensions ntax=" + std::to_string(kTaxa) + " nchar=" + std::to_string(kChars) +
                        "; format symbols=\"012\" missing=?;\nmatrix\n";
    for (uint32_t t = 0; t < kTaxa; t++) {
      nexus += "t" + std::to_string(t) + " ";
      for (uint32_t c = 0; c < kChars; c++) {
        const int r = static_cast<int>(rng() % 12);
        const Cell cell = r < test.missing ? kMissing : r < test.missing + test.polymorphic ? kBoth : Cell(rng() % 2);
        cells[c][t] = cell;
        nexus += cell == kMissing ? "?" : cell == kBoth ? "(01)" : cell == kOne ? "1" : "0";
      }
      nexus += "\n";
    }
    nexus += ";\nend;\nbegin trees;\n";
    for (uint32_t k = 0; k < kTrees; k++) nexus += "tree r" + std::to_string(k) + " = [&R] " + testing_support::randomRootedNewick(rng, kTaxa) + ";\n";
    nexus += std::string("end;\nbegin assumptions; typeset * t = ") + (test.dollo ? "dollo" : "irrev") + ": all; end;\n";
    TearDown();
    SetUp();
    load(nexus);
    load(test.ancestorZero ? "pset msTaxa=polymorph; ancstates *zero = 0: all; assume ancStates=zero;"
                           : "pset msTaxa=polymorph; assume ancStates=standard;");
    DataSet *ds = getActiveDataSet();
    int wider = 0;  // branches whose range some reconstruction other than the one shown widens
    for (uint32_t number = 1; number <= kTrees; number++) {
      SCOPED_TRACE("tree " + std::to_string(number));
      Tree *t = getWorkingTree();
      ASSERT_NE(loadTreeFromBuffer(getTreeBuffer(ds), number, t), 0u);
      TreeNode *top = t->root->firstChild && !t->root->firstChild->nextSibling ? t->root->firstChild : t->root;
      std::vector<int> least(t->slotCount, 0), most(t->slotCount, 0);
      int length = 0;
      for (uint32_t c = 0; c < kChars; c++) {
        const BruteRanges brute = bruteRanges(t, top, cells[c], test.dollo, test.ancestorZero);
        length += brute.length;
        for (uint32_t s = 0; s < t->slotCount; s++)
          if (brute.most[s] >= 0) least[s] += brute.least[s], most[s] += brute.most[s];
      }
      // The brute force scores as the tree length does.
      EXPECT_EQ(computeTreeParsimonyLength(ds, t, 1e37) - getParsimonyData(ds)->lengthOffset, length);
      for (int opt : {kAccTran, kDelTran}) {
        TreeReconstruction rec;
        ASSERT_EQ(reconstructTreeStates(ds, t, opt, rec), 0);
        for (TreeNode *n = top; n; n = nextInSubtree(n, top)) {
          const uint32_t s = slotOf(t, n);
          EXPECT_EQ(rec.branchMinimum[s], least[s]) << "slot " << s << " opt " << opt;
          EXPECT_EQ(rec.branchMaximum[s], most[s]) << "slot " << s << " opt " << opt;
          EXPECT_LE(rec.branchMinimum[s], rec.branchLength[s]) << "slot " << s << " opt " << opt;
          EXPECT_GE(rec.branchMaximum[s], rec.branchLength[s]) << "slot " << s << " opt " << opt;
          wider += most[s] > rec.branchLength[s] || least[s] < rec.branchLength[s];
        }
      }
    }
    EXPECT_GT(wider, 0);
  }
}

} // namespace
