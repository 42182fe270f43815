// Strict UTF-8 decoding, shared by every writer that must tell valid text from raw bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelorin {

/// Decodes one UTF-8 sequence at s[i] into `cp`; returns its length (1 to 4),
/// or 0 when the bytes there are not a well-formed sequence: a stray or
/// missing continuation byte, an overlong form, a surrogate or a code point
/// above U+10FFFF are all refused.
inline size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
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

}  // namespace pelorin
