// The species assignment of a taxon partition: labels and outgroup species on the data set
// and tree buffer, the lineage-by-species map of the quartet methods and its refusals, and
// the membership table.
#include "species/species_map.h"

#include <gtest/gtest.h>

#include "../trees/trees_test_support.h"
#include "core/integer_set.h"
#include "core/run_state.h"
#include "core/string_utils.h"
#include "data/data_commands.h"
#include "data/data_events.h"
#include "data/named_sets.h"
#include "data/partitions.h"
#include "data/taxon_status.h"
#include "lang/interp_options.h"
#include "lang/option_sets.h"
#include "species/species_options.h"
#include "support/interp_test_support.h"
#include "trees/tree_buffer.h"
#include "trees/tree_display.h"

using namespace testing_support;

namespace {

// Runs the species code on eight taxa, a1 to e1, whose partitions are defined by running the real
// command on a text. buildSpeciesMap installs a partition on the data set, its tree buffer and the
// working tree, while newSpeciesMap returns a separate map that the test must free. Partition
// texts count taxa from 1 but the set and map calls count from 0, so taxon 3 of a definition is
// index 2. Printed text and errors are read back through captured().
class SpeciesMapTest : public ::testing::Test {
 protected:
  SpeciesMapTest() {
    initBuiltinSets(data.get());
    interpOptions.errorStop = 0;
  }
  // The data set's speciesPartition points at a named set, so the assignment is cleared before the
  // named sets are released. The member data is still alive here, since members are destroyed
  // after this body.
  ~SpeciesMapTest() override {
    clearSpeciesMap(data.get());
    releaseNamedSets(false);
  }
  // The name to look up is the text before the first blank or equals sign, so "v (vector notokens)
  // = ..." gives "v". A failing command is only recorded here, so callers check the result for
  // null.
  NamedSet *partition(const char *definition) {
    MemoryInput input(definition);
    EXPECT_EQ(taxPartitionCommand(), 0);
    std::string name(definition, std::strcspn(definition, " ="));
    return findTaxPartition(name.c_str());
  }
  // Takes an index from 0. The active taxa are derived from the deleted set, so they must be
  // rebuilt after each change to it.
  void deleteTaxon(uint32_t taxon) {
    addSetMember(data.get()->taxa->deletedTaxa, taxon);
    rebuildActiveTaxa(data.get());
  }
  std::vector<std::string> labels(const StringList *list) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < getStringListCount(list); i++) out.push_back(getStringListItem(list, i));
    return out;
  }
  // Declared before data, so it is constructed first and destroyed last, and is in place for the
  // whole life of the data set.
  CapturedOutput output;
  TreesDataSet data{{"a1", "a2", "b1", "b2", "c1", "d1", "d2", "e1"}};
};

TEST_F(SpeciesMapTest, PartitionLabelsTipsAndNoneUndoesIt) {
  NamedSet *species = partition("sp = Apis: 1-2, Bomb: 3-4, Crab: 5, Dros: 6-7, Ephe: 8;");
  ASSERT_NE(species, nullptr);
  DataSet *ds = data.get();
  // Dros holds one outgroup taxon among ingroup taxa; Apis only a deleted one.
  addSetMember(ds->taxa->outgroupTaxa, 6);
  // Index 6 is d2, the second taxon of Dros, and index 1 is a2 of Apis.
  addSetMember(ds->taxa->outgroupTaxa, 1);
  deleteTaxon(1);
  // The buffer is fetched before the species are installed, so the checks below show that an
  // existing buffer is updated too.
  TreeBuffer *buffer = getTreeBuffer(nullptr);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buildSpeciesMap(species, ds, nullptr), 0);
  EXPECT_EQ(labels(ds->speciesNames), (std::vector<std::string>{"Apis", "Bomb", "Crab", "Dros", "Ephe"}));
  EXPECT_EQ(ds->speciesPartition, species);
  // These compare pointers: the buffer and the working tree share the data set's list instead of
  // holding copies. Undoing the assignment must therefore reset them as well, or they would keep a
  // stale pointer.
  EXPECT_EQ(getBufferTaxonNames(buffer), ds->speciesNames);
  EXPECT_EQ(getTreeTaxonNames(getWorkingTree()), ds->speciesNames);
  ASSERT_EQ(buffer->outgroupSpecies, ds->outgroupSpecies);
  EXPECT_FALSE(isSetMember(ds->outgroupSpecies, 0));
  EXPECT_TRUE(isSetMember(ds->outgroupSpecies, 3));
  // The set ranges over the five species, not the eight taxa.
  EXPECT_EQ(getSetUniverseSize(ds->outgroupSpecies), 5u);
  ASSERT_NE(speciesPartitionName(), nullptr);
  EXPECT_STREQ(speciesPartitionName(), "sp");

  Set *out = newSet(5), *in = newSet(5);
  // One undeleted outgroup taxon puts the whole species in the outgroup, so Dros (index 3) goes
  // out although d1 is ingroup. Apis stays in because its only outgroup taxon is deleted, which
  // leaves 1 out and 4 in.
  splitSpeciesByOutgroup(out, in);
  EXPECT_EQ(setSize(out), 1u);
  EXPECT_TRUE(isSetMember(out, 3));
  EXPECT_EQ(setSize(in), 4u);
  // An outgroup defined after the species were installed is the one that roots them.
  removeSetMember(ds->taxa->outgroupTaxa, 6);
  addSetMember(ds->taxa->outgroupTaxa, 7);
  // Both sets are emptied so that the sizes below count the second split alone. Index 7 is e1, the
  // one taxon of Ephe, so species 4 is now the outgroup.
  clearSet(out);
  clearSet(in);
  splitSpeciesByOutgroup(out, in);
  EXPECT_EQ(setSize(out), 1u);
  EXPECT_TRUE(isSetMember(out, 4));
  EXPECT_EQ(setSize(in), 4u);
  freeSet(out);
  freeSet(in);

  ASSERT_EQ(buildSpeciesMap(nullptr, ds, nullptr), 0);
  EXPECT_EQ(ds->speciesNames, nullptr);
  EXPECT_EQ(ds->speciesPartition, nullptr);
  EXPECT_EQ(ds->outgroupSpecies, nullptr);
  EXPECT_EQ(getBufferTaxonNames(buffer), nullptr);  // the data set's own taxon names
  EXPECT_EQ(getTreeTaxonNames(getWorkingTree()), nullptr);
  EXPECT_EQ(buffer->outgroupSpecies, nullptr);
  EXPECT_EQ(speciesPartitionName(), nullptr);
}

