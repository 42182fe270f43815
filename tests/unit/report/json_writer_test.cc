/*
 * Tests the report JSON writer at two levels: the append helpers that write one string, number or
 * integer into a buffer, and the JsonWriter that builds an indented document from begin/end, key,
 * field and value calls. Cases pin exact output for escaping, UTF-8 repair, number notation and
 * layout. Randomised tests check round-trip and shortest-digit rules over many doubles.
 */
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace pelorin {
namespace {

// Wraps appendJSONString into a fresh buffer, so each case compares the whole quoted output,
// quotes included.
std::string jsonString(std::string_view s) {
  std::string out;
  appendJSONString(out, s);
  return out;
}

// The finite/non-finite flag returned by appendJSONNumber is dropped here;
// NonFiniteIsWrittenAsZeroAndReported checks it.
std::string jsonNumber(double v) {
  std::string out;
  appendJSONNumber(out, v);
  return out;
}

TEST(JSONString, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"l1\nl2\r\tend", R"("l1\nl2\r\tend")"},
      {std::string("\0\x01\x08\x0c\x1f\x7f", 6), R"("\u0000\u0001\u0008\u000c\u001f)"
                                                 "\x7f\""},
      {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"中文，全角：！", "\"中文，全角：！\""},
      {"emoji \U0001F600 and U+FFFD \uFFFD kept", "\"emoji \U0001F600 and U+FFFD \uFFFD kept\""},
      {"\u2027\u202a", "\"\u2027\u202a\""},  // neighbours of the line separators stay
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.in;
}

TEST(JSONString, InvalidUTF8BecomesOneReplacementPerByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                    // truncated sequence
      {"end\xe4\xb8", R"("end\ufffd\ufffd")"},                // truncated at the end
      {"\x80\xbf", R"("\ufffd\ufffd")"},                      // lone continuation bytes
      {"\xe2\x80", R"("\ufffd\ufffd")"},                      // cut-off line separator
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.want;
}

// Magnitudes from 1e-6 up to, but not including, 1e21 use fixed notation, and others use an
// exponent with a sign and at least two digits. So 9.99e-7 gives "9.99e-07". 9007199254740993 has
// no exact double and reads as 2^53, giving "...992".
TEST(JSONNumber, ShortestRoundTripNotation) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {85, "85"},
      {0.1, "0.1"},
      {3.5, "3.5"},
      {15990.7, "15990.7"},
      {-0.0, "-0"},
      {0, "0"},
      {-2.25, "-2.25"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-07"},
      {1e-7, "1e-07"},
      {-1.5e-9, "-1.5e-09"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {1152921504606846976.0, "1152921504606847000"},  // 2^60: shortest digits, zero-padded
      {-123456789012345678.0, "-123456789012345680"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNumber(c.in), c.want) << c.want;
}

// Each non-finite value writes "0" and returns false, while a finite value returns true.
TEST(JSONNumber, NonFiniteIsWrittenAsZeroAndReported) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    std::string out;
    EXPECT_FALSE(appendJSONNumber(out, v));
    EXPECT_EQ(out, "0");
  }
  std::string out;
  EXPECT_TRUE(appendJSONNumber(out, 1.25));
}

// Random 64-bit patterns are read as doubles and non-finite ones are skipped. memcmp compares
// bits, so -0 must come back as -0.
TEST(JSONNumber, RandomValuesReadBackExactly) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    uint64_t b = bits(rng);
    double v;
    std::memcpy(&v, &b, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string text = jsonNumber(v);
    double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    bool exponent = text.find('e') != std::string::npos;
    double mag = std::fabs(v);
    // An exponent appears exactly when the magnitude is non-zero and outside [1e-6, 1e21), so 0
    // and -0 stay fixed.
    ASSERT_EQ(exponent, mag != 0 && (mag < 1e-6 || mag >= 1e21)) << text;
    ASSERT_EQ(text.find(".0e"), std::string::npos) << text;
    if (!exponent && text.find('.') != std::string::npos) {
      ASSERT_NE(text.back(), '0') << text;
    }
    // Shortest form: never more than 17 significant digits.
    size_t first = text.find_first_of("123456789");
    // The search for the last non-zero digit stops before 'e', so the exponent's digits are not
    // counted.
    size_t last = text.find_last_of("123456789", exponent ? text.find('e') : std::string::npos);
    if (first != std::string::npos) {
      // The span from the first to the last non-zero digit, less one when the point lies inside
      // it. For "1.25": 3 - 0 + 1 - 1 = 3.
      size_t significant = last - first + 1 - (text.find('.') > first && text.find('.') < last);
      ASSERT_LE(significant, 17u) << text;
    }
  }
}

