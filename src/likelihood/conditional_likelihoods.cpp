// Conditional-likelihood vectors of the standard engine: the row layout, the pool of vectors,
// the tip state rows, the accessors the kernels read through, the scheduling that computes
// exactly the missing vectors a branch needs, and the rules that release them again.
#include "likelihood/conditional_likelihoods.h"


#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/memory.h"
#include "core/print_hooks.h"
#include "core/thread_group.h"
#include "likelihood/likelihood_context.h"
#include "likelihood/kernel_row_access.h"
#include "likelihood/likelihood_kernels.h"
#include "likelihood/likelihood_node_data.h"
#include "likelihood/model.h"
#include "likelihood/pruning_kernels.h"
#include "likelihood/rate_distribution.h"
#include "likelihood/rescaling.h"
#include "likelihood/site_patterns.h"
#include "trees/tree.h"

// A run of pool entries with one block of element storage behind them.
struct ClvPoolChunk {
  ConditionalLikelihoodVector *entries;
  void *blocks;
  uint64_t mappedBytes;  // the length of blocks when mapped from the system, else 0
  uint64_t blockBytes;
  uint32_t count;
  ClvPoolChunk *next;
};

namespace {

constexpr int32_t kPoolBlockAlignment = 64;

uint8_t *elementBytes(const ConditionalLikelihoodVector *vector) {
  return static_cast<uint8_t *>(vector->elements);
}

void retireShortClvBlocks(PatternData *data);

} // namespace

// ---- Layout -------------------------------------------------------------------------------

namespace {

// Elements of a category block rounded up to whole 64-byte lines.
uint32_t lineAlignedStride(uint32_t stride, uint32_t width) {
  const uint32_t perLine = width < 64 ? 64 / width : 1;
  return (stride + perLine - 1) / perLine * perLine;
}

} // namespace

std::vector<Model *> engineModels(const LikelihoodContext &context, const PatternData *data) {
  std::vector<Model *> models;
  for (Model *m = getFirstModelInEffect(context); m; m = getNextModelInEffect(m)) models.push_back(m);
  if (models.empty() && data->subsetModels)
    for (uint32_t sub = 0; sub < data->subsetCount; sub++) {
      Model *m = data->subsetModels[sub];
      if (m && std::find(models.begin(), models.end(), m) == models.end()) models.push_back(m);
    }
  if (models.empty() && getFirstModelOrDefault(context)) models.push_back(getFirstModelOrDefault(context));
  return models;
}

void freeClvLayout(PatternData *data) {
  if (!data) return;
  ClvStorage &s = data->clv;
  s.rowPattern = static_cast<uint32_t *>(freeMemory(s.rowPattern));
  s.rowOffset = static_cast<uint32_t *>(freeMemory(s.rowOffset));
  s.rowRunEnd = static_cast<uint32_t *>(freeMemory(s.rowRunEnd));
  s.clvPatternOffset = static_cast<uint32_t *>(freeMemory(s.clvPatternOffset));
  s.patternCategoryStride = static_cast<uint32_t *>(freeMemory(s.patternCategoryStride));
  s.categoryModel = static_cast<Model **>(freeMemory(s.categoryModel));
  s.categoryInModel = static_cast<uint32_t *>(freeMemory(s.categoryInModel));
  data->patternCategoryIndex = static_cast<uint32_t *>(freeMemory(data->patternCategoryIndex));
  data->subsetRateIndex = static_cast<uint32_t *>(freeMemory(data->subsetRateIndex));
  s.globalCategoryCount = 0;
  s.rowCount = 0;
  s.clvLength = 0;
  s.rowCapacity = s.patternCapacity = s.subsetCapacity = s.categoryCapacity = 0;
  s.layoutStamp = 0;
}