// The species code listens from start-up: the assignment names the taxa and partitions of a
// data set whose taxa go, and goes first.
TEST_F(SpeciesMapTest, TheAssignmentGoesWithTheReleasedTaxa) {
  NamedSet *species = partition("sp = Apis: 1-2, Bomb: 3-4, Crab: 5, Dros: 6-7, Ephe: 8;");
  ASSERT_NE(species, nullptr);
  ASSERT_EQ(buildSpeciesMap(species, data.get(), nullptr), 0);
  ASSERT_NE(speciesPartitionName(), nullptr);
  // Only the announcement is made and the taxa themselves stay, so the fixture's destructor can
  // still use the data set. It then clears an assignment that is already gone.
  dataEvents().taxaReleasing.announce(data.get());
  EXPECT_EQ(data.get()->speciesNames, nullptr);
  EXPECT_EQ(data.get()->speciesPartition, nullptr);
  EXPECT_EQ(speciesPartitionName(), nullptr);
}

TEST_F(SpeciesMapTest, UnnamedSubsetsAreNamedAfterThePartition) {
  // The vector form gives one symbol per taxon, so xxyyzzww makes four subsets of two taxa without
  // names of their own.
  NamedSet *vec = partition("v (vector notokens) = xxyyzzww;");
  ASSERT_NE(vec, nullptr);
  ASSERT_EQ(buildSpeciesMap(vec, data.get(), nullptr), 0);
  const Partition *p = getSetPartition(vec);
  for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(getStringListItem(data.get()->speciesNames, i), getSubsetName(p, i));
}