// Between 1e-6 and 2^53 the text is the shortest fixed-notation form that
// std::to_chars finds, also for the values written without that search:
// whole numbers, decimals of up to six places, their neighbouring doubles and
// results of arithmetic that are near, but not at, a short decimal.
TEST(JSONNumber, FixedRangeMatchesTheShortestDigitsSearch) {
  // to_chars in fixed format with no precision gives the shortest digits that read back to the
  // same double, the form the writer must match.
  auto reference = [](double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  };
  std::vector<double> values = {0.5,
                                0.05,
                                1e-6,
                                0.000001,
                                0.1 + 0.2,
                                1.0 / 3,
                                2.0 / 3,
                                999999999.5,
                                1e9,
                                1e9 + 0.5,
                                4503599627370497.0,
                                9007199254740991.0,
                                123456.123456,
                                0.1234565,
                                1e-6 * 3,
                                7.0000005,
                                1536.5,
                                33.333333};
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; ++i) {
    int digits = static_cast<int>(rng() % 9);                   // 0 to 8 decimals
    double whole = static_cast<double>(rng() % 2000000000ULL);  // up to 2e9
    if (rng() % 3 == 0) whole = static_cast<double>(rng() % 1000);
    // For example whole 15 with 1 decimal gives 1.5. The nextafter calls then add the doubles one
    // step below and above it.
    double v = whole / std::pow(10.0, digits);
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, 1e300));
    values.push_back(v * 1.1);  // arithmetic results, rarely short
    values.push_back(-v);
    values.push_back(static_cast<double>(rng() >> 11));  // whole numbers below 2^53
  }
  for (double v : values) {
    if (!(std::fabs(v) >= 1e-6 && std::fabs(v) < 9007199254740992.0)) continue;
    // On failure, hexfloat prints the exact bits of the value, which decimal output could hide.
    ASSERT_EQ(jsonNumber(v), reference(v)) << std::hexfloat << v;
  }
}

// INT64_MIN has no positive int64 counterpart, so negating it cannot be used to write its digits.
TEST(JSONInteger, FullRange) {
  std::string out;
  appendJSONInteger(out, INT64_MIN);
  out += ' ';
  appendJSONInteger(out, INT64_MAX);
  out += ' ';
  appendJSONInteger(out, 0);
  EXPECT_EQ(out, "-9223372036854775808 9223372036854775807 0");
}

// Each nesting level is indented by two spaces, with one member or element per line. Empty lists
// and maps are written as [] and {}, and absent optionals as null. Map keys follow std::map order
// ("a<" before "b") and are escaped like any string.
TEST(JsonWriter, LayoutNullEmptyAndNested) {
  JsonWriter w;
  w.beginObject();
  w.listField("absent_list", std::optional<std::vector<double>>());
  w.listField("empty_list", std::optional<std::vector<double>>(std::vector<double>{}));
  w.mapField("absent_map", std::optional<std::map<std::string, std::string>>());
  w.mapField("empty_map", std::optional<std::map<std::string, std::string>>(
                              std::map<std::string, std::string>{}));
  w.listField("numbers", std::optional<std::vector<double>>(std::vector<double>{1, 2.5}));
  w.mapField("links", std::optional<std::map<std::string, std::string>>(
                          std::map<std::string, std::string>{{"b", "2"}, {"a<", "1"}}));
  w.key("nested");
  w.beginArray();
  w.beginObject();
  w.field("flag", true);
  w.field("count", int64_t{-3});
  w.endObject();
  w.beginArray();
  w.endArray();
  w.null();
  w.endArray();
  w.field("last", std::string("x"));
  w.endObject();
  EXPECT_EQ(w.take(), R"({
  "absent_list": null,
  "empty_list": [],
  "absent_map": null,
  "empty_map": {},
  "numbers": [
    1,
    2.5
  ],
  "links": {
    "a\u003c": "1",
    "b": "2"
  },
  "nested": [
    {
      "flag": true,
      "count": -3
    },
    [],
    null
  ],
  "last": "x"
})");
}

// JsonWriter::number also writes a non-finite value as 0 and carries on with the next element.
TEST(JsonWriter, WritesNonFiniteValuesAsZero) {
  JsonWriter w;
  w.beginArray();
  w.number(std::nan(""));
  w.number(1);
  w.number(-std::numeric_limits<double>::infinity());
  w.endArray();
  EXPECT_EQ(w.take(), "[\n  0,\n  1,\n  0\n]");
}

// An object that ends with no members is written as "{}", with no line break inside it.
TEST(JsonWriter, TopLevelEmptyObject) {
  JsonWriter w;
  w.beginObject();
  w.endObject();
  EXPECT_EQ(w.take(), "{}");
}

}  // namespace
}  // namespace pelorin
