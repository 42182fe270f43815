// Timing and memory figures for the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace pelorin::bench {

/// Peak resident set size of this process in KiB (VmHWM).
inline long peakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

/// Resident set size now, in KiB (VmRSS).
inline long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

/// Resets the peak to the current resident size (Linux: "5" > clear_refs).
inline bool resetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

inline double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

/// Wall-clock and CPU seconds of each run, each list sorted. On a shared
/// machine the CPU time is the steadier figure.
struct Times {
  std::vector<double> wall, cpu;
};

/// Runs `fn` `runs` times.
template <class Fn>
Times timeRuns(int runs, Fn&& fn) {
  Times t;
  for (int i = 0; i < runs; ++i) {
    double c0 = threadCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    t.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    t.cpu.push_back(threadCpuSeconds() - c0);
  }
  std::sort(t.wall.begin(), t.wall.end());
  std::sort(t.cpu.begin(), t.cpu.end());
  return t;
}

inline void printTimes(const char* what, const Times& t, double target) {
  auto line = [&](const char* kind, const std::vector<double>& s) {
    std::printf("%s %s: min %.3f s, median %.3f s, max %.3f s over %zu runs (target < %.2f s)\n",
                what, kind, s.front(), s[s.size() / 2], s.back(), s.size(), target);
  };
  line("wall", t.wall);
  line("cpu ", t.cpu);
}

}  // namespace pelorin::bench