TEST_F(SpeciesMapTest, LineagesGroupedBySpeciesWithoutDeletedTaxa) {
  NamedSet *species = partition("sp = Apis: 1-2, Bomb: 3-4, Crab: 5, Dros: 6-7 8;");
  deleteTaxon(2);  // b1
  SpeciesMap *map = newSpeciesMap(data.get(), species);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->speciesCount, 4u);
  // Lineages are listed species by species: 0 1 for Apis, 3 for Bomb, 4 for Crab and 5 6 7 for
  // Dros. The deleted index 2 is left out, so the counts 2, 1, 1 and 3 add up to 7.
  EXPECT_EQ(map->members, (std::vector<uint32_t>{0, 1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(map->memberCounts, (std::vector<uint32_t>{2, 1, 1, 3}));
  // The first subscript is the species and the second the position within it, so [3][2] is the
  // third lineage of Dros, index 7.
  EXPECT_EQ(map->firstMember[1][0], 3u);
  EXPECT_EQ(map->firstMember[3][2], 7u);
  const std::vector<uint32_t> &active = data.get()->taxa->taxonToActive;
  // speciesOfLineage is indexed by active number, so a taxon index has to go through taxonToActive
  // first.
  EXPECT_EQ(map->speciesOfLineage[active[3]], 1u);
  EXPECT_EQ(map->speciesOfLineage[active[7]], 3u);
  EXPECT_EQ(freeSpeciesMap(map), nullptr);
  EXPECT_EQ(freeSpeciesMap(nullptr), nullptr);
  EXPECT_TRUE(captured().errors.empty());
}

TEST_F(SpeciesMapTest, RefusedMaps) {
  struct Case {
    const char *definition;
    const char *name;
    const char *message;
  };
  const Case cases[] = {
      {"three = x: 1-3, y: 4-6, z: 7-8;", "three",
       "\"Species-tree\" estimation with SVDQuartets is permitted only with taxon partitions containing four or "
       "more subsets.\tFor fewer than four species, there is only one possible unrooted tree, so the analysis "
       "would not be meaningful."},
      // Other subsets are fine; the one whose lineages are all deleted is named.
      {"gone = w: 1-2, x: 3, y: 4-6, z: 7-8;", "gone",
       "Subset 'x' of partition 'gone' has no (non-deleted) members.\tFor species-tree estimation with multiple "
       "lineages per species, the taxon partition defining species membership must assign at least one lineage "
       "to each species."},
  };
  // Index 2 is taxon 3, the whole of subset x in "gone". In "three" the subset x keeps taxa 1 and
  // 2, so that case is refused for its three subsets alone.
  deleteTaxon(2);
  for (const Case &c : cases) {
    // Errors pile up across cases, so they are cleared to let each case check that exactly one was
    // reported.
    captured().errors.clear();
    NamedSet *set = partition(c.definition);
    ASSERT_NE(set, nullptr) << c.name;
    EXPECT_EQ(newSpeciesMap(data.get(), set), nullptr) << c.name;
    EXPECT_EQ(captured().errors, std::vector<int>{0}) << c.name;
    EXPECT_EQ(captured().lastMessage, c.message);
  }
}

TEST_F(SpeciesMapTest, PartitionOptionValue) {
  NamedSet *species = partition("sp = Apis: 1-2, Bomb: 3-4, Crab: 5, Dros: 6-8;");
  // This points into the global options, and the parser edits the text in place, as "NONE" turning
  // into an empty string shows. The last line of the test empties it so that no setting reaches
  // later tests.
  char *text = speciesOptions.svdTaxpartition;
  SpeciesMap *map = nullptr;
  const NamedSet *chosen = nullptr;
  // "none" in capitals turns the option off and touches nothing else.
  std::strcpy(text, "NONE");
  EXPECT_EQ(parseSpeciesPartitionOption(text, data.get(), kSvdQuartetsOptions, &map, &chosen), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(chosen, nullptr);

  std::strcpy(text, "nosuch");
  EXPECT_EQ(parseSpeciesPartitionOption(text, data.get(), kSvdQuartetsOptions, &map, &chosen), 1);
  EXPECT_EQ(captured().lastMessage,
            "No taxon partition matching the name 'nosuch' has been defined.\tThe name specified for 'taxpartition' "
            "must match a previously defined taxon partition (specify \"taxpartition=none\" to turn this option off).");
  EXPECT_EQ(map, nullptr);

  // The name is matched without regard to case. On success the caller owns the new map and frees
  // it, while chosen points at the partition that is already defined.
  std::strcpy(text, "SP");
  EXPECT_EQ(parseSpeciesPartitionOption(text, data.get(), kSvdQuartetsOptions, &map, &chosen), 0);
  EXPECT_EQ(chosen, species);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->speciesCount, 4u);
  freeSpeciesMap(map);
  text[0] = '\0';
}

TEST_F(SpeciesMapTest, MembershipTable) {
  NamedSet *species = partition("sp = Apis: 1-2, Bombus: 3-4, Crab: 5, Dros: 6-8;");
  EXPECT_EQ(printSpeciesMembership(species), 0);
  EXPECT_EQ(captured().printed,
            "\nSpecies membership defined by taxon partition \"sp\" (used in quartet output files):\n\n"
            // The name column is the longest name plus 4 wide; the rule spans the heading.
            "               Species  Lineage\n"
            "    Name         index  indices\n"
            "-------------------------------\n"
            "    Apis             1  \b1-2\n"
            "    Bombus           2  \b3-4\n"
            "    Crab             3  \b5\n"
            "    Dros             4  \b6-8\n");
  // An interrupt stops the table after the line being printed.
  captured().printed.clear();
  // The interrupt is pending before the call, so the table stops after its first row and the call
  // returns 2. The flag is reset by hand so that later tests do not see it.
  setInterruptPending(1);
  EXPECT_EQ(printSpeciesMembership(species), 2);
  setInterruptPending(0);
  EXPECT_EQ(captured().printed.find("Bombus"), std::string::npos);
  EXPECT_NE(captured().printed.find("    Apis             1  \b1-2\n"), std::string::npos);
}

} // namespace
