// Building option lists from the catalogue, saving and restoring option values,
// value and type texts, and the option listings of help.
#include "lang/option_registry.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/console_writer.h"
#include "core/messages.h"
#include "core/print_hooks.h"
#include "core/run_state.h"
#include "lang/interp_options.h"
#include "lang/option_catalogue.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"

namespace {

// The registry's record: the summary of the settings a command has just changed.
struct OptionRegistryState {
  // Holds the finished text, not a list of lines: keepSummaryLine and keepSummaryText append to
  // it, and restoreSettingsSummary and clearSettingsSummary replace it as a whole.
  std::string settingsSummary;
  // Only keepSummaryText sets this while appending. It lets one line be built by several calls
  // without a second '>' in its middle.
  bool summaryLineOpen = false;  // the last kept text did not end its line
};
OptionRegistryState registryState;

// Text values are saved in std::string members, while the fixed-size kinds use the raw bytes of
// saved and factory. Code that saves, restores or compares must branch on this before it touches
// either.
bool isTextKind(uint32_t kind) { return kind == String || kind == FileName; }

// The capacity counts the terminating null, so callers keep at most one character less.
size_t textCapacity(uint32_t kind) {
  return kind == FileName ? OptionFileNameSize : OptionStringSize;
}

// Copies text into a variable of the kind's size, cutting what does not fit.
void storeText(char *variable, uint32_t kind, const std::string &text) {
  if (variable == nullptr) return;
  // One byte is held back for the terminator. A text that is too long is shortened without an
  // error.
  size_t n = std::min(text.size(), textCapacity(kind) - 1);
  std::memcpy(variable, text.data(), n);
  variable[n] = '\0';
}

// Headings sit in the same vector as the options, in listing order, so each loop over values has
// to skip them.
bool takesPart(const OptionDescriptor &d) { return !d.isHeading(); }

} // namespace

// Zero means the kind has no fixed-size value: texts, Custom and headings. copyOptionValue relies
// on that and then copies nothing.
uint32_t variableSizeOfKind(uint32_t kind) {
  switch (kind) {
  case YesNo:
  case TwoChoice:
    return 1;
  case Integer:
  case IntegerOrKeyword:
  case IntegerOrNo:
  case Character:
  case Keyword:
  case NoOrKeyword:
    return 4;
  case Real:
  case RealOrNo:
  case Internal:
    return 8;
  case Seed:
    return 16;
  default:
    return 0;
  }
}

// The upper words are cleared because optionValueText takes a zero second word as the sign of a
// plain integer: 12345 becomes {12345, 0, 0, 0} and is shown as "12345".
void seedWordsFromInteger(uint32_t value, uint32_t seed[4]) {
  seed[0] = value;
  seed[1] = seed[2] = seed[3] = 0;
}

// ---------------------------------------------------------------- registration

OptionDescriptor *addOptionDescriptor(OptionList *list, const OptionDescriptor &entry) {
  // Failure is sticky: once a handler has refused its registration, later entries are no longer
  // added.
  if (list->failed) return nullptr;
  list->descriptors.push_back(entry);
  list->count = static_cast<uint32_t>(list->descriptors.size());
  // This address is handed to the Custom handler, so the vector must not reallocate afterwards.
  // newOptionList reserves the counted size beforehand for that reason.
  OptionDescriptor *d = &list->descriptors.back();
  if (d->kind() == Custom && d->handler != nullptr && !d->isHeading()) {
    // A refused entry stays in the vector, so freeOptionList still sends OptionRelease to its
    // handler.
    if (d->handler(OptionRegister, d, nullptr) != 0) {
      list->failed = true;
      return nullptr;
    }
  }
  return d;
}

// Counting and lookup modes take the registration without storing it.
static bool registrationHandled(OptionList *list, const char *name, const void *variable,
                                const char *keywords) {
  // True tells the caller to stop before it builds a descriptor. Counting therefore stores nothing
  // and calls no handler.
  if (list->counting) {
    list->counted++;
    return true;
  }
  if (list->lookup) {
    // The first registration of a variable wins. Options without a variable are excluded,
    // otherwise a lookup of null would name the first of them.
    if (list->foundName == nullptr && variable != nullptr && variable == list->lookupVariable) {
      list->foundName = name;
      list->foundList = keywords;
    }
    return true;
  }
  // A failed list reports the registration as handled, which turns the rest of the catalogue into
  // a no-op.
  return list->failed;
}

// The modes are tested here instead of through registrationHandled because a heading has no
// variable to look up. It must still be counted, since it takes a place in the reserved vector.
void registerHeading(const char *text, const char *group, uint32_t kind, const char *help,
                     OptionList *list) {
  if (list->counting) {
    list->counted++;
    return;
  }
  if (list->lookup || list->failed) return;
  OptionDescriptor d;
  d.name = text;
  d.group = group;
  d.kindFlags = kind;
  d.help = help;
  addOptionDescriptor(list, d);
}

