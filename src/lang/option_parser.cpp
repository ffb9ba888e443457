// Parsing of command options: keyword matching (any unambiguous prefix, "no" forms),
// values by kind, post-set hooks, and the save-and-restore that makes a failed
// command leave every setting as it was.
#include "lang/option_parser.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <cstdio>
#include <new>
#include <cctype>

#include "core/paths.h"
#include "core/print_hooks.h"
#include "core/string_utils.h"
#include "lang/option_catalogue.h"
#include "lang/command_table.h"
#include "lang/nexus_tokenizer.h"
#include "lang/product_names.h"

namespace {

// Reads a command's options in one loop: a keyword is matched against the list of its set, its
// value is read and stored by kind or by the option's own handler, and a terminator ends the
// command. Values go straight into the program's variables, so a snapshot is taken first, and an
// exit by error or help puts it back before the list is freed. Post-set hooks run only after the
// last option and can still refuse the command. The addresses of named variables are kept until
// the next parse for wasOptionNamed. The output-name functions derive default file names from the
// active data file and track whether a name was typed.
constexpr int KeywordSize = 16;   // keywords keep at most 15 characters
constexpr int ValueSize = 4096;   // values keep at most 4095 characters

// Case is ignored. An empty token matches nothing, since it would otherwise be a prefix of every
// name: "y", "ye" and "YES" all match "yes", while "yess" is too long.
bool abbreviates(const char *token, const char *name) {
  size_t n = std::strlen(token);
  if (n == 0 || n > std::strlen(name)) return false;
  return strncasecmp(token, name, n) == 0;
}

// For these kinds the keyword with "no" in front stores zero without a value. IntegerOrKeyword is
// not among them: its word has to be given after the equal sign.
bool hasNoForm(uint32_t kind) {
  return kind == YesNo || kind == IntegerOrNo || kind == RealOrNo || kind == NoOrKeyword;
}

// The variables of the options named in the latest parse, whatever value they were given.
std::vector<const void *> namedVariables;

// Decides which descriptors a typed keyword may match. It must be asked before a name is compared,
// because headings are not options and nameless entries have a null name.
bool isTypeable(const OptionDescriptor &d) {
  return !d.isHeading() && d.name != nullptr && d.kind() != Internal && !d.has(NotTypeable);
}

// Ends a parse that failed: every value goes back to its saved copy.
int failParse(OptionList *list) {
  // The restore needs the saved copies kept in the list, so it has to come before the list is
  // freed.
  restoreOptionSnapshot(list);
  freeOptionList(list);
  // 0 is how parseCommandOptions reports failure; it can be neither a terminator character nor the
  // -1 of a help request.
  return 0;
}

// Asking for help changes no setting: options typed before the question mark are undone as well.
// The -1 lets the caller tell this from an error.
int helpRequested(OptionList *list) {
  restoreOptionSnapshot(list);
  freeOptionList(list);
  return -1;
}

int reportAmbiguousKeyword(const char *keyword, const char *name, const char *first) {
  return printHooks.error(145, "Ambiguous %s abbreviation: %s (%s %s)", "keyword", keyword, name,
                          first);
}

// After a value was read: a terminator in its place (x=; or x= before a list's ')') is put
// back, to end the command. True when it was.
bool putBackTerminator(const char *token, int rc, const char *terminators) {
  // Only an unquoted token of one character counts. A quoted ";" has another result code and stays
  // a value.
  if (rc != kTokenPlain || token[0] == '\0' || token[1] != '\0' ||
      std::strchr(terminators, token[0]) == nullptr)
    return false;
  // Converted through unsigned char, since a negative int would look like the end of input.
  ungetChar(static_cast<unsigned char>(token[0]));
  return true;
}

// Skips the value of an unknown keyword after its '='; a missing value leaves the terminator.
void skipUnknownValue(const char *terminators) {
  char value[ValueSize];
  int rc = readToken(value, ValueSize, nullptr, "\";/", nullptr, 0);
  if (rc < 0 || putBackTerminator(value, rc, terminators)) return;
  // With the double quote as punctuation, a quoted value arrives in pieces. They are dropped up to
  // the closing quote, or the words inside would be taken for keywords.
  if (std::strcmp(value, "\"") != 0) return;
  while (readToken(value, ValueSize, nullptr, "\";/", nullptr, 0) >= 0)
    if (std::strcmp(value, "\"") == 0) break;
}

void printUsage(const char *name, const char *type, const char *current) {
  // A current value of "-" means there is none to show, and the default is left out of the line.
  if (std::strcmp(current, "-") == 0)
    printHooks.print("\nUsage: \b%s = %s\n", name, type);
  else
    printHooks.print("\nUsage: \b%s = %s (current default = %s)\n", name, type, current);
}

} // namespace

