// Option descriptors and option lists: the run-time form of the option catalogue.
// A list is built on demand for one option set, holds a saved copy of every value
// so that a failed command can put them back, and is freed after one parse or listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The low five bits of an option's kind-and-flags word.
enum OptionKind : uint32_t {
  YesNo = 0,
  TwoChoice = 1,
  Integer = 2,
  IntegerOrKeyword = 3,
  IntegerOrNo = 4,
  Real = 5,
  RealOrNo = 6,
  Character = 7,
  String = 8,
  Custom = 9,
  FileName = 10,
  Seed = 11,
  Keyword = 12,
  NoOrKeyword = 13,
  Internal = 14,
  Heading = 15,
};
constexpr uint32_t OptionKindMask = 0x1f;

// Flags above the kind.
enum OptionFlag : uint32_t {
  Nonpersistent = 0x80,
  NoSnapshot = 0x100,
  Hidden = 0x200,
  HasFactoryDefault = 0x400,
  NotTypeable = 0x1000,
};

// Operations of a Custom option's handler.
enum OptionHandlerOperation : int {
  OptionMatched = 0,
  OptionParse = 1,
  OptionValueText = 2,  // place is a std::string the handler sets to the value's text
  OptionReset = 3,
  OptionPlaceholder = 4,
  OptionRegister = 5,
  OptionRelease = 6,
  OptionCompare = 7,
  OptionSave = 8,
  OptionRestore = 9,
  OptionPrintChange = 10,
};

constexpr int OptionStringSize = 256;    // a String option's variable
constexpr int OptionFileNameSize = 4096; // a FileName option's path buffer
using OptionText = char[OptionStringSize];

struct OptionDescriptor;

// A command's own error for a number outside the range of one of its options, given where the
// option is declared so that the parse of the command and of `defaults` refuse the value alike,
// in the command's words. Without one, the refusal is error 141 naming the range.
struct OptionRangeError {
  int number;
  const char *text;  // printed as it stands (no format directives)
};

using OptionHandler = int (*)(int operation, OptionDescriptor *option, void *place);
using OptionHook = int (*)(OptionDescriptor *option);

// Sixteen bytes that hold one value of any kind (or what a Custom handler keeps).
union OptionValue {
  uint8_t byte;
  int32_t integer;
  double real;
  uint64_t raw;
  uint32_t seed[4];
  void *pointer;
  unsigned char bytes[16];
};

struct OptionDescriptor {
  const char *name = nullptr;  // heading text for headings; null for nameless entries
  const char *group = nullptr;
  uint32_t kindFlags = 0;
  void *variable = nullptr;
  OptionHandler handler = nullptr;
  const char *list = nullptr;  // keyword list, or placeholder text
  const char *help = nullptr;
  OptionHook hook = nullptr;
  uint32_t valueSize = 0;      // bytes of the factory default; 0 when there is none
  OptionValue saved{};
  OptionValue factory{};
  std::string savedText;       // saved copy of a String or FileName value
  std::string factoryText;     // factory default of a String or FileName value
  bool hasFactoryText = false;
  int32_t low = 0, high = 0;   // the numbers an integer kind accepts; any while high <= low
  const OptionRangeError *rangeError = nullptr;  // the refusal of a number outside them

  uint32_t kind() const { return kindFlags & OptionKindMask; }
  bool has(uint32_t flag) const { return (kindFlags & flag) != 0; }
  bool isHeading() const { return kindFlags == Heading; }
};

struct OptionList {
  std::vector<OptionDescriptor> descriptors;
  const void *lookupVariable = nullptr;
  const char *foundName = nullptr;
  const char *foundList = nullptr;
  uint32_t count = 0;
  uint32_t counted = 0;
  bool failed = false;
  bool counting = false;
  bool lookup = false;
  bool snapshotTaken = false;
};

// Registration (called by the catalogue).
void registerHeading(const char *text, const char *group, uint32_t kind, const char *help,
                     OptionList *list);
void registerValueOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                         void *variable, const void *defaultValue, uint32_t size, OptionHook hook,
                         const char *keywords, const char *help, OptionList *list);
void registerByteOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                        uint8_t *variable, int defaultValue, OptionHook hook, const char *keywords,
                        const char *help, OptionList *list);
void registerIntOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                       int32_t *variable, int defaultValue, OptionHook hook, const char *keywords,
                       const char *help, OptionList *list);
void registerRealOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                        double *variable, OptionHook hook, double defaultValue, const char *help,
                        OptionList *list);
void registerSeedOption(const char *group, const char *name, uint32_t kind, uint32_t flags,
                        uint32_t *variable, uint32_t defaultInteger, OptionHook hook,
                        const char *help, OptionList *list);
void registerTextOption(const char *name, const char *group, uint32_t kind, uint32_t flags,
                        char *variable, const char *defaultText, OptionHook hook,
                        const char *placeholder, const char *help, OptionList *list);
void registerCustomOption(const char *name, const char *group, uint32_t kind, uint32_t flags,
                          void *variable, OptionHandler handler, OptionHook hook,
                          const char *placeholder, const char *help, OptionList *list);
