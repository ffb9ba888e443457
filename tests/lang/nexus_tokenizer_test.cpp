// Tests of the NEXUS tokenizer: token kinds, comments, underscores, over-long tokens, the
// small readers, bracket commands and the block command loop.
#include "lang/nexus_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lang/interp_options.h"
#include "support/interp_test_support.h"

using testing_support::captured;
using testing_support::CapturedOutput;
using testing_support::MemoryInput;

namespace {

// Holds the return code of one readToken call beside the buffer's text, so a test can check
// failure codes as well as ordinary tokens.
struct Token {
  int kind;
  std::string text;
};

// Makes `text` the current input, reads it to the end and puts the previous input back on return.
// `size` is the buffer handed to readToken, terminator included, so a small value forces a token
// to be cut.
std::vector<Token> tokensOf(const std::string &text, int size = 64) {
  MemoryInput input(text);
  std::vector<Token> out;
  std::vector<char> buffer(size);
  for (;;) {
    int rc = readToken(buffer.data(), size, nullptr, nullptr, nullptr, true);
    // The end of input is tested before the push so that it never appears as a token. Another
    // negative code is pushed first and then ends the loop, which leaves a failed token last in
    // the list.
    if (rc == kTokenEndOfInput) break;
    out.push_back({rc, buffer.data()});
    if (rc < 0) break;
  }
  return out;
}

// The tokens left in the current input.
std::vector<std::string> remainingTexts() {
  std::vector<std::string> out;
  // Reads whatever input the caller has made current, so a MemoryInput must still be alive. Any
  // negative code ends the loop, and a failure therefore looks the same as the end of input here;
  // callers check the captured errors for that.
  char buffer[64];
  while (readToken(buffer, sizeof buffer, nullptr, nullptr, nullptr, true) >= 0) out.push_back(buffer);
  return out;
}

std::vector<std::string> textsOf(const std::string &text) {
  std::vector<std::string> out;
  for (const Token &t : tokensOf(text)) out.push_back(t.text);
  return out;
}

using Texts = std::vector<std::string>;

// The tokenizer's settings live outside the fixture, so it is initialised both before and after
// each test. `output` is built before SetUp and starts every test with empty captured records.
class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override { initTokenizer(); }
  void TearDown() override { initTokenizer(); }
  CapturedOutput output;
};

TEST_F(TokenizerTest, SplitsPunctuationWordsAndRemovesComments) {
  // A comment inside a word joins its halves (ab[x]cd gives abcd), a nested comment closes only
  // with its outer bracket, an unquoted underscore reads as a blank, and trailing blanks yield no
  // extra token.
  struct Case {
    const char *text;
    Texts tokens;
  } cases[] = {
      {"hsearch[comment];", {"hsearch", ";"}},
      {"ab[x]cd", {"abcd"}},
      {"set criterion=distance;", {"set", "criterion", "=", "distance", ";"}},
      {"a-b+c", {"a", "-", "b", "+", "c"}},
      {"  [lead] x  [a [nested] one] y", {"x", "y"}},
      {"Homo_sapiens", {"Homo sapiens"}},
      {"word   \t", {"word"}},
  };
  for (const Case &c : cases) EXPECT_EQ(textsOf(c.text), c.tokens) << c.text;
}

TEST_F(TokenizerTest, QuotedTokensKeepTheirText) {
  // Inside quotes a doubled quote stands for one, and underscores and brackets are ordinary text:
  // neither the blank substitution nor the comment removal applies.
  auto tokens = tokensOf("'Homo sapiens' 'it''s' 'a_[b]'");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].kind, kTokenQuoted);
  EXPECT_EQ(tokens[0].text, "Homo sapiens");
  EXPECT_EQ(tokens[1].text, "it's");
  EXPECT_EQ(tokens[2].text, "a_[b]");
}

TEST_F(TokenizerTest, UnderscoresKeptOnRequest) {
  setKeepUnderscores(1);
  EXPECT_EQ(textsOf("Homo_sapiens _x"), (Texts{"Homo_sapiens", "_x"}));
  setKeepUnderscores(0);
  EXPECT_EQ(textsOf("_x"), (Texts{" x"}));
}

