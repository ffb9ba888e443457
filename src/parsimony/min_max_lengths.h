// The least length each character can have on any tree and its length on the star tree:
// the minima and maxima of the fit indices, threshold parsimony and implied weights, kept
// with the parsimony data until the data or the settings change.
#pragma once

#include <cstdint>

struct DataSet;
struct Set;
struct Tree;

// Fills the per-character minimum, state-range minimum and maximum of the prepared
// parsimony data and their weighted sums over all active taxa (unrooted); 0, or 1 when the
// data are not prepared or hold characters without kernels here.
int computeMinMaxLengths(DataSet *dataSet);
// The same over the active taxa in taxa (all when null), for rooted or unrooted trees (with
// includeAnc and user-defined ancestral states the root of a rooted tree joins them, and so
// does the hub of its star tree); the values are kept for that set of taxa and rootedness
// and recomputed when another is asked for.
int computeMinMaxLengthsOver(DataSet *dataSet, const Set *taxa, bool rooted = false);
// The same over the taxa present on the tree, rooted as it is (the tree is left as it is).
int computeMinMaxLengthsForTree(Tree *tree, DataSet *dataSet);
// The state-range minimum of a character: its distinct states less one (the spread of its
// state values when ordered), counting the states of polymorphic cells.
uint32_t computeStateRangeMinimum(const DataSet *dataSet, uint32_t c, bool ordered, const Set *taxa = nullptr,
                                  bool withAncestor = false);
// The minimum the fit indices use: the minimum possible length, or with useMinimumLength
// false the state-range minimum.
float getFitMinimum(const DataSet *dataSet, uint32_t c, bool useMinimumLength);
// Whether character c takes part in the fit measures: not when it is of an asymmetric user
// type, whose least length on any tree is not computed, nor when some ambiguous cell of its
// stepmatrix meets none of the states seen alone (the minima of the last computation). The
// minima of such characters stay 0; their length and maximum still count in the tree's
// totals.
bool hasFitMeasures(const DataSet *dataSet, uint32_t c);
// Forgets the cached minima and maxima.
void invalidateMinMaxLengths(DataSet *dataSet);
