// Decoding with a keep tree builds only the named members, and still checks
// the whole text.
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "exec/json_read.h"
#include "support/log_capture.h"

namespace pelorin {
namespace {

std::string keptJson(const std::string& raw, const JsonKeepTree& keep, bool* ok = nullptr) {
  std::string out = "<nothing>";
  bool decoded = unmarshalJSONLogged(raw, "test", keep, [&](const JsonValue& root, JsonFill&) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    root.Accept(w);
    out = buf.GetString();
  });
  if (ok) *ok = decoded;
  return out;
}

TEST(JsonKeepTree, BuildsOnlyTheNamedMembers) {
  const JsonKeepTree keep{
      "",
      {{"items",
        {{"metadata", {{"name", {}}}}, {"spec", {{"containers", {{"name", {}}, {"env", {}}}}}}}}}};
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"kind":"List","items":[{"metadata":{"name":"a","labels":{"x":"y"},"managedFields":[{"f:spec":{}}]},"spec":{"containers":[{"name":"c","image":"i","env":[{"name":"A","value":"1"}]}]}}]})",
       R"({"items":[{"metadata":{"name":"a"},"spec":{"containers":[{"name":"c","env":[{"name":"A","value":"1"}]}]}}]})"},
      // Keys match without regard to letter case; every variant is kept.
      {R"({"ITEMS":[{"Metadata":{"NAME":"a","name":"b"}}]})",
       R"({"ITEMS":[{"Metadata":{"NAME":"a","name":"b"}}]})"},
      // Wrong shapes are kept as they are, for the decoder to report.
      {R"({"items":{"metadata":7,"spec":[1,[2],{"containers":"x"}]}})",
       R"({"items":{"metadata":7,"spec":[1,[2],{"containers":"x"}]}})"},
      {R"([{"items":null,"other":{"deep":[[[{}]]]}},3,"s"])", R"([{"items":null},3,"s"])"},
      {R"({"skip":{"a":[1,{"b":[{},[]]}]},"items":[]})", R"({"items":[]})"},
      {R"("text")", R"("text")"},
      {R"({"items":[{"metadata":{"name":"a\"b\u00e9"}}]})",
       "{\"items\":[{\"metadata\":{\"name\":\"a\\\"b\xC3\xA9\"}}]}"},
      // Parsed in place: escapes that shrink skipped and kept strings alike
      // leave every kept string whole, embedded NUL included.
      {R"({"skip":"\u00e9\n\t\\","items":[{"metadata":{"labels":"\u00e9\u00e9","name":"x\u0000y\n"}},{"metadata":{"name":"\\z"}}]})",
       R"({"items":[{"metadata":{"name":"x\u0000y\n"}},{"metadata":{"name":"\\z"}}]})"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(keptJson(c.in, keep), c.want) << c.in;
  }
}

TEST(JsonKeepTree, SyntaxErrorsAnywhereStillFail) {
  const JsonKeepTree keep{"", {{"items", {}}}};
  const char* bad[] = {
      R"({"items":[],"skipped":{"a":[1,2,}})",  // error inside a skipped member
      R"({"items":[]} {"items":[]})",           // a second value
      R"({"items":[)",
  };
  for (const char* in : bad) {
    LogCapture log;
    bool ok = true;
    EXPECT_EQ(keptJson(in, keep, &ok), "<nothing>") << in;
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.messages().rfind("⚠️ [警告] JSON 解析失败 [test]: ", 0), 0u)
        << log.messages();
  }
  LogCapture log;
  EXPECT_EQ(keptJson(" \n\t ", keep), "<nothing>");
  EXPECT_EQ(log.messages(), "⚠️ [警告] JSON 内容为空，跳过解析: test\n");
}

TEST(JsonKeepTree, SyntaxErrorsReadAsWithTheWholeDocument) {
  // The same message and offset as the whole-document decoder gives.
  const JsonKeepTree keep{"", {{"items", {{"name", {}}}}}};
  const char* bad[] = {
      R"({"items":[{"name":"a","x":"\q"}]})",
      R"({"items":[{"name":"a\u12"}]})",
      R"({"a":"\u00e9\u00e9",  "items":[{"name":"b"},]})",
      R"({"items":[{"name":"a"}]}   x)",
  };
  for (const char* in : bad) {
    LogCapture whole;
    EXPECT_FALSE(unmarshalJSONLogged(in, "test", [](const JsonValue&, JsonFill&) {}));
    std::string want = whole.messages();
    LogCapture kept;
    bool ok = true;
    keptJson(in, keep, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(kept.messages(), want) << in;
    EXPECT_NE(want.find("(offset "), std::string::npos) << want;
  }
}

// Long runs of every kind of white space, at every offset against the 16-byte
// steps of the reader, and a text large enough (over 8 MiB) for the document
// to be built in its own mapping: the same result as a compact small text.
TEST(JsonKeepTree, WhiteSpaceRunsAndLargeTextsDecodeAsCompactOnes) {
  const JsonKeepTree keep{"", {{"items", {{"name", {}}}}}};
  const std::string blanks = " \t\r\n                                  \n\t";
  std::string text = "{", want = "{\"items\":[";
  text += blanks + "\"items\"" + blanks.substr(0, 3) + ":" + blanks + "[";
  const std::string padding(600, 'x');
  for (int i = 0; i < 14000; ++i) {
    std::string ws = blanks.substr(0, static_cast<size_t>(i % static_cast<int>(blanks.size())));
    if (i > 0) text += ws + ",", want += ",";
    text += ws + "{" + ws + "\"skip\"" + ws + ":" + ws + "\"" + padding + "\"" + ws + "," + ws +
            "\"name\"" + ws + ":" + ws + "\"n" + std::to_string(i) + "\"" + ws + "}";
    want += "{\"name\":\"n" + std::to_string(i) + "\"}";
  }
  text += blanks + "]" + blanks + "}" + blanks;
  want += "]}";
  ASSERT_GT(text.size(), 8u << 20);
  LogCapture log;
  bool ok = false;
  EXPECT_EQ(keptJson(text, keep, &ok), want);
  EXPECT_TRUE(ok);
  EXPECT_EQ(log.messages(), "");
  for (const std::string& small :
       {std::string("{\"items\":[]}") + blanks, std::string("\t\r\n {\"items\" : [ ] }")}) {
    EXPECT_EQ(keptJson(small, keep), "{\"items\":[]}") << small;
  }
  // Something after the value, behind a run of white space, is still an error.
  LogCapture bad;
  keptJson(std::string("{\"items\":[]}") + blanks + blanks + "x", keep, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(bad.messages().find("(offset " + std::to_string(12 + 2 * blanks.size()) + ")"),
            std::string::npos)
      << bad.messages();
}

TEST(JsonKeepTree, BlankTextIsReportedAsEmpty) {
  const JsonKeepTree keep{"", {{"items", {}}}};
  LogCapture log;
  EXPECT_EQ(keptJson("", keep), "<nothing>");
  EXPECT_EQ(log.messages(), "⚠️ [警告] JSON 内容为空，跳过解析: test\n");
}

}  // namespace
}  // namespace pelorin
