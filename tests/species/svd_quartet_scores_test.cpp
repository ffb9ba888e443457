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

// The same quartets under the other normalisations and ranks: the "plus 2" average of the
// column- and row-normalised scores, the rank of a shared tree (4), and the alignment read as
// purines against pyrimidines (2 states, 4 x 4 flattenings, ranks 3 and 2). Reference values
// from R 4.2.2 (svd() on the flattenings counted by an independent script, R and Y spread over
// their states, rows and columns without counts dropped; plus 2: columns or rows of sum 2 or
// less dropped, the rest divided by their sums); the same script gives the stored numpy values
// of the plain scores above to the last digit.
TEST(SvdQuartetScores, OtherNormalisationsAndRanksMatchR) {
  struct Case {
    const char *what;
    uint32_t K, rank;
    bool plus2;
    uint32_t q[4];
    double expected[3];
  };
  const Case cases[] = {
      {"plus2", 4, 10, true, {0, 1, 2, 3}, {0.13316010787336446, 0.11623204620825101, 0.13967156357259164}},
      {"plus2", 4, 10, true, {0, 3, 5, 9}, {0.096700491017106982, 0.20661106213914213, 0.21906487842038541}},
      {"plus2", 4, 10, true, {1, 5, 7, 10}, {0.20526155764625473, 0.20560714743752623, 0.12412888716676794}},
      {"shared", 4, 4, false, {0, 1, 2, 3}, {0.010710637114748218, 0.01210524199174246, 0.012260692548378496}},
      {"shared", 4, 4, false, {2, 4, 6, 8}, {0.0071580649835358201, 0.017911141562526222, 0.01733957115650148}},
      {"shared", 4, 4, false, {1, 5, 7, 10}, {0.014177480411073968, 0.013708381544332045, 0.0099468992858029598}},
      {"RY rank 3", 2, 3, false, {0, 1, 2, 3}, {0.0020008180577298575, 0.00077940834987670756, 0.0025477396943582799}},
      {"RY rank 3", 2, 3, false, {3, 4, 8, 9}, {0.00022094096095116243, 0.010578490939742042, 0.01086682886577553}},
      {"RY rank 2", 2, 2, false, {0, 3, 5, 9}, {0.0083072878644161654, 0.028629756065388794, 0.028023772789086673}},
      {"RY rank 2", 2, 2, false, {1, 5, 7, 10}, {0.01970814821234854, 0.019475374309201543, 0.0092158340521945152}},
  };
  std::vector<std::string> rows = zakonRows();
  Scorer nucleotides(rows);
  // Purines 0, pyrimidines 1, anything else missing.
  std::vector<std::string> purinesPyrimidines = rows;
  for (std::string &row : purinesPyrimidines)
    for (char &c : row) {
      char u = static_cast<char>(std::toupper(c));
      c = std::strchr("AGR", u) ? 'A' : std::strchr("CTY", u) ? 'C' : '?';
    }
  Scorer twoStates(purinesPyrimidines);
  twoStates.patterns.stateCount = 2;
  twoStates.patterns.codeMasks = {1, 2, 3};
  for (uint8_t &code : twoStates.patterns.codes) code = code < 2 ? code : 2;
  markUsableSites(twoStates.record.get(), &twoStates.patterns, AmbiguityMode::Distribute);
  for (const Case &c : cases) {
    SvdScoreSettings settings;
    settings.K = c.K;
    settings.rank = c.rank;
    settings.plus2 = c.plus2;
    Scorer &scorer = c.K == 2 ? twoStates : nucleotides;
    QuartetVerdict v = scorer.decide(c.q[0], c.q[1], c.q[2], c.q[3], settings);
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(v.scores[k], c.expected[k], 1e-12 + 1e-9 * c.expected[k]) << c.what << " " << c.q[0] << " " << k;
    EXPECT_FALSE(v.rejected) << c.what;
  }
}

// The preconditioned Jacobi routine that settles near ties gives the scores of divide and
// conquer: the stored numpy values of the first quartets, split by split.
TEST(SvdQuartetScores, JacobiRoutineGivesTheSameScores) {
  std::vector<std::string> rows = zakonRows();
  Scorer scorer(rows);
  std::ifstream reference(testing_support::testDataPath("zakon_svd_scores.txt"));
  std::string line;
  std::getline(reference, line);  // provenance
  SvdScoreSettings settings;
  settings.showing = true;  // always decompose
  for (int quartet = 0; quartet < 40 && std::getline(reference, line); quartet++) {
    std::istringstream fields(line);
    uint32_t q[4];
    double expected[3];
    fields >> q[0] >> q[1] >> q[2] >> q[3] >> expected[0] >> expected[1] >> expected[2];
    double *t[3] = {scorer.table(0), scorer.table(1), scorer.table(2)};
    countQuartetPatterns(scorer.record.get(), &scorer.patterns, AmbiguityMode::Distribute, q[0], q[1], q[2], q[3], 0,
                         false, t);
    for (int k = 0; k < 3; k++) {
      double values[16];
      EXPECT_NEAR(flatteningScore(settings, t[k], k, true, &scorer.work, values, nullptr), expected[k], 1e-12) << line;
      for (int i = 1; i < 16; i++) EXPECT_LE(values[i], values[i - 1]) << line;
    }
  }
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
