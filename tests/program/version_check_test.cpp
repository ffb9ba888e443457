// Tests of the version check that need no server: the form of the server's reply, where the
// server's address comes from, and a check with no server set. The answers of a running
// server are checked by version_check_test.py.
#include "program/version_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "lang/interp_options.h"
#include "support/print_capture.h"

using testing_support::PrintCapture;
using testing_support::printed;

namespace {

TEST(VersionReply, BuildNumberTabAndVersionText) {
  struct Case {
    const char *text;
    bool valid;
    long build;
    const char *version;
  } cases[] = {
      {"12\t1.0a (build 12)\n", true, 12, "1.0a (build 12)"},
      {"12\t1.0a\r\n\n", true, 12, "1.0a"},
      // Control characters go, so an escape sequence is left harmless text.
      {"7\tnew\x1b[2Jer\b\x7f text\tmore", true, 7, "new[2Jer textmore"},
      {"12 1.0a", false, 0, ""},
      {"\t1.0a", false, 0, ""},
      {"1x\t1.0a", false, 0, ""},
      {"-3\t1.0a", false, 0, ""},
      {"99999999999999999999999\tbig", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case &c : cases) {
    VersionReply reply;
    EXPECT_EQ(parseVersionReply(c.text, &reply), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(reply.build, c.build) << c.text;
    EXPECT_EQ(reply.versionText, c.version) << c.text;
  }
}

class VersionCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interpOptions.updateServer[0] = '\0';
    unsetenv("VOKR_UPDATE_SERVER");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(VersionCheckTest, OptionBeforeEnvironment) {
  EXPECT_EQ(getUpdateServerAddress(), "");
  setenv("VOKR_UPDATE_SERVER", "http://from.environment:8080", 1);
  EXPECT_EQ(getUpdateServerAddress(), "http://from.environment:8080");
  std::snprintf(interpOptions.updateServer, sizeof interpOptions.updateServer, "%s", "from.option");
  EXPECT_EQ(getUpdateServerAddress(), "from.option");
}

TEST_F(VersionCheckTest, WithoutAServerTheCheckAsksNothing) {
  PrintCapture capture;
  // Time limits of a minute (and none): a check that went to the network for an answer
  // could wait that long, far beyond the bound below; one that asks nothing is done at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(checkVersion(true, 60), 1);
  EXPECT_EQ(printed, "");  // the start-up check is silent
  EXPECT_EQ(checkVersion(false, 0), 1);
  EXPECT_NE(printed.find("No update server is set"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(VersionCheckTest, RefusedConnectionIsAFailure) {
  // Port 1 of the local host: nothing listens there, and the refusal comes at once.
  std::snprintf(interpOptions.updateServer, sizeof interpOptions.updateServer, "%s", "127.0.0.1:1");
  PrintCapture capture;
  EXPECT_EQ(checkVersion(true, 5), 1);
  EXPECT_EQ(printed, "\nNote: \bAttempt to get current version info from server was not successful"
                     " (no network connection available, or connection failed)\n");
}

} // namespace
