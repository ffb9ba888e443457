// User-defined character types: stepmatrices of transformation costs and character-state
// trees, the userType and typeSet commands, the showUserTypes listing, the text written into
// assumption files, and the per-character entries of type sets.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct DataSet;
struct NamedSet;
struct Set;

constexpr int16_t kInfiniteIntegerCost = 32767;  // the infinity code of integer costs
constexpr int32_t kMaxFiniteIntegerCost = 32766;  // so that no finite cost reads as infinity
constexpr float kInfiniteRealCost = 1e37f;
constexpr uint32_t kMaxStateTreeNodes = 64;  // one path-mask bit per edge

// A node of a character-state tree; its path mask has one bit per edge from the root.
struct StateTreeNode {
  uint64_t pathMask = 0;
  StateTreeNode *firstChild = nullptr;
  StateTreeNode *nextSibling = nullptr;
  StateTreeNode *lastChild = nullptr;
  StateTreeNode *nextCreated = nullptr;
  StateTreeNode *parent = nullptr;
  int32_t number = 0;  // creation order from 0
  uint8_t symbol = '*';
  uint8_t row = 0, column = 0;  // position in the diagram
};

struct UserType {
  float largestCost = 0;  // the largest finite cost after adjustment
  double costUnit = 1;    // 10^-decimals for real costs
  char stateSymbols[256] = {};
  std::vector<int16_t> integerCosts;  // states x states, row by row; 32767 is infinity
  std::vector<float> realCosts;       // states x states for real-valued matrices; 1e37 is infinity
  UserType *next = nullptr;
  StateTreeNode *tree = nullptr;  // root of a character-state tree; null for a stepmatrix
  std::vector<std::unique_ptr<StateTreeNode>> treeNodes;  // in creation order
  char name[128] = {};
  uint32_t useCount = 0;
  uint32_t decimals = 0;
  uint8_t asymmetric = 0;
  uint8_t real = 0;
  uint8_t hasInfinity = 0;
  uint8_t states = 0;
};

// Cost between states i and j as a double (1e37 for infinity), whatever the storage.
double getUserTypeCost(const UserType *type, uint32_t i, uint32_t j);

// The data set's list of user types.
UserType *getUserTypeList(const DataSet *dataSet);
void setUserTypeList(const DataSet *dataSet, UserType *head);
// The user type named name (ignoring case), or null.
UserType *findUserType(const DataSet *dataSet, const char *name);
// The user type of character c, or null (also before any user type exists).
UserType *getCharUserType(const DataSet *dataSet, uint32_t c);

// Command bodies: 0 success, 1 error.
// all: every type; otherwise the type named by the next token. 0, 1 (error) or 2 (interrupted).
int showUserTypes(bool all);
int listUserTypes();  // the showUserTypes command

// Readers of the two forms from the current input, after the "=". They return the new type
// (named name) or null after a reported error; the final ";" is read too.
UserType *readStateTree(const char *name);
UserType *readStepmatrix(const char *name, const DataSet *dataSet);
// The triangle check and the adjustment of a stepmatrix, with their reports.
void checkAndAdjustStepmatrix(UserType *type);
// Costs of a state tree: the edges from each state up to their deepest common ancestor.
void computeStateTreeCosts(UserType *type);

// Assumption-file text.
void writeUserTypesNexus(const DataSet *dataSet);
void writeTypeSetNexus(const DataSet *dataSet, Set *scratch);

void freeUserType(UserType *type);
void freeUserTypes(DataSet *dataSet);

// Per-character entries of a type set (kind 2): a type code and a user type each.
int resizeTypeSet(NamedSet *set, uint32_t newCount, uint32_t oldCount);
void setTypeSetEntry(NamedSet *set, uint32_t c, uint32_t code, UserType *userType);
void getTypeSetEntry(const NamedSet *set, uint32_t c, uint32_t *code, UserType **userType);
// Fills set with the characters whose status code (bits 0x7F) is code and whose user type is
// userType.
void collectCharsOfUserType(Set *set, uint32_t code, const UserType *userType, const DataSet *dataSet);

// The program-wide default type code (the `defType` setting).
void setDefaultCharType(uint32_t code);
uint32_t getDefaultCharType();
// The default type as at start-up; the lists stay with their data sets. Part of the data
// layer's reset.
void resetUserTypesRecord();
