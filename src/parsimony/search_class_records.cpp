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

int buildSearchClassRecords(DataSet *ds, FitchIsa isa, SearchClassRecords &r, bool directedOnly) {
  ParsimonyData *pd = getParsimonyData(ds);
  if (!pd) return 1;
  StepmatrixBlock &sm = pd->stepmatrix;
  // The stepmatrix characters the records hold: all of them, or the asymmetric part alone;
  // first: the place of their first character in the representation's lists.
  const SankoffShortSet *shortSet = directedOnly ? &sm.shortAsymmetric.set : &sm.shortSet;
  const SankoffFloatSet *floatSet = directedOnly ? &sm.floatAsymmetric.set : &sm.floatSet;
  const uint32_t shortFirst = directedOnly ? sm.shortAsymmetric.first : 0;
  const uint32_t floatFirst = directedOnly ? sm.floatAsymmetric.first : 0;
  const uint8_t *shortTips = directedOnly ? sm.shortAsymmetric.tips.data() : sm.shortTips.data();
  const uint8_t *floatTips = directedOnly ? sm.floatAsymmetric.tips.data() : sm.floatTips.data();
  ClassRecordLayout &L = r.layout;
  L = ClassRecordLayout{};
  L.irreversible = &pd->irreversible.layout;
  L.dollo = &pd->dollo.layout;
  L.shortSet = shortSet;
  L.floatSet = floatSet;
  planClassRecordLayout(L);
  r.kernels = getClassRecordKernels(isa);
  r.taxonCount = pd->taxonCount;
  const size_t irrBytes = pd->irreversible.layout.planeBytes(), dolloBytes = pd->dollo.layout.planeBytes();
  if (!r.tips.allocate(L.bytes * (size_t(pd->taxonCount) ? pd->taxonCount : 1)) ||
      !r.ancestorPlanes.allocate(irrBytes + dolloBytes) ||
      !r.zeroCounters.allocate(pd->dollo.layout.counterCount() * sizeof(int16_t)))
    return printHooks.error(0, "Memory allocation failed while preparing the search.");
  const size_t ns = sm.present ? shortSet->entries : 0, nf = sm.present ? floatSet->entries : 0;
  for (uint32_t t = 0; t < pd->taxonCount; t++)
    assembleTerminalRecord(L, irrBytes ? pd->irreversible.tips.data() + irrBytes * t : nullptr,
                           dolloBytes ? pd->dollo.tips.data() + dolloBytes * t : nullptr,
                           ns ? reinterpret_cast<const int16_t *>(shortTips) + ns * t : nullptr,
                           nf ? reinterpret_cast<const float *>(floatTips) + nf * t : nullptr,
                           r.tips.data() + L.bytes * t);
  // Copies of what the root is joined to, which outlive a later packing of the data.
  if (irrBytes) std::memcpy(r.ancestorPlanes.data(), pd->irreversible.ancestor(), irrBytes);
  if (dolloBytes) std::memcpy(r.ancestorPlanes.data() + irrBytes, pd->dollo.ancestor(), dolloBytes);
  auto part = [](const std::vector<uint64_t> &all, uint32_t first, uint32_t count) {
    std::vector<uint64_t> out(count, 0);
    for (uint32_t i = 0; i < count && first + i < all.size(); i++) out[i] = all[first + i];
    return out;
  };
  r.shortRootStates = part(sm.shortRootStates, shortFirst, shortSet->count);
  r.floatRootStates = part(sm.floatRootStates, floatFirst, floatSet->count);
  // Searched trees are rooted: symmetric characters join an included ancestor too.
  const std::vector<uint64_t> shortAncestor = part(sm.shortAncestorStates, shortFirst, shortSet->count);
  const std::vector<uint64_t> floatAncestor = part(sm.floatAncestorStates, floatFirst, floatSet->count);
  for (size_t i = 0; i < r.shortRootStates.size(); i++) r.shortRootStates[i] |= shortAncestor[i];
  for (size_t i = 0; i < r.floatRootStates.size(); i++) r.floatRootStates[i] |= floatAncestor[i];
  r.stepmatrixChars.assign(sm.shortChars.begin() + shortFirst, sm.shortChars.begin() + shortFirst + shortSet->count);
  r.stepmatrixChars.insert(r.stepmatrixChars.end(), sm.floatChars.begin() + floatFirst,
                           sm.floatChars.begin() + floatFirst + floatSet->count);
  // Irreversible root steps count only against user-given ancestral states.
  L.irreversibleAncestor = irrBytes && !isStandardAncStates() ? r.ancestorPlanes.data() : nullptr;
  L.dolloAncestor = dolloBytes ? r.ancestorPlanes.data() + irrBytes : nullptr;
  L.zeroCounters = reinterpret_cast<const int16_t *>(r.zeroCounters.data());
  L.shortRootStates = r.shortRootStates.data();
  L.floatRootStates = r.floatRootStates.data();
  return 0;
}
