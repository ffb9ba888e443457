// The parsimony subsystem's registration with the layers below it: the data-set code
// reaches the packed parsimony data through the analysis hooks; rooting for output reaches
// Lundberg rooting through the rooting hooks, condensing the parsimony branch lengths.
#include "parsimony/services.h"

#include "data/analysis_hooks.h"
#include "parsimony/lundberg_rooting.h"
#include "parsimony/node_states.h"
#include "parsimony/parsimony_data.h"
#include "parsimony/reconstruction_commands.h"
#include "parsimony/tree_scores.h"
#include "parsimony/zero_length_branches.h"
#include "parsimony/state_reconstruction.h"
#include "trees/tree_condensing.h"
#include "trees/tree_rooting.h"

void registerParsimonyHooks() {
  analysisHooks.parsimonyStateCounts = getParsimonyStateCounts;
  analysisHooks.releaseParsimonyData = releaseParsimonyData;
  analysisHooks.prepareParsimony = prepareParsimonyForAnalysis;
  analysisHooks.parsimonyPairDistance = [](const DataSet *ds, uint32_t a, uint32_t b) {
    return computeParsimonyDistance(ds, a, b, true);
  };
  registerPscoresTreeList();
  registerReconstructionTreeList();
  registerReconstructionHooks();
  treeRootingHooks.locateLundbergRoot = locateLundbergRoot;
  treeCondensingHooks.markPositiveParsimonyBranches = markPositiveParsimonyBranches;
}
