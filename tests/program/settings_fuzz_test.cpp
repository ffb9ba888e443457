// Mutated settings, from fixed seeds: the option strings of set, pset, lset and dset, and of
// other commands given to defaults, with characters and tokens changed. Whatever the text,
// the command succeeds or fails with a reported error, and a command that fails leaves the
// settings of its option set as they were. Run under the sanitizers too.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/random_generators.h"
#include "lang/command_table.h"
#include "lang/option_registry.h"
#include "lang/option_sets.h"
#include "program/command_loop.h"
#include "program/command_table_data.h"
#include "search/search_test_support.h"
#include "support/interp_test_support.h"
#include "support/likelihood_startup_records.h"
#include "support/parsimony_fixture.h"

namespace {

struct SettingsSeed {
  const char *command;
  int optionSet;  // checked for restoration after a failure; -1 not checked
  const char *options;
};
const SettingsSeed kSeeds[] = {
    {"set", kSetOptions, "criterion=parsimony maxtrees=200 increase=auto autoinc=50 root=outgroup storebrlens=yes"},
    {"pset", kPsetOptions, "collapse=minbrlen mstaxa=poly gapmode=newstate"},
    {"lset", kLsetOptions,
     "nst=6 rmatrix=(1 2 3 4 5) basefreq=(0.1 0.2 0.3) rates=gamma shape=0.5 ncat=4 pinvar=0.2 clock=no"},
    {"lset", kLsetOptions, "nst=2 tratio=3.5 basefreq=equal rates=equal maxpass=30 blopt=brent1d userbrlens=no"},
    {"dset", kDsetOptions, "distance=k2p rates=gamma shape=0.5 objective=ME power=2 negbrlen=prohibit"},
    {"defaults hsearch", -1, "addseq=random nreps=5 swap=spr hold=3 keep=100 multrees=no rseed=7"},
    {"defaults bandb", -1, "addseq=simple upbound=200 fdonly=no keep=no"},
    {"defaults bootstrap", -1, "nreps=10 search=heuristic conlevel=60 grpfreq=no seed=3"},
    {"defaults contree", -1, "strict=no majrule=yes percent=70 le50=no usetreewts=no"},
};
// What a token edit puts in place of a word: values at and past the edges of the settings.
const char *const kTokens[] = {"=",     "(",   ")",     "-1",  "0",        "1e400", "nan", "999999999999",
                               "''",    "yes", "no",    "all", "2147483647", "-2147483648", "0.5", "(1 2",
                               "x=y=z", "=(",  "\"a b\"", "ncat", "shape", "rates", "nreps"};
const char kAlphabet[] = "=()-.0123456789eE abcxyzNCAT'\"[]:,/";

// One edit: most often a value replaced by a token, else a character changed, inserted or
// deleted, or a keyword=value item dropped or repeated.
std::string mutate(std::string text, RandomGenerator *rng) {
  if (text.empty()) text = "x";
  const size_t at = randomInteger(rng, static_cast<uint32_t>(text.size()));
  const uint32_t kind = randomInteger(rng, 20);
  if (kind < 11) {
    // The value after the n-th "=".
    std::vector<size_t> values;
    for (size_t i = 0; i < text.size(); i++)
      if (text[i] == '=') values.push_back(i + 1);
    if (!values.empty()) {
      const size_t start = values[randomInteger(rng, static_cast<uint32_t>(values.size()))];
      size_t end = start;
      for (int depth = 0; end < text.size() && (depth > 0 || text[end] != ' '); end++)
        depth += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
      text.replace(start, end - start, kTokens[randomInteger(rng, sizeof kTokens / sizeof *kTokens)]);
    }
  } else if (kind < 13) {
    text.insert(at, 1, kAlphabet[randomInteger(rng, sizeof kAlphabet - 1)]);
  } else if (kind < 15) {
    text.erase(at, 1);
  } else if (kind < 17) {
    text[at] = kAlphabet[randomInteger(rng, sizeof kAlphabet - 1)];
  } else {
    // An item (up to the next blank outside parentheses) dropped or given twice.
    size_t start = text.rfind(' ', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    if (kind == 17)
      text.erase(start, end - start);
    else
      text.insert(end, " " + item);
  }
  // One command: a semicolon would end it and start another.
  for (char &c : text)
    if (c == ';') c = ' ';
  return text;
}

// The values of an option set's options that a failed command restores.
std::vector<std::string> settingsOf(int optionSet) {
  std::vector<std::string> values;
  OptionListHolder list(newOptionList(optionSet));
  if (!list.list) return values;
  std::string buffer;
  for (OptionDescriptor &d : list.list->descriptors) {
    if (d.isHeading() || !d.name || d.has(NoSnapshot)) continue;
    const char *text = optionValueText(&d, false, buffer);
    values.push_back(std::string(d.name) + "=" + (text ? text : ""));
  }
  return values;
}

// Command text run through the program's own command loop.
int runProgramCommands(const std::string &text) { return executeFile(nullptr, text.c_str(), text.size(), nullptr); }

// The program's command table, as at start-up; the likelihood settings need the records the
// program makes at start-up.
class SettingsFuzzTest : public testing_support::ParsimonyFixture {
 protected:
  void SetUp() override {
    installCommandTable(getBuiltInCommandRows(), getBuiltInCommandCount(), getRenamedCommands());
    testing_support::ParsimonyFixture::SetUp();
    resetOptionSet(kAllOptionSets, false);
    ASSERT_TRUE(likelihood_.make());
  }
  void TearDown() override {
    runProgramCommands("set criterion=parsimony;");
    likelihood_.release();
    testing_support::resetSearchSettings();
    testing_support::ParsimonyFixture::TearDown();
  }
  testing_support::LikelihoodStartupRecords likelihood_;
};

TEST_F(SettingsFuzzTest, MutatedSettingsSucceedOrFailLeavingTheSettingsAsTheyWere) {
  testing_support::CapturedOutput output;
  ASSERT_EQ(runProgramCommands("begin data; dimensions ntax=4 nchar=8; format datatype=dna; matrix\n"
                                             "a ACGTACGT\nb ACGTACGA\nc ACGAACGT\nd TCGTACGT\n; end;"),
            0);
  // Each seed once as it is (dset marks its retired options as not given before it reads).
  for (const SettingsSeed &seed : kSeeds)
    ASSERT_EQ(runProgramCommands(std::string(seed.command) + " " + seed.options + ";"), 0) << seed.command;
  RandomGenerator rng{};
  seedRandomGenerator(&rng, seedFromInteger(424242), 0);
  for (int round = 0; round < 1500; round++) {
    const SettingsSeed &seed = kSeeds[randomInteger(&rng, sizeof kSeeds / sizeof *kSeeds)];
    const std::string options = mutate(seed.options, &rng);
    const std::vector<std::string> before = seed.optionSet >= 0 ? settingsOf(seed.optionSet) : std::vector<std::string>{};
    testing_support::captured() = {};
    const int rc = runProgramCommands(std::string(seed.command) + " " + options + ";");
    if (rc == 0 || seed.optionSet < 0) continue;
    EXPECT_EQ(settingsOf(seed.optionSet), before) << seed.command << " " << options;
  }
}

} // namespace
