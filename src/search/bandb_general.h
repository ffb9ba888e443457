// The pieces of the exact searches that run on the search engine's scoring (rooted trees
// below an included ancestor; irreversible, Dollo and stepmatrix characters): tips joined to
// and taken off a topology, the lower bound a partial tree gives, and the addition orders
// fixed before a search by the max-mini rule.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "search/parsimony_swapper.h"

// Node to takes node from's place under from's parent (or as the top node).
void replaceTopologyChild(SwapTopology &topology, int32_t from, int32_t to);
// Tip joins the branch above node v through the new internal node w (v stays its first child).
void joinTipAbove(SwapTopology &topology, int32_t tip, int32_t v, int32_t w);
// Takes the tip off again with the internal node that joined it; returns that node.
int32_t detachTip(SwapTopology &topology, int32_t tip);

// The same unrooted tree hung from another tip (its ancestor field set to that tip), with
// the node numbers kept.
SwapTopology hangTopologyFrom(const SwapTopology &topology, int32_t tip);

// Whether a partial tree's length is a lower bound of the length of every tree that extends
// it: true unless some stepmatrix character breaks the triangle inequality (a change i -> k
// dearer than i -> j -> k), when a taxon added later may open a cheaper path.
bool partialLengthIsBound(const SwapEngine &engine);
// Whether every stepmatrix character of the prepared data (symmetric and asymmetric) keeps
// the triangle inequality, so that a partial tree's length bounds its extensions whether its
// symmetric stepmatrix characters are scored in the chain's node blocks or on class records.
bool stepmatricesKeepTriangleInequality(const ParsimonyData *pd);
// The lower bound that the engine's scored partial tree gives (offset included): its length,
// or without partialLengthIsBound the length less the stepmatrix characters'.
double partialTreeBound(const SwapEngine &engine, double length, bool lengthIsBound);

// The least length that the taxa not yet placed must still add to the irreversible and Dollo
// columns of the engine's records, once taxon `joining` (-1: none) joins the placed ones
// (placed[t] for the taxa; the ancestor counts as placed where it is scored). A column adds
// its weight when a state occurs for certain among the unplaced taxa, in no placed taxon,
// and the column then holds both states for certain somewhere. scratch is resized as needed.
double directedUnplacedBound(const SwapEngine &engine, const std::vector<uint8_t> &placed, uint32_t taxa,
                             int32_t joining, std::vector<uint64_t> &scratch);

// dest becomes the union of the state sets dest and other (node vectors of the layout).
void uniteFitchSets(const FitchLayout &layout, uint8_t *dest, const uint8_t *other);
// S (the layout's node bytes, aligned) becomes the union of the Fitch sets of the placed taxa
// (placed[t] for the taxa, and taxon `joining`) and, withAncestor, of the included ancestor's
// (tip `taxa`); false when there are none.
bool unitePlacedFitchSets(const SwapEngine &engine, const std::vector<uint8_t> &placed, uint32_t taxa,
                          int32_t joining, bool withAncestor, uint8_t *unionSets);
// The same bound for the characters of the engine's Fitch sets: with S the union of the
// placed taxa's sets (and the included ancestor's, withAncestor), each unplaced taxon in
// taxon order adds the steps of joining its sets to S, then joins S. union holds the layout's
// node bytes (aligned).
double fitchUnplacedBound(const SwapEngine &engine, const std::vector<uint8_t> &placed, uint32_t taxa,
                          int32_t joining, bool withAncestor, uint8_t *unionSets);

// The taxa 0..taxa-1 in the order a max-mini addition places them. The first taxa make the
// longest starting tree (with anchor as its third tip when anchor >= 0, else three taxa, the
// first strict maximum in increasing order); then, on the tree built so far, each unplaced
// taxon's key is the sum of its k cheapest insertion costs (k = 1: the max-mini rule; k = 2:
// less myopic), the taxon with the greatest key comes next (ties: the lower number) and joins
// its cheapest branch (the first in preorder). The engine's tree is left as built.
std::vector<uint32_t> maxMiniOrder(SwapEngine &engine, uint32_t taxa, int32_t anchor, uint32_t k);

// The engine's tree of three tips (a holds it, b and c hang from the top node), scored.
double scoreThreeTips(SwapEngine &engine, int32_t a, int32_t b, int32_t c);
// The taxa 0..taxa-1 in the order the simple addition places them. The reference is taxon 0,
// or for rooted trees the ancestor; the second taxon is the one furthest from it (distance,
// the first of equals); each other taxon's key is the length of its three-taxon tree with the
// reference and the second (threeLength(second, taxon)), the third is the greatest (the first
// of equals); the others follow by decreasing key. The first three (rooted: two) places hold
// the reference, the second and the third in taxon order.
std::vector<uint32_t> simpleAdditionOrder(uint32_t taxa, bool rooted, const std::function<double(uint32_t)> &distance,
                                          const std::function<double(uint32_t, uint32_t)> &threeLength);
