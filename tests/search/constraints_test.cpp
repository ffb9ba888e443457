// The counts of trees that showConstr prints: grouped digits, the exponent form from 1e12,
// and the exp() form beyond 1e37; the run settings that converse and loose convexity
// constraints rule out; groups tested on trees held from an ancestor tip; the groups that a
// constraint tree defines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../support/print_capture.h"
#include "search/constraints.h"
#include "search/parsimony_swapper.h"
#include "search/search_options.h"
#include "search/services.h"
#include "support/command_runner.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"

namespace {

struct CountCase {
  double count;
  const char *text;
};

TEST(ConstraintTreeCounts, FormatsCountsByTheirSize) {
  const CountCase cases[] = {
      {1, "1"}, {15, "15"}, {999, "999"}, {1000, "1,000"}, {945, "945"}, {135135, "135,135"},
      {1234567, "1,234,567"}, {999999999999.0, "999,999,999,999"}, {1e12, "1.000000e+12"},
  };
  for (const CountCase &c : cases) EXPECT_EQ(formatTreeCount(std::log(c.count)), c.text) << c.count;
  EXPECT_EQ(formatTreeCount(86.0), "exp(86.000000)");
  EXPECT_EQ(formatTreeCount(85.19564844077969), "1.000000e+37");
}

struct ConverseCase {
  ConstraintRunContext run;
  int kind;           // of the current constraint; -1 none
  int32_t looseness;
  const char *error;  // the error printed, "" none
};

TEST(ConverseConstraintChecks, RefuseWhatConverseAndLooseConvexityCannotDo) {
  const ConverseCase cases[] = {
      {{false, false, true, false}, kConstraintConvexity, 3, ""},
      {{false, true, true, false}, kConstraintMonophyly, 3, ""},
      {{false, true, false, false}, kConstraintMonophyly, 0,
       "error 548: Converse constraints require branch-swapping."},
      {{false, true, true, true}, kConstraintMonophyly, 0,
       "error 549: Converse constraints are not allowed in bootstrap or jackknife analyses."},
      // Branch swapping is checked first.
      {{false, true, false, true}, kConstraintMonophyly, 0,
       "error 548: Converse constraints require branch-swapping."},
      {{false, true, true, false}, kConstraintConvexity, 2,
       "error 568: Convexity constraint with nonzero \"looseness\" parameter is not allowed with converse "
       "constraints."},
      {{true, false, false, false}, kConstraintConvexity, 1,
       "error 568: Convexity constraint with nonzero \"looseness\" parameter is not allowed with T-PTP analysis."},
      {{true, true, true, false}, kConstraintConvexity, 0, ""},
      {{true, true, true, false}, -1, 4, ""},
  };
  const int32_t saved = searchOptions.looseConvex;
  for (const ConverseCase &c : cases) {
    ConstraintDefinition current;
    current.kind = c.kind < 0 ? kConstraintMonophyly : c.kind;
    searchOptions.looseConvex = c.looseness;
    testing_support::PrintCapture capture;
    int rc = checkConverseConstraintOptions(c.run, c.kind < 0 ? nullptr : &current);
    EXPECT_EQ(testing_support::printed, c.error);
    EXPECT_EQ(rc, c.error[0] ? 1 : 0) << c.error;
  }
  searchOptions.looseConvex = saved;
}

// Trees held from an ancestor tip one past the taxa (taxa 0..n-1, the ancestor n): the
// groups as clades below it when it roots the tree, else as splits of the taxa. Taxon sets
// over the taxa alone stop short of the ancestor's word when n is a multiple of 64.
TEST(AncestorTipConstraints, GroupsAreCladesBelowARootingAncestorAndSplitsBesideAFreeOne) {
  for (uint32_t n : {4u, 64u}) {
    // (a, (b, (c, d))) below the ancestor: taxa a, b, c, d are 0, 1, n-2, n-1 and the
    // other taxa form a ladder between b and c.
    SwapTopology t;
    const uint32_t tips = n + 1;
    t.parent.assign(2 * tips, -1);
    t.kids.assign(4 * tips, -1);
    t.ancestor = t.holder = static_cast<int32_t>(n);
    int32_t next = static_cast<int32_t>(tips);
    t.top = next++;
    t.parent[t.top] = t.holder;
    int32_t above = t.top;
    for (uint32_t taxon = 0; taxon + 2 < n; taxon++) {
      const int32_t inner = next++;
      t.kids[2 * above] = static_cast<int32_t>(taxon);
      t.kids[2 * above + 1] = inner;
      t.parent[taxon] = t.parent[inner] = above;
      above = inner;
    }
    t.kids[2 * above] = static_cast<int32_t>(n - 2);
    t.kids[2 * above + 1] = static_cast<int32_t>(n - 1);
    t.parent[n - 2] = t.parent[n - 1] = above;
    auto set = [&](std::initializer_list<uint32_t> members) {
      std::vector<uint64_t> s((n + 63) / 64, 0);
      for (uint32_t m : members) s[m / 64] |= uint64_t(1) << (m % 64);
      return s;
    };
    struct Case {
      std::vector<uint64_t> group;
      bool rooted, free;
    };
    const Case cases[] = {
        {set({n - 2, n - 1}), true, true},  // a clade, and a split
        {set({0, 1}), false, true},         // no clade; a split once the ancestor is gone
        {set({0, n - 1}), false, false},
    };
    for (const Case &c : cases) {
      std::vector<std::vector<uint64_t>> groups{c.group};
      SwapSettings settings;
      settings.groups = &groups;
      for (bool rooted : {true, false}) {
        settings.ancestorRoots = rooted;
        settings.converse = false;
        // Callers give the taxa alone or the tips with the ancestor: the same answer.
        for (uint32_t count : {n, tips}) {
          EXPECT_EQ(satisfiesConstraint(t, count, settings), rooted ? c.rooted : c.free) << n << " " << rooted;
          settings.converse = true;
          EXPECT_EQ(satisfiesConstraint(t, count, settings), !(rooted ? c.rooted : c.free)) << n << " " << rooted;
          settings.converse = false;
        }
      }
    }
  }
}

// Monophyly constraint trees on five taxa a to e: the taxa a description leaves out join its
// outermost parentheses, which never make a group themselves, even around a single group.
class ConstraintDefinitionTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    testing_support::ParsimonyFixture::SetUp();
    ASSERT_EQ(testing_support::runCommands("", "#NEXUS\nbegin data; dimensions ntax=5 nchar=6; format symbols=\"01\";"
                                               " matrix\na 000000\nb 001100\nc 011110\nd 111111\ne 110011\n;\nend;\n"),
              0);
  }
  void TearDown() override {
    freeAllConstraints();
    testing_support::ParsimonyFixture::TearDown();
  }
  // The groups of a constraint as sorted strings of taxon letters over the taxa in use.
  static std::vector<std::string> groupsOf(const ConstraintDefinition &c) {
    std::vector<std::string> out;
    for (const auto &g : c.groups) {
      std::string letters;
      for (uint32_t t = 0; t < c.ntax; t++)
        if (g[t / 64] >> (t % 64) & 1) letters += static_cast<char>('a' + t);
      out.push_back(letters);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ConstraintDefinitionTest, TaxaLeftOutJoinTheOutermostParentheses) {
  struct Case {
    const char *deleted;  // taxa deleted first, "" none
    const char *definition;
    std::vector<std::string> groups;  // empty: refused as uninformative (error 715)
  };
  const Case cases[] = {
      {"", "((a,b))", {"ab"}},
      {"", "(((a,b)))", {"ab"}},
      {"", "((a,b),c,d,e)", {"ab"}},
      {"", "((a,b),c)", {"ab"}},
      {"", "(((a,b),c))", {"ab", "abc"}},
      {"", "((a,b),(c,d))", {"ab", "cd"}},
      {"", "((a,b,c))", {"abc"}},
      {"e", "((a,b))", {"ab"}},
      {"", "(a,b)", {}},
      {"", "(a,b,c)", {}},
      {"", "((a,b,c,d,e))", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.deleted) + " " + c.definition);
    ASSERT_EQ(testing_support::runCommands("", c.deleted[0] ? std::string("delete ") + c.deleted + ";" : "undelete all;"), 0);
    testing_support::CapturedOutput output;
    const int rc = testing_support::runCommands("", std::string("constraints x = ") + c.definition + ";");
    const ConstraintDefinition *x = findConstraint("x");
    if (c.groups.empty()) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(testing_support::captured().errors, std::vector<int>{715});
      EXPECT_EQ(x, nullptr);
    } else {
      EXPECT_EQ(rc, 0);
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(groupsOf(*x), c.groups);
    }
    freeAllConstraints();
  }
}

