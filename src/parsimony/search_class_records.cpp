// The search engine's records of the classes outside the Fitch sets, built from the packed
// data: each class's terminal vectors side by side in one block per taxon.
#include "parsimony/search_class_records.h"

#include <cstring>

#include "core/print_hooks.h"
#include "data/ancestral_states.h"
#include "parsimony/parsimony_data.h"

bool needsSearchClassRecords(const ParsimonyData *pd) {
  return hasDirectedOrStepmatrixClasses(pd) || (pd && pd->undirectedAncestor);
}

bool classesNeedRootedTrees(const ParsimonyData *pd) {
  if (!pd) return false;
  if (pd->undirectedAncestor) return true;  // the root joins the included ancestor
  if (pd->irreversible.layout.units || pd->dollo.layout.units) return true;
  for (const auto *states : {&pd->stepmatrix.shortRootStates, &pd->stepmatrix.floatRootStates})
    for (uint64_t m : *states)
      if (m) return true;
  return false;
}

int buildSearchClassRecords(DataSet *ds, FitchIsa isa, SearchClassRecords &r) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  StepmatrixBlock &sm = pd->stepmatrix;
  ClassRecordLayout &L = r.layout;
  L = ClassRecordLayout{};
  L.irreversible = &pd->irreversible.layout;
  L.dollo = &pd->dollo.layout;
  L.shortSet = &sm.shortSet;
  L.floatSet = &sm.floatSet;
  planClassRecordLayout(L);
  r.kernels = getClassRecordKernels(isa);
  r.taxonCount = pd->taxonCount;
  const size_t irrBytes = pd->irreversible.layout.planeBytes(), dolloBytes = pd->dollo.layout.planeBytes();
  if (!r.tips.allocate(L.bytes * (size_t(pd->taxonCount) ? pd->taxonCount : 1)) ||
      !r.ancestorPlanes.allocate(irrBytes + dolloBytes) ||
      !r.zeroCounters.allocate(pd->dollo.layout.counterCount() * sizeof(int16_t)))
    return printHooks.error(0, "Memory allocation failed while preparing the search.");
  const size_t ns = sm.present ? sm.shortSet.entries : 0, nf = sm.present ? sm.floatSet.entries : 0;
  for (uint32_t t = 0; t < pd->taxonCount; t++)
    assembleTerminalRecord(L, irrBytes ? pd->irreversible.tips.data() + irrBytes * t : nullptr,
                           dolloBytes ? pd->dollo.tips.data() + dolloBytes * t : nullptr,
                           ns ? reinterpret_cast<const int16_t *>(sm.shortTips.data()) + ns * t : nullptr,
                           nf ? reinterpret_cast<const float *>(sm.floatTips.data()) + nf * t : nullptr,
                           r.tips.data() + L.bytes * t);
  // Copies of what the root is joined to, which outlive a later packing of the data.
  if (irrBytes) std::memcpy(r.ancestorPlanes.data(), pd->irreversible.ancestor(), irrBytes);
  if (dolloBytes) std::memcpy(r.ancestorPlanes.data() + irrBytes, pd->dollo.ancestor(), dolloBytes);
  r.shortRootStates = sm.shortRootStates;
  r.floatRootStates = sm.floatRootStates;
  r.shortRootStates.resize(sm.shortSet.count, 0);
  r.floatRootStates.resize(sm.floatSet.count, 0);
  // Searched trees are rooted: symmetric characters join an included ancestor too.
  for (size_t i = 0; i < sm.shortAncestorStates.size() && i < r.shortRootStates.size(); i++)
    r.shortRootStates[i] |= sm.shortAncestorStates[i];
  for (size_t i = 0; i < sm.floatAncestorStates.size() && i < r.floatRootStates.size(); i++)
    r.floatRootStates[i] |= sm.floatAncestorStates[i];
  // Irreversible root steps count only against user-given ancestral states.
  L.irreversibleAncestor = irrBytes && !isStandardAncStates() ? r.ancestorPlanes.data() : nullptr;
  L.dolloAncestor = dolloBytes ? r.ancestorPlanes.data() + irrBytes : nullptr;
  L.zeroCounters = reinterpret_cast<const int16_t *>(r.zeroCounters.data());
  L.shortRootStates = r.shortRootStates.data();
  L.floatRootStates = r.floatRootStates.data();
  return 0;
}