// The byte, integer, real and seed variants all end here, each passing the address and the exact
// size of its default. The size must match the variable, because that many bytes are also read
// from it.
void registerValueOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                         void *variable, const void *defaultValue, uint32_t size, OptionHook hook,
                         const char *keywords, const char *help, OptionList *list) {
  if (registrationHandled(list, name, variable, keywords)) return;
  OptionDescriptor d;
  d.name = name;
  d.group = group;
  d.kindFlags = kind | flags;
  d.variable = variable;
  d.hook = hook;
  d.list = keywords;
  d.help = help;
  // The 16-byte limit admits the largest fixed kind, Seed. An entry without HasFactoryDefault gets
  // no valueSize here, and resetOptionSet leaves its variable alone.
  if ((flags & HasFactoryDefault) && defaultValue != nullptr && size > 0 && size <= 16) {
    d.valueSize = size;
    std::memcpy(d.factory.bytes, defaultValue, size);
    // Fills the saved value at registration, so hasOptionValueChanged has something to compare
    // with even on a list whose snapshot was not taken.
    if (variable != nullptr) std::memcpy(d.saved.bytes, variable, size);
  }
  addOptionDescriptor(list, d);
}

void registerByteOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                        uint8_t *variable, int defaultValue, OptionHook hook, const char *keywords,
                        const char *help, OptionList *list) {
  // Narrowed first because a single byte is copied from this address: the first byte of an int
  // would depend on the machine's byte order.
  uint8_t v = static_cast<uint8_t>(defaultValue);
  registerValueOption(group, name, kind, flags, variable, &v, 1, hook, keywords, help, list);
}

void registerIntOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                       int32_t *variable, int defaultValue, OptionHook hook, const char *keywords,
                       const char *help, OptionList *list) {
  int32_t v = defaultValue;
  registerValueOption(group, name, kind, flags, variable, &v, 4, hook, keywords, help, list);
}

void registerRealOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                        double *variable, OptionHook hook, double defaultValue, const char *help,
                        OptionList *list) {
  registerValueOption(group, name, kind, flags, variable, &defaultValue, 8, hook, nullptr, help,
                      list);
}

void registerSeedOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                        uint32_t *variable, uint32_t defaultInteger, OptionHook hook,
                        const char *help, OptionList *list) {
  // The default is widened to all four words, so a reset also clears words left over from a seed
  // given as int:int:int:int.
  uint32_t seed[4];
  seedWordsFromInteger(defaultInteger, seed);
  registerValueOption(group, name, kind, flags, variable, seed, 16, hook, nullptr, help, list);
}

// Here and in registerCustomOption the name comes before the group, the reverse of
// registerValueOption. Both are const char *, so a swapped call compiles and puts the option under
// the wrong keyword.
void registerTextOption(const char *name, const char *group, uint32_t kind, uint32_t flags,
                        char *variable, const char *defaultText, OptionHook hook,
                        const char *placeholder, const char *help, OptionList *list) {
  if (registrationHandled(list, name, variable, nullptr)) return;
  OptionDescriptor d;
  d.name = name;
  d.group = group;
  d.kindFlags = kind | flags;
  d.variable = variable;
  d.hook = hook;
  d.list = placeholder;
  d.help = help;
  if (flags & HasFactoryDefault) {
    d.hasFactoryText = true;
    d.factoryText = defaultText ? defaultText : "";
    // Cut to the length storeText would keep, so that the default and the variable it is written
    // to hold the same text after a reset.
    d.factoryText.resize(std::min(d.factoryText.size(), textCapacity(kind) - 1));
    if (variable != nullptr) d.savedText = variable;
  }
  addOptionDescriptor(list, d);
}

// No default and no saved value are recorded: saving, restoring, comparing and resetting are
// requests to the handler, the first being OptionRegister from addOptionDescriptor.
void registerCustomOption(const char *name, const char *group, uint32_t kind, uint32_t flags,
                          void *variable, OptionHandler handler, OptionHook hook,
                          const char *placeholder, const char *help, OptionList *list) {
  if (registrationHandled(list, name, variable, nullptr)) return;
  OptionDescriptor d;
  d.name = name;
  d.group = group;
  d.kindFlags = kind | flags;
  d.variable = variable;
  d.handler = handler;
  d.hook = hook;
  d.list = placeholder;
  d.help = help;
  addOptionDescriptor(list, d);
}

// ---------------------------------------------------------------- lists

OptionList *newOptionList(int optionSet) {
  auto *list = new OptionList;
  // The catalogue is run twice. The first pass only counts, the second builds the descriptors in
  // storage already large enough, so their addresses hold while handlers are called. Both passes
  // must register the same number of entries.
  list->counting = true;
  registerOptionCatalogue(optionSet, list);
  list->counting = false;
  list->descriptors.reserve(list->counted);
  // On failure the partly built list goes through freeOptionList, so that handlers already
  // registered get their release call. The caller then sees null.
  if (registerOptionCatalogue(optionSet, list) != 0) {
    freeOptionList(list);
    return nullptr;
  }
  return list;
}

