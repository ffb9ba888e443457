// The assignment of lineages (taxa) to species given by a taxon partition: the labels and
// outgroup species that species trees use, and the lineage-by-species map through which the
// quartet methods expand quartets of species into quartets of lineages.
#pragma once

#include <cstdint>
#include <vector>

struct DataSet;
struct NamedSet;
struct Set;
struct TreeBuffer;

// Lineages grouped by species. The invariant: at least four species, each with at least one
// non-deleted lineage.
struct SpeciesMap {
  std::vector<uint32_t> speciesOfLineage;  // by active taxon index (sized by all taxa)
  std::vector<const uint32_t *> firstMember;  // per species, into members
  std::vector<uint32_t> members;           // matrix taxon numbers grouped by species
  std::vector<uint32_t> memberCounts;      // per species
  uint32_t speciesCount = 0;
};

// Installs the species assignment of taxPartition (null: undoes it, the tips carry taxon
// names again and the working tree is no species tree) on the data set, the working tree and
// buffer (null: the current buffer).
// 0, or 1 when memory ran out (the assignment is then cleared).
int buildSpeciesMap(const NamedSet *taxPartition, DataSet *dataSet, TreeBuffer *buffer);
// Forgets the data set's species names, partition and outgroup species.
void clearSpeciesMap(DataSet *dataSet);
// The partition whose species label the tips of the trees in memory (looked up by name, should
// it have been redefined), or null when the tips carry taxon names: what a command that fails
// after installing another assignment puts back.
const NamedSet *speciesPartitionInForce(const DataSet *dataSet);
// Whether species i of taxPartition is the taxon of active index i alone, for every active
// taxon: only then are tips labelled by its species the taxa of the same numbers.
bool speciesAreTaxaInOrder(const DataSet *dataSet, const NamedSet *taxPartition);
// Listener of the trees' replacement: trees of taxa take the place of the species trees, so
// the active data set's species assignment is undone (as buildSpeciesMap with no partition
// undoes it) and the main buffer no longer holds species trees; nothing while a
// SpeciesMapKeeper lives.
void forgetSpeciesOfReplacedTrees();
// While one lives, replacing the trees in memory keeps the species assignment: the speciesTree
// command installs it before the species tree it reads replaces the trees.
struct SpeciesMapKeeper {
  SpeciesMapKeeper();
  ~SpeciesMapKeeper();
  SpeciesMapKeeper(const SpeciesMapKeeper &) = delete;
  SpeciesMapKeeper &operator=(const SpeciesMapKeeper &) = delete;
};
// Puts every species of the current buffer's outgroup-species set into outgroupSet when it
// holds an outgroup taxon, else into ingroupSet (outgroup rooting of species trees).
void splitSpeciesByOutgroup(Set *outgroupSet, Set *ingroupSet);

// The lineages of each species of taxPartition; null after a reported error (fewer than
// four species, or a species without non-deleted lineages).
SpeciesMap *newSpeciesMap(const DataSet *dataSet, const NamedSet *taxPartition);
SpeciesMap *freeSpeciesMap(SpeciesMap *map);

// Resolves the value of a command's taxon-partition option (optionText, the option's variable
// in option set optionSet): "none" in any case empties the text and leaves map and partition
// as they were (0); a defined partition sets *partition and *map (0, or 1 when no map could be
// built); an unknown name is reported (1).
int parseSpeciesPartitionOption(char *optionText, const DataSet *dataSet, int optionSet, SpeciesMap **map,
                                const NamedSet **partition);

// Prints which lineages belong to each species; 0, or 2 when the user interrupted.
int printSpeciesMembership(const NamedSet *taxPartition);
