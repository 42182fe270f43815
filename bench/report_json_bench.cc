// Time to turn a report of 500 nodes and 10,000 pods into its JSON text.
#include <chrono>
#include <cstdio>

#include "bench_report.h"
#include "report/export.h"
#include "report/report_json.h"

int main() {
  using Clock = std::chrono::steady_clock;
  // The span t0..t1 covers only building the report once; the three runs below reuse that report,
  // so its cost stays out of the JSON timings.
  auto t0 = Clock::now();
  pelorin::GlobalReport report = pelorin::bench::benchReport();
  auto t1 = Clock::now();
  size_t bytes = 0;
  double best = 1e9;
  double bestCpu = 1e9;
  // Least wall time and least CPU time are kept apart, so the two best figures may come from
  // different runs; bytes holds the last run's text size.
  for (int run = 0; run < 3; ++run) {
    auto s = Clock::now();
    double c0 = pelorin::bench::cpuSeconds();
    std::string json = pelorin::reportToJSON(report);
    double sec = std::chrono::duration<double>(Clock::now() - s).count();
    double cpu = pelorin::bench::cpuSeconds() - c0;
    bestCpu = std::min(bestCpu, cpu);
    best = std::min(best, sec);
    bytes = json.size();
    std::printf("run %d: reportToJSON %.3f s wall, %.3f s CPU\n", run + 1, sec, cpu);
  }
  std::printf("report of %zu pods built and diagnosed in %.3f s\n", pelorin::countPods(report),
              std::chrono::duration<double>(t1 - t0).count());
  // The 0.3 s target is only printed; main returns 0 whether it is met or not.
  std::printf("JSON text: %zu bytes, best %.3f s wall, %.3f s CPU (target < 0.3 s)\n", bytes, best,
              bestCpu);
  return 0;
}
