// Topological constraints: the named constraint trees the constraints command defines, the
// current one, and the taxon groups a search keeps (or, under converse, breaks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ConstraintDefinition {
  std::string name;
  bool backbone = false;
  uint32_t ntax = 0;                          // active taxa when it was defined
  std::vector<std::vector<uint64_t>> groups;  // non-trivial groups as taxon bit sets
};

// The constraint of this name, or null.
const ConstraintDefinition *findConstraint(const char *name);
// The constraint the search enforces: the one the constraints option names, else the
// current one; null (reported, error 711 or none defined) when there is none.
const ConstraintDefinition *getEnforcedConstraint();