OptionList *newOptionListWithSnapshot(int optionSet) {
  OptionList *list = newOptionList(optionSet);
  if (list != nullptr) takeOptionSnapshot(list);
  return list;
}

int freeOptionList(OptionList *list) {
  if (list == nullptr) return 0;
  // Handlers are released before the list is deleted, because each call receives a pointer to its
  // descriptor inside it.
  for (auto &d : list->descriptors)
    if (d.kind() == Custom && d.handler != nullptr && !d.isHeading())
      d.handler(OptionRelease, &d, nullptr);
  delete list;
  return 0;
}

// The direction is the caller's choice: takeOptionSnapshot copies from the variable to saved,
// restoreOptionSnapshot the other way.
void copyOptionValue(const OptionDescriptor *option, const void *from, void *to) {
  uint32_t size = variableSizeOfKind(option->kind());
  if (from != nullptr && to != nullptr && size > 0) std::memcpy(to, from, size);
}

// Three ways of saving: a Custom option is asked to save itself, a text is copied into savedText,
// and the rest is copied by the size of its kind. restoreOptionSnapshot must mirror these branches
// exactly.
void takeOptionSnapshot(OptionList *list) {
  for (auto &d : list->descriptors) {
    if (!takesPart(d)) continue;
    uint32_t kind = d.kind();
    if (kind == Custom) {
      if (d.handler != nullptr) d.handler(OptionSave, &d, nullptr);
      continue;
    }
    // With no variable there is nothing to copy. Such an option and a NoSnapshot one keep whatever
    // saved value registration gave them.
    if (d.has(NoSnapshot) || d.variable == nullptr) continue;
    if (isTextKind(kind))
      d.savedText = static_cast<const char *>(d.variable);
    else
      copyOptionValue(&d, d.variable, d.saved.bytes);
  }
  list->snapshotTaken = true;
}

// Puts values back without running any hook, so side effects a hook has already had are not undone
// here.
void restoreOptionSnapshot(OptionList *list) {
  for (auto &d : list->descriptors) {
    if (!takesPart(d)) continue;
    uint32_t kind = d.kind();
    if (kind == Custom) {
      if (d.handler != nullptr) d.handler(OptionRestore, &d, nullptr);
      continue;
    }
    // An option left out of the snapshot has no saved value to go back to: it stays.
    if (d.has(NoSnapshot) || d.variable == nullptr) continue;
    if (isTextKind(kind))
      storeText(static_cast<char *>(d.variable), kind, d.savedText);
    else
      copyOptionValue(&d, d.saved.bytes, d.variable);
  }
}

bool hasOptionValueChanged(OptionDescriptor *option) {
  // A Custom option is let through without a variable because its handler does the comparison. The
  // other kinds would dereference null below.
  if (option->variable == nullptr && option->kind() != Custom) return false;
  switch (option->kind()) {
  case YesNo:
  case TwoChoice:
    return *static_cast<uint8_t *>(option->variable) != option->saved.byte;
  case Real:
  case RealOrNo: {
    double v = *static_cast<double *>(option->variable);
    // NaN counts as changed, on either side. The check functions therefore go on to their range
    // test, which NaN fails, and refuse it.
    return std::isnan(v) || std::isnan(option->saved.real) || v != option->saved.real;
  }
  case String:
  case FileName:
    // One side is a std::string, so this compares the characters and not the pointers.
    return option->savedText != static_cast<const char *>(option->variable);
  case Seed:
    return std::memcmp(option->variable, option->saved.seed, 16) != 0;
  case Internal:
    return std::memcmp(option->variable, option->saved.bytes, 8) != 0;
  case Custom:
    return option->handler != nullptr && option->handler(OptionCompare, option, nullptr) != 0;
  case Heading:
    return false;
  // The remaining kinds all keep a four-byte integer, as variableSizeOfKind tells. A new kind of
  // another size needs its own case.
  default:
    return *static_cast<int32_t *>(option->variable) != option->saved.integer;
  }
}

// "Set" means that some byte is nonzero, whatever the default is. An integer 0, a real 0.0, "no"
// and an empty text are all unset. A Custom option without a valueSize has size 0 here and is
// reported as unset.
bool isOptionValueSet(const OptionDescriptor *option) {
  if (option->variable == nullptr) return false;
  const auto *bytes = static_cast<const unsigned char *>(option->variable);
  uint32_t kind = option->kind();
  if (kind == YesNo || kind == TwoChoice) return bytes[0] != 0;
  uint32_t size = option->valueSize ? option->valueSize : variableSizeOfKind(kind);
  if (isTextKind(kind)) return bytes[0] != 0;
  for (uint32_t i = 0; i < size; i++)
    if (bytes[i] != 0) return true;
  return false;
}

