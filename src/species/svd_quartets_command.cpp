// The svdQuartets command: chooses the quartets (all, or a random sample; of taxa or of species
// given by a taxon partition), scores them by their SVD scores on a thread group, stores the
// quartets, writes the quartet and matrix-representation files, then assembles a tree, scores
// the trees in memory or stops, and optionally repeats scoring and assembly on bootstrap
// replicates of the sites.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/combinatorics.h"
#include "core/console_writer.h"
#include "core/integer_set.h"
#include "core/output_file.h"
#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/processor_info.h"
#include "core/progress_meter.h"
#include "core/random_generators.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "core/thread_group.h"
#include "core/thread_pool.h"
#include "core/timers.h"
#include "data/character_lists.h"
#include "data/data_helpers.h"
#include "data/data_set.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/ry_coding.h"
#include "data/taxon_status.h"
#include "lang/interp_options.h"
#include "lang/nexus_tokenizer.h"
#include "lang/option_parser.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "species/early_tree_file.h"
#include "species/locus_bootstrap.h"
#include "species/quartet_assembly.h"
#include "species/quartet_data.h"
#include "species/quartet_scores_table.h"
#include "species/svd_score_table.h"
#include "species/species_commands.h"
#include "species/species_map.h"
#include "species/species_options.h"
#include "species/svd_quartet_sampling.h"
#include "species/svd_quartet_scores.h"
#include "trees/split_table.h"
#include "trees/tree.h"
#include "trees/tree_buffer.h"
#include "trees/trees_in_memory.h"
#include "search/qmc_runner.h"
#include "search/replicate_consensus.h"
#include "trees/tree_file_writer.h"
#include "trees/tree_output_file.h"
#include "trees/tree_surgery.h"

