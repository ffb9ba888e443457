// Walks the option tables to register the options of one set into a list, with
// included sets expanded in place, and holds the value hooks of general use.
#include "lang/option_catalogue.h"

#include <array>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/console_writer.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "lang/option_parser.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"

namespace {

// Serves option tables by set number: installation fills an index of row blocks, and a later
// request walks one block's rows, handing each to the registration function that fits its kind.
// Until installOptionCatalogue has run, the index holds nulls and registering adds nothing. The
// index points into the installed tables, so these must outlive every lookup. The walking helpers
// return nothing; success is read from the list's failed flag at the end. The remaining functions
// are hooks and handlers for option values, among them readers of parenthesised lists that take
// their tokens straight from the tokenizer.
constexpr int MaxOptionSet = 170;

// The blocks by set number and the order of the list of all sets, as the program layer
// installs them at start-up.
std::array<const OptionSetBlock *, MaxOptionSet> blockIndex{};
std::vector<int> catalogueOrder;

// Splits the kind word into the kind proper and its flag bits, then casts the untyped variable to
// the pointer type that kind implies. The cast is unchecked, so a table must pair each kind with
// the variable type listed at OptionRow.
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
    // This registration takes its default by address with a size in bytes, hence a local copy of
    // the 64-bit default and the 8.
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
    registerTextOption(row.name, row.group, kind, flags, place ? *place : nullptr, row.defText,
                       row.hook, row.values, row.help, list);
    break;
  }
  case Custom:
    registerCustomOption(row.name, row.group, kind, flags, row.variable, row.handler, row.hook,
                         row.values, row.help, list);
    break;
  // The kinds stored in an int32_t share this branch. A new kind without a case of its own would
  // land here too and have its variable treated as an int32_t.
  default: {
    const size_t before = list->descriptors.size();
    registerIntOption(row.group, row.name, kind, flags, static_cast<int32_t *>(row.variable),
                      static_cast<int>(row.defInt), row.hook, row.values, row.help, list);
    // The range goes to the descriptor just added. If registration added none, back() would be an
    // earlier option's descriptor, or invalid on an empty list.
    if (list->descriptors.size() > before) {
      list->descriptors.back().low = row.low;
      list->descriptors.back().high = row.high;
      list->descriptors.back().rangeError = row.rangeError;
    }
    break;
  }
  }
}

void registerBlock(const OptionSetBlock &block, bool expandIncludes, OptionList *list,
                   int depth) {
  for (const OptionRow &row : block.rows) {
    if (row.type == OptionRowType::Include) {
      // In the list of all sets each block is registered in its own right, so expanding includes
      // there would repeat rows. The depth limit ends a cycle of sets that include one another:
      // includes are followed at depths 0 to 8 only.
      if (!expandIncludes || depth > 8) continue;
      // An included set that no table defines adds nothing and is not an error.
      if (const OptionSetBlock *inner = findOptionSetBlock(row.include))
        registerBlock(*inner, true, list, depth + 1);
      continue;
    }
    registerRow(row, list);
  }
}

} // namespace

void installOptionCatalogue(std::span<const OptionBlockGroup> groups, std::span<const int> order) {
  // A second installation replaces the first completely; no pointer to an earlier table survives.
  blockIndex.fill(nullptr);
  // The loop over blocks is by reference, so the stored address is that of the table entry itself.
  // Numbers outside 1 to 169 are dropped, and of two blocks with the same number the later one
  // wins.
  for (OptionBlockGroup group : groups)
    for (const OptionSetBlock &block : group())
      if (block.id > 0 && block.id < MaxOptionSet) blockIndex[block.id] = &block;
  catalogueOrder.assign(order.begin(), order.end());
}

std::span<const int> optionCatalogueOrder() { return catalogueOrder; }

const OptionSetBlock *findOptionSetBlock(int optionSet) {
  // Any integer may be passed: 0, negative numbers and numbers from 170 up give null instead of
  // indexing outside the array.
  if (optionSet <= 0 || optionSet >= MaxOptionSet) return nullptr;
  return blockIndex[optionSet];
}

