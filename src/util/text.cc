#include "util/text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

namespace {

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

}  // namespace

bool parseFloat(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equalFoldAscii(body, "inf") || equalFoldAscii(body, "infinity")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equalFoldAscii(body, "nan") && s.size() == 3) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Decimal digits with an optional fraction and exponent, nothing else.
  size_t i = 0, n = body.size(), digits = 0;
  while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  std::string copy(s);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return false;
  out = v;  // strtod already gives +-HUGE_VAL (infinity) on overflow
  return true;
}

double numberOr0(std::string_view s) {
  double v = 0;
  if (!parseFloat(s, v) || !std::isfinite(v)) return 0;
  return v;
}

bool parseInt64(std::string_view s, int64_t& out, bool* clamped) {
  if (clamped) *clamped = false;
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t v = 0;
  bool over = false;
  for (size_t j = i; j < s.size(); ++j) {
    int d = s[j] - '0';
    if (v < (std::numeric_limits<int64_t>::min() + d) / 10) {
      over = true;
      break;
    }
    v = v * 10 - d;
  }
  if (over) {
    out = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (clamped) *clamped = true;
    return true;
  }
  if (!neg) {
    if (v == std::numeric_limits<int64_t>::min()) {
      out = std::numeric_limits<int64_t>::max();
      if (clamped) *clamped = true;
      return true;
    }
    v = -v;
  }
  out = v;
  return true;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

const char kHex[] = "0123456789abcdef";

}  // namespace

std::string quoteText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      ++i;
      continue;
    }
    if (cp < 0x80) {
      char c = static_cast<char>(cp);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x20 || cp == 0x7f) {
            out += "\\x";
            out.push_back(kHex[cp >> 4]);
            out.push_back(kHex[cp & 15]);
          } else {
            out.push_back(c);
          }
      }
    } else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 ||
               cp == 0xFEFF || (cp >= 0x200B && cp <= 0x200F)) {
      // Invisible or control characters: shown as escapes.
      char buf[12];
      int n = cp > 0xFFFF ? std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp))
                          : std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out.append(buf, static_cast<size_t>(n));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

bool LineReader::next(std::string_view& line) {
  if (tooLong_ || pos_ >= text_.size()) return false;
  size_t nl = text_.find('\n', pos_);
  size_t end = nl == std::string_view::npos ? text_.size() : nl;
  std::string_view l = text_.substr(pos_, end - pos_);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.size() > max_) {
    tooLong_ = true;
    return false;
  }
  pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  line = l;
  return true;
}

namespace {

const char* const kSecretWords[] = {"password", "passwd", "pwd",       "secret",    "token",
                                    "credential", "apikey", "api-key", "accesskey", "private"};

bool nameHoldsSecret(std::string_view name) {
  std::string lower = toLowerAscii(name);
  for (const char* w : kSecretWords)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string maskSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  while (i < n) {
    // Copy white space, then look at one word.
    if (isSpaceByte(text[i]) || text[i] == '"' || text[i] == '\'') {
      out.push_back(text[i++]);
      continue;
    }
    size_t start = i;
    while (i < n && !isSpaceByte(text[i])) {
      if (text[i] == '=') break;
      ++i;
    }
    std::string_view head = text.substr(start, i - start);
    out.append(head);
    if (i >= n || text[i] != '=' || head.empty() || head[0] != '-') {
      // Not an option with a value: copy the rest of the word unchanged.
      while (i < n && !isSpaceByte(text[i])) out.push_back(text[i++]);
      continue;
    }
    std::string_view name = trimChars(head, "-");
    if (startsWith(name, "D")) name.remove_prefix(1);
    out.push_back('=');
    ++i;
    if (!nameHoldsSecret(name)) {
      while (i < n && !isSpaceByte(text[i])) out.push_back(text[i++]);
      continue;
    }
    // The value runs to the next white space, or to its closing quote when quoted.
    if (i < n && (text[i] == '"' || text[i] == '\'')) {
      char q = text[i];
      size_t close = text.find(q, i + 1);
      i = close == std::string_view::npos ? n : close + 1;
      out.push_back(q);
      out += "******";
      out.push_back(q);
    } else {
      while (i < n && !isSpaceByte(text[i])) ++i;
      out += "******";
    }
  }
  return out;
}

}  // namespace pelorin
