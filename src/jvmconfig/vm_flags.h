// The flags a running JVM reports about itself ("jcmd PID VM.flags"): the
// heap and metaspace sizes in force, ergonomic ones included.
#pragma once

#include <optional>
#include <string_view>

namespace pelorin {

/// The sizes read from one VM.flags listing, in megabytes (1 MB = 1048576
/// bytes); 0 where the listing does not hold the flag.
struct JvmFlags {
  double initialHeapMB = 0;       ///< -XX:InitialHeapSize
  double maxHeapMB = 0;           ///< -XX:MaxHeapSize, always listed
  double metaspaceSizeMB = 0;     ///< -XX:MetaspaceSize, listed only when it was given
  double maxMetaspaceSizeMB = 0;  ///< -XX:MaxMetaspaceSize; 0 for the unlimited maximum
  bool heapDumpOnOOM = false;     ///< -XX:+HeapDumpOnOutOfMemoryError
};

/// The flags line of a "jcmd PID VM.flags" output: its first line that starts
/// with "-XX:" (after trimming), trimmed; empty when there is none. The PID
/// line and notices such as "Picked up JAVA_TOOL_OPTIONS: ..." never qualify.
std::string_view vmFlagsLine(std::string_view output);

/// Parses the output of "jcmd PID VM.flags": a "PID:" line, then one line of
/// "-XX:Name=value" and "-XX:+Name" / "-XX:-Name" words (vmFlagsLine). A MaxMetaspaceSize of 2^63
/// bytes or more is the JVM's "no maximum" and reads as 0. Returns none when no MaxHeapSize with a
/// number is found: the tool failed or did not reach the JVM.
std::optional<JvmFlags> parseVmFlags(std::string_view output);

}  // namespace pelorin
