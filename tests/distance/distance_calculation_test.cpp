// Tests of the distance matrix: the measures on real sequences against an independent
// program, the sharing of ambiguous cells, the pairs whose distance is undefined, and the
// measures refused for the data at hand.
#include "distance/distance_calculation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/thread_group.h"
#include "support/installed_criterion.h"
#include "data/data_block_fixture.h"
#include "distance/distance_options.h"
#include "distance/distance_formulas.h"
#include "distance/distance_types.h"
#include "data/genetic_codes.h"
#include "data/generated_data.h"
#include "data/data_set.h"
#include "distance/laurasiatherian_references.h"
#include "distance/neighbor_joining.h"
#include "trees/tree.h"

namespace {

using testing_support::captured;

// The first nine taxa of phangorn's Laurasiatherian alignment (3179 sites, no ambiguity).
// Lower triangles in row order (taxon 2 with 1; 3 with 1, 2; ...), from R 4 with ape 5.7:
//   x <- as.matrix(as.DNAbin(read.nexus.data("laurasiatherian9.nex")))
//   dist.dna(x, model = m) for raw, JC69, K80 and K81 (no base frequencies involved);
//   dist.dna(x[c(i, j), ], model = m) pair by pair for F81, F84, TN93 and paralin (the
//   paralinear form of LogDet), so that the base frequencies are the pair's own as here;
//   GTR and Tajima-Nei written out in R from the pair's 4 x 4 table (GTR: symmetrised table,
//   pi its row sums, -sum(pi * diag(V log(Lambda) V^-1)) of table / pi; Tajima-Nei as
//   published).
struct MeasureCase {
  int32_t type;
  std::vector<double> expected;
};
const MeasureCase kLaurasiatherianCases[] = {
    {kDistanceP, {0.17772885, 0.17961623, 0.05756527, 0.17112299, 0.07109154, 0.07203523, 0.18150362, 0.08461780,
                  0.09059453, 0.08210129, 0.21107266, 0.18716578, 0.17993080, 0.18181818, 0.18590752, 0.22145329,
                  0.20383768, 0.19974835, 0.20289399, 0.20635420, 0.17238125, 0.19849009, 0.17867254, 0.17678515,
                  0.17269582, 0.18024536, 0.14690154, 0.15885499, 0.19723183, 0.18590752, 0.18402013, 0.18370557,
                  0.19282793, 0.16860648, 0.17772885, 0.14973262}},
    {kDistanceJC, testing_support::kJukesCantor},
    {kDistanceK2P, {0.20759999, 0.20960007, 0.06021411, 0.19756312, 0.07502990, 0.07613114, 0.21175913, 0.09021724,
                    0.09701393, 0.08722206, 0.25527015, 0.21921315, 0.20927265, 0.21186605, 0.21780069, 0.27007993,
                    0.24373442, 0.23714001, 0.24258454, 0.24726985, 0.20094805, 0.23587685, 0.20741564, 0.20457411,
                    0.19888975, 0.20912550, 0.16626829, 0.18283857, 0.23313267, 0.21695050, 0.21415013, 0.21401660,
                    0.22635874, 0.19466785, 0.20727532, 0.16938854}},
    {kDistanceK3P, {0.20763671, 0.20963945, 0.06021486, 0.19761207, 0.07504658, 0.07614383, 0.21188473, 0.09022678,
                    0.09706781, 0.08725526, 0.25534719, 0.21928323, 0.20928533, 0.21195419, 0.21791876, 0.27018418,
                    0.24379220, 0.23717414, 0.24265359, 0.24734791, 0.20094810, 0.23594398, 0.20758079, 0.20464030,
                    0.19897714, 0.20928458, 0.16626868, 0.18285373, 0.23327183, 0.21713170, 0.21419188, 0.21412688,
                    0.22646355, 0.19467172, 0.20728814, 0.16940261}},
    {kDistanceF81, {0.20344079, 0.20594749, 0.05994479, 0.19481535, 0.07477195, 0.07581933, 0.20851608, 0.08991005,
                    0.09670056, 0.08707812, 0.24862515, 0.21588776, 0.20626914, 0.20878976, 0.21427886, 0.26333563,
                    0.23859311, 0.23297959, 0.23733671, 0.24218100, 0.19626550, 0.23132173, 0.20468116, 0.20220573,
                    0.19686352, 0.20684017, 0.16380742, 0.17889568, 0.22957997, 0.21428132, 0.21177459, 0.21138050,
                    0.22369080, 0.19140355, 0.20333556, 0.16739687}},
    {kDistanceF84, {0.20899226, 0.21097713, 0.06031637, 0.19878435, 0.07517706, 0.07629320, 0.21328079, 0.09043566,
                    0.09726667, 0.08741797, 0.25704897, 0.22035018, 0.21032935, 0.21301753, 0.21914329, 0.27210153,
                    0.24534258, 0.23861326, 0.24434815, 0.24918475, 0.20190252, 0.23755757, 0.20860870, 0.20572207,
                    0.20000681, 0.21045818, 0.16694518, 0.18380714, 0.23458875, 0.21816576, 0.21533259, 0.21531186,
                    0.22787333, 0.19555585, 0.20836232, 0.17013937}},
    {kDistanceTamNei, {0.20922291, 0.21113768, 0.06039129, 0.19915254, 0.07523362, 0.07647496, 0.21366408, 0.09049085,
                       0.09740037, 0.08755898, 0.25732261, 0.22061613, 0.21062754, 0.21330736, 0.21952648, 0.27260880,
                       0.24613566, 0.23906456, 0.24494780, 0.24962608, 0.20247785, 0.23788357, 0.20904028, 0.20619205,
                       0.20049844, 0.21093217, 0.16722826, 0.18447844, 0.23505900, 0.21843561, 0.21551898, 0.21550307,
                       0.22806493, 0.19593810, 0.20882264, 0.17036451}},
    {kDistanceLogDet, {0.21356322, 0.21484233, 0.06173159, 0.20201149, 0.07593693, 0.07746837, 0.21702054,
                       0.09136933, 0.09715250, 0.08758313, 0.25957776, 0.22206381, 0.21244300, 0.21347949,
                       0.21974984, 0.27551531, 0.24933541, 0.24208173, 0.24775044, 0.25196482, 0.20657298,
                       0.24124894, 0.21073222, 0.20819430, 0.20228317, 0.21260999, 0.17013919, 0.18835518,
                       0.23769854, 0.22002658, 0.21739412, 0.21704625, 0.23009792, 0.19821895, 0.21172847,
                       0.17264584}},
    {kDistanceGTR, {0.20913075, 0.21115162, 0.06040088, 0.19929234, 0.07527775, 0.07650573, 0.21376181, 0.09054759,
                    0.09759299, 0.08773792, 0.25736480, 0.22090355, 0.21079228, 0.21362413, 0.21980699, 0.27263473,
                    0.24618021, 0.23910589, 0.24495772, 0.24964616, 0.20237733, 0.23785651, 0.20940405, 0.20646742,
                    0.20076850, 0.21127740, 0.16722897, 0.18435623, 0.23529123, 0.21881803, 0.21575235, 0.21576693,
                    0.22826718, 0.19603895, 0.20883193, 0.17041751}},
    {kDistanceTajNei, {0.21139949, 0.21339838, 0.06058208, 0.20116247, 0.07553219, 0.07675278, 0.21593921, 0.09089507,
                       0.09795477, 0.08796715, 0.26074147, 0.22309659, 0.21279673, 0.21570265, 0.22206953, 0.27620999,
                       0.24895042, 0.24168535, 0.24781977, 0.25265347, 0.20437567, 0.24063401, 0.21133089, 0.20826887,
                       0.20240706, 0.21313256, 0.16860408, 0.18600000, 0.23771115, 0.22085013, 0.21771479, 0.21783391,
                       0.23049779, 0.19790030, 0.21097714, 0.17182715}},
};

// The same with gamma rates of shape 0.5, first three pairs: ape's dist.dna(..., gamma = 0.5)
// (JC69 and K80 on the whole matrix, TN93 pair by pair).
const MeasureCase kGammaCases[] = {
    {kDistanceJC, {0.26909523, 0.27336487, 0.06494270}},
    {kDistanceK2P, {0.29270771, 0.29477069, 0.06605369}},
    {kDistanceTamNei, {0.30124022, 0.30276285, 0.06668636}},
};

class DistanceCalculationTest : public testing_support::DataBlockFixture {
 protected:
  void SetUp() override {
    DataBlockFixture::SetUp();
    saved_ = distanceOptions;
    distanceOptions.distance = kDistanceP;
    distanceOptions.shape = 0.5;
    distanceOptions.undefMult = 2.0;
    distanceOptions.allSitesMean = 1;
    distanceOptions.rates = distanceOptions.subst = distanceOptions.missDist = 0;
    distanceOptions.pInvar = 0;
  }
  void TearDown() override {
    distanceOptions = saved_;
    DataBlockFixture::TearDown();
  }
  void readLaurasiatherian(int storage = 0) {
    const std::string block = testing_support::dataBlockOfTestFile("laurasiatherian9.nex");
    ASSERT_FALSE(block.empty());
    read(block, storage);
  }
  // The lower triangle of a computed matrix in row order.
  static std::vector<double> lower(DistanceMatrix &m) {
    std::vector<double> v;
    for (uint32_t i = 1; i < m.taxonCount; i++)
      for (uint32_t j = 0; j < i; j++) v.push_back(m.at(i, j));
    return v;
  }
  static void expectNear(const std::vector<double> &got, const std::vector<double> &want, const char *what) {
    ASSERT_GE(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); k++) EXPECT_NEAR(got[k], want[k], 6e-9) << what << " pair " << k;
  }
  DistanceOptions saved_{};
};

