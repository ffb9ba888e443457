// Sets of non-negative integers (taxa, characters, trees...) kept as red-black trees of
// maximal ranges of consecutive members, with the set algebra, ordered iteration,
// conversions and the compact printed form ("1-13\3 14-15 19-21 26" or "all").
// Also the two runners through which long operations call their bodies.
#pragma once

#include <cstdint>

#include "core/bit_set.h"
#include "core/node_pool.h"
#include "core/print_hooks.h"
#include "core/random_generators.h"

// Members are 0 to kMaxSetMember; kNoSetMember (-1 as unsigned) stands for "none".
constexpr uint32_t kMaxSetMember = 0x7FFFFFFFu;
constexpr uint32_t kNoSetMember = 0xFFFFFFFFu;

// A range low..high of members. The top bit of low is the node's colour (set = red);
// the top bit of high carries nothing and is kept on every write.
struct RangeNode {
  RangeNode *link[2];  // left, right child
  uint32_t low;
  uint32_t high;
};

struct Set {
  RangeNode *root;
  NodePool *pool;
  uint32_t *memberArray;  // optional cache of the members, owned by the set
  uint32_t count;
  uint32_t universeSize;
};

struct SetPair {
  Set *first;
  Set *second;
};

// Ascending iteration; the set must not change while it runs.
struct SetIterator {
  const Set *set;
  RangeNode *node;        // the range being walked, null at the end
  RangeNode *stack[64];   // ancestors whose left subtree is being walked
  int depth;
  uint32_t current;
};

// Creation and release: constructors give null when memory runs out (sticky flag set).
Set *newSet(uint32_t universeSize);
Set *freeSet(Set *set);
// n 0: the largest value + 1. Null also when a value is above kMaxSetMember.
Set *newSetFromArray(const uint32_t *values, uint32_t count, uint32_t universeSize);
SetPair *newSetPair(uint32_t universeSize);
SetPair *freeSetPair(SetPair *pair);
Set **newSetArray(uint32_t count, uint32_t universeSize);
Set **freeSetArray(Set **array, uint32_t count);
Set *duplicateSet(const Set *set);
int copySet(const Set *source, Set *destination);
int assignSet(const Set *source, Set **destination);

// Queries.
bool isSetMember(const Set *set, uint32_t i);
bool isSetEmpty(const Set *set);
uint32_t setSize(const Set *set);
bool isSetSingleton(const Set *set);
bool isSetFull(const Set *set, uint32_t m);  // m 0: the universe size
uint32_t smallestSetMember(const Set *set);
uint32_t largestSetMember(const Set *set);
uint32_t getSetUniverseSize(const Set *set);
void changeSetUniverseSize(Set *set, uint32_t n);

// Changes. Members above kMaxSetMember are refused with 1 and change nothing.
int addSetMember(Set *set, uint32_t i);
int removeSetMember(Set *set, uint32_t i);
Set *clearSet(Set *set);
// The single range 0..m-1 (m 0: the universe size; an empty universe leaves the set
// empty). Returns the sticky allocation status, or 1 for m above 2^31.
int fillSet(Set *set, uint32_t m);

// Set algebra, result in r (which may be either operand); 0 done, 1 out of memory, in
// which case r is left as it was.
int setUnion(const Set *a, const Set *b, Set *r);
int setIntersection(const Set *a, const Set *b, Set *r);
int setDifference(const Set *a, const Set *b, Set *r);
int setComplement(const Set *a, Set *r);  // {0..u-1} - a, u the universe size of a
uint32_t setDiffSize(const Set *a, const Set *b);
// 1 when a is a proper subset of b, -1 when equal, 0 otherwise.
int isSubsetOfSet(const Set *a, const Set *b);
bool isSetEqual(const Set *a, const Set *b);

// Order and iteration; kNoSetMember marks the end or a missing member.
uint32_t firstSetMember(const Set *set, SetIterator *iterator);
uint32_t nextSetMember(SetIterator *iterator);
using SetMemberFunction = int (*)(uint32_t member, void *data);
int forEachSetMember(const Set *set, SetMemberFunction fn, void *data);
uint32_t findNextSetMember(const Set *set, uint32_t i);  // i must be a member
uint32_t findPrevSetMember(const Set *set, uint32_t i);
uint32_t findNextRBSetMember(const Set *set, uint32_t i);
uint32_t findPrevRBSetMember(const Set *set, uint32_t i);
// The member at position k from 0; the size when k is not below it.
uint32_t nthSetMember(const Set *set, uint32_t k);
// A uniformly drawn member of a non-empty set.
uint32_t randomSetMember(const Set *set, RandomGenerator *generator);

// Conversions.
Bits *copySetToBits(const Set *set, Bits *words, uint32_t nwords);
// A bit set of the universe size holding the members below it; null for universe 0.
Bits *newBitSetFromSet(const Set *set);
uint32_t setMembersToArray(const Set *set, uint32_t offset, uint32_t *out);
uint32_t *setMembersToNewArray(const Set *set, uint32_t offset, uint32_t *count);
uint32_t *getSetMemberArray(const Set *set);
void attachSetMemberArray(Set *set, uint32_t *array);
void freeSetMemberArray(Set *set);
uint32_t *resizeSetMemberArray(Set *set, uint32_t length, int fill);
uint32_t *fillSetMemberArray(Set *set);

// Printing; a null print function means printHooks.print.
void listSetMembers(const Set *set, PrintFunction print, int noNewline, const char *prefix);
// The compact form of all listings of sets: "all" when full (allSize -1 never), else
// ranges, strided runs and codon-position pairs; offset is added to every number.
void outputSetMembers(const Set *set, PrintFunction print, uint32_t allSize, const char *prefix,
                      const char *separator, const char *brackets, int listAll, int offset);

// Callback runners: the interruptible one runs fn inside an interrupt scope.
using CallbackFunction = int (*)(void *data);
int runCallback(CallbackFunction fn, void *data);
int runInterruptibleCallback(CallbackFunction fn, void *data);