namespace {

// The settings of one run, taken from the options at the command's start.
struct SvdSettings {
  bool exhaustive = false;
  double nquartets = 100000;
  bool preferAll = true;
  int treeInf = 0;  // 0 QFM, 1 curTrees, 2 none
  int bootstrap = 0;  // 0 no, 1 standard, 2 multilocus
  // Clamped to at least 1 by parseOptions, so a bootstrap loop runs at least one replicate.
  uint32_t nreps = 100;
  uint32_t threads = 2;  // 0 auto
  bool qmcForm = true;
  bool showScores = false, showSV = false;
  bool keepQuartets = false;
  AmbiguityMode ambiguities = AmbiguityMode::Distribute;
  SvdScoreSettings score;
  // The two halves of the starting seed. They seed the single generator of a run, from which both
  // the random quartets and the bootstrap counts are drawn.
  uint64_t seedA = 0, seedB = 0;
  std::string qfile, mrpFile, treefile, frobDFile;  // empty: not written
  std::string taxPartition;
  std::string includeInAll;
  bool replace = false;
};

// Kept outside speciesOptions because the option accepts the word 'auto' as well as a number; 0
// stands for 'auto'. svdThreadsOptionHandler sets, saves and restores it, and parseOptions copies
// it into the settings of the run.
uint32_t svdThreadsSetting = 2;

// The file names remembered between commands.
std::string rememberedNames[4] = {"quartets.dat", "quartets_mrp.nex", "svdq_boot.tre", "frobenius_dist.txt"};

// Addresses of the option pointers, not the pointers themselves, because ensurePathBuffer may
// still have to supply the buffers when a command starts. The order must match rememberedNames and
// the names and written arrays in parseOptions, which are all indexed by the same k.
char **fileOptionVariables[4] = {&speciesOptions.svdQfile, &speciesOptions.svdMrpFile, &speciesOptions.svdTreefile,
                                 &speciesOptions.svdFrobDFile};

// Copies at most OptionFileNameSize - 1 characters and always terminates the buffer, so a longer
// name is cut. A missing buffer makes the call do nothing.
void setFileOption(int k, const std::string &text) {
  char *buffer = *fileOptionVariables[k];
  if (!buffer) return;
  size_t n = std::min(text.size(), size_t(OptionFileNameSize - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string fileOption(int k) {
  const char *buffer = *fileOptionVariables[k];
  return buffer ? buffer : "";
}

// Random quartets are drawn this many at a time on the calling thread, then scored by the
// members: the sample is one stream whatever the number of threads.
constexpr uint64_t kDrawBlock = 8192;

// One thread's share of the scoring.
struct SvdRun;
// Each member writes only to its own tables, list, codes, weights and lines, which is what lets
// the members run at once without locks. The shared SvdRun is only read while they score, apart
// from the progress meter, which gets its own lock when there are several threads.
struct SvdMember {
  SvdRun *run = nullptr;
  // Half-open range, first included and end not. In exhaustive mode codes and weights are indexed
  // by position minus first, so the range must not change between scoring and reading back.
  uint64_t first = 0, end = 0;  // positions
  uint32_t member = 0;
  // One K x K x K x K count table for each of the three ways to split four taxa into two pairs,
  // laid out flat: 256 entries each when K is 4, 16 when K is 2.
  std::vector<double> tables[3];
  SvdWork work;
  QuartetList list;                // random sampling: the records of the current block
  std::vector<uint8_t> codes;      // exhaustive, unweighted: 0 rejected, else 1 + the split chosen
  std::vector<float> weights;      // exhaustive, weighted: three per quartet, NaN when rejected
  std::string frobLines;
  // 0 while all is well, 1 when the scores could not be computed, 2 when the user interrupted. Any
  // value but 0 ends this member's loop; scoreSvdPositions turns it into the result of the step.
  int rc = 0;
};

// The quartets of one analysis and where they go.
struct SvdRun {
  DataSet *dataSet = nullptr;
  const SvdSettings *settings = nullptr;
  std::unique_ptr<QuartetPatternSet> patterns;
  SpeciesMap *species = nullptr;
  const NamedSet *partition = nullptr;
  QuartetData *record = nullptr;
  RandomGenerator generator{};
  uint32_t ntax = 0, nSpecies = 0, K = 4;
  uint64_t count = 0;
  // A double, since the number of distinct quartets can go far past 32 bits; runSvdCommand
  // compares it with the limit before it becomes count.
  double distinct = 0;
  // 3 when quartets are weighted, one record for each split, otherwise 1 for the best split only.
  // The buffers are sized by it, and the number of rejected quartets is worked out from it.
  uint32_t recordsPerQuartet = 1;
  int32_t included = -1;  // taxon or species in every quartet
  // Set while replicates are scored. It silences the score rows and the Frobenius lines, which
  // describe the original data only.
  bool bootstrapping = false;
  ProgressMeter *meter = nullptr;  // advanced by every quartet scored, when shown
  uint64_t hashThresholdBytes = 1024ull << 20;  // dense stores up to this size
  std::string frobLines;
  // The scored quartets, by member: in exhaustive order a verdict per position, the records
  // themselves when sampled at random.
  std::vector<SvdMember> members;
  // Random sampling: the block of quartets being scored (drawnFirst its first position) and
  // the records of all blocks, in position order.
  std::vector<DrawnQuartet> drawn;
  uint64_t drawnFirst = 0;
  QuartetList sampled;
  uint64_t recordCount = 0;
  bool refused = false;  // a setting was refused before the analysis: the settings go back
  EarlyTreeFile bootstrapTrees;  // opened before the analysis when the replicates' trees are saved
};

// Marks the run's settings as refused; returns the error code.
int refuseSetting(SvdRun &run, int rc) {
  run.refused = true;
  return rc;
}

// Walks the exhaustive order: taxa i < j < k < l, or species sets with their tips.
struct QuartetWalk {
  const SvdRun *run;
  uint32_t s[4] = {0, 1, 2, 3};  // taxa, or species
  uint32_t tip[4] = {0, 0, 0, 0}; // member positions within the species
  uint32_t width = 4;             // free positions (3 with an included taxon or species)
  uint32_t universe = 0;          // the taxa or species the free positions draw from
  std::vector<uint32_t> pool;     // those taxa or species

  // Needs at least four taxa or species, the included one counted, so that the pool is never
  // smaller than width; runSvdCommand checks this first. The start is the first combination, pool
  // entries 0, 1, 2 and, without an included group, 3.
  explicit QuartetWalk(const SvdRun *r) : run(r) {
    uint32_t n = run->species ? run->nSpecies : run->ntax;
    for (uint32_t t = 0; t < n; t++)
      if (static_cast<int32_t>(t) != run->included) pool.push_back(t);
    universe = static_cast<uint32_t>(pool.size());
    width = run->included >= 0 ? 3 : 4;
    for (uint32_t k = 0; k < width; k++) s[k] = k;
  }
  // s holds indexes into pool, not group numbers. With group 1 included the pool is 0, 2, 3, 4, so
  // s = {0, 1, 2} means groups 0, 2, 3, and position 3 gives the included group 1.
  uint32_t groupOf(uint32_t k) const { return k < width ? pool[s[k]] : static_cast<uint32_t>(run->included); }
  uint32_t membersOf(uint32_t k) const { return run->species ? run->species->memberCounts[groupOf(k)] : 1; }
  // The four taxa of the current position.
  void taxa(uint32_t out[4]) const {
    for (uint32_t k = 0; k < 4; k++) {
      uint32_t g = groupOf(k);
      out[k] = run->species ? run->dataSet->taxa->taxonToActive[run->species->firstMember[g][tip[k]]] : g;
    }
  }
  void groups(uint32_t out[4]) const {
    for (uint32_t k = 0; k < 4; k++) out[k] = groupOf(k);
  }
  // Shares one unit of weight among all tip quartets of the same four species, so a species with
  // many tips does not count for more. With 2, 1, 1 and 3 tips there are 6 such quartets and each
  // gets 1/6.
  double factor() const {
    if (!run->species) return 1.0;
    double f = 1.0;
    for (uint32_t k = 0; k < 4; k++) f *= membersOf(k);
    return 1.0 / f;
  }
  // The group part steps like a list of ascending combinations. With 5 groups and none included it
  // gives 0123, 0124, 0134, 0234, 1234: at 0124 the last index is at its limit 4, so the third
  // goes from 2 to 3 and the last is reset to 4. After the final quartet the groups stay where
  // they are, so the extra step at the end of a loop does no harm.
  void next() {
    // Tips innermost (the last position fastest), then the groups.
    for (int k = 3; k >= 0; k--) {
      if (++tip[k] < membersOf(static_cast<uint32_t>(k))) return;
      tip[k] = 0;
    }
    // Reached only when every tip counter has wrapped to 0, so a new set of groups starts from the
    // first tip of each. Without species each group has one member and this happens on every step.
    for (int k = static_cast<int>(width) - 1; k >= 0; k--) {
      if (s[k] < universe - width + static_cast<uint32_t>(k)) {
        s[k]++;
        for (uint32_t j = static_cast<uint32_t>(k) + 1; j < width; j++) s[j] = s[j - 1] + 1;
        return;
      }
    }
  }
};

// Scores one quartet and files the outcome under the member. The labels are what the records name,
// taxa or species, while the patterns are counted on the taxa themselves. Exhaustive runs leave a
// verdict at the quartet's position; random ones append records at once, because their taxa cannot
// be worked out again from the position.
void scoreOne(SvdMember *m, const uint32_t taxa4[4], const uint32_t labels4[4], double factor, uint64_t position) {
  SvdRun *run = m->run;
  const SvdSettings &st = *run->settings;
  // Sorted taxa, labels carried along.
  uint32_t t[4], g[4], order[4] = {0, 1, 2, 3};
  // The three splits are numbered by the ascending taxa: 0 is 01|23, 1 is 02|13, 2 is 03|12.
  // forEachRecord repeats this same sort to turn a stored verdict back into labels, so the two
  // must stay alike or splits would be credited to the wrong pairs.
  std::sort(order, order + 4, [&](uint32_t a, uint32_t b) { return taxa4[a] < taxa4[b]; });
  for (int k = 0; k < 4; k++) {
    t[k] = taxa4[order[k]];
    g[k] = labels4[order[k]];
  }
  double *tables[3] = {m->tables[0].data(), m->tables[1].data(), m->tables[2].data()};
  countQuartetPatterns(run->record, run->patterns.get(), st.ambiguities, t[0], t[1], t[2], t[3], m->member, false,
                       tables);
  QuartetVerdict verdict;
  // Lines are gathered only when the file was asked for and never during a replicate, so a null
  // pointer is passed in the other cases.
  std::string *frob = st.frobDFile.empty() || run->bootstrapping ? nullptr : &m->frobLines;
  if (decideQuartet(st.score, tables, &m->work, &verdict, frob) != 0) {
    m->rc = 1;
    return;
  }
  // Rows are printed straight from the scoring loop. runSvdCommand forces one thread when scores
  // are shown, which keeps the rows in position order.
  if (st.score.showing && !run->bootstrapping) {
    // The table numbers the taxa as the data matrix does, deleted ones counted.
    uint32_t numbers[4];
    for (int k = 0; k < 4; k++) numbers[k] = run->dataSet->taxa->activeToTaxon[t[k]];
    printSvdScoreRows(st.score, position, numbers, verdict, run->ntax, run->count);
  }
  if (run->settings->exhaustive) {
    uint64_t k = position - m->first;
    // The weights are stored with the species factor already in them, whereas the unweighted code
    // has no room for it; forEachRecord therefore applies the factor only to the latter.
    if (st.score.weighting != QuartetWeighting::None) {
      for (int j = 0; j < 3; j++)
        m->weights[3 * k + j] = verdict.rejected ? NAN : static_cast<float>(verdict.weights[j] * factor);
    } else {
      // The shift by one frees 0 to mean rejected: a best split of 2 is stored as 3 and read back
      // by forEachRecord in its last branch.
      m->codes[k] = verdict.rejected ? 0 : static_cast<uint8_t>(verdict.best + 1);
    }
    return;
  }
  if (verdict.rejected) return;
  // The first two labels form one side of the split and the last two the other. Narrowing to 16
  // bits loses nothing, because runSvdCommand refuses more than 65535 taxa or species.
  auto add = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, double w) {
    m->list.push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c),
                       static_cast<uint16_t>(d), static_cast<float>(w)});
  };
  if (st.score.weighting != QuartetWeighting::None) {
    add(g[0], g[1], g[2], g[3], verdict.weights[0] * factor);
    add(g[0], g[2], g[1], g[3], verdict.weights[1] * factor);
    add(g[0], g[3], g[1], g[2], verdict.weights[2] * factor);
  } else if (verdict.best == 0) {
    add(g[0], g[1], g[2], g[3], factor);
  } else if (verdict.best == 1) {
    add(g[0], g[2], g[1], g[3], factor);
  } else {
    add(g[0], g[3], g[1], g[2], factor);
  }
}

// The loop of one member, run on its thread or directly on the calling one. The unused parameters
// are there to fit the shape of a thread function.
void scoreRange(uint32_t, void *, void *data) {
  auto *m = static_cast<SvdMember *>(data);
  SvdRun *run = m->run;
  if (run->settings->exhaustive) {
    QuartetWalk walk(run);
    // There is no direct jump to a position, so each member steps from the start of the order to
    // its own first quartet. These steps only count and are cheap beside the scoring.
    for (uint64_t p = 0; p < m->first; p++) walk.next();
    for (uint64_t p = m->first; p < m->end && m->rc == 0; p++, walk.next()) {
      uint32_t taxa[4], groups[4];
      walk.taxa(taxa);
      walk.groups(groups);
      scoreOne(m, taxa, groups, walk.factor(), p);
      if (run->meter && advanceProgress(run->meter) == 2) m->rc = 2;
      // The interrupt flag is looked at once in 1024 positions. A member that sees it stops only
      // itself; the others stop at their own checks, and scoreSvdPositions reports the
      // interruption when all have ended.
      if ((p & 1023) == 0 && isInterruptPending()) m->rc = 2;
    }
  } else {
    for (uint64_t p = m->first; p < m->end && m->rc == 0; p++) {
      // Positions run over the whole sample but drawn holds only the current block: position 8200
      // in the block starting at 8192 is entry 8.
      const DrawnQuartet &q = run->drawn[p - run->drawnFirst];
      // The factor is 1 for a random quartet, unlike in an exhaustive run, where all tip quartets
      // of a species set are visited and share a unit.
      scoreOne(m, q.taxa, q.groups, 1.0, p);
      if (run->meter && advanceProgress(run->meter) == 2) m->rc = 2;
      if ((p & 1023) == 0 && isInterruptPending()) m->rc = 2;
    }
  }
}