TEST_F(DistanceCalculationTest, MeasuresMatchReferenceOnLaurasiatherian) {
  readLaurasiatherian();
  for (const MeasureCase &c : kLaurasiatherianCases) {
    DistanceMatrix m;
    ASSERT_EQ(computeDistanceMatrix(ds(), c.type, true, false, m), 0) << distanceTypeName(c.type);
    expectNear(lower(m), c.expected, distanceTypeName(c.type));
  }
  distanceOptions.rates = 1;
  for (const MeasureCase &c : kGammaCases) {
    DistanceMatrix m;
    ASSERT_EQ(computeDistanceMatrix(ds(), c.type, true, false, m), 0) << distanceTypeName(c.type);
    expectNear(lower(m), c.expected, distanceTypeName(c.type));
  }
}

// The sites are collected from the compact table's columns under compact storage: the same
// distances.
TEST_F(DistanceCalculationTest, CompactStorageGivesTheSameDistances) {
  readLaurasiatherian(1);
  ASSERT_NE(ds()->compactColumns, nullptr);
  for (const MeasureCase &c : kLaurasiatherianCases) {
    DistanceMatrix m;
    ASSERT_EQ(computeDistanceMatrix(ds(), c.type, true, false, m), 0) << distanceTypeName(c.type);
    expectNear(lower(m), c.expected, distanceTypeName(c.type));
  }
}

// Two taxa, five sites: A/A, C/C, A/G, R/A and A/?. With infer, the R/A site (A or G against
// A) goes wholly to A/A, the only one of its pairings the unambiguous sites show, and A/? half
// to A/A and half to A/G as those are seen equally: 1.5 differences in 5. With ignore both
// are left out: 1 in 3.
TEST_F(DistanceCalculationTest, AmbiguousCellsSharedOrIgnored) {
  read("dimensions ntax=2 nchar=5; format datatype=dna missing=? gap=-; matrix\n"
       "one   ACARA\n two   ACGA?\n;\nend;\n");
  struct {
    int32_t missDist;
    double expected;
  } cases[] = {{0, 1.5 / 5}, {1, 1.0 / 3}};
  for (auto c : cases) {
    distanceOptions.missDist = c.missDist;
    DistanceMatrix m;
    ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceP, true, false, m), 0);
    EXPECT_NEAR(m.at(1, 0), c.expected, 1e-12) << c.missDist;
  }
}

// The sites' state masks, in either storage: excluded characters left out, equal columns one
// site with their weights added, cells narrowed to the data's states, gaps and missing cells
// read as all states, and R/Y-coded data as two states (purines 1, pyrimidines 2).
TEST_F(DistanceCalculationTest, SiteMasksFromTheCells) {
  struct {
    const char *matrix;
    int32_t excluded;  // a character left out, or -1
    bool ryCoded;
    uint64_t allStates;
    std::vector<double> weights;
    std::vector<std::vector<uint64_t>> masks;  // per taxon, per site
  } cases[] = {
      {"one   ACRN-?A\ntwo   AC?TYAA\nthree AGA-CAA\n", 4, false, 15, {2, 1, 1, 1, 1},
       {{1, 2, 5, 15, 15}, {1, 2, 15, 8, 1}, {1, 4, 1, 15, 1}}},
      {"one   RRYYRR\ntwo   RYR-RR\nthree YR?YYN\n", -1, true, 3, {2, 1, 1, 1, 1},
       {{1, 1, 2, 2, 1}, {1, 2, 1, 3, 1}, {2, 1, 3, 2, 3}}},
  };
  for (const auto &c : cases)
    for (int storage : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << c.matrix << "storage " << storage);
      const std::string matrix = c.matrix;
      const size_t chars = matrix.find('\n') - matrix.find_last_of(' ', matrix.find('\n')) - 1;
      read("dimensions ntax=3 nchar=" + std::to_string(chars) +
               "; format datatype=dna missing=? gap=-; matrix\n" + matrix + ";\nend;\n",
           storage);
      if (c.excluded >= 0) {
        ds()->charStatus.resize(ds()->charCount, 0);
        ds()->charStatus[size_t(c.excluded)] |= kCharExcluded;
      }
      DistanceSites sites;
      ASSERT_EQ(collectDistanceSites(ds(), sites), 0);
      EXPECT_EQ(sites.ryCoded, c.ryCoded);
      EXPECT_EQ(sites.allStates, c.allStates);
      EXPECT_EQ(sites.stateCount, c.ryCoded ? 2u : 4u);
      EXPECT_EQ(sites.weights, c.weights);
      ASSERT_EQ(sites.taxonCount, c.masks.size());
      for (uint32_t t = 0; t < sites.taxonCount; t++)
        EXPECT_EQ(std::vector<uint64_t>(sites.row(t), sites.row(t) + sites.siteCount), c.masks[t]) << "taxon " << t;
    }
}

