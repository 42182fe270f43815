// Pure readers of the resource-sampling outputs: the two kubectl top
// listings and the four-section text printed inside a Java pod.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin {

/// One line of "kubectl top nodes --no-headers".
struct NodeUsage {
  std::string Name;
  double CpuPct = 0;
  double MemPct = 0;
};

/// Lines with at least five words: name, CPU, CPU%, memory, memory%. The
/// percentages lose one trailing "%"; a word that is no number reads as 0.
/// Reading stops at a line longer than 64 KiB.
std::vector<NodeUsage> parseTopNodes(std::string_view output);

/// One line of "kubectl top pods -A --no-headers".
struct PodUsage {
  std::string Namespace;
  std::string Name;
  double CpuMilli = 0;
  double MemMiB = 0;
};

/// Lines with at least four words: namespace, name, CPU ("15m"), memory
/// ("512Mi"). One trailing "m" and one trailing "Mi" are dropped; a word that
/// is no number reads as 0. Reading stops at a line longer than 64 KiB.
std::vector<PodUsage> parseTopPods(std::string_view output);

/// The four sections of the in-container sample, in output order. Each
/// section ends at a line holding a single "-"; the fourth runs to the end.
struct IOSections {
  std::string_view tcp;
  std::string_view dev;
  std::string_view blkio;
  std::string_view df;
};

/// Splits the in-container output at its separator lines. An empty section
/// (for instance a missing cgroup file) reads as empty; the output counts
/// only when all three separator lines are there (otherwise nullopt).
std::optional<IOSections> splitIOSections(std::string_view output);

struct TcpCounts {
  int64_t established = 0;
  int64_t closeWait = 0;
};

/// The TCP section (/proc/net/tcp, then /proc/net/tcp6: a JVM's sockets are
/// IPv6 sockets unless it prefers IPv4): rows of either table whose fourth
/// word is "01" (established) or "08" (close-wait).
TcpCounts parseTcpStates(std::string_view section);

struct ByteCounters {
  double in = 0;   ///< received / read
  double out = 0;  ///< sent / written
};

/// /proc/net/dev: sums the second (received) and tenth (sent) word of every
/// row with at least ten words that names an "eth" or "en" interface.
ByteCounters parseNetDev(std::string_view section);

/// cgroup block-I/O bytes: io.stat rows (rbytes= / wbytes=) or
/// blkio.throttle.io_service_bytes rows ("8:0 Read 300", "8:0 Write 700"),
/// summed over devices.
ByteCounters parseBlkio(std::string_view section);

/// The df section: the root file system's use in percent (0 when not a number).
double parseDiskUsagePct(std::string_view section);

/// One in-container sample, read whole.
struct IOSample {
  TcpCounts tcp;
  ByteCounters net;
  ByteCounters disk;
  double diskUsagePct = 0;
};

/// nullopt when the output does not hold the three separator lines.
std::optional<IOSample> parseIOSample(std::string_view output);

}  // namespace pelorin
