// Walks the option tables to register the options of one set into a list, with
// included sets expanded in place, and holds the value hooks of general use.
#include "interp/option_catalogue.h"

#include <array>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "interp/option_hooks.h"
#include "interp/option_parser.h"
#include "interp/command_table.h"
#include "interp/nexus_tokenizer.h"
#include "interp/pending_services.h"
#include "trees/tree_score_cache.h"

namespace {

// The order in which the blocks register for the list of all sets.
constexpr int catalogueOrder[] = {
    5,   6,   7,   8,   9,   10,  12,  19,  14,  15,  46,  33,  115, 116, 90,  11,  13,  16,  17,
    18,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  34,  35,  36,  37,  38,
    39,  40,  41,  42,  43,  44,  45,  48,  47,  51,  49,  72,  50,  52,  53,  54,  55,  56,  57,
    58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,  107, 71,  73,  74,  75,  76,
    77,  78,  79,  80,  81,  82,  83,  84,  88,  89,  85,  86,  87,  91,  92,  94,  108, 109, 110,
    95,  93,  96,  97,  98,  99,  111, 112, 156, 113, 114, 137, 121, 132, 133, 118, 119, 120, 125,
    136, 122, 123, 124, 101, 130, 129, 131, 128, 127, 126, 163, 162, 149, 150, 145, 146, 147, 148};

// Set ids run from 1 to 169. A block with a larger id is left out of the index and cannot be
// found, so this must grow before such an id is used.
constexpr int MaxOptionSet = 170;

using BlockGroup = std::span<const OptionSetBlock> (*)();
constexpr BlockGroup blockGroups[] = {interpOptionBlocks,   dataOptionBlocks,
                                      treeOptionBlocks,     searchOptionBlocks,
                                      distanceOptionBlocks, likelihoodOptionBlocks,
                                      speciesOptionBlocks,  outsideOptionBlocks};

// Builds the id-to-block table on the first call and reuses it. It stores addresses, so the blocks
// the groups return must live as long as the program. If two blocks share an id, the one met later
// in blockGroups wins.
const std::array<const OptionSetBlock *, MaxOptionSet> &blockIndex() {
  static const auto index = [] {
    std::array<const OptionSetBlock *, MaxOptionSet> built{};
    for (BlockGroup group : blockGroups)
      for (const OptionSetBlock &block : group())
        if (block.id > 0 && block.id < MaxOptionSet) built[block.id] = &block;
    return built;
  }();
  return index;
}

// Splits the packed kind field into the kind proper and its flag bits, then calls the registration
// function that fits how the variable is stored. The kind also decides which default is read:
// defInt, defReal or defText. A kind that does not match the variable's real type would make the
// casts below wrong.
void registerRow(const OptionRow &row, OptionList *list) {
  uint32_t kind = row.kind & OptionKindMask;
  uint32_t flags = row.kind & ~OptionKindMask;
  switch (kind) {
  case Heading:
    registerHeading(row.name, row.group, Heading, row.help, list);
    break;
  case YesNo:
  case TwoChoice:
    registerByteOption(row.group, row.name, kind, flags, static_cast<uint8_t *>(row.variable),
                       static_cast<int>(row.defInt), row.hook, row.values, row.help, list);
    break;
  case Real:
  case RealOrNo:
    registerRealOption(row.group, row.name, kind, flags, static_cast<double *>(row.variable),
                       row.hook, row.defReal, row.help, list);
    break;
  case Internal: {
    // The default is passed by address with its size of 8 bytes; this local exists just for the
    // duration of the call.
    int64_t value = row.defInt;
    registerValueOption(row.group, row.name, kind, flags, row.variable, &value, 8, row.hook,
                        row.values, row.help, list);
    break;
  }
  case Seed:
    registerSeedOption(row.group, row.name, kind, flags, static_cast<uint32_t *>(row.variable),
                       static_cast<uint32_t>(row.defInt), row.hook, row.help, list);
    break;
  case String:
    registerTextOption(row.name, row.group, kind, flags, static_cast<char *>(row.variable),
                       row.defText, row.hook, row.values, row.help, list);
    break;
  case FileName: {
    // The path buffer may not exist yet; the option then has no variable.
    char **place = static_cast<char **>(row.variable);
    // For a file name the variable is the address of a buffer pointer, while for String it is the
    // buffer itself. The pointer is read now, so a buffer created later is not seen by a list
    // registered before.
    registerTextOption(row.name, row.group, kind, flags, place ? *place : nullptr, row.defText,
                       row.hook, row.values, row.help, list);
    break;
  }
  case Custom:
    registerCustomOption(row.name, row.group, kind, flags, row.variable, row.handler, row.hook,
                         row.values, row.help, list);
    break;
  // The remaining kinds are registered as 32-bit integers. A new kind stored in another way needs
  // its own case above, or it would be read and written with the wrong size.
  default:
    registerIntOption(row.group, row.name, kind, flags, static_cast<int32_t *>(row.variable),
                      static_cast<int>(row.defInt), row.hook, row.values, row.help, list);
    break;
  }
}

// Registers the rows in table order. An included set is expanded where its row stands, so its
// options appear between their neighbours.
void registerBlock(const OptionSetBlock &block, bool expandIncludes, OptionList *list,
                   int depth) {
  for (const OptionRow &row : block.rows) {
    if (row.type == OptionRowType::Include) {
      // Listing the whole catalogue passes false, which keeps included options from being repeated
      // in each block that includes them. The depth limit ends the recursion if sets include one
      // another in a circle.
      if (!expandIncludes || depth > 8) continue;
      // An include of an id without a block adds nothing and is not an error.
      if (const OptionSetBlock *inner = findOptionSetBlock(row.include))
        registerBlock(*inner, true, list, depth + 1);
      continue;
    }
    registerRow(row, list);
  }
}

} // namespace