// DNA data given symbols of their own: the sequence measures read the characters whose states
// are all bases, as the four bases (A 1, C 2, G 4, T 8), and count the others as left out;
// the character differences read every character with all the data's states.
TEST_F(DistanceCalculationTest, SymbolsBeyondTheBasesLeaveTheirCharactersOut) {
  for (int storage : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "storage " << storage);
    read("dimensions ntax=3 nchar=5; format datatype=dna symbols=\"01\" missing=? gap=-; matrix\n"
         "one   AC01R\ntwo   AG10A\nthree A-0AC\n;\nend;\n",
         storage);
    DistanceSites sites;
    ASSERT_EQ(collectDistanceSites(ds(), sites), 0);
    EXPECT_TRUE(sites.nucleotide);
    EXPECT_EQ(sites.stateCount, 4u);
    EXPECT_EQ(sites.allStates, 15u);
    EXPECT_EQ(sites.weights, (std::vector<double>{1, 1, 1}));
    const std::vector<std::vector<uint64_t>> masks = {{1, 2, 5}, {1, 4, 1}, {1, 15, 2}};
    for (uint32_t t = 0; t < 3; t++)
      EXPECT_EQ(std::vector<uint64_t>(sites.row(t), sites.row(t) + sites.siteCount), masks[t]) << "taxon " << t;
    EXPECT_EQ(countInapplicableCharacters(ds()), 2u);
    ds()->charStatus[3] |= kCharExcluded;
    EXPECT_EQ(countInapplicableCharacters(ds()), 1u);
    ds()->charStatus[3] &= ~uint32_t{kCharExcluded};

    ASSERT_EQ(collectDistanceSites(ds(), sites, nullptr, SiteScope::AllCharacters), 0);
    EXPECT_FALSE(sites.nucleotide);
    EXPECT_EQ(sites.stateCount, 6u);
    EXPECT_EQ(sites.siteCount, 5u);
  }
}

// Invariable sites removed equally from the diagonal, and all-sites scaling by 1 - pInvar.
TEST_F(DistanceCalculationTest, InvariableSitesRemovedAndScaled) {
  read("dimensions ntax=2 nchar=10; format datatype=dna; matrix\n"
       "one   AAAACCCGGT\n two   AAAACCCGTT\n;\nend;\n");
  distanceOptions.pInvar = 0.2;
  distanceOptions.removeFreq = 1;  // equal
  DistanceMatrix m;
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceP, true, false, m), 0);
  // 1 difference in 10 sites; 2 sites' weight taken off: p = 1 / 8, scaled by 0.8.
  EXPECT_NEAR(m.at(1, 0), 0.8 * (1.0 / 8), 1e-12);
  distanceOptions.allSitesMean = 0;
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceP, true, false, m), 0);
  EXPECT_NEAR(m.at(1, 0), 1.0 / 8, 1e-12);
}

// Proportional removal takes the invariable weight off the diagonal by base frequencies: of
// all cells (A 8, C 6, G 3, T 3 of 20) or of the constant sites (A 4, C 3, G 1, T 1 of 9).
TEST_F(DistanceCalculationTest, InvariableSitesRemovedByFrequencies) {
  read("dimensions ntax=2 nchar=10; format datatype=dna; matrix\n"
       "one   AAAACCCGGT\n two   AAAACCCGTT\n;\nend;\n");
  distanceOptions.pInvar = 0.2;
  distanceOptions.allSitesMean = 0;
  const double allSites[4] = {0.4, 0.3, 0.15, 0.15}, constantSites[4] = {4.0 / 9, 3.0 / 9, 1.0 / 9, 1.0 / 9};
  for (int32_t estFreq : {0, 1}) {
    distanceOptions.estFreq = estFreq;
    const double *freq = estFreq ? constantSites : allSites;
    // Counts A/A 4, C/C 3, G/G 1, T/T 1, G/T 1; 2 of weight removed, 8 left.
    double expected[16] = {};
    const double diagonal[4] = {4, 3, 1, 1};
    for (int x = 0; x < 4; x++) expected[x * 5] = (diagonal[x] - 2 * freq[x]) / 8;
    expected[2 * 4 + 3] = 1.0 / 8;
    DistanceMatrix m;
    ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceF81, true, false, m), 0);
    EXPECT_NEAR(m.at(1, 0), f81Distance(expected, FormulaSettings{}), 1e-12) << estFreq;
  }
}

// The base frequencies of proportional removal, as the site patterns give them, on data with
// ambiguous cells; 20% of the pair's weight removed, its tally counted by hand.
// - All cells (estFreq all): the empirical frequencies, whose ambiguous cells are shared among
//   their bases in proportion to the frequencies themselves (repeated until they change by less
//   than 1e-8), not evenly: singles A 8, C 6, G 3, T 5 and one R and one Y settle at R 8/11 to A
//   and Y 6/11 to C, the frequencies of the singles (an even share said A 8.5/24). The tally
//   with the R/T and T/Y sites inferred: A/A 4, C/C 3, G/G 1, G/T 2, T/T 2.
// - Constant sites: a site of ambiguous cells only whose sets overlap (R and R) is constant
//   too, counted for the lowest state of its first cell, A (A 5, C 3, G 1, T 1 of 10; it was
//   left out). The pair's R/R site goes to A/A and G/G as 4 to 1.
TEST_F(DistanceCalculationTest, InvariableSitesRemovedByPatternFrequencies) {
  struct {
    const char *matrix;
    int32_t estFreq;
    double freq[4];
    double counts[16];
  } cases[] = {
      {"one   AAAACCCGGTRT\n two   AAAACCCGTTTY\n", 0, {8.0 / 22, 6.0 / 22, 3.0 / 22, 5.0 / 22},
       {4, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 2, 0, 0, 0, 2}},
      {"one   AAAACCCGGTR\n two   AAAACCCGTTR\n", 1, {0.5, 0.3, 0.1, 0.1},
       {4.8, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1.2, 1, 0, 0, 0, 1}},
  };
  distanceOptions.pInvar = 0.2;
  distanceOptions.allSitesMean = 0;
  for (const auto &c : cases) {
    const std::string matrix = c.matrix;
    read("dimensions ntax=2 nchar=" + std::to_string(matrix.find('\n') - 6) + "; format datatype=dna; matrix\n" +
         matrix + ";\nend;\n");
    distanceOptions.estFreq = c.estFreq;
    double total = 0, expected[16];
    for (double v : c.counts) total += v;
    for (int x = 0; x < 16; x++) expected[x] = (c.counts[x] - (x % 5 == 0 ? 0.2 * total * c.freq[x / 5] : 0)) / (0.8 * total);
    for (int32_t type : {kDistanceF81, kDistanceLogDet}) {
      DistanceMatrix m;
      ASSERT_EQ(computeDistanceMatrix(ds(), type, true, false, m), 0);
      const double want = type == kDistanceF81 ? f81Distance(expected, FormulaSettings{}) : logDetDistance(expected, 4);
      EXPECT_NEAR(m.at(1, 0), want, 1e-8) << distanceTypeName(type) << " estFreq " << c.estFreq;
    }
  }
}