int computeClvLayout(const LikelihoodContext &context, PatternData *data, bool allocate) {
  ClvStorage &s = data->clv;
  s.layoutStamp = 0;  // until the new layout is written whole
  const uint32_t patterns = data->patternCount;
  const uint32_t subsets = data->subsetCount;

  const std::vector<Model *> models = engineModels(context, data);
  if (models.empty()) return 1;
  uint32_t globalCount = 0;
  for (Model *m : models) globalCount += getRateValueCount(m);

  // Row counts follow from the categories, known only below; a layout that outgrows its
  // arrays is allocated anew rather than written past their ends.
  std::vector<uint32_t> subsetCategories(subsets);
  uint64_t neededRows = 0;
  for (uint32_t sub = 0; sub < subsets; sub++) subsetCategories[sub] = getSubsetRateCategoryCount(data, sub);
  for (uint32_t p = 0; p < patterns; p++) {
    uint32_t subset = data->patternSubset ? data->patternSubset[p] : 0;
    if (subset < subsets) neededRows += subsetCategories[subset];
  }
  if (!allocate && (neededRows > s.rowCapacity || patterns > s.patternCapacity || subsets > s.subsetCapacity ||
                    globalCount > s.categoryCapacity))
    allocate = true;

  if (allocate) {
    freeClvLayout(data);
    s.clvPatternOffset = allocateArrayOf<uint32_t>(patterns ? patterns : 1);
    s.patternCategoryStride = allocateArrayOf<uint32_t>(patterns ? patterns : 1);
    data->subsetRateIndex = allocateArrayOf<uint32_t>(subsets ? subsets : 1);
    s.categoryInModel = allocateArrayOf<uint32_t>(globalCount);
    s.categoryModel = allocateArrayOf<Model *>(globalCount);
    if (!s.clvPatternOffset || !s.patternCategoryStride || !data->subsetRateIndex ||
        !s.categoryInModel || !s.categoryModel)
      return 1;
    s.patternCapacity = patterns;
    s.subsetCapacity = subsets;
    s.categoryCapacity = globalCount;
  }
  s.globalCategoryCount = globalCount;

  // Global categories, model after model; the rate number each subset uses.
  uint32_t g = 0, subsetIndex = 0;
  auto numberModel = [&](Model *m) {
    uint32_t values = getRateValueCount(m);
    bool siteSpecific = modelHasSiteSpecificRates(m);
    for (uint32_t j = 0; j < values && g < globalCount; j++, g++) {
      s.categoryInModel[g] = j;
      s.categoryModel[g] = m;
      if ((siteSpecific || j == 0) && subsetIndex < subsets) data->subsetRateIndex[subsetIndex++] = j;
    }
  };
  for (Model *m : models) numberModel(m);

  // Strides, rows and elements per subset.
  std::vector<std::vector<uint32_t>> subsetPatterns(subsets);
  for (uint32_t p = 0; p < patterns; p++) {
    uint32_t subset = data->patternSubset ? data->patternSubset[p] : 0;
    if (subset < subsets) subsetPatterns[subset].push_back(p);
  }
  uint64_t rows = 0, elements = 0;
  const uint32_t width = s.elementWidth ? s.elementWidth : 8;
  // Thread segments of one subset (patternRangeOfSegment) each get their own category blocks,
  // each on whole lines, so that no two members write one line.
  const uint32_t segments = data->work.segmentCount;
  const bool bySegment = subsets == 1 && segments > 1;
  std::vector<uint32_t> subsetStride(subsets);
  for (uint32_t sub = 0; sub < subsets; sub++) {
    uint32_t stride = 0;
    for (uint32_t p : subsetPatterns[sub]) stride += getPatternStateCount(data, p);
    subsetStride[sub] = stride;
    rows += static_cast<uint64_t>(subsetCategories[sub]) * subsetPatterns[sub].size();
    if (!bySegment) elements += static_cast<uint64_t>(stride) * subsetCategories[sub];
  }
  // Per segment: its first pattern, its end and its stride (one thread: the one subset whole).
  struct SegmentBlock {
    uint32_t first, end, stride;
  };
  std::vector<SegmentBlock> segmentBlocks;
  if (bySegment) {
    for (uint32_t seg = 0; seg < segments; seg++) {
      const IndexRange range = patternRangeOfSegment(static_cast<int>(seg), data);
      SegmentBlock b{static_cast<uint32_t>(range.first), static_cast<uint32_t>(range.last + 1), 0};
      if (range.last < range.first) b.end = b.first;
      for (uint32_t p = b.first; p < b.end; p++)
        if ((data->patternSubset ? data->patternSubset[p] : 0) == 0) b.stride += getPatternStateCount(data, p);
      b.stride = lineAlignedStride(b.stride, width);
      elements += static_cast<uint64_t>(b.stride) * subsetCategories[0];
      segmentBlocks.push_back(b);
    }
  }
  // A vector per node, each of every pattern and rate category: lengths past 32 bits, or more
  // than the computer holds, are refused before anything is allocated.
  const uint64_t length = isRescalingOn(context) ? elements + patterns : elements;
  const uint64_t nodes = (data->patternSet ? data->patternSet->taxonCount : 0) + 2;
  const uint64_t available = getPhysicalMemoryBytes();
  if (rows > UINT32_MAX || length > UINT32_MAX || (available && width * length * nodes > available)) {
    printHooks.error(0, "This likelihood analysis needs about %llu MB of memory, more than this computer has (%llu "
                        "MB).\tReduce the number of rate categories ('NCat') or of characters.",
                     static_cast<unsigned long long>((width * length * nodes) >> 20),
                     static_cast<unsigned long long>(available >> 20));
    return 1;
  }
  s.rowCount = static_cast<uint32_t>(rows);
  s.scalerBytes = static_cast<uint64_t>(width) * patterns;
  s.scalerOffset = static_cast<uint64_t>(width) * elements;
  s.scalers = isRescalingOn(context);
  s.clvLength = static_cast<uint32_t>(s.scalers ? elements + patterns : elements);

  if (allocate) {
    uint32_t n = s.rowCount ? s.rowCount : 1;
    s.rowPattern = allocateArrayOf<uint32_t>(n);
    s.rowOffset = allocateArrayOf<uint32_t>(n);
    s.rowRunEnd = allocateArrayOf<uint32_t>(n);
    data->patternCategoryIndex = allocateArrayOf<uint32_t>(n);
    if (!s.rowPattern || !s.rowOffset || !s.rowRunEnd || !data->patternCategoryIndex) return 1;
    s.rowCapacity = s.rowCount;
  }
  if (s.pool) retireShortClvBlocks(data);

  // Rows: subset by subset, category by category, pattern by pattern; each row's place as the
  // layout puts it.
  uint32_t row = 0, earlierCategories = 0, subsetStart = 0;
  size_t block = 0;
  uint32_t blockStart = 0, within = 0;  // by segment: the pattern's segment block and place in it
  for (uint32_t sub = 0; sub < subsets; sub++) {
    for (uint32_t k = 0; k < subsetCategories[sub]; k++) {
      uint32_t offset = subsetStart + k * subsetStride[sub];
      block = 0;
      blockStart = 0;
      within = 0;
      for (uint32_t p : subsetPatterns[sub]) {
        uint32_t stride = subsetStride[sub];
        if (bySegment) {
          while (block < segmentBlocks.size() && p >= segmentBlocks[block].end) {
            blockStart += segmentBlocks[block].stride * subsetCategories[sub];
            block++;
            within = 0;
          }
          stride = block < segmentBlocks.size() ? segmentBlocks[block].stride : 0;
          offset = blockStart + k * stride + within;
          within += getPatternStateCount(data, p);
        }
        s.rowPattern[row] = p;
        s.rowOffset[row] = offset;
        data->patternCategoryIndex[row] = k + earlierCategories;
        if (k == 0) {
          s.clvPatternOffset[p] = offset;
          s.patternCategoryStride[p] = stride;
        }
        offset += getPatternStateCount(data, p);
        row++;
      }
    }
    earlierCategories += subsetCategories[sub];
    subsetStart += subsetCategories[sub] * subsetStride[sub];
  }
  // Runs of rows that one call of a row function can take: the same category, rows of the
  // record's state count back to back.
  const uint32_t n = data->stateCount;
  for (uint32_t r = row; r-- > 0;) {
    const bool joins = r + 1 < row && data->patternCategoryIndex[r + 1] == data->patternCategoryIndex[r] &&
                       s.rowOffset[r + 1] == s.rowOffset[r] + n;
    s.rowRunEnd[r] = joins ? s.rowRunEnd[r + 1] : r;
  }
  static std::atomic<uint64_t> lastStamp{0};
  s.layoutStamp = ++lastStamp;
  return 0;
}

// ---- Pool ---------------------------------------------------------------------------------

namespace {

// The element storage of a pool chunk, zeroed: a large one is mapped from the system on huge
// pages (zero pages on first touch; the first traversal, on the thread group, then faults them
// in by segment on every member instead of a zero fill on the caller before it), a small one
// comes from the heap.
void *allocatePoolBlocks(uint64_t bytes, uint64_t *mappedBytes) { return allocateLargeBlock(bytes, mappedBytes); }

void freePoolBlocks(void *blocks, uint64_t mappedBytes) { freeLargeBlock(blocks, mappedBytes); }

// Adds count entries with fresh blocks to the pool and pushes them; false when memory ran out.
bool growClvPool(ClvPool *pool, PatternData *data, uint32_t count) {
  auto *chunk = static_cast<ClvPoolChunk *>(allocateMemory(sizeof(ClvPoolChunk)));
  if (!chunk) return false;
  chunk->entries = allocateArrayOf<ConditionalLikelihoodVector>(count);
  chunk->blocks = allocatePoolBlocks(pool->blockBytes * count, &chunk->mappedBytes);
  uint32_t capacity = pool->entryCount + count;
  if (!chunk->entries || !chunk->blocks ||
      (capacity > pool->stackCapacity &&
       resizeArrayOf(&pool->freeStack, capacity, pool->stackCapacity) != 0)) {
    freeMemory(chunk->entries);
    freePoolBlocks(chunk->blocks, chunk->mappedBytes);
    freeMemory(chunk);
    return false;
  }
  if (capacity > pool->stackCapacity) pool->stackCapacity = capacity;
  chunk->count = count;
  chunk->blockBytes = pool->blockBytes;
  chunk->next = pool->chunks;
  pool->chunks = chunk;
  for (uint32_t i = 0; i < count; i++) {
    chunk->entries[i].elements = static_cast<uint8_t *>(chunk->blocks) + pool->blockBytes * i;
    chunk->entries[i].owner = data;
    pool->freeStack[++pool->top] = &chunk->entries[i];
  }
  pool->entryCount = capacity;
  return true;
}

uint64_t clvBlockBytes(const PatternData *data) {
  // Every block starts on a 64-byte boundary, so the 16-byte alignment holds for all.
  uint64_t bytes = static_cast<uint64_t>(data->clv.elementWidth) * data->clv.clvLength;
  bytes = (bytes + kPoolBlockAlignment - 1) / kPoolBlockAlignment * kPoolBlockAlignment;
  return bytes ? bytes : kPoolBlockAlignment;
}

// The chunk a pooled vector came from.
const ClvPoolChunk *chunkOf(const ClvPool *pool, const ConditionalLikelihoodVector *v) {
  for (const ClvPoolChunk *c = pool->chunks; c; c = c->next)
    if (v >= c->entries && v < c->entries + c->count) return c;
  return nullptr;
}

// Told before a pool is freed (see addClvPoolReleaseListener).
std::vector<void (*)(const PatternData *)> &poolReleaseListeners() {
  static std::vector<void (*)(const PatternData *)> listeners;
  return listeners;
}

// A layout computed again without allocation may need longer vectors than the pool's
// blocks: the free blocks of the old size are dropped and the ones in use are not taken back.
void retireShortClvBlocks(PatternData *data) {
  ClvPool *pool = data->clv.pool;
  uint64_t needed = clvBlockBytes(data);
  if (needed <= pool->blockBytes) return;
  pool->blockBytes = needed;
  pool->top = -1;
}

} // namespace

