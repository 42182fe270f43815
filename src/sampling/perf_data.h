// The JVM's performance-data file (/tmp/hsperfdata_USER/PID): the counters
// that jstat and jps read, published by every HotSpot JVM in a memory-mapped
// file that a plain cat can read, without attaching to the JVM or starting
// one. Pure readers: the bytes arrive as text (base64 or od) from inside a
// container, are decoded here and parsed into named counters.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pelorin {

/// The bytes of a file sent as text from inside a container: base64 (what
/// `base64 FILE` prints, line breaks anywhere) or hexadecimal bytes as
/// `od -An -v -tx1 FILE` prints them (two digits per byte, white space
/// between). nullopt when the text is neither, or is empty.
std::optional<std::string> decodeFileText(std::string_view text);

/// One counter of a perf-data file: a 64-bit integer (data type 'J') or a
/// text (a byte vector, 'B', up to its first NUL).
using PerfValue = std::variant<int64_t, std::string>;

/// The counters of a perf-data file by name ("sun.gc.collector.0.invocations").
struct PerfData {
  int majorVersion = 0;
  int minorVersion = 0;
  /// The JVM had finished setting the file up (its "accessible" flag).
  bool accessible = false;
  std::map<std::string, PerfValue, std::less<>> counters;

  /// The integer counter `name`; nullopt when it is missing or is a text.
  std::optional<int64_t> integer(std::string_view name) const;
  /// The text counter `name`; nullopt when it is missing or is a number.
  std::optional<std::string> text(std::string_view name) const;
};

/// Parses a perf-data file: the prologue (magic 0xcafec0c0 in its first four
/// bytes, byte order, major and minor version, accessible flag, used bytes,
/// overflow, modification time stamp, entry offset, entry count) and the
/// entries (entry length, name offset, vector length, data type, flags, units,
/// variability, data offset), each read in the file's own byte order. Entries
/// of other data types are skipped. The JVM counts an entry before it fills
/// it in: an entry of length 0 (after the first) ends the reading, the
/// entries before it standing. nullopt when the magic is wrong, the version
/// is not 2, or the header or an entry points outside the bytes.
std::optional<PerfData> parsePerfData(std::string_view bytes);

}  // namespace pelorin