// A saturated pair becomes twice the largest defined distance, with warning 817; a pair
// without a shared site stays 0 with the note naming it; nothing defined is error 816.
TEST_F(DistanceCalculationTest, UndefinedDistancesResolved) {
  read("dimensions ntax=4 nchar=8; format datatype=dna missing=?; matrix\n"
       "a  AAAAAAAA\n b  AAAAAAAC\n c  CGTCGTCG\n d  ????????\n;\nend;\n");
  DistanceMatrix m;
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceJC, true, false, m), 0);
  const double defined = -0.75 * std::log(1 - 4.0 / 3 * (1.0 / 8));
  EXPECT_NEAR(m.at(1, 0), defined, 1e-12);
  EXPECT_NEAR(m.at(2, 0), 2 * defined, 1e-12);
  EXPECT_NEAR(m.at(2, 1), 2 * defined, 1e-12);
  EXPECT_EQ(m.at(3, 0), 0.0);
  EXPECT_TRUE(std::signbit(m.at(3, 0)));
  EXPECT_EQ(captured().warnings, (std::vector<int>{0, 817}));
  EXPECT_NE(captured().lastMessage.find("Distance matrix contains 2 distance(s) for which the observed divergence "
                                        "exceeded the maximum expected divergence under the model. These undefined "
                                        "distances have been arbitrarily set to 2 times the maximum defined distance"),
            std::string::npos)
      << captured().lastMessage;
}

// Among chosen taxa a saturated pair becomes twice the largest distance among them, not among
// all taxa (d is 1.2 from a); a member without a shared site with an earlier one (e, with c)
// leaves the members, so that no pair of it counts as 0.
TEST_F(DistanceCalculationTest, UndefinedDistancesResolvedAmongMembers) {
  read("dimensions ntax=5 nchar=8; format datatype=dna missing=?; matrix\n"
       "a  AAAAAAAA\n b  AAAAAAAC\n c  CGTCGT??\n d  CGTCGAAA\n e  ??????CG\n;\nend;\n");
  const double defined = -0.75 * std::log(1 - 4.0 / 3 * (1.0 / 8));
  DistanceMatrix m;
  std::vector<uint32_t> members{0, 1, 2};
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceJC, true, true, m, nullptr, DistancePurpose::General, &members), 0);
  ASSERT_EQ(m.taxonCount, 3u);
  EXPECT_NEAR(m.at(1, 0), defined, 1e-12);
  EXPECT_NEAR(m.at(2, 0), 2 * defined, 1e-12);
  EXPECT_NEAR(m.at(2, 1), 2 * defined, 1e-12);
  EXPECT_EQ(m.undefinedCount, 2u);
  members = {0, 1, 2, 4};
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceJC, true, true, m, nullptr, DistancePurpose::General, &members), 0);
  EXPECT_EQ(members, (std::vector<uint32_t>{0, 1, 2}));
  ASSERT_EQ(m.taxonCount, 3u);
  EXPECT_NEAR(m.at(2, 1), 2 * defined, 1e-12);
  EXPECT_EQ(m.noSharedCount, 1u);
  EXPECT_TRUE(captured().warnings.empty());
}

TEST_F(DistanceCalculationTest, PairsWithoutSharedSitesNamed) {
  read("dimensions ntax=3 nchar=4; format datatype=dna missing=?; matrix\n"
       "a  ACGT\n b  AC??\n c  ??GT\n;\nend;\n");
  DistanceMatrix m;
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceP, true, false, m), 0);
  EXPECT_EQ(m.at(2, 1), 0.0);
  EXPECT_NE(captured().lastMessage.find("1 taxon pair(s) have no shared unambiguous sites.  Distances for these pairs "
                                        "are undefined and will be arbitrarily set to zero.  The first such taxon "
                                        "pair is 2 (b) and 3 (c)."),
            std::string::npos)
      << captured().lastMessage;
}

// The pairs on the thread group (each segment a run of rows): the same matrix to the bit and the
// same report as on one thread, on a matrix large enough to be split, with ambiguity codes, pairs
// without a shared site (the first one named the same) and saturated pairs whose distance is
// undefined.
TEST_F(DistanceCalculationTest, PairsOnThreadsGiveOneThreadsMatrixAndReport) {
  constexpr uint32_t kTaxa = 200, kSites = 1000;  // 19,900 pairs of about 1,000 sites: split
  std::mt19937 rng(7);
  std::string block = "dimensions ntax=" + std::to_string(kTaxa) + " nchar=" + std::to_string(kSites) +
                      "; format datatype=dna missing=?; matrix\n";
  const std::string base(kSites, 'A');
  for (uint32_t t = 0; t < kTaxa; t++) {
    std::string row = base;
    for (uint32_t s = 0; s < kSites; s++) {
      const uint32_t r = rng() % 100;
      // Taxa far apart (saturated against the others), some ambiguity, and taxa with data in
      // only one half of the sites (no shared site with those of the other half).
      if (r < (t % 5 == 0 ? 100u : 10u)) row[s] = "ACGT"[rng() % 4];
      else if (r < 12) row[s] = "RYN"[rng() % 3];
      if ((t % 17 == 3 && s < kSites / 2) || (t % 17 == 9 && s >= kSites / 2)) row[s] = '?';
    }
    block += "t" + std::to_string(t) + " " + row + "\n";
  }
  block += ";\nend;\n";
  read(block);
  DistanceSites sites;
  ASSERT_EQ(collectDistanceSites(ds(), sites), 0);
  for (int32_t type : {kDistanceJC, kDistanceK2P}) {
    DistanceCalcSettings settings = currentDistanceSettings();
    settings.type = type;
    std::vector<double> first;
    DistanceCalcReport one;
    for (uint32_t threads : {1u, 2u, 3u, 4u, 7u}) {
      SCOPED_TRACE(::testing::Message() << distanceTypeName(type) << " on " << threads << " threads");
      DistanceMatrix m;
      m.taxonCount = kTaxa;
      m.values.assign(size_t(kTaxa) * (kTaxa + 1) / 2, 1.5);
      DistanceCalcReport report;
      std::unique_ptr<ThreadGroup, int (*)(ThreadGroup *)> group(newThreadGroup(threads, nullptr, 0, nullptr, 0),
                                                                 freeThreadGroup);
      ASSERT_NE(group, nullptr);
      ASSERT_EQ(computePairDistances(sites, settings, m, report, group.get()), 0);
      const std::vector<double> values = lower(m);
      if (threads == 1) {
        first = values;
        one = report;
        ASSERT_GT(one.noSharedCount, 0u);
        ASSERT_GT(one.undefinedCount, 0u);
        continue;
      }
      ASSERT_EQ(values.size(), first.size());
      EXPECT_EQ(std::memcmp(values.data(), first.data(), values.size() * sizeof(double)), 0);
      EXPECT_EQ(report.noSharedCount, one.noSharedCount);
      EXPECT_EQ(report.firstNoShared[0], one.firstNoShared[0]);
      EXPECT_EQ(report.firstNoShared[1], one.firstNoShared[1]);
      EXPECT_EQ(report.undefinedCount, one.undefinedCount);
      EXPECT_EQ(report.noneDefined, one.noneDefined);
      EXPECT_EQ(report.largest, one.largest);
    }
  }
}