// Allocates the buffers for the range already set in first and end, so those must be assigned
// beforehand. Returns false when memory runs out and leaves the message to the caller.
bool prepareMember(SvdMember *m, SvdRun *run, uint32_t member) {
  m->run = run;
  m->member = member;
  uint32_t K = run->K, K4 = K * K * K * K;
  try {
    for (auto &t : m->tables) t.assign(K4, 0.0);
    uint64_t size = m->end - m->first;
    // For a random sample the range is the member's share of one block, not of the whole sample,
    // because scoreRandomSample empties the list after each block. The list keeps its capacity and
    // is reused.
    if (!run->settings->exhaustive)
      m->list.reserve(size * run->recordsPerQuartet);
    else if (run->recordsPerQuartet == 3)
      m->weights.assign(3 * size, 0.0f);
    else
      m->codes.assign(size, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Calls f(record) for every record of the run's scored quartets, in scoring order.
template <typename F> void forEachRecord(const SvdRun &run, F f) {
  if (!run.settings->exhaustive) {
    for (const QuartetRecord &q : run.sampled) f(q);
    return;
  }
  // The members hold consecutive ranges starting at position 0, so one walk over them in order
  // stays in step with the positions. The step must be taken for rejected quartets too, which is
  // why it sits in the loop header and not after the test.
  QuartetWalk walk(&run);
  bool weighted = run.recordsPerQuartet == 3;
  for (const SvdMember &m : run.members)
    for (uint64_t p = m.first; p < m.end; p++, walk.next()) {
      uint64_t k = p - m.first;
      // A rejected quartet has NaN in all three weights, so looking at the first is enough.
      if (weighted ? std::isnan(m.weights[3 * k]) : m.codes[k] == 0) continue;
      uint32_t taxa[4], groups[4], order[4] = {0, 1, 2, 3}, g[4];
      walk.taxa(taxa);
      walk.groups(groups);
      std::sort(order, order + 4, [&](uint32_t a, uint32_t b) { return taxa[a] < taxa[b]; });
      for (int j = 0; j < 4; j++) g[j] = groups[order[j]];
      auto record = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, float w) {
        f(QuartetRecord{static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c),
                        static_cast<uint16_t>(d), w});
      };
      float factor = static_cast<float>(walk.factor());
      if (weighted) {
        record(g[0], g[1], g[2], g[3], m.weights[3 * k]);
        record(g[0], g[2], g[1], g[3], m.weights[3 * k + 1]);
        record(g[0], g[3], g[1], g[2], m.weights[3 * k + 2]);
      } else if (m.codes[k] == 1) {
        record(g[0], g[1], g[2], g[3], factor);
      } else if (m.codes[k] == 2) {
        record(g[0], g[2], g[1], g[3], factor);
      } else {
        record(g[0], g[3], g[1], g[2], factor);
      }
    }
}

// Scores positions first .. end-1 of the run, cut into consecutive ranges, one per member
// (on the group's threads when there is one). 0, 1 (reported) or 2.
int scoreSvdPositions(SvdRun *run, ThreadGroup *group, uint64_t first, uint64_t end) {
  std::vector<SvdMember> &members = run->members;
  // The chunk is rounded up, so later members may get less or nothing. With 10 positions and 4
  // members it is 3 and the ranges are 0-3, 3-6, 6-9 and 9-10; with 5 positions it is 2 and the
  // last member gets the empty range 5-5. In exhaustive mode these are the very ranges
  // prepareMember sized the buffers for in evaluateSvdQuartets, so both places must cut the same
  // way.
  uint64_t threads = members.size(), chunk = (end - first + threads - 1) / threads;
  for (uint64_t k = 0; k < threads; k++) {
    SvdMember &m = members[k];
    m.first = std::min(end, first + chunk * k);
    m.end = std::min(end, first + chunk * (k + 1));
  }
  if (group)
    runThreadGroupStep(group);
  else
    scoreRange(0, nullptr, &members[0]);
  // Looked at in member order after all have stopped. The first member with a nonzero code decides
  // between an error and an interruption.
  for (SvdMember &m : members) {
    if (m.rc == 1)
      return printHooks.error(0, "Unexpected error while computing singular value decomposition.\tPlease report "
                                 "this problem, with the data file, to the program's maintainers.");
    if (m.rc == 2) return 2;
  }
  return 0;
}

QuartetSampler samplerOf(const SvdRun &run) {
  return makeQuartetSampler(run.species ? run.nSpecies : run.ntax, run.species, run.dataSet->taxa->taxonToActive.data(),
                            run.included);
}

// Draws the random sample a block at a time and scores each block; the records and lines of
// the Frobenius file are gathered in position order. 0, 1 or 2.
int scoreRandomSample(SvdRun *run, ThreadGroup *group) {
  // Works on a copy: the run's own generator is moved on by evaluateSvdQuartets afterwards, by a
  // count that depends only on the size of the sample.
  RandomGenerator generator = run->generator;
  QuartetSampler sampler = samplerOf(*run);
  run->sampled.clear();
  // A sample of 20000 is scored in blocks starting at 0, 8192 and 16384, the last one holding 3616
  // quartets. Four members then take 904 each.
  for (uint64_t first = 0; first < run->count; first += kDrawBlock) {
    uint64_t end = std::min(run->count, first + kDrawBlock);
    run->drawn.resize(end - first);
    run->drawnFirst = first;
    for (DrawnQuartet &q : run->drawn) drawRandomQuartet(&sampler, &generator, &q);
    if (int rc = scoreSvdPositions(run, group, first, end); rc != 0) return rc;
    // Taking the members in order after every block restores the position order, because their
    // ranges follow one another. The records are thus the same for any number of threads.
    for (SvdMember &m : run->members) {
      run->sampled.insert(run->sampled.end(), m.list.begin(), m.list.end());
      m.list.clear();
      run->frobLines += m.frobLines;
      m.frobLines.clear();
    }
  }
  std::vector<DrawnQuartet>().swap(run->drawn);
  return 0;
}

// Scores all quartets of the run into run->members (random samples into run->sampled) and
// fills the store. 0, 1 or 2.
int evaluateSvdQuartets(SvdRun *run, uint32_t threads) {
  run->frobLines.clear();
  // Never more threads than quartets and never fewer than one, since the ranges are found by
  // dividing by the number of members.
  threads = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(threads, run->count)));
  run->members.clear();
  run->members.resize(threads);
  std::vector<SvdMember> &members = run->members;
  bool exhaustive = run->settings->exhaustive;
  // In random mode the buffers need to serve only one block, or the whole sample when it is
  // smaller than a block.
  uint64_t share = exhaustive ? run->count : std::min(run->count, kDrawBlock);
  uint64_t chunk = (share + threads - 1) / threads;
  for (uint32_t k = 0; k < threads; k++) {
    SvdMember &m = members[k];
    m.first = std::min(share, chunk * k);
    m.end = std::min(share, chunk * (k + 1));
    if (!prepareMember(&m, run, k)) return printHooks.error(0, "Not enough memory for the SVD quartet scores.");
  }
  std::unique_ptr<ThreadGroup, void (*)(ThreadGroup *)> group(nullptr, [](ThreadGroup *g) { freeThreadGroup(g); });
  if (threads > 1) {
    // The group is handed the address of the vector and each thread picks its own element, so
    // members must not be resized while the group lives.
    group.reset(newThreadGroup(threads, nullptr, 0, &members, 0));
    if (!group) return 1;
    for (uint32_t k = 0; k < threads; k++)
      setThreadGroupFunction(group.get(), k, [](uint32_t member, void *shared, void *) {
        auto *all = static_cast<std::vector<SvdMember> *>(shared);
        scoreRange(member, nullptr, &(*all)[member]);
      });
  }
  int rc;
  try {
    rc = exhaustive ? scoreSvdPositions(run, group.get(), 0, run->count) : scoreRandomSample(run, group.get());
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Not enough memory for the SVD quartet scores.");
  }
  // The threads are ended before the members' buffers are released below.
  group.reset();
  // The run's stream continues after the draws of the sample, counted as one per choice.
  if (!exhaustive) jumpAhead(&run->generator, run->count * drawsPerRandomQuartet(samplerOf(*run)));
  if (rc != 0) return rc;
  try {
    // Exhaustive runs gather their Frobenius lines here, in position order; for random samples
    // these strings are already empty. The large count tables are released, but codes and weights
    // must stay, since forEachRecord reads them for the store and the files.
    for (SvdMember &m : members) {
      run->frobLines += m.frobLines;
      std::string().swap(m.frobLines);
      std::vector<double>().swap(m.tables[0]);
      std::vector<double>().swap(m.tables[1]);
      std::vector<double>().swap(m.tables[2]);
    }
  } catch (const std::bad_alloc &) {
    return printHooks.error(0, "Not enough memory for the SVD quartet scores.");
  }
  run->recordCount = 0;
  // The records are counted in a pass of their own because the store is sized by their number
  // before any is added.
  forEachRecord(*run, [run](const QuartetRecord &) { run->recordCount++; });
  // The store, made at the first scoring and refilled for each replicate.
  QuartetData *record = run->record;
  uint32_t n = run->species ? run->nSpecies : run->ntax;
  if (!record->store) {
    QuartetStoreSizing sizing;
    sizing.hashThresholdBytes = run->hashThresholdBytes;
    record->store.reset(newQuartetStore(n, run->recordCount, !record->weighted, true, nullptr, sizing));
    if (!record->store) return 1;
  }
  QuartetStore *store = record->store.get();
  clearQuartetStore(store);
  double total = 0.0;
  forEachRecord(*run, [&](const QuartetRecord &q) {
    addQuartetWeight(store, q.a, q.b, q.c, q.d, q.weight);
    total += q.weight;
  });
  if (store->failed) return printHooks.error(0, "Not enough memory to store the quartets.");
  // In a weighted run the total is the sum of all weights added, kept in double; in an unweighted
  // one it is taken from the store itself.
  store->totalWeight = record->weighted ? total : totalQuartetWeight(store);
  return 0;
}

