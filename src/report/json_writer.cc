#include "report/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>

#include "util/utf8.h"

namespace pelorin {

namespace {

constexpr char kHex[] = "0123456789abcdef";

/// Length of the well-formed UTF-8 sequence at s[i] (2 to 4), or 0 when the
/// byte there does not start one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  char32_t cp = 0;
  return decodeUtf8(s, i, cp);
}

/// Bytes that are copied as they stand: printable ASCII except '"', '\\',
/// '<', '>' and '&'.
struct PlainByteTable {
  bool plain[256] = {};
  constexpr PlainByteTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
    for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  }
};
constexpr PlainByteTable kPlainBytes;

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

/// From 2^53 on every double is an integer and its exact decimal expansion
/// has more digits than needed to read it back.
constexpr double kExactIntegerLimit = 9007199254740992.0;

/// Writes an integral value from 2^53 up to below 1e21 as its shortest
/// round-trip digits padded with zeros (1152921504606847000, not the exact
/// 1152921504606846976): the plain-notation counterpart of the shortest form.
void appendLargeIntegral(std::string& out, double v) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(result.ptr - buf));  // [-]d[.ddd]e+XX
  size_t e = sci.find('e');
  int exponent = 0;
  const char* expBegin = sci.data() + e + 1;
  if (*expBegin == '+') ++expBegin;
  std::from_chars(expBegin, sci.data() + sci.size(), exponent);
  std::string_view mantissa = sci.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  size_t integerDigits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
  } else {  // not reached for integral doubles, kept for completeness
    out.append(digits, 0, integerDigits);
    out += '.';
    out.append(digits, integerDigits);
  }
}

constexpr double kPowersOf10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};

/// The common values of a report (whole numbers, and amounts with up to six
/// decimals, such as 0.25 or 1536.5) without the general shortest-digits
/// search. Writes `v` and returns true when it is integral, or when one
/// decimal with the fewest fraction digits reads back as `v` and its two
/// neighbours at that many digits do not (then it is the only candidate, the
/// one std::to_chars gives); false, writing nothing, otherwise. Requires
/// 0 < |v| < 2^53.
bool appendShortDecimal(std::string& out, double v) {
  double magnitude = std::fabs(v);
  if (magnitude >= 1e9) {
    if (v != std::trunc(v)) return false;
    appendJSONInteger(out, static_cast<int64_t>(v));
    return true;
  }
  for (int digits = 0; digits <= 6; ++digits) {
    double scale = kPowersOf10[digits];
    double scaled = std::nearbyint(magnitude * scale);
    if (scaled / scale != magnitude) continue;
    if (digits > 0 && ((scaled - 1) / scale == magnitude || (scaled + 1) / scale == magnitude))
      return false;
    // |v| < 1e9 and six digits at most: below 2^53, so every step is exact.
    uint64_t whole = static_cast<uint64_t>(scaled);
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    for (int i = 0; i < digits; ++i) {
      *--p = static_cast<char>('0' + whole % 10);
      whole /= 10;
    }
    if (digits > 0) *--p = '.';
    do {
      *--p = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    if (v < 0) *--p = '-';
    out.append(p, static_cast<size_t>(end - p));
    return true;
  }
  return false;
}

/// Asks for transparent huge pages over the whole capacity of a large output
/// buffer. Written once front to back, it would otherwise take one page
/// fault per 4 KiB (tens of thousands for a report of 10,000 pods). Only a
/// hint: the text is the same either way.
void adviseHugePages(std::string& buffer) {
  constexpr size_t kMinBytes = 16u << 20;
  constexpr uintptr_t kHugePage = 2u << 20;
  if (buffer.capacity() < kMinBytes) return;
  uintptr_t begin = reinterpret_cast<uintptr_t>(buffer.data());
  uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  out += '"';
  size_t runStart = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kPlainBytes.plain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t len = utf8SequenceLength(s, i);
      bool lineSeparator = len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                           (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
      if (len != 0 && !lineSeparator) {
        i += len;
        continue;
      }
      out.append(s.data() + runStart, i - runStart);
      if (lineSeparator) {
        appendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        i += 3;
      } else {
        out += "\\ufffd";
        i += 1;
      }
      runStart = i;
      continue;
    }
    out.append(s.data() + runStart, i - runStart);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        appendUnicodeEscape(out, c);
        break;  // other controls, < > &
    }
    ++i;
    runStart = i;
  }
  out.append(s.data() + runStart, s.size() - runStart);
  out += '"';
}