// The masks of a large data set are written on the thread group in runs of taxa: every row
// the same as on the caller alone, in either storage, on any number of threads (runs that
// split the taxa unevenly included).
TEST_F(DistanceCalculationTest, SiteMasksOnThreadsAreTheCallersAlone) {
  constexpr uint32_t kTaxa = 301, kSites = 1000;  // some 300,000 masks: written on the threads
  std::mt19937 rng(11);
  std::string block = "dimensions ntax=" + std::to_string(kTaxa) + " nchar=" + std::to_string(kSites) +
                      "; format datatype=dna missing=? gap=-; matrix\n";
  for (uint32_t t = 0; t < kTaxa; t++) {
    std::string row(kSites, 'A');
    for (uint32_t s = 0; s < kSites; s++) row[s] = "ACGTACGTACGTRYN?-"[rng() % 17];
    block += "t" + std::to_string(t) + " " + row + "\n";
  }
  block += ";\nend;\n";
  for (int storage : {0, 1}) {
    read(block, storage);
    DistanceSites alone;
    ASSERT_EQ(collectDistanceSites(ds(), alone), 0);
    ASSERT_GE(uint64_t(alone.taxonCount) * alone.siteCount, uint64_t{1} << 18);
    const std::vector<uint64_t> masks(alone.masks.begin(), alone.masks.end());
    for (uint32_t threads : {2u, 3u, 4u, 7u}) {
      SCOPED_TRACE(::testing::Message() << "storage " << storage << ", " << threads << " threads");
      std::unique_ptr<ThreadGroup, int (*)(ThreadGroup *)> group(newThreadGroup(threads, nullptr, 0, nullptr, 0),
                                                                 freeThreadGroup);
      ASSERT_NE(group, nullptr);
      DistanceSites sites;
      ASSERT_EQ(collectDistanceSites(ds(), sites, group.get()), 0);
      EXPECT_EQ(sites.siteCount, alone.siteCount);
      EXPECT_EQ(sites.weights, alone.weights);
      EXPECT_TRUE(std::vector<uint64_t>(sites.masks.begin(), sites.masks.end()) == masks);
      EXPECT_EQ(sites.planes, alone.planes);
    }
  }
}

TEST_F(DistanceCalculationTest, NothingDefinedIsAnError) {
  read("dimensions ntax=2 nchar=4; format datatype=dna; matrix\n a  AAAA\n b  CGTC\n;\nend;\n");
  DistanceMatrix m;
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceJC, true, false, m), 1);
  EXPECT_EQ(captured().lastMessage, "All distances are undefined.");
}

// A generated replicate saturated throughout is no error: every distance becomes 1, the
// diagonal stays 0, and nothing is reported.
TEST_F(DistanceCalculationTest, NothingDefinedInGeneratedDataGivesDistancesOfOne) {
  read("dimensions ntax=3 nchar=4; format datatype=dna; matrix\n a  AAAA\n b  CGTC\n c  TCAG\n;\nend;\n");
  generatedDataMode().dataType = kDataTypeDna;
  DistanceMatrix m;
  const int result = computeDistanceMatrix(ds(), kDistanceJC, false, false, m);
  resetGeneratedDataMode();
  ASSERT_EQ(result, 0);
  for (uint32_t i = 0; i < 3; i++)
    for (uint32_t j = 0; j < 3; j++) EXPECT_EQ(m.at(i, j), i == j ? 0.0 : 1.0) << i << " " << j;
  EXPECT_EQ(m.largest, 1.0);
  EXPECT_TRUE(captured().errors.empty());
  EXPECT_TRUE(captured().warnings.empty());
}

// Measures that do not suit the data, or the settings, are refused with their errors.
// Restriction sites as 0/1 data (1 present). Eight taxa of 96 sites, and six of 40 with
// missing cells; lower triangles in row order. Nei-Li values are PHYLIP restdist 3.697's with
// the original Nei/Li model (R for fragments, S for the site length); for the missing cells
// restdist ran pair by pair on the sites both taxa have, since it reads "?" as absent. Upholt's
// 1 - S^(1/r) has no peer: written out from each pair's counts. restdist stops its fragment
// iteration a few 1e-6 short of the root.
const char *const kRestrictionSites =
    "dimensions ntax=8 nchar=96; format symbols=\"01\"; matrix\n"
    "t1 000000100010100110000101111010100101000011100001111100011001110011110100001000110010100010110111\n"
    "t2 001000100011011110000101111001010000000011101101000101011101111001011110110001100010010001110111\n"
    "t3 000001001011100111011101100100000110100001110001101100010001111000111101111010100001110100010111\n"
    "t4 000000100011101110001101111000000011100010111100001100001001110001110100111010000010110010110011\n"
    "t5 000000000000100100001000110001000011001111111001011100010001110011110100101011100010110001110111\n"
    "t6 000000100011100100001101111010000000000011110001001000011001110011110101101010110010110110110111\n"
    "t7 000000100011101100101101111000100001000111110001000000111001110011110101101010110010110001010111\n"
    "t8 000000100110100110111101111110111001101011110001110100111000111011110100011010110011110110110111\n"
    ";\nend;\n";
const char *const kRestrictionSitesMissing =
    "dimensions ntax=6 nchar=40; format symbols=\"01\" missing=?; matrix\n"
    "t1 00?1111000?01001000010111101??10?1010100\n"
    "t2 00010110000010001010101110110000110?0110\n"
    "t3 0001111000001?1010101001100?001010110111\n"
    "t4 0001110000000?0??1101?0010110010?1010110\n"
    "t5 0001111000001010110010011001001011110110\n"
    "t6 ??00110000001010111110011?01001010101110\n"
    ";\nend;\n";
struct RestrictionCase {
  const char *block;
  int32_t type, recSeqLen;
  double tolerance;
  std::vector<double> expected;
};
const RestrictionCase kRestrictionCases[] = {
    {kRestrictionSites, kDistanceNeiLiSite, 6, 6e-7,
     {0.073684, 0.079609, 0.093115, 0.054787, 0.062440, 0.067965, 0.058337, 0.077722, 0.077722, 0.058337,
      0.031624, 0.069829, 0.058954, 0.041209, 0.049449, 0.045025, 0.067965, 0.073496, 0.050040, 0.048141,
      0.023898, 0.037307, 0.081476, 0.061606, 0.059745, 0.067965, 0.043225, 0.046518}},
    {kRestrictionSites, kDistanceNeiLiSite, 4, 6e-7,
     {0.110879, 0.119827, 0.140242, 0.082374, 0.093911, 0.102247, 0.087724, 0.116976, 0.116976, 0.087724,
      0.047500, 0.105059, 0.088656, 0.061922, 0.074330, 0.067667, 0.102247, 0.110595, 0.075221, 0.072360,
      0.035883, 0.056049, 0.122647, 0.092654, 0.089848, 0.102247, 0.064957, 0.069916}},
    {kRestrictionSites, kDistanceNeiLiFrag, 6, 5e-6,
     {0.025258, 0.027346, 0.032131, 0.018658, 0.021322, 0.023254, 0.019892, 0.026680, 0.026680, 0.019892,
      0.010674, 0.023907, 0.020107, 0.013961, 0.016808, 0.015276, 0.023254, 0.025192, 0.017012, 0.016355,
      0.008045, 0.012620, 0.028005, 0.021031, 0.020383, 0.023254, 0.014655, 0.015792}},
    {kRestrictionSites, kDistanceNeiLiFrag, 8, 5e-6,
     {0.018944, 0.020509, 0.024099, 0.013993, 0.015992, 0.017441, 0.014919, 0.020010, 0.020010, 0.014919,
      0.008005, 0.017930, 0.015080, 0.010471, 0.012606, 0.011457, 0.017441, 0.018894, 0.012759, 0.012267,
      0.006033, 0.009465, 0.021004, 0.015773, 0.015287, 0.017441, 0.010992, 0.011844}},
    {kRestrictionSites, kDistanceUpholt, 6, 6e-9,
     {0.07061089, 0.07603060, 0.08824606, 0.05307509, 0.06022289, 0.06534473, 0.05639829, 0.07430837, 0.07430837,
      0.05639829, 0.03104813, 0.06706445, 0.05697524, 0.04023492, 0.04805121, 0.04386368, 0.06534473, 0.07043867,
      0.04860911, 0.04681571, 0.02356797, 0.03650752, 0.07773066, 0.05944717, 0.05771342, 0.06534473, 0.04215433,
      0.04527954}},
    {kRestrictionSitesMissing, kDistanceNeiLiSite, 6, 6e-7,
     {0.051918, 0.062780, 0.048141, 0.062252, 0.050229, 0.062252, 0.044879, 0.044879, 0.019663, 0.042809, 0.096681,
      0.073001, 0.037307, 0.067965, 0.035056}},
    {kRestrictionSitesMissing, kDistanceNeiLiFrag, 6, 5e-6,
     {0.017663, 0.021441, 0.016355, 0.021257, 0.017078, 0.021257, 0.015226, 0.015226, 0.006608, 0.014512, 0.033401,
      0.025018, 0.012620, 0.023254, 0.011849}},
};