OptionDescriptor *addOptionDescriptor(OptionList *list, const OptionDescriptor &entry);

// Lists and values.
OptionList *newOptionList(int optionSet);
OptionList *newOptionListWithSnapshot(int optionSet);
int freeOptionList(OptionList *list);
void takeOptionSnapshot(OptionList *list);
void restoreOptionSnapshot(OptionList *list);
void copyOptionValue(const OptionDescriptor *option, const void *from, void *to);
bool hasOptionValueChanged(OptionDescriptor *option);
bool isOptionValueSet(const OptionDescriptor *option);
int runPostSetHooks(OptionList *list);
int resetOptionSet(int optionSet, bool withoutHooks);
uint32_t variableSizeOfKind(uint32_t kind);
// The four words of a Seed value given as one integer: (n, 0, 0, 0).
void seedWordsFromInteger(uint32_t value, uint32_t seed[4]);

// Frees a list when it goes out of scope.
struct OptionListHolder {
  OptionList *list;
  explicit OptionListHolder(OptionList *l) : list(l) {}
  ~OptionListHolder() { freeOptionList(list); }
  OptionListHolder(const OptionListHolder &) = delete;
  OptionListHolder &operator=(const OptionListHolder &) = delete;
  OptionList *release() { OptionList *l = list; list = nullptr; return l; }
};

// The values of an option set from before a command reads it, for a command that checks
// values itself after the parse. Unless the command accepts them (keep), they all go back when
// the snapshot goes out of scope, so that no refusal can leave settings changed, as a value
// refused by the parser leaves none. restore() puts them back at once (for a command that
// adjusts more afterwards); after either, the snapshot does nothing more.
class OptionSettingsSnapshot {
 public:
  explicit OptionSettingsSnapshot(int optionSet) : saved_(newOptionListWithSnapshot(optionSet)) {}
  ~OptionSettingsSnapshot() {
    restore();
    freeOptionList(saved_);
  }
  OptionSettingsSnapshot(const OptionSettingsSnapshot &) = delete;
  OptionSettingsSnapshot &operator=(const OptionSettingsSnapshot &) = delete;
  void keep() { settled_ = true; }
  void restore() {
    if (saved_ && !settled_) restoreOptionSnapshot(saved_);
    settled_ = true;
  }

 private:
  OptionList *saved_;
  bool settled_ = false;
};

// Lookups by variable (the catalogue run in lookup mode).
const char *getOptionNameForVariable(int optionSet, const void *variable);
const char *getOptionValueNameForVariable(int optionSet, const void *variable, int value);

// Keyword lists: NUL-terminated entries ended by an empty one; an entry that starts
// with '\b' and a code byte is a hidden alias with that value.
int matchValueName(const char *keywords, const char *token);
const char *getValueNameAt(const char *keywords, int n);
int countValueNames(const char *keywords);

// Texts.
int reportInvalidOptionValue(const char *keyword, const char *value, const char *explanation);
// A real option's new value refused: error 141 with the value as typed ("%g") and the rule it
// broke, the value before restored; returns 1.
int refuseRealOptionValue(OptionDescriptor *option, const char *explanation);
// Hooks of real options whose meaning bounds them, each refusing a new value out of its range
// (the value before kept): a percentage above 100, a negative value, a value not above 0, a
// proportion outside 0..1.
int checkPercentageOption(OptionDescriptor *option);
int checkNonNegativeRealOption(OptionDescriptor *option);
int checkPositiveRealOption(OptionDescriptor *option);
int checkProportionOption(OptionDescriptor *option);
// Error 141 for an integer option that accepts only [low, high] (high INT32_MAX: no upper
// bound), its explanation naming the range and the keyword also accepted, if any; returns 1.
int reportIntegerOutOfRange(const char *keyword, const char *value, int32_t low, int32_t high,
                            const char *alternative);
// Formats a value text; a custom handler assigns it to the caller's std::string for
// OptionValueText.
std::string formatOptionText(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int freeAndClear(void **place);  // frees the block (made with malloc) and clears the pointer
const char *optionValueText(OptionDescriptor *option, bool fromSaved, std::string &buffer);
const char *optionTypeText(OptionDescriptor *option, std::string &buffer);
// The value placeholder of a list, text or custom option ("<filename>"); a custom handler
// writes it into a buffer of OptionStringSize bytes.
std::string optionPlaceholderText(OptionDescriptor *option);
const char *optionDisplayName(const OptionDescriptor *option, const OptionList *list,
                              std::string &buffer);
void printOptionsTable(OptionList *list, bool showSaved);
int printOptionDescriptions(OptionList *list, int width);

// Words.
const char *getTreeWord(long n);
const char *getCharacterWord(long n);
const char *getTaxonWord(long n);

// Settings summary written into output files.
int appendSettingsSummary(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *getSettingsSummary();
// Puts back, without printing, a summary taken before with getSettingsSummary (the lines of a
// command that failed are dropped, and what it cleared comes back).
void restoreSettingsSummary(const std::string &summary);
void clearSettingsSummary();
