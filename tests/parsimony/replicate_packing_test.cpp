// Replicates packed from the base packing: for random data and random replicate weights
// (characters drawn no time excluded, as resampling does), the packed data must be those of
// a preparation from the matrix: the same fields, tips, representatives, status words and
// lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "data/analysis_preparation.h"
#include "data/character_status.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/tree_length.h"
#include "support/interp_test_support.h"
#include "support/parsimony_fixture.h"

namespace {

// What a replicate's preparation leaves, compared whole.
struct Prepared {
  // Tip vectors as raw bytes, nodeBytes() for each taxon in turn, so a single differing bit in the
  // packing shows up.
  std::vector<uint8_t> tips;
  std::vector<uint32_t> representative, bitOffset, status;
  std::vector<uint8_t> cls, width, stateCounts;
  std::vector<float> within;
  uint32_t binaryUnits = 0, multistateUnits = 0;
  double offset = 0;
  std::vector<double> lengths;

  // The defaulted comparison takes floats and doubles exactly, with no tolerance: the lengths of
  // the two preparations must agree to the last bit.
  bool operator==(const Prepared &) const = default;
};

// Reads the data set as it is packed at the moment, so it has to follow a successful preparation.
// Everything is copied out, which lets one result be held while the data are packed again for the
// next.
Prepared capture(DataSet *ds, const std::vector<std::vector<uint32_t>> &trees) {
  Prepared p;
  const ParsimonyData *pd = getParsimonyData(ds);
  const FitchLayout &L = pd->layout;
  p.tips.assign(pd->tips.data(), pd->tips.data() + L.nodeBytes() * pd->taxonCount);
  for (uint32_t c = 0; c < pd->charCount; c++) {
    const PackedCharacter &pc = pd->chars[c];
    p.representative.push_back(pc.representative);
    p.bitOffset.push_back(pc.bitOffset);
    p.cls.push_back(pc.cls);
    p.width.push_back(pc.width);
    p.status.push_back(ds->charStatus[c]);
  }
  p.stateCounts = pd->stateCounts;
  p.within = pd->lengthWithinPolymorphicTaxa;
  p.binaryUnits = L.binaryUnits;
  p.multistateUnits = L.multistateUnits;
  p.offset = pd->lengthOffset;
  for (const std::vector<uint32_t> &children : trees) {
    // A rooted binary tree of n tips has n - 1 internal nodes, and the flat list holds two
    // children for each: 11 taxa give 10 nodes and 20 entries.
    FitchTree tree;
    tree.tipCount = pd->taxonCount;
    tree.internalCount = pd->taxonCount - 1;
    tree.children = children.data();
    p.lengths.push_back(computeFitchTreeLength(ds, tree, 1e37));
  }
  return p;
}

class ReplicatePackingTest : public testing_support::ParsimonyFixture {};

TEST_F(ReplicatePackingTest, ReplicatesPackedFromTheBaseAreThoseOfTheMatrix) {
  // The fixed seed repeats the same matrix, trees and weights in every run. All of them come from
  // this one generator, so an added or removed draw changes everything drawn after it.
  std::mt19937_64 rng(20261216);
  const uint32_t ntax = 11, nchar = 90;
  // Columns of two, three and four states, some missing and ambiguous cells, and repeats.
  const char symbols[] = "ACGT";
  std::vector<std::string> rows(ntax);
  for (uint32_t c = 0; c < nchar; c++) {
    // The test of c comes first, so the first ten columns are fresh and the modulo by c below
    // cannot divide by zero.
    const bool repeat = c >= 10 && rng() % 3 == 0;
    const uint32_t from = repeat ? static_cast<uint32_t>(rng() % c) : c;
    const uint32_t states = 2 + static_cast<uint32_t>(rng() % 3);
    for (uint32_t t = 0; t < ntax; t++) {
      char cell = symbols[rng() % states];
      if (rng() % 17 == 0) cell = '?';
      if (rng() % 23 == 0) cell = 'R';
      // A repeat copies the finished cell of the earlier column, with its '?' or 'R', so the two
      // columns are identical; the cell just drawn is dropped.
      rows[t].push_back(repeat ? rows[t][from] : cell);
    }
  }
  std::string text = "begin data; dimensions ntax=" + std::to_string(ntax) + " nchar=" + std::to_string(nchar) +
                     "; format datatype=dna; matrix\n";
  for (uint32_t t = 0; t < ntax; t++) text += "t" + std::to_string(t + 1) + " " + rows[t] + "\n";
  text += ";\nend;\nexclude 7 33;\nweights 2: 40-49;\n";
  ASSERT_EQ(testing_support::runCommands("", text), 0);
  DataSet *ds = getActiveDataSet();
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  PackedBasePtr base = savePackedBase(ds);
  ASSERT_NE(base, nullptr);
  const std::vector<uint32_t> savedStatus = ds->charStatus;
  const std::vector<CharacterWeight> savedWeights = ds->weights;
  // Random rooted binary trees over the taxa, children before parents.
  std::vector<std::vector<uint32_t>> trees;
  for (int k = 0; k < 4; k++) {
    std::vector<uint32_t> pool(ntax), children;
    for (uint32_t t = 0; t < ntax; t++) pool[t] = t;
    // Each join takes two nodes out of the pool and puts one back. With 11 taxa the new nodes are
    // 11 to 20, and the last one is the root.
    for (uint32_t next = ntax; pool.size() > 1; next++) {
      const size_t i = rng() % pool.size();
      const uint32_t a = pool[i];
      // Taking the first node out before the second is drawn keeps a node from being joined to
      // itself. If 3 is taken from 0, 1, 2, 3, 4 and position 3 is drawn next, the pair is 3 and
      // 4.
      pool.erase(pool.begin() + static_cast<long>(i));
      const size_t j = rng() % pool.size();
      children.push_back(a);
      children.push_back(pool[j]);
      pool[j] = next;
    }
    trees.push_back(children);
  }
  for (int replicate = 0; replicate < 12; replicate++) {
    SCOPED_TRACE(testing::Message() << "replicate " << replicate);
    // Bootstrap-like weights of the included characters: 0 excludes the character.
    ds->charStatus = savedStatus;
    ds->weights = savedWeights;
    for (uint32_t c = 0; c < nchar; c++) {
      // Characters excluded from the start stay so in every replicate, and no number is drawn for
      // them.
      if (savedStatus[c] & kCharExcluded) continue;
      const uint32_t draws = static_cast<uint32_t>(rng() % 4);
      if (draws == 0)
        setCharacterFlag(ds, c, kCharExcluded, true);
      else
        ds->weights[c].weight = static_cast<float>(draws * (replicate % 2 ? 1 : savedWeights[c].weight));
    }
    ds->charSummaryValid = 0;
    rebuildExcludedSet(ds);
    raiseDataChangedLevel(3);
    ASSERT_EQ(packReplicateFromBase(ds, *base), 0);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    const Prepared fromBase = capture(ds, trees);
    // Raising the level again makes the next preparation start from the matrix; without it the
    // second capture could simply see the replicate packed from the base.
    raiseDataChangedLevel(3);
    ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
    const Prepared fromMatrix = capture(ds, trees);
    // The whole comparison tells only that something differs; the three after it print the values
    // of the likeliest fields.
    EXPECT_TRUE(fromBase == fromMatrix);
    EXPECT_EQ(fromBase.lengths, fromMatrix.lengths);
    EXPECT_EQ(fromBase.representative, fromMatrix.representative);
    EXPECT_EQ(fromBase.status, fromMatrix.status);
  }
  ds->charStatus = savedStatus;
  ds->weights = savedWeights;
  rebuildExcludedSet(ds);
  raiseDataChangedLevel(3);
}

TEST_F(ReplicatePackingTest, NoBaseWhereTheDataNeedTheMatrix) {
  // Implied weights sum per character in the order of the columns; an irreversible
  // character needs its own blocks.
  ASSERT_EQ(testing_support::runCommands("", "begin data; dimensions ntax=4 nchar=3; format symbols=\"01\"; matrix\n"
                                             "a 001\nb 011\nc 110\nd 100\n;\nend;\n"),
            0);
  DataSet *ds = getActiveDataSet();
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  // Plain data do give a base, so a null further down comes from the setting changed in between.
  EXPECT_NE(savePackedBase(ds), nullptr);
  ASSERT_EQ(testing_support::runCommands("", "pset goloboff=yes;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(savePackedBase(ds), nullptr);
  // Implied weights are switched off first, so that the irreversible character alone accounts for
  // the null. The preparation that follows matters too, since unprepared data also give null.
  ASSERT_EQ(testing_support::runCommands("", "pset goloboff=no; ctype irrev: 2;"), 0);
  ASSERT_EQ(prepareAnalysis(0, 0, false), 0);
  EXPECT_EQ(savePackedBase(ds), nullptr);
  // Data not prepared.
  raiseDataChangedLevel(3);
  EXPECT_EQ(savePackedBase(ds), nullptr);
}

} // namespace