// A backbone tree names its own taxa: parentheses around one group are still a node with a
// single member.
TEST_F(ConstraintDefinitionTest, BackboneGroupsNeedTwoMembersEvenOutermost) {
  testing_support::CapturedOutput output;
  EXPECT_NE(testing_support::runCommands("", "constraints bb (backbone) = ((a,b));"), 0);
  EXPECT_EQ(testing_support::captured().errors, std::vector<int>{713});
  EXPECT_EQ(findConstraint("bb"), nullptr);
}

// With no constraint defined, showConstr says so and takes the names it was given with it:
// "all" was read as the next command (an abbreviation of allTrees, which then ran).
TEST_F(ConstraintDefinitionTest, ShowConstrWithoutConstraintsTakesItsArguments) {
  for (const char *command : {"showConstr all;", "showConstr x y;", "showConstr;"}) {
    SCOPED_TRACE(command);
    testing_support::CapturedOutput output;
    EXPECT_EQ(testing_support::runCommands("", command), 0);
    EXPECT_TRUE(testing_support::captured().errors.empty()) << testing_support::captured().lastMessage;
    EXPECT_EQ(testing_support::captured().printed, "\nNo constraints have been defined.\n");
  }
}

// A kind in parentheses without its closing parenthesis names what came instead of it.
TEST_F(ConstraintDefinitionTest, AnUnclosedKindNamesWhatFollowsIt) {
  testing_support::CapturedOutput output;
  EXPECT_NE(testing_support::runCommands("", "constraints x (monophyly = ((a,b));"), 0);
  EXPECT_EQ(testing_support::captured().errors, std::vector<int>{205});
  EXPECT_NE(testing_support::captured().lastMessage.find("found \"=\""), std::string::npos)
      << testing_support::captured().lastMessage;
  EXPECT_EQ(findConstraint("x"), nullptr);
}

} // namespace
