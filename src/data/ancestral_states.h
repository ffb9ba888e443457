// Ancestral-state vectors: the ancStates command, the current vector and its option value,
// the showAnc display and the assumption-file text. A vector holds one cell code per
// character; the missing code means no ancestral state.
#pragma once

#include <cstdint>

struct DataSet;
struct NamedSet;
struct OptionDescriptor;
struct Set;

const char *getCurrentAncStatesName();
const uint8_t *getCurrentAncStatesVector();
bool isStandardAncStates();
// The current ancestral state of character c (the missing code when it has none).
uint8_t getCurrentAncestorCode(const DataSet *dataSet, uint32_t c);
// The ancestral state that the data flags (constant, uninformative, observed states) read for
// character c: the current vector's under parsimony for the characters scored from their
// ancestor on every tree (irreversible and Dollo characters, user types of asymmetric costs);
// elsewhere the missing code. An included ancestor joins only rooted trees, so the packed
// data, not the flags, tell what it adds to undirected characters; likelihood and distances
// know of no ancestor.
uint8_t getFlagAncestorCode(const DataSet *dataSet, uint32_t c);
// One state symbol from the current input (vector form: the next non-blank character;
// standard form: a one-character token); 0 after a reported error.
int readAncState(const DataSet *dataSet, bool vectorForm);
int resizeAncStates(NamedSet *set, const DataSet *dataSet, uint32_t newCount, uint32_t oldCount);
// Fills set with the characters whose current ancestral state is symbol; returns the count.
uint32_t collectCharsWithAncState(Set *set, int symbol, const DataSet *dataSet);
void writeAncStatesNexus(Set *scratch, const DataSet *dataSet);
int showAncStates(int flag);
int listAncestralStates();  // the showAnc command
int ancStatesOptionHandler(int operation, OptionDescriptor *option, void *place);