int runPostSetHooks(OptionList *list) {
  // Hooks run in registration order and the first nonzero result ends the loop, so the hooks after
  // it are not called.
  for (auto &d : list->descriptors)
    if (d.hook != nullptr && !d.isHeading() && d.hook(&d) != 0) return 1;
  return 0;
}

int resetOptionSet(int optionSet, bool withoutHooks) {
  // The snapshot is taken before anything is overwritten, so that a hook calling
  // hasOptionValueChanged compares the factory value with the one held before the reset.
  OptionListHolder holder(newOptionListWithSnapshot(optionSet));
  OptionList *list = holder.list;
  if (list == nullptr) return 1;
  for (auto &d : list->descriptors) {
    if (!takesPart(d)) continue;
    uint32_t kind = d.kind();
    if (kind == Custom) {
      if (d.handler != nullptr) d.handler(OptionReset, &d, nullptr);
    } else if (isTextKind(kind)) {
      // Options registered without a factory default keep their present value, for texts here and
      // for fixed-size kinds through valueSize below.
      if (d.hasFactoryText) storeText(static_cast<char *>(d.variable), kind, d.factoryText);
    } else if (d.valueSize > 0 && d.variable != nullptr) {
      std::memcpy(d.variable, d.factory.bytes, d.valueSize);
    }
  }
  // The return value tells only whether the list could be built; the outcome of the hooks is not
  // passed on.
  if (!withoutHooks) runPostSetHooks(list);
  return 0;
}

// ---------------------------------------------------------------- lookups by variable

static OptionList *lookupList(int optionSet, const void *variable) {
  // In lookup mode the registrations are only compared with the variable. No descriptor is stored
  // and no Custom handler is called.
  auto *list = new OptionList;
  list->lookup = true;
  list->lookupVariable = variable;
  registerOptionCatalogue(optionSet, list);
  return list;
}

const char *getOptionNameForVariable(int optionSet, const void *variable) {
  OptionListHolder holder(lookupList(optionSet, variable));
  // The name is the pointer the catalogue passed in, not text owned by the list, so it can be
  // returned although the list is temporary.
  return holder.list->foundName ? holder.list->foundName : "unknown";
}

const char *getOptionValueNameForVariable(int optionSet, const void *variable, int value) {
  OptionListHolder holder(lookupList(optionSet, variable));
  const char *keywords = holder.list->foundList;
  // Only kinds registered with a keyword list have one here. Text and Custom options pass null in
  // registrationHandled and come out as "unknown".
  if (keywords == nullptr || value < 0 || value >= countValueNames(keywords)) return "unknown";
  return getValueNameAt(keywords, value);
}

// ---------------------------------------------------------------- keyword lists

// A coded entry is '\b', the code byte (which may be 0) and the text.
static bool isCodedEntry(const char *entry) { return entry[0] == '\b'; }
// Skips the '\b' and the code byte after it.
static const char *entryText(const char *entry) {
  return isCodedEntry(entry) ? entry + 2 : entry;
}
static const char *nextEntry(const char *entry) {
  // The length is measured from the text, because a code byte of 0 would end strlen too early. For
  // '\b', 0, "abc" the text starts at offset 2 and the next entry at 2 + 3 + 1 = 6.
  const char *text = entryText(entry);
  return text + std::strlen(text) + 1;
}

// A list is a run of null-terminated entries closed by an empty one. Coded entries are counted as
// well, so the result matches the positions used by getValueNameAt.
int countValueNames(const char *keywords) {
  int n = 0;
  for (const char *p = keywords; p != nullptr && *p != '\0'; p = nextEntry(p)) n++;
  return n;
}

const char *getValueNameAt(const char *keywords, int n) {
  if (keywords == nullptr || n < 0) return "unknown";
  const char *p = keywords;
  for (int i = 0; *p != '\0'; p = nextEntry(p), i++)
    if (i == n) return entryText(p);
  return "unknown";
}

// Case-insensitive: is token a prefix (of at least one character) of name?
static bool abbreviates(const char *token, const char *name) {
  size_t n = std::strlen(token);
  // An empty token is refused, since it would otherwise be a prefix of every name.
  if (n == 0 || n > std::strlen(name)) return false;
  return strncasecmp(token, name, n) == 0;
}

// Gives the value to store, -1 when nothing matches and -2 when the abbreviation is ambiguous.
// With the list "Yes", "Nexus", "Newick", the token "nex" gives 1, "ne" gives -2 and "x" gives -1.
int matchValueName(const char *keywords, const char *token) {
  if (keywords == nullptr) return -1;
  int result = -1;
  int position = 0;
  for (const char *p = keywords; *p != '\0'; p = nextEntry(p), position++) {
    bool coded = isCodedEntry(p);
    const char *text = entryText(p);
    // A coded entry carries its own value; a plain one is worth its position, and coded entries
    // before it take up positions too.
    int value = coded ? static_cast<unsigned char>(p[1]) : position;
    if (strcasecmp(text, token) == 0) return value;
    if (!abbreviates(token, text)) continue;
    // The first abbreviated match is kept. A later plain entry makes it ambiguous, while a later
    // coded entry leaves it standing, so aliases do not block short forms.
    if (result == -1)
      result = value;
    else if (!coded)
      return -2;
  }
  return result;
}