// A name made only of letters, digits, underscores and periods is returned as it is. Any other,
// the empty one included, is put in single quotes with inner quotes doubled: O'Brien becomes
// 'O''Brien'.
std::string quotedName(const char *name) {
  bool plain = *name != '\0';
  for (const char *p = name; *p; p++)
    if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.')) plain = false;
  if (plain) return name;
  std::string q = "'";
  for (const char *p = name; *p; p++) {
    if (*p == '\'') q += '\'';
    q += *p;
  }
  return q + "'";
}

// Each record becomes one binary character: the taxa on the first side of the split get 1, those
// on the second 0, and all others the missing symbol. For the record 0,1|2,3 among five taxa the
// column reads 1, 1, 0, 0, dot. The names must be in the order of the record labels, as groupNames
// gives them.
std::string mrpText(const SvdRun &run, const std::vector<std::string> &names) {
  std::string text;
  char line[256];
  std::snprintf(line, sizeof line, "#NEXUS\n\nbegin data;\n  dimensions ntax=%u nchar=%zu;\n",
                static_cast<uint32_t>(names.size()), static_cast<size_t>(run.recordCount));
  text += line;
  text += "  format datatype=standard symbols=\"01\" missing=.;\n  matrix\n";
  size_t width = 0;
  std::vector<std::string> quoted;
  for (const auto &name : names) {
    quoted.push_back(quotedName(name.c_str()));
    width = std::max(width, quoted.back().size());
  }
  for (uint32_t i = 0; i < names.size(); i++) {
    std::snprintf(line, sizeof line, "    %-*s  ", static_cast<int>(width), quoted[i].c_str());
    text += line;
    // The matrix is written by rows while the records come by columns, so the records are gone
    // through once for every name.
    forEachRecord(run, [&](const QuartetRecord &q) {
      text += (q.a == i || q.b == i) ? '1' : (q.c == i || q.d == i) ? '0' : '.';
    });
    text += '\n';
  }
  text += "  ;\nend;\n";
  // One weight for each character, in the same order as the columns, three to a line. No new line
  // is begun after the last weight, so that the semicolon follows it directly.
  if (run.record->weighted) {
    text += "begin vokr;\n  wts vector\n    ";
    uint64_t r = 0;
    forEachRecord(run, [&](const QuartetRecord &q) {
      std::snprintf(line, sizeof line, "%14.8g", static_cast<double>(q.weight));
      text += line;
      if (r % 3 == 2 && r + 1 < run.recordCount) text += "\n    ";
      r++;
    });
    text += ";\nend;\n";
  }
  return text;
}

std::string quartetFileText(const SvdRun &run, bool qmcForm) {
  std::string text;
  char line[128];
  // Taxa are numbered as the data matrix does (deleted ones counted), as a quartet list reads
  // them back; species by their subsets.
  auto number = [&run](uint16_t x) {
    return static_cast<int>(run.species ? x + 1u : run.dataSet->taxa->activeToTaxon[x] + 1u);
  };
  forEachRecord(run, [&](const QuartetRecord &q) {
    const int a = number(q.a), b = number(q.b), c = number(q.c), d = number(q.d);
    // The first form writes the split as 1,2|3,4 and carries the weight when the record is
    // weighted; the other writes it as the tree ((1,2),(3,4)); without any weight.
    if (qmcForm) {
      std::snprintf(line, sizeof line, "%d,%d|%d,%d", a, b, c, d);
      text += line;
      if (run.record->weighted) appendQuartetFileWeight(text, q.weight);
      text += '\n';
    } else {
      std::snprintf(line, sizeof line, "((%d,%d),(%d,%d));\n", a, b, c, d);
      text += line;
    }
  });
  return text;
}

// Writes the text as a whole file (temporary name, renamed when complete); 0 or 1.
// A named output file opened before the scoring (a path that cannot be written, or a "no" to
// replacing a file, ends the command before the work); false after the reported failure.
bool prepareOutput(const std::string &path, bool replace, PreparedOutputFile *file) {
  if (path.empty()) return true;
  *file = openPreparedOutputFile(path.c_str(), replace ? 1 : 0);
  return static_cast<bool>(*file);
}

int commitOutput(PreparedOutputFile &file, const std::string &text) {
  return commitPreparedOutputFile(file, text.data(), text.size()) == 0 ? 0 : 1;
}

// The names are listed by active taxon number or subset number, the same numbering the quartet
// records use, so an index into this list is a record label.
std::vector<std::string> groupNames(const SvdRun &run) {
  std::vector<std::string> names;
  if (run.species) {
    const Partition *p = getSetPartition(run.partition);
    for (uint32_t s = 0; s < run.nSpecies; s++) names.push_back(getSubsetName(p, s));
  } else {
    for (uint32_t t = 0; t < run.ntax; t++) names.push_back(getTaxonName(run.dataSet, t));
  }
  return names;
}

// The replicate trees' file: the head, then one tree per replicate, then the end.
struct ReplicateTreeFile {
  bool open = false;
  bool species = false;
  uint32_t written = 0;
};

// Numbers the species from 1 in subset order and puts a comma after each line but the last.
void writeSpeciesTranslateTable(const std::vector<std::string> &names) {
  writeOutputFileText("\ttranslate\n");
  for (size_t i = 0; i < names.size(); i++)
    writeOutputFileFormatted("\t\t%d %s%s\n", static_cast<int>(i + 1), quotedName(names[i].c_str()).c_str(),
                             i + 1 < names.size() ? "," : "");
  writeOutputFileText("\t\t;\n");
}