std::span<const int> optionCatalogueOrder() { return catalogueOrder; }

// Gives null both for an id outside the table and for an unused id within it, so callers need a
// single test.
const OptionSetBlock *findOptionSetBlock(int optionSet) {
  if (optionSet <= 0 || optionSet >= MaxOptionSet) return nullptr;
  return blockIndex()[optionSet];
}

// Set 0 stands for the whole catalogue, walked in catalogueOrder without expanding includes;
// another id registers one block with its includes. An unknown id registers nothing and still
// returns 0.
int registerOptionCatalogue(int optionSet, OptionList *list) {
  // Cleared first because the result is read from this flag at the end; a failure left from an
  // earlier use of the list would otherwise be reported again.
  list->failed = false;
  if (optionSet == 0) {
    for (int id : catalogueOrder)
      if (const OptionSetBlock *block = findOptionSetBlock(id))
        registerBlock(*block, false, list, 0);
  } else if (const OptionSetBlock *block = findOptionSetBlock(optionSet)) {
    registerBlock(*block, true, list, 0);
  }
  return list->failed ? 1 : 0;
}

// ---------------------------------------------------------------- general hooks

int retiredIgnoreOptionHandler(int operation, OptionDescriptor *, void *) {
  // Just typing the option is an error; the other operations succeed, so the option can still be
  // registered, listed and reset with the rest.
  if (operation != OptionParse) return 0;
  return printHooks.error(346, "The IGNORE option is no longer available. Exclude characters "
                               "using the predefined 'CStat_Constant' and 'UNINF' "
                               "character-sets instead.");
}

int retiredSaveOptionNotice(OptionDescriptor *option) {
  const char *command = currentCommandName();
  // Without a current command there is no name for the notice, and an option that is not set needs
  // none.
  if (command == nullptr || !isOptionValueSet(option)) return 0;
  printHooks.print("\nNOTE: \bThe 'Save' option in the '%s' command is now ignored "
                   "(TreeFile=<filename> requests saving to treefile).\n",
                   command);
  // Switches the option off again, so the command does not act on it. The size comes from the
  // option's kind, so exactly the variable's own bytes are cleared.
  std::memset(option->variable, 0, variableSizeOfKind(option->kind()));
  return 0;
}

// The message mode takes one line of the page for itself. With a page length of 24, going from
// PauseNo to PauseMsg gives 23, and leaving PauseMsg gives 24 again.
int onPauseOptionSet(OptionDescriptor *option) {
  if (!hasOptionValueChanged(option)) return 0;
  int saved = option->saved.integer;
  int now = *static_cast<int32_t *>(option->variable);
  int pageLength = getPageLength();
  if (saved == PauseMsg) pageLength++;
  if (now == PauseMsg) pageLength--;
  setPageLength(pageLength);
  // Turning paging on starts a fresh line count, so lines printed while it was off do not bring on
  // an early pause.
  if (saved == PauseNo && now != PauseNo) setPagingLineCount(1);
  return 0;
}

int invalidatePreparedDataOnChange(OptionDescriptor *option) {
  // Typing the value already in force keeps the prepared data.
  if (hasOptionValueChanged(option)) raiseDataChangedLevel(3);
  return 0;
}

int invalidateTreeScoresOnChange(OptionDescriptor *option) {
  // A change makes both the cached score and the likelihood estimates stale, so the two are
  // dropped together.
  if (hasOptionValueChanged(option)) {
    invalidateCachedTreeScore();
    clearLikelihoodEstimatesValid();
  }
  return 0;
}

// A gamma shape is checked wherever it is typed (dset, gammaPlot), as lset checks it.
int checkGammaShapeOption(OptionDescriptor *option) {
  // An unchanged shape is not checked again.
  if (!hasOptionValueChanged(option)) return 0;
  auto *shape = static_cast<double *>(option->variable);
  // A refused shape is replaced by the saved value before the failure is returned, so the setting
  // does not keep it.
  if (checkGammaShape(*shape) == 0) return 0;
  *shape = option->saved.real;
  return 1;
}

// ---------------------------------------------------------------- real vectors

