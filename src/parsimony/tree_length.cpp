// Whole-tree lengths of the packed data: the undirected classes through the Fitch kernels,
// plus the steps that must occur within polymorphic taxa.
#include "parsimony/tree_length.h"

#include "core/print_hooks.h"
#include "data/data_set.h"
#include "parsimony/parsimony_data.h"

double computeFitchTreeLengthWith(DataSet *ds, const FitchTree &tree, double bound, const FitchKernels &kernels) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd || getParsimonyDataChangedLevel() != 0 || tree.tipCount != pd->taxonCount) return 1e37;
  if (pd->unpackedClasses) {
    printHooks.error(0, "Irreversible, Dollo and stepmatrix characters cannot be scored yet.");
    return 1e37;
  }
  const FitchLayout &L = pd->layout;
  const size_t need = L.nodeBytes() * (tree.internalCount ? tree.internalCount : 1);
  if (pd->scratch.size < need && !pd->scratch.allocate(need)) {
    printHooks.error(0, "Memory allocation failed while scoring a tree.");
    return 1e37;
  }
  FitchLength length;
  FitchBound b = makeFitchBound(L, bound < 1e37 ? bound - pd->lengthOffset : bound);
  if (fitchTreeLength(kernels, L, tree, pd->tips.data(), pd->scratch.data(), length, b)) return 1e37;
  return pd->lengthOffset + fitchLengthValue(L, length);
}

double computeFitchTreeLength(DataSet *ds, const FitchTree &tree, double bound) {
  return computeFitchTreeLengthWith(ds, tree, bound, selectFitchKernels());
}