int createClvPool(PatternData *data) {
  freeClvPool(data);
  auto *pool = static_cast<ClvPool *>(allocateMemory(sizeof(ClvPool)));
  if (!pool) return 1;
  pool->top = -1;
  pool->blockBytes = clvBlockBytes(data);
  data->clv.pool = pool;
  pool->initialCount = (data->patternSet ? data->patternSet->taxonCount : 0) + 2;

  if (!growClvPool(pool, data, pool->initialCount)) {
    freeClvPool(data);
    return 1;
  }
  return 0;
}

void addClvPoolReleaseListener(void (*listener)(const PatternData *data)) {
  auto &listeners = poolReleaseListeners();
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
}

void freeClvPool(PatternData *data) {
  if (!data || !data->clv.pool) return;
  for (auto *listener : poolReleaseListeners()) listener(data);
  ClvPool *pool = data->clv.pool;
  for (ClvPoolChunk *c = pool->chunks; c;) {
    ClvPoolChunk *next = c->next;
    freeMemory(c->entries);
    freePoolBlocks(c->blocks, c->mappedBytes);
    freeMemory(c);
    c = next;
  }
  freeMemory(pool->freeStack);
  freeMemory(pool);
  data->clv.pool = nullptr;
}

ConditionalLikelihoodVector *acquireClv(TreeNode *node, int direction, PatternData *data) {
  ConditionalLikelihoodVector *v = getClvSlot(node, direction);
  if (v) return v;
  ClvPool *pool = data->clv.pool;
  if (!pool) return nullptr;
  // The release rules keep a pass within ntax + 2 vectors; a caller that holds more gets a
  // bigger pool rather than an overrun.
  if (pool->top < 0 && !growClvPool(pool, data, std::max(pool->initialCount, pool->entryCount / 2 + 1))) return nullptr;
  v = pool->freeStack[pool->top--];
  setClvSlot(node, direction, v);
  return v;
}

void releaseClv(TreeNode *node, int direction, PatternData *data) {
  if (!node) return;
  ConditionalLikelihoodVector *v = getClvSlot(node, direction);
  if (!v) return;
  ClvPool *pool = data ? data->clv.pool : nullptr;
  setClvSlot(node, direction, nullptr);
  if (!pool || pool->top + 1 >= static_cast<int32_t>(pool->stackCapacity)) return;
  // Only a vector of this pool is read: a slot may still name one of a pool freed since.
  const ClvPoolChunk *chunk = chunkOf(pool, v);
  if (chunk && !v->heldOutside && chunk->blockBytes >= pool->blockBytes) pool->freeStack[++pool->top] = v;
}

void giveBackHeldClv(ConditionalLikelihoodVector *vector, PatternData *data) {
  if (!vector) return;
  vector->heldOutside = false;
  TreeNode holder{};
  setClvSlot(&holder, kClvDown, vector);
  releaseClv(&holder, kClvDown, data);
}

uint32_t countFreeClvs(const PatternData *data) {
  return data && data->clv.pool ? static_cast<uint32_t>(data->clv.pool->top + 1) : 0;
}

// ---- Storage ------------------------------------------------------------------------------

void bindTipStateRows(PatternData *data, Tree *tree, uint32_t ntax, int first) {
  ClvStorage &s = data->clv;
  if (!s.tipStateRows) return;
  const uint32_t patterns = data->patternCount;
  for (uint32_t k = 0; k < ntax && k + s.extraTipRows < s.tipRowCount; k++) {
    TreeNode *tip = &tree->tips[k];
    uint32_t row = k + s.extraTipRows;
    setTipStateRow(tip, s.tipStateRows + static_cast<uint64_t>(row) * patterns);
    setTipCodeList(tip, s.tipCodeRows ? s.tipCodeRows + static_cast<uint64_t>(row) * s.tipCodeColumns : nullptr);
  }
  if (first == -1 && s.extraTipRows > 0) {
    TreeNode *spare = &tree->nodes[0];
    setTipStateRow(spare, s.tipStateRows);
    setTipCodeList(spare, s.tipCodeRows);
  }
}

int allocateEngineStorage(const LikelihoodContext &context, PatternData *data, Tree *tree, bool distanceMode,
                          bool puzzling) {
  ClvStorage &s = data->clv;
  s.elementWidth = isSinglePrecision(context) ? 4 : 8;
  s.extraTipRows = distanceMode || puzzling ? 0 : 1;
  data->kernels.rescaleThreshold = getRescalingThreshold(context);
  if (computeClvLayout(context, data, true) != 0 || createClvPool(data) != 0) return 1;

  const PatternSet *set = data->patternSet;
  const uint32_t ntax = set ? set->taxonCount : 0;
  const uint32_t patterns = data->patternCount;
  s.tipRowCount = ntax + s.extraTipRows;
  s.tipCodeColumns = set && set->codeCount > set->stateCount ? set->codeCount - set->stateCount : 0;
  s.tipStateRows = static_cast<uint8_t *>(freeMemory(s.tipStateRows));
  s.tipCodeRows = static_cast<uint8_t *>(freeMemory(s.tipCodeRows));
  s.tipStateRows = static_cast<uint8_t *>(allocateArray(1, s.tipRowCount * (patterns ? patterns : 1)));
  s.tipCodeRows = static_cast<uint8_t *>(allocateArray(1, s.tipRowCount * (s.tipCodeColumns ? s.tipCodeColumns : 1)));
  if (!s.tipStateRows || !s.tipCodeRows) return 1;
  // The spare root node's row: missing (n) at every pattern, so it contributes 1 everywhere.
  if (s.extraTipRows)
    for (uint32_t p = 0; p < patterns; p++) s.tipStateRows[p] = static_cast<uint8_t>(data->stateCount);
  if (tree) bindTipStateRows(data, tree, ntax, s.extraTipRows ? -1 : 0);
  return allocationFailed() ? 1 : 0;
}

