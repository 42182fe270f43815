/*
 * Tests the text utilities against reference behaviour. The block-wise white-space and substring
 * searches are compared with plain loops over random input. The file also covers word splitting,
 * Go-literal quoting, escaping for terminal output, number parsing with clamping, toFixed-style
 * rounding, and how LineReader treats CRLF endings and lines over its length limit.
 */
#include "util/text.h"
#include "util/numbers.h"
#include "util/quote.h"
#include "util/secrets.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace pelorin {
namespace {

TEST(SplitWords, RunsOfWhiteSpace) {
  // Tabs, CR and LF all count as separators, and leading and trailing runs yield no empty words.
  auto w = splitWords("  a\tb \r\n c  ");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], "a");
  EXPECT_EQ(w[2], "c");
  EXPECT_TRUE(splitWords(" \n ").empty());
}

// The 16-at-a-time searches against the plain byte-by-byte forms: every
// start place, texts shorter and longer than a block, matches in the tail,
// bytes above 0x7f and every white-space byte.
TEST(FindSpaceAndFindText, AgreeWithThePlainSearches) {
  // A fixed seed makes the random rounds the same on every run, so a failure repeats.
  std::mt19937 rng(7);
  // Every white-space byte sits beside near-miss control bytes, high bytes and a NUL. The NUL is
  // appended on its own because constructing from the literal would stop at it.
  const std::string alphabet = std::string("ab \t\n\v\f\r\x01\x08\x0e\x1f!~\x80\xff\xe4") + '\0';
  auto plainSpace = [](std::string_view s, size_t from) {
    while (from < s.size() && !isSpaceByte(s[from])) ++from;
    // The caller below tries starts up to size + 1, so a start past the end must clamp to size, as
    // findSpace is expected to.
    return std::min(from, s.size());
  };
  for (int round = 0; round < 3000; ++round) {
    std::string s(rng() % 70, 'x');
    // Two bytes in three stay 'x', so the mixed bytes fall scattered both inside 16-byte blocks
    // and across their edges.
    for (char& c : s) c = rng() % 3 ? 'x' : alphabet[rng() % alphabet.size()];
    for (size_t from = 0; from <= s.size() + 1; ++from)
      ASSERT_EQ(findSpace(s, from), plainSpace(s, from)) << round << " " << from;
    // The needle is a random slice of at most 19 bytes, possibly empty, so it is usually found.
    // Half the time it is wrapped in "x" and "a", which often makes it absent, so misses are
    // tested too.
    std::string part = s.substr(rng() % (s.size() + 1));
    part = part.substr(0, rng() % 20);
    if (rng() % 2) part = "x" + part + "a";
    ASSERT_EQ(findText(s, part), s.find(part)) << round;
  }
  // These put the match after a full block, at the very start before long filler, after a
  // near-miss broken by a newline, in the tail past 32 bytes, and overlapping inside a run of the
  // same byte.
  const struct {
    std::string text, part;
  } cases[] = {
      {std::string(100, 'c') + "command not found", "command not found"},
      {"command not found" + std::string(100, 'x'), "command not found"},
      {std::string(40, 'x') + "command not\nfound command not foun", "command not found"},
      {std::string(33, 'y') + "ab", "ab"},
      {std::string(50, 'a'), "aa"},
  };
  for (const auto& c : cases) EXPECT_EQ(findText(c.text, c.part), c.text.find(c.part)) << c.text;
}

TEST(QuoteText, EscapesLikeAGoLiteral) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"中文", "\"中文\""},
      {"bad\xff", "\"bad\\xff\""},
      {"a\u202egnp.exe", "\"a\\u202egnp.exe\""},  // right-to-left override
      {"\u2066x\u2069\u200f", "\"\\u2066x\\u2069\\u200f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.want) << c.in;
}

// What reaches the console or the log can neither move the cursor, retitle
// the window, clear the screen nor reorder the text after it; quotes,
// backslashes and printable text of any script stay as they are.
TEST(TerminalSafe, EscapesControlAndBidiCharactersOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain \"quoted\" a\\b", "plain \"quoted\" a\\b"},
      {"-Xmx512m\x1b]0;PWNED\x07\x1b[2J", "-Xmx512m\\x1b]0;PWNED\\a\\x1b[2J"},
      {"l1\nl2\rl3\tx", "l1\\nl2\\rl3\\tx"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"},  // the one-character CSI
      {"x\u202ay\u202bz\u202c\u202d\u202e", "x\\u202ay\\u202bz\\u202c\\u202d\\u202e"},
      {"\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"\u061cx\u200bx\ufeff", "\\u061cx\\u200bx\\ufeff"},
      {"中文 ✅ ⚠️ é", "中文 ✅ ⚠️ é"},
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"", ""},
  };
  // The input goes through quoteText in the failure message, so its control bytes cannot garble
  // the test output.
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in), c.want) << quoteText(c.in);
}

