// Substitution-model records and the program-wide list of named models (entry 0 is always
// "default"), the questions asked of a model's kind, the models in effect of the current
// likelihood context, parameter counts and the states a model observes in the data.
#include "likelihood/model.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "data/character_status.h"
#include "data/data_set.h"
#include "data/generated_data.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "lang/command_table.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "likelihood/likelihood_commands.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/likelihood_options.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/services.h"
#include "likelihood/site_patterns.h"

namespace {

// The named models; the list exists from createNamedModels to freeNamedModels.
// The list lives as long as the program: models still in it at exit stay reachable.
std::vector<Model *> &namedModels = *new std::vector<Model *>;
// Lookups and the count go by this flag. It is raised only once a record has been added to the
// list, so a failed creation leaves the program with no named models.
bool namedModelsExist = false;

const char *lsetCommandName() {
  // The result goes straight into %s of error messages, so a command without a registered name
  // must still give a printable string.
  const char *name = getCommandNameForHandler(lsetCommand);
  return name ? name : "lset";
}

const char *modelNamingOptionName() { return lsetModelOptionName(); }

bool isStandardKind(uint32_t kind) { return kind == kModelStandardTwoState || kind == kModelStandardMultiState; }

} // namespace

// ---- Records ----

Model *createModel(const char *name) {
  auto *m = static_cast<Model *>(allocateMemory(sizeof(Model)));
  if (!m) return nullptr;
  copyStringBounded(m->name, name ? name : "", sizeof m->name);
  m->rateScaler = 1.0;
  resetPreviousEstimates(m);
  m->codonParams.kappaForm = 1;
  return m;
}

// The result is null in every case, so an owner can free and reset its pointer in one statement,
// as setModelPartition does with settingsModel. The work storage and parameter arrays are reached
// through the record and must go before it. Neither the named list nor the models in effect are
// updated here: unlink the record first.
Model *freeModel(Model *model) {
  if (!model) return nullptr;
  freeModelWorkStorage(model);
  freeModelParameterArrays(model);
  freeMemory(model);
  return nullptr;
}

// ---- The named-model list ----

