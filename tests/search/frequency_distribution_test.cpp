// Frequency distributions of tree scores: classes centred on the extremes, one class for
// equal values, invalid scores left out, integer rows, moments, and the saved file.
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/console_writer.h"
#include "lang/option_registry.h"
#include "search/criterion.h"
#include "search/frequency_distribution.h"
#include "support/interp_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;

namespace {

class FrequencyDistributionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetOptionSet(0, true);
    setCriterion(kParsimonyCriterion, true);
    width_ = getOutputWidth();
    setOutputWidth(60);
  }
  void TearDown() override {
    setOutputWidth(width_);
    resetOptionSet(0, true);
  }
  // The lines of the histogram body (between the rules).
  static std::vector<std::string> rows() {
    std::vector<std::string> out;
    std::istringstream in(captured().printed);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
      if (line.find('/') != std::string::npos && line.find("-----") != std::string::npos) {
        inside = true;
        continue;
      }
      if (line.find('\\') != std::string::npos) inside = false;
      if (inside) out.push_back(line);
    }
    return out;
  }
  CapturedOutput output;
  int width_ = 80;
};

TEST_F(FrequencyDistributionTest, ClassesAreCentredOnTheExtremes) {
  FrequencyDistribution d = makeRawDistribution();
  for (double v : {10.0, 12.0, 12.0, 14.0, 20.0, 1e37}) addScoreToDistribution(d, v);
  EXPECT_EQ(d.count, 5u);  // the missing score is not counted
  ASSERT_EQ(printFrequencyDistribution(d, "\nTitle:", true, 3, ""), 0);
  auto body = rows();
  ASSERT_EQ(body.size(), 3u);  // width (20 - 10) / 2 = 5, classes centred on 10, 15, 20
  EXPECT_NE(body[0].find("10.000 |"), std::string::npos);
  EXPECT_NE(body[0].find("(3)"), std::string::npos);
  EXPECT_NE(body[1].find("15.000 |"), std::string::npos);
  EXPECT_NE(body[1].find("(1)"), std::string::npos);
  EXPECT_NE(body[2].find("20.000 |"), std::string::npos);
  EXPECT_NE(body[2].find("(1)"), std::string::npos);
  // mean 13.6, m2 = 59.2: sd = sqrt(11.84)
  EXPECT_NE(captured().printed.find("mean=13.600000 sd=3.440930"), std::string::npos);
}

TEST_F(FrequencyDistributionTest, EqualValuesMakeOneClassAndEmptyPrintsNothing) {
  FrequencyDistribution d = makeRawDistribution();
  ASSERT_EQ(printFrequencyDistribution(d, "\nTitle:", true, 20, ""), 0);
  EXPECT_EQ(captured().printed.find("Title:"), std::string::npos);
  for (int i = 0; i < 4; i++) addScoreToDistribution(d, 7);
  ASSERT_EQ(printFrequencyDistribution(d, "\nTitle:", true, 20, ""), 0);
  auto body = rows();
  ASSERT_EQ(body.size(), 1u);
  EXPECT_NE(body[0].find("(4)"), std::string::npos);
  EXPECT_NE(captured().printed.find("mean=7.000000 sd=0.000000\n"), std::string::npos);
}

TEST_F(FrequencyDistributionTest, IntegerRowsAndTheSavedFile) {
  FrequencyDistribution d = makeIntegerScoreDistribution(3, 9);
  for (double v : {4.0, 4.0, 6.0}) addScoreToDistribution(d, v);
  const std::string path = testing::TempDir() + "vokr_fd_test_" + std::to_string(::getpid()) + ".txt";
  ASSERT_EQ(printFrequencyDistribution(d, "\nTitle:", false, 20, path), 0);
  auto body = rows();
  ASSERT_EQ(body.size(), 3u);  // 4, 5, 6
  EXPECT_NE(body[1].find("5 | (0)"), std::string::npos);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "4\t2\n5\t0\n6\t1\n");
  EXPECT_NE(captured().printed.find("written to file: " + path), std::string::npos);
  std::remove(path.c_str());
  // A folder that does not exist: the file writer's error that the file could not be opened,
  // naming it, and nothing is printed after it.
  EXPECT_EQ(printFrequencyDistribution(d, "\nOther:", false, 20, "/nonexistent-dir/x.txt"), 1);
  EXPECT_EQ(captured().errors.back(), 130);
  EXPECT_EQ(captured().printed.find("Other:"), std::string::npos);
}

// A score below the first bin gets a bin of its own: every value from the smallest to the
// largest is counted at its own row (it was counted in the first bin while the rows read
// before the bins).
TEST_F(FrequencyDistributionTest, ScoresBelowTheFirstBinGetTheirOwnRows) {
  FrequencyDistribution d = makeIntegerScoreDistribution(5, 8);
  for (double v : {3.0, 5.0, 6.0, 6.0}) addScoreToDistribution(d, v);
  ASSERT_EQ(printFrequencyDistribution(d, "\nTitle:", true, 20, ""), 0);
  auto body = rows();
  ASSERT_EQ(body.size(), 4u);  // 3, 4, 5, 6
  EXPECT_NE(body[0].find("3 |"), std::string::npos);
  EXPECT_NE(body[0].find("(1)"), std::string::npos);
  EXPECT_NE(body[1].find("4 | (0)"), std::string::npos);
  EXPECT_NE(body[2].find("5 |"), std::string::npos);
  EXPECT_NE(body[2].find("(1)"), std::string::npos);
  EXPECT_NE(body[3].find("6 |"), std::string::npos);
  EXPECT_NE(body[3].find("(2)"), std::string::npos);
  // mean (3 + 5 + 12) / 4 = 5
  EXPECT_NE(captured().printed.find("mean=5.000000"), std::string::npos);
}

