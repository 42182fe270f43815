// Small text helpers: trimming, splitting, case folding, lines.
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

/// True when `a` and `b` are equal under ASCII case folding.
bool equalFoldAscii(std::string_view a, std::string_view b);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
inline bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

/// Reads an in-memory text line by line. A line ends at "\n"; one "\r" right
/// before it (or at the very end of the text) is dropped. A final line feed
/// adds no empty line. A line longer than `maxLine` bytes sets tooLong() and
/// either ends the reading (OverLong::Stop) or is passed over whole, the
/// reading going on with the line after it (OverLong::Skip).
class LineReader {
 public:
  enum class OverLong { Stop, Skip };
  LineReader(std::string_view text, size_t maxLine, OverLong overLong = OverLong::Stop)
      : text_(text), max_(maxLine), skip_(overLong == OverLong::Skip) {}
  /// Stores the next line in `line`; false at the end, or after an over-long
  /// line when such a line stops the reading.
  bool next(std::string_view& line);
  bool tooLong() const { return tooLong_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t max_;
  bool skip_;
  bool tooLong_ = false;
};

}  // namespace pelorin