char *formatRealVector(const double *values, int count, char *buffer, size_t size) {
  // Writes two significant digits and a blank per value, then turns the last blank into the
  // closing parenthesis: 0.25 and 0.5 give "(0.25 0.5 " and then "(0.25 0.5)". A count of 0 gives
  // "()". Text longer than size - 1 characters is cut.
  std::string text = "(";
  char number[64];
  for (int i = 0; i < count; i++) {
    std::snprintf(number, sizeof number, "%.2g ", values[i]);
    text += number;
  }
  if (count > 0)
    text.back() = ')';
  else
    text += ')';
  std::snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

// Reads a parenthesised list of exactly count numbers. They are gathered in scratch and copied at
// the end, so a failure at any point leaves values as it was.
int parseRealVector(OptionDescriptor *option, int count, double *values) {
  std::vector<double> scratch(static_cast<size_t>(count));
  char token[16];
  readOptionToken(token, sizeof token, nullptr, nullptr);
  if (std::strcmp(token, "(") != 0)
    return printHooks.error(204, "Expecting left parenthesis ('(') found \"%s\".\tIt is possible "
                                 "that this is a downstream effect of an earlier formatting "
                                 "mistake.",
                            token);
  char item[64];
  for (int i = 0; i < count; i++) {
    if (readOptionToken(item, sizeof item, " ,\n\t\r", "\";/()") < 0) return 1;
    // The list was closed too early. For a count of 4, a parenthesis in place of the first three
    // values gives error 206; in place of the fourth it gives the message that 3 were provided.
    if (std::strcmp(item, ")") == 0) {
      if (i < count - 1)
        return printHooks.error(206, "Unexpected right parenthesis.\tIt is possible that this is "
                                     "a downstream effect of an earlier formatting mistake.");
      return printHooks.error(0, "Expecting %d values for '%s'; only %d provided.", count,
                              option->name, i);
    }
    if (parseFiniteReal(item, &scratch[static_cast<size_t>(i)]) != 0)
      return printHooks.error(0, "The value '%s' is not a valid real number.", item);
  }
  // A surplus value is caught here, because it stands where the closing parenthesis is expected.
  readOptionToken(token, sizeof token, nullptr, nullptr);
  if (std::strcmp(token, ")") != 0)
    return printHooks.error(205, "Expecting right parenthesis (')') found \"%s\".\tIt is possible "
                                 "that this is a downstream effect of an earlier formatting "
                                 "mistake.",
                            token);
  std::memcpy(values, scratch.data(), sizeof(double) * static_cast<size_t>(count));
  return 0;
}

// Does the work for options that hold a vector of reals. The saved copy is a heap array kept in
// option->saved.pointer from OptionRegister to OptionRelease; compare, save and restore do nothing
// without it. Count must be at least 1, since the value text looks at the first element.
int realVectorOptionHandler(int operation, OptionDescriptor *option, void *place, int count,
                            double *values) {
  auto *savedCopy = static_cast<double *>(option->saved.pointer);
  size_t bytes = sizeof(double) * static_cast<size_t>(count);
  switch (operation) {
  case OptionParse:
    return parseRealVector(option, count, values) != 0 ? 1 : 0;
  case OptionValueText: {
    // Shows the saved values when a copy exists, otherwise the current ones. DBL_MAX in the first
    // element marks a vector that is not set and is shown as "none".
    const double *source = savedCopy ? savedCopy : values;
    if (source[0] == DBL_MAX) {
      *static_cast<const char **>(place) = formatOptionText("none");
    } else {
      char text[1024];
      *static_cast<const char **>(place) =
          formatOptionText("%s", formatRealVector(source, count, text, sizeof text));
    }
    return 0;
  }
  case OptionReset:
    for (int i = 0; i < count; i++) values[i] = 0.0;
    return 0;
  case OptionPlaceholder: {
    std::string text = "(";
    // For a count of 3 this builds "(x0 x1 x2)".
    for (int i = 0; i < count; i++) text += "x" + std::to_string(i) + (i + 1 < count ? " " : "");
    text += ")";
    std::snprintf(static_cast<char *>(place), OptionStringSize, "%s", text.c_str());
    return 0;
  }
  case OptionRegister:
    // The copy starts as zeros and holds the current values once OptionSave has run. The nothrow
    // form turns a lack of memory into a result of 1 instead of an exception.
    option->saved.pointer = new (std::nothrow) double[static_cast<size_t>(count)]();
    return option->saved.pointer == nullptr ? 1 : 0;
  case OptionRelease:
    delete[] savedCopy;
    // Nulled so that a second release is harmless and later operations see that no copy exists.
    option->saved.pointer = nullptr;
    return 0;
  case OptionCompare:
    // Returns 1 for a change. The comparison is by bytes, so 0.0 and -0.0 count as different.
    return savedCopy != nullptr && std::memcmp(savedCopy, values, bytes) != 0 ? 1 : 0;
  case OptionSave:
    if (savedCopy != nullptr) std::memcpy(savedCopy, values, bytes);
    return 0;
  case OptionRestore:
    if (savedCopy != nullptr) std::memcpy(values, savedCopy, bytes);
    return 0;
  default:
    return 0;
  }
}
