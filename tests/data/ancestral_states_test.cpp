// Tests of the ancestral-state vectors: both forms of ancStates, the refusal of "standard",
// the current vector across redefinitions, and the assumption-file text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/interp_test_support.h"
#include "data/data_commands.h"
#include "core/integer_set.h"
#include "data/ancestral_states.h"
#include "data/data_set.h"
#include "data/named_sets.h"

using testing_support::CapturedOutput;
using testing_support::MemoryInput;
using testing_support::captured;

namespace {

// Six characters on the symbols 0 and 1, "standard" all missing, active for the test.
class AncFixture {
 public:
  // Puts a fresh data set and a hand-made "standard" entry in place of the program's own. The
  // whole AssumptionsState is copied to saved_ before anything in it is changed, so that the
  // destructor can put it back.
  AncFixture() {
    ds_ = new DataSet;
    ds_->charCount = 6;
    ds_->charStatus.assign(6, 2);
    std::strcpy(ds_->symbols, "01");
    ds_->symbolCount = 2;
    ds_->missingSymbol = '?';
    // Code 2 equals symbolCount, one past the codes of the symbols 0 and 1, and stands for
    // missing.
    ds_->defaultStates.assign(6, 2);
    previous_ = setActiveDataSet(ds_);
    AssumptionsState *state = getAssumptionsState();
    saved_ = *state;
    standard_ = &state->builtins[kBuiltinStandard];
    std::strcpy(standard_->name, "standard");
    standard_->kind = kAncStatesKind;
    standard_->next = nullptr;
    // Borrowed from the data set, so this entry must not be freed like the vectors that the
    // command adds behind it.
    standard_->data = ds_->defaultStates.data();
    state->ancStates = standard_;
    state->currentAncStates = standard_;
  }
  // Frees the vectors chained behind "standard", reading next before its node goes. The state and
  // the active data set are restored before ds_ is deleted, so neither is left pointing into it.
  ~AncFixture() {
    AssumptionsState *state = getAssumptionsState();
    for (NamedSet *s = standard_->next; s;) {
      NamedSet *next = s->next;
      freeNamedSet(s, kAncStatesKind);
      s = next;
    }
    *state = saved_;
    setActiveDataSet(previous_);
    delete ds_;
  }
  // Copies the codes of the current vector; the count 6 is the charCount set in the constructor.
  std::vector<int> vector() const {
    const uint8_t *codes = getCurrentAncStatesVector();
    return std::vector<int>(codes, codes + 6);
  }
  DataSet *ds_;
  DataSet *previous_;
  NamedSet *standard_;
  AssumptionsState saved_;
};

// The text begins after the command name, where the command expects to start reading.
int run(const std::string &text) {
  MemoryInput input(text);
  return ancStatesCommand();
}

} // namespace

TEST(AncStates, StandardFormLeavesUnlistedCharactersMissing) {
  AncFixture fixture;
  CapturedOutput out;
  // The star makes the new vector current. Characters 4 to 6 are not listed and get code 2.
  ASSERT_EQ(run("*partial = 1:1-2, 0:3;"), 0);
  EXPECT_STREQ(getCurrentAncStatesName(), "partial");
  EXPECT_FALSE(isStandardAncStates());
  EXPECT_EQ(fixture.vector(), (std::vector<int>{1, 1, 0, 2, 2, 2}));
  Set *scratch = newSet(6);
  writeAncStatesNexus(scratch, fixture.ds_);
  freeSet(scratch);
  // The groups come out with missing first and then by state, not in the order of the definition.
  EXPECT_EQ(captured().printed, "    ancstates *untitled [partial] = ?:4-6, 0:3, 1:1-2;\n");
}

TEST(AncStates, VectorFormGivesOneStatePerCharacter) {
  AncFixture fixture;
  CapturedOutput out;
  ASSERT_EQ(run("*v (vector) = 0 1 ? 1 0 0;"), 0);
  EXPECT_EQ(fixture.vector(), (std::vector<int>{0, 1, 2, 1, 0, 0}));
}

TEST(AncStates, ErrorsLeaveTheListAndCurrentVectorAlone) {
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"Standard = 0:all;", 326},
      {"*v vector = 0 1 0;", 118},  // ';' before the last character
      {"*v = 2:1;", 324},           // not a state of the data
      {"*v = 01:1;", 325},
      {"*v = 0 1;", 203},
  };
  for (const Case &c : cases) {
    // A new fixture per case, so a vector or current choice left by one text cannot affect the
    // next.
    AncFixture fixture;
    CapturedOutput out;
    EXPECT_EQ(run(c.text), 1) << c.text;
    ASSERT_FALSE(captured().errors.empty()) << c.text;
    EXPECT_EQ(captured().errors[0], c.error) << c.text;
    EXPECT_TRUE(isStandardAncStates()) << c.text;
    EXPECT_EQ(fixture.standard_->next, nullptr) << c.text;
  }
}

TEST(AncStates, RedefiningTheCurrentVectorWithoutStarLeavesStandardCurrent) {
  AncFixture fixture;
  CapturedOutput out;
  ASSERT_EQ(run("*a = 1:all;"), 0);
  // Without the star the new definition replaces "a" in the list, but the choice falls back to
  // "standard" rather than staying on the changed vector.
  ASSERT_EQ(run("a = 0:all;"), 0);
  EXPECT_TRUE(isStandardAncStates());
  NamedSet *a = fixture.standard_->next;
  ASSERT_TRUE(a);
  EXPECT_EQ(static_cast<uint8_t *>(a->data)[0], 0);
  ASSERT_EQ(run("*a = 1:all;"), 0);
  EXPECT_STREQ(getCurrentAncStatesName(), "a");
  EXPECT_EQ(fixture.vector(), (std::vector<int>{1, 1, 1, 1, 1, 1}));
}