void releaseEngineStorage(PatternData *data) {
  if (!data) return;
  ClvStorage &s = data->clv;
  freeClvLayout(data);
  freeClvPool(data);
  s.tipStateRows = static_cast<uint8_t *>(freeMemory(s.tipStateRows));
  s.tipCodeRows = static_cast<uint8_t *>(freeMemory(s.tipCodeRows));
  s.scalerBytes = 0;
  s.scalerOffset = 0;
  s.tipRowCount = 0;
  s.tipCodeColumns = 0;
  s.elementWidth = 0;
  s.scalers = false;
}

// ---- Accessors ----------------------------------------------------------------------------

double *clvScalers(const ConditionalLikelihoodVector *vector) {
  if (!vector || !vector->owner->clv.scalers) return nullptr;
  return reinterpret_cast<double *>(elementBytes(vector) + vector->owner->clv.scalerOffset);
}

float *clvScalersSingle(const ConditionalLikelihoodVector *vector) {
  if (!vector || !vector->owner->clv.scalers) return nullptr;
  return reinterpret_cast<float *>(elementBytes(vector) + vector->owner->clv.scalerOffset);
}

double *ownClvRow(const TreeNode *node, int direction, uint32_t row) {
  ConditionalLikelihoodVector *v = getClvSlot(node, direction);
  return static_cast<double *>(v->elements) + v->owner->clv.rowOffset[row];
}

float *ownClvRowSingle(const TreeNode *node, int direction, uint32_t row) {
  ConditionalLikelihoodVector *v = getClvSlot(node, direction);
  return static_cast<float *>(v->elements) + v->owner->clv.rowOffset[row];
}

ConditionalLikelihoodVector *neighbourClv(const TreeNode *neighbour, const TreeNode *node, int direction) {
  if (direction == kClvDown) return neighbour->parent == node ? getDownVector(neighbour) : getUpVector(node);
  const TreeNode *parent = node->parent;
  if (parent && neighbour == parent->parent) return getUpVector(parent);
  return getDownVector(neighbour);
}

const double *neighbourClvRow(const TreeNode *neighbour, const TreeNode *node, int direction, uint32_t row) {
  ConditionalLikelihoodVector *v = neighbourClv(neighbour, node, direction);
  return static_cast<const double *>(v->elements) + v->owner->clv.rowOffset[row];
}

const float *neighbourClvRowSingle(const TreeNode *neighbour, const TreeNode *node, int direction,
                                   uint32_t row) {
  ConditionalLikelihoodVector *v = neighbourClv(neighbour, node, direction);
  return static_cast<const float *>(v->elements) + v->owner->clv.rowOffset[row];
}

TreeNode *branchNodeBetween(const TreeNode *node, const TreeNode *neighbour, int direction) {
  // Direction 1 joins the neighbour to the node's parent (the up vector sits at that end).
  const TreeNode *end = direction == kClvDown ? node : node->parent;
  return const_cast<TreeNode *>(neighbour->parent == end ? neighbour : end);
}

double branchLengthBetween(const TreeNode *neighbour, const TreeNode *node, int direction, const PatternData *data) {
  return getScaledBranchLength(branchNodeBetween(node, neighbour, direction), data);
}

RootPartner rootPartnerAndVector(TreeNode *node) {
  if (isClvTip(node)) return {node, getUpVector(node)};
  return {node->parent, getDownVector(node)};
}

Model *categoryModel(uint32_t globalIndex, const PatternData *data) {
  return data->clv.categoryModel[globalIndex];
}

double categoryRate(uint32_t globalIndex, const PatternData *data, const Model *model) {
  if (!model || !model->rateDist || !model->rateDist->rates) return 1.0;
  return model->rateDist->rates[data->clv.categoryInModel[globalIndex]];
}

// ---- Scheduling ---------------------------------------------------------------------------

TreeNode *collectMissingDownVectors(TreeNode *node) {
  if (isClvTip(node) || getDownVector(node)) return nullptr;
  TreeNode *chain = nullptr;
  // Kept by the thread: a sweep asks this for every branch.
  thread_local std::vector<TreeNode *> stack;
  stack.assign(1, node);
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    if (isClvTip(p) || getDownVector(p)) continue;
    setClvChainLink(p, chain);
    chain = p;
    // The children go on reversed so that they come off in child order (preorder).
    size_t mark = stack.size();
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) stack.push_back(c);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return chain;
}

void computeDownClv(TreeNode *node, PatternData *data) {
  if (!acquireClv(node, kClvDown, data)) return;
  TreeNode *a = node->firstChild;
  if (a && a->nextSibling && !a->nextSibling->nextSibling)
    data->kernels.updateNodeClv(node, a, a->nextSibling, kClvDown, data, true);
  else
    updateMultifurcationClv(node, kClvDown, data);
}

void computeUpClv(TreeNode *node, PatternData *data) {
  if (!acquireClv(node, kClvUp, data)) return;
  TreeNode *parent = node->parent;
  TreeNode *first = parent->firstChild;
  if (first && first->nextSibling && !first->nextSibling->nextSibling) {
    TreeNode *sibling = first == node ? first->nextSibling : first;
    data->kernels.updateNodeClv(node, sibling, parent->parent, kClvUp, data, true);
  } else {
    updateMultifurcationClv(node, kClvUp, data);
  }
}

void computeChildrenUpClvs(TreeNode *node, PatternData *data) {
  for (TreeNode *c = node->firstChild; c; c = c->nextSibling) {
    updateClvsTowardNode(c, data);
  }
}

