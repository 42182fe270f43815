// A streaming JSON writer for the result files: two-space indentation, one
// member or element per line, and the escaping and number notation that the
// report page and other JSON readers of the report expect.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

/// Appends `s` to `out` as a quoted JSON string. Escapes '"', '\\', \n, \r
/// and \t as two-character escapes, every other byte below 0x20 as \u00XX,
/// '<', '>' and '&' as \u003c, \u003e and \u0026, U+2028 and U+2029 as
/// \u2028 and \u2029, and every byte that is not part of a well-formed UTF-8
/// sequence as \ufffd (one per byte). Other text is copied unchanged.
void appendJSONString(std::string& out, std::string_view s);

/// Appends a float in the shortest decimal form that reads back as the same
/// value: fixed notation (85, 0.1, -0, 100000000000000000000) for magnitudes
/// from 1e-6 up to below 1e21, exponent notation (1e-07, 1e+21) outside that
/// range. A value that is not finite is written as 0, so the text always
/// stays valid JSON; returns false in that case, true otherwise.
bool appendJSONNumber(std::string& out, double v);

/// Appends a 64-bit integer in plain decimal.
void appendJSONInteger(std::string& out, int64_t v);

/// Builds one JSON document. Containers are opened and closed explicitly;
/// inside an object every value is preceded by key(). The caller keeps the
/// calls balanced; the writer does not check the structure.
///
/// Layout: each member or element on its own line, indented by two spaces
/// per nesting level, "key": value with one blank after the colon, empty
/// containers as {} and [], no line feed after the last closing bracket.
class JsonWriter {
 public:
  /// `reserveBytes` pre-sizes the output buffer.
  explicit JsonWriter(size_t reserveBytes = 0);
  /// Continues after `leadingText`, which take() returns in front of the
  /// document (for a script that assigns the document to a variable).
  JsonWriter(std::string leadingText, size_t reserveBytes);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  /// Starts an object member; the next call writes its value.
  void key(std::string_view name);
  /// As key(), for a name made only of ASCII letters, digits and '_' (the
  /// record fields' own names), which is copied without escaping.
  void plainKey(std::string_view name);

  void string(std::string_view v);
  void integer(int64_t v);
  /// Writes 0 for a value that is not finite (see appendJSONNumber).
  void number(double v);
  void boolean(bool v);
  void null();

  // Members: a field name (see plainKey) plus value. Only the exact value types are accepted, so a
  // string literal or an int cannot silently become a boolean or a float.
  void field(std::string_view name, const std::string& v) {
    plainKey(name);
    string(v);
  }
  void field(std::string_view name, int64_t v) {
    plainKey(name);
    integer(v);
  }
  void field(std::string_view name, double v) {
    plainKey(name);
    number(v);
  }
  void field(std::string_view name, bool v) {
    plainKey(name);
    boolean(v);
  }
  template <class T>
  void field(std::string_view name, T v) = delete;

  /// A list member (field name as for plainKey): null when absent, otherwise an array whose
  /// elements `writeElement(writer, element)` writes.
  template <class T, class F>
  void listField(std::string_view name, const std::optional<std::vector<T>>& list, F writeElement) {
    plainKey(name);
    if (!list) return null();
    beginArray();
    for (const T& element : *list) writeElement(*this, element);
    endArray();
  }
  void listField(std::string_view name, const std::optional<std::vector<double>>& list);
  void listField(std::string_view name, const std::optional<std::vector<std::string>>& list);

  /// A map member (field name as for plainKey): null when absent, otherwise
  /// an object in key order; the map's own keys are escaped.
  template <class T, class F>
  void mapField(std::string_view name, const std::optional<std::map<std::string, T>>& map,
                F writeValue) {
    plainKey(name);
    if (!map) return null();
    beginObject();
    for (const auto& [k, v] : *map) {
      key(k);
      writeValue(*this, v);
    }
    endObject();
  }
  void mapField(std::string_view name,
                const std::optional<std::map<std::string, std::string>>& map);

  /// An optional record member (field name as for plainKey): null when absent.
  template <class T, class F>
  void optionalField(std::string_view name, const std::optional<T>& record, F writeRecord) {
    plainKey(name);
    if (!record) return null();
    writeRecord(*this, *record);
  }

  /// How many non-finite floats were written as 0 so far.

  /// The document text; the writer is empty afterwards.
  std::string take();

 private:
  /// Separator, line break and indentation before a value or key.
  void beforeValue();
  /// Separator, line break and indentation before a member's key.
  void startMember();
  void newlineAndIndent(size_t depth);

  struct Level {
    bool isObject;
    bool empty;
  };
  std::string out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace pelorin
