// The option parser: reads a command's keyword=value options into their variables,
// with every value of the set saved first and put back on any error or help request.
// Also the value handlers of general use and the naming of output files.
#pragma once

#include <cstdint>

#include "lang/option_registry.h"

// Returns the terminator that ended the options, 0 on error, -1 after a help request.
// terminators: null for ";"; context: text for warnings about unknown keywords, or null
// to make an unknown keyword an error.
int parseCommandOptions(int optionSet, const char *terminators, const char *context);
int parseOptionsToSemicolon(int optionSet);  // 0 ok, 1 otherwise
// Whether the latest parse named the option whose variable this is (a file name's path
// buffer): a value typed equal to the one the option held still counts as given.
bool wasOptionNamed(const void *variable);

// The option of the list that keyword names. noForm tells that it was matched as
// "no" + name. Null when none matches or the abbreviation is ambiguous (ambiguous
// then tells which; error 145 has been reported).
OptionDescriptor *findOption(OptionList *list, const char *keyword, bool *noForm, bool *ambiguous);

// Stores one typed value into the option's variable by its kind. 0, or 1 after a
// reported error (140, 141 or 142).
int storeOptionValue(OptionDescriptor *option, const char *value);

// Text to numbers as options read them. Reals must be finite: NaN and infinities are
// refused.
int parseFiniteReal(const char *text, double *value);
int parseOptionInteger(const char *text, int32_t *value);
int parseSeedValue(const char *text, uint32_t seed[4]);

// Reads a token with the tokenizer (whitespace and punctuation null for the defaults).
int readOptionToken(char *buffer, int size, const char *whitespace, const char *punctuation);

// Reads an option's value: one token, with the punctuation given. A terminator (null for ";")
// in place of the value is a missing value: it is refused (error 141) and left unread, to end
// the command. 0, or 1 after an error.
int readOptionValue(const char *optionName, char *buffer, int size, const char *punctuation,
                    const char *terminators);

// Reads the value of a file-name option: one token, underscores kept, only the terminators
// (null for ";") as punctuation. A terminator in place of the name is a missing value: it is
// refused (error 141) and left unread, to end the command. 0, or 1 after an error.
int readFileNameValue(const char *optionName, char *buffer, int size, const char *terminators);

// Value handlers of general use.
int intOrKeywordOptionHandler(int operation, OptionDescriptor *option, std::string *text,
                              int32_t *variable, const char *keyword, bool keywordIsList,
                              int32_t defaultValue);
int ignoredOptionHandler(int operation, OptionDescriptor *option, void *place);
int unsupportedOptionHook(OptionDescriptor *option);
int outputFileOptionHandler(int operation, OptionDescriptor *option, void *place);

// The variable of the Custom options that name an output file.
struct OutputFileName {
  char *path = nullptr;        // 4096-byte path buffer, made on first use
  const char *extension = "";  // of the default name
  bool defaultGenerated = false;
};
// The base of default output-file names: the active data file (set by the data layer when
// a data file has been read), else the current file, else the program's default base name.
const char *getDefaultOutputBaseName();
void setDefaultOutputDataFileName(const char *path);  // "" when the data came from no file
int makeDefaultOutputFileName(OutputFileName *file, const char *extension);
int prepareOutputFileName(OutputFileName *file, const char *extension, bool forceDefault,
                          char *buffer, int size);
void noteOutputFileNameGiven(OutputFileName *file, const char *extension, const char *givenName);
void setOutputFileExtension(OutputFileName *file, const char *extension);
