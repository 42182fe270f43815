// Small text helpers shared by the parsers and the run log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

/// True for the ASCII white-space bytes: space, \t, \n, \v, \f, \r.
inline bool isSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// `s` without leading and trailing white space.
std::string_view trimSpace(std::string_view s);

/// `s` without every leading and trailing byte that occurs in `cutset`.
std::string_view trimChars(std::string_view s, std::string_view cutset);

/// Splits `s` into words at runs of white space; no empty words.
std::vector<std::string_view> splitWords(std::string_view s);

/// Splits `s` at every occurrence of `sep` (which must not be empty).
/// An empty `s` gives one empty piece, like a plain string split.
std::vector<std::string_view> splitOn(std::string_view s, std::string_view sep);

/// Joins `parts` with `sep` between them.
std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep);

/// ASCII lower-case copy.
std::string toLowerAscii(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
inline bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

/// Reads a decimal floating-point number (optional sign, fraction, exponent;
/// also "inf"/"nan" forms). Returns false when the whole text is not a number.
/// A value beyond the range of a double becomes an infinity (and true).
bool parseFloat(std::string_view s, double& out);

/// A number read from tool output: 0 when the word is not a number or not finite.
double numberOr0(std::string_view s);

/// Reads a signed decimal integer (optional sign, digits only). Returns false
/// when the text is not one. A value beyond the 64-bit range is clamped and
/// `clamped` (when given) is set.
bool parseInt64(std::string_view s, int64_t& out, bool* clamped = nullptr);

/// Double-quoted literal of `s`: quotes, backslashes and control characters
/// escaped (\n, \t, \x01 ...), invalid UTF-8 bytes as \xNN, printable
/// non-ASCII characters kept as they are.
std::string quoteText(std::string_view s);

/// Reads an in-memory text line by line. A line ends at "\n"; one "\r" right
/// before it (or at the very end of the text) is dropped. A final line feed
/// adds no empty line. A line longer than `maxLine` bytes ends the reading
/// and sets tooLong().
class LineReader {
 public:
  LineReader(std::string_view text, size_t maxLine) : text_(text), max_(maxLine) {}
  /// Stores the next line in `line`; false at the end or after an over-long line.
  bool next(std::string_view& line);
  bool tooLong() const { return tooLong_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t max_;
  bool tooLong_ = false;
};

/// Hides secrets in JVM option texts: the value of every "-D" property or
/// option whose name holds password, passwd, pwd, secret, token, credential,
/// apikey, api-key, accesskey or private (any case) becomes "******".
std::string maskSecrets(std::string_view text);

}  // namespace pelorin
