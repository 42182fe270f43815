/*
 * Ranks threads by CPU use between two dumps: calcCpuThreads pairs snapshots by NID, cpuBetween
 * turns each pair's header growth into a percent of one core, and only the busiest few are kept,
 * in order.
 */
#include "analysis/thread_cpu.h"

#include <algorithm>
#include <vector>

namespace pelorin {
namespace {

bool carriesCpuTimes(const SnapshotMap& dump) {
  return std::any_of(dump.begin(), dump.end(),
                     [](const auto& entry) { return entry.second.CpuMs.has_value(); });
}

/// The thread's CPU use between `first` and `last`; absent when it cannot be
/// measured.
std::optional<ThreadCpu> cpuBetween(const std::string& nid, const ThreadSnapshot& first,
                                    const ThreadSnapshot& last) {
  std::optional<CpuGrowth> g = cpuGrowth(first, last);
  // An age that did not grow marks another thread under a reused NID and would divide by zero;
  // e.g. 30 ms of CPU over 600 ms of wall time gives 5.
  if (!g || g->wallMs <= 0 || g->cpuMs < 0) return std::nullopt;
  return ThreadCpu{nid, last.Name, last.State, g->cpuMs, g->cpuMs / g->wallMs * 100, last.StackTop};
}

}  // namespace

List<ThreadCpu> calcCpuThreads(const SnapshotMap& first, const SnapshotMap& last) {
  if (!carriesCpuTimes(first) || !carriesCpuTimes(last)) return std::nullopt;
  std::vector<ThreadCpu> busy;
  for (const auto& [nid, s0] : first) {
    auto it = last.find(nid);
    if (it == last.end()) continue;
    std::optional<ThreadCpu> t = cpuBetween(nid, s0, it->second);
    if (t && t->CpuPct >= kCpuThreadMinPct) busy.push_back(std::move(*t));
  }
  auto busier = [](const ThreadCpu& a, const ThreadCpu& b) {
    if (a.CpuPct != b.CpuPct) return a.CpuPct > b.CpuPct;
    return a.NID < b.NID;
  };
  size_t keep = std::min(busy.size(), kCpuThreadsMax);
  // Only the first keep entries get sorted; resize then drops the unsorted rest.
  std::partial_sort(busy.begin(), busy.begin() + keep, busy.end(), busier);
  busy.resize(keep);
  return List<ThreadCpu>(std::move(busy));
}

}  // namespace pelorin