// ---------------------------------------------------------------- numbers

// Numbers are read by the core's checked parsers: decimal text only, so NaN, infinities
// and hexadecimal forms are refused.
int parseFiniteReal(const char *text, double *value) {
  // Null and empty text are refused here, so the core parser only gets text with at least one
  // character.
  if (text == nullptr || *text == '\0') return 1;
  return parseReal(text, value);
}

int parseOptionInteger(const char *text, int32_t *value) {
  if (text == nullptr || *text == '\0') return 1;
  return parseInt32(text, value);
}

int parseSeedValue(const char *text, uint32_t seed[4]) { return parseSeedText(text, seed); }

int readOptionToken(char *buffer, int size, const char *whitespace, const char *punctuation) {
  // No validator is passed and the end of input is not allowed, so running out of input in the
  // middle of a command comes back as a negative result.
  return readToken(buffer, size, whitespace, punctuation, nullptr, 0);
}

// ---------------------------------------------------------------- matching

OptionDescriptor *findOption(OptionList *list, const char *keyword, bool *noForm,
                             bool *ambiguous) {
  *noForm = false;
  *ambiguous = false;
  // A name may itself begin with "no", so the keyword is tried as it stands before its first two
  // letters are taken as a negation.
  bool startsWithNo = strncasecmp(keyword, "no", 2) == 0;
  const char *rest = keyword + (startsWithNo ? 2 : 0);
  // An exact name wins over every abbreviation.
  for (auto &d : list->descriptors) {
    if (!isTypeable(d)) continue;
    if (strcasecmp(keyword, d.name) == 0) return &d;
  }
  // An exact name behind "no" also beats abbreviations. With a yes/no option Tree and an option
  // NoTreeBlock, "notree" switches Tree off instead of being taken as short for NoTreeBlock.
  for (auto &d : list->descriptors) {
    if (!isTypeable(d)) continue;
    if (startsWithNo && hasNoForm(d.kind()) && strcasecmp(rest, d.name) == 0) {
      *noForm = true;
      return &d;
    }
  }
  OptionDescriptor *candidate = nullptr;
  OptionDescriptor *firstVisible = nullptr;
  bool candidateNoForm = false;
  for (auto &d : list->descriptors) {
    if (!isTypeable(d)) continue;
    bool plain = abbreviates(keyword, d.name);
    // The negated reading is tried only when the plain one fails, so one option cannot match
    // twice.
    bool negated = !plain && startsWithNo && hasNoForm(d.kind()) && abbreviates(rest, d.name);
    if (!plain && !negated) continue;
    // It takes two visible matches to make a keyword ambiguous; a hidden option never causes the
    // error, so users are not asked to choose between names they cannot see.
    if (candidate != nullptr && !d.has(Hidden) && firstVisible != nullptr) {
      reportAmbiguousKeyword(keyword, d.name, firstVisible->name);
      *ambiguous = true;
      return nullptr;
    }
    if (plain || candidate == nullptr) {
      candidate = &d;
      candidateNoForm = negated;
      if (!d.has(Hidden) && firstVisible == nullptr) firstVisible = &d;
    }
  }
  *noForm = candidateNoForm;
  // Null with the ambiguous flag clear means that nothing matched. The caller relies on the flag,
  // because an ambiguity has already been reported and an unknown keyword has not.
  return candidate;
}

