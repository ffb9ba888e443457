// Running one toNexus reader on a foreign file given as text, with its output and messages
// captured, for the tests of the import readers.
#pragma once

#include <string>

#include "support/interp_test_support.h"
#include "data/data_options.h"
#include "data/foreign_import.h"
#include "lang/option_registry.h"

namespace testing_support {

struct ImportResult {
  int rc;
  std::string nexus;
  std::vector<int> errors, warnings;
  std::string message;
};

template <typename Reader>
ImportResult runImport(const std::string &foreignText, const ImportSettings &settings, Reader reader) {
  CapturedOutput output;
  ImportJob job;
  job.path = "test-input";
  job.settings = settings;
  ImportResult r;
  {
    MemoryInput input(foreignText);
    foreignRewind();
    r.rc = reader(job);
  }
  r.nexus = job.out;
  r.errors = captured().errors;
  r.warnings = captured().warnings;
  r.message = captured().lastMessage;
  return r;
}

inline ImportSettings importSettings(int format, int dataType = kImportNucleotide, bool interleaved = false) {
  ImportSettings s;
  s.format = format;
  s.dataType = dataType;
  s.interleaved = interleaved;
  return s;
}

} // namespace testing_support
