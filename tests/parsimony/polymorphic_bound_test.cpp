// The "+" after lengths whose steps within a polymorphic terminal are only a lower bound (an
// asymmetric user type with three or more states in the cell): in the score tables, the
// score texts, the character diagnostics and the change lists.
#include <gtest/gtest.h>

#include <string>

#include "support/parsimony_fixture.h"
#include "support/interp_test_support.h"

using testing_support::CapturedOutput;

namespace {

class PolymorphicBoundTest : public testing_support::ParsimonyFixture {
 protected:
  // Taxon a holds the given cell of the asymmetric type in character 1 (read as a
  // polymorphism); character 2 is an ordinary unordered character.
  static void load(const char *cellOfA) {
    run(std::string("#nexus\nbegin data; dimensions ntax=4 nchar=2; format symbols=\"0123\";\nmatrix a ") + cellOfA +
        "0\nb 00\nc 11\nd 31;\nend;\n"
        "begin vokr; usertype asym (stepmatrix) = 4 0 1 2 3  . 1 2 3  3 . 1 2  4 3 . 1  5 4 3 .; ctype asym:1; end;\n"
        "begin trees; tree one = [&R] ((a,b),(c,d)); end;\npset msTaxa=polymorph;\n");
  }
  static std::string run(const std::string &commands) {
    testing_support::captured().printed.clear();
    EXPECT_EQ(testing_support::runCommands("", commands), 0) << commands;
    std::string text = testing_support::captured().printed;
    std::erase(text, '\b');  // the marks of where continued lines are indented
    return text;
  }
  CapturedOutput output;
};

// Runs of blanks as one: the label columns follow the output width, which other tests set.
std::string squeezed(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// By hand: the root and (a,b) hold 0, (c,d) holds 1; character 1 costs 1 (0 to 1) + 2 (1 to
// 3) + at least 1 within a (the least cost from 0 to another of its states; the true cost
// is 2), character 2 costs 1: 5 as a lower bound.
TEST_F(PolymorphicBoundTest, LowerBoundLengthsCarryAPlus) {
  load("(012)");
  EXPECT_NE(run("pscores 1;").find("Length    5+\n"), std::string::npos);
  const std::string text = run("describeTrees 1 / plot=none chgList apoList diagnose;");
  EXPECT_NE(text.find("Tree length = 5+ (includes length within polymorphic multistate taxa)\n"), std::string::npos)
      << text;
  const std::string lines = squeezed(text);
  EXPECT_NE(lines.find("n/a 1+ 0 --> (012) within a\n"), std::string::npos) << text;
  EXPECT_NE(lines.find(" 2 node_6 1 ==> 3 d\n"), std::string::npos) << text;
  EXPECT_NE(lines.find("1 1+ n/a 0 --> (012)\n"), std::string::npos) << text;
  EXPECT_NE(lines.find("1 n/a n/a 4+ 5+ n/a"), std::string::npos) << text;
}

// Two states within a terminal cost exactly: nothing is marked.
TEST_F(PolymorphicBoundTest, ExactCostsCarryNoPlus) {
  load("(01)");
  EXPECT_EQ(run("pscores 1;").find('+'), std::string::npos);
  EXPECT_EQ(run("describeTrees 1 / plot=none chgList apoList diagnose;").find('+'), std::string::npos);
}

} // namespace
