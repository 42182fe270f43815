// Fuzzes the readers of the kubectl top listings and of the in-container
// sample (network, block I/O, TCP states, disk use, cgroup CPU counters).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sampling/resource_parse.h"
#include "util/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// One more than the number of line feeds: "" gives 1, and "a\nb\n" gives 3. This bounds the rows
// that any line-based reader can return.
size_t lineCount(std::string_view s) {
  size_t n = 1;
  for (char c : s) n += c == '\n';
  return n;
}

// True only for a non-empty text with no byte that isSpaceByte counts as space.
bool isWord(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w)
    if (pelorin::isSpaceByte(c)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t lines = lineCount(all);

  std::vector<pelorin::NodeUsage> nodes = pelorin::parseTopNodes(all);
  // Each node row takes a line of its own, so there are never more rows than lines.
  check(nodes.size() <= lines);
  for (const auto& n : nodes)
    check(isWord(n.Name) && std::isfinite(n.CpuPct) && std::isfinite(n.MemPct));

  std::vector<pelorin::PodUsage> pods = pelorin::parseTopPods(all);
  check(pods.size() <= lines);
  for (const auto& p : pods)
    check(isWord(p.Namespace) && isWord(p.Name) && std::isfinite(p.CpuMilli) &&
          std::isfinite(p.MemMiB));

  pelorin::TcpCounts tcp = pelorin::parseTcpStates(all);
  // The check requires that neither count is negative and that their sum stays within the line
  // count, so each line adds to at most one state.
  check(tcp.established >= 0 && tcp.closeWait >= 0 &&
        static_cast<size_t>(tcp.established + tcp.closeWait) <= lines);
  pelorin::ByteCounters dev = pelorin::parseNetDev(all);
  pelorin::ByteCounters blk = pelorin::parseBlkio(all);
  (void)dev;
  (void)blk;
  (void)pelorin::parseDiskUsagePct(all);
  // When the counters are present, the check requires that none is negative and that the throttled
  // time is finite.
  if (std::optional<pelorin::CpuStatCounters> c = pelorin::parseCpuStat(all))
    check(c->periods >= 0 && c->throttled >= 0 && std::isfinite(c->throttledMs) &&
          c->throttledMs >= 0);

  // The whole sample is its sections read one by one.
  std::optional<pelorin::IOSections> sections = pelorin::splitIOSections(all);
  std::optional<pelorin::IOSample> sample = pelorin::parseIOSample(all);
  // The split and the full parse must succeed or fail together.
  check(sections.has_value() == sample.has_value());
  // Every non-empty section must point inside the input, so each one is a view of `all`.
  if (!sections) return 0;
  for (std::string_view s :
       {sections->tcp, sections->dev, sections->blkio, sections->df, sections->cpuStat})
    check(s.empty() || (s.data() >= all.data() && s.data() + s.size() <= all.data() + all.size()));
  pelorin::TcpCounts t = pelorin::parseTcpStates(sections->tcp);
  check(t.established == sample->tcp.established && t.closeWait == sample->tcp.closeWait);
  pelorin::ByteCounters n = pelorin::parseNetDev(sections->dev);
  // NaN never equals itself, so two NaN values count as a match here; plain == would fail whenever
  // the reader gives NaN.
  check((n.in == sample->net.in || (std::isnan(n.in) && std::isnan(sample->net.in))) &&
        (n.out == sample->net.out || (std::isnan(n.out) && std::isnan(sample->net.out))));
  std::optional<pelorin::CpuStatCounters> c = pelorin::parseCpuStat(sections->cpuStat);
  check(c.has_value() == sample->cpuStat.has_value());
  if (c)
    check(c->periods == sample->cpuStat->periods && c->throttled == sample->cpuStat->throttled);
  return 0;
}