// Bootstrap: site (or locus, then site) counts drawn with replacement, scored and assembled per
// replicate.
int runBootstrap(SvdRun *run, uint32_t threads, const QuartetAssemblySettings &assembly, Tree *tree,
                 const LocusBootstrap *loci) {
  const SvdSettings &st = *run->settings;
  QuartetPatternSet *patterns = run->patterns.get();
  uint32_t n = run->species ? run->nSpecies : run->ntax;
  std::unique_ptr<SplitTable, SplitTable *(*)(SplitTable *)> table(
      newSplitTable(n, 5 * n, kSplitWeightSums | kSplitSupport), freeSplitTable);
  if (!table) return printHooks.error(0, "Not enough memory for the bootstrap.");
  // Each replicate refills the data set's store: after the run it holds the last replicate's
  // quartets, which are the ones keepQuartets keeps.
  QuartetData *record = run->record;
  ReplicateTreeFile file;
  if (run->bootstrapTrees.isOpen()) {
    // From here on the output functions write to the replicates' tree file, which was opened
    // before the analysis.
    if (run->bootstrapTrees.use() != 0) return 1;
    file.open = true;
    file.species = run->species != nullptr;
    if (file.species) {
      // The replicate trees are trees of the species, named in a TAXA block of their own.
      const std::vector<std::string> names = groupNames(*run);
      std::vector<const char *> labels;
      for (const std::string &name : names) labels.push_back(name.c_str());
      writeTreeFileHeaderWithLabels(labels.data(), static_cast<uint32_t>(labels.size()), false);
      tree->flags |= kTreeSpecies;
    } else {
      writeTreeFileHeader(false, false, run->dataSet);
    }
    // The data file's name goes inside a bracketed comment, so it is passed through commentSafe
    // first.
    writeOutputFileFormatted("[!>Trees found during each SVDQuartets bootstrap replicate using data file '%s'...]\n",
                             commentSafe(getDataFileName()).c_str());
    if (file.species)
      writeSpeciesTranslateTable(groupNames(*run));
    else
      writeTranslateTable(run->dataSet);
  }
  run->bootstrapping = true;
  showStatusText("Doing SVDQuartets bootstrap...");
  std::unique_ptr<ProgressMeter, int (*)(ProgressMeter *)> meter(
      monitorOption ? newProgress(st.nreps, 0, "Bootstrapping (SVDQuartets)") : nullptr, freeProgress);
  uint32_t done = 0;
  int rc = 0;
  for (uint32_t rep = 0; rep < st.nreps && rc == 0; rep++) {
    // Only the counts of the site patterns change; the patterns themselves stay. Without loci the
    // plain site bootstrap is done. The draw comes before the scoring both because the scores
    // depend on it and because it fixes the order in which the random stream is used.
    drawBootstrapCounts(loci, *patterns, &run->generator);
    rc = evaluateSvdQuartets(run, threads);
    double incompatible = 0;
    AssemblyRequest request;
    request.noOutput = true;
    request.showTree = false;
    if (rc == 0) {
      // A replicate whose store is empty still counts: it gives the tree without any clusters, so
      // it adds no grouping but does raise the number of replicates the support is measured
      // against.
      if (record->store && record->store->nonZero > 0)
        rc = assembleQuartetTree(record, tree, run->dataSet, assembly, request, &incompatible);
      else
        rc = buildTreeFromClusters(tree, n, {});
    }
    if (rc == 0) {
      // Every replicate enters with weight 1, matching the total given to the consensus below.
      if (addTreeSplits(table.get(), tree, true, 1.0) != 0) rc = 1;
    }
    if (rc == 0 && file.open) {
      // Unrooted output: the tree hangs from a polytomy holding every taxon.
      if (countChildren(tree->root) == 1 && !tree->root->parent) promoteRootChild(tree, nullptr);
      writeOutputFileFormatted("tree svdq_%u = [&U] ", rep + 1);
      if (writeTreeDescription(tree, false, kNoLengths, false, 0, true, ',', 0, nullptr) != 0) rc = 1;
      writeOutputFileText(";\n");
    }
    // Counted before the interrupt checks, because the splits of this replicate are already in the
    // table.
    if (rc == 0) done++;
    if (rc == 0 && meter && advanceProgress(meter.get()) == 2) rc = 2;
    if (rc == 0 && isInterruptPending()) rc = 2;
  }
  if (meter) endProgress(meter.get());
  clearStatusText();
  // Puts back the counts of the original data, which every replicate has overwritten, and lets
  // score output through again.
  patterns->counts = patterns->originalCounts;
  run->bootstrapping = false;
  if (rc == 2 && done > 0) {
    printHooks.print("\nBootstrap aborted after %u replicates\n", done);
    // The consensus of the replicates done is still made: the flag that stopped them is
    // cleared before the consensus polls it. The command still ends as interrupted.
    setInterruptPending(0);
  }
  int crc = 0;
  if (done > 0) {
    ReplicateConsensus consensus;
    consensus.table = table.get();
    consensus.dataSet = run->dataSet;
    consensus.ntax = n;
    consensus.keepAll = true;
    // The number of replicates finished, not the number asked for. After an interruption at 40 of
    // 100 the support is measured against 40.
    consensus.total = done;
    consensus.method = "bootstrap";
    // The consensus of trees of species replaces the trees in memory as a species tree: the
    // species stay assigned.
    std::optional<SpeciesMapKeeper> keeper;
    if (run->species) {
      keeper.emplace();
      if (buildSpeciesMap(run->partition, run->dataSet, nullptr) != 0)
        return printHooks.error(0, "Not enough memory for the species names.");
      consensus.speciesNames = run->dataSet->speciesNames;
    }
    crc = printResamplingConsensus(consensus);
    if (crc == 0)
      printHooks.print("\nBootstrap consensus tree stored to tree buffer (replacing previously stored tree)\n");
  }
  if (file.open) {
    writeOutputFileText("end;\n");
    const Set *outgroup = run->dataSet->taxa ? run->dataSet->taxa->outgroupTaxa : nullptr;
    // The outgroup is recorded only with trees of tips: its members are taxon numbers and would
    // mean nothing among the species numbers of a species tree file.
    if (!file.species && outgroup && setSize(outgroup) > 0) {
      writeOutputFileText("\nbegin VOKR;\n  outgroup");
      SetIterator it;
      for (uint32_t t = firstSetMember(outgroup, &it); t != kNoSetMember; t = nextSetMember(&it))
        writeOutputFileFormatted(" %u", t + 1);
      writeOutputFileText(";\nend;\n");
    }
    // The file is completed only if it holds at least one tree; otherwise it is dropped. A failure
    // to complete it turns a good result into an error but does not hide an interruption.
    if (done == 0 || run->bootstrapTrees.finish() != 0) {
      if (done == 0) run->bootstrapTrees.drop();
      if (rc == 0) rc = 1;
    } else {
      printHooks.print("\nTrees from bootstrap replicates written to treefile: %s\n", st.treefile.c_str());
    }
  }
  if (done == 0) return rc == 0 ? 1 : rc;
  // An error or interruption of the replicates takes precedence over the result of the consensus.
  return rc != 0 ? rc : crc;
}

