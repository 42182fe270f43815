// Decoding JSON command output into the system's input shapes, with the
// rules the callers rely on: keys match without regard to letter case (an
// exact match wins), unknown keys are ignored, a missing key or a null leaves
// the field empty, a wrongly typed field stays empty while the others are
// filled, and anything after the value makes the whole text invalid.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace pelorin {

using JsonValue = rapidjson::Value;

/// The deepest nesting of arrays and objects read; real answers stay within
/// a few dozen levels.
inline constexpr size_t kMaxJsonDepth = 512;

/// Parses `text` in place (it is consumed) into `doc` without recursion (the
/// reader's iterative mode) and refuses a text nested deeper than
/// kMaxJsonDepth; `tooDeep`, when given, says whether that was the error.
/// The result says whether and where the text failed.
rapidjson::ParseResult parseJsonDocument(rapidjson::Document& doc, std::string& text,
                                         bool* tooDeep = nullptr);

/// Collects the first type error met while filling a shape.
class JsonFill {
 public:
  void typeError(std::string_view field, std::string_view expected);
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

/// The member of object `obj` that fills the field `key`, or nullptr.
/// Null members count as missing.
const JsonValue* jsonMember(const JsonValue& obj, std::string_view key);

// Readers: each leaves `out` unchanged when the member is missing or null,
// and records a type error when it has the wrong type.
void jsonString(const JsonValue& obj, std::string_view key, std::string& out, JsonFill& fill);
void jsonInt64(const JsonValue& obj, std::string_view key, int64_t& out, JsonFill& fill);
void jsonUint64(const JsonValue& obj, std::string_view key, uint64_t& out, JsonFill& fill);
void jsonStringList(const JsonValue& obj, std::string_view key, std::vector<std::string>& out,
                    JsonFill& fill);
void jsonStringMap(const JsonValue& obj, std::string_view key,
                   std::map<std::string, std::string>& out, JsonFill& fill);
/// Calls `each` for every element of the array member `key`.
void jsonArray(const JsonValue& obj, std::string_view key, JsonFill& fill,
               const std::function<void(const JsonValue&)>& each);
/// The object member `key`, or nullptr (with a type error when it is no object).
const JsonValue* jsonObject(const JsonValue& obj, std::string_view key, JsonFill& fill);

/// Decodes `raw` (parsed in place, so it is consumed) and hands the root
/// value to `fillRoot`. Logs "JSON 内容为空" for blank input and "JSON 解析失败"
/// for a syntax or type error or a text nested deeper than kMaxJsonDepth
/// (parseJsonDocument), all with `scene`. Returns true when the text
/// decoded without any error.
bool unmarshalJSONLogged(std::string raw, std::string_view scene,
                         const std::function<void(const JsonValue&, JsonFill&)>& fillRoot);

/// The object keys a decoder reads, as a tree. A node without children keeps
/// its whole value; a node with children keeps, of an object, only the
/// members whose key matches a child (without regard to letter case), and
/// applies itself to every element of an array.
struct JsonKeepTree {
  std::string key;
  std::vector<JsonKeepTree> children;
};

/// As unmarshalJSONLogged, but builds only the members named by `keep` (the
/// root node's key is not used) and releases `raw` before `fillRoot` runs.
/// `raw` is parsed in place (no string of it is copied while reading; the
/// kept ones are copied into the document). The whole text is still checked
/// for syntax; large listings decode without a document of their full size.
bool unmarshalJSONLogged(std::string raw, std::string_view scene, const JsonKeepTree& keep,
                         const std::function<void(const JsonValue&, JsonFill&)>& fillRoot);

}  // namespace pelorin