// ---------------------------------------------------------------- values

static int storeKeywordValue(OptionDescriptor *option, const char *value, int *result) {
  // -2 means that several values fit the abbreviation, any other negative number that none does.
  // The result is written only on success.
  int n = matchValueName(option->list, value);
  if (n == -2)
    return printHooks.error(142, "Abbreviation \"%s\" for %s value is ambiguous.\tYou should type "
                                 "enough of the value string to distinguish it from other "
                                 "possible values.",
                            value, option->name);
  if (n < 0) return reportInvalidOptionValue(option->name, value, nullptr);
  *result = n;
  return 0;
}

// Checks the value first and writes only when it is accepted, so a refusal leaves the variable
// alone. An option with a null variable still has its value checked, but nothing is stored.
// Returns 0 when the value was accepted.
int storeOptionValue(OptionDescriptor *option, const char *value) {
  void *variable = option->variable;
  uint32_t kind = option->kind();
  auto storeInt = [&](int32_t v) {
    if (variable != nullptr) *static_cast<int32_t *>(variable) = v;
  };
  auto storeReal = [&](double v) {
    if (variable != nullptr) *static_cast<double *>(variable) = v;
  };
  switch (kind) {
  case YesNo: {
    int v = -1;
    // "y" and "n" are enough, but "on" must be complete, and a lone "o" is refused because it
    // could begin either answer.
    if (abbreviates(value, "yes") || strcasecmp(value, "on") == 0) v = 1;
    else if (abbreviates(value, "no") || strcasecmp(value, "of") == 0 ||
             strcasecmp(value, "off") == 0)
      v = 0;
    if (v < 0) return reportInvalidOptionValue(option->name, value, nullptr);
    if (variable != nullptr) *static_cast<uint8_t *>(variable) = static_cast<uint8_t>(v);
    return 0;
  }
  case TwoChoice: {
    int v;
    if (storeKeywordValue(option, value, &v) != 0) return 1;
    // Match 0, the first value of the list, stores 0; any other match stores 1.
    if (variable != nullptr) *static_cast<uint8_t *>(variable) = v != 0 ? 1 : 0;
    return 0;
  }
  case Integer:
  case IntegerOrKeyword:
  case IntegerOrNo: {
    // The word is tried before the number and skips the range check. With a range of 1 to 10, the
    // word stores 0 although a typed 0 would be refused.
    if ((kind == IntegerOrKeyword && matchValueName(option->list, value) >= 0) ||
        (kind == IntegerOrNo && abbreviates(value, "no"))) {
      storeInt(0);
      return 0;
    }
    // A number outside the option's range is refused like any invalid value, the refusal
    // naming the range, or in the words of the command that reads it; nothing is stored.
    int32_t v = 0;
    // A range applies only when high lies above low. The default of 0 and 0 thus accepts any
    // int32_t, while 0 to 17 refuses 18.
    const bool ranged = option->high > option->low;
    const bool number = parseOptionInteger(value, &v) == 0;
    // Meaningless when the text is no number, because v may still be 0 and look in range; the
    // tests below therefore combine it with the number flag.
    const bool inRange = v >= option->low && v <= option->high;
    // The command's own wording is for numbers outside the range. Text that is no number gets the
    // general message even if such wording exists.
    if (ranged && number && !inRange && option->rangeError != nullptr)
      return printHooks.error(option->rangeError->number, "%s", option->rangeError->text);
    // The last argument names the word accepted besides a number, if the kind has one, so that the
    // message can mention it.
    if (ranged && !(number && inRange))
      return reportIntegerOutOfRange(option->name, value, option->low, option->high,
                                     kind == IntegerOrKeyword ? getValueNameAt(option->list, 0)
                                     : kind == IntegerOrNo    ? "no"
                                                              : nullptr);
    if (!number) return reportInvalidOptionValue(option->name, value, nullptr);
    storeInt(v);
    return 0;
  }
  case Real:
  case RealOrNo: {
    double v;
    if (kind == RealOrNo && abbreviates(value, "no")) {
      storeReal(0.0);
      return 0;
    }
    if (parseFiniteReal(value, &v) != 0)
      return reportInvalidOptionValue(option->name, value, nullptr);
    storeReal(v);
    return 0;
  }
  case Character:
    if (std::strlen(value) != 1) return reportInvalidOptionValue(option->name, value, nullptr);
    // Through unsigned char, so that bytes from 128 to 255 are stored as positive codes.
    storeInt(static_cast<unsigned char>(value[0]));
    return 0;
  case String:
  case FileName:
    // The variable takes what fits; a longer value is cut, never written past its end.
    if (variable != nullptr) {
      // The two kinds have buffers of different size, and a variable must be at least as large as
      // its kind says. One byte is kept back for the closing zero.
      size_t size = kind == String ? OptionStringSize : OptionFileNameSize;
      size_t n = std::min(std::strlen(value), size - 1);
      std::memcpy(variable, value, n);
      static_cast<char *>(variable)[n] = '\0';
    }
    return 0;
  case Seed: {
    // Parsed into a local first, so a bad specification cannot leave the option with a
    // half-replaced seed.
    uint32_t seed[4];
    if (parseSeedValue(value, seed) != 0)
      return printHooks.error(140, "Invalid seed specification: \"%s\".\tA seed must be either "
                                   "given as a single integer value, or four integer values "
                                   "delimited by colons (e.g., '1:2:3:4').",
                              value);
    if (variable != nullptr) std::memcpy(variable, seed, sizeof seed);
    return 0;
  }
  case Keyword:
  case NoOrKeyword: {
    int v;
    if (storeKeywordValue(option, value, &v) != 0) return 1;
    storeInt(v);
    return 0;
  }
  // Custom options parse their own values and Internal ones cannot be typed, so a value arriving
  // here for such a kind is refused.
  default:
    return reportInvalidOptionValue(option->name, value, nullptr);
  }
}