// ---------------------------------------------------------------- texts

int reportInvalidOptionValue(const char *keyword, const char *value, const char *explanation) {
  // The override lasts for this one report. It must be removed below, or later errors 141 would
  // carry this option's explanation.
  if (explanation != nullptr) addErrorTextOverride(141, explanation);
  printHooks.error(141,
                   "Invalid value specified for '%s': \"%s\".\tUse \"%s=?\" to see a list of valid "
                   "values for each option.",
                   keyword, value, keyword);
  if (explanation != nullptr) removeErrorTextOverride(141);
  return 1;
}

// Meant for options whose variable is a double. The result is always 1, so a check can return it
// directly as its failure.
int refuseRealOptionValue(OptionDescriptor *option, const char *explanation) {
  auto *value = static_cast<double *>(option->variable);
  // Formatted before the saved value is put back, because the message must show what the user
  // typed.
  const std::string given = formatOptionText("%g", *value);
  reportInvalidOptionValue(option->name, given.c_str(), explanation);
  *value = option->saved.real;
  return 1;
}

int checkPercentageOption(OptionDescriptor *o) {
  // An unchanged value is accepted even outside the range, so a command is not refused over an
  // option it did not touch. The same holds for the three checks below.
  if (!hasOptionValueChanged(o) || *static_cast<double *>(o->variable) <= 100.0) return 0;
  return refuseRealOptionValue(o, "The value must not exceed 100.");
}

int checkNonNegativeRealOption(OptionDescriptor *o) {
  if (!hasOptionValueChanged(o) || *static_cast<double *>(o->variable) >= 0.0) return 0;
  return refuseRealOptionValue(o, "The value must be greater than or equal to 0.");
}

int checkPositiveRealOption(OptionDescriptor *o) {
  if (!hasOptionValueChanged(o) || *static_cast<double *>(o->variable) > 0.0) return 0;
  return refuseRealOptionValue(o, "The value must be greater than 0.");
}

int checkProportionOption(OptionDescriptor *o) {
  double value = *static_cast<double *>(o->variable);
  // Written as the accepted range, not the rejected one: NaN fails both comparisons and is
  // refused.
  if (!hasOptionValueChanged(o) || (value >= 0.0 && value <= 1.0)) return 0;
  return refuseRealOptionValue(o, "The value must be between 0 and 1 (inclusive).");
}

int reportIntegerOutOfRange(const char *keyword, const char *value, int32_t low, int32_t high,
                            const char *alternative) {
  // The listing of an integer option shows only "<integer-value>": the refusal names the range.
  char range[96];
  // INT32_MAX as the upper bound means "no upper limit" and is left out of the message. Bounds 1
  // and 100 give "an integer between 1 and 100 (inclusive)", 5 and INT32_MAX "an integer of at
  // least 5".
  if (high == INT32_MAX && low == 0)
    std::snprintf(range, sizeof range, "a non-negative integer");
  else if (high == INT32_MAX && low == 1)
    std::snprintf(range, sizeof range, "a positive integer");
  else if (high == INT32_MAX)
    std::snprintf(range, sizeof range, "an integer of at least %d", low);
  else
    std::snprintf(range, sizeof range, "an integer between %d and %d (inclusive)", low, high);
  char explanation[160];
  if (alternative != nullptr)
    std::snprintf(explanation, sizeof explanation, "The value must be %s, or '%s'.", range, alternative);
  else
    std::snprintf(explanation, sizeof explanation, "The value must be %s.", range);
  return reportInvalidOptionValue(keyword, value, explanation);
}

// The result is cut at 2047 characters, the buffer less its terminator.
std::string formatOptionText(const char *fmt, ...) {
  char buffer[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, ap);
  va_end(ap);
  return buffer;
}

// The memory must come from the malloc family. The pointer is cleared after freeing, so a second
// call does no harm, and a null place is accepted.
int freeAndClear(void **place) {
  if (place != nullptr) {
    std::free(*place);
    *place = nullptr;
  }
  return 0;
}

