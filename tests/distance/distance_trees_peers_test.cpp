// Neighbour-joining, BioNJ and UPGMA trees of published alignments and a user matrix against
// the trees R ape (nj, bionj) and phangorn (upgma) build from the same distances, for the P,
// JC, K2P, F84 and LogDet measures: the same branches with the same lengths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/data_block_fixture.h"
#include "distance/distance_calculation.h"
#include "distance/distance_options.h"
#include "distance/distance_types.h"
#include "distance/neighbor_joining.h"

namespace {

// The branches of a tree: the taxa below each as 0/1 (unrooted trees: the side without the
// first taxon), with its length.
using Splits = std::map<std::string, double>;

struct PeerTree {
  std::string set, measure, method;
  Splits splits;
};

std::vector<PeerTree> readPeerTrees() {
  std::ifstream in(testing_support::testDataPath("distance_trees_peers.txt"));
  std::vector<PeerTree> trees;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "tree") {
      trees.emplace_back();
      words >> trees.back().set >> trees.back().measure >> trees.back().method;
    } else if (!trees.empty()) {
      double length = 0;
      words >> length;
      trees.back().splits[first] = length;
    }
  }
  return trees;
}

Splits splitsOf(const ClusterTree &t) {
  const uint32_t n = t.taxonCount;
  std::vector<std::string> members(n + t.joins.size(), std::string(n, '0'));
  for (uint32_t k = 0; k < n; k++) members[k][k] = '1';
  std::vector<double> length(members.size(), 0.0);
  for (size_t s = 0; s < t.joins.size(); s++) {
    const ClusterJoin &j = t.joins[s];
    std::string &u = members[n + s];
    for (uint32_t k = 0; k < n; k++) u[k] = members[j.a][k] == '1' || members[j.b][k] == '1' ? '1' : '0';
    length[j.a] = j.lengthA;
    length[j.b] = j.lengthB;
  }
  Splits out;
  auto add = [&](std::string bits, double value) {
    if (!t.rooted && bits[0] == '1')
      for (char &c : bits) c = c == '1' ? '0' : '1';
    out[bits] += value;
  };
  const ClusterJoin &last = t.joins.back();
  for (size_t node = 0; node + 1 < members.size(); node++) {
    // Unrooted: the two nodes of the last join are one branch.
    if (!t.rooted && node == last.b) continue;
    add(members[node], t.rooted || node != last.a ? length[node] : last.lengthA + last.lengthB);
  }
  return out;
}

int32_t measureOf(const std::string &name) {
  if (name == "P") return kDistanceP;
  if (name == "JC") return kDistanceJC;
  if (name == "K2P") return kDistanceK2P;
  if (name == "F84") return kDistanceF84;
  return kDistanceLogDet;
}

// The matrix of phylip-dist.txt (the seven primates of PHYLIP's example), square form.
DistanceMatrix readUserMatrix() {
  std::ifstream in(testing_support::testDataPath("phylip-dist.txt"));
  uint32_t n = 0;
  in >> n;
  DistanceMatrix m;
  m.taxonCount = n;
  m.values.assign(size_t(n) * (n + 1) / 2, 0.0);
  for (uint32_t i = 0; i < n; i++) {
    std::string name;
    in >> name;
    for (uint32_t j = 0; j < n; j++) {
      double x = 0;
      in >> x;
      if (j < i) m.at(i, j) = x;
    }
  }
  return m;
}

class DistanceTreesPeersTest : public testing_support::DataBlockFixture {};

TEST_F(DistanceTreesPeersTest, TreesMatchApeAndPhangornOnTheSameMatrices) {
  const std::vector<PeerTree> trees = readPeerTrees();
  ASSERT_EQ(trees.size(), 30u);
  const std::map<std::string, const char *> files = {
      {"zakon", "zakonEtAl2006.11tax.nex"}, {"primates14", "primates14.nex"}, {"rana", "rana.nex"}};
  std::string loaded;
  for (const PeerTree &peer : trees) {
    SCOPED_TRACE(peer.set + " " + peer.measure + " " + peer.method);
    DistanceMatrix m;
    if (peer.set == "primates7") {
      m = readUserMatrix();
    } else {
      if (loaded != peer.set) {
        read(testing_support::dataBlockOfTestFile(files.at(peer.set)));
        loaded = peer.set;
      }
      ASSERT_EQ(computeDistanceMatrix(ds(), measureOf(peer.measure), true, true, m), 0) << testing_support::captured().lastMessage;
    }
    ClusterTree t;
    if (peer.method == "upgma")
      ASSERT_EQ(buildUpgmaTree(m, TieBreaking{}, t), 0);
    else
      ASSERT_EQ(buildNeighborJoiningTree(m, peer.method == "bionj", TieBreaking{}, t), 0);
    const Splits mine = splitsOf(t);
    ASSERT_EQ(mine.size(), peer.splits.size());
    for (const auto &[bits, length] : peer.splits) {
      const auto found = mine.find(bits);
      ASSERT_NE(found, mine.end()) << bits;
      EXPECT_NEAR(found->second, length, 1e-6) << bits;
    }
  }
}

} // namespace
