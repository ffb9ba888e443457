// The option catalogue: every option of every command, held as tables of plain rows,
// one table per option set. Lists for parsing, help, lookups and resets are built
// from these tables on demand (see option_registry.h).
//
// Adding the options of a command group: fill in its subsystem's table file
// (<subsystem>_option_tables.cpp) with OptionSetBlock entries; the program layer
// installs every subsystem's tables at start-up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lang/option_registry.h"
#include "lang/option_sets.h"

// Flag letters as the option tables write them.
namespace optflags {
constexpr uint32_t N = Nonpersistent;
constexpr uint32_t S = NoSnapshot;
constexpr uint32_t H = Hidden;
constexpr uint32_t F = HasFactoryDefault;
constexpr uint32_t T = NotTypeable;
} // namespace optflags

enum class OptionRowType : uint8_t { Option, Heading, Include };

// One row of an option table. Fields not given are zero. The variable's type follows
// the kind: uint8_t (YesNo, TwoChoice), int32_t (Integer, IntegerOrKeyword,
// IntegerOrNo, Character, Keyword, NoOrKeyword), double (Real, RealOrNo), uint32_t[4]
// (Seed), OptionText (String), 8 bytes (Internal), and for FileName the address of
// the program-wide pointer to its 4096-byte path buffer (char **).
struct OptionRow {
  const char *name = nullptr;    // null for nameless entries
  const char *group = nullptr;
  uint32_t kind = YesNo;         // OptionKind | flags
  void *variable = nullptr;
  int64_t defInt = 0;            // default of byte, integer, character, seed and internal kinds
  double defReal = 0.0;          // default of Real and RealOrNo
  const char *defText = nullptr; // default of String and FileName
  OptionHandler handler = nullptr;
  OptionHook hook = nullptr;
  const char *values = nullptr;  // keyword list, or the value placeholder
  const char *help = nullptr;
  OptionSet include = kAllOptionSets;  // the set an Include row stands for
  OptionRowType type = OptionRowType::Option;
  // The numbers an integer option accepts, low to high; any int32 while high <= low.
  int32_t low = 0;
  int32_t high = 0;
  // The command's own refusal of a number outside them (error 141 naming the range otherwise).
  const OptionRangeError *rangeError = nullptr;
};

// The most decimals an option may ask of a printed number: a double holds no more than 17
// significant digits, and more would only lengthen lines (and fields sized by them).
constexpr int32_t kMostPrintedDecimals = 17;
// The widest column a display may ask for: the widest output line.
constexpr int32_t kWidestOutputColumn = 254;

constexpr OptionRow heading(const char *text) {
  return OptionRow{.name = text, .kind = Heading, .type = OptionRowType::Heading};
}
constexpr OptionRow includeSet(OptionSet set) {
  return OptionRow{.include = set, .type = OptionRowType::Include};
}

// One option set: its identifier and its rows in registration order.
struct OptionSetBlock {
  OptionSet id;
  std::span<const OptionRow> rows;
};

// The option tables of one subsystem (its <subsystem>OptionBlocks function).
using OptionBlockGroup = std::span<const OptionSetBlock> (*)();
// Installs the catalogue: the blocks of every group, and the order of the list of all
// sets. The program layer calls it at start-up; a library's tests install their own.
void installOptionCatalogue(std::span<const OptionBlockGroup> groups, std::span<const int> order);

// Registers the options of one set (0: every set, each block once in catalogue
// order) into the list. 0 when every registration succeeded, 1 when the list failed.
int registerOptionCatalogue(int optionSet, OptionList *list);
// The block of a set, or null when no table defines it.
const OptionSetBlock *findOptionSetBlock(int optionSet);
// The catalogue order of the blocks.
std::span<const int> optionCatalogueOrder();

// Value hooks of general use.
int retiredIgnoreOptionHandler(int operation, OptionDescriptor *option, void *place);
int retiredSaveOptionNotice(OptionDescriptor *option);
int onPauseOptionSet(OptionDescriptor *option);

// Options whose value is a parenthesised list of count reals.
int realVectorOptionHandler(int operation, OptionDescriptor *option, void *place, int count,
                            double *values);
int parseRealVector(OptionDescriptor *option, int count, double *values);

// Substitution classes: one letter per pair of states in parentheses ("a" for class 0, up to
// "f" for the six nucleotide pairs or "z" otherwise; "0" for a zero rate, class -1), or fullrev
// (each pair its own class) into classes, pairCount of them (none for fullrev while the count
// is not known). 0, or 1 after a reported error.
int parseSubstitutionClasses(int pairCount, bool nucleotide, std::vector<int32_t> &classes);
char *formatRealVector(const double *values, int count, char *buffer, size_t size);
