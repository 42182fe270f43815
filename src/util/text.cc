#include "util/text.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pelorin {

namespace {

typedef unsigned char Bytes16 __attribute__((vector_size(16)));

Bytes16 splat(unsigned char c) {
  Bytes16 v;
  for (int k = 0; k < 16; ++k) v[k] = c;
  return v;
}

/// The lane of the first non-zero byte of `hit` (lanes are 0 or 0xff), or 16.
size_t firstLane(Bytes16 hit) {
  uint64_t halves[2];
  std::memcpy(halves, &hit, 16);
  if constexpr (std::endian::native == std::endian::little) {
    if (halves[0]) return static_cast<size_t>(__builtin_ctzll(halves[0])) / 8;
    if (halves[1]) return 8 + static_cast<size_t>(__builtin_ctzll(halves[1])) / 8;
    return 16;
  } else {
    for (size_t k = 0; k < 16; ++k)
      if (hit[k]) return k;
    return 16;
  }
}

}  // namespace

size_t findSpace(std::string_view s, size_t from) {
  if (from >= s.size()) return s.size();
  const char* text = s.data();
  size_t i = from;
  // Space, or \t \n \v \f \r: the bytes 9 to 13, whose distance from 9 is
  // below 5 (every other byte's distance wraps round to 5 or more).
  const Bytes16 space = splat(' '), nine = splat(9), five = splat(5);
  for (; i + 16 <= s.size(); i += 16) {
    Bytes16 a;
    std::memcpy(&a, text + i, 16);
    Bytes16 hit = (a == space) | ((a - nine) < five);
    if (size_t k = firstLane(hit); k < 16) return i + k;
  }
  while (i < s.size() && !isSpaceByte(text[i])) ++i;
  return i;
}

size_t findText(std::string_view s, std::string_view part) {
  const size_t n = part.size();
  if (n < 2 || s.size() < n + 16) return s.find(part);
  const Bytes16 first = splat(static_cast<unsigned char>(part.front()));
  const Bytes16 last = splat(static_cast<unsigned char>(part.back()));
  const char* text = s.data();
  size_t i = 0;
  // Blocks of 16 start places whose last byte lies within the text.
  for (; i + n - 1 + 16 <= s.size(); i += 16) {
    Bytes16 a, b;
    std::memcpy(&a, text + i, 16);
    std::memcpy(&b, text + i + n - 1, 16);
    Bytes16 hit = (a == first) & (b == last);
    if (firstLane(hit) == 16) continue;
    for (size_t k = 0; k < 16; ++k)
      if (hit[k] && std::memcmp(text + i + k + 1, part.data() + 1, n - 2) == 0) return i + k;
  }
  size_t rest = s.substr(i).find(part);
  return rest == std::string_view::npos ? rest : i + rest;
}

size_t findAnyByte(std::string_view s, size_t from, char a, char b, char c) {
  const char* text = s.data();
  size_t i = from;
  const Bytes16 va = splat(static_cast<unsigned char>(a)),
                vb = splat(static_cast<unsigned char>(b)),
                vc = splat(static_cast<unsigned char>(c));
  for (; i + 16 <= s.size(); i += 16) {
    Bytes16 x;
    std::memcpy(&x, text + i, 16);
    Bytes16 hit = (x == va) | (x == vb) | (x == vc);
    if (size_t k = firstLane(hit); k < 16) return i + k;
  }
  for (; i < s.size(); ++i)
    if (text[i] == a || text[i] == b || text[i] == c) return i;
  return s.size();
}

size_t findTextFold(std::string_view s, std::string_view lowerPart) {
  const size_t n = lowerPart.size();
  if (n == 0) return 0;
  auto same = [&](size_t at) {
    for (size_t k = 0; k < n; ++k) {
      char c = s[at + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lowerPart[k]) return false;
    }
    return true;
  };
  // The first, middle and last bytes are compared 16 places at a time,
  // letters with their 0x20 bit set, which folds upper to lower case; a place
  // found so is checked in full.
  auto foldBit = [](char c) -> unsigned char { return c >= 'a' && c <= 'z' ? 0x20 : 0; };
  auto probe = [&](size_t k) { return splat(static_cast<unsigned char>(lowerPart[k])); };
  auto fold = [&](size_t k) { return splat(foldBit(lowerPart[k])); };
  const size_t mid = n / 2;
  const Bytes16 first = probe(0), middle = probe(mid), last = probe(n - 1);
  const Bytes16 foldFirst = fold(0), foldMiddle = fold(mid), foldLast = fold(n - 1);
  const char* text = s.data();
  size_t i = 0;
  for (; n >= 2 && i + n - 1 + 16 <= s.size(); i += 16) {
    Bytes16 a, m, b;
    std::memcpy(&a, text + i, 16);
    std::memcpy(&m, text + i + mid, 16);
    std::memcpy(&b, text + i + n - 1, 16);
    Bytes16 hit =
        ((a | foldFirst) == first) & ((m | foldMiddle) == middle) & ((b | foldLast) == last);
    if (firstLane(hit) == 16) continue;
    for (size_t k = 0; k < 16; ++k)
      if (hit[k] && same(i + k)) return i + k;
  }
  for (; i + n <= s.size(); ++i)
    if (same(i)) return i;
  return std::string_view::npos;
}

std::string_view trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isSpaceByte(s[b])) ++b;
  while (e > b && isSpaceByte(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view trimChars(std::string_view s, std::string_view cutset) {
  size_t b = 0, e = s.size();
  while (b < e && cutset.find(s[b]) != std::string_view::npos) ++b;
  while (e > b && cutset.find(s[e - 1]) != std::string_view::npos) --e;
  return s.substr(b, e - b);
}

std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  for (std::string_view w = nextWord(s, pos); !w.empty(); w = nextWord(s, pos)) words.push_back(w);
  return words;
}

std::string_view nextWord(std::string_view s, size_t& pos) {
  while (pos < s.size() && isSpaceByte(s[pos])) ++pos;
  const size_t start = std::min(pos, s.size());
  pos = findSpace(s, start);
  return s.substr(start, pos - start);
}

std::vector<std::string_view> splitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool LineReader::next(std::string_view& line) {
  if (tooLong_ && !skip_) return false;
  while (pos_ < text_.size()) {
    size_t nl = text_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view l = text_.substr(pos_, end - pos_);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.size() > max_) {
      tooLong_ = true;
      if (!skip_) return false;
      pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
      continue;
    }
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    line = l;
    return true;
  }
  return false;
}

}  // namespace pelorin