// Parses the command and copies the options into the settings of this run. Returns 0 to go on, 1
// after an error and -1 when the command is to end without one; svdQuartetsCommand makes that last
// case a success.
int parseOptions(SvdSettings *st) {
  for (int k = 0; k < 4; k++)
    if (ensurePathBuffer(fileOptionVariables[k], "") != 0) return 1;
  // The names are blanked before the parse so that a name found there afterwards must have been
  // given in this very command. That is what decides whether a file is written; a remembered name
  // alone only fills the option back in. The taxon in all quartets and the replace flag are
  // cleared too, so they hold for one command, whereas the taxon partition carries over.
  for (int k = 0; k < 4; k++) setFileOption(k, "");
  speciesOptions.svdIncludeInAll[0] = '\0';
  interpOptions.replace = 0;
  int parsed = parseCommandOptions(kSvdQuartetsOptions, nullptr, nullptr);
  if (parsed == 0) {
    for (int k = 0; k < 4; k++) setFileOption(k, rememberedNames[k]);
    return 1;
  }
  if (parsed < 0) {
    for (int k = 0; k < 4; k++) setFileOption(k, rememberedNames[k]);
    return -1;
  }
  std::string *names[4] = {&st->qfile, &st->mrpFile, &st->treefile, &st->frobDFile};
  uint8_t *written[4] = {&speciesOptions.svdPref_saveQrtFile, &speciesOptions.svdPref_saveMrpFile,
                         &speciesOptions.svdPref_saveBtrFile, &speciesOptions.svdPref_writeFrobD};
  for (int k = 0; k < 4; k++) {
    std::string given = fileOption(k);
    *written[k] = !given.empty();
    // Only a name given now goes to the settings and replaces the remembered one. Either way the
    // option ends up showing the remembered name again.
    if (!given.empty()) {
      *names[k] = given;
      rememberedNames[k] = given;
    }
    setFileOption(k, rememberedNames[k]);
  }
  const SpeciesOptions &o = speciesOptions;
  st->exhaustive = o.svdEvalQuartets == 0;
  st->nquartets = o.svdNquartets;
  st->preferAll = o.svdPreferAllQ != 0;
  st->treeInf = std::clamp(o.svdTreeInf, 0, 2);
  // The value 3 is taken as the standard bootstrap before the clamp, which would otherwise turn it
  // into 2, the multilocus one.
  st->bootstrap = o.svdBootstrap == 3 ? 1 : std::clamp(o.svdBootstrap, 0, 2);
  st->nreps = static_cast<uint32_t>(std::max(o.svdNreps, 1));
  st->threads = svdThreadsSetting;
  st->qmcForm = o.svdQformat == 0;
  st->showScores = o.svdShowScores != 0;
  st->showSV = o.svdShowSV != 0;
  st->keepQuartets = o.svdKeepQuartets != 0;
  st->ambiguities = o.qdataAmbigs == 0 ? AmbiguityMode::Missing : AmbiguityMode::Distribute;
  st->score.plus2 = o.svdPlus2 != 0;
  st->score.lakeInvar = o.svdLakeInvar != 0;
  st->score.showing = st->showScores || st->showSV;
  st->score.weighting = static_cast<QuartetWeighting>(std::clamp(o.svdQweights, 0, 2));
  st->score.lambda = o.svdWtlambda;
  seedFromParts(o.svdSeed[0], o.svdSeed[1], o.svdSeed[2], o.svdSeed[3], &st->seedA, &st->seedB);
  st->taxPartition = o.svdTaxpartition;
  st->includeInAll = o.svdIncludeInAll;
  st->replace = interpOptions.replace != 0;
  return 0;
}

