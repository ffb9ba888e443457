// SVD quartet scores: the split scores of every quartet of a published DNA alignment against
// values computed independently with numpy (stored in tests/data), the counting of partial
// ambiguities, and the rejection and weighting rules of the decision.
#include "species/svd_quartet_scores.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "species/quartet_data.h"
#include "support/test_data.h"

namespace {

// One pattern per site of the rows (A C G T, R = A or G, Y = C or T; anything else missing).
QuartetPatternSet patternsOf(const std::vector<std::string> &rows) {
  QuartetPatternSet set;
  set.taxonCount = static_cast<uint32_t>(rows.size());
  set.stateCount = 4;
  set.patternCount = static_cast<uint32_t>(rows[0].size());
  set.codeMasks = {1, 2, 4, 8, 15, 5, 10};
  for (const std::string &row : rows)
    for (char c : row) {
      const char *states = "ACGT";
      const char *at = std::strchr(states, std::toupper(c));
      set.codes.push_back(c == 'R' ? 5 : c == 'Y' ? 6 : at && c ? static_cast<uint8_t>(at - states) : 4);
    }
  set.counts.assign(set.patternCount, 1.0);
  set.originalCounts = set.counts;
  set.siteCount = set.patternCount;
  return set;
}

std::vector<std::string> zakonRows() {
  std::ifstream in(testing_support::testDataPath("zakonEtAl2006.11tax.nex"));
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  size_t at = text.find("matrix") + 6;
  std::istringstream lines(text.substr(at, text.find(';', at) - at));
  std::vector<std::string> rows;
  std::string name, sequence;
  while (lines >> name >> sequence) rows.push_back(sequence);
  return rows;
}

struct Scorer {
  QuartetPatternSet patterns;
  std::unique_ptr<QuartetData> record;
  std::vector<double> tables[3];
  SvdWork work;
  explicit Scorer(const std::vector<std::string> &rows, AmbiguityMode mode = AmbiguityMode::Distribute)
      : patterns(patternsOf(rows)) {
    record = newQuartetData(patterns.taxonCount, false, false, &patterns, 1);
    markUsableSites(record.get(), &patterns, mode);
    for (auto &t : tables) t.assign(256, 0.0);
  }
  double *table(int k) { return tables[k].data(); }
  QuartetVerdict decide(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const SvdScoreSettings &settings,
                        AmbiguityMode mode = AmbiguityMode::Distribute) {
    double *t[3] = {table(0), table(1), table(2)};
    countQuartetPatterns(record.get(), &patterns, mode, a, b, c, d, 0, false, t);
    QuartetVerdict verdict;
    EXPECT_EQ(decideQuartet(settings, t, &work, &verdict, nullptr), 0);
    return verdict;
  }
};

TEST(SvdQuartetScores, EveryQuartetOfAPublishedAlignmentMatchesNumpy) {
  std::vector<std::string> rows = zakonRows();
  ASSERT_EQ(rows.size(), 11u);
  Scorer scorer(rows);
  std::ifstream reference(testing_support::testDataPath("zakon_svd_scores.txt"));
  ASSERT_TRUE(reference.good());
  std::string line;
  std::getline(reference, line);  // provenance
  int quartets = 0;
  SvdScoreSettings settings;
  while (std::getline(reference, line)) {
    std::istringstream fields(line);
    uint32_t q[4];
    double expected[3];
    fields >> q[0] >> q[1] >> q[2] >> q[3] >> expected[0] >> expected[1] >> expected[2];
    QuartetVerdict v = scorer.decide(q[0], q[1], q[2], q[3], settings);
    int best = 2;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(v.scores[k], expected[k], 1e-9) << line;
    if (expected[1] < expected[best]) best = 1;
    if (expected[0] < expected[best]) best = 0;
    if (!v.rejected) {
      EXPECT_EQ(v.best, best) << line;
    }
    quartets++;
  }
  EXPECT_EQ(quartets, 330);
}

TEST(SvdQuartetScores, PartialAmbiguitiesAreDistributedOrLeftOut) {
  // One site: A, A, C, R. Distributed, it adds 1/2 to cells AACA and AACG of each table.
  Scorer scorer({"A", "A", "C", "R"});
  double *t[3] = {scorer.table(0), scorer.table(1), scorer.table(2)};
  double used = countQuartetPatterns(scorer.record.get(), &scorer.patterns, AmbiguityMode::Distribute, 0, 1, 2, 3,
                                     0, false, t);
  EXPECT_EQ(used, 1.0);
  // 12|34 at x1 K^3 + x2 K^2 + x3 K + x4: A=0, C=1, G=2.
  EXPECT_EQ(t[0][0 * 64 + 0 * 16 + 1 * 4 + 0], 0.5);
  EXPECT_EQ(t[0][0 * 64 + 0 * 16 + 1 * 4 + 2], 0.5);
  EXPECT_EQ(t[1][0 * 64 + 1 * 16 + 0 * 4 + 0], 0.5);  // 13|24: x1 x3 x2 x4
  EXPECT_EQ(t[2][0 * 64 + 2 * 16 + 0 * 4 + 1], 0.5);  // 14|23: x1 x4 x2 x3, with G
  Scorer strict({"A", "A", "C", "R"}, AmbiguityMode::Missing);
  double *s[3] = {strict.table(0), strict.table(1), strict.table(2)};
  EXPECT_EQ(countQuartetPatterns(strict.record.get(), &strict.patterns, AmbiguityMode::Missing, 0, 1, 2, 3, 0, false,
                                 s),
            0.0);
}

TEST(SvdQuartetScores, IdenticalSequencesAreRejected) {
  Scorer scorer({"ACGTACGTAACCGGTT", "ACGTACGTAACCGGTT", "ACGTACGTAACCGGTT", "ACGTACGTAACCGGTT"});
  SvdScoreSettings settings;
  settings.rank = 1;  // a decomposition is made even for these small tables
  EXPECT_TRUE(scorer.decide(0, 1, 2, 3, settings).rejected);
}

TEST(SvdQuartetScores, WeightsOfTheThreeTopologiesSumToOne) {
  std::vector<std::string> rows = zakonRows();
  Scorer scorer(rows);
  for (QuartetWeighting weighting : {QuartetWeighting::Reciprocal, QuartetWeighting::Exponential}) {
    SvdScoreSettings settings;
    settings.weighting = weighting;
    QuartetVerdict v = scorer.decide(0, 3, 5, 9, settings);
    ASSERT_FALSE(v.rejected);
    EXPECT_NEAR(v.weights[0] + v.weights[1] + v.weights[2], 1.0, 1e-12);
    // The best split gets the largest weight.
    for (int k = 0; k < 3; k++) EXPECT_LE(v.weights[k], v.weights[v.best] + 1e-15);
  }
}

TEST(SvdQuartetScores, RowNormalisationDropsRowsOfTwoOrFewerCounts) {
  // A table with one row of 2 counts and the rest of 20: column mode keeps the columns, row mode
  // drops that row.
  std::vector<double> table(256, 0.0);
  for (int r = 0; r < 12; r++)
    for (int c = 0; c < 12; c++) table[r * 16 + c] = (r == c) ? 10 : 1;
  table[12 * 16 + 0] = 2;
  SvdScoreSettings settings;
  settings.showing = true;
  SvdWork work;
  uint32_t keptMin = 0, keptMax = 0;
  normalizeFlattening(settings, table.data(), false, true, &work, &keptMin, &keptMax);
  EXPECT_EQ(keptMin, 12u);
  EXPECT_EQ(keptMax, 12u);
  normalizeFlattening(settings, table.data(), true, false, &work, &keptMin, &keptMax);
  EXPECT_EQ(keptMax, 13u);
}

} // namespace