int registerOptionCatalogue(int optionSet, OptionList *list) {
  // Cleared first so that the result speaks for this call alone. A set number without a block
  // registers nothing and still returns 0.
  list->failed = false;
  if (optionSet == 0 && catalogueOrder.empty()) {
    // No order installed (a library tested alone): the blocks by set number.
    for (const OptionSetBlock *block : blockIndex)
      if (block != nullptr) registerBlock(*block, false, list, 0);
  } else if (optionSet == 0) {
    // The order decides what the full list holds: a number without a block is skipped, and an
    // installed block that the order does not name is left out.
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
  // Only an attempt to give the option a value is refused. The other operations return 0, so
  // registering, saving or restoring it raises no error.
  if (operation != OptionParse) return 0;
  return printHooks.error(346, "The IGNORE option is no longer available. Exclude characters "
                               "using the predefined 'CStat_Constant' and 'UNINF' "
                               "character-sets instead.");
}

int retiredSaveOptionNotice(OptionDescriptor *option) {
  const char *command = currentCommandName();
  if (command == nullptr || !isOptionValueSet(option)) return 0;
  printHooks.print("\nNOTE: \bThe 'Save' option in the '%s' command is now ignored "
                   "(TreeFile=<filename> requests saving to treefile).\n",
                   command);
  // Zeroed after the notice, so the command that reads the variable finds the option off. The
  // number of bytes follows from the option's kind.
  std::memset(option->variable, 0, variableSizeOfKind(option->kind()));
  return 0;
}

int onPauseOptionSet(OptionDescriptor *option) {
  if (!hasOptionValueChanged(option)) return 0;
  // The saved copy still holds the value from before the command, which makes the old and the new
  // setting comparable here.
  int saved = option->saved.integer;
  int now = *static_cast<int32_t *>(option->variable);
  int pageLength = getPageLength();
  // The PauseMsg setting costs one line of the page. With a page of 24 lines, switching to it
  // gives 23, and switching away gives 24 again.
  if (saved == PauseMsg) pageLength++;
  if (now == PauseMsg) pageLength--;
  setPageLength(pageLength);
  // When pausing is switched on, counting starts afresh, so lines printed earlier do not bring on
  // an early pause.
  if (saved == PauseNo && now != PauseNo) setPagingLineCount(1);
  return 0;
}

// ---------------------------------------------------------------- real vectors

char *formatRealVector(const double *values, int count, char *buffer, size_t size) {
  std::string text = "(";
  char number[64];
  for (int i = 0; i < count; i++) {
    // Two significant digits, for display only: 0.3333 becomes 0.33 and 1234 becomes 1.2e+03, so
    // the text cannot be read back to the same values.
    std::snprintf(number, sizeof number, "%.2g ", values[i]);
    text += number;
  }
  // Each number left a blank behind it, and the last blank becomes the closing parenthesis: 0.25
  // and 1 give "(0.25 1 " and then "(0.25 1)". With no numbers there is no blank to replace, and
  // the result is "()".
  if (count > 0)
    text.back() = ')';
  else
    text += ')';
  std::snprintf(buffer, size, "%s", text.c_str());
  return buffer;
}

int parseSubstitutionClasses(int pairCount, bool nucleotide, std::vector<int32_t> &classes) {
  // Classes are appended as they are read, so after a return of 1 the vector may hold part of a
  // list and must not be used.
  classes.clear();
  char token[256];
  if (peekNonBlankChar(nullptr) != '(') {
    if (readOptionToken(token, sizeof token, nullptr, "\";/") < 0) return 1;
    if (compareIgnoringCase(token, "fullrev") != 0)
      return printHooks.error(0, "Unrecognized substitution-class option: '%s'\tValid options are 'fullrev' or a list "
                                 "of alphabetic characters surrounded by parentheses.",
                              token);
    // With six pairs this gives the classes 0 to 5.
    for (int i = 0; i < pairCount; i++) classes.push_back(i);
    return 0;
  }
  nextNonBlankChar(nullptr);
  if (pairCount <= 0) return printHooks.error(0, "The number of states is not known until a data matrix has been read.");
  for (int i = 0; i < pairCount; i++) {
    // Read by character, not by token, so the letters need no blanks between them: "(abaaba)" and
    // "(a b a a b a)" both give 0 1 0 0 1 0.
    const int ch = nextNonBlankChar(nullptr);
    const int lower = std::tolower(ch);
    if (ch == '0') {
      classes.push_back(-1);
    } else if (lower >= 'a' && lower <= (nucleotide ? 'f' : 'z')) {
      classes.push_back(lower - 'a');
    } else if (nucleotide) {
      return printHooks.error(842, "Invalid substitution-class specification: expecting an alphabetic character "
                                   "between 'a' and 'f', found '%c'.\tThe correct format is (c_AC c_AG c_AT c_CG c_CT "
                                   "c_GT), where each c_XY isis a letter indicating the category to which each pair "
                                   "of states is assigned; e.g., \"(a b a a c a)\" for the Tamura-Nei model.",
                              ch < 0 ? ' ' : ch);
    } else {
      return printHooks.error(843, "Invalid substitution-class specification: expecting an alphabetic character, "
                                   "found '%c'.\tThe correct format is (c_01 c_02 ... ), where each c_XY is a letter "
                                   "indicating the category to which each pair of states is assigned.",
                              ch < 0 ? ' ' : ch);
    }
  }
  // Exactly pairCount classes have been taken by now, so a surplus letter shows up here as a
  // missing right parenthesis.
  if (readOptionToken(token, sizeof token, nullptr, "\";/()") < 0) return 1;
  if (std::strcmp(token, ")") != 0)
    return printHooks.error(205, "Expecting right parenthesis (')') found \"%s\".\tIt is possible that this is a "
                                 "downstream effect of an earlier formatting mistake.",
                            token);
  return 0;
}

int parseRealVector(OptionDescriptor *option, int count, double *values) {
  // Values are collected aside and copied out only after the closing parenthesis, so a refused
  // list leaves the caller's array untouched. The count must not be negative.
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
    // The comma counts as a blank here, so "(1,2,3)" and "(1 2 3)" read alike.
    if (readOptionToken(item, sizeof item, " ,\n\t\r", "\";/()") < 0) return 1;
    if (std::strcmp(item, ")") == 0) {
      // For a count of 3, "(1)" meets the parenthesis at i = 1 and gets error 206, while "(1 2)"
      // meets it at i = 2 and is told that 2 of 3 values were given.
      if (i < count - 1)
        return printHooks.error(206, "Unexpected right parenthesis.\tIt is possible that this is "
                                     "a downstream effect of an earlier formatting mistake.");
      return printHooks.error(0, "Expecting %d values for '%s'; only %d provided.", count,
                              option->name, i);
    }
    if (parseFiniteReal(item, &scratch[static_cast<size_t>(i)]) != 0)
      return printHooks.error(0, "The value '%s' is not a valid real number.", item);
  }
  readOptionToken(token, sizeof token, nullptr, nullptr);
  if (std::strcmp(token, ")") != 0)
    return printHooks.error(205, "Expecting right parenthesis (')') found \"%s\".\tIt is possible "
                                 "that this is a downstream effect of an earlier formatting "
                                 "mistake.",
                            token);
  std::memcpy(values, scratch.data(), sizeof(double) * static_cast<size_t>(count));
  return 0;
}