// parseFloat rejects trailing junk and empty text, and numberOr0 gives 0 for non-numbers, NaN and
// overflow to infinity. parseInt64 rejects a fraction and saturates an over-large value to
// INT64_MAX, flagging the clamp. INT64_MIN fits exactly, so it is not flagged.
TEST(Numbers, FloatAndIntegerReading) {
  double d = 0;
  EXPECT_TRUE(parseFloat("1e2", d));
  EXPECT_EQ(d, 100);
  EXPECT_TRUE(parseFloat("-.5", d));
  EXPECT_EQ(d, -0.5);
  EXPECT_FALSE(parseFloat("12a", d));
  EXPECT_FALSE(parseFloat("", d));
  EXPECT_EQ(numberOr0("abc"), 0);
  EXPECT_EQ(numberOr0("NaN"), 0);
  EXPECT_EQ(numberOr0("1e999"), 0);
  int64_t i = 0;
  bool clamped = false;
  EXPECT_TRUE(parseInt64("-42", i));
  EXPECT_EQ(i, -42);
  EXPECT_FALSE(parseInt64("85.0", i));
  EXPECT_TRUE(parseInt64("99999999999999999999", i, &clamped));
  EXPECT_TRUE(clamped);
  EXPECT_EQ(i, INT64_MAX);
  EXPECT_TRUE(parseInt64("-9223372036854775808", i, &clamped));
  EXPECT_FALSE(clamped);
  EXPECT_EQ(i, INT64_MIN);
}

// The rule of the page's Number.prototype.toFixed: nearest on the exact binary
// value, an exact half away from zero.
TEST(FormatFixedHalfUp, RoundsLikeToFixed) {
  const struct {
    double v;
    int digits;
    const char* want;
  } cases[] = {
      {45.25, 1, "45.3"},
      {45.35, 1, "45.4"},  // 45.35 is 45.35000000000000142...
      {45.15, 1, "45.1"},  // 45.14999999999999857...
      {0.125, 2, "0.13"},
      {0.375, 2, "0.38"},
      {1.005, 2, "1.00"},
      {2.675, 2, "2.67"},  // 2.67499999999999982...
      {0.5, 0, "1"},
      {1.5, 0, "2"},
      {2.5, 0, "3"},
      {-2.5, 0, "-3"},
      {-0.125, 2, "-0.13"},
      {1e15 + 0.5, 0, "1000000000000001"},
      {12.5, 1, "12.5"},
      {1990.25, 0, "1990"},
      {0, 2, "0.00"},
      {0.05, 1, "0.1"},
      {1.45, 1, "1.4"},
      {9.995, 2, "9.99"},
      {99.95, 1, "100.0"},
      {0.0000000005, 9, "0.000000001"},  // 5.0000000000000003e-10: above
      {std::nan(""), 1, "0.0"},
      {HUGE_VAL, 0, "0"},
  };
  // Each half case is settled by the exact binary value, as the comments above show: 2.675 is
  // stored slightly below the half, so it rounds down.
  for (const auto& c : cases)
    EXPECT_EQ(formatFixedHalfUp(c.v, c.digits), c.want) << c.v << " " << c.digits;
}

TEST(LineReader, CrLfAndOverLongLines) {
  // The limit is 5 bytes. A CR before LF is dropped and the empty line is kept. In the default
  // mode "longlonglong" ends the reading, so "z" never comes back, and tooLong reports why.
  LineReader r("a\r\nb\n\nlonglonglong\nz", 5);
  std::string_view l;
  std::vector<std::string> got;
  while (r.next(l)) got.emplace_back(l);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", ""}));
  EXPECT_TRUE(r.tooLong());
}

TEST(LineReader, SkipModePassesOverLongLinesWhole) {
  const struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"a\nlonglonglong\nz", {"a", "z"}},
      {"longlong\r\nlonger one\n\nb", {"", "b"}},
      {"a\nb\nlonglonglong", {"a", "b"}},  // last line, no line end
      {"12345\n123456\n1234\r\n", {"12345", "1234"}},
  };
  for (const auto& c : cases) {
    // In Skip mode an over-long line is passed over whole and reading goes on. "12345" is exactly
    // 5 and fits, "123456" does not, and "1234\r\n" fits once its CR is dropped.
    LineReader r(c.text, 5, LineReader::OverLong::Skip);
    std::string_view l;
    std::vector<std::string> got;
    while (r.next(l)) got.emplace_back(l);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_TRUE(r.tooLong()) << c.text;
  }
  // Lines within the limit leave tooLong false.
  LineReader fine("ab\ncd", 5, LineReader::OverLong::Skip);
  std::string_view l;
  while (fine.next(l)) {
  }
  EXPECT_FALSE(fine.tooLong());
}

}  // namespace
}  // namespace pelorin