TEST_F(TokenizerTest, OverlongTokenIsCutAndTheRestDropped) {
  std::string longWord(40, 'a');
  // The 'b' lies beyond the cut. A buffer of 33 keeps 32 letters and the terminator; if the
  // remaining 8 were not dropped, they would come back as a second token, "aaabaaaa", before
  // "next".
  longWord[35] = 'b';
  auto tokens = tokensOf(longWord + " next", 33);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].text, std::string(32, 'a'));
  EXPECT_EQ(tokens[1].text, "next");
}

TEST_F(TokenizerTest, UnterminatedQuoteAndCommentAreReported) {
  auto tokens = tokensOf("'open");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].kind, kTokenUnterminatedQuote);
  EXPECT_EQ(captured().errors, std::vector<int>{111});

  // Captured errors pile up for the whole test, and the check below compares the entire list, so
  // the 111 from the open quote has to go first.
  captured().errors.clear();
  MemoryInput input("x [never closed");
  char buf[32];
  EXPECT_EQ(readToken(buf, sizeof buf, nullptr, nullptr, nullptr, false), kTokenPlain);
  EXPECT_LT(readToken(buf, sizeof buf, nullptr, nullptr, nullptr, false), 0);
  EXPECT_EQ(captured().errors, std::vector<int>{110});  // reported once, no 115 after it
  EXPECT_GT(getCommentDepth(), 0);
}

// A comment left open inside a word fails the word as one before it does: at the console the
// comment ends with the line, and the command must not go on with the next line.
TEST_F(TokenizerTest, UnterminatedCommentInsideATokenFailsTheToken) {
  MemoryInput input("cstatus[never closed");
  char buf[32];
  // The letters read before the bracket are not delivered as a token: the caller sees the end of
  // input instead of a complete "cstatus".
  EXPECT_EQ(readToken(buf, sizeof buf, nullptr, nullptr, nullptr, true), kTokenEndOfInput);
  EXPECT_EQ(captured().errors, std::vector<int>{110});
}

TEST_F(TokenizerTest, BangCommentsAreEchoedUnlessNested) {
  // The tokens are ignored here; the text is read only for what it echoes. The echo drops the '!'
  // and adds a newline.
  textsOf("[!Hello] x");
  EXPECT_EQ(captured().printed, "Hello\n");
  captured().printed.clear();
  // The '!' opens the inner comment, not the outer one, so nothing is printed.
  textsOf("[[!x]] y");
  EXPECT_EQ(captured().printed, "");
  setEchoBangComments(false);
  textsOf("[!quiet] y");
  EXPECT_EQ(captured().printed, "");
}

TEST_F(TokenizerTest, DeeplyNestedCommentsDoNotExhaustTheStack) {
  // Nesting is counted, not followed by recursion: far deeper than any stack could hold.
  constexpr size_t depth = 200000;
  EXPECT_EQ(textsOf("a " + std::string(depth, '[') + "x" + std::string(depth, ']') + " b"), (Texts{"a", "b"}));
  EXPECT_EQ(getCommentDepth(), 0);
  EXPECT_TRUE(captured().errors.empty());

  // One closing bracket too few: 200000 opened and 199999 closed leave a depth of 1 at the end of
  // the input, which is the count checked below.
  MemoryInput input(std::string(depth, '[') + std::string(depth - 1, ']'));
  char buf[32];
  EXPECT_LT(readToken(buf, sizeof buf, nullptr, nullptr, nullptr, false), 0);
  EXPECT_EQ(captured().errors, std::vector<int>{110});
  EXPECT_EQ(getCommentDepth(), 1);
}

TEST_F(TokenizerTest, EchoedCommentLeavesOutItsNestedComments) {
  textsOf("[!before [inner [deeper]] after] x");
  // Two blanks remain in the middle, one from each side of the nested comment that was left out.
  EXPECT_EQ(captured().printed, "before  after\n");
}

TEST_F(TokenizerTest, SkipAfterErrorSkipsTheCommandInAFile) {
  // A memory input stands for a file: the rest of the failed command is skipped.
  MemoryInput input("rest of command; next;");
  EXPECT_EQ(skipCommandAfterError(), 1);
  // The skip has taken the first ';' as well, so reading resumes exactly at the next command.
  EXPECT_EQ(remainingTexts(), (Texts{"next", ";"}));
}

