// qSearch through the command loop: quartets read from a QUARTETS block and assembled, and
// what a failed assembly reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/thread_pool.h"
#include "support/command_text_test.h"

using namespace testing_support;

namespace {

class QuartetSearchCommandTest : public CommandTextTest {
 protected:
  void TearDown() override {
    setThreadCreationFailureAfter(-1);
    EXPECT_EQ(run("clearData;"), 0);  // other tests expect no taxa
    CommandTextTest::TearDown();
  }
  // Six taxa and the quartets of the tree ((1,2),(3,4),(5,6)).
  void readQuartets() {
    ASSERT_EQ(run("begin taxa; dimensions ntax=6; taxlabels a b c d e f; end;\n"
                  "begin quartets; qlist 1,2|3,4 1,2|3,5 1,2|3,6 1,2|4,5 1,2|4,6 1,2|5,6 3,4|1,5 3,4|1,6 3,4|2,5 "
                  "3,4|2,6 3,4|5,6 5,6|1,3 5,6|1,4 5,6|2,3 5,6|2,4; end;\n"),
              0)
        << captured().lastMessage;
  }
};

// The threads of QFM that cannot be started are the one error: the assembly's failure is not
// told again as a lack of memory.
TEST_F(QuartetSearchCommandTest, ThreadsThatCannotStartAreTheOneError) {
  readQuartets();
  captured() = Captured{};
  setThreadCreationFailureAfter(0);
  EXPECT_NE(run("qsearch method=qfm nthreads=4;\n"), 0);
  EXPECT_EQ(captured().errors, std::vector<int>{0});
  EXPECT_NE(captured().lastMessage.find("Attempt to create 4 multithreaded tasks failed"), std::string::npos)
      << captured().lastMessage;
  EXPECT_FALSE(printed("Not enough memory"));
}

} // namespace