TEST_F(DistanceCalculationTest, RestrictionSiteMeasuresMatchRestdist) {
  for (const RestrictionCase &c : kRestrictionCases) {
    read(c.block);
    distanceOptions.recSeqLen = c.recSeqLen;
    DistanceMatrix m;
    ASSERT_EQ(computeDistanceMatrix(ds(), c.type, true, false, m), 0) << distanceTypeName(c.type);
    const std::vector<double> got = lower(m);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t k = 0; k < got.size(); k++)
      EXPECT_NEAR(got[k], c.expected[k], c.tolerance)
          << distanceTypeName(c.type) << " r=" << c.recSeqLen << " pair " << k;
  }
}

// Presence is the state written 1 (or +) wherever it stands among the symbols; a pair without
// a site present in both (S = 0), or with no site present in either, has an undefined
// distance; a pair without a compared site has none.
TEST_F(DistanceCalculationTest, RestrictionSitesWithoutSharedSiteUndefined) {
  // a and b share 2 of their 3 and 2 sites; c shares none with a or b; d has no site.
  const char *const blocks[] = {
      "dimensions ntax=5 nchar=6; format symbols=\"01\" missing=?; matrix\n"
      "a 111000\n b 110000\n c 000110\n d 000000\n e ??????\n;\nend;\n",
      "dimensions ntax=5 nchar=6; format symbols=\"10\" missing=?; matrix\n"
      "a 111000\n b 110000\n c 000110\n d 000000\n e ??????\n;\nend;\n",
  };
  const double s = 2.0 * 2 / 5;
  for (const char *block : blocks) {
    read(block);
    for (int32_t type : {kDistanceUpholt, kDistanceNeiLiSite, kDistanceNeiLiFrag}) {
      distanceOptions.recSeqLen = 6;
      captured() = {};
      DistanceMatrix m;
      ASSERT_EQ(computeDistanceMatrix(ds(), type, true, false, m), 0) << distanceTypeName(type);
      const double ab = m.at(1, 0);
      if (type == kDistanceUpholt) {
        EXPECT_NEAR(ab, 1 - std::pow(s, 1.0 / 6), 1e-12);
      }
      EXPECT_GT(ab, 0);
      for (auto [i, j] : {std::pair{2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}})
        EXPECT_DOUBLE_EQ(m.at(i, j), 2 * ab) << distanceTypeName(type) << " " << i << "," << j;
      EXPECT_EQ(m.at(4, 0), 0.0);
      EXPECT_TRUE(std::signbit(m.at(4, 0)));
      EXPECT_EQ(captured().warnings, (std::vector<int>{0, 817})) << distanceTypeName(type);
    }
  }
  // Nucleotides are no presence/absence table: the measures keep the proportion of differences.
  read("dimensions ntax=2 nchar=8; format datatype=dna; matrix\n a ACGTACGT\n b ACGTTTTT\n;\nend;\n");
  for (int32_t type : {kDistanceUpholt, kDistanceNeiLiSite, kDistanceNeiLiFrag}) {
    DistanceMatrix m;
    ASSERT_EQ(computeDistanceMatrix(ds(), type, true, false, m), 0) << distanceTypeName(type);
    EXPECT_NEAR(m.at(1, 0), 3.0 / 8, 1e-12) << distanceTypeName(type);
  }
}

TEST_F(DistanceCalculationTest, MeasuresRefusedForData) {
  readLaurasiatherian();
  struct {
    int32_t type, subst, rates;
    const char *message;
  } cases[] = {
      {kDistanceTajNei, kCountTransitions, 0, "Separate estimation of transitions versus transversions is unavailable"},
      {kDistanceLogDet, kCountRatio, 0, "You cannot use \"ti/tv ratios\" in the current context."},
      {kDistanceP, 0, 1, "Gamma-distributed rates are not allowed with uncorrected (\"p\") distances."},
      {kDistanceML, 0, 0, "not available yet"},
  };
  for (auto c : cases) {
    distanceOptions.subst = c.subst;
    distanceOptions.rates = c.rates;
    DistanceMatrix m;
    EXPECT_EQ(computeDistanceMatrix(ds(), c.type, true, false, m), 1) << c.message;
    EXPECT_NE(captured().lastMessage.find(c.message), std::string::npos) << captured().lastMessage;
  }
  distanceOptions.subst = distanceOptions.rates = 0;
  read("dimensions ntax=3 nchar=4; format symbols=\"012\"; matrix\n a 0120\n b 0110\n c 2100\n;\nend;\n");
  DistanceMatrix m;
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceK2P, true, false, m), 1);
  EXPECT_NE(captured().lastMessage.find("requires nucleotide (DNA/RNA) data."), std::string::npos);
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceAbs, true, false, m), 1);
  EXPECT_NE(captured().lastMessage.find("Available distances are 'P', 'JC', 'F81', 'LogDet'"), std::string::npos);
  // Standard data: P over the sites where both taxa have one state, and the k-state JC.
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceP, true, false, m), 0);
  EXPECT_NEAR(m.at(2, 0), 0.5, 1e-12);
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceJC, true, false, m), 0);
  EXPECT_NEAR(m.at(1, 0), -(2.0 / 3) * std::log(1 - 0.25 * 1.5), 1e-12);
}

// Standard data of variable characters alone: the corrections need the constant sites, so only
// the proportion of differences is computed (JC and the others gave distances as if the
// matrix held every site). A column with a missing cell and one state is potentially constant.
TEST_F(DistanceCalculationTest, CorrectionsRefusedWithoutConstantSites) {
  const char *variableOnly = "dimensions ntax=4 nchar=5; format symbols=\"01\"; matrix\n a 00110\n b 01101\n"
                             " c 10011\n d 11000\n;\nend;\n";
  const char *oneConstant = "dimensions ntax=4 nchar=6; format symbols=\"012\" missing=?; matrix\n a 00110?\n"
                            " b 011011\n c 100111\n d 11000?\n;\nend;\n";
  struct {
    const char *data;
    int32_t type;
    int expected;
  } cases[] = {
      {variableOnly, kDistanceJC, 1},      {variableOnly, kDistanceF81, 1}, {variableOnly, kDistanceLogDet, 1},
      {variableOnly, kDistanceAbs, 1},     {variableOnly, kDistanceP, 0},   {oneConstant, kDistanceJC, 0},
  };
  for (auto c : cases) {
    read(c.data);
    DistanceMatrix m;
    EXPECT_EQ(computeDistanceMatrix(ds(), c.type, true, false, m), c.expected) << distanceTypeName(c.type);
    if (c.expected)
      EXPECT_NE(captured().lastMessage.find("cannot be computed when only variable sites are present"),
                std::string::npos)
          << captured().lastMessage;
  }
  // P: a-b differ at 3 of 5 sites.
  read(variableOnly);
  DistanceMatrix m;
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceP, true, false, m), 0);
  EXPECT_NEAR(m.at(1, 0), 0.6, 1e-12);
  // The starting lengths of a likelihood analysis are still fitted to JC distances (three
  // states: a-b 0.6 of 2/3).
  read("dimensions ntax=4 nchar=5; format symbols=\"012\"; matrix\n a 00110\n b 01101\n c 10011\n d 11000\n;\nend;\n");
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceJC, false, true, m, nullptr, DistancePurpose::LeastSquaresStarts), 0);
  EXPECT_NEAR(m.at(1, 0), -(2.0 / 3) * std::log(1 - 0.6 * 1.5), 1e-12);
}