TEST_F(TokenizerTest, HashCommentsOnlyAtLineStart) {
  MemoryInput input("# whole line\na # b\n");
  setHashComments(true);
  std::vector<std::string> texts;
  char buf[32];
  while (readToken(buf, sizeof buf, nullptr, nullptr, nullptr, true) >= 0) texts.push_back(buf);
  // The first line vanishes whole, while the '#' after "a" is an ordinary one-character token and
  // the "b" behind it is still read.
  EXPECT_EQ(texts, (Texts{"a", "#", "b"}));
}

TEST_F(TokenizerTest, ReadRealListStopsAtSemicolon) {
  double values[3] = {};
  {
    // Each case has its own scope so that its input is closed before the next one opens. Here the
    // ';' ends the list early, and the result is the count read, 2, not the room available, 3.
    MemoryInput input("1.5 2 ;");
    EXPECT_EQ(readRealList(values, 3, false, false), 2);
    EXPECT_DOUBLE_EQ(values[0], 1.5);
    EXPECT_DOUBLE_EQ(values[1], 2.0);
  }
  {
    MemoryInput input("1 -2 3;");
    // The third argument decides whether negative values are accepted: false rejects -2 with error
    // 126, and the same text passes with true in the next case.
    EXPECT_EQ(readRealList(values, 3, false, false), -1);
    EXPECT_EQ(captured().errors.back(), 126);
  }
  {
    MemoryInput input("1 -2 3;");
    EXPECT_EQ(readRealList(values, 3, true, false), 3);
    EXPECT_DOUBLE_EQ(values[1], -2.0);
  }
  {
    MemoryInput input("1 ;");
    // With the fourth argument true the list must be full: one value where three are wanted is
    // error 118, whereas the first case accepted two with it false.
    EXPECT_EQ(readRealList(values, 3, true, true), -1);
    EXPECT_EQ(captured().errors.back(), 118);
  }
  {
    MemoryInput input("1 x");
    EXPECT_EQ(readRealList(values, 3, true, false), -1);
    EXPECT_EQ(captured().errors.back(), 125);
  }
}

TEST_F(TokenizerTest, SmallReaders) {
  {
    MemoryInput input("  ;");
    EXPECT_EQ(expectSemicolon(), 0);
  }
  {
    MemoryInput input("");
    EXPECT_EQ(expectSemicolon(), 1);
    EXPECT_EQ(captured().errors.back(), 119);
    // There is no token to quote at the end of input, so the message names the end of the file in
    // its place.
    EXPECT_NE(captured().lastMessage.find("\"end-of-file\""), std::string::npos);
  }
  {
    MemoryInput input("x");
    EXPECT_EQ(expectEqualSign(), 1);
    EXPECT_EQ(captured().errors.back(), 120);
  }
  {
    MemoryInput input("my_file.nex ;");
    char name[64];
    EXPECT_EQ(readFileNameToken(name, sizeof name), 0);
    EXPECT_STREQ(name, "my_file.nex");
    // The reader keeps the underscore in the name, yet the setting must be off again afterwards,
    // or later taxon names would keep theirs too.
    EXPECT_FALSE(getKeepUnderscores());
  }
  {
    // A missing name leaves the ';' to end the command (rm;), not to be taken with the error.
    MemoryInput input("; time;");
    char name[64];
    EXPECT_EQ(readFileNameToken(name, sizeof name), 1);
    EXPECT_EQ(captured().errors.back(), 129);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(readNextToken(name, sizeof name), 0);
    EXPECT_STREQ(name, ";");
  }
  {
    MemoryInput input("12 x -7");
    char buf[16];
    uint32_t u = 0;
    int32_t i = 0;
    EXPECT_EQ(readUnsignedToken(buf, sizeof buf, &u), 0);
    EXPECT_EQ(u, 12u);
    // The rejected "x" is consumed all the same, which is why the next reader gets -7.
    EXPECT_EQ(readUnsignedToken(buf, sizeof buf, &u), 1);
    EXPECT_EQ(captured().errors.back(), 108);
    EXPECT_EQ(readIntegerToken(buf, sizeof buf, &i), 0);
    EXPECT_EQ(i, -7);
  }
  {
    MemoryInput input("\\3 x");
    EXPECT_EQ(readRangeStep(), 3);
    // Without a backslash the step defaults to 1.
    EXPECT_EQ(readRangeStep(), 1);
  }
  {
    MemoryInput input("ACx");
    char chars[3];
    EXPECT_EQ(readCharList(chars, 3, "ACGT", false), -1);
    EXPECT_EQ(captured().errors.back(), 124);
  }
}

