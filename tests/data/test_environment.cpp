// Set-up of the data-set test binary: the option catalogue holds the data tables alone,
// and the analyses above the data set are absent (their hooks keep the stand-alone defaults).
#include <gtest/gtest.h>

#include "data/data_options.h"
#include "lang/interp_options.h"
#include "lang/option_catalogue.h"

namespace {

class DataEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static constexpr OptionBlockGroup groups[] = {dataOptionBlocks};
    installOptionCatalogue(groups, {});
    // The factory values of the program-wide settings that the data readers obey; the
    // program's `set` tables hold these options, which this binary does not link.
    dataOptions.allDigLab = 1;
    dataOptions.taxlabMatch = 1;
    dataOptions.warnRedef = 1;
    dataOptions.dataStorage = 1;
    interpOptions.errorStop = 1;
    interpOptions.warnReset = 1;
    interpOptions.warnBlkName = 1;
  }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new DataEnvironment);

} // namespace