// Standard data under gamma rates: the k-state JC and F81 corrections take the gamma transform
// a (1 - x^(-1/a)) in place of ln x (they ignored rates=gamma and gave the equal-rates value).
// Taxa a 0120 and b 0110: p = 1/4 over three states; the pair's frequencies 1/2, 3/8, 1/8.
TEST_F(DistanceCalculationTest, StandardDataCorrectionsUnderGammaRates) {
  read("dimensions ntax=3 nchar=4; format symbols=\"012\"; matrix\n a 0120\n b 0110\n c 2100\n;\nend;\n");
  const double jcB = 2.0 / 3, jcX = 1 - 0.25 / jcB;
  const double f81B = 1 - (0.25 + 0.140625 + 0.015625), f81X = 1 - 0.25 / f81B;
  auto gammaLog = [](double x, double a) { return a * (1 - std::pow(x, -1 / a)); };
  struct {
    int32_t type, rates;
    double shape, expected;
  } cases[] = {
      {kDistanceJC, 0, 0.5, -jcB * std::log(jcX)},
      {kDistanceJC, 1, 0.5, -jcB * gammaLog(jcX, 0.5)},  // 0.52
      {kDistanceJC, 1, 2.0, -jcB * gammaLog(jcX, 2.0)},
      {kDistanceF81, 0, 0.5, -f81B * std::log(f81X)},
      {kDistanceF81, 1, 0.5, -f81B * gammaLog(f81X, 0.5)},  // 0.58884
  };
  for (auto c : cases) {
    distanceOptions.rates = c.rates;
    distanceOptions.shape = c.shape;
    DistanceMatrix m;
    ASSERT_EQ(computeDistanceMatrix(ds(), c.type, true, false, m), 0) << distanceTypeName(c.type);
    EXPECT_NEAR(m.at(1, 0), c.expected, 1e-12)
        << distanceTypeName(c.type) << " rates " << c.rates << " shape " << c.shape;
  }
  // The starting distances of a likelihood analysis stay at equal rates.
  distanceOptions.rates = 1;
  DistanceMatrix starts;
  ASSERT_EQ(
      computeDistanceMatrix(ds(), kDistanceJC, false, true, starts, nullptr, DistancePurpose::LeastSquaresStarts), 0);
  EXPECT_NEAR(starts.at(1, 0), -jcB * std::log(jcX), 1e-12);
}

} // namespace

namespace {

// The starting tree of a search under distance=JC is ape's neighbour-joining tree.
TEST_F(DistanceCalculationTest, StartingTreeByNeighborJoining) {
  readLaurasiatherian();
  distanceOptions.distance = kDistanceJC;
  Tree *tree = newTree(9, 0, true);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(buildDistanceStartTree(ds(), tree, false), 0);
  EXPECT_FALSE(tree->flags & kTreeRooted);
  EXPECT_TRUE(isTreeFullyResolved(tree));
  computeDescendantSets(tree);
  size_t k = 0;
  for (uint32_t i = 1; i < 9; i++)
    for (uint32_t j = 0; j < i; j++)
      EXPECT_NEAR(tipPathLength(tree, i, j), testing_support::kApeNj[k++], 2e-8) << i << "," << j;
  // A measure that cannot be built leaves the tree alone and says why.
  distanceOptions.distance = kDistanceML;
  EXPECT_EQ(buildDistanceStartTree(ds(), tree, false), 1);
  EXPECT_NE(captured().lastMessage.find("not available yet"), std::string::npos);
  freeTree(tree, true);
}

} // namespace

namespace {

// The user's matrix serves distance=user as read; without one the measure is refused.
TEST_F(DistanceCalculationTest, UserMatrixUsedAsRead) {
  readLaurasiatherian();
  DistanceMatrix m;
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceUser, true, false, m), 1);
  EXPECT_EQ(captured().errors.back(), 813);
  DistanceMatrix *user = ensureDistanceMatrix(&userDistanceMatrix(), 9);
  ASSERT_NE(user, nullptr);
  for (uint32_t i = 1; i < 9; i++)
    for (uint32_t j = 0; j < i; j++) user->at(i, j) = i + j / 10.0;
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceUser, true, false, m), 0);
  EXPECT_EQ(m.at(8, 3), 8.3);
  userDistanceMatrix() = freeDistanceMatrix(userDistanceMatrix());
}

} // namespace

namespace {

// Character differences come from the parsimony distance of each pair (here a stand-in that
// counts 2 steps a pair); mean divides by the weight of the characters both taxa have, and a
// pair with none is 0 with the note naming it.
TEST_F(DistanceCalculationTest, CharacterDifferencesFromParsimonyDistance) {
  read("dimensions ntax=3 nchar=4; format symbols=\"012\" missing=?; matrix\n a 0120\n b 01??\n c ??21\n;\nend;\n");
  // A stand-in for the criterion that counts 2 steps between any two taxa.
  struct TwoSteps : TreeCriterion {
    bool counts = true;
    bool countsSteps() const override { return counts; }
    double stepsBetween(const DataSet *, uint32_t, uint32_t) const override { return 2.0; }
  } steps;
  testing_support::InstalledCriterion installed(steps);
  DistanceMatrix m;
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceTotal, true, false, m), 0);
  EXPECT_EQ(m.at(1, 0), 2.0);
  EXPECT_EQ(m.at(2, 1), 0.0);
  EXPECT_NE(captured().lastMessage.find("The first such taxon pair is 2 (b) and 3 (c)."), std::string::npos);
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceMean, true, false, m), 0);
  EXPECT_EQ(m.at(1, 0), 1.0);  // 2 steps over the 2 characters both have
  EXPECT_EQ(m.at(2, 0), 1.0);
  steps.counts = false;
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceMean, true, false, m), 1);
  EXPECT_NE(captured().lastMessage.find("not available yet"), std::string::npos);
}