// A delimited value that is empty, "()" or "\"\"", ends at its closing delimiter: it must not run on
// through the commands that follow to the next closing delimiter.
TEST_F(TokenizerTest, EmptyDelimitedTokenEndsAtItsClosingDelimiter) {
  struct Case {
    const char *text, *delimiters, *token;
  };
  for (const Case &c : {Case{"();\nshowMatrix;\nx=(ab);", "()", ""}, Case{"\"\"; y=\"z\";", "\"\"", ""},
                        Case{"(ab);", "()", "ab"}}) {
    MemoryInput input(c.text);
    char token[64];
    EXPECT_EQ(readDelimitedToken(token, sizeof token, c.delimiters), 0) << c.text;
    // In the "()" case a token that ran on would stop at the ')' after "ab", which is also
    // followed by ';'. Only this comparison tells the two apart; the check of the next character
    // catches a run-on in the quoted case.
    EXPECT_STREQ(token, c.token) << c.text;
    EXPECT_EQ(nextNonBlankChar(nullptr), ';') << c.text;
  }
}

TEST_F(TokenizerTest, EndCommandsAndNames) {
  struct Case {
    const char *token;
    bool end;
  } cases[] = {{"end", true},  {"END", true},  {"endb", true},      {"EndBlock", true},
               {"en", false},  {"ending", false}, {"endblocks", false}, {"end;", false}};
  // The whole token has to match, in any mix of case: a shorter "en", a longer "ending" or an
  // attached ';' is refused.
  for (const Case &c : cases) EXPECT_EQ(isEndCommand(c.token), c.end) << c.token;
  EXPECT_TRUE(isValidNameToken("a(b", 1));
  EXPECT_FALSE(isValidNameToken("a(b", 0));
  EXPECT_EQ(captured().errors.back(), 123);
  // The first argument is compared with the two codes after it: 3 is neither 1 nor 2 and gives -1,
  // while 2, the second code, gives 0 even though the last argument is 1.
  EXPECT_EQ(chooseTokensOrNoTokens(3, 1, 2, 0), -1);
  EXPECT_EQ(chooseTokensOrNoTokens(2, 1, 2, 1), 0);
  EXPECT_EQ(chooseStandardOrVector(0, 1, 2, 1), 1);
}

TEST_F(TokenizerTest, SkipBlockStopsAtEndAndReportsMissingEnd) {
  {
    MemoryInput input("dimensions ntax=3; [!not echoed] matrix x y; end; after");
    EXPECT_EQ(skipBlock(), 0);
    EXPECT_EQ(captured().printed, "");
    char buf[16];
    readNextToken(buf, sizeof buf);
    // The skip consumes "end" but leaves its ';' unread, so whoever called it still has a
    // terminator to read.
    EXPECT_STREQ(buf, ";");
  }
  {
    MemoryInput input("dimensions ntax=3;");
    EXPECT_EQ(skipBlock(), 1);
    EXPECT_EQ(captured().errors.back(), 116);
  }
}

int bracketHits = 0;
int countBracket(void *arg) {
  // Adds the value behind `arg` instead of a fixed 1, so the count also shows that the table's
  // argument reached the handler.
  bracketHits += *static_cast<int *>(arg);
  return 0;
}

TEST_F(TokenizerTest, BracketCommandsCallTheirHandlers) {
  int one = 1;
  BracketCommand table[] = {{"R", countBracket, &one}};
  MemoryInput input("[&R] [&Q] [plain] (a,b);");
  bracketHits = 0;
  // Of the three comments only [&R] has a row in the table; the unknown [&Q] and the plain one are
  // passed over without failing, and reading stops before the '('.
  EXPECT_EQ(readBracketCommands(table, 1), 0);
  EXPECT_EQ(bracketHits, 1);
  char buf[8];
  readNextToken(buf, sizeof buf);
  EXPECT_STREQ(buf, "(");
}

