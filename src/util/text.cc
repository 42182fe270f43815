#include "util/text.h"

namespace pelorin {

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
  size_t i = 0, n = s.size();
  while (i < n) {
    while (i < n && isSpaceByte(s[i])) ++i;
    size_t start = i;
    while (i < n && !isSpaceByte(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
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
