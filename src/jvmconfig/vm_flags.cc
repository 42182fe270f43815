/*
 * Reads the output of "jcmd PID VM.flags": vmFlagsLine picks the flags line, and parseVmFlags
 * splits it into words, keeping the heap-dump switch and four sizes converted from bytes to
 * megabytes. A listing without a numeric MaxHeapSize yields no result at all.
 */
#include "jvmconfig/vm_flags.h"

#include "util/numbers.h"
#include "util/text.h"

namespace pelorin {

namespace {

constexpr double kBytesPerMB = 1024.0 * 1024.0;
// MaxMetaspaceSize defaults to max_uintx rounded down to the alignment:
// anything this large means the JVM sets no maximum.
constexpr double kUnlimitedBytes = 9223372036854775808.0;  // 2^63

/// Bytes of a "-XX:Name=value" value; false unless it is a plain number.
bool readBytes(std::string_view value, double& bytes) {
  if (value.empty()) return false;
  // Digits only, so a sign, a decimal point or a word makes the flag count as absent.
  for (char c : value)
    if (c < '0' || c > '9') return false;
  return parseFloat(value, bytes);
}

}  // namespace

std::string_view vmFlagsLine(std::string_view output) {
  for (std::string_view line : splitOn(output, "\n")) {
    line = trimSpace(line);
    if (startsWith(line, "-XX:")) return line;
  }
  return {};
}

std::optional<JvmFlags> parseVmFlags(std::string_view output) {
  JvmFlags flags;
  bool sawMaxHeap = false;
  for (std::string_view word : splitWords(vmFlagsLine(output))) {
    if (!startsWith(word, "-XX:")) continue;
    word.remove_prefix(4);
    // Tested before the "=" search because this switch carries no value.
    if (word == "+HeapDumpOnOutOfMemoryError") flags.heapDumpOnOOM = true;
    size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = word.substr(0, eq);
    double bytes = 0;
    if (!readBytes(word.substr(eq + 1), bytes)) continue;
    if (name == "InitialHeapSize") {
      // Bytes to megabytes: 268435456 bytes gives 256.
      flags.initialHeapMB = bytes / kBytesPerMB;
    } else if (name == "MaxHeapSize") {
      flags.maxHeapMB = bytes / kBytesPerMB;
      sawMaxHeap = true;
    } else if (name == "MetaspaceSize") {
      flags.metaspaceSizeMB = bytes / kBytesPerMB;
    } else if (name == "MaxMetaspaceSize") {
      flags.maxMetaspaceSizeMB = bytes >= kUnlimitedBytes ? 0 : bytes / kBytesPerMB;
    }
  }
  // A listing with no numeric MaxHeapSize is treated as failed output, even if it held other
  // flags.
  if (!sawMaxHeap) return std::nullopt;
  return flags;
}

}  // namespace pelorin
