// What the packed data say about single characters: the state set of a character in a
// node's packed vectors, the cost of a change between two states, the closest states of
// two state sets, and the parsimony distance between two taxa.
#pragma once

#include <cstdint>

struct DataSet;

// State masks are in the character's state order (bit s: state symbol s of the data set);
// all ones (-1) stands for a missing cell.

// A tip's mask: its cell's states, -1 when missing.
uint64_t getTaxonStateMask(const DataSet *dataSet, uint32_t taxon, uint32_t c);
// The mask a node's packed vector holds for character c, in the vector of its class: the
// Fitch node vector (binary and multistate), the directed planes (irreversible and Dollo,
// complemented columns read back), or the stepmatrix vector (the states of relative cost
// 0; 16-bit or float by the character's form). 0 for a character not packed there.
uint64_t decodeFitchStateMask(const DataSet *dataSet, uint32_t c, const uint8_t *fitchVector);
uint64_t decodeDirectedStateMask(const DataSet *dataSet, uint32_t c, const uint8_t *planes);
uint64_t decodeStepmatrixStateMask(const DataSet *dataSet, uint32_t c, const void *vector);

// The cost of a change from one state to another of character c: 0 for equal states;
// stepmatrix characters their type's cost, unordered characters 1, other range-coded
// characters the distance between the states.
double getStateChangeCost(const DataSet *dataSet, uint32_t from, uint32_t to, uint32_t c);
// A state of a and the cost of reaching it from b: the lowest shared state at cost 0;
// otherwise the cheapest pair (stepmatrix characters) or the end of a facing b. With
// polymorphicTip (a is a polymorphic tip of a range-coded character) a is first widened up
// to b's highest state.
uint32_t closestStatePair(uint64_t a, uint64_t b, uint32_t c, const DataSet *dataSet, bool polymorphicTip,
                          double &cost);
double getStateSetDistance(const DataSet *dataSet, uint64_t a, uint64_t b, uint32_t c);

// The weighted least number of steps between the cells of two taxa over the packed data
// (both directions of asymmetric costs, the smaller taken, with symmetricCosts).
double computeParsimonyDistance(const DataSet *dataSet, uint32_t taxonA, uint32_t taxonB, bool symmetricCosts);
// value over the total weight of the included characters that neither taxon misses; 0
// when that weight is 0.
double divideByComparedWeight(uint32_t taxonA, uint32_t taxonB, const DataSet *dataSet, double value);