// Plain comments (and '#' lines when the input takes them) are passed over; a command comment
// stops the peek and stays unread, so that the reader of what follows still sees it.
TEST_F(TokenizerTest, PeekPastPlainCommentsStopsAtCommandComments) {
  struct Case {
    const char *text;
    // A character peeked, -1 when nothing but comments or blanks is left, or -2 for a comment that
    // never closes.
    int peeked;
    const char *next;  // the token read afterwards, or null at the end
    bool hash = false;  // '#' comment lines on
  } cases[] = {
      {"  (a,b);", '(', "("},
      {"[plain] [two [nested]]\n (a,b);", '(', "("},
      {"[plain] [&U] (a,b);", '[', "("},  // the token reader skips the comment as before
      {"[&W 1/2](a,b);", '[', "("},
      {"[only a comment]  ", -1, nullptr},
      {"", -1, nullptr},
      {"[never closed", -2, nullptr},
      {"# note\n  # another [&U]\n(a,b);", '(', "(", true},
      {"# note\n[plain]\n# [&R] not this one\n[&U] (a,b);", '[', "(", true},
      {"(a,b);\n# trailing note", '(', "(", true},
      {"# only a note", -1, nullptr, true},
      {"# note\n(a,b);", '#', "#"},  // an ordinary character when '#' lines are off
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    MemoryInput input(c.text);
    setHashComments(c.hash);
    captured().errors.clear();
    EXPECT_EQ(peekPastPlainComments(), c.peeked);
    if (c.peeked == -2) {
      EXPECT_EQ(captured().errors, std::vector<int>{110});
      // The input ended inside the comment, so there is nothing left to read back.
      continue;
    }
    EXPECT_TRUE(captured().errors.empty());
    if (c.peeked == '[') {
      int one = 1;
      BracketCommand table[] = {{"U", countBracket, &one}, {"W", countBracket, &one}};
      bracketHits = 0;
      EXPECT_EQ(readBracketCommands(table, 2), 0);
      // A hit proves that the peek left the command comment unread: had it been consumed, no
      // handler would have been called.
      EXPECT_EQ(bracketHits, 1);
    }
    std::vector<std::string> rest = remainingTexts();
    if (c.next) {
      ASSERT_FALSE(rest.empty());
      EXPECT_EQ(rest.front(), c.next);
    } else {
      EXPECT_TRUE(rest.empty());
    }
  }
}

int blockCalls = 0;
int countBlockCommand() {
  blockCalls++;
  // A handler has to read through its own ';', since the loop takes the next token as a new
  // command name; "a" would otherwise be looked up as one.
  return skipToSemicolon();
}

TEST_F(TokenizerTest, BlockCommandLoop) {
  BlockCommand table[] = {{"qlist", countBlockCommand}};
  interpOptions.errorStop = 1;
  {
    MemoryInput input("QLIST a b; ; qlist; end;");
    blockCalls = 0;
    // Names match without regard to case, and the lone ';' between the commands counts as an empty
    // command, so two calls are made.
    EXPECT_EQ(processBlockCommands("QUARTETS", table, 1), 0);
    EXPECT_EQ(blockCalls, 2);
    EXPECT_FALSE(isInNexusBlock());
  }
  {
    MemoryInput input("bogus x; qlist; end;");
    EXPECT_EQ(processBlockCommands("QUARTETS", table, 1), 1);
    EXPECT_EQ(captured().errors.back(), 112);
  }
  interpOptions.errorStop = 0;
  {
    MemoryInput input("bogus x; qlist; end;");
    blockCalls = 0;
    // With errorStop off the unknown command is only a warning with the same number, 112; the loop
    // skips it and still runs qlist.
    EXPECT_EQ(processBlockCommands("QUARTETS", table, 1), 0);
    EXPECT_EQ(captured().warnings.back(), 112);
    EXPECT_EQ(blockCalls, 1);
  }
  // The option is program-wide, so it is put back for the tests that follow.
  interpOptions.errorStop = 1;
}

} // namespace