// ---------------------------------------------------------------- the parse

int parseCommandOptions(int optionSet, const char *terminators, const char *context) {
  // The result is the terminator character that ended the command, 0 after a failure, or -1 after
  // a help request. Only a terminator means that the new values stand.
  if (terminators == nullptr) terminators = ";";
  OptionList *list = newOptionList(optionSet);
  if (list == nullptr) return 0;
  // Must come before the first store: every later failure relies on this copy to undo what was
  // read so far.
  takeOptionSnapshot(list);
  namedVariables.clear();
  std::string punctuation = std::string("=:") + terminators;

  // A slash between the command and its options may be given or left out.
  if (peekNonBlankChar(nullptr) == '/') nextNonBlankChar(nullptr);

  char keyword[KeywordSize];
  std::string valueBuffer(ValueSize, '\0');
  char *value = valueBuffer.data();
  for (;;) {
    if (readToken(keyword, KeywordSize, nullptr, punctuation.c_str(), nullptr, 0) < 0)
      return failParse(list);
    if (keyword[0] == '?') {
      printCurrentCommandHelp(optionSet, list, true);
      return helpRequested(list);
    }
    // strchr also finds the closing zero of the terminators, so without the first test an empty
    // keyword would end the command.
    if (keyword[0] != '\0' && std::strchr(terminators, keyword[0]) != nullptr) {
      // Hooks run while the list still exists, because they compare the new values with the saved
      // ones. One that fails undoes the whole command.
      if (runPostSetHooks(list) != 0) return failParse(list);
      int terminator = static_cast<unsigned char>(keyword[0]);
      freeOptionList(list);
      return terminator;
    }

    // Taken before the equal sign is looked for, since that search may move the input on to later
    // lines.
    TokenPosition keywordPosition;
    saveTokenPosition(&keywordPosition);
    bool noForm = false, ambiguous = false;
    OptionDescriptor *option = findOption(list, keyword, &noForm, &ambiguous);
    if (ambiguous) return failParse(list);
    if (option == nullptr) {
      // Without a context an unknown keyword fails the command. With one it draws a warning, its
      // value is skipped if an equal sign follows, and parsing goes on.
      if (context == nullptr) {
        printHooks.error(143, "Keyword \"%s\" is not recognized.\tIf the keyword is valid for the "
                              "current command and it is spelled correctly, look for problems in "
                              "a previous command, such as a missing semicolon.",
                         keyword);
        return failParse(list);
      }
      printHooks.warning(144, "Unrecognized keyword \"%s\" %s.", keyword, context);
      if (peekNonBlankChar(nullptr) == '=') {
        nextNonBlankChar(nullptr);
        skipUnknownValue(terminators);
      }
      continue;
    }

    uint32_t kind = option->kind();
    // Recorded before any value is read, so options given bare or in their "no" form count as
    // named too.
    if (option->variable != nullptr) namedVariables.push_back(option->variable);
    if (kind == Custom && option->handler != nullptr) {
      // The handler may take over as soon as its keyword is matched: -1 means it has dealt with
      // the option completely, 0 lets the value be read as usual, and anything else fails the
      // command.
      int r = option->handler(OptionMatched, option, nullptr);
      if (r == -1) continue;
      if (r != 0) return failParse(list);
    }
    if (noForm) {
      if (option->variable != nullptr) {
        // findOption allows the "no" form only for four kinds. After YesNo and RealOrNo the two
        // left both keep an int32_t, which is what the last branch relies on.
        if (kind == YesNo) *static_cast<uint8_t *>(option->variable) = 0;
        else if (kind == RealOrNo) *static_cast<double *>(option->variable) = 0.0;
        else *static_cast<int32_t *>(option->variable) = 0;
      }
      continue;
    }
    int c = nextNonBlankChar(nullptr);
    if (c != '=') {
      // The character belongs to the next keyword or ends the command, so it goes back before the
      // bare form is handled. Bare YesNo, IntegerOrNo and NoOrKeyword options store 1; RealOrNo
      // has a "no" form but no bare one.
      ungetChar(c);
      if (kind == YesNo) {
        if (option->variable) *static_cast<uint8_t *>(option->variable) = 1;
        continue;
      }
      if (kind == IntegerOrNo || kind == NoOrKeyword) {
        if (option->variable) *static_cast<int32_t *>(option->variable) = 1;
        continue;
      }
      restoreTokenPosition(&keywordPosition);  // the error names the keyword's line
      printHooks.error(146, "The '%s' option requires a value field.\tMake sure the keyword is "
                            "followed by an equal sign ('=') and a value.",
                       option->name);
      return failParse(list);
    }

    std::string displayName, typeText, currentText;
    if (kind == Custom && option->handler != nullptr) {
      if (peekNonBlankChar(nullptr) == '?') {
        nextNonBlankChar(nullptr);
        printUsage(option->name, optionPlaceholderText(option).c_str(),
                   optionValueText(option, true, currentText));
        return helpRequested(list);
      }
      // A terminator in place of the value is a missing value, left to end the command, as
      // for every other kind of option.
      const int next = peekNonBlankChar(nullptr);
      // The first test keeps out the negative end of input and a zero character, which strchr
      // would find in any string.
      if (next > 0 && std::strchr(terminators, next) != nullptr) {
        // Called for its error report: it meets the terminator, puts it back and reports the
        // invalid value, and the buffer is not used afterwards.
        readOptionValue(option->name, value, ValueSize, terminators, terminators);
        return failParse(list);
      }
      // The handler has to consume its whole value, because the loop goes straight on to read the
      // next keyword.
      if (option->handler(OptionParse, option, nullptr) != 0) return failParse(list);
      continue;
    }

    int r;
    if (kind == FileName) {
      r = readFileNameValue(option->name, value, ValueSize, terminators);
    } else {
      // A seed may be written 1:2:3:4. With the usual punctuation the colon would split it, so
      // here only the terminators do.
      r = readOptionValue(option->name, value, ValueSize, kind == Seed ? terminators : punctuation.c_str(),
                          terminators);
    }
    if (r != 0) return failParse(list);
    // For a Character option the question mark is an ordinary value to store, not a request for
    // help.
    if (value[0] == '?' && kind != Character) {
      printUsage(optionDisplayName(option, list, displayName), optionTypeText(option, typeText),
                 optionValueText(option, true, currentText));
      return helpRequested(list);
    }
    if (storeOptionValue(option, value) != 0) return failParse(list);
  }
}