int realVectorOptionHandler(int operation, OptionDescriptor *option, void *place, int count,
                            double *values) {
  // The saved pointer owns an array of count doubles from OptionRegister to OptionRelease. Each
  // call for one option must therefore pass the same count, or the copies below would run past
  // that array.
  auto *savedCopy = static_cast<double *>(option->saved.pointer);
  size_t bytes = sizeof(double) * static_cast<size_t>(count);
  switch (operation) {
  case OptionParse:
    return parseRealVector(option, count, values) != 0 ? 1 : 0;
  case OptionValueText: {
    const double *source = savedCopy ? savedCopy : values;
    // DBL_MAX in the first element marks the whole vector as not set.
    if (source[0] == DBL_MAX) {
      *static_cast<std::string *>(place) = "none";
    } else {
      char text[1024];
      *static_cast<std::string *>(place) = formatRealVector(source, count, text, sizeof text);
    }
    return 0;
  }
  case OptionReset:
    for (int i = 0; i < count; i++) values[i] = 0.0;
    return 0;
  case OptionPlaceholder: {
    std::string text = "(";
    // A count of 3 gives "(x0 x1 x2)".
    for (int i = 0; i < count; i++) text += "x" + std::to_string(i) + (i + 1 < count ? " " : "");
    text += ")";
    std::snprintf(static_cast<char *>(place), OptionStringSize, "%s", text.c_str());
    return 0;
  }
  case OptionRegister:
    option->saved.pointer = new (std::nothrow) double[static_cast<size_t>(count)]();
    return option->saved.pointer == nullptr ? 1 : 0;
  case OptionRelease:
    delete[] savedCopy;
    // Nulled so that a second release deletes nothing and a later save, restore or compare finds
    // no copy and skips its work.
    option->saved.pointer = nullptr;
    return 0;
  case OptionCompare:
    // The comparison is by bytes, so 0.0 and -0.0 count as a change. Without a saved copy the
    // vector counts as unchanged.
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
