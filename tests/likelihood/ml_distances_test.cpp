// Maximum-likelihood distances against the branch length of a two-taxon fit in R: phangorn
// 2.11's pml() likelihood of the tree (a:t/2, b:t/2) maximised over t with optimize() for JC and
// HKY (with and without invariable sites), and for GTR with continuous gamma rates the same likelihood written out in R with
// P(t) = V diag((1 - lambda t / a)^-a) V^-1, on four pairs of the first nine taxa of phangorn's
// Laurasiatherian alignment (no ambiguous cells). With parameters to be estimated, the distance
// and those parameters maximised together (optim() over all, pml() likelihood): kappa of HKY,
// the five free exchangeabilities of GTR, the frequencies of F81.
#include "likelihood/ml_distances.h"

#include <gtest/gtest.h>

#include <cmath>

#include "data/distance_matrix.h"
#include "likelihood/initialisation_fixture.h"
#include "likelihood/likelihood_commands.h"

namespace {

struct MlCase {
  const char *settings;  // lset options
  double expected[4];    // pairs 1-2, 3-7, 5-9, 4-8
};

const MlCase kCases[] = {
    {"nst=1 basefreq=equal rates=equal;", {0.2028452085, 0.2322731065, 0.2228993289, 0.1962779214}},
    {"nst=6 rmatrix=(1 4 1 1 4) basefreq=(0.3 0.2 0.1 0.4) rates=equal;",
     {0.1972178924, 0.2259897719, 0.2197629520, 0.1927726469}},
    // Invariable sites, their term once per site (pml(..., inv = 0.3)).
    {"nst=6 rmatrix=(1 4 1 1 4) basefreq=(0.3 0.2 0.1 0.4) rates=equal pinvar=0.3;",
     {0.2116026270, 0.2464795212, 0.2400004927, 0.2080350663}},
    {"nst=6 rmatrix=(1.5 4 0.8 1.2 5.5) basefreq=(0.3 0.25 0.15 0.3) rates=gamma shape=0.7 pinvar=0;",
     {0.2658870811, 0.3187139640, 0.3108612064, 0.2647051400}},
    // Estimated for each pair (kappa 5.627, 4.545, 3.897, 3.824 there).
    {"nst=2 tratio=estimate basefreq=(0.3 0.2 0.1 0.4) rates=equal;",
     {0.2014720588, 0.2279558674, 0.2193666152, 0.1922514637}},
    // (AC AG AT CG CT 3.345 16.39 3.258 0.879 12.49 for the first pair there.)
    {"nst=6 rmatrix=estimate basefreq=(0.3 0.2 0.1 0.4) rates=equal;",
     {0.1995201399, 0.2284186863, 0.2195935978, 0.1963208129}},
    // (0.3398 0.1965 0.1941 0.2697 for the first pair there.)
    {"nst=1 basefreq=estimate rates=equal;", {0.2034595202, 0.2328395304, 0.2233398490, 0.1965623738}},
    // The values as set again after estimated ones.
    {"nst=1 basefreq=equal rates=equal;", {0.2028452085, 0.2322731065, 0.2228993289, 0.1962779214}},
};

class MlDistancesTest : public testing_support::InitialisationRunTest {};

TEST_F(MlDistancesTest, PairsMatchTwoTaxonFits) {
  read(testing_support::dataBlockOfTestFile("laurasiatherian9.nex"));
  ASSERT_EQ(initDataFlags(ds()), 0);
  const uint32_t pairs[4][2] = {{1, 0}, {6, 2}, {8, 4}, {7, 3}};
  for (const MlCase &c : kCases) {
    SCOPED_TRACE(c.settings);
    ASSERT_EQ(run(c.settings, lsetCommand), 0) << testing_support::captured().lastMessage;
    DistanceMatrix m;
    ASSERT_EQ(computeSessionLikelihoodDistances(ds(), m), 0) << testing_support::captured().lastMessage;
    ASSERT_EQ(m.taxonCount, 9u);
    EXPECT_EQ(m.noSharedCount, 0u);
    for (int k = 0; k < 4; k++) EXPECT_NEAR(m.at(pairs[k][0], pairs[k][1]), c.expected[k], 1e-6) << "pair " << k;
    // The model is left as it was: estimates start from the same values the second time.
    DistanceMatrix again;
    ASSERT_EQ(computeSessionLikelihoodDistances(ds(), again), 0);
    EXPECT_EQ(again.values, m.values);
  }
}

// Identical sequences are at distance 0, a pair without a shared site is negative zero and
// counted, and no distance exceeds 9.
TEST_F(MlDistancesTest, ZeroUnsharedAndSaturatedPairs) {
  read("dimensions ntax=4 nchar=8; format datatype=dna missing=?; matrix\n"
       "a ACGTACGT\nb ACGTACGT\nc ????ACGA\nd ACGT????\n;\nend;\n");
  ASSERT_EQ(initDataFlags(ds()), 0);
  DistanceMatrix m;
  ASSERT_EQ(computeSessionLikelihoodDistances(ds(), m), 0) << testing_support::captured().lastMessage;
  EXPECT_EQ(m.at(1, 0), 0.0);
  EXPECT_EQ(m.at(3, 2), 0.0);
  EXPECT_TRUE(std::signbit(m.at(3, 2)));
  EXPECT_EQ(m.noSharedCount, 1u);
  EXPECT_GT(m.at(2, 0), 0.0);
  read("dimensions ntax=2 nchar=8; format datatype=dna; matrix\na AAAAAAAA\nb CCCCCCCC\n;\nend;\n");
  ASSERT_EQ(initDataFlags(ds()), 0);
  ASSERT_EQ(computeSessionLikelihoodDistances(ds(), m), 0);
  EXPECT_LE(m.at(1, 0), 9.0);
  EXPECT_GT(m.at(1, 0), 8.0);
}

} // namespace
