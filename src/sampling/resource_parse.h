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

/// The sections of the in-container sample, in output order. Each section
/// ends at a line holding a single "-"; the last one runs to the end.
struct IOSections {
  std::string_view tcp;
  std::string_view dev;
  std::string_view blkio;
  std::string_view df;
  std::string_view cpuStat;
};

/// Splits the in-container output at its separator lines. An empty section
/// (for instance a missing cgroup file) reads as empty; the output counts
/// only when the first three separator lines are there (otherwise nullopt).
/// The df section ends at a fourth separator line, after which the cpu.stat
/// section runs to the end; without a fourth one, df runs to the end and
/// cpuStat is empty.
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

/// The CFS bandwidth counters of a cgroup's cpu.stat, all cumulative since
/// the cgroup was made.
struct CpuStatCounters {
  int64_t periods = 0;     ///< nr_periods: enforcement periods in which it ran
  int64_t throttled = 0;   ///< nr_throttled: periods that ended throttled
  double throttledMs = 0;  ///< time spent throttled, in milliseconds
};

/// A cgroup cpu.stat: v2 ("nr_periods", "nr_throttled", "throttled_usec" in
/// microseconds) or v1 ("nr_periods", "nr_throttled", "throttled_time" in
/// nanoseconds); other lines are skipped. nullopt (unknown) when the text
/// lacks one of the three, or one of them is not a non-negative integer: an
/// empty section (no readable file), a v2 cpu.stat without the cpu
/// controller (usage lines only) or any garbled text never reads as zero.
std::optional<CpuStatCounters> parseCpuStat(std::string_view section);

/// One in-container sample, read whole.
struct IOSample {
  TcpCounts tcp;
  ByteCounters net;
  ByteCounters disk;
  double diskUsagePct = 0;
  std::optional<CpuStatCounters> cpuStat;  ///< nullopt: unknown
};

/// nullopt when the output does not hold the three separator lines.
std::optional<IOSample> parseIOSample(std::string_view output);

}  // namespace pelorin