bool wasOptionNamed(const void *variable) {
  // Answers by address for the latest parse only, as each new parse empties the record. Options
  // without a variable are not recorded, so null gives false.
  return variable != nullptr &&
         std::find(namedVariables.begin(), namedVariables.end(), variable) != namedVariables.end();
}

int readOptionValue(const char *optionName, char *buffer, int size, const char *punctuation,
                    const char *terminators) {
  if (terminators == nullptr) terminators = ";";
  int r = readToken(buffer, size, nullptr, punctuation, nullptr, 0);
  if (r < 0) return 1;
  if (putBackTerminator(buffer, r, terminators)) {
    // Reported before the buffer is emptied, because the message quotes the terminator found in
    // place of the value.
    reportInvalidOptionValue(optionName, buffer, nullptr);
    buffer[0] = '\0';
    return 1;
  }
  return 0;
}

int readFileNameValue(const char *optionName, char *buffer, int size, const char *terminators) {
  if (terminators == nullptr) terminators = ";";
  // Underscores would otherwise be read as blanks and change the name. The previous setting is put
  // back whether or not the read succeeds.
  int keep = setKeepUnderscores(1);
  // Only the terminators serve as punctuation, so a file name may contain "=" and ":".
  int r = readOptionValue(optionName, buffer, size, terminators, terminators);
  setKeepUnderscores(keep);
  return r;
}

