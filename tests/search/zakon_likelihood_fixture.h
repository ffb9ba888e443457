// A fixture on zakonEtAl2006.11tax.nex for the commands that fit likelihood models to it
// (model and partition selection, the clock test): the data loaded with the likelihood records
// made, then the commands the test suite starts from; afterwards all as it was.
#pragma once

#include <gtest/gtest.h>

#include "search_test_support.h"
#include "support/interp_test_support.h"
#include "support/likelihood_startup_records.h"
#include "support/parsimony_fixture.h"

namespace testing_support {

class ZakonLikelihoodFixture : public ParsimonyFixture {
 protected:
  explicit ZakonLikelihoodFixture(const char *setUp) : setUp_(setUp) {}
  void SetUp() override {
    ParsimonyFixture::SetUp();
    ASSERT_TRUE(likelihood_.make());
    ASSERT_EQ(runCommands(testDataPath("zakonEtAl2006.11tax.nex")), 0);
    ASSERT_EQ(runCommands("", setUp_), 0);
  }
  void TearDown() override {
    runCommands("", "lset mpartition=none; set criterion=parsimony;");
    likelihood_.release();
    resetSearchSettings();
    ParsimonyFixture::TearDown();
  }

  CapturedOutput output;

 private:
  const char *setUp_;
  LikelihoodStartupRecords likelihood_;
};

} // namespace testing_support