// Checks the settings against the data, works out the number of quartets, reports the plan, then
// scores, writes the files, assembles and bootstraps. Failures that come from a setting go through
// refuseSetting, so that the caller puts the former options back; later failures leave the options
// as given.
int runSvdCommand(DataSet *ds, SvdRun &run, SvdSettings &st) {
  if (st.treeInf == 1 && getBufferTreeCount(getTreeBuffer(nullptr)) == 0)
    return refuseSetting(run, printHooks.error(0, "Evaluation of trees currently in memory was requested, but there "
                                                  "are no trees in memory.\tSpecify a different option for tree "
                                                  "inference, or load trees into memory first."));
  run.ntax = ds->activeTaxonCount;
  // Nucleotides written as purines against pyrimidines are two states.
  const bool purinesPyrimidines = (ds->dataFlags & kDataNucleotide) && ds->symbolCount == 4 && isRYCoded(ds);
  run.K = st.score.K = purinesPyrimidines ? 2 : std::max(2u, std::min(ds->symbolCount, 4u));
  // Lake's invariants read the 16 x 16 table of four-state (A, C, G, T) patterns.
  if (st.score.lakeInvar && run.K != 4)
    return refuseSetting(run, printHooks.error(0, "Lake's linear invariants ('lakeInvar') are only supported for "
                                                  "data with 4 character states."));
  // The flattening is K^2 x K^2: no rank beyond K^2 can be expected of it.
  const int32_t mostRank = static_cast<int32_t>(run.K * run.K);
  if (speciesOptions.svdForceRank < 0 || speciesOptions.svdForceRank > mostRank) {
    const std::string given = std::to_string(speciesOptions.svdForceRank);
    return refuseSetting(run, reportIntegerOutOfRange("forceRank", given.c_str(), 0, mostRank, nullptr));
  }
  if (!st.taxPartition.empty()) {
    // The option's own variable, by which the error names the option.
    if (parseSpeciesPartitionOption(speciesOptions.svdTaxpartition, ds, kSvdQuartetsOptions, &run.species,
                                    &run.partition) != 0)
      return refuseSetting(run, 1);
  }
  run.nSpecies = run.species ? run.species->speciesCount : run.ntax;
  // The word 'no', in any case, means the same as an empty value. The name is looked up among the
  // subsets when there is a species partition and among the taxa otherwise, and the result is an
  // index of that same kind.
  if (!st.includeInAll.empty() && compareIgnoringCase(st.includeInAll.c_str(), "no") != 0) {
    if (run.species) {
      int32_t s = findSubsetIndex(getSetPartition(run.partition), st.includeInAll.c_str());
      if (s < 0)
        return refuseSetting(run, printHooks.error(0, "A subset named \"%s\" is not present in the taxon partition "
                                                      "'%s'.\tCheck the spelling, and verify that you are are using "
                                                      "the intended taxon partition to assign tips to species.",
                                                   st.includeInAll.c_str(), run.partition->name));
      run.included = s;
    } else {
      int32_t t = findTaxon(st.includeInAll.c_str(), nullptr, nullptr, ds, 0);
      // A taxon number covers the whole matrix while the quartets use active numbers, so it is
      // converted. A deleted or unknown taxon ends as UINT32_MAX and fails the range test below.
      uint32_t active = t >= 0 && ds->taxa && !isTaxonDeleted(static_cast<uint32_t>(t), ds)
                            ? ds->taxa->taxonToActive[t]
                            : UINT32_MAX;
      if (t < 0 || active >= ds->activeTaxonCount)
        return refuseSetting(run, printHooks.error(0, "Taxon identifier \"%s\" is unrecognized.\tIt must be an "
                                                      "integer between 1 and %d or a previously defined taxon label, "
                                                      "and cannot represent a deleted taxon.",
                                                   st.includeInAll.c_str(), static_cast<int>(ds->activeTaxonCount)));
      run.included = static_cast<int32_t>(active);
    }
  }
  // The included taxon or species counts as one of the four, so three others are still there for
  // the free positions.
  if (run.nSpecies < 4)
    return printHooks.error(0, "SVDQuartets needs at least four taxa.");
  // Quartet records hold 16-bit taxon numbers.
  if (run.nSpecies > 65535)
    return printHooks.error(0, "SVDQuartets is limited to 65535 taxa or species.");
  run.patterns = buildQuartetPatterns(ds, run.K, purinesPyrimidines);
  if (!run.patterns) return 1;
  LocusBootstrap loci;
  if (st.bootstrap == 2 && prepareLocusBootstrap(*run.patterns, ds->charCount, "svdQuartets", loci) != 0)
    return refuseSetting(run, 1);
  // Distinct quartets.
  if (run.species) {
    // Counts quartets of tips from four different species: every set of four species adds the
    // product of its member counts. Sizes 2, 1, 1 and 3 give 6. With an included species the sum
    // runs over sets of three others and is multiplied by its size at the end. The result must
    // equal the number of positions QuartetWalk goes through, since it becomes count.
    const auto &c = run.species->memberCounts;
    double total = 0;
    uint32_t S = run.nSpecies;
    if (run.included >= 0) {
      for (uint32_t a = 0; a < S; a++)
        for (uint32_t b = a + 1; b < S; b++)
          for (uint32_t d = b + 1; d < S; d++)
            if (int32_t(a) != run.included && int32_t(b) != run.included && int32_t(d) != run.included)
              total += double(c[a]) * c[b] * c[d];
      total *= c[run.included];
    } else {
      for (uint32_t a = 0; a < S; a++)
        for (uint32_t b = a + 1; b < S; b++)
          for (uint32_t d = b + 1; d < S; d++)
            for (uint32_t e = d + 1; e < S; e++) total += double(c[a]) * c[b] * c[d] * c[e];
    }
    run.distinct = total;
  } else {
    run.distinct = run.included >= 0 ? binomialCoefficient(run.ntax - 1, 3) : binomialCoefficient(run.ntax, 4);
  }
  // A random sample at least as large as the number of distinct quartets is replaced by all of
  // them when preferAll is set. With the default of 100000, 40 taxa give 91390 quartets and are
  // done exhaustively, while 41 give 101270 and are sampled. The outcome is written back to the
  // settings, which the scoring functions read.
  bool exhaustive = st.exhaustive || (st.preferAll && run.distinct <= st.nquartets);
  st.exhaustive = exhaustive;
  double wanted = exhaustive ? run.distinct : st.nquartets;
  if (wanted > 4294967295.0)
    return refuseSetting(run, printHooks.error(0, "Number of quartets to be sampled (%g) exceeds the limit of %u.\t%s",
                                               wanted, 4294967295u,
                                               exhaustive ? "You must instead use random sampling of quartets."
                                                          : "Please specify a smaller number of quartets."));
  // Tested after rounding: a request of 0.4 rounds to 0 and is refused, 0.6 counts as 1. A count
  // of at least 1 is also what the thread division relies on.
  if (std::nearbyint(wanted) < 1)
    return refuseSetting(run, printHooks.error(0, "The number of quartets evaluated cannot be zero.\tPlease specify "
                                                  "a different value for '%s'.\n",
                                               "nquartets"));
  run.count = static_cast<uint64_t>(std::nearbyint(wanted));
  run.recordsPerQuartet = st.score.weighting != QuartetWeighting::None ? 3 : 1;
  uint32_t K = run.K;
  // A forced rank comes first. Otherwise the single shared tree expects rank K and the coalescent
  // model K(K+1)/2: 4 against 10 for four states, 2 against 3 for two.
  st.score.rank = speciesOptions.svdForceRank != 0 ? static_cast<uint32_t>(std::max(speciesOptions.svdForceRank, 0))
                  : speciesOptions.svdTreemodel == 1 ? K
                                                     : K * (K + 1) / 2;
  st.score.charCount = ds->charCount;
  uint32_t threads = st.threads;
  if (threads == 0) threads = std::max(getUsableCoreCount(), 1u);
  // Showing scores overrides even an explicit thread count; a note about it is printed with the
  // settings.
  if (st.score.showing) threads = 1;
  threads = static_cast<uint32_t>(std::min<uint64_t>(threads, run.count));
  QuartetAssemblySettings assembly = quartetAssemblySettingsFromOptions();
  run.hashThresholdBytes = assembly.hashThresholdBytes;
  // Taken before the automatic value is replaced by the scoring threads, because the settings
  // report needs to tell the two apart.
  uint32_t searchThreads = assembly.threads;  // as given: 0 is shown as automatic
  if (assembly.threads == 0) assembly.threads = threads;
  // The bootstrap tree file is opened before the work: a file that cannot be made is
  // reported at once.
  if (!st.treefile.empty() && st.bootstrap) {
    int orc = run.bootstrapTrees.open(st.treefile.c_str(), false);
    if (orc != 0) return refuseSetting(run, 1);
  }
  // Settings.
  printHooks.print("\nAnalysis using SVDQuartets method\n\n");
  printHooks.print("  Number of taxa (lineages) in the analysis = %d\n", static_cast<int>(run.ntax));
  if (run.species) {
    printHooks.print("  Tips assigned to species using taxon partition '%s'\n", run.partition->name);
    if (run.included >= 0)
      printHooks.print("  A member of taxon subset '%s' will be included in every quartet as a rooted-triple "
                       "outgroup\n",
                       getSubsetName(getSetPartition(run.partition), static_cast<uint32_t>(run.included)).c_str());
  } else {
    printHooks.print("  No species-membership partition is in effect; assuming one tip per species\n");
    if (run.included >= 0)
      printHooks.print("  Tip \b'%s' (%d) will be included in every quartet as a rooted-triple outgroup\n",
                       getTaxonName(ds, static_cast<uint32_t>(run.included)),
                       static_cast<int>(ds->taxa->activeToTaxon[run.included]) + 1);
  }
  if (exhaustive)
    printHooks.print("  Quartet sampling = exhaustive (%u quartet%s)\n", static_cast<uint32_t>(run.count),
                     run.count == 1 ? "" : "s");
  else {
    printHooks.print("  Quartet sampling = random (seed = %s)\n", seedText(st.seedA, st.seedB).c_str());
    printHooks.print("  Number of random quartets sampled = %u\n", static_cast<uint32_t>(run.count));
    printHooks.print("    This number equals the number of taxa raised to the power of %.4g,\n",
                     std::log(double(run.count)) / std::log(double(run.ntax)));
    printHooks.print("    and represents %.4g%% of the total number of distinct quartets\n",
                     100.0 * run.count / run.distinct);
  }
  if (st.score.weighting == QuartetWeighting::Reciprocal)
    printHooks.print("  Quartets weighted using 'reciprocal' method\n");
  if (st.score.plus2) printHooks.print("  Using \"Erik+2\" normalization\n");
  if (st.bootstrap) {
    if (st.bootstrap == 2)
      printHooks.print("  Doing multilocus bootstrap analysis using character partition '%s' to designate loci\n",
                       loci.partitionName.c_str());
    else
      printHooks.print("  Doing standard bootstrap analysis\n");
    if (exhaustive)
      printHooks.print("    Initial bootstrap seed = %s\n", seedText(st.seedA, st.seedB).c_str());
    else
      printHooks.print("    Initial bootstrap seed comes from same sequence as random quartet sampling\n");
    printHooks.print("    Number of bootstrap replicates = %d\n", static_cast<int>(st.nreps));
  }
  if (speciesOptions.svdForceRank != 0)
    printHooks.print("  Expected rank of flattening matrix = %d\n", static_cast<int>(st.score.rank));
  else
    printHooks.print("  Tree model = %s (expected rank of flattening matrix for true tree = %d)\n",
                     speciesOptions.svdTreemodel == 1 ? "shared tree for all sites" : "multispecies coalescent",
                     static_cast<int>(st.score.rank));
  printHooks.print("  ");
  printThreadUsage(threads);
  if (st.score.showing && st.threads != 1)
    printHooks.print("  (note: multithreading is not allowed when outputting SVD scores and/or singular values)\n");
  if (st.treeInf != 1) {
    printHooks.print("  Tree search:\n");
    // The assembly settings stand under the heading, as within the block they belong to.
    changeIndent(2);
    printQuartetSearchSettings(assembly, searchThreads != 0 && searchThreads != threads ? searchThreads : 0);
    changeIndent(-2);
  }
  if (!st.qfile.empty())
    printHooks.print("  Writing quartet information in %s format to file: %s\n", st.qmcForm ? "QMC" : "QFM",
                     st.qfile.c_str());
  if (!st.mrpFile.empty())
    printHooks.print("  Writing quartet information in MRP format to file: %s\n", st.mrpFile.c_str());
  if (!st.treefile.empty() && st.bootstrap)
    printHooks.print("  Writing trees for bootstrap replicates to file: %s\n", st.treefile.c_str());
  if (!st.frobDFile.empty()) printHooks.print("  Writing Frobenius distances to file: %s\n", st.frobDFile.c_str());
  // The files are written when the scoring is done; those not written then are dropped.
  PreparedOutputFile qOut, mrpOut, frobOut;
  // All three are opened before the scoring, so a path that cannot be used ends the command before
  // the long work. An empty name passes without opening anything.
  if (!prepareOutput(st.qfile, st.replace, &qOut) || !prepareOutput(st.mrpFile, st.replace, &mrpOut) ||
      !prepareOutput(st.frobDFile, st.replace, &frobOut))
    return 1;
  // The record.
  std::unique_ptr<QuartetData> record = newQuartetData(run.nSpecies, false, false, run.patterns.get(), threads);
  if (!record) return 1;
  // Weights matter even without a weighting scheme when quartets are drawn at random or when
  // species factors apply: the records of a species set are fractions.
  record->weighted = st.score.weighting != QuartetWeighting::None || !exhaustive || run.species;
  if (run.species) record->speciesPartition = run.partition;
  markUsableSites(record.get(), run.patterns.get(), st.ambiguities);
  // The plain pointer is taken before ownership passes to the data set. The record object itself
  // does not move, so the pointer stays good until the data set's quartets are freed or replaced.
  run.record = record.get();
  replaceQuartetData(ds, std::move(record));
  // The only seeding of the run. The sample of quartets and all replicates then follow from one
  // stream, so a seed reproduces the whole analysis.
  seedRandomGenerator(&run.generator, st.seedA, st.seedB);
  Tree *tree = getWorkingTree();
  if (st.treeInf == 0) {
    resetTrees(0, 0);
    clearSettingsSummary();  // it told of the trees the quartets' tree replaces
  }
  if (run.species && !st.qfile.empty()) printSpeciesMembership(run.partition);
  // The species name the tree that is about to replace the trees in memory; trees kept in memory
  // stay as they are (a bootstrap consensus names its species itself).
  if (run.species && st.treeInf == 0 && buildSpeciesMap(run.partition, ds, nullptr) != 0)
    return printHooks.error(0, "Not enough memory for the species names.");
  TimeStamp start{}, end{};
  stampTimer(&start);
  showStatusText("Evaluating SVD scores for quartets...");
  if (st.score.showing) printSvdScoreHeader(st.score, run.ntax, run.count);
  std::unique_ptr<ProgressMeter, int (*)(ProgressMeter *)> meter(
      monitorOption ? newProgress(static_cast<uint32_t>(std::min<uint64_t>(run.count, UINT32_MAX)), 0,
                                  st.exhaustive ? "Getting SVD scores for all quartets"
                                                : "Getting SVD scores for random quartets")
                    : nullptr,
      freeProgress);
  if (meter && threads > 1) enableProgressLock(meter.get());
  run.meter = meter.get();
  int rc = evaluateSvdQuartets(&run, threads);
  // The meter counts quartets of this first scoring only. Cleared here, it is not advanced by the
  // scoring inside replicates, which has a meter of its own counting replicates.
  run.meter = nullptr;
  clearStatusText();
  if (rc == 2) {
    printHooks.print("\nSVDQuartets analysis aborted.\n");
    return 2;
  }
  if (rc != 0) return rc;
  QuartetStore *store = run.record->store.get();
  // An empty store means that every quartet was rejected. The quartet and matrix files are then
  // not written, and the tree made below has no clusters.
  bool any = store && store->nonZero > 0;
  if (any) {
    // An accepted quartet makes one record, or three when weighted; a rejected one none.
    uint64_t rejected = run.count - run.recordCount / run.recordsPerQuartet;
    if (rejected > 0)
      printHooks.print("\n%u uninformative/indecisive quartets were discarded\n", static_cast<uint32_t>(rejected));
    if (!st.mrpFile.empty()) {
      if (commitOutput(mrpOut, mrpText(run, groupNames(run))) != 0) return 1;
      printHooks.print("Quartet information written to file (MRP format): %s\n", st.mrpFile.c_str());
    }
    if (!st.qfile.empty()) {
      if (commitOutput(qOut, quartetFileText(run, st.qmcForm)) != 0) return 1;
      printHooks.print("Quartet information written to file (%s format): %s\n", st.qmcForm ? "QMC" : "QFM",
                       st.qfile.c_str());
    }
  } else {
    printHooks.print("\nNo informative quartets were found in SVDQuartets analysis.\n");
  }
  if (!st.frobDFile.empty()) {
    // The header has one numbered column for each of the K x K values, 16 for four states, after
    // the two named ones. This file is written even when no quartet was accepted.
    std::string header = "tree\tnsites";
    char text[32];
    for (uint32_t i = 1; i <= K * K; i++) {
      std::snprintf(text, sizeof text, "\t%u", i);
      header += text;
    }
    if (commitOutput(frobOut, header + "\n" + run.frobLines) != 0) return 1;
  }
  if (st.treeInf == 1) {
    rc = printQuartetScores(run.record, ds);
  } else if (st.treeInf == 0) {
    double incompatible = 0;
    if (any) {
      AssemblyRequest request;
      request.originCode = 12;
      request.analysisName = "SVDQuartets";
      request.showTree = true;
      request.speciesTree = run.species != nullptr;
      request.meter = meter.get();
      if (meter) restartProgress(meter.get(), 1, "Assembling quartets");
      showStatusText("Assembling quartets...");
      rc = assembleQuartetTree(run.record, tree, ds, assembly, request, &incompatible);
      clearStatusText();
      if (rc == 2) printHooks.print("\nQuartet assembly aborted by user.\n");
    } else {
      rc = buildTreeFromClusters(tree, run.nSpecies, {});
    }
  }
  if (meter) endProgress(meter.get());
  // Skipped when only the trees in memory were to be scored. With no tree inference it still runs,
  // and then its consensus is the only tree made.
  if (rc == 0 && st.bootstrap && st.treeInf != 1) rc = runBootstrap(&run, threads, assembly, tree, st.bootstrap == 2 ? &loci : nullptr);
  stampTimer(&end);
  printTimeUsed(&start, &end, 0, " for SVDQuartet analysis", nullptr);
  return rc;
}

} // namespace