int parseOptionsToSemicolon(int optionSet) {
  // A help request and a failure both become 1, so the caller does not go on to run the command.
  return parseCommandOptions(optionSet, ";", nullptr) == ';' ? 0 : 1;
}

// ---------------------------------------------------------------- value handlers

int intOrKeywordOptionHandler(int operation, OptionDescriptor *option, std::string *text,
                              int32_t *variable, const char *keyword, bool keywordIsList,
                              int32_t defaultValue) {
  switch (operation) {
  case OptionParse: {
    char token[KeywordSize];
    if (readOptionToken(token, sizeof token, nullptr, nullptr) < 0) return 999;
    // Only bare digits count as a number: "-5" goes on to the keyword test. A run of digits too
    // large for int32_t is refused with 999 and does not fall back to the keyword.
    bool digits = token[0] != '\0';
    for (const char *p = token; *p; p++)
      if (!std::isdigit(static_cast<unsigned char>(*p))) digits = false;
    if (digits) {
      int32_t v;
      if (parseOptionInteger(token, &v) != 0) return 999;
      *variable = v;
      return 0;
    }
    // The keyword argument is either a list of values or a single word, which may then be
    // shortened to any prefix.
    bool matches = keywordIsList ? matchValueName(keyword, token) >= 0 : abbreviates(token, keyword);
    if (!matches) return 999;
    *variable = 0;
    return 0;
  }
  case OptionValueText:
    // Zero stands for the keyword, so a typed 0 is shown as the word as well.
    if (*variable == 0)
      *text = keywordIsList ? getValueNameAt(keyword, 0) : keyword;
    else
      *text = std::to_string(*variable);
    return 0;
  case OptionReset:
    *variable = defaultValue;
    return 0;
  case OptionCompare:
    return *variable != option->saved.integer ? 1 : 0;
  case OptionSave:
    option->saved.integer = *variable;
    return 0;
  case OptionRestore:
    *variable = option->saved.integer;
    return 0;
  case OptionPrintChange:
    if (*variable != option->saved.integer) {
      printHooks.print(" %s=", option->name);
      if (*variable == 0)
        printHooks.print("%s", keywordIsList ? getValueNameAt(keyword, 0) : keyword);
      else
        printHooks.print("%u", static_cast<unsigned>(*variable));
    }
    return 0;
  default:
    return 0;
  }
}