namespace {

TraversalJob downJob(TreeNode *node) {
  TreeNode *a = node->firstChild;
  if (a && a->nextSibling && !a->nextSibling->nextSibling) return {node, a, a->nextSibling, kClvDown};
  return {node, nullptr, nullptr, kClvDown};
}

TraversalJob upJob(TreeNode *node) {
  TreeNode *parent = node->parent;
  TreeNode *first = parent->firstChild;
  if (first && first->nextSibling && !first->nextSibling->nextSibling)
    return {node, first == node ? first->nextSibling : first, parent->parent, kClvUp};
  return {node, nullptr, nullptr, kClvUp};
}

// One vector of a traversal for one member's patterns: the scalers carried from the
// neighbours, the pair kernel on the member's rows (all rows of its patterns) and the
// rescaling of its patterns.
void buildJobPatterns(const TraversalJob &job, PatternData *data, uint32_t member, uint32_t first, uint32_t last) {
  ConditionalLikelihoodVector *target = getClvSlot(job.node, job.direction);
  if (data->clv.scalers)
    combineScalerPatterns(isClvTip(job.a) ? nullptr : getDownVector(job.a),
                          isClvTip(job.b) ? nullptr : neighbourClv(job.b, job.node, job.direction), target, data,
                          first, last);
  if (runPairKernelSequential(job.node, job.a, job.b, job.direction, data, static_cast<int>(member)))
    rescaleClvPatterns(target, data, first, last);
}

// Every vector of the traversal for one member's patterns, in the traversal's order. A vector
// depends only on the same patterns of its neighbours, so the members meet once per traversal
// instead of once per vector.
void traversalThreadStep(uint32_t member, void *, void *slotData) {
  auto *slot = static_cast<LikelihoodThreadSlot *>(slotData);
  auto *data = static_cast<PatternData *>(slot->data);
  const auto *jobs = static_cast<const std::vector<TraversalJob> *>(slot->buffer);
  const IndexRange range = patternRangeOfSegment(static_cast<int>(member), data);
  if (range.first > range.last) return;
  const auto first = static_cast<uint32_t>(range.first), last = static_cast<uint32_t>(range.last);
  for (const TraversalJob &job : *jobs) buildJobPatterns(job, data, member, first, last);
}

// Whether the jobs can run as one step of the thread group: the kernels and the layout allow
// it (every node binary, the kernels' segment rows those of its patterns); their vectors are
// then acquired.
bool groupBuildsTraversals(PatternData *data) {
  ThreadGroup *group = data->kernels.switches.threads;
  return data->kernels.runPairKernel == runPairKernelThreaded && group && data->work.segmentCount > 1 &&
         getThreadGroupSize(group) == data->work.segmentCount && data->kernels.patternSegmentRows &&
         data->kernels.updateNodeClv == updateNodeClv && segmentsOwnPatternRows(data);
}

bool traversalFitsGroup(const std::vector<TraversalJob> &jobs, PatternData *data) {
  if (!groupBuildsTraversals(data)) return false;
  for (const TraversalJob &job : jobs)
    if (!job.b) return false;
  for (const TraversalJob &job : jobs)
    if (!acquireClv(job.node, job.direction, data)) return false;
  return true;
}

// The jobs in one step of the thread group when it can take them; false, nothing done,
// otherwise.
bool runTraversalOnGroup(const std::vector<TraversalJob> &jobs, PatternData *data) {
  if (jobs.empty() || !traversalFitsGroup(jobs, data)) return false;
  runLikelihoodThreadStep(traversalThreadStep, data->kernels.switches.threads, data,
                          const_cast<std::vector<TraversalJob> *>(&jobs), 0);
  return true;
}

// A traversal followed, in the same step, by per-pattern work on the vectors just built (the
// derivative sums at its node's branch, say): it reads only the member's patterns of them.
// A branch-length pass runs one such step per branch, a few microseconds each, so what a member
// reads first counts: the step's parameters are one record on whole lines of their own, the jobs
// inline when they are few (as they nearly always are), written by the caller once a step. A
// member asks for all its lines at once, where a record on the caller's stack, the job list's
// header and its entries came one after the other, each from the caller's cache. The record
// stays where it is from step to step, so the members' slots (which point to it) are not
// written either.
constexpr uint32_t kInlineJobs = 6;

struct alignas(64) TraversalThen {
  LikelihoodThreadStep then;
  void *buffer;              // the slot's buffer for `then`
  const TraversalJob *jobs;  // inlineJobs, or the list's own when it is longer
  uint32_t count;
  TraversalJob inlineJobs[kInlineJobs];
};

// One per calling thread: a group is driven by one caller at a time.
TraversalThen &traversalThenRecord() {
  thread_local TraversalThen record;
  return record;
}

void traversalThenThreadStep(uint32_t member, void *shared, void *slotData) {
  auto *slot = static_cast<LikelihoodThreadSlot *>(slotData);
  const auto *call = static_cast<const TraversalThen *>(slot->buffer);
  for (size_t line = 0; line < sizeof(TraversalThen); line += 64)
    __builtin_prefetch(reinterpret_cast<const char *>(call) + line, 0, 3);
  auto *data = static_cast<PatternData *>(slot->data);
  const IndexRange range = patternRangeOfSegment(static_cast<int>(member), data);
  if (range.first <= range.last) {
    const auto first = static_cast<uint32_t>(range.first), last = static_cast<uint32_t>(range.last);
    for (uint32_t j = 0; j < call->count; j++) buildJobPatterns(call->jobs[j], data, member, first, last);
  }
  // `then` is handed its buffer in a copy of the slot, so that the slot keeps the record's
  // address; what it leaves in the slot's results is put back, and only where it changed (the
  // line stays where it was when nothing did).
  LikelihoodThreadSlot own = *slot;
  own.buffer = call->buffer;
  call->then(member, shared, &own);
  const auto putBack = [](auto &to, const auto &from) {
    if (std::memcmp(&to, &from, sizeof to) != 0) std::memcpy(&to, &from, sizeof to);
  };
  putBack(slot->negLnL, own.negLnL);
  putBack(slot->firstDerivative, own.firstDerivative);
  putBack(slot->secondDerivative, own.secondDerivative);
  putBack(slot->rescaled, own.rescaled);
}

// The sibling's chain head, stored only when it changes: the sibling's vector slots and tip
// rows share its lines, and the thread group's members read them in the step that follows (the
// sibling of a path node is nearly always complete, its chain empty before and after).
void setSiblingChainIfChanged(TreeNode *sibling, TreeNode *head) {
  if (getClvSiblingChain(sibling) != head) setClvSiblingChain(sibling, head);
}

// The vectors missing toward the node, in the order they are built: the missing down vectors,
// then along the upward path each node's siblings' missing down vectors and its up vector.
const std::vector<TraversalJob> &traversalJobsTowardNode(TreeNode *node) {
  TreeNode *down = collectMissingDownVectors(node);

  // The upward path: each node on it gets its up vector, after its siblings' down vectors.
  TreeNode *top = nullptr;
  if (node->parent && !isClvRootHolder(node->parent) && !getUpVector(node)) {
    TreeNode *y = node;
    for (;;) {
      TreeNode *z = y->parent;
      for (TreeNode *r = z->firstChild; r; r = r->nextSibling)
        if (r != y) setSiblingChainIfChanged(r, collectMissingDownVectors(r));
      top = y;
      if (isClvRootHolder(z->parent) || getUpVector(z)) break;
      setClvChainLink(z, y);
      y = z;
    }
  }

  thread_local std::vector<TraversalJob> jobs;
  jobs.clear();
  for (TreeNode *p = down; p; p = getClvChainLink(p)) jobs.push_back(downJob(p));
  for (TreeNode *y = top; y;) {
    for (TreeNode *r = y->parent->firstChild; r; r = r->nextSibling) {
      if (r == y) continue;
      for (TreeNode *p = getClvSiblingChain(r); p; p = getClvChainLink(p)) jobs.push_back(downJob(p));
      setSiblingChainIfChanged(r, nullptr);
    }
    jobs.push_back(upJob(y));
    y = y == node ? nullptr : getClvChainLink(y);
  }
  return jobs;
}

void runTraversalJobs(const std::vector<TraversalJob> &jobs, PatternData *data) {
  for (const TraversalJob &job : jobs) {
    if (job.direction == kClvDown)
      computeDownClv(job.node, data);
    else
      computeUpClv(job.node, data);
  }
}

} // namespace

void updateClvsTowardNode(TreeNode *node, PatternData *data) {
  const std::vector<TraversalJob> &jobs = traversalJobsTowardNode(node);
  choosePairKernelRunner(data);
  if (runTraversalOnGroup(jobs, data)) return;
  runTraversalJobs(jobs, data);
}

