/*
 * Turns a perf-data file, sent as base64 or od hex text, back into bytes and then into named
 * counters. decodeFileText tries the hex form before base64; parsePerfData checks the prologue,
 * builds a ByteReader in the file's byte order and walks the entries from the entry offset. Each
 * readEntry call adds at most one counter to the PerfData and reports the entry's length so the
 * walk can step to the next entry. PerfData::integer and PerfData::text then look counters up by
 * name and value type.
 */
#include "sampling/perf_data.h"

#include <array>
#include <cstring>

#include "util/text.h"

namespace pelorin {

namespace {

// ---- Text to bytes ------------------------------------------------------

int base64Digit(char c) {
  // The standard base64 alphabet: A-Z give 0-25, a-z 26-51, digits 52-61; -1 marks any other
  // character so the decoder can reject the text.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gathers 6 bits per digit and emits a byte whenever 8 or more are held: "TWE=" gives T=19 and
// W=22 (12 bits), the byte 77 ('M') and 4 bits left; E=4 makes 10 bits, the byte 97 ('a') and 2
// bits left, which are dropped.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  bool ended = false;
  for (char c : text) {
    if (isSpaceByte(c)) continue;
    // Padding ends the data: further '=' and white space are accepted, but any digit after it
    // rejects the whole text.
    if (c == '=') {
      ended = true;
      continue;
    }
    int d = base64Digit(c);
    if (d < 0 || ended) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

/// od -An -v -tx1: every word is one byte in two hexadecimal digits.
std::optional<std::string> decodeHexBytes(std::string_view text) {
  std::string out;
  // Every word must be exactly two hex digits ("0a" becomes byte 10); one word such as "abc" or
  // "g0" rejects the whole text.
  for (std::string_view w : splitWords(text)) {
    if (w.size() != 2) return std::nullopt;
    int hi = hexDigit(w[0]);
    int lo = hexDigit(w[1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// ---- The file -----------------------------------------------------------

constexpr std::array<unsigned char, 4> kMagic = {0xca, 0xfe, 0xc0, 0xc0};
// The prologue ends with the entry offset at byte 24 and the entry count at byte 28, four bytes
// each.
constexpr size_t kPrologueSize = 32;
// Five 4-byte slots: entry length, name offset, vector length, type byte (with three more bytes
// after it) and data offset at 16.
constexpr size_t kEntryHeaderSize = 20;
constexpr int kSupportedMajor = 2;
constexpr char kTypeLong = 'J';
constexpr char kTypeByte = 'B';

/// Fixed-size integers of the file in its own byte order.
class ByteReader {
 public:
  ByteReader(std::string_view bytes, bool littleEndian) : b_(bytes), little_(littleEndian) {}

  // Compares n against the bytes left after `at` instead of computing at + n, so a huge n cannot
  // wrap around.
  bool has(size_t at, size_t n) const { return at <= b_.size() && n <= b_.size() - at; }

  // Builds the value most significant byte first; in little-endian order it takes the bytes from
  // the end, so 01 00 00 00 reads as 1, and as 16777216 in big-endian order. Callers check has()
  // first.
  uint64_t unsignedAt(size_t at, size_t n) const {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(b_[at + (little_ ? n - 1 - i : i)]);
      v = (v << 8) | byte;
    }
    return v;
  }
  // Keeps the low 32 bits, so ff ff ff ff reads as -1, which the callers' negative checks then
  // reject.
  int32_t int32At(size_t at) const { return static_cast<int32_t>(unsignedAt(at, 4)); }
  int64_t int64At(size_t at) const { return static_cast<int64_t>(unsignedAt(at, 8)); }
  unsigned char byteAt(size_t at) const { return static_cast<unsigned char>(b_[at]); }
  std::string_view view(size_t at, size_t n) const { return b_.substr(at, n); }

 private:
  std::string_view b_;
  bool little_;
};

/// One entry at `at`; false when it points outside the bytes.
bool readEntry(const ByteReader& r, size_t at, size_t& length, PerfData& out) {
  // Offsets in the header are relative to the entry's start, and every name and data range is
  // checked against the entry's own extent, not just the whole file.
  if (!r.has(at, kEntryHeaderSize)) return false;
  const int32_t entryLength = r.int32At(at);
  const int32_t nameOffset = r.int32At(at + 4);
  const int32_t vectorLength = r.int32At(at + 8);
  const char type = static_cast<char>(r.byteAt(at + 12));
  const int32_t dataOffset = r.int32At(at + 16);
  if (entryLength < static_cast<int32_t>(kEntryHeaderSize) || nameOffset < 0 || vectorLength < 0 ||
      dataOffset < 0 || !r.has(at, static_cast<size_t>(entryLength)))
    return false;
  length = static_cast<size_t>(entryLength);
  const size_t nameAt = at + static_cast<size_t>(nameOffset);
  const size_t dataAt = at + static_cast<size_t>(dataOffset);
  // The name must start inside the entry and its terminating NUL must lie inside it too.
  if (nameAt >= at + length) return false;
  std::string_view nameArea = r.view(nameAt, at + length - nameAt);
  const size_t nul = nameArea.find('\0');
  if (nul == std::string_view::npos) return false;
  std::string name(nameArea.substr(0, nul));
  // A long is read only as a scalar (vector length 0) and text only as a byte vector; any other
  // type still returns true with its length, so the walk skips it. A repeated name keeps the later
  // value.
  if (type == kTypeLong && vectorLength == 0) {
    if (!r.has(dataAt, 8) || dataAt + 8 > at + length) return false;
    out.counters[std::move(name)] = r.int64At(dataAt);
  } else if (type == kTypeByte && vectorLength > 0) {
    const auto n = static_cast<size_t>(vectorLength);
    if (!r.has(dataAt, n) || dataAt + n > at + length) return false;
    std::string_view data = r.view(dataAt, n);
    // Up to the first NUL, or the whole vector when it has none.
    out.counters[std::move(name)] = std::string(data.substr(0, data.find('\0')));
  }
  return true;
}

}  // namespace

// Hex goes first because an od dump uses only characters base64 also accepts, and read as base64
// it would decode to other bytes.
std::optional<std::string> decodeFileText(std::string_view text) {
  text = trimSpace(text);
  if (text.empty()) return std::nullopt;
  if (auto hex = decodeHexBytes(text)) return hex;
  return decodeBase64(text);
}

// The map's std::less<> comparator lets a string_view be looked up without building a string.
std::optional<int64_t> PerfData::integer(std::string_view name) const {
  auto it = counters.find(name);
  if (it == counters.end()) return std::nullopt;
  if (const int64_t* v = std::get_if<int64_t>(&it->second)) return *v;
  return std::nullopt;
}

std::optional<std::string> PerfData::text(std::string_view name) const {
  auto it = counters.find(name);
  if (it == counters.end()) return std::nullopt;
  if (const std::string* v = std::get_if<std::string>(&it->second)) return *v;
  return std::nullopt;
}

std::optional<PerfData> parsePerfData(std::string_view bytes) {
  if (bytes.size() < kPrologueSize || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0)
    return std::nullopt;
  // Byte 4: 0 big-endian, 1 little-endian.
  const ByteReader r(bytes, bytes[4] == 1);
  PerfData d;
  d.majorVersion = r.byteAt(5);
  d.minorVersion = r.byteAt(6);
  d.accessible = r.byteAt(7) != 0;
  if (d.majorVersion != kSupportedMajor) return std::nullopt;
  const int32_t entryOffset = r.int32At(24);
  const int32_t entryCount = r.int32At(28);
  // An entry offset below 32 would read entries out of the prologue itself.
  if (entryOffset < static_cast<int32_t>(kPrologueSize) || entryCount < 0) return std::nullopt;
  size_t at = static_cast<size_t>(entryOffset);
  for (int32_t i = 0; i < entryCount; ++i) {
    // The JVM counts a new entry before it fills it in: a last entry still
    // blank (length 0) ends the reading with what came before, as jstat
    // reads it; anything else out of place is no perf-data file.
    if (r.has(at, 4) && r.int32At(at) == 0 && i > 0) break;
    size_t length = 0;
    if (!readEntry(r, at, length, d)) return std::nullopt;
    // readEntry only succeeds with a length of at least 20, so every step moves forward.
    at += length;
  }
  return d;
}

}  // namespace pelorin