int ignoredOptionHandler(int operation, OptionDescriptor *option, void *) {
  // The option is dealt with as soon as its keyword is matched; the -1 at the end makes the parse
  // loop move on to the next keyword.
  if (operation != OptionMatched) return 0;
  const char *command = currentCommandName();
  printHooks.print("\nNOTE: \bThe '%s' option in the '%s' command is now ignored. Please update "
                   "your input file and/or commands accordingly.\n",
                   option->name, command ? command : "(unknown)");
  if (peekNonBlankChar(nullptr) == '=') {
    nextNonBlankChar(nullptr);
    char token[32];
    // The value is read and dropped. In "name=;" the semicolon is put back, so it still ends the
    // command.
    putBackTerminator(token, readOptionToken(token, sizeof token, nullptr, nullptr), ";");
  }
  return -1;
}

int unsupportedOptionHook(OptionDescriptor *option) {
  if (!isOptionValueSet(option)) return 0;
  const char *command = currentCommandName();
  printHooks.print("\nNOTE: \bThe %s option in the '%s' command is no longer supported and has "
                   "been ignored.\n",
                   option->name, command ? command : "(unknown)");
  uint32_t kind = option->kind();
  // A seed gets the words made from 0 rather than plain zero bytes. Text kinds keep their value,
  // and the others are zeroed over the size of their kind.
  if (kind == Seed)
    seedWordsFromInteger(0, static_cast<uint32_t *>(option->variable));
  else if (kind != String && kind != FileName)
    std::memset(option->variable, 0, variableSizeOfKind(kind));
  return 0;
}

// ---------------------------------------------------------------- output file names

namespace {
// The output-names record: the data layer's active data file name, copied here because this
// layer sits below it.
struct OutputNamesState {
  // Empty means no active data file, and the default name is then taken from elsewhere.
  std::string activeDataFileName;
};
OutputNamesState outputNames;
} // namespace

void setDefaultOutputDataFileName(const char *path) { outputNames.activeDataFileName = path ? path : ""; }

const char *getDefaultOutputBaseName() {
  // The active data file comes first, then the current data file, then the general default. The
  // pointer may lead into the record, where the next setDefaultOutputDataFileName can invalidate
  // it, so copy the text if it is to be kept.
  if (!outputNames.activeDataFileName.empty()) return outputNames.activeDataFileName.c_str();
  const char *currentFile = getDataFileName();
  if (currentFile && *currentFile) return currentFile;
  return getDefaultBaseName();
}

int makeDefaultOutputFileName(OutputFileName *file, const char *extension) {
  // The buffer is made on first use and stays with the record. If memory runs out, 1 is returned
  // and the record is unchanged.
  if (file->path == nullptr) {
    file->path = new (std::nothrow) char[OptionFileNameSize]();
    if (file->path == nullptr) return 1;
  }
  file->defaultGenerated = true;  // what is filled in here was not typed
  std::string name = getDefaultOutputBaseName();
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot counts as the start of an extension only after the last slash. With ".tre",
  // "dir/data.nex" becomes "dir/data.tre", while "runs.v2/data" keeps its directory and becomes
  // "runs.v2/data.tre".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  name += extension;
  std::snprintf(file->path, OptionFileNameSize, "%s", name.c_str());
  return 0;
}

