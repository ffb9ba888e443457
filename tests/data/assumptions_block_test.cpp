// The ASSUMPTIONS block and its commands: the defType hook, assume with names of no set,
// the block without character data, and the checks of a by-subset group before it runs.
#include "data/assumptions_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/files.h"
#include "core/output_file.h"

#include "data/data_commands.h"
#include "data_block_fixture.h"
#include "data/data_options.h"
#include "../data/data_test_support.h"
#include "data/named_sets.h"
#include "data/user_types.h"
#include "lang/interp_options.h"

using namespace testing_support;

namespace {

// The members output and data are constructed before the constructor body and destroyed after the
// destructor body. The built-in sets are therefore set up and released while the data set still
// exists.
class AssumptionsBlockTest : public ::testing::Test {
 protected:
  AssumptionsBlockTest() {
    initBuiltinSets(data.get());
    // The default type is shared by the whole program, so it is saved here and put back in the
    // destructor.
    savedType = getDefaultCharType();
  }
  ~AssumptionsBlockTest() override {
    setDefaultCharType(savedType);
    releaseNamedSets(false);
  }
  int run(int (*command)(), const char *text) {
    MemoryInput input(text);
    return command();
  }
  CapturedOutput output;
  ActiveDataSet data{{"A", "B", "C"}, 4};
  uint32_t savedType = 2;
};

TEST_F(AssumptionsBlockTest, DefaultTypeNames) {
  struct Case {
    const char *text;
    uint32_t code;
    const char *stored;
  };
  const Case cases[] = {{"wagner", 1, "Wagner"}, {"DOLLO.DN", 40, "Dollo.dn"}, {"irrev", 4, "irrev"}, {"unord", 2, "unord"}};
  for (const Case &c : cases) {
    // The hook takes its text from the option buffer, so the test writes there first, as setting
    // the option would. The match ignores case, and the hook may replace the text with its own
    // spelling: "DOLLO.DN" becomes "Dollo.dn", while "irrev" stays.
    std::strcpy(dataOptions.defType, c.text);
    EXPECT_EQ(onDefTypeOptionSet(nullptr), 0) << c.text;
    EXPECT_EQ(getDefaultCharType(), c.code) << c.text;
    EXPECT_STREQ(dataOptions.defType, c.stored);
  }
  // Starts from type 1 so that the refused name can be seen to leave the earlier default in place.
  setDefaultCharType(1);
  std::strcpy(dataOptions.defType, "foo");
  EXPECT_EQ(onDefTypeOptionSet(nullptr), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{401});
  EXPECT_EQ(getDefaultCharType(), 1u);
}

TEST_F(AssumptionsBlockTest, ChangedDefaultTypeClearsTheCurrentTypeSet) {
  // Starting from 2 makes "ord" a real change. The mask 0x1F then picks the type out of the status
  // of each character, and the four must all read 1.
  setDefaultCharType(2);
  std::strcpy(dataOptions.defType, "ord");
  ASSERT_EQ(onDefTypeOptionSet(nullptr), 0);
  EXPECT_EQ(getAssumptionsState()->currentTypeSet, nullptr);
  for (uint32_t c = 0; c < 4; c++) EXPECT_EQ(data->charStatus[c] & 0x1F, 1u) << c;
}

TEST_F(AssumptionsBlockTest, AssumeNamesNoSet) {
  struct Case {
    const char *text;
    const char *kind;
  };
  const Case cases[] = {{"typeset=none1;", "Type-set"}, {"wtset=none2;", "Weight-set"}, {"exset=none3;", "Exclusion-set"}};
  for (const Case &c : cases) {
    // Errors pile up over the loop, and the comparison below expects exactly one.
    captured().errors.clear();
    EXPECT_EQ(run(assumeCommand, c.text), 1) << c.text;
    EXPECT_EQ(captured().errors, std::vector<int>{406}) << c.text;
    // rfind with position 0 tests whether the message begins with the kind of set.
    EXPECT_EQ(captured().lastMessage.rfind(c.kind, 0), 0u) << captured().lastMessage;
  }
}

TEST_F(AssumptionsBlockTest, BlockNeedsCharacters) {
  data->dataFlags = 0x1;  // taxa only
  // Refused with 330 although the one command inside names no character.
  EXPECT_EQ(run(readAssumptionsBlock, "options deftype=ord; end;"), 1);
  EXPECT_EQ(captured().errors, std::vector<int>{330});
}

TEST_F(AssumptionsBlockTest, GroupChecksBeforeItRuns) {
  // No group: endBySubset does nothing.
  EXPECT_EQ(run(endBySubsetCommand, ";"), 0);
  EXPECT_FALSE(isBySubsetGroupRunning());
  // No partition named.
  EXPECT_EQ(run(beginBySubsetCommand, ";"), 1);
  EXPECT_NE(captured().lastMessage.find("No character partition was specified"), std::string::npos);
}

class SaveAssumTest : public DataBlockFixture {};

TEST_F(SaveAssumTest, LeavesTheCurrentWriterAsItWas) {
  read("dimensions ntax=2 nchar=3;\nformat datatype=standard symbols=\"01\";\nmatrix\na 010\nb 011\n;\nend;\n");
  // mkdtemp overwrites the six X in place, so this must be a writable array and not a pointer to a
  // literal.
  char folder[] = "/tmp/vokr-saveassum-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string file = std::string(folder) + "/assum.nex";
  // Without this starting point the null check after the command would prove nothing.
  ASSERT_EQ(getCurrentOutputWriter(), nullptr);
  EXPECT_EQ(run("file=" + file + " replace;", saveAssumCommand), 0) << captured().lastMessage;
  // Never the writer just released.
  EXPECT_EQ(getCurrentOutputWriter(), nullptr);
  EXPECT_TRUE(fileExists(file.c_str()));
  // rmdir removes only an empty directory, so the file goes first.
  std::remove(file.c_str());
  rmdir(folder);
}

} // namespace