// The result points either to a literal or into buffer, so it is good only until the buffer is
// changed or destroyed. With fromSaved the snapshot is shown instead of the variable.
const char *optionValueText(OptionDescriptor *option, bool fromSaved, std::string &buffer) {
  if (option->has(NoSnapshot)) return "none";
  // A nonpersistent option shows its saved value in either mode.
  bool useSaved = fromSaved || option->has(Nonpersistent);
  uint32_t kind = option->kind();
  if (kind == Custom) {
    buffer.clear();
    if (option->handler != nullptr) option->handler(OptionValueText, option, &buffer);
    return buffer.c_str();
  }
  if (isTextKind(kind)) {
    if (useSaved)
      buffer = option->savedText;
    else
      buffer = option->variable ? static_cast<const char *>(option->variable) : "";
    if (buffer.empty()) buffer = "none";
    return buffer.c_str();
  }
  if (option->variable == nullptr && !useSaved) return "none";
  const void *source = useSaved ? option->saved.bytes : option->variable;
  char text[64];
  uint8_t byte = *static_cast<const uint8_t *>(source);
  int32_t integer = 0;
  double real = 0.0;
  // The size is tested first because YesNo and TwoChoice variables are one byte long, and reading
  // four would run past them. memcpy also avoids alignment demands on the source.
  if (variableSizeOfKind(kind) >= 4) std::memcpy(&integer, source, 4);
  if (kind == Real || kind == RealOrNo) std::memcpy(&real, source, 8);
  switch (kind) {
  case YesNo:
    buffer = byte ? "yes" : "no";
    break;
  case TwoChoice: {
    int n = byte ? 1 : 0;
    // The name is looked up only if the list has that many entries; a null list counts as 0 and
    // gives "unknown".
    buffer = n < countValueNames(option->list) ? getValueNameAt(option->list, n) : "unknown";
    break;
  }
  case Integer:
    std::snprintf(text, sizeof text, "%d", integer);
    buffer = text;
    break;
  case IntegerOrKeyword:
  case IntegerOrNo:
    // Zero stands for the keyword (the list's first, or "No"); other values are numbers.
    if (integer == 0) {
      buffer = kind == IntegerOrNo ? "No" : getValueNameAt(option->list, 0);
    } else {
      std::snprintf(text, sizeof text, "%d", integer);
      buffer = text;
    }
    break;
  case Real:
    std::snprintf(text, sizeof text, "%.10g", real);
    buffer = text;
    break;
  case RealOrNo:
    if (real == 0.0) {
      buffer = "No";
    } else {
      std::snprintf(text, sizeof text, "%.10g", real);
      buffer = text;
    }
    break;
  case Character:
    if (integer == 0) {
      buffer = "(undefined)";
    } else {
      std::snprintf(text, sizeof text, "%c", integer);
      buffer = text;
    }
    break;
  case Seed: {
    uint32_t seed[4];
    std::memcpy(seed, source, 16);
    // A zero second word marks a seed made from a single integer, as seedWordsFromInteger leaves
    // it.
    if (seed[1] == 0)
      std::snprintf(text, sizeof text, "%u", seed[0]);
    else
      std::snprintf(text, sizeof text, "%u:%u:%u:%u", seed[0], seed[1], seed[2], seed[3]);
    buffer = text;
    break;
  }
  case Keyword:
  case NoOrKeyword:
    // A stored value may lie outside the list (another command may store more values).
    buffer = (integer >= 0 && integer < countValueNames(option->list))
                 ? getValueNameAt(option->list, integer)
                 : "unknown";
    break;
  default:
    buffer = "";
    break;
  }
  return buffer.c_str();
}