namespace {

// The traversal toward the node and `then` in one step of the group when it can take them.
bool runTraversalThen(const std::vector<TraversalJob> &jobs, PatternData *data, LikelihoodThreadStep then,
                      void *buffer, int32_t value) {
  if (!traversalFitsGroup(jobs, data)) return false;
  TraversalThen &call = traversalThenRecord();
  call.then = then;
  call.buffer = buffer;
  call.count = static_cast<uint32_t>(jobs.size());
  if (jobs.size() <= kInlineJobs) {
    std::copy(jobs.begin(), jobs.end(), call.inlineJobs);
    call.jobs = call.inlineJobs;
  } else {
    call.jobs = jobs.data();
  }
  runLikelihoodThreadStep(traversalThenThreadStep, data->kernels.switches.threads, data, &call, value);
  return true;
}

} // namespace

bool updateClvsTowardNodeWithSums(TreeNode *node, PatternData *data, bool wantSecond, LikelihoodSums *sums) {
  const std::vector<TraversalJob> &jobs = traversalJobsTowardNode(node);
  choosePairKernelRunner(data);
  const BranchSumStep sumStep = threadedBranchSumStep(node, data);
  if (sumStep && sizeStepBlockSums(data) && runTraversalThen(jobs, data, sumStep, node, branchSumMode(wantSecond))) {
    collectThreadedBranchSums(sums, data);
    return true;
  }
  if (!runTraversalOnGroup(jobs, data)) runTraversalJobs(jobs, data);
  return false;
}

bool updateClvsTowardNodeThen(TreeNode *node, PatternData *data, LikelihoodThreadStep then, void *thenBuffer) {
  const std::vector<TraversalJob> &jobs = traversalJobsTowardNode(node);
  choosePairKernelRunner(data);
  if (runTraversalThen(jobs, data, then, thenBuffer, 0)) return true;
  if (!runTraversalOnGroup(jobs, data)) runTraversalJobs(jobs, data);
  return false;
}

namespace {

// The step of a traversal sequence: each member walks every traversal on its own patterns.
struct SequenceCall {
  const std::vector<TraversalJob> *jobs;
  const std::vector<uint32_t> *ends;
  void (*then)(uint32_t member, uint32_t index, void *buffer);
  void *buffer;
};

void sequenceThreadStep(uint32_t member, void *, void *slotData) {
  auto *slot = static_cast<LikelihoodThreadSlot *>(slotData);
  auto *data = static_cast<PatternData *>(slot->data);
  const auto *call = static_cast<const SequenceCall *>(slot->buffer);
  const IndexRange range = patternRangeOfSegment(static_cast<int>(member), data);
  const bool any = range.first <= range.last;
  const auto first = static_cast<uint32_t>(range.first), last = static_cast<uint32_t>(range.last);
  const std::vector<TraversalJob> &jobs = *call->jobs;
  size_t j = 0;
  for (uint32_t k = 0; k < call->ends->size(); k++) {
    const size_t end = (*call->ends)[k];
    if (any)
      for (; j < end; j++) buildJobPatterns(jobs[j], data, member, first, last);
    j = end;
    call->then(member, k, call->buffer);
  }
}

} // namespace

TraversalSequence::Added TraversalSequence::add(TreeNode *node, PatternData *data) {
  const std::vector<TraversalJob> &jobs = traversalJobsTowardNode(node);
  choosePairKernelRunner(data);
  if (!groupBuildsTraversals(data)) return Added::NotOnGroup;
  for (const TraversalJob &job : jobs)
    if (!job.b) return Added::NotOnGroup;
  if (!ends_.empty() && countFreeClvs(data) < jobs.size()) return Added::PoolFull;
  for (size_t i = 0; i < jobs.size(); i++)
    if (!acquireClv(jobs[i].node, jobs[i].direction, data)) {
      // Out of memory: no slot may look built that is not.
      for (size_t r = 0; r < i; r++) releaseClv(jobs[r].node, jobs[r].direction, data);
      return Added::NotOnGroup;
    }
  jobs_.insert(jobs_.end(), jobs.begin(), jobs.end());
  ends_.push_back(static_cast<uint32_t>(jobs_.size()));
  return Added::Yes;
}

void TraversalSequence::run(PatternData *data, void (*then)(uint32_t, uint32_t, void *), void *buffer) {
  if (!ends_.empty()) {
    SequenceCall call{&jobs_, &ends_, then, buffer};
    runLikelihoodThreadStep(sequenceThreadStep, data->kernels.switches.threads, data, &call, 0);
  }
  jobs_.clear();
  ends_.clear();
}

namespace {

void rescaleThreadStep(uint32_t member, void *, void *slotData) {
  auto *slot = static_cast<LikelihoodThreadSlot *>(slotData);
  auto *data = static_cast<PatternData *>(slot->data);
  const IndexRange range = patternRangeOfSegment(static_cast<int>(member), data);
  if (range.first <= range.last)
    rescaleClvPatterns(static_cast<ConditionalLikelihoodVector *>(slot->buffer), data,
                       static_cast<uint32_t>(range.first), static_cast<uint32_t>(range.last));
}

// Rescales a vector that the pair kernels built: on the thread group, each member taking the
// patterns of its segment, when the kernels ran there; else on the calling thread.
void rescaleBuiltClv(ConditionalLikelihoodVector *target, PatternData *data) {
  ThreadGroup *group = data->kernels.switches.threads;
  if (data->kernels.runPairKernel == runPairKernelThreaded && group && data->work.segmentCount > 1 &&
      getThreadGroupSize(group) == data->work.segmentCount)
    runLikelihoodThreadStep(rescaleThreadStep, group, data, target, 0);
  else
    rescaleClv(target, data);
}

} // namespace

bool updateNodeClv(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *data, bool rescaleAfter) {
  ConditionalLikelihoodVector *target = getClvSlot(node, direction);
  if (data->clv.scalers) {
    bool aTip = isClvTip(a), bTip = isClvTip(b);
    if (aTip && bTip)
      clearScalers(target, data);
    else if (aTip)
      copyScalers(neighbourClv(b, node, direction), target, data);
    else if (bTip)
      copyScalers(getDownVector(a), target, data);
    else
      data->kernels.sumScalers(getDownVector(a), neighbourClv(b, node, direction), target, data);
  }
  bool flag = data->kernels.runPairKernel(node, a, b, direction, data, -1);
  if (flag && rescaleAfter) {
    rescaleBuiltClv(target, data);
    return false;
  }
  return flag;
}

// ---- Kept products of a polytomy's children -------------------------------------------------

