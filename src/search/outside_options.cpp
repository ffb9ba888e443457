// Storage of the settings of the outside-program runners, and the handlers of their
// verbatim option texts and of bpp's parenthesised lists of reals.
#include "search/outside_options.h"

#include <cfloat>
#include <cstring>
#include <string>

#include "lang/nexus_tokenizer.h"
#include "lang/option_catalogue.h"
#include "lang/option_parser.h"

namespace {

// Path buffers of the FileName options, made with the program.
char raxmlExecutePath[OptionFileNameSize];
char garliExecutePath[OptionFileNameSize];
char fastTreeExecutePath[OptionFileNameSize];
char astralExecutePath[OptionFileNameSize];
char bppExecutePath[OptionFileNameSize];
char bppDirPath[OptionFileNameSize];

OutsideOptions makeOutsideOptions() {
  OutsideOptions options{};
  options.raxmlExecute = raxmlExecutePath;
  options.garliExecute = garliExecutePath;
  options.fastTreeExecute = fastTreeExecutePath;
  options.astralExecute = astralExecutePath;
  options.bppExecute = bppExecutePath;
  options.bppDir = bppDirPath;
  return options;
}

// A double-quoted text passed on to a program verbatim; the saved copy is a 2048-byte
// buffer of the descriptor.
int otherOptionsHandler(int operation, OptionDescriptor *option, void *place, char *text) {
  auto *saved = static_cast<char *>(option->saved.pointer);
  switch (operation) {
  case OptionParse: {
    std::string value(OtherOptionsSize, '\0');
    const char quotes[2] = {'"', '"'};
    // Arguments are the program's: an underscore in a file name stays one.
    const int keep = setKeepUnderscores(1);
    const int rc = readDelimitedToken(value.data(), value.size(), quotes);
    setKeepUnderscores(keep);
    if (rc != 0) return 1;
    std::snprintf(text, OtherOptionsSize, "%s", value.c_str());
    return 0;
  }
  case OptionValueText:
    *static_cast<std::string *>(place) = text[0] ? text : "(none)";
    return 0;
  case OptionRegister:
    option->saved.pointer = new (std::nothrow) char[OtherOptionsSize]();
    return option->saved.pointer == nullptr ? 1 : 0;
  case OptionRelease:
    delete[] saved;
    option->saved.pointer = nullptr;
    return 0;
  case OptionCompare:
    return saved != nullptr && std::strcmp(saved, text) != 0 ? 1 : 0;
  case OptionSave:
    if (saved != nullptr) std::memcpy(saved, text, OtherOptionsSize);
    return 0;
  case OptionRestore:
    if (saved != nullptr) std::memcpy(text, saved, OtherOptionsSize);
    return 0;
  default:
    return 0;
  }
}

} // namespace

OutsideOptions outsideOptions = makeOutsideOptions();

int raxmlOtherOptionsHandler(int operation, OptionDescriptor *option, void *place) {
  return otherOptionsHandler(operation, option, place, outsideOptions.raxmlOtherOptions);
}
int fastTreeOtherOptionsHandler(int operation, OptionDescriptor *option, void *place) {
  return otherOptionsHandler(operation, option, place, outsideOptions.fastTreeOtherOptions);
}
int astralOtherOptionsHandler(int operation, OptionDescriptor *option, void *place) {
  return otherOptionsHandler(operation, option, place, outsideOptions.astralOtherOptions);
}

int bppFinetuneOptionHandler(int operation, OptionDescriptor *option, void *place) {
  if (operation == OptionReset) {
    const double defaults[7] = {5, 0.001, 0.001, 0.001, 0.3, 0.33, 1};
    std::memcpy(outsideOptions.bppFinetune, defaults, sizeof defaults);
    return 0;
  }
  return realVectorOptionHandler(operation, option, place, 7, outsideOptions.bppFinetune);
}

// The priors are unset (shown as "none") until given.
static int priorHandler(int operation, OptionDescriptor *option, void *place, double *values) {
  if (operation == OptionReset) {
    values[0] = values[1] = DBL_MAX;
    return 0;
  }
  return realVectorOptionHandler(operation, option, place, 2, values);
}
int bppTauPriorOptionHandler(int operation, OptionDescriptor *option, void *place) {
  return priorHandler(operation, option, place, outsideOptions.bppTauPrior);
}
int bppThetaPriorOptionHandler(int operation, OptionDescriptor *option, void *place) {
  return priorHandler(operation, option, place, outsideOptions.bppThetaPrior);
}