bool appendJSONNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += '0';
    return false;
  }
  double magnitude = std::fabs(v);
  char buf[64];
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    out.append(buf, result.ptr);
  } else if (magnitude >= kExactIntegerLimit) {
    appendLargeIntegral(out, v);
  } else if (magnitude != 0 && appendShortDecimal(out, v)) {
    return true;
  } else {
    // Below 2^53 the fixed form of the shortest digits is also the exact one.
    auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, result.ptr);
  }
  return true;
}

void appendJSONInteger(std::string& out, int64_t v) {
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, result.ptr);
}

JsonWriter::JsonWriter(size_t reserveBytes) {
  out_.reserve(reserveBytes);
  adviseHugePages(out_);
}

JsonWriter::JsonWriter(std::string leadingText, size_t reserveBytes)
    : out_(std::move(leadingText)) {
  out_.reserve(out_.size() + reserveBytes);
  adviseHugePages(out_);
}

void JsonWriter::newlineAndIndent(size_t depth) {
  // One append from a ready-made line break plus indentation.
  static const std::string kBreak = "\n" + std::string(128, ' ');
  size_t width = 1 + depth * 2;
  if (width <= kBreak.size()) {
    out_.append(kBreak, 0, width);
  } else {
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;  // the top-level value
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newlineAndIndent(levels_.size());
}

void JsonWriter::key(std::string_view name) {
  startMember();
  appendJSONString(out_, name);
  out_ += ": ";
}

void JsonWriter::plainKey(std::string_view name) {
  // The hot path of the writer: separator, line break, indentation and the
  // quoted name go out in one append.
  size_t depth = levels_.size();
  char buf[192];
  if (name.size() + depth * 2 + 8 > sizeof buf) {
    startMember();
    out_ += '"';
    out_ += name;
    out_ += "\": ";
    return;
  }
  Level& level = levels_.back();
  char* p = buf;
  if (!level.empty) *p++ = ',';
  level.empty = false;
  *p++ = '\n';
  std::memset(p, ' ', depth * 2);
  p += depth * 2;
  *p++ = '"';
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  std::memcpy(p, "\": ", 3);
  p += 3;
  out_.append(buf, static_cast<size_t>(p - buf));
  afterKey_ = true;
}

void JsonWriter::startMember() {
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  newlineAndIndent(levels_.size());
  afterKey_ = true;
}

void JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  levels_.push_back({true, true});
}

void JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  levels_.push_back({false, true});
}

void JsonWriter::endObject() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newlineAndIndent(levels_.size());
  out_ += '}';
}

void JsonWriter::endArray() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) newlineAndIndent(levels_.size());
  out_ += ']';
}

void JsonWriter::string(std::string_view v) {
  beforeValue();
  appendJSONString(out_, v);
}

void JsonWriter::integer(int64_t v) {
  beforeValue();
  appendJSONInteger(out_, v);
}

void JsonWriter::number(double v) {
  beforeValue();
  appendJSONNumber(out_, v);
}

void JsonWriter::boolean(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  beforeValue();
  out_ += "null";
}

void JsonWriter::listField(std::string_view name, const std::optional<std::vector<double>>& list) {
  listField(name, list, [](JsonWriter& w, double v) { w.number(v); });
}

void JsonWriter::listField(std::string_view name,
                           const std::optional<std::vector<std::string>>& list) {
  listField(name, list, [](JsonWriter& w, const std::string& v) { w.string(v); });
}

void JsonWriter::mapField(std::string_view name,
                          const std::optional<std::map<std::string, std::string>>& map) {
  mapField(name, map, [](JsonWriter& w, const std::string& v) { w.string(v); });
}

std::string JsonWriter::take() {
  levels_.clear();
  afterKey_ = false;
  return std::move(out_);
}

}  // namespace pelorin