// Handles the threads option for the option parser: reads it, shows it, resets it, and saves or
// restores it around a command. Unknown operations are accepted and do nothing.
int svdThreadsOptionHandler(int operation, OptionDescriptor *option, void *place) {
  switch (operation) {
  case OptionParse: {
    char token[256];
    if (readToken(token, sizeof token, nullptr, ";", nullptr, 0) < 0) return 1;
    if (compareIgnoringCase(token, "auto") == 0) {
      svdThreadsSetting = 0;
      return 0;
    }
    char *end = nullptr;
    long v = std::strtol(token, &end, 10);
    // Rejects text without digits, digits followed by anything else such as 4x, and values outside
    // 1 to 1024. The setting is changed only after all tests, so a bad value leaves the old one in
    // place.
    if (end == token || *end != '\0' || v < 1 || v > 1024)
      return printHooks.error(0, "Invalid number specified for the number of threads.\tUse a small integer value, "
                                 "or 'auto'.");
    svdThreadsSetting = static_cast<uint32_t>(v);
    return 0;
  }
  case OptionValueText:
    if (place)
      *static_cast<std::string *>(place) = svdThreadsSetting == 0 ? "auto" : std::to_string(svdThreadsSetting);
    return 0;
  case OptionReset:
    svdThreadsSetting = 2;
    return 0;
  case OptionSave:
    // Fits a signed integer, since the value is 0 or at most 1024.
    option->saved.integer = static_cast<int32_t>(svdThreadsSetting);
    return 0;
  case OptionRestore:
    svdThreadsSetting = static_cast<uint32_t>(option->saved.integer);
    return 0;
  default:
    return 0;
  }
}

// Clears the flag after printing, so the note appears once for each use of the old option and not
// on later commands.
int retiredSpeciesTreeNotice(OptionDescriptor *) {
  if (!speciesOptions.svdSpeciesTree) return 0;
  printHooks.print("\nNote: The 'speciesTree' option is no longer available, and the 'partition' option has been "
                   "renamed to '%s'.  Use \"%s=<name>\" to assign tips to species, or \"%s=none\" to suppress the "
                   "use of a previously specified taxpartition.\n",
                   "taxpartition", "taxpartition", "taxpartition");
  speciesOptions.svdSpeciesTree = 0;
  return 0;
}

int svdQuartetsCommand() {
  DataSet *ds = getActiveDataSet();
  if (!ds || !(ds->dataFlags & kDataCharacters)) return printHooks.error(0, "No data have been read.");
  if (ds->symbolCount > 4)
    return printHooks.error(0, "SVDQuartets is only supported for data with 4 or fewer character states.");
  SvdSettings st;
  // The settings before the options are read, the remembered file names with them: a value
  // refused after the parse puts them all back.
  const std::vector<std::string> names(std::begin(rememberedNames), std::end(rememberedNames));
  // Must be taken before parseOptions changes anything; the file names are copied separately
  // because they live outside the option variables.
  OptionSettingsSnapshot settings(kSvdQuartetsOptions);
  int parsed = parseOptions(&st);
  if (parsed != 0) return parsed < 0 ? 0 : 1;
  SvdRun run;
  run.dataSet = ds;
  run.settings = &st;
  // Paired with the call below. runSvdCommand has many return points, so the scope is opened and
  // closed here, around it.
  enterOrLeaveInterruptScope(1);
  int rc = runSvdCommand(ds, run, st);
  enterOrLeaveInterruptScope(0);
  if (run.refused) {
    settings.restore();
    for (int k = 0; k < 4; k++) {
      rememberedNames[k] = names[k];
      setFileOption(k, names[k]);
    }
  } else {
    settings.keep();
  }
  // The stored quartets stay only when asked for and the analysis succeeded.
  if (rc != 0 || !st.keepQuartets) freeQuartetData(ds);
  freeSpeciesMap(run.species);
  return rc;
}
