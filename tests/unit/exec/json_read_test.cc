/*
 * Exercises unmarshalJSONLogged with the jsonString, jsonInt64 and jsonStringList readers,
 * checking results and the warnings LogCapture collects. Blank text is skipped without calling the
 * fill callback. Invalid or trailing text never reaches it. Nesting past kMaxJsonDepth is refused
 * on both the whole and the keep-tree path. Keys match in any case, with an exact match preferred.
 * A wrong member type leaves that field empty while the others fill, and the call still returns
 * false.
 */
#include "exec/json_read.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "util/log.h"

namespace pelorin {
namespace {

// filled shows whether the callback ran, so a skipped parse is told apart from one that found
// nothing.
struct Shape {
  std::string name;
  int64_t count = 0;
  std::vector<std::string> tags;
  bool filled = false;
};

// Returns false both on bad text and when a reader reports a wrong type through fill.
bool decode(const std::string& raw, Shape& s) {
  return unmarshalJSONLogged(raw, "scene-x", [&s](const JsonValue& root, JsonFill& fill) {
    s.filled = true;
    jsonString(root, "name", s.name, fill);
    jsonInt64(root, "count", s.count, fill);
    jsonStringList(root, "tags", s.tags, fill);
  });
}

class JsonRead : public testing::Test {
 protected:
  LogCapture log_;
};

TEST_F(JsonRead, BlankTextIsSkipped) {
  Shape s;
  s.name = "kept";
  // The callback never runs, so name keeps its earlier value.
  EXPECT_FALSE(decode(" \n\t\r\n ", s));
  EXPECT_FALSE(s.filled);
  EXPECT_EQ(s.name, "kept");
  EXPECT_NE(log_.text.find(" ⚠️ [警告] JSON 内容为空，跳过解析: scene-x\n"),
            std::string::npos)
      << log_.text;
}

TEST_F(JsonRead, InvalidOrTrailingTextFillsNothing) {
  // One value followed by more, a cut-off value, no JSON, and a stray bracket: none may reach the
  // callback.
  for (std::string raw : {"{\"name\":\"a\"} {\"name\":\"b\"}", "{\"name\":\"a\"} x",
                          "{\"name\":", "not json", "{\"name\":\"a\"}]"}) {
    log_.text.clear();
    Shape s;
    EXPECT_FALSE(decode(raw, s)) << raw;
    EXPECT_FALSE(s.filled) << raw;
    EXPECT_EQ(s.name, "");
    EXPECT_NE(log_.text.find("⚠️ [警告] JSON 解析失败 [scene-x]: "), std::string::npos)
        << log_.text;
  }
  Shape ok;
  // White space around the value is accepted.
  EXPECT_TRUE(decode("\n {\"name\":\"a\"} \n", ok));  // white space around the value is fine
  EXPECT_EQ(ok.name, "a");
}

// The reader keeps its own stack, so no depth can exhaust the thread's; a
// text nested past kMaxJsonDepth is refused on both decoding paths, with the
// warning of any bad text, and the caller goes on.
TEST_F(JsonRead, NestingPastTheLimitIsRefusedAtAnyDepth) {
  // closed(n) gives exactly n levels: n '[' then n ']'.
  auto closed = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {closed(1), true},
      {closed(kMaxJsonDepth), true},
      {closed(kMaxJsonDepth + 1), false},
      {closed(2'000'000), false},
      {std::string(2'000'000, '['), false},  // what a hostile server sends: 2 MB of "["
      {std::string(1'000'000, '[') + "{\"a\":" + std::string(1'000'000, '{'), false},
  };
  // A root keep tree with no named children, used to drive the keep-tree decoding path on the same
  // texts.
  const JsonKeepTree keepAll{"", {}};
  auto ignore = [](const JsonValue&, JsonFill&) {};
  for (const auto& c : cases) {
    for (bool keep : {false, true}) {
      log_.text.clear();
      const bool ok = keep ? unmarshalJSONLogged(c.text, "deep", keepAll, ignore)
                           : unmarshalJSONLogged(c.text, "deep", ignore);
      EXPECT_EQ(ok, c.ok) << c.text.size() << (keep ? " keep" : " whole");
      if (!c.ok) {
        // The message states 512, so this text only matches while kMaxJsonDepth is 512.
        EXPECT_NE(log_.text.find(
                      "⚠️ [警告] JSON 解析失败 [deep]: nesting deeper than 512 levels"),
                  std::string::npos)
            << log_.text;
      }
    }
  }
}

// The exact key wins over a case-folded one in either order. A key that only shares a prefix never
// matches, and null leaves the string empty.
TEST_F(JsonRead, KeysMatchWithoutCaseAndExactWins) {
  struct Case {
    std::string raw, name;
  } cases[] = {
      {R"({"NAME":"upper"})", "upper"},
      {R"({"Name":"folded","name":"exact"})", "exact"},
      {R"({"name":"exact","NAME":"folded"})", "exact"},
      {R"({"nam":"x","names":"y","other":1})", ""},
      {R"({"name":null})", ""},
  };
  for (const auto& c : cases) {
    Shape s;
    EXPECT_TRUE(decode(c.raw, s)) << c.raw;
    EXPECT_EQ(s.name, c.name) << c.raw;
  }
  // Neither a null nor a missing key raises a warning.
  EXPECT_EQ(log_.text, "");
}

TEST_F(JsonRead, WrongTypeStaysEmptyWhileOthersFill) {
  Shape s;
  // A number where a string is expected fails the call, yet count and tags still fill.
  EXPECT_FALSE(decode(R"({"name":5,"count":3,"tags":["a","b"]})", s));
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(log_.text.find("⚠️ [警告] JSON 解析失败 [scene-x]: "), std::string::npos)
      << log_.text;

  log_.text.clear();
  Shape t;
  // A numeric string is not taken as an integer, so count stays 0.
  EXPECT_FALSE(decode(R"({"name":"n","count":"7"})", t));
  EXPECT_EQ(t.name, "n");
  EXPECT_EQ(t.count, 0);
}

}  // namespace
}  // namespace pelorin