namespace {

// What a child q of a polytomy contributes through its branch, P(q's length) times q's down
// vector (or q's tip rows), as the multiply kernel makes it: the kernel run on a vector of ones
// (1 x c is c exactly). The down vector's rows are kept to tell that it is still the same.
struct ChildProduct {
  const TreeNode *child = nullptr;
  const TreeNode *parent = nullptr;
  double length = 0.0;
  std::vector<unsigned char> source;  // q's down vector's rows as they were (empty for a tip)
  void *elements = nullptr;           // the product, in the layout of a vector
  ConditionalLikelihoodVector vector{nullptr, nullptr};
  ChildProduct() = default;
  ChildProduct(const ChildProduct &) = delete;
  ChildProduct &operator=(const ChildProduct &) = delete;
  ~ChildProduct() { std::free(elements); }
};

// A vector's bytes up to the end of its last row (the scalers after them excluded).
size_t clvRowBytes(const PatternData *data) {
  uint64_t end = 0;
  for (uint32_t r = 0; r < data->clv.rowCount; r++)
    end = std::max<uint64_t>(end, uint64_t(data->clv.rowOffset[r]) + data->stateCount);
  return static_cast<size_t>(end) * data->clv.elementWidth;
}

// Kept products of the children of polytomies while a ChildProductScope is in force.
struct ChildProductStore {
  PatternData *data = nullptr;
  size_t rowBytes = 0;
  size_t bytesHeld = 0;
  std::vector<std::unique_ptr<ChildProduct>> products;
};

// A pass over a tree at fixed model parameters multiplies each child of a polytomy into the up
// vector of every sibling: without them kept, the work grows with the square of the children.
constexpr size_t kChildProductBytes = size_t(256) << 20;

thread_local ChildProductStore *activeChildProducts = nullptr;

bool sameBytes(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The kept product of child q as it is now, made (and kept while the store has room) when
// there is none or q's length or down vector changed; null when it cannot be kept.
const ChildProduct *childProduct(TreeNode *node, TreeNode *q, int direction, PatternData *data) {
  ChildProductStore *store = activeChildProducts;
  if (!store || store->data != data || q->parent == nullptr) return nullptr;
  // A conditioned record's conditioning rows hold complements, which combine otherwise than by
  // a product: those vectors are made by the multiply kernel.
  if (data->conditioned) return nullptr;
  const ConditionalLikelihoodVector *down = isClvTip(q) ? nullptr : getDownVector(q);
  if (!isClvTip(q) && !down) return nullptr;
  const double length = branchLengthBetween(q, node, direction, data);
  ChildProduct *found = nullptr;
  for (auto &p : store->products)
    if (p->child == q) {
      found = p.get();
      break;
    }
  if (found && found->parent == q->parent && sameBytes(found->length, length) &&
      (down ? found->source.size() == store->rowBytes &&
                  std::memcmp(found->source.data(), down->elements, store->rowBytes) == 0
            : found->source.empty()))
    return found;
  if (!found) {
    const size_t need = store->rowBytes * (down ? 2 : 1);
    if (store->bytesHeld + need > kChildProductBytes) return nullptr;
    auto made = std::make_unique<ChildProduct>();
    const size_t alloc = (store->rowBytes + 63) / 64 * 64;
    made->elements = std::aligned_alloc(64, alloc ? alloc : 64);
    if (!made->elements) return nullptr;
    made->vector = {made->elements, data};
    made->child = q;
    store->bytesHeld += need;
    found = made.get();
    store->products.push_back(std::move(made));
  }
  found->parent = q->parent;
  found->length = length;
  if (down)
    found->source.assign(static_cast<const unsigned char *>(down->elements),
                         static_cast<const unsigned char *>(down->elements) + store->rowBytes);
  else
    found->source.clear();
  // Ones, then the kernel multiplies the child's contribution into them in the node's slot.
  const size_t count = store->rowBytes / data->clv.elementWidth;
  if (storesSinglePrecision(data->clv))
    std::fill_n(static_cast<float *>(found->elements), count, 1.0f);
  else
    std::fill_n(static_cast<double *>(found->elements), count, 1.0);
  ConditionalLikelihoodVector *target = getClvSlot(node, direction);
  setClvSlot(node, direction, &found->vector);
  data->kernels.runPairKernel(node, q, nullptr, direction, data, -1);
  setClvSlot(node, direction, target);
  return found;
}

// target *= product row by row, as the multiply kernel does; whether a value fell below the
// rescaling threshold.
template <typename Real>
bool multiplyProductInto(ConditionalLikelihoodVector *target, const ChildProduct &product, PatternData *data) {
  const kernel_rows::TinyValuesAsZero tinyValues(data->clv.scalers);
  const uint32_t n = data->stateCount;
  const IndexRange range = rowRangeOfSegment(-1, data);
  Real *out = static_cast<Real *>(target->elements);
  const Real *w = static_cast<const Real *>(product.elements);
  Real lowest = std::numeric_limits<Real>::max();
  for (int64_t r = range.first; r <= range.last; r++) {
    const uint32_t offset = data->clv.rowOffset[r];
    for (uint32_t i = 0; i < n; i++) {
      const Real x = out[offset + i] * w[offset + i];
      out[offset + i] = x;
      lowest = std::min(lowest, x);
    }
  }
  return lowest < static_cast<Real>(data->kernels.rescaleThreshold);
}

// Multiplies child q's contribution into the node's vector for the direction: from the kept
// product when a scope keeps them, else by the multiply kernel.
bool multiplyChildIn(TreeNode *node, TreeNode *q, int direction, PatternData *data) {
  if (const ChildProduct *product = childProduct(node, q, direction, data)) {
    ConditionalLikelihoodVector *target = getClvSlot(node, direction);
    return storesSinglePrecision(data->clv) ? multiplyProductInto<float>(target, *product, data)
                                            : multiplyProductInto<double>(target, *product, data);
  }
  return data->kernels.runPairKernel(node, q, nullptr, direction, data, -1);
}

} // namespace

ChildProductScope::ChildProductScope(PatternData *data) : previous_(activeChildProducts) {
  auto *store = new ChildProductStore;
  store->data = data;
  store->rowBytes = clvRowBytes(data);
  store_ = store;
  activeChildProducts = store;
}

ChildProductScope::~ChildProductScope() {
  activeChildProducts = static_cast<ChildProductStore *>(previous_);
  delete static_cast<ChildProductStore *>(store_);
}

void updateMultifurcationClv(TreeNode *node, int direction, PatternData *data) {
  ConditionalLikelihoodVector *target = getClvSlot(node, direction);
  TreeNode *a, *b, *further;
  if (direction == kClvDown) {
    b = node->firstChild;
    a = b->nextSibling;
    further = a->nextSibling;
  } else {
    TreeNode *parent = node->parent;
    a = parent->firstChild == node ? node->nextSibling : parent->firstChild;
    b = parent->parent;
    further = a->nextSibling;
  }
  bool flag = data->kernels.updateNodeClv(node, a, b, direction, data, false);
  for (TreeNode *q = further; q; q = q->nextSibling) {
    if (q == node) continue;
    if (flag) rescaleBuiltClv(target, data);
    flag = multiplyChildIn(node, q, direction, data);
    if (data->clv.scalers && !isClvTip(q)) data->kernels.addScalers(getDownVector(q), target, data);
  }
  if (flag) rescaleBuiltClv(target, data);
}

bool runPairKernelSequential(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *data,
                             int segment) {
  const KernelTable &k = data->kernels;
  if (!b) return k.multiplyChildIntoClv(node, a, direction, data, segment);
  bool aTip = isClvTip(a), bTip = isClvTip(b);
  if (aTip && bTip) return k.pairKernelTipTip(node, a, b, direction, data, segment);
  if (aTip) return k.pairKernelTipInternal(node, a, b, direction, data, segment);
  if (bTip) return k.pairKernelTipInternal(node, b, a, direction, data, segment);
  return k.pairKernelInternalInternal(node, a, b, direction, data, segment);
}

namespace {

// What every member of the thread group needs for one pair-kernel step.
struct PairKernelCall {
  TreeNode *node;
  TreeNode *a;
  TreeNode *b;
  int direction;
};

void pairKernelThreadStep(uint32_t member, void *, void *slotData) {
  auto *slot = static_cast<LikelihoodThreadSlot *>(slotData);
  auto *call = static_cast<const PairKernelCall *>(slot->buffer);
  auto *data = static_cast<PatternData *>(slot->data);
  slot->rescaled = runPairKernelSequential(call->node, call->a, call->b, call->direction, data,
                                           static_cast<int>(member));
}

} // namespace

bool runPairKernelThreaded(TreeNode *node, TreeNode *a, TreeNode *b, int direction, PatternData *data,
                           int segment) {
  ThreadGroup *group = data->kernels.switches.threads;
  if (!group || data->work.segmentCount <= 1)
    return runPairKernelSequential(node, a, b, direction, data, segment);
  PairKernelCall call{node, a, b, direction};
  runLikelihoodThreadStep(pairKernelThreadStep, group, data, &call, 0);
  bool flag = false;
  uint32_t members = getThreadGroupSize(group);
  for (uint32_t i = 0; i < members; i++)
    flag |= static_cast<LikelihoodThreadSlot *>(getThreadGroupData(group, i))->rescaled != 0;
  return flag;
}

void multiplyParentSideIntoClv(TreeNode *node, int direction, PatternData *data, ConditionalLikelihoodVector *vector) {
  if (data->clv.scalers && node->parent && !isClvRootHolder(node->parent))
    data->kernels.addScalers(getUpVector(node), vector, data);
  data->kernels.multiplyChildIntoClv(node, node->parent, direction, data, -1);
}

// ---- Releasing ----------------------------------------------------------------------------

namespace {

void releaseBothClvs(TreeNode *node, PatternData *data) {
  releaseClv(node, kClvDown, data);
  releaseClv(node, kClvUp, data);
}

void releaseSubtreeBelow(TreeNode *node, PatternData *data) {
  // Kept by the thread: the pass loops release a subtree after most branches.
  thread_local std::vector<TreeNode *> stack;
  stack.clear();
  for (TreeNode *c = node->firstChild; c; c = c->nextSibling) stack.push_back(c);
  while (!stack.empty()) {
    TreeNode *p = stack.back();
    stack.pop_back();
    releaseBothClvs(p, data);
    for (TreeNode *c = p->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
}

// Children of parent before child, in the likelihood order.
template <typename F>
void forEarlierChildren(TreeNode *parent, TreeNode *child, F f) {
  for (TreeNode *c = getLikelihoodFirstChild(parent); c && c != child; c = getLikelihoodNextSibling(c)) f(c);
}

} // namespace

void releaseAllTreeClvs(Tree *tree, PatternData *data) {
  ensureTraversal(tree, 0);
  for (TreeNode *p = tree->root; p; p = p->next) releaseBothClvs(p, data);
}

void releaseAllTreeUpClvs(Tree *tree, PatternData *data) {
  ensureTraversal(tree, 0);
  for (TreeNode *p = tree->root; p; p = p->next)
    if (p->parent && !isClvRootHolder(p->parent)) releaseClv(p, kClvUp, data);
}

void releaseTreeClvs(PatternData *data, Tree *tree, bool allSlots) {
  if (!allSlots) {
    releaseAllTreeClvs(tree, data);
    return;
  }
  for (uint32_t i = 0; i < tree->slotCount; i++) releaseBothClvs(&tree->nodes[i], data);
}

void releaseSubtreeClvs(TreeNode *node, bool deep, PatternData *data) {
  releaseClv(node, kClvDown, data);
  if (deep) releaseSubtreeBelow(node, data);
  if (node->parent && !isClvRootHolder(node->parent)) releaseClv(node, kClvUp, data);
}

void releaseClvsAfterBranch(PatternData *data, TreeNode *node, bool deep) {
  if (node->firstChild) releaseClv(node, kClvDown, data);
  TreeNode *parent = node->parent;
  if (!parent) return;
  if (!node->firstChild && !isClvRootHolder(parent)) releaseClv(node, kClvUp, data);
  if (getLikelihoodNextSibling(node) || isClvRootHolder(parent)) return;

  forEarlierChildren(parent, node, [&](TreeNode *c) { releaseSubtreeClvs(c, deep, data); });
  if (!parent->parent || isClvRootHolder(parent->parent)) return;
  releaseClv(parent, kClvUp, data);
  if (!deep) return;
  for (TreeNode *cur = parent; cur->parent && !getLikelihoodNextSibling(cur) && !isClvRootHolder(cur->parent);
       cur = cur->parent) {
    releaseClv(cur, kClvUp, data);
    forEarlierChildren(cur->parent, cur, [&](TreeNode *c) { releaseSubtreeClvs(c, deep, data); });
  }
}

// releaseClv where the slot holds a vector: the walks after each branch of a pass, on the
// caller between two steps of the thread group, mostly find the slots already empty.
static inline void releaseHeldClv(TreeNode *node, int direction, PatternData *patternData) {
  if (getClvSlot(node, direction)) releaseClv(node, direction, patternData);
}

// The up vectors of a subtree: those of the node and of every node below it (none at a child
// of the root holder).
static void releaseSubtreeUpVectors(PatternData *patternData, TreeNode *node) {
  thread_local std::vector<TreeNode *> stack;
  stack.assign(1, node);
  while (!stack.empty()) {
    TreeNode *d = stack.back();
    stack.pop_back();
    if (d->parent && !isClvRootHolder(d->parent)) releaseHeldClv(d, kClvUp, patternData);
    for (TreeNode *c = d->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
}

// After x's branch in a walk of the branches in preorder (a pass may have changed its length):
// the up vectors go as in releaseClvsAfterBranch (deep), but a down vector goes only when it
// looks through x's branch, that is the down vectors of x's ancestors. The others hold:
// releaseClvsAfterBranch also drops the down vectors of finished subtrees, which the parent's
// vector then makes again from the tips up. The pool grows to hold what is kept.
void releaseVectorsThroughBranch(PatternData *patternData, TreeNode *x) {
  for (TreeNode *a = x->parent; a; a = a->parent)
    if (a->firstChild) releaseHeldClv(a, kClvDown, patternData);
  TreeNode *parent = x->parent;
  if (!parent) return;
  if (!x->firstChild && !isClvRootHolder(parent)) releaseHeldClv(x, kClvUp, patternData);
  if (getLikelihoodNextSibling(x) || isClvRootHolder(parent)) return;
  for (TreeNode *c = getLikelihoodFirstChild(parent); c && c != x; c = getLikelihoodNextSibling(c))
    releaseSubtreeUpVectors(patternData, c);
  if (!parent->parent || isClvRootHolder(parent->parent)) return;
  releaseHeldClv(parent, kClvUp, patternData);
  for (TreeNode *cur = parent; cur->parent && !getLikelihoodNextSibling(cur) && !isClvRootHolder(cur->parent);
       cur = cur->parent) {
    releaseHeldClv(cur, kClvUp, patternData);
    for (TreeNode *c = getLikelihoodFirstChild(cur->parent); c && c != cur; c = getLikelihoodNextSibling(c))
      releaseSubtreeUpVectors(patternData, c);
  }
}