// Integer bins hold 32-bit values. A score beyond them turns the distribution into raw values
// with the counts so far, printed in classes (1e30 was converted to a 64-bit integer,
// undefined, and the bins grown towards it until the vector threw), and a range beyond them
// starts raw (its ends were cast to 32 bits, undefined, and the histogram came out empty).
TEST_F(FrequencyDistributionTest, ScoresBeyondThirtyTwoBitBinsAreKeptRaw) {
  const auto withHugeScore = [](double huge) {
    FrequencyDistribution d = makeIntegerScoreDistribution(3, 9);
    for (double v : {4.0, 4.0, 6.0}) EXPECT_EQ(addScoreToDistribution(d, v), 0);
    EXPECT_EQ(addScoreToDistribution(d, huge), 0);
    return d;
  };
  for (double huge : {1e30, 3e9, 2147483648.0}) {
    SCOPED_TRACE(huge);
    FrequencyDistribution d = withHugeScore(huge);
    EXPECT_TRUE(d.rawMode);
    EXPECT_EQ(d.count, 4u);
    EXPECT_EQ(d.maximum, huge);
    EXPECT_EQ(d.values, (std::map<double, uint64_t>{{4.0, 2}, {6.0, 1}, {huge, 1}}));
  }
  ASSERT_EQ(printFrequencyDistribution(withHugeScore(3e9), "\nTitle:", false, 2, ""), 0);
  auto body = rows();
  ASSERT_EQ(body.size(), 2u);
  EXPECT_NE(body[0].find("(3)"), std::string::npos);
  EXPECT_NE(body[1].find("(1)"), std::string::npos);
  FrequencyDistribution d = makeIntegerScoreDistribution(8e9, 1.6e10);
  EXPECT_TRUE(d.rawMode);
  for (double v : {1.2e10, 1.3e10, 1.3e10}) ASSERT_EQ(addScoreToDistribution(d, v), 0);
  EXPECT_EQ(d.count, 3u);
  EXPECT_EQ(d.values.size(), 2u);
}

// Integer bins cover at most about a million values from the smallest score to the largest,
// made as the scores come: a range wider than that (lengths under weights of 1e8) took one
// 8-byte bin per unit of the data's whole range at once (gigabytes), or of the range from 0 to
// the first score. Scores within the bound are still counted one row per value; scores that
// span more are kept raw and printed in classes.
TEST_F(FrequencyDistributionTest, WideIntegerRangesKeepTheirBinsBounded) {
  constexpr size_t kBound = size_t(1) << 20;
  static const struct {
    const char *name;
    double low, high;
    std::vector<double> scores;
    bool raw;
  } kCases[] = {
      {"a wide possible range, narrow scores", 0, 5e7, {3e7 + 2, 3e7, 3e7 + 2}, false},
      {"bins from 0, the first score far from it", 0, 0, {4e7, 4e7 + 1}, false},
      {"scores spanning beyond the bound", 0, 5e7, {1e7, 2e7, 2e7, 4e7}, true},
      {"scores spanning beyond the bound from 0", 0, 0, {4e7, 3e7}, true},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    FrequencyDistribution d = makeIntegerScoreDistribution(c.low, c.high);
    EXPECT_LE(d.bins.capacity(), kBound);
    std::map<double, uint64_t> counts;
    for (double v : c.scores) {
      ASSERT_EQ(addScoreToDistribution(d, v), 0);
      EXPECT_LE(d.bins.capacity(), kBound);
      counts[v]++;
    }
    EXPECT_EQ(d.rawMode, c.raw);
    EXPECT_EQ(d.count, c.scores.size());
    if (c.raw) {
      EXPECT_EQ(d.values, counts);
    }
    captured().printed.clear();
    ASSERT_EQ(printFrequencyDistribution(d, "\nTitle:", false, 4, ""), 0);
    if (c.raw) {
      EXPECT_EQ(rows().size(), 4u);  // classes
    } else {
      auto body = rows();
      ASSERT_EQ(body.size(), size_t(d.maximum - d.minimum) + 1);  // one row per value
      EXPECT_NE(body.front().find(std::to_string(int64_t(d.minimum)) + " |"), std::string::npos);
      EXPECT_NE(body.front().find(std::to_string(counts.begin()->second) + ")"), std::string::npos);
    }
  }
}

// A class count beyond memory is reported as an allocation failure, not an abort. The address
// space is limited in a child process so that the allocation fails on any machine; the
// address sanitizer reserves more than that for itself and ends the process on any failed
// allocation, so the check runs in the plain build only.
TEST_F(FrequencyDistributionTest, ClassesBeyondMemoryAreAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process on a failed allocation";
#else
  FrequencyDistribution d = makeRawDistribution();
  for (double v : {10.0, 12.0, 20.0}) addScoreToDistribution(d, v);
  const auto printWithLimitedMemory = [&d] {
    // Room for a gigabyte more than the process has mapped already.
    unsigned long long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1ull << 30);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = room;
    setrlimit(RLIMIT_AS, &limit);
    std::exit(printFrequencyDistribution(d, "\nTitle:", false, 2147483647, ""));
  };
  EXPECT_EXIT(printWithLimitedMemory(), testing::ExitedWithCode(1), "");
#endif
}

} // namespace