int prepareOutputFileName(OutputFileName *file, const char *extension, bool forceDefault,
                          char *buffer, int size) {
  // The null test must stay first, as the second one reads the buffer. A typed name is kept unless
  // the default is forced.
  if (file->path == nullptr || file->path[0] == '\0' || forceDefault) {
    file->defaultGenerated = true;
    if (makeDefaultOutputFileName(file, extension) != 0) return 1;
  }
  // Only the last part of the path goes to the caller's buffer, "run.tre" for "out/run.tre"; the
  // full path stays in the record.
  const char *slash = std::strrchr(file->path, '/');
  std::snprintf(buffer, static_cast<size_t>(size), "%s", slash ? slash + 1 : file->path);
  return 0;
}

void noteOutputFileNameGiven(OutputFileName *file, const char *extension, const char *givenName) {
  if (file->path == nullptr) return;
  const char *slash = std::strrchr(file->path, '/');
  const char *namePart = slash ? slash + 1 : file->path;
  // A name that differs from the stored one was chosen by the user, so it no longer counts as a
  // default. The path itself is not changed here.
  if (std::strcmp(namePart, givenName) != 0) {
    file->defaultGenerated = false;
    return;
  }
  // The same name as a generated default only gets the extension renewed: "out/run.tre" given as
  // "run.tre" with ".nex" becomes "out/run.nex". A name typed earlier keeps its extension.
  if (!file->defaultGenerated) return;
  std::string path = file->path;
  size_t dot = path.rfind('.');
  size_t lastSlash = path.rfind('/');
  if (dot != std::string::npos && (lastSlash == std::string::npos || dot > lastSlash))
    path.resize(dot);
  path += extension;
  std::snprintf(file->path, OptionFileNameSize, "%s", path.c_str());
}

void setOutputFileExtension(OutputFileName *file, const char *extension) {
  // Only the pointer is kept, so the text must live as long as the record, as a string literal
  // does.
  file->extension = extension;
}

int outputFileOptionHandler(int operation, OptionDescriptor *option, void *place) {
  auto *file = static_cast<OutputFileName *>(option->variable);
  // Without a record there is nothing to keep, and every operation succeeds without effect,
  // parsing included.
  if (file == nullptr) return 0;
  if (operation == OptionParse) {
    if (file->path == nullptr) {
      file->path = new (std::nothrow) char[OptionFileNameSize]();
      if (file->path == nullptr) return 1;
    }
    // Read aside: a refused value leaves the name as it was.
    char name[OptionFileNameSize];
    if (readFileNameValue(option->name, name, sizeof name, nullptr) != 0) return 1;
    std::snprintf(file->path, OptionFileNameSize, "%s", name);
    file->defaultGenerated = false;
    return 0;
  }
  if (operation == OptionValueText) {
    // A default name is made anew each time it is shown, so it follows a change of the active data
    // file. A typed name is shown as it is.
    if (file->path == nullptr || file->path[0] == '\0' || file->defaultGenerated)
      makeDefaultOutputFileName(file, file->extension);
    *static_cast<std::string *>(place) = file->path ? file->path : "";
    return 0;
  }
  // The name is kept with the list's own copy, so that a refused command puts it back.
  if (operation == OptionSave) {
    option->savedText = file->path ? file->path : "";
    option->saved.byte = file->defaultGenerated ? 1 : 0;
    return 0;
  }
  if (operation == OptionRestore) {
    // If the buffer was first made during the refused command, the saved text is empty and the
    // name becomes empty again. The flag is put back in either case, so a default stays a default.
    if (file->path != nullptr)
      std::snprintf(file->path, OptionFileNameSize, "%s", option->savedText.c_str());
    file->defaultGenerated = option->saved.byte != 0;
    return 0;
  }
  return 0;
}