// Maximum-likelihood distances are the lengths the criterion in force fits pair by pair (here a
// stand-in that finds no shared site between b and c); the pair without one is 0 with the note
// naming it, and a criterion that fits none has the measure refused without being asked.
TEST_F(DistanceCalculationTest, LikelihoodDistancesFittedByTheCriterion) {
  read("dimensions ntax=3 nchar=4; format datatype=dna missing=?; matrix\n a ACGT\n b AC??\n c ??GA\n;\nend;\n");
  struct PairFits : TreeCriterion {
    bool fits = true;
    int calls = 0;
    bool fitsPairLengths() const override { return fits; }
    int fitPairLengths(DataSet *, DistanceMatrix &matrix) override {
      calls++;
      matrix = DistanceMatrix{};
      matrix.taxonCount = 3;
      matrix.values = {0.0, 0.25, 0.0, 0.5, -0.0, 0.0};
      matrix.noSharedCount = 1;
      matrix.firstNoShared[0] = 1;
      matrix.firstNoShared[1] = 2;
      matrix.largest = 0.5;
      return 0;
    }
  } fitted;
  testing_support::InstalledCriterion installed(fitted);
  DistanceMatrix m;
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceML, true, false, m), 0);
  EXPECT_EQ(fitted.calls, 1);
  EXPECT_EQ(m.kind, kDistanceML);
  EXPECT_EQ(m.at(1, 0), 0.25);
  EXPECT_EQ(m.at(2, 0), 0.5);
  EXPECT_EQ(m.at(2, 1), 0.0);
  EXPECT_EQ(m.noSharedCount, 1u);
  EXPECT_NE(captured().lastMessage.find("The first such taxon pair is 2 (b) and 3 (c)."), std::string::npos);
  fitted.fits = false;
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceML, true, false, m), 1);
  EXPECT_EQ(fitted.calls, 1);
  EXPECT_NE(captured().lastMessage.find("not available yet"), std::string::npos);
}

} // namespace

namespace {

// The custom distance reduces to the models its classes and frequencies describe: two
// classes (transitions apart) with the pair's frequencies are HKY85, one class is F81, and
// one class with equal frequencies is Jukes-Cantor.
TEST_F(DistanceCalculationTest, CustomClassesReduceToNamedModels) {
  readLaurasiatherian();
  struct {
    const char *classes;
    int32_t baseFreq;
    int32_t same;
  } cases[] = {{"(abaaba);", 1, kDistanceHKY85}, {"(aaaaaa);", 1, kDistanceF81}, {"(cccccc);", 0, kDistanceJC}};
  for (auto c : cases) {
    ASSERT_EQ(run(c.classes, [&] { return distanceClassOptionHandler(OptionParse, nullptr, nullptr); }), 0)
        << c.classes;
    distanceOptions.baseFreq = c.baseFreq;
    DistanceMatrix custom, named;
    ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceCustom, true, false, custom), 0) << c.classes;
    ASSERT_EQ(computeDistanceMatrix(ds(), c.same, true, false, named), 0) << c.classes;
    for (size_t k = 0; k < named.values.size(); k++) EXPECT_NEAR(custom.values[k], named.values[k], 1e-7) << c.classes;
  }
}

// dset's class option reads the classes as lset's rclass does, with its numbered errors; a
// class refused leaves the six classes as they were. "0" (a zero rate under likelihood) is one
// more class of the custom distance, shown as 0.
TEST_F(DistanceCalculationTest, SubstitutionClassesRead) {
  const std::vector<int32_t> before = {0, 1, 0, 0, 2, 0};
  struct {
    const char *text;
    std::vector<int32_t> classes;  // the classes afterwards
    int error;                     // the error's number, -1 for none
    const char *message;           // part of the error's text
    const char *shown;             // the value as dset shows it
  } cases[] = {
      {"fullrev;", {0, 1, 2, 3, 4, 5}, -1, "", "(abcdef)"},
      {"FullRev;", {0, 1, 2, 3, 4, 5}, -1, "", "(abcdef)"},
      {"(A B A A B A);", {0, 1, 0, 0, 1, 0}, -1, "", "(abaaba)"},
      {"(ab0aba);", {0, 1, -1, 0, 1, 0}, -1, "", "(ab0aba)"},
      {"(abaaga);", before, 842, "between 'a' and 'f', found 'g'", ""},
      {"(abaab);", before, 842, "found ')'", ""},
      {"(abaaba;", before, 205, "Expecting right parenthesis (')') found \";\"", ""},
      {"(abaabaa);", before, 205, "found \"a\"", ""},
      {"all;", before, 0, "Unrecognized substitution-class option: 'all'", ""},
  };
  int32_t *const variables[6] = {&distanceOptions.cAC, &distanceOptions.cAG, &distanceOptions.cAT,
                                 &distanceOptions.cCG, &distanceOptions.cCT, &distanceOptions.cGT};
  for (const auto &c : cases) {
    for (int t = 0; t < 6; t++) *variables[t] = before[t];
    const int rc = run(c.text, [&] { return distanceClassOptionHandler(OptionParse, nullptr, nullptr); });
    std::vector<int32_t> classes;
    for (int32_t *v : variables) classes.push_back(*v);
    EXPECT_EQ(classes, c.classes) << c.text;
    if (c.error < 0) {
      EXPECT_EQ(rc, 0) << c.text << ": " << captured().lastMessage;
      std::string shown;
      distanceClassOptionHandler(OptionValueText, nullptr, &shown);
      EXPECT_EQ(shown, c.shown) << c.text;
    } else {
      EXPECT_EQ(rc, 1) << c.text;
      EXPECT_EQ(captured().errors, std::vector<int>{c.error}) << c.text;
      EXPECT_NE(captured().lastMessage.find(c.message), std::string::npos) << c.text << ": " << captured().lastMessage;
    }
  }
}

} // namespace

namespace {

// Nei-Gojobori distances are taken over the codons of the sequences: the matrix holds what
// the codon routine gives for the two taxa's sense codons, a stop codon counting as missing.
TEST_F(DistanceCalculationTest, CodonDistancesOverSenseCodons) {
  read("dimensions ntax=3 nchar=12; format datatype=dna; matrix\n"
       "a  TTTGCTAAAGGG\n b  TTCGCAAAGGGA\n c  TAAGCTAAACGG\n;\nend;\n");
  DistanceMatrix m;
  ASSERT_EQ(computeDistanceMatrix(ds(), kDistanceNG86, true, false, m), 0);
  GeneticCodeInfo info;
  makeGeneticCodeInfo(&info, "standard");
  auto tables = std::make_unique<CodonSubstitutionTables>();
  computeCodonSubstitutionTables(info.letters, tables.get());
  auto sense = [&](const char *codon) {
    auto base = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'G' ? 2 : 3; };
    return info.senseOfCodon[codonOfBases(base(codon[0]), base(codon[1]), base(codon[2]))];
  };
  const uint8_t a[4] = {sense("TTT"), sense("GCT"), sense("AAA"), sense("GGG")};
  const uint8_t c[4] = {static_cast<uint8_t>(info.senseCodonCount), sense("GCT"), sense("AAA"), sense("CGG")};
  const double w[4] = {1, 1, 1, 1};
  const double expected = codonPairDistance(a, c, w, 4, info, *tables);
  ASSERT_GT(expected, 0.0);
  EXPECT_DOUBLE_EQ(m.at(2, 0), expected);
  read("dimensions ntax=2 nchar=4; format datatype=dna; matrix\n a ACGT\n b ACGA\n;\nend;\n");
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceNG86, true, false, m), 1);
}

} // namespace

namespace {

// Beyond P and JC the models need every base in the data.
TEST_F(DistanceCalculationTest, ModelsNeedAllFourBases) {
  read("dimensions ntax=2 nchar=6; format datatype=dna; matrix\n a ACGACG\n b ACGAGG\n;\nend;\n");
  DistanceMatrix m;
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceJC, true, false, m), 0);
  EXPECT_EQ(computeDistanceMatrix(ds(), kDistanceF81, true, false, m), 1);
  EXPECT_EQ(captured().errors.back(), 819);
}

} // namespace
