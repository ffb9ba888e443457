// Site-pattern probabilities of a rooted species quartet by expected branch lengths: the
// fifteen rooted gene trees of four tips, their probabilities under the multispecies coalescent
// and the expected ages of their nodes given their shape, and the pattern probabilities of a
// substitution model on each gene tree with those ages, mixed by the shape probabilities.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

constexpr uint32_t kGeneTreeShapes = 15;

// One gene tree's shape probability and the expected ages (coalescent units) of its three
// internal nodes: the first cherry, the second internal node (the other cherry when balanced,
// the node joining the third tip otherwise) and the root.
struct ExpectedGeneTree {
  double probability = 0.0;
  double ages[3] = {0.0, 0.0, 0.0};
};

// The fifteen gene trees of a species quartet with ages x, y, z (caterpillar (((a,b),c),d): x the
// cherry, y the next node, z the root; balanced ((a,b),(c,d)): x and y the cherries), in the order
// (((0,1),2),3), (((0,1),3),2), (((0,2),1),3), (((1,2),0),3), (((0,2),3),1), (((1,2),3),0),
// (((0,3),1),2), (((0,3),2),1), (((1,3),0),2), (((1,3),2),0), (((2,3),0),1), (((2,3),1),0),
// ((0,1),(2,3)), ((0,2),(1,3)), ((0,3),(1,2)).
std::array<ExpectedGeneTree, kGeneTreeShapes> expectedGeneTrees(bool balanced, double x, double y, double z);

// The tips of gene-tree shape s: the first cherry (tips[0], tips[1]), then the third tip and the
// fourth (the other cherry when balanced).
const std::array<uint8_t, 4> &geneTreeTips(uint32_t shape);
bool isBalancedGeneTree(uint32_t shape);

// A substitution process for the pattern probabilities: state frequencies, the transition
// matrix (4 x 4, row = from) of a branch of expected length t, and rate categories.
struct SubstitutionProcess {
  double frequencies[4] = {0.25, 0.25, 0.25, 0.25};
  std::function<void(double t, double *matrix)> transition;
  std::vector<double> rates{1.0};
  std::vector<double> rateProbabilities{1.0};
};
// The Jukes-Cantor process.
SubstitutionProcess jukesCantorProcess();
// The reversible process of the state frequencies and the six exchangeabilities (AC, AG, AT,
// CG, CT, GT), scaled to one expected substitution per unit of branch length.
SubstitutionProcess reversibleProcess(const double frequencies[4], const double exchangeabilities[6]);

// The 256 pattern probabilities (index 64 s(d) + 16 s(c) + 4 s(a) + s(b)) of the species
// quartet at theta by expected branch lengths.
void expectedBranchLengthProbabilities(bool balanced, double x, double y, double z, double theta,
                                       const SubstitutionProcess &process, double *out256);
