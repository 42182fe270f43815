#include "util/quote.h"

#include <cstdio>

#include "util/utf8.h"

namespace pelorin {

namespace {

const char kHex[] = "0123456789abcdef";

/// Characters that a terminal does not show as themselves: controls (C0,
/// DEL, C1), the invisible format characters and the bidirectional
/// embeddings, overrides and isolates, which reorder what follows them.
bool isHiddenCodePoint(char32_t cp) {
  return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0x061C ||
         cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 15]);
}

/// The short escape of a control byte, or nullptr.
const char* shortEscape(char32_t cp) {
  switch (cp) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

/// `s` with every hidden character and every byte outside UTF-8 escaped;
/// with `quoting`, '"' and '\\' are escaped too.
std::string escapeHidden(std::string_view s, bool quoting) {
  std::string out;
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decodeUtf8(s, i, cp);
    if (len == 0) {
      appendHexByte(out, static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    if (quoting && (cp == '"' || cp == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (!isHiddenCodePoint(cp)) {
      out.append(s.substr(i, len));
    } else if (const char* e = shortEscape(cp)) {
      out += e;
    } else if (cp < 0x80) {
      appendHexByte(out, static_cast<unsigned char>(cp));
    } else {
      char buf[12];
      int n = std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out.append(buf, static_cast<size_t>(n));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string quoteText(std::string_view s) { return '"' + escapeHidden(s, true) + '"'; }

std::string terminalSafe(std::string_view s) {
  // Most entries hold nothing to escape: they are copied as they are.
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7f || b >= 0x80) return escapeHidden(s, false);
  }
  return std::string(s);
}

}  // namespace pelorin
