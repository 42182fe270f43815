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

/// The word of `s` that starts at `pos` or after the white space there (as
/// splitWords cuts it), and moves `pos` past it; empty at the end of `s`.
std::string_view nextWord(std::string_view s, size_t& pos);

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
/// The first position at or after `from` that holds white space (isSpaceByte),
/// or s.size(); looks at 16 bytes at a time.
size_t findSpace(std::string_view s, size_t from);

/// The first position of `part` in `s`, as s.find(part), for long texts: the
/// places where both the first and the last byte of `part` match are found 16
/// at a time, so that a frequent first byte costs no call per occurrence.
size_t findText(std::string_view s, std::string_view part);

/// The first position at or after `from` that holds `a`, `b` or `c`, or
/// s.size(); looks at 16 bytes at a time.
size_t findAnyByte(std::string_view s, size_t from, char a, char b, char c);

/// The first position of `lowerPart` (lower-case ASCII) in `s` under ASCII
/// case folding, or npos; looks at 16 places at a time, as findText.
size_t findTextFold(std::string_view s, std::string_view lowerPart);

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

/// Cuts text that arrives in pieces into lines at "\n", handing each line
/// (without its line feed) to `onLine(line, ended)` as soon as it is
/// complete; `ended` is false only for a last line without a line feed,
/// handed over by finish(). A line split across pieces is carried over.
class LineSplitter {
 public:
  template <class Fn>
  void feed(std::string_view piece, Fn&& onLine) {
    while (!piece.empty()) {
      size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) {
        carry_.append(piece);
        return;
      }
      if (carry_.empty()) {
        onLine(piece.substr(0, nl), true);
      } else {
        carry_.append(piece.substr(0, nl));
        onLine(std::string_view(carry_), true);
        carry_.clear();
      }
      piece.remove_prefix(nl + 1);
    }
  }

  template <class Fn>
  void finish(Fn&& onLine) {
    if (!carry_.empty()) onLine(std::string_view(carry_), false);
    carry_.clear();
  }

 private:
  std::string carry_;
};

/// LineReader's rules (OverLong::Stop) for lines that come one by one, as
/// from a LineSplitter: take() drops one trailing "\r" and says whether the
/// line is to be read; a line longer than `maxLine` and every line after it
/// are not.
class LineLimit {
 public:
  explicit LineLimit(size_t maxLine) : max_(maxLine) {}
  bool take(std::string_view& line) {
    if (stopped_) return false;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_) stopped_ = true;
    return !stopped_;
  }

 private:
  size_t max_;
  bool stopped_ = false;
};

}  // namespace pelorin