int createNamedModels(int capacity) {
  freeNamedModels();
  try {
    // At least one slot is reserved here, inside the try, so the push_back of the default model
    // below needs no allocation and cannot throw.
    namedModels.reserve(capacity > 0 ? static_cast<size_t>(capacity) : 1);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  Model *m = createModel("default");
  if (!m) return 1;
  namedModels.push_back(m);
  namedModelsExist = true;
  return 0;
}

void freeNamedModels() {
  // Models in effect point into the list: their context goes first (releaseLikelihoodEngine).
  for (Model *m : namedModels) freeModel(m);
  namedModels.clear();
  namedModelsExist = false;
}

// Ownership of the records passes to the caller, and nothing is freed. The swap keeps their order,
// so each namedIndex still matches its position if the same vector is later given to
// restoreNamedModels.
std::vector<Model *> takeNamedModels() {
  std::vector<Model *> taken;
  taken.swap(namedModels);
  namedModelsExist = false;
  return taken;
}

// Takes ownership of the records given and frees those listed now, so no context may still have
// the latter in effect. An empty vector leaves the program with no named models.
void restoreNamedModels(std::vector<Model *> models) {
  freeNamedModels();
  namedModels.swap(models);
  namedModelsExist = !namedModels.empty();
}

int getNamedModelCount() { return namedModelsExist ? static_cast<int>(namedModels.size()) : 0; }

const char *getNamedModelName(int i) {
  Model *m = getNamedModel(i);
  return m ? getModelName(m) : nullptr;
}

Model *getNamedModel(int index) {
  // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, which is beyond
  // any list size.
  auto i = static_cast<uint32_t>(index);
  if (!namedModelsExist || i >= namedModels.size()) return nullptr;
  return namedModels[i];
}

Model *getDefaultModel() { return getNamedModel(0); }

// Steps by position, so it relies on namedIndex being the record's place in the list, which
// placeNamedModel maintains. After the last entry the lookup is out of range and gives null,
// ending a loop.
Model *getNextNamedModel(const Model *model) {
  return model ? getNamedModel(static_cast<int>(model->namedIndex + 1)) : nullptr;
}

// The first match wins, with case ignored. With report false a miss is silent, which lets
// setModelPartition give its own message naming the partition as well.
Model *findNamedModel(const char *name, bool report) {
  if (!name) return nullptr;
  for (int i = 0; i < getNamedModelCount(); i++)
    if (compareIgnoringCase(namedModels[static_cast<size_t>(i)]->name, name) == 0)
      return namedModels[static_cast<size_t>(i)];
  if (report) {
    const char *option = modelNamingOptionName();
    printHooks.error(0,
                     "Model '%s' has not been defined.\tYou must define the model settings (e.g., using the "
                     "'%s' command) and name it using '%s=%s'.",
                     name, lsetCommandName(), option, name);
  }
  return nullptr;
}

const char *getModelName(const Model *model) {
  return model && model->name[0] ? model->name : "default";
}

namespace {

// Puts a model into the list: over the entry of the same index when replacing, else at the
// end; 0, or 1 when memory runs out.
int placeNamedModel(Model *model, Model *replaced, LikelihoodContext *inEffect) {
  if (replaced) {
    // The new record takes over the old one's slot and index, so the positions of all other
    // entries stay valid.
    model->namedIndex = replaced->namedIndex;
    namedModels[replaced->namedIndex] = model;
    // This must come before the old record is freed, because clearing walks the links stored
    // inside the records. It happens even if the replaced model was not in effect, so the context
    // needs setModelPartition again before it has models to work with.
    clearModelsInEffect(inEffect);
    freeModel(replaced);
    return 0;
  }
  try {
    // If this throws, the list is unchanged and the model still belongs to the caller, which frees
    // it.
    namedModels.push_back(model);
  } catch (const std::bad_alloc &) {
    reportAllocationFailure();
    return 1;
  }
  namedModelsExist = true;
  model->namedIndex = static_cast<uint32_t>(namedModels.size() - 1);
  return 0;
}

} // namespace

Model *storeNamedModel(const LikelihoodSettings &settings, const char *name, bool announce,
                       LikelihoodContext *inEffect) {
  DataSet *ds = getActiveDataSet();
  // Without characters in memory, the model can still be built for the data type set for generated
  // data. A negative type there means none is set, and only then is the request refused.
  bool withoutData = !ds || !(ds->dataFlags & kDataCharacters);
  const int32_t generatedType = generatedDataMode().dataType;
  if (withoutData && generatedType < 0) {
    printHooks.error(0, "The '%s' option may not be specified in the '%s' command until after a data matrix has been "
                        "read.",
                     modelNamingOptionName(), lsetCommandName());
    return nullptr;
  }
  Model *model = createModel(name);
  if (!model) return nullptr;
  if (buildModelFromSettings(model, settings, withoutData ? nullptr : ds,
                             withoutData ? static_cast<uint32_t>(generatedType) : ds->dataType)) {
    freeModel(model);
    return nullptr;
  }
  // Both names are read through getModelName, so an unnamed record counts as "default" and case is
  // ignored. A match is replaced in place, which keeps names in the list distinct.
  Model *replaced = nullptr;
  for (int i = 0; i < getNamedModelCount() && !replaced; i++)
    if (compareIgnoringCase(getModelName(namedModels[static_cast<size_t>(i)]), getModelName(model)) == 0)
      replaced = namedModels[static_cast<size_t>(i)];
  if (placeNamedModel(model, replaced, inEffect)) {
    freeModel(model);
    return nullptr;
  }
  if (announce) {
    printHooks.print("\nCurrent model settings stored as named model '%s'", model->name);
    // The replaced record has already been freed by placeNamedModel. The pointer serves only as a
    // yes or no here and must not be followed.
    if (replaced) printHooks.print(" (replacing existing model of same name)");
    printHooks.print("\n");
  }
  return model;
}

// ---- Kinds ----

uint32_t getModelStateCount(const Model *model) { return model->stateCount; }

// A codon model has one state per codon, but the cells of its data are nucleotides, so the count
// is 4 whatever the model's stateCount.
uint32_t getModelDataStateCount(const Model *model) {
  uint32_t kind = model->params.dataKind;
  return kind == kModelNucleotide || kind == kModelCodon ? 4 : model->stateCount;
}

// With fewer than three states there is only one pair of states to exchange, so a standard model
// needs at least three before its matrix type matters.
bool modelUsesRateMatrix(const Model *model) {
  const ModelParameters &p = model->params;
  switch (p.dataKind) {
  case kModelNucleotide: return p.nstKind == kNstSix;
  case kModelCodon: return true;
  case kModelAminoAcid: return model->aaMatrixIndex != 0;
  case kModelStandardTwoState:
  case kModelStandardMultiState: return model->stateCount >= 3 && model->stdMatrixType != 0;
  default: return false;
  }
}

bool modelHasSiteSpecificRates(const Model *model) {
  return model && model->rateDist && (model->rateDist->flags & kRateSiteSpecific) != 0;
}

bool modelNamesSiteRates(const Model *model) {
  return model->siteRatePartition || model->siteRateSet || model->siteRatesFromPrevious;
}

// This is not the plain opposite of modelUsesRateMatrix: a nucleotide model of kind kNstTwo gets
// false from both, since its rates differ but need no matrix.
bool modelHasEqualRates(const Model *model) {
  const ModelParameters &p = model->params;
  switch (p.dataKind) {
  case kModelNucleotide: return p.nstKind == kNstOne;
  case kModelAminoAcid: return model->aaMatrixIndex == 0;
  case kModelStandardTwoState:
  case kModelStandardMultiState: return model->stateCount < 3 || model->stdMatrixType == 0;
  default: return false;
  }
}

// Every departure from the plain model has to be ruled out: unequal frequencies (a missing array
// counts as equal), gamma, invariable sites and any naming of site rates. A value of 0.0 means
// that gamma or invariable sites are not in use.
bool isPlainJukesCantor(const Model *model) {
  const ModelParameters &p = model->params;
  return p.dataKind == kModelNucleotide && model->stateCount == 4 && p.nstKind == kNstOne &&
         (p.freqsEqual || !p.freqs) && p.gammaShape == 0.0 && p.pInvar == 0.0 && !model->siteRatePartition &&
         !model->siteRateSet && !model->siteRatesFromPrevious;
}

bool hasAmongSiteRateVariation(const ModelParameters *params) {
  return params->gammaShape != 0.0 || params->pInvar != 0.0;
}

// ---- Models in effect ----

Model *getFirstModelInEffect(const LikelihoodContext &c) { return c.firstModelInEffect; }

Model *getNextModelInEffect(const Model *model) { return model ? model->nextInEffect : nullptr; }

Model *getModelInEffect(const LikelihoodContext &c, uint32_t subset) {
  if (!c.modelsBySubset || subset >= static_cast<uint32_t>(c.modelCount)) return nullptr;
  return c.modelsBySubset[subset];
}

int getModelsInEffectCount(const LikelihoodContext &c) { return c.modelCount; }

Model **getModelsBySubset(const LikelihoodContext &c) { return c.modelsBySubset; }

Model *getFirstModelOrDefault(const LikelihoodContext &c) {
  Model *m = getFirstModelInEffect(c);
  return m ? m : getDefaultModel();
}

// The model must not be in the list already. With A and B linked, appending A again would cut its
// link to B, find A as the tail and link it to itself, so every later walk would run forever.
// setModelPartition checks for this beforehand.
void appendModelInEffect(LikelihoodContext &c, Model *model) {
  if (!model) return;
  model->nextInEffect = nullptr;
  Model **link = &c.firstModelInEffect;
  while (*link) link = &(*link)->nextInEffect;
  *link = model;
  c.modelCount++;
}

// Only the links and the per-subset array go; the records stay with their owners, the named list
// or settingsModel. Every record must still exist when this runs, as the next link is read from
// each.
void clearModelsInEffect(LikelihoodContext *context) {
  if (!context) return;
  for (Model *m = context->firstModelInEffect; m;) {
    Model *next = m->nextInEffect;
    m->nextInEffect = nullptr;
    m = next;
  }
  context->firstModelInEffect = nullptr;
  context->modelsBySubset = static_cast<Model **>(freeMemory(context->modelsBySubset));
  context->modelCount = 0;
}

namespace {

// The per-subset array of the models in effect, in list order; 0, or 1 when memory runs out.
int fillModelsBySubset(LikelihoodContext *c) {
  // The array is sized by modelCount but filled by walking the links, so the two must agree.
  // appendModelInEffect and clearModelsInEffect keep them in step.
  auto *bySubset = static_cast<Model **>(allocateArray(sizeof(Model *), static_cast<uint32_t>(c->modelCount)));
  if (!bySubset) return 1;
  c->modelsBySubset = bySubset;
  uint32_t i = 0;
  for (Model *m = c->firstModelInEffect; m; m = m->nextInEffect) bySubset[i++] = m;
  return 0;
}

// The default model alone in effect.
void putDefaultModelInEffect(LikelihoodContext *c) {
  // Clearing first matters after a failure part way through a partition: if the third subset is
  // bad, the first two models are already linked.
  clearModelsInEffect(c);
  appendModelInEffect(*c, getDefaultModel());
  fillModelsBySubset(c);
}

} // namespace

// A named partition takes precedence, then a model built from the settings, then the default
// model. An undefined partition, or a subset model that is undefined or repeated, returns 1 with
// the default model in effect. Failed coverage or a failed settings model returns 1 with none in
// effect.
int setModelPartition(LikelihoodContext &context, DataSet *dataSet) {
  LikelihoodContext *c = &context;
  clearModelsInEffect(c);
  if (!context.settings.modelPartition.empty()) {
    // Looked up by name now: the partition the settings were made with may have gone since.
    NamedSet *modelPartition = findModelPartitionSet(context.settings);
    if (!modelPartition) {
      printHooks.error(0, "Model partition \"%s\" has not been defined.", context.settings.modelPartition.c_str());
      putDefaultModelInEffect(c);
      return 1;
    }
    if (checkPartitionCoverage(dataSet, modelPartition, nullptr)) return 1;
    const Partition *p = getSetPartition(modelPartition);
    uint32_t subsets = getSubsetCount(p);
    for (uint32_t i = 0; i < subsets; i++) {
      std::string subsetName = getSubsetName(p, i);
      Model *m = findNamedModel(subsetName.c_str(), false);
      // The list is linked through the models: a model can serve one subset only.
      bool alreadyInEffect = false;
      // With subsets naming A, B and A, the third finds A already linked and is refused. A null m
      // never matches, so an undefined model gets its own message below.
      for (Model *e = c->firstModelInEffect; e; e = e->nextInEffect) alreadyInEffect |= e == m;
      if (!m || alreadyInEffect) {
        if (!m)
          printHooks.error(0,
                           "Model \"%s\" referenced in model-partition \"%s\" has not been defined.\tModel names "
                           "used in model-partition definitions must be defined using the '%s' option in the "
                           "'%s' command; make sure model name was spelled correctly.\n",
                           subsetName.c_str(), getSetNameOrNone(modelPartition), modelNamingOptionName(),
                           lsetCommandName());
        else
          printHooks.error(0,
                           "Model \"%s\" is named by more than one subset of model-partition \"%s\".\tEach "
                           "subset of a model partition must name a different model.",
                           subsetName.c_str(), getSetNameOrNone(modelPartition));
        putDefaultModelInEffect(c);
        return 1;
      }
      appendModelInEffect(context, m);
      // Subsets are appended in order, so this index is also the model's place in modelsBySubset,
      // which getModelInEffect relies on.
      m->subsetIndex = i;
    }
  } else if (context.modelFromSettings) {
    // Made anew from the settings each time: a candidate's model owes nothing to another's.
    context.settingsModel = freeModel(context.settingsModel);
    // This record belongs to the context and never enters the named list. Its predecessor could be
    // freed just above because clearing at the top had already unlinked it.
    context.settingsModel = createModel("");
    if (!context.settingsModel ||
        prepareModelForData(context.settingsModel, context.settings, true, dataSet, dataSet->dataType) != 0) {
      context.settingsModel = freeModel(context.settingsModel);
      return 1;
    }
    appendModelInEffect(context, context.settingsModel);
  } else {
    appendModelInEffect(context, getDefaultModel());
  }
  return fillModelsBySubset(c);
}

bool areModelRatesEstimated(const LikelihoodContext &context) { return areSubsetRatesEstimated(context.settings); }

bool areModelRatesEqual(const LikelihoodContext &context) { return context.settings.modelRatesEqual; }

// Rates between subsets are relative, so they mean something only with two or more models.
bool modelRatesInEffect(const LikelihoodContext &context) {
  return getModelsInEffectCount(context) >= 2 &&
         (areModelRatesEstimated(context) || areSubsetRatesFromPrevious(context.settings));
}

bool isRateScalerEstimated(const LikelihoodContext &context) {
  return context.settings.estRateScaler != 0 && areUserBranchLengthsOn(context);
}

// ---- Parameter counts ----

int countEstimatedParameters(const Model *model) {
  // Counts only what is still to be estimated, whereas countModelParameters also counts fixed and
  // empirical values. For a codon model omega alone is considered.
  const ModelParameters &p = model->params;
  if (p.dataKind == kModelCodon) return model->omega == kEstimateParameter ? 1 : 0;
  int n = 0;
  // The estimate marker in the first entry stands for the whole array. Frequencies sum to one, so
  // one fewer than the states is free: 3 for nucleotides, 19 for 20 amino acids.
  if (p.freqs && p.freqs[0] == kEstimateParameter)
    n += p.dataKind == kModelNucleotide ? 3 : static_cast<int>(p.stateCount) - 1;
  if (p.dataKind == kModelNucleotide) {
    if (p.nstKind == kNstSix && p.rates && p.rates[0] == kEstimateParameter)
      n += static_cast<int>(p.rateClassCount) - 1;
    else if (p.nstKind == kNstTwo && p.tiTvRatio == kEstimateParameter)
      n++;
  }
  if (p.gammaShape == kEstimateParameter) n++;
  if (p.pInvar == kEstimateParameter) n++;
  return n;
}

bool anyParameterEstimated(const LikelihoodContext &context) {
  // The rate scaler is not considered here; isRateScalerEstimated answers for it.
  if (areModelRatesEstimated(context)) return true;
  for (Model *m = getFirstModelInEffect(context); m; m = m->nextInEffect)
    if (countEstimatedParameters(m) > 0) return true;
  return false;
}

int countModelParameters(const Model *model) {
  const ModelParameters &p = model->params;
  if (p.dataKind == kModelCodon) {
    // Codon models are counted by their frequency mode alone, and the function returns here
    // without adding anything for omega.
    switch (model->codonFreqMode) {
    case 0:
    case 1:
    case 6: return 3;
    case 2:
    case 3: return 9;
    case 4:
    case 5: return static_cast<int>(p.stateCount) - 1;
    default: return 0;
    }
  }
  int n = 0;
  if (p.freqs && (p.freqsEstimated || p.freqsEmpirical))
    n += p.dataKind == kModelNucleotide ? 3 : static_cast<int>(p.stateCount) - 1;
  if (p.dataKind == kModelNucleotide) {
    if (p.nstKind == kNstOne || p.nstKind == kNstTwo)
      n += static_cast<int>(p.nstKind);
    else if (p.nstKind == kNstSix)
      n += static_cast<int>(p.rateClassCount) - 1;
  } else if ((p.dataKind == kModelAminoAcid && model->aaMatrixIndex >= kUserAminoAcidMatrix) ||
             (isStandardKind(p.dataKind) && p.stateCount >= 3 && model->stdMatrixType != 0)) {
    // A user-given or estimated matrix; a built-in one (WAG, LG, ...) is fixed by its table and
    // has no free exchangeabilities.
    n += static_cast<int>(p.rateClassCount) - 1;
  }
  // Site-specific rates are relative, so three rate values add 2. Gamma shape and invariable sites
  // are not counted beside them.
  if (model->rateDist && (model->rateDist->flags & kRateSiteSpecific)) {
    n += static_cast<int>(getRateValueCount(model)) - 1;
  } else {
    if (p.gammaShape != 0.0) n++;
    if (p.pInvar != 0.0) n++;
  }
  return n;
}

int countAllModelParameters(const LikelihoodContext &context) {
  int total = 0;
  // Besides summing, this stores each model's count in its paramCount.
  for (Model *m = getFirstModelInEffect(context); m; m = m->nextInEffect) {
    m->paramCount = countModelParameters(m);
    total += m->paramCount;
  }
  return total;
}

// ---- Observed states ----

uint64_t getObservedStateMask(uint32_t cellCode, const DataSet *dataSet, const PatternData *patternData,
                              const Model *model) {
  uint32_t n = model->stateCount;
  uint32_t missing = dataSet->symbolCount;
  auto mapState = [&](uint32_t dataState) -> uint64_t {
    int s = patternData && patternData->stateMap ? patternData->stateMap(model, static_cast<int>(dataState), dataSet)
                                                 : static_cast<int>(dataState);
    // States that map outside the model, or past the 64 bits of the mask, contribute nothing.
    return s >= 0 && static_cast<uint32_t>(s) < n && s < 64 ? 1ull << s : 0;
  };
  uint64_t mask = 0;
  // Codes below symbolCount are single states, symbolCount itself is missing data, and higher
  // codes other than the gap stand for several states. Without a state map, a code for states 0
  // and 2 gives mask 5.
  if (cellCode < missing) {
    mask = mapState(cellCode);
  } else if (cellCode > missing && cellCode != kGapCode) {
    uint64_t dataStates = getCodeStateMask(dataSet, cellCode);
    for (uint32_t state = 0; state < 64; state++)
      if ((dataStates >> state) & 1) mask |= mapState(state);
  }
  // A missing, gap or unmappable cell leaves the mask empty and is taken as compatible with every
  // state: 15 for four states. Shifting by 64 would be undefined, hence the separate case for 64
  // or more.
  if (mask == 0) mask = n == 0 ? 0 : n >= 64 ? ~0ull : (1ull << n) - 1;
  return mask;
}

uint64_t collectObservedStates(const Model *model, const DataSet *dataSet) {
  uint32_t n = model->stateCount;
  uint64_t all = n == 0 ? 0 : n >= 64 ? ~0ull : (1ull << n) - 1;
  const PatternData *pd = getCurrentPatternData();
  uint64_t mask = 0;
  for (uint32_t c = 0; c < dataSet->charCount; c++) {
    if (dataSet->charStatus[c] & (kCharExcluded | kCharEliminated)) continue;
    for (uint32_t t = 0; t < dataSet->activeTaxonCount; t++) {
      uint32_t code = getCellCode(dataSet, t, c);
      // Gaps and missing cells must be skipped here, since getObservedStateMask answers them with
      // all states and a single one would make every state look observed.
      if (code == kGapCode || code == dataSet->symbolCount) continue;
      mask |= getObservedStateMask(code, dataSet, pd, model);
      // Once every state has been seen, further cells cannot change the result.
      if (mask == all) return mask;
    }
  }
  return mask;
}