// The keywords of a list in lower case with, in upper case, the characters that tell
// each one apart from every other keyword of the list.
static std::string abbreviatedForm(const char *word, const std::vector<const char *> &others) {
  size_t common = 0;
  for (const char *other : others) {
    // The word is recognised by its pointer, so it must be taken from the same vector. Compared
    // with itself it would share its whole length and come out all in upper case.
    if (other == word) continue;
    size_t i = 0;
    while (word[i] != '\0' && other[i] != '\0' && word[i] == other[i]) i++;
    common = std::max(common, i);
  }
  std::string out = word;
  // Index common is the first character that differs from the closest rival, hence <=. Among
  // "nexus", "newick" and "phylip", the first shares 2 letters with the second and becomes
  // "NEXus"; "phylip" shares none and becomes "Phylip".
  for (size_t i = 0; i < out.size(); i++)
    out[i] = static_cast<char>(i <= common ? std::toupper(static_cast<unsigned char>(out[i]))
                                           : std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

static bool showAbbreviations() { return interpOptions.showAbbrev != 0; }

static std::string keywordListText(const char *keywords) {
  std::vector<const char *> visible;
  for (const char *p = keywords; p != nullptr && *p != '\0'; p = nextEntry(p))
    if (!isCodedEntry(p)) visible.push_back(p);
  std::string out;
  for (const char *word : visible) {
    if (!out.empty()) out += '|';
    out += showAbbreviations() ? abbreviatedForm(word, visible) : std::string(word);
  }
  return out;
}

std::string optionPlaceholderText(OptionDescriptor *option) {
  // A registered placeholder takes precedence; the handler is asked only when there is none. It
  // writes into a buffer of OptionStringSize bytes and must stay within it.
  if (option->list != nullptr) return option->list;
  if (option->kind() == Custom && option->handler != nullptr) {
    char text[OptionStringSize] = "";
    option->handler(OptionPlaceholder, option, text);
    return text;
  }
  return "";
}

const char *optionTypeText(OptionDescriptor *option, std::string &buffer) {
  switch (option->kind()) {
  case YesNo:
    buffer = "no|yes";
    break;
  case Integer:
    buffer = "<integer-value>";
    break;
  case IntegerOrKeyword:
    buffer = std::string("<integer-value>|") + getValueNameAt(option->list, 0);
    break;
  case IntegerOrNo:
    buffer = "<integer-value>|No";
    break;
  case Real:
    buffer = "<real-value>";
    break;
  case RealOrNo:
    buffer = "<real-value>|No";
    break;
  case Character:
    buffer = "<single-character-value>";
    break;
  case Seed:
    buffer = "<int> or <int:int:int:int>";
    break;
  case String:
  case FileName:
  case Custom:
    buffer = optionPlaceholderText(option);
    break;
  case TwoChoice:
  case Keyword:
  case NoOrKeyword:
    buffer = keywordListText(option->list);
    break;
  default:
    buffer = "";
    break;
  }
  if (buffer.size() > OptionStringSize - 1) buffer.resize(OptionStringSize - 1);
  return buffer.c_str();
}

const char *optionDisplayName(const OptionDescriptor *option, const OptionList *list,
                              std::string &buffer) {
  buffer = option->name ? option->name : "";
  // Fifteen characters leave at least one blank in the 16-wide name column of the listings.
  if (buffer.size() > 15) buffer.resize(15);
  if (!showAbbreviations() || list == nullptr) return buffer.c_str();
  size_t common = 0;
  for (const auto &other : list->descriptors) {
    // Hidden options are compared too, so the upper-case part also tells the name apart from
    // options the table does not show.
    if (&other == option || other.name == nullptr || other.isHeading()) continue;
    size_t i = 0;
    while (option->name[i] != '\0' && other.name[i] != '\0' && option->name[i] == other.name[i])
      i++;
    common = std::max(common, i);
  }
  for (size_t i = 0; i < buffer.size(); i++)
    buffer[i] = static_cast<char>(i <= common
                                      ? std::toupper(static_cast<unsigned char>(buffer[i]))
                                      : std::tolower(static_cast<unsigned char>(buffer[i])));
  return buffer.c_str();
}

// ---------------------------------------------------------------- listings

static const char *const columnLine =
    "\nKeyword ------- Option type -------------------------------------- Current setting "
    "-----------------\n";

// A list with headings prints the column line under each of them. "Available options:" appears
// only when an option comes before any heading.
void printOptionsTable(OptionList *list, bool showSaved) {
  bool anyNonpersistent = false;
  bool headerPrinted = false;
  std::string name, type, value;
  for (auto &d : list->descriptors) {
    if (d.has(Hidden) && !d.isHeading()) continue;
    if (d.isHeading()) {
      printHooks.print("\n%s\n", d.name);
      printHooks.print("%s", columnLine);
      headerPrinted = true;
      continue;
    }
    if (d.name == nullptr || d.kind() == Internal) continue;
    if (!headerPrinted) {
      printHooks.print("\nAvailable options:\n");
      printHooks.print("%s", columnLine);
      headerPrinted = true;
    }
    optionDisplayName(&d, list, name);
    std::string rest = optionTypeText(&d, type);
    const char *nameColumn = name.c_str();
    // Long type texts are wrapped at the last '|' at or before index 50, so a row holds at most 50
    // characters and the next one begins with the '|'. The name is printed on the first row only.
    while (rest.size() > 50) {
      size_t cut = rest.rfind('|', 50);
      // A cut at 0 means the rest starts with '|' and has no other within reach. Cutting there
      // would leave the text unchanged and loop forever, so it is printed whole.
      if (cut == std::string::npos || cut == 0) break;
      printHooks.print("%-*s\b%-*s\n", 16, nameColumn, 50, rest.substr(0, cut).c_str());
      rest = rest.substr(cut);
      nameColumn = "";
    }
    bool nonpersistent = d.has(Nonpersistent);
    anyNonpersistent = anyNonpersistent || nonpersistent;
    printHooks.print("%-*s%-*s%c\b%s\n", 16, nameColumn, 50, rest.c_str(),
                     nonpersistent ? '*' : ' ', optionValueText(&d, showSaved, value));
  }
  // The padding fills 66 columns, the 16 and 50 of the table, which puts this '*' under the
  // markers of the rows.
  if (anyNonpersistent) printHooks.print("%66c*Option is nonpersistent\n", ' ');
}

// Works in two steps: a negative width prints nothing and returns the widest part before a tab in
// the help lines; that result is then passed in as the width for printing.
int printOptionDescriptions(OptionList *list, int width) {
  if (width < 0) {
    int widest = 0;
    for (const auto &d : list->descriptors) {
      if (d.help == nullptr || d.isHeading()) continue;
      for (const char *line = d.help; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        const char *tab = static_cast<const char *>(std::memchr(line, '\t', length));
        // Only lines with a tab have a left column: "abc\ttext" counts as 3, and a line without a
        // tab does not affect the width.
        if (tab != nullptr) widest = std::max(widest, static_cast<int>(tab - line));
        // The newline is skipped only if there was one, so the last line stops on the terminator
        // and not beyond it.
        line += length + (end ? 1 : 0);
      }
    }
    return widest;
  }
  bool first = true;
  std::string name;
  for (auto &d : list->descriptors) {
    // Tested between options, where the indent has already been put back.
    if (isInterruptPending()) break;
    if (d.isHeading()) {
      printHooks.print("\n%s\n", d.name);
      continue;
    }
    if (d.has(Hidden) || d.help == nullptr || d.name == nullptr) continue;
    if (first) {
      printHooks.print("\nOption descriptions:\n");
      first = false;
    }
    printHooks.print("\n  %-*s\b", 16, optionDisplayName(&d, list, name));
    // Indents wrapped help to the column where the text starts, 2 blanks plus the 16-wide name. It
    // must be paired with the -18 below, or the indent would grow with each option.
    changeIndent(18);
    for (const char *line = d.help; *line != '\0';) {
      const char *end = std::strchr(line, '\n');
      size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
      std::string text(line, length);
      size_t tab = text.find('\t');
      if (tab != std::string::npos)
        printHooks.print("  %-*s\b%s\n", width + 2, text.substr(0, tab).c_str(),
                         text.substr(tab + 1).c_str());
      else
        printHooks.print("%s\b\n", text.c_str());
      line += length + (end ? 1 : 0);
    }
    changeIndent(-18);
  }
  return width;
}

// ---------------------------------------------------------------- words and summary

const char *getTreeWord(long n) { return n == 1 ? "tree" : "trees"; }
// Only exactly 1 is singular, so 0 gives "characters".
const char *getCharacterWord(long n) { return n == 1 ? "character" : "characters"; }
const char *getTaxonWord(long n) { return n == 1 ? "taxon" : "taxa"; }

// Each line that the console writer finishes is kept with '>' in front, for the output
// files that copy the settings summary: the lines as the screen shows them.
static void keepSummaryLine(const char *line) {
  registryState.settingsSummary += '>';
  registryState.settingsSummary += line;
}

// When the print hook does not lead to the console writer (a front end or a test capturing
// the output), the text is kept as it is, line by line with '>' in front at the console's
// indent; the console writer's layout marks are left out.
static void keepSummaryText(const char *text) {
  for (const char *p = text; *p; p++) {
    if (*p == '\b' || *p == '\v') continue;
    // The '>' and the indent are added when the first character of a line arrives, not after a
    // newline. With indent 2, "a\nb" is kept as ">  a\n>  b", and the next call continues behind
    // the b.
    if (!registryState.summaryLineOpen) {
      registryState.settingsSummary += '>';
      // A negative indent is raised to 0, since converted to size_t it would ask for an enormous
      // number of blanks.
      registryState.settingsSummary.append(static_cast<size_t>(std::max(0, getIndent())), ' ');
      registryState.summaryLineOpen = true;
    }
    registryState.settingsSummary += *p;
    if (*p == '\n') registryState.summaryLineOpen = false;
  }
}

// Prints the text and keeps it for the summary in one call. The return value is the formatted
// length, negative if the formatting failed.
int appendSettingsSummary(const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  // The text is formatted twice, once to measure and once to write, and the first pass uses up its
  // va_list. The second needs its own copy.
  va_copy(again, ap);
  const int length = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string text(static_cast<size_t>(std::max(0, length)), '\0');
  std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  // The console writer is given the text with keepSummaryLine as callback, so the kept lines
  // follow its line breaks. Any other hook does not report lines, so the text is kept first and
  // then printed.
  if (printHooks.print == myprintf) {
    writeConsoleText(text.c_str(), keepSummaryLine);
  } else {
    keepSummaryText(text.c_str());
    // Passed through "%s" because the text is already formatted: a percent sign in it would
    // otherwise be read as a conversion.
    printHooks.print("%s", text.c_str());
  }
  return length;
}

// Points into the live summary, so the pointer must not be held across a call that appends to,
// restores or clears it.
const char *getSettingsSummary() { return registryState.settingsSummary.c_str(); }
void restoreSettingsSummary(const std::string &summary) {
  registryState.settingsSummary = summary;
  // The open-line state is not part of the saved text and is derived from its last character. An
  // empty summary counts as closed, so the next text starts with '>'.
  registryState.summaryLineOpen = !summary.empty() && summary.back() != '\n';
}
void clearSettingsSummary() {
  registryState.settingsSummary.clear();
  // Reset together with the text; left true, it would make the next kept text start without its
  // '>'.
  registryState.summaryLineOpen = false;
}
